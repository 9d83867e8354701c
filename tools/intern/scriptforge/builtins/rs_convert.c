/*
 * The vector conversions convert_<to><n> between every pair of element types, lane by lane as C
 * converts a value. Conversions from uchar4 read the four bytes through the GPU's unpacking.
 */
#include "rs_vsc.h"

/* How four lanes of each element type become a vector of type T. */
#define RS_CONVERT4_char(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_uchar(v, T) __builtin_convertvector(__vsc_unpacku(RsBytesToWord(v)), T)
#define RS_CONVERT4_short(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_ushort(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_int(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_uint(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_long(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_ulong(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_half(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_float(v, T) __builtin_convertvector(v, T)
#define RS_CONVERT4_double(v, T) __builtin_convertvector(v, T)

#define RS_DEFINE_CONVERT(from, to)                                                                    \
    to##2 RS_OVERLOADABLE convert_##to##2(from##2 v) { return __builtin_convertvector(v, to##2); }     \
    to##3 RS_OVERLOADABLE convert_##to##3(from##3 v) { return __builtin_convertvector(v, to##3); }     \
    to##4 RS_OVERLOADABLE convert_##to##4(from##4 v) { return RS_CONVERT4_##from(v, to##4); }
#define RS_DEFINE_CONVERT_TO(to, ctype) RS_ELEMENT_NAMES_ARG(RS_DEFINE_CONVERT, to)
RS_ELEMENT_TYPES(RS_DEFINE_CONVERT_TO)
