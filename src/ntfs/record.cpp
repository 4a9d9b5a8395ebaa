#include "ntfs/record.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel::ntfs {

using base::Error;
using base::fail;
using base::Result;
using base::Status;
using detail::addCapped;
using detail::i64;
using detail::u16;
using detail::u32;
using detail::u64;

const Error& ErrInvalidRecord() {
  static const Error e = Error::sentinel("invalid NTFS record");
  return e;
}

namespace {

constexpr size_t kHeaderSize = 48;
// The update sequence guards the last two bytes of every block of this size.
constexpr size_t kFixupStride = 512;

Error invalidWith(const char* suffix) {
  return Error::framed(fmt::format("{}: {}", ErrInvalidRecord().message(), suffix), ErrInvalidRecord());
}

const Error& usaBounds() {
  static const Error e = invalidWith("update sequence bounds");
  return e;
}

const Error& tornSector() {
  static const Error e = invalidWith("torn sector");
  return e;
}

const Error& runLengthMismatch() {
  static const Error e = invalidWith("run length mismatch");
  return e;
}

const Error& numberMismatch() {
  static const Error e = invalidWith("record number mismatch");
  return e;
}

// Rank of a $FILE_NAME namespace: 0 for a DOS name (never chosen), -1 for an invalid byte.
int namespaceRank(std::uint8_t ns) {
  switch (ns) {
    case 0: return 1;  // POSIX
    case 1: return 2;  // Win32
    case 2: return 0;  // DOS
    case 3: return 3;  // Win32 and DOS
    default: return -1;
  }
}

// Calls each(vcn, lcn, clusters) for every run of a non-resident attribute,
// lcn -1 for a sparse run, and checks the list as runs() documents.
template <typename Each>
Status walkRuns(const Attribute& a, Each&& each) {
  const Bytes d = a.data;
  if (!a.nonResident || d.size() < 64) return fail(ErrInvalidRecord());
  const size_t offset = u16(d, 32);
  if (offset < 64 || offset >= d.size()) return fail(ErrInvalidRecord());

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t last = i64(d, 24);
  const std::int64_t first = i64(d, 16);
  std::int64_t vcn = first;
  std::int64_t lcn = 0;
  size_t pos = offset;
  for (;;) {
    if (pos >= d.size()) return fail(ErrInvalidRecord());  // no terminating 0
    const std::uint8_t h = d[pos];
    if (h == 0) {
      if (vcn == first) return fail(ErrInvalidRecord());  // no run at all
      // vcn has grown past the starting VCN here, so vcn - 1 cannot overflow.
      if (vcn - 1 != last) return fail(runLengthMismatch());
      return {};
    }
    const size_t s = h & 0x0F;
    const size_t t = h >> 4;
    if (s < 1 || s > 8 || t > 8 || d.size() - pos - 1 < s + t) return fail(ErrInvalidRecord());

    std::uint64_t count = 0;
    for (size_t i = 0; i < s; ++i) count |= std::uint64_t{d[pos + 1 + i]} << (8 * i);
    if (count == 0 || count > static_cast<std::uint64_t>(kMax) || vcn > kMax - static_cast<std::int64_t>(count)) {
      return fail(ErrInvalidRecord());
    }

    if (t == 0) {
      each(vcn, std::int64_t{-1}, static_cast<std::int64_t>(count));
    } else {
      std::uint64_t raw = 0;
      for (size_t i = 0; i < t; ++i) raw |= std::uint64_t{d[pos + 1 + s + i]} << (8 * i);
      if (t < 8 && (raw >> (8 * t - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * t);
      const auto delta = static_cast<std::int64_t>(raw);
      if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return fail(ErrInvalidRecord());
      each(vcn, lcn, static_cast<std::int64_t>(count));
    }
    vcn += static_cast<std::int64_t>(count);
    pos += 1 + s + t;
  }
}

constexpr std::uint32_t kFileAttrReparse = 0x400;
constexpr std::uint32_t kFileAttrCloud = 0x1000 | 0x40000 | 0x400000;  // offline, recall on open/data access
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601 to 1970

}  // namespace

namespace detail {

Error invalid() { return ErrInvalidRecord(); }

Error attributeBounds() {
  static const Error e = invalidWith("attribute bounds");
  return e;
}

Result<AttributeSpan> attributeSpanOf(Bytes r) {
  if (r.size() < kHeaderSize) return fail(invalid());
  const std::uint32_t used = u32(r, 24);
  const std::uint16_t first = u16(r, 20);
  if (used > r.size() || used < kHeaderSize || first < kHeaderSize || first >= used) return fail(invalid());
  return AttributeSpan{first, used};
}

}  // namespace detail

Status fixup(MutableBytes r, std::int64_t sectorSize) {
  if (r.size() < kHeaderSize || std::memcmp(r.data(), "FILE", 4) != 0 || sectorSize < 256 ||
      r.size() % static_cast<std::uint64_t>(sectorSize) != 0 || r.size() % kFixupStride != 0) {
    return fail(ErrInvalidRecord());
  }
  const size_t u = u16(r, 4);
  const size_t n = u16(r, 6);
  if (u < 8 || n != r.size() / kFixupStride + 1 || r.size() < u + 2 * n) return fail(usaBounds());
  const std::uint8_t usn0 = r[u];
  const std::uint8_t usn1 = r[u + 1];
  for (size_t i = 1; i < n; ++i) {
    const size_t at = i * kFixupStride - 2;
    if (r[at] != usn0 || r[at + 1] != usn1) return fail(tornSector());
    r[at] = r[u + 2 * i];
    r[at + 1] = r[u + 2 * i + 1];
  }
  return {};
}

Result<Bytes> Attribute::value() const {
  if (nonResident || data.size() < 24) return fail(ErrInvalidRecord());
  const std::uint32_t length = u32(data, 16);
  const std::uint16_t offset = u16(data, 20);
  if (offset < 24 || offset > data.size() || length > data.size() - offset) return fail(ErrInvalidRecord());
  return data.subspan(offset, length);
}

Result<std::optional<RecordInfo>> parseRaw(Bytes r, std::uint64_t number, std::int64_t cluster) {
  if (r.size() < kHeaderSize) return fail(ErrInvalidRecord());
  const std::uint16_t flags = u16(r, 22);
  if ((flags & 0x0001) == 0) return std::optional<RecordInfo>{};

  RecordInfo info;
  info.reference = (number & kRecordNumberMask) | (std::uint64_t{u16(r, 16)} << 48);
  info.base = u64(r, 32);
  info.links = u16(r, 18);
  info.directory = (flags & 0x0002) != 0;

  // Bytes that plain streams claim beyond the clusters their runs here span.
  // They count as damage only when the record holds every extent: no
  // attribute list and no later extent.
  bool extended = false;
  std::uint64_t beyondRuns = 0;
  Status walked = attributes(r, [&info, &extended, &beyondRuns, cluster](const Attribute& a) -> Status {
    switch (a.type) {
      case kTypeAttributeList:
        extended = true;
        return {};
      case kTypeStandardInformation: {
        auto v = a.value();
        if (!v) return fail(std::move(v.error()));
        if (v->size() < 36) return fail(ErrInvalidRecord());
        info.modified = static_cast<std::int64_t>(u64(*v, 8) / kTicksPerSecond) - kEpochDelta;
        const std::uint32_t attrs = u32(*v, 32);
        info.reparse = (attrs & kFileAttrReparse) != 0;
        info.cloud = (attrs & kFileAttrCloud) != 0;
        return {};
      }
      case kTypeFileName: {
        auto v = a.value();
        if (!v) return fail(std::move(v.error()));
        if (v->size() < 66) return fail(ErrInvalidRecord());
        const size_t units = (*v)[64];
        if (v->size() < 66 + 2 * units) return fail(ErrInvalidRecord());
        const int rank = namespaceRank((*v)[65]);
        if (rank < 0) return fail(ErrInvalidRecord());
        if (rank > 0 && info.names < std::numeric_limits<std::uint16_t>::max()) ++info.names;
        if (rank > info.rank) {
          info.rank = static_cast<std::uint8_t>(rank);
          info.parent = u64(*v, 0);
          info.name = v->subspan(66, 2 * units);
        }
        return {};
      }
      case kTypeData: {
        if (!a.nonResident) {
          auto v = a.value();
          if (!v) return fail(std::move(v.error()));
          info.size = addCapped(info.size, v->size());
          return {};
        }
        // What the runs store, not what the header claims: a stream can be one
        // hole without the sparse flag (a fresh volume's bad-cluster list).
        std::uint64_t stored = 0;
        Status s = walkRuns(a, [&stored](std::int64_t, std::int64_t lcn, std::int64_t count) {
          // A damaged starting VCN can make the runs span more than 2^63 clusters.
          if (lcn >= 0) stored = addCapped(stored, static_cast<std::uint64_t>(count));
        });
        if (!s) return s;
        std::uint64_t bytes = 0;
        if (cluster > 0 && __builtin_mul_overflow(stored, static_cast<std::uint64_t>(cluster), &bytes)) {
          bytes = std::numeric_limits<std::uint64_t>::max();
        }
        info.allocated = addCapped(info.allocated, bytes);
        if ((a.flags & (kAttrCompressed | kAttrSparse)) != 0) info.sparse = true;
        if (i64(a.data, 16) != 0) {  // a later extent: the first holds the stream's size
          extended = true;
          return {};
        }
        std::uint64_t logical = u64(a.data, 48);
        if ((a.flags & (kAttrCompressed | kAttrSparse)) != 0) {
          if (a.data.size() < 72) return fail(ErrInvalidRecord());
          if (a.nameLength != 0 && (a.flags & kAttrSparse) != 0) logical = std::min(logical, u64(a.data, 64));
        } else {
          // A plain stream has clusters for every byte it holds; a size beyond
          // them is damage (a cross-linked copy claiming more than it has).
          const std::uint64_t limit = u64(a.data, 40);
          if (logical > limit) {
            info.overstated = addCapped(info.overstated, logical - limit);
            logical = limit;
          }
          std::uint64_t spanned = 0;
          const auto last = static_cast<std::uint64_t>(i64(a.data, 24));  // at least 0: the runs checked out
          if (cluster > 0 && !__builtin_mul_overflow(last + 1, static_cast<std::uint64_t>(cluster), &spanned) &&
              logical > spanned) {
            beyondRuns = addCapped(beyondRuns, logical - spanned);
          }
        }
        info.size = addCapped(info.size, logical);
        return {};
      }
      default:
        return {};
    }
  });
  if (!walked) return fail(std::move(walked.error()));
  if (info.base == 0 && !extended && beyondRuns != 0) {
    info.size = info.size > beyondRuns ? info.size - beyondRuns : 0;
    info.overstated = addCapped(info.overstated, beyondRuns);
  }
  return info;
}

Result<std::vector<Run>> runs(const Attribute& a) {
  std::vector<Run> out;
  Status s = walkRuns(a, [&out](std::int64_t vcn, std::int64_t lcn, std::int64_t count) {
    out.push_back({vcn, lcn, count});
  });
  if (!s) return fail(std::move(s.error()));
  return out;
}

Status checkNumber(Bytes r, std::uint64_t number) {
  if (r.size() < kHeaderSize) return fail(ErrInvalidRecord());
  if (u16(r, 4) < 0x30) return {};  // the older layout has no number field
  if (u32(r, 0x2C) != static_cast<std::uint32_t>(number)) return fail(numberMismatch());
  return {};
}

}  // namespace ostrel::ntfs
