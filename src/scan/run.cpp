/*
 * Turns a path into a snapshot: the path is made absolute, anything but a real folder is refused,
 * and then one of two engines runs. An NTFS root goes to the direct reader if there is one and the
 * caller does not force a walk; everything else is walked. A failed direct read ends the scan
 * unless fallback is allowed, and a cancelled one always does.
 */
#include <algorithm>

#include "base/cpu.h"
#include "scan/exclusions.h"
#include "scan/os.h"
#include "scan/scan.h"
#include "scan/walk.h"

namespace ostrel::scan {

base::Error MFTError(base::Error cause) { return base::Error::wrap("MFT scan unavailable", std::move(cause)); }

int workerCount(int requested, int processors) {
  // With nothing requested, 1 processor gives 2 workers and 16 give 8; a request for 100 gives 64.
  int n = requested > 0 ? requested : std::clamp(processors, 2, 8);
  return std::min(n, 64);
}

base::Result<index::Snapshot> Run(const base::Cancel& cancel, std::string_view path, Progress* progress,
                                  Options options) {
  return RunWith(cancel, path, progress, std::move(options), defaultEngines());
}

base::Result<index::Snapshot> RunWith(const base::Cancel& cancel, std::string_view path, Progress* progress,
                                      Options options, const Engines& engines) {
  Progress own;
  Progress& p = progress != nullptr ? *progress : own;

  base::Result<std::string> abs = os::absolutePath(path);
  if (!abs) return std::unexpected(std::move(abs.error()));
  base::Result<os::TargetKind> kind = os::classifyTarget(*abs);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // The link test comes first: a link to a folder is not a folder of its own.
  if (*kind == os::TargetKind::FolderLink) return base::fail(std::string(ErrFolderLink));
  if (*kind != os::TargetKind::Folder) return base::fail(std::string(ErrNotFolder));

  const int workers = workerCount(options.Workers, base::processors());

  std::string fallback;
  // The functions are tested before the call because calling an empty std::function throws.
  if (!options.ForceWalk && engines.readMFT && engines.isNTFSRoot && engines.isNTFSRoot(*abs)) {
    p.Phase.set(PhaseReadingNTFS);
    base::Result<index::Snapshot> snap = engines.readMFT(cancel, *abs, p);
    if (snap) {
      const Exclusions ex = NewExclusions(options.Exclude);
      snap->Exclusions = ex.Patterns();
      if (!ex.Empty()) {
        p.Phase.set(PhaseApplyingExclusions);
        // The reader is not handed the exclusions, so they are applied to its finished snapshot;
        // the walk leaves entries out while listing.
        base::Status st = apply(ex, cancel, *snap);
        if (!st) return std::unexpected(std::move(st.error()));
      }
      snap->Fallback.clear();
      return snap;
    }
    base::Error err = std::move(snap.error());
    // Cancellation must be told apart before the fallback, or a cancelled read would be reported
    // as an unavailable engine.
    if (err.is(base::Cancelled()) || (cancel.cancelled() && err.is(cancel.err()))) {
      return std::unexpected(std::move(err));
    }
    if (!options.AllowFallback) return std::unexpected(MFTError(std::move(err)));
    fallback = err.message();
    // The walk adds to these counters, so whatever the failed read counted would be counted on
    // top.
    for (std::atomic<uint64_t>* c : {&p.Files, &p.Folders, &p.Bytes, &p.Records, &p.TotalRecords, &p.Errors}) {
      c->exchange(0);
    }
  }

  p.Phase.set(PhaseScanning);
  base::Result<index::Snapshot> snap = walk(cancel, *abs, p, workers, options.Exclude);
  // Carries the reason the direct read failed; empty when none was tried.
  if (snap) snap->Fallback = std::move(fallback);
  return snap;
}

}  // namespace ostrel::scan
