// The checks LMCVaridexCompileToHw makes on a VDX program before it compiles it: the list's shape
// (main label first, return last, labels, branch and call targets) and every operand against one
// table of per-opcode operand conventions and per-type register ranges (vdx_rules.cpp).
#ifndef VDX_RULES_H
#define VDX_RULES_H

#include <string>
#include <vector>

#include "vsc.h"

/* Results of LMCVaridexCompileToHw for refused programs. */
#define VDX_REFUSED_SHAPE 3   /* label, return, branch or call structure */
#define VDX_REFUSED_OPCODE 4  /* an opcode the back end does not know */
#define VDX_REFUSED_OPERAND 7 /* an operand against the opcode's conventions or a register range */
#define VDX_REFUSED_PARAMS 8  /* program parameters that do not match the program */

struct VdxRefusal {
    int iResult = 0;  /* 0: accepted */
    std::string text; /* why, naming the instruction and operand */
};

/* The list from its first instruction on, each copy's links cleared; a list that links back to
 * one of its instructions is refused (it has no last instruction). */
VdxRefusal CopyVdxList(const VARIDEX_INST* psFirst, std::vector<VARIDEX_INST>* pList);

/* What a program needs of its compile besides the list: the static constants and parameters. */
VdxRefusal CheckVdxProgram(const std::vector<VARIDEX_INST>& list, const VARIDEX_STATIC_CONSTS* psStaticConsts,
                           const VARIDEX_PROGRAM_PARAMS& params);

/* True for the opcodes that read a sampler record of their own (texel fetch, gather, ...). */
bool VdxOwnSamplerRead(uint32_t ui32Opcode);

/* The slot count of a live render-target set-up made by this library, or false for any other
 * pointer (rtsetup.cpp). */
bool BackendLiveRenderTargetSetup(const void* pvSetup, uint32_t* pui32SlotCount);

#endif
