// Vulkan-only programs: exact code and constant maps of the vertex-attribute and uniform
// programs, data-word placement that never overlaps or escapes the counted data segment,
// refusals that leave the caller's buffers alone, and the constant-map printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pds/doz_pds.h"
#include "pds/pds_print.h"
#include "pds_test_util.h"

using namespace pdstest;

// Found by argument lookup, so they live beside the record.
inline bool operator==(const VESK_PDS_CONST_MAP_ENTRY& a, const VESK_PDS_CONST_MAP_ENTRY& b)
{
	// The three payloads count whatever the type is, so a generator must leave unused payloads at
	// zero to match an entry built with E's defaults.
	return a.ui32Payload0 == b.ui32Payload0 && a.ui32Payload1 == b.ui32Payload1 &&
	       a.ui32Payload2 == b.ui32Payload2 && a.eType == b.eType && a.ui32Index == b.ui32Index;
}

// GoogleTest picks this up to print mismatched entries. The index goes out before std::hex and so
// stays decimal. The closing std::dec matters because the stream keeps its base, and later numbers
// in the same message would otherwise come out in hex.
inline std::ostream& operator<<(std::ostream& o, const VESK_PDS_CONST_MAP_ENTRY& e)
{
	return o << "{type " << e.eType << ", index " << e.ui32Index << ", 0x" << std::hex << e.ui32Payload0
	         << ", 0x" << e.ui32Payload1 << ", 0x" << e.ui32Payload2 << std::dec << "}";
}

namespace
{
using Entry = VESK_PDS_CONST_MAP_ENTRY;
using Entries = std::vector<Entry>;

constexpr uint32_t LIT32 = VESK_PDS_CONST_MAP_ENTRY_LITERAL32;
constexpr uint32_t SET = VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET;
constexpr uint32_t CBUF = VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER;
constexpr uint32_t SPECIAL = VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER;
constexpr uint32_t SHADER = VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR;
constexpr uint32_t VBUF = VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER;
constexpr uint32_t BASE = VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE;
constexpr uint32_t ZERO = VESK_PDS_CONST_MAP_ENTRY_ZEROING;

// {type, index, payloads}: the order tests read best in.
Entry E(uint32_t eType, uint32_t ui32Index, uint32_t p0 = 0, uint32_t p1 = 0, uint32_t p2 = 0)
{
	// The record stores its payloads first, so the arguments are reordered here: E(LIT32, 6,
	// 0x80000004u) becomes {0x80000004, 0, 0, LIT32, 6}.
	return {p0, p1, p2, eType, ui32Index};
}

// What one Run produced, copied out of its temporary buffers. Read the map through aEntries:
// sInfo.psEntries points into a vector that is gone once Run returns.
struct Output
{
	PDS_STATUS eStatus;
	PDS_PROGRAM_INFO sInfo;
	Words aCode;
	Entries aEntries;
	bool bGuardsIntact;
};

// Runs a generator into guarded buffers of the given capacities.
template <typename GEN>
Output Run(GEN pfnGenerate, uint32_t ui32CodeCapacity, uint32_t ui32EntryCapacity)
{
	// The code buffer and the entry array both carry guards, so a write just outside either one
	// shows up in bGuardsIntact.
	GuardedBuffer sCode(ui32CodeCapacity);
	const Entry sCanary = E(0xC0DECAFEu, 0xC0DECAFEu, 0xC0DECAFEu, 0xC0DECAFEu, 0xC0DECAFEu);
	// Two extra elements hold a canary before and after the usable range, which is why psEntries
	// starts at element 1 and entry i sits at aEntries[1 + i].
	std::vector<Entry> aEntries(ui32EntryCapacity + 2, sCanary);
	Output o{};
	o.sInfo.psEntries = aEntries.data() + 1;
	o.sInfo.ui32CodeCapacity = ui32CodeCapacity;
	o.sInfo.ui32EntryCapacity = ui32EntryCapacity;
	o.eStatus = pfnGenerate(sCode.Begin(), &o.sInfo);
	o.bGuardsIntact = sCode.GuardsIntact() && aEntries.front() == sCanary && aEntries.back() == sCanary;
	const Words aAll = sCode.Words();
	// The copy is clamped to the buffer, so a generator that reports more words than its capacity
	// makes a test fail instead of making this read out of bounds. The entries below are clamped
	// in the same way.
	o.aCode.assign(aAll.begin(), aAll.begin() + std::min<size_t>(o.sInfo.ui32CodeWords, aAll.size()));
	o.aEntries.assign(aEntries.begin() + 1, aEntries.begin() + 1 + std::min(o.sInfo.ui32EntryCount, ui32EntryCapacity));
	// Words past the reported count must still hold the fill pattern. After a refusal that reports
	// zero words this covers the whole buffer, which is how the refusal tests show that nothing
	// was written.
	for (uint32_t i = o.sInfo.ui32CodeWords; i < ui32CodeCapacity; i++)
	{
		EXPECT_EQ(aAll[i], UNWRITTEN) << "code word " << i << " written past the program";
	}
	// The same check for the map: entries from the reported count up to the capacity must still
	// equal the canary.
	for (uint32_t i = o.sInfo.ui32EntryCount; i < ui32EntryCapacity; i++)
	{
		EXPECT_TRUE(aEntries[1 + i] == sCanary) << "entry " << i << " written past the map";
	}
	return o;
}

// The lambda binds the program, because Run calls its generator with only the code pointer and the
// info record. RunUniform does the same for the other generator.
Output RunVertex(const PDS_VERTEX_ATTRIB_PROGRAM& s, uint32_t ui32Code, uint32_t ui32Entries)
{
	return Run([&s](uint32_t* c, PDS_PROGRAM_INFO* i) { return PDSGenerateVertexAttribProgram(&s, c, i); },
	           ui32Code, ui32Entries);
}

Output RunUniform(const PDS_UNIFORM_PROGRAM& s, uint32_t ui32Code, uint32_t ui32Entries)
{
	return Run([&s](uint32_t* c, PDS_PROGRAM_INFO* i) { return PDSGenerateUniformProgram(&s, c, i); },
	           ui32Code, ui32Entries);
}

// Data words the map fills: a 64-bit kind fills two.
uint32_t EntryWords(const Entry& e)
{
	// A literal or a base instance fills one word. Addresses fill a low and a high word, so
	// E(VBUF, 4, 1, 16) covers words 4 and 5.
	return (e.eType == LIT32 || e.eType == BASE) ? 1u : 2u;
}

// Every data word is filled at most once and lies within the counted data segment, and every
// data word the code names is filled by the map.
void ExpectMapCoversProgram(const Output& o)
{
	// Counts how often the map fills each data word. The range assert ahead of each increment
	// keeps the index below the reported data size.
	std::vector<int> aFilled(256, 0);
	for (const Entry& e : o.aEntries)
	{
		for (uint32_t w = 0; w < EntryWords(e); w++)
		{
			// A failed ASSERT returns from this helper only, not from the test that called it, so
			// a caller that wants to stop has to look at HasFailure itself.
			ASSERT_LT(e.ui32Index + w, o.sInfo.ui32DataWords) << e;
			EXPECT_EQ(aFilled[e.ui32Index + w]++, 0) << "data word " << e.ui32Index + w << " filled twice";
		}
	}
	// The range test comes first so that a word number beyond the data segment is never used to
	// index the counters.
	auto Named = [&](uint32_t ui32Word, uint32_t ui32Code) {
		EXPECT_TRUE(ui32Word < o.sInfo.ui32DataWords && aFilled[ui32Word] == 1)
			<< "code word 0x" << std::hex << ui32Code << " names unfilled data word " << std::dec << ui32Word;
	};
	for (uint32_t w : o.aCode)
	{
		// A DMA names its control by word and its address by pair. 0xF0060200 has control d[6] and
		// address slot 2, so words 6, 4 and 5 must be filled.
		if ((w >> 28) == pds_out::OPCODE && pds_out::KIND.Get(w) == pds_out::KIND_DMA)
		{
			Named(pds_out::DATA.Get(w), w);
			Named(2 * pds_out::SLOT.Get(w), w);
			Named(2 * pds_out::SLOT.Get(w) + 1, w);
		}
		else if ((w >> 28) == pds_idxdma::OPCODE)
		{
			// An indexed DMA names its stride by word, and its address and control by pair.
			// 0xE02C2187 names d[11], slot 6 and slot 7, which gives words 11, 12 and 14. Only the
			// low word of each pair is checked, because the map fills just the low half of the
			// control pair: word 15 stays empty here.
			Named(pds_idxdma::STRIDE.Get(w), w);
			Named(2 * pds_idxdma::BASE.Get(w), w);
			Named(2 * pds_idxdma::CONTROL.Get(w), w);
		}
		else if ((w >> 28) == pds_out::OPCODE && pds_out::KIND.Get(w) != pds_out::KIND_FENCE &&
		         pds_out::SLOT.Get(w) < 64)
		{
			// For the remaining kinds a slot below 64 names a data pair, such as slot 0 for the
			// task words in the kick 0xFC000002. The index writes, such as 0xF0024001, use slot
			// 64, which the printer shows as hw.index, so they have no pair to look up.
			Named(2 * pds_out::SLOT.Get(w), w);
		}
	}
}

// Task words shared by the vertex cases. The printer decodes 0x18 in the second word as 12 temps
// with sample rate 0 and flag 0.
constexpr uint32_t TASK0 = 0x00000000u, TASK1 = 0x00000018u;
}  // namespace

// ---------------------------------------------------------------------------------------------

namespace
{
// One row of the vertex table: the inputs first, then the exact code, map and data size they must
// give. Entry order matters, since the maps are compared as vectors.
struct VertexCase
{
	const char* pszName;
	std::vector<PDS_VERTEX_ATTRIB> aAttribs;
	uint32_t ui32Flags;
	uint16_t ui16VertexRegister, ui16InstanceRegister;
	Words aCode;
	Entries aEntries;
	// One past the highest word in use. A strided block counts in full, including the empty upper
	// half of its control pair, so a lone strided attribute gives 8 although its last filled word
	// is 6.
	uint32_t ui32DataWords;
};

// An attribute reads {offset, stride, instance rate, dwords, register, binding}. A strided one at
// position p has its stride in word 8p+3, its address at 8p+4 and its control at 8p+6. A stride-0
// one takes three words of a free group of four. A control word holds the size in its low bits,
// the register from bit 13, and bit 31 on the last transfer: register 4 with 3 dwords is 0x8003.
const std::vector<VertexCase> kVertexCases = {
	{"nothing: kick only", {}, 0, 0, 0, {0xFC000002u, 0xD3000000u}, {E(SHADER, 0, TASK0, TASK1)}, 2},
	{"one stride-0 attribute takes the second nibble",
	 {{16, 0, 0, 4, 0, 1}}, 0, 0, 0,
	 {0xF0060200u, 0xFC000002u, 0xD3000000u},
	 {E(LIT32, 6, 0x80000004u), E(VBUF, 4, 1, 16), E(SHADER, 0, TASK0, TASK1)}, 7},
	{"vertex and instance index only; the instance index is last",
	 {}, PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX | PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX, 5, 6,
	 {0xF0024001u, 0xF0034001u, 0xFC000002u, 0xD3000000u},
	 {E(LIT32, 2, 0xA000u), E(LIT32, 3, 0x8000C001u), E(SHADER, 0, TASK0, TASK1)}, 4},
	{"one strided attribute and the vertex index",
	 {{0, 12, 0, 3, 4, 0}}, PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX, 0, 0,
	 {0xE00C0083u, 0xF0024001u, 0xFC000002u, 0xD3000000u},
	 {E(VBUF, 4, 0, 0), E(LIT32, 3, 12), E(LIT32, 6, 0x8003u), E(LIT32, 2, 0x80000000u),
	  E(SHADER, 0, TASK0, TASK1)}, 8},
	{"every flag, a stride-0 and an instance-rate strided attribute",
	 {{8, 0, 0, 2, 0, 2}, {4, 16, 1, 4, 2, 3}}, 0xF, 6, 7,
	 {0x90306041u, 0x90012041u, 0xF00A0400u, 0xE02C2187u, 0xF0024001u, 0xF0034001u, 0xFC000002u,
	  0xD3000000u},
	 {E(BASE, 4), E(LIT32, 10, 2), E(VBUF, 8, 2, 8), E(VBUF, 12, 3, 4), E(LIT32, 11, 16),
	  E(LIT32, 14, 0x4004u), E(LIT32, 2, 0xC000u), E(LIT32, 3, 0x8000E001u), E(SHADER, 0, TASK0, TASK1)},
	 16},
	{"stride-0 attributes before a strided one: its block at its own position is counted",
	 {{0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 2, 2}, {0, 4, 0, 1, 3, 3}}, 0, 0, 0,
	 {0xF0060200u, 0xF00A0400u, 0xF00E0600u, 0xE06C038Fu, 0xFC000002u, 0xD3000000u},
	 {E(LIT32, 6, 1), E(VBUF, 4, 0, 0), E(LIT32, 10, 0x2001u), E(VBUF, 8, 1, 0), E(LIT32, 14, 0x4001u),
	  E(VBUF, 12, 2, 0), E(VBUF, 28, 3, 0), E(LIT32, 27, 4), E(LIT32, 30, 0x80006001u),
	  E(SHADER, 0, TASK0, TASK1)},
	 32},
};
}  // namespace

TEST(PdsVertexAttrib, WorkedCases)
{
	for (const VertexCase& c : kVertexCases)
	{
		SCOPED_TRACE(c.pszName);
		PDS_VERTEX_ATTRIB_PROGRAM s{};
		s.aui32TaskWords[0] = TASK0;
		s.aui32TaskWords[1] = TASK1;
		// For the rows without attributes data() may be null, which goes with a count of zero.
		s.psAttribs = c.aAttribs.data();
		s.ui32AttribCount = static_cast<uint32_t>(c.aAttribs.size());
		s.ui32Flags = c.ui32Flags;
		s.ui16VertexIndexRegister = c.ui16VertexRegister;
		s.ui16InstanceIndexRegister = c.ui16InstanceRegister;
		// The buffers have the advertised maximum sizes, so the table also shows that those maxima
		// are large enough for each row.
		const Output o = RunVertex(s, PDSVertexAttribMaxCodeWords(s.ui32AttribCount),
		                           PDSVertexAttribMaxEntries(s.ui32AttribCount));
		ASSERT_EQ(o.eStatus, PDS_STATUS_OK);
		EXPECT_TRUE(o.bGuardsIntact);
		// The temp count is the same constant for each row, even for the one that only kicks.
		EXPECT_EQ(o.sInfo.ui32TempCount, PDS_VERTEX_ATTRIB_TEMPS);
		EXPECT_EQ(o.aCode, c.aCode);
		EXPECT_EQ(o.aEntries, c.aEntries);
		EXPECT_EQ(o.sInfo.ui32DataWords, c.ui32DataWords);
		ExpectMapCoversProgram(o);
	}
}

TEST(PdsVertexAttrib, ExactBuffersSufficeAndOneLessIsRefused)
{
	// Mixes two strided attributes, one of them per instance, with a stride-0 one, so both
	// instruction forms count towards the sizes.
	const PDS_VERTEX_ATTRIB aAttribs[] = {{0, 8, 0, 2, 0, 0}, {0, 0, 0, 4, 4, 1}, {4, 8, 1, 1, 8, 0}};
	PDS_VERTEX_ATTRIB_PROGRAM s{};
	s.psAttribs = aAttribs;
	s.ui32AttribCount = 3;
	s.ui32Flags = 0xF;
	// With every flag the program has six words besides one per attribute.
	const Output o = RunVertex(s, PDSVertexAttribMaxCodeWords(3), PDSVertexAttribMaxEntries(3));
	ASSERT_EQ(o.eStatus, PDS_STATUS_OK);
	// The code maximum is reached exactly: three attributes and six fixed words make nine.
	EXPECT_EQ(o.sInfo.ui32CodeWords, PDSVertexAttribMaxCodeWords(3));
	const uint32_t ui32Code = o.sInfo.ui32CodeWords, ui32Entries = o.sInfo.ui32EntryCount;
	EXPECT_EQ(RunVertex(s, ui32Code, ui32Entries).eStatus, PDS_STATUS_OK);
	// Shrinks one capacity at a time while the other stays exact, so each limit is shown to be
	// checked by itself.
	for (auto [c, e] : {std::pair<uint32_t, uint32_t>{ui32Code - 1, ui32Entries}, {ui32Code, ui32Entries - 1}})
	{
		const Output r = RunVertex(s, c, e);
		// Too small a buffer gives BAD_COUNT with the counts at zero, so a caller cannot mistake a
		// partial program for a usable one.
		EXPECT_EQ(r.eStatus, PDS_STATUS_BAD_COUNT);
		EXPECT_TRUE(r.bGuardsIntact);
		EXPECT_EQ(r.sInfo.ui32TempCount, 0u);
		EXPECT_EQ(r.sInfo.ui32CodeWords, 0u);
		EXPECT_EQ(r.sInfo.ui32EntryCount, 0u);
		EXPECT_TRUE(r.aEntries.empty());
	}
}

TEST(PdsVertexAttrib, RefusesWhatTheDataSegmentOrFieldsCannotHold)
{
	// Position 16 would need its block at word 8 x 16 = 128, just past the segment, so sixteen
	// strided attributes fit and the seventeenth does not.
	std::vector<PDS_VERTEX_ATTRIB> aStrided(17, PDS_VERTEX_ATTRIB{0, 4, 0, 1, 0, 0});
	// The task words use up the first group of four. That leaves 31 groups in 128 words, one for
	// each stride-0 attribute, and none for the 32nd.
	std::vector<PDS_VERTEX_ATTRIB> aConstant(32, PDS_VERTEX_ATTRIB{0, 0, 0, 1, 0, 0});
	// Sixteen strided blocks and fifteen triples leave one word of the 128.
	std::vector<PDS_VERTEX_ATTRIB> aFull(aStrided.begin(), aStrided.begin() + 16);
	// A strided block costs five words, because its control takes a whole pair, and a stride-0
	// attribute costs three. With the two task words that makes 16 x 5 + 15 x 3 + 2 = 127.
	aFull.insert(aFull.end(), aConstant.begin(), aConstant.begin() + 15);
	struct Case
	{
		const char* pszName;
		const PDS_VERTEX_ATTRIB* psAttribs;
		uint32_t ui32Count, ui32Flags;
		uint16_t ui16Register;
		PDS_STATUS eStatus;
	};
	// Flags 1, 3 and 9 ask for the vertex index alone, with the instance index, and with the base
	// instance. On the full layout the vertex index takes the only word left, so the other two
	// must be refused. Register 0x8000 shifted up by 13 would land on bit 28, outside the register
	// field.
	const Case aCases[] = {
		{"16 strided attributes fit", aStrided.data(), 16, 0xF, 0, PDS_STATUS_OK},
		{"a strided attribute at position 16", aStrided.data(), 17, 0, 0, PDS_STATUS_DATA_TOO_LARGE},
		{"31 stride-0 attributes fit", aConstant.data(), 31, 0, 0, PDS_STATUS_OK},
		{"no nibble left for the 32nd", aConstant.data(), 32, 0, 0, PDS_STATUS_DATA_TOO_LARGE},
		{"the last word for the vertex index", aFull.data(), 31, 1, 0, PDS_STATUS_OK},
		{"no word left for the instance index", aFull.data(), 31, 3, 0, PDS_STATUS_DATA_TOO_LARGE},
		{"no word left for the base instance", aFull.data(), 31, 9, 0, PDS_STATUS_DATA_TOO_LARGE},
		{"attributes without an array", nullptr, 1, 0, 0, PDS_STATUS_BAD_VALUE},
		{"an index register past the control word's field", nullptr, 0, 1, 0x8000, PDS_STATUS_BAD_VALUE},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		PDS_VERTEX_ATTRIB_PROGRAM s{};
		s.psAttribs = c.psAttribs;
		s.ui32AttribCount = c.ui32Count;
		s.ui32Flags = c.ui32Flags;
		s.ui16VertexIndexRegister = c.ui16Register;
		// Capacities follow the attribute count, so a refusal here comes from the data segment or
		// a field limit and not from a short buffer.
		const Output o = RunVertex(s, PDSVertexAttribMaxCodeWords(c.ui32Count),
		                           PDSVertexAttribMaxEntries(c.ui32Count));
		EXPECT_EQ(o.eStatus, c.eStatus);
		EXPECT_TRUE(o.bGuardsIntact);
		if (c.eStatus == PDS_STATUS_OK)
		{
			EXPECT_LE(o.sInfo.ui32DataWords, PDS_DATA_SEGMENT_LIMIT_WORDS);
			ExpectMapCoversProgram(o);
		}
		else
		{
			EXPECT_EQ(o.sInfo.ui32CodeWords, 0u);
			EXPECT_TRUE(o.aEntries.empty());
		}
	}
}

TEST(PdsVertexAttrib, AnyMixOfAttributesFillsEachDataWordOnceWithinTheSegment)
{
	// A fixed seed makes each run draw the same cases, so the case number in a failure message is
	// enough to reproduce it.
	uint32_t ui32Seed = 12345;
	auto Next = [&ui32Seed] {
		// The multiplication wraps at 32 bits, which unsigned arithmetic defines. Only the upper
		// 16 bits are handed out.
		ui32Seed = ui32Seed * 1103515245u + 12345u;
		return ui32Seed >> 16;
	};
	for (int iCase = 0; iCase < 1000; iCase++)
	{
		// Draws 0 to 16 attributes. Sixteen is the largest count that fits when they are all
		// strided, so each case is expected to succeed.
		std::vector<PDS_VERTEX_ATTRIB> aAttribs(Next() % 17);
		for (PDS_VERTEX_ATTRIB& a : aAttribs)
		{
			// Values in a braced list are evaluated left to right, so the draws land in the same
			// fields with each compiler. A stride of 0 comes from the second arm or from a draw
			// that is a multiple of 8, which keeps both attribute forms frequent.
			a = {static_cast<uint16_t>(Next() & 0xFF), static_cast<uint16_t>((Next() & 1) ? 4 * (Next() % 8) : 0),
			     static_cast<uint8_t>(Next() & 1), static_cast<uint8_t>(1 + Next() % 4),
			     static_cast<uint8_t>(Next() % 64), static_cast<uint8_t>(Next() % 16)};
		}
		PDS_VERTEX_ATTRIB_PROGRAM s{};
		s.psAttribs = aAttribs.data();
		s.ui32AttribCount = static_cast<uint32_t>(aAttribs.size());
		s.ui32Flags = Next() & 0xF;
		const Output o = RunVertex(s, PDSVertexAttribMaxCodeWords(s.ui32AttribCount),
		                           PDSVertexAttribMaxEntries(s.ui32AttribCount));
		ASSERT_EQ(o.eStatus, PDS_STATUS_OK) << iCase;
		ASSERT_TRUE(o.bGuardsIntact);
		ExpectMapCoversProgram(o);
		// Stops at the first bad case. The coverage helper records its failures without ending
		// this test, so they have to be asked for here.
		if (HasFailure())
		{
			FAIL() << "case " << iCase;
		}
	}
}

// ---------------------------------------------------------------------------------------------

namespace
{
// A set reads {set, dwords, register, primary}. Six dwords to register 0x10 give the control
// 0x90020006: 0x10 shifted up by 13 is 0x20000, plus the size. The task literals are filled in
// even when bTask is 0, and the map must then leave them out.
PDS_UNIFORM_PROGRAM OneSet(uint32_t bTask)
{
	PDS_UNIFORM_PROGRAM s{};
	s.ui32SetCount = 1;
	s.asSets[0] = {2, 6, 0x10, 1};
	s.bTask = bTask;
	s.aui32TaskLiteral[0] = 0x40u;
	s.aui32TaskLiteral[1] = 0x18u;
	return s;
}

// Two sets and nine buffers, eleven transfers in total. A buffer reads {type, dwords, register,
// index, offset}. The refusal test also starts from this program, so it has to stay acceptable as
// it stands.
PDS_UNIFORM_PROGRAM EveryBufferType()
{
	PDS_UNIFORM_PROGRAM s{};
	s.ui32SetCount = 2;
	s.asSets[0] = {0, 4, 0, 1};
	s.asSets[1] = {1, 2, 4, 0};
	s.uBufferCount = 9;
	s.asBuffers[0] = {VESK_PDS_BUFFER_ZEROING, 0, 8, 0, 0};
	s.asBuffers[1] = {VESK_PDS_BUFFER_CONSTANT, 8, 8, 3, 16};
	s.asBuffers[2] = {VESK_PDS_BUFFER_SPECIAL_1, 1, 16, 0, 0};
	// The second buffer of this type. The expected map numbers the two 0 and 1 in the second
	// payload, so this one shows that the generator counts them.
	s.asBuffers[3] = {VESK_PDS_BUFFER_SPECIAL_1, 1, 17, 0, 0};
	s.asBuffers[4] = {VESK_PDS_BUFFER_SPECIAL_2, 2, 18, 0, 0};
	// For this type the last field, 9, becomes the second payload of the map entry.
	s.asBuffers[5] = {VESK_PDS_BUFFER_SPECIAL_3, 1, 20, 0, 9};
	s.asBuffers[6] = {VESK_PDS_BUFFER_SPECIAL_4, 1, 21, 0, 0};
	s.asBuffers[7] = {VESK_PDS_BUFFER_SPECIAL_5, 1, 22, 0, 0};
	s.asBuffers[8] = {VESK_PDS_BUFFER_CONSTANT, 4, 24, 5, 2};
	// Becomes the second payload of the SPECIAL_2 entry, in place of a value from the buffer
	// record.
	s.ui32Special2SubIndex = 7;
	s.bTask = 1;
	s.aui32TaskLiteral[0] = 0x10u;
	s.aui32TaskLiteral[1] = 0x20u;
	return s;
}

struct UniformCase
{
	const char* pszName;
	PDS_UNIFORM_PROGRAM sProgram;
	Words aCode;
	Entries aEntries;
	uint32_t ui32DataWords;
};
}  // namespace

TEST(PdsUniform, WorkedCases)
{
	PDS_UNIFORM_PROGRAM sTaskOnly{};
	sTaskOnly.bTask = 1;
	sTaskOnly.aui32TaskLiteral[0] = 0x40u;
	// With n transfers the addresses fill words 0 to 2n-1, the task pair follows if there is one,
	// and then come n control words. Eleven transfers put the task at 22 and the controls at 24 to
	// 34, so 35 words. The last load or kick carries 0x04000000, and only the empty program needs
	// the separate end word 0xD3000000.
	const UniformCase aCases[] = {
		{"one set, no task", OneSet(0), {0xF4020000u},
		 {E(SET, 0, 2, 1), E(LIT32, 2, 0x90020006u)}, 3},
		{"one set and a task", OneSet(1), {0xF0040000u, 0xF4000102u},
		 {E(SET, 0, 2, 1), E(LIT32, 4, 0x90020006u), E(SHADER, 2, 0x40u, 0x18u)}, 5},
		{"two sets and every buffer type", EveryBufferType(),
		 {0xF0180000u, 0xF0190100u, 0xF01A0200u, 0xF01B0300u, 0xF01C0400u, 0xF01D0500u, 0xF01E0600u,
		  0xF01F0700u, 0xF0200800u, 0xF0210900u, 0xF0220A00u, 0xF4000B02u},
		 {E(SET, 0, 0, 1), E(LIT32, 24, 0x10000004u), E(SET, 2, 1, 0), E(LIT32, 25, 0x10008002u),
		  E(ZERO, 4), E(LIT32, 26, 0x10010000u), E(CBUF, 6, 3, 16, 8), E(LIT32, 27, 0x10010008u),
		  E(SPECIAL, 8, 1, 0), E(LIT32, 28, 0x10020001u), E(SPECIAL, 10, 1, 1), E(LIT32, 29, 0x10022001u),
		  E(SPECIAL, 12, 2, 7), E(LIT32, 30, 0x10024002u), E(SPECIAL, 14, 3, 9), E(LIT32, 31, 0x10028001u),
		  E(SPECIAL, 16, 4, 0), E(LIT32, 32, 0x1002A001u), E(SPECIAL, 18, 5, 0), E(LIT32, 33, 0x1002C001u),
		  E(CBUF, 20, 5, 2, 4), E(LIT32, 34, 0x90030004u), E(SHADER, 22, 0x10u, 0x20u)},
		 35},
		{"a task and nothing to load", sTaskOnly, {0xF4000002u}, {E(SHADER, 0, 0x40u, 0)}, 2},
		{"nothing at all still ends", PDS_UNIFORM_PROGRAM{}, {0xD3000000u}, {}, 0},
	};
	for (const UniformCase& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		// One transfer for each set and each buffer, which is the count the maximum-size helpers
		// take.
		const uint32_t a = c.sProgram.ui32SetCount + c.sProgram.uBufferCount;
		const Output o = RunUniform(c.sProgram, PDSUniformMaxCodeWords(a), PDSUniformMaxEntries(a));
		ASSERT_EQ(o.eStatus, PDS_STATUS_OK);
		EXPECT_TRUE(o.bGuardsIntact);
		EXPECT_EQ(o.aCode, c.aCode);
		EXPECT_EQ(o.aEntries, c.aEntries);
		EXPECT_EQ(o.sInfo.ui32DataWords, c.ui32DataWords);
		// Run clamps the copied code to the buffer, so comparing the two sizes catches a reported
		// count above the capacity.
		EXPECT_EQ(o.sInfo.ui32CodeWords, o.aCode.size());
		ExpectMapCoversProgram(o);
	}
}

TEST(PdsUniform, FullArraysAreServed)
{
	PDS_UNIFORM_PROGRAM s{};
	s.ui32SetCount = PDS_MAX_UNIFORM_SETS;
	for (uint32_t i = 0; i < PDS_MAX_UNIFORM_SETS; i++)
	{
		s.asSets[i] = {i, 4, 4 * i, 1};
	}
	s.uBufferCount = PDS_MAX_UNIFORM_BUFFERS;
	for (uint32_t j = 0; j < PDS_MAX_UNIFORM_BUFFERS; j++)
	{
		s.asBuffers[j] = {VESK_PDS_BUFFER_CONSTANT, 4, 32 + 4 * j, j, 0};
	}
	s.bTask = 1;
	const uint32_t a = PDS_MAX_UNIFORM_SETS + PDS_MAX_UNIFORM_BUFFERS;
	const Output o = RunUniform(s, PDSUniformMaxCodeWords(a), PDSUniformMaxEntries(a));
	ASSERT_EQ(o.eStatus, PDS_STATUS_OK);
	// Each transfer needs an address pair and a control word, and the task needs one more pair.
	// With 16 sets and 24 buffers that is 3 x 40 + 2 = 122 words, still within 128.
	EXPECT_EQ(o.sInfo.ui32DataWords, 3 * a + 2);
	EXPECT_LE(o.sInfo.ui32DataWords, PDS_DATA_SEGMENT_LIMIT_WORDS);
	EXPECT_EQ(o.aCode.back(), 0xF4002802u);  // the kick, with the task words in slot 40
	ExpectMapCoversProgram(o);
}

TEST(PdsUniform, RefusalsWriteNothing)
{
	struct Case
	{
		const char* pszName;
		// A plain function pointer is enough because the lambdas capture nothing. Each one spoils
		// a single property of a program that is otherwise accepted, so the status points at that
		// property.
		void (*pfnBreak)(PDS_UNIFORM_PROGRAM*);
		PDS_STATUS eStatus;
	};
	// Sizes sit below bit 12 and registers start at bit 13, so 0x1000 dwords and register 0x8000
	// are the first values that no longer fit. A zeroing buffer is accepted only once, as the
	// first buffer, and with a constant buffer after it.
	const Case aCases[] = {
		{"seventeen set loads", [](PDS_UNIFORM_PROGRAM* s) { s->ui32SetCount = PDS_MAX_UNIFORM_SETS + 1; },
		 PDS_STATUS_BAD_COUNT},
		{"25 buffers", [](PDS_UNIFORM_PROGRAM* s) { s->uBufferCount = 25; }, PDS_STATUS_BAD_COUNT},
		{"unknown buffer type", [](PDS_UNIFORM_PROGRAM* s) { s->asBuffers[5].ui16Type = 7; }, PDS_STATUS_BAD_VALUE},
		{"buffer size past the control word's field",
		 [](PDS_UNIFORM_PROGRAM* s) { s->asBuffers[1].ui16SizeDwords = 0x1000; }, PDS_STATUS_BAD_VALUE},
		{"set size past the control word's field",
		 [](PDS_UNIFORM_PROGRAM* s) { s->asSets[1].ui32SizeDwords = 0x1000; }, PDS_STATUS_BAD_VALUE},
		{"set register past the control word's field",
		 [](PDS_UNIFORM_PROGRAM* s) { s->asSets[0].ui32DestRegister = 0x8000; }, PDS_STATUS_BAD_VALUE},
		{"zeroing without a constant buffer after it",
		 [](PDS_UNIFORM_PROGRAM* s) {
			 // Both constant buffers have to change type, since either one alone would still
			 // satisfy the zeroing buffer.
			 s->asBuffers[1].ui16Type = VESK_PDS_BUFFER_SPECIAL_1;
			 s->asBuffers[8].ui16Type = VESK_PDS_BUFFER_SPECIAL_1;
		 },
		 PDS_STATUS_BAD_COMBINATION},
		{"zeroing after the first buffer",
		 [](PDS_UNIFORM_PROGRAM* s) { std::swap(s->asBuffers[0], s->asBuffers[1]); }, PDS_STATUS_BAD_COMBINATION},
		{"two zeroing buffers",
		 [](PDS_UNIFORM_PROGRAM* s) { s->asBuffers[7] = s->asBuffers[0]; }, PDS_STATUS_BAD_COMBINATION},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		PDS_UNIFORM_PROGRAM s = EveryBufferType();
		c.pfnBreak(&s);
		// Ample capacities, so that BAD_COUNT here means too many sets or buffers. Even 25 buffers
		// with two sets would need only 28 code words and 55 entries.
		const Output o = RunUniform(s, 40, 80);
		EXPECT_EQ(o.eStatus, c.eStatus);
		EXPECT_TRUE(o.bGuardsIntact);
		EXPECT_EQ(o.sInfo.ui32CodeWords, 0u);
		EXPECT_EQ(o.sInfo.ui32DataWords, 0u);
		EXPECT_TRUE(o.aEntries.empty());
	}
	const PDS_UNIFORM_PROGRAM s = EveryBufferType();
	// The exact need is 12 code words, eleven loads and the kick, and 23 entries, two for each
	// load and one for the task. One less of either is refused.
	EXPECT_EQ(RunUniform(s, 11, 23).eStatus, PDS_STATUS_BAD_COUNT);
	EXPECT_EQ(RunUniform(s, 12, 22).eStatus, PDS_STATUS_BAD_COUNT);
	EXPECT_EQ(RunUniform(s, 12, 23).eStatus, PDS_STATUS_OK);
}

// ---------------------------------------------------------------------------------------------

TEST(PdsConstMap, PrintsEveryKindAndSkipsUnknownOnes)
{
	// The last entry has a type the printer does not know, and the expected text has no line for
	// it. The NULL entry does get a line, a warning.
	const Entry aEntries[] = {
		E(VESK_PDS_CONST_MAP_ENTRY_LITERAL64, 4, 0x89ABCDEFu, 0x01234567u),
		E(LIT32, 6, 0x80000004u),
		E(VESK_PDS_CONST_MAP_ENTRY_TILE_BUFFER, 8, 1),
		E(VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS, 10, 2),
		E(SET, 12, 3, 1),
		E(SET, 14, 3, 0),
		E(VESK_PDS_CONST_MAP_ENTRY_PUSH_CONSTANTS, 16),
		E(CBUF, 18, 2, 0x1C, 4),
		E(SPECIAL, 20, 1, 3),
		E(SPECIAL, 22, 3, 9),
		E(SHADER, 0, 0x8u, 0),
		E(SHADER, 2, 0x8u, 0x200u),
		E(VBUF, 24, 1, 0x10),
		E(BASE, 26),
		E(ZERO, 28),
		E(VESK_PDS_CONST_MAP_ENTRY_NULL, 30),
		E(13, 32, 1, 2, 3),
	};
	PDS_PROGRAM_INFO sInfo{};
	// The cast is only there because psEntries is a pointer the generators write through. The
	// array is const, so the printer must do no more than read it.
	sInfo.psEntries = const_cast<Entry*>(aEntries);
	sInfo.ui32EntryCount = sizeof(aEntries) / sizeof(aEntries[0]);
	// A 64-bit value prints high half first, so payloads 0x8 and 0x200 give 0x20000000008. Buffer
	// offsets print in hex without a prefix, and the third special buffer shows sub-index 0
	// although its entry carries 9.
	const char* pszExpected =
		"c[4:5] := 0x0123456789abcdef\n"
		"c[6] := 0x80000004\n"
		"c[8:9] := tile_buffer[1]\n"
		"c[10:11] := num_work_groups[2]\n"
		"c[12:13] := descriptor_set[3] (primary)\n"
		"c[14:15] := descriptor_set[3] (secondary)\n"
		"c[16:17] := push_constants\n"
		"c[18:19] := const_buffer[2] +1c\n"
		"c[20:21] := special_buffer(1.3)\n"
		"c[22:23] := special_buffer(3.0)\n"
		"c[0] := shader_addr | 0x00000008\n"
		"c[2] := shader_addr | 0x20000000008\n"
		"c[24:25] := vertex_buffer[1] +10\n"
		"c[26] := base_instance\n"
		"c[28:29] := Zeroing for the const_buffers\n"
		"*** NULL (likely an erorr in codegen/pds/doz_pds)\n";

	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	PDSPrintConstMapToFile(psFile, &sInfo);
	// The text pointer and size are only valid after a flush or a close, so the stream is closed
	// before they are read. The buffer then belongs to the test, which frees it.
	fclose(psFile);
	EXPECT_EQ(std::string(pszText, uSize), pszExpected);
	free(pszText);

	testing::internal::CaptureStdout();
	PDSPrintConstMap(&sInfo);
	// Pushes out text still held by stdio so that the capture holds all of it before the
	// comparison.
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), pszExpected);
}

TEST(PdsConstMap, ADataSegmentBuiltFromTheMapListsWithItsRoles)
{
	// What the draw code does: every entry's value placed at its word; a vertex buffer bound at
	// 0x10'00000000 + 0x1000 x binding.
	const PDS_VERTEX_ATTRIB aAttribs[] = {{8, 0, 0, 2, 0, 2}, {4, 16, 1, 4, 2, 3}};
	PDS_VERTEX_ATTRIB_PROGRAM s{};
	s.aui32TaskWords[1] = TASK1;
	s.psAttribs = aAttribs;
	s.ui32AttribCount = 2;
	s.ui32Flags = PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX;
	const Output o = RunVertex(s, PDSVertexAttribMaxCodeWords(2), PDSVertexAttribMaxEntries(2));
	ASSERT_EQ(o.eStatus, PDS_STATUS_OK);
	// Starts at zero, so words that the map leaves out, such as 3 and 7 to 10, show up in the
	// listing as plain zeros.
	Words aData(o.sInfo.ui32DataWords, 0);
	for (const Entry& e : o.aEntries)
	{
		uint64_t ui64Value = 0;
		switch (e.eType)
		{
		case LIT32: ui64Value = e.ui32Payload0; break;
		case VBUF: ui64Value = 0x1000000000ull + 0x1000u * e.ui32Payload0 + e.ui32Payload1; break;
		// The shader address is combined with the first task word, and the second task word goes
		// into the upper half: 0x8000 in word 0 and 0x18 in word 1.
		case SHADER: ui64Value = 0x8000u | (static_cast<uint64_t>(e.ui32Payload1) << 32) | e.ui32Payload0; break;
		default: FAIL() << e;
		}
		aData[e.ui32Index] = static_cast<uint32_t>(ui64Value);
		if (EntryWords(e) == 2)
		{
			// Only two-word kinds write the upper half. Doing it for the stride literal at word 11
			// would put 0 over the address at word 12.
			aData[e.ui32Index + 1] = static_cast<uint32_t>(ui64Value >> 32);
		}
	}
	char* pszText = nullptr;
	size_t uSize = 0;
	FILE* psFile = open_memstream(&pszText, &uSize);
	ASSERT_NE(psFile, nullptr);
	// The printer gets only the two segments and no map, so the roles in the listing are worked
	// out from what the code names.
	PDSPrintProgram(psFile, aData.data(), static_cast<uint32_t>(aData.size()), o.aCode.data(),
	                static_cast<uint32_t>(o.aCode.size()));
	fclose(psFile);
	const std::string sText(pszText, uSize);
	free(pszText);
	// Ties the pieces together: binding 2 with offset 8 gives 0x1000002008 across d[4] and d[5],
	// and the control 0x4004 reads as register 2 with 4 dwords. The vertex index carries the last
	// mark because no instance index follows it.
	EXPECT_EQ(sText,
	          "data segment: 16 words\n"
	          "  d[  0]  0x00008000  task word 0: code address 0x00008000\n"
	          "  d[  1]  0x00000018  task word 1: temps 12, sample rate 0, flag 0\n"
	          "  d[  2]  0x80000000  write control: last, dst instance r0, low word\n"
	          "  d[  3]  0x00000000\n"
	          "  d[  4]  0x00002008  address 0x1000002008\n"
	          "  d[  5]  0x00000010  address (high)\n"
	          "  d[  6]  0x00000002  dma control: dst instance r0, 2 dwords\n"
	          "  d[  7]  0x00000000\n"
	          "  d[  8]  0x00000000\n"
	          "  d[  9]  0x00000000\n"
	          "  d[ 10]  0x00000000\n"
	          "  d[ 11]  0x00000010  stride 16 bytes\n"
	          "  d[ 12]  0x00003004  address 0x1000003004\n"
	          "  d[ 13]  0x00000010  address (high)\n"
	          "  d[ 14]  0x00004004  dma control: dst instance r2, 4 dwords\n"
	          "  d[ 15]  0x00000000\n"
	          "code segment: 5 words\n"
	          "  c[  0]  0xf0060200  out.dma control=d[6] address=s[2]\n"
	          "  c[  1]  0xe02c2187  dma.indexed stride=d[11] index=instance_index address=s[6] control=s[7]\n"
	          "  c[  2]  0xf0024001  out.write control=d[2] value=hw.index\n"
	          "  c[  3]  0xfc000002  out.kick task=s[0] alt end\n"
	          "  c[  4]  0xd3000000  end\n");
}
