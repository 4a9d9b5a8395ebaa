#pragma once
// Colours of the desktop: the treemap palette, the chrome palette, the theme's
// roles, and the contrast rules that keep labels readable. Pure: any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel::desktop {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// 0xRRGGBB, opaque.
constexpr Color rgb(uint32_t hex) { return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), 255}; }
// "#RRGGBB"; none for anything else.
std::optional<Color> parseHexColor(std::string_view text);

inline constexpr Color kWhite = rgb(0xFFFFFF);
inline constexpr Color kBlack = rgb(0x000000);

// Each channel, alpha included, moved by t toward o, rounded to nearest.
Color mix(Color c, Color o, float t);

// WCAG 2 relative luminance; alpha is ignored.
double luminance(Color c);
// WCAG 2 contrast ratio; the order of the arguments does not matter.
double contrastRatio(Color a, Color b);

// Twelve colours for the largest extensions and the treemap.
const std::array<Color, 12>& treemapPalette();
// A stable, muted palette colour for any text.
Color hashColor(std::string_view text);
// The lightest darker shade on which white text stays readable.
Color deepen(Color c);
// White or black text, whichever reads better; a tie gives white.
Color readableOn(Color background);
Color labelOn(bool forceWhite, Color background);

// The share of an icon's pixels that stand out from the background: drawn
// over it, their contrast ratio with it is at least minRatio. rgba holds
// premultiplied red, green, blue and alpha bytes.
double standingOut(std::span<const uint8_t> rgba, Color background, double minRatio);

// The program's own chrome colours.
struct palette {
  Color chrome, grid, separator, bar, barTrack, selected, unfocused, folder;
};
palette chromePalette(bool dark);

// The theme the window is drawn in: colour roles and sizes.
struct theme {
  bool dark = false;
  Color Background, Surface, SurfaceHover, SurfacePressed, Border, Text, TextMuted, Accent, AccentHover,
      AccentPressed, AccentText, Danger, Warning, Selection, Focus, Scrollbar;
  float fontSize = 12;
  float spacing = 3;
  float cornerRadius = 4;
  float scrollbarWidth = 8;
};
theme baseTheme(bool dark, bool compact);
// The tables' copy: text and spacing scaled by zoom, its own row hover colour.
theme gridTheme(const theme& t, float zoom);
// The colour of disabled toolbar buttons, tabs and pickers.
Color disabledColor(const theme& t);
// Placeholder text: readable, yet apart from typed text.
Color placeholderColor(const theme& t);
// The outline of an input field or a check box, which must be seen while empty.
Color fieldBorder(const theme& t);
// The zoom setting where it is usable, else 1.
float zoomOf(float setting);
// The zoom after a step of delta: the nearest tenth, within 0.75..2.
float steppedZoom(float current, float delta);

}  // namespace ostrel::desktop
