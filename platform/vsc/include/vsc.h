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
/* Kinds of register a compiled shader's interface and resources use. */
#define VDXREG_TYPE_OUTPUT 8          /* an output addressed by its location register */
#define VDXREG_TYPE_SCALAR 18         /* numbers count scalars, not vec4 registers */
#define VDXREG_TYPE_POINTCOORD 23     /* the point-coordinate input */
#define VDXREG_TYPE_STORAGE_BLOCK 33  /* constant of a storage block; buffer in uArrayTag */

/* Constant-buffer ids (uArrayTag of constant registers). */
#define VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0 0
#define VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15 15
#define VDX_CONSTBUFFERID_TEX_STATE 16
#define VDX_CONSTBUFFERID_IMAGE_STATE 17
#define VDX_CONSTBUFFERID_STATIC_CONSTS 18
#define VDX_CONSTBUFFERID_RESOURCE_INFO_IMAGE 19
#define VDX_CONSTBUFFERID_RESOURCE_INFO_UAV 20
#define VDX_CONSTBUFFERID_DRIVER_CONSTS 21
#define VDX_CONSTBUFFERID_MRT_STATE 22
#define VDX_CONSTBUFFERID_TESS_STATE 23
#define VDX_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS 24
#define VDX_CONSTBUFFERID_SHADER_STORAGE_BASE_ADDRESSES 25
#define VDX_CONSTBUFFERID_UAV_STATE 26
#define VDX_CONSTBUFFERID_VSC_CONSTS 27 /* push constants */
#define VDX_CONSTBUFFERID_COUNT 28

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
#define VDXOP_SAMPLE 90         /* sample src1 (sampler) at src0 */
/* 92-95: texel reads that take a sampler record of their own (fetch, gather, ...). */
#define VDXOP_SAMPLE_FETCH 92
#define VDXOP_SAMPLE_GATHER 93
/* Per-sample sample: src1 (sampler) of texture src2 at src0, sample index src3, src4 a constant 0. */
#define VDXOP_SAMPLE_PER_SAMPLE 96
#define VDXOP_RET 123
#define VDXOP_LABEL 132
#define VDXOP_BRANCH 141        /* to the label of src0 */
#define VDXOP_BRANCH_TARGET 142 /* where branches to the label of src0 arrive */
#define VDXOP_NOP 156
#define VDXOP_MOV 157 /* converts between the operands' formats */
#define VDXOP_UNPACK 165
#define VDXOP_PACK 167
/* An operation the stand-in back end keeps as given: sDest2 is an immediate with the operation's
 * own code (the GPU target's), the sources are its operands. */
#define VDXOP_OPERATION 200
#define VDXOP_CALL 201          /* call of the subroutine whose label is src0 */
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
    union {
        uint32_t ui32ConstBuffer; /* VDXREG_TYPE_CONST: constant-buffer id (VDX_CONSTBUFFERID_*) */
        uint32_t uArrayTag;       /* the same word as the front end names it, for every type */
    };
    uint8_t aui8Reserved1[4];
    uint8_t bNoContraction;   /* destination: the operation must not be fused with another */
    uint8_t aui8Reserved2[3];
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
static_assert(offsetof(VDX_REGISTER, bNoContraction) == 40, "no-contraction flag at 40");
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

/* A {count, pointer} pair of the parameters. */
typedef struct VARIDEX_COUNTED_ARRAY {
    uint32_t ui32Count;
    void* pvData;
} VARIDEX_COUNTED_ARRAY;

/* A register range [uRangeStart, uRangeEnd). */
typedef struct VARIDEX_RANGE {
    uint32_t uRangeStart;
    uint32_t uRangeEnd;
} VARIDEX_RANGE;

typedef struct VARIDEX_RANGES_LIST {
    uint32_t ui32Count;
    VARIDEX_RANGE* psRanges;
} VARIDEX_RANGES_LIST;

/* Where a constant buffer's values come from: eight words, words 3 and 4 pointers. */
typedef struct VARIDEX_CONST_BUFFER_DESC {
    uint32_t aui32Words0[3];
    VARIDEX_RANGE* psRange;   /* word 3: the buffer's range in vec4 registers */
    uint32_t* pui32Shared;    /* word 4 */
    uint32_t aui32Words5[3];
} VARIDEX_CONST_BUFFER_DESC;

#define VARIDEX_CONST_BUFFER_DESCS 28u
#define VARIDEX_REG_TYPE_INFO_ENTRIES 272u

/* Program parameters: 481 words on the device, set by word index. Words that hold pointers or
 * handles are named fields; VaridexParamWord reaches every other word by its index. */
#define VARIDEX_PARAM_WORDS 481
#define VARIDEX_PARAM_SAMPLER_COUNT 222
#define VARIDEX_PARAM_SAMPLER_TABLE 223
#define VARIDEX_PARAM_IMAGE_COUNT 224
#define VARIDEX_PARAM_IMAGE_TABLE 225
#define VARIDEX_PARAM_MRT_SETUP 472

/* ui32Flags bit: the front end described the program's constant buffers (asConstBuffer). Word
 * 478 (pvConstMapping) is then the push-constant record of the program's layout; without it, a
 * constant-mapping list of a driver kernel that keeps its image and sampler state in a constant
 * block of its own: entry 0 maps its images, entry 1 its samplers, ui32Count items each of
 * VARIDEX_CONST_MAPPING_WORDS words (the constant words holding the item's state, 0xFFFFFFFF for
 * one not given); the list ends with {0, NULL}. The back end then loads no image or sampler
 * state, and the kernel reads the mapped words. */
#define VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED 0x8u
typedef struct VARIDEX_CONST_MAPPING {
    uint32_t ui32Count;
    const uint32_t* pui32Words;
} VARIDEX_CONST_MAPPING;
#define VARIDEX_CONST_MAPPING_ENTRIES 2u
#define VARIDEX_CONST_MAPPING_WORDS {6u, 2u}
#define VARIDEX_CONST_MAPPING_MAX_ITEMS 64u

typedef struct VARIDEX_PROGRAM_PARAMS {
    uint32_t ui32Flags;                         /* word 0 */
    uint32_t ui32Flags2;                        /* word 1 */
    uint32_t ui32Word2;
    uint32_t eShaderType;                       /* word 3: VSC_SHADERTYPE */
    uint32_t ui32SampleMode;                    /* word 4 */
    uint32_t ui32SampleCount;                   /* word 5 */
    uint32_t aui32Words6[4];                    /* words 6-9; word 9 the stage value */
    VARIDEX_COUNTED_ARRAY sTargetArrayA;        /* words 10, 11 */
    VARIDEX_COUNTED_ARRAY sTargetArrayB;        /* words 12, 13 */
    uint32_t aui32Words14[13];                  /* words 14-26; word 18 an option word */
    VARIDEX_RANGES_LIST sOutputRanges;          /* words 27, 28 */
    VARIDEX_RANGES_LIST sInputRanges;           /* words 29, 30 */
    uint32_t aui32ValidOutputs[16];             /* words 31-46: bit r = scalar output r written */
    uint16_t aui16RegTypeInfo[VARIDEX_REG_TYPE_INFO_ENTRIES]; /* words 47-182 */
    uint32_t aui32Words183[39];                 /* words 183-221; 183 the marker word */
    uint32_t ui32SamplerParamCount;             /* word 222 */
    VARIDEX_SAMPLER_PARAMS* psSamplerParams;    /* word 223 */
    uint32_t ui32Word224;                       /* word 224: image parameter count */
    VARIDEX_IMAGE_PARAMS* psImageParams;        /* word 225 */
    uint32_t aui32Words226[2];                  /* words 226-227 */
    VARIDEX_CONST_BUFFER_DESC asConstBuffer[VARIDEX_CONST_BUFFER_DESCS]; /* words 228-451 */
    uint32_t aui32Words452[20];                 /* words 452-471 */
    void* hMRTSetup;                            /* word 472 */
    uint32_t aui32Words473[5];                  /* words 473-477 */
    void* pvConstMapping;                       /* word 478 */
    uint32_t aui32Words479[2];                  /* words 479-480 */
} VARIDEX_PROGRAM_PARAMS;
#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(VARIDEX_PROGRAM_PARAMS) == 1924, "program parameters are 1924 bytes");
static_assert(offsetof(VARIDEX_PROGRAM_PARAMS, aui16RegTypeInfo) == 47 * 4, "type information at word 47");
static_assert(offsetof(VARIDEX_PROGRAM_PARAMS, ui32SamplerParamCount) == 222 * 4, "samplers at word 222");
static_assert(offsetof(VARIDEX_PROGRAM_PARAMS, asConstBuffer) == 228 * 4, "constant buffers at word 228");
static_assert(offsetof(VARIDEX_PROGRAM_PARAMS, hMRTSetup) == 472 * 4, "MRT setup at word 472");
#endif

/* The 32-bit word of the given index, or NULL for the words that hold a pointer or handle and
 * for the register type information (words 47-182, reached through aui16RegTypeInfo). */
static inline uint32_t* VaridexParamWord(VARIDEX_PROGRAM_PARAMS* psParams, uint32_t ui32Index) {
    /* Runs of plain words: first word index, word count, byte offset in the native record. */
    static const struct { uint32_t ui32First, ui32Count; size_t uiOffset; } asRuns[] = {
        {0, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32Flags)},
        {1, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32Flags2)},
        {2, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32Word2)},
        {3, 1, offsetof(VARIDEX_PROGRAM_PARAMS, eShaderType)},
        {4, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32SampleMode)},
        {5, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32SampleCount)},
        {6, 4, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words6)},
        {10, 1, offsetof(VARIDEX_PROGRAM_PARAMS, sTargetArrayA.ui32Count)},
        {12, 1, offsetof(VARIDEX_PROGRAM_PARAMS, sTargetArrayB.ui32Count)},
        {14, 13, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words14)},
        {27, 1, offsetof(VARIDEX_PROGRAM_PARAMS, sOutputRanges.ui32Count)},
        {29, 1, offsetof(VARIDEX_PROGRAM_PARAMS, sInputRanges.ui32Count)},
        {31, 16, offsetof(VARIDEX_PROGRAM_PARAMS, aui32ValidOutputs)},
        {183, 39, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words183)},
        {222, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32SamplerParamCount)},
        {224, 1, offsetof(VARIDEX_PROGRAM_PARAMS, ui32Word224)},
        {226, 2, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words226)},
        {452, 20, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words452)},
        {473, 5, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words473)},
        {479, 2, offsetof(VARIDEX_PROGRAM_PARAMS, aui32Words479)},
    };
    size_t i;
    if (ui32Index >= 228 && ui32Index < 228 + 8 * VARIDEX_CONST_BUFFER_DESCS) {
        VARIDEX_CONST_BUFFER_DESC* psDesc = &psParams->asConstBuffer[(ui32Index - 228) / 8];
        const uint32_t ui32Word = (ui32Index - 228) % 8;
        if (ui32Word < 3) return &psDesc->aui32Words0[ui32Word];
        if (ui32Word >= 5) return &psDesc->aui32Words5[ui32Word - 5];
        return NULL;
    }
    for (i = 0; i < sizeof(asRuns) / sizeof(asRuns[0]); ++i) {
        if (ui32Index >= asRuns[i].ui32First && ui32Index < asRuns[i].ui32First + asRuns[i].ui32Count) {
            return (uint32_t*)((char*)psParams + asRuns[i].uiOffset) + (ui32Index - asRuns[i].ui32First);
        }
    }
    return NULL;
}

/* One entry of a compiled shader's constant table (31 entries, by constant-buffer slot): word 0
 * the value (slot 0: the component index, low 16 bits), word 1 the shift of an address it loads,
 * word 2 the register it is placed in (low 16 bits), word 3 its kind. */
#define VARIDEX_CONST_ENTRY_VALUE 0
#define VARIDEX_CONST_ENTRY_SHIFT 1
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

/* One varying iteration a compiled fragment shader needs: kind (5 point sprite, 6 vertex w,
 * others the back end's), destination coefficient index, source (the scalar input register the
 * iterated value feeds) and component count (1-4). */
typedef struct VARIDEX_ITERATION {
    uint32_t ui32Kind;
    uint32_t ui32Destination;
    uint32_t ui32Source;
    uint32_t ui32ComponentCount;
} VARIDEX_ITERATION;

#define VARIDEX_ITERATION_KIND_POINT_SPRITE 5u
#define VARIDEX_ITERATION_KIND_VERTEX_W 6u
#define VARIDEX_MAX_ITERATIONS 32u
#define VARIDEX_OUTPUT_REGISTERS 256u

/* Result flags of a compiled shader. */
#define HW_SHADER_RESULT_PER_SAMPLE_TASK 0x400u /* the pixel task carries the per-sample flag */

/* A compiled shader, zero-allocated by the caller and filled by LMCVaridexCompileToHw. */
typedef struct HW_SHADER {
    uint32_t ui32ResultFlags;                     /* word 0 */
    uint32_t ui32CodeSizeInBytes;                 /* word 1 */
    uint32_t ui32ProgramCount;                    /* word 2: compute shaders, 1 or 2 entries in the code */
    uint32_t ui32SecondaryCodeSizeInBytes;        /* word 3: the shared-update program, 0 none */
    uint32_t uConstCalcProgInstructionBytes;      /* word 4 */
    uint32_t aui32Words5[2];
    uint32_t ui32TempRegisterCount;               /* word 7 */
    uint32_t ui32SecondaryTempRegisterCount;      /* word 8: of the shared-update program */
    uint32_t ui32MainEntryOffset;                 /* word 9: bytes into the code */
    uint32_t ui32SecondEntryOffset;               /* word 10: bytes into the code, with two programs */
    uint32_t aui32Words11[7];
    uint32_t ui32ScratchSizeInBytes;              /* word 18: per work-group */
    uint32_t ui32FixedScratchSizeInBytes;         /* word 19: once per dispatch, on top of word 18's */
    uint32_t ui32SharedRegisterCount;             /* word 20 */
    uint32_t ui32FirstConstRegister;              /* word 21: first register free for the driver's loads */
    uint32_t ui32PushConstantBase;                /* word 22: push-constant offset the code reads from */
    uint32_t ui32IterationCount;                  /* word 23: fragment shaders */
    VARIDEX_ITERATION asIterations[VARIDEX_MAX_ITERATIONS]; /* words 24-151 */
    uint32_t ui32SampleRate;                      /* word 152: fragment shaders, 0-3 */
    uint32_t aui32Words153[3];
    VARIDEX_SAMPLER_PARAMS* psSamplerParams;      /* word 156 */
    /* Vertex shaders: per hardware output register its varying word (0 unused, 8 the position,
     * 1024 the point size, else bits 4-8 the varying kind and bits 0-3 the precision), and per
     * scalar output register of the program the hardware output register it went to. */
    uint32_t aui32VaryingWords[VARIDEX_OUTPUT_REGISTERS]; /* words 157-412 */
    uint8_t aui8OutputRegister[VARIDEX_OUTPUT_REGISTERS]; /* words 413-476 */
    uint32_t aui32Words477[96];
    VARIDEX_IMAGE_PARAMS* psImageParams;          /* word 573 */
    uint32_t aui32Words574[20];
    uint8_t* pui8Code;                            /* word 594 */
    VARIDEX_CONST_BUFFER* psConstBuffers;         /* word 595: VARIDEX_CONST_BUFFER_SLOTS entries */
    VARIDEX_PROGRAM_PARAMS* psProgramParams;      /* word 596 */
    uint8_t* pui8SecondaryCode;                   /* word 597: the shared-update program's code */
    uint32_t ui32StaticLocalSize;                 /* word 598: compute: the program's own local memory,
                                                   * in 32-bit registers */
    uint32_t aui32Words599[4];
} HW_SHADER;
#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(HW_SHADER) == 2412, "HW_SHADER is 2412 bytes on the device");
static_assert(offsetof(HW_SHADER, asIterations) == 96, "iterations at word 24");
static_assert(offsetof(HW_SHADER, aui32VaryingWords) == 628, "varying words at word 157");
static_assert(offsetof(HW_SHADER, aui8OutputRegister) == 1652, "output registers at word 413");
#endif

/* ---- Programs from the front end and the GPU target's kernels ------------------------------ */

/* A builtin input a program needs: present flag and register. */
typedef struct VARIDEX_BUILTIN_INPUT {
    uint8_t bPresent;
    uint32_t uRegister;
} VARIDEX_BUILTIN_INPUT;

/* Interface variable record (32 bytes). eInterfaceType: 0 input, 1 output. */
typedef struct VARIDEX_IO_VARIABLE {
    uint32_t uVariableId;
    uint32_t uLocation;         /* 0xFFFFFFFF for builtins */
    uint8_t bValid;             /* 1 */
    uint32_t uRegister;         /* scalar register */
    uint32_t uComponent;        /* within the enclosing vector */
    uint32_t uSize;             /* dwords; the component count of an enclosing vector */
    uint32_t ui32VaryingType;   /* outputs only */
    uint32_t eInterfaceType;    /* BIL_INTERFACE_VARIABLE_TYPE */
} VARIDEX_IO_VARIABLE;

typedef struct VARIDEX_INSTRUCTIONS {
    VARIDEX_INST* psInstructions;
    uint32_t uCount;
    uint32_t uCountCopy;
} VARIDEX_INSTRUCTIONS;

/* Driver-initialised constant: {kind, id, byte offset, alignment}. */
typedef struct VARIDEX_DRIVER_CONST {
    uint32_t aui32Words[4];
} VARIDEX_DRIVER_CONST;

/* A sampler given a record of its own: {kind, old number, new number}. */
typedef struct VARIDEX_SAMPLER_REPLACEMENT {
    uint32_t ui32Kind;
    uint32_t ui32OldSampler;
    uint32_t ui32NewSampler;
} VARIDEX_SAMPLER_REPLACEMENT;

#define VARIDEX_MAX_IO_VARIABLES 512u
#define VARIDEX_IO_TABLE_ENTRIES 256u

/* A shader program as the front end completes it. The compile-information block (sParams, from
 * ui32Flags on) and the static constants are what LMCVaridexCompileToHw takes with the first
 * instruction; the instruction block and the two target arrays are the C library's. */
typedef struct VARIDEX_PROGRAM {
    void* psDevice;
    uint8_t byConstBufferTag;
    VARIDEX_RANGE asConstBufferRange[VARIDEX_CONST_BUFFER_DESCS];
    uint32_t aui32Reserved232[6];
    VARIDEX_BUILTIN_INPUT sVertexId;
    VARIDEX_BUILTIN_INPUT sInstanceId;
    VARIDEX_BUILTIN_INPUT sBarrierCoeffId;
    VARIDEX_BUILTIN_INPUT sLocalInvocationId;
    VARIDEX_BUILTIN_INPUT sWorkGroupId;
    VARIDEX_BUILTIN_INPUT sNumWorkGroups;
    VARIDEX_PROGRAM_PARAMS sParams;
    VARIDEX_INSTRUCTIONS sInstructions;
    VARIDEX_STATIC_CONSTS sStaticConsts;
    uint32_t ui32StaticConstCountCopy;
    VARIDEX_IO_VARIABLE asVariables[VARIDEX_MAX_IO_VARIABLES];
    uint32_t uVariableCount;
    VARIDEX_IO_VARIABLE* apsInputByLocation[VARIDEX_IO_TABLE_ENTRIES];
    VARIDEX_IO_VARIABLE* apsInputByRegister[VARIDEX_IO_TABLE_ENTRIES];
    VARIDEX_IO_VARIABLE* apsOutputByLocation[VARIDEX_IO_TABLE_ENTRIES];
    VARIDEX_IO_VARIABLE* apsOutputByRegister[VARIDEX_IO_TABLE_ENTRIES];
    uint32_t aui32LocalWorkGroupSize[3];
    uint32_t ui32DriverConstBuffer;
    uint32_t ui32DriverConstCount;
    VARIDEX_DRIVER_CONST* psDriverConsts;
    uint32_t ui32SamplerReplacementCount;
    VARIDEX_SAMPLER_REPLACEMENT* psSamplerReplacements;
} VARIDEX_PROGRAM;
#ifdef __cplusplus
static_assert(sizeof(VARIDEX_IO_VARIABLE) == 32, "IO records are 32 bytes");
#if defined(__i386__)
static_assert(offsetof(VARIDEX_PROGRAM, sVertexId) == 256, "builtin inputs at 256");
static_assert(offsetof(VARIDEX_PROGRAM, sParams) == 304, "compile information at 304");
static_assert(offsetof(VARIDEX_PROGRAM, sInstructions) == 2228, "instructions at 2228");
static_assert(offsetof(VARIDEX_PROGRAM, asVariables) == 2256, "IO records at 2256");
static_assert(offsetof(VARIDEX_PROGRAM, aui32LocalWorkGroupSize) == 22740, "work-group size at 22740");
static_assert(sizeof(VARIDEX_PROGRAM) == 22772, "VARIDEX_PROGRAM is 22772 bytes on the device");
#endif
#endif

/* One argument of a kernel: a resource, constant block or interface variable of the shader. */
typedef struct GLSL_KERNEL_ARG {
    uint32_t aui32Reserved0[7];
    char* pszName;             /* the variable's metadata name */
    uint32_t uArrayTag;        /* constant-buffer id of a constant */
    uint32_t eRegType;         /* VDXREG_TYPE_* */
    uint32_t uNum;             /* scalars for VDXREG_TYPE_SCALAR, else vec4 registers */
    uint32_t uArraySize;       /* 0: not an array */
    uint32_t ui32Reserved48;
    uint32_t uElementSize;     /* scalar components of one element */
    uint32_t aui32Reserved56[5];
    uint32_t uConstBufferId;   /* constant-buffer id the code uses for a constant argument */
} GLSL_KERNEL_ARG;

/* What the GPU target makes of a module. The target allocates every pointed block with the C
 * library's malloc; GLSLFreeComputeKernel releases what is still attached. */
typedef struct GLSL_COMPUTE_KERNEL {
    uint32_t ui32Reserved0;
    uint32_t uArgCount;
    GLSL_KERNEL_ARG* psArgs;
    uint32_t aui32Reserved12[6];
    uint32_t uStaticConstCount;
    uint32_t* pui32StaticConstMask;     /* bit i: constant i valid */
    uint32_t* pui32StaticConstValues;
    uint32_t aui32Reserved48[21];
    uint32_t uReturnInstIndex;          /* 1-based; 0xFFFFFFFF when none */
    uint32_t aui32Reserved136[14];
    VARIDEX_INST* psInstructions;       /* one block, element i linked to i + 1 */
    uint32_t aui32Reserved196[241];
    VARIDEX_IMAGE_PARAMS* psImageParams; /* by target image number */
    void* pvArrayA;
    uint32_t ui32ArrayACount;
    uint32_t ui32ArrayBCount;
    void* pvArrayB;
    uint32_t aui32Reserved1180[2];
} GLSL_COMPUTE_KERNEL;
#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(GLSL_KERNEL_ARG) == 80, "kernel arguments are 80 bytes on the device");
static_assert(offsetof(GLSL_COMPUTE_KERNEL, psInstructions) == 192, "instructions at 192");
static_assert(offsetof(GLSL_COMPUTE_KERNEL, psImageParams) == 1160, "image parameters at 1160");
static_assert(sizeof(GLSL_COMPUTE_KERNEL) == 1188, "GLSL_COMPUTE_KERNEL is 1188 bytes on the device");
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

/* Releases the blocks the GPU target attached to the kernel (arguments and their names, static
 * constants, image parameters, and the instruction block and arrays unless taken over); the
 * record itself stays. The first argument is 0. */
LMCVSC_EXPORT void GLSLFreeComputeKernel(uint32_t ui32Reserved, GLSL_COMPUTE_KERNEL* psKernel);

/* The serialised form of a compiled shader inside a device program binary, with its shared-update
 * program and entry offsets. The writer returns the bytes it needs (pui8Out null) or wrote, 0 when
 * the shader's code is missing, its entries lie outside the code or the capacity is short. The
 * reader fills psShader from at most ui32Available bytes and returns the bytes it consumed, 0 for
 * a form that is malformed (a size beyond the bytes left, more than two programs, an entry outside
 * the code) or runs past ui32Available; LMCCleanupVaridexHw releases both codes. */
LMCVSC_EXPORT uint32_t LMCVaridexWriteHWBinary(const HW_SHADER* psShader, uint8_t* pui8Out,
                                               uint32_t ui32Capacity);
LMCVSC_EXPORT uint32_t LMCVaridexReadHWBinary(LMCVARIDEX_CONTEXT hContext, const uint8_t* pui8Binary,
                                              uint32_t ui32Available, HW_SHADER* psShader);

/* Which state word a constant of slot 16 (sampler) or 17 (image) needs: the word kind, the
 * record index and the word within it, for the source index of a constant entry (or the offset an
 * operand gives) among ui32RecordCount sampler or image parameter records. 0 on success; an
 * offset whose record lies past the count is refused (non-zero, the outputs 0). */
LMCVSC_EXPORT int LMCVaridexUnpackSampleStateConstantOffset(uint32_t ui32RecordCount,
                                                            uint32_t ui32SourceIndex,
                                                            uint32_t* pui32Kind,
                                                            uint32_t* pui32TextureIndex,
                                                            uint32_t* pui32WordOffset);
LMCVSC_EXPORT int LMCVaridexUnpackImageStateConstantOffset(uint32_t ui32RecordCount,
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
