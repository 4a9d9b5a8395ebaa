#pragma once
// Incremental builders of full paths for long runs of related nodes. Both
// give exactly the text of Snapshot::Path and fall back to it whenever the
// incremental text could differ. A returned path points into the builder and
// stays valid only until its next call.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/path.h"
#include "index/snapshot.h"

namespace ostrel::index {

// One folder on the walker's stack.
struct pathFrame {
  ID id;
  int64_t end;   // length of the folder's path at the front of the buffer
  bool regular;  // names below may be appended to that path
  bool known = false;  // hits and ascii are computed
  bool ascii = false;  // the path text is all ASCII
  uint64_t hits = 0;   // bit i: the path contains tracked term i
};

// Follows a pre-order walk: each node's path is its parent's path plus one
// name. Call path for every node whose path is wanted and for every folder
// whose descendants will be asked, parents before children; a folder that was
// skipped is rebuilt from its full path, which costs time but not correctness.
class PathWalker {
 public:
  explicit PathWalker(const Snapshot& snap);

  std::string_view path(ID id);

  // Tracks term i by its lower-cased text (at most 64; empty texts are not tracked).
  void trackTerms(std::vector<std::string> texts);
  bool tracks(size_t i) const noexcept { return i < 64 && ((tracked_ >> i) & 1); }
  // Bit i: the full path of the node last passed to path contains tracked
  // term i, letter case ignored. Computed once per node, from the parent's
  // mask and only the bytes the node's name adds.
  uint64_t termHits();

 private:
  std::string_view generalPath(ID id);
  void pushRebuilt(ID parent);
  uint64_t fullHits(std::string_view text) const;
  void decide(int64_t a);
  std::pair<uint64_t, bool> extend(int64_t p, int64_t a) const;

  const Snapshot* snap_;
  PathStyle style_;
  char sep_;
  bool clean_;
  std::vector<pathFrame> frames_;
  std::string buf_;
  std::string lastPath_;
  bool general_ = false;
  int64_t ownFrame_ = -1;     // frame pushed for the last node, when a folder built incrementally
  int64_t parentFrame_ = -1;  // frame of the last node's parent
  int64_t pathEnd_ = 0;       // length of the last node's path in buf_
  std::vector<std::string> termTexts_;
  uint64_t tracked_ = 0;
  uint64_t nodeHits_ = 0;
  bool hitsKnown_ = false;
};

inline PathWalker newPathWalker(const Snapshot& snap) { return PathWalker(snap); }

// Serves IDs in any order, reusing the longest chain of ancestors it shares
// with the previous ID.
class PathCursor {
 public:
  explicit PathCursor(const Snapshot& snap);

  std::string_view Path(ID id);

 private:
  std::string_view general(ID id);

  const Snapshot* snap_;
  PathStyle style_;
  char sep_;
  bool clean_;
  std::vector<ID> chain_;     // the previous path's IDs below the root, top-down
  std::vector<size_t> ends_;  // path length up to and including each chain entry's name
  std::string buf_;           // always begins with Root
  std::vector<ID> pending_;
  std::string lastPath_;
};

inline PathCursor NewPathCursor(const Snapshot& snap) { return PathCursor(snap); }

}  // namespace ostrel::index
