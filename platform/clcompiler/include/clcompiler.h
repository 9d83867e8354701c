/* The OpenCL C compiler module (libclcompiler) as the OpenCL runtime sees it: the nine entry points
 * the runtime looks up by name, the argument block handed to every compiling entry point, and the
 * compiled-program record with its kernel and argument descriptions.
 *
 * These records cross the library boundary in-process: they keep the device's field order with
 * 32-bit words; pointers have native width, so the byte sizes are the device's only where a
 * static_assert under __i386__ says so. The kernel constant record is part of the stored program
 * binary and is byte-exact everywhere. */
#ifndef CLCOMPILER_H
#define CLCOMPILER_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vsc.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CLCOMPILER_EXPORT __attribute__((visibility("default")))
#else
#define CLCOMPILER_EXPORT
#endif

/* The binary version the runtime expects and the module writes. */
#define OCL_PROGRAM_BINARY_VERSION 0x6010006u

/* Binary-type tags: the four ASCII bytes as a little-endian word. */
#define OCL_TAG_WORD(a, b, c, d) \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))
#define OCL_TAG_BOBJ OCL_TAG_WORD('B', 'O', 'B', 'J')
#define OCL_TAG_BLIB OCL_TAG_WORD('B', 'L', 'I', 'B')
#define OCL_TAG_BEXE OCL_TAG_WORD('B', 'E', 'X', 'E')
#define OCL_TAG_BNON OCL_TAG_WORD('B', 'N', 'O', 'N')

/* Result codes of a compiled program. */
#define OCL_COMPILE_OK 0
#define OCL_COMPILE_BACKEND_ERROR 1
#define OCL_COMPILE_OUT_OF_MEMORY 2
#define OCL_COMPILE_LLVM_INIT_FAILED 3
#define OCL_COMPILE_INVALID_OPTIONS 4
#define OCL_COMPILE_BAD_VERSION 5
#define OCL_COMPILE_UNKNOWN_ERROR (-1)
#define OCL_COMPILE_READER_OUT_OF_MEMORY (-6)
/* Set by the runtime's binary reader: a count or size runs past the end of the binary. */
#define OCL_COMPILE_MALFORMED_BINARY (-7)

/* Argument kinds (word 7 of an argument description). */
#define OCL_ARG_KIND_IMAGE1D 0
#define OCL_ARG_KIND_IMAGE1D_BUFFER 1
#define OCL_ARG_KIND_IMAGE1D_ARRAY 2
#define OCL_ARG_KIND_IMAGE2D 3
#define OCL_ARG_KIND_IMAGE2D_ARRAY 4
#define OCL_ARG_KIND_IMAGE3D 5
#define OCL_ARG_KIND_SAMPLER 6
#define OCL_ARG_KIND_DATA 8

/* Address qualifiers (word 8): 1 global, 2 constant, 3 local, 0 private. */
#define OCL_ARG_ADDRESS_PRIVATE 0
#define OCL_ARG_ADDRESS_GLOBAL 1
#define OCL_ARG_ADDRESS_CONSTANT 2
#define OCL_ARG_ADDRESS_LOCAL 3

/* Access qualifiers of images (word 10): 0 read-only, 1 write-only, 2 read-write; 3 none. */
#define OCL_ARG_ACCESS_READ_ONLY 0
#define OCL_ARG_ACCESS_WRITE_ONLY 1
#define OCL_ARG_ACCESS_READ_WRITE 2
#define OCL_ARG_ACCESS_NONE 3

/* One kernel argument (20 words on the device). */
typedef struct OCLKernelArgDesc {
    uint32_t ui32Word0;
    uint32_t ui32Word1;
    uint32_t ui32ElementSize;      /* word 2: bytes of one element */
    uint32_t ui32VectorWidth;      /* word 3 */
    uint32_t bPointer;             /* word 4 */
    uint32_t bByValue;             /* word 5 */
    uint32_t bUsed;                /* word 6: 0 when the kernel never reads it */
    uint32_t ui32Kind;             /* word 7: OCL_ARG_KIND_* */
    uint32_t ui32AddressQualifier; /* word 8 */
    uint32_t bSpilled;             /* word 9 */
    uint32_t ui32AccessQualifier;  /* word 10 */
    uint32_t ui32TypeQualifier;    /* word 11: CL_KERNEL_ARG_TYPE_* bits */
    char* pszTypeName;             /* word 12 */
    char* pszName;                 /* word 13 */
    uint32_t aui32Words14[3];      /* words 14-16 */
    uint32_t aui32Words17[3];      /* words 17-19 */
} OCLKernelArgDesc;

/* Bits of a kernel description's flags word (word 47) that the module sets and the binary carries. */
/* The program was built without -cl-kernel-arg-info: the argument texts (type and argument names)
 * are not kept, and a binary's texts of such a kernel are empty and read as none. */
#define OCL_KERNEL_FLAG_NO_ARG_INFO 0x8000u

/* The eight-byte entries of a kernel description (words 35-36) are {key, value} pairs, the key in
 * the low word. The binary carries them as they are; reading a binary fills the description words
 * that the keys name, so that what only the entries carry survives a round trip through a binary
 * (and the blob cache). Other keys are carried without meaning. */
#define OCL_KERNEL_ENTRY_WORK_GROUP_SIZE_HINT 1u /* keys 1, 2, 3: work_group_size_hint x, y, z */

static inline uint64_t OCLKernelEntry(uint32_t ui32Key, uint32_t ui32Value) {
    return (uint64_t)ui32Key | ((uint64_t)ui32Value << 32);
}

/* One in-register constant of a kernel: 12 words, stored in the binary as they are. */
typedef struct OCLKernelConstant {
    uint32_t aui32Words[12];
} OCLKernelConstant;
#ifdef __cplusplus
static_assert(sizeof(OCLKernelConstant) == 48, "48 bytes in the binary");
#endif

/* A spilled constant array {id, size, bytes}. */
typedef struct OCLSpilledConstArray {
    uint32_t ui32Id;
    uint32_t ui32Size;
    uint8_t* pui8Bytes;
} OCLSpilledConstArray;

/* One kernel of a compiled program (297 words on the device). */
typedef struct OCLKernelDesc {
    char* pszName;                          /* word 0 */
    uint32_t ui32NumArgs;                   /* word 1 */
    OCLKernelArgDesc* psArgs;               /* word 2 */
    uint16_t aui16InputRegisters[9];        /* words 3-7 (bytes 12-29): 0xFFFF none */
    uint16_t ui16Pad;
    uint32_t ui32Word8;                     /* word 8 */
    uint32_t ui32AuxWordCount;              /* word 9 */
    uint32_t* pui32AuxMask;                 /* word 10 */
    uint32_t* pui32AuxWords;                /* word 11 */
    uint32_t ui32Word12;                    /* word 12 */
    HW_SHADER* psHWShader;                  /* word 13: null until finalised */
    void* pvModuleBlock14;                  /* word 14: the module's own (a heap block, or null) */
    uint32_t* pui32ImageArgs;               /* word 15 */
    uint32_t* pui32PairSamplerArgs;         /* word 16 */
    uint32_t* pui32PairImages;              /* word 17 */
    uint32_t ui32ImageCount;                /* word 18 */
    uint32_t ui32PairCount;                 /* word 19 */
    uint32_t* pui32ImageWords;              /* word 20 */
    uint32_t* pui32PairWords;               /* word 21 */
    uint32_t aui32Words22[4];               /* words 22-25 */
    OCLKernelConstant* psConstants;         /* word 26 */
    uint32_t ui32ConstantCount;             /* word 27 */
    uint32_t ui32SecondConstantCount;       /* word 28 */
    uint32_t aui32ReqdWorkGroupSize[3];     /* words 29-31 */
    char** ppszPrintfStrings;               /* word 32 */
    uint32_t ui32PrintfCount;               /* word 33 */
    uint32_t ui32ConstantDMARegister;       /* word 34: 0xFFFFFFFF none */
    uint64_t* pui64Entries;                 /* word 35: eight-byte entries */
    uint32_t ui32EntryCount;                /* word 36 */
    OCLSpilledConstArray* psSpilledArrays;  /* word 37 */
    uint32_t ui32SpilledArrayCount;         /* word 38 */
    uint32_t aui32WorkGroupSizeHint[3];     /* words 39-41: work_group_size_hint, 0 none */
    char* pszVecTypeHint;                   /* word 42: vec_type_hint's type ("float4"), null none */
    uint32_t aui32Words43[4];               /* words 43-46 */
    uint32_t ui32Flags;                     /* word 47 */
    uint32_t aui32Words48[241];             /* words 48-288 */
    void* pvModuleBlock289;                 /* word 289 */
    void* pvModuleBlock290;                 /* word 290 */
    uint32_t aui32Words291[6];              /* words 291-296 */
} OCLKernelDesc;

/* The result of a compile, link, build or binary read (30 words on the device). */
typedef struct OCLCompiledProgram {
    uint32_t ui32NumKernels;        /* 1 */
    OCLKernelDesc* psKernels;       /* 2 */
    uint32_t ui32Word3;             /* 3 */
    uint8_t* pui8IR;                /* 4 */
    uint32_t ui32IRSize;            /* 5 */
    uint32_t ui32ProgramKey;        /* 6 */
    uint32_t bVariant;              /* 7 */
    uint32_t aui32Words8[3];        /* 8-10 */
    uint32_t ui32BinaryVersion;     /* 11 */
    int32_t i32ResultCode;          /* 12: OCL_COMPILE_* */
    uint32_t ui32Tag;               /* 13: OCL_TAG_* or the first word of a device binary */
    uint32_t ui32Word14;            /* 14 */
    char* pszLog;                   /* 15 */
    uint32_t ui32ProgramWord;       /* 16 */
    uint32_t ui32OwnedByRuntime;    /* 17: 1 when the runtime's binary reader made it */
    uint32_t aui32Words18[13];      /* 18-30 */
} OCLCompiledProgram;

/* The argument block of every compiling entry point (37 words on the device). */
typedef struct OCLCompilerArgs {
    uint32_t ui32GenerateDebugInfo;        /* byte 0 */
    uint32_t bDebuggerAttached;            /* 4 */
    uint32_t ui32IntCoords;                /* 8 */
    uint32_t ui32Word3;                    /* 12 */
    uint32_t ui32Const2048;                /* 16 */
    uint32_t ui32MaxTemps;                 /* 20 */
    uint32_t aui32Words6[5];               /* 24-40 */
    uint32_t bOptimisationOff;             /* 44 */
    uint32_t aui32Words12[8];              /* 48-76 */
    uint32_t bSPIRInput;                   /* 80 */
    uint32_t ui32Word21;                   /* 84: 1, 0 for finalising */
    uint32_t ui32Word22;                   /* 88: 1 */
    uint32_t ui32Word23;                   /* 92: 1 */
    uint32_t ui32EnableCoefficientUpdate;  /* 96 */
    uint32_t aui32Words25[2];              /* 100-104 */
    uint32_t ui32NumHeaders;               /* 108 */
    const char** ppszHeaderIncludeNames;   /* 112 */
    const char** ppszHeaderSources;        /* 116 */
    const uint32_t* pui32HeaderLengths;    /* 120 */
    const void* const* ppvInputs;          /* 124: sources, or OCLCompiledProgram* for a link */
    uint32_t ui32InputSize;                /* 128: bytes of the source, or programs linked */
    uint32_t ui32BinaryVersion;            /* 132 */
    const void* pvInput;                   /* 136 */
    const char* pszOptions;                /* 140 */
    OCLCompiledProgram* psResult;          /* 144 */
} OCLCompilerArgs;

#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(OCLKernelArgDesc) == 80, "argument description");
static_assert(sizeof(OCLKernelDesc) == 1188, "kernel description");
static_assert(offsetof(OCLKernelDesc, psHWShader) == 13 * 4, "hardware shader at word 13");
static_assert(offsetof(OCLKernelDesc, ui32Flags) == 47 * 4, "flags at word 47");
static_assert(offsetof(OCLKernelDesc, aui32WorkGroupSizeHint) == 39 * 4, "work_group_size_hint at word 39");
static_assert(offsetof(OCLKernelDesc, pszVecTypeHint) == 42 * 4, "vec_type_hint text at word 42");
static_assert(sizeof(OCLCompiledProgram) == 120, "compiled program");
static_assert(offsetof(OCLCompiledProgram, ui32OwnedByRuntime) == 64, "ownership marker");
static_assert(sizeof(OCLCompilerArgs) == 148, "argument block");
static_assert(offsetof(OCLCompilerArgs, ppvInputs) == 124, "inputs");
static_assert(offsetof(OCLCompilerArgs, psResult) == 144, "result record");
#endif

/* Kinds of fact a recompile record keeps about an argument. */
#define OCL_RECOMPILE_FACT_NONE 0
#define OCL_RECOMPILE_FACT_CONSTANT 1    /* the by-value bytes */
#define OCL_RECOMPILE_FACT_NOT_ALIASED 2 /* a whole buffer nothing else aliases */
#define OCL_RECOMPILE_FACT_IMAGE_DIM 3   /* the image's width and height */
#define OCL_RECOMPILE_FACT_LOCAL_SIZE 4  /* the __local area's size in bytes */

/* Number of variants a kernel keeps. */
#define OCL_RECOMPILE_RING_SIZE 32

/* What a recompile record knows of one argument (8 words on the device). */
typedef struct OCLRecompileArg {
    void* pvValue;          /* copy of the by-value bytes (constant facts only) */
    uint32_t ui32ValueSize;
    uint32_t bTracked;      /* the argument may specialise the kernel */
    uint32_t bHolds;        /* its current value still has the recorded fact */
    uint32_t ui32Fact1;     /* image width, or the __local size */
    uint32_t ui32Fact2;     /* image height */
    uint32_t ui32FactKind;  /* OCL_RECOMPILE_FACT_* */
    uint32_t ui32FactHash;
} OCLRecompileArg;

/* The launch geometry a recompile record keeps, in its word order. */
enum {
    OCL_RECOMPILE_GEOM_WORK_DIM = 0,
    OCL_RECOMPILE_GEOM_LOCAL = 1,   /* x, y, z */
    OCL_RECOMPILE_GEOM_GLOBAL = 4,  /* x, y, z */
    OCL_RECOMPILE_GEOM_OFFSET = 7,  /* x, y, z */
    OCL_RECOMPILE_GEOM_GROUP_SUM = 10,
    OCL_RECOMPILE_GEOM_WORDS = 11
};

/* A kernel's recompile record: the facts its launches have had and its ring of variants. The
 * copy a recompile task carries is handed to OCLRecompileKernel, which reads the kernel name, the
 * recompilation input, the arguments' facts and the geometry (116 words on the device). */
typedef struct OCLRecompileInfo {
    OCLRecompileArg* psArgs;          /* 0: one per argument */
    uint32_t ui32NumArgs;             /* 4 */
    uint32_t ui32ArgsSet;             /* 8: arguments set at least once */
    uint32_t bKeyed;                  /* 12: after the first lookup */
    uint32_t ui32Retain;              /* 16: 1 minus the latest lookup's no-retain flag */
    uint32_t ui32Reserved20;          /* 20 */
    uint32_t bGeometryHolds;          /* 24 */
    uint32_t bGeometryTracked;        /* 28 */
    uint32_t aui32Geometry[OCL_RECOMPILE_GEOM_WORDS]; /* 32-75 */
    const char* pszKernelName;        /* 76 */
    const char* pszOptions;           /* 80: the program's build options, or null */
    uint32_t ui32VariantKey;          /* 84: the key a task copy builds */
    uint32_t bChanged;                /* 88 */
    uint32_t ui32ProgramKey;          /* 92 */
    uint32_t ui32ArgKey;              /* 96 */
    uint32_t ui32CurrentKey;          /* 100 */
    uint32_t ui32LastFoundKey;        /* 104 */
    uint32_t ui32LastScheduledKey;    /* 108 */
    uint32_t ui32LocalSizeHash;       /* 112 */
    uint32_t ui32GeometryHash;        /* 116 */
    uint32_t ui32Reserved120;         /* 120 */
    const uint8_t* pui8RecompileInput; /* 124: the program's IR */
    uint32_t ui32RecompileInputSize;  /* 128 */
    uint32_t aui32ProgramWords[2];    /* 132 */
    uint32_t ui32PendingTasks;        /* 140 */
    struct _cl_kernel* psKernel;      /* 144: the application kernel */
    const OCLKernelDesc* psKernelDesc; /* 148 */
    struct OCLRecompileInfo* psParent; /* 152: in a task copy, the record it was made from */
    uint32_t aui32Reserved156[11];    /* 156-199 */
    uint32_t bRingWrapped;            /* 200 */
    uint32_t ui32NextSlot;            /* 204 */
    uint32_t aui32RingKeys[OCL_RECOMPILE_RING_SIZE];            /* 208 */
    struct _cl_kernel* apsRingKernels[OCL_RECOMPILE_RING_SIZE]; /* 336 */
} OCLRecompileInfo;

#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(OCLRecompileArg) == 32, "recompile argument");
static_assert(sizeof(OCLRecompileInfo) == 464, "recompile record");
static_assert(offsetof(OCLRecompileInfo, pszKernelName) == 76, "kernel name");
static_assert(offsetof(OCLRecompileInfo, pui8RecompileInput) == 124, "recompilation input");
static_assert(offsetof(OCLRecompileInfo, apsRingKernels) == 336, "ring kernels");
#endif

/* Fills the description words that its eight-byte entries name. */
static inline void OCLApplyKernelEntries(OCLKernelDesc* psDesc) {
    uint32_t i;
    for (i = 0; psDesc->pui64Entries != NULL && i < psDesc->ui32EntryCount; i++) {
        const uint32_t ui32Key = (uint32_t)psDesc->pui64Entries[i];
        const uint32_t ui32Value = (uint32_t)(psDesc->pui64Entries[i] >> 32);
        if (ui32Key >= OCL_KERNEL_ENTRY_WORK_GROUP_SIZE_HINT && ui32Key < OCL_KERNEL_ENTRY_WORK_GROUP_SIZE_HINT + 3) {
            psDesc->aui32WorkGroupSizeHint[ui32Key - OCL_KERNEL_ENTRY_WORK_GROUP_SIZE_HINT] = ui32Value;
        }
    }
}

/* Releases every heap part of a kernel description (texts, tables, the hardware shader with its
 * code and the block at its parameter slot) and zeroes it. The runtime's binary reader and the
 * module allocate descriptions alike, so both release them through this one routine. */
static inline void OCLFreeKernelDescParts(OCLKernelDesc* psDesc, LMCVARIDEX_CONTEXT hContext) {
    uint32_t i;
    for (i = 0; psDesc->psArgs != NULL && i < psDesc->ui32NumArgs; i++) {
        free(psDesc->psArgs[i].pszTypeName);
        free(psDesc->psArgs[i].pszName);
    }
    for (i = 0; psDesc->ppszPrintfStrings != NULL && i < psDesc->ui32PrintfCount; i++) {
        free(psDesc->ppszPrintfStrings[i]);
    }
    for (i = 0; psDesc->psSpilledArrays != NULL && i < psDesc->ui32SpilledArrayCount; i++) {
        free(psDesc->psSpilledArrays[i].pui8Bytes);
    }
    free(psDesc->psArgs);
    free(psDesc->pszName);
    free(psDesc->pszVecTypeHint);
    free(psDesc->pui32AuxMask);
    free(psDesc->pui32AuxWords);
    free(psDesc->pui32ImageArgs);
    free(psDesc->pui32PairSamplerArgs);
    free(psDesc->pui32PairImages);
    free(psDesc->pui32ImageWords);
    free(psDesc->pui32PairWords);
    free(psDesc->psConstants);
    free(psDesc->ppszPrintfStrings);
    free(psDesc->pui64Entries);
    free(psDesc->psSpilledArrays);
    free(psDesc->pvModuleBlock14);
    if (psDesc->psHWShader != NULL) {
        LMCCleanupVaridexHw(hContext, psDesc->psHWShader);
        free(psDesc->psHWShader->psProgramParams);
        free(psDesc->psHWShader);
    }
    memset(psDesc, 0, sizeof(*psDesc));
}

/* Releases a compiled program's kernel descriptions, IR and log (not the record) and clears them. */
static inline void OCLFreeCompiledProgramParts(OCLCompiledProgram* psProgram, LMCVARIDEX_CONTEXT hContext) {
    uint32_t i;
    for (i = 0; psProgram->psKernels != NULL && i < psProgram->ui32NumKernels; i++) {
        OCLFreeKernelDescParts(&psProgram->psKernels[i], hContext);
    }
    free(psProgram->psKernels);
    free(psProgram->pui8IR);
    free(psProgram->pszLog);
    psProgram->psKernels = NULL;
    psProgram->ui32NumKernels = 0;
    psProgram->pui8IR = NULL;
    psProgram->ui32IRSize = 0;
    psProgram->pszLog = NULL;
}

/* The nine entry points, in table slot order. */
typedef uint32_t (*PFN_OCLInitCompiler)(void);
typedef void (*PFN_OCLShutDownCompiler)(void);
typedef OCLCompiledProgram* (*PFN_OCLCompileProgram)(OCLCompilerArgs* psArgs);
typedef OCLCompiledProgram* (*PFN_OCLLinkProgram)(OCLCompilerArgs* psArgs);
typedef OCLCompiledProgram* (*PFN_OCLBuildProgram)(OCLCompilerArgs* psArgs);
typedef uint32_t (*PFN_OCLRecompileKernel)(OCLCompilerArgs* psArgs, void* pvRecompileTask);
typedef uint8_t* (*PFN_OCLCreateVSCBinary)(OCLCompiledProgram* psProgram, uint32_t* pui32Size);
typedef void (*PFN_OCLFreeCompiledProgram)(OCLCompiledProgram* psProgram);
typedef uint32_t (*PFN_OCLFinaliseKernel)(OCLCompilerArgs* psArgs, OCLCompiledProgram* psProgram,
                                          uint32_t ui32KernelIndex);

typedef struct OCLCompilerFuncs {
    PFN_OCLInitCompiler pfnInitCompiler;
    PFN_OCLShutDownCompiler pfnShutDownCompiler;
    PFN_OCLCompileProgram pfnCompileProgram;
    PFN_OCLLinkProgram pfnLinkProgram;
    PFN_OCLBuildProgram pfnBuildProgram;
    PFN_OCLRecompileKernel pfnRecompileKernel;
    PFN_OCLCreateVSCBinary pfnCreateVSCBinary;
    PFN_OCLFreeCompiledProgram pfnFreeCompiledProgram;
    PFN_OCLFinaliseKernel pfnFinaliseKernel;
} OCLCompilerFuncs;

#ifdef __cplusplus
}
#endif

#endif
