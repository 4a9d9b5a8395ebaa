#pragma once
// Snapshot files (".ostrel"): gzip members whose joined bytes are a 20-byte
// header, a JSON information block, 52-byte node records and the name arena.
// Snapshot::Save (declared in snapshot.h) writes one; LoadSnapshot reads one
// back and refuses anything that is not a proper tree.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::index {

class ByteReader;

inline constexpr std::array<char, 8> snapshotMagic = {'V', 'O', 'R', 'N', 'A', 'K', 'E', 0x01};
inline constexpr size_t snapshotHeaderBytes = 20;
inline constexpr size_t snapshotRecordBytes = 52;
inline constexpr uint64_t maxSnapshotBytes = 128ull << 20;  // records and names
inline constexpr uint32_t maxSnapshotMetadata = 1 << 20;
inline constexpr size_t snapshotBatch = 8192;  // records per batch and cancellation poll

struct SnapshotHeader {
  std::array<char, 8> Magic{};
  uint32_t Records = 0;
  uint32_t Names = 0;
  uint32_t Metadata = 0;
};

// The information block.
struct SnapshotInfo {
  std::string Path;
  std::string Root;
  std::string Engine;
  std::string Fallback;
  std::chrono::system_clock::time_point Started{};
  std::chrono::nanoseconds Elapsed{0};
  bool Cancelled = false;
  uint64_t Errors = 0;
  uint64_t SkippedLinks = 0;
  uint64_t HardLinks = 0;
  uint64_t Unresolved = 0;
  std::vector<Issue> Issues;
  std::vector<std::string> Exclusions;
  uint64_t Excluded = 0;
  Node Total = blankNode();
};

SnapshotInfo snapshotInfoOf(const Snapshot& s);
// Compact JSON, keys in field order; "Started" in the local time zone.
std::string encodeSnapshotInfo(const SnapshotInfo& info);
Result<SnapshotInfo> decodeSnapshotInfo(std::string_view json);

// The 52-byte little-endian record of n at dst.
void encodeNode(char* dst, const Node& n) noexcept;
Node decodeNode(const char* src) noexcept;

// The header and the information block at the front of a decompressed stream.
Result<std::pair<SnapshotHeader, SnapshotInfo>> readSnapshotHeader(ByteReader& r);

// The structure checks of a loaded snapshot: a tree below a folder root in
// which every record is reached once, names lie in the arena and files have
// no children; and no folder's children add up to more bytes (logical or
// allocated) than the folder's total, nor past what 64 bits hold. Polls
// cancel as a load does.
Status validateSnapshot(const Snapshot& s, const base::Cancel& cancel);

// One decoding pass over the bytes of a file; with parallel set, a file of
// several members is decompressed by the segment stream.
Result<Snapshot> decodeSnapshot(const base::Cancel& cancel, std::span<const char> file, bool parallel);
// The parallel pass, then the sequential one when a member failed.
Result<Snapshot> loadSnapshotBytes(const base::Cancel& cancel, std::span<const char> file);

Result<Snapshot> LoadSnapshot(const base::Cancel& cancel, const std::string& path);

// Snapshot::Save; afterWrite runs on the writing task after each member is
// written (tests use it to act half-way).
Status saveSnapshot(const Snapshot& s, const base::Cancel& cancel, std::string_view path,
                    const std::function<void()>& afterWrite);

// What Save refuses before it touches the disk.
const Error& ErrSnapshotTooLarge();   // "snapshot exceeds the 128 MiB uncompressed history limit"
const Error& ErrSnapshotMetadata();   // "snapshot metadata too large"
const Error& ErrSnapshotUnsupported();  // "unsupported or oversized Ostrel snapshot"
const Error& ErrSnapshotTrailing();   // "unexpected trailing snapshot data"

// The temporary file's name before its random part, in the target's folder.
inline constexpr std::string_view snapshotTempPrefix = ".snapshot-";

}  // namespace ostrel::index
