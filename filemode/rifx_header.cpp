#include "filemode/rifx_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace glowbeat {
namespace {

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

std::variant<std::monostate, RifxLayout, RifxRefusal> read_rifx_header(int fd) {
  unsigned char head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, "RIFX", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::monostate{};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return RifxRefusal{"its header could not be read"};
  const std::int64_t size = st.st_size;

  RifxLayout layout;
  int tag = 0, bits = 0, block = 0;
  bool have_format = false;
  for (std::int64_t at = 12; at + 8 <= size;) {
    unsigned char chunk[8];
    if (!read_at(fd, at, chunk, sizeof chunk)) break;
    const std::int64_t length = be(chunk + 4, 4);
    const std::int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      if (length < 16 || !read_at(fd, body, fmt, static_cast<std::size_t>(length < 40 ? length : 40))) {
        return RifxRefusal{"its format chunk is damaged"};
      }
      tag = static_cast<int>(be(fmt, 2));
      layout.channels = static_cast<int>(be(fmt + 2, 2));
      layout.rate = static_cast<int>(be(fmt + 4, 4));
      block = static_cast<int>(be(fmt + 12, 2));
      bits = static_cast<int>(be(fmt + 14, 2));
      if (tag == kExtensible) {
        if (length < 40 || std::memcmp(fmt + 32, kGuidTail.data(), kGuidTail.size()) != 0) {
          return RifxRefusal{"its extensible format names no sample format Glowbeat reads"};
        }
        const std::uint32_t code = be(fmt + 24, 4);
        tag = static_cast<int>(code <= 0xFFFF ? code : le(fmt + 24, 4));
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return RifxRefusal{"its samples come before their format"};
      layout.demuxer = raw_demuxer(tag, bits);
      if (layout.demuxer == nullptr || layout.channels <= 0 || layout.rate <= 0 ||
          block != layout.channels * bits / 8) {
        return RifxRefusal{"its samples are in a form Glowbeat cannot read (format " + std::to_string(tag) +
                           ", " + std::to_string(bits) + " bits)"};
      }
      layout.data_offset = body;
      layout.data_bytes = length < size - body ? length : size - body;
      layout.declared_frames = static_cast<std::uint64_t>(length / block);
      return layout;
    }
    at = body + length + (length & 1);
  }
  return RifxRefusal{"it holds no samples"};
}

}  // namespace glowbeat
