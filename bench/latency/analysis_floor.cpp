/*
 * Works out how long the analysis alone delays a burst, by feeding silence and then the burst
 * through a new Analyzer for each offset against the hop. Every frame that comes out is summed
 * into sixth-octave bands, and the first frame with a band at the wanted level ends that offset's
 * run. Time is counted in samples pushed, not read from a clock, so the machine's speed has no
 * part in the result.
 */
#include "bench/latency/analysis_floor.h"

#include <cmath>
#include <vector>

#include "analysis/analyzer.h"

namespace glowbeat::bench {
namespace {

// The page's 1/6-octave bands on base-ten centres (page/bands.js): each
// band sums the power of the bins it covers, weighted by how much of each
// it covers, over the Hann window's noise bandwidth.
struct Band {
  std::vector<int> bins;
  std::vector<double> weights;
};

std::vector<Band> sixth_octave_bands(int rate) {
  constexpr int kPerOctave = 6;
  const double hz_per_bin = rate / static_cast<double>(kFrameLength);
  const double top = (kFrameBins - 1) * hz_per_bin;
  const double g = std::pow(10.0, 0.3);
  const double half = 1.0 / (2 * kPerOctave);
  std::vector<Band> bands;
  for (int x = -60 * kPerOctave; x <= 60 * kPerOctave; ++x) {
    // With an even number of bands to the octave, the half step puts band edges, not centres, on
    // 1000 Hz: x = 0 gives a centre near 1059 Hz and edges at 1000 and 1122 Hz.
    const double e = (2.0 * x + 1) / (2.0 * kPerOctave);
    const double fc = 1000 * std::pow(g, e);
    if (fc < 20 * 0.99 || fc > 20000 * 1.01 || fc > top) continue;
    const double lo = fc * std::pow(g, -half) / hz_per_bin;
    const double hi = fc * std::pow(g, half) / hz_per_bin;
    Band band;
    // A band narrower than one bin takes the nearest bin, weighted by the width such a band would
    // have if centred there: for k = 5, 5 * 0.1152 / 1.5 is about 0.38.
    if (hi - lo < 1) {
      const int k =
          std::min<int>(kFrameBins - 1, std::max(1, static_cast<int>(std::lround(fc / hz_per_bin))));
      const double ratio = std::sqrt(hi / lo);
      band.bins.push_back(k);
      band.weights.push_back(k * (ratio - 1 / ratio) / 1.5);
    } else {
      // Bin k spans k - 0.5 to k + 0.5. For lo = 10.2 and hi = 11.4, bin 10 gives 0.3 and bin 11
      // gives 0.9, which add up to the band's width. Starting at 1 leaves out the DC bin.
      for (int k = std::max(1, static_cast<int>(std::floor(lo + 0.5)));
           k <= std::min<int>(kFrameBins - 1, static_cast<int>(std::ceil(hi - 0.5))); ++k) {
        const double w = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
        if (w > 0) {
          band.bins.push_back(k);
          band.weights.push_back(w / 1.5);
        }
      }
    }
    bands.push_back(std::move(band));
  }
  return bands;
}

bool reaches(const std::vector<Band>& bands, const SpectrumFrame& frame, double level_db) {
  for (const Band& band : bands) {
    double sum = 0;
    for (std::size_t j = 0; j < band.bins.size(); ++j) {
      const auto v = frame[static_cast<std::size_t>(band.bins[j])];
      // Levels are in dB, so they go back to power before they are added; bins at the lowest level
      // add nothing.
      if (v > kLowestLevel) sum += band.weights[j] * std::pow(10.0, static_cast<double>(v) / 10);
    }
    if (sum > 0 && 10 * std::log10(sum) >= level_db) return true;
  }
  return false;
}

}  // namespace

std::vector<double> analysis_floor(const std::vector<float>& burst, int rate, double level_db, int offsets) {
  const std::vector<Band> bands = sixth_octave_bands(rate);
  std::vector<double> floor;
  for (int i = 0; i < offsets; ++i) {
    // The burst's first sample lands `lead` samples into a hop.
    const auto lead = static_cast<std::size_t>(static_cast<long>(i) * kFrameHop / offsets);
    std::vector<float> signal(static_cast<std::size_t>(kFrameLength) + lead, 0.0F);
    signal.insert(signal.end(), burst.begin(), burst.end());
    Analyzer analyzer;
    std::size_t pushed = 0;
    bool found = false;
    for (float x : signal) {
      ++pushed;
      auto frame = analyzer.push(x);
      if (!frame || !reaches(bands, *frame, level_db)) continue;
      const auto first = static_cast<double>(kFrameLength + lead);
      floor.push_back((static_cast<double>(pushed) - first) * 1000.0 / rate);
      found = true;
      break;
    }
    // NAN holds the place of an offset whose burst never reached the level, so that result i still
    // belongs to offset i.
    if (!found) floor.push_back(NAN);
  }
  return floor;
}

}  // namespace glowbeat::bench
