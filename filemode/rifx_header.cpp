/*
 * Locates the sample data of WAVE files in either byte order by walking their chunks on a
 * descriptor the caller has opened. scan_wave does the walk for both public functions and gives
 * nothing for another kind of file, a filled WaveFormat, or a refusal with its reason. The
 * big-endian path turns that result into a layout with a raw demuxer name and refuses sample forms
 * it has no name for. The little-endian path keeps just a frame count and folds refusals into
 * nothing.
 */
#include "filemode/rifx_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace glowbeat {
namespace {

// pread may return fewer bytes than asked, so this loops until `size` is used up. False covers
// both a failed read and the end of the file, and `to` may then be partly filled. The descriptor's
// own position does not move.
bool read_at(int fd, std::int64_t offset, void* to, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n <= 0) return false;
    out += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The first byte ends up highest: 00 00 00 10 gives 16. At most 4 bytes fit the result.
std::uint32_t be(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Runs from the last byte down so that the first ends up lowest: 10 00 00 00 gives 16.
std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr int kPcm = 1;
constexpr int kFloat = 3;
constexpr int kExtensible = 0xFFFE;

// The tail that every WAVE sub-format GUID shares; the format code leads it,
// written in either byte order by the tools that make these files.
constexpr std::array<unsigned char, 8> kGuidTail = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// 8-bit samples are single bytes, so their name carries no byte order. A null result is what makes
// read_rifx_header refuse the file.
const char* raw_demuxer(int tag, int bits) {
  if (tag == kPcm) {
    switch (bits) {
      case 8:
        return "u8";
      case 16:
        return "s16be";
      case 24:
        return "s24be";
      case 32:
        return "s32be";
    }
  } else if (tag == kFloat) {
    switch (bits) {
      case 32:
        return "f32be";
      case 64:
        return "f64be";
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// What the chunks of a WAVE file say about its samples.
struct WaveFormat {
  int tag = 0;
  int channels = 0;
  int rate = 0;
  // Bytes in one frame across all channels, such as 4 for 16-bit stereo; the divisor that turns
  // byte lengths into frames.
  int block = 0;
  int bits = 0;
  std::int64_t data_offset = 0;
  std::int64_t data_length = 0;  // as the data chunk declares it
  std::int64_t file_size = 0;
};

// Walks the chunks of a RIFF (or, big-endian, RIFX) WAVE file up to its data
// chunk. Nothing when the file is not one.
std::variant<std::monostate, WaveFormat, RifxRefusal> scan_wave(int fd, bool big_endian) {
  unsigned char head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, big_endian ? "RIFX" : "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::monostate{};
  }
  const auto field = big_endian ? &be : &le;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return RifxRefusal{"its header could not be read"};
  WaveFormat wave;
  wave.file_size = st.st_size;
  bool have_format = false;
  // Chunks start after the 12-byte head, and a chunk header needs 8 bytes, so a shorter tail ends
  // the walk.
  for (std::int64_t at = 12; at + 8 <= wave.file_size;) {
    unsigned char chunk[8];
    if (!read_at(fd, at, chunk, sizeof chunk)) break;
    // Held in 64 bits so that adding a length near 4294967295 to an offset cannot overflow.
    const std::int64_t length = field(chunk + 4, 4);
    const std::int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The basic fields take 16 bytes and the extensible form 40; what lies beyond is skipped by
      // the chunk's length.
      unsigned char fmt[40] = {};
      if (length < 16 || !read_at(fd, body, fmt, static_cast<std::size_t>(length < 40 ? length : 40))) {
        return RifxRefusal{"its format chunk is damaged"};
      }
      wave.tag = static_cast<int>(field(fmt, 2));
      wave.channels = static_cast<int>(field(fmt + 2, 2));
      wave.rate = static_cast<int>(field(fmt + 4, 4));
      wave.block = static_cast<int>(field(fmt + 12, 2));
      wave.bits = static_cast<int>(field(fmt + 14, 2));
      if (wave.tag == kExtensible) {
        if (length < 40 || std::memcmp(fmt + 32, kGuidTail.data(), kGuidTail.size()) != 0) {
          return RifxRefusal{"its extensible format names no sample format Glowbeat reads"};
        }
        const std::uint32_t code = field(fmt + 24, 4);
        // A big-endian file may hold the code as 00 00 00 01, which reads as 1 at once, or as 01
        // 00 00 00, which exceeds 0xFFFF and is read again in the other order, giving 1.
        wave.tag = static_cast<int>(code <= 0xFFFF ? code : (big_endian ? le : be)(fmt + 24, 4));
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return RifxRefusal{"its samples come before their format"};
      wave.data_offset = body;
      wave.data_length = length;
      return wave;
    }
    // Chunks are padded to an even length: one of 5 bytes at 12 has its body at 20 and the next
    // chunk at 26.
    at = body + length + (length & 1);
  }
  return RifxRefusal{"it holds no samples"};
}

}  // namespace

std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_header(int fd) {
  auto scanned = scan_wave(fd, true);
  if (auto* refusal = std::get_if<RifxRefusal>(&scanned)) return *refusal;
  const auto* wave = std::get_if<WaveFormat>(&scanned);
  if (wave == nullptr) return std::monostate{};
  RifxLayout layout;
  layout.demuxer = raw_demuxer(wave->tag, wave->bits);
  layout.channels = wave->channels;
  layout.rate = wave->rate;
  // Stereo at 16 bits must have a block of 2 * 16 / 8 = 4. The check also keeps the block above
  // zero for the division below, as every accepted form has at least 8 bits and one channel.
  if (layout.demuxer == nullptr || layout.channels <= 0 || layout.rate <= 0 ||
      wave->block != layout.channels * wave->bits / 8) {
    return RifxRefusal{"its samples are in a form Glowbeat cannot read (format " + std::to_string(wave->tag) +
                       ", " + std::to_string(wave->bits) + " bits)"};
  }
  layout.data_offset = wave->data_offset;
  const std::int64_t held = wave->file_size - wave->data_offset;
  // A file cut short is limited to what it holds: 1000 bytes declared with 600 present gives 600,
  // while declared_frames still counts from the 1000.
  layout.data_bytes = wave->data_length < held ? wave->data_length : held;
  layout.declared_frames = static_cast<std::uint64_t>(wave->data_length / wave->block);
  return layout;
}

std::optional<std::uint64_t> riff_pcm_declared_frames(int fd) {
  const auto scanned = scan_wave(fd, false);
  const auto* wave = std::get_if<WaveFormat>(&scanned);
  // A size of 0 or all ones is what a writer leaves when it never learned
  // the length.
  if (wave == nullptr || (wave->tag != kPcm && wave->tag != kFloat) || wave->block <= 0 ||
      wave->data_length == 0 || wave->data_length == 0xFFFFFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(wave->data_length / wave->block);
}

}  // namespace glowbeat
