// Listing of data-sequencer programs: disassembles code words by family and labels the data
// words with the roles the code gives them. Reads only the words it is given; writes to the
// caller's FILE or buffer.
#include "pds/pds_print.h"

#include <cstdarg>
#include <cstring>

#include "pds/pds_framework.h"

namespace
{
// Turns a program's words into readable lines by walking the code twice. PDSPrintProgram first
// runs FindRoles over the code, since a data word's meaning follows from the instruction that uses
// it, and gets one DATA_ROLE per data word. DescribeData then picks a decoding by that role, and
// the second walk prints each instruction through PDSDisassembleWord. All the decoders append to a
// TEXT, which cuts off output that doesn't fit but keeps counting its length.
enum DATA_ROLE : uint8_t
{
	ROLE_NONE,
	ROLE_TASK0,
	ROLE_TASK1,
	ROLE_ADDRESS_LOW,
	ROLE_ADDRESS_HIGH,
	ROLE_VALUE_LOW,
	ROLE_VALUE_HIGH,
	ROLE_DMA_CONTROL,
	ROLE_WRITE_CONTROL,
	ROLE_STRIDE,
	ROLE_MULTIPLIER,
	ROLE_OPERAND,
	ROLE_ITERATOR,
	ROLE_ITERATOR_DEST,
	ROLE_LOAD_ADDRESS,  // low word of a load descriptor
	ROLE_LOAD32,        // high word, form A (dwords into 32-bit registers)
	ROLE_LOAD64,        // high word, form B (64-bit units)
};

// A small bounded text builder over the caller's buffer.
struct TEXT
{
	char* psz;
	size_t uSize;
	// Length of the full text, not of what was stored, so it can exceed uSize once output is
	// truncated.
	size_t uLength;
	void Add(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list ap;
		va_start(ap, pszFormat);
		// Clamping keeps the write position inside the buffer after truncation. With uSize 160 and
		// uLength 170, uAt is 160 and the size passed is 0, so nothing is stored but the length
		// still grows.
		const size_t uAt = uLength < uSize ? uLength : uSize;
		const int iWritten = vsnprintf(psz == nullptr ? nullptr : psz + uAt,
		                               uSize > uAt ? uSize - uAt : 0, pszFormat, ap);
		va_end(ap);
		// vsnprintf returns a negative value on error, which must not be added to the unsigned
		// length.
		if (iWritten > 0)
		{
			uLength += static_cast<size_t>(iWritten);
		}
	}
};

void AddSource(TEXT* psText, uint32_t ui32Source)
{
	switch (ui32Source)
	{
	case pds_alu::HW_VERTEX_INDEX: psText->Add("vertex_index"); return;
	case pds_alu::HW_INSTANCE_INDEX: psText->Add("instance_index"); return;
	case pds_alu::HW_VERTEX_BASE: psText->Add("hw_base0"); return;
	case pds_alu::HW_INSTANCE_BASE: psText->Add("hw_base1"); return;
	default: break;
	}
	if (ui32Source < 0x80)
	{
		psText->Add("d[%u]", ui32Source);
	}
	else
	{
		// Sources from 0x80 up are registers, printed relative to that base: 0x82 becomes t2.
		psText->Add("t%u", ui32Source - 0x80);
	}
}

void AddSlot(TEXT* psText, uint32_t ui32Slot)
{
	switch (ui32Slot)
	{
	case pds_out::SLOT_HW_INDEX: psText->Add("hw.index"); return;
	case pds_out::SLOT_HW_INDEX_HIGH: psText->Add("hw.index2"); return;
	case pds_out::SLOT_HW_GUARD: psText->Add("hw.guard"); return;
	default: psText->Add("s[%u]", ui32Slot); return;
	}
}

void DisassembleOutput(TEXT* t, uint32_t w)
{
	using namespace pds_out;
	const uint32_t ui32Data = DATA.Get(w), ui32Slot = SLOT.Get(w);
	switch (KIND.Get(w))
	{
	case KIND_DMA:
		t->Add("out.dma control=d[%u] address=", ui32Data);
		AddSlot(t, ui32Slot);
		break;
	case KIND_REGISTER_WRITE:
		t->Add("out.write control=d[%u] value=", ui32Data);
		AddSlot(t, ui32Slot);
		break;
	case KIND_TASK_KICK:
		t->Add("out.kick task=");
		AddSlot(t, ui32Slot);
		break;
	case KIND_COUNT: t->Add("out.count d[%u] s[%u]", ui32Data, ui32Slot); break;
	case KIND_ITERATE: t->Add("out.iterate pair=s[%u]", ui32Slot); break;
	case KIND_FENCE: t->Add("out.fence"); break;
	default: t->Add("out.kind%u d[%u] s[%u]", KIND.Get(w), ui32Data, ui32Slot); break;
	}
	if (ALT.Get(w))
	{
		t->Add(" alt");
	}
	if (END.Get(w))
	{
		t->Add(" end");
	}
}

void Disassemble(TEXT* t, uint32_t w)
{
	// Tests run from specific to general: the two families with their own field sets, then
	// whole-word and masked matches, then the top byte, then the top four bits. Moving a general
	// case forward would hide the narrower ones.
	const uint32_t ui32Op = w >> 28;
	if (ui32Op == pds_out::OPCODE)
	{
		DisassembleOutput(t, w);
		return;
	}
	if (ui32Op == pds_idxdma::OPCODE)
	{
		using namespace pds_idxdma;
		const uint32_t ui32Index = INDEX.Get(w);
		t->Add("dma.indexed stride=d[%u] index=", STRIDE.Get(w));
		// The field holds the low five bits of a register number, so 0 and 1 are the hardware
		// indices 0x80 and 0x81, and a computed index in 0x82 shows as t2.
		if (ui32Index <= 1)
		{
			t->Add(ui32Index == 0 ? "vertex_index" : "instance_index");
		}
		else
		{
			t->Add("t%u", ui32Index);
		}
		t->Add(" address=s[%u] control=s[%u]", BASE.Get(w), CONTROL.Get(w));
		return;
	}
	if (w == PDS_WORD_END)
	{
		t->Add("end");
		return;
	}
	// The mask drops the low 19 bits, so a branch matches whatever its length field holds.
	if ((w & 0xFFF80000u) == pds_branch::COMPUTE || (w & 0xFFF80000u) == pds_branch::TEXTURE)
	{
		t->Add("branch.%s first_part=%u", (w & 0xFFF80000u) == pds_branch::COMPUTE ? "compute" : "texture",
		       pds_branch::LENGTH.Get(w));
		return;
	}
	switch (w >> 24)
	{
	case 0xC8: t->Add("test 0x%06x", w & 0xFFFFFFu); return;
	case 0xD0:
		t->Add("load%s descriptor=s[%u]", (w & 0x00800000u) ? "32" : "64", w & 0x7Fu);
		return;
	case 0xD1:
		if (w == 0xD1000000u)
		{
			t->Add("wait");
		}
		else if ((w & 0xFF800000u) == 0xD1800000u)
		{
			t->Add("move t%u", (w >> 18) & 0x1Fu);
			// The low 18 bits are not decoded, so the raw word is added when they are set:
			// 0xD1A00004 prints as "move t8 (0xd1a00004)".
			if ((w & 0x3FFFFu) != 0)
			{
				t->Add(" (0x%08x)", w);
			}
		}
		else
		{
			t->Add("reg 0x%08x", w);
		}
		return;
	default: break;
	}
	switch (ui32Op)
	{
	case 0x9:
		t->Add("alu.%x t%u = ", (w >> 22) & 0x3Fu, pds_alu::DEST.Get(w));
		AddSource(t, pds_alu::SRC0.Get(w));
		t->Add(", ");
		AddSource(t, pds_alu::SRC1.Get(w));
		return;
	case 0x5:
		if ((w >> 24) == 0x52)
		{
			t->Add("byte t%u mask=d[%u]", w & 0x3Fu, (w >> 14) & 0xFFu);
			return;
		}
		// The index shifts of the vertex programs; other 0x5 words are shown raw.
		if ((w & 0xFFF3F800u) == 0x50000000u && (w & 0x40000u) != 0)
		{
			t->Add("shift t%u by -%u (0x%08x)", w & 0x1Fu, (w >> 5) & 0x3Fu, w);
			return;
		}
		t->Add("word 0x%08x", w);
		return;
	case 0xB: t->Add("compare (0x%08x)", w); return;
	case 0x0: t->Add("mul multiplier=d[%u] (0x%08x)", (w >> 19) & 0xFFu, w); return;
	// The field holds half the register number because the shift works on an even/odd pair: 2
	// means t4:t5.
	case 0xA: t->Add("shift64 t%u:t%u (0x%08x)", 2 * (w & 0x1Fu), 2 * (w & 0x1Fu) + 1, w); return;
	case 0x8: t->Add("op8 0x%08x", w); return;
	default: t->Add("word 0x%08x", w); return;
	}
}

// Slot n covers data words 2n and 2n+1. Slots from 64 up would start at word 128, where operand
// numbers mean registers, so they are ignored. Both words must exist, which lets DescribeData read
// d[i + 1] for a low address word.
void MarkSlot(DATA_ROLE* peRoles, uint32_t ui32DataSize, uint32_t ui32Slot, DATA_ROLE eLow,
              DATA_ROLE eHigh)
{
	if (ui32Slot >= 64 || 2 * ui32Slot + 1 >= ui32DataSize)
	{
		return;
	}
	peRoles[2 * ui32Slot] = eLow;
	peRoles[2 * ui32Slot + 1] = eHigh;
}

void MarkWord(DATA_ROLE* peRoles, uint32_t ui32DataSize, uint32_t ui32Word, DATA_ROLE eRole)
{
	if (ui32Word < ui32DataSize)
	{
		peRoles[ui32Word] = eRole;
	}
}

// Later instructions overwrite earlier marks, so a word used in two ways shows its last use.
void FindRoles(const uint32_t* pui32Code, uint32_t ui32CodeSize, DATA_ROLE* peRoles,
               uint32_t ui32DataSize)
{
	for (uint32_t i = 0; i < ui32CodeSize; i++)
	{
		const uint32_t w = pui32Code[i];
		const uint32_t ui32Op = w >> 28;
		if (ui32Op == pds_out::OPCODE)
		{
			using namespace pds_out;
			switch (KIND.Get(w))
			{
			case KIND_DMA:
				MarkWord(peRoles, ui32DataSize, DATA.Get(w), ROLE_DMA_CONTROL);
				MarkSlot(peRoles, ui32DataSize, SLOT.Get(w), ROLE_ADDRESS_LOW, ROLE_ADDRESS_HIGH);
				break;
			case KIND_REGISTER_WRITE:
				MarkWord(peRoles, ui32DataSize, DATA.Get(w), ROLE_WRITE_CONTROL);
				MarkSlot(peRoles, ui32DataSize, SLOT.Get(w), ROLE_VALUE_LOW, ROLE_VALUE_HIGH);
				break;
			case KIND_TASK_KICK:
				MarkSlot(peRoles, ui32DataSize, SLOT.Get(w), ROLE_TASK0, ROLE_TASK1);
				break;
			case KIND_ITERATE:
				MarkSlot(peRoles, ui32DataSize, SLOT.Get(w), ROLE_ITERATOR, ROLE_ITERATOR_DEST);
				break;
			default: break;
			}
		}
		else if (ui32Op == pds_idxdma::OPCODE)
		{
			using namespace pds_idxdma;
			MarkWord(peRoles, ui32DataSize, STRIDE.Get(w), ROLE_STRIDE);
			MarkSlot(peRoles, ui32DataSize, BASE.Get(w), ROLE_ADDRESS_LOW, ROLE_ADDRESS_HIGH);
			// CONTROL is a slot, so it is doubled to get a word index, and only the low word is
			// marked. For a vertex element block at word 0, the stride is d[2], the address slot 2
			// is d[4] and d[5], and the control slot 3 is d[6].
			MarkWord(peRoles, ui32DataSize, 2 * CONTROL.Get(w), ROLE_DMA_CONTROL);
		}
		else if ((w >> 24) == 0xD0)
		{
			const bool bForm32 = (w & pds_loadop::LOAD32) == pds_loadop::LOAD32;
			MarkSlot(peRoles, ui32DataSize, pds_loadop::SLOT.Get(w), ROLE_LOAD_ADDRESS,
			         bForm32 ? ROLE_LOAD32 : ROLE_LOAD64);
		}
		else if (ui32Op == 0x0 && (w & 0x40000u) != 0)
		{
			MarkWord(peRoles, ui32DataSize, (w >> 19) & 0xFFu, ROLE_MULTIPLIER);
		}
		else if ((w >> 24) == 0x52 && ((w >> 14) & 0xFFu) < 0x80)
		{
			MarkWord(peRoles, ui32DataSize, (w >> 14) & 0xFFu, ROLE_OPERAND);
		}
		else if (ui32Op == 0x9 && pds_alu::SRC1.Get(w) < 0x80)
		{
			MarkWord(peRoles, ui32DataSize, pds_alu::SRC1.Get(w), ROLE_OPERAND);
		}
	}
}

// SIZE has three meanings: which half of the value to write for a register write, a byte count for
// a formatted fetch, and a dword count for a raw one.
void AddControl(TEXT* t, uint32_t w, bool bRegisterWrite)
{
	using namespace pds_dmactl;
	t->Add("%s: %sdst %s r%u", bRegisterWrite ? "write control" : "dma control",
	       LAST.Get(w) ? "last, " : "", SHARED.Get(w) ? "shared" : "instance", DEST.Get(w));
	if (bRegisterWrite)
	{
		static const char* const apszSelect[] = {"low word", "high word", "both words", "?"};
		t->Add(", %s", apszSelect[SIZE.Get(w) & 3u]);
	}
	else if (FORMATTED.Get(w))
	{
		// The kind is stored less one, so 1 is added back.
		t->Add(", formatted kind %u, %u bytes", ELEMENT_KIND.Get(w) + 1, SIZE.Get(w));
	}
	else
	{
		t->Add(", %u dwords", SIZE.Get(w));
	}
}

void DescribeData(TEXT* t, const uint32_t* d, uint32_t i, DATA_ROLE eRole)
{
	switch (eRole)
	{
	case ROLE_TASK0: t->Add("task word 0: code address 0x%08x", d[i] & pds_task::ADDRESS_MASK); break;
	case ROLE_TASK1:
		// The temporaries field counts groups of four: 3 means 12.
		t->Add("task word 1: temps %u, sample rate %u, flag %u", 4 * pds_task::TEMPS.Get(d[i]),
		       pds_task::SAMPLE_RATE.Get(d[i]), pds_task::FLAG.Get(d[i]));
		break;
	case ROLE_ADDRESS_LOW:
		t->Add("address 0x%010llx", static_cast<unsigned long long>(d[i]) |
		                                (static_cast<unsigned long long>(d[i + 1]) << 32));
		break;
	case ROLE_ADDRESS_HIGH: t->Add("address (high)"); break;
	case ROLE_VALUE_LOW: t->Add("value (low)"); break;
	case ROLE_VALUE_HIGH: t->Add("value (high)"); break;
	case ROLE_DMA_CONTROL: AddControl(t, d[i], false); break;
	case ROLE_WRITE_CONTROL: AddControl(t, d[i], true); break;
	case ROLE_STRIDE: t->Add("stride %u bytes", d[i]); break;
	case ROLE_MULTIPLIER: t->Add("multiplier"); break;
	case ROLE_OPERAND: t->Add("operand"); break;
	case ROLE_ITERATOR: t->Add("iterator"); break;
	case ROLE_ITERATOR_DEST:
		// Bit 31 is the last flag and bits 22 to 30 the register, so 0x80C00000 reads "last, r3".
		t->Add("iterator destination: %sr%u", (d[i] >> 31) ? "last, " : "", (d[i] >> 22) & 0x1FFu);
		break;
	case ROLE_LOAD_ADDRESS:
		// Only the ADDR_HI field of the next word belongs to the address; that word also holds the
		// count and destination.
		t->Add("load address 0x%010llx",
		       static_cast<unsigned long long>(d[i]) |
		           (static_cast<unsigned long long>(pds_load::ADDR_HI.Get(d[i + 1])) << 32));
		break;
	case ROLE_LOAD32:
		t->Add("load: %u dwords to r%u%s", pds_load::A_COUNT.Get(d[i]), pds_load::A_DEST.Get(d[i]),
		       pds_load::NOT_LAST.Get(d[i]) ? ", more follow" : "");
		break;
	case ROLE_LOAD64:
		// The destination counts 64-bit units, hence the doubling to a register number; form A
		// stores the register number directly.
		t->Add("load: %u x 64 bits to r%u%s", pds_load::B_COUNT.Get(d[i]), 2 * pds_load::B_DEST.Get(d[i]),
		       pds_load::NOT_LAST.Get(d[i]) ? ", more follow" : "");
		break;
	case ROLE_NONE: break;
	}
}
}  // namespace

// Returns the length of the full text without the terminator, as snprintf does. A result of uSize
// or more means the text was cut; a null buffer with size 0 just measures.
size_t PDSDisassembleWord(uint32_t ui32Word, char* pszOut, size_t uSize)
{
	TEXT sText{pszOut, uSize, 0};
	if (pszOut != nullptr && uSize != 0)
	{
		pszOut[0] = '\0';
	}
	Disassemble(&sText, ui32Word);
	return sText.uLength;
}

void PDSPrintProgram(FILE* psFile, const uint32_t* pui32Data, uint32_t ui32DataSize,
                     const uint32_t* pui32Code, uint32_t ui32CodeSize)
{
	constexpr uint32_t MAX_DATA = 256;  // word fields reach at most 256 data words
	DATA_ROLE aeRoles[MAX_DATA];
	// Zero is ROLE_NONE, so words that no instruction names stay undescribed.
	std::memset(aeRoles, 0, sizeof(aeRoles));
	const uint32_t ui32Roles = ui32DataSize < MAX_DATA ? ui32DataSize : MAX_DATA;
	if (pui32Code != nullptr)
	{
		FindRoles(pui32Code, ui32CodeSize, aeRoles, ui32Roles);
	}
	char szLine[160];
	fprintf(psFile, "data segment: %u words\n", ui32DataSize);
	for (uint32_t i = 0; pui32Data != nullptr && i < ui32DataSize; i++)
	{
		TEXT sText{szLine, sizeof(szLine), 0};
		// DescribeData adds nothing for ROLE_NONE, and words past the role array skip it, so
		// without this reset they would repeat the previous word's text.
		szLine[0] = '\0';
		if (i < ui32Roles)
		{
			DescribeData(&sText, pui32Data, i, aeRoles[i]);
		}
		fprintf(psFile, "  d[%3u]  0x%08x%s%s\n", i, pui32Data[i], szLine[0] ? "  " : "", szLine);
	}
	fprintf(psFile, "code segment: %u words\n", ui32CodeSize);
	for (uint32_t i = 0; pui32Code != nullptr && i < ui32CodeSize; i++)
	{
		PDSDisassembleWord(pui32Code[i], szLine, sizeof(szLine));
		fprintf(psFile, "  c[%3u]  0x%08x  %s\n", i, pui32Code[i], szLine);
	}
}
