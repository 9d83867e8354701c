/*
 * Test controls of the shader back-end stand-in; never included by a deliverable.
 */
#ifndef VSC_TEST_H
#define VSC_TEST_H

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

#include "vsc.h"

/* Makes the Nth call (counted from now) of the named entry point fail. */
LMCVSC_EXPORT void VscTestFailCall(const char* pszFunction, uint32_t ui32Nth);
LMCVSC_EXPORT void VscTestClearFaults();
/* Live back-end contexts. */
LMCVSC_EXPORT int VscTestLiveContexts();

/* Render-target set-ups: slots are placed in order in VSC_ON_CHIP_DWORDS output registers per
 * pixel; later slots spill to tile buffers of VSC_TILE_BUFFER_DWORDS registers per pixel, each
 * VSC_TILE_BUFFER_BYTES long. */
#define VSC_ON_CHIP_DWORDS 4u
#define VSC_TILE_BUFFER_DWORDS 4u
#define VSC_TILE_BUFFER_BYTES (32u * 32u * 4u * VSC_TILE_BUFFER_DWORDS)
LMCVSC_EXPORT int VscTestLiveRenderTargetSetups();

/* Generated code is at least this much longer than what it encodes. */
#define VSC_CODE_PADDING_BYTES 32u

/* End-of-tile code, 32-bit words: VSC_EOT_MAGIC, sample count, emit count n, n x {address word 0,
 * address word 1, colour slot}, tile-buffer count t, t x {address low, address high}; temporaries
 * n + 1. */
#define VSC_EOT_MAGIC 0x454F5430u
LMCVSC_EXPORT int VscTestLiveEndOfTilePrograms();

/* Compiled shaders: code is the list serialised, 46 words per instruction (opcode; destination
 * number, type, format, mask, buffer; eight sources of number, type, format, swizzle, buffer),
 * padded. Constant table: each constant register c of buffer b read gets four entries of source
 * index 4c + w in slot b (buffers beyond the table in slot 0); of buffer 15 (the driver-initialised
 * constants) one entry in slot VSC_CONST_SLOT_BUFFER_LENGTHS per component w the source's swizzle
 * selects (selectors 0-3), value 4c + w: the index of the program's driver constant that names the
 * buffer (or texel buffer) whose length the driver places in that register (these entries take
 * consecutive registers in their order, after those of every other read); of buffer 18 four
 * entries of kind 4 holding the static values 4c + w; each sampler t four entries of slot
 * VSC_CONST_SLOT_TEX_STATE and each texture t four of VSC_CONST_SLOT_IMAGE_STATE with source
 * index 4t + w (image state entries are of kind 4, static: the source index is their value). A
 * program whose parameters map its own state words (VARIDEX_FLAG_CONST_BUFFERS_DESCRIBED clear
 * and a constant-mapping list at word 478, as a driver's transfer kernel gives) gets no sampler
 * or image state entries. Destination registers are handed out from 0 slot by slot, in order of
 * each slot's first read, a slot's entries in their order (so each constant buffer's words take a
 * run of registers of their own); the shared-register count is their number. The uniform blocks
 * (slots 0-14) and the push constants (slot 27), which the driver loads as one run of the
 * buffer's words from the first entry's source index on, have their entries in order of source
 * index instead, each in the register as far from the run's first as its source index is from
 * the lowest read (the registers between are the run's too): a run covers at most
 * VSC_CONST_RUN_WORDS words from the lowest read, and the words read past that are counted in
 * the slot's count in memory, with no entries. The push-constant base is the push constants'
 * lowest source index in registers. Temporaries = highest temporary register + 1, reported as at most VSC_MAX_TEMPORARIES
 * (vsc_limits.h): the ones past that are spilled, the scratch size is VSC_SPILL_BYTES_PER_TEMPORARY
 * for each, and two entries of kind 8 (the scratch address) with shifts 0 and 32 (its low and
 * high words) go to slot VSC_CONST_SLOT_SHADER_CORE, after every other constant. */
#define VSC_CONST_SLOT_BUFFER_LENGTHS 15u
#define VSC_CONST_RUN_WORDS 1024u
#define VSC_CONST_SLOT_TEX_STATE 16u
#define VSC_CONST_SLOT_IMAGE_STATE 17u
#define VSC_CONST_SLOT_SHADER_CORE 29u
/* A spilled temporary: a vec4 for each of the 512 instances a work-group may have. */
#define VSC_SPILL_BYTES_PER_TEMPORARY (16u * 512u)
/* A sampler t read by a texel read with its own sampler record (opcodes 92-95) also loads single
 * state words, one entry each of source index VSC_SAMPLER_STATE_WORD(t, kind): the compare word
 * (kind 1) when the first word of the sampler's parameter record given to the compile is set
 * (a depth sampler), and for a gather (opcode 93) the two gather words (kinds 3 and 4).
 * LMCVaridexUnpackSampleStateConstantOffset answers (kind, t, 0) for these, (0, t, w) for the
 * source index 4t + w of the four state words. */
#define VSC_SAMPLER_STATE_SINGLE 0x8000u
#define VSC_SAMPLER_STATE_WORD(t, kind) (VSC_SAMPLER_STATE_SINGLE | ((t) << 3) | (kind))
#define VSC_SAMPLER_STATE_COMPARE 1u
#define VSC_SAMPLER_STATE_GATHER_A 3u
#define VSC_SAMPLER_STATE_GATHER_B 4u
/* A texture t whose image parameter record's first word is 2 (a storage image's packed state)
 * loads its four words with source indices VSC_IMAGE_STATE_PACKED_WORD(t, w), which
 * LMCVaridexUnpackImageStateConstantOffset answers with (2, t, w); other textures (0, t, w) for
 * 4t + w. Both unpack calls refuse a record index at or past the count they are given. */
#define VSC_IMAGE_STATE_PACKED 0x8000u
#define VSC_IMAGE_STATE_PACKED_WORD(t, w) (VSC_IMAGE_STATE_PACKED | ((t) << 2) | (w))
LMCVSC_EXPORT int VscTestLiveShaders();
/* Graphics compiles also report: vertex shaders (shader type 1) each written scalar output r in
 * hardware output register r, with the register type information of r as its varying word;
 * fragment shaders (type 0) one iteration per input range {kind 0, destination i, source the
 * range's first register, its length up to 4} and result flag 1 when they have output ranges. */

#ifdef __cplusplus
/* Each list given to LMCVaridexCompileToHw that passed its checks, in call order: the latest
 * VSC_TEST_PROGRAMS_KEPT of them. */
#define VSC_TEST_PROGRAMS_KEPT 16u
struct VscRecordedConstant {
    uint32_t ui32Slot;
    VARIDEX_CONST_ENTRY sEntry;
};
struct VscRecordedProgram {
    std::vector<VARIDEX_INST> instructions; /* links cleared */
    VARIDEX_PROGRAM_PARAMS params;
    std::vector<uint32_t> staticConsts;
    /* The compiled shader's constant table, slot by slot, and each slot's count in memory
     * (VARIDEX_CONST_BUFFER_SLOTS counts); both empty when the compile failed. */
    std::vector<VscRecordedConstant> constants;
    std::vector<uint32_t> inMemory;
    uint64_t ui64Compile = 0; /* the compile's number, counted from the process start */
};
LMCVSC_EXPORT std::vector<VscRecordedProgram> VscTestRecordedPrograms();
/* The texts of the compiles LMCVaridexCompileToHw refused, in call order (also handed to the
 * context's debug callback as its text, with the format "%s"); the latest 256, cleared by
 * VscTestClearFaults. */
LMCVSC_EXPORT std::vector<std::string> VscTestRefusals();
LMCVSC_EXPORT void VscTestClearRecordedPrograms();

/* The next successful compile gives the slot these entries in place of its own, and the count
 * of constants kept in memory; for results the deterministic table never has (kinds, memory
 * placements, unusual indices). Cleared by that compile or VscTestClearFaults. */
LMCVSC_EXPORT void VscTestReplaceConstants(uint32_t ui32Slot, const std::vector<VARIDEX_CONST_ENTRY>& entries,
                                           uint32_t ui32CountInMemory);

/* What a compiled shader reports of its interface, which the stand-in otherwise works out from
 * the parameters as described above (everything else zero): result flags, a fragment shader's iterations and sample rate, a
 * vertex shader's varying words (by hardware output register) and output-register table (by
 * scalar output register; entries beyond the vectors stay 0). */
struct VscShaderResults {
    uint32_t ui32ResultFlags = 0;
    uint32_t ui32SampleRate = 0;
    std::vector<VARIDEX_ITERATION> iterations;  /* at most VARIDEX_MAX_ITERATIONS are kept */
    std::vector<uint32_t> varyingWords;         /* at most VARIDEX_OUTPUT_REGISTERS */
    std::vector<uint8_t> outputRegisters;       /* at most VARIDEX_OUTPUT_REGISTERS */
};
/* The next successful compile whose parameters have this shader type (eShaderType) reports the
 * given results. Cleared by that compile or VscTestClearFaults. */
LMCVSC_EXPORT void VscTestSetShaderResults(uint32_t eShaderType, const VscShaderResults& results);
#endif

#endif
