/*
 * Tells FLAC streams and HLS playlists by their first bytes. The checks on memory hold the rules,
 * and the checks on files fetch the bytes for them. Open descriptors are read with pread, so their
 * offset stays where it was for whoever reads next.
 */
#include "filemode/readers/format_sniffing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace glowbeat {

bool begins_flac_stream(const void* head, std::size_t size) {
  return size >= 4 && std::memcmp(head, "fLaC", 4) == 0;
}

std::optional<std::int64_t> flac_stream_start(int fd) {
  unsigned char head[10];
  // Size bytes 00 00 02 01 carry 7 bits each and give 2 * 128 + 1 = 257, so the stream is looked
  // for at 267, or at 277 with a footer.
  off_t at = 0;
  if (::pread(fd, head, sizeof head, 0) == sizeof head && std::memcmp(head, "ID3", 3) == 0) {
    // A syncsafe size after the flags, then a footer of 10 more bytes when flag 0x10 says so.
    at = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F)) +
         ((head[5] & 0x10) != 0 ? 10 : 0);
  }
  unsigned char marker[4];
  const ssize_t got = ::pread(fd, marker, sizeof marker, at);
  if (got < 0 || !begins_flac_stream(marker, static_cast<std::size_t>(got))) return std::nullopt;
  return at;
}

bool file_begins_flac_stream(const char* path) {
  struct stat about {};
  if (::stat(path, &about) != 0 || !S_ISREG(about.st_mode)) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const auto start = flac_stream_start(fd);
  ::close(fd);
  // False both when no stream was found and when one starts after an ID3v2 tag.
  return start == 0;
}

bool is_hls_playlist(std::string_view head) {
  head = head.substr(0, head.find('\0'));
  if (!head.starts_with("#EXTM3U")) return false;
  constexpr auto kTags = std::to_array<std::string_view>(
      {"#EXT-X-STREAM-INF:", "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:"});
  for (const std::string_view tag : kTags) {
    if (head.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

bool file_is_hls_playlist(int fd) {
  // Most files show at once that they are no playlist; only one that begins
  // like one is read further.
  char head[7];
  // A file shorter than these 7 bytes is no playlist either.
  if (::pread(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "#EXTM3U", sizeof head) != 0) {
    return false;
  }
  std::string text(kPlaylistSniff, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // A file shorter than the limit, or a failed read, leaves less text, and what was read is still
  // judged.
  text.resize(got);
  return is_hls_playlist(text);
}

}  // namespace glowbeat
