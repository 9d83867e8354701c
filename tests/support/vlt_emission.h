// The GPU target's shader emission run on a module given as LLVM assembly text: whether it made a
// kernel, the warnings it reported through the module's context, and the kernel's VDX list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <llvm/ADT/Triple.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Target/TargetOptions.h>

#include "vlt/target_machine.h"
#include "vsc.h"

namespace test_support {

struct VltEmitted {
    bool ran = false;  // false: the text is no module, or the target is not registered
    bool built = false;
    std::vector<std::string> warnings;
    std::vector<VARIDEX_INST> insts;
};

inline void VltCollectWarning(const llvm::DiagnosticInfo& info, void* context)
{
    std::string text;
    llvm::raw_string_ostream out(text);
    llvm::DiagnosticPrinterRawOStream printer(out);
    info.print(printer);
    static_cast<std::vector<std::string>*>(context)->push_back(out.str());
}

// Runs the target "vsc" (mode "VK") on `ir`; a text that does not parse or a missing target is a
// test failure.
inline VltEmitted VltEmit(const std::string& ir)
{
    VltEmitted e;
    llvm::LLVMContext context;
    context.setDiagnosticHandlerCallBack(VltCollectWarning, &e.warnings);
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> m = llvm::parseAssemblyString(ir, error, context);
    if (!m) {
        ADD_FAILURE() << error.getMessage().str();
        return e;
    }
    InitialiseVDXWriter();
    std::string lookup;
    llvm::Triple triple("vsc");
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget("vsc", triple, lookup);
    if (!target) {
        ADD_FAILURE() << lookup;
        return e;
    }
    e.ran = true;
    std::unique_ptr<llvm::TargetMachine> tm(target->createTargetMachine(
        "vsc", "", "VK", llvm::TargetOptions(), llvm::None, llvm::None, llvm::CodeGenOpt::Default));
    auto* vsc = static_cast<VSCTargetMachine*>(tm.get());
    GLSL_COMPUTE_KERNEL kernel{};
    VSCGLSLResultSlot slot{0, &kernel};
    vsc->psGLSLResult = &slot;
    m->setDataLayout(tm->createDataLayout());
    llvm::legacy::PassManager pm;
    vsc->addPassesToEmitOpenGL(pm, 127);
    pm.run(*m);
    e.built = slot.psKernel != nullptr;
    for (VARIDEX_INST* i = kernel.psInstructions; e.built && i; i = i->psNext) e.insts.push_back(*i);
    GLSLFreeComputeKernel(0, &kernel);
    return e;
}

}  // namespace test_support
