// Format entry points of the 2D and volume conversions; see vlt_twiddle.h.
//
// Each entry point picks the unit it moves (texel or compressed block) from the format facts,
// checks that every slot it will touch lies inside the buffers the arguments describe, and only
// then hands the copy to twiddle_convert. Refusals therefore never leave a half-written surface.
#include "opencl/texture/vlt_twiddle.h"

#include <cstring>

#include "opencl/texture/texture_services.h"
#include "opencl/texture/twiddle_convert.h"
#include "opencl/texture/twiddle_order.h"
#include "svcbridge.h"

namespace
{

uint64_t DivideUp(uint64_t a, uint64_t b)
{
	return (a + b - 1) / b;
}

// Texel bytes for a bits-per-pixel value at power-of-two sizes; 0 when not one the order serves.
uint32_t TexelBytesFromBits(uint32_t ui32Bits, bool bAllowByte)
{
	switch (ui32Bits)
	{
	case 8: return bAllowByte ? 1 : 0;
	case 16: return 2;
	case 24: return 3;
	case 32: return 4;
	case 48: return 6;
	case 64: return 8;
	case 96: return 12;
	case 128: return 16;
	default: return 0;
	}
}

bool IsTexelSize(uint32_t ui32Bytes)
{
	switch (ui32Bytes)
	{
	case 1:
	case 2:
	case 3:
	case 4:
	case 6:
	case 8:
	case 12:
	case 16: return true;
	default: return false;
	}
}

// Block formats that copy their blocks unchanged in one direction.
bool IsRawBlockTwiddle(uint32_t ui32PixFmt)
{
	return ui32PixFmt == 116 || ui32PixFmt == 117;
}

bool IsRawBlockUntwiddle(uint32_t ui32PixFmt)
{
	return ui32PixFmt >= 116 && ui32PixFmt <= 119;
}

// Block formats the untwiddler reorders block by block (120 to 123 are not among them).
bool IsReorderedBlockUntwiddle(uint32_t ui32PixFmt)
{
	return (ui32PixFmt >= 95 && ui32PixFmt <= 115) || (ui32PixFmt >= 124 && ui32PixFmt <= 133) ||
	       (ui32PixFmt >= 213 && ui32PixFmt <= 240);
}

// Bytes of the whole blocks of an image. Counting whole blocks keeps the last partial block of
// each row and column, which a texel-area count would cut short (7 x 3 texels of 4 x 4 blocks of
// 8 bytes are 16 bytes, not 14).
size_t RawBlockBytes(const TEXTURE_FORMAT_FACTS& sFacts, uint32_t ui32Width, uint32_t ui32Height)
{
	return size_t(uint64_t(sFacts.ui16BlockBytes) * DivideUp(ui32Width, sFacts.ui8BlockWidth) *
	              DivideUp(ui32Height, sFacts.ui8BlockHeight));
}

// Whole blocks of an image, copied as they lie.
void CopyRawBlocks(const TEXTURE_FORMAT_FACTS& sFacts, uint32_t ui32Width, uint32_t ui32Height,
                   void* pvDst, const void* pvSrc)
{
	memcpy(pvDst, pvSrc, RawBlockBytes(sFacts, ui32Width, ui32Height));
}

bool ValidBlockFacts(const TEXTURE_FORMAT_FACTS& sFacts)
{
	return sFacts.bBlockCompressed && sFacts.ui8BlockWidth != 0 && sFacts.ui8BlockHeight != 0;
}

// Block geometry of a compressed image: N x M blocks from rows of O blocks.
struct BLOCK_GRID
{
	uint32_t ui32Across;
	uint32_t ui32Down;
	uint64_t ui64RowBlocks;
};

BLOCK_GRID BlockGrid(const TEXTURE_FORMAT_FACTS& sFacts, uint32_t ui32Width, uint32_t ui32Height,
                     uint32_t ui32RowLength)
{
	BLOCK_GRID sGrid;
	uint64_t ui64Across = DivideUp(ui32Width, sFacts.ui8BlockWidth);
	uint64_t ui64Down = DivideUp(ui32Height, sFacts.ui8BlockHeight);
	uint64_t ui64Row = DivideUp(ui32RowLength, sFacts.ui8BlockWidth);
	sGrid.ui32Across = uint32_t(ui64Across < 1 ? 1 : ui64Across);
	sGrid.ui32Down = uint32_t(ui64Down < 1 ? 1 : ui64Down);
	sGrid.ui64RowBlocks = ui64Row < 1 ? 1 : ui64Row;
	return sGrid;
}

// Row lengths shorter than the row would make rows overlap and reach past a buffer of
// row length x height units; such surfaces are refused.
bool SurfaceFits(uint64_t ui64Width, uint64_t ui64Height, uint64_t ui64RowLength,
                 uint64_t ui64UnitBytes)
{
	size_t uiBytes;
	return ui64RowLength >= ui64Width &&
	       TwiddleSurfaceBytes(ui64Width, ui64Height, ui64UnitBytes, &uiBytes);
}

// Texel bytes of an uncompressed surface: from the bit count at power-of-two sizes, else the
// format's property size, which fnRefuse reports when the order cannot serve it. 0 refuses.
template <typename REFUSE>
uint32_t UncompressedTexelBytes(const TEXTURE_FORMAT_FACTS& sFacts, uint32_t ui32Width,
                                uint32_t ui32Height, bool bAllowByte, REFUSE fnRefuse)
{
	if (TwiddleIsPow2(ui32Width) && TwiddleIsPow2(ui32Height))
	{
		return TexelBytesFromBits(sFacts.ui16BitsPerPixel, bAllowByte);
	}
	const uint32_t ui32TexelBytes = sFacts.ui16PropertyBytesPerPixel;
	if (!IsTexelSize(ui32TexelBytes))
	{
		fnRefuse(ui32TexelBytes);
		return 0;
	}
	return ui32TexelBytes;
}

} // namespace

namespace
{

// What VLTTwiddleTexture does with an image: refuse it, copy its whole blocks unchanged, or place
// its units (texels or blocks) in the twiddled order; and how many destination bytes that takes.
struct TWIDDLE_PLAN
{
	enum KIND
	{
		REFUSED,
		EMPTY,
		RAW_BLOCKS,
		UNITS,
	} eKind;
	uint32_t ui32Across;   // units across and down
	uint32_t ui32Down;
	uint64_t ui64RowUnits; // units a source row holds
	uint32_t ui32UnitBytes;
	size_t uiBytes;        // destination bytes: from its start to the end of the last slot
};

// The one answer to both "what is written" and "how large must the destination be". bLog says
// whether refusals are logged (the conversion logs them, the size query does not).
TWIDDLE_PLAN PlanTwiddle(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                         uint32_t ui32RowLength, bool bLog)
{
	TWIDDLE_PLAN sPlan = {TWIDDLE_PLAN::REFUSED, 0, 0, 0, 0, 0};
	TEXTURE_FORMAT_FACTS sFacts;
	if (!TextureGetFormatFacts(ui32PixFmt, &sFacts))
	{
		return sPlan;
	}
	if (ui32Width == 0 || ui32Height == 0)
	{
		sPlan.eKind = TWIDDLE_PLAN::EMPTY;
		return sPlan;
	}
	if (sFacts.bBlockCompressed)
	{
		if (!ValidBlockFacts(sFacts))
		{
			return sPlan;
		}
		if (IsRawBlockTwiddle(ui32PixFmt))
		{
			sPlan.eKind = TWIDDLE_PLAN::RAW_BLOCKS;
			sPlan.uiBytes = RawBlockBytes(sFacts, ui32Width, ui32Height);
			return sPlan;
		}
		if (sFacts.ui8BytesPerPixel != 16 && sFacts.ui8BytesPerPixel != 8)
		{
			if (bLog)
			{
				LMCSRVDebugPrintf(2, "", 0, "VLTTwiddleTexture: Unknown compression format");
			}
			return sPlan;
		}
		const BLOCK_GRID sGrid = BlockGrid(sFacts, ui32Width, ui32Height, ui32RowLength);
		sPlan.ui32Across = sGrid.ui32Across;
		sPlan.ui32Down = sGrid.ui32Down;
		sPlan.ui64RowUnits = sGrid.ui64RowBlocks;
		sPlan.ui32UnitBytes = sFacts.ui8BytesPerPixel;
	}
	else
	{
		sPlan.ui32UnitBytes =
		    sFacts.ui16BitsPerPixel == 8
		        ? 1
		        : UncompressedTexelBytes(sFacts, ui32Width, ui32Height, false, [&](uint32_t ui32Bytes) {
			          if (bLog)
			          {
				          LMCSRVDebugPrintf(2, "", 0, "VLTTwiddleTexture: Unknown twiddle block size %d fmt %d",
				                            int(ui32Bytes), int(ui32PixFmt));
			          }
		          });
		if (sPlan.ui32UnitBytes == 0)
		{
			return sPlan;
		}
		sPlan.ui32Across = ui32Width;
		sPlan.ui32Down = ui32Height;
		sPlan.ui64RowUnits = ui32RowLength;
	}
	if (!SurfaceFits(sPlan.ui32Across, sPlan.ui32Down, sPlan.ui64RowUnits, sPlan.ui32UnitBytes))
	{
		return sPlan;
	}
	// The order keeps each coordinate's bits in order, so the last unit of the image has the
	// highest index: the slots after it (padding only) are never written.
	const uint64_t ui64LastSlot = TwiddleIndex2D(sPlan.ui32Across - 1, sPlan.ui32Down - 1, sPlan.ui32Across,
	                                             sPlan.ui32Down);
	sPlan.uiBytes = size_t((ui64LastSlot + 1) * sPlan.ui32UnitBytes);
	sPlan.eKind = TWIDDLE_PLAN::UNITS;
	return sPlan;
}

} // namespace

size_t VLTTwiddleTextureBytes(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height)
{
	return PlanTwiddle(ui32PixFmt, ui32Width, ui32Height, ui32Width, false).uiBytes;
}

int VLTTwiddleTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                      uint32_t ui32RowLength, void* pvDst, const void* pvSrc)
{
	const TWIDDLE_PLAN sPlan = PlanTwiddle(ui32PixFmt, ui32Width, ui32Height, ui32RowLength, true);
	switch (sPlan.eKind)
	{
	case TWIDDLE_PLAN::EMPTY: return 1;
	case TWIDDLE_PLAN::RAW_BLOCKS: memcpy(pvDst, pvSrc, sPlan.uiBytes); return 1;
	case TWIDDLE_PLAN::UNITS:
		TwiddleTexels(pvDst, pvSrc, sPlan.ui32Across, sPlan.ui32Down, size_t(sPlan.ui64RowUnits),
		              sPlan.ui32UnitBytes);
		return 1;
	case TWIDDLE_PLAN::REFUSED: break;
	}
	return 0;
}

int VLTUntwiddleTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                        uint32_t ui32RowLength, void* pvDst, const void* pvSrc)
{
	TEXTURE_FORMAT_FACTS sFacts;
	if (!TextureGetFormatFacts(ui32PixFmt, &sFacts))
	{
		return 0;
	}
	if (ui32Width == 0 || ui32Height == 0)
	{
		return 1;
	}

	if (IsReorderedBlockUntwiddle(ui32PixFmt))
	{
		if (!ValidBlockFacts(sFacts) || sFacts.ui16BlockBytes == 0)
		{
			return 0;
		}
		BLOCK_GRID sGrid = BlockGrid(sFacts, ui32Width, ui32Height, ui32RowLength);
		if (!SurfaceFits(sGrid.ui32Across, sGrid.ui32Down, sGrid.ui64RowBlocks,
		                 sFacts.ui16BlockBytes))
		{
			return 0;
		}
		UntwiddleTexels(pvDst, pvSrc, sGrid.ui32Across, sGrid.ui32Down, size_t(sGrid.ui64RowBlocks),
		                sFacts.ui16BlockBytes);
		return 1;
	}
	if (IsRawBlockUntwiddle(ui32PixFmt))
	{
		if (!ValidBlockFacts(sFacts))
		{
			return 0;
		}
		CopyRawBlocks(sFacts, ui32Width, ui32Height, pvDst, pvSrc);
		return 1;
	}

	const uint32_t ui32TexelBytes =
	    UncompressedTexelBytes(sFacts, ui32Width, ui32Height, true, [](uint32_t) {
		    LMCSRVDebugPrintf(2, "", 0, "VLTUntwiddleTexture: Unsupported twiddle block size");
	    });
	if (ui32TexelBytes == 0 || !SurfaceFits(ui32Width, ui32Height, ui32RowLength, ui32TexelBytes))
	{
		return 0;
	}
	UntwiddleTexels(pvDst, pvSrc, ui32Width, ui32Height, ui32RowLength, ui32TexelBytes);
	return 1;
}

int VLTTwiddleTextureRegion(uint32_t ui32PixFmt, uint32_t x, uint32_t y, uint32_t ui32Width,
                            uint32_t ui32Height, uint32_t ui32SurfaceWidth,
                            uint32_t ui32SurfaceHeight, uint32_t ui32RowLength, void* pvDst,
                            const void* pvSrc)
{
	TEXTURE_FORMAT_FACTS sFacts;
	if (!TextureGetFormatFacts(ui32PixFmt, &sFacts))
	{
		return 0;
	}

	uint64_t ui64X = x, ui64Y = y, ui64Width = ui32Width, ui64Height = ui32Height;
	uint64_t ui64SurfaceW = ui32SurfaceWidth, ui64SurfaceH = ui32SurfaceHeight;
	uint64_t ui64RowLength = ui32RowLength;
	uint32_t ui32UnitBytes;
	if (sFacts.bBlockCompressed)
	{
		if (!ValidBlockFacts(sFacts))
		{
			return 0;
		}
		const uint32_t bw = sFacts.ui8BlockWidth, bh = sFacts.ui8BlockHeight;
		ui64X = DivideUp(ui64X, bw);
		ui64Width = DivideUp(ui64Width, bw);
		ui64SurfaceW = DivideUp(ui64SurfaceW, bw);
		ui64RowLength = DivideUp(ui64RowLength, bw);
		ui64Y = DivideUp(ui64Y, bh);
		ui64Height = DivideUp(ui64Height, bh);
		ui64SurfaceH = DivideUp(ui64SurfaceH, bh);
		ui32UnitBytes = sFacts.ui16BlockBytes;
	}
	else
	{
		ui32UnitBytes = sFacts.ui16BitsPerPixel / 8;
	}
	if (ui32UnitBytes == 0 || ui64Width == 0 || ui64Height == 0)
	{
		return 1;
	}

	// The index only has the bits of a power-of-two surface: any other size, or a rectangle that
	// reaches past the surface, would fold texels onto other texels' slots or past the surface.
	if (!TwiddleIsPow2(ui64SurfaceW) || !TwiddleIsPow2(ui64SurfaceH) ||
	    ui64X + ui64Width > ui64SurfaceW || ui64Y + ui64Height > ui64SurfaceH ||
	    ui64RowLength < ui64Width)
	{
		return 0;
	}
	TwiddleTexelsRegion(pvDst, pvSrc, uint32_t(ui64X), uint32_t(ui64Y), uint32_t(ui64Width),
	                    uint32_t(ui64Height), TwiddleLog2(ui64SurfaceW), TwiddleLog2(ui64SurfaceH),
	                    size_t(ui64RowLength), ui32UnitBytes);
	return 1;
}

int VLTTwiddleVolumeTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                            uint32_t ui32Depth, void* pvDst, const void* pvSrc)
{
	TEXTURE_FORMAT_FACTS sFacts;
	if (!TextureGetFormatFacts(ui32PixFmt, &sFacts))
	{
		return 0;
	}
	const uint32_t ui32TexelBytes = sFacts.ui16BitsPerPixel / 8;
	if (ui32TexelBytes == 0 || ui32Width == 0 || ui32Height == 0 || ui32Depth == 0)
	{
		return 1;
	}
	size_t uiBytes;
	if (!TwiddleVolumeBytes(ui32Width, ui32Height, ui32Depth, ui32TexelBytes, &uiBytes))
	{
		return 0;
	}
	TwiddleVolumeTexels(pvDst, pvSrc, ui32Width, ui32Height, ui32Depth, ui32TexelBytes);
	return 1;
}

int VLTUntwiddleVolumeTexture(uint32_t ui32PixFmt, uint32_t ui32Width, uint32_t ui32Height,
                              uint32_t ui32Depth, uint32_t ui32FirstSlice, uint32_t ui32SliceCount,
                              void* pvDst, const void* pvSrc)
{
	if (ui32Width == 0 || ui32Height == 0 || ui32Depth == 0)
	{
		return 1;
	}
	TEXTURE_FORMAT_FACTS sFacts;
	if (!TextureGetFormatFacts(ui32PixFmt, &sFacts))
	{
		return 0;
	}
	const uint32_t ui32TexelBytes = sFacts.ui16BitsPerPixel / 8;
	if (ui32TexelBytes == 0)
	{
		return 1;
	}
	size_t uiBytes;
	if (!TwiddleVolumeBytes(ui32Width, ui32Height, ui32Depth, ui32TexelBytes, &uiBytes))
	{
		return 0;
	}
	UntwiddleVolumeTexels(pvDst, pvSrc, ui32Width, ui32Height, ui32Depth, ui32FirstSlice,
	                      ui32SliceCount, ui32TexelBytes);
	return 1;
}
