// A short deterministic run of the decoder's fuzz target, so that every test run exercises it
// (the libFuzzer build needs clang and is optional).
#include "isa_group_gen.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t size);

using namespace isatest;

namespace {

/* Groups the encoder wrote, with single-byte changes and cuts: the inputs closest to valid. */
TEST(VscFuzzSmoke, MutatedEncoderOutput)
{
    GroupGen gen(4242);
    std::mt19937 rng(99);
    const uint32_t aui32Kinds[3] = {0, 2, 3};
    for (int i = 0; i < 12000; i++) {
        VSC_INSTRUCTION_GROUP g = gen.Make(aui32Kinds[i % 3], -1);
        int32_t r;
        Bytes b = Encode(g, &r);
        if (r <= 0)
            continue;
        LLVMFuzzerTestOneInput(b.data(), b.size());
        for (int m = 0; m < 8; m++) {
            Bytes v = b;
            v[rng() % v.size()] ^= (uint8_t)(1u << (rng() % 8));
            if (rng() % 4 == 0)
                v.resize(rng() % v.size());
            LLVMFuzzerTestOneInput(v.data(), v.size());
        }
    }
}

TEST(VscFuzzSmoke, RandomBytes)
{
    std::mt19937 rng(1234);
    Bytes v;
    for (int i = 0; i < 300000; i++) {
        v.resize(rng() % 40);
        for (uint8_t &b : v)
            b = (uint8_t)rng();
        /* Steer half of the inputs to plausible headers so they reach the instruction decoders. */
        if (v.size() >= 3 && (i & 1)) {
            v[1] = (uint8_t)((v[1] & 0x7F) | (i & 2 ? 0x80 : 0));
            v[2] = (uint8_t)((v[2] & 0x9F) | (uint8_t)((rng() % 2 ? 0 : (rng() % 2 ? 2 : 3)) << 5));
        }
        LLVMFuzzerTestOneInput(v.data(), v.size());
    }
}

} // namespace
