// Private to the lowering units (spv_llvm_*.cpp): the IR builder they all use and the type
// tests that guard LLVM's constructors. Debian's LLVM is built without assertions, so an
// instruction made from operands of the wrong types is not caught where it is made: every
// emitter checks its operands with these before it builds anything.
#ifndef SPVCOMPILER_SPV_LLVM_H
#define SPVCOMPILER_SPV_LLVM_H

#include "spv_module.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/NoFolder.h>

namespace spvllvm {

// Builds at the end of a block and never folds: every operation the lowering asks for becomes
// an instruction, even on constant operands, so the IR has the shape the target expects.
using Builder = llvm::IRBuilder<llvm::NoFolder>;

inline llvm::Type* pointee(const llvm::Value* pointer)
{
    auto* type = pointer ? llvm::dyn_cast<llvm::PointerType>(pointer->getType()) : nullptr;
    return type ? type->getNonOpaquePointerElementType() : nullptr;
}

inline llvm::Type* scalarOf(llvm::Type* type)
{
    return type->getScalarType();
}

inline bool isIntOrIntVector(const llvm::Type* type)
{
    return type && type->isIntOrIntVectorTy();
}

inline bool isFPOrFPVector(const llvm::Type* type)
{
    return type && type->isFPOrFPVectorTy();
}

inline bool isBoolOrBoolVector(const llvm::Type* type)
{
    return type && type->isIntOrIntVectorTy(1);
}

inline bool isI32OrI32Vector(const llvm::Type* type)
{
    return type && type->isIntOrIntVectorTy(32);
}

inline unsigned laneCount(const llvm::Type* type)
{
    auto* vector = llvm::dyn_cast_or_null<llvm::FixedVectorType>(type);
    return vector ? vector->getNumElements() : 0;
}

inline llvm::ConstantInt* i32(llvm::LLVMContext& context, uint64_t value)
{
    return llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), value);
}

} // namespace spvllvm

#endif
