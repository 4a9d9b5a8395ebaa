#include "desktop/ui/models.h"

#include "desktop/ui/app.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

void fileModel::init(App& app) {
  a = &app;
  reset();
}

void fileModel::reset() {
  cancelRun();
  scope = 0;
  pinned = false;
  result = {};
  sel.clear();
  cursor = -1;
  selCache.reset();
  ++idsGen;
  dirty = true;
}

void fileModel::cancelRun() {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  startedFor = nullptr;
  result.snap = nullptr;
  busy = false;
}

void fileModel::follow(ID location) {
  if (pinned || scope == location) return;
  scope = location;
  dirty = true;
}

std::span<const ID> fileModel::selectedIDs() {
  const index::Snapshot* s = a != nullptr ? a->snap.get() : nullptr;
  return selCache.get(sel, idsGen, s, [&](std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>& borrow) {
    if (s == nullptr || !result.ids) return;
    const std::vector<ID>& rows = *result.ids;
    for (ID id : rows) {
      if (sel.contains(id)) out.push_back(id);
    }
    if (!out.empty() && out.size() == rows.size()) {
      out.clear();
      borrow = result.ids;  // every row selected: the result list itself
    }
  });
}

ID fileModel::cursorID() const {
  return result.ids && cursor >= 0 && cursor < int64_t(result.ids->size()) ? (*result.ids)[size_t(cursor)] : NoID;
}

void extModel::reset() {
  cancelRun();
  resultFor = nullptr;
  dirty = true;
}

void extModel::cancelRun() {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  startedFor = nullptr;
  resultFor = nullptr;
  busy = false;
}

void duplicateModel::reset() {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  busy = false;
}

}  // namespace ostrel::desktop
