#include "base/vmem.h"

#include <sys/mman.h>

namespace ostrel::base {

void* rawAlloc(size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void rawFree(void* p, size_t size) noexcept {
  if (p != nullptr) munmap(p, size);
}

}  // namespace ostrel::base
