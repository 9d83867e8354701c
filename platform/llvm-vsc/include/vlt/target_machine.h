/*
 * libLLVMVLT: the GPU's LLVM target as seen by its callers. InitialiseVDXWriter registers the
 * targets "vsc" (32-bit) and "vsc64" (64-bit) with the LLVM target registry, once per process.
 * Compute-script modules are emitted by VSCTargetMachine::addPassesToEmitRS, which writes a
 * readable listing of the module's kernels, run-time constants and functions (one line each) so
 * that callers' results can be checked.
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

class VSCTargetMachine : public llvm::TargetMachine {
public:
    VSCTargetMachine(const llvm::Target& target, const llvm::Triple& triple, llvm::StringRef cpu,
                     llvm::StringRef features, const llvm::TargetOptions& options,
                     llvm::Optional<llvm::Reloc::Model> relocModel,
                     llvm::Optional<llvm::CodeModel::Model> codeModel, llvm::CodeGenOpt::Level level,
                     bool jit);

    /* Adds the compute-script emission passes writing to out. Returns false on success. */
    bool addPassesToEmitRS(llvm::legacy::PassManagerBase& pm, llvm::raw_ostream& out);

    /* Two settings of the machine record read by the compute-script pipeline. */
    uint16_t ui16RSKernelMode = 0;
    uint8_t ui8RSAllowRelaxed = 1;

    bool Is64Bit() const { return bIs64Bit; }

private:
    bool bIs64Bit;
};

#endif
