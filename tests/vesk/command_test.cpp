// Command pools and buffers, the recording guard and sticky error, sub-commands with their exact
// end words and kick records, read back through the stand-in as the GPU would read them.
#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/command.h"
#include "core/kick_setup.h"
#include "cs_walker.h"
#include "recording_fixture.h"
#include "svcbridge_test.h"

namespace {

// Each test gets one command pool made through the public entry points with a counting host
// allocator. The handles are then turned back into their records, so a test can read the pool's
// list, the sub-commands and the kick data directly.
class CommandTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(Device(), &info, &alloc_.callbacks, &hPool_), VK_SUCCESS);
        pool_ = VeskFromHandle<COMMAND_POOL>(hPool_);
    }
    // The pool goes first because its buffers hold host blocks, sub-allocations and mappings; only
    // then can the three counts be expected to be zero. The base class comes last because
    // destroying the pool still needs the device. A test that destroys the pool itself must set
    // pool_ to null, or it would be destroyed twice here.
    void TearDown() override {
        if (pool_) vkDestroyCommandPool(Device(), hPool_, &alloc_.callbacks);
        EXPECT_EQ(alloc_.live, 0);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), 0);
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), 0);
        RecordingTest::TearDown();
    }
    VkDevice Device() { return reinterpret_cast<VkDevice>(device_); }
    // A command buffer handle is the record's own address, so a cast is enough here, while the
    // pool handle goes through VeskFromHandle. A failed allocation only marks the test as failed
    // and returns null.
    COMMAND_BUFFER* Allocate(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, hPool_, level, 1};
        VkCommandBuffer h = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateCommandBuffers(Device(), &info, &h), VK_SUCCESS);
        return reinterpret_cast<COMMAND_BUFFER*>(h);
    }
    VkCommandBuffer H(COMMAND_BUFFER* cb) { return reinterpret_cast<VkCommandBuffer>(cb); }
    // The result is returned instead of being asserted, so tests can also check a begin that must
    // be refused. The default of no flags and no inheritance suits secondaries too, as long as
    // they do not continue a render pass.
    VkResult Begin(COMMAND_BUFFER* cb, VkCommandBufferUsageFlags flags = 0,
                   const VkCommandBufferInheritanceInfo* inheritance = nullptr) {
        VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, flags, inheritance};
        return vkBeginCommandBuffer(H(cb), &info);
    }
    // Follows the forward links only, so tests that unlink a buffer check psPrevInPool separately.
    std::vector<COMMAND_BUFFER*> PoolList() {
        std::vector<COMMAND_BUFFER*> out;
        for (COMMAND_BUFFER* cb = pool_->psCommandBuffers; cb; cb = cb->psNextInPool) out.push_back(cb);
        return out;
    }
    // Returns the raw type numbers in recording order. The expectations below rely on graphics
    // being 0, compute 1 and event 5.
    std::vector<uint32_t> SubCommandTypes(COMMAND_BUFFER* cb) {
        std::vector<uint32_t> out;
        for (SUB_COMMAND* sc = cb->psSubCommands; sc; sc = sc->psNext) out.push_back(sc->eType);
        return out;
    }

    // Serves the pool and all that is allocated through its context. Setting failIn to n makes the
    // n-th allocation from then on fail, and live is the number of blocks not yet freed.
    CountingAllocator alloc_;
    VkCommandPool hPool_ = VK_NULL_HANDLE;
    COMMAND_POOL* pool_ = nullptr;
};

TEST_F(CommandTest, PoolPresetsItsRows) {
    // Both arrays are indexed by pool row and the loop runs to POOL_ROW_COUNT, so a new row needs
    // an entry in each of them.
    const uint32_t kDrop[] = {512, 512, 512, 512, 256};
    const uint32_t kGranule[] = {4, 4, 1, 1, 16};
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        EXPECT_EQ(pool_->sPool.asRows[r].ui32DropSize, kDrop[r]);
        EXPECT_EQ(pool_->sPool.asRows[r].ui32Granule, kGranule[r]);
    }
    // The context must point at the callbacks held inside the pool, because command buffers go on
    // allocating through it long after the create call has returned.
    EXPECT_EQ(pool_->sAllocationContext.psCallSiteCallbacks, &pool_->sAllocationCallbacks);
    EXPECT_EQ(pool_->sAllocationContext.eScope, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    EXPECT_EQ(pool_->sObject.eType, OBJECT_TYPE_COMMAND_POOL);
}

TEST_F(CommandTest, AllocatingZeroBuffersCreatesNothing) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, hPool_,
                                     VK_COMMAND_BUFFER_LEVEL_PRIMARY, 0};
    const int live = alloc_.live;
    // With a count of zero the output pointer may be null, so the call must return before it
    // writes any handle.
    EXPECT_EQ(vkAllocateCommandBuffers(Device(), &info, nullptr), VK_SUCCESS);
    EXPECT_EQ(alloc_.live, live);
    EXPECT_TRUE(PoolList().empty());
}

TEST_F(CommandTest, PoolListKeepsNewestFirst) {
    COMMAND_BUFFER* a = Allocate();
    COMMAND_BUFFER* b = Allocate();
    COMMAND_BUFFER* c = Allocate();
    // Each new buffer is linked in at the head, so allocating a, b, c lists c, b, a.
    EXPECT_EQ(PoolList(), (std::vector<COMMAND_BUFFER*>{c, b, a}));
    EXPECT_EQ(std::string(b->sPoolUsage.pszDebugLabel), "cmdbuf");
    EXPECT_EQ(b->psAllocationContext, &pool_->sAllocationContext);
    VkCommandBuffer middle = H(b);
    // Taking out a middle element has to mend both directions: c must lead to a, and a must point
    // back to c.
    vkFreeCommandBuffers(Device(), hPool_, 1, &middle);
    EXPECT_EQ(PoolList(), (std::vector<COMMAND_BUFFER*>{c, a}));
    EXPECT_EQ(a->psPrevInPool, c);
    // Now the head is freed, which has to move the pool's list pointer and clear the back link of
    // the new head. The null handle in the array must be skipped, as Vulkan allows null entries
    // here.
    VkCommandBuffer list[] = {H(c), VK_NULL_HANDLE};
    vkFreeCommandBuffers(Device(), hPool_, 2, list);
    EXPECT_EQ(PoolList(), (std::vector<COMMAND_BUFFER*>{a}));
    EXPECT_EQ(a->psPrevInPool, nullptr);
}

TEST_F(CommandTest, PartlyFailedAllocationLeavesNothing) {
    // A buffer costs its record and six list allocations (five used-puddle lists, the deferred
    // list); fail the second buffer's record, then one of its lists.
    for (int failIn : {8, 10, 14}) {
        // At seven allocations a buffer, the first one uses 1 to 7 and the second 8 to 14. So 8
        // fails the second buffer's record, 10 its second list and 14 its last list, when almost
        // everything has to be unwound. A change in the number of lists per buffer shifts these
        // numbers.
        SCOPED_TRACE(failIn);
        const int live = alloc_.live;
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, hPool_,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3};
        // The handles start as non-null junk, so the null check below proves that the failing call
        // wrote all three entries, including the third, whose turn had not come.
        VkCommandBuffer out[3] = {reinterpret_cast<VkCommandBuffer>(1), reinterpret_cast<VkCommandBuffer>(1),
                                  reinterpret_cast<VkCommandBuffer>(1)};
        alloc_.failIn = failIn;
        EXPECT_EQ(vkAllocateCommandBuffers(Device(), &info, out), VK_ERROR_OUT_OF_HOST_MEMORY);
        alloc_.failIn = 0;
        for (VkCommandBuffer h : out) EXPECT_EQ(h, VK_NULL_HANDLE);
        EXPECT_TRUE(PoolList().empty());
        // The first buffer was complete when the second failed, and it must be freed as well: the
        // call gives either all the buffers or none.
        EXPECT_EQ(alloc_.live, live);
    }
}

TEST_F(CommandTest, SecondaryRecordsDeferrableWordsAsDeferredRecords) {
    COMMAND_BUFFER* secondary = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    COMMAND_BUFFER* primary = Allocate();
    ASSERT_EQ(Begin(secondary, 0), VK_SUCCESS);
    ASSERT_EQ(Begin(primary, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT), VK_SUCCESS);
    // Simultaneous use is bit 4. The secondary was begun with no flags and still carries it, while
    // the primary has it only because the caller asked for it.
    EXPECT_EQ(secondary->ui32UsageFlags, 4u);
    EXPECT_EQ(primary->ui32UsageFlags, 4u);
    // The flag on the pool usage is what turns deferring on. The primary does not get it even
    // though it was begun for simultaneous use, so the two buffers take different paths for the
    // same request below.
    EXPECT_EQ(secondary->sPoolUsage.ui32Flags & POOL_USAGE_SIMULTANEOUS_USE, POOL_USAGE_SIMULTANEOUS_USE);
    EXPECT_EQ(primary->sPoolUsage.ui32Flags & POOL_USAGE_SIMULTANEOUS_USE, 0u);
    uint32_t* cpu = nullptr;
    ASSERT_EQ(VeskBufferGetSpaceInDwords(&secondary->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0x80000000u, 2, &cpu,
                                         nullptr),
              VK_SUCCESS);
    // The returned pointer lies just past the record's header word, so the header is found at
    // index -1 and the caller's two words follow it.
    EXPECT_EQ(cpu[-1], 0x80020002u);
    EXPECT_EQ(secondary->sPoolUsage.ui32DeferredCount, 1u);
    ASSERT_EQ(VeskBufferGetSpaceInDwords(&primary->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0x80000000u, 2, &cpu,
                                         nullptr),
              VK_SUCCESS);
    // The same request on the primary leaves no record and opens a control stream drop instead, so
    // its words go straight into memory the GPU reads.
    EXPECT_EQ(primary->sPoolUsage.ui32DeferredCount, 0u);
    EXPECT_NE(primary->sPoolUsage.apsCurrentDrop[POOL_ROW_CONTROL_STREAM], nullptr);
    EXPECT_EQ(vkEndCommandBuffer(H(primary)), VK_SUCCESS);
    EXPECT_EQ(vkEndCommandBuffer(H(secondary)), VK_SUCCESS);
}

// Adds a render pass and a framebuffer record for secondaries that continue a pass. They are
// allocated from the device's context and not from alloc_, so they do not count in the leak check,
// and they have to be freed before the base class takes the device down.
class SecondaryInPassTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        renderPass_ = Create<RENDER_PASS>(OBJECT_TYPE_RENDER_PASS);
        framebuffer_ = Create<FRAMEBUFFER>(OBJECT_TYPE_FRAMEBUFFER);
    }
    void TearDown() override {
        VeskFree(&device_->sAllocationContext, renderPass_);
        VeskFree(&device_->sAllocationContext, framebuffer_);
        CommandTest::TearDown();
    }
    // Subpass 2 is given because it differs from a cleared field, so a test can tell that the
    // value was really carried over.
    VkCommandBufferInheritanceInfo Inheritance(VkBool32 occlusion = VK_FALSE) {
        return VkCommandBufferInheritanceInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO,
                                              nullptr,
                                              VeskToHandle<VkRenderPass>(renderPass_),
                                              2,
                                              VeskToHandle<VkFramebuffer>(framebuffer_),
                                              occlusion,
                                              0,
                                              0};
    }
    RENDER_PASS* renderPass_ = nullptr;
    FRAMEBUFFER* framebuffer_ = nullptr;
};

TEST_F(SecondaryInPassTest, APrimaryBegunAgainLeavesAnEarlierPassBehind) {
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb, 0), VK_SUCCESS);
    // As if the last recording had stopped inside a pass with an occlusion query open.
    cb->sCurrentRenderPassInfo.psRenderPass = renderPass_;
    cb->sCurrentRenderPassInfo.psFramebuffer = framebuffer_;
    cb->bOcclusionQueryActive = 1;
    // Reset and begin run one after the other, so what is checked is their combined result:
    // whichever of them clears the state, a new recording must not believe that it is still inside
    // a pass or a query.
    ASSERT_EQ(vkResetCommandBuffer(reinterpret_cast<VkCommandBuffer>(cb), 0), VK_SUCCESS);
    ASSERT_EQ(Begin(cb, 0), VK_SUCCESS);
    EXPECT_EQ(cb->sCurrentRenderPassInfo.psRenderPass, nullptr);
    EXPECT_EQ(cb->sCurrentRenderPassInfo.psFramebuffer, nullptr);
    EXPECT_EQ(cb->bOcclusionQueryActive, 0);
}

TEST_F(SecondaryInPassTest, BeginOpensTheInheritedGraphicsSubCommand) {
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    // Values of an earlier recording must not reach the new sub-command.
    cb->sCurrentRenderPassInfo.sRenderArea[2] = 640;
    // The render area and the clear values are not part of the inheritance info, so a begin that
    // copied only the inherited fields would let the 640 and the 3 through to the sub-command.
    cb->sCurrentRenderPassInfo.ui32ClearValueCount = 3;
    const VkCommandBufferInheritanceInfo inheritance = Inheritance(VK_TRUE);
    // Continuing a render pass opens the graphics sub-command within the begin itself, because no
    // vkCmdBeginRenderPass will follow in this buffer to do it.
    ASSERT_EQ(Begin(cb, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inheritance), VK_SUCCESS);
    ASSERT_NE(cb->psCurrentSubCommand, nullptr);
    EXPECT_EQ(cb->psSubCommands, cb->psCurrentSubCommand);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    EXPECT_EQ(sc->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_GRAPHICS));
    EXPECT_EQ(sc->bOwnsPayload, 1);
    const RENDER_PASS_INFO& info = sc->uPayload.sGraphics.sRenderPassInfo;
    EXPECT_EQ(info.psRenderPass, renderPass_);
    EXPECT_EQ(info.psFramebuffer, framebuffer_);
    EXPECT_EQ(info.ui32Subpass, 2u);
    for (int v : info.sRenderArea) EXPECT_EQ(v, 0);
    EXPECT_EQ(info.ui32ClearValueCount, 0u);
    EXPECT_EQ(cb->bOcclusionQueryActive, 1);
    // 6 is the render pass continue bit (2) given by the caller plus the simultaneous use bit (4)
    // that a secondary gets in any case.
    EXPECT_EQ(cb->ui32UsageFlags, 6u);
    EXPECT_EQ(cb->bBuilding, 1);
}

TEST_F(SecondaryInPassTest, GraphicsStreamOfASecondaryEndsWithTheReturnWord) {
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    const VkCommandBufferInheritanceInfo inheritance = Inheritance();
    ASSERT_EQ(Begin(cb, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inheritance), VK_SUCCESS);
    // The address has to be taken now, because ending the buffer clears psCurrentSubCommand.
    const uint64_t start = cb->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr;
    // Plain stream words before the end, across a drop boundary.
    std::vector<uint32_t> words(600);
    for (uint32_t i = 0; i < 600; ++i) words[i] = 0x01000000u + i;
    // Written in pieces of 100 so that one piece no longer fits the current drop and the pool has
    // to link to another. One write of 600 words would not test a stream that grows step by step.
    for (uint32_t i = 0; i < 600; i += 100) {
        ASSERT_EQ(VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, &words[i], 100, nullptr),
                  VK_SUCCESS);
    }
    ASSERT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
    EXPECT_EQ(cb->psCurrentSubCommand, nullptr);
    const CsWalk walk = WalkControlStream(start, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // A secondary ends its stream with this word where a primary ends with 0xC0000000. The
    // comparison is exact, so the walker must follow the link between the drops without listing
    // the link's own words.
    words.push_back(0xA0000000u);
    EXPECT_EQ(walk.words, words);
    EXPECT_EQ(walk.blocks.size(), 2u);
}

// A secondary that continues a pass cannot open its graphics sub-command without knowing the pass.
// The begin must fail before the buffer enters the building state, so that later commands are
// rejected by the recording guard.
TEST_F(SecondaryInPassTest, MissingInheritanceIsRefused) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    EXPECT_EQ(Begin(cb, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, nullptr), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("<VeskAssert> (psInheritanceInfo) VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT set, but "
                       "pInheritanceInfo is NULL"));
    EXPECT_EQ(cb->bBuilding, 0);
}

TEST_F(CommandTest, RecordingGuardAndStickyError) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    // The guard has two separate reasons to say no: the buffer is not being built, or it already
    // has a build error. Each logs its own message, and both are reached in this test.
    EXPECT_FALSE(VeskCommandBufferRecording(cb, "vkCmdDraw"));
    EXPECT_TRUE(Logged("Command buffer is not in building state"));
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    EXPECT_TRUE(VeskCommandBufferRecording(cb, "vkCmdDraw"));
    VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);  // the first error stays
    EXPECT_FALSE(VeskCommandBufferRecording(cb, "vkCmdDraw"));
    EXPECT_TRUE(Logged("Skipping function as command buffer has previous build error"));
    // Ending reports the first error, device memory, not the later host memory one, and still
    // takes the buffer out of the building state.
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(cb->bBuilding, 0);
    // Beginning again without an explicit reset clears the error, so one failed recording does not
    // spoil the next.
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
}

TEST_F(CommandTest, BuildingStateAsserts) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    // Ending a buffer that was not begun is only logged. The call itself still returns success, as
    // does beginning twice below.
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
    EXPECT_TRUE(Logged("Command buffer not in building state"));
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    // One call provokes two messages: the buffer is already being built, and 8 is none of the
    // three usage bits (1, 2 and 4) that Vulkan defines for this field.
    ASSERT_EQ(Begin(cb, 8), VK_SUCCESS);
    EXPECT_TRUE(Logged("Command buffer already in building state"));
    EXPECT_TRUE(Logged("Unknown optimisation flag"));
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
}

TEST_F(CommandTest, ChangeOfTypeEndsTheOpenSubCommand) {
    // A secondary is used because its graphics sub-command ends with a plain return word. Ending
    // one of a primary needs the state words of a render pass, which this test does not have.
    COMMAND_BUFFER* cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    // Asking again for the type that is already open must not add a sub-command, which is why the
    // list below starts with a single 5.
    ASSERT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    ASSERT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    const uint64_t graphics = cb->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr;
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);  // keeps the open one
    ASSERT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    // Five requests give three sub-commands: event, graphics, event. The second event request and
    // the StartSubCommand call for graphics both found the right type open.
    EXPECT_EQ(SubCommandTypes(cb), (std::vector<uint32_t>{5, 0, 5}));
    EXPECT_EQ(cb->psSubCommandTail, cb->psCurrentSubCommand);
    // Nothing was recorded into the graphics sub-command, so the end word written by the change of
    // type is the very first word of its stream.
    EXPECT_EQ(CsReadWords(graphics, 1), (std::vector<uint32_t>{0xA0000000u}));
    ASSERT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
    EXPECT_EQ(cb->psCurrentSubCommand, nullptr);
}

TEST_F(CommandTest, FailedEndKeepsTheSubCommandOpenAndSticks) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    // Closing a compute sub-command needs a sync prim for its CDM kick: the services refuse it.
    ASSERT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE), VK_SUCCESS);
    SUB_COMMAND* compute = cb->psCurrentSubCommand;
    EXPECT_EQ(compute->uPayload.sCompute.sCDMKick.bFirstKick, 1);
    // The second argument counts calls: 1 fails the next call of that name, 2 the one after it.
    // The fault is cleared again straight after the step under test.
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    // The event sub-command must not be started once the compute one could not be closed, so the
    // list still holds only type 1 afterwards.
    EXPECT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    SvcTestClearFaults();
    // The log prints the result in hexadecimal: fffffffe is -2, VK_ERROR_OUT_OF_DEVICE_MEMORY.
    EXPECT_TRUE(Logged("SetupCDMKick returned error [fffffffe]!"));
    EXPECT_TRUE(Logged("EndSubCommand() returned an error"));
    EXPECT_EQ(cb->psCurrentSubCommand, compute);
    EXPECT_EQ(SubCommandTypes(cb), (std::vector<uint32_t>{1}));
    EXPECT_EQ(cb->eBuildError, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The end of the buffer reports the sticky error and leaves the unfinished sub-command where
    // it is. It stays reachable from the list, so a later reset or pool destruction can free it.
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(cb->psCurrentSubCommand, compute);
}

TEST_F(CommandTest, StartFailuresLeaveTheListUnchanged) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    // The first failure is a host one, at the sub-command record itself, before anything is
    // linked.
    alloc_.failIn = 1;
    EXPECT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("Failed to allocate sub command"));
    // This time the record can be allocated but the memory for its control stream cannot, so a
    // record that is already allocated has to be given up without appearing in the list.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1);
    EXPECT_EQ(EnsureSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(cb->psSubCommands, nullptr);
    EXPECT_EQ(cb->psSubCommandTail, nullptr);
    EXPECT_EQ(cb->psCurrentSubCommand, nullptr);
    // The host failure came first, yet the error kept is the device one. As the first error set is
    // the one that stays, StartSubCommand alone does not set it; EnsureSubCommand does.
    EXPECT_EQ(cb->eBuildError, VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

TEST_F(CommandTest, EndWordsOfEachStream) {
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    // Compute: the single terminate word.
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE), VK_SUCCESS);
    const uint64_t cdm = cb->psCurrentSubCommand->uPayload.sCompute.sControlStreamAddr;
    // The terminate is called on its own, without the kick set-up that a full end of the
    // sub-command runs, so no sync prim is needed.
    ASSERT_EQ(AddCDMControlStreamTerminate(cb), VK_SUCCESS);
    CsWalk walk = WalkControlStream(cdm, CsIsCDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    EXPECT_EQ(walk.words, (std::vector<uint32_t>{0x80000000u}));
    // Graphics of a primary: the PPP state pair pointing at the three words, then terminate;
    // placed where the three words no longer fit the first drop, so the pool links first.
    cb->psCurrentSubCommand = nullptr;
    // The current pointer was cleared by hand just before this, so a new sub-command is opened
    // without first ending the compute one. Many tests here use the same step to leave a
    // sub-command they do not want to close.
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    const uint64_t vdm = cb->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr;
    // With 502 filler words in front, the pair and the end word that follow bring the walked
    // stream to 505 words, at indices 502, 503 and 504.
    std::vector<uint32_t> filler(502, 0x11111111u);
    ASSERT_EQ(VeskBufferWriteDwords(&cb->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, filler.data(), 502, nullptr),
              VK_SUCCESS);
    const uint32_t state[3] = {0x00000301u, 0xDEADBEE0u, 0x12345678u};
    ASSERT_EQ(AddVDMControlStreamTerminate(cb, state), VK_SUCCESS);
    walk = WalkControlStream(vdm, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    ASSERT_EQ(walk.words.size(), 505u);
    EXPECT_EQ(walk.blocks.size(), 2u);
    const uint32_t w0 = walk.words[502];
    const uint32_t w1 = walk.words[503];
    // The upper 24 bits hold the number of state words, here 3, and the low byte holds address
    // bits 32 to 39. For a block at 0x1000010000 the pair would be 0x00000310 and 0x00010000. The
    // two low bits of the second word are zero because the block is word aligned.
    EXPECT_EQ(w0 & 0xFFFFFF00u, 0x300u);
    EXPECT_EQ(w1 & 3u, 0u);
    EXPECT_EQ(walk.words[504], 0xC0000000u);
    const uint64_t stateAddr = (static_cast<uint64_t>(w0 & 0xFFu) << 32) | w1;
    // The state words are not in the stream itself but in a block of their own, so the address is
    // put together from the pair and followed, as the GPU does.
    EXPECT_EQ(CsReadWords(stateAddr, 3), (std::vector<uint32_t>(state, state + 3)));
    cb->psCurrentSubCommand = nullptr;
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
}

TEST_F(CommandTest, EndOfAPrimaryGraphicsSubCommandUploadsAndEmptiesItsTables) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    const uint32_t bias[2][3] = {{1, 2, 3}, {4, 5, 6}};
    const uint32_t scissor[2] = {0x00000040u, 0x00100020u};
    ASSERT_EQ(AppendPPPStateTableEntry(&cb->sDepthBiasTable, bias[0]), VK_SUCCESS);
    ASSERT_EQ(AppendPPPStateTableEntry(&cb->sDepthBiasTable, bias[1]), VK_SUCCESS);
    ASSERT_EQ(AppendPPPStateTableEntry(&cb->sScissorTable, scissor), VK_SUCCESS);
    // The sub-command belongs to no render pass, so the end fails at the terminate, which needs
    // the pass's state words: after the tables are uploaded.
    EXPECT_EQ(EndSubCommand(cb), VK_ERROR_INITIALIZATION_FAILED);
    // fffffffd is -3, VK_ERROR_INITIALIZATION_FAILED, the same value that the call returned.
    EXPECT_TRUE(Logged("AddVDMControlStreamTerminate returned error [fffffffd]!"));
    EXPECT_EQ(cb->psCurrentSubCommand, sc);
    // The tables are emptied as soon as they are uploaded, even though the end fails later on.
    // Otherwise a second end would upload the same entries again.
    EXPECT_EQ(cb->sDepthBiasTable.ui32EntryCount, 0u);
    EXPECT_EQ(cb->sScissorTable.ui32EntryCount, 0u);
    EXPECT_NE(cb->sScissorTable.pui32Entries, nullptr);  // arrays stay for the next sub-command
    ASSERT_NE(sc->uPayload.sGraphics.psDepthBiasTableMem, nullptr);
    ASSERT_NE(sc->uPayload.sGraphics.psScissorTableMem, nullptr);
    // Entries are packed without gaps: two depth bias entries of three words give six words in a
    // row.
    EXPECT_EQ(CsReadWords(sc->uPayload.sGraphics.psDepthBiasTableMem->sDevVAddr, 6),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(CsReadWords(sc->uPayload.sGraphics.psScissorTableMem->sDevVAddr, 2),
              (std::vector<uint32_t>{0x40u, 0x00100020u}));
    EXPECT_EQ(sc->uPayload.sGraphics.psScissorTableMem->sDevVAddr % 64, 0u);
    // Ending again (after the first end failed) releases the earlier upload instead of losing it.
    const int suballocs = SvcTestLiveHandles("suballoc");
    // The tables are empty by now, so this end uploads nothing. It still releases the two uploads
    // of the first end, which is why the count falls by exactly two and the pointers are null
    // afterwards.
    EXPECT_EQ(EndSubCommand(cb), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs - 2);
    EXPECT_EQ(sc->uPayload.sGraphics.psScissorTableMem, nullptr);
    // A reset frees the sub-command with its tables.
    ASSERT_EQ(vkResetCommandBuffer(H(cb), 0), VK_SUCCESS);
    // The reset must also free a sub-command whose end failed and that is still the current one,
    // and it clears the error along with it.
    EXPECT_EQ(cb->psSubCommands, nullptr);
    EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
}

// Recording again uploads the tables into the memory the last recording's tables had when it is
// large enough (smallest fit first); larger tables get new memory. The words are the new ones.
TEST_F(CommandTest, TablesOfARecordingAgainReuseTheEndedRecordingsMemory) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    struct Round {
        const char* name;
        uint32_t biasEntries, scissorEntries;
        // Says whether the upload is expected to land in memory of the preceding rounds. A table
        // with no entries counts as not reused, since it has no memory at all.
        bool biasReused, scissorReused;
    } rounds[] = {
        {"first recording", 2, 1, false, false},
        {"same sizes", 2, 1, true, true},
        {"one scissor entry fits the bias memory too: the smaller fits best", 1, 1, true, true},
        {"more scissor entries than any kept memory holds", 1, 9, true, false},
        {"no tables", 0, 0, false, false},
        {"fewer entries than before", 1, 4, true, true},
    };
    // Addresses of the latest upload of each kind. A round without tables leaves them alone, so
    // the round after it is compared with the last one that did upload.
    uint64_t lastBias = 0, lastScissor = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        // The round number goes into every entry, so words left in reused memory by an earlier
        // round cannot pass for the new ones.
        const uint32_t round = static_cast<uint32_t>(&r - rounds);
        ASSERT_EQ(Begin(cb), VK_SUCCESS);
        ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
        SUB_COMMAND* sc = cb->psCurrentSubCommand;
        std::vector<uint32_t> bias, scissor;
        for (uint32_t e = 0; e < r.biasEntries; ++e) {
            const uint32_t entry[3] = {round, 0xB1A5u, e};
            bias.insert(bias.end(), entry, entry + 3);
            ASSERT_EQ(AppendPPPStateTableEntry(&cb->sDepthBiasTable, entry), VK_SUCCESS);
        }
        for (uint32_t e = 0; e < r.scissorEntries; ++e) {
            const uint32_t entry[2] = {0x5C150000u | e, round};
            scissor.insert(scissor.end(), entry, entry + 2);
            ASSERT_EQ(AppendPPPStateTableEntry(&cb->sScissorTable, entry), VK_SUCCESS);
        }
        const int suballocs = SvcTestLiveHandles("suballoc");
        EXPECT_EQ(EndSubCommand(cb), VK_ERROR_INITIALIZATION_FAILED);  // no render pass: fails at the terminate
        const SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
        // An empty table gets no memory, so the pointer is set exactly when the round has entries.
        ASSERT_EQ(g.psDepthBiasTableMem != nullptr, r.biasEntries != 0);
        ASSERT_EQ(g.psScissorTableMem != nullptr, r.scissorEntries != 0);
        const uint64_t biasAddr = g.psDepthBiasTableMem ? g.psDepthBiasTableMem->sDevVAddr : 0;
        const uint64_t scissorAddr = g.psScissorTableMem ? g.psScissorTableMem->sDevVAddr : 0;
        if (r.biasEntries) {
            EXPECT_EQ(CsReadWords(biasAddr, 3 * r.biasEntries), bias);
            EXPECT_EQ(biasAddr % 64, 0u);
            // Either address counts as reuse, because kept memory is chosen by size and not by
            // which table it held: a bias table may land in former scissor memory and the other
            // way round.
            EXPECT_EQ(biasAddr == lastBias || biasAddr == lastScissor, r.biasReused);
        }
        if (r.scissorEntries) {
            EXPECT_EQ(CsReadWords(scissorAddr, 2 * r.scissorEntries), scissor);
            EXPECT_EQ(scissorAddr % 64, 0u);
            EXPECT_EQ(scissorAddr == lastBias || scissorAddr == lastScissor, r.scissorReused);
        }
        // Counts only tables that have entries and found no kept memory. In the round with one
        // bias and nine scissor entries that is 0 + 1, so one new sub-allocation is expected.
        const int made = (r.biasEntries && !r.biasReused) + (r.scissorEntries && !r.scissorReused);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + made);
        if (biasAddr) lastBias = biasAddr;
        if (scissorAddr) lastScissor = scissorAddr;
        // The failed end left the sub-command open. It is let go by hand, and the reset then hands
        // its table memory over to the spare list for the next round.
        cb->psCurrentSubCommand = nullptr;
        ASSERT_EQ(vkResetCommandBuffer(H(cb), 0), VK_SUCCESS);
        // The spare list has a fixed limit, so a buffer that is recorded again and again cannot
        // pile up table memory.
        EXPECT_LE(cb->ui32SpareTableMemCount, COMMAND_BUFFER_SPARE_TABLE_MEMS);
    }
    // A reset that releases resources frees what is kept.
    EXPECT_GT(cb->ui32SpareTableMemCount, 0u);
    const int suballocs = SvcTestLiveHandles("suballoc");
    const uint32_t kept = cb->ui32SpareTableMemCount;
    ASSERT_EQ(vkResetCommandBuffer(H(cb), VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
    EXPECT_EQ(cb->ui32SpareTableMemCount, 0u);
    // Exactly the kept table memories disappear. The pool's own sub-allocations stay, since they
    // belong to the pool and not to this buffer.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs - static_cast<int>(kept));
}

// A kept sub-command record taken for a type starts as a new one would: its own fields and the
// payload member of the type are cleared (here over bytes an earlier recording left behind), and
// only what opening sets is set. A graphics kick's sync-op arrays are the exception: their
// entries are read only below the counts, which are cleared (the kick set-up writes the ops).
TEST_F(CommandTest, AKeptSubCommandRecordStartsClearForItsType) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    struct Case {
        SUB_COMMAND_TYPE type;
        // Size of the payload member this type uses. Only that many bytes are promised to be
        // cleared; the rest of the union may keep old bytes.
        size_t bytes;
    } cases[] = {
        {SUB_COMMAND_TYPE_COMPUTE, sizeof(SUB_COMMAND_COMPUTE)},
        {SUB_COMMAND_TYPE_GRAPHICS, sizeof(SUB_COMMAND_GRAPHICS)},
        {SUB_COMMAND_TYPE_TRANSFER, sizeof(SUB_COMMAND_TRANSFER)},
        {SUB_COMMAND_TYPE_EVENT, sizeof(SUB_COMMAND_EVENT)},
        {SUB_COMMAND_TYPE_COMPUTE_TRANSFER, sizeof(SUB_COMMAND_COMPUTE)},
    };
    // A first recording leaves its record to the command buffer.
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    // The reset does not free the record but moves it to psSpareSubCommands, where the first case
    // finds it.
    cb->psCurrentSubCommand = nullptr;
    ASSERT_EQ(vkResetCommandBuffer(H(cb), 0), VK_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ASSERT_EQ(Begin(cb), VK_SUCCESS);
        SUB_COMMAND* kept = cb->psSpareSubCommands;
        ASSERT_NE(kept, nullptr);
        // What an earlier recording could have left in the record.
        std::memset(&kept->uPayload, 0xAB, sizeof(kept->uPayload));
        kept->bSubmitted = 1;
        ASSERT_EQ(StartSubCommand(cb, c.type), VK_SUCCESS);
        SUB_COMMAND* sc = cb->psCurrentSubCommand;
        // Without this check a newly allocated record could pass the test, and the junk bytes
        // written above would prove nothing.
        ASSERT_EQ(sc, kept);
        EXPECT_EQ(sc->eType, static_cast<uint32_t>(c.type));
        EXPECT_EQ(sc->bOwnsPayload, 1);
        EXPECT_EQ(sc->bSubmitted, 0);
        EXPECT_EQ(sc->psSyncList, nullptr);
        EXPECT_EQ(sc->psNext, nullptr);
        // The member's bytes, less what opening sets, are zero.
        std::vector<uint8_t> bytes(c.bytes);
        // The check works on a copy, because the expected non-zero fields are blanked below and
        // the live sub-command must keep them for the reset.
        std::memcpy(bytes.data(), &sc->uPayload, c.bytes);
        // The buffer behind this pointer is only as long as the type's own member, so no other
        // member of the union may be touched through it.
        auto* copy = reinterpret_cast<decltype(sc->uPayload)*>(bytes.data());
        if (c.type == SUB_COMMAND_TYPE_GRAPHICS) {
            EXPECT_NE(copy->sGraphics.sControlStreamAddr, 0u);
            copy->sGraphics.sControlStreamAddr = 0;
            // Starting leaves these arrays as they were, so the copy still holds 0xAB here. They
            // are blanked to keep them out of the comparison; the counts beside them are not, and
            // so have to be zero.
            std::memset(copy->sGraphics.sTAKick.asTAOps, 0, sizeof(copy->sGraphics.sTAKick.asTAOps));
            std::memset(copy->sGraphics.sTAKick.as3DOps, 0, sizeof(copy->sGraphics.sTAKick.as3DOps));
        } else if (c.type == SUB_COMMAND_TYPE_COMPUTE || c.type == SUB_COMMAND_TYPE_COMPUTE_TRANSFER) {
            EXPECT_NE(copy->sCompute.sControlStreamAddr, 0u);
            // The first-kick mark is the only other field that opening a compute or compute
            // transfer sub-command sets. Once it and the stream address are blanked, the whole
            // member must be zero.
            EXPECT_EQ(copy->sCompute.sCDMKick.bFirstKick, 1);
            copy->sCompute.sControlStreamAddr = 0;
            copy->sCompute.sCDMKick.bFirstKick = 0;
        }
        EXPECT_EQ(bytes, std::vector<uint8_t>(c.bytes, 0));
        cb->psCurrentSubCommand = nullptr;
        // Puts the record back on the spare list, so the next case meets the same one again under
        // another type.
        ASSERT_EQ(vkResetCommandBuffer(H(cb), 0), VK_SUCCESS);
    }
}

// Kept table memory is mapped once, at its first reuse, and stays mapped while the command buffer
// keeps it: later recordings write their tables without mapping again, and read back their own
// words. A reset that releases resources releases the mappings with the memory.
TEST_F(CommandTest, KeptTableMemoryIsMappedOnceAndReleasedWithIt) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    SvcTestRecordCalls();
    // Mappings the tables hold, counted from the first recording's (which leaves none).
    int mappings = 0;
    // The first number is how many times the two tables are mapped in the round, the second how
    // many mappings are still held after it. Round 0 maps both new memories and lets the mappings
    // go, round 1 maps both again at their first reuse and keeps them, and rounds 2 and 3 map
    // nothing.
    const struct Round {
        size_t tableAcquires;
        int heldMappings;
    } rounds[] = {{2, 0}, {2, 2}, {0, 2}, {0, 2}};
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Clears the list of recorded calls, so each round counts only its own mappings.
        SvcTestClearCalls();
        ASSERT_EQ(Begin(cb), VK_SUCCESS);
        ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
        SUB_COMMAND* sc = cb->psCurrentSubCommand;
        const uint32_t bias[3] = {round, 0xB1A5u, 7};
        const uint32_t scissor[2] = {0x5C150000u, round};
        ASSERT_EQ(AppendPPPStateTableEntry(&cb->sDepthBiasTable, bias), VK_SUCCESS);
        ASSERT_EQ(AppendPPPStateTableEntry(&cb->sScissorTable, scissor), VK_SUCCESS);
        EXPECT_EQ(EndSubCommand(cb), VK_ERROR_INITIALIZATION_FAILED);  // no render pass: fails at the terminate
        const SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
        ASSERT_NE(g.psDepthBiasTableMem, nullptr);
        ASSERT_NE(g.psScissorTableMem, nullptr);
        EXPECT_EQ(CsReadWords(g.psDepthBiasTableMem->sDevVAddr, 3), std::vector<uint32_t>(bias, bias + 3));
        EXPECT_EQ(CsReadWords(g.psScissorTableMem->sDevVAddr, 2), std::vector<uint32_t>(scissor, scissor + 2));
        size_t tableAcquires = 0;
        // Other memory is mapped through the same call, such as that of the pool, so only calls
        // whose first argument is one of the two table memories are counted.
        for (const SvcCall& call : SvcTestCallsOf("LMCSRVAcquireCPUMappingMIW")) {
            const uint64_t mem = call.args.empty() ? 0 : call.args[0];
            tableAcquires += mem == reinterpret_cast<uintptr_t>(g.psDepthBiasTableMem) ||
                             mem == reinterpret_cast<uintptr_t>(g.psScissorTableMem);
        }
        EXPECT_EQ(tableAcquires, rounds[round].tableAcquires);
        // Taken after the end of round 0, when the pool has mapped what it needs and the tables
        // hold no mapping. The later rounds are measured against this number.
        if (round == 0) mappings = SvcTestLiveHandles("cpu_mapping");
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings + rounds[round].heldMappings);
        cb->psCurrentSubCommand = nullptr;
        ASSERT_EQ(vkResetCommandBuffer(H(cb), 0), VK_SUCCESS);
    }
    ASSERT_EQ(vkResetCommandBuffer(H(cb), VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
    EXPECT_EQ(cb->ui32SpareTableMemCount, 0u);
    // Back at the first round's number: only the two table mappings are gone, and the pool's own
    // mappings stay.
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings);
}

TEST_F(CommandTest, PoolResetIsNoticedAtTheNextBegin) {
    // The first buffer is a secondary so that its graphics sub-command can be ended without a
    // render pass. The second is not ended at all but let go at the end of the test.
    COMMAND_BUFFER* first = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    COMMAND_BUFFER* second = Allocate();
    ASSERT_EQ(Begin(first), VK_SUCCESS);
    ASSERT_EQ(EnsureSubCommand(first, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    const uint64_t firstStream = first->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr;
    ASSERT_EQ(vkEndCommandBuffer(H(first)), VK_SUCCESS);
    ASSERT_EQ(vkResetCommandPool(Device(), hPool_, 0), VK_SUCCESS);
    // The reset freed the drops: the next stream reuses drop 0 of puddle 0.
    ASSERT_EQ(Begin(second), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(second, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    // Getting the same address again shows that the pool reset itself freed the drop, although the
    // first buffer has not been touched since and still lists its old sub-command.
    EXPECT_EQ(second->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr, firstStream);
    // Beginning the first buffer again gives nothing back twice.
    ASSERT_EQ(Begin(first), VK_SUCCESS);
    EXPECT_EQ(first->psSubCommands, nullptr);
    const PUDDLE* puddle = pool_->sPool.asRows[POOL_ROW_CONTROL_STREAM].apsPuddleArrays[0][0];
    // A set bit in the mask means a free drop. Bit 0 must stay clear because the second buffer's
    // stream lives there; if the first buffer had given it back, the next stream would overwrite
    // it.
    EXPECT_EQ(puddle->ui64FreeMask & 1u, 0u);
    second->psCurrentSubCommand = nullptr;
}

TEST_F(CommandTest, CDMKickWithoutASyncPrimFails) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_COMPUTE_TRANSFER), VK_SUCCESS);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    SvcTestClearCalls();
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    // Counted after the sub-command was started, so the comparison covers only what the kick
    // set-up allocates.
    const int live = alloc_.live;
    EXPECT_EQ(SetupCDMKick(cb, sc), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Failed to create CDM sync prim"));
    EXPECT_EQ(alloc_.live, live);  // the sync-op array went back
    // The pointer must be cleared along with freeing the array, since freeing the sub-command
    // later would otherwise release it a second time.
    EXPECT_EQ(sc->uPayload.sCompute.sCDMKick.psSyncOps, nullptr);
    EXPECT_EQ(sc->psSyncList, nullptr);
    const auto calls = SvcTestCallsOf("LMCSRVSyncPrimAlloc");
    // One call means that the set-up stopped at the failure and did not try again.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"CDM sync"}));
    // The array itself failing gives -1.
    alloc_.failIn = 1;
    // The array is allocated before the sync prim, so a failure of the next host allocation hits
    // the array.
    EXPECT_EQ(SetupCDMKick(cb, sc), VK_ERROR_OUT_OF_HOST_MEMORY);
    alloc_.failIn = 0;
    cb->psCurrentSubCommand = nullptr;
}

TEST_F(CommandTest, TAKickWithoutSyncPrimsFails) {
    CaptureLog();
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    SvcTestClearCalls();
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    // Unlike the compute kick, which reports device memory for the same failing call, this set-up
    // reports host memory.
    EXPECT_EQ(SetupTAKickSyncPrims(cb, sc), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("Failed to create TA sync prim"));
    // No op may be counted without its sync prim, and the kick must not be marked complete, or a
    // submit could take a half-filled record for a finished one.
    EXPECT_EQ(sc->uPayload.sGraphics.sTAKick.ui32TAOpCount, 0u);
    EXPECT_EQ(sc->uPayload.sGraphics.sTAKick.ui32Flags & TA_KICK_FLAG_COMPLETE, 0u);
    const auto calls = SvcTestCallsOf("LMCSRVSyncPrimAlloc");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"TA sync"}));
    cb->psCurrentSubCommand = nullptr;
}

// With the stand-in's sync prims: the kick records as recording fills them.
class SyncPrimCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The context is made here because the sync prims of the kicks are allocated from it. If
        // it cannot be made, the handle is set to null before skipping, so that the tear-down does
        // not destroy something that was not created.
        if (LMCSRVSyncPrimContextCreate(device_->hConnection, &device_->hSyncPrimContext) != LMCSRV_OK) {
            device_->hSyncPrimContext = nullptr;
            GTEST_SKIP() << "the services stand-in has no sync prims in this build";
        }
    }
    void TearDown() override {
        // The pool has to go before the context, because freeing its sub-commands frees the sync
        // prims they list. Setting pool_ to null stops the base class from destroying the pool
        // again.
        if (pool_) vkDestroyCommandPool(Device(), hPool_, &alloc_.callbacks);
        pool_ = nullptr;
        if (device_->hSyncPrimContext) LMCSRVSyncPrimContextDestroy(device_->hSyncPrimContext);
        CommandTest::TearDown();
    }
};

TEST_F(SyncPrimCommandTest, CDMKickRecord) {
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    // Both compute types share one payload and one set-up, so the same record is expected from
    // each.
    for (SUB_COMMAND_TYPE type : {SUB_COMMAND_TYPE_COMPUTE, SUB_COMMAND_TYPE_COMPUTE_TRANSFER}) {
        cb->psCurrentSubCommand = nullptr;
        ASSERT_EQ(StartSubCommand(cb, type), VK_SUCCESS);
        SUB_COMMAND* sc = cb->psCurrentSubCommand;
        ASSERT_EQ(SetupCDMKick(cb, sc), VK_SUCCESS);
        const CDM_KICK_DATA& k = sc->uPayload.sCompute.sCDMKick;
        EXPECT_EQ(k.ui64CDMControlStreamAddr, sc->uPayload.sCompute.sControlStreamAddr);
        EXPECT_EQ(k.ui32StreamConfig, 48u);
        EXPECT_EQ(k.ui32Word48, 1u);
        EXPECT_EQ(k.ui32Word72, 32u);
        EXPECT_EQ(k.bFirstKick, 1);
        ASSERT_EQ(k.ui32SyncOpCount, 1u);
        EXPECT_EQ(k.psSyncOps[0].ui32Flags, 2u);
        // The prim starts at 0x888, as read from its memory below, and the kick's op changes it to
        // 0x999. Waiting for 0x999 therefore tells that the kick has run.
        EXPECT_EQ(k.psSyncOps[0].ui32UpdateValue, 0x999u);
        ASSERT_NE(sc->psSyncList, nullptr);
        EXPECT_EQ(sc->psSyncList->psNext, nullptr);
        LMCSRV_SYNC_PRIM prim = sc->psSyncList->psSyncPrim;
        // The op and the sub-command's list name the same prim. The list is what releases it; the
        // op only refers to it.
        EXPECT_EQ(k.psSyncOps[0].psSyncPrim, prim);
        EXPECT_EQ(*prim->pui32LinAddr, 0x888u);
    }
    cb->psCurrentSubCommand = nullptr;
}

TEST_F(SyncPrimCommandTest, TAKickSyncPrims) {
    COMMAND_BUFFER* cb = Allocate();
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    ASSERT_EQ(SetupTAKickSyncPrims(cb, sc), VK_SUCCESS);
    const TA_KICK_DATA& k = sc->uPayload.sGraphics.sTAKick;
    EXPECT_EQ(k.ui32TAOpCount, 1u);
    EXPECT_EQ(k.ui323DOpCount, 1u);
    EXPECT_EQ(k.ui32Flags & 0x21u, 0x21u);
    // Pushed at the head: the 3D item first, then the TA item.
    ASSERT_NE(sc->psSyncList, nullptr);
    ASSERT_NE(sc->psSyncList->psNext, nullptr);
    EXPECT_EQ(k.as3DOps[0].psSyncPrim, sc->psSyncList->psSyncPrim);
    EXPECT_EQ(k.asTAOps[0].psSyncPrim, sc->psSyncList->psNext->psSyncPrim);
    EXPECT_NE(k.asTAOps[0].psSyncPrim, k.as3DOps[0].psSyncPrim);
    EXPECT_EQ(k.as3DOps[0].ui32UpdateValue, 0x999u);
    // A failing 3D prim withdraws the TA op; the TA prim stays listed on the sub-command, which
    // frees or keeps it with the others.
    cb->psCurrentSubCommand = nullptr;
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    // The first allocation, for the TA prim, succeeds and the second, for the 3D prim, fails, so
    // the set-up has to step back from a half-finished state.
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 2);
    CaptureLog();
    EXPECT_EQ(SetupTAKickSyncPrims(cb, cb->psCurrentSubCommand), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("Failed to create 3D sync prim"));
    EXPECT_EQ(cb->psCurrentSubCommand->uPayload.sGraphics.sTAKick.ui32TAOpCount, 0u);
    ASSERT_NE(cb->psCurrentSubCommand->psSyncList, nullptr);
    // Exactly one prim is listed: the TA one from before the failure.
    EXPECT_EQ(cb->psCurrentSubCommand->psSyncList->psNext, nullptr);
    cb->psCurrentSubCommand = nullptr;
}

TEST(TAKickZLS, WordsForDepthAndStencilAttachments) {
    // Each row gives an attachment and the control word it must lead to. The expected word is
    // built up from parts, so a row shows which setting adds which bits.
    struct Case {
        const char* name;
        uint32_t fmt;
        bool depth, stencil;
        VkAttachmentLoadOp load, stencilLoad;
        VkAttachmentStoreOp store, stencilStore;
        // A full-area clear of D16 gives only the store bits 0x80004. Over a partial area 0x8002
        // is added, giving 0x88006, because the pixels outside the area have to be loaded. An
        // attachment cleared by a draw is loaded in the same way even over the full area, as the
        // D32 row shows.
        bool clearedByDraw, full;
        uint32_t layout;
        uint64_t expected;  // without the tile bits
        // Each aspect adds one bit: 0x200 for depth and 0x400 for stencil, so the combined format
        // gives 0x600.
        uint32_t flags;
        // One only for the stencil format without depth; a combined format does not count as
        // stencil only.
        uint32_t stencilOnly;
    } const kCases[] = {
        {"D16 clear, store, full, twiddled", VLT_PIXFMT_D16_UNORM, true, false, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false,
         true, 1, 0x80004 | 0x05000000 | 0x22000, 0x200, 0},
        {"D16 clear, store, partial", VLT_PIXFMT_D16_UNORM, true, false, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false,
         false, 0, 0x88006 | 0x05000000, 0x200, 0},
        {"D16 load, no store", VLT_PIXFMT_D16_UNORM, true, false, VK_ATTACHMENT_LOAD_OP_LOAD,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false,
         true, 0, 0x8002 | 0x05000000, 0x200, 0},
        {"D32 cleared by draw, store", VLT_PIXFMT_D32_FLOAT, true, false, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_DONT_CARE, true,
         true, 0, 0x8002 | 0x80004, 0x200, 0},
        {"D24S8 both stores, partial", VLT_PIXFMT_D24_UNORM_S8_UINT, true, true, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_STORE, false, false, 0,
         0x88006 | 0x40004 | 0x44006 | 0x28CC006, 0x600, 0},
        {"D24S8 both stores, full", VLT_PIXFMT_D24_UNORM_S8_UINT, true, true, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_STORE_OP_STORE, false, true, 0,
         0x80004 | 0x40004 | 0x2800000, 0x600, 0},
        {"D24S8 no stores, partial", VLT_PIXFMT_D24_UNORM_S8_UINT, true, true, VK_ATTACHMENT_LOAD_OP_LOAD,
         VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false,
         false, 0, 0x8002 | 0x4002 | 0x2800000, 0x600, 0},
        {"S8 load, store, full", VLT_PIXFMT_S8_UINT, false, true, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
         VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, false, true, 0,
         0x4002 | 0x40004, 0x400, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZLS_INPUT in{};
        // Both aspects get the same address, as in a combined format where they share their words.
        // An aspect the row does not have gets zero, and the check below expects that zero in the
        // kick too.
        in.ui64DepthAddr = c.depth ? 0x1000010000ull : 0;
        in.ui64StencilAddr = c.stencil ? 0x1000010000ull : 0;
        in.eLoadOp = c.load;
        in.eStoreOp = c.store;
        in.eStencilLoadOp = c.stencilLoad;
        in.eStencilStoreOp = c.stencilStore;
        in.bClearedByDraw = c.clearedByDraw;
        in.bFullArea = c.full;
        in.ui64TilesX = 3;
        in.ui64TilesY = 2;
        in.ui32XScale = in.ui32YScale = 1;
        in.ui32MemoryLayout = c.layout;
        in.ui32PixFmt = c.fmt;
        in.bHasDepthBits = c.depth;
        in.bHasStencilBits = c.stencil;
        TA_KICK_DATA kick{};
        kick.ui32Flags = TA_KICK_FLAG_BASE;
        SetupTAKickZLS(&kick, &in);
        // Tile counts are stored less one: 3 across becomes 2 at bit 3, and 2 down becomes 1 at
        // bit 27. The table leaves these bits out because they are the same in each row.
        const uint64_t tiles = (2ull << 3) | (1ull << 27);
        EXPECT_EQ(kick.ui64ZLSControl, c.expected | tiles) << std::hex << kick.ui64ZLSControl;
        EXPECT_EQ(kick.ui32Flags, 2u | c.flags);
        EXPECT_EQ(kick.ui32StencilOnlyLoad, c.stencilOnly);
        EXPECT_EQ(kick.ui32StencilOnlyStore, c.stencilOnly);
        // Load and store use one address: the kick writes the attachment back to where it read it.
        EXPECT_EQ(kick.ui64DepthLoadAddr, in.ui64DepthAddr);
        EXPECT_EQ(kick.ui64DepthStoreAddr, in.ui64DepthAddr);
        EXPECT_EQ(kick.ui64StencilLoadAddr, in.ui64StencilAddr);
        EXPECT_EQ(kick.ui64StencilStoreAddr, in.ui64StencilAddr);
        EXPECT_EQ(kick.ui64ZLSExtra, 0u);
    }
}

// Takes the recording fixture only for its log capture, since the functions under test need no
// pool or command buffer.
class TAKickAssertTest : public RecordingTest {};

TEST_F(TAKickAssertTest, UnsupportedFormatsAndScalesAssert) {
    CaptureLog();
    ZLS_INPUT in{};
    // The scales are left at zero on purpose, so this one call sets off the scale assert as well
    // as the format message.
    in.ui64DepthAddr = 0x1000;
    in.bHasDepthBits = true;
    in.ui32PixFmt = 55;  // not a depth-only format
    in.ui64TilesX = in.ui64TilesY = 1;
    TA_KICK_DATA kick{};
    SetupTAKickZLS(&kick, &in);
    EXPECT_TRUE(Logged("<VeskAssert> (((ui32XScale!=0) && (ui32YScale!=0))) Invalid ZLS info"));
    EXPECT_TRUE(Logged("Unsupported ZLS format"));
    in = ZLS_INPUT{};
    in.ui64StencilAddr = 0x1000;
    in.bHasStencilBits = true;
    in.ui32PixFmt = 68;
    in.ui32XScale = in.ui32YScale = 1;
    in.ui64TilesX = in.ui64TilesY = 1;
    SetupTAKickZLS(&kick, &in);
    EXPECT_TRUE(Logged("<VeskAssert> (psAttachment->psImage->eVLTPixFmt == VLT_PIXFMT_S8_UINT) Unsupported "
                       "stencil format"));
    // The field is filled in although the format assert was logged, so an assert reports the
    // problem and lets the function run on.
    EXPECT_EQ(kick.ui32StencilOnlyLoad, 1u);
}

TEST_F(TAKickAssertTest, SampleCountCodes) {
    CaptureLog();
    const uint32_t kSamples[] = {1, 2, 4, 8};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(TAKickSampleCountCode(kSamples[i]), i);
    // Has to come before the call with 16, since the same message is looked for afterwards. The
    // codes are the base-2 logarithm of the count: 8 samples give 3.
    EXPECT_FALSE(Logged("Invalid sample count"));
    EXPECT_EQ(TAKickSampleCountCode(16), 0u);
    EXPECT_TRUE(Logged("Invalid sample count"));
}

TEST_F(CommandTest, DestroyingThePoolFreesItsBuffers) {
    COMMAND_BUFFER* a = Allocate();
    COMMAND_BUFFER* b = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(Begin(a), VK_SUCCESS);
    ASSERT_EQ(Begin(b), VK_SUCCESS);
    ASSERT_EQ(EnsureSubCommand(b, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    ASSERT_EQ(EnsureSubCommand(a, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    // Makes sure there is something to release, otherwise the checks at tear-down would pass
    // without testing anything.
    EXPECT_GT(SvcTestLiveHandles("suballoc"), 0);
    // Both buffers are still being recorded and have a sub-command open, so destroying the pool
    // has to cope with unfinished recordings.
    vkDestroyCommandPool(Device(), hPool_, &alloc_.callbacks);
    pool_ = nullptr;
    // TearDown checks that no host block, sub-allocation or mapping is left.
}

}  // namespace

namespace {

TEST_F(CommandTest, BeginGivesThePPPWordsTheirResetValues) {
    COMMAND_BUFFER* cb = Allocate();
    PPP_STATE& s = cb->sPPPState;
    // Filling the state with a known pattern first makes it possible to tell a field that begin
    // sets from one that it leaves alone.
    std::memset(&s, 0xEE, sizeof(s));
    ASSERT_EQ(Begin(cb), VK_SUCCESS);
    EXPECT_EQ(s.ui32ISPControlReset, 0x007F0C47u);
    EXPECT_EQ(s.ui32ISPControl, 0x00040000u);
    EXPECT_EQ(s.ui32ISPFrontA, 0u);
    // The fields are combined with OR so that one comparison covers them all: the result is zero
    // only if each of them is.
    EXPECT_EQ(s.ui32ISPFrontB, 0u);
    EXPECT_EQ(s.ui32FragmentProgramAddress | s.ui32FragmentUniformCodeAddress | s.ui32FragmentSizes |
                  s.ui32FragmentSharedSize,
              0u);
    EXPECT_EQ(s.aui32ISPScissor[0] | s.aui32ISPScissor[1], 0u);
    EXPECT_EQ(s.asViewportTransform[0].fXScale, 0.0f);
    EXPECT_EQ(s.asViewportTransform[0].fZScale, 0.0f);
    EXPECT_EQ(s.ui32PPPConstant, 0x3727C5ACu);
    EXPECT_EQ(s.ui32OutputSelect, 0u);
    EXPECT_EQ(s.aui32VaryingWords[2], 0u);
    EXPECT_EQ(s.ui32CullControl, 0x000006A0u);
    EXPECT_EQ(s.ui32ViewportCount, 0u);
    EXPECT_EQ(s.ui32EmitMaskReset, 0x007F0C47u);
    // Not touched.
    EXPECT_EQ(s.ui32ISPBackA, 0xEEEEEEEEu);
    EXPECT_EQ(s.ui32TableIndices, 0xEEEEEEEEu);
    EXPECT_EQ(s.ui32FragmentExtraCodeAddress, 0xEEEEEEEEu);
    EXPECT_EQ(s.ui32FragmentUniformDataAddress, 0xEEEEEEEEu);
    uint32_t bits = 0;
    // The field is a float, so its bits are copied out and compared as an integer. Only the first
    // viewport is reset; the second keeps the pattern.
    std::memcpy(&bits, &s.asViewportTransform[1].fXOffset, 4);
    EXPECT_EQ(bits, 0xEEEEEEEEu);
    EXPECT_EQ(s.ui32EmitMask, 0xEEEEEEEEu);
    EXPECT_EQ(vkEndCommandBuffer(H(cb)), VK_SUCCESS);
}

}  // namespace

namespace {

TEST_F(CommandTest, PPPTablesGrowFromSixteenByDoubling) {
    COMMAND_BUFFER* cb = Allocate();
    PPP_STATE_TABLE& t = cb->sScissorTable;
    EXPECT_EQ(t.ui32WordsPerEntry, 2u);
    EXPECT_EQ(cb->sDepthBiasTable.ui32WordsPerEntry, 3u);
    for (uint32_t i = 0; i < 17; ++i) {
        const uint32_t entry[2] = {i, ~i};
        ASSERT_EQ(AppendPPPStateTableEntry(&t, entry), VK_SUCCESS);
        // The first 16 entries fit the starting capacity. The 17th, at index 16, doubles it to 32.
        EXPECT_EQ(t.ui32Capacity, i < 16 ? 16u : 32u);
    }
    PPP_STATE_TABLE other{};
    InitPPPStateTable(&other, cb->psAllocationContext, 2);
    ASSERT_EQ(AppendPPPStateTable(&other, &t), VK_SUCCESS);
    ASSERT_EQ(AppendPPPStateTable(&other, &t), VK_SUCCESS);
    // Two appends of 17 entries give 34, which no longer fits 32, so the capacity goes to 64.
    EXPECT_EQ(other.ui32EntryCount, 34u);
    EXPECT_EQ(other.ui32Capacity, 64u);
    // Entry 20 lies in the second copy: 20 - 17 = 3, and the first word of an entry is its index
    // in the source table. This shows that appending goes on after the existing entries.
    EXPECT_EQ(other.pui32Entries[2 * 20], 3u);
    // A failed growth keeps the entries counted so far.
    ASSERT_EQ(AppendPPPStateTable(&other, &t), VK_SUCCESS);
    // With 51 entries held, 17 more would make 68 and exceed 64, so this append has to allocate,
    // and that allocation fails.
    alloc_.failIn = 1;
    EXPECT_EQ(AppendPPPStateTable(&other, &t), VK_ERROR_OUT_OF_HOST_MEMORY);
    alloc_.failIn = 0;
    EXPECT_EQ(other.ui32EntryCount, 51u);
    EXPECT_EQ(other.ui32Capacity, 64u);
    // This table lives on the stack and belongs to no command buffer, so it has to be freed by
    // hand or the leak check at tear-down would find its block.
    FreePPPStateTable(&other);
}

}  // namespace

namespace {

TEST(TAKickDepthStencil, ClearValuesWithAndWithoutAnAttachment) {
    TA_KICK_DATA kick{};
    // Fills the record with junk, so the zeros below prove that a pass without an attachment
    // writes these fields instead of relying on a cleared record.
    std::memset(&kick, 0xEE, sizeof(kick));
    SetupTAKickDepthStencil(&kick, nullptr, true);
    EXPECT_EQ(kick.ui64ZLSControl, 0u);
    EXPECT_EQ(kick.ui64ZLSExtra, 0u);
    EXPECT_EQ(kick.ui32StencilOnlyLoad | kick.ui32StencilOnlyStore, 0u);
    EXPECT_EQ(kick.ui64DepthLoadAddr | kick.ui64StencilLoadAddr | kick.ui64DepthStoreAddr |
                  kick.ui64StencilStoreAddr,
              0u);
    // These are the bits of 1.0f, the depth clear value used whenever there is no depth aspect.
    EXPECT_EQ(kick.ui32DepthClearValue, 0x3F800000u);
    // Without a stencil aspect the low byte is 0xFF. The bits above it come from the last
    // argument: 0x100 when it is true and 0x300 when it is false.
    EXPECT_EQ(kick.ui32StencilClearValue, 0x1FFu);
    SetupTAKickDepthStencil(&kick, nullptr, false);
    EXPECT_EQ(kick.ui32StencilClearValue, 0x3FFu);

    ZLS_INPUT in{};
    in.ui64DepthAddr = 0x1000;
    in.bHasDepthBits = true;
    in.ui32PixFmt = VLT_PIXFMT_D32_FLOAT;
    in.ui32XScale = in.ui32YScale = 1;
    in.ui64TilesX = in.ui64TilesY = 1;
    in.fDepthClearValue = 0.5f;
    in.ui32StencilClearValue = 0x1234;  // no stencil: not used
    // The junk fill has reached the flags too, so they are put back to their base value before an
    // attachment adds its own bits.
    kick.ui32Flags = 2;
    SetupTAKickDepthStencil(&kick, &in, true);
    EXPECT_EQ(kick.ui32DepthClearValue, 0x3F000000u);
    EXPECT_EQ(kick.ui32StencilClearValue, 0x1FFu);
    in = ZLS_INPUT{};
    in.ui64StencilAddr = 0x1000;
    in.bHasStencilBits = true;
    in.ui32PixFmt = VLT_PIXFMT_S8_UINT;
    in.ui32XScale = in.ui32YScale = 1;
    in.ui64TilesX = in.ui64TilesY = 1;
    in.ui32StencilClearValue = 0x1234;
    SetupTAKickDepthStencil(&kick, &in, false);
    EXPECT_EQ(kick.ui32DepthClearValue, 0x3F800000u);
    // Only the low byte of the stencil value is used: 0x1234 gives 0x34, and the false last
    // argument adds 0x300.
    EXPECT_EQ(kick.ui32StencilClearValue, 0x334u);
}

TEST(TAKickDepthStencil, DepthOnlyPassTakesItsSampleCountFromTheDepthAttachment) {
    // The second argument, 4, wins over the depth attachment's 8 as long as the first argument is
    // not zero. With a zero there the depth attachment decides, and with no depth attachment
    // either the pass counts as single-sampled, so the result is not zero.
    EXPECT_EQ(TAKickPassSampleCount(2, 4, true, 8), 4u);
    EXPECT_EQ(TAKickPassSampleCount(0, 0, true, 8), 8u);
    EXPECT_EQ(TAKickPassSampleCount(0, 0, false, 0), 1u);
    EXPECT_EQ(TAKickSampleCountCode(TAKickPassSampleCount(0, 0, true, 2)), 1u);
}

}  // namespace
