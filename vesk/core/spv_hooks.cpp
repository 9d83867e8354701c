// The shader compiler's process-wide hooks. The compiler keeps no process-wide state yet, so they
// only count their calls for the tests of the first- and last-instance work.
#include "core/init.h"
#include "core/spv_hooks_test.h"

namespace {
uint32_t g_ui32InitCalls = 0;
uint32_t g_ui32DeinitCalls = 0;
}  // namespace

void SpvCompilerInit() { ++g_ui32InitCalls; }
void SpvCompilerDeinit() { ++g_ui32DeinitCalls; }

void VeskSpvHookCalls(uint32_t* pui32Init, uint32_t* pui32Deinit) {
    *pui32Init = g_ui32InitCalls;
    *pui32Deinit = g_ui32DeinitCalls;
}
