// scriptforge: compiles one compute-script kernel module for the GPU. Reads bitcode (plain or in a
// recompile container), links the builtins library of the module's target, records run-time
// constants and emits GPU code through libLLVMVLT. Every failure logs one line and aborts; a call
// the module and the library leave without a definition is one.
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <android/log.h>

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Linker/Linker.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetOptions.h>

#include "builtins.h"
#include "recompile.h"
#include "vlt/target_machine.h"

namespace {

void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Level 1 logs an error and level 2 a warning; a message of another level is dropped before it is
// formatted.
void LogMessage(int level, const char* format, ...) {
    int priority;
    if (level == 1) {
        priority = ANDROID_LOG_ERROR;
    } else if (level == 2) {
        priority = ANDROID_LOG_WARN;
    } else {
        return;
    }
    // Longer messages are cut to 511 characters and a terminator.
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a path or an LLVM message is not
    // read as a format again.
    __android_log_print(priority, nullptr, "%s", buffer);
}

// Destructors and stdio flushing are skipped, so after a failure the output file may be empty or
// partial.
[[noreturn]] void Fail() { std::abort(); }

// Does not return null: a module that cannot be parsed ends the process here.
std::unique_ptr<llvm::Module> ParseModule(const llvm::MemoryBufferRef& buffer, llvm::LLVMContext& ctx) {
    llvm::SMDiagnostic diag;
    std::unique_ptr<llvm::Module> module = llvm::parseIR(buffer, diag, ctx);
    if (!module) {
        LogMessage(1, "%s", CouldNotOpenModule(diag.getMessage().str()).c_str());
        Fail();
    }
    return module;
}

// The first function the linked module uses without a definition, other than an LLVM intrinsic,
// a GPU intrinsic ("llvm.vsc.", whose argument lists the target checks) and the device's printf;
// null when there is none.
const llvm::Function* FirstUnresolvedFunction(const llvm::Module& module) {
    for (const llvm::Function& f : module) {
        // A declaration nobody uses needs no definition, so it is not reported.
        if (!f.isDeclaration() || f.use_empty()) continue;
        const llvm::StringRef name = f.getName();
        if (name == "printf") continue;
        // The prefix test covers GPU intrinsics for which LLVM's own table has no ID.
        if (f.getIntrinsicID() != llvm::Intrinsic::not_intrinsic || name.startswith("llvm.vsc.")) continue;
        return &f;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // LLVM's own fatal errors take the same way out as ours: one log line, then abort.
    llvm::install_fatal_error_handler([](void*, const char* reason, bool) {
        LogMessage(1, "%s", reason);
        Fail();
    });
    const char* inputPath = "-";
    const char* outputPath = "/dev/null";
    int opt;
    // Silences getopt's own messages. The leading colon in the option string makes a missing
    // argument come back as ':' rather than '?', which tells it apart from an unknown option.
    opterr = 0;
    while ((opt = getopt(argc, argv, ":i:o:")) != -1) {
        if (opt == 'i') {
            inputPath = optarg;
        } else if (opt == 'o') {
            outputPath = optarg;
        } else if (opt == ':') {
            LogMessage(1, "Missing argument after option %s.", argv[optind - 1]);
            Fail();
        }
        // Unknown options are skipped silently.
    }
    // The word before the first unparsed one stands in as the program name for LLVM's parser.
    std::vector<const char*> backEndArgs(argv + optind - 1, argv + argc);
    // For "scriptforge -i a.bc -- -x", optind ends at 4 and the list is "--", "-x", so LLVM takes
    // "--" as the name and parses -x. With nothing left over, the list holds just the last word.
    llvm::cl::ParseCommandLineOptions(int(backEndArgs.size()), backEndArgs.data());

    // The default path "-" makes this read standard input.
    llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> input = llvm::MemoryBuffer::getFileOrSTDIN(inputPath);
    if (!input) {
        LogMessage(1, "Open of '%s' failed (%s)", inputPath, input.getError().message().c_str());
        Fail();
    }
    // Kept to the end of main, since the container's pointers in script lead into this buffer.
    std::unique_ptr<llvm::MemoryBuffer> inputBuffer = std::move(input.get());

    // Both the script module and the builtins live in this context; linking requires that they
    // share one, and it must outlive them.
    auto context = std::make_unique<llvm::LLVMContext>();
    ScriptInput script;
    std::vector<std::string> lines;
    if (!ReadScriptInput(inputBuffer->getBufferStart(), inputBuffer->getBufferSize(), *context, &script, &lines)) {
        for (const std::string& line : lines) LogMessage(1, "%s", line.c_str());
        Fail();
    }
    std::unique_ptr<llvm::Module> module = std::move(script.module);
    const bool container = script.bContainer;
    const RecompileContainer& rc = script.sContainer;
    std::unique_ptr<RecompileData[]>& records = script.records;

    // A reference into the module, not a copy: setTargetTriple below changes what it shows, so the
    // choice of target is made before that.
    const std::string& triple = module->getTargetTriple();
    const char* targetName;
    bool is64;
    // The whole triple must match exactly; any other spelling is refused.
    if (triple == "armv7-none-linux-gnueabi") {
        targetName = "vsc";
        is64 = false;
    } else if (triple == "aarch64-none-linux-gnueabi") {
        targetName = "vsc64";
        is64 = true;
    } else {
        LogMessage(1, "Unknown CPU triple: %s", triple.c_str());
        Fail();
    }

    InitialiseVDXWriter();
    llvm::Triple targetTriple(targetName);
    std::string lookupError;
    // The lookup finds only targets registered by this point.
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(targetName, targetTriple, lookupError);
    if (!target) {
        LogMessage(1, "Unable to find the targe: ");
        Fail();
    }
    std::unique_ptr<VSCTargetMachine> machine(static_cast<VSCTargetMachine*>(target->createTargetMachine(
        targetName, "", "", llvm::TargetOptions(), llvm::None, llvm::None, llvm::CodeGenOpt::Default)));
    if (!machine) {
        LogMessage(1, "Unable to create the target machine for %s", targetName);
        Fail();
    }
    machine->ui16RSKernelMode = 1;
    machine->ui8RSAllowRelaxed = 0;

    // The script module and the library get the same layout and triple before they are linked, so
    // the linker sees no mismatch between them.
    module->setDataLayout(machine->createDataLayout());
    module->setTargetTriple(targetName);

    llvm::StringRef library = is64 ? BuiltinsLibrary64() : BuiltinsLibrary32();
    std::unique_ptr<llvm::Module> builtins = ParseModule(llvm::MemoryBufferRef(library, "input"), *context);
    builtins->setDataLayout(machine->createDataLayout());
    builtins->setTargetTriple(targetName);
    // Returns true on failure. The library module is consumed either way.
    if (llvm::Linker::linkModules(*module, std::move(builtins))) {
        LogMessage(1, "Failed to link the input source with the builtins");
        Fail();
    }
    // Asked only after linking, when a used function that still lacks a body is defined on neither
    // side.
    if (const llvm::Function* unresolved = FirstUnresolvedFunction(*module)) {
        LogMessage(1, "Call of undefined function %s", unresolved->getName().str().c_str());
        Fail();
    }

    // Opening with "w" empties an existing file, so it waits until input, target and linking have
    // succeeded; a failure before this leaves the old output alone.
    FILE* outFile = std::fopen(outputPath, "w");
    if (!outFile) {
        LogMessage(1, "Could not open output file '%s'.", outputPath);
        Fail();
    }
    // The false leaves closing the descriptor to outFile; otherwise it would be closed twice.
    auto out = std::make_unique<llvm::raw_fd_ostream>(fileno(outFile), false);

    if (container) {
        std::string error;
        // Has to precede the passes, which would otherwise run on a module without the constants.
        // Plain bitcode skips this and keeps its metadata as it is.
        if (!InsertRuntimeConstantsForKernel(*module, rc.ui32KernelIndex, records.get(), rc.ui32RecordCount,
                                             &error)) {
            LogMessage(1, "%s", error.c_str());
            Fail();
        }
    }

    auto passes = std::make_unique<llvm::legacy::PassManager>();
    passes->add(new llvm::TargetLibraryInfoWrapperPass(llvm::TargetLibraryInfoImpl(machine->getTargetTriple())));
    // As in LLVM's own interface, true means failure. The pass manager owns the passes added to
    // it, which is why they are created with a bare new.
    if (machine->addPassesToEmitRS(*passes, *out)) {
        LogMessage(1, "The target cannot emit compute-script code");
        Fail();
    }
    passes->run(*module);

    records.reset();
    // The passes go before the stream they were given to write to.
    passes.reset();
    // Pushes out buffered bytes so that a write error, such as a full disk, shows in the test
    // below.
    out->flush();
    if (out->has_error()) {
        out->clear_error();
        LogMessage(1, "Could not write output file '%s'.", outputPath);
        Fail();
    }
    out.reset();
    // Closing can still report a failed write, so its result counts as well. The stream is already
    // gone and no longer uses the descriptor.
    if (std::fclose(outFile) != 0) {
        LogMessage(1, "Could not write output file '%s'.", outputPath);
        Fail();
    }
    machine.reset();
    // The module must be destroyed before the context that owns its types and constants.
    module.reset();
    context.reset();
    inputBuffer.reset();
    std::printf("All done.\n");
    return 0;
}
