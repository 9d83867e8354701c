// SpvModule: functions, parameters, blocks and their instructions, and readSpv, which runs
// every section reader in the logical layout order and checks the finished module.
//
// Block instructions are stored as read; only their result ids, result types and id operands
// are checked here (against the operand-kind table). The lowering interprets them.
#include "spv_module.h"

#include <iterator>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// The operand-kind bit that an id of each kind satisfies (EntryPoint and DecGroup: none).
constexpr u32 kKindBit[] = {
    SpvModule::OperandForwardOk,  // Forward
    SpvModule::OperandExtInstSet, // ExtInstSet
    0,                            // EntryPoint
    SpvModule::OperandStringId,   // String
    SpvModule::OperandType,       // Type
    SpvModule::OperandConst,      // Const
    SpvModule::OperandVar,        // Var
    SpvModule::OperandFunc,       // Func
    SpvModule::OperandArg,        // Arg
    SpvModule::OperandLabel,      // Block
    SpvModule::OperandInstResult, // InstResult
    0,                            // DecGroup
};

u32 kindBit(u32 kind)
{
    return kind < sizeof(kKindBit) / sizeof(kKindBit[0]) ? kKindBit[kind] : 0;
}

} // namespace

bool SpvModule::readFunctionEnd()
{
    SpvInst inst;
    return readExpected(spv::Op::OpFunctionEnd, "OpFunctionEnd expected", &inst);
}

Id SpvModule::readFunctionStart()
{
    SpvInst inst;
    if (!readExpected(spv::Op::OpFunction, "OpFunction expected", &inst))
        return 0;
    SpvIdData* type = typeRecord(inst.operands[1], "OpFunction type");
    if (!type)
        return 0;
    if (type->typeDef().type != SpvTypeClassFunction) {
        fail("OpFunction: type is not a function type");
        return 0;
    }
    SpvIdData* data = idRecord(inst.resultId, getOrAddIdDataGetOrCreate);
    if (!data)
        return 0;
    if (data->type == SpvIdTypeEntryPoint && !data->entryPointDef().funcDefined) {
        data->entryPointDef().funcDefined = true;
    } else if (data->type == SpvIdTypeForward) {
        data->type = SpvIdTypeFunc;
    } else {
        fail("OpFunction: result id is already defined");
        return 0;
    }
    data->funcDef().control = static_cast<spv::FunctionControlMask>(inst.operands[0]);
    data->funcDef().typeId = inst.operands[1];
    return inst.resultId;
}

bool SpvModule::readFunctionParameters(Id funcId)
{
    SpvIdData* func = getSpvDataForID(funcId);
    const SpvIdData* type = getSpvDataForID(func->funcDef().typeId);
    const SpvWords& signature = type->typeDef().subTypeId;
    bool any = false;
    u32 index = 0;
    return readWhile([&] { return isNextInst(spv::Op::OpFunctionParameter); },
                     [&](const SpvInst& inst) {
                         if (size_t(index) + 1 >= signature.size())
                             return fail("OpFunctionParameter: more parameters than the function type has");
                         if (inst.typeId != signature[index + 1])
                             return fail("OpFunctionParameter: type differs from the function type");
                         SpvIdData* arg = defineId(inst.resultId, SpvIdTypeArg, "OpFunctionParameter");
                         if (!arg)
                             return false;
                         arg->argDef() = {funcId, index, inst.typeId};
                         func->funcDef().params.push_back(inst.resultId);
                         ++index;
                         return true;
                     },
                     any) &&
           any;
}

Id SpvModule::readLabel(Id funcId)
{
    SpvInst inst;
    if (!readExpected(spv::Op::OpLabel, "OpLabel expected", &inst))
        return 0;
    SpvIdData* func = getSpvDataForID(funcId);
    if (!func || (func->type != SpvIdTypeFunc && func->type != SpvIdTypeEntryPoint)) {
        fail("OpLabel: owner is not a function");
        return 0;
    }
    SpvIdData* block = defineId(inst.resultId, SpvIdTypeBlock, "OpLabel");
    if (!block)
        return 0;
    block->blockDef().funcId = funcId;
    block->blockDef().instCount = 0;
    block->blockDef().insts.clear();
    func->funcDef().blocks.push_back(inst.resultId);
    return inst.resultId;
}

bool SpvModule::readBlocks(Id funcId)
{
    bool any = false;
    while (isNextInst(spv::Op::OpLabel)) {
        Id block = readLabel(funcId);
        if (!block)
            return false;
        if (!any) {
            readVariableInsts(funcId);
            if (!failure.empty())
                return false;
        }
        if (!readInsts(block))
            return false;
        any = true;
    }
    return any;
}

SpvModule::Id SpvModule::owningFunction(const SpvIdData* data) const
{
    switch (data->type) {
    case SpvIdTypeArg:
        return data->argDef().funcId;
    case SpvIdTypeVar:
        return data->varDef().funcId;
    case SpvIdTypeBlock:
        return data->blockDef().funcId;
    case SpvIdTypeInstResult: {
        const SpvIdData* block = getSpvDataForID(data->resultDesc.blockId);
        return block ? block->blockDef().funcId : 0;
    }
    default:
        return 0;
    }
}

bool SpvModule::readInsts(Id blockId)
{
    SpvIdData* block = getSpvDataForID(blockId);
    Id funcId = block->blockDef().funcId;
    blockInsts.clear();
    blockInsts.reserve(16); // room for most blocks at once rather than grown a step at a time
    for (;;) {
        readOpLineInsts();
        if (!failure.empty())
            return false;
        if (!wordsLeft)
            return fail("block: out of words before the terminator");
        if (!isBlockInst())
            return failAtNextInst("block: instruction not accepted before the terminator");
        SpvInst inst;
        if (!readInst(&inst))
            return false;
        if (inst.flags & SpvInstFlagHasType) {
            if (!typeRecord(inst.typeId, "result type"))
                return false;
        }
        if (!getOperandInfo(inst, &operandKinds))
            return fail("block: opcode " + std::to_string(static_cast<u32>(inst.opCode)) + " not accepted");
        // Operands are checked before the result is defined, so an instruction cannot use its
        // own result (only OpPhi may, as a forward reference from a later iteration).
        for (size_t i = 0; i < inst.operands.size(); ++i) {
            u32 kind = operandKinds[i];
            if ((kind & ~u32(OperandLiteral | OperandString)) == 0)
                continue;
            Id id = inst.operands[i];
            SpvIdData* operand = idRecord(id, getOrAddIdDataGetOrCreate);
            if (!operand)
                return false;
            if (!(kindBit(operand->type) & kind))
                return fail("block: operand " + std::to_string(i) + " names an id of the wrong kind");
            // A forward reference must later be defined as one of the kinds the operand admits.
            if (operand->type == SpvIdTypeForward) {
                pendingForward.push_back({id, kind & ~u32(OperandForwardOk), funcId});
                continue;
            }
            Id owner = owningFunction(operand);
            if (owner != 0 && owner != funcId)
                return fail("block: operand " + std::to_string(i) + " belongs to another function");
        }
        if (inst.flags & SpvInstFlagHasResult) {
            SpvIdData* result = defineId(inst.resultId, SpvIdTypeInstResult, "instruction");
            if (!result)
                return false;
            result->resultDesc = {blockId, block->blockDef().instCount,
                                  (inst.flags & SpvInstFlagHasType) ? inst.typeId : 0};
        }
        setFlagsForInst(inst);
        bool terminator = static_cast<u32>(inst.opCode) >= 249 && static_cast<u32>(inst.opCode) <= 255;
        blockInsts.push_back(std::move(inst));
        block->blockDef().instCount++;
        if (terminator) {
            // Gathered first, so that each block's list is allocated once at its size.
            SpvVector<SpvInst>& insts = block->blockDef().insts;
            insts.reserve(insts.size() + blockInsts.size());
            std::move(blockInsts.begin(), blockInsts.end(), std::back_inserter(insts));
            blockInsts.clear();
            return true;
        }
    }
}

bool SpvModule::readFunctions()
{
    readOpLineInsts();
    if (!failure.empty())
        return false;
    if (!isNextInst(spv::Op::OpFunction))
        return failAtNextInst("the module has no function");
    while (wordsLeft) {
        if (!isNextInst(spv::Op::OpFunction))
            return failAtNextInst("instruction after the last function");
        Id funcId = readFunctionStart();
        if (!funcId)
            return false;
        readOpLineInsts();
        if (!failure.empty())
            return false;
        readFunctionParameters(funcId);
        if (!failure.empty())
            return false;
        const SpvIdData* func = getSpvDataForID(funcId);
        const SpvIdData* type = getSpvDataForID(func->funcDef().typeId);
        if (func->funcDef().params.size() != type->typeDef().size)
            return fail("function: fewer OpFunctionParameter than its type has parameters");
        readOpLineInsts();
        if (!failure.empty())
            return false;
        if (!readBlocks(funcId))
            return fail("function without a block");
        if (!readFunctionEnd())
            return false;
        functions.push_back(funcId);
        readOpLineInsts();
        if (!failure.empty())
            return false;
    }
    return true;
}

bool SpvModule::checkModule() const
{
    if (idData.size() != idBound)
        return false;
    for (Id id = 1; id < idBound; ++id)
        if (!idData[id] || idData[id]->type == SpvIdTypeForward)
            return false;
    return true;
}

// Checks that what the module refers to exists, so later stages never meet a record that
// lacks the data its references promise.
bool SpvModule::finishRead()
{
    for (Id id = 1; id < idData.size(); ++id)
        if (idData[id] && idData[id]->type == SpvIdTypeForward)
            return fail("id " + std::to_string(id) + " is referenced but never defined");
    for (const PendingForward& ref : pendingForward) {
        const SpvIdData* data = idData[ref.id];
        if (!(kindBit(data->type) & ref.kinds))
            return fail("id " + std::to_string(ref.id) + " is defined as a kind its earlier use does not admit");
        Id owner = owningFunction(data);
        if (owner != 0 && owner != ref.funcId)
            return fail("id " + std::to_string(ref.id) + " is used in a function it does not belong to");
    }
    for (Id ep : entryPoints) {
        const SpvEntryPointDesc& def = idData[ep]->entryPointDef();
        if (!def.funcDefined)
            return fail("entry point " + std::to_string(ep) + " has no function");
        for (Id var : def.interface)
            if (idData[var]->type != SpvIdTypeVar || idData[var]->varDef().funcId != 0)
                return fail("entry point interface id " + std::to_string(var) + " is not a module-scope variable");
    }
    return true;
}

bool SpvModule::readSpv(std::string& errorText)
{
    auto report = [&]() {
        if (failure.empty())
            failure = "malformed module";
        errorText = "readSpv(): " + failure + "\n";
        return false;
    };
    // Each section reader reads nothing when its section is absent; a failure is sticky.
    bool (SpvModule::*const steps[])() = {
        &SpvModule::readHeader,           &SpvModule::readSourceExtensionInsts,
        &SpvModule::readCapabilityInsts,  &SpvModule::readSpvExtensionInsts,
        &SpvModule::readExtInstImportInsts, &SpvModule::readMemoryModelInst,
        &SpvModule::readEntrypointInsts,  &SpvModule::readExecutionModeInsts,
        &SpvModule::readDebugInsts,       &SpvModule::readAnnotationInsts,
        &SpvModule::readDeclarationInsts, &SpvModule::readFunctions,
        &SpvModule::finishRead,
    };
    for (auto step : steps) {
        (this->*step)();
        if (!failure.empty())
            return report();
    }
    if (!checkModule())
        errorText = "readSpv(): Module check failed\n";
    nameEverything();
    return true;
}
