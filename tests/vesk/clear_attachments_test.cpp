// Attachment clears inside a render pass, read back from the control stream as the GPU would see
// it: the depth/stencil state blocks, the per-rectangle draws with their vertex program and
// vertices, colour clears through mid-pass load-op objects, and refused misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "core/clear.h"
#include "core/command.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/init.h"
#include "cs_walker.h"
#include "device_fixture.h"
#include "hwcommon/sizing.h"
#include "pds/pds_programs.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

namespace {

constexpr uint32_t kSize = 64;

class ClearAttachmentsTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        cb_ = Allocate();
    }
    // Mid-pass clear objects are released with their command buffer: the fixture checks that no
    // sub-allocation stays behind.
    void TearDown() override {
        if (fb_) vkDestroyFramebuffer(device_, fb_, nullptr);
        if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
        DeviceFixture::TearDown();
    }
    COMMAND_BUFFER* CB() const { return DeviceFixture::CB(cb_); }
    VkImageView View(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
        return DeviceFixture::View(format, kSize, kSize, usage, aspect);
    }
    // One subpass over a D24S8 attachment (index 0) and, when asked, colour attachments whose
    // references are given in subpass order.
    void MakePass(const std::vector<uint32_t>& colourRefs, uint32_t colourCount,
                  VkAttachmentLoadOp depthLoad = VK_ATTACHMENT_LOAD_OP_CLEAR,
                  VkAttachmentLoadOp stencilLoad = VK_ATTACHMENT_LOAD_OP_CLEAR) {
        std::vector<VkAttachmentDescription> atts;
        atts.push_back({0, VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_1_BIT, depthLoad,
                        VK_ATTACHMENT_STORE_OP_STORE, stencilLoad, VK_ATTACHMENT_STORE_OP_STORE,
                        VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL});
        for (uint32_t i = 0; i < colourCount; ++i) {
            atts.push_back({0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                            VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                            VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL});
        }
        std::vector<VkAttachmentReference> refs;
        for (uint32_t a : colourRefs) refs.push_back({a, VK_IMAGE_LAYOUT_GENERAL});
        VkAttachmentReference depth{0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, static_cast<uint32_t>(refs.size()),
                                 refs.data(), nullptr, &depth, 0, nullptr};
        VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                    static_cast<uint32_t>(atts.size()), atts.data(), 1, &sub, 0, nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &pass_), VK_SUCCESS);
        std::vector<VkImageView> views;
        views.push_back(View(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                             VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
        for (uint32_t i = 0; i < colourCount; ++i) {
            views.push_back(View(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT));
        }
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_,
                                      static_cast<uint32_t>(views.size()), views.data(), kSize, kSize, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &fb_), VK_SUCCESS);
    }
    void Begin(VkRect2D area = {{0, 0}, {kSize, kSize}}, VkCommandBuffer cb = VK_NULL_HANDLE) {
        if (!cb) cb = cb_;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
        std::vector<VkClearValue> clears(4);
        clears[0].depthStencil = {0.25f, 0x56};
        VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, fb_, area,
                                   static_cast<uint32_t>(clears.size()), clears.data()};
        vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
    }
    // Ends the pass and the recording, reads the pass's control stream up to its end word and
    // submits it: the firmware runs it.
    std::vector<uint32_t> EndAndWalk() {
        vkCmdEndRenderPass(cb_);
        EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        const CsWalk walk = WalkControlStream(k.ui64VDMControlStreamAddr, CsIsVDMEnd);
        EXPECT_TRUE(walk.ended) << walk.error;
        EXPECT_TRUE(SubmitAndWait(cb_));
        return walk.words;
    }

    // The clear vertex program as the driver must build it, for a stream at `base`.
    PDS_VERTEX_SHADER_PROGRAM Program(uint64_t base) {
        PDS_VERTEX_SHADER_PROGRAM p;
        std::memset(&p, 0, sizeof(p));
        p.aui32TaskWords[0] = Device()->sStaticClearState.aui32ClearShaderTask[0];
        p.aui32TaskWords[1] = Device()->sStaticClearState.aui32ClearShaderTask[1];
        p.ui32StreamCount = 1;
        p.asStreams[0].ui64BaseAddress = base;
        p.asStreams[0].ui32Stride = 12;
        p.asStreams[0].ui32ElementCount = 1;
        p.asStreams[0].asElements[0].ui32Size = 12;
        p.asStreams[0].asElements[0].ui16Kind = PDS_VERTEX_ELEMENT_RAW;
        PDSGenerateVertexShaderProgram(&p, nullptr, PDS_GENERATE_SIZES);
        return p;
    }
    std::vector<uint32_t> DataSegment(uint64_t base) {
        PDS_VERTEX_SHADER_PROGRAM p = Program(base);
        std::vector<uint32_t> data(p.ui32DataSize + 1, 0);
        PDSGenerateVertexShaderProgram(&p, data.data(), PDS_GENERATE_DATA_SEGMENT);
        data.resize(p.ui32DataSize);
        return data;
    }

    // Checks one seven-word draw at words[at] and returns its twelve vertex coordinates.
    std::vector<float> CheckDraw(const std::vector<uint32_t>& words, size_t at) {
        PDS_VERTEX_SHADER_PROGRAM p = Program(0);
        uint32_t partition = 0, extra = 0;
        CalcVertexOutputPartition(16, 1, &partition, &extra);
        EXPECT_EQ(words[at], 0x4C000000u | (partition << 7));
        EXPECT_EQ(words[at + 3], 4u);
        EXPECT_EQ(words[at + 4], (((p.ui32TempCount * 4 + 0xFFFF) >> 10) & 0x3FFBC0u) | (extra << 25) |
                                     ((p.ui32DataSize * 4 + 15) >> 4) | 0x400u);
        EXPECT_EQ(words[at + 5], 0x68000900u);
        EXPECT_EQ(words[at + 6], 4u);
        const uint64_t high = Device()->ui64PDSHeapBase & ~0xFFFFFFFFull;
        // The code segment is the program's.
        std::vector<uint32_t> code(p.ui32CodeSize + 1, 0);
        PDSGenerateVertexShaderProgram(&p, code.data(), PDS_GENERATE_CODE_SEGMENT);
        code.resize(p.ui32CodeSize);
        EXPECT_EQ(CsReadWords(high | words[at + 2], code.size()), code);
        // The data segment differs from one built for stream address 0 only in that address:
        // find its words and read the vertices there.
        const std::vector<uint32_t> data = CsReadWords(high | words[at + 1], p.ui32DataSize);
        const std::vector<uint32_t> zero = DataSegment(0);
        const std::vector<uint32_t> marked = DataSegment(0x0000001234567890ull);
        EXPECT_EQ(data.size(), zero.size());
        uint64_t vertexAddr = 0;
        for (size_t i = 0; i < zero.size() && i < data.size(); ++i) {
            if (zero[i] == marked[i]) {
                EXPECT_EQ(data[i], zero[i]) << i;
            } else if (marked[i] == 0x34567890u) {
                vertexAddr |= data[i];
            } else if (marked[i] == 0x12u) {
                vertexAddr |= static_cast<uint64_t>(data[i]) << 32;
            }
        }
        EXPECT_EQ(DataSegment(vertexAddr), data);
        std::vector<float> out(12, 0.0f);
        const std::vector<uint32_t> raw = CsReadWords(vertexAddr, 12);
        EXPECT_EQ(raw.size(), 12u);
        if (raw.size() == 12) std::memcpy(out.data(), raw.data(), 48);
        return out;
    }
    // The state block of a pair at words[at], as the GPU reads it.
    std::vector<uint32_t> BlockOf(const std::vector<uint32_t>& words, size_t at) {
        const uint64_t addr = (static_cast<uint64_t>(words[at] & 0xFFu) << 32) | words[at + 1];
        return CsReadWords(addr, words[at] >> 8);
    }
    static std::vector<float> Quad(float x0, float y0, float x1, float y1, float d) {
        return {x0, y0, d, x0, y1, d, x1, y0, d, x1, y1, d};
    }

    VkCommandBuffer cb_ = VK_NULL_HANDLE;
    VkRenderPass pass_ = VK_NULL_HANDLE;
    VkFramebuffer fb_ = VK_NULL_HANDLE;
};

// An empty pass's stream: the terminate pair and word.
constexpr size_t kTailWords = 3;

TEST_F(ClearAttachmentsTest, DepthOnlyClearOfTwoRectsIsOneStatePairAndTwoDraws) {
    MakePass({}, 0);
    Begin();
    VkClearAttachment clear{VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
    clear.clearValue.depthStencil = {0.5f, 0x99};
    const VkClearRect rects[2] = {{{{1, 2}, {10, 20}}, 0, 1}, {{{-3, 4}, {5, 6}}, 0, 1}};
    vkCmdClearAttachments(cb_, 1, &clear, 2, rects);
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    const std::vector<uint32_t> words = EndAndWalk();
    ASSERT_EQ(words.size(), 2 + 7 + 7 + kTailWords);
    const CLEAR_STATE_BLOCK& b1 = Device()->sStaticClearState.asBlocks[1];
    EXPECT_EQ(words[0] >> 8, b1.ui32Count);
    EXPECT_EQ(BlockOf(words, 0), std::vector<uint32_t>(b1.aui32Words, b1.aui32Words + b1.ui32Count));
    EXPECT_EQ(CheckDraw(words, 2), Quad(1, 2, 11, 22, 0.5f));
    // A negative offset is a signed start; the end is offset + extent.
    EXPECT_EQ(CheckDraw(words, 9), Quad(-3, 4, 2, 10, 0.5f));
}

TEST_F(ClearAttachmentsTest, StencilClearsTakeTheirBlockWithTheReferenceInWordTwo) {
    struct Case {
        VkImageAspectFlags aspect;
        uint32_t block;
        float depth;
    };
    const Case cases[] = {
        {VK_IMAGE_ASPECT_STENCIL_BIT, 2, 1.0f},
        {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 3, 0.75f},
    };
    MakePass({}, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Begin();
        VkClearAttachment clear{c.aspect, 0, {}};
        clear.clearValue.depthStencil = {0.75f, 0x1234};
        const VkClearRect rect{{{0, 0}, {kSize, 8}}, 0, 1};
        vkCmdClearAttachments(cb_, 1, &clear, 1, &rect);
        const std::vector<uint32_t> words = EndAndWalk();
        ASSERT_EQ(words.size(), 2 + 7 + kTailWords);
        const CLEAR_STATE_BLOCK& b = Device()->sStaticClearState.asBlocks[c.block];
        std::vector<uint32_t> expected(b.aui32Words, b.aui32Words + b.ui32Count);
        expected[2] = (expected[2] & ~0xFFu) | 0x34u;
        EXPECT_EQ(BlockOf(words, 0), expected);
        if (c.block == 2) {
            EXPECT_EQ(expected[2], 0x012E0034u);
        }
        EXPECT_EQ(CheckDraw(words, 2), Quad(0, 0, kSize, 8, c.depth));
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
}

TEST_F(ClearAttachmentsTest, PartialRenderAreaClearsDepthStencilByDrawingTheArea) {
    MakePass({}, 0);
    Begin({{8, 0}, {56, 32}});
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    const std::vector<uint32_t> words = EndAndWalk();
    ASSERT_GE(words.size(), 2 + 7 + kTailWords);
    const CLEAR_STATE_BLOCK& b3 = Device()->sStaticClearState.asBlocks[3];
    std::vector<uint32_t> expected(b3.aui32Words, b3.aui32Words + b3.ui32Count);
    expected[2] = (expected[2] & ~0xFFu) | 0x56u;  // the begin's stencil clear value
    EXPECT_EQ(BlockOf(words, 0), expected);
    EXPECT_EQ(CheckDraw(words, 2), Quad(8, 0, 64, 32, 0.25f));
}

// A partial render area clears by a draw exactly the aspects whose own load op clears them: a
// stencil (or depth) the pass loads is neither drawn over nor cleared by the kick, which loads
// every aspect the draw leaves to it.
TEST_F(ClearAttachmentsTest, PartialAreaBeginClearsTheAspectsOfBothLoadOps) {
    constexpr VkAttachmentLoadOp kLoad = VK_ATTACHMENT_LOAD_OP_LOAD;
    constexpr VkAttachmentLoadOp kClear = VK_ATTACHMENT_LOAD_OP_CLEAR;
    constexpr VkAttachmentLoadOp kDontCare = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    constexpr uint64_t kDepthLoad = 0x8002, kStencilLoad = 0x4002;
    const struct {
        VkAttachmentLoadOp depth, stencil;
        int block;          // static clear state block the drawn clear writes, -1 for no draw
        uint64_t loadBits;  // depth and stencil load bits of the kick's ZLS word
    } cases[] = {
        {kClear, kClear, 3, kDepthLoad | kStencilLoad},
        {kClear, kLoad, 1, kDepthLoad | kStencilLoad},
        {kLoad, kClear, 2, kDepthLoad | kStencilLoad},
        {kLoad, kLoad, -1, kDepthLoad | kStencilLoad},
        // Depth and stencil share their words: a partial area that stores loads both.
        {kClear, kDontCare, 1, kDepthLoad | kStencilLoad},
        {kDontCare, kClear, 2, kDepthLoad | kStencilLoad},
        {kDontCare, kDontCare, -1, kDepthLoad | kStencilLoad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.stencil));
        MakePass({}, 0, c.depth, c.stencil);
        Begin({{8, 0}, {56, 32}});
        ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
        EXPECT_EQ(CB()->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, c.block >= 0 ? 1 : 0);
        const std::vector<uint32_t> words = EndAndWalk();
        if (c.block < 0) {
            EXPECT_EQ(words.size(), kTailWords);
        } else {
            ASSERT_GE(words.size(), 2 + 7 + kTailWords);
            const CLEAR_STATE_BLOCK& b = Device()->sStaticClearState.asBlocks[c.block];
            std::vector<uint32_t> expected(b.aui32Words, b.aui32Words + b.ui32Count);
            if (c.block != 1) expected[b.ui32StencilRefIndex] = (expected[b.ui32StencilRefIndex] & ~0xFFu) | 0x56u;
            EXPECT_EQ(BlockOf(words, 0), expected);
            EXPECT_EQ(CheckDraw(words, 2), Quad(8, 0, 64, 32, c.block == 2 ? 1.0f : 0.25f));
        }
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        EXPECT_EQ(k.ui64ZLSControl & (kDepthLoad | kStencilLoad), c.loadBits);
        vkDestroyFramebuffer(device_, fb_, nullptr);
        vkDestroyRenderPass(device_, pass_, nullptr);
        fb_ = VK_NULL_HANDLE;
        pass_ = VK_NULL_HANDLE;
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
}

// Two command buffers recording one render pass, one over a partial area and one over the whole
// framebuffer, each keep their own decision until their kicks are set up.
TEST_F(ClearAttachmentsTest, EachRecordingKeepsItsOwnClearedByDrawDecision) {
    MakePass({}, 0);
    VkCommandBuffer other = Allocate();
    Begin({{8, 0}, {56, 32}});
    Begin({{0, 0}, {kSize, kSize}}, other);
    EXPECT_EQ(CB()->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, 1);
    EXPECT_EQ(DeviceFixture::CB(other)->sCurrentRenderPassInfo.bDepthStencilClearedByDraw, 0);
    vkCmdEndRenderPass(other);
    ASSERT_EQ(vkEndCommandBuffer(other), VK_SUCCESS);
    EndAndWalk();
    const uint64_t partial = CB()->psSubCommands->uPayload.sGraphics.sTAKick.ui64ZLSControl;
    const uint64_t full = DeviceFixture::CB(other)->psSubCommands->uPayload.sGraphics.sTAKick.ui64ZLSControl;
    EXPECT_EQ(partial & 0xC002u, 0xC002u);  // the drawn clear is loaded around, not cleared by the kick
    EXPECT_EQ(full & 0xC002u, 0u);          // the kick clears the whole attachment
}

TEST_F(ClearAttachmentsTest, ColourClearDrawsThroughAMidPassObjectOfItsSlot) {
    // Colour reference 0 is attachment 2 and reference 1 attachment 1: reference 1 sits in slot 1.
    MakePass({2, 1}, 2);
    Begin();
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 1, {}};
    clear.clearValue.color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    const VkClearRect rect{{{4, 4}, {8, 8}}, 0, 1};
    vkCmdClearAttachments(cb_, 1, &clear, 1, &rect);
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    ASSERT_NE(CB()->psLoadOpShaders, nullptr);
    const auto* obj = static_cast<const LOAD_OP_OBJECT*>(CB()->psLoadOpShaders->psShader);
    EXPECT_EQ(obj->ui32ClearMask, 2u);
    EXPECT_EQ(obj->ui32LoadMask, 0u);
    EXPECT_EQ(obj->bFirst, 0);
    EXPECT_NE(obj->psHWShader, nullptr);
    const std::vector<uint32_t> words = EndAndWalk();
    // The object's state update (block 4 with the load-op slot), then the rectangle's draw only:
    // no static full-screen clear draw.
    ASSERT_EQ(words.size(), 2 + 7 + kTailWords);
    const CLEAR_STATE_BLOCK& tmpl = Device()->sStaticClearState.asBlocks[4];
    const std::vector<uint32_t> block = BlockOf(words, 0);
    ASSERT_EQ(block.size(), tmpl.ui32Count);
    EXPECT_EQ(block[tmpl.ui32LoadOpSlotIndex], static_cast<uint32_t>(obj->ui64PixelProgOffset) & ~0xFu);
    EXPECT_EQ(CheckDraw(words, 2), Quad(4, 4, 12, 12, 1.0f));
    // The object is released with the recording.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    EXPECT_EQ(CB()->psLoadOpShaders, nullptr);
}

// Clearing an unused colour reference has no effect; the reference after it keeps the first slot.
TEST_F(ClearAttachmentsTest, AClearOfAnUnusedColourReferenceHasNoEffect) {
    MakePass({VK_ATTACHMENT_UNUSED, 1}, 1);
    Begin();
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    const VkClearRect rect{{{0, 0}, {4, 4}}, 0, 1};
    VkClearAttachment unused{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    vkCmdClearAttachments(cb_, 1, &unused, 1, &rect);
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    EXPECT_EQ(CB()->psLoadOpShaders, nullptr);
    VkClearAttachment used{VK_IMAGE_ASPECT_COLOR_BIT, 1, {}};
    vkCmdClearAttachments(cb_, 1, &used, 1, &rect);
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    ASSERT_NE(CB()->psLoadOpShaders, nullptr);
    EXPECT_EQ(static_cast<const LOAD_OP_OBJECT*>(CB()->psLoadOpShaders->psShader)->ui32ClearMask, 1u);
    EXPECT_EQ(EndAndWalk().size(), 2 + 7 + kTailWords);  // the used reference's clear alone
}

TEST_F(ClearAttachmentsTest, NothingToClearRecordsNothingAndMisuseIsRefused) {
    MakePass({1}, 1);
    Begin();
    const VkClearRect rect{{{0, 0}, {1, 1}}, 0, 1};
    vkCmdClearAttachments(cb_, 0, nullptr, 1, &rect);
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    EXPECT_EQ(EndAndWalk().size(), kTailWords);

    // A colour reference the subpass does not have names no slot.
    Begin();
    VkClearAttachment bad{VK_IMAGE_ASPECT_COLOR_BIT, 1, {}};
    EXPECT_EQ(ClearAttachments(CB(), 1, &bad, 1, &rect), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(CB()->psLoadOpShaders, nullptr);
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);

    // Outside a render pass there is nothing to draw into.
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
    VkClearAttachment depth{VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
    vkCmdClearAttachments(cb_, 1, &depth, 1, &rect);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);
}

}  // namespace
