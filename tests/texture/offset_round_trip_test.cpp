// The format entry points with the linear and twiddled sides where applications and
// sub-allocations put them: both on a page, both 16, 32 or 48 bytes past one (two host buffers
// from malloc, or sub-allocations), or only the linear (host) side past one and the twiddled side
// on a page (an application's buffer against an image's storage). Every texel size, both
// directions, whole 2D levels, rectangles and volumes: each round trip gives the image back byte
// for byte, the twiddled bytes are the same at every placement, and nothing around the written
// range changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "opencl/texture/vlt_twiddle.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

struct Placement
{
	size_t linear, twiddled;  // bytes past a page
};

const Placement kPlacements[] = {{0, 0},  {16, 16}, {32, 32}, {48, 48},
                                 {16, 0}, {32, 0},  {48, 0}};

std::string Where(const Placement& p)
{
	return "linear +" + std::to_string(p.linear) + ", twiddled +" + std::to_string(p.twiddled);
}

struct Format
{
	uint32_t fmt, texelBytes;
};

// One format per texel size the conversions move (descriptor and property row agree).
const Format kFormats[] = {{74, 1}, {252, 2}, {183, 3}, {24, 4},
                           {60, 6}, {184, 8}, {10, 12}, {1, 16}};

// Large enough to be written with streaming stores on common processors (8 MiB surfaces for the
// vector texel sizes): the padded power-of-two shape, and one a few texels short of it on both
// sides, whose rows are not whole lines and whose runs and tiles end in part at the edges.
struct Shape
{
	uint32_t w, h;
};

std::vector<Shape> ShapesFor(uint32_t n)
{
	Shape full;
	switch (n)
	{
	case 1: full = {4096, 2048}; break;
	case 2: full = {2048, 2048}; break;
	case 4: full = {2048, 1024}; break;
	case 8: full = {1024, 1024}; break;
	case 16: full = {1024, 512}; break;
	default: full = {256, 128}; break;
	}
	return {full, {full.w - 3, full.h - 5}};
}

TEST(OffsetRoundTrip, WholeLevelsAtEveryPlacement)
{
	for (const Format& f : kFormats)
	{
		for (const Shape& s : ShapesFor(f.texelBytes))
		{
			const size_t n = f.texelBytes, imageBytes = size_t(s.w) * s.h * n;
			const std::vector<uint8_t> image = Pattern(imageBytes, s.w + s.h + f.fmt);
			const size_t surface = VLTTwiddleTextureBytes(f.fmt, s.w, s.h);
			ASSERT_GT(surface, 0u);
			std::vector<uint8_t> want(surface, kFill);
			RefTwiddle(want.data(), image.data(), s.w, s.h, s.w, uint32_t(n));
			for (const Placement& p : kPlacements)
			{
				const std::string what = "fmt " + std::to_string(f.fmt) + " " + std::to_string(s.w) +
				                         "x" + std::to_string(s.h) + ", " + Where(p);
				Placed linear(imageBytes, p.linear), twiddled(surface, p.twiddled);
				linear.Fill(image);
				ASSERT_EQ(VLTTwiddleTexture(f.fmt, s.w, s.h, s.w, twiddled.data(), linear.data()), 1);
				ASSERT_TRUE(twiddled.Holds(want)) << "twiddle, " << what;

				Placed back(imageBytes, p.linear);
				ASSERT_EQ(VLTUntwiddleTexture(f.fmt, s.w, s.h, s.w, back.data(), twiddled.data()), 1);
				ASSERT_TRUE(back.Holds(image)) << "untwiddle, " << what;
			}
		}
	}
}

TEST(OffsetRoundTrip, RectanglesAtEveryPlacement)
{
	// A rectangle of a second image written into the surface of the first; untwiddled, the image
	// is the first with that rectangle of the second.
	constexpr uint32_t W = 64, H = 32, x = 5, y = 3, w = 41, h = 22;
	for (const Format& f : kFormats)
	{
		const size_t n = f.texelBytes, imageBytes = size_t(W) * H * n;
		const std::vector<uint8_t> first = Pattern(imageBytes, f.fmt);
		const std::vector<uint8_t> second = Pattern(imageBytes, f.fmt + 1);
		std::vector<uint8_t> want = first;
		for (uint32_t r = y; r < y + h; r++)
		{
			const size_t at = (size_t(r) * W + x) * n;
			memcpy(want.data() + at, second.data() + at, w * n);
		}
		for (const Placement& p : kPlacements)
		{
			const std::string what = "fmt " + std::to_string(f.fmt) + ", " + Where(p);
			Placed source(imageBytes, p.linear), twiddled(imageBytes, p.twiddled);
			source.Fill(first);
			ASSERT_EQ(VLTTwiddleTexture(f.fmt, W, H, W, twiddled.data(), source.data()), 1) << what;
			source.Fill(second);
			ASSERT_EQ(VLTTwiddleTextureRegion(f.fmt, x, y, w, h, W, H, W, twiddled.data(),
			                                  source.data() + (size_t(y) * W + x) * n),
			          1)
			    << what;
			Placed back(imageBytes, p.linear);
			ASSERT_EQ(VLTUntwiddleTexture(f.fmt, W, H, W, back.data(), twiddled.data()), 1) << what;
			ASSERT_TRUE(back.Holds(want)) << "rectangle, " << what;
		}
	}
}

// Rectangles of a large surface through the region entry point, which moves the rectangle's part
// on aligned 64 x 64 squares as one walk in the surface's order (streamed, where the rectangle is
// large), and the strips around it in smaller squares and texel by texel: every texel lands where
// the bit rules put it, and no other byte of the surface changes. Rectangles whose source rows are
// longer than they are too (an application's row pitch).
TEST(OffsetRoundTrip, RegionsOfLargeSurfacesAtEveryPlacement)
{
	struct Rect
	{
		uint32_t x, y, w, h, rowLength;  // rowLength 0: the width
	};
	for (const Format& f : kFormats)
	{
		const size_t n = f.texelBytes;
		// 1.5 to 8 MiB, most of them large enough to be streamed on common processors; 2:1 so that
		// the order changes above the square part.
		const uint32_t W = n == 1 ? 4096 : n == 2 ? 2048 : n <= 6 ? 1024 : 512, H = W / 2;
		const uint32_t bx = Log2Ceil(W), by = Log2Ceil(H);
		const Rect rects[] = {{0, 0, W, H, 0},
		                      {5, 3, W - 21, H - 10, 0},
		                      {5, 3, W - 21, H - 10, W + 7},
		                      {W / 4, H / 8, W / 2, H / 2, 0},
		                      {64, 64, W / 2 + 3, H / 2 + 5, W},
		                      {17, 0, W / 2 + 3, 48, 0},
		                      {0, 7, W, 9, 0},
		                      {W - 13, 0, 13, H, 0},
		                      {W - 1, H - 1, 1, 1, 0}};
		const size_t surface = size_t(W) * H * n;
		for (const Rect& r : rects)
		{
			const uint32_t rowLength = r.rowLength != 0 ? r.rowLength : r.w;
			const std::vector<uint8_t> image =
			    Pattern(size_t(rowLength) * (r.h - 1) * n + size_t(r.w) * n, r.x + r.y + f.fmt);
			std::vector<uint8_t> want(surface, kFill);
			for (uint32_t j = 0; j < r.h; j++)
			{
				for (uint32_t i = 0; i < r.w; i++)
				{
					memcpy(want.data() + RefIndex2D(r.x + i, r.y + j, bx, by) * n,
					       image.data() + (size_t(j) * rowLength + i) * n, n);
				}
			}
			for (const Placement& p : {kPlacements[0], kPlacements[1], kPlacements[3], kPlacements[5]})
			{
				const std::string what = "fmt " + std::to_string(f.fmt) + " (" + std::to_string(r.x) +
				                         ", " + std::to_string(r.y) + ") " + std::to_string(r.w) + "x" +
				                         std::to_string(r.h) + " rows of " + std::to_string(rowLength) +
				                         ", " + Where(p);
				Placed linear(image.size(), p.linear), twiddled(surface, p.twiddled);
				linear.Fill(image);
				twiddled.Fill(std::vector<uint8_t>(surface, kFill));
				ASSERT_EQ(VLTTwiddleTextureRegion(f.fmt, r.x, r.y, r.w, r.h, W, H, rowLength,
				                                  twiddled.data(), linear.data()),
				          1)
				    << what;
				ASSERT_TRUE(twiddled.Holds(want)) << what;
			}
		}
	}
}

TEST(OffsetRoundTrip, VolumesAtEveryPlacement)
{
	constexpr uint32_t w = 37, h = 19, d = 5;
	for (const Format& f : kFormats)
	{
		const size_t n = f.texelBytes, imageBytes = size_t(w) * h * d * n;
		const size_t volume = size_t(VolumePad(w) * VolumePad(h) * VolumePad(d)) * n;
		const std::vector<uint8_t> image = Pattern(imageBytes, f.fmt + 7);
		std::vector<uint8_t> reference;
		for (const Placement& p : kPlacements)
		{
			const std::string what = "fmt " + std::to_string(f.fmt) + ", " + Where(p);
			Placed linear(imageBytes, p.linear), twiddled(volume, p.twiddled);
			linear.Fill(image);
			ASSERT_EQ(VLTTwiddleVolumeTexture(f.fmt, w, h, d, twiddled.data(), linear.data()), 1) << what;
			// The same twiddled bytes wherever they lie.
			const std::vector<uint8_t> got(twiddled.data(), twiddled.data() + volume);
			if (reference.empty())
			{
				reference = got;
			}
			ASSERT_TRUE(twiddled.Holds(reference)) << "volume twiddle, " << what;
			Placed back(imageBytes, p.linear);
			ASSERT_EQ(VLTUntwiddleVolumeTexture(f.fmt, w, h, d, 0, d, back.data(), twiddled.data()), 1)
			    << what;
			ASSERT_TRUE(back.Holds(image)) << "volume untwiddle, " << what;
		}
	}
}

} // namespace
