// The device program binary reader: turns a binary that the compiler module serialised (and that
// applications hand back, or a cache keeps) into a compiled program with its kernel descriptions
// and each kernel's hardware shader, and frees what it made.
//
// A binary is outside input. Every count and size is checked against the bytes that remain, with
// products checked for overflow, before anything is allocated or read; a binary that runs past its
// end reads as a compiled program with the result code OCL_COMPILE_MALFORMED_BINARY.
//
// May call: the global context (only to see that it exists), the shader back end's reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clcompiler.h"

// Reads a binary with a back-end context of its own. Null without a global context or when the
// record itself cannot be allocated; otherwise the record (ownership marker 1) with its result code.
OCLCompiledProgram* OCL_LoadProgramBinary(const void* pvBinary, uint32_t ui32Size);
OCLCompiledProgram* OCL_ReadProgramBinary(const void* pvBinary, uint32_t ui32Size, LMCVARIDEX_CONTEXT hContext);
// The reading itself, which needs no global context.
OCLCompiledProgram* OCL_ParseProgramBinary(const void* pvBinary, uint32_t ui32Size, LMCVARIDEX_CONTEXT hContext);

// The back end allocates and frees the hardware shader's parts through these.
void* OCL_BinaryReaderAlloc(size_t uiSize);
void OCL_BinaryReaderFree(void* pvBlock);

// Frees every part the reader allocated for a record (ownership marker 1), not the record itself;
// leaves the log pointer null.
void OCL_FreeReadProgramParts(OCLCompiledProgram* psProgram);
