#pragma once
// Rectangles for the item hierarchy: each level squarified (rows along the
// shorter free side, grown while they make their tiles more nearly square),
// each large enough folder a frame with a title strip around its own level.

#include <cstdint>
#include <span>
#include <vector>

#include "treemap/hierarchy.h"

namespace ostrel::treemap {

// Sizes of the nested layout, in the caller's units.
inline constexpr float leastGroupSize = 18;
inline constexpr float wideHeader = 16;
inline constexpr float thinHeader = 2;
inline constexpr float wideHeaderOver = 60;   // width must exceed it
inline constexpr float wideHeaderFrom = 40;   // height must reach it
inline constexpr float sideInset = 2;
inline constexpr int depthBuffers = 16;

struct Rect {
  float X = 0;
  float Y = 0;
  float W = 0;
  float H = 0;

  bool operator==(const Rect&) const = default;
};

struct Tile {
  index::ID ID = index::NoID;
  treemap::Rect Rect;
  uint64_t Bytes = 0;
  bool Other = false;

  bool operator==(const Tile&) const = default;
};

struct Cell : Tile {
  int Depth = 0;
  // Drawn as a frame around the cells that follow it.
  bool Group = false;
  // Height of the frame's title strip; 0 when not a group.
  float Header = 0;

  bool operator==(const Cell&) const = default;
};

// Appends one tile per item, in the items' order (expected largest first).
// Nothing is appended when the weights sum to 0 or the rectangle is empty or
// not finite. Coordinates are always finite and within the rectangle: a tile
// too light to get an extent of its own is a zero-size tile at the corner of
// what was left free.
void LayoutAppend(std::span<const Item> items, std::vector<Tile>& out, float x, float y, float w, float h);
std::vector<Tile> Layout(std::span<const Item> items, float x, float y, float w, float h);

// The worst ratio of a row along a side of length l whose first (largest)
// tile has area first, newest (smallest) area last, and total area s.
double aspect(double first, double last, double s, double l) noexcept;

// The whole forest in the rectangle, in pre-order: a group's cell comes right
// before the cells inside it. At most countBranches(branches) cells.
std::vector<Cell> NestedLayout(const std::vector<Branch>& branches, float x, float y, float w, float h);

}  // namespace ostrel::treemap
