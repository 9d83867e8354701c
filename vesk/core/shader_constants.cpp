// The compile-time constant buffers and the secondary program of a compiled stage.
#include "core/shader_constants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/device.h"
#include "core/memory.h"
#include "core/pipeline_state.h"
#include "pds/doz_pds.h"
#include "pds/pds_programs.h"

// Handed with __LINE__ to the device-memory calls below, so an allocation can be traced to the
// place that asked for it.
#define VESK_SOURCE_PATH "vesk/core/shader_constants"

namespace {

// A constant's bits read as the float the shader sees (for the log).
float FloatOfBits(uint32_t ui32Bits) {
    // Copies the bits instead of casting the pointer, since reading a uint32_t through a float
    // pointer breaks the aliasing rules.
    float f;
    std::memcpy(&f, &ui32Bits, sizeof f);
    return f;
}

// Stands for "no register" and "no buffer load" alike. As the largest uint32_t it also sorts
// unused ranges behind every used one, which lets the loops in Ranges stop at the first range that
// starts with it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kConstBufferIds = VARIDEX_CONST_BUFFER_SLOTS;

// One constant-buffer id's registers, sorted by their first register.
struct CONST_RANGE {
    // Must stay the first member: CompareRangeStart gets a pointer to the whole struct and reads
    // the uint32_t at its start.
    uint32_t ui32First; // kNone when the id has no constants
    // Inclusive, so a range holds ui32Last - ui32First + 1 registers; registers 4 to 7 make 4.
    uint32_t ui32Last;
    // Keeps the id with its range, since after sorting the position in the array no longer tells
    // it.
    uint32_t ui32BufferId;
    uint32_t ui32PDSBuffer; // index in the program's buffers, kNone none
};

// Program buffer kinds by constant-buffer id; -1 for ids no buffer serves.
int BufferKindOf(uint32_t ui32Id) {
    // Ids 0 to 14 are uniform blocks. Id 15 carries a DYNAMIC_CONSTS name in the table below but
    // is served as buffer lengths, so it must stay out of this test.
    if (ui32Id <= 14) return VESK_PDS_BUFFER_CONSTANT;
    switch (ui32Id) {
    case 15: return VESK_PDS_BUFFER_SPECIAL_4;  // buffer lengths
    // These ids share one kind, and that is what allows Ranges to merge neighbours among them into
    // a single load. An id added here also needs its constants to be understood by
    // FillCompileTimeBuffer.
    case 16: case 17: case 18: case 22: case 24: case 29: case 30:
        return VESK_PDS_BUFFER_SPECIAL_1;       // compile-time buffer filled now
    case 21: return VESK_PDS_BUFFER_SPECIAL_2;  // driver constants
    case 27: return VESK_PDS_BUFFER_SPECIAL_3;  // push constants
    default: return -1;
    }
}

// Indexed by constant-buffer id, so the order is fixed: 16 is the texture state, 21 the driver
// constants, 22 the render-target state. The names appear in messages; the code itself selects by
// number.
const char* const kConstBufferNames[kConstBufferIds] = {
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_1",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_2", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_3",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_4", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_5",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_6", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_7",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_8", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_9",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_10", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_11",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_12", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_13",
    "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_14", "VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15",
    "VDX_CONSTBUFFERID_TEX_STATE", "VDX_CONSTBUFFERID_IMAGE_STATE", "VDX_CONSTBUFFERID_STATIC_CONSTS",
    "VDX_CONSTBUFFERID_RESOURCE_INFO_IMAGE", "VDX_CONSTBUFFERID_RESOURCE_INFO_UAV",
    "VDX_CONSTBUFFERID_DRIVER_CONSTS", "VDX_CONSTBUFFERID_MRT_STATE", "VDX_CONSTBUFFERID_TESS_STATE",
    "VDX_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS", "VDX_CONSTBUFFERID_SHADER_STORAGE_BASE_ADDRESSES",
    "VDX_CONSTBUFFERID_UAV_STATE", "VDX_CONSTBUFFERID_VSC_CONSTS", "VDX_CONSTBUFFERID_COUNT",
    "VDX_CONSTBUFFERID_29", "VDX_CONSTBUFFERID_30",
};

// Constant formats, named as messages name them.
const char* const kConstFormatNames[] = {
    "VARIDEX_CONST_FORMAT_F32", "VARIDEX_CONST_FORMAT_F16", "VARIDEX_CONST_FORMAT_C10",
    "VARIDEX_CONST_FORMAT_U8", "VARIDEX_CONST_FORMAT_STATIC", "VARIDEX_CONST_FORMAT_CONSTS_BUFFER_BASE",
    "Unused", "VARIDEX_CONST_FORMAT_PHAS_ADDRESS", "VARIDEX_CONST_FORMAT_TEMP_BASE",
    "VARIDEX_CONST_FORMAT_PROGRAMRELATIVEOFFSET", "VARIDEX_CONST_FORMAT_PADDING",
    "VARIDEX_CONST_FORMAT_OVERRUN", "VARIDEX_CONST_FORMAT_CONSTS_BUFFER_RANGE",
    "VARIDEX_CONST_FORMAT_SAMPLE_MASK", "VARIDEX_CONST_FORMAT_FORCED_SAMPLE_COUNT",
    "VARIDEX_CONST_FORMAT_VPT_TAWCLAMP", "VARIDEX_CONST_FORMAT_VPT_A0", "VARIDEX_CONST_FORMAT_VPT_A1",
    "VARIDEX_CONST_FORMAT_VPT_A2", "VARIDEX_CONST_FORMAT_VPT_M0", "VARIDEX_CONST_FORMAT_VPT_M1",
    "VARIDEX_CONST_FORMAT_VPT_M2", "VARIDEX_CONST_FORMAT_UNDEF",
};
// The format numbers that ConstantWord can write. They are also indices into kConstFormatNames, so
// the two must agree: entry 4 there is STATIC, 7 PHAS_ADDRESS, 8 TEMP_BASE and 9
// PROGRAMRELATIVEOFFSET.
constexpr uint32_t kFormatStatic = 4;
constexpr uint32_t kFormatPhasAddress = 7;
constexpr uint32_t kFormatTempBase = 8;
constexpr uint32_t kFormatProgramRelativeOffset = 9;

const char* FormatName(uint32_t ui32Format) {
    // The number comes from the compiled shader, so it is checked against the table's length
    // before it indexes; a number past the end prints as "Unknown".
    return ui32Format < sizeof(kConstFormatNames) / sizeof(kConstFormatNames[0]) ? kConstFormatNames[ui32Format]
                                                                                  : "Unknown";
}

// The fields of a constant entry.
uint32_t Value(const VARIDEX_CONST_ENTRY& e) { return e.aui32Words[VARIDEX_CONST_ENTRY_VALUE]; }
uint32_t Shift(const VARIDEX_CONST_ENTRY& e) { return e.aui32Words[VARIDEX_CONST_ENTRY_SHIFT]; }
// The register is the low 16 bits of its word; whatever sits above is dropped. A word of
// 0x00030012 gives register 0x12, which is 18.
uint32_t Position(const VARIDEX_CONST_ENTRY& e) { return e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu; }
uint32_t Format(const VARIDEX_CONST_ENTRY& e) { return e.aui32Words[VARIDEX_CONST_ENTRY_KIND]; }

// Everything one call builds, with the bounds of its fixed arrays checked in one place.
class StageConstants {
public:
    // Keeps the pointers as they are and owns none of them, so they must outlive the call to
    // Build.
    StageConstants(ALLOCATION_CONTEXT* psAllocContext, COMPILER_CONTEXT* psCompilerContext, DEVICE* psDevice,
                   uint32_t ui32Stage, PIPELINE_STAGE_STATE* psStage, const HW_SHADER* psShader,
                   const VARIDEX_PROGRAM* psProgram, const PIPELINE_LAYOUT* psLayout)
        : psAllocContext_(psAllocContext), psCompilerContext_(psCompilerContext), psDevice_(psDevice),
          ui32Stage_(ui32Stage), psStage_(psStage), psShader_(psShader), psProgram_(psProgram),
          psLayout_(psLayout) {
        // An id without a load has to read as kNone. Zero would not do, because 0 is the index of
        // the program's first buffer load and FillCompileTimeBuffer would take every unused id for
        // a part of it.
        for (uint32_t& b : aui32BufferOfId_) b = kNone;
    }

    // The order matters. Ranges decides the buffer loads and their final sizes, which
    // CompileTimeBuffers then fills. Scratch comes before that, because a TEMP_BASE constant is
    // the address of the scratch memory. LayoutLoads checks its sets against the zeroed registers
    // that Ranges found. SecondaryProgram encodes the loads gathered by then, so it comes last.
    // The first failure ends the chain and is returned; results of earlier steps stay in psStage_.
    VkResult Build() {
        VkResult eResult = Ranges();
        if (eResult == VK_SUCCESS) eResult = Scratch();
        if (eResult == VK_SUCCESS) eResult = CompileTimeBuffers();
        if (eResult == VK_SUCCESS) eResult = LayoutLoads();
        if (eResult == VK_SUCCESS) eResult = SetupVSCTextureGatherSamplerProgram();
        if (eResult == VK_SUCCESS) eResult = SecondaryProgram();
        return eResult;
    }

private:
    // A shader without constant buffers yields an empty table for every id. Its counts are zero,
    // so callers see an unused id and need no null test of their own.
    const VARIDEX_CONST_BUFFER& Table(uint32_t ui32Id) const {
        static const VARIDEX_CONST_BUFFER sEmpty{};
        return psShader_->psConstBuffers ? psShader_->psConstBuffers[ui32Id] : sEmpty;
    }

    // The next buffer load of the program, for `pszWhat`; logs what overflowed when the program
    // holds no more.
    VESK_PDS_BUFFER* NewBuffer(const char* pszWhat) {
        // The loads sit in a fixed array, so the count is tested before a slot is handed out.
        // Slots are given in call order, and that order carries meaning: the zeroing load has to
        // come before the data loads that write over it.
        if (sPDSProgram_.uBufferCount >= PDS_MAX_UNIFORM_BUFFERS) {
            VESK_ERROR("%s would be buffer load %u; the uniform program carries at most %u", pszWhat,
                       sPDSProgram_.uBufferCount + 1, PDS_MAX_UNIFORM_BUFFERS);
            return nullptr;
        }
        return &sPDSProgram_.asBuffers[sPDSProgram_.uBufferCount++];
    }

    // Whether one load of the uniform program carries `ui32Dwords` dwords to registers from
    // `ui32Dest` on; logs why not, naming what it loads.
    static bool LoadFits(const char* pszWhat, uint32_t ui32Dwords, uint32_t ui32Dest) {
        // Callers narrow the size to 16 bits when they store it in a load, so they compare the
        // full 32-bit value here first.
        if (ui32Dwords > PDS_UNIFORM_MAX_LOAD_DWORDS) {
            VESK_ERROR("%s takes %u registers; one load of the uniform program carries at most %u", pszWhat,
                       ui32Dwords, PDS_UNIFORM_MAX_LOAD_DWORDS);
            return false;
        }
        // The limit concerns the first register of the load, not its last.
        if (ui32Dest > PDS_UNIFORM_MAX_DEST_REGISTER) {
            VESK_ERROR("%s starts at register %u; the uniform program loads registers from %u at most", pszWhat,
                       ui32Dest, PDS_UNIFORM_MAX_DEST_REGISTER);
            return false;
        }
        return true;
    }

    // Maps a uniform block's id to the descriptor the layout assigned to it. Without a table, or
    // for an id past its end, the id itself is the descriptor index.
    uint32_t UniformSource(uint32_t ui32Id) const {
        const PIPELINE_LAYOUT_STAGE& st = psLayout_->asStage[ui32Stage_];
        return (st.pui32UniformBufferDescriptor && ui32Id < st.uUniformBufferEntryCount)
                   ? st.pui32UniformBufferDescriptor[ui32Id]
                   : ui32Id;
    }

    // Stable insertion sort with CompareRangeStart: ranges of equal start keep their id order.
    // Few ids are used, so most ranges are empty and already in place at the end.
    static void SortRanges(CONST_RANGE (&asRanges)[kConstBufferIds]) {
        // Entries before i are already in order; the entry at i moves down past those that start
        // later. Starts of 8, kNone and 4 become 4, 8, kNone: the second stays, then the third
        // passes both others.
        for (uint32_t i = 1; i < kConstBufferIds; ++i) {
            const CONST_RANGE sRange = asRanges[i];
            uint32_t j = i;
            for (; j > 0 && CompareRangeStart(&asRanges[j - 1], &sRange) > 0; --j) asRanges[j] = asRanges[j - 1];
            asRanges[j] = sRange;
        }
    }

    // Turns the per-id constant tables into buffer loads: finds each id's register span, sorts the
    // spans by first register, puts the zeroing load in front when robust access needs it, then
    // makes one load per span, merging adjacent compile-time spans. It also records in
    // aui32BufferOfId_ which load serves which id.
    VkResult Ranges() {
        CONST_RANGE asRanges[kConstBufferIds];
        for (uint32_t id = 0; id < kConstBufferIds; ++id) {
            const VARIDEX_CONST_BUFFER& cb = Table(id);
            // The secondary program loads constants into registers only: a constant the back end
            // keeps in memory would be read where nothing was written.
            if (cb.ui32CountInMemory) {
                VESK_ERROR("Constant buffer %s: the compiled shader reads %u of its words from memory, which the "
                           "driver does not give it (it loads constants into registers only)",
                           kConstBufferNames[id], cb.ui32CountInMemory);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            // The span is read off the first and last entry alone, which relies on the entries
            // being in register order. An id with no entries gets kNone as its start and so sorts
            // to the end.
            const bool bUsed = cb.ui32CountInRegisters && cb.psEntries;
            asRanges[id] = {bUsed ? Position(cb.psEntries[0]) : kNone,
                            bUsed ? Position(cb.psEntries[cb.ui32CountInRegisters - 1]) : 0, id, kNone};
        }
        SortRanges(asRanges);
        const bool bRobust = psDevice_->sPhysicalDeviceFeatures.robustBufferAccess != 0;
        // Robust access: one zeroing load, the first buffer load of the program, spans the
        // registers of the uniform data. Recording places and sizes it over the registers of
        // every range whose words lie past its bound range, and shortens each range's data load
        // to its bound part, which the later load writes over the zeroes: every register holds
        // its own word or 0, however far into the range it lies, with one load per range (the
        // program carries the ranges of every uniform block a stage takes).
        uint32_t& ui32RobustFirst = ui32RobustFirst_;
        uint32_t& ui32RobustLast = ui32RobustLast_;
        // Finds the span of the uniform blocks. As the ranges are sorted, the first uniform range
        // has the lowest register, while the highest needs a maximum. Blocks at registers 4-7 and
        // 12-15 give 4 to 15. Registers of other kinds in between are zeroed too, which is
        // harmless for buffer loads because theirs come later in the program.
        for (uint32_t i = 0; bRobust && i < kConstBufferIds && asRanges[i].ui32First != kNone; ++i) {
            if (BufferKindOf(asRanges[i].ui32BufferId) != VESK_PDS_BUFFER_CONSTANT) continue;
            if (ui32RobustFirst == kNone) ui32RobustFirst = asRanges[i].ui32First;
            if (asRanges[i].ui32Last > ui32RobustLast) ui32RobustLast = asRanges[i].ui32Last;
        }
        // Still kNone when robust access is off or the stage has no uniform block; no zeroing load
        // is made then. It is requested before any other buffer load so that it takes slot 0.
        if (ui32RobustFirst != kNone) {
            VESK_PDS_BUFFER* psZeroing = NewBuffer("The zeroing load of the uniform data");
            if (!psZeroing) return VK_ERROR_INITIALIZATION_FAILED;
            *psZeroing = {VESK_PDS_BUFFER_ZEROING, 0, ui32RobustFirst, 0, 0};
        }
        // The bound stops one short of the array because the body looks at the range after the
        // current one.
        for (uint32_t i = 0; i < kConstBufferIds - 1 && asRanges[i].ui32First != kNone; ++i) {
            CONST_RANGE& r = asRanges[i];
            const int iKind = BufferKindOf(r.ui32BufferId);
            // Guards the subtraction below, which would wrap to a huge size if the entries were
            // not in register order.
            if (r.ui32Last < r.ui32First) {
                VESK_ERROR("Constant buffer %s ends (register %u) before it starts (register %u)",
                           kConstBufferNames[r.ui32BufferId], r.ui32Last, r.ui32First);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            const uint32_t ui32Size = r.ui32Last - r.ui32First + 1;
            // A range that already has a load was merged into its predecessor's. Its start was
            // moved back to the predecessor's, so the size computed above covers both and only the
            // load's length has to change.
            if (r.ui32PDSBuffer != kNone) {
                // Grown by the range before it.
                sPDSProgram_.asBuffers[r.ui32PDSBuffer].ui16SizeDwords = static_cast<uint16_t>(ui32Size);
            } else if (iKind < 0) {
                VESK_ASSERT_FAIL("Unhandled const buffer range");
            } else {
                VkResult eResult = NewRange(r, static_cast<uint16_t>(iKind), ui32Size);
                if (eResult != VK_SUCCESS) return eResult;
            }
            // Merged ids end up with the same load index here, which is how FillCompileTimeBuffer
            // finds all the ids that share one buffer.
            aui32BufferOfId_[r.ui32BufferId] = r.ui32PDSBuffer;
            CONST_RANGE& next = asRanges[i + 1];
            // Two compile-time ranges become one load when the second starts right after the first
            // ends. With id 16 at registers 20-23 and id 18 at 24-29, the first makes a load of 4
            // dwords; the second then has its start set to 20 and takes the same load, whose size
            // becomes 29 - 20 + 1 = 10. This can go on over several ranges. A gap of even one
            // register starts a new load.
            if (iKind == VESK_PDS_BUFFER_SPECIAL_1 && next.ui32First != kNone &&
                BufferKindOf(next.ui32BufferId) == VESK_PDS_BUFFER_SPECIAL_1 && next.ui32First == r.ui32Last + 1) {
                next.ui32First = r.ui32First;
                next.ui32PDSBuffer = r.ui32PDSBuffer;
            }
        }
        // The zeroing load reaches from the first register of uniform data to the last.
        if (ui32RobustFirst != kNone &&
            !LoadFits("The zeroing load of the uniform data", ui32RobustLast - ui32RobustFirst + 1, ui32RobustFirst)) {
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        return VK_SUCCESS;
    }

    // Claims a load for one range and fills in what its kind needs at recording time. The load's
    // index is written back through r, because Ranges stores it for the id and passes it on to a
    // merged neighbour.
    VkResult NewRange(CONST_RANGE& r, uint16_t ui16Kind, uint32_t ui32Size) {
        char acWhat[64];
        snprintf(acWhat, sizeof acWhat, "Constant buffer %s", kConstBufferNames[r.ui32BufferId]);
        if (!LoadFits(acWhat, ui32Size, r.ui32First)) return VK_ERROR_INITIALIZATION_FAILED;
        VESK_PDS_BUFFER* psBuffer = NewBuffer(acWhat);
        if (!psBuffer) return VK_ERROR_INITIALIZATION_FAILED;
        // NewBuffer has already raised the count, so the load just handed out is the one before
        // it.
        r.ui32PDSBuffer = sPDSProgram_.uBufferCount - 1;
        *psBuffer = {ui16Kind, static_cast<uint16_t>(ui32Size), r.ui32First, 0, 0};
        const VARIDEX_CONST_BUFFER& cb = Table(r.ui32BufferId);
        switch (ui16Kind) {
        // Payload 0 says which descriptor to read and payload 1 where in it the first constant
        // lies. One offset serves the whole range, since the load fills consecutive registers.
        case VESK_PDS_BUFFER_CONSTANT: {
            const uint32_t ui32Source = UniformSource(r.ui32BufferId);
            const uint32_t ui32Offset = Value(cb.psEntries[0]);
            psBuffer->ui32Payload0 = ui32Source;
            psBuffer->ui32Payload1 = ui32Offset;
            break;
        }
        case VESK_PDS_BUFFER_SPECIAL_3:
            psBuffer->ui32Payload1 = psShader_->ui32PushConstantBase;
            break;
        // The load itself needs no payload. The table that says which length belongs in which
        // register is built on the stage instead, with positions relative to this range's first
        // register.
        case VESK_PDS_BUFFER_SPECIAL_4:
            return BufferLengths(r.ui32First);
        case VESK_PDS_BUFFER_SPECIAL_2: {
            // A compute stage's driver constants are the work-group count, three dwords in the
            // command buffer's memory or the application's indirect buffer: however many
            // registers the compiled shader describes, the load reads no word past them.
            if (ui32Stage_ == SHADER_STAGE_COMPUTE && ui32Size > COMPUTE_WORK_GROUP_COUNT_DWORDS) {
                psBuffer->ui16SizeDwords = COMPUTE_WORK_GROUP_COUNT_DWORDS;
            }
            // Four bits per driver constant, the count in the top four.
            if (cb.ui32CountInRegisters > 7) {
                VESK_ERROR("%u driver constants; the driver-constant word holds at most 7", cb.ui32CountInRegisters);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            // The constants are numbered from 512, so the base is taken off before packing. Three
            // constants with values 512, 513 and 515 become the nibbles 0, 1 and 3, and the word
            // is 0x30000310.
            uint32_t ui32Word = cb.ui32CountInRegisters << 28;
            for (uint32_t i = 0; i < cb.ui32CountInRegisters; ++i) {
                ui32Word |= ((Value(cb.psEntries[i]) - 512u) & 0xFu) << (4 * i);
            }
            sPDSProgram_.ui32Special2SubIndex = ui32Word;
            break;
        }
        default:
            break;
        }
        return VK_SUCCESS;
    }

    // Builds the stage's table of buffer and image lengths, one entry per constant of id 15. Each
    // constant's value is an index into the program's driver constants, whose words say what to
    // measure.
    VkResult BufferLengths(uint32_t ui32First) {
        const VARIDEX_CONST_BUFFER& cb = Table(15);
        const uint32_t ui32Count = cb.ui32CountInRegisters;
        psStage_->psBufferLengths = static_cast<BUFFER_LENGTH_ENTRY*>(VeskAllocLabelled(
            psAllocContext_, "PIPELINE_STAGE_STATE (bufferLengths)", uint64_t(ui32Count) * sizeof(BUFFER_LENGTH_ENTRY)));
        if (!psStage_->psBufferLengths) return VK_ERROR_OUT_OF_HOST_MEMORY;
        // Set once the allocation has succeeded, so a non-zero count goes with an allocated table.
        psStage_->ui32BufferLengthCount = ui32Count;
        const PIPELINE_LAYOUT_STAGE& st = psLayout_->asStage[ui32Stage_];
        for (uint32_t j = 0; j < ui32Count; ++j) {
            const uint32_t ui32Named = Value(cb.psEntries[j]);
            // A constant that names no driver constant, or a buffer or image the layout does not
            // have, would make recording index past the layout's lists.
            if (ui32Named >= psProgram_->ui32DriverConstCount || !psProgram_->psDriverConsts) {
                VESK_ERROR("Buffer length constant %u names no driver constant", j);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            // Word 0 is the kind, word 1 the driver id, and words 2 and 3 the byte offset and
            // divisor that kinds other than 2 use.
            const uint32_t* d = psProgram_->psDriverConsts[ui32Named].aui32Words;
            BUFFER_LENGTH_ENTRY& e = psStage_->psBufferLengths[j];
            e.ui32Kind = d[0];
            e.ui32DriverId = d[1];
            // Relative to the start of the load: a constant in register 42 of a range that starts
            // at 40 gets offset 2.
            e.ui32RegisterOffset = Position(cb.psEntries[j]) - ui32First;
            if (e.ui32Kind > 2) VESK_ASSERT_FAIL("Unknown length constant type");
            if (e.ui32Kind != 2) {
                e.ui32ByteOffset = d[2];
                e.ui32Divisor = d[3];
                // Unlike the other checks here this one does not fail the stage: the divisor
                // becomes 1, which avoids a division by zero and leaves the length undivided.
                if (e.ui32Divisor == 0) {
                    VESK_ERROR("Invalid ArrayLength.divisor from compiler (should not be 0)");
                    e.ui32Divisor = 1;
                }
            }
            // Kind 2 is looked up among the images, the others among uniform and storage buffers
            // counted together. With 3 uniform and 2 storage buffers, ids 0 to 4 are accepted and
            // 5 is refused.
            const uint32_t ui32Limit = e.ui32Kind == 2 ? st.uImageEntryCount
                                                       : st.uUniformBufferEntryCount + st.uStorageBufferEntryCount;
            if (e.ui32DriverId >= ui32Limit) {
                VESK_ERROR("Buffer length constant %u names driver id %u beyond the layout", j, e.ui32DriverId);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
        }
        return VK_SUCCESS;
    }

    VkResult Scratch() {
        // Rounds the size up to whole dwords: 10 bytes become 3 dwords, so 12 bytes are allocated.
        // A size of 0 allocates nothing.
        const uint32_t ui32Dwords = (psShader_->ui32ScratchSizeInBytes + 3) / 4;
        if (ui32Dwords == 0) return VK_SUCCESS;
        // This flag is raised wherever the stage comes to hold a device address: scratch memory
        // here, code addresses and tile buffers further down. A new constant that embeds such an
        // address has to raise it as well.
        psStage_->bProcessBound = 1;
        return SubAllocDeviceMem(psDevice_->hGeneralHeap, ui32Dwords * 4, 64, &psStage_->psScratchMemory,
                                 VESK_SOURCE_PATH, __LINE__);
    }

    // Writes the value of one constant of a compile-time buffer (a PHAS_ADDRESS or
    // PROGRAMRELATIVEOFFSET of 0xFFFFFFFF leaves its word as it is). A format the buffer cannot
    // hold fails the stage: the shader would read 0 where its constant belongs.
    VkResult ConstantWord(uint32_t ui32Id, const VARIDEX_CONST_ENTRY& e, uint32_t ui32Index, uint32_t* pui32Word) {
        const uint32_t ui32Value = Value(e);
        // The stage's code must already have its device memory when this runs. The address is cut
        // to 32 bits before the shifts below, so upper address bits do not reach the constants.
        const uint32_t ui32CodeAddr = static_cast<uint32_t>(MemoryDevAddr(&psStage_->sCode));
        switch (Format(e)) {
        case kFormatStatic:
            *pui32Word = ui32Value;
            VESK_INFO("  compile_time_buffer[%u] = %08x (%f) (%u)\n", ui32Index, ui32Value,
                      static_cast<double>(FloatOfBits(e.aui32Words[0])), ui32Value);
            return VK_SUCCESS;
        // The address counts in units of 4 bytes. With code at 0x1000 and a value of 3 the word is
        // 0x400 + 3 = 0x403.
        case kFormatPhasAddress:
            if (ui32Value == 0xFFFFFFFFu) return VK_SUCCESS;
            *pui32Word = (ui32CodeAddr >> 2) + ui32Value;
            psStage_->bProcessBound = 1;
            VESK_INFO("  compile_time_buffer[%u] = phas_addr %08x (%u)\n", ui32Index, *pui32Word, ui32Value);
            return VK_SUCCESS;
        // The same sum in units of 2 bytes: code at 0x1000 and a value of 3 give 0x800 + 3 =
        // 0x803.
        case kFormatProgramRelativeOffset:
            if (ui32Value == 0xFFFFFFFFu) return VK_SUCCESS;
            *pui32Word = (ui32CodeAddr >> 1) + ui32Value;
            psStage_->bProcessBound = 1;
            VESK_INFO("  compile_time_buffer[%u] = programrelativeoffset %08x (%u)\n", ui32Index, *pui32Word,
                      ui32Value);
            return VK_SUCCESS;
        // The entry's shift picks which part of the scratch address the shader wants. For address
        // 0x1234500000 a shift of 0 gives 0x34500000 and a shift of 32 gives 0x12. The mask keeps
        // the shift below 64, past which it would be undefined. bProcessBound is not set here
        // because Scratch has done so.
        case kFormatTempBase:
            *pui32Word = psStage_->psScratchMemory
                             ? static_cast<uint32_t>(psStage_->psScratchMemory->sDevVAddr >> (Shift(e) & 63))
                             : 0;
            return VK_SUCCESS;
        default:
            VESK_ERROR("Unexpected varidex const format (%s) when writing compile-time buffer [%u:%u]",
                       FormatName(Format(e)), ui32Id, ui32Index);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }

    // Writes the constants of every id that shares this load into one host-side copy of the
    // buffer. Word 0 of the copy belongs to the load's first register.
    VkResult FillCompileTimeBuffer(uint32_t ui32Buffer, uint32_t* pui32Words) {
        const VESK_PDS_BUFFER& b = sPDSProgram_.asBuffers[ui32Buffer];
        for (uint32_t id = 0; id < kConstBufferIds; ++id) {
            if (aui32BufferOfId_[id] != ui32Buffer) continue;
            VESK_INFO("stage:%u - constant buffer: %s\n", ui32Stage_, kConstBufferNames[id]);
            const VARIDEX_CONST_BUFFER& cb = Table(id);
            for (uint32_t k = 0; k < cb.ui32CountInRegisters; ++k) {
                const VARIDEX_CONST_ENTRY& e = cb.psEntries[k];
                // For a register below the load's first this wraps to a large number; the test
                // that follows rejects it before it is used as an index.
                const uint32_t i = Position(e) - b.ui32DestRegister;
                if (Position(e) < b.ui32DestRegister || i >= b.ui16SizeDwords) {
                    VESK_ERROR("Constant %u of %s (register %u) lies outside its compile-time buffer (registers %u-%u)",
                               k, kConstBufferNames[id], Position(e), b.ui32DestRegister,
                               b.ui32DestRegister + b.ui16SizeDwords - 1);
                    return VK_ERROR_INITIALIZATION_FAILED;
                }
                // Texture-state constants carry no format to interpret. The low two bits of the
                // value choose a word of a fixed four-word state: a value of 5 gives 5 & 3 = 1,
                // the second word. The gather programs later replace this state for the samplers
                // they cover.
                if (id == 16) {
                    static const uint32_t kTextureState[4] = {0xDF800FFFu, 0x04024801u, 0, 0};
                    pui32Words[i] = kTextureState[Value(e) & 3];
                } else if (id == 22) {
                    // An odd value asks for a tile buffer's address and the bits above the lowest
                    // name the tile buffer, so 5 means number 2. An even value leaves the word
                    // untouched.
                    if (!(Value(e) & 1)) continue;
                    const uint32_t ui32Tile = Value(e) / 2;
                    // The 64-bit address fills an even-aligned pair of words, low half first. A
                    // constant at word 4 or at word 5 writes both, so the pair has to end inside
                    // the buffer, which the next test ensures.
                    const uint32_t ui32Low = i & ~1u;
                    if (ui32Tile >= psDevice_->ui32TileBufferCount || ui32Tile >= MAX_TILE_BUFFER_COUNT ||
                        !psDevice_->apsTileBuffers[ui32Tile] || ui32Low + 1 >= b.ui16SizeDwords) {
                        VESK_ERROR("Render-target state constant %u names tile buffer %u, which the device lacks or "
                                   "whose address does not fit its buffer", k, ui32Tile);
                        return VK_ERROR_INITIALIZATION_FAILED;
                    }
                    const uint64_t ui64Addr = psDevice_->apsTileBuffers[ui32Tile]->sDevVAddr;
                    pui32Words[ui32Low] = static_cast<uint32_t>(ui64Addr);
                    pui32Words[ui32Low + 1] = static_cast<uint32_t>(ui64Addr >> 32);
                    psStage_->bProcessBound = 1;
                } else {
                    const VkResult eResult = ConstantWord(id, e, i, &pui32Words[i]);
                    if (eResult != VK_SUCCESS) return eResult;
                }
            }
        }
        return VK_SUCCESS;
    }

    // Gives each compile-time load its contents in device memory. It works on loads, not ids,
    // because merged ids share a load, and it needs the sizes that Ranges has finished growing.
    VkResult CompileTimeBuffers() {
        for (uint32_t b = 0; b < sPDSProgram_.uBufferCount; ++b) {
            if (sPDSProgram_.asBuffers[b].ui16Type != VESK_PDS_BUFFER_SPECIAL_1) continue;
            // The slot follows the number of compile-time loads seen so far, not the load's index:
            // if loads 0 and 1 are of other kinds, load 2 goes into slot 0 of a stage whose count
            // was 0.
            if (psStage_->ui32CompileTimeBufferCount >= SHADER_STATE_MAX_COMPILE_TIME_BUFFERS) {
                VESK_ERROR("More than %u compile-time buffers", SHADER_STATE_MAX_COMPILE_TIME_BUFFERS);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            const uint32_t ui32Bytes = sPDSProgram_.asBuffers[b].ui16SizeDwords * 4u;
            // Host memory from the compiler context's allocator, where the words are put together
            // before the upload; no path here releases it by hand.
            auto* pui32Words = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext_->sAllocator, ui32Bytes));
            if (!pui32Words) return VK_ERROR_OUT_OF_HOST_MEMORY;
            VkResult eResult = FillCompileTimeBuffer(b, pui32Words);
            if (eResult != VK_SUCCESS) return eResult;
            MEMORY& m = psStage_->asCompileTimeBuffer[psStage_->ui32CompileTimeBufferCount];
            LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
            eResult = SubAllocDeviceMemAndUpload(psDevice_->hGeneralHeap, ui32Bytes, 4, pui32Words, &psAlloc,
                                                 VESK_SOURCE_PATH, __LINE__);
            if (eResult != VK_SUCCESS) return eResult;
            m = MEMORY{psAlloc, 1, ui32Bytes, psAlloc->sDevVAddr};
            // Raised only when the slot has been filled, so after a failure the count covers
            // completed buffers alone.
            ++psStage_->ui32CompileTimeBufferCount;
        }
        return VK_SUCCESS;
    }

    // Adds the loads that the pipeline layout asks for: the dynamic descriptors as a buffer load,
    // and the descriptor sets in a list of their own. The layout's register numbers are relative
    // to ui32FirstConstRegister, which is added to each.
    VkResult LayoutLoads() {
        const PIPELINE_LAYOUT_STAGE& st = psLayout_->asStage[ui32Stage_];
        const uint32_t ui32First = psShader_->ui32FirstConstRegister;
        // This is a buffer load made after the zeroing one, so it runs later and needs no overlap
        // test like the one for the sets below.
        if (st.uTotalDynamicSize) {
            VESK_PDS_BUFFER* psBuffer = NewBuffer("The dynamic descriptors");
            if (!psBuffer) return VK_ERROR_INITIALIZATION_FAILED;
            if (!LoadFits("The dynamic descriptors", st.uTotalDynamicSize, ui32First)) {
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            *psBuffer = {VESK_PDS_BUFFER_SPECIAL_5, static_cast<uint16_t>(st.uTotalDynamicSize), ui32First, 0, 0};
        }
        // Holds the loop within the fixed array of sets, whatever chain size the layout gives.
        const uint32_t ui32Sets =
            psLayout_->uChainSize < PIPELINE_LAYOUT_MAX_SETS ? psLayout_->uChainSize : PIPELINE_LAYOUT_MAX_SETS;
        for (uint32_t k = 0; k < ui32Sets; ++k) {
            const PIPELINE_LAYOUT_SET& set = st.asSet[k];
            const uint32_t aui32Size[2] = {set.uPrimarySize, set.uSecondarySize};
            const uint32_t aui32Base[2] = {set.uPrimaryBase, set.uSecondaryBase};
            // The two parts of a set have separate sizes and register bases, so each gets its own
            // load and counts separately towards PDS_MAX_UNIFORM_SETS. An empty part takes none.
            for (uint32_t part = 0; part < 2; ++part) {
                if (!aui32Size[part]) continue;
                if (sPDSProgram_.ui32SetCount >= PDS_MAX_UNIFORM_SETS) {
                    VESK_ERROR("More than %u descriptor-set loads", PDS_MAX_UNIFORM_SETS);
                    return VK_ERROR_INITIALIZATION_FAILED;
                }
                char acWhat[64];
                snprintf(acWhat, sizeof acWhat, "The %s part of descriptor set %u", part == 0 ? "primary" : "secondary",
                         k);
                if (!LoadFits(acWhat, aui32Size[part], ui32First + aui32Base[part])) {
                    return VK_ERROR_INITIALIZATION_FAILED;
                }
                // Set loads run before the zeroing load, which must not reach their registers.
                const uint32_t ui32SetFirst = ui32First + aui32Base[part];
                // Tests whether the two register spans meet. With uniform data in 16-31, a set
                // part of 8 registers at 28 is refused, since 28 <= 31 and 36 > 16; one that
                // starts at 32 passes.
                if (ui32RobustFirst_ != kNone && ui32SetFirst <= ui32RobustLast_ &&
                    ui32SetFirst + aui32Size[part] > ui32RobustFirst_) {
                    VESK_ERROR("%s (registers %u-%u) lies among the uniform data's registers (%u-%u), which robust "
                               "access zeroes after it", acWhat, ui32SetFirst, ui32SetFirst + aui32Size[part] - 1,
                               ui32RobustFirst_, ui32RobustLast_);
                    return VK_ERROR_INITIALIZATION_FAILED;
                }
                sPDSProgram_.asSets[sPDSProgram_.ui32SetCount++] = {k, aui32Size[part], ui32First + aui32Base[part],
                                                                    part == 0 ? 1u : 0u};
            }
        }
        return VK_SUCCESS;
    }

    // Duplicated samplers get their state copied by generated gather programs, one per
    // replacement of flag word 0, ending with the last. A texel buffer's duplicate (flag word 1:
    // its descriptor is an image alone, with no sampler words to copy) gets no program and keeps
    // the sampler state of the compile-time buffer.
    VkResult SetupVSCTextureGatherSamplerProgram() {
        const VARIDEX_SAMPLER_REPLACEMENT* psReplacements = psProgram_->psSamplerReplacements;
        uint32_t ui32Count = 0;
        uint32_t ui32Last = 0;
        // A first pass counts the programs to size the output and finds the last one, because that
        // one has to be generated with the end flag set.
        for (uint32_t j = 0; psReplacements && j < psProgram_->ui32SamplerReplacementCount; ++j) {
            if (psReplacements[j].ui32Kind == 0) {
                ++ui32Count;
                ui32Last = j;
            }
        }
        if (ui32Count == 0) return VK_SUCCESS;
        // Sized for the longest program each time. The programs are then packed one behind the
        // other at ui32Bytes, so the part in use is usually shorter.
        auto* pui8Out = static_cast<uint8_t*>(
            ScopedCalloc(&psCompilerContext_->sAllocator, ui32Count * SHADER_GATHER_MAX_BYTES));
        if (!pui8Out) return VK_ERROR_OUT_OF_HOST_MEMORY;
        const PIPELINE_LAYOUT_STAGE& st = psLayout_->asStage[ui32Stage_];
        const uint32_t ui32First = psShader_->ui32FirstConstRegister;
        const VARIDEX_CONST_BUFFER& sLoads = Table(VDX_CONSTBUFFERID_TEX_STATE);
        uint32_t ui32Bytes = 0;
        // Nothing past ui32Last is of kind 0, so the loop can end there.
        for (uint32_t j = 0; j <= ui32Last; ++j) {
            if (psReplacements[j].ui32Kind != 0) continue;
            // The old sampler is the source and is found through the layout; the new one is the
            // copy, found below by the registers where the shader expects its state.
            const uint32_t t = psReplacements[j].ui32OldSampler;
            if (!st.psSamplerEntries || t >= st.uSamplerEntryCount) {
                VESK_ERROR("Sampler replacement %u names sampler %u beyond the layout's %u", j, t,
                           st.uSamplerEntryCount);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            // The layout keeps two register offsets per sampler: sampler 3 uses entries 6 and 7.
            // The remaining registers stay kNone until a matching load is found, which marks that
            // piece of state as not wanted.
            GATHER_SAMPLER_REGISTERS sRegs{ui32First + st.psSamplerEntries[2 * t],
                                           ui32First + st.psSamplerEntries[2 * t + 1], kNone, kNone, kNone, kNone};
            uint32_t ui32ConstReplacementRegCount = 0;
            // Goes through the texture-state constants and picks those that belong to the new
            // sampler. Their registers are the ones the compile-time buffer has filled with
            // default state.
            for (uint32_t k = 0; k < sLoads.ui32CountInRegisters; ++k) {
                uint32_t ui32Kind = 0, ui32Sampler = 0, ui32Flag = 0;
                if (LMCVaridexUnpackSampleStateConstantOffset(psProgram_->sParams.ui32SamplerParamCount,
                                                              Value(sLoads.psEntries[k]), &ui32Kind, &ui32Sampler,
                                                              &ui32Flag) != 0) {
                    VESK_ERROR("Sample-state constant load %u lies past the %u sampler records", k,
                               psProgram_->sParams.ui32SamplerParamCount);
                    return VK_ERROR_INITIALIZATION_FAILED;
                }
                if (ui32Sampler != psReplacements[j].ui32NewSampler) continue;
                const uint32_t ui32Position = Position(sLoads.psEntries[k]);
                switch (ui32Kind) {
                case 0:
                    // Kind 0 covers four consecutive registers, and only the one with flag 0 is
                    // taken as their start.
                    if (ui32Flag != 0) break;
                    sRegs.ui32R0 = ui32Position;
                    ui32ConstReplacementRegCount += 4;
                    break;
                case 1: sRegs.ui32R1 = ui32Position; ++ui32ConstReplacementRegCount; break;
                case 3: sRegs.ui32R3 = ui32Position; ++ui32ConstReplacementRegCount; break;
                case 4: sRegs.ui32R4 = ui32Position; ++ui32ConstReplacementRegCount; break;
                default: VESK_ASSERT_FAIL("Unexpected sampler-state constant load request from VSC2"); break;
                }
            }
            // Four registers for kind 0 and one each for kinds 1, 3 and 4 make 7, so a higher
            // count means some state was requested twice.
            VESK_ASSERT(ui32ConstReplacementRegCount <= 7, "Texture gather program size unexpectedly large");
            // Returns the number of bytes written at the given position, with 0 standing for
            // failure.
            const uint32_t ui32Written = GenerateVSCTextureGatherSamplerProgram(&sRegs, j == ui32Last,
                                                                                pui8Out + ui32Bytes);
            if (ui32Written == 0) {
                VESK_ERROR("%s returned error [%x]!", "GenerateVSCTextureGatherSamplerProgram",
                           VK_ERROR_INITIALIZATION_FAILED);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            ui32Bytes += ui32Written;
        }
        LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
        // The upload length is rounded up to whole dwords, so 22 bytes go up as 24, while the
        // stage records the exact length.
        const VkResult eResult = SubAllocDeviceMemAndUpload(psDevice_->hVSCHeap, (ui32Bytes + 3) & ~3u, 64, pui8Out,
                                                            &psAlloc, VESK_SOURCE_PATH, __LINE__);
        if (eResult != VK_SUCCESS) return eResult;
        psStage_->sGatherSamplerCode = MEMORY{psAlloc, 1, ui32Bytes, psAlloc->sDevVAddr};
        return VK_SUCCESS;
    }

    // Encodes all the loads gathered in sPDSProgram_ into the stage's uniform program, together
    // with the map entries that describe its data. Loads added after this call would have no
    // effect.
    VkResult SecondaryProgram() {
        // Set loads and buffer loads both count, since the bound on the code's length depends on
        // their total.
        const uint32_t ui32Dmas = sPDSProgram_.ui32SetCount + sPDSProgram_.uBufferCount;
        const uint32_t ui32CodeWords = PDSUniformMaxCodeWords(ui32Dmas);
        constexpr uint32_t kMapEntries = 128;
        auto* psMap = static_cast<VESK_PDS_CONST_MAP_ENTRY*>(
            ScopedCalloc(&psCompilerContext_->sAllocator, kMapEntries * sizeof(VESK_PDS_CONST_MAP_ENTRY)));
        auto* pui32Code = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext_->sAllocator, ui32CodeWords * 4));
        if (!psMap || !pui32Code) return VK_ERROR_OUT_OF_HOST_MEMORY;
        PDS_PROGRAM_INFO sInfo{};
        sInfo.psEntries = psMap;
        // Both capacities are passed along so the generator knows how much room each array has.
        sInfo.ui32CodeCapacity = ui32CodeWords;
        sInfo.ui32EntryCapacity = kMapEntries;
        const PDS_STATUS eStatus = PDSGenerateUniformProgram(&sPDSProgram_, pui32Code, &sInfo);
        if (eStatus != PDS_STATUS_OK) {
            VESK_ERROR("The uniform program of %u set loads and %u buffer loads was refused: %s",
                       sPDSProgram_.ui32SetCount, sPDSProgram_.uBufferCount, PDSStatusName(eStatus));
            VESK_ERROR("%s returned error [%x]!", "PipelineGeneratePDSUniformProgram", VK_ERROR_INITIALIZATION_FAILED);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        // No code words means there is nothing to load; the stage then gets no uniform program,
        // and this counts as success.
        if (sInfo.ui32CodeWords == 0) return VK_SUCCESS;
        return KeepPDSProgram(psDevice_, psAllocContext_, "VESK_PDS_CONST_MAP_ENTRY (descriptors)", pui32Code,
                              sInfo.ui32CodeWords, sInfo.ui32DataWords, 0, psMap, sInfo.ui32EntryCount,
                              &psStage_->sUniformProgram, &psStage_->sUniformProgramInfo);
    }

    ALLOCATION_CONTEXT* psAllocContext_;
    COMPILER_CONTEXT* psCompilerContext_;
    DEVICE* psDevice_;
    uint32_t ui32Stage_;
    PIPELINE_STAGE_STATE* psStage_;
    const HW_SHADER* psShader_;
    const VARIDEX_PROGRAM* psProgram_;
    const PIPELINE_LAYOUT* psLayout_;
    // Collects the loads from Ranges and LayoutLoads until SecondaryProgram encodes them. It
    // starts zeroed, because both of its counters are raised from 0.
    PDS_UNIFORM_PROGRAM sPDSProgram_{};
    // Index of the buffer load that serves each constant-buffer id, or kNone. Several ids can hold
    // the same index.
    uint32_t aui32BufferOfId_[kConstBufferIds];
    // Stays kNone unless robust access is on and the stage has a uniform block; LayoutLoads reads
    // it to decide whether its overlap test applies.
    uint32_t ui32RobustFirst_ = kNone;  // registers of the uniform data robust access zeroes
    uint32_t ui32RobustLast_ = 0;
};

}  // namespace

// Describes the program that starts a compute shader: which registers receive the local invocation
// id, the work-group id and the barrier value, and where the shader's code lies.
void SetupComputePDSProgram(const VARIDEX_PROGRAM* psProgram, const HW_SHADER* psShader, uint64_t ui64CodeAddress,
                            PDS_COMPUTE_SHADER_PROGRAM* psDescription) {
    // Comes first, because inputs the shader does not use are skipped below and keep the slot
    // values set here.
    PDSInitComputeShaderProgram(psDescription);
    // Register numbers are not negative, so -1 tells an absent barrier value from register 0.
    psDescription->i32ZeroPairRegister =
        psProgram->sBarrierCoeffId.bPresent ? static_cast<int32_t>(psProgram->sBarrierCoeffId.uRegister) : -1;
    if (psProgram->sLocalInvocationId.bPresent) {
        // Slots count in quarters of a register, so a register's first slot is 4 times its number.
        // For register 2 the slots are 8 for x and 9 for both y and z.
        const int32_t n = static_cast<int32_t>(psProgram->sLocalInvocationId.uRegister);
        // y and z share one register.
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_A] = 4 * n;
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_B] = 4 * n + 1;
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_C] = 4 * n + 1;
    }
    // Here the three components have a slot each: register 3 gives 12, 13 and 14.
    if (psProgram->sWorkGroupId.bPresent) {
        const int32_t m = static_cast<int32_t>(psProgram->sWorkGroupId.uRegister);
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_D] = 4 * m;
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_E] = 4 * m + 1;
        psDescription->ai32RegisterSlots[PDS_COMPUTE_SLOT_F] = 4 * m + 2;
    }
    PDSEncodeVSCTask(psDescription->aui32TaskWords, ui64CodeAddress, psShader->ui32TempRegisterCount, 0, 0);
}

// Has the signature of a qsort comparator and treats each argument as a pointer to the uint32_t at
// the start of the element. It compares instead of subtracting because an unsigned difference
// turned into an int gives the wrong sign for distant values: kNone - 0 would come out as -1.
int CompareRangeStart(const void* pvA, const void* pvB) {
    const uint32_t a = *static_cast<const uint32_t*>(pvA);
    const uint32_t b = *static_cast<const uint32_t*>(pvB);
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Builds everything the stage needs for its constants: length table, scratch memory, compile-time
// buffers, gather programs and uniform program. The stage's code must be in place beforehand, as
// some constants contain its address.
VkResult WriteCompileTimeBuffer(ALLOCATION_CONTEXT* psAllocContext, COMPILER_CONTEXT* psCompilerContext,
                                DEVICE* psDevice, uint32_t ui32Stage, PIPELINE_STAGE_STATE* psStage,
                                const HW_SHADER* psShader, const VARIDEX_PROGRAM* psProgram,
                                const PIPELINE_LAYOUT* psLayout) {
    // The stage number indexes the layout's per-stage array, and SHADER_STAGE_COMPUTE is the
    // highest one accepted.
    if (ui32Stage > SHADER_STAGE_COMPUTE || !psLayout) {
        VESK_ERROR("WriteCompileTimeBuffer: stage %u %s", ui32Stage, psLayout ? "is not a stage" : "without a layout");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The count is otherwise written only when the shader has buffer-length constants, so it is
    // cleared for the shaders that have none.
    psStage->ui32BufferLengthCount = 0;
    StageConstants sConstants(psAllocContext, psCompilerContext, psDevice, ui32Stage, psStage, psShader, psProgram,
                              psLayout);
    return sConstants.Build();
}
