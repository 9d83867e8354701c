// Pipeline-cache keys, and the cache table's lookup with its compile-once protocol.
#include "core/hash.h"

#include <cstring>
#include <initializer_list>

#include "core/descriptor.h"
#include "core/device.h"
#include "core/init.h"
#include "core/pipeline_static.h"
#include "core/render_pass.h"

// Turns a pipeline's create info into a byte string that stands for the inputs of its compile, and
// uses that string to share one compiled state between pipelines with equal inputs. BuildHashKey
// runs a key writer twice, first to count the bytes and then to fill a buffer of that size.
// FindOrCreateHashTableEntry looks the key up under the cache's mutex: a hit waits until the
// state's compile has ended, a miss enters a new state for the caller to compile. That caller then
// ends the compile with PublishShaderState or AbandonShaderState, which wake the waiting threads.
// Where both mutexes are held, the cache's is taken before the state's.
#define VESK_SOURCE_PATH "vesk/core/hash"

namespace {

// Appends 32-bit little-endian words and byte runs to a key, or only counts them.
class KeyWriter {
public:
    // A null output makes the writer count only; the size advances the same way in both modes, so
    // one walk over the input serves for measuring and for writing.
    explicit KeyWriter(uint8_t* pui8Out) : pui8Out_(pui8Out) {}
    // Writes byte by byte, so the output needs no alignment, which it may lose after a byte run of
    // odd length. 0x11223344 becomes the bytes 44 33 22 11.
    void U32(uint32_t ui32Value) {
        if (pui8Out_) {
            for (uint32_t i = 0; i < 4; ++i) pui8Out_[ui64Size_ + i] = static_cast<uint8_t>(ui32Value >> (8 * i));
        }
        ui64Size_ += 4;
    }
    // The count test keeps memcpy from being called with a null source when a run is empty.
    void Bytes(const void* pvBytes, uint64_t ui64Count) {
        if (pui8Out_ && ui64Count) std::memcpy(pui8Out_ + ui64Size_, pvBytes, ui64Count);
        ui64Size_ += ui64Count;
    }
    // The length goes in front of the characters, so a name cannot run into the words after it:
    // "main" takes 8 bytes, the word 4 and then the four letters. A null text is written like an
    // empty one.
    void Text(const char* pszText) {
        const uint32_t ui32Length = pszText ? static_cast<uint32_t>(std::strlen(pszText)) : 0;
        U32(ui32Length);
        Bytes(pszText, ui32Length);
    }
    void U32s(std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) U32(v);
    }
    // A null array is written as zeros, so the bytes added depend on the count alone.
    void Words(const uint32_t* pui32Words, uint32_t ui32Count) {
        for (uint32_t i = 0; i < ui32Count; ++i) U32(pui32Words ? pui32Words[i] : 0);
    }
    // A key beyond 32 bits is no key (BuildHashKey refuses it).
    uint32_t Size() const { return ui64Size_ > UINT32_MAX ? 0 : static_cast<uint32_t>(ui64Size_); }

private:
    uint8_t* pui8Out_;
    // 64 bits wide, so that a sum past 4 GiB is seen by Size() instead of wrapping to a small,
    // plausible size.
    uint64_t ui64Size_ = 0;
};

// Each map entry is written field by field, with its size_t size cut to 32 bits, and the constants
// follow as raw bytes behind their length. One entry with 4 bytes of data adds 24 bytes: the
// count, three words for the entry, the data size and the data.
void SpecialisationKey(KeyWriter& w, const VkSpecializationInfo* psInfo) {
    if (!psInfo) return;
    w.U32(psInfo->mapEntryCount);
    for (uint32_t i = 0; i < psInfo->mapEntryCount; ++i) {
        w.U32(psInfo->pMapEntries[i].constantID);
        w.U32(psInfo->pMapEntries[i].offset);
        w.U32(static_cast<uint32_t>(psInfo->pMapEntries[i].size));
    }
    w.U32(static_cast<uint32_t>(psInfo->dataSize));
    w.Bytes(psInfo->pData, psInfo->dataSize);
}

// The module's code goes in by content, not by handle, so two modules created from the same code
// give the same key.
void StageCodeKey(KeyWriter& w, const VkPipelineShaderStageCreateInfo& sStage) {
    const auto* psModule = VeskFromHandle<SHADER_MODULE>(sStage.module);
    if (psModule) w.Bytes(psModule->pui32Code, psModule->sCreateInfo.codeSize);
    SpecialisationKey(w, sStage.pSpecializationInfo);
}

// The pipeline layout's numbering, which the compile turns into resource, constant and register
// numbers: its sets' descriptor mappings and memory, and its per-stage register lists.
void LayoutKey(KeyWriter& w, const PIPELINE_LAYOUT* psLayout) {
    // The marker stands where the set count would be; that count is capped at
    // PIPELINE_LAYOUT_MAX_SETS, so a missing layout does not read like a layout with sets.
    if (!psLayout) {
        w.U32(UINT32_MAX);
        return;
    }
    const uint32_t ui32Sets =
        psLayout->uChainSize < PIPELINE_LAYOUT_MAX_SETS ? psLayout->uChainSize : PIPELINE_LAYOUT_MAX_SETS;
    w.U32(ui32Sets);
    // The range array has a fixed length and is written whole, so it needs no count in front.
    for (const PIPELINE_LAYOUT_PUSH_RANGE& r : psLayout->asPushConstantRange) {
        w.U32(r.uOffset);
        w.U32(r.uSize);
    }
    w.U32(psLayout->uPushConstantStageFlags);
    for (uint32_t i = 0; i < ui32Sets; ++i) {
        const SET_LAYOUT_IN_CHAIN& sChain = psLayout->asChain[i];
        w.Words(&sChain.auBaseResourceIndex[0][0], DESCRIPTOR_STAGE_COUNT * RESOURCE_CLASS_SLOTS);
        const SET_LAYOUT* psSet = sChain.psLayout;
        // A gap in the chain is marked in the place of the mapping count, after the base resource
        // indices, which are written for a gap too.
        if (!psSet) {
            w.U32(UINT32_MAX);
            continue;
        }
        w.U32(psSet->uDescriptorMappingCount);
        for (uint32_t j = 0; j < psSet->uDescriptorMappingCount; ++j) {
            const DESCRIPTOR_MAPPING& m = psSet->psDescriptorMappings[j];
            // The first word is the mapping's entry in the sparse table or, without a table, its
            // own index. With a table {0, 5} the second mapping writes 5, without one it writes 1,
            // so layouts that differ only in this numbering get different keys.
            w.U32s({psSet->pui32SparseDescriptorMapping ? psSet->pui32SparseDescriptorMapping[j] : j, m.eType,
                    m.uFirstIndex, m.uFirstDynamicIndex, m.uDescriptorCount});
            for (const DESCRIPTOR_MAPPING_STAGE& s : m.asStage) {
                w.U32s({s.bUsed, s.uMappingIndex, s.uPrimaryOffset, s.uSecondaryOffset, s.uResourceIndex,
                        s.uSecondResourceIndex});
            }
        }
        w.Words(&psSet->auResourceCount[0][0], DESCRIPTOR_STAGE_COUNT * RESOURCE_CLASS_SLOTS);
        w.U32(psSet->uTotalSize);
        for (const SET_LAYOUT_STAGE_MEMORY& m : psSet->asStageMemory) {
            w.U32s({m.uPrimaryStart, m.uPrimarySize, m.uDynamicSize, m.uSecondaryStart, m.uSecondarySize});
        }
        w.U32s({psSet->uDynamicDescriptorCount, psSet->uBufferDescriptorCount, psSet->uImageDescriptorCount});
    }
    // Every stage is written, whether or not the pipeline uses it. Entry counts precede their
    // lists, and a null list adds no words, so nothing is read through it.
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        const PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[s];
        w.U32(psLayout->aui32SetMask[s]);
        for (const PIPELINE_LAYOUT_SET& set : st.asSet) {
            w.U32s({set.uPrimaryBase, set.uPrimarySize, set.uSecondaryBase, set.uSecondarySize, set.bSetFlag});
        }
        w.U32(st.uImageEntryCount);
        w.Words(st.psImageEntries, st.psImageEntries ? st.uImageEntryCount * PIPELINE_LAYOUT_IMAGE_ENTRY_WORDS : 0);
        w.U32(st.uSamplerEntryCount);
        w.Words(st.psSamplerEntries, st.psSamplerEntries ? st.uSamplerEntryCount * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS : 0);
        w.U32(st.uUniformBufferEntryCount);
        w.Words(st.psUniformBufferEntries,
                st.psUniformBufferEntries ? st.uUniformBufferEntryCount * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS : 0);
        w.Words(st.pui32UniformBufferDescriptor, st.pui32UniformBufferDescriptor ? st.uUniformBufferEntryCount : 0);
        w.U32(st.uStorageBufferEntryCount);
        w.Words(st.psStorageBufferEntries,
                st.psStorageBufferEntries ? st.uStorageBufferEntryCount * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS : 0);
        if (st.psBufferDescriptors) {
            // One array holds the descriptors of both buffer kinds, so the loop runs over the sum
            // of the counts: 2 uniform and 3 storage buffers give 5 descriptors.
            for (uint32_t b = 0; b < st.uUniformBufferEntryCount + st.uStorageBufferEntryCount; ++b) {
                const PIPELINE_LAYOUT_BUFFER_DESCRIPTOR& d = st.psBufferDescriptors[b];
                w.U32s({d.bDynamic, d.uBufferIndex, d.uDynamicIndex, d.uSet});
            }
        }
        if (st.psImageIndexEntries) {
            for (uint32_t i = 0; i < st.uImageEntryCount; ++i) {
                w.U32(st.psImageIndexEntries[i].uImageIndex);
                w.U32(st.psImageIndexEntries[i].uSet);
            }
        }
        w.U32(st.uPrimaryEnd);
        w.U32(st.uTotalDynamicSize);
    }
}

// What the compile reads besides the stages' code: the layout, the device's robust buffer
// access and the compile hints. A stage's entry point and stage bit follow its code.
void CompileInputsKey(KeyWriter& w, const PIPELINE_LAYOUT* psLayout) {
    const VESK_APP_HINTS sHints = VeskAppHints();
    // Hints are reduced to 0 or 1, so that different non-zero settings of one hint share a key.
    w.U32(sHints.ui32ForceF16Varyings != 0);
    w.U32(sHints.ui32DisableCompilerOptimisation != 0);
    // The device is reached through the layout; without a layout, robust buffer access is keyed as
    // 0.
    const DEVICE* psDevice = psLayout ? psLayout->sObject.psDevice : nullptr;
    w.U32(psDevice ? psDevice->sPhysicalDeviceFeatures.robustBufferAccess : 0);
    LayoutKey(w, psLayout);
}

// One module can hold several entry points, so equal code with another name or stage must give
// another key.
void StageEntryKey(KeyWriter& w, const VkPipelineShaderStageCreateInfo& sStage) {
    w.U32(sStage.stage);
    w.Text(sStage.pName);
}

// Maps a subpass to the hardware pass it was merged into: with a map of {0, 0, 1}, subpass 1 gives
// pass 0. The subpass is checked before it indexes the map, and the result before it indexes the
// passes. Unlike CurrentHWPass this needs no framebuffer, since a pipeline is created without one.
const HW_PASS* HardwarePassOf(const RENDER_PASS* psRenderPass, uint32_t ui32Subpass) {
    if (!psRenderPass || ui32Subpass >= psRenderPass->ui32SubPassCount || ui32Subpass >= VLT_MAX_SUB_PASS_COUNT) {
        return nullptr;
    }
    const uint32_t ui32Pass = psRenderPass->aui32SubpassToHWPass[ui32Subpass];
    return ui32Pass < psRenderPass->ui32HWPassCount ? &psRenderPass->psHWPasses[ui32Pass] : nullptr;
}

// The part of a graphics key the fixed-function state gives, of the create info as read: a
// pipeline that discards rasterisation has no multisample and colour-blend states to key.
void GraphicsStateKey(KeyWriter& w, const VkGraphicsPipelineCreateInfo* psInfo) {
    for (uint32_t i = 0; i < psInfo->stageCount; ++i) StageCodeKey(w, psInfo->pStages[i]);
    if (const auto* v = psInfo->pVertexInputState) {
        w.U32(v->vertexAttributeDescriptionCount);
        for (uint32_t i = 0; i < v->vertexAttributeDescriptionCount; ++i) {
            const VkVertexInputAttributeDescription& a = v->pVertexAttributeDescriptions[i];
            w.U32s({a.location, a.binding, static_cast<uint32_t>(a.format), a.offset});
        }
        w.U32(v->vertexBindingDescriptionCount);
        for (uint32_t i = 0; i < v->vertexBindingDescriptionCount; ++i) {
            const VkVertexInputBindingDescription& b = v->pVertexBindingDescriptions[i];
            w.U32s({b.binding, b.stride, static_cast<uint32_t>(b.inputRate)});
        }
    }
    if (psInfo->pInputAssemblyState) w.U32(psInfo->pInputAssemblyState->topology);
    if (const auto* r = psInfo->pRasterizationState) {
        w.U32(r->depthClampEnable);
        w.U32(r->rasterizerDiscardEnable);
    }
    if (const auto* m = psInfo->pMultisampleState) {
        w.U32(m->rasterizationSamples);
        w.U32(m->sampleShadingEnable);
        // One mask word covers sample counts up to 32.
        if (m->pSampleMask) w.U32(m->pSampleMask[0]);
        uint32_t ui32Bits;
        // The float is keyed by its bits, since a conversion to an integer would turn 0.25 and 0.5
        // both into 0.
        std::memcpy(&ui32Bits, &m->minSampleShading, 4);
        w.U32(ui32Bits);
        w.U32(m->alphaToCoverageEnable);
        w.U32(m->alphaToOneEnable);
    }
    if (const auto* c = psInfo->pColorBlendState) {
        w.U32(c->logicOpEnable);
        w.U32(c->logicOp);
        w.U32(c->attachmentCount);
        for (uint32_t i = 0; i < c->attachmentCount; ++i) {
            const VkPipelineColorBlendAttachmentState& a = c->pAttachments[i];
            const uint32_t aui32Words[8] = {a.blendEnable,  a.srcColorBlendFactor, a.dstColorBlendFactor,
                                            a.colorBlendOp, a.srcAlphaBlendFactor, a.dstAlphaBlendFactor,
                                            a.alphaBlendOp, a.colorWriteMask};
            w.Words(aui32Words, 8);
        }
    }
    // Render passes are compared by the tile layout they give the pipeline, not by handle, so
    // pipelines made against different but equal passes can share a state. A setup with two slots
    // and outputs adds 9 words: three for the setup and three for each slot.
    if (const HW_PASS* psPass = HardwarePassOf(VeskFromHandle<RENDER_PASS>(psInfo->renderPass), psInfo->subpass)) {
        if (const VARIDEX_RT_SETUP* psSetup = psPass->hMRTSetup) {
            w.U32(psSetup->ui32SlotCount);
            w.U32(psSetup->ui32TileBufferCount);
            w.U32(psSetup->ui32TileBufferSize);
            for (uint32_t i = 0; psSetup->psOutputs && i < psSetup->ui32SlotCount; ++i) {
                w.U32(psSetup->psOutputs[i].ui32Kind);
                w.U32(psSetup->psOutputs[i].ui32OutputRegister);
                w.U32(psSetup->psOutputs[i].ui32TileBufferRegister);
            }
        }
    }
}

// Caps a reference count at the attachment limit. The capped value is both written to the key and
// used as the loop bound, so the two agree.
uint32_t AttachmentRefs(uint32_t ui32Count) {
    return ui32Count < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? ui32Count : VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT;
}
// An unused reference, VK_ATTACHMENT_UNUSED, is all ones and so fails the range test; it is keyed
// as format 0, VK_FORMAT_UNDEFINED.
uint32_t AttachmentFormat(const RENDER_PASS* psRenderPass, uint32_t ui32Attachment) {
    return ui32Attachment < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? psRenderPass->asAttachments[ui32Attachment].format : 0;
}

// The formats of the subpass's colour attachments, which decide the PFO code's packing, and their
// slots in the hardware pass, the tile registers it writes.
void SubpassColoursKey(KeyWriter& w, const RENDER_PASS* psRenderPass, const HW_PASS* psPass, uint32_t ui32Subpass) {
    const SUBPASS_DESC& sSubpass = psRenderPass->psSubpasses[ui32Subpass];
    const uint32_t ui32Colours = AttachmentRefs(sSubpass.ui32ColourCount);
    w.U32(ui32Colours);
    for (uint32_t i = 0; i < ui32Colours; ++i) {
        w.U32(AttachmentFormat(psRenderPass, sSubpass.asColours[i].ui32Attachment));
        w.U32(psPass->aaui32ColourToSlot[ui32Subpass][i]);
    }
}

// The subpass's colour and input attachments, which the fragment compile reads: each input's
// format and the slot it is read from (none: from memory).
void SubpassInputsKey(KeyWriter& w, const VkGraphicsPipelineCreateInfo* psInfo) {
    const auto* psRenderPass = VeskFromHandle<RENDER_PASS>(psInfo->renderPass);
    const HW_PASS* psPass = HardwarePassOf(psRenderPass, psInfo->subpass);
    // Without a hardware pass there is nothing to index; the marker cannot equal a colour count,
    // which AttachmentRefs caps.
    if (!psPass) {
        w.U32(UINT32_MAX);
        return;
    }
    SubpassColoursKey(w, psRenderPass, psPass, psInfo->subpass);
    const SUBPASS_DESC& sSubpass = psRenderPass->psSubpasses[psInfo->subpass];
    const uint32_t ui32Inputs = AttachmentRefs(sSubpass.ui32InputCount);
    w.U32(ui32Inputs);
    for (uint32_t i = 0; i < ui32Inputs; ++i) {
        const uint32_t ui32Attachment = sSubpass.asInputs[i].ui32Attachment;
        w.U32(ui32Attachment);
        w.U32(AttachmentFormat(psRenderPass, ui32Attachment));
        w.U32(psPass->aaui32InputToSlot[psInfo->subpass][i]);
    }
}

}  // namespace

// Returns the key's size in bytes, or 0 when it passes 32 bits. With bCountOnly set pui8Out is not
// used and may be null. The order of the parts is the key's format, so both runs made by
// BuildHashKey must pass through the same calls.
uint32_t WriteGraphicsHashKey(const VkGraphicsPipelineCreateInfo* psCreateInfo, uint8_t* pui8Out,
                              uint32_t bCountOnly) {
    KeyWriter w(bCountOnly ? nullptr : pui8Out);
    // The state, entry and subpass parts all read this one adjusted copy, so a state that the
    // pipeline ignores does not split the cache.
    const VkGraphicsPipelineCreateInfo sInfo = PipelineCreateInfoAsRead(psCreateInfo);
    GraphicsStateKey(w, &sInfo);
    for (uint32_t i = 0; i < sInfo.stageCount; ++i) StageEntryKey(w, sInfo.pStages[i]);
    SubpassInputsKey(w, &sInfo);
    CompileInputsKey(w, VeskFromHandle<PIPELINE_LAYOUT>(sInfo.layout));
    return w.Size();
}

// The compute counterpart, with the same size and bCountOnly rules: one stage's code and entry
// point, then the shared compile inputs.
uint32_t WriteComputeHashKey(const VkComputePipelineCreateInfo* psCreateInfo, uint8_t* pui8Out,
                             uint32_t bCountOnly) {
    KeyWriter w(bCountOnly ? nullptr : pui8Out);
    StageCodeKey(w, psCreateInfo->stage);
    StageEntryKey(w, psCreateInfo->stage);
    CompileInputsKey(w, VeskFromHandle<PIPELINE_LAYOUT>(psCreateInfo->layout));
    return w.Size();
}

// Returns a buffer allocated from psContext that the caller must free or hand to the table. On
// failure the result is null and *pui32KeySize is 0. The create info must not change during the
// call, as it is read once for the size and once for the bytes.
void* BuildHashKey(ALLOCATION_CONTEXT* psContext, const void* pvCreateInfo, uint32_t ui32KeyType,
                   uint32_t* pui32KeySize) {
    const bool bCompute = ui32KeyType == PIPELINE_KEY_TYPE_COMPUTE;
    if (!bCompute && ui32KeyType != PIPELINE_KEY_TYPE_GRAPHICS) VESK_ASSERT_FAIL("Unsupported pipeline type");
    auto write = [&](uint8_t* pui8Out, uint32_t bCountOnly) {
        return bCompute ? WriteComputeHashKey(static_cast<const VkComputePipelineCreateInfo*>(pvCreateInfo),
                                              pui8Out, bCountOnly)
                        : WriteGraphicsHashKey(static_cast<const VkGraphicsPipelineCreateInfo*>(pvCreateInfo),
                                               pui8Out, bCountOnly);
    };
    const uint32_t keySize = write(nullptr, 1);
    *pui32KeySize = 0;
    // Zero also stands for a key too long for 32 bits, so such a pipeline gets no entry.
    if (keySize == 0) return nullptr;
    auto* pui8Key = static_cast<uint8_t*>(VeskAllocLabelled(psContext, "Pipeline cache entry key", keySize));
    if (!pui8Key) return nullptr;
    const uint32_t keySizeTemp = write(pui8Key, 0);
    // The second run writes without a bound, so its size has to match the count the buffer was
    // allocated from.
    VESK_ASSERT(keySize==keySizeTemp, "Key size mismatch");
    *pui32KeySize = keySize;
    return pui8Key;
}

// ---- The table ----------------------------------------------------------------------------------

uint32_t CacheHasKey(PIPELINE_CACHE* psPipelineCache, const void* pvKey, uint32_t ui32KeySize) {
    PIPELINE_CACHE_ENTRY* psEntry = nullptr;
    HASH_FIND(hh, psPipelineCache->psHashTable, pvKey, ui32KeySize, psEntry);
    return psEntry != nullptr;
}

// Returns 1 when the table has taken over both the key and one reference to the state. On 0, for a
// key already present or for lack of memory, both still belong to the caller, who must free them.
uint32_t CacheAddEntry(PIPELINE_CACHE* psPipelineCache, void* pvKey, uint32_t ui32KeySize, SHADER_STATE* psState) {
    if (CacheHasKey(psPipelineCache, pvKey, ui32KeySize)) return 0;
    ALLOCATION_CONTEXT sContext = psPipelineCache->sAllocContext;
    auto* psEntry = static_cast<PIPELINE_CACHE_ENTRY*>(
        VeskAllocLabelled(&sContext, "Pipeline cache entry", sizeof(PIPELINE_CACHE_ENTRY)));
    if (!psEntry) return 0;
    psEntry->psShaderState = psState;
    psEntry->pvKey = pvKey;
    psEntry->ui32KeySize = ui32KeySize;
    // The table keeps the pointer and not a copy, so the key must stay unchanged until DeleteEntry
    // frees it.
    HASH_ADD_KEYPTR(hh, psPipelineCache->psHashTable, psEntry->pvKey, psEntry->ui32KeySize, psEntry);
    // uthash leaves the handle's table null when it has no memory to insert the element. The entry
    // is then in no table and is freed directly.
    if (!psEntry->hh.tbl) {
        VeskFree(&psPipelineCache->sAllocContext, psEntry);
        return 0;
    }
    return 1;
}

namespace {

// The entry leaves the table first, because uthash follows links stored inside it. Only the
// entry's own reference to the state is given up, so a pipeline that holds another keeps its
// state.
void DeleteEntry(PIPELINE_CACHE* psPipelineCache, PIPELINE_CACHE_ENTRY* psEntry) {
    HASH_DEL(psPipelineCache->psHashTable, psEntry);
    ReleaseShaderState(psPipelineCache->sObject.psDevice, psEntry->psShaderState);
    VeskFree(&psPipelineCache->sAllocContext, psEntry->pvKey);
    VeskFree(&psPipelineCache->sAllocContext, psEntry);
}

}  // namespace

void CacheClear(PIPELINE_CACHE* psPipelineCache) {
    PIPELINE_CACHE_ENTRY* psEntry;
    PIPELINE_CACHE_ENTRY* psTmp;
    // HASH_ITER fetches the next entry into psTmp before the body runs, so the current one can be
    // freed.
    HASH_ITER(hh, psPipelineCache->psHashTable, psEntry, psTmp) DeleteEntry(psPipelineCache, psEntry);
}

// Returns a state with one reference for the caller, or null on failure. After a hit the compile
// has ended; after a miss the caller must compile and then call PublishShaderState or
// AbandonShaderState, or threads that wait for the same key stay asleep.
SHADER_STATE* FindOrCreateHashTableEntry(PIPELINE_CACHE* psPipelineCache, const void* pvCreateInfo,
                                         uint32_t ui32KeyType) {
    uint32_t ui32KeySize = 0;
    // A copy: allocating labels the context, and other threads use the cache's at the same time.
    ALLOCATION_CONTEXT sKeyContext = psPipelineCache->sAllocContext;
    void* pvKey = BuildHashKey(&sKeyContext, pvCreateInfo, ui32KeyType, &ui32KeySize);
    if (!pvKey) return nullptr;
    DEVICE* psDevice = psPipelineCache->sObject.psDevice;
    // The key is built before the lock is taken, so copying large shader code does not hold up
    // other threads.
    LMCSRVLockMutex(psPipelineCache->hMutex);
    PIPELINE_CACHE_ENTRY* psEntry = nullptr;
    HASH_FIND(hh, psPipelineCache->psHashTable, pvKey, ui32KeySize, psEntry);
    if (psEntry) {
        SHADER_STATE* psState = psEntry->psShaderState;
        // Taken while the cache's mutex is held, the same order as in AbandonShaderState; the
        // reverse order could deadlock the two.
        pthread_mutex_lock(&psState->sMutex);
        if (!psState->bResident && PipelineMakeResident(psDevice, psState) != VK_SUCCESS) {
            // A state from cache data that cannot be made resident is dropped like bad data:
            // this caller compiles the key afresh.
            pthread_mutex_unlock(&psState->sMutex);
            // The state's mutex is already unlocked here, because this can drop the last
            // reference. With psEntry null, control falls through to the miss path, still under
            // the cache's mutex.
            DeleteEntry(psPipelineCache, psEntry);
            psEntry = nullptr;
        }
    }
    if (psEntry) {
        SHADER_STATE* psState = psEntry->psShaderState;
        // Counted before the cache's mutex is released, so the state outlives its entry if the
        // compile is abandoned. With one waiter the count is 3: entry, compiling caller and
        // waiter. A failure takes away the entry's reference and the waiter's, which leaves the
        // compiling caller's.
        ++psState->ui32RefCount;
        // Must come before the wait: AbandonShaderState needs this mutex to report a failure, and
        // lookups of other keys should go on during a compile.
        LMCSRVUnlockMutex(psPipelineCache->hMutex);
        while (psState->bCompilePending) pthread_cond_wait(&psState->sCondition, &psState->sMutex);
        // Copied while the state's mutex is held, as it is tested after the unlock.
        const bool bFailed = psState->bCompileFailed != 0;
        pthread_mutex_unlock(&psState->sMutex);
        // The entry has its own equal key, so this caller's is no longer needed.
        VeskFree(&psPipelineCache->sAllocContext, pvKey);
        if (bFailed) {
            ReleaseShaderState(psDevice, psState);
            return nullptr;
        }
        return psState;
    }
    if (!psDevice) VESK_ASSERT_TEXT("psPipelineCache && psPipelineCache->sObject.psDevice", "Assert valid device");
    // The entry's reference and the caller's.
    SHADER_STATE* psState = psDevice ? NewShaderState(psDevice, "Pipeline cache entry shader state",
                                                      ui32KeyType == PIPELINE_KEY_TYPE_COMPUTE, 2)
                                     : nullptr;
    if (!psState || !CacheAddEntry(psPipelineCache, pvKey, ui32KeySize, psState)) {
        // Freed outright instead of released, since the state was created with two references and
        // neither has been handed out.
        if (psState) FreeShaderState(psDevice, psState);
        VeskFree(&psPipelineCache->sAllocContext, pvKey);
        psState = nullptr;
    }
    // Lookup and insertion happen under one hold of the mutex, so of several threads with the same
    // new key one creates the state and the others find it.
    LMCSRVUnlockMutex(psPipelineCache->hMutex);
    return psState;
}

// Ends a successful compile. The state must be complete before the call, as waiters use it as soon
// as they wake. The table does not change, so the cache's mutex is not needed.
void PublishShaderState(SHADER_STATE* psState) {
    pthread_mutex_lock(&psState->sMutex);
    psState->bCompilePending = 0;
    pthread_cond_broadcast(&psState->sCondition);
    pthread_mutex_unlock(&psState->sMutex);
}

// Ends a failed compile. The caller still owns its reference and has to release it. Threads
// already waiting see the failure and get null, while a later lookup finds no entry and compiles
// the key again.
void AbandonShaderState(PIPELINE_CACHE* psPipelineCache, SHADER_STATE* psState) {
    LMCSRVLockMutex(psPipelineCache->hMutex);
    PIPELINE_CACHE_ENTRY* psEntry;
    PIPELINE_CACHE_ENTRY* psTmp;
    // The entry this state was created for; other caches never hold a pending state.
    HASH_ITER(hh, psPipelineCache->psHashTable, psEntry, psTmp) {
        if (psEntry->psShaderState == psState) {
            // The entry's reference goes; the caller's keeps the state alive.
            DeleteEntry(psPipelineCache, psEntry);
            break;
        }
    }
    pthread_mutex_lock(&psState->sMutex);
    // Both flags change under one hold of the mutex, so a waiter that finds the compile ended also
    // sees that it failed.
    psState->bCompileFailed = 1;
    psState->bCompilePending = 0;
    // Wakes every waiter, as several threads may be asleep on the same key.
    pthread_cond_broadcast(&psState->sCondition);
    pthread_mutex_unlock(&psState->sMutex);
    LMCSRVUnlockMutex(psPipelineCache->hMutex);
}
