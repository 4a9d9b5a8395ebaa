/*
 * Checks how file paths become percent-encoded file URIs and how a list of paths is written out in
 * three text forms. Expected results are literal strings, so separators and line endings are part
 * of what is compared.
 */
#include "desktop/filelist.h"

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

TEST(FileURI, EveryByteThatNeedsItIsPercentEncoded) {
  struct {
    std::string path, want;
  } cases[] = {
      {"/home/ana/report.pdf", "file:///home/ana/report.pdf"},
      {"/home/ana/My Files/a b.txt", "file:///home/ana/My%20Files/a%20b.txt"},
      {"/tmp/100%/#1?x=y&z;", "file:///tmp/100%25/%231%3Fx%3Dy%26z%3B"},
      {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"},
      {std::string("/tmp/bad\xff\x01name"), "file:///tmp/bad%FF%01name"},  // not UTF-8: still the same file
      {"/tmp/a\\b", "file:///tmp/a%5Cb"},
      {"/tmp/~user-_.x", "file:///tmp/~user-_.x"},
      {"C:\\Users\\Ana\\a b", "file:///C:/Users/Ana/a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileURI(c.path), c.want) << c.path;
}

TEST(FileList, FormatsOfAFileList) {
  // uriList ends each line with CRLF, the last one included, while the copy/cut and plain forms
  // put a separator only between entries.
  const std::vector<std::string> paths = {"/a b", "/c"};
  EXPECT_EQ(uriList(paths), "file:///a%20b\r\nfile:///c\r\n");
  EXPECT_EQ(gnomeCopiedFiles(paths, false), "copy\nfile:///a%20b\nfile:///c");
  EXPECT_EQ(gnomeCopiedFiles(paths, true), "cut\nfile:///a%20b\nfile:///c");
  EXPECT_EQ(plainPaths(paths), "/a b\r\n/c");
  EXPECT_EQ(uriList({}), "");
}

}  // namespace
}  // namespace ostrel::desktop
