// The kernel binary cache; see ocl_blobcache.h.
#include "opencl/runtime/ocl_blobcache.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "vltegl_blob.h"

namespace {

// Hashed last into each program key, so a change to this text makes entries stored under the old
// one miss.
constexpr char kVersionText[] = "1.6@5190274";
constexpr char kHashListText[] = "KernelHashList";
// The start value of every program key; changing it also makes existing entries unreachable.
constexpr uint32_t kHashSeed = 277;

// The terminating NUL is not part of the hash, and the seed lets a caller chain several hashes
// into one.
uint32_t HashText(const char* pszText, uint32_t ui32Seed)
{
	return OCL_HashBytes(pszText, static_cast<uint32_t>(strlen(pszText)), ui32Seed);
}

// The entry under the key read as a program: only a complete executable that carries the key it
// was found under is taken; anything else is released and counts as absent.
OCLCompiledProgram* LoadProgramEntry(uint32_t ui32Key)
{
	void* pvData = nullptr;
	const uint32_t ui32Size = KEGLGetBlob(ui32Key, 0, &pvData);
	if (ui32Size == 0 || pvData == nullptr)
	{
		return nullptr;
	}
	OCLCompiledProgram* psProgram = OCL_LoadProgramBinary(pvData, ui32Size);
	// The blob can go as soon as the load returns, because the reader copies texts, arrays and IR
	// into blocks of its own.
	KEGLFreeBlob(pvData);
	if (psProgram == nullptr)
	{
		return nullptr;
	}
	// The tag has to be tested as well as the result code, because the reader returns other
	// program kinds after the tag alone, without an error. The key comparison relies on
	// StoreProgramEntry having written the key into the binary.
	if (psProgram->i32ResultCode != OCL_COMPILE_OK || psProgram->ui32Tag != OCL_TAG_BEXE ||
	    psProgram->ui32ProgramKey != ui32Key)
	{
		OCL_Log("Ignoring a malformed blob-cache entry %08x", ui32Key);
		OCL_ReleaseCompiledProgram(psProgram);
		return nullptr;
	}
	return psProgram;
}

void StoreProgramEntry(OCLCompiledProgram* psProgram, uint32_t ui32Key)
{
	// Has to come before the serialisation: the key travels inside the binary, and
	// LoadProgramEntry refuses an entry whose key differs.
	psProgram->ui32ProgramKey = ui32Key;
	uint32_t ui32Size = 0;
	uint8_t* pui8Data = OCL_CreateProgramBinary(psProgram, &ui32Size);
	// Nothing is reported to the caller; the program stays usable and is just not cached.
	if (pui8Data == nullptr)
	{
		return;
	}
	KEGLSetBlob(ui32Key, 0, pui8Data, ui32Size);
	free(pui8Data);
}

} // namespace

// Chains the hashes of input, binary version, options and version text, each seeding the next.
// Storing and looking up must therefore pass the same arguments and options to meet at one key.
uint32_t OCL_HashProgramKey(const OCLCompilerArgs* psArgs, const char* pszOptions, uint32_t eMode)
{
	uint32_t ui32Hash = kHashSeed;
	if (eMode == OCL_PROGRAM_KEY_LINK)
	{
		// In link mode ui32InputSize counts the inputs, whereas in the single mode below it is the
		// byte length of the one input.
		for (uint32_t i = 0; psArgs->ppvInputs != nullptr && i < psArgs->ui32InputSize; i++)
		{
			const auto* psInput = static_cast<const OCLCompiledProgram*>(psArgs->ppvInputs[i]);
			if (psInput != nullptr)
			{
				ui32Hash = OCL_HashBytes(psInput->pui8IR, psInput->ui32IRSize, ui32Hash);
			}
		}
	}
	else if (psArgs->ppvInputs != nullptr && psArgs->ppvInputs[0] != nullptr)
	{
		ui32Hash = OCL_HashBytes(psArgs->ppvInputs[0], psArgs->ui32InputSize, kHashSeed);
	}
	ui32Hash = OCL_HashBytes(&psArgs->ui32BinaryVersion, sizeof(psArgs->ui32BinaryVersion), ui32Hash);
	// Null options add nothing to the chain.
	if (pszOptions != nullptr)
	{
		ui32Hash = HashText(pszOptions, ui32Hash);
	}
	return HashText(kVersionText, ui32Hash);
}

OCLCompiledProgram* OCL_LookupProgramBlob(const OCLCompilerArgs* psArgs, const char* pszOptions)
{
	return LoadProgramEntry(OCL_HashProgramKey(psArgs, pszOptions, OCL_PROGRAM_KEY_SINGLE));
}

void OCL_StoreProgramBlob(const OCLCompilerArgs* psArgs, const char* pszOptions, OCLCompiledProgram* psProgram)
{
	StoreProgramEntry(psProgram, OCL_HashProgramKey(psArgs, pszOptions, OCL_PROGRAM_KEY_SINGLE));
}

void OCL_StoreVariantBlob(OCLCompiledProgram* psProgram, uint32_t ui32Key) { StoreProgramEntry(psProgram, ui32Key); }

OCLCompiledProgram* OCL_LoadVariantBlob(uint32_t ui32Key) { return LoadProgramEntry(ui32Key); }

uint32_t OCL_KernelHashListKey(uint32_t ui32ProgramKey)
{
	// The size less one leaves out the NUL, so 14 bytes are hashed. Seeding with the program key
	// gives the list a key of its own beside the program's entry.
	return OCL_HashBytes(kHashListText, sizeof(kHashListText) - 1, ui32ProgramKey);
}

void OCL_StoreKernelHashList(const uint32_t* pui32Keys, uint32_t ui32Count, uint32_t ui32Key)
{
	KEGLSetBlob(ui32Key, 0, pui32Keys, ui32Count * sizeof(uint32_t));
}

uint32_t OCL_LoadKernelHashList(uint32_t* pui32Keys, uint32_t ui32Count, uint32_t ui32Key)
{
	void* pvData = nullptr;
	const uint32_t ui32Size = KEGLGetBlob(ui32Key, 0, &pvData);
	// The size must match exactly: for 32 keys, 128 bytes. A shorter or longer blob is not copied,
	// so pui32Keys stays untouched.
	const uint32_t bTaken = ui32Size == ui32Count * sizeof(uint32_t) && pvData != nullptr ? 1 : 0;
	if (bTaken)
	{
		memcpy(pui32Keys, pvData, ui32Size);
	}
	KEGLFreeBlob(pvData);
	return bTaken;
}

// Asks only for the size. An entry counted as cached here can still be refused by
// LoadProgramEntry, which looks at its contents.
uint32_t OCL_IsBlobCached(uint32_t ui32Key) { return KEGLGetBlob(ui32Key, 0, nullptr) != 0 ? 1 : 0; }
