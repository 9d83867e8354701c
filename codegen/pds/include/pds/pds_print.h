// Readable listing of a generated data-sequencer program, for tests, the demo and debugging.
//
// The code words are disassembled by family; each data word is labelled with the role the code
// gives it (task words, DMA address, DMA or register-write control word, stride, multiplier,
// operand...), and control words and task words are decoded into their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes the disassembly of one code word (no newline) into pszOut, truncated to uSize bytes
// and NUL-terminated. Returns the length of the full text.
size_t PDSDisassembleWord(uint32_t ui32Word, char* pszOut, size_t uSize);

// Prints the data segment (with roles) and then the code segment. Either may be empty (null
// pointer with size 0): a data segment printed without its code shows raw words only.
void PDSPrintProgram(FILE* psFile, const uint32_t* pui32Data, uint32_t ui32DataSize,
                     const uint32_t* pui32Code, uint32_t ui32CodeSize);
