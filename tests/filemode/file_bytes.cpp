/*
 * Moves whole files to and from strings and finds where the audio of a FLAC begins.
 */
#include "tests/filemode/file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace glowbeat::testing {

// A file that cannot be opened gives an empty string, not an exception.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::size_t flac_header_size(const std::string& bytes) {
  std::size_t at = 4;
  while (at + 4 <= bytes.size()) {
    const auto flags = static_cast<unsigned char>(bytes[at]);
    // Unsigned first: a byte of 0x80 or more could otherwise sign-extend and spoil the length.
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                               static_cast<unsigned char>(bytes[at + 3]);
    // Advances before the flag test so that the last block counts too: a lone 34-byte block takes
    // 4 to 42.
    at += 4 + length;
    if (flags & 0x80) break;
  }
  return at;
}

}  // namespace glowbeat::testing
