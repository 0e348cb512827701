#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/app_layout.h"

namespace glowbeat::bench {

// Puts the page at `source`, with the scripts beside it, into the layout's
// page folder, loading the frame probe (frame_probe.js) last; the probe
// talks to the harness listening on `port`. The page's content policy is
// opened for the probe's socket to 127.0.0.1, which it otherwise forbids.
void put_probed_page(const testing::AppLayout& layout, const std::filesystem::path& source, int port);
// The same with another probe in place of the frame probe.
void put_probed_page(const testing::AppLayout& layout, const std::filesystem::path& source, int port,
                     const std::filesystem::path& probe);

// The numbers on the harness's report lines of `kind` from line `from` on,
// in order: the probe's "stamps T1 T2 ..." and "drawn N" lines.
std::vector<double> numbers_in(const std::vector<std::string>& lines, std::size_t from,
                               const std::string& kind);

}  // namespace glowbeat::bench
