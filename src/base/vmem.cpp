#include "base/vmem.h"

#include <sys/mman.h>

#include <cstdint>

namespace ostrel::base {

void* rawAlloc(size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void rawFree(void* p, size_t size) noexcept {
  if (p != nullptr) munmap(p, size);
}

void adviseHugePages(void* p, size_t size) noexcept {
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace ostrel::base
