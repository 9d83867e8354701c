// Secondary command buffers executed into primaries on a device made by vkCreateDevice: the
// deferred records of a render-pass secondary re-emitted into the primary's stream (read back as
// the GPU would, through link words), PPP indices rebased onto the primary's tables, inherited
// in-pass waits and barriers, sub-commands shared outside a pass, and the secondaries refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "android_test.h"
#include "core/command.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/init.h"
#include "core/transfer.h"
#include "cs_walker.h"
#include "device_fixture.h"
#include "svcbridge_test.h"
#include "vsc_test.h"
#include "tq_commands.h"

namespace {

// The markers bracket what vkCmdExecuteCommands adds to the primary's stream. EndAndReadPassStream
// stops at the first match of each, so words deferred by a test must differ from both values.
constexpr uint32_t kMarkerBefore = 0x0BEF0000u;
constexpr uint32_t kMarkerAfter = 0x0AF70000u;

// Raw words a stand-in draw of a secondary would defer: none looks like an end or link word.
std::vector<uint32_t> Words(uint32_t base, uint32_t count) {
    std::vector<uint32_t> out;
    // Consecutive values make each word distinct, so a lost, repeated or swapped word shows in a
    // comparison. Words(0x11000000, 3) gives 0x11000000, 0x11000001, 0x11000002.
    for (uint32_t i = 0; i < count; ++i) out.push_back(base + i);
    return out;
}

// Each test gets a fresh primary, while the pass and framebuffer exist only after MakePass, which
// BeginPrimaryInPass and BeginSecondaryInPass both need. A typical test fills secondaries with
// Defer, DeferPPP and AddTableEntries, executes them into primary_, then reads back the primary's
// stream or its lists. A test that frees primary_ itself sets it back to VK_NULL_HANDLE.
class SecondaryTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        primary_ = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        LogErrorsAndWarnings();
    }
    void TearDown() override {
        // Both are children of the device, so they go before the base class tears it down. They
        // stay null in tests that don't call MakePass, hence the checks.
        if (fb_) vkDestroyFramebuffer(device_, VeskToHandle<VkFramebuffer>(fb_), nullptr);
        if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
        DeviceFixture::TearDown();
    }

    // A depth-only pass over one D16 view and a framebuffer record made by hand over it (its
    // background objects are not needed here), as the render-pass recording tests make them.
    void MakePass() {
        VkAttachmentDescription attachment{0, VK_FORMAT_D16_UNORM, VK_SAMPLE_COUNT_1_BIT,
                                           VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                           VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                           VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL};
        // Attachment 0 is the subpass's depth attachment and there are no colour attachments, so
        // one view and one clear value are enough for the pass.
        VkAttachmentReference depth{0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription subpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 0, nullptr, nullptr, &depth, 0,
                                     nullptr};
        VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1, &subpass,
                                     0, nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &pass_), VK_SUCCESS);
        // The 64 by 32 size is repeated in the framebuffer record, its terminate words and the
        // render area of BeginPrimaryInPass. Change them together.
        view_ = View(VK_FORMAT_D16_UNORM, 64, 32, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT);
        // The context is made without allocation callbacks, which matches the null allocator
        // TearDown passes to vkDestroyFramebuffer.
        ALLOCATION_CONTEXT context = DeviceObjectContext(reinterpret_cast<DEVICE*>(device_), nullptr);
        OBJECT* object = nullptr;
        ASSERT_EQ(CreateObject(reinterpret_cast<DEVICE*>(device_), &context, OBJECT_TYPE_FRAMEBUFFER, &object),
                  VK_SUCCESS);
        fb_ = reinterpret_cast<FRAMEBUFFER*>(object);
        fb_->psRenderPass = VeskFromHandle<RENDER_PASS>(pass_);
        fb_->ui32AttachmentCount = 1;
        fb_->aui64Attachments[0] = reinterpret_cast<uint64_t>(view_);
        fb_->ui32Width = 64;
        fb_->ui32Height = 32;
        fb_->ui32Layers = 1;
        // The count is copied from the render pass, so the loop below fills one set of terminate
        // words per hardware pass.
        fb_->ui32HWPassCount = fb_->psRenderPass->ui32HWPassCount;
        for (uint32_t h = 0; h < fb_->ui32HWPassCount; ++h) {
            FramebufferTerminateWords(64, 32, fb_->asPerKickData[h].aui32TerminateWords);
        }
    }
    // The primary begun and inside the pass, with a marker word written into its stream.
    void BeginPrimaryInPass() {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        // A failed ASSERT in a helper returns from that helper only. The calling test runs on, so
        // later failures in the same test may just follow from this one.
        ASSERT_EQ(vkBeginCommandBuffer(primary_, &begin), VK_SUCCESS);
        VkClearValue clear{};
        clear.depthStencil = {1.0f, 0};
        // The one clear value belongs to attachment 0, which loads with CLEAR.
        VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_,
                                   VeskToHandle<VkFramebuffer>(fb_), {{0, 0}, {64, 32}}, 1, &clear};
        // With these contents the subpass takes its commands from vkCmdExecuteCommands and not
        // from draws recorded inline.
        vkCmdBeginRenderPass(primary_, &info, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
        ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
        // The marker becomes the first word of the pass's stream. The failure test relies on this
        // when it reads the marker at the stream's start address.
        WriteRaw(primary_, {kMarkerBefore});
    }
    // A secondary begun to continue the pass.
    VkCommandBuffer BeginSecondaryInPass() {
        // Beginning with RENDER_PASS_CONTINUE leaves a graphics sub-command open, which tests
        // reach at once through psCurrentSubCommand. The begin is checked with EXPECT because
        // ASSERT can't be used in a function that returns a value.
        VkCommandBuffer cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
        VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr, pass_, 0,
                                               VeskToHandle<VkFramebuffer>(fb_), VK_FALSE, 0, 0};
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inherit};
        EXPECT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
        return cb;
    }
    // Plain words of a command buffer's stream (a primary's markers).
    static void WriteRaw(VkCommandBuffer cb, const std::vector<uint32_t>& words) {
        // Request type 0 puts the words straight into the stream with no deferred record. Defer
        // uses the same row but passes POOL_REQUEST_CONTROL_STREAM, which in a render-pass
        // secondary yields a record that is replayed when a primary executes it.
        ASSERT_EQ(VeskBufferWriteDwords(&CB(cb)->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, words.data(),
                                        static_cast<uint32_t>(words.size()), nullptr),
                  VK_SUCCESS);
    }
    // Deferrable words, as draws write them.
    static void Defer(VkCommandBuffer cb, const std::vector<uint32_t>& words) {
        ASSERT_EQ(VeskBufferWriteDwords(&CB(cb)->sPoolUsage, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM,
                                        words.data(), static_cast<uint32_t>(words.size()), nullptr),
                  VK_SUCCESS);
    }
    // A PPP state block naming scissor entry `scissor` and depth-bias entry `bias`.
    static void DeferPPP(VkCommandBuffer cb, uint32_t scissor, uint32_t bias) {
        // The scissor index sits in the low 16 bits and the depth-bias index in the high 16.
        // DeferPPP(cb, 2, 1) writes 0x00010002; replayed onto a primary that already has 5
        // scissors and 3 biases, it must become 0x00040007.
        const uint32_t word = scissor | bias << 16;
        ASSERT_EQ(VeskBufferWriteDwords(&CB(cb)->sPoolUsage, POOL_ROW_STATE, POOL_REQUEST_PPP_STATE, &word, 1, nullptr),
                  VK_SUCCESS);
    }
    // Fills the tables with values that tell their owner and slot. Scissor entries have two words
    // and depth-bias entries three: with tag 0x2000, scissor 2 is {0x2002, 0x2102} and bias 1 is
    // {0x2001, 0x2201, 0x2301}. Tags need their low bits clear so that the OR keeps entries
    // distinct.
    static void AddTableEntries(VkCommandBuffer cb, uint32_t scissors, uint32_t biases, uint32_t tag) {
        for (uint32_t i = 0; i < scissors; ++i) {
            const uint32_t entry[2] = {tag | i, tag | 0x100 | i};
            ASSERT_EQ(AppendPPPStateTableEntry(&CB(cb)->sScissorTable, entry), VK_SUCCESS);
        }
        for (uint32_t i = 0; i < biases; ++i) {
            const uint32_t entry[3] = {tag | i, tag | 0x200 | i, tag | 0x300 | i};
            ASSERT_EQ(AppendPPPStateTableEntry(&CB(cb)->sDepthBiasTable, entry), VK_SUCCESS);
        }
    }
    // Ends the pass and the primary, and reads its pass stream up to the terminate word; the
    // words between the markers are returned, PPP pointers replaced by the two words they name.
    std::vector<uint32_t> EndAndReadPassStream() {
        // Finishes the primary as well as reading it, so a test calls this after its checks on the
        // open sub-command and can't record into the primary afterwards without a reset.
        WriteRaw(primary_, {kMarkerAfter});
        SUB_COMMAND* sc = CB(primary_)->psCurrentSubCommand;
        EXPECT_NE(sc, nullptr);
        if (!sc) return {};
        // The start address is taken while the sub-command is still the current one, since ending
        // the pass closes it.
        const uint64_t start = sc->uPayload.sGraphics.sControlStreamAddr;
        vkCmdEndRenderPass(primary_);
        EXPECT_EQ(vkEndCommandBuffer(primary_), VK_SUCCESS);
        const CsWalk walk = WalkControlStream(start, CsIsVDMEnd);
        EXPECT_TRUE(walk.ended) << walk.error;
        std::vector<uint32_t> out;
        size_t i = 0;
        while (i < walk.words.size() && walk.words[i] != kMarkerBefore) ++i;
        // Steps past the opening marker first. If that marker was not found, i is already at the
        // end and the result is empty, which then fails the caller's comparison.
        for (++i; i < walk.words.size() && walk.words[i] != kMarkerAfter; ++i) {
            const uint32_t w = walk.words[i];
            // A word from 0x200 to 0x2FF is taken as the first half of a PPP pointer: its low byte
            // is address bits 32 to 39 and the next word is the low 32 bits. So 0x00000201
            // followed by 0x00400000 names 0x100400000. Test words must stay out of this range or
            // they would be read as pointers.
            if ((w & 0xFFFFFF00u) == 0x200u && i + 1 < walk.words.size()) {
                const uint64_t addr = (static_cast<uint64_t>(w & 0xFFu) << 32) | walk.words[i + 1];
                // The block's contents are compared, not its address, because the address depends
                // on where the driver placed the state.
                const std::vector<uint32_t> state = CsReadWords(addr, 2);
                out.push_back(0xDDDD0000u);  // marks a PPP pointer
                out.insert(out.end(), state.begin(), state.end());
                // Skips the low half of the address, which the loop would otherwise report as a
                // plain word.
                ++i;
                continue;
            }
            out.push_back(w);
        }
        return out;
    }

    VkCommandBuffer primary_ = VK_NULL_HANDLE;
    VkRenderPass pass_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    // Kept as the driver's record, because MakePass fills its fields by hand; API calls get it
    // through VeskToHandle.
    FRAMEBUFFER* fb_ = nullptr;
};

// Takes braces directly, so an expected stream can mix plain word lists and PPP() results in the
// order they were deferred.
std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives a PPP state block in the form EndAndReadPassStream reports it: the 0xDDDD0000 tag, the
// block's first word and the index word after rebasing.
std::vector<uint32_t> PPP(uint32_t indices) { return {0xDDDD0000u, 0x20u, indices}; }

// Host callbacks that fail the Nth allocation from now when asked, and count live blocks.
int g_failIn = 0;
// These counters are shared by the whole file and outlive a test, so a test that uses them sets
// both before it creates anything with the callbacks.
int g_live = 0;
void* VKAPI_CALL TestAlloc(void*, size_t size, size_t, VkSystemAllocationScope) {
    // The countdown fires once. With g_failIn at 2 the first call lowers it to 1 and succeeds, the
    // second reaches 0 and returns null, and later calls succeed because 0 means off.
    if (g_failIn > 0 && --g_failIn == 0) return nullptr;
    ++g_live;
    return std::malloc(size);
}
void* VKAPI_CALL TestRealloc(void*, void* original, size_t size, size_t, VkSystemAllocationScope) {
    // Shares the countdown with TestAlloc. On failure the original block stays valid and counted,
    // as realloc's contract requires.
    if (g_failIn > 0 && --g_failIn == 0) return nullptr;
    // A null original makes this a fresh allocation, so it counts as a new block; resizing an
    // existing one leaves the count alone.
    if (!original) ++g_live;
    return std::realloc(original, size);
}
void VKAPI_CALL TestFree(void*, void* memory) {
    // Freeing null is legal and must not lower the count.
    if (memory) --g_live;
    std::free(memory);
}

// ---- Inside a render pass ------------------------------------------------------------------------

TEST_F(SecondaryTest, DeferredRecordsAreReEmittedExactlyWithIndicesRebasedOntoThePrimarysTables) {
    MakePass();
    BeginPrimaryInPass();
    // The two bases differ on purpose. With 5 scissors and 3 biases, the index pair (2, 1) becomes
    // (7, 4); if the bases were swapped it would read (5, 6), and the comparison would catch it.
    AddTableEntries(primary_, 5, 3, 0x1000);
    VkCommandBuffer secondary = BeginSecondaryInPass();
    AddTableEntries(secondary, 3, 2, 0x2000);
    // Enough deferred words that the records fill several row-3 drops and the primary's stream
    // crosses into further blocks.
    const std::vector<uint32_t> a = Words(0x11000000u, 3);
    std::vector<std::vector<uint32_t>> big;
    Defer(secondary, a);
    DeferPPP(secondary, 2, 1);
    for (uint32_t r = 0; r < 6; ++r) {
        // Each run starts 0x1000 after the last and is 200 words long, so the six runs don't
        // overlap and a run replayed out of place is visible. Together they make 1200 words.
        big.push_back(Words(0x12000000u + (r << 12), 200));
        Defer(secondary, big.back());
    }
    const std::vector<uint32_t> b = Words(0x13000000u, 4);
    Defer(secondary, b);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);
    // Checks the setup itself: with fewer drops the test would no longer cover a replay that moves
    // from one drop to the next.
    EXPECT_GE(CB(secondary)->sPoolUsage.ui32DeferredCount, 3u);

    vkCmdExecuteCommands(primary_, 1, &secondary);
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    // The secondary's tables are appended to the primary's: 5 + 3 scissors and 3 + 2 biases.
    EXPECT_EQ(CB(primary_)->sScissorTable.ui32EntryCount, 8u);
    EXPECT_EQ(CB(primary_)->sDepthBiasTable.ui32EntryCount, 5u);
    // The secondary's entries follow the primary's, so rebased indices name them.
    EXPECT_EQ(CB(primary_)->sScissorTable.pui32Entries[7 * 2], 0x2002u);
    // Entry 4 is the secondary's bias 1 after the primary's three, and its second word is 0x2000 |
    // 0x200 | 1.
    EXPECT_EQ(CB(primary_)->sDepthBiasTable.pui32Entries[4 * 3 + 1], 0x2201u);

    // The PPP block was deferred between the first words and the long runs, and replay must keep
    // it there, since state applies to the draws that follow it.
    std::vector<uint32_t> expected = Concat({a, PPP(0x00040007u)});
    for (const auto& words : big) expected = Concat({expected, words});
    expected = Concat({expected, b});
    EXPECT_EQ(EndAndReadPassStream(), expected);
    // The secondary's own stream is left as it was: only its return word.
    const SUB_COMMAND* s = CB(secondary)->psSubCommands;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CsReadWords(s->uPayload.sGraphics.sControlStreamAddr, 1), std::vector<uint32_t>{0xA0000000u});
}

// Bases are taken from the primary's tables at the moment each secondary is replayed, so the same
// secondary gets different indices on its second execution.
TEST_F(SecondaryTest, SeveralSecondariesAndTheSameOneTwiceFollowEachOtherWithGrowingBases) {
    MakePass();
    BeginPrimaryInPass();
    AddTableEntries(primary_, 5, 3, 0x1000);
    VkCommandBuffer first = BeginSecondaryInPass();
    AddTableEntries(first, 3, 2, 0x2000);
    Defer(first, {0x21000000u});
    DeferPPP(first, 2, 1);
    ASSERT_EQ(vkEndCommandBuffer(first), VK_SUCCESS);
    VkCommandBuffer second = BeginSecondaryInPass();
    AddTableEntries(second, 1, 1, 0x3000);
    // Indices 0 and 0 rebase to the bases themselves, so this block shows directly how far the
    // tables had grown.
    DeferPPP(second, 0, 0);
    Defer(second, {0x22000000u, 0x22000001u});
    ASSERT_EQ(vkEndCommandBuffer(second), VK_SUCCESS);
    // Begun without continuing the pass and left empty: it changes nothing.
    VkCommandBuffer empty = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(empty, &begin), VK_SUCCESS);
    ASSERT_EQ(vkEndCommandBuffer(empty), VK_SUCCESS);

    // The empty secondary stands between two executions of the same one, so a change it made to
    // the tables or the stream would shift what follows.
    const VkCommandBuffer list[] = {first, empty, first, second};
    vkCmdExecuteCommands(primary_, 4, list);
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    // Tables grow by execution, not by distinct secondary: the repeated one adds its 3 scissors
    // and 2 biases twice, for 12 and 8 entries in total.
    EXPECT_EQ(CB(primary_)->sScissorTable.ui32EntryCount, 5u + 3 + 3 + 1);
    EXPECT_EQ(CB(primary_)->sDepthBiasTable.ui32EntryCount, 3u + 2 + 2 + 1);
    const std::vector<uint32_t> expected = Concat({{0x21000000u}, PPP(0x00040007u),   // bases 5, 3
                                                   {0x21000000u}, PPP(0x0006000Au),   // bases 8, 5
                                                   PPP(0x0007000Bu),                   // bases 11, 7
                                                   {0x22000000u, 0x22000001u}});
    EXPECT_EQ(EndAndReadPassStream(), expected);
}

TEST_F(SecondaryTest, InPassWaitsAndBarriersAreInheritedReversedWithTheirOwnSyncOps) {
    MakePass();
    BeginPrimaryInPass();
    VkCommandBuffer secondary = BeginSecondaryInPass();
    // The reference stays usable to the end of the test because it points into the secondary's
    // sub-command, which is neither reset nor freed here.
    SUB_COMMAND_GRAPHICS& g = CB(secondary)->psCurrentSubCommand->uPayload.sGraphics;
    ALLOCATION_CONTEXT* context = CB(secondary)->psAllocationContext;
    // Lists X -> Y of each kind, as the barrier and wait recorders push them.
    auto push = [&](IN_PASS_SYNC_NODE** head, uint32_t mask, uint32_t ops) {
        // Nodes and arrays come from the secondary's own allocation context because the command
        // buffer frees its lists itself.
        auto* node = static_cast<IN_PASS_SYNC_NODE*>(VeskAlloc(context, sizeof(IN_PASS_SYNC_NODE)));
        node->ui32SyncOpCount = ops;
        // A node without sync ops has a null array. The wait node with mask 8 covers that case.
        node->psSyncOps = ops ? static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
                                    VeskCalloc(context, ops, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)))
                              : nullptr;
        // The values identify node and slot: mask 1 gives 16 and 17, mask 2 gives 32.
        for (uint32_t i = 0; i < ops; ++i) node->psSyncOps[i].ui32UpdateValue = mask * 16 + i;
        node->ui32StageMask = mask;
        node->ui32Extra = mask + 100;
        node->psNext = *head;
        *head = node;
    };
    // Pushing goes to the head, so mask 2 followed by mask 1 leaves the list 1, 2, and the waits
    // become 4, 8. Inheritance walks from the head and pushes again, which gives the primary 2, 1
    // and 8, 4.
    push(&g.psBarriersInPass, 2, 1);
    push(&g.psBarriersInPass, 1, 2);
    push(&g.psWaitEventsInPass, 8, 0);
    push(&g.psWaitEventsInPass, 4, 3);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    vkCmdExecuteCommands(primary_, 1, &secondary);
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    const SUB_COMMAND_GRAPHICS& o = CB(primary_)->psCurrentSubCommand->uPayload.sGraphics;
    struct Expect {
        const IN_PASS_SYNC_NODE* inherited;
        const IN_PASS_SYNC_NODE* source;
        std::vector<uint32_t> masks;
    };
    for (const Expect& e : {Expect{o.psBarriersInPass, g.psBarriersInPass, {2, 1}},
                            Expect{o.psWaitEventsInPass, g.psWaitEventsInPass, {8, 4}}}) {
        std::vector<uint32_t> masks;
        for (const IN_PASS_SYNC_NODE* n = e.inherited; n; n = n->psNext) {
            masks.push_back(n->ui32StageMask);
            EXPECT_EQ(n->ui32Extra, n->ui32StageMask + 100);
            // The source node is found by its mask, since the two lists run in opposite order.
            // Masks must therefore be unique within a list.
            const IN_PASS_SYNC_NODE* s = e.source;
            while (s && s->ui32StageMask != n->ui32StageMask) s = s->psNext;
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(n->ui32SyncOpCount, s->ui32SyncOpCount);
            if (n->ui32SyncOpCount) {
                // Each command buffer frees the arrays of its own lists, so each has its own.
                EXPECT_NE(n->psSyncOps, s->psSyncOps);
                EXPECT_EQ(0, std::memcmp(n->psSyncOps, s->psSyncOps, n->ui32SyncOpCount * sizeof(*n->psSyncOps)));
            }
        }
        EXPECT_EQ(masks, e.masks);
    }
    // Freeing the primary first leaves the secondary's lists whole.
    vkFreeCommandBuffers(device_, pool_, 1, &primary_);
    primary_ = VK_NULL_HANDLE;
    // The head of the secondary's list is the mask 1 node, whose second op was set to 1 * 16 + 1.
    // Reading 17 after the primary is gone shows that the array was not shared.
    EXPECT_EQ(g.psBarriersInPass->psSyncOps[1].ui32UpdateValue, 17u);
}

// ---- Outside a render pass ----------------------------------------------------------------------

TEST_F(SecondaryTest, SubCommandsOutsideAPassBecomeClosedCopiesSharingThePayload) {
    VkCommandBuffer secondary = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(secondary, &begin), VK_SUCCESS);
    // Two event sub-commands as the event recorders leave them; the second owns a sync-op array.
    ASSERT_EQ(StartSubCommand(CB(secondary), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    CB(secondary)->psCurrentSubCommand->uPayload.sEvent.eKind = EVENT_SUB_COMMAND_SET;
    CB(secondary)->psCurrentSubCommand->uPayload.sEvent.ui32StageMask = 7;
    ASSERT_EQ(EndSubCommand(CB(secondary)), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(CB(secondary), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    // This sub-command is still open when vkEndCommandBuffer runs, unlike the first, which
    // EndSubCommand closed. Both must turn up in the primary.
    SUB_COMMAND_EVENT& wait = CB(secondary)->psCurrentSubCommand->uPayload.sEvent;
    wait.eKind = EVENT_SUB_COMMAND_WAIT;
    wait.ui32SyncOpCount = 1;
    wait.psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
        VeskCalloc(CB(secondary)->psAllocationContext, 1, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    wait.psSyncOps[0].ui32UpdateValue = 0x999;
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    VkCommandBufferBeginInfo pbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(primary_, &pbegin), VK_SUCCESS);
    // The primary's own open event sub-command is closed, not reused for a copy.
    ASSERT_EQ(StartSubCommand(CB(primary_), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    // Remembered so that the loop below can tell the primary's own sub-command from the copies.
    SUB_COMMAND* own = CB(primary_)->psCurrentSubCommand;
    own->uPayload.sEvent.eKind = EVENT_SUB_COMMAND_RESET;
    const VkCommandBuffer twice[] = {secondary, secondary};
    vkCmdExecuteCommands(primary_, 2, twice);
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    // Execution outside a pass leaves no sub-command open, so a later command can't record into a
    // copy whose payload belongs to the secondary.
    EXPECT_EQ(CB(primary_)->psCurrentSubCommand, nullptr);
    std::vector<uint32_t> kinds;
    for (const SUB_COMMAND* c = CB(primary_)->psSubCommands; c; c = c->psNext) {
        EXPECT_EQ(c->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_EVENT));
        // The flag decides who frees the payload. Copies of event sub-commands carry 0 and share
        // the array by pointer, whereas in-pass nodes get arrays of their own.
        EXPECT_EQ(c->bOwnsPayload, c == own ? 1 : 0);
        kinds.push_back(c->uPayload.sEvent.eKind);
        if (c->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_WAIT) {
            EXPECT_EQ(c->uPayload.sEvent.psSyncOps, wait.psSyncOps);
        }
    }
    // The primary's reset comes first, then a set and wait pair for each of the two executions.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{EVENT_SUB_COMMAND_RESET, EVENT_SUB_COMMAND_SET, EVENT_SUB_COMMAND_WAIT,
                                            EVENT_SUB_COMMAND_SET, EVENT_SUB_COMMAND_WAIT}));
    ASSERT_EQ(vkEndCommandBuffer(primary_), VK_SUCCESS);
    // The copies never free the shared array: the secondary still holds it after the primary goes.
    vkFreeCommandBuffers(device_, pool_, 1, &primary_);
    primary_ = VK_NULL_HANDLE;
    EXPECT_EQ(wait.psSyncOps[0].ui32UpdateValue, 0x999u);
}

// ---- Refused secondaries ------------------------------------------------------------------------

TEST_F(SecondaryTest, SecondariesThatCannotBeReplayedFailThePrimaryAndSayWhy) {
    MakePass();
    struct Case {
        const char* name;
        bool inPass;
        // A function and not a ready buffer, so each refused secondary is built inside the loop,
        // just before its case runs.
        std::function<VkCommandBuffer()> make;
        VkResult error;
        const char* log;
    };
    const VkCommandBufferBeginInfo plain{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    const Case cases[] = {
        {"a primary", true,
         [&] {
             VkCommandBuffer cb = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
             EXPECT_EQ(vkBeginCommandBuffer(cb, &plain), VK_SUCCESS);
             EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
             return cb;
         },
         VK_ERROR_INITIALIZATION_FAILED,
         "<VeskAssert> (psSecondaryCommandBuffer->eLevel==VK_COMMAND_BUFFER_LEVEL_SECONDARY) Called command "
         "buffers must be secondaries"},
        {"a secondary still recording", true,
         [&] {
             // Left without vkEndCommandBuffer on purpose; being unfinished is what gets it
             // refused.
             VkCommandBuffer cb = BeginSecondaryInPass();
             Defer(cb, {0x31000000u});
             return cb;
         },
         VK_ERROR_INITIALIZATION_FAILED, "Secondary command buffer is still in building state"},
        {"a secondary whose recording failed", true,
         [&] {
             VkCommandBuffer cb = BeginSecondaryInPass();
             Defer(cb, {0x32000000u});
             // The primary must take over this very error and not the general initialization
             // failure of the other cases. The log prints it in hex: VK_ERROR_OUT_OF_DEVICE_MEMORY
             // is -2, hence fffffffe.
             VeskCommandBufferSetError(CB(cb), VK_ERROR_OUT_OF_DEVICE_MEMORY);  // as a failing vkCmd leaves it
             EXPECT_EQ(vkEndCommandBuffer(cb), VK_ERROR_OUT_OF_DEVICE_MEMORY);
             return cb;
         },
         VK_ERROR_OUT_OF_DEVICE_MEMORY, "Secondary command buffer has build error [fffffffe]"},
        {"a graphics secondary outside a pass", false,
         [&] {
             // The secondary is valid in itself. It is refused because this case begins the
             // primary without a pass.
             VkCommandBuffer cb = BeginSecondaryInPass();
             EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
             return cb;
         },
         VK_ERROR_INITIALIZATION_FAILED,
         "<VeskAssert> (psSubCommandForSecondary->eType!=SUB_COMMAND_TYPE_GRAPHICS) Graphics secondary execution "
         "not within a renderpass"},
        {"an event secondary inside a pass", true,
         [&] {
             VkCommandBuffer cb = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
             EXPECT_EQ(vkBeginCommandBuffer(cb, &plain), VK_SUCCESS);
             EXPECT_EQ(StartSubCommand(CB(cb), SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
             EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
             return cb;
         },
         VK_ERROR_INITIALIZATION_FAILED,
         "<VeskAssert> (psSubCommandForSecondary->eType==SUB_COMMAND_TYPE_GRAPHICS) Only graphics secondary "
         "execution supported within a renderpass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VkCommandBuffer bad = c.make();
        // A valid secondary placed after the refused one shows whether the call stops there or
        // carries on with the list.
        VkCommandBuffer good = BeginSecondaryInPass();
        Defer(good, {0x33000000u});
        ASSERT_EQ(vkEndCommandBuffer(good), VK_SUCCESS);
        // Cleared after both secondaries are built, so that a match below comes from the primary's
        // side and not from recording them.
        AndroidLogClear();
        if (c.inPass) {
            BeginPrimaryInPass();
        } else {
            ASSERT_EQ(vkBeginCommandBuffer(primary_, &plain), VK_SUCCESS);
        }
        // Whatever is open before the call must still be open after it and be the head of the
        // primary's list, which shows that no sub-command was added.
        const SUB_COMMAND* open = CB(primary_)->psCurrentSubCommand;
        const VkCommandBuffer list[] = {bad, good};
        vkCmdExecuteCommands(primary_, 2, list);
        EXPECT_EQ(CB(primary_)->eBuildError, c.error);
        EXPECT_TRUE(Logged(c.log));
        // The call ended at the refused buffer: nothing of the good one reached the primary.
        EXPECT_EQ(CB(primary_)->psCurrentSubCommand, open);
        EXPECT_EQ(CB(primary_)->psSubCommands, open);
        // Later commands are skipped and the primary's end reports the failure.
        vkCmdExecuteCommands(primary_, 1, &good);
        EXPECT_TRUE(Logged("Skipping function as command buffer has previous build error"));
        if (c.inPass) vkCmdEndRenderPass(primary_);
        EXPECT_EQ(vkEndCommandBuffer(primary_), c.error);
        ASSERT_EQ(vkResetCommandBuffer(primary_, 0), VK_SUCCESS);
        // The failed primary did not leave its pass in the normal way, so the test clears the pass
        // state by hand before the next case begins a pass on the same command buffer.
        std::memset(&CB(primary_)->sCurrentRenderPassInfo, 0, sizeof(RENDER_PASS_INFO));
        const VkCommandBuffer freed[] = {bad, good};
        vkFreeCommandBuffers(device_, pool_, 2, freed);
    }
}

// The tests forge record headers. A header is the word just before the space handed out: its low
// 16 bits count the words that follow and the bits above them give the kind.
TEST_F(SecondaryTest, RecordsAreReadOnlyWithinTheirDropAndUnknownKindsAreSkipped) {
    MakePass();
    // An unknown kind between two good records is skipped; the walk stays in step after it.
    VkCommandBuffer odd = BeginSecondaryInPass();
    Defer(odd, {0x41000000u});
    uint32_t* cpu = nullptr;
    ASSERT_EQ(VeskBufferGetSpaceInDwords(&CB(odd)->sPoolUsage, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM, 2,
                                         &cpu, nullptr),
              VK_SUCCESS);
    // Kind 4 with a count of 2. The count matches the space requested, which is what lets the walk
    // step over both words and land on the next header.
    cpu[-1] = 0x80040002u;
    cpu[0] = 0x42000000u;
    cpu[1] = 0x42000001u;
    Defer(odd, {0x43000000u});
    ASSERT_EQ(vkEndCommandBuffer(odd), VK_SUCCESS);
    BeginPrimaryInPass();
    vkCmdExecuteCommands(primary_, 1, &odd);
    // An unknown kind is logged but sets no build error, so the primary can still be ended and
    // read.
    EXPECT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    EXPECT_TRUE(Logged("<VeskAssert> (0) Invalid ALLOC_TYPE for an ALLOC_DEFERRABLE: 4"));
    EXPECT_EQ(EndAndReadPassStream(), (std::vector<uint32_t>{0x41000000u, 0x43000000u}));

    // Headers whose counts reach past the drop's cursor, and a PPP record without its word, are
    // not trusted: nothing is read beyond the drop and the primary fails.
    struct Broken {
        uint32_t header;
        const char* log;
    };
    // In turn: a count of 100 where one word was written, the largest count 16 bits can hold, a
    // PPP record with a count of 0, and an indirect draw record whose single word is too short for
    // its kind.
    for (const Broken& b : {Broken{0x80020000u | 100, "Deferred record of 100 words runs past its drop"},
                            Broken{0x00000000u | 0xFFFF, "Deferred record of 65535 words runs past its drop"},
                            Broken{0x80010000u, "PPP state record without its index word"},
                            Broken{0x80030001u, "Indirect draw record of 1 words"}}) {
        SCOPED_TRACE(b.header);
        VkCommandBuffer bad = BeginSecondaryInPass();
        ASSERT_EQ(VeskBufferGetSpaceInDwords(&CB(bad)->sPoolUsage, POOL_ROW_CONTROL_STREAM,
                                             POOL_REQUEST_CONTROL_STREAM, 1, &cpu, nullptr),
                  VK_SUCCESS);
        cpu[-1] = b.header;
        cpu[0] = 0x44000000u;
        // Ending the secondary succeeds with the forged header, because records are checked when
        // they are replayed and not when recording ends.
        ASSERT_EQ(vkEndCommandBuffer(bad), VK_SUCCESS);
        AndroidLogClear();
        // The primary comes here ended by the first half of the test or failed by the previous
        // round, so it is reset before being begun again.
        ASSERT_EQ(vkResetCommandBuffer(primary_, 0), VK_SUCCESS);
        BeginPrimaryInPass();
        vkCmdExecuteCommands(primary_, 1, &bad);
        EXPECT_EQ(CB(primary_)->eBuildError, VK_ERROR_INITIALIZATION_FAILED);
        EXPECT_TRUE(Logged(b.log));
        EXPECT_EQ(vkEndCommandBuffer(primary_), VK_ERROR_INITIALIZATION_FAILED);
        std::memset(&CB(primary_)->sCurrentRenderPassInfo, 0, sizeof(RENDER_PASS_INFO));
        vkFreeCommandBuffers(device_, pool_, 1, &bad);
    }
}

TEST_F(SecondaryTest, FailuresEndTheCallWithTheirResultAndKeepWhatWasReplayed) {
    MakePass();
    // A record the secondary could take but that no control-stream block of the primary holds.
    VkCommandBuffer huge = BeginSecondaryInPass();
    // The 510 words can be deferred in the secondary, but at replay they are one request to the
    // primary's control-stream row, which refuses it.
    Defer(huge, Words(0x51000000u, 510));
    ASSERT_EQ(vkEndCommandBuffer(huge), VK_SUCCESS);
    VkCommandBuffer fine = BeginSecondaryInPass();
    Defer(fine, {0x52000000u});
    ASSERT_EQ(vkEndCommandBuffer(fine), VK_SUCCESS);
    BeginPrimaryInPass();
    // The same valid secondary stands on both sides of the oversized one, so its word must appear
    // in the primary exactly once.
    const VkCommandBuffer list[] = {fine, huge, fine};
    vkCmdExecuteCommands(primary_, 3, list);
    EXPECT_EQ(CB(primary_)->eBuildError, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Request of 510 dwords does not fit a drop of row 2"));
    // The first secondary stays replayed; nothing after the failure is.
    const SUB_COMMAND* sc = CB(primary_)->psCurrentSubCommand;
    ASSERT_NE(sc, nullptr);
    const uint64_t start = sc->uPayload.sGraphics.sControlStreamAddr;
    EXPECT_EQ(CsReadWords(start, 2), (std::vector<uint32_t>{kMarkerBefore, 0x52000000u}));
    // The cursor rests right after the marker and the first secondary's word, so the refused
    // record left no partial words and the third entry was not replayed.
    EXPECT_EQ(CB(primary_)->sPoolUsage.apsCurrentDrop[POOL_ROW_CONTROL_STREAM]->pui32Cursor, CsWordAt(start) + 2);
    EXPECT_EQ(vkEndCommandBuffer(primary_), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    std::memset(&CB(primary_)->sCurrentRenderPassInfo, 0, sizeof(RENDER_PASS_INFO));

    // Host memory for an inherited node or its sync-op array: -1, nothing left behind.
    VkAllocationCallbacks callbacks{nullptr, TestAlloc, TestRealloc, TestFree, nullptr, nullptr};
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    // Failing the first allocation hits the node itself. Failing the second hits its sync-op
    // array, when the node already exists and has to be given back.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        g_failIn = 0;
        g_live = 0;
        VkCommandPool pool = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, &callbacks, &pool), VK_SUCCESS);
        // The swap makes the fixture's helpers allocate from the pool with the counting callbacks,
        // while the local variable holds the original pool until it is swapped back.
        std::swap(pool, pool_);
        VkCommandBuffer secondary = BeginSecondaryInPass();
        SUB_COMMAND_GRAPHICS& g = CB(secondary)->psCurrentSubCommand->uPayload.sGraphics;
        // Allocated zeroed from the secondary's context, so psNext is null and the block is
        // counted and later released with the command buffer.
        auto* node = static_cast<IN_PASS_SYNC_NODE*>(VeskCalloc(CB(secondary)->psAllocationContext, 1, sizeof(IN_PASS_SYNC_NODE)));
        node->ui32SyncOpCount = 1;
        node->psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
            VeskCalloc(CB(secondary)->psAllocationContext, 1, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
        g.psBarriersInPass = node;
        ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);
        VkCommandBuffer primary = Allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        // BeginPrimaryInPass works on primary_, so the new primary takes its place for this round.
        std::swap(primary, primary_);
        BeginPrimaryInPass();
        // Taken right before the failure is armed, so allocations made while recording don't count
        // against the call under test.
        const int live = g_live;
        g_failIn = failAt;
        vkCmdExecuteCommands(primary_, 1, &secondary);
        // Disarmed at once; otherwise a countdown that had not run out could fail some later,
        // unrelated allocation.
        g_failIn = 0;
        EXPECT_EQ(CB(primary_)->eBuildError, VK_ERROR_OUT_OF_HOST_MEMORY);
        // A node that could not be completed must not be linked, or freeing the primary would walk
        // a half-made entry.
        EXPECT_EQ(CB(primary_)->psCurrentSubCommand->uPayload.sGraphics.psBarriersInPass, nullptr);
        EXPECT_EQ(g_live, live);
        // The fixture's own primary and pool are restored before the temporary pool is destroyed,
        // because later code and TearDown rely on them.
        std::swap(primary, primary_);
        std::swap(pool, pool_);
        vkDestroyCommandPool(device_, pool, &callbacks);
        // Destroying the pool also frees the command buffers allocated from it, so a count of 0
        // means that neither the secondary's list nor the failed call leaked a block.
        EXPECT_EQ(g_live, 0);
    }
}

// Transfer sub-commands are copied in depth, unlike event ones. Each copy gets a completion update
// added to its last command, and with a shared command array those updates would pile up in the
// secondary.
TEST_F(SecondaryTest, EachTransferCopyOwnsItsCommandsSoRepeatedExecutionsNeverGrowTheSecondarys) {
    VkCommandBuffer secondary = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(secondary, &begin), VK_SUCCESS);
    TQ_COMMAND command;
    InitTQCommandTemplate(&command);
    // The template is reused with another fill value, and both operations must end up in one
    // transfer sub-command, in this order.
    for (uint32_t i = 0; i < 2; ++i) {
        command.ui32FillValue = 0x600 + i;
        ASSERT_EQ(AddTQOperation(&command, CB(secondary), SUB_COMMAND_TYPE_TRANSFER), VK_SUCCESS);
    }
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);
    const SUB_COMMAND_TRANSFER& own = CB(secondary)->psSubCommands->uPayload.sTransfer;
    ASSERT_EQ(own.ui32TQCommandCount, 2u);
    // Ending the secondary leaves one sync op on its last command. Executing it must not change
    // that number.
    ASSERT_EQ(TQCommandAt(own, 1).ui32SyncOpCount, 1u);

    ASSERT_EQ(vkBeginCommandBuffer(primary_, &begin), VK_SUCCESS);
    // More executions than the last command has room for sync ops.
    const std::vector<VkCommandBuffer> many(TQ_COMMAND_MAX_SYNC_OPS + 2, secondary);
    vkCmdExecuteCommands(primary_, static_cast<uint32_t>(many.size()), many.data());
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    ASSERT_EQ(vkEndCommandBuffer(primary_), VK_SUCCESS);
    EXPECT_EQ(TQCommandAt(own, 1).ui32SyncOpCount, 1u);
    uint32_t copies = 0;
    for (const SUB_COMMAND* c = CB(primary_)->psSubCommands; c; c = c->psNext, ++copies) {
        const SUB_COMMAND_TRANSFER& t = c->uPayload.sTransfer;
        EXPECT_EQ(c->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_TRANSFER));
        // The copy has a command array of its own and so must free it, in contrast to event
        // copies, whose flag is 0.
        EXPECT_EQ(c->bOwnsPayload, 1);
        ASSERT_EQ(t.ui32TQCommandCount, 2u);
        EXPECT_NE(t.psTQCommands, own.psTQCommands);
        EXPECT_EQ(TQCommandAt(t, 0).ui32FillValue, 0x600u);
        // The secondary's own update, then the copy's, which completes the copy's final-op prim.
        const TQ_COMMAND last = TQCommandAt(t, 1);
        ASSERT_EQ(last.ui32SyncOpCount, 2u);
        EXPECT_EQ(last.asSyncOps[1].psSyncPrim, t.psFinalOpSync);
        // The copy completes its own prim, so a wait on one execution isn't satisfied by the
        // secondary's prim or tied to it.
        EXPECT_NE(t.psFinalOpSync, own.psFinalOpSync);
        ASSERT_NE(c->psSyncList, nullptr);
        // The copy's prim also heads the sub-command's sync list, so both places must name the
        // same one.
        EXPECT_EQ(c->psSyncList->psSyncPrim, t.psFinalOpSync);
    }
    EXPECT_EQ(copies, TQ_COMMAND_MAX_SYNC_OPS + 2);
    vkFreeCommandBuffers(device_, pool_, 1, &primary_);
    primary_ = VK_NULL_HANDLE;
    // Freeing the primary destroys its copies; the secondary's last command must still point at
    // the secondary's own prim.
    EXPECT_EQ(TQCommandAt(own, 1).asSyncOps[0].psSyncPrim, own.psFinalOpSync);
}

// Does the same as the hand-made list test, but with nodes recorded by vkCmdPipelineBarrier, so it
// also covers the lists the driver itself builds.
TEST_F(SecondaryTest, BarriersRecordedInARenderPassSecondaryReachThePrimarysPass) {
    MakePass();
    VkCommandBuffer secondary = BeginSecondaryInPass();
    for (VkPipelineStageFlags dst : {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}) {
        // No memory, buffer or image barriers are given, so these are pure execution dependencies.
        // The stage mask kept in the node is the destination one, which tells the two apart.
        vkCmdPipelineBarrier(secondary, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, dst, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    }
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);
    const IN_PASS_SYNC_NODE* source = CB(secondary)->psSubCommands->uPayload.sGraphics.psBarriersInPass;
    ASSERT_NE(source, nullptr);
    BeginPrimaryInPass();
    vkCmdExecuteCommands(primary_, 1, &secondary);
    ASSERT_EQ(CB(primary_)->eBuildError, VK_SUCCESS);
    std::vector<uint32_t> masks;
    for (const IN_PASS_SYNC_NODE* n = CB(primary_)->psCurrentSubCommand->uPayload.sGraphics.psBarriersInPass; n;
         n = n->psNext) {
        masks.push_back(n->ui32StageMask);
        // Needed before indexing the last op below, since a count of 0 would wrap around.
        ASSERT_GE(n->ui32SyncOpCount, 1u);
        // The last op completes the secondary's barrier prim, as the secondary's own node does.
        EXPECT_EQ(n->psSyncOps[n->ui32SyncOpCount - 1].ui32Flags, static_cast<uint32_t>(LMCSRV_SYNC_PRIM_OP_UPDATE));
    }
    // The secondary listed the fragment barrier first; inherited nodes come out reversed.
    EXPECT_EQ(masks, (std::vector<uint32_t>{VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}));
    // The secondary's list still starts with the fragment barrier: inheriting reverses the
    // primary's copy and leaves the source in its order, so it can be executed again.
    EXPECT_EQ(source->ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
    vkCmdEndRenderPass(primary_);
    EXPECT_EQ(vkEndCommandBuffer(primary_), VK_SUCCESS);
}

}  // namespace
