// Compute dispatch over compute pipeline records the test builds: the dispatch blocks of the uniform
// program, the kernel and the device's jobs, the indirect form with its PDS program and links, read
// from the CDM stream as the GPU reads it, and the stand-in firmware walking the submitted streams.
#include <gtest/gtest.h>

#include <vector>

#include "core/compute.h"
#include "core/device.h"
#include "android_test.h"
#include "cs_walker.h"
#include "pds/pds_indirect.h"
#include "pipeline_fixture.h"
#include "svcbridge_test.h"

namespace {

// A CDM stream's blocks, following both the pool's links (bit 31) and the links inside a compute
// stream (bit 30); the end word is its own block.
std::vector<std::vector<uint32_t>> WalkCdmBlocks(uint64_t addr, std::vector<uint64_t>* entered = nullptr) {
    std::vector<std::vector<uint32_t>> blocks;
    for (int guard = 0; guard < 4096; ++guard) {
        const uint32_t* w = CsWordAt(addr);
        if (!w) break;
        const bool poolLink = CsIsLinkWord(*w);
        const bool streamLink = (*w & 0xC0000000u) == 0x40000000u && (*w & ~0x400000FFu) == 0;
        if (poolLink || streamLink) {
            addr = (static_cast<uint64_t>(*w & 0xFFu) << 32) | (*CsWordAt(addr + 4) & ~3u);
            if (entered) entered->push_back(addr);
            continue;
        }
        if (CsIsCDMEnd(*w)) {
            blocks.push_back({*w});
            break;
        }
        const size_t n = (*w & (1u << 29)) ? 6 : 7;
        blocks.push_back(CsReadWords(addr, n));
        addr += 4 * n;
    }
    return blocks;
}

class DispatchTest : public PipelineFixture {
public:
    void Begin() {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
    }
    // A pipeline whose uniform program loads set 0 and the work-group counts.
    COMPUTE_PIPELINE* Pipeline(bool uniform = true) {
        UniformLayout u;
        u.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 1});
        u.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_2, 3, 4, 0, 0});
        return records_->Compute(Layout(), uniform ? &u : nullptr);
    }
    void Bind(COMPUTE_PIPELINE* p) {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, H(p));
        vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &sets_[0], 0, nullptr);
    }
    std::vector<std::vector<uint32_t>> EndAndWalk(std::vector<uint64_t>* entered = nullptr) {
        EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        const SUB_COMMAND* sc = CB()->psSubCommands;
        EXPECT_NE(sc, nullptr);
        return sc ? WalkCdmBlocks(sc->uPayload.sCompute.sControlStreamAddr, entered)
                  : std::vector<std::vector<uint32_t>>{};
    }
    static uint32_t PdsOf(const MEMORY& m) { return static_cast<uint32_t>(MemoryDevAddr(&m)); }
    // Submits the command buffer, waits, and gives the stand-in firmware's steps of CDM kicks.
    std::vector<SvcFirmwareStep> SubmitAndWaitForCdmSteps() {
        SvcTestFirmwareClearHistory();
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cb_, 0, nullptr};
        EXPECT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        EXPECT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
        std::vector<SvcFirmwareStep> steps;
        for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
            if (step.kick == "QLXKickCDM") steps.push_back(step);
        }
        return steps;
    }

    // The blocks every dispatch ends with and the ones that close the sub-command.
    std::vector<uint32_t> ConstLoad() const {
        return std::vector<uint32_t>(Device()->aui32ConstLoadKick, Device()->aui32ConstLoadKick + 7);
    }
    std::vector<std::vector<uint32_t>> Closing() const {
        const DEVICE_COMPUTE_PDS& b = Device()->sComputePDSB;
        const DEVICE_COMPUTE_PDS& a = Device()->sComputePDSA;
        return {{((b.ui32DataSizeDwords + 3) / 4) << 2, (b.ui32DataAddr & ~0xFu) | 0xAu, b.ui32CodeAddr & ~0xFu, 0, 0,
                 0, 8u << 27},
                {((a.ui32DataSizeDwords + 3) / 4) << 2 | 3u, (a.ui32DataAddr & ~0xFu) | 0x4u, a.ui32CodeAddr & ~0xFu, 0,
                 0, 0, 8u << 27},
                {0x80000000u}};
    }
    // The kernel block of the test's pipelines: first size 24 dwords (2 units), second 8 (2),
    // third 3 (1), data 10 dwords (3), 32 work-items in one full task.
    std::vector<uint32_t> Kernel(const COMPUTE_PIPELINE* p, uint32_t x, uint32_t y, uint32_t z) const {
        const SHADER_STATE& s = *p->psShaderState;
        return {(2u << 18) | (2u << 12) | (1u << 8) | (3u << 2) | 2u, (PdsOf(s.sComputePDSData) & ~0xFu) | 8u,
                PdsOf(s.asStage[0].sPrimaryPDSProgram) & ~0xFu, x, y, z, 31u << 18};
    }
    std::vector<uint32_t> Uniform(const COMPUTE_PIPELINE* p) const {
        const SHADER_STATE& s = *p->psShaderState;
        return {(1u << 18) | (((s.asStage[0].sUniformProgramInfo.ui32DataSize * 4 + 15) / 16) << 2),
                (static_cast<uint32_t>(CB()->ui64ComputeUniformDataAddress) & ~0xFu) | 2u,
                PdsOf(s.asStage[0].sUniformProgram) & ~0xFu, 0, 0, 0, 8u << 27};
    }
};

TEST_F(DispatchTest, DirectDispatchIsUniformKernelAndConstantLoadThenTheClosingJobs) {
    COMPUTE_PIPELINE* p = Pipeline();
    p->psShaderState->bUsesNumWorkGroups = 1;
    Begin();
    Bind(p);
    vkCmdDispatch(cb_, 1, 1, 1);
    const std::vector<uint32_t> uniform = Uniform(p);
    vkCmdDispatch(cb_, 5, 6, 7);
    const std::vector<uint32_t> uniform2 = Uniform(p);
    std::vector<std::vector<uint32_t>> want{uniform, Kernel(p, 0, 0, 0), ConstLoad(),
                                            uniform2, Kernel(p, 4, 5, 6), ConstLoad()};
    for (const auto& b : Closing()) want.push_back(b);
    EXPECT_EQ(EndAndWalk(), want);
    // The uniform data of the second dispatch names set 0 and the counts it wrote.
    const SHADER_STATE& s = *p->psShaderState;
    const std::vector<uint32_t> data = CsReadWords(Pds(CB()->ui64ComputeUniformDataAddress),
                                                   s.asStage[0].sUniformProgramInfo.ui32DataSize);
    const auto* set = reinterpret_cast<DESCRIPTOR_SET*>(sets_[0]);
    const uint64_t setAddr = GetDescriptorSetDeviceAddress(set) + 4ull * set->psLayout->asStageMemory[2].uPrimaryStart;
    EXPECT_EQ(data[0], static_cast<uint32_t>(setAddr));
    EXPECT_EQ(data[1], static_cast<uint32_t>(setAddr >> 32));
    EXPECT_EQ(CsReadWords((static_cast<uint64_t>(data[3]) << 32) | data[2], 3), (std::vector<uint32_t>{5, 6, 7}));
}

TEST_F(DispatchTest, WithoutSharedRegistersTheKernelBlockComesFirst) {
    COMPUTE_PIPELINE* p = Pipeline(false);
    Begin();
    Bind(p);
    vkCmdDispatch(cb_, 2, 1, 1);
    vkCmdDispatch(cb_, 0, 1, 1);  // an empty grid records nothing
    std::vector<std::vector<uint32_t>> want{Kernel(p, 1, 0, 0), ConstLoad()};
    for (const auto& b : Closing()) want.push_back(b);
    EXPECT_EQ(EndAndWalk(), want);
}

TEST_F(DispatchTest, IndirectDispatchRunsItsProgramAndLinksThroughTheKernelBlock) {
    for (bool uniform : {true, false}) {
        SCOPED_TRACE(uniform);
        COMPUTE_PIPELINE* p = Pipeline(uniform);
        Begin();
        Bind(p);
        vkCmdDispatchIndirect(cb_, buffer_, 8);  // 8-byte aligned, dword 2 of its 16-byte block
        std::vector<uint64_t> entered;
        const auto blocks = EndAndWalk(&entered);
        const size_t n = uniform ? 4 : 3;
        ASSERT_EQ(blocks.size(), n + 1 + 3);
        // The program's job: variant k = 2 of the dispatch programs, its data written for the
        // count address and the kernel block of the chunk.
        const PDS_PREASSEMBLED_PROGRAM& record = g_asPDSFirstFamilyPrograms[2 + 2];
        const std::vector<uint32_t>& job = blocks[0];
        EXPECT_EQ(job[0], ((record.ui32Temps * 64 + 0xF0) & ~0xFFu) | (((record.ui32DataWords * 4 + 15) >> 2) & ~3u) | 2u);
        EXPECT_EQ(job[1] & 0xFu, 2u);
        EXPECT_EQ(std::vector<uint32_t>(job.begin() + 3, job.end()), (std::vector<uint32_t>{0, 0, 0, 8u << 27}));
        EXPECT_EQ(CsReadWords(Pds(job[2]), record.ui32CodeWords),
                  std::vector<uint32_t>(record.pui32Code, record.pui32Code + record.ui32CodeWords));
        const uint32_t empty = Device()->ui32EmptyPDSAddr & ~0xFu;
        EXPECT_EQ(blocks[1], (std::vector<uint32_t>{7, empty | 2u, empty, 0, 0, 0, 8u << 27}));
        // The stream enters the chunk (at the kernel block when there is no uniform block) and
        // comes back right after its sixteen words.
        ASSERT_GE(entered.size(), 2u);
        const uint64_t kernelBlock = entered[0] + (uniform ? 28 : 0);
        if (uniform) {
            EXPECT_EQ(blocks[2], Uniform(p));
        }
        EXPECT_EQ(blocks[n - 1], Kernel(p, 0, 0, 0));
        PDS_DISPATCH_INDIRECT_PROGRAM want{};
        want.ui64ArgumentAddress = Addr(buffer_) + 8;
        want.ui64GroupCountAddress = kernelBlock + 12;
        want.aui64Word0Address[0] = want.aui64Word0Address[1] = want.aui64Word0Address[2] = kernelBlock;
        want.aui32Link[0] = 0x40000000u | static_cast<uint32_t>(entered[1] >> 32);
        want.aui32Link[1] = static_cast<uint32_t>(entered[1]);
        std::vector<uint32_t> data(record.ui32DataWords);
        PDSGenerateDispatchIndirectProgram(&want, data.data(), PDS_GENERATE_DATA_SEGMENT);
        EXPECT_EQ(CsReadWords(Pds(job[1] & ~0xFu), data.size()), data);
        EXPECT_EQ(blocks[n], ConstLoad());
        EXPECT_EQ(kernelBlock % 16, 0u);
    }
}

TEST_F(DispatchTest, SubmittedDispatchesAreWalkedToTheirEnd) {
    COMPUTE_PIPELINE* p = Pipeline();
    Begin();
    Bind(p);
    vkCmdDispatch(cb_, 4, 4, 1);
    vkCmdDispatchIndirect(cb_, buffer_, 16);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    bool walked = false;
    for (const SvcFirmwareStep& step : SubmitAndWaitForCdmSteps()) {
        walked = true;
        EXPECT_FALSE(step.streamFault);
        // uniform, kernel, constant load (twice), the indirect program and the empty job, and the
        // closing job B (job A counts as the stream's fence).
        EXPECT_EQ(step.dispatches, 9u);
    }
    EXPECT_TRUE(walked);
}

// Recording again takes the CDM kick's sync-op array the ended recording had; its one op is the
// new recording's update, and the submitted kick still runs to its end and signals it.
TEST_F(DispatchTest, ARecordingAgainReusesTheKicksSyncOpArray) {
    COMPUTE_PIPELINE* p = Pipeline();
    const LMCSRV_CLIENT_SYNC_PRIM_OP* first = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
        Begin();
        Bind(p);
        vkCmdDispatch(cb_, 4, 4, 1);
        ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        const CDM_KICK_DATA& k = CB()->psSubCommands->uPayload.sCompute.sCDMKick;
        ASSERT_NE(k.psSyncOps, nullptr);
        if (round == 0) first = k.psSyncOps;
        EXPECT_EQ(k.psSyncOps, first);
        EXPECT_EQ(CB()->ui32SpareCDMSyncOpsCount, 0u);
        ASSERT_EQ(k.ui32SyncOpCount, 1u);
        const LMCSRV_CLIENT_SYNC_PRIM_OP& op = k.psSyncOps[0];
        EXPECT_EQ(op.ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
        EXPECT_EQ(op.psSyncPrim, CB()->psSubCommands->psSyncList->psSyncPrim);
        EXPECT_EQ(op.ui32UpdateValue, static_cast<uint32_t>(OP_SYNC_DONE));
        const std::vector<SvcFirmwareStep> steps = SubmitAndWaitForCdmSteps();
        EXPECT_EQ(*op.psSyncPrim->pui32LinAddr, static_cast<uint32_t>(OP_SYNC_DONE));
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_FALSE(steps[0].streamFault);
    }
    // A reset that releases resources frees the kept array.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    EXPECT_EQ(CB()->ui32SpareCDMSyncOpsCount, 1u);
    ASSERT_EQ(vkResetCommandBuffer(cb_, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
    EXPECT_EQ(CB()->ui32SpareCDMSyncOpsCount, 0u);
}

// One dispatch of a recording: what it binds first (-1: keeps what is bound), the value of its
// four push-constant dwords (pushed when it changes) and its group counts.
struct DispatchStep {
    int pipeline, set;
    uint32_t push;
    uint32_t x, y, z;
};

// Each dispatch, whatever it binds or keeps, must run its own pipeline's programs with its own
// counts, over a data segment naming its set and push constants holding its values.
TEST_F(DispatchTest, EachDispatchGetsItsOwnWordsAfterAnyChange) {
    const UniformLayout u = PipelineRecords::VertexUniform();  // set 0 and the push constants
    COMPUTE_PIPELINE* pipelines[2] = {records_->Compute(Layout(), &u), records_->Compute(Layout(), &u)};
    const DispatchStep steps[] = {
        {0, 0, 7, 4, 4, 1},
        {-1, -1, 7, 2, 3, 4},  // other group counts
        {-1, -1, 9, 2, 3, 4},  // other push constants
        {-1, 1, 9, 2, 3, 4},   // other set
        {1, -1, 9, 2, 3, 4},   // other pipeline
        {0, 0, 11, 1, 1, 1},   // everything back, new push constants
        {-1, -1, 11, 1, 1, 1},
    };
    Begin();
    uint32_t pushed = 0;
    for (const DispatchStep& step : steps) {
        if (step.pipeline >= 0) vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, H(pipelines[step.pipeline]));
        if (step.set >= 0) {
            vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &sets_[step.set], 0, nullptr);
        }
        if (step.push != pushed) {
            const uint32_t push[4] = {step.push, step.push, step.push, step.push};
            vkCmdPushConstants(cb_, layout_, VK_SHADER_STAGE_COMPUTE_BIT, 0, 16, push);
            pushed = step.push;
        }
        vkCmdDispatch(cb_, step.x, step.y, step.z);
    }
    const auto blocks = EndAndWalk();
    const size_t n = sizeof(steps) / sizeof(steps[0]);
    ASSERT_EQ(blocks.size(), 3 * n + 3);
    int pipeline = 0, set = 0;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const DispatchStep& step = steps[i];
        if (step.pipeline >= 0) pipeline = step.pipeline;
        if (step.set >= 0) set = step.set;
        const COMPUTE_PIPELINE* p = pipelines[pipeline];
        const SHADER_STATE& s = *p->psShaderState;
        const std::vector<uint32_t>& uniform = blocks[3 * i];
        ASSERT_EQ(uniform.size(), 7u);
        EXPECT_EQ(uniform[2], PdsOf(s.asStage[0].sUniformProgram) & ~0xFu);
        EXPECT_EQ(blocks[3 * i + 1], Kernel(p, step.x - 1, step.y - 1, step.z - 1));
        EXPECT_EQ(blocks[3 * i + 2], ConstLoad());
        // The data segment the uniform job reads: the set from the compute stage's start, then the
        // address of the push constants (8 bytes in).
        const std::vector<uint32_t> data =
            CsReadWords(Pds(uniform[1] & ~0xFu), s.asStage[0].sUniformProgramInfo.ui32DataSize);
        ASSERT_GE(data.size(), 4u);
        const auto* bound = reinterpret_cast<DESCRIPTOR_SET*>(sets_[set]);
        const uint64_t setAddr =
            GetDescriptorSetDeviceAddress(bound) + 4ull * bound->psLayout->asStageMemory[2].uPrimaryStart;
        EXPECT_EQ(data[0], static_cast<uint32_t>(setAddr));
        EXPECT_EQ(data[1], static_cast<uint32_t>(setAddr >> 32));
        const uint64_t pushAddr = ((static_cast<uint64_t>(data[3]) << 32) | data[2]) - 8;
        EXPECT_EQ(CsReadWords(pushAddr, 4), std::vector<uint32_t>(4, step.push));
    }
}

// Direct and indirect dispatches of pipelines with and without a uniform program, interleaved:
// the indirect ones enter their chunk only at written blocks and leave the kernel's group words to
// their program, the direct ones carry their own counts.
TEST_F(DispatchTest, DirectAndIndirectDispatchesInterleavedKeepTheirOwnBlocks) {
    COMPUTE_PIPELINE* withUniform = Pipeline();
    COMPUTE_PIPELINE* without = Pipeline(false);
    struct Step {
        COMPUTE_PIPELINE* p;
        bool indirect;
        uint32_t x;
    };
    const Step steps[] = {{withUniform, false, 3}, {withUniform, true, 0}, {withUniform, false, 5},
                          {without, false, 2},     {without, true, 0},     {without, false, 6},
                          {withUniform, true, 0},  {withUniform, false, 4}};
    Begin();
    const COMPUTE_PIPELINE* bound = nullptr;
    for (const Step& step : steps) {
        if (step.p != bound) Bind(step.p);
        bound = step.p;
        if (step.indirect) {
            vkCmdDispatchIndirect(cb_, buffer_, 16);
        } else {
            vkCmdDispatch(cb_, step.x, 1, 1);
        }
    }
    std::vector<uint64_t> entered;
    const auto blocks = EndAndWalk(&entered);
    const uint32_t empty = Device()->ui32EmptyPDSAddr & ~0xFu;
    std::vector<std::vector<uint32_t>> want;
    std::vector<uint64_t> chunks;  // where each indirect dispatch's uniform block is or would be
    for (const Step& step : steps) {
        const bool uniform = step.p == withUniform;
        if (step.indirect) {
            // The program's job (its words are checked elsewhere) and the empty job; the walk
            // then enters the chunk, at its kernel block when it has no uniform block.
            ASSERT_LT(want.size(), blocks.size());
            want.push_back(blocks[want.size()]);
            want.push_back({7, empty | 2u, empty, 0, 0, 0, 8u << 27});
            ASSERT_LT(2 * chunks.size(), entered.size());
            chunks.push_back(entered[2 * chunks.size()] - (uniform ? 0 : 28));
        }
        if (uniform) {
            // Each bind builds a new data segment: what the segments hold is checked above.
            std::vector<uint32_t> u = Uniform(step.p);
            if (want.size() < blocks.size() && blocks[want.size()].size() == u.size()) {
                u[1] = (blocks[want.size()][1] & ~0xFu) | (u[1] & 0xFu);
            }
            want.push_back(u);
        }
        want.push_back(Kernel(step.p, step.indirect ? 0 : step.x - 1, 0, 0));
        want.push_back(ConstLoad());
    }
    for (const auto& b : Closing()) want.push_back(b);
    EXPECT_EQ(blocks, want);
    EXPECT_EQ(entered.size(), 2 * chunks.size());
    for (uint64_t chunk : chunks) EXPECT_EQ((chunk + 28) % 16, 0u);
}

// A pipeline bound again is read again: a pipeline destroyed and a new one made at its address
// must not get the blocks written for the old one, in the same recording or the next.
TEST_F(DispatchTest, APipelineBoundAgainIsReadAgain) {
    static const uint32_t kData[12] = {0xDA7B};
    for (bool uniform : {true, false}) {
        COMPUTE_PIPELINE* p = Pipeline(uniform);
        SHADER_STATE& s = *p->psShaderState;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "uniform " << uniform << " round " << round);
            ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
            Begin();
            std::vector<std::vector<uint32_t>> want;
            for (int bind = 0; bind < 2; ++bind) {
                Bind(p);
                vkCmdDispatch(cb_, 2, 1, 1);
                if (uniform) want.push_back(Uniform(p));
                want.push_back(Kernel(p, 1, 0, 0));
                want.push_back(ConstLoad());
                // Other kernel data (and another uniform program) at the same address.
                s.sComputePDSData = records_->Upload(records_->PDSHeap(), kData, sizeof(kData));
                if (uniform) records_->SetUniform(&s.asStage[0], PipelineRecords::VertexUniform());
            }
            for (const auto& b : Closing()) want.push_back(b);
            EXPECT_EQ(EndAndWalk(), want);
        }
    }
}

// Dispatches until the control stream needs a new drop, which the services refuse: the refusal
// is logged and becomes the recording's error, for the kept blocks' path and the indirect one.
TEST_F(DispatchTest, PoolFailuresDuringDispatchesBecomeTheRecordingsError) {
    for (bool indirect : {false, true}) {
        SCOPED_TRACE(indirect);
        LogErrorsAndWarnings();
        AndroidLogClear();
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
        Begin();
        Bind(Pipeline());
        vkCmdDispatch(cb_, 1, 1, 1);
        SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
        for (int i = 0; i < 20000 && CB()->eBuildError == VK_SUCCESS; ++i) {
            if (indirect) {
                vkCmdDispatchIndirect(cb_, buffer_, 16);
            } else {
                vkCmdDispatch(cb_, 2, 2, 1);
            }
        }
        SvcTestClearFaults();
        EXPECT_TRUE(Logged("Failed to get room in pool"));
        EXPECT_LT(CB()->eBuildError, 0);
        EXPECT_EQ(vkEndCommandBuffer(cb_), CB()->eBuildError);
    }
}

TEST_F(DispatchTest, DispatchWithoutAPipelineFailsTheRecording) {
    LogErrorsAndWarnings();
    Begin();
    vkCmdDispatch(cb_, 1, 1, 1);
    EXPECT_TRUE(Logged("A pipeline must be bound before dispatch is called"));
    EXPECT_EQ(CB()->psSubCommands, nullptr);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_INITIALIZATION_FAILED);
    Begin();
    Bind(Pipeline());
    vkCmdDispatchIndirect(cb_, buffer_, 2);  // not a dword
    EXPECT_TRUE(Logged("Indirect dispatch arguments at an unaligned or out-of-range address"));
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_F(DispatchTest, WriteCDMDispatchForExplicitKernels) {
    Begin();
    CDM_KERNEL_DESC k{};
    k.ui64UniformCodeAddress = 0x1230;
    k.ui64UniformDataAddress = 0x4560;
    k.ui32UniformDataDwords = 8;
    k.ui64KernelCodeAddress = 0x7890;
    k.ui64KernelDataAddress = 0xABC0;
    k.ui32KernelDataDwords = 12;
    k.ui32ThirdSize = 3;
    k.ui32SharedRegisterDwords = 40;
    k.ui32FirstSize = 50;
    k.ui32SecondSize = 4;
    k.aui32LocalSize[0] = k.aui32LocalSize[1] = k.aui32LocalSize[2] = 1;
    uint32_t space[7] = {};
    EXPECT_EQ(WriteCDMDispatch(CB(), &k, nullptr, space, 0, 0, 0, CDM_KERNEL_EXPLICIT_UNIFORM), 7);
    // 40 shared dwords: 3 units of 64 bytes; 3 registers units of 16 limit a task to 8 groups.
    EXPECT_EQ(std::vector<uint32_t>(space, space + 7),
              (std::vector<uint32_t>{(3u << 18) | (2u << 2), 0x4562u, 0x1230u, 0, 0, 0, 8u << 27}));
    EXPECT_EQ(WriteCDMDispatch(CB(), &k, nullptr, space, 63, 31, 0, CDM_KERNEL_EXPLICIT), 7);
    EXPECT_EQ(std::vector<uint32_t>(space, space + 7),
              (std::vector<uint32_t>{(4u << 18) | (1u << 12) | (1u << 8) | (3u << 2) | 2u, 0xABC0u, 0x7890u, 63, 31,
                                     0, 8u << 27}));
    const uint64_t counts = 0x12345678ACull;
    EXPECT_EQ(WriteCDMDispatch(CB(), &k, &counts, space, 0, 0, 0, CDM_KERNEL_EXPLICIT), 6);
    EXPECT_EQ(std::vector<uint32_t>(space, space + 6),
              (std::vector<uint32_t>{(1u << 29) | (4u << 18) | (1u << 12) | (1u << 8) | (3u << 2) | 2u, 0xABC0u,
                                     0x7890u, 0x12u, 0x345678ACu, 8u << 27}));
    k.ui32SharedRegisterDwords = 0;
    EXPECT_EQ(WriteCDMDispatch(CB(), &k, nullptr, space, 0, 0, 0, CDM_KERNEL_EXPLICIT_UNIFORM), 0);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
}

}  // namespace
