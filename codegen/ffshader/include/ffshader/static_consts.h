/*
 * The static constants that generated programs find in constant buffer 18: the fragment and
 * compute table, whose register 3 (0.0, 1.0, 0.5, 0.25), register 6 and register 7 the
 * per-fragment code reads, and the three-word table of vertex programs. One copy for the
 * compiler's program completion and for the fixed-function code built here.
 */
#ifndef FFSHADER_STATIC_CONSTS_H
#define FFSHADER_STATIC_CONSTS_H

#include <stdint.h>

/* 32 words; the count is a multiple of 32. */
extern const uint32_t g_aui32FFPFOStaticConstsValues[];
extern const uint32_t g_aui32FFPFOStaticConstsValuesCount;
/* 0.0f, 1.0f and the integer 1. */
extern const uint32_t g_aui32VUPStaticConstsValues[];
extern const uint32_t g_aui32VUPStaticConstsValuesCount;

#endif
