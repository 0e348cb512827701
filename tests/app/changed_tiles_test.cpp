/*
 * Checks how ChangedTiles splits a picture into square tiles and tells which of them differ from
 * the previous frame. Each step paints a whole frame through draw() and then calls compare(),
 * whose flags are turned into tile numbers where single tiles matter. A table covers single bytes
 * at the edges of tiles, and the tests after it cover sequences of frames, changes of size,
 * forget() and the memory held.
 */
#include "app/software_drawing/changed_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace glowbeat {
namespace {

// 10 x 7 pixels in tiles of 4: columns of 4, 4 and 2, rows of 4 and 3.
constexpr int kWidth = 10;
constexpr int kHeight = 7;
// Six tiles in all, numbered row by row: 0 to 2 on top, 3 to 5 below. A pixel's tile is (y / 4) *
// 3 + x / 4, so (9, 1) lies in tile 2 and (5, 6) in tile 4.
constexpr int kSide = 4;

struct Pixel {
  int x;
  int y;
  int byte;  // which of the pixel's four
};

struct Case {
  std::string name;
  std::vector<Pixel> touched;  // in the second frame, against the first
  std::vector<int> changed;    // tiles, row by row
};

// GoogleTest finds this by its name and prints a failing case by its title instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Turns one flag per tile into the numbers of the set ones, so {false, true, false, false, true,
// false} gives {1, 4} and a failure names the tiles.
std::vector<int> changed_tiles_of(const std::vector<bool>& changed) {
  std::vector<int> found;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (changed[i]) found.push_back(static_cast<int>(i));
  }
  return found;
}

void draw(ChangedTiles& tiles, int width, int height, const std::function<void(std::uint8_t*, int)>& paint) {
  auto picture = tiles.next_picture(width, height);
  // Every byte gets the same value first, so two frames of one size differ only where `paint`
  // wrote, whatever the buffer held before.
  std::fill(picture.begin(), picture.end(), std::uint8_t{0x40});
  paint(picture.data(), tiles.stride());
}

class TileComparison : public ::testing::TestWithParam<Case> {};

TEST_P(TileComparison, FindsExactlyTheTilesWhosePixelsDiffer) {
  ChangedTiles tiles(kSide);
  draw(tiles, kWidth, kHeight, [](std::uint8_t*, int) {});
  ASSERT_EQ(changed_tiles_of(tiles.compare()), (std::vector<int>{0, 1, 2, 3, 4, 5}))
      << "a first frame changes everything";
  draw(tiles, kWidth, kHeight, [&](std::uint8_t* pixels, int stride) {
    // Flipping the lowest bit turns 0x40 into 0x41, the smallest difference a byte can have. The
    // row offset uses the stride that ChangedTiles reports, not the width.
    for (const Pixel& p : GetParam().touched) pixels[p.y * stride + p.x * 4 + p.byte] ^= 0x01;
  });
  EXPECT_EQ(changed_tiles_of(tiles.compare()), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(Table, TileComparison,
                         ::testing::Values(Case{"nothing", {}, {}}, Case{"first pixel", {{0, 0, 0}}, {0}},
                                           Case{"last pixel of a whole tile", {{3, 3, 3}}, {0}},
                                           Case{"first pixel of the next column", {{4, 0, 0}}, {1}},
                                           Case{"the narrow last column", {{9, 1, 2}}, {2}},
                                           Case{"the short last row", {{5, 6, 1}}, {4}},
                                           Case{"the last pixel", {{9, 6, 3}}, {5}},
                                           Case{"only the alpha byte", {{6, 5, 3}}, {4}},
                                           Case{"pixels in two tiles", {{1, 1, 0}, {8, 4, 0}}, {0, 5}}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest takes only letters, digits and underscores in the name of
                           // a case, so the spaces have to go.
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The frame compared is the one just drawn, against the one drawn before
// it, not against the first.
TEST(ChangedTiles, ComparesEachFrameWithTheOneBeforeIt) {
  ChangedTiles tiles(kSide);
  // Pixel (5, 5) is in column 1 and row 1, which makes it tile 4.
  const auto mark = [](std::uint8_t* pixels, int stride) { pixels[5 * stride + 5 * 4] = 0xff; };
  draw(tiles, kWidth, kHeight, [](std::uint8_t*, int) {});
  tiles.compare();
  draw(tiles, kWidth, kHeight, mark);
  EXPECT_EQ(changed_tiles_of(tiles.compare()), std::vector<int>{4});
  // Held across the later frames, to show that an unchanged tile keeps its copy and a changed one
  // gets another.
  const auto marked = tiles.tile(4);
  draw(tiles, kWidth, kHeight, mark);
  EXPECT_EQ(changed_tiles_of(tiles.compare()), std::vector<int>{}) << "the same as the frame before";
  EXPECT_EQ(tiles.tile(4), marked);
  draw(tiles, kWidth, kHeight, [](std::uint8_t*, int) {});
  EXPECT_EQ(changed_tiles_of(tiles.compare()), std::vector<int>{4}) << "back to the first frame's pixels";

  // Tile 4 is the square (4, 4) to (8, 7): the mark stood at its (1, 1).
  ASSERT_NE(tiles.tile(4), marked);
  EXPECT_EQ(std::make_tuple(marked->x, marked->y, marked->width, marked->height),
            std::make_tuple(4, 4, 4, 3));
  // The copy's rows are 4 pixels of 4 bytes, without the picture's stride, so pixel (1, 1) starts
  // at byte 16 + 4 = 20.
  EXPECT_EQ(marked->pixels[1 * 4 * 4 + 1 * 4], 0xff) << "a copy once made is never written again";
  EXPECT_EQ(tiles.tile(4)->pixels[1 * 4 * 4 + 1 * 4], 0x40);
}

TEST(ChangedTiles, ANewSizeOrForgettingChangesEveryTile) {
  ChangedTiles tiles(kSide);
  draw(tiles, kWidth, kHeight, [](std::uint8_t*, int) {});
  tiles.compare();
  // A width of 11 still makes three columns, now 4, 4 and 3, so the number of tiles stays at six
  // and only the new size can mark them all.
  draw(tiles, kWidth + 1, kHeight, [](std::uint8_t*, int) {});
  EXPECT_EQ(tiles.compare(), std::vector<bool>(6, true));
  draw(tiles, kWidth, kHeight + 2, [](std::uint8_t*, int) {});
  EXPECT_EQ(tiles.compare(), std::vector<bool>(9, true)) << "columns of 4, 4, 2; rows of 4, 4, 1";
  tiles.forget();
  // Same size and same pixels as the frame before, so nothing but forget() can make every tile
  // count as changed.
  draw(tiles, kWidth, kHeight + 2, [](std::uint8_t*, int) {});
  EXPECT_EQ(tiles.compare(), std::vector<bool>(9, true));
  draw(tiles, 0, 0, [](std::uint8_t*, int) {});
  EXPECT_TRUE(tiles.compare().empty()) << "an empty picture has no tiles";
}

TEST(ChangedTiles, ASmallerFrameOrForgettingLetsTheLargerPicturesMemoryGo) {
  ChangedTiles tiles(kSide);
  draw(tiles, 64, 64, [](std::uint8_t*, int) {});
  tiles.compare();
  // 64 * 64 pixels of 4 bytes are 16384, held twice: 32768 bytes. The small frame below comes to 2
  // * 280 = 560.
  EXPECT_EQ(tiles.held_bytes(), 2u * 64 * 64 * 4) << "the picture and its tiles' copies";
  draw(tiles, kWidth, kHeight, [](std::uint8_t*, int) {});
  tiles.compare();
  EXPECT_EQ(tiles.held_bytes(), 2u * kWidth * kHeight * 4);
  tiles.forget();
  EXPECT_EQ(tiles.held_bytes(), 0u);
}

}  // namespace
}  // namespace glowbeat
