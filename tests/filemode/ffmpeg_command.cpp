/*
 * Builds a shell command without running it; inputs and options go in as shell text, so callers
 * quote their own paths.
 */
#include "tests/filemode/ffmpeg_command.h"

namespace glowbeat::testing {

std::string ffmpeg_command(const std::string& inputs, const std::string& options,
                           const std::filesystem::path& out) {
  return "ffmpeg -nostdin -loglevel error -y " + inputs + " " + options +
         " -fflags +bitexact -flags +bitexact '" + out.string() + "'";
}

}  // namespace glowbeat::testing
