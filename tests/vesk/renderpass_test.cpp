// Render passes, hardware passes, tile buffers, framebuffers and per-kick data on a device made by
// vkCreateDevice: the merge with and without the "DisableSubpassMerging" hint, the render-target
// set-ups and tile buffers the back end asks for, refused passes, and a render-pass sub-command
// closed into its TA kick with the words the GPU would read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "app_hint.h"
#include "android_test.h"
#include "core/command.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/format.h"
#include "core/image.h"
#include "core/init.h"
#include "hwcommon/tagstate.h"
#include "pds/pds_framework.h"
#include "pds/pds_programs.h"
#include "cs_walker.h"
#include "device_fixture.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

// In a reference list this means "no attachment here" while the entry keeps its place:
// Refs({kNone, 3}) as resolves skips colour attachment 0 and resolves colour attachment 1 into
// attachment 3.
constexpr uint32_t kNone = VESK_ATTACHMENT_NONE;

// The load and store ops are given to the stencil aspect as well, so a clear of a combined
// depth/stencil format clears both parts. The defaults neither load nor clear and do store, so a
// test that passes no ops gets a pass without load-op shaders unless an earlier hardware pass
// stored the attachment.
VkAttachmentDescription Attachment(VkFormat format, VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE) {
    return VkAttachmentDescription{0,
                                   format,
                                   VK_SAMPLE_COUNT_1_BIT,
                                   load,
                                   store,
                                   load,
                                   store,
                                   VK_IMAGE_LAYOUT_UNDEFINED,
                                   VK_IMAGE_LAYOUT_GENERAL};
}

// Attachment references of one subpass, kept alive for the create info.
struct Subpass {
    // Desc hands out pointers into these vectors, so they must not change between Desc and the
    // create call. Vulkan has no count for resolves: when there are any, the list must be as long
    // as colours.
    std::vector<VkAttachmentReference> inputs, colours, resolves;
    VkAttachmentReference depth{kNone, VK_IMAGE_LAYOUT_GENERAL};
    bool hasDepth = false;
    // An empty resolve list and a missing depth attachment become null pointers, which is how
    // Vulkan tells "none" from a list of unused references.
    VkSubpassDescription Desc() const {
        return VkSubpassDescription{0,
                                    VK_PIPELINE_BIND_POINT_GRAPHICS,
                                    static_cast<uint32_t>(inputs.size()),
                                    inputs.data(),
                                    static_cast<uint32_t>(colours.size()),
                                    colours.data(),
                                    resolves.empty() ? nullptr : resolves.data(),
                                    hasDepth ? &depth : nullptr,
                                    0,
                                    nullptr};
    }
};

// The order of the numbers is the order of the subpass's references, and the tests rely on it:
// slots are handed out in that order.
std::vector<VkAttachmentReference> Refs(std::initializer_list<uint32_t> attachments) {
    std::vector<VkAttachmentReference> refs;
    for (uint32_t a : attachments) refs.push_back({a, VK_IMAGE_LAYOUT_GENERAL});
    return refs;
}

// Makes a device for each test and checks after its end that the back end holds as many contexts,
// render-target set-ups and end-of-tile programs as before it began. A test that destroys its pass
// early can also compare with setups_ on the way.
class RenderPassTest : public DeviceFixture {
protected:
    void SetUp() override {
        // All the baselines are read before the device exists, so that whatever device creation
        // makes is part of what TearDown expects to see gone. The merging hint is saved here
        // because tests overwrite it.
        savedMerging_ = VeskAppHints().ui32DisableSubpassMerging;
        contexts_ = VscTestLiveContexts();
        setups_ = VscTestLiveRenderTargetSetups();
        programs_ = VscTestLiveEndOfTilePrograms();
        DeviceFixture::SetUp();
        // Turned on once the device exists, so that tests can look with Logged for the reason of a
        // refusal.
        LogErrorsAndWarnings();
    }
    void TearDown() override {
        DeviceFixture::TearDown();
        // The hint outlives the device, so it is put back here; otherwise a test that turned
        // merging on would change how many hardware passes the next test gets.
        SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, savedMerging_);
        EXPECT_EQ(VscTestLiveContexts(), contexts_);
        EXPECT_EQ(VscTestLiveRenderTargetSetups(), setups_);
        EXPECT_EQ(VscTestLiveEndOfTilePrograms(), programs_);
    }
    // Turns the Subpass records into one create info. The descriptions point into the caller's
    // records, which live to the end of the call. The handle is set to null before the driver is
    // called, so after a refusal a test can check that no pass came back.
    VkResult CreatePass(const std::vector<VkAttachmentDescription>& attachments, const std::vector<Subpass>& subpasses,
                        VkRenderPass* pass) {
        std::vector<VkSubpassDescription> descs;
        for (const Subpass& s : subpasses) descs.push_back(s.Desc());
        VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                    nullptr,
                                    0,
                                    static_cast<uint32_t>(attachments.size()),
                                    attachments.data(),
                                    static_cast<uint32_t>(descs.size()),
                                    descs.data(),
                                    0,
                                    nullptr};
        *pass = VK_NULL_HANDLE;
        return vkCreateRenderPass(device_, &info, nullptr, pass);
    }
    static RENDER_PASS* RP(VkRenderPass p) { return VeskFromHandle<RENDER_PASS>(p); }

    uint32_t savedMerging_ = 1;
    int contexts_ = 0, setups_ = 0, programs_ = 0;
};

// ---- Hardware passes --------------------------------------------------------------------------

TEST_F(RenderPassTest, OneSubpassIsOneHardwarePassWithItsColourSlotsAndDepth) {
    // One subpass with every kind of reference: two colours in swapped order, the depth attachment
    // and a colour attachment as inputs, and a resolve for the second colour alone. The swapped
    // order makes slot numbers differ from attachment numbers, so a mix-up of the two shows.
    Subpass s;
    s.colours = Refs({1, 0});
    s.inputs = Refs({2, 0});
    s.depth = {2, VK_IMAGE_LAYOUT_GENERAL};
    s.hasDepth = true;
    s.resolves = Refs({kNone, 3});
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM), Attachment(VK_FORMAT_R16G16B16A16_SFLOAT),
                          Attachment(VK_FORMAT_D16_UNORM), Attachment(VK_FORMAT_R16G16B16A16_SFLOAT)},
                         {s}, &pass),
              VK_SUCCESS);
    const RENDER_PASS* rp = RP(pass);
    ASSERT_EQ(rp->ui32HWPassCount, 1u);
    EXPECT_EQ(rp->aui32SubpassToHWPass[0], 0u);
    const HW_PASS& hw = rp->psHWPasses[0];
    EXPECT_EQ(hw.ui32SubpassCount, 1u);
    EXPECT_EQ(hw.ui32ColourSlotCount, 2u);
    // Slots follow the subpass's colour order {1, 0}: slot 0 holds attachment 1 and slot 1 holds
    // attachment 0.
    EXPECT_EQ(hw.aui32ColourSlots[0], 1u);
    EXPECT_EQ(hw.aui32ColourSlots[1], 0u);
    EXPECT_EQ(hw.aaui32ColourToSlot[0][1], 1u);
    EXPECT_EQ(hw.aaui32Inputs[0][0], 2u);
    EXPECT_EQ(hw.aaui32InputToSlot[0][0], kNone);  // the depth attachment is no colour slot
    EXPECT_EQ(hw.aaui32Inputs[0][1], 0u);
    EXPECT_EQ(hw.aaui32InputToSlot[0][1], 1u);  // colour attachment 1 of the subpass
    EXPECT_EQ(hw.ui32DepthStencil, 2u);
    // Resolves are kept by slot, so attachment 3 stands at index 1, beside the slot of attachment
    // 0 which is resolved into it.
    EXPECT_EQ(hw.bHasResolve, 1);
    EXPECT_EQ(hw.aui32Resolves[0], kNone);
    EXPECT_EQ(hw.aui32Resolves[1], 3u);
    EXPECT_EQ(hw.bEnableFastColourClear, 0);
    EXPECT_EQ(hw.asLoadOps[0].psHWShader, nullptr);  // nothing to clear or load
    // The load-op description of the pass, per slot: 8-byte half floats, then 4-byte UNORM.
    const SPECIAL_OBJECT_DESC& d = hw.sLoadOpDesc;
    EXPECT_EQ(d.eKind, 4u);
    // A half-float RGBA pixel is 8 bytes, so two dwords with mask 0b11; an RGBA8 pixel is 4 bytes,
    // so one dword with mask 0b1.
    EXPECT_EQ(d.aui8DwordCount[0], 2);
    EXPECT_EQ(d.aui8DwordMask[0], 3);
    EXPECT_EQ(d.aui8DwordCount[1], 1);
    EXPECT_EQ(d.aui8DwordMask[1], 1);
    EXPECT_EQ(d.aui32ChannelMask[0], 15u);
    EXPECT_EQ(d.aui32PixFmt[1], VLT_PIXFMT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.hMRTSetup, hw.hMRTSetup);
    // Both slots fit on chip: registers 0-1 and 2.
    ASSERT_NE(hw.hMRTSetup, nullptr);
    EXPECT_EQ(hw.hMRTSetup->ui32TileBufferCount, 0u);
    EXPECT_EQ(hw.hMRTSetup->psOutputs[0].ui32Kind, VARIDEX_RT_OUTPUT_ON_CHIP);
    EXPECT_EQ(hw.hMRTSetup->psOutputs[1].ui32OutputRegister, 2u);
    EXPECT_EQ(Device()->ui32TileBufferCount, 0u);
    // One hardware pass makes one set-up. It belongs to the pass, and the count falls back at the
    // end of this test as soon as the pass is destroyed.
    EXPECT_EQ(VscTestLiveRenderTargetSetups(), setups_ + 1);

    VkExtent2D granularity{};
    vkGetRenderAreaGranularity(device_, pass, &granularity);
    EXPECT_EQ(granularity.width, 32u);
    EXPECT_EQ(granularity.height, 32u);
    vkDestroyRenderPass(device_, pass, nullptr);
    EXPECT_EQ(VscTestLiveRenderTargetSetups(), setups_);
}

// Three subpasses in a chain, each reading what the one before it drew, with store ops that would
// discard everything. Without merging, the data has to travel through memory between hardware
// passes, so the driver must store it against the application's op.
TEST_F(RenderPassTest, EverySubpassIsAHardwarePassByDefaultAndStoresWhatALaterOneReads) {
    // The expected three hardware passes depend on the default of the hint, so the test stops here
    // if something has changed it.
    ASSERT_EQ(VeskAppHints().ui32DisableSubpassMerging, 1u);
    std::vector<Subpass> subs(3);
    subs[0].colours = Refs({0});
    subs[1].colours = Refs({1});
    subs[1].inputs = Refs({0});
    subs[2].colours = Refs({2});
    subs[2].inputs = Refs({1});
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE),
                          Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE),
                          Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE)},
                         subs, &pass),
              VK_SUCCESS);
    const RENDER_PASS* rp = RP(pass);
    ASSERT_EQ(rp->ui32HWPassCount, 3u);
    // With no merging the mapping is one to one: subpass s is the first and sole member of
    // hardware pass s.
    for (uint32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(rp->aui32SubpassToHWPass[s], s);
        EXPECT_EQ(rp->psHWPasses[s].aui32Subpasses[0], s);
    }
    // The first two hardware passes store what the next reads; the last keeps the application's
    // op, and the descriptions stay as the application gave them.
    for (uint32_t h = 0; h < 3; ++h) EXPECT_EQ(rp->psHWPasses[h].ui32ColourStoreMask, h < 2 ? 1u : 0u);
    // The forced stores live in the hardware pass's mask; the attachment descriptions must still
    // read DONT_CARE.
    for (uint32_t a = 0; a < 3; ++a) EXPECT_EQ(rp->asAttachments[a].storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    // Packs the three flags into bits: attachments 0 and 1 are read later and give 1 + 2 = 3,
    // while attachment 2 has no later reader and adds nothing.
    EXPECT_EQ(rp->abStoredByEarlierPass[0] + rp->abStoredByEarlierPass[1] * 2 + rp->abStoredByEarlierPass[2] * 4, 3);
    EXPECT_EQ(VscTestLiveRenderTargetSetups(), setups_ + 3);
    vkDestroyRenderPass(device_, pass, nullptr);
}

// Three subpasses that overlap in their attachments become one hardware pass, whose slots are the
// union of their colours. The test follows each reference from its place in a subpass to its
// shared slot.
TEST_F(RenderPassTest, MergedSubpassesShareSlotsMapInputsAndShrinkToOnePass) {
    // Merging is decided when the pass is created, so the hint has to change before CreatePass.
    SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, 0);
    std::vector<Subpass> subs(3);
    subs[0].colours = Refs({0, 1});
    subs[0].depth = {3, VK_IMAGE_LAYOUT_GENERAL};
    subs[0].hasDepth = true;
    // Attachment 2 is new and gets slot 2, while attachment 0 comes back at its old slot 0. So
    // colour 0 of this subpass maps to slot 2 and colour 1 to slot 0.
    subs[1].colours = Refs({2, 0});
    // Attachment 1 was drawn by subpass 0 and can be read from its slot on chip; attachment 5 is
    // drawn by no subpass and has no slot.
    subs[1].inputs = Refs({1, 5});
    // Colour 0 of this subpass, attachment 2, is resolved into attachment 4. Its slot is 2, so the
    // pass keeps the resolve at index 2 and not at index 0.
    subs[1].resolves = Refs({4, kNone});
    subs[2].colours = Refs({1});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM);
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({c, c, c, Attachment(VK_FORMAT_D16_UNORM), c, c}, subs, &pass), VK_SUCCESS);
    const RENDER_PASS* rp = RP(pass);
    ASSERT_EQ(rp->ui32HWPassCount, 1u);
    const HW_PASS& hw = rp->psHWPasses[0];
    EXPECT_EQ(hw.ui32SubpassCount, 3u);
    EXPECT_EQ(hw.ui32ColourSlotCount, 3u);  // attachments 0, 1, 2 in first-seen order
    EXPECT_EQ((std::vector<uint32_t>(hw.aui32ColourSlots, hw.aui32ColourSlots + 3)), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(hw.aaui32ColourToSlot[1][0], 2u);
    EXPECT_EQ(hw.aaui32ColourToSlot[1][1], 0u);
    EXPECT_EQ(hw.aaui32ColourToSlot[2][0], 1u);
    EXPECT_EQ(hw.aaui32InputToSlot[1][0], 1u);
    EXPECT_EQ(hw.aaui32InputToSlot[1][1], kNone);  // no subpass writes it: read from memory
    EXPECT_EQ(hw.aui32Resolves[2], 4u);            // stored at the slot of its colour attachment
    EXPECT_EQ(hw.bHasResolve, 1);
    EXPECT_EQ(hw.ui32DepthStencil, 3u);  // subpass 0's: the later merged subpasses have none
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(rp->aui32SubpassToHWPass[s], 0u);
    // Each of the three colour attachments has the default store op, so bits 0, 1 and 2 are set: 1
    // + 2 + 4 = 7.
    EXPECT_EQ(hw.ui32ColourStoreMask, 7u);       // by the application's store ops
    EXPECT_EQ(rp->abStoredByEarlierPass[0], 0);  // a single hardware pass stores nothing early
    vkDestroyRenderPass(device_, pass, nullptr);
}

// Merged subpasses and attachments whose load op clears them: a colour slot is cleared by the
// first merged subpass that writes it and left on chip for the later ones (not reloaded from
// memory); an attachment that a merged subpass reads as an input attachment and is the first to
// use takes a slot of its own after the pass's colour slots, cleared by that subpass's load op and
// read from it, and a later subpass that writes it takes that slot.
TEST_F(RenderPassTest, MergedSubpassesClearEachSlotOnceAndKeepItOnChip) {
    SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, 0);
    // Attachment 0 is drawn by all three subpasses. Attachment 1 is first met as an input of
    // subpass 1 and drawn just by subpass 2, so its slot comes after that of attachment 0.
    std::vector<Subpass> subs(3);
    subs[0].colours = Refs({0});
    subs[1].colours = Refs({0});
    subs[1].inputs = Refs({1});
    subs[2].colours = Refs({1, 0});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({c, c}, subs, &pass), VK_SUCCESS);
    const HW_PASS& hw = RP(pass)->psHWPasses[0];
    ASSERT_EQ(hw.ui32SubpassCount, 3u);
    EXPECT_EQ(hw.ui32ColourSlotCount, 2u);
    EXPECT_EQ(hw.aui32ColourSlots[1], 1u);
    EXPECT_EQ(hw.aaui32InputToSlot[1][0], 1u);
    EXPECT_EQ(hw.aaui32ColourToSlot[2][0], 1u);
    // Bit k stands for slot k. Subpass 0 clears slot 0, and subpass 1 has to clear slot 1 although
    // it merely reads it, since it is the slot's first user.
    EXPECT_EQ(hw.asLoadOps[0].ui32ClearMask, 1u);
    EXPECT_EQ(hw.asLoadOps[1].ui32ClearMask, 2u);  // the input's slot, before the subpass reads it
    EXPECT_EQ(hw.asLoadOps[1].ui32LoadMask, 0u);   // slot 0 stays as subpass 0 left it
    // By subpass 2 both of its slots have been cleared and are still on chip, so there is nothing
    // to do and no shader is made.
    EXPECT_EQ(hw.asLoadOps[2].psHWShader, nullptr);
    vkDestroyRenderPass(device_, pass, nullptr);
}

// Covers the way from the service's hint string to the merge itself: the hint is set as text, a
// new instance reads it, and a pass made on the fixture's own device shows the effect.
TEST_F(RenderPassTest, TheMergingHintIsReadFromTheAppHintsAtInstanceCreation) {
    SvcTestSetAppHint(nullptr, "DisableSubpassMerging", "0");
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance second = VK_NULL_HANDLE;
    // Creating an instance is what reads the hints. The value stays in force after this instance
    // is destroyed and reaches the device made earlier; TearDown puts the old value back.
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &second), VK_SUCCESS);
    vkDestroyInstance(second, nullptr);
    // Four subpasses drawing the same attachment merge into one hardware pass with one slot, since
    // a repeated attachment takes no new slot.
    std::vector<Subpass> subs(4);
    for (Subpass& sub : subs) sub.colours = Refs({0});
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM)}, subs, &pass), VK_SUCCESS);
    EXPECT_EQ(RP(pass)->ui32HWPassCount, 1u);
    EXPECT_EQ(RP(pass)->psHWPasses[0].ui32SubpassCount, 4u);
    EXPECT_EQ(RP(pass)->psHWPasses[0].ui32ColourSlotCount, 1u);
    vkDestroyRenderPass(device_, pass, nullptr);
}

// Load and clear masks of subpasses: a slot is cleared or loaded by the first merged subpass that
// uses it and left on chip for the later ones; an attachment that an earlier hardware pass wrote to
// memory (stored, or resolved into) is loaded; a resolve is its target's first use, so a later
// draw into it does not clear it again.
TEST(RenderPassLoadOps, MasksFollowLoadOpsFirstUsesAndEarlierPasses) {
    // Built by hand and without a device: RenderPassLoadOpMasks gets its input from these records
    // and its arguments, so each rule can be tried by itself.
    RENDER_PASS rp{};
    SUBPASS_DESC subs[3]{};
    rp.psSubpasses = subs;
    rp.asAttachments[0] = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
    rp.asAttachments[1] = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD);
    rp.asAttachments[2] = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    rp.asAttachments[3] = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
    HW_PASS hw{};
    hw.ui32ColourSlotCount = 4;
    for (uint32_t k = 0; k < 4; ++k) hw.aui32ColourSlots[k] = k;  // slot k holds attachment k
    // Appends colours to subpass s. Slot and attachment numbers are equal in this set-up, so the
    // attachment number can be written as the slot, and the count grows with each entry.
    const auto colours = [&](uint32_t s, std::initializer_list<uint32_t> attachments) {
        for (uint32_t a : attachments) hw.aaui32ColourToSlot[s][subs[s].ui32ColourCount++] = a;
    };
    colours(0, {0, 1});
    // Two resolves, one for each of subpass 0's colours. Attachment 3 is first used here as a
    // target and not as a colour, which is what later keeps subpass 2 from clearing it.
    subs[0].ui32ResolveCount = 2;
    subs[0].asResolves[0] = {3, VK_IMAGE_LAYOUT_GENERAL};  // attachment 0 resolved into 3
    subs[0].asResolves[1] = {kNone, VK_IMAGE_LAYOUT_GENERAL};
    colours(1, {2, 0});
    colours(2, {3});
    // Inputs first, then what is expected, all as bit masks by attachment or slot: stored marks
    // attachments that an earlier hardware pass wrote to memory, onChip the slots already filled
    // in this pass. The last two are the running masks after the call.
    const struct {
        const char* what;
        uint32_t subpass, stored, onChip;
        uint32_t clear, load, onChipAfter, clearOnceAfter;
    } steps[] = {
        {"subpass 0 opens a pass: 0 cleared, 1 loaded, 3 met by the resolve", 0, 0, 0, 0x1, 0x2, 0x3, 0xB},
        {"subpass 1 joins it: 2 loaded from memory, slot 0 left on chip", 1, 0x4, 0x3, 0, 0x4, 0x7, 0xF},
        {"subpass 1 in a pass of its own after one that stored 0: loaded", 1, 0x5, 0, 0, 0x5, 0x5, 0xF},
        {"subpass 1 in a pass of its own, 0 not stored: not cleared again", 1, 0x4, 0, 0, 0x4, 0x5, 0xF},
        {"subpass 2 after the pass that resolved into 3: loaded, not cleared", 2, 0x8, 0, 0, 0x8, 0x8, 0xF},
    };
    // Carried from step to step and not set back, since it remembers which attachments have been
    // used in the whole render pass. After step one it is 0xB: attachments 0 and 1 as colours and
    // 3 through the resolve. That makes the order of the steps matter: step four expects no clear
    // of attachment 0 because step one used it.
    uint32_t clearOnce = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Unlike clearOnce, these start afresh for each step: the slots on chip come from the
        // table, because some steps join a running hardware pass and others open a new one.
        uint32_t onChip = step.onChip, clear = 0, load = 0;
        RenderPassLoadOpMasks(&rp, &hw, step.subpass, step.stored, &clearOnce, &onChip, &clear, &load);
        EXPECT_EQ(clear, step.clear);
        EXPECT_EQ(load, step.load);
        EXPECT_EQ(onChip, step.onChipAfter);
        EXPECT_EQ(clearOnce, step.clearOnceAfter);
    }
}

// ---- Tile buffers -------------------------------------------------------------------------------

TEST_F(RenderPassTest, SlotsPastTheOnChipBudgetSpillToSharedTileBuffers) {
    // Four colours of 16 bytes a pixel. One of them takes the whole on-chip space, so the other
    // three have to live in tile buffers, which belong to the device and are shared by its passes.
    Subpass s;
    s.colours = Refs({0, 1, 2, 3});
    const VkAttachmentDescription wide = Attachment(VK_FORMAT_R32G32B32A32_SFLOAT);
    VkRenderPass big;
    ASSERT_EQ(CreatePass({wide, wide, wide, wide}, {s}, &big), VK_SUCCESS);
    const VARIDEX_RT_SETUP* setup = RP(big)->psHWPasses[0].hMRTSetup;
    ASSERT_EQ(setup->ui32TileBufferCount, 3u);  // slot 0 fills the chip, slots 1-3 one buffer each
    EXPECT_EQ(setup->psOutputs[0].ui32Kind, VARIDEX_RT_OUTPUT_ON_CHIP);
    EXPECT_EQ(setup->psOutputs[3].ui32Kind, VARIDEX_RT_OUTPUT_TILE_BUFFER);
    // For a slot in a tile buffer this number is the buffer's index and not a register: slots 1, 2
    // and 3 use buffers 0, 1 and 2.
    EXPECT_EQ(setup->psOutputs[3].ui32OutputRegister, 2u);
    DEVICE* d = Device();
    ASSERT_EQ(d->ui32TileBufferCount, 3u);
    // The device keeps the buffers' addresses in a table in device memory. It is read here through
    // the host's view of that memory, so the test sees what a shader would load.
    const auto* table = static_cast<const uint64_t*>(SvcTestDevAddrToHost(d->psTileBufferTableMem->sDevVAddr));
    ASSERT_NE(table, nullptr);
    for (uint32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(table[t], d->apsTileBuffers[t]->sDevVAddr);
        EXPECT_EQ(table[t] % 64, 0u);
    }
    // Taken while the big pass lives and its three buffers exist. The count must be the same after
    // both passes are gone, which shows that the buffers stay and that the second pass made none.
    const int suballocs = SvcTestLiveHandles("suballoc");
    // A pass needing fewer buffers reuses them; destroying passes keeps them for the device.
    s.colours = Refs({0, 1});
    VkRenderPass small;
    ASSERT_EQ(CreatePass({wide, wide}, {s}, &small), VK_SUCCESS);
    EXPECT_EQ(d->ui32TileBufferCount, 3u);
    vkDestroyRenderPass(device_, small, nullptr);
    vkDestroyRenderPass(device_, big, nullptr);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
    EXPECT_EQ(d->ui32TileBufferCount, 3u);
}

// ---- Refused passes -------------------------------------------------------------------------------

TEST_F(RenderPassTest, RefusedPassesReleaseEverythingAndSayWhy) {
    // Makes pass creation fail at four different stages and expects the same of each: the
    // host-memory error, a null handle, a message that names the cause, and no set-up, shader or
    // sub-allocation left over.
    const VkAttachmentDescription wide = Attachment(VK_FORMAT_R32G32B32A32_SFLOAT);
    // Two wide colours spill one slot to a tile buffer, so creation really reaches the allocation
    // that the second case makes fail.
    Subpass two;
    two.colours = Refs({0, 1});
    // A case names at most one call to fail: vscFault in the shader back end, svcFault in the
    // services layer. With neither, the input itself is what gets refused, as with the seventeen
    // subpasses.
    struct Case {
        const char* name;
        const char* vscFault;
        const char* svcFault;
        std::vector<VkAttachmentDescription> attachments;
        size_t subpasses;
        const char* message;
    } cases[] = {
        {"back end refuses the set-up", "LMCVaridexCreateRenderTargetSetup", nullptr, {wide, wide}, 1,
         "Failed to create MRTSetup"},
        {"tile buffer allocation fails", nullptr, "LMCSRVSubAllocDeviceMemMIW", {wide, wide}, 1,
         "Failed to allocate tile buffer index 0"},
        {"the back end refuses the load-op shader", "LMCVaridexCompileToHw", nullptr,
         {Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR), Attachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1,
         "Failed to compile HWBGOBJ shader"},
        {"seventeen subpasses", nullptr, nullptr, {wide, wide}, 17, "pCreateInfo->subpassCount > 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a message of the case before cannot satisfy this one.
        AndroidLogClear();
        // The number is which call fails from now on; 1 is the next one.
        if (c.vscFault) VscTestFailCall(c.vscFault, 1);
        if (c.svcFault) SvcTestFailCall(c.svcFault, 1);
        const int suballocs = SvcTestLiveHandles("suballoc");
        VkRenderPass pass;
        // Every subpass is a copy of the same two-colour one, so the subpass count is what sets
        // the last case apart.
        EXPECT_EQ(CreatePass(c.attachments, std::vector<Subpass>(c.subpasses, two), &pass), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(pass, VK_NULL_HANDLE);
        EXPECT_TRUE(Logged(c.message)) << c.message;
        EXPECT_EQ(VscTestLiveRenderTargetSetups(), setups_);
        EXPECT_EQ(VscTestLiveShaders(), 0);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
        // Cleared after each case, so that no fault is still armed when the next pass is created.
        VscTestClearFaults();
        SvcTestClearFaults();
    }
}

// ---- Framebuffers ----------------------------------------------------------------------------------

TEST(FramebufferWords, TerminateTileGridAndSampleGrid) {
    // The grid word holds the framebuffer's size in tiles of 32 pixels, each count less one, with
    // the width from bit 18 up. 100 x 70 takes 4 x 3 tiles and gives (3 << 18) | 2; 1920 x 1080
    // takes 60 x 34 and gives (59 << 18) | 33. A width of 33 needs a second tile, a width of 32 or
    // 1 does not.
    const struct {
        uint32_t width, height, tileGrid;
    } cases[] = {{32, 32, 0}, {33, 32, 1u << 18}, {100, 70, (3u << 18) | 2}, {1920, 1080, (59u << 18) | 33}, {1, 1, 0}};
    for (const auto& c : cases) {
        uint32_t words[3];
        FramebufferTerminateWords(c.width, c.height, words);
        EXPECT_EQ(words[0], 0x2000000u);
        EXPECT_EQ(words[1], c.tileGrid) << c.width << "x" << c.height;
        EXPECT_EQ(words[2], 0u);
    }
    // The two halves of the word multiply to the sample count: 2 x 1, 2 x 2 and 4 x 2 for two,
    // four and eight samples. Sixteen gives the same word as a single sample.
    EXPECT_EQ(RenderTargetSampleGrid(1), 0x10001u);
    EXPECT_EQ(RenderTargetSampleGrid(2), 0x20001u);
    EXPECT_EQ(RenderTargetSampleGrid(4), 0x20002u);
    EXPECT_EQ(RenderTargetSampleGrid(8), 0x40002u);
    EXPECT_EQ(RenderTargetSampleGrid(16), 0x10001u);
}

// Creates a framebuffer for two hardware passes and follows what it allocates: an SPM object for
// each of them with a shader, a pixel program and a texture program. Then it checks that both
// destruction and a failure halfway give everything back.
TEST_F(RenderPassTest, FramebufferHoldsAnSPMObjectAndTerminateWordsPerHardwarePass) {
    // Both subpasses draw attachment 0. As they are not merged, the second has to load what the
    // first stored, although the attachment's own load op is DONT_CARE.
    std::vector<Subpass> subs(2);
    subs[0].colours = Refs({0});
    subs[1].colours = Refs({0, 1});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM);
    VkRenderPass pass;
    ASSERT_EQ(CreatePass({c, c}, subs, &pass), VK_SUCCESS);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 100, 70, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 100, 70, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView views[2] = {a, b};
    // The second hardware pass loads attachment 0, which the first stored: one load-op shader.
    EXPECT_NE(RP(pass)->psHWPasses[1].asLoadOps[0].psHWShader, nullptr);
    EXPECT_EQ(RP(pass)->psHWPasses[1].asLoadOps[0].ui32LoadMask, 1u);
    EXPECT_EQ(RP(pass)->psHWPasses[0].asLoadOps[0].psHWShader, nullptr);
    // Includes the render pass's one load-op shader, so the comparisons below see just what the
    // framebuffer adds and gives back.
    const int shaders = VscTestLiveShaders();
    EXPECT_EQ(shaders, 1);
    const int suballocs = SvcTestLiveHandles("suballoc");
    // Forgets the load-op shader compiled for the pass, so that the programs recorded from here
    // are the framebuffer's two.
    VscTestClearRecordedPrograms();
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass, 2, views, 100, 70, 1};
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_SUCCESS);
    const FRAMEBUFFER* fb = VeskFromHandle<FRAMEBUFFER>(handle);
    ASSERT_EQ(fb->ui32HWPassCount, 2u);
    EXPECT_EQ(fb->ui32ReferenceCount, 0u);
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 0);  // added at the first begin
    for (uint32_t h = 0; h < 2; ++h) {
        const PER_KICK_DATA& p = fb->asPerKickData[h];
        // Both hardware passes get the same words, since they depend on the framebuffer's size
        // alone: 100 x 70 is 4 x 3 tiles.
        EXPECT_EQ((std::vector<uint32_t>(p.aui32TerminateWords, p.aui32TerminateWords + 3)),
                  (std::vector<uint32_t>{0x2000000u, (3u << 18) | 2, 0}));
        const LOAD_OP_OBJECT& spm = p.sSPMObject;
        ASSERT_NE(spm.psHWShader, nullptr);
        EXPECT_EQ(spm.bFirst, 1);
        EXPECT_EQ(spm.bTextured, 1);
        // The state words carry the program offsets with their low four bits cleared, so the
        // comparison clears them too.
        EXPECT_EQ(spm.aui32StateWords[0], static_cast<uint32_t>(spm.ui64PixelProgOffset) & ~0xFu);
        EXPECT_EQ(spm.aui32StateWords[1], static_cast<uint32_t>(spm.ui64TexProgOffset) & ~0xFu);
        EXPECT_EQ(spm.ui64ShaderCodeAddr % 64, 0u);
    }
    // Shader, pixel and texture programs per hardware pass; the SPM shaders sample every slot.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + 6);
    const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
    // One program for each hardware pass, in order. The second pass has two slots, so its program
    // is 1 label + 2 samples + 2 packs + 1 return = 6 instructions, while the first pass has one
    // slot.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[1].instructions.size(), 6u);  // label, two samples and packs, return
    EXPECT_EQ(programs[1].instructions[1].eOpCode, 83u);
    EXPECT_EQ(programs[1].instructions[3].asSrc[1].uNum, 1u);  // texture index 1 for slot 1
    EXPECT_EQ(programs[1].params.hMRTSetup, RP(pass)->psHWPasses[1].hMRTSetup);
    vkDestroyFramebuffer(device_, handle, nullptr);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
    EXPECT_EQ(VscTestLiveShaders(), shaders);

    // A shader the back end refuses fails the framebuffer and leaves nothing behind.
    VscTestFailCall("LMCVaridexCompileToHw", 2);
    EXPECT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The log prints the result in hex: fffffffe is -2, VK_ERROR_OUT_OF_DEVICE_MEMORY.
    EXPECT_TRUE(Logged("SetupFramebuffer returned error [fffffffe]!"));
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
    EXPECT_EQ(VscTestLiveShaders(), shaders);
    vkDestroyRenderPass(device_, pass, nullptr);
}

// ---- Recording ----------------------------------------------------------------------------------

// A framebuffer record built by hand over the pass's views, with the terminate words recording
// reads and without the SPM objects vkCreateFramebuffer also builds (load-op shaders these tests
// do not look at). Everything else is as vkCreateFramebuffer sets it.
class RenderPassRecordingTest : public RenderPassTest {
protected:
    // The command buffer needs the device, so it is allocated after the base SetUp has made one.
    void SetUp() override {
        RenderPassTest::SetUp();
        cb_ = Allocate();
    }
    // Destroys what the test left in fb_ and pass_ before the base class destroys the device and
    // counts what is still alive. A test that makes a framebuffer through vkCreateFramebuffer
    // hands it over by setting fb_; other objects it has to destroy itself.
    void TearDown() override {
        if (fb_) vkDestroyFramebuffer(device_, VeskToHandle<VkFramebuffer>(fb_), nullptr);
        if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
        RenderPassTest::TearDown();
    }
    // Needs pass_ to be set, since the number of hardware passes comes from it, and views in the
    // order of the pass's attachments. The object comes from the driver's own CreateObject, so
    // vkDestroyFramebuffer can release it in TearDown. A failed assertion returns from this helper
    // alone and leaves fb_ null.
    void MakeFramebuffer(const std::vector<VkImageView>& views, uint32_t width, uint32_t height) {
        ALLOCATION_CONTEXT context = DeviceObjectContext(Device(), nullptr);
        OBJECT* object = nullptr;
        ASSERT_EQ(CreateObject(Device(), &context, OBJECT_TYPE_FRAMEBUFFER, &object), VK_SUCCESS);
        fb_ = reinterpret_cast<FRAMEBUFFER*>(object);
        fb_->psRenderPass = RP(pass_);
        fb_->ui32AttachmentCount = static_cast<uint32_t>(views.size());
        for (size_t i = 0; i < views.size(); ++i) fb_->aui64Attachments[i] = reinterpret_cast<uint64_t>(views[i]);
        fb_->ui32Width = width;
        fb_->ui32Height = height;
        fb_->ui32Layers = 1;
        fb_->ui32HWPassCount = RP(pass_)->ui32HWPassCount;
        for (uint32_t h = 0; h < fb_->ui32HWPassCount; ++h) {
            FramebufferTerminateWords(width, height, fb_->asPerKickData[h].aui32TerminateWords);
        }
    }
    // Begins the command buffer and then the pass with pass_ and fb_. A buffer that was recorded
    // before must be reset first, as the tests with several rounds do. The clear list may be empty
    // when no attachment of the pass is cleared.
    void Begin(VkRect2D area, const std::vector<VkClearValue>& clears) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
        VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_,
                                   VeskToHandle<VkFramebuffer>(fb_), area, static_cast<uint32_t>(clears.size()),
                                   clears.data()};
        vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
    }
    // Hides the fixture's function of the same name, which takes a handle, and gives the driver's
    // record of this test's own buffer.
    COMMAND_BUFFER* CB() const { return DeviceFixture::CB(cb_); }

    VkCommandBuffer cb_ = VK_NULL_HANDLE;
    VkRenderPass pass_ = VK_NULL_HANDLE;
    FRAMEBUFFER* fb_ = nullptr;
};

// Records a pass that has no colour at all and follows it to its end: the depth set-up in the
// kick, the control stream with its terminate state, and an end-of-tile program that still needs
// one target to write.
TEST_F(RenderPassRecordingTest, DepthOnlyPassClosesIntoItsKickWithTerminateWordsAndEmptyTarget) {
    Subpass s;
    s.depth = {0, VK_IMAGE_LAYOUT_GENERAL};
    s.hasDepth = true;
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_D16_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    VkImageView depth = View(VK_FORMAT_D16_UNORM, 100, 70, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                             VK_IMAGE_ASPECT_DEPTH_BIT);
    MakeFramebuffer({depth}, 100, 70);
    VkClearValue clear{};
    // D16 has no stencil, so the 7 must not show up in the kick's stencil word.
    clear.depthStencil = {0.5f, 7};
    Begin({{0, 0}, {100, 70}}, {clear});
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    SUB_COMMAND* sc = CB()->psCurrentSubCommand;
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->uPayload.sGraphics.sRenderPassInfo.psFramebuffer, fb_);
    // Beginning the pass takes a reference on the framebuffer and makes the render target of its
    // hardware pass.
    EXPECT_EQ(fb_->ui32ReferenceCount, 1u);
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 1);
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, 0);  // the full area clears by ZLS
    // Stand-in draws: enough words that the stream crosses into a second block.
    const std::vector<uint32_t> filler(700, 0x12345678u);
    // Two writes of 350 words make the 700 that the walk below expects before the terminate state.
    ASSERT_EQ(VeskBufferWriteDwords(&CB()->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, filler.data(), 350, nullptr), VK_SUCCESS);
    ASSERT_EQ(VeskBufferWriteDwords(&CB()->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, filler.data(), 350, nullptr), VK_SUCCESS);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.psRenderPass, nullptr);

    const TA_KICK_DATA& k = sc->uPayload.sGraphics.sTAKick;
    const IMAGE_VIEW* v = VeskFromHandle<IMAGE_VIEW>(depth);
    EXPECT_EQ(k.ui32Flags, 0x2u | 0x4u | 0x200u | 0x21u);
    // Load and store name the same memory, the view's own subresource, as depth is kept in place;
    // the format has no stencil, so that address is zero.
    EXPECT_EQ(k.ui64DepthLoadAddr, v->ui64SubresourceAddr);
    EXPECT_EQ(k.ui64DepthStoreAddr, v->ui64SubresourceAddr);
    EXPECT_EQ(k.ui64StencilLoadAddr, 0u);
    // Store over the full area, 4 x 3 tiles, twiddled, D16.
    EXPECT_EQ(k.ui64ZLSControl, 0x80004u | (3u << 3) | (2ull << 27) | 0x22000u | 0x05000000u);
    float depthClear;
    // The clear value is kept as the bits of a float, so it is copied out bytewise and not
    // converted.
    std::memcpy(&depthClear, &k.ui32DepthClearValue, 4);
    EXPECT_EQ(depthClear, 0.5f);
    EXPECT_EQ(k.ui32StencilClearValue, 0xFFu | 0x300u);
    EXPECT_EQ(k.ui32SampleCountCode, 0u);
    EXPECT_EQ(k.hRenderTarget, fb_->asPerKickData[0].hRenderTarget);
    EXPECT_NE(k.hRenderTarget, nullptr);
    const PER_KICK_DATA& p = fb_->asPerKickData[0];
    EXPECT_EQ(k.ui64PixelEventDataAddr, p.ui64PixelEventDataAddr);
    EXPECT_EQ(k.ui32PixelEventDataSize, Device()->ui32PixelEventDataSizeWord);
    EXPECT_EQ(0, std::memcmp(k.aui32PBEState, p.aaui32PBEStateWords, sizeof(k.aui32PBEState)));
    // With no colour to clear or load there is no load-op object, and the kick's background object
    // is compared with the framebuffer's SPM object.
    EXPECT_EQ(0, std::memcmp(k.aui32BackgroundObject, p.sSPMObject.aui32StateWords, 32));

    // The stream ends with the PPP state pair pointing at the pass's three terminate words.
    const CsWalk walk = WalkControlStream(k.ui64VDMControlStreamAddr, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // The walk follows the link from the first block to the second, so the words below come out as
    // one run.
    EXPECT_EQ(walk.blocks.size(), 2u);
    ASSERT_EQ(walk.words.size(), 700u + 3u);
    EXPECT_EQ(std::vector<uint32_t>(walk.words.begin(), walk.words.begin() + 700), filler);
    // The last three words are the state header, the low half of its address and the end of the
    // stream.
    const uint32_t* end = &walk.words[700];
    EXPECT_EQ(end[2], 0xC0000000u);
    // The header's low byte holds the top eight bits of a 40-bit address, and the word count
    // stands above it: 3 << 8 is 0x300 for the three terminate words.
    EXPECT_EQ(end[0] & 0xFFFFFF00u, 0x300u);
    const uint64_t state = (static_cast<uint64_t>(end[0] & 0xFFu) << 32) | end[1];
    const uint32_t* terminate = CsWordAt(state);
    ASSERT_NE(terminate, nullptr);
    EXPECT_EQ((std::vector<uint32_t>(terminate, terminate + 3)), (std::vector<uint32_t>{0x2000000u, (3u << 18) | 2, 0}));

    // Nothing is stored: the end-of-tile program writes one empty target of the framebuffer's size.
    const uint32_t* eot = CsWordAt(p.ui64EndOfTileCodeAddr);
    ASSERT_NE(eot, nullptr);
    EXPECT_EQ(eot[0], VSC_EOT_MAGIC);
    EXPECT_EQ(eot[1], 0u);  // sample count
    EXPECT_EQ(eot[2], 1u);  // one emit
    EXPECT_EQ(eot[3], p.aaui32PBEAddrWords[0][0]);
    EXPECT_EQ(eot[4], p.aaui32PBEAddrWords[0][1]);
    EXPECT_EQ(eot[6], 0u);  // no tile buffers
    PBE_STATE_DESC desc{};
    desc.ui32Stride = 1;
    desc.ui32Width = 100;
    desc.ui32Height = 70;
    desc.bAddressWordFlag = 1;
    // The region's far edges are inclusive, so 100 x 70 pixels end at 99 and 69.
    PBE_REGION region{0, 0, 99, 0, 69, 0, 0, 0};
    uint32_t addr[2], words[6];
    // Packs the expected words from a description written out here, independently of the
    // recording, and compares both groups with what the kick data holds.
    PackPBEStateWords(&desc, &region, addr, words);
    EXPECT_EQ(addr[0], p.aaui32PBEAddrWords[0][0]);
    EXPECT_EQ(0, std::memcmp(words, p.aaui32PBEStateWords[0], sizeof(words)));
}

// Of two colour slots just the second is stored. The PBE words are kept by slot, so its words stay
// at index 1, but the emit list has no gaps: it holds one emit, which names slot 1.
TEST_F(RenderPassRecordingTest, StoredColourSlotsBecomeEmitsOfTheEndOfTileProgram) {
    Subpass s;
    s.colours = Refs({0, 1});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE),
                          Attachment(VK_FORMAT_R8G8B8A8_UNORM)},
                         {s}, &pass_),
              VK_SUCCESS);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    MakeFramebuffer({a, b}, 64, 64);
    Begin({{0, 0}, {64, 64}}, {});
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
    const PER_KICK_DATA& p = fb_->asPerKickData[0];
    // Only slot 1 is stored: its words land at index 1, the emit list is compact with a slot map.
    const VARIDEX_RT_OUTPUT& out = RP(pass_)->psHWPasses[0].hMRTSetup->psOutputs[1];
    uint32_t addr[2], words[6];
    // Left, top, and the exclusive right and bottom edge of the area.
    const int32_t area[4] = {0, 0, 64, 64};
    SetupPBEState(fb_, 1, &out, VeskFromHandle<IMAGE_VIEW>(b), addr, words, false, area);
    EXPECT_EQ(addr[0], p.aaui32PBEAddrWords[1][0]);
    EXPECT_EQ(0, std::memcmp(words, p.aaui32PBEStateWords[1], sizeof(words)));
    const uint32_t* eot = CsWordAt(p.ui64EndOfTileCodeAddr);
    ASSERT_NE(eot, nullptr);
    EXPECT_EQ((std::vector<uint32_t>(eot, eot + 7)),
              (std::vector<uint32_t>{VSC_EOT_MAGIC, 1, 1, addr[0], addr[1], 1, 0}));
    const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
    EXPECT_EQ(k.ui32Flags, 0x2u | 0x21u);
}

// A kick whose end-of-tile input is the last one's writes the kept program without asking the back
// end. The input is the stored slots' PBE address words (not the render area, which only the PBE
// state words carry) and the tile buffers; changing the views in the record asks the back end again.
TEST_F(RenderPassRecordingTest, AKickWithTheSameEndOfTileInputWritesTheKeptProgram) {
    // The rounds run in order on one framebuffer record. To see whether the back end is asked, its
    // next call is made to fail: a recording that still succeeds took the kept program, and one
    // that fails did ask.
    Subpass s;
    s.colours = Refs({0, 1});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(CreatePass({c, c}, {s}, &pass_), VK_SUCCESS);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    MakeFramebuffer({a, b}, 64, 64);
    const PER_KICK_DATA& p = fb_->asPerKickData[0];
    const HW_PASS& hw = RP(pass_)->psHWPasses[0];
    // The program the back end makes: both slots stored, in order, no slot map, no tile buffers.
    auto expected = [&](VkRect2D area) {
        const int32_t box[4] = {area.offset.x, area.offset.y, static_cast<int32_t>(area.extent.width),
                                static_cast<int32_t>(area.extent.height)};
        std::vector<uint32_t> words{VSC_EOT_MAGIC, 1, 2};
        for (uint32_t k = 0; k < 2; ++k) {
            uint32_t addr[2], state[6];
            const auto* view = VeskFromHandle<IMAGE_VIEW>(reinterpret_cast<VkImageView>(fb_->aui64Attachments[k]));
            SetupPBEState(fb_, k, &hw.hMRTSetup->psOutputs[k], view, addr, state, false, box);
            words.insert(words.end(), {addr[0], addr[1], k});
        }
        words.push_back(0);
        return words;
    };
    // One recording each. The swap lasts, so the rounds after it still have the two views in their
    // new places.
    struct Round {
        const char* name;
        VkRect2D area;
        bool swapViews;     // the record's two views trade places before the kick
        bool backEndFails;  // the back end would refuse its next program
        bool recorded;
    } rounds[] = {
        {"first kick", {{0, 0}, {64, 64}}, false, false, true},
        {"same input: the back end is not asked", {{0, 0}, {64, 64}}, false, true, true},
        {"another area, same addresses: not asked", {{0, 0}, {32, 16}}, false, true, true},
        {"other addresses: asked", {{0, 0}, {32, 16}}, true, true, false},
        {"other addresses again", {{0, 0}, {32, 16}}, false, false, true},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        // Swapping the views changes both slots' address words, which makes this input differ from
        // the kept one.
        if (r.swapViews) std::swap(fb_->aui64Attachments[0], fb_->aui64Attachments[1]);
        if (r.backEndFails) VscTestFailCall("LMCVaridexGenerateEndOfTileProgram", 1);
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
        Begin(r.area, {});
        vkCmdEndRenderPass(cb_);
        // A refusal by the back end while the pass is closed surfaces at the end of the recording
        // and not at the command that caused it.
        ASSERT_EQ(vkEndCommandBuffer(cb_), r.recorded ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY);
        // In the rounds that take the kept program the fault is still waiting; left armed, it
        // would hit a later round that is meant to reach the back end.
        VscTestClearFaults();
        // The refused round made no program to compare. The round after it has the same input and
        // must ask again, which shows that a failure is not kept as a result.
        if (!r.recorded) continue;
        const std::vector<uint32_t> want = expected(r.area);
        const uint32_t* eot = CsWordAt(p.ui64EndOfTileCodeAddr);
        ASSERT_NE(eot, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(eot, eot + want.size()), want);
        // The pixel-event data's task names the code and the back end's temporaries (one per emit
        // and one more).
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        EXPECT_EQ(k.ui64PixelEventDataAddr, p.ui64PixelEventDataAddr);
        PDS_PIXEL_EVENT_PROGRAM program{};
        // Two emits need two temporaries and one more, hence 3.
        PDSEncodeVSCTask(program.aui32TaskWords, p.ui64EndOfTileCodeAddr, 3, 0, 0);
        std::vector<uint32_t> data(Device()->ui32PixelEventDataSizeDwords);
        PDSGeneratePixelEventProgram(&program, data.data(), PDS_GENERATE_DATA_SEGMENT);
        // The kick data holds an offset into the PDS heap, so the heap's base is added to find the
        // words in memory.
        const uint32_t* written = CsWordAt(Device()->ui64PDSHeapBase + p.ui64PixelEventDataAddr);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(written, written + data.size()), data);
    }
    // The back end's own program objects are gone by now; what is kept for the next kick does not
    // hold one alive.
    EXPECT_EQ(VscTestLiveEndOfTilePrograms(), 0);
}

// Two subpasses that are not merged end as two sub-commands in the buffer's list, each with its
// own kick and its own render target.
TEST_F(RenderPassRecordingTest, SubpassesOfSeparateHardwarePassesAreSeparateKicks) {
    std::vector<Subpass> subs(2);
    subs[0].colours = Refs({0});
    subs[1].colours = Refs({1});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(CreatePass({c, c}, subs, &pass_), VK_SUCCESS);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    MakeFramebuffer({a, b}, 32, 32);
    Begin({{0, 0}, {32, 32}}, {});
    vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
    // Moving to the next subpass closes the first hardware pass and opens the second one within
    // the same render pass.
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.ui32Subpass, 1u);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
    SUB_COMMAND* first = CB()->psSubCommands;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->psNext, nullptr);
    // The list ends after the second entry: neither the end of the pass nor that of the buffer
    // adds a kick of its own.
    EXPECT_EQ(first->psNext->psNext, nullptr);
    EXPECT_EQ(first->uPayload.sGraphics.sRenderPassInfo.ui32Subpass, 0u);
    EXPECT_EQ(first->psNext->uPayload.sGraphics.sRenderPassInfo.ui32Subpass, 1u);
    EXPECT_EQ(first->uPayload.sGraphics.sTAKick.hRenderTarget, fb_->asPerKickData[0].hRenderTarget);
    EXPECT_EQ(first->psNext->uPayload.sGraphics.sTAKick.hRenderTarget, fb_->asPerKickData[1].hRenderTarget);
    // Two hardware passes, so two render targets for the one framebuffer.
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 2);
    // A second begin of the same framebuffer adds no render targets.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    Begin({{0, 0}, {32, 32}}, {});
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 2);
    // The count grows by one for each begin of the pass, not for each hardware pass or render
    // target, and the reset in between does not lower it.
    EXPECT_EQ(fb_->ui32ReferenceCount, 2u);
}

// Follows a clear colour from the begin call to the memory the load-op shader reads: from the
// kick's background state words to the texture program's data, and from there to the constant
// block.
TEST_F(RenderPassRecordingTest, ClearedColourAttachmentKickCarriesItsLoadOpAndClearColour) {
    Subpass s;
    s.colours = Refs({0});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    const HW_PASS& hw = RP(pass_)->psHWPasses[0];
    ASSERT_NE(hw.asLoadOps[0].psHWShader, nullptr);
    EXPECT_EQ(hw.asLoadOps[0].ui32ClearMask, 1u);
    EXPECT_EQ(hw.asLoadOps[0].ui32LoadMask, 0u);
    // This object runs at the start of its hardware pass, so it becomes the kick's background
    // object and is not recorded into the stream as a draw.
    EXPECT_EQ(hw.asLoadOps[0].bFirst, 1);
    VkImageView view = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view, 64, 32, 1};
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_SUCCESS);
    // Hands the framebuffer to the fixture, which destroys it before the pass.
    fb_ = VeskFromHandle<FRAMEBUFFER>(handle);
    VkClearValue clear{};
    clear.color = {{1.0f, 0.0f, 0.0f, 1.0f}};
    Begin({{0, 0}, {64, 32}}, {clear});
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
    const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
    EXPECT_EQ(k.ui32Flags, 0x2u | 0x21u);
    uint32_t packed[4] = {0, 0, 0, 0};
    // Packs the colour with the driver's own format conversion, so the test compares the clear as
    // it is stored on chip and not as floats.
    ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), clear.color.float32, packed);
    EXPECT_EQ(k.aui32ClearColour[0], packed[0]);  // slot 0 on chip at output register 0
    EXPECT_EQ(k.aui32ClearColour[1], 0u);
    // Background object: load-op object 0, patched for this kick; the SPM object as the second.
    const LOAD_OP_OBJECT& op = hw.asLoadOps[0];
    EXPECT_EQ(0, std::memcmp(k.aui32BackgroundObject, op.aui32StateWords, 32));
    EXPECT_EQ(0, std::memcmp(k.aui32SPMBackgroundObject, fb_->asPerKickData[0].sSPMObject.aui32StateWords, 32));
    EXPECT_EQ(op.aui32StateWords[2], 0u);
    EXPECT_EQ(op.aui32StateWords[7] & 0xFF800000u, 0x800000u);  // registers 0-3: one unit of 16
    // The texture program's data segment loads the constant block: the clear colour dwords.
    const uint32_t* data = CsWordAt((Device()->ui64PDSHeapBase & ~0xFFFFFFFFull) | op.aui32StateWords[3]);
    ASSERT_NE(data, nullptr);
    // The low bits of the control word count the dwords: one packed RGBA8 colour, filled up to a
    // block of four.
    EXPECT_EQ(data[2], 0x80000000u | 0x10000000u | 4u);  // the last DMA: four dwords into register 0
    // The data segment names its source by a 64-bit address in two words, the low one first.
    const uint64_t blockAddr = (static_cast<uint64_t>(data[1]) << 32) | data[0];
    const uint32_t* block = CsWordAt(blockAddr);
    ASSERT_NE(block, nullptr);
    // An RGBA8 colour packs into one dword, so the other three of the block are zero.
    EXPECT_EQ((std::vector<uint32_t>(block, block + 4)), (std::vector<uint32_t>{packed[0], 0, 0, 0}));
    // The SPM object reloads slot 0 from the view: its block holds the view's texture words.
    uint32_t tex[8];
    SetupTextureStateWords(VeskFromHandle<IMAGE_VIEW>(view), tex);
    EXPECT_EQ(tex[5], 0x22400u);
    EXPECT_EQ(tex[0] & 0x7u, 1u);  // twiddled
}

// When subpasses merge there is one kick and so one background object, which clears the first
// subpass's slot. A slot that a later subpass brings has to be cleared by a draw in the middle of
// the pass, and this test finds that draw in the control stream.
TEST_F(RenderPassRecordingTest, MergedSubpassRecordsItsLoadOpMidPassInTheControlStream) {
    SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, 0);
    std::vector<Subpass> subs(2);
    subs[0].colours = Refs({0});
    subs[1].colours = Refs({1});
    const VkAttachmentDescription c = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
    ASSERT_EQ(CreatePass({c, c}, subs, &pass_), VK_SUCCESS);
    const HW_PASS& hw = RP(pass_)->psHWPasses[0];
    ASSERT_EQ(hw.ui32SubpassCount, 2u);
    EXPECT_EQ(hw.asLoadOps[0].ui32ClearMask, 1u);
    EXPECT_EQ(hw.asLoadOps[1].ui32ClearMask, 2u);  // the slot the second subpass brings
    // Marks the object as one that runs mid-pass: its state goes into the control stream together
    // with a clear draw.
    EXPECT_EQ(hw.asLoadOps[1].bFirst, 0);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView views[2] = {a, b};
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 2, views, 32, 32, 1};
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_SUCCESS);
    fb_ = VeskFromHandle<FRAMEBUFFER>(handle);
    // The first clear stays zero and the second is green, so the block found below can belong to
    // the second attachment alone.
    VkClearValue clears[2]{};
    clears[1].color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    Begin({{0, 0}, {32, 32}}, {clears[0], clears[1]});
    vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
    // Still the same hardware pass, now in its second subpass.
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.ui32SubpassInHWPass, 1u);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
    ASSERT_EQ(CB()->psSubCommands->psNext, nullptr);  // one hardware pass, one kick

    const DEVICE* d = Device();
    // The device keeps a ready-made state block and draw for clears; recording copies the block,
    // patches the load-op words in it and adds the draw.
    const CLEAR_STATE_BLOCK& tmpl = d->sStaticClearState.asBlocks[4];
    const CLEAR_STATE_BLOCK& draw = d->sStaticClearState.sStaticClearDraw;
    const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
    const CsWalk walk = WalkControlStream(k.ui64VDMControlStreamAddr, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // Two words that point at the patched state, the draw's own words, and the three words that
    // close the stream.
    ASSERT_EQ(walk.words.size(), 2 + draw.ui32Count + 3);
    EXPECT_EQ(walk.words[0] & 0xFFFFFF00u, tmpl.ui32Count << 8);
    EXPECT_EQ((std::vector<uint32_t>(walk.words.begin() + 2, walk.words.begin() + 2 + draw.ui32Count)),
              (std::vector<uint32_t>(draw.aui32Words, draw.aui32Words + draw.ui32Count)));
    const uint64_t stateAddr = (static_cast<uint64_t>(walk.words[0] & 0xFFu) << 32) | walk.words[1];
    const uint32_t* state = CsWordAt(stateAddr);
    ASSERT_NE(state, nullptr);
    const LOAD_OP_OBJECT& op = hw.asLoadOps[1];
    // The patched words start at this index in the block. The first two name the pixel and texture
    // programs, and the sixth the texture program's data.
    const uint32_t at = tmpl.ui32LoadOpSlotIndex;
    EXPECT_EQ(state[at], static_cast<uint32_t>(op.ui64PixelProgOffset) & ~0xFu);
    EXPECT_EQ(state[at + 1], static_cast<uint32_t>(op.ui64TexProgOffset) & ~0xFu);
    EXPECT_EQ(state[at + 4], 0u);
    for (uint32_t i = 0; i < tmpl.ui32Count; ++i) {
        // Outside the six patched words the copy must equal the template, so a write at a wrong
        // index shows up here.
        if (i < at || i >= at + 6) {
            EXPECT_EQ(state[i], tmpl.aui32Words[i]) << i;
        }
    }
    // The mid-pass object's constant block holds the second attachment's clear colour first.
    const uint32_t* data = CsWordAt((d->ui64PDSHeapBase & ~0xFFFFFFFFull) | state[at + 5]);
    ASSERT_NE(data, nullptr);
    const uint32_t* block = CsWordAt((static_cast<uint64_t>(data[1]) << 32) | data[0]);
    ASSERT_NE(block, nullptr);
    uint32_t packed[4] = {0, 0, 0, 0};
    ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), clears[1].color.float32, packed);
    EXPECT_EQ(block[0], packed[0]);
    // The kick clears both on-chip slots by output register.
    EXPECT_EQ(k.aui32ClearColour[1], packed[0]);
}

// The same pass is begun twice, over the whole framebuffer and over a part of it, and the flag
// shows which way of clearing was chosen. The kick's own clear covers everything, so it would also
// wipe the pixels outside a partial area.
TEST_F(RenderPassRecordingTest, PartialAreaDepthStencilClearIsDrawnNotLoaded) {
    Subpass s;
    s.depth = {0, VK_IMAGE_LAYOUT_GENERAL};
    s.hasDepth = true;
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_D24_UNORM_S8_UINT, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    VkImageView ds = View(VK_FORMAT_D24_UNORM_S8_UINT, 64, 64, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                          VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    MakeFramebuffer({ds}, 64, 64);
    // The full area clears through the kick's depth/stencil set-up.
    Begin({{0, 0}, {64, 64}}, {VkClearValue{}});
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, 0);
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    // Drops the first recording while its pass is still open, which the reset has to allow.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    // Offset (1, 0): the clear is drawn over the area (its words are checked with the other
    // attachment clears).
    Begin({{1, 0}, {63, 64}}, {VkClearValue{}});
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, 1);
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
}

// Two threads record the same framebuffer with their own pools and clear colours: every kick's
// background object loads the constant block of its own recording.
TEST_F(RenderPassRecordingTest, ConcurrentRecordingsOfOneFramebufferKeepTheirOwnBackgroundState) {
    // What the threads share is the pass with its load-op object, the framebuffer and its render
    // target. What has to stay apart is the block that each kick's background words lead to.
    Subpass s;
    s.colours = Refs({0});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    VkImageView view = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view, 32, 32, 1};
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_SUCCESS);
    fb_ = VeskFromHandle<FRAMEBUFFER>(handle);
    const uint64_t pdsHigh = Device()->ui64PDSHeapBase & ~0xFFFFFFFFull;
    // Runs on each thread with a pool of its own, since Vulkan leaves it to the caller to keep
    // threads off one pool. Mismatches are counted in the caller's own integer and checked after
    // the join, so the threads share no counter.
    auto record = [&](float red, int* mismatches) {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        // A thread that stops here reports no mismatch, but its 25 begins are then missing from
        // the reference count checked at the end.
        if (vkCreateCommandPool(device_, &pinfo, nullptr, &pool) != VK_SUCCESS) return;
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        VkCommandBuffer cb = VK_NULL_HANDLE;
        vkAllocateCommandBuffers(device_, &ainfo, &cb);
        VkClearValue clear{};
        clear.color = {{red, 0.0f, 0.0f, 1.0f}};
        uint32_t packed[4] = {0, 0, 0, 0};
        ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), clear.color.float32, packed);
        for (int i = 0; i < 25; ++i) {
            VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
            vkBeginCommandBuffer(cb, &begin);
            VkRenderPassBeginInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, handle,
                                        {{0, 0}, {32, 32}}, 1, &clear};
            vkCmdBeginRenderPass(cb, &rinfo, VK_SUBPASS_CONTENTS_INLINE);
            vkCmdEndRenderPass(cb);
            if (vkEndCommandBuffer(cb) != VK_SUCCESS) {
                ++*mismatches;
                continue;
            }
            const TA_KICK_DATA& k = reinterpret_cast<COMMAND_BUFFER*>(cb)->psSubCommands->uPayload.sGraphics.sTAKick;
            // Starts from the words in this recording's kick and not from the pass's shared
            // load-op object, which the other thread may be patching for its own colour.
            const uint32_t* data = CsWordAt(pdsHigh | k.aui32BackgroundObject[3]);
            // A data address that cannot be resolved becomes a null block, which the next line
            // counts as a mismatch.
            const uint32_t* block = data ? CsWordAt((static_cast<uint64_t>(data[1]) << 32) | data[0]) : nullptr;
            if (!block || block[0] != packed[0] || k.hRenderTarget == nullptr) ++*mismatches;
            vkResetCommandBuffer(cb, 0);
        }
        vkDestroyCommandPool(device_, pool, nullptr);
    };
    int mismatchesA = 0, mismatchesB = 0;
    // The two reds pack to different words, so a block taken from the other thread's recording
    // cannot pass for its own.
    std::thread a(record, 1.0f, &mismatchesA);
    std::thread b(record, 0.5f, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
    // Two threads with 25 begins each give 50; a lost update of the count would show as fewer.
    EXPECT_EQ(fb_->ui32ReferenceCount, 50u);
    // Whichever thread begins first makes the render target, and the other must find it and not
    // make a second one.
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 1);
}

// Loaded slots 1 and 3 take texture state blocks 0 and 1: the kick's constant block holds their
// sampler and image words where the shader's constant table puts them.
TEST_F(RenderPassRecordingTest, LoadedSlotsFillTheConstantBlockInLoadOrder) {
    // Four colour attachments of which the second and fourth are loaded, so slot numbers and
    // texture indices differ: slot 1 is texture 0 and slot 3 is texture 1.
    Subpass s;
    s.colours = Refs({0, 1, 2, 3});
    const VkAttachmentDescription keep = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD);
    const VkAttachmentDescription fresh = Attachment(VK_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(CreatePass({fresh, keep, fresh, keep}, {s}, &pass_), VK_SUCCESS);
    const HW_PASS& hw = RP(pass_)->psHWPasses[0];
    // Bits 1 and 3 for the two loaded slots: 2 + 8 = 0xA.
    EXPECT_EQ(hw.asLoadOps[0].ui32LoadMask, 0xAu);
    std::vector<VkImageView> views;
    for (int i = 0; i < 4; ++i) {
        views.push_back(View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
    }
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 4, views.data(), 32, 32, 1};
    VkFramebuffer handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &handle), VK_SUCCESS);
    fb_ = VeskFromHandle<FRAMEBUFFER>(handle);
    Begin({{0, 0}, {32, 32}}, {});
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    EXPECT_TRUE(SubmitAndWait(cb_));  // the firmware runs what was recorded
    const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
    const uint32_t* data = CsWordAt((Device()->ui64PDSHeapBase & ~0xFFFFFFFFull) | k.aui32BackgroundObject[3]);
    ASSERT_NE(data, nullptr);
    // Two textures with four sampler words and four image words each make the 16 dwords.
    EXPECT_EQ(data[2], 0x80000000u | 0x10000000u | 16u);  // registers 0-15
    const uint32_t* block = CsWordAt((static_cast<uint64_t>(data[1]) << 32) | data[0]);
    ASSERT_NE(block, nullptr);
    // The first four of a view's eight words describe the image, the last four its sampler.
    uint32_t first[8], second[8];
    SetupTextureStateWords(VeskFromHandle<IMAGE_VIEW>(views[1]), first);
    SetupTextureStateWords(VeskFromHandle<IMAGE_VIEW>(views[3]), second);
    // Samplers 0 and 1, then images 0 and 1: four registers each, each state buffer's in one run.
    EXPECT_EQ(std::vector<uint32_t>(block, block + 4), std::vector<uint32_t>(first + 4, first + 8));
    EXPECT_EQ(std::vector<uint32_t>(block + 4, block + 8), std::vector<uint32_t>(second + 4, second + 8));
    EXPECT_EQ(std::vector<uint32_t>(block + 8, block + 12), std::vector<uint32_t>(first, first + 4));
    EXPECT_EQ(std::vector<uint32_t>(block + 12, block + 16), std::vector<uint32_t>(second, second + 4));
    // Makes sure that the comparisons above could tell the two views apart.
    EXPECT_NE(first[2], second[2]);  // the two views' addresses differ
    // A mid-pass object given its own clear value writes its state update and no clear draw.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    Begin({{0, 0}, {32, 32}}, {});
    // Works on a copy, so that marking it as a mid-pass object does not change the pass that later
    // recordings use.
    LOAD_OP_OBJECT copy = hw.asLoadOps[0];
    copy.bFirst = 0;
    VkClearValue own{};
    // Called while the pass is open, as the state goes into the current sub-command's stream. Its
    // own clear value stands for a caller that brings its own draw.
    ASSERT_EQ(PatchLoadOpObject(&RP(pass_)->psHWPasses[0], CB()->psCurrentSubCommand, &copy, &CB()->sPoolUsage, &own),
              VK_SUCCESS);
    const uint32_t* stream = CsWordAt(CB()->psCurrentSubCommand->uPayload.sGraphics.sControlStreamAddr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream[0] & 0xFFFFFF00u, Device()->sStaticClearState.asBlocks[4].ui32Count << 8);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    const CsWalk walk = WalkControlStream(CB()->psSubCommands->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr,
                                          CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // Two words for the state and three that close the stream: no draw was added between them.
    EXPECT_EQ(walk.words.size(), 2u + 3u);
}

// A kick keeps the constant blocks of its background objects for the next kick of the framebuffer
// with the same input. Recordings in turn with another clear value, another framebuffer, another
// render area and another (compatible) render pass each read their own words: the cleared slot's
// packed colour, or the loaded slot's texture words; the SPM object's block holds its own view's.
TEST_F(RenderPassRecordingTest, KeptBackgroundConstantsFollowEachRecordingsInput) {
    // One command buffer records row after row, and each row differs from the one before in one
    // input or in none. If a kept block were reused after a change, the row would read the words
    // of its predecessor.
    Subpass s;
    s.colours = Refs({0});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    VkRenderPass loading = VK_NULL_HANDLE;
    // Differs from pass_ just in the load op. Such passes are compatible in Vulkan, so it can be
    // begun with framebuffers that were made for pass_.
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD)}, {s}, &loading), VK_SUCCESS);
    VkImageView views[2];
    VkFramebuffer fbs[2];
    for (int i = 0; i < 2; ++i) {
        views[i] = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
        VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &views[i], 64, 32, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &fbs[i]), VK_SUCCESS);
    }
    const uint64_t pdsHigh = Device()->ui64PDSHeapBase & ~0xFFFFFFFFull;
    // The constant block an object's state words point at, through its texture program's data.
    auto blockOf = [&](const uint32_t* stateWords) {
        const uint32_t* data = CsWordAt(pdsHigh | stateWords[3]);
        if (!data) return std::vector<uint32_t>();
        const uint32_t* block = CsWordAt((static_cast<uint64_t>(data[1]) << 32) | data[0]);
        return block ? std::vector<uint32_t>(block, block + (data[2] & 0x1FFFu)) : std::vector<uint32_t>();
    };
    auto imageWordsOf = [](VkImageView view) {
        uint32_t tex[8];
        SetupTextureStateWords(VeskFromHandle<IMAGE_VIEW>(view), tex);
        return std::vector<uint32_t>(tex, tex + 4);
    };
    // Looks for the words as one unbroken run, so the test does not depend on where in the block
    // the image words lie.
    auto holds = [](const std::vector<uint32_t>& block, const std::vector<uint32_t>& words) {
        return std::search(block.begin(), block.end(), words.begin(), words.end()) != block.end();
    };
    // The order carries the test: a repeated row may take the kept block, and the row after it
    // changes a single input. The rows that clear to zero surround a loading one, so an all-zero
    // colour cannot be mistaken for "no colour".
    const struct Recording {
        const char* what;
        bool loads;
        int fb;
        float red;
        uint32_t width;
    } recordings[] = {
        {"first", false, 0, 1.0f, 64},
        {"the same again", false, 0, 1.0f, 64},
        {"another clear value", false, 0, 0.5f, 64},
        {"another framebuffer", false, 1, 0.5f, 64},
        {"another render area", false, 1, 0.5f, 32},
        {"a render pass that loads", true, 1, 0.5f, 64},
        {"the clearing pass again", false, 1, 0.5f, 64},
        {"clearing to zero", false, 1, 0.0f, 64},
        {"the loading pass, its slot read no clear value either", true, 1, 0.0f, 64},
        {"clearing to zero again", false, 1, 0.0f, 64},
        {"the first framebuffer again", false, 0, 0.25f, 64},
    };
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.what);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
        VkClearValue clear{};
        // Red and alpha move together and the other channels stay zero, so a red of 0 packs to a
        // zero word.
        clear.color = {{r.red, 0.0f, 0.0f, r.red}};
        // The framebuffer, the pass and the area come from the row; the clear value is always
        // given, even to the pass that loads and does not read it.
        VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, r.loads ? loading : pass_,
                                   fbs[r.fb], {{0, 0}, {r.width, 32}}, 1, &clear};
        vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(cb_);
        ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        const std::vector<uint32_t> background = blockOf(k.aui32BackgroundObject);
        ASSERT_FALSE(background.empty());
        if (r.loads) {
            EXPECT_TRUE(holds(background, imageWordsOf(views[r.fb])));
        } else {
            uint32_t packed[4] = {0, 0, 0, 0};
            ConvertFloatToAccum(FindFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), clear.color.float32, packed);
            EXPECT_EQ(background, (std::vector<uint32_t>{packed[0], 0, 0, 0}));
        }
        const std::vector<uint32_t> spm = blockOf(k.aui32SPMBackgroundObject);
        EXPECT_TRUE(holds(spm, imageWordsOf(views[r.fb])));
        // The SPM object must follow the framebuffer too: finding the other framebuffer's image
        // words would mean that a block was kept across the change.
        EXPECT_FALSE(holds(spm, imageWordsOf(views[1 - r.fb])));
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
    // These framebuffers were not handed to fb_, so the test destroys them itself, before the
    // second pass; pass_ is left to TearDown.
    for (VkFramebuffer fb : fbs) vkDestroyFramebuffer(device_, fb, nullptr);
    vkDestroyRenderPass(device_, loading, nullptr);
}

// Each kick's background texture program data is the generator's for its own constant block:
// kicks whose blocks land elsewhere (later kicks of a recording, another clear value) get data
// naming their block, never the words kept from an earlier kick.
TEST_F(RenderPassRecordingTest, KeptTextureProgramDataFollowsEachKicksBlock) {
    // Each recording holds three passes, each with a background and an SPM object, so there are
    // six blocks and six data segments to check.
    Subpass s;
    s.colours = Refs({0});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR)}, {s}, &pass_), VK_SUCCESS);
    VkImageView view =
        View(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkFramebufferCreateInfo fbInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view, 64, 32, 1};
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &fbInfo, nullptr, &framebuffer), VK_SUCCESS);
    const uint64_t pdsHigh = Device()->ui64PDSHeapBase & ~0xFFFFFFFFull;
    // The data words an object's state words point at, and those the generator makes for the
    // block address and control word they name.
    auto check = [&](const uint32_t* stateWords, std::vector<uint64_t>* blocks) {
        const uint32_t* data = CsWordAt(pdsHigh | stateWords[3]);
        ASSERT_NE(data, nullptr);
        PDS_PIXEL_TEXTURE_PROGRAM texture;
        PDSInitPixelTextureProgram(&texture);
        texture.sSecondPart.ui32Count = 1;
        texture.sSecondPart.aui64Address[0] = (static_cast<uint64_t>(data[1]) << 32) | data[0];
        texture.sSecondPart.aui32Control[0] = data[2];
        // The first call works out the size without writing, and the second fills a buffer of that
        // size.
        PDSGeneratePixelTextureProgramData(&texture, nullptr, PDS_GENERATE_SIZES, 1);
        std::vector<uint32_t> expected(texture.ui32DataSize);
        PDSGeneratePixelTextureProgramData(&texture, expected.data(), PDS_GENERATE_DATA_SEGMENT, 1);
        EXPECT_EQ(std::vector<uint32_t>(data, data + texture.ui32DataSize), expected);
        // Collected for the caller, which compares the addresses over the whole recording.
        blocks->push_back(texture.sSecondPart.aui64Address[0]);
    };
    // The second kick repeats the first one's colour and the third changes it: the same input and
    // a new one within a single recording.
    const float reds[] = {1.0f, 1.0f, 0.5f};
    // The second round records after a reset, with words kept from the first round at hand.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
        for (float red : reds) {
            VkClearValue clear{};
            clear.color = {{red, 0.0f, 0.0f, red}};
            VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer,
                                       {{0, 0}, {64, 32}}, 1, &clear};
            vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
            vkCmdEndRenderPass(cb_);
        }
        ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        std::vector<uint64_t> blocks;
        uint32_t kicks = 0;
        for (const SUB_COMMAND* sc = CB()->psSubCommands; sc; sc = sc->psNext) {
            if (sc->eType != SUB_COMMAND_TYPE_GRAPHICS) continue;
            ++kicks;
            const TA_KICK_DATA& k = sc->uPayload.sGraphics.sTAKick;
            check(k.aui32BackgroundObject, &blocks);
            check(k.aui32SPMBackgroundObject, &blocks);
        }
        EXPECT_EQ(kicks, 3u);
        // Sorting puts equal addresses next to each other, so one pass over the neighbours finds
        // any block that two objects share.
        std::sort(blocks.begin(), blocks.end());
        EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end()) << "two objects share a block";
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
    vkDestroyFramebuffer(device_, framebuffer, nullptr);
}

// A kick over the area and views of the framebuffer's last kick takes the PBE words made for it;
// any other area or view gets its own. Each kick's words are those made afresh for its input.
TEST_F(RenderPassRecordingTest, KeptPBEWordsFollowEachKicksAreaAndViews) {
    // Seven recordings over one framebuffer record. Each one's expected words are made afresh by
    // SetupPBEState, so a stale set shows whether the area or the view was missed.
    Subpass s;
    s.colours = Refs({0});
    ASSERT_EQ(CreatePass({Attachment(VK_FORMAT_R8G8B8A8_UNORM)}, {s}, &pass_), VK_SUCCESS);
    VkImageView a = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView b = View(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    MakeFramebuffer({a}, 64, 64);
    const HW_PASS& hw = RP(pass_)->psHWPasses[0];
    // The rows change the size, then the offset, then the view, and return to the first input
    // twice, when the last kick's words belong to something else.
    const struct Round {
        const char* name;
        VkRect2D area;
        VkImageView view;
    } rounds[] = {
        {"first kick", {{0, 0}, {64, 64}}, a},
        {"same area", {{0, 0}, {64, 64}}, a},
        {"smaller area", {{0, 0}, {32, 16}}, a},
        {"moved area", {{16, 8}, {32, 16}}, a},
        {"the whole area again", {{0, 0}, {64, 64}}, a},
        {"another view", {{0, 0}, {64, 64}}, b},
        {"the first view again", {{0, 0}, {64, 64}}, a},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        // Changes the view in the record itself, so the framebuffer stays the same object and its
        // address alone cannot tell the kicks apart.
        fb_->aui64Attachments[0] = reinterpret_cast<uint64_t>(r.view);
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
        Begin(r.area, {});
        vkCmdEndRenderPass(cb_);
        ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        // x0, y0 and the exclusive x1, y1.
        const int32_t box[4] = {r.area.offset.x, r.area.offset.y,
                                r.area.offset.x + static_cast<int32_t>(r.area.extent.width),
                                r.area.offset.y + static_cast<int32_t>(r.area.extent.height)};
        uint32_t addr[2], state[6];
        // Made without going through a kick, so nothing kept can enter the expected words.
        SetupPBEState(fb_, 0, &hw.hMRTSetup->psOutputs[0], VeskFromHandle<IMAGE_VIEW>(r.view), addr, state, false, box);
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        EXPECT_EQ(std::vector<uint32_t>(k.aui32PBEState, k.aui32PBEState + 6), std::vector<uint32_t>(state, state + 6));
        const uint32_t* eot = CsWordAt(fb_->asPerKickData[0].ui64EndOfTileCodeAddr);
        ASSERT_NE(eot, nullptr);
        // Words 3 and 4 are the address of the program's first emit. They follow the view, and the
        // kick's six state words above carry the area.
        EXPECT_EQ(std::vector<uint32_t>(eot + 3, eot + 5), std::vector<uint32_t>(addr, addr + 2));
    }
}

// A command buffer keeps the on-chip clear colour words of its last kick for a kick of the same
// render pass, hardware pass and colours. Kicks in turn of another colour, another render pass
// (another format) and, within one recording, another hardware pass each carry their own words.
TEST_F(RenderPassRecordingTest, KeptKickClearColoursFollowEachKicksPassAndColours) {
    // Two passes with different formats are recorded in turn into one command buffer. The same
    // colour packs into different words for each format, so words kept for the wrong pass cannot
    // match.
    Subpass first, second;
    first.colours = Refs({0});
    second.colours = Refs({1});
    const VkAttachmentDescription unorm = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
    const VkAttachmentDescription half = Attachment(VK_FORMAT_R16G16B16A16_SFLOAT, VK_ATTACHMENT_LOAD_OP_CLEAR);
    // Two hardware passes (subpasses are not merged by default): unorm, then half float.
    ASSERT_EQ(CreatePass({unorm, half}, {first, second}, &pass_), VK_SUCCESS);
    ASSERT_EQ(RP(pass_)->ui32HWPassCount, 2u);
    // Has the half-float format in its first hardware pass, where pass_ has the RGBA8 one: the
    // same pass index with another packing.
    VkRenderPass halfPass = VK_NULL_HANDLE;
    ASSERT_EQ(CreatePass({half}, {first}, &halfPass), VK_SUCCESS);
    VkImageView u = View(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView f = View(VK_FORMAT_R16G16B16A16_SFLOAT, 32, 32, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView views[2] = {u, f};
    VkFramebuffer both = VK_NULL_HANDLE, halfOnly = VK_NULL_HANDLE;
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 2, views, 32, 32, 1};
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &both), VK_SUCCESS);
    // The info is used again for a framebuffer that holds the half-float view alone.
    info.renderPass = halfPass;
    info.attachmentCount = 1;
    info.pAttachments = &f;
    ASSERT_EQ(vkCreateFramebuffer(device_, &info, nullptr, &halfOnly), VK_SUCCESS);
    // The kick's eight words: the slot's packed colour at its output register, the rest zero.
    auto expected = [](VkRenderPass pass, uint32_t h, VkFormat format, const VkClearColorValue& colour) {
        const FORMAT_INFO* fi = FindFormatInfo(format);
        uint32_t packed[4] = {0, 0, 0, 0};
        ConvertFloatToAccum(fi, colour.float32, packed);
        const VARIDEX_RT_OUTPUT& out = RP(pass)->psHWPasses[h].hMRTSetup->psOutputs[0];
        std::vector<uint32_t> words(8, 0);
        // Rounds the packed size up to whole words: 4 bytes of RGBA8 give one word and 8 bytes of
        // half float give two. The second test keeps the copy inside the kick's eight words.
        for (uint32_t w = 0; w < (fi->ui32AccumBytes + 3) / 4 && out.ui32OutputRegister + w < 8; ++w) {
            words[out.ui32OutputRegister + w] = packed[w];
        }
        return words;
    };
    // Where the pass changes, the colour stays that of the row before. The pass is then the one
    // difference, and words kept by colour alone would be wrong.
    const struct Recording {
        const char* what;
        bool halfPassOnly;
        float red;
    } recordings[] = {
        {"first", false, 1.0f},
        {"the same again", false, 1.0f},
        {"another colour", false, 0.5f},
        {"another render pass", true, 0.5f},
        {"that pass again", true, 0.5f},
        {"that pass in another colour", true, 0.75f},
        {"the first pass again", false, 0.75f},
    };
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.what);
        VkClearValue clears[2];
        // Both attachments get the same colour, so the two kicks of pass_ differ by hardware pass
        // and format and not by their input colour.
        clears[0].color = {{r.red, 0.25f, 0.0f, 1.0f}};
        clears[1].color = clears[0].color;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
        VkRenderPassBeginInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, r.halfPassOnly ? halfPass : pass_,
                                    r.halfPassOnly ? halfOnly : both, {{0, 0}, {32, 32}}, r.halfPassOnly ? 1u : 2u,
                                    clears};
        vkCmdBeginRenderPass(cb_, &rinfo, VK_SUBPASS_CONTENTS_INLINE);
        // The pass of two hardware passes has to reach its second subpass to get its second kick.
        if (!r.halfPassOnly) vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(cb_);
        ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        std::vector<std::vector<uint32_t>> want;
        if (r.halfPassOnly) {
            want.push_back(expected(halfPass, 0, VK_FORMAT_R16G16B16A16_SFLOAT, clears[0].color));
        } else {
            want.push_back(expected(pass_, 0, VK_FORMAT_R8G8B8A8_UNORM, clears[0].color));
            want.push_back(expected(pass_, 1, VK_FORMAT_R16G16B16A16_SFLOAT, clears[1].color));
        }
        std::vector<std::vector<uint32_t>> got;
        for (const SUB_COMMAND* sc = CB()->psSubCommands; sc; sc = sc->psNext) {
            const uint32_t* words = sc->uPayload.sGraphics.sTAKick.aui32ClearColour;
            got.emplace_back(words, words + 8);
        }
        // Compares the lists as a whole, so a missing or an extra kick fails as well as a wrong
        // word.
        EXPECT_EQ(got, want);
        // Makes sure that the expected words are not all zero, as a kick that left its clear
        // colours unset would match those.
        EXPECT_NE(want.front(), std::vector<uint32_t>(8, 0));
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
    vkDestroyFramebuffer(device_, both, nullptr);
    vkDestroyFramebuffer(device_, halfOnly, nullptr);
    vkDestroyRenderPass(device_, halfPass, nullptr);
}

// Calls the two commands that need an open render pass without one. Each is logged, but they
// differ in effect: the stray end leaves the recording valid, and the stray next-subpass makes it
// fail.
TEST_F(RenderPassRecordingTest, MisuseIsReportedAndRefused) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
    vkCmdEndRenderPass(cb_);
    EXPECT_TRUE(Logged("(psCommandBuffer->sCurrentRenderPassInfo.psRenderPass!=NULL) vkCmdEndRenderPass called outside render pass"));
    EXPECT_TRUE(Logged("(psCommandBuffer->sCurrentRenderPassInfo.psFramebuffer!=NULL) vkCmdEndRenderPass called outside render pass"));
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);  // no sub-command was open
    vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
    EXPECT_TRUE(Logged("No next subpass"));
    // A command cannot return an error, so the one from vkCmdNextSubpass is held in the buffer and
    // comes out here.
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_OUT_OF_HOST_MEMORY);
}

}  // namespace
