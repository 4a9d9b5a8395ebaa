#pragma once
// The per-extension totals of a whole snapshot, computed once on a task and
// waited for by any number of other tasks: every file record (whole), and
// the files still attached to the tree (reachable).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
#include "index/analysis/numbered.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

using typeList = std::shared_ptr<const std::vector<index::FileType>>;

// By allocated bytes (allocated) or bytes, largest first, then extension.
void sortRootTypes(std::vector<index::FileType>& types, bool allocated);

// Made with std::make_shared: its tasks hold it while they run.
class rootTypeSummary : public std::enable_shared_from_this<rootTypeSummary> {
 public:
  // start runs a closure on a background task.
  using starter = std::function<void(std::function<void(std::stop_token)>)>;
  rootTypeSummary(std::shared_ptr<const index::Snapshot> s, starter start);
  ~rootTypeSummary();
  rootTypeSummary(const rootTypeSummary&) = delete;
  rootTypeSummary& operator=(const rootTypeSummary&) = delete;

  const index::Snapshot* snap() const { return snap_.get(); }
  // Starts the whole-array totals; once.
  void begin();
  void cancel() const { cancel_.cancel(); }

  // Wait for their result or for h, whichever comes first; any task but the UI thread.
  base::Result<typeList> whole(const base::Cancel& h);
  // The same totals with every record's extension number.
  base::Result<std::shared_ptr<const index::NumberedTypes>> numbered(const base::Cancel& h);
  base::Result<typeList> reachable(const base::Cancel& h, bool allocated);

 private:
  struct signal {
    std::mutex mu;
    std::condition_variable_any cv;
    bool fired = false;
  };
  static void fire(signal& s);
  // False when h fired first.
  static bool wait(signal& s, const base::Cancel& h);
  void computeWhole();
  void computeRoot();

  std::shared_ptr<const index::Snapshot> snap_;
  starter start_;
  base::CancelSource cancel_;
  signal done_, rootDone_;
  typeList all_, root_;
  std::shared_ptr<const index::NumberedTypes> numbered_;
  std::optional<base::Error> err_, rootErr_;
  std::once_flag begun_, rootOnce_;
};

}  // namespace ostrel::desktop
