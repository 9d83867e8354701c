/*
 * libvsc / libvdxwriter: the shader back end. It takes linked lists of VDX instruction records,
 * compiles them to shader-core code, builds end-of-tile programs and render-target (tile-buffer)
 * set-ups, and decodes the parameter tables of compiled shaders.
 *
 * The records below cross the library boundary in-process. They keep the back end's field order;
 * pointers and handles have native width, so byte offsets are those of the 32-bit device only
 * where a static_assert under __i386__ says so.
 */
#ifndef VSC_H
#define VSC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LMCVSC_EXPORT __attribute__((visibility("default")))
#else
#define LMCVSC_EXPORT
#endif

/* ---- VDX registers and instructions ---------------------------------------------------- */

/* Register types the drivers use. A tile-buffer register holds a colour slot's packed pixel; a
 * colour-output register is what a fragment program writes for an attachment. */
#define VDXREG_TYPE_TEMP 0
#define VDXREG_TYPE_TEXCOORD 2
#define VDXREG_TYPE_CONST 3
#define VDXREG_TYPE_SMP 4
#define VDXREG_TYPE_TILEBUFFER 6
#define VDXREG_TYPE_COLOUROUTPUT 7
#define VDXREG_TYPE_PIXEL_COORD 11
#define VDXREG_TYPE_COMPARISON 12
#define VDXREG_TYPE_LABEL 13
#define VDXREG_TYPE_PREDICATE 14
#define VDXREG_TYPE_VSINPUT 17
#define VDXREG_TYPE_IMMEDIATE 22
#define VDXREG_TYPE_INT_TEXEL_COORD 26
#define VDXREG_TYPE_TEXTURE 27
#define VDXREG_TYPE_WORK_ITEM_COORD 28

#define VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0 0
#define VDX_CONSTBUFFERID_STATIC_CONSTS 18
#define VDX_CONSTBUFFERID_DRIVER_CONSTS 21

/* Opcodes with names; the drivers use other numbers as the back end defines them. */
#define VDXOP_ADD 0
#define VDXOP_MUL 4
#define VDXOP_MAD 5 /* src0 x src1 + src2 */
#define VDXOP_MIN 24
#define VDXOP_MAX 25
#define VDXOP_AND 62
#define VDXOP_NOT 65
#define VDXOP_OR 66
#define VDXOP_XOR 68
#define VDXOP_RET 123
#define VDXOP_LABEL 132
#define VDXOP_NOP 156
#define VDXOP_MOV 157 /* converts between the operands' formats */
#define VDXOP_UNPACK 165
#define VDXOP_PACK 167
#define VSC_MAIN_LABEL_NUM 0xFFFFFFFFu

/* Operand modifiers (byMod). Sources: complement is 1 - x. Destinations: the clamp modes. */
#define VDXMOD_COMPLEMENT 1u
#define VDXMOD_DOUBLE 4u
#define VDXMOD_NEGATE 8u

typedef struct VDX_REGISTER {
    uint32_t uNum;    /* register number; the value itself for immediates */
    uint32_t eType;   /* VDXREG_TYPE_* */
    uint32_t eFormat; /* register format */
    union {
        uint8_t ui8WriteMask;  /* destination: bit i = component i (x, y, z, w) */
        uint16_t ui16Swizzle;  /* source: 3 bits per destination component */
    } u;
    uint8_t byMod;            /* VDXMOD_* on a source; the clamp mode on a destination */
    uint8_t aui8Reserved0[17];
    uint32_t ui32ConstBuffer; /* VDXREG_TYPE_CONST sources: constant-buffer id */
    uint8_t aui8Reserved1[8];
} VDX_REGISTER;

typedef struct VARIDEX_INST {
    uint32_t eOpCode;
    VDX_REGISTER sDest;
    VDX_REGISTER sDest2;
    VDX_REGISTER asSrc[8];
    uint32_t uPredicate; /* 0: the instruction runs unpredicated */
    struct VARIDEX_INST* psNext;
    struct VARIDEX_INST* psPrev;
    uint32_t ui32Reserved1;
} VARIDEX_INST;

#ifdef __cplusplus
static_assert(sizeof(VDX_REGISTER) == 44, "VDX_REGISTER is 44 bytes");
static_assert(offsetof(VDX_REGISTER, byMod) == 14, "modifier at 14");
static_assert(offsetof(VDX_REGISTER, ui32ConstBuffer) == 32, "constant buffer at 32");
#if defined(__i386__)
static_assert(sizeof(VARIDEX_INST) == 460, "VARIDEX_INST is 460 bytes on the device");
static_assert(offsetof(VARIDEX_INST, uPredicate) == 444, "uPredicate at 444 on the device");
static_assert(offsetof(VARIDEX_INST, psNext) == 448, "psNext at 448 on the device");
#endif
#endif

/* Static constants of a program (constant buffer 18): {count, mask, values}. */
typedef struct VARIDEX_STATIC_CONSTS {
    uint32_t ui32Count;
    const uint32_t* pui32Mask;
    const uint32_t* pui32Values;
} VARIDEX_STATIC_CONSTS;

typedef struct VARIDEX_SAMPLER_PARAMS {
    uint32_t aui32Words[9]; /* 36 bytes */
} VARIDEX_SAMPLER_PARAMS;

typedef struct VARIDEX_IMAGE_PARAMS {
    uint32_t aui32Words[8]; /* 32 bytes */
} VARIDEX_IMAGE_PARAMS;

/* Program parameters: 481 words on the device, set by word index. The words that hold pointers
 * or handles are named; every other word lives in one of the arrays, see VaridexParamWord. */
#define VARIDEX_PARAM_WORDS 481
#define VARIDEX_PARAM_SAMPLER_COUNT 222
#define VARIDEX_PARAM_SAMPLER_TABLE 223
#define VARIDEX_PARAM_IMAGE_COUNT 224
#define VARIDEX_PARAM_IMAGE_TABLE 225
#define VARIDEX_PARAM_MRT_SETUP 472

typedef struct VARIDEX_PROGRAM_PARAMS {
    uint32_t aui32Words0[223];                 /* words 0-222 */
    VARIDEX_SAMPLER_PARAMS* psSamplerParams;   /* word 223 */
    uint32_t ui32Word224;                      /* word 224: image parameter count */
    VARIDEX_IMAGE_PARAMS* psImageParams;       /* word 225 */
    uint32_t aui32Words226[246];               /* words 226-471 */
    void* hMRTSetup;                           /* word 472 */
    uint32_t aui32Words473[8];                 /* words 473-480 */
} VARIDEX_PROGRAM_PARAMS;
#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(VARIDEX_PROGRAM_PARAMS) == 1924, "program parameters are 1924 bytes");
#endif

/* The 32-bit word of the given index, or NULL for the words that hold a pointer or handle. */
static inline uint32_t* VaridexParamWord(VARIDEX_PROGRAM_PARAMS* psParams, uint32_t ui32Index) {
    if (ui32Index < 223) return &psParams->aui32Words0[ui32Index];
    if (ui32Index == 224) return &psParams->ui32Word224;
    if (ui32Index >= 226 && ui32Index < 472) return &psParams->aui32Words226[ui32Index - 226];
    if (ui32Index >= 473 && ui32Index < VARIDEX_PARAM_WORDS) {
        return &psParams->aui32Words473[ui32Index - 473];
    }
    return NULL;
}

/* One entry of a compiled shader's constant table (31 entries, by constant-buffer slot): word 0
 * the value (slot 0: the component index, low 16 bits), word 2 the register it is placed in (low
 * 16 bits), word 3 its kind. */
#define VARIDEX_CONST_ENTRY_VALUE 0
#define VARIDEX_CONST_ENTRY_REGISTER 2
#define VARIDEX_CONST_ENTRY_KIND 3
typedef struct VARIDEX_CONST_ENTRY {
    uint32_t aui32Words[5]; /* 20 bytes */
} VARIDEX_CONST_ENTRY;

typedef struct VARIDEX_CONST_BUFFER {
    uint32_t ui32Reserved0;
    uint32_t ui32Reserved1;
    uint32_t ui32CountInRegisters;
    VARIDEX_CONST_ENTRY* psEntries;
    uint32_t ui32CountInMemory;
    uint32_t ui32Reserved2;
} VARIDEX_CONST_BUFFER;

#define VARIDEX_CONST_BUFFER_SLOTS 31
/* Three slots of the table double as the compiled shader's lists of special loads: slot 15 its
 * buffer-length constants (value: the index of the program's driver constant that names the
 * buffer), slot 16 its sample-state loads, slot 21 its driver-constant loads. */

/* A compiled shader, zero-allocated by the caller and filled by LMCVaridexCompileToHw. */
typedef struct HW_SHADER {
    uint32_t ui32Word0;
    uint32_t ui32CodeSizeInBytes;                 /* word 1 */
    uint32_t aui32Words2[2];
    uint32_t uConstCalcProgInstructionBytes;      /* word 4 */
    uint32_t aui32Words5[2];
    uint32_t ui32TempRegisterCount;               /* word 7 */
    uint32_t aui32Words8[10];
    uint32_t ui32ScratchSizeInBytes;              /* word 18 */
    uint32_t ui32Word19;
    uint32_t ui32SharedRegisterCount;             /* word 20 */
    uint32_t ui32FirstConstRegister;              /* word 21: first register free for the driver's loads */
    uint32_t ui32PushConstantBase;                /* word 22: push-constant offset the code reads from */
    uint32_t aui32Words23[133];
    VARIDEX_SAMPLER_PARAMS* psSamplerParams;      /* word 156 */
    uint32_t aui32Words157[416];
    VARIDEX_IMAGE_PARAMS* psImageParams;          /* word 573 */
    uint32_t aui32Words574[20];
    uint8_t* pui8Code;                            /* word 594 */
    VARIDEX_CONST_BUFFER* psConstBuffers;         /* word 595: VARIDEX_CONST_BUFFER_SLOTS entries */
    VARIDEX_PROGRAM_PARAMS* psProgramParams;      /* word 596 */
    uint32_t aui32Words597[6];
} HW_SHADER;
#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(HW_SHADER) == 2412, "HW_SHADER is 2412 bytes on the device");
#endif

/* ---- Render-target set-ups and end-of-tile programs ------------------------------------ */

typedef struct VARIDEX_RT_SLOT_DESC {
    uint32_t ui32AccumBytesPerPixel;
    uint32_t ui32Reserved; /* 0 */
} VARIDEX_RT_SLOT_DESC;

/* Where a colour slot lives. On chip (kind 1) it occupies output registers from
 * ui32OutputRegister; spilled (kind 2) it lives in tile buffer ui32OutputRegister, from register
 * ui32TileBufferRegister of that buffer. */
#define VARIDEX_RT_OUTPUT_ON_CHIP 1u
#define VARIDEX_RT_OUTPUT_TILE_BUFFER 2u

typedef struct VARIDEX_RT_OUTPUT {
    uint32_t ui32Kind;
    uint32_t ui32OutputRegister;
    uint32_t ui32TileBufferRegister;
} VARIDEX_RT_OUTPUT;

typedef struct VARIDEX_RT_SETUP {
    uint32_t ui32TileBufferCount;
    uint32_t ui32TileBufferSize;
    uint32_t ui32SlotCount;
    VARIDEX_RT_OUTPUT* psOutputs; /* one per slot */
} VARIDEX_RT_SETUP;

/* Input of an end-of-tile program, byte-exact: sample count at 0, eight emits of 24 bytes at 4,
 * the 64-bit tile-buffer addresses (low word first) at 196. */
#define VARIDEX_EOT_MAX_EMITS 8
#define VARIDEX_EOT_MAX_TILE_BUFFERS 16

typedef struct VARIDEX_EOT_EMIT {
    uint32_t aui32AddrWords[2]; /* PBE address words */
    uint32_t ui32Zero;
    uint8_t aui8Unused[12];
} VARIDEX_EOT_EMIT;

typedef struct VARIDEX_EOT_INPUT {
    uint32_t ui32SampleCount;
    VARIDEX_EOT_EMIT asEmits[VARIDEX_EOT_MAX_EMITS];
    uint32_t aui32TileBufferAddrs[VARIDEX_EOT_MAX_TILE_BUFFERS][2];
} VARIDEX_EOT_INPUT;
#ifdef __cplusplus
static_assert(offsetof(VARIDEX_EOT_INPUT, asEmits) == 4, "emits at 4");
static_assert(offsetof(VARIDEX_EOT_INPUT, aui32TileBufferAddrs) == 196, "tile buffers at 196");
#endif

/* Which colour slot each emit stores, when the emits are not the slots in order. */
typedef struct VARIDEX_EOT_SLOT_MAP {
    uint32_t ui32EmitCount;
    uint32_t aui32Slots[VARIDEX_EOT_MAX_EMITS];
} VARIDEX_EOT_SLOT_MAP;

typedef struct VARIDEX_EOT_OUTPUT {
    uint32_t ui32CodeSizeInBytes;
    uint32_t ui32Reserved;
    uint8_t* pui8Code;
    uint32_t ui32TempRegisterCount;
} VARIDEX_EOT_OUTPUT;

/* ---- Entry points ----------------------------------------------------------------------- */

typedef void* (*LMCVARIDEX_ALLOC_FN)(size_t uiSize);
typedef void (*LMCVARIDEX_FREE_FN)(void* pvMem);
typedef void (*LMCVARIDEX_DEBUG_FN)(void* pvContext, const char* pszFormat, const char* pszText);

typedef struct LMCVARIDEX_CONTEXT_TAG* LMCVARIDEX_CONTEXT;

/* The unnamed arguments are 0 for every caller. NULL on failure. */
LMCVSC_EXPORT LMCVARIDEX_CONTEXT LMCVaridexCreateContext(LMCVARIDEX_ALLOC_FN pfnAlloc,
                                                         LMCVARIDEX_FREE_FN pfnFree,
                                                         uint32_t ui32Reserved0,
                                                         LMCVARIDEX_DEBUG_FN pfnDebug,
                                                         uint32_t ui32Reserved1, uint32_t ui32Reserved2,
                                                         uint32_t ui32Reserved3, uint32_t ui32Reserved4,
                                                         uint32_t ui32Reserved5);
LMCVSC_EXPORT void LMCVaridexDestroyContext(LMCVARIDEX_CONTEXT hContext);

LMCVSC_EXPORT void LMCVaridexInitInst(LMCVARIDEX_CONTEXT hContext, VARIDEX_INST* psInst);
LMCVSC_EXPORT void LMCVaridexInitSamplerParameters(VARIDEX_SAMPLER_PARAMS* psEntry);
LMCVSC_EXPORT void LMCVaridexInitImageParameters(VARIDEX_IMAGE_PARAMS* psEntry);

/* 0 on success, with psShader filled; LMCCleanupVaridexHw releases what the compile attached. */
LMCVSC_EXPORT int LMCVaridexCompileToHw(LMCVARIDEX_CONTEXT hContext, VARIDEX_INST* psFirst,
                                        const VARIDEX_STATIC_CONSTS* psStaticConsts,
                                        VARIDEX_PROGRAM_PARAMS* psParams, HW_SHADER* psShader);
LMCVSC_EXPORT void LMCCleanupVaridexHw(LMCVARIDEX_CONTEXT hContext, HW_SHADER* psShader);

/* Which state word a constant of slot 16 (sampler) or 17 (image) needs. 0 on success. */
LMCVSC_EXPORT int LMCVaridexUnpackSampleStateConstantOffset(const VARIDEX_SAMPLER_PARAMS* psTable,
                                                            uint32_t ui32SourceIndex,
                                                            uint32_t* pui32Kind,
                                                            uint32_t* pui32TextureIndex,
                                                            uint32_t* pui32WordOffset);
LMCVSC_EXPORT int LMCVaridexUnpackImageStateConstantOffset(const VARIDEX_IMAGE_PARAMS* psTable,
                                                           uint32_t ui32SourceIndex,
                                                           uint32_t* pui32Kind,
                                                           uint32_t* pui32TextureIndex,
                                                           uint32_t* pui32WordOffset);

LMCVSC_EXPORT VARIDEX_RT_SETUP* LMCVaridexCreateRenderTargetSetup(LMCVARIDEX_CONTEXT hContext,
                                                                  const VARIDEX_RT_SLOT_DESC* pasSlots,
                                                                  uint32_t ui32SlotCount,
                                                                  uint32_t ui32Reserved);
LMCVSC_EXPORT void LMCVaridexDestroyRenderTargetSetup(LMCVARIDEX_CONTEXT hContext,
                                                      VARIDEX_RT_SETUP* psSetup);

LMCVSC_EXPORT int LMCVaridexGenerateEndOfTileProgram(LMCVARIDEX_CONTEXT hContext,
                                                     const VARIDEX_RT_SETUP* psSetup,
                                                     const VARIDEX_EOT_SLOT_MAP* psSlotMap,
                                                     const VARIDEX_EOT_INPUT* psInput,
                                                     VARIDEX_EOT_OUTPUT* psOutput);
LMCVSC_EXPORT void LMCVaridexCleanupEndOfTileProgram(LMCVARIDEX_CONTEXT hContext,
                                                     VARIDEX_EOT_OUTPUT* psOutput);

#ifdef __cplusplus
}
#endif

#endif
