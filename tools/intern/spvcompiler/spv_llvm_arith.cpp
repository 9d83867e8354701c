// SpvModule lowering: conversions, arithmetic, comparisons and selection, the operations that
// are not one LLVM instruction (extended integer results, the modulo whose sign follows the
// divisor, vector times scalar, dot products), array lengths read from driver constants, and
// OpSwitch.
//
// May call: SpvModule (layout, the other emitters), the target operation table, LLVM IR.
#include "spv_llvm.h"

#include "vlt/target_operations.h"

#include <llvm/IR/Intrinsics.h>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// Maps a SPIR-V conversion to one LLVM cast. The switch picks the cast, castIsValid then judges
// the pair of types, and the instruction is built after both have passed; a failure returns null.
llvm::Value* SpvModule::emitConvert(spv::Op op, llvm::Value* value, llvm::Type* resultType, const std::string& name,
                                    llvm::BasicBlock* block)
{
    if (!value || !resultType)
        return failNull("conversion without a value or a result type");
    llvm::Type* from = value->getType();
    llvm::Instruction::CastOps cast;
    switch (op) {
    case spv::Op::OpConvertFToU:
        cast = llvm::Instruction::FPToUI;
        break;
    case spv::Op::OpConvertFToS:
        cast = llvm::Instruction::FPToSI;
        break;
    case spv::Op::OpConvertSToF:
        cast = llvm::Instruction::SIToFP;
        break;
    case spv::Op::OpConvertUToF:
        cast = llvm::Instruction::UIToFP;
        break;
    case spv::Op::OpUConvert:
    case spv::Op::OpSConvert:
        if (!isIntOrIntVector(from) || !isIntOrIntVector(resultType))
            return failNull("integer conversion of something that is not an integer");
        // The widths of the components decide: 64 to 32 bits truncates, 16 to 32 extends with
        // zeros or with the sign, depending on the opcode. Equal widths select an extension, which
        // castIsValid refuses below.
        cast = resultType->getScalarSizeInBits() < from->getScalarSizeInBits() ? llvm::Instruction::Trunc
               : op == spv::Op::OpUConvert                                    ? llvm::Instruction::ZExt
                                                                              : llvm::Instruction::SExt;
        break;
    case spv::Op::OpFConvert:
        if (!isFPOrFPVector(from) || !isFPOrFPVector(resultType))
            return failNull("float conversion of something that is not a float");
        // Mantissa widths stand for precision: half has 11 bits and float 24, so half to float
        // extends and float to half truncates. Two equal widths select FPExt and are refused by
        // castIsValid.
        cast = resultType->getScalarType()->getFPMantissaWidth() >= from->getScalarType()->getFPMantissaWidth()
                   ? llvm::Instruction::FPExt
                   : llvm::Instruction::FPTrunc;
        break;
    case spv::Op::OpConvertPtrToU:
        cast = llvm::Instruction::PtrToInt;
        break;
    case spv::Op::OpConvertUToPtr:
        cast = llvm::Instruction::IntToPtr;
        break;
    case spv::Op::OpBitcast:
        cast = llvm::Instruction::BitCast;
        break;
    default:
        return failNull("conversion not supported by the lowering");
    }
    // Catches what the cases above leave open, such as differing lane counts or a bitcast between
    // types of different sizes.
    if (!llvm::CastInst::castIsValid(cast, from, resultType))
        return failNull("conversion between types it cannot convert");
    return Builder(block).CreateCast(cast, value, resultType, name);
}

// Builds the two-member struct of a wide add, subtract or multiply: the low part, and the carry,
// borrow or high part. Vectors are split into lanes, and each lane comes back through this method
// as a scalar.
llvm::Value* SpvModule::emitExtendedIntOperation(spv::Op op, const std::vector<llvm::Value*>& operands,
                                                 Id resultTypeId, llvm::Type* resultType, const std::string& name,
                                                 llvm::BasicBlock* block)
{
    auto* result = llvm::dyn_cast_or_null<llvm::StructType>(resultType);
    if (!result)
        return failNull("extended integer result is not a struct");
    unsigned lo = 0, hi = 1;
    // A type id of 0 is how the lane recursion calls in. Its struct is a plain pair, so low stays
    // at index 0 and high at 1.
    if (resultTypeId) {
        const SpvIdData* type = getSpvDataForID(resultTypeId);
        if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassStruct ||
            type->typeDef().memberLLVMIndex.size() != 2)
            return failNull("extended integer result is not a struct of two members");
        // The LLVM struct may order or pad its members differently from the SPIR-V one, so the
        // positions are taken from memberLLVMIndex. They are checked against the LLVM struct below
        // before they are used.
        lo = type->typeDef().memberLLVMIndex[0];
        hi = type->typeDef().memberLLVMIndex[1];
    }
    if (lo >= result->getNumElements() || hi >= result->getNumElements() || operands.size() != 2 || !operands[0] ||
        !operands[1] || operands[0]->getType() != operands[1]->getType() || !isIntOrIntVector(operands[0]->getType()))
        return failNull("extended integer operation on operands that are not two integers of one type");
    llvm::Type* lowType = result->getElementType(lo);
    llvm::Type* highType = result->getElementType(hi);
    if (!isIntOrIntVector(lowType) || !isIntOrIntVector(highType))
        return failNull("extended integer result members are not integers");
    Builder b(block);
    llvm::Value* low = nullptr;
    llvm::Value* high = nullptr;
    if (const unsigned lanes = laneCount(operands[0]->getType())) {
        if (laneCount(lowType) != lanes || laneCount(highType) != lanes)
            return failNull("extended integer result lanes differ from the operands'");
        // One lane's result: the scalar types of the two members, low first, in the order that the
        // extracts below expect.
        llvm::StructType* lane =
            llvm::StructType::get(b.getContext(), {lowType->getScalarType(), highType->getScalarType()});
        // Both vectors start undefined, and the loop fills each of their lanes.
        low = llvm::UndefValue::get(lowType);
        high = llvm::UndefValue::get(highType);
        for (unsigned i = 0; i < lanes; ++i) {
            llvm::Value* index = b.getInt32(i);
            // The recursive call builds at the end of the same block, so its instructions fall
            // between the extracts made for its arguments and the inserts that use its result.
            llvm::Value* parts = emitExtendedIntOperation(
                op, {b.CreateExtractElement(operands[0], index), b.CreateExtractElement(operands[1], index)}, 0, lane,
                "", block);
            if (!parts)
                return nullptr;
            low = b.CreateInsertElement(low, b.CreateExtractValue(parts, 0), index);
            high = b.CreateInsertElement(high, b.CreateExtractValue(parts, 1), index);
        }
    } else {
        llvm::Type* type = operands[0]->getType();
        auto overflow = [&](llvm::Intrinsic::ID intrinsic) {
            // The overflow intrinsics return a pair: the wrapped result and one bit that tells
            // whether it wrapped.
            llvm::Value* pair = emitIntrinsic(intrinsic, {type}, operands, "", block);
            if (pair) {
                low = b.CreateExtractValue(pair, 0);
                high = b.CreateExtractValue(pair, 1);
            }
        };
        auto halves = [&](VLTTargetOp highOp, VLTTargetOp lowOp) {
            high = emitTargetOperation(highOp, {type}, operands, "", block);
            // The low half is asked for when the high half was built; otherwise it stays null and
            // the check after the switch returns.
            low = high ? emitTargetOperation(lowOp, {type}, operands, "", block) : nullptr;
        };
        switch (op) {
        case spv::Op::OpIAddCarry:
            // For 32 bits, 0xFFFFFFFF + 1 gives low 0 and a set bit, which is widened to 1 in the
            // high member below.
            overflow(llvm::Intrinsic::uadd_with_overflow);
            break;
        case spv::Op::OpISubBorrow:
            // For 32 bits, 0 - 1 gives low 0xFFFFFFFF and a set bit, the borrow.
            overflow(llvm::Intrinsic::usub_with_overflow);
            break;
        case spv::Op::OpUMulExtended:
            halves(VLTTargetOp::UnsignedMulHigh, VLTTargetOp::UnsignedMulLow);
            break;
        case spv::Op::OpSMulExtended:
            halves(VLTTargetOp::SignedMulHigh, VLTTargetOp::SignedMulLow);
            break;
        default:
            return failNull("not an extended integer operation");
        }
        if (!low || !high)
            return nullptr;
    }
    // The one-bit carry and borrow become 0 or 1 in their members.
    if (low->getType() != lowType)
        low = emitConvert(spv::Op::OpUConvert, low, lowType, "", block);
    if (high && high->getType() != highType)
        high = emitConvert(spv::Op::OpUConvert, high, highType, "", block);
    // A widening that emitConvert refused comes back as null, which must not reach the struct.
    if (!low || !high)
        return nullptr;
    // The struct is assembled from undef by two inserts, and the second carries the caller's name
    // because it is the finished value.
    llvm::Value* value = b.CreateInsertValue(llvm::UndefValue::get(result), low, {lo});
    return b.CreateInsertValue(value, high, {hi}, name);
}

// Copies one scalar into count lanes: it is inserted into lane 0, and a shuffle then spreads that
// lane.
llvm::Value* SpvModule::emitSmear(llvm::Value* scalar, u32 count, const std::string& name, llvm::BasicBlock* block)
{
    if (!scalar || count < 2 || !llvm::VectorType::isValidElementType(scalar->getType()))
        return failNull("smear of something that is not a scalar");
    Builder b(block);
    llvm::Value* undef = llvm::UndefValue::get(llvm::FixedVectorType::get(scalar->getType(), count));
    llvm::Value* first = b.CreateInsertElement(undef, scalar, b.getInt32(0));
    // Each mask entry is 0, so each result lane reads lane 0 of the first operand; the undefined
    // lanes are not read.
    return b.CreateShuffleVector(first, undef, std::vector<int>(count, 0), name);
}

// Emits a load of a length that the driver supplies. This method works out the two numbers the
// driver needs, the member's byte offset and the divisor, and records them with the buffer's id as
// a driver constant.
llvm::Value* SpvModule::emitArrayLength(Id structPointerId, u32 member, const std::string& name,
                                        llvm::BasicBlock* block)
{
    // Only the buffer variable itself names its struct; a chain result has a pointer type.
    Id structType = getTypeId(getSpvDataForID(structPointerId));
    const u32 offset = getSpvMemberOffset(structType, member);
    const u32 alignment = getSpvMemberAlignment(structType, member);
    if (failed())
        return nullptr;
    // 0x3FFFFFFF words are 0xFFFFFFFC bytes, the most that can be multiplied by 4 below without
    // passing a u32.
    if (offset > 0x3FFFFFFFu || alignment > 0x3FFFFFFFu)
        return failNull("array length member beyond the byte range");
    // The driver divides the bytes from the member to the end of the bound range by the fourth
    // word: the elements' stride, which exceeds their alignment when they are padded (a struct
    // of five words lies eight apart, aligned to four). A stride past the bytes a word counts
    // gives every range length 0, as does the largest divisor. A member that is no array (which
    // OpArrayLength does not take) keeps its alignment.
    uint64_t divisor = alignment;
    const SpvTypeDesc* st = structWithMember(structType, member);
    // A stride of 0 is raised to 1 so that the driver does not divide by zero.
    if (st && typeIsArray(st->subTypeId[member]) && !typeIsOpaque(st->subTypeId[member]))
        divisor = std::max<uint64_t>(getSpvArrayStride(st->subTypeId[member]), 1);
    if (failed())
        return nullptr;
    // Clamped rather than refused, which keeps the multiplication by 4 within a u32.
    divisor = std::min<uint64_t>(divisor, 0x3FFFFFFFu);
    // An array at word 4 whose elements lie 8 words apart is recorded with offset 16 and divisor
    // 32, both in bytes.
    u32 index = findOrAddDriverConstant({0, structPointerId, offset * 4, static_cast<u32>(divisor) * 4});
    return loadDriverInitializedConstant(i32(llvmModule->getContext(), index), name, block);
}

// A single bool may choose between two whole vectors. A vector condition chooses lane by lane and
// so must have as many lanes as the values.
llvm::Value* SpvModule::emitSelect(llvm::Value* condition, llvm::Value* a, llvm::Value* b, const std::string& name,
                                   llvm::BasicBlock* block)
{
    if (!condition || !a || !b || !isBoolOrBoolVector(condition->getType()) || a->getType() != b->getType() ||
        !a->getType()->isFirstClassType() ||
        (condition->getType()->isVectorTy() && laneCount(condition->getType()) != laneCount(a->getType())))
        return failNull("select without a bool condition and two values of one type");
    return Builder(block).CreateSelect(condition, a, b, name);
}

// Builds OpSMod from LLVM's srem, whose result takes the dividend's sign, by a correction that
// needs no branch. Vectors are handled lane by lane and put together again at the end.
llvm::Value* SpvModule::emitSMod(llvm::Type* resultType, llvm::Value* a, llvm::Value* b, const std::string& name,
                                 llvm::BasicBlock* block)
{
    if (!resultType || !a || !b || a->getType() != b->getType() || !isIntOrIntVector(a->getType()))
        return failNull("modulo of operands that are not two integers of one type");
    Builder builder(block);
    if (const unsigned lanes = laneCount(resultType)) {
        if (laneCount(a->getType()) != lanes)
            return failNull("modulo operands' lanes differ from the result's");
        // The scalar results are gathered in lane order and handed to emitCompositeConstruct,
        // which receives the caller's name; the parts themselves have none.
        std::vector<llvm::Value*> parts;
        for (unsigned i = 0; i < lanes; ++i) {
            llvm::Value* index = builder.getInt32(i);
            llvm::Value* part = emitSMod(resultType->getScalarType(), builder.CreateExtractElement(a, index),
                                         builder.CreateExtractElement(b, index), "", block);
            if (!part)
                return nullptr;
            parts.push_back(part);
        }
        return emitCompositeConstruct(resultType, parts, name, block);
    }
    // zero is made from the result type and compared with the operands, so the two types must be
    // the same.
    if (a->getType() != resultType)
        return failNull("modulo result type differs from its operands'");
    // The remainder takes the divisor's sign: it is moved by b when not zero and the signs of
    // a and b differ.
    llvm::Value* remainder = builder.CreateSRem(a, b);
    // Computed whether or not it is needed; the select at the end picks it. For -7 and 3 the
    // remainder is -1 and moved is 2, which is chosen as the signs differ. For 7 and -3 they are 1
    // and -2, and -2 is chosen.
    llvm::Value* moved = builder.CreateAdd(remainder, b);
    llvm::Value* zero = llvm::ConstantInt::get(resultType, 0);
    // An exact division must stay 0: for -6 and 3 the signs differ, but adding the divisor would
    // give 3.
    llvm::Value* nonZero = builder.CreateICmpNE(remainder, zero);
    llvm::Value* negativeA = builder.CreateICmpSLT(a, zero);
    llvm::Value* negativeB = builder.CreateICmpSLT(b, zero);
    llvm::Value* differ = builder.CreateICmpNE(negativeA, negativeB);
    return emitSelect(builder.CreateAnd(nonZero, differ), moved, remainder, name, block);
}

llvm::Value* SpvModule::emitVectorTimesScalar(llvm::Value* a, llvm::Value* b, const std::string& name,
                                              llvm::BasicBlock* block)
{
    if (!a || !b)
        return failNull("vector times scalar without operands");
    // Either operand may be the vector. If neither is one, a is taken as the vector and its lane
    // count of 0 is refused below.
    llvm::Value* vector = b->getType()->isVectorTy() ? b : a;
    llvm::Value* scalar = vector == b ? a : b;
    const unsigned lanes = laneCount(vector->getType());
    llvm::Type* type = scalar->getType();
    // The scalar must have exactly the vector's component type, since the smear has to match the
    // vector for the multiplication.
    if (!lanes || type != vector->getType()->getScalarType() || !(type->isFloatingPointTy() || type->isIntegerTy()))
        return failNull("vector times scalar of something that is not a vector and its component");
    llvm::Value* smear = emitSmear(scalar, lanes, "", block);
    if (!smear)
        return nullptr;
    Builder builder(block);
    // Integer vectors are accepted too and take the integer multiplication.
    return type->isFloatingPointTy() ? builder.CreateFMul(vector, smear, name) : builder.CreateMul(vector, smear, name);
}

// Multiplies lane by lane and adds the products from lane 0 upwards. Floats and integers share the
// loop and differ in the instructions chosen.
llvm::Value* SpvModule::emitDot(llvm::Value* a, llvm::Value* b, const std::string& name, llvm::BasicBlock* block)
{
    const unsigned lanes = a ? laneCount(a->getType()) : 0;
    if (!lanes || !b || a->getType() != b->getType())
        return failNull("dot product of operands that are not two vectors of one type");
    Builder builder(block);
    const bool fp = a->getType()->isFPOrFPVectorTy();
    // Builds the product of lane i at the point of the call, so each product after the first
    // directly precedes the addition that takes it in.
    auto product = [&](unsigned i) {
        llvm::Value* x = builder.CreateExtractElement(a, builder.getInt32(i));
        llvm::Value* y = builder.CreateExtractElement(b, builder.getInt32(i));
        return fp ? builder.CreateFMul(x, y) : builder.CreateMul(x, y);
    };
    // ((p0 + p1) + p2) + p3, with no fused multiply-add.
    llvm::Value* sum = product(0);
    for (unsigned i = 1; i < lanes; ++i) {
        llvm::Value* p = product(i);
        // The last addition is the result and gets the caller's name; the partial sums stay
        // unnamed.
        const std::string& partName = i + 1 == lanes ? name : std::string();
        sum = fp ? builder.CreateFAdd(sum, p, partName) : builder.CreateAdd(sum, p, partName);
    }
    return sum;
}

// Turns a SPIR-V comparison into an icmp or fcmp by looking up its predicate, and then checks that
// the operands are of the kind that predicate compares.
llvm::Value* SpvModule::emitComparison(spv::Op op, llvm::Value* a, llvm::Value* b, const std::string& name,
                                       llvm::BasicBlock* block)
{
    using P = llvm::CmpInst::Predicate;
    // Indexed by the opcode's distance from OpIEqual, so the order must follow the SPIR-V
    // numbering: ten integer comparisons, then the float ones in pairs, ordered before unordered.
    // With a NaN operand an ordered comparison is false and an unordered one true.
    static const P kPredicates[22] = {
        P::ICMP_EQ,  P::ICMP_NE,  P::ICMP_UGT, P::ICMP_SGT, P::ICMP_UGE, P::ICMP_SGE, P::ICMP_ULT, P::ICMP_SLT,
        P::ICMP_ULE, P::ICMP_SLE, P::FCMP_OEQ, P::FCMP_UEQ, P::FCMP_ONE, P::FCMP_UNE, P::FCMP_OLT, P::FCMP_ULT,
        P::FCMP_OGT, P::FCMP_UGT, P::FCMP_OLE, P::FCMP_ULE, P::FCMP_OGE, P::FCMP_UGE,
    };
    // The subtraction is unsigned, so an opcode below OpIEqual wraps to a large number and the
    // single test below refuses it as well. OpFOrdEqual lies 10 past OpIEqual and finds FCMP_OEQ.
    const u32 entry = static_cast<u32>(op) - static_cast<u32>(spv::Op::OpIEqual);
    if (entry >= 22)
        return failNull("not a comparison");
    const P predicate = kPredicates[entry];
    const bool integer = llvm::CmpInst::isIntPredicate(predicate);
    if (!a || !b || a->getType() != b->getType() ||
        !(integer ? isIntOrIntVector(a->getType()) : isFPOrFPVector(a->getType())))
        return failNull("comparison of operands that are not two numbers of one type");
    Builder builder(block);
    return integer ? builder.CreateICmp(predicate, a, b, name) : builder.CreateFCmp(predicate, a, b, name);
}

// Maps an opcode to one LLVM binary operation and to the kind of operand it takes. The switch sets
// both, with Int as the default kind, and the operands are checked against the kind before
// anything but a shift count's conversion is built.
llvm::Value* SpvModule::emitSimpleTwoSrcOp(spv::Op op, llvm::Value* a, llvm::Value* b, const std::string& name,
                                           llvm::BasicBlock* block)
{
    enum Kind { Int, Float, Bool };
    llvm::Instruction::BinaryOps binary;
    Kind kind = Int;
    switch (op) {
    case spv::Op::OpIAdd: binary = llvm::Instruction::Add; break;
    case spv::Op::OpFAdd: binary = llvm::Instruction::FAdd; kind = Float; break;
    case spv::Op::OpISub: binary = llvm::Instruction::Sub; break;
    case spv::Op::OpFSub: binary = llvm::Instruction::FSub; kind = Float; break;
    case spv::Op::OpIMul: binary = llvm::Instruction::Mul; break;
    case spv::Op::OpFMul: binary = llvm::Instruction::FMul; kind = Float; break;
    case spv::Op::OpUDiv: binary = llvm::Instruction::UDiv; break;
    case spv::Op::OpSDiv: binary = llvm::Instruction::SDiv; break;
    case spv::Op::OpFDiv: binary = llvm::Instruction::FDiv; kind = Float; break;
    case spv::Op::OpUMod: binary = llvm::Instruction::URem; break;
    case spv::Op::OpSRem: binary = llvm::Instruction::SRem; break;
    case spv::Op::OpLogicalEqual:
    // On bools, not-equal is exactly xor. Equal shares the entry for its type check and is
    // inverted at the end.
    case spv::Op::OpLogicalNotEqual: binary = llvm::Instruction::Xor; kind = Bool; break;
    case spv::Op::OpLogicalOr: binary = llvm::Instruction::Or; kind = Bool; break;
    case spv::Op::OpLogicalAnd: binary = llvm::Instruction::And; kind = Bool; break;
    case spv::Op::OpShiftRightLogical: binary = llvm::Instruction::LShr; break;
    case spv::Op::OpShiftRightArithmetic: binary = llvm::Instruction::AShr; break;
    case spv::Op::OpShiftLeftLogical: binary = llvm::Instruction::Shl; break;
    case spv::Op::OpBitwiseOr: binary = llvm::Instruction::Or; break;
    case spv::Op::OpBitwiseXor: binary = llvm::Instruction::Xor; break;
    case spv::Op::OpBitwiseAnd: binary = llvm::Instruction::And; break;
    default:
        return failNull("not a two-operand instruction");
    }
    Builder builder(block);
    // A shift count may be of another width than the value shifted; it counts unsigned.
    const bool shift = binary == llvm::Instruction::LShr || binary == llvm::Instruction::AShr ||
                       binary == llvm::Instruction::Shl;
    // LLVM's shifts need both operands of one type, so the count is widened or narrowed to the
    // value's type. A 32-bit count for a 64-bit value is extended with zeros. Lane counts must
    // already agree, because the conversion changes widths alone.
    if (shift && a && b && a->getType() != b->getType() && isIntOrIntVector(a->getType()) &&
        isIntOrIntVector(b->getType()) && laneCount(a->getType()) == laneCount(b->getType()))
        b = builder.CreateZExtOrTrunc(b, a->getType());
    // Missing or differing operands leave type null, for which the type tests return false, so one
    // check covers these cases too.
    llvm::Type* type = a && b && a->getType() == b->getType() ? a->getType() : nullptr;
    if (!(kind == Float ? isFPOrFPVector(type) : kind == Bool ? isBoolOrBoolVector(type) : isIntOrIntVector(type)))
        return failNull("two-operand instruction on operands of the wrong types");
    // Equality has no binary operation of its own here: xor is 1 where the bools differ, and the
    // inversion makes it 1 where they agree.
    if (op == spv::Op::OpLogicalEqual)
        return builder.CreateNot(builder.CreateXor(a, b), name);
    return builder.CreateBinOp(binary, a, b, name);
}

// values and words run in parallel, two entries to a case: first the literal, then its target
// block. The literal is read from words and the block from values.
llvm::Value* SpvModule::emitSwitch(llvm::Value* selector, llvm::Value* defaultBlock, u32 count,
                                   llvm::Value* const* values, const u32* words, llvm::BasicBlock* block)
{
    auto* otherwise = llvm::dyn_cast_or_null<llvm::BasicBlock>(defaultBlock);
    if (!otherwise || !selector || !selector->getType()->isIntegerTy(32))
        return failNull("switch without a 32-bit selector and a default block");
    // The literal's slot in values must be null and the slot after it must hold a block. This is
    // checked for each case before the switch is built, so a bad one leaves no half-filled
    // instruction behind.
    for (u32 j = 0; j < count; ++j)
        if (values[2 * j] || !llvm::isa_and_nonnull<llvm::BasicBlock>(values[2 * j + 1]))
            return failNull("switch case is not a literal and a block");
    Builder b(block);
    // count is a hint for the space to reserve; the cases themselves are added by the loop. With a
    // count of 0 the switch goes straight to the default block.
    llvm::SwitchInst* inst = b.CreateSwitch(selector, otherwise, count);
    for (u32 j = 0; j < count; ++j)
        inst->addCase(b.getInt32(words[2 * j]), llvm::cast<llvm::BasicBlock>(values[2 * j + 1]));
    return inst;
}
