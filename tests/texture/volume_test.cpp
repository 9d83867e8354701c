// Volume conversions and the copies between volumes and 2D textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

constexpr uint32_t kFmt4Byte = 24, kFmt1Byte = 74, kFmt16Byte = 1, kR5G6B5 = 252, kYUV12 = 173;
constexpr uint32_t kBit1 = 82, kRaw24 = 183, kRaw64 = 184, kRaw1024 = 188;

// Reference: every texel to V(x, y, z) of the padded volume.
std::vector<uint8_t> RefTwiddleVolume(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                                      uint32_t d, uint32_t n)
{
	const uint64_t pw = VolumePad(w), ph = VolumePad(h), pd = VolumePad(d);
	std::vector<uint8_t> dst(pw * ph * pd * n, kFill);
	for (uint32_t z = 0; z < d; z++)
	{
		for (uint32_t y = 0; y < h; y++)
		{
			for (uint32_t x = 0; x < w; x++)
			{
				memcpy(dst.data() + RefIndexVolume(x, y, z, pw, ph, pd) * n,
				       src.data() + (x + w * (y + size_t(h) * z)) * n, n);
			}
		}
	}
	return dst;
}

TEST(Volume, TwiddleMatchesReferenceAndRoundTrips)
{
	const uint32_t formats[][2] = {{kFmt1Byte, 1}, {kYUV12, 1}, {kR5G6B5, 2},     {kRaw24, 3},
	                               {kFmt4Byte, 4}, {kRaw64, 8}, {kFmt16Byte, 16}, {kRaw1024, 128}};
	const uint32_t sizes[][3] = {{2, 8, 8}, {4, 4, 4},  {8, 8, 2}, {1, 1, 1},
	                             {5, 3, 9}, {16, 4, 8}, {3, 17, 2}};
	for (const auto& f : formats)
	{
		for (const auto& s : sizes)
		{
			const uint32_t w = s[0], h = s[1], d = s[2], n = f[1];
			const std::vector<uint8_t> src = Pattern(size_t(w) * h * d * n, w * 9 + h * 3 + d + n);
			const std::vector<uint8_t> want = RefTwiddleVolume(src, w, h, d, n);
			std::vector<uint8_t> got(want.size(), kFill);
			ASSERT_EQ(VLTTwiddleVolumeTexture(f[0], w, h, d, got.data(), src.data()), 1);
			ASSERT_EQ(got, want) << f[0] << " " << w << "x" << h << "x" << d;
			std::vector<uint8_t> back(src.size(), kFill);
			ASSERT_EQ(VLTUntwiddleVolumeTexture(f[0], w, h, d, 0, d, back.data(), got.data()), 1);
			ASSERT_EQ(back, src) << f[0] << " " << w << "x" << h << "x" << d;
		}
	}
}

// Slice ranges that start and end inside micro-blocks (four slices deep), beyond the depth into
// the padding, and sizes that leave partial micro-blocks at every edge: the whole micro-blocks
// inside go through the slice kernels, the rest texel by texel.
TEST(Volume, SliceRangesAcrossMicroBlocks)
{
	const uint32_t formats[][2] = {{kFmt1Byte, 1}, {kR5G6B5, 2}, {kRaw24, 3},
	                               {kFmt4Byte, 4}, {kRaw64, 8}, {kFmt16Byte, 16}};
	const uint32_t w = 13, h = 9, d = 11;
	const uint64_t pw = VolumePad(w), ph = VolumePad(h), pd = VolumePad(d);
	const uint32_t ranges[][2] = {{0, 11}, {1, 6}, {3, 10}, {4, 4}, {5, 2}, {8, 8}, {0, 16}, {2, 100}};
	for (const auto& f : formats)
	{
		const uint32_t n = f[1];
		const std::vector<uint8_t> src = Pattern(size_t(w) * h * d * n, n + 3);
		const std::vector<uint8_t> twiddled = RefTwiddleVolume(src, w, h, d, n);
		for (const auto& range : ranges)
		{
			const uint64_t first = range[0], end = std::min<uint64_t>(first + range[1], pd);
			const size_t slice = size_t(w) * h * n;
			std::vector<uint8_t> want(slice * (end - first) + 64, kFill), got = want;
			for (uint64_t z = first; z < end; z++)
			{
				for (uint32_t y = 0; y < h; y++)
				{
					for (uint32_t x = 0; x < w; x++)
					{
						memcpy(want.data() + (z - first) * slice + (size_t(y) * w + x) * n,
						       twiddled.data() + RefIndexVolume(x, y, z, pw, ph, pd) * n, n);
					}
				}
			}
			ASSERT_EQ(VLTUntwiddleVolumeTexture(f[0], w, h, d, range[0], range[1], got.data(),
			                                    twiddled.data()),
			          1);
			ASSERT_EQ(got, want) << "format " << f[0] << ", slices " << range[0] << " + " << range[1];
		}
	}
}

// Volumes large enough to be written with streaming stores on common machines (8 MiB of texels and
// more): twiddling goes by bands of boxes of micro-blocks whose slots are one run, each row of
// micro-blocks streamed whole into a twiddled side on a line, each box (chunk, two side by side for
// 2-byte texels) built in a stage and streamed as one run into one off a line (but for 16-byte
// texels), chunks cut by the volume's edges with ordinary stores; untwiddling (but for 16-byte
// texels) stages the rows of each row of micro-blocks and streams them as whole lines: rows on a
// line, and rows of 2176 bytes off one, through the row stage, carrying a line from stage to stage
// where the rows start off a line (2176 bytes take several stages and leave micro-blocks past the
// last whole one, for every texel size); rows of 1088 bytes off a line through slabs, each slice's
// four rows staged as one run whose last line is carried to the slice's next run. The width cuts
// the chunks of 8-byte texels, the height and depth leave partial micro-blocks and cut chunks and
// bands, and the slice range that starts at slice 1 a partial micro-block ahead of the whole ones.
// The buffers start on a page, or one side 16 bytes past one; every byte around what is written
// keeps its fill.
TEST(Volume, LargeVolumesConvertExactlyOnAndOffLines)
{
	const uint32_t formats[][2] = {
	    {kFmt1Byte, 1}, {kR5G6B5, 2}, {kFmt4Byte, 4}, {kRaw64, 8}, {kFmt16Byte, 16}};
	const uint32_t shapes[][3] = {{1088, 62, 125}, {2176, 62, 63}};  // row bytes, height, depth
	const size_t placements[][2] = {{0, 0}, {16, 0}, {0, 16}};       // linear, twiddled side
	for (const auto& f : formats)
	{
		for (const auto& shape : shapes)
		{
			const uint32_t n = f[1], w = shape[0] / n, h = shape[1], d = shape[2];
			const size_t slice = size_t(w) * h * n;
			const std::vector<uint8_t> src = Pattern(slice * d, n + 11);
			const std::vector<uint8_t> want = RefTwiddleVolume(src, w, h, d, n);
			for (const auto& at : placements)
			{
				const std::string what = std::to_string(n) + "-byte texels, rows of " +
				                         std::to_string(shape[0]) + " bytes, linear side +" +
				                         std::to_string(at[0]) + ", twiddled side +" + std::to_string(at[1]);
				Placed linear(src.size(), at[0]), twiddled(want.size(), at[1]);
				linear.Fill(src);
				ASSERT_EQ(VLTTwiddleVolumeTexture(f[0], w, h, d, twiddled.data(), linear.data()), 1);
				ASSERT_TRUE(twiddled.Holds(want.data())) << "twiddle, " << what;

				Placed back(src.size(), at[0]);
				ASSERT_EQ(VLTUntwiddleVolumeTexture(f[0], w, h, d, 0, d, back.data(), twiddled.data()),
				          1);
				ASSERT_TRUE(back.Holds(src.data())) << "untwiddle, " << what;

				Placed tail(slice * (d - 1), at[0]);
				ASSERT_EQ(
				    VLTUntwiddleVolumeTexture(f[0], w, h, d, 1, d - 1, tail.data(), twiddled.data()), 1);
				ASSERT_TRUE(tail.Holds(src.data() + slice)) << "untwiddle from slice 1, " << what;
			}
		}
	}
}

TEST(Volume, PaddedLayouts)
{
	// 2 x 8 x 8 lies in 4 x 8 x 8 = 256 slots; 4 x 4 x 4 is one micro-block in V order.
	std::vector<uint8_t> src(2 * 8 * 8, 1), dst(300, kFill);
	ASSERT_EQ(VLTTwiddleVolumeTexture(kFmt1Byte, 2, 8, 8, dst.data(), src.data()), 1);
	EXPECT_EQ(std::count(dst.begin(), dst.begin() + 256, 1), 128);
	EXPECT_EQ(std::count(dst.begin() + 256, dst.end(), kFill), 300 - 256);

	std::vector<uint8_t> cube(64), out(64);
	for (uint32_t i = 0; i < 64; i++)
	{
		cube[i] = uint8_t(i);
	}
	ASSERT_EQ(VLTTwiddleVolumeTexture(kFmt1Byte, 4, 4, 4, out.data(), cube.data()), 1);
	for (uint32_t z = 0; z < 4; z++)
	{
		for (uint32_t y = 0; y < 4; y++)
		{
			for (uint32_t x = 0; x < 4; x++)
			{
				EXPECT_EQ(out[VLTGetVolumeTwiddleIndex(x, y, z, 4, 4, 4)], x + 4 * y + 16 * z);
			}
		}
	}
}

TEST(Volume, UntwiddleSliceRangeStopsAtThePaddedDepth)
{
	// 8 x 8 x 2 uses 8 x 8 x 4 slots; slices 1 to 5 asked, 1, 2 and 3 exist (2 and 3 padding).
	const std::vector<uint8_t> surface = Pattern(8 * 8 * 4, 5);
	std::vector<uint8_t> dst(8 * 8 * 5, kFill);
	ASSERT_EQ(VLTUntwiddleVolumeTexture(kFmt1Byte, 8, 8, 2, 1, 5, dst.data(), surface.data()), 1);
	for (uint32_t z = 1; z < 4; z++)
	{
		for (uint32_t y = 0; y < 8; y++)
		{
			for (uint32_t x = 0; x < 8; x++)
			{
				ASSERT_EQ(dst[(z - 1) * 64 + y * 8 + x], surface[RefIndexVolume(x, y, z, 8, 8, 4)]);
			}
		}
	}
	EXPECT_EQ(std::count(dst.begin() + 3 * 64, dst.end(), kFill), 2 * 64);

	// A count that would wrap a 32-bit end still stops at the padded depth.
	std::fill(dst.begin(), dst.end(), kFill);
	ASSERT_EQ(
	    VLTUntwiddleVolumeTexture(kFmt1Byte, 8, 8, 2, 1, 0xFFFFFFFFu, dst.data(), surface.data()),
	    1);
	EXPECT_EQ(std::count(dst.begin() + 3 * 64, dst.end(), kFill), 2 * 64);
	EXPECT_EQ(dst[3 * 64 - 1], surface[RefIndexVolume(7, 7, 3, 8, 8, 4)]);
	// First slice beyond the padded depth: nothing to do.
	std::fill(dst.begin(), dst.end(), kFill);
	ASSERT_EQ(VLTUntwiddleVolumeTexture(kFmt1Byte, 8, 8, 2, 4, 2, dst.data(), surface.data()), 1);
	EXPECT_EQ(std::count(dst.begin(), dst.end(), kFill), long(dst.size()));
}

TEST(Volume, RefusalsAndEmptyVolumes)
{
	std::vector<uint8_t> buf(256, kFill);
	const uint8_t src[64] = {};
	EXPECT_EQ(VLTTwiddleVolumeTexture(0, 4, 4, 4, buf.data(), src), 0);
	EXPECT_EQ(VLTUntwiddleVolumeTexture(253, 4, 4, 4, 0, 4, buf.data(), src), 0);
	EXPECT_EQ(VLTUntwiddleVolumeTexture(0, 0, 4, 4, 0, 4, buf.data(), src), 1); // empty first
	EXPECT_EQ(VLTTwiddleVolumeTexture(kBit1, 4, 4, 4, buf.data(), src), 1);     // no whole byte
	EXPECT_EQ(VLTTwiddleVolumeTexture(kFmt4Byte, 0, 4, 4, buf.data(), src), 1);
	EXPECT_EQ(
	    VLTTwiddleVolumeTexture(kFmt16Byte, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, buf.data(), src),
	    0);
	EXPECT_EQ(std::count(buf.begin(), buf.end(), kFill), 256);
}

// ---- Copies between volumes and 2D textures ----

TEST(VolumeCopy, BoxBetweenVolumes)
{
	// Source 6 x 5 x 7 (padded 8 x 8 x 8), destination 4 x 9 x 3 (padded 4 x 16 x 4), 4-byte
	// texels; box 3 x 4 x 2 from (2, 1, 3) to (1, 5, 1).
	const std::vector<uint8_t> src = Pattern(8 * 8 * 8 * 4, 1);
	std::vector<uint8_t> dst(4 * 16 * 4 * 4, kFill), want(dst);
	for (uint32_t k = 0; k < 2; k++)
	{
		for (uint32_t j = 0; j < 4; j++)
		{
			for (uint32_t i = 0; i < 3; i++)
			{
				memcpy(want.data() + RefIndexVolume(1 + i, 5 + j, 1 + k, 4, 16, 4) * 4,
				       src.data() + RefIndexVolume(2 + i, 1 + j, 3 + k, 8, 8, 8) * 4, 4);
			}
		}
	}
	ASSERT_EQ(VLTCopyVolumeRegion(4, 4, 6, 5, 7, 4, 9, 3, 3, 4, 2, 2, 1, 3, 1, 5, 1, dst.data(),
	                              src.data()),
	          1);
	EXPECT_EQ(dst, want);

	// A smaller destination texel takes the first bytes of each source texel.
	std::vector<uint8_t> narrow(4 * 16 * 4 * 2, kFill), wantNarrow(narrow);
	for (uint32_t i = 0; i < 3; i++)
	{
		memcpy(wantNarrow.data() + RefIndexVolume(i, 0, 0, 4, 16, 4) * 2,
		       src.data() + RefIndexVolume(i, 0, 0, 8, 8, 8) * 4, 2);
	}
	ASSERT_EQ(VLTCopyVolumeRegion(4, 2, 6, 5, 7, 4, 9, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0, narrow.data(),
	                              src.data()),
	          1);
	EXPECT_EQ(narrow, wantNarrow);
}

TEST(VolumeCopy, TextureRegionToVolumeAndBack)
{
	// A 10 x 6 texture, 2-byte texels, as linear rows of 12 and as a twiddled 16 x 8 surface.
	const uint32_t w = 10, h = 6, row = 12;
	const std::vector<uint8_t> linear = Pattern(row * h * 2, 2);
	std::vector<uint8_t> twiddled(16 * 8 * 2, kFill);
	RefTwiddle(twiddled.data(), linear.data(), w, h, row, 2);

	for (int bTwiddled : {0, 1})
	{
		// Region 5 x 3 from (4, 2) into slice 6 of a 8 x 8 x 7 volume at (2, 4).
		std::vector<uint8_t> vol(8 * 8 * 8 * 2, kFill), want(vol);
		for (uint32_t j = 0; j < 3; j++)
		{
			for (uint32_t i = 0; i < 5; i++)
			{
				memcpy(want.data() + RefIndexVolume(2 + i, 4 + j, 6, 8, 8, 8) * 2,
				       linear.data() + ((4 + i) + (2 + j) * row) * 2, 2);
			}
		}
		const uint8_t* pSrc = bTwiddled ? twiddled.data() : linear.data();
		ASSERT_EQ(VLTCopyTextureRegionToVolume(2, 2, w, h, 8, 8, 7, 5, 3, 4, 2, 2, 4, 6, bTwiddled,
		                                       row, vol.data(), pSrc),
		          1);
		ASSERT_EQ(vol, want) << bTwiddled;

		// And back out of the volume into a fresh texture of the same kind.
		std::vector<uint8_t> tex(bTwiddled ? twiddled.size() : linear.size(), kFill);
		ASSERT_EQ(VLTCopyVolumeRegionToTexture(2, 2, 8, 8, 7, w, h, 5, 3, 2, 4, 6, 4, 2, bTwiddled,
		                                       row, tex.data(), vol.data()),
		          1);
		for (uint32_t j = 0; j < 3; j++)
		{
			for (uint32_t i = 0; i < 5; i++)
			{
				const size_t at =
				    bTwiddled ? RefIndex2D(4 + i, 2 + j, 4, 3) : (4 + i) + (2 + j) * row;
				ASSERT_EQ(0, memcmp(tex.data() + at * 2, pSrc + at * 2, 2));
			}
		}
		EXPECT_EQ(std::count(tex.begin(), tex.end(), kFill), long(tex.size() - 30));
	}
}

TEST(VolumeCopy, Refusals)
{
	std::vector<uint8_t> a(8 * 8 * 8 * 4, 1), b(8 * 8 * 8 * 4, kFill);
	// Boxes reaching past a padded volume, in either volume and on each axis.
	EXPECT_EQ(
	    VLTCopyVolumeRegion(4, 4, 8, 8, 8, 8, 8, 8, 2, 1, 1, 7, 0, 0, 0, 0, 0, b.data(), a.data()),
	    0);
	EXPECT_EQ(
	    VLTCopyVolumeRegion(4, 4, 8, 8, 8, 8, 8, 8, 1, 1, 2, 0, 0, 0, 0, 0, 7, b.data(), a.data()),
	    0);
	EXPECT_EQ(
	    VLTCopyVolumeRegion(4, 4, 8, 8, 8, 4, 4, 4, 1, 5, 1, 0, 0, 0, 0, 0, 0, b.data(), a.data()),
	    0);
	EXPECT_EQ(VLTCopyVolumeRegion(4, 4, 8, 8, 8, 8, 8, 8, 1, 1, 1, 0xFFFFFFFFu, 0, 0, 0, 0, 0,
	                              b.data(), a.data()),
	          0);
	// A destination texel larger than the source texel would read past each source texel.
	EXPECT_EQ(
	    VLTCopyVolumeRegion(2, 4, 8, 8, 8, 8, 8, 8, 1, 1, 1, 0, 0, 0, 0, 0, 0, b.data(), a.data()),
	    0);
	// Linear texture rows: past the row length or the height.
	EXPECT_EQ(VLTCopyTextureRegionToVolume(4, 4, 8, 8, 8, 8, 8, 4, 1, 6, 0, 0, 0, 0, 0, 9, b.data(),
	                                       a.data()),
	          0);
	EXPECT_EQ(VLTCopyVolumeRegionToTexture(4, 4, 8, 8, 8, 8, 8, 1, 3, 0, 0, 0, 0, 6, 0, 8, b.data(),
	                                       a.data()),
	          0);
	// Twiddled texture: past the padded surface; volume slice past the padded depth.
	EXPECT_EQ(VLTCopyVolumeRegionToTexture(4, 4, 8, 8, 8, 5, 5, 2, 1, 0, 0, 0, 7, 0, 1, 0, b.data(),
	                                       a.data()),
	          0);
	EXPECT_EQ(VLTCopyTextureRegionToVolume(4, 4, 8, 8, 8, 8, 8, 1, 1, 0, 0, 0, 0, 8, 1, 0, b.data(),
	                                       a.data()),
	          0);
	EXPECT_EQ(std::count(b.begin(), b.end(), kFill), long(b.size()));
	// A destination texel of 0 bytes or an empty box copies nothing and succeeds.
	EXPECT_EQ(
	    VLTCopyVolumeRegion(4, 0, 8, 8, 8, 8, 8, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, b.data(), a.data()),
	    1);
	EXPECT_EQ(
	    VLTCopyVolumeRegion(4, 4, 8, 8, 8, 8, 8, 8, 0, 4, 4, 0, 0, 0, 0, 0, 0, b.data(), a.data()),
	    1);
	EXPECT_EQ(std::count(b.begin(), b.end(), kFill), long(b.size()));
}

} // namespace
