// Construction of the 2D and volume twiddle masks; see twiddle_order.h.
#include "opencl/texture/twiddle_order.h"

// Hands out index bits from the lowest up, one axis at a time, so the masks never overlap. An axis
// with no bits left drops out and the longer ones take the rest in sequence.
TWIDDLE_MASKS TwiddleMasks2D(uint32_t ui32Log2W, uint32_t ui32Log2H)
{
	TWIDDLE_MASKS sMasks = {0, 0, 0};
	uint32_t ui32Bit = 0;
	uint32_t ui32Rounds = ui32Log2W > ui32Log2H ? ui32Log2W : ui32Log2H;

	// For logs 3 and 1, y gets bit 0 and x gets bits 1, 2 and 3.
	for (uint32_t i = 0; i < ui32Rounds && ui32Bit < 64; i++)
	{
		if (i < ui32Log2H)
		{
			sMasks.ui64Y |= uint64_t(1) << ui32Bit++;
		}
		// Tested again because y may just have taken bit 63, and shifting by 64 is undefined.
		if (i < ui32Log2W && ui32Bit < 64)
		{
			sMasks.ui64X |= uint64_t(1) << ui32Bit++;
		}
	}
	return sMasks;
}

TWIDDLE_MASKS TwiddleMasksVolume(uint64_t ui64PaddedW, uint64_t ui64PaddedH, uint64_t ui64PaddedD)
{
	// Inside the micro-block: y0 x0 y1 x1 z0 z1.
	TWIDDLE_MASKS sMasks = {0x2 | 0x8, 0x1 | 0x4, 0x10 | 0x20};
	uint64_t ui64CountW = ui64PaddedW / 4;
	uint64_t ui64CountH = ui64PaddedH / 4;
	uint64_t ui64CountD = ui64PaddedD / 4;
	uint32_t ui32Bit = 6;

	// Padded 16 x 8 x 4 gives counts 4, 2, 1: y takes bit 6, x bits 7 and 8, z none.
	while ((ui64CountW >= 2 || ui64CountH >= 2 || ui64CountD >= 2) && ui32Bit < 64)
	{
		if (ui64CountH >= 2 && ui32Bit < 64)
		{
			sMasks.ui64Y |= uint64_t(1) << ui32Bit++;
			ui64CountH >>= 1;
		}
		if (ui64CountW >= 2 && ui32Bit < 64)
		{
			sMasks.ui64X |= uint64_t(1) << ui32Bit++;
			ui64CountW >>= 1;
		}
		if (ui64CountD >= 2 && ui32Bit < 64)
		{
			sMasks.ui64Z |= uint64_t(1) << ui32Bit++;
			ui64CountD >>= 1;
		}
	}
	return sMasks;
}

uint64_t TwiddleIndex2D(uint32_t x, uint32_t y, uint32_t ui32Width, uint32_t ui32Height)
{
	// A 5 x 3 image uses the masks of 8 x 4, so texel (4, 2) lands at 16 + 4 = 20.
	TWIDDLE_MASKS sMasks = TwiddleMasks2D(TwiddleLog2(TwiddleRoundUpPow2(ui32Width)),
	                                      TwiddleLog2(TwiddleRoundUpPow2(ui32Height)));
	return TwiddleIndex(sMasks, x, y);
}
