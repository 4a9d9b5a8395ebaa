#pragma once
// What the search box offers as the user types the filter language.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ostrel::desktop {

struct operatorHint {
  std::string text;  // what completion inserts
  std::string hint;  // shown beside it
  friend bool operator==(const operatorHint&, const operatorHint&) = default;
};

// The example values of an exact operator word ("age:", "size:", "type:",
// "is:", "cat:"); "cat:" lists every file category in the index's order.
// Built once; any thread.
const std::map<std::string, std::vector<operatorHint>, std::less<>>& operatorValueHints();

}  // namespace ostrel::desktop
