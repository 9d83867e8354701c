// Draws and dispatches recorded through the Khronos loader and submitted: a render pass with a
// graphics pipeline record, vertex and index buffers and a descriptor set records several draws
// with changing state, and the kick trace shows the TA kick with the state words and programs its
// stream points at; pipelines the driver creates draw the same way, and the PPP state of one that
// discards rasterisation is read from the stream the kick names; a compute pipeline record's
// direct and indirect dispatches are walked to their end by the simulated firmware. Every data word
// a draw's programs name holds a written word; in merged subpasses a primary's draw after an
// executed secondary names table entries of its own. Render passes of several subpasses show, kick
// by kick, what each hardware pass loads, clears, stores and resolves of the attachments it shares
// with the others, and which subpasses share a hardware pass when they are merged. The pipeline
// records are the test's (see pipeline_records.h): their handles are their addresses, as every
// non-dispatchable handle of the driver is.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "android_test.h"
#include "core/device.h"
#include "core/framebuffer.h"
#include "core/image.h"
#include "core/pipeline.h"
#include "core/pppstate.h"
#include "cs_walker.h"
#include "ignored_states.h"
#include "loader_fixture.h"
#include "spirv_file.h"
#include "pipeline_records.h"
#include "pds/pds_print.h"
#include "svcbridge_kick.h"
#include "svcbridge_test.h"
#include "temp_dir.h"
#include "vsc_test.h"

namespace {

class LoaderDrawTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        // Errors and warnings are written, so that the tests read the driver's reports.
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");
        LoaderDeviceFixture::SetUp();
        ASSERT_NE(device_, nullptr);
        // The programs go to the device's own heaps: the GPU reaches only its connection's memory.
        const DEVICE* device = reinterpret_cast<const DEVICE*>(device_);
        records_.reset(new PipelineRecords(device->hGeneralHeap, device->hPDSHeap));
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                             VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &sinfo, nullptr, &setLayout_), VK_SUCCESS);
        VkPushConstantRange push{VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT, 0, 128};
        VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout_,
                                         1, &push};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &linfo, nullptr, &layout_), VK_SUCCESS);
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 1, &size};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &descriptorPool_), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 1,
                                          &setLayout_};
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set_), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(4096,
                                                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                                     VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                                     VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                                                 &buffer_, &memory_));
        void* mapped = nullptr;
        ASSERT_EQ(vkMapMemory(device_, memory_, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        const uint32_t groups[3] = {2, 3, 1};
        std::memcpy(static_cast<uint8_t*>(mapped) + 1024, groups, sizeof(groups));
        vkUnmapMemory(device_, memory_);
        VkDescriptorBufferInfo ub{buffer_, 0, 256};
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, 0, 0, 1,
                                   VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &ub, nullptr};
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
        VkCommandPoolCreateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &cinfo, nullptr, &pool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo cbinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                           VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &cbinfo, &cmd_), VK_SUCCESS);
        trace_ = dir_.File("kick_trace.txt");
    }
    void TearDown() override {
        SvcTestSetKickTrace(nullptr);
        if (device_) {
            vkDeviceWaitIdle(device_);
            for (VkPipeline p : pipelines_) vkDestroyPipeline(device_, p, nullptr);
            for (VkShaderModule m : modules_) vkDestroyShaderModule(device_, m, nullptr);
            if (framebuffer_) vkDestroyFramebuffer(device_, framebuffer_, nullptr);
            if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
            if (view_) vkDestroyImageView(device_, view_, nullptr);
            if (image_) vkDestroyImage(device_, image_, nullptr);
            if (imageMemory_) vkFreeMemory(device_, imageMemory_, nullptr);
            if (depthView_) vkDestroyImageView(device_, depthView_, nullptr);
            if (depthImage_) vkDestroyImage(device_, depthImage_, nullptr);
            if (depthMemory_) vkFreeMemory(device_, depthMemory_, nullptr);
            if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
            if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
            if (memory_) vkFreeMemory(device_, memory_, nullptr);
            if (descriptorPool_) vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
            if (layout_) vkDestroyPipelineLayout(device_, layout_, nullptr);
            if (setLayout_) vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        }
        records_.reset();
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
    }
    PIPELINE_LAYOUT* Layout() const { return reinterpret_cast<PIPELINE_LAYOUT*>(layout_); }
    static VkPipeline H(void* p) { return reinterpret_cast<VkPipeline>(p); }

    // A 64 x 64 pass with one colour attachment and, when asked, a depth/stencil attachment.
    // Allocates a secondary from pool_ and begins it continuing pass_ (framebuffer may be null).
    void BeginSecondary(VkFramebuffer framebuffer, VkCommandBuffer* secondary) {
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                          VK_COMMAND_BUFFER_LEVEL_SECONDARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, secondary), VK_SUCCESS);
        VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr, pass_, 0,
                                               framebuffer, VK_FALSE, 0, 0};
        VkCommandBufferBeginInfo sbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                        VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inherit};
        ASSERT_EQ(vkBeginCommandBuffer(*secondary, &sbegin), VK_SUCCESS);
    }
    // Forgets the recorded calls and firmware steps, then begins cmd_ and pass_ over framebuffer_
    // (one cleared attachment).
    void BeginPass(VkSubpassContents contents) {
        SvcTestClearCalls();
        SvcTestFirmwareClearHistory();
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        VkClearValue clear{};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                                 {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(cmd_, &rp, contents);
    }
    // The kick data of the one TA kick among the recorded calls.
    static void OneTAKick(TA_KICK_DATA* kick) {
        const std::vector<SvcCall> kicks = SvcTestCallsOf("QLXKickTA");
        ASSERT_EQ(kicks.size(), 1u);
        ASSERT_FALSE(kicks[0].records.empty());
        ASSERT_EQ(kicks[0].records[0].size(), sizeof(TA_KICK_DATA));
        std::memcpy(kick, kicks[0].records[0].data(), sizeof(*kick));
    }
    // The steps of TA kicks the firmware ran since its history was cleared (two a kick: the TA
    // half and the 3D half).
    static size_t TAStepsRun() {
        size_t ran = 0;
        for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) ran += step.kick == "QLXKickTA";
        return ran;
    }
    void MakePass(bool depthStencil = false) {
        VkImageView views[2] = {};
        image_ = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                            &imageMemory_, &views[0]);
        view_ = views[0];
        if (depthStencil) {
            depthImage_ = Attachment(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                     VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &depthMemory_, &views[1]);
            depthView_ = views[1];
        }
        const VkAttachmentDescription atts[2] = {
            {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
             VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
             VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL},
            {0, VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
             VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
             VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL}};
        const uint32_t count = depthStencil ? 2 : 1;
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
        VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr,
                                 depthStencil ? &depthRef : nullptr, 0, nullptr};
        VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, count, atts, 1, &sub, 0,
                                     nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &pass_), VK_SUCCESS);
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, count, views,
                                      64, 64, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &framebuffer_), VK_SUCCESS);
    }
    // A 64 x 64 optimal image of the format and sample count with its memory and a view of the
    // aspects.
    VkImage Attachment(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspects, VkDeviceMemory* memory,
                       VkImageView* view, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D, format, {64, 64, 1},
                                1, 1, samples, VK_IMAGE_TILING_OPTIMAL, usage, VK_SHARING_MODE_EXCLUSIVE,
                                0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        VkImage image = VK_NULL_HANDLE;
        ImageWithMemory(iinfo, &image, memory);
        VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                    format, {}, {aspects, 0, 1, 0, 1}};
        EXPECT_EQ(vkCreateImageView(device_, &vinfo, nullptr, view), VK_SUCCESS);
        return image;
    }
    void Submit() {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
    }
    // A triangle-list or line-list pipeline the driver creates from glslang's shaders for the pass,
    // destroyed with the fixture: a viewport and scissor over the 64 x 64 framebuffer, the line
    // width static or dynamic. A discard pipeline leaves out the viewport, multisample and
    // colour-blend states, as Vulkan allows when rasterisation is discarded. `edit` changes the
    // create info last.
    VkPipeline DriverPipeline(VkPrimitiveTopology topology, bool dynamicLineWidth, bool discard,
                              const std::function<void(VkGraphicsPipelineCreateInfo&)>& edit = nullptr) {
        const char* paths[2] = {GRAPHICS_VERT_SPV, GRAPHICS_FRAG_SPV};
        for (int i = 0; i < 2 && !modules_[i]; ++i) {
            const std::vector<uint32_t> words = ReadSpirvFile(paths[i]);
            VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                           words.data()};
            EXPECT_EQ(vkCreateShaderModule(device_, &minfo, nullptr, &modules_[i]), VK_SUCCESS);
        }
        const VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, modules_[0],
             "main", nullptr},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
             modules_[1], "main", nullptr}};
        const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attributes[3] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                                 {1, 0, VK_FORMAT_R8G8B8A8_SINT, 0},
                                                                 {2, 0, VK_FORMAT_R8G8B8A8_UINT, 4}};
        const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
                                                      nullptr, 0, 1, &binding, 3, attributes};
        const VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                        nullptr, 0, topology, VK_FALSE};
        const VkViewport viewport{0, 0, 64, 64, 0, 1};
        const VkRect2D scissor{{0, 0}, {64, 64}};
        const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0,
                                                   1, &viewport, 1, &scissor};
        const VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                        nullptr, 0, VK_FALSE, discard ? VK_TRUE : VK_FALSE,
                                                        VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE,
                                                        VK_FRONT_FACE_CLOCKWISE, VK_FALSE, 0, 0, 0, 1.0f};
        const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
                                                      nullptr, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0.0f, nullptr,
                                                      VK_FALSE, VK_FALSE};
        const VkPipelineColorBlendAttachmentState blend{VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                        VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                        VK_BLEND_OP_ADD, 0xF};
        const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                     nullptr, 0, VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {0, 0, 0, 0}};
        const VkDynamicState lineWidth = VK_DYNAMIC_STATE_LINE_WIDTH;
        const VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0,
                                                   1, &lineWidth};
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &vi;
        info.pInputAssemblyState = &ia;
        info.pViewportState = discard ? nullptr : &vp;
        info.pRasterizationState = &rs;
        info.pMultisampleState = discard ? nullptr : &ms;
        info.pColorBlendState = discard ? nullptr : &cb;
        info.pDynamicState = dynamicLineWidth ? &dyn : nullptr;
        info.layout = layout_;
        info.renderPass = pass_;
        if (edit) edit(info);
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), VK_SUCCESS);
        if (pipeline) pipelines_.push_back(pipeline);
        return pipeline;
    }
    // Records draws with changing state (a triangle pipeline: a draw and an indexed draw with two
    // instances; a line pipeline with a dynamic line width: a draw and an indirect draw), submits
    // them and checks the TA kick's stream: both draws' index lists, state words and programs.
    std::string DrawAndTrace(VkPipeline triangles, VkPipeline lines) {
        SvcTestSetKickTrace(trace_.c_str());
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        VkClearValue clear{};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                                 {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(cmd_, &rp, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, triangles);
        vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd_, 0, 1, &buffer_, &offset);
        vkCmdBindIndexBuffer(cmd_, buffer_, 512, VK_INDEX_TYPE_UINT16);
        const uint32_t push[4] = {1, 2, 3, 4};
        vkCmdPushConstants(cmd_, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(push), push);
        vkCmdDraw(cmd_, 3, 1, 0, 0);
        vkCmdDrawIndexed(cmd_, 6, 2, 0, 0, 0);
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, lines);
        vkCmdSetLineWidth(cmd_, 2.0f);
        vkCmdDraw(cmd_, 4, 1, 0, 0);
        vkCmdDrawIndirect(cmd_, buffer_, 1024, 1, 16);
        vkCmdEndRenderPass(cmd_);
        EXPECT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        Submit();
        const std::string t = Trace();
        EXPECT_NE(t.find("QLXKickTA"), std::string::npos) << t;
        EXPECT_NE(t.find(": draw 68000600 00000003  3 vertices\n"), std::string::npos);  // the triangle draw's index list
        EXPECT_NE(t.find(": draw 68000100 00000004  4 vertices\n"), std::string::npos);  // the line draw's
        EXPECT_NE(t.find("state words at"), std::string::npos);
        EXPECT_NE(t.find("uniform program code at"), std::string::npos);
        EXPECT_NE(t.find("vertex program code at"), std::string::npos);
        EXPECT_NE(t.find("indirect draw program code at"), std::string::npos);
        EXPECT_EQ(t.find("<not mapped>"), std::string::npos) << t;
    return t;
    }
    // Binds each pipeline in turn and draws a triangle with it in the pass, submits, and reads the
    // PPP blocks of the one TA kick's stream: nothing is logged, the kick runs (its TA half and its
    // 3D half) and every block holds every group and one viewport.
    std::vector<std::vector<uint32_t>> DrawEachAndReadPPPBlocks(const std::vector<VkPipeline>& pipelines) {
        AndroidLogClear();
        SvcTestClearCalls();
        SvcTestFirmwareClearHistory();
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        const VkClearValue clears[2] = {};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                                 {{0, 0}, {64, 64}}, depthView_ ? 2u : 1u, clears};
        vkCmdBeginRenderPass(cmd_, &rp, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd_, 0, 1, &buffer_, &offset);
        for (VkPipeline p : pipelines) {
            vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            vkCmdDraw(cmd_, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(cmd_);
        EXPECT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        Submit();
        for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << "logged: " << r.text;
        const std::vector<SvcCall> kicks = SvcTestCallsOf("QLXKickTA");
        if (kicks.size() != 1 || kicks[0].records.empty() || kicks[0].records[0].size() != sizeof(TA_KICK_DATA)) {
            ADD_FAILURE() << "not one TA kick with its kick data";
            return {};
        }
        TA_KICK_DATA kick;
        std::memcpy(&kick, kicks[0].records[0].data(), sizeof(kick));
        const std::vector<uint32_t> words = WalkVdmItems(kick.ui64VDMControlStreamAddr);
        EXPECT_TRUE(!words.empty() && CsIsVDMEnd(words.back()));
        EXPECT_EQ(VdmItems(words, VdmItem::kIndexList).size(), pipelines.size());
        EXPECT_EQ(TAStepsRun(), 2u);  // the TA half and the 3D half
        std::vector<std::vector<uint32_t>> blocks = VdmPPPBlocks(words);
        for (std::vector<uint32_t>& b : blocks) {
            EXPECT_EQ(b.size(), 28u);
            EXPECT_EQ(b.empty() ? 0u : b[0], 0x003F0FFFu);  // every group, one viewport
            b.resize(28);
        }
        return blocks;
    }
    // Header, five ISP words, the table indices, seven fragment words, then the two scissor words
    // and the viewport transform.
    static constexpr size_t kPPPScissor = 14, kPPPViewport = 16;
    static std::vector<uint32_t> Words(const std::vector<uint32_t>& block, size_t at, size_t n) {
        return std::vector<uint32_t>(block.begin() + at, block.begin() + at + n);
    }
    // What a draw without viewports writes: an empty scissor and the transform that puts every
    // primitive outside the clip space.
    const std::vector<uint32_t> kEmptyScissor{0x80000000u, 0u};
    const std::vector<uint32_t> kCullingTransform{CsFloatWord(-2), 0u, CsFloatWord(-2), 0u, CsFloatWord(-2), 0u};

    std::string Trace() const {
        std::ifstream in(trace_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<PipelineRecords> records_;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkImage depthImage_ = VK_NULL_HANDLE;
    VkDeviceMemory depthMemory_ = VK_NULL_HANDLE;
    VkImageView depthView_ = VK_NULL_HANDLE;
    VkRenderPass pass_ = VK_NULL_HANDLE;
    VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkShaderModule modules_[2] = {};
    std::vector<VkPipeline> pipelines_;
    const test_support::TempDirectory dir_;
    std::string trace_;
};

TEST_F(LoaderDrawTest, DrawsWithChangingStateReachTheTAKickWithTheirStateAndPrograms) {
    MakePass();
    GRAPHICS_PIPELINE* triangles = records_->Graphics(Layout());
    GRAPHICS_PIPELINE* lines = records_->Graphics(Layout());
    lines->eTopology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    lines->ui32StaticStateMask &= ~(1u << VK_DYNAMIC_STATE_LINE_WIDTH);
    DrawAndTrace(H(triangles), H(lines));
}

// The same draws through pipelines the driver creates from glslang's shaders: the TA kick's
// stream points at the programs of the pipelines' own shader states.
TEST_F(LoaderDrawTest, DrawsThroughDriverCreatedPipelinesReachTheTAKick) {
    MakePass();
    const VkPipeline triangles = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false);
    const VkPipeline lines = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_LINE_LIST, true, false);
    ASSERT_NE(triangles, VK_NULL_HANDLE);
    ASSERT_NE(lines, VK_NULL_HANDLE);
    const std::string t = DrawAndTrace(triangles, lines);
    // The programs the stream names are the pipelines' own (PDS-heap offsets, in the heap at
    // 0x2000000000): vertex program variant 0 for the direct draws, variant 2 (its first word
    // 0x90306041) beside the indirect draw's program, and the vertex uniform program.
    const auto named = [&](const char* what, const MEMORY& m) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s at 0x20%08llx:", what,
                      static_cast<unsigned long long>(MemoryDevAddr(&m)));
        return t.find(text) != std::string::npos;
    };
    const SHADER_STATE* tri = reinterpret_cast<const GRAPHICS_PIPELINE*>(triangles)->psShaderState;
    const SHADER_STATE* lin = reinterpret_cast<const GRAPHICS_PIPELINE*>(lines)->psShaderState;
    EXPECT_TRUE(named("vertex program code", tri->asVertexAttribProgram[0])) << t;
    EXPECT_TRUE(named("vertex program code", lin->asVertexAttribProgram[0])) << t;
    EXPECT_TRUE(named("vertex program code", lin->asVertexAttribProgram[2])) << t;
    EXPECT_TRUE(named("uniform program code", tri->asStage[0].sUniformProgram)) << t;
}

// A pipeline that discards rasterisation, made without viewport, multisample and colour-blend
// states as Vulkan allows, draws after a pipeline with a viewport. Its PPP block, read from the
// stream the TA kick names, announces one viewport whose transform puts every primitive outside
// the clip space (not the earlier pipeline's transform) and an empty scissor; the kick runs and
// nothing is logged.
TEST_F(LoaderDrawTest, ADiscardPipelineWithoutViewportsDrawsWithWordsOfItsOwn) {
    MakePass();
    const VkPipeline drawn = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false);
    const VkPipeline discard = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, true);
    ASSERT_NE(drawn, VK_NULL_HANDLE);
    ASSERT_NE(discard, VK_NULL_HANDLE);
    const std::vector<std::vector<uint32_t>> blocks = DrawEachAndReadPPPBlocks({drawn, discard});
    ASSERT_EQ(blocks.size(), 2u);
    // The drawn pipeline: 64 x 64 from the origin, depth 0 to 1; scissor tiles 0 to 1.
    EXPECT_EQ(blocks[0][1] & 0x200000u, 0u);
    EXPECT_EQ(Words(blocks[0], kPPPScissor, 2), (std::vector<uint32_t>{0x80000001u, 0x00000001u}));
    EXPECT_EQ(Words(blocks[0], kPPPViewport, 6),
              (std::vector<uint32_t>{CsFloatWord(32), CsFloatWord(32), CsFloatWord(32), CsFloatWord(32),
                                     CsFloatWord(0), CsFloatWord(1)}));
    // The discard pipeline: no rasterisation, an empty scissor and the transform that culls all.
    EXPECT_EQ(blocks[1][1] & 0x200000u, 0x200000u);
    EXPECT_EQ(Words(blocks[1], kPPPScissor, 2), kEmptyScissor);
    EXPECT_EQ(Words(blocks[1], kPPPViewport, 6), kCullingTransform);
}

// Discard pipelines whose ignored viewport, multisample, depth/stencil and colour-blend states
// (and tessellation state, without tessellation stages) are left out, point at memory that faults,
// at garbage, or at well-formed states of other values draw in a pass with a depth/stencil
// attachment, each after a pipeline with depth and stencil tests. Every discard draw's PPP block,
// read from the stream the TA kick names, holds the ISP, scissor, viewport and other PPP words of
// the pipeline that left them out: rasterisation off; the depth and stencil words of a pipeline
// without a depth/stencil state (0) with stencil masks and references 0, not the earlier
// pipeline's; the fragment mode of a fragment program without PFO code; an empty scissor and the
// transform that culls all.
TEST_F(LoaderDrawTest, DiscardPipelinesDrawWithWordsOfTheirOwnWhateverTheirIgnoredStates) {
    MakePass(true);
    const UnreadableMemory memory;
    ASSERT_TRUE(memory.Mapped());
    // Depth LESS with writes; stencil fail KEEP, pass REPLACE, depth fail INCREMENT_AND_CLAMP,
    // compare EQUAL, compare mask 0xF0, write mask 0x0F, reference 0x55.
    const VkStencilOpState stencil{VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                   VK_COMPARE_OP_EQUAL, 0xF0, 0x0F, 0x55};
    const VkPipelineDepthStencilStateCreateInfo tested{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
                                                       nullptr, 0, VK_TRUE, VK_TRUE, VK_COMPARE_OP_LESS, VK_FALSE,
                                                       VK_TRUE, stencil, stencil, 0.0f, 1.0f};
    const VkPipeline drawn = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false,
                                            [&](VkGraphicsPipelineCreateInfo& i) { i.pDepthStencilState = &tested; });
    ASSERT_NE(drawn, VK_NULL_HANDLE);
    // Well-formed states of other values: a viewport and scissor inside the framebuffer, depth
    // GREATER, other stencil masks, alpha to coverage, a write mask that reads the attachment and
    // blend constants.
    const VkViewport viewport{8, 8, 16, 16, 0.25f, 0.75f};
    const VkRect2D scissor{{8, 8}, {16, 16}};
    const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &viewport, 1, &scissor};
    const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, nullptr,
                                                  0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0.0f, nullptr, VK_TRUE,
                                                  VK_FALSE};
    VkPipelineDepthStencilStateCreateInfo ds = tested;
    ds.depthCompareOp = VK_COMPARE_OP_GREATER;
    ds.front.compareMask = ds.back.compareMask = 0x3C;
    ds.front.reference = ds.back.reference = 0x11;
    const VkPipelineColorBlendAttachmentState blend{VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                    VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                    VK_BLEND_OP_ADD, 0x7};
    const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, nullptr,
                                                 0, VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {1, 2, 3, 4}};
    const VkPipelineTessellationStateCreateInfo tess{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO,
                                                     nullptr, 0, 3};
    const struct {
        const char* name;
        IgnoredStates at;
    } cases[] = {
        {"left out", AllIgnoredAt(nullptr)},
        {"faulting", AllIgnoredAt(memory.Page())},
        {"garbage", AllIgnoredAt(memory.Garbage())},
        {"well-formed", IgnoredStates{&vp, &ms, &ds, &cb, &tess}},
    };
    std::vector<VkPipeline> pipelines;
    for (const auto& c : cases) {
        const VkPipeline discard = DriverPipeline(
            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, true,
            [&](VkGraphicsPipelineCreateInfo& i) { PointIgnoredStates(i, kIgnoredAll, c.at); });
        ASSERT_NE(discard, VK_NULL_HANDLE) << c.name;
        pipelines.insert(pipelines.end(), {drawn, discard});
    }
    const std::vector<std::vector<uint32_t>> blocks = DrawEachAndReadPPPBlocks(pipelines);
    ASSERT_EQ(blocks.size(), pipelines.size());
    // The drawn pipeline's ISP words: control, then face A (fragment mode 4 -- colour written, no
    // destination read -- in the top byte, line width 1 as 15 in bits 8-15, depth LESS in bits
    // 17-19, reference 0x55) and face B (compare mask 0xF0 in bits 8-15, ops and compare EQUAL,
    // write mask 0x0F) for both faces.
    const uint32_t control = blocks[0][1];
    EXPECT_EQ(control & 0x200000u, 0u);
    EXPECT_EQ(Words(blocks[0], 2, 4), (std::vector<uint32_t>{0x04020F55u, 0x041AF00Fu, 0x04020F55u, 0x041AF00Fu}));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<uint32_t>& b = blocks[2 * i + 1];
        // Rasterisation off; face A: fragment mode 4, line width 15, depth word 0, reference 0;
        // face B: masks 0, stencil word 0.
        EXPECT_EQ(b[1], control | 0x200000u) << cases[i].name;
        EXPECT_EQ(Words(b, 2, 4), (std::vector<uint32_t>{0x04000F00u, 0u, 0x04000F00u, 0u})) << cases[i].name;
        EXPECT_EQ(Words(b, kPPPScissor, 2), kEmptyScissor) << cases[i].name;
        EXPECT_EQ(Words(b, kPPPViewport, 6), kCullingTransform) << cases[i].name;
        // The rest, but for the table indices and the fragment words of each pipeline's own
        // programs, is the left-out pipeline's.
        EXPECT_EQ(Words(b, kPPPScissor, 14), Words(blocks[1], kPPPScissor, 14)) << cases[i].name;
    }
}

// A secondary that continues the pass, begun without a framebuffer as Vulkan allows, clears the
// colour attachment: it records, the primary executes it, the kick runs, and the clear object's
// constant block holds the slot's packed clear colour (the format is the render pass's; no view is
// needed).
TEST_F(LoaderDrawTest, AColourClearInASecondaryBegunWithoutAFramebufferRecordsAndRuns) {
    MakePass();
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BeginSecondary(VK_NULL_HANDLE, &secondary));
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    clear.clearValue.color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    const VkClearRect rect{{{8, 8}, {16, 16}}, 0, 1};
    vkCmdClearAttachments(secondary, 1, &clear, 1, &rect);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    ASSERT_NO_FATAL_FAILURE(BeginPass(VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS));
    vkCmdExecuteCommands(cmd_, 1, &secondary);
    vkCmdEndRenderPass(cmd_);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    Submit();
    EXPECT_EQ(TAStepsRun(), 2u);  // the TA half and the 3D half
    TA_KICK_DATA kick;
    ASSERT_NO_FATAL_FAILURE(OneTAKick(&kick));
    const CsWalk walk = WalkControlStream(kick.ui64VDMControlStreamAddr, CsIsVDMEnd);
    ASSERT_TRUE(walk.ended) << walk.error;
    // The clear object's state update (block 4 with its load-op words), the rectangle's seven-word
    // draw and the pass's terminate words.
    const DEVICE* device = reinterpret_cast<const DEVICE*>(device_);
    const CLEAR_STATE_BLOCK& tmpl = device->sStaticClearState.asBlocks[4];
    ASSERT_EQ(walk.words.size(), 2u + 7u + 3u);
    ASSERT_EQ(walk.words[0] >> 8, tmpl.ui32Count);
    const std::vector<uint32_t> state =
        CsReadWords((static_cast<uint64_t>(walk.words[0] & 0xFFu) << 32) | walk.words[1], tmpl.ui32Count);
    ASSERT_EQ(state.size(), tmpl.ui32Count);
    const uint32_t* data = CsWordAt((device->ui64PDSHeapBase & ~0xFFFFFFFFull) | state[tmpl.ui32LoadOpSlotIndex + 5]);
    ASSERT_NE(data, nullptr);
    const uint32_t* block = CsWordAt((static_cast<uint64_t>(data[1]) << 32) | data[0]);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0xFF00FF00u);  // green, opaque, packed as R8G8B8A8 from red in the low byte
    vkFreeCommandBuffers(device_, pool_, 1, &secondary);
}

// A secondary that continues the pass records a direct and an indirect draw; two primaries
// execute it and are submitted. Each TA kick's stream holds the indirect draw's words of its own,
// their program named in the kick trace, and the firmware walks both kicks without a fault.
TEST_F(LoaderDrawTest, IndirectDrawsOfASecondaryRunInEachPrimary) {
    MakePass();
    GRAPHICS_PIPELINE* triangles = records_->Graphics(Layout());
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BeginSecondary(framebuffer_, &secondary));
    vkCmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, H(triangles));
    vkCmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(secondary, 0, 1, &buffer_, &offset);
    vkCmdDraw(secondary, 3, 1, 0, 0);
    vkCmdDrawIndirect(secondary, buffer_, 1024, 1, 16);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    VkCommandBuffer primaries[2] = {cmd_, VK_NULL_HANDLE};
    VkCommandBufferAllocateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &pinfo, &primaries[1]), VK_SUCCESS);
    SvcTestSetKickTrace(trace_.c_str());
    SvcTestClearCalls();
    SvcTestFirmwareClearHistory();
    for (VkCommandBuffer primary : primaries) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(primary, &begin), VK_SUCCESS);
        VkClearValue clear{};
        VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                                 {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(primary, &rp, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
        vkCmdExecuteCommands(primary, 1, &secondary);
        vkCmdEndRenderPass(primary);
        ASSERT_EQ(vkEndCommandBuffer(primary), VK_SUCCESS);
    }
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 2, primaries, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
    const std::string t = Trace();
    EXPECT_NE(t.find("indirect draw program code at"), std::string::npos) << t;
    EXPECT_EQ(t.find("<not mapped>"), std::string::npos) << t;
    size_t ran = 0;
    for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
        if (step.kick != "QLXKickTA") continue;
        ++ran;
        EXPECT_FALSE(step.streamFault);
        if (step.half == 0) {
            EXPECT_EQ(step.draws, 2u);  // the direct and the indirect draw
        }
    }
    EXPECT_EQ(ran, 4u);  // the TA and 3D halves of both kicks
    const std::vector<SvcCall> kicks = SvcTestCallsOf("QLXKickTA");
    ASSERT_EQ(kicks.size(), 2u);
    std::vector<uint64_t> sides;
    for (const SvcCall& call : kicks) {
        ASSERT_FALSE(call.records.empty());
        ASSERT_EQ(call.records[0].size(), sizeof(TA_KICK_DATA));
        TA_KICK_DATA kick;
        std::memcpy(&kick, call.records[0].data(), sizeof(kick));
        const std::vector<uint32_t> words = WalkVdmItems(kick.ui64VDMControlStreamAddr);
        const auto draws = VdmItems(words, VdmItem::kIndirect);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(VdmItems(words, VdmItem::kIndexList).size(), 1u);
        sides.push_back((static_cast<uint64_t>(draws[0][4] & 0xFFu) << 32) | draws[0][5]);
        EXPECT_EQ(CsReadWords(sides.back(), 1), (std::vector<uint32_t>{0x6E000600u}));
    }
    EXPECT_NE(sides[0], sides[1]);
    vkFreeCommandBuffers(device_, pool_, 1, &primaries[1]);
    vkFreeCommandBuffers(device_, pool_, 1, &secondary);
}

// The data words a draw's vertex and vertex uniform programs read, as the code names them (task
// words, DMA addresses and control words, strides, operands; the listing's roles), each hold a
// word the draw wrote, never the stand-in's poison. The words of their loaded 16-byte units that no
// code word names may keep it: word 2 of a vertex program with strided attributes only (handed out
// only to a vertex index, instance index or base instance, whose entries then write it) and word 3
// of a uniform program with one DMA (past its three data words, in the last unit loaded).
TEST_F(LoaderDrawTest, EveryDataWordADrawsProgramsNameIsWritten) {
    MakePass();
    const VkPipeline attributes = DriverPipeline(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false);
    ASSERT_NE(attributes, VK_NULL_HANDLE);
    GRAPHICS_PIPELINE* oneDma = records_->Graphics(Layout());
    UniformLayout u;
    u.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 1});
    records_->SetUniform(&oneDma->psShaderState->asStage[0], u);
    ASSERT_EQ(oneDma->psShaderState->asStage[0].sUniformProgramInfo.ui32DataSize, 3u);

    ASSERT_NO_FATAL_FAILURE(BeginPass(VK_SUBPASS_CONTENTS_INLINE));
    vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd_, 0, 1, &buffer_, &offset);
    for (VkPipeline p : {attributes, H(oneDma)}) {
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        vkCmdDraw(cmd_, 3, 1, 0, 0);
    }
    vkCmdEndRenderPass(cmd_);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    Submit();
    TA_KICK_DATA kick;
    ASSERT_NO_FATAL_FAILURE(OneTAKick(&kick));
    const std::vector<uint32_t> words = WalkVdmItems(kick.ui64VDMControlStreamAddr);
    const uint64_t pds = reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase;

    // The data words of a program whose code names them (its listing gives them a role), and
    // those it loads without naming.
    struct Named {
        std::vector<uint32_t> named, unnamed;
    };
    const auto Read = [&](uint32_t dataWord, uint32_t codeWord, uint32_t units) {
        const std::vector<uint32_t> data = CsReadWords(pds + (dataWord & ~0xFu), 4 * units);
        std::vector<uint32_t> code;
        for (uint64_t at = pds + (codeWord & ~0xFu); code.size() < 64; at += 4) {
            const std::vector<uint32_t> w = CsReadWords(at, 1);
            if (w.empty()) break;
            code.push_back(w[0]);
            if (w[0] == PDS_WORD_END || ((w[0] >> 28) == pds_out::OPCODE && pds_out::END.Get(w[0]))) break;
        }
        EXPECT_EQ(data.size(), 4u * units);
        char* text = nullptr;
        size_t size = 0;
        FILE* listing = open_memstream(&text, &size);
        PDSPrintProgram(listing, data.data(), static_cast<uint32_t>(data.size()), code.data(),
                        static_cast<uint32_t>(code.size()));
        fclose(listing);
        Named n;
        std::istringstream lines(text);
        free(text);
        for (std::string line; std::getline(lines, line);) {
            unsigned index = 0, value = 0;
            int used = 0;
            if (std::sscanf(line.c_str(), " d[%u] 0x%x%n", &index, &value, &used) != 2) continue;
            const bool role = line.find_first_not_of(' ', static_cast<size_t>(used)) != std::string::npos;
            (role ? n.named : n.unnamed).push_back(index);
            if (role) {
                EXPECT_NE(value, 0xA5A5A5A5u) << "data word " << index << ": " << line;
            }
        }
        return n;
    };
    std::vector<Named> vertex, uniform;
    for (const VdmItem& item : SplitVdm(words)) {
        const uint32_t* w = words.data() + item.at;
        if (item.kind == VdmItem::kUniform) uniform.push_back(Read(w[1], w[2], w[0] & 0x3Fu));
        if (item.kind == VdmItem::kVdmState) {
            const uint32_t at = item.count == 6 ? 2 : 1;
            vertex.push_back(Read(w[at], w[at + 1], w[item.count - 1] & 0x3Fu));
        }
    }
    ASSERT_EQ(vertex.size(), 2u);
    ASSERT_EQ(uniform.size(), 2u);
    // Three strided attributes: word 2, and the high words of the control-word slots, are loaded
    // but not named.
    EXPECT_EQ(vertex[0].named, (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 11, 12, 13, 14, 19, 20, 21, 22}));
    EXPECT_EQ(vertex[0].unnamed, (std::vector<uint32_t>{2, 7, 8, 9, 10, 15, 16, 17, 18, 23}));
    // One DMA: the address pair and its control word; word 3 is not named.
    EXPECT_EQ(uniform[1].named, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(uniform[1].unnamed, (std::vector<uint32_t>{3}));
}

// Subpasses merged into one hardware pass ("DisableSubpassMerging" 0): subpass 0 executes a
// secondary whose one draw uses depth bias (3, 0, 2) and the full scissor, subpass 1 draws inline
// with depth bias (0, 0, 0) and an empty scissor, the values an execution leaves the primary's
// change detection at. Read from the one TA kick as the GPU reads it: the secondary's re-emitted
// index block names entries 0, the primary's draw names entries 1 of its own, and those entries
// of the kick's tables hold the primary's values.
class LoaderMergedPassDrawTest : public LoaderDrawTest {
protected:
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DisableSubpassMerging", "0");
        LoaderDrawTest::SetUp();
    }
    // Two subpasses writing the colour attachment, the second after the first.
    void MakeTwoSubpassPass() {
        image_ = Attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                            &imageMemory_, &view_);
        const VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                                          VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                          VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                          VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL};
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
        const VkSubpassDescription subs[2] = {
            {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr},
            {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr}};
        const VkSubpassDependency dep{0, 1, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                      VK_DEPENDENCY_BY_REGION_BIT};
        VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 2, subs, 1,
                                     &dep};
        ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &pass_), VK_SUCCESS);
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view_,
                                      64, 64, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &framebuffer_), VK_SUCCESS);
    }
    // A pipeline record with depth bias and a static scissor.
    GRAPHICS_PIPELINE* BiasedPipeline(float constant, float clamp, float slope, VkRect2D scissor) {
        GRAPHICS_PIPELINE* p = records_->Graphics(Layout());
        p->bDepthBiasEnable = 1;
        p->fDepthBiasConstant = constant;
        p->fDepthBiasClamp = clamp;
        p->fDepthBiasSlope = slope;
        p->asScissors[0] = scissor;
        return p;
    }
    void BindAndDraw(VkCommandBuffer cb, GRAPHICS_PIPELINE* pipeline) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline));
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 0, nullptr);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &buffer_, &offset);
        vkCmdDraw(cb, 3, 1, 0, 0);
    }
};

TEST_F(LoaderMergedPassDrawTest, APrimarysDrawAfterAnExecutedSecondaryNamesTableEntriesOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(MakeTwoSubpassPass());
    GRAPHICS_PIPELINE* inSecondary = BiasedPipeline(3.0f, 0.0f, 2.0f, VkRect2D{{0, 0}, {64, 64}});
    GRAPHICS_PIPELINE* inPrimary = BiasedPipeline(0.0f, 0.0f, 0.0f, VkRect2D{{0, 0}, {0, 0}});
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BeginSecondary(framebuffer_, &secondary));
    BindAndDraw(secondary, inSecondary);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    ASSERT_NO_FATAL_FAILURE(BeginPass(VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS));
    vkCmdExecuteCommands(cmd_, 1, &secondary);
    vkCmdNextSubpass(cmd_, VK_SUBPASS_CONTENTS_INLINE);
    BindAndDraw(cmd_, inPrimary);
    vkCmdEndRenderPass(cmd_);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    Submit();

    TA_KICK_DATA kick;
    ASSERT_NO_FATAL_FAILURE(OneTAKick(&kick));  // one hardware pass
    const std::vector<uint32_t> words = WalkVdmItems(kick.ui64VDMControlStreamAddr);
    ASSERT_TRUE(!words.empty() && CsIsVDMEnd(words.back()));
    // The index words in stream order: the secondary's re-emitted two-word block, then the
    // primary's own full block (the secondary's full blocks carry no indices).
    std::vector<uint32_t> indices;
    for (const std::vector<uint32_t>& pair : VdmItems(words, VdmItem::kState)) {
        const uint64_t addr = (static_cast<uint64_t>(pair[0] & 0xFFu) << 32) | pair[1];
        const uint32_t n = (pair[0] >> 8) & 0xFFu;
        const std::vector<uint32_t> block = CsReadWords(addr, n);
        ASSERT_EQ(block.size(), n);
        if (block[0] == PPP_BLOCK_TABLE_INDICES_ONLY) indices.push_back(block[1]);
        if (block[0] == PPP_BLOCK_HEADER_ALL) indices.push_back(block[6]);
    }
    ASSERT_EQ(indices, (std::vector<uint32_t>{0x00000000u, 0x00010001u}));
    // The kick's tables: the secondary's entries 0, the primary's entries 1.
    ASSERT_NE(kick.ui64ScissorTableAddr, 0u);
    ASSERT_NE(kick.ui64DepthBiasTableAddr, 0u);
    EXPECT_EQ(CsReadWords(kick.ui64ScissorTableAddr, 4), (std::vector<uint32_t>{0x40u, 0x40u, 0u, 0u}));
    const uint32_t three = CsFloatWord(3.0f), two = CsFloatWord(2.0f);
    EXPECT_EQ(CsReadWords(kick.ui64DepthBiasTableAddr, 6), (std::vector<uint32_t>{three, 0u, two, 0u, 0u, 0u}));
    EXPECT_EQ(TAStepsRun(), 2u);  // the TA half and the 3D half
    vkFreeCommandBuffers(device_, pool_, 1, &secondary);
}

TEST_F(LoaderDrawTest, DirectAndIndirectDispatchesAreWalkedToTheEnd) {
    UniformLayout u;
    u.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 1});
    u.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_2, 3, 4, 0, 0});
    COMPUTE_PIPELINE* pipeline = records_->Compute(Layout(), &u);
    pipeline->psShaderState->bUsesNumWorkGroups = 1;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, H(pipeline));
    vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &set_, 0, nullptr);
    vkCmdDispatch(cmd_, 8, 8, 1);
    vkCmdDispatchIndirect(cmd_, buffer_, 1024);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    SvcTestFirmwareClearHistory();
    Submit();
    size_t walked = 0;
    for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
        if (step.kick != "QLXKickCDM") continue;
        ++walked;
        EXPECT_FALSE(step.streamFault);
        EXPECT_EQ(step.dispatches, 9u);
    }
    EXPECT_EQ(walked, 1u);
}

}  // namespace

// ---- Attachments between hardware passes --------------------------------------------------------

namespace {

constexpr uint32_t kNoAttachment = VK_ATTACHMENT_UNUSED;

constexpr VkAttachmentLoadOp kLoad = VK_ATTACHMENT_LOAD_OP_LOAD;
constexpr VkAttachmentLoadOp kClear = VK_ATTACHMENT_LOAD_OP_CLEAR;
constexpr VkAttachmentLoadOp kDontLoad = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
constexpr VkAttachmentStoreOp kStore = VK_ATTACHMENT_STORE_OP_STORE;
constexpr VkAttachmentStoreOp kDontStore = VK_ATTACHMENT_STORE_OP_DONT_CARE;

// The load and store bits of a TA kick's ZLS word over the whole framebuffer.
constexpr uint64_t kDepthLoad = 0x8002, kStencilLoad = 0x4002, kDepthStore = 0x80004, kStencilStore = 0x40004;
constexpr uint64_t kLoads = kDepthLoad | kStencilLoad, kStores = kDepthStore | kStencilStore;

VkAttachmentDescription Colour(VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                               VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
    return {0,     VK_FORMAT_R8G8B8A8_UNORM,        samples,                          load,
            store, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_GENERAL};
}
VkAttachmentDescription DepthStencil(VkAttachmentLoadOp load, VkAttachmentStoreOp store, VkAttachmentLoadOp stencilLoad,
                                     VkAttachmentStoreOp stencilStore, VkFormat format = VK_FORMAT_D24_UNORM_S8_UINT) {
    return {0, format, VK_SAMPLE_COUNT_1_BIT, load, store, stencilLoad, stencilStore, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_GENERAL};
}
bool HasDepth(VkFormat format) {
    return format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D24_UNORM_S8_UINT;
}
bool HasStencil(VkFormat format) { return format == VK_FORMAT_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT; }

// A subpass's colour and input attachments, its depth/stencil attachment and the attachments its
// colour attachments resolve into (none when empty), by index.
struct PassSubpass {
    std::vector<uint32_t> colours, inputs;
    uint32_t depth = kNoAttachment;
    std::vector<uint32_t> resolves = {};
};

// What one kick does with depth and stencil: the attachment it loads from and stores to
// (kNoAttachment: it has none) and its ZLS load and store bits.
struct KickDepthStencil {
    uint32_t attachment;
    uint64_t bits;
};

struct DepthStencilCase {
    const char* what;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<PassSubpass> subpasses;
    std::vector<KickDepthStencil> kicks;  // one per hardware pass
};

// Each attachment's clear colour in the colour cases (by index, modulo four), and that colour as
// an R8G8B8A8 slot holds it (red in the low byte).
const VkClearColorValue kColours[4] = {{{1.0f, 0.0f, 0.0f, 1.0f}}, {{0.0f, 1.0f, 0.0f, 1.0f}},
                                       {{0.0f, 0.0f, 1.0f, 1.0f}}, {{1.0f, 1.0f, 0.0f, 1.0f}}};
constexpr uint32_t kPackedColours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
// The fixed sampler words of a background object's loaded slot.
const std::vector<uint32_t> kLoadSampler{0u, 0x22400u, 0u, 0u};

// An end-of-tile program's emit: the attachment whose view it writes and the slot it takes.
struct Emit {
    uint32_t attachment, slot;
};
// The end-of-tile program of a pass that writes nothing to memory: one empty target.
const std::vector<Emit> kNothingWritten{{kNoAttachment, 0}};

// What one kick does with colour: the attachments its load op clears and those it loads (each in
// slot order), the sample count its end-of-tile program is given (0 for the empty target) and that
// program's emits, and the load ops that later merged subpasses of its pass record in its stream.
struct KickColour {
    std::vector<uint32_t> cleared, loaded;
    uint32_t samples;
    std::vector<Emit> emits;
    size_t midPassLoadOps = 0;
};

struct ColourCase {
    const char* what;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<PassSubpass> subpasses;
    std::vector<KickColour> kicks;  // one per hardware pass
};

// Render passes of several subpasses over 64 x 64 attachments, recorded from begin to end with
// nothing drawn and submitted: each hardware pass is one TA kick, read as the firmware got it. The
// "DisableSubpassMerging" hint is set, since the driver keeps the value an earlier instance read.
class LoaderHardwarePassTest : public LoaderDrawTest {
protected:
    virtual const char* DisableSubpassMerging() const { return "1"; }
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DisableSubpassMerging", DisableSubpassMerging());
        LoaderDrawTest::SetUp();
    }
    void TearDown() override {
        DestroyPass();
        LoaderDrawTest::TearDown();
    }
    void DestroyPass() {
        if (!device_) return;
        vkDeviceWaitIdle(device_);
        if (framebuffer_) vkDestroyFramebuffer(device_, framebuffer_, nullptr);
        if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
        framebuffer_ = VK_NULL_HANDLE;
        pass_ = VK_NULL_HANDLE;
        for (VkImageView v : views_) vkDestroyImageView(device_, v, nullptr);
        for (VkImage i : images_) vkDestroyImage(device_, i, nullptr);
        for (VkDeviceMemory m : memories_) vkFreeMemory(device_, m, nullptr);
        views_.clear();
        images_.clear();
        memories_.clear();
    }
    // pass_ of the attachments and subpasses, and framebuffer_ over a view of each attachment (the
    // last ones destroyed first).
    void MakeSubpasses(const std::vector<VkAttachmentDescription>& attachments,
                       const std::vector<PassSubpass>& subpasses) {
        DestroyPass();
        for (const VkAttachmentDescription& a : attachments) {
            const bool depth = HasDepth(a.format), stencil = HasStencil(a.format);
            VkDeviceMemory memory = VK_NULL_HANDLE;
            VkImageView view = VK_NULL_HANDLE;
            images_.push_back(Attachment(
                a.format,
                (depth || stencil ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) |
                    VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
                depth || stencil ? (depth ? uint32_t{VK_IMAGE_ASPECT_DEPTH_BIT} : 0u) |
                                       (stencil ? uint32_t{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u)
                                 : uint32_t{VK_IMAGE_ASPECT_COLOR_BIT},
                &memory, &view, a.samples));
            memories_.push_back(memory);
            views_.push_back(view);
        }
        const auto refs = [](const std::vector<uint32_t>& indices) {
            std::vector<VkAttachmentReference> r;
            for (uint32_t a : indices) r.push_back({a, VK_IMAGE_LAYOUT_GENERAL});
            return r;
        };
        std::vector<std::vector<VkAttachmentReference>> colours, inputs, resolves;
        std::vector<VkAttachmentReference> depths;
        for (const PassSubpass& s : subpasses) {
            colours.push_back(refs(s.colours));
            inputs.push_back(refs(s.inputs));
            resolves.push_back(refs(s.resolves));
            depths.push_back({s.depth, VK_IMAGE_LAYOUT_GENERAL});
        }
        std::vector<VkSubpassDescription> descs;
        for (size_t s = 0; s < subpasses.size(); ++s) {
            descs.push_back({0, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<uint32_t>(inputs[s].size()),
                             inputs[s].data(), static_cast<uint32_t>(colours[s].size()), colours[s].data(),
                             resolves[s].empty() ? nullptr : resolves[s].data(),
                             subpasses[s].depth == kNoAttachment ? nullptr : &depths[s], 0, nullptr});
        }
        const VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                          static_cast<uint32_t>(attachments.size()), attachments.data(),
                                          static_cast<uint32_t>(descs.size()), descs.data(), 0, nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &pass_), VK_SUCCESS);
        const VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_,
                                            static_cast<uint32_t>(views_.size()), views_.data(), 64, 64, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &framebuffer_), VK_SUCCESS);
    }
    // Records pass_ over the render area through its subpasses with the clear values (0 for the
    // attachments past them), submits it and returns its TA kicks in order.
    std::vector<TA_KICK_DATA> RecordAndSubmit(uint32_t subpassCount, const std::vector<VkClearValue>& clears = {},
                                              VkRect2D area = {{0, 0}, {64, 64}}) {
        SvcTestClearCalls();
        const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        std::vector<VkClearValue> values(clears);
        values.resize(views_.size());
        const VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, framebuffer_,
                                       area, static_cast<uint32_t>(values.size()), values.data()};
        vkCmdBeginRenderPass(cmd_, &rp, VK_SUBPASS_CONTENTS_INLINE);
        for (uint32_t s = 1; s < subpassCount; ++s) vkCmdNextSubpass(cmd_, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(cmd_);
        EXPECT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        Submit();
        std::vector<TA_KICK_DATA> kicks;
        for (const SvcCall& call : SvcTestCallsOf("QLXKickTA")) {
            if (call.records.empty() || call.records[0].size() != sizeof(TA_KICK_DATA)) {
                ADD_FAILURE() << "a TA kick without its kick data";
                continue;
            }
            kicks.emplace_back();
            std::memcpy(&kicks.back(), call.records[0].data(), sizeof(TA_KICK_DATA));
        }
        return kicks;
    }
    // A kick loads and stores depth and stencil as want says, from and to the attachment's view,
    // with the kick's depth and stencil flags and addresses set exactly for the aspects its format
    // has.
    void ExpectKickDepthStencil(const TA_KICK_DATA& k, const KickDepthStencil& want,
                                const std::vector<VkAttachmentDescription>& attachments) const {
        if (want.attachment == kNoAttachment) {
            EXPECT_EQ(k.ui32Flags & (TA_KICK_FLAG_DEPTH | TA_KICK_FLAG_STENCIL), 0u);
            EXPECT_EQ(k.ui64ZLSControl, 0u);
            return;
        }
        const VkFormat format = attachments[want.attachment].format;
        const uint64_t address = reinterpret_cast<const IMAGE_VIEW*>(views_[want.attachment])->ui64SubresourceAddr;
        EXPECT_EQ(k.ui32Flags & (TA_KICK_FLAG_DEPTH | TA_KICK_FLAG_STENCIL),
                  (HasDepth(format) ? TA_KICK_FLAG_DEPTH : 0u) | (HasStencil(format) ? TA_KICK_FLAG_STENCIL : 0u));
        EXPECT_EQ(k.ui64DepthLoadAddr, HasDepth(format) ? address : 0u);
        EXPECT_EQ(k.ui64StencilStoreAddr, HasStencil(format) ? address : 0u);
        EXPECT_EQ(k.ui64ZLSControl & (kLoads | kStores), want.bits) << std::hex << k.ui64ZLSControl;
    }
    // Each case's kicks load and store depth and stencil as the case says.
    void ExpectDepthStencilKicks(const std::vector<DepthStencilCase>& cases) {
        for (const DepthStencilCase& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(MakeSubpasses(c.attachments, c.subpasses));
            const std::vector<TA_KICK_DATA> kicks = RecordAndSubmit(static_cast<uint32_t>(c.subpasses.size()));
            ASSERT_EQ(kicks.size(), c.kicks.size());
            for (size_t h = 0; h < kicks.size(); ++h) {
                SCOPED_TRACE("hardware pass " + std::to_string(h));
                ExpectKickDepthStencil(kicks[h], c.kicks[h], c.attachments);
            }
        }
    }
    // Each case's kicks, recorded with each attachment's clear colour from kColours, clear, load
    // and write colour as the case says; each kick's stream holds its terminate words and the
    // load ops of later merged subpasses (a state update and the static clear draw each). Nothing
    // is logged.
    void ExpectColourKicks(const std::vector<ColourCase>& cases) {
        constexpr size_t kTerminateWords = 3, kLoadOpWords = 2 + 7;
        for (const ColourCase& c : cases) {
            SCOPED_TRACE(c.what);
            AndroidLogClear();
            ASSERT_NO_FATAL_FAILURE(MakeSubpasses(c.attachments, c.subpasses));
            std::vector<VkClearValue> clears(c.attachments.size());
            for (size_t a = 0; a < clears.size(); ++a) clears[a].color = kColours[a % 4];
            const std::vector<TA_KICK_DATA> kicks = RecordAndSubmit(static_cast<uint32_t>(c.subpasses.size()), clears);
            ASSERT_EQ(kicks.size(), c.kicks.size());
            for (size_t h = 0; h < kicks.size(); ++h) {
                SCOPED_TRACE("hardware pass " + std::to_string(h));
                const KickColour& want = c.kicks[h];
                std::vector<uint32_t> cleared, loaded;
                KickLoadOp(kicks[h], &cleared, &loaded);
                EXPECT_EQ(cleared, want.cleared);
                EXPECT_EQ(loaded, want.loaded);
                std::vector<uint32_t> emits{want.samples};
                for (const Emit& e : want.emits) emits.insert(emits.end(), {e.attachment, e.slot});
                EXPECT_EQ(EndOfTileEmits(kicks[h], static_cast<uint32_t>(h)), emits);
                const CsWalk walk = WalkControlStream(kicks[h].ui64VDMControlStreamAddr, CsIsVDMEnd);
                ASSERT_TRUE(walk.ended) << walk.error;
                EXPECT_EQ(walk.words.size(), kTerminateWords + want.midPassLoadOps * kLoadOpWords);
            }
            for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << "logged: " << r.text;
        }
    }
    // The attachment whose view's device address has this low word, kNoAttachment for none.
    uint32_t AttachmentAt(uint32_t low) const {
        for (size_t a = 0; a < views_.size(); ++a) {
            const uint64_t view = reinterpret_cast<const IMAGE_VIEW*>(views_[a])->ui64SubresourceAddr;
            if (static_cast<uint32_t>(view) == low) return static_cast<uint32_t>(a);
        }
        return kNoAttachment;
    }
    // The colour load op a kick starts with, read from its background object's constant block (the
    // packed clear colour of each slot it clears, in whole registers, then the sampler words of each slot it loads and
    // the image words, which name the loaded view's address): the attachments it clears, by their
    // colours, and those it loads, in slot order. A kick without a load op carries the
    // framebuffer's reload object in its place, and clears and loads nothing.
    void KickLoadOp(const TA_KICK_DATA& k, std::vector<uint32_t>* cleared, std::vector<uint32_t>* loaded) const {
        cleared->clear();
        loaded->clear();
        if (std::equal(std::begin(k.aui32BackgroundObject), std::end(k.aui32BackgroundObject),
                       std::begin(k.aui32SPMBackgroundObject))) {
            return;
        }
        // The texture program's data segment: the block's address, then its DMA word (the
        // register count in the low bits).
        const uint64_t pdsHigh = reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase & ~0xFFFFFFFFull;
        const std::vector<uint32_t> data = CsReadWords(pdsHigh | k.aui32BackgroundObject[3], 3);
        ASSERT_EQ(data.size(), 3u);
        const std::vector<uint32_t> block =
            CsReadWords((static_cast<uint64_t>(data[1]) << 32) | data[0], data[2] & 0x1FFFu);
        ASSERT_EQ(block.size(), data[2] & 0x1FFFu);
        size_t at = 0;
        for (; at < block.size(); ++at) {
            const uint32_t* colour = std::find(std::begin(kPackedColours), std::end(kPackedColours), block[at]);
            if (colour == std::end(kPackedColours)) break;
            // The colour names the attachment among the case's first four.
            cleared->push_back(static_cast<uint32_t>(colour - std::begin(kPackedColours)));
        }
        // The clear colours fill whole four-word registers.
        for (; at % 4 != 0 && at < block.size(); ++at) EXPECT_EQ(block[at], 0u);
        ASSERT_EQ((block.size() - at) % 8, 0u) << "not a sampler and an image per loaded slot";
        const size_t textures = (block.size() - at) / 8;
        for (size_t t = 0; t < textures; ++t) {
            EXPECT_EQ(std::vector<uint32_t>(block.begin() + at + 4 * t, block.begin() + at + 4 * t + 4), kLoadSampler);
            const uint32_t* image = &block[at + 4 * textures + 4 * t];
            loaded->push_back(AttachmentAt(((image[3] << 18) | (image[2] >> 14)) & ~3u));
        }
    }
    // What the end-of-tile program of hardware pass h writes: {the sample count it was given, then
    // per emit the attachment whose view its PBE address names (kNoAttachment for the empty target
    // of a pass that writes nothing) and its slot}.
    std::vector<uint32_t> EndOfTileEmits(const TA_KICK_DATA& kick, uint32_t h) const {
        const PER_KICK_DATA& p = reinterpret_cast<const FRAMEBUFFER*>(framebuffer_)->asPerKickData[h];
        EXPECT_EQ(kick.ui64PixelEventDataAddr, p.ui64PixelEventDataAddr);
        const std::vector<uint32_t> head = CsReadWords(p.ui64EndOfTileCodeAddr, 3);
        if (head.size() != 3 || head[0] != VSC_EOT_MAGIC) {
            ADD_FAILURE() << "no end-of-tile program";
            return {};
        }
        const std::vector<uint32_t> eot = CsReadWords(p.ui64EndOfTileCodeAddr, 3 + 3 * head[2]);
        std::vector<uint32_t> out{eot[1]};
        for (uint32_t e = 0; e < head[2]; ++e) {
            const uint32_t word0 = eot[3 + 3 * e];
            out.push_back(word0 == 0 ? kNoAttachment : AttachmentAt(word0 << 2));
            out.push_back(eot[5 + 3 * e]);
        }
        return out;
    }

    // The first words of the constant block that a background object's texture program loads (its
    // state word 3 names the program's data segment, which begins with the block's address).
    std::vector<uint32_t> BackgroundBlock(const uint32_t stateWords[8], size_t count) const {
        const uint64_t pdsHigh = reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase & ~0xFFFFFFFFull;
        const std::vector<uint32_t> data = CsReadWords(pdsHigh | stateWords[3], 2);
        EXPECT_EQ(data.size(), 2u);
        return data.size() == 2 ? CsReadWords((static_cast<uint64_t>(data[1]) << 32) | data[0], count)
                                : std::vector<uint32_t>{};
    }
    // What the end-of-tile program of hardware pass h, whose pixel-event data its kick names,
    // stores: {sample count (0 for the empty target of a pass that stores nothing), emit count,
    // the first emit's slot}.
    std::vector<uint32_t> EndOfTileStores(const TA_KICK_DATA& kick, uint32_t h) const {
        const PER_KICK_DATA& p = reinterpret_cast<const FRAMEBUFFER*>(framebuffer_)->asPerKickData[h];
        EXPECT_EQ(kick.ui64PixelEventDataAddr, p.ui64PixelEventDataAddr);
        const std::vector<uint32_t> eot = CsReadWords(p.ui64EndOfTileCodeAddr, 6);
        EXPECT_EQ(eot.size(), 6u);
        if (eot.size() != 6) return {};
        EXPECT_EQ(eot[0], VSC_EOT_MAGIC);
        return {eot[1], eot[2], eot[5]};
    }

    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> memories_;
    std::vector<VkImageView> views_;
};

// The same with subpasses merged ("DisableSubpassMerging" 0).
class MergedLoaderHardwarePassTest : public LoaderHardwarePassTest {
protected:
    const char* DisableSubpassMerging() const override { return "0"; }
};

}  // namespace

// Every subpass its own hardware pass (the hint's default): a depth/stencil attachment that
// several hardware passes use is loaded by the application's load ops at the first of them and
// stored by its store ops at the last; in between, each stores it for the next and each later one
// loads it, whatever the application's ops (its contents are kept from subpass to subpass). A
// hardware pass without it neither loads nor stores it, and one that reads it only as an input
// attachment, from memory, has it stored before.
TEST_F(LoaderHardwarePassTest, DepthAndStencilAreCarriedFromEachHardwarePassToTheNext) {
    const VkAttachmentDescription colour = Colour(kClear, kStore);
    const VkAttachmentDescription clearDiscard = DepthStencil(kClear, kDontStore, kClear, kDontStore);
    const std::vector<PassSubpass> twoDepth = {{{0}, {}, 1}, {{0}, {}, 1}};
    ExpectDepthStencilKicks({
        {"cleared, not stored: a forward pass then a transparent pass", {colour, clearDiscard}, twoDepth,
         {{1, kStores}, {1, kLoads}}},
        {"cleared and stored", {colour, DepthStencil(kClear, kStore, kClear, kStore)}, twoDepth,
         {{1, kStores}, {1, kLoads | kStores}}},
        {"loaded and stored", {colour, DepthStencil(kLoad, kStore, kLoad, kStore)}, twoDepth,
         {{1, kLoads | kStores}, {1, kLoads | kStores}}},
        {"neither loaded nor stored", {colour, DepthStencil(kDontLoad, kDontStore, kDontLoad, kDontStore)}, twoDepth,
         {{1, kStores}, {1, kLoads}}},
        {"depth cleared and dropped, stencil loaded and stored",
         {colour, DepthStencil(kClear, kDontStore, kLoad, kStore)}, twoDepth,
         {{1, kStencilLoad | kStores}, {1, kLoads | kStencilStore}}},
        {"depth loaded and stored, stencil cleared and dropped",
         {colour, DepthStencil(kLoad, kStore, kClear, kDontStore)}, twoDepth,
         {{1, kDepthLoad | kStores}, {1, kLoads | kDepthStore}}},
        {"used by subpasses 0 and 2, not 1", {colour, clearDiscard},
         {{{0}, {}, 1}, {{0}, {}, kNoAttachment}, {{0}, {}, 1}},
         {{1, kStores}, {kNoAttachment, 0}, {1, kLoads}}},
        {"used by subpasses 0 and 1, not 2", {colour, clearDiscard},
         {{{0}, {}, 1}, {{0}, {}, 1}, {{0}, {}, kNoAttachment}},
         {{1, kStores}, {1, kLoads}, {kNoAttachment, 0}}},
        {"first used by subpass 1", {colour, DepthStencil(kClear, kStore, kClear, kStore)},
         {{{0}, {}, kNoAttachment}, {{0}, {}, 1}}, {{kNoAttachment, 0}, {1, kStores}}},
        {"read by subpass 1 as an input attachment", {colour, clearDiscard}, {{{0}, {}, 1}, {{0}, {1}, kNoAttachment}},
         {{1, kStores}, {kNoAttachment, 0}}},
        {"two attachments, one after the other", {colour, clearDiscard, clearDiscard},
         {{{0}, {}, 1}, {{0}, {}, 2}, {{0}, {}, 1}}, {{1, kStores}, {2, 0}, {1, kLoads}}},
        {"D16 cleared, not stored", {colour, DepthStencil(kClear, kDontStore, kClear, kDontStore, VK_FORMAT_D16_UNORM)},
         twoDepth, {{1, kDepthStore}, {1, kDepthLoad}}},
        {"D16 used by subpasses 0 and 2, not 1",
         {colour, DepthStencil(kClear, kStore, kDontLoad, kDontStore, VK_FORMAT_D16_UNORM)},
         {{{0}, {}, 1}, {{0}, {}, kNoAttachment}, {{0}, {}, 1}}, {{1, kDepthStore}, {kNoAttachment, 0},
                                                                  {1, kDepthLoad | kDepthStore}}},
        {"D32 loaded and stored", {colour, DepthStencil(kLoad, kStore, kDontLoad, kDontStore, VK_FORMAT_D32_SFLOAT)},
         twoDepth, {{1, kDepthLoad | kDepthStore}, {1, kDepthLoad | kDepthStore}}},
        {"D32 read by subpass 1 as an input attachment",
         {colour, DepthStencil(kClear, kDontStore, kDontLoad, kDontStore, VK_FORMAT_D32_SFLOAT)},
         {{{0}, {}, 1}, {{0}, {1}, kNoAttachment}}, {{1, kDepthStore}, {kNoAttachment, 0}}},
        {"S8 cleared and stored", {colour, DepthStencil(kDontLoad, kDontStore, kClear, kStore, VK_FORMAT_S8_UINT)},
         twoDepth, {{1, kStencilStore}, {1, kStencilLoad | kStencilStore}}},
        {"S8 neither loaded nor stored",
         {colour, DepthStencil(kDontLoad, kDontStore, kDontLoad, kDontStore, VK_FORMAT_S8_UINT)}, twoDepth,
         {{1, kStencilStore}, {1, kStencilLoad}}},
    });
}

// Subpasses merged into one hardware pass: the pass applies the application's load ops once and
// its store ops once, to the depth/stencil attachment of whichever of its subpasses has one (a
// later subpass without one leaves it attached); a subpass with another depth/stencil attachment
// starts a hardware pass of its own, since one pass loads and stores one, and so does a subpass
// that reads the pass's depth/stencil attachment as an input attachment, which it samples from
// memory, where the pass writes it only at its end.
TEST_F(MergedLoaderHardwarePassTest, DepthAndStencilAreLoadedAndStoredOnceByTheApplicationsOps) {
    const VkAttachmentDescription colour = Colour(kClear, kStore);
    const VkAttachmentDescription clearStore = DepthStencil(kClear, kStore, kClear, kStore);
    ExpectDepthStencilKicks({
        {"cleared, not stored", {colour, DepthStencil(kClear, kDontStore, kClear, kDontStore)},
         {{{0}, {}, 1}, {{0}, {}, 1}}, {{1, 0}}},
        {"cleared and stored", {colour, clearStore}, {{{0}, {}, 1}, {{0}, {}, 1}}, {{1, kStores}}},
        {"loaded and stored", {colour, DepthStencil(kLoad, kStore, kLoad, kStore)}, {{{0}, {}, 1}, {{0}, {}, 1}},
         {{1, kLoads | kStores}}},
        {"used by subpass 0 only", {colour, clearStore}, {{{0}, {}, 1}, {{0}, {}, kNoAttachment}}, {{1, kStores}}},
        {"used by subpass 1 only", {colour, clearStore}, {{{0}, {}, kNoAttachment}, {{0}, {}, 1}}, {{1, kStores}}},
        {"another attachment in subpass 1", {colour, clearStore, clearStore}, {{{0}, {}, 1}, {{0}, {}, 2}},
         {{1, kStores}, {2, kStores}}},
        {"another attachment in subpass 1, the first again in subpass 2",
         {colour, DepthStencil(kClear, kDontStore, kClear, kDontStore), clearStore},
         {{{0}, {}, 1}, {{0}, {}, 2}, {{0}, {}, 1}}, {{1, kStores}, {2, kStores}, {1, kLoads}}},
        {"read by subpass 1 as an input attachment", {colour, DepthStencil(kClear, kDontStore, kClear, kDontStore)},
         {{{0}, {}, 1}, {{0}, {1}, kNoAttachment}}, {{1, kStores}, {kNoAttachment, 0}}},
        {"D16 read by subpass 1 as an input attachment beside its own use",
         {colour, DepthStencil(kClear, kDontStore, kDontLoad, kDontStore, VK_FORMAT_D16_UNORM)},
         {{{0}, {}, 1}, {{0}, {1}, 1}}, {{1, kDepthStore}, {1, kDepthLoad}}},
    });
}

// A colour attachment that subpasses 0 and 2 write and subpass 1 does not: the first hardware
// pass clears it and its end-of-tile program stores it, although the application does not store
// it; the third loads it, sampling the view as the framebuffer's reload object does, rather than
// clearing it again.
TEST_F(LoaderHardwarePassTest, AColourAttachmentIsCarriedPastAHardwarePassThatDoesNotUseIt) {
    ASSERT_NO_FATAL_FAILURE(
        MakeSubpasses({Colour(kClear, kDontStore), Colour(kClear, kStore)}, {{{0}, {}}, {{1}, {}}, {{0}, {}}}));
    VkClearValue red{};
    red.color = {{1.0f, 0.0f, 0.0f, 1.0f}};
    const std::vector<TA_KICK_DATA> kicks = RecordAndSubmit(3, {red});
    ASSERT_EQ(kicks.size(), 3u);
    EXPECT_EQ(EndOfTileStores(kicks[0], 0), (std::vector<uint32_t>{1, 1, 0}));  // slot 0, attachment 0
    EXPECT_EQ(BackgroundBlock(kicks[0].aui32BackgroundObject, 1), (std::vector<uint32_t>{0xFF0000FFu}));  // red
    EXPECT_EQ(EndOfTileStores(kicks[1], 1), (std::vector<uint32_t>{1, 1, 0}));  // slot 0, attachment 1
    const std::vector<uint32_t> loaded = BackgroundBlock(kicks[2].aui32BackgroundObject, 8);
    EXPECT_EQ(loaded, BackgroundBlock(kicks[2].aui32SPMBackgroundObject, 8));
    EXPECT_NE(loaded, BackgroundBlock(kicks[1].aui32SPMBackgroundObject, 8));  // another view's words
}

// Over a render area that does not cover the depth/stencil attachment, its clear is drawn by the
// first hardware pass that uses it, into that pass's own stream (a state update and a draw, before
// the three terminate words), and that pass's kick loads around it; a later pass that uses it
// loads what the first stored and draws nothing. A pass without it draws no clear for it and
// neither loads nor stores it. Depth-only and stencil-only formats do the same with their aspect.
TEST_F(LoaderHardwarePassTest, APartialAreaDepthStencilClearIsDrawnByTheFirstHardwarePassThatUsesIt) {
    const VkAttachmentDescription colour = Colour(kClear, kStore);
    const VkAttachmentDescription clearStore = DepthStencil(kClear, kStore, kClear, kStore);
    constexpr size_t kTerminateWords = 3, kClearWords = 2 + 7;
    const VkAttachmentDescription d16 = DepthStencil(kClear, kStore, kDontLoad, kDontStore, VK_FORMAT_D16_UNORM);
    const VkAttachmentDescription s8 = DepthStencil(kDontLoad, kDontStore, kClear, kStore, VK_FORMAT_S8_UINT);
    const KickDepthStencil none{kNoAttachment, 0};
    const struct {
        const char* what;
        std::vector<VkAttachmentDescription> attachments;
        std::vector<PassSubpass> subpasses;
        std::vector<size_t> clears;  // drawn clears per kick
        std::vector<KickDepthStencil> kicks;
    } cases[] = {
        {"first used by subpass 1", {colour, clearStore}, {{{0}, {}, kNoAttachment}, {{0}, {}, 1}}, {0, 1},
         {none, {1, kLoads | kStores}}},
        {"used by subpasses 0 and 1", {colour, clearStore}, {{{0}, {}, 1}, {{0}, {}, 1}}, {1, 0},
         {{1, kLoads | kStores}, {1, kLoads | kStores}}},
        {"another attachment in subpass 1", {colour, clearStore, clearStore}, {{{0}, {}, 1}, {{0}, {}, 2}}, {1, 1},
         {{1, kLoads | kStores}, {2, kLoads | kStores}}},
        {"D16 first used by subpass 1", {colour, d16}, {{{0}, {}, kNoAttachment}, {{0}, {}, 1}}, {0, 1},
         {none, {1, kDepthLoad | kDepthStore}}},
        {"S8 used by subpasses 0 and 1", {colour, s8}, {{{0}, {}, 1}, {{0}, {}, 1}}, {1, 0},
         {{1, kStencilLoad | kStencilStore}, {1, kStencilLoad | kStencilStore}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(MakeSubpasses(c.attachments, c.subpasses));
        const std::vector<TA_KICK_DATA> kicks =
            RecordAndSubmit(static_cast<uint32_t>(c.subpasses.size()), {}, {{8, 0}, {56, 32}});
        ASSERT_EQ(kicks.size(), c.clears.size());
        for (size_t h = 0; h < kicks.size(); ++h) {
            SCOPED_TRACE("hardware pass " + std::to_string(h));
            const CsWalk walk = WalkControlStream(kicks[h].ui64VDMControlStreamAddr, CsIsVDMEnd);
            ASSERT_TRUE(walk.ended) << walk.error;
            EXPECT_EQ(walk.words.size(), kTerminateWords + c.clears[h] * kClearWords);
            // Drawn or stored before: loaded, and stored with what lies outside the area.
            ExpectKickDepthStencil(kicks[h], c.kicks[h], c.attachments);
        }
    }
}

// A colour attachment whose load op clears it and that a subpass reads as an input attachment, the
// first to use it, is cleared before it is read: the kick's load op clears its slot (after the
// subpass's colour attachment) with its clear colour, and the end-of-tile program stores it.
TEST_F(LoaderHardwarePassTest, AnAttachmentFirstReadAsAnInputIsClearedByTheKick) {
    ASSERT_NO_FATAL_FAILURE(MakeSubpasses({Colour(kClear, kStore), Colour(kClear, kStore)}, {{{0}, {1}}}));
    VkClearValue clears[2]{};
    clears[0].color = {{1.0f, 0.0f, 0.0f, 1.0f}};
    clears[1].color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    const std::vector<TA_KICK_DATA> kicks = RecordAndSubmit(1, {clears[0], clears[1]});
    ASSERT_EQ(kicks.size(), 1u);
    // Red, then green, each packed as R8G8B8A8 from red in the low byte.
    EXPECT_EQ(BackgroundBlock(kicks[0].aui32BackgroundObject, 2), (std::vector<uint32_t>{0xFF0000FFu, 0xFF00FF00u}));
    EXPECT_EQ(kicks[0].aui32ClearColour[1], 0xFF00FF00u);  // slot 1 on chip at output register 1
    EXPECT_EQ(EndOfTileStores(kicks[0], 0), (std::vector<uint32_t>{1, 2, 0}));  // both slots stored
}

namespace {

// A multisampled colour attachment resolved into a single-sampled one, which a later subpass draws
// (an overlay over the resolved scene) or reads as an input attachment. Each subpass here is a
// hardware pass of its own, merged or not: the one after the resolve renders at another sample
// count or uses what the resolve writes, which the pass that resolves writes only at its end.
std::vector<ColourCase> ResolveTargetCases() {
    const VkAttachmentDescription scene = Colour(kClear, kDontStore, VK_SAMPLE_COUNT_4_BIT);
    const std::vector<PassSubpass> resolveThenDraw = {{{0}, {}, kNoAttachment, {1}}, {{1}, {}}};
    const KickColour resolve{{0}, {}, 4, {{1, 0}}};
    return {
        {"the target cleared", {scene, Colour(kClear, kStore)}, resolveThenDraw, {resolve, {{}, {1}, 1, {{1, 0}}}}},
        {"the target loaded", {scene, Colour(kLoad, kStore)}, resolveThenDraw, {resolve, {{}, {1}, 1, {{1, 0}}}}},
        {"the target not loaded, beside an attachment the overlay clears",
         {scene, Colour(kDontLoad, kStore), Colour(kClear, kDontStore)},
         {{{0}, {}, kNoAttachment, {1}}, {{2, 1}, {}}}, {resolve, {{2}, {1}, 1, {{1, 1}}}}},
        {"the target read as an input attachment", {scene, Colour(kClear, kDontStore), Colour(kClear, kStore)},
         {{{0}, {}, kNoAttachment, {1}}, {{2}, {1}}}, {resolve, {{2}, {}, 1, {{2, 0}}}}},
        {"resolved by subpass 1, drawn by subpass 2, which reads what subpass 0 drew",
         {scene, Colour(kClear, kStore), Colour(kClear, kDontStore)},
         {{{2}, {}}, {{0}, {}, kNoAttachment, {1}}, {{1}, {2}}},
         {{{2}, {}, 1, {{2, 0}}}, resolve, {{}, {1}, 1, {{1, 0}}}}},
        {"resolved by subpass 1, drawn by subpass 2 beside what subpass 0 drew",
         {scene, Colour(kDontLoad, kStore), Colour(kClear, kDontStore)},
         {{{2}, {}}, {{0}, {}, kNoAttachment, {1}}, {{2, 1}, {}}},
         {{{2}, {}, 1, {{2, 0}}}, resolve, {{}, {2, 1}, 1, {{1, 1}}}}},
        {"resolved by subpass 1, loaded and drawn by subpass 2", {scene, Colour(kLoad, kStore), Colour(kClear, kStore)},
         {{{2}, {}}, {{0}, {}, kNoAttachment, {1}}, {{1, 2}, {}}},
         {{{2}, {}, 1, {{2, 0}}}, resolve, {{}, {1, 2}, 1, {{1, 0}, {2, 1}}}}},
        {"one subpass", {scene, Colour(kDontLoad, kStore)}, {{{0}, {}, kNoAttachment, {1}}}, {resolve}},
    };
}

}  // namespace

// The resolve is the target's first use: the pass that resolves writes it, and a later pass loads
// it, whatever the target's load op, rather than clearing it again or leaving it undefined. The
// end-of-tile program that resolves is given the source's sample count, whether or not it stores
// the source.
TEST_F(LoaderHardwarePassTest, AResolveTargetIsLoadedByTheHardwarePassesAfterTheResolve) {
    ExpectColourKicks(ResolveTargetCases());
}

// The same with subpasses merged.
TEST_F(MergedLoaderHardwarePassTest, AResolveTargetIsLoadedByTheHardwarePassesAfterTheResolve) {
    ExpectColourKicks(ResolveTargetCases());
}

// A hardware pass stores a colour attachment that a later one uses, whatever its store op, and
// otherwise keeps the application's store op, also when it is the last of several passes to use
// the attachment: what nobody reads again is not written to memory.
TEST_F(LoaderHardwarePassTest, AColourAttachmentIsStoredOnlyForALaterPassOrByItsStoreOp) {
    const VkAttachmentDescription scene = Colour(kClear, kDontStore, VK_SAMPLE_COUNT_4_BIT);
    ExpectColourKicks({
        {"two attachments not stored, the second read by subpass 1",
         {Colour(kClear, kDontStore), Colour(kClear, kDontStore), Colour(kClear, kStore)},
         {{{0, 1}, {}}, {{2}, {1}}}, {{{0, 1}, {}, 1, {{1, 1}}}, {{2}, {}, 1, {{2, 0}}}}},
        {"a multisampled attachment carried to the subpass that resolves it", {scene, Colour(kDontLoad, kStore)},
         {{{0}, {}}, {{0}, {}, kNoAttachment, {1}}}, {{{0}, {}, 4, {{0, 0}}}, {{}, {0}, 4, {{1, 0}}}}},
        {"an attachment drawn by subpasses 0 and 1 and stored", {Colour(kClear, kStore)}, {{{0}, {}}, {{0}, {}}},
         {{{0}, {}, 1, {{0, 0}}}, {{}, {0}, 1, {{0, 0}}}}},
        {"nothing stored by the last pass", {Colour(kClear, kDontStore)}, {{{0}, {}}, {{0}, {}}},
         {{{0}, {}, 1, {{0, 0}}}, {{}, {0}, 0, kNothingWritten}}},
    });
}

// A single-sampled attachment whose load op clears it, read as an input attachment by a
// multisampled subpass, the first to use it, takes no slot of that subpass's pass (whose slots
// share one sample count): it is read from memory, neither cleared nor stored by the kick.
TEST_F(LoaderHardwarePassTest, AMultisampledSubpassReadsAnInputAttachmentItIsFirstToUseFromMemory) {
    ExpectColourKicks({
        {"a 4-sample colour attachment", {Colour(kClear, kStore, VK_SAMPLE_COUNT_4_BIT), Colour(kClear, kStore)},
         {{{0}, {1}}}, {{{0}, {}, 4, {{0, 0}}}}},
    });
}

// Subpasses merged: a subpass starts a hardware pass of its own when it renders at another sample
// count than the pass, reads what an earlier subpass of the pass resolves into (also at the same
// sample count), or draws into a slot that one resolves from (the pass writes its resolves only at
// its end); those passes carry colour as separate subpasses do. Subpasses at one sample count that
// resolve last share a pass, which clears each slot once and writes only the resolve.
TEST_F(MergedLoaderHardwarePassTest, ResolvesAndSampleCountsDecideWhichSubpassesShareAHardwarePass) {
    const VkAttachmentDescription scene = Colour(kClear, kDontStore, VK_SAMPLE_COUNT_4_BIT);
    const KickColour resolve{{0}, {}, 4, {{1, 0}}};
    ExpectColourKicks({
        {"resolved by subpass 0, read by subpass 1 at the same sample count",
         {scene, Colour(kClear, kDontStore), Colour(kClear, kStore, VK_SAMPLE_COUNT_4_BIT)},
         {{{0}, {}, kNoAttachment, {1}}, {{2}, {1}}}, {resolve, {{2}, {}, 4, {{2, 0}}}}},
        {"sample counts mixed", {Colour(kClear, kStore, VK_SAMPLE_COUNT_4_BIT), Colour(kClear, kStore)},
         {{{0}, {}}, {{1}, {}}}, {{{0}, {}, 4, {{0, 0}}}, {{1}, {}, 1, {{1, 0}}}}},
        {"drawn again after subpass 0 resolved it", {scene, Colour(kDontLoad, kStore)},
         {{{0}, {}, kNoAttachment, {1}}, {{0}, {}}}, {{{0}, {}, 4, {{0, 0}, {1, 0}}}, {{}, {0}, 0, kNothingWritten}}},
        {"drawn by subpass 0, drawn and resolved by subpass 1", {scene, Colour(kDontLoad, kStore)},
         {{{0}, {}}, {{0}, {}, kNoAttachment, {1}}}, {resolve}},
        {"a second attachment cleared by subpass 1", {Colour(kClear, kStore), Colour(kClear, kStore)},
         {{{0}, {}}, {{1, 0}, {}}}, {{{0}, {}, 1, {{0, 0}, {1, 1}}, 1}}},
    });
}
