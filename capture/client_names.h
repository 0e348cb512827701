#pragma once

namespace glowbeat {

// How a capture names itself to the audio server, whichever backend makes
// it: the client, as the server's tools list it, and its record stream.
inline constexpr const char* kClientName = "Glowbeat Music";
inline constexpr const char* kStreamName = "Glowbeat";

}  // namespace glowbeat
