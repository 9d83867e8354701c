// Test harness for data-sequencer programs: guarded buffers and the three-pass runner.
//
// Every program is generated into buffers with canary words on both sides and an interior
// filled with a marker, so a test sees both what was written outside the sized segment and
// which words inside it were left alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "pds/pds_framework.h"

namespace pdstest
{
constexpr uint32_t CANARY = 0xC0DECAFEu;
constexpr uint32_t UNWRITTEN = 0xFEEDF00Du;  // interior marker: the pass left this word alone
constexpr uint32_t GUARD_WORDS = 16;

class GuardedBuffer
{
public:
	explicit GuardedBuffer(uint32_t ui32Words)
		: m_ui32Words(ui32Words), m_aui32Words(ui32Words + 2 * GUARD_WORDS, CANARY)
	{
		for (uint32_t i = 0; i < ui32Words; i++)
		{
			m_aui32Words[GUARD_WORDS + i] = UNWRITTEN;
		}
	}
	uint32_t* Begin() { return m_aui32Words.data() + GUARD_WORDS; }
	uint32_t* End() { return Begin() + m_ui32Words; }
	std::vector<uint32_t> Words() const
	{
		return std::vector<uint32_t>(m_aui32Words.begin() + GUARD_WORDS,
		                             m_aui32Words.begin() + GUARD_WORDS + m_ui32Words);
	}
	bool GuardsIntact() const
	{
		for (uint32_t i = 0; i < GUARD_WORDS; i++)
		{
			if (m_aui32Words[i] != CANARY || m_aui32Words[GUARD_WORDS + m_ui32Words + i] != CANARY)
			{
				return false;
			}
		}
		return true;
	}

private:
	uint32_t m_ui32Words;
	std::vector<uint32_t> m_aui32Words;
};

// How the runner drives one generator.
struct Generator
{
	std::function<uint32_t*(uint32_t*, PDS_GENERATE_MODE)> pfnGenerate;
	std::function<uint32_t()> pfnDataWords;  // sizes as the description reports them
	std::function<uint32_t()> pfnCodeWords;
};

struct Program
{
	std::vector<uint32_t> aui32Data;
	std::vector<uint32_t> aui32Code;
};

// Sizing pass, then the code and data passes (in the given order) into guarded buffers of
// exactly the reported sizes. Checks that the sizing pass writes nothing and returns null,
// that each writing pass returns the end of its sized segment and that no canary is touched.
inline Program RunThreePass(const Generator& sGen, bool bCodeFirst = false)
{
	Program sProgram;
	EXPECT_EQ(sGen.pfnGenerate(nullptr, PDS_GENERATE_SIZES), nullptr);
	const uint32_t ui32Data = sGen.pfnDataWords();
	const uint32_t ui32Code = sGen.pfnCodeWords();
	GuardedBuffer sData(ui32Data), sCode(ui32Code);
	auto RunCode = [&] {
		EXPECT_EQ(sGen.pfnGenerate(sCode.Begin(), PDS_GENERATE_CODE_SEGMENT), sCode.End());
	};
	auto RunData = [&] {
		EXPECT_EQ(sGen.pfnGenerate(sData.Begin(), PDS_GENERATE_DATA_SEGMENT), sData.End());
	};
	if (bCodeFirst)
	{
		RunCode();
		RunData();
	}
	else
	{
		RunData();
		RunCode();
	}
	EXPECT_TRUE(sData.GuardsIntact()) << "data pass wrote outside its " << ui32Data << " words";
	EXPECT_TRUE(sCode.GuardsIntact()) << "code pass wrote outside its " << ui32Code << " words";
	EXPECT_EQ(sGen.pfnDataWords(), ui32Data) << "a writing pass changed the data size";
	EXPECT_EQ(sGen.pfnCodeWords(), ui32Code) << "a writing pass changed the code size";
	sProgram.aui32Data = sData.Words();
	sProgram.aui32Code = sCode.Words();
	for (uint32_t w : sProgram.aui32Code)
	{
		EXPECT_NE(w, UNWRITTEN) << "code segment has a word the code pass did not write";
	}
	return sProgram;
}

// Every data word the code names (control words, source slots, task words, strides) lies in
// the data segment and was written by the data pass.
inline void ExpectReferencesWritten(const Program& sProgram, const char* pszWhat)
{
	const std::vector<uint32_t>& d = sProgram.aui32Data;
	auto Word = [&](uint32_t ui32Index, const char* pszRole, uint32_t ui32Code) {
		EXPECT_TRUE(ui32Index < d.size() && d[ui32Index] != UNWRITTEN)
			<< pszWhat << ": code word 0x" << std::hex << ui32Code << " names " << pszRole << " d["
			<< std::dec << ui32Index << "] of " << d.size();
	};
	auto Slot = [&](uint32_t ui32Slot, const char* pszRole, uint32_t ui32Code) {
		if (ui32Slot < 64)
		{
			Word(2 * ui32Slot, pszRole, ui32Code);
			Word(2 * ui32Slot + 1, pszRole, ui32Code);
		}
	};
	for (uint32_t w : sProgram.aui32Code)
	{
		if ((w >> 28) == pds_out::OPCODE)
		{
			const uint32_t ui32Kind = pds_out::KIND.Get(w);
			if (ui32Kind == pds_out::KIND_DMA)
			{
				Word(pds_out::DATA.Get(w), "a control word", w);
				Slot(pds_out::SLOT.Get(w), "a source address", w);
			}
			else if (ui32Kind == pds_out::KIND_REGISTER_WRITE)
			{
				// The control word says which half (or both) of the source slot is read.
				const uint32_t ui32Control = pds_out::DATA.Get(w);
				Word(ui32Control, "a control word", w);
				const uint32_t ui32Slot = pds_out::SLOT.Get(w);
				if (ui32Slot < 64 && ui32Control < d.size())
				{
					const uint32_t ui32Select = pds_dmactl::SIZE.Get(d[ui32Control]);
					if (ui32Select != pds_dmactl::WRITE_HIGH)
					{
						Word(2 * ui32Slot, "a source value", w);
					}
					if (ui32Select != pds_dmactl::WRITE_LOW)
					{
						Word(2 * ui32Slot + 1, "a source value", w);
					}
				}
			}
			else if (ui32Kind == pds_out::KIND_TASK_KICK)
			{
				Slot(pds_out::SLOT.Get(w), "task words", w);
			}
		}
		else if ((w >> 28) == pds_idxdma::OPCODE)
		{
			Word(pds_idxdma::STRIDE.Get(w), "a stride", w);
			Slot(pds_idxdma::BASE.Get(w), "a base address", w);
			Word(2 * pds_idxdma::CONTROL.Get(w), "a control word", w);
		}
	}
}

using Words = std::vector<uint32_t>;
constexpr uint32_t X = UNWRITTEN;  // expected "left as it was"
}  // namespace pdstest
