#include "desktop/query.h"

#include "index/search/categories.h"

namespace ostrel::desktop {

const std::map<std::string, std::vector<operatorHint>, std::less<>>& operatorValueHints() {
  static const auto table = [] {
    // The examples use decimal units whatever the Units setting says.
    std::map<std::string, std::vector<operatorHint>, std::less<>> t = {
        {"age:",
         {{"age:>1y", "not changed for over a year"},
          {"age:>90d", "not changed for 90 days"},
          {"age:<30d", "changed in the last 30 days"},
          {"age:<7d", "changed this week"}}},
        {"size:",
         {{"size:>100MB", "larger than 100 MB"},
          {"size:>1GB", "larger than 1 GB"},
          {"size:<1MB", "smaller than 1 MB"},
          {"size:1GB..4GB", "a range"}}},
        {"type:", {{"type:file", "files only"}, {"type:folder", "folders only"}}},
        {"is:",
         {{"is:cloud", "online-only cloud files"},
          {"is:hardlink", "additional hard-link names"},
          {"is:incomplete", "folders not read completely"}}},
    };
    std::vector<operatorHint>& cats = t["cat:"];
    for (const index::Category& c : index::Categories()) {
      cats.push_back({"cat:" + std::string(c.Key), std::string(c.Name)});
    }
    return t;
  }();
  return table;
}

}  // namespace ostrel::desktop
