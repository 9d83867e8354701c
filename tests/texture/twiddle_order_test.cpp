// The 2D and volume index orders against their worked examples and the bit-rule references.
#include <gtest/gtest.h>

#include "opencl/texture/twiddle_order.h"
#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

// Texel indices of the 4 x 8 surface, row y, columns 0..3.
constexpr uint32_t k4x8[8][4] = {
    {0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};

TEST(TwiddleIndex2D, FourByEightTable)
{
	for (uint32_t y = 0; y < 8; y++)
	{
		for (uint32_t x = 0; x < 4; x++)
		{
			EXPECT_EQ(TwiddleIndex2D(x, y, 4, 8), k4x8[y][x]) << x << "," << y;
		}
	}
}

TEST(TwiddleIndex2D, EightByFourIsTheTableSideBySide)
{
	// The 8 x 4 surface is rows 0-3 of the table beside rows 4-7.
	for (uint32_t y = 0; y < 4; y++)
	{
		for (uint32_t x = 0; x < 8; x++)
		{
			// Two x/y bit pairs fill bits 0 to 3, so the spare bit of the longer side lands in bit
			// 4 whichever axis owns it. Texel (5, 1) here therefore matches column 1 of row 5,
			// which is 19.
			uint32_t expected = x < 4 ? k4x8[y][x] : k4x8[y + 4][x - 4];
			EXPECT_EQ(TwiddleIndex2D(x, y, 8, 4), expected) << x << "," << y;
		}
	}
}

TEST(TwiddleIndex2D, FirstRows)
{
	struct Case
	{
		uint32_t w, h;
		std::vector<uint64_t> row0;
	};
	const Case cases[] = {
	    {8, 4, {0, 2, 8, 10, 16, 18, 24, 26}},
	    {8, 8, {0, 2, 8, 10, 32, 34, 40, 42}},
	    {64, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
	    {3, 5, {0, 2, 8}},
	};
	for (const Case& c : cases)
	{
		for (uint32_t x = 0; x < c.row0.size(); x++)
		{
			EXPECT_EQ(TwiddleIndex2D(x, 0, c.w, c.h), c.row0[x]) << c.w << "x" << c.h << " x=" << x;
		}
	}
	// 3 x 5 is indexed as 4 x 8: x = 2 sets bit 3 and y = 4 sets bit 4, so 8 + 16 = 24.
	EXPECT_EQ(TwiddleIndex2D(2, 4, 3, 5), 24u);
	for (uint32_t y = 0; y < 64; y++)
	{
		EXPECT_EQ(TwiddleIndex2D(0, y, 1, 64), y);
	}
}

TEST(TwiddleIndex2D, MatchesBitRuleOnManyShapes)
{
	for (uint32_t bx = 0; bx <= 12; bx++)
	{
		for (uint32_t by = 0; by <= 12; by++)
		{
			const TWIDDLE_MASKS m = TwiddleMasks2D(bx, by);
			// Disjoint masks that together fill the low bx + by bits give each texel its own index
			// and leave no gaps.
			EXPECT_EQ(m.ui64X & m.ui64Y, 0u);
			EXPECT_EQ(m.ui64X | m.ui64Y, (uint64_t(1) << (bx + by)) - 1);
			for (uint64_t probe = 0; probe < 64; probe++)
			{
				// The multipliers scatter the probes and the masks cut them to the side; a side of
				// one texel (bx = 0) leaves x = 0.
				uint64_t x = (probe * 2654435761u) & ((uint64_t(1) << bx) - 1);
				uint64_t y = (probe * 40503u + 7) & ((uint64_t(1) << by) - 1);
				ASSERT_EQ(TwiddleIndex(m, x, y), RefIndex2D(x, y, bx, by)) << bx << " " << by;
			}
		}
	}
}

TEST(TwiddleIndex2D, LargestSurfacesKeepEveryBit)
{
	// 8192-texel squares use coordinate bits 10 to 12; 2^20 sides need 40 index bits.
	EXPECT_EQ(TwiddleIndex2D(8191, 8191, 8192, 8192), 8192ull * 8192 - 1);
	// On a square, x bit k goes to index bit 2k + 1, so bit 19 reaches bit 39, past what 32 bits
	// hold.
	EXPECT_EQ(TwiddleIndex2D(1u << 19, 0, 1u << 20, 1u << 20), uint64_t(1) << 39);
}

TEST(VolumeIndex, WorkedExamples)
{
	struct Case
	{
		uint32_t x, y, z, pw, ph, pd, v;
	};
	// Bits 0 to 5 index a 4 x 4 x 4 block; in 8 x 8 x 8, bit 2 of y, x and z then follow at bits
	// 6, 7 and 8. Depth 4 has no z bit 2, which leaves the x and y places unchanged.
	const Case cases[] = {
	    {0, 0, 1, 8, 8, 8, 16},  {1, 0, 0, 8, 8, 8, 2},   {0, 4, 0, 8, 8, 8, 64},
	    {4, 0, 0, 8, 8, 8, 128}, {0, 0, 4, 8, 8, 8, 256}, {4, 0, 0, 8, 8, 4, 128},
	    {0, 4, 0, 8, 8, 4, 64},  {7, 7, 7, 8, 8, 8, 511}, {3, 3, 3, 4, 4, 4, 63},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(VLTGetVolumeTwiddleIndex(c.x, c.y, c.z, c.pw, c.ph, c.pd), c.v)
		    << c.x << "," << c.y << "," << c.z << " in " << c.pw << "x" << c.ph << "x" << c.pd;
	}
}

TEST(VolumeIndex, MicroBlockSlicesAreTwiddled4x4)
{
	for (uint32_t z = 0; z < 4; z++)
	{
		for (uint32_t y = 0; y < 4; y++)
		{
			for (uint32_t x = 0; x < 4; x++)
			{
				EXPECT_EQ(VLTGetVolumeTwiddleIndex(x, y, z, 4, 4, 4),
				          16 * z + TwiddleIndex2D(x, y, 4, 4));
			}
		}
	}
}

TEST(VolumeIndex, MatchesRoundRuleAndIsABijection)
{
	// Uneven sizes make the axes run out of bits at different points: 32 x 4 x 16 has three x bits
	// and two z bits above the 4 x 4 x 4 block, but no y bit.
	const uint32_t sizes[][3] = {{4, 4, 4},   {8, 8, 8},  {8, 8, 4},
	                             {32, 4, 16}, {4, 64, 8}, {16, 16, 32}};
	for (const auto& s : sizes)
	{
		const uint64_t n = uint64_t(s[0]) * s[1] * s[2];
		std::vector<bool> seen(n, false);
		for (uint32_t z = 0; z < s[2]; z++)
		{
			for (uint32_t y = 0; y < s[1]; y++)
			{
				for (uint32_t x = 0; x < s[0]; x++)
				{
					uint32_t v = VLTGetVolumeTwiddleIndex(x, y, z, s[0], s[1], s[2]);
					ASSERT_EQ(v, RefIndexVolume(x, y, z, s[0], s[1], s[2]));
					// The range check comes before the lookup because v indexes seen. With n
					// coordinates, n distinct values below n fill every slot once.
					ASSERT_LT(v, n);
					ASSERT_FALSE(seen[v]);
					seen[v] = true;
				}
			}
		}
	}
}

} // namespace
