/*
 * The GPU intrinsics of the runtime library as plain host functions, with the meaning the GPU
 * gives them (builtins/rs_vsc.h), for the host build of the library its value tests run on.
 */
#include "rs_vsc.h"

uint32_t gHostLocalId[3], gHostGroupId[3];

uint32_t __vsc_ugetlocalid(uint32_t dimension) { return dimension < 3 ? gHostLocalId[dimension] : 0; }
uint32_t __vsc_ugetgroupid(uint32_t dimension) { return dimension < 3 ? gHostGroupId[dimension] : 0; }

static void CopyBytes(void* to, const void* from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) ((uint8_t*)to)[i] = ((const uint8_t*)from)[i];
}
void __vsc_burstload(void* to, const void* from, uint32_t bytes) { CopyBytes(to, from, bytes); }
void __vsc_asynccopy(void* to, const void* from, uint32_t bytes) { CopyBytes(to, from, bytes); }

uint32_t __vsc_packu(uint4 lanes) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= (lanes[i] > 255u ? 255u : lanes[i]) << (8 * i);
    return word;
}
uint32_t __vsc_packscaleu(float4 lanes) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        const float f = lanes[i] > 0.0f ? (lanes[i] < 1.0f ? lanes[i] : 1.0f) : 0.0f; /* NaN gives 0 */
        word |= (uint32_t)(f * 255.0f + 0.5f) << (8 * i);
    }
    return word;
}
uint4 __vsc_unpacku(uint32_t word) {
    uint4 lanes;
    for (int i = 0; i < 4; ++i) lanes[i] = (word >> (8 * i)) & 0xFFu;
    return lanes;
}
float4 __vsc_unpackscaleu(uint32_t word) {
    float4 lanes;
    for (int i = 0; i < 4; ++i) lanes[i] = (float)((word >> (8 * i)) & 0xFFu) / 255.0f;
    return lanes;
}
