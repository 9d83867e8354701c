/*
 * Helpers shared by the shader-core encoder, decoder and tables: pack/unpack format codes and
 * the small bit utilities. Internal to codegen/vsc.
 */
#ifndef VSC_INTERNAL_H
#define VSC_INTERNAL_H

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

#endif /* VSC_INTERNAL_H */
