// The 2D format entry points: path choice per format, the worked placements, block formats,
// refusals with their messages, and the checks that keep every write inside the surface.
#include <gtest/gtest.h>

#include <algorithm>

#include "opencl/texture/texture_services.h"
#include "opencl/texture/twiddle_order.h"
#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

constexpr uint32_t kFmt4Byte = 24, kFmt1Byte = 74, kFmt16Byte = 1, kR5G6B5 = 252, kYUV12 = 173;
constexpr uint32_t kBit1 = 82, kYUVPlanar = 199, kRaw24 = 183, kRaw64 = 184, kRaw256 = 186;
constexpr uint32_t kFixture48 = 60, kFixture96 = 10, kOddBlock = 250;

class VLT2D : public ::testing::Test
{
protected:
	void SetUp() override { ClearMessages(); }
};

// Twiddles an image whose texel i holds the 32-bit value i and returns the surface as values.
std::vector<uint32_t> TwiddleCounting(uint32_t w, uint32_t h, uint32_t slots)
{
	std::vector<uint32_t> src(size_t(w) * h), dst(slots, 0xFFFFFFFFu);
	for (uint32_t i = 0; i < src.size(); i++)
	{
		src[i] = i;
	}
	EXPECT_EQ(VLTTwiddleTexture(kFmt4Byte, w, h, w, dst.data(), src.data()), 1);
	return dst;
}

TEST_F(VLT2D, PlacesFourByEightAndEightByFourAsTheTable)
{
	const std::vector<uint32_t> tall = TwiddleCounting(4, 8, 32);
	const uint32_t row4[] = {16, 18, 24, 26};
	for (uint32_t x = 0; x < 4; x++)
	{
		EXPECT_EQ(tall[row4[x]], 4 * 4 + x);
	}
	const std::vector<uint32_t> wide = TwiddleCounting(8, 4, 32);
	const uint32_t row0[] = {0, 2, 8, 10, 16, 18, 24, 26};
	for (uint32_t x = 0; x < 8; x++)
	{
		EXPECT_EQ(wide[row0[x]], x);
	}
}

TEST_F(VLT2D, ThreeByFiveWritesFifteenSlotsOfAFourByEightSurface)
{
	const std::vector<uint32_t> dst = TwiddleCounting(3, 5, 32);
	EXPECT_EQ(dst[24], 4u * 3 + 2); // texel (2, 4)
	EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xFFFFFFFFu), 17);
}

TEST_F(VLT2D, OneByOneCopiesItsTexelForEveryTexelSize)
{
	for (uint32_t fmt :
	     {kFmt1Byte, kR5G6B5, kRaw24, kFmt4Byte, kFixture48, kRaw64, kFixture96, kFmt16Byte})
	{
		std::vector<uint8_t> src = Pattern(16, fmt), dst(32, kFill);
		ASSERT_EQ(VLTTwiddleTexture(fmt, 1, 1, 1, dst.data(), src.data()), 1) << fmt;
		std::vector<uint8_t> back(16, kFill);
		ASSERT_EQ(VLTUntwiddleTexture(fmt, 1, 1, 1, back.data(), dst.data()), 1) << fmt;
		size_t n = 0;
		while (n < 16 && dst[n] != kFill)
		{
			n++;
		}
		EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, dst.begin())) << fmt;
		EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, back.begin())) << fmt;
	}
}

struct FormatCase
{
	uint32_t fmt;
	uint32_t texelBytes;
};

// Formats of every texel size that both directions move per texel, at power-of-two and other
// sizes, with the row length equal to the width and larger.
TEST_F(VLT2D, RoundTripsAndMatchesReferenceForEveryTexelSize)
{
	const FormatCase formats[] = {{kFmt1Byte, 1},   {kR5G6B5, 2},    {kRaw24, 3},
	                              {kFmt4Byte, 4},   {kFixture48, 6}, {kRaw64, 8},
	                              {kFixture96, 12}, {kFmt16Byte, 16}};
	const uint32_t shapes[][3] = {{1, 1, 0},   {2, 2, 0},    {64, 1, 0}, {1, 64, 0},
	                              {3, 5, 0},   {100, 60, 0}, {32, 8, 8}, {37, 19, 4},
	                              {64, 64, 3}, {16, 128, 0}, {129, 3, 1}};
	for (const FormatCase& f : formats)
	{
		for (const auto& s : shapes)
		{
			const uint32_t w = s[0], h = s[1], row = s[0] + s[2], n = f.texelBytes;
			const std::vector<uint8_t> src = Pattern(size_t(row) * h * n, w + h + n);
			const size_t surface = (size_t(1) << Log2Ceil(w)) * (size_t(1) << Log2Ceil(h)) * n;
			std::vector<uint8_t> got(surface, kFill), want(surface, kFill);
			ASSERT_EQ(VLTTwiddleTexture(f.fmt, w, h, row, got.data(), src.data()), 1) << f.fmt;
			RefTwiddle(want.data(), src.data(), w, h, row, n);
			ASSERT_EQ(got, want) << "fmt " << f.fmt << " " << w << "x" << h << " row " << row;

			std::vector<uint8_t> back(size_t(row) * h * n, kFill), wantBack(back.size(), kFill);
			ASSERT_EQ(VLTUntwiddleTexture(f.fmt, w, h, row, back.data(), got.data()), 1);
			RefUntwiddle(wantBack.data(), got.data(), w, h, row, n);
			ASSERT_EQ(back, wantBack) << "fmt " << f.fmt << " " << w << "x" << h;
			for (uint32_t y = 0; y < h; y++)
			{
				ASSERT_TRUE(std::equal(src.begin() + size_t(y) * row * n,
				                       src.begin() + (size_t(y) * row + w) * n,
				                       back.begin() + size_t(y) * row * n));
			}
		}
	}
	EXPECT_TRUE(Messages().empty());
}

TEST_F(VLT2D, UntwiddleLeavesTheRestOfEachDestinationRow)
{
	std::vector<uint32_t> src(32 * 8);
	for (uint32_t i = 0; i < src.size(); i++)
	{
		src[i] = i;
	}
	std::vector<uint32_t> dst(40 * 8, 0xABABABABu);
	ASSERT_EQ(VLTUntwiddleTexture(kFmt4Byte, 32, 8, 40, dst.data(), src.data()), 1);
	for (uint32_t y = 0; y < 8; y++)
	{
		for (uint32_t x = 0; x < 40; x++)
		{
			const uint32_t v = dst[y * 40 + x];
			if (x < 32)
			{
				EXPECT_EQ(v, TwiddleIndex2D(x, y, 32, 8));
			}
			else
			{
				EXPECT_EQ(v, 0xABABABABu);
			}
		}
	}
}

TEST_F(VLT2D, FormatChoiceFollowsDescriptorThenPropertyRow)
{
	std::vector<uint8_t> src(8 * 8 * 16, 1), dst(8 * 8 * 16, kFill);
	struct Case
	{
		uint32_t fmt, w, h;
		int twiddled;
		const char* message;
	};
	const Case cases[] = {
	    {0, 4, 4, 0, nullptr},
	    {253, 4, 4, 0, nullptr},
	    {kYUV12, 8, 8, 0, nullptr},     // 12 bits: refused at power-of-two sizes, silently
	    {kYUV12, 7, 5, 1, nullptr},     // one byte per texel at other sizes
	    {kYUVPlanar, 8, 8, 1, nullptr}, // 16 bits in the descriptor
	    {kYUVPlanar, 7, 5, 0, "VLTTwiddleTexture: Unknown twiddle block size 0 fmt 199"},
	    {kBit1, 7, 5, 0, "VLTTwiddleTexture: Unknown twiddle block size 0 fmt 82"},
	    {kBit1, 8, 8, 0, nullptr},
	    {kRaw256, 8, 8, 0, nullptr},
	    {kRaw256, 7, 5, 0, "VLTTwiddleTexture: Unknown twiddle block size 32 fmt 186"},
	    {kOddBlock, 8, 8, 0, "VLTTwiddleTexture: Unknown compression format"},
	};
	for (const Case& c : cases)
	{
		ClearMessages();
		std::fill(dst.begin(), dst.end(), kFill);
		EXPECT_EQ(VLTTwiddleTexture(c.fmt, c.w, c.h, c.w, dst.data(), src.data()), c.twiddled)
		    << c.fmt;
		if (c.message)
		{
			EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
		}
		else
		{
			EXPECT_TRUE(Messages().empty()) << c.fmt;
		}
		if (!c.twiddled)
		{
			EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size())) << c.fmt;
		}
	}
	// 12-bit YUV at a non-power-of-two size moves exactly one byte per texel.
	std::vector<uint8_t> yuv = Pattern(35, 3), out(64, kFill), want(64, kFill);
	ASSERT_EQ(VLTTwiddleTexture(kYUV12, 7, 5, 7, out.data(), yuv.data()), 1);
	RefTwiddle(want.data(), yuv.data(), 7, 5, 7, 1);
	EXPECT_EQ(out, want);
}

TEST_F(VLT2D, UntwiddleRefusals)
{
	std::vector<uint8_t> src(8 * 8 * 16, 1), dst(8 * 8 * 16, kFill);
	EXPECT_EQ(VLTUntwiddleTexture(0, 4, 4, 4, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTUntwiddleTexture(kYUV12, 8, 8, 8, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTUntwiddleTexture(kBit1, 8, 8, 8, dst.data(), src.data()), 0);
	EXPECT_TRUE(Messages().empty());
	EXPECT_EQ(VLTUntwiddleTexture(kBit1, 7, 5, 7, dst.data(), src.data()), 0);
	EXPECT_EQ(Messages(),
	          std::vector<std::string>{"VLTUntwiddleTexture: Unsupported twiddle block size"});
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
}

TEST_F(VLT2D, ZeroSizeConvertsNothing)
{
	std::vector<uint8_t> src(64, 1), dst(64, kFill);
	for (uint32_t fmt : {kFmt4Byte, kFmt1Byte, 117u, 98u})
	{
		EXPECT_EQ(VLTTwiddleTexture(fmt, 0, 4, 4, dst.data(), src.data()), 1);
		EXPECT_EQ(VLTTwiddleTexture(fmt, 4, 0, 4, dst.data(), src.data()), 1);
		EXPECT_EQ(VLTUntwiddleTexture(fmt, 0, 4, 4, dst.data(), src.data()), 1);
	}
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), 64);
}

TEST_F(VLT2D, RowLengthShorterThanTheRowIsRefused)
{
	std::vector<uint8_t> src(64 * 4, 1), dst(64 * 4, kFill);
	EXPECT_EQ(VLTTwiddleTexture(kFmt4Byte, 8, 8, 4, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTUntwiddleTexture(kFmt4Byte, 8, 8, 4, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTTwiddleTexture(98, 16, 16, 8, dst.data(), src.data()), 0);
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
}

TEST_F(VLT2D, SurfacesBeyondTheAddressSpaceAreRefused)
{
	uint8_t texel[16] = {};
	EXPECT_EQ(VLTTwiddleTexture(kFmt16Byte, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, texel, texel),
	          0);
	EXPECT_EQ(VLTUntwiddleTexture(kFmt16Byte, 0x80000001u, 0x80000001u, 0x80000001u, texel, texel),
	          0);
}

// ---- Block-compressed formats ----

// Blocks of `bytes` bytes whose first byte is the block's linear index.
std::vector<uint8_t> NumberedBlocks(uint32_t count, uint32_t bytes)
{
	std::vector<uint8_t> v(size_t(count) * bytes, 0);
	for (uint32_t i = 0; i < count; i++)
	{
		for (uint32_t b = 0; b < bytes; b++)
		{
			v[size_t(i) * bytes + b] = uint8_t(i + b * 17);
		}
	}
	return v;
}

TEST_F(VLT2D, FourByFourBlocksOfTwentyByTwelve)
{
	// N = 5, M = 3: a block surface of 8 x 4 = 32 blocks, 15 of them written.
	const std::vector<uint8_t> src = NumberedBlocks(15, 16);
	std::vector<uint8_t> dst(32 * 16, kFill);
	ASSERT_EQ(VLTTwiddleTexture(98, 20, 12, 20, dst.data(), src.data()), 1);
	uint32_t written = 0;
	for (uint32_t i = 0; i < 32; i++)
	{
		written += dst[i * 16 + 1] != kFill;
	}
	EXPECT_EQ(written, 15u);
	for (uint32_t v = 0; v < 3; v++)
	{
		for (uint32_t u = 0; u < 5; u++)
		{
			const uint64_t t = RefIndex2D(u, v, 3, 2);
			EXPECT_TRUE(std::equal(src.begin() + (u + v * 5) * 16,
			                       src.begin() + (u + v * 5 + 1) * 16, dst.begin() + t * 16));
		}
	}
}

TEST_F(VLT2D, FiveByFiveAndFiveByFourBlocks)
{
	// 10 x 10 in 5 x 5 blocks: N = M = 2, blocks 0..3 hold (0,0), (0,1), (1,0), (1,1).
	const std::vector<uint8_t> src = NumberedBlocks(4, 16);
	std::vector<uint8_t> dst(8 * 16, kFill);
	ASSERT_EQ(VLTTwiddleTexture(217, 10, 10, 10, dst.data(), src.data()), 1);
	const uint32_t order[] = {0, 2, 1, 3}; // linear index u + 2v of (0,0), (0,1), (1,0), (1,1)
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_TRUE(std::equal(src.begin() + order[i] * 16, src.begin() + order[i] * 16 + 16,
		                       dst.begin() + i * 16));
	}
	EXPECT_EQ(std::count(dst.begin() + 64, dst.end(), kFill), 64);

	// 8 x 12 in 5 x 4 blocks: N = 2, M = 3, a 2 x 4 block surface; block (1, 2) at index 6.
	const std::vector<uint8_t> src2 = NumberedBlocks(6, 16);
	std::vector<uint8_t> dst2(8 * 16, kFill);
	ASSERT_EQ(VLTTwiddleTexture(215, 8, 12, 8, dst2.data(), src2.data()), 1);
	EXPECT_TRUE(std::equal(src2.begin() + 5 * 16, src2.begin() + 6 * 16, dst2.begin() + 6 * 16));
	EXPECT_EQ(std::count(dst2.begin() + 7 * 16, dst2.end(), kFill), 16); // (?, 3) is padding
}

TEST_F(VLT2D, BlockFormatsRoundTrip)
{
	// Formats reordered block by block in both directions (118 to 123 are not: their two
	// directions move different bytes).
	const uint32_t formats[] = {95, 98, 124, 133, 213, 216, 227, 240};
	const uint32_t sizes[][3] = {{4, 4, 0},   {20, 12, 0}, {7, 3, 0},
	                             {64, 32, 8}, {1, 1, 0},   {100, 60, 12}};
	for (uint32_t fmt : formats)
	{
		TEXTURE_FORMAT_FACTS f;
		ASSERT_EQ(TextureGetFormatFacts(fmt, &f), 1);
		for (const auto& s : sizes)
		{
			const uint32_t w = s[0], h = s[1], row = s[0] + s[2];
			const uint32_t n = (w + f.ui8BlockWidth - 1) / f.ui8BlockWidth;
			const uint32_t m = (h + f.ui8BlockHeight - 1) / f.ui8BlockHeight;
			const uint32_t o = (row + f.ui8BlockWidth - 1) / f.ui8BlockWidth;
			const std::vector<uint8_t> src = Pattern(size_t(o) * m * f.ui16BlockBytes, fmt + w);
			const size_t surface =
			    (size_t(1) << Log2Ceil(n)) * (size_t(1) << Log2Ceil(m)) * f.ui16BlockBytes;
			std::vector<uint8_t> tw(surface, kFill), want(surface, kFill);
			ASSERT_EQ(VLTTwiddleTexture(fmt, w, h, row, tw.data(), src.data()), 1);
			RefTwiddle(want.data(), src.data(), n, m, o, f.ui16BlockBytes);
			ASSERT_EQ(tw, want) << fmt << " " << w << "x" << h;
			std::vector<uint8_t> back(src.size(), kFill), wantBack(src.size(), kFill);
			ASSERT_EQ(VLTUntwiddleTexture(fmt, w, h, row, back.data(), tw.data()), 1);
			RefUntwiddle(wantBack.data(), tw.data(), n, m, o, f.ui16BlockBytes);
			ASSERT_EQ(back, wantBack) << fmt << " " << w << "x" << h;
		}
	}
}

TEST_F(VLT2D, UnchangedBlockCopies)
{
	struct Case
	{
		uint32_t fmt, w, h;
		bool twiddle;
		size_t bytes;
	};
	const Case cases[] = {
	    {117, 16, 16, true, 128},
	    {116, 16, 16, true, 64},
	    {117, 2, 2, true, 8},
	    {117, 7, 3, false, 16},
	    {118, 16, 8, false, 32},
	    {119, 5, 5, false, 32},
	    // Whole blocks also when twiddling sizes that are not block multiples.
	    {117, 7, 3, true, 16},
	    {117, 5, 5, true, 32},
	    {116, 9, 5, true, 32},
	};
	for (const Case& c : cases)
	{
		const std::vector<uint8_t> src = Pattern(256, c.fmt);
		std::vector<uint8_t> dst(256, kFill);
		const int r = c.twiddle ? VLTTwiddleTexture(c.fmt, c.w, c.h, 1, dst.data(), src.data())
		                        : VLTUntwiddleTexture(c.fmt, c.w, c.h, 1, dst.data(), src.data());
		ASSERT_EQ(r, 1) << c.fmt;
		EXPECT_TRUE(std::equal(src.begin(), src.begin() + c.bytes, dst.begin()))
		    << c.fmt << " " << c.w;
		EXPECT_EQ(std::count(dst.begin() + c.bytes, dst.end(), kFill), long(256 - c.bytes))
		    << c.fmt;
	}
}

// The size a caller gives its destination is the size the conversion writes within: for odd sizes
// of every kind of unit (texels of 1 to 16 bytes, 8- and 16-byte blocks of several shapes, and the
// whole blocks 116 and 117 copy unchanged) a destination of exactly the reported size is enough
// (the sanitizer sees any byte beyond), in a larger one nothing past it changes, and its last
// byte is written.
TEST_F(VLT2D, NothingIsWrittenPastTheReportedSize)
{
	EXPECT_EQ(VLTTwiddleTextureBytes(117, 7, 3), 16u) << "two whole 4 x 4 blocks";
	EXPECT_EQ(VLTTwiddleTextureBytes(117, 16, 16), 128u);
	EXPECT_EQ(VLTTwiddleTextureBytes(116, 9, 5), 32u) << "2 x 2 blocks of 8 x 4";
	EXPECT_EQ(VLTTwiddleTextureBytes(kFmt4Byte, 3, 5), 25u * 4) << "texel (2, 4) in slot 24 of a 4 x 8 surface";
	EXPECT_EQ(VLTTwiddleTextureBytes(kFmt4Byte, 4, 8), 32u * 4) << "the whole surface";
	EXPECT_EQ(VLTTwiddleTextureBytes(98, 20, 12), 21u * 16) << "block (4, 2) in slot 20 of an 8 x 4 block surface";
	EXPECT_EQ(VLTTwiddleTextureBytes(kYUV12, 12, 8), 96u) << "a row of 1.5 x 8 bytes stays within 12 x 8";
	EXPECT_EQ(VLTTwiddleTextureBytes(0, 4, 4), 0u) << "refused format";
	EXPECT_EQ(VLTTwiddleTextureBytes(kFmt4Byte, 0, 4), 0u) << "empty image";
	const uint32_t formats[] = {116, 117, 95, 98, 118, 217, 227, kFmt1Byte, kR5G6B5, kRaw24, kFmt4Byte, kFmt16Byte};
	const std::vector<uint8_t> src = Pattern(16 * 16 * 16 * 4, 3);
	constexpr size_t kGuard = 64;
	for (uint32_t fmt : formats)
	{
		for (uint32_t w = 1; w <= 9; w += 2)
		{
			for (uint32_t h = 1; h <= 9; h += 2)
			{
				SCOPED_TRACE(::testing::Message() << "format " << fmt << " " << w << " x " << h);
				const size_t bytes = VLTTwiddleTextureBytes(fmt, w, h);
				ASSERT_NE(bytes, 0u);
				std::vector<uint8_t> exact(bytes, kFill);
				ASSERT_EQ(VLTTwiddleTexture(fmt, w, h, w, exact.data(), src.data()), 1);
				std::vector<uint8_t> guarded(bytes + kGuard, kFill);
				ASSERT_EQ(VLTTwiddleTexture(fmt, w, h, w, guarded.data(), src.data()), 1);
				EXPECT_TRUE(std::equal(exact.begin(), exact.end(), guarded.begin()));
				EXPECT_EQ(std::count(guarded.begin() + long(bytes), guarded.end(), kFill), long(kGuard));
				// The last byte reported is written: the size is no larger than it needs to be.
				std::vector<uint8_t> other(bytes + kGuard, uint8_t(~kFill));
				ASSERT_EQ(VLTTwiddleTexture(fmt, w, h, w, other.data(), src.data()), 1);
				EXPECT_TRUE(guarded[bytes - 1] != kFill || other[bytes - 1] != uint8_t(~kFill));
			}
		}
	}
	// A size the conversion refuses reports 0: 12-bit YUV at power-of-two sizes.
	EXPECT_EQ(VLTTwiddleTextureBytes(kYUV12, 8, 8), 0u);
	EXPECT_EQ(VLTTwiddleTexture(kYUV12, 8, 8, 8, nullptr, src.data()), 0);
}

TEST_F(VLT2D, DirectionsDifferForFormats118To123)
{
	// 119 is reordered when twiddled but copied unchanged when untwiddled.
	const std::vector<uint8_t> src = NumberedBlocks(4, 8);
	std::vector<uint8_t> tw(4 * 8, kFill), back(4 * 8, kFill);
	ASSERT_EQ(VLTTwiddleTexture(119, 8, 8, 8, tw.data(), src.data()), 1);
	EXPECT_TRUE(std::equal(src.begin() + 8, src.begin() + 16, tw.begin() + 16)); // (1,0) -> 2
	ASSERT_EQ(VLTUntwiddleTexture(119, 8, 8, 8, back.data(), tw.data()), 1);
	EXPECT_EQ(back, tw);

	// 120 untwiddles as 8-byte texels of its property row: 35 texels at 7 x 5, refused at 8 x 8.
	const std::vector<uint8_t> surface = Pattern(8 * 8 * 8, 120);
	std::vector<uint8_t> lin(7 * 5 * 8, kFill), want(7 * 5 * 8, kFill);
	ASSERT_EQ(VLTUntwiddleTexture(120, 7, 5, 7, lin.data(), surface.data()), 1);
	RefUntwiddle(want.data(), surface.data(), 7, 5, 7, 8);
	EXPECT_EQ(lin, want);
	EXPECT_EQ(VLTUntwiddleTexture(120, 8, 8, 8, lin.data(), surface.data()), 0);
}

// ---- Rectangles ----

TEST_F(VLT2D, RegionWorkedExample)
{
	std::vector<uint32_t> surface(16, 0xEEEEEEEEu);
	const uint32_t src[] = {100, 101, 102, 103};
	ASSERT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 1, 1, 2, 2, 4, 4, 2, surface.data(), src), 1);
	const uint32_t slots[] = {3, 9, 6, 12};
	for (uint32_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(surface[slots[i]], 100 + i);
		surface[slots[i]] = 0xEEEEEEEEu;
	}
	EXPECT_EQ(std::count(surface.begin(), surface.end(), 0xEEEEEEEEu), 16);
}

TEST_F(VLT2D, RegionsMatchTheWholeImagePlacement)
{
	// Rectangles anywhere inside, including those touching the right and bottom borders, land
	// where twiddling the whole image puts those texels.
	const uint32_t surfaces[][2] = {{16, 16}, {32, 8}, {8, 32}, {1, 16}, {64, 64}};
	for (const auto& s : surfaces)
	{
		const uint32_t W = s[0], H = s[1];
		const std::vector<uint8_t> image = Pattern(size_t(W) * H * 2, W + H);
		std::vector<uint8_t> whole(image.size());
		ASSERT_EQ(VLTTwiddleTexture(kR5G6B5, W, H, W, whole.data(), image.data()), 1);
		for (uint32_t probe = 0; probe < 20; probe++)
		{
			const uint32_t x = (probe * 7) % W, y = (probe * 5) % H;
			const uint32_t w = probe % 3 == 0 ? W - x : 1 + (probe * 3) % (W - x);
			const uint32_t h = probe % 4 == 0 ? H - y : 1 + (probe * 11) % (H - y);
			std::vector<uint8_t> dst(image.size(), kFill);
			ASSERT_EQ(VLTTwiddleTextureRegion(kR5G6B5, x, y, w, h, W, H, W, dst.data(),
			                                  image.data() + (size_t(y) * W + x) * 2),
			          1);
			for (uint32_t yy = 0; yy < H; yy++)
			{
				for (uint32_t xx = 0; xx < W; xx++)
				{
					const uint64_t t = RefIndex2D(xx, yy, Log2Ceil(W), Log2Ceil(H)) * 2;
					const bool inside = xx >= x && xx < x + w && yy >= y && yy < y + h;
					ASSERT_EQ(dst[t], inside ? whole[t] : kFill);
					ASSERT_EQ(dst[t + 1], inside ? whole[t + 1] : kFill);
				}
			}
		}
	}
}

TEST_F(VLT2D, RegionRefusals)
{
	std::vector<uint8_t> dst(64 * 4, kFill), src(64 * 4, 1);
	EXPECT_EQ(VLTTwiddleTextureRegion(0, 0, 0, 1, 1, 4, 4, 1, dst.data(), src.data()), 0);
	// Past the right or bottom border, or a surface whose size is not a power of two.
	EXPECT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 3, 0, 2, 1, 4, 4, 2, dst.data(), src.data()), 0);
	EXPECT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 0, 3, 1, 2, 4, 4, 1, dst.data(), src.data()), 0);
	EXPECT_EQ(
	    VLTTwiddleTextureRegion(kFmt4Byte, 0xFFFFFFFFu, 0, 2, 1, 4, 4, 2, dst.data(), src.data()),
	    0);
	EXPECT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 0, 0, 2, 2, 6, 4, 2, dst.data(), src.data()), 0);
	// A source row length shorter than the rectangle.
	EXPECT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 0, 0, 4, 2, 4, 4, 2, dst.data(), src.data()), 0);
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
	// Units under one byte and empty rectangles copy nothing and succeed.
	EXPECT_EQ(VLTTwiddleTextureRegion(kBit1, 0, 0, 4, 4, 4, 4, 4, dst.data(), src.data()), 1);
	EXPECT_EQ(VLTTwiddleTextureRegion(kFmt4Byte, 0, 0, 0, 4, 4, 4, 4, dst.data(), src.data()), 1);
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
}

TEST_F(VLT2D, RegionOfBlocks)
{
	// 4 x 4 blocks of 16 bytes: the rectangle (4, 4)-(12, 8) of a 16 x 16 surface is blocks
	// (1, 1) and (2, 1) of a 4 x 4 block surface.
	const std::vector<uint8_t> src = NumberedBlocks(2, 16);
	std::vector<uint8_t> dst(16 * 16, kFill);
	ASSERT_EQ(VLTTwiddleTextureRegion(98, 4, 4, 8, 4, 16, 16, 8, dst.data(), src.data()), 1);
	EXPECT_TRUE(
	    std::equal(src.begin(), src.begin() + 16, dst.begin() + RefIndex2D(1, 1, 2, 2) * 16));
	EXPECT_TRUE(std::equal(src.begin() + 16, src.end(), dst.begin() + RefIndex2D(2, 1, 2, 2) * 16));
	uint32_t untouched = 0;
	for (uint32_t b = 0; b < 16; b++)
	{
		untouched += std::count(dst.begin() + b * 16, dst.begin() + b * 16 + 16, kFill) == 16;
	}
	EXPECT_EQ(untouched, 14u);
	// 5 x 5 blocks on a 32-texel surface: 7 blocks across, which the index cannot address.
	EXPECT_EQ(VLTTwiddleTextureRegion(217, 0, 0, 5, 5, 32, 32, 5, dst.data(), src.data()), 0);
}

} // namespace
