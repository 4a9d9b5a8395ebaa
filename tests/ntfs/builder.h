#pragma once
// Builds FILE records and small in-memory volumes for the decoder and volume tests.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/volume.h"

namespace ostrel::ntfs::testing {

using Buf = std::vector<std::uint8_t>;

inline void put16(Buf& b, size_t off, std::uint16_t v) { detail::store(MutableBytes(b), off, v); }
inline void put32(Buf& b, size_t off, std::uint32_t v) { detail::store(MutableBytes(b), off, v); }
inline void put64(Buf& b, size_t off, std::uint64_t v) { detail::store(MutableBytes(b), off, v); }

inline Buf utf16(std::u16string_view s) {
  Buf out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Values of the resident attributes the decoder reads.
inline Buf standardInfo(std::uint64_t modified, std::uint32_t fileAttributes = 0x20) {
  Buf v(72, 0);
  put64(v, 8, modified);
  put32(v, 32, fileAttributes);
  return v;
}

inline Buf fileName(std::uint64_t parent, std::u16string_view name, std::uint8_t ns) {
  Buf v(66, 0);
  put64(v, 0, parent);
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = ns;
  Buf n = utf16(name);
  v.insert(v.end(), n.begin(), n.end());
  return v;
}

inline Buf volumeInformation(std::uint8_t major, std::uint8_t minor) {
  Buf v(12, 0);
  v[8] = major;
  v[9] = minor;
  return v;
}

struct NonResident {
  std::uint32_t type = kTypeData;
  std::int64_t startVCN = 0;
  std::int64_t lastVCN = 0;
  std::uint64_t allocated = 0;
  std::uint64_t dataSize = 0;
  std::uint64_t initialized = 0;
  std::optional<std::uint64_t> totalAllocated;  // makes the header 72 bytes
  Buf runList;                                  // the encoded runs, terminator included
  std::u16string name;
  std::uint16_t flags = 0;
};

class RecordBuilder {
 public:
  explicit RecordBuilder(size_t size = 1024) : size_(size) {}

  RecordBuilder& flags(std::uint16_t f) { flags_ = f; return *this; }
  RecordBuilder& sequence(std::uint16_t s) { sequence_ = s; return *this; }
  RecordBuilder& links(std::uint16_t n) { links_ = n; return *this; }
  RecordBuilder& base(std::uint64_t ref) { base_ = ref; return *this; }
  RecordBuilder& number(std::uint32_t n) { number_ = n; return *this; }  // the record's own number

  RecordBuilder& resident(std::uint32_t type, const Buf& value, std::u16string_view name = {}) {
    const size_t nameOff = 24;
    const size_t valueOff = align8(nameOff + 2 * name.size());
    Buf a(align8(valueOff + value.size()), 0);
    header(a, type, false, name.size(), 0, nameOff, name);
    put32(a, 16, static_cast<std::uint32_t>(value.size()));
    put16(a, 20, static_cast<std::uint16_t>(valueOff));
    std::copy(value.begin(), value.end(), a.begin() + valueOff);
    return raw(a);
  }

  RecordBuilder& nonResident(const NonResident& n) {
    const size_t nameOff = n.totalAllocated ? 72 : 64;
    const size_t runOff = align8(nameOff + 2 * n.name.size());
    Buf a(align8(runOff + n.runList.size()), 0);
    header(a, n.type, true, n.name.size(), n.flags, nameOff, n.name);
    put64(a, 16, static_cast<std::uint64_t>(n.startVCN));
    put64(a, 24, static_cast<std::uint64_t>(n.lastVCN));
    put16(a, 32, static_cast<std::uint16_t>(runOff));
    put64(a, 40, n.allocated);
    put64(a, 48, n.dataSize);
    put64(a, 56, n.initialized);
    if (n.totalAllocated) put64(a, 64, *n.totalAllocated);
    std::copy(n.runList.begin(), n.runList.end(), a.begin() + runOff);
    return raw(a);
  }

  // Any attribute bytes, taken as they are.
  RecordBuilder& raw(const Buf& attribute) {
    attrs_.insert(attrs_.end(), attribute.begin(), attribute.end());
    return *this;
  }

  size_t firstAttribute() const { return align8(48 + 2 * usaCount()); }
  size_t usaCount() const { return size_ / 512 + 1; }

  // The record as it is in memory after the fix-up (end marker and bytes in use set).
  Buf build() const {
    Buf r(size_, 0);
    std::memcpy(r.data(), "FILE", 4);
    put16(r, 4, 48);
    put16(r, 6, static_cast<std::uint16_t>(usaCount()));
    put16(r, 16, sequence_);
    put16(r, 18, links_);
    put16(r, 20, static_cast<std::uint16_t>(firstAttribute()));
    put16(r, 22, flags_);
    const size_t end = firstAttribute() + attrs_.size();
    put32(r, 24, static_cast<std::uint32_t>(end + 8));
    put32(r, 28, static_cast<std::uint32_t>(size_));
    put64(r, 32, base_);
    put32(r, 44, number_);
    std::copy(attrs_.begin(), attrs_.end(), r.begin() + firstAttribute());
    put32(r, end, kTypeEnd);
    return r;
  }

  // The record as it is on disk: the last two bytes of every 512-byte block
  // saved in the update sequence array and replaced by the sequence number.
  static Buf protect(Buf r, std::uint16_t usn = 0x0007) {
    const size_t u = detail::u16(Bytes(r), 4);
    const size_t n = detail::u16(Bytes(r), 6);
    put16(r, u, usn);
    for (size_t i = 1; i < n; ++i) {
      const size_t at = i * 512 - 2;
      r[u + 2 * i] = r[at];
      r[u + 2 * i + 1] = r[at + 1];
      put16(r, at, usn);
    }
    return r;
  }

  Buf protectedRecord() const { return protect(build()); }

 private:
  static size_t align8(size_t n) { return (n + 7) / 8 * 8; }

  static void header(Buf& a, std::uint32_t type, bool nonResident, size_t nameUnits, std::uint16_t flags,
                     size_t nameOff, std::u16string_view name) {
    put32(a, 0, type);
    put32(a, 4, static_cast<std::uint32_t>(a.size()));
    a[8] = nonResident ? 1 : 0;
    a[9] = static_cast<std::uint8_t>(nameUnits);
    put16(a, 10, static_cast<std::uint16_t>(nameOff));
    put16(a, 12, flags);
    Buf n = utf16(name);
    std::copy(n.begin(), n.end(), a.begin() + nameOff);
  }

  size_t size_;
  std::uint16_t flags_ = 0x0001;
  std::uint16_t sequence_ = 1;
  std::uint16_t links_ = 1;
  std::uint64_t base_ = 0;
  std::uint32_t number_ = 0;
  Buf attrs_;
};

// Encodes a run list with the smallest fields; an LCN of -1 is a sparse run.
inline Buf encodeRuns(const std::vector<Run>& runs) {
  Buf out;
  std::int64_t prev = 0;
  for (const Run& r : runs) {
    Buf count;
    for (std::uint64_t c = static_cast<std::uint64_t>(r.clusters); c != 0; c >>= 8) count.push_back(c & 0xFF);
    Buf offset;
    if (r.lcn >= 0) {
      std::int64_t d = r.lcn - prev;
      prev = r.lcn;
      do {
        offset.push_back(static_cast<std::uint8_t>(d & 0xFF));
        d >>= 8;  // arithmetic shift keeps the sign
      } while (!((d == 0 && !(offset.back() & 0x80)) || (d == -1 && (offset.back() & 0x80))));
    }
    out.push_back(static_cast<std::uint8_t>(offset.size() << 4 | count.size()));
    out.insert(out.end(), count.begin(), count.end());
    out.insert(out.end(), offset.begin(), offset.end());
  }
  out.push_back(0);
  return out;
}

// One $ATTRIBUTE_LIST entry naming the record that holds an attribute.
inline Buf listEntry(std::uint32_t type, std::uint64_t reference, std::uint8_t nameLength = 0,
                     std::int64_t startVCN = 0) {
  Buf e(32, 0);
  put32(e, 0, type);
  put16(e, 4, 32);
  e[6] = nameLength;
  e[7] = 26;
  put64(e, 8, static_cast<std::uint64_t>(startVCN));
  put64(e, 16, reference);
  return e;
}

// A volume held in memory. Records can be offered to the record query.
class MemoryVolume : public VolumeFile {
 public:
  explicit MemoryVolume(size_t size) : bytes(size, 0) {}

  base::Status readAt(MutableBytes buf, std::int64_t offset) override {
    if (offset < 0 || static_cast<size_t>(offset) > bytes.size() || buf.size() > bytes.size() - offset) {
      return base::fail("read beyond the memory volume");
    }
    std::memcpy(buf.data(), bytes.data() + offset, buf.size());
    return {};
  }

  base::Result<Buf> fileRecord(std::uint64_t number, std::int64_t recordSize) override {
    auto it = queryable.find(number);
    if (it == queryable.end()) return VolumeFile::fileRecord(number, recordSize);
    return it->second;
  }

  // Writes what fits of b at offset.
  void write(size_t offset, const Buf& b) {
    if (offset >= bytes.size()) return;
    std::copy_n(b.begin(), std::min(b.size(), bytes.size() - offset), bytes.begin() + offset);
  }

  Buf bytes;
  std::map<std::uint64_t, Buf> queryable;  // record number -> reply of the record query
};

// The reply of the record query for a record.
inline Buf recordReply(std::uint64_t reference, const Buf& record) {
  Buf r(12, 0);
  put64(r, 0, reference);
  put32(r, 8, static_cast<std::uint32_t>(record.size()));
  r.insert(r.end(), record.begin(), record.end());
  return r;
}

}  // namespace ostrel::ntfs::testing
