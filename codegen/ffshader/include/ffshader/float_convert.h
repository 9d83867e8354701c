/*
 * CPU-side number conversions of the shader-building area and the clear-colour packer that turns
 * one clear colour into the words a colour output register holds for each slot's pack code.
 * Plain value functions; only the packer can fail.
 * May call: the pixel-format tables and SetupFormatPackInstruction.
 */
#ifndef FFSHADER_FLOAT_CONVERT_H
#define FFSHADER_FLOAT_CONVERT_H

#include <stdint.h>

/* Round-half-to-even of x (truncated to 14 fraction bits) scaled to 0-255. */
uint32_t FloatToUnorm8Even(float x);
/* n is 1-32; any other n gives 0. */
uint32_t FloatToUnormBits(float x, uint32_t n);
int32_t FloatToSnormBits(float x, uint32_t n);
/* Mode 0 rounds by the first dropped bit; other modes round up inexact values of odd integer part. */
uint16_t FloatToHalfClamped(float x, uint32_t ui32Mode);
float HalfBitsToFloat(uint16_t h);
uint32_t FloatToUnsignedFloat11Clamped(float x);
uint32_t FloatToUnsignedFloat10Clamped(float x);
uint32_t HalfToUnsignedFloat11(uint16_t h);
uint32_t HalfToUnsignedFloat10(uint16_t h);
/* round(x x 255) as 10-bit two's complement, from the float's bit pattern. */
uint32_t FloatToSigned10x255(uint32_t ui32Bits);

/* Writes, per slot i, the output-register words of the clear colour at pui32Out[pui32Reg[i]] and
 * on (one, two or four words by the slot's pack code; the caller's array holds them all). 1, or 0
 * at the first slot whose format has no pack code, the earlier slots' words left written. */
int PackClearColourByPackCode(uint32_t ui32SlotCount, const uint32_t* peFormats, const uint32_t* pui32AccumKinds,
                              const uint32_t* pui32Reg, const float afColour[4], const uint32_t aui32Colour[4],
                              const int32_t ai32Colour[4], uint32_t* pui32Out);

#endif
