// Data-sequencer indirect and pre-assembled programs.
//
// Indirect draws and dispatches take their counts from memory only the GPU reads: small
// programs load the arguments and patch them into control-stream words before the hardware
// consumes them. Their code is pre-assembled and kept in constant tables of program records; a
// generator chooses the record by the argument's dword offset within its 16-byte block, copies
// the code and writes the data segment (load descriptors and addresses). A second and a third
// family of pre-assembled programs come with their own data fillers. Also here: the small
// library-internal load, count and divide programs built from the load words.
// Never allocates; depends only on the framework.
#pragma once

#include <cstdint>

#include "pds/pds_framework.h"

// Input of the data fillers of the pre-assembled families.
struct PDS_FILL_INPUT
{
	uint64_t ui64X;
	uint64_t ui64Y;
	uint64_t ui64Z;
	uint64_t ui64W;
};

typedef void (*PFN_PDS_FILL_DATA)(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);

constexpr uint32_t PDS_PREASSEMBLED_RESERVED_WORDS = 208;

// A pre-assembled program as the tables keep it; the metadata words are the assembler's.
struct PDS_PREASSEMBLED_PROGRAM
{
	const uint32_t* pui32Code;
	uint32_t ui32Reserved0;
	uint32_t ui32Metadata1;
	uint32_t aui32Reserved[PDS_PREASSEMBLED_RESERVED_WORDS];
	uint32_t aui32Metadata[4];  // metadata 2 to 5
	uint32_t ui32DataWords;     // size of the data segment the generator or filler writes
	uint32_t ui32CodeWords;
	uint32_t ui32Temps;         // PDS temporaries the program needs
	PFN_PDS_FILL_DATA pfnFillData;  // second and third family; null otherwise
};

// Table sizes.
constexpr uint32_t PDS_DRAW_INDIRECT_PROGRAMS = 8;       // (k 0..3) x (full load 1, 0)
constexpr uint32_t PDS_FIRST_FAMILY_PROGRAMS = 6;        // F0, F1, dispatch k = 0..3
constexpr uint32_t PDS_SECOND_FAMILY_PROGRAMS = 7;       // S0..S6

// The tables, for tests and tools (the generators select from them).
extern const PDS_PREASSEMBLED_PROGRAM g_asPDSDrawIndirectPrograms[PDS_DRAW_INDIRECT_PROGRAMS];
extern const PDS_PREASSEMBLED_PROGRAM g_asPDSDrawIndexedIndirectPrograms[PDS_DRAW_INDIRECT_PROGRAMS];
extern const PDS_PREASSEMBLED_PROGRAM g_asPDSFirstFamilyPrograms[PDS_FIRST_FAMILY_PROGRAMS];
extern const PDS_PREASSEMBLED_PROGRAM g_asPDSSecondFamilyPrograms[PDS_SECOND_FAMILY_PROGRAMS];

// ---------------------------------------------------------------------------------------------
// Indirect draws.
//
// Modes 0 and 1 copy the chosen record into sProgram (its data and code word counts are the
// sizes); mode 1 also copies its code into the buffer; mode 2 writes the data segment (8 words,
// 12 for the indexed form). Returns PDS_STATUS_OK, or PDS_STATUS_BAD_VALUE when an address does
// not fit the 40-bit device space or the argument address is not dword-aligned: then nothing is
// written and the copied record's sizes are 0.
struct PDS_DRAW_INDIRECT_PROGRAM
{
	uint64_t ui64PatchAddress;        // A: the control-stream words to fill in
	uint64_t ui64ArgumentAddress;     // B: indirect buffer address plus offset
	uint64_t ui64IndexBufferAddress;  // indexed form only
	uint32_t ui32DrawWord0;           // indexed form only: word-0 template of the draw
	uint32_t ui32IndexSize;           // indexed form only
	PDS_PREASSEMBLED_PROGRAM sProgram;  // copy of the chosen record (out)
	uint32_t bFullLoad;
};

PDS_STATUS PDSCheckDrawIndirectProgram(const PDS_DRAW_INDIRECT_PROGRAM* psProgram, bool bIndexed);
PDS_STATUS PDSGenerateDrawIndirectProgram(PDS_DRAW_INDIRECT_PROGRAM* psProgram,
                                          uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);
PDS_STATUS PDSGenerateDrawIndexedIndirectProgram(PDS_DRAW_INDIRECT_PROGRAM* psProgram,
                                                 uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Indirect dispatch. Modes 0 and 1 store the chosen record; returns the pointer past the data
// (mode 2, 16 words) or the code (mode 1, 23 words), null in mode 0. A description with an
// address outside the 40-bit device space or an unaligned argument address writes nothing,
// clears the record pointer and returns null.
struct PDS_DISPATCH_INDIRECT_PROGRAM
{
	uint64_t ui64ArgumentAddress;
	uint64_t ui64GroupCountAddress;     // the group-count words to fill in
	uint64_t aui64Word0Address[3];      // three copies of the dispatch block's word 0 address
	uint32_t aui32Link[2];              // high word with the link bits, then the low word
	const PDS_PREASSEMBLED_PROGRAM* psProgram;  // out
};

PDS_STATUS PDSCheckDispatchIndirectProgram(const PDS_DISPATCH_INDIRECT_PROGRAM* psProgram);
uint32_t* PDSGenerateDispatchIndirectProgram(PDS_DISPATCH_INDIRECT_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// The other pre-assembled families: select a record, copy its code, let its filler write the
// data segment of ui32DataWords words.

// F0 when the flag is nonzero, else F1.
const PDS_PREASSEMBLED_PROGRAM* PDSSelectFirstFamilyProgram(uint32_t ui32Flag);
// By which of the four words are nonzero; null for the combinations no program serves.
const PDS_PREASSEMBLED_PROGRAM* PDSSelectSecondFamilyProgram(const uint32_t aui32Words[4]);

void PDSFillF0Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillF1Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS0Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS1Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS2Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS3Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS4Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS5Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);
void PDSFillS6Data(const PDS_FILL_INPUT* psInput, uint32_t* pui32Data);

// ---------------------------------------------------------------------------------------------
// Library-internal load programs (no caller in the drivers). Each follows the three-pass
// convention and returns the pointer past what it wrote, null in the sizing pass. Addresses
// are device byte addresses of at most 40 bits; a description with a larger one, or with more
// dwords than the destination registers hold, yields no word, zero sizes and null.

// Writes the end word at pui32Code; returns the next position.
uint32_t* PDSWriteEnd(uint32_t* pui32Code);

// Sets the first flag to 1 and the second to 0.
void PDSInitOutputFlags(uint32_t* pui32First, uint32_t* pui32Second);

// Loads two dwords from the address (when the count is nonzero) and hands them to the count
// output; a count of 2 or more is also placed in the data segment for the program to use.
struct PDS_COUNT_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t ui64Address;
	uint32_t ui32Count;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

PDS_STATUS PDSCheckCountProgram(const PDS_COUNT_PROGRAM* psProgram);
uint32_t* PDSGenerateCountProgram(PDS_COUNT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                  PDS_GENERATE_MODE eMode);

// Loads two dwords from the address (0 = none) and, for a divisor of 2 or more, divides by it
// as a multiply by a reciprocal and a shift.
struct PDS_DIVIDE_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t ui64Address;  // 0: no load
	uint32_t ui32Divisor;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

PDS_STATUS PDSCheckDivideProgram(const PDS_DIVIDE_PROGRAM* psProgram);
uint32_t* PDSGenerateDivideProgram(PDS_DIVIDE_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                   PDS_GENERATE_MODE eMode);

// Two descriptor loads: two dwords from X (64-bit load) and one from Y (32-bit load).
struct PDS_TWO_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t ui64X;
	uint64_t ui64Y;
	uint32_t ui32DataSize;   // out, 4
	uint32_t ui32CodeSize;   // out, 3
	uint32_t ui32TempCount;  // out, 1
};

PDS_STATUS PDSCheckTwoLoadProgram(const PDS_TWO_LOAD_PROGRAM* psProgram);
uint32_t* PDSGenerateTwoLoadProgram(PDS_TWO_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                    PDS_GENERATE_MODE eMode);

// One block of dwords into the registers from PDS_SINGLE_LOAD_FIRST_REGISTER, in 32-bit loads
// of at most 15 dwords, then a wait and the end.
constexpr uint32_t PDS_SINGLE_LOAD_FIRST_REGISTER = 32;
constexpr uint32_t PDS_SINGLE_LOAD_MAX_DWORDS = 32;  // the 6-bit destination field ends at 63

struct PDS_SINGLE_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t ui64AddressDwords;  // device address in dwords
	uint32_t ui32Dwords;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

PDS_STATUS PDSCheckSingleLoadProgram(const PDS_SINGLE_LOAD_PROGRAM* psProgram);
uint32_t* PDSGenerateSingleLoadProgram(PDS_SINGLE_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                       PDS_GENERATE_MODE eMode);
