#include "base/cancel.h"

#include <functional>

namespace ostrel::base {

const Error& Cancelled() {
  static const Error e = Error::sentinel("operation cancelled");
  return e;
}

Error Cancel::err() const {
  if (!state_) return Cancelled();
  std::lock_guard lock(state_->mu);
  return state_->why ? *state_->why : Cancelled();
}

Status Cancel::check() const {
  if (!cancelled()) return {};
  return std::unexpected(err());
}

CancelSource::CancelSource() { handle_.state_ = std::make_shared<Cancel::State>(); }

CancelSource::CancelSource(const Cancel& parent) : CancelSource() {
  if (!parent.state_) return;
  std::weak_ptr<Cancel::State> child = handle_.state_;
  Cancel p = parent;
  // The callback holds only a weak reference, so a parent that outlives its
  // children keeps no child alive; the child's state owns the registration.
  handle_.state_->link.emplace(parent.state_->stop.get_token(), std::function<void()>([child, p] {
    if (auto s = child.lock()) {
      {
        std::lock_guard lock(s->mu);
        if (!s->why) s->why = p.err();
      }
      s->stop.request_stop();
    }
  }));
}

void CancelSource::cancel(Error why) const {
  auto& s = handle_.state_;
  {
    std::lock_guard lock(s->mu);
    if (!s->why) s->why = std::move(why);
  }
  s->stop.request_stop();
}

}  // namespace ostrel::base
