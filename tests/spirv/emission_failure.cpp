// The wrapper of the GPU target's kernel builder. The builder is a C++ function, so the link-time
// wrap names its mangled symbol: bool VltEmitShaderKernel(llvm::Module&, GLSL_COMPUTE_KERNEL&).
#include "emission_failure.h"

#include <atomic>

namespace llvm {
class Module;
}
struct GLSL_COMPUTE_KERNEL;

namespace {
std::atomic<unsigned> g_failEmission{0};
}  // namespace

extern "C" {
bool __real__Z19VltEmitShaderKernelRN4llvm6ModuleER19GLSL_COMPUTE_KERNEL(llvm::Module& m, GLSL_COMPUTE_KERNEL& k);

// The armed emission leaves the kernel record untouched and reports no kernel.
bool __wrap__Z19VltEmitShaderKernelRN4llvm6ModuleER19GLSL_COMPUTE_KERNEL(llvm::Module& m, GLSL_COMPUTE_KERNEL& k) {
    unsigned armed = g_failEmission.load();
    while (armed != 0 && !g_failEmission.compare_exchange_weak(armed, armed - 1)) {
    }
    if (armed == 1) return false;
    return __real__Z19VltEmitShaderKernelRN4llvm6ModuleER19GLSL_COMPUTE_KERNEL(m, k);
}
}

void VSCTestFailEmission(unsigned uNth) { g_failEmission.store(uNth); }
