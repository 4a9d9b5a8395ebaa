#pragma once
// Memory taken straight from the operating system's virtual memory, for bulk
// arrays that must not pass through the ordinary allocator.

#include <cstddef>

namespace ostrel::base {

// A readable and writable region of exactly size bytes, or nullptr when refused.
void* rawAlloc(size_t size) noexcept;
void rawFree(void* p, size_t size) noexcept;

// Asks for huge pages behind the whole 2 MiB pages of [p, p + size) that are
// not yet touched, so that a large array filled at once faults in 2 MiB steps.
// Only advice: nothing changes when the system declines.
void adviseHugePages(void* p, size_t size) noexcept;

}  // namespace ostrel::base
