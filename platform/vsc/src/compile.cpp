// Compilation of VDX instruction lists. A list is checked against the back end's conventions
// (vdx_rules.cpp; a refusal is reported through the context's debug callback), recorded for the
// tests (the latest VSC_TEST_PROGRAMS_KEPT lists, so a long run holds a bounded record) and
// "compiled" deterministically: the code serialises the list, the temporary count
// follows the highest temporary register, and the constant table gives every constant, sampler
// and texture read a destination register (or, for a uniform-block word too far from the block's
// lowest read, a place in memory), with source indices that the unpack calls turn back into the
// state word they load.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "vsc.h"
#include "backend_faults.h"
#include "vdx_rules.h"
#include "vsc_limits.h"
#include "vsc_test.h"

namespace {

std::atomic<int> g_liveShaders{0};
std::mutex g_recordLock;
// The latest VSC_TEST_PROGRAMS_KEPT records, oldest at g_oldestProgram once there are that many:
// a full record's slot is reused in place, so recording takes no block of its own.
std::vector<VscRecordedProgram> g_programs;
size_t g_oldestProgram = 0;
// Recorded compiles so far: each record holds its compile's number, so that a compile adds its
// constant table to its own record only.
uint64_t g_recordedCompiles = 0;
// The instruction storage of a record dropped, which the next compile copies its list into
// (guarded by g_recordLock): a compile then takes no new block of its program's size.
std::vector<VARIDEX_INST> g_spareList;

// Keeps the storage of a record's instructions as the spare when it has more room than the spare
// (up to kSpareInstructions).
constexpr size_t kSpareInstructions = 1024;
void KeepSpareList(std::vector<VARIDEX_INST>& list) {
    if (list.capacity() > g_spareList.capacity() && list.capacity() <= kSpareInstructions) g_spareList.swap(list);
}

// The blocks compiled shaders own (their code, their constant table with its entries), kept for
// the next compile once LMCCleanupVaridexHw gives them back: a shader's blocks are too big for the
// C heap's small caches, and each new one would cost a search of its free lists. Blocks handed out
// are known by address (up to kTracked at once), so that a block of some other maker given back
// is only freed; a block given back (of up to kKeptBytes) is kept when there is room, or when it
// is bigger than the smallest kept one, which is freed instead. Guarded by g_recordLock. Under
// AddressSanitizer a kept block, and the part of a reused one past what its compile asked for,
// cannot be touched.
class BlockKeeper {
public:
    void* Take(size_t bytes) {
        size_t best = kKept;
        for (size_t i = 0; i < kKept; ++i) {
            const bool fits = kept_[i].p && kept_[i].bytes >= bytes;
            if (fits && (best == kKept || kept_[i].bytes < kept_[best].bytes)) best = i;
        }
        Block b{nullptr, bytes};
        if (best != kKept) {
            b = kept_[best];
            kept_[best] = Block{};
            ASAN_UNPOISON_MEMORY_REGION(b.p, bytes);
        } else {
            b.p = malloc(bytes);
            if (!b.p) return nullptr;
        }
        for (Block& l : live_) {
            if (!l.p) {
                l = b;
                break;
            }
        }
        return b.p;
    }
    void Give(void* p) {
        if (!p) return;
        Block b{nullptr, 0};
        for (Block& l : live_) {
            if (l.p == p) {
                b = l;
                l = Block{};
                break;
            }
        }
        if (!b.p || b.bytes > kKeptBytes) return free(p);
        size_t smallest = 0;
        for (size_t i = 1; i < kKept; ++i) {
            if (!kept_[i].p || (kept_[smallest].p && kept_[i].bytes < kept_[smallest].bytes)) smallest = i;
        }
        if (kept_[smallest].p) {
            if (kept_[smallest].bytes >= b.bytes) {
                ASAN_UNPOISON_MEMORY_REGION(b.p, b.bytes);  // the part past what its last compile asked for
                return free(b.p);
            }
            ASAN_UNPOISON_MEMORY_REGION(kept_[smallest].p, kept_[smallest].bytes);
            free(kept_[smallest].p);
        }
        ASAN_POISON_MEMORY_REGION(b.p, b.bytes);
        kept_[smallest] = b;
    }

private:
    static constexpr size_t kTracked = 16;
    static constexpr size_t kKept = 4;
    static constexpr size_t kKeptBytes = 256 * 1024;
    struct Block {
        void* p = nullptr;
        size_t bytes = 0;
    };
    Block live_[kTracked];
    Block kept_[kKept];
};
BlockKeeper g_blocks;

void* TakeBlock(size_t bytes) {
    std::lock_guard<std::mutex> guard(g_recordLock);
    return g_blocks.Take(bytes);
}

void GiveBlock(void* p) {
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_blocks.Give(p);
}

struct ReplacedSlot {
    std::vector<VARIDEX_CONST_ENTRY> entries;
    uint32_t countInMemory = 0;
};
std::map<uint32_t, ReplacedSlot> g_replaced;  // guarded by g_recordLock
std::map<uint32_t, VscShaderResults> g_results;  // by shader type; guarded by g_recordLock

void DescribeGraphicsShader(const VARIDEX_PROGRAM_PARAMS& p, HW_SHADER* psShader);

// Copies the first items, as many as the array holds, and zeroes the rest of it; returns how
// many it copied.
template <typename T, size_t N>
size_t CopyPadded(const std::vector<T>& items, T (&out)[N]) {
    const size_t n = std::min(items.size(), N);
    std::copy_n(items.begin(), n, out);
    std::fill(out + n, out + N, T{});
    return n;
}

// Fills the interface results of a compiled shader: what a test set for this kind of shader, or
// else what the parameters give (the caller's record need not be zeroed: every field is written).
void ApplyShaderResults(const VARIDEX_PROGRAM_PARAMS& params, HW_SHADER* psShader) {
    VscShaderResults r;
    bool set = false;
    {
        std::lock_guard<std::mutex> guard(g_recordLock);
        auto found = g_results.find(params.eShaderType);
        if (found != g_results.end()) {
            r = std::move(found->second);
            g_results.erase(found);
            set = true;
        }
    }
    psShader->ui32ResultFlags = r.ui32ResultFlags;
    psShader->ui32SampleRate = r.ui32SampleRate;
    psShader->ui32IterationCount = static_cast<uint32_t>(CopyPadded(r.iterations, psShader->asIterations));
    CopyPadded(r.varyingWords, psShader->aui32VaryingWords);
    CopyPadded(r.outputRegisters, psShader->aui8OutputRegister);
    if (!set) DescribeGraphicsShader(params, psShader);
}

// The code words of an instruction: its opcode, then its destination and its eight sources.
constexpr size_t kWordsPerInstruction = 1 + 9 * 5;

uint32_t* Put(uint32_t* w, const VDX_REGISTER& r, bool dest) {
    w[0] = r.uNum;
    w[1] = r.eType;
    w[2] = r.eFormat;
    w[3] = dest ? r.u.ui8WriteMask : r.u.ui16Swizzle;
    w[4] = r.ui32ConstBuffer;
    return w + 5;
}

// Writes the code words of the list from w on.
void PutCode(const std::vector<VARIDEX_INST>& list, uint32_t* w) {
    for (const VARIDEX_INST& i : list) {
        *w++ = i.eOpCode;
        w = Put(w, i.sDest, true);
        for (const VDX_REGISTER& r : i.asSrc) w = Put(w, r, false);
    }
}

// The kinds of a constant whose value the entry holds (the static constants) and of the scratch
// address shifted right by the entry's shift.
constexpr uint32_t kConstKindStatic = 4;
constexpr uint32_t kConstKindTempBase = 8;

uint32_t SourceWord(const VARIDEX_CONST_ENTRY& e) { return e.aui32Words[VARIDEX_CONST_ENTRY_VALUE]; }

// Whether the driver loads a slot's registers as one run of the buffer's words, starting at the
// source word of the slot's first entry: the uniform blocks and, from the push-constant base the
// compile reports, the push constants.
bool LoadedAsRun(uint32_t slot) {
    return slot < VSC_CONST_SLOT_BUFFER_LENGTHS || slot == VDX_CONSTBUFFERID_VSC_CONSTS;
}

struct ConstBuilder {
    static constexpr size_t kSlotRoom = 16;
    uint32_t next = 0;  // next free destination register, once the reads are placed
    uint32_t pushBase = 0;  // the push constants' first word in registers
    std::vector<uint32_t> slotOrder;  // the slots in order of their first read
    std::vector<VARIDEX_CONST_ENTRY> slots[VARIDEX_CONST_BUFFER_SLOTS];
    uint32_t inMemory[VARIDEX_CONST_BUFFER_SLOTS] = {};  // words read from memory, not registers
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // sorted: the reads already given registers

    // Empties the builder, keeping its storage.
    void Clear() {
        next = 0;
        pushBase = 0;
        slotOrder.clear();
        for (std::vector<VARIDEX_CONST_ENTRY>& slot : slots) slot.clear();
        std::fill(std::begin(inMemory), std::end(inMemory), 0u);
        seen.clear();
    }
    // Whether this is the first read of the key (which is then seen).
    bool FirstSight(uint32_t slot, uint32_t index) {
        const std::pair<uint32_t, uint32_t> key{slot, index};
        const auto at = std::lower_bound(seen.begin(), seen.end(), key);
        if (at != seen.end() && *at == key) return false;
        seen.insert(at, key);
        return true;
    }

    void Add(uint32_t slot, uint32_t value, uint32_t reg, uint32_t kind = 0, uint32_t shift = 0) {
        // Room for a few reads at once rather than growing entry by entry.
        if (slots[slot].empty()) {
            slots[slot].reserve(kSlotRoom);
            slotOrder.push_back(slot);
        }
        VARIDEX_CONST_ENTRY e{};
        e.aui32Words[VARIDEX_CONST_ENTRY_VALUE] = value;
        e.aui32Words[VARIDEX_CONST_ENTRY_SHIFT] = shift;
        e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = reg;
        e.aui32Words[VARIDEX_CONST_ENTRY_KIND] = kind;
        slots[slot].push_back(e);
    }
    // A read of four consecutive words: four entries of source index 4 x index + word.
    void Quad(uint32_t slot, uint32_t index) {
        if (!FirstSight(slot, index)) return;
        for (uint32_t w = 0; w < 4; ++w) Add(slot, index * 4 + w, 0);
    }
    // A compute shader's read of the driver constants (buffer 21) is of the work-group count,
    // which holds three words (x, y, z) and no fourth: an entry for each of the three, which the
    // driver loads from the count's first word on.
    void WorkGroupCount(uint32_t index) {
        if (!FirstSight(VDX_CONSTBUFFERID_DRIVER_CONSTS, index)) return;
        constexpr uint32_t kCountWords = 3;
        for (uint32_t w = 0; w < kCountWords; ++w) Add(VDX_CONSTBUFFERID_DRIVER_CONSTS, index * 4 + w, 0);
    }
    // The state a sampler read loads: its four state words, and for a texel read with its own
    // sampler record (opcodes 92-95) the single words that read needs: the compare word of a
    // depth sampler (first word of its parameter record set) and the two gather words.
    void SamplerState(uint32_t t, uint32_t opcode, const VARIDEX_PROGRAM_PARAMS& p) {
        Quad(VSC_CONST_SLOT_TEX_STATE, t);
        if (!VdxOwnSamplerRead(opcode)) return;
        if (t < p.ui32SamplerParamCount && p.psSamplerParams[t].aui32Words[0] != 0) {
            SamplerWord(t, VSC_SAMPLER_STATE_COMPARE);
        }
        if (opcode == VDXOP_SAMPLE_GATHER) {
            SamplerWord(t, VSC_SAMPLER_STATE_GATHER_A);
            SamplerWord(t, VSC_SAMPLER_STATE_GATHER_B);
        }
    }
    void SamplerWord(uint32_t t, uint32_t kind) {
        const uint32_t source = VSC_SAMPLER_STATE_WORD(t, kind);
        if (!FirstSight(VSC_CONST_SLOT_TEX_STATE, source)) return;
        Add(VSC_CONST_SLOT_TEX_STATE, source, 0);
    }
    // The state an image read loads: four words, of the packed kind for a storage image. Each is
    // a literal of the back end's (a static constant holding its source index), the form a
    // pipeline's compile-time buffer takes it in.
    void ImageState(uint32_t t, const VARIDEX_PROGRAM_PARAMS& p) {
        const bool packed = t < p.ui32Word224 && p.psImageParams && p.psImageParams[t].aui32Words[0] == 2;
        const uint32_t first = packed ? VSC_IMAGE_STATE_PACKED_WORD(t, 0) : t * 4;
        if (!FirstSight(VSC_CONST_SLOT_IMAGE_STATE, first)) return;
        for (uint32_t w = 0; w < 4; ++w) {
            Add(VSC_CONST_SLOT_IMAGE_STATE, packed ? VSC_IMAGE_STATE_PACKED_WORD(t, w) : t * 4 + w, 0,
                kConstKindStatic);
        }
    }
    // A read of the driver-initialised constants (buffer 15): one entry per constant the
    // swizzle selects (selectors 0-3 are the components), whose value is the constant's index,
    // the driver constant of the program that names what the driver places there. Their
    // registers are given once every read is seen (Place).
    void DriverConstants(uint32_t index, uint16_t swizzle) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t selector = (swizzle >> (3 * c)) & 7u;
            if (selector > 3) continue;
            const uint32_t constant = index * 4 + selector;
            if (FirstSight(VSC_CONST_SLOT_BUFFER_LENGTHS, constant)) Add(VSC_CONST_SLOT_BUFFER_LENGTHS, constant, 0);
        }
    }
    // The driver loads each constant buffer's words as one run into consecutive registers: slot
    // after slot in order of first read, each slot's registers follow the last of the slot before,
    // so that no slot's run reaches into another's; the driver-initialised constants (entry j into
    // the run's register j) come after every other read.
    void Place() {
        for (uint32_t slot : slotOrder) {
            if (slot == VSC_CONST_SLOT_BUFFER_LENGTHS) continue;
            if (LoadedAsRun(slot)) {
                PlaceRun(slot);
                continue;
            }
            for (VARIDEX_CONST_ENTRY& e : slots[slot]) e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = next++;
        }
        for (VARIDEX_CONST_ENTRY& e : slots[VSC_CONST_SLOT_BUFFER_LENGTHS]) {
            e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = next++;
        }
    }
    // A run the driver loads from its first entry's source word on: the entries in order of their
    // source words, each word in the register as far from the run's first as the word is from the
    // lowest word read, however the reads came and whatever lies between them. A run takes at
    // most VSC_CONST_RUN_WORDS registers: the words read past that are read from memory.
    void PlaceRun(uint32_t slot) {
        std::vector<VARIDEX_CONST_ENTRY>& entries = slots[slot];
        std::sort(entries.begin(), entries.end(), [](const VARIDEX_CONST_ENTRY& a, const VARIDEX_CONST_ENTRY& b) {
            return SourceWord(a) < SourceWord(b);
        });
        const uint32_t first = SourceWord(entries.front());
        const auto past = std::find_if(entries.begin(), entries.end(), [first](const VARIDEX_CONST_ENTRY& e) {
            return SourceWord(e) - first >= VSC_CONST_RUN_WORDS;
        });
        inMemory[slot] = static_cast<uint32_t>(entries.end() - past);
        entries.erase(past, entries.end());
        for (VARIDEX_CONST_ENTRY& e : entries) {
            e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = next + SourceWord(e) - first;
        }
        next += SourceWord(entries.back()) - first + 1;
        if (slot == VDX_CONSTBUFFERID_VSC_CONSTS) pushBase = first;
    }
    void Static(uint32_t index, const VARIDEX_STATIC_CONSTS* consts) {
        if (!FirstSight(VDX_CONSTBUFFERID_STATIC_CONSTS, index)) return;
        for (uint32_t w = 0; w < 4; ++w) {
            const uint32_t i = index * 4 + w;
            const uint32_t value = (consts && consts->pui32Values && i < consts->ui32Count) ? consts->pui32Values[i] : 0;
            Add(VDX_CONSTBUFFERID_STATIC_CONSTS, value, 0, kConstKindStatic);
        }
    }
};

// The last builder used (guarded by g_recordLock), which the next compile builds in: a compile
// then takes no new blocks for its constants.
std::unique_ptr<ConstBuilder> g_spareConsts;

// A builder for one compile: the spare, emptied, or a new one; it becomes the spare when done.
struct SpareConsts {
    std::unique_ptr<ConstBuilder> builder;
    SpareConsts() {
        {
            std::lock_guard<std::mutex> guard(g_recordLock);
            builder.swap(g_spareConsts);
        }
        if (builder) {
            builder->Clear();
        } else {
            builder.reset(new ConstBuilder);
        }
    }
    ~SpareConsts() {
        std::lock_guard<std::mutex> guard(g_recordLock);
        if (!g_spareConsts) g_spareConsts.swap(builder);
    }
    SpareConsts(const SpareConsts&) = delete;
    SpareConsts& operator=(const SpareConsts&) = delete;
};

constexpr uint32_t kShaderTypeFragment = 0;
constexpr uint32_t kShaderTypeVertex = 1;
constexpr uint32_t kShaderTypeCompute = 3;
constexpr uint32_t kResultWritesOutput = 0x1;

bool Written(const VARIDEX_PROGRAM_PARAMS& p, uint32_t r) { return (p.aui32ValidOutputs[r / 32] >> (r % 32)) & 1u; }

// What a graphics compile reports beyond the code, derived from what the front end put in the
// parameters. Vertex shaders keep each written scalar output in the hardware output register of
// the same number, with the varying word of its register type. Fragment inputs are addressed by
// vec4 register: fragment shaders get one iteration per vec4 register of each input range, in
// order (kind 0, destination i, source the register's first scalar register, four components),
// at most VARIDEX_MAX_ITERATIONS, and result bit 0 when they have output ranges.
void DescribeGraphicsShader(const VARIDEX_PROGRAM_PARAMS& p, HW_SHADER* psShader) {
    if (p.eShaderType == kShaderTypeVertex) {
        for (uint32_t r = 0; r < VARIDEX_OUTPUT_REGISTERS; ++r) {
            psShader->aui8OutputRegister[r] = static_cast<uint8_t>(r);
            if (Written(p, r)) psShader->aui32VaryingWords[r] = p.aui16RegTypeInfo[r];
        }
    } else if (p.eShaderType == kShaderTypeFragment) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < p.sInputRanges.ui32Count && p.sInputRanges.psRanges; ++i) {
            const VARIDEX_RANGE& range = p.sInputRanges.psRanges[i];
            for (uint32_t v = range.uRangeStart; v < range.uRangeEnd && n < VARIDEX_MAX_ITERATIONS; ++v, ++n) {
                psShader->asIterations[n] = {0, n, v * 4, 4};
            }
        }
        psShader->ui32IterationCount = n;
        if (p.sOutputRanges.ui32Count) psShader->ui32ResultFlags |= kResultWritesOutput;
    }
}

// The registers a driver kernel's constant-mapping list takes: every mapped word up to the
// highest; a refusal for a list the back end cannot read. The list holds at most one entry of
// each kind and then its terminator, so no element after index VARIDEX_CONST_MAPPING_ENTRIES is
// ever read.
VdxRefusal MappedStateRegisters(const VARIDEX_PROGRAM_PARAMS& p, uint32_t* pui32Registers) {
    static const uint32_t kWords[VARIDEX_CONST_MAPPING_ENTRIES] = VARIDEX_CONST_MAPPING_WORDS;
    const auto* list = static_cast<const VARIDEX_CONST_MAPPING*>(p.pvConstMapping);
    auto terminator = [](const VARIDEX_CONST_MAPPING& entry) { return entry.ui32Count == 0 && !entry.pui32Words; };
    auto unreadable = [](uint32_t e) -> VdxRefusal {
        return {VDX_REFUSED_PARAMS, "constant mapping entry " + std::to_string(e) + " is not one the back end reads"};
    };
    *pui32Registers = 0;
    for (uint32_t e = 0; e < VARIDEX_CONST_MAPPING_ENTRIES; ++e) {
        if (terminator(list[e])) return {};
        if (list[e].ui32Count > VARIDEX_CONST_MAPPING_MAX_ITEMS || !list[e].pui32Words) return unreadable(e);
        for (uint32_t w = 0; w < list[e].ui32Count * kWords[e]; ++w) {
            const uint32_t word = list[e].pui32Words[w];
            if (word != 0xFFFFFFFFu) *pui32Registers = std::max(*pui32Registers, word + 1);
        }
    }
    if (!terminator(list[VARIDEX_CONST_MAPPING_ENTRIES])) return unreadable(VARIDEX_CONST_MAPPING_ENTRIES);
    return {};
}

}  // namespace

extern "C" void LMCVaridexInitInst(LMCVARIDEX_CONTEXT, VARIDEX_INST* psInst) {
    if (psInst) memset(psInst, 0, sizeof(*psInst));
}

extern "C" void LMCVaridexInitSamplerParameters(VARIDEX_SAMPLER_PARAMS* psEntry) {
    if (psEntry) memset(psEntry, 0, sizeof(*psEntry));
}

extern "C" void LMCVaridexInitImageParameters(VARIDEX_IMAGE_PARAMS* psEntry) {
    if (psEntry) memset(psEntry, 0, sizeof(*psEntry));
}

extern "C" int LMCVaridexCompileToHw(LMCVARIDEX_CONTEXT hContext, VARIDEX_INST* psFirst,
                                     const VARIDEX_STATIC_CONSTS* psStaticConsts, VARIDEX_PROGRAM_PARAMS* psParams,
                                     HW_SHADER* psShader) {
    if (!hContext || !psFirst || !psParams || !psShader) return 1;
    std::vector<VARIDEX_INST> list;
    {
        std::lock_guard<std::mutex> guard(g_recordLock);
        list.swap(g_spareList);
    }
    list.clear();
    VdxRefusal refusal = CopyVdxList(psFirst, &list);
    if (!refusal.iResult) refusal = CheckVdxProgram(list, psStaticConsts, *psParams);
    if (refusal.iResult) {
        BackendReportRefusal(hContext, "LMCVaridexCompileToHw: " + refusal.text);
        return refusal.iResult;
    }
    uint32_t temps = 0;
    SpareConsts spare;
    ConstBuilder& consts = *spare.builder;
    // A driver kernel that maps its own constants keeps its sampler and image state there, in
    // registers before every other constant.
    const bool bStateMapped =
        psParams->pvConstMapping && !(psParams->ui32Flags & VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED);
    if (bStateMapped) {
        refusal = MappedStateRegisters(*psParams, &consts.next);
        if (refusal.iResult) {
            BackendReportRefusal(hContext, "LMCVaridexCompileToHw: " + refusal.text);
            return refusal.iResult;
        }
    }
    for (const VARIDEX_INST& i : list) {
        if (i.sDest.eType == VDXREG_TYPE_TEMP) temps = std::max(temps, i.sDest.uNum + 1);
        for (const VDX_REGISTER& r : i.asSrc) {
            if (r.eType == VDXREG_TYPE_TEMP) {
                temps = std::max(temps, r.uNum + 1);
            } else if (r.eType == VDXREG_TYPE_CONST) {
                if (r.ui32ConstBuffer == VDX_CONSTBUFFERID_STATIC_CONSTS) {
                    consts.Static(r.uNum, psStaticConsts);
                } else if (r.ui32ConstBuffer == VSC_CONST_SLOT_BUFFER_LENGTHS) {
                    consts.DriverConstants(r.uNum, r.u.ui16Swizzle);
                } else if (r.ui32ConstBuffer == VDX_CONSTBUFFERID_DRIVER_CONSTS &&
                           psParams->eShaderType == kShaderTypeCompute) {
                    consts.WorkGroupCount(r.uNum);
                } else {
                    const uint32_t slot = r.ui32ConstBuffer < VARIDEX_CONST_BUFFER_SLOTS
                                              ? r.ui32ConstBuffer
                                              : VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0;
                    consts.Quad(slot, r.uNum);
                }
            } else if (r.eType == VDXREG_TYPE_SMP && !bStateMapped) {
                consts.SamplerState(r.uNum, i.eOpCode, *psParams);
            } else if (r.eType == VDXREG_TYPE_TEXTURE && !bStateMapped) {
                consts.ImageState(r.uNum, *psParams);
            }
        }
    }
    consts.Place();
    // The code block, written from the list before the list goes to the record; a block that
    // cannot be had fails the compile once the record is made, with the tables' result.
    const size_t codeBytes = list.size() * kWordsPerInstruction * 4;
    const uint32_t bytes = static_cast<uint32_t>(codeBytes) + VSC_CODE_PADDING_BYTES;
    auto* code = static_cast<uint8_t*>(TakeBlock(bytes));
    if (code) {
        PutCode(list, reinterpret_cast<uint32_t*>(code));
        memset(code + codeBytes, 0, VSC_CODE_PADDING_BYTES);
    }
    size_t recIndex = 0;
    uint64_t compile = 0;
    {
        std::lock_guard<std::mutex> guard(g_recordLock);
        VscRecordedProgram* rec = nullptr;
        if (g_programs.size() < VSC_TEST_PROGRAMS_KEPT) {
            g_programs.reserve(VSC_TEST_PROGRAMS_KEPT);
            recIndex = g_programs.size();
            rec = &g_programs.emplace_back();
        } else {
            recIndex = g_oldestProgram;
            rec = &g_programs[g_oldestProgram];
            g_oldestProgram = (g_oldestProgram + 1) % VSC_TEST_PROGRAMS_KEPT;
        }
        compile = rec->ui64Compile = ++g_recordedCompiles;
        rec->constants.clear();
        rec->inMemory.clear();
        rec->instructions.swap(list);  // the code and constants are made from it already
        KeepSpareList(list);           // the dropped record's
        memcpy(&rec->params, psParams, sizeof(rec->params));
        if (psStaticConsts && psStaticConsts->pui32Values) {
            const uint32_t* values = psStaticConsts->pui32Values;
            rec->staticConsts.assign(values, values + psStaticConsts->ui32Count);
        } else {
            rec->staticConsts.clear();
        }
    }
    if (BackendShouldFail("LMCVaridexCompileToHw")) {
        GiveBlock(code);
        return 5;
    }

    // Temporaries past the shader core's are spilled to scratch memory, whose address the code
    // loads (the register ranges keep its size within 32 bits).
    const uint32_t spilled = temps > VSC_MAX_TEMPORARIES ? temps - VSC_MAX_TEMPORARIES : 0;
    if (spilled) {
        for (uint32_t shift : {0u, 32u}) {
            consts.Add(VSC_CONST_SLOT_SHADER_CORE, 0, consts.next++, kConstKindTempBase, shift);
        }
    }
    std::map<uint32_t, ReplacedSlot> replaced;
    {
        std::lock_guard<std::mutex> guard(g_recordLock);
        replaced.swap(g_replaced);
        for (auto& [slot, r] : replaced) {
            consts.slots[slot] = r.entries;
            consts.inMemory[slot] = r.countInMemory;
        }
        if (recIndex < g_programs.size() && g_programs[recIndex].ui64Compile == compile) {
            VscRecordedProgram& rec = g_programs[recIndex];
            for (uint32_t slot = 0; slot < VARIDEX_CONST_BUFFER_SLOTS; ++slot) {
                for (const VARIDEX_CONST_ENTRY& e : consts.slots[slot]) rec.constants.push_back({slot, e});
            }
            rec.inMemory.assign(std::begin(consts.inMemory), std::end(consts.inMemory));
        }
    }
    // The table and every slot's entries, after it, in one block (freed whole by
    // LMCCleanupVaridexHw).
    size_t entries = 0;
    for (const std::vector<VARIDEX_CONST_ENTRY>& slot : consts.slots) entries += slot.size();
    static_assert(sizeof(VARIDEX_CONST_BUFFER) % alignof(VARIDEX_CONST_ENTRY) == 0, "entries follow the table");
    const size_t tableBytes = VARIDEX_CONST_BUFFER_SLOTS * sizeof(VARIDEX_CONST_BUFFER);
    auto* table = static_cast<VARIDEX_CONST_BUFFER*>(TakeBlock(tableBytes + entries * sizeof(VARIDEX_CONST_ENTRY)));
    if (!code || !table) {
        GiveBlock(code);
        GiveBlock(table);
        return 6;
    }
    memset(table, 0, tableBytes);
    auto* entry = reinterpret_cast<VARIDEX_CONST_ENTRY*>(reinterpret_cast<uint8_t*>(table) + tableBytes);
    for (uint32_t s = 0; s < VARIDEX_CONST_BUFFER_SLOTS; ++s) {
        table[s].ui32CountInMemory = consts.inMemory[s];
        if (consts.slots[s].empty()) continue;
        table[s].ui32CountInRegisters = static_cast<uint32_t>(consts.slots[s].size());
        table[s].psEntries = entry;
        memcpy(entry, consts.slots[s].data(), consts.slots[s].size() * sizeof(VARIDEX_CONST_ENTRY));
        entry += consts.slots[s].size();
    }
    psShader->ui32CodeSizeInBytes = bytes;
    psShader->pui8Code = code;
    // One program entered at the start of the code; the back end makes no shared-update program.
    psShader->ui32ProgramCount = 1;
    psShader->ui32MainEntryOffset = 0;
    psShader->ui32SecondEntryOffset = 0;
    psShader->ui32SecondaryCodeSizeInBytes = 0;
    psShader->ui32SecondaryTempRegisterCount = 0;
    psShader->pui8SecondaryCode = nullptr;
    psShader->ui32TempRegisterCount = temps - spilled;
    psShader->ui32ScratchSizeInBytes = spilled * VSC_SPILL_BYTES_PER_TEMPORARY;
    psShader->ui32SharedRegisterCount = consts.next;
    psShader->ui32FirstConstRegister = consts.next;
    psShader->ui32PushConstantBase = consts.pushBase;
    psShader->psConstBuffers = table;
    psShader->psProgramParams = psParams;
    psShader->psSamplerParams = psParams->psSamplerParams;
    psShader->psImageParams = psParams->psImageParams;
    ApplyShaderResults(*psParams, psShader);
    ++g_liveShaders;
    return 0;
}

extern "C" void LMCCleanupVaridexHw(LMCVARIDEX_CONTEXT, HW_SHADER* psShader) {
    if (!psShader || !psShader->pui8Code) return;
    GiveBlock(psShader->pui8Code);
    psShader->pui8Code = nullptr;
    free(psShader->pui8SecondaryCode);
    psShader->pui8SecondaryCode = nullptr;
    psShader->ui32SecondaryCodeSizeInBytes = 0;
    // The entries lie in the table's block.
    GiveBlock(psShader->psConstBuffers);
    psShader->psConstBuffers = nullptr;
    --g_liveShaders;
}

namespace {

// The answer of an unpack call: (kind, record, word), or a refusal with zeros when the record
// lies past the count the caller gave.
int Unpacked(uint32_t ui32RecordCount, uint32_t ui32Kind, uint32_t ui32Record, uint32_t ui32Word, uint32_t* pui32Kind,
             uint32_t* pui32Record, uint32_t* pui32Word) {
    const bool bInside = ui32Record < ui32RecordCount;
    *pui32Kind = bInside ? ui32Kind : 0;
    *pui32Record = bInside ? ui32Record : 0;
    *pui32Word = bInside ? ui32Word : 0;
    return bInside ? 0 : -1;
}

}  // namespace

extern "C" int LMCVaridexUnpackSampleStateConstantOffset(uint32_t ui32RecordCount, uint32_t ui32SourceIndex,
                                                         uint32_t* pui32Kind, uint32_t* pui32TextureIndex,
                                                         uint32_t* pui32WordOffset) {
    if (ui32SourceIndex & VSC_SAMPLER_STATE_SINGLE) {
        return Unpacked(ui32RecordCount, ui32SourceIndex & 7u, (ui32SourceIndex >> 3) & 0xFFFu, 0, pui32Kind,
                        pui32TextureIndex, pui32WordOffset);
    }
    return Unpacked(ui32RecordCount, 0, ui32SourceIndex / 4, ui32SourceIndex % 4, pui32Kind, pui32TextureIndex,
                    pui32WordOffset);
}

extern "C" int LMCVaridexUnpackImageStateConstantOffset(uint32_t ui32RecordCount, uint32_t ui32SourceIndex,
                                                        uint32_t* pui32Kind, uint32_t* pui32TextureIndex,
                                                        uint32_t* pui32WordOffset) {
    if (ui32SourceIndex & VSC_IMAGE_STATE_PACKED) {
        return Unpacked(ui32RecordCount, 2, (ui32SourceIndex >> 2) & 0x1FFFu, ui32SourceIndex & 3u, pui32Kind,
                        pui32TextureIndex, pui32WordOffset);
    }
    return Unpacked(ui32RecordCount, 0, ui32SourceIndex / 4, ui32SourceIndex % 4, pui32Kind, pui32TextureIndex,
                    pui32WordOffset);
}

extern "C" void GLSLFreeComputeKernel(uint32_t, GLSL_COMPUTE_KERNEL* psKernel) {
    if (!psKernel) return;
    if (psKernel->psArgs) {
        for (uint32_t i = 0; i < psKernel->uArgCount; ++i) free(psKernel->psArgs[i].pszName);
        free(psKernel->psArgs);
    }
    free(psKernel->pui32StaticConstMask);
    free(psKernel->pui32StaticConstValues);
    free(psKernel->psImageParams);
    free(psKernel->psInstructions);
    free(psKernel->pvArrayA);
    free(psKernel->pvArrayB);
    psKernel->psArgs = nullptr;
    psKernel->uArgCount = 0;
    psKernel->pui32StaticConstMask = psKernel->pui32StaticConstValues = nullptr;
    psKernel->uStaticConstCount = 0;
    psKernel->psImageParams = nullptr;
    psKernel->psInstructions = nullptr;
    psKernel->pvArrayA = psKernel->pvArrayB = nullptr;
    psKernel->ui32ArrayACount = psKernel->ui32ArrayBCount = 0;
}

int VscTestLiveShaders() { return g_liveShaders.load(); }

void BackendCountShader(int iDelta) { g_liveShaders += iDelta; }

std::vector<VscRecordedProgram> VscTestRecordedPrograms() {
    std::lock_guard<std::mutex> guard(g_recordLock);
    std::vector<VscRecordedProgram> programs;
    programs.reserve(g_programs.size());
    for (size_t i = 0; i < g_programs.size(); ++i) {
        programs.push_back(g_programs[(g_oldestProgram + i) % g_programs.size()]);
    }
    return programs;
}

void VscTestClearRecordedPrograms() {
    std::lock_guard<std::mutex> guard(g_recordLock);
    for (VscRecordedProgram& p : g_programs) KeepSpareList(p.instructions);
    g_programs.clear();
    g_oldestProgram = 0;
}

void VscTestReplaceConstants(uint32_t ui32Slot, const std::vector<VARIDEX_CONST_ENTRY>& entries,
                             uint32_t ui32CountInMemory) {
    if (ui32Slot >= VARIDEX_CONST_BUFFER_SLOTS) return;
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_replaced[ui32Slot] = ReplacedSlot{entries, ui32CountInMemory};
}

void VscTestSetShaderResults(uint32_t eShaderType, const VscShaderResults& results) {
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_results[eShaderType] = results;
}

void BackendClearReplacedConstants() {
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_replaced.clear();
    g_results.clear();
}
