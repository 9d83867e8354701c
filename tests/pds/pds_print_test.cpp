// Program listing: code words by family, data words by the role the code gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pds/pds_print.h"
#include "pds/pds_indirect.h"
#include "pds/pds_programs.h"
#include "pds_test_util.h"

using namespace pdstest;

TEST(PdsPrint, DisassemblesEachFamily)
{
	struct Case
	{
		uint32_t ui32Word;
		const char* pszText;
	};
	// In these texts d[n] is a data word and s[n] a slot of two words. Bit 23 separates load64
	// from load32, and 10 << 14 places d[10] in the second source of the arithmetic word. Several
	// forms add the raw word in brackets, and a word that matches no family is printed as a bare
	// value.
	const Case aCases[] = {
		{0xD3000000u, "end"},
		{0xF4000002u, "out.kick task=s[0] end"},
		{0xFC000002u, "out.kick task=s[0] alt end"},
		{0xF0000005u, "out.fence"},
		{0xF0060200u, "out.dma control=d[6] address=s[2]"},
		{0xF8060201u, "out.write control=d[6] value=s[2] alt"},
		{0xF0034101u, "out.write control=d[3] value=hw.index2"},
		{0xF0004501u, "out.write control=d[0] value=hw.guard"},
		{0xF4000204u, "out.iterate pair=s[2] end"},
		{0xF0800003u, "out.count d[128] s[0]"},
		{0xE0080083u, "dma.indexed stride=d[2] index=vertex_index address=s[2] control=s[3]"},
		{0xE0082083u, "dma.indexed stride=d[2] index=instance_index address=s[2] control=s[3]"},
		{0xC2C00005u, "branch.compute first_part=5"},
		{0xC1400002u, "branch.texture first_part=2"},
		{0xC8100001u, "test 0x100001"},
		{0xD0000004u, "load64 descriptor=s[4]"},
		{0xD0800003u, "load32 descriptor=s[3]"},
		{0xD1000000u, "wait"},
		{0xD1880000u, "move t2"},
		{0x90306042u, "alu.0 t2 = instance_index, hw_base1"},
		{0x91203000u, "alu.4 t0 = hw_base0, vertex_index"},
		{0x90002041u | (10u << 14), "alu.0 t1 = instance_index, d[10]"},
		{0x500407C2u, "shift t2 by -62 (0x500407c2)"},
		{0x005C0C11u, "mul multiplier=d[11] (0x005c0c11)"},
		{0xD1A00004u, "move t8 (0xd1a00004)"},
		{0x5201800Au, "byte t10 mask=d[6]"},
		{0xB3040108u, "compare (0xb3040108)"},
		{0xC8080001u, "test 0x080001"},
		{0x90226006u, "alu.0 t6 = vertex_index, t9"},
		{0x12345678u, "word 0x12345678"},
		{0x7FFFFFFFu, "word 0x7fffffff"},
	};
	for (const Case& c : aCases)
	{
		char szText[128];
		// The result is the length of the text without its terminator, which the second check
		// compares with the expected string.
		const size_t uLength = PDSDisassembleWord(c.ui32Word, szText, sizeof(szText));
		EXPECT_STREQ(szText, c.pszText) << std::hex << c.ui32Word;
		EXPECT_EQ(uLength, std::string(c.pszText).size());
	}
}

TEST(PdsPrint, DisassemblyTruncatesToTheCallersBuffer)
{
	// Room for seven characters and the terminator, exactly the length of "out.dma".
	char szText[8];
	// Filling with a visible character makes a missing terminator show up in the string
	// comparison.
	std::memset(szText, 'x', sizeof(szText));
	const size_t uLength = PDSDisassembleWord(0xF0060200u, szText, sizeof(szText));
	// The full length is returned although the text was cut, as snprintf does, so a caller can
	// detect truncation and size a larger buffer.
	EXPECT_EQ(uLength, std::string("out.dma control=d[6] address=s[2]").size());
	EXPECT_STREQ(szText, "out.dma");
	// A null buffer of size zero is accepted and simply measures the text.
	EXPECT_EQ(PDSDisassembleWord(0xD3000000u, nullptr, 0), 3u);
}

TEST(PdsPrint, ListsAConstantLoadProgram)
{
	PDS_CONSTANT_LOAD_PROGRAM s;
	PDSInitConstantLoadProgram(&s);
	s.sDMAs.ui32Count = 1;
	uint32_t aui32Address[2];
	PDSEncodeDMA(&s.sDMAs.aui32Control[0], aui32Address, 0, 12, 0x1000u, 0x1u);
	// The same address as the two halves passed above, 0x1 and 0x1000, joined into one 64-bit
	// value.
	s.sDMAs.aui64Address[0] = 0x100001000ull;
	s.bTask = 1;
	PDSEncodeVSCTask(s.aui32TaskWords, 0x4000u, 4, 0, 0);
	// The sizes pass must run before the vectors are created, because it fills in both word
	// counts.
	PDSGenerateConstantLoadProgram(&s, nullptr, PDS_GENERATE_SIZES);
	Words aData(s.ui32DataSize), aCode(s.ui32CodeSize);
	PDSGenerateConstantLoadProgram(&s, aData.data(), PDS_GENERATE_DATA_SEGMENT);
	PDSGenerateConstantLoadProgram(&s, aCode.data(), PDS_GENERATE_CODE_SEGMENT);

	char* pszText = nullptr;
	size_t uSize = 0;
	// An in-memory stream captures the listing. The pointer and size are dependable only once the
	// stream has been flushed or closed, so they are read after fclose.
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintProgram(psFile, aData.data(), s.ui32DataSize, aCode.data(), s.ui32CodeSize);
	fclose(psFile);
	// Copied before the stream's buffer is released; that buffer comes from malloc and is the
	// caller's to free.
	const std::string sText(pszText, uSize);
	free(pszText);
	// The labels come from the code. The dma word names control d[6] and slot 2, so words 4 and 5
	// are shown as an address, and the kick names slot 0, so words 0 and 1 are shown as task
	// words. Words 2 and 3 are named by no code word and stay bare.
	EXPECT_EQ(sText,
	          "data segment: 7 words\n"
	          "  d[  0]  0x00004000  task word 0: code address 0x00004000\n"
	          "  d[  1]  0x00000008  task word 1: temps 4, sample rate 0, flag 0\n"
	          "  d[  2]  0x00000000\n"
	          "  d[  3]  0x00000000\n"
	          "  d[  4]  0x00001000  address 0x0100001000\n"
	          "  d[  5]  0x00000001  address (high)\n"
	          "  d[  6]  0x9000000c  dma control: last, dst shared r0, 12 dwords\n"
	          "code segment: 2 words\n"
	          "  c[  0]  0xf0060200  out.dma control=d[6] address=s[2]\n"
	          "  c[  1]  0xf4000002  out.kick task=s[0] end\n");
}

TEST(PdsPrint, CodeReferencesOutsideTheDataAreIgnored)
{
	// A register write naming data word 200 and slot 100 of a two-word segment labels nothing.
	const uint32_t aui32Data[2] = {1, 2};
	// In the first word 0xC8 is data word 200 and 0x64 is slot 100, which would be words 200 and
	// 201. The printer must check such indices against the segment length before it labels
	// anything.
	const uint32_t aui32Code[2] = {0xF0C86401u, 0xE3FFFFFFu};
	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintProgram(psFile, aui32Data, 2, aui32Code, 2);
	fclose(psFile);
	const std::string sText(pszText, uSize);
	free(pszText);
	// The line break straight after each value is part of the search, so a label on either word
	// would make it fail.
	EXPECT_NE(sText.find("  d[  0]  0x00000001\n  d[  1]  0x00000002\n"), std::string::npos) << sText;
}

TEST(PdsPrint, ListsAnIndirectDispatchProgramWithItsLoadDescriptors)
{
	PDS_DISPATCH_INDIRECT_PROGRAM s{};
	// The argument address ends in 8, and the load in the listing starts at 0x0100002000, eight
	// bytes lower. The arguments therefore arrive two registers further on, from r2.
	s.ui64ArgumentAddress = 0x0100002008ull;
	s.ui64GroupCountAddress = 0x0300000040ull;
	s.aui64Word0Address[0] = 0x0400000010ull;
	s.aui64Word0Address[1] = 0x0400000020ull;
	s.aui64Word0Address[2] = 0x0400000030ull;
	s.aui32Link[0] = 0x80000005u;
	s.aui32Link[1] = 0x12345678u;
	PDSGenerateDispatchIndirectProgram(&s, nullptr, PDS_GENERATE_SIZES);
	// The sizes pass sets psProgram, and the vector sizes below are read through it, so the test
	// stops here if it is null.
	ASSERT_NE(s.psProgram, nullptr);
	Words aData(s.psProgram->ui32DataWords), aCode(s.psProgram->ui32CodeWords);
	PDSGenerateDispatchIndirectProgram(&s, aData.data(), PDS_GENERATE_DATA_SEGMENT);
	PDSGenerateDispatchIndirectProgram(&s, aCode.data(), PDS_GENERATE_CODE_SEGMENT);

	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintProgram(psFile, aData.data(), static_cast<uint32_t>(aData.size()), aCode.data(),
	                static_cast<uint32_t>(aCode.size()));
	fclose(psFile);
	const std::string sText(pszText, uSize);
	free(pszText);
	// How a descriptor is described depends on the load that names it. 0x00018204 in d[7] belongs
	// to slot 3, which c[12] loads as load32, so it reads as 2 dwords to r6; a load64 would make
	// the same bits one 64-bit unit to r6. The values in d[10] and d[11] belong to no load and get
	// no label. The listing continues past the end at c[15], since the program has a second path
	// that ends at c[22].
	EXPECT_EQ(sText,
	          "data segment: 16 words\n"
	          "  d[  0]  0x00002000  load address 0x0100002000\n"
	          "  d[  1]  0x00001601  load: 3 x 64 bits to r0, more follow\n"
	          "  d[  2]  0x00000000\n"
	          "  d[  3]  0x00000000\n"
	          "  d[  4]  0x80000005\n"
	          "  d[  5]  0x12345678\n"
	          "  d[  6]  0x00000020  load address 0x0400000020\n"
	          "  d[  7]  0x00018204  load: 2 dwords to r6\n"
	          "  d[  8]  0x00000030  load address 0x0400000030\n"
	          "  d[  9]  0x00019204  load: 1 x 64 bits to r6, more follow\n"
	          "  d[ 10]  0x00000001\n"
	          "  d[ 11]  0x00000000\n"
	          "  d[ 12]  0x00000040  load address 0x0300000040\n"
	          "  d[ 13]  0x00008303  load: 3 dwords to r2\n"
	          "  d[ 14]  0x00000010  load address 0x0400000010\n"
	          "  d[ 15]  0x00021804  load: 4 x 64 bits to r8, more follow\n"
	          "code segment: 23 words\n"
	          "  c[  0]  0xc8000001  test 0x000001\n"
	          "  c[  1]  0xd0000000  load64 descriptor=s[0]\n"
	          "  c[  2]  0xd1000000  wait\n"
	          "  c[  3]  0xd1840000  move t1\n"
	          "  c[  4]  0x50141000  word 0x50141000\n"
	          "  c[  5]  0xb7800000  compare (0xb7800000)\n"
	          "  c[  6]  0x581c1800  word 0x581c1800\n"
	          "  c[  7]  0xbf800000  compare (0xbf800000)\n"
	          "  c[  8]  0x58242000  word 0x58242000\n"
	          "  c[  9]  0xbf800000  compare (0xbf800000)\n"
	          "  c[ 10]  0xc0400006  word 0xc0400006\n"
	          "  c[ 11]  0x80001043  op8 0x80001043\n"
	          "  c[ 12]  0xd0800003  load32 descriptor=s[3]\n"
	          "  c[ 13]  0xd0000004  load64 descriptor=s[4]\n"
	          "  c[ 14]  0xd1000000  wait\n"
	          "  c[ 15]  0xf4004005  out.fence end\n"
	          "  c[ 16]  0x91208282  alu.4 t2 = d[10], t2\n"
	          "  c[ 17]  0x9120c283  alu.4 t3 = d[10], t3\n"
	          "  c[ 18]  0x91210284  alu.4 t4 = d[10], t4\n"
	          "  c[ 19]  0xd0800006  load32 descriptor=s[6]\n"
	          "  c[ 20]  0xd0000007  load64 descriptor=s[7]\n"
	          "  c[ 21]  0xd1000000  wait\n"
	          "  c[ 22]  0xf4004005  out.fence end\n");
}
