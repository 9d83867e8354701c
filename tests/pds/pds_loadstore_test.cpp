// Library-internal load and store programs: words of every generator checked exactly, and the
// code read back the way the sequencer reads it (load words name the descriptor slots whose
// count, destination and last flag say what is loaded where; store words name the parameter
// words and registers of their store).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pds/pds_loadstore.h"
#include "pds_test_util.h"

using namespace pdstest;

namespace
{
// Bundles a program struct and its generator into the three callables RunThreePass needs. The
// lambdas keep the pointer ps, so the struct must outlive the Generator. They read the sizes when
// called, and so see what the sizes pass has just written back.
template <typename T>
Generator Simple(T* ps, uint32_t* (*pfn)(T*, uint32_t*, PDS_GENERATE_MODE))
{
	return {[ps, pfn](uint32_t* p, PDS_GENERATE_MODE m) { return pfn(ps, p, m); },
	        [ps] { return ps->ui32DataSize; }, [ps] { return ps->ui32CodeSize; }};
}

// What one load word of a program loads, read from its descriptor as the sequencer reads it.
struct Loaded
{
	// Taken from bit 23 of the load word, not from the descriptor. It decides how the descriptor's
	// destination and count are to be read.
	bool bForm32;
	uint32_t ui32Dest;   // 32-bit registers (form A) or 64-bit units (form B)
	uint32_t ui32Count;  // dwords (form A) or 64-bit units (form B)
	uint64_t ui64Address;
	// The descriptor stores the opposite sense, NOT_LAST, so a zero field there becomes true here.
	bool bLast;
	bool operator==(const Loaded& o) const
	{
		return bForm32 == o.bForm32 && ui32Dest == o.ui32Dest && ui32Count == o.ui32Count &&
		       ui64Address == o.ui64Address && bLast == o.bLast;
	}
};

// Lets gtest print a readable line when a comparison of Loaded values fails. The stream is put
// back to decimal after the address, so later numbers are not printed in hex.
std::ostream& operator<<(std::ostream& os, const Loaded& l)
{
	return os << (l.bForm32 ? "A" : "B") << " dest " << l.ui32Dest << " count " << l.ui32Count << " @0x" << std::hex
	          << l.ui64Address << std::dec << (l.bLast ? " last" : "");
}

// Walks the code in order and decodes the descriptor behind each load word, so tests can compare
// what is loaded instead of raw bits. For example 0xD0800002 names slot 2, which is data words 4
// and 5; with 0x4000 and 0x100 there, the result is one dword from 0x4000 into register 0.
std::vector<Loaded> Loads(const Program& p)
{
	std::vector<Loaded> a;
	for (uint32_t w : p.aui32Code)
	{
		// Both top bytes are loads: 0xD0 is the plain form, and 0xD8 is the one the block-list
		// program uses for its guarded block. Waits (0xD1) and the end word (0xD3) fall through
		// here.
		if ((w >> 24) != 0xD0 && (w >> 24) != 0xD8)
		{
			continue;
		}
		const uint32_t s = pds_loadop::SLOT.Get(w);
		// gtest's ASSERT macros need a void function, so a bad slot is reported with EXPECT and
		// then skipped by the test below, which keeps the reads inside the data.
		EXPECT_LT(2 * s + 1, p.aui32Data.size()) << std::hex << w;
		if (2 * s + 1 >= p.aui32Data.size())
		{
			continue;
		}
		const uint32_t lo = p.aui32Data[2 * s], hi = p.aui32Data[2 * s + 1];
		const bool bForm32 = (w & 0x00800000u) != 0;
		using namespace pds_load;
		// The high word packs the address bits above 32 with count, destination and flag, and the
		// two forms place the fields differently. In form B 0x81C00 is 16 << 15 for the
		// destination, 6 << 9 for the count and 0x1000 for more to follow; in form A 0x88100 is 34
		// << 14 and 1 << 8.
		a.push_back({bForm32, bForm32 ? A_DEST.Get(hi) : B_DEST.Get(hi), bForm32 ? A_COUNT.Get(hi) : B_COUNT.Get(hi),
		             (static_cast<uint64_t>(ADDR_HI.Get(hi)) << 32) | lo, NOT_LAST.Get(hi) == 0});
	}
	return a;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(PdsStoreList, InitialiserClearsItsFieldsOnly)
{
	PDS_STORE_LIST_PROGRAM s;
	// A nonzero fill makes a field that the initialiser forgets stand out, and shows which fields
	// it leaves alone.
	std::memset(&s, 0x5A, sizeof(s));
	uint32_t* pui32Output = s.pui32DataSegment;
	PDSInitStoreListProgram(&s);
	EXPECT_EQ(s.bFourRegisters, 0u);
	EXPECT_EQ(s.bMerge, 0u);
	EXPECT_EQ(s.pui64Addresses, nullptr);
	EXPECT_EQ(s.ui32EntryCount, 0u);
	EXPECT_EQ(s.psEntries, nullptr);
	EXPECT_EQ(s.ui32StoreDataSize + s.ui32DataSize + s.ui32CodeSize + s.ui32TempCount, 0u);
	// The data segment pointer belongs to the caller, so initialising must leave it as it was.
	EXPECT_EQ(s.pui32DataSegment, pui32Output);
}

namespace
{
// Byte addresses with nonzero bits above 32, so that the split into two words is exercised:
// 0x1234567000 becomes 0x34567000 and 0x12.
const uint64_t STREAMS[PDS_STORE_LIST_STREAMS] = {0x1234567000ull, 0x500000100ull, 0, 0};
// Entries 0 and 1 continue one another in stream 0; 2 and 3 share stream 1 and its stride but
// leave a gap.
const PDS_STORE_LIST_ENTRY ENTRIES[] = {
	{0, 0, 4, 32, 7}, {0, 4, 3, 32, 9}, {1, 2, 2, 16, 5}, {1, 6, 1, 16, 1}};

// Builds the four-entry program that the store list tests start from. The struct holds pointers to
// the namespace-scope arrays, so it can be returned by value; tests that swap in their own arrays
// must keep those alive while the struct is in use.
PDS_STORE_LIST_PROGRAM StoreList(bool bMerge, bool bFour)
{
	PDS_STORE_LIST_PROGRAM s;
	PDSInitStoreListProgram(&s);
	s.bMerge = bMerge;
	s.bFourRegisters = bFour;
	s.pui64Addresses = STREAMS;
	s.ui32EntryCount = 4;
	s.psEntries = ENTRIES;
	return s;
}

// Runs both halves of a store list: first the data for the stores, then the load and store program
// itself. The store words are returned through paStoreData and the program as the result.
Program StoreListPrograms(PDS_STORE_LIST_PROGRAM* ps, Words* paStoreData)
{
	// This pass has to come first, because it fills in ui32StoreDataSize, from which the buffer
	// below is sized.
	EXPECT_EQ(PDSGenerateStoreListData(ps, nullptr, PDS_GENERATE_SIZES), nullptr);
	GuardedBuffer b(ps->ui32StoreDataSize);
	// The generator returns one past the last word it wrote, so a match with End() shows that it
	// filled exactly the size it announced.
	EXPECT_EQ(PDSGenerateStoreListData(ps, b.Begin(), PDS_GENERATE_DATA_SEGMENT), b.End());
	EXPECT_TRUE(b.GuardsIntact());
	// The struct records where the data went. The buffer goes away when this helper returns, so
	// callers work on the copied words and must not follow this pointer.
	EXPECT_EQ(ps->pui32DataSegment, b.Begin());
	*paStoreData = b.Words();
	return RunThreePass(Simple(ps, PDSGenerateStoreListProgram));
}
}  // namespace

// Checks the exact words first and then decodes them, so that the store data and the program are
// shown to agree with each other. With three registers a store takes six data words: base address,
// start address and stride, then a zero.
TEST(PdsStoreList, MergedRunsDescriptorsParametersAndStores)
{
	PDS_STORE_LIST_PROGRAM s = StoreList(true, false);
	Words aStore;
	const Program p = StoreListPrograms(&s, &aStore);
	// Entries 0 and 1 make one run of 7 dwords; 2 and 3 stay apart.
	EXPECT_EQ(aStore, Words({0x34567000u, 0x2012u, 0x34567000u, 0x7812u, 32, 0,     //
	                         0x100u, 0x2005u, 0x108u, 0x202805u, 16, 0,              //
	                         0x100u, 0x2005u, 0x118u, 0x201805u, 16, 0}));
	// Three parameter words per store: offset in dwords, size << 9 and format << 24. The merged
	// run has 4 + 3 = 7 dwords, giving 0xE00, and keeps format 7 from its first entry; format 9 of
	// the second does not appear. Three zero words end the segment.
	EXPECT_EQ(p.aui32Data, Words({0, 0xE00u, 0x07000000u, 2, 0x400u, 0x05000000u, 6, 0x200u, 0x01000000u, 0, 0, 0}));
	// In 0x70031303 the fields are 3 registers, first register 0x13 and parameter word 3. Both the
	// register and the parameter index advance by three from store to store.
	EXPECT_EQ(p.aui32Code, Words({0x62031000u, 0x70031303u, 0x70031606u, 0xD3000000u}));
	// Three stores of three registers.
	EXPECT_EQ(s.ui32TempCount, 9u);

	// Read back: each store's descriptor pair names its stream's buffer and the run's start,
	// size and stream; each store word names its registers and parameter words.
	for (uint32_t k = 0; k < 3; k++)
	{
		const uint32_t w = p.aui32Code[k];
		EXPECT_EQ(pds_store::OP.Get(w), k == 0 ? pds_store::FIRST : pds_store::NEXT);
		uint32_t aui32Registers[4];
		// An ASSERT, since the checks that follow read the register array that this call fills.
		ASSERT_EQ(PDSStoreListRegisters(&s, k, aui32Registers), 3u);
		EXPECT_EQ(pds_store::REG.Get(w), aui32Registers[0]);
		EXPECT_EQ(aui32Registers[2], 0x12u + 3 * k);
		EXPECT_EQ(pds_store::COUNT.Get(w), 3u);
		// Index of the store's first parameter word; d holds the offset and d + 1 the size.
		const uint32_t d = pds_store::DATA.Get(w);
		EXPECT_EQ(p.aui32Data[d + 1] >> 9, (aStore[6 * k + 3] >> 12) & 0x1FFu) << "size in both programs";
		EXPECT_EQ((aStore[6 * k + 3] >> 21) & 3u, k == 0 ? 0u : 1u) << "stream";
		EXPECT_EQ(aStore[6 * k + 3] & 0x800u, 0x800u);
		EXPECT_EQ(aStore[6 * k + 1] & 0x2000u, 0x2000u);
		// Addresses have 40 bits: the low word, plus the low byte of the next one. The bits above
		// that byte hold flags, size and stream, and must be masked off.
		const uint64_t ui64Start = (static_cast<uint64_t>(aStore[6 * k + 3] & 0xFFu) << 32) | aStore[6 * k + 2];
		const uint64_t ui64Base = (static_cast<uint64_t>(aStore[6 * k + 1] & 0xFFu) << 32) | aStore[6 * k];
		// The parameter offset counts dwords and the addresses count bytes. For the second store
		// 0x500000108 - 0x500000100 = 8, which is 4 * 2.
		EXPECT_EQ(ui64Start - ui64Base, 4ull * p.aui32Data[d]) << "offset";
	}
}

TEST(PdsStoreList, WithoutMergingAndWithFourRegisters)
{
	PDS_STORE_LIST_PROGRAM s = StoreList(false, true);
	Words aStore;
	const Program p = StoreListPrograms(&s, &aStore);
	ASSERT_EQ(aStore.size(), 32u);  // four stores of 8 words
	// The second store alone: its start is the base plus 4 dwords, hence 0x34567010, and its size
	// 3 sits at bit 12 to give 0x3812. The fourth register adds two words, the first of which
	// carries format 9.
	EXPECT_EQ(Words(aStore.begin() + 8, aStore.begin() + 16),
	          Words({0x34567000u, 0x2012u, 0x34567010u, 0x3812u, 32, 0, 9, 0}));
	// The fourth parameter word of a store is the entry's stride, which the three-register form
	// leaves out.
	EXPECT_EQ(p.aui32Data, Words({0, 0x800u, 0x07000000u, 32, 4, 0x600u, 0x09000000u, 32, 2, 0x400u, 0x05000000u, 16,
	                              6, 0x200u, 0x01000000u, 16}));
	EXPECT_EQ(p.aui32Code, Words({0x62041000u, 0x70041404u, 0x70041808u, 0x70041C0Cu, 0xD3000000u}));
	EXPECT_EQ(s.ui32TempCount, 16u);
	uint32_t aui32Registers[4];
	ASSERT_EQ(PDSStoreListRegisters(&s, 3, aui32Registers), 4u);
	// The fourth store starts at 0x10 + 3 * 4 = 0x1C.
	EXPECT_EQ(aui32Registers[0], 0x1Cu);
	EXPECT_EQ(aui32Registers[3], 0x1Fu);

	// A run never outgrows the 9-bit size field: two 300-dword entries stay two stores.
	const PDS_STORE_LIST_ENTRY aLarge[] = {{0, 0, 300, 0, 0}, {0, 300, 300, 0, 0}};
	PDS_STORE_LIST_PROGRAM sLarge = StoreList(true, false);
	sLarge.psEntries = aLarge;
	sLarge.ui32EntryCount = 2;
	RunThreePass(Simple(&sLarge, PDSGenerateStoreListProgram));
	// Two store words and the end word. Merging would have needed a size of 600, while nine bits
	// hold at most 511, and would have left two words.
	EXPECT_EQ(sLarge.ui32CodeSize, 3u);
}

TEST(PdsStoreList, RefusalsWriteNothing)
{
	struct Case
	{
		const char* pszName;
		PDS_STORE_LIST_ENTRY sEntry;
		uint32_t ui32Count;
		PDS_STATUS eStatus;
	};
	// Each row breaks one limit and keeps the other fields acceptable, so the status can be tied
	// to that limit.
	const Case aCases[] = {
		{"stream past the address array", {4, 0, 1, 0, 0}, 1, PDS_STATUS_BAD_VALUE},
		{"offset past its field", {0, 0x200, 1, 0, 0}, 1, PDS_STATUS_BAD_VALUE},
		{"empty entry", {0, 0, 0, 0, 0}, 1, PDS_STATUS_BAD_VALUE},
		{"format past its byte", {0, 0, 1, 0, 0x100}, 1, PDS_STATUS_BAD_VALUE},
		{"more entries than the list holds", {0, 0, 1, 0, 0}, PDS_STORE_LIST_MAX_ENTRIES + 1, PDS_STATUS_BAD_COUNT},
	};
	// One entry more than the limit really exists, so the last row stays within valid memory even
	// if the list is walked before its count is refused.
	std::vector<PDS_STORE_LIST_ENTRY> aEntries(PDS_STORE_LIST_MAX_ENTRIES + 1);
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		std::fill(aEntries.begin(), aEntries.end(), c.sEntry);
		PDS_STORE_LIST_PROGRAM s = StoreList(false, false);
		s.psEntries = aEntries.data();
		s.ui32EntryCount = c.ui32Count;
		EXPECT_EQ(PDSCheckStoreListProgram(&s), c.eStatus);
		GuardedBuffer b(64);
		EXPECT_EQ(PDSGenerateStoreListProgram(&s, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
		EXPECT_EQ(PDSGenerateStoreListData(&s, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
		// Neither generator may touch the buffer once the check has failed, so the fill must
		// survive both calls.
		EXPECT_EQ(b.Words(), Words(64, UNWRITTEN));
		EXPECT_EQ(s.ui32CodeSize + s.ui32DataSize + s.ui32StoreDataSize, 0u);
	}
	// A buffer address past 40 bits.
	const uint64_t aFar[PDS_STORE_LIST_STREAMS] = {1ull << 40, 0, 0, 0};
	PDS_STORE_LIST_PROGRAM s = StoreList(false, false);
	s.pui64Addresses = aFar;
	EXPECT_EQ(PDSCheckStoreListProgram(&s), PDS_STATUS_BAD_VALUE);
}

// ---------------------------------------------------------------------------------------------

TEST(PdsRegisterLoad, OpeningBlockMovesAndSingleLoads)
{
	PDS_REGISTER_LOAD_PROGRAM s{};
	s.bOpen = 1;
	s.ui64BlockAddressDwords = 0x400;
	// Units are 64 bits wide. The second load continues where the first stops: unit 16 + 6 = 22,
	// and byte address 0x1000 + 6 * 8 = 0x1030.
	s.ui32BlockUnits = 8;  // six units, then two
	s.ui32MoveCount = 2;
	s.ui32SingleCount = 3;
	s.aui64SingleAddressDwords[0] = 0x1000;
	s.aui64SingleAddressDwords[1] = 0x2000;
	s.aui64SingleAddressDwords[2] = 0x3000;
	const Program p = RunThreePass(Simple(&s, PDSGenerateLoadProgram));
	// The order matters: block loads, a wait, the two moves, then the single loads with a wait of
	// their own before the end. The moves and the end word therefore come after the loads ahead of
	// them have been waited for.
	EXPECT_EQ(p.aui32Code, Words({0xD3800010u, 0xD0000000u, 0xD0000001u, 0xD1000000u, 0xD1800000u, 0xD1840000u,
	                              0xD0800002u, 0xD0800003u, 0xD0800004u, 0xD1000000u, 0xD3000000u}));
	EXPECT_EQ(p.aui32Data, Words({0x1000u, 0x81C00u, 0x1030u, 0xB0400u, 0x4000u, 0x100u, 0x8000u, 0x88100u, 0xC000u,
	                              0x8C100u}));
	EXPECT_EQ(s.ui32TempCount, 2u);
	// The block is one load in two parts, so the first part is not marked last, while each single
	// load is. Struct addresses are in dwords and descriptors in bytes, so 0x1000 turns into
	// 0x4000.
	EXPECT_EQ(Loads(p), (std::vector<Loaded>{{false, 16, 6, 0x1000, false},
	                                         {false, 22, 2, 0x1030, true},
	                                         {true, 0, 1, 0x4000, true},
	                                         {true, 34, 1, 0x8000, true},
	                                         {true, 35, 1, 0xC000, true}}));

	// With nothing requested the program is still valid: a lone end word and no data.
	PDS_REGISTER_LOAD_PROGRAM sEmpty{};
	const Program q = RunThreePass(Simple(&sEmpty, PDSGenerateLoadProgram));
	EXPECT_EQ(q.aui32Code, Words({0xD3000000u}));
	EXPECT_TRUE(q.aui32Data.empty());

	PDS_REGISTER_LOAD_PROGRAM sBad{};
	sBad.ui32BlockUnits = PDS_LOAD_BLOCK_MAX_UNITS + 1;  // would run past unit 31
	EXPECT_EQ(PDSCheckLoadProgram(&sBad), PDS_STATUS_BAD_COUNT);
	// The unit count is put back in range so that the address is the sole fault.
	sBad.ui32BlockUnits = 1;
	// 2^38 dwords are 2^40 bytes, the first byte address that does not fit in 40 bits.
	sBad.ui64BlockAddressDwords = 1ull << 38;
	EXPECT_EQ(PDSCheckLoadProgram(&sBad), PDS_STATUS_BAD_VALUE);
	GuardedBuffer b(8);
	EXPECT_EQ(PDSGenerateLoadProgram(&sBad, b.Begin(), PDS_GENERATE_DATA_SEGMENT), nullptr);
	EXPECT_EQ(b.Words(), Words(8, UNWRITTEN));
}

TEST(PdsBlockLoad, BlockPairsAndRegisterLoad)
{
	PDS_BLOCK_LOAD_PROGRAM s{};
	s.ui64AddressDwords = 0x400;
	// More than one 32-bit descriptor takes here, so the block is split 15 + 5. The second part
	// goes to register 32 + 15 = 47 and reads from 0x1000 + 15 * 4 = 0x103C.
	s.ui32Dwords = 20;
	s.ui32PairCount = 2;
	s.aui64PairAddressesDwords[0] = 0x800;
	s.aui64PairAddressesDwords[1] = 0x900;
	s.bRegisterLoad = 1;
	s.ui64RegisterAddressDwords = 0x1000;
	const Program p = RunThreePass(Simple(&s, PDSGenerateBlockLoadProgram));
	// The pair addresses are loaded and waited for before the two combining words, and the
	// register load follows with its own wait.
	EXPECT_EQ(p.aui32Code, Words({0xD0800000u, 0xD0800001u, 0xD1000000u, 0xD0000002u, 0xD0000003u, 0xD1000000u,
	                              0x91308000u, 0x90012000u, 0xD0800004u, 0xD1000000u, 0xD3000000u}));
	// The pair descriptors target units 8 and 9: 0x40200 is 8 << 15 plus one unit, and 0x48200 is
	// 9 << 15 plus one unit.
	EXPECT_EQ(p.aui32Data, Words({0x1000u, 0x81F00u, 0x103Cu, 0xBC500u, 0x2000u, 0x40200u, 0x2400u, 0x48200u, 0x4000u,
	                              0x100u}));
	EXPECT_EQ(s.ui32TempCount, 1u);
	// The combining word names temporary 0 and the pair's first descriptor word.
	EXPECT_EQ(pds_alu::DEST.Get(p.aui32Code[7]), 0u);
	EXPECT_EQ(pds_alu::SRC0.Get(p.aui32Code[7]), 0x80u);
	EXPECT_EQ(pds_alu::SRC1.Get(p.aui32Code[7]), 4u);

	PDS_BLOCK_LOAD_PROGRAM sSingle{};
	// Replaces the block by a load of one dword, although ui32Dwords is zero here.
	sSingle.bSingle = 1;
	sSingle.ui64AddressDwords = 0x400;
	sSingle.ui32PairCount = 4;
	for (uint32_t k = 0; k < 4; k++)
	{
		sSingle.aui64PairAddressesDwords[k] = 0x800 + 0x10 * k;
	}
	const Program q = RunThreePass(Simple(&sSingle, PDSGenerateBlockLoadProgram));
	// Every two addresses produce two combining words and one temporary, so four addresses use
	// temporaries 0 and 1. The second pair refers to data word 6, the first word of slot 3.
	EXPECT_EQ(q.aui32Code, Words({0xD0800000u, 0xD1000000u, 0xD0000001u, 0xD0000002u, 0xD0000003u, 0xD0000004u,
	                              0xD1000000u, 0x9130C000u, 0x9000A000u, 0x9130C001u, 0x9001A041u, 0xD3000000u}));
	EXPECT_EQ(q.aui32Data[1], 0x88100u);  // one dword into register 34
	// The fourth address is 0x800 + 0x30 = 0x830 dwords, or 0x20C0 bytes, and lands in unit 8 + 3
	// = 11.
	EXPECT_EQ(Loads(q)[4], (Loaded{false, 11, 1, 0x20C0, true}));
	EXPECT_EQ(sSingle.ui32TempCount, 2u);

	PDS_BLOCK_LOAD_PROGRAM sBad{};
	sBad.ui32PairCount = 3;
	EXPECT_EQ(PDSCheckBlockLoadProgram(&sBad), PDS_STATUS_BAD_COUNT);
	// Clears the first fault, so that the refusal below comes from the dword count.
	sBad.ui32PairCount = 0;
	sBad.ui32Dwords = PDS_BLOCK_LOAD_MAX_DWORDS + 1;
	EXPECT_EQ(PDSCheckBlockLoadProgram(&sBad), PDS_STATUS_BAD_COUNT);
}

TEST(PdsLoadPair, PairAndRegisterVariants)
{
	struct Case
	{
		const char* pszName;
		uint32_t* (*pfn)(PDS_LOAD_PAIR_PROGRAM*, uint32_t*, PDS_GENERATE_MODE);
		uint64_t aAddresses[3];
		Words aData, aCode;
		uint32_t ui32Temps;
	};
	// Both variants share the descriptors and differ in the tail: the pair program ends in two
	// arithmetic words, the first writing temporary 4 and so needing five temporaries, while the
	// register program ends in two moves and needs two. In the last row zero addresses take no
	// slot: the remaining load moves up to slot 0 but still targets unit 2.
	const Case aCases[] = {
		{"pair, three loads", PDSGenerateLoadPairProgram, {0x400, 0x800, 0xC00},
		 {0x1000u, 0x200u, 0x2000u, 0x10200u, 0x3000u, 0x100u},
		 {0xD0000000u, 0xD0000001u, 0xD0800002u, 0xD1000000u, 0x91002104u, 0x90202100u, 0xD3000000u}, 5},
		{"register, three loads", PDSGenerateLoadRegisterProgram, {0x400, 0x800, 0xC00},
		 {0x1000u, 0x200u, 0x2000u, 0x10200u, 0x3000u, 0x100u},
		 {0xD0000000u, 0xD0000001u, 0xD0800002u, 0xD1000000u, 0xD1800000u, 0xD1840000u, 0xD3000000u}, 2},
		{"register, Y only", PDSGenerateLoadRegisterProgram, {0, 0x800, 0},
		 {0x2000u, 0x10200u},
		 {0xD0000000u, 0xD1000000u, 0xD1800000u, 0xD1840000u, 0xD3000000u}, 2},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		PDS_LOAD_PAIR_PROGRAM s{};
		std::copy(std::begin(c.aAddresses), std::end(c.aAddresses), s.aui64AddressesDwords);
		const Program p = RunThreePass(Simple(&s, c.pfn));
		EXPECT_EQ(p.aui32Data, c.aData);
		EXPECT_EQ(p.aui32Code, c.aCode);
		EXPECT_EQ(s.ui32TempCount, c.ui32Temps);
	}
	PDS_LOAD_PAIR_PROGRAM sBad{};
	sBad.aui64AddressesDwords[2] = 1ull << 38;
	EXPECT_EQ(PDSCheckLoadPairProgram(&sBad), PDS_STATUS_BAD_VALUE);
	// A refusal applies to the sizes pass as well, so a caller learns of it before allocating
	// anything.
	EXPECT_EQ(PDSGenerateLoadPairProgram(&sBad, nullptr, PDS_GENERATE_SIZES), nullptr);
	EXPECT_EQ(sBad.ui32CodeSize, 0u);
}

TEST(PdsFormatStore, DescriptorsPerBufferAndTwoRoundsOfStores)
{
	PDS_FORMAT_STORE_PROGRAM s{};
	s.ui32BufferCount = 1;
	s.aui64BufferAddresses[0] = 0x10000;
	s.aui64FormatAddresses[0] = 0x20000;
	s.aui32ElementCounts[0] = 1;
	// Buffer index, first register and register count. List 1 is left empty, so list 2 must still
	// be reported under its own number.
	s.asElements[0][0] = {0, 0x10, 4};
	s.aui32ElementCounts[2] = 1;
	s.asElements[2][0] = {0, 0x20, 2};
	const Program p = RunThreePass(Simple(&s, PDSGenerateFormatStoreProgram));
	// Two descriptors for the buffer come first, then one parameter word per element. 0x20200 is
	// count 2 << 16, list 2 << 8 and buffer 0.
	EXPECT_EQ(p.aui32Data, Words({0x10000u, 0x1200u, 0x20000u, 0x88100u, 0x40000u, 0x20200u}));
	// The second round repeats the registers and parameter words of the first and changes just the
	// operation byte, from 0x62 to 0x78.
	EXPECT_EQ(p.aui32Code, Words({0x81000000u, 0x81000001u, 0x62041004u, 0x62022005u, 0x78041004u, 0x78022005u,
	                              0xD3000000u}));
	// Each store word's parameter word names the element's list, buffer and register count.
	for (uint32_t i = 2; i < 6; i++)
	{
		const uint32_t w = p.aui32Code[i];
		const uint32_t d = p.aui32Data[pds_store::DATA.Get(w)];
		EXPECT_EQ(d >> 16, pds_store::COUNT.Get(w));
		// Even positions belong to the element of list 0 and odd ones to the element of list 2, in
		// both rounds.
		EXPECT_EQ((d >> 8) & 0xFFu, (i & 1) ? 2u : 0u);
	}

	PDS_FORMAT_STORE_PROGRAM sBad = s;
	sBad.asElements[2][0].ui32Buffer = 1;  // no such buffer
	EXPECT_EQ(PDSCheckFormatStoreProgram(&sBad), PDS_STATUS_BAD_VALUE);
	// Starts again from the accepted program, so the faults do not add up.
	sBad = s;
	sBad.aui32ElementCounts[1] = PDS_FORMAT_STORE_MAX_ELEMENTS + 1;
	EXPECT_EQ(PDSCheckFormatStoreProgram(&sBad), PDS_STATUS_BAD_COUNT);
}

// ---------------------------------------------------------------------------------------------

TEST(PdsLoadProgram, InitialiserClearsBlocksAndSizesOnly)
{
	PDS_LOAD_PROGRAM s;
	std::memset(&s, 0x5A, sizeof(s));
	PDSInitLoadProgram(&s);
	EXPECT_EQ(s.ui32BlockCount, 0u);
	for (uint32_t i = 0; i < PDS_LOAD_PROGRAM_MAX_BLOCKS; i++)
	{
		EXPECT_EQ(s.aui32Sizes[i] + s.aui64Addresses[i] + s.aui32RegisterBases[i], 0u);
	}
	EXPECT_EQ(s.ui32DataSize + s.ui32CodeSize + s.ui32TempCount, 0u);
	// Code that uses the initialiser must therefore set this flag itself before generating.
	EXPECT_EQ(s.bGuarded, 0x5A5A5A5Au);  // the caller's
}

namespace
{
// Three blocks with a hole in the middle. The flags are set by hand because the initialiser leaves
// bGuarded untouched.
PDS_LOAD_PROGRAM Blocks()
{
	PDS_LOAD_PROGRAM s;
	PDSInitLoadProgram(&s);
	s.bGuarded = 0;
	s.bSpecial = 0;
	s.ui32BlockCount = 3;
	s.aui32Sizes[0] = 4;
	s.aui64Addresses[0] = 0x400;
	s.aui32RegisterBases[0] = 8;
	s.aui32Sizes[1] = 9;  // no address: skipped
	s.aui32Sizes[2] = 2;
	s.aui64Addresses[2] = 0x800;
	s.aui32RegisterBases[2] = 20;
	return s;
}
}  // namespace

TEST(PdsLoadProgram, MultiLoadSkipsBlocksWithoutAddress)
{
	PDS_LOAD_PROGRAM s = Blocks();
	const Program p = RunThreePass(Simple(&s, PDSGenerateMultiLoadProgram));
	EXPECT_EQ(p.aui32Code, Words({0xD3800010u, 0xD0800000u, 0xD0800001u, 0xD1000000u, 0xD3000000u}));
	// The skipped block leaves no empty slot behind: block 2 uses slot 1, with 20 << 14 and 2 << 8
	// giving 0x50200.
	EXPECT_EQ(p.aui32Data, Words({0x1000u, 0x20400u, 0x2000u, 0x50200u}));
	EXPECT_EQ(Loads(p), (std::vector<Loaded>{{true, 8, 4, 0x1000, true}, {true, 20, 2, 0x2000, true}}));
}

TEST(PdsLoadProgram, BlockListWithGuardedLoadAndSpecialBlock)
{
	PDS_LOAD_PROGRAM s = Blocks();
	s.bGuarded = 1;
	s.ui64GuardedAddress = 0xC00;
	s.ui32GuardedDwords = 3;
	s.ui32GuardedRegister = 40;
	s.bSpecial = 1;
	s.ui32SpecialPair = 1;
	const Program p = RunThreePass(Simple(&s, PDSGenerateBlockListLoadProgram));
	// The guarded load, 0xD8800002, directly follows a test word and uses slot 2, after the two
	// ordinary blocks. The words for the special block come next, and one wait covers the loads
	// before the program ends.
	EXPECT_EQ(p.aui32Code, Words({0xD0800000u, 0xD0800001u, 0xC8380001u, 0xD8800002u, 0xC8080001u, 0xA0841C01u,
	                              0x910020C2u, 0x80003060u, 0xD1000000u, 0xD3000000u}));
	EXPECT_EQ(p.aui32Data, Words({0x1000u, 0x20400u, 0x2000u, 0x50200u, 0x3000u, 0xA0300u, 0, 0}));
	// The special pair 1 is written from temporary 2 on, so four temporaries are in use.
	EXPECT_EQ(s.ui32TempCount, 4u);
	EXPECT_EQ(Loads(p).back(), (Loaded{true, 40, 3, 0x3000, true}));

	PDS_LOAD_PROGRAM sBad = Blocks();
	// 63 + 2 = 65, while the 6-bit field ends at register 63.
	sBad.aui32RegisterBases[2] = 63;  // two dwords past the destination field
	EXPECT_EQ(PDSCheckLoadBlocks(&sBad), PDS_STATUS_BAD_COUNT);
	sBad = Blocks();
	sBad.bGuarded = 1;
	sBad.ui32GuardedDwords = 16;
	EXPECT_EQ(PDSCheckLoadBlocks(&sBad), PDS_STATUS_BAD_COUNT);
	sBad = Blocks();
	sBad.bSpecial = 1;
	// Counting two temporaries to a pair, pair 32 would begin at temporary 64.
	sBad.ui32SpecialPair = 32;
	EXPECT_EQ(PDSCheckLoadBlocks(&sBad), PDS_STATUS_TOO_MANY_TEMPS);
	GuardedBuffer b(8);
	EXPECT_EQ(PDSGenerateBlockListLoadProgram(&sBad, b.Begin(), PDS_GENERATE_CODE_SEGMENT), nullptr);
	EXPECT_EQ(b.Words(), Words(8, UNWRITTEN));
}

// Starts from counts that are not zero, to show that the emitter appends. Descriptors sit on even
// data words, so from a count of 1 it skips word 1, writes words 2 and 3 and ends at 4.
TEST(PdsCounterUpdate, AppendsToBothSegmentsAndCounts)
{
	for (uint32_t bEnd : {0u, 1u})
	{
		SCOPED_TRACE(bEnd);
		uint32_t ui32Data = 1, ui32Code = 2;
		// Null segments make this a counting call; the counts it returns size the buffers for the
		// writing call, which has to start from the same values.
		PDSEmitCounterUpdate(nullptr, &ui32Data, nullptr, &ui32Code, 0x400, 5, bEnd);
		EXPECT_EQ(ui32Data, 4u);
		EXPECT_EQ(ui32Code, 6u + bEnd);
		GuardedBuffer d(4), c(ui32Code);
		ui32Data = 1;
		ui32Code = 2;
		PDSEmitCounterUpdate(d.Begin(), &ui32Data, c.Begin(), &ui32Code, 0x400, 5, bEnd);
		EXPECT_TRUE(d.GuardsIntact() && c.GuardsIntact());
		// The skipped word keeps its fill. The descriptor is 5 << 14 for the register and 1 << 8
		// for one dword.
		EXPECT_EQ(d.Words(), Words({X, X, 0x1000u, 0x14100u}));
		// Register 5 appears in the low bits of the third word, and the load names slot 1.
		Words aCode{X, X, 0xD9800000u, 0xD9840000u, 0x5B000005u, 0xD0800001u};
		if (bEnd)
		{
			aCode.push_back(0xD3000000u);
		}
		EXPECT_EQ(c.Words(), aCode);
	}
}

// Block lists whose register ranges wrap in 32 bits back into the 6-bit destination field (a
// base near 2^32, a size near 2^32, a guarded register of -1) are refused by both generators in
// every pass: null, nothing written, the written-back sizes 0.
TEST(PdsLoadProgram, WrappingRegisterRangesAreRefusedInEveryPass)
{
	struct Case
	{
		const char* pszName;
		uint32_t ui32Base;
		uint32_t ui32Size;
		bool bGuarded;  // the guarded block carries the fault (block-list program only)
		uint32_t ui32GuardedRegister;
		PDS_STATUS eStatus;
	};
	// In 32 bits 0xFFFFFFF0 + 0x20 is 0x10 and 0x40 + 0xFFFFFFC1 is 1, so a check on the plain sum
	// would accept both.
	const Case aCases[] = {
		{"register base 0xFFFFFFF0 with 0x20 dwords", 0xFFFFFFF0u, 0x20u, false, 0, PDS_STATUS_BAD_COUNT},
		{"0xFFFFFFC1 dwords from register 0x40", 0x40u, 0xFFFFFFC1u, false, 0, PDS_STATUS_BAD_COUNT},
		{"0xFFFFFFC1 dwords from register 0", 0u, 0xFFFFFFC1u, false, 0, PDS_STATUS_BAD_COUNT},
		{"guarded register 0xFFFFFFFF", 8u, 4u, true, 0xFFFFFFFFu, PDS_STATUS_BAD_VALUE},
		{"guarded register 0xFFFFFFF2", 8u, 4u, true, 0xFFFFFFF2u, PDS_STATUS_BAD_VALUE},
	};
	const struct
	{
		const char* pszName;
		uint32_t* (*pfnGenerate)(PDS_LOAD_PROGRAM*, uint32_t*, PDS_GENERATE_MODE);
		// Whether the program contains the guarded block at all; a fault in that block is tried
		// just where this is set.
		bool bGuardedBlock;
	} aGenerators[] = {
		{"multi-load", PDSGenerateMultiLoadProgram, false},
		{"block-list", PDSGenerateBlockListLoadProgram, true},
	};
	// One block of dwords from a register base at 0x400, and when guarded a guarded block of three
	// dwords at 0x800.
	const auto OneBlock = [](uint32_t ui32Base, uint32_t ui32Size, bool bGuarded, uint32_t ui32GuardedRegister) {
		PDS_LOAD_PROGRAM s;
		PDSInitLoadProgram(&s);
		s.bGuarded = bGuarded ? 1 : 0;
		s.ui64GuardedAddress = 0x800;
		s.ui32GuardedDwords = 3;
		s.ui32GuardedRegister = ui32GuardedRegister;
		s.bSpecial = 0;
		s.ui32BlockCount = 1;
		s.aui64Addresses[0] = 0x400;
		s.aui32RegisterBases[0] = ui32Base;
		s.aui32Sizes[0] = ui32Size;
		return s;
	};
	for (const Case& c : aCases)
	{
		for (const auto& g : aGenerators)
		{
			if (c.bGuarded && !g.bGuardedBlock)
			{
				continue;
			}
			for (PDS_GENERATE_MODE eMode : {PDS_GENERATE_SIZES, PDS_GENERATE_CODE_SEGMENT, PDS_GENERATE_DATA_SEGMENT})
			{
				SCOPED_TRACE(std::string(c.pszName) + ", " + g.pszName + ", mode " + std::to_string(eMode));
				PDS_LOAD_PROGRAM s = OneBlock(c.ui32Base, c.ui32Size, c.bGuarded, c.ui32GuardedRegister);
				EXPECT_EQ(PDSCheckLoadBlocks(&s), c.eStatus);
				// Filled after the check and before generating, so that the zeros below must have
				// been written by the generator.
				s.ui32DataSize = s.ui32CodeSize = s.ui32TempCount = 0x5A5A5A5Au;
				GuardedBuffer b(64);
				EXPECT_EQ(g.pfnGenerate(&s, eMode == PDS_GENERATE_SIZES ? nullptr : b.Begin(), eMode), nullptr);
				EXPECT_EQ(b.Words(), Words(64, UNWRITTEN));
				EXPECT_TRUE(b.GuardsIntact());
				EXPECT_EQ(s.ui32DataSize, 0u);
				EXPECT_EQ(s.ui32CodeSize, 0u);
				EXPECT_EQ(s.ui32TempCount, 0u);
			}
		}
	}
	// The largest ranges that fit are generated: 4 dwords ending at register 63, a guarded block
	// ending there.
	PDS_LOAD_PROGRAM s = OneBlock(60, 4, true, 61);
	const Program p = RunThreePass(Simple(&s, PDSGenerateBlockListLoadProgram));
	EXPECT_EQ(Loads(p), (std::vector<Loaded>{{true, 60, 4, 0x1000, true}, {true, 61, 3, 0x2000, true}}));
}

// The two emitters refuse what their word fields cannot carry instead of clamping or masking it:
// an address count other than two or four, units past the 5-bit unit field, a counter register
// of 64 or more, an address past 40 bits. A refusal returns its status, writes no word of either
// segment and leaves both counts as they were, in the counting call (null segments) and the
// writing one.
TEST(PdsEmitters, RefusalsWriteNothingAndLeaveTheCounts)
{
	const uint64_t aui64Near[5] = {0x800, 0x900, 0xA00, 0xB00, 0xC00};
	// The second entry is 2^40 as a byte address, so a call with two addresses already reaches it.
	const uint64_t aui64Far[4] = {0x800, 1ull << 38, 0xA00, 0xB00};
	struct Case
	{
		const char* pszName;
		// Takes the data segment and its count, then the code segment and its count, in the order
		// of the emitters, so both can share one loop.
		std::function<PDS_STATUS(uint32_t*, uint32_t*, uint32_t*, uint32_t*)> pfnEmit;
		PDS_STATUS eStatus;
	};
	// The closures copy the pointer and not the addresses, so the arrays above must live as long
	// as the cases.
	auto Pairs = [](const uint64_t* pui64Addresses, uint32_t ui32Count, uint32_t ui32Unit) {
		return [=](uint32_t* d, uint32_t* nd, uint32_t* c, uint32_t* nc) {
			return PDSEmitAddressPairLoads(d, nd, c, nc, pui64Addresses, ui32Count, ui32Unit);
		};
	};
	auto Counter = [](uint64_t ui64Address, uint32_t ui32Register) {
		return [=](uint32_t* d, uint32_t* nd, uint32_t* c, uint32_t* nc) {
			return PDSEmitCounterUpdate(d, nd, c, nc, ui64Address, ui32Register, 1);
		};
	};
	// Four units from unit 30 would reach unit 33, past the limit of 31. 0xFFFFFFFF + 2 wraps to 1
	// in 32 bits and must still be refused.
	const Case aCases[] = {
		{"five addresses", Pairs(aui64Near, 5, 8), PDS_STATUS_BAD_COUNT},
		{"three addresses", Pairs(aui64Near, 3, 8), PDS_STATUS_BAD_COUNT},
		{"one address", Pairs(aui64Near, 1, 8), PDS_STATUS_BAD_COUNT},
		{"no address", Pairs(aui64Near, 0, 8), PDS_STATUS_BAD_COUNT},
		{"four units from unit 30", Pairs(aui64Near, 4, 30), PDS_STATUS_BAD_VALUE},
		{"two units from unit 0xFFFFFFFF", Pairs(aui64Near, 2, 0xFFFFFFFFu), PDS_STATUS_BAD_VALUE},
		{"an address past 40 bits", Pairs(aui64Far, 2, 8), PDS_STATUS_BAD_VALUE},
		{"no address array", Pairs(nullptr, 2, 8), PDS_STATUS_BAD_VALUE},
		{"counter register 64", Counter(0x400, 64), PDS_STATUS_BAD_VALUE},
		{"counter register 0xFFFFFFFF", Counter(0x400, 0xFFFFFFFFu), PDS_STATUS_BAD_VALUE},
		{"counter address past 40 bits", Counter(1ull << 38, 5), PDS_STATUS_BAD_VALUE},
	};
	for (const Case& c : aCases)
	{
		SCOPED_TRACE(c.pszName);
		// An odd data count reveals an emitter that rounds up to an even word before it refuses,
		// since the count would then come back as 2.
		uint32_t ui32Data = 1, ui32Code = 2;
		EXPECT_EQ(c.pfnEmit(nullptr, &ui32Data, nullptr, &ui32Code), c.eStatus);
		EXPECT_EQ(ui32Data, 1u);
		EXPECT_EQ(ui32Code, 2u);
		GuardedBuffer d(32), k(32);
		EXPECT_EQ(c.pfnEmit(d.Begin(), &ui32Data, k.Begin(), &ui32Code), c.eStatus);
		EXPECT_EQ(ui32Data, 1u);
		EXPECT_EQ(ui32Code, 2u);
		EXPECT_EQ(d.Words(), Words(32, UNWRITTEN));
		EXPECT_EQ(k.Words(), Words(32, UNWRITTEN));
		EXPECT_TRUE(d.GuardsIntact() && k.GuardsIntact());
	}
	// What fits is emitted: four units ending at unit 31, counter register 63.
	uint32_t ui32Data = 0, ui32Code = 0;
	EXPECT_EQ(PDSEmitAddressPairLoads(nullptr, &ui32Data, nullptr, &ui32Code, aui64Near, 4, 28), PDS_STATUS_OK);
	// Four descriptors of two words. The code is four loads, a wait and four combining words.
	EXPECT_EQ(ui32Data, 8u);
	EXPECT_EQ(ui32Code, 9u);
	ui32Data = ui32Code = 0;
	GuardedBuffer d(2), k(4);
	EXPECT_EQ(PDSEmitCounterUpdate(d.Begin(), &ui32Data, k.Begin(), &ui32Code, 0x400, 63, 0), PDS_STATUS_OK);
	// Register 63 is 0x3F in the third word and 63 << 14 = 0xFC000 in the descriptor. There is no
	// end word, because the last argument is 0.
	EXPECT_EQ(k.Words(), Words({0xD9800000u, 0xD9840000u, 0x5B00003Fu, 0xD0800000u}));
	EXPECT_EQ(d.Words(), Words({0x1000u, 0xFC100u}));
}
