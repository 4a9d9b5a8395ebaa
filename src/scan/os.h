#pragma once
// The scanner's operating-system backend: folder descriptors, raw listing
// buffers, per-entry status and targets. Everything else in the
// package is portable and reaches the system only through these calls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::scan::os {

using base::Error;
using base::Result;
using base::Status;

using Handle = int;
inline constexpr Handle NoHandle = -1;

// Opens a folder by its full path, never following a final link.
Result<Handle> openDirectory(const std::string& path);
// Opens the child folder name relative to an open folder.
Result<Handle> openRelative(Handle parent, std::string_view name);
void closeHandle(Handle h) noexcept;

// Which file a listed entry is: what a folder opened later must still be.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};
Result<FileKey> keyOf(Handle h);

inline constexpr size_t listingBytes = 262144;

// Fills buf with the next raw records of an open folder; 0 at its end.
Result<size_t> readListing(Handle dir, std::span<std::byte> buf);

// One record of a raw listing: the name and the type hint the listing gave.
struct Record {
  std::string_view name;
  uint8_t type;  // the listing's type hint (typeUnknown when none)
};
inline constexpr uint8_t typeUnknown = 0;
inline constexpr uint8_t typeDirectory = 4;

// Calls each for every record of one filled buffer in order, "." and ".."
// included, and stops at each's error. A damaged record ends the walk with
// one of the three record-check errors.
Status forEachRecord(std::span<const std::byte> buf, const std::function<Status(const Record&)>& each);

inline constexpr std::string_view ErrTruncatedRecord = "truncated directory metadata";
inline constexpr std::string_view ErrNameLength = "invalid directory name length";
inline constexpr std::string_view ErrRecordOffset = "invalid directory record offset";

// The status of one listed entry, read without opening it or following it.
struct EntryStatus {
  uint64_t size = 0;
  uint64_t allocated = 0;
  int64_t modified = 0;
  uint64_t fileID = 0;  // 0: no identity worth comparing (single link, or none)
  uint16_t flags = 0;   // index flag bits
  FileKey key;          // zero when the status could not be read
};
enum class StatOutcome { Listed, Vanished };

inline constexpr uint64_t unknownDevice = ~uint64_t(0);

// Reads the status of name in the open folder dir; rec.name is followed by a
// zero byte, as in a listing buffer. A folder on another
// device than scanDevice, or a mount root, is a folder link (reparse). A
// failure other than a vanished entry still lists it, marked incomplete.
StatOutcome statEntry(Handle dir, const Record& rec, uint64_t scanDevice, EntryStatus& out);

// The device a folder lives on, for statEntry; nullopt when unknown.
std::optional<uint64_t> deviceOf(const std::string& path);

// The path made absolute against the working folder, and cleaned.
Result<std::string> absolutePath(std::string_view path);

enum class TargetKind { Folder, FolderLink, Other };
// What path names, without following a final link.
Result<TargetKind> classifyTarget(const std::string& path);

// Raises the soft open-file limit to the hard one. Program start calls this
// once, before any scan, so that deep and wide walks do not run short.
Status raiseOpenFileLimit();

}  // namespace ostrel::scan::os
