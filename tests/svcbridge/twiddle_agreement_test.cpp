// The two twiddled orders of the system checked against each other: the services stand-in's
// transfer engine (written from the hardware's bit rules) and the OpenCL runtime's twiddling
// functions must place every texel, block and volume texel at the same byte, in both directions,
// for every texel size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opencl/texture/vlt_twiddle.h"
#include "transfer_engine_fixture.h"

using namespace transfer_engine_test;

namespace {

// Marks bytes that nobody has written. Both the engine's memory and the expected buffers start
// with it, so the comparisons also cover the padding.
constexpr uint8_t kFill = 0xEE;
constexpr uint32_t kPages = 160;
// The 160 pages are 640 KiB, split into the linear image, the twiddled surface and the image read
// back. The largest surface is 100 x 60 at 16 bytes, padded to 128 x 64, which takes 131072 of the
// 204800 bytes before the next area. A bigger shape must still fit, or the areas overlap.
constexpr uint32_t kLinearAt = 0, kTwiddledAt = 200 * 1024, kBackAt = 400 * 1024;

struct TexelFormat {
    uint32_t format, bytes;
};
// The raw formats of every texel size the transfer unit and the twiddling functions share.
const TexelFormat kTexelFormats[] = {{77, 1}, {63, 2}, {161, 3}, {52, 4}, {165, 6}, {18, 8}, {7, 12}, {3, 16}};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // i * 131 alone repeats every 256 bytes; the shifted terms change it from one stretch to the
    // next, so that a block moved by a round distance is noticed. With seed 0, byte 0 is 0 and
    // byte 256 is 1.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) ^ (i >> 13));
    return v;
}

// The smallest power of two not below v: 5 gives 8, 8 stays 8 and 0 gives 1. v must not exceed
// 2^31, as p would then wrap to zero and the loop would not end.
uint32_t Pow2(uint32_t v) {
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

class TwiddleAgreement : public TransferEngineTest {
protected:
    void SetUp() override {
        // Must come first, since Pages allocates from the memory context it creates.
        TransferEngineTest::SetUp();
        mem_ = Pages(kPages);
        // Used as one flat pointer to all the pages. That relies on the allocation's pages lying
        // one after the other in host memory, and on Pages mapping them in order, so that a
        // surface's byte offset is also the offset from host_.
        host_ = PhysPage(0, 0);
    }
    void Reset() { std::memset(host_, kFill, kPages * 4096); }
    // Both directions of one 2D image: the stand-in's twiddled bytes against VLTTwiddleTexture's,
    // and its linear read-back against VLTUntwiddleTexture's.
    void Check2D(uint32_t format, uint32_t w, uint32_t h, size_t surfaceBytes, size_t linearBytes) {
        // A failed ASSERT leaves only this helper and the caller's loop goes on to the next shape,
        // so the trace has to name the format and size.
        SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h);
        Reset();
        const std::vector<uint8_t> image = Pattern(linearBytes, w * 7 + h);
        std::memcpy(host_ + kLinearAt, image.data(), image.size());
        ASSERT_FALSE(Run(Copy(Surface(mem_, kLinearAt, w, h, format), Surface(mem_, kTwiddledAt, w, h, format, 1)).get())
                         .transferFault);
        // The whole padded surface is compared, not just the image: both sides must leave the
        // padding untouched.
        std::vector<uint8_t> want(surfaceBytes, kFill);
        ASSERT_EQ(VLTTwiddleTexture(format, w, h, w, want.data(), image.data()), 1);
        ASSERT_EQ(std::memcmp(host_ + kTwiddledAt, want.data(), surfaceBytes), 0);

        // Back to rows, from a twiddled surface the stand-in did not write.
        const std::vector<uint8_t> twiddled = Pattern(surfaceBytes, w + h * 3);
        // New bytes over the whole surface, padding included, so the way back does not depend on
        // the result of the first copy.
        std::memcpy(host_ + kTwiddledAt, twiddled.data(), surfaceBytes);
        ASSERT_FALSE(Run(Copy(Surface(mem_, kTwiddledAt, w, h, format, 1), Surface(mem_, kBackAt, w, h, format)).get())
                         .transferFault);
        std::vector<uint8_t> rows(linearBytes, kFill);
        ASSERT_EQ(VLTUntwiddleTexture(format, w, h, w, rows.data(), twiddled.data()), 1);
        ASSERT_EQ(std::memcmp(host_ + kBackAt, rows.data(), linearBytes), 0);
    }

    LMCSRV_MEMDESC mem_ = nullptr;
    uint8_t* host_ = nullptr;
};

const uint32_t kShapes[][2] = {{1, 1},  {2, 2},  {4, 8},    {8, 4},    {3, 5},   {17, 9},  {64, 64},
                               {100, 60}, {128, 16}, {16, 128}, {1, 33}, {33, 1}, {256, 8}};

TEST_F(TwiddleAgreement, TexelsOfEverySizeInBothDirections) {
    for (const TexelFormat& f : kTexelFormats) {
        for (const auto& s : kShapes) {
            // The twiddled size counts the padded sides, the linear one only the image. 3 x 5
            // texels of 4 bytes take 4 * 8 * 4 = 128 bytes twiddled and 60 in rows.
            const size_t surface = size_t(Pow2(s[0])) * Pow2(s[1]) * f.bytes;
            Check2D(f.format, s[0], s[1], surface, size_t(s[0]) * s[1] * f.bytes);
        }
    }
}

TEST_F(TwiddleAgreement, CompressedBlocksInBothDirections) {
    struct Block {
        uint32_t format, bytes, w, h;
    };
    // Each entry gives the format, the bytes of a block, and the block's width and height in
    // texels.
    const Block blocks[] = {{124, 8, 4, 4}, {126, 16, 4, 4}, {213, 16, 4, 4}, {217, 16, 5, 5}, {225, 16, 8, 6}};
    const uint32_t shapes[][2] = {{4, 4}, {20, 12}, {10, 10}, {64, 64}, {13, 7}, {40, 6}};
    for (const Block& b : blocks) {
        for (const auto& s : shapes) {
            // Partly covered blocks count as whole ones. 13 x 7 texels in 5 x 5 blocks are 3 x 2
            // blocks, padded to 4 x 2: 128 bytes twiddled and 96 linear at 16 bytes a block.
            const uint32_t n = (s[0] + b.w - 1) / b.w, m = (s[1] + b.h - 1) / b.h;
            Check2D(b.format, s[0], s[1], size_t(Pow2(n)) * Pow2(m) * b.bytes, size_t(n) * m * b.bytes);
        }
    }
}

TEST_F(TwiddleAgreement, VolumesOfEverySize) {
    const uint32_t shapes[][3] = {{4, 4, 4}, {8, 8, 8}, {2, 8, 8}, {5, 3, 7}, {16, 4, 2}, {9, 17, 5}};
    for (const TexelFormat& f : kTexelFormats) {
        for (const auto& s : shapes) {
            const uint32_t w = s[0], h = s[1], d = s[2];
            SCOPED_TRACE(testing::Message() << "format " << f.format << " " << w << "x" << h << "x" << d);
            // Volumes are padded to a power of two of at least 4 on each side, because the order
            // is built from 4 x 4 x 4 micro-blocks. 5 x 3 x 7 becomes 8 x 4 x 8, and 16 x 4 x 2
            // becomes 16 x 4 x 4.
            auto pad = [](uint32_t v) { return Pow2(v) < 4 ? 4 : Pow2(v); };
            const size_t volume = size_t(pad(w)) * pad(h) * pad(d) * f.bytes;
            const size_t slice = size_t(w) * h * f.bytes;
            Reset();
            const std::vector<uint8_t> image = Pattern(slice * d, w + h + d);
            std::memcpy(host_ + kLinearAt, image.data(), image.size());
            // One command moves one slice, chosen by fZPosition, while the linear slices lie
            // tightly packed at multiples of `slice`. The volume is complete, and can be compared,
            // only after the last slice.
            for (uint32_t z = 0; z < d; ++z) {
                TQ_SURFACE dst = Surface(mem_, kTwiddledAt, w, h, f.format, 2);
                dst.ui32Depth = d;
                dst.fZPosition = static_cast<float>(z);
                ASSERT_FALSE(Run(Copy(Surface(mem_, kLinearAt + static_cast<uint32_t>(z * slice), w, h, f.format), dst).get())
                                 .transferFault);
            }
            std::vector<uint8_t> want(volume, kFill);
            ASSERT_EQ(VLTTwiddleVolumeTexture(f.format, w, h, d, want.data(), image.data()), 1);
            ASSERT_EQ(std::memcmp(host_ + kTwiddledAt, want.data(), volume), 0);

            // As in the 2D check, the way back starts from bytes that the engine did not write.
            const std::vector<uint8_t> twiddled = Pattern(volume, w * h);
            std::memcpy(host_ + kTwiddledAt, twiddled.data(), volume);
            for (uint32_t z = 0; z < d; ++z) {
                TQ_SURFACE src = Surface(mem_, kTwiddledAt, w, h, f.format, 2);
                src.ui32Depth = d;
                src.fZPosition = static_cast<float>(z);
                ASSERT_FALSE(Run(Copy(src, Surface(mem_, kBackAt + static_cast<uint32_t>(z * slice), w, h, f.format)).get())
                                 .transferFault);
            }
            std::vector<uint8_t> rows(slice * d, kFill);
            // Untwiddles the full depth in one call, to be compared with the slices that the
            // engine read back one by one.
            ASSERT_EQ(VLTUntwiddleVolumeTexture(f.format, w, h, d, 0, d, rows.data(), twiddled.data()), 1);
            ASSERT_EQ(std::memcmp(host_ + kBackAt, rows.data(), rows.size()), 0);
        }
    }
}

}  // namespace
