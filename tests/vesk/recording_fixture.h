// A device record with the services recording needs (connection, device-memory context, the four
// heaps), built by hand over CoreTest's instance, and host callbacks that can be told to fail.
#ifndef TESTS_VESK_RECORDING_FIXTURE_H
#define TESTS_VESK_RECORDING_FIXTURE_H

#include <atomic>
#include <cstdlib>

#include "core_fixture.h"

// Host callbacks that count live allocations and fail the Nth allocation from now when asked.
struct CountingAllocator {
    std::atomic<int> live{0};  // threads may allocate through one device
    std::atomic<int> made{0};  // allocations and reallocations that succeeded
    int failIn = 0;            // 0: never; N: the Nth allocation or reallocation from now fails
    VkAllocationCallbacks callbacks{};
    CountingAllocator();
    bool Fail() { return failIn > 0 && --failIn == 0; }
};

class RecordingTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Logs at error and warning level into the capture for the rest of the test.
    void CaptureLog();
    bool Logged(const std::string& text) const;

    uint64_t pdsBase_ = 0;
    uint64_t visTestBase_ = 0;
};

#endif
