#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace glowbeat {

// One square of a picture as it last changed: `width` x `height` pixels of
// 4 bytes from (`x`, `y`), rows `width * 4` bytes apart. Never written
// again once made, so whoever shows it may keep it as long as it likes.
struct TilePixels {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Which square tiles of a picture differ from the picture before it, pixel
// for pixel. The caller draws each frame into `next_picture` and then asks
// `compare`; each tile keeps a copy of its pixels as they last changed,
// which is both what the next frame is compared with and what to show.
// Pixels are 4 bytes; rows lie `stride()` bytes apart.
class ChangedTiles {
 public:
  explicit ChangedTiles(int side);

  // Where to draw the next frame, `width` x `height` pixels; its contents
  // are undefined. A size other than the last one's forgets the tiles, so
  // that every tile of the next comparison counts as changed.
  std::span<std::uint8_t> next_picture(int width, int height);
  int stride() const { return width_ * 4; }

  // For each tile, row by row, whether the frame just drawn differs from
  // the one before it there; each tile that does takes a new copy.
  const std::vector<bool>& compare();

  // Tile `index` (row by row) as it last changed; empty before the first
  // comparison at this size.
  const std::shared_ptr<const TilePixels>& tile(std::size_t index) const { return tiles_[index]; }

  int columns() const { return (width_ + side_ - 1) / side_; }
  int rows() const { return (height_ + side_ - 1) / side_; }

  // Lets the picture's and the tiles' memory go; the next comparison counts
  // every tile.
  void forget();

  // The bytes the picture and the tiles' copies hold: after a smaller
  // frame, those of the smaller one (a 4K picture is 32 MiB).
  std::size_t held_bytes() const;

 private:
  bool differs(const TilePixels& tile) const;
  std::shared_ptr<const TilePixels> copy_of(int column, int row) const;

  int side_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> now_;
  std::vector<std::shared_ptr<const TilePixels>> tiles_;
  std::vector<bool> changed_;
};

}  // namespace glowbeat
