// The GPU target stand-in: registration once per process from any thread, lookup by name only,
// and the data layouts of the two targets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <llvm/ADT/Triple.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Target/TargetOptions.h>

#include "vlt/target_machine.h"

namespace {

// Walks the whole registry rather than looking names up, so a second entry under either name would
// raise the result. Both names share one count.
int CountVscTargets() {
    int n = 0;
    for (const llvm::Target& t : llvm::TargetRegistry::targets()) {
        llvm::StringRef name = t.getName();
        if (name == "vsc" || name == "vsc64") ++n;
    }
    return n;
}

TEST(VltTarget, RegistersBothTargetsOnceFromConcurrentCallers) {
    // Eight threads race through the first registration. All are joined before the serial call
    // below, which finds the targets already registered and must leave the count at 2.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { InitialiseVDXWriter(); });
    for (std::thread& t : threads) t.join();
    InitialiseVDXWriter();
    EXPECT_EQ(CountVscTargets(), 2);
}

TEST(VltTarget, TargetsAreFoundByNameWithTheirDataLayouts) {
    // Repeated here so that the test also passes when it is run alone.
    InitialiseVDXWriter();
    struct Case {
        const char* name;
        const char* layout;
        bool is64;
    } cases[] = {{"vsc", "e-m:e-p:32:32-i64:64-v128:64:128-a:0:32-n32-S64", false},
                 {"vsc64", "e-m:e-i64:64-i128:128-n32:64-S128", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        llvm::Triple triple(c.name);
        std::string error;
        // With a non-empty name this overload searches by target name and does not match the
        // triple against the targets.
        const llvm::Target* target = llvm::TargetRegistry::lookupTarget(c.name, triple, error);
        ASSERT_NE(target, nullptr) << error;
        std::unique_ptr<llvm::TargetMachine> tm(target->createTargetMachine(
            c.name, "", "", llvm::TargetOptions(), llvm::None, llvm::None, llvm::CodeGenOpt::Default));
        ASSERT_NE(tm, nullptr);
        EXPECT_EQ(tm->createDataLayout().getStringRepresentation(), c.layout);
        // The cast is unchecked: it holds only because both names create a VSCTargetMachine.
        EXPECT_EQ(static_cast<VSCTargetMachine*>(tm.get())->Is64Bit(), c.is64);
    }
    std::string error;
    // This overload has only a triple to go by, so null means that no registered target claims
    // x86_64.
    EXPECT_EQ(llvm::TargetRegistry::lookupTarget("x86_64-pc-linux-gnu", error), nullptr);
}

// The builtins libraries scriptforge carries are stored with the triples and data layouts of their
// targets, not clang's defaults for the triples.
TEST(VltTarget, StoredBuiltinsLibrariesCarryTheTargetsTriplesAndLayouts) {
    // The layouts must equal, character for character, those the test above expects of vsc and
    // vsc64.
    struct Case {
        const char* path;
        const char* triple;
        const char* layout;
    } cases[] = {{SF_LIBRARY32, "armv7-none-linux-gnueabi", "e-m:e-p:32:32-i64:64-v128:64:128-a:0:32-n32-S64"},
                 {SF_LIBRARY64, "aarch64-none-linux-gnueabi", "e-m:e-i64:64-i128:128-n32:64-S128"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        llvm::LLVMContext context;
        llvm::SMDiagnostic diag;
        // The module refers to the context, which is declared first and so outlives it. A file
        // that can't be read or parsed gives null, with the reason in diag.
        std::unique_ptr<llvm::Module> library = llvm::parseIRFile(c.path, diag, context);
        ASSERT_NE(library, nullptr) << diag.getMessage().str();
        EXPECT_EQ(library->getTargetTriple(), c.triple);
        EXPECT_EQ(library->getDataLayoutStr(), c.layout);
    }
}

}  // namespace
