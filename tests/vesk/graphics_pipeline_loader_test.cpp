// Graphics pipelines as a real client makes them: through the Khronos loader, from glslang's
// SPIR-V, against a render pass with colour and depth/stencil attachments. Each case of the
// tables changes one part of the fixed-function state; the pipeline record, its shader state and
// what the back end was given are read back through the stand-ins.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "android_test.h"
#include "coefficient_words.h"
#include "compile_time_words.h"
#include "glsl_module.h"
#include "core/device.h"
#include "core/format.h"
#include "core/pipeline.h"
#include "core/render_pass.h"
#include "ffshader/pfo.h"
#include "ignored_states.h"
#include "loader_fixture.h"
#include "pds/doz_pds.h"
#include "spirv_file.h"
#include "svcbridge_test.h"
#include "vsc_isa.h"
#include "vsc_test.h"

namespace {

// Every part of a create info, with the state of a plain opaque triangle pipeline.
struct Desc {
    std::vector<VkVertexInputBindingDescription> bindings{{0, 16, VK_VERTEX_INPUT_RATE_VERTEX}};
    std::vector<VkVertexInputAttributeDescription> attributes{{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                              {1, 0, VK_FORMAT_R8G8B8A8_SINT, 0},
                                                              {2, 0, VK_FORMAT_R8G8B8A8_UINT, 0}};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                              VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
    VkViewport viewport{0, 0, 64, 32, 0, 1};
    VkRect2D scissor{{1, 2}, {30, 20}};
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1, &viewport,
                                         1, &scissor};
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                              nullptr,
                                              0,
                                              VK_FALSE,
                                              VK_FALSE,
                                              VK_POLYGON_MODE_FILL,
                                              VK_CULL_MODE_BACK_BIT,
                                              VK_FRONT_FACE_CLOCKWISE,
                                              VK_FALSE,
                                              0.5f,
                                              2.0f,
                                              0.25f,
                                              1.0f};
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
                                            nullptr,
                                            0,
                                            VK_SAMPLE_COUNT_1_BIT,
                                            VK_FALSE,
                                            0.0f,
                                            nullptr,
                                            VK_FALSE,
                                            VK_FALSE};
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO,
                                             nullptr,
                                             0,
                                             VK_FALSE,
                                             VK_FALSE,
                                             VK_COMPARE_OP_NEVER,
                                             VK_FALSE,
                                             VK_FALSE,
                                             {},
                                             {},
                                             0.0f,
                                             1.0f};
    std::vector<VkPipelineColorBlendAttachmentState> blend{
        {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
         VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF},
        {VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
         VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}};
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
                                           nullptr,
                                           0,
                                           VK_FALSE,
                                           VK_LOGIC_OP_COPY,
                                           0,
                                           nullptr,
                                           {0.125f, 0.25f, 0.5f, 1.0f}};
    std::vector<VkDynamicState> dynamic;
    bool hasDepthStencil = true;
    bool hasColourBlend = true;
    bool hasMultisample = true;
    bool hasViewport = true;
    bool hasFragment = true;
    bool hasTessellationStages = false;  // control and evaluation stages of the vertex module
    const VkPipelineTessellationStateCreateInfo* tess = nullptr;
    uint32_t subpass = 0;
    VkShaderModule vertex = VK_NULL_HANDLE;    // the fixture's shaders when null
    VkShaderModule fragment = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;  // the fixture's when null

    // Views of the vectors above; valid while the Desc lives and is not changed.
    VkPipelineVertexInputStateCreateInfo vi{};
    VkPipelineDynamicStateCreateInfo dyn{};
    VkPipelineShaderStageCreateInfo stages[4]{};
};

class GraphicsPipelineTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        suballocs_ = SvcTestLiveHandles("suballoc");
        shaders_ = VscTestLiveShaders();
        // Errors and warnings are written, so that the tests read the driver's reports.
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");
        LoaderDeviceFixture::SetUp();
        vert_ = Module(GRAPHICS_VERT_SPV);
        frag_ = Module(GRAPHICS_FRAG_SPV);
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayout_), VK_SUCCESS);
        VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout_,
                                          1, &push};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout_), VK_SUCCESS);
        renderPass_ = RenderPass({VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16});
    }
    void TearDown() override {
        for (VkRenderPass rp : renderPasses_) vkDestroyRenderPass(device_, rp, nullptr);
        vkDestroyPipelineLayout(device_, layout_, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        vkDestroyShaderModule(device_, vert_, nullptr);
        vkDestroyShaderModule(device_, frag_, nullptr);
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
        SvcTestClearFaults();
        VscTestClearFaults();
        // Nothing the pipelines made is left.
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs_);
        EXPECT_EQ(VscTestLiveShaders(), shaders_);
    }
    using LoaderDeviceFixture::Module;
    VkShaderModule Module(const char* path) const { return Module(ReadSpirvFile(path)); }
    // A shader of tests/vesk/shaders built at build time: "<shader>.spv" plain, or
    // "<shader>.<definition>.spv".
    VkShaderModule ShapeModule(const std::string& name) const {
        return Module((std::string(SHAPES_SPV_DIR) + "/" + name).c_str());
    }
    // One subpass writing the colour attachments in order, with a depth/stencil attachment last.
    VkRenderPass RenderPass(const std::vector<VkFormat>& colours) {
        std::vector<VkAttachmentDescription> attachments;
        std::vector<VkAttachmentReference> refs;
        for (VkFormat f : colours) {
            refs.push_back({static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
            attachments.push_back({0, f, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                   VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        }
        VkAttachmentReference depth{static_cast<uint32_t>(attachments.size()),
                                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back({0, VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                               VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_CLEAR,
                               VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL});
        VkSubpassDescription subpass{0,       VK_PIPELINE_BIND_POINT_GRAPHICS,
                                     0,       nullptr,
                                     static_cast<uint32_t>(refs.size()), refs.data(),
                                     nullptr, &depth,
                                     0,       nullptr};
        VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                    static_cast<uint32_t>(attachments.size()), attachments.data(), 1, &subpass, 0,
                                    nullptr};
        VkRenderPass rp = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateRenderPass(device_, &info, nullptr, &rp), VK_SUCCESS);
        renderPasses_.push_back(rp);
        return rp;
    }
    VkGraphicsPipelineCreateInfo Info(Desc& d, VkRenderPass rp = VK_NULL_HANDLE) const {
        d.vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0,
                static_cast<uint32_t>(d.bindings.size()), d.bindings.data(),
                static_cast<uint32_t>(d.attributes.size()), d.attributes.data()};
        d.dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0,
                 static_cast<uint32_t>(d.dynamic.size()), d.dynamic.data()};
        d.cb.attachmentCount = static_cast<uint32_t>(d.blend.size());
        d.cb.pAttachments = d.blend.data();
        uint32_t stageCount = 0;
        const auto stage = [&](VkShaderStageFlagBits bit, VkShaderModule module) {
            d.stages[stageCount++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, bit, module,
                                      "main", nullptr};
        };
        stage(VK_SHADER_STAGE_VERTEX_BIT, d.vertex ? d.vertex : vert_);
        if (d.hasFragment) stage(VK_SHADER_STAGE_FRAGMENT_BIT, d.fragment ? d.fragment : frag_);
        if (d.hasTessellationStages) {
            stage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, vert_);
            stage(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, vert_);
        }
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = stageCount;
        info.pStages = d.stages;
        info.pVertexInputState = &d.vi;
        info.pInputAssemblyState = &d.ia;
        info.pTessellationState = d.tess;
        info.pViewportState = d.hasViewport ? &d.vp : nullptr;
        info.pRasterizationState = &d.rs;
        info.pMultisampleState = d.hasMultisample ? &d.ms : nullptr;
        info.pDepthStencilState = d.hasDepthStencil ? &d.ds : nullptr;
        info.pColorBlendState = d.hasColourBlend ? &d.cb : nullptr;
        info.pDynamicState = d.dynamic.empty() ? nullptr : &d.dyn;
        info.layout = d.layout ? d.layout : layout_;
        info.renderPass = rp ? rp : renderPass_;
        info.subpass = d.subpass;
        return info;
    }
    VkResult Create(Desc& d, VkPipeline* pipeline, VkPipelineCache cache = VK_NULL_HANDLE,
                    VkRenderPass rp = VK_NULL_HANDLE) {
        const VkGraphicsPipelineCreateInfo info = Info(d, rp);
        *pipeline = reinterpret_cast<VkPipeline>(uintptr_t{0xBAD});
        return vkCreateGraphicsPipelines(device_, cache, 1, &info, nullptr, pipeline);
    }
    VkPipeline Make(Desc& d, VkPipelineCache cache = VK_NULL_HANDLE, VkRenderPass rp = VK_NULL_HANDLE) {
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline, cache, rp), VK_SUCCESS);
        return pipeline;
    }
    // Creates the pipeline, which must be made with nothing logged, and gives the programs its
    // compiles handed the back end.
    std::vector<VscRecordedProgram> CreateQuietly(Desc& d, VkPipeline* pipeline, VkRenderPass rp = VK_NULL_HANDLE) {
        VscTestClearRecordedPrograms();
        AndroidLogClear();
        EXPECT_EQ(Create(d, pipeline, VK_NULL_HANDLE, rp), VK_SUCCESS);
        for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << "logged: " << r.text;
        return VscTestRecordedPrograms();
    }
    static const GRAPHICS_PIPELINE* Record(VkPipeline pipeline) {
        return reinterpret_cast<const GRAPHICS_PIPELINE*>(pipeline);
    }
    // What a pipeline's fragment program was built into: its operations (OperationWords), the
    // compile-time words of its stage and its gather program's code; empty where the pipeline or
    // the program is missing.
    struct FragmentBuild {
        bool pipeline = false, program = false;
        std::vector<std::vector<uint32_t>> operations;
        std::map<uint32_t, uint32_t> compileTimeWords;
        std::vector<uint8_t> gatherCode;
    };
    // Creates the pipeline quietly, reads its fragment program, and destroys the pipeline and the
    // fragment module.
    FragmentBuild BuildFragment(Desc& d, VkRenderPass rp = VK_NULL_HANDLE);
    static bool Logged(const std::string& text) {
        for (const AndroidLogRecord& r : AndroidLogCaptured()) {
            if (r.text == text) return true;
        }
        return false;
    }

    int suballocs_ = 0;
    int shaders_ = 0;
    VkShaderModule vert_ = VK_NULL_HANDLE;
    VkShaderModule frag_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    std::vector<VkRenderPass> renderPasses_;
};

// The fragment stage takes what the device reports per stage where it differs from what a compute
// stage shows: 14 uniform buffers also when the shader reads the sample mask (for which the front
// end gives the GPU target a uniform of its own, which may take the fifteenth constant buffer a
// stage reads), and 16 input attachments, each read through a subpass input of its own. A
// seventeenth input attachment is refused before anything is lowered, with the count and the
// limit named.
TEST_F(GraphicsPipelineTest, TheFragmentStageTakesItsReportedUniformBuffersAndInputAttachments) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const uint32_t ubos = props.limits.maxPerStageDescriptorUniformBuffers;
    const uint32_t inputs = props.limits.maxPerStageDescriptorInputAttachments;
    ASSERT_EQ(ubos, 14u);
    ASSERT_EQ(inputs, 16u);

    // Binding 0 the vertex shader's block; 1 the fragment shader's blocks; 2 on its inputs.
    std::vector<VkDescriptorSetLayoutBinding> bindings = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, ubos, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    for (uint32_t i = 0; i <= inputs; ++i) {
        bindings.push_back({2 + i, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    }
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout(bindings, &setLayout, &layout, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));

    // A subpass reading attachments 0-15 as its input attachments 0-15 (as many as a subpass
    // has), writing none; formats of four kinds in turn, so that reads of different attachments
    // differ.
    const VkFormat kFormats[4] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_UINT,
                                  VK_FORMAT_R8G8B8A8_SINT};
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> refs;
    for (uint32_t i = 0; i < inputs; ++i) {
        attachments.push_back({0, kFormats[i % 4], VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD,
                               VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                               VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
        refs.push_back({i, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    }
    const VkSubpassDescription subpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<uint32_t>(refs.size()),
                                       refs.data(), 0, nullptr, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rpinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                  static_cast<uint32_t>(attachments.size()), attachments.data(), 1, &subpass, 0,
                                  nullptr};
    VkRenderPass inputPass = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &rpinfo, nullptr, &inputPass), VK_SUCCESS);
    renderPasses_.push_back(inputPass);

    std::string blocks = "#version 450\nlayout(set = 0, binding = 1) uniform U { vec4 v; } u[" +
                         std::to_string(ubos) + "];\nlayout(location = 0) out vec4 colour;\nvoid main() {\n"
                         "    vec4 sum = vec4(float(gl_SampleMaskIn[0]));\n";
    for (uint32_t i = 0; i < ubos; ++i) blocks += "    sum += u[" + std::to_string(i) + "].v;\n";
    blocks += "    colour = sum;\n}\n";
    const auto readingInputs = [](uint32_t n) {
        std::string text = "#version 450\n";
        for (uint32_t i = 0; i < n; ++i) {
            text += "layout(input_attachment_index = " + std::to_string(i) + ", set = 0, binding = " +
                    std::to_string(2 + i) + ") uniform subpassInput in" + std::to_string(i) + ";\n";
        }
        text += "void main() {\n    vec4 sum = vec4(0.0);\n";
        for (uint32_t i = 0; i < n; ++i) text += "    sum += subpassLoad(in" + std::to_string(i) + ");\n";
        return text + "    if (sum.x > 0.5) discard;\n}\n";
    };
    const struct {
        const char* what;
        std::string source;
        bool inputPass;
        const char* refusal;  // "" when the pipeline is made
    } cases[] = {
        {"uniform buffers with the sample mask read", blocks, false, ""},
        {"input attachments", readingInputs(inputs), true, ""},
        {"an input attachment more", readingInputs(inputs + 1), true,
         "SPIR-V compile refused: the shader uses 17 input attachments; a stage takes at most 16 "
         "(maxPerStageDescriptorInputAttachments)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desc d;
        d.layout = layout;
        d.fragment = Module(CompileGlsl(c.source, "frag"));
        ASSERT_NE(d.fragment, VK_NULL_HANDLE);
        if (c.inputPass) d.blend.clear();
        VscTestClearRecordedPrograms();
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = Create(d, &pipeline, VK_NULL_HANDLE, c.inputPass ? inputPass : VK_NULL_HANDLE);
        if (*c.refusal) {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_TRUE(Logged(c.refusal));
            pipeline = VK_NULL_HANDLE;
        } else {
            EXPECT_EQ(result, VK_SUCCESS);
            for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << "logged: " << r.text;
        }
        if (!*c.refusal && !c.inputPass) {
            // The constant buffers the fragment program reads.
            std::set<uint32_t> buffers;
            for (const VscRecordedProgram& p : VscTestRecordedPrograms()) {
                if (p.params.eShaderType != 0) continue;
                for (const VARIDEX_INST& i : p.instructions) {
                    for (const VDX_REGISTER& r : i.asSrc) {
                        if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer < VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15)
                            buffers.insert(r.ui32ConstBuffer);
                    }
                }
            }
            // Whatever the sample mask takes, the blocks are read from a constant buffer each.
            std::set<uint32_t> blockBuffers;
            for (uint32_t b = 0; b < ubos; ++b) blockBuffers.insert(b);
            EXPECT_TRUE(std::includes(buffers.begin(), buffers.end(), blockBuffers.begin(), blockBuffers.end()));
            EXPECT_LE(buffers.size(), size_t{ubos + 1});
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
    }

    // An array of subpass inputs reads input attachment InputAttachmentIndex + element with each
    // element: the fragment program of one array of 16 is that of the 16 variables above.
    const auto fragmentProgram = [&](const std::string& source, VkPipelineLayout over) {
        Desc d;
        d.layout = over;
        d.fragment = Module(CompileGlsl(source, "frag"));
        d.blend.clear();
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline, VK_NULL_HANDLE, inputPass), VK_SUCCESS);
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
        std::vector<std::vector<uint32_t>> code;
        for (const VscRecordedProgram& p : VscTestRecordedPrograms()) {
            if (p.params.eShaderType != 0) continue;
            for (const VARIDEX_INST& i : p.instructions) {
                std::vector<uint32_t> words = {i.eOpCode, i.sDest.uNum, i.sDest.eType};
                for (const VDX_REGISTER& r : i.asSrc) words.insert(words.end(), {r.uNum, r.eType, r.ui32ConstBuffer});
                code.push_back(words);
            }
            code.push_back(p.staticConsts);  // the literals the instructions read
        }
        return code;
    };
    const VkDescriptorSetLayoutBinding arrayBindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, inputs, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayout arraySetLayout = VK_NULL_HANDLE;
    VkPipelineLayout arrayLayout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(arrayBindings), std::end(arrayBindings)}, &arraySetLayout,
                                         &arrayLayout, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
    std::string array = "#version 450\nlayout(input_attachment_index = 0, set = 0, binding = 2) uniform "
                        "subpassInput in_[" + std::to_string(inputs) + "];\nvoid main() {\n    vec4 sum = vec4(0.0);\n";
    for (uint32_t i = 0; i < inputs; ++i) array += "    sum += subpassLoad(in_[" + std::to_string(i) + "]);\n";
    array += "    if (sum.x > 0.5) discard;\n}\n";
    const auto separate = fragmentProgram(readingInputs(inputs), layout);
    EXPECT_FALSE(separate.empty());
    EXPECT_EQ(fragmentProgram(array, arrayLayout), separate);
    vkDestroyPipelineLayout(device_, arrayLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, arraySetLayout, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A fragment stage's resources are its descriptors beside the colour attachments its subpass
// writes, as Vulkan counts them against maxPerStageResources (samplers alone aside): with 2 and
// with 8 colour attachments (an unused reference writes none), as many combined image samplers as
// the rest are taken with nothing logged, and one more is refused before anything is lowered,
// with the descriptors and attachments named. The vertex stage counts no attachment.
TEST_F(GraphicsPipelineTest, TheFragmentStageCountsItsSubpassColourAttachmentsAmongItsResources) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const uint32_t resources = props.limits.maxPerStageResources;
    ASSERT_EQ(props.limits.maxColorAttachments, 8u);
    ASSERT_GE(props.limits.maxPerStageDescriptorSamplers, resources);  // what combined samplers reach
    const std::vector<VkFormat> eight(8, VK_FORMAT_R8G8B8A8_UNORM);
    const VkRenderPass two = renderPass_;  // two colour attachments and a depth/stencil one
    const VkRenderPass all = RenderPass(eight);
    // Eight references of which three are VK_ATTACHMENT_UNUSED: five attachments written.
    VkRenderPass five = VK_NULL_HANDLE;
    {
        std::vector<VkAttachmentDescription> attachments;
        std::vector<VkAttachmentReference> refs;
        for (uint32_t i = 0; i < 8; ++i) {
            const bool unused = i == 1 || i == 4 || i == 6;
            refs.push_back({unused ? VK_ATTACHMENT_UNUSED : static_cast<uint32_t>(attachments.size()),
                            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
            if (unused) continue;
            attachments.push_back({0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                   VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        }
        const VkSubpassDescription subpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 8, refs.data(),
                                           nullptr, nullptr, 0, nullptr};
        const VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                          static_cast<uint32_t>(attachments.size()), attachments.data(), 1, &subpass,
                                          0, nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &five), VK_SUCCESS);
        renderPasses_.push_back(five);
    }
    std::vector<VkDescriptorSetLayoutBinding> bindings = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, resources, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout(bindings, &setLayout, &layout, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
    const auto sampling = [](uint32_t n) {
        std::string text = "#version 450\nlayout(set = 0, binding = 1) uniform sampler2D t[" + std::to_string(n) +
                           "];\nlayout(location = 0) out vec4 colour;\nvoid main() {\n    vec4 sum = vec4(0.0);\n";
        for (uint32_t i = 0; i < n; ++i) text += "    sum += textureLod(t[" + std::to_string(i) + "], vec2(0.5), 0.0);\n";
        return text + "    colour = sum;\n}\n";
    };
    const auto refusal = [&](uint32_t descriptors, uint32_t attachments) {
        return "SPIR-V compile refused: the shader uses " + std::to_string(descriptors) +
               " descriptors beside the subpass's " + std::to_string(attachments) +
               " colour attachments; a stage takes at most " + std::to_string(resources) + " (maxPerStageResources)";
    };
    const struct {
        const char* what;
        VkRenderPass pass;
        uint32_t attachments, samplers;
        std::string refusal;  // "" when the pipeline is made
    } cases[] = {
        {"two attachments", two, 2, resources - 2, ""},
        {"two attachments and a sampler more", two, 2, resources - 1, refusal(resources - 1, 2)},
        {"eight attachments", all, 8, resources - 8, ""},
        {"eight attachments and a sampler more", all, 8, resources - 7, refusal(resources - 7, 8)},
        {"five of eight references used", five, 5, resources - 5, ""},
        {"five of eight references used and a sampler more", five, 5, resources - 4, refusal(resources - 4, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desc d;
        d.layout = layout;
        d.fragment = Module(CompileGlsl(sampling(c.samplers), "frag"));
        ASSERT_NE(d.fragment, VK_NULL_HANDLE);
        d.blend.resize(c.pass == two ? 2 : 8, d.blend[0]);
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = Create(d, &pipeline, VK_NULL_HANDLE, c.pass);
        if (c.refusal.empty()) {
            EXPECT_EQ(result, VK_SUCCESS);
            for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << "logged: " << r.text;
        } else {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_TRUE(Logged(c.refusal)) << c.refusal;
            pipeline = VK_NULL_HANDLE;
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
    }
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

TEST_F(GraphicsPipelineTest, PipelineFromGlslangShadersIsBuiltEndToEnd) {
    VscTestClearRecordedPrograms();
    Desc d;
    VkPipeline pipeline = Make(d);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 2u);  // fragment, then vertex
    const GRAPHICS_PIPELINE* p = Record(pipeline);
    EXPECT_EQ(p->sObject.eType, OBJECT_TYPE_GRAPHICS_PIPELINE);
    EXPECT_EQ(reinterpret_cast<VkPipelineLayout>(p->psLayout), layout_);
    const SHADER_STATE* s = p->psShaderState;
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->bCompute);
    EXPECT_FALSE(s->bCompilePending);
    EXPECT_EQ(s->ui32RefCount, 1u);
    for (int stage = 0; stage < 2; ++stage) {
        ASSERT_TRUE(s->asStage[stage].sCode.bDevice) << stage;
        EXPECT_NE(SvcTestDevAddrToHost(MemoryDevAddr(&s->asStage[stage].sCode)), nullptr);
    }
    for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
        EXPECT_TRUE(s->asVertexAttribProgram[v].bDevice) << v;
        EXPECT_GT(s->asVertexAttribProgramInfo[v].ui32CodeSize, 0u) << v;
    }
    EXPECT_TRUE(s->asStage[1].sPrimaryPDSProgram.bDevice);
    EXPECT_GT(s->ui32SerialisedSize, SHADER_STATE_RECORD_BYTES);
    // Four perspective and four flat full-precision scalars besides the position: 16 + 8 x 4
    // bytes, kind 16 f = 4 (byte 0) and kind 64 f = 4 (byte 1).
    EXPECT_EQ(s->ui32VertexOutputSize, 48u);
    EXPECT_EQ(s->aui32VaryingCounts[0], 0x0404u);
    EXPECT_EQ(s->aui32VaryingCounts[1], 0u);
    EXPECT_EQ(s->aui32VaryingCounts[2], 0u);
    // The shader writes colour; opaque blending and full write masks read no destination.
    EXPECT_EQ(s->ui32FragmentMode, 4u);
    EXPECT_TRUE(s->sCoefficientProgram.bDevice);
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// A two-component attribute feeding a vec4 input is padded with (0, 1): the padding values come
// from the vertex stage's compile-time buffer of static constants.
TEST_F(GraphicsPipelineTest, PaddedAttributesReadTheirConstantsFromTheCompileTimeBuffer) {
    Desc d;
    d.attributes[0].format = VK_FORMAT_R32G32_SFLOAT;
    VkPipeline pipeline = Make(d);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    const PIPELINE_STAGE_STATE& st = Record(pipeline)->psShaderState->asStage[0];
    // One buffer: the static constants zero, float one, integer one.
    ASSERT_EQ(st.ui32CompileTimeBufferCount, 1u);
    ASSERT_GE(st.asCompileTimeBuffer[0].ui32Size, 16u);
    const auto* w = static_cast<const uint32_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&st.asCompileTimeBuffer[0])));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{0, 0x3F800000u, 1, 0}));
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// Gathers make their samplers records of their own; the back end loads, besides the four state
// words of each, the words its sampler record and the gather ask for (the compare word of the
// depth sampler, the two gather words), and pipeline creation writes one gather program per
// duplicated sampler from those loads: groups 0-2 and 5 for the depth sampler's words and group
// 3 and 4 for the gather words, read back here as the GPU reads the stage's gather code.
TEST_F(GraphicsPipelineTest, GathersReachTheGatherProgramsOfTheCompileTimeBuffer) {
    const VkDescriptorSetLayoutBinding bindings[3] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout,
                                         {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
    VkShaderModule gather = Module(GATHER_FRAG_SPV);
    std::swap(frag_, gather);
    std::swap(layout_, layout);
    Desc d;
    VkPipeline pipeline = Make(d);
    std::swap(frag_, gather);
    std::swap(layout_, layout);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);

    const PIPELINE_STAGE_STATE& st = Record(pipeline)->psShaderState->asStage[1];
    ASSERT_TRUE(st.sGatherSamplerCode.bDevice);
    const auto* code = static_cast<const uint8_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&st.sGatherSamplerCode)));
    ASSERT_NE(code, nullptr);
    struct Group {
        uint32_t source, dest;
        bool end;
    };
    std::vector<Group> groups;
    VSCLibraryInit();
    for (uint32_t at = 0; at < st.sGatherSamplerCode.ui32Size;) {
        VSC_INSTRUCTION_GROUP g;
        VSCInitInstructionGroup(&g);
        const int32_t n = VSCDisassembleInstructionGroup(code + at, st.sGatherSamplerCode.ui32Size - at, &g, nullptr);
        ASSERT_GT(n, 0);
        const uint32_t s = g.asSources[3].sOperand.ui32Bank == 4 ? 3 : 2;
        groups.push_back({g.asSources[s].sOperand.ui32Number, g.asDests[0].sOperand.ui32Number,
                          (g.ui32Flags & VSC_GROUP_FLAG_END) != 0});
        at += static_cast<uint32_t>(n);
    }
    // The depth sampler (driver sampler 0): r0 its four words, then the compare word r1 = r0 + 4
    // and the gather words r3 = r0 + 5, r4 = r0 + 6; A and B its layout registers. The colour
    // sampler (1): q0, then q3 = q0 + 4 and q4 = q0 + 5.
    ASSERT_EQ(groups.size(), 11u);
    const uint32_t* pairs = reinterpret_cast<const PIPELINE_LAYOUT*>(layout)->asStage[1].psSamplerEntries;
    const uint32_t first = groups[0].source - pairs[0];
    const uint32_t r0 = groups[0].dest, q0 = groups[6].dest;
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {first + pairs[0], r0},     {r0 + 1, r0 + 1}, {r0 + 1, r0 + 1}, {r0 + 3, r0 + 5},
        {r0 + 3, r0 + 6},           {first + pairs[1], r0 + 4},
        {first + pairs[2], q0},     {q0 + 1, q0 + 1}, {q0 + 1, q0 + 1}, {q0 + 3, q0 + 4},
        {q0 + 3, q0 + 5}};
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].source, expected[i].first) << i;
        EXPECT_EQ(groups[i].dest, expected[i].second) << i;
        EXPECT_EQ(groups[i].end, i + 1 == groups.size()) << i;
    }
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, gather, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// ---- Depth and stencil ------------------------------------------------------------------------

struct DepthStencilCase {
    const char* name;
    bool present;
    VkBool32 depthTest, depthWrite;
    VkCompareOp depthOp;
    VkBool32 stencilTest;
    VkStencilOpState front, back;
    uint32_t depthWord, frontWord, backWord;
};

const VkStencilOpState kKeepAlways{VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS,
                                   0x0F, 0xF0, 3};
// failOp KEEP, passOp REPLACE, depthFailOp INCREMENT_AND_CLAMP, compareOp EQUAL.
const VkStencilOpState kFrontReplace{VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                     VK_COMPARE_OP_EQUAL, 0x11, 0x22, 0x33};
// failOp ZERO, passOp KEEP, depthFailOp DECREMENT_AND_WRAP, compareOp NEVER.
const VkStencilOpState kBackWrap{VK_STENCIL_OP_ZERO, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_DECREMENT_AND_WRAP,
                                 VK_COMPARE_OP_NEVER, 0x44, 0x55, 0x66};

const DepthStencilCase kDepthStencilCases[] = {
    {"no state", false, VK_FALSE, VK_FALSE, VK_COMPARE_OP_NEVER, VK_FALSE, kKeepAlways, kKeepAlways, 0, 0, 0},
    {"both tests off", true, VK_FALSE, VK_TRUE, VK_COMPARE_OP_LESS, VK_FALSE, kFrontReplace, kBackWrap, 0x002E0000,
     0x0E000000, 0x0E000000},
    {"less, writes on", true, VK_TRUE, VK_TRUE, VK_COMPARE_OP_LESS, VK_FALSE, kKeepAlways, kKeepAlways, 0x00020000,
     0x0E000000, 0x0E000000},
    {"less, writes off", true, VK_TRUE, VK_FALSE, VK_COMPARE_OP_LESS, VK_FALSE, kKeepAlways, kKeepAlways,
     0x00220000, 0x0E000000, 0x0E000000},
    {"always, writes on", true, VK_TRUE, VK_TRUE, VK_COMPARE_OP_ALWAYS, VK_FALSE, kKeepAlways, kKeepAlways,
     0x000E0000, 0x0E000000, 0x0E000000},
    {"stencil ops", true, VK_TRUE, VK_TRUE, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_TRUE, kFrontReplace, kBackWrap,
     0x000C0000, 0x041A0000, 0x00780000},
    {"stencil keep always", true, VK_FALSE, VK_FALSE, VK_COMPARE_OP_NEVER, VK_TRUE, kKeepAlways, kKeepAlways,
     0x002E0000, 0x0E000000, 0x0E000000},
};

TEST_F(GraphicsPipelineTest, DepthAndStencilStatesGiveTheirWords) {
    for (const DepthStencilCase& c : kDepthStencilCases) {
        Desc d;
        d.hasDepthStencil = c.present;
        d.ds.depthTestEnable = c.depthTest;
        d.ds.depthWriteEnable = c.depthWrite;
        d.ds.depthCompareOp = c.depthOp;
        d.ds.stencilTestEnable = c.stencilTest;
        d.ds.front = c.front;
        d.ds.back = c.back;
        VkPipeline pipeline = Make(d);
        ASSERT_NE(pipeline, VK_NULL_HANDLE) << c.name;
        const GRAPHICS_PIPELINE* p = Record(pipeline);
        EXPECT_EQ(p->ui32ISPFrontDepthWord, c.depthWord) << c.name;
        EXPECT_EQ(p->ui32ISPFrontStencilWord, c.frontWord) << c.name;
        EXPECT_EQ(p->ui32ISPBackStencilWord, c.backWord) << c.name;
        // The static stencil values are the state's whatever the test enables.
        const uint32_t front[3] = {c.present ? c.front.compareMask : 0, c.present ? c.front.writeMask : 0,
                                   c.present ? c.front.reference : 0};
        const uint32_t back[3] = {c.present ? c.back.compareMask : 0, c.present ? c.back.writeMask : 0,
                                  c.present ? c.back.reference : 0};
        EXPECT_EQ(p->sStencilFront.ui32CompareMask, front[0]) << c.name;
        EXPECT_EQ(p->sStencilFront.ui32WriteMask, front[1]) << c.name;
        EXPECT_EQ(p->sStencilFront.ui32Reference, front[2]) << c.name;
        EXPECT_EQ(p->sStencilBack.ui32CompareMask, back[0]) << c.name;
        EXPECT_EQ(p->sStencilBack.ui32WriteMask, back[1]) << c.name;
        EXPECT_EQ(p->sStencilBack.ui32Reference, back[2]) << c.name;
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// ---- Dynamic state ------------------------------------------------------------------------------

struct DynamicCase {
    std::vector<VkDynamicState> dynamic;
    uint32_t mask;
};

const DynamicCase kDynamicCases[] = {
    {{}, 0xFFFFFFFFu},
    {{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_STENCIL_REFERENCE}, 0xFFFFFEFEu},
    {{VK_DYNAMIC_STATE_VIEWPORT}, 0xFFFFFFFEu},
    {{VK_DYNAMIC_STATE_SCISSOR}, 0xFFFFFFFDu},
    {{VK_DYNAMIC_STATE_LINE_WIDTH}, 0xFFFFFFFBu},
    {{VK_DYNAMIC_STATE_DEPTH_BIAS}, 0xFFFFFFF7u},
    {{VK_DYNAMIC_STATE_BLEND_CONSTANTS}, 0xFFFFFFEFu},
    {{VK_DYNAMIC_STATE_DEPTH_BOUNDS}, 0xFFFFFFDFu},
    {{VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK}, 0xFFFFFFBFu},
    {{VK_DYNAMIC_STATE_STENCIL_WRITE_MASK}, 0xFFFFFF7Fu},
    {{VK_DYNAMIC_STATE_STENCIL_REFERENCE}, 0xFFFFFEFFu},
    {{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_DEPTH_BIAS,
      VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_DEPTH_BOUNDS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
      VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE},
     0xFFFFFE00u},
};

TEST_F(GraphicsPipelineTest, EachDynamicStateClearsItsBitAndKeepsNoStaticValue) {
    for (const DynamicCase& c : kDynamicCases) {
        Desc d;
        d.dynamic = c.dynamic;
        d.ds.front = kFrontReplace;
        d.ds.back = kBackWrap;
        VkPipeline pipeline = Make(d);
        ASSERT_NE(pipeline, VK_NULL_HANDLE) << std::hex << c.mask;
        const GRAPHICS_PIPELINE* p = Record(pipeline);
        EXPECT_EQ(p->ui32StaticStateMask, c.mask);
        const auto isStatic = [&](VkDynamicState s) { return (c.mask >> s) & 1u; };
        // The counts are kept in every case; the values only when static.
        EXPECT_EQ(p->ui32ViewportCount, 1u);
        EXPECT_EQ(p->ui32ScissorCount, 1u);
        EXPECT_EQ(p->asViewports[0].width, isStatic(VK_DYNAMIC_STATE_VIEWPORT) ? 64.0f : 0.0f) << std::hex << c.mask;
        EXPECT_EQ(p->asViewports[0].height, isStatic(VK_DYNAMIC_STATE_VIEWPORT) ? 32.0f : 0.0f);
        EXPECT_EQ(p->asScissors[0].offset.y, isStatic(VK_DYNAMIC_STATE_SCISSOR) ? 2 : 0);
        EXPECT_EQ(p->asScissors[0].extent.width, isStatic(VK_DYNAMIC_STATE_SCISSOR) ? 30u : 0u);
        EXPECT_EQ(p->fLineWidth, isStatic(VK_DYNAMIC_STATE_LINE_WIDTH) ? 1.0f : 0.0f);
        EXPECT_EQ(p->fDepthBiasConstant, isStatic(VK_DYNAMIC_STATE_DEPTH_BIAS) ? 0.5f : 0.0f);
        EXPECT_EQ(p->fDepthBiasClamp, isStatic(VK_DYNAMIC_STATE_DEPTH_BIAS) ? 2.0f : 0.0f);
        EXPECT_EQ(p->fDepthBiasSlope, isStatic(VK_DYNAMIC_STATE_DEPTH_BIAS) ? 0.25f : 0.0f);
        EXPECT_EQ(p->afBlendConstants[1], isStatic(VK_DYNAMIC_STATE_BLEND_CONSTANTS) ? 0.25f : 0.0f);
        EXPECT_EQ(p->afBlendConstants[3], isStatic(VK_DYNAMIC_STATE_BLEND_CONSTANTS) ? 1.0f : 0.0f);
        EXPECT_EQ(p->sStencilFront.ui32CompareMask, isStatic(VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK) ? 0x11u : 0u);
        EXPECT_EQ(p->sStencilBack.ui32CompareMask, isStatic(VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK) ? 0x44u : 0u);
        EXPECT_EQ(p->sStencilFront.ui32WriteMask, isStatic(VK_DYNAMIC_STATE_STENCIL_WRITE_MASK) ? 0x22u : 0u);
        EXPECT_EQ(p->sStencilBack.ui32WriteMask, isStatic(VK_DYNAMIC_STATE_STENCIL_WRITE_MASK) ? 0x55u : 0u);
        EXPECT_EQ(p->sStencilFront.ui32Reference, isStatic(VK_DYNAMIC_STATE_STENCIL_REFERENCE) ? 0x33u : 0u);
        EXPECT_EQ(p->sStencilBack.ui32Reference, isStatic(VK_DYNAMIC_STATE_STENCIL_REFERENCE) ? 0x66u : 0u);
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// ---- Input assembly and rasterisation ----------------------------------------------------------

TEST_F(GraphicsPipelineTest, EveryTopologyAndRasterisationStateReachesTheRecord) {
    for (uint32_t t = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; t <= VK_PRIMITIVE_TOPOLOGY_PATCH_LIST; ++t) {
        for (VkBool32 restart : {VK_FALSE, VK_TRUE}) {
            Desc d;
            d.ia.topology = static_cast<VkPrimitiveTopology>(t);
            d.ia.primitiveRestartEnable = restart;
            VkPipeline pipeline = Make(d);
            ASSERT_NE(pipeline, VK_NULL_HANDLE) << t;
            EXPECT_EQ(Record(pipeline)->eTopology, t);
            EXPECT_EQ(Record(pipeline)->bPrimitiveRestart, restart);
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
    }
    struct RasterCase {
        VkCullModeFlags cull;
        VkFrontFace front;
        VkBool32 discard, bias;
    };
    const RasterCase cases[] = {
        {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FALSE, VK_FALSE},
        {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_CLOCKWISE, VK_FALSE, VK_TRUE},
        {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_TRUE, VK_FALSE},
        {VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_CLOCKWISE, VK_TRUE, VK_TRUE},
    };
    for (const RasterCase& c : cases) {
        Desc d;
        d.rs.cullMode = c.cull;
        d.rs.frontFace = c.front;
        d.rs.rasterizerDiscardEnable = c.discard;
        d.rs.depthBiasEnable = c.bias;
        VkPipeline pipeline = Make(d);
        ASSERT_NE(pipeline, VK_NULL_HANDLE) << c.cull;
        const GRAPHICS_PIPELINE* p = Record(pipeline);
        EXPECT_EQ(p->eCullMode, c.cull);
        EXPECT_EQ(p->bFrontFace, static_cast<uint32_t>(c.front));
        EXPECT_EQ(p->bRasterizerDiscard, c.discard);
        EXPECT_EQ(p->bDepthBiasEnable, c.bias);
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// ---- Refused states -----------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    void (*change)(Desc&);
    VkResult result;
    const char* message;
};

const VkPipelineTessellationStateCreateInfo kTessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO,
                                                          nullptr, 0, 3};

const RefusedCase kRefusedCases[] = {
    {"depth bounds", [](Desc& d) { d.ds.depthBoundsTestEnable = VK_TRUE; }, VK_ERROR_FEATURE_NOT_PRESENT,
     "PipelineAppendDepthStencil returned error [fffffff8]!"},
    {"depth op 8",
     [](Desc& d) {
         d.ds.depthTestEnable = VK_TRUE;
         d.ds.depthCompareOp = static_cast<VkCompareOp>(8);
     },
     VK_ERROR_FEATURE_NOT_PRESENT, "PipelineAppendDepthStencil returned error [fffffff8]!"},
    {"front fail op 8",
     [](Desc& d) {
         d.ds.stencilTestEnable = VK_TRUE;
         d.ds.front = kFrontReplace;
         d.ds.back = kBackWrap;
         d.ds.front.failOp = static_cast<VkStencilOp>(8);
     },
     VK_ERROR_FEATURE_NOT_PRESENT, "PipelineAppendDepthStencil returned error [fffffff8]!"},
    {"back compare op 9",
     [](Desc& d) {
         d.ds.stencilTestEnable = VK_TRUE;
         d.ds.front = kFrontReplace;
         d.ds.back = kBackWrap;
         d.ds.back.compareOp = static_cast<VkCompareOp>(9);
     },
     VK_ERROR_FEATURE_NOT_PRESENT, "PipelineAppendDepthStencil returned error [fffffff8]!"},
    {"line polygons", [](Desc& d) { d.rs.polygonMode = VK_POLYGON_MODE_LINE; }, VK_ERROR_FEATURE_NOT_PRESENT,
     "PipelineAppendRasterizerStaticState returned error [fffffff8]!"},
    {"tessellation",
     [](Desc& d) {
         d.hasTessellationStages = true;
         d.tess = &kTessellation;
     },
     VK_ERROR_FEATURE_NOT_PRESENT, "PipelineAppendTessState returned error [fffffff8]!"},
    {"blend factor 19",
     [](Desc& d) {
         d.blend[1].blendEnable = VK_TRUE;
         d.blend[1].dstAlphaBlendFactor = static_cast<VkBlendFactor>(19);
     },
     VK_ERROR_FEATURE_NOT_PRESENT, "PipelineAppendPFOCode returned error [fffffff8]!"},
    // The subpass count itself names no subpass.
    {"subpass 1 of 1", [](Desc& d) { d.subpass = 1; }, VK_ERROR_INITIALIZATION_FAILED,
     "PipelineSetupContext returned error [fffffffd]!"},
};

TEST_F(GraphicsPipelineTest, RefusedStatesFailThePipelineAndLeaveNothing) {
    const int suballocs = SvcTestLiveHandles("suballoc");
    const int shaders = VscTestLiveShaders();
    AndroidLogSetEcho(false);
    for (const RefusedCase& c : kRefusedCases) {
        AndroidLogClear();
        Desc d;
        c.change(d);
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline), c.result) << c.name;
        EXPECT_EQ(pipeline, VK_NULL_HANDLE) << c.name;
        EXPECT_TRUE(Logged(c.message)) << c.name;
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs) << c.name;
        EXPECT_EQ(VscTestLiveShaders(), shaders) << c.name;
    }
    AndroidLogSetEcho(true);
}

// ---- Blending, write masks, logic ops and multisampling -----------------------------------------

// The PFO code the fragment compile was given: the instructions behind the front end's program,
// compared with the list the generator makes of the expected state.
std::vector<VARIDEX_INST> GeneratedList(const PFO_STATE& state) {
    PFOProgram* program = PFOGenerateProgram(&state, PFO_OUTPUT_APPEND, nullptr);
    std::vector<VARIDEX_INST> out;
    if (!program) return out;
    for (VARIDEX_INST* i = program->psInstructions; i; i = i->psNext) {
        out.push_back(*i);
        out.back().psNext = out.back().psPrev = nullptr;
    }
    PFOFreeInstructions(program->psInstructions);
    program->psInstructions = nullptr;
    PFOFreeProgram(nullptr, program);
    return out;
}

bool EndsWith(const std::vector<VARIDEX_INST>& list, const std::vector<VARIDEX_INST>& tail) {
    if (tail.empty() || tail.size() > list.size()) return false;
    return std::memcmp(list.data() + (list.size() - tail.size()), tail.data(), tail.size() * sizeof(VARIDEX_INST)) == 0;
}

struct BlendCase {
    const char* name;
    std::vector<VkFormat> formats;
    std::vector<VkPipelineColorBlendAttachmentState> blend;
    VkBool32 logicOp;
    VkLogicOp op;
    VkBool32 alphaToCoverage;
    // The expected state: flags, then per attachment {format class, pixel format, blend word,
    // write mask, output flags}.
    uint32_t flags;
    std::vector<std::array<uint32_t, 5>> attachments;
    uint32_t fragmentMode;
};

constexpr VkPipelineColorBlendAttachmentState kOpaque{VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                      VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                      VK_BLEND_OP_ADD, 0xF};
constexpr VkPipelineColorBlendAttachmentState kAlphaBlend{
    VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0xF};
// Destination alpha factors on an attachment without alpha: ONE and ZERO.
constexpr VkPipelineColorBlendAttachmentState kDestinationAlpha{
    VK_TRUE, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_OP_SUBTRACT,
    VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MAX, 0xF};
constexpr VkPipelineColorBlendAttachmentState kMaskedRGB{VK_FALSE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO,
                                                         VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                                                         VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0x7};

// Pixel formats and classes: R8G8B8A8_UNORM 31 / class 1, R5G6B5_UNORM_PACK16 84 / class 1,
// R32_UINT 52 / class 9. Unsigned normalised formats clamp with 0x31; integer formats with 0.
const BlendCase kBlendCases[] = {
    {"opaque, two attachments", {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16}, {kOpaque, kOpaque},
     VK_FALSE, VK_LOGIC_OP_COPY, VK_FALSE, 0x1,
     {{1, 31, 0x00002100, 0xF, 0x31}, {1, 84, 0x00002100, 0xF, 0x31}}, 4},
    // SRC_ALPHA (4) and ONE_MINUS_SRC_ALPHA (5) for colour and alpha: 0x02948400.
    {"alpha blending", {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16}, {kAlphaBlend, kOpaque}, VK_FALSE,
     VK_LOGIC_OP_COPY, VK_FALSE, 0x1, {{1, 31, 0x02948400, 0xF, 0xB1}, {1, 84, 0x00002100, 0xF, 0x31}}, 2},
    // SUBTRACT (1) colour, MAX (4) alpha; DST_ALPHA -> ONE, ONE_MINUS_DST_ALPHA -> ZERO on R5G6B5.
    {"destination alpha without alpha",
     {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_R8G8B8A8_UNORM}, {kDestinationAlpha, kDestinationAlpha}, VK_FALSE,
     VK_LOGIC_OP_COPY, VK_FALSE, 0x1,
     {{1, 84, 0x00002181, 0xF, 0xB1}, {1, 31, 0x001C2681, 0xF, 0xB1}}, 2},
    {"write mask rgb", {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16}, {kMaskedRGB, kOpaque}, VK_FALSE,
     VK_LOGIC_OP_COPY, VK_FALSE, 0x1, {{1, 31, 0x00002100, 0x7, 0x31}, {1, 84, 0x00002100, 0xF, 0x31}}, 2},
    // Mode 2 with XOR (6) in bits 2-5; alpha to coverage is bit 10.
    {"logic xor, alpha to coverage", {VK_FORMAT_R32_UINT, VK_FORMAT_R8G8B8A8_UNORM}, {kOpaque, kOpaque}, VK_TRUE,
     VK_LOGIC_OP_XOR, VK_TRUE, 0x41A, {{9, 52, 0x00002100, 0xF, 0x00}, {1, 31, 0x00002100, 0xF, 0x31}}, 2},
};

// The PFO state pipeline creation makes of a case, its tile registers those of a subpass that
// starts its hardware pass.
PFO_STATE ExpectedPFOState(const BlendCase& c) {
    PFO_STATE expected{};
    expected.ui32AttachmentCount = static_cast<uint32_t>(c.attachments.size());
    expected.ui32Flags = c.flags;
    expected.ui32FirstTemp = 128;
    expected.ui32ConstBase = 128;
    for (size_t i = 0; i < c.attachments.size(); ++i) {
        PFO_ATTACHMENT_STATE& a = expected.asAttachment[i];
        a.ui32OutputReg = static_cast<uint32_t>(i);
        a.ui32TileReg = static_cast<uint32_t>(i);
        a.ui32FormatClass = c.attachments[i][0];
        a.ePixFmt = c.attachments[i][1];
        a.ui32Blend = c.attachments[i][2];
        a.ui32WriteMask = c.attachments[i][3];
        a.ui8OutputFlags = static_cast<uint8_t>(c.attachments[i][4]);
    }
    return expected;
}

TEST_F(GraphicsPipelineTest, BlendingWriteMasksAndLogicOpsGiveTheirPFOCode) {
    for (const BlendCase& c : kBlendCases) {
        Desc d;
        d.blend = c.blend;
        d.cb.logicOpEnable = c.logicOp;
        d.cb.logicOp = c.op;
        d.ms.alphaToCoverageEnable = c.alphaToCoverage;
        const VkRenderPass rp = RenderPass(c.formats);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = Make(d, VK_NULL_HANDLE, rp);
        ASSERT_NE(pipeline, VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(Record(pipeline)->psShaderState->ui32FragmentMode, c.fragmentMode) << c.name;
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 2u) << c.name;
        EXPECT_TRUE(EndsWith(programs[0].instructions, GeneratedList(ExpectedPFOState(c)))) << c.name;
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

TEST_F(GraphicsPipelineTest, MultisampleStateSetsTheFragmentCompileParameters) {
    struct Case {
        VkSampleCountFlagBits samples;
        VkBool32 alphaToCoverage, sampleShading;
        uint32_t mode, count, flags2;
    };
    // Flags2: 8 for the render-target set-up, 0x2000 when multisampled.
    const Case cases[] = {
        {VK_SAMPLE_COUNT_1_BIT, VK_TRUE, VK_FALSE, 1, 1, 0x8},
        {VK_SAMPLE_COUNT_4_BIT, VK_FALSE, VK_FALSE, 2, 4, 0x2008},
        {VK_SAMPLE_COUNT_4_BIT, VK_TRUE, VK_FALSE, 3, 4, 0x2008},
        {VK_SAMPLE_COUNT_2_BIT, VK_FALSE, VK_TRUE, 3, 2, 0x2008},
    };
    for (const Case& c : cases) {
        Desc d;
        d.ms.rasterizationSamples = c.samples;
        d.ms.alphaToCoverageEnable = c.alphaToCoverage;
        d.ms.sampleShadingEnable = c.sampleShading;
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = Make(d);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 2u);
        const VARIDEX_PROGRAM_PARAMS& fragment = programs[0].params;
        EXPECT_EQ(fragment.ui32SampleMode, c.mode) << c.samples;
        EXPECT_EQ(fragment.ui32SampleCount, c.count) << c.samples;
        EXPECT_EQ(fragment.ui32Flags2 & 0x2008u, c.flags2) << c.samples;
        EXPECT_NE(fragment.hMRTSetup, nullptr);
        // The vertex compile has neither.
        EXPECT_EQ(programs[1].params.ui32Flags2 & 0x2008u, 0u);
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// ---- Vertex input -------------------------------------------------------------------------------

TEST_F(GraphicsPipelineTest, EveryVertexFormatAndInstanceRateBindingsBuildAPipeline) {
    uint32_t formats = 0;
    for (uint32_t f = 1; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, static_cast<VkFormat>(f), &props);
        if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) continue;
        ++formats;
        Desc d;
        // The position from binding 0 per vertex, the integer attributes from binding 1 per instance.
        d.bindings = {{0, 32, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 8, VK_VERTEX_INPUT_RATE_INSTANCE}};
        d.attributes = {{0, 0, static_cast<VkFormat>(f), 4},
                        {1, 1, VK_FORMAT_R16G16B16A16_SINT, 0},
                        {2, 1, VK_FORMAT_R8G8B8A8_UINT, 4}};
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(Create(d, &pipeline), VK_SUCCESS) << f;
        const SHADER_STATE* s = Record(pipeline)->psShaderState;
        for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
            EXPECT_TRUE(s->asVertexAttribProgram[v].bDevice) << f << " variant " << v;
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
    EXPECT_GT(formats, 40u);
}

// The unpack code builder has no integer unpack of signed 10-bit channels, so the device offers no
// vertex buffers in that format; an application that uses it anyway has the pipeline refused, and
// the refusal leaves nothing behind.
TEST_F(GraphicsPipelineTest, TheVertexFormatWithoutUnpackCodeIsNotOfferedAndIsRefused) {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(gpu_, VK_FORMAT_A2R10G10B10_SINT_PACK32, &props);
    EXPECT_EQ(props.bufferFeatures, 0u);
    Desc d;
    d.bindings = {{0, 32, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 8, VK_VERTEX_INPUT_RATE_INSTANCE}};
    d.attributes = {{0, 0, VK_FORMAT_A2R10G10B10_SINT_PACK32, 4},
                    {1, 1, VK_FORMAT_R16G16B16A16_SINT, 0},
                    {2, 1, VK_FORMAT_R8G8B8A8_UINT, 4}};
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(Create(d, &pipeline), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
}

// A8B8G8R8_*_PACK32 is a 32-bit word with red in its low byte: in the memory of this little-endian
// device the bytes of R8G8B8A8, so its attributes are offered and unpacked exactly as those of the
// R8G8B8A8 format of the same kind (the vertex program the back end gets is the same), with no
// assert on the way.
TEST_F(GraphicsPipelineTest, PackedA8B8G8R8AttributesUnpackAsTheirR8G8B8A8Bytes) {
    const struct {
        VkFormat packed, bytes;
        uint32_t location;  // the shader's input of the kind: float, signed or unsigned
    } cases[] = {
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_R8G8B8A8_UNORM, 0},
        {VK_FORMAT_A8B8G8R8_SNORM_PACK32, VK_FORMAT_R8G8B8A8_SNORM, 0},
        {VK_FORMAT_A8B8G8R8_USCALED_PACK32, VK_FORMAT_R8G8B8A8_USCALED, 0},
        {VK_FORMAT_A8B8G8R8_SSCALED_PACK32, VK_FORMAT_R8G8B8A8_SSCALED, 0},
        {VK_FORMAT_A8B8G8R8_SINT_PACK32, VK_FORMAT_R8G8B8A8_SINT, 1},
        {VK_FORMAT_A8B8G8R8_UINT_PACK32, VK_FORMAT_R8G8B8A8_UINT, 2},
    };
    AndroidLogSetEcho(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packed);
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(gpu_, c.packed, &props);
        EXPECT_TRUE(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT);
        std::vector<VARIDEX_INST> vertex[2];
        for (int i = 0; i < 2; ++i) {
            Desc d;
            d.attributes[c.location].format = i == 0 ? c.packed : c.bytes;
            AndroidLogClear();
            VscTestClearRecordedPrograms();
            VkPipeline pipeline = Make(d);
            ASSERT_NE(pipeline, VK_NULL_HANDLE);
            for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << r.text;
            const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
            ASSERT_EQ(programs.size(), 2u);  // fragment, then vertex
            vertex[i] = programs[1].instructions;
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
        ASSERT_EQ(vertex[0].size(), vertex[1].size());
        EXPECT_EQ(std::memcmp(vertex[0].data(), vertex[1].data(), vertex[0].size() * sizeof(VARIDEX_INST)), 0);
    }
    AndroidLogSetEcho(true);
}

// What the device reports as the largest binding stride and attribute offset is what pipeline
// creation takes; one byte more is refused and leaves nothing.
TEST_F(GraphicsPipelineTest, TheReportedVertexInputLimitsAreWhatCreationAccepts) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const uint32_t stride = props.limits.maxVertexInputBindingStride;
    const uint32_t offset = props.limits.maxVertexInputAttributeOffset;
    EXPECT_EQ(stride, 65535u);
    EXPECT_EQ(offset, 65535u);
    const struct {
        uint32_t stride, offset;
        VkResult expected;
    } cases[] = {
        {stride, offset, VK_SUCCESS},
        {stride + 1, 0, VK_ERROR_FEATURE_NOT_PRESENT},
        {16, offset + 1, VK_ERROR_FEATURE_NOT_PRESENT},
    };
    for (const auto& c : cases) {
        Desc d;
        d.bindings = {{0, c.stride, VK_VERTEX_INPUT_RATE_VERTEX}};
        d.attributes = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, c.offset},
                        {1, 0, VK_FORMAT_R8G8B8A8_SINT, 0},
                        {2, 0, VK_FORMAT_R8G8B8A8_UINT, 0}};
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline), c.expected) << c.stride << " " << c.offset;
        if (c.expected != VK_SUCCESS) {
            EXPECT_EQ(pipeline, VK_NULL_HANDLE);
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// Shaders at the device's interface limits compile: an attribute at every location with the
// vertex and instance index, a varying at every location, every builtin fragment input, a colour
// output at every location and the depth. The back end gets every vertex input register the
// attributes and builtins take and each colour output at its location. A variable moved one
// location past the limit of its kind is refused before its stage reaches the back end.
TEST_F(GraphicsPipelineTest, ShadersAtTheInterfaceLimitsCompileAndOneLocationPastIsRefused) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const VkPhysicalDeviceLimits& limits = props.limits;
    // The shaders are written for these.
    const uint32_t attributes = 16, varyings = 32, colours = 8;
    ASSERT_EQ(limits.maxVertexInputAttributes, attributes);
    ASSERT_EQ(limits.maxVertexOutputComponents, varyings * 4);
    ASSERT_EQ(limits.maxFragmentInputComponents, varyings * 4);
    ASSERT_EQ(limits.maxFragmentOutputAttachments, colours);
    ASSERT_EQ(limits.maxColorAttachments, colours);
    const std::vector<uint32_t> vertexWords = ReadSpirvFile(LIMITS_VERT_SPV);
    const std::vector<uint32_t> fragmentWords = ReadSpirvFile(LIMITS_FRAG_SPV);
    constexpr uint32_t kInput = 1, kOutput = 3;
    const VkRenderPass rp = RenderPass(std::vector<VkFormat>(colours, VK_FORMAT_R8G8B8A8_UNORM));
    const struct {
        const char* what;
        bool fragmentStage;  // the stage whose variable moves
        uint32_t storage;
        uint32_t last;  // the location of the variable that moves to the next
        bool compiles;
    } cases[] = {
        {"every location taken", false, kInput, ~0u, true},
        {"an attribute one location past", false, kInput, attributes - 1, false},
        {"a vertex output one location past", false, kOutput, varyings - 1, false},
        {"a fragment input one location past", true, kInput, varyings - 1, false},
        {"a colour output one location past", true, kOutput, colours - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desc d;
        const auto moved = [&](const std::vector<uint32_t>& words) {
            return WithLocation(words, c.storage, c.last, c.last + 1);
        };
        d.vertex = Module(c.fragmentStage ? vertexWords : moved(vertexWords));
        d.fragment = Module(c.fragmentStage ? moved(fragmentWords) : fragmentWords);
        d.bindings = {{0, 16 * attributes, VK_VERTEX_INPUT_RATE_VERTEX}};
        d.attributes.clear();
        for (uint32_t i = 0; i < attributes; ++i) {
            const bool shifted = !c.fragmentStage && c.storage == kInput && i == c.last;
            d.attributes.push_back({shifted ? i + 1 : i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
        }
        d.blend.resize(colours, d.blend[0]);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = Create(d, &pipeline, VK_NULL_HANDLE, rp);
        std::set<uint32_t> vertexInputs, colourOutputs;
        for (const VscRecordedProgram& program : VscTestRecordedPrograms()) {
            for (const VARIDEX_INST& i : program.instructions) {
                for (const VDX_REGISTER& r : i.asSrc) {
                    if (r.eType == VDXREG_TYPE_VSINPUT) vertexInputs.insert(r.uNum);
                }
                if (i.sDest.eType == VDXREG_TYPE_OUTPUT) colourOutputs.insert(i.sDest.uNum);
            }
        }
        if (c.compiles) {
            ASSERT_EQ(result, VK_SUCCESS);
            std::set<uint32_t> expected;
            for (uint32_t r = 0; r < attributes + 2; ++r) expected.insert(r);
            EXPECT_EQ(vertexInputs, expected);
            expected.clear();
            for (uint32_t r = 0; r < colours + 1; ++r) expected.insert(r);  // the depth last
            EXPECT_EQ(colourOutputs, expected);
            vkDestroyPipeline(device_, pipeline, nullptr);
        } else {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(pipeline, VK_NULL_HANDLE);
            EXPECT_TRUE(c.fragmentStage ? colourOutputs.empty() : vertexInputs.empty());
        }
        vkDestroyShaderModule(device_, d.vertex, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
    }
}

// Varyings in located blocks on both sides link by location: the coefficient program iterates,
// for each fragment input register (one iterator per vec4 register of its input ranges, in the
// order the target gave them: b 0, d 4, c 8-15, a 16), the vertex output register of the member
// at the same location (a 4, b 8, d 12, c 16-23; the position 0-3), perspective at full precision.
TEST_F(GraphicsPipelineTest, VaryingsInLocatedBlocksLinkByLocation) {
    Desc d;
    d.vertex = Module(BLOCKS_VERT_SPV);
    d.fragment = Module(BLOCKS_FRAG_SPV);
    d.attributes = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}};
    VkPipeline pipeline = Make(d);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    const SHADER_STATE* s = Record(pipeline)->psShaderState;
    ASSERT_TRUE(s->sCoefficientProgram.bDevice);
    const uint64_t address =
        MemoryDevAddr(&s->sCoefficientProgram) + reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase;
    const auto* words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(address));
    ASSERT_NE(words, nullptr);
    const auto iterator = [](uint32_t vertexRegister, uint32_t destination) {
        const uint32_t v = vertexRegister - 3;
        return Iterator{(v << 9) | (v * 2) | 0x3010000u | 3u << 18, destination};
    };
    EXPECT_EQ(CoefficientIterators(std::vector<uint32_t>(words, words + s->sCoefficientProgram.ui32Size / 4),
                                   s->sCoefficientProgramInfo.ui32CodeSize),
              (std::vector<Iterator>{iterator(8, 0), iterator(12, 1), iterator(16, 2), iterator(20, 3),
                                     iterator(4, 4)}));
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, d.vertex, nullptr);
    vkDestroyShaderModule(device_, d.fragment, nullptr);
}

TEST_F(GraphicsPipelineTest, WithoutAFragmentStageOnlyTheVertexStageIsBuilt) {
    Desc d;
    d.hasFragment = false;
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Make(d);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 1u);
    const SHADER_STATE* s = Record(pipeline)->psShaderState;
    EXPECT_EQ(s->asStage[1].sCode.pCpuCopy, nullptr);
    EXPECT_EQ(s->asStage[1].sCode.ui32Size, 0u);
    EXPECT_FALSE(s->sCoefficientProgram.bDevice);
    EXPECT_FALSE(s->asStage[1].sPrimaryPDSProgram.bDevice);
    EXPECT_TRUE(s->asStage[0].sCode.bDevice);
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// ---- Caches, derivatives, several create infos --------------------------------------------------

TEST_F(GraphicsPipelineTest, ASecondCreationThroughACacheCompilesNothing) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    Desc d;
    VscTestClearRecordedPrograms();
    VkPipeline a = Make(d, cache);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 2u);
    VscTestClearRecordedPrograms();
    // Other static values share the compiled state; the record keeps its own.
    Desc other;
    other.ds.depthTestEnable = VK_TRUE;
    other.ds.depthWriteEnable = VK_TRUE;
    other.ds.depthCompareOp = VK_COMPARE_OP_LESS;
    other.viewport.width = 16;
    VkPipeline b = Make(other, cache);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 0u);
    ASSERT_NE(b, VK_NULL_HANDLE);
    EXPECT_EQ(Record(a)->psShaderState, Record(b)->psShaderState);
    EXPECT_EQ(Record(a)->psShaderState->ui32RefCount, 3u);  // the entry and two pipelines
    EXPECT_EQ(Record(b)->ui32ISPFrontDepthWord, 0x00020000u);
    EXPECT_EQ(Record(b)->asViewports[0].width, 16.0f);
    EXPECT_EQ(Record(a)->asViewports[0].width, 64.0f);
    // Another blend state is another key.
    Desc blended;
    blended.blend[0] = kAlphaBlend;
    VkPipeline c = Make(blended, cache);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 2u);
    EXPECT_NE(Record(c)->psShaderState, Record(a)->psShaderState);
    // So is a render pass whose colour attachments have other formats of the same size: the PFO
    // code packs into the format.
    const VkRenderPass integer = RenderPass({VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R5G6B5_UNORM_PACK16});
    VscTestClearRecordedPrograms();
    Desc same;
    VkPipeline e = Make(same, cache, integer);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 2u);
    EXPECT_NE(Record(e)->psShaderState, Record(a)->psShaderState);
    for (VkPipeline p : {a, b, c, e}) vkDestroyPipeline(device_, p, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
}

// A complete state in a cache that names a buffer or image its pipeline's layout lacks (as cache
// data may) is not used: the pipeline compiles a state of its own. The layout has one uniform
// buffer and no images for either stage.
TEST_F(GraphicsPipelineTest, ACachedStateNamingWhatTheLayoutLacksIsCompiledAgain) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    Desc d;
    VkPipeline first = Make(d, cache);
    ASSERT_NE(first, VK_NULL_HANDLE);
    SHADER_STATE* cached = Record(first)->psShaderState;
    vkDestroyPipeline(device_, first, nullptr);
    const struct {
        const char* name;
        uint32_t stage;
        VESK_PDS_CONST_MAP_ENTRY entry;  // given to the stage's uniform program
        BUFFER_LENGTH_ENTRY length;      // given to the stage's buffer lengths (divisor 0: none)
        bool fits;
    } cases[] = {
        {"vertex constant buffer 0", 0, {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER, 0}, {}, true},
        {"vertex constant buffer 1", 0, {1, 0, 0, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER, 0}, {}, false},
        {"fragment constant buffer 1", 1, {1, 0, 0, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER, 0}, {}, false},
        {"vertex length of buffer 0", 0, {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 0}, {0, 0, 4, 0, 0}, true},
        {"fragment length of buffer 1", 1, {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 0}, {1, 1, 4, 0, 0}, false},
        {"vertex texel count of image 0", 0, {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 0}, {2, 0, 4, 0, 0},
         false},
    };
    for (const auto& c : cases) {
        // The state is changed through arrays of the test's, and given back its own afterwards.
        PIPELINE_STAGE_STATE& stage = cached->asStage[c.stage];
        const PIPELINE_STAGE_STATE saved = stage;
        VESK_PDS_CONST_MAP_ENTRY entry = c.entry;
        BUFFER_LENGTH_ENTRY length = c.length;
        stage.sUniformProgramInfo.psConstMap = &entry;
        stage.sUniformProgramInfo.ui32ConstMapCount = 1;
        stage.psBufferLengths = &length;
        stage.ui32BufferLengthCount = length.ui32Divisor ? 1 : 0;
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = Make(d, cache);
        stage = saved;
        ASSERT_NE(pipeline, VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(Record(pipeline)->psShaderState == cached, c.fits) << c.name;
        EXPECT_EQ(VscTestRecordedPrograms().size(), c.fits ? 0u : 2u) << c.name;
        vkDestroyPipeline(device_, pipeline, nullptr);
        EXPECT_EQ(cached->ui32RefCount, 1u) << c.name;  // the cache's own
    }
    vkDestroyPipelineCache(device_, cache, nullptr);
}

TEST_F(GraphicsPipelineTest, DerivativesAndSeveralCreateInfosInOneCall) {
    Desc base, derived, refused;
    refused.rs.polygonMode = VK_POLYGON_MODE_POINT;
    VkGraphicsPipelineCreateInfo infos[3] = {Info(base), Info(derived), Info(refused)};
    infos[0].flags = VK_PIPELINE_CREATE_ALLOW_DERIVATIVES_BIT;
    infos[1].flags = VK_PIPELINE_CREATE_DERIVATIVE_BIT;
    infos[1].basePipelineIndex = 0;
    VkPipeline pipelines[3] = {};
    ASSERT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 2, infos, nullptr, pipelines), VK_SUCCESS);
    ASSERT_NE(pipelines[0], VK_NULL_HANDLE);
    ASSERT_NE(pipelines[1], VK_NULL_HANDLE);
    // A derivative compiles its own state.
    EXPECT_NE(Record(pipelines[0])->psShaderState, Record(pipelines[1])->psShaderState);
    vkDestroyPipeline(device_, pipelines[1], nullptr);
    // A failure keeps the pipelines before it and nulls those after it.
    infos[1] = infos[2];
    infos[2] = Info(derived);
    infos[2].flags = 0;
    VkPipeline more[3] = {};
    EXPECT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 3, infos, nullptr, more),
              VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_NE(more[0], VK_NULL_HANDLE);
    EXPECT_EQ(more[1], VK_NULL_HANDLE);
    EXPECT_EQ(more[2], VK_NULL_HANDLE);
    for (VkPipeline p : {pipelines[0], more[0]}) vkDestroyPipeline(device_, p, nullptr);
    EXPECT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 0, nullptr, nullptr, nullptr), VK_SUCCESS);
}

// ---- Failures at each step ----------------------------------------------------------------------

struct InjectedFault {
    const char* function;
    bool backEnd;  // a call of the shader back end; otherwise of the services
    VkResult result;
};

const InjectedFault kFaults[] = {
    {"LMCSRVSubAllocDeviceMemMIW", false, VK_ERROR_OUT_OF_DEVICE_MEMORY},
    {"LMCSRVAcquireCPUMappingMIW", false, VK_ERROR_MEMORY_MAP_FAILED},
    {"LMCVaridexCompileToHw", true, VK_ERROR_OUT_OF_HOST_MEMORY},
};

// Each fault is made to hit the nth call of its function, n = 1, 2, ... until creation no longer
// reaches it; every failed creation leaves no device memory, compiled shader or cache entry, and
// the same cache then compiles the pipeline.
TEST_F(GraphicsPipelineTest, AFailureAtEachStepLeavesNothingLive) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    AndroidLogSetEcho(false);
    for (const InjectedFault& f : kFaults) {
        for (uint32_t n = 1; n < 64; ++n) {
            VkPipelineCache cache = VK_NULL_HANDLE;
            ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
            const int suballocs = SvcTestLiveHandles("suballoc");
            const int mappings = SvcTestLiveHandles("cpu_mapping");
            const int shaders = VscTestLiveShaders();
            AndroidLogClear();
            if (f.backEnd) {
                VscTestFailCall(f.function, n);
            } else {
                SvcTestFailCall(f.function, n, LMCSRV_ERROR_OUT_OF_MEMORY);
            }
            Desc d;
            VkPipeline pipeline = VK_NULL_HANDLE;
            const VkResult result = Create(d, &pipeline, cache);
            SvcTestClearFaults();
            VscTestClearFaults();
            if (result == VK_SUCCESS) {
                vkDestroyPipeline(device_, pipeline, nullptr);
                vkDestroyPipelineCache(device_, cache, nullptr);
                EXPECT_GT(n, 1u) << f.function;  // every fault is reached at least once
                break;
            }
            EXPECT_LT(result, 0) << f.function << " " << n;
            EXPECT_EQ(pipeline, VK_NULL_HANDLE) << f.function << " " << n;
            EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs) << f.function << " " << n;
            EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings) << f.function << " " << n;
            EXPECT_EQ(VscTestLiveShaders(), shaders) << f.function << " " << n;
            bool reported = false;
            for (const AndroidLogRecord& r : AndroidLogCaptured()) {
                reported = reported || r.text.find(" returned error [") != std::string::npos;
            }
            EXPECT_TRUE(reported) << f.function << " " << n;
            size_t size = 0;
            ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, nullptr), VK_SUCCESS);
            EXPECT_EQ(size, 36u) << f.function << " " << n;  // no entry stays behind
            VkPipeline again = Make(d, cache);
            EXPECT_NE(again, VK_NULL_HANDLE) << f.function << " " << n;
            vkDestroyPipeline(device_, again, nullptr);
            vkDestroyPipelineCache(device_, cache, nullptr);
        }
    }
    AndroidLogSetEcho(true);
}

// The allocation callbacks of the call are used for the pipeline object: when they fail, the call
// fails with nothing made.
TEST_F(GraphicsPipelineTest, AFailedObjectAllocationCreatesNothing) {
    VkAllocationCallbacks failing{};
    failing.pfnAllocation = [](void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; };
    failing.pfnReallocation = [](void*, void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; };
    failing.pfnFree = [](void*, void*) {};
    Desc d;
    const VkGraphicsPipelineCreateInfo info = Info(d);
    VkPipeline pipeline = reinterpret_cast<VkPipeline>(uintptr_t{0xBAD});
    VscTestClearRecordedPrograms();
    EXPECT_EQ(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, &failing, &pipeline),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(VscTestRecordedPrograms().size(), 0u);
}

// Every step of a stage's compile that can refuse it logs why, as a compute stage's compile does,
// before the step of pipeline creation reports its failure: the front end reading the SPIR-V, the
// completion of the program it made, the back end's compile, and the compile-time buffers.
TEST_F(GraphicsPipelineTest, EachRefusedCompileStepLogsItsReason) {
    // Set 0: sixteen uniform buffers, so that a stage can name its sixteenth.
    std::vector<VkDescriptorSetLayoutBinding> uniforms;
    for (uint32_t b = 0; b < 16; ++b) {
        uniforms.push_back({b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    }
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 16,
                                          uniforms.data()};
    VkDescriptorSetLayout sixteen = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &sixteen), VK_SUCCESS);
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &sixteen, 1, &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout), VK_SUCCESS);
    std::vector<uint32_t> notSpirv = ReadSpirvFile(GRAPHICS_FRAG_SPV);
    notSpirv[0] = 0;  // the magic number
    const VkShaderModule broken = Module(notSpirv);
    // The vertex shader's uniform block at the stage's sixteenth uniform buffer.
    const VkShaderModule sixteenth = Module(WithBinding(ReadSpirvFile(GRAPHICS_VERT_SPV), 0, 0, 15));
    // A uniform member one vec4 past the device's uniform range, which the back end refuses.
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const VkShaderModule far =
        Module(WithMemberOffset(ReadSpirvFile(FAR_VERT_SPV), 1u << 20, props.limits.maxUniformBufferRange));
    const uint32_t farRegister = props.limits.maxUniformBufferRange / 16;
    // More driver constants than the driver-constant word describes.
    std::vector<VARIDEX_CONST_ENTRY> driverConstants(8);
    for (uint32_t i = 0; i < driverConstants.size(); ++i) {
        driverConstants[i].aui32Words[VARIDEX_CONST_ENTRY_VALUE] = 512 + i;
        driverConstants[i].aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = 200 + i;
    }
    const std::string fragmentFailed = "PipelineCompileFragmentStage returned error [ffffffff]!";
    const std::string vertexFailed = "PipelineCompileVertexStage returned error [ffffffff]!";
    const struct {
        const char* what;
        std::function<void(Desc&)> change;
        VkResult result;
        std::vector<std::string> logged;
    } cases[] = {
        {"nothing refused", [](Desc&) {}, VK_SUCCESS, {}},
        {"front end, fragment stage: no SPIR-V",
         [&](Desc& d) { d.fragment = broken; },
         VK_ERROR_OUT_OF_HOST_MEMORY,
         {"SPIR-V compile refused: readSpv(): header: bad magic number\n", fragmentFailed}},
        {"front end, vertex stage: no SPIR-V",
         [&](Desc& d) { d.vertex = broken; },
         VK_ERROR_OUT_OF_HOST_MEMORY,
         {"SPIR-V compile refused: readSpv(): header: bad magic number\n", vertexFailed}},
        {"program completion, vertex stage: a uniform block past the fifteen a stage reads",
         [&](Desc& d) {
             d.vertex = sixteenth;
             d.layout = layout;
         },
         VK_ERROR_OUT_OF_HOST_MEMORY,
         {"Uniform block (set 0, binding 15) is the stage's uniform buffer 15; a stage reads only its first 15",
          "VDX program completion refused the shader: MapVSCConstBuffers", vertexFailed}},
        {"back end, fragment stage", [](Desc&) { VscTestFailCall("LMCVaridexCompileToHw", 1); },
         VK_ERROR_OUT_OF_HOST_MEMORY, {"LMCVaridexCompileToHw returned error [5]!", fragmentFailed}},
        {"back end, vertex stage (compiled after the fragment stage)",
         [](Desc&) { VscTestFailCall("LMCVaridexCompileToHw", 2); },
         VK_ERROR_OUT_OF_HOST_MEMORY, {"LMCVaridexCompileToHw returned error [5]!", vertexFailed}},
        {"back end, vertex stage without a fragment stage",
         [](Desc& d) {
             d.hasFragment = false;
             VscTestFailCall("LMCVaridexCompileToHw", 1);
         },
         VK_ERROR_OUT_OF_HOST_MEMORY, {"LMCVaridexCompileToHw returned error [5]!", vertexFailed}},
        {"back end, vertex stage: its explanation of a uniform read past the range",
         [&](Desc& d) {
             d.hasFragment = false;
             d.vertex = far;
         },
         VK_ERROR_OUT_OF_HOST_MEMORY,
         {"LMCVaridexCompileToHw: instruction 3 (mov): source 0 is constant register " + std::to_string(farRegister) +
              " of buffer 0, past the last (" + std::to_string(farRegister - 1) + ")",
          "LMCVaridexCompileToHw returned error [7]!", vertexFailed}},
        {"compile-time buffers, fragment stage: eight driver constants",
         [&](Desc&) { VscTestReplaceConstants(VDX_CONSTBUFFERID_DRIVER_CONSTS, driverConstants, 0); },
         VK_ERROR_INITIALIZATION_FAILED,
         {"8 driver constants; the driver-constant word holds at most 7",
          "WriteCompileTimeBuffer returned error [fffffffd]!"}},
    };
    AndroidLogSetEcho(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desc d;
        c.change(d);
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline), c.result);
        VscTestClearFaults();
        // The texts, without the lines naming where each comes from.
        std::vector<std::string> logged;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) {
            if (r.text.rfind("<  ERROR>: [", 0) != 0) logged.push_back(r.text);
        }
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(pipeline == VK_NULL_HANDLE, c.result != VK_SUCCESS);
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
    AndroidLogSetEcho(true);
    vkDestroyShaderModule(device_, broken, nullptr);
    vkDestroyShaderModule(device_, sixteenth, nullptr);
    vkDestroyShaderModule(device_, far, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, sixteen, nullptr);
}

// The PFO state of three opaque colour outputs, each with its slot, format class and pixel format,
// but for the unused one.
PFO_STATE ThreeOpaqueOutputs(const uint32_t described[3][3], uint32_t unused) {
    PFO_STATE expected{};
    expected.ui32AttachmentCount = 3;
    expected.ui32Flags = 0x1;
    expected.ui32FirstTemp = 128;
    expected.ui32ConstBase = 128;
    for (uint32_t i = 0; i < 3; ++i) {
        PFO_ATTACHMENT_STATE& a = expected.asAttachment[i];
        a.ui32OutputReg = i;
        if (i == unused) {
            a.bUnused = 1;
            continue;
        }
        a.ui32TileReg = described[i][0];
        a.ui32FormatClass = described[i][1];
        a.ePixFmt = described[i][2];
        a.ui32Blend = 0x00002100;
        a.ui32WriteMask = 0xF;
        a.ui8OutputFlags = 0x31;
    }
    return expected;
}

// A colour-blend attachment the subpass does not have writes nothing: its PFO attachment keeps a
// write mask of 0 and no render-pass attachment is read for it.
TEST_F(GraphicsPipelineTest, BlendAttachmentsBeyondTheSubpassWriteNothing) {
    Desc d;
    d.blend.push_back(kOpaque);
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Make(d);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    const uint32_t described[3][3] = {{0, 1, 31}, {1, 1, 84}, {0, 0, 0}};
    const PFO_STATE expected = ThreeOpaqueOutputs(described, 2);
    const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_TRUE(EndsWith(programs[0].instructions, GeneratedList(expected)));
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// A subpass of {RGBA8, UNUSED, R8} (VK_ATTACHMENT_UNUSED is a valid colour reference): the render
// pass gives the unused reference no colour slot, and the pipeline's PFO code gives its output no
// code and no output words, so R8 keeps its slot 1 and its one channel (mask x), and nothing is
// reported.
TEST_F(GraphicsPipelineTest, AnUnusedColourReferenceTakesNoSlotAndMovesNoLaterAttachment) {
    const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8_UNORM};
    std::vector<VkAttachmentDescription> attachments;
    for (VkFormat f : formats) {
        attachments.push_back({0, f, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                               VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                               VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    const VkAttachmentReference refs[] = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                                          {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                                          {1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    VkSubpassDescription subpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 3, refs, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, attachments.data(), 1,
                                &subpass, 0, nullptr};
    AndroidLogClear();
    SvcTestClearDebug();
    VkRenderPass rp = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &rp), VK_SUCCESS);
    renderPasses_.push_back(rp);
    const RENDER_PASS* record = reinterpret_cast<const RENDER_PASS*>(rp);
    ASSERT_EQ(record->ui32HWPassCount, 1u);
    const HW_PASS& hw = record->psHWPasses[0];
    EXPECT_EQ(hw.ui32ColourSlotCount, 2u);
    EXPECT_EQ(hw.aui32ColourSlots[0], 0u);
    EXPECT_EQ(hw.aui32ColourSlots[1], 1u);
    EXPECT_EQ(hw.aaui32ColourToSlot[0][0], 0u);
    EXPECT_EQ(hw.aaui32ColourToSlot[0][1], VESK_ATTACHMENT_NONE);
    EXPECT_EQ(hw.aaui32ColourToSlot[0][2], 1u);

    Desc d;
    d.hasDepthStencil = false;
    d.blend.push_back(kOpaque);
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Make(d, VK_NULL_HANDLE, rp);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    // Slot, format class and pixel format: R8G8B8A8_UNORM 31 / class 1, R8_UNORM 75 / class 1.
    const uint32_t described[3][3] = {{0, 1, 31}, {0, 0, 0}, {1, 1, 75}};
    const PFO_STATE expected = ThreeOpaqueOutputs(described, 1);
    const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_TRUE(EndsWith(programs[0].instructions, GeneratedList(expected)));
    // The words written to each tile register: RGBA8's four channels to slot 0, R8's one to slot 1.
    std::vector<uint32_t> masks[2];
    for (const VARIDEX_INST& inst : programs[0].instructions) {
        if (inst.sDest.eType == VDXREG_TYPE_TILEBUFFER && inst.sDest.uNum < 2) {
            masks[inst.sDest.uNum].push_back(inst.sDest.u.ui8WriteMask);
        }
    }
    EXPECT_EQ(masks[0], std::vector<uint32_t>{0xF});
    EXPECT_EQ(masks[1], std::vector<uint32_t>{0x1});
    for (const AndroidLogRecord& r : AndroidLogCaptured()) {
        EXPECT_EQ(r.text.find("Colour attachment"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("Invalid colour attachment"), std::string::npos) << r.text;
    }
    for (const SvcDebugRecord& r : SvcTestDebugCaptured()) {
        EXPECT_EQ(r.text.find("Un-handled buffer format"), std::string::npos) << r.text;
    }
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// ---- Rasterizer discard -------------------------------------------------------------------------

// Vulkan lets a pipeline that discards rasterisation leave out its viewport, multisample and
// colour-blend states, and ignores them when they are given. Every such pipeline is made with its
// fragment stage compiled into a list that ends in a return of the compile's own (no PFO code
// follows the program), with no viewports, and nothing is logged.
TEST_F(GraphicsPipelineTest, DiscardPipelinesWithoutOptionalStatesEndTheirFragmentListAndLogNothing) {
    const struct {
        const char* name;
        bool viewport, multisample, colourBlend;
    } cases[] = {
        {"every state", true, true, true},
        {"no viewport state", false, true, true},
        {"no multisample state", false, false, true},
        {"no colour-blend state", false, true, false},
        {"neither multisample nor colour-blend state", false, false, false},
        {"only a viewport state", true, false, false},
    };
    VARIDEX_INST ret{};
    ret.eOpCode = VDXOP_RET;
    for (const auto& c : cases) {
        Desc d;
        d.rs.rasterizerDiscardEnable = VK_TRUE;
        d.hasViewport = c.viewport;
        d.hasMultisample = c.multisample;
        d.hasColourBlend = c.colourBlend;
        AndroidLogClear();
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(Create(d, &pipeline), VK_SUCCESS) << c.name;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) ADD_FAILURE() << c.name << " logged: " << r.text;
        if (pipeline == VK_NULL_HANDLE) continue;
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 2u) << c.name;  // fragment, then vertex
        ASSERT_FALSE(programs[0].instructions.empty()) << c.name;
        EXPECT_EQ(std::memcmp(&programs[0].instructions.back(), &ret, sizeof(ret)), 0) << c.name;
        EXPECT_FALSE(EndsWith(programs[0].instructions, GeneratedList(ExpectedPFOState(kBlendCases[0])))) << c.name;
        EXPECT_TRUE(Record(pipeline)->psShaderState->asStage[1].sCode.bDevice) << c.name;
        EXPECT_EQ(Record(pipeline)->ui32ViewportCount, 0u) << c.name;
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// What a discard pipeline compiles does not depend on the colour-blend and multisample states it
// ignores, so a cache gives one state to discard pipelines that differ only in those, and compiles
// nothing for the later ones.
TEST_F(GraphicsPipelineTest, DiscardPipelinesShareOneCachedStateWhateverTheirBlendAndMultisampleStates) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    const struct {
        const char* name;
        void (*change)(Desc&);
    } cases[] = {
        {"equal states", [](Desc&) {}},
        {"other blending", [](Desc& d) { d.blend[0] = kAlphaBlend; }},
        {"alpha to coverage", [](Desc& d) { d.ms.alphaToCoverageEnable = VK_TRUE; }},
        {"four samples", [](Desc& d) { d.ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT; }},
        {"neither state", [](Desc& d) { d.hasColourBlend = d.hasMultisample = false; }},
    };
    Desc first;
    first.rs.rasterizerDiscardEnable = VK_TRUE;
    VkPipeline a = Make(first, cache);
    ASSERT_NE(a, VK_NULL_HANDLE);
    for (const auto& c : cases) {
        Desc d;
        d.rs.rasterizerDiscardEnable = VK_TRUE;
        c.change(d);
        VscTestClearRecordedPrograms();
        VkPipeline b = Make(d, cache);
        ASSERT_NE(b, VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(Record(b)->psShaderState, Record(a)->psShaderState) << c.name;
        EXPECT_TRUE(VscTestRecordedPrograms().empty()) << c.name;
        vkDestroyPipeline(device_, b, nullptr);
    }
    vkDestroyPipeline(device_, a, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
}

// The static values of a pipeline record: every field after the layout, up to the mask.
std::vector<uint8_t> StaticState(const GRAPHICS_PIPELINE* p) {
    const auto* from = reinterpret_cast<const uint8_t*>(&p->eTopology);
    const auto* to = reinterpret_cast<const uint8_t*>(&p->ui32StaticStateMask);
    return std::vector<uint8_t>(from, to);
}

// A discard pipeline whose ignored states point at memory that faults, at garbage or at
// well-formed states of other values (depth and stencil tests, alpha to coverage with four
// samples, blending that reads the attachments, a viewport) is made as if it had left them out:
// nothing is logged, its record holds the static state of the pipeline that left them out (no
// viewports, zero depth and stencil words, stencil values and blend constants), its fragment
// program is compiled alike (with no PFO code and one sample), and a cache gives both one state.
// Dynamic state naming the ignored states changes only the mask.
TEST_F(GraphicsPipelineTest, DiscardPipelinesReadNoneOfTheStatesVulkanIgnores) {
    const UnreadableMemory memory;
    ASSERT_TRUE(memory.Mapped());
    enum Source { kFaulting, kGarbage, kWellFormed };
    const struct {
        const char* name;
        uint32_t states;
        Source source;
        bool dynamic;
    } cases[] = {
        {"faulting viewport state", kIgnoredViewport, kFaulting, false},
        {"faulting multisample state", kIgnoredMultisample, kFaulting, false},
        {"faulting depth/stencil state", kIgnoredDepthStencil, kFaulting, false},
        {"faulting colour-blend state", kIgnoredColourBlend, kFaulting, false},
        {"faulting tessellation state", kIgnoredTessellation, kFaulting, false},
        {"every ignored state faulting", kIgnoredAll, kFaulting, false},
        {"every ignored state faulting, their values dynamic", kIgnoredAll, kFaulting, true},
        {"every ignored state garbage", kIgnoredAll, kGarbage, false},
        {"every ignored state well-formed", kIgnoredAll, kWellFormed, false},
    };
    const VkDynamicState kIgnoredDynamic[] = {
        VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,           VK_DYNAMIC_STATE_BLEND_CONSTANTS,
        VK_DYNAMIC_STATE_DEPTH_BOUNDS,       VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
        VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    // The pipeline that leaves every ignored state out.
    Desc left;
    left.rs.rasterizerDiscardEnable = VK_TRUE;
    left.hasViewport = left.hasMultisample = left.hasDepthStencil = left.hasColourBlend = false;
    VscTestClearRecordedPrograms();
    const VkPipeline reference = Make(left, cache);
    ASSERT_NE(reference, VK_NULL_HANDLE);
    const std::vector<VscRecordedProgram> referencePrograms = VscTestRecordedPrograms();
    ASSERT_EQ(referencePrograms.size(), 2u);
    const GRAPHICS_PIPELINE* r = Record(reference);
    EXPECT_EQ(r->ui32ViewportCount, 0u);
    EXPECT_EQ(r->ui32ScissorCount, 0u);
    EXPECT_EQ(r->ui32ISPFrontDepthWord, 0u);
    EXPECT_EQ(r->ui32ISPFrontStencilWord, 0u);
    EXPECT_EQ(r->ui32ISPBackStencilWord, 0u);
    EXPECT_EQ(std::vector<float>(r->afBlendConstants, r->afBlendConstants + 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(r->sStencilFront.ui32Reference, 0u);
    EXPECT_EQ(r->sStencilBack.ui32CompareMask, 0u);
    EXPECT_EQ(r->ui32StaticStateMask, 0xFFFFFFFFu);
    EXPECT_EQ(referencePrograms[0].params.ui32SampleCount, 1u);
    for (const auto& c : cases) {
        Desc d;
        d.rs.rasterizerDiscardEnable = VK_TRUE;
        d.ds.depthTestEnable = d.ds.stencilTestEnable = VK_TRUE;
        d.ds.depthCompareOp = VK_COMPARE_OP_LESS;
        d.ds.front = kFrontReplace;
        d.ds.back = kBackWrap;
        d.ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
        d.ms.alphaToCoverageEnable = VK_TRUE;
        d.blend[0].colorWriteMask = 0x7;
        if (c.dynamic) d.dynamic.assign(std::begin(kIgnoredDynamic), std::end(kIgnoredDynamic));
        VkGraphicsPipelineCreateInfo info = Info(d);
        info.pViewportState = nullptr;
        info.pMultisampleState = nullptr;
        info.pDepthStencilState = nullptr;
        info.pColorBlendState = nullptr;
        const IgnoredStates wellFormed{&d.vp, &d.ms, &d.ds, &d.cb, &kTessellation};
        PointIgnoredStates(info, c.states,
                           c.source == kFaulting  ? AllIgnoredAt(memory.Page())
                           : c.source == kGarbage ? AllIgnoredAt(memory.Garbage())
                                                  : wellFormed);
        for (const VkPipelineCache with : {VkPipelineCache{VK_NULL_HANDLE}, cache}) {
            AndroidLogClear();
            VscTestClearRecordedPrograms();
            VkPipeline pipeline = VK_NULL_HANDLE;
            ASSERT_EQ(vkCreateGraphicsPipelines(device_, with, 1, &info, nullptr, &pipeline), VK_SUCCESS) << c.name;
            for (const AndroidLogRecord& l : AndroidLogCaptured()) ADD_FAILURE() << c.name << " logged: " << l.text;
            const GRAPHICS_PIPELINE* p = Record(pipeline);
            EXPECT_EQ(StaticState(p), StaticState(r)) << c.name;
            EXPECT_EQ(p->ui32StaticStateMask, c.dynamic ? 0xFFFFFE0Cu : 0xFFFFFFFFu) << c.name;
            const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
            if (with == cache) {
                EXPECT_EQ(p->psShaderState, r->psShaderState) << c.name;
                EXPECT_TRUE(programs.empty()) << c.name;
            } else {
                ASSERT_EQ(programs.size(), 2u) << c.name;
                const std::vector<VARIDEX_INST>& fragment = programs[0].instructions;
                const std::vector<VARIDEX_INST>& expected = referencePrograms[0].instructions;
                EXPECT_TRUE(fragment.size() == expected.size() &&
                            std::memcmp(fragment.data(), expected.data(), fragment.size() * sizeof(VARIDEX_INST)) == 0)
                    << c.name;
                EXPECT_EQ(programs[0].params.ui32SampleMode, referencePrograms[0].params.ui32SampleMode) << c.name;
                EXPECT_EQ(programs[0].params.ui32SampleCount, 1u) << c.name;
                EXPECT_EQ(programs[0].params.ui32Flags2, referencePrograms[0].params.ui32Flags2) << c.name;
                EXPECT_EQ(p->psShaderState->ui32FragmentMode, r->psShaderState->ui32FragmentMode) << c.name;
            }
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
    }
    vkDestroyPipeline(device_, reference, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
}

}  // namespace


// ---- Shaders as applications write them ---------------------------------------------------------

namespace {

// The recorded program of a stage's compile (eShaderType 0 fragment, 1 vertex); null, with a
// failure, when the compile made none.
const VscRecordedProgram* StageProgram(const std::vector<VscRecordedProgram>& programs, uint32_t type) {
    for (const VscRecordedProgram& p : programs) {
        if (p.params.eShaderType == type) return &p;
    }
    ADD_FAILURE() << "no program of shader type " << type;
    return nullptr;
}

// An operand as a comparison of two programs sees it: a temporary without its number (each
// program numbers its own), a static constant by the value it reads, any other register whole.
std::vector<uint32_t> OperandWords(const VscRecordedProgram& p, const VDX_REGISTER& r) {
    if (r.eType == VDXREG_TYPE_TEMP) return {r.eType};
    if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer == VDX_CONSTBUFFERID_STATIC_CONSTS) {
        const size_t word = size_t{r.uNum} * 4 + (r.u.ui16Swizzle & 7u);
        return {r.eType, r.ui32ConstBuffer, word < p.staticConsts.size() ? p.staticConsts[word] : ~0u};
    }
    return {r.eType, r.uNum, r.ui32ConstBuffer, r.u.ui16Swizzle};
}

// The program's operations in order, moves and branches left out (a call inlined adds those),
// each with its opcode, its immediate operation code and its operands as OperandWords gives them.
std::vector<std::vector<uint32_t>> OperationWords(const VscRecordedProgram& p) {
    std::vector<std::vector<uint32_t>> out;
    for (const VARIDEX_INST& i : p.instructions) {
        if (i.eOpCode == VDXOP_MOV || i.eOpCode == VDXOP_BRANCH || i.eOpCode == VDXOP_BRANCH_TARGET) continue;
        std::vector<uint32_t> words = {i.eOpCode, i.sDest2.uNum};
        for (const VDX_REGISTER& r : i.asSrc) {
            const std::vector<uint32_t> operand = OperandWords(p, r);
            words.insert(words.end(), operand.begin(), operand.end());
        }
        out.push_back(words);
    }
    return out;
}

// The four words a sampler record's texture-state constants take from the compile-time buffers.
std::vector<uint32_t> SamplerStateWords(const PIPELINE_STAGE_STATE& st, const VscRecordedProgram& p, uint32_t t) {
    const std::map<uint32_t, uint32_t> words = CompileTimeWords(st, p);
    std::vector<uint32_t> state(4, ~0u);
    for (const VscRecordedConstant& c : p.constants) {
        const uint32_t value = c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE];
        if (c.ui32Slot != VSC_CONST_SLOT_TEX_STATE || value / 4 != t) continue;
        const auto at = words.find(c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu);
        if (at != words.end()) state[value % 4] = at->second;
    }
    return state;
}

}  // namespace

GraphicsPipelineTest::FragmentBuild GraphicsPipelineTest::BuildFragment(Desc& d, VkRenderPass rp) {
    FragmentBuild b;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline, rp);
    const VscRecordedProgram* p = StageProgram(programs, 0);
    b.pipeline = pipeline != VK_NULL_HANDLE;
    b.program = p != nullptr;
    if (b.pipeline && b.program) {
        const PIPELINE_STAGE_STATE& st = Record(pipeline)->psShaderState->asStage[1];
        b.operations = OperationWords(*p);
        b.compileTimeWords = CompileTimeWords(st, *p);
        const auto* code = static_cast<const uint8_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&st.sGatherSamplerCode)));
        if (code) b.gatherCode.assign(code, code + st.sGatherSamplerCode.ui32Size);
    }
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, d.fragment, nullptr);
    return b;
}

// Helper functions that take a multisampled sampler (resolved sample by sample with its sample
// count and size), a texture and a sampler (combined inside, with its size), a texel buffer, a
// subpass input and a combined sampler: their calls are inlined, and the fragment program makes
// the operations, with the same sampler, texture and state words, and the same compile-time words
// and sampler copies, as the same code written in main.
TEST_F(GraphicsPipelineTest, ImagesPassedToHelperFunctionsAreReadAsTheCallersVariables) {
    const VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr},
        {2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFragment, nullptr},
        {3, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kFragment, nullptr},
        {4, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, kFragment, nullptr},
        {5, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, kFragment, nullptr},
        {6, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout,
                                         {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
    // One subpass writing attachment 0 and reading attachment 1 as its input attachment 0.
    const VkAttachmentDescription attachments[2] = {
        {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference input{1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkSubpassDescription subpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 1, &input, 1, &colour,
                                       nullptr, nullptr, 0, nullptr};
    const VkRenderPassCreateInfo rpinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, attachments, 1,
                                        &subpass, 0, nullptr};
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &rpinfo, nullptr, &pass), VK_SUCCESS);
    renderPasses_.push_back(pass);

    const auto compile = [&](const char* file) {
        SCOPED_TRACE(file);
        Desc d;
        d.layout = layout;
        d.fragment = ShapeModule(file);
        d.blend.resize(1);
        d.hasDepthStencil = false;
        return BuildFragment(d, pass);
    };
    const FragmentBuild helpers = compile("helpers.frag.HELPERS.spv");
    const FragmentBuild inMain = compile("helpers.frag.spv");
    EXPECT_EQ(helpers.operations, inMain.operations);
    EXPECT_EQ(helpers.compileTimeWords, inMain.compileTimeWords);
    EXPECT_EQ(helpers.gatherCode, inMain.gatherCode);
    // Every read: the per-sample fetches, the sample, fetches and queries of each image; the
    // subpass input, a loaded attachment that its subpass does not write, is sampled too.
    std::map<uint32_t, uint32_t> reads;
    for (const std::vector<uint32_t>& op : helpers.operations) ++reads[op[0]];
    EXPECT_EQ(reads[VDXOP_SAMPLE_PER_SAMPLE], 1u);
    EXPECT_EQ(reads[VDXOP_SAMPLE_FETCH], 1u);
    EXPECT_EQ(reads[VDXOP_SAMPLE], 3u);
    EXPECT_FALSE(helpers.gatherCode.empty());  // the combined multisampled sampler's copy
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// Shaders as shipping builds make them: HLSL compiled by glslang, whose helper functions that take
// arrays of textures and samplers and a struct of both make it load each array whole and take the
// elements out (OpCompositeExtract), beside the same reads indexed in main; combined samplers in an
// array of arrays beside the same descriptors declared as one flat array and read at the elements
// the nested indices number row by row; and GLSL optimised, with module-scope undefined values
// (OpUndef) feeding phis and a partially written vector. Each creates its pipeline with nothing
// logged, and a shape and its plain form make the same operations with the same sampler, texture
// and state words.
TEST_F(GraphicsPipelineTest, ShapesOfShippingBuildsBuildAsTheirPlainForms) {
    const VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    const VkDescriptorSetLayoutBinding ubo{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT,
                                           nullptr};
    struct Case {
        const char* what;
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        const char* shaped;
        const char* plain;  // none: the shape alone
        uint32_t samples, fetches;
    };
    const Case cases[] = {
        {"HLSL arrays loaded whole",
         {ubo,
          {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3, kFragment, nullptr},
          {4, VK_DESCRIPTOR_TYPE_SAMPLER, 3, kFragment, nullptr},
          {9, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFragment, nullptr},
          {10, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kFragment, nullptr}},
         "opaque.frag.hlsl.WHOLE.spv",
         "opaque.frag.hlsl.spv",
         2,
         1},
        {"array of arrays",
         {ubo, {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 6, kFragment, nullptr}},
         "nested.frag.NESTED.spv",
         "nested.frag.spv",
         2,
         0},
        {"optimised with undefined values",
         {ubo, {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr}},
         "undefined.frag.opt.spv",
         nullptr,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(OneSetLayout(c.bindings, &setLayout, &layout, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
        const auto compile = [&](const char* file) {
            SCOPED_TRACE(file);
            Desc d;
            d.layout = layout;
            d.fragment = ShapeModule(file);
            EXPECT_NE(d.fragment, VkShaderModule(VK_NULL_HANDLE));
            const FragmentBuild built = BuildFragment(d);
            EXPECT_TRUE(built.pipeline);
            EXPECT_TRUE(built.program);
            return built;
        };
        const FragmentBuild shaped = compile(c.shaped);
        if (c.plain) {
            const FragmentBuild plain = compile(c.plain);
            EXPECT_EQ(shaped.operations, plain.operations);
            EXPECT_EQ(shaped.compileTimeWords, plain.compileTimeWords);
        }
        std::map<uint32_t, uint32_t> reads;
        for (const std::vector<uint32_t>& op : shaped.operations) ++reads[op[0]];
        EXPECT_EQ(reads[VDXOP_SAMPLE], c.samples);
        EXPECT_EQ(reads[VDXOP_SAMPLE_FETCH], c.fetches);
        vkDestroyPipelineLayout(device_, layout, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    }
}

// Fetches take no sampler from the application: a texel of a texture, and one sample of a
// multisampled texture (the per-sample sample, with the sample's index as its source 3), read
// through sampler records of their own that keep the driver's sampler state, unnormalised,
// nearest and unfiltered: the compile-time words {0xDF800FFF, 0x04024801, 0, 0}, with no gather
// program copying words into them. Beside a combined multisampled sampler the per-sample read
// copies the layout's sampler instead (a gather program), and the texture's fetch keeps its
// words. A layout of textures alone (no sampler at all) and one with samplers beside them build
// the same.
TEST_F(GraphicsPipelineTest, FetchesWithoutASamplerTakeTheDriversSamplerState) {
    const VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    const struct {
        const char* what;
        const char* file;
        VkDescriptorType multisampled;
        bool samplers;  // a combined sampler and a sampler besides, at bindings 3 and 4
    } cases[] = {
        {"textures alone", "fetch.frag.spv", VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, false},
        {"textures beside samplers", "fetch.frag.spv", VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, true},
        {"a combined multisampled sampler", "fetch.frag.COMBINED.spv", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
         false},
    };
    const std::vector<uint32_t> kFetchState = {0xDF800FFFu, 0x04024801u, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kFragment, nullptr},
            {2, c.multisampled, 1, kFragment, nullptr}};
        if (c.samplers) {
            bindings.push_back({3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment, nullptr});
            bindings.push_back({4, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kFragment, nullptr});
        }
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(OneSetLayout(bindings, &setLayout, &layout, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
        Desc d;
        d.layout = layout;
        d.fragment = ShapeModule(c.file);
        VkPipeline pipeline = VK_NULL_HANDLE;
        const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline);
        const VscRecordedProgram* p = StageProgram(programs, 0);
        if (pipeline != VK_NULL_HANDLE && p) {
            const PIPELINE_STAGE_STATE& st = Record(pipeline)->psShaderState->asStage[1];
            std::vector<const VARIDEX_INST*> fetches, samples;
            for (const VARIDEX_INST& i : p->instructions) {
                if (i.eOpCode == VDXOP_SAMPLE_FETCH) fetches.push_back(&i);
                if (i.eOpCode == VDXOP_SAMPLE_PER_SAMPLE) samples.push_back(&i);
            }
            ASSERT_EQ(fetches.size(), 1u);
            ASSERT_EQ(samples.size(), 1u);
            // The texel of tex: its record's words are the driver's.
            EXPECT_EQ(SamplerStateWords(st, *p, fetches[0]->asSrc[1].uNum), kFetchState);
            // Sample 3 of ms: the coordinate, its sampler record, its texture, the sample's index
            // (the static constant 3) and the constant 0.
            const VARIDEX_INST& s = *samples[0];
            EXPECT_EQ(s.asSrc[0].eType, uint32_t(VDXREG_TYPE_TEMP));
            EXPECT_EQ(s.asSrc[1].eType, uint32_t(VDXREG_TYPE_SMP));
            EXPECT_EQ(s.asSrc[2].eType, uint32_t(VDXREG_TYPE_TEXTURE));
            EXPECT_EQ(s.asSrc[2].uNum, 1u);  // ms: the stage's second image (tex its first)
            EXPECT_EQ(OperandWords(*p, s.asSrc[3]),
                      (std::vector<uint32_t>{VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_STATIC_CONSTS, 3}));
            EXPECT_EQ(OperandWords(*p, s.asSrc[4]),
                      (std::vector<uint32_t>{VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_STATIC_CONSTS, 0}));
            if (c.multisampled == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
                EXPECT_EQ(SamplerStateWords(st, *p, s.asSrc[1].uNum), kFetchState);
                EXPECT_EQ(st.sGatherSamplerCode.ui32Size, 0u);
            } else {
                EXPECT_GT(st.sGatherSamplerCode.ui32Size, 0u);
            }
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
        vkDestroyPipelineLayout(device_, layout, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    }
}

// The lighting pass of a multisampled deferred renderer: subpass 0 writes a G-buffer of four
// samples, subpass 1 reads one sample of it as its input attachment 0 (the subpasses are hardware
// passes of their own, so the G-buffer is read from the memory its pass stored) and writes the
// lit colour. Sample 2, and the sample the invocation shades (gl_SampleID: the device reports
// sampleRateShading), are read by the per-sample sample at the fragment's position, the attachment
// the stage's first texture and the sample's index source 3, through a sampler record of its own
// that keeps the driver's sampler state ({0xDF800FFF, 0x04024801, 0, 0}, nothing copied into it).
// So does the lighting subpass alone in a render pass that loads the G-buffer from memory. A
// subpass that reads such an attachment from on-chip storage, which the tile read cannot give one
// sample of (here one that also writes it as its colour attachment), is refused with that named.
TEST_F(GraphicsPipelineTest, OneSampleOfAMultisampledInputAttachmentIsReadAsATexture) {
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(gpu_, &features);
    ASSERT_EQ(features.sampleRateShading, VK_TRUE);
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout,
                                         {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
    // Attachment 0 the G-buffer, 1 the lit colour, both of four samples.
    const VkAttachmentDescription attachments[2] = {
        {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
         VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
         VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
         VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    const VkAttachmentReference gbuffer{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference input{0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkAttachmentReference lit{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkSubpassDescription subpasses[2] = {
        {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &gbuffer, nullptr, nullptr, 0, nullptr},
        {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 1, &input, 1, &lit, nullptr, nullptr, 0, nullptr}};
    const VkSubpassDependency dependency{0,
                                         1,
                                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                         VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                                         VK_DEPENDENCY_BY_REGION_BIT};
    const VkRenderPassCreateInfo deferredInfo{
        VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, attachments, 2, subpasses, 1, &dependency};
    VkRenderPass deferred = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &deferredInfo, nullptr, &deferred), VK_SUCCESS);
    renderPasses_.push_back(deferred);
    // The lighting subpass alone, its G-buffer loaded.
    VkAttachmentDescription loaded[2] = {attachments[0], attachments[1]};
    loaded[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    loaded[0].initialLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    const VkRenderPassCreateInfo aloneInfo{
        VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, loaded, 1, &subpasses[1], 0, nullptr};
    VkRenderPass alone = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &aloneInfo, nullptr, &alone), VK_SUCCESS);
    renderPasses_.push_back(alone);
    // A subpass that reads the loaded G-buffer and writes it: its colour slot holds it on chip.
    const VkSubpassDescription onChipSubpass{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 1, &input, 1, &gbuffer,
                                             nullptr, nullptr, 0, nullptr};
    const VkRenderPassCreateInfo onChipInfo{
        VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, loaded, 1, &onChipSubpass, 0, nullptr};
    VkRenderPass onChip = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &onChipInfo, nullptr, &onChip), VK_SUCCESS);
    renderPasses_.push_back(onChip);

    const std::vector<uint32_t> kFetchState = {0xDF800FFFu, 0x04024801u, 0, 0};
    const auto lightingPass = [&](const char* file) {
        Desc d;
        d.layout = layout;
        d.fragment = ShapeModule(file);
        EXPECT_NE(d.fragment, VK_NULL_HANDLE);
        d.blend.resize(1);
        d.hasDepthStencil = false;
        d.ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
        return d;
    };
    const struct {
        VkRenderPass pass;
        uint32_t subpass;
        bool sampleId;
    } lightingPasses[] = {{deferred, 1, false}, {deferred, 1, true}, {alone, 0, false}, {alone, 0, true}};
    for (const auto& l : lightingPasses) {
        const bool sampleId = l.sampleId;
        const char* file = sampleId ? "subpass_ms.frag.SAMPLE_ID.spv" : "subpass_ms.frag.spv";
        SCOPED_TRACE(std::string(file) + (l.pass == alone ? ", alone" : ", after the G-buffer's pass"));
        Desc d = lightingPass(file);
        d.subpass = l.subpass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline, l.pass);
        const VscRecordedProgram* p = StageProgram(programs, 0);
        if (pipeline != VK_NULL_HANDLE && p) {
            const PIPELINE_STAGE_STATE& st = Record(pipeline)->psShaderState->asStage[1];
            std::vector<const VARIDEX_INST*> samples;
            for (const VARIDEX_INST& i : p->instructions) {
                EXPECT_NE(i.eOpCode, uint32_t(VDXOP_SAMPLE));  // no single-sample read of the attachment
                if (i.eOpCode == VDXOP_SAMPLE_PER_SAMPLE) samples.push_back(&i);
            }
            ASSERT_EQ(samples.size(), 1u);
            // The fragment's position, the sampler record of its own, the input attachment (the
            // stage's only texture), the sample's index and the constant 0.
            const VARIDEX_INST& s = *samples[0];
            EXPECT_EQ(s.asSrc[0].eType, uint32_t(VDXREG_TYPE_TEMP));
            EXPECT_EQ(s.asSrc[1].eType, uint32_t(VDXREG_TYPE_SMP));
            EXPECT_EQ(s.asSrc[2].eType, uint32_t(VDXREG_TYPE_TEXTURE));
            EXPECT_EQ(s.asSrc[2].uNum, 0u);
            if (sampleId) {
                // The shader's only input, gl_SampleID, moved into the index's temporary.
                ASSERT_EQ(s.asSrc[3].eType, uint32_t(VDXREG_TYPE_TEMP));
                const auto index =
                    std::find_if(p->instructions.begin(), p->instructions.end(), [&](const VARIDEX_INST& i) {
                        return i.sDest.eType == VDXREG_TYPE_TEMP && i.sDest.uNum == s.asSrc[3].uNum;
                    });
                ASSERT_NE(index, p->instructions.end());
                EXPECT_EQ(index->eOpCode, uint32_t(VDXOP_MOV));
                EXPECT_EQ(index->asSrc[0].eType, uint32_t(VDXREG_TYPE_TEXCOORD));
            } else {
                EXPECT_EQ(OperandWords(*p, s.asSrc[3]),
                          (std::vector<uint32_t>{VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_STATIC_CONSTS, 2}));
            }
            EXPECT_EQ(OperandWords(*p, s.asSrc[4]),
                      (std::vector<uint32_t>{VDXREG_TYPE_CONST, VDX_CONSTBUFFERID_STATIC_CONSTS, 0}));
            EXPECT_EQ(SamplerStateWords(st, *p, s.asSrc[1].uNum), kFetchState);
            EXPECT_EQ(st.sGatherSamplerCode.ui32Size, 0u);
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
    }

    // From on-chip storage the read is refused, and the pipeline with it.
    Desc d = lightingPass("subpass_ms.frag.spv");
    AndroidLogClear();
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(Create(d, &pipeline, VK_NULL_HANDLE, onChip), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_TRUE(Logged("SPIR-V compile refused: multisampled input attachment in on-chip storage: the tile read "
                       "takes no sample index"));
    EXPECT_TRUE(Logged("PipelineCompileFragmentStage returned error [ffffffff]!"));
    vkDestroyShaderModule(device_, d.fragment, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A struct varying written whole from a constructor in the vertex shader and read whole into a
// variable of the fragment shader's own: each of its components is laid out, written, linked and
// read as when the shaders take it member by member. Its members (a vec4, a vec2 and a float) take
// a location each: twelve perspective-correct full-precision scalars follow the position.
TEST_F(GraphicsPipelineTest, StructVaryingsCopiedWholeAreItsComponents) {
    struct Linked {
        std::vector<uint32_t> vertexOutputs, fragmentInputs;  // valid outputs, then type information
        uint32_t outputRanges = 0, inputRanges = 0, outputSize = 0;
        std::vector<uint32_t> varyingCounts;
    };
    const auto link = [&](const char* vertex, const char* fragment) {
        SCOPED_TRACE(std::string(vertex) + " " + fragment);
        Linked l;
        Desc d;
        d.vertex = ShapeModule(vertex);
        d.fragment = ShapeModule(fragment);
        d.blend.resize(1);
        VkPipeline pipeline = VK_NULL_HANDLE;
        const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline);
        const VscRecordedProgram* v = StageProgram(programs, 1);
        const VscRecordedProgram* f = StageProgram(programs, 0);
        if (pipeline != VK_NULL_HANDLE && v && f) {
            const VARIDEX_PROGRAM_PARAMS& vp = v->params;
            const VARIDEX_PROGRAM_PARAMS& fp = f->params;
            l.vertexOutputs.assign(std::begin(vp.aui32ValidOutputs), std::end(vp.aui32ValidOutputs));
            l.vertexOutputs.insert(l.vertexOutputs.end(), std::begin(vp.aui16RegTypeInfo),
                                   std::end(vp.aui16RegTypeInfo));
            l.fragmentInputs.assign(std::begin(fp.aui16RegTypeInfo), std::end(fp.aui16RegTypeInfo));
            l.outputRanges = vp.sOutputRanges.ui32Count;
            l.inputRanges = fp.sInputRanges.ui32Count;
            const SHADER_STATE* s = Record(pipeline)->psShaderState;
            l.outputSize = s->ui32VertexOutputSize;
            l.varyingCounts.assign(std::begin(s->aui32VaryingCounts), std::end(s->aui32VaryingCounts));
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.vertex, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
        return l;
    };
    const Linked whole = link("struct.vert.WHOLE.spv", "struct.frag.WHOLE.spv");
    const Linked members = link("struct.vert.spv", "struct.frag.spv");
    EXPECT_EQ(whole.vertexOutputs, members.vertexOutputs);
    EXPECT_EQ(whole.fragmentInputs, members.fragmentInputs);
    EXPECT_EQ(whole.outputRanges, members.outputRanges);
    EXPECT_EQ(whole.inputRanges, members.inputRanges);
    EXPECT_EQ(whole.outputSize, 16u + 12 * 4);
    EXPECT_EQ(whole.outputSize, members.outputSize);
    EXPECT_EQ(whole.varyingCounts, (std::vector<uint32_t>{12, 0, 0}));
    EXPECT_EQ(whole.varyingCounts, members.varyingCounts);
}

// DepthGreater, DepthLess and DepthUnchanged are hints: a shader that writes its depth with any of
// them compiles as with DepthReplacing alone (layout(depth_any)), to the same fragment program,
// parameters and fragment mode.
TEST_F(GraphicsPipelineTest, DepthQualifiersCompileAsDepthReplacing) {
    struct Compiled {
        std::vector<VARIDEX_INST> instructions;
        uint32_t flags = 0, flags2 = 0, fragmentMode = 0;
    };
    const auto compile = [&](const std::string& file) {
        SCOPED_TRACE(file);
        Compiled c;
        Desc d;
        d.fragment = ShapeModule(file);
        d.blend.resize(1);
        d.ds.depthTestEnable = VK_TRUE;
        d.ds.depthWriteEnable = VK_TRUE;
        d.ds.depthCompareOp = VK_COMPARE_OP_LESS;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline);
        const VscRecordedProgram* p = StageProgram(programs, 0);
        if (pipeline != VK_NULL_HANDLE && p) {
            c.instructions = p->instructions;
            c.flags = p->params.ui32Flags;
            c.flags2 = p->params.ui32Flags2;
            c.fragmentMode = Record(pipeline)->psShaderState->ui32FragmentMode;
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
        return c;
    };
    const Compiled replacing = compile("depth.frag.depth_any.spv");
    ASSERT_FALSE(replacing.instructions.empty());
    for (const char* hint : {"depth_greater", "depth_less", "depth_unchanged"}) {
        const Compiled c = compile(std::string("depth.frag.") + hint + ".spv");
        ASSERT_EQ(c.instructions.size(), replacing.instructions.size()) << hint;
        EXPECT_EQ(std::memcmp(c.instructions.data(), replacing.instructions.data(),
                              c.instructions.size() * sizeof(VARIDEX_INST)),
                  0)
            << hint;
        EXPECT_EQ(c.flags, replacing.flags) << hint;
        EXPECT_EQ(c.flags2, replacing.flags2) << hint;
        EXPECT_EQ(c.fragmentMode, replacing.fragmentMode) << hint;
    }
}

// A uniform block and a push-constant block whose members' offsets are not in declaration order
// are laid out by their offsets: the fragment program is the one of the same blocks declared in
// offset order, word for word, reading the uniform block's registers 0 (colour) and 1
// (intensity, falloff) and the push constants' registers 1 (tint) and 2 (exposure).
TEST_F(GraphicsPipelineTest, BlockMembersOutOfOffsetOrderAreReadAtTheirOffsets) {
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                               VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    const std::vector<VkPushConstantRange> push = {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16},
                                                   {VK_SHADER_STAGE_FRAGMENT_BIT, 16, 20}};
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({binding}, &setLayout, &layout, push));
    const auto compile = [&](const char* file) {
        SCOPED_TRACE(file);
        std::vector<VARIDEX_INST> instructions;
        Desc d;
        d.layout = layout;
        d.fragment = ShapeModule(file);
        d.blend.resize(1);
        VkPipeline pipeline = VK_NULL_HANDLE;
        const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline);
        if (const VscRecordedProgram* p = StageProgram(programs, 0)) instructions = p->instructions;
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, d.fragment, nullptr);
        return instructions;
    };
    const std::vector<VARIDEX_INST> reordered = compile("offsets.frag.REORDERED.spv");
    const std::vector<VARIDEX_INST> ordered = compile("offsets.frag.spv");
    ASSERT_EQ(reordered.size(), ordered.size());
    EXPECT_EQ(std::memcmp(reordered.data(), ordered.data(), ordered.size() * sizeof(VARIDEX_INST)), 0);
    std::map<uint32_t, std::set<uint32_t>> read;  // constant buffer -> registers
    for (const VARIDEX_INST& i : reordered) {
        for (const VDX_REGISTER& r : i.asSrc) {
            if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer != VDX_CONSTBUFFERID_STATIC_CONSTS)
                read[r.ui32ConstBuffer].insert(r.uNum);
        }
    }
    EXPECT_EQ(read, (std::map<uint32_t, std::set<uint32_t>>{{0, {0, 1}}, {VDX_CONSTBUFFERID_VSC_CONSTS, {1, 2}}}));
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// ---- Input attachments --------------------------------------------------------------------------

namespace {

// A subpass of a render pass: the colour attachments it writes and the input attachments it
// reads, by attachment index.
struct SubpassAttachments {
    std::vector<uint32_t> colours, inputs;
};

// A read of an input attachment as the fragment program makes it: the tile read of an on-chip
// slot, {1, slot, the attachment's format code, its normalised flag} (the three constants the
// call passes), or a sample of the input attachment's image at the fragment's position, {0, the
// stage's image number}.
using InputRead = std::vector<uint32_t>;

// The reads of a fragment program in program order: its samples, and its calls of a declared
// function whose first three operands are static constants, which only the tile read makes here.
std::vector<InputRead> InputReads(const VscRecordedProgram& p) {
    std::vector<InputRead> reads;
    for (const VARIDEX_INST& i : p.instructions) {
        if (i.eOpCode == VDXOP_SAMPLE) {
            reads.push_back({0, i.asSrc[1].uNum});
            continue;
        }
        if (i.eOpCode != VDXOP_OPERATION || i.sDest2.eType != VDXREG_TYPE_IMMEDIATE || i.sDest2.uNum < 0x10000u) {
            continue;
        }
        InputRead read{1};
        for (uint32_t s = 0; s < 3; ++s) {
            const std::vector<uint32_t> w = OperandWords(p, i.asSrc[s]);
            if (w.size() == 3 && w[0] == VDXREG_TYPE_CONST && w[1] == VDX_CONSTBUFFERID_STATIC_CONSTS) {
                read.push_back(w[2]);
            }
        }
        if (read.size() == 4) reads.push_back(read);
    }
    return reads;
}

// Pipelines of inputs.frag, which reads input attachments 0 and 1 (bindings 1 and 2), for a
// subpass of render passes whose attachments are loaded and stored.
class InputAttachmentTest : public GraphicsPipelineTest {
protected:
    // Attachments 0-2, of formats whose tile reads differ: RGBA8 UNORM (format code 0,
    // normalised), RGBA16 float (14) and R32 float (15).
    static constexpr VkFormat kFormats[3] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT,
                                             VK_FORMAT_R32_SFLOAT};
    static constexpr uint32_t kCodes[3][2] = {{0, 1}, {14, 0}, {15, 0}};

    struct Case {
        const char* what;
        std::vector<SubpassAttachments> subpasses;
        uint32_t hardwarePasses;
        uint32_t subpass;  // the pipeline's
        std::vector<InputRead> reads;  // of input attachments 0 and 1, in this order
    };
    // Attachment a read from on-chip slot k; input attachment i read from memory.
    static InputRead Tile(uint32_t k, uint32_t a) { return {1, k, kCodes[a][0], kCodes[a][1]}; }
    static InputRead Memory(uint32_t i) { return {0, i}; }

    void SetUp() override {
        GraphicsPipelineTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OneSetLayout(
            {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
             {1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
             {2, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
            &inputSetLayout_, &inputLayout_, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}));
        inputs_ = ShapeModule("inputs.frag.spv");
        ASSERT_NE(inputs_, VK_NULL_HANDLE);
    }
    void TearDown() override {
        vkDestroyShaderModule(device_, inputs_, nullptr);
        vkDestroyPipelineLayout(device_, inputLayout_, nullptr);
        vkDestroyDescriptorSetLayout(device_, inputSetLayout_, nullptr);
        GraphicsPipelineTest::TearDown();
    }
    VkRenderPass Pass(const std::vector<VkFormat>& formats, const std::vector<SubpassAttachments>& subpasses,
                      VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD) {
        std::vector<VkAttachmentDescription> attachments;
        for (VkFormat f : formats) {
            attachments.push_back({0, f, VK_SAMPLE_COUNT_1_BIT, load,
                                   VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_GENERAL,
                                   VK_IMAGE_LAYOUT_GENERAL});
        }
        std::vector<std::vector<VkAttachmentReference>> colours, inputs;
        std::vector<VkSubpassDescription> descs;
        const auto refs = [](const std::vector<uint32_t>& indices) {
            std::vector<VkAttachmentReference> r;
            for (uint32_t a : indices) r.push_back({a, VK_IMAGE_LAYOUT_GENERAL});
            return r;
        };
        for (const SubpassAttachments& s : subpasses) {
            colours.push_back(refs(s.colours));
            inputs.push_back(refs(s.inputs));
        }
        for (size_t s = 0; s < subpasses.size(); ++s) {
            descs.push_back({0, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<uint32_t>(inputs[s].size()),
                             inputs[s].data(), static_cast<uint32_t>(colours[s].size()), colours[s].data(), nullptr,
                             nullptr, 0, nullptr});
        }
        const VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                          static_cast<uint32_t>(attachments.size()), attachments.data(),
                                          static_cast<uint32_t>(descs.size()), descs.data(), 0, nullptr};
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateRenderPass(device_, &info, nullptr, &pass), VK_SUCCESS);
        renderPasses_.push_back(pass);
        return pass;
    }
    // The create info of inputs.frag's pipeline for the subpass, which writes its colour
    // attachments opaquely.
    Desc Reading(const VkRenderPass pass, uint32_t subpass) const {
        Desc d;
        d.layout = inputLayout_;
        d.fragment = inputs_;
        d.hasDepthStencil = false;
        d.subpass = subpass;
        d.blend.assign(reinterpret_cast<const RENDER_PASS*>(pass)->psSubpasses[subpass].ui32ColourCount, kOpaque);
        return d;
    }
    // Each case's pipeline reads each input attachment from where the case says, and each slot
    // it reads holds that input's attachment in the subpass's hardware pass. The attachments are
    // loaded, or cleared by the load op.
    void ExpectReads(const std::vector<Case>& cases, VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const VkRenderPass pass = Pass({std::begin(kFormats), std::end(kFormats)}, c.subpasses, load);
            const RENDER_PASS* rp = reinterpret_cast<const RENDER_PASS*>(pass);
            ASSERT_EQ(rp->ui32HWPassCount, c.hardwarePasses);
            const HW_PASS& hw = rp->psHWPasses[rp->aui32SubpassToHWPass[c.subpass]];
            Desc d = Reading(pass, c.subpass);
            VkPipeline pipeline = VK_NULL_HANDLE;
            const std::vector<VscRecordedProgram> programs = CreateQuietly(d, &pipeline, pass);
            const VscRecordedProgram* p = StageProgram(programs, 0);
            if (pipeline != VK_NULL_HANDLE && p) {
                const std::vector<InputRead> reads = InputReads(*p);
                EXPECT_EQ(reads, c.reads);
                for (size_t i = 0; i < reads.size() && i < 2; ++i) {
                    if (reads[i][0] == 1 && reads[i][1] < hw.ui32ColourSlotCount) {
                        EXPECT_EQ(hw.aui32ColourSlots[reads[i][1]], c.subpasses[c.subpass].inputs[i]) << "input " << i;
                    }
                }
            }
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
    }

    VkDescriptorSetLayout inputSetLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout inputLayout_ = VK_NULL_HANDLE;
    VkShaderModule inputs_ = VK_NULL_HANDLE;
};

// The same with subpasses merged into one hardware pass ("DisableSubpassMerging" 0).
class MergedInputAttachmentTest : public InputAttachmentTest {
protected:
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DisableSubpassMerging", "0");
        InputAttachmentTest::SetUp();
    }
};

}  // namespace

// Every subpass its own hardware pass (the hint's default): an input attachment that a colour slot
// of the subpass's hardware pass holds is read from that slot, whatever the order of the colour
// and input attachments; one that no slot holds (loaded by the render pass, or stored by an
// earlier hardware pass) is sampled from memory.
TEST_F(InputAttachmentTest, EachInputAttachmentIsReadFromTheSlotThatHoldsItOrFromMemory) {
    ExpectReads({
        {"one subpass reading two loaded attachments that it does not write", {{{0}, {1, 2}}}, 1, 0,
         {Memory(0), Memory(1)}},
        {"one subpass reading a loaded attachment and one of its colour attachments", {{{0, 1}, {2, 1}}}, 1, 0,
         {Memory(0), Tile(1, 1)}},
        {"one subpass reading its colour attachments in another order", {{{2, 0, 1}, {1, 2}}}, 1, 0,
         {Tile(2, 1), Tile(0, 2)}},
        {"a second hardware pass reading what the first stored", {{{0, 1, 2}, {}}, {{0}, {1, 2}}}, 2, 1,
         {Memory(0), Memory(1)}},
        {"a second hardware pass reading what the first stored, one of them its own colour attachment",
         {{{1, 2}, {}}, {{0, 2}, {1, 2}}}, 2, 1, {Memory(0), Tile(1, 2)}},
    });
}

// Attachments whose load op clears them: one that a subpass reads as an input attachment and is
// the first to use holds a slot of its hardware pass after the subpass's colour attachments (which
// the pass's load op clears) and is read from it, since its memory does not hold the clear; one
// that an earlier hardware pass used is read from memory, where that pass stored it.
TEST_F(InputAttachmentTest, AClearedAttachmentFirstUsedAsAnInputIsReadFromASlotOfItsOwn) {
    ExpectReads({
        {"one subpass writing attachment 0 and reading attachments 1 and 2", {{{0}, {1, 2}}}, 1, 0,
         {Tile(1, 1), Tile(2, 2)}},
        {"one subpass reading attachment 2, then one of its colour attachments", {{{0, 1}, {2, 1}}}, 1, 0,
         {Tile(2, 2), Tile(1, 1)}},
        {"a second hardware pass reading what the first wrote", {{{1, 2}, {}}, {{0}, {1, 2}}}, 2, 1,
         {Memory(0), Memory(1)}},
    }, VK_ATTACHMENT_LOAD_OP_CLEAR);
}

// Subpasses merged into one hardware pass: a subpass reads from on-chip storage what it or an
// earlier subpass of the pass writes, from the slot the pass gives that attachment, and samples
// from memory what no subpass up to it writes.
TEST_F(MergedInputAttachmentTest, EachInputAttachmentIsReadFromTheSlotThatHoldsItOrFromMemory) {
    ExpectReads({
        {"subpass 1 reading attachments 1 and 2 that subpass 0 writes as its colour attachments 1 and 2",
         {{{0, 1, 2}, {}}, {{0}, {1, 2}}}, 1, 1, {Tile(1, 1), Tile(2, 2)}},
        {"the same read as input attachments in the other order", {{{0, 1, 2}, {}}, {{0}, {2, 1}}}, 1, 1,
         {Tile(2, 2), Tile(1, 1)}},
        {"subpass 1 reading one that subpass 0 writes and one loaded", {{{0, 1}, {}}, {{0}, {1, 2}}}, 1, 1,
         {Tile(1, 1), Memory(1)}},
        {"subpass 1 reading what only subpass 2 writes", {{{0}, {}}, {{0}, {1, 2}}, {{1, 2}, {}}}, 1, 1,
         {Memory(0), Memory(1)}},
        {"subpass 0, which opens the pass, reading its colour attachments", {{{2, 0, 1}, {1, 2}}, {{0}, {}}}, 1, 0,
         {Tile(2, 1), Tile(0, 2)}},
    });
    ExpectReads({
        {"cleared attachments that subpass 1 reads first and subpass 2 writes",
         {{{0}, {}}, {{0}, {1, 2}}, {{1, 2}, {}}}, 1, 1, {Tile(1, 1), Tile(2, 2)}},
    }, VK_ATTACHMENT_LOAD_OP_CLEAR);
}

// Pipelines of one subpass in two render passes whose attachments have the same formats, where
// the subpass reads or writes an attachment that its hardware pass holds in another slot, are
// compiled apart through one cache: the second pipeline reads and writes its own pass's slots.
TEST_F(MergedInputAttachmentTest, ACacheKeepsApartPipelinesWhoseSubpassUsesOtherSlots) {
    // Attachments 0 and 1 of one format; the inputs' tile reads and the tile registers the PFO
    // code writes tell the slots apart.
    const std::vector<VkFormat> formats = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT};
    const struct {
        const char* what;
        std::vector<SubpassAttachments> first, second;
        uint32_t subpass;
        std::vector<InputRead> reads;  // the second pass's
        std::set<uint32_t> written;    // the tile registers its pipeline writes
    } cases[] = {
        {"an input attachment that is its colour attachment 1, then 0", {{{0, 1}, {1, 2}}}, {{{1, 0}, {1, 2}}}, 0,
         {Tile(0, 0), Memory(1)}, {0, 1}},
        {"a merged subpass writing the attachment that the pass holds in slot 1, then 0",
         {{{0, 1}, {}}, {{1}, {2, 2}}}, {{{1, 0}, {}}, {{1}, {2, 2}}}, 1, {Memory(0), Memory(1)}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
        VkPipelineCache cache = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
        const VkRenderPass first = Pass(formats, c.first);
        const VkRenderPass second = Pass(formats, c.second);
        Desc d = Reading(first, c.subpass);
        const VkPipeline a = Make(d, cache, first);
        Desc e = Reading(second, c.subpass);
        VscTestClearRecordedPrograms();
        const VkPipeline b = Make(e, cache, second);
        ASSERT_NE(a, VK_NULL_HANDLE);
        ASSERT_NE(b, VK_NULL_HANDLE);
        EXPECT_NE(Record(a)->psShaderState, Record(b)->psShaderState);
        const std::vector<VscRecordedProgram> programs = VscTestRecordedPrograms();
        if (const VscRecordedProgram* p = programs.empty() ? nullptr : StageProgram(programs, 0)) {
            EXPECT_EQ(InputReads(*p), c.reads);
            std::set<uint32_t> written;
            for (const VARIDEX_INST& i : p->instructions) {
                if (i.sDest.eType == VDXREG_TYPE_TILEBUFFER) written.insert(i.sDest.uNum);
            }
            EXPECT_EQ(written, c.written);
        }
        vkDestroyPipeline(device_, a, nullptr);
        vkDestroyPipeline(device_, b, nullptr);
        vkDestroyPipelineCache(device_, cache, nullptr);
    }
}
