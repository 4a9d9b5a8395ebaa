#pragma once
// Memory taken straight from the operating system's virtual memory, for bulk
// arrays that must not pass through the ordinary allocator.

#include <cstddef>

namespace ostrel::base {

// A readable and writable region of exactly size bytes, or nullptr when refused.
void* rawAlloc(size_t size) noexcept;
void rawFree(void* p, size_t size) noexcept;
// rawAlloc whose pages are all in memory already: one call instead of a
// fault per page, for a region that is about to be filled.
void* rawAllocFilled(size_t size) noexcept;
// Moves whole pages of one region over whole pages of another (both
// page-aligned, size a whole number of pages) without copying; the source
// pages are gone afterwards. False when refused: nothing moved.
bool rawMove(void* from, size_t size, void* to) noexcept;
size_t pageBytes() noexcept;

// Arrays this large are taken from virtual memory by whole pages, so that
// pages filled elsewhere can be moved into them.
inline constexpr size_t pagedArrayBytes = size_t(1) << 20;
void* pagedAlloc(size_t size);  // throws std::bad_alloc when refused
void pagedFree(void* p, size_t size) noexcept;

// Asks for huge pages behind the whole 2 MiB pages of [p, p + size) that are
// not yet touched, so that a large array filled at once faults in 2 MiB steps.
// Only advice: nothing changes when the system declines.
void adviseHugePages(void* p, size_t size) noexcept;

}  // namespace ostrel::base
