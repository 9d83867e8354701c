// The GPU's own intrinsics the compute-script runtime is built on, one table entry each: the
// work-item ids, burst loads, asynchronous copies and the packing of four 8-bit lanes.
#include "vsc_intrinsics.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstrTypes.h>

namespace {

enum Kind : uint8_t { kVoid, kI32, kPointer, kV4I32, kV4F32 };

struct VscIntrinsic {
    const char* pszName;
    Kind eResult;
    uint8_t uParams;
    Kind aeParams[3];
};

const VscIntrinsic kIntrinsics[] = {
    {"llvm.vsc.ugetlocalid", kI32, 1, {kI32}},                      // dimension
    {"llvm.vsc.ugetgroupid", kI32, 1, {kI32}},                      // dimension
    {"llvm.vsc.burstload", kVoid, 3, {kPointer, kPointer, kI32}},   // to, from, bytes
    {"llvm.vsc.asynccopy", kVoid, 3, {kPointer, kPointer, kI32}},   // to, from, bytes
    {"llvm.vsc.packu", kI32, 1, {kV4I32}},
    {"llvm.vsc.packscaleu", kI32, 1, {kV4F32}},
    {"llvm.vsc.unpacku", kV4I32, 1, {kI32}},
    {"llvm.vsc.unpackscaleu", kV4F32, 1, {kI32}},
};

const char* KindText(Kind k) {
    switch (k) {
    case kVoid: return "void";
    case kI32: return "i32";
    case kPointer: return "a pointer";
    case kV4I32: return "<4 x i32>";
    case kV4F32: return "<4 x float>";
    }
    return "";
}

bool Is(Kind k, llvm::Type* t) {
    auto* v = llvm::dyn_cast<llvm::FixedVectorType>(t);
    switch (k) {
    case kVoid: return t->isVoidTy();
    case kI32: return t->isIntegerTy(32);
    case kPointer: return t->isPointerTy();
    case kV4I32: return v && v->getNumElements() == 4 && v->getElementType()->isIntegerTy(32);
    case kV4F32: return v && v->getNumElements() == 4 && v->getElementType()->isFloatTy();
    }
    return false;
}

std::string Signature(const VscIntrinsic& i) {
    std::string text = std::string(KindText(i.eResult)) + " (";
    for (unsigned p = 0; p < i.uParams; ++p) text += (p ? ", " : "") + std::string(KindText(i.aeParams[p]));
    return text + ")";
}

}  // namespace

std::string VltCheckVscIntrinsicCall(const llvm::CallBase& call) {
    const llvm::Function* callee = call.getCalledFunction();
    if (!callee) return "indirect call";
    llvm::StringRef name = callee->getName();
    // Linking modules that declare an intrinsic with different types renames one declaration
    // with a numeric suffix ("llvm.vsc.packu.2"): it is still that intrinsic, and must fit it.
    const llvm::StringRef base = name.rsplit('.').first, suffix = name.rsplit('.').second;
    if (!suffix.empty() && suffix.find_first_not_of("0123456789") == llvm::StringRef::npos) name = base;
    for (const VscIntrinsic& i : kIntrinsics) {
        if (name != i.pszName) continue;
        llvm::FunctionType* type = call.getFunctionType();
        bool fits = !type->isVarArg() && type->getNumParams() == i.uParams && Is(i.eResult, type->getReturnType());
        for (unsigned p = 0; fits && p < i.uParams; ++p) fits = Is(i.aeParams[p], type->getParamType(p));
        if (fits) return "";
        return "call of \"" + name.str() + "\" does not fit its argument list " + Signature(i);
    }
    return "call of \"" + name.str() + "\", which is no intrinsic of the GPU";
}
