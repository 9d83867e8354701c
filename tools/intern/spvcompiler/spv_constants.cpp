// SpvModule: specialisation of scalar specialisation constants and finalising of
// OpSpecConstantOp constants by folding LLVM constant expressions in a scratch module.
//
// Nothing of LLVM survives finaliseConsts: the folded values are written back as ordinary
// SPIR-V constants. LLVM's constant builders assume well-typed operands, so every operand is
// checked against the types the operation needs before it is handed to LLVM.
//
// May call: SpvSpecialisationData, LLVM (constants, types, APFloat) and the C++ library.
#include "spv_module.h"
#include "spv_specialisation.h"

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <memory>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Nesting of constants and types followed while folding (keeps the stack bounded).
constexpr u32 kMaxFinaliseDepth = 1024;
// Largest aggregate a fold may rebuild or split into new constants.
constexpr uint64_t kMaxFoldElements = 1u << 16;

// Counts one level of nesting in a counter the caller owns and takes it back in the destructor, so
// each early return of the folding methods leaves the counter balanced.
struct DepthGuard {
    u32& depth;
    explicit DepthGuard(u32& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

// Element count of a vector, array or struct constant type; 0 for anything else.
uint64_t aggregateCount(llvm::Type* type)
{
    if (auto* v = llvm::dyn_cast<llvm::FixedVectorType>(type))
        return v->getNumElements();
    if (auto* a = llvm::dyn_cast<llvm::ArrayType>(type))
        return a->getNumElements();
    if (auto* s = llvm::dyn_cast<llvm::StructType>(type))
        return s->getNumElements();
    // An array of length zero also counts 0, so callers that test an index against the count
    // refuse it in the same way as a scalar.
    return 0;
}

// Element `i` of an aggregate type.
llvm::Type* elementType(llvm::Type* type, unsigned i)
{
    if (auto* v = llvm::dyn_cast<llvm::FixedVectorType>(type))
        return v->getElementType();
    if (auto* a = llvm::dyn_cast<llvm::ArrayType>(type))
        return a->getElementType();
    // Vectors and arrays have one element type whatever the index; a struct has one per member, so
    // only here can the index be out of range, and it then gives null.
    if (auto* s = llvm::dyn_cast<llvm::StructType>(type))
        return i < s->getNumElements() ? s->getElementType(i) : nullptr;
    return nullptr;
}

// Builds an aggregate of `type` from its elements (types already checked).
llvm::Constant* buildAggregate(llvm::Type* type, const std::vector<llvm::Constant*>& elements)
{
    // The vector's type comes from its elements, while arrays and structs are given theirs.
    // ConstantVector::get needs at least one element, which holds because getFinaliseConstType
    // refuses vectors of size 0.
    if (llvm::isa<llvm::FixedVectorType>(type))
        return llvm::ConstantVector::get(elements);
    if (auto* a = llvm::dyn_cast<llvm::ArrayType>(type))
        return llvm::ConstantArray::get(a, elements);
    if (auto* s = llvm::dyn_cast<llvm::StructType>(type))
        return llvm::ConstantStruct::get(s, elements);
    return nullptr;
}

// A copy of `aggregate` with the element at indices[k..] replaced by `object`; null when an
// index is out of range or the object's type is not the element's.
llvm::Constant* insertAt(llvm::Constant* aggregate, const std::vector<u32>& indices, size_t k, llvm::Constant* object)
{
    llvm::Type* type = aggregate->getType();
    uint64_t count = aggregateCount(type);
    // The limit is tested before the loop so that a huge array is never expanded. Indices that go
    // on past a scalar end here too, because a scalar's count is 0.
    if (k >= indices.size() || indices[k] >= count || count > kMaxFoldElements)
        return nullptr;
    // LLVM constants are immutable, so each level on the path is rebuilt from its elements. With
    // indices {1, 0} on a struct, member 1 is rebuilt with a new element 0, then the struct is
    // rebuilt around it.
    std::vector<llvm::Constant*> elements;
    for (unsigned i = 0; i < count; ++i) {
        llvm::Constant* e = aggregate->getAggregateElement(i);
        if (!e)
            return nullptr;
        if (i == indices[k]) {
            e = k + 1 == indices.size() ? object : insertAt(e, indices, k + 1, object);
            // LLVM keeps one object for each such type in a context, so comparing pointers
            // compares the types. Without this test a wrong object would reach the builders, which
            // assume fitting elements.
            if (!e || e->getType() != elementType(type, i))
                return nullptr;
        }
        elements.push_back(e);
    }
    return buildAggregate(type, elements);
}

// OpQuantizeToF16 of one 32-bit float.
llvm::Constant* quantizeToF16(llvm::Constant* c)
{
    auto* fp = llvm::dyn_cast<llvm::ConstantFP>(c);
    // An undefined lane stays undefined; any other constant that is not a plain number has no
    // value to round and is refused.
    if (!fp)
        return llvm::isa<llvm::UndefValue>(c) ? c : nullptr;
    llvm::APFloat x = fp->getValueAPF();
    // Zeros keep their sign and NaNs their bits; neither may go through the magnitude comparisons
    // below.
    if (x.isZero() || x.isNaN())
        return c;
    bool positive = !x.isNegative();
    llvm::APFloat a = llvm::abs(x);
    const llvm::fltSemantics& single = llvm::APFloat::IEEEsingle();
    // 2^-14 is the smallest normal half, so smaller magnitudes become a zero of the same sign
    // instead of a half denormal.
    if (a.compare(llvm::APFloat(0x1p-14f)) == llvm::APFloat::cmpLessThan)
        return llvm::ConstantFP::get(c->getContext(), llvm::APFloat::getZero(single, !positive));
    // 65504 is the largest finite half. Anything above it becomes infinity with its sign: 65505
    // does as well, although rounding to nearest would have brought it back to 65504.
    if (a.compare(llvm::APFloat(65504.0f)) == llvm::APFloat::cmpGreaterThan)
        return llvm::ConstantFP::get(c->getContext(), llvm::APFloat::getInf(single, !positive));
    bool lost = false;
    // Going to half and back drops the mantissa bits a half cannot hold while the type stays
    // 32-bit float: 0.1f comes out as 0.0999755859375.
    x.convert(llvm::APFloat::IEEEhalf(), llvm::APFloat::rmNearestTiesToEven, &lost);
    x.convert(single, llvm::APFloat::rmNearestTiesToEven, &lost);
    return llvm::ConstantFP::get(c->getContext(), x);
}

// Booleans are folded as i1, so i1 and vectors of it are kept out; otherwise integer arithmetic
// would accept boolean operands.
bool isIntTy(llvm::Type* t)
{
    return t->isIntOrIntVectorTy() && !t->isIntOrIntVectorTy(1);
}

// Same shape (scalar, or vector of the same count) as `other`.
bool sameShape(llvm::Type* a, llvm::Type* b)
{
    auto* va = llvm::dyn_cast<llvm::FixedVectorType>(a);
    auto* vb = llvm::dyn_cast<llvm::FixedVectorType>(b);
    if (!va || !vb)
        return !va && !vb;
    return va->getNumElements() == vb->getNumElements();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Specialisation

bool SpvModule::isSpecialisableConst(Id id) const
{
    const SpvIdData* data = getSpvDataForID(id);
    // Bit 0 of the flags marks a constant whose value may still be replaced. specialiseScalarConst
    // and replaceCalculatedConst clear it once the value is settled; an unknown id gives false.
    return data && data->type == SpvIdTypeConst && (data->constDef().flags & 1) != 0;
}

// Takes the words the request gives for the constant's SpecId, if there are any, and otherwise
// keeps the default from the module. On failure the constant and its flag stay as they were.
bool SpvModule::specialiseScalarConst(Id id, const SpvSpecialisationData* data)
{
    SpvIdData* c = getSpvDataForID(id);
    if (!c || c->type != SpvIdTypeConst)
        return fail("constIdData && (constIdData->type == SpvIdTypeConst)");
    const SpvInlineWords* decData = nullptr;
    if (getDecoration(c->decorations, spv::Decoration::SpecId, &decData)) {
        if (decData->size() != 1)
            return fail("decData->size() == 1");
        std::vector<u32> words;
        if (data && data->GetSpecialisationData((*decData)[0], words)) {
            // The word counts must agree, since later readers index the words by the type's width:
            // a 64-bit constant needs two words, and one word for it is an error.
            if (words.size() != c->constDef().data.size())
                return fail("Spec data size does not match size for constant");
            c->constDef().data = words;
        }
    }
    // The flag goes even when the request has no entry for the constant: its default value is then
    // final.
    c->constDef().flags &= ~1u;
    return true;
}

// Must run before finaliseConsts, because folding reads the scalars' words and writes its results
// back as ordinary constants that a later specialisation would not reach. Null data is allowed and
// leaves the defaults in place.
bool SpvModule::specialiseConsts(const SpvSpecialisationData* data)
{
    // Tested before the loop, so a malformed map is refused before any constant has changed.
    if (data && !data->wellFormed())
        return fail("specialisation map entry lies outside its data");
    for (size_t i = 0; i < constants.size(); ++i) {
        Id id = constants[i];
        const SpvIdData* c = getSpvDataForID(id);
        if (!c || c->type != SpvIdTypeConst)
            return fail("constIdData && (constIdData->type == SpvIdTypeConst)");
        // Composites name their constituents by id and so see new scalar values without being
        // touched; calculated constants get theirs when they are folded.
        if (c->constDef().type != SpvConstClassScalar || !(c->constDef().flags & 1))
            continue;
        if (!specialiseScalarConst(id, data))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Finalising

bool SpvModule::finaliseConsts()
{
    // The scratch context is made only for a module that has a constant to fold: making one is a
    // large part of a small shader's compile.
    std::unique_ptr<llvm::LLVMContext> context;
    // Declared after the context so that it is destroyed before it: an LLVM module must not
    // outlive its context.
    std::unique_ptr<llvm::Module> module;
    // Holds the LLVM value of each constant folded so far. The values belong to the scratch
    // context, so the map must not be used beyond this call.
    FinaliseConstMap map;
    // Constants appended while walking are visited too.
    for (size_t i = 0; i < constants.size(); ++i) {
        // The list is read by index and its size asked again on each turn, because writing back an
        // aggregate appends to it and may move its storage.
        const SpvIdData* c = getSpvDataForID(constants[i]);
        if (!c || c->type != SpvIdTypeConst)
            return fail("constIdData && (constIdData->type == SpvIdTypeConst)");
        // Other classes need no visit of their own; they are folded on demand when a calculated
        // constant uses them. Parts appended by a write-back have already become plain constants
        // when the loop reaches them.
        if (c->constDef().type != SpvConstClassCalculated)
            continue;
        if (!module) {
            context.reset(new llvm::LLVMContext());
            module.reset(new llvm::Module("SpvModule", *context));
        }
        if (!finaliseConstValue(constants[i], map, module.get()))
            return false;
    }
    return true;
}

// The one entry through which constants are folded: it looks in the map, picks the method for the
// constant's class and remembers the result. It recurses through operands, constituents and array
// lengths, so constants may stand in any order in the list.
llvm::Constant* SpvModule::finaliseConstValue(Id id, FinaliseConstMap& map, llvm::Module* module)
{
    auto it = map.find(id);
    if (it != map.end())
        return it->second;
    const SpvIdData* c = getSpvDataForID(id);
    if (!c || c->type != SpvIdTypeConst) {
        fail("constIdData && (constIdData->type == SpvIdTypeConst)");
        return nullptr;
    }
    // Values and types share this counter, because an array type folds its length constant and a
    // constant folds its type. A value enters the map only when complete, so a constant that
    // reaches itself is stopped by this limit.
    DepthGuard guard(finaliseDepth);
    if (finaliseDepth > kMaxFinaliseDepth) {
        fail("constants nest too deeply to fold");
        return nullptr;
    }
    llvm::Constant* value = nullptr;
    switch (c->constDef().type) {
    case SpvConstClassScalar:
        value = finaliseScalarConstValue(id, map, module);
        break;
    case SpvConstClassComposite:
        value = finaliseCompositeConstValue(id, map, module);
        break;
    case SpvConstClassNull:
    case SpvConstClassUndef: {
        // Undefined constants fold to zero just as null ones do, which gives every use of them the
        // same definite value.
        llvm::Type* type = getFinaliseConstType(c->constDef().typeId, map, module);
        // Void has no null value, and asking LLVM for one is an error; value stays null and the
        // test after the switch reports it.
        if (type && !type->isVoidTy())
            value = llvm::Constant::getNullValue(type);
        break;
    }
    case SpvConstClassCalculated:
        value = finaliseCalculatedConstValue(id, map, module);
        // The record is rewritten before the value is remembered, so a failed write-back leaves no
        // entry in the map.
        if (value && !replaceCalculatedConst(id, value, module))
            return nullptr;
        break;
    default:
        fail("Unhandled constant class");
        return nullptr;
    }
    if (!value) {
        fail("Failed to create llvm-value for constant");
        return nullptr;
    }
    map[id] = value;
    return value;
}

// Builds the LLVM type used for folding only. Nothing is cached here, but LLVM returns the same
// object for equal types in one context, which is what the pointer comparisons of the folds rely
// on. The map is needed for array lengths, which are constants themselves.
llvm::Type* SpvModule::getFinaliseConstType(Id typeId, FinaliseConstMap& map, llvm::Module* module)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType) {
        fail("constant type is not a type");
        return nullptr;
    }
    DepthGuard guard(finaliseDepth);
    if (finaliseDepth > kMaxFinaliseDepth) {
        fail("types nest too deeply to fold");
        return nullptr;
    }
    llvm::LLVMContext& ctx = module->getContext();
    const SpvTypeDesc& t = data->typeDef();
    // Gives null for a sub type the record does not have, so a short record fails instead of being
    // read past its end.
    auto sub = [&](size_t i) -> llvm::Type* {
        return i < t.subTypeId.size() ? getFinaliseConstType(t.subTypeId[i], map, module) : nullptr;
    };
    switch (t.type) {
    case SpvTypeClassVoid:
        return llvm::Type::getVoidTy(ctx);
    case SpvTypeClassBool:
        return llvm::Type::getInt1Ty(ctx);
    case SpvTypeClassInt:
        // Values travel through a uint64_t on the way in and out, hence the limit of 64 bits.
        if (t.size == 0 || t.size > 64) {
            fail("integer width cannot be folded");
            return nullptr;
        }
        return llvm::IntegerType::get(ctx, t.size);
    case SpvTypeClassFloat:
        if (t.size == 16)
            return llvm::Type::getHalfTy(ctx);
        if (t.size == 32)
            return llvm::Type::getFloatTy(ctx);
        if (t.size == 64)
            return llvm::Type::getDoubleTy(ctx);
        fail("float width cannot be folded");
        return nullptr;
    case SpvTypeClassVector: {
        llvm::Type* e = sub(0);
        // LLVM requires at least one lane and a scalar element type; leaving the switch leads to
        // the common failure at the end.
        if (!e || t.size == 0 || !llvm::FixedVectorType::isValidElementType(e))
            break;
        return llvm::FixedVectorType::get(e, t.size);
    }
    case SpvTypeClassMatrix:
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        llvm::Type* e = sub(0);
        if (!e || !llvm::ArrayType::isValidElementType(e))
            break;
        // A matrix becomes an array of its column vectors: three columns of four floats give [3 x
        // <4 x float>]. A runtime array keeps the count 0.
        uint64_t count = t.type == SpvTypeClassMatrix ? t.size : 0;
        if (t.type == SpvTypeClassArray) {
            // The length goes through finaliseConstValue, so a specialised or calculated length is
            // taken with its final value. A length that is not an integer gives null here and
            // fails.
            auto* length = llvm::dyn_cast_or_null<llvm::ConstantInt>(finaliseConstValue(t.sizeId, map, module));
            if (!length) {
                fail("llvmArraySize");
                return nullptr;
            }
            count = length->getLimitedValue();
        }
        return llvm::ArrayType::get(e, count);
    }
    case SpvTypeClassStruct: {
        std::vector<llvm::Type*> members;
        for (size_t i = 0; i < t.subTypeId.size(); ++i) {
            llvm::Type* m = sub(i);
            if (!m)
                return nullptr;
            if (!llvm::StructType::isValidElementType(m)) {
                fail("struct member cannot be folded");
                return nullptr;
            }
            members.push_back(m);
        }
        // The struct is literal, so it is identified by its members alone: two SPIR-V structs with
        // the same members fold to the same LLVM type and pass each other's type checks.
        return llvm::StructType::get(ctx, members, true);
    }
    default:
        break;
    }
    fail("Unhandled type for calculated constant");
    return nullptr;
}

llvm::Constant* SpvModule::finaliseScalarConstValue(Id id, FinaliseConstMap& map, llvm::Module* module)
{
    const SpvIdData* c = getSpvDataForID(id);
    if (!c || c->type != SpvIdTypeConst || c->constDef().type != SpvConstClassScalar)
        return nullptr;
    const SpvIdData* type = getSpvDataForID(c->constDef().typeId);
    if (!type || type->type != SpvIdTypeType)
        return nullptr;
    const SpvWords& d = c->constDef().data;
    const SpvTypeDesc& t = type->typeDef();
    llvm::LLVMContext& ctx = module->getContext();
    (void)map;
    // The words a scalar of this width needs must be there.
    u32 needed = t.type == SpvTypeClassBool ? 1 : (t.size + 31) / 32;
    // The count is rounded up to whole words, so 16 bits need (16 + 31) / 32 = 1 word and 64 bits
    // need 2. Testing it here lets the cases below read d[0] and d[1] freely; a width of 0 needs
    // no words and is refused.
    if (d.size() < needed || needed == 0) {
        fail("scalar constant lacks data words");
        return nullptr;
    }
    switch (t.type) {
    case SpvTypeClassFloat:
        if (t.size == 64) {
            // The low word comes first; replaceCalculatedConst writes 64-bit values in the same
            // order.
            uint64_t bits = uint64_t(d[0]) | uint64_t(d[1]) << 32;
            return llvm::ConstantFP::get(ctx, llvm::APFloat(llvm::APFloat::IEEEdouble(), llvm::APInt(64, bits)));
        }
        // Only 32-bit and 64-bit floats have a scalar value here; a 16-bit one ends the fold with
        // a failure, although its type can be built.
        if (t.size == 32)
            return llvm::ConstantFP::get(ctx, llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, d[0])));
        fail("float width cannot be folded");
        return nullptr;
    case SpvTypeClassInt: {
        if (t.size == 0 || t.size > 64) {
            fail("integer width cannot be folded");
            return nullptr;
        }
        bool isSigned = (t.flags & SpvTypeFlagSigned) != 0;
        uint64_t bits = t.size <= 32 ? d[0] : (uint64_t(d[0]) | uint64_t(d[1]) << 32);
        // The word is widened with its sign so that APInt receives the true signed value:
        // 0xFFFFFFFF becomes 64 one bits and is taken as -1, not as 4294967295.
        if (isSigned && t.size <= 32)
            bits = uint64_t(int64_t(int32_t(d[0])));
        return llvm::ConstantInt::get(llvm::IntegerType::get(ctx, t.size), llvm::APInt(t.size, bits, isSigned));
    }
    case SpvTypeClassBool:
        return llvm::ConstantInt::get(llvm::Type::getInt1Ty(ctx), d[0] != 0 ? 1 : 0);
    default:
        fail("Unhandled scalar constant type");
        return nullptr;
    }
}

llvm::Constant* SpvModule::finaliseCompositeConstValue(Id id, FinaliseConstMap& map, llvm::Module* module)
{
    const SpvIdData* c = getSpvDataForID(id);
    if (!c || c->type != SpvIdTypeConst || c->constDef().type != SpvConstClassComposite)
        return nullptr;
    const SpvIdData* type = getSpvDataForID(c->constDef().typeId);
    if (!type || type->type != SpvIdTypeType)
        return nullptr;
    switch (type->typeDef().type) {
    case SpvTypeClassVector: case SpvTypeClassStruct: case SpvTypeClassMatrix: case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray:
        break;
    default:
        fail("Unhandled composite constant type");
        return nullptr;
    }
    llvm::Type* llvmType = getFinaliseConstType(c->constDef().typeId, map, module);
    if (!llvmType)
        return nullptr;
    // A copy: folding a calculated constituent rewrites records while this loop runs.
    std::vector<Id> constituents(c->constDef().data.begin(), c->constDef().data.end());
    // A specialised array length may no longer match the constituents.
    if (aggregateCount(llvmType) != constituents.size()) {
        // For example, an array written with four constituents whose length was specialised to 2
        // fails here. A runtime array counts 0, so only an empty list of constituents fits it.
        fail("composite constant does not fit its type");
        return nullptr;
    }
    std::vector<llvm::Constant*> elements;
    for (size_t i = 0; i < constituents.size(); ++i) {
        llvm::Constant* e = finaliseConstValue(constituents[i], map, module);
        if (!e)
            return nullptr;
        if (e->getType() != elementType(llvmType, unsigned(i))) {
            fail("composite constituent does not fit its type");
            return nullptr;
        }
        elements.push_back(e);
    }
    return buildAggregate(llvmType, elements);
}

// The data words are the opcode, then the operand ids, then any literal indices. The method
// settles how many operands the opcode has, folds them, checks their types and only then calls
// LLVM. It returns the value alone; finaliseConstValue writes it back.
llvm::Constant* SpvModule::finaliseCalculatedConstValue(Id id, FinaliseConstMap& map, llvm::Module* module)
{
    const SpvIdData* c = getSpvDataForID(id);
    if (!c || c->type != SpvIdTypeConst || c->constDef().type != SpvConstClassCalculated || c->constDef().data.empty())
        return nullptr;
    // A copy, because folding the operands can rewrite constant records and append new ones while
    // these words are still needed.
    const std::vector<u32> d(c->constDef().data.begin(), c->constDef().data.end());
    const u32 op = d[0];
    // Two operands is the default, which the long list of binary operations below keeps; opcodes
    // not listed are refused before any operand is folded.
    size_t sources = 2;
    switch (static_cast<spv::Op>(op)) {
    case spv::Op::OpSConvert: case spv::Op::OpFConvert: case spv::Op::OpQuantizeToF16: case spv::Op::OpSNegate:
    case spv::Op::OpLogicalNot: case spv::Op::OpNot: case spv::Op::OpCompositeExtract:
        sources = 1;
        break;
    case spv::Op::OpSelect:
        sources = 3;
        break;
    case spv::Op::OpIAdd: case spv::Op::OpISub: case spv::Op::OpIMul: case spv::Op::OpUDiv: case spv::Op::OpSDiv:
    case spv::Op::OpUMod: case spv::Op::OpSRem: case spv::Op::OpSMod: case spv::Op::OpLogicalEqual:
    case spv::Op::OpLogicalNotEqual: case spv::Op::OpLogicalOr: case spv::Op::OpLogicalAnd:
    case spv::Op::OpBitwiseOr: case spv::Op::OpBitwiseXor: case spv::Op::OpBitwiseAnd: case spv::Op::OpIEqual:
    case spv::Op::OpINotEqual: case spv::Op::OpUGreaterThan: case spv::Op::OpSGreaterThan:
    case spv::Op::OpUGreaterThanEqual: case spv::Op::OpSGreaterThanEqual: case spv::Op::OpULessThan:
    case spv::Op::OpSLessThan: case spv::Op::OpULessThanEqual: case spv::Op::OpSLessThanEqual:
    case spv::Op::OpShiftRightLogical: case spv::Op::OpShiftRightArithmetic: case spv::Op::OpShiftLeftLogical:
    case spv::Op::OpVectorShuffle: case spv::Op::OpCompositeInsert:
        break;
    default:
        fail("Unhandled OpSpecConstantOp operation (kernel)");
        return nullptr;
    }
    // The opcode takes one word as well, so OpSelect with three operands needs at least four
    // words.
    if (d.size() <= sources) {
        fail("Insufficient data for OpSpecConstantOp");
        return nullptr;
    }
    // The result type is fetched before the operands are folded, and the record is not read
    // through c afterwards, since folding may have grown the id table.
    llvm::Type* result = getFinaliseConstType(c->constDef().typeId, map, module);
    if (!result)
        return nullptr;
    llvm::Constant* s[3] = {nullptr, nullptr, nullptr};
    for (size_t i = 0; i < sources; ++i) {
        s[i] = finaliseConstValue(d[1 + i], map, module);
        if (!s[i]) {
            fail("Source constant has no llvmValue yet");
            return nullptr;
        }
    }
    // What follows the operands: for OpCompositeExtract with words {op, id, 2, 1} these are the
    // indices {2, 1}.
    const std::vector<u32> literals(d.begin() + long(1 + sources), d.end());
    // LLVM integers carry no sign, so signed and unsigned operands of one width have the same type
    // and may be mixed; the operation decides how the bits are read.
    llvm::Type* t0 = s[0]->getType();
    auto bad = [&]() -> llvm::Constant* {
        fail("OpSpecConstantOp operands do not fit operation " + std::to_string(op));
        return nullptr;
    };
    // Binary integer operations: both sources and the result of one integer type.
    auto intBinary = [&]() { return isIntTy(t0) && s[1]->getType() == t0 && result == t0; };
    auto boolBinary = [&]() { return t0->isIntOrIntVectorTy(1) && s[1]->getType() == t0 && result == t0; };
    // The result has to be boolean with one lane for each operand lane: comparing two vectors of
    // three needs a vector of three booleans.
    auto compare = [&]() {
        return isIntTy(t0) && s[1]->getType() == t0 && result->isIntOrIntVectorTy(1) && sameShape(result, t0);
    };
    using CE = llvm::ConstantExpr;
    using P = llvm::CmpInst::Predicate;
    llvm::Constant* v = nullptr;
    switch (static_cast<spv::Op>(op)) {
    case spv::Op::OpSConvert:
        if (!isIntTy(t0) || !isIntTy(result) || !sameShape(t0, result))
            return bad();
        // The last argument asks for sign extension when widening, so 16-bit 0xFFFF becomes 32-bit
        // 0xFFFFFFFF; narrowing drops the high bits.
        v = CE::getIntegerCast(s[0], result, true);
        break;
    case spv::Op::OpFConvert:
        if (!t0->isFPOrFPVectorTy() || !result->isFPOrFPVectorTy() || !sameShape(t0, result))
            return bad();
        v = CE::getFPCast(s[0], result);
        break;
    case spv::Op::OpQuantizeToF16: {
        if (result != t0 || !t0->getScalarType()->isFloatTy())
            return bad();
        // quantizeToF16 handles one number, so a vector is taken apart and put together again lane
        // by lane.
        if (auto* vt = llvm::dyn_cast<llvm::FixedVectorType>(t0)) {
            std::vector<llvm::Constant*> lanes;
            for (unsigned i = 0; i < vt->getNumElements(); ++i) {
                llvm::Constant* lane = s[0]->getAggregateElement(i);
                lane = lane ? quantizeToF16(lane) : nullptr;
                if (!lane)
                    return bad();
                lanes.push_back(lane);
            }
            v = llvm::ConstantVector::get(lanes);
        } else {
            v = quantizeToF16(s[0]);
        }
        break;
    }
    case spv::Op::OpSNegate:
        if (!isIntTy(t0) || result != t0)
            return bad();
        v = CE::getNeg(s[0]);
        break;
    case spv::Op::OpNot:
        if (!isIntTy(t0) || result != t0)
            return bad();
        v = CE::getNot(s[0]);
        break;
    case spv::Op::OpLogicalNot:
        if (!t0->isIntOrIntVectorTy(1) || result != t0)
            return bad();
        v = CE::getNot(s[0]);
        break;
    case spv::Op::OpIAdd: if (!intBinary()) return bad(); v = CE::getAdd(s[0], s[1]); break;
    case spv::Op::OpISub: if (!intBinary()) return bad(); v = CE::getSub(s[0], s[1]); break;
    case spv::Op::OpIMul: if (!intBinary()) return bad(); v = CE::getMul(s[0], s[1]); break;
    case spv::Op::OpUDiv: if (!intBinary()) return bad(); v = CE::getUDiv(s[0], s[1]); break;
    case spv::Op::OpSDiv: if (!intBinary()) return bad(); v = CE::getSDiv(s[0], s[1]); break;
    case spv::Op::OpUMod: if (!intBinary()) return bad(); v = CE::getURem(s[0], s[1]); break;
    case spv::Op::OpSRem: if (!intBinary()) return bad(); v = CE::getSRem(s[0], s[1]); break;
    case spv::Op::OpSMod: {
        if (!intBinary())
            return bad();
        // OpSMod takes the sign of the divisor but LLVM's remainder that of the dividend, so a
        // non-zero remainder whose sign differs from the divisor's gets the divisor added. For -7
        // and 3 the remainder is -1, the signs differ, and the result is 2; for 7 and 3 it stays
        // 1.
        llvm::Constant* r = CE::getSRem(s[0], s[1]);
        llvm::Constant* zero = llvm::Constant::getNullValue(t0);
        llvm::Constant* signsDiffer = CE::getXor(CE::getICmp(P::ICMP_SLT, r, zero), CE::getICmp(P::ICMP_SLT, s[1], zero));
        llvm::Constant* adjust = CE::getAnd(CE::getICmp(P::ICMP_NE, r, zero), signsDiffer);
        v = CE::getSelect(adjust, CE::getAdd(r, s[1]), r);
        break;
    }
    case spv::Op::OpShiftRightLogical: if (!intBinary()) return bad(); v = CE::getLShr(s[0], s[1]); break;
    case spv::Op::OpShiftRightArithmetic: if (!intBinary()) return bad(); v = CE::getAShr(s[0], s[1]); break;
    case spv::Op::OpShiftLeftLogical: if (!intBinary()) return bad(); v = CE::getShl(s[0], s[1]); break;
    case spv::Op::OpBitwiseOr: if (!intBinary()) return bad(); v = CE::getOr(s[0], s[1]); break;
    case spv::Op::OpBitwiseXor: if (!intBinary()) return bad(); v = CE::getXor(s[0], s[1]); break;
    case spv::Op::OpBitwiseAnd: if (!intBinary()) return bad(); v = CE::getAnd(s[0], s[1]); break;
    case spv::Op::OpLogicalOr: if (!boolBinary()) return bad(); v = CE::getOr(s[0], s[1]); break;
    case spv::Op::OpLogicalAnd: if (!boolBinary()) return bad(); v = CE::getAnd(s[0], s[1]); break;
    case spv::Op::OpLogicalNotEqual: if (!boolBinary()) return bad(); v = CE::getXor(s[0], s[1]); break;
    // On i1 values, exclusive or is "not equal", so its inverse gives equality in each lane.
    case spv::Op::OpLogicalEqual: if (!boolBinary()) return bad(); v = CE::getNot(CE::getXor(s[0], s[1])); break;
    case spv::Op::OpIEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_EQ, s[0], s[1]); break;
    case spv::Op::OpINotEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_NE, s[0], s[1]); break;
    case spv::Op::OpUGreaterThan: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_UGT, s[0], s[1]); break;
    case spv::Op::OpSGreaterThan: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_SGT, s[0], s[1]); break;
    case spv::Op::OpUGreaterThanEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_UGE, s[0], s[1]); break;
    case spv::Op::OpSGreaterThanEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_SGE, s[0], s[1]); break;
    case spv::Op::OpULessThan: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_ULT, s[0], s[1]); break;
    case spv::Op::OpSLessThan: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_SLT, s[0], s[1]); break;
    case spv::Op::OpULessThanEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_ULE, s[0], s[1]); break;
    case spv::Op::OpSLessThanEqual: if (!compare()) return bad(); v = CE::getICmp(P::ICMP_SLE, s[0], s[1]); break;
    case spv::Op::OpSelect: {
        llvm::Type* ct = t0;
        if (!ct->isIntOrIntVectorTy(1) || s[1]->getType() != result || s[2]->getType() != result)
            return bad();
        // A vector condition selects per lane and must match the operands' lanes.
        if (ct->isVectorTy() && !sameShape(ct, result))
            return bad();
        v = CE::getSelect(s[0], s[1], s[2]);
        break;
    }
    case spv::Op::OpVectorShuffle: {
        auto* v0 = llvm::dyn_cast<llvm::FixedVectorType>(t0);
        auto* v1 = llvm::dyn_cast<llvm::FixedVectorType>(s[1]->getType());
        if (!v0 || !v1 || v0->getElementType() != v1->getElementType())
            return bad();
        llvm::Constant* a = s[0];
        llvm::Constant* b = s[1];
        unsigned n0 = v0->getNumElements(), n1 = v1->getNumElements();
        unsigned L = std::max(n0, n1), sShort = std::min(n0, n1);
        std::vector<u32> components = literals;
        // SPIR-V lets the two vectors differ in length, but LLVM wants them of one type, so the
        // shorter is widened to L lanes by repeating its last lane. With lengths 2 and 4 the
        // widening mask is {0, 1, 1, 1}.
        if (n0 != n1) {
            std::vector<int> widen;
            for (unsigned i = 0; i < L; ++i)
                widen.push_back(int(std::min(i, sShort - 1)));
            // Indices count through the first vector and on into the second. Widening the first
            // from 2 to 4 lanes moves the start of the second from 2 to 4, so index 3 becomes 5.
            // When the second is the shorter, its start does not move and no index changes.
            if (n0 < n1) {
                a = CE::getShuffleVector(a, a, widen);
                for (u32& comp : components)
                    if (comp != 0xFFFFFFFFu && comp >= sShort)
                        comp += L - sShort;
            } else {
                b = CE::getShuffleVector(b, b, widen);
            }
        }
        std::vector<int> mask;
        for (u32 comp : components) {
            // 0xFFFFFFFF marks a component without a source and must not be renumbered or
            // range-checked. It becomes -1, LLVM's undefined lane, which is written back as zero.
            if (comp == 0xFFFFFFFFu) {
                mask.push_back(-1);
                continue;
            }
            if (comp >= 2 * L)
                return bad();
            mask.push_back(int(comp));
        }
        auto* rt = llvm::dyn_cast<llvm::FixedVectorType>(result);
        // The result has one lane per index, whatever the lengths of the sources.
        if (mask.empty() || !rt || rt->getElementType() != v0->getElementType() || rt->getNumElements() != mask.size())
            return bad();
        v = CE::getShuffleVector(a, b, mask);
        break;
    }
    case spv::Op::OpCompositeExtract: {
        if (literals.empty())
            return bad();
        llvm::Constant* e = s[0];
        for (u32 index : literals) {
            // Each literal goes one level deeper. A count of 0 means a scalar was reached with
            // indices left over, which is refused like an index out of range.
            if (!aggregateCount(e->getType()) || index >= aggregateCount(e->getType()))
                return bad();
            e = e->getAggregateElement(index);
            if (!e)
                return bad();
        }
        if (e->getType() != result)
            return bad();
        v = e;
        break;
    }
    case spv::Op::OpCompositeInsert: {
        if (literals.empty() || s[1]->getType() != result)
            return bad();
        // The object to insert is the first operand and the composite the second, so the result
        // type is compared with s[1]; insertAt checks the object against the element it replaces.
        v = insertAt(s[1], literals, 0, s[0]);
        if (!v)
            return bad();
        break;
    }
    default:
        return bad();
    }
    // A last check common to all operations: the write-back reads the value according to the
    // declared type, so the two must agree.
    if (!v || v->getType() != result)
        return bad();
    return v;
}

// Rewrites the record in place under its own id, so whatever refers to the constant needs no
// change. Scalars become data words; vectors, arrays and structs are split into new constants, for
// which the method calls itself.
bool SpvModule::replaceCalculatedConst(Id id, llvm::Constant* value, llvm::Module* module)
{
    SpvIdData* c = getSpvDataForID(id);
    // A constant that is no longer calculated has its value already, and this counts as success.
    if (!c || c->type != SpvIdTypeConst || c->constDef().type != SpvConstClassCalculated)
        return true;
    // LLVM gives an undefined value for a division by zero or a shift by the full width or more.
    // SPIR-V data words cannot express that, so the record gets zero.
    if (llvm::isa<llvm::UndefValue>(value))
        value = llvm::Constant::getNullValue(value->getType());
    const SpvIdData* type = getSpvDataForID(c->constDef().typeId);
    if (!type || type->type != SpvIdTypeType)
        return fail("constant type is not a type");
    const SpvTypeDesc& t = type->typeDef();
    switch (t.type) {
    case SpvTypeClassBool: {
        auto* ci = llvm::dyn_cast<llvm::ConstantInt>(value);
        if (!ci)
            return fail("llvmConstInt");
        c->constDef().type = SpvConstClassScalar;
        c->constDef().data = {ci->isZero() ? 0u : 1u};
        break;
    }
    case SpvTypeClassInt: {
        auto* ci = llvm::dyn_cast<llvm::ConstantInt>(value);
        if (!ci)
            return fail("llvmConstInt");
        // Tested before the value is read, because the getters below return at most 64 bits.
        if (t.size > 64)
            return fail("integer result too wide");
        bool isSigned = (t.flags & SpvTypeFlagSigned) != 0;
        // Narrow signed values fill the whole word with their sign, as finaliseScalarConstValue
        // expects: a 16-bit -1 is stored as 0xFFFFFFFF, the unsigned 65535 as 0x0000FFFF.
        uint64_t bits = isSigned ? uint64_t(ci->getSExtValue()) : ci->getZExtValue();
        c->constDef().type = SpvConstClassScalar;
        c->constDef().data = {u32(bits)};
        if (t.size > 32)
            c->constDef().data.push_back(u32(bits >> 32));
        break;
    }
    case SpvTypeClassFloat: {
        auto* cf = llvm::dyn_cast<llvm::ConstantFP>(value);
        if (!cf)
            return fail("llvmConstFloat");
        // The bits are copied rather than converted, so negative zero and NaN payloads survive.
        uint64_t bits = cf->getValueAPF().bitcastToAPInt().getZExtValue();
        if (t.size == 64)
            c->constDef().data = {u32(bits), u32(bits >> 32)};
        else if (t.size == 32)
            c->constDef().data = {u32(bits)};
        else
            return fail("float result width cannot be written back");
        // The class changes only after the width was accepted, so a refused float leaves the
        // record calculated.
        c->constDef().type = SpvConstClassScalar;
        break;
    }
    case SpvTypeClassVector:
    case SpvTypeClassArray:
    case SpvTypeClassStruct: {
        u32 count = 0;
        const char* suffix = "_comp";
        if (t.type == SpvTypeClassVector) {
            count = t.size;
        } else if (t.type == SpvTypeClassArray) {
            suffix = "_elem";
            // The length constant was folded when the result type was built, so even a calculated
            // length is a plain scalar by now and can be read.
            if (!getArraySize(c->constDef().typeId, &count))
                return false;
        } else {
            suffix = "_mem";
            count = static_cast<u32>(t.subTypeId.size());
        }
        // Also bounds how many constants one result can add: at most 65536 parts per level.
        if (count != aggregateCount(value->getType()) || count > kMaxFoldElements)
            return fail("folded aggregate does not fit its type");
        // Copies: addSpvConst grows the id table.
        const std::string baseName = c->name;
        const std::vector<Id> subTypes(t.subTypeId.begin(), t.subTypeId.end());
        std::vector<Id> parts;
        for (u32 i = 0; i < count; ++i) {
            Id partType = t.type == SpvTypeClassStruct ? subTypes[i] : (subTypes.empty() ? 0 : subTypes[0]);
            // The part starts as a calculated constant because the recursive call below rewrites
            // only that class; the call then gives it its final class and data. Names grow with
            // the nesting: member 1 of "x", if a vector, yields "x_mem1_comp0" and so on.
            Id part = addSpvConst(baseName + suffix + std::to_string(i), SpvConstClassCalculated, partType);
            llvm::Constant* element = value->getAggregateElement(i);
            if (!element || !replaceCalculatedConst(part, element, module))
                return fail("Unhandled const type class");
            parts.push_back(part);
        }
        // Looked up again because the appended parts may have moved the record. For the same
        // reason this case returns by itself and does not reach the shared ending, which writes
        // through c.
        SpvIdData* again = getSpvDataForID(id);
        again->constDef().type = SpvConstClassComposite;
        again->constDef().data = parts;
        again->constDef().flags &= ~1u;
        return true;
    }
    // A result of matrix type ends here: matrices can be operands of a fold but are not written
    // back as its result.
    default:
        return fail("Unhandled const type class");
    }
    // The value is settled now, so the constant no longer counts as specialisable.
    c->constDef().flags &= ~1u;
    return true;
}

// Appends an id and lists it among the constants. The data words are left for the caller to fill
// in. Since the id table and the list both grow, record pointers and list iterators held across a
// call must be fetched again.
Id SpvModule::addSpvConst(const std::string& name, SpvConstClass kind, Id typeId)
{
    Id id = appendIdData(SpvIdTypeConst);
    SpvIdData* data = getSpvDataForID(id);
    data->name = name;
    data->constDef().type = kind;
    data->constDef().typeId = typeId;
    data->constDef().flags = 0;
    constants.push_back(id);
    return id;
}

// Adds a new constant on each call, without looking for an existing one of equal value. It returns
// 0 when the unsigned 32-bit type cannot be had.
Id SpvModule::addUintConst(u32 value)
{
    const Id type = getLeafType(SpvTypeClassInt, 32, 0);
    if (!type)
        return 0;
    const Id id = addSpvConst("", SpvConstClassScalar, type);
    getSpvDataForID(id)->constDef().data = keptWords(&value, 1);
    nameId(id);
    return id;
}

// Succeeds for a runtime array with size 0, so callers cannot tell it from a length of zero by the
// size alone. For an id that is not an array type it returns false and leaves size untouched.
bool SpvModule::getArraySize(Id typeId, u32* size) const
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return false;
    if (data->typeDef().type == SpvTypeClassRuntimeArray) {
        *size = 0;
        return true;
    }
    if (data->typeDef().type != SpvTypeClassArray)
        return false; // "Type is not an array"
    // "Id for array size is not a constant int" when this fails.
    return getConstInt(data->typeDef().sizeId, size);
}
