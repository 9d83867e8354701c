// TextureGetFormatFacts over the shared pixel-format tables: the descriptor's sizes, the
// compressed-block geometry and the property row's bytes per pixel of one format.
// Built as its own library (cltexture_formats) so that tests of the conversions can supply
// their own facts instead.
#include "hwcommon/pixfmt.h"
#include "opencl/texture/texture_services.h"

int TextureGetFormatFacts(uint32_t ui32PixFmt, TEXTURE_FORMAT_FACTS* psFacts)
{
	PIXEL_FORMAT_DESCRIPTOR sDesc;
	if (psFacts == nullptr || !GetPixelFormatDescriptor(ui32PixFmt, &sDesc))
	{
		return 0;
	}
	TEXTURE_FORMAT_FACTS sFacts = {};
	sFacts.ui16BitsPerPixel = sDesc.ui16BitsPerPixel;
	sFacts.ui8BytesPerPixel = sDesc.ui8BytesPerPixel;
	sFacts.ui16PropertyBytesPerPixel = uint16_t(GetPixelFormatBytesPerPixel(ui32PixFmt));

	COMPRESSED_BLOCK_INFO sBlock;
	if (GetCompressedBlockInfo(ui32PixFmt, &sBlock))
	{
		sFacts.bBlockCompressed = true;
		sFacts.ui16BlockBytes = sBlock.ui16BytesPerBlock;
		sFacts.ui8BlockWidth = uint8_t(sBlock.ui16Footprint & 0xFF);
		sFacts.ui8BlockHeight = uint8_t(sBlock.ui16Footprint >> 8);
	}
	*psFacts = sFacts;
	return 1;
}
