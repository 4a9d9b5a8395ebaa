#pragma once

namespace ostrel::base {

// The processors this process may run on (at least 1), or the override.
int processors();
// Tests pin the processor count; 0 clears the override.
void setProcessorsForTesting(int n);

}  // namespace ostrel::base
