// Texel-level conversions between linear and twiddled layouts.
//
// Owns the copy loops: whole 2D surfaces in both directions, rectangles written into a twiddled
// surface, and volumes in both directions. Nothing here knows pixel formats; the format entry
// points (vlt_twiddle.h) choose the texel size and check the arguments, then call these. Each
// routine writes only the slots of the texels it is given, so padding keeps what it held.
// Uses only twiddle_order.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte size of the padded W x H surface of a width x height image; false when it cannot be
// addressed (each padded side at most 2^32 and the product within size_t).
bool TwiddleSurfaceBytes(uint64_t ui64Width, uint64_t ui64Height, uint64_t ui64TexelBytes,
                         size_t* puiBytes);

// Byte size of the padded volume (each side a power of two, at least 4); false when it cannot
// be addressed.
bool TwiddleVolumeBytes(uint64_t ui64Width, uint64_t ui64Height, uint64_t ui64Depth,
                        uint64_t ui64TexelBytes, size_t* puiBytes);

// Linear rows (texel (x, y) at x + y * row length) to the twiddled surface. Requires width and
// height of at least 1, a row length of at least the width, a texel size of at least 1 and an
// addressable surface (TwiddleSurfaceBytes).
void TwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                   size_t uiRowLength, uint32_t ui32TexelBytes);

// The inverse: twiddled surface to linear rows; destination texels past the width of each row
// are not touched. Same requirements.
void UntwiddleTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                     size_t uiRowLength, uint32_t ui32TexelBytes);

// Writes a width x height rectangle of linear texels at (x, y) of a twiddled surface of
// 2^log2W x 2^log2H units. The caller guarantees that the rectangle lies inside the surface and
// that the row length is at least the width.
void TwiddleTexelsRegion(void* pvDst, const void* pvSrc, uint32_t x, uint32_t y, uint32_t ui32Width,
                         uint32_t ui32Height, uint32_t ui32Log2W, uint32_t ui32Log2H,
                         size_t uiRowLength, uint32_t ui32UnitBytes);

// Packed linear volume (no row or slice padding) to the twiddled volume of padded size.
// Requires an addressable volume (TwiddleVolumeBytes).
void TwiddleVolumeTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                         uint32_t ui32Depth, uint32_t ui32TexelBytes);

// Slices [first, first + count) of the twiddled volume, limited by the padded depth, to packed
// linear slices of width x height texels starting at the destination. Slices between the depth
// and the padded depth are padding and are copied like the others.
void UntwiddleVolumeTexels(void* pvDst, const void* pvSrc, uint32_t ui32Width, uint32_t ui32Height,
                           uint32_t ui32Depth, uint32_t ui32FirstSlice, uint32_t ui32SliceCount,
                           uint32_t ui32TexelBytes);
