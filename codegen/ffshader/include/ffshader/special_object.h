/*
 * Special-object pixel shaders: the full-tile shaders of background objects, which clear colour
 * slots to constants, reload them from their attachments, or both, writing each slot's output
 * register in its packed pixel format. Built as VDX code and compiled by the shader back end.
 * May call: the shader back end, the pixel-format tables, the services' debug print.
 */
#ifndef FFSHADER_SPECIAL_OBJECT_H
#define FFSHADER_SPECIAL_OBJECT_H

#include <stdint.h>

#include "vsc.h"

#define SPECIAL_OBJECT_SLOTS 8
/* Size of the instruction array a special-object shader is built in. */
#define SPECIAL_OBJECT_MAX_INSTRUCTIONS 82

typedef enum SPECIAL_OBJECT_KIND {
    SPECIAL_OBJECT_CLEAR = 0,
    SPECIAL_OBJECT_TEXTURED = 1,
    SPECIAL_OBJECT_TEXTURED_FETCH = 2,
    SPECIAL_OBJECT_EMPTY = 3,
    SPECIAL_OBJECT_RENDER_PASS_LOAD_OP = 4,
    SPECIAL_OBJECT_CLEAR_MOVES = 5,
} SPECIAL_OBJECT_KIND;

/* What a background object's pixel shader is built from. */
typedef struct SPECIAL_OBJECT_DESC {
    uint32_t eKind; /* SPECIAL_OBJECT_KIND */
    uint32_t aui32ChannelMask[SPECIAL_OBJECT_SLOTS];
    uint32_t ui32SlotMask;
    uint32_t ui32ClearMask;
    uint8_t aui8DwordMask[SPECIAL_OBJECT_SLOTS];
    uint8_t aui8DwordCount[SPECIAL_OBJECT_SLOTS];
    uint32_t ui32LoadMask;
    uint32_t aui32PixFmt[SPECIAL_OBJECT_SLOTS];
    uint32_t aui32AccumKind[SPECIAL_OBJECT_SLOTS];
    uint32_t ui32ImageParamMask;
    uint32_t ui32PerSampleMask;
    uint32_t ui32SampleCount;
    uint32_t ui32PositionMode;
    LMCVARIDEX_CONTEXT hBackEndContext;
    VARIDEX_RT_SETUP* hMRTSetup;
    uint32_t ui32Reserved;
} SPECIAL_OBJECT_DESC;

/* Builds and compiles the shader: 1 and *ppsShader, or 0 after a level-2 debug message. The
 * shader, its program parameters and their sampler and image arrays are malloc'd; the caller
 * releases them with LMCCleanupVaridexHw and free. */
int CreateSpecialObjectPixelShader(const SPECIAL_OBJECT_DESC* psDesc, HW_SHADER** ppsShader,
                                   const uint32_t aui32Options[5]);
/* The output register format of an accumulator kind, and its working format in *pui32Working. */
uint32_t GetOutputRegisterFormat(uint32_t ui32AccumKind, uint32_t* pui32Working);
/* Turns I (source 0 and destination set by the caller) into the pack or unpack of a pixel
 * format; 1, or 0 when the format cannot be packed. *pbSecond says whether I2 is needed. */
int SetupFormatPackInstruction(uint32_t ePixFmt, uint32_t ui32AccumKind, bool bPack, VARIDEX_INST* psInst,
                               VARIDEX_INST* psInst2, bool* pbSecond, bool bAllowMove);

#endif
