// Scalar conversions between float and the GPU's small number formats (normalised
// integers, binary16, unsigned 10- and 11-bit floats). Pure functions on bit patterns;
// the Vulkan format table's clear-colour converters are built on them.
#ifndef HWCOMMON_FLOATCONV_H
#define HWCOMMON_FLOATCONV_H

#include <cstdint>
#include <cstring>

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float BitsToFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

uint32_t FloatToUnorm(float x, uint32_t ui32Bits);
uint32_t FloatToSnorm8(float x);
uint32_t FloatToSnorm16(float x);
float UnormToFloat(uint32_t v, uint32_t ui32Bits);

// binary16 <-> binary32. The bit-pattern form keeps signalling NaNs intact on targets
// whose float return path would quieten them.
uint32_t HalfToFloatBits(uint16_t h);
inline float HalfToFloat(uint16_t h) { return BitsToFloat(HalfToFloatBits(h)); }
uint16_t FloatToHalf(uint32_t ui32Bits, bool bRound, bool bToInfinity, bool bFlushDenormals);

float Snorm32ToFloat(uint32_t v);
float Snorm16ToFloat(uint32_t v);
float Snorm10ToFloat(uint32_t v);
float Snorm8ToFloat(uint32_t v);
float Snorm5ToFloat(uint32_t v);
float Snorm2ToFloat(uint32_t v);

float Float10ToFloat(uint32_t v);
float Float11ToFloat(uint32_t v);
uint32_t FloatToFloat11(float x);
uint32_t FloatToFloat10(float x);

#endif  // HWCOMMON_FLOATCONV_H
