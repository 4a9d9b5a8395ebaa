/*
 * Computes the desktop's colours and the zoom of its tables. Luminance and contrast ratio are the
 * base: the choice of label colour, the darkening of fills and the icon visibility measure all
 * compare colours through them, and mixing supplies the shades in between. The palettes and themes
 * are plain constants chosen by the dark flag, and the table theme is a scaled copy of the base
 * theme.
 */
#include "desktop/contrast.h"

#include <algorithm>
#include <cmath>

namespace ostrel::desktop {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the sRGB encoding, since luminance must be summed over linear light. Channel values up to
// 10 fall on the straight part, 11 and above on the power curve.
double linear(uint8_t channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Adding 0.5 before the floor rounds to nearest: 0 toward 255 by 0.45 is 114.75 and gives 115. t
// must lie within 0..1, or the result may not fit a byte.
uint8_t mixChannel(uint8_t c, uint8_t o, float t) {
  return uint8_t(std::floor(float(c) * (1 - t) + float(o) * t + 0.5f));
}

}  // namespace

std::optional<Color> parseHexColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint32_t v = 0;
  for (char c : text.substr(1)) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | uint32_t(d);
  }
  return rgb(v);
}

Color mix(Color c, Color o, float t) {
  return {mixChannel(c.r, o.r, t), mixChannel(c.g, o.g, t), mixChannel(c.b, o.b, t), mixChannel(c.a, o.a, t)};
}

double luminance(Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrastRatio(Color a, Color b) {
  const double la = luminance(a), lb = luminance(b);
  // The 0.05 keeps the divisor above zero for black. Ratios run from 1 for equal luminance to 1.05
  // / 0.05 = 21 for white on black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const std::array<Color, 12>& treemapPalette() {
  // Built once, on the first call; initialisation of a local static is thread-safe. A malformed
  // text would make value() throw.
  static const std::array<Color, 12> colors = [] {
    constexpr std::string_view texts[12] = {"#4E79A7", "#F28E2B", "#59A14F", "#E15759", "#76B7B2", "#EDC948",
                                            "#B07AA1", "#FF9DA7", "#9C755F", "#6B9AC4", "#8CD17D", "#D37295"};
    std::array<Color, 12> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = parseHexColor(texts[i]).value();
    return out;
  }();
  return colors;
}

Color hashColor(std::string_view text) {
  uint32_t h = 0x811C9DC5;
  // This is 32-bit FNV-1a, where the multiplication is meant to wrap. Reading bytes as unsigned
  // keeps non-ASCII text from hashing differently where char is signed.
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return mix(treemapPalette()[h % 12], rgb(0x808080), 0.45f);
}

Color deepen(Color c) {
  for (int i = 0; i <= 13; ++i) {
    // Darkens in steps of 5% and tests each shade lightened by a tenth, so white text still reads
    // on that lighter variant. White ends at 55% as 0x737373: its lightened form reaches about
    // 3.9, while the 50% step stays below 3.5.
    const Color candidate = mix(c, kBlack, float(i) * 0.05f);
    if (contrastRatio(kWhite, mix(candidate, kWhite, 0.1f)) >= 3.5) return candidate;
  }
  return mix(c, kBlack, 0.7f);
}

Color readableOn(Color background) {
  return contrastRatio(kWhite, background) >= contrastRatio(kBlack, background) ? kWhite : kBlack;
}

Color labelOn(bool forceWhite, Color background) { return forceWhite ? kWhite : readableOn(background); }

double standingOut(std::span<const uint8_t> rgba, Color background, double minRatio) {
  // Bytes beyond the last whole pixel are ignored. Transparent pixels still count in n, so they
  // lower the share.
  const size_t n = rgba.size() / 4;
  if (n == 0) return 0;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &rgba[i * 4];
    const float a = float(p[3]) / 255;
    // c is already multiplied by alpha, so only the background is weighted: red 128 at alpha 128
    // over white gives 128 + 127 = 255.
    auto over = [a](uint8_t c, uint8_t bg) { return uint8_t(std::min(255.0f, float(c) + float(bg) * (1 - a) + 0.5f)); };
    const Color c{over(p[0], background.r), over(p[1], background.g), over(p[2], background.b), 255};
    if (contrastRatio(c, background) >= minRatio) ++out;
  }
  return double(out) / double(n);
}

palette chromePalette(bool dark) {
  if (dark) {
    // The values follow the field order of palette. All fields are Colors, so reordering them
    // there would swap colours without a compile error.
    return {rgb(0x1F1F20), rgb(0x161616), rgb(0x2D2D2D), rgb(0x4F8BD0),
            rgb(0x292929), rgb(0x1F3F5F), rgb(0x30353C), rgb(0xE8B64C)};
  }
  return {rgb(0xF3F3F3), rgb(0xFFFFFF), rgb(0xE0E0E0), rgb(0x3A78C4),
          rgb(0xE8E8E8), rgb(0xCCE8FF), rgb(0xE5E5E5), rgb(0xDDA028)};
}

theme baseTheme(bool dark, bool compact) {
  theme t;
  t.dark = dark;
  if (dark) {
    t.Background = rgb(0x161616), t.Surface = rgb(0x282828), t.SurfaceHover = rgb(0x25282C);
    t.SurfacePressed = rgb(0x2E2E2E), t.Border = rgb(0x383838), t.Text = rgb(0xF0F0F0);
    t.TextMuted = rgb(0xC4C4C4), t.Accent = rgb(0x2F6FB3), t.AccentHover = rgb(0x3473B8);
    t.AccentPressed = rgb(0x28609C), t.AccentText = rgb(0xFFFFFF), t.Danger = rgb(0xF5A3A3);
    t.Warning = rgb(0xE3B341), t.Selection = rgb(0x264F78), t.Focus = rgb(0x93BEEE);
    t.Scrollbar = rgb(0x5A5A5A);
  } else {
    t.Background = rgb(0xFFFFFF), t.Surface = rgb(0xFBFBFB), t.SurfaceHover = rgb(0xE5F3FF);
    t.SurfacePressed = rgb(0xCCE8FF), t.Border = rgb(0xD5D5D5), t.Text = rgb(0x1A1A1A);
    t.TextMuted = rgb(0x5E5E5E), t.Accent = rgb(0xCCE8FF), t.AccentHover = rgb(0xB8DEFF);
    t.AccentPressed = rgb(0x99D1FF), t.AccentText = rgb(0x000000), t.Danger = rgb(0xC02A1B);
    t.Warning = rgb(0x945700), t.Selection = rgb(0x99C9F5), t.Focus = rgb(0x0065BC);
    t.Scrollbar = rgb(0xB0B0B0);
  }
  // compact changes nothing but the spacing; font size, corner radius and scrollbar width keep the
  // struct's defaults.
  t.spacing = compact ? 3 : 3.5f;
  return t;
}

// An unusable setting falls back to 1 rather than to the nearest limit: 3 gives 1, not 2.
float zoomOf(float setting) { return std::isfinite(setting) && setting >= 0.75f && setting <= 2 ? setting : 1; }

float steppedZoom(float current, float delta) {
  // Rounding to tenths keeps float errors from building up over many steps. The clamp follows
  // because 0.75 - 0.1 would round below the minimum.
  const float z = std::round((zoomOf(current) + delta) * 10) / 10;
  return std::clamp(z, 0.75f, 2.0f);
}

// Pass the unscaled theme: the factors multiply what t holds, so scaling a scaled copy would apply
// the zoom twice. At 1.5 a font size of 12 becomes 18.
theme gridTheme(const theme& t, float zoom) {
  theme g = t;
  const float z = zoomOf(zoom);
  g.fontSize *= z;
  g.spacing *= z;
  g.SurfaceHover = t.dark ? rgb(0x2A3038) : rgb(0xE8F2FC);
  return g;
}

Color disabledColor(const theme& t) { return t.dark ? rgb(0x7A7A7A) : rgb(0x8A8A8A); }

// The dark theme's muted text is too close to its text to mark a placeholder.
Color placeholderColor(const theme& t) { return t.dark ? rgb(0x8A8A8A) : t.TextMuted; }

// Stands out more from the background than the theme's Border: lighter than it in the dark theme,
// darker in the light one.
Color fieldBorder(const theme& t) { return t.dark ? rgb(0x6E6E6E) : rgb(0x8C8C8C); }

}  // namespace ostrel::desktop
