// Data-sequencer shader-kick programs: descriptions, initialisers and generators.
//
// Each generator takes a description, a caller's buffer and a PDS_GENERATE_MODE and returns
// the pointer past what it wrote in that pass (null in the sizing pass unless said). Sizes are
// in 32-bit words except the compute program's code size, which is in bytes. A description the
// generator cannot turn into a sound program (see the PDSCheck* functions) yields no word,
// zero sizes and a null return in every pass.
#pragma once

#include <cstdint>

#include "pds/pds_framework.h"

constexpr uint32_t PDS_MAX_DMAS = 32;
constexpr uint32_t PDS_MAX_STREAMS = 32;
constexpr uint32_t PDS_MAX_STREAM_ELEMENTS = 32;
constexpr uint32_t PDS_MAX_ITERATORS = 128;
constexpr uint32_t PDS_MAX_INPUT_VALUES = 4;
// Largest end-of-tile state-word count whose data words the 8-bit word fields still reach.
constexpr uint32_t PDS_MAX_PIXEL_EVENT_STATE_WORDS = 50;
// The index-driven DMA names its control word by a 6-bit slot: element blocks end at word 128.
constexpr uint32_t PDS_MAX_VERTEX_ELEMENT_WORDS = 128;

// ---------------------------------------------------------------------------------------------
// End-of-tile (pixel-event) program.
struct PDS_PIXEL_EVENT_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t aui32TaskWords[2];
	uint32_t ui32StateWordCount;
	const uint64_t* pui64StateWords;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

PDS_STATUS PDSCheckPixelEventProgram(const PDS_PIXEL_EVENT_PROGRAM* psProgram);
uint32_t* PDSGeneratePixelEventProgram(PDS_PIXEL_EVENT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                       PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Vertex program with vertex streams.
enum PDS_VERTEX_ELEMENT_KIND : uint16_t
{
	PDS_VERTEX_ELEMENT_RAW = 0,  // raw dwords
	PDS_VERTEX_ELEMENT_FORMATTED_1 = 1,
	PDS_VERTEX_ELEMENT_FORMATTED_2 = 2,
	PDS_VERTEX_ELEMENT_FORMATTED_3 = 3,
	PDS_VERTEX_ELEMENT_FORMATTED_4 = 4,
};

struct PDS_VERTEX_ELEMENT
{
	uint32_t ui32Offset;  // bytes from the stream base
	uint32_t ui32Size;    // bytes
	uint16_t ui16Register;
	uint16_t ui16Kind;    // PDS_VERTEX_ELEMENT_KIND
};

static_assert(sizeof(PDS_VERTEX_ELEMENT) == 12, "vertex element is three words");

struct PDS_VERTEX_STREAM
{
	uint32_t bDirect;        // the stream index is a plain register move
	uint32_t bInstanceRate;  // index by instance instead of vertex
	uint32_t ui32Reserved0;
	uint32_t ui32Multiplier; // nonzero: index x multiplier, then shifted (division by a constant)
	int32_t i32Shift;
	uint64_t ui64BaseAddress;
	uint32_t ui32Stride;     // bytes per index step
	uint32_t ui32Limit;      // read only by the guarded variant
	uint32_t ui32ElementCount;
	PDS_VERTEX_ELEMENT asElements[PDS_MAX_STREAM_ELEMENTS];
	uint32_t ui32Reserved1;
};

struct PDS_VERTEX_SHADER_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t aui32TaskWords[2];
	uint32_t ui32StreamCount;
	uint32_t bVertexIndex;
	uint32_t ui32VertexIndexRegister;
	uint32_t ui32SpillAddressLow;   // stream program: device address of its spill block
	uint32_t ui32SpillAddressHigh;
	uint32_t bInstanceIndex;
	uint32_t ui32InstanceIndexRegister;
	uint32_t ui32InstanceStep;  // 0 = none
	uint32_t ui32BaseValue;     // 0 = none
	uint32_t bPairWrite;        // add the write from hardware slot 65
	uint32_t ui32SpillUnits;    // out, stream program: spill block size in 64-byte units
	uint32_t ui32SpillRegister; // out, stream program: first register the spill block fills
	uint32_t aui32Reserved1[5];
	uint32_t* pui32IndexList;   // may be null
	uint32_t ui32IndexCount;    // in/out
	uint32_t ui32DataSize;      // out
	uint32_t ui32CodeSize;      // out
	uint32_t ui32TempCount;     // out
	uint32_t ui32Reserved2;
	uint32_t bHardwareBase;     // add hardware registers 0xC0/0xC1 instead of the base value
	uint32_t bGuardFirstOnly;   // guarded variant
	uint32_t ui32Reserved3;
	PDS_VERTEX_STREAM asStreams[PDS_MAX_STREAMS];
};

PDS_STATUS PDSCheckVertexShaderProgram(const PDS_VERTEX_SHADER_PROGRAM* psProgram);
uint32_t* PDSGenerateVertexShaderProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

// The same program with range tests: every element of a stream with a nonzero limit (only the
// first such element with the guard flag; none when any stream is instance-rate) is fetched
// only when its index passes the test against the limit, which follows the plain data words.
// Temporaries start at 0x8A (0x8B with the pair write, which reads hardware slot 69).
PDS_STATUS PDSCheckVertexShaderProgramGuarded(const PDS_VERTEX_SHADER_PROGRAM* psProgram);
uint32_t* PDSGenerateVertexShaderProgramGuarded(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                                uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

// The stream program: the same fetches from a tighter data segment built of 64-bit constants,
// two per element (its address and its control word). Control words and the task words stay
// in the data segment; the operands (stream strides and multipliers, element addresses, the
// base value) fill it up to PDS_DATA_SEGMENT_LIMIT_WORDS and the rest goes to a spill block
// that the program loads into temporaries first. The data pass writes the data segment and
// right after it the spill block (ui32SpillUnits x 16 words, zero-padded), so its buffer holds
// ui32DataSize + 16 x ui32SpillUnits words; the caller places the block at the spill address.
// The index list is not used.
PDS_STATUS PDSCheckVertexStreamProgram(const PDS_VERTEX_SHADER_PROGRAM* psProgram);
uint32_t* PDSGenerateVertexStreamProgram(PDS_VERTEX_SHADER_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Two-part compute program.
enum PDS_COMPUTE_SLOT : uint32_t
{
	// First triple: per-instance registers A, B, C (Vulkan: first built-in input; OpenCL: local id).
	PDS_COMPUTE_SLOT_A = 0, PDS_COMPUTE_SLOT_B = 1, PDS_COMPUTE_SLOT_C = 2,
	// Second triple: work-group shared registers D, E, F (OpenCL: work-group id).
	PDS_COMPUTE_SLOT_D = 3, PDS_COMPUTE_SLOT_E = 4, PDS_COMPUTE_SLOT_F = 5,
	// Slots 6 to 8 are not read by the generator.
	// Third triple: per-instance registers G, H, I.
	PDS_COMPUTE_SLOT_G = 9, PDS_COMPUTE_SLOT_H = 10, PDS_COMPUTE_SLOT_I = 11,
	// Slots 12 to 17 are not read by the generator.
	PDS_COMPUTE_SLOT_COUNT = 18,
};

struct PDS_COMPUTE_SHADER_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t aui32TaskWords[2];
	uint32_t aui32SecondTaskWords[2];
	uint32_t ui32DataSize;          // out, words
	uint32_t ui32CodeSizeBytes;     // out, BYTES, sizing pass only
	uint32_t ui32TempCount;         // out, always 3
	uint32_t ui32ThirdSize;         // out, always 3 (third size of the CDM dispatch)
	int32_t ai32RegisterSlots[PDS_COMPUTE_SLOT_COUNT];
	int32_t i32ZeroPairRegister;    // J: two registers cleared at the start; -1 none
	uint32_t bEndOutput;            // emit the fence output before the end
	uint32_t aui32Flags[2];         // not read by the generator
	uint32_t bSlotWord;             // emit the slot word on the last data slot
	uint32_t ui32SecondTaskSelector;// 1: the first part kicks the second task
	uint32_t ui32FirstPartLength;   // in/out, words
	uint32_t bEndKick;              // end with the alternate kick
};

void PDSInitComputeShaderProgram(PDS_COMPUTE_SHADER_PROGRAM* psProgram);
uint32_t* PDSGenerateComputeShaderProgram(PDS_COMPUTE_SHADER_PROGRAM* psProgram,
                                          uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);
// Length in words of the compute program's first part, branch word included.
uint32_t PDSComputeFirstPartLength(const PDS_COMPUTE_SHADER_PROGRAM* psProgram);

// ---------------------------------------------------------------------------------------------
// DMA lists, constant-load and load-op texture programs.
struct PDS_DMA_LIST
{
	uint32_t ui32Count;
	uint64_t aui64Address[PDS_MAX_DMAS];
	uint32_t aui32Control[PDS_MAX_DMAS];
};

struct PDS_CONSTANT_LOAD_PROGRAM
{
	uint32_t* pui32DataSegment;
	PDS_DMA_LIST asUnusedLists[2];  // counts cleared by the initialiser, not read
	PDS_DMA_LIST sDMAs;
	uint32_t bTask;
	uint32_t aui32TaskWords[2];
	uint32_t ui32SecondCodeAddress;  // task-load program only
	uint32_t ui32ByteValue;          // task-load program only
	uint32_t bPrologue;
	uint32_t aui32Reserved[2];
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

void PDSInitConstantLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram);
PDS_STATUS PDSCheckConstantLoadProgram(const PDS_CONSTANT_LOAD_PROGRAM* psProgram);
uint32_t* PDSGenerateConstantLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram,
                                         uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

struct PDS_PIXEL_TEXTURE_PROGRAM
{
	uint32_t* pui32DataSegment;
	PDS_DMA_LIST sSecondPart;  // S DMAs
	PDS_DMA_LIST sFirstPart;   // F DMAs
	uint32_t bTask;
	uint32_t aui32Reserved[2];
	uint32_t aui32TaskWords[2];
	uint32_t bPairWrite;              // write state words straight into registers
	const uint32_t* pui32PairWords;   // four words, two in single-pair mode
	uint32_t ui32PairRegister;
	uint32_t bSinglePair;
	uint32_t ui32DataSize;   // out
	uint32_t ui32CodeSize;   // out
	uint32_t bSizesValid;    // out
};

void PDSInitPixelTextureProgram(PDS_PIXEL_TEXTURE_PROGRAM* psProgram);
PDS_STATUS PDSCheckPixelTextureProgram(const PDS_PIXEL_TEXTURE_PROGRAM* psProgram);
uint32_t* PDSGeneratePixelTextureProgramCode(PDS_PIXEL_TEXTURE_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);
// ui32Part 0 is the first-part data segment, any other value the second-part one.
uint32_t* PDSGeneratePixelTextureProgramData(PDS_PIXEL_TEXTURE_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode,
                                             uint32_t ui32Part);

// ---------------------------------------------------------------------------------------------
// Pixel-shader, shader-input and coefficient programs.
struct PDS_PIXEL_SHADER_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t aui32TaskWords[2];
	uint32_t ui32DataSize;  // out, always 8
	uint32_t ui32CodeSize;  // out, always 1
};

uint32_t* PDSGeneratePixelShaderProgram(PDS_PIXEL_SHADER_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        uint32_t ui32TaskSlotWord, uint32_t ui32Condition,
                                        PDS_GENERATE_MODE eMode);

struct PDS_SHADER_INPUT_PROGRAM
{
	uint32_t bOwnRegisters;  // 0: the task's shared registers; else each instance's own
	uint32_t ui32ValueCount;
	uint32_t aui32Values[PDS_MAX_INPUT_VALUES][2];  // first word, second word
	uint32_t bEnd;
	uint32_t* pui32DataSegment;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

struct PDS_PIXEL_SHADER_INPUT_PROGRAM
{
	PDS_SHADER_INPUT_PROGRAM sInput;
	PDS_PIXEL_SHADER_PROGRAM sPixelShader;
	uint32_t ui32Condition;
	uint32_t ui32DataSize;  // out, both programs
	uint32_t ui32CodeSize;  // out, both programs
};

void PDSInitShaderInputProgram(PDS_SHADER_INPUT_PROGRAM* psProgram);
PDS_STATUS PDSCheckShaderInputProgram(const PDS_SHADER_INPUT_PROGRAM* psProgram);
uint32_t* PDSGenerateShaderInputProgram(PDS_SHADER_INPUT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode);
uint32_t* PDSGeneratePixelShaderInputProgram(PDS_PIXEL_SHADER_INPUT_PROGRAM* psProgram,
                                             uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);

struct PDS_COEFFICIENT_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t ui32IteratorCount;
	uint32_t aui32Iterators[PDS_MAX_ITERATORS];
	uint32_t aui32Registers[PDS_MAX_ITERATORS];
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
	uint32_t bSizesValid;   // out
};

void PDSInitCoefficientProgram(PDS_COEFFICIENT_PROGRAM* psProgram);
PDS_STATUS PDSCheckCoefficientProgram(const PDS_COEFFICIENT_PROGRAM* psProgram);
// Any mode but the sizing pass writes data and code together: the code follows the data
// segment in the same buffer, which must hold data size + code size words.
uint32_t* PDSGenerateCoefficientProgram(PDS_COEFFICIENT_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode);

// ---------------------------------------------------------------------------------------------
// Small programs without a caller in the drivers.
struct PDS_FIXED_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t ui32DataSize;  // out
	uint32_t ui32CodeSize;  // out
};

// Data four zero words; code: fence output, end.
uint32_t* PDSGenerateFenceOutputProgram(PDS_FIXED_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                        PDS_GENERATE_MODE eMode);
// Only the code pass writes: the three prologue words. Returns the pointer past them, or the
// buffer argument in other modes.
uint32_t* PDSGenerateFixedPrologue(uint32_t* pui32Buffer, PDS_GENERATE_MODE eMode);
constexpr uint32_t PDS_FIXED_PROLOGUE_WORDS = 3;
// Data four zero words; code: the fixed prologue, fence output, end.
uint32_t* PDSGenerateFencePrologueProgram(PDS_FIXED_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                          PDS_GENERATE_MODE eMode);
// Byte-field program: up to four byte fields of the value in hardware slot 69 are written to
// shader registers, optionally after the vertex and instance indices (registers 0 and 1, or 0
// alone). Data: task words at 0-1, the index control words at 2-3, a zero pair at 4-5, the
// field masks 0xFF << 8k from word 6, then one control word per field.
constexpr uint32_t PDS_MAX_BYTE_FIELDS = 4;

struct PDS_BYTE_FIELD_PROGRAM
{
	uint32_t* pui32DataSegment;
	uint32_t aui32TaskWords[2];
	uint32_t ui32FieldCount;                          // at most 4
	uint32_t aui32FieldRegister[PDS_MAX_BYTE_FIELDS]; // destination register of field k
	uint32_t bVertexIndex;                            // write the vertex index to register 0
	uint32_t bInstanceIndex;  // write the instance index to register 1 (0 without the vertex index)
	uint32_t ui32DataSize;    // out
	uint32_t ui32CodeSize;    // out
};

PDS_STATUS PDSCheckByteFieldProgram(const PDS_BYTE_FIELD_PROGRAM* psProgram);
uint32_t* PDSGenerateByteFieldProgram(PDS_BYTE_FIELD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                      PDS_GENERATE_MODE eMode);

// From a constant-load description: loads the second program's code and kicks it.
uint32_t* PDSGenerateTaskLoadProgram(PDS_CONSTANT_LOAD_PROGRAM* psProgram, uint32_t* pui32Buffer,
                                     PDS_GENERATE_MODE eMode);
