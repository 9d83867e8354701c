// Library-internal load and store programs: store lists, register loads, address pairs, block
// and block-list loads, the format store and the counter update. Each generator has one emission
// routine that writes both segments through null-safe writers, so the sizing pass counts exactly
// what the writing passes write and a writing pass never depends on another.
#include "pds/pds_loadstore.h"

#include <type_traits>

#include "pds/pds_indirect.h"

#include "pds_internal.h"

namespace
{
constexpr uint64_t DWORD_ADDRESS_LIMIT = 1ull << 38;  // 40-bit byte addresses
constexpr uint64_t BYTE_ADDRESS_LIMIT = 1ull << 40;

// The first test keeps the subtraction from going below zero, and subtracting instead of adding
// keeps a huge count from wrapping. A start of 2^38 - 2 fits 2 dwords but not 3; a start at the
// limit is refused even for 0 dwords.
bool DwordsFit(uint64_t ui64AddressDwords, uint64_t ui64Dwords = 0)
{
	return ui64AddressDwords < DWORD_ADDRESS_LIMIT && ui64Dwords <= DWORD_ADDRESS_LIMIT - ui64AddressDwords;
}

// Data words placed like PDSAllocConst64 (64-bit values at the next even word); a null segment
// only counts.
struct DATA_WRITER
{
	// Null on every pass that does not write data; the index bookkeeping runs all the same.
	uint32_t* pui32Base;
	// Number of data words used so far, which is also the next free index and finally the data
	// size.
	uint32_t ui32Next;

	uint32_t Put64(uint64_t ui64Value)
	{
		// Rounds up to an even index, 5 to 6 while 6 stays 6, because load words name a descriptor
		// by its index divided by 2.
		const uint32_t ui32Index = (ui32Next + 1u) & ~1u;
		if (pui32Base != nullptr)
		{
			pui32Base[ui32Index] = PDSLow(ui64Value);
			pui32Base[ui32Index + 1] = PDSHigh(ui64Value);
		}
		ui32Next = ui32Index + 2;
		return ui32Index;
	}
	// The caller picks the index. ui32Next only moves forward, to one past the highest word used,
	// so writing a lower word again does not shrink the segment.
	void Put32(uint32_t ui32Index, uint32_t ui32Value)
	{
		if (pui32Base != nullptr)
		{
			pui32Base[ui32Index] = ui32Value;
		}
		if (ui32Index + 1 > ui32Next)
		{
			ui32Next = ui32Index + 1;
		}
	}
};

// One form-A or form-B descriptor and the load word naming its slot; returns the descriptor's
// first data word.
uint32_t Load(DATA_WRITER* psData, PDS_EMITTER* psCode, uint64_t ui64Descriptor, bool bForm32)
{
	const uint32_t ui32Index = psData->Put64(ui64Descriptor);
	// Slots count 64-bit pairs: a descriptor at data word 6 is slot 3.
	psCode->Emit((bForm32 ? pds_loadop::LOAD32 : pds_loadop::LOAD64) | pds_loadop::SLOT.Pack(ui32Index >> 1));
	return ui32Index;
}

// PDSEmitDMAList over the two writers.
void LoadBlock(DATA_WRITER* psData, PDS_EMITTER* psCode, uint64_t ui64AddressDwords, uint32_t ui32Count,
               uint32_t ui32Dest, bool bForm32)
{
	// The list gets the writers' own bases and counters, so it appends after the words already
	// placed and the next emission continues after it.
	PDSEmitDMAList(psData->pui32Base, &psData->ui32Next, psCode->pui32Base, &psCode->ui32Count, ui64AddressDwords,
	               ui32Count, ui32Dest, bForm32 ? 1u : 0u, 1u);
}

// The fields are ORed onto the base word, so passing 0 for an operand leaves any bits the base
// already has in that field.
uint32_t Alu(uint32_t ui32Base, uint32_t ui32Dest, uint32_t ui32Src0, uint32_t ui32Src1)
{
	return ui32Base | pds_alu::DEST.Pack(ui32Dest) | pds_alu::SRC0.Pack(ui32Src0) | pds_alu::SRC1.Pack(ui32Src1);
}

// Tells at compile time whether a program structure has ui32TempCount, so Refuse and Generate can
// serve both kinds. Without the member the specialization below drops out and this false case is
// used.
template <typename PROGRAM, typename = void>
struct HAS_TEMP_COUNT : std::false_type
{
};
template <typename PROGRAM>
struct HAS_TEMP_COUNT<PROGRAM, std::void_t<decltype(PROGRAM::ui32TempCount)>> : std::true_type
{
};

// A refused description: sizes 0, nothing written.
template <typename PROGRAM>
uint32_t* Refuse(PROGRAM* psProgram)
{
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
	// The untaken branch is discarded at compile time; with a plain if, structures lacking the
	// member would not compile.
	if constexpr (HAS_TEMP_COUNT<PROGRAM>::value)
	{
		psProgram->ui32TempCount = 0;
	}
	return nullptr;
}

// Refuses the description unless pfnCheck passes it, else runs its emission routine for the pass:
// data words into the buffer in mode 2, code words in mode 1, nothing in mode 0, and records
// the sizes. pfnEmit(data, code) returns the temporaries count.
template <typename PROGRAM, typename EMIT>
uint32_t* Generate(PROGRAM* psProgram, PDS_STATUS (*pfnCheck)(const PROGRAM*), uint32_t* pui32Buffer,
                   PDS_GENERATE_MODE eMode, EMIT pfnEmit)
{
	// The check runs first on every pass, so the emission routines can rely on its ranges and need
	// no error path of their own.
	if (pfnCheck(psProgram) != PDS_STATUS_OK)
	{
		return Refuse(psProgram);
	}
	// At most one of the two writers gets the buffer. In sizing mode both have a null base and
	// only count.
	DATA_WRITER sData{eMode == PDS_GENERATE_DATA_SEGMENT ? pui32Buffer : nullptr, 0};
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	// The routine runs in full on each pass and must not depend on which writer is live, or the
	// sizes would differ between passes.
	const uint32_t ui32Temps = pfnEmit(&sData, &sCode);
	psProgram->ui32DataSize = sData.ui32Next;
	psProgram->ui32CodeSize = sCode.ui32Count;
	if constexpr (HAS_TEMP_COUNT<PROGRAM>::value)
	{
		psProgram->ui32TempCount = ui32Temps;
	}
	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		psProgram->pui32DataSegment = pui32Buffer;
		return pui32Buffer + psProgram->ui32DataSize;
	}
	// The sizing pass returns null, like a refusal; a refusal is told apart by its code size of 0.
	return eMode == PDS_GENERATE_CODE_SEGMENT ? sCode.End() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Store lists.

uint32_t StoreRegisters(const PDS_STORE_LIST_PROGRAM* psProgram) { return psProgram->bFourRegisters ? 4u : 3u; }
// Words per store in the segment written by PDSGenerateStoreListData. The program's own data
// segment instead takes one word per register, 3 or 4 for each store.
uint32_t StoreDataWords(const PDS_STORE_LIST_PROGRAM* psProgram) { return psProgram->bFourRegisters ? 8u : 6u; }

// The run that starts at entry ui32First: with merging, the following entries of the same
// stream and stride whose offsets continue it, while the total fits its field.
PDS_STORE_LIST_RUN RunAt(const PDS_STORE_LIST_PROGRAM* psProgram, uint32_t ui32First)
{
	const PDS_STORE_LIST_ENTRY* e = psProgram->psEntries;
	// Entry ui32First is read without a test, so it must be below the entry count. The run's
	// stream, offset, stride and format are later taken from this entry.
	PDS_STORE_LIST_RUN sRun{ui32First, 1, e[ui32First].ui32Size};
	// Each entry is compared with the one just before it. Offsets 0, 3 and 8 with sizes 3, 2 and 1
	// give a run of 5 dwords from the first two; the third starts a new run, since 8 is not 3 + 2.
	while (psProgram->bMerge && ui32First + sRun.ui32Entries < psProgram->ui32EntryCount)
	{
		const PDS_STORE_LIST_ENTRY& sLast = e[ui32First + sRun.ui32Entries - 1];
		const PDS_STORE_LIST_ENTRY& sNext = e[ui32First + sRun.ui32Entries];
		if (sNext.ui32Stream != sLast.ui32Stream || sNext.ui32Stride != sLast.ui32Stride ||
		    sNext.ui32Offset != sLast.ui32Offset + sLast.ui32Size ||
		    sRun.ui32Dwords + sNext.ui32Size > PDS_STORE_LIST_MAX_RUN_DWORDS)
		{
			break;
		}
		sRun.ui32Entries++;
		sRun.ui32Dwords += sNext.ui32Size;
	}
	return sRun;
}

// Visits every store of the list in order.
template <typename VISIT>
uint32_t ForEachRun(const PDS_STORE_LIST_PROGRAM* psProgram, VISIT pfnVisit)
{
	// Stores are numbered by run, not by entry: four entries that merge into two runs are visited
	// as stores 0 and 1.
	uint32_t ui32Stores = 0;
	for (uint32_t i = 0; i < psProgram->ui32EntryCount;)
	{
		const PDS_STORE_LIST_RUN sRun = RunAt(psProgram, i);
		pfnVisit(sRun, ui32Stores++);
		// A run has at least one entry, so the loop moves on and no entry is visited twice.
		i += sRun.ui32Entries;
	}
	return ui32Stores;
}
}  // namespace

// Describes an empty list with merging off. It passes the check with its null pointers and
// produces a program of one end word.
void PDSInitStoreListProgram(PDS_STORE_LIST_PROGRAM* psProgram)
{
	psProgram->bFourRegisters = 0;
	psProgram->bMerge = 0;
	psProgram->pui64Addresses = nullptr;
	psProgram->ui32EntryCount = 0;
	psProgram->psEntries = nullptr;
	psProgram->ui32StoreDataSize = 0;
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
	psProgram->ui32TempCount = 0;
}

PDS_STATUS PDSCheckStoreListProgram(const PDS_STORE_LIST_PROGRAM* psProgram)
{
	// The count is tested before the loop so that no entry past the permitted number is read.
	if (psProgram->ui32EntryCount > PDS_STORE_LIST_MAX_ENTRIES)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// Null arrays are acceptable for an empty list only, as nothing is read from them then.
	if (psProgram->ui32EntryCount != 0 && (psProgram->psEntries == nullptr || psProgram->pui64Addresses == nullptr))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	for (uint32_t i = 0; i < psProgram->ui32EntryCount; i++)
	{
		const PDS_STORE_LIST_ENTRY& e = psProgram->psEntries[i];
		// These bounds match the packing in PDSEmitStoreListEntry: the offset has 9 bits and the
		// format 8. The stream is tested before it is used as an index, and a size of 0 is
		// refused.
		if (e.ui32Stream >= PDS_STORE_LIST_STREAMS || e.ui32Offset > 0x1FFu || e.ui32Size == 0 ||
		    e.ui32Size > PDS_STORE_LIST_MAX_RUN_DWORDS || e.ui32Format > 0xFFu)
		{
			return PDS_STATUS_BAD_VALUE;
		}
		const uint64_t ui64Address = psProgram->pui64Addresses[e.ui32Stream];
		// Testing the base first keeps the sum with the offset from wrapping.
		if (ui64Address >= BYTE_ADDRESS_LIMIT || ui64Address + 4ull * e.ui32Offset >= BYTE_ADDRESS_LIMIT)
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	// Store k reads registers 0x10 + n k to 0x10 + n k + n - 1: the register field is 8 bits and
	// the parameter words of the last store must stay within the word field.
	const uint32_t ui32Registers = StoreRegisters(psProgram);
	// Counts one store per entry, the worst case, even if merging would produce fewer. From
	// register 0x10 there is room for 60 stores of four registers or 80 of three.
	if (PDS_STORE_LIST_FIRST_REGISTER + ui32Registers * psProgram->ui32EntryCount > 0x100u)
	{
		return PDS_STATUS_TOO_MANY_TEMPS;
	}
	return PDS_STATUS_OK;
}

// Fills only as many elements as it returns; with three registers the fourth element is left
// untouched. Store 2 then uses 0x16, 0x17 and 0x18.
uint32_t PDSStoreListRegisters(const PDS_STORE_LIST_PROGRAM* psProgram, uint32_t ui32Store,
                               uint32_t aui32Registers[4])
{
	const uint32_t n = StoreRegisters(psProgram);
	for (uint32_t j = 0; j < n; j++)
	{
		aui32Registers[j] = PDS_STORE_LIST_FIRST_REGISTER + n * ui32Store + j;
	}
	return n;
}

// Writes one store into whichever of the three outputs is not null. Positions are computed from
// ui32Store and not from a running cursor, so the outputs can be written on separate passes. The
// description must have passed its check, as nothing is tested here.
void PDSEmitStoreListEntry(const PDS_STORE_LIST_PROGRAM* psProgram, const PDS_STORE_LIST_RUN* psRun,
                           uint32_t ui32Store, uint32_t* pui32StoreData, uint32_t* pui32Data,
                           uint32_t* pui32Code)
{
	const PDS_STORE_LIST_ENTRY& e = psProgram->psEntries[psRun->ui32First];
	const uint64_t ui64Base = psProgram->pui64Addresses[e.ui32Stream];
	// The entry's offset counts dwords while the stream address counts bytes.
	const uint64_t ui64Start = ui64Base + 4ull * e.ui32Offset;
	if (pui32StoreData != nullptr)
	{
		uint32_t* d = pui32StoreData + StoreDataWords(psProgram) * ui32Store;
		// Words 0-1 describe the start of the stream and words 2-3 the start of this run within
		// it.
		d[0] = PDSLow(ui64Base) & ~3u;
		d[1] = (PDSHigh(ui64Base) & 0xFFu) | 0x2000u;
		d[2] = PDSLow(ui64Start);
		// The run length starts at bit 12 and the stream at bit 21. Five dwords in stream 2 give
		// 0x5000, 0x400000 and the constant 0x800, together 0x405800, before the address bits are
		// added.
		d[3] = (PDSHigh(ui64Start) & 0xFFu) | psRun->ui32Dwords << 12 | e.ui32Stream << 21 | 0x800u;
		d[4] = e.ui32Stride;
		d[5] = 0;
		if (psProgram->bFourRegisters)
		{
			d[6] = e.ui32Format;
			d[7] = 0;
		}
	}
	const uint32_t n = StoreRegisters(psProgram);
	if (pui32Data != nullptr)
	{
		// One parameter word is laid out per register of the store, so store 2 with three
		// registers starts at word 6.
		uint32_t* d = pui32Data + n * ui32Store;
		d[0] = e.ui32Offset & 0x1FFu;
		// Takes the merged run's total, not the first entry's size; 5 dwords give 0xA00.
		d[1] = psRun->ui32Dwords << 9;
		d[2] = e.ui32Format << 24;
		if (psProgram->bFourRegisters)
		{
			d[3] = e.ui32Stride;
		}
	}
	if (pui32Code != nullptr)
	{
		uint32_t aui32Registers[4];
		PDSStoreListRegisters(psProgram, ui32Store, aui32Registers);
		using namespace pds_store;
		// The word names just the first register and the count; the rest follow consecutively.
		// Store 0 takes FIRST and later stores take NEXT, so the code words must stay in store
		// order.
		pui32Code[ui32Store] = OP.Pack(ui32Store == 0 ? FIRST : NEXT) | COUNT.Pack(n) | REG.Pack(aui32Registers[0]) |
		                       DATA.Pack(n * ui32Store);
	}
}

// Builds the separate store-data segment and records only its size, leaving the program's own data
// and code sizes alone. Any mode other than the data pass just counts.
uint32_t* PDSGenerateStoreListData(PDS_STORE_LIST_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                   PDS_GENERATE_MODE eMode)
{
	if (PDSCheckStoreListProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->ui32StoreDataSize = 0;
		return nullptr;
	}
	uint32_t* pui32Data = eMode == PDS_GENERATE_DATA_SEGMENT ? pui32Buffer : nullptr;
	const uint32_t ui32Stores = ForEachRun(psProgram, [&](const PDS_STORE_LIST_RUN& sRun, uint32_t k) {
		PDSEmitStoreListEntry(psProgram, &sRun, k, pui32Data, nullptr, nullptr);
	});
	psProgram->ui32StoreDataSize = StoreDataWords(psProgram) * ui32Stores;
	if (pui32Data == nullptr)
	{
		return nullptr;
	}
	// PDSGenerateStoreListProgram sets the same field, so it names the segment of whichever data
	// pass ran last.
	psProgram->pui32DataSegment = pui32Data;
	return pui32Data + psProgram->ui32StoreDataSize;
}

uint32_t* PDSGenerateStoreListProgram(PDS_STORE_LIST_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode)
{
	if (PDSCheckStoreListProgram(psProgram) != PDS_STATUS_OK)
	{
		return Refuse(psProgram);
	}
	uint32_t* pui32Data = eMode == PDS_GENERATE_DATA_SEGMENT ? pui32Buffer : nullptr;
	uint32_t* pui32Code = eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr;
	// Uses the same run split as PDSGenerateStoreListData, so store k here matches block k of the
	// store data as long as the description is unchanged between the calls.
	const uint32_t ui32Stores = ForEachRun(psProgram, [&](const PDS_STORE_LIST_RUN& sRun, uint32_t k) {
		PDSEmitStoreListEntry(psProgram, &sRun, k, nullptr, pui32Data, pui32Code);
	});
	const uint32_t n = StoreRegisters(psProgram);
	const uint32_t ui32Words = n * ui32Stores;
	// The size is rounded up to a multiple of four words: three stores of three registers use 9
	// words and take 12.
	psProgram->ui32DataSize = (ui32Words + 3) & ~3u;
	psProgram->ui32CodeSize = ui32Stores + 1;
	// Each store has its own registers, so the count is the unrounded number of words.
	psProgram->ui32TempCount = ui32Words;
	if (pui32Code != nullptr)
	{
		// The stores take one code word each at indices 0 to ui32Stores - 1, so the end word goes
		// right after them.
		return PDSWriteEnd(pui32Code + ui32Stores);
	}
	if (pui32Data == nullptr)
	{
		return nullptr;
	}
	for (uint32_t i = ui32Words; i < psProgram->ui32DataSize; i++)
	{
		pui32Data[i] = 0;  // the rounding words
	}
	psProgram->pui32DataSegment = pui32Data;
	return pui32Data + psProgram->ui32DataSize;
}

// ---------------------------------------------------------------------------------------------
// Register-load program.

namespace
{
// Registers of the one-dword loads, in order.
constexpr uint32_t SINGLE_LOAD_REGISTERS[PDS_LOAD_MAX_SINGLES] = {0, 34, 35};
}  // namespace

PDS_STATUS PDSCheckLoadProgram(const PDS_REGISTER_LOAD_PROGRAM* psProgram)
{
	if (psProgram->ui32BlockUnits > PDS_LOAD_BLOCK_MAX_UNITS || psProgram->ui32SingleCount > PDS_LOAD_MAX_SINGLES ||
	    psProgram->ui32MoveCount > PDS_LOAD_MAX_MOVES)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// A block unit is two dwords, hence the doubling. With no units the block address is not
	// looked at.
	if (psProgram->ui32BlockUnits != 0 &&
	    !DwordsFit(psProgram->ui64BlockAddressDwords, 2ull * psProgram->ui32BlockUnits))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	for (uint32_t i = 0; i < psProgram->ui32SingleCount; i++)
	{
		if (!DwordsFit(psProgram->aui64SingleAddressDwords[i], 1))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	return PDS_STATUS_OK;
}

uint32_t* PDSGenerateLoadProgram(PDS_REGISTER_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                 PDS_GENERATE_MODE eMode)
{
	const auto pfnEmit = [psProgram](DATA_WRITER* d, PDS_EMITTER* c) {
		if (psProgram->bOpen)
		{
			c->Emit(PDS_WORD_OPEN);
		}
		// Without a block both its loads and its wait are left out.
		if (psProgram->ui32BlockUnits != 0)
		{
			LoadBlock(d, c, psProgram->ui64BlockAddressDwords, psProgram->ui32BlockUnits, PDS_LOAD_BLOCK_FIRST_UNIT,
			          false);
			c->Emit(pds_loadop::WAIT);
		}
		for (uint32_t t = 0; t < psProgram->ui32MoveCount; t++)
		{
			// Move t writes temporary t, which is why the move count is returned as the number of
			// temporaries.
			c->Emit(pds_regword::MOVE | pds_regword::TEMP.Pack(t));
		}
		// Each load adds one descriptor and one code word. One move and two loads, without block
		// or open word, give 4 data words and 5 code words.
		for (uint32_t i = 0; i < psProgram->ui32SingleCount; i++)
		{
			Load(d, c, PDSEncodeLoad32(SINGLE_LOAD_REGISTERS[i], 1, psProgram->aui64SingleAddressDwords[i], 1), true);
		}
		// One wait covers the whole group of loads.
		if (psProgram->ui32SingleCount != 0)
		{
			c->Emit(pds_loadop::WAIT);
		}
		c->Emit(PDS_WORD_END);
		return psProgram->ui32MoveCount;
	};
	return Generate(psProgram, PDSCheckLoadProgram, pui32Buffer, eMode, pfnEmit);
}

// ---------------------------------------------------------------------------------------------
// Address pairs.

PDS_STATUS PDSCheckAddressPairLoads(const uint64_t* pui64AddressesDwords, uint32_t ui32Count,
                                    uint32_t ui32FirstUnit)
{
	// Pairs of loaded units are combined, so the count is even; the unit field is 5 bits.
	if (ui32Count != 2 && ui32Count != 4)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// The sum is made in 64 bits so that a first unit near 2^32 cannot wrap and pass.
	if (pui64AddressesDwords == nullptr || uint64_t{ui32FirstUnit} + ui32Count > PDS_LOAD_UNITS)
	{
		return PDS_STATUS_BAD_VALUE;
	}
	for (uint32_t k = 0; k < ui32Count; k++)
	{
		if (!DwordsFit(pui64AddressesDwords[k], 2))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	return PDS_STATUS_OK;
}

// Appends to segments the caller is already building, starting at the two counters. The counters
// are stored back at the end, so a refused call changes neither them nor the segments. Null
// segments only count.
PDS_STATUS PDSEmitAddressPairLoads(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                                   uint32_t* pui32NextCode, const uint64_t* pui64AddressesDwords,
                                   uint32_t ui32Count, uint32_t ui32FirstUnit)
{
	const PDS_STATUS eStatus = PDSCheckAddressPairLoads(pui64AddressesDwords, ui32Count, ui32FirstUnit);
	if (eStatus != PDS_STATUS_OK)
	{
		return eStatus;
	}
	DATA_WRITER sData{pui32Data, *pui32NextData};
	PDS_EMITTER sCode(pui32Code);
	sCode.ui32Count = *pui32NextCode;
	// Four elements are enough, because the check allows a count of 2 or 4 only.
	uint32_t aui32Descriptor[4] = {};
	for (uint32_t k = 0; k < ui32Count; k++)
	{
		const uint64_t ui64Descriptor = PDSEncodeLoad64(ui32FirstUnit + k, 1, pui64AddressesDwords[k], 1);
		// Keeps the data index of each descriptor, since it depends on the caller's starting
		// position and the words below refer to it.
		aui32Descriptor[k] = Load(&sData, &sCode, ui64Descriptor, false);
	}
	sCode.Emit(pds_loadop::WAIT);
	const uint32_t ui32Take = ui32Count == 4 ? 0x9130C000u : 0x91308000u;
	// Each pair adds two words that work on temporary p. Four addresses therefore take 4 loads, 1
	// wait and 4 of these, 9 code words in all; two addresses take 5.
	for (uint32_t p = 0; p < ui32Count / 2; p++)
	{
		sCode.Emit(Alu(ui32Take, p, 0, 0));
		// Temporaries are registers 0x80 on; the operand is the pair's first descriptor word.
		sCode.Emit(Alu(0x90000000u, p, pds_alu::HW_VERTEX_INDEX + p, aui32Descriptor[2 * p]));
	}
	*pui32NextData = sData.ui32Next;
	*pui32NextCode = sCode.ui32Count;
	return PDS_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Block load.

namespace
{
// First register of a multi-dword block. The single form of the program loads into register 34
// instead.
constexpr uint32_t BLOCK_LOAD_FIRST_REGISTER = 32;
}  // namespace

PDS_STATUS PDSCheckBlockLoadProgram(const PDS_BLOCK_LOAD_PROGRAM* psProgram)
{
	// The limit applies even when bSingle is set and ui32Dwords is not used for loading.
	if (psProgram->ui32Dwords > PDS_BLOCK_LOAD_MAX_DWORDS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	if (!DwordsFit(psProgram->ui64AddressDwords, psProgram->bSingle ? 1 : psProgram->ui32Dwords) ||
	    (psProgram->bRegisterLoad && !DwordsFit(psProgram->ui64RegisterAddressDwords, 1)))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	// A pair count of 0 means no pairs and skips their check, which would refuse it; other counts
	// must be 2 or 4.
	return psProgram->ui32PairCount == 0
	           ? PDS_STATUS_OK
	           : PDSCheckAddressPairLoads(psProgram->aui64PairAddressesDwords, psProgram->ui32PairCount,
	                                      PDS_BLOCK_LOAD_PAIR_UNIT);
}

uint32_t* PDSGenerateBlockLoadProgram(PDS_BLOCK_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode)
{
	const auto pfnEmit = [psProgram](DATA_WRITER* d, PDS_EMITTER* c) {
		if (psProgram->bSingle)
		{
			Load(d, c, PDSEncodeLoad32(SINGLE_LOAD_REGISTERS[1], 1, psProgram->ui64AddressDwords, 1), true);
		}
		else
		{
			LoadBlock(d, c, psProgram->ui64AddressDwords, psProgram->ui32Dwords, BLOCK_LOAD_FIRST_REGISTER, true);
		}
		// Ends the main load before the optional parts, which add their own waits.
		c->Emit(pds_loadop::WAIT);
		if (psProgram->ui32PairCount != 0)
		{
			// Checked with the description, so it cannot refuse here.
			PDSEmitAddressPairLoads(d->pui32Base, &d->ui32Next, c->pui32Base, &c->ui32Count,
			                        psProgram->aui64PairAddressesDwords, psProgram->ui32PairCount,
			                        PDS_BLOCK_LOAD_PAIR_UNIT);
		}
		if (psProgram->bRegisterLoad)
		{
			Load(d, c, PDSEncodeLoad32(SINGLE_LOAD_REGISTERS[0], 1, psProgram->ui64RegisterAddressDwords, 1), true);
			c->Emit(pds_loadop::WAIT);
		}
		c->Emit(PDS_WORD_END);
		// Each pair uses one temporary, numbered from 0.
		return psProgram->ui32PairCount / 2;
	};
	return Generate(psProgram, PDSCheckBlockLoadProgram, pui32Buffer, eMode, pfnEmit);
}

// ---------------------------------------------------------------------------------------------
// Load-pair and load-register programs: one routine, the trailing words and temporaries from a
// row of the table.

namespace
{
struct LOAD_PAIR_VARIANT
{
	// Code words emitted after the wait, the same whichever loads are present.
	uint32_t aui32Tail[2];
	// Must cover the highest temporary the tail writes plus one, hence 5 for a tail that writes
	// temporary 4.
	uint32_t ui32Temps;
};
constexpr LOAD_PAIR_VARIANT LOAD_PAIR = {{0x91002104u, 0x90202100u}, 5};  // writes temporaries 4 and 0
constexpr LOAD_PAIR_VARIANT LOAD_REGISTER = {{pds_regword::MOVE, pds_regword::MOVE | (1u << 18)}, 2};

// X: one 64-bit unit into unit 0, Y: into unit 2, Z: one dword into register 0.
uint64_t PairDescriptor(uint32_t i, uint64_t ui64AddressDwords)
{
	return i == 2 ? PDSEncodeLoad32(0, 1, ui64AddressDwords, 1) : PDSEncodeLoad64(2 * i, 1, ui64AddressDwords, 1);
}

uint32_t* GenerateLoadPair(PDS_LOAD_PAIR_PROGRAM* psProgram, uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode,
                           const LOAD_PAIR_VARIANT& sVariant)
{
	const auto pfnEmit = [psProgram, &sVariant](DATA_WRITER* d, PDS_EMITTER* c) {
		for (uint32_t i = 0; i < 3; i++)
		{
			const uint64_t a = psProgram->aui64AddressesDwords[i];
			// A zero address drops that load and its descriptor. The later descriptors move up,
			// but their destinations stay, because PairDescriptor works from i: without X, Y takes
			// slot 0 and still loads unit 2.
			if (a != 0)
			{
				Load(d, c, PairDescriptor(i, a), i == 2);
			}
		}
		// Emitted even if all three addresses are zero, so the shortest program is the wait, the
		// two tail words and the end word.
		c->Emit(pds_loadop::WAIT);
		for (uint32_t w : sVariant.aui32Tail)
		{
			c->Emit(w);
		}
		c->Emit(PDS_WORD_END);
		return sVariant.ui32Temps;
	};
	return Generate(psProgram, PDSCheckLoadPairProgram, pui32Buffer, eMode, pfnEmit);
}
}  // namespace

PDS_STATUS PDSCheckLoadPairProgram(const PDS_LOAD_PAIR_PROGRAM* psProgram)
{
	for (uint32_t i = 0; i < 3; i++)
	{
		// X and Y read two dwords and Z one. Zero passes and means that the load is absent.
		if (!DwordsFit(psProgram->aui64AddressesDwords[i], i == 2 ? 1 : 2))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	return PDS_STATUS_OK;
}

uint32_t* PDSGenerateLoadPairProgram(PDS_LOAD_PAIR_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                     PDS_GENERATE_MODE eMode)
{
	return GenerateLoadPair(psProgram, pui32Buffer, eMode, LOAD_PAIR);
}

uint32_t* PDSGenerateLoadRegisterProgram(PDS_LOAD_PAIR_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                         PDS_GENERATE_MODE eMode)
{
	return GenerateLoadPair(psProgram, pui32Buffer, eMode, LOAD_REGISTER);
}

// ---------------------------------------------------------------------------------------------
// Format-store program.

namespace
{
// Register for the format word of buffer 0; buffer b uses 34 + b.
constexpr uint32_t FORMAT_STORE_FORMAT_REGISTER = 34;
}  // namespace

PDS_STATUS PDSCheckFormatStoreProgram(const PDS_FORMAT_STORE_PROGRAM* psProgram)
{
	if (psProgram->ui32BufferCount > PDS_FORMAT_STORE_MAX_BUFFERS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	for (uint32_t b = 0; b < psProgram->ui32BufferCount; b++)
	{
		// The margins leave room for what is loaded: 8 bytes at a buffer address and 4 at a format
		// address.
		if (psProgram->aui64BufferAddresses[b] >= BYTE_ADDRESS_LIMIT - 8 ||
		    psProgram->aui64FormatAddresses[b] >= BYTE_ADDRESS_LIMIT - 4)
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	for (uint32_t l = 0; l < PDS_FORMAT_STORE_LISTS; l++)
	{
		// The count is tested before the elements are visited, which keeps the inner loop within
		// the list's array.
		if (psProgram->aui32ElementCounts[l] > PDS_FORMAT_STORE_MAX_ELEMENTS)
		{
			return PDS_STATUS_BAD_COUNT;
		}
		for (uint32_t e = 0; e < psProgram->aui32ElementCounts[l]; e++)
		{
			const PDS_FORMAT_STORE_ELEMENT& s = psProgram->asElements[l][e];
			// The buffer number must name a buffer described above, and the register must fit its
			// 8-bit field.
			if (s.ui32Buffer >= psProgram->ui32BufferCount || s.ui32Count == 0 || s.ui32Count > 4 ||
			    s.ui32Register > 0xFFu)
			{
				return PDS_STATUS_BAD_VALUE;
			}
		}
	}
	return PDS_STATUS_OK;
}

uint32_t* PDSGenerateFormatStoreProgram(PDS_FORMAT_STORE_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode)
{
	const auto pfnEmit = [psProgram](DATA_WRITER* d, PDS_EMITTER* c) {
		auto Output = [c](uint32_t b, uint32_t ui32Index) {
			c->Emit(PDS_FORMAT_STORE_OUTPUT | HW_FIELD32{16, 4}.Pack(b) | pds_loadop::SLOT.Pack(ui32Index >> 1));
		};
		for (uint32_t b = 0; b < psProgram->ui32BufferCount; b++)
		{
			// The encoders take dword addresses, so the low two bits of the byte address are
			// dropped.
			const uint64_t ui64Buffer = psProgram->aui64BufferAddresses[b] >> 2;
			const uint64_t ui64Format = psProgram->aui64FormatAddresses[b] >> 2;
			// Each buffer takes two descriptors, thus four data words and two code words. With two
			// buffers the element parameters start at data word 8.
			Output(b, d->Put64(PDSEncodeLoad64(2 * b, 1, ui64Buffer, 0)));
			Output(b, d->Put64(PDSEncodeLoad32(FORMAT_STORE_FORMAT_REGISTER + b, 1, ui64Format, 1)));
		}
		// The parameter words of the elements follow the descriptors.
		const uint32_t ui32First = d->ui32Next;
		// All elements are emitted once with FIRST and then all again with SECOND. Two buffers and
		// three elements give 4 + 6 + 1 = 11 code words.
		for (uint32_t round = 0; round < 2; round++)
		{
			// Restarting the index makes both rounds refer to the same parameter words, which
			// therefore need writing in the first round only.
			uint32_t k = 0;
			for (uint32_t l = 0; l < PDS_FORMAT_STORE_LISTS; l++)
			{
				for (uint32_t e = 0; e < psProgram->aui32ElementCounts[l]; e++, k++)
				{
					using namespace pds_store;
					const PDS_FORMAT_STORE_ELEMENT& s = psProgram->asElements[l][e];
					const uint32_t ui32Word = ui32First + k;
					if (round == 0)
					{
						// The component count starts at bit 16, the list at bit 8 and the buffer
						// at bit 0: three components, list 1 and buffer 2 give 0x30102.
						d->Put32(ui32Word, s.ui32Count << 16 | l << 8 | s.ui32Buffer);
					}
					c->Emit(OP.Pack(round == 0 ? FIRST : SECOND) | COUNT.Pack(s.ui32Count & 7u) |
					        REG.Pack(s.ui32Register) | DATA.Pack(ui32Word & 0xFFu));
				}
			}
		}
		c->Emit(PDS_WORD_END);
		return 0u;
	};
	return Generate(psProgram, PDSCheckFormatStoreProgram, pui32Buffer, eMode, pfnEmit);
}

// ---------------------------------------------------------------------------------------------
// Block lists.

void PDSInitLoadProgram(PDS_LOAD_PROGRAM* psProgram)
{
	psProgram->ui32BlockCount = 0;
	for (uint32_t i = 0; i < PDS_LOAD_PROGRAM_MAX_BLOCKS; i++)
	{
		psProgram->aui32Sizes[i] = 0;
		psProgram->aui64Addresses[i] = 0;
		psProgram->aui32RegisterBases[i] = 0;
	}
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
	psProgram->ui32TempCount = 0;
}

PDS_STATUS PDSCheckLoadBlocks(const PDS_LOAD_PROGRAM* psProgram)
{
	// The guarded load is emitted as one descriptor and not split by PDSEmitDMAList, so its size
	// is limited to one chunk.
	if (psProgram->ui32BlockCount > PDS_LOAD_PROGRAM_MAX_BLOCKS ||
	    (psProgram->bGuarded && psProgram->ui32GuardedDwords > pds_loadop::FORM_A_CHUNK_DWORDS))
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// Sums in 64 bits: a register base or size near 2^32 must not wrap back into the field.
	for (uint32_t i = 0; i < psProgram->ui32BlockCount; i++)
	{
		// EmitBlocks skips the same blocks, so the size and register of an unused block do not
		// matter.
		if (psProgram->aui64Addresses[i] == 0)
		{
			continue;
		}
		if (uint64_t{psProgram->aui32RegisterBases[i]} + psProgram->aui32Sizes[i] > PDS_LOAD_PROGRAM_REGISTERS)
		{
			return PDS_STATUS_BAD_COUNT;
		}
		if (!DwordsFit(psProgram->aui64Addresses[i], psProgram->aui32Sizes[i]))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	// Applies to both generators, even though the multi-load program emits no guarded load.
	if (psProgram->bGuarded &&
	    (uint64_t{psProgram->ui32GuardedRegister} + psProgram->ui32GuardedDwords > PDS_LOAD_PROGRAM_REGISTERS ||
	     !DwordsFit(psProgram->ui64GuardedAddress, psProgram->ui32GuardedDwords)))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	// The pair number is placed in 5-bit fields of the special words.
	if (psProgram->bSpecial && psProgram->ui32SpecialPair > 0x1Fu)
	{
		return PDS_STATUS_TOO_MANY_TEMPS;
	}
	return PDS_STATUS_OK;
}

namespace
{
void EmitBlocks(const PDS_LOAD_PROGRAM* psProgram, DATA_WRITER* d, PDS_EMITTER* c)
{
	for (uint32_t i = 0; i < psProgram->ui32BlockCount; i++)
	{
		if (psProgram->aui64Addresses[i] != 0)
		{
			LoadBlock(d, c, psProgram->aui64Addresses[i], psProgram->aui32Sizes[i], psProgram->aui32RegisterBases[i],
			          true);
		}
	}
}

// Serves both public generators. With bMulti the program begins with the open word and the guarded
// and special parts are ignored; otherwise they follow the blocks if enabled.
uint32_t* GenerateBlockList(PDS_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode, bool bMulti)
{
	const auto pfnEmit = [psProgram, bMulti](DATA_WRITER* d, PDS_EMITTER* c) {
		uint32_t ui32Temps = 0;
		if (bMulti)
		{
			c->Emit(PDS_WORD_OPEN);
		}
		EmitBlocks(psProgram, d, c);
		if (!bMulti && psProgram->bGuarded)
		{
			// The begin and end words must enclose exactly the guarded load, so nothing may be
			// emitted between them and it.
			c->Emit(PDS_WORD_GUARD_BEGIN);
			const uint32_t ui32Index = d->Put64(
				PDSEncodeLoad32(psProgram->ui32GuardedRegister, psProgram->ui32GuardedDwords,
				                psProgram->ui64GuardedAddress, 1));
			c->Emit(PDS_WORD_GUARDED_LOAD32 | pds_loadop::SLOT.Pack(ui32Index >> 1));
			c->Emit(PDS_WORD_GUARD_END);
		}
		if (!bMulti && psProgram->bSpecial)
		{
			const uint32_t p = psProgram->ui32SpecialPair;
			// Reserves two zero words and keeps their slot number. After a single descriptor in
			// words 0-1 the pair lies in words 2-3 and q is 1.
			const uint32_t q = d->Put64(0) >> 1;  // the zero pair
			c->Emit(0xA0801C00u | p << 18 | p);
			c->Emit(Alu(0x91000000u, 2 * p, pds_alu::HW_VERTEX_INDEX + 2 * p + 1, 0));
			c->Emit(0x80000000u | q << 12 | q << 5);
			// Pair p covers temporaries 2p and 2p + 1, so the count is one past the higher: pair 3
			// needs 8.
			ui32Temps = 2 * p + 2;
		}
		// One wait at the end covers the loads of all blocks, so no block may rely on an earlier
		// one having finished.
		c->Emit(pds_loadop::WAIT);
		c->Emit(PDS_WORD_END);
		return ui32Temps;
	};
	return Generate(psProgram, PDSCheckLoadBlocks, pui32Buffer, eMode, pfnEmit);
}
}  // namespace

uint32_t* PDSGenerateMultiLoadProgram(PDS_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode)
{
	return GenerateBlockList(psProgram, pui32Buffer, eMode, true);
}

uint32_t* PDSGenerateBlockListLoadProgram(PDS_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                          PDS_GENERATE_MODE eMode)
{
	return GenerateBlockList(psProgram, pui32Buffer, eMode, false);
}

// ---------------------------------------------------------------------------------------------
// Counter update.

PDS_STATUS PDSCheckCounterUpdate(uint64_t ui64AddressDwords, uint32_t ui32Register)
{
	// The register is ORed into a code word below without a mask, so its range has to be checked
	// here.
	if (ui32Register >= PDS_LOAD_PROGRAM_REGISTERS || !DwordsFit(ui64AddressDwords, 1))
	{
		return PDS_STATUS_BAD_VALUE;
	}
	return PDS_STATUS_OK;
}

// Appends to segments under construction in the same way as PDSEmitAddressPairLoads, leaving the
// counters unchanged on refusal. It emits no wait word after its load.
PDS_STATUS PDSEmitCounterUpdate(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                                uint32_t* pui32NextCode, uint64_t ui64AddressDwords, uint32_t ui32Register,
                                uint32_t bEnd)
{
	const PDS_STATUS eStatus = PDSCheckCounterUpdate(ui64AddressDwords, ui32Register);
	if (eStatus != PDS_STATUS_OK)
	{
		return eStatus;
	}
	// Resumes at the caller's data position; if that is 3, the descriptor goes to words 4-5 and
	// the counter becomes 6.
	DATA_WRITER sData{pui32Data, *pui32NextData};
	PDS_EMITTER sCode(pui32Code);
	sCode.ui32Count = *pui32NextCode;
	// Temporaries 0 and 1 are registers 0x80 and 0x81.
	sCode.Emit(pds_regword::FETCH | pds_regword::TEMP.Pack(pds_alu::HW_VERTEX_INDEX - 0x80u));
	sCode.Emit(pds_regword::FETCH | pds_regword::TEMP.Pack(pds_alu::HW_INSTANCE_INDEX - 0x80u));
	sCode.Emit(0x5B000000u | ui32Register);
	// The load's destination is the same register that the word before it names, so the two must
	// stay in step.
	Load(&sData, &sCode, PDSEncodeLoad32(ui32Register, 1, ui64AddressDwords, 1), true);
	// Without bEnd the caller can append more words, and has to end the program itself.
	if (bEnd)
	{
		sCode.Emit(PDS_WORD_END);
	}
	*pui32NextData = sData.ui32Next;
	*pui32NextCode = sCode.ui32Count;
	return PDS_STATUS_OK;
}
