// libFuzzer entry of scriptforge's input: the bytes are read as scriptforge reads its input file
// (a recompile container or a module, parsed by LLVM), and a container's run-time constants are
// recorded in its module. Every failure must come back as log lines, or as one of LLVM's own
// fatal errors, which scriptforge logs before it aborts; nothing may be read outside the input.
// Here a fatal error ends the one input: it is thrown out of LLVM's reader (which has unwind
// tables but no clean-ups, so what LLVM held is leaked; run with -detect_leaks=0).
//
// LLVM's bitcode reader trusts its input: some malformed bitcode makes it read through a null
// record (a crash inside LLVM, not in scriptforge). So a module in bitcode is not handed to
// LLVM here; the container framing around it is still read, and modules in IR text (whose
// parser does check its input) reach the run-time-constant rewrite.
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>

#include <cstring>
#include <stdexcept>

#include "recompile.h"

namespace {

struct LLVMFatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raw bitcode ("BC" C0DE) or its wrapper (0x0B17C0DE, little-endian). LLVM's own test reads
// four bytes of any input that starts with 0xDE, so it is not used on fuzzed bytes.
bool IsBitcode(const char* p, size_t size) {
    static const unsigned char kRaw[4] = {'B', 'C', 0xC0, 0xDE};
    static const unsigned char kWrapper[4] = {0xDE, 0xC0, 0x17, 0x0B};
    return size >= 4 && (std::memcmp(p, kRaw, 4) == 0 || std::memcmp(p, kWrapper, 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        llvm::install_fatal_error_handler(
            [](void*, const char* reason, bool) { throw LLVMFatalError(reason ? reason : ""); });
        return true;
    }();
    (void)installed;
    const char* text = reinterpret_cast<const char*>(data);
    const char* module = text;
    size_t moduleSize = size;
    if (IsRecompileContainer(text, size)) {
        // A container the reader refuses reaches it all the same: it fails before LLVM.
        RecompileContainer container;
        std::string error;
        const bool framed = ParseRecompileContainer(text, size, &container, &error);
        module = framed ? container.pcBitcode : nullptr;
        moduleSize = framed ? container.uiBitcodeSize : 0;
    }
    if (IsBitcode(module, moduleSize)) return 0;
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
