#pragma once
// Renaming and deleting from the views. The disk changes first; the index
// follows on a copy of the base, without a rescan of the whole scan.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;

// The report of a clean-up or a delete.
std::string cleanupFeedback(uint64_t removed, uint64_t requested, std::string_view size, bool permanent,
                            bool canceled);

// Both delete commands, on the top-level selected entries.
void deleteItems(App& app, bool permanent);
// Refuses, asks and deletes top-level entries of the shown snapshot; a
// non-empty note becomes a paragraph of the question.
void deleteSelected(App& app, bool permanent, std::vector<index::ID> ids, std::string note);

// One delete as it was confirmed. The IDs belong to base, the base when the
// command started; a later base finds the entries again by path.
struct deleteRequest {
  std::vector<index::ID> ids;
  std::vector<std::string> paths;
  bool permanent = false;
  std::shared_ptr<const index::Snapshot> base;
};

// A requested folder still on disk after the delete, read again; none when
// it could not be read.
struct freshFolder {
  std::string path;
  std::shared_ptr<const index::Snapshot> scan;
};

// On the UI thread once the shell is done: the index loses what is gone and
// the folders read again replace their old contents; then the report.
void afterDelete(App& app, const deleteRequest& r, bool aborted, const base::Status& err,
                 const std::vector<freshFolder>& fresh = {});

using deletionDone = std::function<void(App&, const deleteRequest&, bool aborted, const base::Status& err,
                                        const std::vector<freshFolder>& fresh)>;
// The shell deletes r's paths on a task; every requested folder still there
// is read again; then done runs on the UI thread.
void startDeletion(App& app, deleteRequest r, deletionDone done);

// What left the disk, by request index, and the scan's size of it.
struct deletionOutcome {
  uint64_t removed = 0, bytes = 0;
  std::vector<bool> gone;
};
// The base loses what is gone (by path when it is no longer r's base) and
// the folders read again are grafted; the drives are listed again.
deletionOutcome applyDeletion(App& app, const deleteRequest& r, const std::vector<freshFolder>& fresh);

}  // namespace ostrel::desktop
