// Synchronisation across command buffers and batches, through the Khronos loader: a wait on an
// event the host sets, and a pipeline barrier, order the queue's later work on every engine their
// stage masks name, whichever command buffer, batch or submission that work comes from. The
// firmware is stepped by hand, so "held" means that every kick that could run has run: a draw's
// occlusion query is still unavailable, a dispatch's compute kick has not run and a copy's bytes
// are not written until the event is set.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/pipeline.h"
#include "loader_fixture.h"
#include "pipeline_records.h"
#include "svcbridge_test.h"
#include "watchdog.h"

namespace {

enum class Work { kDraw, kDispatch, kCopy };

const char* Name(Work w) {
    switch (w) {
    case Work::kDraw:
        return "draw";
    case Work::kDispatch:
        return "dispatch";
    case Work::kCopy:
        return "copy";
    }
    return "?";
}

// Where the wait or barrier stands relative to the work it must order.
enum class Place {
    kSameCommandBuffer,      // one command buffer: the wait, then the work
    kEarlierCommandBuffer,   // the wait's command buffer, then the work's, in one batch
    kSecondaryOfEarlier,     // as above, the wait recorded in a secondary the first one executes
    kEarlierBatch,           // two batches of one vkQueueSubmit
    kEarlierSubmit,          // two vkQueueSubmit calls
};

const char* Name(Place p) {
    switch (p) {
    case Place::kSameCommandBuffer:
        return "same command buffer";
    case Place::kEarlierCommandBuffer:
        return "earlier command buffer";
    case Place::kSecondaryOfEarlier:
        return "secondary of an earlier command buffer";
    case Place::kEarlierBatch:
        return "earlier batch";
    case Place::kEarlierSubmit:
        return "earlier submit";
    }
    return "?";
}

constexpr Place kPlaces[] = {Place::kSameCommandBuffer, Place::kEarlierCommandBuffer, Place::kSecondaryOfEarlier,
                             Place::kEarlierBatch, Place::kEarlierSubmit};

class LoaderSyncTest : public LoaderDeviceFixture {
protected:
    static constexpr uint32_t kQueries = 128;
    static constexpr uint32_t kCopyBytes = 64;
    static constexpr uint8_t kUnwritten = 0xEE;
    static constexpr uint32_t kHeldQuery = kQueries - 1;  // the held pass's in the barrier cases

    void SetUp() override {
        LoaderDeviceFixture::SetUp();
        ASSERT_NE(device_, nullptr);
        const DEVICE* device = reinterpret_cast<const DEVICE*>(device_);
        records_.reset(new PipelineRecords(device->hGeneralHeap, device->hPDSHeap));
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS,
                                             nullptr};
        ASSERT_NO_FATAL_FAILURE(OneSetLayout({binding}, &setLayout_, &layout_));
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
        VkDescriptorPoolCreateInfo dinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 1, &size};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &dinfo, nullptr, &descriptorPool_), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 1,
                                          &setLayout_};
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set_), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(
            4096, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertices_, &verticesMemory_));
        VkDescriptorBufferInfo ub{vertices_, 0, 256};
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, 0, 0, 1,
                                   VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &ub, nullptr};
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
        graphics_ = records_->Graphics(reinterpret_cast<PIPELINE_LAYOUT*>(layout_));
        compute_ = records_->Compute(reinterpret_cast<PIPELINE_LAYOUT*>(layout_), nullptr);

        ASSERT_NO_FATAL_FAILURE(ColourTargetWithPass(0, &target_));
        VkQueryPoolCreateInfo qinfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION,
                                    kQueries, 0};
        ASSERT_EQ(vkCreateQueryPool(device_, &qinfo, nullptr, &queries_), VK_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                              VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                     &copy_[i], &copyMemory_[i]));
            ASSERT_EQ(vkMapMemory(device_, copyMemory_[i], 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&bytes_[i])),
                      VK_SUCCESS);
        }
        for (uint32_t i = 0; i < 256; ++i) bytes_[0][i] = static_cast<uint8_t>(i * 7 + 1);

        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                      VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &cinfo, cmds_), VK_SUCCESS);
        cinfo.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
        cinfo.commandBufferCount = 1;
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &cinfo, &secondary_), VK_SUCCESS);
        gate_ = NewEvent();
        SvcTestFirmwareSetManual(true);
    }
    void TearDown() override {
        if (device_) {
            // Whatever a failed test left held is released before the idle wait.
            for (VkEvent e : events_) vkSetEvent(device_, e);
            SvcTestFirmwareSetManual(false);
            vkDeviceWaitIdle(device_);
            DestroyObjects();
        } else {
            SvcTestFirmwareSetManual(false);
        }
        records_.reset();
        LoaderDeviceFixture::TearDown();
    }
    // Destroys what SetUp made on the device, leaving the device.
    void DestroyObjects() {
        for (VkEvent e : events_) vkDestroyEvent(device_, e, nullptr);
        events_.clear();
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        pool_ = VK_NULL_HANDLE;
        for (int i = 0; i < 2; ++i) {
            if (copyMemory_[i]) vkFreeMemory(device_, copyMemory_[i], nullptr);
            vkDestroyBuffer(device_, copy_[i], nullptr);
        }
        vkDestroyQueryPool(device_, queries_, nullptr);
        DestroyColourTarget(&target_);
        vkDestroyBuffer(device_, vertices_, nullptr);
        if (verticesMemory_) vkFreeMemory(device_, verticesMemory_, nullptr);
        vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
        vkDestroyPipelineLayout(device_, layout_, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        records_.reset();
    }

    VkEvent NewEvent() {
        VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateEvent(device_, &info, nullptr, &e), VK_SUCCESS);
        events_.push_back(e);
        return e;
    }
    static void Begin(VkCommandBuffer cmd) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    }
    void WaitGate(VkCommandBuffer cmd, VkPipelineStageFlags dst) const {
        vkCmdWaitEvents(cmd, 1, &gate_, VK_PIPELINE_STAGE_HOST_BIT, dst, 0, nullptr, 0, nullptr, 0, nullptr);
    }
    // Begins a fresh piece of work: a query of its own (a new pool's queries are unavailable), the
    // copy's destination unwritten, the firmware's history empty.
    void NextWork() {
        ++query_;
        ASSERT_LT(query_, kHeldQuery);
        std::memset(bytes_[1], kUnwritten, 256);
        SvcTestFirmwareClearHistory();
    }
    // A draw in the pass with the current query around it, a dispatch, or a copy of kCopyBytes.
    void RecordWork(VkCommandBuffer cmd, Work work) const {
        switch (work) {
        case Work::kDraw:
            RecordPass(cmd, query_, VK_NULL_HANDLE, 0, 0);
            break;
        case Work::kDispatch:
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, reinterpret_cast<VkPipeline>(compute_));
            vkCmdDispatch(cmd, 1, 1, 1);
            break;
        case Work::kCopy: {
            const VkBufferCopy region{0, 0, kCopyBytes};
            vkCmdCopyBuffer(cmd, copy_[0], copy_[1], 1, &region);
            break;
        }
        }
    }
    // Whether the current work has run: the draw's query is available, the dispatch's compute kick
    // has run, the copy's bytes are written (and none of them only in part).
    bool Ran(Work work) const {
        switch (work) {
        case Work::kDraw:
            return QueryAvailable(query_);
        case Work::kDispatch: {
            const uint32_t ran = DispatchesRun();
            EXPECT_LE(ran, 1u);
            return ran == 1;
        }
        case Work::kCopy: {
            const bool written = std::memcmp(bytes_[1], bytes_[0], kCopyBytes) == 0;
            if (!written) {
                for (uint32_t i = 0; i < kCopyBytes; ++i) EXPECT_EQ(bytes_[1][i], kUnwritten) << "byte " << i;
            }
            return written;
        }
        }
        return false;
    }
    // The dispatches' compute kicks the firmware ran since NextWork, each with its dispatch.
    static uint32_t DispatchesRun() {
        uint32_t ran = 0;
        for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
            if (step.kick != "QLXKickCDM") continue;
            EXPECT_FALSE(step.streamFault);
            EXPECT_GT(step.dispatches, 0u);
            ++ran;
        }
        return ran;
    }
    // Whether the query reads available, with its availability word to match.
    bool QueryAvailable(uint32_t query) const {
        uint32_t result[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        const VkResult r = vkGetQueryPoolResults(device_, queries_, query, 1, sizeof(result), result, 8,
                                                 VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
        EXPECT_TRUE(r == VK_SUCCESS || r == VK_NOT_READY) << r;
        EXPECT_EQ(result[1], r == VK_SUCCESS ? 1u : 0u);
        return r == VK_SUCCESS;
    }
    // A pass with one draw: a wait for the event inside it (none when null) and the query around
    // the draw (none when kNoQuery).
    static constexpr uint32_t kNoQuery = UINT32_MAX;
    void RecordPass(VkCommandBuffer cmd, uint32_t query, VkEvent event, VkPipelineStageFlags src,
                    VkPipelineStageFlags dst) const {
        VkClearValue clear{};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, target_.pass, target_.framebuffer,
                                 {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
        if (event) vkCmdWaitEvents(cmd, 1, &event, src, dst, 0, nullptr, 0, nullptr, 0, nullptr);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipeline>(graphics_));
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vertices_, &offset);
        if (query != kNoQuery) vkCmdBeginQuery(cmd, queries_, query, 0);
        vkCmdDraw(cmd, 3, 1, 0, 0);
        if (query != kNoQuery) vkCmdEndQuery(cmd, queries_, query);
        vkCmdEndRenderPass(cmd);
    }
    // A pass that waits for the gate inside it, with the query around its draw: the wait holds the
    // pass's kick only, and behind it the query's availability and the transfers queued after that.
    void RecordHeldPass(VkCommandBuffer cmd, uint32_t query) const {
        RecordPass(cmd, query, gate_, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT);
    }
    // The passes whose 3D half the firmware ran since NextWork.
    static uint32_t PassesRun() {
        uint32_t ran = 0;
        for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) ran += step.kick == "QLXKickTA" && step.half == 1;
        return ran;
    }
    // A pass of the secondary contents, whose secondary waits for the event (colour output to dst)
    // inside it.
    void RecordPassWaitingInASecondary(VkCommandBuffer cmd, VkEvent event, VkPipelineStageFlags dst) const {
        VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr, target_.pass, 0,
                                               target_.framebuffer, VK_FALSE, 0, 0};
        VkCommandBufferBeginInfo sbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                        VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inherit};
        ASSERT_EQ(vkBeginCommandBuffer(secondary_, &sbegin), VK_SUCCESS);
        vkCmdWaitEvents(secondary_, 1, &event, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, dst, 0, nullptr, 0,
                        nullptr, 0, nullptr);
        ASSERT_EQ(vkEndCommandBuffer(secondary_), VK_SUCCESS);
        VkClearValue clear{};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, target_.pass, target_.framebuffer,
                                 {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
        vkCmdExecuteCommands(cmd, 1, &secondary_);
        vkCmdEndRenderPass(cmd);
    }
    // Submits the command buffers as the place says: in one batch, in two batches of one submit,
    // or in two submits.
    void Submit(Place place, uint32_t count) const {
        if (place == Place::kEarlierBatch || place == Place::kEarlierSubmit) {
            ASSERT_EQ(count, 2u);
            VkSubmitInfo infos[2] = {
                {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmds_[0], 0, nullptr},
                {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmds_[1], 0, nullptr}};
            if (place == Place::kEarlierBatch) {
                ASSERT_EQ(vkQueueSubmit(queue_, 2, infos, VK_NULL_HANDLE), VK_SUCCESS);
            } else {
                ASSERT_EQ(vkQueueSubmit(queue_, 1, &infos[0], VK_NULL_HANDLE), VK_SUCCESS);
                ASSERT_EQ(vkQueueSubmit(queue_, 1, &infos[1], VK_NULL_HANDLE), VK_SUCCESS);
            }
            return;
        }
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, count, cmds_, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    }
    // Records the wait on the gate (dst stages) where the place puts it, and `work` after it;
    // returns how many of cmds_ hold the recording.
    uint32_t RecordWaitThenWork(Place place, VkPipelineStageFlags dst, Work work) {
        Begin(cmds_[0]);
        if (place == Place::kSecondaryOfEarlier) {
            VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr,
                                                   VK_NULL_HANDLE, 0, VK_NULL_HANDLE, VK_FALSE, 0, 0};
            VkCommandBufferBeginInfo sbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, &inherit};
            EXPECT_EQ(vkBeginCommandBuffer(secondary_, &sbegin), VK_SUCCESS);
            WaitGate(secondary_, dst);
            EXPECT_EQ(vkEndCommandBuffer(secondary_), VK_SUCCESS);
            vkCmdExecuteCommands(cmds_[0], 1, &secondary_);
        } else {
            WaitGate(cmds_[0], dst);
        }
        if (place == Place::kSameCommandBuffer) {
            RecordWork(cmds_[0], work);
            EXPECT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
            return 1;
        }
        EXPECT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
        Begin(cmds_[1]);
        RecordWork(cmds_[1], work);
        EXPECT_EQ(vkEndCommandBuffer(cmds_[1]), VK_SUCCESS);
        return 2;
    }

    std::unique_ptr<PipelineRecords> records_;
    GRAPHICS_PIPELINE* graphics_ = nullptr;
    COMPUTE_PIPELINE* compute_ = nullptr;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkBuffer vertices_ = VK_NULL_HANDLE;
    VkDeviceMemory verticesMemory_ = VK_NULL_HANDLE;
    ColourTarget target_;
    VkQueryPool queries_ = VK_NULL_HANDLE;
    uint32_t query_ = 0;  // query 0 is never used
    VkBuffer copy_[2] = {};  // source and destination of the copy
    VkDeviceMemory copyMemory_[2] = {};
    uint8_t* bytes_[2] = {};
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmds_[2] = {};
    VkCommandBuffer secondary_ = VK_NULL_HANDLE;
    VkEvent gate_ = VK_NULL_HANDLE;
    std::vector<VkEvent> events_;
};

// A wait on an event the host sets holds the work its destination stages name until the event is
// set, wherever the work stands after it in the queue: in its command buffer, in a later command
// buffer of the batch, behind a secondary that recorded the wait, in a later batch or submission.
TEST_F(LoaderSyncTest, AHostEventWaitHoldsLaterWorkOfTheStagesItNames) {
    const struct {
        Work work;
        VkPipelineStageFlags dst;
    } kCases[] = {
        {Work::kDraw, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {Work::kDraw, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT},
        {Work::kDraw, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT},
        {Work::kDraw, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},  // the 3D step only
        {Work::kDraw, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
        {Work::kDispatch, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {Work::kDispatch, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {Work::kDispatch, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT},
        {Work::kCopy, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {Work::kCopy, VK_PIPELINE_STAGE_TRANSFER_BIT},
    };
    for (const auto& c : kCases) {
        for (Place place : kPlaces) {
            char dst[16];
            snprintf(dst, sizeof(dst), "0x%x", c.dst);
            SCOPED_TRACE(std::string(Name(c.work)) + " after a wait with dst stages " + dst + " in the " + Name(place));
            ASSERT_NO_FATAL_FAILURE(NextWork());
            ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
            const uint32_t count = RecordWaitThenWork(place, c.dst, c.work);
            ASSERT_NO_FATAL_FAILURE(Submit(place, count));
            SvcTestFirmwareRunReady();
            EXPECT_FALSE(Ran(c.work)) << "ran before the event was set";
            ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
            SvcTestFirmwareRunReady();
            EXPECT_TRUE(Ran(c.work)) << "did not run once the event was set";
            EXPECT_EQ(SvcTestFirmwarePending(), 0u);
        }
    }
}

// Command buffers submitted again hold again: the wait of the second submission holds the later
// command buffer's copy until the host sets the event once more, although the first submission's
// wait, on the same recorded prim, was satisfied long before.
TEST_F(LoaderSyncTest, AWaitSubmittedAgainHoldsTheLaterWorkAgain) {
    const uint32_t count = RecordWaitThenWork(Place::kEarlierCommandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, Work::kCopy);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(NextWork());
        ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Submit(Place::kEarlierCommandBuffer, count));
        SvcTestFirmwareRunReady();
        EXPECT_FALSE(Ran(Work::kCopy));
        ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
        SvcTestFirmwareRunReady();
        EXPECT_TRUE(Ran(Work::kCopy));
        EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    }
}

// A pipeline barrier orders a later dispatch after earlier graphics and transfer work, across
// command buffers and batches. The earlier work is held by a wait recorded inside its render pass,
// which holds that pass's kick and, behind its query, the transfers queued after it on their
// engine, but no compute kick: only the barrier can hold the dispatch. The barrier stands at the
// end of the earlier work's command buffer or at the start of the dispatch's.
TEST_F(LoaderSyncTest, ABarrierOrdersLaterWorkAfterEarlierCommandBuffersWork) {
    const struct {
        Work earlier;  // the held pass's draw, or a copy behind it
        VkPipelineStageFlags src;
        VkPipelineStageFlags dst;
    } kCases[] = {
        {Work::kDraw, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT},
        {Work::kDraw, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {Work::kCopy, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {Work::kCopy, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {Work::kDraw, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {Work::kCopy, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
    };
    const Place kBarrierPlaces[] = {Place::kEarlierCommandBuffer, Place::kEarlierBatch, Place::kEarlierSubmit};
    for (const auto& c : kCases) {
        for (Place place : kBarrierPlaces) {
            for (bool barrierInLater : {false, true}) {
                SCOPED_TRACE(std::string("dispatch after a barrier behind a held ") + Name(c.earlier) +
                             ", across an " + Name(place) + ", the barrier in the " +
                             (barrierInLater ? "later" : "earlier") + " command buffer");
                ASSERT_NO_FATAL_FAILURE(NextWork());
                ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
                Begin(cmds_[0]);
                RecordHeldPass(cmds_[0], kHeldQuery);
                if (c.earlier == Work::kCopy) RecordWork(cmds_[0], Work::kCopy);
                if (!barrierInLater) vkCmdPipelineBarrier(cmds_[0], c.src, c.dst, 0, 0, nullptr, 0, nullptr, 0, nullptr);
                ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
                Begin(cmds_[1]);
                if (barrierInLater) vkCmdPipelineBarrier(cmds_[1], c.src, c.dst, 0, 0, nullptr, 0, nullptr, 0, nullptr);
                RecordWork(cmds_[1], Work::kDispatch);
                ASSERT_EQ(vkEndCommandBuffer(cmds_[1]), VK_SUCCESS);
                ASSERT_NO_FATAL_FAILURE(Submit(place, 2));
                SvcTestFirmwareRunReady();
                EXPECT_FALSE(QueryAvailable(kHeldQuery)) << "the wait in the pass does not hold it";
                if (c.earlier == Work::kCopy) {
                    EXPECT_FALSE(Ran(Work::kCopy));
                }
                EXPECT_FALSE(Ran(Work::kDispatch)) << "ran before the earlier work";
                ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
                SvcTestFirmwareRunReady();
                EXPECT_TRUE(QueryAvailable(kHeldQuery));
                if (c.earlier == Work::kCopy) {
                    EXPECT_TRUE(Ran(Work::kCopy));
                }
                EXPECT_TRUE(Ran(Work::kDispatch));
                EXPECT_EQ(SvcTestFirmwarePending(), 0u);
                // The held pass's query is made unavailable again for the next case.
                Begin(cmds_[0]);
                vkCmdResetQueryPool(cmds_[0], queries_, kHeldQuery, 1);
                ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
                ASSERT_NO_FATAL_FAILURE(Submit(Place::kSameCommandBuffer, 1));
                SvcTestFirmwareRunReady();
                EXPECT_FALSE(QueryAvailable(kHeldQuery));
            }
        }
    }
}

// A set is not seen before the work its source stages name has run, where that work is held by a
// wait inside a render pass: a set with transfer stages after a copy of query results (which
// waits for the pass) follows the copy, and a set with the bottom of the pipe, which stands for
// every stage, follows the pass. The event stays reset until the host releases the pass.
TEST_F(LoaderSyncTest, ASetFollowsTheHeldWorkItsSourceStagesName) {
    const VkEvent done = NewEvent();
    for (bool copyResults : {true, false}) {
        SCOPED_TRACE(copyResults ? "transfer stages after a copy of query results" : "bottom of the pipe after a pass");
        ASSERT_NO_FATAL_FAILURE(NextWork());
        ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
        ASSERT_EQ(vkResetEvent(device_, done), VK_SUCCESS);
        Begin(cmds_[0]);
        RecordHeldPass(cmds_[0], query_);
        if (copyResults) {
            vkCmdCopyQueryPoolResults(cmds_[0], queries_, query_, 1, copy_[1], 0, 8,
                                      VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
        }
        vkCmdSetEvent(cmds_[0], done,
                      copyResults ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
        ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Submit(Place::kSameCommandBuffer, 1));
        SvcTestFirmwareRunReady();
        EXPECT_FALSE(QueryAvailable(query_)) << "the wait in the pass does not hold it";
        EXPECT_EQ(bytes_[1][4], kUnwritten) << "the copy ran before the pass";
        EXPECT_EQ(vkGetEventStatus(device_, done), VK_EVENT_RESET) << "set before the work it follows";
        ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
        SvcTestFirmwareRunReady();
        EXPECT_TRUE(QueryAvailable(query_));
        if (copyResults) {
            uint32_t copied[2];
            std::memcpy(copied, bytes_[1], sizeof(copied));
            EXPECT_EQ(copied[1], 1u) << "the availability the copy wrote";
        }
        EXPECT_EQ(vkGetEventStatus(device_, done), VK_EVENT_SET);
        EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    }
}

// A wait inside a render pass holds the copies and dispatches after the pass, in its command
// buffer or a later submission, when its destination stages name them (transfer or compute stages,
// the top of the pipe, all commands), as a wait outside a pass does; one naming fragment stages
// only leaves them free. The event is set by the first command buffer behind a pass the gate
// holds, and the gate's wait names vertex stages only: nothing but the wait inside the second
// pass can hold the copy and the dispatch. The wait stands in the pass or in a secondary the pass
// executes.
TEST_F(LoaderSyncTest, AWaitInsideAPassHoldsTheLaterWorkItsStagesName) {
    const VkEvent set = NewEvent();
    VkCommandBufferAllocateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer later = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &cinfo, &later), VK_SUCCESS);
    const struct {
        VkPipelineStageFlags dst;
        bool holdsCopy;
        bool holdsDispatch;
    } kCases[] = {
        {VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, true, false},
        {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, false, true},
        {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, true, true},
        {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, true, true},
        {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, false, false},
        {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, false, false},
    };
    for (const auto& c : kCases) {
        for (bool inSecondary : {false, true}) {
            for (bool laterSubmit : {false, true}) {
                char dst[16];
                snprintf(dst, sizeof(dst), "0x%x", c.dst);
                SCOPED_TRACE(std::string("a wait with dst stages ") + dst + (inSecondary ? " in a secondary" : "") +
                             (laterSubmit ? ", the work in a later submit" : ", the work after the pass"));
                ASSERT_NO_FATAL_FAILURE(NextWork());
                ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
                ASSERT_EQ(vkResetEvent(device_, set), VK_SUCCESS);
                Begin(cmds_[0]);
                WaitGate(cmds_[0], VK_PIPELINE_STAGE_VERTEX_SHADER_BIT);
                RecordPass(cmds_[0], kNoQuery, VK_NULL_HANDLE, 0, 0);
                vkCmdSetEvent(cmds_[0], set, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
                ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
                Begin(cmds_[1]);
                if (inSecondary) {
                    ASSERT_NO_FATAL_FAILURE(RecordPassWaitingInASecondary(cmds_[1], set, c.dst));
                } else {
                    RecordPass(cmds_[1], kNoQuery, set, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, c.dst);
                }
                VkCommandBuffer work = cmds_[1];
                if (laterSubmit) {
                    ASSERT_EQ(vkEndCommandBuffer(cmds_[1]), VK_SUCCESS);
                    ASSERT_NO_FATAL_FAILURE(Submit(Place::kEarlierCommandBuffer, 2));
                    work = later;
                    Begin(work);
                }
                RecordWork(work, Work::kCopy);
                RecordWork(work, Work::kDispatch);
                ASSERT_EQ(vkEndCommandBuffer(work), VK_SUCCESS);
                if (laterSubmit) {
                    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &later, 0, nullptr};
                    ASSERT_EQ(vkQueueSubmit(queue_, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
                } else {
                    ASSERT_NO_FATAL_FAILURE(Submit(Place::kEarlierCommandBuffer, 2));
                }
                SvcTestFirmwareRunReady();
                EXPECT_EQ(PassesRun(), 0u) << "a pass ran before the gate was set";
                EXPECT_EQ(vkGetEventStatus(device_, set), VK_EVENT_RESET);
                EXPECT_EQ(Ran(Work::kCopy), !c.holdsCopy);
                EXPECT_EQ(Ran(Work::kDispatch), !c.holdsDispatch);
                ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
                SvcTestFirmwareRunReady();
                EXPECT_EQ(PassesRun(), 2u);
                EXPECT_TRUE(Ran(Work::kCopy));
                EXPECT_TRUE(Ran(Work::kDispatch));
                EXPECT_EQ(SvcTestFirmwarePending(), 0u);
            }
        }
    }
}

// A simultaneous-use command buffer submitted again while its first run is held: the first run's
// barrier follows the first run's dispatch, and the second run's dispatch, which the barrier's
// destination stages hold, follows that barrier. The second submission sets the command buffer's
// prims back to pending while the barrier may still be waiting; the barrier must not then wait for
// the second dispatch, which waits for it. Once the gate is set both runs finish, each copy after
// its run's dispatch.
TEST_F(LoaderSyncTest, ASimultaneousUseResubmissionWhileTheFirstRunIsHeldFinishesInOrder) {
    const VkEvent done = NewEvent();
    const struct {
        VkPipelineStageFlags waitDst;  // of the wait on the gate at the start
        VkPipelineStageFlags barrierDst;
    } kCases[] = {
        {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT},
        {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
        {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
    };
    for (const auto& c : kCases) {
        char trace[48];
        snprintf(trace, sizeof(trace), "wait dst 0x%x, barrier dst 0x%x", c.waitDst, c.barrierDst);
        SCOPED_TRACE(trace);
        ASSERT_NO_FATAL_FAILURE(NextWork());
        ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmds_[0], &begin), VK_SUCCESS);
        WaitGate(cmds_[0], c.waitDst);
        RecordWork(cmds_[0], Work::kDispatch);
        // The set ends the dispatch's sub-command before the barrier: its prim is then one the
        // barrier could name.
        vkCmdSetEvent(cmds_[0], done, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        vkCmdPipelineBarrier(cmds_[0], VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, c.barrierDst, 0, 0, nullptr, 0, nullptr,
                             0, nullptr);
        RecordWork(cmds_[0], Work::kCopy);
        ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Submit(Place::kSameCommandBuffer, 1));
        SvcTestFirmwareRunReady();
        EXPECT_FALSE(Ran(Work::kCopy));
        const uint32_t firstRun = DispatchesRun();
        EXPECT_EQ(firstRun, c.waitDst & VK_PIPELINE_STAGE_TRANSFER_BIT ? 1u : 0u);
        ASSERT_NO_FATAL_FAILURE(Submit(Place::kSameCommandBuffer, 1));
        SvcTestFirmwareRunReady();
        EXPECT_FALSE(Ran(Work::kCopy));
        ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(SvcTestFirmwarePending(), 0u) << "the runs wait for each other";
        EXPECT_TRUE(Ran(Work::kCopy));
        // Each copy runs after as many dispatches as runs it belongs to.
        uint32_t dispatches = 0, copies = 0;
        for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
            if (step.kick == "QLXKickCDM") ++dispatches;
            if (step.kick != "QLXQueueTransfer") continue;
            ++copies;
            EXPECT_GE(dispatches, copies) << "copy " << copies << " before its run's dispatch";
        }
        EXPECT_EQ(dispatches, 2u);
        EXPECT_EQ(copies, 2u);
    }
}

// A barrier recorded in a secondary after a dispatch orders the primary's later copy after that
// dispatch: the primary runs its own copy of the dispatch, with prims of its own, and the barrier
// must follow that copy, not the secondary's dispatch, which never runs by itself. The secondary
// holds the dispatch and the barrier (with a set between them or not: the set ends the dispatch's
// sub-command before the barrier), the barrier alone after the primary's dispatch, or the
// dispatch, a set, the barrier and the copy. The gate holds the dispatch
// until the test sets it; each shape is submitted twice.
TEST_F(LoaderSyncTest, ABarrierInASecondaryFollowsThePrimarysCopyOfTheDispatch) {
    const VkEvent done = NewEvent();
    const struct {
        bool dispatchInSecondary;
        bool setBetween;
        bool copyInSecondary;
        const char* name;
    } kShapes[] = {
        {true, false, false, "dispatch and barrier in the secondary"},
        {true, true, false, "dispatch, set and barrier in the secondary"},
        {false, false, false, "barrier alone in the secondary"},
        {true, true, true, "dispatch, set, barrier and copy in the secondary"},
    };
    for (const auto& c : kShapes) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", submission " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(NextWork());
            ASSERT_EQ(vkResetEvent(device_, gate_), VK_SUCCESS);
            if (round == 0) {
                VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr,
                                                       VK_NULL_HANDLE, 0, VK_NULL_HANDLE, VK_FALSE, 0, 0};
                VkCommandBufferBeginInfo sbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, &inherit};
                ASSERT_EQ(vkBeginCommandBuffer(secondary_, &sbegin), VK_SUCCESS);
                if (c.dispatchInSecondary) RecordWork(secondary_, Work::kDispatch);
                if (c.setBetween) vkCmdSetEvent(secondary_, done, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                vkCmdPipelineBarrier(secondary_, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     0, 0, nullptr, 0, nullptr, 0, nullptr);
                if (c.copyInSecondary) RecordWork(secondary_, Work::kCopy);
                ASSERT_EQ(vkEndCommandBuffer(secondary_), VK_SUCCESS);
                Begin(cmds_[0]);
                WaitGate(cmds_[0], VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                if (!c.dispatchInSecondary) RecordWork(cmds_[0], Work::kDispatch);
                vkCmdExecuteCommands(cmds_[0], 1, &secondary_);
                if (!c.copyInSecondary) RecordWork(cmds_[0], Work::kCopy);
                ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
            }
            ASSERT_NO_FATAL_FAILURE(Submit(Place::kSameCommandBuffer, 1));
            SvcTestFirmwareRunReady();
            EXPECT_FALSE(Ran(Work::kDispatch));
            EXPECT_FALSE(Ran(Work::kCopy)) << "ran before the dispatch";
            ASSERT_EQ(vkSetEvent(device_, gate_), VK_SUCCESS);
            SvcTestFirmwareRunReady();
            EXPECT_EQ(SvcTestFirmwarePending(), 0u) << "the barrier waits for a dispatch that never runs";
            EXPECT_TRUE(Ran(Work::kDispatch));
            EXPECT_TRUE(Ran(Work::kCopy));
        }
    }
}

// The waits that Vulkan bounds on a lost device, however long the application lets them wait.
enum class HostWait { kFence, kQueueIdle, kDeviceIdle, kQueryResults };

const char* Name(HostWait w) {
    switch (w) {
    case HostWait::kFence:
        return "Fence";
    case HostWait::kQueueIdle:
        return "QueueIdle";
    case HostWait::kDeviceIdle:
        return "DeviceIdle";
    case HostWait::kQueryResults:
        return "QueryResults";
    }
    return "?";
}

void PrintTo(HostWait w, std::ostream* os) { *os << Name(w); }

class LoaderLostDeviceTest : public LoaderSyncTest, public ::testing::WithParamInterface<HostWait> {
protected:
    bool ReadsLog() const override { return true; }
    VkResult Wait(HostWait wait) const {
        switch (wait) {
        case HostWait::kFence:
            return vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX);
        case HostWait::kQueueIdle:
            return vkQueueWaitIdle(queue_);
        case HostWait::kDeviceIdle:
            return vkDeviceWaitIdle(device_);
        case HostWait::kQueryResults: {
            uint32_t result = 0;
            return vkGetQueryPoolResults(device_, queries_, query_, 1, sizeof(result), &result, 4,
                                         VK_QUERY_RESULT_WAIT_BIT);
        }
        }
        return VK_SUCCESS;
    }
    VkFence fence_ = VK_NULL_HANDLE;
};

// A compute kick ends with a reset of its context, which loses the device, while a pass, a copy
// and the fence behind them wait for an event the host never sets. Each wait, unbounded, finds
// the loss while it waits, with nothing else having asked for it, and answers
// VK_ERROR_DEVICE_LOST (the watchdog ends a wait that never returns); every wait then answers at
// once. The held work stays held, and the device is destroyed with it still with the firmware.
TEST_P(LoaderLostDeviceTest, AnUnboundedWaitBehindANeverSetEventEndsOnTheLoss) {
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence_), VK_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(NextWork());
    Begin(cmds_[0]);
    RecordWork(cmds_[0], Work::kDispatch);
    WaitGate(cmds_[0], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    RecordWork(cmds_[0], Work::kDraw);
    RecordWork(cmds_[0], Work::kCopy);
    ASSERT_EQ(vkEndCommandBuffer(cmds_[0]), VK_SUCCESS);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, cmds_, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(queue_, 1, &info, fence_), VK_SUCCESS);
    SvcTestResetNextComputeKick(5);
    SvcTestFirmwareRunReady();
    const std::vector<SvcFirmwareStep> history = SvcTestFirmwareHistory();
    bool reset = false;
    for (const SvcFirmwareStep& step : history) reset = reset || (step.kick == "QLXKickCDM" && step.reset);
    EXPECT_TRUE(reset) << "the dispatch did not end with a reset";
    DriverLines();
    const Watchdog watchdog("a wait or the tear-down on a lost device", 60);
    EXPECT_EQ(Wait(GetParam()), VK_ERROR_DEVICE_LOST);
    // The loss ended the wait, not a bound of its own running out.
    bool lost = false;
    for (const std::string& line : DriverLines()) {
        EXPECT_EQ(line.find("not available after"), std::string::npos) << line;
        lost = lost || line.rfind("Device lost: the GPU reset the compute context of queue 0 (reason 5, job ", 0) == 0;
    }
    EXPECT_TRUE(lost) << "the loss was not reported";
    for (HostWait wait : {HostWait::kFence, HostWait::kQueueIdle, HostWait::kDeviceIdle, HostWait::kQueryResults}) {
        EXPECT_EQ(Wait(wait), VK_ERROR_DEVICE_LOST) << Name(wait);
    }
    EXPECT_FALSE(Ran(Work::kCopy));
    EXPECT_EQ(vkGetEventStatus(device_, gate_), VK_ERROR_DEVICE_LOST);
    EXPECT_GT(SvcTestFirmwarePending(), 0u);

    const int misuse = SvcTestSyncPrimMisuse();
    vkDestroyFence(device_, fence_, nullptr);
    DestroyObjects();
    vkDestroyDevice(device_, nullptr);
    device_ = VK_NULL_HANDLE;
    EXPECT_EQ(SvcTestSyncPrimMisuse(), misuse);
    // The held kicks go with the destroyed contexts, as the firmware drops a context's work when
    // the context goes (the stand-in keeps them until told).
    SvcTestFirmwareDiscard();
}

INSTANTIATE_TEST_SUITE_P(EachWait, LoaderLostDeviceTest,
                         ::testing::Values(HostWait::kFence, HostWait::kQueueIdle, HostWait::kDeviceIdle,
                                           HostWait::kQueryResults),
                         [](const ::testing::TestParamInfo<HostWait>& info) { return Name(info.param); });

}  // namespace
