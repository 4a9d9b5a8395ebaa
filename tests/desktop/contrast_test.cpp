/*
 * Checks the colour arithmetic and the themes built on it. Luminance feeds the contrast ratio, and
 * the ratio in turn judges the deepened treemap colours, the field outlines, the placeholders and
 * the share of icon pixels that stand out. Some results are pinned to exact values, others only to
 * a least contrast, so a palette colour may change as long as it stays readable.
 */
#include "desktop/contrast.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

// Alpha is left out, so colours compared through this text may still differ in it.
std::string hex(Color c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

TEST(Colors, MixRoundsEachChannelAlphaIncluded) {
  EXPECT_EQ(mix(rgb(0x000000), rgb(0xFFFFFF), 0.5f), (Color{128, 128, 128, 255}));  // 127.5 rounds up
  EXPECT_EQ(mix(rgb(0x102030), rgb(0x405060), 0), rgb(0x102030));
  EXPECT_EQ(mix(rgb(0x102030), rgb(0x405060), 1), rgb(0x405060));
  // Channels are mixed without weighting by alpha: red goes from 200 to 150 although the first
  // colour is fully transparent, and alpha becomes 255 * 0.25 = 63.75, rounded to 64.
  EXPECT_EQ(mix(Color{200, 0, 0, 0}, Color{0, 0, 0, 255}, 0.25f), (Color{150, 0, 0, 64}));
}

TEST(Colors, ParseHex) {
  EXPECT_EQ(parseHexColor("#4E79A7"), rgb(0x4E79A7));
  EXPECT_EQ(parseHexColor("#4e79a7"), rgb(0x4E79A7));
  // In turn: nothing, no digits, no "#", five digits, seven digits, and a letter that is not
  // hexadecimal.
  for (const char* bad : {"", "#", "4E79A7", "#4E79A", "#4E79A7F", "#4G79A7"}) {
    EXPECT_FALSE(parseHexColor(bad).has_value()) << bad;
  }
}

TEST(Colors, LuminanceAndContrast) {
  EXPECT_DOUBLE_EQ(luminance(kWhite), 1.0);
  EXPECT_DOUBLE_EQ(luminance(kBlack), 0.0);
  // (1.0 + 0.05) / (0.0 + 0.05) = 21, the largest ratio there is. The lighter colour goes on top
  // whatever the order of the arguments.
  EXPECT_DOUBLE_EQ(contrastRatio(kWhite, kBlack), 21.0);
  EXPECT_DOUBLE_EQ(contrastRatio(kBlack, kWhite), 21.0);
  EXPECT_DOUBLE_EQ(contrastRatio(rgb(0x4E79A7), rgb(0x4E79A7)), 1.0);
  // The linear segment below 0.04045 and the curve above it.
  EXPECT_NEAR(luminance(rgb(0x0A0A0A)), (10 / 255.0) / 12.92, 1e-12);
  EXPECT_NEAR(luminance(rgb(0x808080)), 0.2158605, 1e-6);
  EXPECT_NEAR(contrastRatio(kWhite, rgb(0x767676)), 4.54, 0.01);
  // Alpha plays no part.
  EXPECT_DOUBLE_EQ(luminance(Color{10, 200, 30, 0}), luminance(Color{10, 200, 30, 255}));
}

TEST(Colors, HashColorIsStableAndMuted) {
  EXPECT_EQ(hex(hashColor(".txt")), "#B5696B");
  // The second string is built at run time, so the colour must come from the characters and not
  // from where they are stored.
  EXPECT_EQ(hashColor(".txt"), hashColor(std::string(".t") + "xt"));
  // FNV-1a of "" is its offset basis: 0x811C9DC5 % 12 == 1, #F28E2B muted.
  EXPECT_EQ(hex(hashColor("")), "#BF8851");
  // Case counts in the hash: a caller that wants one colour for both spellings must fold the case
  // first.
  EXPECT_NE(hashColor(".txt"), hashColor(".TXT"));
}

TEST(Colors, Deepen) {
  struct Case {
    uint32_t in, out;
  };
  // A step takes a twentieth of the original colour away: after 8 steps 0xED is 237 * 0.60 = 142 =
  // 0x8E, and after 11 steps 0xFF is 255 * 0.45 = 115 = 0x73.
  const Case cases[] = {
      {0x4E79A7, 0x4E79A7},  // readable already
      {0xEDC948, 0x8E792B},  // step 8
      {0xFFFFFF, 0x737373},  // step 11
      {0x000000, 0x000000},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(deepen(rgb(c.in))), hex(rgb(c.out))) << hex(rgb(c.in));
  for (Color c : treemapPalette()) {
    const Color d = deepen(c);
    // White text must keep a ratio of 3.5 even after a tenth of white is mixed into the deepened
    // colour.
    EXPECT_GE(contrastRatio(kWhite, mix(d, kWhite, 0.1f)), 3.5) << hex(c);
  }
}

TEST(Colors, ReadableOn) {
  for (Color c : treemapPalette()) EXPECT_EQ(readableOn(c), kBlack) << hex(c);
  EXPECT_EQ(readableOn(kBlack), kWhite);
  EXPECT_EQ(readableOn(kWhite), kBlack);
  EXPECT_EQ(readableOn(rgb(0x1F3F5F)), kWhite);
  // With the flag set the label is white even on white, where readableOn() gives black.
  EXPECT_EQ(labelOn(true, kWhite), kWhite);
  EXPECT_EQ(labelOn(false, kWhite), kBlack);
  // Near the crossing at luminance ~0.179: one grey each side.
  EXPECT_EQ(readableOn(rgb(0x747474)), kWhite);
  // Luminance is about 0.184 here and 0.175 for 0x747474, so three grey levels are enough to
  // change the answer.
  EXPECT_EQ(readableOn(rgb(0x777777)), kBlack);
}

TEST(Theme, RolesFollowTheMode) {
  const theme dark = baseTheme(true, true), light = baseTheme(false, false);
  EXPECT_EQ(dark.Background, rgb(0x161616));
  EXPECT_EQ(light.Background, rgb(0xFFFFFF));
  EXPECT_EQ(dark.Text, rgb(0xF0F0F0));
  EXPECT_EQ(light.Danger, rgb(0xC02A1B));
  // The second argument of baseTheme() picks the tighter spacing: 3 when set, otherwise 3.5 in
  // dark and light alike.
  EXPECT_EQ(dark.spacing, 3);
  EXPECT_EQ(light.spacing, 3.5f);
  EXPECT_EQ(chromePalette(true).chrome, rgb(0x1F1F20));
  EXPECT_EQ(chromePalette(false).chrome, rgb(0xF3F3F3));
  EXPECT_EQ(chromePalette(false).folder, rgb(0xDDA028));
  EXPECT_EQ(disabledColor(dark), rgb(0x7A7A7A));
  EXPECT_EQ(disabledColor(light), rgb(0x8A8A8A));
}

TEST(Theme, GridThemeScalesByUsableZoomOnly) {
  struct Case {
    float zoom, used;
  };
  // A zoom outside 0.75 to 2 is replaced by 1 and not clamped to the nearer end: 2.01 gives 1, not
  // 2. NAN and INFINITY fall back the same way, so no broken size reaches the fonts.
  const Case cases[] = {{1, 1},        {0.75f, 0.75f}, {2, 2},   {1.5f, 1.5f}, {0.74f, 1},
                        {2.01f, 1},    {0, 1},         {-1, 1},  {NAN, 1},     {INFINITY, 1}};
  for (bool dark : {false, true}) {
    const theme t = baseTheme(dark, false);
    for (const Case& c : cases) {
      EXPECT_EQ(zoomOf(c.zoom), c.used) << c.zoom;
      const theme g = gridTheme(t, c.zoom);
      EXPECT_FLOAT_EQ(g.fontSize, 12 * c.used);
      EXPECT_FLOAT_EQ(g.spacing, 3.5f * c.used);
      EXPECT_EQ(g.SurfaceHover, dark ? rgb(0x2A3038) : rgb(0xE8F2FC));
      EXPECT_EQ(g.Text, t.Text);
    }
  }
}

TEST(Colors, FieldsPlaceholdersAndIconsAreSeenInBothThemes) {
  for (bool dark : {false, true}) {
    const theme t = baseTheme(dark, false);
    const palette pal = chromePalette(dark);
    const char* mode = dark ? "dark" : "light";
    // An empty field shows its outline on its own background and on the toolbar around it.
    EXPECT_GE(contrastRatio(fieldBorder(t), t.Background), 3.0) << mode;
    EXPECT_GE(contrastRatio(fieldBorder(t), pal.chrome), 3.0) << mode;
    // A placeholder reads as text, yet not as typed text.
    EXPECT_GE(contrastRatio(placeholderColor(t), t.Background), 4.5) << mode;
    EXPECT_GE(contrastRatio(placeholderColor(t), t.Text), 2.0) << mode;
    // The embedded row icons are drawn in the muted colour on the tables' background.
    EXPECT_GE(contrastRatio(t.TextMuted, pal.grid), 4.5) << mode;
  }
}

TEST(Colors, StandingOutCountsPixelsOverTheBackground) {
  auto pixels = [](std::initializer_list<Color> cs) {
    std::vector<uint8_t> out;
    for (Color c : cs) {
      // Premultiplied, as images hold them.
      out.insert(out.end(), {uint8_t(c.r * c.a / 255), uint8_t(c.g * c.a / 255), uint8_t(c.b * c.a / 255), c.a});
    }
    return out;
  };
  const Color clear{0, 0, 0, 0}, nearWhite = rgb(0xF4F4F4), grey = rgb(0x767676);
  // Only the grey, at about 4.54:1, reaches 3:1. Clear pixels show the white behind them but still
  // count in the total, so the share is 1 of 4.
  EXPECT_DOUBLE_EQ(standingOut(pixels({grey, clear, nearWhite, clear}), kWhite, 3.0), 0.25);
  EXPECT_DOUBLE_EQ(standingOut(pixels({nearWhite, nearWhite}), kWhite, 3.0), 0.0);
  // Half-covered black is #7F7F7F over white (4:1) and black over black.
  const Color half{0, 0, 0, 128};
  EXPECT_DOUBLE_EQ(standingOut(pixels({half}), kWhite, 3.0), 1.0);
  EXPECT_DOUBLE_EQ(standingOut(pixels({half}), kWhite, 4.5), 0.0);
  EXPECT_DOUBLE_EQ(standingOut(pixels({half}), kBlack, 1.5), 0.0);
  // No pixels give 0 and not a division by zero.
  EXPECT_DOUBLE_EQ(standingOut({}, kWhite, 3.0), 0.0);
}

}  // namespace
}  // namespace ostrel::desktop
