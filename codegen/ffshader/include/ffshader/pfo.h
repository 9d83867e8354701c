/*
 * Per-fragment operations (PFO): blending, colour write masks, logic operations and the packing
 * of colours into the attachments' pixel formats, generated as VDX code that runs after a
 * fragment program. Pipeline creation fills a PFO_STATE, appends the generated list behind the
 * fragment program and compiles both together; other callers can have the list compiled on its
 * own (PFO_OUTPUT_COMPILE) and get the compiled program with the places of its constants.
 *
 * Instructions and the result records come from the C library's allocator; messages go to the
 * services' debug print at level 2. May call: the shader back end, the pixel-format tables, the
 * services' debug print.
 */
#ifndef FFSHADER_PFO_H
#define FFSHADER_PFO_H

#include <stdint.h>

#include "vsc.h"

#define PFO_MAX_ATTACHMENTS 8

/* ui32Flags: bits 0-1 the mode. */
typedef enum PFO_MODE {
    PFO_MODE_NONE = 0,      /* no per-attachment code */
    PFO_MODE_BLEND = 1,     /* blending, write masks and packing */
    PFO_MODE_LOGIC_OP = 2,  /* the logic operation of bits 2-5 */
    PFO_MODE_READ_TILE = 3, /* only unpack the tile values into registers of type 8 */
} PFO_MODE;

#define PFO_FLAGS_MODE_MASK 0x3u
#define PFO_FLAGS_LOGIC_OP_SHIFT 2u /* VkLogicOp, 4 bits */
#define PFO_FLAGS_LOGIC_OP_MASK 0xFu
#define PFO_FLAG_ALPHA_TEST 0x40u
#define PFO_FLAG_STATIC_CONSTS_32 0x80u    /* stand-alone compile: 32 static constants, not 31 */
#define PFO_FLAG_ALPHA_SCALE 0x100u
#define PFO_FLAG_ALPHA_SCALE_NO_INIT 0x200u
#define PFO_FLAG_ALPHA_TO_COVERAGE 0x400u
#define PFO_FLAG_ALPHA_TO_ONE 0x800u
#define PFO_FLAG_COMPILE_FLAGS2_BIT 0x1000u /* stand-alone compile: bit 0x8000000 of the second flags */
#define PFO_FLAG_SAMPLE_MASK_CONST 0x2000u
#define PFO_FLAG_SAMPLE_MASK_COMBINE 0x4000u
#define PFO_FLAG_SAMPLE_MASK_REG 0x8000u
#define PFO_FLAG_CLOSING_INST 0x10000u
#define PFO_FLAG_PACKED_OUTPUTS 0x20000u

/* Internal blend operations: the five Vulkan ones, then the advanced equations. */
typedef enum PFO_BLEND_OP {
    PFO_BLEND_OP_ADD = 0,
    PFO_BLEND_OP_SUBTRACT = 1,
    PFO_BLEND_OP_REVERSE_SUBTRACT = 2,
    PFO_BLEND_OP_MIN = 3,
    PFO_BLEND_OP_MAX = 4,
    PFO_BLEND_OP_MULTIPLY = 5,
    PFO_BLEND_OP_SCREEN = 6,
    PFO_BLEND_OP_OVERLAY = 7,
    PFO_BLEND_OP_DARKEN = 8,
    PFO_BLEND_OP_LIGHTEN = 9,
    PFO_BLEND_OP_COLOURDODGE = 10,
    PFO_BLEND_OP_COLOURBURN = 11,
    PFO_BLEND_OP_HARDLIGHT = 12,
    PFO_BLEND_OP_SOFTLIGHT = 13,
    PFO_BLEND_OP_DIFFERENCE = 14,
    PFO_BLEND_OP_EXCLUSION = 15,
    PFO_BLEND_OP_HSL_HUE = 16,
    PFO_BLEND_OP_HSL_SATURATION = 17,
    PFO_BLEND_OP_HSL_COLOUR = 18,
    PFO_BLEND_OP_HSL_LUMINOSITY = 19,
} PFO_BLEND_OP;

typedef enum PFO_BLEND_FACTOR {
    PFO_BLEND_FACTOR_ZERO = 0,
    PFO_BLEND_FACTOR_ONE = 1,
    PFO_BLEND_FACTOR_SRC_COLOR = 2,
    PFO_BLEND_FACTOR_ONE_MINUS_SRC_COLOR = 3,
    PFO_BLEND_FACTOR_SRC_ALPHA = 4,
    PFO_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA = 5,
    PFO_BLEND_FACTOR_DST_ALPHA = 6,
    PFO_BLEND_FACTOR_ONE_MINUS_DST_ALPHA = 7,
    PFO_BLEND_FACTOR_DST_COLOR = 8,
    PFO_BLEND_FACTOR_ONE_MINUS_DST_COLOR = 9,
    PFO_BLEND_FACTOR_SRC_ALPHA_SATURATE = 10,
    PFO_BLEND_FACTOR_CONSTANT_COLOR = 11,
    PFO_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR = 12,
    PFO_BLEND_FACTOR_CONSTANT_ALPHA = 13,
    PFO_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA = 14,
    PFO_BLEND_FACTOR_SRC1_COLOR = 15,
    PFO_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR = 16,
    PFO_BLEND_FACTOR_SRC1_ALPHA = 17,
    PFO_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA = 18,
} PFO_BLEND_FACTOR;

/* ui8OutputFlags */
#define PFO_OUTPUT_BLEND_ENABLE 0x80u
#define PFO_OUTPUT_COLOUR_CONVERT 0x40u /* conversions around blending */
#define PFO_OUTPUT_CLAMP_SOURCE 0x20u
#define PFO_OUTPUT_CLAMP_RESULT 0x10u   /* format class 5 results */
#define PFO_OUTPUT_CLAMP_TYPE_MASK 0x0Fu

/* One colour attachment, eight 32-bit words. */
typedef struct PFO_ATTACHMENT_STATE {
    uint32_t ui32OutputReg;   /* the fragment program's colour output for the attachment */
    uint32_t ui32TileReg;     /* tile-buffer register: the attachment's slot in the hardware pass */
    uint32_t ui32FormatClass; /* accumulator kind of the format */
    uint32_t ePixFmt;         /* VLT_PIXFMT */
    uint32_t ui32Blend;       /* blend word, see PFOMakeBlendWord */
    uint32_t ui32WriteMask;   /* bits 0-3 = R, G, B, A */
    uint8_t ui8OutputFlags;   /* PFO_OUTPUT_*; low four bits the clamp type */
    uint8_t bUnused;          /* no attachment behind the output: no code, no output words */
    uint8_t aui8Reserved[2];
    uint32_t ui32SecondOutputReg; /* dual-source colour */
} PFO_ATTACHMENT_STATE;

typedef struct PFO_STATE {
    PFO_ATTACHMENT_STATE asAttachment[PFO_MAX_ATTACHMENTS];
    uint32_t ui32AttachmentCount;
    uint32_t ui32Flags;     /* PFO_MODE, logic op, PFO_FLAG_* */
    uint32_t ui32FirstTemp; /* first temporary the code uses; it uses up to 13 from there */
    uint32_t ui32ConstBase; /* constant register of the blend constants (driver constants) */
    LMCVARIDEX_CONTEXT psCompilerContext;
    VARIDEX_RT_SETUP* psRenderTargetSetup;
    uint32_t ui32SampleMode;
    uint32_t ui32SampleCount;
    uint32_t ui32LiteralBase; /* static-constant register r + 3 holds (0.0, 1.0, 0.5, 0.25) */
    uint32_t ui32ConditionReg; /* colour output whose x == 0.0 keeps the destination; 0: none */
    uint32_t ui32SampleMaskReg;
} PFO_STATE;

#ifdef __cplusplus
static_assert(sizeof(PFO_ATTACHMENT_STATE) == 32, "an attachment state is eight words");
#endif

/* Second argument of PFOGenerateProgram; any value other than these builds as for
 * PFO_OUTPUT_COMPILE and returns the list uncompiled. */
typedef enum PFO_OUTPUT_MODE {
    PFO_OUTPUT_COMPILE = 0,     /* compile the list on its own */
    PFO_OUTPUT_APPEND = 1,      /* a list to append to a fragment program */
    PFO_OUTPUT_APPEND_TEMP = 2, /* as 1, fragment colours in temporaries */
} PFO_OUTPUT_MODE;

typedef struct PFO_COMPILE_OPTIONS {
    uint32_t aui32Option[5];
} PFO_COMPILE_OPTIONS;

typedef struct PFO_CONST_ENTRY {
    uint32_t ui32Component; /* within the group */
    uint32_t ui32RegOffset; /* from the first constant register of the program */
} PFO_CONST_ENTRY;

#define PFO_CONST_LIST_ENTRIES 4
#define PFO_MAX_CONST_LISTS 2

/* Group 0 are the blend constants, group 1 the alpha-test constants, group 2 the sample mask. */
typedef struct PFO_CONST_LIST {
    uint32_t ui32Group;
    uint32_t ui32EntryCount;
    PFO_CONST_ENTRY* psConstEntries; /* PFO_CONST_LIST_ENTRIES entries */
} PFO_CONST_LIST;

typedef struct PFO_STATIC_CONST {
    uint32_t ui32Value;
    uint32_t ui32Register;
} PFO_STATIC_CONST;

typedef struct PFOProgram {
    union {
        VARIDEX_INST* psInstructions; /* the list (append modes) */
        HW_SHADER* psHWShader;        /* the compiled program (PFO_OUTPUT_COMPILE) */
    };
    uint32_t ui32ConstListCount;
    PFO_CONST_LIST asConstList[PFO_MAX_CONST_LISTS];
    uint32_t ui32StaticConstCount;
    PFO_STATIC_CONST* psStaticConsts;
    uint32_t bKind7Const;
    uint32_t ui32Kind7Reg;
    uint32_t ui32Kind7Value;
    uint32_t ui32HWInfo;
} PFOProgram;

/* The program for the state, or NULL (after a level-2 message) when a record or instruction
 * could not be allocated or the stand-alone compile failed; a failed call leaves nothing
 * allocated. psOptions is read only by PFO_OUTPUT_COMPILE (NULL: all options 0). */
PFOProgram* PFOGenerateProgram(const PFO_STATE* psState, uint32_t ui32OutputMode, const PFO_COMPILE_OPTIONS* psOptions);

/* Frees a result. For a list result the caller first frees every instruction (following
 * psNext) and sets psInstructions to NULL; a compiled result is released whole. */
void PFOFreeProgram(LMCVARIDEX_CONTEXT psContext, PFOProgram* psProgram);

/* Frees an instruction list returned in psInstructions, instruction by instruction. */
void PFOFreeInstructions(VARIDEX_INST* psFirst);

/* ---- Building a PFO_STATE --------------------------------------------------------------- */

/* The internal codes of a VkBlendFactor (0-18) and a VkBlendOp (0-4); 0xFFFFFFFF for others. */
uint32_t PFOBlendFactorFromVk(uint32_t ui32VkBlendFactor);
uint32_t PFOBlendOpFromVk(uint32_t ui32VkBlendOp);

/* The blend word of internal codes: bits 0-4 colour operation, 5-7 alpha operation, 8-12 source
 * colour factor, 13-17 source alpha factor, 18-22 destination colour, 23-27 destination alpha. */
uint32_t PFOMakeBlendWord(uint32_t ui32ColourOp, uint32_t ui32AlphaOp, uint32_t ui32SrcColour, uint32_t ui32SrcAlpha,
                          uint32_t ui32DstColour, uint32_t ui32DstAlpha);

/* The clamp code of an attachment's ui8OutputFlags (bits 0-5) for its format. */
uint32_t PFOClampCode(uint32_t ui32FormatClass, uint32_t ePixFmt);

#endif
