/*
 * Vertex-attribute unpack and padding code: a VDX program that converts each attribute component
 * in the vertex shader's input registers from its memory format to the float or integer form the
 * shader reads, and fills missing components with 0.0, 1.0 or the integer 1. Either returned as an
 * instruction list to be joined with another program or compiled on its own.
 * May call: the shader back end, the services' debug print.
 */
#ifndef FFSHADER_VERTEX_UNPACK_H
#define FFSHADER_VERTEX_UNPACK_H

#include <stdint.h>
#include <string.h>

#include "vsc.h"

typedef enum VERTEX_UNPACK_OP_TYPE {
    VERTEX_UNPACK_OP_UNPACK = 0,
    VERTEX_UNPACK_OP_PADDING = 1,
} VERTEX_UNPACK_OP_TYPE;

/* One operation, 8 bytes. Registers are given as input register << 2 | component. */
typedef struct VERTEX_UNPACK_OP {
    uint16_t ui16Dest;
    uint8_t ui8Source3Flag; /* unpacks: immediate source 3 is this flag != 0 */
    uint8_t ui8Type;        /* VERTEX_UNPACK_OP_TYPE */
    union {
        uint32_t ui32PaddingValue; /* 0: 0.0f, 1: 1.0f, 2: integer 1 */
        struct {
            uint8_t ui8Source;
            uint8_t ui8SourceFormat;  /* 0-11 */
            uint8_t ui8Source2Flag;   /* immediate source 2 is this flag != 0 */
            uint8_t ui8IntegerResult;
        } sUnpack;
    } u;
} VERTEX_UNPACK_OP;

#ifdef __cplusplus
static_assert(sizeof(VERTEX_UNPACK_OP) == 8, "an unpack operation is 8 bytes");
#endif

/* An unpack of the source component into the destination component. */
static inline VERTEX_UNPACK_OP VertexUnpackOp(uint16_t ui16Dest, uint8_t ui8Source, uint8_t ui8Format,
                                              uint8_t ui8Source2Flag, uint8_t ui8IntegerResult) {
    VERTEX_UNPACK_OP sOp;
    memset(&sOp, 0, sizeof(sOp));
    sOp.ui16Dest = ui16Dest;
    sOp.ui8Type = VERTEX_UNPACK_OP_UNPACK;
    sOp.u.sUnpack.ui8Source = ui8Source;
    sOp.u.sUnpack.ui8SourceFormat = ui8Format;
    sOp.u.sUnpack.ui8Source2Flag = ui8Source2Flag;
    sOp.u.sUnpack.ui8IntegerResult = ui8IntegerResult;
    return sOp;
}

/* A padding of the destination component with value 0 (0.0f), 1 (1.0f) or 2 (integer 1). */
static inline VERTEX_UNPACK_OP VertexPaddingOp(uint16_t ui16Dest, uint32_t ui32Value) {
    VERTEX_UNPACK_OP sOp;
    memset(&sOp, 0, sizeof(sOp));
    sOp.ui16Dest = ui16Dest;
    sOp.ui8Type = VERTEX_UNPACK_OP_PADDING;
    sOp.u.ui32PaddingValue = ui32Value;
    return sOp;
}

typedef struct VERTEX_UNPACK_DESC {
    uint32_t ui32Compile;       /* 0: return the instruction list only */
    uint32_t ui32ConstRegister; /* static-constant register of a returned list; 0 when compiled */
    LMCVARIDEX_CONTEXT hBackEndContext;
    uint32_t ui32OpCount;
    const VERTEX_UNPACK_OP* psOps;
    uint32_t ui32OptionA;               /* second output: parameter words 0, 1 and 470 */
    uint32_t ui32OptionB;               /* the eight output words go into the parameters */
    const uint32_t* pui32OutputWords;   /* eight words, read when option B is set */
} VERTEX_UNPACK_DESC;

/* 1 when an unpack of source format ui32Format (0-11) to a float (ui32IntegerResult 0) or an
 * integer result can be built, 0 when CreateVertexUnpackPaddingCode refuses it. Integer results
 * exist only for the 8- and 16-bit formats 0-3 and the unsigned 10:10:10:2 format 10. */
int VertexUnpackFormatSupported(uint32_t ui32Format, uint32_t ui32IntegerResult);

/* 1 on success, 0 after a level-2 debug message. With ui32Compile 0, *ppsList gets the malloc'd
 * list (label first, no return; the caller frees it) and *ppsShader NULL; otherwise *ppsShader
 * gets the compiled shader (released with LMCCleanupVaridexHw, then its parameters and itself
 * with free). */
int CreateVertexUnpackPaddingCode(const VERTEX_UNPACK_DESC* psDesc, HW_SHADER** ppsShader, VARIDEX_INST** ppsList,
                                  const uint32_t aui32Options[5]);

#endif
