/*
 * Device printf decoder: turns the records a kernel wrote into its printf buffer back into text.
 * Owns nothing; reads the buffer the caller passes (never beyond the word count given), the
 * program's printf string table, and writes to standard output. Malformed records are reported
 * through the services' debug print.
 *
 * Buffer (little-endian 32-bit words): word 0 the fill offset in bytes; records from word 1 on in
 * 128-byte chunks, a 0 word ends the records of a chunk. Record: word 0 = format string id + 1,
 * then per conversion its argument words (integers: a size word 1/2/4/8 then one word per element,
 * two for size 8; floats: one float per element; %s: one string index; %%: nothing).
 */
#ifndef COMMON_COMPUTE_DEVICE_PRINTF_H
#define COMMON_COMPUTE_DEVICE_PRINTF_H

#include <stdint.h>

#include <string>

/* Bytes of one chunk of the printf buffer. */
#define DEVICE_PRINTF_CHUNK_BYTES 128u

/* Formats one record into *psOut (appended) without printing it; returns the bytes the record
 * occupies (4 for its id word plus the argument bytes consumed). ui32Words bounds the record:
 * nothing at or beyond psRecord[ui32Words] is read. */
uint32_t DevicePrintfFormatRecord(const uint32_t* psRecord, uint32_t ui32Words,
                                  char* const* ppszStrings, uint32_t ui32Strings, std::string* psOut);

/* Prints one record on standard output; returns the bytes it occupies (see above). */
uint32_t PrintBufferBinding(const uint32_t* psRecord, uint32_t ui32Words, char* const* ppszStrings,
                            uint32_t ui32Strings);

/* Walks a whole printf buffer of ui32Bytes bytes (word 0 the fill word) and prints every record,
 * flushing standard output at the end of each chunk. */
void DevicePrintfFlushBuffer(const uint32_t* pui32Buffer, uint32_t ui32Bytes,
                             char* const* ppszStrings, uint32_t ui32Strings);

#endif
