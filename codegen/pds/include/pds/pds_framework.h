// Data-sequencer (PDS) generator framework: what every program generator shares.
//
// Owns the three-pass calling convention (PDS_GENERATE_MODE), the status codes of bad
// descriptions, the word packers (DMA control word, VSC task words, load descriptors), the
// constant-slot allocators and the field layouts of the instruction words that recur in every
// generator. Pure functions over caller memory: nothing here allocates or keeps state.
// Linked into both GPU drivers; depends on nothing but the C++ library.
#pragma once

#include <cstdint>

#include "hwcommon/hwfield.h"

// Pass of a generator call. The sizing pass must come first: later passes may read what it
// wrote back into the description. In modes 1 to 3 the buffer holds at least the sizes the
// sizing pass reported.
enum PDS_GENERATE_MODE : uint32_t
{
	PDS_GENERATE_SIZES = 0,           // buffer null; sizes written back, no program word
	PDS_GENERATE_CODE_SEGMENT = 1,    // code words into the buffer
	PDS_GENERATE_DATA_SEGMENT = 2,    // data words into the buffer
	PDS_GENERATE_DATA_THEN_CODE = 3,  // pixel-shader program only: data, then code at once
};

// Why a description cannot be turned into a program. A generator given such a description
// writes no word, sets its written-back sizes to 0 and returns null.
enum PDS_STATUS : int32_t
{
	PDS_STATUS_OK = 0,
	PDS_STATUS_BAD_COUNT = -1,        // a count exceeds the capacity of its array
	PDS_STATUS_BAD_VALUE = -2,        // a value outside its defined range (element kind...)
	PDS_STATUS_DATA_TOO_LARGE = -3,   // data words beyond what the instruction fields address
	PDS_STATUS_TOO_MANY_TEMPS = -4,   // temporaries beyond the registers an index field names
	PDS_STATUS_BAD_COMBINATION = -5,  // flags that together make no complete program
};

const char* PDSStatusName(PDS_STATUS eStatus);

// A register number of -1 in a description means "not used".
constexpr int32_t PDS_REGISTER_UNUSED = -1;

// ---------------------------------------------------------------------------------------------
// DMA control word: one data word per DMA or register write; the output instruction names it.
namespace pds_dmactl
{
constexpr HW_FIELD32 LAST{31, 1};
constexpr HW_FIELD32 ELEMENT_KIND{29, 2};  // formatted vertex elements: kind - 1
constexpr HW_FIELD32 SHARED{28, 1};        // destination: shared registers of task / work-group
constexpr HW_FIELD32 DEST{13, 15};         // destination register
constexpr HW_FIELD32 FORMATTED{12, 1};     // formatted vertex element
constexpr HW_FIELD32 SIZE{0, 12};          // dwords (bytes when formatted); register-write selector
// Register-write selector values (output kind 1).
constexpr uint32_t WRITE_LOW = 0, WRITE_HIGH = 1, WRITE_BOTH = 2;
}  // namespace pds_dmactl

// Output instruction (top nibble 0xF).
namespace pds_out
{
constexpr HW_FIELD32 OP{28, 4};
constexpr HW_FIELD32 ALT{27, 1};
constexpr HW_FIELD32 END{26, 1};
constexpr HW_FIELD32 DATA{16, 8};  // data word index (the DMA control word for kinds 0 and 1)
constexpr HW_FIELD32 SLOT{8, 7};   // 64-bit slot index
constexpr HW_FIELD32 KIND{0, 3};
constexpr uint32_t OPCODE = 0xF;
enum KIND_VALUE : uint32_t
{
	KIND_DMA = 0,
	KIND_REGISTER_WRITE = 1,
	KIND_TASK_KICK = 2,
	KIND_COUNT = 3,
	KIND_ITERATE = 4,
	KIND_FENCE = 5,
};
// Slots that name hardware-supplied values instead of the data segment.
constexpr uint32_t SLOT_HW_INDEX = 64, SLOT_HW_INDEX_HIGH = 65, SLOT_HW_GUARD = 69;

constexpr uint32_t Word(uint32_t ui32Kind, uint32_t ui32Data, uint32_t ui32Slot, bool bEnd = false,
                        bool bAlt = false)
{
	return OP.Pack(OPCODE) | ALT.Pack(bAlt ? 1u : 0u) | END.Pack(bEnd ? 1u : 0u) |
	       DATA.Pack(ui32Data) | SLOT.Pack(ui32Slot) | KIND.Pack(ui32Kind);
}
}  // namespace pds_out

// Index-driven DMA (top nibble 0xE): reads base + index x stride.
namespace pds_idxdma
{
constexpr HW_FIELD32 OP{28, 4};
constexpr HW_FIELD32 STRIDE{18, 8};   // data word of the stride
constexpr HW_FIELD32 INDEX{13, 5};    // 0 vertex index, 1 instance index, else temporary & 0x1F
constexpr HW_FIELD32 BASE{6, 7};      // slot of the base address
constexpr HW_FIELD32 CONTROL{0, 6};   // slot of the control word
constexpr uint32_t OPCODE = 0xE;
}  // namespace pds_idxdma

// VSC task words (two data words forming one slot).
namespace pds_task
{
constexpr HW_FIELD32 TEMPS{3, 6};        // temporaries in units of 4, wrapping modulo 64 units
constexpr HW_FIELD32 SAMPLE_RATE{1, 2};
constexpr HW_FIELD32 FLAG{9, 1};
constexpr uint32_t ADDRESS_MASK = ~3u;
}  // namespace pds_task

// Load descriptors: high words of the two forms (the low word is the byte address).
namespace pds_load
{
constexpr HW_FIELD32 ADDR_HI{0, 8};
constexpr HW_FIELD32 NOT_LAST{12, 1};
constexpr HW_FIELD32 B_COUNT{9, 3};   // 64-bit units
constexpr HW_FIELD32 B_DEST{15, 5};   // 64-bit register units
constexpr HW_FIELD32 A_COUNT{8, 4};   // dwords
constexpr HW_FIELD32 A_DEST{14, 6};   // 32-bit registers
}  // namespace pds_load

// Branch word of a two-part program: length of the first part, branch word included.
namespace pds_branch
{
constexpr HW_FIELD32 LENGTH{0, 19};
constexpr uint32_t COMPUTE = 0xC2C00000u;
constexpr uint32_t TEXTURE = 0xC1400000u;
}  // namespace pds_branch

// Register arithmetic words of the 0x9 family as the generators fill them.
namespace pds_alu
{
constexpr HW_FIELD32 DEST{0, 6};
constexpr HW_FIELD32 SRC0{6, 8};
constexpr HW_FIELD32 SRC1{14, 8};
constexpr uint32_t HW_VERTEX_INDEX = 0x80, HW_INSTANCE_INDEX = 0x81;
constexpr uint32_t HW_VERTEX_BASE = 0xC0, HW_INSTANCE_BASE = 0xC1;
}  // namespace pds_alu

// Whole words shared by the generators.
constexpr uint32_t PDS_WORD_END = 0xD3000000u;
constexpr uint32_t PDS_WORD_KICK_END = 0xF4000002u;      // kick with slot 0, and end
constexpr uint32_t PDS_WORD_KICK_ALT = 0xFC000002u;      // alternate form of that kick
constexpr uint32_t PDS_WORD_FENCE = 0xF0000005u;
constexpr uint32_t PDS_WORD_TEST = 0xC8100001u;          // opening test of the end-of-tile code

// ---------------------------------------------------------------------------------------------
// Word packers and allocators.

// Writes one DMA control word (shared registers, destination, size) and its 64-bit source
// address (low word first). Returns 1, the number of DMAs written.
uint32_t PDSEncodeDMA(uint32_t* pui32Control, uint32_t* pui32Address, uint32_t ui32DestRegister,
                      uint32_t ui32SizeDwords, uint32_t ui32AddressLow, uint32_t ui32AddressHigh);

// Writes the two VSC task words of a shader at ui64CodeAddress.
void PDSEncodeVSCTask(uint32_t aui32Task[2], uint64_t ui64CodeAddress, uint32_t ui32Temps,
                      uint32_t ui32SampleRate, uint32_t ui32Flag);

// 64-bit load descriptors; the address is in dwords. Form B counts 64-bit units into 64-bit
// register units, form A dwords into 32-bit registers.
uint64_t PDSEncodeLoad64(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast);
uint64_t PDSEncodeLoad32(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast);

// Constant-slot allocators over a data segment. The 64-bit form takes the next even index;
// a skipped odd word is left unwritten.
uint32_t PDSAllocConst32(uint32_t* pui32Data, uint32_t ui32Value, uint32_t* pui32Next);
uint32_t PDSAllocConst64(uint32_t* pui32Data, uint32_t ui32Low, uint32_t ui32High,
                         uint32_t* pui32Next);

// Data words a program may name by word index: the 8-bit word fields name data words only below
// 0x80 (0x80 and up are registers). Constants past it go to a spill block.
constexpr uint32_t PDS_DATA_SEGMENT_LIMIT_WORDS = 128;
constexpr uint32_t PDS_SPILL_UNIT_WORDS = 16;  // spill blocks are counted in 64-byte units
constexpr uint32_t PDS_SPILLED = 0x80000000u;  // PDSSpillConst: the index is in the spill block

// Appends a 64-bit constant at the next even data word while it ends within
// PDS_DATA_SEGMENT_LIMIT_WORDS, else at the next even word of the spill block. Returns the
// data word index, or PDS_SPILLED ORed with the spill-block word index. Null arrays only
// advance the counts (sizing pass).
uint32_t PDSSpillConst(uint32_t* pui32Data, uint32_t* pui32Spill, uint32_t ui32Low,
                       uint32_t ui32High, uint32_t* pui32NextData, uint32_t* pui32NextSpill);

// Load instructions that take a descriptor slot (library-internal load programs).
namespace pds_loadop
{
constexpr HW_FIELD32 SLOT{0, 7};
constexpr uint32_t LOAD64 = 0xD0000000u;  // form B descriptor
constexpr uint32_t LOAD32 = 0xD0800000u;  // form A descriptor
constexpr uint32_t WAIT = 0xD1000000u;
constexpr uint32_t FORM_A_CHUNK_DWORDS = 15;
constexpr uint32_t FORM_B_CHUNK_UNITS = 6;
}  // namespace pds_loadop

// Loads one block of memory into consecutive registers: appends a load descriptor per chunk to
// the data segment (even-word slots, as PDSAllocConst64) and one load word naming its slot to
// the code segment. Form A (bForm32 set) moves chunks of at most 15 dwords into 32-bit
// registers; form B chunks of at most six 64-bit units into 64-bit register units; ui32Count is
// in the form's units. Every descriptor is marked "not last" except the block's final one when
// bLastBlock is set. Null segment pointers only advance the counts (sizing pass).
void PDSEmitDMAList(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                    uint32_t* pui32NextCode, uint64_t ui64AddressDwords, uint32_t ui32Count,
                    uint32_t ui32DestRegister, uint32_t bForm32, uint32_t bLastBlock);
