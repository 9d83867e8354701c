// Data-sequencer indirect and pre-assembled programs: the record tables with their code, the
// indirect draw and dispatch generators, the family selectors and the data fillers.
#include "pds/pds_indirect.h"

#include <cstddef>

#include "pds_internal.h"

namespace
{
// Code of the pre-assembled programs, first word first.
constexpr uint32_t kDispatchK0[] = {0xC8000001u, 0xD0000000u, 0xD1000000u, 0xD1940000u, 0x50040004u, 0xB7880000u, 0x580C0804u, 0xBF880000u, 0x58141004u, 0xBF880000u, 0xC0400006u, 0x80001043u, 0xD0800003u, 0xD0000004u, 0xD1000000u, 0xF4004005u, 0x91200280u, 0x91204281u, 0x91208282u, 0xD0800006u, 0xD0000007u, 0xD1000000u, 0xF4004005u};
// The four dispatch programs have the same length, 23 words, so the offset k changes the words but
// not the size of the code segment.
constexpr uint32_t kDispatchK1[] = {0xC8000001u, 0xD0000000u, 0xD1000000u, 0xD1940000u, 0x500C0804u, 0xB7880000u, 0x58141004u, 0xBF880000u, 0x581C1804u, 0xBF880000u, 0xC0400006u, 0x80001043u, 0xD0800003u, 0xD0000004u, 0xD1000000u, 0xF4004005u, 0x91204281u, 0x91208282u, 0x9120C283u, 0xD0800006u, 0xD0000007u, 0xD1000000u, 0xF4004005u};
constexpr uint32_t kDispatchK2[] = {0xC8000001u, 0xD0000000u, 0xD1000000u, 0xD1840000u, 0x50141000u, 0xB7800000u, 0x581C1800u, 0xBF800000u, 0x58242000u, 0xBF800000u, 0xC0400006u, 0x80001043u, 0xD0800003u, 0xD0000004u, 0xD1000000u, 0xF4004005u, 0x91208282u, 0x9120C283u, 0x91210284u, 0xD0800006u, 0xD0000007u, 0xD1000000u, 0xF4004005u};
constexpr uint32_t kDispatchK3[] = {0xC8000001u, 0xD0000000u, 0xD1000000u, 0xD1840000u, 0x501C1800u, 0xB7800000u, 0x58242000u, 0xBF800000u, 0x582C2800u, 0xBF800000u, 0xC0400006u, 0x80001043u, 0xD0800003u, 0xD0000004u, 0xD1000000u, 0xF4004005u, 0x9120C283u, 0x91210284u, 0x91214285u, 0xD0800006u, 0xD0000007u, 0xD1000000u, 0xF4004005u};
// An F1 draw program is one word longer than its F0 partner, 14 against 13, so the code size has
// to come from the selected record and not from a shared constant.
constexpr uint32_t kDrawK0F1[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1940000u, 0x500C0804u, 0xB1880000u, 0xD9800000u, 0xD9840000u, 0x91204081u, 0xD0800002u, 0x9000E0E1u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK0F0[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1940000u, 0x500C0804u, 0xB1880000u, 0xD9800000u, 0xD9840000u, 0x91204081u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK1F1[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD19C0000u, 0x50141006u, 0xB18C0000u, 0xD9840000u, 0xD9880000u, 0x91208082u, 0xD0800002u, 0x9000E121u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK1F0[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1940000u, 0x50141004u, 0xB1880000u, 0xD9840000u, 0xD9880000u, 0x91208082u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK2F1[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1840000u, 0x501C1800u, 0xB1800000u, 0xD9880000u, 0xD98C0000u, 0x9120C083u, 0xD0800002u, 0x9000E161u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK2F0[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1840000u, 0x501C1800u, 0xB1800000u, 0xD9880000u, 0xD98C0000u, 0x9120C083u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK3F1[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1840000u, 0x50242000u, 0xB1800000u, 0xD98C0000u, 0xD9900000u, 0x91210084u, 0xD0800002u, 0x9000E1A1u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
constexpr uint32_t kDrawK3F0[] = {0xD0000000u, 0xD1000000u, 0xC8000001u, 0xD1840000u, 0x50242000u, 0xB1800000u, 0xD98C0000u, 0xD9900000u, 0x91210084u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xF4034003u};
// The indexed programs follow the same pattern as the plain draws: 20 words with F1 and 19 with
// F0.
constexpr uint32_t kIndexedK0F1[] = {0xD0000000u, 0xD1000000u, 0x9000A0E0u, 0x9000A121u, 0x04101823u, 0x53383008u, 0x50343009u, 0x5004000Au, 0x912041CBu, 0x501C180Cu, 0xC8000001u, 0xD19C0000u, 0x500C0806u, 0xB18C0000u, 0xD9A80000u, 0xD9AC0000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK0F0[] = {0xD0000000u, 0xD1000000u, 0x9000A0E0u, 0x04101822u, 0x53283006u, 0x50242007u, 0x50040008u, 0x912041C9u, 0x501C180Au, 0xC8000001u, 0xD1940000u, 0x500C0804u, 0xB1880000u, 0xD9A00000u, 0xD9A40000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK1F1[] = {0xD0000000u, 0xD1000000u, 0x9000A120u, 0x9000A161u, 0x04181823u, 0x53383008u, 0x50343009u, 0x500C080Au, 0x912081CBu, 0x5024200Cu, 0xC8000001u, 0xD19C0000u, 0x50141006u, 0xB18C0000u, 0xD9A80000u, 0xD9AC0000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK1F0[] = {0xD0000000u, 0xD1000000u, 0x9000A120u, 0x04181823u, 0x53383008u, 0x50343009u, 0x500C080Au, 0x912081CBu, 0x5024200Cu, 0xC8000001u, 0xD19C0000u, 0x50141006u, 0xB18C0000u, 0xD9A80000u, 0xD9AC0000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK2F1[] = {0xD0000000u, 0xD1000000u, 0x9000A160u, 0x9000A1A1u, 0x04201820u, 0x53083007u, 0x50040008u, 0x50141009u, 0x9120C1CAu, 0x502C280Bu, 0xC8000001u, 0xD1840000u, 0x501C1800u, 0xB1800000u, 0xD9A40000u, 0xD9A80000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK2F0[] = {0xD0000000u, 0xD1000000u, 0x9000A160u, 0x04201820u, 0x53083006u, 0x50040007u, 0x50141008u, 0x9120C1C9u, 0x502C280Au, 0xC8000001u, 0xD1840000u, 0x501C1800u, 0xB1800000u, 0xD9A00000u, 0xD9A40000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK3F1[] = {0xD0000000u, 0xD1000000u, 0x9000A1A0u, 0x9000A1E1u, 0x04281820u, 0x53083008u, 0x50040009u, 0x501C180Au, 0x912101CBu, 0x5034300Cu, 0xC8000001u, 0xD1840000u, 0x50242000u, 0xB1800000u, 0xD9A80000u, 0xD9AC0000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kIndexedK3F0[] = {0xD0000000u, 0xD1000000u, 0x9000A1A0u, 0x04281820u, 0x53083007u, 0x50040008u, 0x501C1809u, 0x912101CAu, 0x5034300Bu, 0xC8000001u, 0xD1840000u, 0x50242000u, 0xB1800000u, 0xD9A40000u, 0xD9A80000u, 0xD0800004u, 0xD0000005u, 0xD1000000u, 0xF4024003u};
constexpr uint32_t kCodeF0[] = {0x80000020u, 0xD0800002u, 0xD1880000u, 0xD0800003u, 0xD3000000u};
constexpr uint32_t kCodeF1[] = {0x80000020u, 0xD0800002u, 0xD3000000u};
constexpr uint32_t kCodeS0[] = {0xD0800000u, 0xD0000001u, 0xD1000000u, 0xB1840000u, 0xC0400009u, 0x53182007u, 0x50141006u, 0xD0000043u, 0xD1000000u, 0x902130C4u, 0x53182807u, 0x50141006u, 0xD0800043u, 0xB1800000u, 0xC0400009u, 0x53083009u, 0x50040008u, 0xD0000044u, 0xD1000000u, 0x9021B086u, 0x53083809u, 0x50040008u, 0xD0800044u, 0xF0084003u, 0xD3000000u};
constexpr uint32_t kCodeS1[] = {0xD0000000u, 0xD1000000u, 0xD0800001u, 0xD0000002u, 0xD1000000u, 0xB1880000u, 0xC040000Au, 0x53283009u, 0x50242008u, 0xD0000044u, 0xD1000000u, 0x9130E047u, 0x9021A1C6u, 0x53283809u, 0x50242008u, 0xD0800044u, 0xB1840000u, 0xC040000Au, 0x5318400Bu, 0x5014100Au, 0xD0000045u, 0xD1000000u, 0x9130A007u, 0x902221C8u, 0x5318480Bu, 0x5014100Au, 0xD0800045u, 0xF00A4003u, 0xD3000000u};
constexpr uint32_t kCodeS2[] = {0xD0000000u, 0xD1000000u, 0x9000A022u, 0xD0800002u, 0xF0024003u, 0xD3000000u};
constexpr uint32_t kCodeS3[] = {0xD0800000u, 0xD0800001u, 0xD0000002u, 0xD1000000u, 0xB1840000u, 0xC0400009u, 0x53183007u, 0x50141006u, 0xD0000043u, 0xD1000000u, 0x902130C4u, 0x53183807u, 0x50141006u, 0xD0800043u, 0xB1800000u, 0xC0400009u, 0x53084009u, 0x50040008u, 0xD0000044u, 0xD1000000u, 0x9021B086u, 0x53084809u, 0x50040008u, 0xD0800044u, 0xD3000000u};
constexpr uint32_t kCodeS4[] = {0xD0000000u, 0xD1000000u, 0xD0800001u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xB1880000u, 0xC040000Au, 0x53284009u, 0x50242008u, 0xD0000044u, 0xD1000000u, 0x9130E047u, 0x9021A1C6u, 0x53284809u, 0x50242008u, 0xD0800044u, 0xB1840000u, 0xC040000Au, 0x5318500Bu, 0x5014100Au, 0xD0000045u, 0xD1000000u, 0x9130A007u, 0x902221C8u, 0x5318580Bu, 0x5014100Au, 0xD0800045u, 0xD3000000u};
constexpr uint32_t kCodeS5[] = {0xD0800000u, 0xD0800001u, 0xD0000002u, 0xD1000000u, 0xB1840000u, 0xC0400009u, 0x53183007u, 0x50141006u, 0xD0000043u, 0xD1000000u, 0x902130C4u, 0x53183807u, 0x50141006u, 0xD0800043u, 0xD3000000u};
constexpr uint32_t kCodeS6[] = {0xD0000000u, 0xD1000000u, 0xD0800001u, 0xD0800002u, 0xD0000003u, 0xD1000000u, 0xB1880000u, 0xC040000Au, 0x53284009u, 0x50242008u, 0xD0000044u, 0xD1000000u, 0x9130E047u, 0x9021A1C6u, 0x53284809u, 0x50242008u, 0xD0800044u, 0xD3000000u};

// Builds one table row at compile time. The code length comes from the array type, so it cannot
// drift from the array; the data size, temporaries and metadata are typed in by hand and must be
// kept in step with the code that fills the data segment. For example, Record(kDrawK0F1, 8, 10, 2,
// 3, 8, 16, 12) means 8 data words, 10 temporaries, ui32Metadata1 = 2 and aui32Metadata = {3, 8,
// 16, 12}.
template <size_t N>
constexpr PDS_PREASSEMBLED_PROGRAM Record(const uint32_t (&aui32Code)[N], uint32_t ui32DataWords,
                                          uint32_t ui32Temps, uint32_t ui32Metadata1,
                                          uint32_t ui32Md2, uint32_t ui32Md3, uint32_t ui32Md4,
                                          uint32_t ui32Md5, PFN_PDS_FILL_DATA pfnFill = nullptr)
{
	PDS_PREASSEMBLED_PROGRAM s{};
	// The record keeps a pointer, not a copy. The code arrays have static storage, so a record
	// stays usable after it is copied out of its table.
	s.pui32Code = aui32Code;
	s.ui32Metadata1 = ui32Metadata1;
	s.aui32Metadata[0] = ui32Md2;
	s.aui32Metadata[1] = ui32Md3;
	s.aui32Metadata[2] = ui32Md4;
	s.aui32Metadata[3] = ui32Md5;
	s.ui32DataWords = ui32DataWords;
	s.ui32CodeWords = static_cast<uint32_t>(N);
	s.ui32Temps = ui32Temps;
	// Null unless the row names a filler. The draw and dispatch rows leave it null because their
	// generators write the data segment themselves.
	s.pfnFillData = pfnFill;
	return s;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables. Draws in the order k = 0 full load, k = 0, k = 1 full load, ...

const PDS_PREASSEMBLED_PROGRAM g_asPDSDrawIndirectPrograms[PDS_DRAW_INDIRECT_PROGRAMS] = {
	Record(kDrawK0F1, 8, 10, 2, 3, 8, 16, 12), Record(kDrawK0F0, 8, 10, 2, 3, 8, 16, 12),
	Record(kDrawK1F1, 8, 12, 2, 3, 8, 16, 12), Record(kDrawK1F0, 8, 10, 2, 3, 8, 16, 12),
	Record(kDrawK2F1, 8, 10, 2, 3, 8, 16, 12), Record(kDrawK2F0, 8, 10, 2, 3, 8, 16, 12),
	Record(kDrawK3F1, 8, 12, 2, 3, 8, 16, 12), Record(kDrawK3F0, 8, 10, 2, 3, 8, 16, 12),
};

// Same order as the plain draw table, and DrawIndirect indexes both with one formula, so rows must
// not be moved in one table alone. The temporaries are one more than the last register that the
// second patch descriptor covers: 12 + 6 = 18 or 14 + 6 = 20.
const PDS_PREASSEMBLED_PROGRAM g_asPDSDrawIndexedIndirectPrograms[PDS_DRAW_INDIRECT_PROGRAMS] = {
	Record(kIndexedK0F1, 12, 20, 5, 3, 12, 20, 20), Record(kIndexedK0F0, 12, 18, 5, 3, 12, 20, 20),
	Record(kIndexedK1F1, 12, 20, 5, 3, 12, 20, 20), Record(kIndexedK1F0, 12, 20, 5, 3, 12, 20, 20),
	Record(kIndexedK2F1, 12, 18, 5, 3, 12, 20, 20), Record(kIndexedK2F0, 12, 18, 5, 3, 12, 20, 20),
	Record(kIndexedK3F1, 12, 20, 5, 3, 12, 20, 20), Record(kIndexedK3F0, 12, 18, 5, 3, 12, 20, 20),
};

// Two row groups share this table. Rows 0 and 1 carry a filler and are chosen by
// PDSSelectFirstFamilyProgram; the four dispatch rows after them have no filler, are reached
// through FIRST_FAMILY_DISPATCH and must stay in order of k.
const PDS_PREASSEMBLED_PROGRAM g_asPDSFirstFamilyPrograms[PDS_FIRST_FAMILY_PROGRAMS] = {
	Record(kCodeF0, 8, 3, 2, 2, 8, 8, 4, PDSFillF0Data),
	Record(kCodeF1, 6, 2, 2, 1, 8, 4, 4, PDSFillF1Data),
	Record(kDispatchK0, 16, 16, 3, 5, 16, 24, 16),
	Record(kDispatchK1, 16, 16, 3, 5, 16, 24, 16),
	Record(kDispatchK2, 16, 16, 3, 5, 16, 24, 16),
	Record(kDispatchK3, 16, 16, 3, 5, 16, 24, 16),
};

// The row order is fixed by the aiProgram table in PDSSelectSecondFamilyProgram. The first number
// of a row is the segment size its filler needs: PDSFillS0Data ends at d[8], hence 9, and
// PDSFillS4Data ends at d[11], hence 12. Change a filler and its row together.
const PDS_PREASSEMBLED_PROGRAM g_asPDSSecondFamilyPrograms[PDS_SECOND_FAMILY_PROGRAMS] = {
	Record(kCodeS0, 9, 10, 5, 2, 12, 28, 12, PDSFillS0Data),
	Record(kCodeS1, 11, 12, 5, 3, 12, 32, 12, PDSFillS1Data),
	Record(kCodeS2, 6, 2, 1, 2, 8, 8, 4, PDSFillS2Data),
	Record(kCodeS3, 10, 10, 4, 3, 12, 28, 12, PDSFillS3Data),
	Record(kCodeS4, 12, 12, 4, 3, 12, 32, 12, PDSFillS4Data),
	Record(kCodeS5, 8, 8, 2, 3, 8, 16, 8, PDSFillS5Data),
	Record(kCodeS6, 10, 10, 2, 3, 12, 20, 12, PDSFillS6Data),
};

namespace
{
constexpr uint32_t FIRST_FAMILY_DISPATCH = 2;  // dispatch k is record 2 + k

// High word of a form-A load descriptor: dword count, destination register, not-last bit. The
// address bits 32-39 are ORed in by the caller.
constexpr uint32_t FormA(uint32_t ui32Count, uint32_t ui32Dest, bool bLast)
{
	using namespace pds_load;
	// Unlike PDSEncodeLoad32, this passes its arguments on unmasked, so callers keep the count
	// within four bits and the destination within six. FormA(2, 4, false) is 0x200 for the count,
	// 0x1000 for not-last and 0x10000 for the register, together 0x11200.
	return A_COUNT.Pack(ui32Count) | NOT_LAST.Pack(bLast ? 0u : 1u) | A_DEST.Pack(ui32Dest);
}

// Address bits 32 to 39 fill the low eight bits of a descriptor's high word and the count starts
// at bit 8, so an address must stay below 2^40.
constexpr uint64_t DEVICE_ADDRESS_LIMIT = 1ull << 40;
constexpr uint32_t ARGUMENT_BLOCK_MASK = 0xFu;  // argument blocks are 16 bytes

bool DeviceAddress(uint64_t ui64Address) { return ui64Address < DEVICE_ADDRESS_LIMIT; }

// The dword offset k of an argument within its 16-byte block.
uint32_t ArgumentDword(uint64_t ui64Address) { return static_cast<uint32_t>(ui64Address >> 2) & 3u; }

// A 64-bit address, low word first, its high word ORed with descriptor bits.
void PutAddress(uint32_t* d, uint64_t ui64Address, uint32_t ui32HighBits)
{
	// The high parts are joined with a plain OR, with no masking. An address of 2^40 or more would
	// alter the count, last flag or register, so the address checks have to come first.
	d[0] = PDSLow(ui64Address);
	d[1] = PDSHigh(ui64Address) | ui32HighBits;
}

// The descriptor that loads the whole 16-byte argument block into registers from 0.
void PutArgumentBlock(uint32_t* d, uint64_t ui64Argument, uint32_t ui32Count, bool bLast)
{
	// Rounds the address down to its block and leaves the offset to the choice of program. For
	// argument address 0x1008 the load starts at 0x1000, k is 2, and the first argument dword
	// lands in register 2.
	d[0] = PDSLow(ui64Argument) & ~ARGUMENT_BLOCK_MASK;
	d[1] = PDSHigh(ui64Argument) | FormA(ui32Count, 0, bLast);
}

void CopyCode(const PDS_PREASSEMBLED_PROGRAM* psRecord, uint32_t* pui32Buffer)
{
	// The buffer must hold ui32CodeWords words; a sizes call reports that number beforehand.
	for (uint32_t i = 0; i < psRecord->ui32CodeWords; i++)
	{
		pui32Buffer[i] = psRecord->pui32Code[i];
	}
}

// Loaded dwords of the argument block by k, without and with the full-load flag.
constexpr uint32_t DRAW_LOAD_DWORDS[4][2] = {{4, 4}, {4, 6}, {6, 6}, {6, 8}};
// Loads start at the block, so they must cover k dwords of lead-in plus the arguments, rounded up
// to an even count. Here that is k + 4 without the flag and k + 5 with it: k = 1 with the flag
// needs 6. The plain draw table above follows k + 3 and k + 4 in the same way, so k = 1 gives 4
// and 6.
constexpr uint32_t INDEXED_LOAD_DWORDS[4][2] = {{4, 6}, {6, 6}, {6, 8}, {8, 8}};
// Destination register of the first patch descriptor of an indexed draw, by k and flag.
constexpr uint32_t INDEXED_PATCH_DEST[4][2] = {{6, 8}, {8, 8}, {6, 7}, {7, 8}};

// Common body of both draw generators. The inputs are checked in each mode, before anything is
// written to the buffer. Sizes and code modes copy the chosen record into sProgram; data mode
// leaves sProgram alone, so a caller that needs the sizes must run one of the other modes first.
// The buffer is not touched in sizes mode.
PDS_STATUS DrawIndirect(PDS_DRAW_INDIRECT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                        PDS_GENERATE_MODE eMode, bool bIndexed)
{
	const PDS_STATUS eStatus = PDSCheckDrawIndirectProgram(psProgram, bIndexed);
	if (eStatus != PDS_STATUS_OK)
	{
		// A caller that goes on to use the sizes sees an empty program instead of the numbers from
		// an earlier call.
		psProgram->sProgram.ui32DataWords = 0;
		psProgram->sProgram.ui32CodeWords = 0;
		return eStatus;
	}
	const uint32_t k = ArgumentDword(psProgram->ui64ArgumentAddress);
	// Reduced to 0 or 1 because it is used as an array index below.
	const uint32_t f = psProgram->bFullLoad ? 1u : 0u;
	if (eMode == PDS_GENERATE_SIZES || eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		const PDS_PREASSEMBLED_PROGRAM* psTable =
			bIndexed ? g_asPDSDrawIndexedIndirectPrograms : g_asPDSDrawIndirectPrograms;
		// The full-load row comes first in each pair, hence 1 - f: k = 2 with the flag gives row
		// 4, without it row 5.
		psProgram->sProgram = psTable[2 * k + (1 - f)];
		if (eMode == PDS_GENERATE_CODE_SEGMENT)
		{
			CopyCode(&psProgram->sProgram, pui32Buffer);
		}
		return PDS_STATUS_OK;
	}
	// Any other mode succeeds without writing to the buffer or to sProgram.
	if (eMode != PDS_GENERATE_DATA_SEGMENT)
	{
		return PDS_STATUS_OK;
	}
	uint32_t* d = pui32Buffer;
	const uint64_t A = psProgram->ui64PatchAddress;
	if (!bIndexed)
	{
		PutArgumentBlock(&d[0], psProgram->ui64ArgumentAddress, DRAW_LOAD_DWORDS[k][f], true);
		d[2] = 1;
		d[3] = 0;
		// Covers three dwords at A + 4 and names register k, which is where the block load puts
		// the first argument dword.
		PutAddress(&d[4], A + 4, FormA(3, k, true));
		// The four dwords at A use registers 6 to 9, or 8 to 11 when k is 1 or 3 with the full
		// load. That is why those two rows of the draw table list 12 temporaries and the others
		// 10. This condition and the table must change together.
		const bool bWide = f && (k & 1u);
		PutAddress(&d[6], A, FormA(4, bWide ? 8 : 6, false));
		return PDS_STATUS_OK;
	}
	PutArgumentBlock(&d[0], psProgram->ui64ArgumentAddress, INDEXED_LOAD_DWORDS[k][f], true);
	d[2] = 0;
	d[3] = psProgram->ui32IndexSize;
	// Stored as a bare address with no descriptor bits, unlike the patch addresses below.
	PutAddress(&d[4], psProgram->ui64IndexBufferAddress, 0);
	d[6] = psProgram->ui32DrawWord0;
	d[7] = 1;
	const uint32_t ui32Dest = INDEXED_PATCH_DEST[k][f];
	// Five dwords at A, starting at register 6, 7 or 8.
	PutAddress(&d[8], A, FormA(5, ui32Dest, true));
	// The second descriptor starts at the next even register after those five: from 6 or 7 they
	// end at 10 or 11, so it starts at 12; from 8 they end at 12, so it starts at 14.
	PutAddress(&d[10], A, FormA(6, ui32Dest == 8 ? 14 : 12, false));
	return PDS_STATUS_OK;
}
}  // namespace

// Does not modify the program, so it can be called ahead of generation; DrawIndirect runs it again
// anyway. The patch address is tested with 4 added because the plain draw also stores A + 4. The
// index buffer address is looked at only for indexed draws.
PDS_STATUS PDSCheckDrawIndirectProgram(const PDS_DRAW_INDIRECT_PROGRAM* psProgram, bool bIndexed)
{
	// The high words carry descriptor fields from bit 8: an address past 40 bits would run
	// into them. The argument's dword offset chooses the program, so it must be a dword.
	if (!DeviceAddress(psProgram->ui64PatchAddress + 4) ||
	    !DeviceAddress(psProgram->ui64ArgumentAddress) || (psProgram->ui64ArgumentAddress & 3u) != 0 ||
	    (bIndexed && !DeviceAddress(psProgram->ui64IndexBufferAddress)))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	return PDS_STATUS_OK;
}

// The index buffer address, index size and draw word are not read here. The data segment takes 8
// words, against 12 for the indexed form.
PDS_STATUS PDSGenerateDrawIndirectProgram(PDS_DRAW_INDIRECT_PROGRAM* psProgram,
                                          uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	return DrawIndirect(psProgram, pui32Buffer, eMode, false);
}

PDS_STATUS PDSGenerateDrawIndexedIndirectProgram(PDS_DRAW_INDIRECT_PROGRAM* psProgram,
                                                 uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	return DrawIndirect(psProgram, pui32Buffer, eMode, true);
}

// ---------------------------------------------------------------------------------------------
// Indirect dispatch.

PDS_STATUS PDSCheckDispatchIndirectProgram(const PDS_DISPATCH_INDIRECT_PROGRAM* psProgram)
{
	// Only the argument address needs dword alignment, as its bits 2 and 3 select the program. The
	// other addresses are tested for range alone.
	if (!DeviceAddress(psProgram->ui64ArgumentAddress) || (psProgram->ui64ArgumentAddress & 3u) != 0 ||
	    !DeviceAddress(psProgram->ui64GroupCountAddress))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	for (uint64_t ui64Address : psProgram->aui64Word0Address)
	{
		if (!DeviceAddress(ui64Address))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	return PDS_STATUS_OK;
}

// A null result has more than one meaning: sizes mode returns null on success too. After a sizes
// call, look at psProgram->psProgram, which is null if the check failed and points to the record
// otherwise. Data mode does not set that field on success, so it cannot be relied on after a data
// call alone.
uint32_t* PDSGenerateDispatchIndirectProgram(PDS_DISPATCH_INDIRECT_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	if (PDSCheckDispatchIndirectProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->psProgram = nullptr;
		return nullptr;
	}
	const uint32_t k = ArgumentDword(psProgram->ui64ArgumentAddress);
	// The dispatch rows start at 2, so an argument address ending in 0x8 has k = 2 and uses row 4.
	const PDS_PREASSEMBLED_PROGRAM* psRecord = &g_asPDSFirstFamilyPrograms[FIRST_FAMILY_DISPATCH + k];
	switch (eMode)
	{
	case PDS_GENERATE_SIZES:
		psProgram->psProgram = psRecord;
		return nullptr;
	case PDS_GENERATE_CODE_SEGMENT:
		psProgram->psProgram = psRecord;
		CopyCode(psRecord, pui32Buffer);
		// Points just past the last word written, so the caller can place the next segment there.
		return pui32Buffer + psRecord->ui32CodeWords;
	case PDS_GENERATE_DATA_SEGMENT:
	{
		uint32_t* d = pui32Buffer;
		// The block holds the three group counts from dword k: four dwords cover k = 0 and 1.
		PutArgumentBlock(&d[0], psProgram->ui64ArgumentAddress, k < 2 ? 4 : 6, false);
		d[2] = 0;
		d[3] = 0;
		d[4] = psProgram->aui32Link[0];
		d[5] = psProgram->aui32Link[1];
		// Entries 1 and 2 of aui64Word0Address both name registers 6 and 7, two dwords each, and
		// differ in the last flag. Entry 0 comes at the end of the segment, so the order here is
		// not the order of the array.
		PutAddress(&d[6], psProgram->aui64Word0Address[1], FormA(2, 6, true));
		PutAddress(&d[8], psProgram->aui64Word0Address[2], FormA(2, 6, false));
		d[10] = 1;
		d[11] = 0;  // not read, but GPU-visible memory is never left as it was
		// Three dwords tied to register k, where the argument block's load leaves the first group
		// count.
		PutAddress(&d[12], psProgram->ui64GroupCountAddress, FormA(3, k, true));
		// Eight dwords from register 8 reach register 15, which matches the 16 temporaries in the
		// dispatch rows.
		PutAddress(&d[14], psProgram->aui64Word0Address[0], FormA(8, 8, false));
		return pui32Buffer + psRecord->ui32DataWords;
	}
	default:
		return nullptr;
	}
}

// ---------------------------------------------------------------------------------------------
// Second and third families.

const PDS_PREASSEMBLED_PROGRAM* PDSSelectFirstFamilyProgram(uint32_t ui32Flag)
{
	// Any nonzero flag picks row 0, whose filler also stores ui64Z; zero picks row 1, which has no
	// place for it. The dispatch rows are never returned.
	return &g_asPDSFirstFamilyPrograms[ui32Flag != 0 ? 0 : 1];
}

// Only whether a word is zero matters, not its value. Seven of the sixteen combinations have a
// program; the rest return null, so the caller must test the result before using it.
const PDS_PREASSEMBLED_PROGRAM* PDSSelectSecondFamilyProgram(const uint32_t aui32Words[4])
{
	constexpr int8_t NONE = -1;
	constexpr int8_t aiProgram[16] = {0, NONE, 1, 2, NONE, NONE, NONE, NONE,
	                                  3, NONE, 4, NONE, 5, NONE, 6, NONE};
	// The bits do not follow the order of the words: word 2 gives 1, word 1 gives 2, word 3 gives
	// 4 and word 0 gives 8. With words 0 and 1 set and the others zero the index is 8 + 2 = 10,
	// which maps to row 4, the S4 program.
	const uint32_t ui32Index = (aui32Words[2] != 0 ? 1u : 0u) | (aui32Words[1] != 0 ? 2u : 0u) |
	                           (aui32Words[3] != 0 ? 4u : 0u) | (aui32Words[0] != 0 ? 8u : 0u);
	const int8_t iProgram = aiProgram[ui32Index];
	return iProgram == NONE ? nullptr : &g_asPDSSecondFamilyPrograms[iProgram];
}

namespace
{
// Descriptor high words that stand alone, with no address.
constexpr uint32_t LOAD_2_TO_4 = 0x11200u, LOAD_1_TO_4 = 0x10100u;
constexpr uint32_t LOAD_2_TO_6 = 0x19200u, LOAD_1_TO_6 = 0x18100u;
constexpr uint32_t LOAD_2_TO_8 = 0x21200u, LOAD_1_TO_8 = 0x20100u;
// Ties the literals to the field layout, so a layout change stops the build here. The hexadecimal
// bits passed to PutAddress in the fillers below are not covered and must be updated by hand.
static_assert(LOAD_2_TO_4 == FormA(2, 4, false) && LOAD_1_TO_4 == FormA(1, 4, true) &&
              LOAD_2_TO_6 == FormA(2, 6, false) && LOAD_1_TO_6 == FormA(1, 6, true) &&
              LOAD_2_TO_8 == FormA(2, 8, false) && LOAD_1_TO_8 == FormA(1, 8, true),
              "stand-alone descriptors are form-A high words");
}  // namespace

// The constants have the FormA layout: 0x200 equals FormA(2, 0, true) and 0x8100 equals FormA(1,
// 2, true), so registers 0 to 2 are used and the row lists 3 temporaries. Like the other fillers,
// this one checks no address; the caller must keep them below 2^40.
void PDSFillF0Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	d[0] = 0;
	d[1] = 0;
	PutAddress(&d[2], psInput->ui64Y, 0);
	PutAddress(&d[4], psInput->ui64X, 0x200u);
	PutAddress(&d[6], psInput->ui64Z, 0x8100u);
}

// The same first six words as PDSFillF0Data. Without the ui64Z pair the segment is 6 words and the
// program needs 2 temporaries.
void PDSFillF1Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	d[0] = 0;
	d[1] = 0;
	PutAddress(&d[2], psInput->ui64Y, 0);
	PutAddress(&d[4], psInput->ui64X, 0x200u);
}

void PDSFillS0Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	PutAddress(&d[0], psInput->ui64Z, 0x88100u);
	// 0x1400 equals FormA(4, 0, false): four dwords to registers 0 to 3. The stand-alone loads
	// therefore begin at register 4, and the second pair at 6.
	PutAddress(&d[2], psInput->ui64X, 0x1400u);
	d[4] = LOAD_2_TO_4;
	d[5] = LOAD_1_TO_4;
	d[6] = LOAD_2_TO_6;
	d[7] = LOAD_1_TO_6;
	d[8] = 0;
}

// Compared with S0, a ui64Y pair comes first and takes registers 0 and 1. The rest moves up by
// two: 0x9400 equals FormA(4, 2, false), and the stand-alone loads go to 6 and 8 instead of 4 and
// 6.
void PDSFillS1Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	PutAddress(&d[0], psInput->ui64Y, 0x1200u);
	PutAddress(&d[2], psInput->ui64Z, 0x88100u);
	PutAddress(&d[4], psInput->ui64X, 0x9400u);
	d[6] = LOAD_2_TO_6;
	d[7] = LOAD_1_TO_6;
	d[8] = LOAD_2_TO_8;
	d[9] = LOAD_1_TO_8;
	d[10] = 0;
}

void PDSFillS2Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	PutAddress(&d[0], psInput->ui64Y, 0x1200u);
	d[2] = 0;  // word 3 is not read
	PutAddress(&d[4], psInput->ui64Z, 0x88100u);
}

// Writes exactly d[0] to d[7]. PDSFillS3Data depends on this and appends its own words from d[8],
// so growing this segment means moving those as well.
void PDSFillS5Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	PutAddress(&d[0], psInput->ui64W, 0x80700u);
	PutAddress(&d[2], psInput->ui64Y, 0x88200u);
	PutAddress(&d[4], psInput->ui64X, 0x1400u);
	d[6] = LOAD_2_TO_4;
	d[7] = LOAD_1_TO_4;
}

void PDSFillS6Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	PutAddress(&d[0], psInput->ui64Y, 0x1200u);
	PutAddress(&d[2], psInput->ui64W, 0x80700u);
	// ui64Y is stored twice with different descriptor bits: 0x1200 at d[0] equals FormA(2, 0,
	// false), while 0x88200 here equals FormA(2, 34, true). Both copies must be kept.
	PutAddress(&d[4], psInput->ui64Y, 0x88200u);
	PutAddress(&d[6], psInput->ui64X, 0x9400u);
	d[8] = LOAD_2_TO_6;
	d[9] = LOAD_1_TO_6;
}

// S3 and S4 run S5 and S6 with one more load stage: the same segment, then that stage's
// descriptors.
void PDSFillS3Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	// The buffer must hold 10 words, not the 8 of S5. The added stage loads to register 6,
	// following the S5 stage that loads to 4.
	PDSFillS5Data(psInput, d);
	d[8] = LOAD_2_TO_6;
	d[9] = LOAD_1_TO_6;
}

void PDSFillS4Data(const PDS_FILL_INPUT* psInput, uint32_t* d)
{
	// Fills d[0] to d[9]; the added stage moves on from register 6 to 8 and brings the segment to
	// 12 words.
	PDSFillS6Data(psInput, d);
	d[10] = LOAD_2_TO_8;
	d[11] = LOAD_1_TO_8;
}
