// SpvModule lowering: barriers, atomics, image texel pointers and bit-field operations.
//
// OpControlBarrier and OpMemoryBarrier become one call of the target's noduplicate
// "__VLT_SPVBarrier" with the raw scope and semantics words. Atomics become calls of GLSL-style
// builtins chosen from one table by opcode (plain loads and stores where no builtin is needed);
// the scope and semantics operands are not passed on. OpImageTexelPointer makes no IR: its
// result is the i32 constant of its own id, which an image atomic resolves back to the
// instruction's image, coordinate and sample. Bit-field operations are target operations.
//
// May call: SpvModule (types, loads and stores, builtin calls, target operations), LLVM IR.
#include "spv_llvm.h"

#include "vlt/target_operations.h"

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Stands for "no such operand" in kAtomics. Zero could not do so, because index 0 is the pointer.
// emitAtomicOp must compare an index with this value before using it, or it would read far past
// the end of the operands.
constexpr u32 kNone = 0xFFFFFFFFu;

// One atomic opcode: operand count, the builtin for image texels and for memory (null: a plain
// load or store), the operand indices of the value and comparator, whether a 32-bit float
// element is allowed, and whether the image form adds the value 1.
struct AtomicForm {
    spv::Op op;
    // Counted without the result type and result id, so the pointer is operand 0 and the scope
    // operand 1. A compare-exchange has 6: pointer, scope, two semantics words, value at 4 and
    // comparator at 5.
    u32 operands;
    // Must be set in every row, since emitAtomicOp passes it on for an image without testing it.
    const char* imageBuiltin;
    // Null is reserved for the load and store rows. emitAtomicOp turns any other opcode with a
    // null here into a plain store, so a new row needs a name.
    const char* builtin;
    u32 value;
    u32 comparator;
    bool floatAllowed;
    // Set for increment and decrement, which carry no value operand: on an image they become
    // imageAtomicAdd or imageAtomicSub with a constant 1 supplied by emitAtomicOp, while the
    // memory builtins take the pointer alone.
    bool imageAddsOne;
};

// Signed and unsigned minimum share one name, as do the maximums, so the SPIR-V type ids passed
// along with the arguments are what can tell the calls apart. Each opcode may appear once only,
// because the lookup stops at the first match.
const AtomicForm kAtomics[] = {
    {spv::Op::OpAtomicLoad, 3, "imageLoad", nullptr, kNone, kNone, true, false},
    {spv::Op::OpAtomicStore, 4, "imageStore", nullptr, 3, kNone, true, false},
    {spv::Op::OpAtomicExchange, 4, "imageAtomicExchange", "atomicExchange", 3, kNone, true, false},
    {spv::Op::OpAtomicCompareExchange, 6, "imageAtomicCompSwap", "atomicCompSwap", 4, 5, false, false},
    {spv::Op::OpAtomicCompareExchangeWeak, 6, "imageAtomicCompSwap", "atomicCompSwap", 4, 5, false, false},
    {spv::Op::OpAtomicIIncrement, 3, "imageAtomicAdd", "atomicCounterIncrement", kNone, kNone, false, true},
    {spv::Op::OpAtomicIDecrement, 3, "imageAtomicSub", "atomicCounterDecrement", kNone, kNone, false, true},
    {spv::Op::OpAtomicIAdd, 4, "imageAtomicAdd", "atomicAdd", 3, kNone, false, false},
    {spv::Op::OpAtomicISub, 4, "imageAtomicSub", "atomicSub", 3, kNone, false, false},
    {spv::Op::OpAtomicSMin, 4, "imageAtomicMin", "atomicMin", 3, kNone, false, false},
    {spv::Op::OpAtomicUMin, 4, "imageAtomicMin", "atomicMin", 3, kNone, false, false},
    {spv::Op::OpAtomicSMax, 4, "imageAtomicMax", "atomicMax", 3, kNone, false, false},
    {spv::Op::OpAtomicUMax, 4, "imageAtomicMax", "atomicMax", 3, kNone, false, false},
    {spv::Op::OpAtomicAnd, 4, "imageAtomicAnd", "atomicAnd", 3, kNone, false, false},
    {spv::Op::OpAtomicOr, 4, "imageAtomicOr", "atomicOr", 3, kNone, false, false},
    {spv::Op::OpAtomicXor, 4, "imageAtomicXor", "atomicXor", 3, kNone, false, false},
};

// Linear search of the table. The result points into static storage, so it stays valid and must
// not be freed; null means that the opcode is not handled as an atomic.
const AtomicForm* atomicForm(spv::Op op)
{
    for (const AtomicForm& form : kAtomics)
        if (form.op == op)
            return &form;
    return nullptr;
}

// The coordinate an image texel needs by Dim: lanes (1 a scalar), 0 when the form fails.
u32 texelCoordinateLanes(spv::Dim dim, bool arrayed)
{
    // An array layer takes one more lane after the position: a 2D image needs 2 lanes and a 2D
    // array 3. Forms that cannot be arrayed give 0 when the flag is set, which
    // emitImageTexelPointer turns into a failure.
    switch (dim) {
    case spv::Dim::Dim1D:
        return arrayed ? 2 : 1;
    case spv::Dim::Dim2D:
        return arrayed ? 3 : 2;
    case spv::Dim::Dim3D:
        return arrayed ? 0 : 3;
    // A cube needs 3 lanes whether arrayed or not, because face and layer share the last one:
    // layer 2, face 1 is 2 * 6 + 1 = 13.
    case spv::Dim::Cube:
        return 3;
    case spv::Dim::Rect:
        return arrayed ? 0 : 2;
    case spv::Dim::Buffer:
        return arrayed ? 0 : 1;
    default:
        return 0;
    }
}

} // namespace

// Moves the ordering bits to other positions and keeps bits 6 to 11 where they are. With Acquire
// as 0x2, an input of 0x102 gives 0x8 | 0x100 = 0x108. Each bit is tested on its own, so several
// orderings can be set together.
uint32_t GetVDXGenMemorySemantics(uint32_t semantics)
{
    const uint32_t acquire = uint32_t(spv::MemorySemanticsMask::Acquire);
    const uint32_t release = uint32_t(spv::MemorySemanticsMask::Release);
    const uint32_t sequential = uint32_t(spv::MemorySemanticsMask::SequentiallyConsistent);
    return (semantics & acquire ? 0x8u : 0u) | (semantics & release ? 0x10u : 0u) |
           (semantics & sequential ? 0x4u : 0u) | (semantics & 0xFC0u);
}

// ---------------------------------------------------------------------------------------------
// Barriers

llvm::Value* SpvModule::emitBarrier(spv::Op op, const std::vector<llvm::Value*>& operands, llvm::BasicBlock* block)
{
    // Both opcodes end up as the same three words: execution scope, memory scope, semantics. One
    // builtin signature therefore serves both.
    std::vector<llvm::Value*> args;
    // The operand count is checked together with the opcode, so the indexing in the next branch
    // cannot run past the end and a mismatch reaches the failure below.
    if (op == spv::Op::OpControlBarrier && operands.size() == 3)
        args = operands;
    else if (op == spv::Op::OpMemoryBarrier && operands.size() == 2)
        args = {i32(block->getContext(), 3), operands[0], operands[1]}; // device execution scope
    else
        return failNull("barrier with the wrong opcode or operand count");
    // The call declares three 32-bit integer parameters, so another width or a missing value has
    // to be refused before it is built.
    for (llvm::Value* arg : args)
        if (!arg || !arg->getType()->isIntegerTy(32))
            return failNull("barrier scope or semantics is not a 32-bit integer");
    // The SPIR-V id of the unsigned 32-bit type, used for all three parameters in the mangled
    // name. Zero means the type could not be had.
    const Id word = getLeafType(SpvTypeClassInt, 32, 0);
    if (!word)
        return nullptr;
    // The second of the three flags asks for noduplicate. Without it LLVM could copy the call into
    // several paths, and invocations meant to meet at one barrier could then wait at different
    // copies.
    return emitBuiltInCall("__VLT_SPVBarrier", args, {word, word, word}, llvm::Type::getVoidTy(block->getContext()),
                           "", block, false, true, false);
}

// ---------------------------------------------------------------------------------------------
// Image texel pointers

llvm::Value* SpvModule::emitImageTexelPointer(Id imageId, llvm::Value* coordinate, llvm::Value* sample, Id resultId)
{
    // The image operand is normally a pointer to an image variable, so one pointer level is
    // stripped to reach the image type. The type is then tested again, as the pointee may be
    // missing or something else.
    const SpvIdData* type = getSpvDataForID(getTypeId(getSpvDataForID(imageId)));
    if (type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassPointer &&
        !type->typeDef().subTypeId.empty())
        type = getSpvDataForID(type->typeDef().subTypeId[0]);
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassImage)
        return failNull("texel pointer into something that is not an image");
    const SpvTypeDesc& image = type->typeDef();
    const u32 lanes = texelCoordinateLanes(image.image_dim, image.flags & SpvTypeFlagArrayed);
    if (lanes == 0)
        return failNull("texel pointer into an image of a form without texel atomics");
    llvm::Type* coordinateType = coordinate ? coordinate->getType() : nullptr;
    // One lane means a true scalar, so a vector is refused there even if it has a single lane. For
    // 2 or 3 lanes the vector length must match exactly.
    const bool fits = lanes == 1 ? coordinateType && coordinateType->isSingleValueType() && !coordinateType->isVectorTy()
                                 : laneCount(coordinateType) == lanes;
    if (!fits)
        return failNull("texel pointer coordinate of the wrong shape");
    // The sample is needed only for a multisampled image. For other images it is not looked at,
    // and getImageAtomicArgs later hands back a null sample.
    if ((image.flags & SpvTypeFlagMultiSampledContent) && !(sample && sample->getType()->isIntegerTy()))
        return failNull("texel pointer into a multisampled image without an integer sample");
    // The result is a placeholder and not an address. Its integer type is how emitAtomicOp tells a
    // texel from memory, and its value, say 57 for result id 57, leads getImageAtomicArgs back to
    // this instruction.
    return i32(llvmModule->getContext(), resultId);
}

// Undoes the placeholder made by emitImageTexelPointer: constant to id, id to defining
// instruction, instruction to its operands. The image is loaded in the block of the atomic. The
// outputs are complete only when this returns true.
bool SpvModule::getImageAtomicArgs(llvm::Value* placeholder, llvm::Value** image, Id* imageType,
                                   llvm::Value** coordinate, Id* coordinateType, llvm::Value** sample, Id* sampleType,
                                   llvm::BasicBlock* block)
{
    auto* constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(placeholder);
    // The width test comes before the cast to Id, which would otherwise drop high bits and could
    // turn a large constant into some other valid id.
    const SpvIdData* result =
        constant && constant->getValue().isIntN(32) ? getSpvDataForID(static_cast<Id>(constant->getZExtValue())) : nullptr;
    const SpvInst* inst = result && result->type == SpvIdTypeInstResult
                              ? getDefiningInst(static_cast<Id>(constant->getZExtValue()))
                              : nullptr;
    // An ordinary integer constant may happen to equal an existing id, so the id must also be the
    // result of OpImageTexelPointer. The three operands are image, coordinate and sample, in that
    // order.
    if (!inst || inst->opCode != spv::Op::OpImageTexelPointer || inst->operands.size() != 3)
        return fail("atomic on an integer that is not an image texel");
    const SpvIdData* imageData = getSpvDataForID(inst->operands[0]);
    const SpvIdData* coordinateData = getSpvDataForID(inst->operands[1]);
    const SpvIdData* sampleData = getSpvDataForID(inst->operands[2]);
    // The instruction's operands are ids, and their LLVM values must already have been made by the
    // time the atomic is lowered.
    if (!imageData || !imageData->llvmValue || !coordinateData || !coordinateData->llvmValue)
        return fail("image texel whose image or coordinate was never made");
    // The caller gets the id of the image type itself and not of the pointer to it, because the
    // value it receives is the loaded image.
    Id type = getTypeId(imageData);
    const SpvIdData* typeData = getSpvDataForID(type);
    if (typeData && typeData->type == SpvIdTypeType && typeData->typeDef().type == SpvTypeClassPointer &&
        !typeData->typeDef().subTypeId.empty())
        type = typeData->typeDef().subTypeId[0];
    typeData = getSpvDataForID(type);
    if (!typeData || typeData->type != SpvIdTypeType || typeData->typeDef().type != SpvTypeClassImage)
        return fail("image texel of something that is not an image");
    *image = emitLoad(imageData->llvmValue, "", block);
    if (!*image)
        return false;
    *imageType = type;
    *coordinate = coordinateData->llvmValue;
    *coordinateType = getTypeId(coordinateData);
    *sample = nullptr;
    *sampleType = 0;
    // For a single-sampled image the sample stays null and its type 0, which emitAtomicOp reads as
    // "leave out the argument".
    if (typeData->typeDef().flags & SpvTypeFlagMultiSampledContent) {
        if (!sampleData || !sampleData->llvmValue)
            return fail("multisampled image texel without its sample");
        *sample = sampleData->llvmValue;
        *sampleType = getTypeId(sampleData);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Atomics

llvm::Value* SpvModule::emitAtomicOp(spv::Op op, const std::vector<llvm::Value*>& operands, const std::vector<Id>& ids,
                                     const std::string& name, llvm::BasicBlock* block)
{
    const AtomicForm* form = atomicForm(op);
    if (!form)
        return failNull("opcode is not an atomic");
    // ids runs parallel to operands and supplies the SPIR-V types, so both must have the row's
    // length. Only operand 0 is tested for null here; value and comparator are tested when they
    // are used.
    if (operands.size() != form->operands || ids.size() != form->operands || !operands[0])
        return failNull("atomic with the wrong operand count");
    llvm::LLVMContext& context = block->getContext();

    // Image texel (an integer placeholder) or memory (a pointer).
    llvm::Value* pointer = operands[0];
    const bool image = pointer->getType()->isIntegerTy();
    llvm::Value *imageValue = nullptr, *coordinate = nullptr, *sample = nullptr;
    Id imageType = 0, coordinateType = 0, sampleType = 0;
    llvm::Type* element = nullptr;
    if (image) {
        if (!getImageAtomicArgs(pointer, &imageValue, &imageType, &coordinate, &coordinateType, &sample, &sampleType,
                                block))
            return nullptr;
        // The first subtype of an image is its sampled type, which is the type each texel atomic
        // works on and returns.
        const SpvIdData* imageData = getSpvDataForID(imageType);
        element = imageData->typeDef().subTypeId.empty() ? nullptr : getLLVMType(imageData->typeDef().subTypeId[0]);
    } else if (pointer->getType()->isPointerTy()) {
        element = pointee(pointer);
    } else {
        return failNull("atomic on something that is neither a pointer nor an image texel");
    }
    if (!element || !(element->isIntegerTy() || (form->floatAllowed && element->isFloatTy())))
        return failNull("atomic on an element of a type it does not take");

    // Value and comparator, each of the element type.
    std::vector<llvm::Value*> args;
    // SPIR-V type ids for the mangled name. LLVM integer types have no sign, so they could not
    // tell int from uint.
    std::vector<Id> types;
    // Appends one operand and its type id together, which keeps the two lists in step. The exact
    // type match matters because no conversion is inserted.
    auto operand = [&](u32 index) -> bool {
        llvm::Value* value = operands[index];
        if (!value || value->getType() != element)
            return fail("atomic operand of another type than the element");
        args.push_back(value);
        types.push_back(getTypeId(getSpvDataForID(ids[index])));
        return true;
    };
    if (image) {
        args = {imageValue, coordinate};
        types = {imageType, coordinateType};
        if (sample) {
            args.push_back(sample);
            types.push_back(sampleType);
        }
    } else if (form->builtin) {
        args = {pointer};
        types = {getTypeId(getSpvDataForID(ids[0]))};
    }
    // The comparator goes before the value, as in GLSL's atomicCompSwap(mem, compare, data),
    // although SPIR-V has them the other way round. For memory the arguments become pointer,
    // operand 5, operand 4.
    if (form->comparator != kNone && !operand(form->comparator))
        return nullptr;
    if (form->value != kNone && !operand(form->value))
        return nullptr;
    // An image increment ends up with image, coordinate, 1 and the trailing 0 as arguments, plus
    // the sample after the coordinate if there is one. The constant has the element's type, while
    // its entry in the name is the unsigned 32-bit type.
    if (image && form->imageAddsOne) {
        const Id word = getLeafType(SpvTypeClassInt, 32, 0);
        if (!word)
            return nullptr;
        args.push_back(llvm::ConstantInt::get(element, 1));
        types.push_back(word);
    }

    // The argument list was left empty for this case, so for a store args[0] is the value to be
    // written, not the pointer.
    if (!image && !form->builtin) // loads and stores need no builtin
        return op == spv::Op::OpAtomicLoad ? emitLoad(pointer, name, block) : emitStore(pointer, args[0], block);
    // Added to args alone, so an image call has one argument more than it has type ids. It has to
    // come last to keep the earlier pairs aligned.
    if (image)
        args.push_back(i32(context, 0)); // declared, not in the mangled name
    return emitBuiltInCall(image ? form->imageBuiltin : form->builtin, args, types, element, name, block, false, false,
                           false);
}

// ---------------------------------------------------------------------------------------------
// Bit fields

bool SpvModule::getIntrinsicNameForOp(spv::Op op, VLTTargetOp* operation)
{
    // On false the output is left unset, so callers must test the result before they read it.
    switch (op) {
    case spv::Op::OpBitFieldInsert:
        *operation = VLTTargetOp::BitFieldInsert;
        return true;
    case spv::Op::OpBitFieldSExtract:
        *operation = VLTTargetOp::BitFieldSExtract;
        return true;
    case spv::Op::OpBitFieldUExtract:
        *operation = VLTTargetOp::BitFieldUExtract;
        return true;
    case spv::Op::OpBitReverse:
        *operation = VLTTargetOp::BitReverse;
        return true;
    case spv::Op::OpBitCount:
        *operation = VLTTargetOp::BitCount;
        return true;
    default:
        return false;
    }
}

llvm::Value* SpvModule::emitBitFieldExtract(spv::Op op, llvm::Value* base, llvm::Value* offset, llvm::Value* count,
                                            const std::string& name, llvm::BasicBlock* block)
{
    VLTTargetOp operation;
    // The opcode is narrowed first because the mapping also accepts insert, reverse and count,
    // whose operands differ from the three passed here.
    if ((op != spv::Op::OpBitFieldSExtract && op != spv::Op::OpBitFieldUExtract) ||
        !getIntrinsicNameForOp(op, &operation))
        return failNull("opcode is not a bit-field extract");
    if (!base || !offset || !count)
        return failNull("bit-field operand missing");
    // The operation is overloaded on the base type alone, so scalars and vectors share one
    // operation. Offset and count are passed as they come.
    return emitTargetOperation(operation, {base->getType()}, {base, offset, count}, name, block);
}

llvm::Value* SpvModule::emitBitFieldInsert(llvm::Value* base, llvm::Value* insert, llvm::Value* offset,
                                           llvm::Value* count, const std::string& name, llvm::BasicBlock* block)
{
    // A null operand means an earlier value was not made. It is caught here because base is
    // dereferenced for its type just below.
    if (!base || !insert || !offset || !count)
        return failNull("bit-field operand missing");
    return emitTargetOperation(VLTTargetOp::BitFieldInsert, {base->getType()}, {base, insert, offset, count}, name,
                               block);
}
