/*
 * Checks two decisions about drawing against tables: whether a renderer's name means software or
 * accelerated drawing, and which extra software work runs on a given drawing path. Each row
 * becomes a test of its own that calls rendering_for or software_work with plain values. The rows
 * can therefore describe toolkit versions and display systems other than the ones the test runs
 * on.
 */
#include "app/software_drawing/render_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace glowbeat {
namespace {

struct RendererCase {
  std::optional<std::string> renderer;
  Rendering rendering;
};

// GoogleTest finds this by argument type and prints it when a case fails, with a missing renderer
// told apart from an empty one.
void PrintTo(const RendererCase& c, std::ostream* out) {
  *out << (c.renderer ? '"' + *c.renderer + '"' : "none");
}

class RenderChoice : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RenderChoice, SoftwareOnlyForCpuRasterizers) {
  const auto& renderer = GetParam().renderer;
  // The view points into the test's parameter, which outlives the call.
  EXPECT_EQ(rendering_for(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt),
            GetParam().rendering);
}

// The AMD row mentions LLVM and is still accelerated, so that word alone must not decide. The zink
// row is software for the name in its brackets, and SWRAST counts in capitals. No name at all
// means software.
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

struct PathCase {
  std::string name;
  // In the order the rows fill it: X11 or not, GTK's major and minor version, the chosen renderer,
  // and the word that forces the tiles.
  DrawingPath path;
  bool changed_tiles;
  bool upload_pool;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class SoftwareWorkChoice : public ::testing::TestWithParam<PathCase> {};

TEST_P(SoftwareWorkChoice, RunsOnlyWhereItPaysUnlessForced) {
  const SoftwareWork work = software_work(GetParam().path);
  EXPECT_EQ(work.changed_tiles, GetParam().changed_tiles);
  EXPECT_EQ(work.upload_pool, GetParam().upload_pool);
}

constexpr bool kX11 = true;
constexpr bool kWayland = false;

// Unforced, tiles run only for GTK 4.8 on X11 without GL. "on" brings them to other versions and
// to Wayland, though not to Vulkan; "off" stops them; other words change nothing. The upload pool
// ignores that word: it runs in the X11 rows, except where GL is chosen. The names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SoftwareWorkChoice,
    ::testing::Values(
        PathCase{"Gtk48OnX11", {kX11, 4, 8, std::nullopt, std::nullopt}, true, true},
        PathCase{"Gtk48OnX11WithCairoChosen", {kX11, 4, 8, "cairo", std::nullopt}, true, true},
        PathCase{"Gtk48OnX11WithGlChosen", {kX11, 4, 8, "gl", std::nullopt}, false, false},
        PathCase{"Gtk410OnX11", {kX11, 4, 10, std::nullopt, std::nullopt}, false, true},
        PathCase{"Gtk418OnX11", {kX11, 4, 18, std::nullopt, std::nullopt}, false, true},
        PathCase{"Gtk48OnWayland", {kWayland, 4, 8, std::nullopt, std::nullopt}, false, false},
        PathCase{"Gtk418OnWayland", {kWayland, 4, 18, std::nullopt, std::nullopt}, false, false},
        PathCase{"AnotherMajorOnX11", {kX11, 5, 0, std::nullopt, std::nullopt}, false, true},
        PathCase{"TilesForcedOnWithGtk418", {kX11, 4, 18, std::nullopt, "on"}, true, true},
        PathCase{"TilesForcedOnOnWayland", {kWayland, 4, 18, std::nullopt, "on"}, true, false},
        PathCase{"TilesForcedOnWithVulkanChosen", {kWayland, 4, 18, "vulkan", "on"}, false, false},
        PathCase{"TilesForcedOffWithGtk48OnX11", {kX11, 4, 8, std::nullopt, "off"}, false, true},
        PathCase{"OtherWordsDecideNothing", {kX11, 4, 8, std::nullopt, "yes"}, true, true},
        PathCase{"EmptyDecidesNothing", {kWayland, 4, 8, std::nullopt, ""}, false, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace glowbeat
