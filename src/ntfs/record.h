#pragma once
// Decoding of NTFS master-file-table records. Everything works in place on
// the caller's bytes: attributes, values and names are views into the record,
// valid only while the caller keeps that buffer. Only the run list allocates.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "ntfs/bytes.h"

namespace ostrel::ntfs {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Attribute type codes this package and its callers look at.
inline constexpr std::uint32_t kTypeStandardInformation = 0x10;
inline constexpr std::uint32_t kTypeAttributeList = 0x20;
inline constexpr std::uint32_t kTypeFileName = 0x30;
inline constexpr std::uint32_t kTypeVolumeInformation = 0x70;
inline constexpr std::uint32_t kTypeData = 0x80;
inline constexpr std::uint32_t kTypeBitmap = 0xB0;
inline constexpr std::uint32_t kTypeEnd = 0xFFFFFFFF;

// Attribute flags.
inline constexpr std::uint16_t kAttrCompressed = 0x0001;
inline constexpr std::uint16_t kAttrSparse = 0x8000;

// Record numbers are the low 48 bits of a file reference.
inline constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;

// The one error of the decoder, "invalid NTFS record"; some failures carry a
// suffix ("invalid NTFS record: torn sector") and still test as this error.
const base::Error& ErrInvalidRecord();

struct Attribute {
  std::uint32_t type = 0;
  bool nonResident = false;
  std::uint8_t nameLength = 0;  // UTF-16 units; 0 for an unnamed attribute
  std::uint16_t flags = 0;
  Bytes data;  // the whole attribute, header included, to its declared length

  // The value of a resident attribute.
  base::Result<Bytes> value() const;
};

struct Run {
  std::int64_t vcn = 0;
  std::int64_t lcn = 0;  // -1 for a sparse run
  std::int64_t clusters = 0;

  friend bool operator==(const Run&, const Run&) = default;
};

struct RecordInfo {
  std::uint64_t reference = 0;  // record number, sequence number in the top 16 bits
  std::uint64_t parent = 0;     // from the chosen name; 0 without one
  std::uint64_t base = 0;       // non-zero for an extension record
  Bytes name;                   // chosen name, UTF-16LE; empty without one
  std::uint8_t rank = 0;        // 1 POSIX, 2 Win32, 3 Win32 and DOS; 0 without a name
  // $FILE_NAME attributes other than DOS names. The header's link count also
  // counts a separate DOS name, so this is what tells hard links apart.
  std::uint16_t names = 0;
  std::uint64_t size = 0;       // logical bytes of all data streams
  // Bytes on disk of the non-resident data streams: the clusters of their
  // runs that are not sparse, in every extent the record holds.
  std::uint64_t allocated = 0;
  std::int64_t modified = 0;    // Unix seconds; 0 without $STANDARD_INFORMATION
  std::uint16_t links = 0;
  bool directory = false;
  bool reparse = false;
  bool cloud = false;
  bool sparse = false;  // a non-resident data stream is sparse or compressed
  // Bytes cut off size: what plain (neither sparse nor compressed) streams
  // claimed beyond their allocated clusters.
  std::uint64_t overstated = 0;
};

// Checks a raw FILE record and undoes its update-sequence protection in place.
// The protection covers every 512-byte block whatever the sector size.
base::Status fixup(MutableBytes record, std::int64_t sectorSize);

// Summarises one fixed-up record; nullopt when the record is not in use.
// cluster is the volume's bytes per cluster.
base::Result<std::optional<RecordInfo>> parseRaw(Bytes record, std::uint64_t number, std::int64_t cluster);

// Whether a record sits where it says it does: records of the NTFS 3.1
// layout (update sequence at 0x30 or later) keep their own number at 0x2C.
base::Status checkNumber(Bytes record, std::uint64_t number);

// Decodes the data-run list of a non-resident attribute.
base::Result<std::vector<Run>> runs(const Attribute& a);

namespace detail {
struct AttributeSpan {
  std::uint32_t first;
  std::uint32_t used;
};
base::Result<AttributeSpan> attributeSpanOf(Bytes record);
base::Error invalid();
base::Error attributeBounds();
}  // namespace detail

// Calls visit(const Attribute&) -> base::Status once per attribute of a
// fixed-up record, in record order. The first error of visit ends the walk
// and is returned unchanged.
template <typename Visit>
base::Status attributes(Bytes record, Visit&& visit) {
  auto span = detail::attributeSpanOf(record);
  if (!span) return base::fail(std::move(span.error()));
  const size_t used = span->used;
  size_t o = span->first;
  for (;;) {
    if (o + 4 > used) return base::fail(detail::invalid());  // no end marker
    const std::uint32_t type = detail::u32(record, o);
    if (type == kTypeEnd) return {};
    if (o + 16 > used) return base::fail(detail::invalid());
    const std::uint32_t length = detail::u32(record, o + 4);
    const bool nonResident = record[o + 8] != 0;
    if (length < (nonResident ? 64u : 24u) || length % 8 != 0 || length > used - o) {
      return base::fail(detail::attributeBounds());
    }
    const Attribute a{type, nonResident, record[o + 9], detail::u16(record, o + 12), record.subspan(o, length)};
    if (base::Status s = visit(a); !s) return s;
    o += length;
  }
}

}  // namespace ostrel::ntfs
