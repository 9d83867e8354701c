// How often the shader compiler's process-wide hooks have run. The test program links with
// --wrap for both hooks (tests/vesk/CMakeLists.txt), so the core's calls reach the counters in
// spv_hook_counter.cpp first and then the driver's own hooks.
#ifndef TESTS_VESK_SPV_HOOK_COUNTER_H
#define TESTS_VESK_SPV_HOOK_COUNTER_H

#include <stdint.h>

void VeskSpvHookCalls(uint32_t* pui32Init, uint32_t* pui32Deinit);

#endif
