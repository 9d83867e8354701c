// Binding commands and the descriptor mapping: binds only store values and raise dirty marks; the
// first draw or dispatch that finds a stage's bindings changed builds that stage's uniform data
// segment here, one value per constant-map entry. No lock: the command buffer is the caller's.
#include "core/pipeline_state.h"

#include <cstring>

#include "core/buffer.h"
#include "core/command.h"
#include "core/compute.h"
#include "core/descriptor.h"
#include "core/device.h"
#include "core/pipeline.h"
#include "pds/doz_pds.h"

// Stores what the binding commands set and, when a draw or dispatch asks for it, turns one stage's
// bindings into the data segment its uniform program reads. A bind writes values into the command
// buffer and raises dirty and touched marks. SetupDescriptorMappings later picks the stage, looks
// for an equal segment built earlier, and otherwise lets a Mapper walk the constant map and write
// each value. Push constants have to be uploaded before that, because segments hold the address of
// the uploaded block. The reset functions at the end of a recording or subpass use the touched
// marks to limit their work.
#define VESK_SOURCE_PATH "vesk/core/pipeline_state"

namespace {

// A buffer load's DMA control word without its size (pds_dmactl::SIZE): what a load that writes
// a size of its own keeps of the word the program was built with.
constexpr uint32_t kDMAControlWithoutSize = ~pds_dmactl::SIZE.Trunc(~0u);

// What a mapping reads for one stage.
struct StageView {
    // The stage's part of the pipeline's shader state, which holds the constant map walked here.
    const PIPELINE_STAGE_STATE* psStage;
    const PIPELINE_LAYOUT* psLayout;
    // Points at the address field inside the command buffer, so taking space for the segment
    // updates what the draw or dispatch reads with no further copy.
    uint64_t* pui64UniformData;
    // The blocks are indexed by Vulkan stage bit: 0 for vertex, 4 for fragment and 5 for compute,
    // the same indices vkCmdPushConstants writes to.
    const PUSH_CONSTANT_BLOCK* psPush;
    // Indexes the per-stage tables of the layouts. It is not the index into the shader state,
    // where a compute pipeline's only stage used here is number 0.
    uint32_t ui32Stage;  // driver stage: 0 vertex, 1 fragment, 2 compute
};

// Fills the view and returns false when no pipeline, or one without a shader state, is bound; the
// caller treats that as nothing to do. An unknown stage is reported and handled as the fragment
// stage.
bool SelectStage(COMMAND_BUFFER* cb, uint32_t stage, StageView* v) {
    if (stage == MAPPING_STAGE_COMPUTE) {
        const COMPUTE_PIPELINE* p = cb->psComputePipeline;
        if (!p || !p->psShaderState) return false;
        *v = {&p->psShaderState->asStage[0], p->psLayout, &cb->ui64ComputeUniformDataAddress, &cb->asPushConstants[5], 2};
        return true;
    }
    if (stage != MAPPING_STAGE_VERTEX && stage != MAPPING_STAGE_FRAGMENT) {
        VESK_ERROR("Invalid stage for descriptor mappings");
        stage = MAPPING_STAGE_FRAGMENT;
    }
    const GRAPHICS_PIPELINE* p = cb->psPipeline;
    if (!p || !p->psShaderState) return false;
    if (stage == MAPPING_STAGE_VERTEX) {
        *v = {&p->psShaderState->asStage[0], p->psLayout, &cb->ui64VertexUniformDataAddress, &cb->asPushConstants[0], 0};
    } else {
        *v = {&p->psShaderState->asStage[1], p->psLayout, &cb->ui64FragmentUniformDataAddress, &cb->asPushConstants[4],
              1};
    }
    return true;
}

// Dwords of pool row 0 for a small driver buffer the uniform program DMAs from.
VkResult TakeStateDwords(COMMAND_BUFFER* cb, uint32_t count, uint32_t** words, uint64_t* addr) {
    return VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, count, words, addr);
}

// Builds one data segment from one stage's constant map. An object serves a single Run, since what
// it learns on the way, whether the result can be kept and which sets it read, holds for that
// segment only.
class Mapper {
public:
    Mapper(COMMAND_BUFFER* cb, const StageView& view, uint32_t bindPoint, uint64_t countAddress, bool hasCompute)
        : cb_(cb), v_(view), bindings_(cb->asDescriptorSetBindings[bindPoint]), countAddress_(countAddress),
          hasCompute_(hasCompute) {}

    VkResult Run(PDS_DATA_SEGMENT data) {
        const PIPELINE_STAGE_STATE& s = *v_.psStage;
        const VESK_PDS_CONST_MAP_ENTRY* e = s.sUniformProgramInfo.psConstMap;
        const uint32_t n = s.sUniformProgramInfo.ui32ConstMapCount;
        // An entry may use up the one after it, as an address and its control word are decided
        // together. With a constant buffer at 0 and its literal at 1, consumed is 1 and the walk
        // goes on at 2, so the adjusted control word is not overwritten with the original.
        for (uint32_t i = 0; i < n; ++i) {
            VkResult result = VK_SUCCESS;
            uint32_t consumed = 0;
            // Two kinds of failure are kept apart. False means the entry could not be written: it
            // is reported, the segment is barred from the cache, and the walk goes on. A failed
            // allocation arrives through result and ends the walk.
            if (!Entry(data, e + i, n - i, &consumed, &result)) {
                VESK_ERROR("Corrupt data section map");
                reusable_ = false;
            }
            if (result != VK_SUCCESS) return result;
            i += consumed;
        }
        return VK_SUCCESS;
    }

    // Whether the segment is built from the stage, the layout and the bindings of sets 0 to
    // SetsRead() - 1 alone, so that the same inputs would build the same words.
    bool Reusable() const { return reusable_; }
    // One more than the highest set number looked up. A map that reads sets 0 and 2 gives 3, so
    // set 1 is compared as well when the cache is searched.
    uint32_t SetsRead() const { return setsRead_; }

private:
    const DESCRIPTOR_SET_BINDING* Bound(uint32_t set) {
        // A set number outside the array cannot be part of a cache key, so the segment is not
        // kept.
        if (set >= VESK_MAX_BOUND_DESCRIPTOR_SETS) {
            reusable_ = false;
            return nullptr;
        }
        // Recorded before the null test, because an unbound set is an input too: once something is
        // bound there, a segment built without it must no longer match.
        if (set + 1 > setsRead_) setsRead_ = set + 1;
        if (!bindings_[set].psSet) return nullptr;
        return &bindings_[set];
    }

    const PIPELINE_LAYOUT_STAGE& LayoutStage() const { return v_.psLayout->asStage[v_.ui32Stage]; }

    // The buffer record and dynamic offset of buffer descriptor d of this stage; null when its set
    // is not bound.
    const DESCRIPTOR_SET_BUFFER* Buffer(uint32_t d, uint64_t* dynamicOffset) {
        // The map names a descriptor by its index in this stage's table; the table gives the set,
        // the buffer record in it and the dynamic offset's place.
        const PIPELINE_LAYOUT_BUFFER_DESCRIPTOR& bd = LayoutStage().psBufferDescriptors[d];
        const DESCRIPTOR_SET_BINDING* b = Bound(bd.uSet);
        // A set without buffer records is treated like one that is not bound.
        if (!b || !b->psSet->psBuffers) return nullptr;
        *dynamicOffset =
            bd.bDynamic && bd.uDynamicIndex < VESK_MAX_DYNAMIC_OFFSETS ? b->aui32DynamicOffsets[bd.uDynamicIndex] : 0;
        return &b->psSet->psBuffers[bd.uBufferIndex];
    }

    // Kinds 4 and 6 with their set not bound: address 0 and the next entry's DMA of size 0.
    bool Unbound(PDS_DATA_SEGMENT data, const VESK_PDS_CONST_MAP_ENTRY* e, uint32_t left, uint32_t* consumed) {
        // Without a control word behind it the entry gets only its zero address, and the next
        // entry is then handled on its own.
        if (left < 2 || e[1].eType != VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
            VESK_ASSERT_TEXT("psEntry[1].eType==VESK_PDS_CONST_MAP_ENTRY_LITERAL32", "Unsupported combination of entries");
            return data.Put64(e->ui32Index, 0);
        }
        *consumed = 1;
        // Keeps the register and other fields of the control word and clears the size, so the load
        // is still issued but transfers nothing.
        return data.Put64(e->ui32Index, 0) && data.Put32(e[1].ui32Index, e[1].ui32Payload0 & kDMAControlWithoutSize);
    }

    // Writes one map entry. Entries that depend on nothing bound go through WriteCommonMapEntry,
    // which says whether it took the entry; only the others reach the switch. An unknown type
    // returns false, which Run reports.
    bool Entry(PDS_DATA_SEGMENT data, const VESK_PDS_CONST_MAP_ENTRY* e, uint32_t left, uint32_t* consumed,
               VkResult* result) {
        bool handled = false;
        const bool ok = WriteCommonMapEntry(&data, e, MemoryDevAddr(&v_.psStage->sGatherSamplerCode), &handled);
        if (handled) return ok;
        // Entries that read more than a kept segment's key holds.
        if (e->eType == VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS || e->eType == VESK_PDS_CONST_MAP_ENTRY_ZEROING ||
            (e->eType == VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER &&
             (e->ui32Payload0 == 4 || e->ui32Payload0 == 5 || (e->ui32Payload0 == 2 && v_.ui32Stage == 2)))) {
            // Covers the work group counts, the buffer lengths, the dynamic area and the zeroing
            // load. Blend constants are missing from this list because the cache key holds them.
            reusable_ = false;
        }
        switch (e->eType) {
        case VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS:
            // The missing information is reported, and the address is then built on a base of 0.
            if (!hasCompute_) VESK_ASSERT_TEXT("psComputeInfo", "NumWorkGroups entry with info available");
            // Payload 0 counts dwords: 1 addresses the second one, which is the Y count when
            // SetupDescriptorMappings wrote the counts itself.
            return data.Put64(e->ui32Index, countAddress_ + uint64_t{e->ui32Payload0} * 4);
        case VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET: {
            const DESCRIPTOR_SET_BINDING* b = Bound(e->ui32Payload0);
            if (!b) return Unbound(data, e, left, consumed);
            // The starts are in dwords from the set's device address, so a start of 12 is 48 bytes
            // in. Payload 1 chooses between the primary and the secondary part of this stage's
            // memory.
            const SET_LAYOUT_STAGE_MEMORY& m = b->psSet->psLayout->asStageMemory[v_.ui32Stage];
            const uint32_t start = e->ui32Payload1 != 0 ? m.uPrimaryStart : m.uSecondaryStart;
            return data.Put64(e->ui32Index, GetDescriptorSetDeviceAddress(b->psSet) + 4ull * start);
        }
        case VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER: {
            // Depends on map order: only constant buffers behind a zeroing entry are cut to their
            // bound range.
            if (zeroing_) return RobustConstantBuffer(data, e, left, consumed);
            uint64_t dyn = 0;
            const DESCRIPTOR_SET_BUFFER* buf = Buffer(e->ui32Payload0, &dyn);
            if (!buf) return Unbound(data, e, left, consumed);
            // The bound address, the dynamic offset in bytes and the dword offset from the map add
            // up to the start of the load.
            return data.Put64(e->ui32Index, buf->ui64Address + dyn + 4ull * e->ui32Payload1);
        }
        case VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER:
            return Special(data, e, result);
        case VESK_PDS_CONST_MAP_ENTRY_ZEROING:
            return Zeroing(data, e, left, consumed, result);
        default:
            return false;
        }
    }

    // Writes the address of a driver-made buffer, chosen by payload 0. A failed allocation returns
    // true with result set, so that Run passes the error on and does not report a corrupt map.
    bool Special(PDS_DATA_SEGMENT data, const VESK_PDS_CONST_MAP_ENTRY* e, VkResult* result) {
        const PIPELINE_STAGE_STATE& s = *v_.psStage;
        uint32_t* words = nullptr;
        uint64_t addr = 0;
        switch (e->ui32Payload0) {
        case 1: {
            const uint32_t n = e->ui32Payload1;
            // The index is checked against the count and against the array's size. A buffer that
            // is not there gets address 0.
            const bool present = n < s.ui32CompileTimeBufferCount && n < SHADER_STATE_MAX_COMPILE_TIME_BUFFERS;
            return data.Put64(e->ui32Index, present ? MemoryDevAddr(&s.asCompileTimeBuffer[n]) : 0);
        }
        case 2: {
            // The same number has two meanings: in a compute stage it is the work group count
            // buffer, in the others the blend constants.
            if (v_.ui32Stage == 2) return data.Put64(e->ui32Index, countAddress_);
            // Blend constants, one 4-bit constant number per slot; the record has four slots.
            uint32_t slots = e->ui32Payload1 >> 28;
            // The count field is four bits wide and could say 15, but only four slots are filled.
            if (slots > 4) {
                VESK_ERROR("Unknown PFO const slot count %u", slots);
                slots = 4;
            }
            if ((*result = TakeStateDwords(cb_, slots, &words, &addr)) != VK_SUCCESS) return true;
            for (uint32_t k = 0; k < slots; ++k) {
                // Each slot picks its constant. With payload 1 at 0x20000031 there are two slots:
                // slot 0 takes constant 1 and slot 1 takes constant 3.
                const uint32_t c = (e->ui32Payload1 >> (4 * k)) & 0xFu;
                float value = 0.0f;
                // Four bits can name constants that do not exist; those are reported and the slot
                // gets 0.0.
                if (c > 3) {
                    VESK_ERROR("Unknown PFO const index in usage mask (%u in slot %u)", c, k);
                } else {
                    value = cb_->sDynamicState.afBlendConstants[c];
                }
                std::memcpy(&words[k], &value, 4);
            }
            return data.Put64(e->ui32Index, addr);
        }
        case 3:
            // Uses the address of the last upload, so UploadPushConstants has to run before the
            // mapping. Payload 1 is an offset in dwords.
            return data.Put64(e->ui32Index, v_.psPush->ui64DevAddr + 4ull * e->ui32Payload1);
        case 4: {
            const uint32_t n = s.ui32BufferLengthCount;
            // All divisors are checked before any space is taken, since BufferLength divides by
            // them. Kind 2 entries are left out because their length is a stored count and nothing
            // is divided.
            for (uint32_t k = 0; k < n; ++k) {
                if (s.psBufferLengths[k].ui32Divisor == 0 && s.psBufferLengths[k].ui32Kind != 2) {
                    VESK_ERROR("Buffer length entry %u has divisor 0", k);
                    *result = VK_ERROR_INITIALIZATION_FAILED;
                    return true;
                }
            }
            if ((*result = TakeStateDwords(cb_, n, &words, &addr)) != VK_SUCCESS) return true;
            for (uint32_t k = 0; k < n; ++k) words[k] = BufferLength(s.psBufferLengths[k]);
            return data.Put64(e->ui32Index, addr);
        }
        case 5:
            // The address is set by the allocation inside, so it is valid for the segment once the
            // call has succeeded.
            if ((*result = DynamicArea(&addr)) != VK_SUCCESS) return true;
            return data.Put64(e->ui32Index, addr);
        default:
            return true;  // nothing is written
        }
    }

    // The length a shader sees for one descriptor. Kind 2 reads a texel count stored in the set;
    // the others take the range behind a byte offset, divided by the element size. A range of 256
    // with offset 16 and divisor 16 gives 15. A descriptor whose set is not bound has length 1.
    uint32_t BufferLength(const BUFFER_LENGTH_ENTRY& l) {
        const PIPELINE_LAYOUT_STAGE& ls = LayoutStage();
        if (l.ui32Kind == 2) {
            const PIPELINE_LAYOUT_IMAGE_INDEX& ie = ls.psImageIndexEntries[l.ui32DriverId];
            const DESCRIPTOR_SET_BINDING* b = Bound(ie.uSet);
            if (!b || !b->psSet->pui32TexelCounts) return 1;
            return b->psSet->pui32TexelCounts[ie.uImageIndex];
        }
        if (l.ui32Kind > 2) VESK_ASSERT_FAIL("Unknown length constant type");
        uint64_t dyn = 0;
        const DESCRIPTOR_SET_BUFFER* buf = Buffer(l.ui32DriverId, &dyn);
        if (!buf) return 1;
        return static_cast<uint32_t>((buf->ui64Range - l.ui32ByteOffset) / l.ui32Divisor);
    }

    // Special buffer 5: address (and, with robust access, range) of every dynamic descriptor the
    // stage uses, set by set.
    VkResult DynamicArea(uint64_t* addr) {
        // The layout fixes the size in dwords, and the loop below uses it as its limit.
        const uint32_t total = LayoutStage().uTotalDynamicSize;
        uint32_t* words = nullptr;
        VkResult result = TakeStateDwords(cb_, total, &words, addr);
        if (result != VK_SUCCESS) return result;
        const bool robust = cb_->sObject.psDevice->sPhysicalDeviceFeatures.robustBufferAccess != 0;
        // Two dwords hold the address; robust access adds a third for the range. With robust
        // access the second descriptor written therefore starts at dword 3.
        const uint32_t per = robust ? 3 : 2;
        uint32_t at = 0;
        // The layout's chain can be no longer than the array of bindings that is read with it.
        const uint32_t chain = v_.psLayout->uChainSize < VESK_MAX_BOUND_DESCRIPTOR_SETS ? v_.psLayout->uChainSize
                                                                                        : VESK_MAX_BOUND_DESCRIPTOR_SETS;
        for (uint32_t j = 0; j < chain; ++j) {
            const DESCRIPTOR_SET_BINDING* b = Bound(j);
            if (!b || !b->psSet->psBuffers) continue;
            const SET_LAYOUT& sl = *b->psSet->psLayout;
            for (uint32_t k = 0; k < sl.uDynamicDescriptorCount && k < VESK_MAX_DYNAMIC_OFFSETS; ++k) {
                const SET_LAYOUT_DYNAMIC_DESCRIPTOR& dd = sl.asDynamicDescriptors[k];
                // A descriptor this stage does not use takes no place in the area, so the
                // following ones move up.
                if (!dd.psMapping->asStage[v_.ui32Stage].bUsed) continue;
                // Tested before writing, so a descriptor that does not fit ends the fill and
                // nothing is written past the space taken.
                if (at + per > total) {
                    VESK_ERROR("Corrupt data section map");
                    return VK_SUCCESS;
                }
                const DESCRIPTOR_SET_BUFFER& buf = b->psSet->psBuffers[dd.psMapping->uFirstIndex + dd.uElement];
                // Indexed by the descriptor's position among the set's dynamic ones, the order in
                // which vkCmdBindDescriptorSets stored the offsets.
                const uint32_t off = b->aui32DynamicOffsets[k];
                WriteData64(words + at, 0, buf.ui64Address + off);
                if (robust) words[at + 2] = static_cast<uint32_t>(buf.ui64Range - off);
                at += per;
            }
        }
        return VK_SUCCESS;
    }

    // What robust access loads of a constant buffer (kind 6) whose run is payload 2 dwords from
    // dword payload 1 of its buffer: the address, and the dwords of the run that lie in the bound
    // range (none when its set is not bound).
    struct RobustLoad {
        // Tells an unbound set from a bound one with no dword in range. Both have a length of 0,
        // but RobustConstantBuffer sends only the first to Unbound.
        bool bBound;
        uint64_t ui64Address;
        uint32_t ui32Dwords;
    };
    // Cuts a run to its bound range. With a range of 64 bytes, payload 1 at 12 and payload 2 at 8,
    // the run starts at byte 48 and would end at 80, so (64 - 48) / 4 = 4 dwords remain. Used
    // twice for each buffer, once to size the zeroing load and once for the load itself, so both
    // agree on where the bound part ends.
    RobustLoad BoundPart(const VESK_PDS_CONST_MAP_ENTRY* e) {
        uint64_t dyn = 0;
        const DESCRIPTOR_SET_BUFFER* buf = Buffer(e->ui32Payload0, &dyn);
        if (!buf) return {false, 0, 0};
        // Widened to 64 bits before the multiplication, so a large dword offset cannot wrap.
        const uint64_t offset = 4ull * e->ui32Payload1, range = buf->ui64Range;
        uint32_t n = e->ui32Payload2;
        // Has to come before the subtraction below, which is unsigned and would wrap for a run
        // that starts past the range.
        if (offset >= range) {
            n = 0;
        } else if (offset + 4ull * n > range) {
            // Rounds down, so a dword that lies only partly in the range is not loaded and is left
            // to the zeroing.
            n = static_cast<uint32_t>((range - offset) / 4);
        }
        return {true, buf->ui64Address + dyn + offset, n};
    }

    // A constant buffer after the zeroing entry, with its control word: the bound part of its run
    // only, which it loads over the zeroes.
    bool RobustConstantBuffer(PDS_DATA_SEGMENT data, const VESK_PDS_CONST_MAP_ENTRY* e, uint32_t left,
                              uint32_t* consumed) {
        const RobustLoad load = BoundPart(e);
        if (!load.bBound) return Unbound(data, e, left, consumed);
        // The new size has to go into the control word, so unlike an unbound buffer this entry
        // cannot be written without one.
        if (left < 2 || e[1].eType != VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
            VESK_ASSERT_TEXT("psEntry[1].eType==VESK_PDS_CONST_MAP_ENTRY_LITERAL32", "Unsupported combination of entries");
            return false;
        }
        *consumed = 1;
        return data.Put64(e->ui32Index, load.ui64Address) &&
               data.Put32(e[1].ui32Index, (e[1].ui32Payload0 & kDMAControlWithoutSize) | load.ui32Dwords);
    }

    // Robust access: the zeroing load (kind 11, the program's first buffer load, with its control
    // word) covers, from the first to the last, the registers of every constant buffer after it
    // whose run reaches past its bound range (all of a run whose set is not bound); each of those
    // loads only its bound part afterwards. Without such a run it loads nothing.
    bool Zeroing(PDS_DATA_SEGMENT data, const VESK_PDS_CONST_MAP_ENTRY* e, uint32_t left, uint32_t* consumed,
                 VkResult* result) {
        // A zeroing entry without the feature is reported but still carried out.
        if (!cb_->sObject.psDevice->sPhysicalDeviceFeatures.robustBufferAccess) {
            VESK_ASSERT_TEXT("psCommandBuffer->sObject.psDevice->sPhysicalDeviceFeatures.robustBufferAccess",
                             "Buffer zeroing with feature disabled");
        }
        if (left < 2 || e[1].eType != VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
            VESK_ASSERT_TEXT("psEntry[1].eType==VESK_PDS_CONST_MAP_ENTRY_LITERAL32", "Unsupported combination of entries");
            return false;
        }
        // Set before anything is computed, so that every constant buffer Run meets after this
        // entry loads only its bound part.
        zeroing_ = true;
        constexpr uint32_t kNone = 0xFFFFFFFFu;
        // The largest register number doubles as the mark for no run found, and it lets the first
        // real register win the comparison below.
        uint32_t first = kNone, last = 0;
        // Starts behind this entry and its control word and stops one short of the end, because
        // each buffer has to be followed by a control word of its own.
        for (uint32_t k = 2; k + 1 < left; ++k) {
            if (e[k].eType != VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER ||
                e[k + 1].eType != VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
                continue;
            }
            // The destination register of a run is read from the control word that follows it.
            const uint32_t dest = pds_dmactl::DEST.Get(e[k + 1].ui32Payload0), n = e[k].ui32Payload2;
            const uint32_t bound = BoundPart(&e[k]).ui32Dwords;
            // Runs that are empty or wholly in range need no zeroes.
            if (n == 0 || bound >= n) continue;
            // Widens one span over all the short runs. Register 10 with 8 dwords of which 5 are
            // bound needs 15 to 17; register 24 with 4 dwords and none bound needs 24 to 27. The
            // span is then 15 to 27. The registers in between are zeroed as well, which is why
            // this load has to come before the ones that fill them.
            if (dest + bound < first) first = dest + bound;
            if (dest + n - 1 > last) last = dest + n - 1;
        }
        // Both ends are included: 15 to 27 gives 13 dwords. With nothing found the size is 0 and
        // the address stays 0.
        const uint32_t z = first == kNone ? 0 : last - first + 1;
        if (z > pds_dmactl::SIZE.Mask()) return false;  // pipeline creation keeps the span within one load
        uint64_t zeroAddr = 0;
        // Starts from the program's control word without its size; that is already the right word
        // when there is nothing to load.
        uint32_t control = e[1].ui32Payload0 & kDMAControlWithoutSize;
        if (z > 0) {
            uint32_t* words = nullptr;
            if ((*result = TakeStateDwords(cb_, z, &words, &zeroAddr)) != VK_SUCCESS) return true;
            // The pool space is cleared here because the load copies these very words into the
            // registers.
            std::memset(words, 0, z * sizeof(uint32_t));
            // Replaces the destination the program was built with by the start of the span and
            // puts the dword count in the size field, which the line above has cleared.
            control = (control & ~pds_dmactl::DEST.Trunc(~0u)) | pds_dmactl::DEST.Trunc(first) | z;
        }
        *consumed = 1;
        return data.Put64(e[0].ui32Index, zeroAddr) && data.Put32(e[1].ui32Index, control);
    }

    COMMAND_BUFFER* cb_;
    StageView v_;
    // Points at the command buffer's own bindings for one bind point, not at a copy.
    const DESCRIPTOR_SET_BINDING* bindings_;
    uint64_t countAddress_;
    bool hasCompute_;
    // Starts true and is only ever cleared, so one entry that depends on something outside the key
    // decides for the whole segment.
    bool reusable_ = true;
    bool zeroing_ = false;  // a zeroing entry was walked: the constant buffers after it are robust
    uint32_t setsRead_ = 0;
};

// Looks for a segment built from the same stage, layout, push constant address, blend constants
// and bindings. Only the sets that segment read are compared, so a change in a higher set still
// matches. The comparison is by bytes and covers the dynamic offsets; values that are equal but
// stored differently, such as 0.0 and -0.0, only cost a rebuild.
const MAPPING_CACHE_ENTRY* FindMapping(const MAPPING_CACHE& cache, const StageView& v,
                                       const DESCRIPTOR_SET_BINDING* bindings, const float* blend) {
    for (uint32_t i = 0; i < cache.ui32Count; ++i) {
        const MAPPING_CACHE_ENTRY& e = cache.asEntries[i];
        if (e.psStage == v.psStage && e.psLayout == v.psLayout && e.ui64PushAddress == v.psPush->ui64DevAddr &&
            std::memcmp(e.aui32BlendConstants, blend, sizeof(e.aui32BlendConstants)) == 0 &&
            std::memcmp(e.asBindings, bindings, e.ui32SetCount * sizeof(DESCRIPTOR_SET_BINDING)) == 0) {
            return &e;
        }
    }
    return nullptr;
}

// Records the inputs of the segment just built. Any field added to what a mapping reads has to be
// added here and in FindMapping, or else clear reusable_, because a missing input would return an
// outdated segment.
void KeepMapping(MAPPING_CACHE* cache, const StageView& v, const DESCRIPTOR_SET_BINDING* bindings, const float* blend,
                 uint32_t sets) {
    MAPPING_CACHE_ENTRY* e = &cache->asEntries[TakeCacheSlot(&cache->ui32Count, &cache->ui32Next, MAPPING_CACHE_ENTRIES)];
    e->psStage = v.psStage;
    e->psLayout = v.psLayout;
    e->ui64PushAddress = v.psPush->ui64DevAddr;
    std::memcpy(e->aui32BlendConstants, blend, sizeof(e->aui32BlendConstants));
    e->ui32SetCount = sets;
    // One fixed-size copy per set (a few at most), not a string move of a counted size.
    for (uint32_t i = 0; i < sets; ++i) std::memcpy(&e->asBindings[i], &bindings[i], sizeof(DESCRIPTOR_SET_BINDING));
    // Read from the command buffer's field, which already holds the new segment's address at this
    // point.
    e->ui64DataAddress = *v.pui64UniformData;
}

}  // namespace

// Gives one stage its data segment, either one kept from earlier or a new one, and leaves its
// address in the command buffer. Having no pipeline or no uniform program is a success with
// nothing written. The compute information is needed for a dispatch whose map reads the work group
// counts and may be null otherwise.
VkResult SetupDescriptorMappings(COMMAND_BUFFER* psCommandBuffer, uint32_t ui32Stage, uint32_t ui32BindPoint,
                                 const COMPUTE_MAPPING_INFO* psComputeInfo) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    StageView view;
    if (!SelectStage(cb, ui32Stage, &view)) return VK_SUCCESS;
    const PIPELINE_STAGE_STATE& s = *view.psStage;
    // A stage without a uniform program has nothing that would read a segment.
    if (!MemoryPresent(&s.sUniformProgram)) return VK_SUCCESS;
    // An unknown bind point falls back to graphics, which keeps the index inside the bindings
    // array.
    const uint32_t bindPoint = ui32BindPoint < VESK_BIND_POINT_COUNT ? ui32BindPoint : VESK_BIND_POINT_GRAPHICS;
    const DESCRIPTOR_SET_BINDING* bindings = cb->asDescriptorSetBindings[bindPoint];
    // A graphics stage's segment built earlier from the same inputs holds the words this one
    // would: the draw points at it again.
    const bool graphics = ui32Stage != MAPPING_STAGE_COMPUTE && bindPoint == VESK_BIND_POINT_GRAPHICS;
    const float* blend = cb->sDynamicState.afBlendConstants;
    if (graphics) {
        // Searched before any space is taken, so a repeated draw uses no pool memory for this
        // stage.
        if (const MAPPING_CACHE_ENTRY* kept = FindMapping(cb->sMappingCache, view, bindings, blend)) {
            *view.pui64UniformData = kept->ui64DataAddress;
            return VK_SUCCESS;
        }
    }
    uint64_t countAddress = 0;
    if (ui32Stage == MAPPING_STAGE_COMPUTE && psComputeInfo) {
        countAddress = psComputeInfo->ui64CountAddress;
        // A count address that is given is used as it is. With none, the three counts are written
        // to the pool so that the program has an address to load them from.
        if (countAddress == 0) {
            const uint32_t xyz[COMPUTE_WORK_GROUP_COUNT_DWORDS] = {psComputeInfo->ui32X, psComputeInfo->ui32Y,
                                                                   psComputeInfo->ui32Z};
            const VkResult result = VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, xyz,
                                                          COMPUTE_WORK_GROUP_COUNT_DWORDS, &countAddress);
            if (result != VK_SUCCESS) return result;
        }
    }
    uint32_t* words = nullptr;
    // Stores the new address straight in the command buffer's field through the view, so it
    // changes even if the mapping below fails.
    VkResult result = VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_PDS, 0, s.sUniformProgramInfo.ui32DataSize,
                                                 &words, view.pui64UniformData);
    if (result != VK_SUCCESS) return result;
    if (!words) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // With no map there is no value to write; the space is still taken, so the address stays
    // valid.
    if (s.sUniformProgramInfo.ui32ConstMapCount == 0) return VK_SUCCESS;
    Mapper mapper(cb, view, bindPoint, countAddress, psComputeInfo != nullptr);
    result = mapper.Run(PDS_DATA_SEGMENT{words, s.sUniformProgramInfo.ui32DataSize});
    // Kept only when the build succeeded, the inputs are all in the key and the sets fit in an
    // entry. Failing one of these costs a rebuild at the next draw and nothing else.
    if (result == VK_SUCCESS && graphics && mapper.Reusable() && mapper.SetsRead() <= MAPPING_CACHE_MAX_SETS) {
        KeepMapping(&cb->sMappingCache, view, bindings, blend, mapper.SetsRead());
    }
    return result;
}

// Writes the whole block of each stage that is both asked for and dirty into the pool and stores
// its new address. That address is part of the mapping cache's key, so new push constants also
// stop older segments from matching.
VkResult UploadPushConstants(COMMAND_BUFFER* psCommandBuffer, uint32_t ui32Stages) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    // The last mask drops bits that have no block, since vkCmdPushConstants stores the stage flags
    // unfiltered. Stages 0x31 with dirty bits 0x11 leave 0x11, and blocks 0 and 4 are written.
    uint32_t todo = ui32Stages & cb->ui32PushConstantDirtyStages & ((1u << VESK_PUSH_CONSTANT_STAGES) - 1);
    while (todo) {
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(todo));
        // Clears the lowest set bit, which is the one just taken.
        todo &= todo - 1;
        PUSH_CONSTANT_BLOCK& block = cb->asPushConstants[bit];
        const VkResult result = VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_STATE, 0, block.aui32Data,
                                                      VESK_PUSH_CONSTANT_DWORDS, &block.ui64DevAddr);
        if (result != VK_SUCCESS) return result;
        // Cleared one stage at a time and only after its write, so a failure leaves this stage and
        // the remaining ones dirty for the next call.
        cb->ui32PushConstantDirtyStages &= ~(1u << bit);
    }
    return VK_SUCCESS;
}

// Writes the three entry types that need no binding. For any other type it reports not handled,
// and its return value then means nothing; callers have to look at the flag first.
bool WriteCommonMapEntry(PDS_DATA_SEGMENT* psData, const VESK_PDS_CONST_MAP_ENTRY* psEntry, uint64_t ui64ShaderAddress,
                         bool* pbHandled) {
    const VESK_PDS_CONST_MAP_ENTRY* e = psEntry;
    *pbHandled = true;
    switch (e->eType) {
    case VESK_PDS_CONST_MAP_ENTRY_LITERAL64:
        // Payload 1 is the high half and payload 0 the low half.
        return psData->Put64(e->ui32Index, (uint64_t{e->ui32Payload1} << 32) | e->ui32Payload0);
    case VESK_PDS_CONST_MAP_ENTRY_LITERAL32:
        return psData->Put32(e->ui32Index, e->ui32Payload0);
    case VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR:
        // Only the low 32 bits of the address are used. The two lowest are cleared to make room
        // for payload 0, so 0x1234003 with payload 0x1 becomes 0x1234001. The second word is
        // payload 1 alone.
        return psData->Put32(e->ui32Index, (static_cast<uint32_t>(ui64ShaderAddress) & ~3u) | e->ui32Payload0) &&
               psData->Put32(e->ui32Index + 1, e->ui32Payload1);
    default:
        *pbHandled = false;
        return false;
    }
}

static_assert(MAX_VERTEX_DATA_BINDINGS <= 64 && VESK_MAX_BOUND_DESCRIPTOR_SETS <= 32,
              "one bit per binding and per set number");

// Puts the command buffer back to nothing bound for a new recording. It relies on the touched
// masks, so code that binds a buffer or a set has to mark it there or the binding would outlive
// the reset.
void ResetBindingState(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    cb->sIndexBuffer.bBound = cb->sIndexBuffer.bDirty = 0;
    // Only the bindings the last recording touched are cleared: the others are clear already.
    for (uint64_t todo = cb->ui64TouchedVertexBuffers; todo; todo &= todo - 1) {
        // The loop clears the lowest bit each round, so its cost follows the number of bindings
        // used and not the size of the array.
        VERTEX_BUFFER_BINDING& b = cb->asVertexBuffers[__builtin_ctzll(todo)];
        b.bBound = b.bDirty = 0;
    }
    cb->ui64TouchedVertexBuffers = 0;
    cb->bVertexBuffersDirty = 0;
    // Every set bound, not only the first two: a set left bound from the last recording may since
    // have been freed, and a pipeline of the next one could name its number.
    for (uint32_t point = 0; point < VESK_BIND_POINT_COUNT; ++point) {
        for (uint32_t todo = cb->aui32TouchedDescriptorSets[point]; todo; todo &= todo - 1) {
            cb->asDescriptorSetBindings[point][__builtin_ctz(todo)].psSet = nullptr;
        }
        cb->aui32TouchedDescriptorSets[point] = 0;
    }
    // No bits may stay set for sets that were just unbound.
    cb->aui32DirtyDescriptorSets[0] = cb->aui32DirtyDescriptorSets[1] = 0;
    cb->psPipeline = nullptr;
    cb->psComputePipeline = nullptr;
    cb->bVertexDataValid = 0;
    cb->psStateSubCommand = nullptr;
    // The kept segments and blocks belong to the recording that ends here and must not match in
    // the next one.
    ForgetWrittenState(cb);
}

// Unlike ResetBindingState it leaves buffers and sets bound and marks them dirty, so they are
// taken up again. The pipeline is dropped and has to be bound anew. The caches of written data are
// not emptied.
void ForgetSubpassBindings(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    cb->psPipeline = nullptr;
    cb->sVDMStateKept.psPipeline = nullptr;
    // Marks a fixed number of low bindings whether or not they are bound, so the dirty flag alone
    // does not mean a buffer is there.
    for (uint32_t i = 0; i < VESK_SUBPASS_DIRTY_VERTEX_BINDINGS; ++i) cb->asVertexBuffers[i].bDirty = 1;
    cb->bVertexBuffersDirty = 1;
    // The touched mask names the sets bound during this recording, so only those become dirty.
    cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_GRAPHICS] |= cb->aui32TouchedDescriptorSets[VESK_BIND_POINT_GRAPHICS];
}

// Empties the caches by resetting their counts; the entries themselves stay but are no longer
// searched. The next position is reset with the count, so that filling starts again at the first
// entry.
void ForgetWrittenState(COMMAND_BUFFER* psCommandBuffer) {
    psCommandBuffer->sMappingCache.ui32Count = psCommandBuffer->sMappingCache.ui32Next = 0;
    psCommandBuffer->sPPPBlockCache.ui32Count = psCommandBuffer->sPPPBlockCache.ui32Next = 0;
    psCommandBuffer->sVertexDataCache.ui32Count = psCommandBuffer->sVertexDataCache.ui32Next = 0;
    psCommandBuffer->sVDMStateKept.psPipeline = nullptr;
}

// Binding commands return void, so a refusal is logged under the command's own name and stored as
// an error on the command buffer. Callers return right after it without changing any binding.
void RefuseRecording(COMMAND_BUFFER* psCommandBuffer, const char* pszFunction, const char* pszWhy) {
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction, "%s", pszWhy);
    VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
}

/* ---- Binding commands ------------------------------------------------------------------------ */

namespace {

// Copies the static values of a graphics pipeline into the dynamic state, raising the dirty flag
// of each group it copies: one row per dynamic-state bit.
void CopyStaticState(DYNAMIC_STATE& d, const GRAPHICS_PIPELINE& p) {
    // A set bit means the pipeline supplies that value. A clear bit leaves the value last set by a
    // command alone, along with its dirty flag.
    const uint32_t mask = p.ui32StaticStateMask;
    // Viewports and scissors one fixed-size copy each (most pipelines have one), not a string move
    // of a counted size.
    if (mask & (1u << VK_DYNAMIC_STATE_VIEWPORT)) {
        // The count comes from the dynamic state and not from the pipeline, so vkCmdBindPipeline
        // has to store it, clamped, before this runs.
        for (uint32_t i = 0; i < d.sViewport.ui32ViewportCount; ++i) {
            std::memcpy(&d.sViewport.asViewports[i], &p.asViewports[i], sizeof(VkViewport));
        }
        d.bViewportDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_SCISSOR)) {
        for (uint32_t i = 0; i < d.sScissor.ui32ScissorCount; ++i) {
            std::memcpy(&d.sScissor.asScissors[i], &p.asScissors[i], sizeof(VkRect2D));
        }
        d.bScissorDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_LINE_WIDTH)) {
        d.fLineWidth = p.fLineWidth;
        d.bLineWidthDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_DEPTH_BIAS)) {
        d.sDepthBias = DYNAMIC_DEPTH_BIAS{p.fDepthBiasConstant, p.fDepthBiasClamp, p.fDepthBiasSlope};
        d.bDepthBiasDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_BLEND_CONSTANTS)) {
        std::memcpy(d.afBlendConstants, p.afBlendConstants, sizeof(d.afBlendConstants));
        d.bBlendConstantsDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK)) {
        // Compare mask, write mask and reference are three separate dynamic states, each copied
        // for both faces without touching the other two, but they share one dirty flag.
        d.sStencilFront.ui32CompareMask = p.sStencilFront.ui32CompareMask;
        d.sStencilBack.ui32CompareMask = p.sStencilBack.ui32CompareMask;
        d.bStencilDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_STENCIL_WRITE_MASK)) {
        d.sStencilFront.ui32WriteMask = p.sStencilFront.ui32WriteMask;
        d.sStencilBack.ui32WriteMask = p.sStencilBack.ui32WriteMask;
        d.bStencilDirty = 1;
    }
    if (mask & (1u << VK_DYNAMIC_STATE_STENCIL_REFERENCE)) {
        d.sStencilFront.ui32Reference = p.sStencilFront.ui32Reference;
        d.sStencilBack.ui32Reference = p.sStencilBack.ui32Reference;
        d.bStencilDirty = 1;
    }
}

// Limits the count to the size of the arrays that CopyStaticState fills.
uint32_t Clamp16(uint32_t count) { return count < VESK_MAX_VIEWPORTS ? count : VESK_MAX_VIEWPORTS; }

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint,
                                             VkPipeline pipeline) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // A null handle leaves the pipeline bound before it in place.
    if (pipeline == VK_NULL_HANDLE) return;
    if (pipelineBindPoint == VK_PIPELINE_BIND_POINT_COMPUTE) {
        auto* p = VeskFromHandle<COMPUTE_PIPELINE>(pipeline);
        VESK_ASSERT_TYPE(p, OBJECT_TYPE_COMPUTE_PIPELINE);
        cb->psComputePipeline = p;
        // Compute has no static values to copy, so storing the pointer and the mark is enough.
        cb->bComputePipelineDirty = 1;
    } else if (pipelineBindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        auto* p = VeskFromHandle<GRAPHICS_PIPELINE>(pipeline);
        VESK_ASSERT_TYPE(p, OBJECT_TYPE_GRAPHICS_PIPELINE);
        cb->psPipeline = p;
        cb->bPipelineDirty = 1;
        // The vertex state kept from earlier draws was recorded for another bind, so it is
        // forgotten even when the same pipeline is bound again.
        cb->sVDMStateKept.psPipeline = nullptr;
        // Set for every graphics pipeline, also when the viewports themselves are dynamic, as core
        // Vulkan 1.0 takes the counts from the pipeline in either case.
        cb->sDynamicState.sViewport.ui32ViewportCount = Clamp16(p->ui32ViewportCount);
        cb->sDynamicState.sScissor.ui32ScissorCount = Clamp16(p->ui32ScissorCount);
        CopyStaticState(cb->sDynamicState, *p);
    } else {
        VESK_ERROR("Invalid pipelineBindPoint");
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindDescriptorSets(VkCommandBuffer commandBuffer,
                                                   VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout,
                                                   uint32_t firstSet, uint32_t descriptorSetCount,
                                                   const VkDescriptorSet* pDescriptorSets,
                                                   uint32_t dynamicOffsetCount, const uint32_t* pDynamicOffsets) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // The value is used as an index below: Vulkan defines graphics as 0 and compute as 1.
    if (static_cast<uint32_t>(pipelineBindPoint) >= VESK_BIND_POINT_COUNT) {
        VESK_ERROR("Invalid pipelineBindPoint");
        return;
    }
    // Subtracting instead of adding avoids wrap-around: a first set of 0xFFFFFFFF with a count of
    // 2 would add up to 1 and pass.
    if (firstSet > VESK_MAX_BOUND_DESCRIPTOR_SETS || descriptorSetCount > VESK_MAX_BOUND_DESCRIPTOR_SETS - firstSet) {
        RefuseRecording(cb, __func__, "Descriptor sets bound past the last set number");
        return;
    }
    // Every set is checked before any is bound, so a refused call changes nothing.
    uint32_t needed = 0;
    for (uint32_t i = 0; i < descriptorSetCount; ++i) {
        auto* set = VeskFromHandle<DESCRIPTOR_SET>(pDescriptorSets[i]);
        VESK_ASSERT_TYPE(set, OBJECT_TYPE_DESCRIPTOR_SET);
        // The offsets for all sets come in one array, so the demand is summed over all of them
        // before it is compared.
        needed += set->psLayout->uDynamicDescriptorCount;
    }
    // Without an offset array the count is not looked at, and each dynamic offset becomes 0.
    if (pDynamicOffsets && needed > dynamicOffsetCount) {
        RefuseRecording(cb, __func__, "Fewer dynamic offsets than the sets' dynamic descriptors");
        return;
    }
    DESCRIPTOR_SET_BINDING* bindings = cb->asDescriptorSetBindings[pipelineBindPoint];
    uint32_t next = 0;
    for (uint32_t i = 0; i < descriptorSetCount; ++i) {
        auto* set = VeskFromHandle<DESCRIPTOR_SET>(pDescriptorSets[i]);
        DESCRIPTOR_SET_BINDING& b = bindings[firstSet + i];
        b.psSet = set;
        cb->aui32DirtyDescriptorSets[pipelineBindPoint] |= 1u << (firstSet + i);
        // Dirty marks are for the next draw or dispatch; touched marks last for the whole
        // recording and tell ResetBindingState what to unbind.
        cb->aui32TouchedDescriptorSets[pipelineBindPoint] |= 1u << (firstSet + i);
        const uint32_t n = set->psLayout->uDynamicDescriptorCount;
        for (uint32_t k = 0; k < n && k < VESK_MAX_DYNAMIC_OFFSETS; ++k) {
            b.aui32DynamicOffsets[k] = pDynamicOffsets ? pDynamicOffsets[next + k] : 0;
        }
        // Advances by the set's full number of dynamic descriptors, even if fewer were stored, so
        // the next set reads its own offsets. If the first set has two, the second starts at
        // offset 2.
        next += n;
    }
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindVertexBuffers(VkCommandBuffer commandBuffer, uint32_t firstBinding,
                                                  uint32_t bindingCount, const VkBuffer* pBuffers,
                                                  const VkDeviceSize* pOffsets) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // Written as a subtraction for the same reason as in vkCmdBindDescriptorSets. Ending exactly
    // at the last binding is allowed, and a refused call stores nothing.
    if (firstBinding > MAX_VERTEX_DATA_BINDINGS || bindingCount > MAX_VERTEX_DATA_BINDINGS - firstBinding) {
        VESK_ASSERT_TEXT("(firstBinding+bindingCount)<MAX_VERTEX_DATA_BINDINGS", "Exceeded max number of bindings");
        RefuseRecording(cb, __func__, "Vertex buffers bound past the last binding");
        return;
    }
    for (uint32_t i = 0; i < bindingCount; ++i) {
        // Overwrites what was bound here; bindings outside the given range keep their buffers.
        VERTEX_BUFFER_BINDING& b = cb->asVertexBuffers[firstBinding + i];
        b.psBuffer = VeskFromHandle<BUFFER>(pBuffers[i]);
        b.ui64Offset = pOffsets[i];
        b.bBound = 1;
        b.bDirty = 1;
        // Shifted as a 64-bit value, since binding numbers can pass 31.
        cb->ui64TouchedVertexBuffers |= uint64_t{1} << (firstBinding + i);
    }
    // One flag for the whole array lets a draw see that something changed without testing each
    // binding.
    cb->bVertexBuffersDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdBindIndexBuffer(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                                                VkIndexType indexType) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // Only stored; no size or alignment is checked here, and a later bind replaces the whole
    // record.
    cb->sIndexBuffer.psBuffer = VeskFromHandle<BUFFER>(buffer);
    cb->sIndexBuffer.ui64Offset = offset;
    cb->sIndexBuffer.eIndexType = indexType;
    cb->sIndexBuffer.bBound = 1;
    cb->sIndexBuffer.bDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout,
                                              VkShaderStageFlags stageFlags, uint32_t offset, uint32_t size,
                                              const void* pValues) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    // Rounding either down would move the application's bytes to other constants.
    if ((offset | size) & 3u) {
        RefuseRecording(cb, __func__, "Push constant offset or size not a multiple of 4");
        return;
    }
    // Compares against the room left after the offset, so a large size cannot wrap the sum. An
    // offset at the very end is accepted with a size of 0.
    if (offset > VESK_PUSH_CONSTANT_BYTES || size > VESK_PUSH_CONSTANT_BYTES - offset) {
        RefuseRecording(cb, __func__, "Push constants past the 128-byte block");
        return;
    }
    // Every named stage has its own full block, so the same bytes are copied once per stage. Flags
    // 0x11 with offset 16 and size 8 write dwords 4 and 5 of blocks 0 and 4; the other dwords keep
    // their earlier values.
    for (uint32_t bit = 0; bit < VESK_PUSH_CONSTANT_STAGES; ++bit) {
        if (stageFlags & (1u << bit)) {
            std::memcpy(reinterpret_cast<uint8_t*>(cb->asPushConstants[bit].aui32Data) + offset, pValues, size);
        }
    }
    // Only marks the blocks. The upload happens later, so several calls before one draw lead to a
    // single write per stage.
    cb->ui32PushConstantDirtyStages |= stageFlags;
}
