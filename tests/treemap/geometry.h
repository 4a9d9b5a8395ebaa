#pragma once
// What every laid-out level must satisfy: each tile finite and inside its
// rectangle, no two overlapping, together filling it, each in proportion to
// its weight.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include <gtest/gtest.h>

#include "treemap/layout.h"

namespace ostrel::treemap::testing {

inline double areaOf(const Rect& r) { return double(r.W) * double(r.H); }

inline double overlap(const Rect& a, const Rect& b) {
  const double w = std::min(double(a.X) + a.W, double(b.X) + b.W) - std::max(double(a.X), double(b.X));
  const double h = std::min(double(a.Y) + a.H, double(b.Y) + b.H) - std::max(double(a.Y), double(b.Y));
  return w > 0 && h > 0 ? w * h : 0;
}

// A few float steps at the magnitude of the rectangle's coordinates.
inline double slackOf(const Rect& area) {
  const double scale = std::max({std::fabs(double(area.X)) + area.W, std::fabs(double(area.Y)) + area.H, 1e-30});
  return 4 * scale * std::numeric_limits<float>::epsilon();
}

inline void expectInside(const Rect& r, const Rect& area) {
  const double slack = slackOf(area);
  ASSERT_TRUE(std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.W) && std::isfinite(r.H));
  EXPECT_GE(r.W, 0);
  EXPECT_GE(r.H, 0);
  EXPECT_GE(r.X, area.X);
  EXPECT_GE(r.Y, area.Y);
  EXPECT_LE(double(r.X) + r.W, double(area.X) + area.W + slack);
  EXPECT_LE(double(r.Y) + r.H, double(area.Y) + area.H + slack);
}

// tiles[k] lays out a weight of bytes[k] in area.
inline void expectLevel(std::span<const Rect> tiles, std::span<const uint64_t> bytes, const Rect& area) {
  ASSERT_EQ(tiles.size(), bytes.size());
  const double total = areaOf(area);
  // Neighbours may share a float step along their common edge.
  const double seam = slackOf(area) * std::max(area.W, area.H);
  double sum = 0;
  double weights = 0;
  for (uint64_t b : bytes) weights += double(b);
  for (size_t k = 0; k < tiles.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "tile " << k);
    expectInside(tiles[k], area);
    sum += areaOf(tiles[k]);
    const double want = total * double(bytes[k]) / weights;
    EXPECT_NEAR(areaOf(tiles[k]), want, 1e-3 * want + 1e-5 * total);
    for (size_t j = 0; j < k; ++j) EXPECT_LE(overlap(tiles[j], tiles[k]), seam) << "and tile " << j;
  }
  EXPECT_NEAR(sum, total, 1e-3 * total);
}

}  // namespace ostrel::treemap::testing
