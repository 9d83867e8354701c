/*
 * libLLVMVLT: the GPU's LLVM target as seen by its callers. InitialiseVDXWriter registers the
 * targets "vsc" (32-bit) and "vsc64" (64-bit) with the LLVM target registry, once per process.
 * Compute-script modules are emitted by VSCTargetMachine::addPassesToEmitRS, which writes a
 * readable listing of the module's kernels, run-time constants and functions (one line each) so
 * that callers' results can be checked. A call of one of the GPU's own intrinsics ("llvm.vsc.",
 * src/vsc_intrinsics.cpp) that does not fit its argument list is a fatal error of the emission.
 *
 * Shader modules are emitted by addPassesToEmitOpenGL into the GLSL_COMPUTE_KERNEL of the result
 * slot (vsc.h): the target reads the entry point and the module's named metadata, makes one
 * kernel argument per global the metadata names (a resource, constant block or interface
 * variable, with its register) and one VDX instruction list for the shader (vlt/glsl_kernel.h
 * says how). When it cannot, it releases what it attached and leaves null in the slot.
 */
#ifndef VLT_TARGET_MACHINE_H
#define VLT_TARGET_MACHINE_H

#include <cstdint>

#include <llvm/ADT/Optional.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/Support/CodeGen.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>

namespace llvm {
class Target;
class Triple;
}

extern "C" void InitialiseVDXWriter(void);

struct GLSL_COMPUTE_KERNEL;

/* Where addPassesToEmitOpenGL leaves its result: {0, the kernel to fill}. */
struct VSCGLSLResultSlot {
    uintptr_t uReserved;
    GLSL_COMPUTE_KERNEL* psKernel;
};

class VSCTargetMachine : public llvm::TargetMachine {
public:
    VSCTargetMachine(const llvm::Target& target, const llvm::Triple& triple, llvm::StringRef cpu,
                     llvm::StringRef features, const llvm::TargetOptions& options,
                     llvm::Optional<llvm::Reloc::Model> relocModel,
                     llvm::Optional<llvm::CodeModel::Model> codeModel, llvm::CodeGenOpt::Level level,
                     bool jit);

    /* Adds the compute-script emission passes writing to out. Returns false on success. */
    bool addPassesToEmitRS(llvm::legacy::PassManagerBase& pm, llvm::raw_ostream& out);

    /* Adds the shader emission pass; the kernel goes to the slot set before. uOptions is the
     * front end's option mask (127). Returns false on success. */
    bool addPassesToEmitOpenGL(llvm::legacy::PassManagerBase& pm, unsigned uOptions);
    VSCGLSLResultSlot* psGLSLResult = nullptr;
    /* Set to 1 by a Vulkan front end: descriptor-set resources, no GL uniforms. */
    uint8_t ui8VulkanShaders = 0;

    /* Two settings of the machine record read by the compute-script pipeline. */
    uint16_t ui16RSKernelMode = 0;
    uint8_t ui8RSAllowRelaxed = 1;

    bool Is64Bit() const { return bIs64Bit; }

private:
    bool bIs64Bit;
};

#endif
