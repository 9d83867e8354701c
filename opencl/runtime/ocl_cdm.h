// Compute data master words and the kick. Every piece of GPU compute work goes through the one
// compute control stream (circular buffer CBUF_TYPE_CDM_CTRL) as blocks of seven words, each
// starting a data-sequencer program: kernel dispatches with their constant loads, fences, the
// IDF/WDF block and the ten-word per-event updates whose program writes 1 into an event's sync
// slot. This unit builds the fixed programs once per global context, writes the blocks, and hands
// the stream to the firmware with QLXKickCDM. It also packs the sampler state words of kernel
// arguments and holds small hardware helpers.
//
// Everything runs under the global mutex. May call: the circular buffers, the code heaps, device
// memory, the data-sequencer generator and sizing rules, texture state words, events (status of
// kicked commands), sync-object blocks, the GPU services.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

struct OCLContext;
struct OCLList;
struct _cl_mem;
struct _cl_sampler;

// Words of a program block and of a per-event update block.
#define OCL_CDM_BLOCK_WORDS 7u
#define OCL_CDM_EVENT_UPDATE_WORDS 10u
// The end word of a compute stream.
#define OCL_CDM_TERMINATE 0x80000000u
// Bytes of the fixed IDF/WDF shader-core code.
#define OCL_IDFWDF_CODE_BYTES 274u

// What a program block's word 0 and word 1 say of its kind.
enum OCL_CDM_BLOCK_KIND : uint32_t
{
	OCL_CDM_BLOCK_FENCE,
	OCL_CDM_BLOCK_EVENT_UPDATE,     // the event-update program ahead of the fence
	OCL_CDM_BLOCK_PER_EVENT,        // the first seven words of a per-event update
	OCL_CDM_BLOCK_CONSTANT_LOAD,
	OCL_CDM_BLOCK_IDFWDF_LOAD,      // the IDF/WDF constant load
};

// Word 0 of a fixed block: D is the program's data size in dwords, S the shared-register size in
// dwords (constant loads only).
uint32_t OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_KIND eKind, uint32_t ui32DataDwords, uint32_t ui32SharedDwords);
// Word 1 of a block: the data address (bits 0-3 cleared) and the kind's flag.
uint32_t OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_KIND eKind, uint64_t uiDataAddr);
// Word 6 of a fixed block: the work-groups per task of a one-item work-group with the given
// shared-register size (dwords), shifted into place.
uint32_t OCL_PackCDMBlockWord6(uint32_t ui32SharedDwords);

// The launch geometry a dispatch reads: dimensions beyond the work dimension hold 1.
struct OCLCDMGeometry
{
	uint32_t ui32WorkDim;
	uint32_t aui32LocalSize[3];
	uint32_t aui32GlobalSize[3];
};

// The dispatch input filled by kernel submission.
struct OCLCDMDispatch
{
	const OCLCDMGeometry* psGeometry;
	const uint64_t* pui64SecondaryCode;  // code address of a shader the constant load starts, or null
	uint32_t ui32SecondaryTemps;
	uint32_t ui32TempSize;               // T
	uint32_t ui32DataSizeBytes;          // B
	uint64_t ui64CodeAddr;
	uint64_t ui64DataAddr;
	uint32_t ui32SharedSizeBytes;        // C
	uint32_t ui32LocalSizeBytes;         // L
	uint32_t ui32WorkGroupsPerTask;      // P
	uint32_t ui32FlattenedSize;          // F
	uint32_t bUseFlattened;              // U
	uint64_t ui64ConstantAddr;
	uint32_t ui32ConstantDwords;         // N; 0: no constant load
};

// The seven words of a dispatch block.
void OCL_PackCDMDispatchWords(const OCLCDMDispatch* psDispatch, uint32_t aui32Words[OCL_CDM_BLOCK_WORDS]);

// Start-up, once per global context (1 / 0).
uint32_t OCL_GenerateCDMFenceProgram(uint32_t ui32Flag);
uint32_t OCL_GenerateCDMEventUpdateProgram();
uint32_t OCL_PackCDMFenceDWords(OCLContext* psGC);
uint32_t OCL_PackCDMEventUpdateDWords(OCLContext* psGC);
uint32_t OCL_GenerateCDMEventUpdateDWords(OCLContext* psGC);
uint32_t OCL_GenerateIDFWDFShareds(OCLContext* psGC);
uint32_t OCL_GenerateIDFWDFDWords(OCLContext* psGC);
// The 12 IDF/WDF shared words for a store at the given address: the pointer past them, or null.
uint32_t* OCL_SetupIDFWDFStateWords(uint32_t* pui32Words, uint32_t ui32AddrLow, uint32_t ui32AddrHigh);
// Releases every block and allocation the start-up made (tear-down; accepts what is missing).
void OCL_FreeComputeProgramState(OCLContext* psGC);
// The fixed shader-core code of the IDF/WDF block.
extern const uint8_t g_aui8IDFWDFCode[OCL_IDFWDF_CODE_BYTES];

// A constant-load program of ui32Dwords from uiConstantAddr, optionally starting a secondary task
// (its code address and temporaries). Size pass (pvBuffer null): *pui32TotalDwords is the room the
// program needs (data padded to 16 dwords, then code). Write pass: data at pvBuffer (device
// address uiBufferAddr), code after the padding, the block's seven words into pui32Block. 1 / 0.
uint32_t OCL_LoadConstantData(uint64_t uiConstantAddr, uint32_t ui32Dwords, const uint64_t* pui64SecondaryCode,
                              uint32_t ui32SecondaryTemps, uint32_t bIDFWDF, void* pvBuffer, uint64_t uiBufferAddr,
                              uint32_t* pui32Block, uint32_t* pui32TotalDwords);

// Writing the stream (1 / 0, logged).
uint32_t OCL_WriteCDMKernel(const OCLCDMDispatch* psDispatch);
uint32_t OCL_WriteCDMFence();
uint32_t OCL_WriteCDMEventUpdate(OCLList* psBatch);
uint32_t OCL_KickCDM();
void OCL_KickCDMOnce();
uint32_t OCL_WaitForCDM();

// The four sampler state words of an image argument. 1 / 0.
uint32_t OCL_GenerateSamplerStateWords(_cl_mem* psImage, _cl_sampler* psSampler, uint32_t bIntCoords,
                                       uint32_t aui32Words[4]);
// The YUV part of the sampler words: plane addresses from the image's device address.
void OCL_SetSamplerYUVPlanes(uint32_t ui32PixelFormat, uint64_t uiImageAddr, uint64_t uiPlaneBytes,
                             uint32_t aui32Words[4]);
// The same for a sampled image: for an NV21 or YV12 image its chroma plane addresses go into words
// 1 to 3 (words of any other image are left as they are). Both the sampler-argument words and the
// sampler-literal words of a launch take them from here.
void OCL_SetSamplerImagePlanes(_cl_mem* psImage, uint32_t aui32Words[4]);

// The 8 KB zero buffer of clamped sampling and of every kick, made on first use: 1 when it exists.
#define OCL_ZERO_BUFFER_BYTES 8192u
uint32_t OCL_AllocZeroBuffer();
// The YUV colour-conversion coefficients that kicks pass while YUV images live (colour spaces 1, 3,
// 2 and 4 at bytes 64, 128, 256 and 320), made on first use: 1 when they exist.
#define OCL_YUV_COEFFICIENT_BYTES (320u + 24u)
uint32_t OCL_AllocYUVCoefficients();

int32_t OCL_RoundHalfToEven(float fValue);
uint32_t OCL_CalcInstanceLimit(uint32_t ui32Registers, uint32_t ui32Cap);
