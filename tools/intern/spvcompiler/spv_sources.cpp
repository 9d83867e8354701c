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

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

// ---------------------------------------------------------------------------------------------
// Defining instructions

const M::SpvInstResultDesc* SpvModule::getResultDesc(Id id)
{
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeInstResult) {
        fail("resultIdData->type == SpvIdTypeInstResult");
        return nullptr;
    }
    return &data->resultDesc;
}

bool SpvModule::getDefiningInstBlockAndIdx(Id id, InstLocation* location)
{
    const SpvInstResultDesc* desc = getResultDesc(id);
    if (!desc)
        return false;
    *location = {desc->blockId, desc->instIdx};
    return true;
}

M::SpvInst* SpvModule::getDefiningInst(Id id)
{
    const SpvInstResultDesc* desc = getResultDesc(id);
    if (!desc)
        return nullptr;
    SpvIdData* block = getSpvDataForID(desc->blockId);
    if (!block || block->type != SpvIdTypeBlock || desc->instIdx >= block->blockDef().insts.size()) {
        fail("result's defining instruction is missing");
        return nullptr;
    }
    return &block->blockDef().insts[desc->instIdx];
}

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
    inst.operands.clear();
    return true;
}

bool SpvModule::deleteInsts(const std::vector<InstLocation>& locations)
{
    for (const InstLocation& location : locations)
        if (!deleteInst(location))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tracing

bool SpvModule::getSamplerImageSource(Id id, Id* varId, u32* index, std::vector<InstLocation>* list)
{
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeInstResult)
        return fail("resultIdData->type == SpvIdTypeInstResult");
    const SpvInst* load = getDefiningInst(id);
    if (!load)
        return false;
    if (load->opCode != spv::Op::OpLoad || load->operands.empty())
        return fail("defInst.opCode == spv::OpLoad");
    if (list)
        list->push_back({data->resultDesc.blockId, data->resultDesc.instIdx});
    Id pointer = load->operands[0];
    const SpvIdData* source = getSpvDataForID(pointer);
    if (source && source->type == SpvIdTypeInstResult) {
        const SpvInst* chain = getDefiningInst(pointer);
        if (!chain)
            return false;
        if (chain->opCode != spv::Op::OpAccessChain && chain->opCode != spv::Op::OpInBoundsAccessChain)
            return fail("accessChainInst.opCode == spv::OpAccessChain || accessChainInst.opCode == "
                        "spv::OpInBoundsAccessChain");
        if (list)
            list->push_back({source->resultDesc.blockId, source->resultDesc.instIdx});
        if (chain->operands.size() != 2)
            return fail("accessChainInst.operands.size() == 2");
        if (!getConstInt(chain->operands[1], index))
            return fail("indexIsConst");
        pointer = chain->operands[0];
        source = getSpvDataForID(pointer);
    } else {
        *index = 0;
    }
    if (!source || source->type != SpvIdTypeVar)
        return fail("idData[loadSourceId]->type == SpvIdTypeVar");
    *varId = pointer;
    return true;
}

namespace {

// Empties the recorded instructions whose results nothing else reads any more. A feeding
// load or chain whose result is still used elsewhere stays, or that use would be left
// naming an id without a definition.
bool deleteUnusedFeeders(M& m, std::vector<M::InstLocation> recorded)
{
    if (recorded.empty()) // nothing to empty: the walk over every instruction is not needed
        return true;
    std::sort(recorded.begin(), recorded.end());
    recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    std::set<M::InstLocation> doomed(recorded.begin(), recorded.end());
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
    auto found = made.find(source);
    if (found != made.end())
        return found->second;
    Id pointer = m.getPointerType(inst.typeId, spv::StorageClass::Uniform);
    Id var = pointer ? m.addSpvVariable(prefix + std::to_string(inst.resultId), spv::StorageClass::Uniform,
                                        pointer, 0, 0)
                     : 0;
    if (var) {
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
// The two passes

bool SpvModule::createSampledImageConstructorMap()
{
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
        makeLoad(inst, var);
    });
    return !failed() && deleteUnusedFeeders(*this, recorded);
}

bool SpvModule::createExtractedImageMap()
{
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
        auto sampled = sampledImageConstructorMap.find(varId);
        if (sampled != sampledImageConstructorMap.end()) {
            varId = sampler ? sampled->second.samplerVarId : sampled->second.imageVarId;
            *index = sampler ? sampled->second.samplerIndex : sampled->second.imageIndex;
            continue;
        }
        auto extracted = extractedImageMap.find(varId);
        if (extracted == extractedImageMap.end())
            break;
        varId = extracted->second.sampledImageVarId;
        *index = extracted->second.index;
    }
    return varId;
}

Id SpvModule::getSamplerForVar(Id varId, u32* index) const
{
    return followToSource(varId, index, true);
}

Id SpvModule::getImageForVar(Id varId, u32* index) const
{
    return followToSource(varId, index, false);
}
