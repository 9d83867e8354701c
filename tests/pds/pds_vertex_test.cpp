// Vertex program: exact words of worked cases, the relocation of the trailing words when the
// element blocks fill 128 words, the index list, and the refusals and empty-stream behaviour
// that keep every pass inside its sized segment.
#include <gtest/gtest.h>

#include <memory>

#include "pds/pds_programs.h"
#include "pds_test_util.h"
#include "pds_vertex_util.h"

using namespace pdstest;

namespace
{
// The sizes are read through callbacks, not copied, because ps holds them only once the runner's
// sizing pass has run. The lambdas keep the raw pointer, so the description must outlive the
// generator. The data size stands alone here, since this program has no spill block to add.
Generator Vertex(PDS_VERTEX_SHADER_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateVertexShaderProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

// The index words of the trailing-word cases: vertex index to register 2, instance index to 3.
void SetIndexWords(PDS_VERTEX_SHADER_PROGRAM* ps, uint32_t bVertex, uint32_t bInstance, uint32_t ui32Step,
                   uint32_t ui32Base, uint32_t bPair)
{
	// The registers are filled in even when their flags are 0, so a case with an index switched
	// off also checks that its register number leaves no trace in the output. Register 2 shows up
	// in a control word as 2 << 13 = 0x4000, register 3 as 3 << 13 = 0x6000.
	ps->bVertexIndex = bVertex;
	ps->ui32VertexIndexRegister = 2;
	ps->bInstanceIndex = bInstance;
	ps->ui32InstanceIndexRegister = 3;
	ps->ui32InstanceStep = ui32Step;
	ps->ui32BaseValue = ui32Base;
	ps->bPairWrite = bPair;
}
}  // namespace

// Smallest useful program, and the key to the layout of an element block: stride in word 2,
// multiplier in word 3, address in words 4 and 5, control word in 6 and a zero in 7. Word 3 stays
// unwritten because the stream has no multiplier. The control word 0x80000003 is register 0, 12
// bytes as 3 dwords, and bit 31, which marks the last transfer.
TEST(PdsVertex, OneStreamOneElement)
{
	auto ps = NewProgram();
	AddElement(&AddStream(ps.get(), 0x0000000500001000ull, 12), 0, 12, 0);
	const Program p = RunThreePass(Vertex(ps.get()));
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u, 12u, X, 0x1000u, 0x5u, 0x80000003u, 0}));
	EXPECT_EQ(p.aui32Code, (Words{0xE0080083u, 0xFC000002u, 0xD3000000u}));
	EXPECT_EQ(ps->ui32TempCount, 2u);
	EXPECT_NE(ps->pui32DataSegment, nullptr) << "the data pass records where it wrote";
}

// Two blocks followed by trailing words. The second block starts at word 8, so its stride and
// multiplier are in words 10 and 11, its address 0x2000 + 4 in word 12 and its control word in 14;
// words 8 and 9 stay untouched.
TEST(PdsVertex, InstanceDivisorBaseAndIndices)
{
	auto ps = NewProgram();
	AddElement(&AddStream(ps.get(), 0x100000000ull, 16), 0, 16, 4);
	PDS_VERTEX_STREAM& s1 = AddStream(ps.get(), 0x2000u, 32);
	s1.bInstanceRate = 1;
	s1.ui32Multiplier = 0x5556u;
	s1.i32Shift = 1;
	AddElement(&s1, 4, 8, 8, PDS_VERTEX_ELEMENT_FORMATTED_2);
	ps->bVertexIndex = 1;
	ps->ui32VertexIndexRegister = 0;
	ps->bInstanceIndex = 1;
	ps->ui32InstanceIndexRegister = 1;
	ps->ui32BaseValue = 7;
	// The code pass runs first here, so it has to get its word numbers from the description and
	// the sizing pass, not from anything the data pass leaves behind.
	const Program p = RunThreePass(Vertex(ps.get()), true);
	// Raw sizes count dwords and formatted ones bytes: 16 raw bytes give 0x8004 (register 4, size
	// 4), while 8 formatted bytes give a size field of 8 in 0x20011008. Bit 31 sits on the
	// instance-index word, the last control word, although the base value still follows it as
	// plain data.
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u, 16u, X, 0x0u, 0x1u, 0x8004u, 0,
	                              X, X, 32u, 0x5556u, 0x2004u, 0x0u, 0x20011008u, 0,
	                              0x0u, 0x80002001u, 7u}));
	EXPECT_EQ(p.aui32Code, (Words{0xE0080083u,
	                              0xD1880000u, 0xD18C0000u, 0x005C0C11u, 0xA0841C21u, 0xA0841FE1u,
	                              0x9004A082u, 0xE0284187u,
	                              0xF0104001u, 0xF0114001u, 0xFC000002u, 0xD3000000u}));
	// The hardware vertex and instance indices take registers 0x80 and 0x81, and the multiplied
	// index needs a pair, 0x82 and 0x83.
	EXPECT_EQ(ps->ui32TempCount, 4u);
}

// The index words of a stream by its kind: direct move, shift, base alone, negative shift after
// a multiplier, hardware base. Each case is one instance-rate or vertex-rate stream.
TEST(PdsVertex, StreamIndexForms)
{
	struct Case
	{
		const char* pszName;
		uint32_t bDirect, bInstance, ui32Multiplier;
		int32_t i32Shift;
		uint32_t ui32Base, bHardwareBase, bPair;
		Words aCode;
		// Counts from 0x80 and includes the two hardware indices. A stream that uses one of them
		// as it is leaves the count at 2, a computed index makes it 3, and a multiplier makes it 4
		// because the product needs two registers.
		uint32_t ui32Temps;
	};
	// In the last case the pair write claims register 2, so the product cannot start at 3 and
	// moves up to the even register 4. It then occupies 4 and 5, which gives a count of 6.
	const Case aCases[] = {
		{"direct", 1, 0, 0, 0, 0, 0, 0, {0xD1880000u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 3},
		{"vertex rate, shift 2", 0, 0, 0, 2, 0, 0, 0,
		 {0x500407C2u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 3},
		{"instance rate, shift -3, base value", 0, 1, 0, -3, 9, 0, 0,
		 {0x500C0062u, 0x90022082u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 3},
		{"instance rate, base value only", 0, 1, 0, 0, 9, 0, 0,
		 {0x90022042u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 3},
		{"instance rate, hardware base", 0, 1, 0, 0, 0, 1, 0,
		 {0x90306042u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 3},
		{"instance rate, no base: the hardware index itself", 0, 1, 0, 0, 0, 0, 0,
		 {0xE0082083u, 0xFC000002u, 0xD3000000u}, 2},
		{"multiplier, shift -2", 0, 0, 3, -2, 0, 0, 0,
		 {0xD1880000u, 0xD18C0000u, 0x001C0411u, 0xA0841C61u, 0xE0084083u, 0xFC000002u, 0xD3000000u}, 4},
		{"multiplier after the pair register: aligned up", 0, 0, 3, 0, 0, 0, 1,
		 {0xD1900000u, 0xD1940000u, 0x001C0422u, 0xE0088083u, 0xF0084101u, 0xFC000002u, 0xD3000000u}, 6},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0x4000u, 8);
		s.bDirect = c.bDirect;
		s.bInstanceRate = c.bInstance;
		s.ui32Multiplier = c.ui32Multiplier;
		s.i32Shift = c.i32Shift;
		AddElement(&s, 0, 4, 3);
		ps->ui32BaseValue = c.ui32Base;
		ps->bHardwareBase = c.bHardwareBase;
		ps->bPairWrite = c.bPair;
		const Program p = RunThreePass(Vertex(ps.get()));
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
		EXPECT_EQ(ps->ui32TempCount, c.ui32Temps) << c.pszName;
	}
}

// One 8-byte element fills words 0 to 7, so the tail starts at word 8 in each case.
TEST(PdsVertex, TrailingWordsAfterTheElements)
{
	struct Case
	{
		const char* pszName;
		uint32_t bVertex, bInstance, ui32Step, ui32Base, bPair, bHardwareBase;
		Words aTail;  // data words from word 8
		Words aCodeTail;  // code words after the element DMA
	};
	// The instance step has to land on an even word, and the order of step and control word
	// changes to achieve that without padding. Starting at word 8, the step goes to 8 and the
	// control word to 9; when the vertex index has taken word 8, the control word goes to 9 and
	// the step to 10. The pair also needs an even start: after a base value in word 10 it skips
	// word 11 and begins at 12.
	const Case aCases[] = {
		{"vertex index alone is last", 1, 0, 0, 0, 0, 0, {0x80004000u}, {0xF0084001u, 0xFC000002u, 0xD3000000u}},
		{"vertex index with the hardware base", 1, 0, 0, 0, 0, 1, {0x80004000u},
		 {0x91203000u, 0xF0084001u, 0xFC000002u, 0xD3000000u}},
		{"instance step on an even word", 0, 1, 3, 0, 0, 0, {3u, 0x80006001u},
		 {0x90022041u, 0xF0094001u, 0xFC000002u, 0xD3000000u}},
		{"instance step after the vertex index: odd start", 1, 1, 3, 0, 0, 0, {0x4000u, 0x80006001u, 3u},
		 {0xF0084001u, 0x9002A041u, 0xF0094001u, 0xFC000002u, 0xD3000000u}},
		{"base value and an aligned pair", 1, 1, 0, 5, 1, 0, {0x4000u, 0x6001u, 5u, X, 0x80000000u, 0},
		 {0xF0084001u, 0xF0094001u, 0xF00C4101u, 0xFC000002u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		AddElement(&AddStream(ps.get(), 0x4000u, 8), 0, 8, 1);
		SetIndexWords(ps.get(), c.bVertex, c.bInstance, c.ui32Step, c.ui32Base, c.bPair);
		ps->bHardwareBase = c.bHardwareBase;
		const Program p = RunThreePass(Vertex(ps.get()));
		// This must be an ASSERT: with a shorter segment, begin() + 8 below would run past the end
		// of the vector.
		ASSERT_EQ(p.aui32Data.size(), 8 + c.aTail.size()) << c.pszName;
		EXPECT_EQ(Words(p.aui32Data.begin() + 8, p.aui32Data.end()), c.aTail) << c.pszName;
		// 0x2002 is register 1 and 2 dwords without bit 31. Each case has at least one trailing
		// control word, and that one carries the mark instead.
		EXPECT_EQ(p.aui32Data[6], 0x2002u) << c.pszName << ": element is not last";
		EXPECT_EQ(Words(p.aui32Code.begin() + 1, p.aui32Code.end()), c.aCodeTail) << c.pszName;
	}
}

// Sixteen element blocks fill the 128 words the index-driven DMA can name: the trailing words
// move into the unused first words of the blocks and the data size stays 128.
TEST(PdsVertex, FullElementAreaRelocatesTrailingWords)
{
	struct Case
	{
		const char* pszName;
		uint32_t bVertex, bInstance, ui32Step, ui32Base, bPair;
		std::vector<std::pair<uint32_t, uint32_t>> aPlaced;  // word, value
		Words aCodeTail;
	};
	// Each item takes the start of the next block, beginning with block 1 because words 0 and 1
	// are already in use. In the first case the vertex index goes to 8, step and instance index
	// share 16 and 17, the base value goes to 24 and the pair to 32 and 33. The instance index
	// keeps the second word even without a step, hence word 9 in the second case.
	const Case aCases[] = {
		{"everything", 1, 1, 3, 5, 1,
		 {{8, 0x4000u}, {16, 3u}, {17, 0x6001u}, {24, 5u}, {32, 0x80000000u}, {33, 0}},
		 {0xF0084001u, 0x90042041u, 0xF0114001u, 0xF0204101u, 0xFC000002u, 0xD3000000u}},
		{"instance index without a step, no vertex index", 0, 1, 0, 0, 1,
		 {{9, 0x6001u}, {16, 0x80000000u}, {17, 0}},
		 {0xF0094001u, 0xF0104101u, 0xFC000002u, 0xD3000000u}},
		{"base value and pair only", 0, 0, 0, 5, 1,
		 {{8, 5u}, {16, 0x80000000u}, {17, 0}},
		 {0xF0104101u, 0xFC000002u, 0xD3000000u}},
		{"nothing after the elements", 0, 0, 0, 0, 0, {}, {0xFC000002u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0x8000u, 64);
		for (uint16_t e = 0; e < 16; e++)
		{
			AddElement(&s, 4u * e, 4, e);
		}
		SetIndexWords(ps.get(), c.bVertex, c.bInstance, c.ui32Step, c.ui32Base, c.bPair);
		EXPECT_EQ(PDSCheckVertexShaderProgram(ps.get()), PDS_STATUS_OK);
		const Program p = RunThreePass(Vertex(ps.get()));
		ExpectReferencesWritten(p, c.pszName);
		ASSERT_EQ(p.aui32Data.size(), 128u) << c.pszName;
		// Starting from the marker makes the comparison cover the gaps too: a word that is neither
		// part of an element nor listed in aPlaced must have been left alone. Only block 0 holds
		// the stride, since all sixteen elements belong to one stream.
		Words aExpected(128, X);
		aExpected[0] = 0x1000u;
		aExpected[1] = 0x8u;
		aExpected[2] = 64u;
		// The base value is left out on purpose: it is an operand, not a control word, so it
		// cannot carry the last mark.
		const bool bTrailing = c.bVertex || c.bInstance || c.bPair;
		for (uint32_t e = 0; e < 16; e++)
		{
			aExpected[8 * e + 4] = 0x8000u + 4 * e;
			aExpected[8 * e + 5] = 0;
			// Four bytes are one dword, hence the 1. With nothing trailing, element 15 gets (15 <<
			// 13) | 1 | 0x80000000 = 0x8001E001.
			aExpected[8 * e + 6] = (e << 13) | 1u | ((e == 15 && !bTrailing) ? 0x80000000u : 0u);
			aExpected[8 * e + 7] = 0;
		}
		for (const auto& sPlaced : c.aPlaced)
		{
			aExpected[sPlaced.first] = sPlaced.second;
		}
		EXPECT_EQ(p.aui32Data, aExpected) << c.pszName;
		ASSERT_EQ(p.aui32Code.size(), 16 + c.aCodeTail.size()) << c.pszName;
		// The sixteenth fetch names address slot 62 and control slot 63, which are words 124 and
		// 126. Both are at the top of what six-bit slot numbers can reach, so a seventeenth block
		// could not be addressed.
		EXPECT_EQ(p.aui32Code[15], 0xE0080FBFu) << c.pszName;
		EXPECT_EQ(Words(p.aui32Code.begin() + 16, p.aui32Code.end()), c.aCodeTail) << c.pszName;
	}
}

// The data pass appends each raw element's address slot and stream number to the index list,
// then clears the list's first word.
TEST(PdsVertex, IndexListOfRawElements)
{
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s0 = AddStream(ps.get(), 0x1000u, 8);
	AddElement(&s0, 0, 4, 0);
	AddElement(&s0, 4, 4, 1, PDS_VERTEX_ELEMENT_FORMATTED_1);
	AddStream(ps.get(), 0x2000u, 8);  // empty: contributes nothing
	AddElement(&AddStream(ps.get(), 0x3000u, 8), 0, 4, 2);
	uint32_t aui32List[8] = {0xAAu, 0xBBu, 0, 0, 0, 0, 0, 0};
	ps->pui32IndexList = aui32List;
	ps->ui32IndexCount = 2;
	const Program p = RunThreePass(Vertex(ps.get()));
	// The count started at 2 and two raw elements were added. Reaching exactly 4 after all three
	// passes shows that the sizing and code passes append nothing.
	EXPECT_EQ(ps->ui32IndexCount, 4u);
	EXPECT_EQ(aui32List[0], 0u);
	EXPECT_EQ(aui32List[1], 0xBBu);
	EXPECT_EQ(aui32List[2], 2u);
	// The third element's block starts at word 16, so its address is in word 20, which is slot 10.
	// The stream number is 2 because the empty stream still counts in the numbering.
	EXPECT_EQ(aui32List[3], 10u | (2u << 16));
	EXPECT_EQ(aui32List[4], 0u);
	// The formatted element's control word: size in bytes, formatted bit, kind 1.
	EXPECT_EQ(p.aui32Data[14], 0x2000u | 0x1000u | 4u);
}

// A stream without elements fetches nothing; its stride and multiplier must not be written past
// the sized data segment, and it takes no temporaries.
TEST(PdsVertex, StreamsWithoutElementsStayInsideTheSegment)
{
	struct Case
	{
		const char* pszName;
		bool bFirstHasElement;
		Words aData, aCode;
	};
	const Case aCases[] = {
		{"only an empty stream with a multiplier", false, {0x1000u, 0x8u}, {0xFC000002u, 0xD3000000u}},
		{"an element, then an empty stream with a multiplier", true,
		 {0x1000u, 0x8u, 8u, X, 0x4000u, 0x0u, 0x80000001u, 0},
		 {0xE0080083u, 0xFC000002u, 0xD3000000u}},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		PDS_VERTEX_STREAM& s0 = AddStream(ps.get(), 0x4000u, 8);
		if (c.bFirstHasElement)
		{
			AddElement(&s0, 0, 4, 0);
		}
		else
		{
			s0.ui32Multiplier = 3;
			s0.bInstanceRate = 1;
		}
		// Added in both cases, so the first one has two empty streams. In the second, a block for
		// this stream would put its stride and multiplier in words 10 and 11 of an 8-word segment,
		// where the guard words would reveal the write.
		PDS_VERTEX_STREAM& s1 = AddStream(ps.get(), 0x5000u, 16);
		s1.ui32Multiplier = 7;
		s1.i32Shift = 2;
		const Program p = RunThreePass(Vertex(ps.get()));
		EXPECT_EQ(p.aui32Data, c.aData) << c.pszName;
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
		EXPECT_EQ(ps->ui32TempCount, 2u) << c.pszName;
	}
}

TEST(PdsVertex, RefusesDescriptionsItsFieldsCannotEncode)
{
	struct Case
	{
		const char* pszName;
		// A plain function pointer, so the builders must be lambdas without captures and carry
		// their own constants.
		void (*pfnBuild)(PDS_VERTEX_SHADER_PROGRAM*);
		PDS_STATUS eStatus;
	};
	// The value limits follow from the control word. A size of 4096 is 0x1000, the bit that marks
	// a formatted element, for dwords and bytes alike. Register 0x8000 shifted by 13 would reach
	// bit 28, above the register field.
	const Case aCases[] = {
		{"33 streams", [](PDS_VERTEX_SHADER_PROGRAM* ps) { ps->ui32StreamCount = 33; }, PDS_STATUS_BAD_COUNT},
		{"33 elements",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 AddStream(ps, 0, 4).ui32ElementCount = 33;
		 },
		 PDS_STATUS_BAD_COUNT},
		{"element kind 5",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddElement(&AddStream(ps, 0, 4), 0, 4, 0, 5); },
		 PDS_STATUS_BAD_VALUE},
		{"element register past the control word's field",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddElement(&AddStream(ps, 0, 4), 0, 4, 0x8000); },
		 PDS_STATUS_BAD_VALUE},
		{"raw element of 4096 dwords",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddElement(&AddStream(ps, 0, 4), 0, 4 * 4096, 0); },
		 PDS_STATUS_BAD_VALUE},
		{"formatted element of 4096 bytes",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddElement(&AddStream(ps, 0, 4), 0, 4096, 0, 1); },
		 PDS_STATUS_BAD_VALUE},
		{"vertex-index register past the control word's field",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 ps->bVertexIndex = 1;
			 ps->ui32VertexIndexRegister = 0x8000;
		 },
		 PDS_STATUS_BAD_VALUE},
		{"17 element blocks",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 // Each element takes 8 words, so 17 need 136 of the 128 available.
			 for (uint32_t s = 0; s < 17; s++)
			 {
				 AddElement(&AddStream(ps, 0, 4), 0, 4, 0);
			 }
		 },
		 PDS_STATUS_DATA_TOO_LARGE},
		{"16 divided streams run past the index temporaries",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 // Sixteen blocks still fit in the data words, so the registers are what runs out: 2 +
			 // 16 * 2 = 34, against the 32 that can be named from 0x80 to 0x9F.
			 for (uint32_t s = 0; s < 16; s++)
			 {
				 PDS_VERTEX_STREAM& st = AddStream(ps, 0, 4);
				 st.ui32Multiplier = 3;
				 AddElement(&st, 0, 4, 0);
			 }
		 },
		 PDS_STATUS_TOO_MANY_TEMPS},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		c.pfnBuild(ps.get());
		EXPECT_EQ(PDSCheckVertexShaderProgram(ps.get()), c.eStatus) << c.pszName;
		ExpectRefusedInEveryMode(PDSGenerateVertexShaderProgram, ps.get(), 160, c.pszName);
	}
	// Fifteen divided streams use registers up to 0x9F and are still encodable.
	auto ps = NewProgram();
	for (uint32_t s = 0; s < 15; s++)
	{
		PDS_VERTEX_STREAM& st = AddStream(ps.get(), 0, 4);
		st.ui32Multiplier = 3;
		AddElement(&st, 0, 4, 0);
	}
	EXPECT_EQ(PDSCheckVertexShaderProgram(ps.get()), PDS_STATUS_OK);
	RunThreePass(Vertex(ps.get()));
	// The exact limit: 2 hardware indices plus 15 pairs.
	EXPECT_EQ(ps->ui32TempCount, 32u);
}

// Many stream shapes at once, all within bounds: whatever the mix, no pass leaves its segment
// and every index-driven DMA names words inside the data segment.
TEST(PdsVertex, MixedStreamsStayInsideTheirSegments)
{
	// The fixed seed repeats the same 300 descriptions on each run, so a reported round number can
	// be reproduced.
	TestRandom Next(12345);
	for (int iRound = 0; iRound < 300; iRound++)
	{
		auto ps = NewProgram();
		const uint32_t ui32Streams = 1 + Next(6);
		uint32_t ui32Blocks = 0;
		for (uint32_t s = 0; s < ui32Streams; s++)
		{
			PDS_VERTEX_STREAM& st = AddStream(ps.get(), 0x10000u * s, 4 + 4 * Next(8));
			st.bDirect = Next(5) == 0;
			st.bInstanceRate = Next(2);
			st.ui32Multiplier = Next(3) == 0 ? 1 + Next(100) : 0;
			st.i32Shift = static_cast<int32_t>(Next(7)) - 3;
			// Keeps the total at 16 blocks or fewer, since six streams of four elements would be
			// 24. With 14 blocks used, the draw is Next(3), at most 2 more. Streams that get no
			// element are wanted here as well.
			const uint32_t ui32Elements = ui32Blocks >= 16 ? 0 : Next(1 + (16 - ui32Blocks < 4 ? 16 - ui32Blocks : 4));
			AddRandomElements(Next, &st, ui32Elements);
			ui32Blocks += ui32Elements;
		}
		SetRandomIndexWords(Next, ps.get());
		ASSERT_EQ(PDSCheckVertexShaderProgram(ps.get()), PDS_STATUS_OK) << "round " << iRound;
		const Program p = RunThreePass(Vertex(ps.get()), Next(2) == 1);
		ExpectReferencesWritten(p, "vertex");
		// The EXPECT checks only record a failure and carry on, so this stops at the first bad
		// round and names it.
		if (HasFailure())
		{
			FAIL() << "round " << iRound;
		}
	}
}
