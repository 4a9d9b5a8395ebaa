#pragma once
// The search box's aids over the filter language: the term editor that swaps
// the terms of one kind, the preset searches, and what it offers as the user
// types an operator.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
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
// The operator prefixes offered for a partly typed word, in menu order.
std::span<const operatorHint> operatorHints();
// The suggestions for the last word of the search text.
std::vector<operatorHint> operatorSuggestions(std::string_view search);
// The search text with its last word replaced by the suggestion.
std::string completeOperator(std::string_view search, std::string_view suggestion);

// Terms split at white space outside double quotes, quotes kept.
std::vector<std::string> splitQuery(std::string_view query);
// The lower-cased field of a term ("" for none); a drive path is no field.
std::string termField(std::string_view term);
using fieldSet = std::span<const std::string_view>;
// The terms whose field is in the set, joined by one space.
std::string queryTerms(std::string_view query, fieldSet fields);
// The other terms, then the replacement (trimmed) when not empty.
std::string withTerms(std::string_view query, fieldSet fields, std::string_view replacement);

fieldSet sizeFields();
fieldSet ageFields();
fieldSet kindFields();

// Decimal digits without grouping; 0 gives "".
std::string itoa(uint64_t n);
// "size:" + cmp + n + unit, the unit in binary form ("MiB") unless units is "Decimal".
std::string sizeTerm(std::string_view cmp, uint64_t n, std::string_view unit, std::string_view units);

struct queryPreset {
  std::string label, query;
  friend bool operator==(const queryPreset&, const queryPreset&) = default;
};
std::vector<queryPreset> presets(std::string_view units);

// The term that selects exactly the files of one extension key (".log",
// "(no extension)"): ext: where the language can say it, else an anchored
// name expression, so that blanks, list separators and quotes stay literal.
std::string extensionTerm(std::string_view ext);

}  // namespace ostrel::desktop
