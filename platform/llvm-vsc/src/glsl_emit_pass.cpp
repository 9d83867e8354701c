// The shader emission pass of the "vsc" target: runs the kernel builder (glsl_emit.cpp) on the
// module into the kernel of the machine's result slot. A file of its own, so that the builder is
// reached through a symbol (a test program can wrap it at link time) and a program that emits no
// shaders links neither.
#include "glsl_emit.h"

#include "vlt/target_machine.h"

#include <llvm/IR/Module.h>
#include <llvm/Pass.h>

namespace {

// Fills the slot's kernel; when the builder cannot, leaves null in the slot.
class GLSLEmitPass : public llvm::ModulePass {
public:
    static char ID;
    explicit GLSLEmitPass(VSCGLSLResultSlot* slot) : ModulePass(ID), slot_(slot) {}

    bool runOnModule(llvm::Module& m) override {
        if (slot_ && slot_->psKernel && !VltEmitShaderKernel(m, *slot_->psKernel)) slot_->psKernel = nullptr;
        return false;
    }

private:
    VSCGLSLResultSlot* slot_;
};
char GLSLEmitPass::ID = 0;

}  // namespace

bool VSCTargetMachine::addPassesToEmitOpenGL(llvm::legacy::PassManagerBase& pm, unsigned) {
    pm.add(new GLSLEmitPass(psGLSLResult));
    return false;
}
