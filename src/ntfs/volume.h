#pragma once
// An open NTFS volume: its geometry, where its master file table lies, which
// table records are in use, and the pieces in which the table is read.
// Nothing here ever writes to the volume.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ntfs/record.h"

namespace ostrel::ntfs {

// The most bytes of the table one piece covers, and the most reader tasks.
// One reader: the table is read as one sequential stream, which the system's
// read-ahead keeps as fast as a plain read of the same bytes; readers taking
// pieces in turn through handles of their own each saw a broken sequence and
// read ahead in short bursts, which made a cold read about 1.6 times slower.
inline constexpr std::int64_t mftChunkSize = 2 * 1024 * 1024;
inline constexpr int mftMaxReaders = 1;

// Bytes whose start is a multiple of the alignment, as reads without system
// buffering need. Zero-filled unless made for overwriting.
class AlignedBuffer {
 public:
  struct ForOverwrite {};

  AlignedBuffer() = default;
  AlignedBuffer(size_t n, size_t alignment);
  // Left as the allocator gives it, so that no page is touched before the
  // first write into it.
  AlignedBuffer(size_t n, size_t alignment, ForOverwrite);

  std::uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  MutableBytes bytes() const noexcept { return {data_, size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> store_;
  std::uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One open handle on a volume. Reads at absolute byte offsets are safe from
// several threads at once.
class VolumeFile {
 public:
  virtual ~VolumeFile() = default;

  // Reads exactly buf.size() bytes from byte `offset` of the volume.
  virtual base::Status readAt(MutableBytes buf, std::int64_t offset) = 0;

  // Starts reading a range that will be wanted soon into the page cache and
  // returns at once; only a hint, which a backend may ignore.
  virtual void prefetch(std::int64_t /*offset*/, std::int64_t /*length*/) {}

  // The NTFS volume-data reply, in the layout of the Windows volume query
  // (128 bytes: geometry at 40..71, extended data with the version from 96).
  // By default it is computed from the boot sector and table records 0 and 3.
  virtual base::Result<std::vector<std::uint8_t>> volumeDataReply();

  // One table record by number, as the Windows record query replies: the file
  // reference (8 bytes), the record length (4 bytes), then the record. Only a
  // backend whose system keeps such a query has it; by default it fails.
  virtual base::Result<std::vector<std::uint8_t>> fileRecord(std::uint64_t number, std::int64_t recordSize);
};

// The volume-data reply computed from the volume's own structures.
base::Result<std::vector<std::uint8_t>> computeVolumeData(VolumeFile& f);

struct VolumeData {
  std::int64_t sector = 0;   // bytes per sector
  std::int64_t cluster = 0;  // bytes per cluster
  std::int64_t record = 0;   // bytes per file record
  std::int64_t length = 0;   // valid data length of the table
  std::int64_t start = 0;    // first cluster of the table
  std::int64_t clusters = 0; // clusters on the volume
};

// Takes the geometry from a volume-data reply and checks it.
base::Result<VolumeData> parseVolumeData(Bytes reply);

struct MftPiece {
  int seq = 0;                 // place among the pieces, from 0
  std::int64_t physical = 0;   // byte offset on the volume
  std::int64_t length = 0;     // bytes, a whole number of records
  std::uint64_t first = 0;     // number of its first record

  friend bool operator==(const MftPiece&, const MftPiece&) = default;
};

struct VolumeReader {
  std::shared_ptr<VolumeFile> f;  // the main handle
  std::int64_t sector = 0;
  std::int64_t cluster = 0;
  std::int64_t record = 0;
  std::int64_t length = 0;
  std::int64_t start = 0;
  std::int64_t clusters = 0;  // clusters on the volume; 0 when unknown
  std::string device;  // the device or image path; empty when there is none to reopen
  // The table's $BITMAP: bit n set means record n is in use. Filled by mftRuns.
  std::optional<std::vector<std::uint8_t>> bitmap;

  // A handle for one reader task: the device opened again, or the main
  // handle when there is no device to reopen.
  base::Result<std::shared_ptr<VolumeFile>> reader() const;

  // The table's data runs sorted by VCN, following its attribute list; also
  // loads `bitmap`.
  base::Result<std::vector<Run>> mftRuns();

  // The table cut into pieces of at most chunkBytes(), leaving out stretches
  // whose records are all free.
  base::Result<std::vector<MftPiece>> mftPieces(std::span<const Run> runs) const;

  // The largest whole number of records within mftChunkSize, at least one record.
  std::int64_t chunkBytes() const;

  bool inUse(std::uint64_t n) const;

  // Steps of mftRuns, open for tests.
  base::Result<std::vector<std::uint8_t>> readRuns(std::span<const Run> runs, std::int64_t size) const;
  std::optional<std::vector<std::uint8_t>> readBitmap(const Attribute& a) const;
  base::Result<AlignedBuffer> recordFromRuns(std::span<const Run> runs, std::uint64_t n) const;
  base::Result<AlignedBuffer> recordByNumber(std::uint64_t n) const;
};

// Opens the volume behind `path`: the file system mounted at that directory,
// or a block device or image file given directly, and checks its geometry.
base::Result<VolumeReader> openVolume(std::string_view path);

// The checks of openVolume over a handle that is already open. `device` is
// what reader() reopens; empty to share `f`.
base::Result<VolumeReader> openVolumeFile(std::shared_ptr<VolumeFile> f, std::string device);

}  // namespace ostrel::ntfs
