// Builders of vertex-program descriptions shared by the vertex program tests.
#pragma once

#include <memory>

#include "pds/pds_programs.h"
#include "pds_test_util.h"

namespace pdstest
{
// Builds vertex-program descriptions piece by piece for the tests and checks how a generator
// refuses a bad one. A test starts from a zeroed program with two task words set, appends streams
// and then elements, each append advancing a count held in the description, and may fill in the
// index settings from a seeded generator. The finished description then goes to the generator
// under test.
inline std::unique_ptr<PDS_VERTEX_SHADER_PROGRAM> NewProgram()
{
	auto ps = std::make_unique<PDS_VERTEX_SHADER_PROGRAM>();
	*ps = PDS_VERTEX_SHADER_PROGRAM{};
	ps->aui32TaskWords[0] = 0x1000u;
	ps->aui32TaskWords[1] = 0x8u;
	return ps;
}

inline PDS_VERTEX_STREAM& AddStream(PDS_VERTEX_SHADER_PROGRAM* ps, uint64_t ui64Base, uint32_t ui32Stride)
{
	// The count is both the next free slot and the new total, so the caller must stay within the
	// array's capacity. The reference points into the program and lives as long as it does.
	PDS_VERTEX_STREAM& s = ps->asStreams[ps->ui32StreamCount++];
	s.ui64BaseAddress = ui64Base;
	s.ui32Stride = ui32Stride;
	return s;
}

inline void AddElement(PDS_VERTEX_STREAM* psStream, uint32_t ui32Offset, uint32_t ui32Size, uint16_t ui16Register,
                uint16_t ui16Kind = PDS_VERTEX_ELEMENT_RAW)
{
	psStream->asElements[psStream->ui32ElementCount++] = {ui32Offset, ui32Size, ui16Register, ui16Kind};
}

// The small congruential generator behind the mixed-shape rounds; a fixed seed keeps each
// test's rounds the same from run to run.
class TestRandom
{
public:
	explicit TestRandom(uint32_t ui32Seed) : m_ui32Seed(ui32Seed) {}
	uint32_t operator()(uint32_t ui32Range)
	{
		m_ui32Seed = m_ui32Seed * 1103515245u + 12345u;
		// The upper half is used because the low bits of such a generator repeat after short
		// periods. A range of 0 would divide by zero.
		return (m_ui32Seed >> 16) % ui32Range;
	}

private:
	uint32_t m_ui32Seed;
};

inline void AddRandomElements(TestRandom& Next, PDS_VERTEX_STREAM* psStream, uint32_t ui32Elements)
{
	for (uint32_t e = 0; e < ui32Elements; e++)
	{
		// Offsets step by 4 while sizes run from 4 to 16 bytes, so neighbouring elements may
		// overlap.
		AddElement(psStream, 4 * e, 4 + 4 * Next(4), static_cast<uint16_t>(Next(64)), static_cast<uint16_t>(Next(5)));
	}
}

inline void SetRandomIndexWords(TestRandom& Next, PDS_VERTEX_SHADER_PROGRAM* ps)
{
	ps->bVertexIndex = Next(2);
	ps->bInstanceIndex = Next(2);
	// The step is either 0 or 3, so both the absent and the present case turn up.
	ps->ui32InstanceStep = Next(2) * 3;
	ps->ui32BaseValue = Next(2) * 9;
	ps->bPairWrite = Next(2);
	ps->bHardwareBase = Next(3) == 0;
}

using VertexGenerator = uint32_t* (*)(PDS_VERTEX_SHADER_PROGRAM*, uint32_t*, PDS_GENERATE_MODE);

// A refused description: every mode returns null, reports no sizes and writes nothing.
inline void ExpectRefusedInEveryMode(VertexGenerator pfnGenerate, PDS_VERTEX_SHADER_PROGRAM* ps,
                                     uint32_t ui32BufferWords, const char* pszName, bool bReportsSpill = false)
{
	GuardedBuffer b(ui32BufferWords);
	for (PDS_GENERATE_MODE eMode : {PDS_GENERATE_SIZES, PDS_GENERATE_CODE_SEGMENT, PDS_GENERATE_DATA_SEGMENT})
	{
		// The sizes pass gets no buffer, since it only measures.
		EXPECT_EQ(pfnGenerate(ps, eMode == PDS_GENERATE_SIZES ? nullptr : b.Begin(), eMode), nullptr) << pszName;
		EXPECT_EQ(ps->ui32DataSize, 0u) << pszName;
		EXPECT_EQ(ps->ui32CodeSize, 0u) << pszName;
		if (bReportsSpill)
		{
			EXPECT_EQ(ps->ui32SpillUnits, 0u) << pszName;
		}
	}
	// Checked once after all three modes, so a write by either segment pass shows here.
	EXPECT_EQ(b.Words(), Words(ui32BufferWords, UNWRITTEN)) << pszName;
}
}  // namespace pdstest
