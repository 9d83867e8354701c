// The sparse page map of a twiddled surface.
#include <gtest/gtest.h>

#include <algorithm>

#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

class PageMap : public ::testing::Test
{
protected:
	void SetUp() override { ClearMessages(); }
	// Maps into the fixture's flags, count and last page.
	int Map(uint32_t ui32PageSize, uint32_t ui32TexelBytes, uint32_t ui32Width, uint32_t ui32Height,
	        uint64_t ui64Offset, uint32_t ui32Span, int bClear)
	{
		return CalculateNPOTTwiddleSparsePageMap(ui32PageSize, ui32TexelBytes, ui32Width, ui32Height,
		                                         ui64Offset, ui32Span, bClear, &count, flags.data(),
		                                         &last);
	}
	std::vector<uint32_t> flags = std::vector<uint32_t>(1024, 7);
	uint32_t count = 0xDEAD, last = 0xDEAD;
};

TEST_F(PageMap, HundredSquareOfFourByteTexels)
{
	// 32 x 32 tiles; padded 128 x 128 = 16 pages; tiles with origins below 100 cover them all.
	ASSERT_EQ(Map(4096, 4, 100, 100, 0, 0, 1), 1);
	EXPECT_EQ(count, 16u);
	EXPECT_EQ(last, 15u);
	EXPECT_EQ(std::count(flags.begin(), flags.begin() + 16, 1u), 16);
	EXPECT_EQ(std::count(flags.begin() + 16, flags.end(), 7u), 1024 - 16);
}

TEST_F(PageMap, OnlyTouchedTilesAreMarked)
{
	// 33 x 32 in 64 x 32 of 4-byte texels: 2 pages, tile (32, 0) in the second one; a 20 x 20
	// image pads to 32 x 32 = 1 page.
	ASSERT_EQ(Map(4096, 4, 33, 32, 0, 0, 1), 1);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(last, 1u);
	ASSERT_EQ(Map(4096, 4, 20, 20, 0, 0, 1), 1);
	EXPECT_EQ(count, 1u);
	EXPECT_EQ(last, 0u);
	// 2-byte texels: 2048 texels per page, 32 x 64 tiles; 100 x 10 pads to 128 x 16 = 1 page.
	ASSERT_EQ(Map(4096, 2, 100, 10, 0, 0, 1), 1);
	EXPECT_EQ(count, 1u);
}

TEST_F(PageMap, WithoutClearEarlierFlagsCount)
{
	std::fill(flags.begin(), flags.end(), 0u);
	flags[3] = 1;
	ASSERT_EQ(Map(4096, 4, 32, 64, 0, 0, 0), 1);
	// 32 x 64 is 2 pages: both marked by tiles, flag 3 lies past the surface and is not counted.
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(last, 1u);
	EXPECT_EQ(flags[3], 1u);
}

TEST_F(PageMap, OffsetAndSpanReachFollowingPages)
{
	// The surface starts 100 bytes into the mapped range: 1 page of surface covers pages 0 and 1.
	ASSERT_EQ(Map(4096, 4, 32, 32, 100, 4096, 1), 1);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(last, 1u);
	// A whole page in: the flags cover the range from its start, so page 1 is flagged and counted.
	ASSERT_EQ(Map(4096, 4, 32, 32, 4096, 0, 1), 1);
	EXPECT_EQ(count, 1u);
	EXPECT_EQ(last, 1u);
	EXPECT_EQ(flags[0], 0u);
}

TEST_F(PageMap, Refusals)
{
	// 128-byte texels: 32 texels per page is not a tile size.
	EXPECT_EQ(Map(4096, 128, 100, 100, 0, 0, 1), 0);
	EXPECT_EQ(Messages(),
	          std::vector<std::string>{"CalculateNPOTTwiddleSparsePageMap: Unknown page size"});
	ClearMessages();
	// 16 texels per page only with 256-byte texels.
	EXPECT_EQ(Map(64, 4, 8, 8, 0, 0, 1), 0);
	EXPECT_TRUE(Messages().empty());
	EXPECT_EQ(Map(4096, 256, 2, 2, 0, 0, 1), 1);
	EXPECT_EQ(count, 1u);
	// Page size 0 or 0-byte texels (nothing to divide by), a range past 32-bit page numbers.
	count = last = 0xDEAD;
	EXPECT_EQ(Map(0, 4, 8, 8, 0, 0, 1), 0);
	EXPECT_EQ(Map(4096, 0, 8, 8, 0, 0, 1), 0);
	EXPECT_EQ(Map(4096, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 1), 0);
	EXPECT_EQ(Map(4096, 4, 8, 8, UINT64_MAX - 8, 0, 1), 0);
	// A span reaching past the last page of the range.
	EXPECT_EQ(Map(4096, 4, 32, 32, 0, 8192, 1), 0);
	EXPECT_EQ(count, 0xDEADu);
	EXPECT_EQ(last, 0xDEADu);
}

} // namespace
