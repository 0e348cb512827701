#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace glowbeat {

// Reads exactly `size` bytes of the open file `fd` from offset `at`, however
// many reads that takes. 0 when all of them were read, else the errno;
// ENODATA when the file ends first (it is shorter than it said or was).
inline int read_at(int fd, void* to, std::size_t size, std::uint64_t at) {
  auto* bytes = static_cast<unsigned char*>(to);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENODATA;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace glowbeat
