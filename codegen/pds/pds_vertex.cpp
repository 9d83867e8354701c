// Data-sequencer vertex program: fetches the elements of up to 32 vertex streams into the
// vertex shader's registers with index-driven DMAs, computes per-stream indices (instance
// divisors as multiply-and-shift, base instance added), delivers the vertex and instance
// indices and kicks the shader. One layout routine places every data word; the three passes
// read it, so sizes, code and data always agree. The guarded variant is the same program with a
// range test around the fetches of limited streams; the stream variant packs the data segment
// into 64-bit constants and spills what does not fit into a block it loads first.
#include <cassert>

#include "pds/pds_programs.h"
#include "pds_internal.h"

namespace
{
using pds_out::Word;
using namespace pds_out;

constexpr uint32_t BLOCK_WORDS = 8;           // per element: -, -, stride, multiplier, address, control, 0
constexpr uint32_t HW_INDEX_REGISTER = 0x80;  // 0x80 and 0x81 are the hardware indices
constexpr uint32_t FIRST_TEMP = 0x82;
constexpr uint32_t LAST_INDEX_TEMP = 0x9F;    // index fields hold the low five bits
constexpr uint32_t NO_WORD = 0xFFFFFFFFu;

// Words of the 0x5, 0x0 and 0xA families used for the instance divisor.
namespace shiftw
{
constexpr HW_FIELD32 REG{0, 5};
constexpr HW_FIELD32 AMOUNT{5, 6};
constexpr uint32_t VERTEX = 0x50040000u, INSTANCE = 0x500C0000u;
}  // namespace shiftw
namespace mulw
{
constexpr HW_FIELD32 PAIR{0, 4};       // (reg >> 1) & 0xF
constexpr HW_FIELD32 REG{4, 7};        // reg >> 1 (reg & 0xFE, shifted left by 3)
constexpr HW_FIELD32 INSTANCE{11, 1};
constexpr HW_FIELD32 SOURCE{19, 8};    // data word of the multiplier
constexpr uint32_t BASE = 0x40000u;
}  // namespace mulw
namespace ashift
{
constexpr HW_FIELD32 PAIR_HI{18, 5};
constexpr HW_FIELD32 PAIR_LO{0, 5};
constexpr HW_FIELD32 AMOUNT{5, 8};
constexpr uint32_t BASE = 0xA0800000u, FIRST = 0xA0801C20u;
}  // namespace ashift
namespace move
{
constexpr HW_FIELD32 REG{18, 5};
constexpr uint32_t BASE = 0xD1800000u;
}  // namespace move
constexpr uint32_t ALU_ADD = 0x90000000u;
constexpr uint32_t VERTEX_INDEX_HW_BASE = 0x91203000u;

struct VERTEX_LAYOUT
{
	PDS_STATUS eStatus;
	bool abUsed[PDS_MAX_STREAMS];      // streams with elements; the others generate nothing
	uint32_t aui32FirstBlock[PDS_MAX_STREAMS];
	uint32_t aui32Register[PDS_MAX_STREAMS];
	uint32_t aui32Temps[PDS_MAX_STREAMS];  // registers the stream's index takes (c)
	uint32_t ui32LastStream;
	uint32_t ui32ElementArea;
	uint32_t ui32VertexIndexWord;
	uint32_t ui32InstanceIndexWord;
	uint32_t ui32StepWord;
	uint32_t ui32BaseWord;
	uint32_t ui32PairWord;
	uint32_t ui32DataSize;
	uint32_t ui32TempCount;
};

bool BaseAdded(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const PDS_VERTEX_STREAM& sStream)
{
	return sStream.bInstanceRate && (psProgram->ui32BaseValue != 0 || psProgram->bHardwareBase);
}

// An element whose kind, register or size its control word cannot hold would be fetched
// into the wrong place or with the wrong length.
bool ElementEncodable(const PDS_VERTEX_ELEMENT& sElement)
{
	using namespace pds_dmactl;
	if (sElement.ui16Kind > PDS_VERTEX_ELEMENT_FORMATTED_4 || !DEST.Fits(sElement.ui16Register))
	{
		return false;
	}
	const uint64_t ui64Size = sElement.ui16Kind == PDS_VERTEX_ELEMENT_RAW
		                          ? (static_cast<uint64_t>(sElement.ui32Size) + 3) >> 2
		                          : sElement.ui32Size;
	return ui64Size <= SIZE.Mask();
}

// Checks the streams and gives each stream with elements its index registers and its first
// 8-word element block. ui32FirstTemp: the first register the stream indices may take (the pair
// write keeps the one below it); the temporary count counts every register from the hardware
// indices up.
VERTEX_LAYOUT AssignStreams(const PDS_VERTEX_SHADER_PROGRAM* psProgram, uint32_t ui32FirstTemp)
{
	VERTEX_LAYOUT sL{};
	sL.eStatus = PDS_STATUS_OK;
	sL.ui32LastStream = NO_WORD;
	sL.ui32VertexIndexWord = sL.ui32InstanceIndexWord = sL.ui32StepWord = NO_WORD;
	sL.ui32BaseWord = sL.ui32PairWord = NO_WORD;
	if (psProgram->ui32StreamCount > PDS_MAX_STREAMS)
	{
		sL.eStatus = PDS_STATUS_BAD_COUNT;
		return sL;
	}
	if ((psProgram->bVertexIndex && !pds_dmactl::DEST.Fits(psProgram->ui32VertexIndexRegister)) ||
	    (psProgram->bInstanceIndex && !pds_dmactl::DEST.Fits(psProgram->ui32InstanceIndexRegister)))
	{
		sL.eStatus = PDS_STATUS_BAD_VALUE;
		return sL;
	}

	uint32_t ui32Current = psProgram->bPairWrite ? ui32FirstTemp + 1 : ui32FirstTemp;
	sL.ui32TempCount = ui32Current - HW_INDEX_REGISTER;
	uint32_t ui32Position = 0;
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		if (sStream.ui32ElementCount > PDS_MAX_STREAM_ELEMENTS)
		{
			sL.eStatus = PDS_STATUS_BAD_COUNT;
			return sL;
		}
		// A stream without elements fetches nothing: it gets no words at all, so its stride
		// and multiplier never land outside the sized data segment.
		if (sStream.ui32ElementCount == 0)
		{
			continue;
		}
		for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
		{
			if (!ElementEncodable(sStream.asElements[e]))
			{
				sL.eStatus = PDS_STATUS_BAD_VALUE;
				return sL;
			}
		}
		uint32_t c = 0;
		if (sStream.bDirect)
		{
			c = 1;
		}
		else if (sStream.ui32Multiplier != 0)
		{
			c = 2;
		}
		else if (sStream.i32Shift != 0 || BaseAdded(psProgram, sStream))
		{
			c = 1;
		}
		const uint32_t ui32Register = (c & 1u) ? ui32Current : ((ui32Current + 1) & ~1u);
		const uint32_t ui32Next = ui32Register + c;
		sL.ui32TempCount += ui32Next - ui32Current;
		ui32Current = ui32Next;
		if (c != 0 && ui32Next - 1 > LAST_INDEX_TEMP)
		{
			sL.eStatus = PDS_STATUS_TOO_MANY_TEMPS;
			return sL;
		}
		sL.abUsed[s] = true;
		sL.aui32FirstBlock[s] = ui32Position;
		sL.aui32Register[s] = ui32Register;
		sL.aui32Temps[s] = c;
		sL.ui32LastStream = s;
		ui32Position += BLOCK_WORDS * sStream.ui32ElementCount;
	}
	sL.ui32ElementArea = ui32Position == 0 ? 2 : ui32Position;
	return sL;
}

// The plain layout: element blocks, then the trailing words.
VERTEX_LAYOUT Layout(const PDS_VERTEX_SHADER_PROGRAM* psProgram, uint32_t ui32FirstTemp)
{
	VERTEX_LAYOUT sL = AssignStreams(psProgram, ui32FirstTemp);
	if (sL.eStatus != PDS_STATUS_OK)
	{
		return sL;
	}
	if (sL.ui32ElementArea > PDS_MAX_VERTEX_ELEMENT_WORDS)
	{
		sL.eStatus = PDS_STATUS_DATA_TOO_LARGE;
		return sL;
	}

	const bool bStep = psProgram->bInstanceIndex && psProgram->ui32InstanceStep != 0;
	if (sL.ui32ElementArea == PDS_MAX_VERTEX_ELEMENT_WORDS)
	{
		// No word is left after the blocks: use the unused first two words of blocks 1 on.
		const uint32_t p = psProgram->bVertexIndex ? 8 : 0;
		if (psProgram->bVertexIndex)
		{
			sL.ui32VertexIndexWord = 8;
		}
		if (psProgram->bInstanceIndex)
		{
			sL.ui32StepWord = bStep ? p + 8 : NO_WORD;
			sL.ui32InstanceIndexWord = p + 9;
		}
		const uint32_t q = psProgram->bInstanceIndex ? p + 16 : p + 8;
		if (psProgram->ui32BaseValue != 0)
		{
			sL.ui32BaseWord = q;
		}
		if (psProgram->bPairWrite)
		{
			sL.ui32PairWord = psProgram->ui32BaseValue != 0 ? q + 8 : q;
		}
		sL.ui32DataSize = PDS_MAX_VERTEX_ELEMENT_WORDS;
		return sL;
	}

	uint32_t ui32Word = sL.ui32ElementArea;
	if (psProgram->bVertexIndex)
	{
		sL.ui32VertexIndexWord = ui32Word++;
	}
	if (psProgram->bInstanceIndex)
	{
		if (bStep)
		{
			// The step value takes the even word of the pair, the control word the other.
			sL.ui32StepWord = (ui32Word & 1u) ? ui32Word + 1 : ui32Word;
			sL.ui32InstanceIndexWord = (ui32Word & 1u) ? ui32Word : ui32Word + 1;
			ui32Word += 2;
		}
		else
		{
			sL.ui32InstanceIndexWord = ui32Word++;
		}
	}
	if (psProgram->ui32BaseValue != 0)
	{
		sL.ui32BaseWord = ui32Word++;
	}
	if (psProgram->bPairWrite)
	{
		ui32Word = (ui32Word + 1) & ~1u;
		sL.ui32PairWord = ui32Word;
		ui32Word += 2;
	}
	sL.ui32DataSize = ui32Word;
	return sL;
}

uint32_t ElementControl(const PDS_VERTEX_ELEMENT& sElement, bool bLast)
{
	using namespace pds_dmactl;
	uint32_t ui32Word = DEST.Pack(sElement.ui16Register) | LAST.Pack(bLast ? 1u : 0u);
	if (sElement.ui16Kind == PDS_VERTEX_ELEMENT_RAW)
	{
		return ui32Word | SIZE.Pack((sElement.ui32Size + 3) >> 2);
	}
	return ui32Word | SIZE.Pack(sElement.ui32Size) | FORMATTED.Pack(1) |
	       ELEMENT_KIND.Pack(sElement.ui16Kind - 1u);
}

uint32_t BaseSource(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL)
{
	return psProgram->bHardwareBase ? pds_alu::HW_INSTANCE_BASE : sL.ui32BaseWord;
}

// Where one stream's index computation finds its operands. The multiplier is always the odd
// word right after the stride.
struct STREAM_OPERANDS
{
	uint32_t ui32Register;    // first register of the computed index
	uint32_t ui32Temps;       // registers the index takes (c)
	uint32_t ui32StrideWord;
	uint32_t ui32BaseSource;  // data word or hardware register of the base
};

STREAM_OPERANDS PlainOperands(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL,
                              uint32_t s)
{
	return {sL.aui32Register[s], sL.aui32Temps[s], sL.aui32FirstBlock[s] + 2, BaseSource(psProgram, sL)};
}

// Emits the words that compute a stream's index and returns the index field of its fetches.
uint32_t EmitStreamIndex(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const PDS_VERTEX_STREAM& sStream,
                         const STREAM_OPERANDS& sOp, PDS_EMITTER* psCode)
{
	using namespace pds_alu;
	const uint32_t reg = sOp.ui32Register;
	const bool bInstance = sStream.bInstanceRate != 0;
	const bool bBase = BaseAdded(psProgram, sStream);
	// Adds the base to the index computed into reg (only built when the base is added).
	auto ComputedBase = [&] {
		return ALU_ADD | DEST.Pack(reg & 0x3Fu) | SRC0.Pack(reg & 0xFFu) | SRC1.Pack(sOp.ui32BaseSource);
	};

	if (sStream.bDirect)
	{
		psCode->Emit(move::BASE | move::REG.Pack(reg & 0x1Fu));
	}
	else if (sStream.ui32Multiplier == 0)
	{
		if (sStream.i32Shift == 0)
		{
			if (bBase)
			{
				psCode->Emit(ALU_ADD | DEST.Pack(reg & 0x3Fu) | SRC0.Pack(HW_INSTANCE_INDEX) |
				             SRC1.Pack(sOp.ui32BaseSource));
			}
		}
		else
		{
			const uint32_t ui32Amount = static_cast<uint32_t>(-sStream.i32Shift) & 0x3Fu;
			psCode->Emit((bInstance ? shiftw::INSTANCE : shiftw::VERTEX) |
			             shiftw::REG.Pack(reg & 0x1Fu) | shiftw::AMOUNT.Pack(ui32Amount));
			if (bBase)
			{
				psCode->Emit(ComputedBase());
			}
		}
	}
	else
	{
		psCode->Emit(move::BASE | move::REG.Pack(reg & 0x1Fu));
		psCode->Emit(move::BASE | move::REG.Pack((reg + 1) & 0x1Fu));
		psCode->Emit(mulw::SOURCE.Pack((sOp.ui32StrideWord | 1u) & 0xFFu) | mulw::BASE |
		             mulw::INSTANCE.Pack(bInstance ? 1u : 0u) | mulw::REG.Pack((reg & 0xFEu) >> 1) |
		             mulw::PAIR.Pack((reg >> 1) & 0xFu));
		if (sStream.i32Shift != 0)
		{
			const uint32_t u = (reg >> 1) & 0x1Fu;
			const uint32_t v = ashift::PAIR_HI.Pack(u) | ashift::PAIR_LO.Pack(u);
			const int32_t i32Shift = sStream.i32Shift;
			if (i32Shift > 0)
			{
				psCode->Emit(v | ashift::FIRST);
				psCode->Emit(v | ashift::AMOUNT.Pack(static_cast<uint32_t>(-i32Shift) & 0xFFu) |
				             ashift::BASE);
			}
			else
			{
				psCode->Emit(v |
				             ashift::AMOUNT.Pack(static_cast<uint32_t>(-i32Shift - 31) & 0xFFu) |
				             ashift::BASE);
			}
		}
		if (bBase)
		{
			psCode->Emit(ComputedBase());
		}
	}
	return sOp.ui32Temps == 0 ? (bInstance ? 1u : 0u) : (reg & 0x1Fu);
}

uint32_t IndexedDMA(uint32_t ui32StrideWord, uint32_t ui32Index, uint32_t ui32AddressSlot,
                    uint32_t ui32ControlSlot)
{
	namespace x = pds_idxdma;
	return x::OP.Pack(x::OPCODE) | x::STRIDE.Pack(ui32StrideWord & 0xFEu) | x::INDEX.Pack(ui32Index) |
	       x::BASE.Pack(ui32AddressSlot) | x::CONTROL.Pack(ui32ControlSlot & 0x3Fu);
}

// The vertex and instance index writes, the pair write from ui32PairSlot and the closing kick.
uint32_t* EmitTrailingCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL,
                           uint32_t ui32PairSlot, PDS_EMITTER* psCode)
{
	if (psProgram->bVertexIndex)
	{
		if (psProgram->bHardwareBase)
		{
			psCode->Emit(VERTEX_INDEX_HW_BASE);
		}
		psCode->Emit(Word(KIND_REGISTER_WRITE, sL.ui32VertexIndexWord, SLOT_HW_INDEX));
	}
	if (psProgram->bInstanceIndex)
	{
		if (sL.ui32StepWord != NO_WORD)
		{
			psCode->Emit(ALU_ADD | pds_alu::DEST.Pack(1) | pds_alu::SRC0.Pack(pds_alu::HW_INSTANCE_INDEX) |
			             pds_alu::SRC1.Pack(sL.ui32StepWord & 0xFFu));
		}
		psCode->Emit(Word(KIND_REGISTER_WRITE, sL.ui32InstanceIndexWord, SLOT_HW_INDEX));
	}
	if (psProgram->bPairWrite)
	{
		psCode->Emit(Word(KIND_REGISTER_WRITE, sL.ui32PairWord & 0xFFu, ui32PairSlot));
	}
	psCode->Emit(PDS_WORD_KICK_ALT);
	psCode->Emit(PDS_WORD_END);
	return psCode->End();
}

uint32_t* EmitCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL,
                   PDS_EMITTER* psCode)
{
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (!sL.abUsed[s])
		{
			continue;
		}
		const STREAM_OPERANDS sOp = PlainOperands(psProgram, sL, s);
		const uint32_t ui32Index = EmitStreamIndex(psProgram, psProgram->asStreams[s], sOp, psCode);
		for (uint32_t e = 0; e < psProgram->asStreams[s].ui32ElementCount; e++)
		{
			const uint32_t ui32Block = sL.aui32FirstBlock[s] + BLOCK_WORDS * e;
			psCode->Emit(IndexedDMA(sOp.ui32StrideWord, ui32Index, (ui32Block + 4) >> 1, (ui32Block + 6) >> 1));
		}
	}
	return EmitTrailingCode(psProgram, sL, SLOT_HW_INDEX_HIGH, psCode);
}

uint32_t* WriteData(PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL, uint32_t* d)
{
	using namespace pds_dmactl;
	const bool bTrailing = psProgram->bVertexIndex || psProgram->bInstanceIndex || psProgram->bPairWrite;
	bool bAppended = false;
	d[0] = psProgram->aui32TaskWords[0];
	d[1] = psProgram->aui32TaskWords[1];
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (!sL.abUsed[s])
		{
			continue;
		}
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		const uint32_t ui32First = sL.aui32FirstBlock[s];
		d[ui32First + 2] = sStream.ui32Stride;
		if (sStream.ui32Multiplier != 0)
		{
			d[ui32First + 3] = sStream.ui32Multiplier;
		}
		for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
		{
			const PDS_VERTEX_ELEMENT& sElement = sStream.asElements[e];
			const uint32_t b = ui32First + BLOCK_WORDS * e;
			const uint64_t ui64Address = sStream.ui64BaseAddress + sElement.ui32Offset;
			const bool bLast = !bTrailing && s == sL.ui32LastStream && e + 1 == sStream.ui32ElementCount;
			d[b + 4] = PDSLow(ui64Address);
			d[b + 5] = PDSHigh(ui64Address);
			d[b + 6] = ElementControl(sElement, bLast);
			d[b + 7] = 0;
			if (psProgram->pui32IndexList != nullptr && sElement.ui16Kind == PDS_VERTEX_ELEMENT_RAW)
			{
				psProgram->pui32IndexList[psProgram->ui32IndexCount++] = ((b + 4) >> 1) | (s << 16);
				bAppended = true;
			}
		}
	}
	if (bAppended)
	{
		psProgram->pui32IndexList[0] = 0;
	}
	if (psProgram->bVertexIndex)
	{
		const bool bLast = !psProgram->bInstanceIndex && !psProgram->bPairWrite;
		d[sL.ui32VertexIndexWord] =
			DEST.Pack(psProgram->ui32VertexIndexRegister) | LAST.Pack(bLast ? 1u : 0u);
	}
	if (psProgram->bInstanceIndex)
	{
		if (sL.ui32StepWord != NO_WORD)
		{
			d[sL.ui32StepWord] = psProgram->ui32InstanceStep;
		}
		d[sL.ui32InstanceIndexWord] = DEST.Pack(psProgram->ui32InstanceIndexRegister) |
		                              SIZE.Pack(WRITE_HIGH) |
		                              LAST.Pack(psProgram->bPairWrite ? 0u : 1u);
	}
	if (sL.ui32BaseWord != NO_WORD)
	{
		d[sL.ui32BaseWord] = psProgram->ui32BaseValue;
	}
	if (psProgram->bPairWrite)
	{
		d[sL.ui32PairWord] = 0x80000000u;
		d[sL.ui32PairWord + 1] = 0;
	}
	return d + sL.ui32DataSize;
}

// The generate-mode protocol of the three vertex programs: the sizes come back in psProgram
// whatever the mode (zero when the layout failed); code mode returns the end of the code, data
// mode records the segment and returns the end of the data.
template <typename EMIT_CODE, typename WRITE_DATA>
uint32_t* GenerateVertexProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                PDS_GENERATE_MODE eMode, PDS_STATUS eStatus, uint32_t ui32DataSize,
                                uint32_t ui32TempCount, EMIT_CODE fnEmitCode, WRITE_DATA fnWriteData)
{
	if (eStatus != PDS_STATUS_OK)
	{
		psProgram->ui32DataSize = 0;
		psProgram->ui32CodeSize = 0;
		psProgram->ui32TempCount = 0;
		return nullptr;
	}
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	uint32_t* pui32CodeEnd = fnEmitCode(&sCode);
	psProgram->ui32DataSize = ui32DataSize;
	psProgram->ui32CodeSize = sCode.ui32Count;
	psProgram->ui32TempCount = ui32TempCount;

	switch (eMode)
	{
	case PDS_GENERATE_CODE_SEGMENT:
		return pui32CodeEnd;
	case PDS_GENERATE_DATA_SEGMENT:
		psProgram->pui32DataSegment = pui32Buffer;
		return fnWriteData(pui32Buffer);
	default:
		return nullptr;
	}
}
}  // namespace

PDS_STATUS PDSCheckVertexShaderProgram(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	return Layout(psProgram, FIRST_TEMP).eStatus;
}

uint32_t* PDSGenerateVertexShaderProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	const VERTEX_LAYOUT sL = Layout(psProgram, FIRST_TEMP);
	return GenerateVertexProgram(
	    psProgram, pui32Buffer, eMode, sL.eStatus, sL.ui32DataSize, sL.ui32TempCount,
	    [&](PDS_EMITTER* psCode) { return EmitCode(psProgram, sL, psCode); },
	    [&](uint32_t* d) { return WriteData(psProgram, sL, d); });
}

// ---------------------------------------------------------------------------------------------
// Guarded variant.

namespace
{
constexpr uint32_t GUARDED_FIRST_TEMP = 0x8A;  // 0x86 to 0x89 hold the guard's operands
// Adds the hardware instance base to the instance index before anything reads it.
constexpr uint32_t GUARD_INSTANCE_HW_BASE = 0x91207041u;
// Prepare the guard registers 0x86 to 0x89 (0x89 stays zero throughout).
constexpr uint32_t GUARD_OPENING[4] = {0xD1980000u, 0xD19C0000u, 0xD1A00004u, 0xD1A40000u};
constexpr uint32_t GUARD_COMPARE = 0xB3040108u;  // compares 0x86 with 0x87
constexpr uint32_t GUARD_BEGIN = 0xC8000001u;    // the fetch runs only when the index is in range
constexpr uint32_t GUARD_END = 0xC8080001u;
constexpr uint32_t GUARD_INDEX = 0x86, GUARD_LIMIT = 0x87, GUARD_FETCH = 0x88, GUARD_ZERO = 0x89;

struct GUARDED_LAYOUT
{
	VERTEX_LAYOUT sPlain;                     // every word the plain program places
	uint32_t aui32Guarded[PDS_MAX_STREAMS];   // leading elements of the stream that are guarded
	uint32_t aui32LimitWord[PDS_MAX_STREAMS];
	uint32_t ui32DataSize;
};

GUARDED_LAYOUT GuardedLayout(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	GUARDED_LAYOUT sG{};
	sG.sPlain = Layout(psProgram, GUARDED_FIRST_TEMP);
	if (sG.sPlain.eStatus != PDS_STATUS_OK)
	{
		return sG;
	}
	bool bAnyInstance = false;
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		bAnyInstance = bAnyInstance || psProgram->asStreams[s].bInstanceRate != 0;
	}
	// The limits follow every word the plain program lays out, one per guarded stream.
	uint32_t ui32Word = sG.sPlain.ui32DataSize;
	bool bGuardedOne = false;
	for (uint32_t s = 0; s < psProgram->ui32StreamCount && !bAnyInstance; s++)
	{
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		if (!sG.sPlain.abUsed[s] || sStream.ui32Limit == 0 || (psProgram->bGuardFirstOnly && bGuardedOne))
		{
			continue;
		}
		// With the guard flag a single test is asked for: the first element of the first
		// limited stream.
		sG.aui32Guarded[s] = psProgram->bGuardFirstOnly ? 1u : sStream.ui32ElementCount;
		sG.aui32LimitWord[s] = ui32Word++;
		bGuardedOne = true;
	}
	// The limit is a source of the 0x9 words, whose source field names data words only
	// below 0x80.
	if (ui32Word > 0x80)
	{
		sG.sPlain.eStatus = PDS_STATUS_DATA_TOO_LARGE;
	}
	sG.ui32DataSize = ui32Word;
	return sG;
}

// Guard registers get operands through 0x9 adds with the zero held in 0x89.
uint32_t GuardAdd(uint32_t ui32Dest, uint32_t ui32Source0, uint32_t ui32Source1)
{
	using namespace pds_alu;
	return ALU_ADD | DEST.Pack(ui32Dest & 0x3Fu) | SRC0.Pack(ui32Source0) | SRC1.Pack(ui32Source1);
}

uint32_t* EmitGuardedCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const GUARDED_LAYOUT& sG,
                          PDS_EMITTER* psCode)
{
	const VERTEX_LAYOUT& sL = sG.sPlain;
	if (psProgram->bHardwareBase && psProgram->bInstanceIndex)
	{
		psCode->Emit(GUARD_INSTANCE_HW_BASE);
	}
	for (uint32_t ui32Word : GUARD_OPENING)
	{
		psCode->Emit(ui32Word);
	}
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (!sL.abUsed[s])
		{
			continue;
		}
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		const STREAM_OPERANDS sOp = PlainOperands(psProgram, sL, s);
		const uint32_t ui32Index = EmitStreamIndex(psProgram, sStream, sOp, psCode);
		// The register the stream's index is in: a hardware index when nothing is computed.
		const uint32_t ui32IndexRegister = sOp.ui32Temps == 0 ? HW_INDEX_REGISTER + ui32Index : sOp.ui32Register;
		for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
		{
			const uint32_t ui32Block = sL.aui32FirstBlock[s] + BLOCK_WORDS * e;
			const uint32_t ui32Address = (ui32Block + 4) >> 1, ui32Control = (ui32Block + 6) >> 1;
			if (e >= sG.aui32Guarded[s])
			{
				psCode->Emit(IndexedDMA(sOp.ui32StrideWord, ui32Index, ui32Address, ui32Control));
				continue;
			}
			// Two index words put the index and the limit into the compared registers; inside
			// the taken block a third hands the compared index to the fetch, so the element is
			// read with exactly the index that passed the test.
			psCode->Emit(GuardAdd(GUARD_INDEX, ui32IndexRegister, GUARD_ZERO));
			psCode->Emit(GuardAdd(GUARD_LIMIT, GUARD_ZERO, sG.aui32LimitWord[s]));
			psCode->Emit(GUARD_COMPARE);
			psCode->Emit(GUARD_BEGIN);
			psCode->Emit(GuardAdd(GUARD_FETCH, GUARD_INDEX, GUARD_ZERO));
			psCode->Emit(IndexedDMA(sOp.ui32StrideWord, GUARD_FETCH & 0x1Fu, ui32Address, ui32Control));
			psCode->Emit(GUARD_END);
		}
	}
	return EmitTrailingCode(psProgram, sL, SLOT_HW_GUARD, psCode);
}
}  // namespace

PDS_STATUS PDSCheckVertexShaderProgramGuarded(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	return GuardedLayout(psProgram).sPlain.eStatus;
}

uint32_t* PDSGenerateVertexShaderProgramGuarded(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                                uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	const GUARDED_LAYOUT sG = GuardedLayout(psProgram);
	return GenerateVertexProgram(
	    psProgram, pui32Buffer, eMode, sG.sPlain.eStatus, sG.ui32DataSize, sG.sPlain.ui32TempCount,
	    [&](PDS_EMITTER* psCode) { return EmitGuardedCode(psProgram, sG, psCode); },
	    [&](uint32_t* d) {
		    WriteData(psProgram, sG.sPlain, d);
		    for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
		    {
			    if (sG.aui32Guarded[s] != 0)
			    {
				    d[sG.aui32LimitWord[s]] = psProgram->asStreams[s].ui32Limit;
			    }
		    }
		    return d + sG.ui32DataSize;
	    });
}

// ---------------------------------------------------------------------------------------------
// Stream program.
//
// The data segment is built of 64-bit constants: the task words, the load descriptors of the
// spill block, one {control word, 0} per element, the trailing control words, then the
// operands: per stream {stride, multiplier} followed by its element addresses, and the base
// value. Element control words stay in the segment because the index-driven DMA names them by
// a 6-bit slot; operands past the limit are spilled and loaded into temporaries, where the
// 8-bit word fields (and the 7-bit slot fields, in pairs) name them as registers 0x80 and up.

namespace
{
constexpr uint32_t DATA_SLOTS = PDS_DATA_SEGMENT_LIMIT_WORDS / 2;
constexpr uint32_t SPILL_REGISTER_UNITS = 32;  // the load's 5-bit destination: 0x80 to 0xBF
constexpr uint32_t FIRST_DESCRIPTOR_WORD = 2;

struct STREAM_PROGRAM_LAYOUT
{
	VERTEX_LAYOUT sL;  // registers, temporaries and the trailing control words
	uint32_t aui32FirstOperand[PDS_MAX_STREAMS];  // operand ordinal of the stream's {stride, multiplier}
	uint32_t aui32FirstElement[PDS_MAX_STREAMS];  // ordinal of the stream's first element
	uint32_t ui32Descriptors;      // load descriptors of the spill block
	uint32_t ui32FirstControlWord; // control slot of element 0
	uint32_t ui32FirstOperandWord;
	uint32_t ui32Operands;
	uint32_t ui32DataOperands;     // operands that fit in the data segment
	uint32_t ui32Spilled;          // operands in the spill block (64-bit units)
	uint32_t ui32SpillUnit;        // first 64-bit register unit the spill block is loaded into
	uint32_t ui32BaseOperand;      // ordinal of the base value, NO_WORD without one
	uint32_t ui32DataSize;
	uint32_t ui32TempCount;
	uint64_t ui64SpillAddressDwords;
};

// Word index (below 0x80) or register (0x80 and up) of operand q.
uint32_t OperandLocation(const STREAM_PROGRAM_LAYOUT& sS, uint32_t q)
{
	return q < sS.ui32DataOperands ? sS.ui32FirstOperandWord + 2 * q
	                               : HW_INDEX_REGISTER + 2 * (sS.ui32SpillUnit + q - sS.ui32DataOperands);
}

STREAM_PROGRAM_LAYOUT StreamLayout(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	STREAM_PROGRAM_LAYOUT sS{};
	sS.sL = AssignStreams(psProgram, FIRST_TEMP);
	VERTEX_LAYOUT& sL = sS.sL;
	if (sL.eStatus != PDS_STATUS_OK)
	{
		return sS;
	}
	uint32_t ui32Elements = 0;
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (sL.abUsed[s])
		{
			sS.aui32FirstOperand[s] = ui32Elements + sS.ui32Operands;
			sS.aui32FirstElement[s] = ui32Elements;
			sS.ui32Operands++;
			ui32Elements += psProgram->asStreams[s].ui32ElementCount;
		}
	}
	sS.ui32Operands += ui32Elements;
	sS.ui32BaseOperand = NO_WORD;
	if (psProgram->ui32BaseValue != 0)
	{
		sS.ui32BaseOperand = sS.ui32Operands++;
	}
	const uint32_t ui32Trailing = (psProgram->bVertexIndex ? 1u : 0u) + (psProgram->bInstanceIndex ? 1u : 0u) +
	                              (psProgram->bPairWrite ? 1u : 0u);
	// Slots that must stay in the data segment: task words, element control words, trailing
	// control words. Each load descriptor takes one more and moves one more operand out; a
	// descriptor loads six, so ceil(excess / 5) descriptors carry the excess and themselves.
	const uint32_t ui32Fixed = 1 + ui32Elements + ui32Trailing;
	if (ui32Fixed > DATA_SLOTS)
	{
		sL.eStatus = PDS_STATUS_DATA_TOO_LARGE;
		return sS;
	}
	const uint32_t ui32Room = DATA_SLOTS - ui32Fixed;
	if (sS.ui32Operands > ui32Room)
	{
		const uint32_t ui32Excess = sS.ui32Operands - ui32Room;
		sS.ui32Descriptors = (ui32Excess + 4) / 5;
		if (sS.ui32Descriptors > ui32Room)
		{
			sL.eStatus = PDS_STATUS_DATA_TOO_LARGE;
			return sS;
		}
		sS.ui32Spilled = ui32Excess + sS.ui32Descriptors;
	}
	sS.ui32DataOperands = sS.ui32Operands - sS.ui32Spilled;
	sS.ui32FirstControlWord = FIRST_DESCRIPTOR_WORD + 2 * sS.ui32Descriptors;
	uint32_t ui32Word = sS.ui32FirstControlWord + 2 * ui32Elements;
	if (psProgram->bVertexIndex)
	{
		sL.ui32VertexIndexWord = ui32Word;
		ui32Word += 2;
	}
	if (psProgram->bInstanceIndex)
	{
		// As in the plain program the step value takes the even word, the control word the other.
		const bool bStep = psProgram->ui32InstanceStep != 0;
		sL.ui32StepWord = bStep ? ui32Word : NO_WORD;
		sL.ui32InstanceIndexWord = bStep ? ui32Word + 1 : ui32Word;
		ui32Word += 2;
	}
	if (psProgram->bPairWrite)
	{
		sL.ui32PairWord = ui32Word;
		ui32Word += 2;
	}
	sS.ui32FirstOperandWord = ui32Word;
	sS.ui32DataSize = ui32Word + 2 * sS.ui32DataOperands;
	sS.ui32TempCount = sL.ui32TempCount;
	if (sS.ui32Spilled != 0)
	{
		const uint64_t ui64Address =
			(static_cast<uint64_t>(psProgram->ui32SpillAddressHigh) << 32) | psProgram->ui32SpillAddressLow;
		if (ui64Address == 0)
		{
			sL.eStatus = PDS_STATUS_DATA_TOO_LARGE;  // no spill block to take the surplus
			return sS;
		}
		if ((ui64Address & 3u) != 0 || (ui64Address >> 40) != 0)
		{
			sL.eStatus = PDS_STATUS_BAD_VALUE;  // the load takes a 40-bit dword address
			return sS;
		}
		sS.ui64SpillAddressDwords = ui64Address >> 2;
		sS.ui32SpillUnit = (sL.ui32TempCount + 1) / 2;
		if (sS.ui32SpillUnit + sS.ui32Spilled > SPILL_REGISTER_UNITS)
		{
			sL.eStatus = PDS_STATUS_TOO_MANY_TEMPS;
			return sS;
		}
		sS.ui32TempCount = 2 * (sS.ui32SpillUnit + sS.ui32Spilled);
	}
	return sS;
}

uint32_t SpillUnits(const STREAM_PROGRAM_LAYOUT& sS)
{
	return (2 * sS.ui32Spilled + PDS_SPILL_UNIT_WORDS - 1) / PDS_SPILL_UNIT_WORDS;
}

uint32_t* EmitStreamProgramCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const STREAM_PROGRAM_LAYOUT& sS,
                                PDS_EMITTER* psCode)
{
	if (sS.ui32Spilled != 0)
	{
		uint32_t ui32Descriptor = FIRST_DESCRIPTOR_WORD;
		PDSEmitDMAList(nullptr, &ui32Descriptor, psCode->pui32Base, &psCode->ui32Count, sS.ui64SpillAddressDwords,
		               sS.ui32Spilled, sS.ui32SpillUnit, 0, 1);
		psCode->Emit(pds_loadop::WAIT);
	}
	const VERTEX_LAYOUT& sL = sS.sL;
	const uint32_t ui32BaseSource = psProgram->bHardwareBase ? pds_alu::HW_INSTANCE_BASE
	                                : sS.ui32BaseOperand != NO_WORD ? OperandLocation(sS, sS.ui32BaseOperand)
	                                                                : 0u;
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (!sL.abUsed[s])
		{
			continue;
		}
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		const STREAM_OPERANDS sOp = {sL.aui32Register[s], sL.aui32Temps[s],
		                             OperandLocation(sS, sS.aui32FirstOperand[s]), ui32BaseSource};
		const uint32_t ui32Index = EmitStreamIndex(psProgram, sStream, sOp, psCode);
		for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
		{
			const uint32_t ui32Address = OperandLocation(sS, sS.aui32FirstOperand[s] + 1 + e);
			const uint32_t ui32Control = sS.ui32FirstControlWord + 2 * (sS.aui32FirstElement[s] + e);
			psCode->Emit(IndexedDMA(sOp.ui32StrideWord, ui32Index, ui32Address >> 1, ui32Control >> 1));
		}
	}
	return EmitTrailingCode(psProgram, sL, SLOT_HW_INDEX_HIGH, psCode);
}

uint32_t* WriteStreamProgramData(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const STREAM_PROGRAM_LAYOUT& sS,
                                 uint32_t* d)
{
	using namespace pds_dmactl;
	const VERTEX_LAYOUT& sL = sS.sL;
	uint32_t* pui32Spill = d + sS.ui32DataSize;
	const uint32_t ui32SpillWords = SpillUnits(sS) * PDS_SPILL_UNIT_WORDS;
	for (uint32_t i = 0; i < ui32SpillWords; i++)
	{
		pui32Spill[i] = 0;
	}
	d[0] = psProgram->aui32TaskWords[0];
	d[1] = psProgram->aui32TaskWords[1];
	const bool bTrailing = psProgram->bVertexIndex || psProgram->bInstanceIndex || psProgram->bPairWrite;
	uint32_t ui32NextData = sS.ui32FirstOperandWord, ui32NextSpill = 0, q = 0;
	auto Operand = [&](uint32_t ui32Low, uint32_t ui32High) {
		const uint32_t ui32Placed = PDSSpillConst(d, pui32Spill, ui32Low, ui32High, &ui32NextData, &ui32NextSpill);
		const uint32_t ui32Location = (ui32Placed & PDS_SPILLED)
			                              ? HW_INDEX_REGISTER + 2 * sS.ui32SpillUnit + (ui32Placed & ~PDS_SPILLED)
			                              : ui32Placed;
		assert(ui32Location == OperandLocation(sS, q) && "operand placed off its layout");
		(void)ui32Location;
		q++;
	};
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (!sL.abUsed[s])
		{
			continue;
		}
		const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
		Operand(sStream.ui32Stride, sStream.ui32Multiplier);
		for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
		{
			const PDS_VERTEX_ELEMENT& sElement = sStream.asElements[e];
			const uint64_t ui64Address = sStream.ui64BaseAddress + sElement.ui32Offset;
			const bool bLast = !bTrailing && s == sL.ui32LastStream && e + 1 == sStream.ui32ElementCount;
			const uint32_t ui32Control = sS.ui32FirstControlWord + 2 * (sS.aui32FirstElement[s] + e);
			d[ui32Control] = ElementControl(sElement, bLast);
			d[ui32Control + 1] = 0;
			Operand(PDSLow(ui64Address), PDSHigh(ui64Address));
		}
	}
	if (sS.ui32BaseOperand != NO_WORD)
	{
		Operand(psProgram->ui32BaseValue, 0);
	}
	if (psProgram->bVertexIndex)
	{
		const bool bLast = !psProgram->bInstanceIndex && !psProgram->bPairWrite;
		d[sL.ui32VertexIndexWord] = DEST.Pack(psProgram->ui32VertexIndexRegister) | LAST.Pack(bLast ? 1u : 0u);
		d[sL.ui32VertexIndexWord + 1] = 0;
	}
	if (psProgram->bInstanceIndex)
	{
		const uint32_t ui32Control = DEST.Pack(psProgram->ui32InstanceIndexRegister) | SIZE.Pack(WRITE_HIGH) |
		                             LAST.Pack(psProgram->bPairWrite ? 0u : 1u);
		const bool bStep = sL.ui32StepWord != NO_WORD;
		d[sL.ui32InstanceIndexWord & ~1u] = bStep ? psProgram->ui32InstanceStep : ui32Control;
		d[sL.ui32InstanceIndexWord | 1u] = bStep ? ui32Control : 0u;
	}
	if (psProgram->bPairWrite)
	{
		d[sL.ui32PairWord] = 0x80000000u;
		d[sL.ui32PairWord + 1] = 0;
	}
	if (sS.ui32Spilled != 0)
	{
		uint32_t ui32Descriptor = FIRST_DESCRIPTOR_WORD, ui32Code = 0;
		PDSEmitDMAList(d, &ui32Descriptor, nullptr, &ui32Code, sS.ui64SpillAddressDwords, sS.ui32Spilled,
		               sS.ui32SpillUnit, 0, 1);
	}
	return pui32Spill + ui32SpillWords;
}
}  // namespace

PDS_STATUS PDSCheckVertexStreamProgram(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	return StreamLayout(psProgram).sL.eStatus;
}

uint32_t* PDSGenerateVertexStreamProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                         PDS_GENERATE_MODE eMode)
{
	const STREAM_PROGRAM_LAYOUT sS = StreamLayout(psProgram);
	const bool bLaidOut = sS.sL.eStatus == PDS_STATUS_OK;
	psProgram->ui32SpillUnits = bLaidOut ? SpillUnits(sS) : 0u;
	psProgram->ui32SpillRegister =
	    bLaidOut && sS.ui32Spilled != 0 ? HW_INDEX_REGISTER + 2 * sS.ui32SpillUnit : 0u;
	return GenerateVertexProgram(
	    psProgram, pui32Buffer, eMode, sS.sL.eStatus, sS.ui32DataSize, sS.ui32TempCount,
	    [&](PDS_EMITTER* psCode) { return EmitStreamProgramCode(psProgram, sS, psCode); },
	    [&](uint32_t* d) { return WriteStreamProgramData(psProgram, sS, d); });
}
