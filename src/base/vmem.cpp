/*
 * Wraps the operating system's memory mapping calls with null, alignment and failure checks; no
 * size is recorded here, so a free must be given the size of its allocation.
 */
#include "base/vmem.h"

#include <cstdint>
#include <new>

#include "base/os.h"

namespace ostrel::base {

void* rawAlloc(size_t size) noexcept { return os::mapMemory(size); }

void* rawAllocFilled(size_t size) noexcept { return os::mapMemoryFilled(size); }

void rawFree(void* p, size_t size) noexcept {
  if (p != nullptr) os::unmapMemory(p, size);
}

bool rawMove(void* from, size_t size, void* to) noexcept {
  // A mask of the offset bits within a page, 0xFFF for 4096-byte pages; a nonzero result below
  // means not aligned.
  const uintptr_t page = pageBytes() - 1;
  if ((reinterpret_cast<uintptr_t>(from) & page) != 0 || (reinterpret_cast<uintptr_t>(to) & page) != 0 ||
      (size & page) != 0 || size == 0) {
    return false;
  }
  return os::moveMemory(from, size, to);
}

size_t pageBytes() noexcept { return os::pageBytes(); }

void* pagedAlloc(size_t size) {
  void* p = rawAlloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void pagedFree(void* p, size_t size) noexcept { rawFree(p, size); }

void adviseHugePages(void* p, size_t size) noexcept {
  constexpr uintptr_t huge = os::hugePageBytes;
  // Rounds the start up and the end down: for [3 MiB, 9 MiB) the advice covers 4 to 8 MiB, and a
  // range without a whole huge page asks for nothing.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(huge - 1);
  if (to > from) os::adviseHugePages(reinterpret_cast<void*>(from), to - from);
}

}  // namespace ostrel::base
