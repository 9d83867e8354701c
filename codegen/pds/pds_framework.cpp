// Data-sequencer generator framework: the word packers, constant-slot allocators and status
// names shared by every program generator. Pure functions; no allocation, no state.
#include "pds/pds_framework.h"

// A value outside the listed enumerators falls past the switch to the final return, so the result
// is a string literal in each case, never null.
const char* PDSStatusName(PDS_STATUS eStatus)
{
	switch (eStatus)
	{
	case PDS_STATUS_OK: return "PDS_STATUS_OK";
	case PDS_STATUS_BAD_COUNT: return "PDS_STATUS_BAD_COUNT";
	case PDS_STATUS_BAD_VALUE: return "PDS_STATUS_BAD_VALUE";
	case PDS_STATUS_DATA_TOO_LARGE: return "PDS_STATUS_DATA_TOO_LARGE";
	case PDS_STATUS_TOO_MANY_TEMPS: return "PDS_STATUS_TOO_MANY_TEMPS";
	case PDS_STATUS_BAD_COMBINATION: return "PDS_STATUS_BAD_COMBINATION";
	}
	return "PDS_STATUS_UNKNOWN";
}

// Writes one control word and two address words. The result is the constant 1 whatever the size,
// and pui32Address must have room for both words.
uint32_t PDSEncodeDMA(uint32_t* pui32Control, uint32_t* pui32Address, uint32_t ui32DestRegister,
                      uint32_t ui32SizeDwords, uint32_t ui32AddressLow, uint32_t ui32AddressHigh)
{
	using namespace pds_dmactl;
	*pui32Control = SHARED.Pack(1) | DEST.Pack(ui32DestRegister) | SIZE.Pack(ui32SizeDwords);
	pui32Address[0] = ui32AddressLow;
	pui32Address[1] = ui32AddressHigh;
	return 1;
}

// Temporaries round up to units of four: 10 gives 2 * 10 + 6 = 26, masked to 24, which is 3 units;
// 13 gives 32, which is 4. The mask keeps six bits of units, so 252 gives 63 and 253 gives 0.
void PDSEncodeVSCTask(uint32_t aui32Task[2], uint64_t ui64CodeAddress, uint32_t ui32Temps,
                      uint32_t ui32SampleRate, uint32_t ui32Flag)
{
	using namespace pds_task;
	aui32Task[0] = static_cast<uint32_t>(ui64CodeAddress) & ADDRESS_MASK;
	// Units of four temporaries, rounded up; the field wraps modulo 64 units by design.
	const uint32_t ui32Units = ui32Temps == 0 ? 0u : (((2u * ui32Temps + 6u) & 0x1F8u) >> 3);
	aui32Task[1] = TEMPS.Pack(ui32Units) | SAMPLE_RATE.Pack(ui32SampleRate) | FLAG.Pack(ui32Flag);
}

uint64_t PDSEncodeLoad64(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast)
{
	using namespace pds_load;
	// The descriptor holds a byte address: dword address 0x40000001 becomes 0x100000004, so the
	// low word is 4 and ADDR_HI is 1.
	const uint64_t ui64Bytes = ui64AddressDwords << 2;
	const uint32_t ui32High = ADDR_HI.Pack(static_cast<uint32_t>(ui64Bytes >> 32) & 0xFFu) |
	                          B_COUNT.Pack(ui32Count & 7u) | NOT_LAST.Pack(bLast ? 0u : 1u) |
	                          B_DEST.Pack(ui32Dest & 0x1Fu);
	return (static_cast<uint64_t>(ui32High) << 32) | static_cast<uint32_t>(ui64Bytes);
}

// Differs from PDSEncodeLoad64 in its field widths: four bits of count and six of destination,
// against three and five. Larger values are cut to those bits.
uint64_t PDSEncodeLoad32(uint32_t ui32Dest, uint32_t ui32Count, uint64_t ui64AddressDwords,
                         uint32_t bLast)
{
	using namespace pds_load;
	const uint64_t ui64Bytes = ui64AddressDwords << 2;
	const uint32_t ui32High = ADDR_HI.Pack(static_cast<uint32_t>(ui64Bytes >> 32) & 0xFFu) |
	                          A_COUNT.Pack(ui32Count & 0xFu) | NOT_LAST.Pack(bLast ? 0u : 1u) |
	                          A_DEST.Pack(ui32Dest & 0x3Fu);
	return (static_cast<uint64_t>(ui32High) << 32) | static_cast<uint32_t>(ui64Bytes);
}

uint32_t PDSAllocConst32(uint32_t* pui32Data, uint32_t ui32Value, uint32_t* pui32Next)
{
	const uint32_t ui32Index = *pui32Next;
	*pui32Next = ui32Index + 1;
	pui32Data[ui32Index] = ui32Value;
	return ui32Index;
}

uint32_t PDSAllocConst64(uint32_t* pui32Data, uint32_t ui32Low, uint32_t ui32High,
                         uint32_t* pui32Next)
{
	// Rounds up to an even index, since load instructions name a pair by index / 2. From 5, the
	// pair takes words 6 and 7, the cursor moves to 8 and word 5 stays unwritten.
	const uint32_t ui32Index = (*pui32Next + 1u) & ~1u;
	*pui32Next = ui32Index + 2;
	pui32Data[ui32Index] = ui32Low;
	pui32Data[ui32Index + 1] = ui32High;
	return ui32Index;
}

// Either array may be null: the cursors still advance, so a sizing pass yields the same indices as
// the writing pass. Callers must test the result for PDS_SPILLED, which marks an index into the
// spill array.
uint32_t PDSSpillConst(uint32_t* pui32Data, uint32_t* pui32Spill, uint32_t ui32Low,
                       uint32_t ui32High, uint32_t* pui32NextData, uint32_t* pui32NextSpill)
{
	const uint32_t ui32Index = (*pui32NextData + 1u) & ~1u;
	// A pair ending exactly at the limit still fits. One that does not fit leaves *pui32NextData
	// where it was.
	if (ui32Index + 2 <= PDS_DATA_SEGMENT_LIMIT_WORDS)
	{
		*pui32NextData = ui32Index + 2;
		if (pui32Data != nullptr)
		{
			pui32Data[ui32Index] = ui32Low;
			pui32Data[ui32Index + 1] = ui32High;
		}
		return ui32Index;
	}
	const uint32_t ui32Spill = (*pui32NextSpill + 1u) & ~1u;
	*pui32NextSpill = ui32Spill + 2;
	if (pui32Spill != nullptr)
	{
		pui32Spill[ui32Spill] = ui32Low;
		pui32Spill[ui32Spill + 1] = ui32High;
	}
	return PDS_SPILLED | ui32Spill;
}

void PDSEmitDMAList(uint32_t* pui32Data, uint32_t* pui32NextData, uint32_t* pui32Code,
                    uint32_t* pui32NextCode, uint64_t ui64AddressDwords, uint32_t ui32Count,
                    uint32_t ui32DestRegister, uint32_t bForm32, uint32_t bLastBlock)
{
	using namespace pds_loadop;
	const uint32_t ui32Chunk = bForm32 ? FORM_A_CHUNK_DWORDS : FORM_B_CHUNK_UNITS;
	const uint32_t ui32DwordsPerUnit = bForm32 ? 1u : 2u;
	// A count of zero emits nothing, so no descriptor carries the last flag even when bLastBlock
	// is set.
	while (ui32Count != 0)
	{
		const uint32_t ui32Units = ui32Count < ui32Chunk ? ui32Count : ui32Chunk;
		// Only the final chunk of the final block is marked last; earlier chunks must keep the
		// chain going.
		const uint32_t bLast = (ui32Units == ui32Count && bLastBlock) ? 1u : 0u;
		const uint64_t ui64Descriptor =
			bForm32 ? PDSEncodeLoad32(ui32DestRegister, ui32Units, ui64AddressDwords, bLast)
			        : PDSEncodeLoad64(ui32DestRegister, ui32Units, ui64AddressDwords, bLast);
		uint32_t ui32Index;
		if (pui32Data != nullptr)
		{
			ui32Index = PDSAllocConst64(pui32Data, static_cast<uint32_t>(ui64Descriptor),
			                            static_cast<uint32_t>(ui64Descriptor >> 32), pui32NextData);
		}
		else
		{
			// The same rounding as PDSAllocConst64 without the writes, so sizing and writing
			// passes agree.
			ui32Index = (*pui32NextData + 1u) & ~1u;
			*pui32NextData = ui32Index + 2;
		}
		if (pui32Code != nullptr)
		{
			// The slot counts pairs: a descriptor at word 6 is slot 3.
			pui32Code[*pui32NextCode] = (bForm32 ? LOAD32 : LOAD64) | SLOT.Pack(ui32Index >> 1);
		}
		(*pui32NextCode)++;
		ui32Count -= ui32Units;
		// The destination advances in units of the chosen form, while the address advances in
		// dwords, two per unit for the 64-bit form.
		ui32DestRegister += ui32Units;
		ui64AddressDwords += static_cast<uint64_t>(ui32Units) * ui32DwordsPerUnit;
	}
}
