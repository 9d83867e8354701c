// The table of the GPU target's operations and the declarations made from it. Calls only LLVM.
#include "vlt/target_operations.h"

#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include <cstring>

namespace {

// Signature slots: an overload type by index, i32, or the end of the parameter list.
enum Slot : unsigned char { O0, O1, I32, End };

// An operation: its project name (null for a standard intrinsic), or the intrinsic.
struct OpEntry {
    const char* pszName;
    llvm::Intrinsic::ID eIntrinsic;
    unsigned char uOverloads;
    Slot eResult;
    Slot aeParams[4];
};

constexpr llvm::Intrinsic::ID kNoIntrinsic = llvm::Intrinsic::not_intrinsic;

const OpEntry kOps[] = {
    /* SignedMulHigh */ {"smulhi", kNoIntrinsic, 1, O0, {O0, O0, End, End}},
    /* SignedMulLow */ {"smullo", kNoIntrinsic, 1, O0, {O0, O0, End, End}},
    /* UnsignedMulHigh */ {"umulhi", kNoIntrinsic, 1, O0, {O0, O0, End, End}},
    /* UnsignedMulLow */ {"umullo", kNoIntrinsic, 1, O0, {O0, O0, End, End}},
    /* WorkgroupId */ {"workgroup.id", kNoIntrinsic, 0, I32, {I32, End, End, End}},
    /* LocalInvocationId */ {"local.invocation.id", kNoIntrinsic, 0, I32, {I32, End, End, End}},
    /* PackSnorm */ {"pack.snorm", kNoIntrinsic, 2, O0, {O1, I32, End, End}},
    /* PackUnorm */ {"pack.unorm", kNoIntrinsic, 2, O0, {O1, I32, End, End}},
    /* UnpackSnorm */ {"unpack.snorm", kNoIntrinsic, 2, O0, {O1, I32, End, End}},
    /* UnpackUnorm */ {"unpack.unorm", kNoIntrinsic, 2, O0, {O1, I32, End, End}},
    /* BitFieldInsert */ {"bitfield.insert", kNoIntrinsic, 1, O0, {O0, O0, I32, I32}},
    /* BitFieldSExtract */ {"bitfield.sextract", kNoIntrinsic, 1, O0, {O0, I32, I32, End}},
    /* BitFieldUExtract */ {"bitfield.uextract", kNoIntrinsic, 1, O0, {O0, I32, I32, End}},
    /* BitReverse */ {nullptr, llvm::Intrinsic::bitreverse, 1, O0, {O0, End, End, End}},
    /* BitCount */ {nullptr, llvm::Intrinsic::ctpop, 1, O0, {O0, End, End, End}},
};
static_assert(sizeof(kOps) / sizeof(kOps[0]) == static_cast<unsigned>(VLTTargetOp::Count),
              "one table entry per target operation");

const OpEntry* Entry(VLTTargetOp eOp) {
    unsigned u = static_cast<unsigned>(eOp);
    return u < static_cast<unsigned>(VLTTargetOp::Count) ? &kOps[u] : nullptr;
}

// Appends LLVM's intrinsic spelling of a type an operation may be overloaded on; false for others.
bool AppendSpelling(llvm::Type* psType, llvm::raw_ostream& out) {
    auto* psVector = llvm::dyn_cast<llvm::FixedVectorType>(psType);
    llvm::Type* psScalar = psVector ? psVector->getElementType() : psType;
    if (!psScalar->isIntegerTy() && !psScalar->isHalfTy() && !psScalar->isFloatTy() && !psScalar->isDoubleTy()) {
        return false;
    }
    if (psVector) out << 'v' << psVector->getNumElements();
    if (psScalar->isIntegerTy()) {
        out << 'i' << psScalar->getIntegerBitWidth();
    } else {
        out << (psScalar->isHalfTy() ? "f16" : psScalar->isFloatTy() ? "f32" : "f64");
    }
    return true;
}

// Writes an operation's name for the overload types into name; false when it has none.
bool NameOf(VLTTargetOp eOp, llvm::ArrayRef<llvm::Type*> apsOverloads, llvm::SmallVectorImpl<char>& name) {
    const OpEntry* psEntry = Entry(eOp);
    if (!psEntry || apsOverloads.size() != psEntry->uOverloads) return false;
    llvm::raw_svector_ostream out(name);
    if (psEntry->pszName) {
        out << "__vlt." << psEntry->pszName;
    } else {
        out << llvm::Intrinsic::getBaseName(psEntry->eIntrinsic);
    }
    for (llvm::Type* psType : apsOverloads) {
        out << '.';
        if (!psType || !AppendSpelling(psType, out)) return false;
    }
    return true;
}

llvm::Type* SlotType(Slot eSlot, llvm::ArrayRef<llvm::Type*> apsOverloads, llvm::LLVMContext& sContext) {
    return eSlot == I32 ? llvm::Type::getInt32Ty(sContext) : apsOverloads[eSlot];
}

}  // namespace

unsigned VLTTargetOpOverloadCount(VLTTargetOp eOp) {
    const OpEntry* psEntry = Entry(eOp);
    return psEntry ? psEntry->uOverloads : 0;
}

std::string VLTTargetOpName(VLTTargetOp eOp, llvm::ArrayRef<llvm::Type*> apsOverloads) {
    llvm::SmallString<64> name;
    return NameOf(eOp, apsOverloads, name) ? name.str().str() : "";
}

llvm::Function* VLTGetTargetOpDeclaration(llvm::Module& sModule, VLTTargetOp eOp,
                                          llvm::ArrayRef<llvm::Type*> apsOverloads) {
    llvm::SmallString<64> name;
    if (!NameOf(eOp, apsOverloads, name)) return nullptr;
    const OpEntry& sEntry = *Entry(eOp);
    if (!sEntry.pszName) {
        // A standard intrinsic: made by LLVM, whose spelling of the overloads is the one above.
        // Those of the table are integer operations; LLVM does not check the types it is given.
        for (llvm::Type* psType : apsOverloads)
            if (!psType->isIntOrIntVectorTy()) return nullptr;
        llvm::Function* psExisting = sModule.getFunction(name);
        if (!psExisting && sModule.getNamedValue(name)) return nullptr;
        if (psExisting && !psExisting->isIntrinsic()) return nullptr;
        return llvm::Intrinsic::getDeclaration(&sModule, sEntry.eIntrinsic, apsOverloads);
    }
    llvm::LLVMContext& sContext = sModule.getContext();
    llvm::SmallVector<llvm::Type*, 4> params;
    for (Slot eSlot : sEntry.aeParams)
        if (eSlot != End) params.push_back(SlotType(eSlot, apsOverloads, sContext));
    llvm::FunctionType* psType =
        llvm::FunctionType::get(SlotType(sEntry.eResult, apsOverloads, sContext), params, false);
    // Looked up and compared rather than inserted: a clash must not turn into a cast.
    if (llvm::Function* psExisting = sModule.getFunction(name))
        return psExisting->getFunctionType() == psType ? psExisting : nullptr;
    if (sModule.getNamedValue(name)) return nullptr;
    llvm::Function* psFunction = llvm::Function::Create(psType, llvm::Function::ExternalLinkage, name, sModule);
    psFunction->setDoesNotAccessMemory();
    psFunction->setDoesNotThrow();
    return psFunction;
}

bool VLTIsTargetOpDeclaration(const llvm::Function& sFunction) {
    llvm::StringRef name = sFunction.getName();
    if (!name.consume_front("__vlt.")) return false;
    llvm::FunctionType* psType = sFunction.getFunctionType();
    for (unsigned u = 0; u < static_cast<unsigned>(VLTTargetOp::Count); ++u) {
        const OpEntry& sEntry = kOps[u];
        if (!sEntry.pszName) continue;
        // Only an operation whose name the function's starts with, up to an overload's dot.
        if (!name.startswith(sEntry.pszName)) continue;
        const llvm::StringRef spellings = name.drop_front(strlen(sEntry.pszName));
        if (!spellings.empty() && spellings.front() != '.') continue;
        // The overload types as the function's own type gives them, slot by slot.
        llvm::Type* apsOverloads[2] = {nullptr, nullptr};
        Slot aeSlots[1 + 4] = {sEntry.eResult};
        llvm::Type* apsTypes[1 + 4] = {psType->getReturnType()};
        size_t slots = 1;
        for (Slot eSlot : sEntry.aeParams) {
            if (eSlot != End) aeSlots[slots++] = eSlot;
        }
        if (psType->getNumParams() + 1 != slots) continue;
        for (size_t i = 1; i < slots; ++i) apsTypes[i] = psType->getParamType(static_cast<unsigned>(i - 1));
        for (size_t i = 0; i < slots; ++i) {
            if (aeSlots[i] == O0 || aeSlots[i] == O1) apsOverloads[aeSlots[i]] = apsTypes[i];
        }
        const llvm::ArrayRef<llvm::Type*> overloads(apsOverloads, sEntry.uOverloads);
        llvm::SmallString<64> expected;
        if (!NameOf(static_cast<VLTTargetOp>(u), overloads, expected) || expected.str() != sFunction.getName()) continue;
        bool bSame = true;
        for (size_t i = 0; i < slots; ++i) {
            bSame = bSame && apsTypes[i] == SlotType(aeSlots[i], overloads, sFunction.getContext());
        }
        if (bSame) return true;
    }
    return false;
}
