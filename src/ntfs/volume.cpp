/*
 * Locates the NTFS master file table on a volume and cuts it into the pieces a scan has to read.
 * openVolume resolves a path to a device, and openVolumeFile turns the volume reply, by default
 * computed from the boot sector, into the geometry of a VolumeReader. mftRuns then maps the
 * table's extents, starting from record 0, and loads the in-use bitmap as a side effect; mftPieces
 * uses that bitmap to leave out stretches without a used record, so mftRuns has to run first.
 * parseVolumeData's geometry checks bound products that later code forms unchecked, such as start
 * * cluster.
 */
#include "ntfs/volume.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "ntfs/os.h"

namespace ostrel::ntfs {

using base::Error;
using base::fail;
using base::Result;
using base::Status;
using detail::i64;
using detail::store;
using detail::u16;
using detail::u32;
using detail::u64;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Cap on what readRuns loads into memory, for attribute lists and bitmaps alike. A bitmap of 16
// MiB still covers 134,217,728 records.
constexpr std::uint64_t kAttributeLimit = 16 * 1024 * 1024;
constexpr std::int64_t kMaxCluster = 2 * 1024 * 1024;

// The last test keeps start * cluster within 63 bits. Since record is a multiple of sector, a
// record-sized read also suits a device that wants whole sectors.
bool geometryOK(const VolumeData& g) {
  return g.sector >= 256 && g.sector <= 65536 && g.cluster >= g.sector && g.cluster <= kMaxCluster &&
         g.record >= 512 && g.record <= 65536 && g.record % g.sector == 0 && g.length > 0 && g.start > 0 &&
         g.start <= kMax / g.cluster;
}

Error badMapping() { return Error("incomplete or sparse MFT run mapping"); }

// Reads table record n where the runs place it and undoes its protection.
Result<AlignedBuffer> readRecord(VolumeFile& f, std::span<const Run> runs, const VolumeData& g, std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(kMax / g.record)) return fail(ErrInvalidRecord());
  using Wide = __int128;
  // Run fields can reach 2^63 - 1 on a damaged volume, so the byte positions are worked out in 128
  // bits and narrowed after the range check below.
  const Wide begin = Wide(n) * g.record;
  const Wide end = begin + g.record;
  for (const Run& r : runs) {
    if (r.lcn < 0) continue;
    const Wide from = Wide(r.vcn) * g.cluster;
    const Wide to = (Wide(r.vcn) + r.clusters) * g.cluster;
    // The record has to lie wholly inside one run. With 1024-byte records and 4096-byte clusters,
    // record 5 covers table bytes 5120 to 6144, so a run at VCN 0 with 2 clusters (bytes 0 to
    // 8192) holds it, 5120 bytes past its start. A record split over two runs matches neither and
    // ends in the error after the loop.
    if (from > begin || to < end) continue;
    const Wide at = Wide(r.lcn) * g.cluster + begin - from;
    if (at > kMax - g.record) return fail(ErrInvalidRecord());
    AlignedBuffer buf(static_cast<size_t>(g.record), static_cast<size_t>(g.sector));
    if (Status s = f.readAt(buf.bytes(), static_cast<std::int64_t>(at)); !s) return fail(std::move(s.error()));
    if (Status s = fixup(buf.bytes(), g.sector); !s) return fail(std::move(s.error()));
    return buf;
  }
  return fail(Error("MFT continuation not in mapped extents"));
}

// Saturates instead of truncating: a damaged cluster size of 2^32 + 4096 would otherwise wrap to a
// plausible 4096 and pass geometryOK.
std::uint32_t clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Size in bytes of a power-of-two exponent field, 0 when it does not fit 32 bits.
std::uint64_t exponentSize(unsigned shift) { return shift < 32 ? std::uint64_t{1} << shift : 0; }

}  // namespace

// Zeroes the alignment gap as well as the n usable bytes. readRuns relies on the zeroes for ranges
// that no run fills.
AlignedBuffer::AlignedBuffer(size_t n, size_t alignment) : AlignedBuffer(n, alignment, ForOverwrite{}) {
  std::memset(store_.get(), 0, n + (data_ - store_.get()));
}

// Allocates alignment extra bytes and starts data_ at the first aligned address, as direct reads
// need aligned memory. The contents stay uninitialised.
AlignedBuffer::AlignedBuffer(size_t n, size_t alignment, ForOverwrite) {
  if (alignment == 0) alignment = 1;
  store_ = std::make_unique_for_overwrite<std::uint8_t[]>(n + alignment);
  const auto addr = reinterpret_cast<std::uintptr_t>(store_.get());
  // An address 16 bytes past a 512-byte boundary is moved on by 496. The outer remainder turns a
  // full 512 into 0 when the address is aligned already.
  data_ = store_.get() + (alignment - addr % alignment) % alignment;
  size_ = n;
}

Result<std::vector<std::uint8_t>> VolumeFile::volumeDataReply() { return computeVolumeData(*this); }

// The Linux backend keeps this default, so recordByNumber fails there and continuation records
// have to be found through the runs.
Result<std::vector<std::uint8_t>> VolumeFile::fileRecord(std::uint64_t, std::int64_t) {
  return fail(Error("NTFS file record query unavailable on this system"));
}

// Fills a 128-byte reply at the offsets parseVolumeData reads. Unusable geometry is not an error
// here: the reply goes back with its length still 0, and parseVolumeData refuses it. Read failures
// and damaged records are returned as errors.
Result<std::vector<std::uint8_t>> computeVolumeData(VolumeFile& f) {
  AlignedBuffer boot(512, 512);
  if (Status s = f.readAt(boot.bytes(), 0); !s) return fail(std::move(s.error()));
  const Bytes b = boot.bytes();
  if (std::memcmp(b.data() + 3, "NTFS    ", 8) != 0) return fail(Error("no NTFS boot sector"));

  const std::uint64_t bps = u16(b, 11);
  // Sectors per cluster above 128 is the negative exponent form: 2^(256 - v).
  const std::uint8_t spcField = b[13];
  // A field of 244 means 2^12 = 4096 sectors, which is 2 MiB with 512-byte sectors. An exponent of
  // 32 or more gives 0, and the geometry check then fails.
  const std::uint64_t spc = spcField <= 0x80 ? spcField : exponentSize(256u - spcField);
  const std::uint64_t cluster = bps * spc;
  // Clusters per record below 0 gives the record size as 2^-v bytes.
  const auto cprField = static_cast<std::int8_t>(b[64]);
  // A field byte of 0xF6 is -10 as a signed number, so records are 2^10 = 1024 bytes whatever the
  // cluster size.
  const std::uint64_t record = cprField > 0   ? static_cast<std::uint64_t>(cprField) * cluster
                               : cprField < 0 ? exponentSize(static_cast<unsigned>(-cprField))
                                              : 0;
  const std::int64_t start = i64(b, 48);
  const std::uint64_t sectors = u64(b, 40);

  std::vector<std::uint8_t> reply(128, 0);
  const MutableBytes out(reply);
  store<std::uint64_t>(out, 0, u64(b, 72));  // serial number
  store<std::uint64_t>(out, 8, sectors);
  store<std::uint64_t>(out, 16, spc != 0 ? sectors / spc : 0);
  store<std::uint32_t>(out, 40, clamp32(bps));
  store<std::uint32_t>(out, 44, clamp32(cluster));
  store<std::uint32_t>(out, 48, clamp32(record));
  store<std::uint32_t>(out, 52, cluster != 0 ? clamp32(record / cluster) : 0);
  store<std::int64_t>(out, 64, start);
  store<std::int64_t>(out, 72, i64(b, 56));  // mirror

  // The length 1 is a placeholder that satisfies geometryOK; the real length is known only after
  // record 0 has been read.
  VolumeData g{static_cast<std::int64_t>(bps), clamp32(cluster), clamp32(record), 1, start};
  // Geometry that cannot be read leaves the length 0, which the checks refuse.
  if (!geometryOK(g)) return reply;
  // The volume's size bounds the table, so it must be one the device really
  // holds: its last sector has to be readable.
  if (sectors == 0 || sectors > static_cast<std::uint64_t>(kMax) / bps) return reply;
  AlignedBuffer last(static_cast<size_t>(bps), static_cast<size_t>(bps));
  if (Status s = f.readAt(last.bytes(), static_cast<std::int64_t>((sectors - 1) * bps)); !s) {
    return fail(std::move(s.error()));
  }

  // Record 0 holds the table's own run list, so a provisional run just long enough for that record
  // gets it read first. The count rounds up: 1 cluster for a 1024-byte record in 4096-byte
  // clusters, 8 for a 4096-byte record in 512-byte clusters.
  const Run first{0, start, (g.record + g.cluster - 1) / g.cluster};
  auto r0 = readRecord(f, std::span(&first, 1), g, 0);
  if (!r0) return fail(std::move(r0.error()));
  std::optional<std::int64_t> valid;
  std::vector<Run> table;
  Status walked = attributes(r0->bytes(), [&](const Attribute& a) -> Status {
    // Takes the first unnamed non-resident data attribute that starts at VCN 0, since that
    // extent's header carries the stream's sizes.
    if (a.type != kTypeData || a.nameLength != 0 || !a.nonResident || i64(a.data, 16) != 0 || valid) return {};
    auto rs = runs(a);
    if (!rs) return fail(std::move(rs.error()));
    table = std::move(*rs);
    valid = i64(a.data, 56);  // initialised size
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  if (!valid) return fail(ErrInvalidRecord());
  store<std::int64_t>(out, 56, *valid);

  // Record 3 is looked up through the runs of record 0 alone, without following an attribute list.
  auto r3 = readRecord(f, table, g, 3);  // $Volume
  if (!r3) return fail(std::move(r3.error()));
  std::optional<std::pair<std::uint8_t, std::uint8_t>> version;
  walked = attributes(r3->bytes(), [&](const Attribute& a) -> Status {
    if (a.type != kTypeVolumeInformation || a.nonResident) return {};
    auto v = a.value();
    if (!v) return fail(std::move(v.error()));
    if (v->size() < 12) return fail(ErrInvalidRecord());
    version = {(*v)[8], (*v)[9]};
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  if (!version) return fail(ErrInvalidRecord());
  store<std::uint32_t>(out, 96, 32);  // bytes of extended data
  store<std::uint16_t>(out, 100, version->first);
  store<std::uint16_t>(out, 102, version->second);
  store<std::uint32_t>(out, 104, clamp32(bps));
  return reply;
}

// Refuses what the rest of the reader could not handle. The version is checked only when the reply
// is long enough to hold it; 3.0 and 3.1 pass.
Result<VolumeData> parseVolumeData(Bytes reply) {
  if (reply.size() < 96) return fail(Error("short NTFS volume response"));
  const VolumeData g{u32(reply, 40), u32(reply, 44), u32(reply, 48), i64(reply, 56), i64(reply, 64), i64(reply, 16)};
  if (!geometryOK(g) || g.clusters <= 0) return fail(Error("unsupported NTFS geometry"));
  if (reply.size() >= 104) {
    const std::uint16_t major = u16(reply, 100);
    const std::uint16_t minor = u16(reply, 102);
    if (major != 3 || minor > 1) return fail(Error("unsupported NTFS version"));
  }
  return g;
}

// The caller's device string is what lets reader() open further handles. With an empty one,
// readers share f.
Result<VolumeReader> openVolumeFile(std::shared_ptr<VolumeFile> f, std::string device) {
  auto reply = f->volumeDataReply();
  if (!reply) return fail(Error::wrap("NTFS metadata", std::move(reply.error())));
  auto g = parseVolumeData(*reply);
  if (!g) return fail(std::move(g.error()));
  VolumeReader v;
  v.f = std::move(f);
  v.sector = g->sector;
  v.cluster = g->cluster;
  v.record = g->record;
  v.length = g->length;
  v.start = g->start;
  v.clusters = g->clusters;
  v.device = std::move(device);
  return v;
}

Result<VolumeReader> openVolume(std::string_view path) {
  // Failures to find or open the device get this hint, with the cause kept inside the error.
  // Errors from openVolumeFile are passed on without it.
  auto unavailable = [](Error cause) {
    std::string text =
        fmt::format("direct NTFS access unavailable ({}); run as root for MFT scanning", cause.message());
    return fail(Error::framed(std::move(text), std::move(cause)));
  };
  auto device = volumeDevice(path);
  if (!device) return unavailable(std::move(device.error()));
  auto f = openDevice(*device, Access::Random);
  if (!f) return unavailable(std::move(f.error()));
  return openVolumeFile(std::shared_ptr<VolumeFile>(std::move(*f)), std::move(*device));
}

Result<std::shared_ptr<VolumeFile>> VolumeReader::reader() const {
  if (device.empty()) return f;
  // The system's usual read-ahead, as a plain read of the table gets: asking
  // for sequential read-ahead doubled its window and made the reader's reads
  // slower, about 1.08 times a plain pread's on a virtual disk.
  auto h = openDevice(device, Access::Random);
  if (!h) return fail(std::move(h.error()));
  return std::shared_ptr<VolumeFile>(std::move(*h));
}

// Rounds the chunk size down to whole records, but to no less than one, so that cutting by chunks
// does not split a record. For 4096-byte records, a chunk of 10000 would become 8192.
std::int64_t VolumeReader::chunkBytes() const {
  if (record <= 0) return mftChunkSize;
  return std::max(record, mftChunkSize / record * record);
}

// Answers true without a bitmap or past its end, so that a record of unknown state is read, not
// skipped. Record 10 is bit 2 of byte 1.
bool VolumeReader::inUse(std::uint64_t n) const {
  if (!bitmap || n / 8 >= bitmap->size()) return true;
  return ((*bitmap)[n / 8] >> (n % 8)) & 1;
}

Result<std::vector<std::uint8_t>> VolumeReader::readRuns(std::span<const Run> runs, std::int64_t size) const {
  // The cast turns a negative size into a huge one, so this test refuses both.
  if (static_cast<std::uint64_t>(size) > kAttributeLimit) return fail(Error("oversized NTFS attribute list"));
  // Rounded up so that reads cover whole clusters: 5000 bytes become 8192 with 4096-byte clusters.
  // The result is cut back to size at the end.
  const std::int64_t padded = (size + cluster - 1) / cluster * cluster;
  AlignedBuffer buf(static_cast<size_t>(padded), static_cast<size_t>(sector));
  const std::int64_t max = kMax / cluster;
  for (const Run& r : runs) {
    // A negative VCN would place the read before the buffer.
    if (r.lcn < 0 || r.vcn < 0 || r.lcn > max || r.vcn > max || r.clusters > max) return fail(ErrInvalidRecord());
    const std::int64_t at = r.vcn * cluster;
    if (at >= size) break;
    const std::int64_t n = std::min(r.clusters * cluster, padded - at);
    if (Status s = f->readAt(buf.bytes().subspan(static_cast<size_t>(at), static_cast<size_t>(n)), r.lcn * cluster);
        !s) {
      return fail(std::move(s.error()));
    }
  }
  return std::vector<std::uint8_t>(buf.data(), buf.data() + size);
}

// The bitmap is only an aid to skipping, so any trouble with it yields nullopt, not an error, and
// all records then count as in use.
std::optional<std::vector<std::uint8_t>> VolumeReader::readBitmap(const Attribute& a) const {
  if (!a.nonResident) {
    auto v = a.value();
    if (!v || v->empty()) return std::nullopt;
    return std::vector<std::uint8_t>(v->begin(), v->end());
  }
  if (a.data.size() < 64 || i64(a.data, 16) != 0) return std::nullopt;
  auto rs = runs(a);
  if (!rs) return std::nullopt;
  const std::int64_t size = i64(a.data, 48);
  std::int64_t total = 0;
  for (const Run& r : *rs) {
    std::int64_t bytes = 0;
    if (r.lcn < 0 || __builtin_mul_overflow(r.clusters, cluster, &bytes) ||
        __builtin_add_overflow(total, bytes, &total)) {
      return std::nullopt;
    }
  }
  // Bytes that no run covers would stay zero in readRuns and mark their records as free, so a list
  // too short for the size is rejected.
  if (total < size) return std::nullopt;
  auto content = readRuns(*rs, size);
  if (!content) return std::nullopt;
  return std::move(*content);
}

Result<AlignedBuffer> VolumeReader::recordFromRuns(std::span<const Run> runs, std::uint64_t n) const {
  return readRecord(*f, runs, VolumeData{sector, cluster, record, length, start}, n);
}

Result<AlignedBuffer> VolumeReader::recordByNumber(std::uint64_t n) const {
  auto reply = f->fileRecord(n, record);
  if (!reply) return fail(std::move(reply.error()));
  const Bytes r(*reply);
  // The reply is a file reference, a 4-byte length and then the record. The number is compared
  // without the sequence bits, and a reply for another record is refused.
  if (r.size() < 12 || (u64(r, 0) & kRecordNumberMask) != n || u32(r, 8) != static_cast<std::uint64_t>(record) ||
      r.size() < static_cast<size_t>(record) + 12) {
    return fail(Error("MFT continuation record unavailable"));
  }
  AlignedBuffer buf(static_cast<size_t>(record), static_cast<size_t>(sector));
  std::memcpy(buf.data(), r.data() + 12, static_cast<size_t>(record));
  if (Status s = fixup(buf.bytes(), sector); !s) return fail(std::move(s.error()));
  return buf;
}

// Returns the table's runs sorted by VCN, contiguous from 0, without holes and long enough for
// length. The bitmap member is replaced on each call and stays empty if none can be read.
Result<std::vector<Run>> VolumeReader::mftRuns() {
  bitmap.reset();
  AlignedBuffer r0(static_cast<size_t>(record), static_cast<size_t>(sector));
  if (Status s = f->readAt(r0.bytes(), start * cluster); !s) return fail(std::move(s.error()));
  if (Status s = fixup(r0.bytes(), sector); !s) return fail(std::move(s.error()));

  std::vector<Run> all;
  // Kept until record 0 has been walked: the list can come before the data attribute, and its
  // entries are located through the runs that attribute supplies.
  std::optional<std::vector<std::uint8_t>> list;
  auto appendRuns = [&all](const Attribute& a) -> Status {
    auto rs = runs(a);
    if (!rs) return fail(std::move(rs.error()));
    all.insert(all.end(), rs->begin(), rs->end());
    return {};
  };

  Status walked = attributes(r0.bytes(), [&](const Attribute& a) -> Status {
    if (a.type == kTypeData && a.nameLength == 0) return appendRuns(a);
    if (a.type == kTypeBitmap && a.nameLength == 0) {
      bitmap = readBitmap(a);
    } else if (a.type == kTypeAttributeList) {
      if (a.nonResident) {
        auto rs = runs(a);
        if (!rs) return fail(std::move(rs.error()));
        auto content = readRuns(*rs, i64(a.data, 48));
        if (!content) return fail(std::move(content.error()));
        list = std::move(*content);
      } else {
        auto v = a.value();
        if (!v) return fail(std::move(v.error()));
        list.emplace(v->begin(), v->end());
      }
    }
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));

  if (list) {
    const Bytes l(*list);
    // Several entries can name the same record, and its walk collects all its runs at once. A
    // second visit would append them again and fail the contiguity check below; record 0 counts as
    // visited because it was walked above.
    std::unordered_set<std::uint64_t> visited{0};
    for (size_t off = 0; off < l.size();) {
      if (l.size() - off < 26) return fail(ErrInvalidRecord());
      const size_t len = u16(l, off + 4);
      // The minimum length also guarantees progress, as an entry of length 0 would loop forever.
      if (len < 26 || len > l.size() - off) return fail(ErrInvalidRecord());
      const std::uint32_t type = u32(l, off);
      const bool follow = l[off + 6] == 0 && (type == kTypeData || (type == kTypeBitmap && !bitmap));
      const std::uint64_t n = u64(l, off + 16) & kRecordNumberMask;
      off += len;
      if (!follow || !visited.insert(n).second) continue;

      // Uses the runs gathered so far, so each continuation record read can make later ones
      // reachable. The query by number is the fallback.
      auto rec = recordFromRuns(all, n);
      if (!rec) rec = recordByNumber(n);
      if (!rec) {
        // Missing data extents would leave a hole in the table, while a missing bitmap merely
        // means that nothing can be skipped.
        if (type == kTypeData) return fail(std::move(rec.error()));
        continue;
      }
      walked = attributes(rec->bytes(), [&](const Attribute& a) -> Status {
        if (a.type == kTypeData && a.nameLength == 0) return appendRuns(a);
        if (a.type == kTypeBitmap && a.nameLength == 0 && !bitmap) bitmap = readBitmap(a);
        return {};
      });
      if (!walked) return fail(std::move(walked.error()));
    }
  }

  std::stable_sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.vcn < b.vcn; });
  const std::int64_t max = kMax / cluster;
  std::int64_t total = 0;
  for (const Run& r : all) {
    // Each run has to start where the previous one ended. After a run of 100 clusters from VCN 0
    // the next must start at 100; 90 would be an overlap and 110 a gap. The bounds on max keep
    // later byte offsets within 63 bits.
    if (r.vcn != total || r.lcn < 0 || r.lcn > max || r.vcn > max || r.clusters > max - r.vcn) {
      return fail(badMapping());
    }
    total += r.clusters;
    // Damage can claim a table larger than the volume, which would cost
    // memory and time in proportion when cut into pieces.
    if (clusters > 0 && (r.lcn > clusters - r.clusters || total > clusters)) return fail(badMapping());
  }
  // Rounds up without adding to length first, which could overflow: 10000 bytes in 4096-byte
  // clusters need 2 + 1 = 3.
  if (total < length / cluster + (length % cluster != 0 ? 1 : 0)) {
    return fail(Error("MFT continuation mapping incomplete"));
  }
  return all;
}

Result<std::vector<MftPiece>> VolumeReader::mftPieces(std::span<const Run> runs) const {
  std::vector<MftPiece> out;
  const std::int64_t chunk = chunkBytes();
  // Tests whole bitmap bytes where it can. For records 5 to 29 it checks 5 to 7 singly, then bytes
  // 1 and 2 for records 8 to 23, then 24 to 29 singly. Records past the bitmap's end go through
  // inUse and count as used.
  auto anyInUse = [this](std::uint64_t first, std::uint64_t count) {
    if (!bitmap) return true;
    const std::uint64_t end = first + count;
    for (std::uint64_t n = first; n < end;) {
      if (n % 8 == 0 && end - n >= 8 && n / 8 < bitmap->size()) {
        if ((*bitmap)[n / 8] != 0) return true;
        n += 8;
      } else {
        if (inUse(n)) return true;
        ++n;
      }
    }
    return false;
  };

  std::int64_t pos = 0;
  for (const Run& r : runs) {
    std::int64_t bytes = 0;
    std::int64_t physical = 0;
    if (r.lcn < 0 || r.clusters < 0 || __builtin_mul_overflow(r.clusters, cluster, &bytes) ||
        __builtin_mul_overflow(r.lcn, cluster, &physical) || physical > kMax - bytes) {
      return fail(badMapping());
    }
    // Clusters allocated past the initialised length hold no records to read. The break below
    // keeps pos under length here, so the difference is positive.
    bytes = std::min(bytes, length - pos);
    while (bytes > 0) {
      const std::int64_t piece = std::min(chunk, bytes);
      // A chunk is a whole number of records, so this fails when a run or the length ends inside
      // one: 3 clusters of 512 bytes hold one and a half 1024-byte records.
      if (piece % record != 0) return fail(Error("MFT record crosses unsupported run boundary"));
      const auto first = static_cast<std::uint64_t>(pos / record);
      if (anyInUse(first, static_cast<std::uint64_t>(piece / record))) {
        // The index counts the pieces kept, so it stays consecutive when free stretches are left
        // out; first still gives the true record number.
        out.push_back({static_cast<int>(out.size()), physical, piece, first});
      }
      pos += piece;
      physical += piece;
      bytes -= piece;
    }
    if (pos >= length) break;
  }
  return out;
}

}  // namespace ostrel::ntfs
