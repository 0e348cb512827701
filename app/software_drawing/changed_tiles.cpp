/*
 * Finds which squares of a frame changed by holding one full picture and a separate copy of each
 * tile. The caller draws into the buffer from next_picture, then compare walks the grid, flags
 * each tile whose pixels differ from its copy and replaces that copy. Copies are shared and never
 * rewritten, so a replaced one lives on while someone still holds it. A new size drops the picture
 * and the copies alike.
 */
#include "app/software_drawing/changed_tiles.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {
namespace {

std::size_t at(int x, int y, int stride) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4;
}

}  // namespace

// At least 1, because columns() and rows() divide by it.
ChangedTiles::ChangedTiles(int side) : side_(std::max(side, 1)) {}

std::span<std::uint8_t> ChangedTiles::next_picture(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width != width_ || height != height_) {
    forget();
    width_ = width;
    height_ = height;
  }
  // At an unchanged size this keeps the buffer, with the last frame's pixels still in it.
  now_.resize(static_cast<std::size_t>(stride()) * static_cast<std::size_t>(height_));
  return now_;
}

bool ChangedTiles::differs(const TilePixels& tile) const {
  const auto bytes = static_cast<std::size_t>(tile.width) * 4;
  for (int line = 0; line < tile.height; ++line) {
    if (std::memcmp(now_.data() + at(tile.x, tile.y + line, stride()), tile.pixels.data() + line * bytes,
                    bytes) != 0) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<const TilePixels> ChangedTiles::copy_of(int column, int row) const {
  auto tile = std::make_shared<TilePixels>();
  tile->x = column * side_;
  tile->y = row * side_;
  // Tiles at the right and bottom edges are cut short: with side 64 and width 100, column 1 starts
  // at 64 and is 36 wide.
  tile->width = std::min(side_, width_ - tile->x);
  tile->height = std::min(side_, height_ - tile->y);
  const auto bytes = static_cast<std::size_t>(tile->width) * 4;
  tile->pixels.resize(bytes * static_cast<std::size_t>(tile->height));
  for (int line = 0; line < tile->height; ++line) {
    std::memcpy(tile->pixels.data() + line * bytes, now_.data() + at(tile->x, tile->y + line, stride()),
                bytes);
  }
  return tile;
}

const std::vector<bool>& ChangedTiles::compare() {
  const auto count = static_cast<std::size_t>(columns()) * static_cast<std::size_t>(rows());
  tiles_.resize(count);
  changed_.assign(count, false);
  for (int row = 0; row < rows(); ++row) {
    for (int column = 0; column < columns(); ++column) {
      const auto index = static_cast<std::size_t>(row * columns() + column);
      // An empty slot, as after forget, counts as changed.
      if (tiles_[index] && !differs(*tiles_[index])) continue;
      tiles_[index] = copy_of(column, row);
      changed_[index] = true;
    }
  }
  return changed_;
}

// The size stays set, so next_picture must run again before compare, which reads the buffer.
void ChangedTiles::forget() {
  // Assigning `{}` would assign an empty list and keep the capacity: the
  // picture of a frame at full screen stayed after leaving it.
  now_ = std::vector<std::uint8_t>();
  tiles_ = std::vector<std::shared_ptr<const TilePixels>>();
}

std::size_t ChangedTiles::held_bytes() const {
  std::size_t bytes = now_.capacity();
  for (const auto& tile : tiles_) {
    if (tile) bytes += tile->pixels.capacity();
  }
  return bytes;
}

}  // namespace glowbeat
