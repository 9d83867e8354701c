// Which calls of declared functions the shader emission accepts (builtins.cpp).
#ifndef VLT_SRC_BUILTINS_H
#define VLT_SRC_BUILTINS_H

#include <string>

#include <llvm/ADT/StringRef.h>

namespace llvm {
class CallBase;
}

// "" when the callee is an LLVM intrinsic, an operation of the target or a builtin the lowering
// names, called with the arguments its name gives; otherwise why the target refuses the call.
std::string VltCheckBuiltinCall(const llvm::CallBase& call);

// Whether a builtin's mangled name is a fetch of one sample of a multisampled image
// ("texelFetch" of an image whose suffix names it multisampled).
bool VltIsPerSampleFetch(llvm::StringRef name);

#endif
