#pragma once

namespace ostrel::base {

// The processors this process may run on (at least 1), or the override.
int processors();
// Tests pin the processor count; 0 clears the override.
void setProcessorsForTesting(int n);
// Pins the count for one scope.
struct ProcessorsForTesting {
  explicit ProcessorsForTesting(int n) { setProcessorsForTesting(n); }
  ~ProcessorsForTesting() { setProcessorsForTesting(0); }
  ProcessorsForTesting(const ProcessorsForTesting&) = delete;
  ProcessorsForTesting& operator=(const ProcessorsForTesting&) = delete;
};

}  // namespace ostrel::base
