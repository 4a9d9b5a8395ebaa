#pragma once
// What the header says about the target and the last scan: the drive picker's
// text, the drive's usage, the scan's totals and the conditions that make them
// incomplete. Pure: the widgets draw what these return.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"
#include "platform/drives.h"

namespace ostrel::desktop {

// The drive whose mount point is "/", else the first; "" for no drives.
std::string systemDrive(const std::vector<platform::Drive>& drives);

// A path without one trailing separator, unless it is nothing but that.
std::string_view withoutTrailingSeparator(std::string_view path);

// "Name (mount point)", "Local Disk (mount point)" without a label; for a
// Windows drive the mount point is its letter and colon.
std::string driveTitle(const platform::Drive& d);

// Whether target names a whole drive: a bare root ("", "/", "C:") or the
// mount point of a listed drive.
bool namesDrive(const std::vector<platform::Drive>& drives, std::string_view target);

// The drive picker's text.
std::string targetLabel(const std::vector<platform::Drive>& drives, bool drivesReady, std::string_view target);

// The drive's used bytes, Total − Free; 0 when Free exceeds Total, so that a
// volume that reports nonsense shows an empty bar, not a wrapped figure.
uint64_t usedBytes(const platform::Drive& d);
// used · 100 / Total; 0 for a drive without a size.
double usedPercent(const platform::Drive& d);

// The base's root totals with the hidden metadata entries counted back in.
index::Node scanTotals(const index::Snapshot& base, const std::vector<index::ID>& meta, bool metaHidden);
// The hidden metadata entries' bytes in the metric.
uint64_t metadataBytes(const index::Snapshot& base, const std::vector<index::ID>& meta, bool allocated);

// "NTFS MFT" for an engine that read the master file table, else "Directory scan".
std::string_view engineName(std::string_view engine);
// Whole minutes and the seconds left: "75:03".
std::string elapsedText(std::chrono::steady_clock::duration d);
// The progress line; fraction < 0 when the total is not known.
std::string scanningText(std::string_view target, double fraction);

// The start page's message.
std::string emptyMessage(bool scanning, bool admin);

}  // namespace ostrel::desktop
