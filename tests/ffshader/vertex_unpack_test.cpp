// Vertex unpack and padding code as the back end receives it: per operation the exact opcode and
// operands, the program parameters and static constants of a compiled program, the returned list,
// and every failure's message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ffshader/vertex_unpack.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

// These tests describe operations with small helpers, pass them to CreateVertexUnpackPaddingCode
// and compare the instructions recorded by the test back end with exact numbers. Desc builds the
// description, Compile takes it through to a released shader, and ExpectFailure checks a refusal
// and its message. Destinations and sources are component numbers: n >> 2 is the register and n &
// 3 the component in it. A compiled program opens with opcode 132 and closes with 123, so the
// first operation's code is at index 1. The recorded programs, armed faults and debug log are
// shared between tests, so SetUp clears them.
constexpr uint32_t kOptions[5] = {1, 1, 1, 0, 0};

VERTEX_UNPACK_OP Padding(uint16_t dest, uint32_t value) { return VertexPaddingOp(dest, value); }
// flag3 is stored after the call because VertexUnpackOp is given just one of the two flags.
VERTEX_UNPACK_OP Unpack(uint16_t dest, uint8_t source, uint8_t format, bool integer, uint8_t flag2 = 0,
                        uint8_t flag3 = 0) {
    VERTEX_UNPACK_OP op = VertexUnpackOp(dest, source, format, flag2, integer);
    op.ui8Source3Flag = flag3;
    return op;
}

class VertexUnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
        ASSERT_NE(ctx_, nullptr);
        // Compile expects exactly one recorded program, so a program left by an earlier test would
        // make it fail. A test that calls Compile again must clear the record itself first.
        VscTestClearRecordedPrograms();
        VscTestClearFaults();
        SvcTestClearDebug();
    }
    void TearDown() override {
        LMCVaridexDestroyContext(ctx_);
        // Checked after each test, so a shader that a test or a failed compile leaves unreleased
        // is reported here.
        EXPECT_EQ(VscTestLiveShaders(), 0);
        // A fault that was armed but never reached must not fire in the next test.
        VscTestClearFaults();
    }
    VERTEX_UNPACK_DESC Desc(const std::vector<VERTEX_UNPACK_OP>& ops, uint32_t compile = 1) {
        // The description points into this member, so it stays usable after the caller's temporary
        // list is gone. The next call to Desc replaces the storage, and an older description must
        // not be used after that.
        ops_ = ops;
        VERTEX_UNPACK_DESC d{};
        d.ui32Compile = compile;
        d.hBackEndContext = ctx_;
        d.ui32OpCount = static_cast<uint32_t>(ops_.size());
        d.psOps = ops_.data();
        return d;
    }
    // Compiles, releases the shader as its owner does and returns what the back end received.
    VscRecordedProgram Compile(const VERTEX_UNPACK_DESC& d, const uint32_t* options = kOptions) {
        HW_SHADER* shader = nullptr;
        EXPECT_EQ(CreateVertexUnpackPaddingCode(&d, &shader, nullptr, options), 1);
        if (shader) {
            // The cleanup takes the shader itself, so it has to come before the two frees, and the
            // parameters must be freed while the shader that points to them still exists.
            LMCCleanupVaridexHw(ctx_, shader);
            free(shader->psProgramParams);
            free(shader);
        }
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        EXPECT_EQ(programs.size(), 1u);
        // An empty program stands in when nothing was recorded, so the caller's size assertion
        // fails instead of back() being called on an empty vector.
        return programs.empty() ? VscRecordedProgram{} : programs.back();
    }
    void ExpectFailure(const VERTEX_UNPACK_DESC& d, const std::string& message) {
        HW_SHADER* shader = nullptr;
        VARIDEX_INST* list = nullptr;
        EXPECT_EQ(CreateVertexUnpackPaddingCode(&d, &shader, &list, kOptions), 0);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(list, nullptr);
        const std::vector<SvcDebugRecord> logged = SvcTestDebugCaptured();
        ASSERT_FALSE(logged.empty());
        // The log is cleared per test and not per call, so the last record is the one that belongs
        // to this failure.
        EXPECT_EQ(logged.back().level, 2u);
        EXPECT_EQ(logged.back().file, "");
        EXPECT_EQ(logged.back().text, message);
    }
    LMCVARIDEX_CONTEXT ctx_ = nullptr;
    std::vector<VERTEX_UNPACK_OP> ops_;
};

TEST_F(VertexUnpackTest, EmptyProgramAndItsParameters) {
    VscRecordedProgram p = Compile(Desc({}));
    ASSERT_EQ(p.instructions.size(), 2u);
    EXPECT_EQ(p.instructions[0].eOpCode, 132u);
    EXPECT_EQ(p.instructions[0].asSrc[0].uNum, 0xFFFFFFFFu);
    EXPECT_EQ(p.instructions[0].asSrc[0].eType, 13u);
    EXPECT_EQ(p.instructions[1].eOpCode, 123u);
    // The three words are 0, the bits of 1.0f and integer 1. Padding values 0, 1 and 2 pick one of
    // them by component.
    EXPECT_EQ(p.staticConsts, (std::vector<uint32_t>{0, 0x3F800000u, 1}));
    VARIDEX_PROGRAM_PARAMS& w = p.params;
    // Pairs of a parameter word's index and its expected value under kOptions with no operations.
    const struct {
        uint32_t word, value;
    } want[] = {{0, 0xA0900}, {1, 0x420},        {3, 1},           {4, 1},           {5, 1},   {9, 0},
                {18, 0xF8},   {31, 0xFFFFFFFFu}, {34, 0xFFFFFFFFu}, {39, 0},         {184, 15}, {185, 8},
                {470, 0}};
    for (const auto& e : want) EXPECT_EQ(*VaridexParamWord(&w, e.word), e.value) << e.word;
}

TEST_F(VertexUnpackTest, OptionsSetTheSecondOutputAndOutputWords) {
    VERTEX_UNPACK_DESC d = Desc({});
    const uint32_t outputs[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    d.ui32OptionA = 1;
    d.ui32OptionB = 1;
    d.pui32OutputWords = outputs;
    const uint32_t options[5] = {0, 0, 0, 1, 0};
    VscRecordedProgram p = Compile(d, options);
    EXPECT_EQ(*VaridexParamWord(&p.params, 0), 0x20A00u | 0x4000 | 0x1);
    EXPECT_EQ(*VaridexParamWord(&p.params, 1), 0x100422u);
    EXPECT_EQ(*VaridexParamWord(&p.params, 470), 4u);
    // The eight output words land in parameter words 39 to 46. Word 39 is 0 in the empty program
    // above, where no output words are given.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(*VaridexParamWord(&p.params, 39 + i), outputs[i]);
}

TEST_F(VertexUnpackTest, PaddingMovesAStaticConstantComponent) {
    // A swizzle has three bits per lane. 0x249 is 001 001 001 001, component 1 in all four lanes,
    // and 0x492 is twice that, component 2.
    const uint16_t swizzles[3] = {0, 0x249, 0x492};
    VscRecordedProgram p = Compile(Desc({Padding(5, 0), Padding(10, 1), Padding(15, 2)}));
    ASSERT_EQ(p.instructions.size(), 5u);
    for (uint32_t v = 0; v < 3; ++v) {
        const VARIDEX_INST& m = p.instructions[1 + v];
        // The destinations 5, 10 and 15 become register 1 mask 2, register 2 mask 4 and register 3
        // mask 8, so register and component both change from one operation to the next.
        const uint32_t d = 5 * (v + 1);
        EXPECT_EQ(m.eOpCode, 157u);
        EXPECT_EQ(m.sDest.uNum, d >> 2);
        EXPECT_EQ(m.sDest.eType, 17u);
        EXPECT_EQ(m.sDest.eFormat, 0u);
        EXPECT_EQ(m.sDest.u.ui8WriteMask, 1u << (d & 3));
        EXPECT_EQ(m.asSrc[0].uNum, 0u);
        EXPECT_EQ(m.asSrc[0].eType, 3u);
        EXPECT_EQ(m.asSrc[0].u.ui16Swizzle, swizzles[v]);
        EXPECT_EQ(m.asSrc[0].ui32ConstBuffer, 18u);
        EXPECT_EQ(m.asSrc[1].eType, 0u);
    }
}

TEST_F(VertexUnpackTest, FloatUnpacksByFormat) {
    // Indexed by source format. The code is the first immediate of opcode 165; format 6 uses
    // opcode 166, which takes no immediates, so its 0 is not compared.
    const struct {
        uint32_t opcode, code;
    } want[12] = {{165, 1}, {165, 0}, {165, 4},  {165, 3}, {165, 14}, {165, 15},
                  {166, 0}, {165, 7}, {165, 6}, {165, 9}, {165, 8},  {165, 12}};
    for (uint8_t fmt = 0; fmt < 12; ++fmt) {
        SCOPED_TRACE(fmt);
        VscTestClearRecordedPrograms();
        VscRecordedProgram p = Compile(Desc({Unpack(9, 6, fmt, false, 1, 0)}));
        ASSERT_EQ(p.instructions.size(), 3u);
        const VARIDEX_INST& u = p.instructions[1];
        EXPECT_EQ(u.eOpCode, want[fmt].opcode);
        EXPECT_EQ(u.sDest.uNum, 2u);
        EXPECT_EQ(u.sDest.eType, 17u);
        EXPECT_EQ(u.sDest.eFormat, 0u);
        EXPECT_EQ(u.sDest.u.ui8WriteMask, 2u);
        EXPECT_EQ(u.asSrc[0].uNum, 1u);
        EXPECT_EQ(u.asSrc[0].eType, 17u);
        EXPECT_EQ(u.asSrc[0].eFormat, 0u);
        // Source 6 is register 1, component 2, and the swizzle repeats that component in all four
        // lanes.
        EXPECT_EQ(u.asSrc[0].u.ui16Swizzle, 2 * 0x249);
        if (want[fmt].opcode == 166) {
            EXPECT_EQ(u.asSrc[1].eType, 0u);  // no immediates
            continue;
        }
        // After the code come flag2 and flag3. They are passed as 1 and 0 so that swapping them
        // would show.
        const uint32_t imm[3] = {want[fmt].code, 1, 0};
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(u.asSrc[1 + k].eType, 22u);
            EXPECT_EQ(u.asSrc[1 + k].uNum, imm[k]) << k;
        }
    }
}

TEST_F(VertexUnpackTest, IntegerUnpacksByFormat) {
    // Source format and destination format for integer results of formats 0 to 3. The conversion
    // lies in these operand formats of opcode 171, so no pack code is needed.
    const uint32_t formats[4][2] = {{9, 4}, {3, 5}, {6, 4}, {7, 5}};
    for (uint8_t fmt = 0; fmt < 4; ++fmt) {
        SCOPED_TRACE(fmt);
        VscTestClearRecordedPrograms();
        VscRecordedProgram p = Compile(Desc({Unpack(3, 1, fmt, true, 1, 1)}));
        ASSERT_EQ(p.instructions.size(), 3u);
        const VARIDEX_INST& u = p.instructions[1];
        EXPECT_EQ(u.eOpCode, 171u);
        EXPECT_EQ(u.sDest.uNum, 0u);
        EXPECT_EQ(u.sDest.eFormat, formats[fmt][1]);
        EXPECT_EQ(u.sDest.u.ui8WriteMask, 8u);
        EXPECT_EQ(u.asSrc[0].eFormat, formats[fmt][0]);
        EXPECT_EQ(u.asSrc[0].u.ui16Swizzle, 0x249);
        // Both flags were passed as 1, yet this opcode carries no immediates for them.
        EXPECT_EQ(u.asSrc[1].eType, 0u);
    }
}

TEST_F(VertexUnpackTest, IntegerTenBitUnpackFromComponentZeroAddsAConversionMove) {
    const uint32_t n = 3;
    // Sources 8, 12 and 16 are component 0 of registers 2, 3 and 4, while the destinations 4, 9
    // and 14 differ in component. It is the source component that brings in the extra move.
    VscRecordedProgram p = Compile(Desc({Unpack(4, 8, 10, true), Unpack(9, 12, 10, true, 1, 1), Unpack(14, 16, 10, true)}));
    // Each operation gives an unpack and a move, so three make 6 instructions, plus the opening
    // one and the return: 8.
    ASSERT_EQ(p.instructions.size(), 2 * n + 2);
    for (uint32_t i = 0; i < n; ++i) {
        const VARIDEX_INST& u = p.instructions[1 + 2 * i];
        const VARIDEX_INST& m = p.instructions[2 + 2 * i];
        EXPECT_EQ(u.eOpCode, 165u);
        EXPECT_EQ(u.asSrc[1].uNum, 8u);
        EXPECT_EQ(u.sDest.eFormat, 0u);
        EXPECT_EQ(m.eOpCode, 157u);
        EXPECT_EQ(m.sDest.uNum, u.sDest.uNum);
        EXPECT_EQ(m.sDest.eType, 17u);
        EXPECT_EQ(m.sDest.eFormat, 5u);
        EXPECT_EQ(m.sDest.u.ui8WriteMask, 15u);
        EXPECT_EQ(m.asSrc[0].uNum, 2 + i);
        EXPECT_EQ(m.asSrc[0].eType, 17u);
        EXPECT_EQ(m.asSrc[0].eFormat, 0u);
        // 0x688 is 011 010 001 000, which reads components 0 to 3 in their own lanes.
        EXPECT_EQ(m.asSrc[0].u.ui16Swizzle, 0x688);
        // The move's remaining sources hold the same numbers as the unpack's three immediates.
        for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(m.asSrc[k].uNum, u.asSrc[k].uNum) << k;
    }
    VscTestClearRecordedPrograms();
    // From another component, or to float: the unpack alone.
    p = Compile(Desc({Unpack(4, 9, 10, true), Unpack(5, 8, 10, false)}));
    // Two single unpacks, the opening instruction and the return. Source 9 is component 1, and the
    // second operation has a float result.
    EXPECT_EQ(p.instructions.size(), 4u);
}

TEST_F(VertexUnpackTest, ReturnedListUsesTheCallersConstantRegisterAndHasNoReturn) {
    VERTEX_UNPACK_DESC d = Desc({Padding(2, 1), Unpack(3, 3, 1, false)}, 0);
    d.ui32ConstRegister = 7;
    // Starts as a non-null value to show that the builder sets it to null when it hands back a
    // list instead of a shader.
    HW_SHADER* shader = reinterpret_cast<HW_SHADER*>(1);
    VARIDEX_INST* list = nullptr;
    ASSERT_EQ(CreateVertexUnpackPaddingCode(&d, &shader, &list, kOptions), 1);
    EXPECT_EQ(shader, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(VscTestRecordedPrograms().empty());
    std::vector<uint32_t> ops;
    for (VARIDEX_INST* i = list; i; i = i->psNext) ops.push_back(i->eOpCode);
    EXPECT_EQ(ops, (std::vector<uint32_t>{132, 157, 165}));
    // Indexing the list as an array, like the single free below, relies on the instructions being
    // one allocated block.
    EXPECT_EQ(list[1].asSrc[0].uNum, 7u);
    EXPECT_EQ(list[1].asSrc[0].u.ui16Swizzle, 0x249);
    free(list);
}

TEST_F(VertexUnpackTest, FailuresReportTheOperation) {
    // Each case is placed after a valid padding operation, so "Operation 1" in the messages is an
    // index counted from zero. Format 4 is refused for integers only, while 12 is past the last
    // format for both results.
    const struct {
        VERTEX_UNPACK_OP op;
        const char* message;
    } cases[] = {
        {Padding(0, 3), "CreateVertexUnpackPaddingCode: Operation 1 has invalid padding value"},
        {Unpack(0, 0, 4, true), "CreateVertexUnpackPaddingCode: UNPACK (to integer) format (4) not supported"},
        {Unpack(0, 0, 12, false), "CreateVertexUnpackPaddingCode: UNPACK (to float) format (12) not supported"},
        {Unpack(0, 0, 12, true), "CreateVertexUnpackPaddingCode: UNPACK (to integer) format (12) not supported"},
        {[] {
             VERTEX_UNPACK_OP op = Padding(0, 0);
             op.ui8Type = 2;
             return op;
         }(),
         "CreateVertexUnpackPaddingCode: Operation 1 has invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectFailure(Desc({Padding(0, 0), c.op}), c.message);
    }
    EXPECT_TRUE(VscTestRecordedPrograms().empty());
}

// The query answers what the builder does: one row per source format, float and integer result.
TEST_F(VertexUnpackTest, SupportQueryMatchesTheBuilder) {
    const struct {
        uint8_t format;
        int floatResult, integerResult;
    } cases[] = {
        {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 0},  {5, 1, 0},  {6, 1, 0},
        {7, 1, 0}, {8, 1, 0}, {9, 1, 0}, {10, 1, 1}, {11, 1, 0}, {12, 0, 0}, {255, 0, 0},
    };
    for (const auto& c : cases) {
        for (const bool integer : {false, true}) {
            // The format is widened to int because a uint8_t would be printed as a character.
            SCOPED_TRACE(testing::Message() << "format " << int{c.format} << (integer ? " integer" : " float"));
            const int expected = integer ? c.integerResult : c.floatResult;
            EXPECT_EQ(VertexUnpackFormatSupported(c.format, integer), expected);
            const VERTEX_UNPACK_DESC d = Desc({Unpack(0, 0, c.format, integer)}, 0);
            VARIDEX_INST* list = nullptr;
            EXPECT_EQ(CreateVertexUnpackPaddingCode(&d, nullptr, &list, kOptions), expected);
            // On a refused format the list is still null, which free accepts.
            free(list);
        }
    }
}

TEST_F(VertexUnpackTest, AllocationAndCompileFailures) {
    VERTEX_UNPACK_DESC d = Desc({Padding(0, 0)});
    // Two instructions per operation plus the opening one and the return give 2 * (2^32 - 1) + 2 =
    // 2^33. The allocation has to fail before the operations are read, since the array holds just
    // one.
    d.ui32OpCount = 0xFFFFFFFFu;  // room for 2^33 instructions cannot be had
    ExpectFailure(d, "CreateVertexUnpackPaddingCode: Malloc for Varidex instructions failed");

    d = Desc({});
    d.ui32OpCount = 1;
    d.psOps = nullptr;
    ExpectFailure(d, "CreateVertexUnpackPaddingCode: Invalid description");
    d = Desc({});
    // Desc leaves the output word pointer null, which is refused once this option asks for those
    // words.
    d.ui32OptionB = 1;
    ExpectFailure(d, "CreateVertexUnpackPaddingCode: Invalid description");

    // Makes the first compile call fail. The error number and the newline are part of the logged
    // message.
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    ExpectFailure(Desc({Padding(0, 1)}), "CreateVertexUnpackPaddingCode: LMCVaridexCompileToHw failed with error (5)\n");
}

}  // namespace
