#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace glowbeat::testing {

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Where the audio of a FLAC file starts: after "fLaC" and its metadata
// blocks, each led by a last-block flag and a 24-bit length.
std::size_t flac_header_size(const std::string& bytes);

}  // namespace glowbeat::testing
