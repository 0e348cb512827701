/*
 * Copies the stream's buffer whole, so blanks and line breaks stay in the text.
 */
#include "tests/app/text_file.h"

#include <fstream>
#include <sstream>

namespace glowbeat::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace glowbeat::testing
