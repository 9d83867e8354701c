// The shader emission's kernel builder, called by the emission pass (glsl_emit_pass.cpp). It is
// a function of its own, defined apart from the pass, so that a test program can wrap it at link
// time (--wrap) and make an emission fail without any control in the target itself.
#ifndef VLT_SRC_GLSL_EMIT_H
#define VLT_SRC_GLSL_EMIT_H

namespace llvm {
class Module;
}

struct GLSL_COMPUTE_KERNEL;

// Fills k from the lowered module m (vlt/glsl_kernel.h says how). When it cannot, it releases
// every block it attached, leaves k zeroed and returns false.
bool VltEmitShaderKernel(llvm::Module& m, GLSL_COMPUTE_KERNEL& k);

#endif
