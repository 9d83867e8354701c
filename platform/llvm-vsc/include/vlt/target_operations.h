/*
 * The GPU target's operations that lowered IR calls by kind rather than by a GLSL builtin name:
 * one table says, per operation, which function stands for it. An operation LLVM has a
 * standard intrinsic for is that intrinsic (bit reversal, population count); every other one is
 * an external function with a project name ("__vlt." plus the operation and, for overloaded
 * operations, one ".<type>" per overload type in LLVM's intrinsic spelling: i32, f32, v2f32).
 * The target recognises these names.
 *
 * An operation's signature is written in terms of its overload types: the result and each
 * parameter is either one of the overload types or i32.
 */
#ifndef VLT_TARGET_OPERATIONS_H
#define VLT_TARGET_OPERATIONS_H

#include <string>

#include <llvm/ADT/ArrayRef.h>

namespace llvm {
class Function;
class Module;
class Type;
}  // namespace llvm

enum class VLTTargetOp : unsigned {
    SignedMulHigh,      /* high half of the signed product; overloaded on the operand type */
    SignedMulLow,       /* low half of the signed product */
    UnsignedMulHigh,    /* high half of the unsigned product */
    UnsignedMulLow,     /* low half of the unsigned product */
    WorkgroupId,        /* i32 (i32 component): the work-group id of the invocation */
    LocalInvocationId,  /* i32 (i32 component): the invocation's id inside its work group */
    PackSnorm,          /* i32 (<n x float>, i32 bits): signed normalised pack; overloads (i32, <n x float>) */
    PackUnorm,          /* the unsigned normalised pack */
    UnpackSnorm,        /* <n x float> (i32, i32 bits): signed normalised unpack; overloads (<n x float>, i32) */
    UnpackUnorm,        /* the unsigned normalised unpack */
    BitFieldInsert,     /* T (T base, T insert, i32 offset, i32 count); overloaded on T */
    BitFieldSExtract,   /* T (T base, i32 offset, i32 count): sign-extended field */
    BitFieldUExtract,   /* T (T base, i32 offset, i32 count): zero-extended field */
    BitReverse,         /* T (T): llvm.bitreverse */
    BitCount,           /* T (T): llvm.ctpop */
    Count
};

/* How many overload types the operation takes. */
unsigned VLTTargetOpOverloadCount(VLTTargetOp eOp);

/* The function name of the operation for the given overload types; "" when the operation is
 * unknown, the number of overload types is wrong or a type has no spelling. */
std::string VLTTargetOpName(VLTTargetOp eOp, llvm::ArrayRef<llvm::Type*> apsOverloads);

/* The declaration of the operation in the module, made on first use. Null when the name cannot
 * be made or the module already holds that name with another type. */
llvm::Function* VLTGetTargetOpDeclaration(llvm::Module& sModule, VLTTargetOp eOp,
                                          llvm::ArrayRef<llvm::Type*> apsOverloads);

/* True when the function is the declaration of one of the operations above: its name and type are
 * those VLTGetTargetOpDeclaration makes for some overload types. */
bool VLTIsTargetOpDeclaration(const llvm::Function& sFunction);

#endif
