// Data-sequencer vertex program: fetches the elements of up to 32 vertex streams into the
// vertex shader's registers with index-driven DMAs, computes per-stream indices (instance
// divisors as multiply-and-shift, base instance added), delivers the vertex and instance
// indices and kicks the shader. One layout routine places every data word; the three passes
// read it, so sizes, code and data always agree.
#include "pds/pds_programs.h"
#include "pds_internal.h"

namespace
{
using pds_out::Word;
using namespace pds_out;

constexpr uint32_t BLOCK_WORDS = 8;           // per element: -, -, stride, multiplier, address, control, 0
constexpr uint32_t FIRST_TEMP = 0x82;         // 0x80 and 0x81 are the hardware indices
constexpr uint32_t LAST_INDEX_TEMP = 0x9F;    // index fields hold the low five bits
constexpr uint32_t NO_WORD = 0xFFFFFFFFu;

// Words of the 0x5, 0x0 and 0xA families used for the instance divisor.
namespace shiftw
{
constexpr PDS_FIELD REG{0, 5};
constexpr PDS_FIELD AMOUNT{5, 6};
constexpr uint32_t VERTEX = 0x50040000u, INSTANCE = 0x500C0000u;
}  // namespace shiftw
namespace mulw
{
constexpr PDS_FIELD PAIR{0, 4};       // (reg >> 1) & 0xF
constexpr PDS_FIELD REG{4, 7};        // reg >> 1 (reg & 0xFE, shifted left by 3)
constexpr PDS_FIELD INSTANCE{11, 1};
constexpr PDS_FIELD SOURCE{19, 8};    // data word of the multiplier
constexpr uint32_t BASE = 0x40000u;
}  // namespace mulw
namespace ashift
{
constexpr PDS_FIELD PAIR_HI{18, 5};
constexpr PDS_FIELD PAIR_LO{0, 5};
constexpr PDS_FIELD AMOUNT{5, 8};
constexpr uint32_t BASE = 0xA0800000u, FIRST = 0xA0801C20u;
}  // namespace ashift
namespace move
{
constexpr PDS_FIELD REG{18, 5};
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

VERTEX_LAYOUT Layout(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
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

	uint32_t ui32Current = psProgram->bPairWrite ? FIRST_TEMP + 1 : FIRST_TEMP;
	sL.ui32TempCount = psProgram->bPairWrite ? 3 : 2;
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

void EmitStreamCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL,
                    uint32_t s, PDS_EMITTER* psCode)
{
	using namespace pds_alu;
	const PDS_VERTEX_STREAM& sStream = psProgram->asStreams[s];
	const uint32_t reg = sL.aui32Register[s];
	const uint32_t c = sL.aui32Temps[s];
	const uint32_t ui32StrideWord = sL.aui32FirstBlock[s] + 2;
	const bool bInstance = sStream.bInstanceRate != 0;
	const bool bBase = BaseAdded(psProgram, sStream);
	// Adds the base to the index computed into reg (only built when the base is added).
	auto ComputedBase = [&] {
		return ALU_ADD | DEST.Pack(reg & 0x3Fu) | SRC0.Pack(reg & 0xFFu) |
		       SRC1.Pack(BaseSource(psProgram, sL));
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
				             SRC1.Pack(BaseSource(psProgram, sL)));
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
		psCode->Emit(mulw::SOURCE.Pack((ui32StrideWord | 1u) & 0xFFu) | mulw::BASE |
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

	const uint32_t ui32Index = c == 0 ? (bInstance ? 1u : 0u) : (reg & 0x1Fu);
	for (uint32_t e = 0; e < sStream.ui32ElementCount; e++)
	{
		namespace x = pds_idxdma;
		const uint32_t ui32Block = sL.aui32FirstBlock[s] + BLOCK_WORDS * e;
		psCode->Emit(x::OP.Pack(x::OPCODE) | x::STRIDE.Pack(ui32StrideWord & 0xFEu) |
		             x::INDEX.Pack(ui32Index) | x::BASE.Pack((ui32Block + 4) >> 1) |
		             x::CONTROL.Pack(((ui32Block + 6) >> 1) & 0x3Fu));
	}
}

uint32_t* EmitCode(const PDS_VERTEX_SHADER_PROGRAM* psProgram, const VERTEX_LAYOUT& sL,
                   PDS_EMITTER* psCode)
{
	for (uint32_t s = 0; s < psProgram->ui32StreamCount; s++)
	{
		if (sL.abUsed[s])
		{
			EmitStreamCode(psProgram, sL, s, psCode);
		}
	}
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
		psCode->Emit(Word(KIND_REGISTER_WRITE, sL.ui32PairWord & 0xFFu, SLOT_HW_INDEX_HIGH));
	}
	psCode->Emit(PDS_WORD_KICK_ALT);
	psCode->Emit(PDS_WORD_END);
	return psCode->End();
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
}  // namespace

PDS_STATUS PDSCheckVertexShaderProgram(const PDS_VERTEX_SHADER_PROGRAM* psProgram)
{
	return Layout(psProgram).eStatus;
}

uint32_t* PDSGenerateVertexShaderProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode)
{
	const VERTEX_LAYOUT sL = Layout(psProgram);
	if (sL.eStatus != PDS_STATUS_OK)
	{
		psProgram->ui32DataSize = 0;
		psProgram->ui32CodeSize = 0;
		psProgram->ui32TempCount = 0;
		return nullptr;
	}
	PDS_EMITTER sCode(eMode == PDS_GENERATE_CODE_SEGMENT ? pui32Buffer : nullptr);
	uint32_t* pui32CodeEnd = EmitCode(psProgram, sL, &sCode);
	psProgram->ui32DataSize = sL.ui32DataSize;
	psProgram->ui32CodeSize = sCode.ui32Count;
	psProgram->ui32TempCount = sL.ui32TempCount;

	switch (eMode)
	{
	case PDS_GENERATE_CODE_SEGMENT:
		return pui32CodeEnd;
	case PDS_GENERATE_DATA_SEGMENT:
		psProgram->pui32DataSegment = pui32Buffer;
		return WriteData(psProgram, sL, pui32Buffer);
	default:
		return nullptr;
	}
}
