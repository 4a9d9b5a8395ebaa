#pragma once
// The scanner's entry: a folder or an NTFS volume root becomes a finished snapshot.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
#include "scan/os.h"
#include "scan/progress.h"

namespace ostrel::scan {

// Scans path (absolute or relative) with the engine that fits it. progress
// may be null. A cancelled walk still succeeds, with a partial snapshot
// marked Cancelled; a cancelled master-file-table read fails.
base::Result<index::Snapshot> Run(const base::Cancel& cancel, std::string_view path, Progress* progress,
                                  Options options);

// "MFT scan unavailable: <cause>", testing as its cause.
base::Error MFTError(base::Error cause);

inline constexpr std::string_view ErrNotFolder = "choose a folder or drive";
inline constexpr std::string_view ErrFolderLink = "choose the real folder, rather than a symbolic link";

// The worker count of the walk: automatic (0 or less) is the usable
// processors clamped to 2..8; nothing exceeds 64.
int workerCount(int requested, int processors);

// The direct master-file-table read of one NTFS volume, given its root (the
// mount point) and the mounted file system. The NTFS layer supplies it.
using MFTReader =
    std::function<base::Result<index::Snapshot>(const base::Cancel&, const std::string& root, const os::Mount& volume,
                                                Progress&)>;

// How Run chooses its engine; tests replace the parts.
struct Engines {
  // The NTFS volume whose root is the absolute path, if it is one.
  std::function<std::optional<os::Mount>(const std::string& root)> ntfsVolume;
  // Empty when this build has no reader; NTFS roots are then walked.
  MFTReader readMFT;
};

// Detection from the mount table and the reader of this build.
Engines defaultEngines();
// The reader of this build (none yet).
MFTReader mftReader();
// Whether a mount is NTFS: its type says so, or its source begins with an
// NTFS boot sector.
bool isNTFS(const os::Mount& m);
std::optional<os::Mount> ntfsVolumeAt(const std::string& root);

base::Result<index::Snapshot> RunWith(const base::Cancel& cancel, std::string_view path, Progress* progress,
                                      Options options, const Engines& engines);

}  // namespace ostrel::scan
