// SpvModule: calls of functions that take images or samplers, inlined. The source passes and the
// lowering follow an image, sampler or sampled image back to its resource variable through the
// loads and access chains of one function; a helper function that takes one as a parameter
// would hide that variable. So, before the passes that trace sources, every call of such a
// function is replaced by a copy of the function's blocks, its parameters standing for the call's
// arguments, and the functions that take images or samplers are left out of the module: each
// image use then reads the caller's variable as the same use written in the caller would.
//
// Callees are inlined before their callers, so a copy holds no such call of its own; a cycle of
// such calls (recursion, which a shader may not have) is refused, and so is inlining that would
// copy more than kMaxInlinedInsts instructions.
//
// May call: SpvModule and the C++ standard library.
#include "spv_module.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

namespace {

// Whether a parameter of the type carries an image, a sampler or a sampled image: the type
// itself, or a pointer to one or to an array of them.
bool isOpaqueParameterType(const M& m, Id typeId)
{
    const M::SpvIdData* type = m.getSpvDataForID(typeId);
    for (u32 depth = 0; type && type->type == M::SpvIdTypeType && depth <= M::kMaxTypeDepth; ++depth) {
        const M::SpvTypeDesc& t = type->typeDef();
        switch (t.type) {
        case M::SpvTypeClassImage:
        case M::SpvTypeClassSampler:
        case M::SpvTypeClassSampledImage:
            return true;
        case M::SpvTypeClassPointer:
        case M::SpvTypeClassArray:
        case M::SpvTypeClassRuntimeArray:
            if (t.subTypeId.empty())
                return false;
            type = m.getSpvDataForID(t.subTypeId[0]);
            break;
        default:
            return false;
        }
    }
    return false;
}

M::SpvInst makeInst(spv::Op op, u32 flags, Id typeId, Id resultId)
{
    M::SpvInst inst;
    inst.opCode = op;
    inst.flags = flags;
    inst.typeId = typeId;
    inst.resultId = resultId;
    return inst;
}

} // namespace

Id SpvModule::newBlock(Id funcId)
{
    const Id id = appendIdData(SpvIdTypeBlock);
    getSpvDataForID(id)->blockDef().funcId = funcId;
    nameId(id);
    return id;
}

const M::SpvFuncDesc* SpvModule::functionRecord(Id id) const
{
    const SpvIdData* f = getSpvDataForID(id);
    return f && (f->type == SpvIdTypeFunc || f->type == SpvIdTypeEntryPoint) ? &f->funcDef() : nullptr;
}

bool SpvModule::inlineOpaqueCalls()
{
    // The functions that take an image or a sampler.
    std::unordered_set<Id> opaque;
    for (Id func : functions) {
        const SpvFuncDesc* f = functionRecord(func);
        if (!f)
            continue;
        for (Id param : f->params) {
            const SpvIdData* p = getSpvDataForID(param);
            if (p && p->type == SpvIdTypeArg && isOpaqueParameterType(*this, p->argDef().typeId)) {
                opaque.insert(func);
                break;
            }
        }
    }
    if (opaque.empty())
        return true;

    // Each function's calls of those, and the order in which callees come before their callers.
    std::unordered_map<Id, std::vector<Id>> callees;
    for (Id func : functions) {
        const SpvFuncDesc* f = functionRecord(func);
        std::vector<Id>& list = callees[func];
        for (Id block : f ? f->blocks : SpvVector<Id>()) {
            const SpvIdData* b = getSpvDataForID(block);
            if (!b || b->type != SpvIdTypeBlock)
                continue;
            for (const SpvInst& inst : b->blockDef().insts)
                if (inst.opCode == spv::Op::OpFunctionCall && !inst.operands.empty() &&
                    opaque.count(inst.operands[0]) &&
                    std::find(list.begin(), list.end(), inst.operands[0]) == list.end())
                    list.push_back(inst.operands[0]);
        }
    }
    std::vector<Id> order;
    std::unordered_map<Id, int> state; // 1 while on the walk's path, 2 once placed in the order
    for (Id root : functions) {
        if (state[root])
            continue;
        std::vector<std::pair<Id, size_t>> path = {{root, 0}};
        state[root] = 1;
        while (!path.empty()) {
            auto& [func, next] = path.back();
            const std::vector<Id>& list = callees[func];
            if (next == list.size()) {
                state[func] = 2;
                order.push_back(func);
                path.pop_back();
                continue;
            }
            const Id callee = list[next++];
            if (state[callee] == 1)
                return fail("recursive call of a function that takes an image or a sampler");
            if (state[callee] == 0) {
                state[callee] = 1;
                path.push_back({callee, 0});
            }
        }
    }

    u32 copied = 0;
    for (Id func : order) {
        const SpvFuncDesc* f = functionRecord(func);
        // Blocks are added after the one that holds a call while the walk goes on: each is
        // visited in turn (a copy holds no call to inline).
        for (size_t b = 0; f && b < f->blocks.size(); ++b) {
            const Id block = f->blocks[b];
            const SpvIdData* data = getSpvDataForID(block);
            if (!data || data->type != SpvIdTypeBlock)
                continue;
            const SpvVector<SpvInst>& insts = data->blockDef().insts;
            for (u32 i = 0; i < insts.size(); ++i) {
                if (insts[i].opCode != spv::Op::OpFunctionCall || insts[i].operands.empty() ||
                    !opaque.count(insts[i].operands[0]))
                    continue;
                if (!inlineCall(func, block, i, &copied))
                    return false;
                break; // the rest of the block went to the block after the copy
            }
        }
    }
    // Nothing calls them any more.
    functions.erase(std::remove_if(functions.begin(), functions.end(), [&](Id f) { return opaque.count(f) != 0; }),
                    functions.end());
    return !failed();
}

bool SpvModule::inlineCall(Id caller, Id blockId, u32 index, u32* copied)
{
    SpvIdData* callerData = getSpvDataForID(caller);
    const SpvInst call = getSpvDataForID(blockId)->blockDef().insts[index];
    const Id calleeId = call.operands[0];
    const SpvFuncDesc* callee = functionRecord(calleeId);
    if (!callee || callee->blocks.empty())
        return fail("call of a function without blocks");
    if (callee->params.size() != call.operands.size() - 1)
        return fail("call with another number of arguments than its function has parameters");
    u32 count = 0;
    for (Id block : callee->blocks) {
        const SpvIdData* b = getSpvDataForID(block);
        if (!b || b->type != SpvIdTypeBlock)
            return fail("function block that is not a block");
        count += static_cast<u32>(b->blockDef().insts.size()) + 1;
    }
    count += static_cast<u32>(callee->localVars.size());
    if (count > kMaxInlinedInsts - *copied)
        return fail("calls of functions that take images or samplers would copy more than " +
                    std::to_string(kMaxInlinedInsts) + " instructions");
    *copied += count;

    // New ids for what the copy defines: blocks, results and local variables. A copy keeps the
    // name and decorations of its original (a name made up from the original's id is made anew).
    std::unordered_map<Id, Id> ids;
    for (size_t p = 0; p < callee->params.size(); ++p)
        ids[callee->params[p]] = call.operands[p + 1];
    auto copyRecord = [&](Id original) {
        const Id id = appendIdDataCopy(*getSpvDataForID(original));
        SpvIdData* data = getSpvDataForID(id);
        data->llvmValue = nullptr;
        data->llvmType = nullptr;
        if (data->nameMade) {
            data->name.clear();
            nameId(id);
        }
        ids[original] = id;
        return id;
    };
    std::vector<Id> blocks;
    for (Id block : callee->blocks) {
        blocks.push_back(newBlock(caller));
        ids[block] = blocks.back();
        for (const SpvInst& inst : getSpvDataForID(block)->blockDef().insts)
            if (inst.flags & SpvInstFlagHasResult)
                copyRecord(inst.resultId);
    }
    std::vector<std::pair<Id, Id>> initialised; // local variable copies and their initialisers
    for (Id var : std::vector<Id>(callee->localVars.begin(), callee->localVars.end())) {
        const Id copy = copyRecord(var);
        SpvVarDesc& v = getSpvDataForID(copy)->varDef();
        v.funcId = caller;
        v.refs = nullptr;
        // Initialised where the copy starts, as each call of the function initialises it.
        if (v.initialiserId)
            initialised.push_back({copy, std::exchange(v.initialiserId, 0)});
        callerData->funcDef().localVars.push_back(copy);
    }
    const Id after = newBlock(caller);

    // The copied blocks: every id the callee defines renamed, returns turned into branches to
    // the block after the call, the values returned gathered for the call's result.
    std::vector<u32> kinds;
    std::vector<Id> returned; // value and block pairs
    for (size_t k = 0; k < blocks.size(); ++k) {
        SpvVector<SpvInst> insts;
        if (k == 0)
            for (const auto& [var, value] : initialised) {
                insts.push_back(makeInst(spv::Op::OpStore, 0, 0, 0));
                insts.back().operands = keptWords(std::vector<u32>{var, value}.data(), 2);
            }
        for (const SpvInst& original : getSpvDataForID(callee->blocks[k])->blockDef().insts) {
            if (original.opCode == spv::Op::OpReturn || original.opCode == spv::Op::OpReturnValue) {
                if (original.opCode == spv::Op::OpReturnValue && !original.operands.empty()) {
                    auto value = ids.find(original.operands[0]);
                    returned.push_back(value != ids.end() ? value->second : original.operands[0]);
                    returned.push_back(blocks[k]);
                }
                insts.push_back(makeInst(spv::Op::OpBranch, 0, 0, 0));
                insts.back().operands = keptWords(&after, 1);
                continue;
            }
            if (!getOperandInfo(original, &kinds) || kinds.size() < original.operands.size())
                return fail("copied instruction whose operands cannot be told apart");
            std::vector<u32> operands(original.operands.begin(), original.operands.end());
            for (size_t o = 0; o < operands.size(); ++o) {
                if ((kinds[o] & ~u32(OperandLiteral | OperandString)) == 0)
                    continue;
                auto renamed = ids.find(operands[o]);
                if (renamed != ids.end())
                    operands[o] = renamed->second;
            }
            const Id result = original.flags & SpvInstFlagHasResult ? ids[original.resultId] : 0;
            insts.push_back(makeInst(original.opCode, original.flags, original.typeId, result));
            insts.back().operands = keptWords(operands.data(), operands.size());
            if (result)
                getSpvDataForID(result)->resultDesc = {blocks[k], static_cast<u32>(insts.size() - 1),
                                                       original.typeId};
        }
        SpvBlockDesc& desc = getSpvDataForID(blocks[k])->blockDef();
        desc.insts = std::move(insts);
        desc.instCount = static_cast<u32>(desc.insts.size());
    }

    // The block after the call: the call's result (a phi of the values returned, undefined when
    // none returns), then the rest of the calling block.
    SpvBlockDesc& from = getSpvDataForID(blockId)->blockDef();
    SpvVector<SpvInst> rest;
    const SpvIdData* resultType = getSpvDataForID(call.typeId);
    if (resultType && resultType->type == SpvIdTypeType && resultType->typeDef().type != SpvTypeClassVoid) {
        const bool phi = !returned.empty();
        rest.push_back(makeInst(phi ? spv::Op::OpPhi : spv::Op::OpUndef, SpvInstFlagHasType | SpvInstFlagHasResult,
                                call.typeId, call.resultId));
        rest.back().operands = keptWords(returned.data(), returned.size());
    }
    for (u32 i = index + 1; i < from.insts.size(); ++i)
        rest.push_back(std::move(from.insts[i]));
    from.insts.resize(index);
    from.insts.push_back(makeInst(spv::Op::OpBranch, 0, 0, 0));
    from.insts.back().operands = keptWords(&blocks[0], 1);
    from.instCount = static_cast<u32>(from.insts.size());
    for (u32 i = 0; i < rest.size(); ++i)
        if (rest[i].flags & SpvInstFlagHasResult)
            getSpvDataForID(rest[i].resultId)->resultDesc = {after, i, rest[i].typeId};
    SpvBlockDesc& afterDesc = getSpvDataForID(after)->blockDef();
    afterDesc.insts = std::move(rest);
    afterDesc.instCount = static_cast<u32>(afterDesc.insts.size());

    // The copy and the block after it follow the calling block; the phis that named the calling
    // block as a predecessor now come from the block after the call, which ends as it ended.
    SpvVector<Id>& order = callerData->funcDef().blocks;
    auto at = std::find(order.begin(), order.end(), blockId);
    if (at == order.end())
        return fail("calling block is not a block of its function");
    blocks.push_back(after);
    order.insert(at + 1, blocks.begin(), blocks.end());
    for (Id block : order) {
        SpvIdData* b = getSpvDataForID(block);
        if (!b || b->type != SpvIdTypeBlock)
            continue;
        for (SpvInst& inst : b->blockDef().insts)
            if (inst.opCode == spv::Op::OpPhi)
                for (size_t o = 1; o < inst.operands.size(); o += 2)
                    if (inst.operands[o] == blockId)
                        inst.operands[o] = after;
    }
    return true;
}
