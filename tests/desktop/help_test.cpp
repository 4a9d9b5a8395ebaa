/*
 * Checks the word wrapper, the help layout built on it, and the whole command-line help against a
 * literal copy. A description gets the width that its term column leaves on the line, so long
 * terms narrow it, even below zero. The tests work out that width by hand and check how the text
 * breaks.
 */
#include "desktop/help.h"

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

TEST(Help, WrapWords) {
  EXPECT_TRUE(wrapWords("   \t\n ", 72).empty());
  EXPECT_TRUE(wrapWords("", 72).empty());
  // A word wider than the limit is never split; it gets a line of its own, so a line can exceed
  // the width.
  auto one = wrapWords(std::string(90, 'w'), 72);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 90u);
  // Runs of blanks and line ends collapse to one space. "aa bb" is exactly 5 wide and still fits,
  // while at 4 it breaks.
  EXPECT_EQ(wrapWords(" aa bb\ncc  dd ", 5), (std::vector<std::string>{"aa bb", "cc dd"}));
  EXPECT_EQ(wrapWords("aa bb", 4), (std::vector<std::string>{"aa", "bb"}));
}

// A long term leaves little room: the description wraps at what is left,
// never at a width that went round below zero.
TEST(Help, NarrowDescriptionWidthStaysNarrow) {
  const std::string term(71, 't');
  // Two columns of indent, 71 of term and a gap of two make 75, which leaves 3 of the 78 columns.
  // "a b" fills them, and "c" goes to the next line, indented by 75.
  EXPECT_EQ(helpText({{"", false, {{term, "a b c"}}, ""}}), "  " + term + "  a b\n" + std::string(75, ' ') + "c");
  const std::string longer(80, 't');
  // Here 2 + 80 + 2 = 84 is already past 78, so the remaining width is negative. Each word then
  // takes its own line; an unsigned width would become huge and never wrap.
  EXPECT_EQ(helpText({{"", false, {{longer, "a b"}}, ""}}), "  " + longer + "  a\n" + std::string(84, ' ') + "b");
  EXPECT_EQ(wrapWords("a b", -5), (std::vector<std::string>{"a", "b"}));
}

TEST(Help, SideBySideRowWithoutDescriptionHasNoTrailingSpace) {
  // "-long-term" sets the column width. "-a" would normally be padded to it, but without a
  // description the padding is left out too.
  std::string t = helpText({{"T", false, {{"-long-term", "x"}, {"-a", ""}}, ""}});
  EXPECT_EQ(t, "T:\n  -long-term  x\n  -a");
}

TEST(Help, CommandLineHelpGolden) {
  const std::string want =
      "Usage:\n"
      "  ostrel [folder | drive | file.ostrel]\n"
      "      Open the window and analyze the folder, or open a saved scan.\n"
      "\n"
      "  ostrel -scan <folder> [-csv out.csv] [-save out.ostrel] [-json] [-exclude\n"
      "    pattern]... [-walk] [-quiet] [-workers n]\n"
      "      Scan without a window; the options below apply.\n"
      "\n"
      "Options:\n"
      "  -scan <folder>      Scan a folder or drive without opening a window\n"
      "  -csv <file>         Write every entry (path, sizes in bytes, counts,\n"
      "                      modified time)\n"
      "  -save <file>        Write an Ostrel scan that the app can open later\n"
      "  -json               Print a summary as JSON to standard output\n"
      "  -exclude <pattern>  Skip a folder path or a name pattern, e.g. node_modules.\n"
      "                      Repeat for more.\n"
      "  -walk               Enumerate folders even when direct MFT reading is\n"
      "                      possible\n"
      "  -workers <n>        Folder readers to run in parallel, at most 64 (default:\n"
      "                      from the CPU count)\n"
      "  -quiet              Print nothing except errors\n"
      "-csv, -save and -json require -scan.\n"
      "\n"
      "Exit codes:\n"
      "  0  Success\n"
      "  1  The scan or an output file failed, or the scan was stopped\n"
      "  2  Invalid arguments\n"
      "  3  The scan finished, but some items could not be read; results are\n"
      "     incomplete\n"
      "\n"
      "Examples:\n"
      "  ostrel -scan \"/Projects\" -csv projects.csv\n"
      "      Save a CSV of everything under /Projects\n"
      "\n"
      "  ostrel -scan /mnt/data -save data-drive.ostrel -exclude \".Trash-1000\"\n"
      "      Scan /mnt/data, keep the result, and skip the Trash\n"
      "\n"
      "  ostrel data-drive.ostrel\n"
      "      Open a saved scan in the window";
  // The comparison covers each space and line end, so a wording change in the help has to be
  // repeated in the literal above.
  EXPECT_EQ(CommandLineHelp(), want);
  size_t start = 0;
  // Splits the text at newlines. The last line has no newline: find then fails, end becomes the
  // size, and start = end + 1 ends the loop after that line was measured. The text is plain ASCII,
  // so bytes equal columns.
  while (start <= want.size()) {
    size_t end = want.find('\n', start);
    if (end == std::string::npos) end = want.size();
    EXPECT_LE(end - start, 78u) << want.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace ostrel::desktop
