// Word packers and constant-slot allocators of the data-sequencer framework.
#include <gtest/gtest.h>

#include "pds/pds_framework.h"
#include "pds_test_util.h"

using namespace pdstest;

// The running index is rounded up to an even word, the pair is stored there, and the index ends
// two past it. From 3, word 3 is skipped, words 4 and 5 are written, 4 is returned and 6 is next.
TEST(PdsAlloc, Const64TakesTheNextEvenWordAndSkipsAnOddOne)
{
	struct Case
	{
		uint32_t ui32Next, ui32Index, ui32NextAfter;
	};
	for (const Case& c : {Case{3, 4, 6}, Case{4, 4, 6}, Case{0, 0, 2}, Case{7, 8, 10}})
	{
		Words d(12, UNWRITTEN);
		uint32_t ui32Next = c.ui32Next;
		EXPECT_EQ(PDSAllocConst64(d.data(), 0x11111111u, 0x22222222u, &ui32Next), c.ui32Index);
		EXPECT_EQ(ui32Next, c.ui32NextAfter);
		EXPECT_EQ(d[c.ui32Index], 0x11111111u);
		EXPECT_EQ(d[c.ui32Index + 1], 0x22222222u);
		for (uint32_t i = 0; i < d.size(); i++)
		{
			if (i != c.ui32Index && i != c.ui32Index + 1)
			{
				EXPECT_EQ(d[i], UNWRITTEN) << "word " << i << " for next " << c.ui32Next;
			}
		}
	}
}

TEST(PdsAlloc, Const32TakesTheNextWord)
{
	Words d(4, UNWRITTEN);
	uint32_t ui32Next = 1;
	EXPECT_EQ(PDSAllocConst32(d.data(), 0xABCDu, &ui32Next), 1u);
	EXPECT_EQ(PDSAllocConst32(d.data(), 0x1234u, &ui32Next), 2u);
	EXPECT_EQ(ui32Next, 3u);
	EXPECT_EQ(d, (Words{X, 0xABCDu, 0x1234u, X}));
}

// The control word is bit 28, the destination from bit 13 and the size in the low 12 bits:
// destination 5 with size 1 gives 0x10000000 | 0xA000 | 1. The last case fills both fields, so bit
// 12 between them must stay clear.
TEST(PdsEncode, DMAControlWordAndAddress)
{
	struct Case
	{
		uint32_t ui32Dest, ui32Size, ui32Control;
	};
	for (const Case& c : {Case{0, 12, 0x1000000Cu}, Case{5, 1, 0x1000A001u}, Case{0x7FFF, 0xFFF, 0x1FFFEFFFu}})
	{
		uint32_t ui32Control = 0, aui32Address[2] = {0, 0};
		EXPECT_EQ(PDSEncodeDMA(&ui32Control, aui32Address, c.ui32Dest, c.ui32Size, 0x89ABCDEFu, 0x12u), 1u);
		EXPECT_EQ(ui32Control, c.ui32Control);
		EXPECT_EQ(aui32Address[0], 0x89ABCDEFu);
		EXPECT_EQ(aui32Address[1], 0x12u);
	}
}

// Word 0 keeps the low 32 address bits, rounded down to a dword. Word 1 holds the flag in bit 9,
// the temporaries from bit 3 in units of four, rounded up, and the rate from bit 1: 5 temporaries
// are 2 units, so 2 << 3.
TEST(PdsEncode, VSCTaskWords)
{
	struct Case
	{
		uint64_t ui64Address;
		uint32_t ui32Temps, ui32Rate, ui32Flag;
		uint32_t ui32Word0, ui32Word1;
	};
	const Case aCases[] = {
		{0x12345678u, 0, 0, 0, 0x12345678u, 0},
		{0x12345677u, 0, 2, 1, 0x12345674u, 0x204u},       // temps 0: flag and sample bits only
		{0xAB00001000u, 1, 0, 0, 0x00001000u, 1u << 3},     // high address bits unused
		{0x1000u, 4, 1, 0, 0x1000u, (1u << 3) | 2u},
		{0x1000u, 5, 0, 0, 0x1000u, 2u << 3},
		{0x1000u, 252, 0, 0, 0x1000u, 63u << 3},
		{0x1000u, 256, 0, 0, 0x1000u, 0},                   // wraps modulo 64 units
		{0x1000u, 260, 0, 1, 0x1000u, (1u << 3) | 0x200u},
	};
	for (const Case& c : aCases)
	{
		uint32_t aui32Task[2] = {CANARY, CANARY};
		PDSEncodeVSCTask(aui32Task, c.ui64Address, c.ui32Temps, c.ui32Rate, c.ui32Flag);
		EXPECT_EQ(aui32Task[0], c.ui32Word0) << "temps " << c.ui32Temps;
		EXPECT_EQ(aui32Task[1], c.ui32Word1) << "temps " << c.ui32Temps;
	}
}

TEST(PdsEncode, LoadDescriptors)
{
	struct Case
	{
		bool bForm32;
		uint32_t ui32Dest, ui32Count;
		uint64_t ui64AddressDwords;
		uint32_t bLast;
		uint64_t ui64Expected;
	};
	// The address comes in dwords and is stored in bytes, so 0x40000000 becomes 0x100000000, whose
	// upper part is the low byte of the high word. With destination 3, count 15 and more to
	// follow, that word is 0xC000 | 0x1000 | 0xF00 | 1 = 0xDF01.
	const Case aCases[] = {
		// Form A: count in bits 8-11, not-last bit 12, destination in bits 14-19.
		{true, 3, 15, 0x40000000u, 0, 0x0000DF0100000000ull},
		{true, 3, 15, 0x40000000u, 1, 0x0000CF0100000000ull},
		{true, 0x3F, 1, 0x2000000001ull, 1, 0x000FC18000000004ull},
		// Form B: count in bits 9-11, not-last bit 12, destination in bits 15-19.
		{false, 16, 6, 0x100u, 0, 0x00081C0000000400ull},
		{false, 16, 6, 0x100u, 1, 0x00080C0000000400ull},
		{false, 0x1F, 7, 0x3FFFFFFFFFull, 1, 0x000F8EFFFFFFFFFCull},
	};
	for (const Case& c : aCases)
	{
		const uint64_t ui64 = c.bForm32 ? PDSEncodeLoad32(c.ui32Dest, c.ui32Count, c.ui64AddressDwords, c.bLast)
		                                : PDSEncodeLoad64(c.ui32Dest, c.ui32Count, c.ui64AddressDwords, c.bLast);
		EXPECT_EQ(ui64, c.ui64Expected) << std::hex << "dest 0x" << c.ui32Dest << " last " << c.bLast;
	}
}

TEST(PdsEncode, StatusNamesAreDistinct)
{
	EXPECT_STREQ(PDSStatusName(PDS_STATUS_OK), "PDS_STATUS_OK");
	EXPECT_STREQ(PDSStatusName(PDS_STATUS_DATA_TOO_LARGE), "PDS_STATUS_DATA_TOO_LARGE");
	EXPECT_STREQ(PDSStatusName(static_cast<PDS_STATUS>(7)), "PDS_STATUS_UNKNOWN");
}

TEST(PdsDMAList, ChunksDescriptorsAndLoadWords)
{
	struct Case
	{
		const char* pszName;
		bool bForm32;
		uint32_t ui32Count, bLastBlock, ui32NextData;
		Words aData, aCode;
	};
	// Form A splits at 15 dwords, form B at 6 units of two dwords. 20 dwords become 15 from 0x400
	// to register 16 and 5 from 0x43C to register 31; bit 12 is clear just in the final descriptor
	// of a last block. Code words name a descriptor by its even data word halved, so word 2 is 1
	// in 0xD0800001.
	const Case aCases[] = {
		{"form A, 20 dwords to r16: 15 then 5, last", true, 20, 1, 1,
		 {X, X, 0x400u, 0x41F00u, 0x43Cu, 0x7C500u},
		 {0xD0800001u, 0xD0800002u}},
		{"form A, 3 dwords, not the last block", true, 3, 0, 0, {0x400u, 0x41300u}, {0xD0800000u}},
		{"form B, 14 units: 6, 6, 2", false, 14, 1, 2,
		 {X, X, 0x400u, 0x81C00u, 0x430u, 0xB1C00u, 0x460u, 0xE0400u},
		 {0xD0000001u, 0xD0000002u, 0xD0000003u}},
	};
	for (const Case& c : aCases)
	{
		// Sizing: counts only.
		uint32_t ui32NextData = c.ui32NextData, ui32NextCode = 0;
		PDSEmitDMAList(nullptr, &ui32NextData, nullptr, &ui32NextCode, 0x100u, c.ui32Count, 16,
		               c.bForm32, c.bLastBlock);
		EXPECT_EQ(ui32NextData, c.aData.size()) << c.pszName;
		EXPECT_EQ(ui32NextCode, c.aCode.size()) << c.pszName;

		// The buffers are as long as the sizing pass reported, so both counters must restart from
		// the same values; a write beyond the reported count would hit a guard.
		GuardedBuffer sData(ui32NextData), sCode(ui32NextCode);
		ui32NextData = c.ui32NextData;
		ui32NextCode = 0;
		PDSEmitDMAList(sData.Begin(), &ui32NextData, sCode.Begin(), &ui32NextCode, 0x100u,
		               c.ui32Count, 16, c.bForm32, c.bLastBlock);
		EXPECT_TRUE(sData.GuardsIntact() && sCode.GuardsIntact()) << c.pszName;
		EXPECT_EQ(sData.Words(), c.aData) << c.pszName;
		EXPECT_EQ(sCode.Words(), c.aCode) << c.pszName;
	}
}
