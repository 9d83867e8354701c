// The texel-level conversions (every fast path, through every kernel set this machine runs)
// against the per-texel reference order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "opencl/texture/twiddle_convert.h"
#include "opencl/texture/twiddle_kernels.h"
#include "opencl/texture/twiddle_order.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

struct Shape
{
	uint32_t w, h, extraRow;
};

// Square, wide, tall, thin, non-power-of-two and tile-border shapes; with and without spare
// texels at the end of each linear row.
const Shape kShapes[] = {
    {1, 1, 0},   {2, 2, 0},   {4, 4, 0},  {8, 8, 0},    {16, 16, 1},  {32, 32, 0},
    {64, 64, 3}, {64, 1, 0},  {1, 64, 2}, {7, 1, 0},    {1, 7, 0},    {3, 5, 0},
    {5, 3, 1},   {4, 8, 0},   {8, 4, 0},  {128, 16, 0}, {16, 128, 5}, {100, 60, 0},
    {33, 31, 2}, {31, 33, 0}, {65, 2, 1}, {2, 65, 0},   {96, 40, 7},  {256, 8, 0},
};

const uint32_t kTexelSizes[] = {1, 2, 3, 4, 5, 6, 8, 12, 16, 32};

const char* KernelsName(TWIDDLE_KERNELS e)
{
	switch (e)
	{
	case TWIDDLE_KERNELS_PORTABLE: return "Portable";
	case TWIDDLE_KERNELS_SSE2: return "Sse2";
	case TWIDDLE_KERNELS_AVX2: return "Avx2";
	}
	return "Unknown";
}

// Every kernel set this build has and this processor runs.
std::vector<TWIDDLE_KERNELS> AvailableKernels()
{
	std::vector<TWIDDLE_KERNELS> sets;
	for (TWIDDLE_KERNELS e : {TWIDDLE_KERNELS_PORTABLE, TWIDDLE_KERNELS_SSE2, TWIDDLE_KERNELS_AVX2})
	{
		if (TwiddleKernelsAvailable(e))
		{
			sets.push_back(e);
		}
	}
	return sets;
}

class TexelConversion : public ::testing::TestWithParam<std::tuple<TWIDDLE_KERNELS, uint32_t>>
{
protected:
	TWIDDLE_KERNELS k = std::get<0>(GetParam());
};

TEST_P(TexelConversion, TwiddleMatchesReferenceAndKeepsPadding)
{
	const uint32_t n = std::get<1>(GetParam());
	for (const Shape& s : kShapes)
	{
		const size_t row = s.w + s.extraRow;
		size_t surface;
		ASSERT_TRUE(TwiddleSurfaceBytes(s.w, s.h, n, &surface));
		const std::vector<uint8_t> src = Pattern(row * s.h * n, s.w * 131 + s.h + n);
		std::vector<uint8_t> got(surface, kFill), want(surface, kFill);
		TwiddleTexelsWith(k, got.data(), src.data(), s.w, s.h, row, n);
		RefTwiddle(want.data(), src.data(), s.w, s.h, row, n);
		ASSERT_EQ(got, want) << s.w << "x" << s.h << " row " << row << " texel " << n;
	}
}

TEST_P(TexelConversion, UntwiddleMatchesReferenceAndKeepsRowTails)
{
	const uint32_t n = std::get<1>(GetParam());
	for (const Shape& s : kShapes)
	{
		const size_t row = s.w + s.extraRow;
		size_t surface;
		ASSERT_TRUE(TwiddleSurfaceBytes(s.w, s.h, n, &surface));
		const std::vector<uint8_t> src = Pattern(surface, s.w * 7 + s.h * 3 + n);
		std::vector<uint8_t> got(row * s.h * n, kFill), want(row * s.h * n, kFill);
		UntwiddleTexelsWith(k, got.data(), src.data(), s.w, s.h, row, n);
		RefUntwiddle(want.data(), src.data(), s.w, s.h, row, n);
		ASSERT_EQ(got, want) << s.w << "x" << s.h << " row " << row << " texel " << n;
	}
}

TEST_P(TexelConversion, RoundTripGivesTheImageBack)
{
	const uint32_t n = std::get<1>(GetParam());
	for (const Shape& s : kShapes)
	{
		size_t surface;
		ASSERT_TRUE(TwiddleSurfaceBytes(s.w, s.h, n, &surface));
		const std::vector<uint8_t> image = Pattern(size_t(s.w) * s.h * n, s.w + s.h * 17 + n);
		std::vector<uint8_t> twiddled(surface, kFill), back(image.size(), kFill);
		TwiddleTexelsWith(k, twiddled.data(), image.data(), s.w, s.h, s.w, n);
		UntwiddleTexelsWith(k, back.data(), twiddled.data(), s.w, s.h, s.w, n);
		ASSERT_EQ(back, image) << s.w << "x" << s.h << " texel " << n;
	}
}

INSTANTIATE_TEST_SUITE_P(
    TexelSizes, TexelConversion,
    ::testing::Combine(::testing::ValuesIn(AvailableKernels()), ::testing::ValuesIn(kTexelSizes)),
    [](const ::testing::TestParamInfo<TexelConversion::ParamType>& info) {
	    return std::string(KernelsName(std::get<0>(info.param))) + "_" +
	           std::to_string(std::get<1>(info.param));
    });

// The larger cases below run once per kernel set.
class TexelConversionKernels : public ::testing::TestWithParam<TWIDDLE_KERNELS>
{
protected:
	TWIDDLE_KERNELS k = GetParam();
};

INSTANTIATE_TEST_SUITE_P(Kernels, TexelConversionKernels, ::testing::ValuesIn(AvailableKernels()),
                         [](const ::testing::TestParamInfo<TWIDDLE_KERNELS>& info) {
	                         return std::string(KernelsName(info.param));
                         });

TEST(TexelConversion, PublicEntriesUseTheBestSet)
{
	EXPECT_TRUE(TwiddleKernelsAvailable(TWIDDLE_KERNELS_PORTABLE));
	EXPECT_TRUE(TwiddleKernelsAvailable(TwiddleKernelsBest()));
	const std::vector<TWIDDLE_KERNELS> sets = AvailableKernels();
	EXPECT_EQ(TwiddleKernelsBest(), sets.back());
}

TEST_P(TexelConversionKernels, LargeSurfacesUseWholeTilesInBothDirections)
{
	// Many full tiles and several squares, with and without spare texels at the end of each row,
	// for every texel size the vector paths serve.
	// 56 and 200 texels across leave an odd number of 8-texel blocks in each band.
	const Shape shapes[] = {{512, 256, 0}, {256, 512, 3}, {128, 128, 1}, {64, 256, 16},
	                        {56, 24, 1},   {200, 72, 0}};
	for (uint32_t n : {1u, 2u, 4u, 8u, 16u})
	{
		for (const Shape& s : shapes)
		{
			const size_t row = s.w + s.extraRow;
			const std::vector<uint8_t> image = Pattern(row * s.h * n, n + s.w);
			size_t surface;
			ASSERT_TRUE(TwiddleSurfaceBytes(s.w, s.h, n, &surface));
			std::vector<uint8_t> got(surface, kFill), want(surface, kFill);
			TwiddleTexelsWith(k, got.data(), image.data(), s.w, s.h, row, n);
			RefTwiddle(want.data(), image.data(), s.w, s.h, row, n);
			ASSERT_EQ(got, want) << s.w << "x" << s.h << " row " << row << " texel " << n;
			std::vector<uint8_t> back(image.size(), kFill), wantBack(image.size(), kFill);
			UntwiddleTexelsWith(k, back.data(), got.data(), s.w, s.h, row, n);
			RefUntwiddle(wantBack.data(), got.data(), s.w, s.h, row, n);
			ASSERT_EQ(back, wantBack) << s.w << "x" << s.h << " row " << row << " texel " << n;
		}
	}
}

TEST(TexelConversion, SurfacesBeyondTheCacheConvertExactly)
{
	// 64 MiB surfaces, past a processor's share of the last-level cache on common machines, so
	// that they are written with streaming stores: the 8-byte one untwiddles through the staging
	// panel, the 16-byte one straight. Checked texel by texel against the order's definition.
	struct Case
	{
		uint32_t w, h, n;
	};
	for (const Case& c : {Case{4096, 2048, 8}, Case{2048, 2048, 16}})
	{
		const std::vector<uint8_t> image = Pattern(size_t(c.w) * c.h * c.n, c.n);
		std::vector<uint8_t> twiddled(image.size(), kFill);
		TwiddleTexels(twiddled.data(), image.data(), c.w, c.h, c.w, c.n);
		const uint32_t bx = Log2Ceil(c.w), by = Log2Ceil(c.h);
		for (uint32_t y = 0; y < c.h; y++)
		{
			for (uint32_t x = 0; x < c.w; x++)
			{
				ASSERT_EQ(memcmp(twiddled.data() + RefIndex2D(x, y, bx, by) * c.n,
				                 image.data() + (size_t(y) * c.w + x) * c.n, c.n),
				          0)
				    << "texel " << c.n << " at " << x << ", " << y;
			}
		}
		std::vector<uint8_t> back(image.size(), kFill);
		UntwiddleTexels(back.data(), twiddled.data(), c.w, c.h, c.w, c.n);
		ASSERT_TRUE(back == image) << "texel " << c.n;
	}
}

TEST(TexelConversion, LargeSurfacesConvertExactlyOnAndOffLineBoundaries)
{
	// 8 MiB surfaces of every vector texel size, at least four times a core's second-level
	// cache on common machines, so that they are written with streaming stores: starting on a
	// page, and 16, 32 and 48 bytes past one as an application's host pointer does, where every
	// tile and row straddles lines it shares with its neighbours; 16 bytes past it with a row
	// pitch that is not a whole number of lines (each row starting elsewhere in its line), 8 bytes
	// past it (not on 16 bytes), and odd sizes that leave partial tiles and block pairs at the
	// edges. Source and destination start the same distance past a page; the bytes around the
	// written range keep their fill. Each surface runs through every kernel set against one
	// reference: the order's definition when twiddling, the image itself when untwiddling that.
	struct Shape
	{
		uint32_t w, h, extraRow;
		std::vector<size_t> offsets;
	};
	struct Size
	{
		uint32_t w, h, n;
	};
	constexpr size_t kPage = 4096, kGuard = 128;
	for (const Size& z : {Size{4096, 2048, 1}, Size{2048, 2048, 2}, Size{2048, 1024, 4},
	                      Size{1024, 1024, 8}, Size{1024, 512, 16}})
	{
		for (const Shape& c : {Shape{z.w, z.h, 0, {0, 16, 32, 48, 8}}, Shape{z.w, z.h, 1, {16}},
		                       Shape{z.w - 3, z.h - 5, 0, {48}}})
		{
			const size_t row = c.w + c.extraRow, imageBytes = row * c.h * z.n;
			size_t surface;
			ASSERT_TRUE(TwiddleSurfaceBytes(c.w, c.h, z.n, &surface));
			const std::vector<uint8_t> image = Pattern(imageBytes, z.n + c.w + c.extraRow);
			std::vector<uint8_t> want(surface, kFill), wantBack(image);
			RefTwiddle(want.data(), image.data(), c.w, c.h, row, z.n);
			for (uint32_t y = 0; y < c.h; y++)
			{
				// Texels past the width of each row are not written.
				std::fill_n(wantBack.begin() + (y * row + c.w) * z.n, c.extraRow * z.n, kFill);
			}
			std::vector<uint8_t> srcStore(std::max(surface, imageBytes) + kPage + 64);
			std::vector<uint8_t> dstStore(srcStore.size() + kGuard, kFill);
			const std::vector<uint8_t> fill(dstStore.size(), kFill);
			for (TWIDDLE_KERNELS k : AvailableKernels())
			{
				for (const size_t offset : c.offsets)
				{
					const auto at = [offset](std::vector<uint8_t>& v) {
						return v.data() + (kPage - reinterpret_cast<uintptr_t>(v.data()) % kPage) % kPage +
						       offset;
					};
					uint8_t* const src = at(srcStore);
					uint8_t* const dst = at(dstStore);
					const size_t before = size_t(dst - dstStore.data());
					const auto expect = [&](const std::vector<uint8_t>& written, const char* what) {
						const size_t after = dstStore.size() - before - written.size();
						ASSERT_TRUE(memcmp(dst, written.data(), written.size()) == 0 &&
						            memcmp(dstStore.data(), fill.data(), before) == 0 &&
						            memcmp(dst + written.size(), fill.data(), after) == 0)
						    << what << " " << KernelsName(k) << ", texel " << z.n << ", " << c.w
						    << "x" << c.h << " row " << row << ", offset " << offset;
					};

					memcpy(src, image.data(), imageBytes);
					std::fill(dstStore.begin(), dstStore.end(), kFill);
					TwiddleTexelsWith(k, dst, src, c.w, c.h, row, z.n);
					expect(want, "twiddle");

					memcpy(src, want.data(), surface);
					std::fill(dstStore.begin(), dstStore.end(), kFill);
					UntwiddleTexelsWith(k, dst, src, c.w, c.h, row, z.n);
					expect(wantBack, "untwiddle");
				}
			}
		}
	}
}

TEST_P(TexelConversionKernels, SubTileTexelsAtOddSizesAndUnalignedAddresses)
{
	// 1- and 2-byte sub-tiles whose rows and slots start at any byte: odd widths and heights leave
	// edges on both sides of whole sub-tiles and line tiles, odd row lengths and offsets put every
	// vector load and store off its alignment. The bytes around the written range keep their fill.
	struct Case
	{
		uint32_t w, h, extraRow;
		size_t srcOffset, dstOffset;
	};
	const Case cases[] = {{1000, 77, 3, 1, 3}, {131, 300, 0, 5, 0}, {67, 67, 1, 0, 7},
	                      {4099, 17, 2, 3, 1}, {16, 4100, 5, 2, 2}, {255, 129, 0, 0, 33}};
	constexpr size_t kGuard = 64;
	for (uint32_t n : {1u, 2u})
	{
		for (const Case& c : cases)
		{
			const size_t row = c.w + c.extraRow, imageBytes = row * c.h * n;
			size_t surface;
			ASSERT_TRUE(TwiddleSurfaceBytes(c.w, c.h, n, &surface));
			const std::vector<uint8_t> image = Pattern(imageBytes + c.srcOffset, c.w + c.h);
			std::vector<uint8_t> got(surface + c.dstOffset + kGuard, kFill), want(got.size(), kFill);
			TwiddleTexelsWith(k, got.data() + c.dstOffset, image.data() + c.srcOffset, c.w, c.h,
			                  row, n);
			RefTwiddle(want.data() + c.dstOffset, image.data() + c.srcOffset, c.w, c.h, row, n);
			ASSERT_EQ(got, want)
			    << "twiddle " << c.w << "x" << c.h << " row " << row << " texel " << n;

			const std::vector<uint8_t> slots = Pattern(surface + c.srcOffset, c.w * 3 + c.h);
			std::vector<uint8_t> back(imageBytes + c.dstOffset + kGuard, kFill);
			std::vector<uint8_t> wantBack(back.size(), kFill);
			UntwiddleTexelsWith(k, back.data() + c.dstOffset, slots.data() + c.srcOffset, c.w, c.h,
			                    row, n);
			RefUntwiddle(wantBack.data() + c.dstOffset, slots.data() + c.srcOffset, c.w, c.h, row, n);
			ASSERT_EQ(back, wantBack)
			    << "untwiddle " << c.w << "x" << c.h << " row " << row << " texel " << n;
		}
	}
}

TEST(TexelConversion, SurfaceBytesRefusesWhatCannotBeAddressed)
{
	size_t bytes = 0;
	EXPECT_TRUE(TwiddleSurfaceBytes(100, 60, 4, &bytes));
	EXPECT_EQ(bytes, 128u * 64 * 4);
	EXPECT_TRUE(TwiddleSurfaceBytes(3, 5, 1, &bytes));
	EXPECT_EQ(bytes, 32u);
	// A side above 2^31 pads to 2^32; with the other side and the texel size it overflows.
	EXPECT_FALSE(TwiddleSurfaceBytes(0x80000001u, 0x80000001u, 16, &bytes));
	EXPECT_FALSE(TwiddleSurfaceBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 1, &bytes));
	EXPECT_TRUE(TwiddleVolumeBytes(2, 8, 8, 1, &bytes));
	EXPECT_EQ(bytes, 4u * 8 * 8);
	EXPECT_FALSE(TwiddleVolumeBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, &bytes));
}

} // namespace
