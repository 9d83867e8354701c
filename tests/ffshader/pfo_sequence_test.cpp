// The per-fragment code as the back end receives it: whole instruction sequences for the blend,
// logic-operation, colour-mask and optional steps, written out with every opcode and operand,
// the channel rule, and the messages of bad input. Temporaries start at t128 (T), blend
// constants are c128[21], the literal register is c3[18].
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pfo_test_util.h"
#include "svcbridge_test.h"

namespace {

using namespace pfotest;
using Lines = std::vector<std::string>;

// The argument order of the word is colour op, alpha op, source colour, source alpha, destination
// colour, destination alpha. Passing the same value for both halves makes the colour and alpha
// equations equal, which lets the generator join them into one xyzw combination. Tests that need
// the halves to differ call PFOMakeBlendWord directly.
uint32_t Blend(uint32_t op, uint32_t src, uint32_t dst) { return PFOMakeBlendWord(op, op, src, src, dst, dst); }

// Returns the captured texts in the order they were reported, so callers can compare both wording
// and order. The record checks are EXPECT, not ASSERT: a wrong level still leaves the whole list
// for the caller's comparison. Reading does not empty the capture, so a test that generates twice
// has to call SvcTestClearDebug in between or the first run's messages are counted again.
std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const SvcDebugRecord& r : SvcTestDebugCaptured()) {
        EXPECT_EQ(r.level, 2u);
        EXPECT_EQ(r.file, "");
        EXPECT_EQ(r.line, 0u);
        out.push_back(r.text);
    }
    return out;
}

class PfoSequenceTest : public ::testing::Test {
protected:
    // The capture lives outside the fixture, so it is emptied before each test. Without this, a
    // test that expects no messages could see those of an earlier one.
    void SetUp() override { SvcTestClearDebug(); }
};

// The shortest path for an attachment. Write mask 15 covers all four channels, so nothing has to
// be merged and the tile is not read. The 32-bit float format has no source clamp either, so the
// colour goes straight from o0 to the result register T+4, with no clamped copy in T+5.
TEST_F(PfoSequenceTest, BlendingDisabledMovesTheSourceAndPacks) {
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t132.f0.xyzw, o0.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
    EXPECT_TRUE(Messages().empty());
}

// Coverage does not depend on there being an attachment. With an empty attachment list the alpha
// of o0 is still turned into a coverage code in T+7 and moved to tile9. The same state is used
// twice, with the flag added for the second run, so the difference between the two lists is the
// coverage step alone.
TEST_F(PfoSequenceTest, NoColourBlendStateLeavesCoverageAndReturn) {
    PFO_STATE s = State(PFO_MODE_BLEND, {});
    EXPECT_EQ(Generate(s), (Lines{"ret"}));
    s.ui32Flags |= PFO_FLAG_ALPHA_TO_COVERAGE;
    EXPECT_EQ(Generate(s), (Lines{
                               "pack t135.f0.x, o0.f0.wwww, #16, #0, #0",
                               "mov tile9.f5.x, t135.f5.xxxx",
                               "ret",
                           }));
}

// Shows the register roles the other blend tests rely on: T destination, T+1 source factor, T+2
// destination factor, T+3 scratch, T+4 result, T+5 clamped source. The clamp comes before the
// factors, so they read the clamped alpha. With a source alpha of 0.25, T+1 is 0.25 and T+2 is its
// complement 0.75; T+3 becomes destination * 0.75, and the mad adds source * 0.25 to it.
TEST_F(PfoSequenceTest, StandardAlphaBlending) {
    const uint32_t blend = Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_SRC_ALPHA, PFO_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR8G8B8A8Unorm, 0, blend, 15)});
    EXPECT_EQ(s.asAttachment[0].ui8OutputFlags, 0xB1);
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "mov t133.f1.xyzw.sat1, o0.f1.xyzw",
                               "mov t129.f1.xyz, t133.f1.wwww",
                               "mov t129.f1.w, t133.f1.wwww",
                               "mov t130.f1.xyz, t133.f1.wwww.comp",
                               "mov t130.f1.w, t133.f1.wwww.comp",
                               "mul t131.f1.xyzw, t128.f1.xyzw, t130.f1.xyzw",
                               "mad t132.f1.xyzw, t133.f1.xyzw, t129.f1.xyzw, t131.f1.xyzw",
                               "pack tile0.f1.xyzw, t132.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "ret",
                           }));
}

// The source factor SRC_ALPHA leaves no trace in the list: there is no write to T+1. The
// destination factor is ZERO, which for an addition would make the tile read needless, yet min
// compares against the destination, so the unpack has to stay.
TEST_F(PfoSequenceTest, MinAndMaxIgnoreFactorsButReadTheDestination) {
    const uint32_t blend = Blend(PFO_BLEND_OP_MIN, PFO_BLEND_FACTOR_SRC_ALPHA, PFO_BLEND_FACTOR_ZERO);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "min t132.f0.xyzw, o0.f0.xyzw, t128.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, SourceAlphaSaturate) {
    // As the alpha factor it is 1.0 from the literal register; as the colour factor
    // min(As, 1 - Ad).
    const uint32_t blend = Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_SRC_ALPHA_SATURATE, PFO_BLEND_FACTOR_ZERO);
    // The destination factor is ZERO, but the tile is still unpacked because the source factor
    // itself needs the destination alpha. With As = 0.8 and Ad = 0.5 the colour factor is min(0.8,
    // 0.5) = 0.5, while alpha is multiplied by 1.0. The factor is written in two parts, xyz and w;
    // since both equations add with a zero destination term, a single mul over xyzw then finishes
    // the result.
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "min t129.f0.xyz, o0.f0.wwww, t128.f0.wwww.comp",
                               "mov t129.f0.w, c3[18].f0.yyyy",
                               "mul t132.f0.xyzw, o0.f0.xyzw, t129.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

// T+3 has two uses here, one after the other. It first holds the blend constants, which both
// factors read, and then it is overwritten with destination * factor. Both factors must therefore
// be copied to T+1 and T+2 before the mul. Constant colour as the source factor takes xyz for
// colour and w for alpha, while one minus constant alpha takes the complement of w for both.
TEST_F(PfoSequenceTest, ConstantFactorsLoadTheConstantsOnce) {
    const uint32_t blend =
        PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_CONSTANT_COLOR, PFO_BLEND_FACTOR_CONSTANT_COLOR,
                         PFO_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, PFO_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "mov t131.f0.xyzw, c128[21].f0.xyzw",
                               "mov t129.f0.xyz, t131.f0.xyzw",
                               "mov t129.f0.w, t131.f0.wwww",
                               "mov t130.f0.xyz, t131.f0.wwww.comp",
                               "mov t130.f0.w, t131.f0.wwww.comp",
                               "mul t131.f0.xyzw, t128.f0.xyzw, t130.f0.xyzw",
                               "mad t132.f0.xyzw, o0.f0.xyzw, t129.f0.xyzw, t131.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

// When the halves differ, the result is built by one instruction for xyz and another for w. Colour
// has factor ONE on both sides, so it needs no factor register: a source of 0.25 over a
// destination of 0.75 gives -0.25 + 0.75 = 0.5. Alpha has DST_COLOR as its source factor, which in
// the w channel means the destination alpha, so just T+1.w is loaded. Its destination factor is
// ZERO, so the term that subtract would negate drops out.
TEST_F(PfoSequenceTest, SeparateColourAndAlphaEquations) {
    // Reverse subtract for colour negates the source term; subtract for alpha the destination's.
    const uint32_t blend = PFOMakeBlendWord(PFO_BLEND_OP_REVERSE_SUBTRACT, PFO_BLEND_OP_SUBTRACT, PFO_BLEND_FACTOR_ONE,
                                            PFO_BLEND_FACTOR_DST_COLOR, PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ZERO);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "mov t129.f0.w, t128.f0.wwww",
                               "add t132.f0.xyz, o0.f0.xyzw.neg, t128.f0.xyzw",
                               "mul t132.f0.w, o0.f0.wwww, t129.f0.wwww",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, EveryCombinationShape) {
    // Source factor ZERO, ONE or another against the same for the destination, per operation.
    const uint32_t other = PFO_BLEND_FACTOR_DST_COLOR;
    // In the src and dst columns 0 is factor ZERO and 1 is factor ONE. A ZERO term is left out and
    // a ONE term needs no multiplication, so one instruction is enough until both factors are
    // something else; then the destination product goes through T+3. The sign follows the
    // operation: subtract negates the destination term and reverse subtract the source term, as a
    // modifier on an operand and not as an extra instruction.
    const struct {
        uint32_t src, dst, op;
        Lines combination;
    } cases[] = {
        {0, 0, PFO_BLEND_OP_SUBTRACT, {"mov t132.f0.xyzw, c3[18].f0.xxxx"}},
        {0, 1, PFO_BLEND_OP_SUBTRACT, {"mov t132.f0.xyzw, t128.f0.xyzw.neg"}},
        {0, other, PFO_BLEND_OP_SUBTRACT, {"mul t132.f0.xyzw, t128.f0.xyzw.neg, t130.f0.xyzw"}},
        {1, 0, PFO_BLEND_OP_REVERSE_SUBTRACT, {"mov t132.f0.xyzw, o0.f0.xyzw.neg"}},
        {1, 1, PFO_BLEND_OP_ADD, {"add t132.f0.xyzw, o0.f0.xyzw, t128.f0.xyzw"}},
        {1, other, PFO_BLEND_OP_SUBTRACT, {"mad t132.f0.xyzw, t128.f0.xyzw.neg, t130.f0.xyzw, o0.f0.xyzw"}},
        {other, 1, PFO_BLEND_OP_REVERSE_SUBTRACT, {"mad t132.f0.xyzw, o0.f0.xyzw.neg, t129.f0.xyzw, t128.f0.xyzw"}},
        {other, 0, PFO_BLEND_OP_ADD, {"mul t132.f0.xyzw, o0.f0.xyzw, t129.f0.xyzw"}},
        {other, other, PFO_BLEND_OP_SUBTRACT,
         {"mul t131.f0.xyzw, t128.f0.xyzw, t130.f0.xyzw",
          "mad t132.f0.xyzw, o0.f0.xyzw, t129.f0.xyzw, t131.f0.xyzw.neg"}},
    };
    for (const auto& c : cases) {
        const PFO_STATE s =
            State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, Blend(c.op, c.src, c.dst), 15)});
        // Only the instructions that write the result, or T+3 as scratch.
        Lines combination;
        for (const std::string& l : Generate(s)) {
            // Takes the five characters after the opcode, which is enough to tell t132. from the
            // other registers. A line without a space, such as ret, is harmless: find gives npos,
            // npos + 1 wraps to 0, and the substring is the line itself, which does not match.
            const std::string dest = l.substr(l.find(' ') + 1, 5);
            // T+3 is accepted just for a mul, the product of destination and factor. The moves
            // that load T+1 and T+2, the tile read and the final pack fall outside the filter, so
            // the table can list the combination alone.
            if (dest == "t132." || l.rfind("mul t131.", 0) == 0) combination.push_back(l);
        }
        EXPECT_EQ(combination, c.combination) << c.src << " " << c.dst << " " << c.op;
    }
}

// The second colour comes from o8 and is clamped into T+6 in the same way as the first is clamped
// into T+5. Both clamps come before the factors. The factors read T+6, while the final mad still
// multiplies the first colour in T+5. A factor named after a colour uses the alpha in the w
// channel, hence wwww.comp for T+2.w.
TEST_F(PfoSequenceTest, DualSourceFactorsReadTheClampedSecondColour) {
    const uint32_t blend = Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_SRC1_ALPHA, PFO_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR8G8B8A8Unorm, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "mov t133.f1.xyzw.sat1, o0.f1.xyzw",
                               "mov t134.f1.xyzw.sat1, o8.f1.xyzw",
                               "mov t129.f1.xyz, t134.f1.wwww",
                               "mov t129.f1.w, t134.f1.wwww",
                               "mov t130.f1.xyz, t134.f1.xyzw.comp",
                               "mov t130.f1.w, t134.f1.wwww.comp",
                               "mul t131.f1.xyzw, t128.f1.xyzw, t130.f1.xyzw",
                               "mad t132.f1.xyzw, t133.f1.xyzw, t129.f1.xyzw, t131.f1.xyzw",
                               "pack tile0.f1.xyzw, t132.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, WriteMasksMergeTheDestination) {
    // Write mask 0 still reads and packs, every channel coming from the destination.
    for (uint32_t mask : {0u, 5u}) {
        const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, Disabled(), mask)});
        const std::string merge = mask == 0 ? "mov t132.f0.xyzw, t128.f0.xyzw" : "mov t132.f0.yw, t128.f0.xyzw";
        EXPECT_EQ(Generate(s), (Lines{
                                   "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                                   "mov t132.f0.xyzw, o0.f0.xyzw",
                                   merge,
                                   "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                                   "ret",
                               }));
    }
}

TEST_F(PfoSequenceTest, FormatClass5ResultClamp) {
    // B10G11R11 is an unsigned float: results are clamped at 0 (clamp type 4, modifier 3); a
    // half-float format has no clamp at all.
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kB10G11R11Ufloat, 0, Disabled(), 15)});
    EXPECT_EQ(s.asAttachment[0].ui8OutputFlags, 0x14);
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t132.f1.xyz, o0.f1.xyzw",
                               "mov t132.f1.xyz.sat3, t132.f1.xyzw",
                               "pack tile0.f1.xyz, t132.f1.xyzz, #14.f5, #0.f5, #0.f5",
                               "ret",
                           }));
    // The state is built anew so that the output flags are derived from the new format. Flags kept
    // from the unsigned float would bring its result clamp along.
    s = State(PFO_MODE_BLEND, {Attachment(kR16G16B16A16Sfloat, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t132.f1.xyzw, o0.f1.xyzw",
                               "pack tile0.f1.xyzw, t132.f1.xyzw, #14.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, OneBitAndTwoBitAlphaAreRequantisedForBlending) {
    // The destination factor has to be DST_ALPHA, or at least something that reads the
    // destination: the step under test works on the unpacked destination alpha. The comparison
    // stops after three rows because the blend that follows is covered by other tests.
    const uint32_t blend = Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_DST_ALPHA);
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kB5G5R5A1Unorm, 0, blend, 15)});
    Lines lines = Generate(s);
    ASSERT_GE(lines.size(), 3u);
    // For one-bit alpha the literal z is subtracted and the difference saturated. An alpha above
    // that literal leaves a positive number, which makes sel take literal y, 1.0; an alpha at or
    // below it leaves 0 and takes literal x, 0. Blending then sees exactly 0 or 1.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{
                  "unpack t128.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5",
                  "sub t128.f1.w.sat1, t128.f1.xyzw, c3[18].f1.zzzz",
                  "sel t128.f1.w, t128.f1.wwww, c3[18].f1.yyyy, c3[18].f1.xxxx",
              }));
    s = State(PFO_MODE_BLEND, {Attachment(kA2R10G10B10Unorm, 0, blend, 15)});
    lines = Generate(s);
    ASSERT_GE(lines.size(), 3u);
    // Two-bit alpha takes another way: the colour is packed and unpacked again in the register
    // with layout #8, so it comes back with the precision of that layout. The tile read itself
    // uses #14, which is why the round trip is needed at all.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{
                  "unpack t128.f1.xyzw, tile0.f1.xyzw, #14.f5, #0.f5, #0.f5",
                  "pack t128.f1.xyzw, t128.f1.xyzw, #8, #1, #0",
                  "unpack t128.f1.xyzw, t128.f1.xyzw, #8, #1, #0",
              }));
    // Without blending only the unpack of the merge is generated.
    s = State(PFO_MODE_BLEND, {Attachment(kB5G5R5A1Unorm, 0, Disabled(), 7)});
    lines = Generate(s);
    EXPECT_EQ(lines[0], "unpack t128.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5");
    EXPECT_EQ(lines[1].find("sub"), std::string::npos);
}

TEST_F(PfoSequenceTest, TenBitIntegerChannelsNeedASecondInstruction) {
    // Unpack: the conversion, then the move into integers; pack: the move out of integers first.
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kA2B10G10R10Uint, 0, Disabled(), 5)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #8.f5, #0.f5, #0.f5",
                               "mov t128.f5.xyzw, t128.f0.xyzw",
                               "mov t132.f5.xyzw, o0.f5.xyzw",
                               "mov t132.f0.yw, t128.f0.xyzw",
                               "mov t132.f0.xyzw, t132.f5.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #8.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

// Coverage is taken from the alpha of o0 before anything replaces it; if alpha-to-one came first,
// the coverage code would be that of 1.0 for every fragment. Coverage is written once, ahead of
// both attachments. The move of 1.0 into T+4.w appears for the first attachment and not for the
// second, whose list is the plain move and pack.
TEST_F(PfoSequenceTest, AlphaToCoverageAndAlphaToOne) {
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 15),
                                         Attachment(kR32G32B32A32Sfloat, 1, Disabled(), 15)});
    s.ui32Flags |= PFO_FLAG_ALPHA_TO_COVERAGE | PFO_FLAG_ALPHA_TO_ONE;
    EXPECT_EQ(Generate(s), (Lines{
                               "pack t135.f0.x, o0.f0.wwww, #16, #0, #0",
                               "mov tile9.f5.x, t135.f5.xxxx",
                               "mov t133.f1.xyzw.sat1, o0.f1.xyzw",
                               "mov t132.f1.xyzw, t133.f1.xyzw",
                               "mov t132.f0.w, c3[18].f0.yyyy",
                               "pack tile0.f1.xyzw, t132.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "mov t132.f0.xyzw, o1.f0.xyzw",
                               "pack tile1.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, ChannelRule) {
    // The second attachment follows one of four 32-bit channels (R = 4) or of one byte (R = 1).
    const struct {
        const Format* first;
        const Format* second;
        std::string pack;
    } cases[] = {
        {&kR8G8B8A8Unorm, &kR8Unorm, "pack tile1.f1.x, t132.f1.xxxx, #0.f5, #1.f5, #0.f5"},
        {&kR32G32B32A32Sfloat, &kR8Unorm, "pack tile1.f1.xyzw, t132.f1.xxxx, #0.f5, #1.f5, #0.f5"},
        {&kR32G32B32A32Sfloat, &kR8G8Unorm, "pack tile1.f1.xyzw, t132.f1.xyxy, #0.f5, #1.f5, #0.f5"},
        {&kR8Unorm, &kR8G8Unorm, "pack tile1.f1.xy, t132.f1.xyxy, #0.f5, #1.f5, #0.f5"},
        {&kR32G32B32A32Sfloat, &kB5G6R5Unorm, "pack tile1.f1.xyzw, t132.f1.xyzz, #0.f5, #1.f5, #0.f5"},
        {&kR8Unorm, &kB5G6R5Unorm, "pack tile1.f1.xyz, t132.f1.xyzz, #0.f5, #1.f5, #0.f5"},
        {&kR32G32B32A32Sfloat, &kR32Sfloat, "pack tile1.f0.x, t132.f0.xxxx, #15.f5, #0.f5, #0.f5"},
        {&kR32G32B32A32Sfloat, &kB10G11R11Ufloat, "pack tile1.f1.xyzw, t132.f1.xyzz, #14.f5, #0.f5, #0.f5"},
    };
    for (const auto& c : cases) {
        const PFO_STATE s =
            State(PFO_MODE_BLEND, {Attachment(*c.first, 0, Disabled(), 15), Attachment(*c.second, 1, Disabled(), 15)});
        const Lines lines = Generate(s);
        ASSERT_GE(lines.size(), 2u);
        // The last row is ret, so the one before it is the pack of the last attachment, which is
        // the second one here.
        EXPECT_EQ(lines[lines.size() - 2], c.pack) << c.first->name << " then " << c.second->name;
    }
}

// The alpha half of the word asks for constant alpha and ONE, and neither reaches the arithmetic:
// the result is xy, source times destination colour. The alpha half is not without effect, though.
// Because it names a constant factor, the constants are still loaded and clamped into T+3, where
// no later row reads them. The tile read fills the two absent channels with 0 and 1 through the
// xy01 swizzle.
TEST_F(PfoSequenceTest, TwoChannelAttachmentsUseOnlyTheColourFactors) {
    const uint32_t blend = PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_DST_COLOR,
                                            PFO_BLEND_FACTOR_CONSTANT_ALPHA, PFO_BLEND_FACTOR_ZERO, PFO_BLEND_FACTOR_ONE);
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR8G8Unorm, 0, blend, 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t128.f1.xyzw, tile0.f1.xy01, #0.f5, #1.f5, #0.f5",
                               "mov t131.f1.xyzw.sat1, c128[21].f1.xyzw",
                               "mov t133.f1.xyzw.sat1, o0.f1.xyzw",
                               "mov t129.f1.xy, t128.f1.xyzw",
                               "mul t132.f1.xy, t133.f1.xyzw, t129.f1.xyzw",
                               "pack tile0.f1.xy, t132.f1.xyxy, #0.f5, #1.f5, #0.f5",
                               "ret",
                           }));
}

// Logic operations work on the packed pixel and not on channels. The and keeps the low eight bits
// of each source channel, so 0x1FF becomes 0xFF and cannot spill into its neighbour. packi then
// joins the four bytes into one word in T+1.x, and the tile word is read unconverted into T.x. One
// xor on x handles four channels at once: a byte 0xF0 over 0x3C gives 0xCC.
TEST_F(PfoSequenceTest, LogicXorOnAnEightBitIntegerFormat) {
    PFO_STATE s = State(PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT), {Attachment(kR8G8B8A8Uint, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "and t129.f0.xyzw, o0.f0.xyzw, #255",
                               "packi t129.f10.xyzw, t129.f5.xyzw",
                               "mov t128.f5.x, tile0.f5.xyzw",
                               "xor t129.f0.x, t129.f0.xyzw, t128.f0.xyzw",
                               "mov tile0.f5.x, t129.f5.xyzw",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, LogicOperationTable) {
    const char* t1 = "t129.f0.xyzw";
    const char* t0 = "t128.f0.xyzw";
    const std::string d1 = "t129.f0.x", d0 = "t128.f0.x";
    // The index is the operation number as it is put into the state flags, in the order of
    // VkLogicOp. T+1 holds the source and receives the result; T holds the destination. Operation
    // 3 copies the source, which is already in place, hence nop. Where one side is inverted, the
    // not is done in place first: for operation 2, source 1100 and destination 1010 give not 1010
    // = 0101, and the and leaves 0100.
    const Lines ops[16] = {
        {"mov t129.f5.x, #0.f5"},
        {"and " + d1 + ", " + t1 + ", " + t0},
        {"not " + d0 + ", " + t0, "and " + d1 + ", " + t1 + ", " + t0},
        {"nop"},
        {"not " + d1 + ", " + t1, "and " + d1 + ", " + t1 + ", " + t0},
        {"mov " + d1 + ", " + t0},
        {"xor " + d1 + ", " + t1 + ", " + t0},
        {"or " + d1 + ", " + t1 + ", " + t0},
        {"or " + d1 + ", " + t1 + ", " + t0, "not " + d1 + ", " + t1 + ", " + t0},
        {"xor " + d1 + ", " + t1 + ", " + t0, "not " + d1 + ", " + t1 + ", " + t0},
        {"not " + d1 + ", " + t0},
        {"not " + d0 + ", " + t0, "or " + d1 + ", " + t1 + ", " + t0},
        {"not " + d1 + ", " + t1},
        {"not " + d1 + ", " + t1, "or " + d1 + ", " + t1 + ", " + t0},
        {"and " + d1 + ", " + t1 + ", " + t0, "not " + d1 + ", " + t1 + ", " + t0},
        {"mov t129.f5.x, #4294967295.f5"},
    };
    for (uint32_t op = 0; op < 16; ++op) {
        PFO_STATE s = State(PFO_MODE_LOGIC_OP | (op << PFO_FLAGS_LOGIC_OP_SHIFT), {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 15)});
        const Lines lines = Generate(s);
        // Source conversion and tile read (also for SET and CLEAR), the operation, the write.
        ASSERT_EQ(lines.size(), 4 + ops[op].size()) << op;
        EXPECT_EQ(lines[0], "packu8 t129.f0.xyzw, o0.f0.xyzw");
        EXPECT_EQ(lines[1], "mov t128.f5.x, tile0.f5.xyzw");
        EXPECT_EQ(Lines(lines.begin() + 2, lines.end() - 2), ops[op]) << op;
        EXPECT_EQ(lines[lines.size() - 2], "mov tile0.f5.x, t129.f5.xyzw");
    }
}

TEST_F(PfoSequenceTest, LogicOperationWriteBackPerFormat) {
    const uint32_t kXor = PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT);
    // Partial write mask on an 8-bit normalised format: unpack the result, merge, pack.
    PFO_STATE s = State(kXor, {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 3)});
    EXPECT_EQ(Generate(s), (Lines{
                               "packu8 t129.f0.xyzw, o0.f0.xyzw",
                               "mov t128.f5.x, tile0.f5.xyzw",
                               "xor t129.f0.x, t129.f0.xyzw, t128.f0.xyzw",
                               "unpack t132.f0.xyzw, t129.f0.xyzw, #0, #1, #0",
                               "unpack t128.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "mov t132.f0.zw, t128.f0.xyzw",
                               "pack tile0.f1.xyzw, t132.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "ret",
                           }) );
    // 16-bit integers: two words of the layout.
    s = State(kXor, {Attachment(kR16G16B16A16Uint, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "and t129.f0.xyzw, o0.f0.xyzw, #65535",
                               "packi t129.f7.xyzw, t129.f5.xyzw",
                               "mov t128.f5.xy, tile0.f5.xyzw",
                               "xor t129.f0.xy, t129.f0.xyzw, t128.f0.xyzw",
                               "mov tile0.f5.xy, t129.f5.xyzw",
                               "ret",
                           }));
    // With 32-bit channels each channel is a word of its own, so the source needs neither a limit
    // nor packing and the xor covers xyzw. Mask 8 is binary 1000: just w takes the result of the
    // xor, and xyz are merged from a fresh read of the tile.
    s = State(kXor, {Attachment(kR32G32B32A32Uint, 0, Disabled(), 8)});
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t129.f5.xyzw, o0.f5.xyzw",
                               "mov t128.f5.xyzw, tile0.f5.xyzw",
                               "xor t129.f0.xyzw, t129.f0.xyzw, t128.f0.xyzw",
                               "unpacki t132.f5.xyzw, t129.f5.xyzw",
                               "mov t128.f5.xyzw, tile0.f5.xyzw, #6.f5, #0.f5, #0.f5",
                               "mov t132.f0.xyz, t128.f0.xyzw",
                               "mov tile0.f5.xyzw, t132.f5.xyzw, #6.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

// For the normalised format the tile is read as #14, so its bits are not in the ten-bit layout.
// Source and destination are both packed to layout #8 first; only then do the same bits of the two
// words belong to the same channel and a xor makes sense. Afterwards the word is unpacked and
// written with packh. The integer format skips this on the tile side: its word is read and written
// as it is, and just the source is packed.
TEST_F(PfoSequenceTest, LogicOperationsOnTenBitFormatsUseTheirOwnLayout) {
    const uint32_t kXor = PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT);
    PFO_STATE s = State(kXor, {Attachment(kA2B10G10R10Unorm, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "pack t129.f0.xyzw, o0.f0.xyzw, #8, #1, #0",
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #14, #1, #0",
                               "pack t128.f0.xyzw, t128.f0.xyzw, #8, #1, #0",
                               "xor t129.f0.x, t129.f0.xyzw, t128.f0.xyzw",
                               "unpack t129.f0.xyzw, t129.f0.xyzw, #8, #1, #0",
                               "packh tile0.f0.xyzw, t129.f0.xyzw",
                               "ret",
                           }));
    s = State(kXor, {Attachment(kA2B10G10R10Uint, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t129.f0.xyzw, o0.f5.xyzw",
                               "pack t129.f0.xyzw, t129.f0.xyzw, #8, #0, #0",
                               "mov t128.f5.x, tile0.f5.xyzw",
                               "xor t129.f0.x, t129.f0.xyzw, t128.f0.xyzw",
                               "mov tile0.f5.x, t129.f5.xyzw",
                               "ret",
                           }));
}

// Vulkan applies no logic operation to floating-point and sRGB attachments, so the list is that of
// disabled blending, without a tile read or a xor. This is a regular path and not an error, which
// is why no message may appear. The sRGB colour is clamped twice, once as the source in T+5 and
// once as the result in T+4.
TEST_F(PfoSequenceTest, FloatAndSrgbColoursPassThroughLogicOperations) {
    const uint32_t kXor = PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT);
    PFO_STATE s = State(kXor, {Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 15),
                               Attachment(kR8G8B8A8Srgb, 1, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "mov t132.f0.xyzw, o0.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "mov t133.f1.xyzw.sat1, o1.f1.xyzw",
                               "mov t132.f1.xyzw, t133.f1.xyzw",
                               "mov t132.f1.xyzw.sat1, t132.f1.xyzw",
                               "pack tile1.f1.xyzw, t132.f1.xyzw, #14.f5, #0.f5, #0.f5",
                               "ret",
                           }));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PfoSequenceTest, FormatsWithoutALogicPathAreReported) {
    const uint32_t kXor = PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT);
    PFO_ATTACHMENT_STATE a = Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 15);
    // The class is overwritten by hand after the attachment has been built, so the remaining
    // fields are still those of a valid 32-bit float format. That takes the generator into the
    // branch for classes it cannot handle.
    a.ui32FormatClass = 13;
    EXPECT_EQ(Generate(State(kXor, {a})), (Lines{"ret"}));
    // Two messages, because converting the source and reading the framebuffer report the class
    // separately, source first. Generation does not stop: the program still ends in ret.
    EXPECT_EQ(Messages(), (Lines{"Unsupported FB source format for logical ops", "Unsupported FB format for logical ops"}));
    // With a partial write mask the colour-mask step still runs.
    SvcTestClearDebug();
    // Mask 1 keeps y, z and w, so the colour-mask step emits its merge and pack although no
    // operation was generated. The capture was emptied before this run, so the count of two
    // further down belongs to this run alone.
    a.ui32WriteMask = 1;
    EXPECT_EQ(Generate(State(kXor, {a})), (Lines{
                                              "mov t132.f0.yzw, t128.f0.xyzw",
                                              "pack tile0.f5.xyzw, t132.f7.xyzw, #15.f5, #0.f5, #0.f5",
                                              "ret",
                                          }));
    EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(PfoSequenceTest, LogicOperationsCountOnlyPartialMasksInTheRunningSize) {
    // After an attachment of four 32-bit words with the full mask, a one-byte attachment is still
    // packed as on chip: one channel.
    const uint32_t kXor = PFO_MODE_LOGIC_OP | (6 << PFO_FLAGS_LOGIC_OP_SHIFT);
    // The first attachment is the 32-bit one on output 1, the second the byte on output 0. In
    // blend mode the same order of sizes widens the second pack to xyzw, as ChannelRule shows. In
    // logic mode the fully masked first attachment does not count, so the pack writes x. Mask 0 on
    // the second one is what produces a merge and a pack to look at.
    const Lines lines = Generate(State(kXor, {Attachment(kR32G32B32A32Uint, 1, Disabled(), 15),
                                              Attachment(kR8Uint, 0, Disabled(), 0)}));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "mov t132.f0.xyzw, t128.f0.xyzw");
    EXPECT_EQ(lines[lines.size() - 2], "packi tile0.f10.x, t132.f5.xxxx, #0.f5, #0.f5, #0.f5");
}

// The condition register is compared with the literal 0. One branch goes through the attachments
// and writes back what the tile holds; the else branch holds the usual blend code. Both branches
// must handle both attachments, so the head lists a read and a pack for tile0 and for tile1 before
// the else.
TEST_F(PfoSequenceTest, ConditionBlockKeepsTheDestination) {
    const uint32_t blend = Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_SRC_ALPHA, PFO_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15),
                                         Attachment(kR32G32B32A32Sfloat, 1, Disabled(), 15)});
    s.ui32ConditionReg = 5;
    const Lines lines = Generate(s);
    const Lines head{
        "setp p1.f0.z, o5.f0.xxxx, cmp2.f0.xyzw, c3[18].f0.xxxx",
        "if p1.f0.z, p1.f0.zzzz, cmp2.f0.xxxx",
        "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
        "mov t132.f0.xyzw, t128.f0.xyzw",
        "mov t132.f0.xyzw, t128.f0.xyzw",
        "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
        "unpack t128.f0.xyzw, tile1.f0.xyzw, #15.f5, #0.f5, #0.f5",
        "mov t132.f0.xyzw, t128.f0.xyzw",
        "mov t132.f0.xyzw, t128.f0.xyzw",
        "pack tile1.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
        "else p1.f0.z, p1.f0.zzzz, cmp2.f0.xxxx",
    };
    // The head, endif and ret alone would give head.size() + 2 rows. Asking for more proves that
    // the else branch has a body, whose rows are not compared here.
    ASSERT_GT(lines.size(), head.size() + 2);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(lines[lines.size() - 2], "endif");
    EXPECT_EQ(lines.back(), "ret");

    // A single additive attachment scales its source by the condition instead.
    PFO_STATE add = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0,
                                                      Blend(PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_ONE, PFO_BLEND_FACTOR_ONE), 15)});
    add.ui32ConditionReg = 5;
    EXPECT_EQ(Generate(add), (Lines{
                                 "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                                 "mul t133.f0.xyzw, o0.f0.xyzw, o5.f0.xxxx",
                                 "add t132.f0.xyzw, t133.f0.xyzw, t128.f0.xyzw",
                                 "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                                 "ret",
                             }));
}

TEST_F(PfoSequenceTest, OutputModes) {
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 2, Blend(PFO_BLEND_OP_ADD,
                                                                                    PFO_BLEND_FACTOR_CONSTANT_ALPHA,
                                                                                    PFO_BLEND_FACTOR_ZERO), 15)});
    s.ui32LiteralBase = 4;
    s.ui32ConditionReg = 6;
    // Replaces the word given to Attachment above, so that the colour and alpha halves differ. The
    // colour result is then an instruction of its own on xyz, which the searches below look for.
    s.asAttachment[0].ui32Blend = PFOMakeBlendWord(PFO_BLEND_OP_ADD, PFO_BLEND_OP_ADD, PFO_BLEND_FACTOR_CONSTANT_ALPHA,
                                                   PFO_BLEND_FACTOR_CONSTANT_ALPHA, PFO_BLEND_FACTOR_ZERO,
                                                   PFO_BLEND_FACTOR_SRC_ALPHA_SATURATE);
    // Colours from temporaries; the condition register stays a colour output.
    Lines lines = Generate(s, PFO_OUTPUT_APPEND_TEMP);
    ASSERT_GE(lines.size(), 6u);
    // The literal register is 3 plus the literal base, so base 4 gives c7. The condition is still
    // read from o6, whereas the colour of output 2 is read from t2 in the search below.
    EXPECT_EQ(lines[0], "setp p1.f0.z, o6.f0.xxxx, cmp2.f0.xyzw, c7[18].f0.xxxx");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mov t129.f0.xyz, t131.f0.wwww"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mul t132.f0.xyz, t2.f0.xyzw, t129.f0.xyzw"), lines.end());
    // Any mode other than 1 and 2 starts with the label and takes constants from buffer 0 and
    // the literals from register 3; mode 5 returns the list uncompiled.
    lines = Generate(s, 5);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "label -, label4294967295.f0.xxxx");
    EXPECT_EQ(lines[1], "setp p1.f0.z, o6.f0.xxxx, cmp2.f0.xyzw, c3[18].f0.xxxx");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mov t131.f0.xyzw, c0[0].f0.xyzw"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "mul t132.f0.xyz, o2.f0.xyzw, t129.f0.xyzw"), lines.end());
}

// The opposite direction: the tile is unpacked into r8 and nothing is written back, so there is
// neither a merge nor a pack. The second index of r8 is the output number and not the position in
// the list, which is why the second attachment, on output 3, goes to r8_3. The integer format is
// read with unpacki, as in the other modes.
TEST_F(PfoSequenceTest, ReadTileMode) {
    PFO_STATE s = State(PFO_MODE_READ_TILE, {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 15),
                                             Attachment(kR16G16B16A16Uint, 3, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack r8_0.f1.xyzw, tile0.f1.xyzw, #0.f5, #1.f5, #0.f5",
                               "unpacki r8_3.f5.xyzw, tile3.f7.xyzw, #3.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, OptionalSteps) {
    PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 15)});
    // The flags are set together to fix the order of the steps: alpha test, alpha scale, sample
    // mask, then the attachment, and the closing instruction just before ret. The scale is
    // prepared in T+8 up front and multiplied into the source alpha later, once T+5 exists.
    s.ui32Flags |= PFO_FLAG_ALPHA_TEST | PFO_FLAG_ALPHA_SCALE | PFO_FLAG_SAMPLE_MASK_CONST | PFO_FLAG_SAMPLE_MASK_COMBINE |
                   PFO_FLAG_CLOSING_INST;
    s.ui32SampleCount = 4;
    s.asAttachment[0].ui8OutputFlags |= PFO_OUTPUT_COLOUR_CONVERT;
    // The mask also limits the colour conversion. With mask 5, op61 converts x and z of the
    // destination and op60 converts x and z of the result. The merge of y and w comes after op60,
    // so the kept channels go back to the tile without having passed through either conversion.
    s.asAttachment[0].ui32WriteMask = 5;
    EXPECT_EQ(Generate(s), (Lines{
                               "op117 -, o0.f0.wwww, c129[21].f0.xxxx, c129[21].f4.yyyy",
                               "op114 t136.f0.x, c3[18].f0.xxxx",
                               "op222 t136.f0.x, r25_3.f0.xyzw",
                               "and t135.f5.x, c130[21].f5.xxxx, tile9.f5.xxxx",
                               "mov tile9.f5.x, t135.f5.xxxx",
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "op61 t128.f0.xz, t128.f0.xyzw",
                               "mov t133.f0.xyzw, o0.f0.xyzw",
                               "mul t133.f0.w, t133.f0.wwww, t136.f0.xxxx",
                               "mov t132.f0.xyzw, t133.f0.xyzw",
                               "op60 t132.f0.xz, t132.f0.xyzw",
                               "mov t132.f0.yw, t128.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "op186 -, c100[21].f0.yxxx, c100[21].f0.xxxx, #1, #0, #1",
                               "ret",
                           }));
    // A sample count of 1 makes the constant mask a move; with alpha-to-coverage it is combined
    // with the coverage code, and the mask register replaces tile 9 with bit 15.
    const struct {
        uint32_t flags, samples;
        std::string mask;
    } masks[] = {
        {PFO_FLAG_SAMPLE_MASK_CONST, 4, "mov t135.f5.x, c130[21].f5.xxxx"},
        {PFO_FLAG_SAMPLE_MASK_CONST | PFO_FLAG_SAMPLE_MASK_COMBINE, 1, "mov t135.f5.x, c130[21].f5.xxxx"},
        {PFO_FLAG_SAMPLE_MASK_CONST | PFO_FLAG_ALPHA_TO_COVERAGE, 1, "and t135.f5.x, c130[21].f5.xxxx, t135.f5.xxxx"},
        {PFO_FLAG_SAMPLE_MASK_CONST | PFO_FLAG_SAMPLE_MASK_COMBINE | PFO_FLAG_SAMPLE_MASK_REG, 2,
         "and t135.f5.x, c130[21].f5.xxxx, o7.f5.xxxx"},
    };
    for (const auto& m : masks) {
        // The attachment list is empty, so the program ends with the mask row, the move to tile9
        // and ret. That fixes the mask at the third row from the end, whether or not a coverage
        // row comes before it.
        PFO_STATE t = State(PFO_MODE_BLEND | m.flags, {});
        t.ui32SampleCount = m.samples;
        t.ui32SampleMaskReg = 7;
        const Lines lines = Generate(t);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], m.mask) << m.flags;
    }
}

TEST_F(PfoSequenceTest, PackedColourOutputsAreUnpackedFirst) {
    // The output is unpacked into T+12 twice, once for coverage and once for the attachment: the
    // two steps are generated independently, and neither relies on what the other left in a
    // register. Later rows read T+12 wherever they would otherwise read o0.
    PFO_STATE s = State(PFO_MODE_BLEND | PFO_FLAG_PACKED_OUTPUTS | PFO_FLAG_ALPHA_TO_COVERAGE,
                        {Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 15)});
    EXPECT_EQ(Generate(s), (Lines{
                               "unpack t140.f1.xyzw, o0.f0.xyzw, #14, #0, #0",
                               "pack t135.f0.x, t140.f0.wwww, #16, #0, #0",
                               "mov tile9.f5.x, t135.f5.xxxx",
                               "unpack t140.f1.xyzw, o0.f0.xyzw, #14, #0, #0",
                               "mov t132.f0.xyzw, t140.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
    // Logic operations unpack into T+2 and not T+12. T+2 holds the destination factor when
    // blending, and a logic operation has no factors, so the register is free. Operation 3 keeps
    // the rest of the list short.
    s = State(PFO_MODE_LOGIC_OP | PFO_FLAG_PACKED_OUTPUTS | (3 << PFO_FLAGS_LOGIC_OP_SHIFT),
              {Attachment(kR8G8B8A8Unorm, 0, Disabled(), 15)});
    const Lines lines = Generate(s);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "unpack t130.f1.xyzw, o0.f0.xyzw, #14, #0, #0");
    EXPECT_EQ(lines[1], "packu8 t129.f0.xyzw, t130.f0.xyzw");
}

TEST_F(PfoSequenceTest, AdvancedEquationPrologueAndEpilogue) {
    // The alpha operation SUBTRACT in this word has no effect: an advanced equation forms its own
    // alpha. The factors SRC_ALPHA are chosen so that their rows show up in the list and can be
    // seen to be overwritten.
    const uint32_t blend = PFOMakeBlendWord(PFO_BLEND_OP_MULTIPLY, PFO_BLEND_OP_SUBTRACT, PFO_BLEND_FACTOR_SRC_ALPHA,
                                            PFO_BLEND_FACTOR_SRC_ALPHA, PFO_BLEND_FACTOR_ZERO, PFO_BLEND_FACTOR_ZERO);
    const PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)});
    // The prologue divides both colours by their alpha, giving 0 where alpha is 0 and at most 1
    // for the destination. T+9 then holds three weights: As * Ad, As * (1 - Ad) and Ad * (1 - As);
    // their sum is the result alpha. With both alphas at 0.5 each weight is 0.25 and alpha is
    // 0.75. Divided colours 1 and 0.5 multiply to 0.5, so the colour is 0.25 * 0.5 + 0.25 * 1 +
    // 0.25 * 0.5 = 0.5.
    EXPECT_EQ(Generate(s), (Lines{
                               // The destination is read whatever the factors and the mask.
                               "unpack t128.f0.xyzw, tile0.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               // The factors are still generated; the prologue overwrites them.
                               "mov t129.f0.xyz, o0.f0.wwww",
                               "mov t129.f0.w, o0.f0.wwww",
                               "div t137.f0.xyz, o0.f0.xyzw, o0.f0.wwww",
                               "sel t129.f0.xyz, o0.f0.wwww, t137.f0.xyzw, c3[18].f0.xxxx",
                               "div t137.f0.xyz, t128.f0.xyzw, t128.f0.wwww",
                               "sge2 t138.f0.xyz, t128.f0.xyzw, t128.f0.wwww",
                               "sel t137.f0.xyz, t138.f0.xyzw, c3[18].f0.yyyy, t137.f0.xyzw",
                               "sel t130.f0.xyz, t128.f0.wwww, t137.f0.xyzw, c3[18].f0.xxxx",
                               "mul t131.f0.xyz, t129.f0.xyzw, t130.f0.xyzw",
                               "mul t137.f0.x, o0.f0.wwww, t128.f0.wwww",
                               "mad t137.f0.y, o0.f0.wwww.neg, t128.f0.wwww, o0.f0.wwww",
                               "mad t137.f0.z, o0.f0.wwww.neg, t128.f0.wwww, t128.f0.wwww",
                               "dp3 t132.f0.w, t137.f0.xyzw, c3[18].f0.yyyy",
                               "mul t132.f0.xyz, t137.f0.xxxx, t131.f0.xyzw",
                               "mad t132.f0.xyz, t137.f0.yyyy, t129.f0.xyzw, t132.f0.xyzw",
                               "mad t132.f0.xyz, t137.f0.zzzz, t130.f0.xyzw, t132.f0.xyzw",
                               "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                               "ret",
                           }));
}

TEST_F(PfoSequenceTest, SoftLightChannel) {
    const uint32_t blend = PFOMakeBlendWord(PFO_BLEND_OP_SOFTLIGHT, 0, 1, 1, 0, 0);
    // Factors ONE and ZERO add no rows, so the list starts with the tile read and the six rows of
    // the prologue. The channels follow at rows 7, 24 and 41.
    const Lines lines = Generate(State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, blend, 15)}));
    // After the destination read and the six prologue rows: channel x, y, z of 17 rows each.
    ASSERT_GT(lines.size(), 7u + 3 * 17);
    // Picks rows 24 to 40, the y channel. Taking the middle one also checks that the swizzles move
    // on from x.
    const Lines y(lines.begin() + 7 + 17, lines.begin() + 7 + 34);
    // The blocks choose f and the last two rows form (2 * Cs - 1) * f + Cd. For a low source f is
    // Cd * (1 - Cd): Cs = 0.25 and Cd = 0.5 give f = 0.25 and -0.5 * 0.25 + 0.5 = 0.375. For a
    // high source f is a polynomial when the destination is dark, otherwise sqrt(Cd) - Cd: Cs = 1
    // and Cd = 0.64 give f = 0.16 and a result of 0.8.
    EXPECT_EQ(y, (Lines{
                     "setp p1.f5.z, t129.f1.yyyy, cmp6.f0.xxxx, c3[18].f1.zzzz",
                     "if p1.f5.z, p1.f5.zzzz, cmp6.f0.xxxx",
                     "mul t131.f1.y, t130.f1.yyyy, t130.f1.yyyy.comp",
                     "else",
                     "setp p1.f5.w, t129.f1.yyyy, cmp1.f0.xxxx, c3[18].f1.zzzz",
                     "setp p1.f5.w, t130.f1.yyyy, cmp6.f0.xxxx, c3[18].f1.wwww ?70000001",
                     "if p1.f5.w, p1.f5.wwww, cmp6.f0.xxxx",
                     "mad t131.f1.y, c6[18].f1.yyyy, t130.f1.yyyy, c6[18].f1.zzzz.neg",
                     "mad t131.f1.y, t131.f1.yyyy, t130.f1.yyyy, c6[18].f1.wwww",
                     "mul t131.f1.y, t130.f1.yyyy, t131.f1.yyyy",
                     "else",
                     "sqrt t131.f1.y, t130.f1.yyyy",
                     "sub t131.f1.y, t131.f1.yyyy, t130.f1.yyyy",
                     "endif",
                     "endif",
                     "sub t137.f1.y, t129.f1.yyyy.dbl, c3[18].f1.yyyy",
                     "mad t131.f1.y, t137.f1.yyyy, t131.f1.yyyy, t130.f1.yyyy",
                 }));
}

TEST_F(PfoSequenceTest, AdvancedEquationsStayWithinTheirRegisters) {
    // Up to T+11; the helpers use format 1 even for a 32-bit float attachment; the literal
    // registers follow the literal base.
    for (uint32_t code = PFO_BLEND_OP_MULTIPLY; code <= PFO_BLEND_OP_HSL_LUMINOSITY; ++code) {
        PFO_STATE s = State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, PFOMakeBlendWord(code, 0, 1, 1, 0, 0), 15)});
        s.ui32LiteralBase = 10;
        // Generates directly instead of through the text helper, because the checks below need the
        // register numbers, types and formats of the instructions. The program then has to be
        // freed by this test.
        PFOProgram* p = PFOGenerateProgram(&s, PFO_OUTPUT_APPEND, nullptr);
        ASSERT_NE(p, nullptr);
        std::set<uint32_t> literals;
        uint32_t maxTemp = 0, helperFormats = 0;
        for (const VARIDEX_INST* i = p->psInstructions; i; i = i->psNext) {
            // The destination is looked at together with the three sources, so a register that is
            // read but not written would also count towards the highest temporary.
            const VDX_REGISTER* regs[] = {&i->sDest, &i->asSrc[0], &i->asSrc[1], &i->asSrc[2]};
            for (const VDX_REGISTER* r : regs) {
                if (r->eType == VDXREG_TYPE_TEMP) maxTemp = std::max(maxTemp, r->uNum);
                if (r->eType == VDXREG_TYPE_CONST && r->ui32ConstBuffer == VDX_CONSTBUFFERID_STATIC_CONSTS) {
                    literals.insert(r->uNum);
                }
            }
            // Instructions with a predicate destination are the compares and the ifs built on
            // them. The compare, opcode 131, reads a colour and must use format 1; the others read
            // the predicate itself, which has format 5.
            if (i->sDest.eType == VDXREG_TYPE_PREDICATE) {
                ++helperFormats;
                EXPECT_EQ(i->asSrc[0].eFormat, i->eOpCode == 131 ? 1u : 5u);
            }
        }
        EXPECT_LE(maxTemp, kT + 11) << code;
        // The equations from HSL_HUE to HSL_SATURATION must reach T+11 exactly, which keeps the
        // upper limit above from being looser than needed.
        if (code >= PFO_BLEND_OP_HSL_HUE && code <= PFO_BLEND_OP_HSL_SATURATION) {
            EXPECT_EQ(maxTemp, kT + 11) << code;
        }
        // With base 10 the common literals, c3 at base 0, are in register 13. Soft light adds 16,
        // the c6 of the previous test moved by 10, and the HSL equations add 17. Comparing whole
        // sets also catches a literal register that an equation has no use for.
        std::set<uint32_t> expected{13};
        if (code == PFO_BLEND_OP_SOFTLIGHT) expected.insert(16);
        if (code >= PFO_BLEND_OP_HSL_HUE) expected.insert(17);
        EXPECT_EQ(literals, expected) << code;
        EXPECT_EQ(helperFormats > 0, code == PFO_BLEND_OP_SOFTLIGHT || code >= PFO_BLEND_OP_HSL_HUE) << code;
        // The instruction list is freed first and its pointer cleared, so the program no longer
        // refers to freed memory when it is released in turn.
        PFOFreeInstructions(p->psInstructions);
        p->psInstructions = nullptr;
        PFOFreeProgram(nullptr, p);
    }
}

TEST_F(PfoSequenceTest, ColourOperationsBeyondTheAdvancedOnesCombineNothing) {
    // Operation 20 lies past the last advanced equation. The colour half produces no row, while
    // the alpha half is an ordinary addition with factors ONE and ZERO and still gives its move to
    // w. The pack follows as usual.
    const Lines lines = Generate(State(PFO_MODE_BLEND, {Attachment(kR32G32B32A32Sfloat, 0, PFOMakeBlendWord(20, 0, 1, 1, 0, 0), 15)}));
    EXPECT_EQ(lines, (Lines{
                         "mov t132.f0.w, o0.f0.wwww",
                         "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                         "ret",
                     }));
}

TEST_F(PfoSequenceTest, BadInputIsReportedAndGenerationGoesOn) {
    // Factor 31 is put in as the source colour factor alone. The alpha half stays ONE and ZERO, so
    // its plain move shows that a bad colour factor does not disturb it.
    PFO_ATTACHMENT_STATE a = Attachment(kR32G32B32A32Sfloat, 0, PFOMakeBlendWord(0, 0, 31, 1, 0, 0), 15);
    a.ui8OutputFlags = 0x23; // source clamp with an invalid clamp type
    EXPECT_EQ(Generate(State(PFO_MODE_BLEND, {a})),
              (Lines{
                  "mov t133.f0.xyzw, o0.f0.xyzw",
                  "mov t129.f0.xyz", // from temp 0, format 0, xxxx: an all-zero operand
                  "mul t132.f0.xyz, t133.f0.xyzw, t129.f0.xyzw",
                  "mov t132.f0.w, t133.f0.wwww",
                  "pack tile0.f0.xyzw, t132.f0.xyzw, #15.f5, #0.f5, #0.f5",
                  "ret",
              }));
    // The order follows generation: the source clamp is handled before the factors. The invalid
    // clamp type still leaves the copy into T+5, just without a saturate modifier, and the rows
    // after it read T+5 as they would in the valid case.
    EXPECT_EQ(Messages(), (Lines{"PFOFrameBufferBlending: Bad uClampType", "PFOFactor: Bad factor"}));
    SvcTestClearDebug();
    // Mask 7 is needed here: it makes the generator read the destination for alpha, so that the
    // unpack reports the unknown format as well as the pack. Both then emit nothing, and the move
    // from o0 and the merge are what is left before ret.
    a = Attachment(kR32G32B32A32Sfloat, 0, Disabled(), 7);
    a.ePixFmt = 0;
    EXPECT_EQ(Generate(State(PFO_MODE_BLEND, {a})), (Lines{"mov t132.f0.xyzw, o0.f0.xyzw", "mov t132.f0.w, t128.f0.xyzw", "ret"}));
    EXPECT_EQ(Messages(), (Lines{"PFOUnpackFB: Un-handled buffer format", "PFOColourMask: Un-handled buffer format"}));
}

}  // namespace
