// SpvModule lowering: the instructions that become builtin calls of the GPU target. Opcodes the
// target implements as GLSL-named builtins (derivatives, matrix products, rem and mod, any and
// all, isnan and isinf, quantizeToF16), OpKill as a call of the noreturn "discard", and the
// GLSL.std.450 extended instructions: calls named after the instruction and mangled with the
// SPIR-V types of its operands, except the normalised packs and unpacks (target operations) and
// FrexpStruct (a "frexp" call with an out-parameter, assembled into the struct).
//
// The builtin names and the mangling are an interface with the target; both come from tables.
//
// May call: SpvModule (types, mangling, builtin calls, target operations), LLVM IR.
#include "spv_llvm.h"

#include "vlt/target_operations.h"

#include <spirv/unified1/GLSL.std.450.h>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// GLSL.std.450, by instruction number - 1.
const char* const kGLSLstd450Names[] = {
    "roundEven",       "roundEven",       "trunc",           "abs",
    "abs",             "sign",            "sign",            "floor",
    "ceil",            "fract",           "radians",         "degrees",
    "sin",             "cos",             "tan",             "asin",
    "acos",            "atan",            "sinh",            "cosh",
    "tanh",            "asinh",           "acosh",           "atanh",
    "atan",            "pow",             "exp",             "log",
    "exp2",            "log2",            "sqrt",            "inversesqrt",
    "determinant",     "inverse",         "modf",            "struct_modf",
    "min",             "min",             "min",             "max",
    "max",             "max",             "clamp",           "clamp",
    "clamp",           "mix",             "mix",             "step",
    "smoothstep",      "fma",             "frexp",           "struct_frexp",
    "ldexp",           "packSnorm4x8",    "packUnorm4x8",    "packSnorm2x16",
    "packUnorm2x16",   "packHalf2x16",    "packDouble2x32",  "unpackSnorm2x16",
    "unpackUnorm2x16", "unpackHalf2x16",  "unpackSnorm4x8",  "unpackUnorm4x8",
    "unpackDouble2x32", "length",         "distance",        "cross",
    "normalize",       "faceforward",     "reflect",         "refract",
    "findLSB",         "findMSB",         "findMSB",         "interpolateAtCentroid",
    "interpolateAtSample", "interpolateAtOffset",
};
// The lookup uses number - 1 as its index, so one missing name would shift all later ones. This
// catches a wrong length but not a wrong order.
static_assert(sizeof(kGLSLstd450Names) / sizeof(kGLSLstd450Names[0]) == 78,
              "one name per GLSL.std.450 instruction");


// The normalised packs and unpacks: the target operation, lanes and bits per lane.
struct PackForm {
    // Compared with the instruction number in emitInlineExtInst. The half and double packs have no
    // row, so they go on to become named builtin calls.
    GLSLstd450 number;
    VLTTargetOp op;
    bool pack;
    unsigned lanes;
    // Passed to the operation as a constant. In every row lanes times bits is 32, as in 4 * 8 or 2
    // * 16, which is why the packed side is always one i32.
    u32 bits;
};
const PackForm kPackForms[] = {
    {GLSLstd450PackSnorm4x8, VLTTargetOp::PackSnorm, true, 4, 8},
    {GLSLstd450PackUnorm4x8, VLTTargetOp::PackUnorm, true, 4, 8},
    {GLSLstd450PackSnorm2x16, VLTTargetOp::PackSnorm, true, 2, 16},
    {GLSLstd450PackUnorm2x16, VLTTargetOp::PackUnorm, true, 2, 16},
    {GLSLstd450UnpackSnorm2x16, VLTTargetOp::UnpackSnorm, false, 2, 16},
    {GLSLstd450UnpackUnorm2x16, VLTTargetOp::UnpackUnorm, false, 2, 16},
    {GLSLstd450UnpackSnorm4x8, VLTTargetOp::UnpackSnorm, false, 4, 8},
    {GLSLstd450UnpackUnorm4x8, VLTTargetOp::UnpackUnorm, false, 4, 8},
};

// Base names of the builtins named after an opcode; null for any other opcode.
const char* builtinNameForOp(spv::Op op)
{
    // The fine and coarse derivatives share the name of the plain one, so that choice is not
    // passed on. rem and mod must stay apart because the sign of the result differs: for -1 and 3,
    // rem gives -1 and mod gives 2.
    switch (op) {
    case spv::Op::OpTranspose:
        return "transpose";
    case spv::Op::OpQuantizeToF16:
        return "quantizeToF16";
    case spv::Op::OpFRem:
        return "rem";
    case spv::Op::OpFMod:
        return "mod";
    case spv::Op::OpMatrixTimesScalar:
    case spv::Op::OpVectorTimesMatrix:
    case spv::Op::OpMatrixTimesVector:
    case spv::Op::OpMatrixTimesMatrix:
        return "fmul"; // told apart by the argument types in the mangled name
    case spv::Op::OpOuterProduct:
        return "outerProduct";
    case spv::Op::OpAny:
        return "any";
    case spv::Op::OpAll:
        return "all";
    case spv::Op::OpIsNan:
        return "isnan";
    case spv::Op::OpIsInf:
        return "isinf";
    case spv::Op::OpDPdx:
    case spv::Op::OpDPdxFine:
    case spv::Op::OpDPdxCoarse:
        return "dFdx";
    case spv::Op::OpDPdy:
    case spv::Op::OpDPdyFine:
    case spv::Op::OpDPdyCoarse:
        return "dFdy";
    case spv::Op::OpFwidth:
    case spv::Op::OpFwidthFine:
    case spv::Op::OpFwidthCoarse:
        return "fwidth";
    default:
        return nullptr;
    }
}

} // namespace

// args holds the LLVM values and operands the SPIR-V ids of the same things in the same order. The
// ids serve only to find the types for mangling; noReturn and unmangled go straight through to
// emitBuiltInCall.
llvm::Value* SpvModule::emitBuiltInCallForOp(spv::Op op, const std::vector<llvm::Value*>& args,
                                             const std::vector<Id>& operands, llvm::Type* resultType,
                                             const std::string& name, llvm::BasicBlock* block, bool noReturn,
                                             bool unmangled)
{
    const char* builtin = builtinNameForOp(op);
    if (!builtin)
        return failNull("opcode has no builtin");
    // A different length would pair arguments with the wrong types in the mangled name.
    if (operands.size() != args.size())
        return failNull("builtin operands do not match its arguments");
    std::vector<Id> types;
    for (Id operand : operands)
        types.push_back(getTypeId(getSpvDataForID(operand)));
    return emitBuiltInCall(builtin, args, types, resultType, name, block, noReturn, false, unmangled);
}

// Ends the block: the discard call is followed by a return, so nothing may be appended afterwards.
llvm::Value* SpvModule::emitKill(llvm::BasicBlock* block)
{
    llvm::Function* function = block ? block->getParent() : nullptr;
    if (!function)
        return failNull("OpKill outside a function");
    // The first flag marks the call noreturn. The cast also covers a failed call, since it passes
    // null through.
    auto* call = llvm::dyn_cast_or_null<llvm::CallInst>(emitBuiltInCall(
        "discard", {}, {}, llvm::Type::getVoidTy(block->getContext()), "", block, true, false, false));
    if (!call)
        return nullptr;
    call->setTailCall();
    Builder b(block);
    llvm::Type* returnType = function->getReturnType();
    // LLVM requires a terminator in each block, even after a call that does not return. The
    // returned value is never used, so undef of the function's return type will do.
    return returnType->isVoidTy() ? b.CreateRetVoid() : b.CreateRet(llvm::UndefValue::get(returnType));
}

const char* SpvModule::getGLSL_std_450_ExtInstName(u32 number)
{
    // Valid numbers start at 1, so 1 reads entry 0 and 78 the last one. Zero and anything above
    // 78, such as NMin at 79, give null.
    return number >= 1 && number <= 78 ? kGLSLstd450Names[number - 1] : nullptr;
}

const char* SpvModule::getExtInstName(ExtInstSetType set, u32 number)
{
    // Only GLSL.std.450 has a name table; for any other set the null makes emitExtInst report the
    // instruction as not lowered.
    return set == ExtInstSetTypeGLSLstd450 ? getGLSL_std_450_ExtInstName(number) : nullptr;
}

// Turns a call that returns the significand and writes the exponent through a pointer into one
// struct value. The steps are a stack slot, the call, a load of the slot and two inserts.
llvm::Value* SpvModule::emitFrexpStructCall(u32 count, llvm::Value* const* args, const Id* argIds,
                                            llvm::Type* resultType, const std::string& /*name*/,
                                            llvm::BasicBlock* block)
{
    if (count != 1 || !args[0])
        return failNull("FrexpStruct without exactly one operand");
    auto* result = llvm::dyn_cast_or_null<llvm::StructType>(resultType);
    // The SPIR-V type is needed as well as the LLVM one, because only it records which LLVM field
    // holds each member.
    const SpvIdData* structType = result ? findSPVStructTypeFromLLVMType(result) : nullptr;
    if (!structType || structType->typeDef().memberLLVMIndex.size() < 2)
        return failNull("FrexpStruct result is not a struct of two members");
    // Member 0 is the significand and member 1 the exponent. Their LLVM fields are looked up
    // instead of assumed to be 0 and 1, and are checked against the struct's size before use.
    const u32 s = structType->typeDef().memberLLVMIndex[0], e = structType->typeDef().memberLLVMIndex[1];
    if (s >= result->getNumElements() || e >= result->getNumElements())
        return failNull("FrexpStruct member without a field");
    llvm::Type* exponent = result->getElementType(e);
    if (!isIntOrIntVector(exponent))
        return failNull("FrexpStruct exponent is not an integer");
    if (args[0]->getType() != result->getElementType(s))
        return failNull("FrexpStruct significand differs from the operand's type");

    // The out-parameter's type in the name: a Function pointer to uint (or uvecN).
    Id pointee = getLeafType(SpvTypeClassInt, 32, 0);
    // The slot type in the name must have the exponent's shape: for a three-lane operand with a
    // three-lane exponent it is a Function pointer to uvec3.
    if (pointee && exponent->isVectorTy())
        pointee = getVectorType(laneCount(exponent), pointee);
    const Id pointer = pointee ? getPointerType(pointee, spv::StorageClass::Function) : 0;
    if (!pointer)
        return nullptr;

    Builder b(block);
    llvm::Value* out = b.CreateAlloca(exponent);
    // The slot has no defined content until this call has written it, so the load of the exponent
    // must come after the call.
    llvm::Value* significand = emitBuiltInCall("frexp", {args[0], out}, {getTypeId(getSpvDataForID(argIds[0])), pointer},
                                               args[0]->getType(), "", block, false, false, false);
    if (!significand)
        return nullptr;
    // Starts from undef, as both members are filled in: the significand here and the exponent once
    // it has been loaded.
    llvm::Value* partial = b.CreateInsertValue(llvm::UndefValue::get(result), significand, {s});
    llvm::Value* exponents = emitLoad(out, "", block);
    return exponents ? b.CreateInsertValue(partial, exponents, {e}) : nullptr;
}

// Handles the instructions that do not become a plain named call. Null has two meanings, "not
// handled here" and "failed", and the caller has to ask failed() to tell them apart.
llvm::Value* SpvModule::emitInlineExtInst(ExtInstSetType set, u32 number, u32 count, llvm::Value* const* args,
                                          const Id* argIds, llvm::Type* resultType, const std::string& name,
                                          llvm::BasicBlock* block)
{
    if (set != ExtInstSetTypeGLSLstd450)
        return nullptr;
    // Has to be caught before the name lookup, whose table also holds an entry for this number to
    // keep the later ones in place.
    if (number == u32(GLSLstd450FrexpStruct))
        return emitFrexpStructCall(count, args, argIds, resultType, name, block);
    for (const PackForm& form : kPackForms) {
        if (u32(form.number) != number)
            continue;
        if (count != 1 || !args[0])
            return failNull("pack or unpack without exactly one operand");
        llvm::LLVMContext& context = block->getContext();
        llvm::Type* vector = llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), form.lanes);
        llvm::Type* word = llvm::Type::getInt32Ty(context);
        // The result type comes first and the operand type second. PackSnorm4x8 gives i32 and <4 x
        // float> with 8 bits per lane; UnpackUnorm2x16 gives <2 x float> and i32 with 16.
        std::vector<llvm::Type*> overloads = form.pack ? std::vector<llvm::Type*>{word, vector}
                                                       : std::vector<llvm::Type*>{vector, word};
        return emitTargetOperation(form.op, overloads, {args[0], i32(context, form.bits)}, name, block);
    }
    return nullptr;
}

// Tries the special lowerings first and falls back to a call named after the instruction. The
// import id selects the instruction set, so the number means nothing without it.
llvm::Value* SpvModule::emitExtInst(Id importId, u32 number, u32 count, llvm::Value* const* args, const Id* argIds,
                                    llvm::Type* resultType, const std::string& name, llvm::BasicBlock* block)
{
    const SpvIdData* import = getSpvDataForID(importId);
    if (!import || import->type != SpvIdTypeExtInstSet)
        return failNull("OpExtInst of something that is not an instruction set");
    const ExtInstSetType set = import->extInstSetType;
    llvm::Value* inlined = emitInlineExtInst(set, number, count, args, argIds, resultType, name, block);
    // A null without a recorded failure means the instruction has no special form and goes on to
    // the name table. Without the failed() test, a bad pack would be lowered a second time as an
    // ordinary call.
    if (inlined || failed())
        return inlined;
    const char* builtin = getExtInstName(set, number);
    if (!builtin)
        return failNull(("extended instruction " + std::to_string(number) + " of set " +
                         getExtInstSetName(set) + " is not lowered")
                            .c_str());
    // One type id for each argument, taken from argIds, which must hold at least count entries
    // just as args does. With a count of 0 both lists are empty.
    std::vector<Id> types;
    for (u32 i = 0; i < count; ++i)
        types.push_back(getTypeId(getSpvDataForID(argIds[i])));
    return emitBuiltInCall(builtin, std::vector<llvm::Value*>(args, args + count), types, resultType, name, block,
                           false, false, false);
}
