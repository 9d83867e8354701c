// Set layouts and pipeline layouts: the positions of every descriptor in set memory and in the
// stages' descriptor constant registers.
#include "core/descriptor.h"

#include <stdlib.h>
#include <string.h>

#include "core/device.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/sampler.h"

// Turns binding lists into fixed positions for descriptors, first in set memory and then in each
// stage's constant registers. Set layout creation sorts the bindings and works out offsets,
// resource numbers and a memory plan per stage, which live in SET_LAYOUT. Pipeline layout creation
// chains those objects, adds up their counts to size its arrays, gives every set its register
// bases and then walks the elements to write the entry lists. The second step reads the results of
// the first, so set layouts must exist before a pipeline layout is built on them. Lookups by
// binding number rely on the sorted order.
#define VESK_SOURCE_PATH "vesk/core/descriptor"

// Indexed by the driver's descriptor type, so the rows must stay in the order of that enumeration.
// The numbers are the primary dwords, the secondary dwords and the primary alignment of one
// element. A combined image sampler takes 8 primary dwords because its sampler words follow the
// image's four.
const DESCRIPTOR_TYPE_INFO g_asDescriptorTypeInfo[DESCRIPTOR_TYPE_COUNT] = {
    {"IMAGE", 4, 8, 4},
    {"IMAGE_STORAGE", 4, 8, 4},
    {"SAMPLER", 4, 0, 4},
    {"IMAGE_SAMPLER", 8, 8, 4},
    {"BUFFER", 2, 1, 2},
    {"DYNAMIC_BUFFER", 2, 1, 2},
    {"SSBO", 2, 1, 2},
    {"DYNAMIC_SSBO", 2, 1, 2},
};

// Vertex and geometry share the first driver stage, so a binding seen by either takes room there
// once. A binding visible only to tessellation matches no mask and gets no offsets.
const VkShaderStageFlags g_aui32DescriptorStageMask[DESCRIPTOR_STAGE_COUNT] = {
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_COMPUTE_BIT,
};

// The table is indexed by the Vulkan enumerant, whose core values run from 0 (sampler) to 10
// (input attachment), so its order is fixed by the API. Values beyond it, such as the large
// numbers of extension types, give DESCRIPTOR_TYPE_INVALID.
uint32_t DescriptorTypeFromVk(VkDescriptorType eType) {
    static const uint32_t kDriverType[] = {
        DESCRIPTOR_TYPE_SAMPLER,                /* sampler */
        DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER,  /* combined image sampler */
        DESCRIPTOR_TYPE_IMAGE,                  /* sampled image */
        DESCRIPTOR_TYPE_IMAGE_STORAGE,          /* storage image */
        DESCRIPTOR_TYPE_IMAGE,                  /* uniform texel buffer */
        DESCRIPTOR_TYPE_IMAGE_STORAGE,          /* storage texel buffer */
        DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        DESCRIPTOR_TYPE_STORAGE_BUFFER,
        DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
        DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
        DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER,  /* input attachment */
    };
    // The unsigned cast lets one comparison reject negative values as well as large ones.
    const uint32_t ui32Vk = static_cast<uint32_t>(eType);
    return ui32Vk < sizeof(kDriverType) / sizeof(kDriverType[0]) ? kDriverType[ui32Vk]
                                                                  : DESCRIPTOR_TYPE_INVALID;
}

namespace {

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
uint32_t Align4(uint32_t x) { return (x + 3) & ~3u; }
// Rounds by division, so the alignment need not be a power of two, but it must not be zero.
uint32_t AlignTo(uint32_t x, uint32_t a) { return (x + a - 1) / a * a; }

// Dynamic buffers count in the same class as their static forms. A combined image sampler falls to
// the default and counts as an image here; its sampler half is counted separately by the set
// layout code.
uint32_t ClassOf(uint32_t eType) {
    switch (eType) {
        case DESCRIPTOR_TYPE_SAMPLER: return RESOURCE_CLASS_SAMPLER;
        case DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        case DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: return RESOURCE_CLASS_UNIFORM_BUFFER;
        case DESCRIPTOR_TYPE_STORAGE_BUFFER:
        case DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return RESOURCE_CLASS_STORAGE_BUFFER;
        default: return RESOURCE_CLASS_IMAGE;
    }
}

// Takes the size on 64 bits so that callers can multiply counts without wrapping. A size that does
// not fit in 32 bits is refused, since the cast below would otherwise ask for a much shorter block
// than the caller goes on to fill. Callers see this as an ordinary allocation failure.
void* AllocLabelled(ALLOCATION_CONTEXT* psContext, const char* pszLabel, uint64_t ui64Size) {
    if (ui64Size > UINT32_MAX) return nullptr;
    psContext->pszDebugLabel = pszLabel;
    return VeskAlloc(psContext, static_cast<uint32_t>(ui64Size));
}

void CheckStructure(VkStructureType eGot, VkStructureType eExpected, const char* pszExpected) {
    if (eGot != eExpected) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(eGot),
                         pszExpected);
    }
}

bool UsesImmutableSamplers(VkDescriptorType eType) {
    return eType == VK_DESCRIPTOR_TYPE_SAMPLER || eType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
}

// Serves both destruction and a creation that failed part way. uDescriptorMappingCount must
// already match the length of the mapping array, which is why creation sets it before allocating
// anything. The sampler copies go first because their pointers live inside that array.
void FreeSetLayoutArrays(const ALLOCATION_CONTEXT* psContext, SET_LAYOUT* psLayout) {
    if (psLayout->psDescriptorMappings) {
        for (uint32_t i = 0; i < psLayout->uDescriptorMappingCount; ++i) {
            VeskFree(psContext, psLayout->psDescriptorMappings[i].copy_of_pImmutableSamplers);
        }
    }
    VeskFree(psContext, psLayout->psDescriptorMappings);
    VeskFree(psContext, psLayout->pui32SparseDescriptorMapping);
    // Clearing the pointers keeps a later pass from seeing freed arrays.
    psLayout->psDescriptorMappings = nullptr;
    psLayout->pui32SparseDescriptorMapping = nullptr;
}

// Steps of vkCreateDescriptorSetLayout after the object exists: mappings, offsets, dynamic
// descriptors and the memory plan. VK_ERROR_OUT_OF_HOST_MEMORY leaves arrays for the caller.
VkResult LayoutAllocateLocalRegisterOffsets(DEVICE* psDevice, ALLOCATION_CONTEXT* psContext,
                                            SET_LAYOUT* psLayout,
                                            const VkDescriptorSetLayoutCreateInfo* pCreateInfo) {
    const uint32_t uCount = pCreateInfo->bindingCount;
    // With no bindings, pBindings need not point anywhere, so nothing below may read it.
    if (uCount == 0) return VK_SUCCESS;

    psLayout->psDescriptorMappings = static_cast<DESCRIPTOR_MAPPING*>(AllocLabelled(
        psContext, "SET_LAYOUT.psDescriptorMappings", uint64_t{uCount} * sizeof(DESCRIPTOR_MAPPING)));
    if (!psLayout->psDescriptorMappings) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // A scratch copy, because the caller's list is const and may come in any order. From here on
    // every path must reach the one VeskFree of this copy, so later failures set eResult instead
    // of returning.
    auto* pBindings = static_cast<VkDescriptorSetLayoutBinding*>(AllocLabelled(
        psContext, "Descriptor set layout bindings", uint64_t{uCount} * sizeof(VkDescriptorSetLayoutBinding)));
    if (!pBindings) return VK_ERROR_OUT_OF_HOST_MEMORY;
    memcpy(pBindings, pCreateInfo->pBindings, uCount * sizeof(VkDescriptorSetLayoutBinding));
    // Offsets, resource numbers and dynamic indices are handed out in ascending binding order, and
    // the binary search in DescriptorMappingFromBinding depends on it too.
    qsort(pBindings, uCount, sizeof(VkDescriptorSetLayoutBinding), CompareDescriptorBindings);

    VkResult eResult = VK_SUCCESS;
    for (uint32_t i = 0; i < uCount; ++i) {
        // Sorted numbers without gaps from 0 equal their own index, so the first mismatch proves
        // the layout sparse. Bindings 0, 1, 2 need no table; bindings 0, 2, 5 differ at index 1
        // and store {0, 2, 5}, which makes binding 5 mapping 2.
        if (pBindings[i].binding != i) {
            psLayout->pui32SparseDescriptorMapping = static_cast<uint32_t*>(AllocLabelled(
                psContext, "psLayout->pui32SparseDescriptorMapping", uint64_t{uCount} * sizeof(uint32_t)));
            if (!psLayout->pui32SparseDescriptorMapping) {
                eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
            } else {
                for (uint32_t j = 0; j < uCount; ++j) {
                    psLayout->pui32SparseDescriptorMapping[j] = pBindings[j].binding;
                }
            }
            // The table is filled whole at the first mismatch, so there is nothing left to look
            // for.
            break;
        }
    }

    // Sizes are summed on 64 bits and bounded, so that no offset, total or byte count wraps.
    uint64_t auPrimary[DESCRIPTOR_STAGE_COUNT] = {};
    // These are running totals per stage. The secondary total has no alignment step, so secondary
    // words are packed one binding after another.
    uint64_t auSecondary[DESCRIPTOR_STAGE_COUNT] = {};
    uint32_t uBufferIndex = 0;
    uint32_t uImageIndex = 0;
    for (uint32_t i = 0; i < uCount && eResult == VK_SUCCESS; ++i) {
        const VkDescriptorSetLayoutBinding& b = pBindings[i];
        // After the sort, only two equal binding numbers can fail this test.
        if (i > 0 && !(b.binding > pBindings[i - 1].binding)) {
            VESK_ASSERT_TEXT("pBindings[uBindingIndex].binding>pBindings[uBindingIndex-1].binding",
                             "Badly ordered binding list");
        }
        DESCRIPTOR_MAPPING& m = psLayout->psDescriptorMappings[i];
        m.eType = DescriptorTypeFromVk(b.descriptorType);
        m.eVkType = b.descriptorType;
        m.uStageFlags = b.stageFlags;
        m.uDescriptorCount = b.descriptorCount;
        // Marks the binding as not numbered yet. Separate samplers, combined image samplers and
        // bindings that no stage sees keep this value.
        m.uFirstIndex = DESCRIPTOR_NO_INDEX;
        // Immutable samplers count only for sampler types; for others the pointer is ignored
        // and need not point anywhere.
        if (b.pImmutableSamplers && b.descriptorCount && UsesImmutableSamplers(b.descriptorType)) {
            // The application's array is only guaranteed to last for the call, so the sampler
            // pointers are copied. The sampler objects themselves are not duplicated.
            m.copy_of_pImmutableSamplers = static_cast<SAMPLER**>(AllocLabelled(
                psContext, "mapping->copy_of_pImmutableSamplers", uint64_t{b.descriptorCount} * sizeof(SAMPLER*)));
            if (!m.copy_of_pImmutableSamplers) {
                eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
                // Copies made for earlier bindings stay in the mappings and are released by the
                // caller through FreeSetLayoutArrays.
                break;
            }
            for (uint32_t e = 0; e < b.descriptorCount; ++e) {
                m.copy_of_pImmutableSamplers[e] = VeskFromHandle<SAMPLER>(b.pImmutableSamplers[e]);
            }
        }
        if (m.eType == DESCRIPTOR_TYPE_INVALID) {
            // Seen by no stage: writes to it are refused, registers never given.
            VESK_ERROR("Invalid descriptor type");
            continue;
        }
        const DESCRIPTOR_TYPE_INFO& t = g_asDescriptorTypeInfo[m.eType];
        const uint32_t uClass = ClassOf(m.eType);
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            DESCRIPTOR_MAPPING_STAGE& st = m.asStage[s];
            if (!(b.stageFlags & g_aui32DescriptorStageMask[s])) {
                st.bUsed = 0;
                continue;
            }
            st.bUsed = 1;
            st.uMappingIndex = i;
            // Dynamic types take no room in set memory; their primary offset is given in the later
            // loop.
            if (!DescriptorTypeIsDynamic(m.eType)) {
                // A uniform buffer followed by a combined image sampler, one element each: the
                // buffer takes primary 0-1 and secondary 0. The next primary offset rounds from 2
                // up to 4 and ends at 12, while the secondary offset is 1 and ends at 9.
                st.uPrimaryOffset = AlignTo(static_cast<uint32_t>(auPrimary[s]), t.ui32PrimaryAlign);
                auPrimary[s] = st.uPrimaryOffset + uint64_t{b.descriptorCount} * t.ui32PrimaryDwords;
                st.uSecondaryOffset = static_cast<uint32_t>(auSecondary[s]);
                auSecondary[s] += uint64_t{b.descriptorCount} * t.ui32SecondaryDwords;
                // Checked after each addition, so both totals are within the limit when the next
                // binding casts them to 32 bits.
                if (auPrimary[s] > SET_LAYOUT_MAX_DWORDS || auSecondary[s] > SET_LAYOUT_MAX_DWORDS) {
                    VESK_ERROR("Set layout larger than %u dwords", SET_LAYOUT_MAX_DWORDS);
                    eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
                    // Leaves only the stage loop; the outer loop then stops on eResult.
                    break;
                }
            }
            // Resource numbers count elements per stage and class, so the same binding may have
            // different numbers in two stages.
            st.uResourceIndex = psLayout->auResourceCount[s][uClass];
            psLayout->auResourceCount[s][uClass] += b.descriptorCount;
            // The range tests rely on the enumeration's order: images first, then the samplers,
            // then the buffer types. The first stage that sees a binding gives it uFirstIndex and
            // later stages reuse it, so that number holds for the whole set, with buffers and
            // images counted apart.
            if (m.eType >= DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
                if (m.uFirstIndex == DESCRIPTOR_NO_INDEX) {
                    m.uFirstIndex = uBufferIndex;
                    uBufferIndex += b.descriptorCount;
                }
            } else if (m.eType <= DESCRIPTOR_TYPE_IMAGE_STORAGE) {
                if (m.uFirstIndex == DESCRIPTOR_NO_INDEX) {
                    m.uFirstIndex = uImageIndex;
                    uImageIndex += b.descriptorCount;
                }
            } else if (m.eType == DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER) {
                // The sampler half takes its own numbers from the sampler class, shared with the
                // separate samplers of this stage.
                st.uSecondResourceIndex = psLayout->auResourceCount[s][RESOURCE_CLASS_SAMPLER];
                psLayout->auResourceCount[s][RESOURCE_CLASS_SAMPLER] += b.descriptorCount;
            } else {
                // A separate sampler has only one resource number, so both fields carry it.
                st.uSecondResourceIndex = st.uResourceIndex;
            }
        }
    }

    // Dynamic buffers keep their words in the stages' dynamic areas, filled at record time.
    const bool bRobust = psDevice && psDevice->sPhysicalDeviceFeatures.robustBufferAccess;
    uint32_t uDynamicIndex = 0;
    uint32_t auDynamicSize[DESCRIPTOR_STAGE_COUNT] = {};
    for (uint32_t i = 0; i < uCount && eResult == VK_SUCCESS; ++i) {
        DESCRIPTOR_MAPPING& m = psLayout->psDescriptorMappings[i];
        if (m.eType == DESCRIPTOR_TYPE_INVALID || !DescriptorTypeIsDynamic(m.eType)) continue;
        // Written as a subtraction because uDynamicIndex stays at or below the limit, whereas
        // adding a huge count to it could wrap. Bindings that no stage sees count as well.
        if (m.uDescriptorCount > SET_LAYOUT_MAX_DYNAMIC_DESCRIPTORS - uDynamicIndex) {
            VESK_ERROR("More than %u dynamic buffers in a set layout", SET_LAYOUT_MAX_DYNAMIC_DESCRIPTORS);
            eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
            break;
        }
        for (uint32_t j = 0; j < m.uDescriptorCount; ++j) {
            // Maps a flat dynamic index back to its binding and element, in the order Vulkan uses
            // for dynamic offsets. The entry holds the mapping's address, so the mapping array
            // must not be moved afterwards.
            psLayout->asDynamicDescriptors[uDynamicIndex + j] = {&m, j};
        }
        m.uFirstDynamicIndex = uDynamicIndex;
        const DESCRIPTOR_TYPE_INFO& t = g_asDescriptorTypeInfo[m.eType];
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            if (!m.asStage[s].bUsed) continue;
            // Counts from the start of this set's own dynamic area in the stage. Two dynamic
            // buffers add 4 dwords without robust access and 6 with it, because the secondary word
            // then sits beside the primary ones. LayoutCalculateInRegisterOffsets must step by the
            // same amounts.
            m.asStage[s].uPrimaryOffset = auDynamicSize[s];
            auDynamicSize[s] += m.uDescriptorCount *
                                (t.ui32PrimaryDwords + (bRobust ? t.ui32SecondaryDwords : 0));
        }
        uDynamicIndex += m.uDescriptorCount;
    }
    psLayout->uDynamicDescriptorCount = uDynamicIndex;
    psLayout->uBufferDescriptorCount = uBufferIndex;
    psLayout->uImageDescriptorCount = uImageIndex;
    // Placed before the result is tested, so that success and failure both release the scratch
    // list.
    VeskFree(psContext, pBindings);
    if (eResult != VK_SUCCESS) return eResult;

    // Memory plan: per stage the primary area then the secondary area, each starting on 4 dwords.
    uint32_t uNext = 0;
    // With 12 primary and 9 secondary dwords in the first stage, its primary area starts at 0 and
    // its secondary area at 12. That ends at 21, so the next stage starts at 24. The dynamic size
    // is recorded but takes no room in this plan.
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        SET_LAYOUT_STAGE_MEMORY& mem = psLayout->asStageMemory[s];
        mem.uPrimaryStart = Align4(uNext);
        mem.uPrimarySize = static_cast<uint32_t>(auPrimary[s]);
        mem.uDynamicSize = auDynamicSize[s];
        mem.uSecondaryStart = Align4(mem.uPrimaryStart + mem.uPrimarySize);
        mem.uSecondarySize = static_cast<uint32_t>(auSecondary[s]);
        uNext = mem.uSecondaryStart + mem.uSecondarySize;
    }
    psLayout->uTotalSize = uNext;
    // The earlier checks bound each area alone; this one bounds their sum over the stages, padding
    // included.
    if (uNext > SET_LAYOUT_MAX_DWORDS) {
        VESK_ERROR("Set layout larger than %u dwords", SET_LAYOUT_MAX_DWORDS);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return VK_SUCCESS;
}

void FreePipelineLayoutArrays(const ALLOCATION_CONTEXT* psContext, PIPELINE_LAYOUT* psLayout) {
    for (PIPELINE_LAYOUT_STAGE& st : psLayout->asStage) {
        VeskFree(psContext, st.psImageEntries);
        VeskFree(psContext, st.psSamplerEntries);
        VeskFree(psContext, st.psUniformBufferEntries);
        VeskFree(psContext, st.psStorageBufferEntries);
        VeskFree(psContext, st.psBufferDescriptors);
        VeskFree(psContext, st.psImageIndexEntries);
        VeskFree(psContext, st.pui32UniformBufferDescriptor);
        // Resets the counts together with the pointers, so no stage is left with a count for an
        // array that is gone.
        st = PIPELINE_LAYOUT_STAGE{};
    }
}

// Every element's constant registers, in set, binding and element order per stage.
void LayoutCalculateInRegisterOffsets(PIPELINE_LAYOUT* psLayout, bool bRobust) {
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[s];
        // Secondary words begin where the stage's last primary area ends, so uPrimaryEnd and every
        // uPrimaryBase must be set before this runs. Here u is the next secondary register, d the
        // next dynamic register and c the next buffer descriptor. All three run on across the sets
        // of the chain.
        uint32_t u = st.uPrimaryEnd;
        uint32_t d = 0;
        uint32_t c = 0;
        uint32_t uImageIndexCount = 0;
        for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
            const SET_LAYOUT* psSet = psLayout->asChain[i].psLayout;
            PIPELINE_LAYOUT_SET& set = st.asSet[i];
            set.uSecondaryBase = u;
            set.uSecondarySize = psSet->asStageMemory[s].uSecondarySize;
            for (uint32_t mi = 0; mi < psSet->uDescriptorMappingCount; ++mi) {
                const DESCRIPTOR_MAPPING& m = psSet->psDescriptorMappings[mi];
                const DESCRIPTOR_MAPPING_STAGE& ms = m.asStage[s];
                if (!ms.bUsed) continue;
                // Keeps a type without a table row from indexing past g_asDescriptorTypeInfo.
                if (m.eType >= DESCRIPTOR_TYPE_COUNT) {
                    VESK_ERROR("Invalid descriptor type");
                    continue;
                }
                const DESCRIPTOR_TYPE_INFO& t = g_asDescriptorTypeInfo[m.eType];
                for (uint32_t k = 0; k < m.uDescriptorCount; ++k) {
                    // K is the element's first primary register and J its first secondary one.
                    // With a primary base of 4, a binding offset of 4 and 8 dwords per element,
                    // element 1 has K = 16.
                    const uint32_t K = set.uPrimaryBase + ms.uPrimaryOffset + k * t.ui32PrimaryDwords;
                    const uint32_t J = set.uSecondaryBase + ms.uSecondaryOffset + k * t.ui32SecondaryDwords;
                    // Entries are written without a bounds check: the arrays were sized from the
                    // class counts of the same set layouts, so this walk must visit exactly the
                    // elements counted there. For K = 8 and J = 19 the entry is {8, 19, 21, 22,
                    // 23, 24, 25}; J + 1 is not listed.
                    auto appendImage = [&]() {
                        uint32_t* e = &st.psImageEntries[st.uImageEntryCount++ * PIPELINE_LAYOUT_IMAGE_ENTRY_WORDS];
                        e[0] = K;
                        e[1] = J;
                        for (uint32_t w = 2; w < 7; ++w) e[w] = J + w;
                    };
                    auto appendPair = [](uint32_t* pui32Entries, uint32_t* puCount, uint32_t a, uint32_t b) {
                        uint32_t* e = &pui32Entries[(*puCount)++ * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS];
                        e[0] = a;
                        e[1] = b;
                    };
                    switch (m.eType) {
                        case DESCRIPTOR_TYPE_IMAGE:
                        case DESCRIPTOR_TYPE_IMAGE_STORAGE: {
                            appendImage();
                            set.bSetFlag = 0;
                            // Only separate images get an index entry. The array is sized by the
                            // image class, which includes combined image samplers, so it may be
                            // longer than what is filled.
                            st.psImageIndexEntries[uImageIndexCount++] = {m.uFirstIndex + k, i};
                            break;
                        }
                        case DESCRIPTOR_TYPE_SAMPLER:
                            // A separate sampler has no second register to name, so that word is
                            // all ones.
                            appendPair(st.psSamplerEntries, &st.uSamplerEntryCount, K, 0xFFFFFFFFu);
                            // Image, sampler and combined elements each overwrite the flag and
                            // buffers leave it alone. Its final value comes from the last such
                            // element visited, or stays at the initial 1 if there is none.
                            set.bSetFlag = (K != 0xFFFFFFFEu) ? 1 : 0;
                            break;
                        case DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER:
                            appendImage();
                            // The image's primary words occupy K to K + 3 of the eight, so the
                            // sampler's registers start at K + 4.
                            appendPair(st.psSamplerEntries, &st.uSamplerEntryCount, K + 4, K + 6);
                            set.bSetFlag = 0;
                            break;
                        case DESCRIPTOR_TYPE_UNIFORM_BUFFER:
                        case DESCRIPTOR_TYPE_STORAGE_BUFFER:
                            st.psBufferDescriptors[c] = {0, m.uFirstIndex + k, 0, i};
                            if (m.eType == DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                                appendPair(st.psStorageBufferEntries, &st.uStorageBufferEntryCount, K, J);
                            } else {
                                // Must come before appendPair, which advances the count used as
                                // the index here. It links the uniform entry to its place in the
                                // descriptor list, which storage buffers share.
                                st.pui32UniformBufferDescriptor[st.uUniformBufferEntryCount] = c;
                                appendPair(st.psUniformBufferEntries, &st.uUniformBufferEntryCount, K, J);
                            }
                            ++c;
                            break;
                        default: {  // the dynamic types
                            // The leading 1 marks a dynamic buffer. The third value is the dynamic
                            // index within its own set, not across the chain, so it is only
                            // meaningful together with set number i.
                            st.psBufferDescriptors[c] = {1, m.uFirstIndex + k, m.uFirstDynamicIndex + k, i};
                            uint32_t a = d;
                            uint32_t b = bRobust ? d + 2 : J;
                            // With robust access the first dynamic buffer takes registers 0-2 and
                            // the second has a = 3 and b = 5. Without it the step is 2. Either way
                            // the steps add up to the uDynamicSize values summed over the chain.
                            d += bRobust ? 3 : 2;
                            if (m.eType == DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
                                st.pui32UniformBufferDescriptor[st.uUniformBufferEntryCount] = c;
                                appendPair(st.psUniformBufferEntries, &st.uUniformBufferEntryCount, a, b);
                            } else {
                                appendPair(st.psStorageBufferEntries, &st.uStorageBufferEntryCount, a, b);
                            }
                            ++c;
                            break;
                        }
                    }
                }
            }
            // Advances by the size of the whole area, so the next set's secondary registers follow
            // directly, without alignment.
            u += set.uSecondarySize;
        }
    }
}

// ---- Information-level dumps --------------------------------------------------------------------
// Built and passed to the log routine at every creation; the routine writes no information-level
// message, so they never reach the log.

const char* const kStageName[DESCRIPTOR_STAGE_COUNT] = {"Vertex", "Fragment", "Compute"};

// The range test lets bindings of an invalid type be printed without reading past the table.
const char* TypeText(uint32_t eType) {
    return eType < DESCRIPTOR_TYPE_COUNT ? g_asDescriptorTypeInfo[eType].pszText : "INVALID";
}

// The reverse of DescriptorMappingFromBinding: takes a mapping index and gives the application's
// binding number. Without a sparse table the two are equal.
uint32_t BindingNumber(const SET_LAYOUT* psLayout, uint32_t ui32Mapping) {
    return psLayout->pui32SparseDescriptorMapping ? psLayout->pui32SparseDescriptorMapping[ui32Mapping] : ui32Mapping;
}

// Where a set's words lie in its memory: the stages' areas, then each binding's offsets and
// resource numbers in the stages that see it.
void DumpSetLayoutMemory(const SET_LAYOUT* psLayout) {
    VESK_INFO("=== SET_LAYOUT ===");
    VESK_INFO(" in memory:");
    VESK_INFO("  total %u dwords, %u dynamic descriptors, %u buffer descriptors", psLayout->uTotalSize,
              psLayout->uDynamicDescriptorCount, psLayout->uBufferDescriptorCount);
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        const SET_LAYOUT_STAGE_MEMORY& m = psLayout->asStageMemory[s];
        VESK_INFO("  %-8s primary %u+%u dynamic %u secondary %u+%u", kStageName[s], m.uPrimaryStart, m.uPrimarySize,
                  m.uDynamicSize, m.uSecondaryStart, m.uSecondarySize);
    }
    for (uint32_t i = 0; i < psLayout->uDescriptorMappingCount; ++i) {
        const DESCRIPTOR_MAPPING& m = psLayout->psDescriptorMappings[i];
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            const DESCRIPTOR_MAPPING_STAGE& ms = m.asStage[s];
            if (!ms.bUsed) continue;
            VESK_INFO("  binding %u %s[%u] %-8s primary +%u secondary +%u resource %u/%u", BindingNumber(psLayout, i),
                      TypeText(m.eType), m.uDescriptorCount, kStageName[s], ms.uPrimaryOffset, ms.uSecondaryOffset,
                      ms.uResourceIndex, ms.uSecondResourceIndex);
        }
    }
}

// A pipeline layout: each set of the chain in memory, then the constant registers its elements
// take in each stage (the first registers of element 0 of every binding the stage sees).
void DumpPipelineLayout(const PIPELINE_LAYOUT* psLayout) {
    for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
        const SET_LAYOUT* psSet = psLayout->asChain[i].psLayout;
        DumpSetLayoutMemory(psSet);
        VESK_INFO(" in registers:");
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            const PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[s];
            const PIPELINE_LAYOUT_SET& set = st.asSet[i];
            VESK_INFO("  set %u %-8s primary %u+%u secondary %u+%u dynamic %u", i, kStageName[s], set.uPrimaryBase,
                      set.uPrimarySize, set.uSecondaryBase, set.uSecondarySize, st.uTotalDynamicSize);
            for (uint32_t mi = 0; mi < psSet->uDescriptorMappingCount; ++mi) {
                const DESCRIPTOR_MAPPING& m = psSet->psDescriptorMappings[mi];
                const DESCRIPTOR_MAPPING_STAGE& ms = m.asStage[s];
                if (!ms.bUsed) continue;
                // For dynamic buffers only the offset inside the set's own dynamic area is
                // printed. The actual register also depends on the dynamic areas of earlier sets.
                if (DescriptorTypeIsDynamic(m.eType)) {
                    VESK_INFO("  binding %u %s[%u] %-8s dynamic +%u", BindingNumber(psSet, mi), TypeText(m.eType),
                              m.uDescriptorCount, kStageName[s], ms.uPrimaryOffset);
                } else {
                    VESK_INFO("  binding %u %s[%u] %-8s c%u c%u", BindingNumber(psSet, mi), TypeText(m.eType),
                              m.uDescriptorCount, kStageName[s], set.uPrimaryBase + ms.uPrimaryOffset,
                              set.uSecondaryBase + ms.uSecondaryOffset);
                }
            }
        }
    }
}

}  // namespace

// Compares instead of subtracting, because the difference of two unsigned numbers does not fit an
// int: 0xFFFFFFFF minus 0 would come out as -1 and sort first.
int CompareDescriptorBindings(const void* pvA, const void* pvB) {
    const uint32_t a = static_cast<const VkDescriptorSetLayoutBinding*>(pvA)->binding;
    const uint32_t b = static_cast<const VkDescriptorSetLayoutBinding*>(pvB)->binding;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Returns null for a number the layout does not have, so callers must be ready for that. Dense
// layouts index directly, while sparse ones search the ascending table, whose positions match
// those of the mapping array.
DESCRIPTOR_MAPPING* DescriptorMappingFromBinding(const SET_LAYOUT* psLayout, uint32_t binding) {
    if (!psLayout->pui32SparseDescriptorMapping) {
        // A binding past a dense layout names no mapping: refused rather than read past the array.
        if (binding >= psLayout->uDescriptorMappingCount) {
            VESK_ASSERT_TEXT("binding < psLayout->uDescriptorMappingCount", "Binding out of range");
            return nullptr;
        }
        return &psLayout->psDescriptorMappings[binding];
    }
    // Signed 64-bit bounds let hi drop to -1 when the number is below the first entry, and keep lo
    // + hi from wrapping. Searching {0, 2, 5} for 5 reads 2 at index 1, moves lo to 2 and returns
    // mapping 2.
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(psLayout->uDescriptorMappingCount) - 1;
    while (hi >= lo) {
        const int64_t middle = (lo + hi) >> 1;
        const uint32_t uNumber = psLayout->pui32SparseDescriptorMapping[middle];
        if (uNumber < binding) {
            lo = middle + 1;
        } else if (uNumber > binding) {
            hi = middle - 1;
        } else {
            return &psLayout->psDescriptorMappings[middle];
        }
    }
    VESK_ASSERT_FAIL("Binding not found");
    return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorSetLayout(
    VkDevice device, const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
    const VkAllocationCallbacks* pAllocator, VkDescriptorSetLayout* pSetLayout) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    CheckStructure(pCreateInfo->sType, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                   "VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO");
    // A pNext chain or creation flags are only logged; creation goes on without them.
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");
    // Carries the instance's, the device's and this call's callbacks together. The label is filled
    // in by AllocLabelled before each array is requested.
    ALLOCATION_CONTEXT sContext{psDevice->sAllocationContext.psInstanceCallbacks,
                                psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                                VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_SET_LAYOUT, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psLayout = reinterpret_cast<SET_LAYOUT*>(psObject);
    // Set ahead of the helper, so that cleanup after a partial failure knows how many mappings to
    // walk.
    psLayout->uDescriptorMappingCount = pCreateInfo->bindingCount;
    eResult = LayoutAllocateLocalRegisterOffsets(psDevice, &sContext, psLayout, pCreateInfo);
    if (eResult != VK_SUCCESS) {
        // The object has not been added to the metrics yet, so freeing the arrays and then the
        // object undoes the whole creation.
        FreeSetLayoutArrays(&sContext, psLayout);
        VeskFree(&sContext, psLayout);
        return eResult;
    }
    DumpSetLayoutMemory(psLayout);
    *pSetLayout = VeskToHandle<VkDescriptorSetLayout>(psLayout);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    return VK_SUCCESS;
}

void DescriptorSetLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psLayout = static_cast<SET_LAYOUT*>(pvObject);
    FreeSetLayoutArrays(psContext, psLayout);
    VeskFree(psContext, psLayout);
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineLayout(VkDevice device,
                                                      const VkPipelineLayoutCreateInfo* pCreateInfo,
                                                      const VkAllocationCallbacks* pAllocator,
                                                      VkPipelineLayout* pPipelineLayout) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    CheckStructure(pCreateInfo->sType, VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                   "VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO");
    // The chain holds at most maxBoundDescriptorSets layouts; more would run past it.
    if (pCreateInfo->setLayoutCount > PIPELINE_LAYOUT_MAX_SETS) {
        VESK_ERROR("More than %u set layouts in a pipeline layout", PIPELINE_LAYOUT_MAX_SETS);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    ALLOCATION_CONTEXT sContext{psDevice->sAllocationContext.psInstanceCallbacks,
                                psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                                VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_PIPELINE_LAYOUT, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psLayout = reinterpret_cast<PIPELINE_LAYOUT*>(psObject);

    // A range is copied to every driver stage its flags touch: one with vertex and fragment bits
    // fills two slots.
    for (uint32_t r = 0; r < pCreateInfo->pushConstantRangeCount; ++r) {
        const VkPushConstantRange& range = pCreateInfo->pPushConstantRanges[r];
        psLayout->uPushConstantStageFlags |= range.stageFlags;
        for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
            if (range.stageFlags & g_aui32DescriptorStageMask[s]) {
                psLayout->asPushConstantRange[s] = {range.offset, range.size};
            }
        }
    }

    psLayout->uChainSize = pCreateInfo->setLayoutCount;
    for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
        // The chain keeps pointers to the set layouts, not copies, and the sizing and register
        // steps below read through them.
        psLayout->asChain[i].psLayout = VeskFromHandle<SET_LAYOUT>(pCreateInfo->pSetLayouts[i]);
        if (psLayout->asChain[i].psLayout->sObject.eType != OBJECT_TYPE_SET_LAYOUT) {
            VESK_ASSERT_TEXT("(((OBJECT *)psPipelineLayout->asChain[i].psLayout)->eType==OBJECT_TYPE_SET_LAYOUT)",
                             "Invalid internal object type");
        }
    }

    sContext.pszDebugLabel = "";
    bool bFailed = false;
    // First pass: counts the stage's resources and allocates its arrays without writing entries.
    // It stops after the first stage with a failed allocation.
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT && !bFailed; ++s) {
        psLayout->aui32SetMask[s] = 0;
        static const uint32_t kClasses[] = {RESOURCE_CLASS_IMAGE, RESOURCE_CLASS_UNIFORM_BUFFER,
                                            RESOURCE_CLASS_SAMPLER, RESOURCE_CLASS_STORAGE_BUFFER};
        uint32_t auTotal[RESOURCE_CLASS_SLOTS] = {};
        for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
            SET_LAYOUT_IN_CHAIN& link = psLayout->asChain[i];
            bool bAny = false;
            for (uint32_t uClass : kClasses) {
                // The base is the total of the earlier sets. If set 0 has 2 images and set 1 has
                // 3, set 1 starts at image 2 and the arrays are sized for 5.
                link.auBaseResourceIndex[s][uClass] = auTotal[uClass];
                auTotal[uClass] += link.psLayout->auResourceCount[s][uClass];
                bAny = bAny || link.psLayout->auResourceCount[s][uClass] != 0;
            }
            // Bit i says that set i has at least one resource in this stage, so a set without any
            // can be told apart by the mask alone.
            if (bAny) psLayout->aui32SetMask[s] |= 1u << i;
        }
        PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[s];
        // Widened so that the byte counts below are computed on 64 bits and reach AllocLabelled's
        // size test unwrapped.
        const uint64_t uImages = auTotal[RESOURCE_CLASS_IMAGE];
        const uint64_t uSamplers = auTotal[RESOURCE_CLASS_SAMPLER];
        const uint64_t uUniform = auTotal[RESOURCE_CLASS_UNIFORM_BUFFER];
        const uint64_t uStorage = auTotal[RESOURCE_CLASS_STORAGE_BUFFER];
        // Records a failure instead of returning, so the one check after the loop can release
        // whatever was obtained.
        auto alloc = [&](uint64_t uBytes) {
            void* pv = AllocLabelled(&sContext, "", uBytes);
            if (!pv) bFailed = true;
            return pv;
        };
        if (uImages) {
            st.psImageEntries = static_cast<uint32_t*>(alloc(uImages * PIPELINE_LAYOUT_IMAGE_ENTRY_WORDS * 4));
            st.psImageIndexEntries =
                static_cast<PIPELINE_LAYOUT_IMAGE_INDEX*>(alloc(uImages * sizeof(PIPELINE_LAYOUT_IMAGE_INDEX)));
        }
        // Uniform and storage buffers, static or dynamic, share this list because the register
        // walk numbers them with a single counter.
        if (uUniform + uStorage) {
            st.psBufferDescriptors = static_cast<PIPELINE_LAYOUT_BUFFER_DESCRIPTOR*>(
                alloc((uUniform + uStorage) * sizeof(PIPELINE_LAYOUT_BUFFER_DESCRIPTOR)));
        }
        if (uUniform) {
            st.pui32UniformBufferDescriptor = static_cast<uint32_t*>(alloc(uUniform * 4));
            st.psUniformBufferEntries = static_cast<uint32_t*>(alloc(uUniform * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS * 4));
        }
        if (uStorage) {
            st.psStorageBufferEntries = static_cast<uint32_t*>(alloc(uStorage * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS * 4));
        }
        if (uSamplers) {
            st.psSamplerEntries = static_cast<uint32_t*>(alloc(uSamplers * PIPELINE_LAYOUT_PAIR_ENTRY_WORDS * 4));
        }
    }
    if (bFailed) {
        FreePipelineLayoutArrays(&sContext, psLayout);
        VeskFree(&sContext, psLayout);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }

    // Registers run as dynamic words, then the sets' primary areas, then their secondary areas.
    // With 3 dynamic words and primary sizes 12 and 2, set 0 starts at 4 and set 1 at 16;
    // uPrimaryEnd is 18, where set 0's secondary words begin.
    for (uint32_t s = 0; s < DESCRIPTOR_STAGE_COUNT; ++s) {
        PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[s];
        st.uTotalDynamicSize = 0;
        for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
            st.uTotalDynamicSize += psLayout->asChain[i].psLayout->asStageMemory[s].uDynamicSize;
        }
        uint32_t r = st.uTotalDynamicSize;
        for (uint32_t i = 0; i < psLayout->uChainSize; ++i) {
            PIPELINE_LAYOUT_SET& set = st.asSet[i];
            set.bSetFlag = 1;
            // Offsets inside a set were aligned relative to the start of its area, so a base on
            // four registers keeps them aligned in the register file too.
            set.uPrimaryBase = Align4(r);
            set.uPrimarySize = psLayout->asChain[i].psLayout->asStageMemory[s].uPrimarySize;
            r = set.uPrimaryBase + set.uPrimarySize;
        }
        st.uPrimaryEnd = r;
    }
    // The robust setting must be the one the set layouts were sized with, or the dynamic registers
    // would not match uTotalDynamicSize.
    LayoutCalculateInRegisterOffsets(psLayout, psDevice->sPhysicalDeviceFeatures.robustBufferAccess != 0);

    DumpPipelineLayout(psLayout);
    *pPipelineLayout = VeskToHandle<VkPipelineLayout>(psLayout);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    return VK_SUCCESS;
}

// Frees only what the pipeline layout allocated itself; the set layouts in its chain are separate
// objects and are left alone.
void PipelineLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psLayout = static_cast<PIPELINE_LAYOUT*>(pvObject);
    FreePipelineLayoutArrays(psContext, psLayout);
    VeskFree(psContext, psLayout);
}
