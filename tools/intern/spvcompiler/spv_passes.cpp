// SpvModule: the passes that reshape a module into single variables before lowering. Input
// and output blocks become one variable per member, constant-indexed arrays of uniform
// blocks one variable per element, bools inside uniforms 32-bit unsigned integers, and every
// sampled image nested in a UniformConstant aggregate a variable of its own.
//
// Each pass visits the global variables present when it starts (forEachGlobalVar), creates
// what it needs through the type table and rewrites only the access chains that reach what it
// moved. A
// failed check is recorded in the module's failure text and the pass returns false.
//
// May call: SpvModule, the driver's per-stage descriptor limit and the C++ standard library.
#include "spv_module.h"

#include "core/descriptor.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

namespace {

bool isAccessChain(const M::SpvInst& inst)
{
    return inst.opCode == spv::Op::OpAccessChain || inst.opCode == spv::Op::OpInBoundsAccessChain;
}

// True when the chain's base is the variable, it has at least as many indices as the path
// has entries, and every entry that is not kAnyIndex equals its constant index.
bool accessChainMatchesPath(Id varId, const M& module, const std::vector<u32>& path, const SpvWords& operands)
{
    if (operands.empty() || operands[0] != varId || operands.size() - 1 < path.size())
        return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == M::kAnyIndex)
            continue;
        u32 value = 0;
        if (!module.getConstInt(operands[i + 1], &value) || value != path[i])
            return false;
    }
    return true;
}

const M::SpvDecorations kNone;

} // namespace

// ---------------------------------------------------------------------------------------------
// Small type questions

bool SpvModule::typeIsOpaque(Id typeId)
{
    for (u32 depth = 0; depth <= kMaxTypeDepth; ++depth) {
        const SpvIdData* data = getSpvDataForID(typeId);
        if (!data || data->type != SpvIdTypeType)
            return fail("Expecting a type");
        const SpvTypeDesc& t = data->typeDef();
        if ((t.type == SpvTypeClassArray || t.type == SpvTypeClassRuntimeArray) && !t.subTypeId.empty()) {
            typeId = t.subTypeId[0];
            continue;
        }
        return t.type == SpvTypeClassSampler || t.type == SpvTypeClassImage || t.type == SpvTypeClassSampledImage;
    }
    return fail("type nesting too deep");
}

bool SpvModule::typeIsStruct(Id typeId)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return fail("idData[typeId]->type == SpvIdTypeType");
    return data->typeDef().type == SpvTypeClassStruct;
}

bool SpvModule::typeIsArray(Id typeId)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return fail("idData[typeId]->type == SpvIdTypeType");
    return data->typeDef().type == SpvTypeClassArray || data->typeDef().type == SpvTypeClassRuntimeArray;
}

bool SpvModule::typeIsStructOrArrayOfStruct(Id typeId, bool* isArray, Id* lengthId, Id* structId)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return fail("idData[typeId]->type == SpvIdTypeType");
    const SpvTypeDesc& t = data->typeDef();
    *isArray = t.type == SpvTypeClassArray || t.type == SpvTypeClassRuntimeArray;
    *lengthId = t.type == SpvTypeClassArray ? t.sizeId : 0;
    Id reached = typeId;
    if (*isArray) {
        if (t.subTypeId.empty())
            return fail("array without an element type");
        reached = t.subTypeId[0];
        data = getSpvDataForID(reached);
        if (!data || data->type != SpvIdTypeType)
            return fail("idData[typeId]->type == SpvIdTypeType");
    }
    if (data->typeDef().type != SpvTypeClassStruct)
        return false;
    *structId = reached;
    return true;
}

bool SpvModule::varStructOrArrayOfStruct(const SpvIdData* var, VarStruct* found)
{
    found->pointee = getTypeId(var);
    if (!found->pointee)
        return fail("variable without a pointee type");
    return typeIsStructOrArrayOfStruct(found->pointee, &found->arrayed, &found->lengthId, &found->structId);
}

// ---------------------------------------------------------------------------------------------
// Input and output blocks, uniform block arrays

void SpvModule::rewriteIOBlockAccessChains(Id varId, Id newVarId, const std::vector<u32>& path)
{
    forAllInsts([&](SpvInst& inst) {
        if (!isAccessChain(inst) || !accessChainMatchesPath(varId, *this, path, inst.operands))
            return;
        inst.operands[0] = newVarId;
        inst.operands.erase(inst.operands.begin() + static_cast<long>(path.size()));
    });
}

bool SpvModule::flattenInputOutputBlocks()
{
    return forEachGlobalVar([&](Id varId, SpvIdData* var) {
        const spv::StorageClass storage = var->varDef().storage;
        if (storage != spv::StorageClass::Input && storage != spv::StorageClass::Output)
            return true;
        VarStruct found;
        if (!varStructOrArrayOfStruct(var, &found))
            return !failed();
        const auto [pointee, arrayed, lengthId, structId] = found;
        if (!getSpvDataForID(structId)->decorations.count(spv::Decoration::Block))
            return true;
        const SpvTypeClass arrayClass = arrayed ? getSpvDataForID(pointee)->typeDef().type : SpvTypeClassVoid;
        // Copied: the loop below adds types and variables to the module.
        const SpvTypeDesc block = getSpvDataForID(structId)->typeDef();
        const std::string varName = var->name;
        // A located block gives its members consecutive locations from its own, each member
        // taking the locations its type needs; a member with a Location of its own starts
        // there, and the members after it follow on.
        u32 blockLocation = 0;
        const bool located = getDecoration(var->decorations, spv::Decoration::Location, &blockLocation);
        uint64_t nextLocation = blockLocation;
        for (u32 i = 0; i < block.subTypeId.size(); ++i) {
            const std::string memberName = i < block.memberNames.size() ? block.memberNames[i] : "";
            Id type = block.subTypeId[i];
            if (arrayed) {
                u32 length = 0;
                if (arrayClass == SpvTypeClassArray && !getConstInt(lengthId, &length))
                    return fail("cannot find array length");
                type = getArrayType(arrayClass, length, lengthId, type, kNone);
            }
            Id pointer = type ? getPointerType(type, storage) : 0;
            Id newVar = pointer ? addSpvVariable(varName + ".flat." + memberName, storage, pointer, 0, 0) : 0;
            if (!newVar)
                return fail("cannot create the variable of a block member");
            SpvIdData* created = getSpvDataForID(newVar);
            if (i < block.memberDecorations.size())
                created->decorations = block.memberDecorations[i];
            if (located && !created->decorations.count(spv::Decoration::BuiltIn)) {
                u32 own = 0;
                if (getDecoration(created->decorations, spv::Decoration::Location, &own)) {
                    nextLocation = own;
                } else {
                    if (nextLocation >= 0xFFFFFFFFu)
                        return fail("block member location out of range");
                    const std::vector<u32> location{static_cast<u32>(nextLocation)};
                    addDecoration(created->decorations, spv::Decoration::Location, &location);
                }
                nextLocation += getSpvTypeLocations(block.subTypeId[i]);
                if (failed())
                    return false;
            }
            created->varDef().replacementId = varId;
            // Entry points that declare the block declare its members too, so the module
            // stays valid SPIR-V when written.
            for (Id ep : entryPoints) {
                SpvIdData* epData = getSpvDataForID(ep);
                if (!epData || epData->type != SpvIdTypeEntryPoint)
                    continue;
                SpvVector<Id>& interface = epData->entryPointDef().interface;
                if (std::find(interface.begin(), interface.end(), varId) != interface.end())
                    interface.push_back(newVar);
            }
            rewriteIOBlockAccessChains(varId, newVar, arrayed ? std::vector<u32>{kAnyIndex, i} : std::vector<u32>{i});
        }
        var->varDef().replaced = true;
        return true;
    });
}

bool SpvModule::splitUniformBlockArrays()
{
    // An array no instruction names is never lowered, and its length was not held to the stage's
    // limits: it is left whole.
    const std::unordered_set<Id> named = namedGlobalVars();
    return forEachGlobalVar([&](Id varId, SpvIdData* var) {
        const spv::StorageClass storage = var->varDef().storage;
        if (!named.count(varId) || var->varDef().replaced ||
            (storage != spv::StorageClass::UniformConstant && storage != spv::StorageClass::Uniform))
            return true;
        VarStruct found;
        if (!varStructOrArrayOfStruct(var, &found))
            return !failed();
        const auto [pointee, arrayed, lengthId, structId] = found;
        const SpvDecorations& structDecorations = getSpvDataForID(structId)->decorations;
        if (!arrayed || (!structDecorations.count(spv::Decoration::Block) &&
                         !structDecorations.count(spv::Decoration::BufferBlock)))
            return true;
        if (getSpvDataForID(pointee)->typeDef().type == SpvTypeClassRuntimeArray)
            return fail("cannot split runtime array of blocks");
        u32 length = 0;
        if (!getConstInt(lengthId, &length))
            return fail("cannot find array length");
        Id pointer = getPointerType(structId, storage);
        if (!pointer)
            return false;
        const std::string varName = var->name;
        const SpvDecorations varDecorations = var->decorations;
        for (u32 k = 0; k < length; ++k) {
            Id newVar = addSpvVariable(varName + ".element" + std::to_string(k), storage, pointer, 0, 0);
            if (!newVar)
                return false;
            SpvIdData* created = getSpvDataForID(newVar);
            created->decorations = varDecorations;
            created->varDef().elementIndex = k;
            rewriteIOBlockAccessChains(varId, newVar, {k});
        }
        var->varDef().replaced = true;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Descriptors within the device's per-stage limits

namespace {

// The kinds of descriptor a stage's limits count, each with the device limit it counts against.
// A combined image sampler counts as a sampler and as a sampled image, and every descriptor but a
// sampler alone once among the stage's resources, as Vulkan counts them.
enum DescriptorKind : u32 {
    KindUniformBlocks,
    KindStorageBlocks,
    KindSamplers,
    KindSampledImages,
    KindStorageImages,
    KindInputAttachments,
    KindResources,
    KindCount
};
const struct {
    const char* text;
    const char* limit;
    uint64_t most;
} kDescriptorKinds[KindCount] = {
    {"uniform blocks", "maxPerStageDescriptorUniformBuffers", VESK_MAX_PER_STAGE_UNIFORM_BUFFERS},
    {"storage blocks", "maxPerStageDescriptorStorageBuffers", VESK_MAX_PER_STAGE_DESCRIPTORS},
    {"samplers", "maxPerStageDescriptorSamplers", VESK_MAX_PER_STAGE_DESCRIPTORS},
    {"sampled images", "maxPerStageDescriptorSampledImages", VESK_MAX_PER_STAGE_DESCRIPTORS},
    {"storage images", "maxPerStageDescriptorStorageImages", VESK_MAX_PER_STAGE_DESCRIPTORS},
    {"input attachments", "maxPerStageDescriptorInputAttachments", VESK_MAX_PER_STAGE_INPUT_ATTACHMENTS},
    {"descriptors", "maxPerStageResources", VESK_MAX_PER_STAGE_DESCRIPTORS},
};

uint64_t saturatingProduct(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Descriptors by kind, counts saturating.
struct DescriptorCounts {
    uint64_t count[KindCount] = {};
    void add(const DescriptorCounts& o)
    {
        for (u32 k = 0; k < KindCount; ++k)
            count[k] = saturatingSum(count[k], o.count[k]);
    }
    void multiply(uint64_t factor)
    {
        for (uint64_t& c : count)
            c = saturatingProduct(c, factor);
    }
};

bool isResourceStorage(spv::StorageClass storage)
{
    return storage == spv::StorageClass::UniformConstant || storage == spv::StorageClass::Uniform ||
           storage == spv::StorageClass::StorageBuffer;
}

} // namespace

std::unordered_set<Id> SpvModule::namedGlobalVars()
{
    const std::unordered_set<Id> globals(globalVars.begin(), globalVars.end());
    std::unordered_set<Id> named;
    std::vector<u32> kinds;
    forAllInsts([&](const SpvInst& inst) {
        if (!getOperandInfo(inst, &kinds))
            return;
        for (size_t i = 0; i < inst.operands.size() && i < kinds.size(); ++i) {
            if (kinds[i] == 0 || (kinds[i] & (OperandLiteral | OperandString)))
                continue;
            if (globals.count(inst.operands[i]))
                named.insert(inst.operands[i]);
        }
    });
    return named;
}

bool SpvModule::refuseDescriptorsPastStageLimits(u32 attachments)
{
    // The descriptors a type holds by kind (arrays multiply, the members of a struct that is no
    // block add up), counted once per type whatever the paths through it.
    std::map<std::pair<Id, bool>, DescriptorCounts> held; // by type and whether its Block is a storage block
    std::function<bool(Id, bool, u32, DescriptorCounts*)> count = [&](Id typeId, bool storageBlock, u32 depth,
                                                                      DescriptorCounts* out) {
        auto kept = held.find({typeId, storageBlock});
        if (kept != held.end()) {
            *out = kept->second;
            return true;
        }
        const SpvIdData* data = getSpvDataForID(typeId);
        if (!data || data->type != SpvIdTypeType || depth > kMaxTypeDepth)
            return fail("Expecting a type");
        const SpvTypeDesc& t = data->typeDef();
        DescriptorCounts h;
        auto one = [&](DescriptorKind k) {
            h.count[k] = 1;
            h.count[KindResources] = k == KindSamplers ? 0 : 1;
        };
        switch (t.type) {
        case SpvTypeClassArray:
        case SpvTypeClassRuntimeArray: {
            u32 length = 1;
            if (t.subTypeId.empty() || (t.type == SpvTypeClassArray && !getArraySize(typeId, &length)))
                return fail("cannot find array length");
            if (!count(t.subTypeId[0], storageBlock, depth + 1, &h))
                return false;
            h.multiply(length);
            break;
        }
        case SpvTypeClassStruct:
            if (data->decorations.count(spv::Decoration::Block)) {
                one(storageBlock ? KindStorageBlocks : KindUniformBlocks);
            } else if (data->decorations.count(spv::Decoration::BufferBlock)) {
                one(KindStorageBlocks);
            } else {
                for (Id member : t.subTypeId) {
                    DescriptorCounts m;
                    if (!count(member, storageBlock, depth + 1, &m))
                        return false;
                    h.add(m);
                }
            }
            break;
        case SpvTypeClassSampler:
            one(KindSamplers);
            break;
        case SpvTypeClassSampledImage: {
            // A uniform texel buffer is a sampled image alone; any other holds a sampler too.
            one(KindSampledImages);
            const SpvIdData* image = t.subTypeId.empty() ? nullptr : getSpvDataForID(t.subTypeId[0]);
            if (!image || image->type != SpvIdTypeType)
                return fail("Expecting a type");
            if (image->typeDef().image_dim != spv::Dim::Buffer)
                h.count[KindSamplers] = 1;
            break;
        }
        case SpvTypeClassImage:
            one(t.image_dim == spv::Dim::SubpassData ? KindInputAttachments
                : t.sampled == 2                     ? KindStorageImages
                                                     : KindSampledImages);
            break;
        default:
            break;
        }
        held[{typeId, storageBlock}] = h;
        *out = h;
        return true;
    };
    // The limits are the stage's: each kind is summed over the resource variables the shader
    // uses, which an instruction names (one it only declares takes none, and no pass after this
    // one expands it), before any pass does work per element. The functions are the entry
    // point's once the compile has reduced a module of several entry points to the requested one.
    const std::unordered_set<Id> used = namedGlobalVars();
    DescriptorCounts stage;
    const bool counted = forEachGlobalVar([&](Id varId, SpvIdData* var) {
        const spv::StorageClass storage = var->varDef().storage;
        if (!used.count(varId) || !isResourceStorage(storage))
            return true;
        DescriptorCounts h;
        if (!count(getTypeId(var), storage == spv::StorageClass::StorageBuffer, 0, &h))
            return false;
        stage.add(h);
        return true;
    });
    if (!counted)
        return false;
    for (u32 k = 0; k < KindCount; ++k) {
        const uint64_t n = stage.count[k];
        const uint64_t also = k == KindResources ? attachments : 0; // the subpass's colour attachments
        if (saturatingSum(n, also) <= kDescriptorKinds[k].most)
            continue;
        return fail("the shader uses " + (n == UINT64_MAX ? std::string("more than 2^64") : std::to_string(n)) + " " +
                    kDescriptorKinds[k].text +
                    (also ? " beside the subpass's " + std::to_string(also) + " colour attachments" : std::string()) +
                    "; a stage takes at most " + std::to_string(kDescriptorKinds[k].most) + " (" +
                    kDescriptorKinds[k].limit + ")");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bools in uniforms

Id SpvModule::rewriteBoolsInType(Id typeId, TypeRewrites* kept)
{
    return keptRewrite(kept, typeId, [&](TypeRewrites& rewrites) { return makeTypeWithoutBools(typeId, rewrites); });
}

Id SpvModule::makeTypeWithoutBools(Id typeId, TypeRewrites& kept)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    if (data->typeDef().type == SpvTypeClassPointer)
        return typeId;
    if (data->typeDef().type == SpvTypeClassBool)
        return getLeafType(SpvTypeClassInt, 32, 0);
    std::vector<Id> subTypes(data->typeDef().subTypeId.begin(), data->typeDef().subTypeId.end());
    bool changed = false;
    for (Id& sub : subTypes) {
        Id rewritten = rewriteBoolsInType(sub, &kept);
        if (!rewritten)
            return 0;
        changed |= rewritten != sub;
        sub = rewritten;
    }
    if (!changed)
        return typeId;
    // Copied, and only for a type that is rebuilt: rebuilding types grows the id table.
    data = getSpvDataForID(typeId);
    const SpvTypeDesc t = data->typeDef();
    const SpvDecorations decorations = data->decorations;
    switch (t.type) {
    case SpvTypeClassVector:
        return getVectorType(t.size, subTypes[0]);
    case SpvTypeClassMatrix:
        return getMatrixType(t.size, subTypes[0], t.flags, decorations);
    case SpvTypeClassStruct:
        return getStructType(subTypes, t.memberNames, t.memberDecorations, t.memberLLVMIndex, decorations);
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray:
        return getArrayType(t.type, t.size, t.sizeId, subTypes[0], decorations);
    default:
        fail("bool inside a type that cannot be rebuilt");
        return 0;
    }
}

bool SpvModule::rewriteUniformBools()
{
    TypeRewrites kept;
    return forEachGlobalVar([&](Id varId, SpvIdData* var) {
        const spv::StorageClass storage = var->varDef().storage;
        if (storage != spv::StorageClass::UniformConstant && storage != spv::StorageClass::Uniform)
            return true;
        Id pointee = getTypeId(var);
        Id rewritten = pointee ? rewriteBoolsInType(pointee, &kept) : 0;
        if (!rewritten)
            return fail("variable without a pointee type");
        if (rewritten == pointee)
            return true;
        Id pointer = getPointerType(rewritten, storage);
        if (!pointer)
            return false;
        var->varDef().typeId = pointer;

        forAllInsts([&](SpvInst& inst) {
            if (failed() || !isAccessChain(inst) || inst.operands.empty() || inst.operands[0] != varId)
                return;
            const SpvIdData* result = getSpvDataForID(inst.typeId);
            if (!result || result->type != SpvIdTypeType || result->typeDef().type != SpvTypeClassPointer ||
                result->typeDef().subTypeId.empty()) {
                fail("access chain result type is not a pointer");
                return;
            }
            const spv::StorageClass chainStorage = result->typeDef().storage;
            Id chainPointee = result->typeDef().subTypeId[0];
            Id chainRewritten = rewriteBoolsInType(chainPointee, &kept);
            if (!chainRewritten || chainRewritten == chainPointee)
                return;
            Id newType = getPointerType(chainRewritten, chainStorage);
            SpvIdData* resultId = getSpvDataForID(inst.resultId);
            if (!newType || !resultId || resultId->type != SpvIdTypeInstResult) {
                fail("resultIdData->type == SpvIdTypeInstResult");
                return;
            }
            inst.typeId = newType;
            resultId->resultDesc.typeId = newType;
        });
        return !failed();
    });
}

// ---------------------------------------------------------------------------------------------
// Sampled images nested in aggregates

bool SpvModule::findNestedSamplers(Id typeId, std::vector<u32>& path, const SpvDecorations& decorations,
                                   std::vector<NestedSampler>& out)
{
    if (path.size() > kMaxTypeDepth)
        return fail("type nesting too deep");
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return fail("Expecting a type");
    const SpvTypeDesc t = data->typeDef();
    switch (t.type) {
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        if (t.subTypeId.empty())
            return fail("array without an element type");
        const SpvDecorations arrayDecorations = data->decorations;
        std::vector<NestedSampler> inner;
        path.push_back(kAnyIndex);
        bool ok = findNestedSamplers(t.subTypeId[0], path, decorations, inner);
        path.pop_back();
        if (!ok)
            return false;
        for (NestedSampler& s : inner) {
            Id wrapped = getArrayType(t.type, t.size, t.sizeId, s.typeId, arrayDecorations);
            if (!wrapped)
                return false;
            out.emplace_back(wrapped, s.path, s.decorations);
        }
        return true;
    }
    case SpvTypeClassStruct:
        for (u32 c = 0; c < t.subTypeId.size(); ++c) {
            SpvDecorations memberSet = decorations;
            if (c < t.memberDecorations.size())
                for (spv::Decoration d : {spv::Decoration::Binding, spv::Decoration::DescriptorSet}) {
                    auto it = t.memberDecorations[c].find(d);
                    if (it != t.memberDecorations[c].end())
                        memberSet[d] = it->second;
                }
            path.push_back(c);
            bool ok = findNestedSamplers(t.subTypeId[c], path, memberSet, out);
            path.pop_back();
            if (!ok)
                return false;
        }
        return true;
    case SpvTypeClassSampledImage:
        out.emplace_back(typeId, path, decorations);
        return true;
    default:
        return true;
    }
}

bool SpvModule::rewriteNestedSamplers()
{
    u32 counter = 0;
    // As for block arrays: what no instruction names is left as it is.
    const std::unordered_set<Id> named = namedGlobalVars();
    return forEachGlobalVar([&](Id varId, SpvIdData* var) {
        if (!named.count(varId) || var->varDef().storage != spv::StorageClass::UniformConstant)
            return true;
        Id pointee = getTypeId(var);
        if (!pointee)
            return fail("variable without a pointee type");
        if (!typeContainsStruct(pointee))
            return true;
        const spv::StorageClass pointerStorage = getSpvDataForID(var->varDef().typeId)->typeDef().storage;
        const std::string varName = var->name;
        SpvDecorations start;
        for (spv::Decoration d : {spv::Decoration::Binding, spv::Decoration::DescriptorSet}) {
            auto it = var->decorations.find(d);
            if (it != var->decorations.end())
                start[d] = it->second;
        }
        std::vector<u32> path;
        std::vector<NestedSampler> found;
        if (!findNestedSamplers(pointee, path, start, found))
            return false;
        for (const NestedSampler& s : found) {
            Id pointer = getPointerType(s.typeId, pointerStorage);
            Id newVar = pointer ? addSpvVariable(varName + ".samp." + std::to_string(counter++),
                                                 spv::StorageClass::UniformConstant, pointer, 0, 0)
                                : 0;
            if (!newVar)
                return fail("cannot create the variable of a nested sampler");
            SpvIdData* created = getSpvDataForID(newVar);
            created->decorations = s.decorations;
            created->varDef().replacementId = varId;
            forAllInsts([&](SpvInst& inst) {
                if (failed() || !isAccessChain(inst) || !accessChainMatchesPath(varId, *this, s.path, inst.operands))
                    return;
                // Indices past the sampled image would reach into an opaque value.
                if (inst.operands.size() - 1 > s.path.size()) {
                    fail("access chain indexes into a sampled image");
                    return;
                }
                std::vector<u32> operands = {newVar};
                for (size_t i = 0; i < s.path.size(); ++i)
                    if (s.path[i] == kAnyIndex)
                        operands.push_back(inst.operands[i + 1]);
                inst.operands = operands;
            });
            if (failed())
                return false;
        }
        return true;
    });
}
