// The shader back-end stand-in as its callers rely on it: instruction lists refused unless they
// start with the main label and end with a return (the operand rules have their own tests in
// tests/shader_backend), set-ups that spill past the on-chip budget, and end-of-tile code that
// encodes its inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vsc_test.h"

namespace {

// The main label, which every program starts with.
void MainLabel(VARIDEX_INST& i) {
    // Expects an instruction that LMCVaridexInitInst has already prepared. It sets the opcode and
    // the first source operand and leaves psNext alone, so the caller must link the instruction
    // into its list.
    i.eOpCode = VDXOP_LABEL;
    i.asSrc[0].eType = VDXREG_TYPE_LABEL;
    i.asSrc[0].uNum = VSC_MAIN_LABEL_NUM;
}

class BackEndTest : public ::testing::Test {
protected:
    void SetUp() override { ctx_ = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0); }
    void TearDown() override {
        LMCVaridexDestroyContext(ctx_);
        EXPECT_EQ(VscTestLiveShaders(), 0);
        EXPECT_EQ(VscTestLiveRenderTargetSetups(), 0);
        EXPECT_EQ(VscTestLiveEndOfTilePrograms(), 0);
    }
    LMCVARIDEX_CONTEXT ctx_ = nullptr;
};

TEST_F(BackEndTest, ListsAreCheckedBeforeTheyAreCompiled) {
    const struct {
        std::vector<uint32_t> ops;
        // Opcode 132 is the label, 157 the move and 123 the return. The first two lists are well
        // formed; the others lack the label, lack the return, or hold the unknown opcode 999.
        int ok;
    } cases[] = {{{132, 123}, 1}, {{132, 157, 123}, 1}, {{157, 123}, 0}, {{132, 157}, 0}, {{132, 999, 123}, 0}};
    for (const auto& c : cases) {
        std::vector<VARIDEX_INST> list(c.ops.size());
        for (size_t i = 0; i < list.size(); ++i) {
            LMCVaridexInitInst(ctx_, &list[i]);
            if (c.ops[i] == VDXOP_LABEL) MainLabel(list[i]);
            list[i].eOpCode = c.ops[i];
            // Instructions form a linked list through psNext, and the vector is sized beforehand
            // so these pointers stay valid. The last one is given no successor, which ends the
            // list.
            if (i + 1 < list.size()) list[i].psNext = &list[i + 1];
            if (c.ops[i] == VDXOP_MOV) {  // temporary 2 <- temporary 0
                list[i].sDest.eType = VDXREG_TYPE_TEMP;
                list[i].sDest.uNum = 2;
                list[i].sDest.u.ui8WriteMask = 0xF;
            }
        }
        VARIDEX_PROGRAM_PARAMS params{};
        HW_SHADER shader{};
        const int result = LMCVaridexCompileToHw(ctx_, list.data(), nullptr, &params, &shader);
        EXPECT_EQ(result == 0, c.ok == 1) << c.ops.size();
        // A refused list leaves nothing to clean up; the live count in TearDown would show it if
        // it did.
        if (result != 0) continue;
        // Each instruction is encoded as 46 words of 4 bytes, so two take 368 bytes and three take
        // 552, before the padding.
        EXPECT_EQ(shader.ui32CodeSizeInBytes, c.ops.size() * 46 * 4 + VSC_CODE_PADDING_BYTES);
        // Word 46 opens the second instruction's record and holds its opcode.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(shader.pui8Code)[46], c.ops[1]);
        // The count is the highest temporary used plus one: the move writes temporary 2, which
        // gives 3. The list without a move still reports 1.
        EXPECT_EQ(shader.ui32TempRegisterCount, c.ops.size() == 3 ? 3u : 1u);
        EXPECT_EQ(shader.psProgramParams, &params);
        LMCCleanupVaridexHw(ctx_, &shader);
    }
}

TEST_F(BackEndTest, ShaderResultsATestSetReachTheNextCompileOfThatType) {
    VARIDEX_INST list[2];
    for (VARIDEX_INST& i : list) LMCVaridexInitInst(ctx_, &i);
    MainLabel(list[0]);
    list[0].psNext = &list[1];
    list[1].eOpCode = VDXOP_RET;
    VscShaderResults fragment;
    fragment.ui32ResultFlags = 0x405;
    fragment.ui32SampleRate = 2;
    // The four values of an iteration are kind, destination, source and component count, in the
    // order the checks on the second entry read them back.
    fragment.iterations = {{5, 0, 0, 2}, {0, 1, 4, 4}};
    VscTestSetShaderResults(2, fragment);
    VscShaderResults vertex;
    vertex.varyingWords = {8, 8, 8, 0x11};
    vertex.outputRegisters = std::vector<uint8_t>(VARIDEX_OUTPUT_REGISTERS + 4, 3);  // the excess is dropped
    VscTestSetShaderResults(1, vertex);
    // Shader type: none set for 3, then vertex, then fragment, then fragment again (consumed).
    for (uint32_t type : {3u, 1u, 2u, 2u}) {
        SCOPED_TRACE(type);
        VARIDEX_PROGRAM_PARAMS params{};
        params.eShaderType = type;
        HW_SHADER shader{};
        ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, nullptr, &params, &shader), 0);
        // True for the first compile of type 2 alone. That pass empties the local iterations, so
        // the second one expects zeros, as a set result serves a single compile.
        const bool bFragment = type == 2 && fragment.iterations.size() == 2;
        EXPECT_EQ(shader.ui32ResultFlags, bFragment ? 0x405u : 0u);
        EXPECT_EQ(shader.ui32SampleRate, bFragment ? 2u : 0u);
        EXPECT_EQ(shader.ui32IterationCount, bFragment ? 2u : 0u);
        if (bFragment) {
            EXPECT_EQ(shader.asIterations[1].ui32Kind, 0u);
            EXPECT_EQ(shader.asIterations[1].ui32Destination, 1u);
            EXPECT_EQ(shader.asIterations[1].ui32Source, 4u);
            EXPECT_EQ(shader.asIterations[1].ui32ComponentCount, 4u);
            fragment.iterations.clear();
        }
        EXPECT_EQ(shader.aui32VaryingWords[3], type == 1 ? 0x11u : 0u);
        // The last register that fits holds 3, so the list filled the array to its end although it
        // was four entries too long.
        EXPECT_EQ(shader.aui8OutputRegister[VARIDEX_OUTPUT_REGISTERS - 1], type == 1 ? 3u : 0u);
        LMCCleanupVaridexHw(ctx_, &shader);
    }
    // Clearing the faults forgets what was set; a record the caller did not zero gets zeros.
    VscTestSetShaderResults(1, vertex);
    VscTestClearFaults();
    VARIDEX_PROGRAM_PARAMS params{};
    params.eShaderType = 1;
    HW_SHADER shader;
    std::memset(&shader, 0xAB, sizeof(shader));
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, nullptr, &params, &shader), 0);
    EXPECT_EQ(shader.aui32VaryingWords[3], 0u);
    EXPECT_EQ(shader.aui8OutputRegister[0], 0u);
    EXPECT_EQ(shader.ui32IterationCount, 0u);
    EXPECT_EQ(shader.ui32ResultFlags, 0u);
    EXPECT_EQ(shader.ui32SampleRate, 0u);
    LMCCleanupVaridexHw(ctx_, &shader);
}

TEST_F(BackEndTest, ConstantReadsGetRegistersTheUnpackCallsInvert) {
    VARIDEX_INST list[4];
    for (VARIDEX_INST& i : list) LMCVaridexInitInst(ctx_, &i);
    MainLabel(list[0]);
    // Reads constants from three places: the coordinates from constant 1, the state of sampler 2,
    // and the image state of texture 0. Together with the static constant of the move below, this
    // makes four groups of four shared registers.
    list[1].eOpCode = 83;  // temporary 0 <- sample of sampler 2, texture 0 at constant 1
    list[1].sDest.u.ui8WriteMask = 0xF;
    list[1].asSrc[0].eType = VDXREG_TYPE_CONST;
    list[1].asSrc[0].uNum = 1;
    list[1].asSrc[1].eType = VDXREG_TYPE_SMP;
    list[1].asSrc[1].uNum = 2;
    list[1].asSrc[2].eType = VDXREG_TYPE_TEXTURE;
    list[2].eOpCode = VDXOP_MOV;  // temporary 0 <- static constant 0
    list[2].sDest.u.ui8WriteMask = 0xF;
    list[2].asSrc[0].eType = VDXREG_TYPE_CONST;
    list[2].asSrc[0].ui32ConstBuffer = VDX_CONSTBUFFERID_STATIC_CONSTS;
    list[3].eOpCode = 123;
    list[0].psNext = &list[1];
    list[1].psNext = &list[2];
    list[2].psNext = &list[3];
    const uint32_t values[2] = {0, 0x3F800000u}, mask = 3;
    const VARIDEX_STATIC_CONSTS consts{2, &mask, values};
    VARIDEX_SAMPLER_PARAMS samplers[3]{};
    VARIDEX_IMAGE_PARAMS image{};
    VARIDEX_PROGRAM_PARAMS params{};
    // The sample names sampler 2, so at least three parameter records are needed. The unpack call
    // below must be given this same count.
    params.ui32SamplerParamCount = 3;
    params.psSamplerParams = samplers;
    params.ui32Word224 = 1;
    params.psImageParams = &image;
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, &consts, &params, &shader), 0);
    const VARIDEX_CONST_BUFFER* t = shader.psConstBuffers;
    ASSERT_EQ(t[0].ui32CountInRegisters, 4u);
    // Entries are per dword: the vector at constant 1 covers dwords 4 to 7, so entry 2 is 1 * 4 +
    // 2 = 6. Word 2 of the entry is the shared register it is loaded into.
    EXPECT_EQ(t[0].psEntries[2].aui32Words[0], 6u);  // dword 2 of constant register 1
    EXPECT_EQ(t[0].psEntries[2].aui32Words[2], 2u);
    ASSERT_EQ(t[VSC_CONST_SLOT_TEX_STATE].ui32CountInRegisters, 4u);
    // Starting from 9, a value none of the checks expects, shows that the unpack call wrote all
    // three results.
    uint32_t kind = 9, tex = 9, off = 9;
    EXPECT_EQ(LMCVaridexUnpackSampleStateConstantOffset(params.ui32SamplerParamCount, t[16].psEntries[0].aui32Words[0],
                                                        &kind, &tex, &off),
              0);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(tex, 2u);
    EXPECT_EQ(off, 0u);
    // Registers are handed out group by group: buffer 0 takes 0 to 3, the texture state starts at
    // 4, the image state at 8 and the static constants at 12, which makes 16 in all.
    EXPECT_EQ(t[16].psEntries[0].aui32Words[2], 4u);
    ASSERT_EQ(t[VSC_CONST_SLOT_IMAGE_STATE].ui32CountInRegisters, 4u);
    EXPECT_EQ(t[17].psEntries[0].aui32Words[2], 8u);
    ASSERT_EQ(t[18].ui32CountInRegisters, 4u);
    EXPECT_EQ(t[18].psEntries[1].aui32Words[0], 0x3F800000u);
    // Two static values were supplied, so the third dword of the vector reads as zero.
    EXPECT_EQ(t[18].psEntries[2].aui32Words[0], 0u);
    EXPECT_EQ(t[18].psEntries[0].aui32Words[2], 12u);
    EXPECT_EQ(shader.ui32SharedRegisterCount, 16u);
    LMCCleanupVaridexHw(ctx_, &shader);
}

TEST_F(BackEndTest, ConstantsLandInTheirBuffersSlotAndTestsCanReplaceThem) {
    VARIDEX_INST list[3];
    for (VARIDEX_INST& i : list) LMCVaridexInitInst(ctx_, &i);
    MainLabel(list[0]);
    list[1].eOpCode = VDXOP_MOV;
    list[1].sDest.u.ui8WriteMask = 0xF;
    list[1].asSrc[0].eType = VDXREG_TYPE_CONST;
    list[1].asSrc[0].uNum = 100;
    list[1].asSrc[0].ui32ConstBuffer = VDX_CONSTBUFFERID_DRIVER_CONSTS;
    list[2].eOpCode = VDXOP_RET;
    list[0].psNext = &list[1];
    list[1].psNext = &list[2];
    VARIDEX_PROGRAM_PARAMS params{};
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, nullptr, &params, &shader), 0);
    // The constant names another buffer, so the table of buffer 0 stays empty.
    EXPECT_EQ(shader.psConstBuffers[0].ui32CountInRegisters, 0u);
    ASSERT_EQ(shader.psConstBuffers[VDX_CONSTBUFFERID_DRIVER_CONSTS].ui32CountInRegisters, 4u);
    // Entry 1 is the second dword of constant 100: 100 * 4 + 1 = 401.
    EXPECT_EQ(shader.psConstBuffers[VDX_CONSTBUFFERID_DRIVER_CONSTS].psEntries[1].aui32Words[0], 401u);
    LMCCleanupVaridexHw(ctx_, &shader);

    VARIDEX_CONST_ENTRY e{};
    e.aui32Words[VARIDEX_CONST_ENTRY_VALUE] = 7;
    e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = 12;
    e.aui32Words[VARIDEX_CONST_ENTRY_KIND] = 3;
    // Replaces the table of slot 29 with one register entry and a memory count of 2. The program
    // itself reads nothing from that slot, so what the next compile reports there comes from the
    // replacement.
    VscTestReplaceConstants(29, {e}, 2);
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, nullptr, &params, &shader), 0);
    ASSERT_EQ(shader.psConstBuffers[29].ui32CountInRegisters, 1u);
    EXPECT_EQ(shader.psConstBuffers[29].ui32CountInMemory, 2u);
    EXPECT_EQ(shader.psConstBuffers[29].psEntries[0].aui32Words[VARIDEX_CONST_ENTRY_KIND], 3u);
    LMCCleanupVaridexHw(ctx_, &shader);
    // Compiling the same list again shows that the slot falls back to empty.
    ASSERT_EQ(LMCVaridexCompileToHw(ctx_, list, nullptr, &params, &shader), 0);
    EXPECT_EQ(shader.psConstBuffers[29].ui32CountInRegisters, 0u) << "a replacement serves one compile";
    LMCCleanupVaridexHw(ctx_, &shader);
}

TEST_F(BackEndTest, SetUpsSpillPastTheOnChipBudget) {
    const struct {
        std::vector<uint32_t> bytes;
        uint32_t tileBuffers;
        // Kind 1 is an on-chip output and kind 2 a tile buffer; the register is then the first
        // 4-byte output register or the index of the tile buffer. With {8, 8, 4}, the first two
        // fill 16 bytes at registers 0 and 2, and the third goes to tile buffer 0. In the next
        // case the first 16 stay on chip, two more fill buffers 0 and 1, and the two of 8 share
        // buffer 2.
        std::vector<uint32_t> kinds, registers;
    } cases[] = {
        {{4, 4, 4, 4}, 0, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {{8, 8, 4}, 1, {1, 1, 2}, {0, 2, 0}},
        {{16, 16, 16, 8, 8}, 3, {1, 2, 2, 2, 2}, {0, 0, 1, 2, 2}},
        {{}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<VARIDEX_RT_SLOT_DESC> slots;
        for (uint32_t b : c.bytes) slots.push_back({b, 0});
        // With no slots the call still returns a set-up, with no tile buffers and a buffer size of
        // 0, and it must be destroyed like the others.
        VARIDEX_RT_SETUP* s =
            LMCVaridexCreateRenderTargetSetup(ctx_, slots.data(), static_cast<uint32_t>(slots.size()), 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ui32TileBufferCount, c.tileBuffers);
        EXPECT_EQ(s->ui32TileBufferSize, c.tileBuffers ? VSC_TILE_BUFFER_BYTES : 0u);
        for (size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(s->psOutputs[i].ui32Kind, c.kinds[i]) << i;
            EXPECT_EQ(s->psOutputs[i].ui32OutputRegister, c.registers[i]) << i;
        }
        LMCVaridexDestroyRenderTargetSetup(ctx_, s);
    }
}

TEST_F(BackEndTest, EndOfTileCodeEncodesItsInputs) {
    // The first target uses up the 16 on-chip bytes and the second spills, so one tile buffer
    // address is needed below.
    const VARIDEX_RT_SLOT_DESC slots[2] = {{16, 0}, {16, 0}};
    VARIDEX_RT_SETUP* s = LMCVaridexCreateRenderTargetSetup(ctx_, slots, 2, 0);
    VARIDEX_EOT_INPUT in{};
    in.ui32SampleCount = 4;
    in.asEmits[0].aui32AddrWords[0] = 0x11;
    in.asEmits[0].aui32AddrWords[1] = 0x22;
    in.aui32TileBufferAddrs[0][0] = 0x1000;
    in.aui32TileBufferAddrs[0][1] = 0x2;
    // One entry, for slot 1, the target that spilled.
    VARIDEX_EOT_SLOT_MAP map{1, {1}};
    VARIDEX_EOT_OUTPUT out{};
    ASSERT_EQ(LMCVaridexGenerateEndOfTileProgram(ctx_, s, &map, &in, &out), 0);
    const auto* w = reinterpret_cast<const uint32_t*>(out.pui8Code);
    // After the magic come the sample count 4, the two address words of the emit (0x11, 0x22) and,
    // at the end, the two address words of tile buffer 0 (0x1000, 0x2). Distinct values make a
    // swapped word show.
    EXPECT_EQ((std::vector<uint32_t>(w, w + 9)),
              (std::vector<uint32_t>{VSC_EOT_MAGIC, 4, 1, 0x11, 0x22, 1, 1, 0x1000, 0x2}));
    // Nine words make 36 bytes, before the padding.
    EXPECT_EQ(out.ui32CodeSizeInBytes, 9 * 4 + VSC_CODE_PADDING_BYTES);
    EXPECT_EQ(out.ui32TempRegisterCount, 2u);
    LMCVaridexCleanupEndOfTileProgram(ctx_, &out);
    // A map that claims 9 entries is refused. The output was cleaned up before this call, and a
    // failed one leaves nothing more to release.
    VARIDEX_EOT_SLOT_MAP tooMany{9, {}};
    EXPECT_NE(LMCVaridexGenerateEndOfTileProgram(ctx_, s, &tooMany, &in, &out), 0);
    // Destroyed last, because both generate calls take the set-up as input.
    LMCVaridexDestroyRenderTargetSetup(ctx_, s);
}

}  // namespace
