#pragma once
// The direct read of an NTFS volume's master file table. The reader takes
// the table's pieces in order and reads them through a handle of its own, a
// few parsers decode them, and the calling thread alone merges them, in table
// order, into the snapshot.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
#include "ntfs/volume.h"
#include "scan/progress.h"

namespace ostrel::scan {

// Reads the table of the NTFS volume mounted at root (absolute, clean), or
// of the device or image file that root names. A cancelled read fails with
// the error of cancel and returns no snapshot.
base::Result<index::Snapshot> scanMFT(const base::Cancel& cancel, const std::string& root, Progress& progress);

// Tables of up to this many records find a record's node through a list
// indexed by record number (4 bytes a record); larger ones through a map.
inline constexpr uint64_t mftDenseLimit = 32'000'000;

// The most tasks that decode the pieces the readers have read.
inline constexpr int mftMaxParsers = 4;

// Pieces of the table asked of the volume ahead of the readers.
inline constexpr size_t mftPrefetchPieces = 8;

// Pieces in flight at once, each with a buffer of its own: enough that the
// reader finds a free one while parsers and the merge hold the others.
inline constexpr size_t mftChunks = 8;

// How readMFT reads; tests replace the parts.
struct MFTSettings {
  // Opens the handle of one reader task; empty: VolumeReader::reader.
  std::function<base::Result<std::shared_ptr<ntfs::VolumeFile>>(const ntfs::VolumeReader&)> openReader;
  uint64_t denseLimit = mftDenseLimit;
};

// The read over a volume that is already open. Every thread it starts has
// ended, and every reader handle it opened is closed, when it returns.
base::Result<index::Snapshot> readMFT(const base::Cancel& cancel, const std::string& root, Progress& progress,
                                      ntfs::VolumeReader& volume, const MFTSettings& settings = {});

inline constexpr std::string_view ErrRootRecordMissing = "NTFS root record missing";
inline constexpr std::string_view ErrParentCycle = "MFT parent cycle; using directory scan";
// A record in use whose names are all DOS names, or that has none.
inline constexpr std::string_view ErrNoUsableName = "no usable file name; left out of the scan";

}  // namespace ostrel::scan
