#include "filemode/readers/rifx_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "filemode/readers/read_at.h"

namespace glowbeat {
namespace {

std::uint32_t be(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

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

// The format code that leads an extensible format's sub-format GUID. Its
// first field is written whole in the file's order (scipy), as the bytes of
// the little-endian GUID (copied as they are), or, by sox, as the 16-bit
// code in the file's order followed by two zero bytes; the readings that
// name a sample format read here win.
int subformat_code(const unsigned char* guid, bool big_endian) {
  if (!big_endian) return static_cast<int>(le(guid, 4) <= 0xFFFF ? le(guid, 4) : be(guid, 4));
  const std::uint32_t readings[] = {be(guid, 4), le(guid, 4), guid[2] == 0 && guid[3] == 0 ? be(guid, 2) : 0};
  for (const std::uint32_t code : readings) {
    if (code == kPcm || code == kFloat) return static_cast<int>(code);
  }
  return static_cast<int>(readings[0] <= 0xFFFF ? readings[0] : readings[1]);
}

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
  int block = 0;
  int bits = 0;
  std::int64_t data_offset = 0;
  std::int64_t data_length = 0;  // as the data chunk declares it
  std::int64_t file_size = 0;
};

// Walks the chunks of a RIFF (or, big-endian, RIFX) WAVE file up to its data
// chunk. Nothing when the file is not one. A stream has no known size and
// ends where a read fails.
std::variant<std::monostate, WaveFormat, RifxRefusal> scan_wave(const HeaderBytes& read_at,
                                                                std::optional<std::int64_t> file_size,
                                                                bool big_endian) {
  unsigned char head[12];
  if (!read_at(0, head, sizeof head) || std::memcmp(head, big_endian ? "RIFX" : "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::monostate{};
  }
  const auto field = big_endian ? &be : &le;
  WaveFormat wave;
  wave.file_size = file_size.value_or(-1);
  bool have_format = false;
  for (std::int64_t at = 12; !file_size || at + 8 <= *file_size;) {
    unsigned char chunk[8];
    if (!read_at(at, chunk, sizeof chunk)) break;
    const std::int64_t length = field(chunk + 4, 4);
    const std::int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      if (length < 16 || !read_at(body, fmt, static_cast<std::size_t>(length < 40 ? length : 40))) {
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
        wave.tag = subformat_code(fmt + 24, big_endian);
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return RifxRefusal{"its samples come before their format"};
      wave.data_offset = body;
      wave.data_length = length;
      return wave;
    }
    at = body + length + (length & 1);
  }
  return RifxRefusal{"it holds no samples"};
}

HeaderBytes file_bytes(int fd) {
  return [fd](std::int64_t offset, void* to, std::size_t size) {
    return offset >= 0 && read_at(fd, to, size, static_cast<std::uint64_t>(offset)) == 0;
  };
}

std::optional<std::int64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st.st_size;
}

// A length of 0 or all ones is what a writer leaves when it never learned
// it: one writing to a pipe, or one that was stopped.
bool length_unknown(std::int64_t length) { return length == 0 || length == 0xFFFFFFFF; }

std::variant<std::monostate, RifxLayout, RifxRefusal> rifx_layout(const HeaderBytes& read,
                                                                  std::optional<std::int64_t> size) {
  auto scanned = scan_wave(read, size, true);
  if (auto* refusal = std::get_if<RifxRefusal>(&scanned)) return *refusal;
  const auto* wave = std::get_if<WaveFormat>(&scanned);
  if (wave == nullptr) return std::monostate{};
  RifxLayout layout;
  layout.demuxer = raw_demuxer(wave->tag, wave->bits);
  layout.channels = wave->channels;
  layout.rate = wave->rate;
  if (layout.demuxer == nullptr || layout.channels <= 0 || layout.rate <= 0 ||
      wave->block != layout.channels * wave->bits / 8) {
    return RifxRefusal{"its samples are in a form Glowbeat cannot read (format " + std::to_string(wave->tag) +
                       ", " + std::to_string(wave->bits) + " bits)"};
  }
  layout.data_offset = wave->data_offset;
  const bool unknown = length_unknown(wave->data_length);
  if (size) {
    const std::int64_t held = *size - wave->data_offset;
    layout.data_bytes = !unknown && wave->data_length < held ? wave->data_length : held;
  } else {
    layout.data_bytes = unknown ? -1 : wave->data_length;
  }
  if (!unknown) layout.declared_frames = static_cast<std::uint64_t>(wave->data_length / wave->block);
  if (size) layout.held_frames = static_cast<std::uint64_t>(layout.data_bytes / wave->block);
  return layout;
}

}  // namespace

bool starts_rifx_wave(const unsigned char* head) {
  return std::memcmp(head, "RIFX", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_header(int fd) {
  const auto size = file_size(fd);
  if (!size) return RifxRefusal{"its header could not be read"};
  return rifx_layout(file_bytes(fd), size);
}

std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_stream_header(const HeaderBytes& read) {
  return rifx_layout(read, std::nullopt);
}

std::optional<WavFrames> riff_pcm_frames(int fd) {
  const auto size = file_size(fd);
  if (!size) return std::nullopt;
  const auto scanned = scan_wave(file_bytes(fd), size, false);
  const auto* wave = std::get_if<WaveFormat>(&scanned);
  if (wave == nullptr || (wave->tag != kPcm && wave->tag != kFloat) || wave->block <= 0) return std::nullopt;
  const std::int64_t held = *size - wave->data_offset;
  // No samples and nothing after them is an empty file, not one whose writer
  // never learned its length (FFmpeg's float WAV then counts 1 in "fact").
  if (wave->data_length == 0 && held <= 0) return WavFrames{0, 0};
  if (length_unknown(wave->data_length)) return std::nullopt;
  return WavFrames{static_cast<std::uint64_t>(wave->data_length / wave->block),
                   static_cast<std::uint64_t>(held > 0 ? held / wave->block : 0)};
}

}  // namespace glowbeat
