#include "index/pathwalk.h"

#include <algorithm>
#include <tuple>

#include "index/fold.h"

namespace ostrel::index {

PathWalker::PathWalker(const Snapshot& snap)
    : snap_(&snap), style_(styleOf(snap.Root)), sep_(separatorOf(style_)), clean_(cleanRoot(snap.Root)) {
  buf_.reserve(1024);
}

std::string_view PathWalker::generalPath(ID id) {
  lastPath_ = snap_->Path(id);
  general_ = true;
  return lastPath_;
}

// A frame for a parent that was not on the stack. It is regular only when the
// parent's own chain is regular: then its path is the plain concatenation, and
// so is every regular name appended below it.
void PathWalker::pushRebuilt(ID parent) {
  buf_.clear();
  bool regular;
  if (parent == 0) {
    buf_.append(snap_->Root);
    regular = clean_;
  } else {
    regular = snap_->appendRegularPath(buf_, parent);
  }
  if (!regular) buf_.clear();
  frames_.push_back({parent, int64_t(buf_.size()), regular, false, false, 0});
}

std::string_view PathWalker::path(ID id) {
  hitsKnown_ = false;
  const NodeList& nodes = snap_->Nodes;
  if (id == 0 || id >= nodes.size()) return generalPath(id);
  const Node& n = nodes[id];
  const ID p = n.Parent;
  while (!frames_.empty() && frames_.back().id != p) frames_.pop_back();
  if (frames_.empty()) {
    if (p >= nodes.size()) return generalPath(id);  // detached (NoID) or broken link
    pushRebuilt(p);
  }
  const pathFrame& top = frames_.back();
  std::string_view name = snap_->NameView(id);
  if (top.regular && !(n.Flags & FlagUnresolved) && regularName(style_, name)) {
    buf_.resize(size_t(top.end));
    if (buf_.empty() || buf_.back() != sep_) buf_.push_back(sep_);
    buf_.append(name);
    general_ = false;
    parentFrame_ = int64_t(frames_.size()) - 1;
    pathEnd_ = int64_t(buf_.size());
    ownFrame_ = -1;
    if (n.IsDir()) {
      ownFrame_ = int64_t(frames_.size());
      frames_.push_back({id, int64_t(buf_.size()), true, false, false, 0});
    }
    return buf_;
  }
  // The whole subtree of an irregular folder takes the general builder.
  if (n.IsDir()) frames_.push_back({id, 0, false, false, false, 0});
  ownFrame_ = -1;
  return generalPath(id);
}

void PathWalker::trackTerms(std::vector<std::string> texts) {
  if (texts.size() > 64) texts.resize(64);
  tracked_ = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].empty()) tracked_ |= uint64_t(1) << i;
  }
  termTexts_ = std::move(texts);
}

uint64_t PathWalker::fullHits(std::string_view text) const {
  uint64_t mask = 0;
  for (size_t j = 0; j < termTexts_.size(); ++j) {
    if (!termTexts_[j].empty() && containsFold(text, termTexts_[j])) mask |= uint64_t(1) << j;
  }
  return mask;
}

// The mask and ASCII flag of buf_[0, a), which extends the path of frame p:
// a term is looked for only where it could end inside the added bytes.
std::pair<uint64_t, bool> PathWalker::extend(int64_t p, int64_t a) const {
  const pathFrame& f = frames_[size_t(p)];
  const std::string_view all(buf_.data(), size_t(a));
  if (!f.ascii) return {fullHits(all), false};
  const bool ascii = allASCII(all.substr(size_t(f.end)));
  uint64_t mask = f.hits;
  for (size_t j = 0; j < termTexts_.size(); ++j) {
    const std::string& t = termTexts_[j];
    if (t.empty() || ((mask >> j) & 1)) continue;
    const int64_t from = std::max<int64_t>(0, f.end - int64_t(t.size()) + 1);
    const std::string_view window = all.substr(size_t(from));
    if (ascii ? containsFoldASCII(window, t) : containsFold(window, t)) mask |= uint64_t(1) << j;
  }
  return {mask, ascii};
}

void PathWalker::decide(int64_t a) {
  int64_t i = a;
  while (i >= 0 && !frames_[size_t(i)].known) --i;
  for (int64_t k = i + 1; k <= a; ++k) {
    pathFrame& f = frames_[size_t(k)];
    if (k > 0) {
      std::tie(f.hits, f.ascii) = extend(k - 1, f.end);
    } else {
      const std::string_view head(buf_.data(), size_t(f.end));
      f.ascii = allASCII(head);
      f.hits = fullHits(head);
    }
    f.known = true;
  }
}

uint64_t PathWalker::termHits() {
  if (hitsKnown_) return nodeHits_;
  hitsKnown_ = true;
  if (general_) {
    nodeHits_ = fullHits(lastPath_);
  } else if (ownFrame_ < 0) {
    if (!frames_[size_t(parentFrame_)].known) decide(parentFrame_);
    nodeHits_ = extend(parentFrame_, pathEnd_).first;
  } else {
    decide(ownFrame_);
    nodeHits_ = frames_[size_t(ownFrame_)].hits;
  }
  return nodeHits_;
}

PathCursor::PathCursor(const Snapshot& snap)
    : snap_(&snap), style_(styleOf(snap.Root)), sep_(separatorOf(style_)), clean_(cleanRoot(snap.Root)) {
  buf_.reserve(512);
  buf_.append(snap.Root);
}

std::string_view PathCursor::general(ID id) {
  lastPath_ = snap_->Path(id);
  return lastPath_;
}

std::string_view PathCursor::Path(ID id) {
  if (id == 0 || !clean_) return general(id);
  const NodeList& nodes = snap_->Nodes;
  const size_t limit = nodes.size();
  pending_.clear();
  for (ID cur = id; cur != 0; cur = nodes[cur].Parent) {
    if (cur >= limit || pending_.size() + 1 >= limit) return general(id);
    if (nodes[cur].Flags & FlagUnresolved) return general(id);
    pending_.push_back(cur);
  }
  const size_t len = pending_.size();
  size_t i = 0;
  while (i < chain_.size() && i < len && chain_[i] == pending_[len - 1 - i]) ++i;
  chain_.resize(i);
  ends_.resize(i);
  buf_.resize(i == 0 ? snap_->Root.size() : ends_[i - 1]);
  for (size_t k = len - i; k-- > 0;) {
    const ID cur = pending_[k];
    std::string_view name = snap_->NameView(cur);
    // What was built so far stays a valid prefix for the next call.
    if (!regularName(style_, name)) return general(id);
    if (buf_.empty() || buf_.back() != sep_) buf_.push_back(sep_);
    buf_.append(name);
    chain_.push_back(cur);
    ends_.push_back(buf_.size());
  }
  return buf_;
}

}  // namespace ostrel::index
