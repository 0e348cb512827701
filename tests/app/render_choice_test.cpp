/*
 * Checks rendering_for against a table, one test per row. A row pairs a renderer name, or none,
 * with the Rendering expected of it.
 */
#include "app/render_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace glowbeat {
namespace {

struct RendererCase {
  std::optional<std::string> renderer;
  Rendering rendering;
};

// GoogleTest finds this by argument-dependent lookup to describe a row; a missing name prints as
// none, an empty one as a pair of quotes.
void PrintTo(const RendererCase& c, std::ostream* out) {
  *out << (c.renderer ? '"' + *c.renderer + '"' : "none");
}

class RenderChoice : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RenderChoice, SoftwareOnlyForCpuRasterizers) {
  const auto& renderer = GetParam().renderer;
  // The view borrows the parameter's string, which outlives the call.
  EXPECT_EQ(rendering_for(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt),
            GetParam().rendering);
}

// Both the llvmpipe and the AMD row contain "LLVM 15.0.6" but expect different results, so a match
// on LLVM alone would fail. A missing and an empty name both expect software.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderChoice,
    ::testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", Rendering::software},
                      RendererCase{"softpipe", Rendering::software},
                      RendererCase{"Software Rasterizer", Rendering::software},
                      RendererCase{"Mesa X11 SWRAST", Rendering::software},
                      RendererCase{"zink (lavapipe)", Rendering::software},
                      RendererCase{std::nullopt, Rendering::software}, RendererCase{"", Rendering::software},
                      RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Rendering::accelerated},
                      RendererCase{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                                   Rendering::accelerated},
                      RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", Rendering::accelerated},
                      RendererCase{"virgl (Intel(R) UHD Graphics 630)", Rendering::accelerated}));

}  // namespace
}  // namespace glowbeat
