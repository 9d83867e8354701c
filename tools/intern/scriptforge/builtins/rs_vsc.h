/*
 * The GPU intrinsics the runtime library is built on, declared under their LLVM names (clang
 * keeps an asm label that starts with "llvm." as it stands). Their argument lists are those the
 * GPU target accepts:
 *   i32 llvm.vsc.ugetlocalid(i32 dimension)      the invocation's id in its work-group
 *   i32 llvm.vsc.ugetgroupid(i32 dimension)      the work-group's id in the launch
 *   void llvm.vsc.burstload(i8* to, i8* from, i32 bytes)   one burst read into private memory
 *   void llvm.vsc.asynccopy(i8* to, i8* from, i32 bytes)   a copy the invocation does not wait for
 *   i32 llvm.vsc.packu(<4 x i32>)                four unsigned lanes, each saturated to 8 bits
 *   i32 llvm.vsc.packscaleu(<4 x float>)         four lanes clamped to [0, 1], x 255, rounded
 *   <4 x i32> llvm.vsc.unpacku(i32)              four bytes, zero-extended
 *   <4 x float> llvm.vsc.unpackscaleu(i32)       four bytes, each / 255
 * A host build of the library (RS_HOST, for its tests) gets them as plain functions of the test.
 */
#ifndef RS_VSC_H
#define RS_VSC_H

#include "rs_api.h"

#if defined(RS_HOST)
#define RS_VSC_INTRINSIC(name)
#else
#define RS_VSC_INTRINSIC(name) __asm__("llvm.vsc." #name)
#endif

uint32_t __vsc_ugetlocalid(uint32_t dimension) RS_VSC_INTRINSIC(ugetlocalid);
uint32_t __vsc_ugetgroupid(uint32_t dimension) RS_VSC_INTRINSIC(ugetgroupid);
void __vsc_burstload(void* to, const void* from, uint32_t bytes) RS_VSC_INTRINSIC(burstload);
void __vsc_asynccopy(void* to, const void* from, uint32_t bytes) RS_VSC_INTRINSIC(asynccopy);
uint32_t __vsc_packu(uint4 lanes) RS_VSC_INTRINSIC(packu);
uint32_t __vsc_packscaleu(float4 lanes) RS_VSC_INTRINSIC(packscaleu);
uint4 __vsc_unpacku(uint32_t word) RS_VSC_INTRINSIC(unpacku);
float4 __vsc_unpackscaleu(uint32_t word) RS_VSC_INTRINSIC(unpackscaleu);

/* The four bytes of a uchar4 as one word and back. */
static inline uint32_t RsBytesToWord(uchar4 bytes) {
    union {
        uchar4 v;
        uint32_t w;
    } u;
    u.v = bytes;
    return u.w;
}
static inline uchar4 RsWordToBytes(uint32_t word) {
    union {
        uchar4 v;
        uint32_t w;
    } u;
    u.w = word;
    return u.v;
}

#endif
