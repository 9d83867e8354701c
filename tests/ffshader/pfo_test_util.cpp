// Shared helpers of the per-fragment-operation tests (pfo_test_util.h).
#include "pfo_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "ffshader/static_consts.h"
#include "hwcommon/pixfmt.h"
#include "vsc_test.h"

namespace pfotest {

namespace {

// Made before any test counts allocations; lives as long as the program.
const LMCVARIDEX_CONTEXT g_backEnd = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);

// Compiles the appended list as pipeline creation does behind a fragment program (here only the
// main label): the fragment static constants, a render-target set-up with a slot for each tile
// register the attachments name. "" when the back end takes it, else its refusal.
std::string CompileInBackEnd(const PFO_STATE& s, VARIDEX_INST* list) {
    // A temporary label goes in front of the list on the stack. Only its psNext is set and the
    // list's own links stay as they are, so the caller can still render and free the list from its
    // original head.
    VARIDEX_INST label{};
    label.eOpCode = VDXOP_LABEL;
    label.asSrc[0].eType = VDXREG_TYPE_LABEL;
    label.asSrc[0].uNum = VSC_MAIN_LABEL_NUM;
    label.psNext = list;
    // Slots are counted by highest tile register, not by attachment: registers 0 and 2 need three
    // slots, and the unused register 1 gets one too. Starting at 1 keeps the set-up from being
    // empty when there are no attachments.
    uint32_t count = 1;
    for (uint32_t i = 0; i < s.ui32AttachmentCount && i < 8; ++i) {
        if (s.asAttachment[i].ui32TileReg + 1 > count) count = s.asAttachment[i].ui32TileReg + 1;
    }
    std::vector<VARIDEX_RT_SLOT_DESC> slots(count, {4, 0});
    VARIDEX_RT_SETUP* setup =
        LMCVaridexCreateRenderTargetSetup(g_backEnd, slots.data(), static_cast<uint32_t>(slots.size()), 0);
    const uint32_t mask[1] = {0xFFFFFFFFu};
    const VARIDEX_STATIC_CONSTS consts{g_aui32FFPFOStaticConstsValuesCount, mask, g_aui32FFPFOStaticConstsValues};
    VARIDEX_PROGRAM_PARAMS params{};
    params.ui32Flags2 = 0x428;
    params.hMRTSetup = setup;
    HW_SHADER shader{};
    // Cleared first, so that the refusals read after the compile belong to this program and not to
    // an earlier one.
    VscTestClearFaults();
    const int result = LMCVaridexCompileToHw(g_backEnd, &label, &consts, &params, &shader);
    // Destroyed before the result is looked at, so both the accepting and the refusing path
    // release it.
    LMCVaridexDestroyRenderTargetSetup(g_backEnd, setup);
    if (result == 0) {
        LMCCleanupVaridexHw(g_backEnd, &shader);
        return "";
    }
    const std::vector<std::string> refusals = VscTestRefusals();
    // The last refusal is reported. The fixed word covers a failure that recorded nothing, because
    // an empty string would tell the caller that the program was accepted.
    return refusals.empty() ? "refused" : refusals.back();
}

}  // namespace

// Formats by their Vulkan names, with the hardware pixel format and accumulator kind the format
// table gives them.
const Format kR8G8B8A8Unorm{"R8G8B8A8_UNORM", 31, 1, 4, Kind::kUnorm, 8, false};
const Format kB8G8R8A8Unorm{"B8G8R8A8_UNORM", 87, 1, 4, Kind::kUnorm, 8, false};
const Format kR8Unorm{"R8_UNORM", 75, 1, 1, Kind::kUnorm, 0, false};
const Format kR8G8Unorm{"R8G8_UNORM", 61, 1, 2, Kind::kUnorm, 0, false};
const Format kB5G6R5Unorm{"B5G6R5_UNORM_PACK16", 252, 1, 3, Kind::kUnorm, 0, false};
const Format kB5G5R5A1Unorm{"B5G5R5A1_UNORM_PACK16", 39, 1, 4, Kind::kUnorm, 1, false};
const Format kR8G8B8A8Snorm{"R8G8B8A8_SNORM", 34, 2, 4, Kind::kSnorm, 8, false};
const Format kR16G16B16A16Unorm{"R16G16B16A16_UNORM", 11, 3, 4, Kind::kUnorm, 16, false};
const Format kR16G16B16A16Snorm{"R16G16B16A16_SNORM", 13, 4, 4, Kind::kSnorm, 16, false};
// An 8-bit sRGB format has class 5, so AccumulatorOf gives it half floats that are not normalised,
// although its kind is unorm. The two 10-bit unorm formats below do the same.
const Format kR8G8B8A8Srgb{"R8G8B8A8_SRGB", 32, 5, 4, Kind::kUnorm, 8, true};
const Format kR16G16B16A16Sfloat{"R16G16B16A16_SFLOAT", 10, 5, 4, Kind::kFloat, 16, false};
const Format kA2R10G10B10Unorm{"A2R10G10B10_UNORM_PACK32", 28, 5, 4, Kind::kUnorm, 2, false};
const Format kA2B10G10R10Unorm{"A2B10G10R10_UNORM_PACK32", 25, 5, 4, Kind::kUnorm, 2, false};
const Format kB10G11R11Ufloat{"B10G11R11_UFLOAT_PACK32", 27, 5, 3, Kind::kUFloat, 0, false};
const Format kR32G32B32A32Sfloat{"R32G32B32A32_SFLOAT", 2, 6, 4, Kind::kFloat, 32, false};
const Format kR32Sfloat{"R32_SFLOAT", 51, 6, 1, Kind::kFloat, 0, false};
const Format kR8G8B8A8Uint{"R8G8B8A8_UINT", 33, 7, 4, Kind::kUint, 8, false};
const Format kR16G16B16A16Uint{"R16G16B16A16_UINT", 12, 8, 4, Kind::kUint, 16, false};
const Format kR32G32B32A32Uint{"R32G32B32A32_UINT", 3, 9, 4, Kind::kUint, 32, false};
// Shares class 9 with R32G32B32A32_UINT. AccumulatorOf tells the two apart by pixel format 26, so
// that number must stay the same in both places.
const Format kA2B10G10R10Uint{"A2B10G10R10_UINT_PACK32", 26, 9, 4, Kind::kUint, 2, false};
const Format kR8G8B8A8Sint{"R8G8B8A8_SINT", 35, 10, 4, Kind::kSint, 8, false};
const Format kR16G16B16A16Sint{"R16G16B16A16_SINT", 14, 11, 4, Kind::kSint, 16, false};
const Format kR32G32B32A32Sint{"R32G32B32A32_SINT", 4, 12, 4, Kind::kSint, 32, false};
const Format kR8Uint{"R8_UINT", 77, 7, 1, Kind::kUint, 0, false};

// Maps a format class to the pack code of its tile register and whether the values are normalised.
// Classes 1 to 4 are the normalised ones. Class 12 has no case of its own and takes the default,
// as would an unknown class.
Accumulator AccumulatorOf(const Format& f) {
    using namespace vdxeval;
    switch (f.cls) {
    case 1: return {kCodeU8, true};
    case 2: return {kCodeS8, true};
    case 3: return {kCodeU16, true};
    case 4: return {kCodeS16, true};
    case 5: return {kCodeF16, false};
    case 6: return {kCodeF32, false};
    case 7: return {kCodeU8, false};
    case 8: return {kCodeU16, false};
    case 9: return {f.pixFmt == 26 ? kCodeU10 : kCodeU32, false};
    case 10: return {kCodeS8, false};
    case 11: return {kCodeS16, false};
    default: return {kCodeS32, false};
    }
}

// The distance between neighbouring values of the accumulator, by class: 1/255 for normalised
// 8-bit, 1 for integers. Floats have no constant spacing: 1/1024 is that of a half float between 1
// and 2, and the 32-bit figure is twice the spacing in that range.
double Step(const Format& f) {
    switch (f.cls) {
    case 1: return 1.0 / 255;
    case 2: return 1.0 / 127;
    case 3: return 1.0 / 65535;
    case 4: return 1.0 / 32767;
    case 5: return 1.0 / 1024;
    case 6: return 1.0 / (1 << 22);
    default: return 1;
    }
}

// Source times one plus destination times zero, which leaves the source unchanged. Attachment
// compares against this exact word, so any other word counts as blending, even one with the same
// arithmetic result.
uint32_t Disabled() {
    return PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ONE,
                            PFO_BLEND_FACTOR_ZERO, PFO_BLEND_FACTOR_ZERO);
}

// Uses one index for both the colour output and the tile register. The second source sits eight
// registers higher, so index 2 reads outputs 2 and 10, and indices 0 to 7 never overlap.
PFO_ATTACHMENT_STATE Attachment(const Format& f, uint32_t index, uint32_t blend, uint32_t writeMask) {
    PFO_ATTACHMENT_STATE a{};
    a.ui32OutputReg = index;
    a.ui32TileReg = index;
    a.ui32FormatClass = f.cls;
    a.ePixFmt = f.pixFmt;
    a.ui32Blend = blend;
    a.ui32WriteMask = writeMask;
    a.ui32SecondOutputReg = index + 8;
    // The top bit marks an attachment that blends; the bits below it carry the clamp code for the
    // format.
    a.ui8OutputFlags = static_cast<uint8_t>(PFOClampCode(f.cls, f.pixFmt) | (blend != Disabled() ? 0x80 : 0));
    return a;
}

PFO_STATE State(uint32_t mode, std::vector<PFO_ATTACHMENT_STATE> attachments) {
    PFO_STATE s{};
    for (size_t i = 0; i < attachments.size() && i < PFO_MAX_ATTACHMENTS; ++i) s.asAttachment[i] = attachments[i];
    // The count is the length of the list as passed in, while the copy above stops at
    // PFO_MAX_ATTACHMENTS. Loops over the count therefore need their own bound, as in
    // CompileInBackEnd.
    s.ui32AttachmentCount = static_cast<uint32_t>(attachments.size());
    s.ui32Flags = mode;
    s.ui32FirstTemp = kT;
    s.ui32ConstBase = kC;
    return s;
}

namespace {

// Short names for the opcodes, matched by number. An opcode not listed still renders distinctly:
// 200 becomes "op200".
std::string OpName(uint32_t op) {
    switch (op) {
    case 0: return "add";
    case 3: return "sub";
    case 4: return "mul";
    case 5: return "mad";
    case 8: return "dp3";
    case 15: return "selhalf";
    case 24: return "min";
    case 25: return "max";
    case 28: return "abs";
    case 49: return "slt";
    case 50: return "sge";
    case 51: return "sgtz";
    case 52: return "sge2";
    case 56: return "sel";
    case 58: return "div";
    case 59: return "sqrt";
    case 62: return "and";
    case 65: return "not";
    case 66: return "or";
    case 68: return "xor";
    case 119: return "else";
    case 120: return "endif";
    case 123: return "ret";
    case 131: return "setp";
    case 132: return "label";
    case 133: return "if";
    case 156: return "nop";
    case 157: return "mov";
    case 165: return "unpack";
    case 167: return "pack";
    case 170: return "packi";
    case 171: return "unpacki";
    case 173: return "packh";
    case 174: return "packu8";
    default: return "op" + std::to_string(op);
    }
}

std::string RegName(const VDX_REGISTER& r) {
    switch (r.eType) {
    case VDXREG_TYPE_TEMP: return "t" + std::to_string(r.uNum);
    case VDXREG_TYPE_CONST: return "c" + std::to_string(r.uNum) + "[" + std::to_string(r.ui32ConstBuffer) + "]";
    case VDXREG_TYPE_TILEBUFFER: return "tile" + std::to_string(r.uNum);
    case VDXREG_TYPE_COLOUROUTPUT: return "o" + std::to_string(r.uNum);
    case VDXREG_TYPE_PREDICATE: return "p" + std::to_string(r.uNum);
    case VDXREG_TYPE_COMPARISON: return "cmp" + std::to_string(r.uNum);
    case VDXREG_TYPE_LABEL: return "label" + std::to_string(r.uNum);
    default: return "r" + std::to_string(r.eType) + "_" + std::to_string(r.uNum);
    }
}

// Three bits select the source of each lane, lowest bits first: 0x688 gives "xyzw" and 0 gives
// "xxxx". Selectors 4 and 5 are the constants one and zero. Bits above the four lanes follow a
// "!", so 0x1688 gives "xyzw!1" instead of hiding the extra bit.
std::string Swizzle(uint16_t s) {
    static const char names[] = "xyzw10??";
    std::string out;
    for (uint32_t l = 0; l < 4; ++l) out += names[(s >> (3 * l)) & 7];
    if (s >> 12) out += "!" + std::to_string(s >> 12);
    return out;
}

// One bit for each lane: 5 gives "xz", and an empty mask gives "-". Bits above the low four are
// shown after a "!", as in Swizzle.
std::string Mask(uint8_t m) {
    std::string out;
    for (uint32_t l = 0; l < 4; ++l) {
        if (m & (1u << l)) out += "xyzw"[l];
    }
    if (m >> 4) out += "!" + std::to_string(m >> 4);
    return out.empty() ? "-" : out;
}

std::string SourceMod(uint8_t m) {
    switch (m) {
    case 0: return "";
    case 1: return ".comp";
    case 4: return ".dbl";
    case 8: return ".neg";
    case 12: return ".negdbl";
    default: return ".mod" + std::to_string(m);
    }
}

// Compares the whole register, reserved bytes included, so a single stray byte makes an otherwise
// unused operand appear in the text.
bool IsZero(const VDX_REGISTER& r) {
    static const VDX_REGISTER zero{};
    return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

// Bytes of a register that no field here names.
bool ReservedClear(const VDX_REGISTER& r) {
    for (uint8_t b : r.aui8Reserved0) {
        if (b) return false;
    }
    for (uint8_t b : r.aui8Reserved1) {
        if (b) return false;
    }
    return true;
}

// Renders one operand, reading the write mask for a destination and the swizzle for a source. Temp
// 3 in format 2 with swizzle 0x688 and modifier 8 becomes "t3.f2.xyzw.neg". Unexpected bits get a
// suffix, so they change the text.
std::string Operand(const VDX_REGISTER& r, bool dest) {
    std::string out;
    if (r.eType == VDXREG_TYPE_IMMEDIATE) {
        out = "#" + std::to_string(r.uNum);
        if (r.eFormat) out += ".f" + std::to_string(r.eFormat);
        if (r.u.ui16Swizzle) out += "." + Swizzle(r.u.ui16Swizzle);
    } else {
        out = RegName(r) + ".f" + std::to_string(r.eFormat) + "." + (dest ? Mask(r.u.ui8WriteMask) : Swizzle(r.u.ui16Swizzle));
    }
    if (dest) {
        if (r.byMod) out += ".sat" + std::to_string(r.byMod);
    } else {
        out += SourceMod(r.byMod);
    }
    // RegName already prints the buffer of a constant in brackets; on other register types a
    // buffer number is unusual and gets its own suffix.
    if (r.eType != VDXREG_TYPE_CONST && r.ui32ConstBuffer) out += ".buf" + std::to_string(r.ui32ConstBuffer);
    if (!ReservedClear(r)) out += ".reserved";
    return out;
}

}  // namespace

// Turns one instruction into a line of text: opcode, destination, sources, then markers for fields
// that are normally clear. psNext is left out, since the list version below follows it.
std::string Render(const VARIDEX_INST& i) {
    std::string out = OpName(i.eOpCode);
    uint32_t last = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        // Finds the last source in use. Trailing empty ones are dropped, but a gap before it
        // prints as "0", so sources 0 and 2 alone still show their true positions.
        if (!IsZero(i.asSrc[k])) last = k + 1;
    }
    if (!IsZero(i.sDest) || last) out += " " + (IsZero(i.sDest) ? std::string("-") : Operand(i.sDest, true));
    for (uint32_t k = 0; k < last; ++k) out += ", " + (IsZero(i.asSrc[k]) ? std::string("0") : Operand(i.asSrc[k], false));
    if (!IsZero(i.sDest2)) out += " dest2";
    if (i.uPredicate) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), " ?%08X", i.uPredicate);
        out += buf;
    }
    if (i.psPrev || i.ui32Reserved1) out += " links";
    return out;
}

std::vector<std::string> Render(const VARIDEX_INST* first) {
    std::vector<std::string> out;
    for (const VARIDEX_INST* i = first; i; i = i->psNext) out.push_back(Render(*i));
    return out;
}

uint32_t Count(const VARIDEX_INST* first) {
    uint32_t n = 0;
    for (; first; first = first->psNext) ++n;
    return n;
}

// Generates a program and returns its text, or an empty list when generation fails. The text is
// taken before the back end runs, so it shows the list as generated. In append mode a refusal
// becomes one extra line at the end, which makes a comparison with the expected text fail.
std::vector<std::string> Generate(const PFO_STATE& s, uint32_t outputMode) {
    PFOProgram* p = PFOGenerateProgram(&s, outputMode, nullptr);
    if (!p) return {};
    std::vector<std::string> out = Render(p->psInstructions);
    if (outputMode == PFO_OUTPUT_APPEND) {
        const std::string refusal = CompileInBackEnd(s, p->psInstructions);
        if (!refusal.empty()) out.push_back("back end: " + refusal);
    }
    PFOFreeInstructions(p->psInstructions);
    // The instructions are freed separately, so the pointer is cleared before the program goes to
    // PFOFreeProgram; otherwise that call would receive a dangling list.
    p->psInstructions = nullptr;
    PFOFreeProgram(nullptr, p);
    return out;
}

// Packs only the channels the format has: three channels give mask 7. The result is four words
// whatever the format, with unused ones left zero, which is the size RunPixels reads back.
std::vector<uint32_t> PackTile(const Format& f, const double v[4]) {
    const Accumulator acc = AccumulatorOf(f);
    uint32_t words[4] = {};
    vdxeval::PackChannels(acc.code, acc.normalised, v, static_cast<uint8_t>((1u << f.channels) - 1), words);
    return std::vector<uint32_t>(words, words + 4);
}

void UnpackTile(const Format& f, const std::vector<uint32_t>& words, double v[4]) {
    const Accumulator acc = AccumulatorOf(f);
    vdxeval::UnpackChannels(acc.code, acc.normalised, words.data(), v);
}

// Runs one generated program over all the pixels at once, pixel i feeding attachment i. The tiles
// are input and output: there must be an entry of at least four words for each pixel, and they are
// overwritten only after a successful run. Returns "" on success, else the error text.
std::string RunPixels(const PFO_STATE& s, const std::vector<Pixel>& pixels, std::vector<std::vector<uint32_t>>* tiles,
                uint32_t* executed) {
    PFOProgram* p = PFOGenerateProgram(&s, PFO_OUTPUT_APPEND, nullptr);
    if (!p) return "generation failed";
    const std::string refusal = CompileInBackEnd(s, p->psInstructions);
    if (!refusal.empty()) {
        PFOFreeInstructions(p->psInstructions);
        p->psInstructions = nullptr;
        PFOFreeProgram(nullptr, p);
        return "back end: " + refusal;
    }
    vdxeval::Machine m;
    m.SetStaticConsts(g_aui32FFPFOStaticConstsValues, g_aui32FFPFOStaticConstsValuesCount);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& px = pixels[i];
        const PFO_ATTACHMENT_STATE& a = s.asAttachment[i];
        // Integer sources go in as tagged words, so their bits reach the machine without passing
        // through a float.
        if (px.integerSource) {
            m.SetWords(VDXREG_TYPE_COLOUROUTPUT, a.ui32OutputReg, px.sourceWords, vdxeval::Tag::kU32);
        } else {
            m.SetFloats(VDXREG_TYPE_COLOUROUTPUT, a.ui32OutputReg, px.source);
        }
        m.SetFloats(VDXREG_TYPE_COLOUROUTPUT, a.ui32SecondOutputReg, px.second);
        // Constants belong to the whole state, not to one attachment. Each pixel writes them at
        // the same base, so pixels run together need equal constants.
        m.SetConstFloats(VDX_CONSTBUFFERID_DRIVER_CONSTS, s.ui32ConstBase, px.constants);
        m.SetWords(VDXREG_TYPE_TILEBUFFER, a.ui32TileReg, (*tiles)[i].data(), vdxeval::Tag::kRaw);
    }
    const bool ok = m.Run(p->psInstructions);
    // Reported even when the run failed, but not on the earlier returns, where nothing was
    // executed.
    if (executed) *executed = m.Executed();
    PFOFreeInstructions(p->psInstructions);
    p->psInstructions = nullptr;
    PFOFreeProgram(nullptr, p);
    if (!ok) return m.Error();
    for (size_t i = 0; i < pixels.size(); ++i) {
        for (uint32_t w = 0; w < 4; ++w) (*tiles)[i][w] = m.Word(VDXREG_TYPE_TILEBUFFER, s.asAttachment[i].ui32TileReg, w);
    }
    return "";
}

namespace alloc {

namespace {
// Off until Start, so allocations made during static initialisation, such as those for the back
// end context, pass straight through.
bool g_on = false;
uint32_t g_calls = 0;
uint32_t g_failAt = 0;
std::unordered_set<void*>* g_live = nullptr;
}  // namespace

// Starts a fresh count. With failAt 3 the third attempt fails and later ones succeed; 0 fails
// none, because counting begins at 1. Tracking is switched on last, so preparing the set is not
// counted.
void Start(uint32_t failAt) {
    if (!g_live) g_live = new std::unordered_set<void*>();
    g_live->clear();
    g_calls = 0;
    g_failAt = failAt;
    g_on = true;
}
uint32_t Calls() { return g_calls; }
uint32_t Live() { return g_live ? static_cast<uint32_t>(g_live->size()) : 0; }
// Keeps the counters and the set, so Calls and Live can still be read afterwards. Blocks freed
// after this stay listed as live.
void Stop() { g_on = false; }

// Whether this allocation attempt fails; counts it.
bool Attempt() {
    if (!g_on) return false;
    ++g_calls;
    return g_calls == g_failAt;
}
void Track(void* p) {
    if (g_on && p) g_live->insert(p);
}
void Untrack(void* p) {
    // Erasing an address that is not in the set does nothing, so blocks allocated before Start can
    // be freed while tracking is on.
    if (g_on && p) g_live->erase(p);
}

}  // namespace alloc

}  // namespace pfotest

// The code under test is linked into this program with malloc, calloc, realloc and free wrapped,
// so its C library allocations can be counted and failed one at a time.
extern "C" {
// With the linker's wrap option, calls to malloc go to __wrap_malloc, and __real_malloc names the
// C library's function. The same holds for the other three.
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);

void* __wrap_malloc(size_t size) {
    if (pfotest::alloc::Attempt()) return nullptr;
    void* p = __real_malloc(size);
    pfotest::alloc::Track(p);
    return p;
}
void* __wrap_calloc(size_t n, size_t size) {
    if (pfotest::alloc::Attempt()) return nullptr;
    void* p = __real_calloc(n, size);
    pfotest::alloc::Track(p);
    return p;
}
void* __wrap_realloc(void* old, size_t size) {
    // A forced failure returns before the old block is untracked, since a failed realloc leaves
    // that block valid and still owned by the caller.
    if (pfotest::alloc::Attempt()) return nullptr;
    // Removed before the real call, because afterwards the old address may no longer belong to
    // this block.
    pfotest::alloc::Untrack(old);
    void* p = __real_realloc(old, size);
    pfotest::alloc::Track(p);
    return p;
}
// Frees are not counted as attempts, so the failure index covers malloc, calloc and realloc calls
// only.
void __wrap_free(void* p) {
    pfotest::alloc::Untrack(p);
    __real_free(p);
}
}
