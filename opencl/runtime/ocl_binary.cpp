// The device program binary reader. All integers are little-endian and unaligned; every read
// goes through one cursor that refuses to pass the end of the binary.
#include "opencl/runtime/ocl_binary.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_globalctx.h"

namespace {

// The smallest kernel record (empty name, no arguments, no arrays, an empty hardware shader
// header) and the smallest argument record: the bound on counts before anything is allocated.
constexpr uint32_t kMinKernelRecord = 1 + 4 + 16 + 4 + 18 + 4 + 4 + 4 + 16 + 4 + 8;
// These 58 bytes are what ReadArgument consumes at the least: ten words (40 bytes), two empty
// texts of one NUL byte each, and four more words (16 bytes).
constexpr uint32_t kMinArgRecord = 4 + 16 + 20 + 1 + 1 + 12 + 4;

// Holds the next unread byte and the number of bytes left, which move together in Skip so that
// their sum stays the end of the binary. A read that returns false may already have consumed part
// of a composite item, so callers give up on the whole binary instead of trying again.
class Cursor
{
public:
	Cursor(const uint8_t* pui8Bytes, uint32_t ui32Size) : m_pui8Next(pui8Bytes), m_ui32Left(ui32Size) {}

	uint32_t Left() const { return m_ui32Left; }
	const uint8_t* Position() const { return m_pui8Next; }

	bool Skip(uint32_t ui32Bytes)
	{
		// Comparing counts before moving the pointer means that no address past the end is ever
		// formed.
		if (ui32Bytes > m_ui32Left)
		{
			return false;
		}
		m_pui8Next += ui32Bytes;
		m_ui32Left -= ui32Bytes;
		return true;
	}

	bool U32(uint32_t* pui32Value)
	{
		if (m_ui32Left < 4)
		{
			return false;
		}
		*pui32Value = uint32_t(m_pui8Next[0]) | uint32_t(m_pui8Next[1]) << 8 | uint32_t(m_pui8Next[2]) << 16 |
		              uint32_t(m_pui8Next[3]) << 24;
		return Skip(4);
	}

	bool U32s(uint32_t* pui32Values, uint32_t ui32Count)
	{
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			if (!U32(&pui32Values[i]))
			{
				return false;
			}
		}
		return true;
	}

	bool U16(uint16_t* pui16Value)
	{
		if (m_ui32Left < 2)
		{
			return false;
		}
		*pui16Value = uint16_t(m_pui8Next[0] | m_pui8Next[1] << 8);
		return Skip(2);
	}

	// True when ui32Count items of ui32ItemBytes each still fit.
	bool Fits(uint32_t ui32Count, uint32_t ui32ItemBytes) const
	{
		// Dividing the remaining bytes keeps the test free of overflow. With 10 bytes left, 2
		// words fit and 3 do not; a count of 0x40000001 words would wrap to 4 bytes if it were
		// multiplied in 32 bits.
		return ui32ItemBytes == 0 || ui32Count <= m_ui32Left / ui32ItemBytes;
	}

	// A NUL-terminated text inside the binary, copied to the heap (*pbOOM on allocation failure).
	bool Text(char** ppszText, bool* pbOOM)
	{
		// The search is limited to the remaining bytes, so a text without its NUL is rejected
		// before anything is allocated.
		const void* pvEnd = memchr(m_pui8Next, 0, m_ui32Left);
		if (pvEnd == nullptr)
		{
			return false;
		}
		// The extra one takes in the NUL: "add" yields 4 bytes, which are both copied and skipped,
		// leaving the cursor on the next field.
		const uint32_t ui32Bytes = uint32_t(static_cast<const uint8_t*>(pvEnd) - m_pui8Next) + 1;
		*ppszText = static_cast<char*>(malloc(ui32Bytes));
		if (*ppszText == nullptr)
		{
			*pbOOM = true;
			return false;
		}
		memcpy(*ppszText, m_pui8Next, ui32Bytes);
		return Skip(ui32Bytes);
	}

	// ui32Bytes copied into a fresh heap block of ui32Bytes + ui32Extra zero-filled bytes.
	bool Copy(void** ppvBlock, uint32_t ui32Bytes, uint32_t ui32Extra, bool* pbOOM)
	{
		// Checked ahead of the allocation, so a size word larger than the rest of the binary costs
		// no memory and counts as malformed, not as out of memory.
		if (ui32Bytes > m_ui32Left)
		{
			return false;
		}
		*ppvBlock = calloc(1, size_t(ui32Bytes) + ui32Extra);
		if (*ppvBlock == nullptr)
		{
			*pbOOM = true;
			return false;
		}
		memcpy(*ppvBlock, m_pui8Next, ui32Bytes);
		return Skip(ui32Bytes);
	}

	// An array of ui32Count u32 words into a fresh heap block; nothing when the count is 0.
	bool Words(uint32_t** ppui32Words, uint32_t ui32Count, bool* pbOOM)
	{
		// The caller's pointer is left as it was, which is null in the zero-filled descriptors
		// used here.
		if (ui32Count == 0)
		{
			return true;
		}
		if (!Fits(ui32Count, 4))
		{
			return false;
		}
		*ppui32Words = static_cast<uint32_t*>(calloc(ui32Count, 4));
		if (*ppui32Words == nullptr)
		{
			*pbOOM = true;
			return false;
		}
		// Fits has already shown that all the words are present, so this does not run short. Going
		// through U32 assembles each word byte by byte, whatever the alignment of the source.
		return U32s(*ppui32Words, ui32Count);
	}

private:
	const uint8_t* m_pui8Next;
	uint32_t m_ui32Left;
};

// Why a read stopped: the binary ran out, or memory did.
struct ReadState
{
	Cursor sCursor;
	// Set just before the false return of a failed allocation. A false return with this still
	// clear therefore means a malformed binary, which is how OCL_ParseProgramBinary picks the
	// result code.
	bool bOOM;
};

// Consumes one argument record in the order it was serialised. On failure, the texts already read
// stay attached to psArg, where they belong to the program record and are released with it.
bool ReadArgument(ReadState* psState, OCLKernelArgDesc* psArg)
{
	Cursor& c = psState->sCursor;
	uint32_t aui32Words[9];
	if (!c.U32(&psArg->ui32Word0) || !c.U32s(aui32Words, 9))
	{
		return false;
	}
	psArg->ui32ElementSize = aui32Words[0];
	psArg->ui32VectorWidth = aui32Words[1];
	psArg->bPointer = aui32Words[2];
	psArg->bByValue = aui32Words[3];
	psArg->ui32Kind = aui32Words[4];
	psArg->ui32AddressQualifier = aui32Words[5];
	psArg->bSpilled = aui32Words[6];
	psArg->ui32AccessQualifier = aui32Words[7];
	psArg->ui32TypeQualifier = aui32Words[8];
	return c.Text(&psArg->pszTypeName, &psState->bOOM) && c.Text(&psArg->pszName, &psState->bOOM) &&
	       c.U32s(psArg->aui32Words14, 3) && c.U32(&psArg->bUsed);
}

// A kernel built without argument information carries empty texts: it has none.
void DropArgTexts(OCLKernelDesc* psDesc)
{
	// The flag test sits in the loop condition, so a kernel that has argument information makes no
	// pass at all and keeps its texts.
	for (uint32_t i = 0; (psDesc->ui32Flags & OCL_KERNEL_FLAG_NO_ARG_INFO) != 0 && i < psDesc->ui32NumArgs; i++)
	{
		free(psDesc->psArgs[i].pszTypeName);
		free(psDesc->psArgs[i].pszName);
		psDesc->psArgs[i].pszTypeName = nullptr;
		psDesc->psArgs[i].pszName = nullptr;
	}
}

// Each entry is a length word followed by that many bytes. A length of 0 still gives a one-byte
// block holding an empty string.
bool ReadPrintfStrings(ReadState* psState, OCLKernelDesc* psDesc, uint32_t ui32Count)
{
	Cursor& c = psState->sCursor;
	if (ui32Count == 0)
	{
		return true;
	}
	// Four bytes, the length word, is the least an entry can take, which bounds the pointer array
	// by the size of the binary.
	if (!c.Fits(ui32Count, 4))
	{
		return false;
	}
	psDesc->ppszPrintfStrings = static_cast<char**>(calloc(ui32Count, sizeof(char*)));
	if (psDesc->ppszPrintfStrings == nullptr)
	{
		psState->bOOM = true;
		return false;
	}
	// The count is published only once the zero-filled array exists. If a later string fails, the
	// entries not yet read are null, so the array can still be walked and freed.
	psDesc->ui32PrintfCount = ui32Count;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		uint32_t ui32Length = 0;
		void* pvText = nullptr;
		// One zero byte more than the binary gives: a string without its terminator stays text.
		if (!c.U32(&ui32Length) || !c.Copy(&pvText, ui32Length, 1, &psState->bOOM))
		{
			return false;
		}
		psDesc->ppszPrintfStrings[i] = static_cast<char*>(pvText);
	}
	return true;
}

bool ReadSpilledArrays(ReadState* psState, OCLKernelDesc* psDesc, uint32_t ui32Count)
{
	Cursor& c = psState->sCursor;
	if (ui32Count == 0)
	{
		return true;
	}
	// An id word and a size word, 8 bytes, come before the data of each array.
	if (!c.Fits(ui32Count, 8))
	{
		return false;
	}
	psDesc->psSpilledArrays = static_cast<OCLSpilledConstArray*>(calloc(ui32Count, sizeof(OCLSpilledConstArray)));
	if (psDesc->psSpilledArrays == nullptr)
	{
		psState->bOOM = true;
		return false;
	}
	psDesc->ui32SpilledArrayCount = ui32Count;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		OCLSpilledConstArray* psArray = &psDesc->psSpilledArrays[i];
		void* pvBytes = nullptr;
		if (!c.U32(&psArray->ui32Id) || !c.U32(&psArray->ui32Size) ||
		    !c.Copy(&pvBytes, psArray->ui32Size, 0, &psState->bOOM))
		{
			return false;
		}
		// No terminator is added to these bytes, unlike the printf strings; their length is known
		// only from ui32Size.
		psArray->pui8Bytes = static_cast<uint8_t*>(pvBytes);
	}
	return true;
}

// Reads one kernel in exactly the serialised order, since no field carries a tag or an offset and
// one misplaced read would shift everything after it. On false, psDesc keeps what was read so far,
// for the release of the whole program to free.
bool ReadKernel(ReadState* psState, OCLKernelDesc* psDesc, LMCVARIDEX_CONTEXT hContext)
{
	Cursor& c = psState->sCursor;
	uint32_t ui32NumArgs = 0;
	if (!c.Text(&psDesc->pszName, &psState->bOOM) || !c.U32(&ui32NumArgs))
	{
		return false;
	}
	if (ui32NumArgs > 0)
	{
		// At 58 bytes per argument, 100 remaining bytes allow a count of 1 and refuse 2, so the
		// array below cannot grow far beyond the binary's own size.
		if (!c.Fits(ui32NumArgs, kMinArgRecord))
		{
			return false;
		}
		psDesc->psArgs = static_cast<OCLKernelArgDesc*>(calloc(ui32NumArgs, sizeof(OCLKernelArgDesc)));
		if (psDesc->psArgs == nullptr)
		{
			psState->bOOM = true;
			return false;
		}
		// Set after the allocation, so the count never describes an array that is not there.
		psDesc->ui32NumArgs = ui32NumArgs;
		for (uint32_t i = 0; i < ui32NumArgs; i++)
		{
			if (!ReadArgument(psState, &psDesc->psArgs[i]))
			{
				return false;
			}
		}
	}

	// A scratch count used first for the printf strings and later for the spilled arrays; each
	// reader stores its own count in the descriptor once its array exists.
	uint32_t ui32Count = 0;
	if (!c.U32s(psDesc->aui32ReqdWorkGroupSize, 3) || !c.U32(&ui32Count) ||
	    !ReadPrintfStrings(psState, psDesc, ui32Count))
	{
		return false;
	}

	// Auxiliary words and their mask of one bit per word.
	if (!c.U32(&psDesc->ui32AuxWordCount) || !c.Words(&psDesc->pui32AuxWords, psDesc->ui32AuxWordCount, &psState->bOOM))
	{
		return false;
	}
	// Rounds up to whole mask words: 32 auxiliary words need 1, and 33 need 1 + 1 = 2. Adding the
	// remainder test, in place of adding 31 before dividing, cannot overflow for a huge count.
	if (psDesc->ui32AuxWordCount > 0 &&
	    !c.Words(&psDesc->pui32AuxMask, psDesc->ui32AuxWordCount / 32 + (psDesc->ui32AuxWordCount % 32 != 0),
	             &psState->bOOM))
	{
		return false;
	}

	// These are 16-bit values, the 18 bytes in kMinKernelRecord, and the array's own length
	// decides how many are read.
	for (uint16_t& ui16Register : psDesc->aui16InputRegisters)
	{
		if (!c.U16(&ui16Register))
		{
			return false;
		}
	}
	if (!c.U32(&psDesc->ui32ConstantDMARegister) || !c.U32(&psDesc->ui32EntryCount))
	{
		return false;
	}
	if (psDesc->ui32EntryCount > 0)
	{
		void* pvEntries = nullptr;
		// Fits must come first, because it keeps the product within the remaining bytes. Without
		// it, a count of 0x20000001 would wrap to 8 bytes. The entries are copied as raw bytes, so
		// they keep the binary's little-endian order.
		if (!c.Fits(psDesc->ui32EntryCount, 8) || !c.Copy(&pvEntries, psDesc->ui32EntryCount * 8, 0, &psState->bOOM))
		{
			return false;
		}
		psDesc->pui64Entries = static_cast<uint64_t*>(pvEntries);
	}
	if (!c.U32(&ui32Count) || !ReadSpilledArrays(psState, psDesc, ui32Count))
	{
		return false;
	}

	// Images and sampled-image pairs.
	if (!c.U32(&psDesc->ui32Flags) || !c.U32(&psDesc->ui32Word8) || !c.U32(&psDesc->ui32Word12) ||
	    !c.U32(&psDesc->ui32ImageCount) || !c.Words(&psDesc->pui32ImageArgs, psDesc->ui32ImageCount, &psState->bOOM) ||
	    !c.U32(&psDesc->ui32PairCount) ||
	    !c.Words(&psDesc->pui32PairSamplerArgs, psDesc->ui32PairCount, &psState->bOOM) ||
	    !c.Words(&psDesc->pui32PairImages, psDesc->ui32PairCount, &psState->bOOM) ||
	    !c.Words(&psDesc->pui32ImageWords, psDesc->ui32ImageCount, &psState->bOOM) ||
	    !c.Words(&psDesc->pui32PairWords, psDesc->ui32PairCount, &psState->bOOM))
	{
		return false;
	}

	// The constant table: C1 + C2 records of 48 bytes, the sum and the product checked.
	if (!c.U32(&psDesc->ui32ConstantCount) || !c.U32(&psDesc->ui32SecondConstantCount))
	{
		return false;
	}
	// Widened before adding: 0xFFFFFFFF + 1 would be 0 in 32 bits, and the table would be taken as
	// empty.
	const uint64_t ui64Constants = uint64_t(psDesc->ui32ConstantCount) + psDesc->ui32SecondConstantCount;
	if (ui64Constants > 0)
	{
		void* pvConstants = nullptr;
		// Once the count is within Left() divided by the record size, the product is at most
		// Left(), so the cast to 32 bits in the copy loses nothing.
		if (ui64Constants > c.Left() / sizeof(OCLKernelConstant) ||
		    !c.Copy(&pvConstants, uint32_t(ui64Constants * sizeof(OCLKernelConstant)), 0, &psState->bOOM))
		{
			return false;
		}
		psDesc->psConstants = static_cast<OCLKernelConstant*>(pvConstants);
	}

	// Comes from the same allocator that OCL_LoadProgramBinary hands to the back end, so the
	// shader and its parts are released by one matching function. It is attached to the descriptor
	// before the read, so a failed read does not lose it.
	psDesc->psHWShader = static_cast<HW_SHADER*>(OCL_BinaryReaderAlloc(sizeof(HW_SHADER)));
	if (psDesc->psHWShader == nullptr)
	{
		psState->bOOM = true;
		return false;
	}
	// The back end parses straight from the cursor's position and reports how many bytes it used.
	// Zero means failure, and Skip rejects a figure beyond what is left. The next kernel starts
	// right after these bytes.
	const uint32_t ui32Consumed = LMCVaridexReadHWBinary(hContext, c.Position(), c.Left(), psDesc->psHWShader);
	if (ui32Consumed == 0 || !c.Skip(ui32Consumed))
	{
		return false;
	}
	OCLApplyKernelEntries(psDesc);
	// The flags word follows the arguments in the binary, so the empty texts have to be read first
	// and can be dropped only now.
	DropArgTexts(psDesc);
	return true;
}

// Reads the header and the kernels into psProgram; false when the binary stopped early.
bool ReadBody(ReadState* psState, OCLCompiledProgram* psProgram, LMCVARIDEX_CONTEXT hContext)
{
	Cursor& c = psState->sCursor;
	// Kept in a local until the kernel array exists; psProgram shows a nonzero count only together
	// with its array.
	uint32_t ui32NumKernels = 0;
	void* pvIR = nullptr;
	if (!c.U32(&ui32NumKernels) || !c.U32(&psProgram->ui32ProgramWord) || !c.U32(&psProgram->ui32IRSize))
	{
		return false;
	}
	if (psProgram->ui32IRSize > 0)
	{
		if (!c.Copy(&pvIR, psProgram->ui32IRSize, 0, &psState->bOOM))
		{
			// The size was read straight into the record, so it is reset here to keep it from
			// describing IR bytes that were never stored.
			psProgram->ui32IRSize = 0;
			return false;
		}
		psProgram->pui8IR = static_cast<uint8_t*>(pvIR);
	}
	if (!c.U32(&psProgram->ui32ProgramKey))
	{
		return false;
	}
	// A program without kernels is complete at this point, with its IR and key read.
	if (ui32NumKernels == 0)
	{
		return true;
	}
	// With 830 bytes left, for instance, at most 10 kernels of 83 bytes each are accepted.
	if (!c.Fits(ui32NumKernels, kMinKernelRecord))
	{
		return false;
	}
	psProgram->psKernels = static_cast<OCLKernelDesc*>(calloc(ui32NumKernels, sizeof(OCLKernelDesc)));
	if (psProgram->psKernels == nullptr)
	{
		psState->bOOM = true;
		return false;
	}
	// The kernels are zero-filled, so a stop in the middle leaves the rest empty, and the full
	// count is still valid for freeing.
	psProgram->ui32NumKernels = ui32NumKernels;
	for (uint32_t i = 0; i < ui32NumKernels; i++)
	{
		if (!ReadKernel(psState, &psProgram->psKernels[i], hContext))
		{
			return false;
		}
	}
	return true;
}

}  // namespace

// Zero-filled blocks mean that pointers inside a shader start out null, even when its reading
// stops halfway.
void* OCL_BinaryReaderAlloc(size_t uiSize) { return calloc(1, uiSize); }

void OCL_BinaryReaderFree(void* pvBlock) { free(pvBlock); }

// Returns null only when the record itself cannot be allocated. Every other failure returns a
// record with its result code and whatever parts were read, which the caller still has to release.
OCLCompiledProgram* OCL_ParseProgramBinary(const void* pvBinary, uint32_t ui32Size, LMCVARIDEX_CONTEXT hContext)
{
	auto* psProgram = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
	if (psProgram == nullptr)
	{
		return nullptr;
	}
	// Set before the first early return, so every record handed out is marked as the reader's and
	// is freed accordingly.
	psProgram->ui32OwnedByRuntime = 1;
	// One zero byte is an empty string, so users of the log get valid text.
	psProgram->pszLog = static_cast<char*>(calloc(1, 1));
	if (psProgram->pszLog == nullptr)
	{
		psProgram->i32ResultCode = OCL_COMPILE_READER_OUT_OF_MEMORY;
		return psProgram;
	}
	// A null binary is given a size of 0, so the tag read below fails and it is reported as
	// malformed.
	ReadState sState{Cursor(static_cast<const uint8_t*>(pvBinary), pvBinary != nullptr ? ui32Size : 0), false};
	Cursor& c = sState.sCursor;
	// The tag is read only when four bytes are there.
	if (!c.U32(&psProgram->ui32Tag))
	{
		psProgram->i32ResultCode = OCL_COMPILE_MALFORMED_BINARY;
		return psProgram;
	}
	// For these two tags the reading ends with the tag itself: kernels, IR and version stay zero,
	// and the result code is still the one calloc left.
	if (psProgram->ui32Tag == OCL_TAG_BOBJ || psProgram->ui32Tag == OCL_TAG_BLIB)
	{
		return psProgram;
	}
	if (!c.U32(&psProgram->ui32BinaryVersion))
	{
		psProgram->i32ResultCode = OCL_COMPILE_MALFORMED_BINARY;
		return psProgram;
	}
	// Compared before the body, whose layout is only known for this one version.
	if (psProgram->ui32BinaryVersion != OCL_PROGRAM_BINARY_VERSION)
	{
		psProgram->i32ResultCode = OCL_COMPILE_BAD_VERSION;
		return psProgram;
	}
	if (!ReadBody(&sState, psProgram, hContext))
	{
		psProgram->i32ResultCode = sState.bOOM ? OCL_COMPILE_READER_OUT_OF_MEMORY : OCL_COMPILE_MALFORMED_BINARY;
	}
	return psProgram;
}

OCLCompiledProgram* OCL_ReadProgramBinary(const void* pvBinary, uint32_t ui32Size, LMCVARIDEX_CONTEXT hContext)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return nullptr;
	}
	return OCL_ParseProgramBinary(pvBinary, ui32Size, hContext);
}

OCLCompiledProgram* OCL_LoadProgramBinary(const void* pvBinary, uint32_t ui32Size)
{
	// The back-end context serves this one read and is destroyed below on every path, also when no
	// program comes back.
	LMCVARIDEX_CONTEXT hContext =
		LMCVaridexCreateContext(OCL_BinaryReaderAlloc, OCL_BinaryReaderFree, 0, nullptr, 0, 0, 0, 0, 0);
	OCLCompiledProgram* psProgram = OCL_ReadProgramBinary(pvBinary, ui32Size, hContext);
	if (hContext != nullptr)
	{
		LMCVaridexDestroyContext(hContext);
	}
	return psProgram;
}

void OCL_FreeReadProgramParts(OCLCompiledProgram* psProgram)
{
	// The context that read the shaders is already gone, so a new one is made with the same
	// allocator pair, and parts allocated through it are freed by its counterpart.
	LMCVARIDEX_CONTEXT hContext =
		LMCVaridexCreateContext(OCL_BinaryReaderAlloc, OCL_BinaryReaderFree, 0, nullptr, 0, 0, 0, 0, 0);
	OCLFreeCompiledProgramParts(psProgram, hContext);
	if (hContext != nullptr)
	{
		LMCVaridexDestroyContext(hContext);
	}
}
