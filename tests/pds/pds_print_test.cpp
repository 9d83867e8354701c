// Program listing: code words by family, data words by the role the code gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pds/pds_print.h"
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
		const size_t uLength = PDSDisassembleWord(c.ui32Word, szText, sizeof(szText));
		EXPECT_STREQ(szText, c.pszText) << std::hex << c.ui32Word;
		EXPECT_EQ(uLength, std::string(c.pszText).size());
	}
}

TEST(PdsPrint, DisassemblyTruncatesToTheCallersBuffer)
{
	char szText[8];
	std::memset(szText, 'x', sizeof(szText));
	const size_t uLength = PDSDisassembleWord(0xF0060200u, szText, sizeof(szText));
	EXPECT_EQ(uLength, std::string("out.dma control=d[6] address=s[2]").size());
	EXPECT_STREQ(szText, "out.dma");
	EXPECT_EQ(PDSDisassembleWord(0xD3000000u, nullptr, 0), 3u);
}

TEST(PdsPrint, ListsAConstantLoadProgram)
{
	PDS_CONSTANT_LOAD_PROGRAM s;
	PDSInitConstantLoadProgram(&s);
	s.sDMAs.ui32Count = 1;
	uint32_t aui32Address[2];
	PDSEncodeDMA(&s.sDMAs.aui32Control[0], aui32Address, 0, 12, 0x1000u, 0x1u);
	s.sDMAs.aui64Address[0] = 0x100001000ull;
	s.bTask = 1;
	PDSEncodeVSCTask(s.aui32TaskWords, 0x4000u, 4, 0, 0);
	PDSGenerateConstantLoadProgram(&s, nullptr, PDS_GENERATE_SIZES);
	Words aData(s.ui32DataSize), aCode(s.ui32CodeSize);
	PDSGenerateConstantLoadProgram(&s, aData.data(), PDS_GENERATE_DATA_SEGMENT);
	PDSGenerateConstantLoadProgram(&s, aCode.data(), PDS_GENERATE_CODE_SEGMENT);

	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintProgram(psFile, aData.data(), s.ui32DataSize, aCode.data(), s.ui32CodeSize);
	fclose(psFile);
	const std::string sText(pszText, uSize);
	free(pszText);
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
	const uint32_t aui32Code[2] = {0xF0C86401u, 0xE3FFFFFFu};
	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintProgram(psFile, aui32Data, 2, aui32Code, 2);
	fclose(psFile);
	const std::string sText(pszText, uSize);
	free(pszText);
	EXPECT_NE(sText.find("  d[  0]  0x00000001\n  d[  1]  0x00000002\n"), std::string::npos) << sText;
}
