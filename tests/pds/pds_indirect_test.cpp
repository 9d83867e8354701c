// Indirect and pre-assembled programs: the record tables, the exact data words of every draw and
// dispatch case, the family selectors and fillers, and the refusal of addresses the descriptor
// words cannot carry.
#include <gtest/gtest.h>

#include <cstring>

#include "pds/pds_indirect.h"
#include "pds_test_util.h"

using namespace pdstest;

namespace
{
// The draw generators report through the copied record; the runner sees the segment ends.
Generator Draw(PDS_DRAW_INDIRECT_PROGRAM* ps, bool bIndexed)
{
	// These generators return a status, while the runner wants the end of the written segment, so
	// the end is computed from the word counts in sProgram, which the call has just filled. The
	// sizing mode has no end to report and yields null.
	return {[ps, bIndexed](uint32_t* p, PDS_GENERATE_MODE m) -> uint32_t* {
		        const PDS_STATUS e = bIndexed ? PDSGenerateDrawIndexedIndirectProgram(ps, p, m)
		                                      : PDSGenerateDrawIndirectProgram(ps, p, m);
		        EXPECT_EQ(e, PDS_STATUS_OK);
		        if (m == PDS_GENERATE_DATA_SEGMENT)
		        {
			        return p + ps->sProgram.ui32DataWords;
		        }
		        return m == PDS_GENERATE_CODE_SEGMENT ? p + ps->sProgram.ui32CodeWords : nullptr;
	        },
	        [ps] { return ps->sProgram.ui32DataWords; }, [ps] { return ps->sProgram.ui32CodeWords; }};
}

// This generator returns the segment end itself and reports its choice as a pointer. While
// psProgram is null the sizes read as 0 instead of following it.
Generator Dispatch(PDS_DISPATCH_INDIRECT_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateDispatchIndirectProgram(ps, p, m); },
	        [ps] { return ps->psProgram ? ps->psProgram->ui32DataWords : 0u; },
	        [ps] { return ps->psProgram ? ps->psProgram->ui32CodeWords : 0u; }};
}

Words Code(const PDS_PREASSEMBLED_PROGRAM& s)
{
	return Words(s.pui32Code, s.pui32Code + s.ui32CodeWords);
}

struct RecordRow
{
	const PDS_PREASSEMBLED_PROGRAM* psRecord;
	const char* pszName;
	uint32_t ui32Data, ui32Code, ui32Temps, ui32Md1, aui32Md[4];
	uint32_t ui32FirstWord, ui32LastWord;
	PFN_PDS_FILL_DATA pfnFill;
};

const PDS_PREASSEMBLED_PROGRAM* const D = g_asPDSDrawIndirectPrograms;
const PDS_PREASSEMBLED_PROGRAM* const I = g_asPDSDrawIndexedIndirectPrograms;
const PDS_PREASSEMBLED_PROGRAM* const F = g_asPDSFirstFamilyPrograms;
const PDS_PREASSEMBLED_PROGRAM* const S = g_asPDSSecondFamilyPrograms;

// Draw rows are indexed by 2k, plus 1 when the full-load flag is clear. The last three metadata
// entries are the data words, code words and temporaries rounded up to a multiple of four: S0 has
// 9, 25 and 10, giving 12, 28 and 12. A record whose size changes may need its metadata changed
// with it.
const RecordRow kRecords[] = {
	{&D[0], "draw k0 f1", 8, 14, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[1], "draw k0 f0", 8, 13, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[2], "draw k1 f1", 8, 14, 12, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[3], "draw k1 f0", 8, 13, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[4], "draw k2 f1", 8, 14, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[5], "draw k2 f0", 8, 13, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[6], "draw k3 f1", 8, 14, 12, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&D[7], "draw k3 f0", 8, 13, 10, 2, {3, 8, 16, 12}, 0xD0000000u, 0xF4034003u, nullptr},
	{&I[0], "indexed k0 f1", 12, 20, 20, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[1], "indexed k0 f0", 12, 19, 18, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[2], "indexed k1 f1", 12, 20, 20, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[3], "indexed k1 f0", 12, 19, 20, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[4], "indexed k2 f1", 12, 20, 18, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[5], "indexed k2 f0", 12, 19, 18, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[6], "indexed k3 f1", 12, 20, 20, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&I[7], "indexed k3 f0", 12, 19, 18, 5, {3, 12, 20, 20}, 0xD0000000u, 0xF4024003u, nullptr},
	{&F[0], "F0", 8, 5, 3, 2, {2, 8, 8, 4}, 0x80000020u, 0xD3000000u, PDSFillF0Data},
	{&F[1], "F1", 6, 3, 2, 2, {1, 8, 4, 4}, 0x80000020u, 0xD3000000u, PDSFillF1Data},
	{&F[2], "dispatch k0", 16, 23, 16, 3, {5, 16, 24, 16}, 0xC8000001u, 0xF4004005u, nullptr},
	{&F[3], "dispatch k1", 16, 23, 16, 3, {5, 16, 24, 16}, 0xC8000001u, 0xF4004005u, nullptr},
	{&F[4], "dispatch k2", 16, 23, 16, 3, {5, 16, 24, 16}, 0xC8000001u, 0xF4004005u, nullptr},
	{&F[5], "dispatch k3", 16, 23, 16, 3, {5, 16, 24, 16}, 0xC8000001u, 0xF4004005u, nullptr},
	{&S[0], "S0", 9, 25, 10, 5, {2, 12, 28, 12}, 0xD0800000u, 0xD3000000u, PDSFillS0Data},
	{&S[1], "S1", 11, 29, 12, 5, {3, 12, 32, 12}, 0xD0000000u, 0xD3000000u, PDSFillS1Data},
	{&S[2], "S2", 6, 6, 2, 1, {2, 8, 8, 4}, 0xD0000000u, 0xD3000000u, PDSFillS2Data},
	{&S[3], "S3", 10, 25, 10, 4, {3, 12, 28, 12}, 0xD0800000u, 0xD3000000u, PDSFillS3Data},
	{&S[4], "S4", 12, 29, 12, 4, {3, 12, 32, 12}, 0xD0000000u, 0xD3000000u, PDSFillS4Data},
	{&S[5], "S5", 8, 15, 8, 2, {3, 8, 16, 8}, 0xD0800000u, 0xD3000000u, PDSFillS5Data},
	{&S[6], "S6", 10, 18, 10, 2, {3, 12, 20, 12}, 0xD0000000u, 0xD3000000u, PDSFillS6Data},
};
}  // namespace

TEST(PdsPreassembled, RecordsCarryTheirSizesMetadataAndFillers)
{
	for (const RecordRow& r : kRecords)
	{
		const PDS_PREASSEMBLED_PROGRAM& s = *r.psRecord;
		SCOPED_TRACE(r.pszName);
		EXPECT_EQ(s.ui32DataWords, r.ui32Data);
		EXPECT_EQ(s.ui32CodeWords, r.ui32Code);
		EXPECT_EQ(s.ui32Temps, r.ui32Temps);
		EXPECT_EQ(s.ui32Metadata1, r.ui32Md1);
		EXPECT_EQ(0, std::memcmp(s.aui32Metadata, r.aui32Md, sizeof(r.aui32Md)));
		EXPECT_EQ(s.pfnFillData, r.pfnFill);
		EXPECT_EQ(s.ui32Reserved0, 0u);
		for (uint32_t w : s.aui32Reserved)
		{
			ASSERT_EQ(w, 0u);
		}
		ASSERT_NE(s.pui32Code, nullptr);
		EXPECT_EQ(s.pui32Code[0], r.ui32FirstWord);
		EXPECT_EQ(s.pui32Code[s.ui32CodeWords - 1], r.ui32LastWord);
	}
}

// ---------------------------------------------------------------------------------------------

namespace
{
constexpr uint64_t PATCH = 0x1234567000ull;      // A; A + 4 = 0x12'34567004
constexpr uint64_t ARGUMENTS = 0x0100001000ull;  // B at k = 0

// k is the argument's dword offset within its 16 bytes; ui32Record is the table entry that offset
// and flag must select, 2k plus 1 without the full load.
struct DrawCase
{
	uint32_t k, bFull;
	uint32_t ui32Record;
	Words aData;
};

// Word 0 is the argument address rounded down to 16 bytes, so it is 0x1000 for each k. Bits 8-11
// of word 1 count the dwords loaded from there: k plus 4 with the full load or 3 without, rounded
// up to even. For k = 3 that is 7, so 8 (0x801), against 6 (0x601). Words 4 to 7 name A + 4 and A;
// word 5 carries k from bit 14, and word 7 is 0x21412 just for the two records with 12
// temporaries.
const DrawCase kDrawCases[] = {
	{0, 1, 0, {0x1000u, 0x401u, 1, 0, 0x34567004u, 0x00312u, 0x34567000u, 0x19412u}},
	{0, 0, 1, {0x1000u, 0x401u, 1, 0, 0x34567004u, 0x00312u, 0x34567000u, 0x19412u}},
	{1, 1, 2, {0x1000u, 0x601u, 1, 0, 0x34567004u, 0x04312u, 0x34567000u, 0x21412u}},
	{1, 0, 3, {0x1000u, 0x401u, 1, 0, 0x34567004u, 0x04312u, 0x34567000u, 0x19412u}},
	{2, 1, 4, {0x1000u, 0x601u, 1, 0, 0x34567004u, 0x08312u, 0x34567000u, 0x19412u}},
	{2, 0, 5, {0x1000u, 0x601u, 1, 0, 0x34567004u, 0x08312u, 0x34567000u, 0x19412u}},
	{3, 1, 6, {0x1000u, 0x801u, 1, 0, 0x34567004u, 0x0C312u, 0x34567000u, 0x21412u}},
	{3, 0, 7, {0x1000u, 0x601u, 1, 0, 0x34567004u, 0x0C312u, 0x34567000u, 0x19412u}},
};

// The loading rule is the same with one dword more: k plus 5 with the full load or 4 without,
// rounded up to even, so k = 1 gives 6 either way and k = 2 gives 8 or 6. Words 4 and 5 hold the
// index buffer address, word 6 is ui32DrawWord0, and both closing descriptors use A itself. The
// final word is 0x39612 for records with 20 temporaries and 0x31612 for those with 18.
const DrawCase kIndexedCases[] = {
	{0, 1, 0, {0x1000u, 0x601u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x20512u, 0x34567000u, 0x39612u}},
	{0, 0, 1, {0x1000u, 0x401u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x18512u, 0x34567000u, 0x31612u}},
	{1, 1, 2, {0x1000u, 0x601u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x20512u, 0x34567000u, 0x39612u}},
	{1, 0, 3, {0x1000u, 0x601u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x20512u, 0x34567000u, 0x39612u}},
	{2, 1, 4, {0x1000u, 0x801u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x1C512u, 0x34567000u, 0x31612u}},
	{2, 0, 5, {0x1000u, 0x601u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x18512u, 0x34567000u, 0x31612u}},
	{3, 1, 6, {0x1000u, 0x801u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x20512u, 0x34567000u, 0x39612u}},
	{3, 0, 7, {0x1000u, 0x801u, 0, 2, 0x100u, 2, 0xABCD0000u, 1, 0x34567000u, 0x1C512u, 0x34567000u, 0x31612u}},
};

void RunDrawCases(const DrawCase* pCases, size_t uCount, bool bIndexed)
{
	const PDS_PREASSEMBLED_PROGRAM* psTable =
		bIndexed ? g_asPDSDrawIndexedIndirectPrograms : g_asPDSDrawIndirectPrograms;
	for (size_t i = 0; i < uCount; i++)
	{
		const DrawCase& c = pCases[i];
		SCOPED_TRACE(testing::Message() << (bIndexed ? "indexed" : "draw") << " k=" << c.k << " f=" << c.bFull);
		// Each order starts from a zeroed description, so the second run cannot lean on sizes or a
		// record left by the first.
		for (bool bCodeFirst : {false, true})
		{
			PDS_DRAW_INDIRECT_PROGRAM s{};
			s.ui64PatchAddress = PATCH;
			s.ui64ArgumentAddress = ARGUMENTS + 4 * c.k;
			s.ui64IndexBufferAddress = 0x0200000100ull;
			s.ui32DrawWord0 = 0xABCD0000u;
			s.ui32IndexSize = 2;
			s.bFullLoad = c.bFull;
			const Program p = RunThreePass(Draw(&s, bIndexed), bCodeFirst);
			EXPECT_EQ(p.aui32Data, c.aData);
			EXPECT_EQ(p.aui32Code, Code(psTable[c.ui32Record]));
			EXPECT_EQ(0, std::memcmp(&s.sProgram, &psTable[c.ui32Record], sizeof(s.sProgram)))
				<< "the whole record is copied";
		}
	}
}
}  // namespace

TEST(PdsDrawIndirect, DataAndRecordForEveryOffsetAndLoadFlag)
{
	RunDrawCases(kDrawCases, sizeof(kDrawCases) / sizeof(kDrawCases[0]), false);
}

TEST(PdsDrawIndexedIndirect, DataAndRecordForEveryOffsetAndLoadFlag)
{
	RunDrawCases(kIndexedCases, sizeof(kIndexedCases) / sizeof(kIndexedCases[0]), true);
}

// At offset 2 both loads round to the same length: 2 + 3 = 5 becomes 6, and 2 + 4 is 6 already,
// hence 0x600 for either flag. These addresses lie below 4 GiB, so the low byte of each
// descriptor's second word is 0.
TEST(PdsDrawIndirect, ThirdDwordLoadsSixWhateverTheFlag)
{
	for (uint32_t bFull : {0u, 1u})
	{
		PDS_DRAW_INDIRECT_PROGRAM s{};
		s.ui64PatchAddress = 0x2000;
		s.ui64ArgumentAddress = 0x1008;
		s.bFullLoad = bFull;
		const Program p = RunThreePass(Draw(&s, false));
		EXPECT_EQ(p.aui32Data, Words({0x1000u, 0x600u, 1, 0, 0x2004u, 0x8300u, 0x2000u, 0x19400u}));
	}
}

// Three dwords are wanted from the argument address, which is rounded down to 16 bytes, so k + 3
// rounded up to even gives 4 dwords for k below 2 and 6 from there on.
TEST(PdsDispatchIndirect, DataAndCodeForEveryOffset)
{
	for (uint32_t k = 0; k < 4; k++)
	{
		SCOPED_TRACE(k);
		PDS_DISPATCH_INDIRECT_PROGRAM s{};
		s.ui64ArgumentAddress = 0x0100002000ull + 4 * k;
		s.ui64GroupCountAddress = 0x0300000040ull;
		s.aui64Word0Address[0] = 0x0400000010ull;
		s.aui64Word0Address[1] = 0x0400000020ull;
		s.aui64Word0Address[2] = 0x0400000030ull;
		s.aui32Link[0] = 0x80000005u;
		s.aui32Link[1] = 0x12345678u;
		const Program p = RunThreePass(Dispatch(&s));
		// The addresses do not appear in member order: entries 1 and 2 of aui64Word0Address come
		// first, then the group count address, and entry 0 last. Upper address bits sit in the low
		// byte of the second word, so 0x0300000040 becomes 0x40 and 0x303, with k added from bit
		// 14.
		const Words aData = {0x2000u, k < 2 ? 0x1401u : 0x1601u, 0, 0, 0x80000005u, 0x12345678u,
		                     0x20u, 0x18204u, 0x30u, 0x19204u, 1, 0, 0x40u, 0x303u | k << 14,
		                     0x10u, 0x21804u};
		EXPECT_EQ(p.aui32Data, aData);
		EXPECT_EQ(s.psProgram, &g_asPDSFirstFamilyPrograms[2 + k]);
		EXPECT_EQ(p.aui32Code, Code(g_asPDSFirstFamilyPrograms[2 + k]));
	}
	// The first program in full.
	const Words aK0 = {0xC8000001u, 0xD0000000u, 0xD1000000u, 0xD1940000u, 0x50040004u, 0xB7880000u,
	                   0x580C0804u, 0xBF880000u, 0x58141004u, 0xBF880000u, 0xC0400006u, 0x80001043u,
	                   0xD0800003u, 0xD0000004u, 0xD1000000u, 0xF4004005u, 0x91200280u, 0x91204281u,
	                   0x91208282u, 0xD0800006u, 0xD0000007u, 0xD1000000u, 0xF4004005u};
	// The loop compares generated code with the table it is meant to come from, so an altered
	// table word could pass there; these literals pin the table itself.
	EXPECT_EQ(Code(g_asPDSFirstFamilyPrograms[2]), aK0);
}

TEST(PdsIndirect, RefusesAddressesTheDescriptorsCannotCarry)
{
	struct Case
	{
		const char* pszName;
		uint64_t ui64Patch, ui64Argument, ui64Index;
	};
	// The patch address of the third case fits 40 bits by itself, but the check also covers A + 4,
	// in both forms: (1 << 40) - 4 + 4 is 1 << 40, one past the last address that fits.
	const Case aCases[] = {
		{"argument not a dword", PATCH, ARGUMENTS + 2, 0},
		{"argument past 40 bits", PATCH, 1ull << 40, 0},
		{"patch address past 40 bits", (1ull << 40) - 4, ARGUMENTS, 0},
		{"index buffer past 40 bits", PATCH, ARGUMENTS, 1ull << 41},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		// The index buffer address matters to the indexed form alone, so the plain draw must
		// accept that case; the other cases are refused in both forms.
		const bool bIndexOnly = c.ui64Index != 0;
		for (bool bIndexed : {false, true})
		{
			PDS_DRAW_INDIRECT_PROGRAM s{};
			s.ui64PatchAddress = c.ui64Patch;
			s.ui64ArgumentAddress = c.ui64Argument;
			s.ui64IndexBufferAddress = c.ui64Index;
			const PDS_STATUS eExpected = (bIndexOnly && !bIndexed) ? PDS_STATUS_OK : PDS_STATUS_BAD_VALUE;
			EXPECT_EQ(PDSCheckDrawIndirectProgram(&s, bIndexed), eExpected);
			if (eExpected == PDS_STATUS_OK)
			{
				continue;
			}
			for (PDS_GENERATE_MODE m : {PDS_GENERATE_SIZES, PDS_GENERATE_CODE_SEGMENT, PDS_GENERATE_DATA_SEGMENT})
			{
				// 24 words exceed the longest segment in this test, the 23 code words of a
				// dispatch, so a refusal that wrote something would leave its mark inside the
				// buffer.
				GuardedBuffer b(24);
				const PDS_STATUS e = bIndexed ? PDSGenerateDrawIndexedIndirectProgram(&s, b.Begin(), m)
				                              : PDSGenerateDrawIndirectProgram(&s, b.Begin(), m);
				EXPECT_EQ(e, PDS_STATUS_BAD_VALUE);
				EXPECT_EQ(b.Words(), Words(24, UNWRITTEN));
				EXPECT_EQ(s.sProgram.ui32DataWords, 0u);
				EXPECT_EQ(s.sProgram.ui32CodeWords, 0u);
			}
		}
	}
	PDS_DISPATCH_INDIRECT_PROGRAM s{};
	s.ui64ArgumentAddress = 0x1002;
	// Set to a valid record beforehand, so that null afterwards shows the refusal clearing an
	// earlier selection.
	s.psProgram = &g_asPDSFirstFamilyPrograms[2];
	GuardedBuffer b(24);
	EXPECT_EQ(PDSGenerateDispatchIndirectProgram(&s, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
	EXPECT_EQ(s.psProgram, nullptr);
	// The argument is made valid again, leaving the third word address as the sole reason to
	// refuse; the check has to reach the last entry.
	s.ui64ArgumentAddress = 0x1000;
	s.aui64Word0Address[2] = 1ull << 40;
	EXPECT_EQ(PDSCheckDispatchIndirectProgram(&s), PDS_STATUS_BAD_VALUE);
	EXPECT_EQ(PDSGenerateDispatchIndirectProgram(&s, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
	EXPECT_EQ(b.Words(), Words(24, UNWRITTEN));
}

// ---------------------------------------------------------------------------------------------

TEST(PdsPreassembled, SelectorsPickByFlagAndByNonzeroWords)
{
	EXPECT_EQ(PDSSelectFirstFamilyProgram(1), &g_asPDSFirstFamilyPrograms[0]);
	EXPECT_EQ(PDSSelectFirstFamilyProgram(7), &g_asPDSFirstFamilyPrograms[0]);
	EXPECT_EQ(PDSSelectFirstFamilyProgram(0), &g_asPDSFirstFamilyPrograms[1]);
	// Index bit 0: third word, bit 1: second, bit 2: fourth, bit 3: first.
	const int aiExpected[16] = {0, -1, 1, 2, -1, -1, -1, -1, 3, -1, 4, -1, 5, -1, 6, -1};
	// A value in aiExpected is a table index, or -1 for a null result; seven of the sixteen
	// combinations have a program. For i = 10 the first and second words are nonzero and entry 4
	// is expected. The nonzero values differ in bit position, so a selector testing just the low
	// bit would fail on 0x100 or 0x80000000.
	for (uint32_t i = 0; i < 16; i++)
	{
		const uint32_t aui32Words[4] = {(i & 8u) ? 5u : 0u, (i & 2u) ? 0x100u : 0u, (i & 1u) ? 1u : 0u,
		                                (i & 4u) ? 0x80000000u : 0u};
		const PDS_PREASSEMBLED_PROGRAM* ps = PDSSelectSecondFamilyProgram(aui32Words);
		if (aiExpected[i] < 0)
		{
			EXPECT_EQ(ps, nullptr) << i;
		}
		else
		{
			EXPECT_EQ(ps, &g_asPDSSecondFamilyPrograms[aiExpected[i]]) << i;
		}
	}
}

TEST(PdsPreassembled, FillersWriteExactlyTheirDataSegment)
{
	// The four addresses differ in both halves, so a descriptor built from the wrong member shows:
	// 0x0BB0000000 splits into 0xB0000000 and 0x0B, with the other descriptor bits above that
	// byte.
	const PDS_FILL_INPUT sInput = {0x0AA0000000ull, 0x0BB0000000ull, 0x0CC0000000ull, 0x0DD0000000ull};
	struct Case
	{
		const PDS_PREASSEMBLED_PROGRAM* psRecord;
		Words aData;
	};
	// F1 writes the same words as the first six of F0. X in S2 marks word 3, which the filler
	// skips: word 2 holds a lone constant, and the next address pair starts at the even word 4.
	const Case aCases[] = {
		{&F[0], {0, 0, 0xB0000000u, 0x0Bu, 0xA0000000u, 0x20Au, 0xC0000000u, 0x810Cu}},
		{&F[1], {0, 0, 0xB0000000u, 0x0Bu, 0xA0000000u, 0x20Au}},
		{&S[0], {0xC0000000u, 0x8810Cu, 0xA0000000u, 0x140Au, 0x11200u, 0x10100u, 0x19200u, 0x18100u, 0}},
		{&S[1], {0xB0000000u, 0x120Bu, 0xC0000000u, 0x8810Cu, 0xA0000000u, 0x940Au, 0x19200u, 0x18100u,
		         0x21200u, 0x20100u, 0}},
		{&S[2], {0xB0000000u, 0x120Bu, 0, X, 0xC0000000u, 0x8810Cu}},
		{&S[3], {0xD0000000u, 0x8070Du, 0xB0000000u, 0x8820Bu, 0xA0000000u, 0x140Au, 0x11200u, 0x10100u,
		         0x19200u, 0x18100u}},
		{&S[4], {0xB0000000u, 0x120Bu, 0xD0000000u, 0x8070Du, 0xB0000000u, 0x8820Bu, 0xA0000000u, 0x940Au,
		         0x19200u, 0x18100u, 0x21200u, 0x20100u}},
		{&S[5], {0xD0000000u, 0x8070Du, 0xB0000000u, 0x8820Bu, 0xA0000000u, 0x140Au, 0x11200u, 0x10100u}},
		{&S[6], {0xB0000000u, 0x120Bu, 0xD0000000u, 0x8070Du, 0xB0000000u, 0x8820Bu, 0xA0000000u, 0x940Au,
		         0x19200u, 0x18100u}},
	};
	for (const Case& c : aCases)
	{
		GuardedBuffer b(c.psRecord->ui32DataWords);
		c.psRecord->pfnFillData(&sInput, b.Begin());
		EXPECT_TRUE(b.GuardsIntact());
		EXPECT_EQ(b.Words(), c.aData) << (c.psRecord - S);
	}
}

// ---------------------------------------------------------------------------------------------
// Library-internal load programs.

namespace
{
// Adapts the load programs, whose generators share one signature and keep their sizes in
// ui32DataSize and ui32CodeSize. T ties a description to its own generator; the lambdas hold the
// bare pointer, so the description must outlive the run.
template <typename T>
Generator Simple(T* ps, uint32_t* (*pfn)(T*, uint32_t*, PDS_GENERATE_MODE))
{
	return {[ps, pfn](uint32_t* p, PDS_GENERATE_MODE m) { return pfn(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

constexpr uint64_t LOAD_ADDRESS = 0x123456789Bull;  // dword-truncated to 0x12'34567898
}  // namespace

TEST(PdsLoadPrograms, CountProgram)
{
	struct Case
	{
		uint32_t ui32Count;
		Words aData, aCode;
	};
	// Count 0 loads nothing, yet the data segment keeps four words with the address pair
	// unwritten. Count 1 needs just the address; count 5 is itself stored in word 4, and the
	// segment grows to eight words with 5 to 7 unwritten.
	const Case aCases[] = {
		{0, {0, 0, X, X}, {0xF0000003u, 0xD3000000u}},
		{1, {0, 0, 0x34567898u, 0x212u}, {0xD0000001u, 0xD1000000u, 0xF0800003u, 0xD3000000u}},
		{5,
		 {0, 0, 0x34567898u, 0x212u, 5, X, X, X},
		 {0xD0000001u, 0xD1000000u, 0xD1880000u, 0xD18C0000u, 0x04002010u, 0xF0800003u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		PDS_COUNT_PROGRAM s{};
		s.ui64Address = LOAD_ADDRESS;
		s.ui32Count = c.ui32Count;
		const Program p = RunThreePass(Simple(&s, PDSGenerateCountProgram));
		EXPECT_EQ(p.aui32Data, c.aData) << c.ui32Count;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.ui32Count;
	}
}

TEST(PdsLoadPrograms, DivideProgram)
{
	struct Case
	{
		const char* pszName;
		uint64_t ui64Address;
		uint32_t ui32Divisor;
		Words aData, aCode;
	};
	// Division becomes multiplication by a reciprocal rounded up: word 4 holds the fraction bits,
	// word 5 the multiplier. 2^32 / 3 rounds up to 0x55555556, and 10 times that, shifted right by
	// 32, is 3. For 2000, 2^42 / 2000 rounds up to 0x83126E98, still within 32 bits. Address 0
	// skips the load whatever the divisor does.
	const Case aCases[] = {
		{"no address", 0, 3, {0, 0, X, X}, {0xD1800000u, 0xF0800003u, 0xD3000000u}},
		{"divisor 1 only loads", LOAD_ADDRESS, 1, {0, 0, 0x34567898u, 0x212u},
		 {0xD0000001u, 0xD1000000u, 0xF0800003u, 0xD3000000u}},
		{"divisor 0 only loads", LOAD_ADDRESS, 0, {0, 0, 0x34567898u, 0x212u},
		 {0xD0000001u, 0xD1000000u, 0xF0800003u, 0xD3000000u}},
		{"divisor 3 with 32 fraction bits", LOAD_ADDRESS, 3,
		 {0, 0, 0x34567898u, 0x212u, 32, 0x55555556u, 0, 0},
		 {0xD0000001u, 0xD1000000u, 0x04002830u, 0xA0801C20u, 0xA0801FE0u, 0xF0800003u, 0xD3000000u}},
		{"divisor 2000 with 42 fraction bits", LOAD_ADDRESS, 2000,
		 {0, 0, 0x34567898u, 0x212u, 42, 0x83126E98u, 0, 0},
		 {0xD0000001u, 0xD1000000u, 0x04002830u, 0xA0801C20u, 0xA0801EA0u, 0xF0800003u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		PDS_DIVIDE_PROGRAM s{};
		s.ui64Address = c.ui64Address;
		s.ui32Divisor = c.ui32Divisor;
		const Program p = RunThreePass(Simple(&s, PDSGenerateDivideProgram));
		EXPECT_EQ(p.aui32Data, c.aData);
		EXPECT_EQ(p.aui32Code, c.aCode);
	}
}

TEST(PdsLoadPrograms, TwoLoadAndSingleLoadPrograms)
{
	PDS_TWO_LOAD_PROGRAM s2{};
	s2.ui64X = 0x0A12345677ull;
	s2.ui64Y = 0x0B00000010ull;
	const Program p2 = RunThreePass(Simple(&s2, PDSGenerateTwoLoadProgram));
	// Both addresses are cut to a dword, which turns the final 0x77 of ui64X into 0x74. Bits 8-11
	// of each second word give 2 dwords for ui64X and 1 for ui64Y.
	EXPECT_EQ(p2.aui32Data, Words({0x12345674u, 0x20Au, 0x10u, 0x10Bu}));
	EXPECT_EQ(p2.aui32Code, Words({0xD0000000u, 0xD0800001u, 0xD3000000u}));
	EXPECT_EQ(s2.ui32TempCount, 1u);

	struct Case
	{
		uint32_t ui32Dwords;
		Words aData, aCode;
	};
	// The block is cut at 15 dwords, with destinations from 32: 32 dwords become 15 to 32, 15 to
	// 47 and 2 to 62, at byte addresses 0x1000, 0x103C and 0x1078. Bit 12 is set in each
	// descriptor but the last. Zero dwords give an empty data segment and code without a load.
	const Case aCases[] = {
		{0, {}, {0xD1000000u, 0xD3000000u}},
		{20, {0x1000u, 0x81F00u, 0x103Cu, 0xBC500u}, {0xD0800000u, 0xD0800001u, 0xD1000000u, 0xD3000000u}},
		{32,
		 {0x1000u, 0x81F00u, 0x103Cu, 0xBDF00u, 0x1078u, 0xF8200u},
		 {0xD0800000u, 0xD0800001u, 0xD0800002u, 0xD1000000u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		PDS_SINGLE_LOAD_PROGRAM s{};
		s.ui64AddressDwords = 0x400;
		s.ui32Dwords = c.ui32Dwords;
		const Program p = RunThreePass(Simple(&s, PDSGenerateSingleLoadProgram));
		EXPECT_EQ(p.aui32Data, c.aData) << c.ui32Dwords;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.ui32Dwords;
	}
}

TEST(PdsLoadPrograms, RefusalsWriteNothing)
{
	GuardedBuffer b(16);
	PDS_SINGLE_LOAD_PROGRAM sSingle{};
	sSingle.ui32Dwords = PDS_SINGLE_LOAD_MAX_DWORDS + 1;  // would wrap the destination field
	EXPECT_EQ(PDSCheckSingleLoadProgram(&sSingle), PDS_STATUS_BAD_COUNT);
	EXPECT_EQ(PDSGenerateSingleLoadProgram(&sSingle, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
	EXPECT_EQ(sSingle.ui32DataSize, 0u);
	PDS_COUNT_PROGRAM sCount{};
	sCount.ui64Address = 1ull << 40;
	// The count must be nonzero here, since a count of 0 loads nothing and would leave the address
	// unused.
	sCount.ui32Count = 1;
	EXPECT_EQ(PDSGenerateCountProgram(&sCount, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
	PDS_DIVIDE_PROGRAM sDivide{};
	sDivide.ui64Address = 1ull << 40;
	EXPECT_EQ(PDSGenerateDivideProgram(&sDivide, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
	PDS_TWO_LOAD_PROGRAM sTwo{};
	sTwo.ui64Y = 1ull << 40;
	EXPECT_EQ(PDSGenerateTwoLoadProgram(&sTwo, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
	EXPECT_EQ(b.Words(), Words(16, UNWRITTEN));

	uint32_t aui32Code[2] = {0, 0};
	EXPECT_EQ(PDSWriteEnd(aui32Code), aui32Code + 1);
	EXPECT_EQ(aui32Code[0], 0xD3000000u);
	// Starting both at 7 shows that the call assigns them both, the zero included.
	uint32_t ui32First = 7, ui32Second = 7;
	PDSInitOutputFlags(&ui32First, &ui32Second);
	EXPECT_EQ(ui32First, 1u);
	EXPECT_EQ(ui32Second, 0u);
}
