#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glowbeat {

// Which square tiles of a picture differ from the picture before it, pixel
// for pixel. Keeps the two pictures itself: the caller draws each frame
// into `next_picture` and then asks `compare`. Pixels are 4 bytes; rows lie
// `stride()` bytes apart.
class ChangedTiles {
 public:
  explicit ChangedTiles(int side);

  // Where to draw the next frame, `width` x `height` pixels; its contents
  // are undefined. A size other than the last one's forgets the picture
  // before, so that every tile of the next comparison counts as changed.
  std::span<std::uint8_t> next_picture(int width, int height);
  int stride() const { return width_ * 4; }

  // For each tile, row by row, whether the frame just drawn differs from
  // the one before it there. The frame just drawn becomes the one before.
  const std::vector<bool>& compare();

  // The frame last compared, rows `stride()` bytes apart.
  const std::uint8_t* compared_picture() const { return before_.data(); }
  int width() const { return width_; }
  int height() const { return height_; }

  int side() const { return side_; }
  int columns() const { return (width_ + side_ - 1) / side_; }
  int rows() const { return (height_ + side_ - 1) / side_; }

  // Lets both pictures' memory go; the next comparison counts every tile.
  void forget();

 private:
  bool tile_differs(int column, int row) const;

  int side_;
  int width_ = 0;
  int height_ = 0;
  bool have_before_ = false;
  std::vector<std::uint8_t> now_;
  std::vector<std::uint8_t> before_;
  std::vector<bool> changed_;
};

}  // namespace glowbeat
