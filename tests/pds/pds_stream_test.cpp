// Stream program and PDSSpillConst: the packed data segment, the spill block past 128 words
// with its loads, and, for every program, the fetches read back as the GPU would see them after
// the loads: each element's stride, address and control word.
#include <gtest/gtest.h>

#include <vector>

#include "pds/pds_programs.h"
#include "pds_test_util.h"
#include "pds_vertex_util.h"

using namespace pdstest;

namespace
{
// The data pass writes the spill block right after the data segment.
Generator Stream(PDS_VERTEX_SHADER_PROGRAM* ps)
{
	return {[ps](uint32_t* p, PDS_GENERATE_MODE m) { return PDSGenerateVertexStreamProgram(ps, p, m); },
	        [ps] { return ps->ui32DataSize + PDS_SPILL_UNIT_WORDS * ps->ui32SpillUnits; },
	        [ps] { return ps->ui32CodeSize; }};
}

uint64_t SpillAddress(const PDS_VERTEX_SHADER_PROGRAM& s)
{
	return (static_cast<uint64_t>(s.ui32SpillAddressHigh) << 32) | s.ui32SpillAddressLow;
}

// Runs the program's loads against the spill block and resolves what each index-driven DMA
// reads: data words below 0x80, registers from 0x80 on.
struct FETCH
{
	uint32_t ui32Stride, ui32Multiplier, ui32Control;
	uint64_t ui64Address;
};

std::vector<FETCH> ResolveFetches(const PDS_VERTEX_SHADER_PROGRAM& s, const Program& p)
{
	const uint32_t ui32DataSize = s.ui32DataSize;
	std::vector<uint32_t> aRegisters(64, UNWRITTEN);
	const uint64_t ui64Spill = SpillAddress(s);
	for (uint32_t w : p.aui32Code)
	{
		if ((w & 0xFF800000u) != pds_loadop::LOAD64)
		{
			continue;
		}
		const uint32_t ui32Slot = pds_loadop::SLOT.Get(w);
		EXPECT_LT(2 * ui32Slot + 1, ui32DataSize);
		const uint32_t ui32Low = p.aui32Data[2 * ui32Slot], ui32High = p.aui32Data[2 * ui32Slot + 1];
		const uint64_t ui64Address = (static_cast<uint64_t>(pds_load::ADDR_HI.Get(ui32High)) << 32) | ui32Low;
		const uint32_t ui32Units = pds_load::B_COUNT.Get(ui32High);
		const uint32_t ui32Dest = pds_load::B_DEST.Get(ui32High);
		EXPECT_GE(ui64Address, ui64Spill);
		const uint32_t ui32From = static_cast<uint32_t>((ui64Address - ui64Spill) / 4);
		for (uint32_t i = 0; i < 2 * ui32Units; i++)
		{
			EXPECT_LT(ui32DataSize + ui32From + i, p.aui32Data.size()) << "load reads past the spill block";
			EXPECT_LT(2 * ui32Dest + i, 64u);
			if (ui32DataSize + ui32From + i < p.aui32Data.size() && 2 * ui32Dest + i < 64)
			{
				aRegisters[2 * ui32Dest + i] = p.aui32Data[ui32DataSize + ui32From + i];
			}
		}
	}
	auto Read = [&](uint32_t ui32Location) {
		if (ui32Location < 0x80)
		{
			EXPECT_LT(ui32Location, ui32DataSize);
			return ui32Location < ui32DataSize ? p.aui32Data[ui32Location] : UNWRITTEN;
		}
		return aRegisters[ui32Location - 0x80];
	};
	std::vector<FETCH> aFetches;
	for (uint32_t w : p.aui32Code)
	{
		if ((w >> 28) != pds_idxdma::OPCODE)
		{
			continue;
		}
		const uint32_t ui32Stride = pds_idxdma::STRIDE.Get(w), ui32Base = 2 * pds_idxdma::BASE.Get(w);
		const uint32_t ui32Control = 2 * pds_idxdma::CONTROL.Get(w);
		EXPECT_LT(ui32Control, ui32DataSize) << "control words stay in the data segment";
		aFetches.push_back({Read(ui32Stride), Read(ui32Stride | 1u), Read(ui32Control),
		                    Read(ui32Base) | (static_cast<uint64_t>(Read(ui32Base + 1)) << 32)});
	}
	return aFetches;
}

// Every element is fetched, in order, with its stream's stride and multiplier, its address and
// its destination.
void ExpectFetchesMatch(const PDS_VERTEX_SHADER_PROGRAM& s, const Program& p, const char* pszWhat)
{
	const std::vector<FETCH> aFetches = ResolveFetches(s, p);
	size_t k = 0;
	for (uint32_t i = 0; i < s.ui32StreamCount; i++)
	{
		const PDS_VERTEX_STREAM& st = s.asStreams[i];
		for (uint32_t e = 0; e < st.ui32ElementCount; e++, k++)
		{
			ASSERT_LT(k, aFetches.size()) << pszWhat;
			EXPECT_EQ(aFetches[k].ui32Stride, st.ui32Stride) << pszWhat << " fetch " << k;
			EXPECT_EQ(aFetches[k].ui32Multiplier, st.ui32Multiplier) << pszWhat << " fetch " << k;
			EXPECT_EQ(aFetches[k].ui64Address, st.ui64BaseAddress + st.asElements[e].ui32Offset)
				<< pszWhat << " fetch " << k;
			EXPECT_EQ(pds_dmactl::DEST.Get(aFetches[k].ui32Control), st.asElements[e].ui16Register)
				<< pszWhat << " fetch " << k;
		}
	}
	EXPECT_EQ(k, aFetches.size()) << pszWhat;
}
// ui32Streams streams of ui32PerStream four-byte elements each.
void AddStreams(PDS_VERTEX_SHADER_PROGRAM* ps, uint32_t ui32Streams, uint32_t ui32PerStream, uint32_t ui32Multiplier)
{
	for (uint32_t s = 0; s < ui32Streams; s++)
	{
		PDS_VERTEX_STREAM& st = AddStream(ps, 0x10000u * s, 16);
		st.ui32Multiplier = ui32Multiplier;
		for (uint32_t e = 0; e < ui32PerStream; e++)
		{
			AddElement(&st, 4 * e, 4, static_cast<uint16_t>(e));
		}
	}
}
}  // namespace

TEST(PdsSpillConst, DataUpToTheLimitThenTheSpillBlock)
{
	std::vector<uint32_t> aData(130, UNWRITTEN), aSpill(4, UNWRITTEN);
	uint32_t ui32Next = 123, ui32NextSpill = 0;
	EXPECT_EQ(PDSSpillConst(aData.data(), aSpill.data(), 1, 2, &ui32Next, &ui32NextSpill), 124u);
	EXPECT_EQ(aData[123], UNWRITTEN) << "the skipped odd word is left alone";
	EXPECT_EQ(PDSSpillConst(aData.data(), aSpill.data(), 3, 4, &ui32Next, &ui32NextSpill), 126u);
	EXPECT_EQ(ui32Next, 128u);
	EXPECT_EQ(PDSSpillConst(aData.data(), aSpill.data(), 5, 6, &ui32Next, &ui32NextSpill), PDS_SPILLED | 0u);
	EXPECT_EQ(PDSSpillConst(aData.data(), aSpill.data(), 7, 8, &ui32Next, &ui32NextSpill), PDS_SPILLED | 2u);
	EXPECT_EQ(ui32Next, 128u);
	EXPECT_EQ(ui32NextSpill, 4u);
	EXPECT_EQ(Words(aData.begin() + 124, aData.end()), (Words{1, 2, 3, 4, X, X}));
	EXPECT_EQ(aSpill, (Words{5, 6, 7, 8}));
	// Counting only.
	ui32Next = 127;
	ui32NextSpill = 0;
	EXPECT_EQ(PDSSpillConst(nullptr, nullptr, 0, 0, &ui32Next, &ui32NextSpill), PDS_SPILLED | 0u);
	EXPECT_EQ(ui32NextSpill, 2u);
}

TEST(PdsStream, OneStreamOneElement)
{
	auto ps = NewProgram();
	AddElement(&AddStream(ps.get(), 0x0000000500001000ull, 12), 0, 12, 0);
	const Program p = RunThreePass(Stream(ps.get()));
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u, 0x80000003u, 0, 12u, 0, 0x1000u, 0x5u}));
	EXPECT_EQ(p.aui32Code, (Words{0xE01000C1u, 0xFC000002u, 0xD3000000u}));
	EXPECT_EQ(ps->ui32TempCount, 2u);
	EXPECT_EQ(ps->ui32SpillUnits, 0u);
	ExpectReferencesWritten(p, "stream");
}

// Two words per element against the plain program's eight; index words and trailing words as
// in the plain program.
TEST(PdsStream, PackedLayoutWithIndicesAndTrailingWords)
{
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s0 = AddStream(ps.get(), 0x1000u, 16);
	AddElement(&s0, 0, 8, 4);
	AddElement(&s0, 8, 8, 6, PDS_VERTEX_ELEMENT_FORMATTED_2);
	PDS_VERTEX_STREAM& s1 = AddStream(ps.get(), 0x2000u, 32);
	s1.bInstanceRate = 1;
	s1.ui32Multiplier = 0x5556u;
	s1.i32Shift = 1;
	AddElement(&s1, 4, 4, 8);
	ps->bVertexIndex = 1;
	ps->ui32VertexIndexRegister = 0;
	ps->bInstanceIndex = 1;
	ps->ui32InstanceIndexRegister = 1;
	ps->ui32InstanceStep = 3;
	ps->ui32BaseValue = 7;
	ps->bPairWrite = 1;
	const Program p = RunThreePass(Stream(ps.get()), true);
	EXPECT_EQ(p.aui32Data, (Words{0x1000u, 0x8u,
	                              // element control slots
	                              0x8002u, 0, 0x2000D008u, 0, 0x10001u, 0,
	                              // vertex index, {step, instance index}, pair
	                              0x0u, 0, 3u, 0x2001u, 0x80000000u, 0,
	                              // {stride, multiplier} and addresses per stream, base value
	                              16u, 0, 0x1000u, 0, 0x1008u, 0, 32u, 0x5556u, 0x2004u, 0, 7u, 0}));
	EXPECT_EQ(p.aui32Code, (Words{0xE0380201u, 0xE0380242u,
	                              0xD1900000u, 0xD1940000u, 0x00AC0C22u, 0xA0881C22u, 0xA0881FE2u, 0x90062104u,
	                              0xE05082C3u,
	                              0xF0084001u, 0x9002A041u, 0xF00B4001u, 0xF00C4101u, 0xFC000002u, 0xD3000000u}));
	EXPECT_EQ(ps->ui32TempCount, 6u);
	ExpectReferencesWritten(p, "stream");
	ExpectFetchesMatch(*ps, p, "stream");
}

// 39 elements in two streams: the control words, the vertex-index word and the four load
// descriptors fill the data segment before the operands, 19 operands still fit, and the other
// 22 go to a spill block of three 64-byte units loaded into registers from 0x84.
TEST(PdsStream, DataPast128WordsGoesToTheSpillBlock)
{
	auto ps = NewProgram();
	PDS_VERTEX_STREAM& s0 = AddStream(ps.get(), 0x100000000ull, 64);
	for (uint16_t e = 0; e < 20; e++)
	{
		AddElement(&s0, 4u * e, 4, e);
	}
	PDS_VERTEX_STREAM& s1 = AddStream(ps.get(), 0x300000u, 16);
	s1.bInstanceRate = 1;
	s1.ui32Multiplier = 3;
	for (uint16_t e = 0; e < 19; e++)
	{
		AddElement(&s1, 4u * e, 4, static_cast<uint16_t>(20 + e));
	}
	ps->bVertexIndex = 1;
	ps->ui32VertexIndexRegister = 63;
	ps->ui32SpillAddressLow = 0x00040000u;
	ps->ui32SpillAddressHigh = 0x2u;
	const Program p = RunThreePass(Stream(ps.get()));
	EXPECT_EQ(ps->ui32DataSize, 128u);
	EXPECT_EQ(ps->ui32SpillUnits, 3u);
	EXPECT_EQ(ps->ui32SpillRegister, 0x84u);
	EXPECT_EQ(ps->ui32TempCount, 48u);
	ASSERT_EQ(p.aui32Data.size(), 128u + 48u);

	// Form-B descriptors of 6, 6, 6 and 4 units into register units 2, 8, 14 and 20; the last
	// one is marked last.
	EXPECT_EQ(Words(p.aui32Data.begin() + 2, p.aui32Data.begin() + 10),
	          (Words{0x00040000u, 0x11C02u, 0x00040030u, 0x41C02u, 0x00040060u, 0x71C02u, 0x00040090u, 0xA0802u}));
	EXPECT_EQ(p.aui32Data[88], 63u << 13 | 0x80000000u) << "vertex-index control word";
	EXPECT_EQ(Words(p.aui32Data.begin() + 90, p.aui32Data.begin() + 94), (Words{64u, 0, 0, 1u}));
	EXPECT_EQ(Words(p.aui32Data.begin() + 126, p.aui32Data.begin() + 128), (Words{4u * 17, 1u}));
	// The spill block: stream 0's last two addresses, stream 1's {stride, multiplier}, its 19
	// addresses, then zero padding to the 64-byte unit.
	const Words aSpill(p.aui32Data.begin() + 128, p.aui32Data.end());
	EXPECT_EQ(Words(aSpill.begin(), aSpill.begin() + 8), (Words{4u * 18, 1u, 4u * 19, 1u, 16u, 3u, 0x300000u, 0}));
	EXPECT_EQ(Words(aSpill.begin() + 42, aSpill.end()), (Words{0x300000u + 4 * 18, 0, 0, 0, 0, 0}));

	ASSERT_EQ(p.aui32Code.size(), 5u + 20 + 3 + 19 + 3);
	EXPECT_EQ(Words(p.aui32Code.begin(), p.aui32Code.begin() + 5),
	          (Words{0xD0000001u, 0xD0000002u, 0xD0000003u, 0xD0000004u, 0xD1000000u}));
	EXPECT_EQ(p.aui32Code[5], 0xE1680B85u) << "stream 0, element 0: all in the data segment";
	EXPECT_EQ(p.aui32Code[5 + 18], 0xE1681097u) << "stream 0, element 18: address in registers 0x84-0x85";
	EXPECT_EQ(Words(p.aui32Code.begin() + 25, p.aui32Code.begin() + 28), (Words{0xD1880000u, 0xD18C0000u, 0x044C0C11u}))
		<< "the multiplier is read from register 0x89";
	EXPECT_EQ(p.aui32Code[28], 0xE2205159u) << "stream 1, element 0: stride in 0x88, address in 0x8A-0x8B";
	EXPECT_EQ(Words(p.aui32Code.end() - 3, p.aui32Code.end()), (Words{0xF0584001u, 0xFC000002u, 0xD3000000u}));
	ExpectFetchesMatch(*ps, p, "spilled");
}

TEST(PdsStream, Refusals)
{
	struct Case
	{
		const char* pszName;
		void (*pfnBuild)(PDS_VERTEX_SHADER_PROGRAM*);
		PDS_STATUS eStatus;
	};
	const Case aCases[] = {
		{"surplus without a spill block",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddStreams(ps, 2, 20, 0); }, PDS_STATUS_DATA_TOO_LARGE},
		{"spill address not dword-aligned",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 AddStreams(ps, 2, 20, 0);
			 ps->ui32SpillAddressLow = 0x1002u;
		 },
		 PDS_STATUS_BAD_VALUE},
		{"spill address past 40 bits",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 AddStreams(ps, 2, 20, 0);
			 ps->ui32SpillAddressHigh = 0x100u;
		 },
		 PDS_STATUS_BAD_VALUE},
		{"control words alone overflow the data segment",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 AddStreams(ps, 2, 32, 0);
			 ps->ui32SpillAddressLow = 0x1000u;
		 },
		 PDS_STATUS_DATA_TOO_LARGE},
		{"spill block past the registers a load reaches",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) {
			 AddStreams(ps, 8, 5, 3);
			 ps->ui32SpillAddressLow = 0x1000u;
		 },
		 PDS_STATUS_TOO_MANY_TEMPS},
		{"element kind 5",
		 [](PDS_VERTEX_SHADER_PROGRAM* ps) { AddElement(&AddStream(ps, 0, 4), 0, 4, 0, 5); }, PDS_STATUS_BAD_VALUE},
	};
	for (const Case& c : aCases)
	{
		auto ps = NewProgram();
		c.pfnBuild(ps.get());
		EXPECT_EQ(PDSCheckVertexStreamProgram(ps.get()), c.eStatus) << c.pszName;
		ExpectRefusedInEveryMode(PDSGenerateVertexStreamProgram, ps.get(), 256, c.pszName, true);
	}
}

// Many shapes, spilling or not: no pass leaves its segment (spill block included) and the
// fetches, read back after the loads, are exactly the elements.
TEST(PdsStream, MixedStreamsFetchTheirElements)
{
	TestRandom Next(4242);
	int iSpilled = 0;
	for (int iRound = 0; iRound < 300; iRound++)
	{
		auto ps = NewProgram();
		// A third of the rounds have enough elements to spill; 32 at most keep the spill
		// block within the registers a load reaches.
		const bool bBig = Next(3) == 0;
		const uint32_t ui32Streams = bBig ? 4 + Next(3) : 1 + Next(6);
		uint32_t ui32Total = 0;
		for (uint32_t s = 0; s < ui32Streams; s++)
		{
			PDS_VERTEX_STREAM& st = AddStream(ps.get(), 0x100000000ull * Next(4) + 0x10000u * s, 4 + 4 * Next(8));
			st.bDirect = Next(5) == 0;
			st.bInstanceRate = Next(2);
			st.ui32Multiplier = Next(3) == 0 ? 1 + Next(100) : 0;
			st.i32Shift = static_cast<int32_t>(Next(7)) - 3;
			uint32_t ui32Elements = bBig ? 6 + Next(3) : Next(6);
			ui32Elements = ui32Elements < 32 - ui32Total ? ui32Elements : 32 - ui32Total;
			ui32Total += ui32Elements;
			AddRandomElements(Next, &st, ui32Elements);
		}
		SetRandomIndexWords(Next, ps.get());
		ps->ui32SpillAddressLow = 0x8000u;
		ps->ui32SpillAddressHigh = 1;
		ASSERT_EQ(PDSCheckVertexStreamProgram(ps.get()), PDS_STATUS_OK) << "round " << iRound;
		const Program p = RunThreePass(Stream(ps.get()), Next(2) == 1);
		iSpilled += ps->ui32SpillUnits != 0;
		ExpectFetchesMatch(*ps, p, "mixed");
		if (HasFailure())
		{
			FAIL() << "round " << iRound;
		}
	}
	EXPECT_GT(iSpilled, 10) << "the rounds should exercise the spill path";
}
