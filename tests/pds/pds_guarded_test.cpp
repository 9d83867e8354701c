// Guarded vertex program: the opening and guard words, which elements are guarded, where the
// limits go, the pair write from slot 69, and refusals of limits the guard words cannot name.
#include <gtest/gtest.h>

#include <initializer_list>

#include "pds/pds_programs.h"
#include "pds_test_util.h"
#include "pds_vertex_util.h"

using namespace pdstest;

namespace
{
Generator Guarded(PDS_VERTEX_SHADER_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateVertexShaderProgramGuarded(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

const Words kOpening = {0xD1980000u, 0xD19C0000u, 0xD1A00004u, 0xD1A40000u};

Words Cat(std::initializer_list<Words> aParts)
{
	Words aAll;
	for (const Words& a : aParts)
	{
		aAll.insert(aAll.end(), a.begin(), a.end());
	}
	return aAll;
}

// The seven words of a guarded element: index and limit into 0x86 and 0x87, compare, open the
// block, the compared index into 0x88, the fetch with it, close.
Words GuardedFetch(uint32_t ui32IndexRegister, uint32_t ui32LimitWord, uint32_t ui32Fetch)
{
	return {0x90000006u | ui32IndexRegister << 6 | 0x89u << 14,
	        0x90000007u | 0x89u << 6 | ui32LimitWord << 14,
	        0xB3040108u,
	        0xC8000001u,
	        0x90226188u,
	        ui32Fetch,
	        0xC8080001u};
}
}  // namespace

TEST(PdsGuarded, OneLimitedElement)
{
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0x0000000500001000ull, 12);
	s.ui32Limit = 100;
	AddElement(&s, 0, 12, 0);
	const Program p = RunThreePass(Guarded(ps.get()));
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u, 12u, X, 0x1000u, 0x5u, 0x80000003u, 0, 100u}));
	EXPECT_EQ(p.aui32Code, Cat({kOpening, {0x90226006u, 0x90022247u, 0xB3040108u, 0xC8000001u, 0x90226188u,
	                                       0xE0090083u, 0xC8080001u, 0xFC000002u, 0xD3000000u}}));
	EXPECT_EQ(ps->ui32TempCount, 10u);
	ExpectReferencesWritten(p, "guarded");
}

// Two streams of two elements; which elements get the seven guard words and which limits are
// placed after the element blocks.
TEST(PdsGuarded, WhichElementsAreGuarded)
{
	struct Case
	{
		const char* pszName;
		uint32_t ui32Limit0, ui32Limit1, bFirstOnly, bSecondInstanceRate;
		Words aLimits;  // data words from word 32
		Words aCode;    // after the opening
	};
	const Words aPlain0 = {0xE0080083u, 0xE0080187u};
	const Words aPlain1 = {0xE048028Bu, 0xE048038Fu};
	const Words aEnd = {0xFC000002u, 0xD3000000u};
	const Case aCases[] = {
		{"no limits: the plain fetches", 0, 0, 0, 0, {}, Cat({aPlain0, aPlain1, aEnd})},
		{"every element of both limited streams", 50, 60, 0, 0, {50u, 60u},
		 Cat({GuardedFetch(0x80, 32, 0xE0090083u), GuardedFetch(0x80, 32, 0xE0090187u),
		      GuardedFetch(0x80, 33, 0xE049028Bu), GuardedFetch(0x80, 33, 0xE049038Fu), aEnd})},
		{"only the second stream is limited", 0, 60, 0, 0, {60u},
		 Cat({aPlain0, GuardedFetch(0x80, 32, 0xE049028Bu), GuardedFetch(0x80, 32, 0xE049038Fu), aEnd})},
		{"guard flag: the first element of the first limited stream only", 50, 60, 1, 0, {50u},
		 Cat({GuardedFetch(0x80, 32, 0xE0090083u), {0xE0080187u}, aPlain1, aEnd})},
		{"guard flag skips unlimited streams", 0, 60, 1, 0, {60u},
		 Cat({aPlain0, GuardedFetch(0x80, 32, 0xE049028Bu), {0xE048038Fu}, aEnd})},
		{"an instance-rate stream turns every guard off", 50, 0, 0, 1, {},
		 Cat({aPlain0, {0xE048228Bu, 0xE048238Fu}, aEnd})},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		PDS_VERTEX_STREAM& s0 = AddStream(ps.get(), 0x1000u, 8);
		s0.ui32Limit = c.ui32Limit0;
		AddElement(&s0, 0, 4, 0);
		AddElement(&s0, 4, 4, 1);
		PDS_VERTEX_STREAM& s1 = AddStream(ps.get(), 0x2000u, 8);
		s1.ui32Limit = c.ui32Limit1;
		s1.bInstanceRate = c.bSecondInstanceRate;
		AddElement(&s1, 0, 4, 2);
		AddElement(&s1, 4, 4, 3);
		ps->bGuardFirstOnly = c.bFirstOnly;
		const Program p = RunThreePass(Guarded(ps.get()), true);
		ASSERT_EQ(p.aui32Data.size(), 32 + c.aLimits.size()) << c.pszName;
		EXPECT_EQ(Words(p.aui32Data.begin() + 32, p.aui32Data.end()), c.aLimits) << c.pszName;
		EXPECT_EQ(Words(p.aui32Code.begin(), p.aui32Code.begin() + 4), kOpening) << c.pszName;
		EXPECT_EQ(Words(p.aui32Code.begin() + 4, p.aui32Code.end()), c.aCode) << c.pszName;
		EXPECT_EQ(ps->ui32TempCount, 10u) << c.pszName;
		ExpectReferencesWritten(p, c.pszName);
	}
}

// The hardware base with the instance index opens with 0x91207041; the pair register moves to
// 0x8A and the pair write reads hardware slot 69; computed indices start at 0x8A or 0x8B (a
// stream fetching with the hardware index still rounds the next register up to even, as in the
// plain program).
TEST(PdsGuarded, OpeningPairAndTemporaries)
{
	struct Case
	{
		const char* pszName;
		uint32_t bHardwareBase, bInstanceIndex, bVertexIndex, bPair, bDirect;
		Words aCode;
		uint32_t ui32Temps;
	};
	const Case aCases[] = {
		{"hardware base and instance index, pair", 1, 1, 0, 1, 0,
		 Cat({{0x91207041u}, kOpening, {0xE0080083u, 0xF0084001u, 0xF00A4501u, 0xFC000002u, 0xD3000000u}}),
		 12},
		{"hardware base with the vertex index only: no opening add", 1, 0, 1, 0, 0,
		 Cat({kOpening, {0xE0080083u, 0x91203000u, 0xF0084001u, 0xFC000002u, 0xD3000000u}}), 10},
		{"instance index without the hardware base", 0, 1, 0, 0, 0,
		 Cat({kOpening, {0xE0080083u, 0xF0084001u, 0xFC000002u, 0xD3000000u}}), 10},
		{"direct stream takes register 0x8A", 0, 0, 0, 0, 1,
		 Cat({kOpening, {0xD1A80000u, 0xE0094083u, 0xFC000002u, 0xD3000000u}}), 11},
		{"direct stream after the pair register takes 0x8B", 0, 0, 0, 1, 1,
		 Cat({kOpening, {0xD1AC0000u, 0xE0096083u, 0xF0084501u, 0xFC000002u, 0xD3000000u}}), 12},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0x4000u, 8);
		s.bDirect = c.bDirect;
		AddElement(&s, 0, 4, 0);
		ps->bHardwareBase = c.bHardwareBase;
		ps->bInstanceIndex = c.bInstanceIndex;
		ps->ui32InstanceIndexRegister = 1;
		ps->bVertexIndex = c.bVertexIndex;
		ps->bPairWrite = c.bPair;
		const Program p = RunThreePass(Guarded(ps.get()));
		EXPECT_EQ(p.aui32Code, c.aCode) << c.pszName;
		EXPECT_EQ(ps->ui32TempCount, c.ui32Temps) << c.pszName;
	}
}

// A guarded element of a computed index compares that register; the limit and the rest of
// the data are the plain program's.
TEST(PdsGuarded, ComputedIndexIsCompared)
{
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0x4000u, 8);
	s.i32Shift = 2;
	s.ui32Limit = 7;
	AddElement(&s, 0, 4, 0);
	ps->bVertexIndex = 1;
	const Program p = RunThreePass(Guarded(ps.get()));
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u, 8u, X, 0x4000u, 0, 0x1u, 0, 0x80000000u, 7u}));
	EXPECT_EQ(p.aui32Code,
	          Cat({kOpening, {0x500407CAu}, GuardedFetch(0x8A, 9, 0xE0090083u),
	               {0xF0084001u, 0xFC000002u, 0xD3000000u}}));
	EXPECT_EQ(ps->ui32TempCount, 11u);
}

TEST(PdsGuarded, RefusesWhatItCannotEncode)
{
	struct Case
	{
		const char* pszName;
		void (*pfnBuild)(PDS_VERTEX_SHADER_PROGRAM*);
		PDS_STATUS eStatus;
	};
	const Case aCases[] = {
		{"a limit past word 0x7F: the element blocks fill 128 words",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 PDS_VERTEX_STREAM& s = AddStream(ps, 0, 64);
			 s.ui32Limit = 5;
			 for (uint16_t e = 0; e < 16; e++)
			 {
				 AddElement(&s, 4u * e, 4, e);
			 }
		 },
		 PDS_STATUS_DATA_TOO_LARGE},
		{"twelve divided streams from 0x8A run past the index temporaries",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 for (uint32_t i = 0; i < 12; i++)
			 {
				 PDS_VERTEX_STREAM& s = AddStream(ps, 0, 4);
				 s.ui32Multiplier = 3;
				 AddElement(&s, 0, 4, 0);
			 }
		 },
		 PDS_STATUS_TOO_MANY_TEMPS},
		{"33 streams", [](PDS_VERTEX_SHADER_PROGRAM* ps) { ps->ui32StreamCount = 33; }, PDS_STATUS_BAD_COUNT},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		c.pfnBuild(ps.get());
		EXPECT_EQ(PDSCheckVertexShaderProgramGuarded(ps.get()), c.eStatus) << c.pszName;
		ExpectRefusedInEveryMode(PDSGenerateVertexShaderProgramGuarded, ps.get(), 160, c.pszName);
	}
	// The same limited stream with 15 elements leaves room for its limit at word 120.
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s = AddStream(ps.get(), 0, 64);
	s.ui32Limit = 5;
	for (uint16_t e = 0; e < 15; e++)
	{
		AddElement(&s, 4u * e, 4, e);
	}
	const Program p = RunThreePass(Guarded(ps.get()));
	ASSERT_EQ(p.aui32Data.size(), 121u);
	EXPECT_EQ(p.aui32Data[120], 5u);
}

// Many description shapes with and without limits: no pass leaves its segment, every word the
// code names is written, and each guard's limit word holds its stream's limit.
TEST(PdsGuarded, MixedStreamsStayInsideTheirSegments)
{
	TestRandom Next(777);
	for (int iRound = 0; iRound < 300; iRound++)
	{
		auto ps = NewProgram();
		const uint32_t ui32Streams = 1 + Next(5);
		for (uint32_t s = 0; s < ui32Streams; s++)
		{
			PDS_VERTEX_STREAM& st = AddStream(ps.get(), 0x10000u * s, 4 + 4 * Next(8));
			st.bDirect = Next(5) == 0;
			st.bInstanceRate = Next(6) == 0;
			st.ui32Multiplier = Next(3) == 0 ? 1 + Next(100) : 0;
			st.i32Shift = static_cast<int32_t>(Next(7)) - 3;
			st.ui32Limit = Next(2) * (1 + Next(1000));
			const uint32_t ui32Elements = Next(3);
			AddRandomElements(Next, &st, ui32Elements);
		}
		SetRandomIndexWords(Next, ps.get());
		ps->bGuardFirstOnly = Next(2);
		ASSERT_EQ(PDSCheckVertexShaderProgramGuarded(ps.get()), PDS_STATUS_OK) << "round " << iRound;
		const Program p = RunThreePass(Guarded(ps.get()), Next(2) == 1);
		ExpectReferencesWritten(p, "guarded");
		for (size_t i = 0; i + 1 < p.aui32Code.size(); i++)
		{
			if (p.aui32Code[i + 1] == 0xB3040108u)
			{
				const uint32_t ui32LimitWord = (p.aui32Code[i] >> 14) & 0xFFu;
				ASSERT_LT(ui32LimitWord, p.aui32Data.size());
				EXPECT_NE(p.aui32Data[ui32LimitWord], 0u) << "a guard compares against a limit of 0";
			}
		}
		if (HasFailure())
		{
			FAIL() << "round " << iRound;
		}
	}
}
