#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filemode/readers/ffmpeg_handles.h"

namespace glowbeat {

// The file, opened by us and handed to FFmpeg only as bytes, so that FFmpeg
// never interprets the path (a name with a colon is not a protocol).
class FileBytes {
 public:
  // Takes over `fd`, which it closes.
  FileBytes(int fd, bool seekable) : fd(fd), seekable(seekable) {}
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  int descriptor() const { return fd; }
  bool can_seek() const { return seekable; }

  // From now on shows only the bytes [from, to) of the file, as if they were
  // all of it. Only for a file that can seek.
  void window(std::int64_t from, std::int64_t to);

  // From now on a stream shows only its next `count` bytes, or all the rest
  // when `count` is negative.
  void window_ahead(std::int64_t count);

  // The first bytes of a stream, read ahead and still given to whoever reads
  // next; fewer when the stream is shorter. A longer look after a shorter
  // one reads on from where that stopped. Only before anything else reads.
  const std::vector<std::uint8_t>& peek(std::size_t count);

  // Reads the header of a stream front to back, as if at offsets in a file:
  // the bytes before `offset` that no one asked for are passed over.
  bool read_forward(std::int64_t offset, void* to, std::size_t size);

  // From now on a stream keeps its last 128 bytes back until it ends, and
  // drops them then if they are an ID3v1 tag: taggers append one to FLAC
  // files as to MP3s, and it is no part of the stream.
  void hold_id3v1() { holding_tag = true; }

  // FFmpeg's view of these bytes: reads them through a buffer of its own,
  // seeks only where the file can. Null when memory runs out.
  IoContext io_context();

  // The callbacks FFmpeg calls.
  static int read(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

 private:
  std::int64_t length() const;
  int read_holding_tag(std::uint8_t* buf, std::size_t want);
  int give_held(std::uint8_t* buf, std::size_t want);

  static constexpr std::size_t kId3v1 = 128;

  int fd;
  bool seekable;
  bool holding_tag = false;
  bool ended = false;
  bool tag_judged = false;
  std::vector<std::uint8_t> held;
  std::int64_t start = 0;
  std::int64_t end = -1;
  std::int64_t pos = 0;
  std::vector<std::uint8_t> ahead;
  std::size_t ahead_used = 0;
};

}  // namespace glowbeat
