// libFuzzer entry of scriptforge's input: the bytes are read as scriptforge reads its input file
// (a recompile container or a module, parsed by LLVM), and a container's run-time constants are
// recorded in its module. Every failure must come back as log lines, or as one of LLVM's own
// fatal errors, which scriptforge logs before it aborts; nothing may be read outside the input.
// Here a fatal error ends the one input: it is thrown out of LLVM's reader (which has unwind
// tables but no clean-ups, so what LLVM held is leaked; run with -detect_leaks=0).
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>

#include <stdexcept>

#include "recompile.h"

namespace {

struct LLVMFatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        llvm::install_fatal_error_handler(
            [](void*, const char* reason, bool) { throw LLVMFatalError(reason ? reason : ""); });
        return true;
    }();
    (void)installed;
    auto* context = new llvm::LLVMContext;
    try {
        ScriptInput script;
        std::vector<std::string> lines;
        if (ReadScriptInput(reinterpret_cast<const char*>(data), size, *context, &script, &lines) &&
            script.bContainer) {
            std::string error;
            InsertRuntimeConstantsForKernel(*script.module, script.sContainer.ui32KernelIndex, script.records.get(),
                                            script.sContainer.ui32RecordCount, &error);
        }
    } catch (const LLVMFatalError&) {
        return 0;  // the context may hold half-built records: it is left behind
    }
    delete context;
    return 0;
}
