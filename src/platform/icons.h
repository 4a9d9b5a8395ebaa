#pragma once
// The desktop's icons for a file, a folder and a drive.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel::platform {

// Rows top to bottom, 4 bytes per pixel: red, green, blue, alpha, the colours
// premultiplied by alpha.
struct RGBAImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

inline constexpr int kStockIconSize = 48;

// "file", "folder" and "drive" from the icon theme, else Qt's standard icons,
// rendered once at 48 x 48 and shared by every later call. A key whose icon
// cannot be had is left out. Rendering needs the desktop's QApplication: it runs
// on that application's thread (a call from another thread waits for it), and
// without an application the map is empty.
const std::map<std::string, RGBAImage>& StockIcons();

}  // namespace ostrel::platform
