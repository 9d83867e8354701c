// Draws: each one makes sure a graphics sub-command is open, rebuilds the vertex program's data
// segment when the bindings or the draw's variant changed, emits what is dirty, and writes the
// index-list block (or, for indirect draws, one PDS program per draw that writes it on the GPU).
// No lock: the command buffer is the caller's.
#include "core/draw.h"

#include <cstring>

#include "core/buffer.h"
#include "core/device.h"
#include "core/pipeline.h"
#include "hwcommon/sizing.h"
#include "pds/doz_pds.h"
#include "pds/pds_indirect.h"

#define VESK_SOURCE_PATH "vesk/core/draw"

namespace {

// VDM words of a draw are deferrable: a secondary keeps them for vkCmdExecuteCommands. A primary
// writes them in place, which the pool's inline path does without the deferral check.
uint32_t VdmWordFlags(const COMMAND_BUFFER* cb) {
    return (cb->sPoolUsage.ui32Flags & POOL_USAGE_SIMULTANEOUS_USE) ? POOL_FLAG_DEFERRABLE : 0;
}

// VDM state block.
constexpr uint32_t kVdmStateBase = 0x4C000000u;
constexpr HW_FIELD32 kVdmStatePartition{7, 7};
constexpr uint32_t kVdmStateRestart = 0x10000020u;
constexpr uint32_t kVdmStateFan = 0x2u;
constexpr HW_FIELD32 kVdmStateRegs{10, 8};
constexpr HW_FIELD32 kVdmStateTemps{6, 4};
constexpr HW_FIELD32 kVdmStateData{0, 6};
constexpr HW_FIELD32 kVdmStateExtra{25, 7};
// Vertex uniform-program block.
constexpr uint32_t kVdmUniformBase = 0x20000000u;
constexpr HW_FIELD32 kVdmUniformShared{16, 9};
constexpr HW_FIELD32 kVdmUniformData{0, 16};
// Indirect draws: main-stream word 0 of a draw's PDS program and its fixed words.
constexpr uint32_t kVdmIndirectBase = 0x22000000u;
constexpr HW_FIELD32 kVdmIndirectTemps{6, 6};
constexpr HW_FIELD32 kVdmIndirectData{0, 6};
constexpr uint32_t kVdmIndirectDataKind = 0x4u;
constexpr uint32_t kVdmIndirectWord3 = 0x60000000u;

uint32_t Ceil(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit; }

constexpr uint32_t kPrimitiveCodes[] = {
    0x0, 0x1, 0x3, 0x6, 0x9, 0xB, 0x2, 0x4, 0x7, 0xA, 0xC,
};

uint32_t IndexSize(uint32_t type) { return type == VK_INDEX_TYPE_UINT16 ? 2 : 4; }

// The refusal of CheckPipeline, out of the draws' way.
__attribute__((noinline, cold)) bool RefuseDraw(COMMAND_BUFFER* cb, const char* function) {
    if (!cb->sCurrentRenderPassInfo.psRenderPass) {
        RefuseRecording(cb, function, "Draw outside a render pass");
        return false;
    }
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, function, "No pipeline bound");
    VeskCommandBufferSetError(cb, VK_ERROR_INITIALIZATION_FAILED);
    return false;
}

// A draw needs a render pass (its graphics sub-command ends with the pass's terminate state and
// TA kick) and a bound pipeline.
inline bool CheckPipeline(COMMAND_BUFFER* cb, const char* function) {
    if (cb->sCurrentRenderPassInfo.psRenderPass && cb->psPipeline && cb->psPipeline->psShaderState) return true;
    return RefuseDraw(cb, function);
}

// The vertex program of the chosen variant becomes the one the VDM state block names.
const STATE_PDS_PROGRAM_INFO* SelectVertexProgram(COMMAND_BUFFER* cb, const SHADER_STATE& ss, uint32_t variant) {
    cb->psVertexProgramInfo = &ss.asVertexAttribProgramInfo[variant];
    cb->ui64VertexProgramCodeAddress = MemoryDevAddr(&ss.asVertexAttribProgram[variant]);
    return cb->psVertexProgramInfo;
}

// What a vertex-buffer entry adds its offset to: the bound buffer's address plus the binding's
// offset; 0 when the binding is out of range or nothing is bound there.
uint64_t VertexBufferBase(const COMMAND_BUFFER* cb, uint32_t binding) {
    if (binding >= MAX_VERTEX_DATA_BINDINGS) return 0;
    const VERTEX_BUFFER_BINDING& b = cb->asVertexBuffers[binding];
    return b.bBound && b.psBuffer ? b.psBuffer->sObject.sVirtAddr.uiAddr + b.ui64Offset : 0;
}

// Notes in the key that the segment reads a binding; false when the key cannot hold another.
bool KeyReadsBinding(VERTEX_DATA_CACHE_ENTRY* key, uint32_t binding, uint64_t base) {
    for (uint32_t k = 0; k < key->ui32BindingCount; ++k) {
        if (key->aui8Bindings[k] == binding) return true;
    }
    if (key->ui32BindingCount == VERTEX_DATA_CACHE_MAX_BINDINGS) return false;
    key->aui8Bindings[key->ui32BindingCount] = static_cast<uint8_t>(binding);
    key->aui64Bases[key->ui32BindingCount++] = base;
    return true;
}

// A segment kept earlier in this control stream that the draw's variant would build again.
const VERTEX_DATA_CACHE_ENTRY* FindVertexData(const COMMAND_BUFFER* cb, const SHADER_STATE* ss, uint32_t variant) {
    const VERTEX_DATA_CACHE& cache = cb->sVertexDataCache;
    for (uint32_t i = 0; i < cache.ui32Count; ++i) {
        const VERTEX_DATA_CACHE_ENTRY& e = cache.asEntries[i];
        if (e.psShaderState != ss || e.ui32Variant != variant ||
            (e.bReadsFirstInstance && e.ui32FirstInstance != cb->ui32FirstInstance)) {
            continue;
        }
        uint32_t k = 0;
        while (k < e.ui32BindingCount && VertexBufferBase(cb, e.aui8Bindings[k]) == e.aui64Bases[k]) ++k;
        if (k == e.ui32BindingCount) return &e;
    }
    return nullptr;
}

// The vertex program's data segment: one value per constant-map entry of the chosen variant. A
// segment whose every entry was understood is kept with what it read.
VkResult BuildVertexData(COMMAND_BUFFER* cb, const SHADER_STATE& ss, uint32_t variant) {
    const STATE_PDS_PROGRAM_INFO* info = SelectVertexProgram(cb, ss, variant);
    uint32_t* words = nullptr;
    const VkResult result = VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_PDS, 0, info->ui32DataSize, &words,
                                                       &cb->ui64VertexDataAddress);
    if (result != VK_SUCCESS) return result;
    PDS_DATA_SEGMENT data{words, info->ui32DataSize};
    const uint64_t shader = MemoryDevAddr(&ss.asStage[0].sCode);
    VERTEX_DATA_CACHE_ENTRY key{};
    key.psShaderState = &ss;
    key.ui32Variant = variant;
    key.ui32FirstInstance = cb->ui32FirstInstance;
    bool keep = true;
    for (uint32_t i = 0; i < info->ui32ConstMapCount; ++i) {
        const VESK_PDS_CONST_MAP_ENTRY& e = info->psConstMap[i];
        bool handled = false;
        bool ok = WriteCommonMapEntry(&data, &e, shader, &handled);
        if (!handled) {
            if (e.eType == VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER) {
                const uint64_t base = VertexBufferBase(cb, e.ui32Payload0);
                if (e.ui32Payload0 < MAX_VERTEX_DATA_BINDINGS) keep = keep && KeyReadsBinding(&key, e.ui32Payload0, base);
                ok = data.Put64(e.ui32Index, base ? base + e.ui32Payload1 : 0);
            } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE) {
                // One word at its own index, which the program adds: a 64-bit write there would
                // land on the word before an odd index.
                key.bReadsFirstInstance = 1;
                ok = data.Put32(e.ui32Index, cb->ui32FirstInstance);
            }
        }
        if (!ok) {
            VESK_ERROR("Corrupt data section map");
            keep = false;
        }
    }
    if (keep) {
        VERTEX_DATA_CACHE& cache = cb->sVertexDataCache;
        key.ui64DataAddress = cb->ui64VertexDataAddress;
        cache.asEntries[TakeCacheSlot(&cache.ui32Count, &cache.ui32Next, VERTEX_DATA_CACHE_ENTRIES)] = key;
    }
    return VK_SUCCESS;
}

VkResult WriteStream(COMMAND_BUFFER* cb, const uint32_t* words, uint32_t count) {
    return VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, VdmWordFlags(cb), words, count, nullptr);
}

// The vertex uniform-program block's words.
void BuildVertexUniformBlock(const COMMAND_BUFFER* cb, const PIPELINE_STAGE_STATE& vs, uint32_t* words) {
    words[0] = kVdmUniformBase | kVdmUniformShared.Trunc(Ceil(vs.ui32SecAttrCount, 16)) |
               kVdmUniformData.Trunc(Ceil(vs.sUniformProgramInfo.ui32DataSize * 4, 16));
    words[1] = static_cast<uint32_t>(cb->ui64VertexUniformDataAddress) & ~0xFu;
    words[2] = static_cast<uint32_t>(MemoryDevAddr(&vs.sUniformProgram)) & ~0xFu;
}

// The VDM state block's words; returns their count (5 or 6).
uint32_t MakeVDMStateBlock(const COMMAND_BUFFER* cb, uint32_t* words) {
    const GRAPHICS_PIPELINE& p = *cb->psPipeline;
    const SHADER_STATE& ss = *p.psShaderState;
    uint32_t partition = 0, extra = 0;
    CalcVertexOutputPartition(ss.ui32VertexOutputSize, 1, &partition, &extra);
    uint32_t n = 0;
    words[n++] = kVdmStateBase | kVdmStatePartition.Trunc(partition) | (p.bPrimitiveRestart ? kVdmStateRestart : 0) |
                 (p.eTopology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN ? kVdmStateFan : 0);
    if (p.bPrimitiveRestart) {
        const uint32_t type = cb->sIndexBuffer.eIndexType;
        if (type == VK_INDEX_TYPE_UINT16) {
            words[n++] = 0x0000FFFFu;
        } else if (type == VK_INDEX_TYPE_UINT32) {
            words[n++] = 0xFFFFFFFFu;
        } else {
            VESK_ERROR("Invalid index type");
        }
    }
    const STATE_PDS_PROGRAM_INFO* info = cb->psVertexProgramInfo;
    words[n++] = static_cast<uint32_t>(cb->ui64VertexDataAddress) & ~0xFu;
    words[n++] = static_cast<uint32_t>(cb->ui64VertexProgramCodeAddress) & ~0xFu;
    words[n++] = ss.ui32VertexOutputSize >> 2;
    const uint32_t temps = info ? info->ui32PDSTemps : 0;
    const uint32_t data = info ? info->ui32DataSize : 0;
    words[n++] = kVdmStateRegs.Trunc(Ceil(ss.asStage[0].ui32PrimAttrCount, 4)) |
                 kVdmStateTemps.Trunc(static_cast<uint32_t>((uint64_t{temps} * 4 + 65535) / 65536)) |
                 kVdmStateData.Trunc(Ceil(data * 4, 16)) | kVdmStateExtra.Trunc(extra);
    return n;
}

static_assert(VDM_STATE_KEPT_MAX_WORDS == VDM_STATE_BLOCK_MAX_WORDS, "a kept VDM state block holds any block");

// The kept VDM state block, made again (MakeVDMStateBlock) when its inputs changed.
const VDM_STATE_KEPT& CurrentVDMStateBlock(COMMAND_BUFFER* cb) {
    VDM_STATE_KEPT& kept = cb->sVDMStateKept;
    const GRAPHICS_PIPELINE* p = cb->psPipeline;
    const uint32_t indexType = p->bPrimitiveRestart ? static_cast<uint32_t>(cb->sIndexBuffer.eIndexType) : 0;
    if (kept.psPipeline != p || kept.psProgramInfo != cb->psVertexProgramInfo ||
        kept.ui64DataAddress != cb->ui64VertexDataAddress || kept.ui64CodeAddress != cb->ui64VertexProgramCodeAddress ||
        kept.ui32IndexType != indexType) {
        kept.ui32Count = MakeVDMStateBlock(cb, kept.aui32Words);
        kept.psPipeline = p;
        kept.psProgramInfo = cb->psVertexProgramInfo;
        kept.ui64DataAddress = cb->ui64VertexDataAddress;
        kept.ui64CodeAddress = cb->ui64VertexProgramCodeAddress;
        kept.ui32IndexType = indexType;
    }
    return kept;
}

// MakeVDMStateBlock's words, those of the last block when made from the same inputs. `words` has
// room for the largest block, all of which is copied; the count returned says how much is the
// block.
uint32_t BuildVDMStateBlock(COMMAND_BUFFER* cb, uint32_t* words) {
    const VDM_STATE_KEPT& kept = CurrentVDMStateBlock(cb);
    std::memcpy(words, kept.aui32Words, sizeof(kept.aui32Words));
    return kept.ui32Count;
}

void Finish(COMMAND_BUFFER* cb, VkResult result) {
    if (result != VK_SUCCESS) VeskCommandBufferSetError(cb, result);
}

// An indirect draw's first steps, with the failure stored as the command buffer's error.
bool PrepareDraw(COMMAND_BUFFER* cb, const char* function) {
    if (!CheckPipeline(cb, function)) return false;
    VkResult result = SetupVertexBuffers(cb);
    if (result == VK_SUCCESS) result = EmitDirtyVDMState(cb);
    Finish(cb, result);
    return result == VK_SUCCESS;
}

}  // namespace

uint32_t VDMPrimitiveCode(uint32_t ui32Topology) {
    return ui32Topology < sizeof(kPrimitiveCodes) / sizeof(kPrimitiveCodes[0])
               ? kVdmIndexListPrimitive.Pack(kPrimitiveCodes[ui32Topology])
               : 0;
}

uint32_t VDMIndexListWords(const VDM_DRAW* psDraw) {
    return 2u + (psDraw->bIndexed ? 1u : 0u) + (psDraw->ui32Instances > 1 ? 1u : 0u) + (psDraw->ui32First != 0 ? 1u : 0u);
}

uint32_t BuildVDMIndexList(const COMMAND_BUFFER* psCommandBuffer, const VDM_DRAW* psDraw,
                           uint32_t aui32Words[VDM_INDEX_LIST_MAX_WORDS]) {
    const COMMAND_BUFFER* cb = psCommandBuffer;
    const VDM_DRAW& d = *psDraw;
    uint32_t w0 = kVdmIndexListBase | kVdmIndexListCount | VDMPrimitiveCode(cb->psPipeline->eTopology);
    uint32_t n = 1;
    if (d.bIndexed) {
        const INDEX_BUFFER_BINDING& ib = cb->sIndexBuffer;
        uint32_t type = ib.eIndexType;
        if (type != VK_INDEX_TYPE_UINT16 && type != VK_INDEX_TYPE_UINT32) {
            VESK_ERROR("Invalid index type");
            type = VK_INDEX_TYPE_UINT32;
        }
        const uint64_t addr = (ib.psBuffer ? ib.psBuffer->sObject.sVirtAddr.uiAddr : 0) + ib.ui64Offset +
                              uint64_t{d.ui32FirstIndex} * IndexSize(type);
        w0 |= kVdmIndexListIndexed | (type == VK_INDEX_TYPE_UINT16 ? kVdmIndexList16Bit : kVdmIndexList32Bit) |
              kVdmIndexListAddrHigh.Trunc(static_cast<uint32_t>(addr >> 32));
        aui32Words[n++] = static_cast<uint32_t>(addr);
    }
    aui32Words[n++] = d.ui32Count;
    if (d.ui32Instances > 1) {
        w0 |= kVdmIndexListInstances;
        aui32Words[n++] = d.ui32Instances - 1;
    }
    if (d.ui32First != 0) {
        w0 |= kVdmIndexListFirst;
        aui32Words[n++] = d.ui32First;
    }
    aui32Words[0] = w0;
    return n;
}

VkResult SetupVertexBuffers(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    VkResult result = EnsureSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
    if (result != VK_SUCCESS) return result;
    // A new control stream starts without the bound pipeline's state: emit all of it again.
    if (cb->psStateSubCommand != cb->psCurrentSubCommand) {
        cb->psStateSubCommand = cb->psCurrentSubCommand;
        cb->bPipelineDirty = 1;
        ForgetWrittenState(cb);
    }
    const uint32_t variant = cb->bIndirectDraw ? 2 : cb->ui32FirstInstance != 0 ? 1 : 0;
    // The data segment carries the draw's first instance: a draw with another one (or of
    // another variant) needs its own even when no binding changed.
    const bool stale = !cb->bVertexDataValid || cb->bVertexDataIndirect != cb->bIndirectDraw ||
                       cb->ui32VertexDataFirstInstance != cb->ui32FirstInstance;
    if (!(cb->bVertexBuffersDirty || cb->bPipelineDirty || stale)) return VK_SUCCESS;
    if (!cb->psPipeline || !cb->psPipeline->psShaderState) {
        VESK_ERROR("No pipeline bound");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const SHADER_STATE& ss = *cb->psPipeline->psShaderState;
    // A segment this control stream already holds for the same inputs is pointed at again.
    if (const VERTEX_DATA_CACHE_ENTRY* kept = FindVertexData(cb, &ss, variant)) {
        SelectVertexProgram(cb, ss, variant);
        cb->ui64VertexDataAddress = kept->ui64DataAddress;
    } else {
        result = BuildVertexData(cb, ss, variant);
        if (result != VK_SUCCESS) return result;
    }
    // The segment stays valid until a binding, the pipeline, the first instance or the kind of
    // draw changes: draws with unchanged state reuse it.
    cb->bVertexBuffersDirty = 0;
    cb->bVertexDataValid = 1;
    cb->bVertexDataIndirect = cb->bIndirectDraw;
    cb->ui32VertexDataFirstInstance = cb->ui32FirstInstance;
    return VK_SUCCESS;
}

namespace {

// Control-stream words of a draw's state, most first: the vertex uniform block, the PPP state
// pair and the VDM state block.
#define DRAW_STATE_MAX_WORDS (3u + 2u + VDM_STATE_BLOCK_MAX_WORDS)

// EmitDirtyVDMState without the writes, whose words are left in `words` for the caller to write
// with what follows them. A primary's words all go there; a secondary writes its uniform block
// and PPP state pair as they come, each a record of its own for vkCmdExecuteCommands to replay,
// and leaves only the state block.
VkResult EmitDirtyState(COMMAND_BUFFER* cb, uint32_t* words, uint32_t* count) {
    if (!cb->psPipeline || !cb->psPipeline->psShaderState) {
        VESK_ERROR("No pipeline bound");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const GRAPHICS_PIPELINE& p = *cb->psPipeline;
    const bool gather = !(cb->sPoolUsage.ui32Flags & POOL_USAGE_SIMULTANEOUS_USE);
    *count = 0;
    const PIPELINE_LAYOUT* layout = p.psLayout;
    const uint32_t pushStages = layout ? layout->uPushConstantStageFlags : 0;
    // A new push-constant copy has a new address, which the stage's data segment carries.
    const uint32_t pushed = cb->ui32PushConstantDirtyStages & pushStages;
    VkResult result = pushed ? UploadPushConstants(cb, pushStages) : VK_SUCCESS;
    if (result != VK_SUCCESS) return result;
    const uint32_t vertexSets = layout ? layout->aui32SetMask[MAPPING_STAGE_VERTEX] : 0;
    const uint32_t fragmentSets = layout ? layout->aui32SetMask[MAPPING_STAGE_FRAGMENT] : 0;
    uint32_t& dirtySets = cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_GRAPHICS];
    if (cb->bPipelineDirty) {
        cb->bVertexDescriptorsDirty = cb->bFragmentDescriptorsDirty = 1;
    } else {
        cb->bVertexDescriptorsDirty = (dirtySets & vertexSets) != 0 || (pushed & VK_SHADER_STAGE_VERTEX_BIT) != 0;
        // The fragment segment also carries the blend constants; a new segment is a new PPP block.
        cb->bFragmentDescriptorsDirty = (dirtySets & fragmentSets) != 0 ||
                                        (pushed & VK_SHADER_STAGE_FRAGMENT_BIT) != 0 ||
                                        cb->sDynamicState.bBlendConstantsDirty;
    }
    if (cb->bFragmentDescriptorsDirty) {
        result = SetupDescriptorMappings(cb, MAPPING_STAGE_FRAGMENT, VESK_BIND_POINT_GRAPHICS, nullptr);
        if (result != VK_SUCCESS) return result;
        dirtySets &= ~fragmentSets;
        cb->sDynamicState.bBlendConstantsDirty = 0;
    }
    if (cb->bVertexDescriptorsDirty) {
        result = SetupDescriptorMappings(cb, MAPPING_STAGE_VERTEX, VESK_BIND_POINT_GRAPHICS, nullptr);
        if (result != VK_SUCCESS) return result;
        dirtySets &= ~vertexSets;
        if (MemoryPresent(&p.psShaderState->asStage[0].sUniformProgram)) {
            BuildVertexUniformBlock(cb, p.psShaderState->asStage[0], words + *count);
            if (gather) {
                *count += 3;
            } else if ((result = WriteStream(cb, words + *count, 3)) != VK_SUCCESS) {
                return result;
            }
        }
    }
    if (PPPStateDirty(cb)) {
        result = SetupPPPState(cb, gather ? words : nullptr, count);
        if (result != VK_SUCCESS) return result;
    }
    *count += BuildVDMStateBlock(cb, words + *count);
    return VK_SUCCESS;
}

}  // namespace

VkResult EmitDirtyVDMState(COMMAND_BUFFER* psCommandBuffer) {
    uint32_t words[DRAW_STATE_MAX_WORDS];
    uint32_t count = 0;
    const VkResult result = EmitDirtyState(psCommandBuffer, words, &count);
    return result == VK_SUCCESS ? WriteStream(psCommandBuffer, words, count) : result;
}

VkResult WriteVDMIndexList(COMMAND_BUFFER* psCommandBuffer, const VDM_DRAW* psDraw) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (!cb->psPipeline) {
        VESK_ASSERT_TEXT("psCommandBuffer->psPipeline", "No pipeline");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    uint32_t words[VDM_INDEX_LIST_MAX_WORDS];
    const uint32_t n = BuildVDMIndexList(cb, psDraw, words);
    return WriteStream(cb, words, n);
}

void PackIndirectDrawRecord(const VDM_INDIRECT_DRAW* psDraw, uint32_t aui32Words[VDM_INDIRECT_RECORD_WORDS]) {
    const VDM_INDIRECT_DRAW& d = *psDraw;
    aui32Words[0] = static_cast<uint32_t>(d.ui64ArgumentAddress);
    aui32Words[1] = static_cast<uint32_t>(d.ui64ArgumentAddress >> 32);
    aui32Words[2] = d.ui32DrawCount;
    aui32Words[3] = d.ui32Stride;
    aui32Words[4] = d.bIndexed;
    aui32Words[5] = d.ui32DrawWord0;
    aui32Words[6] = static_cast<uint32_t>(d.ui64IndexAddress);
    aui32Words[7] = static_cast<uint32_t>(d.ui64IndexAddress >> 32);
    aui32Words[8] = d.ui32IndexSize;
}

void UnpackIndirectDrawRecord(const uint32_t aui32Words[VDM_INDIRECT_RECORD_WORDS], VDM_INDIRECT_DRAW* psDraw) {
    VDM_INDIRECT_DRAW& d = *psDraw;
    d.ui64ArgumentAddress = (uint64_t{aui32Words[1]} << 32) | aui32Words[0];
    d.ui32DrawCount = aui32Words[2];
    d.ui32Stride = aui32Words[3];
    d.bIndexed = aui32Words[4] ? 1 : 0;
    d.ui32DrawWord0 = aui32Words[5];
    d.ui64IndexAddress = (uint64_t{aui32Words[7]} << 32) | aui32Words[6];
    d.ui32IndexSize = aui32Words[8];
}

namespace {

// The program description of an indirect draw, without its per-draw addresses.
PDS_DRAW_INDIRECT_PROGRAM IndirectProgram(const VDM_INDIRECT_DRAW& d) {
    PDS_DRAW_INDIRECT_PROGRAM program{};
    program.bFullLoad = 1;
    if (d.bIndexed) {
        program.ui64IndexBufferAddress = d.ui64IndexAddress;
        program.ui32DrawWord0 = d.ui32DrawWord0;
        program.ui32IndexSize = d.ui32IndexSize;
    }
    return program;
}

// Whether every draw's program can be generated: argument addresses dword-aligned and, with the
// index address, inside the device space. Checked before anything is written, so that a refused
// command leaves no part of itself behind (nor, in a secondary, a record that would fail its
// primary).
bool IndirectDrawsFit(const VDM_INDIRECT_DRAW& d) {
    PDS_DRAW_INDIRECT_PROGRAM program = IndirectProgram(d);
    uint64_t argument = d.ui64ArgumentAddress;
    for (uint32_t j = 0; j < d.ui32DrawCount; ++j, argument += d.ui32Stride) {
        program.ui64ArgumentAddress = argument;
        if (PDSCheckDrawIndirectProgram(&program, d.bIndexed != 0) != PDS_STATUS_OK) return false;
    }
    return true;
}

}  // namespace

VkResult WriteIndirectDraws(POOL_USAGE* usage, const VDM_INDIRECT_DRAW* psDraw) {
    const VDM_INDIRECT_DRAW& d = *psDraw;
    PDS_DRAW_INDIRECT_PROGRAM program = IndirectProgram(d);
    auto generate = d.bIndexed ? PDSGenerateDrawIndexedIndirectProgram : PDSGenerateDrawIndirectProgram;
    uint64_t argument = d.ui64ArgumentAddress;
    // Pieces of at most VDM_INDIRECT_DRAWS_PER_PIECE draws, so that each pool request fits a drop;
    // the last draw of a piece links back to the words right after it, where the next piece
    // (or the rest of the stream) continues.
    for (uint32_t done = 0; done < d.ui32DrawCount;) {
        const uint32_t count = d.ui32DrawCount - done < VDM_INDIRECT_DRAWS_PER_PIECE ? d.ui32DrawCount - done
                                                                                    : VDM_INDIRECT_DRAWS_PER_PIECE;
        uint32_t* main = nullptr;
        uint32_t* side = nullptr;
        uint64_t c = 0, sideAddr = 0;
        VkResult result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_CONTROL_STREAM, 0, count * VDM_INDIRECT_MAIN_WORDS,
                                                     &main, &c);
        if (result != VK_SUCCESS) return result;
        result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_STATE, 0, count * VDM_INDIRECT_SIDE_DWORDS, &side, &sideAddr);
        if (result != VK_SUCCESS) return result;
        for (uint32_t j = 0; j < count; ++j, sideAddr += 32, argument += d.ui32Stride) {
            c += VDM_INDIRECT_MAIN_WORDS * 4;
            program.ui64PatchAddress = sideAddr;
            program.ui64ArgumentAddress = argument;
            if (generate(&program, nullptr, PDS_GENERATE_SIZES) != PDS_STATUS_OK) {
                VESK_ERROR("Indirect draw arguments at an unaligned or out-of-range address");
                return VK_ERROR_FEATURE_NOT_PRESENT;
            }
            uint32_t* code = nullptr;
            uint32_t* data = nullptr;
            uint64_t codeAddr = 0, dataAddr = 0;
            result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_PDS, 0, program.sProgram.ui32CodeWords, &code, &codeAddr);
            if (result != VK_SUCCESS) return result;
            generate(&program, code, PDS_GENERATE_CODE_SEGMENT);
            result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_PDS, 0, program.sProgram.ui32DataWords, &data, &dataAddr);
            if (result != VK_SUCCESS) return result;
            generate(&program, data, PDS_GENERATE_DATA_SEGMENT);
            uint32_t* m = main + VDM_INDIRECT_MAIN_WORDS * j;
            m[0] = kVdmIndirectBase | kVdmIndirectTemps.Trunc((program.sProgram.ui32Temps + 1) >> 1) |
                   kVdmIndirectData.Trunc((program.sProgram.ui32DataWords + 3) >> 2);
            m[1] = (static_cast<uint32_t>(dataAddr) & ~0xFu) | kVdmIndirectDataKind;
            m[2] = static_cast<uint32_t>(codeAddr) & ~0xFu;
            m[3] = kVdmIndirectWord3;
            m[4] = POOL_LINK_WORD0(sideAddr);
            m[5] = POOL_LINK_WORD1(sideAddr);
            uint32_t* s = side + VDM_INDIRECT_SIDE_DWORDS * j;
            if (d.bIndexed) {
                s[5] = POOL_LINK_WORD0(c);
                s[6] = POOL_LINK_WORD1(c);
            } else {
                s[0] = d.ui32DrawWord0;
                s[4] = POOL_LINK_WORD0(c);
                s[5] = POOL_LINK_WORD1(c);
            }
        }
        done += count;
    }
    return VK_SUCCESS;
}

VkResult RecordIndirectDraws(POOL_USAGE* psUsage, const VDM_INDIRECT_DRAW* psDraw) {
    if (!IndirectDrawsFit(*psDraw)) {
        VESK_ERROR("Indirect draw arguments at an unaligned or out-of-range address");
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (psUsage->ui32Flags & POOL_USAGE_SIMULTANEOUS_USE) {
        // The side streams link back to main-stream words whose address is known only when the
        // secondary is executed: the draw waits there as a record of its own.
        uint32_t words[VDM_INDIRECT_RECORD_WORDS];
        PackIndirectDrawRecord(psDraw, words);
        return VeskBufferWriteDwords(psUsage, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_INDIRECT_DRAW, words,
                                     VDM_INDIRECT_RECORD_WORDS, nullptr);
    }
    return WriteIndirectDraws(psUsage, psDraw);
}

VkResult WriteDrawIndirectVDMStream(COMMAND_BUFFER* psCommandBuffer, uint64_t ui64IndirectAddress,
                                    uint32_t ui32DrawCount, uint32_t ui32Stride, bool bIndexed) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    VDM_DRAW direct{static_cast<uint8_t>(bIndexed ? 1 : 0), 0, 0, 0, 0};
    uint32_t words[VDM_INDEX_LIST_MAX_WORDS];
    BuildVDMIndexList(cb, &direct, words);
    VDM_INDIRECT_DRAW draw{};
    draw.ui64ArgumentAddress = ui64IndirectAddress;
    draw.ui32DrawCount = ui32DrawCount;
    draw.ui32Stride = ui32Stride;
    draw.bIndexed = bIndexed ? 1 : 0;
    draw.ui32DrawWord0 = words[0] | kVdmIndexListInstances | kVdmIndexListFirst;
    if (bIndexed) {
        draw.ui64IndexAddress = (static_cast<uint64_t>(kVdmIndexListAddrHigh.Get(words[0])) << 32) | words[1];
        draw.ui32IndexSize = IndexSize(cb->sIndexBuffer.eIndexType);
    }
    return RecordIndirectDraws(&cb->sPoolUsage, &draw);
}

namespace {

// Whether a direct draw finds its state as the last draw left it: the same graphics control
// stream, the vertex data segment built for a direct draw of this first instance, and no binding,
// pipeline, push constant, dynamic state or query change since. SetupVertexBuffers would then do
// nothing, and EmitDirtyState emit the VDM state block alone.
bool DrawStateUnchanged(const COMMAND_BUFFER* cb) {
    const SUB_COMMAND* open = cb->psCurrentSubCommand;
    const DYNAMIC_STATE& d = cb->sDynamicState;
    return open && open == cb->psStateSubCommand && open->eType == SUB_COMMAND_TYPE_GRAPHICS &&
           !(cb->bPipelineDirty | cb->bVertexBuffersDirty | cb->bOcclusionQueryDirty | cb->bVertexDataIndirect) &&
           cb->bVertexDataValid && cb->ui32VertexDataFirstInstance == cb->ui32FirstInstance &&
           (cb->ui32PushConstantDirtyStages | cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_GRAPHICS]) == 0 &&
           !(d.bViewportDirty | d.bScissorDirty | d.bLineWidthDirty | d.bDepthBiasDirty | d.bBlendConstantsDirty |
             d.bStencilDirty);
}

// A direct draw: its state, the VDM state block and the index-list block, written together.
void DirectDraw(COMMAND_BUFFER* cb, const VDM_DRAW& draw, const char* function) {
    if (!CheckPipeline(cb, function)) return;
    VkResult result = VK_SUCCESS;
    if (DrawStateUnchanged(cb)) {
        // What EmitDirtyState finds with nothing changed: neither stage's descriptors dirty. The
        // kept state block and the index list go straight into the stream, with no copy of words
        // just stored (a load spanning such stores waits for them).
        cb->bVertexDescriptorsDirty = cb->bFragmentDescriptorsDirty = 0;
        const VDM_STATE_KEPT& state = CurrentVDMStateBlock(cb);
        uint32_t* stream = nullptr;
        result = VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, VdmWordFlags(cb),
                                            state.ui32Count + VDMIndexListWords(&draw), &stream, nullptr);
        if (result == VK_SUCCESS) {
            VeskCopyDwords(stream, state.aui32Words, state.ui32Count);
            BuildVDMIndexList(cb, &draw, stream + state.ui32Count);
        }
        Finish(cb, result);
        return;
    }
    uint32_t words[DRAW_STATE_MAX_WORDS + VDM_INDEX_LIST_MAX_WORDS];
    uint32_t n = 0;
    result = SetupVertexBuffers(cb);
    if (result == VK_SUCCESS) result = EmitDirtyState(cb, words, &n);
    if (result == VK_SUCCESS) {
        n += BuildVDMIndexList(cb, &draw, words + n);
        result = WriteStream(cb, words, n);
    }
    Finish(cb, result);
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount, uint32_t instanceCount,
                                     uint32_t firstVertex, uint32_t firstInstance) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (vertexCount == 0 || instanceCount == 0) return;
    cb->ui32FirstInstance = firstInstance;
    cb->bIndirectDraw = 0;
    DirectDraw(cb, VDM_DRAW{0, vertexCount, instanceCount, 0, firstVertex}, __func__);
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount,
                                            uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                                            uint32_t firstInstance) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (indexCount == 0 || instanceCount == 0) return;
    if (!cb->sIndexBuffer.bBound) {
        RefuseRecording(cb, __func__, "Indexed draw without a bound index buffer");
        return;
    }
    cb->ui32FirstInstance = firstInstance;
    cb->bIndirectDraw = 0;
    DirectDraw(cb, VDM_DRAW{1, indexCount, instanceCount, firstIndex, static_cast<uint32_t>(vertexOffset)}, __func__);
}

namespace {

void DrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                  uint32_t stride, bool indexed, const char* function) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    auto* psBuffer = VeskFromHandle<BUFFER>(buffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
    if (!VeskCommandBufferRecording(cb, function)) return;
    if (indexed && !cb->sIndexBuffer.bBound) {
        RefuseRecording(cb, function, "Indexed draw without a bound index buffer");
        return;
    }
    cb->bIndirectDraw = 1;
    if (!PrepareDraw(cb, function)) return;
    Finish(cb, WriteDrawIndirectVDMStream(cb, psBuffer->sObject.sVirtAddr.uiAddr + offset, drawCount, stride, indexed));
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                             uint32_t drawCount, uint32_t stride) {
    DrawIndirect(commandBuffer, buffer, offset, drawCount, stride, false, __func__);
}

VKAPI_ATTR void VKAPI_CALL vkCmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                                    VkDeviceSize offset, uint32_t drawCount, uint32_t stride) {
    DrawIndirect(commandBuffer, buffer, offset, drawCount, stride, true, __func__);
}
