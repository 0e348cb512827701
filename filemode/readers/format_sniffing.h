#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glowbeat {

// What a file's first bytes say of it before any demuxer is asked: the
// shapes the reader treats apart from FFmpeg's probe.

// Whether these bytes begin a FLAC stream ("fLaC").
bool begins_flac_stream(const void* head, std::size_t size);

// Where the FLAC stream of the open file `fd` begins: at 0, or after the
// ID3v2 tag that some taggers put first; nothing when neither holds one.
std::optional<std::int64_t> flac_stream_start(int fd);

// Whether the regular file at `path` begins with a FLAC stream at its first
// byte. Only a regular file is opened: opening a pipe here would take a
// writer's data from the reader.
bool file_begins_flac_stream(const char* path);

// Whether text is an HLS playlist, a list of other files: "#EXTM3U" first
// and one of the tags that only such lists carry, as FFmpeg's probe has
// long recognised it. Newer FFmpeg believes the text only of a file named
// .m3u8 or .m3u, which it never sees here. Reads to the first NUL.
bool is_hls_playlist(std::string_view head);

// How much of a file is_hls_playlist looks at: what FFmpeg's probe reads.
inline constexpr std::size_t kPlaylistSniff = std::size_t{1} << 20;

// The same for the open regular file `fd`, read from its first byte.
bool file_is_hls_playlist(int fd);

}  // namespace glowbeat
