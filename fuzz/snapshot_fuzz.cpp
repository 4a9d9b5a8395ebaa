// libFuzzer target over snapshot loading. The first byte chooses what the rest
// is: odd, the decompressed stream itself (compressed here, so that mutations
// reach the header, the information block and the records); even, the bytes
// of a file. Whatever the parallel pass accepts, the sequential pass must
// accept alike.

#include <cstdint>
#include <cstring>
#include <vector>

#include "index/gzmembers.h"
#include "index/snapshotfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace ostrel::index;
  if (size < 1) return 0;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  // A heap copy of exactly the file, so that any read past it is caught.
  std::vector<char> file;
  if (data[0] & 1) {
    // Inputs stay far below 1 MiB: one member, as the writer makes it.
    auto member = gzipMember({rest, size - 1});
    if (!member) __builtin_trap();
    file = std::move(*member);
    file.shrink_to_fit();
  } else {
    file.assign(rest, rest + size - 1);
  }
  const ostrel::base::Cancel never;
  auto loaded = loadSnapshotBytes(never, file);
  if (!loaded) return 0;
  const Snapshot& s = *loaded;
  if (s.Nodes.empty() || !validateSnapshot(s, never)) __builtin_trap();
  auto again = decodeSnapshot(never, file, false);
  if (!again || again->Nodes.size() != s.Nodes.size() || again->Names.view() != s.Names.view() ||
      std::memcmp(again->Nodes.data(), s.Nodes.data(), s.Nodes.size() * sizeof(Node)) != 0) {
    __builtin_trap();
  }
  // Every path can be built from what validation let through.
  for (ID id = 0; id < s.Nodes.size(); ++id) (void)s.Path(id);
  return 0;
}
