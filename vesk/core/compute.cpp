// Compute dispatch: every compute job is one CDM dispatch block written by WriteCDMDispatch from a
// row of values per kernel kind; a dispatch is the pipeline's uniform program, its kernel and the
// device's constant-load job. No lock: the command buffer is the caller's.
#include "core/compute.h"

#include <cstring>
#include <initializer_list>

#include "core/buffer.h"
#include "core/descriptor.h"
#include "core/device.h"
#include "core/pipeline.h"
#include "hwcommon/sizing.h"
#include "pds/pds_indirect.h"

#define VESK_SOURCE_PATH "vesk/core/compute"

namespace {

// The values a dispatch block is built from.
struct CdmJob {
    uint64_t ui64Data;  // PDS heap offsets
    uint64_t ui64Code;
    uint32_t ui32DataDwords;
    uint32_t ui32First;  // dwords
    uint32_t ui32Second;
    uint32_t ui32Third;
    uint32_t ui32WorkGroupSize;
    uint32_t ui32SharedDwords;
    uint32_t bPackingFlag;
    uint32_t ui32Word1Kind;  // low bits of word 1
    bool bUniform;           // nothing is written when the first size gives 0 units
};

uint32_t Ceil(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit; }

// The task-packing result for a work-group size; the size may be rounded up by the call.
uint32_t Packing(uint32_t* size, uint32_t sharedDwords, uint32_t maxTasks, uint32_t flag) {
    WORKGROUP_PACKING p{*size, 0, 0, 0, Ceil(sharedDwords * 4, 64), sharedDwords, WORKGROUP_NO_INSTANCE_LIMIT,
                        0, maxTasks, 0};
    CalculateWorkGroupsPerTask(&p, flag);
    *size = p.ui32Size;
    return p.ui32Result;
}

bool JobOfKind(COMMAND_BUFFER* cb, const CDM_KERNEL_DESC* k, uint32_t kind, CdmJob* job) {
    const DEVICE* device = cb->sObject.psDevice;
    const COMPUTE_PIPELINE* p = cb->psComputePipeline;
    const SHADER_STATE* ss = p ? p->psShaderState : nullptr;
    const PIPELINE_STAGE_STATE* st = ss ? &ss->asStage[0] : nullptr;
    switch (kind) {
    case CDM_KERNEL_PIPELINE:
        if (!ss) return false;
        *job = {MemoryDevAddr(&ss->sComputePDSData), MemoryDevAddr(&st->sPrimaryPDSProgram),
                st->sPrimaryPDSProgramInfo.ui32DataSize, st->ui32SharedSize, st->ui32PrimAttrCount,
                st->sPrimaryPDSProgramInfo.ui32PDSTemps,
                ss->aui32WorkGroupSize[0] * ss->aui32WorkGroupSize[1] * ss->aui32WorkGroupSize[2],
                st->ui32SecAttrCount, 1, 0x8, false};
        return true;
    case CDM_KERNEL_EXPLICIT:
        if (!k) return false;
        *job = {k->ui64KernelDataAddress, k->ui64KernelCodeAddress, k->ui32KernelDataDwords, k->ui32FirstSize,
                k->ui32SecondSize, k->ui32ThirdSize, k->aui32LocalSize[0] * k->aui32LocalSize[1] * k->aui32LocalSize[2],
                k->ui32SharedRegisterDwords, 1, 0x0, false};
        return true;
    case CDM_KERNEL_PIPELINE_UNIFORM:
        if (!ss) return false;
        *job = {cb->ui64ComputeUniformDataAddress, MemoryDevAddr(&st->sUniformProgram),
                st->sUniformProgramInfo.ui32DataSize, st->ui32SecAttrCount, 0, 0, 1, st->ui32SecAttrCount, 0, 0x2,
                true};
        // Without a uniform program there is nothing to run.
        if (!MemoryPresent(&st->sUniformProgram)) job->ui32First = 0;
        return true;
    case CDM_KERNEL_EXPLICIT_UNIFORM:
        if (!k) return false;
        *job = {k->ui64UniformDataAddress, k->ui64UniformCodeAddress, k->ui32UniformDataDwords,
                k->ui32SharedRegisterDwords, 0, 0, 1, k->ui32SharedRegisterDwords, 0, 0x2, true};
        return true;
    case CDM_KERNEL_DEVICE_PROGRAM_B:
    case CDM_KERNEL_DEVICE_PROGRAM_A: {
        const DEVICE_COMPUTE_PDS& d = kind == CDM_KERNEL_DEVICE_PROGRAM_B ? device->sComputePDSB : device->sComputePDSA;
        *job = {d.ui32DataAddr, d.ui32CodeAddr, d.ui32DataSizeDwords, 0, 0, 0, 1, 0, 0,
                kind == CDM_KERNEL_DEVICE_PROGRAM_B ? 0xAu : 0x4u, false};
        return true;
    }
    default:
        VESK_ASSERT_FAIL("Invalid kernel type");
        return false;
    }
}

VkResult PoolFailure(COMMAND_BUFFER* cb, VkResult result, const char* function) {
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, function, "Failed to get room in pool");
    VeskCommandBufferSetError(cb, result);
    return result;
}

// The compute stage's uniform data segment when the dispatch needs a new one: another pipeline,
// a set it reads bound again, new push constants (a new copy has a new address, which the segment
// carries) or, for a kernel that reads them, the work-group counts.
bool MapComputeDescriptors(COMMAND_BUFFER* cb, const COMPUTE_MAPPING_INFO& info, bool pushed) {
    const COMPUTE_PIPELINE* p = cb->psComputePipeline;
    const uint32_t sets = p->psLayout ? p->psLayout->aui32SetMask[MAPPING_STAGE_COMPUTE] : 0;
    // A pipeline bound again may be a new one at the address of the one the kept blocks are of.
    if (cb->bComputePipelineDirty) cb->sKeptDispatch.psShaderState = nullptr;
    VkResult result = VK_SUCCESS;
    if (p->psShaderState->bUsesNumWorkGroups) {
        result = SetupDescriptorMappings(cb, MAPPING_STAGE_COMPUTE, VESK_BIND_POINT_COMPUTE, &info);
    } else if ((cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_COMPUTE] & sets) || cb->bComputePipelineDirty || pushed) {
        result = SetupDescriptorMappings(cb, MAPPING_STAGE_COMPUTE, VESK_BIND_POINT_COMPUTE, nullptr);
    } else {
        return true;
    }
    if (result != VK_SUCCESS) {
        VeskCommandBufferSetError(cb, result);
        return false;
    }
    cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_COMPUTE] &= ~sets;
    cb->bComputePipelineDirty = 0;
    return true;
}

// Steps shared by both dispatch commands: the guard, the pipeline, the sub-command, the push
// constants and the uniform data segment. False when the dispatch records nothing.
bool PrepareDispatch(COMMAND_BUFFER* cb, const char* function, const COMPUTE_MAPPING_INFO& info) {
    if (!VeskCommandBufferRecording(cb, function)) return false;
    if (cb->sCurrentRenderPassInfo.psRenderPass) {
        // Its compute sub-command would end the pass's graphics one in the middle of the pass.
        RefuseRecording(cb, function, "Dispatch inside a render pass");
        return false;
    }
    const COMPUTE_PIPELINE* p = cb->psComputePipeline;
    if (!p || !p->psShaderState) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, function,
                        "<VeskAssert> (%s) A pipeline must be bound before dispatch is called", "psPipeline");
        VeskCommandBufferSetError(cb, VK_ERROR_INITIALIZATION_FAILED);
        return false;
    }
    // Dispatches in a row stay in the open compute sub-command.
    if (EnsureSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE) != VK_SUCCESS) return false;
    const uint32_t pushStages = p->psLayout ? p->psLayout->uPushConstantStageFlags & VESK_PUSH_STAGE_COMPUTE : 0;
    const bool pushed = (cb->ui32PushConstantDirtyStages & pushStages) != 0;
    if (pushed) {
        const VkResult result = UploadPushConstants(cb, pushStages);
        if (result != VK_SUCCESS) {
            PoolFailure(cb, result, function);
            return false;
        }
    }
    return MapComputeDescriptors(cb, info, pushed);
}

}  // namespace

int32_t WriteCDMDispatch(COMMAND_BUFFER* psCommandBuffer, const CDM_KERNEL_DESC* psKernel,
                         const uint64_t* pui64CountAddress, uint32_t* pui32Space, uint32_t ui32XMinus1,
                         uint32_t ui32YMinus1, uint32_t ui32ZMinus1, uint32_t ui32Kind) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    CdmJob job;
    if (!JobOfKind(cb, psKernel, ui32Kind, &job)) return 0;
    const uint32_t firstUnits = Ceil(job.ui32First * 4, 64);
    if (job.bUniform && firstUnits == 0) return 0;
    const bool indirect = pui64CountAddress != nullptr;
    const uint32_t count = indirect ? CDM_DISPATCH_INDIRECT_WORDS : CDM_DISPATCH_WORDS;
    uint32_t* w = pui32Space;
    if (!w) {
        const VkResult result =
            VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, count, &w, nullptr);
        if (result != VK_SUCCESS) return PoolFailure(cb, result, "WriteCDMDispatch");
    }
    const bool kernel = ui32Kind == CDM_KERNEL_PIPELINE || ui32Kind == CDM_KERNEL_EXPLICIT ||
                        ui32Kind == CDM_KERNEL_DEVICE_PROGRAM_A;
    w[0] = kCdmFirstSize.Trunc(firstUnits) | kCdmSecondSize.Trunc(Ceil(job.ui32Second * 4, 16)) |
           kCdmThirdSize.Trunc(Ceil(job.ui32Third, 16)) | kCdmDataSize.Trunc(Ceil(job.ui32DataDwords * 4, 16)) |
           (kernel ? kCdmKernelBit : 0) | (ui32Kind == CDM_KERNEL_DEVICE_PROGRAM_A ? kCdmDeviceProgramABit : 0) |
           (indirect ? kCdmIndirectBit : 0);
    w[1] = (static_cast<uint32_t>(job.ui64Data) & ~0xFu) | job.ui32Word1Kind;
    w[2] = static_cast<uint32_t>(job.ui64Code) & ~0xFu;
    if (indirect) {
        w[3] = static_cast<uint32_t>(*pui64CountAddress >> 32) & 0xFFu;
        w[4] = static_cast<uint32_t>(*pui64CountAddress) & ~3u;
    } else {
        w[3] = ui32XMinus1;
        w[4] = ui32YMinus1;
        w[5] = ui32ZMinus1;
    }
    uint32_t size = job.ui32WorkGroupSize ? job.ui32WorkGroupSize : 1;
    const uint32_t packing = Packing(&size, job.ui32SharedDwords, 6, job.bPackingFlag);
    w[count - 1] = kCdmWorkGroupSize.Trunc(size - 1) | kCdmTaskPacking.Trunc(packing);
    return static_cast<int32_t>(count);
}

VkResult AddCDMDeallocProgram(COMMAND_BUFFER* psCommandBuffer) {
    for (uint32_t kind : {CDM_KERNEL_DEVICE_PROGRAM_B, CDM_KERNEL_DEVICE_PROGRAM_A}) {
        const int32_t written = WriteCDMDispatch(psCommandBuffer, nullptr, nullptr, nullptr, 0, 0, 0, kind);
        if (written < 0) return static_cast<VkResult>(written);
    }
    return VK_SUCCESS;
}

uint64_t GetDescriptorSetDeviceAddress(const DESCRIPTOR_SET* psSet) {
    return psSet ? psSet->ui64DevAddr : 0;
}

namespace {

static_assert(2 * CDM_DISPATCH_WORDS + CONST_LOAD_KICK_WORDS <= CDM_KEPT_DISPATCH_MAX_WORDS, "kept dispatch words");

// The blocks of a dispatch of the bound pipeline over its current uniform data segment, built
// again only when either differs from what the kept ones were built from.
const CDM_KEPT_DISPATCH& KeptDispatch(COMMAND_BUFFER* cb) {
    CDM_KEPT_DISPATCH& k = cb->sKeptDispatch;
    const SHADER_STATE* ss = cb->psComputePipeline->psShaderState;
    if (k.psShaderState == ss && k.ui64UniformDataAddress == cb->ui64ComputeUniformDataAddress) return k;
    uint32_t n = static_cast<uint32_t>(
        WriteCDMDispatch(cb, nullptr, nullptr, k.aui32Words, 0, 0, 0, CDM_KERNEL_PIPELINE_UNIFORM));
    k.ui32KernelWord = n;
    n += static_cast<uint32_t>(WriteCDMDispatch(cb, nullptr, nullptr, k.aui32Words + n, 0, 0, 0, CDM_KERNEL_PIPELINE));
    std::memcpy(k.aui32Words + n, cb->sObject.psDevice->aui32ConstLoadKick, sizeof(uint32_t) * CONST_LOAD_KICK_WORDS);
    k.ui32Words = n + CONST_LOAD_KICK_WORDS;
    k.psShaderState = ss;
    k.ui64UniformDataAddress = cb->ui64ComputeUniformDataAddress;
    return k;
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdDispatch(VkCommandBuffer commandBuffer, uint32_t x, uint32_t y, uint32_t z) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    // An empty grid runs nothing; its group words (count - 1) could not even say so.
    if (x == 0 || y == 0 || z == 0) {
        VeskCommandBufferRecording(cb, __func__);
        return;
    }
    if (!PrepareDispatch(cb, __func__, COMPUTE_MAPPING_INFO{0, x, y, z})) return;
    // The kept uniform job (when it has one), kernel and constant-load job in one request, with
    // this dispatch's group counts.
    const CDM_KEPT_DISPATCH& k = KeptDispatch(cb);
    uint32_t* w = nullptr;
    const VkResult result =
        VeskBufferGetSpaceInDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, k.ui32Words, &w, nullptr);
    if (result != VK_SUCCESS) {
        PoolFailure(cb, result, __func__);
        return;
    }
    std::memcpy(w, k.aui32Words, sizeof(uint32_t) * k.ui32Words);
    uint32_t* groups = w + k.ui32KernelWord + 3;
    groups[0] = x - 1;
    groups[1] = y - 1;
    groups[2] = z - 1;
}

namespace {

// vkCmdDispatchIndirect's blocks: a one-group job runs a PDS program that reads the group counts
// and writes them into the kernel block of a chunk in pool row 0, which the stream links to and
// which links back to the constant-load job; the stream's words are one request.
VkResult WriteIndirectDispatch(COMMAND_BUFFER* cb, uint64_t countAddress) {
    const char* function = "WriteCDMDispatchIndirectERN58211";
    POOL_USAGE* usage = &cb->sPoolUsage;
    uint32_t* P = nullptr;
    uint32_t* Q = nullptr;
    uint64_t Pa = 0, Qa = 0;
    VkResult result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_CONTROL_STREAM, 0,
                                                 CDM_INDIRECT_STREAM_WORDS + CONST_LOAD_KICK_WORDS, &P, &Pa);
    if (result == VK_SUCCESS) result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_STATE, 0, CDM_INDIRECT_CHUNK_DWORDS, &Q, &Qa);
    if (result != VK_SUCCESS) return PoolFailure(cb, result, function);
    uint32_t* q = Q + 1;
    const uint64_t qa = Qa + 4;
    const uint64_t kernelBlock = qa + 4 * CDM_DISPATCH_WORDS;
    const uint64_t after = Pa + 4 * CDM_INDIRECT_STREAM_WORDS;

    PDS_DISPATCH_INDIRECT_PROGRAM program{};
    program.ui64ArgumentAddress = countAddress;
    program.ui64GroupCountAddress = kernelBlock + 12;
    program.aui64Word0Address[0] = program.aui64Word0Address[1] = program.aui64Word0Address[2] = kernelBlock;
    program.aui32Link[0] = CDM_STREAM_LINK_WORD0(after);
    program.aui32Link[1] = CDM_STREAM_LINK_WORD1(after);
    PDSGenerateDispatchIndirectProgram(&program, nullptr, PDS_GENERATE_SIZES);
    if (!program.psProgram) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, function,
                        "Indirect dispatch arguments at an unaligned or out-of-range address");
        VeskCommandBufferSetError(cb, VK_ERROR_FEATURE_NOT_PRESENT);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    const PDS_PREASSEMBLED_PROGRAM& record = *program.psProgram;
    uint32_t* code = nullptr;
    uint32_t* data = nullptr;
    uint64_t codeAddr = 0, dataAddr = 0;
    result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_PDS, 0, record.ui32CodeWords, &code, &codeAddr);
    if (result == VK_SUCCESS) result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_PDS, 0, record.ui32DataWords, &data, &dataAddr);
    if (result != VK_SUCCESS) return PoolFailure(cb, result, function);
    PDSGenerateDispatchIndirectProgram(&program, code, PDS_GENERATE_CODE_SEGMENT);
    PDSGenerateDispatchIndirectProgram(&program, data, PDS_GENERATE_DATA_SEGMENT);

    uint32_t one = 1;
    const uint32_t packing = kCdmTaskPacking.Trunc(Packing(&one, 0, 0, 0));
    // The program's one-group job, then one of the device's empty program, then the link.
    const uint32_t programWords[CDM_DISPATCH_WORDS] = {
        ((record.ui32Temps * 64 + 0xF0) & ~0xFFu) | (((record.ui32DataWords * 4 + 15) >> 2) & 0x3FFFFFFCu) | kCdmKernelBit,
        (static_cast<uint32_t>(dataAddr) & ~0xFu) | 0x2u, static_cast<uint32_t>(codeAddr) & ~0xFu, 0, 0, 0, packing};
    const uint32_t empty = cb->sObject.psDevice->ui32EmptyPDSAddr & ~0xFu;
    const uint32_t emptyWords[CDM_DISPATCH_WORDS] = {7, empty | 0x2u, empty, 0, 0, 0, packing};
    for (uint32_t i = 0; i < CDM_DISPATCH_WORDS; ++i) {
        P[i] = programWords[i];
        P[CDM_DISPATCH_WORDS + i] = emptyWords[i];
    }
    // The uniform block, the kernel block (whose group words the program fills) and the link back
    // to the words after the sixteen: the kept blocks end at the kernel block's place. Without a
    // uniform block the stream enters at the kernel block, so it never runs unwritten words.
    const CDM_KEPT_DISPATCH& kept = KeptDispatch(cb);
    const uint32_t blockWords = kept.ui32KernelWord + CDM_DISPATCH_WORDS;
    std::memcpy(q + 2 * CDM_DISPATCH_WORDS - blockWords, kept.aui32Words, sizeof(uint32_t) * blockWords);
    q[2 * CDM_DISPATCH_WORDS] = CDM_STREAM_LINK_WORD0(after);
    q[2 * CDM_DISPATCH_WORDS + 1] = CDM_STREAM_LINK_WORD1(after);
    const uint64_t entry = kept.ui32KernelWord > 0 ? qa : kernelBlock;
    P[2 * CDM_DISPATCH_WORDS] = CDM_STREAM_LINK_WORD0(entry);
    P[2 * CDM_DISPATCH_WORDS + 1] = CDM_STREAM_LINK_WORD1(entry);
    std::memcpy(P + CDM_INDIRECT_STREAM_WORDS, kept.aui32Words + blockWords, sizeof(uint32_t) * CONST_LOAD_KICK_WORDS);
    return VK_SUCCESS;
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset) {
    auto* cb = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    auto* psBuffer = VeskFromHandle<BUFFER>(buffer);
    VESK_ASSERT_TYPE(psBuffer, OBJECT_TYPE_BUFFER);
    const uint64_t countAddress = psBuffer->sObject.sVirtAddr.uiAddr + offset;
    if (!PrepareDispatch(cb, "WriteCDMDispatchIndirectERN58211", COMPUTE_MAPPING_INFO{countAddress, 0, 0, 0})) return;
    WriteIndirectDispatch(cb, countAddress);
}
