/*
 * Compute dispatch: the writer of one CDM dispatch block that every compute job of the driver goes
 * through, vkCmdDispatch and vkCmdDispatchIndirect, the two internal jobs that close every compute
 * sub-command, and the device address of a bound descriptor set. Source unit vesk/core/compute.
 * May call: vesk/util, the GPU memory pool, sub-commands, the descriptor mapping, the PDS
 * indirect-dispatch generator, hwcommon's work-group packing.
 */
#ifndef VESK_CORE_COMPUTE_H
#define VESK_CORE_COMPUTE_H

#include <stdint.h>

#include "core/command.h"
#include "hwcommon/hwfield.h"
#include "vsc.h"

struct DESCRIPTOR_SET;

/* Kinds of job a dispatch block starts. */
typedef enum CDM_KERNEL_KIND {
    CDM_KERNEL_PIPELINE = 0,          /* the bound compute pipeline's kernel */
    CDM_KERNEL_EXPLICIT = 1,          /* a CDM_KERNEL_DESC's kernel */
    CDM_KERNEL_PIPELINE_UNIFORM = 2,  /* the bound pipeline's uniform program */
    CDM_KERNEL_EXPLICIT_UNIFORM = 3,  /* a CDM_KERNEL_DESC's uniform program */
    CDM_KERNEL_DEVICE_PROGRAM_B = 4,  /* the device's compute program B */
    CDM_KERNEL_DEVICE_PROGRAM_A = 6,  /* the device's compute program A */
} CDM_KERNEL_KIND;

/* An explicit kernel with its uniform program (compute-shader transfers). Addresses of PDS code
 * and data are offsets in the "PDS Code and Data" heap. */
typedef struct CDM_KERNEL_DESC {
    uint64_t ui64UniformCodeAddress;
    uint64_t ui64UniformDataAddress;
    uint32_t ui32UniformDataDwords;
    uint64_t ui64KernelCodeAddress;
    uint64_t ui64KernelDataAddress;
    uint32_t ui32KernelDataDwords;
    uint32_t ui32ThirdSize;
    uint64_t ui64ShaderCodeAddress; /* not read by the dispatch writer */
    uint64_t ui64ConstantsAddress;  /* not read by the dispatch writer */
    uint32_t ui32SharedRegisterDwords;
    uint32_t ui32FirstSize;
    uint32_t ui32SecondSize;
    uint32_t aui32LocalSize[3];
} CDM_KERNEL_DESC;

#define CDM_DISPATCH_WORDS 7u
#define CDM_DISPATCH_INDIRECT_WORDS 6u
/* Control-stream words an indirect dispatch reserves, and the pool row 0 chunk it links to. */
#define CDM_INDIRECT_STREAM_WORDS 16u
#define CDM_INDIRECT_CHUNK_DWORDS 33u

/* Word 0 of a dispatch block. */
constexpr HW_FIELD32 kCdmFirstSize{18, 11};
constexpr HW_FIELD32 kCdmSecondSize{12, 6};
constexpr HW_FIELD32 kCdmThirdSize{8, 4};
constexpr HW_FIELD32 kCdmDataSize{2, 6};
constexpr uint32_t kCdmKernelBit = 0x2u;
constexpr uint32_t kCdmDeviceProgramABit = 0x1u;
constexpr uint32_t kCdmIndirectBit = 1u << 29;
/* The last word: work-group size - 1 and the task packing. */
constexpr HW_FIELD32 kCdmWorkGroupSize{18, 9};
constexpr HW_FIELD32 kCdmTaskPacking{27, 5};
/* Links inside a compute stream: bit 30 with address bits 32-39, then bits 2-31. */
#define CDM_STREAM_LINK_WORD0(addr) ((uint32_t)(((uint64_t)(addr) >> 32) & 0xFFu) | 0x40000000u)
#define CDM_STREAM_LINK_WORD1(addr) ((uint32_t)(addr) & ~3u)

/* One dispatch block of a kind. pui64CountAddress non-null writes the indirect form (the group
 * counts read from that address). pui32Space null reserves the words in pool row 2 (a failure
 * logs "Failed to get room in pool" and becomes the command buffer's error), else the block goes
 * there. Returns the words written: 0 when the job needs nothing (a uniform program without
 * shared registers), 6 or 7 otherwise, or a negative VkResult. */
int32_t WriteCDMDispatch(COMMAND_BUFFER* psCommandBuffer, const CDM_KERNEL_DESC* psKernel,
                         const uint64_t* pui64CountAddress, uint32_t* pui32Space, uint32_t ui32XMinus1,
                         uint32_t ui32YMinus1, uint32_t ui32ZMinus1, uint32_t ui32Kind);

/* Kinds 4 then 6, one work-group each: the jobs that close every compute sub-command. */
VkResult AddCDMDeallocProgram(COMMAND_BUFFER* psCommandBuffer);

/* Compute-shader transfers (vesk/core/compute_transfer, part of the transfer unit): an image-to-
 * buffer copy done by a compute kernel between two device addresses, recorded as a compute-
 * shader-transfer sub-command of its own and closed. -1 without a compiler context, -2 when the
 * kernel cannot be compiled or the pool refuses; the caller stores a failure as the recording's. */
struct TQ_COMMAND;
/* An entry of the constant-mapping list the transfer kernel's program parameters point at (word
 * 478): a count and the words it counts; the list ends with an entry of {0, NULL}. */
typedef VARIDEX_CONST_MAPPING COMPUTE_TRANSFER_MAPPING;
VkResult AddComputeTransferOp(COMMAND_BUFFER* psCommandBuffer, const struct TQ_COMMAND* psTransfer,
                              uint64_t ui64SrcDevAddr, uint64_t ui64DstDevAddr);

/* The device address of a set's memory (0 for a set without memory). */
uint64_t GetDescriptorSetDeviceAddress(const struct DESCRIPTOR_SET* psSet);

VKAPI_ATTR void VKAPI_CALL vkCmdDispatch(VkCommandBuffer commandBuffer, uint32_t x, uint32_t y, uint32_t z);
VKAPI_ATTR void VKAPI_CALL vkCmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset);

#endif
