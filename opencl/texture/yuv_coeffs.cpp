// YUV conversion records; see yuv_coeffs.h.
//
// The tables are the standards' matrices (luma weights of BT.601, BT.709 and BT.2020) rounded to
// the record's precision once and transcribed; the tests recompute them in floating point.
// Factors and constants are kept as signed values and packed into their fields when written.
#include "opencl/texture/yuv_coeffs.h"

#include "svcbridge.h"

namespace
{

// Signed values: w0-w8 factors in 1/512, w9-w11 constants in half code values.
constexpr int16_t kFixed[YUV_COLOUR_SPACE_COUNT][12] = {
    {512, 0, 0, 0, 512, 0, 0, 0, 512, 0, 0, 0},
    {596, 596, 596, 0, -201, 1033, 817, -416, 0, -446, 271, -554},
    {512, 512, 512, 0, -176, 907, 718, -366, 0, -359, 271, -454},
    {596, 596, 596, 0, -109, 1082, 918, -273, 0, -496, 154, -578},
    {512, 512, 512, 0, -96, 950, 806, -240, 0, -403, 168, -475},
    {596, 596, 596, 0, -96, 1097, 859, -333, 0, -467, 177, -586},
    {512, 512, 512, 0, -84, 963, 755, -293, 0, -377, 188, -482},
    {131, -76, 225, 258, -149, -188, 50, 225, -37, 32, 256, 256},
    {153, -86, 256, 301, -170, -214, 58, 256, -42, 0, 256, 256},
    {93, -52, 225, 314, -173, -204, 32, 225, -21, 32, 256, 256},
    {109, -59, 256, 366, -197, -233, 37, 256, -23, 0, 256, 256},
    {116, -63, 225, 298, -162, -207, 26, 225, -18, 32, 256, 256},
    {135, -71, 256, 347, -185, -235, 30, 256, -21, 0, 256, 256},
};

// Two's complement of v in the low `bits` bits of a word.
constexpr uint16_t PackSigned(int32_t v, uint32_t bits)
{
	return uint16_t(uint32_t(v) & ((1u << bits) - 1));
}

constexpr bool FitsSigned(int32_t v, uint32_t bits)
{
	return v >= -(1 << (bits - 1)) && v < (1 << (bits - 1));
}

constexpr bool TableFits()
{
	for (const auto& row : kFixed)
	{
		for (uint32_t i = 0; i < 12; i++)
		{
			if (!FitsSigned(row[i], i < 9 ? YUV_FACTOR_BITS : YUV_CONSTANT_BITS))
			{
				return false;
			}
		}
	}
	return true;
}
static_assert(TableFits(), "every factor and constant fits its field");

struct FLOAT_ROW
{
	uint32_t ui32Space;
	float afValues[12];
};

// Six-decimal roundings of the matrices with 256/219 and 256/224 narrow-range scaling.
constexpr FLOAT_ROW kFloat[] = {
    {1, {1.168950f, 1.168950f, 1.168950f, 0.0f, -0.393299f, 2.025143f, 1.602286f, -0.816156f, 0.0f,
         -0.874202f, 0.531668f, -1.085631f}},
    {2, {1.0f, 1.0f, 1.0f, 0.0f, -0.344136f, 1.772f, 1.402f, -0.714136f, 0.0f, -0.701f, 0.529136f,
         -0.886f}},
    {3, {1.168950f, 1.168950f, 1.168950f, 0.0f, -0.214085f, 2.120686f, 1.799771f, -0.534999f, 0.0f,
         -0.972945f, 0.301483f, -1.133402f}},
    {4, {1.0f, 1.0f, 1.0f, 0.0f, -0.187324f, 1.8556f, 1.5748f, -0.468124f, 0.0f, -0.7874f,
         0.327724f, -0.9278f}},
    {7, {0.255785f, -0.147644f, 0.4375f, 0.502160f, -0.289856f, -0.366352f, 0.097523f, 0.4375f,
         -0.071148f, 0.0625f, 0.5f, 0.5f}},
    {8, {0.299f, -0.168736f, 0.5f, 0.587f, -0.331264f, -0.418688f, 0.114f, 0.5f, -0.081312f, 0.0f,
         0.5f, 0.5f}},
    {9, {0.181873f, -0.100251f, 0.4375f, 0.611831f, -0.337249f, -0.397384f, 0.061765f, 0.4375f,
         -0.040116f, 0.0625f, 0.5f, 0.5f}},
    {10, {0.2126f, -0.114572f, 0.5f, 0.7152f, -0.385428f, -0.454153f, 0.0722f, 0.5f, -0.045847f,
          0.0f, 0.5f, 0.5f}},
};

} // namespace

void GenerateYUVCoefficients(YUV_COEFFICIENTS* psCoeffs, uint32_t ui32ColourSpace)
{
	if (ui32ColourSpace >= YUV_COLOUR_SPACE_COUNT)
	{
		LMCSRVDebugPrintf(2, "", 0, "GenerateYUVCoefficients: Invalid colour space");
		return;
	}
	if (psCoeffs == nullptr)
	{
		LMCSRVDebugPrintf(2, "", 0, "GenerateYUVCoefficients: No coefficient record");
		return;
	}
	const int16_t* pi16Row = kFixed[ui32ColourSpace];
	for (uint32_t i = 0; i < 9; i++)
	{
		psCoeffs->aui16Words[i] = PackSigned(pi16Row[i], YUV_FACTOR_BITS);
	}
	for (uint32_t i = 9; i < 12; i++)
	{
		psCoeffs->aui16Words[i] = PackSigned(pi16Row[i], YUV_CONSTANT_BITS);
	}
}

void GenerateYUVFloatCoefficients(YUV_FLOAT_COEFFICIENTS* psCoeffs, uint32_t ui32ColourSpace)
{
	if (psCoeffs == nullptr)
	{
		return;
	}
	for (const FLOAT_ROW& sRow : kFloat)
	{
		if (sRow.ui32Space == ui32ColourSpace)
		{
			for (uint32_t i = 0; i < 12; i++)
			{
				psCoeffs->afValues[i] = sRow.afValues[i];
			}
			return;
		}
	}
}
