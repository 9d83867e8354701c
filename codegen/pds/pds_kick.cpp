// Data-sequencer shader-kick programs other than the vertex program: end of tile, compute,
// constant load, load-op texture, pixel shader, shader input, coefficient iteration, byte
// fields and the small fixed programs. Each generator runs one emission routine per segment through
// PDS_EMITTER, so the sizing pass counts exactly what the writing passes write.
#include <cassert>
#include <cstring>

#include "pds/pds_programs.h"
#include "pds_internal.h"

namespace
{
using pds_out::Word;
using namespace pds_out;

// OR-ed onto a finished register-write word. In the pair-write texture form the same write ends
// the program when there is no task, but has to let the kick follow when there is one.
constexpr uint32_t END_BIT = 1u << 26;

// DMA control word of a register write: destination register, shared bank, selector, last.
uint32_t RegisterWriteControl(uint32_t ui32Dest, bool bShared, uint32_t ui32Select, bool bLast)
{
	using namespace pds_dmactl;
	// ui32Select decides which half of the 64-bit source is written, or both; with WRITE_BOTH the
	// pair fills ui32Dest and the register after it, so callers step by 2. The last flag belongs
	// on the final write of a run, and callers work out which that is because optional writes move
	// it.
	return LAST.Pack(bLast ? 1u : 0u) | SHARED.Pack(bShared ? 1u : 0u) | DEST.Pack(ui32Dest) |
	       SIZE.Pack(ui32Select);
}

// Clears both sizes so that numbers from an earlier successful pass cannot be used after a
// rejected description. The null result also comes back from many successful sizing passes, so run
// the matching check function to tell the two apart.
uint32_t* Fail(uint32_t* pui32DataSize, uint32_t* pui32CodeSize)
{
	*pui32DataSize = 0;
	*pui32CodeSize = 0;
	return nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// End of tile.

PDS_STATUS PDSCheckPixelEventProgram(const PDS_PIXEL_EVENT_PROGRAM* psProgram)
{
	if (psProgram->ui32StateWordCount > PDS_MAX_PIXEL_EVENT_STATE_WORDS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	// A null array is accepted with a count of 0, because the emission loops then never read it.
	if (psProgram->ui32StateWordCount != 0 && psProgram->pui64StateWords == nullptr)
	{
		return PDS_STATUS_BAD_VALUE;
	}
	return PDS_STATUS_OK;
}

// Data is the task pair, two copies of the n state words, then n control words. With n = 2 that is
// words 0-1, 2-5, 6-9 and 10-11, so ui32Control is 10 and the data size is 12; the code takes 7
// words. Code operands name sources as 64-bit pairs, so pair 1 is words 2-3.
uint32_t* PDSGeneratePixelEventProgram(PDS_PIXEL_EVENT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                       PDS_GENERATE_MODE eMode)
{
	if (PDSCheckPixelEventProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->ui32StateWordCount;
	const uint32_t ui32Control = 4 * n + 2;
	// Both sizes are closed forms stored in every mode, so they have to change together with the
	// emission loops below: 2 + 4n + n data words, and two runs of n writes plus three fixed code
	// words.
	psProgram->ui32DataSize = 5 * n + 2;
	psProgram->ui32CodeSize = 2 * n + 3;

	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		PDS_EMITTER sData(pui32Buffer);
		psProgram->pui32DataSegment = pui32Buffer;
		sData.Emit(psProgram->aui32TaskWords[0]);
		sData.Emit(psProgram->aui32TaskWords[1]);
		// Each run of writes in the code reads its own copy: the run before the first kick starts
		// at pair n + 1, the run after it at pair 1. Both runs share one set of control words.
		for (uint32_t ui32Copy = 0; ui32Copy < 2; ui32Copy++)
		{
			for (uint32_t i = 0; i < n; i++)
			{
				sData.Emit(PDSLow(psProgram->pui64StateWords[i]));
				sData.Emit(PDSHigh(psProgram->pui64StateWords[i]));
			}
		}
		for (uint32_t i = 0; i < n; i++)
		{
			// State word i goes to shared registers 2i and 2i + 1, and only the final control word
			// carries the last flag.
			sData.Emit(RegisterWriteControl(2 * i, true, pds_dmactl::WRITE_BOTH, i + 1 == n));
		}
		return sData.End();
	}
	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		PDS_EMITTER sCode(pui32Buffer);
		sCode.Emit(PDS_WORD_TEST);
		for (uint32_t i = 0; i < n; i++)
		{
			// These writes carry the conditional flag set by the final argument and follow the
			// test word, whereas the second run below is unconditional. With n = 2 they use
			// control words 10 and 11 and source pairs 3 and 4.
			sCode.Emit(Word(KIND_REGISTER_WRITE, ui32Control + i, n + 1 + i, false, true));
		}
		sCode.Emit(PDS_WORD_KICK_ALT);
		for (uint32_t i = 0; i < n; i++)
		{
			sCode.Emit(Word(KIND_REGISTER_WRITE, ui32Control + i, 1 + i));
		}
		sCode.Emit(PDS_WORD_KICK_END);
		return sCode.End();
	}
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Compute.

void PDSInitComputeShaderProgram(PDS_COMPUTE_SHADER_PROGRAM* psProgram)
{
	// This has to come before the loop, since it would wipe the unused marks. The marks are needed
	// because a zeroed slot is not how an absent register is expressed.
	std::memset(psProgram, 0, sizeof(*psProgram));
	for (int32_t& i32Slot : psProgram->ai32RegisterSlots)
	{
		i32Slot = PDS_REGISTER_UNUSED;
	}
	psProgram->bEndKick = 1;
}

namespace
{
// Positions and presence flags worked out once from the description. The code and data passes both
// index through this struct, so a control word and the instruction that names it agree on its
// place.
struct COMPUTE_LAYOUT
{
	bool bSecond;   // the data carries the second task words
	bool bJ, bA, bB, bC, bD, bE, bF, bG, bH, bI;
	uint32_t ui32Idx;       // first control word after the task words and the zero pair
	uint32_t ui32TailPair;  // the zero pair that ends the data segment
	uint32_t ui32DataSize;
};

// Derives the layout without changing the description, so any pass can call it on its own. Four
// starting positions are possible for the control words: 2 or 4 without the zero pair at the
// front, 5 or 7 with it, the larger of each when second task words are present.
COMPUTE_LAYOUT ComputeLayout(const PDS_COMPUTE_SHADER_PROGRAM* psProgram)
{
	const int32_t* r = psProgram->ai32RegisterSlots;
	COMPUTE_LAYOUT sL{};
	sL.bSecond = psProgram->ui32SecondTaskSelector == 1;
	sL.bJ = PDSRegisterUsed(psProgram->i32ZeroPairRegister);
	sL.bA = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_A]);
	sL.bB = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_B]);
	sL.bC = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_C]);
	sL.bD = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_D]);
	sL.bE = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_E]);
	sL.bF = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_F]);
	sL.bG = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_G]);
	sL.bH = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_H]);
	sL.bI = PDSRegisterUsed(r[PDS_COMPUTE_SLOT_I]);
	const uint32_t s = sL.bSecond ? 1u : 0u;
	// The front zero pair takes two words plus one control word, hence 3 more than without it.
	sL.ui32Idx = sL.bJ ? 2 * s + 5 : 2 * s + 2;
	// The highest control word used is idx + 5, and the tail pair has to start on an even word
	// above it so that a pair index can name it. For idx = 2, 4, 5 and 7 this gives 8, 10, 12 and
	// 14.
	sL.ui32TailPair = (sL.ui32Idx + 7) & 0xEu;
	sL.ui32DataSize = sL.ui32TailPair + 2;
	return sL;
}

// Call it only for a slot already found to be used; otherwise the unused marker itself would be
// packed into a destination field.
uint32_t Reg(int32_t i32Register) { return static_cast<uint32_t>(i32Register); }

// Both parts of the compute code; the first word carries the length of the first part.
uint32_t* EmitComputeCode(const PDS_COMPUTE_SHADER_PROGRAM* psProgram, const COMPUTE_LAYOUT& sL,
                          uint32_t ui32FirstPartLength, PDS_EMITTER* psCode)
{
	const uint32_t s = sL.bSecond ? 1u : 0u;
	const uint32_t idx = sL.ui32Idx;
	// The length counts this branch word too, so it equals the offset from here to the first word
	// of the second part.
	psCode->Emit(pds_branch::COMPUTE | pds_branch::LENGTH.Pack(ui32FirstPartLength & 0x7FFFFu));
	if (sL.bJ)
	{
		// Source and control follow the optional second task pair. With s = 1 the zero pair is
		// pair 2, words 4-5, and its control word is word 6, just before idx = 7.
		psCode->Emit(Word(KIND_REGISTER_WRITE, 2 * s + 4, s + 1));
	}
	// D and E share one write and one control word at idx; the data pass selects the low half, the
	// high half or both, depending on which of them are used.
	if (sL.bD || sL.bE)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, idx, SLOT_HW_INDEX));
	}
	if (sL.bF)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, idx + 1, SLOT_HW_INDEX_HIGH));
	}
	if (psProgram->bEndKick && sL.bSecond)
	{
		// Pair s is pair 1 here, the second task words at data words 2-3. The condition has to
		// match the one in PDSComputeFirstPartLength, or the branch would land one word off.
		psCode->Emit(Word(KIND_TASK_KICK, 0, s, true));
	}
	psCode->Emit(PDS_WORD_END);

	// A, B and C also share a single write, whose control word at idx + 2 holds the choice of
	// halves.
	if (sL.bA || sL.bB || sL.bC)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, idx + 2, SLOT_HW_INDEX));
	}
	// Packs the G and H/I control words without a gap: whichever write comes first uses idx + 4,
	// and the other uses idx + 5. The data pass fills the same words in its own order, which works
	// because both writes read the same source.
	uint32_t k = 0;
	if (sL.bG)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, idx + 4 + k++, SLOT_HW_INDEX));
	}
	if (sL.bH || sL.bI)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, idx + 4 + k++, SLOT_HW_INDEX));
	}
	if (psProgram->bSlotWord)
	{
		// q is the pair index of the zero pair that ends the data: idx = 5 gives 12 >> 1 = 6,
		// which is words 12-13, the ui32TailPair of that layout.
		const uint32_t q = (idx + 7) >> 1;
		psCode->Emit(0x80000010u | HW_FIELD32{12, 7}.Pack(q) | HW_FIELD32{5, 7}.Pack(q));
	}
	if (psProgram->bEndOutput)
	{
		psCode->Emit(PDS_WORD_FENCE);
	}
	if (psProgram->bEndKick)
	{
		psCode->Emit(PDS_WORD_KICK_ALT);
	}
	psCode->Emit(PDS_WORD_END);
	return psCode->End();
}
}  // namespace

// Repeats the conditions of the first part of EmitComputeCode, so a word added there has to be
// counted here as well. With the zero pair, D and F used and no second task the result is 2 + 1 +
// 1 + 1 = 5.
uint32_t PDSComputeFirstPartLength(const PDS_COMPUTE_SHADER_PROGRAM* psProgram)
{
	const COMPUTE_LAYOUT sL = ComputeLayout(psProgram);
	// Branch word and end word, plus the writes and the kick of the first part.
	return 2u + (sL.bJ ? 1u : 0u) + ((sL.bD || sL.bE) ? 1u : 0u) + (sL.bF ? 1u : 0u) +
	       ((psProgram->bEndKick && sL.bSecond) ? 1u : 0u);
}

// The sizing pass reports the data size in words but the code size in bytes, and hands back
// pui32Buffer rather than null. The data pass writes by index, not through PDS_EMITTER, so it
// needs a real buffer of ui32DataSize words.
uint32_t* PDSGenerateComputeShaderProgram(PDS_COMPUTE_SHADER_PROGRAM* psProgram,
                                          uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	const COMPUTE_LAYOUT sL = ComputeLayout(psProgram);
	const int32_t* r = psProgram->ai32RegisterSlots;
	psProgram->ui32TempCount = 3;
	psProgram->ui32ThirdSize = 3;

	switch (eMode)
	{
	case PDS_GENERATE_SIZES:
	{
		PDS_EMITTER sCount(nullptr);
		// Length 0 is harmless here because nothing is stored; the value of the branch field does
		// not change the word count.
		EmitComputeCode(psProgram, sL, 0, &sCount);
		psProgram->ui32DataSize = sL.ui32DataSize;
		psProgram->ui32CodeSizeBytes = sCount.ui32Count * 4;
		psProgram->ui32FirstPartLength = PDSComputeFirstPartLength(psProgram);
		return pui32Buffer;
	}
	case PDS_GENERATE_CODE_SEGMENT:
	{
		// The length is derived from the description here rather than taken from the sizing
		// pass, so a code pass on its own (or a repeated one) never emits a branch of length 0.
		PDS_EMITTER sCode(pui32Buffer);
		uint32_t* pui32End =
			EmitComputeCode(psProgram, sL, PDSComputeFirstPartLength(psProgram), &sCode);
		// A code pass clears the field, so a caller that needs the length afterwards has to save
		// it earlier or call PDSComputeFirstPartLength.
		psProgram->ui32FirstPartLength = 0;
		return pui32End;
	}
	case PDS_GENERATE_DATA_SEGMENT:
	{
		using namespace pds_dmactl;
		uint32_t* d = pui32Buffer;
		const uint32_t s = sL.bSecond ? 1u : 0u;
		const uint32_t idx = sL.ui32Idx;
		psProgram->pui32DataSegment = pui32Buffer;
		psProgram->ui32DataSize = sL.ui32DataSize;
		d[0] = psProgram->aui32TaskWords[0];
		d[1] = psProgram->aui32TaskWords[1];
		if (sL.bSecond)
		{
			d[2] = psProgram->aui32SecondTaskWords[0];
			d[3] = psProgram->aui32SecondTaskWords[1];
		}
		if (sL.bJ)
		{
			// The last flag of the first part sits on whichever write comes last: F if used, else
			// D/E, else this zero-pair write.
			const bool bDEFUnset = !sL.bD && !sL.bE && !sL.bF;
			d[2 * s + 2] = 0;
			d[2 * s + 3] = 0;
			d[2 * s + 4] =
				RegisterWriteControl(Reg(psProgram->i32ZeroPairRegister), true, WRITE_BOTH, bDEFUnset);
		}
		if (sL.bD)
		{
			// When both D and E are used, one 64-bit write starting at the D register covers them,
			// and the E register number is not read.
			d[idx] = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_D]), true,
			                              sL.bE ? WRITE_BOTH : WRITE_LOW, false) |
			         LAST.Pack(sL.bF ? 0u : 1u);
		}
		else if (sL.bE)
		{
			d[idx] = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_E]), true, WRITE_HIGH, !sL.bF);
		}
		if (sL.bF)
		{
			d[idx + 1] = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_F]), true, WRITE_HIGH, true);
		}
		const bool bGHIUnset = !sL.bG && !sL.bH && !sL.bI;
		if (sL.bA || sL.bB || sL.bC)
		{
			uint32_t ui32Word;
			// With A and one of B or C used, a 64-bit write goes out from the A register and the
			// other register number is not read. Without A only the high half is written, to B if
			// used and otherwise to C; with A alone only the low half is.
			if (sL.bA && (sL.bB || sL.bC))
			{
				ui32Word = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_A]), false, WRITE_BOTH, false);
			}
			else if (!sL.bA)
			{
				const int32_t i32Reg = sL.bB ? r[PDS_COMPUTE_SLOT_B] : r[PDS_COMPUTE_SLOT_C];
				ui32Word = RegisterWriteControl(Reg(i32Reg), false, WRITE_HIGH, false);
			}
			else
			{
				ui32Word = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_A]), false, WRITE_LOW, false);
			}
			d[idx + 2] = ui32Word | LAST.Pack(bGHIUnset ? 1u : 0u);
		}
		// H/I is stored before G, so with both present idx + 4 holds the H/I control and idx + 5
		// the G control with the last flag. With only one of them, it lands in idx + 4 and carries
		// the flag itself.
		uint32_t ui32Next = idx + 4;
		if (sL.bH || sL.bI)
		{
			const int32_t i32Reg = sL.bH ? r[PDS_COMPUTE_SLOT_H] : r[PDS_COMPUTE_SLOT_I];
			d[ui32Next++] = RegisterWriteControl(Reg(i32Reg), false, WRITE_HIGH, !sL.bG);
		}
		if (sL.bG)
		{
			d[ui32Next] = RegisterWriteControl(Reg(r[PDS_COMPUTE_SLOT_G]), false, WRITE_LOW, true);
		}
		d[sL.ui32TailPair] = 0;
		d[sL.ui32TailPair + 1] = 0;
		return pui32Buffer + sL.ui32DataSize;
	}
	default:
		return nullptr;
	}
}

// ---------------------------------------------------------------------------------------------
// Constant load.

void PDSInitConstantLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram)
{
	// The DMA address and control arrays are not cleared. A count of 0 keeps the constant load
	// from reading them, so entries have to be filled before the count is raised.
	psProgram->pui32DataSegment = nullptr;
	psProgram->asUnusedLists[0].ui32Count = 0;
	psProgram->asUnusedLists[1].ui32Count = 0;
	psProgram->sDMAs.ui32Count = 0;
	psProgram->bTask = 0;
	psProgram->aui32TaskWords[0] = 0;
	psProgram->aui32TaskWords[1] = 0;
	psProgram->ui32SecondCodeAddress = 0;
	psProgram->ui32ByteValue = 0;
	psProgram->bPrologue = 0;
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
}

PDS_STATUS PDSCheckConstantLoadProgram(const PDS_CONSTANT_LOAD_PROGRAM* psProgram)
{
	return psProgram->sDMAs.ui32Count > PDS_MAX_DMAS ? PDS_STATUS_BAD_COUNT : PDS_STATUS_OK;
}

namespace
{
// The DMAs of one list: addresses from word ui32AddressWord, control words from ui32ControlWord,
// the last control word marked last.
void EmitDMAListData(const PDS_DMA_LIST& sList, uint32_t* d, uint32_t ui32AddressWord,
                     uint32_t ui32ControlWord)
{
	// Writes straight into d, so it needs a real buffer, and an empty list writes nothing. For two
	// DMAs with addresses from word 4 and controls from word 8, the addresses fill words 4-7 and
	// the controls words 8-9, with the top bit added to word 9.
	for (uint32_t k = 0; k < sList.ui32Count; k++)
	{
		d[ui32AddressWord + 2 * k] = PDSLow(sList.aui64Address[k]);
		d[ui32AddressWord + 2 * k + 1] = PDSHigh(sList.aui64Address[k]);
		d[ui32ControlWord + k] =
			sList.aui32Control[k] | (k + 1 == sList.ui32Count ? 0x80000000u : 0u);
	}
}
}  // namespace

// Data is the optional task pair, a zero pair, n address pairs and n control words. With a task
// and n = 2 these are words 0-1, 2-3, 4-7 and 8-9, so a = 4, c = 8 and the size is 10. The data
// pass updates only the data size, the code pass only the code size, and the sizing pass both.
uint32_t* PDSGenerateConstantLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	if (PDSCheckConstantLoadProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->sDMAs.ui32Count;
	const uint32_t t = psProgram->bTask ? 1u : 0u;
	const uint32_t a = 2 + 2 * t;
	const uint32_t c = a + 2 * n;

	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		uint32_t* d = pui32Buffer;
		psProgram->pui32DataSegment = pui32Buffer;
		psProgram->ui32DataSize = 2 + 2 * t + 3 * n;
		if (t)
		{
			d[0] = psProgram->aui32TaskWords[0];
			d[1] = psProgram->aui32TaskWords[1];
		}
		d[2 * t] = 0;
		d[2 * t + 1] = 0;
		EmitDMAListData(psProgram->sDMAs, d, a, c);
		return pui32Buffer + psProgram->ui32DataSize;
	}

	// In modes other than the code pass the emitter gets no buffer, so the shared emission below
	// only counts.
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	if (psProgram->bPrologue)
	{
		// Both fields name pair t, which is the zero pair: it starts at word 2t, behind the task
		// words if there are any.
		sCode.Emit(0x80000010u | HW_FIELD32{12, 7}.Pack(t) | HW_FIELD32{5, 7}.Pack(t));
	}
	for (uint32_t k = 0; k < n; k++)
	{
		// Addresses start at word 2 + 2t, which is pair t + 1. The last DMA may end the program
		// only when there is no task, because the kick still has to run after it.
		sCode.Emit(Word(KIND_DMA, (c + k) & 0xFFu, (t + 1 + k) & 0x7Fu, k + 1 == n && t == 0));
	}
	if (t)
	{
		sCode.Emit(PDS_WORD_KICK_END);
	}
	else if (n == 0)
	{
		// With neither a DMA nor a kick, no other word would end the program.
		sCode.Emit(PDS_WORD_END);
	}
	if (eMode == PDS_GENERATE_SIZES)
	{
		psProgram->ui32DataSize = 2 + 2 * t + 3 * n;
		psProgram->ui32CodeSize = sCode.ui32Count;
		return nullptr;
	}
	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		psProgram->ui32CodeSize = sCode.ui32Count;
		return sCode.End();
	}
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Load-op texture program.

void PDSInitPixelTextureProgram(PDS_PIXEL_TEXTURE_PROGRAM* psProgram)
{
	// ui32PairRegister and the DMA entries are left as they are; a caller sets them before
	// choosing a form that reads them.
	psProgram->pui32DataSegment = nullptr;
	psProgram->sSecondPart.ui32Count = 0;
	psProgram->sFirstPart.ui32Count = 0;
	psProgram->bTask = 0;
	psProgram->aui32Reserved[0] = 0;
	psProgram->aui32Reserved[1] = 0;
	psProgram->aui32TaskWords[0] = 0;
	psProgram->aui32TaskWords[1] = 0;
	psProgram->bPairWrite = 0;
	psProgram->pui32PairWords = nullptr;
	psProgram->bSinglePair = 0;
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
	psProgram->bSizesValid = 0;
}

PDS_STATUS PDSCheckPixelTextureProgram(const PDS_PIXEL_TEXTURE_PROGRAM* psProgram)
{
	// The two forms are checked separately: the pair-write form ignores the DMA counts, and the
	// DMA form ignores the pair pointer.
	if (psProgram->bPairWrite)
	{
		// The single-pair form has no room for a kick: with a task it would run off its end.
		if (psProgram->bSinglePair && psProgram->bTask)
		{
			return PDS_STATUS_BAD_COMBINATION;
		}
		return psProgram->pui32PairWords == nullptr ? PDS_STATUS_BAD_VALUE : PDS_STATUS_OK;
	}
	if (psProgram->sFirstPart.ui32Count > PDS_MAX_DMAS ||
	    psProgram->sSecondPart.ui32Count > PDS_MAX_DMAS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	return PDS_STATUS_OK;
}

namespace
{
// Produces either the straight pair-write program or a branch followed by two DMA parts. Operands
// count from the start of the data segment belonging to that part, so both parts begin again at
// pair 0, and the positions here have to match PDSGeneratePixelTextureProgramData.
uint32_t* EmitTextureCode(const PDS_PIXEL_TEXTURE_PROGRAM* psProgram, PDS_EMITTER* psCode)
{
	const uint32_t t = psProgram->bTask ? 1u : 0u;
	if (psProgram->bPairWrite)
	{
		const uint32_t r = psProgram->ui32PairRegister;
		const uint32_t ui32EndIfNoTask = t ? 0u : END_BIT;
		if (psProgram->bSinglePair)
		{
			// Control word 2 follows the one source pair in words 0-1. The check has already ruled
			// out a task, so the end bit is set here.
			psCode->Emit(Word(KIND_REGISTER_WRITE, 2, 0, false, true) | ui32EndIfNoTask);
			return psCode->End();
		}
		if ((r & 1u) == 0)
		{
			psCode->Emit(Word(KIND_REGISTER_WRITE, 4, 0, false, true));
			psCode->Emit(Word(KIND_REGISTER_WRITE, 6, 1, false, true) | ui32EndIfNoTask);
			if (t)
			{
				// The kick names the task words by pair: pair 4 is words 8-9, after the two source
				// pairs and the two padded control words. The odd form uses pair 6, words 12-13,
				// for the same reason.
				psCode->Emit(Word(KIND_TASK_KICK, 0, 4, true));
			}
		}
		else
		{
			psCode->Emit(Word(KIND_REGISTER_WRITE, 6, 0, false, true));
			psCode->Emit(Word(KIND_REGISTER_WRITE, 8, 1, false, true));
			psCode->Emit(Word(KIND_REGISTER_WRITE, 10, 2, false, true) | ui32EndIfNoTask);
			if (t)
			{
				psCode->Emit(Word(KIND_TASK_KICK, 0, 6, true));
			}
		}
		psCode->Emit(PDS_WORD_END);
		return psCode->End();
	}

	const uint32_t F = psProgram->sFirstPart.ui32Count;
	const uint32_t S = psProgram->sSecondPart.ui32Count;
	// Branch word plus F DMAs, but at least 2, because an empty first part still holds the end
	// word emitted below. F = 0 gives 2 and F = 3 gives 4.
	const uint32_t ui32FirstLength = F + 1 > 2 ? F + 1 : 2;
	psCode->Emit(pds_branch::TEXTURE | pds_branch::LENGTH.Pack(ui32FirstLength & 0x7FFFFu));
	for (uint32_t k = 0; k < F; k++)
	{
		// The first part has no task words: its addresses start at pair 0 and its controls at word
		// 2F. The last DMA ends the part.
		psCode->Emit(Word(KIND_DMA, (2 * F + k) & 0xFFu, k, k + 1 == F));
	}
	if (F == 0)
	{
		psCode->Emit(PDS_WORD_END);
	}
	for (uint32_t k = 0; k < S; k++)
	{
		// The task pair pushes everything back by one pair. With t = 1 and S = 2 the sources are
		// pairs 1 and 2 and the controls are words 6 and 7.
		psCode->Emit(Word(KIND_DMA, (2 * t + 2 * S + k) & 0xFFu, t + k, k + 1 == S && t == 0));
	}
	if (t)
	{
		psCode->Emit(PDS_WORD_KICK_END);
	}
	else if (S == 0)
	{
		psCode->Emit(PDS_WORD_END);
	}
	return psCode->End();
}

// Size in words of one data segment: part 0 is the first part, and any other value means the
// second. Each DMA costs three words, two for its address and one for its control.
uint32_t TextureDataSize(const PDS_PIXEL_TEXTURE_PROGRAM* psProgram, uint32_t ui32Part)
{
	const uint32_t t = psProgram->bTask ? 1u : 0u;
	if (psProgram->bPairWrite)
	{
		// The pair-write form is one straight program: it has no first part.
		if (ui32Part == 0)
		{
			return 0;
		}
		if (psProgram->bSinglePair)
		{
			return 4;
		}
		return ((psProgram->ui32PairRegister & 1u) == 0 ? 8u : 12u) + 2 * t;
	}
	if (ui32Part == 0)
	{
		return 3 * psProgram->sFirstPart.ui32Count;
	}
	return 2 * t + 3 * psProgram->sSecondPart.ui32Count;
}
}  // namespace

// Covers both parts in one code block and updates only the code size; data sizes come from
// PDSGeneratePixelTextureProgramData, one part at a time.
uint32_t* PDSGeneratePixelTextureProgramCode(PDS_PIXEL_TEXTURE_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	if (PDSCheckPixelTextureProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->bSizesValid = 0;
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	uint32_t* pui32End = EmitTextureCode(psProgram, &sCode);
	psProgram->ui32CodeSize = sCode.ui32Count;
	psProgram->bSizesValid = 1;
	return eMode == PDS_GENERATE_CODE_SEGMENT ? pui32End : nullptr;
}

uint32_t* PDSGeneratePixelTextureProgramData(PDS_PIXEL_TEXTURE_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode,
                                             uint32_t ui32Part)
{
	if (PDSCheckPixelTextureProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->bSizesValid = 0;
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t ui32Size = TextureDataSize(psProgram, ui32Part);
	// The field holds the size of the part asked for last, so a caller that needs both has to read
	// it between the two calls.
	psProgram->ui32DataSize = ui32Size;
	psProgram->bSizesValid = 1;
	if (eMode != PDS_GENERATE_DATA_SEGMENT)
	{
		return nullptr;
	}
	uint32_t* d = pui32Buffer;
	const uint32_t t = psProgram->bTask ? 1u : 0u;
	psProgram->pui32DataSegment = pui32Buffer;
	if (psProgram->bPairWrite)
	{
		// Nothing is written, and the returned pointer equals the start of the buffer, which
		// agrees with the size of 0 reported for this part.
		if (ui32Part == 0)
		{
			return pui32Buffer;
		}
		using namespace pds_dmactl;
		const uint32_t r = psProgram->ui32PairRegister;
		const uint32_t* p = psProgram->pui32PairWords;
		if (psProgram->bSinglePair)
		{
			d[0] = p[0];
			d[1] = p[1];
			d[2] = RegisterWriteControl(r, true, WRITE_BOTH, true);
			d[3] = 0;
		}
		else if ((r & 1u) == 0)
		{
			d[0] = p[0];
			d[1] = p[1];
			d[2] = p[2];
			d[3] = p[3];
			// Each control word is followed by a zero word, which keeps the next control and the
			// task pair on even words: controls at 4 and 6, task words at 8-9.
			d[4] = RegisterWriteControl(r, true, WRITE_BOTH, false);
			d[5] = 0;
			d[6] = RegisterWriteControl(r + 2, true, WRITE_BOTH, true);
			d[7] = 0;
			if (t)
			{
				d[8] = psProgram->aui32TaskWords[0];
				d[9] = psProgram->aui32TaskWords[1];
			}
		}
		else
		{
			// An odd register cannot take a 64-bit write: low word, then a pair, then low word.
			d[0] = p[0];
			// The middle two words have to share a source pair to go out in one 64-bit write, so
			// p[1] and p[2] sit in words 2-3. The single words p[0] and p[3] go in the low halves
			// of pairs 0 and 2, where WRITE_LOW picks them up; words 1 and 5 are not written.
			d[2] = p[1];
			d[3] = p[2];
			d[4] = p[3];
			d[6] = RegisterWriteControl(r, true, WRITE_LOW, false);
			d[7] = 0;
			// r + 1 is even and can take the pair. With r = 5 the writes go to register 5,
			// registers 6-7 and register 8.
			d[8] = RegisterWriteControl(r + 1, true, WRITE_BOTH, false);
			d[9] = 0;
			d[10] = RegisterWriteControl(r + 3, true, WRITE_LOW, true);
			d[11] = 0;
			if (t)
			{
				d[12] = psProgram->aui32TaskWords[0];
				d[13] = psProgram->aui32TaskWords[1];
			}
		}
		return pui32Buffer + ui32Size;
	}
	if (ui32Part == 0)
	{
		const uint32_t F = psProgram->sFirstPart.ui32Count;
		EmitDMAListData(psProgram->sFirstPart, d, 0, 2 * F);
	}
	else
	{
		const uint32_t S = psProgram->sSecondPart.ui32Count;
		if (t)
		{
			d[0] = psProgram->aui32TaskWords[0];
			d[1] = psProgram->aui32TaskWords[1];
		}
		// Addresses follow the task pair and controls follow the addresses: t = 1 and S = 2 put
		// them at words 2-5 and 6-7, eight words in all.
		EmitDMAListData(psProgram->sSecondPart, d, 2 * t, 2 * t + 2 * S);
	}
	return pui32Buffer + ui32Size;
}

// ---------------------------------------------------------------------------------------------
// Pixel shader.

uint32_t* PDSGeneratePixelShaderProgram(PDS_PIXEL_SHADER_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        uint32_t ui32TaskSlotWord, uint32_t ui32Condition,
                                        PDS_GENERATE_MODE eMode)
{
	// The data block has a fixed size, though only the two task words are filled in.
	constexpr uint32_t DATA_WORDS = 8;
	psProgram->ui32DataSize = DATA_WORDS;
	psProgram->ui32CodeSize = 1;
	psProgram->pui32DataSegment = pui32Buffer;
	if (eMode == PDS_GENERATE_SIZES)
	{
		return nullptr;
	}
	uint32_t* pui32Code = pui32Buffer;
	if (eMode == PDS_GENERATE_DATA_SEGMENT || eMode == PDS_GENERATE_DATA_THEN_CODE)
	{
		// Words 2 to 7 are reserved and left as they are.
		pui32Buffer[0] = psProgram->aui32TaskWords[0];
		pui32Buffer[1] = psProgram->aui32TaskWords[1];
		if (eMode == PDS_GENERATE_DATA_SEGMENT)
		{
			return pui32Buffer + DATA_WORDS;
		}
		// In the combined mode the code word directly follows the eight data words, so the
		// returned end lies nine words past pui32Buffer.
		pui32Code = pui32Buffer + DATA_WORDS;
	}
	assert(ui32Condition <= 1);
	// Turns the word position of the task pair into a pair index: word 12 becomes pair 6. The
	// caller supplies the position because other data may come before the task words in the same
	// segment.
	pui32Code[0] = Word(KIND_TASK_KICK, 0, (ui32TaskSlotWord & 0xFEu) >> 1, true, ui32Condition != 0);
	return pui32Code + 1;
}

// ---------------------------------------------------------------------------------------------
// Shader input.

void PDSInitShaderInputProgram(PDS_SHADER_INPUT_PROGRAM* psProgram)
{
	psProgram->bOwnRegisters = 0;
	psProgram->ui32ValueCount = 0;
	psProgram->bEnd = 0;
	psProgram->pui32DataSegment = nullptr;
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
}

PDS_STATUS PDSCheckShaderInputProgram(const PDS_SHADER_INPUT_PROGRAM* psProgram)
{
	return psProgram->ui32ValueCount > PDS_MAX_INPUT_VALUES ? PDS_STATUS_BAD_COUNT : PDS_STATUS_OK;
}

namespace
{
// Shared with PDSGeneratePixelShaderInputProgram so that both report the same count; it has to
// match the emission in the code pass, which is one write per value plus an optional end word.
uint32_t ShaderInputCodeSize(const PDS_SHADER_INPUT_PROGRAM* psProgram)
{
	return psProgram->ui32ValueCount + (psProgram->bEnd ? 1u : 0u);
}
}  // namespace

// Each value takes four data words: its pair, a control word and a zero. That puts value k at pair
// 2k with its control at word 4k + 2, so value 1 uses pair 2 and control word 6.
uint32_t* PDSGenerateShaderInputProgram(PDS_SHADER_INPUT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode)
{
	if (PDSCheckShaderInputProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->ui32ValueCount;
	switch (eMode)
	{
	case PDS_GENERATE_SIZES:
		// The sizing pass reports both sizes, like every other generator.
		psProgram->ui32DataSize = 4 * n;
		psProgram->ui32CodeSize = ShaderInputCodeSize(psProgram);
		return nullptr;
	case PDS_GENERATE_DATA_SEGMENT:
	{
		uint32_t* d = pui32Buffer;
		psProgram->pui32DataSegment = pui32Buffer;
		psProgram->ui32DataSize = 4 * n;
		for (uint32_t k = 0; k < n; k++)
		{
			// The two words of a value are stored in swapped order, element 1 in the low half of
			// the pair and element 0 in the high half.
			d[4 * k] = psProgram->aui32Values[k][1];
			d[4 * k + 1] = psProgram->aui32Values[k][0];
			// Value k goes to registers 2k and 2k + 1, in the shared bank unless bOwnRegisters is
			// set.
			d[4 * k + 2] = RegisterWriteControl(2 * k, psProgram->bOwnRegisters == 0,
			                                    pds_dmactl::WRITE_BOTH, k + 1 == n);
			d[4 * k + 3] = 0;
		}
		return pui32Buffer + 4 * n;
	}
	case PDS_GENERATE_CODE_SEGMENT:
	{
		PDS_EMITTER sCode(pui32Buffer);
		for (uint32_t k = 0; k < n; k++)
		{
			// The end flag is set only with bEnd; without it, code emitted right after this can
			// continue the same program.
			sCode.Emit(Word(KIND_REGISTER_WRITE, 4 * k + 2, 2 * k, psProgram->bEnd && k + 1 == n));
		}
		if (psProgram->bEnd)
		{
			sCode.Emit(PDS_WORD_END);
		}
		psProgram->ui32CodeSize = sCode.ui32Count;
		return sCode.End();
	}
	default:
		return nullptr;
	}
}

// Joins the input writes and the pixel shader kick into one program: in each segment the second
// generator starts at the pointer the first one returned. Three values give 12 data words, so the
// task pair sits at word 12, the kick names pair 6, and the whole data segment takes 20 words.
uint32_t* PDSGeneratePixelShaderInputProgram(PDS_PIXEL_SHADER_INPUT_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	PDS_SHADER_INPUT_PROGRAM* psInput = &psProgram->sInput;
	if (PDSCheckShaderInputProgram(psInput) != PDS_STATUS_OK)
	{
		// The embedded input program is cleared as well, so that neither level keeps sizes from an
		// earlier description.
		psInput->ui32DataSize = 0;
		psInput->ui32CodeSize = 0;
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	// The kick names the task words right after the input data; that position is derived from
	// the description so the code pass does not depend on a data pass having run before it.
	const uint32_t ui32InputData = 4 * psInput->ui32ValueCount;
	psProgram->ui32DataSize = ui32InputData + 8;
	psProgram->ui32CodeSize = ShaderInputCodeSize(psInput) + 1;
	switch (eMode)
	{
	case PDS_GENERATE_SIZES:
		PDSGenerateShaderInputProgram(psInput, nullptr, PDS_GENERATE_SIZES);
		PDSGeneratePixelShaderProgram(&psProgram->sPixelShader, nullptr, ui32InputData,
		                              psProgram->ui32Condition, PDS_GENERATE_SIZES);
		return nullptr;
	case PDS_GENERATE_DATA_SEGMENT:
	{
		uint32_t* pui32End = PDSGenerateShaderInputProgram(psInput, pui32Buffer, eMode);
		return PDSGeneratePixelShaderProgram(&psProgram->sPixelShader, pui32End, ui32InputData,
		                                     psProgram->ui32Condition, eMode);
	}
	case PDS_GENERATE_CODE_SEGMENT:
	{
		uint32_t* pui32End = PDSGenerateShaderInputProgram(psInput, pui32Buffer, eMode);
		// ui32InputData is an offset in the data segment, so it stays the same here even though
		// pui32End points into the code buffer.
		return PDSGeneratePixelShaderProgram(&psProgram->sPixelShader, pui32End, ui32InputData,
		                                     psProgram->ui32Condition, eMode);
	}
	default:
		return nullptr;
	}
}

// ---------------------------------------------------------------------------------------------
// Coefficient iteration.

void PDSInitCoefficientProgram(PDS_COEFFICIENT_PROGRAM* psProgram)
{
	psProgram->pui32DataSegment = nullptr;
	psProgram->ui32IteratorCount = 0;
	psProgram->ui32DataSize = 0;
	psProgram->ui32CodeSize = 0;
	psProgram->bSizesValid = 0;
}

PDS_STATUS PDSCheckCoefficientProgram(const PDS_COEFFICIENT_PROGRAM* psProgram)
{
	return psProgram->ui32IteratorCount > PDS_MAX_ITERATORS ? PDS_STATUS_BAD_COUNT : PDS_STATUS_OK;
}

// Unlike generators with separate passes, any mode other than sizing writes both segments, data
// first and code right behind it. The buffer therefore has to hold ui32DataSize + ui32CodeSize
// words.
uint32_t* PDSGenerateCoefficientProgram(PDS_COEFFICIENT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode)
{
	if (PDSCheckCoefficientProgram(psProgram) != PDS_STATUS_OK)
	{
		psProgram->bSizesValid = 0;
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->ui32IteratorCount;
	// Two words per iterator, rounded up to a multiple of four: n = 2 gives 4 and n = 3 gives 8.
	// With an odd count the two padding words are not written.
	const uint32_t ui32DataSize = (2 * n + 3) & ~3u;
	psProgram->ui32DataSize = ui32DataSize;
	psProgram->ui32CodeSize = n;
	psProgram->bSizesValid = 1;
	if (eMode == PDS_GENERATE_SIZES)
	{
		return nullptr;
	}
	psProgram->pui32DataSegment = pui32Buffer;
	// Covers bits 22 to 30, leaving bit 31 free for the last mark OR-ed in below.
	constexpr HW_FIELD32 ITERATOR_DEST{22, 9};
	uint32_t* c = pui32Buffer + ui32DataSize;
	for (uint32_t k = 0; k < n; k++)
	{
		const bool bLast = k + 1 == n;
		pui32Buffer[2 * k] = psProgram->aui32Iterators[k];
		pui32Buffer[2 * k + 1] =
			ITERATOR_DEST.Pack(psProgram->aui32Registers[k]) | (bLast ? 0x80000000u : 0u);
		// Iterator k is data pair k, so the loop index serves as the operand. The end of the
		// program is flagged here in addition to the last mark in the data word.
		c[k] = Word(KIND_ITERATE, 0, k, bLast);
	}
	return c + n;
}

// ---------------------------------------------------------------------------------------------
// Byte fields.

namespace
{
// Fixed positions in the data segment: words 0-1 are the task pair, 2 and 3 the index controls, 4
// and 5 zeros, and the field masks start at 6.
constexpr uint32_t BYTE_FIELD_VERTEX_CONTROL = 2, BYTE_FIELD_INSTANCE_CONTROL = 3;
constexpr uint32_t BYTE_FIELD_MASKS = 6;
// Isolates one byte of the value in register 0x0A: the 0x52 operation with the field's mask
// word as its second source, in the position the 0x9 words give a data-word source.
namespace bytew
{
constexpr HW_FIELD32 DEST{0, 6};
constexpr HW_FIELD32 MASK{14, 8};
constexpr uint32_t BASE = 0x52000000u;
constexpr uint32_t REGISTER = 0x0Au;
}  // namespace bytew
constexpr uint32_t BYTE_FIELD_SCALE = 0x00245015u;  // the same for every field

// The field control words follow the masks. Like the index control words (0, 1 and 0x2001),
// none carries the last bit.
uint32_t ByteFieldControl(const PDS_BYTE_FIELD_PROGRAM* psProgram, uint32_t k)
{
	// With three fields the masks are words 6-8 and the controls words 9-11, so field 1 uses
	// control word 10.
	return BYTE_FIELD_MASKS + psProgram->ui32FieldCount + k;
}
}  // namespace

PDS_STATUS PDSCheckByteFieldProgram(const PDS_BYTE_FIELD_PROGRAM* psProgram)
{
	if (psProgram->ui32FieldCount > PDS_MAX_BYTE_FIELDS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	for (uint32_t k = 0; k < psProgram->ui32FieldCount; k++)
	{
		// Rejects a register number too wide for the destination field before any code or data is
		// produced.
		if (!pds_dmactl::DEST.Fits(psProgram->aui32FieldRegister[k]))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	return PDS_STATUS_OK;
}

uint32_t* PDSGenerateByteFieldProgram(PDS_BYTE_FIELD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode)
{
	if (PDSCheckByteFieldProgram(psProgram) != PDS_STATUS_OK)
	{
		return Fail(&psProgram->ui32DataSize, &psProgram->ui32CodeSize);
	}
	const uint32_t n = psProgram->ui32FieldCount;
	// The emission below runs in every mode because it supplies the code size. The null buffer
	// matters in the data pass, where pui32Buffer is the data segment and must not receive code
	// words.
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	if (psProgram->bVertexIndex)
	{
		sCode.Emit(Word(KIND_REGISTER_WRITE, BYTE_FIELD_VERTEX_CONTROL, SLOT_HW_INDEX));
	}
	if (psProgram->bInstanceIndex)
	{
		sCode.Emit(Word(KIND_REGISTER_WRITE, BYTE_FIELD_INSTANCE_CONTROL, SLOT_HW_INDEX));
	}
	for (uint32_t k = 0; k < n; k++)
	{
		// Every field takes three code words: the mask operation, the scale word that completes
		// it, and the write of the result. They have to stay in this order, since the next field
		// uses the same operation again.
		sCode.Emit(bytew::BASE | bytew::DEST.Pack(bytew::REGISTER) | bytew::MASK.Pack(BYTE_FIELD_MASKS + k));
		sCode.Emit(BYTE_FIELD_SCALE);
		sCode.Emit(Word(KIND_REGISTER_WRITE, ByteFieldControl(psProgram, k), SLOT_HW_GUARD));
	}
	sCode.Emit(PDS_WORD_KICK_ALT);
	sCode.Emit(PDS_WORD_END);
	// Six fixed words plus a mask and a control per field, so three fields take 12 words.
	psProgram->ui32DataSize = BYTE_FIELD_MASKS + 2 * n;
	psProgram->ui32CodeSize = sCode.ui32Count;

	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		return sCode.End();
	}
	if (eMode != PDS_GENERATE_DATA_SEGMENT)
	{
		return nullptr;
	}
	using namespace pds_dmactl;
	uint32_t* d = pui32Buffer;
	psProgram->pui32DataSegment = d;
	d[0] = psProgram->aui32TaskWords[0];
	d[1] = psProgram->aui32TaskWords[1];
	// Every word before the masks is defined, whether or not the index writes read it. The
	// instance index follows the vertex index into register 1, else it takes register 0.
	d[BYTE_FIELD_VERTEX_CONTROL] = psProgram->bVertexIndex ? (DEST.Pack(0) | SIZE.Pack(WRITE_LOW)) : 0u;
	d[BYTE_FIELD_INSTANCE_CONTROL] =
		psProgram->bInstanceIndex ? (DEST.Pack(psProgram->bVertexIndex ? 1u : 0u) | SIZE.Pack(WRITE_HIGH)) : 0u;
	d[4] = 0;
	d[5] = 0;
	for (uint32_t k = 0; k < n; k++)
	{
		// Field k keeps byte k of the value, counted from the low end: k = 2 gives 0x00FF0000.
		d[BYTE_FIELD_MASKS + k] = 0xFFu << (8 * k);
		d[ByteFieldControl(psProgram, k)] = DEST.Pack(psProgram->aui32FieldRegister[k]) | SIZE.Pack(WRITE_LOW);
	}
	return d + psProgram->ui32DataSize;
}

// ---------------------------------------------------------------------------------------------
// Small fixed programs.

namespace
{
constexpr uint32_t FIXED_PROLOGUE[PDS_FIXED_PROLOGUE_WORDS] = {0xC1100001u, 0xDB000000u,
                                                               0xC1080001u};

// Data of four zero words; code: optional fixed prologue, fence output, end.
uint32_t* FenceProgram(PDS_FIXED_PROGRAM* psProgram, uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode,
                       bool bPrologue)
{
	psProgram->ui32DataSize = 4;
	// The 2 stands for the fence and end words that always close the code.
	psProgram->ui32CodeSize = (bPrologue ? PDS_FIXED_PROLOGUE_WORDS : 0u) + 2;
	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		psProgram->pui32DataSegment = pui32Buffer;
		for (uint32_t i = 0; i < 4; i++)
		{
			pui32Buffer[i] = 0;
		}
		return pui32Buffer + 4;
	}
	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		// The prologue generator returns the position after its own words, so the fence word lands
		// right behind it, or at the start of the buffer when there is no prologue.
		uint32_t* c = bPrologue ? PDSGenerateFixedPrologue(pui32Buffer, eMode) : pui32Buffer;
		c[0] = PDS_WORD_FENCE;
		c[1] = PDS_WORD_END;
		return c + 2;
	}
	return nullptr;
}
}  // namespace

uint32_t* PDSGenerateFenceOutputProgram(PDS_FIXED_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode)
{
	return FenceProgram(psProgram, pui32Buffer, eMode, false);
}

// Can also be placed in front of other code, because it returns the position where that code
// continues. Outside the code pass it writes nothing and returns the pointer unchanged.
uint32_t* PDSGenerateFixedPrologue(uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	if (eMode != PDS_GENERATE_CODE_SEGMENT)
	{
		return pui32Buffer;
	}
	for (uint32_t i = 0; i < PDS_FIXED_PROLOGUE_WORDS; i++)
	{
		pui32Buffer[i] = FIXED_PROLOGUE[i];
	}
	return pui32Buffer + PDS_FIXED_PROLOGUE_WORDS;
}

uint32_t* PDSGenerateFencePrologueProgram(PDS_FIXED_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                          PDS_GENERATE_MODE eMode)
{
	return FenceProgram(psProgram, pui32Buffer, eMode, true);
}

// Borrows the constant-load description but reads only ui32SecondCodeAddress, ui32ByteValue and
// the first DMA address. sDMAs.ui32Count is not consulted, so that address has to be filled in
// even when the count is 0.
uint32_t* PDSGenerateTaskLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                     PDS_GENERATE_MODE eMode)
{
	psProgram->ui32DataSize = 4;
	psProgram->ui32CodeSize = 3;
	if (eMode == PDS_GENERATE_DATA_SEGMENT)
	{
		psProgram->pui32DataSegment = pui32Buffer;
		// The low two bits are dropped, so the address is rounded down to a multiple of 4: 0x1007
		// becomes 0x1004.
		pui32Buffer[0] = psProgram->ui32SecondCodeAddress & ~3u;
		pui32Buffer[1] = psProgram->ui32ByteValue | 0x80200u;
		const uint64_t ui64Address = psProgram->sDMAs.aui64Address[0];
		pui32Buffer[2] = PDSLow(ui64Address);
		pui32Buffer[3] = PDSHigh(ui64Address);
		return pui32Buffer + 4;
	}
	if (eMode == PDS_GENERATE_CODE_SEGMENT)
	{
		// The code does not depend on the description; everything that varies is in the four data
		// words.
		pui32Buffer[0] = 0xD0000000u;
		pui32Buffer[1] = 0xD1000000u;
		pui32Buffer[2] = 0xF4C10100u;
		return pui32Buffer + 3;
	}
	return nullptr;
}
