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
};

// Follows a pre-order walk: each node's path is its parent's path plus one
// name. Call path for every node whose path is wanted and for every folder
// whose descendants will be asked, parents before children; a folder that was
// skipped is rebuilt from its full path, which costs time but not correctness.
class PathWalker {
 public:
  explicit PathWalker(const Snapshot& snap);

  std::string_view path(ID id);

 private:
  std::string_view generalPath(ID id);
  void pushRebuilt(ID parent);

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
