// SpvModule: the declaration section (types, constants, undefined values and module-scope
// variables in any order) and the variable reader that also serves function-scope variables.
//
// Every operand that names an id is checked for its bound and kind before its record is read.
#include "spv_module.h"

#include <algorithm>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Ceiling at which node counts saturate. Two capped counts add up to at most 2^41, so a uint64_t
// sum of them cannot wrap, and a count stuck at the cap still compares as larger than smaller
// limits.
constexpr uint64_t kNodeCap = uint64_t(1) << 40;

uint64_t addNodes(uint64_t a, uint64_t b)
{
    return std::min(a + b, kNodeCap);
}

// Saturating product. The division tests for overflow before multiplying, and a == 0 is answered
// first because it would divide by zero. With a = 5 and n = 4 the result is 20; once n exceeds
// kNodeCap / a the result is the cap itself.
uint64_t mulNodes(uint64_t a, uint64_t n)
{
    return a == 0 ? 0 : (n > kNodeCap / a ? kNodeCap : a * n);
}

} // namespace

// Loops over declarations until an instruction of another kind comes up, and leaves that one
// unread for the caller. False means either that nothing was read or that a read failed, so the
// caller has to look at failure to tell the two apart. Line instructions alone already count as
// something read.
bool SpvModule::readDeclarationInsts()
{
    bool any = false;
    for (;;) {
        if (readOpLineInsts())
            any = true;
        if (!failure.empty())
            return false;
        bool ok;
        // Undefined values go through the constant reader and end up in the constants list with
        // their own class. Variables met here are module-scope ones, which the funcId of 0
        // expresses.
        if (isTypeInst())
            ok = readTypeInst();
        else if (isConstantInst() || isUndefInst())
            ok = readConstantInst();
        else if (isVariableInst())
            ok = readVariableInst(0);
        else
            return any;
        if (!ok)
            return false;
        any = true;
    }
}

// Quiet lookup: an id without a record or with a record of another kind gives nullptr and leaves
// failure untouched, so callers must test the result.
const SpvModule::SpvTypeDesc* SpvModule::readTypeShape(Id id) const
{
    const SpvIdData* data = getSpvDataForID(id);
    return data && data->type == SpvIdTypeType ? &data->typeDef() : nullptr;
}

// Fills the type record in two stages. The switch checks the operands and stores what is
// particular to each opcode, then the tail computes refNodes and refDepth from the sub-types. The
// id joins the types list only when both stages have succeeded.
bool SpvModule::readTypeInst()
{
    SpvInst inst;
    if (!readInst(&inst))
        return false;
    // Defined before the operands are looked at, so from here on the type's own id already counts
    // as a type. That is why subType has to compare against the result id itself.
    SpvIdData* data = defineId(inst.resultId, SpvIdTypeType, "type");
    if (!data)
        return false;
    SpvTypeDesc& t = data->typeDef();
    const SpvWords& ops = inst.operands;
    // These fields start from zero because several cases set only some of them. A sizeId of 0
    // later means that no length constant belongs to the type.
    t.flags = 0;
    t.sizeId = 0;
    t.id = inst.resultId;
    t.size = 0;
    t.const_size = 0;

    // Gets operand i as a type record, failing the read when it is none. A type may only
    // name types declared before it, never itself.
    auto subType = [&](size_t i) -> SpvIdData* {
        if (ops[i] == inst.resultId) {
            fail("type operand: type " + std::to_string(ops[i]) + " names itself");
            return nullptr;
        }
        return typeRecord(ops[i], "type operand");
    };

    switch (inst.opCode) {
    case spv::Op::OpTypeVoid:
        t.type = SpvTypeClassVoid;
        break;
    case spv::Op::OpTypeBool:
        t.type = SpvTypeClassBool;
        t.const_size = 1;
        break;
    case spv::Op::OpTypeInt:
        t.type = SpvTypeClassInt;
        if (ops[0] != 8 && ops[0] != 16 && ops[0] != 32 && ops[0] != 64)
            return fail("OpTypeInt: width not accepted");
        t.size = ops[0];
        if (ops[1] == 1)
            t.flags |= SpvTypeFlagSigned;
        // const_size is the number of operand words or constituents that a constant of this type
        // must have. For numbers it is the width rounded up to whole 32-bit words: widths 8, 16
        // and 32 give 1, and 64 gives (64 + 31) / 32 = 2.
        t.const_size = (t.size + 31) / 32;
        break;
    case spv::Op::OpTypeFloat:
        t.type = SpvTypeClassFloat;
        if (ops[0] != 16 && ops[0] != 32 && ops[0] != 64)
            return fail("OpTypeFloat: width not accepted");
        t.size = ops[0];
        t.const_size = (t.size + 31) / 32;
        break;
    case spv::Op::OpTypeVector: {
        t.type = SpvTypeClassVector;
        SpvIdData* comp = subType(0);
        if (!comp)
            return false;
        SpvTypeClass c = comp->typeDef().type;
        if (c != SpvTypeClassBool && c != SpvTypeClassInt && c != SpvTypeClassFloat)
            return fail("OpTypeVector: component is not a scalar");
        if (ops[1] < 2 || ops[1] > 4)
            return fail("OpTypeVector: component count not accepted");
        // For vectors, size is the component count and not a bit width, and a composite constant
        // needs one constituent per component, so a three-component vector has size 3 and
        // const_size 3.
        t.size = ops[1];
        t.subTypeId = keptWords(&ops[0], 1);
        t.const_size = t.size;
        break;
    }
    case spv::Op::OpTypeMatrix: {
        t.type = SpvTypeClassMatrix;
        SpvIdData* column = subType(0);
        if (!column)
            return false;
        if (column->typeDef().type != SpvTypeClassVector)
            return fail("OpTypeMatrix: column type is not a vector");
        if (ops[1] < 2 || ops[1] > 4)
            return fail("OpTypeMatrix: column count not accepted");
        // Counts columns, not scalars: a matrix of four columns has const_size 4, since its
        // constant is built from four column vectors.
        t.size = ops[1];
        t.subTypeId = keptWords(&ops[0], 1);
        t.const_size = t.size;
        break;
    }
    case spv::Op::OpTypeImage: {
        t.type = SpvTypeClassImage;
        SpvIdData* sampledType = subType(0);
        if (!sampledType)
            return false;
        SpvTypeClass c = sampledType->typeDef().type;
        if (c != SpvTypeClassInt && c != SpvTypeClassFloat && c != SpvTypeClassVector)
            return fail("OpTypeImage: sampled type not accepted");
        t.subTypeId = keptWords(&ops[0], 1);
        t.image_dim = static_cast<spv::Dim>(ops[1]);
        if (ops[2] == 1)
            t.flags |= SpvTypeFlagDepthImage;
        if (ops[3] == 1)
            t.flags |= SpvTypeFlagArrayed;
        if (ops[4] == 1)
            t.flags |= SpvTypeFlagMultiSampledContent;
        t.sampled = ops[5];
        t.imageFormat = static_cast<spv::ImageFormat>(ops[6]);
        // The access qualifier is an optional eighth operand, so it is read only when the
        // instruction is long enough to hold it.
        if (ops.size() > 7)
            t.accessQualifier = static_cast<spv::AccessQualifier>(ops[7]);
        // Recorded for the module as a whole, so one subpass image type is enough to set it.
        if (t.image_dim == spv::Dim::SubpassData)
            usesSubpassData = true;
        break;
    }
    case spv::Op::OpTypeSampler:
        t.type = SpvTypeClassSampler;
        break;
    case spv::Op::OpTypeSampledImage: {
        t.type = SpvTypeClassSampledImage;
        SpvIdData* image = subType(0);
        if (!image)
            return false;
        if (image->typeDef().type != SpvTypeClassImage)
            return fail("OpTypeSampledImage: operand is not an image type");
        t.subTypeId = keptWords(&ops[0], 1);
        break;
    }
    case spv::Op::OpTypeArray: {
        t.type = SpvTypeClassArray;
        SpvIdData* element = subType(0);
        if (!element)
            return false;
        if (element->typeDef().type == SpvTypeClassVoid)
            return fail("OpTypeArray: element type is void");
        u32 length = 0;
        // The length operand is a constant's id and not a number. The constant must already have
        // been read, because its value goes into size and const_size here.
        if (!getConstInt(ops[1], &length))
            return fail("OpTypeArray: length is not an integer constant");
        t.subTypeId = keptWords(&ops[0], 1);
        // The id is kept beside the value because readConstantInst looks up whether the length is
        // a specialisation constant, and the extraction has to copy that constant along with the
        // type.
        t.sizeId = ops[1];
        t.size = length;
        t.const_size = length;
        break;
    }
    // Has no length, so size, const_size and sizeId stay 0. OpUndef refuses this type, and so do
    // composite and null constants.
    case spv::Op::OpTypeRuntimeArray: {
        t.type = SpvTypeClassRuntimeArray;
        SpvIdData* element = subType(0);
        if (!element)
            return false;
        if (element->typeDef().type == SpvTypeClassVoid)
            return fail("OpTypeRuntimeArray: element type is void");
        t.subTypeId = keptWords(&ops[0], 1);
        break;
    }
    case spv::Op::OpTypeStruct: {
        t.type = SpvTypeClassStruct;
        for (size_t i = 0; i < ops.size(); ++i) {
            SpvIdData* member = subType(i);
            if (!member)
                return false;
            if (member->typeDef().type == SpvTypeClassVoid)
                return fail("OpTypeStruct: member type is void");
        }
        // Names and decorations may already have been stored under member indices before the
        // struct itself is read. Refusing an excess first means that the resizes below can only
        // grow the lists, so they drop nothing and leave one entry per member.
        if (t.memberNames.size() > ops.size() || t.memberDecorations.size() > ops.size())
            return fail("OpTypeStruct: member name or decoration beyond the member count");
        t.size = static_cast<u32>(ops.size());
        t.const_size = t.size;
        t.subTypeId = keptWords(ops.data(), ops.size());
        t.memberNames.resize(ops.size());
        t.memberDecorations.resize(ops.size());
        break;
    }
    // An opaque type is kept as a struct without members: size and subTypeId stay empty, and the
    // literal operand becomes the record's name.
    case spv::Op::OpTypeOpaque:
        t.type = SpvTypeClassStruct;
        data->name = readLiteralString(ops.data(), ops.size());
        break;
    case spv::Op::OpTypePointer: {
        t.type = SpvTypeClassPointer;
        // Operand 0 is the storage class and operand 1 the pointee, so the type check goes to
        // index 1.
        if (!subType(1))
            return false;
        // Tested before spvPointerSize() is asked for the size. The values 0 to 2 are the logical,
        // 32-bit physical and 64-bit physical models.
        if (static_cast<u32>(addressingModel) > 2)
            return fail("OpTypePointer: addressing model not accepted");
        t.storage = static_cast<spv::StorageClass>(ops[0]);
        t.subTypeId = keptWords(&ops[1], 1);
        t.size = spvPointerSize();
        t.const_size = 1;
        break;
    }
    case spv::Op::OpTypeFunction: {
        t.type = SpvTypeClassFunction;
        // Without this check, ops.size() - 1 below would wrap around for an empty operand list.
        if (ops.empty())
            return fail("OpTypeFunction: return type missing");
        for (size_t i = 0; i < ops.size(); ++i) {
            SpvIdData* sub = subType(i);
            if (!sub)
                return false;
            // Index 0 is the return type, where void is allowed; the parameters start at index 1.
            if (i > 0 && sub->typeDef().type == SpvTypeClassVoid)
                return fail("OpTypeFunction: parameter type is void");
        }
        t.subTypeId = keptWords(ops.data(), ops.size());
        // Number of parameters. A function returning void and taking two arguments has three
        // operands, so size is 2, while subTypeId keeps all three with the return type first.
        t.size = static_cast<u32>(ops.size() - 1);
        break;
    }
    case spv::Op::OpTypeEvent:
        t.type = SpvTypeClassEvent;
        break;
    case spv::Op::OpTypeDeviceEvent:
        t.type = SpvTypeClassEvent;
        t.flags = SpvTypeFlagDeviceEvent;
        break;
    case spv::Op::OpTypeReserveId:
        t.type = SpvTypeClassReserveId;
        break;
    case spv::Op::OpTypeQueue:
        t.type = SpvTypeClassQueue;
        break;
    case spv::Op::OpTypePipe:
        t.type = SpvTypeClassPipe;
        if (!subType(0))
            return false;
        t.subTypeId = keptWords(&ops[0], 1);
        t.accessQualifier = static_cast<spv::AccessQualifier>(ops[1]);
        break;
    default:
        return fail("type: opcode not accepted");
    }

    // Size and depth of the reference tree this type would give a variable.
    Id id = inst.resultId;
    uint64_t nodes = 1;
    u32 depth = 0;
    // A pointer counts as a single node and its pointee is not followed, so its cost stays 1
    // whatever it points to.
    if (t.type != SpvTypeClassPointer) {
        for (Id sub : t.subTypeId) {
            const SpvTypeDesc* shape = readTypeShape(sub); // every sub-type was read before
            uint64_t subNodes = shape ? shape->refNodes : 0;
            // A vector or matrix lists its sub-type once but holds it size times. A scalar has 1
            // node, a four-component vector 1 + 4 * 1 = 5, and a matrix of four such columns 1 + 4
            // * 5 = 21. Arrays are not multiplied: an array of that vector has 1 + 5 = 6 nodes,
            // whatever its length.
            if (t.type == SpvTypeClassVector || t.type == SpvTypeClassMatrix)
                subNodes = mulNodes(subNodes, t.size);
            nodes = addNodes(nodes, subNodes);
            depth = std::max<u32>(depth, shape ? shape->refDepth : 0);
        }
    }
    t.refNodes = nodes;
    // A leaf has depth 1, and each enclosing type adds one to its deepest sub-type: a struct
    // holding a float and a vector of floats has depth 3.
    t.refDepth = depth + 1;

    // Appended after the sub-types, which had to be read earlier, so the list runs from parts to
    // wholes.
    types.push_back(id);
    return true;
}

// Reads one constant or undefined value. The result type is resolved before the id is defined,
// then each case checks that the type suits the opcode and stores the words. What those words mean
// depends on c.type: raw bits for scalars, constituent ids for composites, and an opcode with its
// operands for calculated constants.
bool SpvModule::readConstantInst()
{
    SpvInst inst;
    if (!readInst(&inst))
        return false;
    SpvIdData* type = typeRecord(inst.typeId, "constant result type");
    if (!type)
        return false;
    SpvIdData* data = defineId(inst.resultId, SpvIdTypeConst, "constant");
    if (!data)
        return false;
    SpvConstDesc& c = data->constDef();
    const SpvTypeDesc& t = type->typeDef();
    const SpvWords& ops = inst.operands;
    c.typeId = inst.typeId;
    c.flags = 0;
    c.data.clear();
    switch (inst.opCode) {
    case spv::Op::OpConstantTrue:
    case spv::Op::OpSpecConstantTrue:
    case spv::Op::OpConstantFalse:
    case spv::Op::OpSpecConstantFalse: {
        if (t.type != SpvTypeClassBool)
            return fail("boolean constant of a non-boolean type");
        bool isTrue = inst.opCode == spv::Op::OpConstantTrue || inst.opCode == spv::Op::OpSpecConstantTrue;
        c.type = SpvConstClassScalar;
        const u32 word = isTrue ? 1u : 0u;
        c.data = keptWords(&word, 1);
        // Bit 0 of flags marks a specialisation constant. The composite case reads it back to see
        // whether an array length is fixed.
        if (inst.opCode == spv::Op::OpSpecConstantTrue || inst.opCode == spv::Op::OpSpecConstantFalse)
            c.flags = 1;
        break;
    }
    case spv::Op::OpConstant:
    case spv::Op::OpSpecConstant:
        if (t.type != SpvTypeClassInt && t.type != SpvTypeClassFloat)
            return fail("OpConstant: type is not a scalar number");
        // A 64-bit number must come with exactly two words and narrower ones with exactly one, as
        // const_size was worked out in readTypeInst.
        if (ops.size() != t.const_size)
            return fail("OpConstant: word count does not fit its type");
        c.type = SpvConstClassScalar;
        c.data = keptWords(ops.data(), ops.size());
        c.flags = inst.opCode == spv::Op::OpSpecConstant ? 1 : 0;
        break;
    case spv::Op::OpConstantComposite:
    case spv::Op::OpSpecConstantComposite: {
        if (t.type != SpvTypeClassVector && t.type != SpvTypeClassMatrix && t.type != SpvTypeClassArray &&
            t.type != SpvTypeClassStruct)
            return fail("OpConstantComposite: type is not a composite");
        // The value of a specialisation constant can be replaced later, so an array whose length
        // is one has no count to check against. For other composites the count must equal
        // const_size.
        bool anyCount = false;
        if (t.type == SpvTypeClassArray) {
            const SpvIdData* length = getSpvDataForID(t.sizeId);
            anyCount = length && length->type == SpvIdTypeConst && (length->constDef().flags & 1);
        }
        if (!anyCount && ops.size() != t.const_size)
            return fail("OpConstantComposite: constituent count does not fit its type");
        for (Id constituent : ops) {
            // The bound is tested before indexing because constituents are raw words from the
            // module. The result id needs its own test below, since its record already has the
            // constant kind and would otherwise pass as its own constituent.
            const SpvIdData* p = constituent < idData.size() ? idData[constituent] : nullptr;
            if (constituent == 0 || constituent == inst.resultId || !p || p->type != SpvIdTypeConst)
                return fail("OpConstantComposite: constituent is not a constant");
        }
        c.type = SpvConstClassComposite;
        c.data = keptWords(ops.data(), ops.size());
        c.flags = inst.opCode == spv::Op::OpSpecConstantComposite ? 1 : 0;
        break;
    }
    case spv::Op::OpConstantSampler:
        if (t.type != SpvTypeClassSampler)
            return fail("OpConstantSampler: type is not a sampler");
        c.type = SpvConstClassSampler;
        c.data = keptWords(ops.data(), ops.size());
        break;
    case spv::Op::OpConstantNull:
        // Accepts just the type classes listed; void, function, image, sampler, sampled image and
        // runtime array types end in the failure branch.
        switch (t.type) {
        case SpvTypeClassBool: case SpvTypeClassInt: case SpvTypeClassFloat: case SpvTypeClassVector:
        case SpvTypeClassMatrix: case SpvTypeClassArray: case SpvTypeClassStruct: case SpvTypeClassPointer:
        case SpvTypeClassEvent: case SpvTypeClassReserveId: case SpvTypeClassQueue: case SpvTypeClassPipe:
            break;
        default:
            return fail("OpConstantNull: type not accepted");
        }
        c.type = SpvConstClassNull;
        break;
    case spv::Op::OpUndef:
        // A value left undefined (a phi's operand on the path that does not set it, a
        // partially written composite): any value of the type serves.
        if (t.type == SpvTypeClassVoid || t.type == SpvTypeClassFunction || t.type == SpvTypeClassRuntimeArray)
            return fail("OpUndef: type has no values");
        c.type = SpvConstClassUndef;
        break;
    case spv::Op::OpSpecConstantOp: {
        // Word 0 is the opcode of the operation to calculate and the arguments follow it, so an
        // instruction with fewer than two words has no argument.
        if (ops.size() < 2)
            return fail("OpSpecConstantOp: operands missing");
        std::vector<u32>& kinds = operandKinds;
        if (!getOperandInfo(inst, &kinds))
            return fail("OpSpecConstantOp: operation not accepted");
        // Every operand position must be described: a fixed-arity operation takes exactly its
        // operands, and the ones marked constant must name constants already defined.
        for (size_t i = 1; i < ops.size(); ++i) {
            if (kinds[i] == 0)
                return fail("OpSpecConstantOp: too many operands for its operation");
            if (kinds[i] & OperandConst) {
                const SpvIdData* p = ops[i] < idData.size() ? idData[ops[i]] : nullptr;
                if (ops[i] == 0 || ops[i] == inst.resultId || !p || p->type != SpvIdTypeConst)
                    return fail("OpSpecConstantOp: operand is not a constant");
            }
        }
        // Looks for missing arguments by padding the words with zeros to eight and asking which
        // positions the operation expects. If it takes three constants but only two were given,
        // ops has 3 words, position 3 still comes back as OperandConst, and the read fails. The
        // test uses ==, so a position whose kind carries further bits is not counted as missing.
        std::vector<u32> full(ops.begin(), ops.end());
        full.resize(8, 0);
        std::vector<u32> fullKinds;
        getCalculatedConstKinds(full, &fullKinds);
        for (size_t i = ops.size(); i < fullKinds.size(); ++i)
            if (fullKinds[i] == OperandConst)
                return fail("OpSpecConstantOp: operands missing");
        c.type = SpvConstClassCalculated;
        c.data = keptWords(ops.data(), ops.size());
        // A calculated constant is marked as a specialisation constant whatever its operands are,
        // so an array length given by one also lifts the constituent count check.
        c.flags = 1;
        break;
    }
    default:
        return fail("constant: opcode not accepted");
    }
    constants.push_back(inst.resultId);
    return true;
}

// Reads one OpVariable for the function funcId, or for module scope when funcId is 0. The checks
// on storage class, type, result id, initialiser and size come before defineId, so a refused
// variable never gets a variable record.
bool SpvModule::readVariableInst(Id funcId)
{
    SpvInst inst;
    if (!readInst(&inst))
        return false;
    if (inst.opCode != spv::Op::OpVariable)
        return fail("OpVariable expected");
    spv::StorageClass storage = static_cast<spv::StorageClass>(inst.operands[0]);
    if (funcId != 0 && storage != spv::StorageClass::Function)
        return fail("OpVariable: function-scope variable outside storage class Function");
    if (funcId == 0 && storage == spv::StorageClass::Function)
        return fail("OpVariable: module-scope variable in storage class Function");
    SpvIdData* pointer = typeRecord(inst.typeId, "OpVariable result type");
    if (!pointer)
        return false;
    if (pointer->typeDef().type != SpvTypeClassPointer)
        return fail("OpVariable: result type is not a pointer");
    // An id may already have a forward record from an earlier mention, and the definition then
    // takes it over. A record of another kind means that the id is defined twice.
    SpvIdData* data = getSpvDataForID(inst.resultId);
    if (inst.resultId == 0 || inst.resultId >= idBound || (data && data->type != SpvIdTypeForward))
        return fail("OpVariable: result id is already defined or outside the id bound");
    Id initialiser = 0;
    // The initialiser is an optional second operand; an initialiserId of 0 stands for none.
    if (inst.operands.size() > 1) {
        initialiser = inst.operands[1];
        SpvIdData* init = idRecord(initialiser, getOrAddIdDataGetOrCreate);
        if (!init)
            return false;
        if (init->type != SpvIdTypeConst)
            return fail("OpVariable: initialiser is not a constant");
    }
    // Index 0 exists because readTypeInst stores exactly one sub-type for each pointer type it
    // accepts.
    Id pointee = pointer->typeDef().subTypeId[0];
    const SpvTypeDesc* shape = readTypeShape(pointee);
    // Module-scope variables get a reference tree from createRefs, and its size follows from the
    // type, so the limits must be checked before the tree is built. Nested structs can multiply
    // the node count with few instructions: ten levels that each hold the previous one twice
    // already exceed a thousand nodes.
    if (funcId == 0 && shape && (shape->refNodes > kMaxRefNodes || shape->refDepth > kMaxTypeDepth))
        return fail("OpVariable: type too large to track references");
    data = defineId(inst.resultId, SpvIdTypeVar, "OpVariable");
    if (!data)
        return false;
    SpvVarDesc& v = data->varDef();
    v.storage = storage;
    v.typeId = inst.typeId;
    v.funcId = funcId;
    v.initialiserId = initialiser;
    v.refs = funcId == 0 ? createRefs(pointee) : nullptr;
    v.replaced = false;
    // A variable begins as its own replacement, so replacementId names a valid id even while
    // replaced is false.
    v.replacementId = inst.resultId;
    v.elementIndex = 0;
    // Comes last because the call is given the id alone, so the owning function and storage class
    // have to be in the record by now.
    if (!addSpvVarDef(inst.resultId))
        return fail("OpVariable: owning function unknown");
    return true;
}

// Reads a run of variables together with the line instructions around them. As in
// readDeclarationInsts, false can mean none found or a failure, told apart by failure; unlike
// there, line instructions alone do not count as something read.
bool SpvModule::readVariableInsts(Id funcId)
{
    bool any = false;
    readOpLineInsts();
    if (!failure.empty())
        return false;
    while (isVariableInst()) {
        if (!readVariableInst(funcId))
            return false;
        any = true;
        // Line instructions may stand between two variables. They are consumed here so that the
        // loop condition sees the next real instruction.
        readOpLineInsts();
        if (!failure.empty())
            return false;
    }
    return any;
}
