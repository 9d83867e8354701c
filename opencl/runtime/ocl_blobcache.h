// The kernel binary cache: built programs, kernel variants and each program's list of variant keys
// kept in the EGL library's blob cache under 32-bit hashes of their inputs, so that a later build
// of the same input, in this process or another, loads the result instead of compiling.
//
// The cache is a best-effort store of outside bytes: an entry that is missing, does not read as a
// complete executable, or carries another key than the one it was found under counts as absent.
//
// May call: the EGL library's blob functions, the binary reader, the compiler module wrappers.
#pragma once

#include <cstdint>

#include "clcompiler.h"

// Number of variant keys in a kernel's key list.
constexpr uint32_t OCL_KERNEL_HASH_LIST_SIZE = 32;

enum OCL_PROGRAM_KEY_MODE
{
	OCL_PROGRAM_KEY_SINGLE = 0,  // the one input of a compile or build
	OCL_PROGRAM_KEY_LINK = 1,    // the IR of each linked input
};

// The key of a program built (or linked) from the block's inputs with these options.
uint32_t OCL_HashProgramKey(const OCLCompilerArgs* psArgs, const char* pszOptions, uint32_t eMode);
// The cached program of the block's input and options (ownership marker 1, its key set), or null.
OCLCompiledProgram* OCL_LookupProgramBlob(const OCLCompilerArgs* psArgs, const char* pszOptions);
// Sets the program's key and stores its binary under it.
void OCL_StoreProgramBlob(const OCLCompilerArgs* psArgs, const char* pszOptions, OCLCompiledProgram* psProgram);

void OCL_StoreVariantBlob(OCLCompiledProgram* psProgram, uint32_t ui32Key);
OCLCompiledProgram* OCL_LoadVariantBlob(uint32_t ui32Key);
// The key of a kernel's variant-key list: a hash of the kernel's program key.
uint32_t OCL_KernelHashListKey(uint32_t ui32ProgramKey);
void OCL_StoreKernelHashList(const uint32_t* pui32Keys, uint32_t ui32Count, uint32_t ui32Key);
// 1 when a list of exactly ui32Count keys was found and copied to pui32Keys, else 0.
uint32_t OCL_LoadKernelHashList(uint32_t* pui32Keys, uint32_t ui32Count, uint32_t ui32Key);
uint32_t OCL_IsBlobCached(uint32_t ui32Key);
