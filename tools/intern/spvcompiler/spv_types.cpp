// SpvModule: the type table (find-or-create of the types the passes and the lowering need),
// the hardware's extra variables, builtin lookup and the type questions asked about access
// chains and matrices.
//
// A type made here reuses an equal type of the module when there is one, so a repeated
// request yields the same id. New ids are appended to the id table; the header's bound is not
// changed. Failed checks are recorded in the module's failure text and give 0 or false.
//
// May call: SpvModule and the C++ standard library.
#include "spv_module.h"

#include <algorithm>
#include <set>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Turns the description of a type into an id by searching `types` and, when nothing matches,
// appending a record, filling it and handing it to addSpvType. Variables are built on the pointer
// types made this way, and the extra hardware builtins on both. The type questions go the other
// way, from an id through its record to its type, and follow subTypeId one access chain index at a
// time. A returned id of 0 can mean absence or failure, and failed() tells the two apart.
const SpvModule::SpvDecorations kNoDecorations;

} // namespace

// ---------------------------------------------------------------------------------------------
// Lookup and creation

bool SpvModule::decorationsMatch(const SpvDecorations& a, const SpvDecorations& b)
{
    // Equal sizes let a single walk over a settle the match: once each of its entries is found in
    // b, nothing is left over there. The operands are compared too, so the same decoration with
    // another value is a mismatch.
    if (a.size() != b.size())
        return false;
    for (const auto& entry : a) {
        auto it = b.find(entry.first);
        if (it == b.end() || it->second != entry.second)
            return false;
    }
    return true;
}

// Linear search for the first type that agrees in class, size, flags, storage and ordered
// subtypes. A null decorations pointer leaves decorations out of the comparison, whereas an empty
// set asks for a type that has none. The result 0 covers both a plain miss and a broken table
// entry.
Id SpvModule::lookupType(SpvTypeClass kind, u32 size, Id sizeId, u32 flags, std::vector<Id> subTypes,
                         spv::StorageClass storage, const SpvDecorations* decorations)
{
    for (Id id : types) {
        const SpvIdData* data = getSpvDataForID(id);
        if (!data || data->type != SpvIdTypeType) {
            fail("thisIdData && thisIdData->type == SpvIdTypeType");
            return 0;
        }
        const SpvTypeDesc& t = data->typeDef();
        if (t.type != kind)
            continue;
        // A fixed array is identified by the id of its length constant, because its record's size
        // holds the resolved length while the request may carry only the id. Two arrays of length
        // 4 that name different constants are therefore different types. Other classes compare the
        // number itself, such as a vector's component count or an integer's width.
        if (kind == SpvTypeClassArray ? t.sizeId != sizeId : t.size != size)
            continue;
        if (t.flags != flags || t.storage != storage || t.subTypeId != subTypes)
            continue;
        if (decorations && !decorationsMatch(*decorations, data->decorations))
            continue;
        return id;
    }
    return 0;
}

// A new, empty type record filed in `types` and named.
static SpvModule::SpvTypeDesc& newType(SpvModule& m, SpvModule::SpvTypeClass kind, Id* id)
{
    *id = m.appendIdData(SpvModule::SpvIdTypeType);
    SpvModule::SpvTypeDesc& t = m.getSpvDataForID(*id)->typeDef();
    t.type = kind;
    t.id = *id;
    // Has to equal the storage that the non-pointer lookups ask for, or the type would not be
    // found again; getPointerType overwrites it.
    t.storage = SpvModule::kNoStorage;
    return t;
}

Id SpvModule::getLeafType(SpvTypeClass kind, u32 width, u32 flags)
{
    u32 constSize = 0;
    switch (kind) {
    case SpvTypeClassInt:
    case SpvTypeClassFloat:
        // Number of 32-bit words, rounded up: widths 16 and 32 give 1, and 64 gives (64 + 31) / 32
        // = 2.
        constSize = (width + 31) / 32;
        break;
    case SpvTypeClassBool:
        constSize = 1;
        break;
    case SpvTypeClassVoid:
        break;
    default:
        fail("getLeafType: not a leaf class");
        return 0;
    }
    Id found = lookupType(kind, width, 0, flags, {}, kNoStorage);
    // Without the failed() test, a lookup that stopped at a bad record would pass for a plain miss
    // and a new type would be added to a broken table.
    if (found || failed())
        return found;
    Id id;
    SpvTypeDesc& t = newType(*this, kind, &id);
    t.size = width;
    t.flags = flags;
    t.const_size = constSize;
    addSpvType(id, true);
    return id;
}

// The component count serves both as the size that lookupType compares and as const_size. No
// decorations are passed, so an existing vector matches whatever decorations it carries.
Id SpvModule::getVectorType(u32 count, Id componentType)
{
    Id found = lookupType(SpvTypeClassVector, count, 0, 0, {componentType}, kNoStorage);
    if (found || failed())
        return found;
    Id id;
    SpvTypeDesc& t = newType(*this, SpvTypeClassVector, &id);
    t.size = t.const_size = count;
    t.subTypeId = {componentType};
    addSpvType(id, true);
    return id;
}

// The subtype is the column vector, so a matrix of 4 columns of 3 components has size 4 and the id
// of the 3-component vector. Flags and decorations are part of the identity: two matrices that
// differ only in MatrixStride keep separate ids.
Id SpvModule::getMatrixType(u32 columns, Id columnType, u32 flags, const SpvDecorations& decorations)
{
    Id found = lookupType(SpvTypeClassMatrix, columns, 0, flags, {columnType}, kNoStorage, &decorations);
    if (found || failed())
        return found;
    Id id;
    SpvTypeDesc& t = newType(*this, SpvTypeClassMatrix, &id);
    t.size = t.const_size = columns;
    t.flags = flags;
    t.subTypeId = {columnType};
    // lookupType compares against the decorations on the record, so without this a repeated
    // request for a decorated matrix would miss it.
    getSpvDataForID(id)->decorations = decorations;
    addSpvType(id, true);
    return id;
}

// The length comes in one of three forms. A runtime array needs size and sizeId both 0; a fixed
// array either names its length constant in sizeId, or gives a nonzero size with sizeId 0 and has
// a constant made for it. The resolved length is stored in size and const_size, and is 0 for a
// runtime array.
Id SpvModule::getArrayType(SpvTypeClass kind, u32 size, Id sizeId, Id elementType, const SpvDecorations& decorations)
{
    if (kind != SpvTypeClassArray && kind != SpvTypeClassRuntimeArray) {
        fail("getArrayType: not an array class");
        return 0;
    }
    Id found = lookupType(kind, size, sizeId, 0, {elementType}, kNoStorage, &decorations);
    if (found || failed())
        return found;
    u32 length = 0;
    if (kind == SpvTypeClassRuntimeArray) {
        if (size != 0 || sizeId != 0) {
            fail("Invalid size/SizeId for new runtimeArray");
            return 0;
        }
    } else if (sizeId != 0) {
        // The constant must resolve to a number at this point, since the record keeps the length
        // beside the id. The caller's size plays no part in this branch.
        if (!getConstInt(sizeId, &length)) {
            fail("Invalid SizeId for new array");
            return 0;
        }
    } else {
        if (size == 0) {
            fail("Bad fixed size for new array");
            return 0;
        }
        // Made before newType, so that a constant that cannot be created leaves no half-filled
        // array record behind.
        sizeId = addUintConst(size);
        if (!sizeId)
            return 0;
        length = size;
    }
    Id id;
    SpvTypeDesc& t = newType(*this, kind, &id);
    t.size = t.const_size = length;
    t.sizeId = sizeId;
    t.subTypeId = {elementType};
    getSpvDataForID(id)->decorations = decorations;
    addSpvType(id, true);
    return id;
}

// Pointee and storage class together identify a pointer, so a Private and a Uniform pointer to the
// same type have different ids.
Id SpvModule::getPointerType(Id pointeeType, spv::StorageClass storage)
{
    // Tested first, so that spvPointerSize() is asked only when the model lies in the range 0 to
    // 2.
    if (static_cast<u32>(addressingModel) > 2) {
        fail("addressing model above Physical64");
        return 0;
    }
    u32 bits = spvPointerSize();
    Id found = lookupType(SpvTypeClassPointer, bits, 0, 0, {pointeeType}, storage);
    if (found || failed())
        return found;
    Id id;
    SpvTypeDesc& t = newType(*this, SpvTypeClassPointer, &id);
    t.size = bits;
    t.const_size = 1;
    t.storage = storage;
    t.subTypeId = {pointeeType};
    addSpvType(id, true);
    return id;
}

// Searches by itself because lookupType does not look at member decorations, and structs with the
// same members at different offsets need separate ids. Member order counts.
Id SpvModule::getStructType(const SpvVector<Id>& members, const SpvVector<std::string>& memberNames,
                            const SpvVector<SpvDecorations>& memberDecorations, const SpvVector<u32>& memberLLVMIndex,
                            const SpvDecorations& decorations)
{
    // A list that is too short reads as empty sets at its end, so a struct recorded without member
    // decorations equals a request that passes an empty set for each member.
    auto memberDecs = [](const SpvVector<SpvDecorations>& list, size_t i) -> const SpvDecorations& {
        return i < list.size() ? list[i] : kNoDecorations;
    };
    for (Id id : types) {
        const SpvIdData* data = getSpvDataForID(id);
        if (!data || data->type != SpvIdTypeType) {
            fail("thisIdData && thisIdData->type == SpvIdTypeType");
            return 0;
        }
        const SpvTypeDesc& t = data->typeDef();
        // The four-iterator form of std::equal compares the lengths as well, so neither list is
        // read past its end.
        if (t.type != SpvTypeClassStruct || t.size != members.size() || t.flags != 0 || t.storage != kNoStorage ||
            !std::equal(t.subTypeId.begin(), t.subTypeId.end(), members.begin(), members.end()))
            continue;
        bool same = true;
        for (size_t i = 0; same && i < members.size(); ++i)
            same = decorationsMatch(memberDecs(t.memberDecorations, i), memberDecs(memberDecorations, i));
        if (same)
            return id;
    }
    Id id;
    SpvTypeDesc& t = newType(*this, SpvTypeClassStruct, &id);
    t.size = t.const_size = static_cast<u32>(members.size());
    t.subTypeId = members;
    t.memberNames = memberNames;
    t.memberDecorations = memberDecorations;
    t.memberLLVMIndex = memberLLVMIndex;
    getSpvDataForID(id)->decorations = decorations;
    addSpvType(id, true);
    return id;
}

// ---------------------------------------------------------------------------------------------
// Variables and hardware symbols

Id SpvModule::addSpvVariable(const std::string& name, spv::StorageClass storage, Id pointerType, Id funcId,
                             Id initialiserId)
{
    // The variable keeps the pointer type as its typeId, but its refs are built from the pointee,
    // so both must be known. Checking before appendIdData means that a bad type uses up no id.
    const SpvIdData* pointer = getSpvDataForID(pointerType);
    if (!pointer || pointer->type != SpvIdTypeType || pointer->typeDef().type != SpvTypeClassPointer ||
        pointer->typeDef().subTypeId.empty()) {
        fail("variable type is not a pointer");
        return 0;
    }
    Id pointee = pointer->typeDef().subTypeId[0];
    Id id = appendIdData(SpvIdTypeVar);
    SpvIdData* data = getSpvDataForID(id);
    data->name = name;
    SpvVarDesc& v = data->varDef();
    v.storage = storage;
    v.typeId = pointerType;
    v.funcId = funcId;
    v.initialiserId = initialiserId;
    v.replaced = false;
    // A new variable is its own replacement, so replacementId names a real variable even while
    // replaced is false.
    v.replacementId = id;
    v.elementIndex = 0;
    // Comes after the fields are filled, because it is handed only the id and has to take the
    // owning function from the record.
    if (!addSpvVarDef(id)) {
        fail("variable's function is not a function");
        return 0;
    }
    // A funcId of 0 marks a module-scope variable; a function's own variable gets no refs here.
    if (funcId == 0)
        v.refs = createRefs(pointee);
    return id;
}

// The BuiltIn decoration added here is what isBuiltin and findBuiltinSpvValues go by; the name
// plays no part in finding the variable. It gets exactly one operand, which the loop in
// addExtraHWSymbols insists on.
Id SpvModule::addSpvBuiltInVariable(QLXBuiltIn builtIn, const std::string& name, spv::StorageClass storage,
                                    Id pointerType, Id funcId, Id initialiserId)
{
    Id id = addSpvVariable(name, storage, pointerType, funcId, initialiserId);
    if (!id)
        return 0;
    std::vector<u32> operand = {static_cast<u32>(builtIn)};
    addDecoration(getSpvDataForID(id)->decorations, spv::Decoration::BuiltIn, &operand);
    markVariableReferenced(id);
    return id;
}

// The builtin an id is decorated as, if any.
static bool builtInOf(const SpvModule& m, Id id, u32* value)
{
    const SpvModule::SpvIdData* data = m.getSpvDataForID(id);
    return data && SpvModule::getDecoration(data->decorations, spv::Decoration::BuiltIn, value);
}

bool SpvModule::isBuiltin(Id id, QLXBuiltIn builtIn) const
{
    u32 value = 0;
    // An undecorated id fails the first test, so the initial 0 in value cannot be mistaken for the
    // builtin numbered 0.
    return builtInOf(*this, id, &value) && value == static_cast<u32>(builtIn);
}

Id SpvModule::findBuiltinSpvValue(QLXBuiltIn builtIn) const
{
    Id found = 0;
    findBuiltinSpvValues(&builtIn, 1, &found);
    return found;
}

// Answers several builtins in one pass over the two lists: found[i] belongs to builtIns[i], so
// found needs room for count ids. A builtin that is asked for twice fills both slots, because the
// inner loop goes on after a match.
void SpvModule::findBuiltinSpvValues(const QLXBuiltIn* builtIns, size_t count, Id* found) const
{
    // The last module-scope variable of a builtin, else the last constant of it: the
    // constants are walked first, so that a variable found after replaces one.
    auto walk = [&](const std::vector<Id>& ids) {
        for (Id id : ids) {
            u32 value = 0;
            if (!builtInOf(*this, id, &value))
                continue;
            for (size_t i = 0; i < count; ++i)
                if (value == static_cast<u32>(builtIns[i]))
                    found[i] = id;
        }
    };
    // Clears the caller's old contents, so that a builtin nobody declares reads as 0.
    std::fill(found, found + count, 0);
    walk(constants);
    walk(globalVars);
}

// Adds the builtins implied by those the module declares and by its uses... flags, which must be
// settled before the call. It stops at the first failure, and variables added up to then stay in
// the module.
bool SpvModule::addExtraHWSymbols()
{
    auto uintType = [&] { return getLeafType(SpvTypeClassInt, 32, 0); };
    auto floatType = [&] { return getLeafType(SpvTypeClassFloat, 32, 0); };
    // A module-scope builtin variable whose pointer type is made from `pointee`.
    auto add = [&](spv::BuiltIn b, const char* name, spv::StorageClass storage, Id pointee,
                   spv::StorageClass pointerStorage) {
        // A pointee of 0 means that its type could not be made; it becomes false here without a
        // request for a pointer to it.
        Id pointer = pointee ? getPointerType(pointee, pointerStorage) : 0;
        return pointer && addSpvBuiltInVariable(static_cast<QLXBuiltIn>(b), name, storage, pointer, 0, 0) != 0;
    };
    auto uvec3 = [&] {
        Id u = uintType();
        return u ? getVectorType(3, u) : 0;
    };
    auto addLocalInvocationId = [&] {
        // LocalInvocationIndex and GlobalInvocationId both need this variable, so the search keeps
        // a module that declares both from getting it twice.
        if (findBuiltinSpvValue(static_cast<QLXBuiltIn>(spv::BuiltIn::LocalInvocationId)))
            return true;
        return add(spv::BuiltIn::LocalInvocationId, "gl_LocalInvocationID", spv::StorageClass::Input, uvec3(),
                   spv::StorageClass::Input);
    };

    if (usesSubpassData) {
        Id f = floatType();
        Id vec4 = f ? getVectorType(4, f) : 0;
        if (!add(spv::BuiltIn::FragCoord, "gl_FragCoord", spv::StorageClass::Private, vec4, spv::StorageClass::Uniform))
            return false;
    }
    // Index loop: variables added here are visited too.
    for (size_t i = 0; i < globalVars.size(); ++i) {
        const SpvIdData* data = globalVarRecord(i);
        if (!data)
            return false;
        const SpvInlineWords* operands = nullptr;
        if (!getDecoration(data->decorations, spv::Decoration::BuiltIn, &operands))
            continue;
        // The switch reads operand 0, so an empty list has to be refused before it.
        if (operands->size() != 1)
            return fail("BuiltIn decoration without its one operand");
        spv::StorageClass storage = data->varDef().storage;
        switch (static_cast<spv::BuiltIn>((*operands)[0])) {
        // The index is defined by the local id: in a 4x4x1 workgroup, the id (1, 2, 0) has index 2
        // * 4 + 1 = 9.
        case spv::BuiltIn::LocalInvocationIndex:
            if (!addLocalInvocationId())
                return false;
            break;
        // The global id is the workgroup id times the workgroup size plus the local id, so both
        // parts are needed: with size 8, group 2 and local id 3 give 19. The two variables added
        // here have no case of their own, so visiting them later adds nothing more.
        case spv::BuiltIn::GlobalInvocationId:
            if (!findBuiltinSpvValue(static_cast<QLXBuiltIn>(spv::BuiltIn::WorkgroupId)) &&
                !add(spv::BuiltIn::WorkgroupId, "gl_WorkGroupID", spv::StorageClass::Input, uvec3(),
                     spv::StorageClass::Input))
                return false;
            if (!addLocalInvocationId())
                return false;
            break;
        // Only an input mask brings in the extra variable. An output mask needs nothing, and any
        // other storage class is a failure.
        case spv::BuiltIn::SampleMask:
            if (storage == spv::StorageClass::Input) {
                if (!add(static_cast<spv::BuiltIn>(BuiltInQLXSampleMask), "gl_QLXSampleMask",
                         spv::StorageClass::Uniform, uintType(), spv::StorageClass::Uniform))
                    return false;
            } else if (storage != spv::StorageClass::Output) {
                return fail("storage == spv::StorageClassOutput");
            }
            break;
        default:
            break;
        }
    }
    // This variable and the next depend on module flags instead of a declared builtin, so they are
    // added once, outside the loop.
    if (usesDerivativeY &&
        !add(static_cast<spv::BuiltIn>(BuiltInQLXInvertdFdY), "gl_QLXInvertdFdY", spv::StorageClass::Private,
             floatType(), spv::StorageClass::Uniform))
        return false;
    if (usesControlBarrier &&
        !add(static_cast<spv::BuiltIn>(BuiltInQLXBarrierCoeffId), "gl_QLXBarrierCoeffId", spv::StorageClass::Input,
             uintType(), spv::StorageClass::Input))
        return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Type questions

Id SpvModule::getTypeId(const SpvIdData* data) const
{
    if (!data)
        return 0;
    switch (data->type) {
    case SpvIdTypeEntryPoint:
    case SpvIdTypeFunc:
        return data->funcDef().typeId;
    case SpvIdTypeType:
        return data->typeDef().id;
    case SpvIdTypeConst:
        return data->constDef().typeId;
    // A variable answers with its pointee, the type of what it stores. Arguments and instruction
    // results answer with their declared type unchanged, which may itself be a pointer;
    // getTypeForAccessChain evens out that difference.
    case SpvIdTypeVar: {
        const SpvIdData* pointer = getSpvDataForID(data->varDef().typeId);
        if (!pointer || pointer->type != SpvIdTypeType || pointer->typeDef().subTypeId.empty())
            return 0;
        return pointer->typeDef().subTypeId[0];
    }
    case SpvIdTypeArg:
        return data->argDef().typeId;
    case SpvIdTypeInstResult:
        return data->resultDesc.typeId;
    default:
        return 0;
    }
}

// Follows subtypes through arrays and pointers alike, so a pointer to an array of structs answers
// true.
bool SpvModule::typeContainsStruct(Id typeId) const
{
    // Walked with an explicit stack: type chains can be long.
    std::vector<Id> pending = {typeId};
    std::set<Id> seen;
    while (!pending.empty()) {
        Id id = pending.back();
        pending.pop_back();
        const SpvIdData* data = getSpvDataForID(id);
        // The seen set lets a type reached by two paths be expanded once, and ends the walk if
        // pointers form a cycle. Ids that are not types are dropped.
        if (!data || data->type != SpvIdTypeType || !seen.insert(id).second)
            continue;
        if (data->typeDef().type == SpvTypeClassStruct)
            return true;
        pending.insert(pending.end(), data->typeDef().subTypeId.begin(), data->typeDef().subTypeId.end());
    }
    return false;
}

// Takes one step of an access chain: a matrix gives its column type, a vector its component type,
// a pointer its pointee. These have a single subtype, so the index is not looked at and may be
// dynamic; only a struct needs its value.
Id SpvModule::getSpvTypeAtIndex(Id typeId, Id indexId)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType) {
        fail("access chain steps through something that is not a type");
        return 0;
    }
    const SpvTypeDesc& t = data->typeDef();
    switch (t.type) {
    case SpvTypeClassVector:
    case SpvTypeClassMatrix:
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray:
    case SpvTypeClassPointer:
        // Leaves the switch for the failure at the end of the method.
        if (t.subTypeId.empty())
            break;
        return t.subTypeId[0];
    case SpvTypeClassStruct: {
        u32 member = 0;
        // Members differ in type, so the index must be a known constant. With the members {float,
        // mat4}, constant 1 gives the mat4, and 2 is refused because it is not below the size 2.
        if (!getConstInt(indexId, &member)) {
            fail("structure index not constant");
            return 0;
        }
        if (member >= t.size || member >= t.subTypeId.size()) {
            fail("structure field number too big");
            return 0;
        }
        return t.subTypeId[member];
    }
    default:
        break;
    }
    fail("Unindexable type");
    return 0;
}

// entries[0] is the base and the indices run from entries[1] to entries[count - 1]. For a variable
// that holds a struct {float, mat4}, with indices that are the constants 1 and 2, the type goes
// from the struct to the mat4 to its column vector. A count of 1 gives the type the base points
// to.
Id SpvModule::getTypeForAccessChain(const Id* entries, u32 count)
{
    const SpvIdData* base = getSpvDataForID(entries ? entries[0] : 0);
    Id type = getTypeId(base);
    // A base that is not a variable (a chain result, a parameter) has a pointer type: its
    // pointee is where the indices start, as for a variable.
    if (base && base->type != SpvIdTypeVar) {
        const SpvIdData* pointer = getSpvDataForID(type);
        if (pointer && pointer->type == SpvIdTypeType && pointer->typeDef().type == SpvTypeClassPointer &&
            !pointer->typeDef().subTypeId.empty())
            type = pointer->typeDef().subTypeId[0];
    }
    // A failed step gives 0, which ends the walk and becomes the result.
    for (u32 i = 1; type && i < count; ++i)
        type = getSpvTypeAtIndex(type, entries[i]);
    return type;
}

// The mask 5 covers bits 0 and 2 of flags, and either one is enough: flags of 4 answers true,
// flags of 2 false.
bool SpvModule::typeIsRowMajorMatrix(Id typeId) const
{
    const SpvIdData* data = getSpvDataForID(typeId);
    return data && data->type == SpvIdTypeType && data->typeDef().type == SpvTypeClassMatrix &&
           (data->typeDef().flags & 5) != 0;
}

// Goes by the presence of a MatrixStride decoration alone; the stride's value is not read.
bool SpvModule::typeIsAlignedMatrix(Id typeId) const
{
    const SpvIdData* data = getSpvDataForID(typeId);
    return data && data->type == SpvIdTypeType && data->typeDef().type == SpvTypeClassMatrix &&
           data->decorations.count(spv::Decoration::MatrixStride) != 0;
}

bool SpvModule::isAccessChainForRowMajorMatrix(const Id* entries, u32 count)
{
    return typeIsRowMajorMatrix(getTypeForAccessChain(entries, count));
}

// Leaves out the last index, so that the question is put to the matrix the column is taken from:
// {variable, 2} is judged by {variable}.
bool SpvModule::isAccessChainForColumnOfRowMajorMatrix(const std::vector<Id>& entries)
{
    // Keeps size() - 1 from wrapping around on an empty list.
    if (entries.empty())
        return false;
    return isAccessChainForRowMajorMatrix(entries.data(), static_cast<u32>(entries.size() - 1));
}

// Leaves out the last two indices, the column and the component within it, so {variable, 2, 1} is
// judged by {variable}.
bool SpvModule::isAccessChainForElementOfRowMajorMatrix(const std::vector<Id>& entries)
{
    if (entries.size() < 2)
        return false;
    return isAccessChainForRowMajorMatrix(entries.data(), static_cast<u32>(entries.size() - 2));
}

// Reads typeId from each kind of record instead of calling getTypeId, which would already have
// replaced a variable's pointer by its pointee. A matrix value answers false, as does a pointer to
// a struct that contains a matrix; the id of a pointer type may be asked about directly.
bool SpvModule::isMatrixRef(Id id) const
{
    const SpvIdData* data = getSpvDataForID(id);
    if (!data)
        return false;
    Id type = 0;
    switch (data->type) {
    case SpvIdTypeEntryPoint:
    case SpvIdTypeFunc:
        type = data->funcDef().typeId;
        break;
    case SpvIdTypeType:
        type = id;
        break;
    case SpvIdTypeConst:
        type = data->constDef().typeId;
        break;
    case SpvIdTypeVar:
        type = data->varDef().typeId;
        break;
    case SpvIdTypeArg:
        type = data->argDef().typeId;
        break;
    case SpvIdTypeInstResult:
        type = data->resultDesc.typeId;
        break;
    default:
        return false;
    }
    const SpvIdData* pointer = getSpvDataForID(type);
    if (!pointer || pointer->type != SpvIdTypeType || pointer->typeDef().type != SpvTypeClassPointer ||
        pointer->typeDef().subTypeId.empty())
        return false;
    const SpvIdData* pointee = getSpvDataForID(pointer->typeDef().subTypeId[0]);
    return pointee && pointee->type == SpvIdTypeType && pointee->typeDef().type == SpvTypeClassMatrix;
}

// Goes from a result back to its defining instruction and judges that instruction's operands as an
// access chain. Variables and arguments answer false without a recorded failure, whereas other ids
// that are not results record one.
bool SpvModule::isRowMajorMatrixRef(Id id)
{
    const SpvIdData* data = getSpvDataForID(id);
    if (data && (data->type == SpvIdTypeVar || data->type == SpvIdTypeArg))
        return false;
    if (!data || data->type != SpvIdTypeInstResult)
        return fail("Unexpected id type");
    const SpvIdData* block = getSpvDataForID(data->resultDesc.blockId);
    // instIdx is a position in the block's insts, so the two have to be kept in step; a position
    // past the end is refused before it is used.
    if (!block || block->type != SpvIdTypeBlock || data->resultDesc.instIdx >= block->blockDef().insts.size())
        return fail("result's defining instruction is missing");
    const SpvWords& operands = block->blockDef().insts[data->resultDesc.instIdx].operands;
    if (operands.empty())
        return false;
    // Operand 0 is taken as the base and the rest as indices, the layout getTypeForAccessChain
    // expects.
    return isAccessChainForRowMajorMatrix(operands.data(), static_cast<u32>(operands.size()));
}
