// Library-internal load and store programs built from the load words (no caller in the
// drivers): the store-list programs of stream output, the register-load programs, the block and
// block-list loads, the format-store program and the counter update.
//
// Every generator follows the three-pass convention (0 sizes, 1 code, 2 data), returns the
// pointer past what it wrote and null in the sizing pass, and writes its sizes back in every
// pass. Addresses are device addresses of at most 40 bits (byte addresses, or dword addresses
// where a field says so). A description the word fields cannot carry (a count past its array, a
// register past its field, an address past 40 bits) is refused by the generator's PDSCheck*
// function: nothing is written, the sizes are 0 and the result is null.
//
// The descriptors are the form-A and form-B load descriptors of PDSEncodeLoad32 and
// PDSEncodeLoad64, placed at even data words as PDSAllocConst64 places them; one-dword loads
// into registers 0, 34 and 35 carry the high-word values 0x100, 0x88100 and 0x8C100, one-unit
// 64-bit loads into units 0 and 2 the values 0x200 and 0x10200.
#pragma once

#include <cstdint>

#include "pds/pds_framework.h"

// ---------------------------------------------------------------------------------------------
// Word forms of these programs.

// Register words: 0xD1800000 moves into temporary t, 0xD9800000 fetches temporary t (t in bits
// 18-22, temporaries counted from 0x80).
namespace pds_regword
{
constexpr HW_FIELD32 TEMP{18, 5};
constexpr uint32_t MOVE = 0xD1800000u;
constexpr uint32_t FETCH = 0xD9800000u;
}  // namespace pds_regword

// Opening word of the load programs.
constexpr uint32_t PDS_WORD_OPEN = 0xD3800010u;

// Store words (stream output): the first store of a program is of the 0x62 form, later ones of
// the 0x70 form; the second round of the format-store program uses the 0x78 form. Fields: the
// data word of the store's parameters, its first source register and its register count.
namespace pds_store
{
constexpr HW_FIELD32 OP{24, 8};
constexpr HW_FIELD32 COUNT{16, 3};
constexpr HW_FIELD32 REG{8, 8};
constexpr HW_FIELD32 DATA{0, 8};
constexpr uint32_t FIRST = 0x62, NEXT = 0x70, SECOND = 0x78;
}  // namespace pds_store

// Guard words around a conditional load, and the conditional form-A load (slot in bits 0-6).
constexpr uint32_t PDS_WORD_GUARD_BEGIN = 0xC8380001u;
constexpr uint32_t PDS_WORD_GUARD_END = 0xC8080001u;
constexpr uint32_t PDS_WORD_GUARDED_LOAD32 = 0xD8800000u;

// ---------------------------------------------------------------------------------------------
// Store-list programs (stream output). Each entry stores n dwords (its size) of registers at
// its offset (in dwords, below 0x200) in its stream's buffer. Consecutive entries of one stream with the same stride
// whose offsets follow one another are merged into a run when bMerge is set; each run is one
// store.

constexpr uint32_t PDS_STORE_LIST_STREAMS = 4;       // addresses in the address array
constexpr uint32_t PDS_STORE_LIST_MAX_ENTRIES = 32;
constexpr uint32_t PDS_STORE_LIST_MAX_RUN_DWORDS = 0x1FF;  // 9 bits of the total-size field
constexpr uint32_t PDS_STORE_LIST_FIRST_REGISTER = 0x10;

struct PDS_STORE_LIST_ENTRY
{
	uint32_t ui32Stream;  // index into the address array
	uint32_t ui32Offset;  // dwords within the stream's buffer, at most 0x1FF
	uint32_t ui32Size;    // dwords
	uint32_t ui32Stride;  // bytes between vertices of the stream
	uint32_t ui32Format;  // format code, 8 bits
};

struct PDS_STORE_LIST_PROGRAM
{
	uint32_t* pui32DataSegment;  // out: the last data segment written (either generator)
	uint32_t bFourRegisters;     // flag: four registers per entry, and the stride pair in the data
	uint32_t bMerge;             // flag: merge consecutive entries into runs
	const uint64_t* pui64Addresses;  // PDS_STORE_LIST_STREAMS device byte addresses
	uint32_t ui32EntryCount;
	const PDS_STORE_LIST_ENTRY* psEntries;
	uint32_t ui32StoreDataSize;  // out: words of PDSGenerateStoreListData
	uint32_t ui32DataSize;       // out: words of the program's parameter data
	uint32_t ui32CodeSize;       // out
	uint32_t ui32TempCount;      // out: registers from 0x10 the stores read
};

// Clears the flags, the address-array pointer, the entry count and pointer and the four sizes.
void PDSInitStoreListProgram(PDS_STORE_LIST_PROGRAM* psProgram);
PDS_STATUS PDSCheckStoreListProgram(const PDS_STORE_LIST_PROGRAM* psProgram);

// Registers of store k (from 0x10, three each, four with bFourRegisters) into aui32Registers;
// returns how many.
uint32_t PDSStoreListRegisters(const PDS_STORE_LIST_PROGRAM* psProgram, uint32_t ui32Store,
                               uint32_t aui32Registers[4]);

// One store (run) of the programs: first entry, number of entries merged and their total size.
struct PDS_STORE_LIST_RUN
{
	uint32_t ui32First;
	uint32_t ui32Entries;
	uint32_t ui32Dwords;
};

// Writes store k's words: its descriptors (6 words, 8 with bFourRegisters) at 6k (8k) of
// pui32StoreData, its parameter words (3, or 4 with the stride) at 3k (4k) of pui32Data and its
// store word at pui32Code[k]. A null pointer skips that part.
void PDSEmitStoreListEntry(const PDS_STORE_LIST_PROGRAM* psProgram, const PDS_STORE_LIST_RUN* psRun,
                           uint32_t ui32Store, uint32_t* pui32StoreData, uint32_t* pui32Data,
                           uint32_t* pui32Code);

// Data of the store list: per store the descriptors {address & ~3, high byte | 0x2000} and
// {address + 4 x offset, high byte | total dwords << 12 | stream << 21 | 0x800}, then {stride, 0},
// and with bFourRegisters {format, 0}. Only mode 2 writes.
uint32_t* PDSGenerateStoreListData(PDS_STORE_LIST_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                   PDS_GENERATE_MODE eMode);
// The store-list program: one store word per store, then the end word (mode 1); the parameter
// words {offset & 0x1FF, dwords << 9, format << 24[, stride]} per store, the segment
// rounded up to a multiple of 4 words (mode 2).
uint32_t* PDSGenerateStoreListProgram(PDS_STORE_LIST_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Register-load program: an optional opening word, a block in form-B chunks of six 64-bit
// units into 64-bit register units from 16, register moves of temporaries 0 to n-1, and up to
// three one-dword loads into registers 0, 34 and 35; each group of loads is followed by a wait.

constexpr uint32_t PDS_LOAD_BLOCK_FIRST_UNIT = 16;
constexpr uint32_t PDS_LOAD_BLOCK_MAX_UNITS = 16;  // units 16 to 31 of the 5-bit field
constexpr uint32_t PDS_LOAD_MAX_SINGLES = 3;
constexpr uint32_t PDS_LOAD_MAX_MOVES = 32;

struct PDS_REGISTER_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t bOpen;
	uint64_t ui64BlockAddressDwords;
	uint32_t ui32BlockUnits;  // 64-bit units; 0: no block
	uint32_t ui32MoveCount;   // temporaries 0..n-1 moved
	uint32_t ui32SingleCount;
	uint64_t aui64SingleAddressDwords[PDS_LOAD_MAX_SINGLES];
	uint32_t ui32DataSize;   // out
	uint32_t ui32TempCount;  // out: the moved temporaries
	uint32_t ui32CodeSize;   // out
};

PDS_STATUS PDSCheckLoadProgram(const PDS_REGISTER_LOAD_PROGRAM* psProgram);
uint32_t* PDSGenerateLoadProgram(PDS_REGISTER_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                 PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Address pairs: two or four one-unit 64-bit loads into units ui32FirstUnit and up, a wait,
// then per pair p of loaded units the word 0x91308000 (two loads) or 0x9130C000 (four loads)
// into temporary p, and a 0x90000000-form word combining temporary p (register 0x80 + p) with
// the pair's first descriptor word. Appends to both segments like PDSEmitDMAList; null segments
// only count. Another count, units past the 5-bit unit field or an address past 40 bits are
// refused by PDSCheckAddressPairLoads: nothing is written, the counts stay, the status is returned.

constexpr uint32_t PDS_LOAD_UNITS = 32;  // the 5-bit unit field of form-B descriptors

PDS_STATUS PDSCheckAddressPairLoads(const uint64_t* pui64AddressesDwords, uint32_t ui32Count,
                                    uint32_t ui32FirstUnit);
PDS_STATUS PDSEmitAddressPairLoads(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                                   uint32_t* pui32NextCode, const uint64_t* pui64AddressesDwords,
                                   uint32_t ui32Count, uint32_t ui32FirstUnit);

// ---------------------------------------------------------------------------------------------
// Block load: one block in form-A chunks of 15 dwords into registers from 32, or (bSingle) one
// dword into register 34; a wait; optional address pairs into units from 8; an optional
// one-dword register load into register 0 with its wait; the end.

constexpr uint32_t PDS_BLOCK_LOAD_MAX_DWORDS = 32;
constexpr uint32_t PDS_BLOCK_LOAD_PAIR_UNIT = 8;

struct PDS_BLOCK_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t ui64AddressDwords;
	uint32_t ui32Dwords;
	uint32_t bSingle;
	uint32_t ui32PairCount;  // 0, 2 or 4 addresses
	uint64_t aui64PairAddressesDwords[4];
	uint32_t bRegisterLoad;
	uint64_t ui64RegisterAddressDwords;
	uint32_t ui32DataSize;   // out
	uint32_t ui32CodeSize;   // out
	uint32_t ui32TempCount;  // out: one per address pair
};

PDS_STATUS PDSCheckBlockLoadProgram(const PDS_BLOCK_LOAD_PROGRAM* psProgram);
uint32_t* PDSGenerateBlockLoadProgram(PDS_BLOCK_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Load-pair and load-register programs: up to three loads (X: one 64-bit unit into unit 0, Y:
// into unit 2, Z: one dword into register 0; a zero address is not loaded), a wait, then the
// ALU words 0x91002104, 0x90202100 (pair) or the moves of temporaries 0 and 1 (register), the end.

struct PDS_LOAD_PAIR_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint64_t aui64AddressesDwords[3];  // X, Y, Z
	uint32_t ui32DataSize;   // out
	uint32_t ui32CodeSize;   // out
	uint32_t ui32TempCount;  // out
};

PDS_STATUS PDSCheckLoadPairProgram(const PDS_LOAD_PAIR_PROGRAM* psProgram);
uint32_t* PDSGenerateLoadPairProgram(PDS_LOAD_PAIR_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                     PDS_GENERATE_MODE eMode);
uint32_t* PDSGenerateLoadRegisterProgram(PDS_LOAD_PAIR_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                         PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Format-store program: per input buffer b two descriptors (its address loaded as one 64-bit
// unit into unit 2b, and one dword of its format word into register 34 + b) with a
// 0x81000000-form word each (bits 16-19 the buffer, bits 0-6 the descriptor slot); then per
// element of the four element lists a store word of the 0x62 form (first round) and, after all
// of them, one of the 0x78 form (second round), each naming the element's parameter word
// {register count << 16 | list << 8 | buffer} and its registers; the end.

constexpr uint32_t PDS_FORMAT_STORE_MAX_BUFFERS = 4;
constexpr uint32_t PDS_FORMAT_STORE_LISTS = 4;
constexpr uint32_t PDS_FORMAT_STORE_MAX_ELEMENTS = 8;
constexpr uint32_t PDS_FORMAT_STORE_OUTPUT = 0x81000000u;

struct PDS_FORMAT_STORE_ELEMENT
{
	uint32_t ui32Buffer;    // input buffer the element is stored through
	uint32_t ui32Register;  // first source register
	uint32_t ui32Count;     // registers, 1 to 4
};

struct PDS_FORMAT_STORE_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t ui32BufferCount;
	uint64_t aui64BufferAddresses[PDS_FORMAT_STORE_MAX_BUFFERS];  // byte addresses
	uint64_t aui64FormatAddresses[PDS_FORMAT_STORE_MAX_BUFFERS];  // byte addresses
	uint32_t aui32ElementCounts[PDS_FORMAT_STORE_LISTS];
	PDS_FORMAT_STORE_ELEMENT asElements[PDS_FORMAT_STORE_LISTS][PDS_FORMAT_STORE_MAX_ELEMENTS];
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

PDS_STATUS PDSCheckFormatStoreProgram(const PDS_FORMAT_STORE_PROGRAM* psProgram);
uint32_t* PDSGenerateFormatStoreProgram(PDS_FORMAT_STORE_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Block lists: blocks of dwords (dword addresses) into registers from each block's base, in
// form-A loads through PDSEmitDMAList.

constexpr uint32_t PDS_LOAD_PROGRAM_MAX_BLOCKS = 8;
constexpr uint32_t PDS_LOAD_PROGRAM_REGISTERS = 64;  // the 6-bit destination field

struct PDS_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t ui32BlockCount;
	uint32_t aui32Sizes[PDS_LOAD_PROGRAM_MAX_BLOCKS];  // dwords
	uint64_t aui64Addresses[PDS_LOAD_PROGRAM_MAX_BLOCKS];  // dword addresses; 0: block skipped
	uint32_t aui32RegisterBases[PDS_LOAD_PROGRAM_MAX_BLOCKS];
	uint32_t ui32DataSize;   // out
	uint32_t ui32CodeSize;   // out
	uint32_t ui32TempCount;  // out
	// Block-list program only, left to the caller by PDSInitLoadProgram:
	uint32_t bGuarded;  // a block loaded only when the guard test passes
	uint64_t ui64GuardedAddress;  // dword address
	uint32_t ui32GuardedDwords;   // at most 15
	uint32_t ui32GuardedRegister;
	uint32_t bSpecial;  // the special block: shift, combine and slot words over a temporary pair
	uint32_t ui32SpecialPair;  // temporaries 2p and 2p+1
};

// Clears the block count, sizes, addresses and register bases, the data and code sizes and the
// temporaries count.
void PDSInitLoadProgram(PDS_LOAD_PROGRAM* psProgram);
PDS_STATUS PDSCheckLoadBlocks(const PDS_LOAD_PROGRAM* psProgram);

// The opening word, the loads of every block with a nonzero address, a wait and the end.
uint32_t* PDSGenerateMultiLoadProgram(PDS_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode);
// The blocks as above; the guarded block between the two guard words with the conditional
// load; the special block (0xA0801C00 | p << 18 | p, 0x91000000 | 2p | (0x80 + 2p + 1) << 6,
// 0x80000000 | q << 12 | q << 5 with q the data slot of the zero pair that closes the data);
// a wait and the end.
uint32_t* PDSGenerateBlockListLoadProgram(PDS_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                          PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Counter update: fetches temporaries 0 and 1 (0xD9800000, 0xD9840000), combines them
// (0x5B000000 | register), then loads one dword from the dword address into the register (a
// form-A descriptor: high byte | 0x100 | register << 14, through 0xD0800000), and the end word
// when bEnd. Appends to both segments and adds to the counts like PDSEmitDMAList. A register of
// 64 or more (past the 6-bit fields) or an address past 40 bits is refused by
// PDSCheckCounterUpdate: nothing is written, the counts stay, the status is returned.
PDS_STATUS PDSCheckCounterUpdate(uint64_t ui64AddressDwords, uint32_t ui32Register);
PDS_STATUS PDSEmitCounterUpdate(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                                uint32_t* pui32NextCode, uint64_t ui64AddressDwords, uint32_t ui32Register,
                                uint32_t bEnd);
