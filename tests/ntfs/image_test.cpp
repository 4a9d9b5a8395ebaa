// Real volumes: image files made with mkntfs and filled through an ntfs-3g mount.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "builder.h"
#include "image.h"
#include "ntfs/os.h"
#include "ntfs/volume.h"

namespace ostrel::ntfs {
namespace {

namespace fs = std::filesystem;
using testing::Buf;
using testing::findProgram;
using testing::FuseMount;
using testing::makeNtfs;
using testing::run;
using testing::TempDir;

// Keeps one character per UTF-16 unit: ASCII passes through and anything else becomes '?', so
// U+00E9 gives one '?' and a surrogate pair gives two. An odd last byte is ignored.
std::string utf8(Bytes utf16le) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
    const unsigned c = utf16le[i] | utf16le[i + 1] << 8;
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

// info.name is a view into the buffer the record was read into, and decodePieces reuses that
// buffer and frees it on return. name is an owned copy, so it is the one to read after the call.
struct Decoded {
  RecordInfo info;
  std::string name;
};

// Decodes every slot of the pieces, read through one reader handle.
std::map<std::uint64_t, Decoded> decodePieces(const VolumeReader& v, const std::vector<MftPiece>& pieces,
                                              std::vector<std::uint64_t>* failed = nullptr) {
  std::map<std::uint64_t, Decoded> out;
  auto h = v.reader();
  EXPECT_TRUE(h) << h.error().message();
  if (!h) return out;
  // One buffer serves all pieces, so a piece must not be longer than chunkBytes(). It is aligned
  // to the sector size or to 4096, whichever is larger.
  AlignedBuffer chunk(static_cast<size_t>(v.chunkBytes()), std::max<size_t>(v.sector, 4096));
  for (const MftPiece& p : pieces) {
    MutableBytes data = chunk.bytes().first(static_cast<size_t>(p.length));
    auto s = (*h)->readAt(data, p.physical);
    EXPECT_TRUE(s) << s.error().message();
    if (!s) return out;
    // Slot k of a piece holds record p.first + k: with 1024-byte records, offset 3072 of a piece
    // that starts at record 2048 is record 2051.
    for (std::int64_t k = 0; k * v.record < p.length; ++k) {
      MutableBytes slot = data.subspan(static_cast<size_t>(k * v.record), static_cast<size_t>(v.record));
      const std::uint64_t n = p.first + static_cast<std::uint64_t>(k);
      // A slot without the signature is passed over and does not count as a failure.
      if (std::memcmp(slot.data(), "FILE", 4) != 0) continue;
      // Starts as an error, so a slot whose fix-up fails skips parseRaw and lands in failed, like
      // a record that does not parse. The fix-up has to come first because it puts back the last
      // two bytes of each 512-byte block in place.
      base::Result<std::optional<RecordInfo>> info = base::fail("not fixed up");
      if (auto fixed = fixup(slot, v.sector); fixed) info = parseRaw(slot, n, v.cluster);
      if (!info) {
        if (failed) failed->push_back(n);
        continue;
      }
      // An empty optional means a record not in use, which is neither a result nor a failure.
      if (*info) out[n] = Decoded{**info, utf8((*info)->name)};
    }
  }
  return out;
}

// Checks a fresh image in two geometries, from the volume's sizes through its runs and pieces to
// the decoded system records. A missing mkntfs skips the whole test, not just the current case.
TEST(Image, FreshVolumes) {
  struct Case {
    const char* desc;
    std::vector<std::string> options;
    std::int64_t sector;
    std::int64_t record;
    size_t updateSequence;
  };
  // updateSequence is record / 512 + 1 whatever the sector size: 1024 / 512 + 1 = 3 and 4096 / 512
  // + 1 = 9.
  const Case cases[] = {
      {"default", {}, 512, 1024, 3},
      {"4096-byte sectors", {"-s", "4096"}, 4096, 4096, 9},
  };
  // The index is the record number, so "." stands at 5 and $Extend at 11.
  const std::vector<std::string> system = {"$MFT",  "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                           "$Bitmap", "$Boot",  "$BadClus", "$Secure", "$UpCase", "$Extend"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    TempDir tmp;
    const fs::path image = tmp.path() / "vol.img";
    if (std::string why = makeNtfs(image, 16 << 20, c.options); !why.empty()) GTEST_SKIP() << why;

    auto v = openVolume(image.string());
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->sector, c.sector);
    EXPECT_EQ(v->record, c.record);
    EXPECT_EQ(v->cluster, 4096);
    EXPECT_EQ(v->device, image.string());
    // 2 MiB, which is 2048 records of 1024 bytes or 512 records of 4096 bytes.
    EXPECT_EQ(v->chunkBytes(), 2 << 20);

    // The records on disk carry one update sequence entry per 512 bytes, plus one.
    Buf raw(static_cast<size_t>(v->record));
    // start counts clusters, so it takes the cluster size to make a byte offset. No fix-up is
    // needed here, since the count at offset 6 is not at the end of a block.
    ASSERT_TRUE(v->f->readAt(MutableBytes(raw), v->start * v->cluster));
    EXPECT_EQ(detail::u16(Bytes(raw), 6), c.updateSequence);

    auto runs = v->mftRuns();
    ASSERT_TRUE(runs) << runs.error().message();
    ASSERT_TRUE(v->bitmap);
    auto pieces = v->mftPieces(*runs);
    ASSERT_TRUE(pieces) << pieces.error().message();
    ASSERT_FALSE(pieces->empty());
    EXPECT_EQ(pieces->front().physical, v->start * v->cluster);

    std::vector<std::uint64_t> failed;
    const auto records = decodePieces(*v, *pieces, &failed);
    EXPECT_TRUE(failed.empty());
    for (std::uint64_t n = 0; n < system.size(); ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(records.count(n));
      const Decoded& d = records.at(n);
      EXPECT_EQ(d.name, system[n]);
      // The mask removes the sequence number kept above the record number. The root directory is
      // its own parent, so 5 is right for record 5 as well.
      EXPECT_EQ(d.info.parent & kRecordNumberMask, 5u);
      EXPECT_EQ(d.info.reference & kRecordNumberMask, n);
      EXPECT_EQ(d.info.base, 0u);
      EXPECT_EQ(d.info.directory, n == 5 || n == 11);
    }
    // The table's own record reports the table's size.
    EXPECT_EQ(records.at(0).info.size, static_cast<std::uint64_t>(v->length));

    // A record read through the runs is the record the piece holds.
    auto r5 = v->recordFromRuns(*runs, 5);
    ASSERT_TRUE(r5);
    auto info5 = parseRaw(r5->bytes(), 5, v->cluster);
    ASSERT_TRUE(info5 && *info5);
    EXPECT_EQ(utf8((*info5)->name), ".");
  }
}

TEST(Image, VersionThreeTwoIsRefused) {
  TempDir tmp;
  const fs::path image = tmp.path() / "vol.img";
  if (std::string why = makeNtfs(image, 8 << 20); !why.empty()) GTEST_SKIP() << why;
  auto v = openVolume(image.string());
  ASSERT_TRUE(v) << v.error().message();

  // Find the minor version byte of $Volume's volume information and patch it to 2.
  const std::int64_t at = v->start * v->cluster + 3 * v->record;
  Buf rec(static_cast<size_t>(v->record));
  ASSERT_TRUE(v->f->readAt(MutableBytes(rec), at));
  Buf fixed = rec;
  ASSERT_TRUE(fixup(MutableBytes(fixed), v->sector));
  std::int64_t minorAt = -1;
  ASSERT_TRUE(attributes(Bytes(fixed), [&](const Attribute& a) -> base::Status {
    if (a.type == kTypeVolumeInformation) {
      auto value = a.value();
      if (!value) return base::fail(value.error());
      EXPECT_EQ((*value)[8], 3);
      // The value is a view into fixed, so the pointer difference is the offset of the minor byte
      // within the record. The major version is byte 8 of the value and the minor is byte 9.
      minorAt = (value->data() + 9) - fixed.data();
    }
    return {};
  }));
  ASSERT_GT(minorAt, 0);
  // On disk the last two bytes of a 512-byte block hold the sequence number. A patch there would
  // make the record look torn, and the volume would be refused for that instead of its version.
  ASSERT_NE(minorAt % 512, 510);
  ASSERT_NE(minorAt % 512, 511);
  // Overwriting the result with an error drops the open volume before the image is copied.
  v = base::fail("closed");

  const fs::path copy = tmp.path() / "copy.img";
  fs::copy_file(image, copy);
  {
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at + minorAt);
    f.put(2);
  }
  auto patched = openVolume(copy.string());
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().message(), "unsupported NTFS version");
}

// Covers an ext4 image, a path that does not exist, a directory that is not a mount point, and a
// FIFO. The messages tell which check turned each one away.
TEST(Image, OtherVolumesAreRefused) {
  TempDir tmp;
  const std::string mkfs = findProgram("mkfs.ext4");
  if (mkfs.empty()) GTEST_SKIP() << "mkfs.ext4 not found (package e2fsprogs)";
  const fs::path image = tmp.path() / "ext4.img";
  { std::ofstream(image.string()); }
  fs::resize_file(image, 8 << 20);
  ASSERT_EQ(run({mkfs, "-q", "-F", image.string()}), 0);
  auto v = openVolume(image.string());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "NTFS metadata: no NTFS boot sector");

  auto missing = openVolume((tmp.path() / "absent").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "direct NTFS access unavailable (" + (tmp.path() / "absent").string() +
                                           ": No such file or directory); run as root for MFT scanning");

  auto notMounted = openVolume(tmp.path().string());
  ASSERT_FALSE(notMounted);
  EXPECT_TRUE(notMounted.error().message().starts_with("direct NTFS access unavailable (\""));
  EXPECT_TRUE(notMounted.error().message().ends_with("\" is not a mount point); run as root for MFT scanning"));

  auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = openDevice(fifo.string(), Access::Random);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "\"" + fifo.string() + "\" is not a block device or image file");
}

// A mount table names any path as its source; a device node that is not a
// disk can react to being opened (a tape rewinds on close), so it never is.
TEST(Device, OtherNodesAreNeverOpened) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Non-blocking, so that the read below returns at once when no event is queued. The watch must
  // be in place before the first openDevice call, or an open would go unnoticed.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  for (Access access : {Access::Random, Access::Sequential, Access::Direct}) {
    EXPECT_FALSE(openDevice(fifo.string(), access));
  }
  alignas(inotify_event) char events[4096];
  // An open would queue at least one event and make n positive; an empty queue gives -1.
  const ssize_t n = ::read(watch, events, sizeof events);
  ::close(watch);
  EXPECT_LT(n, 0) << "the FIFO was opened";
}

// Uses one direct handle for an aligned read, an odd one and another aligned one, which shows that
// the fallback leaves the handle usable.
TEST(Device, UnalignedDirectReadFallsBackToBuffered) {
  TempDir tmp;
  const fs::path file = tmp.path() / "data";
  std::string content(64 * 1024, '\0');
  // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern. Byte 0 is 0 while
  // byte 4096 is 16, so data read from the wrong block does not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(file.string(), std::ios::binary) << content;

  auto direct = openDevice(file.string(), Access::Direct);
  ASSERT_TRUE(direct) << direct.error().message();
  AlignedBuffer aligned(8192, 4096);
  ASSERT_TRUE((*direct)->readAt(aligned.bytes(), 4096));
  EXPECT_EQ(std::memcmp(aligned.data(), content.data() + 4096, 8192), 0);
  // Odd buffer, offset and length: no direct read can do this, so it is read buffered.
  Buf odd(1001);
  ASSERT_TRUE((*direct)->readAt(MutableBytes(odd), 12345));
  EXPECT_EQ(std::memcmp(odd.data(), content.data() + 12345, odd.size()), 0);
  ASSERT_TRUE((*direct)->readAt(aligned.bytes(), 0));
  EXPECT_EQ(std::memcmp(aligned.data(), content.data(), 8192), 0);

  // The read starts at 65526 and only 10 of its 1001 bytes exist. The error names the end of the
  // file, 65536, not the offset asked for.
  auto past = (*direct)->readAt(MutableBytes(odd), static_cast<std::int64_t>(content.size()) - 10);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "unexpected end of volume at byte 65536");
}

// Two threads decode alternate records of one shared volume, and their names together must equal
// those of a serial pass. Each decodePieces call has its own handle and buffer, so the volume
// object is what they share.
TEST(Image, ParallelReadersSeeTheSameRecords) {
  TempDir tmp;
  const fs::path image = tmp.path() / "vol.img";
  if (std::string why = makeNtfs(image, 16 << 20); !why.empty()) GTEST_SKIP() << why;
  auto v = openVolume(image.string());
  ASSERT_TRUE(v) << v.error().message();
  auto runs = v->mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  // Single records as pieces, so that the two readers interleave.
  std::vector<MftPiece> pieces;
  // Positions are counted from the table's start and not taken from the runs, which holds only
  // while the table is one contiguous stretch, as on this fresh volume.
  for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(v->length / v->record); ++n) {
    pieces.push_back({static_cast<int>(n), v->start * v->cluster + static_cast<std::int64_t>(n) * v->record,
                      v->record, n});
  }
  const auto serial = decodePieces(*v, pieces);
  ASSERT_FALSE(serial.empty());
  std::map<std::uint64_t, Decoded> halves[2];
  {
    // The jthreads join when this block ends, so halves is read only after both have finished.
    std::vector<std::jthread> readers;
    for (int r = 0; r < 2; ++r) {
      // r is captured by value because the loop changes it. Each thread writes only halves[r], so
      // no lock is needed.
      readers.emplace_back([&, r] {
        std::vector<MftPiece> mine;
        for (size_t i = r; i < pieces.size(); i += 2) mine.push_back(pieces[i]);
        // Each round replaces the result of the one before; the repeats keep both readers busy at
        // the same time.
        for (int round = 0; round < 20; ++round) halves[r] = decodePieces(*v, mine);
      });
    }
  }
  std::map<std::uint64_t, std::string> want, got;
  for (const auto& [n, d] : serial) want[n] = d.name;
  for (const auto& h : halves) {
    for (const auto& [n, d] : h) got[n] = d.name;
  }
  EXPECT_EQ(got, want);
}

TEST(Image, MountPointLeadsToItsImage) {
  TempDir tmp;
  const fs::path image = tmp.path() / "vol.img";
  if (std::string why = makeNtfs(image, 8 << 20); !why.empty()) GTEST_SKIP() << why;
  // Declared after tmp, so it is destroyed first: the image is unmounted before TempDir removes
  // the files.
  FuseMount mount(image, tmp.path() / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << "FUSE mount unavailable: " << mount.why();
  auto v = openVolume((tmp.path() / "mnt").string());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->device, image.string());
  EXPECT_EQ(v->record, 1024);
  // Called here for its result, which is true only if ntfs-3g also exited with status 0. The
  // destructor would discard it.
  EXPECT_TRUE(mount.unmount());
}

// Fills a volume through the mount, notes the expected names by record number, unmounts, and then
// compares the decoded table with those notes.
TEST(Image, FilledThroughAMount) {
  TempDir tmp;
  const fs::path image = tmp.path() / "vol.img";
  if (std::string why = makeNtfs(image, 64 << 20); !why.empty()) GTEST_SKIP() << why;
  const fs::path mnt = tmp.path() / "mnt";
  FuseMount mount(image, mnt);
  if (!mount.mounted()) GTEST_SKIP() << "FUSE mount unavailable: " << mount.why();

  // ntfs-3g reports the record number as the inode number, so these values can be used as keys
  // into the decoded records.
  auto ino = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_ino);
  };
  auto write = [](const fs::path& p, size_t bytes) { std::ofstream(p.string()) << std::string(bytes, 'x'); };

  // A few folders, a hard link, a named stream and a sparse file first ...
  std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> expect;  // record -> name, parent record
  fs::create_directories(mnt / "docs" / "deep");
  write(mnt / "docs" / "deep" / "report.txt", 100000);
  write(mnt / "docs" / "linked", 10);
  fs::create_hard_link(mnt / "docs" / "linked", mnt / "second-name");
  write(mnt / "streams", 1000);
  const std::string stream(3000, 's');
  // ntfs-3g stores a user.* extended attribute as a named stream, so the file now holds 1000 bytes
  // unnamed and 3000 in "extra".
  ASSERT_EQ(::setxattr((mnt / "streams").c_str(), "user.extra", stream.data(), stream.size(), 0), 0);
  {
    std::ofstream f((mnt / "sparse").string());
    // One byte written at the last position makes the file 1 GiB long while nearly all of it stays
    // a hole.
    f.seekp((1 << 30) - 1);
    f.put('z');
  }
  const std::uint64_t docs = ino(mnt / "docs");
  const std::uint64_t deep = ino(mnt / "docs" / "deep");
  const std::uint64_t report = ino(mnt / "docs" / "deep" / "report.txt");
  // Left out of expect because the file has two names in two folders, and either pair may be the
  // one kept.
  const std::uint64_t linked = ino(mnt / "docs" / "linked");
  const std::uint64_t streams = ino(mnt / "streams");
  const std::uint64_t sparse = ino(mnt / "sparse");
  expect[docs] = {"docs", 5};
  expect[deep] = {"deep", docs};
  expect[report] = {"report.txt", deep};
  expect[streams] = {"streams", 5};
  expect[sparse] = {"sparse", 5};

  // ... then enough files that the table spans several pieces; the files whose
  // records fall into the second piece are deleted again.
  fs::create_directory(mnt / "bulk");
  const std::uint64_t bulk = ino(mnt / "bulk");
  expect[bulk] = {"bulk", 5};
  std::vector<std::pair<fs::path, std::uint64_t>> files;
  for (int i = 0; i < 5000; ++i) {
    const fs::path p = mnt / "bulk" / fmt::format("f{:04}", i);
    write(p, 1);
    files.emplace_back(p, ino(p));
  }
  ASSERT_GT(files.back().second, 4096u);
  int deleted = 0;
  for (const auto& [p, n] : files) {
    // With 1024-byte records a 2 MiB piece holds 2048 of them, so records 2048 to 4095 are exactly
    // the second piece.
    if (n >= 2048 && n < 4096) {
      fs::remove(p);
      ++deleted;
    } else {
      expect[n] = {p.filename().string(), bulk};
    }
  }
  // A full count proves that each record in the range belonged to a bulk file. One survivor would
  // keep part of the stretch in use.
  ASSERT_EQ(deleted, 2048);
  // ntfs-3g must have finished writing before the image is opened, or the table could be read half
  // updated.
  ASSERT_TRUE(mount.unmount());

  auto v = openVolume(image.string());
  ASSERT_TRUE(v) << v.error().message();
  auto runs = v->mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  std::int64_t clusters = 0;
  for (const ntfs::Run& r : *runs) clusters += r.clusters;
  EXPECT_GE(clusters * v->cluster, v->length);
  EXPECT_GT(v->length, 5000 * 1024);
  ASSERT_TRUE(v->bitmap);

  auto pieces = v->mftPieces(*runs);
  ASSERT_TRUE(pieces) << pieces.error().message();
  std::set<std::uint64_t> covered;
  for (size_t i = 0; i < pieces->size(); ++i) {
    const MftPiece& p = (*pieces)[i];
    EXPECT_EQ(p.seq, static_cast<int>(i));
    EXPECT_LE(p.length, v->chunkBytes());
    EXPECT_EQ(p.physical % v->sector, 0);
    for (std::uint64_t n = p.first; n < p.first + p.length / v->record; ++n) covered.insert(n);
  }
  // The free stretch is skipped, and every record in use lies in a piece.
  for (std::uint64_t n = 2048; n < 4096; ++n) EXPECT_FALSE(covered.count(n)) << n;
  const auto total = static_cast<std::uint64_t>(v->length / v->record);
  for (std::uint64_t n = 0; n < total; ++n) {
    if (v->inUse(n)) {
      EXPECT_TRUE(covered.count(n)) << n;
    }
  }

  std::vector<std::uint64_t> failed;
  const auto records = decodePieces(*v, *pieces, &failed);
  EXPECT_TRUE(failed.empty());
  for (const auto& [n, want] : expect) {
    SCOPED_TRACE(want.first);
    ASSERT_TRUE(records.count(n));
    const Decoded& d = records.at(n);
    EXPECT_EQ(d.name, want.first);
    EXPECT_EQ(d.info.parent & kRecordNumberMask, want.second);
  }
  for (std::uint64_t n = 2048; n < 4096; ++n) EXPECT_FALSE(v->inUse(n)) << n;

  EXPECT_TRUE(records.at(deep).info.directory);
  EXPECT_FALSE(records.at(report).info.directory);
  EXPECT_EQ(records.at(report).info.size, 100000u);
  // 100000 bytes need 25 clusters of 4096, which is 102400; 24 clusters hold only 98304.
  EXPECT_EQ(records.at(report).info.allocated, 102400u);
  // A hard-linked file is one record that keeps the first of its names in record order.
  const Decoded& link = records.at(linked);
  EXPECT_EQ(link.info.links, 2);
  // Name and parent are tested as a pair, so a name from one link with the parent of the other
  // fails.
  EXPECT_TRUE((link.name == "linked" && (link.info.parent & kRecordNumberMask) == docs) ||
              (link.name == "second-name" && (link.info.parent & kRecordNumberMask) == 5))
      << link.name;
  EXPECT_EQ(records.at(streams).info.size, 1000u + stream.size());
  EXPECT_EQ(records.at(sparse).info.size, 1u << 30);
  // The size counts the hole and allocated does not, so only the clusters around the last byte
  // remain.
  EXPECT_LE(records.at(sparse).info.allocated, 64u * 1024);
  // Every record in use was found: the system files, the folders and the files.
  size_t inUse = 0;
  for (std::uint64_t n = 0; n < total; ++n) inUse += v->inUse(n) ? 1 : 0;
  // decodePieces leaves out records not in use, so equal counts mean that no record marked in the
  // bitmap was lost.
  EXPECT_EQ(records.size(), inUse);
}

}  // namespace
}  // namespace ostrel::ntfs
