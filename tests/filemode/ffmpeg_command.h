#pragma once

#include <filesystem>
#include <string>

namespace glowbeat::testing {

// The ffmpeg command line that makes `out` from `inputs` (its -i and -f
// lavfi parts) with the output `options`. Bit-exact: no version tag in the
// file and no release's own choices, so that FFmpeg releases whose
// encoders agree write the same bytes, and damage made at an offset lands
// on the same data on every release.
std::string ffmpeg_command(const std::string& inputs, const std::string& options,
                           const std::filesystem::path& out);

}  // namespace glowbeat::testing
