#pragma once

#include <vector>

namespace glowbeat::bench {

// What the analysis alone needs before a burst can show: the burst, after
// silence, goes through the analyzer at every offset against the hop's
// grid, and for each the time from its first sample to the end of the
// first frame in which a 1/6-octave band (as the page reads them) reaches
// `level_db`. No capture, no hand-over, no drawing: the floor under any
// display of these frames. Times in ms, one an offset.
std::vector<double> analysis_floor(const std::vector<float>& burst, int rate, double level_db, int offsets);

}  // namespace glowbeat::bench
