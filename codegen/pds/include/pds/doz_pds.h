// Vulkan-only data-sequencer programs: the vertex-attribute program and the uniform program,
// and the constant map that goes with them.
//
// These generators write only the code segment. The data segment holds values known at record
// time (vertex-buffer and descriptor-set addresses, constant buffers, the shader address), so
// each generator also writes a constant map: one VESK_PDS_CONST_MAP_ENTRY per data word (or
// pair) saying which value the recording code must put there. The map's layout and kinds are a
// contract with the draw, dispatch and descriptor-mapping code of the Vulkan driver.
// Depends on the shared generator framework only; never on driver code, never allocates.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pds/pds_framework.h"

// Kinds of constant-map entries. The generators here make LITERAL32, DESCRIPTOR_SET,
// CONSTANT_BUFFER, SPECIAL_BUFFER, SHADER_ADDR, VERTEX_BUFFER, BASE_INSTANCE and ZEROING; the
// pipeline code makes the others.
enum VESK_PDS_CONST_MAP_ENTRY_TYPE : uint32_t
{
	VESK_PDS_CONST_MAP_ENTRY_LITERAL64 = 0,        // payload 0 low, payload 1 high
	VESK_PDS_CONST_MAP_ENTRY_LITERAL32 = 1,        // payload 0
	VESK_PDS_CONST_MAP_ENTRY_TILE_BUFFER = 2,      // payload 0 tile-buffer number
	VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS = 3,  // payload 0 component
	VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET = 4,   // payload 0 set, payload 1 primary (else secondary)
	VESK_PDS_CONST_MAP_ENTRY_PUSH_CONSTANTS = 5,
	VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER = 6,  // buffer descriptor, offset and length in dwords
	VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER = 7,   // payload 0 special kind 1..5, payload 1 sub-index
	VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR = 8,      // shader code address ORed with the literal
	VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER = 9,    // payload 0 binding, payload 1 byte offset
	VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE = 10,
	VESK_PDS_CONST_MAP_ENTRY_ZEROING = 11,         // zeroes for the constant buffers after it
	VESK_PDS_CONST_MAP_ENTRY_NULL = 12,            // left unset
};

struct VESK_PDS_CONST_MAP_ENTRY
{
	uint32_t ui32Payload0;
	uint32_t ui32Payload1;
	uint32_t ui32Payload2;
	uint32_t eType;       // VESK_PDS_CONST_MAP_ENTRY_TYPE
	uint32_t ui32Index;   // data word that receives the value (the first of a 64-bit value)
};

static_assert(sizeof(VESK_PDS_CONST_MAP_ENTRY) == 20, "five 32-bit fields");

// What both generators fill for the caller. The caller supplies the code buffer and the entry
// array and says how large they are; a program that does not fit is refused.
struct PDS_PROGRAM_INFO
{
	uint32_t ui32TempCount;   // out: the vertex-attribute generator's temporaries; 0 when refused
	uint32_t ui32CodeWords;   // out
	uint32_t ui32DataWords;   // out: size of the data segment the caller builds
	uint32_t ui32EntryCount;  // out
	VESK_PDS_CONST_MAP_ENTRY* psEntries;
	uint32_t ui32CodeCapacity;   // in: words in the code buffer
	uint32_t ui32EntryCapacity;  // in: entries in psEntries
};

// ---------------------------------------------------------------------------------------------
// Vertex-attribute program.

struct PDS_VERTEX_ATTRIB
{
	uint16_t ui16Offset;     // bytes within the binding
	uint16_t ui16Stride;     // 0: the same element for every vertex
	uint8_t ui8InputRate;    // bit 0: per instance
	uint8_t ui8SizeDwords;
	uint8_t ui8Register;     // destination in the vertex shader
	uint8_t ui8Binding;
};

static_assert(sizeof(PDS_VERTEX_ATTRIB) == 8, "packed attribute");

enum PDS_VERTEX_ATTRIB_FLAG : uint32_t
{
	PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX = 1u << 0,
	PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX = 1u << 1,
	PDS_VERTEX_ATTRIB_FLAG_HW_BASE_INSTANCE = 1u << 2,  // open with the hardware base-instance add
	PDS_VERTEX_ATTRIB_FLAG_BASE_INSTANCE = 1u << 3,     // add the draw's first instance
};

struct PDS_VERTEX_ATTRIB_PROGRAM
{
	uint32_t aui32TaskWords[2];  // vertex shader's task words built with code address 0
	const PDS_VERTEX_ATTRIB* psAttribs;
	uint32_t ui32AttribCount;
	uint32_t ui32Flags;          // PDS_VERTEX_ATTRIB_FLAG
	uint16_t ui16VertexIndexRegister;
	uint16_t ui16InstanceIndexRegister;
};

// Strided attributes keep a five-word block at word 8k + 3 of the data segment (k the
// attribute's position), and the data segment has 128 words: only the first 16 positions can
// hold a strided attribute.
constexpr uint32_t PDS_MAX_STRIDED_ATTRIB_POSITION = 16;

// Temporaries a vertex-attribute program needs: its index-driven fetches read the hardware
// indices and its only arithmetic adds the base instance into the instance index in place.
constexpr uint32_t PDS_VERTEX_ATTRIB_TEMPS = 1;

// Buffer sizes that always suffice for n attributes.
constexpr uint32_t PDSVertexAttribMaxCodeWords(uint32_t ui32Attribs) { return ui32Attribs + 6; }
constexpr uint32_t PDSVertexAttribMaxEntries(uint32_t ui32Attribs) { return 3 * ui32Attribs + 4; }

// Writes the code and the constant map. Returns PDS_STATUS_OK, or why the description makes no
// program (nothing is written then, and the info's counts are 0): PDS_STATUS_BAD_VALUE for a
// null attribute array or an index register the control word cannot name,
// PDS_STATUS_DATA_TOO_LARGE when the data words run out, PDS_STATUS_BAD_COUNT when the code
// buffer or entry array is too small.
PDS_STATUS PDSGenerateVertexAttribProgram(const PDS_VERTEX_ATTRIB_PROGRAM* psProgram,
                                          uint32_t* pui32Code, PDS_PROGRAM_INFO* psInfo);

// ---------------------------------------------------------------------------------------------
// Uniform program: DMAs descriptor-set data and constant buffers into the shader's shared
// registers, optionally ending with a task kick.

// Set loads: a primary and a secondary part for each of the eight sets a pipeline layout holds.
constexpr uint32_t PDS_MAX_UNIFORM_SETS = 16;
constexpr uint32_t PDS_MAX_UNIFORM_BUFFERS = 24;
// What one load carries: at most this many dwords, to shared registers from at most this one on.
constexpr uint32_t PDS_UNIFORM_MAX_LOAD_DWORDS = pds_dmactl::SIZE.Mask();
constexpr uint32_t PDS_UNIFORM_MAX_DEST_REGISTER = pds_dmactl::DEST.Mask();

struct PDS_UNIFORM_SET
{
	uint32_t ui32SetNumber;
	uint32_t ui32SizeDwords;
	uint32_t ui32DestRegister;
	uint32_t bPrimary;
};

// Where a buffer DMA reads from.
enum VESK_PDS_BUFFER_TYPE : uint16_t
{
	VESK_PDS_BUFFER_CONSTANT = 0,   // a constant buffer of the pipeline layout, plus an offset
	VESK_PDS_BUFFER_SPECIAL_1 = 1,  // driver special buffers 1 to 5
	VESK_PDS_BUFFER_SPECIAL_2 = 2,
	VESK_PDS_BUFFER_SPECIAL_3 = 3,
	VESK_PDS_BUFFER_SPECIAL_4 = 4,
	VESK_PDS_BUFFER_SPECIAL_5 = 5,
	VESK_PDS_BUFFER_ZEROING = 6,    // robust access: zeroes loaded over the registers of the
	                                // constant buffers' words past their bound ranges, before
	                                // their data; only as the first buffer, with constant
	                                // buffers after it
};

struct VESK_PDS_BUFFER
{
	uint16_t ui16Type;  // VESK_PDS_BUFFER_TYPE
	uint16_t ui16SizeDwords;
	uint32_t ui32DestRegister;
	uint32_t ui32Payload0;
	uint32_t ui32Payload1;
};

struct PDS_UNIFORM_PROGRAM
{
	uint32_t ui32SetCount;
	PDS_UNIFORM_SET asSets[PDS_MAX_UNIFORM_SETS];
	uint32_t uBufferCount;
	VESK_PDS_BUFFER asBuffers[PDS_MAX_UNIFORM_BUFFERS];
	uint32_t ui32Special2SubIndex;  // payload 1 of the entries of type-2 buffers
	uint32_t ui32Reserved;
	uint32_t bTask;                 // end with a task kick
	uint32_t aui32TaskLiteral[2];   // for the shader-address entry
};

// Every address, control word and the task words of a full program lie in one data segment.
static_assert(3 * (PDS_MAX_UNIFORM_SETS + PDS_MAX_UNIFORM_BUFFERS) + 2 <= PDS_DATA_SEGMENT_LIMIT_WORDS,
              "a full uniform program's data fits its segment");

constexpr uint32_t PDSUniformMaxCodeWords(uint32_t ui32DMAs) { return ui32DMAs + 1; }
constexpr uint32_t PDSUniformMaxEntries(uint32_t ui32DMAs) { return 2 * ui32DMAs + 1; }

// Writes the code and the constant map. Refuses (writing nothing, counts 0) more sets or
// buffers than the arrays hold (PDS_STATUS_BAD_COUNT), a size or register the control word
// cannot carry or an unknown buffer type (PDS_STATUS_BAD_VALUE), a zeroing buffer that is not
// the first buffer or has no constant buffer after it (PDS_STATUS_BAD_COMBINATION), and too
// small a code buffer or entry array (PDS_STATUS_BAD_COUNT).
PDS_STATUS PDSGenerateUniformProgram(const PDS_UNIFORM_PROGRAM* psProgram, uint32_t* pui32Code,
                                     PDS_PROGRAM_INFO* psInfo);

// ---------------------------------------------------------------------------------------------
// Prints every entry of the constant map, one line each, with printf; entries of unknown kinds
// are skipped. The second form writes to the given stream.
void PDSPrintConstMap(const PDS_PROGRAM_INFO* psInfo);
void PDSPrintConstMapToFile(FILE* psFile, const PDS_PROGRAM_INFO* psInfo);
