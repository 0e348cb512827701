// Holds the lines `glowbeat --test FILE` printed against the reference
// analysis of the same file: every value must match, or be one apart where
// the level lies within rounding of a whole number.
//
// usage: glowbeat_output_agreement AUDIO_FILE GLOWBEAT_OUTPUT

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "filemode/readers/audio_file_reader.h"
#include "reference_analyzer.h"

namespace {

// Where a level may come out one apart: well above single-precision
// rounding of a level (about 5e-5 dB at 700 dB), well below a whole dB.
constexpr double kNearWhole = 1e-3;

// Accepts a line such as "[-12, 3]": brackets at both ends, integers parted by exactly a comma and
// a space. "[]" passes and leaves values empty, so the caller has to check the count itself. After
// a false return, values may hold the numbers read before the bad spot.
bool parse_line(const std::string& line, std::vector<std::int64_t>& values) {
  values.clear();
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  const char* at = line.data() + 1;
  const char* end = line.data() + line.size() - 1;
  while (at < end) {
    std::int64_t v = 0;
    const auto [next, ec] = std::from_chars(at, end, v);
    // from_chars skips no leading space and takes no plus sign, so "[ 1]" fails here, as does a
    // number too large for 64 bits.
    if (ec != std::errc()) return false;
    values.push_back(v);
    at = next;
    if (at == end) break;
    if (end - at < 2 || at[0] != ',' || at[1] != ' ') return false;
    at += 2;
  }
  return true;
}

}  // namespace

// Exits with 0 when the two agree, 1 when they do not, and 2 when the arguments or either file
// cannot be used, so a caller can tell a disagreement from a run that compared nothing.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s AUDIO_FILE GLOWBEAT_OUTPUT\n", argv[0]);
    return 2;
  }
  auto read = glowbeat::read_first_channel(argv[1]);
  if (auto* error = std::get_if<glowbeat::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", error->message.c_str());
    return 2;
  }
  std::ifstream printed(argv[2]);
  if (!printed) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[2]);
    return 2;
  }

  glowbeat::bench::ReferenceAnalyzer analyzer;
  std::string line;
  std::vector<std::int64_t> values;
  std::uint64_t frames = 0, compared = 0, differing = 0, beyond_rounding = 0, bad_lines = 0;
  std::uint64_t off_exact_glowbeat = 0, off_exact_reference = 0;
  std::int64_t largest_difference = 0;
  double farthest_from_whole = 0;

  std::get<glowbeat::DecodedAudio>(read).samples.for_each([&](float x) {
    if (!analyzer.push(x)) return;
    ++frames;
    // Each completed block takes one printed line, even an unreadable one, so a bad line costs its
    // own frame and the later frames stay paired with their lines. The order of the tests matters:
    // values is only meaningful once parse_line has succeeded.
    if (!std::getline(printed, line) || !parse_line(line, values) ||
        values.size() != glowbeat::bench::ReferenceAnalyzer::kBins) {
      ++bad_lines;
      return;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      const auto& bin = analyzer.bins()[k];
      const std::int64_t reference = glowbeat::bench::reference_level(bin);
      const double exact = glowbeat::bench::exact_level(bin);
      // The cast drops the fraction towards zero, so -45.7 becomes -45. The two counts below show
      // how often each side strays from this double-precision result; they are printed but do not
      // affect the verdict.
      const auto truncated = static_cast<std::int64_t>(exact);
      ++compared;
      off_exact_glowbeat += values[k] != truncated;
      off_exact_reference += reference != truncated;
      if (values[k] == reference) continue;
      ++differing;
      const double from_whole = std::abs(exact - std::round(exact));
      farthest_from_whole = std::max(farthest_from_whole, from_whole);
      largest_difference = std::max(largest_difference, std::abs(values[k] - reference));
      // Take an exact level of -45.0004: single precision may land on either side of -45 and give
      // -45 or -44, and 0.0004 is within kNearWhole, so one apart is allowed. At -45.3 the same
      // difference counts against the output, and a difference of two does so wherever the level
      // lies.
      if (std::abs(values[k] - reference) > 1 || from_whole > kNearWhole) ++beyond_rounding;
    }
  });
  std::uint64_t extra_lines = 0;
  while (std::getline(printed, line)) ++extra_lines;

  std::printf("frames: %llu reference, %llu lines unreadable or missing, %llu lines extra\n",
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bad_lines),
              static_cast<unsigned long long>(extra_lines));
  std::printf("values compared: %llu; differing from the reference: %llu (largest difference %lld)\n",
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(differing),
              static_cast<long long>(largest_difference));
  std::printf("farthest a differing level lies from a whole number: %.2g dB (allowed %.0g)\n",
              farthest_from_whole, kNearWhole);
  std::printf("off the rule in double precision: glowbeat %llu, reference %llu\n",
              static_cast<unsigned long long>(off_exact_glowbeat),
              static_cast<unsigned long long>(off_exact_reference));
  // Differing values alone do not spoil agreement; only those beyond rounding do, along with
  // missing, unreadable or surplus lines.
  const bool agree = bad_lines == 0 && extra_lines == 0 && beyond_rounding == 0;
  std::printf("agree: %s\n", agree ? "yes" : "no");
  return agree ? 0 : 1;
}
