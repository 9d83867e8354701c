// SpvModule: image and sampler sources. Combined image-samplers built at run time
// (OpSampledImage) and images taken out of them (OpImage) become loads of variables that
// stand for their sources; the two maps record where each such variable's image and sampler
// come from, so that the lowering can follow them back to the real resource variables. Also
// the small helpers that find and empty the instruction defining a result.
//
// May call: SpvModule, the driver log (information lines) and the C++ standard library.
#define VESK_SOURCE_PATH "tools/intern/spvcompiler/spv_sources"

#include "spv_module.h"

#include "util/log.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

// ---------------------------------------------------------------------------------------------
// Defining instructions

const M::SpvInstResultDesc* SpvModule::getResultDesc(Id id)
{
    // Succeeds only for ids defined by an instruction. Variables, constants with records of their
    // own kind and unknown ids record a failure, so callers that merely want to ask must test the
    // record's type first.
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeInstResult) {
        fail("resultIdData->type == SpvIdTypeInstResult");
        return nullptr;
    }
    return &data->resultDesc;
}

// Gives the block and the position within it, the pair deleteInst takes.
bool SpvModule::getDefiningInstBlockAndIdx(Id id, InstLocation* location)
{
    const SpvInstResultDesc* desc = getResultDesc(id);
    if (!desc)
        return false;
    *location = {desc->blockId, desc->instIdx};
    return true;
}

// Finds the instruction through the block and index stored on the result's record. The pointer
// leads into the block's instruction list, so it must not be kept across anything that adds to or
// rebuilds that list.
M::SpvInst* SpvModule::getDefiningInst(Id id)
{
    const SpvInstResultDesc* desc = getResultDesc(id);
    if (!desc)
        return nullptr;
    SpvIdData* block = getSpvDataForID(desc->blockId);
    // The stored index is checked against the block as it stands now, since it is only right as
    // long as whoever moves instructions also updates their records.
    if (!block || block->type != SpvIdTypeBlock || desc->instIdx >= block->blockDef().insts.size()) {
        fail("result's defining instruction is missing");
        return nullptr;
    }
    return &block->blockDef().insts[desc->instIdx];
}

// Turns the instruction into OpNop in place instead of removing it. Removal would shift the
// instructions after it and invalidate their recorded indices as well as any locations a caller
// still holds.
bool SpvModule::deleteInst(InstLocation location)
{
    SpvIdData* block = getSpvDataForID(location.first);
    if (!block || block->type != SpvIdTypeBlock)
        return fail("blockIdData->type == SpvIdTypeBlock");
    if (location.second >= block->blockDef().insts.size())
        return fail("instruction index past the end of its block");
    SpvInst& inst = block->blockDef().insts[location.second];
    inst.opCode = spv::Op::OpNop;
    inst.flags = 0;
    inst.typeId = 0;
    inst.resultId = 0;
    // The operands must go too, or a scan for used ids would still count the ids this instruction
    // once read.
    inst.operands.clear();
    return true;
}

bool SpvModule::deleteInsts(const std::vector<InstLocation>& locations)
{
    // The order of the locations does not matter, because emptying one leaves the others where
    // they are. A failure stops the loop with the earlier ones already emptied.
    for (const InstLocation& location : locations)
        if (!deleteInst(location))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tracing

bool SpvModule::getSamplerImageSource(Id id, Id* varId, u32* index, std::vector<InstLocation>* list)
{
    // Accepts two shapes only: a load of a variable, or a load through one access chain into a
    // variable. Copies, composites and chains of chains are refused, which is why
    // loadOpaqueValuesFromVariables rewrites them to these shapes beforehand.
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeInstResult)
        return fail("resultIdData->type == SpvIdTypeInstResult");
    const SpvInst* load = getDefiningInst(id);
    if (!load)
        return false;
    if (load->opCode != spv::Op::OpLoad || load->operands.empty())
        return fail("defInst.opCode == spv::OpLoad");
    // Records the load, and the chain further down, as candidates for removal once the instruction
    // using them has been rewritten.
    if (list)
        list->push_back({data->resultDesc.blockId, data->resultDesc.instIdx});
    Id pointer = load->operands[0];
    const SpvIdData* source = getSpvDataForID(pointer);
    *index = 0;
    // When the pointer is an instruction result it must be an access chain; otherwise it has to be
    // the variable itself, and the index stays 0.
    if (source && source->type == SpvIdTypeInstResult) {
        const SpvInst* chain = getDefiningInst(pointer);
        if (!chain)
            return false;
        if (chain->opCode != spv::Op::OpAccessChain && chain->opCode != spv::Op::OpInBoundsAccessChain)
            return fail("accessChainInst.opCode == spv::OpAccessChain || accessChainInst.opCode == "
                        "spv::OpInBoundsAccessChain");
        if (list)
            list->push_back({source->resultDesc.blockId, source->resultDesc.instIdx});
        if (chain->operands.size() < 2)
            return fail("access chain without an index");
        pointer = chain->operands[0];
        source = getSpvDataForID(pointer);
        if (!source || source->type != SpvIdTypeVar)
            return fail("idData[loadSourceId]->type == SpvIdTypeVar");
        // The elements of nested arrays are numbered row by row, as their descriptors are.
        const SpvIdData* type = getSpvDataForID(getTypeId(source));
        uint64_t flat = 0;
        // For an array [3][4] and indices 2 and 1, flat goes 0 * 3 + 2 = 2 and then 2 * 4 + 1 = 9,
        // the tenth descriptor of twelve. Each step also moves from the array type to its element
        // type, so more indices than array levels fail.
        for (size_t i = 1; i < chain->operands.size(); ++i) {
            if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassArray ||
                type->typeDef().subTypeId.empty())
                return fail("access chain to an image or sampler indexes past its arrays");
            u32 element = 0;
            // The descriptor has to be known at compile time, so an index computed at run time is
            // refused.
            if (!getConstInt(chain->operands[i], &element))
                return fail("indexIsConst");
            const u32 length = type->typeDef().size;
            // Length 0 marks an array without a known size: any index passes this test, and the
            // step below multiplies by 1 instead of 0.
            if (length != 0 && element >= length)
                return fail("constant index past the end of an array of images or samplers");
            flat = flat * std::max<u32>(length, 1) + element;
            // Tested after every step, so flat is at most 32 bits wide when it is multiplied next
            // and the 64-bit product cannot overflow.
            if (flat > UINT32_MAX)
                return fail("constant index past the end of an array of images or samplers");
            type = getSpvDataForID(type->typeDef().subTypeId[0]);
        }
        *index = static_cast<u32>(flat);
    }
    if (!source || source->type != SpvIdTypeVar)
        return fail("idData[loadSourceId]->type == SpvIdTypeVar");
    *varId = pointer;
    return true;
}

// Starts from an id instead of an instruction. `pointer` tells whether the id is a pointer or a
// value, and `visited` may be null.
bool SpvModule::traceOpaqueSource(Id id, bool pointer, Id* varId, std::vector<u32>* indices, std::vector<Id>* visited)
{
    return traceOpaqueSourceFrom(nullptr, id, pointer, varId, indices, visited);
}

// Walks backwards from a value to the variable holding it, collecting the indices that lead to it.
// Where getSamplerImageSource reports a failure, this returns false without calling fail itself,
// so the caller can try something else. `visited` may then already hold ids from the incomplete
// walk.
bool SpvModule::traceOpaqueSourceFrom(const SpvInst* first, Id id, bool pointer, Id* varId, std::vector<u32>* indices,
                                      std::vector<Id>* visited)
{
    // Indices still to apply to the value at hand, outermost first. Every step moves to an
    // instruction defined before the one it leaves (OpPhi and OpSelect are not followed), so the
    // walk ends; the bound only keeps a hostile module's walk short.
    std::vector<u32> path;
    for (u32 steps = 0; steps < kMaxTraceSteps; ++steps) {
        // `first` is used for the first step only and is null afterwards. The starting instruction
        // can thus be one that is not in its block at the moment, and its own id is not added to
        // `visited`.
        const SpvInst* at = std::exchange(first, nullptr);
        if (!at) {
            const SpvIdData* data = getSpvDataForID(id);
            if (!data)
                return false;
            // The walk may end at a variable only while it is following a pointer; a value must
            // pass through a load first.
            if (data->type == SpvIdTypeVar) {
                if (!pointer)
                    return false;
                *varId = id;
                *indices = std::move(path);
                return true;
            }
            if (data->type != SpvIdTypeInstResult)
                return false;
            const SpvIdData* block = getSpvDataForID(data->resultDesc.blockId);
            // While a block is being rebuilt its list is short, so an index may lie past its end.
            // That ends the walk instead of reading out of range.
            if (!block || block->type != SpvIdTypeBlock ||
                data->resultDesc.instIdx >= block->blockDef().insts.size())
                return false;
            at = &block->blockDef().insts[data->resultDesc.instIdx];
            if (visited)
                visited->push_back(id);
        }
        const SpvInst& inst = *at;
        const SpvWords& ops = inst.operands;
        switch (inst.opCode) {
        case spv::Op::OpLoad:
            // A load turns the question from where a value comes from into where its pointer
            // leads. The path is kept, since the indices still to apply are the same on both
            // sides.
            if (pointer || ops.empty())
                return false;
            pointer = true;
            id = ops[0];
            break;
        case spv::Op::OpAccessChain:
        case spv::Op::OpInBoundsAccessChain: {
            if (!pointer || ops.empty())
                return false;
            std::vector<u32> chain(ops.size() - 1);
            for (size_t i = 1; i < ops.size(); ++i)
                if (!getConstInt(ops[i], &chain[i - 1]))
                    return false;
            // The chain's indices are outside those already collected, so they go in front.
            // Extracting member 3 from a load through a chain with indices 1 and 2 gives {1, 2,
            // 3}.
            path.insert(path.begin(), chain.begin(), chain.end());
            id = ops[0];
            break;
        }
        case spv::Op::OpCopyObject:
            // A copy works for pointers and values alike and changes neither the path nor the
            // mode.
            if (ops.size() != 1)
                return false;
            id = ops[0];
            break;
        case spv::Op::OpCompositeExtract:
            if (pointer || ops.empty())
                return false;
            // The operands after the composite are literal indices, so they are taken as they are,
            // unlike a chain's indices, which are ids of constants.
            path.insert(path.begin(), ops.begin() + 1, ops.end());
            id = ops[0];
            break;
        case spv::Op::OpCompositeConstruct:
            // The outermost index picks the constituent and is then used up: path {1, 0} moves to
            // the second constituent with path {0}. An empty path asks for the whole composite,
            // which has no single source.
            if (pointer || path.empty() || path[0] >= ops.size())
                return false;
            id = ops[path[0]];
            path.erase(path.begin());
            break;
        case spv::Op::OpCompositeInsert: {
            if (pointer || ops.size() < 2)
                return false;
            const size_t n = ops.size() - 2; // the inserted object's indices
            if (visited) // the part not followed may feed nothing else either
                visited->insert(visited->end(), ops.begin(), ops.begin() + 2);
            // Compares the insertion's indices with the path as far as both reach. For an
            // insertion at {2, 0}, path {2, 0, 1} continues in the inserted object with {1}, path
            // {2, 1} continues unchanged in the old composite, and path {2} is refused because it
            // covers both.
            const size_t common = std::min(n, path.size());
            if (!std::equal(ops.begin() + 2, ops.begin() + 2 + common, path.begin())) {
                id = ops[1]; // another part of the composite
            } else if (n <= path.size()) {
                path.erase(path.begin(), path.begin() + n);
                id = ops[0]; // inside the inserted object
            } else {
                return false; // a part that holds the inserted object and more
            }
            break;
        }
        default:
            return false;
        }
        // Bounds the path, which each chain and extract can lengthen, by the nesting depth allowed
        // for types.
        if (path.size() > kMaxTypeDepth)
            return false;
    }
    return false;
}

namespace {

// Empties the recorded instructions whose results nothing else reads any more. A feeding
// load or chain whose result is still used elsewhere stays, or that use would be left
// naming an id without a definition.
bool deleteUnusedFeeders(M& m, std::vector<M::InstLocation> recorded)
{
    if (recorded.empty()) // nothing to empty: the walk over every instruction is not needed
        return true;
    // Several rewritten instructions may share one load, so the same location can be recorded more
    // than once.
    std::sort(recorded.begin(), recorded.end());
    recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    std::set<M::InstLocation> doomed(recorded.begin(), recorded.end());
    // Repeats until nothing changes. Suppose chain C feeds load L, and L is still read elsewhere.
    // The first round saves L, but C looks unused because its only reader was doomed. The second
    // round counts L's operands and saves C too. The set only shrinks, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        std::set<Id> used;
        for (Id func : m.functions) {
            const M::SpvIdData* f = m.getSpvDataForID(func);
            if (!f)
                continue;
            for (Id block : f->funcDef().blocks) {
                const M::SpvIdData* b = m.getSpvDataForID(block);
                if (!b || b->type != M::SpvIdTypeBlock)
                    continue;
                // Every operand word is counted, literals included. A literal that happens to
                // equal an id merely keeps an instruction that could have gone.
                for (u32 i = 0; i < b->blockDef().insts.size(); ++i)
                    if (!doomed.count({block, i}))
                        used.insert(b->blockDef().insts[i].operands.begin(), b->blockDef().insts[i].operands.end());
            }
        }
        for (auto it = doomed.begin(); it != doomed.end();) {
            const M::SpvIdData* b = m.getSpvDataForID(it->first);
            if (!b || b->type != M::SpvIdTypeBlock || it->second >= b->blockDef().insts.size())
                return m.deleteInst(*it); // records the failure
            if (used.count(b->blockDef().insts[it->second].resultId)) {
                // Saving an instruction makes its own operands count as used, so the set of used
                // ids must be gathered again.
                it = doomed.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    return m.deleteInsts(std::vector<M::InstLocation>(doomed.begin(), doomed.end()));
}

// Turns an instruction into a load of `var` with the same result type and id.
void makeLoad(M::SpvInst& inst, Id var)
{
    // The instruction keeps its place, type and result id, so its readers and the location in its
    // result record need no change.
    inst.opCode = spv::Op::OpLoad;
    inst.flags = M::SpvInstFlagHasType | M::SpvInstFlagHasResult;
    inst.operands = {var};
}

// The Uniform variable standing for one distinct source: made for the first instruction that
// needs it and shared by the rest; 0 when it cannot be made.
template <typename Source, typename SourceMap, typename Made>
Id variableFor(M& m, std::map<Source, Id>& made, const Source& source, const M::SpvInst& inst, const char* prefix,
               SourceMap& sources, Made&& onMade)
{
    // Sources compare equal when they name the same variables and indices, so two OpSampledImage
    // instructions over the same image and sampler share one variable.
    auto found = made.find(source);
    if (found != made.end())
        return found->second;
    Id pointer = m.getPointerType(inst.typeId, spv::StorageClass::Uniform);
    // The instruction's result type becomes the pointee, so a load of the variable yields the type
    // that the readers expect. The result id in the name sets the variables of different sources
    // apart.
    Id var = pointer ? m.addSpvVariable(prefix + std::to_string(inst.resultId), spv::StorageClass::Uniform,
                                        pointer, 0, 0)
                     : 0;
    if (var) {
        // The two maps serve different ends: `sources` stays with the module for followToSource,
        // while `made` lives only for one pass to find repeats. Neither gets an entry when
        // creation failed.
        sources[var] = source;
        made[source] = var;
        onMade(var);
    }
    return var;
}

// The name of an id's record for the log ("" without one).
const char* NameOf(const M& m, Id id)
{
    const M::SpvIdData* data = m.getSpvDataForID(id);
    return data ? data->name.c_str() : "";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Images and samplers taken out of what was loaded whole

namespace {

// Arrays and structs holding images do not count; only the image, sampler or sampled image itself
// does.
bool isOpaqueType(const M& m, Id typeId)
{
    const M::SpvIdData* type = m.getSpvDataForID(typeId);
    if (!type || type->type != M::SpvIdTypeType)
        return false;
    const M::SpvTypeClass c = type->typeDef().type;
    return c == M::SpvTypeClassImage || c == M::SpvTypeClassSampler || c == M::SpvTypeClassSampledImage;
}

// Whether an opaque value's instruction is a load the source passes and the lowering read as it
// is: of a variable, or of one access chain into a variable.
bool loadsDirectly(const M& m, const M::SpvInst& inst)
{
    if (inst.opCode != spv::Op::OpLoad || inst.operands.empty())
        return false;
    const M::SpvIdData* pointer = m.getSpvDataForID(inst.operands[0]);
    // True means leave the load alone. That covers a direct load as well as the malformed cases
    // here and below, which are left for getSamplerImageSource to report.
    if (!pointer || pointer->type == M::SpvIdTypeVar)
        return true;
    if (pointer->type != M::SpvIdTypeInstResult)
        return true;
    const M::SpvIdData* block = m.getSpvDataForID(pointer->resultDesc.blockId);
    if (!block || block->type != M::SpvIdTypeBlock || pointer->resultDesc.instIdx >= block->blockDef().insts.size())
        return true;
    const M::SpvInst& chain = block->blockDef().insts[pointer->resultDesc.instIdx];
    if (chain.opCode != spv::Op::OpAccessChain && chain.opCode != spv::Op::OpInBoundsAccessChain)
        return true; // not ours to follow: the source passes refuse it
    const M::SpvIdData* base = chain.operands.empty() ? nullptr : m.getSpvDataForID(chain.operands[0]);
    // A chain whose base is another chain or a copy gives false, and the load is then rewritten to
    // use a single chain.
    return base && base->type == M::SpvIdTypeVar;
}

} // namespace

// Rewrites images and samplers that were copied, extracted from a composite or loaded through
// nested chains into loads of a variable or of one chain into it. createSampledImageConstructorMap
// and createExtractedImageMap understand no other shape, so this has to run before them.
// Instructions left without readers are emptied at the end.
bool SpvModule::loadOpaqueValuesFromVariables()
{
    std::map<u32, Id> indexConstants; // the constants made for chain indices, by value
    std::vector<Id> fed;              // what the rewritten values were taken through
    auto indexConstant = [&](u32 value) -> Id {
        Id& id = indexConstants[value];
        // A new map entry starts as 0, so each constant is made on first use and shared
        // afterwards. If it cannot be made, the entry stays 0 and the caller detects that.
        return id ? id : (id = addUintConst(value));
    };
    for (Id func : functions) {
        const SpvFuncDesc* f = functionRecord(func);
        for (Id blockId : f ? f->blocks : SpvVector<Id>()) {
            SpvIdData* blockData = getSpvDataForID(blockId);
            if (!blockData || blockData->type != SpvIdTypeBlock)
                continue;
            SpvBlockDesc& block = blockData->blockDef();
            // Picks results of an image or sampler type that come from an extract, a copy or an
            // indirect load. Direct loads already have the wanted shape.
            auto needed = [&](const SpvInst& inst) {
                return (inst.flags & SpvInstFlagHasResult) && isOpaqueType(*this, inst.typeId) &&
                       (inst.opCode == spv::Op::OpCompositeExtract || inst.opCode == spv::Op::OpCopyObject ||
                        (inst.opCode == spv::Op::OpLoad && !loadsDirectly(*this, inst)));
            };
            // Most of the work below is rebuilding the list, so a block with nothing to rewrite
            // keeps its own.
            if (std::none_of(block.insts.begin(), block.insts.end(), needed))
                continue;
            // The block is rebuilt in place: what a trace reads was placed before it.
            SpvVector<SpvInst> old = std::move(block.insts);
            block.insts = SpvVector<SpvInst>();
            auto place = [&](SpvInst&& inst) {
                // Each inserted chain shifts the instructions after it, so the index on each
                // result's record is renewed as the instruction is placed. Traces and
                // getDefiningInst rely on that index.
                block.insts.push_back(std::move(inst));
                const SpvInst& placed = block.insts.back();
                if (placed.flags & SpvInstFlagHasResult)
                    getSpvDataForID(placed.resultId)->resultDesc.instIdx = static_cast<u32>(block.insts.size() - 1);
            };
            for (SpvInst& inst : old) {
                if (!needed(inst)) {
                    place(std::move(inst));
                    continue;
                }
                Id var = 0;
                std::vector<u32> indices;
                const size_t mark = fed.size();
                if (!traceOpaqueSourceFrom(&inst, 0, false, &var, &indices, &fed)) {
                    // The trace failed partway, so the ids it added are taken out again; they
                    // still feed this instruction and must not become candidates for removal.
                    fed.resize(mark);
                    // A copy of a sampled image or image built at run time is built again in its
                    // place; anything else is left for the source passes to refuse.
                    const SpvInst* from = &inst;
                    // Follows copies of copies back to the instruction that made the value. The
                    // walk stops at the first instruction that is not a copy, at a missing record
                    // or at the step limit.
                    for (u32 steps = 0; from && from->opCode == spv::Op::OpCopyObject && from->operands.size() == 1 &&
                                        steps < kMaxTraceSteps;
                         ++steps) {
                        const SpvIdData* operand = getSpvDataForID(from->operands[0]);
                        const SpvIdData* b = operand && operand->type == SpvIdTypeInstResult
                                                 ? getSpvDataForID(operand->resultDesc.blockId)
                                                 : nullptr;
                        const bool placed =
                            b && b->type == SpvIdTypeBlock && operand->resultDesc.instIdx < b->blockDef().insts.size();
                        from = placed ? &b->blockDef().insts[operand->resultDesc.instIdx] : nullptr;
                    }
                    if (from && from != &inst &&
                        (from->opCode == spv::Op::OpSampledImage || from->opCode == spv::Op::OpImage)) {
                        // The copy repeats the construction under its own result id. The later
                        // passes then treat it like the first one, and since both have the same
                        // sources they share one variable.
                        inst.opCode = from->opCode;
                        inst.operands = from->operands;
                    }
                    place(std::move(inst));
                    continue;
                }
                // The indices must lead through the variable's arrays and structs to a value of the
                // instruction's kind.
                const SpvIdData* varData = getSpvDataForID(var);
                const SpvIdData* type = getSpvDataForID(getTypeId(varData));
                for (u32 index : indices) {
                    const SpvTypeDesc* t = type && type->type == SpvIdTypeType ? &type->typeDef() : nullptr;
                    // An array of size 0 has no known length, so any index fits. A struct index
                    // must name an existing member, whose type the walk then follows; an array has
                    // the same element type for every index.
                    const bool fits = t && !t->subTypeId.empty() &&
                                      ((t->type == SpvTypeClassArray && (t->size == 0 || index < t->size)) ||
                                       (t->type == SpvTypeClassStruct && index < t->subTypeId.size()));
                    if (!fits)
                        return fail("image or sampler taken from past the end of its variable");
                    type = getSpvDataForID(t->subTypeId[t->type == SpvTypeClassStruct ? index : 0]);
                }
                // The indices must end exactly at an image, sampler or sampled image of the same
                // class as the result. Stopping at an array or struct would give a load of the
                // wrong type.
                if (!type || type->type != SpvIdTypeType || !isOpaqueType(*this, type->typeDef().id) ||
                    type->typeDef().type != getSpvDataForID(inst.typeId)->typeDef().type)
                    return fail("image or sampler taken from a part of its variable of another kind");
                Id pointer = var;
                if (!indices.empty()) {
                    // The chain's pointer type must carry the storage class of the variable it
                    // points into.
                    const spv::StorageClass storage = getSpvDataForID(varData->varDef().typeId)->typeDef().storage;
                    const Id pointerType = getPointerType(inst.typeId, storage);
                    std::vector<u32> operands = {var};
                    for (u32 index : indices)
                        operands.push_back(indexConstant(index));
                    // A 0 among the operands marks an index constant that could not be made.
                    if (!pointerType || std::find(operands.begin(), operands.end(), 0u) != operands.end())
                        return fail("cannot make the access chain of an image or sampler");
                    pointer = appendIdData(SpvIdTypeInstResult);
                    // The index 0 is provisional; `place` sets the real one. The record has to
                    // exist before `place` is called, because that looks it up by the result id.
                    getSpvDataForID(pointer)->resultDesc = {blockId, 0, pointerType};
                    nameId(pointer);
                    SpvInst chain;
                    chain.opCode = spv::Op::OpAccessChain;
                    chain.flags = SpvInstFlagHasType | SpvInstFlagHasResult;
                    chain.typeId = pointerType;
                    chain.resultId = pointer;
                    chain.operands = keptWords(operands.data(), operands.size());
                    place(std::move(chain));
                }
                // The load is placed after its chain, so the pointer is defined before it is read.
                // With no indices the load reads the variable directly and no chain is made.
                makeLoad(inst, pointer);
                place(std::move(inst));
            }
            // The chains made the block longer, so its stored count is brought up to date.
            block.instCount = static_cast<u32>(block.insts.size());
            if (failed())
                return false;
        }
    }
    // No instruction passed through others, so there is nothing to clean up.
    if (fed.empty())
        return true;
    std::vector<InstLocation> feeders;
    for (Id id : fed) {
        // Only what has no effect but its value is emptied, once nothing reads that.
        const SpvIdData* data = getSpvDataForID(id);
        // `fed` can hold ids that are not instruction results, for example a constant named by
        // OpCompositeInsert. The type is tested first because getDefiningInst would record a
        // failure for them.
        const SpvInst* inst = data && data->type == SpvIdTypeInstResult ? getDefiningInst(id) : nullptr;
        switch (inst ? inst->opCode : spv::Op::OpNop) {
        case spv::Op::OpLoad: case spv::Op::OpAccessChain: case spv::Op::OpInBoundsAccessChain:
        case spv::Op::OpCopyObject: case spv::Op::OpCompositeExtract: case spv::Op::OpCompositeConstruct:
        case spv::Op::OpCompositeInsert:
            feeders.push_back({data->resultDesc.blockId, data->resultDesc.instIdx});
            break;
        default:
            break;
        }
    }
    // Run once after all blocks are rebuilt, when the locations no longer move and every remaining
    // reader can be seen.
    return deleteUnusedFeeders(*this, feeders);
}

// Turns an array of arrays of images or samplers into one array whose elements are numbered row by
// row, and shortens the access chains to a single index. It first collects the candidate
// variables, then checks every use of them, and only then rewrites, so a variable with one
// unsuitable use is left entirely as it was.
bool SpvModule::flattenOpaqueArrays()
{
    // The variables worth it: arrays of arrays (of any depth) of images or samplers.
    struct Nested {
        std::vector<u32> lengths; // outermost first
        // The type id of the image or sampler inside the innermost array.
        Id element = 0;
        bool flat = true; // every use is a chain to an element by constant indices
    };
    std::map<Id, Nested> nested;
    for (Id varId : globalVars) {
        const SpvIdData* var = getSpvDataForID(varId);
        if (!var || var->type != SpvIdTypeVar || var->varDef().storage != spv::StorageClass::UniformConstant)
            continue;
        Nested n;
        const SpvIdData* type = getSpvDataForID(getTypeId(var));
        // Peels off one array level per turn. A level without a known size ends the loop with an
        // array still in hand, and the variable is then skipped by the test below.
        while (type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassArray &&
               !type->typeDef().subTypeId.empty() && type->typeDef().size != 0 && n.lengths.size() <= kMaxTypeDepth) {
            n.lengths.push_back(type->typeDef().size);
            type = getSpvDataForID(type->typeDef().subTypeId[0]);
        }
        // A single array is already flat, so at least two levels are required.
        if (n.lengths.size() < 2 || !type || type->type != SpvIdTypeType || !isOpaqueType(*this, type->typeDef().id))
            continue;
        n.element = type->typeDef().id;
        nested[varId] = std::move(n);
    }
    if (nested.empty())
        return true;
    std::vector<u32> kinds;
    forAllInsts([&](SpvInst& inst) {
        if (!getOperandInfo(inst, &kinds))
            return;
        for (size_t i = 0; i < inst.operands.size() && i < kinds.size(); ++i) {
            // Only operands that are ids count as uses; a literal that happens to equal the
            // variable's id must not.
            const bool id = (kinds[i] & ~u32(OperandLiteral | OperandString)) != 0;
            auto found = id ? nested.find(inst.operands[i]) : nested.end();
            if (found == nested.end())
                continue;
            Nested& n = found->second;
            // The one accepted use is a chain that has the variable as its base and one index per
            // level. Loading the whole array, passing it on or chaining to an inner array would
            // need the nested type to stay.
            bool element = (inst.opCode == spv::Op::OpAccessChain || inst.opCode == spv::Op::OpInBoundsAccessChain) &&
                           i == 0 && inst.operands.size() == n.lengths.size() + 1;
            for (size_t k = 0; element && k < n.lengths.size(); ++k) {
                u32 index = 0;
                element = getConstInt(inst.operands[k + 1], &index) && index < n.lengths[k];
            }
            // One unsuitable use is enough and later good ones cannot undo it, because the type
            // changes for all uses at once.
            n.flat = n.flat && element;
        }
    });
    std::map<u32, Id> indexConstants;
    for (const auto& entry : nested) {
        const Id varId = entry.first; // named, not bound: lambdas below use them
        const Nested& n = entry.second;
        if (!n.flat)
            continue; // left as declared: the program completion refuses what it cannot number
        uint64_t total = 1; // each length is at least 1; past 32 bits the product stays there
        // Multiplication stops once the product exceeds 32 bits, so the 64-bit value cannot
        // overflow either. Such an array keeps its declaration.
        for (u32 length : n.lengths)
            total = total > UINT32_MAX ? total : total * length;
        if (total > UINT32_MAX)
            continue;
        const Id array = getArrayType(SpvTypeClassArray, static_cast<u32>(total), 0, n.element, {});
        const Id pointer = array ? getPointerType(array, spv::StorageClass::UniformConstant) : 0;
        if (!pointer)
            return fail("cannot make the flat array of an array of arrays of images or samplers");
        SpvIdData* var = getSpvDataForID(varId);
        // The variable keeps its id, name and decorations; its type and the references derived
        // from it are replaced together so that they agree.
        var->varDef().typeId = pointer;
        var->varDef().refs = createRefs(array);
        forAllInsts([&](SpvInst& inst) {
            // The callback is still called for the remaining instructions after a failure, so it
            // has to leave early by itself.
            if (failed() || (inst.opCode != spv::Op::OpAccessChain && inst.opCode != spv::Op::OpInBoundsAccessChain) ||
                inst.operands.empty() || inst.operands[0] != varId)
                return;
            u32 flat = 0;
            for (size_t k = 0; k < n.lengths.size(); ++k) {
                u32 index = 0;
                getConstInt(inst.operands[k + 1], &index);
                // For lengths {2, 3} and indices [1][2] this gives 1 * 3 + 2 = 5, the last of six
                // elements. It is the numbering getSamplerImageSource uses, so flattening does not
                // change which descriptor an access means. 32 bits suffice, as every index is
                // below its length and the total was checked above.
                flat = flat * n.lengths[k] + index;
            }
            Id& constant = indexConstants[flat];
            if (!constant && !(constant = addUintConst(flat))) {
                fail("cannot make the flat array of an array of arrays of images or samplers");
                return;
            }
            const u32 operands[2] = {varId, constant};
            // The chain keeps its result type: it still points to the same element, only by a
            // shorter way.
            inst.operands = keptWords(operands, 2);
        });
    }
    return !failed();
}

// ---------------------------------------------------------------------------------------------
// The two passes

bool SpvModule::createSampledImageConstructorMap()
{
    // Replaces each OpSampledImage by a load of a variable standing for its pair of image and
    // sampler, and records the pair in sampledImageConstructorMap. `made` lets equal pairs share a
    // variable.
    std::map<SampledImageConstructorSource, Id> made;
    std::vector<InstLocation> recorded;
    forAllInsts([&](SpvInst& inst) {
        if (failed() || inst.opCode != spv::Op::OpSampledImage)
            return;
        if (inst.operands.size() != 2) {
            fail("OpSampledImage without its image and sampler");
            return;
        }
        SampledImageConstructorSource source;
        // The image and the sampler are traced separately, each with its own array index. A trace
        // that fails has already recorded why, so the callback just returns.
        if (!getSamplerImageSource(inst.operands[0], &source.imageVarId, &source.imageIndex, &recorded) ||
            !getSamplerImageSource(inst.operands[1], &source.samplerVarId, &source.samplerIndex, &recorded))
            return;
        Id var = variableFor(*this, made, source, inst, "__SampledImage", sampledImageConstructorMap, [&](Id v) {
            VESK_INFO("Map new samplerimage variable %s to image %s offs %d sampler %s offs %d\n", NameOf(*this, v),
                      NameOf(*this, source.imageVarId), static_cast<int>(source.imageIndex),
                      NameOf(*this, source.samplerVarId), static_cast<int>(source.samplerIndex));
        });
        if (!var) {
            fail("cannot create a sampled-image variable");
            return;
        }
        // The instruction no longer reads its image and sampler, so the loads behind them may now
        // be without readers.
        makeLoad(inst, var);
    });
    // Feeders are emptied only after the whole walk, since an instruction further on may still
    // read the same load.
    return !failed() && deleteUnusedFeeders(*this, recorded);
}

bool SpvModule::createExtractedImageMap()
{
    // Does the same for OpImage, whose single source is a sampled image. If that was built by an
    // OpSampledImage, createSampledImageConstructorMap must already have turned it into a load, or
    // the trace finds no OpLoad and fails.
    std::map<ExtractedImageSource, Id> made;
    std::vector<InstLocation> recorded;
    forAllInsts([&](SpvInst& inst) {
        if (failed() || inst.opCode != spv::Op::OpImage)
            return;
        if (inst.operands.size() != 1) {
            fail("OpImage without its sampled image");
            return;
        }
        ExtractedImageSource source;
        if (!getSamplerImageSource(inst.operands[0], &source.sampledImageVarId, &source.index, &recorded))
            return;
        Id var = variableFor(*this, made, source, inst, "__ExtractedImage", extractedImageMap, [&](Id v) {
            VESK_INFO("Map new image variable %s to sampleImage %s offs %d\n", NameOf(*this, v),
                      NameOf(*this, source.sampledImageVarId), static_cast<int>(source.index));
        });
        if (!var) {
            fail("cannot create an extracted-image variable");
            return;
        }
        makeLoad(inst, var);
    });
    return !failed() && deleteUnusedFeeders(*this, recorded);
}

// ---------------------------------------------------------------------------------------------
// Following a variable back to its sources

Id SpvModule::followToSource(Id varId, u32* index, bool sampler) const
{
    // Each step leaves a variable the passes made; more steps than entries would be a cycle.
    for (size_t steps = 0; steps <= sampledImageConstructorMap.size() + extractedImageMap.size(); ++steps) {
        // For a variable built from a pair, `sampler` decides which half to follow. The index is
        // replaced at every step, so the one from the last step, which belongs to the returned
        // variable, remains.
        auto sampled = sampledImageConstructorMap.find(varId);
        if (sampled != sampledImageConstructorMap.end()) {
            varId = sampler ? sampled->second.samplerVarId : sampled->second.imageVarId;
            *index = sampler ? sampled->second.samplerIndex : sampled->second.imageIndex;
            continue;
        }
        auto extracted = extractedImageMap.find(varId);
        // A variable in neither map is a real resource and ends the walk. If that is so at the
        // first step, `*index` keeps what the caller put there.
        if (extracted == extractedImageMap.end())
            break;
        varId = extracted->second.sampledImageVarId;
        *index = extracted->second.index;
    }
    return varId;
}

// Returns the variable itself when no pass made it, so it can be called for any variable.
Id SpvModule::getSamplerForVar(Id varId, u32* index) const
{
    return followToSource(varId, index, true);
}

Id SpvModule::getImageForVar(Id varId, u32* index) const
{
    return followToSource(varId, index, false);
}
