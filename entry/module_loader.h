#pragma once

#include <filesystem>
#include <string>

namespace glowbeat {

// Opens one of the program's modules, found from the program's folder: under
// lib/glowbeat once installed, beside the program in the build tree. The
// handle stays open to the end of the process; null with `why` set when the
// module cannot be found or opened.
void* open_module(const std::filesystem::path& program_folder, const char* file_name, std::string& why);

}  // namespace glowbeat
