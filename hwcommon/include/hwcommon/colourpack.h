// Packs a float RGBA colour into the texel layout of a texture format code (the 7-bit code
// of the texture-format table), with the quantisers the texture unit's border colours use.
// Pure; depends on nothing else in the tree.
#ifndef HWCOMMON_COLOURPACK_H
#define HWCOMMON_COLOURPACK_H

#include <cstdint>

// Quantisers; each result is masked to its field width.
uint32_t PackUnorm(float x, uint32_t ui32Bits);   // Un
uint32_t PackSnorm(float x, uint32_t ui32Bits);   // Sn
uint32_t PackHalf(float x);                       // H
uint32_t PackFloat11(float x);                    // F11
uint32_t PackFloat10(float x);                    // F10
uint32_t PackSharedExponent(float r, float g, float b);  // E9
uint32_t PackUint(float x);                       // UI, saturating
uint32_t PackSint(float x);                       // SI, saturating

// Writes the words of one texel of the given code; codes without a layout write nothing.
// Returns true when the code has a layout.
bool PackColourToTextureFormat(uint32_t ui32Code, const float afColour[4], uint32_t aui32Words[4]);

#endif  // HWCOMMON_COLOURPACK_H
