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
#include "cs_walker.h"
#include "device_fixture.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

// Counts the back end's live contexts around the device's whole life, so every test of this class
// also checks that destroying the device leaves none behind.
class RealDeviceTest : public DeviceFixture {
protected:
    void SetUp() override {
        // Read before the base SetUp makes the device, so that a context the device makes counts
        // as new.
        contexts_ = VscTestLiveContexts();
        DeviceFixture::SetUp();
    }
    void TearDown() override {
        DeviceFixture::TearDown();
        // Compared after the base TearDown has destroyed the device; any earlier, a context cached
        // on the device would still count.
        EXPECT_EQ(VscTestLiveContexts(), contexts_);
    }
    COMMAND_BUFFER* Allocate(VkCommandBufferLevel level) { return CB(DeviceFixture::Allocate(level)); }

    int contexts_ = 0;
};

// Follows the context from its first acquire to the device's cache: beginning and ending an empty
// recording makes none, the acquire makes one, and the release parks it in psCompilerContext
// instead of destroying it, which is why the count stays one higher until TearDown.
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

// Calls the kick set-up functions directly on hand-opened sub-commands and compares each record
// with the device's own fields.
TEST_F(RealDeviceTest, KickRecordsCarryTheDevicesAddresses) {
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), &begin), VK_SUCCESS);
    // Baseline for the counts below: the compute kick adds one sync prim and the graphics kick
    // two, hence prims + 3.
    const int prims = SvcTestLiveHandles("sync_prim");
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE), VK_SUCCESS);
    SUB_COMMAND* compute = cb->psCurrentSubCommand;
    ASSERT_EQ(AddCDMControlStreamTerminate(cb), VK_SUCCESS);
    ASSERT_EQ(SetupCDMKick(cb, compute), VK_SUCCESS);
    const CDM_KICK_DATA& cdm = compute->uPayload.sCompute.sCDMKick;
    EXPECT_EQ(cdm.ui64BorderColourAddr, Device()->psBorderColourMem->sDevVAddr);
    const CsWalk walk = WalkControlStream(cdm.ui64CDMControlStreamAddr, CsIsCDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // Nothing was dispatched, so the terminate word is the whole stream.
    EXPECT_EQ(walk.words, (std::vector<uint32_t>{0x80000000u}));
    EXPECT_EQ(*cdm.psSyncOps[0].psSyncPrim->pui32LinAddr, 0x888u);

    // The compute kick was set up by hand above, so its sub-command is detached by hand too;
    // StartSubCommand then finds none open.
    cb->psCurrentSubCommand = nullptr;
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* graphics = cb->psCurrentSubCommand;
    SetupTAKickFixedFields(cb, graphics);
    const TA_KICK_DATA& ta = graphics->uPayload.sGraphics.sTAKick;
    const DEVICE* d = Device();
    EXPECT_EQ(ta.ui32Flags, 2u);
    EXPECT_EQ(ta.ui64VDMControlStreamAddr, graphics->uPayload.sGraphics.sControlStreamAddr);
    // The record holds an offset into the PDS heap, not a full device address, so the heap base is
    // taken off.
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
    // The OR is zero just when both addresses are zero: this sub-command has neither table.
    EXPECT_EQ(ta.ui64ScissorTableAddr | ta.ui64DepthBiasTableAddr, 0u);
    ASSERT_EQ(SetupTAKickSyncPrims(cb, graphics), VK_SUCCESS);
    EXPECT_EQ(*ta.asTAOps[0].psSyncPrim->pui32LinAddr, 0x888u);
    EXPECT_EQ(*ta.as3DOps[0].psSyncPrim->pui32LinAddr, 0x888u);
    // The TA and the 3D part each signal a prim of their own; sharing one would let either
    // complete the other.
    EXPECT_NE(ta.asTAOps[0].psSyncPrim, ta.as3DOps[0].psSyncPrim);
    cb->psCurrentSubCommand = nullptr;
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 3);
    // A plain reset keeps the prims for the next recording; one that releases resources frees them.
    ASSERT_EQ(vkResetCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), 0), VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 3);
    EXPECT_EQ(cb->psSubCommands, nullptr);
    ASSERT_EQ(vkResetCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT),
              VK_SUCCESS);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
}

}  // namespace
