/*
 * Reads and writes little-endian integers at byte offsets in a span, through load and store and
 * the fixed-width readers built on load, and adds sizes without wrapping.
 */
#pragma once
// Little-endian field access for on-disk structures. Callers check bounds.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace ostrel::ntfs::detail {

// The copy allows any alignment of off. Bytes 34 12 read as a 16-bit value give 0x1234 on either
// kind of host.
template <typename T>
inline T load(std::span<const std::uint8_t> b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The type of v sets how many bytes are written, so pass the field's exact width.
template <typename T>
inline void store(std::span<std::uint8_t> b, size_t off, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(b.data() + off, &v, sizeof v);
}

inline std::uint16_t u16(std::span<const std::uint8_t> b, size_t off) { return load<std::uint16_t>(b, off); }
inline std::uint32_t u32(std::span<const std::uint8_t> b, size_t off) { return load<std::uint32_t>(b, off); }
inline std::uint64_t u64(std::span<const std::uint8_t> b, size_t off) { return load<std::uint64_t>(b, off); }
inline std::int64_t i64(std::span<const std::uint8_t> b, size_t off) { return load<std::int64_t>(b, off); }

// Sizes claimed by damaged records must not wrap when added up.
inline std::uint64_t addCapped(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  // Stops at the largest value: the maximum plus 1 stays the maximum.
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

}  // namespace ostrel::ntfs::detail
