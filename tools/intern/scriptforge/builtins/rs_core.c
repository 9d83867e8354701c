/*
 * Atomics, colour packing and the scalar helpers (clamp, fraction, pseudo-random numbers) of the
 * runtime library. Colours are packed and unpacked by the GPU's packing intrinsics.
 */
#include "rs_vsc.h"

/* Each operation returns the value the cell held before it, so rsAtomicInc on 7 returns 7 and
   leaves 8. rsAtomicCas gets the same result on both paths: a failed exchange writes the value it
   found into compareValue, and a successful one leaves compareValue equal to the old value. Min
   and max compare as T does, signed or unsigned. */
#define RS_DEFINE_ATOMICS(T)                                                                           \
    T RS_OVERLOADABLE rsAtomicAdd(volatile T* addr, T value) { return __atomic_fetch_add(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicAnd(volatile T* addr, T value) { return __atomic_fetch_and(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicCas(volatile T* addr, T compareValue, T newValue) {                      \
        __atomic_compare_exchange_n(addr, &compareValue, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
        return compareValue;                                                                           \
    }                                                                                                  \
    T RS_OVERLOADABLE rsAtomicDec(volatile T* addr) { return __atomic_fetch_sub(addr, (T)1, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicInc(volatile T* addr) { return __atomic_fetch_add(addr, (T)1, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicMax(volatile T* addr, T value) { return __atomic_fetch_max(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicMin(volatile T* addr, T value) { return __atomic_fetch_min(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicOr(volatile T* addr, T value) { return __atomic_fetch_or(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicSub(volatile T* addr, T value) { return __atomic_fetch_sub(addr, value, __ATOMIC_SEQ_CST); } \
    T RS_OVERLOADABLE rsAtomicXor(volatile T* addr, T value) { return __atomic_fetch_xor(addr, value, __ATOMIC_SEQ_CST); }
RS_DEFINE_ATOMICS(int32_t)
RS_DEFINE_ATOMICS(uint32_t)

uchar4 RS_OVERLOADABLE rsPackColorTo8888(float4 color) { return RsWordToBytes(__vsc_packscaleu(color)); }
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float3 color) {
    const float4 c = {color.x, color.y, color.z, 1.0f};
    return rsPackColorTo8888(c);
}
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float r, float g, float b, float a) {
    const float4 c = {r, g, b, a};
    return rsPackColorTo8888(c);
}
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float r, float g, float b) {
    const float4 c = {r, g, b, 1.0f};
    return rsPackColorTo8888(c);
}
float4 rsUnpackColor8888(uchar4 c) { return __vsc_unpackscaleu(RsBytesToWord(c)); }

/* R = (298 (Y - 16) + 409 (V - 128) + 128) >> 8, G = (298 (Y - 16) - 100 (U - 128) - 208 (V - 128)
 * + 128) >> 8, B = (298 (Y - 16) + 516 (U - 128) + 128) >> 8, each saturated to [0, 255]. */
uchar4 RS_OVERLOADABLE rsYuvToRGBA_uchar4(uchar y, uchar u, uchar v) {
    /* The rounding term 128 is folded into c, so the three channels share it. Y = 16 with U = V =
       128 gives 128 >> 8 = 0, and Y = 235 gives 65390 >> 8 = 255. */
    const int c = 298 * ((int)y - 16) + 128, d = (int)u - 128, e = (int)v - 128;
    int4 rgba = {(c + 409 * e) >> 8, (c - 100 * d - 208 * e) >> 8, (c + 516 * d) >> 8, 255};
    /* Negative lanes must go before the conversion to uint4: they would wrap to huge values and
       saturate to 255 instead of 0. */
    rgba = rgba < 0 ? 0 : rgba; /* the packing saturates above */
    return RsWordToBytes(__vsc_packu(__builtin_convertvector(rgba, uint4)));
}
float4 RS_OVERLOADABLE rsYuvToRGBA_float4(uchar y, uchar u, uchar v) { return rsUnpackColor8888(rsYuvToRGBA_uchar4(y, u, v)); }

/* Both bounds are inclusive and low is tested first, so with low above high an amount under low
   still gives low. */
#define RS_DEFINE_CLAMP(T)                                                                             \
    T RS_OVERLOADABLE rsClamp(T amount, T low, T high) { return amount < low ? low : amount > high ? high : amount; }
RS_DEFINE_CLAMP(char)
RS_DEFINE_CLAMP(uchar)
RS_DEFINE_CLAMP(short)
RS_DEFINE_CLAMP(ushort)
RS_DEFINE_CLAMP(int)
RS_DEFINE_CLAMP(uint)

/* v - floor(v), which rounds to 1 for the smallest negative fractions: kept at the largest float
 * below 1. NaN stays NaN (so do the infinities, whose difference is NaN). */
float RS_OVERLOADABLE rsFrac(float v) {
    /* Negative values count up from the floor: -1.25 gives -1.25 + 2 = 0.75. */
    const float f = v - __builtin_floorf(v);
    return f >= 0x1.fffffep-1f ? 0x1.fffffep-1f : f;
}

/* One xorshift generator for the library (seeded with a fixed word). */
static uint32_t gRandomState = 0x2545F491u;
/* The state must never be 0, because the shifts and xors would then yield 0 for ever. A nonzero
   state never turns into 0. */
static uint32_t NextRandom(void) {
    uint32_t x = gRandomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    gRandomState = x;
    return x;
}
int RS_OVERLOADABLE rsRand(int min_value, int max_value) {
    if (max_value <= min_value) return min_value;
    /* Unsigned subtraction keeps the widest span, INT_MIN to INT_MAX, from overflowing: it gives
       4294967295. */
    const uint32_t range = (uint32_t)max_value - (uint32_t)min_value;
    /* The high word of the 64-bit product scales the random word to [0, range), so max_value
       itself is not returned. With a range of 10, the word 0x80000000 gives 5. */
    return (int)((uint32_t)min_value + (uint32_t)(((uint64_t)NextRandom() * range) >> 32));
}
int RS_OVERLOADABLE rsRand(int max_value) { return rsRand(0, max_value); }
float RS_OVERLOADABLE rsRand(float min_value, float max_value) {
    /* 24 bits fit a float exactly; converting all 32 could round up and make unit 1. */
    const float unit = (float)(NextRandom() >> 8) * 0x1p-24f; /* [0, 1) */
    return min_value + (max_value - min_value) * unit;
}
float RS_OVERLOADABLE rsRand(float max_value) { return rsRand(0.0f, max_value); }
