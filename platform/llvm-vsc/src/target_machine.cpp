// The "vsc"/"vsc64" targets: registration with the LLVM registry and the compute-script emitter.
// Calls only LLVM. The emitted "code" is a line listing that tests and tools can read back.
#include "vlt/target_machine.h"

#include "vsc_intrinsics.h"

#include <mutex>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Pass.h>
#include <llvm/Support/ErrorHandling.h>

namespace {

// Little-endian with ELF mangling in both. The 32-bit string sets 32-bit pointers explicitly; the
// 64-bit one has no "p" entry, so LLVM's default of 64-bit pointers applies.
const char kDataLayout32[] = "e-m:e-p:32:32-i64:64-v128:64:128-a:0:32-n32-S64";
const char kDataLayout64[] = "e-m:e-i64:64-i128:128-n32:64-S128";

// The registry links these objects into its list by address, so they need static lifetime.
llvm::Target gTargetVsc;
llvm::Target gTargetVsc64;

// The targets are found by name only, never by a host triple's architecture.
bool NeverMatchArch(llvm::Triple::ArchType) { return false; }

// Identity is the object's address, so this holds only for the registered gTargetVsc64, never for
// a copy.
bool Is64(const llvm::Target& target) { return &target == &gTargetVsc64; }

// Renders one metadata operand for the listing: strings quoted, integers in signed decimal (an i1
// true prints as -1), other constants as their type plus a word, as in "float const". A null
// operand gives "null" and a nested node just "node", without descending into it.
std::string MetadataText(const llvm::Metadata* md) {
    if (!md) return "null";
    if (auto* s = llvm::dyn_cast<llvm::MDString>(md)) return "\"" + s->getString().str() + "\"";
    if (auto* c = llvm::dyn_cast<llvm::ConstantAsMetadata>(md)) {
        llvm::Constant* value = c->getValue();
        if (auto* i = llvm::dyn_cast<llvm::ConstantInt>(value)) return std::to_string(i->getSExtValue());
        std::string text;
        llvm::raw_string_ostream os(text);
        value->getType()->print(os);
        os << (llvm::isa<llvm::UndefValue>(value) ? " undef" : " const");
        return os.str();
    }
    return "node";
}

// Keeps references only, so the stream and the target machine must outlive the pass manager's run.
class RSEmitPass : public llvm::ModulePass {
public:
    static char ID;
    RSEmitPass(llvm::raw_ostream& out, const VSCTargetMachine& tm) : ModulePass(ID), out_(out), tm_(tm) {}

    bool runOnModule(llvm::Module& m) override {
        // The GPU's intrinsics are accepted with their argument lists only; a refusal is a fatal
        // error of the emission, before anything is written.
        for (llvm::Function& f : m) {
            if (!f.getName().startswith("llvm.vsc.")) continue;
            for (llvm::User* user : f.users()) {
                auto* call = llvm::dyn_cast<llvm::CallBase>(user);
                // A call that merely passes the intrinsic as an argument is also a user, hence the
                // comparison with the called function. An intrinsic without users is not checked
                // at all.
                const std::string refusal =
                    call && call->getCalledFunction() == &f ? VltCheckVscIntrinsicCall(*call)
                                                            : "\"" + f.getName().str() + "\" is used other than called";
                // Does not return. The false suppresses the crash diagnostics, as the input is at
                // fault and not the compiler.
                if (!refusal.empty()) llvm::report_fatal_error(llvm::Twine(refusal), false);
            }
        }
        // The machine's fields are read when the pass runs, so values set after addPassesToEmitRS
        // still count. The cast makes an 8-bit value print as a number, not as a character.
        out_ << "VSCRS " << (tm_.Is64Bit() ? "vsc64" : "vsc") << " triple=" << m.getTargetTriple()
             << " mode=" << tm_.ui16RSKernelMode << " relaxed=" << unsigned(tm_.ui8RSAllowRelaxed) << "\n";
        if (llvm::NamedMDNode* kernels = m.getNamedMetadata("#rs_export_foreach_name")) {
            for (unsigned i = 0; i < kernels->getNumOperands(); ++i) {
                llvm::MDNode* node = kernels->getOperand(i);
                // The kernel's number is its operand position, so a node without operands still
                // gets a line and later numbers do not shift.
                out_ << "kernel " << i << " "
                     << (node->getNumOperands() ? MetadataText(node->getOperand(0).get()) : "null") << "\n";
            }
        }
        if (llvm::NamedMDNode* rt = m.getNamedMetadata("#rs_global_runtime_info")) {
            for (unsigned i = 0; i < rt->getNumOperands(); ++i) {
                llvm::MDNode* node = rt->getOperand(i);
                out_ << "runtime-constant";
                // A node holding "a" and i32 4 gives: runtime-constant "a" 4.
                for (unsigned k = 0; k < node->getNumOperands(); ++k) out_ << " " << MetadataText(node->getOperand(k).get());
                out_ << "\n";
            }
        }
        unsigned defined = 0;
        for (llvm::Function& f : m) {
            if (f.isDeclaration()) continue;
            ++defined;
            size_t insts = f.getInstructionCount();
            out_ << "function " << f.getName() << " instructions=" << insts << "\n";
        }
        out_ << "functions " << defined << "\n";
        out_.flush();
        // False tells the pass manager that the module was not changed.
        return false;
    }

private:
    llvm::raw_ostream& out_;
    const VSCTargetMachine& tm_;
};
// LLVM identifies the pass by this variable's address; the value does not matter.
char RSEmitPass::ID = 0;

}  // namespace

// The width is worked out from the target twice because the base class is built before bIs64Bit.
// The relocation model, code model and JIT flag are ignored.
VSCTargetMachine::VSCTargetMachine(const llvm::Target& target, const llvm::Triple& triple, llvm::StringRef cpu,
                                   llvm::StringRef features, const llvm::TargetOptions& options,
                                   llvm::Optional<llvm::Reloc::Model>, llvm::Optional<llvm::CodeModel::Model>,
                                   llvm::CodeGenOpt::Level level, bool)
    : llvm::TargetMachine(target, Is64(target) ? kDataLayout64 : kDataLayout32, triple, cpu, features, options),
      bIs64Bit(Is64(target)) {
    setOptLevel(level);
}

// The pass manager takes ownership of the pass. By LLVM's convention for such methods, false means
// that emission is supported.
bool VSCTargetMachine::addPassesToEmitRS(llvm::legacy::PassManagerBase& pm, llvm::raw_ostream& out) {
    pm.add(new RSEmitPass(out, *this));
    return false;
}

// May be called repeatedly and from several threads: the first call registers, and concurrent
// callers wait until it has finished.
extern "C" void InitialiseVDXWriter(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        llvm::TargetRegistry::RegisterTarget(gTargetVsc, "vsc", "GPU compute target (32-bit)", "VSC", NeverMatchArch);
        llvm::TargetRegistry::RegisterTarget(gTargetVsc64, "vsc64", "GPU compute target (64-bit)", "VSC",
                                             NeverMatchArch);
        // The constructors do the work by storing a machine factory in each target, so the locals
        // may go out of scope.
        llvm::RegisterTargetMachine<VSCTargetMachine> tm32(gTargetVsc);
        llvm::RegisterTargetMachine<VSCTargetMachine> tm64(gTargetVsc64);
    });
}
