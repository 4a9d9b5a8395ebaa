/*
 * Builds error values and searches them: wrapping moves the cause into a shared constant node, and
 * lookups walk that chain from the outermost error inwards.
 */
#include "base/error.h"

#include <cstring>

namespace ostrel::base {

Error Error::sentinel(std::string text) {
  Error e(std::move(text));
  // The allocation's address is the identity, not the 0: copies share it, while sentinels with
  // equal text stay distinct.
  e.identity_ = std::make_shared<const int>(0);
  return e;
}

Error Error::os(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return Error(msg, code);
}

Error Error::wrap(std::string_view prefix, Error cause) {
  // Must read the cause's message before the next line moves it away.
  Error e(fmt::format("{}: {}", prefix, cause.message()));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::framed(std::string text, Error cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

int Error::code() const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ != 0) return e->code_;
  }
  return 0;
}

bool Error::is(const Error& target) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // A sentinel matches by identity alone; a plain target skips sentinels even when their text is
    // equal.
    if (target.identity_) {
      if (e->identity_ == target.identity_) return true;
    } else if (!e->identity_ && e->text_ == target.text_ && e->code_ == target.code_) {
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::base
