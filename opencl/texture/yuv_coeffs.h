// YUV colour-space conversion coefficients in the form the GPU reads.
//
// When a kernel samples a YUV image the texture unit converts each sample with a 3 x 3 matrix and
// three constants taken from memory. This unit owns that record's layout and its contents for the
// thirteen colour spaces the runtime knows, plus a floating-point form of the same matrices. It
// writes only the caller's record; an unknown colour space is reported through the services'
// debug print. No state, no locks.
#pragma once

#include <cstdint>

// The colour spaces, numbered as the hardware record's users number them.
enum YUV_COLOUR_SPACE : uint32_t
{
	YUV_COLOUR_SPACE_IDENTITY = 0,
	YUV_COLOUR_SPACE_BT601_NARROW_TO_RGB = 1,
	YUV_COLOUR_SPACE_BT601_FULL_TO_RGB = 2,
	YUV_COLOUR_SPACE_BT709_NARROW_TO_RGB = 3,
	YUV_COLOUR_SPACE_BT709_FULL_TO_RGB = 4,
	YUV_COLOUR_SPACE_BT2020_NARROW_TO_RGB = 5,
	YUV_COLOUR_SPACE_BT2020_FULL_TO_RGB = 6,
	YUV_COLOUR_SPACE_BT601_NARROW_FROM_RGB = 7,
	YUV_COLOUR_SPACE_BT601_FULL_FROM_RGB = 8,
	YUV_COLOUR_SPACE_BT709_NARROW_FROM_RGB = 9,
	YUV_COLOUR_SPACE_BT709_FULL_FROM_RGB = 10,
	YUV_COLOUR_SPACE_BT2020_NARROW_FROM_RGB = 11,
	YUV_COLOUR_SPACE_BT2020_FULL_FROM_RGB = 12,
	YUV_COLOUR_SPACE_COUNT = 13
};

// Words 0-8: the matrix column by column (column c holds input c's factor for outputs 0, 1, 2),
// each a 12-bit two's-complement factor with 9 fraction bits in the low bits of its word.
// Words 9-11: the constant added to outputs 0, 1, 2, a 13-bit two's-complement number of half
// 8-bit code values. Output k = (w[k] in0 + w[k+3] in1 + w[k+6] in2) / 512 + w[9+k] / 2.
struct YUV_COEFFICIENTS
{
	uint16_t aui16Words[12];
};
static_assert(sizeof(YUV_COEFFICIENTS) == 24, "the GPU reads 24 bytes per colour space");

constexpr uint32_t YUV_FACTOR_BITS = 12;
constexpr uint32_t YUV_FACTOR_ONE = 512;
constexpr uint32_t YUV_CONSTANT_BITS = 13;
constexpr uint32_t YUV_CONSTANT_UNITS_PER_CODE = 2;

// The same matrices in floating point, words in the same order; narrow-range scaling by 256/219
// and 256/224 and constants on a scale where 1.0 = 256 code values.
struct YUV_FLOAT_COEFFICIENTS
{
	float afValues[12];
};
static_assert(sizeof(YUV_FLOAT_COEFFICIENTS) == 48, "twelve floats");

// Writes the record of the colour space. A space above 12 (or a null record) is reported and
// leaves the record untouched.
void GenerateYUVCoefficients(YUV_COEFFICIENTS* psCoeffs, uint32_t ui32ColourSpace);

// Writes the floating-point record for spaces 1 to 4 and 7 to 10; any other space (or a null
// record) writes nothing.
void GenerateYUVFloatCoefficients(YUV_FLOAT_COEFFICIENTS* psCoeffs, uint32_t ui32ColourSpace);
