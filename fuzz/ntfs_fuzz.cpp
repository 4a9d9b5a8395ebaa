// libFuzzer target over the record decoder: one input is a sector-size choice
// followed by the bytes of one record.

#include <cstdint>
#include <vector>

#include "ntfs/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace ostrel::ntfs;
  if (size < 1) return 0;
  static constexpr std::int64_t kSectors[] = {512, 4096, 1024, 2048, 256, 128, 0, -512};
  const std::int64_t sector = kSectors[data[0] % std::size(kSectors)];
  // A heap copy of exactly the record's length, so that any read past it is caught.
  std::vector<std::uint8_t> record(data + 1, data + size);

  (void)fixup(MutableBytes(record), sector);
  if (auto info = parseRaw(Bytes(record), 0x1234, 4096); info && *info) {
    // The name must lie inside the record.
    const RecordInfo& r = **info;
    if (!r.name.empty() && (r.name.data() < record.data() || r.name.data() + r.name.size() > record.data() + record.size())) {
      __builtin_trap();
    }
  }
  (void)attributes(Bytes(record), [](const Attribute& a) -> ostrel::base::Status {
    if (a.nonResident) {
      if (auto rs = runs(a); rs) {
        for (const Run& run : *rs) {
          if (run.clusters < 1 || (run.lcn < 0 && run.lcn != -1)) __builtin_trap();
        }
      }
    } else {
      (void)a.value();
    }
    return {};
  });
  return 0;
}
