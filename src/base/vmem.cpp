#include "base/vmem.h"

#include <cstdint>

#include "base/os.h"

namespace ostrel::base {

void* rawAlloc(size_t size) noexcept { return os::mapMemory(size); }

void rawFree(void* p, size_t size) noexcept {
  if (p != nullptr) os::unmapMemory(p, size);
}

void adviseHugePages(void* p, size_t size) noexcept {
  constexpr uintptr_t huge = os::hugePageBytes;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(huge - 1);
  if (to > from) os::adviseHugePages(reinterpret_cast<void*>(from), to - from);
}

}  // namespace ostrel::base
