// Texel copies between twiddled volumes and 2D textures; see vlt_twiddle.h.
//
// Each routine visits its box or rectangle depth first, then rows, then columns, and copies the
// destination texel size from the source texel's place. Before copying it checks that the box
// lies inside both padded surfaces (or the linear rows) and that a destination texel is not
// larger than a source texel, so no read or write leaves the buffers the sizes describe.
#include <cstring>

#include "opencl/texture/twiddle_order.h"
#include "opencl/texture/vlt_twiddle.h"

namespace
{

// A twiddled volume, a twiddled 2D surface or linear 2D rows, with the bounds of its slots.
struct TEXEL_SPACE
{
	// Used only when bTwiddled is set; linear rows carry zero masks that SlotOf never reads.
	TWIDDLE_MASKS sMasks;
	bool bTwiddled;
	uint64_t ui64RowLength; // linear rows only
	// Exclusive limits for BoxInside, in texels. Twiddled spaces hold padded sizes here, so a box
	// may reach into the padding; linear rows hold the row length as width and the height as
	// given.
	uint64_t ui64W, ui64H, ui64D;
};

// The masks are built from the padded sizes, not the caller's, so the three sizes must be set
// first.
TEXEL_SPACE VolumeSpace(uint32_t ui32W, uint32_t ui32H, uint32_t ui32D)
{
	TEXEL_SPACE s;
	s.ui64W = TwiddleVolumePad(ui32W);
	s.ui64H = TwiddleVolumePad(ui32H);
	s.ui64D = TwiddleVolumePad(ui32D);
	s.sMasks = TwiddleMasksVolume(s.ui64W, s.ui64H, s.ui64D);
	s.bTwiddled = true;
	s.ui64RowLength = 0;
	return s;
}

// A 2D texture is a space one slice deep, which lets CopyBox treat it like a volume as long as z
// is 0.
TEXEL_SPACE TextureSpace(uint32_t ui32W, uint32_t ui32H, bool bTwiddled, uint32_t ui32RowLength)
{
	TEXEL_SPACE s;
	s.bTwiddled = bTwiddled;
	s.ui64RowLength = ui32RowLength;
	s.ui64D = 1;
	if (bTwiddled)
	{
		s.ui64W = TwiddleRoundUpPow2(ui32W);
		s.ui64H = TwiddleRoundUpPow2(ui32H);
		// The 2D masks take exponents where the volume masks take sizes: a 3 x 5 texture pads to 4
		// x 8 and passes 2 and 3.
		s.sMasks = TwiddleMasks2D(TwiddleLog2(s.ui64W), TwiddleLog2(s.ui64H));
	}
	else
	{
		// ui32W plays no part for linear rows. The limit is the row length, so a rectangle may run
		// past the image width but not into the next row.
		s.ui64W = ui32RowLength;
		s.ui64H = ui32H;
		s.sMasks = {0, 0, 0};
	}
	return s;
}

// The 64-bit parameters keep the sums of 32-bit inputs from wrapping: x = 4294967295 with w = 1
// gives 4294967296 and is refused, where a 32-bit sum would give 0 and pass.
bool BoxInside(const TEXEL_SPACE& s, uint64_t x, uint64_t y, uint64_t z, uint64_t w, uint64_t h,
               uint64_t d)
{
	return x + w <= s.ui64W && y + h <= s.ui64H && z + d <= s.ui64D;
}

// Gives a texel number, not a byte offset; the caller scales it by that side's own texel size.
uint64_t SlotOf(const TEXEL_SPACE& s, uint64_t x, uint64_t y, uint64_t z)
{
	if (!s.bTwiddled)
	{
		// z is left out because a linear space has depth 1 and BoxInside admits only slice 0. With
		// a row length of 10, texel (3, 2) is slot 23.
		return x + y * s.ui64RowLength;
	}
	return TwiddleIndex3D(s.sMasks, x, y, z);
}

// All three exported copies end here. The two sides may differ in layout, padding and texel size,
// since each slot is worked out from its own space.
int CopyBox(const TEXEL_SPACE& sSrc, const TEXEL_SPACE& sDst, uint32_t ui32SrcTexelBytes,
            uint32_t ui32DstTexelBytes, uint64_t w, uint64_t h, uint64_t d, uint64_t sx,
            uint64_t sy, uint64_t sz, uint64_t dx, uint64_t dy, uint64_t dz, void* pvDst,
            const void* pvSrc)
{
	// An empty copy succeeds before the bounds are looked at, so it returns 1 even with an origin
	// outside the surface, and neither pointer is used.
	if (ui32DstTexelBytes == 0 || w == 0 || h == 0 || d == 0)
	{
		return 1;
	}
	// The whole box is checked up front, so a refused copy leaves the destination unchanged
	// instead of partly written.
	if (ui32DstTexelBytes > ui32SrcTexelBytes || !BoxInside(sSrc, sx, sy, sz, w, h, d) ||
	    !BoxInside(sDst, dx, dy, dz, w, h, d))
	{
		return 0;
	}
	uint8_t* pDst = static_cast<uint8_t*>(pvDst);
	const uint8_t* pSrc = static_cast<const uint8_t*>(pvSrc);
	for (uint64_t k = 0; k < d; k++)
	{
		for (uint64_t j = 0; j < h; j++)
		{
			for (uint64_t i = 0; i < w; i++)
			{
				const uint64_t ui64From = SlotOf(sSrc, sx + i, sy + j, sz + k);
				const uint64_t ui64To = SlotOf(sDst, dx + i, dy + j, dz + k);
				// Each side steps by its own texel size, but only the destination size is copied:
				// from 4-byte to 2-byte texels, the first two bytes of each source texel are kept.
				// Source and destination texels must not overlap, as memcpy requires.
				memcpy(pDst + size_t(ui64To) * ui32DstTexelBytes,
				       pSrc + size_t(ui64From) * ui32SrcTexelBytes, ui32DstTexelBytes);
			}
		}
	}
	return 1;
}

} // namespace

// The sizes must already be padded, as they go to the masks without the rounding VolumeSpace does,
// and the coordinates are not checked against them.
uint32_t VLTGetVolumeTwiddleIndex(uint32_t x, uint32_t y, uint32_t z, uint32_t ui32PaddedWidth,
                                  uint32_t ui32PaddedHeight, uint32_t ui32PaddedDepth)
{
	const TWIDDLE_MASKS sMasks =
	    TwiddleMasksVolume(ui32PaddedWidth, ui32PaddedHeight, ui32PaddedDepth);
	// The index is cut to 32 bits, so it is exact only for volumes whose slots number at most
	// 2^32.
	return uint32_t(TwiddleIndex3D(sMasks, x, y, z));
}

int VLTCopyVolumeRegion(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                        uint32_t ui32SrcWidth, uint32_t ui32SrcHeight, uint32_t ui32SrcDepth,
                        uint32_t ui32DstWidth, uint32_t ui32DstHeight, uint32_t ui32DstDepth,
                        uint32_t ui32BoxWidth, uint32_t ui32BoxHeight, uint32_t ui32BoxDepth,
                        uint32_t ui32SrcX, uint32_t ui32SrcY, uint32_t ui32SrcZ, uint32_t ui32DstX,
                        uint32_t ui32DstY, uint32_t ui32DstZ, void* pvDst, const void* pvSrc)
{
	return CopyBox(VolumeSpace(ui32SrcWidth, ui32SrcHeight, ui32SrcDepth),
	               VolumeSpace(ui32DstWidth, ui32DstHeight, ui32DstDepth), ui32SrcTexelBytes,
	               ui32DstTexelBytes, ui32BoxWidth, ui32BoxHeight, ui32BoxDepth, ui32SrcX, ui32SrcY,
	               ui32SrcZ, ui32DstX, ui32DstY, ui32DstZ, pvDst, pvSrc);
}

int VLTCopyTextureRegionToVolume(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                                 uint32_t ui32SrcWidth, uint32_t ui32SrcHeight,
                                 uint32_t ui32VolumeWidth, uint32_t ui32VolumeHeight,
                                 uint32_t ui32VolumeDepth, uint32_t ui32RegionWidth,
                                 uint32_t ui32RegionHeight, uint32_t ui32SrcX, uint32_t ui32SrcY,
                                 uint32_t ui32DstX, uint32_t ui32DstY, uint32_t ui32DstZ,
                                 int bSrcTwiddled, uint32_t ui32SrcRowLength, void* pvDst,
                                 const void* pvSrc)
{
	// The region is a box of depth 1 taken from source slice 0; ui32DstZ picks the volume slice it
	// lands in. Any nonzero bSrcTwiddled means twiddled, and then the row length does not affect
	// the slots.
	return CopyBox(TextureSpace(ui32SrcWidth, ui32SrcHeight, bSrcTwiddled != 0, ui32SrcRowLength),
	               VolumeSpace(ui32VolumeWidth, ui32VolumeHeight, ui32VolumeDepth),
	               ui32SrcTexelBytes, ui32DstTexelBytes, ui32RegionWidth, ui32RegionHeight, 1,
	               ui32SrcX, ui32SrcY, 0, ui32DstX, ui32DstY, ui32DstZ, pvDst, pvSrc);
}

int VLTCopyVolumeRegionToTexture(uint32_t ui32SrcTexelBytes, uint32_t ui32DstTexelBytes,
                                 uint32_t ui32VolumeWidth, uint32_t ui32VolumeHeight,
                                 uint32_t ui32VolumeDepth, uint32_t ui32DstWidth,
                                 uint32_t ui32DstHeight, uint32_t ui32RegionWidth,
                                 uint32_t ui32RegionHeight, uint32_t ui32SrcX, uint32_t ui32SrcY,
                                 uint32_t ui32SrcZ, uint32_t ui32DstX, uint32_t ui32DstY,
                                 int bDstTwiddled, uint32_t ui32DstRowLength, void* pvDst,
                                 const void* pvSrc)
{
	// Mirror of the copy into a volume: ui32SrcZ picks the slice read, and the destination z is
	// fixed at 0, the only slice a 2D space has.
	return CopyBox(VolumeSpace(ui32VolumeWidth, ui32VolumeHeight, ui32VolumeDepth),
	               TextureSpace(ui32DstWidth, ui32DstHeight, bDstTwiddled != 0, ui32DstRowLength),
	               ui32SrcTexelBytes, ui32DstTexelBytes, ui32RegionWidth, ui32RegionHeight, 1,
	               ui32SrcX, ui32SrcY, ui32SrcZ, ui32DstX, ui32DstY, 0, pvDst, pvSrc);
}
