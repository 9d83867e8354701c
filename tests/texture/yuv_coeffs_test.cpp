// YUV conversion records: every word against the standards' matrices recomputed here in double
// precision and rounded to the record's precision, the stored bit patterns, the conversions the
// records perform on known colours, and the refusal of unknown colour spaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "opencl/texture/yuv_coeffs.h"
#include "texture_test_support.h"

using namespace texture_test;

namespace
{

// Only the red and blue weights are kept, since the three weights sum to 1 and green is the
// remainder: for BT.601, 1 - 0.299 - 0.114 = 0.587.
struct STANDARD
{
	double dKr;
	double dKb;
};
constexpr STANDARD kBT601 = {0.299, 0.114}, kBT709 = {0.2126, 0.0722}, kBT2020 = {0.2627, 0.0593};

struct SPACE
{
	uint32_t ui32Space;
	STANDARD sStd;
	bool bNarrow;
	bool bToRGB;
};

// Spaces 7 to 12 repeat the order of 1 to 6 in the other direction, so space n + 6 undoes space n;
// the round-trip test relies on that. Space 0, the identity, has no row here and is checked by its
// stored words.
constexpr SPACE kSpaces[] = {
    {1, kBT601, true, true},    {2, kBT601, false, true},   {3, kBT709, true, true},
    {4, kBT709, false, true},   {5, kBT2020, true, true},   {6, kBT2020, false, true},
    {7, kBT601, true, false},   {8, kBT601, false, false},  {9, kBT709, true, false},
    {10, kBT709, false, false}, {11, kBT2020, true, false}, {12, kBT2020, false, false},
};

// m[out][in] and the constants c[out], both on the 0-255 scale (factors unitless).
struct MATRIX
{
	double m[3][3];
	double c[3];
};

// The conversion from the luma weights. yScale and cScale are the narrow-range factors as a
// YUV-to-RGB conversion sees them (255/219 and 255/224 for the hardware record).
MATRIX Reference(const SPACE& s, double yScale, double cScale)
{
	const double kr = s.sStd.dKr, kb = s.sStd.dKb, kg = 1.0 - kr - kb;
	MATRIX r{};
	if (s.bToRGB)
	{
		const double sy = s.bNarrow ? yScale : 1.0, sc = s.bNarrow ? cScale : 1.0;
		// Rows are R, G, B and columns Y, Cb, Cr. For BT.601 narrow, red takes 2 * 0.701 * 255/224
		// = 1.596 of Cr, stored as 817 = 0x331.
		const double m[3][3] = {
		    {sy, 0.0, 2 * (1 - kr) * sc},
		    {sy, -2 * (1 - kb) * kb / kg * sc, -2 * (1 - kr) * kr / kg * sc},
		    {sy, 2 * (1 - kb) * sc, 0.0},
		};
		const double in[3] = {s.bNarrow ? 16.0 : 0.0, 128.0, 128.0};
		for (int o = 0; o < 3; o++)
		{
			for (int i = 0; i < 3; i++)
			{
				r.m[o][i] = m[o][i];
				// Folds the input offsets into one constant per output, as m * (in - offset) = m *
				// in - m * offset. Red of space 1 gets -(1.164 * 16 + 1.596 * 128) = -222.9,
				// stored in halves as -446 = 0x1E42.
				r.c[o] -= m[o][i] * in[i];
			}
		}
	}
	else
	{
		const double sy = s.bNarrow ? 1.0 / yScale : 1.0, sc = s.bNarrow ? 1.0 / cScale : 1.0;
		const double y[3] = {kr, kg, kb};
		for (int i = 0; i < 3; i++)
		{
			// B - Y and R - Y written as factors of R, G and B. Each row sums to zero, so greys
			// give no chroma.
			const double b = (i == 2 ? 1.0 : 0.0) - y[i], rr = (i == 0 ? 1.0 : 0.0) - y[i];
			r.m[0][i] = y[i] * sy;
			// Dividing by 2 * (1 - kb) brings blue's own factor to 0.5, so full-range chroma spans
			// one unit; the red difference is scaled likewise.
			r.m[1][i] = b / (2 * (1 - kb)) * sc;
			r.m[2][i] = rr / (2 * (1 - kr)) * sc;
		}
		r.c[0] = s.bNarrow ? 16.0 : 0.0;
		r.c[1] = r.c[2] = 128.0;
	}
	return r;
}

// The mask drops anything above the field, so stray high bits go unnoticed here and need their own
// test. With 12 bits, 0xF37 = 3895 becomes 3895 - 4096 = -201.
int32_t SignExtend(uint16_t w, uint32_t bits)
{
	const int32_t v = w & ((1 << bits) - 1);
	return v >= (1 << (bits - 1)) ? v - (1 << bits) : v;
}

// The fill makes a word that was not written read as 0xEEEE, which also has bits set above both
// field widths.
YUV_COEFFICIENTS Generate(uint32_t space)
{
	YUV_COEFFICIENTS r;
	memset(&r, 0xEE, sizeof(r));
	GenerateYUVCoefficients(&r, space);
	return r;
}

// Output k of the record applied to an input triple, on the 0-255 scale.
double Apply(const YUV_COEFFICIENTS& r, uint32_t k, const double in[3])
{
	double acc = 0.0;
	for (uint32_t i = 0; i < 3; i++)
	{
		// Factors are grouped by input, three outputs each, with 9 fractional bits; the constants
		// in words 9 to 11 have a single one.
		acc += SignExtend(r.aui16Words[k + 3 * i], 12) * in[i];
	}
	return acc / 512.0 + SignExtend(r.aui16Words[9 + k], 13) / 2.0;
}

class YUVCoefficients : public ::testing::Test
{
protected:
	// Messages outlive a single test, so they are emptied first for the log checks to count only
	// this test's own.
	void SetUp() override { ClearMessages(); }
};

TEST_F(YUVCoefficients, EveryWordIsTheStandardMatrixRounded)
{
	for (const SPACE& s : kSpaces)
	{
		SCOPED_TRACE(s.ui32Space);
		const MATRIX ref = Reference(s, 255.0 / 219.0, 255.0 / 224.0);
		const YUV_COEFFICIENTS r = Generate(s.ui32Space);
		for (uint32_t in = 0; in < 3; in++)
		{
			for (uint32_t out = 0; out < 3; out++)
			{
				// Equality is exact, so the record must round to nearest as lround does;
				// truncation would fail.
				EXPECT_EQ(SignExtend(r.aui16Words[3 * in + out], 12),
				          std::lround(ref.m[out][in] * 512.0))
				    << "factor of input " << in << " for output " << out;
			}
		}
		for (uint32_t out = 0; out < 3; out++)
		{
			EXPECT_EQ(SignExtend(r.aui16Words[9 + out], 13), std::lround(ref.c[out] * 2.0))
			    << "constant of output " << out;
		}
	}
}

TEST_F(YUVCoefficients, UnusedHighBitsAreClearInEverySpace)
{
	for (uint32_t space = 0; space < YUV_COLOUR_SPACE_COUNT; space++)
	{
		const YUV_COEFFICIENTS r = Generate(space);
		for (uint32_t i = 0; i < 12; i++)
		{
			EXPECT_EQ(r.aui16Words[i] >> (i < 9 ? 12 : 13), 0) << "space " << space << " w" << i;
		}
	}
	// No message means that every space below the count was accepted, the identity included.
	EXPECT_TRUE(Messages().empty());
}

TEST_F(YUVCoefficients, StoredWordsOfIdentityBT601NarrowBothWays)
{
	struct CASE
	{
		uint32_t ui32Space;
		uint16_t aui16Words[12];
	};
	// In these units 0x200 is 1.0 as a factor, and the constants 0x020 and 0x100 are 16 and 128.
	const CASE cases[] = {
	    {0, {0x200, 0, 0, 0, 0x200, 0, 0, 0, 0x200, 0, 0, 0}},
	    {1, {0x254, 0x254, 0x254, 0x000, 0xF37, 0x409, 0x331, 0xE60, 0x000, 0x1E42, 0x10F, 0x1DD6}},
	    {7, {0x083, 0xFB4, 0x0E1, 0x102, 0xF6B, 0xF44, 0x032, 0x0E1, 0xFDB, 0x020, 0x100, 0x100}},
	};
	for (const CASE& c : cases)
	{
		const YUV_COEFFICIENTS r = Generate(c.ui32Space);
		for (uint32_t i = 0; i < 12; i++)
		{
			EXPECT_EQ(r.aui16Words[i], c.aui16Words[i]) << "space " << c.ui32Space << " w" << i;
		}
	}
}

TEST_F(YUVCoefficients, KnownColoursConvertWithinOneCodeValue)
{
	struct CASE
	{
		uint32_t ui32Space;
		double in[3];
		double out[3];
	};
	const CASE cases[] = {
	    {1, {16, 128, 128}, {0, 0, 0}},       // narrow black
	    {1, {235, 128, 128}, {255, 255, 255}}, // narrow white
	    {3, {16, 128, 128}, {0, 0, 0}},
	    {3, {235, 128, 128}, {255, 255, 255}},
	    {5, {235, 128, 128}, {255, 255, 255}},
	    {2, {0, 128, 128}, {0, 0, 0}},
	    {4, {255, 128, 128}, {255, 255, 255}},
	    {7, {255, 255, 255}, {235, 128, 128}},
	    {7, {0, 0, 0}, {16, 128, 128}},
	    {9, {255, 255, 255}, {235, 128, 128}},
	    {11, {255, 255, 255}, {235, 128, 128}},
	    {8, {255, 255, 255}, {255, 128, 128}},
	    {12, {0, 0, 0}, {0, 128, 128}},
	};
	for (const CASE& c : cases)
	{
		const YUV_COEFFICIENTS r = Generate(c.ui32Space);
		for (uint32_t k = 0; k < 3; k++)
		{
			// The tolerance covers the rounded factors: red of narrow BT.601 white comes to 596 *
			// 235 / 512 + 817 * 128 / 512 - 223 = 254.8, not 255.
			EXPECT_NEAR(Apply(r, k, c.in), c.out[k], 1.0) << "space " << c.ui32Space << " output " << k;
		}
	}
}

// The forward and backward records of one standard and range undo each other on saturated colours.
TEST_F(YUVCoefficients, ToAndFromRGBRoundTripWithinTwoCodeValues)
{
	const double colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 200}, {255, 255, 0}};
	for (uint32_t toRGB = 1; toRGB <= 6; toRGB++)
	{
		const YUV_COEFFICIENTS back = Generate(toRGB), fwd = Generate(toRGB + 6);
		for (const auto& rgb : colours)
		{
			double yuv[3], out[3];
			for (uint32_t k = 0; k < 3; k++)
			{
				// The intermediate YUV is neither rounded nor clamped, so the error measured comes
				// from the two records' precision alone.
				yuv[k] = Apply(fwd, k, rgb);
			}
			for (uint32_t k = 0; k < 3; k++)
			{
				out[k] = Apply(back, k, yuv);
				EXPECT_NEAR(out[k], rgb[k], 2.0) << "spaces " << toRGB << "/" << toRGB + 6;
			}
		}
	}
}

TEST_F(YUVCoefficients, UnknownSpaceLeavesTheRecordAndLogsOnce)
{
	// 13 is the first value past the last known space.
	for (uint32_t space : {13u, 14u, 0xFFFFFFFFu})
	{
		ClearMessages();
		const YUV_COEFFICIENTS r = Generate(space);
		for (uint32_t i = 0; i < 12; i++)
		{
			EXPECT_EQ(r.aui16Words[i], 0xEEEE);
		}
		EXPECT_EQ(Messages(), std::vector<std::string>{"GenerateYUVCoefficients: Invalid colour space"});
	}
}

TEST_F(YUVCoefficients, NullRecordIsReportedNotWritten)
{
	GenerateYUVCoefficients(nullptr, 1);
	EXPECT_EQ(Messages().size(), 1u);
	GenerateYUVFloatCoefficients(nullptr, 1);
	// The count stays at 1: the float variant returns on a null record without logging.
	EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(YUVCoefficients, FloatRecordsAreTheSixDecimalMatrices)
{
	for (const SPACE& s : kSpaces)
	{
		SCOPED_TRACE(s.ui32Space);
		YUV_FLOAT_COEFFICIENTS r;
		memset(&r, 0xEE, sizeof(r));
		GenerateYUVFloatCoefficients(&r, s.ui32Space);
		// Float records exist only for BT.601 and BT.709; the BT.2020 spaces 5, 6, 11 and 12 must
		// leave every byte of the fill in place.
		const bool bWritten = s.ui32Space <= 4 || (s.ui32Space >= 7 && s.ui32Space <= 10);
		if (!bWritten)
		{
			uint8_t ab[sizeof(r)];
			memset(ab, 0xEE, sizeof(ab));
			EXPECT_EQ(memcmp(&r, ab, sizeof(r)), 0);
			continue;
		}
		// The float matrices use 256 rather than 255 in the narrow-range factors, so luma in space
		// 1 is scaled by 256/219 = 1.168950.
		const MATRIX ref = Reference(s, 256.0 / 219.0, 256.0 / 224.0);
		for (uint32_t i = 0; i < 12; i++)
		{
			// Same layout as the integer record: i = 5 is output 2 from input 1, blue from Cb.
			// Constants are divided by 256 to a unit scale.
			const double exact = i < 9 ? ref.m[i % 3][i / 3] : ref.c[i - 9] / 256.0;
			const double six = std::round(exact * 1e6) / 1e6;
			// Wide enough for float rounding of values between 2 and 4, whose spacing is about
			// 2.4e-7, yet narrow enough that a sixth decimal off by one fails.
			EXPECT_NEAR(r.afValues[i], six, 2.5e-7) << "value " << i;
		}
	}
	for (uint32_t space : {0u, 13u})
	{
		YUV_FLOAT_COEFFICIENTS r;
		memset(&r, 0xEE, sizeof(r));
		GenerateYUVFloatCoefficients(&r, space);
		EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[0], 0xEE);
	}
	// Unlike the integer variant, the float one skips spaces it has no matrix for silently.
	EXPECT_TRUE(Messages().empty());
}

} // namespace
