/*
 * Helpers shared by the shader-core encoder, decoder and tables: pack/unpack format codes and
 * the small bit utilities. Internal to the instruction-set codec (codegen/vsc).
 */
#ifndef ISA_CODEC_INTERNAL_H
#define ISA_CODEC_INTERNAL_H

#include "vsc_isa.h"

inline uint32_t VSCPopCount(uint32_t ui32Value)
{
    uint32_t ui32Count = 0;
    for (; ui32Value; ui32Value &= ui32Value - 1)
        ui32Count++;
    return ui32Count;
}

/* Format code of a pack opcode (pck.prog has 0), or -1 for any other opcode. */
int32_t VSCPackFormatCode(uint32_t ui32Opcode);
/* Format code of an unpack opcode, or -1. */
int32_t VSCUnpackFormatCode(uint32_t ui32Opcode);
/* The pack / unpack opcode of a format code, or VSC_OPCODE_EMPTY when the code has none. */
uint32_t VSCPackOpcodeOfFormat(uint32_t ui32Code);
uint32_t VSCUnpackOpcodeOfFormat(uint32_t ui32Code);

/* Component select of an operand's ".e0"-".e3" modifiers: the first set, else 0. */
inline uint32_t VSCComponentSelect(uint32_t ui32Flags)
{
    if (ui32Flags & VSC_SRCMOD_E0)
        return 0;
    if (ui32Flags & VSC_SRCMOD_E1)
        return 1;
    if (ui32Flags & VSC_SRCMOD_E2)
        return 2;
    if (ui32Flags & VSC_SRCMOD_E3)
        return 3;
    return 0;
}

/*
 * Modifier flags by the code of the field that carries them, shared by the encoder (flag to code)
 * and the decoder (code to flag). A 0 entry is a code without a flag.
 */
inline constexpr uint32_t VSC_UVSW_MODS[7] = {VSC_MOD1_WRITE,   VSC_MOD1_EMIT,        VSC_MOD1_CUT,
                                              VSC_MOD1_EMITCUT, VSC_MOD1_ENDTASK,     VSC_MOD1_EMITENDTASK,
                                              VSC_MOD1_WRITEEMITENDTASK};
inline constexpr uint32_t VSC_TEST_TYPE_MODS[7] = {VSC_MOD1_F32, VSC_MOD1_U16, VSC_MOD1_S16, VSC_MOD1_U8,
                                                   VSC_MOD1_S8,  VSC_MOD1_U32, VSC_MOD1_S32};
inline constexpr uint32_t VSC_INTERP_MODE_MODS[3] = {VSC_MOD1_PIXEL, VSC_MOD1_SAMPLE, VSC_MOD1_CENTROID};
inline constexpr uint32_t VSC_CACHE_WRITE_MODS[3] = {VSC_MOD2_WRITETHROUGH, VSC_MOD2_WRITEBACK,
                                                     VSC_MOD2_LAZYWRITEBACK};
inline constexpr uint32_t VSC_SAMPLE_LOD_MODS[4] = {0, VSC_MOD2_BIAS, VSC_MOD2_REPLACE, VSC_MOD2_GRADIENT};
inline constexpr uint32_t VSC_SAMPLE_DATA_MODS[4] = {0, VSC_MOD2_DATA, VSC_MOD2_INFO, VSC_MOD2_BOTH};

/* Opcodes of the bitwise group's shift and logic slots by their 3-bit codes; EMPTY marks a code
 * without an opcode. */
inline constexpr uint32_t VSC_SHIFT_OPCODES[8] = {VSC_OPCODE_LSL,     VSC_OPCODE_SHR,     VSC_OPCODE_ROL,
                                                  VSC_OPCODE_CPS,     VSC_OPCODE_ASR_TWB, VSC_OPCODE_ASR_PWB,
                                                  VSC_OPCODE_ASR_MTB, VSC_OPCODE_ASR_FTB};
inline constexpr uint32_t VSC_LOGIC_OPCODES[8] = {VSC_OPCODE_OR,  VSC_OPCODE_AND,  VSC_OPCODE_XOR,  VSC_OPCODE_EMPTY,
                                                  VSC_OPCODE_NOR, VSC_OPCODE_NAND, VSC_OPCODE_XNOR, VSC_OPCODE_BYP};

/* Code of an opcode in one of those tables; 0 when it has none. */
inline uint32_t VSCOpcodeCode(uint32_t ui32Opcode, const uint32_t (&aui32Table)[8])
{
    for (uint32_t i = 0; i < 8; i++)
        if (aui32Table[i] == ui32Opcode && ui32Opcode != VSC_OPCODE_EMPTY)
            return i;
    return 0;
}

/* Code of the first flag of pui32Table[ui32First, ui32End) set in ui32Mods, else ui32None. */
inline uint32_t VSCModifierCode(uint32_t ui32Mods, const uint32_t *pui32Table, uint32_t ui32First, uint32_t ui32End,
                                uint32_t ui32None = 0)
{
    for (uint32_t i = ui32First; i < ui32End; i++)
        if (pui32Table[i] & ui32Mods)
            return i;
    return ui32None;
}

#endif /* ISA_CODEC_INTERNAL_H */
