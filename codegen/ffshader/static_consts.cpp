// The static-constant tables, as 32-bit words (floats by their bit patterns).
#include "ffshader/static_consts.h"

// Thirteen zero words and the nineteen after them make 32, one whole block. The assertion below
// accepts only multiples of 32, so growing the table takes another full block.
const uint32_t g_aui32FFPFOStaticConstsValues[] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x3F800000u,  // 1.0
    0x3F000000u,  // 0.5
    0x3E800000u,  // 0.25
    0x3ED55555u,  // 1 / 2.4
    0x3F870A3Du,  // 1.055
    0x3D6147AEu,  // 0.055
    0x3B4D2E1Cu,  // 0.0031308
    0x414EB852u,  // 12.92
    0x3D9E8391u,  // 1 / 12.92
    0x3F72A76Fu,  // 1 / 1.055
    0x4019999Au,  // 2.4
    0x3D25AEE6u,  // 0.04045
    0x41800000u,  // 16.0
    0x41400000u,  // 12.0
    0x40400000u,  // 3.0
    0x3E99999Au,  // 0.3
    0x3F170A3Du,  // 0.59
    0x3DE147AEu,  // 0.11
    0xDEADBEEFu,
};
const uint32_t g_aui32FFPFOStaticConstsValuesCount =
    sizeof(g_aui32FFPFOStaticConstsValues) / sizeof(g_aui32FFPFOStaticConstsValues[0]);
static_assert(sizeof(g_aui32FFPFOStaticConstsValues) / sizeof(uint32_t) % 32 == 0,
              "the fragment static constants fill whole 32-word blocks");

// Padding operations pick a word here by position: value 0 reads zero, 1 reads the float 1.0 and 2
// reads the integer 1. Reordering the words would change what existing padding values mean,
// without any error.
const uint32_t g_aui32VUPStaticConstsValues[] = {0x00000000u, 0x3F800000u, 1u};
const uint32_t g_aui32VUPStaticConstsValuesCount =
    sizeof(g_aui32VUPStaticConstsValues) / sizeof(g_aui32VUPStaticConstsValues[0]);
static_assert(sizeof(g_aui32VUPStaticConstsValues) / sizeof(uint32_t) == 3, "three vertex static constants");
