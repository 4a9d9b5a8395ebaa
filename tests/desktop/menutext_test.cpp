/*
 * Checks the text that menus show for paths and drives. Ampersands are doubled because menus
 * commonly read a single one as the mark of an access key.
 */
#include "desktop/menutext.h"

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

TEST(MenuText, AmpersandsDoubledControlsReplaced) {
  struct Case {
    std::string_view in, out;
  };
  // Low controls turn into their visible symbols, as tab 0x09 into U+2409; C1 controls, invalid
  // bytes and the direction override become U+FFFD. The NUL row gives its length, since a plain
  // literal would end there.
  const Case cases[] = {
      {"/home/ann/R&D", "/home/ann/R&&D"},
      {"&&", "&&&&"},
      {"plain", "plain"},
      {"tab\there", "tab\u2409here"},  // a tab would start the shortcut column
      {"line\nbreak", "line\u240Abreak"},
      {std::string_view("nul\0x", 5), "nul\u2400x"},
      {"del\x7F", "del\u2421"},
      {"c1\xC2\x85", "c1\xEF\xBF\xBD"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"/mnt/\u202Edcod.exe", "/mnt/\uFFFDdcod.exe"},
      {"caf\xC3\xA9 & \xE2\x80\x9Cq\xE2\x80\x9D", "caf\xC3\xA9 && \xE2\x80\x9Cq\xE2\x80\x9D"},
  };
  for (const Case& c : cases) EXPECT_EQ(menuText(c.in), c.out) << c.in;
}

TEST(MenuText, DriveLabels) {
  // A total size of zero leaves out the space figures, and an empty label leaves no gap.
  EXPECT_EQ(driveLabel({"/mnt/x", "", "ext4", 0, 0}, false), "/mnt/x");
  EXPECT_EQ(driveLabel({"/", "Local disk", "ext4", 10ull << 30, 4ull << 30}, false),
            "/  Local disk  (4.0 GiB free of 10.0 GiB)");
  EXPECT_EQ(driveLabel({"/", "Local disk", "ext4", 10'000'000'000, 4'000'000'000}, true),
            "/  Local disk  (4.0 GB free of 10.0 GB)");
  EXPECT_EQ(driveLabel({"/media/R&D", "Backup & Co", "vfat", 0, 0}, false), "/media/R&&D  Backup && Co");
}

}  // namespace
}  // namespace ostrel::desktop
