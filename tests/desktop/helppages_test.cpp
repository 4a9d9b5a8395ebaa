/*
 * Checks the content of the help pages: the sections on search syntax, the list of shortcuts and
 * the about text. The numbers of sections and rows are fixed here, so adding a syntax row means
 * changing a count as well.
 */
#include "desktop/helppages.h"

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

TEST(HelpPages, SyntaxSections) {
  const auto s = syntaxSections();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].note, "Terms are case-insensitive and must all match (AND).");
  EXPECT_EQ(s[1].title, "Terms");
  EXPECT_EQ(s[1].rows.size(), 6u);
  EXPECT_EQ(s[2].title, "Fields");
  EXPECT_EQ(s[2].rows.size(), 13u);
  for (const auto& sec : s) EXPECT_FALSE(sec.stacked);
  EXPECT_EQ(s[3].note.find('\n'), s[3].note.rfind('\n'));  // two lines
  EXPECT_NE(s[4].note.find("Units: B, KB"), std::string::npos);
  // Every line of the plain form stays within a console's width unless one word is longer.
  const std::string text = helpText(s);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Looks for a blank after the indentation. Without one the line is a single word, which cannot
    // be wrapped, or is empty, so the limit is not applied.
    if (line.find(' ', line.find_first_not_of(' ')) != std::string::npos) {
      EXPECT_LE(line.size(), 78u) << line;
    }
    start = end + 1;
  }
}

TEST(HelpPages, ShortcutSectionsTakeLabelsWithoutTheirEllipsis) {
  const auto s = shortcutSections([](std::string_view id) -> std::pair<std::string, std::string> {
    return {"K:" + std::string(id), std::string(id) + "…"};
  });
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].rows.size(), shortcutHelpIds().size());
  EXPECT_EQ(s[0].rows[0].term, "K:edit.find");
  EXPECT_EQ(s[0].rows[0].desc, "edit.find");
  EXPECT_EQ(s[0].rows.back().desc, "help.keys");
  EXPECT_EQ(withoutEllipsis("Rename…"), "Rename");
  EXPECT_EQ(withoutEllipsis("Rename"), "Rename");
}

TEST(HelpPages, AboutText) {
  // 13 is the length of "Ostrel 1.2.3" plus its newline, so the first line is compared in full.
  EXPECT_EQ(aboutText("1.2.3", "/home/ann/.config/ostrel").substr(0, 13), "Ostrel 1.2.3\n");
  const std::string none = aboutText("1.2.3", "");
  EXPECT_TRUE(none.ends_with("Settings are stored in .")) << none;
  EXPECT_NE(none.find("running as root"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::desktop
