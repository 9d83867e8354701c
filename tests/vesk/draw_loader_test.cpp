// Draws and dispatches recorded through the Khronos loader and submitted: a render pass with a
// graphics pipeline record, vertex and index buffers and a descriptor set records several draws
// with changing state, and the kick trace shows the TA kick with the state words and programs its
// stream points at; a compute pipeline record's direct and indirect dispatches are walked to their
// end by the simulated firmware. The pipeline records are the test's (see pipeline_records.h):
// their handles are their addresses, as every non-dispatchable handle of the driver is.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/device.h"
#include "loader_fixture.h"
#include "spirv_file.h"
#include "pipeline_records.h"
#include "svcbridge_test.h"
#include "temp_dir.h"

namespace {

class LoaderDrawTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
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
        VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 4096,
                                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                     VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                                 VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        ASSERT_EQ(vkCreateBuffer(device_, &binfo, nullptr, &buffer_), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device_, buffer_, &req);
        VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        ASSERT_EQ(vkAllocateMemory(device_, &minfo, nullptr, &memory_), VK_SUCCESS);
        ASSERT_EQ(vkBindBufferMemory(device_, buffer_, memory_, 0), VK_SUCCESS);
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
            if (framebuffer_) vkDestroyFramebuffer(device_, framebuffer_, nullptr);
            if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
            if (view_) vkDestroyImageView(device_, view_, nullptr);
            if (image_) vkDestroyImage(device_, image_, nullptr);
            if (imageMemory_) vkFreeMemory(device_, imageMemory_, nullptr);
            if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
            if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
            if (memory_) vkFreeMemory(device_, memory_, nullptr);
            if (descriptorPool_) vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
            if (layout_) vkDestroyPipelineLayout(device_, layout_, nullptr);
            if (setLayout_) vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        }
        records_.reset();
        LoaderDeviceFixture::TearDown();
    }
    PIPELINE_LAYOUT* Layout() const { return reinterpret_cast<PIPELINE_LAYOUT*>(layout_); }
    static VkPipeline H(void* p) { return reinterpret_cast<VkPipeline>(p); }

    void MakePass() {
        VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                                VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SHARING_MODE_EXCLUSIVE,
                                0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        ASSERT_EQ(vkCreateImage(device_, &iinfo, nullptr, &image_), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device_, image_, &req);
        VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        ASSERT_EQ(vkAllocateMemory(device_, &minfo, nullptr, &imageMemory_), VK_SUCCESS);
        ASSERT_EQ(vkBindImageMemory(device_, image_, imageMemory_, 0), VK_SUCCESS);
        VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image_, VK_IMAGE_VIEW_TYPE_2D,
                                    VK_FORMAT_R8G8B8A8_UNORM, {}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        ASSERT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &view_), VK_SUCCESS);
        VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                    VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                    VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_GENERAL};
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0,
                                 nullptr};
        VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 1, &sub, 0,
                                     nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &pass_), VK_SUCCESS);
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 1, &view_, 64, 64, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &framebuffer_), VK_SUCCESS);
    }
    void Submit() {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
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
        EXPECT_NE(t.find(": 68000600 00000003\n"), std::string::npos);  // the triangle draw's index list
        EXPECT_NE(t.find(": 68000100 00000004\n"), std::string::npos);  // the line draw's
        EXPECT_NE(t.find("state words at"), std::string::npos);
        EXPECT_NE(t.find("uniform program code at"), std::string::npos);
        EXPECT_NE(t.find("vertex program code at"), std::string::npos);
        EXPECT_NE(t.find("indirect draw program code at"), std::string::npos);
        EXPECT_EQ(t.find("<not mapped>"), std::string::npos) << t;
    return t;
    }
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
    VkRenderPass pass_ = VK_NULL_HANDLE;
    VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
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
    VkShaderModule modules[2] = {};
    const char* paths[2] = {GRAPHICS_VERT_SPV, GRAPHICS_FRAG_SPV};
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint32_t> words = ReadSpirvFile(paths[i]);
        VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                       words.data()};
        ASSERT_EQ(vkCreateShaderModule(device_, &minfo, nullptr, &modules[i]), VK_SUCCESS);
    }
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, modules[0],
         "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, modules[1],
         "main", nullptr}};
    const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attributes[3] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                             {1, 0, VK_FORMAT_R8G8B8A8_SINT, 0},
                                                             {2, 0, VK_FORMAT_R8G8B8A8_UINT, 4}};
    const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr,
                                                  0, 1, &binding, 3, attributes};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                              VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
    const VkViewport viewport{0, 0, 64, 64, 0, 1};
    const VkRect2D scissor{{0, 0}, {64, 64}};
    const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &viewport, 1, &scissor};
    const VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                    nullptr, 0, VK_FALSE, VK_FALSE, VK_POLYGON_MODE_FILL,
                                                    VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE, VK_FALSE, 0, 0, 0,
                                                    1.0f};
    const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
                                                  nullptr, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0.0f, nullptr,
                                                  VK_FALSE, VK_FALSE};
    const VkPipelineColorBlendAttachmentState blend{VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                    VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                    VK_BLEND_OP_ADD, 0xF};
    const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                                 nullptr, 0, VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {0, 0, 0, 0}};
    const VkDynamicState lineWidth = VK_DYNAMIC_STATE_LINE_WIDTH;
    const VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &lineWidth};
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vi;
    info.pInputAssemblyState = &ia;
    info.pViewportState = &vp;
    info.pRasterizationState = &rs;
    info.pMultisampleState = &ms;
    info.pColorBlendState = &cb;
    info.layout = layout_;
    info.renderPass = pass_;
    VkPipeline triangles = VK_NULL_HANDLE, lines = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &triangles), VK_SUCCESS);
    ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    info.pDynamicState = &dyn;
    ASSERT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &lines), VK_SUCCESS);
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
    vkDestroyPipeline(device_, triangles, nullptr);
    vkDestroyPipeline(device_, lines, nullptr);
    for (VkShaderModule m : modules) vkDestroyShaderModule(device_, m, nullptr);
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
