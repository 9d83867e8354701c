// Recording on a device made by vkCreateDevice: command pools and buffers through the Vulkan
// commands, the kick records with the device's own sync prims and programs, and the device's
// cached compiler context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/command.h"
#include "core/kick_setup.h"
#include "core/compiler_context.h"
#include "core/init.h"
#include "core/pending.h"
#include "cs_walker.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

class RealDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        AndroidLogSetEcho(false);
        SvcTestReset();
        contexts_ = VscTestLiveContexts();
        suballocs_ = SvcTestLiveHandles("suballoc");
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        auto* gpu = &reinterpret_cast<INSTANCE*>(instance_)->sGPU;
        ASSERT_EQ(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(gpu), &dinfo, nullptr, &device_), VK_SUCCESS);
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool_), VK_SUCCESS);
    }
    void TearDown() override {
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        if (device_) vkDestroyDevice(device_, nullptr);
        if (instance_) vkDestroyInstance(instance_, nullptr);
        EXPECT_EQ(VscTestLiveContexts(), contexts_);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs_);
        SvcTestReset();
        AndroidLogSetEcho(true);
    }
    DEVICE* Device() { return reinterpret_cast<DEVICE*>(device_); }
    COMMAND_BUFFER* Allocate(VkCommandBufferLevel level) {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_, level, 1};
        VkCommandBuffer h = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateCommandBuffers(device_, &info, &h), VK_SUCCESS);
        return reinterpret_cast<COMMAND_BUFFER*>(h);
    }

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    int contexts_ = 0;
    int suballocs_ = 0;
};

TEST_F(RealDeviceTest, DestroyingTheDeviceFreesItsCachedCompilerContext) {
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), &begin), VK_SUCCESS);
    ASSERT_EQ(vkEndCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb)), VK_SUCCESS);
    EXPECT_EQ(VscTestLiveContexts(), contexts_);  // nothing compiled, no back-end context
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(Device());
    ASSERT_NE(ctx, nullptr);
    ReleaseCompilerContext(ctx);
    EXPECT_EQ(Device()->psCompilerContext, ctx);
    EXPECT_EQ(VscTestLiveContexts(), contexts_ + 1);
    // TearDown destroys the device and checks the context went with it.
}

TEST_F(RealDeviceTest, KickRecordsCarryTheDevicesAddresses) {
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), &begin), VK_SUCCESS);
    const int prims = SvcTestLiveHandles("sync_prim");
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE), VK_SUCCESS);
    SUB_COMMAND* compute = cb->psCurrentSubCommand;
    ASSERT_EQ(AddCDMControlStreamTerminate(cb), VK_SUCCESS);
    ASSERT_EQ(SetupCDMKick(cb, compute), VK_SUCCESS);
    const CDM_KICK_DATA& cdm = compute->uPayload.sCompute.sCDMKick;
    EXPECT_EQ(cdm.ui64BorderColourAddr, Device()->psBorderColourMem->sDevVAddr);
    const CsWalk walk = WalkControlStream(cdm.ui64CDMControlStreamAddr, CsIsCDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    EXPECT_EQ(walk.words, (std::vector<uint32_t>{0x80000000u}));
    EXPECT_EQ(*cdm.psSyncOps[0].psSyncPrim->pui32LinAddr, 0x888u);

    cb->psCurrentSubCommand = nullptr;
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* graphics = cb->psCurrentSubCommand;
    SetupTAKickFixedFields(cb, graphics);
    const TA_KICK_DATA& ta = graphics->uPayload.sGraphics.sTAKick;
    const DEVICE* d = Device();
    EXPECT_EQ(ta.ui32Flags, 2u);
    EXPECT_EQ(ta.ui64VDMControlStreamAddr, graphics->uPayload.sGraphics.sControlStreamAddr);
    EXPECT_EQ(ta.ui64VDMSyncProgramAddr, d->psVDMSyncPDSMem->sDevVAddr - d->ui64PDSHeapBase);
    EXPECT_EQ(ta.ui64PixelEventCodeAddr, d->ui32PixelEventProgramAddr);
    EXPECT_EQ(ta.ui32PixelEventDataSize, 0x201u);
    EXPECT_EQ(ta.ui32VDMConfig, 0x80u);
    EXPECT_EQ(ta.ui32ISPConfig, 0x80u);
    EXPECT_EQ(ta.ui32ZLSConfig, 0x202u);
    EXPECT_EQ(ta.ui32TileConfig, 0x2000Fu);
    EXPECT_EQ(ta.ui64VisTestBase, d->ui64VisTestHeapBase);
    EXPECT_EQ(ta.ui64BorderColourAddr, d->psBorderColourMem->sDevVAddr);
    EXPECT_EQ(ta.ui32PixelOutputConfig, 0x20u);
    EXPECT_EQ(ta.ui32Word492, 4u);
    EXPECT_EQ(ta.ui32Word1580, 4u);
    EXPECT_EQ(ta.ui64ScissorTableAddr | ta.ui64DepthBiasTableAddr, 0u);
    ASSERT_EQ(SetupTAKickSyncPrims(cb, graphics), VK_SUCCESS);
    EXPECT_EQ(*cb->psLastTASync->pui32LinAddr, 0x888u);
    EXPECT_EQ(*cb->psLast3DSync->pui32LinAddr, 0x888u);
    EXPECT_NE(cb->psLastTASync, cb->psLast3DSync);
    cb->psCurrentSubCommand = nullptr;
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 3);
    ASSERT_EQ(vkResetCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), 0), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
    EXPECT_EQ(cb->psLastTASync, nullptr);
    EXPECT_EQ(cb->psSubCommands, nullptr);
}

}  // namespace
