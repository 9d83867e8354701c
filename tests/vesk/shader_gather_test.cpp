// Texture-gather sampler programs, decoded again as the GPU would read them.
#include <gtest/gtest.h>

#include <vector>

#include "core/shader_constants.h"
#include "vsc_isa.h"

namespace {

// One instruction group reduced to what the test compares: the register it reads, the register it
// writes, and whether it carries the end flag.
struct Decoded {
    uint32_t source;  // the patched source descriptor's register
    uint32_t dest;
    bool end;
};

// Walks the bytes group by group, each decoded length giving the offset of the next, so one wrong
// length would shift everything after it.
std::vector<Decoded> Decode(const uint8_t* bytes, uint32_t size) {
    std::vector<Decoded> out;
    uint32_t at = 0;
    while (at < size) {
        VSC_INSTRUCTION_GROUP g;
        VSCInitInstructionGroup(&g);
        const int32_t n = VSCDisassembleInstructionGroup(bytes + at, size - at, &g, nullptr);
        EXPECT_GT(n, 0);
        // EXPECT_GT only records the failure; without the break a zero length would loop forever
        // on the same offset.
        if (n <= 0) break;
        // Groups 2-4 carry the source in descriptor 3, the others in 2; bank 4 marks it.
        const uint32_t s = g.asSources[3].sOperand.ui32Bank == 4 ? 3 : 2;
        out.push_back({g.asSources[s].sOperand.ui32Number, g.asDests[0].sOperand.ui32Number,
                       (g.ui32Flags & VSC_GROUP_FLAG_END) != 0});
        at += static_cast<uint32_t>(n);
    }
    return out;
}

// The first three groups always appear; each optional register adds one. With {40, 41, 8, 12, 13,
// 14}, registers 13 and 14 are written from 11 (8 + 3), then 12 from 41, and only that last group
// ends the program. With last 0, no group carries the end flag.
TEST(ShaderGatherTest, GroupsAreEmittedForThePresentRegistersAndTheLastEndsTheProgram) {
    VSCLibraryInit();
    struct Case {
        GATHER_SAMPLER_REGISTERS regs;
        uint32_t last;
        std::vector<Decoded> expected;
    } cases[] = {
        {{40, 41, 8, SHADER_GATHER_NO_REGISTER, SHADER_GATHER_NO_REGISTER, SHADER_GATHER_NO_REGISTER}, 1,
         {{40, 8, false}, {9, 9, false}, {9, 9, true}}},
        {{40, 41, 8, SHADER_GATHER_NO_REGISTER, SHADER_GATHER_NO_REGISTER, SHADER_GATHER_NO_REGISTER}, 0,
         {{40, 8, false}, {9, 9, false}, {9, 9, false}}},
        {{40, 41, 8, 12, 13, 14}, 1,
         {{40, 8, false}, {9, 9, false}, {9, 9, false}, {11, 13, false}, {11, 14, false}, {41, 12, true}}},
        {{4, 5, 0, SHADER_GATHER_NO_REGISTER, 6, SHADER_GATHER_NO_REGISTER}, 1,
         {{4, 0, false}, {1, 1, false}, {1, 1, false}, {3, 6, true}}},
    };
    for (const Case& c : cases) {
        uint8_t out[SHADER_GATHER_MAX_BYTES];
        const uint32_t n = GenerateVSCTextureGatherSamplerProgram(&c.regs, c.last, out);
        ASSERT_GT(n, 0u);
        const std::vector<Decoded> got = Decode(out, n);
        // Must stop on a mismatch, since the loop indexes both vectors by got's size.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].source, c.expected[i].source) << i;
            EXPECT_EQ(got[i].dest, c.expected[i].dest) << i;
            EXPECT_EQ(got[i].end, c.expected[i].end) << i;
        }
    }
}

}  // namespace
