// A fuzz target whose input "slow" runs for three seconds: the fuzz trees check that the replay
// and the brief run of a target (project_add_fuzzer) fail on an input slower than their per-input
// timeout.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 4 && std::memcmp(data, "slow", 4) == 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    return 0;
}
