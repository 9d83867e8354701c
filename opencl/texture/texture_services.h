// What the texture conversions need from the component that links them.
//
// The conversions take a pixel-format code, but the format tables belong to the shared hardware
// code. The linking component (libclcompute) defines TextureGetFormatFacts over them: the facts
// below are copied from the format's descriptor (GetPixelFormatDescriptor), its compressed-block
// information (GetCompressedBlockInfo) and its property row (GetPixelFormatBytesPerPixel). Tests
// define it over a small table of their own.
#pragma once

#include <cstdint>

struct TEXTURE_FORMAT_FACTS
{
	uint16_t ui16BitsPerPixel;          // descriptor: bits per pixel (per texel for block formats)
	uint8_t ui8BytesPerPixel;           // descriptor: bytes per pixel (per block for block formats)
	uint16_t ui16PropertyBytesPerPixel; // property row: bytes per pixel
	bool bBlockCompressed;              // the compressed-block information exists
	uint16_t ui16BlockBytes;            // block information: bytes of one block
	uint8_t ui8BlockWidth;              // block information: footprint in texels
	uint8_t ui8BlockHeight;
};

// 1 and the facts for a format that has a descriptor (1 to 252), 0 and nothing written otherwise.
int TextureGetFormatFacts(uint32_t ui32PixFmt, TEXTURE_FORMAT_FACTS* psFacts);
