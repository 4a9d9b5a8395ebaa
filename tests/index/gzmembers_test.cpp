/*
 * Checks writing and reading of gzip files made of many members. ParallelGzip cuts its input into
 * members of 1 MiB, gzipMemberStarts finds where such members begin, and SegmentStream decodes the
 * pieces between those starts and hands out their bytes in file order. MemberDecoder handles a
 * single piece, and GzipReader walks through members of any size one after another. The tests read
 * files back and compare them with the input, then damage, cut or close them early to check which
 * error appears and that it stays.
 */
#include "index/gzmembers.h"

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "gzip_fixtures.h"

namespace ostrel::index {
namespace {

using fixtures::memberSizes;
using fixtures::noise;
using fixtures::readAll;
using fixtures::storedMembers;
using fixtures::zlibMembers;

constexpr size_t MiB = gzipMemberInput;

// A stream that compresses somewhat, as snapshot records do.
std::string sample(size_t n) {
  // The noise between the zeros varies along the stream, so members handed out in the wrong order
  // do not compare equal.
  std::string s = noise(n);
  for (size_t i = 0; i < n; i += 3) s[i] = 0;
  return s;
}

std::string compress(std::string_view data, size_t chunk) {
  std::string out;
  ParallelGzip gz([&](std::span<const char> b) {
    out.append(b.data(), b.size());
    return Status{};
  });
  // Results of Write are not looked at, because a failure is reported by Close. Close also has to
  // come before out is used: a last, partly filled member can only be finished once the input is
  // known to end.
  for (size_t i = 0; i < data.size(); i += chunk) gz.Write(std::span(data.data() + i, std::min(chunk, data.size() - i)));
  EXPECT_TRUE(gz.Close());
  return out;
}

TEST(GzipMembers, ParallelWriterCutsFullMembersInStreamOrder) {
  const unsigned char header[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff};
  struct Case {
    size_t size;
    std::vector<size_t> members;
  };
  const Case cases[] = {
      {1, {1}},
      {MiB, {MiB}},
      {2 * MiB, {MiB, MiB}},
      {2 * MiB + 1, {MiB, MiB, 1}},
      {5 * MiB + 12345, {MiB, MiB, MiB, MiB, MiB, 12345}},
  };
  for (int procs : {1, 4, 15}) {
    base::ProcessorsForTesting pin(procs);
    for (const Case& c : cases) {
      const std::string data = sample(c.size);
      // 7777 does not divide 1 MiB, and 3 MiB spans several members, so the cuts must depend on
      // the byte count and not on the Write calls.
      for (size_t chunk : {size_t(7777), size_t(3 * MiB)}) {
        const std::string file = compress(data, chunk);
        std::vector<size_t> starts;
        EXPECT_EQ(memberSizes(file, &starts), c.members) << c.size;
        for (size_t s : starts) {
          ASSERT_EQ(std::memcmp(file.data() + s, header, sizeof header), 0) << "member at " << s;
        }
        // A member ends with its input length in little-endian order. Each one that has a
        // successor is full, and 1 MiB is 0x00100000, stored as 00 00 10 00.
        for (size_t k = 1; k < starts.size(); ++k) {
          EXPECT_EQ(std::string_view(file.data() + starts[k] - 4, 4), std::string_view("\0\0\x10\0", 4));
        }
        EXPECT_EQ(gzipMemberStarts(file), starts);
        SegmentStream seg(file, gzipMemberStarts(file));
        EXPECT_EQ(readAll(seg, 100000), data);
      }
    }
  }
  EXPECT_TRUE(compress("", 1).empty());  // nothing written, no member
}

TEST(GzipMembers, ParallelWriterReportsTheFirstSinkFailureOnlyFromClose) {
  base::ProcessorsForTesting pin(4);
  const std::string data = sample(6 * MiB);
  int calls = 0;
  ParallelGzip gz([&](std::span<const char>) -> Status {
    ++calls;
    if (calls == 2) return base::fail("disk full");
    return {};
  });
  // The loop keeps writing after the sink has failed, and these calls must neither block nor reach
  // the sink again.
  for (size_t i = 0; i < data.size(); i += 100000) gz.Write(std::span(data.data() + i, std::min<size_t>(100000, data.size() - i)));
  Status st = gz.Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(calls, 2);  // nothing written after the failure
  // The first error is kept, so a second Close repeats it.
  EXPECT_EQ(gz.Close().error().message(), "disk full");
}

TEST(GzipMembers, StartsAreThePatternAfterAFullLengthField) {
  // The first eight bytes of the writer's header; the two after them are not part of the search.
  const std::string pat("\x1f\x8b\x08\0\0\0\0\0", 8);
  const std::string full("\0\0\x10\0", 4);
  struct Case {
    std::string file;
    std::vector<size_t> want;
  };
  // Offset 0 is in each result, even for an empty file. In the last row the second member starts
  // at 4 + 8 + 4 = 16. A member after one of another length is not found, so it stays in the piece
  // of its predecessor.
  const Case cases[] = {
      {"", {0}},
      {pat, {0}},
      {full + pat, {0, 4}},
      {"xx" + full + pat + "tail", {0, 6}},
      {std::string("\0\0\x0f\0", 4) + pat, {0}},    // another length
      {full + pat.substr(0, 7) + "\x01", {0}},     // the pattern wants zero time bytes
      {full + pat.substr(0, 7), {0}},               // cut short at the end
      {full + pat + full + pat, {0, 4, 16}},
  };
  for (const Case& c : cases) EXPECT_EQ(gzipMemberStarts(c.file), c.want) << ::testing::PrintToString(c.file);
}

TEST(GzipMembers, ConcurrentReaderDecodesMembersOfEveryPieceInOrder) {
  for (int procs : {1, 3, 15}) {
    base::ProcessorsForTesting pin(procs);
    // Nine full members and one of 77 bytes.
    const std::string data = sample(9 * MiB + 77);
    const std::string file = compress(data, MiB);
    for (size_t chunk : {size_t(1), size_t(4096), size_t(3 * MiB)}) {
      if (chunk == 1 && procs != 3) continue;  // slow under sanitizers; one run is enough
      SegmentStream seg(file, gzipMemberStarts(file));
      std::string err;
      EXPECT_EQ(readAll(seg, chunk, &err), data);
      EXPECT_EQ(err, "");
      char b;
      // An empty request succeeds even at the end of the data, where a request for one byte
      // reports the end.
      EXPECT_TRUE(seg.Read({&b, 0}));  // a request for nothing
      EXPECT_TRUE(seg.Read({&b, 1}).error().is(ErrEndOfData()));
    }
  }
}

TEST(GzipMembers, ConcurrentReaderCloseJoinsWaitingTasks) {
  base::ProcessorsForTesting pin(1);  // one decoding task, three records: the producer soon waits
  // Nobody reads these twelve members, so the tasks come to a halt with work left. Close has to
  // wake and join them, or the test would hang.
  const std::string data = sample(12 * MiB);
  const std::string file = compress(data, MiB);
  {
    SegmentStream seg(file, gzipMemberStarts(file));
    seg.Close();
    char b[10];
    EXPECT_TRUE(seg.Read(b).error().is(ErrClosedStream()));
    seg.Close();  // again: nothing happens
  }
  {
    SegmentStream seg(file, gzipMemberStarts(file));
    // Ten bytes more than a member, so the reader is closed in the middle of the second one.
    std::string head(MiB + 10, '\0');
    ASSERT_TRUE(readFull(seg, head));
    EXPECT_EQ(head, data.substr(0, head.size()));
    seg.Close();
    EXPECT_TRUE(seg.Read(head).error().is(ErrClosedStream()));
  }
  {
    // Destruction without Close must also end the waiting tasks.
    SegmentStream seg(file, gzipMemberStarts(file));  // dropped unread
  }
}

TEST(GzipMembers, ConcurrentReaderStopsAtABadMemberWithTheMemberError) {
  base::ProcessorsForTesting pin(4);
  const std::string data = sample(4 * MiB);
  std::string file = compress(data, MiB);
  const std::vector<size_t> starts = gzipMemberStarts(file);
  ASSERT_EQ(starts.size(), 4u);
  // A member ends with 4 bytes of CRC and 4 of length, so the CRC lies 8 to 5 bytes before the
  // next start. Offset -6 damages it and leaves the length field intact.
  file[starts[2] - 6] ^= 0x55;  // the CRC of the second member
  SegmentStream seg(file, starts);
  std::string err;
  const std::string got = readAll(seg, 65536, &err);
  // No byte of the damaged member is handed out, and the good members behind it are not reached
  // either.
  EXPECT_EQ(got, data.substr(0, MiB));
  EXPECT_EQ(err.rfind("snapshot member: ", 0), 0u) << err;
  char b;
  Result<size_t> again = seg.Read({&b, 1});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrSnapshotMember()));
  EXPECT_EQ(again.error().message(), err);
}

TEST(GzipMembers, AMemberPieceMayHoldSeveralMembersUpToOneMiB) {
  MemberDecoder dec;
  std::vector<char> out;
  // 600000 + 448576 is exactly 1048576, the most that one piece may hold, here in two members.
  const std::string a = sample(600000), b = sample(MiB - 600000);
  Result<size_t> n = dec.decode(zlibMembers(a + b, 600000, 6), out);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string_view(out.data(), *n), a + b);
  // The buffer is larger than the data, so callers must go by the returned count and not by
  // out.size().
  EXPECT_GE(out.size(), MiB + 512);

  const std::string over = sample(MiB + 1);
  // The limit holds for the whole piece: first two members of 600000 and 448577 bytes, then a
  // single member of 1048577. Both are one byte over.
  for (const std::string& piece : {zlibMembers(over, 600000, 1), zlibMembers(over, MiB + 1, 1)}) {
    Result<size_t> r = dec.decode(piece, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gzip member exceeds 1048576 bytes");
  }
  std::string cut = zlibMembers(a, MiB, 1);
  // Takes away the last byte of the length field, so all the data is there but the member is not
  // complete.
  cut.pop_back();
  EXPECT_FALSE(dec.decode(cut, out));
  EXPECT_FALSE(dec.decode(zlibMembers(a, MiB, 1) + "junk!junk!junk!junk!", out));
}

TEST(GzipMembers, SequentialReaderReadsAnySeriesOfMembers) {
  const std::string data = sample(3 * MiB + 5);
  struct Case {
    std::string name;
    std::string file;
  };
  // The 1 MiB limit does not apply to this reader: the first file is a single member of 3 MiB + 5
  // bytes. The second has 11 members, ten of 300000 bytes and a rest, with a name in each header.
  const Case cases[] = {
      {"one member", zlibMembers(data, data.size(), 1)},
      {"odd sizes with names", zlibMembers(data, 300000, 9, "part.bin")},
      {"stored", storedMembers(data)},
      {"writer's own", compress(data, MiB)},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<GzipReader>> r = GzipReader::Open(c.file);
    ASSERT_TRUE(r) << c.name;
    std::string err;
    EXPECT_EQ(readAll(**r, 70000, &err), data) << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(GzipMembers, SequentialReaderErrors) {
  const std::string good = zlibMembers(sample(100000), 50000, 1);
  struct Case {
    std::string name;
    std::string file;
    std::string want;  // the error text, from Open or from reading
  };
  // What follows a complete member must be another member. A lone "x" is too short for a header
  // and counts as cut-off data, while longer text fails the header check. "Cut inside" loses three
  // bytes of the final length field.
  const Case cases[] = {
      {"empty", "", "gzip: unexpected end of data"},
      {"short", good.substr(0, 9), "gzip: unexpected end of data"},
      {"not gzip", "PK\x03\x04 this is a zip file", "gzip: invalid header"},
      {"cut inside", good.substr(0, good.size() - 3), "gzip: unexpected end of data"},
      {"one trailing byte", good + "x", "gzip: unexpected end of data"},
      {"trailing text", good + "trailing junk", "gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    std::string err;
    Result<std::unique_ptr<GzipReader>> r = GzipReader::Open(c.file);
    // A file may be refused by Open or only while reading, so the error is taken from whichever
    // reports it.
    if (!r) {
      err = r.error().message();
    } else {
      readAll(**r, 4096, &err);
    }
    EXPECT_EQ(err, c.want) << c.name;
  }
  std::string flipped = good;
  // The trailer is the last 8 bytes, and its first byte belongs to the CRC. Open must still
  // succeed, as the damage shows only when reading gets there.
  flipped[good.size() - 8] ^= 1;  // the last CRC
  Result<std::unique_ptr<GzipReader>> r = GzipReader::Open(flipped);
  ASSERT_TRUE(r);
  std::string err;
  readAll(**r, 4096, &err);
  EXPECT_EQ(err, "gzip: incorrect data check");
  char b;
  EXPECT_EQ((*r)->Read({&b, 1}).error().message(), err);  // it stays failed
}

}  // namespace
}  // namespace ostrel::index
