/*
 * Feeds hand-built directory listing buffers to the record parser and checks both the names it
 * delivers and the error that ends a damaged listing. The listing tests build a buffer with record
 * and pass it through names, which keeps what arrived before a fault as well as the error text.
 * The other tests cover recognising NTFS by mount type or boot sector, and cleaning target paths.
 */
#include "scan/os.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scan/scan.h"
#include "tree.h"

namespace ostrel::scan {
namespace {

// A raw listing record: inode, offset, length, type, name and padding.
void record(std::string& buf, std::string_view name, uint8_t type, int claimed = -1) {
  // Header of 19 bytes, the name and its zero, rounded up to a multiple of 8: "ok" needs 19 + 2 +
  // 1 = 22 and gets 24.
  const size_t natural = (19 + name.size() + 1 + 7) & ~size_t(7);
  std::string r(natural, '\0');
  const uint64_t ino = 42;
  // A claimed length changes only this header field; the bytes appended keep the natural size.
  const uint16_t len = uint16_t(claimed < 0 ? natural : size_t(claimed));
  std::memcpy(r.data(), &ino, 8);
  std::memcpy(r.data() + 16, &len, 2);
  r[18] = char(type);
  std::memcpy(r.data() + 19, name.data(), name.size());
  buf += r;
}

std::vector<std::string> names(const std::string& buf, std::string* err) {
  std::vector<std::string> out;
  auto st = os::forEachRecord({reinterpret_cast<const std::byte*>(buf.data()), buf.size()},
                              [&](const os::Record& r) -> base::Status {
                                out.emplace_back(r.name);
                                return {};
                              });
  *err = st ? "" : st.error().message();
  return out;
}

TEST(ListingRecords, GoodRecordsInOrder) {
  std::string buf;
  record(buf, ".", os::typeDirectory);
  record(buf, "..", os::typeDirectory);
  record(buf, "a", 8);
  record(buf, "name\xFF", 8);
  std::string err;
  // The dot entries are delivered like the others, and a byte that is not valid UTF-8 passes
  // unchanged.
  EXPECT_EQ(names(buf, &err), (std::vector<std::string>{".", "..", "a", "name\xFF"}));
  EXPECT_EQ(err, "");
}

TEST(ListingRecords, DamagedRecordsStopTheListing) {
  struct {
    const char* what;
    std::string buf;
    size_t before;
    std::string_view err;
  } cases[3];
  record(cases[0].buf, "ok", 8);
  // Ten bytes are fewer than the 19 of a record header.
  cases[0].buf.append(10, '\0');
  cases[0] = {"short tail", cases[0].buf, 1, os::ErrTruncatedRecord};

  std::string b1;
  record(b1, "ok", 8);
  std::string bad(24, 'x');  // no terminating zero inside the record
  uint16_t len = 24;
  std::memcpy(bad.data() + 16, &len, 2);
  b1 += bad;
  cases[1] = {"unterminated name", b1, 1, os::ErrNameLength};

  std::string b2;
  record(b2, "ok", 8);
  record(b2, "next", 8, 200);  // claims more than the buffer holds
  cases[2] = {"record past the end", b2, 1, os::ErrRecordOffset};

  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(names(c.buf, &err).size(), c.before) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

TEST(Mounts, NTFSByTypeOrBootSector) {
  testing::TempTree t;
  t.file("plain.img", 4096);
  std::string sector(512, '\0');
  // Three jump bytes, then the eight-byte OEM name at offset 3 that marks an NTFS boot sector.
  std::memcpy(sector.data(), "\xEB\x52\x90NTFS    ", 11);
  {
    FILE* f = std::fopen(t.at("ntfs.img").c_str(), "wb");
    std::fwrite(sector.data(), 1, sector.size(), f);
    std::fclose(f);
  }
  struct {
    std::string type, source;
    bool want;
  } cases[] = {
      {"ntfs", "/dev/x", true},
      {"ntfs3", "/dev/x", true},
      {"fuseblk.ntfs-3g", "/dev/x", true},
      {"fuse", t.at("ntfs.img"), true},  // ntfs-3g on an image file
      {"fuseblk", t.at("ntfs.img"), true},
      {"fuse", t.at("plain.img"), false},
      {"fuse", t.at("missing.img"), false},
      {"ext4", t.root(), false},  // a folder is no volume
      {"tmpfs", "none", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNTFS(c.type, c.source), c.want) << c.type << " " << c.source;
}

TEST(Targets, AbsolutePathsAreCleaned) {
  EXPECT_EQ(*os::absolutePath("/a//b/./c/../d/"), "/a/b/d");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*os::absolutePath("x/../y"), std::string(cwd) + "/y");
  // An empty path means the current folder and is no error.
  EXPECT_EQ(*os::absolutePath(""), std::string(cwd));
}

}  // namespace
}  // namespace ostrel::scan
