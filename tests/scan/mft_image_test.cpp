// The master-file-table read of real volumes: an image made with mkntfs and
// filled through an ntfs-3g mount, read beside a walk of the same mount, and
// patched copies of it.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../ntfs/builder.h"
#include "../ntfs/image.h"
#include "ntfs/volume.h"
#include "scan/mft.h"
#include "scan/scan.h"
#include "tree.h"

namespace ostrel::scan {
namespace {

namespace fs = std::filesystem;
using index::ID;
using ntfs::testing::Buf;
using ntfs::testing::FuseMount;
using ntfs::testing::RecordBuilder;
using ntfs::testing::TempDir;

// The three names of one file, and the file whose named stream the walk does not see.
const std::set<std::string> kLinkNames = {"special/linked", "special/link2", "other/link3"};
const std::string kStreams = "special/streams";
constexpr size_t kStreamBytes = 3000;

void write(const fs::path& p, size_t bytes) { std::ofstream(p.string()) << std::string(bytes, 'x'); }

uint64_t recordOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<uint64_t>(st.st_ino);  // ntfs-3g numbers inodes by file record
}

// Thousands of files in nested folders, a file with three names, files
// with DOS names, a named stream, a sparse file and an offline file.
std::string fill(const fs::path& m, std::map<std::string, uint64_t>& records) {
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      const fs::path dir = m / "tree" / fmt::format("a{}", a) / fmt::format("b{}", b);
      fs::create_directories(dir);
      for (int k = 0; k < 80; ++k) {
        // Numbers the 2880 files in one sequence so that sizes vary from folder to folder: a=1,
        // b=1, k=0 gives i=560 and 20720 % 3000 = 2720 bytes. The first file is empty, small ones
        // can stay inside their record, and larger ones need clusters.
        const int i = (a * 6 + b) * 80 + k;
        write(dir / fmt::format("f{}.dat", k), static_cast<size_t>(i * 37 % 3000));
      }
    }
  }
  fs::create_directories(m / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8");
  write(m / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8" / "leaf.txt", 12345);
  fs::create_directories(m / "special");
  fs::create_directories(m / "other");
  fs::create_directories(m / "empty");
  write(m / "special" / "linked", 100);
  // All three names belong to one file record, so a reader of the table meets the file once while
  // a walk meets it three times.
  fs::create_hard_link(m / "special" / "linked", m / "special" / "link2");
  fs::create_hard_link(m / "special" / "linked", m / "other" / "link3");

  fs::create_directories(m / "dos");
  for (const auto& [name, shortName] : {std::pair{"Long File Name One.txt", "LONGFI~1.TXT"},
                                        std::pair{"Another Long Name.dat", "ANOTHE~1.DAT"}}) {
    const fs::path p = m / "dos" / name;
    write(p, 10);
    // ntfs-3g stores this as a DOS name beside the long one. It must not be counted as a further
    // hard link.
    if (::setxattr(p.c_str(), "system.ntfs_dos_name", shortName, std::strlen(shortName), 0) != 0) {
      return "ntfs-3g did not take a DOS name";
    }
  }

  write(m / kStreams, 1000);
  const std::string stream(kStreamBytes, 's');
  // ntfs-3g keeps user.* attributes as named streams, so the file then holds 1000 unnamed and 3000
  // named bytes.
  if (::setxattr((m / kStreams).c_str(), "user.extra", stream.data(), stream.size(), 0) != 0) {
    return "ntfs-3g did not take a named stream";
  }
  fs::create_directories(m / "special" / "folder with stream");
  // A folder with stream data must still report no size of its own.
  if (::setxattr((m / "special" / "folder with stream").c_str(), "user.s", stream.data(), 500, 0) != 0) {
    return "ntfs-3g did not take a named stream on a folder";
  }
  {
    std::ofstream f((m / "special" / "sparse").string());
    // One byte written at offset 2^30 - 1 makes the file exactly 1 GiB long. It fits on the 64 MiB
    // volume because the skipped range is a hole.
    f.seekp((1 << 30) - 1);
    f.put('z');
  }
  const fs::path offline = m / "special" / "offline.bin";
  write(offline, 10);
  uint32_t attributes = 0;
  if (::getxattr(offline.c_str(), "system.ntfs_attrib", &attributes, 4) != 4) return "no NTFS file attributes";
  // Adds the offline bit and keeps the attributes the file already had.
  attributes |= 0x1000;
  if (::setxattr(offline.c_str(), "system.ntfs_attrib", &attributes, 4, 0) != 0) return "no NTFS file attributes";
  // Mixes characters of two, three and four UTF-8 bytes. The last one takes a surrogate pair in
  // the UTF-16 name on disk, so the conversion must join two units.
  write(m / "Ünïcødé ☃ 𝄞.txt", 5);

  // Record numbers have to be collected while the volume is mounted, since they come from lstat.
  // These few are the folders and files that single cases patch.
  for (const char* rel : {"tree", "tree/a0", "tree/a0/b0", "tree/a1/b1/f0.dat", "special/linked"}) {
    records[rel] = recordOf(m / rel);
  }
  // Two subtrees of 6 * 80 files each, 960 records in all, give the cases that damage many files
  // enough to choose from.
  for (int a = 2; a < 4; ++a) {
    for (int b = 0; b < 6; ++b) {
      for (int k = 0; k < 80; ++k) {
        const std::string rel = fmt::format("tree/a{}/b{}/f{}.dat", a, b, k);
        records[rel] = recordOf(m / rel);
      }
    }
  }
  return "";
}

// One image for the whole program: made, filled and unmounted once.
struct Image {
  // Declared first, as the image path is built from it.
  TempDir dir;
  fs::path image = dir.path() / "vol.img";
  std::map<std::string, uint64_t> records;  // root-relative path -> file record
  // Empty when the image can be used; otherwise the reason each test gives for skipping.
  std::string skip;

  Image() {
    if (std::string why = ntfs::testing::makeNtfs(image, 64 << 20); !why.empty()) {
      skip = why;
      return;
    }
    FuseMount m(image, dir.path() / "fill");
    if (!m.mounted()) {
      skip = "FUSE mount unavailable: " + m.why();
      return;
    }
    skip = fill(dir.path() / "fill", records);
    // The driver may hold back writes until it unmounts, so the image is only ready to copy after
    // this. An earlier reason to skip is kept.
    if (!m.unmount() && skip.empty()) skip = "ntfs-3g did not unmount cleanly";
  }

  // Overwrites a file of the same name, so each patch case starts from unpatched bytes and the
  // shared image itself stays as it was filled.
  fs::path copy(const std::string& name) const {
    const fs::path to = dir.path() / name;
    fs::copy_file(image, to, fs::copy_options::overwrite_existing);
    return to;
  }
};

const Image& image() {
  static const Image img;  // destroyed at exit, so its folder goes even when tests fail
  return img;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// must be the test body. The static_assert only takes up the semicolon at the call.
#define SKIP_WITHOUT_IMAGE()                                  \
  if (!image().skip.empty()) GTEST_SKIP() << image().skip; \
  static_assert(true)

struct Entry {
  bool dir;
  uint64_t size;
  uint32_t files;
  uint32_t dirs;
};

// Every reachable entry but the root and NTFS metadata, by root-relative path.
std::map<std::string, Entry> entries(const index::Snapshot& s) {
  std::map<std::string, Entry> out;
  // The callback's result decides whether the walk goes below an entry: the root returns true
  // without being recorded, and metadata returns false, which leaves out its whole subtree.
  EXPECT_TRUE(s.walk({}, 0, [&](ID id) -> base::Result<bool> {
    if (id == 0) return true;
    if (s.IsMetadata(id)) return false;
    const index::Node& n = s.Nodes[id];
    // The extra one drops the slash after the root: under "/mnt/copy", "/mnt/copy/tree/a0" becomes
    // "tree/a0".
    out[s.Path(id).substr(s.Root.size() + 1)] = Entry{n.IsDir(), n.Size, n.Files, n.Dirs};
    return true;
  }));
  return out;
}

TEST(MFTImage, ReadsTheMountLikeAWalk) {
  SKIP_WITHOUT_IMAGE();
  const fs::path mnt = image().dir.path() / "mnt";
  FuseMount mount(image().image, mnt);
  ASSERT_TRUE(mount.mounted()) << mount.why();

  Progress p;
  Options o;
  o.AllowFallback = true;
  auto mft = scan::Run({}, mnt.string(), &p, o);
  ASSERT_TRUE(mft) << mft.error().message();
  // Fallback is allowed, so success alone would not show that the table was read; the engine name
  // and the empty fallback reason do.
  EXPECT_EQ(mft->Engine, "NTFS \u00b7 direct MFT");
  EXPECT_EQ(mft->Fallback, "");
  EXPECT_EQ(mft->Root, mnt.string());
  EXPECT_EQ(mft->Errors, 0u);
  EXPECT_TRUE(mft->Issues.empty()) << mft->Issues[0].Path << ": " << mft->Issues[0].Message;
  EXPECT_EQ(mft->Unresolved, 0u);
  // Only the file with three names has further names; the DOS names are none.
  EXPECT_EQ(mft->HardLinks, 2u);

  auto v = ntfs::openVolume(image().image.string());
  ASSERT_TRUE(v);
  EXPECT_EQ(p.TotalRecords.load(), static_cast<uint64_t>(v->length / v->record));
  EXPECT_EQ(p.Records.load(), p.TotalRecords.load());
  uint64_t files = 0, folders = 0;
  for (const index::Node& n : mft->Nodes) (n.IsDir() ? folders : files) += 1;
  EXPECT_EQ(p.Files.load(), files);
  // The root is a node and a folder, but progress does not count it.
  EXPECT_EQ(p.Folders.load(), folders - 1);
  EXPECT_EQ(p.Errors.load(), 0u);

  o.ForceWalk = true;
  auto walked = scan::Run({}, mnt.string(), nullptr, o);
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(walked->Engine, "Directory scan");
  EXPECT_EQ(walked->Errors, 0u);
  EXPECT_EQ(walked->HardLinks, 2u);

  std::map<std::string, Entry> got = entries(*mft);
  std::map<std::string, Entry> want = entries(*walked);
  // fill makes 6 * 6 * 80 = 2880 files in the tree alone, so the comparisons below cannot pass on
  // two nearly empty maps.
  ASSERT_GT(want.size(), 2880u);
  // A file with several names is one node under one of them.
  std::set<std::string> linkNames;
  for (const std::string& name : kLinkNames) {
    // The names are taken out of both maps, because the table read may keep the file under
    // whichever of the three it likes. The set size below then demands exactly one.
    EXPECT_TRUE(want.erase(name)) << name;
    if (got.erase(name)) linkNames.insert(name);
  }
  EXPECT_EQ(linkNames.size(), 1u);
  std::set<std::string> gotNames, wantNames;
  // The slash marks folders, so a file and a folder with the same path do not compare equal.
  for (const auto& [path, e] : got) gotNames.insert(path + (e.dir ? "/" : ""));
  for (const auto& [path, e] : want) wantNames.insert(path + (e.dir ? "/" : ""));
  EXPECT_EQ(gotNames, wantNames);

  // Named streams count with the file; the walk sees only the unnamed one.
  ASSERT_TRUE(got.count(kStreams));
  // 1000 bytes seen by the walk plus 3000 in the stream make 4000.
  EXPECT_EQ(got.at(kStreams).size, want.at(kStreams).size + kStreamBytes);
  EXPECT_EQ(got.at("special/sparse").size, 1u << 30);
  for (const auto& [path, e] : got) {
    // The name comparison above does not stop the test on a mismatch, so a path the walk lacks is
    // passed over here; at() would throw on it.
    if (!want.count(path) || path == kStreams) continue;
    // Folders holding a name of the linked file or the stream differ in their totals.
    if (path == "special" || path == "other") continue;
    const Entry& w = want.at(path);
    EXPECT_EQ(e.size, w.size) << path;
    EXPECT_EQ(e.files, w.files) << path;
    EXPECT_EQ(e.dirs, w.dirs) << path;
  }
  // The root: the walk counts every name of the linked file; the table read
  // counts its metadata files.
  uint32_t metadataFiles = 0;
  for (ID id = 1; id < mft->Nodes.size(); ++id) {
    if (mft->IsMetadata(id) && !mft->Nodes[id].IsDir() && !(mft->Nodes[id].Flags & index::FlagRemoved)) {
      ++metadataFiles;
    }
  }
  EXPECT_GT(metadataFiles, 8u);
  // fill creates 2888 distinct files. The walk counts two more for the extra names of the linked
  // one, and the table read counts the metadata files on top, so each side is brought back to the
  // same number.
  EXPECT_EQ(mft->Nodes[0].Files - metadataFiles, walked->Nodes[0].Files - 2);

  const ID offline = testing::find(*mft, "special/offline.bin");
  ASSERT_NE(offline, index::NoID);
  // Compared as a whole, so the offline file may carry no other flag.
  EXPECT_EQ(mft->Nodes[offline].Flags, index::FlagCloud);
  EXPECT_EQ(mft->Nodes[testing::find(*mft, "special/folder with stream")].Size, 0u);

  // Exclusions apply to the table read as to the walk.
  Options ex;
  ex.AllowFallback = true;
  ex.Exclude = {"b0"};
  auto pruned = scan::Run({}, mnt.string(), nullptr, ex);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->Engine, "NTFS \u00b7 direct MFT");
  // One b0 is cut from each of the six a folders, leaving 6 * 5 = 30 folders of 80 files.
  EXPECT_EQ(pruned->Excluded, 6u);
  EXPECT_EQ(pruned->Nodes[testing::find(*pruned, "tree")].Files, 30u * 80);

  EXPECT_TRUE(mount.unmount());
}

// Rewrites file record n of an image: the change is made on the fixed-up
// record, which is protected again with the sequence number it had; torn
// changes the last byte of the first sector on disk after that.
void patchRecord(const fs::path& img, uint64_t n, const std::function<void(Buf&)>& change, bool torn = false) {
  auto v = ntfs::openVolume(img.string());
  ASSERT_TRUE(v) << v.error().message();
  // The table can lie in several pieces, so its run list is needed to find where a record sits in
  // the image.
  auto runs = v->mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  int64_t at = -1;
  for (const ntfs::Run& r : *runs) {
    const int64_t from = r.vcn * v->cluster, to = (r.vcn + r.clusters) * v->cluster;
    const int64_t pos = static_cast<int64_t>(n) * v->record;
    // Accepts a run only if it holds the whole record. With 4096-byte clusters and 1024-byte
    // records, record 5 starts at table byte 5120; in a run from vcn 0 at lcn 4 that is image byte
    // 16384 + 5120 = 21504.
    if (pos >= from && pos + v->record <= to) at = r.lcn * v->cluster + pos - from;
  }
  ASSERT_GE(at, 0);
  Buf raw(static_cast<size_t>(v->record));
  ASSERT_TRUE(v->f->readAt(ntfs::MutableBytes(raw), at));
  // The header word at offset 4 says where the update sequence array starts, and its first word is
  // the number to reuse when the record is protected again.
  const uint16_t usn = ntfs::detail::u16(ntfs::Bytes(raw), ntfs::detail::u16(ntfs::Bytes(raw), 4));
  Buf fixed = raw;
  // Checks the sector ends and puts their real bytes back, so change sees plain contents. A record
  // that was torn earlier ends the function here, and nothing is written.
  ASSERT_TRUE(ntfs::fixup(ntfs::MutableBytes(fixed), v->sector));
  change(fixed);
  Buf out = RecordBuilder::protect(fixed, usn);
  // Has to follow protect: the sector's end no longer matches the sequence number, which a reader
  // reports as a torn sector.
  if (torn) out[511] ^= 0xFF;
  // Opening for both input and output keeps the rest of the image; output alone would truncate it.
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Calls change with the offset of each $FILE_NAME value in a fixed-up record.
void eachFileName(Buf& r, const std::function<void(size_t)>& change) {
  // Offsets are collected first and changed afterwards, so the attribute walk does not run over
  // bytes that are being altered.
  std::vector<size_t> at;
  ASSERT_TRUE(ntfs::attributes(ntfs::Bytes(r), [&](const ntfs::Attribute& a) -> base::Status {
    if (a.type != ntfs::kTypeFileName) return {};
    auto v = a.value();
    if (!v) return base::fail(v.error());
    at.push_back(static_cast<size_t>(v->data() - r.data()));
    return {};
  }));
  // A record without any name would make the patch do nothing, and its case would then test an
  // undamaged image.
  ASSERT_FALSE(at.empty());
  for (size_t o : at) change(o);
}

void setParent(const fs::path& img, uint64_t n, uint64_t parent) {
  // The value begins with the 8-byte parent reference, record number in the low 48 bits and
  // sequence number in the top 16. Every name is changed, so none still leads to the old folder.
  patchRecord(img, n, [&](Buf& r) { eachFileName(r, [&](size_t o) { ntfs::testing::put64(r, o, parent); }); });
}

uint64_t referenceOf(const fs::path& img, uint64_t n) {
  uint64_t seq = 0;
  // Reads the record's sequence number from its header and changes nothing. Record 70 with
  // sequence 1 gives 2^48 + 70, the form in which a child names its parent.
  patchRecord(img, n, [&](Buf& r) { seq = ntfs::detail::u16(ntfs::Bytes(r), 16); });
  return n | seq << 48;
}

// Writes a name of the given UTF-16 units into every $FILE_NAME of record n.
void setName(const fs::path& img, uint64_t n, std::u16string_view name) {
  patchRecord(img, n, [&](Buf& r) {
    eachFileName(r, [&](size_t o) {
      // The byte at 64 holds the name's length in UTF-16 units, and the units start at 66. The
      // attribute keeps its size, so a shorter name just leaves unused units behind it.
      ASSERT_LE(name.size(), r[o + 64]);  // it fits where the old name was
      r[o + 64] = static_cast<uint8_t>(name.size());
      for (size_t i = 0; i < name.size(); ++i) ntfs::testing::put16(r, o + 66 + 2 * i, name[i]);
    });
  });
}

// Sets the logical size of record n's unnamed non-resident stream; false
// when the record keeps its data resident.
bool setDataSize(const fs::path& img, uint64_t n, uint64_t size) {
  bool found = false;
  patchRecord(img, n, [&](Buf& r) {
    std::vector<size_t> at;
    EXPECT_TRUE(ntfs::attributes(ntfs::Bytes(r), [&](const ntfs::Attribute& a) -> base::Status {
      // Resident data has no separate size fields of this kind, and named streams are left alone.
      if (a.type == ntfs::kTypeData && a.nonResident && a.nameLength == 0) {
        at.push_back(static_cast<size_t>(a.data.data() - r.data()));
      }
      return {};
    }));
    for (size_t o : at) {
      // Sets the data size and then the initialized size. The allocated size before them stays, so
      // the record claims more bytes than its clusters hold.
      ntfs::testing::put64(r, o + 48, size);
      ntfs::testing::put64(r, o + 56, size);
      found = true;
    }
  });
  return found;
}

// Puts record from's bytes into record to's slot.
void copyRecord(const fs::path& img, uint64_t from, uint64_t to) {
  Buf bytes;
  // The bytes include the record number stored in the header, so the copy still calls itself by
  // the number it came from.
  patchRecord(img, from, [&](Buf& r) { bytes = r; });
  patchRecord(img, to, [&](Buf& r) { r = bytes; });
}

uint64_t volumeBytes(const fs::path& img) {
  auto v = ntfs::openVolume(img.string());
  EXPECT_TRUE(v);
  return v ? static_cast<uint64_t>(v->clusters * v->cluster) : 0;
}

ID childNamed(const index::Snapshot& s, ID parent, std::string_view name) {
  // Compares byte for byte, so "f0.dat" and "F0.DAT" are different children.
  for (ID id : s.Children(parent)) {
    if (s.NameView(id) == name) return id;
  }
  return index::NoID;
}

// The table read of an image file, as if it were mounted at root.
base::Result<index::Snapshot> readImage(const base::Cancel& cancel, const fs::path& img, const std::string& root,
                                        Progress& p) {
  auto v = ntfs::openVolume(img.string());
  if (!v) return base::fail(v.error());
  return readMFT(cancel, root, p, *v);
}

base::Result<index::Snapshot> readCopy(const fs::path& img, Progress& p) { return readImage({}, img, "/mnt/copy", p); }

// Every folder is taken for the root of the image's volume.
Engines imageEngines(const fs::path& img) {
  // The first function says yes to every folder, which sends RunWith to the table read even for an
  // ordinary temporary folder. The second captures the path by value, because the returned object
  // outlives the parameter.
  return Engines{[](const std::string&) { return true; },
                 [img](const base::Cancel& c, const std::string& root, Progress& p) { return readImage(c, img, root, p); }};
}

// Each case damages a fresh copy of the image in one way, reads its table and compares the result
// with a read of an undamaged copy. A case either names the error that makes the whole read fail,
// or checks how the damage was contained and reported.
TEST(MFTImage, PatchedCopies) {
  SKIP_WITHOUT_IMAGE();
  const auto& rec = image().records;
  Progress pristineProgress;
  auto pristine = readCopy(image().copy("pristine.img"), pristineProgress);
  ASSERT_TRUE(pristine) << pristine.error().message();

  struct Case {
    const char* desc;
    std::function<void(const fs::path&)> patch;
    std::string fails;  // the read's error; empty when it succeeds
    // Null for the cases that expect failure; the loop leaves those before it would be called.
    std::function<void(const index::Snapshot&, const Progress&)> check;
  };
  const Case cases[] = {
      {"root record torn", [](const fs::path& img) { patchRecord(img, 5, [](Buf&) {}, true); },
       "NTFS root record missing", nullptr},
      {"two folders naming each other",
       [&](const fs::path& img) { setParent(img, rec.at("tree/a0"), referenceOf(img, rec.at("tree/a0/b0"))); },
       "MFT parent cycle; using directory scan", nullptr},
      {"a folder with only a DOS name",
       [&](const fs::path& img) {
         // The byte at 65 is the name's namespace, and 2 marks a DOS name, which is not used as
         // the name of an entry.
         patchRecord(img, rec.at("tree/a0/b0"), [](Buf& r) { eachFileName(r, [&](size_t o) { r[o + 65] = 2; }); });
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         // The 80 files of the folder lose their parent with it, while tree/a0 keeps five of its
         // six folders.
         EXPECT_EQ(s.Unresolved, 80u);
         EXPECT_EQ(s.Nodes.size(), pristine->Nodes.size());
         EXPECT_EQ(testing::find(s, "tree/a0/b0"), index::NoID);
         EXPECT_EQ(s.Nodes[testing::find(s, "tree/a0")].Dirs, 5u);
         // It is gone from the tree, but not without a word.
         ASSERT_EQ(s.Issues.size(), 2u);
         EXPECT_EQ(s.Issues[0].Path, fmt::format("MFT #{}", rec.at("tree/a0/b0")));
         EXPECT_EQ(s.Issues[0].Message, "no usable file name; left out of the scan");
         // Only the nameless record counts as a progress error; the issue about its orphaned files
         // does not.
         EXPECT_EQ(p.Errors.load(), 1u);
       }},
      {"names that would lead elsewhere",
       [&](const fs::path& img) {
         // A parent link, a self link, a separator, an empty name and an embedded NUL. The last is
         // given its length of 3, as the view would otherwise stop after the "a".
         const std::u16string_view names[] = {u"..", u".", u"a/b", u"", std::u16string_view(u"a\0b", 3)};
         for (int k = 0; k < 5; ++k) setName(img, rec.at(fmt::format("tree/a2/b0/f{}.dat", k)), names[k]);
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         const ID folder = testing::find(s, "tree/a2/b0");
         ASSERT_NE(folder, index::NoID);
         const index::Node& was = pristine->Nodes[testing::find(*pristine, "tree/a2/b0")];
         // Kept where they are, with every byte.
         EXPECT_EQ(s.Nodes[folder].Files, was.Files);
         EXPECT_EQ(s.Nodes[folder].Size, was.Size);
         const char* texts[] = {"\"..\"", "\".\"", "\"a/b\"", "\"\"", "\"a\\x00b\""};
         ASSERT_EQ(s.Issues.size(), 5u);
         for (int k = 0; k < 5; ++k) {
           SCOPED_TRACE(k);
           const uint64_t n = rec.at(fmt::format("tree/a2/b0/f{}.dat", k));
           EXPECT_EQ(s.Issues[k].Path, fmt::format("MFT #{}", n));
           EXPECT_EQ(s.Issues[k].Message, fmt::format("unusable file name {}", texts[k]));
           const ID id = childNamed(s, folder, fmt::format("[MFT #{}]", n));
           ASSERT_NE(id, index::NoID);
           // The prefix replaces the root, so the path cannot be taken for a real file on the
           // mount.
           EXPECT_EQ(s.Path(id), fmt::format("[unresolved metadata]/tree/a2/b0/[MFT #{}]", n));
           EXPECT_TRUE(s.IsMetadata(id));
         }
         std::set<std::string> seen;
         for (ID id = 0; id < s.Nodes.size(); ++id) {
           if (s.Nodes[id].Flags & index::FlagRemoved) continue;
           // Substitute names must not collide with real ones: every node still in the tree has a
           // path of its own.
           EXPECT_TRUE(seen.insert(s.Path(id)).second) << s.Path(id);
         }
         EXPECT_EQ(p.Errors.load(), 5u);
       }},
      {"two records with one name in one folder",
       [&](const fs::path& img) {
         setName(img, rec.at("tree/a2/b2/f1.dat"), u"f0.dat");
         setName(img, rec.at("tree/a2/b2/f2.dat"), u"F0.DAT");  // another name under a POSIX root
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         const uint64_t kept = rec.at("tree/a2/b2/f0.dat"), second = rec.at("tree/a2/b2/f1.dat");
         // The expectations rest on this order: the lower record keeps the name and the higher one
         // is set apart under its record number.
         ASSERT_LT(kept, second);
         ASSERT_EQ(s.Issues.size(), 1u);
         EXPECT_EQ(s.Issues[0].Path, fmt::format("MFT #{}", second));
         EXPECT_EQ(s.Issues[0].Message, "duplicate file name \"f0.dat\" in its folder");
         EXPECT_EQ(p.Errors.load(), 1u);
         const ID folder = testing::find(s, "tree/a2/b2");
         ASSERT_NE(folder, index::NoID);
         const ID f0 = childNamed(s, folder, "f0.dat");
         ASSERT_NE(f0, index::NoID);
         // The sizes tell the two files apart: f0 is file 1120 of the sequence with 2440 bytes,
         // and f1 is the next with 2477.
         EXPECT_EQ(s.Nodes[f0].Size, pristine->Nodes[testing::find(*pristine, "tree/a2/b2/f0.dat")].Size);
         EXPECT_NE(childNamed(s, folder, "F0.DAT"), index::NoID);
         const ID apart = childNamed(s, folder, fmt::format("[MFT #{}]", second));
         ASSERT_NE(apart, index::NoID);
         EXPECT_EQ(s.Nodes[apart].Size, pristine->Nodes[testing::find(*pristine, "tree/a2/b2/f1.dat")].Size);
         EXPECT_TRUE(s.IsMetadata(apart));
         EXPECT_EQ(s.Nodes[folder].Size, pristine->Nodes[testing::find(*pristine, "tree/a2/b2")].Size);
         std::set<std::string> seen;
         for (ID id = 0; id < s.Nodes.size(); ++id) {
           if (s.Nodes[id].Flags & index::FlagRemoved) continue;
           EXPECT_TRUE(seen.insert(s.Path(id)).second) << s.Path(id);
         }
       }},
      {"a record copied into another's slot",
       [&](const fs::path& img) { copyRecord(img, rec.at("tree/a2/b1/f0.dat"), rec.at("tree/a2/b1/f1.dat")); },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         ASSERT_EQ(s.Issues.size(), 1u);
         EXPECT_EQ(s.Issues[0].Path, fmt::format("MFT #{}", rec.at("tree/a2/b1/f1.dat")));
         EXPECT_EQ(s.Issues[0].Message, "invalid NTFS record: record number mismatch");
         const ID folder = testing::find(s, "tree/a2/b1");
         ASSERT_NE(folder, index::NoID);
         // The file whose slot was overwritten is lost, so 79 of 80 remain, and the copied one
         // must not appear twice.
         EXPECT_EQ(s.Nodes[folder].Files, 79u);
         size_t copies = 0;
         for (ID id : s.Children(folder)) copies += s.NameView(id) == "f0.dat";
         EXPECT_EQ(copies, 1u);
         EXPECT_EQ(p.Errors.load(), 1u);
       }},
      {"files claiming more than their clusters hold",
       [&](const fs::path& img) {
         // Twenty claim 2^62 bytes; a hundred claim 60 MiB each, which the
         // 64 MiB volume could hold one at a time, but not together.
         int patched = 0;
         // Files with resident data return false and add nothing, so the loops move on to further
         // files until 120 have been changed.
         for (int b = 0; b < 6 && patched < 120; ++b) {
           for (int k = 0; k < 80 && patched < 120; ++k) {
             const uint64_t size = patched < 20 ? uint64_t{1} << 62 : uint64_t{60} << 20;
             patched += setDataSize(img, rec.at(fmt::format("tree/a3/b{}/f{}.dat", b, k)), size);
           }
         }
         ASSERT_EQ(patched, 120);
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         // The count covers all 120 files, while the list of issues stops at 100.
         EXPECT_EQ(s.Errors, 120u);
         EXPECT_EQ(p.Errors.load(), 120u);
         ASSERT_EQ(s.Issues.size(), 100u);
         for (const index::Issue& i : s.Issues) {
           EXPECT_TRUE(i.Message.starts_with("data size beyond its clusters by ")) << i.Message;
           EXPECT_TRUE(i.Message.ends_with(" bytes; cut back to the allocated bytes")) << i.Message;
         }
         // Each is cut back to the clusters it has, and only those count.
         uint64_t cut = 0, grown = 0;
         for (ID id = 1; id < s.Nodes.size(); ++id) {
           if (!(s.Nodes[id].Flags & index::FlagIncomplete)) continue;
           // No record was dropped, so a node has the same id in both snapshots.
           const index::Node& was = pristine->Nodes[id];
           EXPECT_EQ(s.Nodes[id].Size, was.Allocated) << s.Path(id);
           EXPECT_EQ(s.Nodes[id].Allocated, was.Allocated) << s.Path(id);
           // The cut goes back to whole clusters, not to the old size. A file of 2500 bytes in one
           // 4096-byte cluster would grow by 1596, and the root's total must rise by the sum of
           // these.
           grown += was.Allocated - was.Size;
           ++cut;
         }
         EXPECT_EQ(cut, 120u);
         EXPECT_EQ(s.Nodes[0].Size, pristine->Nodes[0].Size + grown);
         EXPECT_EQ(s.Nodes[0].Allocated, pristine->Nodes[0].Allocated);
       }},
      {"a parent whose record was reused",
       [&](const fs::path& img) {
         patchRecord(img, rec.at("tree/a1/b1/f0.dat"), [](Buf& r) {
           eachFileName(r, [&](size_t o) {
             // Adds one to the sequence number in the top 16 bits. The record number still leads
             // to the folder, but the reference now speaks of a later use of that record.
             ntfs::testing::put64(r, o, ntfs::detail::u64(ntfs::Bytes(r), o) + (uint64_t{1} << 48));
           });
         });
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         EXPECT_EQ(s.Unresolved, 1u);
         ASSERT_EQ(s.Issues.size(), 1u);
         EXPECT_EQ(s.Issues[0].Path, "/mnt/copy");
         EXPECT_EQ(s.Issues[0].Message,
                   "1 records have stale or unavailable parents; displayed at root, paths disabled");
         // A stale parent is listed as an issue but is not a progress error, as the record itself
         // could be read.
         EXPECT_EQ(p.Errors.load(), 0u);
         ID f = index::NoID;
         for (ID id : s.Children(0)) {
           if (s.NameView(id) == "f0.dat") f = id;
         }
         ASSERT_NE(f, index::NoID);
         EXPECT_EQ(s.Path(f), "[unresolved metadata]/f0.dat");
         EXPECT_EQ(s.Nodes[f].Flags, index::FlagIncomplete | index::FlagUnresolved);
         EXPECT_EQ(s.Nodes[testing::find(s, "tree/a1/b1")].Files, 79u);
       }},
      {"150 damaged records and a stale parent",
       [&](const fs::path& img) {
         int damaged = 0;
         // The map is sorted by path, so the same 150 files are damaged on every run: all 80 in
         // tree/a2/b0 and 70 in tree/a2/b1.
         for (const auto& [path, n] : rec) {
           if (path.starts_with("tree/a2/") || path.starts_with("tree/a3/")) {
             if (damaged++ < 150) patchRecord(img, n, [](Buf&) {}, true);
           }
         }
         // No such record can exist here: a million of 1024 bytes would take about 1 GB, far more
         // than the volume has.
         setParent(img, rec.at("tree/a1/b1/f0.dat"), 1000000);
       },
       "",
       [&](const index::Snapshot& s, const Progress& p) {
         // The 150 torn records plus the stale parent, which the progress count below leaves out.
         EXPECT_EQ(s.Errors, 151u);
         EXPECT_EQ(p.Errors.load(), 150u);
         ASSERT_EQ(s.Issues.size(), 100u);
         for (const index::Issue& i : s.Issues) {
           // The list was full before the stale parent was reported, so all 100 entries are about
           // records.
           EXPECT_TRUE(i.Path.starts_with("MFT #")) << i.Path;
           EXPECT_EQ(i.Message, "invalid NTFS record: torn sector");
         }
         EXPECT_EQ(s.Nodes.size(), pristine->Nodes.size() - 150);
         EXPECT_EQ(s.Unresolved, 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const fs::path img = image().copy("patched.img");
    c.patch(img);
    Progress p;
    auto s = readCopy(img, p);
    if (!c.fails.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.fails);
      // Run falls back to the walk and says why, or fails when it may not.
      TempDir folder;
      // The folder has nothing to do with the image, so a total of 10 bytes shows that the result
      // came from walking it.
      write(folder.path() / "a", 10);
      const Engines engines = imageEngines(img);
      Options o;
      o.AllowFallback = true;
      Progress runProgress;
      auto walked = RunWith({}, folder.path().string(), &runProgress, o, engines);
      ASSERT_TRUE(walked) << walked.error().message();
      EXPECT_EQ(walked->Engine, "Directory scan");
      EXPECT_EQ(walked->Fallback, c.fails);
      EXPECT_EQ(walked->Nodes[0].Size, 10u);
      // The failed table read must not leave its record total behind in the progress of the walk.
      EXPECT_EQ(runProgress.TotalRecords.load(), 0u);
      o.AllowFallback = false;
      // Same failure with the fallback forbidden: the reason becomes the error instead of a note
      // on the result.
      auto refused = RunWith({}, folder.path().string(), nullptr, o, engines);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "MFT scan unavailable: " + c.fails);
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    c.check(*s, p);
  }
}

// A fresh volume's bad-cluster list claims the whole volume as one hole.
TEST(MFTImage, AllocatedBytesFitTheVolume) {
  SKIP_WITHOUT_IMAGE();
  Progress p;
  auto s = readCopy(image().copy("allocated.img"), p);
  ASSERT_TRUE(s) << s.error().message();
  const ID bad = testing::find(*s, "$BadClus");
  ASSERT_NE(bad, index::NoID);
  // Its stream is as long as the volume but is all hole, so it must add nothing to the allocated
  // total checked next.
  EXPECT_EQ(s->Nodes[bad].Allocated, 0u);
  const uint64_t volume = volumeBytes(image().image);
  EXPECT_LE(s->Nodes[0].Allocated, volume);
  // The table and the log alone take more than a megabyte of the 64 MiB.
  EXPECT_GT(s->Nodes[0].Allocated, uint64_t{1} << 20);
  EXPECT_EQ(s->Errors, 0u);
}

// A user who may not read the volume's source still learns why it was walked.
TEST(MFTImage, AnNtfs3gMountIsKnownWithoutReadingItsSource) {
  SKIP_WITHOUT_IMAGE();
  const fs::path img = image().copy("hidden.img");
  const fs::path mnt = image().dir.path() / "hidden";
  FuseMount mount(img, mnt);
  ASSERT_TRUE(mount.mounted()) << mount.why();
  // ntfs-3g keeps its descriptor; the source the mount table names is gone.
  const fs::path away = image().dir.path() / "moved.img";
  fs::rename(img, away);
  // The results are kept and checked only after the image is back in place and unmounted, because
  // a failed ASSERT would return before that cleanup.
  const bool known = isNTFSRoot(mnt.string());
  Options o;
  o.AllowFallback = true;
  auto s = scan::Run({}, mnt.string(), nullptr, o);
  fs::rename(away, img);
  EXPECT_TRUE(mount.unmount());
  EXPECT_TRUE(known);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Engine, "Directory scan");
  // The text between the brackets depends on the system, so only the fixed start and end are
  // compared.
  EXPECT_TRUE(s->Fallback.starts_with("direct NTFS access unavailable (")) << s->Fallback;
  EXPECT_TRUE(s->Fallback.ends_with("); run as root for MFT scanning")) << s->Fallback;
}

// Cancels the read from inside a reader, through a handle the read opened.
class CancellingFile : public ntfs::VolumeFile {
 public:
  CancellingFile(std::shared_ptr<ntfs::VolumeFile> inner, const base::CancelSource& source)
      : inner_(std::move(inner)), source_(source) {}
  base::Status readAt(ntfs::MutableBytes buf, int64_t offset) override {
    // Cancels before passing the read on, so the request arrives while a reader is at work. The
    // source is held by reference and must outlive this object.
    source_.cancel();
    return inner_->readAt(buf, offset);
  }

 private:
  std::shared_ptr<ntfs::VolumeFile> inner_;
  const base::CancelSource& source_;
};

TEST(MFTImageConcurrent, ACancelledReadLeavesNothingBehind) {
  SKIP_WITHOUT_IMAGE();
  const fs::path img = image().copy("cancel.img");
  // Taken before the volume is opened, to be compared once everything in the block below has been
  // closed.
  const std::set<std::string> descriptors = testing::openDescriptors();
  const size_t threads = testing::threadCount();
  {
    auto v = ntfs::openVolume(img.string());
    ASSERT_TRUE(v) << v.error().message();
    base::CancelSource source;
    MFTSettings settings;
    int opened = 0;
    settings.openReader = [&](const ntfs::VolumeReader& vr) -> base::Result<std::shared_ptr<ntfs::VolumeFile>> {
      // A failure to open is handed on unchanged and not counted.
      auto h = vr.reader();
      if (!h) return h;
      ++opened;
      return std::make_shared<CancellingFile>(*h, source);
    };
    Progress p;
    auto s = readMFT(source.handle(), "/mnt/copy", p, *v, settings);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(base::Cancelled())) << s.error().message();
    // Nothing is cancelled until a read begins, and the full set of readers must have been opened
    // all the same.
    EXPECT_EQ(opened, ntfs::mftMaxReaders);
    // Checked while the volume is still open, so the reader threads have to end with readMFT and
    // not with the volume.
    EXPECT_EQ(testing::threadCountSettled(threads), threads);
  }
  EXPECT_EQ(testing::openDescriptors(), descriptors);

  // Through Run too: no walk after a cancelled read, fallback or not.
  base::CancelSource cancelled;
  cancelled.cancel();
  TempDir folder;
  const Engines engines = imageEngines(img);
  Options o;
  o.AllowFallback = true;
  auto r = RunWith(cancelled.handle(), folder.path().string(), nullptr, o, engines);
  // Fallback is allowed and the folder could be walked, so an error here shows that cancellation
  // is not treated as a failed table read.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Cancelled())) << r.error().message();
  EXPECT_EQ(testing::openDescriptors(), descriptors);
  EXPECT_EQ(testing::threadCountSettled(threads), threads);
}

}  // namespace
}  // namespace ostrel::scan
