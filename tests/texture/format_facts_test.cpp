// The conversions over the shared pixel-format tables: the worked cases that depend on real
// format rows, and every format code through both 2D directions and the volume pair.
#include <gtest/gtest.h>

#include <algorithm>

#include "opencl/texture/texture_services.h"
#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

// Checks the format facts lookup and the twiddle entry points by format code, from hand-picked
// rows to the whole code range. The fixture clears the recorded messages before each test, so a
// test can compare the complete list with what its own calls produced. Destinations start out
// filled with kFill, which lets the tests tell bytes a call left alone from bytes it wrote.
class Formats : public ::testing::Test
{
protected:
	void SetUp() override { ClearMessages(); }
};

TEST_F(Formats, FactsOfTheRowsTheConversionsNameAreAsExpected)
{
	struct Case
	{
		uint32_t fmt;
		uint16_t bits;
		uint16_t propertyBytes;
		bool block;
		uint16_t blockBytes;
		uint8_t bw, bh;
	};
	// For block formats the property bytes are those of a whole block: 116 has 8 x 4 pixels at 2
	// bits, 64 bits or 8 bytes. Formats 217 and 237 report 0 bits because 16 bytes over 5 x 5 or
	// 12 x 10 pixels is no whole number of bits.
	const Case cases[] = {
	    {1, 128, 16, false, 0, 0, 0}, {24, 32, 4, false, 0, 0, 0}, {74, 8, 1, false, 0, 0, 0},
	    {173, 12, 1, false, 0, 0, 0}, {116, 2, 8, true, 8, 8, 4},  {117, 4, 8, true, 8, 4, 4},
	    {98, 8, 16, true, 16, 4, 4},  {217, 0, 0, true, 16, 5, 5}, {237, 0, 0, true, 16, 12, 10},
	};
	for (const Case& c : cases)
	{
		TEXTURE_FORMAT_FACTS f;
		ASSERT_EQ(TextureGetFormatFacts(c.fmt, &f), 1) << c.fmt;
		EXPECT_EQ(f.ui16BitsPerPixel, c.bits) << c.fmt;
		EXPECT_EQ(f.ui16PropertyBytesPerPixel, c.propertyBytes) << c.fmt;
		EXPECT_EQ(f.bBlockCompressed, c.block) << c.fmt;
		if (c.block)
		{
			EXPECT_EQ(f.ui16BlockBytes, c.blockBytes) << c.fmt;
			EXPECT_EQ(f.ui8BlockWidth, c.bw) << c.fmt;
			EXPECT_EQ(f.ui8BlockHeight, c.bh) << c.fmt;
		}
	}
	TEXTURE_FORMAT_FACTS f;
	// 0 and 253 lie just outside the known codes, 1 to 252.
	EXPECT_EQ(TextureGetFormatFacts(0, &f), 0);
	EXPECT_EQ(TextureGetFormatFacts(253, &f), 0);
	EXPECT_EQ(TextureGetFormatFacts(24, nullptr), 0);
}

TEST_F(Formats, WorkedRefusalsAndMessages)
{
	std::vector<uint8_t> src(8 * 8 * 16, 1), dst(8 * 8 * 16, kFill);
	EXPECT_EQ(VLTTwiddleTexture(0, 4, 4, 4, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTTwiddleTexture(253, 4, 4, 4, dst.data(), src.data()), 0);
	// Refused at 8 x 8 yet accepted at 7 x 5 below, so the outcome depends on the size as well as
	// the format.
	EXPECT_EQ(VLTTwiddleTexture(173, 8, 8, 8, dst.data(), src.data()), 0);
	EXPECT_TRUE(Messages().empty());
	EXPECT_EQ(VLTTwiddleTexture(82, 7, 5, 7, dst.data(), src.data()), 0);
	EXPECT_EQ(Messages(),
	          std::vector<std::string>{"VLTTwiddleTexture: Unknown twiddle block size 0 fmt 82"});
	// Has to run before the last call, which succeeds and writes to dst.
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
	EXPECT_EQ(VLTTwiddleTexture(173, 7, 5, 7, dst.data(), src.data()), 1);
}

TEST_F(Formats, UnchangedBlockCopies)
{
	const std::vector<uint8_t> src = Pattern(256, 1);
	// Sizes count whole blocks: 16 x 16 of format 117 is 4 x 4 blocks of 8 bytes, 128; format 116
	// has 2 x 4 blocks, 64; a 2 x 2 image still takes one full block, 8.
	const struct
	{
		uint32_t fmt, w, h;
		size_t bytes;
	} cases[] = {{117, 16, 16, 128}, {116, 16, 16, 64}, {117, 2, 2, 8}};
	for (const auto& c : cases)
	{
		std::vector<uint8_t> dst(256, kFill);
		ASSERT_EQ(VLTTwiddleTexture(c.fmt, c.w, c.h, c.w, dst.data(), src.data()), 1);
		EXPECT_TRUE(std::equal(src.begin(), src.begin() + c.bytes, dst.begin()));
		EXPECT_EQ(std::count(dst.begin() + c.bytes, dst.end(), kFill), long(256 - c.bytes));
	}
}

// Every code from 0 to 253 at a power-of-two and an odd size, in buffers sized for the largest
// unit: each call either refuses without writing or converts within the buffers.
TEST_F(Formats, EveryFormatCodeStaysInsideItsBuffers)
{
	const std::vector<uint8_t> src = Pattern(64 * 64 * 128, 2);
	std::vector<uint8_t> dst(64 * 64 * 128, kFill);
	for (uint32_t fmt = 0; fmt <= 253; fmt++)
	{
		for (const auto& s : {std::pair<uint32_t, uint32_t>{8, 8}, {7, 5}})
		{
			const int r =
			    VLTTwiddleTexture(fmt, s.first, s.second, s.first, dst.data(), src.data());
			const int u =
			    VLTUntwiddleTexture(fmt, s.first, s.second, s.first, dst.data(), src.data());
			const int v =
			    VLTTwiddleVolumeTexture(fmt, s.first, s.second, 3, dst.data(), src.data());
			const int w =
			    VLTUntwiddleVolumeTexture(fmt, s.first, s.second, 3, 0, 3, dst.data(), src.data());
			// The region starts at the origin of an 8 x 8 surface, so the 7 x 5 case covers only
			// part of it.
			const int g = VLTTwiddleTextureRegion(fmt, 0, 0, s.first, s.second, 8, 8, s.first,
			                                      dst.data(), src.data());
			const bool known = fmt >= 1 && fmt <= 252;
			// The volume pair must accept every known code at both sizes. The 2D results are
			// checked only for unknown codes, since a known format may be refused there, as 173 is
			// at 8 x 8.
			EXPECT_EQ(v, known ? 1 : 0) << fmt;
			EXPECT_EQ(w, known ? 1 : 0) << fmt;
			if (!known)
			{
				EXPECT_EQ(r | u | g, 0) << fmt;
			}
		}
	}
}

} // namespace
