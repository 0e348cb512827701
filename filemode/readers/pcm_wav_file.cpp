#include "filemode/readers/pcm_wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "filemode/readers/audio_file_reader.h"
#include "filemode/readers/read_at.h"

namespace glowbeat {
namespace {

using Encoding = PcmWavLayout::Encoding;

// Past this many chunks a file is left to FFmpeg rather than walked here.
constexpr int kMaxChunks = 4096;
// FFmpeg looks this far into the samples of a 16-bit file for a compressed
// stream carried as PCM (S/PDIF or DTS).
constexpr std::uint64_t kCarriedStreamProbe = 1 << 16;

std::uint32_t le16(const unsigned char* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

std::size_t width(Encoding encoding) {
  switch (encoding) {
    case Encoding::u8:
      return 1;
    case Encoding::s16:
      return 2;
    case Encoding::s24:
      return 3;
    case Encoding::s32:
    case Encoding::f32:
      return 4;
    case Encoding::f64:
      break;
  }
  return 8;
}

// The subformat GUID of WAVE_FORMAT_EXTENSIBLE past its first two bytes,
// which hold the format tag.
constexpr unsigned char kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The 'fmt ' chunk, in the few forms that FFmpeg maps straight to a PCM
// decoder with no extra data and no other reading of the bits.
std::optional<PcmWavLayout> parse_format(int fd, std::uint64_t at, std::uint64_t length) {
  if (length < 16) return std::nullopt;
  unsigned char f[40] = {};
  if (read_at(fd, f, static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof f)), at) != 0) {
    return std::nullopt;
  }
  std::uint32_t tag = le16(f);
  const std::uint32_t channels = le16(f + 2), rate = le32(f + 4), block = le16(f + 12), bits = le16(f + 14);
  if (tag == 0xFFFE) {
    if (length < 40 || le16(f + 16) != 22 || le16(f + 18) != bits ||
        std::memcmp(f + 26, kSubformatTail, sizeof kSubformatTail) != 0) {
      return std::nullopt;
    }
    tag = le16(f + 24);
  } else if (length > 16 && (length < 18 || le16(f + 16) != 0)) {
    return std::nullopt;  // extra data changes how FFmpeg reads some of these
  }

  PcmWavLayout layout;
  if (tag == 1 && bits == 8) {
    layout.encoding = Encoding::u8;
  } else if (tag == 1 && bits == 16) {
    layout.encoding = Encoding::s16;
  } else if (tag == 1 && bits == 24) {
    layout.encoding = Encoding::s24;
  } else if (tag == 1 && bits == 32) {
    layout.encoding = Encoding::s32;
  } else if (tag == 3 && bits == 32) {
    layout.encoding = Encoding::f32;
  } else if (tag == 3 && bits == 64) {
    layout.encoding = Encoding::f64;
  } else {
    return std::nullopt;
  }
  // Any count of channels whose frame the 16-bit block size holds: FFmpeg's
  // converter stops at 64, but only the first is read.
  if (channels == 0 || rate == 0 || rate > INT_MAX || block != channels * width(layout.encoding)) {
    return std::nullopt;
  }
  layout.channels = channels;
  layout.block_align = block;
  return layout;
}

// What FFmpeg would read as something else: a compressed stream carried in
// 16-bit samples (IEC 61937 preamble, DTS sync words in either byte order
// and bit packing), or a WAV-like ACT file.
bool others_would_claim(int fd, const PcmWavLayout& layout, std::uint64_t file_size) {
  unsigned char probe[kCarriedStreamProbe];
  if (file_size >= 512) {
    if (read_at(fd, probe, 1, 256) != 0 || probe[0] == 0x84) return true;
  }
  if (layout.encoding != Encoding::s16) return false;
  const auto size =
      static_cast<std::size_t>(std::min(kCarriedStreamProbe, layout.frames * layout.block_align));
  if (read_at(fd, probe, size, layout.data_offset) != 0) return true;
  constexpr std::string_view kMarks[] = {
      {"\x72\xF8\x1F\x4E", 4}, {"\xFE\x7F\x01\x80", 4}, {"\x7F\xFE\x80\x01", 4},
      {"\xFF\x1F\x00\xE8", 4}, {"\x1F\xFF\xE8\x00", 4},
  };
  const std::string_view bytes(reinterpret_cast<const char*>(probe), size);
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view mark) { return bytes.find(mark) != std::string_view::npos; });
}

}  // namespace

std::optional<PcmWavLayout> plain_wav_layout(int fd, std::uint64_t file_size) {
  unsigned char head[12];
  if (file_size < 12 || read_at(fd, head, sizeof head, 0) != 0) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;

  std::optional<PcmWavLayout> layout;
  bool have_data = false;
  std::uint64_t at = 12;
  for (int chunks = 0; file_size - at >= 8; ++chunks) {
    unsigned char h[8];
    if (chunks == kMaxChunks || read_at(fd, h, sizeof h, at) != 0) return std::nullopt;
    const std::string_view tag(reinterpret_cast<const char*>(h), 4);
    const std::uint64_t length = le32(h + 4);
    const std::uint64_t body = at + 8;
    const std::uint64_t end = body + length;
    // A chunk cut short, a second format or data chunk, and the chunks that
    // FFmpeg reads in ways of its own (or refuses when short) go to FFmpeg.
    if (end > file_size) return std::nullopt;
    if (tag == "fmt ") {
      if (layout || have_data) return std::nullopt;
      layout = parse_format(fd, body, length);
      if (!layout) return std::nullopt;
    } else if (tag == "data") {
      if (!layout || have_data || length == 0 || length % layout->block_align != 0) return std::nullopt;
      // After a data chunk of odd length FFmpeg looks for another without
      // the pad byte.
      if (length % 2 != 0 && end + 1 < file_size) return std::nullopt;
      have_data = true;
      layout->data_offset = body;
      layout->frames = length / layout->block_align;
    } else if ((tag == "LIST" && length < 4) || (tag == "bext" && length < 602) || tag == "SMV0" ||
               tag == "XMA2") {
      return std::nullopt;
    }
    at = end + (length % 2);
    if (at > file_size) break;
  }
  if (!layout || !have_data || layout->frames > kMaxFrames) return std::nullopt;
  if (others_would_claim(fd, *layout, file_size)) return std::nullopt;
  return layout;
}

std::unique_ptr<PcmWavFile> PcmWavFile::open(const std::string& path) {
  // A named pipe or a device is left unopened: opening a pipe takes its
  // writer's bytes away from the reader that opens it next, and waits for a
  // writer besides.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::optional<PcmWavLayout> layout;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    layout = plain_wav_layout(fd, static_cast<std::uint64_t>(st.st_size));
  if (!layout) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<PcmWavFile>(new PcmWavFile(fd, *layout));
}

PcmWavFile::~PcmWavFile() { ::close(fd); }

std::optional<std::string> PcmWavFile::read(std::uint64_t first, std::size_t count, float* to) const {
  const std::size_t block = layout.block_align;
  std::uint64_t at = layout.data_offset + first * block;
  auto failed = [](int error) -> std::optional<std::string> {
    if (error == ENODATA) return "could not be read to the end (it became shorter while it was read)";
    return std::string("could not be read to the end (") + std::strerror(error) + ")";
  };
  if (layout.channels == 1 && layout.encoding == Encoding::f32 &&
      std::endian::native == std::endian::little) {
    if (const int error = read_at(fd, to, count * sizeof(float), at)) return failed(error);
    return std::nullopt;
  }

  unsigned char piece[1 << 16];
  const std::size_t per_piece = sizeof piece / block;
  while (count > 0) {
    const std::size_t n = std::min(count, per_piece);
    if (const int error = read_at(fd, piece, n * block, at)) return failed(error);
    const unsigned char* p = piece;
    // The conversions of FFmpeg's decoders and resampler, operation for
    // operation, so that both readers give the same floats.
    switch (layout.encoding) {
      case Encoding::u8:
        for (std::size_t i = 0; i < n; ++i, p += block)
          to[i] = static_cast<float>(p[0] - 0x80) * (1.0f / (1 << 7));
        break;
      case Encoding::s16:
        for (std::size_t i = 0; i < n; ++i, p += block) {
          to[i] = static_cast<float>(static_cast<std::int16_t>(le16(p))) * (1.0f / (1 << 15));
        }
        break;
      case Encoding::s24:
        // Decoded to the top of 32 bits, then scaled as 32-bit samples are.
        for (std::size_t i = 0; i < n; ++i, p += block) {
          const auto v =
              static_cast<std::int32_t>((p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16) << 8);
          to[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        break;
      case Encoding::s32:
        for (std::size_t i = 0; i < n; ++i, p += block) {
          to[i] = static_cast<float>(static_cast<std::int32_t>(le32(p))) * (1.0f / 2147483648.0f);
        }
        break;
      case Encoding::f32:
        for (std::size_t i = 0; i < n; ++i, p += block) to[i] = std::bit_cast<float>(le32(p));
        break;
      case Encoding::f64:
        for (std::size_t i = 0; i < n; ++i, p += block) {
          const std::uint64_t bits = le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
          to[i] = static_cast<float>(std::bit_cast<double>(bits));
        }
        break;
    }
    to += n;
    count -= n;
    at += n * block;
  }
  return std::nullopt;
}

}  // namespace glowbeat
