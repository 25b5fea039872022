// Linked into every test executable: marks the process, and every process it
// starts, as a test run. In a test run the device discovery refuses the real
// network interfaces, so a search reaches only the loopback addresses named in
// VEKWAVE_DISCOVERY_ADDRESSES (set for every test by CTest).
#include <cstdlib>

namespace {
const bool kMarked = [] { return ::setenv("VEKWAVE_TEST_RUN", "1", 1) == 0; }();
} // namespace
