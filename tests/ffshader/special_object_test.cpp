// Special-object pixel shaders as the back end receives them: the recorded instruction lists,
// their operands and the program parameters, compiled through the back-end stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ffshader/special_object.h"
#include "hwcommon/pixfmt.h"
#include "vsc_test.h"

namespace {

// Builds special-object pixel shaders through CreateSpecialObjectPixelShader and checks what
// reaches the back end. A test fills a descriptor from Desc, Build creates and releases the
// shader, and the checks then read the recorded program, which outlives it. The recordings and
// injected faults are shared by the whole test program, so the fixture clears both before a test
// and the faults again after it. The last test sweeps formats, accumulator kinds and variants, and
// looks only for refusals.
constexpr uint32_t kOptions[5] = {1, 1, 1, 0, 0};

class SpecialObjectTest : public ::testing::Test {
protected:
    // Clearing the recordings here keeps a test from reading a program left by an earlier one,
    // since Build takes the last entry of the list.
    void SetUp() override {
        ctx_ = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
        ASSERT_NE(ctx_, nullptr);
        VscTestClearRecordedPrograms();
        VscTestClearFaults();
    }
    // The live count is the leak check for all tests, including those whose build fails. Clearing
    // the faults afterwards keeps an armed failure from reaching the next test.
    void TearDown() override {
        LMCVaridexDestroyContext(ctx_);
        EXPECT_EQ(VscTestLiveShaders(), 0);
        VscTestClearFaults();
    }
    // Value-initialised, so masks, formats and modes a test does not set are zero. The kind is
    // passed through unchecked, which lets the failure test ask for kind 9.
    SPECIAL_OBJECT_DESC Desc(uint32_t kind) {
        SPECIAL_OBJECT_DESC d{};
        d.eKind = kind;
        d.hBackEndContext = ctx_;
        return d;
    }
    // Builds, returns the recorded list, and releases the shader as its owners do.
    std::vector<VARIDEX_INST> Build(const SPECIAL_OBJECT_DESC& d, VscRecordedProgram* program = nullptr) {
        // Stays null when the build fails, which is what guards the release below. The check is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        HW_SHADER* shader = nullptr;
        EXPECT_EQ(CreateSpecialObjectPixelShader(&d, &shader, kOptions), 1);
        if (shader) {
            // Back-end cleanup comes first, then the blocks from the inside out: the two arrays
            // are reached through psProgramParams, and that through the shader, so each pointer is
            // used before its holder is freed.
            LMCCleanupVaridexHw(ctx_, shader);
            free(shader->psProgramParams->psSamplerParams);
            free(shader->psProgramParams->psImageParams);
            free(shader->psProgramParams);
            free(shader);
        }
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        // An empty list makes the callers' ASSERT on the size stop the test before they index into
        // it; the program argument is then left as it was.
        if (programs.empty()) return {};
        if (program) *program = programs.back();
        return programs.back().instructions;
    }
    LMCVARIDEX_CONTEXT ctx_ = nullptr;
};

TEST_F(SpecialObjectTest, EmptyObjectIsALabelAndAReturn) {
    const std::vector<VARIDEX_INST> list = Build(Desc(SPECIAL_OBJECT_EMPTY));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].eOpCode, 132u);
    EXPECT_EQ(list[0].asSrc[0].uNum, 0xFFFFFFFFu);
    EXPECT_EQ(list[0].asSrc[0].eType, 13u);
    EXPECT_EQ(list[1].eOpCode, 123u);
}

TEST_F(SpecialObjectTest, ClearMovesPackSlotsBackToBackAcrossConstantRegisters) {
    SPECIAL_OBJECT_DESC d = Desc(SPECIAL_OBJECT_CLEAR_MOVES);
    // Slots 0 and 1 take 1 and 4 dwords, five in all. A constant register holds four, so slot 1
    // gets its first three from register 0 and its last from register 1. That makes three moves,
    // five instructions with the label and return.
    d.ui32ClearMask = 0x3;
    d.aui8DwordCount[0] = 1;
    d.aui8DwordMask[0] = 1;
    d.aui8DwordCount[1] = 4;
    d.aui8DwordMask[1] = 15;
    const std::vector<VARIDEX_INST> list = Build(d);
    ASSERT_EQ(list.size(), 5u);
    const struct {
        // Swizzles hold three bits per lane, lowest lane first. 0x688 is 0,1,2,3. 0xCD1 starts
        // 1,2,3, so output xyz reads constant yzw. 0x1B6 has 0 in its top lane, so output w reads
        // constant x. The remaining lanes hold 6 and are outside the write mask.
        uint32_t output, mask, constant, swizzle;
    } moves[] = {{0, 1, 0, 0x688}, {1, 7, 0, 0xCD1}, {1, 8, 1, 0x1B6}};
    // The moves start at index 1, after the label.
    for (size_t i = 0; i < 3; ++i) {
        const VARIDEX_INST& m = list[i + 1];
        EXPECT_EQ(m.eOpCode, 157u);
        EXPECT_EQ(m.sDest.eType, 6u);
        EXPECT_EQ(m.sDest.uNum, moves[i].output);
        EXPECT_EQ(m.sDest.u.ui8WriteMask, moves[i].mask) << i;
        EXPECT_EQ(m.asSrc[0].eType, 3u);
        EXPECT_EQ(m.asSrc[0].uNum, moves[i].constant);
        EXPECT_EQ(m.asSrc[0].u.ui16Swizzle, moves[i].swizzle);
        EXPECT_EQ(m.asSrc[0].ui32ConstBuffer, 0u);
    }
}

TEST_F(SpecialObjectTest, LoadOpSamplesLoadedSlotsWithTexturesNumberedByLoad) {
    SPECIAL_OBJECT_DESC d = Desc(SPECIAL_OBJECT_RENDER_PASS_LOAD_OP);
    d.ui32LoadMask = 0xA;  // slots 1 and 3
    for (uint32_t k = 0; k < 4; ++k) d.aui32PixFmt[k] = VLT_PIXFMT_R8G8B8A8_UNORM;
    VscRecordedProgram program;
    const std::vector<VARIDEX_INST> list = Build(d, &program);
    ASSERT_EQ(list.size(), 6u);  // no clear moves
    // Each load is a sample followed by its pack, at indices 1 and 2, then 3 and 4. Textures and
    // samplers count the loads (0, 1), while the packs write outputs 1 and 3, the slots
    // themselves.
    for (uint32_t t = 0; t < 2; ++t) {
        const VARIDEX_INST& sample = list[1 + 2 * t];
        EXPECT_EQ(sample.eOpCode, 83u);
        EXPECT_EQ(sample.asSrc[0].eType, 11u);  // the pixel coordinate
        EXPECT_EQ(sample.asSrc[1].eType, 4u);
        EXPECT_EQ(sample.asSrc[1].uNum, t);
        EXPECT_EQ(sample.asSrc[2].eType, 27u);
        EXPECT_EQ(sample.asSrc[2].uNum, t);
        const VARIDEX_INST& pack = list[2 + 2 * t];
        EXPECT_EQ(pack.eOpCode, 167u);
        EXPECT_EQ(pack.sDest.uNum, t == 0 ? 1u : 3u);
        EXPECT_EQ(pack.sDest.u.ui8WriteMask, 15);
        EXPECT_EQ(pack.asSrc[1].uNum, 0u);  // unsigned 8-bit
        EXPECT_EQ(pack.asSrc[2].uNum, 1u);  // normalised
    }
    // Refers to the copy Build made of the recorded program, so the words can still be read after
    // the shader's own parameter block has been freed.
    VARIDEX_PROGRAM_PARAMS& p = program.params;
    EXPECT_EQ(*VaridexParamWord(&p, 0), 0x80126u);
    EXPECT_EQ(*VaridexParamWord(&p, 1), 0x420u);
    EXPECT_EQ(*VaridexParamWord(&p, 4), 1u);
    EXPECT_EQ(*VaridexParamWord(&p, 5), 1u);
    EXPECT_EQ(*VaridexParamWord(&p, 9), 0x80u);
    EXPECT_EQ(*VaridexParamWord(&p, 18), 0xF8u);
    EXPECT_EQ(*VaridexParamWord(&p, 31), 0xFFFFFFFFu);
    EXPECT_EQ(*VaridexParamWord(&p, 184), 15u);
    EXPECT_EQ(*VaridexParamWord(&p, 185), 8u);
    EXPECT_EQ(*VaridexParamWord(&p, 222), 2u);
    EXPECT_EQ(p.ui32Word224, 2u);
    // The bit patterns of 0.0f and 1.0f.
    EXPECT_EQ(program.staticConsts, (std::vector<uint32_t>{0, 0x3F800000u}));
}

TEST_F(SpecialObjectTest, PackCodesFollowTheFormat) {
    // The first two rows differ only in the direction: unpacking changes the opcode and keeps the
    // code and normalised flag. The last two differ only in allowMove: with it one plain move is
    // enough, without it a pack and a second instruction are produced.
    const struct {
        uint32_t fmt;
        bool pack, allowMove;
        uint32_t opcode, code, normalised;
        bool second;
    } cases[] = {
        {VLT_PIXFMT_R8G8B8A8_UNORM, true, false, 167, 0, 1, false},
        {VLT_PIXFMT_R8G8B8A8_UNORM, false, false, 165, 0, 1, false},
        {VLT_PIXFMT_R8G8B8A8_UNORM_SRGB, true, false, 167, 14, 0, false},
        {VLT_PIXFMT_R32G32B32A32_FLOAT, true, false, 167, 15, 0, false},
        {12 /* R16G16B16A16_UINT */, true, false, 170, 3, 0, false},
        {VLT_PIXFMT_B10G10R10A2_UINT, true, true, 157, 6, 0, false},
        {VLT_PIXFMT_B10G10R10A2_UINT, true, false, 167, 8, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmt);
        VARIDEX_INST i{}, i2{};
        i.asSrc[0].uNum = 0;
        // Set before the call because the second instruction, where there is one, must take over
        // this source format.
        i.asSrc[0].eFormat = 4;
        bool second = false;
        ASSERT_EQ(SetupFormatPackInstruction(c.fmt, 0, c.pack, &i, &i2, &second, c.allowMove), 1);
        EXPECT_EQ(i.eOpCode, c.opcode);
        // Checked for the plain move as well, so the code operand is expected whichever opcode is
        // chosen.
        EXPECT_EQ(i.asSrc[1].uNum, c.code);
        EXPECT_EQ(i.asSrc[1].eType, 22u);
        EXPECT_EQ(i.asSrc[2].uNum, c.normalised);
        EXPECT_EQ(second, c.second);
        if (c.second) {
            EXPECT_EQ(i2.eOpCode, 157u);
            EXPECT_EQ(i2.sDest.u.ui8WriteMask, 15);
            EXPECT_EQ(i2.asSrc[0].eFormat, 4u);  // converts from the source's own format
        }
    }
    VARIDEX_INST i{}, i2{};
    bool second = false;
    // A format without a pack code is reported by the return value, even when a move is allowed.
    EXPECT_EQ(SetupFormatPackInstruction(VLT_PIXFMT_UNKNOWN, 0, true, &i, &i2, &second, true), 0);
}

TEST_F(SpecialObjectTest, FailuresReturnZeroAndLeakNothing) {
    SPECIAL_OBJECT_DESC d = Desc(9);
    HW_SHADER* shader = nullptr;
    EXPECT_EQ(CreateSpecialObjectPixelShader(&d, &shader, kOptions), 0);
    d = Desc(SPECIAL_OBJECT_TEXTURED);
    d.ui32SlotMask = 1;
    d.aui32PixFmt[0] = VLT_PIXFMT_R8G8B8A8_UNORM;
    // Makes the compile call itself fail, on a descriptor with a known kind and format. The output
    // pointer must still be null afterwards, and TearDown checks that no back-end shader is left.
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    EXPECT_EQ(CreateSpecialObjectPixelShader(&d, &shader, kOptions), 0);
    EXPECT_EQ(shader, nullptr);
}

}  // namespace

namespace {

// Clears and reloads over every pixel format and accumulator kind, and every kind of object and
// sampling variant (per-sample, integer fetch, coordinate modes) over a few formats, with the
// set-up of their hardware pass: what the builder gives the back end keeps its conventions, so
// no build is refused by it (a format the builder cannot pack fails before the back end sees it).
TEST_F(SpecialObjectTest, EveryObjectKeepsTheBackEndsConventions) {
    const VARIDEX_RT_SLOT_DESC slotDescs[2] = {{4, 0}, {16, 0}};
    // Shared by every descriptor of the sweep, so it is destroyed only after the last shader has
    // been released.
    VARIDEX_RT_SETUP* setup = LMCVaridexCreateRenderTargetSetup(ctx_, slotDescs, 2, 0);
    ASSERT_NE(setup, nullptr);
    struct Variant {
        uint32_t kind, imageParamMask, perSampleMask, samples, positionMode;
    } variants[] = {{SPECIAL_OBJECT_CLEAR, 0, 0, 1, 0},
                    {SPECIAL_OBJECT_TEXTURED, 0, 0, 1, 0},
                    {SPECIAL_OBJECT_TEXTURED, 0, 3, 4, 0},
                    {SPECIAL_OBJECT_TEXTURED_FETCH, 0, 0, 1, 0},
                    {SPECIAL_OBJECT_TEXTURED, 2, 0, 1, 0},
                    {SPECIAL_OBJECT_TEXTURED, 0, 0, 1, 1},
                    {SPECIAL_OBJECT_TEXTURED, 0, 0, 1, 2},
                    {SPECIAL_OBJECT_TEXTURED, 0, 0, 1, 3},
                    {SPECIAL_OBJECT_TEXTURED, 0, 0, 1, 4},
                    {SPECIAL_OBJECT_RENDER_PASS_LOAD_OP, 0, 0, 1, 0},
                    {SPECIAL_OBJECT_CLEAR_MOVES, 0, 0, 1, 0}};
    std::vector<uint32_t> everyFormat;
    for (uint32_t fmt = 0; fmt < 300; ++fmt) everyFormat.push_back(fmt);
    const std::vector<uint32_t> someFormats = {31, 10, 26, 75};
    uint32_t built = 0;
    for (const Variant& v : variants) {
        // The reference points into the array, so the difference is the variant's index. Only the
        // first two take all 300 formats: 2 x 300 x 14 builds, against 9 x 4 x 14 for the rest,
        // 8904 attempts in all.
        const bool every = &v - variants < 2;
        for (uint32_t fmt : every ? everyFormat : someFormats) {
            for (uint32_t accum = 1; accum <= 14; ++accum) {
                SPECIAL_OBJECT_DESC d = Desc(v.kind);
                d.hMRTSetup = setup;
                d.ui32ImageParamMask = v.imageParamMask;
                d.ui32PerSampleMask = v.perSampleMask;
                d.ui32SampleCount = v.samples;
                d.ui32PositionMode = v.positionMode;
                for (uint32_t s = 0; s < 2; ++s) {
                    // Slot 0 carries the combination under test with a partial channel mask and
                    // one dword; slot 1 stays fixed, so a second attachment is present in each
                    // build.
                    d.aui32PixFmt[s] = s == 0 ? fmt : 31;
                    d.aui32AccumKind[s] = s == 0 ? accum : 1;
                    d.aui32ChannelMask[s] = s == 0 ? 7 : 15;
                    d.aui8DwordCount[s] = s == 0 ? 1 : 4;
                    d.aui8DwordMask[s] = s == 0 ? 1 : 15;
                }
                d.ui32SlotMask = 3;
                // A load-op object clears slot 0 and loads slot 1, so the two masks do not
                // overlap; other kinds get both slots in the clear mask.
                d.ui32ClearMask = v.kind == SPECIAL_OBJECT_RENDER_PASS_LOAD_OP ? 1 : 3;
                d.ui32LoadMask = 2;
                HW_SHADER* shader = nullptr;
                // A failed build is accepted here, as many of the 300 numbers may have no packing;
                // the refusal list below is what decides.
                if (CreateSpecialObjectPixelShader(&d, &shader, kOptions) == 1) {
                    ++built;
                    LMCCleanupVaridexHw(ctx_, shader);
                    free(shader->psProgramParams->psSamplerParams);
                    free(shader->psProgramParams->psImageParams);
                    free(shader->psProgramParams);
                    free(shader);
                }
                ASSERT_EQ(VscTestRefusals(), std::vector<std::string>{})
                    << "kind " << v.kind << " format " << fmt << " accumulator " << accum << " position mode "
                    << v.positionMode;
            }
        }
    }
    // Without this the sweep would pass if each build failed early. The limit is above the 504
    // attempts of the short variants, so the full format sweeps must contribute too.
    EXPECT_GT(built, 1000u);
    LMCVaridexDestroyRenderTargetSetup(ctx_, setup);
}

}  // namespace
