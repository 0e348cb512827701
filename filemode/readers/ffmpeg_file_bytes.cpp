/*
 * Serves the bytes of one open descriptor to FFmpeg's callbacks and to header reads through the
 * same read(). A file that can seek is read by pread at start + pos, so the descriptor's own
 * offset plays no part; a stream is read in order, first from what peek() left in ahead. pos is
 * the place within the current window, and a negative end means no limit. Once a stream holds its
 * tag back, newly read bytes pass through held before they are given out.
 */
#include "filemode/readers/ffmpeg_file_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace glowbeat {

FileBytes::~FileBytes() { ::close(fd); }

void FileBytes::window(std::int64_t from, std::int64_t to) {
  start = from;
  end = to;
  pos = 0;
}

// Leaves ahead and ahead_used alone: bytes peeked but not yet given still come first, and they
// count toward the new limit.
void FileBytes::window_ahead(std::int64_t count) {
  start = 0;
  pos = 0;
  end = count;
}

IoContext FileBytes::io_context() {
  constexpr int kIoBuffer = 1 << 18;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return nullptr;
  // The context keeps a bare pointer to this object, which must therefore outlive it. A null seek
  // callback marks the input as one that cannot seek.
  IoContext io(avio_alloc_context(buffer, kIoBuffer, 0, this, &FileBytes::read, nullptr,
                                  seekable ? &FileBytes::seek : nullptr));
  if (!io) av_free(buffer);
  return io;
}

int FileBytes::read(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<FileBytes*>(opaque);
  auto want = static_cast<std::size_t>(size);
  if (self->end >= 0) {
    // After window(100, 150) with pos at 30, 20 bytes are left, so a request for 4096 is cut to
    // 20.
    const std::int64_t left = self->end - self->start - self->pos;
    if (left <= 0) return AVERROR_EOF;
    if (static_cast<std::uint64_t>(left) < want) want = static_cast<std::size_t>(left);
  }
  if (self->ahead_used < self->ahead.size()) {
    want = std::min(want, self->ahead.size() - self->ahead_used);
    std::memcpy(buf, self->ahead.data() + self->ahead_used, want);
    self->ahead_used += want;
    self->pos += static_cast<std::int64_t>(want);
    return static_cast<int>(want);
  }
  if (self->holding_tag) return self->read_holding_tag(buf, want);
  for (;;) {
    const ssize_t n =
        self->seekable ? ::pread(self->fd, buf, want, self->start + self->pos) : ::read(self->fd, buf, want);
    if (n > 0) {
      self->pos += n;
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

const std::vector<std::uint8_t>& FileBytes::peek(std::size_t count) {
  std::size_t got = ahead.size();
  if (got >= count) return ahead;
  ahead.resize(count);
  while (got < count) {
    const ssize_t n = ::read(fd, ahead.data() + got, count - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ahead.resize(got);
  return ahead;
}

bool FileBytes::read_forward(std::int64_t offset, void* to, std::size_t size) {
  if (offset < pos) return false;
  std::uint8_t skipped[4096];
  while (pos < offset) {
    // From pos 12 to offset 5000 this passes over 4096 bytes, then 892. Going through read() keeps
    // pos and ahead_used in step.
    const auto gap = static_cast<std::size_t>(std::min<std::int64_t>(offset - pos, sizeof skipped));
    if (read(this, skipped, static_cast<int>(gap)) < 0) return false;
  }
  auto* out = static_cast<std::uint8_t*>(to);
  while (size > 0) {
    const int n = read(this, out, static_cast<int>(std::min<std::size_t>(size, 1 << 16)));
    if (n < 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t FileBytes::seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<FileBytes*>(opaque);
  const std::int64_t length = self->length();
  if (length < 0) return length;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return length;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = self->pos;
      break;
    case SEEK_END:
      base = length;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A place past the end is accepted; the next read there reports the end of the file.
  if (base + offset < 0) return AVERROR(EINVAL);
  self->pos = base + offset;
  return self->pos;
}

std::int64_t FileBytes::length() const {
  if (end >= 0) return end - start;
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size - start : AVERROR(errno);
}

int FileBytes::read_holding_tag(std::uint8_t* buf, std::size_t want) {
  // Gathers 128 bytes more than wanted, since the last 128 seen may yet prove to be the tag.
  while (!ended && held.size() < want + kId3v1) {
    const std::size_t had = held.size();
    held.resize(want + kId3v1);
    const ssize_t n = ::read(fd, held.data() + had, held.size() - had);
    // Saved at once, because resizing held may allocate or free and so change errno.
    const int error = errno;
    held.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) ended = true;
    if (n < 0 && error != EINTR) return held.empty() ? AVERROR(error) : give_held(buf, want);
  }
  // Judged only once: on a later call the last 128 bytes left could be audio that happens to start
  // with the same letters.
  if (ended && !tag_judged) {
    tag_judged = true;
    if (held.size() >= kId3v1 && std::memcmp(held.data() + held.size() - kId3v1, "TAG", 3) == 0) {
      held.resize(held.size() - kId3v1);
    }
  }
  return give_held(buf, want);
}

int FileBytes::give_held(std::uint8_t* buf, std::size_t want) {
  // With 1128 bytes held and 1000 wanted, 1000 go out and 128 stay. If the stream ended at 1050
  // with a tag, 922 are left and all of them go out.
  const std::size_t kept = ended ? 0 : kId3v1;
  const std::size_t n = std::min(want, held.size() > kept ? held.size() - kept : 0);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, held.data(), n);
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
  pos += static_cast<std::int64_t>(n);
  return static_cast<int>(n);
}

}  // namespace glowbeat
