/*
 * Finds which square tiles of a picture differ from the picture before it. The caller fills the
 * span from next_picture(), then compare() marks the tiles and keeps that picture as the next
 * reference.
 */
#include "app/changed_tiles.h"

#include <algorithm>
#include <cstring>

namespace glowbeat {

ChangedTiles::ChangedTiles(int side) : side_(std::max(side, 1)) {}

std::span<std::uint8_t> ChangedTiles::next_picture(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width != width_ || height != height_) {
    forget();
    width_ = width;
    height_ = height;
  }
  const std::size_t bytes = static_cast<std::size_t>(stride()) * static_cast<std::size_t>(height_);
  // At an unchanged size this can still hold the picture before last, so the caller must write
  // every byte.
  now_.resize(bytes);
  return now_;
}

bool ChangedTiles::tile_differs(int column, int row) const {
  const int x0 = column * side_;
  const int y0 = row * side_;
  // The last column may be narrower: width 100 with side 64 leaves 36 pixels, 144 bytes.
  const auto bytes = static_cast<std::size_t>(std::min(side_, width_ - x0)) * 4;
  for (int y = y0; y < std::min(height_, y0 + side_); ++y) {
    const std::size_t at =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(stride()) + static_cast<std::size_t>(x0) * 4;
    if (std::memcmp(now_.data() + at, before_.data() + at, bytes) != 0) return true;
  }
  return false;
}

const std::vector<bool>& ChangedTiles::compare() {
  changed_.assign(static_cast<std::size_t>(columns()) * static_cast<std::size_t>(rows()), true);
  if (have_before_ && before_.size() == now_.size()) {
    for (int row = 0; row < rows(); ++row) {
      for (int column = 0; column < columns(); ++column) {
        changed_[static_cast<std::size_t>(row * columns() + column)] = tile_differs(column, row);
      }
    }
  }
  // The span handed out earlier now views the reference; writing through it would spoil the next
  // comparison.
  std::swap(now_, before_);
  have_before_ = true;
  return changed_;
}

// Makes the next compare() report every tile as changed, and ends the use of any span handed out.
void ChangedTiles::forget() {
  now_ = {};
  before_ = {};
  have_before_ = false;
}

}  // namespace glowbeat
