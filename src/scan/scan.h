#pragma once
// The scanner's entry: a folder or an NTFS volume root becomes a finished snapshot.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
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

// The direct master-file-table read of the NTFS volume whose root (mount
// point) is the absolute path. The NTFS layer supplies it.
using MFTReader =
    std::function<base::Result<index::Snapshot>(const base::Cancel&, const std::string& root, Progress&)>;

// How Run chooses its engine; tests replace the parts.
struct Engines {
  // Whether the absolute path is the root of an NTFS volume.
  std::function<bool(const std::string& root)> isNTFSRoot;
  // Empty when this build has no reader; NTFS roots are then walked.
  MFTReader readMFT;
};

// Detection from the mount table and the reader of this build.
Engines defaultEngines();
// The reader of this build: scanMFT (scan/mft.h).
MFTReader mftReader();
// A mount is NTFS when its type says so, or when its source (a block device
// or an image file) begins with an NTFS boot sector.
bool isNTFS(std::string_view type, const std::string& source);
bool isNTFSRoot(const std::string& root);

base::Result<index::Snapshot> RunWith(const base::Cancel& cancel, std::string_view path, Progress* progress,
                                      Options options, const Engines& engines);

}  // namespace ostrel::scan
