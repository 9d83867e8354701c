// SpvExtractEP: the copy steps. Each step copies the record (ids still the source's), then
// rewrites the ids inside the copy; the source record is left as it was.
#include "spv_extract.h"

using u32 = SpvExtractEP::u32;
using Id = SpvExtractEP::Id;
using M = SpvModule;

SpvExtractEP::~SpvExtractEP() = default;

// Keeps the first message, so an outer step that fails as a consequence cannot hide the cause. It
// returns 0, which the id steps pass on as their failure value and the bool steps turn into false
// by comparing with != 0.
Id SpvExtractEP::fail(const std::string& why)
{
    if (failure.empty())
        failure = why;
    return 0;
}

const SpvModule::SpvIdData* SpvExtractEP::source(Id id, SpvModule::SpvIdType kind) const
{
    const SpvModule::SpvIdData* data = srcModule->getSpvDataForID(id);
    return data && data->type == kind ? data : nullptr;
}

// Returns 0 for an id not copied yet. This is unambiguous because slot 0 of the new module is
// reserved and no copy ever gets that id.
Id SpvExtractEP::mapped(Id id) const
{
    auto it = idMap.find(id);
    return it == idMap.end() ? 0 : it->second;
}

// Copies what the entry point reaches into a new module that the caller then owns, or returns
// nullptr with the reason in failure. The declarations and block records come first; drainBlocks
// then works through the instructions, which can pull in more of both.
SpvModule* SpvExtractEP::extract(Id entryPointId)
{
    newModule = new SpvModule(srcModule);
    newModule->idData.push_back(nullptr); // new ids start at 1
    if (!copyEntryPoint(entryPointId) || !drainBlocks()) {
        delete newModule;
        newModule = nullptr;
        return nullptr;
    }
    SpvModule* result = newModule;
    newModule = nullptr;
    return result;
}

bool SpvExtractEP::copyEntryPoint(Id entryPointId)
{
    // copyFunc would also accept an ordinary function, so the kind is checked here first.
    if (!source(entryPointId, M::SpvIdTypeEntryPoint))
        return fail("id " + std::to_string(entryPointId) + " is not an entry point") != 0;
    return copyFunc(entryPointId) != 0;
}

// Shared first half of the copy steps: duplicates one record, remembers its new id and enters it
// in the new module's lists. The ids inside the copy still belong to the source until the calling
// step rewrites them.
Id SpvExtractEP::copyId(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!newModule)
        return fail("copy step outside extract");
    const SpvModule::SpvIdData* src = srcModule->getSpvDataForID(id);
    if (!src || id == 0)
        return fail("id " + std::to_string(id) + " has no record");
    Id newId = newModule->appendIdDataCopy(*src);
    SpvModule::SpvIdData* copy = copied(newId);
    // The reference tree belongs to the source; the copy gets its own (copyVar).
    copy->varDef().refs = nullptr;
    // Must happen before the caller follows any id in the record. A function names its blocks and
    // each block names its function; on the way back the lookup finds this entry and the recursion
    // ends.
    idMap[id] = newId;
    switch (copy->type) {
    case M::SpvIdTypeExtInstSet:
        newModule->extInstSets.push_back(copy->extInstSetType);
        break;
    case M::SpvIdTypeEntryPoint:
        // An entry point is also a function, so it goes into both lists.
        newModule->entryPoints.push_back(newId);
        newModule->functions.push_back(newId);
        break;
    case M::SpvIdTypeFunc:
        newModule->functions.push_back(newId);
        break;
    case M::SpvIdTypeType:
        newModule->types.push_back(newId);
        break;
    case M::SpvIdTypeConst:
        newModule->constants.push_back(newId);
        break;
    case M::SpvIdTypeVar:
        // funcId still holds the source's id here, but zero means module scope in both modules, so
        // the test is valid before the rewrite.
        if (copy->varDef().funcId == 0)
            newModule->globalVars.push_back(newId);
        break;
    default:
        break;
    }
    return newId;
}

// Limits the nesting of one copy chain; undone when the step returns.
struct DepthGuard {
    u32& depth;
    explicit DepthGuard(u32& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

Id SpvExtractEP::copyType(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeType))
        return fail("id " + std::to_string(id) + " is used as a type but is not one");
    // The count is shared by types and constants because they nest in each other: an array type
    // leads to its length constant, which leads to an integer type. Ids already mapped return
    // above and add no depth.
    DepthGuard guard(depth);
    if (depth > kMaxDepth)
        return fail("types nest too deeply");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    // A type record stores its own id, which would otherwise still be the source's.
    copied(newId)->typeDef().id = newId;
    copied(newId)->typeDef().memberLLVMIndex.clear();
    // The length is a constant's id, so the constant has to move to the new module too. The
    // numeric size was copied with the record and stays valid.
    if (copied(newId)->typeDef().type == M::SpvTypeClassArray && copied(newId)->typeDef().sizeId != 0) {
        Id length = copyConst(copied(newId)->typeDef().sizeId);
        if (!length)
            return 0;
        copied(newId)->typeDef().sizeId = length;
    }
    for (size_t i = 0; i < copied(newId)->typeDef().subTypeId.size(); ++i) {
        Id sub = copyType(copied(newId)->typeDef().subTypeId[i]);
        if (!sub)
            return 0;
        copied(newId)->typeDef().subTypeId[i] = sub;
    }
    return newId;
}

Id SpvExtractEP::copyConst(Id id)
{
    if (Id done = mapped(id))
        return done;
    const SpvModule::SpvIdData* src = source(id, M::SpvIdTypeConst);
    if (!src)
        return fail("id " + std::to_string(id) + " is used as a constant but is not one");
    DepthGuard guard(depth);
    if (depth > kMaxDepth)
        return fail("constants nest too deeply");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    SpvModule::SpvConstDesc& c = copied(newId)->constDef();
    Id type = copyType(c.typeId);
    if (!type)
        return 0;
    c.typeId = type;
    // The words in c.data are ids only for composites and, in part, for calculated constants.
    // Scalars and samplers hold plain values, which must not be mapped.
    if (c.type == M::SpvConstClassComposite) {
        for (u32& constituent : c.data) {
            Id sub = copyConst(constituent);
            if (!sub)
                return 0;
            constituent = sub;
        }
    } else if (c.type == M::SpvConstClassCalculated) {
        std::vector<u32> kinds;
        if (!SpvModule::getCalculatedConstKinds(c.data, &kinds))
            return fail("constant " + std::to_string(id) + " has an operation that is not accepted");
        // Word 0 is the opcode of the operation and stays as it is. Of the rest, only positions
        // marked as constants are rewritten: if 12 became 3 and 15 became 4, the words {op, 12,
        // 15} turn into {op, 3, 4}, while a literal index keeps its value.
        for (size_t i = 1; i < c.data.size(); ++i) {
            if (!(kinds[i] & M::OperandConst))
                continue;
            Id sub = copyConst(c.data[i]);
            if (!sub)
                return 0;
            c.data[i] = sub;
        }
    }
    return newId;
}

Id SpvExtractEP::copyVar(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeVar))
        return fail("id " + std::to_string(id) + " is used as a variable but is not one");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    SpvModule::SpvVarDesc& v = copied(newId)->varDef();
    // Replacement state refers to ids of the source module, so the copy starts without any.
    v.replaced = false;
    v.replacementId = 0;
    Id type = copyType(v.typeId);
    if (!type)
        return 0;
    v.typeId = type;
    // Reaching a local variable first through an operand brings in its whole function. When
    // copyFunc itself is the caller, the function is already mapped and this only looks up the new
    // id.
    if (v.funcId) {
        Id func = copyFunc(v.funcId);
        if (!func)
            return 0;
        copied(newId)->varDef().funcId = func;
    }
    if (v.initialiserId) {
        Id init = copyConst(v.initialiserId);
        if (!init)
            return 0;
        copied(newId)->varDef().initialiserId = init;
    }
    // Builds a fresh reference tree for module-scope variables, as the reader does. The type must
    // have been copied by now, because createRefs runs on the new module and takes the pointee's
    // new id.
    if (copied(newId)->varDef().funcId == 0) {
        const SpvModule::SpvIdData* pointer = newModule->getSpvDataForID(type);
        Id pointee = pointer->typeDef().subTypeId.empty() ? 0 : pointer->typeDef().subTypeId[0];
        copied(newId)->varDef().refs = newModule->createRefs(pointee);
    }
    return newId;
}

// Copies a function with its type, parameters, local variables and block records. Instructions are
// not touched here: copyBlock queues them for drainBlocks, so a chain of calls does not recurse
// through function bodies.
Id SpvExtractEP::copyFunc(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeFunc) && !source(id, M::SpvIdTypeEntryPoint))
        return fail("id " + std::to_string(id) + " is used as a function but is not one");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    Id type = copyType(copied(newId)->funcDef().typeId);
    if (!type)
        return 0;
    copied(newId)->funcDef().typeId = type;
    // Only entry points have an interface list. Its variables are copied even if no instruction
    // uses them.
    if (copied(newId)->type == M::SpvIdTypeEntryPoint) {
        SpvVector<Id>& interface = copied(newId)->entryPointDef().interface;
        for (size_t i = 0; i < interface.size(); ++i) {
            Id var = copyVar(interface[i]);
            if (!var)
                return 0;
            copied(newId)->entryPointDef().interface[i] = var;
        }
    }
    // Replaces each id in one of the function's lists by the id its copy step returns, in place,
    // and stops at the first failure. The list and the step are passed as member pointers so that
    // three lists can share one loop.
    auto rewrite = [&](SpvVector<Id> SpvModule::SpvFuncDesc::*list, Id (SpvExtractEP::*step)(Id)) {
        for (size_t i = 0; i < (copied(newId)->funcDef().*list).size(); ++i) {
            Id n = (this->*step)((copied(newId)->funcDef().*list)[i]);
            if (!n)
                return false;
            (copied(newId)->funcDef().*list)[i] = n;
        }
        return true;
    };
    if (!rewrite(&SpvModule::SpvFuncDesc::params, &SpvExtractEP::copyFuncParam) ||
        !rewrite(&SpvModule::SpvFuncDesc::localVars, &SpvExtractEP::copyVar) ||
        !rewrite(&SpvModule::SpvFuncDesc::blocks, &SpvExtractEP::copyBlock))
        return 0;
    return newId;
}

Id SpvExtractEP::copyFuncParam(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeArg))
        return fail("id " + std::to_string(id) + " is used as a parameter but is not one");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    Id type = copyType(copied(newId)->argDef().typeId);
    if (!type)
        return 0;
    copied(newId)->argDef().typeId = type;
    // The owner is already mapped when the parameter is reached through copyFunc; reached any
    // other way, this copies the function as well.
    if (copied(newId)->argDef().funcId) {
        Id func = copyFunc(copied(newId)->argDef().funcId);
        if (!func)
            return 0;
        copied(newId)->argDef().funcId = func;
    }
    return newId;
}

Id SpvExtractEP::copyBlock(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeBlock))
        return fail("id " + std::to_string(id) + " is used as a block but is not one");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    if (copied(newId)->blockDef().funcId) {
        Id func = copyFunc(copied(newId)->blockDef().funcId);
        if (!func)
            return 0;
        copied(newId)->blockDef().funcId = func;
    }
    // The mapped() test above lets a block get here once only. That matters because its
    // instructions are rewritten in place, and a second pass would take new ids for source ids.
    pendingBlocks.push_back(newId);
    return newId;
}

bool SpvExtractEP::drainBlocks()
{
    // Index loop: copying instructions may queue further blocks (those of called functions).
    for (size_t i = 0; i < pendingBlocks.size(); ++i) {
        // Taken by value, since copying an instruction can append to pendingBlocks and move its
        // elements.
        Id block = pendingBlocks[i];
        for (size_t k = 0; k < copied(block)->blockDef().insts.size(); ++k)
            if (!copyInst(copied(block)->blockDef().insts[k]))
                return false;
    }
    pendingBlocks.clear();
    return failure.empty();
}

// Can run before the defining instruction is reached, for instance when a phi at the top of a loop
// names a value computed further down. The later copyInst on the definition then finds the same
// new id through mapped(), so both agree.
Id SpvExtractEP::copyInstResult(Id id)
{
    if (Id done = mapped(id))
        return done;
    if (!source(id, M::SpvIdTypeInstResult))
        return fail("id " + std::to_string(id) + " is used as a result but is not one");
    Id newId = copyId(id);
    if (!newId)
        return 0;
    // A result without a type has typeId 0, which is no id to map.
    if (copied(newId)->resultDesc.typeId) {
        Id type = copyType(copied(newId)->resultDesc.typeId);
        if (!type)
            return 0;
        copied(newId)->resultDesc.typeId = type;
    }
    Id block = copyBlock(copied(newId)->resultDesc.blockId);
    if (!block)
        return 0;
    copied(newId)->resultDesc.blockId = block;
    return newId;
}

// Rewrites an instruction of an already copied block from source ids to new ids, copying whatever
// it names on the way. Afterwards its ids belong to the new module, so it must run once per
// instruction.
bool SpvExtractEP::copyInst(SpvModule::SpvInst& inst)
{
    std::vector<u32> kinds;
    if (!SpvModule::getOperandInfo(inst, &kinds))
        return fail("instruction " + std::to_string(static_cast<u32>(inst.opCode)) + " is not accepted") != 0;
    if (inst.flags & M::SpvInstFlagHasResult) {
        Id result = copyInstResult(inst.resultId);
        if (!result)
            return false;
        inst.resultId = result;
    }
    if (inst.flags & M::SpvInstFlagHasType) {
        Id type = copyType(inst.typeId);
        if (!type)
            return false;
        inst.typeId = type;
    }
    for (size_t i = 0; i < inst.operands.size(); ++i) {
        u32 kind = kinds[i];
        // Literals and string words are plain data: a literal 7 must stay 7 even if id 7 was
        // mapped to something else.
        if (kind == 0 || (kind & (M::OperandLiteral | M::OperandString)))
            continue;
        Id id = inst.operands[i];
        const SpvModule::SpvIdData* src = srcModule->getSpvDataForID(id);
        if (!src || id == 0)
            return fail("operand names id " + std::to_string(id) + ", which has no record") != 0;
        Id n = 0;
        // The step is chosen by what the id is in the source, not by the operand's position.
        // Records of a kind without a case here, types among them, make the extraction fail.
        switch (src->type) {
        case M::SpvIdTypeExtInstSet:
        case M::SpvIdTypeString:
            n = copyId(id);
            break;
        case M::SpvIdTypeEntryPoint:
        case M::SpvIdTypeFunc:
            n = copyFunc(id);
            break;
        case M::SpvIdTypeConst:
            n = copyConst(id);
            break;
        case M::SpvIdTypeVar:
            n = copyVar(id);
            break;
        case M::SpvIdTypeArg:
            n = copyFuncParam(id);
            break;
        case M::SpvIdTypeBlock:
            n = copyBlock(id);
            break;
        case M::SpvIdTypeInstResult:
            n = copyInstResult(id);
            break;
        default:
            return fail("operand names id " + std::to_string(id) + ", which cannot be copied") != 0;
        }
        if (!n)
            return false;
        inst.operands[i] = n;
    }
    return true;
}
