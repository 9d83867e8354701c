// Library-internal data-sequencer load programs: count, divide, two-load and single-block
// load programs built from the load words, and the end-word writer. Each runs one emission
// routine per segment through PDS_EMITTER, so the sizing pass counts what the writing passes
// write.
#include "pds/pds_indirect.h"
#include "pds_internal.h"

namespace
{
// Exclusive limit on byte addresses. The descriptor's high word keeps only address bits 32 to 39,
// so an address at or above this would lose bits in DescriptorHigh; the check functions refuse it
// before anything is written.
constexpr uint64_t DEVICE_ADDRESS_LIMIT = 1ull << 40;

// Form-A descriptor high word over a byte address: address bits 32-39 and a dword count.
uint32_t DescriptorHigh(uint64_t ui64Address, uint32_t ui32Dwords)
{
	return pds_load::ADDR_HI.Pack(PDSHigh(ui64Address) & 0xFFu) | pds_load::A_COUNT.Pack(ui32Dwords);
}

constexpr uint32_t LOAD_PAIR_SLOT = 1;   // the two-dword descriptor at data words 2-3
constexpr uint32_t COUNT_OUTPUT = 0xF0000003u;          // count output from the data segment
constexpr uint32_t COUNT_OUTPUT_LOADED = 0xF0800003u;   // count output of the loaded value
// Words 0-1 hold zeros and words 2-3 the descriptor, so the count takes the first word after them.
constexpr uint32_t COUNT_WORD = 4;

// Zeroes both sizes, because the null result alone does not show a refusal: a sizing pass returns
// null too. An accepted program has at least two code words.
uint32_t* Fail(uint32_t* pui32DataSize, uint32_t* pui32CodeSize)
{
	*pui32DataSize = 0;
	*pui32CodeSize = 0;
	return nullptr;
}

// The data words shared by the count and divide programs: a zero pair, then the descriptor
// that loads two dwords from the address.
void PutLoadPair(uint32_t* d, uint64_t ui64Address)
{
	d[0] = 0;
	d[1] = 0;
	// An unaligned address is rounded down to its dword, not refused: 0x1006 loads from 0x1004.
	d[2] = PDSLow(ui64Address) & ~3u;
	d[3] = DescriptorHigh(ui64Address, 2);
}
}  // namespace

// Writes without a null test, so it must be called only on a pass that has a real code buffer.
uint32_t* PDSWriteEnd(uint32_t* pui32Code)
{
	*pui32Code = PDS_WORD_END;
	return pui32Code + 1;
}

void PDSInitOutputFlags(uint32_t* pui32First, uint32_t* pui32Second)
{
	*pui32First = 1;
	*pui32Second = 0;
}

// ---------------------------------------------------------------------------------------------

PDS_STATUS PDSCheckCountProgram(const PDS_COUNT_PROGRAM* psProgram)
{
	return psProgram->ui64Address < DEVICE_ADDRESS_LIMIT ? PDS_STATUS_OK : PDS_STATUS_BAD_VALUE;
}

// The count selects one of three shapes: 0 outputs from the data segment, 1 outputs the loaded
// value as it is, and 2 or more adds three code words and the count in COUNT_WORD. Each pass works
// out both sizes again, so no pass depends on an earlier one.
uint32_t* PDSGenerateCountProgram(PDS_COUNT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                  PDS_GENERATE_MODE eMode)
{
	if (PDSCheckCountProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->ui32Count;
	psProgram->ui32DataSize = n >= 2 ? 8 : 4;
	// A null base makes the emitter count words without writing them, so the sizing and data
	// passes can run the same path.
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	if (n == 0)
	{
		sCode.Emit(COUNT_OUTPUT);
	}
	else
	{
		sCode.Emit(pds_loadop::LOAD64 | pds_loadop::SLOT.Pack(LOAD_PAIR_SLOT));
		sCode.Emit(pds_loadop::WAIT);
		if (n >= 2)
		{
			sCode.Emit(0xD1880000u);
			sCode.Emit(0xD18C0000u);
			sCode.Emit(0x04002010u);
		}
		sCode.Emit(COUNT_OUTPUT_LOADED);
	}
	sCode.Emit(PDS_WORD_END);
	// This gives 2 words for a count of 0, 4 for a count of 1 and 7 for anything larger.
	psProgram->ui32CodeSize = sCode.ui32Count;

	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		return sCode.End();
	}
	if (eMode != PDS_GENERATE_DATA_SEGMENT)
	{
		return nullptr;
	}
	uint32_t* d = pui32Buffer;
	psProgram->pui32DataSegment = d;
	d[0] = 0;
	d[1] = 0;
	if (n != 0)
	{
		PutLoadPair(d, psProgram->ui64Address);
	}
	if (n >= 2)
	{
		d[COUNT_WORD] = n;
	}
	return d + psProgram->ui32DataSize;
}

// ---------------------------------------------------------------------------------------------

PDS_STATUS PDSCheckDivideProgram(const PDS_DIVIDE_PROGRAM* psProgram)
{
	// An address of zero passes; the generator takes it to mean that there is nothing to load.
	return psProgram->ui64Address < DEVICE_ADDRESS_LIMIT ? PDS_STATUS_OK : PDS_STATUS_BAD_VALUE;
}

namespace
{
// Divisors above 1024 need more fraction bits for an exact quotient.
uint32_t DivideShift(uint32_t ui32Divisor) { return ui32Divisor > 1024 ? 42u : 32u; }

// Computes 2^shift / divisor rounded up: for 3 it is (2^32 + 2) / 3 = 1431655766. The divisor must
// be at least 2, since 1 would give 2^32, which the cast turns into 0. Likewise shift 42 fits 32
// bits only above 1024, as 2^42 / 1024 is already 2^32.
uint32_t DivideMultiplier(uint32_t ui32Divisor)
{
	const uint64_t ui64Scaled = (1ull << DivideShift(ui32Divisor)) + ui32Divisor - 1;
	return static_cast<uint32_t>(ui64Scaled / ui32Divisor);
}
}  // namespace

uint32_t* PDSGenerateDivideProgram(PDS_DIVIDE_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                   PDS_GENERATE_MODE eMode)
{
	if (PDSCheckDivideProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const bool bLoad = psProgram->ui64Address != 0;
	const uint32_t ui32Divisor = psProgram->ui32Divisor;
	// A divisor of 0 or 1 outputs the loaded value unchanged. This also keeps both values away
	// from DivideMultiplier, which cannot represent them.
	const bool bDivide = bLoad && ui32Divisor >= 2;
	psProgram->ui32DataSize = bDivide ? 8 : 4;
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	if (!bLoad)
	{
		sCode.Emit(0xD1800000u);
	}
	else
	{
		sCode.Emit(pds_loadop::LOAD64 | pds_loadop::SLOT.Pack(LOAD_PAIR_SLOT));
		sCode.Emit(pds_loadop::WAIT);
		if (bDivide)
		{
			const uint32_t s = DivideShift(ui32Divisor);
			sCode.Emit(0x04002830u);
			sCode.Emit(0xA0801C20u);
			// The difference is negative and wraps; the mask leaves its low 8 bits in two's
			// complement. Shift 32 gives -1, or 0xFF, and shift 42 gives -11, or 0xF5.
			sCode.Emit(0xA0800000u | HW_FIELD32{5, 8}.Pack((31u - s) & 0xFFu));
		}
	}
	sCode.Emit(COUNT_OUTPUT_LOADED);
	sCode.Emit(PDS_WORD_END);
	psProgram->ui32CodeSize = sCode.ui32Count;

	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		return sCode.End();
	}
	if (eMode != PDS_GENERATE_DATA_SEGMENT)
	{
		return nullptr;
	}
	uint32_t* d = pui32Buffer;
	psProgram->pui32DataSegment = d;
	d[0] = 0;
	d[1] = 0;
	if (bLoad)
	{
		PutLoadPair(d, psProgram->ui64Address);
	}
	if (bDivide)
	{
		// Shift and multiplier come from the same divisor rule and must change together; the code
		// pass derives its shift field from DivideShift as well.
		d[4] = DivideShift(ui32Divisor);
		d[5] = DivideMultiplier(ui32Divisor);
		d[6] = 0;
		d[7] = 0;
	}
	return d + psProgram->ui32DataSize;
}

// ---------------------------------------------------------------------------------------------

PDS_STATUS PDSCheckTwoLoadProgram(const PDS_TWO_LOAD_PROGRAM* psProgram)
{
	return (psProgram->ui64X < DEVICE_ADDRESS_LIMIT && psProgram->ui64Y < DEVICE_ADDRESS_LIMIT)
	           ? PDS_STATUS_OK
	           : PDS_STATUS_BAD_VALUE;
}

uint32_t* PDSGenerateTwoLoadProgram(PDS_TWO_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                    PDS_GENERATE_MODE eMode)
{
	if (PDSCheckTwoLoadProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->ui32TempCount = 0;
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	// The shape is fixed, so the sizes are constants here: two descriptors, and two load words
	// plus the end word. They must be kept in step with the writes below.
	psProgram->ui32DataSize = 4;
	psProgram->ui32CodeSize = 3;
	psProgram->ui32TempCount = 1;
	uint32_t* p = pui32Buffer;
	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		psProgram->pui32DataSegment = p;
		// X loads two dwords through slot 0 and Y one dword through slot 1, matching the LOAD64
		// and LOAD32 words of the code pass.
		p[0] = PDSLow(psProgram->ui64X) & ~3u;
		p[1] = DescriptorHigh(psProgram->ui64X, 2);
		p[2] = PDSLow(psProgram->ui64Y) & ~3u;
		p[3] = DescriptorHigh(psProgram->ui64Y, 1);
		return p + 4;
	}
	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		p[0] = pds_loadop::LOAD64 | pds_loadop::SLOT.Pack(0);
		p[1] = pds_loadop::LOAD32 | pds_loadop::SLOT.Pack(1);
		return PDSWriteEnd(p + 2);
	}
	return nullptr;
}

// ---------------------------------------------------------------------------------------------

PDS_STATUS PDSCheckSingleLoadProgram(const PDS_SINGLE_LOAD_PROGRAM* psProgram)
{
	if (psProgram->ui32Dwords > PDS_SINGLE_LOAD_MAX_DWORDS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// The address counts dwords, so the byte limit is divided by 4. The end is one past the last
	// dword and may equal the limit.
	const uint64_t ui64End = psProgram->ui64AddressDwords + psProgram->ui32Dwords;
	return ui64End <= (DEVICE_ADDRESS_LIMIT >> 2) ? PDS_STATUS_OK : PDS_STATUS_BAD_VALUE;
}

uint32_t* PDSGenerateSingleLoadProgram(PDS_SINGLE_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                       PDS_GENERATE_MODE eMode)
{
	if (PDSCheckSingleLoadProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	uint32_t ui32Data = 0, ui32Code = 0;
	uint32_t* pui32Data = eMode == PDS_GENERATE_DATA_SEGMENT ? pui32Buffer : nullptr;
	uint32_t* pui32Code = eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr;
	PDSEmitDMAList(pui32Data, &ui32Data, pui32Code, &ui32Code, psProgram->ui64AddressDwords,
	               psProgram->ui32Dwords, PDS_SINGLE_LOAD_FIRST_REGISTER, 1, 1);
	// The tail starts where the list's code words stop and counts from 0, so its count is added to
	// ui32Code for the full size.
	PDS_EMITTER sTail(pui32Code == nullptr ? nullptr : pui32Code + ui32Code);
	sTail.Emit(pds_loadop::WAIT);
	sTail.Emit(PDS_WORD_END);
	psProgram->ui32DataSize = ui32Data;
	psProgram->ui32CodeSize = ui32Code + sTail.ui32Count;
	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		psProgram->pui32DataSegment = pui32Buffer;
		return pui32Buffer + ui32Data;
	}
	return eMode == PDS_GENERATE_CODE_SEGMENT ? sTail.End() : nullptr;
}
