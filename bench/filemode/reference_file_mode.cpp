// `glowbeat --test FILE` done the straightforward way, for the whole-program
// figures: the same reader (so decoding costs the same), then the reference
// analysis, std::to_chars and stdio. `--decode-only FILE` stops after
// decoding, to show what share of the run the reader takes.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <variant>
#include <vector>

#include "filemode/readers/audio_file_reader.h"
#include "reference_analyzer.h"

int main(int argc, char** argv) {
  const bool decode_only = argc == 3 && std::strcmp(argv[1], "--decode-only") == 0;
  if (argc != 2 && !decode_only) {
    std::fprintf(stderr, "usage: %s [--decode-only] FILE\n", argv[0]);
    return 2;
  }
  auto read = glowbeat::read_first_channel(argv[argc - 1]);
  if (auto* error = std::get_if<glowbeat::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", error->message.c_str());
    return 1;
  }
  if (decode_only) return 0;

  static char out_buffer[1 << 20];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  glowbeat::bench::ReferenceAnalyzer analyzer;
  // Room for 1536 values of up to 20 digits and a sign, each with ", ".
  std::vector<char> line(2 + glowbeat::bench::ReferenceAnalyzer::kBins * 23);
  std::get<glowbeat::DecodedAudio>(read).samples.for_each([&](float x) {
    if (!analyzer.push(x)) return;
    std::vector<std::int64_t> levels(glowbeat::bench::ReferenceAnalyzer::kBins);
    for (std::size_t k = 0; k < levels.size(); ++k)
      levels[k] = glowbeat::bench::reference_level(analyzer.bins()[k]);
    char* at = line.data();
    char* const end = line.data() + line.size();
    *at++ = '[';
    for (std::size_t k = 0; k < levels.size(); ++k) {
      if (k != 0) {
        *at++ = ',';
        *at++ = ' ';
      }
      at = std::to_chars(at, end, levels[k]).ptr;
    }
    *at++ = ']';
    *at++ = '\n';
    std::fwrite(line.data(), 1, static_cast<std::size_t>(at - line.data()), stdout);
  });
  return std::fflush(stdout) == 0 ? 0 : 1;
}
