// The stand-alone compile through the back-end stand-in (the program it receives, the compile
// parameters, the constant places handed back, failures), and allocation failures injected at
// every C library allocation of the generator, which must leave nothing allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ffshader/static_consts.h"
#include "pfo_test_util.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

using namespace pfotest;
using Lines = std::vector<std::string>;

// Runs PFOGenerateProgram against a recording back end and checks both what the back end was given
// and what the returned program holds. The recordings, injected faults and debug messages are
// state shared by the whole test program, so the fixture clears them before a test begins. A test
// builds a state, may replace the back end's constants or make a call fail, generates, and frees
// the result before TearDown counts the live shaders. The allocation tests put alloc::Start and
// alloc::Stop around a generation and then ask for the blocks still live.
Lines Messages() {
    Lines out;
    for (const SvcDebugRecord& r : SvcTestDebugCaptured()) out.push_back(r.text);
    return out;
}

// The value is a source constant index in the lists for buffer 0 and the literal's own bits in the
// list for number 18. Words not set here are zero.
VARIDEX_CONST_ENTRY Entry(uint32_t value, uint32_t reg, uint32_t kind = 0) {
    VARIDEX_CONST_ENTRY e{};
    e.aui32Words[VARIDEX_CONST_ENTRY_VALUE] = value;
    e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = reg;
    e.aui32Words[VARIDEX_CONST_ENTRY_KIND] = kind;
    return e;
}

// TearDown expects no live shaders, so a test that obtains a compiled program has to pass it to
// PFOFreeProgram before it ends.
class PfoCompileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
        ASSERT_NE(ctx_, nullptr);
        VscTestClearRecordedPrograms();
        VscTestClearFaults();
        SvcTestClearDebug();
    }
    void TearDown() override {
        LMCVaridexDestroyContext(ctx_);
        EXPECT_EQ(VscTestLiveShaders(), 0);
        // Cleared again so that a fault or replacement this test did not use up cannot reach a
        // later one.
        VscTestClearFaults();
    }
    // Constant blending with the alpha test and alpha-to-one: reads of buffer 0 registers 1 and
    // 0 (in that order) and of the literal register.
    PFO_STATE Blending() {
        // The arguments are the two operations, then source colour, source alpha, destination
        // colour and destination alpha factors. Colour is thus source times constant, alpha is the
        // source's, and the destination adds nothing.
        const uint32_t blend = PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_CONSTANT_COLOR,
                                                PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ZERO, PFO_BLEND_FACTOR_ZERO);
        PFO_STATE s = State(PFO_MODE_BLEND | PFO_FLAG_ALPHA_TEST | PFO_FLAG_ALPHA_TO_ONE,
                            {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
        s.psCompilerContext = ctx_;
        // The sample mode and count are expected back as parameter words 4 and 5.
        s.ui32SampleMode = 3;
        s.ui32SampleCount = 1;
        return s;
    }
    LMCVARIDEX_CONTEXT ctx_ = nullptr;
};

TEST_F(PfoCompileTest, TheListIsCompiledOnItsOwn) {
    const PFO_STATE s = Blending();
    const PFO_COMPILE_OPTIONS options{{1, 1, 0, 0, 0}};
    PFOProgram* p = PFOGenerateProgram(&s, PFO_OUTPUT_COMPILE, &options);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->psHWShader, nullptr);
    EXPECT_EQ(VscTestLiveShaders(), 1);

    const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    const VscRecordedProgram& prog = programs[0];
    ASSERT_GE(prog.instructions.size(), 3u);
    // The compiled list is framed by a label in front and a ret at the end; the instruction after
    // the label is the first that does work.
    EXPECT_EQ(Render(prog.instructions.front()), "label -, label4294967295.f0.xxxx");
    EXPECT_EQ(Render(prog.instructions[1]), "op117 -, o0.f0.wwww, c1[0].f0.xxxx, c1[0].f4.yyyy");
    EXPECT_EQ(Render(prog.instructions.back()), "ret");
    // The static constants: 31 of the fragment table.
    ASSERT_EQ(prog.staticConsts.size(), 31u);
    // The length is in bytes, 31 words of four. The size assertion above keeps the comparison
    // inside the recorded vector.
    EXPECT_EQ(0, std::memcmp(prog.staticConsts.data(), g_aui32FFPFOStaticConstsValues, 31 * 4));

    VARIDEX_PROGRAM_PARAMS params = prog.params;
    auto word = [&](uint32_t w) { return *VaridexParamWord(&params, w); };
    EXPECT_EQ(word(0), 0x80024u);
    EXPECT_EQ(word(1), 32u);
    EXPECT_EQ(word(4), 3u);
    EXPECT_EQ(word(5), 1u);
    EXPECT_EQ(word(8), kC);
    EXPECT_EQ(word(9), 64u);
    EXPECT_EQ(word(18), 248u);
    for (uint32_t w = 31; w <= 34; ++w) EXPECT_EQ(word(w), 0xFFFFFFFFu);
    EXPECT_EQ(word(184), 15u);
    EXPECT_EQ(word(185), 8u);
    EXPECT_EQ(params.hMRTSetup, nullptr);
    // A choice of words around the ones set above must still be zero, so a value stored at a wrong
    // index shows.
    for (uint32_t w : {2u, 3u, 6u, 7u, 10u, 183u, 186u, 471u}) EXPECT_EQ(word(w), 0u) << w;

    // Buffer 0: group 1 (the alpha-test register) leads; offsets from the first placed
    // register, which the back end places by source index (the blend constants first).
    ASSERT_EQ(p->ui32ConstListCount, 2u);
    EXPECT_EQ(p->asConstList[0].ui32Group, 1u);
    EXPECT_EQ(p->asConstList[1].ui32Group, 0u);
    // The lists come in the order group 1, group 0, but offsets follow the source index: entry 2
    // of the first list is expected at 1 * 4 + 2 = 6.
    for (uint32_t l = 0; l < 2; ++l) {
        ASSERT_EQ(p->asConstList[l].ui32EntryCount, 4u);
        for (uint32_t e = 0; e < 4; ++e) {
            EXPECT_EQ(p->asConstList[l].psConstEntries[e].ui32Component, e);
            EXPECT_EQ(p->asConstList[l].psConstEntries[e].ui32RegOffset, p->asConstList[l].ui32Group * 4 + e);
        }
    }
    // The literal register's four words, where the back end placed them.
    ASSERT_EQ(p->ui32StaticConstCount, 4u);
    // The literal register is words 12 to 15 of the table, placed in registers 8 to 11, right
    // after the eight buffer constants.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p->psStaticConsts[i].ui32Value, g_aui32FFPFOStaticConstsValues[12 + i]);
        EXPECT_EQ(p->psStaticConsts[i].ui32Register, 8 + i);
    }
    EXPECT_EQ(p->bKind7Const, 0u);
    EXPECT_EQ(p->ui32HWInfo, 0u);
    EXPECT_EQ(p->psHWShader->psProgramParams->hMRTSetup, nullptr);
    EXPECT_TRUE(Messages().empty());
    PFOFreeProgram(ctx_, p);
}

TEST_F(PfoCompileTest, CompileFlagsFollowOptionsAndState) {
    const VARIDEX_RT_SLOT_DESC slot{4, 0};
    // The test owns this setup. Programs only carry its pointer in their parameters, so it is
    // destroyed after the loop, when the last program using it is gone.
    VARIDEX_RT_SETUP* setup = LMCVaridexCreateRenderTargetSetup(ctx_, &slot, 1, 0);
    ASSERT_NE(setup, nullptr);
    // The rows change several inputs at once, so a mismatch in word 0 or 1 points to a row, not to
    // one option. The static-constants flag in the second row raises the count from 31 to 32.
    const struct {
        PFO_COMPILE_OPTIONS options;
        uint32_t mode, flags, samples;
        VARIDEX_RT_SETUP* rt;
        uint32_t word0, word1, staticCount;
    } cases[] = {
        {{{0, 0, 0, 0, 0}}, PFO_MODE_BLEND, 0, 1, nullptr, 0x4024, 32, 31},
        {{{0, 1, 0, 0, 1}}, PFO_MODE_NONE, PFO_FLAG_STATIC_CONSTS_32, 1, nullptr, 0x64, 32, 32},
        {{{1, 1, 1, 1, 1}}, PFO_MODE_READ_TILE, PFO_FLAG_COMPILE_FLAGS2_BIT, 4, setup, 0x4A0165, 0x8000428, 31},
    };
    for (const auto& c : cases) {
        // Without this the recordings of earlier rows would pile up and the size check below would
        // fail from the second row on.
        VscTestClearRecordedPrograms();
        PFO_STATE s = State(c.mode | c.flags, {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 15)});
        s.psCompilerContext = ctx_;
        s.ui32SampleCount = c.samples;
        s.psRenderTargetSetup = c.rt;
        PFOProgram* p = PFOGenerateProgram(&s, PFO_OUTPUT_COMPILE, &c.options);
        ASSERT_NE(p, nullptr);
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        VARIDEX_PROGRAM_PARAMS params = programs[0].params;
        EXPECT_EQ(*VaridexParamWord(&params, 0), c.word0) << c.mode;
        EXPECT_EQ(*VaridexParamWord(&params, 1), c.word1) << c.mode;
        EXPECT_EQ(*VaridexParamWord(&params, 5), c.samples);
        EXPECT_EQ(params.hMRTSetup, c.rt);
        EXPECT_EQ(programs[0].staticConsts.size(), c.staticCount);
        PFOFreeProgram(ctx_, p);
    }
    LMCVaridexDestroyRenderTargetSetup(ctx_, setup);
}

TEST_F(PfoCompileTest, ConstantPlacesAreHandedBack) {
    const PFO_STATE s = Blending();
    // Indices 0, 3 and 5 from register 10 on: group 1 {1, 1} first, then group 0 {0, 0}, {3, 2};
    // an index beyond the three groups is reported and skipped.
    VscTestReplaceConstants(0, {Entry(0, 10), Entry(5, 11), Entry(3, 12), Entry(13, 13)}, 0);
    VscTestReplaceConstants(18, {Entry(0x3F800000u, 20), Entry(0x3F000000u, 21)}, 0);
    // Two entries have kind 7, and the first is the one handed back: register 31 with value 99.
    VscTestReplaceConstants(29, {Entry(4, 30, 3), Entry(99, 31, 7), Entry(98, 32, 7)}, 0);
    VscTestReplaceConstants(5, {Entry(1, 1)}, 0);
    VscTestReplaceConstants(22, {}, 2);
    // Options may be null, also for the stand-alone compile.
    PFOProgram* p = PFOGenerateProgram(&s, PFO_OUTPUT_COMPILE, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->ui32ConstListCount, 2u);
    // Index 5 is 1 * 4 + 1, so group 1, component 1, and register 11 less the first register 10
    // gives offset 1. Index 3 is group 0, component 3, at 12 - 10 = 2.
    EXPECT_EQ(p->asConstList[0].ui32Group, 1u);
    ASSERT_EQ(p->asConstList[0].ui32EntryCount, 1u);
    EXPECT_EQ(p->asConstList[0].psConstEntries[0].ui32Component, 1u);
    EXPECT_EQ(p->asConstList[0].psConstEntries[0].ui32RegOffset, 1u);
    EXPECT_EQ(p->asConstList[1].ui32Group, 0u);
    ASSERT_EQ(p->asConstList[1].ui32EntryCount, 2u);
    EXPECT_EQ(p->asConstList[1].psConstEntries[1].ui32Component, 3u);
    EXPECT_EQ(p->asConstList[1].psConstEntries[1].ui32RegOffset, 2u);
    ASSERT_EQ(p->ui32StaticConstCount, 2u);
    EXPECT_EQ(p->psStaticConsts[1].ui32Value, 0x3F000000u);
    EXPECT_EQ(p->psStaticConsts[1].ui32Register, 21u);
    EXPECT_EQ(p->bKind7Const, 1u);
    EXPECT_EQ(p->ui32Kind7Reg, 31u);
    EXPECT_EQ(p->ui32Kind7Value, 99u);
    // Constants that cannot be handed back are reported but do not stop the generation, which
    // still returns a program.
    EXPECT_EQ(Messages(), (Lines{"PFOCompile: Unsupported constant buffer", "PFOCompile: Unsupported constant location",
                                 "PFOCompile: Unsupported constant index"}));
    PFOFreeProgram(ctx_, p);
}

// Indices 0, 4 and 8 fall into groups 0, 1 and 2. In the second case index 0 comes twice and still
// counts as a fifth entry, so duplicates are not merged.
TEST_F(PfoCompileTest, ConstantsThatDoNotFitFailTheCompile) {
    // Three groups, or five constants in one, cannot be described by the two four-entry lists.
    const std::vector<VARIDEX_CONST_ENTRY> cases[] = {
        {Entry(0, 0), Entry(4, 1), Entry(8, 2)},
        {Entry(0, 0), Entry(1, 1), Entry(2, 2), Entry(3, 3), Entry(0, 4)},
    };
    for (const auto& entries : cases) {
        SvcTestClearDebug();
        alloc::Start(0);
        VscTestReplaceConstants(0, entries, 0);
        const PFO_STATE s = Blending();
        EXPECT_EQ(PFOGenerateProgram(&s, PFO_OUTPUT_COMPILE, nullptr), nullptr);
        alloc::Stop();
        EXPECT_EQ(alloc::Live(), 0u);
        EXPECT_EQ(VscTestLiveShaders(), 0);
        const Lines messages = Messages();
        // The message naming the cause comes first and is not compared; the generator's closing
        // line must be the second.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1], "PFOGenerateProgram: Failed to compile program");
    }
}

TEST_F(PfoCompileTest, BackEndFailure) {
    // With the compile call itself failing there is no earlier message, so the generator's closing
    // line stands alone.
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    const PFO_STATE s = Blending();
    alloc::Start(0);
    EXPECT_EQ(PFOGenerateProgram(&s, PFO_OUTPUT_COMPILE, nullptr), nullptr);
    alloc::Stop();
    EXPECT_EQ(alloc::Live(), 0u);
    EXPECT_EQ(Messages(), (Lines{"PFOGenerateProgram: Failed to compile program"}));
}

TEST_F(PfoCompileTest, FreeingAResultThatWasNeverCompiled) {
    // Both blocks are zeroed, so the pointers inside the shader are null and freeing has to cope
    // with that. They were allocated before Start, so no live count is compared; the test passes
    // by running through. A null program must be accepted as well.
    auto* p = static_cast<PFOProgram*>(calloc(1, sizeof(PFOProgram)));
    p->psHWShader = static_cast<HW_SHADER*>(calloc(1, sizeof(HW_SHADER)));
    alloc::Start(0);
    PFOFreeProgram(ctx_, p);
    alloc::Stop();
    PFOFreeProgram(ctx_, nullptr);
}

// Every allocation of a generation, failed in turn: the call returns NULL, frees what it had,
// and reports the failure in one line (two for the stand-alone compile).
struct AllocCase {
    const char* name;
    PFO_STATE state;
    // Also decides who frees the instructions, see the clean-up after the first generation below.
    uint32_t outputMode;
};

// A first generation with no failure counts the allocations, then the loop repeats it with
// allocation 1, 2 and so on failing. This relies on the same state always making the same number
// of allocations. A failed ASSERT leaves only this function, so the caller goes on with its next
// case.
void ExpectEachAllocationFailureFreesEverything(const AllocCase& c) {
    alloc::Start(0);
    PFOProgram* p = PFOGenerateProgram(&c.state, c.outputMode, nullptr);
    ASSERT_NE(p, nullptr) << c.name;
    if (c.outputMode != PFO_OUTPUT_COMPILE) {
        // Outside the compile mode the instruction list is returned to the caller. It is freed on
        // its own and the pointer cleared, so that PFOFreeProgram does not meet freed memory.
        PFOFreeInstructions(p->psInstructions);
        p->psInstructions = nullptr;
    }
    PFOFreeProgram(c.state.psCompilerContext, p);
    const uint32_t calls = alloc::Calls();
    alloc::Stop();
    ASSERT_EQ(alloc::Live(), 0u) << c.name;
    // Guards against an empty pass: if allocations were not being counted, the loop below would
    // check nothing.
    ASSERT_GT(calls, 5u) << c.name;
    for (uint32_t k = 1; k <= calls; ++k) {
        SvcTestClearDebug();
        alloc::Start(k);
        EXPECT_EQ(PFOGenerateProgram(&c.state, c.outputMode, nullptr), nullptr) << c.name << " allocation " << k;
        alloc::Stop();
        EXPECT_EQ(alloc::Live(), 0u) << c.name << " allocation " << k;
        EXPECT_EQ(VscTestLiveShaders(), 0);
        const Lines messages = Messages();
        ASSERT_FALSE(messages.empty()) << c.name << " allocation " << k;
        // The program structure is the first allocation, and its failure has a message of its own.
        if (k == 1) {
            EXPECT_EQ(messages, (Lines{"PFOGenerateProgram: Failed to allocate memory for PFOProgram"}));
        } else if (messages.back() == "PFOGenerateProgram: Failed to compile program") {
            // This closing line may appear in the compile mode only; the message before it is not
            // compared, since it depends on which allocation failed.
            EXPECT_EQ(c.outputMode, PFO_OUTPUT_COMPILE) << c.name;
        } else {
            // In the remaining cases the failure must come from appending an instruction, and be
            // reported exactly once.
            EXPECT_EQ(messages, (Lines{"PFOAppendInstruction: Failed to allocate memory for new instruction"}))
                << c.name << " allocation " << k;
        }
    }
}

TEST_F(PfoCompileTest, EveryAllocationFailureFreesEverything) {
    const uint32_t alphaBlend = PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_SRC_ALPHA,
                                                 PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                                 PFO_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    PFO_STATE blend = State(PFO_MODE_BLEND | PFO_FLAG_ALPHA_TO_COVERAGE | PFO_FLAG_ALPHA_TO_ONE,
                            {Attachment(kR8G8B8A8Unorm, 0, alphaBlend, 15), Attachment(kA2B10G10R10Uint, 1, Disabled(), 6)});
    PFO_STATE logic = State(PFO_MODE_LOGIC_OP | (9 << PFO_FLAGS_LOGIC_OP_SHIFT),
                            {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 3), Attachment(kR32G32B32A32Sfloat, 1, Disabled(), 15)});
    PFO_STATE hue = State(PFO_MODE_BLEND, {Attachment(kR8G8B8A8Unorm, 0, PFOMakeBlendWord(PFO_BLEND_OP_HSL_HUE, 0, 1, 1, 0, 0), 15)});
    // Blending() brings the fixture's compiler context with it, which the freeing in the helper
    // takes from the state.
    PFO_STATE compile = Blending();
    for (const AllocCase& c : {AllocCase{"blending", blend, PFO_OUTPUT_APPEND}, AllocCase{"logic", logic, PFO_OUTPUT_APPEND},
                               AllocCase{"hue", hue, PFO_OUTPUT_APPEND_TEMP}, AllocCase{"compile", compile, PFO_OUTPUT_COMPILE}}) {
        ExpectEachAllocationFailureFreesEverything(c);
    }
}

}  // namespace
