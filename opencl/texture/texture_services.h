// What the texture conversions need from the component that links them.
//
// The conversions take a pixel-format code, but the format tables and the services' debug print
// belong to the shared hardware code and the GPU services library. The linking component
// (libclcompute) defines these two functions over them: the facts below are copied from the
// format's descriptor, its compressed-block information and its property row, and messages go to
// the services' debug print at level 2 with an empty file name and line 0. Tests define them over
// a small table of their own.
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

// One finished message line.
void TextureDebugMessage(const char* pszMessage);
