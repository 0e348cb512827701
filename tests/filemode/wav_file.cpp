/*
 * Builds a WAV file in memory and writes it out in one go. WavFile::write encodes the samples
 * first, because the header needs their size in bytes, then adds the format chunk and either a
 * RIFF or an RF64 header. mono and sine prepare the usual contents.
 */
#include "tests/filemode/wav_file.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>

namespace glowbeat::testing {
namespace {

int bytes_per_sample(WavEncoding e) {
  switch (e) {
    case WavEncoding::u8:
      return 1;
    case WavEncoding::s16:
      return 2;
    case WavEncoding::s24:
      return 3;
    case WavEncoding::s32:
    case WavEncoding::f32:
      return 4;
    case WavEncoding::f64:
      return 8;
  }
  return 0;
}

// Only the low bytes are kept, so a negative value cast to unsigned comes out in two's complement:
// -2 in 3 bytes is FE FF FF.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::int64_t quantise(double x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double v = std::round(x * scale);
  return static_cast<std::int64_t>(std::fmax(-scale, std::fmin(scale - 1, v)));
}

}  // namespace

WavFile mono(std::vector<double> samples, WavEncoding encoding, int rate) {
  WavFile wav;
  wav.encoding = encoding;
  wav.rate = rate;
  wav.samples = std::move(samples);
  return wav;
}

// Starts at phase zero; 12000 Hz at a rate of 48000 gives about 0, amp, 0, -amp and repeats.
std::vector<double> sine(std::size_t n, double hz, double rate, double amp) {
  std::vector<double> out(n);
  for (std::size_t j = 0; j < n; ++j)
    out[j] = amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(j) / rate);
  return out;
}

void WavFile::write(const std::filesystem::path& path) const {
  // Hides the function of the same name, so every number below follows the chosen byte order. The
  // qualified name is needed because the plain one would already mean this variable.
  const auto put_le = big_endian ? put_be : testing::put_le;
  const int width = bytes_per_sample(encoding);
  std::string data;
  data.reserve(samples.size() * static_cast<std::size_t>(width));
  for (double x : samples) {
    switch (encoding) {
      case WavEncoding::u8:
        // 8-bit samples are stored unsigned, so 128 moves -128..127 to 0..255 and silence becomes
        // 128. Raw values are already in that form.
        put_le(data, static_cast<std::uint64_t>(raw ? static_cast<std::int64_t>(x) : quantise(x, 8) + 128),
               1);
        break;
      case WavEncoding::s16:
      case WavEncoding::s24:
      case WavEncoding::s32: {
        const std::int64_t v = raw ? static_cast<std::int64_t>(x) : quantise(x, width * 8);
        put_le(data, static_cast<std::uint64_t>(v), width);
        break;
      }
      case WavEncoding::f32: {
        const float f = static_cast<float>(x);
        std::uint32_t bits;
        // Copying the bits keeps infinities and the sign of -0.0 as they are.
        std::memcpy(&bits, &f, 4);
        put_le(data, bits, 4);
        break;
      }
      case WavEncoding::f64: {
        std::uint64_t bits;
        std::memcpy(&bits, &x, 8);
        put_le(data, bits, 8);
        break;
      }
    }
  }
  const bool is_float = encoding == WavEncoding::f32 || encoding == WavEncoding::f64;
  // Bytes in one frame: 5 channels of 3 bytes make 15.
  const int block = width * channels;

  const int format = is_float ? 3 : 1;
  std::string fmt;
  put_le(fmt, extensible ? 0xFFFE : format, 2);
  put_le(fmt, static_cast<std::uint64_t>(channels), 2);
  put_le(fmt, static_cast<std::uint64_t>(rate), 4);
  put_le(fmt, static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(block), 4);
  put_le(fmt, static_cast<std::uint64_t>(block), 2);
  put_le(fmt, static_cast<std::uint64_t>(width * 8), 2);
  if (extensible) {
    put_le(fmt, 22, 2);                                     // extension size
    put_le(fmt, static_cast<std::uint64_t>(width * 8), 2);  // valid bits
    put_le(fmt, 0, 4);                                      // channel mask: none named
    put_le(fmt, static_cast<std::uint64_t>(format), 4);     // GUID: the format code,
    put_le(fmt, 0, 2);                                      // then the fixed rest
    put_le(fmt, 0x10, 2);
    fmt += std::string("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
  }

  std::string file;
  if (declared_frames == 0) {
    file += big_endian ? "RIFX" : "RIFF";
    // Counts everything after this field: 100000 bytes of data with a 16-byte format give 4 + 8 +
    // 16 + 8 + 100000 = 100036.
    put_le(file, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    file += "WAVE";
  } else {
    const std::uint64_t declared_bytes = declared_frames * static_cast<std::uint64_t>(block);
    file += "RF64";
    // All ones in a 32-bit size sends the reader to the 64-bit one in the ds64 chunk.
    put_le(file, 0xFFFFFFFFu, 4);
    file += "WAVEds64";
    // Three 8-byte counts and the 4-byte table length make 28.
    put_le(file, 28, 4);
    put_le(file, declared_bytes + 36 + 8 + fmt.size() + 8, 8);  // RIFF size
    put_le(file, declared_bytes, 8);                            // data size
    put_le(file, declared_frames, 8);                           // sample count
    put_le(file, 0, 4);                                         // table length
  }
  file += "fmt ";
  put_le(file, fmt.size(), 4);
  file += fmt;
  file += "data";
  put_le(file, declared_frames == 0 ? data.size() : 0xFFFFFFFFu, 4);
  // Only the samples really present are written, however many frames the header declares.
  file += data;

  std::ofstream out(path, std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace glowbeat::testing
