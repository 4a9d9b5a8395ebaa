#pragma once
// Errors are values: a text, an optional OS error code and an optional cause.
// A wrapped error keeps its cause so that callers can still test for it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostrel::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}

  // A sentinel is an error with an identity of its own; `is` finds it through wrapping.
  static Error sentinel(std::string text);
  // An OS failure: the system's message for errno value `code`.
  static Error os(int code);
  // "prefix: cause", keeping cause testable.
  static Error wrap(std::string_view prefix, Error cause);
  // An error with its own full text that still tests as `cause`, for messages
  // that put the cause elsewhere than in front ("cause: detail", "x (cause) y").
  static Error framed(std::string text, Error cause);

  const std::string& message() const noexcept { return text_; }
  const char* what() const noexcept { return text_.c_str(); }
  // The OS code of this error or of the first cause that has one; 0 for none.
  int code() const noexcept;
  const Error* cause() const noexcept { return cause_.get(); }

  // True when this error or one of its causes is `target` (same sentinel, or
  // for plain errors the same text and code).
  bool is(const Error& target) const noexcept;

 private:
  std::string text_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const int> identity_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace ostrel::base

template <>
struct fmt::formatter<ostrel::base::Error> : fmt::formatter<std::string_view> {
  auto format(const ostrel::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
