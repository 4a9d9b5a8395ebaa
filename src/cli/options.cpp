/*
 * Turns the argument list into an Options record. A table gives each option a kind; the parser
 * strips one or two dashes, splits at the first '=', looks the name up in the table and passes the
 * text to one assign step, which converts it by kind and stores it. The first failure ends the
 * parsing with an error.
 */
#include "cli/options.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace ostrel::cli {

namespace {

// The kind decides where a value may come from: a Switch takes one only after '=', the other kinds
// also take the following argument.
enum class Kind { Text, Switch, Integer, List };

struct Def {
  const char* name;
  Kind kind;
};

constexpr Def defs[] = {
    {"scan", Kind::Text},      {"csv", Kind::Text},     {"save", Kind::Text},     {"json", Kind::Switch},
    {"walk", Kind::Switch},    {"quiet", Kind::Switch}, {"path", Kind::Text},     {"workers", Kind::Integer},
    {"fallback", Kind::Switch}, {"exclude", Kind::List},
};

std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

base::Status assign(Options& o, const Def& d, std::string_view value) {
  const std::string_view n = d.name;
  switch (d.kind) {
    // The last branch catches the rest: a new Text option needs its own test here, or its value
    // lands in path. The Switch case does the same with fallback.
    case Kind::Text:
      (n == "scan" ? o.scan : n == "csv" ? o.csv : n == "save" ? o.save : o.path) = std::string(value);
      return {};
    case Kind::List:
      o.exclude.emplace_back(value);
      return {};
    case Kind::Integer: {
      int v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // from_chars stops at the first character it cannot use, so p must have reached the end:
      // "8x" is refused, as is a number too large for int, while "-3" passes.
      if (ec != std::errc() || p != value.data() + value.size() || value.empty()) {
        return base::failf("invalid value \"{}\" for option -{}: not a whole number", value, n);
      }
      o.workers = v;
      return {};
    }
    case Kind::Switch: {
      auto b = parseBool(value);
      if (!b) return base::failf("invalid value \"{}\" for switch -{}: use true or false", value, n);
      (n == "json" ? o.json : n == "walk" ? o.walk : n == "quiet" ? o.quiet : o.fallback) = *b;
      return {};
    }
  }
  return {};
}

}  // namespace

base::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" alone is positional too
    size_t dashes = 1;
    if (a[1] == '-') {
      if (a.size() == 2) {
        ++i;  // "--" ends the options and is consumed
        break;
      }
      dashes = 2;
    }
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return base::failf("bad option syntax: {}", a);
    std::string_view name = body, value;
    bool hasValue = false;
    if (size_t eq = body.find('='); eq != body.npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      o.help = true;
      return o;
    }
    const Def* def = nullptr;
    for (const Def& d : defs) {
      if (name == d.name) def = &d;
    }
    if (def == nullptr) return base::failf("unknown option: -{}", name);
    if (def->kind == Kind::Switch) {
      if (auto st = assign(o, *def, hasValue ? value : "true"); !st) return std::unexpected(st.error());
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return base::failf("option needs a value: -{}", name);
      // The next argument is taken whatever it looks like: -csv -json stores "-json" in csv.
      value = args[++i];
    }
    if (auto st = assign(o, *def, value); !st) return std::unexpected(st.error());
  }
  // i is the first argument left over: for -json -- -x it is 2, so -x becomes positional.
  o.positional.assign(args.begin() + long(i), args.end());
  return o;
}

}  // namespace ostrel::cli
