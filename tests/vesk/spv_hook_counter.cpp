// Counting wrappers of the shader compiler's hooks. The hooks are C++ functions, so the link-time
// wrap names their mangled symbols; each wrapper counts, then runs the driver's own hook.
#include "spv_hook_counter.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_ui32InitCalls{0};
std::atomic<uint32_t> g_ui32DeinitCalls{0};
}  // namespace

extern "C" {
void __real__Z15SpvCompilerInitv();
void __real__Z17SpvCompilerDeinitv();

void __wrap__Z15SpvCompilerInitv() {
    ++g_ui32InitCalls;
    __real__Z15SpvCompilerInitv();
}

void __wrap__Z17SpvCompilerDeinitv() {
    ++g_ui32DeinitCalls;
    __real__Z17SpvCompilerDeinitv();
}
}

void VeskSpvHookCalls(uint32_t* pui32Init, uint32_t* pui32Deinit) {
    *pui32Init = g_ui32InitCalls;
    *pui32Deinit = g_ui32DeinitCalls;
}
