// What LMCVaridexCompileToHw refuses: one valid program, and one case per broken convention, each
// changing one thing and expecting the refusal with its text (through the context's debug
// callback and the test control).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vsc.h"
#include "vsc_limits.h"
#include "vsc_test.h"

namespace {

std::vector<std::string> g_debugTexts;
void Debug(void*, const char* format, const char* text) {
    g_debugTexts.push_back(std::string(format) + "|" + text);
}

VDX_REGISTER Reg(uint32_t type, uint32_t num, uint32_t format = 0, uint16_t swizzle = 0x688) {
    VDX_REGISTER r{};
    r.eType = type;
    r.uNum = num;
    r.eFormat = format;
    r.u.ui16Swizzle = swizzle;
    return r;
}

VDX_REGISTER Dst(uint32_t type, uint32_t num, uint32_t format = 0, uint8_t mask = 0xF) {
    VDX_REGISTER r{};
    r.eType = type;
    r.uNum = num;
    r.eFormat = format;
    r.u.ui8WriteMask = mask;
    return r;
}

VDX_REGISTER Const(uint32_t num, uint32_t buffer, uint16_t swizzle = 0x688) {
    VDX_REGISTER r = Reg(VDXREG_TYPE_CONST, num, 0, swizzle);
    r.ui32ConstBuffer = buffer;
    return r;
}

VDX_REGISTER Imm(uint32_t v, uint32_t format = 0) { return Reg(VDXREG_TYPE_IMMEDIATE, v, format, 0); }

VARIDEX_INST Inst(uint32_t op, VDX_REGISTER dest, std::vector<VDX_REGISTER> srcs) {
    VARIDEX_INST i{};
    i.eOpCode = op;
    i.sDest = dest;
    for (size_t s = 0; s < srcs.size(); ++s) i.asSrc[s] = srcs[s];
    return i;
}

// A fragment program reloading colour slot 0 (as a background object does) and one in the shape
// of a compute transfer: label, fetch, move, store, unpack, pack, a clear move from the static
// constants, a branch over a block, return.
struct Program {
    std::vector<VARIDEX_INST> insts;
    VARIDEX_PROGRAM_PARAMS params{};
    VARIDEX_SAMPLER_PARAMS samplers[2]{};
    VARIDEX_IMAGE_PARAMS images[2]{};
    uint32_t statics[4] = {0, 0x3F800000u, 0, 0};
    uint32_t mask = 3;
    VARIDEX_STATIC_CONSTS consts{2, &mask, statics};

    Program() {
        VARIDEX_INST label = Inst(VDXOP_LABEL, {}, {Reg(VDXREG_TYPE_LABEL, VSC_MAIN_LABEL_NUM, 0, 0)});
        insts = {
            label,
            Inst(85, Dst(VDXREG_TYPE_TEMP, 10, 5),
                 {Reg(VDXREG_TYPE_WORK_ITEM_COORD, 0, 4), Reg(VDXREG_TYPE_SMP, 0), Reg(VDXREG_TYPE_TEXTURE, 0),
                  Imm(0), Imm(0, 5), Imm(0, 5)}),
            Inst(VDXOP_MOV, Dst(VDXREG_TYPE_TEMP, 9, 4), {Reg(VDXREG_TYPE_WORK_ITEM_COORD, 0, 4)}),
            Inst(112, {},
                 {Reg(VDXREG_TYPE_TEMP, 9, 4), Reg(VDXREG_TYPE_TEMP, 10, 5), Reg(VDXREG_TYPE_SMP, 0),
                  Reg(VDXREG_TYPE_TEXTURE, 1), Imm(0)}),
            Inst(VDXOP_UNPACK, Dst(VDXREG_TYPE_TEMP, 0, 0), {Reg(VDXREG_TYPE_TEMP, 10), Imm(0), Imm(1), Imm(0)}),
            Inst(VDXOP_BRANCH, {}, {Reg(VDXREG_TYPE_LABEL, 7, 0, 0)}),
            Inst(VDXOP_PACK, Dst(VDXREG_TYPE_TILEBUFFER, 0, 1), {Reg(VDXREG_TYPE_TEMP, 0), Imm(14), Imm(0), Imm(0)}),
            Inst(VDXOP_BRANCH_TARGET, {}, {Reg(VDXREG_TYPE_LABEL, 7, 0, 0)}),
            Inst(VDXOP_MOV, Dst(VDXREG_TYPE_COLOUROUTPUT, 1), {Const(0, VDX_CONSTBUFFERID_STATIC_CONSTS, 0x249)}),
            Inst(VDXOP_RET, {}, {}),
        };
        params.ui32SamplerParamCount = 2;
        params.psSamplerParams = samplers;
        params.ui32Word224 = 2;
        params.psImageParams = images;
    }

    int Compile(LMCVARIDEX_CONTEXT ctx) {
        for (size_t i = 0; i + 1 < insts.size(); ++i) insts[i].psNext = &insts[i + 1];
        insts.back().psNext = nullptr;
        HW_SHADER shader{};
        const int result = LMCVaridexCompileToHw(ctx, &insts[0], &consts, &params, &shader);
        if (result == 0) LMCCleanupVaridexHw(ctx, &shader);
        return result;
    }
};

class CompileRules : public ::testing::Test {
protected:
    void SetUp() override {
        VscTestClearFaults();
        g_debugTexts.clear();
        ctx_ = LMCVaridexCreateContext(malloc, free, 0, Debug, 0, 0, 0, 0, 0);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { LMCVaridexDestroyContext(ctx_); }
    LMCVARIDEX_CONTEXT ctx_ = nullptr;
};

TEST_F(CompileRules, AcceptsAProgramThatKeepsEveryConvention) {
    Program p;
    EXPECT_EQ(p.Compile(ctx_), 0);
    EXPECT_TRUE(VscTestRefusals().empty());
    EXPECT_TRUE(g_debugTexts.empty());
}

TEST_F(CompileRules, RefusesWhatTheBackEndWouldRefuse) {
    struct Case {
        const char* what;
        std::function<void(Program&)> change;
        int result;
        const char* text;  // the refusal's exact text
    } cases[] = {
        {"source of the wrong register type",
         [](Program& p) { p.insts[1].asSrc[1] = Reg(VDXREG_TYPE_TEXTURE, 0); }, 7,
         "instruction 1 (texel fetch): source 1 is a texture register where the opcode takes a sampler"},
        {"texture operand that is a sampler",
         [](Program& p) { p.insts[3].asSrc[3] = Reg(VDXREG_TYPE_SMP, 1); }, 7,
         "instruction 3 (texel store): source 3 is a sampler register where the opcode takes a texture"},
        {"one source too many",
         [](Program& p) { p.insts[4].asSrc[4] = Imm(0); }, 7,
         "instruction 4 (unpack): source 4 must be unused"},
        {"move with a register where only immediates may stay",
         [](Program& p) { p.insts[2].asSrc[1] = Reg(VDXREG_TYPE_TEMP, 3); }, 7,
         "instruction 2 (mov): source 1 is a temporary register where the opcode takes an immediate"},
        {"missing sampler source",
         [](Program& p) { p.insts[3].asSrc[2] = VDX_REGISTER{}; }, 7,
         "instruction 3 (texel store): source 2 is a temporary register where the opcode takes a sampler"},
        {"sampler past the parameter records",
         [](Program& p) { p.insts[1].asSrc[1].uNum = 2; }, 7,
         "instruction 1 (texel fetch): source 1 is sampler 2 of a program with 2 sampler records"},
        {"texture past the image records",
         [](Program& p) { p.insts[3].asSrc[3].uNum = 5; }, 7,
         "instruction 3 (texel store): source 3 is texture 5 of a program with 2 image records"},
        {"colour output out of range",
         [](Program& p) { p.insts[8].sDest.uNum = 16; }, 7,
         "instruction 8 (mov): the destination is colour output register 16, past the last (15)"},
        {"static constant past the static words",
         [](Program& p) { p.insts[8].asSrc[0].uNum = 1; }, 7,
         "instruction 8 (mov): source 0 reads static constant register 1 of a program with 2 static words"},
        {"constant buffer past the ids",
         [](Program& p) { p.insts[8].asSrc[0].ui32ConstBuffer = 28; }, 7,
         "instruction 8 (mov): source 0 names constant buffer 28"},
        {"unknown format",
         [](Program& p) { p.insts[2].asSrc[0].eFormat = 2; }, 7,
         "instruction 2 (mov): source 0 has format 2, which the back end has not"},
        {"unknown register type",
         [](Program& p) { p.insts[2].asSrc[0].eType = 40; }, 7,
         "instruction 2 (mov): source 0 has register type 40, which the back end has not"},
        {"pack code the back end has not",
         [](Program& p) { p.insts[6].asSrc[1].uNum = 2; }, 7,
         "instruction 6 (pack): source 1 is the immediate 2, which the opcode does not take there"},
        {"normalised flag that is no flag",
         [](Program& p) { p.insts[4].asSrc[2].uNum = 2; }, 7,
         "instruction 4 (unpack): source 2 is the immediate 2, which the opcode does not take there"},
        {"pack code that is a temporary",
         [](Program& p) { p.insts[4].asSrc[1] = Reg(VDXREG_TYPE_TEMP, 1); }, 7,
         "instruction 4 (unpack): source 1 is a temporary register where the opcode takes an immediate"},
        {"fetch with a non-zero immediate",
         [](Program& p) { p.insts[1].asSrc[4].uNum = 1; }, 7,
         "instruction 1 (texel fetch): source 4 is the immediate 1, which the opcode does not take there"},
        {"empty write mask", [](Program& p) { p.insts[2].sDest.u.ui8WriteMask = 0; }, 7,
         "instruction 2 (mov): the destination has an empty write mask"},
        {"write to a constant",
         [](Program& p) { p.insts[2].sDest = Const(0, 0); p.insts[2].sDest.u.ui16Swizzle = 0xF; }, 7,
         "instruction 2 (mov): the destination is a constant register where the opcode takes a writable data register"},
        {"swizzle selector 7", [](Program& p) { p.insts[2].asSrc[0].u.ui16Swizzle = 0x1C0; }, 7,
         "instruction 2 (mov): source 0 has swizzle 0x1C0 with selector 7"},
        {"unknown source modifier", [](Program& p) { p.insts[2].asSrc[0].byMod = 2; }, 7,
         "instruction 2 (mov): source 0 has modifier 2"},
        {"second destination set", [](Program& p) { p.insts[2].sDest2 = Dst(VDXREG_TYPE_TEMP, 1); }, 7,
         "instruction 2 (mov): the second destination must be unused"},
        {"unknown opcode", [](Program& p) { p.insts[2].eOpCode = 7; }, 4, "instruction 2: unknown opcode 7"},
        {"no main label", [](Program& p) { p.insts[0].asSrc[0].uNum = 1; }, 3,
         "the first instruction is not the main label"},
        {"no return last", [](Program& p) { p.insts.back().eOpCode = VDXOP_NOP; }, 3,
         "the last instruction is not a return"},
        {"branch to no target", [](Program& p) { p.insts[5].asSrc[0].uNum = 8; }, 3,
         "instruction 5 (branch): branches to label 0x8, which no branch target defines"},
        {"call of no subroutine",
         [](Program& p) { p.insts[5] = Inst(201, {}, {Reg(VDXREG_TYPE_LABEL, 3, 0, 0)}); }, 3,
         "instruction 5 (call): calls label 0x3, which is no subroutine of the program"},
        {"branch target defined twice", [](Program& p) { p.insts[5].eOpCode = VDXOP_BRANCH_TARGET; }, 3,
         "instruction 7 (branch target): defines label 0x7 a second time"},
        {"sampler count without records", [](Program& p) { p.params.psSamplerParams = nullptr; }, 8,
         "sampler parameter count without records"},
        {"render-target flag without a set-up", [](Program& p) { p.params.ui32Flags2 = 0x428; }, 8,
         "render-target set-up flag without a set-up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VscTestClearFaults();
        g_debugTexts.clear();
        Program p;
        c.change(p);
        EXPECT_EQ(p.Compile(ctx_), c.result);
        const std::string text = std::string("LMCVaridexCompileToHw: ") + c.text;
        EXPECT_EQ(VscTestRefusals(), std::vector<std::string>{text});
        EXPECT_EQ(g_debugTexts, std::vector<std::string>{"%s|" + text});
    }
}

// Each register type reaches as far as a valid shader can number it: the interface registers as
// far as the device's interface limits and builtins take them, uniform blocks and storage blocks
// their device range in vec4 registers, push constants the device's push-constant bytes, the
// driver constants the words the driver-constant word names, the state buffers a 32-bit word
// index; temporaries as far as the scratch size of the spilled ones stays within 32 bits. The
// last register of each is read, the next is refused.
// The unpack calls take the record count and answer each state constant the compile made with
// its kind, record and word; an offset whose record lies at or past the count is refused.
TEST_F(CompileRules, StateConstantsUnpackWithinTheRecordCountAndNoFurther) {
    Program p;
    p.images[1].aui32Words[0] = 2;  // a storage image: its state is of the packed kind
    for (size_t i = 0; i + 1 < p.insts.size(); ++i) p.insts[i].psNext = &p.insts[i + 1];
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
    const VARIDEX_CONST_BUFFER& images = shader.psConstBuffers[VSC_CONST_SLOT_IMAGE_STATE];
    ASSERT_EQ(images.ui32CountInRegisters, 8u);
    for (uint32_t e = 0; e < 8; ++e) {
        const uint32_t source = images.psEntries[e].aui32Words[0];
        uint32_t kind = 9, record = 9, word = 9;
        ASSERT_EQ(LMCVaridexUnpackImageStateConstantOffset(2, source, &kind, &record, &word), 0) << e;
        EXPECT_EQ(kind, e < 4 ? 0u : 2u) << e;
        EXPECT_EQ(record, e / 4) << e;
        EXPECT_EQ(word, e % 4) << e;
        // One record fewer: texture 1's words are refused, with nothing answered.
        EXPECT_EQ(LMCVaridexUnpackImageStateConstantOffset(1, source, &kind, &record, &word) == 0, e < 4) << e;
        if (e >= 4) {
            EXPECT_EQ(kind + record + word, 0u) << e;
        }
    }
    LMCCleanupVaridexHw(ctx_, &shader);
    struct Case {
        uint32_t count, source;
        int result;
        uint32_t kind, record, word;
    } cases[] = {
        {2, 7, 0, 0, 1, 3},
        {2, 8, -1, 0, 0, 0},
        {0, 0, -1, 0, 0, 0},
        {2, VSC_SAMPLER_STATE_WORD(1, VSC_SAMPLER_STATE_GATHER_B), 0, VSC_SAMPLER_STATE_GATHER_B, 1, 0},
        {1, VSC_SAMPLER_STATE_WORD(1, VSC_SAMPLER_STATE_COMPARE), -1, 0, 0, 0},
        {0xFFFFFFFFu, 0xFFFFu, 0, 7, 0xFFF, 0},
    };
    for (const Case& c : cases) {
        uint32_t kind = 9, record = 9, word = 9;
        EXPECT_EQ(LMCVaridexUnpackSampleStateConstantOffset(c.count, c.source, &kind, &record, &word), c.result)
            << c.count << " " << c.source;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(record, c.record);
        EXPECT_EQ(word, c.word);
    }
}

TEST_F(CompileRules, RegisterRangesReachWhatAValidShaderNumbers) {
    struct Case {
        uint32_t type;
        uint32_t buffer;  // constants only
        uint32_t last;    // ~0u: no last
        const char* refusal;  // of the register after the last
    } cases[] = {
        {VDXREG_TYPE_TEMP, 0, 524534, "is temporary register 524535, past the last (524534)"},
        {VDXREG_TYPE_TEXCOORD, 0, 134, "is varying input register 135, past the last (134)"},
        {VDXREG_TYPE_POINTCOORD, 0, 134, "is point coordinate register 135, past the last (134)"},
        {VDXREG_TYPE_VSINPUT, 0, 65, "is vertex input register 66, past the last (65)"},
        {VDXREG_TYPE_SCALAR, 0, 519, "is scalar register 520, past the last (519)"},
        {VDXREG_TYPE_OUTPUT, 0, 33, "is output register 34, past the last (33)"},
        {VDXREG_TYPE_COLOUROUTPUT, 0, 15, "is colour output register 16, past the last (15)"},
        {VDXREG_TYPE_TILEBUFFER, 0, 7, "is colour slot 8 of 8"},
        {VDXREG_TYPE_STORAGE_BLOCK, 0, 8388607, "is storage block register 8388608, past the last (8388607)"},
        {VDXREG_TYPE_CONST, 0, 8388607, "is constant register 8388608 of buffer 0, past the last (8388607)"},
        {VDXREG_TYPE_CONST, 15, 8388607, "is constant register 8388608 of buffer 15, past the last (8388607)"},
        {VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_VSC_CONSTS, 7,
         "is constant register 8 of buffer 27, past the last (7)"},
        {VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_DRIVER_CONSTS, 131,
         "is constant register 132 of buffer 21, past the last (131)"},
        {VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_TEX_STATE, (1u << 30) - 1,
         "is constant register 1073741824 of buffer 16, past the last (1073741823)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.last);
        for (uint32_t num : {c.last == ~0u ? 0xFFFFFFFEu : c.last, c.last + 1}) {
            VscTestClearFaults();
            Program p;
            p.insts[2].asSrc[0] = Reg(c.type, num);
            p.insts[2].asSrc[0].ui32ConstBuffer = c.buffer;
            const bool past = c.last != ~0u && num == c.last + 1;
            EXPECT_EQ(p.Compile(ctx_), past ? 7 : 0) << num;
            const std::string refusal =
                std::string("LMCVaridexCompileToHw: instruction 2 (mov): source 0 ") + c.refusal;
            EXPECT_EQ(VscTestRefusals(), past ? std::vector<std::string>{refusal} : std::vector<std::string>{});
        }
    }
}

// A list of any length compiles. A list that links back to one of its instructions has no last
// one and is refused.
TEST_F(CompileRules, ListsOfAnyLengthCompileAndAListLinkingBackIsRefused) {
    Program p;
    constexpr uint32_t kMoves = 10000;
    for (uint32_t t = 0; t < kMoves; ++t) {
        p.insts.insert(p.insts.end() - 1, Inst(VDXOP_MOV, Dst(VDXREG_TYPE_TEMP, 100 + t + 1),
                                               {Reg(VDXREG_TYPE_TEMP, 100 + t)}));
    }
    EXPECT_EQ(p.Compile(ctx_), 0);

    Program cyclic;
    for (size_t i = 0; i + 1 < cyclic.insts.size(); ++i) cyclic.insts[i].psNext = &cyclic.insts[i + 1];
    cyclic.insts[4].psNext = &cyclic.insts[1];
    HW_SHADER shader{};
    EXPECT_EQ(LMCVaridexCompileToHw(ctx_, &cyclic.insts[0], &cyclic.consts, &cyclic.params, &shader), 3);
    EXPECT_EQ(VscTestRefusals(),
              std::vector<std::string>{"LMCVaridexCompileToHw: instruction 4 links back to instruction 1"});
}

// A loop of any length reached after any number of instructions is refused with the instruction
// that links back and the one it links to, and records nothing.
TEST_F(CompileRules, ALoopOfAnyShapeIsRefusedNamingWhereItCloses) {
    const struct {
        size_t from, to;  // instruction `from` links back to instruction `to`
    } cases[] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {7, 3}, {8, 2}, {9, 0}, {9, 8}, {9, 9}};
    for (const auto& c : cases) {
        VscTestClearFaults();
        VscTestClearRecordedPrograms();
        g_debugTexts.clear();
        Program p;
        ASSERT_LT(c.from, p.insts.size());
        for (size_t i = 0; i < c.from; ++i) p.insts[i].psNext = &p.insts[i + 1];
        p.insts[c.from].psNext = &p.insts[c.to];
        HW_SHADER shader{};
        EXPECT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 3) << c.from << "->" << c.to;
        const std::string text = "LMCVaridexCompileToHw: instruction " + std::to_string(c.from) +
                                 " links back to instruction " + std::to_string(c.to);
        EXPECT_EQ(VscTestRefusals(), std::vector<std::string>{text});
        EXPECT_EQ(g_debugTexts, std::vector<std::string>{"%s|" + text});
        EXPECT_TRUE(VscTestRecordedPrograms().empty());
    }
}

// The temporary count follows the highest temporary register up to the shader core's temporaries;
// the ones past them are spilled: the count stays at the maximum, the scratch size grows by a
// spilled temporary's bytes for each, and the code loads the scratch address (its low and high
// words) into the registers after every other constant.
TEST_F(CompileRules, TemporariesPastTheShaderCoresAreSpilledToScratchMemory) {
    const struct {
        uint32_t highest;  // temporary register
        uint32_t count, spilled;
    } cases[] = {
        {10, 11, 0},
        {VSC_MAX_TEMPORARIES - 1, VSC_MAX_TEMPORARIES, 0},
        {VSC_MAX_TEMPORARIES, VSC_MAX_TEMPORARIES, 1},
        {10100, VSC_MAX_TEMPORARIES, 10101 - VSC_MAX_TEMPORARIES},
        {524534, VSC_MAX_TEMPORARIES, 524535 - VSC_MAX_TEMPORARIES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highest);
        Program p;
        p.insts.insert(p.insts.end() - 1, Inst(VDXOP_MOV, Dst(VDXREG_TYPE_TEMP, c.highest), {Imm(1)}));
        for (size_t i = 0; i + 1 < p.insts.size(); ++i) p.insts[i].psNext = &p.insts[i + 1];
        HW_SHADER shader{};
        ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
        EXPECT_EQ(shader.ui32TempRegisterCount, c.count);
        EXPECT_EQ(shader.ui32ScratchSizeInBytes, uint64_t{c.spilled} * VSC_SPILL_BYTES_PER_TEMPORARY);
        const VARIDEX_CONST_BUFFER& core = shader.psConstBuffers[VSC_CONST_SLOT_SHADER_CORE];
        ASSERT_EQ(core.ui32CountInRegisters, c.spilled ? 2u : 0u);
        for (uint32_t k = 0; k < core.ui32CountInRegisters; ++k) {
            const uint32_t* w = core.psEntries[k].aui32Words;
            EXPECT_EQ(w[VARIDEX_CONST_ENTRY_KIND], 8u);  // the scratch address
            EXPECT_EQ(w[VARIDEX_CONST_ENTRY_SHIFT], 32u * k);
            EXPECT_EQ(w[VARIDEX_CONST_ENTRY_REGISTER], shader.ui32SharedRegisterCount - 2 + k);
        }
        LMCCleanupVaridexHw(ctx_, &shader);
    }
}

// A fragment compile names its render-target set-up: the set-up must be live and the colour
// slots the program writes must be its slots (slot 9, the coverage code, lies outside them).
TEST_F(CompileRules, ColourSlotsAreThoseOfTheRenderTargetSetup) {
    const VARIDEX_RT_SLOT_DESC slots[2] = {{4, 0}, {8, 0}};
    VARIDEX_RT_SETUP* setup = LMCVaridexCreateRenderTargetSetup(ctx_, slots, 2, 0);
    ASSERT_NE(setup, nullptr);
    struct Case {
        uint32_t slot;
        bool live;
        int result;
    } cases[] = {{0, true, 0}, {1, true, 0}, {9, true, 0}, {2, true, 7}, {7, true, 7}, {0, false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Program p;
        p.params.ui32Flags2 = 0x428;
        p.params.hMRTSetup = setup;
        p.insts[6].sDest.uNum = c.slot;
        if (!c.live) {
            LMCVaridexDestroyRenderTargetSetup(ctx_, setup);
            setup = nullptr;
        }
        EXPECT_EQ(p.Compile(ctx_), c.result);
    }
    EXPECT_EQ(VscTestRefusals()[0],
              "LMCVaridexCompileToHw: instruction 6 (pack): the destination is colour slot 2 of 2");
    EXPECT_EQ(VscTestRefusals().back(), "LMCVaridexCompileToHw: the render-target set-up is not a live set-up");
}

// A texel read with its own sampler record loads the single state words its sampler record asks
// for, and the sample-state query answers each load with the word it is.
TEST_F(CompileRules, SampleStateLoadsFollowTheSamplerRecords) {
    struct Case {
        uint32_t opcode;
        uint32_t depth;  // first word of the sampler's parameter record
        std::vector<uint32_t> kinds;  // the single words loaded, in order
    } cases[] = {{90, 1, {}}, {92, 0, {}}, {92, 1, {1}}, {93, 0, {3, 4}}, {93, 1, {1, 3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        Program p;
        p.samplers[1].aui32Words[0] = c.depth;
        p.insts.insert(p.insts.end() - 1,
                       Inst(c.opcode, Dst(VDXREG_TYPE_TEMP, 2), {Reg(VDXREG_TYPE_TEMP, 1), Reg(VDXREG_TYPE_SMP, 1)}));
        for (size_t i = 0; i + 1 < p.insts.size(); ++i) p.insts[i].psNext = &p.insts[i + 1];
        HW_SHADER shader{};
        ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
        const VARIDEX_CONST_BUFFER& loads = shader.psConstBuffers[VSC_CONST_SLOT_TEX_STATE];
        // Sampler 0: four words; sampler 1: four words, then the single words.
        ASSERT_EQ(loads.ui32CountInRegisters, 8 + c.kinds.size());
        for (uint32_t e = 0; e < loads.ui32CountInRegisters; ++e) {
            uint32_t kind = 9, sampler = 9, flag = 9;
            ASSERT_EQ(LMCVaridexUnpackSampleStateConstantOffset(p.params.ui32SamplerParamCount,
                                                                loads.psEntries[e].aui32Words[0], &kind, &sampler,
                                                                &flag),
                      0);
            EXPECT_EQ(sampler, e < 4 ? 0u : 1u) << e;
            EXPECT_EQ(kind, e < 8 ? 0u : c.kinds[e - 8]) << e;
            EXPECT_EQ(flag, e < 8 ? e % 4 : 0u) << e;
        }
        LMCCleanupVaridexHw(ctx_, &shader);
    }
}

// A driver kernel whose parameters map its image and sampler state into constant words of its
// own (no constant buffers described, a mapping list at word 478) gets no state to load: the
// mapped words take the registers from 0 to the highest of them, its static constants follow.
// A list the back end cannot read is refused with its reason.
TEST_F(CompileRules, AKernelThatMapsItsStateLoadsNone) {
    static const uint32_t kImages[12] = {0, 0x12, 0x15, 0x14, 0xC, 0xD, 0xE, 4, 0x16, 0x19, 0x18, 0xF};
    static const uint32_t kSamplers[2] = {8, 0xFFFFFFFFu};
    const VARIDEX_CONST_MAPPING mapping[3] = {{2, kImages}, {1, kSamplers}, {0, nullptr}};
    Program p;
    p.params.pvConstMapping = const_cast<VARIDEX_CONST_MAPPING*>(mapping);
    for (size_t i = 0; i + 1 < p.insts.size(); ++i) p.insts[i].psNext = &p.insts[i + 1];
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
    EXPECT_EQ(shader.psConstBuffers[VSC_CONST_SLOT_TEX_STATE].ui32CountInRegisters, 0u);
    EXPECT_EQ(shader.psConstBuffers[VSC_CONST_SLOT_IMAGE_STATE].ui32CountInRegisters, 0u);
    const VARIDEX_CONST_BUFFER& statics = shader.psConstBuffers[VDX_CONSTBUFFERID_STATIC_CONSTS];
    ASSERT_EQ(statics.ui32CountInRegisters, 4u);
    for (uint32_t e = 0; e < 4; ++e) EXPECT_EQ(statics.psEntries[e].aui32Words[VARIDEX_CONST_ENTRY_REGISTER], 26 + e);
    EXPECT_EQ(shader.ui32SharedRegisterCount, 30u);
    LMCCleanupVaridexHw(ctx_, &shader);
    // With its constant buffers described the same word is a push-constant record: state loads.
    p.params.ui32Flags |= VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED;
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
    EXPECT_EQ(shader.psConstBuffers[VSC_CONST_SLOT_IMAGE_STATE].ui32CountInRegisters, 8u);
    LMCCleanupVaridexHw(ctx_, &shader);
    p.params.ui32Flags &= ~VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED;
    const VARIDEX_CONST_MAPPING unreadable[][3] = {
        {{2, nullptr}, {0, nullptr}, {0, nullptr}},
        {{1, kImages}, {1, kSamplers}, {1, kSamplers}},
        {{VARIDEX_CONST_MAPPING_MAX_ITEMS + 1, kImages}, {0, nullptr}, {0, nullptr}},
    };
    for (const auto& list : unreadable) {
        VscTestClearFaults();
        g_debugTexts.clear();
        p.params.pvConstMapping = const_cast<VARIDEX_CONST_MAPPING*>(list);
        EXPECT_NE(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0);
        ASSERT_EQ(VscTestRefusals().size(), 1u);
        EXPECT_EQ(VscTestRefusals()[0].rfind("LMCVaridexCompileToHw: constant mapping entry ", 0), 0u)
            << VscTestRefusals()[0];
    }
    // One entry of each kind and then one more element, which ends its allocation: read up to that
    // element and no further (AddressSanitizer sees any read past it), whether it is the list's
    // terminator or a third entry that is refused.
    const struct {
        VARIDEX_CONST_MAPPING last;
        const char* refusal;
    } ends[] = {{{0, nullptr}, nullptr}, {{1, kSamplers}, "LMCVaridexCompileToHw: constant mapping entry 2 "}};
    for (const auto& end : ends) {
        VscTestClearFaults();
        static_assert(VARIDEX_CONST_MAPPING_ENTRIES == 2, "an entry for images and one for samplers");
        auto list = std::make_unique<VARIDEX_CONST_MAPPING[]>(3);
        list[0] = {2, kImages};
        list[1] = {1, kSamplers};
        list[2] = end.last;
        p.params.pvConstMapping = list.get();
        const int result = LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader);
        if (!end.refusal) {
            EXPECT_EQ(result, 0) << ::testing::PrintToString(VscTestRefusals());
            LMCCleanupVaridexHw(ctx_, &shader);
            continue;
        }
        EXPECT_NE(result, 0);
        ASSERT_EQ(VscTestRefusals().size(), 1u);
        EXPECT_EQ(VscTestRefusals()[0].rfind(end.refusal, 0), 0u) << VscTestRefusals()[0];
    }
}

// Each constant buffer's words take a run of registers of their own, whatever order the reads
// come in, so that the driver's load of one buffer never reaches into another's.
TEST_F(CompileRules, EachSlotsConstantsTakeOneRunOfRegisters) {
    Program p;
    // Static constants read between the fetch (sampler 0, texture 0) and the store (texture 1).
    p.insts.insert(p.insts.begin() + 2,
                   Inst(VDXOP_MOV, Dst(VDXREG_TYPE_TEMP, 3), {Const(0, VDX_CONSTBUFFERID_STATIC_CONSTS)}));
    for (size_t i = 0; i + 1 < p.insts.size(); ++i) p.insts[i].psNext = &p.insts[i + 1];
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], &p.consts, &p.params, &shader), 0)
        << ::testing::PrintToString(VscTestRefusals());
    uint32_t next = 0;
    std::vector<uint32_t> firsts;
    for (uint32_t slot : {VSC_CONST_SLOT_TEX_STATE, VSC_CONST_SLOT_IMAGE_STATE, uint32_t{VDX_CONSTBUFFERID_STATIC_CONSTS}}) {
        const VARIDEX_CONST_BUFFER& b = shader.psConstBuffers[slot];
        ASSERT_GT(b.ui32CountInRegisters, 0u) << slot;
        const uint32_t first = b.psEntries[0].aui32Words[VARIDEX_CONST_ENTRY_REGISTER];
        for (uint32_t e = 0; e < b.ui32CountInRegisters; ++e)
            EXPECT_EQ(b.psEntries[e].aui32Words[VARIDEX_CONST_ENTRY_REGISTER], first + e) << slot;
        firsts.push_back(first);
        next += b.ui32CountInRegisters;
    }
    // In order of each slot's first read: the sampler, the textures, the static constants.
    EXPECT_EQ(firsts, (std::vector<uint32_t>{0, 4, 12}));
    EXPECT_EQ(shader.ui32SharedRegisterCount, next);
    // Image state words are static literals: their source index.
    const VARIDEX_CONST_BUFFER& images = shader.psConstBuffers[VSC_CONST_SLOT_IMAGE_STATE];
    for (uint32_t e = 0; e < images.ui32CountInRegisters; ++e) {
        EXPECT_EQ(images.psEntries[e].aui32Words[VARIDEX_CONST_ENTRY_KIND], 4u);
        EXPECT_EQ(images.psEntries[e].aui32Words[VARIDEX_CONST_ENTRY_VALUE], e);
    }
    LMCCleanupVaridexHw(ctx_, &shader);
}

// A program of the main label, a move from constant register k of buffer 3 for each of `reads`,
// and a return; Check compares a shader compiled from it with what the list gives.
struct ReadsProgram {
    static constexpr uint32_t kWordsPerInstruction = 46;
    static constexpr uint32_t kBuffer = 3;
    uint32_t reads;
    std::vector<VARIDEX_INST> insts;
    VARIDEX_PROGRAM_PARAMS params{};

    explicit ReadsProgram(uint32_t n) : reads(n) {
        insts.push_back(Inst(VDXOP_LABEL, {}, {Reg(VDXREG_TYPE_LABEL, VSC_MAIN_LABEL_NUM, 0, 0)}));
        for (uint32_t k = 0; k < reads; ++k) {
            insts.push_back(Inst(VDXOP_MOV, Dst(VDXREG_TYPE_TEMP, k), {Const(k, kBuffer)}));
        }
        insts.push_back(Inst(VDXOP_RET, {}, {}));
        for (size_t i = 0; i + 1 < insts.size(); ++i) insts[i].psNext = &insts[i + 1];
    }

    void Check(const HW_SHADER& shader) const {
        SCOPED_TRACE(reads);
        const uint32_t codeBytes = static_cast<uint32_t>(insts.size()) * kWordsPerInstruction * 4;
        ASSERT_EQ(shader.ui32CodeSizeInBytes, codeBytes + VSC_CODE_PADDING_BYTES);
        std::vector<uint32_t> words(codeBytes / 4);
        std::memcpy(words.data(), shader.pui8Code, codeBytes);
        for (size_t i = 0; i < insts.size(); ++i) {
            EXPECT_EQ(words[i * kWordsPerInstruction], insts[i].eOpCode) << "instruction " << i;
            EXPECT_EQ(words[i * kWordsPerInstruction + 1], insts[i].sDest.uNum) << "instruction " << i;
            EXPECT_EQ(words[i * kWordsPerInstruction + 6], insts[i].asSrc[0].uNum) << "instruction " << i;
        }
        for (uint32_t b = 0; b < VSC_CODE_PADDING_BYTES; ++b) EXPECT_EQ(shader.pui8Code[codeBytes + b], 0u) << b;
        ASSERT_NE(shader.psConstBuffers, nullptr);
        for (uint32_t slot = 0; slot < VARIDEX_CONST_BUFFER_SLOTS; ++slot) {
            SCOPED_TRACE(slot);
            const VARIDEX_CONST_BUFFER& t = shader.psConstBuffers[slot];
            EXPECT_EQ(t.ui32Reserved0, 0u);
            EXPECT_EQ(t.ui32Reserved1, 0u);
            EXPECT_EQ(t.ui32Reserved2, 0u);
            EXPECT_EQ(t.ui32CountInMemory, 0u);
            if (slot != kBuffer || reads == 0) {
                EXPECT_EQ(t.ui32CountInRegisters, 0u);
                EXPECT_EQ(t.psEntries, nullptr);
                continue;
            }
            ASSERT_EQ(t.ui32CountInRegisters, 4 * reads);
            ASSERT_NE(t.psEntries, nullptr);
            for (uint32_t e = 0; e < 4 * reads; ++e) {
                const uint32_t* w = t.psEntries[e].aui32Words;
                EXPECT_EQ(w[VARIDEX_CONST_ENTRY_VALUE], e) << e;
                EXPECT_EQ(w[VARIDEX_CONST_ENTRY_REGISTER], e) << e;
                EXPECT_EQ(w[VARIDEX_CONST_ENTRY_KIND], 0u) << e;
                EXPECT_EQ(w[VARIDEX_CONST_ENTRY_SHIFT], 0u) << e;
            }
        }
        EXPECT_EQ(shader.ui32SharedRegisterCount, 4 * reads);
    }
};

// Compiles in turn of programs of different lengths, each cleaned up before the next: every
// shader's code, padding and constant table are its own, whatever an earlier, longer compile left
// in the memory the back end hands out again.
TEST_F(CompileRules, EachShaderHasItsOwnCodeAndTableAfterLongerOnes) {
    for (uint32_t reads : {40u, 0u, 12u, 40u, 3u, 1u}) {
        ReadsProgram p(reads);
        HW_SHADER shader{};
        ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], nullptr, &p.params, &shader), 0);
        p.Check(shader);
        LMCCleanupVaridexHw(ctx_, &shader);
        EXPECT_EQ(shader.pui8Code, nullptr);
        EXPECT_EQ(shader.psConstBuffers, nullptr);
    }
}

// Many shaders live at once, cleaned up in an order of their own, with shaders read back from
// binaries cleaned up among them: each later compile still gets a shader of its own, and a shader
// read from a binary keeps its code.
TEST_F(CompileRules, ShadersLiveTogetherAndShadersReadFromBinariesKeepTheirOwnMemory) {
    const uint32_t lengths[] = {5, 60, 1, 30, 0, 200, 7, 2};
    std::vector<ReadsProgram> programs;
    programs.reserve(std::size(lengths));  // the lists link into their own storage
    for (uint32_t n : lengths) programs.emplace_back(n);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<HW_SHADER> shaders(programs.size());
        std::vector<HW_SHADER> read(programs.size());
        for (size_t i = 0; i < programs.size(); ++i) {
            ReadsProgram& p = programs[(i + round) % programs.size()];
            ASSERT_EQ(LMCVaridexCompileToHw(ctx_, &p.insts[0], nullptr, &p.params, &shaders[i]), 0);
            std::vector<uint8_t> binary(LMCVaridexWriteHWBinary(&shaders[i], nullptr, 0));
            ASSERT_EQ(LMCVaridexWriteHWBinary(&shaders[i], binary.data(), static_cast<uint32_t>(binary.size())),
                      binary.size());
            ASSERT_EQ(LMCVaridexReadHWBinary(ctx_, binary.data(), static_cast<uint32_t>(binary.size()), &read[i]),
                      binary.size());
        }
        for (size_t i = 0; i < programs.size(); ++i) {
            programs[(i + round) % programs.size()].Check(shaders[i]);
            ASSERT_EQ(read[i].ui32CodeSizeInBytes, shaders[i].ui32CodeSizeInBytes);
            EXPECT_EQ(std::memcmp(read[i].pui8Code, shaders[i].pui8Code, shaders[i].ui32CodeSizeInBytes), 0);
        }
        // Cleaned up every other one first, the shaders read from binaries in between.
        for (size_t start : {size_t{1}, size_t{0}}) {
            for (size_t i = start; i < programs.size(); i += 2) {
                LMCCleanupVaridexHw(ctx_, &shaders[i]);
                LMCCleanupVaridexHw(ctx_, &read[i]);
            }
        }
    }
}

}  // namespace
