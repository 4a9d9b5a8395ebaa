#include "desktop/query.h"

#include <gtest/gtest.h>

#include "index/search/categories.h"
#include "index/search/query.h"

namespace ostrel::desktop {
namespace {

TEST(OperatorValueHints, EveryExampleIsAQueryOfItsOperator) {
  const auto& hints = operatorValueHints();
  std::vector<std::string> keys;
  for (const auto& [key, list] : hints) {
    keys.push_back(key);
    for (const operatorHint& h : list) {
      EXPECT_TRUE(h.text.starts_with(key)) << h.text;
      EXPECT_FALSE(h.hint.empty()) << h.text;
      auto f = index::ParseFilter(h.text);
      EXPECT_TRUE(f.has_value()) << h.text << ": " << (f ? "" : f.error().message());
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"age:", "cat:", "is:", "size:", "type:"}));
}

TEST(OperatorValueHints, CategoriesInTheIndexOrderWithTheirNames) {
  const std::vector<operatorHint> want = {
      {"cat:videos", "Videos"},
      {"cat:images", "Images"},
      {"cat:audio", "Audio"},
      {"cat:archives", "Archives"},
      {"cat:installers", "Installers"},
      {"cat:diskimages", "Disk images"},
      {"cat:documents", "Documents"},
      {"cat:code", "Code"},
      {"cat:programs", "Programs and libraries"},
      {"cat:databases", "Databases"},
      {"cat:temporary", "Logs and temporary files"},
  };
  EXPECT_EQ(operatorValueHints().at("cat:"), want);
}

}  // namespace
}  // namespace ostrel::desktop
