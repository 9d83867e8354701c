// The vector kernel sets behind the 2D conversions of twiddle_convert.h.
//
// TwiddleTexels and UntwiddleTexels run the best set this processor has, chosen once. The entry
// points here take the set explicitly, so that every set can be checked byte for byte against
// the per-texel reference on a machine that runs it; nothing outside the texture unit and its
// tests calls them. The portable set uses no vector instructions, SSE2 is there whenever the
// build targets it, and AVX2 (1- and 2-byte texels in both directions, where shuffles per byte
// matter most, and 32-byte stores for the lines untwiddling writes to the image) is compiled into
// x86 builds and chosen at run time when the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

enum TWIDDLE_KERNELS
{
	TWIDDLE_KERNELS_PORTABLE,
	TWIDDLE_KERNELS_SSE2,
	TWIDDLE_KERNELS_AVX2,
};

// True when this build has the set and this processor runs it.
bool TwiddleKernelsAvailable(TWIDDLE_KERNELS eKernels);

// The set TwiddleTexels and UntwiddleTexels use.
TWIDDLE_KERNELS TwiddleKernelsBest();

// TwiddleTexels and UntwiddleTexels through the given set; a set that is not available falls
// back to the best one.
void TwiddleTexelsWith(TWIDDLE_KERNELS eKernels, void* pvDst, const void* pvSrc, uint32_t ui32Width,
                       uint32_t ui32Height, size_t uiRowLength, uint32_t ui32TexelBytes);
void UntwiddleTexelsWith(TWIDDLE_KERNELS eKernels, void* pvDst, const void* pvSrc,
                         uint32_t ui32Width, uint32_t ui32Height, size_t uiRowLength,
                         uint32_t ui32TexelBytes);
