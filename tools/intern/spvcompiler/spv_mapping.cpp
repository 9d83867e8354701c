// SpvCompiler: the target's numbering of the program re-expressed in the driver's. Samplers,
// images and constant blocks get the resource numbers the pipeline layout gives their set and
// binding; interface variables become IO records with lookup tables, register ranges and type
// information; builtin inputs are noted; and every register operand of every instruction is
// rewritten. The program's tables have fixed sizes: a shader that would index one past its end
// fails the compile.
#define VESK_SOURCE_PATH "tools/intern/spvcompiler/spv_mapping"

#include "spv_compiler.h"

#include "core/descriptor.h"
#include "util/log.h"

#include <algorithm>
#include <cstring>

using Id = SpvModule::Id;
using M = SpvModule;

namespace {

// Location of a builtin that has no Location decoration. AddIOVariable still records such a
// variable but keeps it out of the lookup tables, and FillIOVariable does not count up from it, so
// the value survives the walk over a composite type.
constexpr uint32_t kNoLocation = 0xFFFFFFFFu;
constexpr uint32_t kDriverRangeBuffer = VDX_CONSTBUFFERID_DRIVER_CONSTS;
// More sampler or image records than any layout gives a stage: a target result beyond it is refused.
constexpr uint32_t kMaxParamRecords = 1u << 16;

bool isInterface(spv::StorageClass s)
{
    return s == spv::StorageClass::Input || s == spv::StorageClass::Output;
}

// Empty decoration set for callers that must pass a reference but have nothing to pass. It is
// static because FillIOVariable carries the reference down its recursion.
const M::SpvDecorations& noDecorations()
{
    static const M::SpvDecorations none;
    return none;
}

// The texel reads that take a sampler record of their own: fetches, gathers and the other
// own-sampler reads (92-95), and the per-sample sample (96), a fetch of one sample.
bool ownSamplerRead(uint32_t opcode)
{
    return (opcode >= 92 && opcode <= 95) || opcode == VDXOP_SAMPLE_PER_SAMPLE;
}

// The register types AdjustRegisterOperand maps; it leaves operands of every other type as they
// are, so the walk over a program's operands calls it for these only.
bool isMappedRegisterType(uint32_t type)
{
    switch (type) {
    case VDXREG_TYPE_TEXCOORD:
    case VDXREG_TYPE_CONST:
    case VDXREG_TYPE_SMP:
    case VDXREG_TYPE_OUTPUT:
    case VDXREG_TYPE_TEXTURE:
    case VDXREG_TYPE_STORAGE_BLOCK:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Resource numbers

uint32_t SpvCompiler::GetVeskStage() const
{
    // The result indexes the per-stage arrays of the descriptor mappings and of the layout chain.
    // Models other than fragment and compute share index 0.
    switch (eExecutionModel) {
    case SPV_ENTRY_POINT_EXEMODEL_FRAGMENT:
        return 1;
    case SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE:
        return 2;
    default:
        return 0;
    }
}

// Null means the set or its layout is absent, or the binding lookup found nothing. The chain entry
// is written once the set checks have passed, so callers test the returned mapping and read the
// chain only when it is non-null.
const DESCRIPTOR_MAPPING* SpvCompiler::descriptorMappingFromSetAndBinding(uint32_t set, uint32_t binding,
                                                                          const SET_LAYOUT_IN_CHAIN** chain) const
{
    if (!psPipelineLayout || set >= psPipelineLayout->uChainSize || set >= PIPELINE_LAYOUT_MAX_SETS ||
        !psPipelineLayout->asChain[set].psLayout)
        return nullptr;
    *chain = &psPipelineLayout->asChain[set];
    return DescriptorMappingFromBinding((*chain)->psLayout, binding);
}

// The set's base for the stage plus the binding's index within the set: base 4 and index 2 give
// sampler 6. Samplers use the mapping's second index and images the first, so a binding that holds
// both can number them independently. The output stays untouched on failure.
bool SpvCompiler::GetVeskIDForSampler(uint32_t set, uint32_t binding, uint32_t stage, uint32_t* id) const
{
    const SET_LAYOUT_IN_CHAIN* chain = nullptr;
    const DESCRIPTOR_MAPPING* m = descriptorMappingFromSetAndBinding(set, binding, &chain);
    if (!m)
        return false;
    *id = chain->auBaseResourceIndex[stage][RESOURCE_CLASS_SAMPLER] + m->asStage[stage].uSecondResourceIndex;
    return true;
}

bool SpvCompiler::GetVeskIDForImage(uint32_t set, uint32_t binding, uint32_t stage, uint32_t* id) const
{
    const SET_LAYOUT_IN_CHAIN* chain = nullptr;
    const DESCRIPTOR_MAPPING* m = descriptorMappingFromSetAndBinding(set, binding, &chain);
    if (!m)
        return false;
    *id = chain->auBaseResourceIndex[stage][RESOURCE_CLASS_IMAGE] + m->asStage[stage].uResourceIndex;
    return true;
}

// Here offset is the element index the caller takes from the variable, added so that elements of
// one binding get consecutive numbers. Storage and uniform buffers count from separate bases, so
// the same number can occur in both kinds; the caller keeps them in separate maps for that reason.
bool SpvCompiler::GetVeskIDForUniform(uint32_t set, uint32_t binding, uint32_t offset, uint32_t stage,
                                      bool isBufferBlock, uint32_t* id) const
{
    const SET_LAYOUT_IN_CHAIN* chain = nullptr;
    const DESCRIPTOR_MAPPING* m = descriptorMappingFromSetAndBinding(set, binding, &chain);
    if (!m)
        return false;
    const uint32_t kind = isBufferBlock ? RESOURCE_CLASS_STORAGE_BUFFER : RESOURCE_CLASS_UNIFORM_BUFFER;
    *id = offset + m->asStage[stage].uResourceIndex + chain->auBaseResourceIndex[stage][kind];
    return true;
}

// Succeeds when both decorations are present. The set may already have been written when the
// binding turns out to be missing, so the outputs count only on true.
bool SpvCompiler::setAndBinding(Id variable, uint32_t* set, uint32_t* binding) const
{
    const M::SpvIdData* var = psModule->getSpvDataForID(variable);
    return var && M::getDecoration(var->decorations, spv::Decoration::DescriptorSet, set) &&
           M::getDecoration(var->decorations, spv::Decoration::Binding, binding);
}

// Peels array types off the variable's type, multiplying their lengths, until something else is
// left. A type that is not an image is a success with a zero image id, which callers use to skip
// the variable; false is kept for arrays whose length cannot be resolved or whose element count is
// too large.
bool SpvCompiler::GetImageTypeFromId(Id variable, Id* image, uint32_t* elements) const
{
    const M& m = *psModule;
    *image = 0;
    *elements = 1;
    const M::SpvIdData* type = m.getSpvDataForID(m.getTypeId(m.getSpvDataForID(variable)));
    for (uint32_t depth = 0; type && type->type == M::SpvIdTypeType && type->typeDef().type == M::SpvTypeClassArray;
         ++depth) {
        uint32_t length = 0;
        // The division tests the product before it is formed, so it cannot overflow: with 300
        // elements so far and a length of 300, 65536 / 300 is 218, and 300 exceeds it. The test on
        // length avoids dividing by zero. The depth limit ends a chain of array types that does
        // not terminate.
        if (depth > M::kMaxTypeDepth || !m.getConstInt(type->typeDef().sizeId, &length) ||
            type->typeDef().subTypeId.empty() || (length && *elements > kMaxParamRecords / length))
            return false;
        *elements *= length;
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    }
    if (type && type->type == M::SpvIdTypeType &&
        (type->typeDef().type == M::SpvTypeClassImage || type->typeDef().type == M::SpvTypeClassSampledImage))
        *image = type->typeDef().id;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Constant buffers

bool SpvCompiler::CreateVSCConstBuffers()
{
    // Describes the dynamic buffers, the push constant buffer and the driver's own buffer. It
    // resets their register ranges to empty, so it has to run before MapVSCConstBuffers and
    // HandleBuiltIn, which widen those ranges; run later, it would wipe what they recorded.
    psProgram->byConstBufferTag = 1;
    auto* shared = scopedArray<uint32_t>(2);
    if (!shared)
        return false;
    // The first word holds the tag and is shared by all the descriptions except the driver
    // buffer's, which points at the second word, holding zero.
    shared[0] = psProgram->byConstBufferTag;
    shared[1] = 0;
    auto describe = [&](uint32_t b, uint32_t* block, uint32_t word5) {
        psProgram->asConstBufferRange[b] = {0, 0};
        VARIDEX_CONST_BUFFER_DESC& d = psProgram->sParams.asConstBuffer[b];
        d = VARIDEX_CONST_BUFFER_DESC{};
        d.aui32Words0[0] = 0;
        d.aui32Words0[1] = 0xFFFFFFFFu;
        d.aui32Words0[2] = 1;
        // The description points at the program's range entry instead of copying it, so ranges
        // widened later show through it.
        d.psRange = &psProgram->asConstBufferRange[b];
        d.pui32Shared = block;
        d.aui32Words5[0] = word5;
    };
    for (uint32_t b = 0; b <= VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15; ++b)
        describe(b, shared, 1);
    describe(VDX_CONSTBUFFERID_VSC_CONSTS, shared, 1);
    describe(VDX_CONSTBUFFERID_DRIVER_CONSTS, shared + 1, 0);
    psProgram->sParams.ui32Flags |= VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED;
    return true;
}

// For each uniform, storage or push constant block, works out the driver's buffer number and the
// shift that makes the block start at register 0, and widens the buffer's range. A block of 10
// scalars at register 2 ends at 2 + 3 = 5, which gives the shift -2 and a range end of 3.
// AdjustRegisterOperand applies the shifts to the operands.
bool SpvCompiler::MapVSCConstBuffers()
{
    const uint32_t stage = GetVeskStage();
    for (const KernelArg& k : kernelArgs) {
        const M::SpvIdData* var = psModule->getSpvDataForID(k.variable);
        if (!var || var->type != M::SpvIdTypeVar)
            continue;
        const spv::StorageClass storage = var->varDef().storage;
        if (storage != spv::StorageClass::UniformConstant && storage != spv::StorageClass::Uniform &&
            storage != spv::StorageClass::PushConstant)
            continue;
        Id image = 0;
        uint32_t elements = 0;
        if (!GetImageTypeFromId(k.variable, &image, &elements))
            return false;
        // Images and sampled images share these storage classes but are numbered by
        // MapVSCSamplerParams.
        if (image)
            continue;
        const GLSL_KERNEL_ARG& a = *k.psArg;
        const uint64_t size = uint64_t{a.uElementSize} * std::max<uint32_t>(a.uArraySize, 1);
        const uint64_t first = a.uNum;
        // Scalar registers are counted one by one, the others in groups of four scalars, rounded
        // up. The sum is 64-bit, and the limit below keeps the negated start representable as
        // int32_t.
        const uint64_t end = first + (a.eRegType == VDXREG_TYPE_SCALAR ? size : (size + 3) / 4);
        if (end > 0x7FFFFFFF)
            return false;
        const bool isBufferBlock = psModule->IsBufferBlock(var);
        if (!isBufferBlock && a.eRegType != VDXREG_TYPE_CONST)
            return false;
        // The target's own buffer number stands when the variable lacks a set or a binding.
        uint32_t driver = a.uConstBufferId;
        // Push constants have a fixed driver buffer and contribute a range; no map entry is made
        // for them here.
        if (storage == spv::StorageClass::PushConstant) {
            driver = VDX_CONSTBUFFERID_VSC_CONSTS;
        } else {
            uint32_t set = 0, binding = 0;
            if (setAndBinding(k.variable, &set, &binding)) {
                if (!GetVeskIDForUniform(set, binding, var->varDef().elementIndex, stage, isBufferBlock, &driver))
                    return false;
                if (!isBufferBlock && driver >= kStageUniformBlocks) {
                    VESK_ERROR("Uniform block (set %u, binding %u) is the stage's uniform buffer %u; a stage reads "
                               "only its first %u",
                               set, binding, driver, kStageUniformBlocks);
                    return false;
                }
            }
            // Constant operands and storage block operands are looked up in different maps, since
            // the same target buffer number may stand for one of each.
            auto& map = isBufferBlock ? bufferBlockMap : mapConstBuffIDToVesk;
            const int32_t offset = -static_cast<int32_t>(first);
            auto it = map.find(a.uConstBufferId);
            if (it == map.end())
                map[a.uConstBufferId] = {driver, offset};
            else if (it->second.first != driver)
                return false;
            else
                it->second.second = std::max(it->second.second, offset);
        }
        if (!isBufferBlock) {
            // Ranges exist for the dynamic buffers and the push constants only.
            if (driver > VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15 && driver != VDX_CONSTBUFFERID_VSC_CONSTS)
                return false;
            VARIDEX_RANGE& range = psProgram->asConstBufferRange[driver];
            range.uRangeEnd = std::max(range.uRangeEnd, static_cast<uint32_t>(end - first));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Interface variables

bool SpvCompiler::AddRange(VARIDEX_RANGES_LIST& list, uint32_t start, uint32_t end)
{
    if (list.ui32Count >= 0x10000u)
        return false;
    auto* ranges = scopedArray<VARIDEX_RANGE>(list.ui32Count + 1);
    if (!ranges)
        return false;
    if (list.ui32Count)
        memcpy(ranges, list.psRanges, list.ui32Count * sizeof(VARIDEX_RANGE));
    ranges[list.ui32Count] = {start, end};
    list.psRanges = ranges;
    ++list.ui32Count;
    return true;
}

// Takes start and length in scalars. Scalar registers are recorded as they are; others are
// converted to four-scalar registers and must start on a register boundary. Start 8 with length 6
// gives registers 2 up to but not including 4, and a length of zero gives an empty range.
bool SpvCompiler::AddVaridexRange(spv::StorageClass storage, uint32_t regType, uint32_t r, uint32_t k)
{
    VARIDEX_RANGES_LIST& list =
        storage == spv::StorageClass::Input ? psProgram->sParams.sInputRanges : psProgram->sParams.sOutputRanges;
    if (regType == VDXREG_TYPE_SCALAR)
        return AddRange(list, r, r + k);
    if (r % 4)
        return false;
    return AddRange(list, r / 4, k ? (r + k - 1) / 4 + 1 : r / 4);
}

// Appends a record and enters it in the input or output lookup tables, with interfaceType 1
// meaning output. The tables hold pointers into the program's own variable array, so records must
// not be moved afterwards. The count goes up before the table limits are checked, so a false
// result has to end the compile instead of being retried.
bool SpvCompiler::AddIOVariable(Id variable, uint32_t location, uint32_t r, uint32_t size, uint32_t varyingType,
                                uint32_t interfaceType, uint32_t component)
{
    if (psProgram->uVariableCount >= VARIDEX_MAX_IO_VARIABLES)
        return false;
    VARIDEX_IO_VARIABLE& v = psProgram->asVariables[psProgram->uVariableCount++];
    v = VARIDEX_IO_VARIABLE{};
    v.uVariableId = variable;
    v.uLocation = location;
    v.bValid = 1;
    v.uRegister = r;
    v.uComponent = component;
    v.uSize = size;
    v.ui32VaryingType = interfaceType == 1 ? varyingType : 0;
    v.eInterfaceType = interfaceType;
    // Variables without a location are left out of the register table as well as the location
    // table.
    if (location == kNoLocation)
        return true;
    if (location >= VARIDEX_IO_TABLE_ENTRIES || r >= VARIDEX_IO_TABLE_ENTRIES)
        return false;
    VARIDEX_IO_VARIABLE** byLocation =
        interfaceType == 1 ? psProgram->apsOutputByLocation : psProgram->apsInputByLocation;
    VARIDEX_IO_VARIABLE** byRegister =
        interfaceType == 1 ? psProgram->apsOutputByRegister : psProgram->apsInputByRegister;
    // The first record at a location keeps the entry. FillIOVariable adds a vector's components in
    // ascending order with one shared location, so a lookup by location finds the first component.
    // In the register table below, the latest record wins.
    if (!byLocation[location])
        byLocation[location] = &v;
    byRegister[r] = &v;
    return true;
}

// Writes one type entry per scalar for scalar registers and one per four-scalar register for
// texture coordinates; other register types have no entries and succeed. For texture coordinates,
// start 8 and length 5 fill entries 2 and 3. The sums are 64-bit so that a large start cannot wrap
// past the table check.
bool SpvCompiler::SetVaridexTypeInfo(uint32_t varyingType, uint32_t regType, uint32_t r, uint32_t k)
{
    uint64_t first = 0, count = 0;
    if (regType == VDXREG_TYPE_SCALAR) {
        first = r;
        count = k;
    } else if (regType == VDXREG_TYPE_TEXCOORD) {
        first = r / 4;
        count = (uint64_t{k} + 3) / 4;
    } else {
        return true;
    }
    if (first + count > VARIDEX_REG_TYPE_INFO_ENTRIES)
        return false;
    for (uint64_t i = first; i < first + count; ++i)
        psProgram->sParams.aui16RegTypeInfo[i] = static_cast<uint16_t>(varyingType);
    return true;
}

// Sets one bit per scalar written, 512 in all: start 34 with length 2 sets bits 2 and 3 of word 1.
// The check comes before the loop, so a range that does not fit sets no bits.
bool SpvCompiler::SetVaridexValidOutputs(spv::StorageClass storage, uint32_t r, uint32_t k)
{
    if (storage != spv::StorageClass::Output)
        return true;
    if (uint64_t{r} + k > 32 * 16)
        return false;
    for (uint32_t bit = r; bit < r + k; ++bit)
        psProgram->sParams.aui32ValidOutputs[bit / 32] |= 1u << (bit % 32);
    return true;
}

// Combines the interpolation mode with half or full precision. Decorations may sit on the variable
// or on the struct member, and either place counts. Zero means that no numeric or boolean
// component type was found.
uint32_t SpvCompiler::GetVaryingForType(Id leafType, const M::SpvDecorations& decorations,
                                        const M::SpvDecorations& memberDecorations) const
{
    const M& m = *psModule;
    uint32_t builtin = 0;
    if (M::getDecoration(decorations, spv::Decoration::BuiltIn, &builtin) ||
        M::getDecoration(memberDecorations, spv::Decoration::BuiltIn, &builtin)) {
        // These three builtins have a fixed varying type that overrides the interpolation
        // decorations and the component type. Other builtins go on to the general rule.
        switch (static_cast<spv::BuiltIn>(builtin)) {
        case spv::BuiltIn::Position:
            return kVaryingPosition;
        case spv::BuiltIn::PointCoord:
            return kVaryingNoPerspective;
        case spv::BuiltIn::PointSize:
            return kVaryingPointSize;
        default:
            break;
        }
    }
    auto either = [&](spv::Decoration d) { return decorations.count(d) || memberDecorations.count(d); };
    // Flat wins when both Flat and NoPerspective are present; perspective is the default when
    // neither is.
    const uint32_t base = either(spv::Decoration::Flat)            ? kVaryingFlat
                          : either(spv::Decoration::NoPerspective) ? kVaryingNoPerspective
                                                                   : kVaryingPerspective;
    // Descends through arrays, matrices and vectors to the component type, as precision depends on
    // its width. The depth limit ends a chain that does not terminate.
    const M::SpvIdData* type = m.getSpvDataForID(leafType);
    for (uint32_t depth = 0; type && type->type == M::SpvIdTypeType && depth <= M::kMaxTypeDepth; ++depth) {
        const M::SpvTypeDesc& t = type->typeDef();
        if ((t.type != M::SpvTypeClassVector && t.type != M::SpvTypeClassMatrix && t.type != M::SpvTypeClassArray) ||
            t.subTypeId.empty())
            break;
        type = m.getSpvDataForID(t.subTypeId[0]);
    }
    if (!type || type->type != M::SpvIdTypeType)
        return 0;
    switch (type->typeDef().type) {
    case M::SpvTypeClassInt:
    case M::SpvTypeClassFloat:
        return base | (type->typeDef().size == 16 || bForceF16Varyings ? kVaryingHalf : kVaryingFull);
    case M::SpvTypeClassBool:
        return base | kVaryingFull;
    default:
        return 0;
    }
}

// The return value says whether the compile can go on, while handled says whether the variable is
// finished with. CreateIOVariables makes no IO records for a handled builtin. The start s and the
// length n are in scalars.
bool SpvCompiler::HandleBuiltIn(const M::SpvDecorations& decorations, uint32_t regType, uint32_t s, uint32_t n,
                                uint32_t arrayTag, bool* handled)
{
    *handled = false;
    uint32_t builtin = 0;
    if (!M::getDecoration(decorations, spv::Decoration::BuiltIn, &builtin))
        return true;
    switch (static_cast<spv::BuiltIn>(builtin)) {
    case spv::BuiltIn::VertexId:
    case spv::BuiltIn::VertexIndex:
        if (regType != VDXREG_TYPE_VSINPUT)
            return false;
        psProgram->sVertexId = {1, s};
        *handled = true;
        return true;
    case spv::BuiltIn::InstanceId:
    case spv::BuiltIn::InstanceIndex:
        if (regType != VDXREG_TYPE_VSINPUT)
            return false;
        psProgram->sInstanceId = {1, s};
        *handled = true;
        return true;
    // The register is remembered so that AdjustRegisterOperand can turn reads of it into point
    // coordinate operands. The builtin is deliberately left unhandled, so it still gets its IO
    // record and range.
    case spv::BuiltIn::PointCoord:
        if (regType != VDXREG_TYPE_TEXCOORD)
            return false;
        bPointCoordSeen = true;
        uPointCoordRegister = s;
        return true;
    case spv::BuiltIn::NumWorkgroups: {
        // A length of zero has to be refused here, because the last scalar is computed as s + n -
        // 1.
        if (regType != VDXREG_TYPE_CONST || arrayTag != VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0 || s % 4 || n == 0)
            return false;
        // Both ends of a driver range are inclusive. A start of 8 with three scalars is stored as
        // 8 to 10 and raises the range end to 10 / 4 + 1 = 3. AdjustRegisterOperand later sends
        // operands inside the range to the driver's buffer.
        const uint32_t last = s + n - 1;
        bool overlaps = false;
        // An overlap with a range already noted adds no second entry; the earlier entry keeps its
        // bounds.
        for (const auto& [first, end] : driverRanges)
            overlaps = overlaps || (s <= end && first <= last);
        if (!overlaps)
            driverRanges[s] = last;
        VARIDEX_RANGE& range = psProgram->asConstBufferRange[kDriverRangeBuffer];
        range = {std::min(range.uRangeStart, s / 4), std::max(range.uRangeEnd, last / 4 + 1)};
        VESK_INFO("Builtin NumWorkGroups allocated in c%d %d:%d\n", kDriverRangeBuffer, s, last);
        psProgram->sNumWorkGroups = {1, s};
        *handled = true;
        return true;
    }
    default:
        return true;
    }
}

// Walks a type recursively and adds one IO record per referenced scalar. The location is shared by
// reference through the whole walk, so each scalar leaf moves it on for what follows. Register
// offsets are in scalars. Ranges are added by the outermost call alone, since its range already
// covers the nested parts; the recursive calls pass false for addRanges.
bool SpvCompiler::FillIOVariable(spv::StorageClass storage, uint32_t regType, Id type, uint32_t r,
                                 uint32_t& location, const M::SpvDecorations& decorations,
                                 const M::SpvDecorations& memberDecorations, Id variable,
                                 const M::Referenced* referenced, uint32_t component, bool addRanges,
                                 uint32_t depth)
{
    // A part the shader does not reference gets no record and counts as success. The same applies
    // when no reference information is given for it.
    if (!referenced || !referenced->marked)
        return true;
    M& m = *psModule;
    const M::SpvIdData* data = m.getSpvDataForID(type);
    if (depth > M::kMaxTypeDepth || !data || data->type != M::SpvIdTypeType)
        return false;
    const M::SpvTypeDesc& t = data->typeDef();
    const uint32_t u = m.getSpvTypeBasicMachineUnits(type);
    if (m.failed())
        return false;
    // A missing entry becomes null, which the recursive call treats as unreferenced.
    auto child = [&](size_t i) -> const M::Referenced* {
        return i < referenced->children.size() ? referenced->children[i] : nullptr;
    };
    switch (t.type) {
    case M::SpvTypeClassStruct:
        if (addRanges && !AddVaridexRange(storage, regType, r, u))
            return false;
        for (uint32_t member = 0; member < t.subTypeId.size(); ++member) {
            const M::SpvDecorations& md =
                member < t.memberDecorations.size() ? t.memberDecorations[member] : noDecorations();
            uint32_t memberLocation = 0;
            // A member's own Location restarts the count; members without one continue from where
            // the previous member stopped.
            if (M::getDecoration(md, spv::Decoration::Location, &memberLocation))
                location = memberLocation;
            const uint32_t offset = m.getSpvMemberOffset(type, member);
            if (m.failed() ||
                !FillIOVariable(storage, regType, t.subTypeId[member], r + offset, location, decorations, md,
                                variable, child(member), 0, false, depth + 1))
                return false;
        }
        return true;
    case M::SpvTypeClassArray:
    case M::SpvTypeClassMatrix: {
        uint32_t count = t.size;
        if (t.type == M::SpvTypeClassArray && !m.getConstInt(t.sizeId, &count))
            return false;
        // A zero count must be refused before the size is divided by it below.
        if (count == 0 || t.subTypeId.empty())
            return false;
        const uint32_t element = u / count;
        if (addRanges && !AddVaridexRange(storage, regType, r, u))
            return false;
        for (uint32_t e = 0; e < count; ++e) {
            // The elements of an array share one reference entry, so they are recorded all
            // together or not at all, while a matrix has an entry per column and can skip single
            // columns.
            if (!FillIOVariable(storage, regType, t.subTypeId[0], r + e * element, location, decorations,
                                memberDecorations, variable, child(t.type == M::SpvTypeClassArray ? 0 : e), 0,
                                false, depth + 1))
                return false;
        }
        return true;
    }
    case M::SpvTypeClassVector: {
        if (t.subTypeId.empty())
            return false;
        const uint32_t c = t.size;
        const uint32_t cu = m.getSpvTypeBasicMachineUnits(t.subTypeId[0]);
        if (m.failed())
            return false;
        if (addRanges) {
            const uint32_t varying = GetVaryingForType(t.subTypeId[0], decorations, memberDecorations);
            if (!AddVaridexRange(storage, regType, r, c * cu) || !SetVaridexTypeInfo(varying, regType, r, c * cu))
                return false;
        }
        // The components of a vector share one location, so it is put back before each of them. A
        // four-component vector at location 2 gives four records at location 2, with components 0
        // to 3, and leaves the location at 3 for what follows.
        const uint32_t entry = location;
        for (uint32_t i = 0; i < c; ++i) {
            location = entry;
            const uint32_t before = psProgram->uVariableCount;
            if (!FillIOVariable(storage, regType, t.subTypeId[0], r + i * cu, location, decorations,
                                memberDecorations, variable, referenced, i, false, depth + 1))
                return false;
            // The size is patched into the newest record, so the recursive call must really have
            // added one; otherwise an earlier variable's record would be changed.
            if (psProgram->uVariableCount == before || psProgram->uVariableCount == 0)
                return false;
            // Replaces the component's own size by the vector's component count, so the three
            // records of a three-component vector each say 3.
            psProgram->asVariables[psProgram->uVariableCount - 1].uSize = c;
        }
        return true;
    }
    case M::SpvTypeClassInt:
    case M::SpvTypeClassFloat:
    case M::SpvTypeClassBool: {
        if (addRanges && !AddVaridexRange(storage, regType, r, u))
            return false;
        const bool output = storage == spv::StorageClass::Output;
        const uint32_t varying = GetVaryingForType(type, decorations, memberDecorations);
        if (!AddIOVariable(variable, location, r, u, varying, output ? 1 : 0, component))
            return false;
        // Extends the type information to the end of the last register touched. A value of two
        // scalars at 11 gets a span of 5, which covers registers 2 and 3; with a span of 2,
        // SetVaridexTypeInfo would fill register 2 alone. Later leaves in the same register
        // overwrite the extension with their own type.
        const uint32_t span = std::max(u, ((r + u + 3) & ~3u) - r);
        if (!SetVaridexTypeInfo(varying, regType, r, span))
            return false;
        if (location != kNoLocation)
            ++location;
        return true;
    }
    default:
        return false;
    }
}

// Notes the builtins and turns each referenced input or output into records, ranges and masks. It
// must run before AdjustCodeRegisterOperands, which relies on the point coordinate register and
// the driver ranges that HandleBuiltIn collects here.
bool SpvCompiler::CreateIOVariables()
{
    psProgram->uVariableCount = 0;
    for (const KernelArg& k : kernelArgs) {
        const M::SpvIdData* var = psModule->getSpvDataForID(k.variable);
        if (!var || var->type != M::SpvIdTypeVar)
            continue;
        uint32_t builtin = 0;
        const bool isBuiltin = M::getDecoration(var->decorations, spv::Decoration::BuiltIn, &builtin);
        // These three builtins are noted before the storage class and reference tests, so they
        // count even when the shader does not reference them.
        if (isBuiltin && builtin == uint32_t(spv::BuiltIn::LocalInvocationId))
            psProgram->sLocalInvocationId = {1, 0};
        if (isBuiltin && builtin == uint32_t(spv::BuiltIn::WorkgroupId))
            psProgram->sWorkGroupId = {1, 0};
        if (isBuiltin && builtin == M::BuiltInQLXBarrierCoeffId)
            psProgram->sBarrierCoeffId = {1, 4};
        const spv::StorageClass storage = var->varDef().storage;
        if (!isInterface(storage) || !var->varDef().refs || !var->varDef().refs->marked)
            continue;
        const GLSL_KERNEL_ARG& a = *k.psArg;
        // From here on positions are in scalars: a scalar register number is used as it is,
        // another is multiplied by 4, so register 2 starts at scalar 8. The limit below keeps the
        // later 32-bit sums from wrapping.
        const uint64_t s64 = a.eRegType == VDXREG_TYPE_SCALAR ? uint64_t{a.uNum} : uint64_t{a.uNum} * 4;
        const uint64_t n64 = uint64_t{a.uElementSize} * std::max<uint32_t>(a.uArraySize, 1);
        if (s64 + n64 > 0x10000000u)
            return false;
        const uint32_t s = static_cast<uint32_t>(s64), n = static_cast<uint32_t>(n64);
        bool handled = false;
        if (!HandleBuiltIn(var->decorations, a.eRegType, s, n, a.uArrayTag, &handled))
            return false;
        if (handled)
            continue;
        switch (a.eRegType) {
        case VDXREG_TYPE_VSINPUT:
        case VDXREG_TYPE_SCALAR:
        case VDXREG_TYPE_TEXCOORD: {
            uint32_t location = 0;
            if (!M::getDecoration(var->decorations, spv::Decoration::Location, &location)) {
                if (isBuiltin) {
                    location = kNoLocation;
                } else {
                    location = 0;
                    VESK_INFO("WARNING: Cannot find location for variable %s (treat as 0)\n", a.pszName);
                }
            }
            // The valid-output mask is set for the argument's whole extent, including members that
            // got no record for lack of a reference.
            if (!FillIOVariable(storage, a.eRegType, psModule->getTypeId(var), s, location, var->decorations,
                                noDecorations(), k.variable, var->varDef().refs, 0, true, 0) ||
                !SetVaridexValidOutputs(storage, s, n))
                return false;
            break;
        }
        case VDXREG_TYPE_OUTPUT:
            // Output registers get a range but no IO record; their renumbering by location is done
            // in MapLinkOutRegisters.
            if (s % 4 || !AddRange(storage == spv::StorageClass::Input ? psProgram->sParams.sInputRanges
                                                                      : psProgram->sParams.sOutputRanges,
                                   s / 4, n ? (s + n - 1) / 4 + 1 : s / 4))
                return false;
            break;
        default:
            break;
        }
    }
    // A compute program has this builtin noted even if none of its variables declares it.
    if (eExecutionModel == SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE)
        psProgram->sLocalInvocationId = {1, 0};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Samplers and images

bool SpvCompiler::MapVSCSamplerParams(std::map<uint32_t, Id>& local, uint32_t* count, bool images)
{
    const uint32_t stage = GetVeskStage();
    std::map<uint32_t, uint32_t>& map = images ? imageMap : samplerMap;
    *count = 0;
    for (const KernelArg& k : kernelArgs) {
        uint32_t offset = 0;
        // The set and binding are read from the variable that supplies the sampler or image, which
        // need not be the argument's own; offset is then added to the number found for it.
        const Id source = images ? psModule->getImageForVar(k.variable, &offset)
                                 : psModule->getSamplerForVar(k.variable, &offset);
        const M::SpvIdData* sourceVar = psModule->getSpvDataForID(source);
        if (!sourceVar || sourceVar->type != M::SpvIdTypeVar)
            return false;
        Id image = 0;
        uint32_t elements = 0;
        if (!GetImageTypeFromId(k.variable, &image, &elements))
            return false;
        if (!image)
            continue;
        const GLSL_KERNEL_ARG& a = *k.psArg;
        // The target's array size must match the type's element count; a size of 0 is accepted for
        // a single element.
        if (a.eRegType != VDXREG_TYPE_SMP || !(a.uArraySize == elements || (a.uArraySize == 0 && elements == 1)))
            return false;
        uint32_t driver = a.uNum;
        uint32_t set = 0, binding = 0;
        if (setAndBinding(source, &set, &binding)) {
            if (!(images ? GetVeskIDForImage(set, binding, stage, &driver)
                         : GetVeskIDForSampler(set, binding, stage, &driver)))
                return false;
            driver += offset;
        }
        // Bounds both numberings before the loop, in 64 bits so the sums cannot wrap. This also
        // limits the size of the record arrays allocated from the count.
        if (uint64_t{driver} + elements > kMaxParamRecords || uint64_t{a.uNum} + elements > kMaxParamRecords)
            return false;
        // Recorded under the target's number, because AdjustRegisterOperand tests an operand
        // before renumbering it.
        const bool samplerless = !images && HasNoSampler(source);
        for (uint32_t j = 0; j < elements; ++j) {
            map[a.uNum + j] = driver + j;
            local[a.uNum + j] = k.variable;
            if (samplerless)
                samplerlessSamplers.insert(a.uNum + j);
        }
        *count = std::max(*count, driver + elements);
    }
    return true;
}

// Decides from the type, with arrays peeled off, whether the descriptor lacks a sampler. A plain
// image does; a sampled image does only when its dimension is Buffer.
bool SpvCompiler::HasNoSampler(Id source) const
{
    const M& m = *psModule;
    const M::SpvIdData* type = m.getSpvDataForID(m.getTypeId(m.getSpvDataForID(source)));
    for (uint32_t depth = 0; type && type->type == M::SpvIdTypeType && depth <= M::kMaxTypeDepth &&
                             type->typeDef().type == M::SpvTypeClassArray && !type->typeDef().subTypeId.empty();
         ++depth)
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    if (!type || type->type != M::SpvIdTypeType)
        return false;
    const M::SpvTypeDesc& t = type->typeDef();
    if (t.type == M::SpvTypeClassImage)
        return true;
    // A texel buffer's type is a sampled image, but its descriptor holds no sampler either.
    const M::SpvIdData* image =
        t.type == M::SpvTypeClassSampledImage && !t.subTypeId.empty() ? m.getSpvDataForID(t.subTypeId[0]) : nullptr;
    return image && image->type == M::SpvIdTypeType && image->typeDef().type == M::SpvTypeClassImage &&
           image->typeDef().image_dim == spv::Dim::Buffer;
}

// Builds the sampler records, indexed by the driver's number. The count stored at the end is also
// the first free number for the records AdjustCodeRegisterOperands adds, so this must run before
// it.
bool SpvCompiler::CreateVSCSamplerParams()
{
    std::map<uint32_t, Id> local;
    uint32_t count = 0;
    if (!MapVSCSamplerParams(local, &count, false))
        return false;
    VARIDEX_SAMPLER_PARAMS* records = nullptr;
    if (count && !(records = scopedArray<VARIDEX_SAMPLER_PARAMS>(count)))
        return false;
    for (const auto& [target, driver] : samplerMap) {
        Id image = 0;
        uint32_t elements = 0;
        if (!GetImageTypeFromId(local[target], &image, &elements) || !image)
            return false;
        const M::SpvIdData* type = psModule->getSpvDataForID(image);
        // The depth flag belongs to the image type, so a sampled image is unwrapped to it first.
        if (type && type->typeDef().type == M::SpvTypeClassSampledImage && !type->typeDef().subTypeId.empty())
            type = psModule->getSpvDataForID(type->typeDef().subTypeId[0]);
        if (!type || type->type != M::SpvIdTypeType || type->typeDef().type != M::SpvTypeClassImage)
            return false;
        LMCVaridexInitSamplerParameters(&records[driver]);
        // Written after the defaults, so that initialising the record cannot overwrite it.
        records[driver].aui32Words[0] = (type->typeDef().flags & M::SpvTypeFlagDepthImage) ? 1 : 0;
    }
    psProgram->sParams.ui32SamplerParamCount = count;
    psProgram->sParams.psSamplerParams = records;
    return true;
}

// Moves the target's image records to the driver's numbers: target 1 mapped to driver 5 copies
// record 1 to record 5. The stored count is needed later to decode image state offsets in
// AdjustRegisterOperand. A program that maps images but has no target records fails.
bool SpvCompiler::CreateVSCImageParams()
{
    std::map<uint32_t, Id> local;
    uint32_t count = 0;
    if (!MapVSCSamplerParams(local, &count, true))
        return false;
    VARIDEX_IMAGE_PARAMS* records = nullptr;
    if (count && !(records = scopedArray<VARIDEX_IMAGE_PARAMS>(count)))
        return false;
    for (const auto& [target, driver] : imageMap) {
        if (!psKernel->psImageParams)
            return false;
        records[driver] = psKernel->psImageParams[target];
    }
    psProgram->sParams.ui32Word224 = count;
    psProgram->sParams.psImageParams = records;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Register operands

bool SpvCompiler::MapLinkOutRegisters()
{
    for (const KernelArg& k : kernelArgs) {
        if (k.psArg->eRegType != VDXREG_TYPE_OUTPUT)
            continue;
        const M::SpvIdData* var = psModule->getSpvDataForID(k.variable);
        if (!var || var->type != M::SpvIdTypeVar)
            return false;
        uint32_t location = 0;
        if (M::getDecoration(var->decorations, spv::Decoration::Location, &location))
            linkOutMap[k.psArg->uNum] = location;
    }
    return true;
}

// Gives an own-sampler read a new sampler number, reusing it for later reads of the same sampler
// and kind. With 4 samplers, reads of 1, 3 and 1 become 4, 5 and 4, and the next free number is 6.
// The kind is part of the key because a sampler and a samplerless one may have the same driver
// number.
void SpvCompiler::ReplaceSamplerOperand(VDX_REGISTER& operand, uint32_t& nextSampler,
                                        std::vector<SamplerReplacement>& replacements, uint32_t kind)
{
    for (const SamplerReplacement& r : replacements) {
        if (r.ui32Kind == kind && r.ui32OldSampler == operand.uNum) {
            operand.uNum = r.ui32NewSampler;
            return;
        }
    }
    replacements.push_back({kind, operand.uNum, nextSampler});
    operand.uNum = nextSampler++;
}

// Rewrites one operand in place according to its register type. Numbers absent from the maps stay
// as they are. An operand must pass through once only, since a second pass would look up a driver
// number as if it were the target's.
bool SpvCompiler::AdjustRegisterOperand(VDX_REGISTER& operand, const VARIDEX_INST& instruction,
                                        uint32_t& nextSampler, std::vector<SamplerReplacement>& replacements)
{
    auto lookup = [](const std::map<uint32_t, uint32_t>& map, uint32_t& num) {
        auto it = map.find(num);
        if (it != map.end())
            num = it->second;
    };
    auto moveBy = [](const std::map<uint32_t, std::pair<uint32_t, int32_t>>& map, VDX_REGISTER& r) {
        auto it = map.find(r.uArrayTag);
        if (it == map.end())
            return true;
        // Signed 64-bit arithmetic, because shifts are normally zero or negative: register 5
        // shifted by -2 becomes 3, while register 1 would fall below zero and fail the compile.
        const int64_t num = int64_t{r.uNum} + it->second.second;
        if (num < 0 || num > 0xFFFFFFFFll)
            return false;
        r.uArrayTag = it->second.first;
        r.uNum = static_cast<uint32_t>(num);
        return true;
    };
    switch (operand.eType) {
    case VDXREG_TYPE_TEXCOORD:
        if (bPointCoordSeen && uint64_t{operand.uNum} * 4 == uPointCoordRegister)
            operand.eType = VDXREG_TYPE_POINTCOORD;
        return true;
    case VDXREG_TYPE_CONST: {
        // Driver ranges are tested before the general map. If an application block also occupies
        // this target buffer, the operand could belong to either, so the compile fails. A match
        // changes the buffer and keeps the register number.
        if (operand.uArrayTag == VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0) {
            const uint64_t scalar = uint64_t{operand.uNum} * 4;
            for (const auto& [first, last] : driverRanges) {
                if (scalar >= first && scalar <= last) {
                    if (mapConstBuffIDToVesk.count(VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0))
                        return false;
                    operand.uArrayTag = VDX_CONSTBUFFERID_DRIVER_CONSTS;
                    return true;
                }
            }
        }
        if (!moveBy(mapConstBuffIDToVesk, operand))
            return false;
        uint32_t kind = 0, index = 0, flag = 0;
        // This tests the buffer after moveBy, so the cases refer to the driver's buffer numbers.
        switch (operand.uArrayTag) {
        case VDX_CONSTBUFFERID_TEX_STATE:
            // The register number is turned into a scalar offset and decoded with the sampler
            // count, which must therefore be set already. Only kind 0 is accepted. The 30-bit mask
            // keeps the new number small enough to be multiplied by 4 again without overflow.
            if (LMCVaridexUnpackSampleStateConstantOffset(psProgram->sParams.ui32SamplerParamCount, operand.uNum * 4,
                                                          &kind, &index, &flag) != 0 ||
                kind != 0)
                return false;
            if (samplerMap.count(index))
                operand.uNum = samplerMap[index] & 0x3FFFFFFFu;
            return true;
        case VDX_CONSTBUFFERID_IMAGE_STATE:
            // As for sampler state, but decoded with the image count that CreateVSCImageParams
            // stored.
            if (LMCVaridexUnpackImageStateConstantOffset(psProgram->sParams.ui32Word224, operand.uNum * 4, &kind,
                                                         &index, &flag) != 0 ||
                kind != 0)
                return false;
            if (imageMap.count(index))
                operand.uNum = imageMap[index] & 0x3FFFFFFFu;
            return true;
        case VDX_CONSTBUFFERID_STATIC_CONSTS:
            operand.uNum += uStaticConstOffset;
            return true;
        default:
            return true;
        }
    }
    case VDXREG_TYPE_SMP: {
        // Read before the lookup below replaces the target's number, which is the key of this set.
        const uint32_t kind = samplerlessSamplers.count(operand.uNum) ? 1 : 0;
        lookup(samplerMap, operand.uNum);
        if (ownSamplerRead(instruction.eOpCode))
            ReplaceSamplerOperand(operand, nextSampler, replacements, kind);
        // Stops the compile once the replacement numbers pass the record limit, which also bounds
        // the array allocated from nextSampler.
        return nextSampler <= kMaxParamRecords;
    }
    case VDXREG_TYPE_OUTPUT:
        lookup(linkOutMap, operand.uNum);
        return true;
    case VDXREG_TYPE_TEXTURE:
        lookup(imageMap, operand.uNum);
        return true;
    case VDXREG_TYPE_STORAGE_BLOCK:
        return moveBy(bufferBlockMap, operand);
    default:
        return true;
    }
}

// Runs over the program's instructions once and then extends the sampler records for the
// replacements made on the way. It needs the maps and the sampler and image records to be
// complete, and must not be repeated on the same program, as the operands are changed in place.
bool SpvCompiler::AdjustCodeRegisterOperands()
{
    VARIDEX_PROGRAM_PARAMS& p = psProgram->sParams;
    uint32_t nextSampler = p.ui32SamplerParamCount;
    std::vector<SamplerReplacement> replacements;
    // One such decoration anywhere in the module marks all the program's additions and
    // multiplications, as the module is asked about it as a whole.
    const bool noContraction = psModule->noContractionSeen();
    VARIDEX_INST* block = psProgram->sInstructions.psInstructions;
    for (uint32_t i = 0; i < psProgram->sInstructions.uCount; ++i) {
        VARIDEX_INST& inst = block[i];
        if (noContraction && (inst.eOpCode == VDXOP_ADD || inst.eOpCode == VDXOP_MUL))
            inst.sDest.bNoContraction = 1;
        auto adjust = [&](VDX_REGISTER& operand) {
            return !isMappedRegisterType(operand.eType) ||
                   AdjustRegisterOperand(operand, inst, nextSampler, replacements);
        };
        if (!adjust(inst.sDest) || !adjust(inst.sDest2))
            return false;
        for (VDX_REGISTER& src : inst.asSrc)
            if (!adjust(src))
                return false;
    }
    psProgram->ui32SamplerReplacementCount = static_cast<uint32_t>(replacements.size());
    // Without replacements the existing sampler records and their count stay in place.
    if (replacements.empty())
        return true;
    // Sized for old and new samplers together. With 4 samplers and replacements of 1 and 3,
    // nextSampler is 6: records 0 to 3 are copied over, and 4 and 5 become copies of 1 and 3.
    auto* records = scopedArray<VARIDEX_SAMPLER_PARAMS>(nextSampler);
    auto* copies = scopedArray<VARIDEX_SAMPLER_REPLACEMENT>(replacements.size());
    if (!records || !copies)
        return false;
    if (p.ui32SamplerParamCount)
        memcpy(records, p.psSamplerParams, p.ui32SamplerParamCount * sizeof(VARIDEX_SAMPLER_PARAMS));
    for (size_t r = 0; r < replacements.size(); ++r) {
        copies[r] = replacements[r];
        // An operand missing from samplerMap keeps the target's number, which may lie outside the
        // records, so it is checked before it is used as an index.
        if (replacements[r].ui32OldSampler >= nextSampler)
            return false;
        records[replacements[r].ui32NewSampler] = records[replacements[r].ui32OldSampler];
    }
    // The program is switched to the new arrays after all the copies have succeeded, with the
    // count and the record pointer changed together.
    psProgram->psSamplerReplacements = copies;
    p.ui32SamplerParamCount = nextSampler;
    p.psSamplerParams = records;
    return true;
}
