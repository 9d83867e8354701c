// Twiddled (Morton) index orders of 2D surfaces and volumes.
//
// Owns the one definition of where a texel lives in a twiddled surface: which bit of the texel
// index each coordinate bit lands on. Every conversion, the region writer, the volume copies and
// the sparse page map place texels through these masks, so the placement cannot drift between
// them. Pure arithmetic: no state, no allocation, no calls outside this unit.
#pragma once

#include <cstdint>

// Bit positions of the x, y (and z) coordinates inside a twiddled texel index. Because every index
// bit comes from exactly one coordinate bit, an index is the OR of the coordinates' deposits.
struct TWIDDLE_MASKS
{
	uint64_t ui64X;
	uint64_t ui64Y;
	uint64_t ui64Z;
};

// Smallest power of two that is at least v (1 for 0 and 1); v must not exceed 2^63.
inline uint64_t TwiddleRoundUpPow2(uint64_t v)
{
	uint64_t p = 1;
	while (p < v)
	{
		p <<= 1;
	}
	return p;
}

inline bool TwiddleIsPow2(uint64_t v)
{
	return v != 0 && (v & (v - 1)) == 0;
}

// floor(log2 v), 0 for v <= 1.
inline uint32_t TwiddleLog2(uint64_t v)
{
	uint32_t n = 0;
	while (v > 1)
	{
		v >>= 1;
		n++;
	}
	return n;
}

// Spreads the low bits of v over the set bits of mask, lowest first; bits of v beyond the mask's
// population are dropped.
inline uint64_t TwiddleDeposit(uint64_t v, uint64_t mask)
{
	uint64_t r = 0;
	for (uint64_t m = mask; m != 0 && v != 0; m &= m - 1)
	{
		if (v & 1)
		{
			r |= m & (~m + 1);
		}
		v >>= 1;
	}
	return r;
}

// The deposit of (coordinate + 1) from the deposit of the coordinate: the carry runs through the
// bits of the other coordinates because they are forced to 1 first.
inline uint64_t TwiddleNext(uint64_t deposit, uint64_t mask)
{
	return ((deposit | ~mask) + 1) & mask;
}

// 2D order of a surface of 2^ui32Log2W x 2^ui32Log2H texels: from bit 0 upwards, per round i the
// next y bit (while y has bits left) then the next x bit (while x has bits left).
TWIDDLE_MASKS TwiddleMasks2D(uint32_t ui32Log2W, uint32_t ui32Log2H);

// Volume order of a padded volume: bits y0 x0 y1 x1 z0 z1 inside a 4x4x4 micro-block, then rounds
// over the micro-block coordinates (y, x, z) while their block counts are at least 2. The padded
// sizes are used as given; their block counts are the sizes divided by 4.
TWIDDLE_MASKS TwiddleMasksVolume(uint64_t ui64PaddedW, uint64_t ui64PaddedH, uint64_t ui64PaddedD);

// Padded size of one volume dimension: a power of two, at least 4.
inline uint64_t TwiddleVolumePad(uint64_t v)
{
	uint64_t p = TwiddleRoundUpPow2(v);
	return p < 4 ? 4 : p;
}

// T(x, y) of the padded surface of an image of width x height texels (each at least 1).
uint64_t TwiddleIndex2D(uint32_t x, uint32_t y, uint32_t ui32Width, uint32_t ui32Height);

// Index T(x, y) given the masks.
inline uint64_t TwiddleIndex(const TWIDDLE_MASKS& sMasks, uint64_t x, uint64_t y)
{
	return TwiddleDeposit(x, sMasks.ui64X) | TwiddleDeposit(y, sMasks.ui64Y);
}

inline uint64_t TwiddleIndex3D(const TWIDDLE_MASKS& sMasks, uint64_t x, uint64_t y, uint64_t z)
{
	return TwiddleDeposit(x, sMasks.ui64X) | TwiddleDeposit(y, sMasks.ui64Y) |
	       TwiddleDeposit(z, sMasks.ui64Z);
}
