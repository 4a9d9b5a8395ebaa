#include "index/builder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "base/cpu.h"

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

TEST(Builder, ChunkBoundaries) {
  auto b = NewBuilder("/r");
  ASSERT_TRUE(b);
  // The root is node 0: 32,767 more fill the first chunk exactly.
  for (int i = 1; i < 32768; ++i) ASSERT_TRUE(b->Add(0, "n", 1, 1, 0, 0));
  EXPECT_EQ(b->heldChunks(), 2u);  // one node chunk, one name chunk
  auto id = b->Add(0, "second", 2, 2, 0, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 32768u);
  EXPECT_EQ(b->heldChunks(), 3u);
  EXPECT_EQ(&b->NodeAt(32768), &b->NodeAt(32768));
  EXPECT_EQ(b->NodeAt(32768).Size, 2u);
  b->NodeAt(32768).Flags |= FlagIncomplete;
  Snapshot s = b->Build();
  EXPECT_EQ(b->heldChunks(), 0u);
  ASSERT_EQ(s.Nodes.size(), 32769u);
  EXPECT_EQ(s.NameView(32768), "second");
  EXPECT_TRUE(s.Nodes[32768].Flags & FlagIncomplete);
  EXPECT_EQ(s.Nodes[0].FirstChild, 32768u);
}

TEST(Builder, NameSplitAcrossChunks) {
  auto b = NewBuilder("/r");  // root name "r": 1 byte
  ASSERT_TRUE(b);
  for (size_t fill = nameChunkBytes - 1 - 3; fill > 0;) {
    size_t take = std::min<size_t>(fill, 65535);
    ASSERT_TRUE(b->Add(0, std::string(take, 'f'), 0, 0, 0, 0));
    fill -= take;
  }
  auto id = b->Add(0, "split-name", 0, 0, 0, 0);  // starts 3 bytes before the chunk's end
  ASSERT_TRUE(id);
  Snapshot s = b->Build();
  EXPECT_EQ(s.Nodes[*id].NameOffset, nameChunkBytes - 3);
  EXPECT_EQ(s.NameView(*id), "split-name");
  EXPECT_EQ(s.NameView(0), "r");
}

TEST(Builder, RootOnly) {
  auto b = NewBuilder("D:\\Data\\Photos\\");
  ASSERT_TRUE(b);
  Snapshot s = b->Build();
  ASSERT_EQ(s.Nodes.size(), 1u);
  EXPECT_EQ(s.NameView(0), "Photos");
  EXPECT_EQ(s.Root, "D:\\Data\\Photos\\");
  EXPECT_EQ(s.Nodes[0].Flags, FlagDir);
}

TEST(Builder, RefusesOverlongNameAndChangesNothing) {
  auto b = NewBuilder("/r");
  ASSERT_TRUE(b);
  auto bad = b->Add(0, std::string(65536, 'x'), 0, 0, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrIndexLimits()));
  EXPECT_EQ(b->Len(), 1u);
  EXPECT_EQ(b->NodeAt(0).FirstChild, NoID);
}

// Builds the same random tree through the builder (in parallel) and through
// Snapshot::Add; both must agree record for record.
TEST(Builder, ParallelBuildEqualsDirectAdd) {
  for (int workers : {1, 8}) {
    base::setProcessorsForTesting(workers);
    std::mt19937 rng(7);
    auto b = NewBuilder("/r");
    ASSERT_TRUE(b);
    Snapshot direct = New("/r");
    std::vector<ID> dirs{0};
    for (int i = 0; i < 100000; ++i) {
      ID parent = dirs[rng() % dirs.size()];
      std::string name = "name-" + std::to_string(rng() % 100000) + std::string(rng() % 40, 'z');
      uint16_t flags = rng() % 4 == 0 ? FlagDir : 0;
      uint64_t size = rng() % 5000;
      auto a = b->Add(parent, name, size, size + 1, int64_t(rng()), flags);
      auto d = direct.Add(parent, name, size, size + 1, *a, flags);
      (void)d;
      direct.Nodes.back().Modified = b->NodeAt(*a).Modified;
      if (flags) dirs.push_back(*a);
    }
    Snapshot built = b->Build();
    ASSERT_EQ(built.Nodes.size(), direct.Nodes.size());
    ASSERT_EQ(built.Names.view(), direct.Names.view());
    for (size_t i = 0; i < built.Nodes.size(); ++i) {
      ASSERT_EQ(std::memcmp(&built.Nodes[i], &direct.Nodes[i], sizeof(Node)), 0) << i;
    }
  }
  base::setProcessorsForTesting(0);
}

size_t mappedBytes() {
  // Private anonymous mappings are where builder chunks live.
  FILE* f = fopen("/proc/self/status", "r");
  size_t kb = 0;
  char line[256];
  while (f && fgets(line, sizeof line, f)) {
    if (sscanf(line, "VmSize: %zu kB", &kb) == 1) break;
  }
  if (f) fclose(f);
  return kb * 1024;
}

TEST(Builder, DroppedBuilderReturnsEveryChunk) {
  const size_t before = mappedBytes();
  {
    auto b = NewBuilder("/r");
    ASSERT_TRUE(b);
    std::string name(200, 'n');
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(b->Add(0, name, 1, 1, 0, 0));
    EXPECT_EQ(b->heldChunks(), 7u + 39u);  // 200,001 nodes; 40,000,201 name bytes
    EXPECT_GT(mappedBytes(), before + 40'000'000);
  }
  EXPECT_LT(mappedBytes(), before + 4'000'000);
}

TEST(Builder, RefusedChunkGivesOutOfMemory) {
  // Under an address-space limit the next chunk is refused; the entry is not
  // added and the builder stays consistent. Runs in a child so the limit
  // stays there (and so sanitizer shadow memory is not in the way).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto b = NewBuilder("/r");
    if (!b) _exit(10);
    rlimit cur{};
    getrlimit(RLIMIT_AS, &cur);
    // Everything mapped now, plus a little: no room for many 1.5 MiB node chunks.
    rlimit lim{mappedBytes() + (8 << 20), cur.rlim_max};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(11);
    for (int i = 0; i < 10'000'000; ++i) {
      size_t before = b->Len();
      auto id = b->Add(0, "entry", 1, 1, 0, 0);
      if (!id) {
        if (!id.error().is(ErrChunkAlloc())) _exit(12);
        if (id.error().message() != "index: cannot allocate a builder chunk: out of memory") _exit(13);
        if (b->Len() != before) _exit(14);
        if (b->NodeAt(0).FirstChild != ID(before - 1)) _exit(15);
        _exit(0);
      }
    }
    _exit(16);  // never refused
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AppendUTF16, Conversions) {
  auto units = [](std::initializer_list<uint16_t> us, bool oddByte = false) {
    std::string s;
    for (uint16_t u : us) {
      s.push_back(char(u & 0xFF));
      s.push_back(char(u >> 8));
    }
    if (oddByte) s.push_back('\x41');
    return s;
  };
  struct Case {
    std::string src, want;
  } cases[] = {
      {units({0x0041, 0x00E9, 0x20AC}), "\x41\xC3\xA9\xE2\x82\xAC"},
      {units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {units({0xD83D, 0x0041}), "\xEF\xBF\xBD\x41"},
      {units({0xDE00}), "\xEF\xBF\xBD"},
      {units({0xD83D}), "\xEF\xBF\xBD"},
      {units({0x0041, 0x0042}, true), "AB"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string dst = "x";
    AppendUTF16(dst, c.src);
    EXPECT_EQ(dst, "x" + c.want);
  }
}

}  // namespace
}  // namespace ostrel::index
