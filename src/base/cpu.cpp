/*
 * Reports a processor count, letting a positive override win over the system's.
 */
#include "base/cpu.h"

#include <atomic>

#include "base/os.h"

namespace ostrel::base {

namespace {
std::atomic<int> overrideCount{0};

int usable() {
  const int n = os::usableProcessors();
  return n > 0 ? n : 1;
}
}  // namespace

int processors() {
  int o = overrideCount.load(std::memory_order_relaxed);
  if (o > 0) return o;
  // Asked once, on the first call without an override, then kept.
  static const int n = usable();
  return n;
}

void setProcessorsForTesting(int n) { overrideCount.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

}  // namespace ostrel::base
