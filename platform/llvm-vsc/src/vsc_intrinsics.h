// The GPU's own intrinsics ("llvm.vsc.*") and the argument lists the target accepts them with
// (vsc_intrinsics.cpp).
#ifndef VLT_SRC_VSC_INTRINSICS_H
#define VLT_SRC_VSC_INTRINSICS_H

#include <string>

namespace llvm {
class CallBase;
}

// "" when the call's callee is one of the GPU's intrinsics with its result and argument types;
// otherwise why the target refuses the call.
std::string VltCheckVscIntrinsicCall(const llvm::CallBase& call);

#endif
