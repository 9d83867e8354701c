// Vulkan-only data-sequencer programs: vertex-attribute and uniform programs with their constant
// maps, and the constant-map printer. Each generator runs one emission routine twice: first
// counting only (which also checks that every data word could be placed), then writing, so the
// caller's buffers are never touched by a program that is refused.
#include "pds/doz_pds.h"

#include <initializer_list>

#include "pds_internal.h"

namespace
{
using pds_out::Word;
using namespace pds_out;

// Code words and constant-map entries, counted only while the pointers are null.
struct PDS_MAP_EMITTER
{
	PDS_EMITTER sCode;
	VESK_PDS_CONST_MAP_ENTRY* psEntries;
	uint32_t ui32Entries;

	PDS_MAP_EMITTER(uint32_t* pui32Code, VESK_PDS_CONST_MAP_ENTRY* psOut)
		: sCode(pui32Code), psEntries(psOut), ui32Entries(0)
	{
	}
	void Entry(VESK_PDS_CONST_MAP_ENTRY_TYPE eType, uint32_t ui32Index, uint32_t ui32P0 = 0,
	           uint32_t ui32P1 = 0, uint32_t ui32P2 = 0)
	{
		// The index advances even when nothing is stored, so the counting pass reaches the same
		// total as the writing pass.
		if (psEntries != nullptr)
		{
			psEntries[ui32Entries] = {ui32P0, ui32P1, ui32P2, eType, ui32Index};
		}
		ui32Entries++;
	}
};

uint32_t DMAControl(uint32_t ui32Dest, uint32_t ui32Size, bool bShared, bool bLast)
{
	using namespace pds_dmactl;
	// Uniform loads set the shared bit and vertex loads leave it clear. Callers must set the last
	// bit on just the final transfer of a program.
	return LAST.Pack(bLast ? 1u : 0u) | SHARED.Pack(bShared ? 1u : 0u) | DEST.Pack(ui32Dest) |
	       SIZE.Pack(ui32Size);
}

// Clears the sizes so that a caller who ignores the status sees an empty program instead of counts
// left from an earlier one.
PDS_STATUS Refuse(PDS_PROGRAM_INFO* psInfo, PDS_STATUS eStatus)
{
	psInfo->ui32CodeWords = 0;
	psInfo->ui32DataWords = 0;
	psInfo->ui32EntryCount = 0;
	return eStatus;
}

// Checks the counted sizes against the caller's buffers, then runs the writing pass.
template <typename EMIT>
PDS_STATUS CountThenWrite(PDS_PROGRAM_INFO* psInfo, uint32_t* pui32Code, EMIT pfnEmit)
{
	PDS_MAP_EMITTER sCount(nullptr, nullptr);
	uint32_t ui32DataWords = 0;
	// Null pointers make this a dry run: it finds bad values and a full data segment before the
	// caller's buffers are touched.
	const PDS_STATUS eStatus = pfnEmit(&sCount, &ui32DataWords);
	if (eStatus != PDS_STATUS_OK)
	{
		return Refuse(psInfo, eStatus);
	}
	// A null entry array is acceptable only if the program needs no entries, while a null code
	// pointer is refused in every case.
	if (sCount.sCode.ui32Count > psInfo->ui32CodeCapacity ||
	    sCount.ui32Entries > psInfo->ui32EntryCapacity || pui32Code == nullptr ||
	    (sCount.ui32Entries != 0 && psInfo->psEntries == nullptr))
	{
		return Refuse(psInfo, PDS_STATUS_BAD_COUNT);
	}
	PDS_MAP_EMITTER sWrite(pui32Code, psInfo->psEntries);
	// The status can be dropped because the emission depends only on the program description,
	// which already passed the same steps in the counting pass. An emission routine that kept
	// state between runs would break this.
	pfnEmit(&sWrite, &ui32DataWords);
	psInfo->ui32CodeWords = sWrite.sCode.ui32Count;
	psInfo->ui32EntryCount = sWrite.ui32Entries;
	psInfo->ui32DataWords = ui32DataWords;
	return PDS_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// The 128 data words of the vertex-attribute program, 8 to a byte.
constexpr uint32_t MAP_BYTES = PDS_DATA_SEGMENT_LIMIT_WORDS / 8;
// Lies outside the 128 valid word numbers, so it cannot be mistaken for one.
constexpr uint32_t NO_WORD = 0xFFFFFFFFu;
// Within a block, word 8k+3 holds the stride, 8k+4 and 8k+5 the address, and 8k+6 the control
// word. Word 8k+7 gets no entry but is reserved too, because the control is addressed as a pair.
constexpr uint8_t STRIDED_BLOCK_BITS = 0xF8;  // words 8k+3 to 8k+7
constexpr uint32_t STRIDED_BLOCK_FIRST = 3;

struct DATA_MAP
{
	// Bit b of byte i stands for data word 8i+b and is set once that word is taken.
	uint8_t aui8Bytes[MAP_BYTES];

	uint32_t TakeWord()
	{
		// Takes the lowest free word. With byte 0 at 0x03 the first call returns 2; if a strided
		// block also fills bits 3 to 7, the next call moves on to byte 1.
		for (uint32_t i = 0; i < MAP_BYTES; i++)
		{
			for (uint32_t b = 0; b < 8; b++)
			{
				if ((aui8Bytes[i] & (1u << b)) == 0)
				{
					aui8Bytes[i] |= static_cast<uint8_t>(1u << b);
					return 8 * i + b;
				}
			}
		}
		return NO_WORD;
	}
	// Three words from a nibble start: the 64-bit address (even) and its control word.
	uint32_t TakeTriple()
	{
		for (uint32_t i = 0; i < MAP_BYTES; i++)
		{
			for (uint32_t ui32Shift : {0u, 4u})
			{
				// Only bits 0 to 2 or 4 to 6 of a byte qualify, which keeps the address on an even
				// word. With byte 0 at 0x03 the low nibble is blocked, so the triple starts at
				// word 4 and leaves word 7 free.
				if ((aui8Bytes[i] & (7u << ui32Shift)) == 0)
				{
					aui8Bytes[i] |= static_cast<uint8_t>(7u << ui32Shift);
					return 8 * i + ui32Shift;
				}
			}
		}
		return NO_WORD;
	}
	// One past the highest word taken, wherever it lies: a strided block after an empty byte
	// still belongs to the data segment.
	uint32_t DataWords() const
	{
		// Searches downward from the top, so gaps below the highest word count towards the size.
		// If byte 0 is 0x73 and the rest are empty, the highest word is 6 and the size is 7.
		for (uint32_t i = MAP_BYTES; i-- > 0;)
		{
			for (uint32_t b = 8; b-- > 0;)
			{
				if (aui8Bytes[i] & (1u << b))
				{
					return 8 * i + b + 1;
				}
			}
		}
		return 0;
	}
};

constexpr uint32_t HW_BASE_INSTANCE_ADD = 0x90306041u;  // t1 = instance index + hardware base
constexpr uint32_t BASE_INSTANCE_ADD = 0x90002041u;     // t1 = instance index + data word
constexpr HW_FIELD32 BASE_INSTANCE_WORD = pds_alu::SRC1;

// Places data words from the most constrained to the least: task words, strided blocks, single
// words, then triples. Code follows in running order: base-instance adds, attribute loads, index
// writes, kick and end. The map is rebuilt on each call, so both passes hand out identical words.
PDS_STATUS EmitVertexAttrib(const PDS_VERTEX_ATTRIB_PROGRAM* psProgram, PDS_MAP_EMITTER* psOut,
                            uint32_t* pui32DataWords)
{
	const uint32_t ui32Flags = psProgram->ui32Flags;
	const bool bVertexIndex = (ui32Flags & PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX) != 0;
	const bool bInstanceIndex = (ui32Flags & PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX) != 0;
	const uint32_t n = psProgram->ui32AttribCount;
	// Both index registers must fit the destination field even when their flags are clear.
	if ((n != 0 && psProgram->psAttribs == nullptr) ||
	    !pds_dmactl::DEST.Fits(psProgram->ui16VertexIndexRegister) ||
	    !pds_dmactl::DEST.Fits(psProgram->ui16InstanceIndexRegister))
	{
		return PDS_STATUS_BAD_VALUE;
	}

	DATA_MAP sMap{};
	// Words 0 and 1 are held for the shader address entry written at the end, so no later
	// allocation can return them.
	sMap.aui8Bytes[0] = 0x3;  // task words
	// Strided blocks are reserved by attribute position, the position that also places them.
	for (uint32_t k = 0; k < n; k++)
	{
		if (psProgram->psAttribs[k].ui16Stride != 0)
		{
			// Attribute k keeps its strided block in byte k, so its position in the list, not the
			// number of strided attributes, decides whether it fits.
			if (k >= PDS_MAX_STRIDED_ATTRIB_POSITION)
			{
				return PDS_STATUS_DATA_TOO_LARGE;
			}
			sMap.aui8Bytes[k] |= STRIDED_BLOCK_BITS;
		}
	}
	// Taken after the strided blocks are marked, since those have fixed places and a single word
	// must not land inside one. The 0 used for an absent index cannot clash, as word 0 is already
	// taken.
	const uint32_t v = bVertexIndex ? sMap.TakeWord() : 0;
	const uint32_t i = bInstanceIndex ? sMap.TakeWord() : 0;
	if (v == NO_WORD || i == NO_WORD)
	{
		return PDS_STATUS_DATA_TOO_LARGE;
	}
	if (ui32Flags & PDS_VERTEX_ATTRIB_FLAG_HW_BASE_INSTANCE)
	{
		psOut->sCode.Emit(HW_BASE_INSTANCE_ADD);
	}
	if (ui32Flags & PDS_VERTEX_ATTRIB_FLAG_BASE_INSTANCE)
	{
		const uint32_t b = sMap.TakeWord();
		if (b == NO_WORD)
		{
			return PDS_STATUS_DATA_TOO_LARGE;
		}
		// The word number becomes the second operand of the add, and the map entry tells the
		// driver side to put the base instance in that same word.
		psOut->sCode.Emit(BASE_INSTANCE_ADD | BASE_INSTANCE_WORD.Pack(b));
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE, b);
	}

	for (uint32_t k = 0; k < n; k++)
	{
		const PDS_VERTEX_ATTRIB& sAttrib = psProgram->psAttribs[k];
		// An attribute load is the last transfer only if no index write follows. With both index
		// flags set, the instance index write carries the mark instead.
		const bool bLast = k + 1 == n && !bVertexIndex && !bInstanceIndex;
		const uint32_t D = DMAControl(sAttrib.ui8Register, sAttrib.ui8SizeDwords, false, bLast);
		if (sAttrib.ui16Stride == 0)
		{
			const uint32_t r = sMap.TakeTriple();
			if (r == NO_WORD)
			{
				return PDS_STATUS_DATA_TOO_LARGE;
			}
			// For r = 4 the control word is 6 and the address fills words 4 and 5. The instruction
			// names the address by pair, hence r >> 1, which is 2 here.
			psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, r + 2, D);
			psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER, r, sAttrib.ui8Binding, sAttrib.ui16Offset);
			psOut->sCode.Emit(Word(KIND_DMA, r + 2, r >> 1));
		}
		else
		{
			namespace idx = pds_idxdma;
			// For the attribute at position 1, w is 11: stride in word 11, address in 12 and 13 as
			// pair 6, control in 14 as pair 7. This must agree with the bits reserved in the first
			// loop.
			const uint32_t w = 8 * k + STRIDED_BLOCK_FIRST;
			psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER, w + 1, sAttrib.ui8Binding, sAttrib.ui16Offset);
			psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, w, sAttrib.ui16Stride);
			psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, w + 3, D);
			psOut->sCode.Emit(idx::OP.Pack(idx::OPCODE) | idx::STRIDE.Pack(w) |
			                  idx::INDEX.Pack(sAttrib.ui8InputRate & 1u) | idx::BASE.Pack((w + 1) >> 1) |
			                  idx::CONTROL.Pack((w + 3) >> 1));
		}
	}
	if (bVertexIndex)
	{
		// Both index writes name the same slot; the low or high code in the size field of the
		// control word is what separates vertex index from instance index.
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, v,
		             DMAControl(psProgram->ui16VertexIndexRegister, pds_dmactl::WRITE_LOW, false,
		                        !bInstanceIndex));
		psOut->sCode.Emit(Word(KIND_REGISTER_WRITE, v, SLOT_HW_INDEX));
	}
	if (bInstanceIndex)
	{
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, i,
		             DMAControl(psProgram->ui16InstanceIndexRegister, pds_dmactl::WRITE_HIGH, false, true));
		psOut->sCode.Emit(Word(KIND_REGISTER_WRITE, i, SLOT_HW_INDEX));
	}
	psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR, 0, psProgram->aui32TaskWords[0],
	             psProgram->aui32TaskWords[1]);
	// The kick comes after all loads and index writes, and the end word closes the program.
	psOut->sCode.Emit(PDS_WORD_KICK_ALT);
	psOut->sCode.Emit(PDS_WORD_END);
	*pui32DataWords = sMap.DataWords();
	return PDS_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Uniform program.

// Where a buffer DMA's address comes from.
void BufferAddressEntry(const PDS_UNIFORM_PROGRAM* psProgram, const VESK_PDS_BUFFER& sBuffer,
                        uint32_t ui32Index, uint32_t* pui32Special1, PDS_MAP_EMITTER* psOut)
{
	// Adds exactly one entry for each accepted buffer type, at the even word where the buffer's
	// address pair starts. The caller then emits the matching transfer.
	switch (sBuffer.ui16Type)
	{
	case VESK_PDS_BUFFER_CONSTANT:
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER, ui32Index, sBuffer.ui32Payload0,
		             sBuffer.ui32Payload1, sBuffer.ui16SizeDwords);
		return;
	case VESK_PDS_BUFFER_SPECIAL_1:
		// Buffers of this type are numbered in the order they appear, so two of them get 0 and 1.
		// The counter belongs to the caller and restarts at 0 in each pass.
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, ui32Index, 1, (*pui32Special1)++);
		return;
	case VESK_PDS_BUFFER_SPECIAL_2:
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, ui32Index, 2, psProgram->ui32Special2SubIndex);
		return;
	case VESK_PDS_BUFFER_SPECIAL_3:
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, ui32Index, 3, sBuffer.ui32Payload1);
		return;
	case VESK_PDS_BUFFER_SPECIAL_4:
	case VESK_PDS_BUFFER_SPECIAL_5:
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, ui32Index, sBuffer.ui16Type);
		return;
	case VESK_PDS_BUFFER_ZEROING:
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_ZEROING, ui32Index);
		return;
	default: return;  // refused by the check before any pass
	}
}

PDS_STATUS CheckUniformProgram(const PDS_UNIFORM_PROGRAM* psProgram)
{
	const uint32_t S = psProgram->ui32SetCount, B = psProgram->uBufferCount;
	// The counts are checked first because the loops below index the set and buffer arrays with
	// them.
	if (S > PDS_MAX_UNIFORM_SETS || B > PDS_MAX_UNIFORM_BUFFERS)
	{
		return PDS_STATUS_BAD_COUNT;
	}
	for (uint32_t s = 0; s < S; s++)
	{
		if (!pds_dmactl::SIZE.Fits(psProgram->asSets[s].ui32SizeDwords) ||
		    !pds_dmactl::DEST.Fits(psProgram->asSets[s].ui32DestRegister))
		{
			return PDS_STATUS_BAD_VALUE;
		}
	}
	for (uint32_t j = 0; j < B; j++)
	{
		const VESK_PDS_BUFFER& sBuffer = psProgram->asBuffers[j];
		// Refusing types above the last known one matters because an unknown type would get a
		// transfer but no address entry.
		if (sBuffer.ui16Type > VESK_PDS_BUFFER_ZEROING || !pds_dmactl::SIZE.Fits(sBuffer.ui16SizeDwords) ||
		    !pds_dmactl::DEST.Fits(sBuffer.ui32DestRegister))
		{
			return PDS_STATUS_BAD_VALUE;
		}
		// The map walkers zero for the constant buffers after the zeroing buffer, which must
		// come before every other buffer.
		if (sBuffer.ui16Type == VESK_PDS_BUFFER_ZEROING && j != 0)
		{
			return PDS_STATUS_BAD_COMBINATION;
		}
	}
	// A zeroing buffer is only accepted together with at least one constant buffer, since those
	// are what it zeroes for. On its own it is refused.
	if (B > 0 && psProgram->asBuffers[0].ui16Type == VESK_PDS_BUFFER_ZEROING)
	{
		bool bConstant = false;
		for (uint32_t j = 1; j < B; j++)
		{
			bConstant = bConstant || psProgram->asBuffers[j].ui16Type == VESK_PDS_BUFFER_CONSTANT;
		}
		if (!bConstant)
		{
			return PDS_STATUS_BAD_COMBINATION;
		}
	}
	return PDS_STATUS_OK;
}

PDS_STATUS EmitUniform(const PDS_UNIFORM_PROGRAM* psProgram, PDS_MAP_EMITTER* psOut,
                       uint32_t* pui32DataWords)
{
	const uint32_t S = psProgram->ui32SetCount, B = psProgram->uBufferCount;
	// The data segment holds one address pair per transfer, then the task pair if any, then one
	// control word per transfer. With one set, one buffer and a task, addresses take words 0 to 3,
	// the task 4 and 5, and the controls 6 and 7, which gives 3 * 2 + 2 = 8 words.
	const uint32_t a = S + B;
	const uint32_t t = psProgram->bTask ? 1u : 0u;
	const uint32_t ui32Controls = 2 * (a + t);
	uint32_t ui32DMAs = 0;
	// The running transfer number serves as both address pair and control offset. Calls must
	// therefore come in the order of the address entries: sets first, then buffers.
	auto DMA = [&](uint32_t ui32Dest, uint32_t ui32Size) {
		const bool bLast = ui32DMAs + 1 == a;
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_LITERAL32, ui32Controls + ui32DMAs,
		             DMAControl(ui32Dest, ui32Size, true, bLast));
		// The final transfer ends the program only when there is no task; otherwise the kick below
		// does so.
		psOut->sCode.Emit(Word(KIND_DMA, ui32Controls + ui32DMAs, ui32DMAs, bLast && t == 0));
		ui32DMAs++;
	};
	for (uint32_t s = 0; s < S; s++)
	{
		const PDS_UNIFORM_SET& sSet = psProgram->asSets[s];
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET, 2 * s, sSet.ui32SetNumber, sSet.bPrimary);
		DMA(sSet.ui32DestRegister, sSet.ui32SizeDwords);
	}
	uint32_t ui32Special1 = 0;
	for (uint32_t j = 0; j < B; j++)
	{
		const VESK_PDS_BUFFER& sBuffer = psProgram->asBuffers[j];
		BufferAddressEntry(psProgram, sBuffer, 2 * (S + j), &ui32Special1, psOut);
		DMA(sBuffer.ui32DestRegister, sBuffer.ui16SizeDwords);
	}
	// The last-transfer mark relies on exactly this many calls having been made, so a loop that
	// skipped an item would leave the program without one.
	if (ui32DMAs != a)
	{
		fprintf(stderr, "Mismatch in DMA count\n");
		return PDS_STATUS_BAD_COUNT;
	}
	if (t)
	{
		// The task words follow the address pairs, so they are pair number a, which is words 2a
		// and 2a + 1.
		psOut->sCode.Emit(Word(KIND_TASK_KICK, 0, a, true));
		psOut->Entry(VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR, 2 * a, psProgram->aui32TaskLiteral[0],
		             psProgram->aui32TaskLiteral[1]);
	}
	else if (a == 0)
	{
		// Nothing to load and nothing to kick: the program still needs an end.
		psOut->sCode.Emit(PDS_WORD_END);
	}
	*pui32DataWords = 3 * a + 2 * t;
	return PDS_STATUS_OK;
}
}  // namespace

PDS_STATUS PDSGenerateVertexAttribProgram(const PDS_VERTEX_ATTRIB_PROGRAM* psProgram,
                                          uint32_t* pui32Code, PDS_PROGRAM_INFO* psInfo)
{
	const PDS_STATUS eStatus =
		CountThenWrite(psInfo, pui32Code, [psProgram](PDS_MAP_EMITTER* psOut, uint32_t* pui32Data) {
			return EmitVertexAttrib(psProgram, psOut, pui32Data);
		});
	// Set here for both outcomes, because the shared refusal code clears only the sizes.
	psInfo->ui32TempCount = eStatus == PDS_STATUS_OK ? PDS_VERTEX_ATTRIB_TEMPS : 0u;
	return eStatus;
}

PDS_STATUS PDSGenerateUniformProgram(const PDS_UNIFORM_PROGRAM* psProgram, uint32_t* pui32Code,
                                     PDS_PROGRAM_INFO* psInfo)
{
	// Runs before either pass because the emission itself does no range checks and relies on
	// these.
	const PDS_STATUS eStatus = CheckUniformProgram(psProgram);
	if (eStatus != PDS_STATUS_OK)
	{
		return Refuse(psInfo, eStatus);
	}
	return CountThenWrite(psInfo, pui32Code, [psProgram](PDS_MAP_EMITTER* psOut, uint32_t* pui32Data) {
		return EmitUniform(psProgram, psOut, pui32Data);
	});
}

// ---------------------------------------------------------------------------------------------
// Printer.

void PDSPrintConstMapToFile(FILE* psFile, const PDS_PROGRAM_INFO* psInfo)
{
	// Lines come out in the order the entries were emitted, not by word number. A refused program
	// has an entry count of 0 and prints nothing.
	for (uint32_t e = 0; e < psInfo->ui32EntryCount; e++)
	{
		const VESK_PDS_CONST_MAP_ENTRY& s = psInfo->psEntries[e];
		const uint32_t i = s.ui32Index;
		// The second payload word is the high half: payloads 1 and 2 print as 0x0000000200000001.
		const unsigned long long ui64Literal =
			(static_cast<unsigned long long>(s.ui32Payload1) << 32) | s.ui32Payload0;
		switch (s.eType)
		{
		case VESK_PDS_CONST_MAP_ENTRY_LITERAL64:
			fprintf(psFile, "c[%u:%u] := 0x%016llx\n", i, i + 1, ui64Literal);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_LITERAL32:
			fprintf(psFile, "c[%u] := 0x%08x\n", i, s.ui32Payload0);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_TILE_BUFFER:
			fprintf(psFile, "c[%u:%u] := tile_buffer[%u]\n", i, i + 1, s.ui32Payload0);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS:
			fprintf(psFile, "c[%u:%u] := num_work_groups[%u]\n", i, i + 1, s.ui32Payload0);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET:
			fprintf(psFile, "c[%u:%u] := descriptor_set[%u] (%s)\n", i, i + 1, s.ui32Payload0,
			        s.ui32Payload1 != 0 ? "primary" : "secondary");
			break;
		case VESK_PDS_CONST_MAP_ENTRY_PUSH_CONSTANTS:
			fprintf(psFile, "c[%u:%u] := push_constants\n", i, i + 1);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER:
			fprintf(psFile, "c[%u:%u] := const_buffer[%u] +%x\n", i, i + 1, s.ui32Payload0, s.ui32Payload1);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER:
			fprintf(psFile, "c[%u:%u] := special_buffer(%u.%u)\n", i, i + 1, s.ui32Payload0,
			        s.ui32Payload0 == 1 ? s.ui32Payload1 : 0u);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR:
			fprintf(psFile, "c[%u] := shader_addr | 0x%08llx\n", i, ui64Literal);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER:
			fprintf(psFile, "c[%u:%u] := vertex_buffer[%u] +%x\n", i, i + 1, s.ui32Payload0, s.ui32Payload1);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE:
			fprintf(psFile, "c[%u] := base_instance\n", i);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_ZEROING:
			fprintf(psFile, "c[%u:%u] := Zeroing for the const_buffers\n", i, i + 1);
			break;
		case VESK_PDS_CONST_MAP_ENTRY_NULL:
			fprintf(psFile, "*** NULL (likely an erorr in %s)\n", "codegen/pds/doz_pds");
			break;
		// Entry types without a case print nothing, so a newly added type needs its own case to
		// show up in the dump.
		default: break;
		}
	}
}

void PDSPrintConstMap(const PDS_PROGRAM_INFO* psInfo) { PDSPrintConstMapToFile(stdout, psInfo); }
