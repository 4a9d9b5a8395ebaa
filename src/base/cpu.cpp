#include "base/cpu.h"

#include <sched.h>

#include <atomic>

namespace ostrel::base {

namespace {
std::atomic<int> overrideCount{0};

int usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return 1;
}
}  // namespace

int processors() {
  int o = overrideCount.load(std::memory_order_relaxed);
  if (o > 0) return o;
  static const int n = usable();
  return n;
}

void setProcessorsForTesting(int n) { overrideCount.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

}  // namespace ostrel::base
