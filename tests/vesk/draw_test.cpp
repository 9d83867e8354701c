// Draw recording inside a render pass with pipeline records the test builds: the VDM words of each
// draw, the vertex and uniform data segments, the PPP state blocks and their tables, the binding
// commands and dynamic state, read back from the control stream and the pool as the GPU reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_hint.h"
#include "core/buffer.h"
#include "core/command.h"
#include "core/compute.h"
#include "core/descriptor.h"
#include "core/device.h"
#include "core/draw.h"
#include "core/pipeline_state.h"
#include "core/render_pass.h"
#include "cs_walker.h"
#include "pipeline_fixture.h"
#include "hwcommon/sizing.h"
#include "pds/pds_indirect.h"
#include "pipeline_records.h"
#include "svcbridge_test.h"

namespace {

constexpr uint32_t kSize = 64;

// One draw of a recording: the pipeline and set it binds (unless it keeps what the draw before
// bound), the value of its four push-constant dwords and its blend constants 0 and 2.
struct StateStep {
    uint32_t pipeline, set;
    uint32_t push;
    float blend0, blend2;
    bool bind = true;
};

class DrawTest : public PipelineFixture {
public:
    std::vector<uint64_t> RecordAndCheckStates(const std::vector<StateStep>& steps);
    void SetUp() override {
        PipelineFixture::SetUp();
        pipeline_ = records_->Graphics(Layout());
    }
    void TearDown() override {
        if (fb_) vkDestroyFramebuffer(device_, fb_, nullptr);
        if (pass_) vkDestroyRenderPass(device_, pass_, nullptr);
        PipelineFixture::TearDown();
    }

    // One subpass with a colour attachment and, when asked, a D24S8 depth/stencil attachment.
    void MakePass(bool depth) {
        std::vector<VkAttachmentDescription> atts;
        atts.push_back({0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                        VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                        VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL});
        if (depth) {
            atts.push_back({0, VK_FORMAT_D24_UNORM_S8_UINT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                            VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL});
        }
        VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_GENERAL};
        VkAttachmentReference ds{1, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &colour, nullptr,
                                 depth ? &ds : nullptr, 0, nullptr};
        VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                    static_cast<uint32_t>(atts.size()), atts.data(), 1, &sub, 0, nullptr};
        ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &pass_), VK_SUCCESS);
        std::vector<VkImageView> views{View(VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize,
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT)};
        if (depth) {
            views.push_back(View(VK_FORMAT_D24_UNORM_S8_UINT, kSize, kSize,
                                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                 VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
        }
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_,
                                      static_cast<uint32_t>(views.size()), views.data(), kSize, kSize, 1};
        ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &fb_), VK_SUCCESS);
    }
    // Begins the command buffer and a pass (made without depth when none exists yet).
    void Begin() {
        if (!pass_) MakePass(false);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
        VkClearValue clears[2] = {};
        VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, fb_,
                                   {{0, 0}, {kSize, kSize}}, 2, clears};
        vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
    }
    // A secondary begun inside the pass's subpass 0.
    VkCommandBuffer BeginSecondary() {
        VkCommandBuffer secondary = Allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
        VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr, pass_, 0,
                                               fb_, VK_FALSE, 0, 0};
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inherit};
        EXPECT_EQ(vkBeginCommandBuffer(secondary, &begin), VK_SUCCESS);
        return secondary;
    }
    // Binds the pipeline, set 0, a vertex buffer at offset 32 and the index buffer.
    void BindAll(VkIndexType type = VK_INDEX_TYPE_UINT16) {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
        const uint32_t dynamicOffset = 16;
        vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[0], 1, &dynamicOffset);
        const VkDeviceSize offset = 32;
        vkCmdBindVertexBuffers(cb_, 0, 1, &buffer_, &offset);
        vkCmdBindIndexBuffer(cb_, indexBuffer_, 0, type);
    }
    // Ends the pass and the recording, walks the pass's stream to its end word and submits it:
    // the firmware runs it.
    std::vector<uint32_t> EndAndWalk() {
        vkCmdEndRenderPass(cb_);
        EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
        const TA_KICK_DATA& k = CB()->psSubCommands->uPayload.sGraphics.sTAKick;
        const std::vector<uint32_t> words = WalkVdmItems(k.ui64VDMControlStreamAddr);
        EXPECT_TRUE(!words.empty() && CsIsVDMEnd(words.back()));
        EXPECT_TRUE(SubmitAndWait(cb_));
        return words;
    }
    // Checks indirect draw j's six main-stream words m (argument at offset + 20 * j in buffer_):
    // its side stream links back to back, and the program it loads is the generator's for the
    // draw's argument and side-stream addresses. The program goes to *psProgram when asked.
    void ExpectIndirectDraw(const std::vector<uint32_t>& m, uint64_t back, VkDeviceSize offset, uint32_t j,
                            bool indexed, PDS_DRAW_INDIRECT_PROGRAM* psProgram = nullptr) {
        const uint64_t side = (static_cast<uint64_t>(m[4] & 0xFFu) << 32) | m[5];
        const std::vector<uint32_t> sw = CsReadWords(side, 8);
        ASSERT_EQ(sw.size(), 8u);
        const uint32_t template0 =
            indexed ? 0x7E020600u | static_cast<uint32_t>(Addr(indexBuffer_) >> 32) : 0x6E000600u;
        if (indexed) {
            EXPECT_EQ(sw[5], 0x80000000u | static_cast<uint32_t>(back >> 32));
            EXPECT_EQ(sw[6], static_cast<uint32_t>(back));
        } else {
            EXPECT_EQ(sw[0], template0);
            EXPECT_EQ(sw[4], 0x80000000u | static_cast<uint32_t>(back >> 32));
            EXPECT_EQ(sw[5], static_cast<uint32_t>(back));
        }
        PDS_DRAW_INDIRECT_PROGRAM prog{};
        prog.ui64PatchAddress = side;
        prog.ui64ArgumentAddress = Addr(buffer_) + offset + 20 * j;
        prog.bFullLoad = 1;
        if (indexed) {
            prog.ui64IndexBufferAddress = Addr(indexBuffer_);
            prog.ui32DrawWord0 = template0;
            prog.ui32IndexSize = 2;
        }
        auto gen = indexed ? PDSGenerateDrawIndexedIndirectProgram : PDSGenerateDrawIndirectProgram;
        ASSERT_EQ(gen(&prog, nullptr, PDS_GENERATE_SIZES), PDS_STATUS_OK);
        std::vector<uint32_t> code(prog.sProgram.ui32CodeWords), data(prog.sProgram.ui32DataWords);
        gen(&prog, code.data(), PDS_GENERATE_CODE_SEGMENT);
        gen(&prog, data.data(), PDS_GENERATE_DATA_SEGMENT);
        EXPECT_EQ(m[3], 0x60000000u);
        EXPECT_EQ(CsReadWords(Pds(m[1] & ~0xFu), data.size()), data);
        EXPECT_EQ(CsReadWords(Pds(m[2]), code.size()), code);
        if (psProgram) *psProgram = prog;
    }
    GRAPHICS_PIPELINE* pipeline_ = nullptr;
    VkRenderPass pass_ = VK_NULL_HANDLE;
    VkFramebuffer fb_ = VK_NULL_HANDLE;
};

/* ---- Index-list words ------------------------------------------------------------------------- */

TEST_F(DrawTest, DirectDrawIndexListWordsByTopologyAndInstances) {
    struct Case {
        VkPrimitiveTopology topology;
        uint32_t vertices, instances, first;
        std::vector<uint32_t> words;
    } cases[] = {
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3, 1, 0, {0x68000600u, 3}},
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3, 4, 5, {0x6E000600u, 3, 3, 5}},
        {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 7, 1, 0, {0x68000000u, 7}},
        {VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 2, 2, 0, {0x6C000100u, 2, 1}},
        {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, 4, 1, 9, {0x6A000300u, 4, 9}},
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 4, 1, 0, {0x68000900u, 4}},
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 5, 1, 0, {0x68000B00u, 5}},
        {VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, 4, 1, 0, {0x68000200u, 4}},
        {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, 4, 1, 0, {0x68000400u, 4}},
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, 6, 1, 0, {0x68000700u, 6}},
        {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, 6, 1, 0, {0x68000A00u, 6}},
        {VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, 3, 1, 0, {0x68000C00u, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        pipeline_->eTopology = c.topology;
        Begin();
        BindAll();
        // The second draw finds the state the first left, and writes its block straight on.
        vkCmdDraw(cb_, c.vertices, c.instances, c.first, 0);
        vkCmdDraw(cb_, 0, 1, 0, 0);  // nothing recorded
        vkCmdDraw(cb_, 3, 0, 0, 0);
        vkCmdDraw(cb_, c.vertices, c.instances, c.first, 0);
        const auto lists = VdmItems(EndAndWalk(), VdmItem::kIndexList);
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_EQ(lists[0], c.words);
        EXPECT_EQ(lists[1], c.words);
    }
}

TEST_F(DrawTest, IndexedDrawWordsCarryTheIndexAddressAndType) {
    struct Case {
        VkIndexType type;
        uint32_t count, instances, firstIndex;
        int32_t vertexOffset;
        VkDeviceSize bound;
        uint32_t flags;  // word 0 without the address byte
        std::vector<uint32_t> tail;
    } cases[] = {
        {VK_INDEX_TYPE_UINT16, 6, 1, 3, 0, 0, 0x78020600u, {6}},
        {VK_INDEX_TYPE_UINT32, 9, 2, 1, -4, 8, 0x7E040600u, {9, 1, static_cast<uint32_t>(-4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Begin();
        BindAll(c.type);
        vkCmdBindIndexBuffer(cb_, indexBuffer_, c.bound, c.type);
        vkCmdDrawIndexed(cb_, c.count, c.instances, c.firstIndex, c.vertexOffset, 0);
        vkCmdDrawIndexed(cb_, c.count, c.instances, c.firstIndex, c.vertexOffset, 0);  // state unchanged
        const auto lists = VdmItems(EndAndWalk(), VdmItem::kIndexList);
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_EQ(lists[1], lists[0]);
        const uint64_t addr = Addr(indexBuffer_) + c.bound + c.firstIndex * (c.type == VK_INDEX_TYPE_UINT16 ? 2 : 4);
        std::vector<uint32_t> want{c.flags | static_cast<uint32_t>(addr >> 32), static_cast<uint32_t>(addr)};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lists[0], want);
    }
}

/* ---- VDM state and data segments ------------------------------------------------------------- */

TEST_F(DrawTest, StateBlockNamesTheVariantAndItsDataSegment) {
    pipeline_->bPrimitiveRestart = 1;
    pipeline_->eTopology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    Begin();
    BindAll(VK_INDEX_TYPE_UINT32);
    vkCmdDraw(cb_, 3, 1, 0, 5);  // another first instance: variant 1
    const uint64_t data1 = CB()->ui64VertexDataAddress;
    vkCmdDraw(cb_, 3, 1, 0, 0);  // back to variant 0, with nothing rebound
    const uint64_t data0 = CB()->ui64VertexDataAddress;
    const auto states = VdmItems(EndAndWalk(), VdmItem::kVdmState);
    ASSERT_EQ(states.size(), 2u);
    const SHADER_STATE& ss = *pipeline_->psShaderState;
    uint32_t partition = 0, extra = 0;
    CalcVertexOutputPartition(16, 1, &partition, &extra);
    for (uint32_t v : {1u, 0u}) {
        SCOPED_TRACE(v);
        const std::vector<uint32_t>& s = states[v == 1 ? 0 : 1];
        const STATE_PDS_PROGRAM_INFO& info = ss.asVertexAttribProgramInfo[v];
        const uint64_t code = MemoryDevAddr(&ss.asVertexAttribProgram[v]);
        const uint64_t data = v == 1 ? data1 : data0;
        EXPECT_EQ(s, (std::vector<uint32_t>{0x4C000000u | partition << 7 | 0x10000020u | 2u, 0xFFFFFFFFu,
                                            static_cast<uint32_t>(data) & ~0xFu, static_cast<uint32_t>(code) & ~0xFu,
                                            4u, (3u << 10) | (1u << 6) | ((info.ui32DataSize * 4 + 15) / 16) |
                                                    extra << 25}));
        // The data segment: the attribute's buffer address, the first instance, the shader.
        const std::vector<uint32_t> words = CsReadWords(Pds(data), info.ui32DataSize);
        bool sawBuffer = false, sawBase = false;
        for (uint32_t i = 0; i < info.ui32ConstMapCount; ++i) {
            const VESK_PDS_CONST_MAP_ENTRY& e = info.psConstMap[i];
            const uint32_t at = e.ui32Index & ~1u;
            if (e.eType == VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER) {
                const uint64_t want = Addr(buffer_) + 32 + e.ui32Payload1;
                EXPECT_EQ(words[at], static_cast<uint32_t>(want));
                EXPECT_EQ(words[at + 1], static_cast<uint32_t>(want >> 32));
                sawBuffer = true;
            } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE) {
                // One word, where the program reads it (the word before it is another entry's).
                EXPECT_EQ(words[e.ui32Index], 5u);
                sawBase = true;
            } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR) {
                EXPECT_EQ(words[e.ui32Index],
                          (static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[0].sCode)) & ~3u) | e.ui32Payload0);
                EXPECT_EQ(words[e.ui32Index + 1], e.ui32Payload1);
            } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
                EXPECT_EQ(words[e.ui32Index], e.ui32Payload0);
            }
        }
        EXPECT_TRUE(sawBuffer);
        EXPECT_EQ(sawBase, v == 1);
    }
}

// Every draw's state block holds the words its own inputs give, whether the draw before it had
// the same inputs or another pipeline, index type, variant or vertex data segment.
TEST_F(DrawTest, EachStateBlockFollowsItsDrawsInputs) {
    GRAPHICS_PIPELINE* pipelines[2] = {pipeline_, records_->Graphics(Layout())};
    pipeline_->bPrimitiveRestart = 1;
    const struct Step {
        const char* what;
        uint32_t pipeline;
        VkIndexType indexType;
        VkDeviceSize offset;
        uint32_t firstInstance;
    } steps[] = {
        {"first", 0, VK_INDEX_TYPE_UINT32, 32, 0},
        {"the same again", 0, VK_INDEX_TYPE_UINT32, 32, 0},
        {"another index type", 0, VK_INDEX_TYPE_UINT16, 32, 0},
        {"another vertex buffer offset", 0, VK_INDEX_TYPE_UINT16, 64, 0},
        {"another variant", 0, VK_INDEX_TYPE_UINT16, 64, 3},
        {"another pipeline", 1, VK_INDEX_TYPE_UINT16, 64, 3},
        {"the first pipeline again", 0, VK_INDEX_TYPE_UINT16, 64, 3},
        {"the first inputs again", 0, VK_INDEX_TYPE_UINT32, 32, 0},
    };
    Begin();
    BindAll(VK_INDEX_TYPE_UINT32);
    std::vector<uint64_t> dataAddrs;
    uint32_t bound = 0;
    for (const Step& step : steps) {
        if (step.pipeline != bound) {
            vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipelines[step.pipeline]));
            bound = step.pipeline;
        }
        vkCmdBindVertexBuffers(cb_, 0, 1, &buffer_, &step.offset);
        vkCmdBindIndexBuffer(cb_, indexBuffer_, 0, step.indexType);
        vkCmdDraw(cb_, 3, 1, 0, step.firstInstance);
        dataAddrs.push_back(CB()->ui64VertexDataAddress);
    }
    const auto states = VdmItems(EndAndWalk(), VdmItem::kVdmState);
    ASSERT_EQ(states.size(), sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < states.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.what);
        const GRAPHICS_PIPELINE& p = *pipelines[step.pipeline];
        const SHADER_STATE& ss = *p.psShaderState;
        const uint32_t variant = step.firstInstance != 0 ? 1 : 0;
        const STATE_PDS_PROGRAM_INFO& info = ss.asVertexAttribProgramInfo[variant];
        uint32_t partition = 0, extra = 0;
        CalcVertexOutputPartition(ss.ui32VertexOutputSize, 1, &partition, &extra);
        std::vector<uint32_t> want{0x4C000000u | partition << 7 | (p.bPrimitiveRestart ? 0x10000020u : 0u)};
        if (p.bPrimitiveRestart) want.push_back(step.indexType == VK_INDEX_TYPE_UINT16 ? 0xFFFFu : 0xFFFFFFFFu);
        want.push_back(static_cast<uint32_t>(dataAddrs[i]) & ~0xFu);
        want.push_back(static_cast<uint32_t>(MemoryDevAddr(&ss.asVertexAttribProgram[variant])) & ~0xFu);
        want.push_back(ss.ui32VertexOutputSize >> 2);
        want.push_back(((ss.asStage[0].ui32PrimAttrCount + 3) / 4) << 10 |
                       static_cast<uint32_t>((uint64_t{info.ui32PDSTemps} * 4 + 65535) / 65536) << 6 |
                       (info.ui32DataSize * 4 + 15) / 16 | extra << 25);
        EXPECT_EQ(states[i], want);
    }
    // The inputs did change where the steps say: each data segment read the draw's own offset.
    EXPECT_EQ(dataAddrs[1], dataAddrs[0]);
    EXPECT_NE(dataAddrs[3], dataAddrs[2]);
}

TEST_F(DrawTest, UniformDataSegmentsMapSetsPushConstantsAndBlendConstants) {
    Begin();
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    const uint32_t dynamicOffset = 0;
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[0], 1, &dynamicOffset);
    const float blend[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    vkCmdSetBlendConstants(cb_, blend);
    uint32_t push[4] = {1, 2, 3, 4};
    vkCmdPushConstants(cb_, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, push);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const COMMAND_BUFFER* cb = CB();
    const SHADER_STATE& ss = *pipeline_->psShaderState;
    const auto* set = reinterpret_cast<DESCRIPTOR_SET*>(sets_[0]);
    const uint64_t setAddr = GetDescriptorSetDeviceAddress(set);

    // Vertex: set 0 from its primary start, then the push constants from dword 2.
    const PIPELINE_STAGE_STATE& vs = ss.asStage[0];
    const std::vector<uint32_t> vdata = CsReadWords(Pds(cb->ui64VertexUniformDataAddress),
                                                    vs.sUniformProgramInfo.ui32DataSize);
    ASSERT_EQ(vdata.size(), vs.sUniformProgramInfo.ui32DataSize);
    const uint64_t vset = setAddr + 4ull * set->psLayout->asStageMemory[0].uPrimaryStart;
    EXPECT_EQ(vdata[0], static_cast<uint32_t>(vset));
    EXPECT_EQ(vdata[1], static_cast<uint32_t>(vset >> 32));
    const uint64_t pushAddr = cb->asPushConstants[0].ui64DevAddr + 8;
    EXPECT_EQ(vdata[2], static_cast<uint32_t>(pushAddr));
    EXPECT_EQ(vdata[3], static_cast<uint32_t>(pushAddr >> 32));
    EXPECT_EQ(CsReadWords(cb->asPushConstants[0].ui64DevAddr, 4), std::vector<uint32_t>(push, push + 4));
    const VESK_PDS_CONST_MAP_ENTRY* ve = vs.sUniformProgramInfo.psConstMap;
    for (uint32_t i = 0; i < vs.sUniformProgramInfo.ui32ConstMapCount; ++i) {
        if (ve[i].eType == VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
            EXPECT_EQ(vdata[ve[i].ui32Index], ve[i].ui32Payload0);
        }
    }
    // Fragment: set 0 from its secondary start; the blend-constant buffer holds constants 0 and 2.
    const PIPELINE_STAGE_STATE& fs = ss.asStage[1];
    const std::vector<uint32_t> fdata = CsReadWords(Pds(cb->ui64FragmentUniformDataAddress),
                                                    fs.sUniformProgramInfo.ui32DataSize);
    const uint64_t fset = setAddr + 4ull * set->psLayout->asStageMemory[1].uSecondaryStart;
    EXPECT_EQ(fdata[0], static_cast<uint32_t>(fset));
    EXPECT_EQ(fdata[1], static_cast<uint32_t>(fset >> 32));
    const uint64_t blendAddr = (static_cast<uint64_t>(fdata[3]) << 32) | fdata[2];
    EXPECT_EQ(CsReadWords(blendAddr, 2), (std::vector<uint32_t>{CsFloatWord(0.25f), CsFloatWord(0.75f)}));

    // The vertex uniform block names the vertex data segment and the uniform program.
    const uint32_t vertexData = static_cast<uint32_t>(cb->ui64VertexUniformDataAddress) & ~0xFu;
    const auto blocks = VdmItems(EndAndWalk(), VdmItem::kUniform);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (std::vector<uint32_t>{
                             0x20000000u | (1u << 16) | ((vs.sUniformProgramInfo.ui32DataSize * 4 + 15) / 16),
                             vertexData,
                             static_cast<uint32_t>(MemoryDevAddr(&vs.sUniformProgram)) & ~0xFu}));
}

TEST_F(DrawTest, UnboundSetGivesAddressZeroAndAnEmptyTransfer) {
    Begin();
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const PIPELINE_STAGE_STATE& fs = pipeline_->psShaderState->asStage[1];
    const std::vector<uint32_t> fdata = CsReadWords(Pds(CB()->ui64FragmentUniformDataAddress),
                                                    fs.sUniformProgramInfo.ui32DataSize);
    // Entries: set 0 at word 0 with its DMA control word, then the blend constants' buffer.
    ASSERT_EQ(fs.sUniformProgramInfo.psConstMap[0].eType, VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET);
    ASSERT_EQ(fs.sUniformProgramInfo.psConstMap[1].eType, VESK_PDS_CONST_MAP_ENTRY_LITERAL32);
    EXPECT_EQ(fdata[0], 0u);
    EXPECT_EQ(fdata[1], 0u);
    EXPECT_EQ(fdata[fs.sUniformProgramInfo.psConstMap[1].ui32Index], fs.sUniformProgramInfo.psConstMap[1].ui32Payload0 & 0xFFFFF000u);
    // The other DMA is unchanged.
    ASSERT_EQ(fs.sUniformProgramInfo.psConstMap[3].eType, VESK_PDS_CONST_MAP_ENTRY_LITERAL32);
    EXPECT_EQ(fdata[fs.sUniformProgramInfo.psConstMap[3].ui32Index], fs.sUniformProgramInfo.psConstMap[3].ui32Payload0);
    EndAndWalk();
}

// Robust access: the zeroing load (the program's first buffer load) spans the registers of the
// words past the bound range of every constant buffer after it, and each constant buffer loads
// only its bound part. The dynamic uniform buffer (set-wide buffer 1) has 40 bytes from its
// offset: a run of 16 dwords from dword 0 to register 16 has 10 of them (registers 26-31 zeroed),
// a run of 4 from dword 8 to register 40 has 2 (registers 42-43 zeroed); the zeroing load covers
// registers 26-43.
TEST_F(DrawTest, TheZeroingLoadSpansTheWordsPastTheBoundRangesAndEachLoadShrinksToItsBoundPart) {
    PIPELINE_LAYOUT_STAGE& ls = Layout()->asStage[1];
    uint32_t d = 0;
    while (!ls.psBufferDescriptors[d].bDynamic) ++d;
    UniformLayout uniforms;
    uniforms.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_ZEROING, 0, 16, 0, 0});
    uniforms.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_CONSTANT, 16, 16, d, 0});
    uniforms.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_CONSTANT, 4, 40, d, 8});
    records_->SetUniform(&pipeline_->psShaderState->asStage[1], uniforms);
    Begin();
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    const uint32_t dynamicOffset = 0;
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[0], 1, &dynamicOffset);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const PIPELINE_STAGE_STATE& fs = pipeline_->psShaderState->asStage[1];
    const VESK_PDS_CONST_MAP_ENTRY* e = fs.sUniformProgramInfo.psConstMap;
    ASSERT_GE(fs.sUniformProgramInfo.ui32ConstMapCount, 6u);
    ASSERT_EQ(e[0].eType, VESK_PDS_CONST_MAP_ENTRY_ZEROING);
    ASSERT_EQ(e[2].eType, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER);
    ASSERT_EQ(e[4].eType, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER);
    const std::vector<uint32_t> fdata = CsReadWords(Pds(CB()->ui64FragmentUniformDataAddress),
                                                    fs.sUniformProgramInfo.ui32DataSize);
    const auto address = [&](uint32_t k) {
        return (static_cast<uint64_t>(fdata[e[k].ui32Index + 1]) << 32) | fdata[e[k].ui32Index];
    };
    constexpr uint32_t kDestAndSize = 0x7FFFu << 13 | 0xFFFu;
    EXPECT_EQ(fdata[e[1].ui32Index], (e[1].ui32Payload0 & ~kDestAndSize) | 26u << 13 | 18u);
    EXPECT_EQ(CsReadWords(address(0), 18), std::vector<uint32_t>(18, 0));
    EXPECT_EQ(address(2), Addr(buffer_) + 256);
    EXPECT_EQ(fdata[e[3].ui32Index], (e[3].ui32Payload0 & ~kDestAndSize) | 16u << 13 | 10u);
    EXPECT_EQ(address(4), Addr(buffer_) + 256 + 32);
    EXPECT_EQ(fdata[e[5].ui32Index], (e[5].ui32Payload0 & ~kDestAndSize) | 40u << 13 | 2u);
    EndAndWalk();
}

/* ---- PPP state -------------------------------------------------------------------------------- */

TEST_F(DrawTest, PPPBlockWordsForASubpassWithoutDepth) {
    pipeline_->eCullMode = VK_CULL_MODE_BACK_BIT;
    pipeline_->asViewports[0] = VkViewport{0, 0, 1920, 1080, 0.25f, 0.75f};
    pipeline_->asScissors[0] = VkRect2D{{16, 8}, {100, 40}};
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<uint32_t>& b = blocks[0];
    ASSERT_EQ(b.size(), 28u);
    const SHADER_STATE& ss = *pipeline_->psShaderState;
    const COMMAND_BUFFER* cb = CB();
    const uint32_t frontA = 0x05000000u | (15u << 8) | 0x2E0000u;
    const std::vector<uint32_t> want{
        0x003F0FFFu,
        0xD0000u, frontA, 0x0E000000u, frontA, 0x0E000000u,
        0u,  // table indices
        static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[1].sPrimaryPDSProgram)) & ~0xFu,
        static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[1].sUniformProgram)) & ~0xFu,
        ((ss.asStage[1].sUniformProgramInfo.ui32DataSize + 3) / 4) << 23 | (2u << 10) | 32u | 2u,
        (1u << 23) | (1u << 14),
        static_cast<uint32_t>(MemoryDevAddr(&ss.sCoefficientProgram)) & ~0xFu,
        0u,
        static_cast<uint32_t>(cb->ui64FragmentUniformDataAddress) & ~0xFu,
        0x80000003u, 0x00000001u,
        CsFloatWord(960.0f), CsFloatWord(960.0f), CsFloatWord(540.0f), CsFloatWord(540.0f), CsFloatWord(0.25f),
        CsFloatWord(0.5f),
        0x3727C5ACu, (4u << 24) | 0x10000u, 0x11u, 0x22u, 0x33u, 0x6A2u};
    EXPECT_EQ(b, want);
    ASSERT_EQ(cb->sScissorTable.ui32EntryCount, 0u);  // uploaded and emptied by the pass's end
    const uint64_t table = cb->psSubCommands->uPayload.sGraphics.psScissorTableMem->sDevVAddr;
    EXPECT_EQ(CsReadWords(table, 2), (std::vector<uint32_t>{0x00100074u, 0x00080030u}));
}

TEST_F(DrawTest, ScissorTableKeepsOneEntryPerChangeAndScissorsOutsideClipToNothing) {
    pipeline_->ui32StaticStateMask &= ~(1u << VK_DYNAMIC_STATE_SCISSOR);
    Begin();
    BindAll();
    const VkRect2D a{{0, 0}, {32, 32}};
    const VkRect2D left{{0, 0}, {10, 10}};
    vkCmdSetScissor(cb_, 0, 1, &a);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdSetScissor(cb_, 0, 1, &a);  // dirty, but the same entry
    vkCmdDraw(cb_, 3, 1, 0, 0);
    VkViewport shifted{20, 20, 40, 40, 0, 1};
    pipeline_->ui32StaticStateMask &= ~(1u << VK_DYNAMIC_STATE_VIEWPORT);
    vkCmdSetViewport(cb_, 0, 1, &shifted);
    vkCmdSetScissor(cb_, 0, 1, &left);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const PPP_STATE_TABLE& t = CB()->sScissorTable;
    ASSERT_EQ(t.ui32EntryCount, 2u);
    EXPECT_EQ(t.pui32Entries[0], 0x00000020u);
    EXPECT_EQ(t.pui32Entries[1], 0x00000020u);
    EXPECT_EQ(t.pui32Entries[2], 0u);
    EXPECT_EQ(t.pui32Entries[3], 0u);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1][6], 0u);
    EXPECT_EQ(blocks[2][6], 1u);
    EXPECT_EQ(blocks[2][14], 0x80000000u);
    EXPECT_EQ(blocks[2][15], 0u);
}

TEST_F(DrawTest, ScissorEntriesFollowEitherRectangleAndAReturnToAnEarlierPairAppendsAgain) {
    pipeline_->ui32StaticStateMask &= ~((1u << VK_DYNAMIC_STATE_SCISSOR) | (1u << VK_DYNAMIC_STATE_VIEWPORT));
    // Each draw sets both rectangles (unchanged ones too); the entry it reads and its index.
    struct Step {
        VkViewport viewport;
        VkRect2D scissor;
        uint32_t entry[2];
        uint32_t index;
    } steps[] = {
        {{0, 0, 64, 64, 0, 1}, {{0, 0}, {32, 32}}, {0x00000020u, 0x00000020u}, 0},
        {{0, 0, 16, 64, 0, 1}, {{0, 0}, {32, 32}}, {0x00000010u, 0x00000020u}, 1},  // viewport width
        {{0, 0, 16, 8, 0, 1}, {{0, 0}, {32, 32}}, {0x00000010u, 0x00000008u}, 2},   // viewport height
        {{0, 0, 16, 8, 0, 1}, {{8, 0}, {32, 32}}, {0x00080010u, 0x00000008u}, 3},   // scissor x
        {{0, 0, 64, 64, 0, 1}, {{0, 0}, {32, 32}}, {0x00000020u, 0x00000020u}, 4},  // the first pair again
        {{0, 0, 64, 64, 0, 1}, {{0, 0}, {32, 32}}, {0x00000020u, 0x00000020u}, 4},
    };
    Begin();
    BindAll();
    for (const Step& step : steps) {
        vkCmdSetViewport(cb_, 0, 1, &step.viewport);
        vkCmdSetScissor(cb_, 0, 1, &step.scissor);
        vkCmdDraw(cb_, 3, 1, 0, 0);
    }
    const PPP_STATE_TABLE& t = CB()->sScissorTable;
    ASSERT_EQ(t.ui32EntryCount, 5u);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        EXPECT_EQ(blocks[i][6] & 0xFFFFu, step.index);
        EXPECT_EQ(t.pui32Entries[2 * step.index], step.entry[0]);
        EXPECT_EQ(t.pui32Entries[2 * step.index + 1], step.entry[1]);
    }
}

TEST_F(DrawTest, LineWidthFieldAndDepthBiasTable) {
    struct Case {
        float width;
        uint32_t field;
    } cases[] = {{1.0f, 15}, {0.0f, 0}, {20.0f, 255}, {-3.0f, 255}, {0.05f, 0}};
    pipeline_->ui32StaticStateMask &= ~((1u << VK_DYNAMIC_STATE_LINE_WIDTH) | (1u << VK_DYNAMIC_STATE_DEPTH_BIAS));
    pipeline_->bDepthBiasEnable = 1;
    Begin();
    BindAll();
    for (const Case& c : cases) {
        vkCmdSetLineWidth(cb_, c.width);
        vkCmdSetDepthBias(cb_, 1.0f, 0.0f, c.width);
        vkCmdDraw(cb_, 3, 1, 0, 0);
    }
    const PPP_STATE_TABLE& t = CB()->sDepthBiasTable;
    ASSERT_EQ(t.ui32EntryCount, 5u);
    EXPECT_EQ(t.pui32Entries[3 * 2 + 2], CsFloatWord(20.0f));
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((blocks[i][2] >> 8) & 0xFFu, cases[i].field);
        EXPECT_EQ(blocks[i][1], 0xF0000u);
        EXPECT_EQ(blocks[i][6] >> 16, i);
    }
}

TEST_F(DrawTest, DepthStencilWordsAndTheFaceExchange) {
    MakePass(true);
    pipeline_->ui32StaticStateMask &= ~((1u << VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK) |
                                        (1u << VK_DYNAMIC_STATE_STENCIL_WRITE_MASK) |
                                        (1u << VK_DYNAMIC_STATE_STENCIL_REFERENCE));
    Begin();
    BindAll();
    vkCmdSetStencilCompareMask(cb_, VK_STENCIL_FACE_FRONT_BIT, 0x1F3);
    vkCmdSetStencilCompareMask(cb_, VK_STENCIL_FACE_BACK_BIT, 0x0C);
    vkCmdSetStencilWriteMask(cb_, VK_STENCIL_FACE_FRONT_AND_BACK, 0x1A5);
    vkCmdSetStencilReference(cb_, VK_STENCIL_FACE_FRONT_BIT, 0x42);
    vkCmdSetStencilReference(cb_, VK_STENCIL_FACE_BACK_BIT, 0x17);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    pipeline_->bFrontFace = 0;
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), 2u);
    const uint32_t frontA = 0x05000000u | (15u << 8) | 0x00240000u | 0x42u;
    const uint32_t backA = (frontA & 0xFFFFFF00u) | 0x17u;
    const uint32_t frontB = 0xF300u | 0x00700000u | 0xA5u;
    const uint32_t backB = 0x0C00u | 0x00380000u | 0xA5u;
    EXPECT_EQ(std::vector<uint32_t>(blocks[0].begin() + 2, blocks[0].begin() + 6),
              (std::vector<uint32_t>{frontA, frontB, backA, backB}));
    EXPECT_EQ(std::vector<uint32_t>(blocks[1].begin() + 2, blocks[1].begin() + 6),
              (std::vector<uint32_t>{backA, backB, frontA, frontB}));
}

TEST_F(DrawTest, UnchangedStateIsNotEmittedAgainButANewPassGetsItAll) {
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb_);
    VkClearValue clears[2] = {};
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, fb_,
                               {{0, 0}, {kSize, kSize}}, 2, clears};
    vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    std::vector<size_t> blocks;
    for (SUB_COMMAND* sc = CB()->psSubCommands; sc; sc = sc->psNext) {
        const std::vector<uint32_t> words = WalkVdmItems(sc->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr);
        blocks.push_back(VdmPPPBlocks(words).size());
        EXPECT_EQ(VdmItems(words, VdmItem::kUniform).size(), 1u);
        EXPECT_EQ(VdmItems(words, VdmItem::kVdmState).size(), VdmItems(words, VdmItem::kIndexList).size());
    }
    EXPECT_EQ(blocks, (std::vector<size_t>{1, 1}));
}

// Alternating pipelines and sets: each draw must see, through the state the stream last loaded
// before it, its own pipeline's programs, its own set and the push and blend constants current at
// the draw, whether the driver wrote that state anew or pointed at state it wrote before.
// Records the steps and checks, for each draw, the state the GPU reads: the pipeline's programs,
// the set, the push constants and blend constants in the data segments the stream last loaded.
// Returns the address of the PPP block each draw reads.
std::vector<uint64_t> DrawTest::RecordAndCheckStates(const std::vector<StateStep>& steps) {
    GRAPHICS_PIPELINE* pipelines[2] = {pipeline_, records_->Graphics(Layout())};
    Begin();
    const VkDeviceSize offset = 32;
    vkCmdBindVertexBuffers(cb_, 0, 1, &buffer_, &offset);
    const uint32_t dynamicOffset = 0;
    uint32_t pushed = 0;
    float blended[2] = {-1.0f, -1.0f};
    for (const StateStep& step : steps) {
        // Blend constants after the pipeline, whose static state would replace them; push and
        // blend constants only when they change (each push is a new copy).
        if (step.bind) vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipelines[step.pipeline]));
        if (step.push != pushed) {
            const uint32_t push[4] = {step.push, step.push, step.push, step.push};
            vkCmdPushConstants(cb_, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, push);
            pushed = step.push;
        }
        if (step.bind || step.blend0 != blended[0] || step.blend2 != blended[1]) {
            const float blend[4] = {step.blend0, 0.0f, step.blend2, 0.0f};
            vkCmdSetBlendConstants(cb_, blend);
            blended[0] = step.blend0;
            blended[1] = step.blend2;
        }
        if (step.bind) {
            vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[step.set], 1,
                                    &dynamicOffset);
        }
        vkCmdDraw(cb_, 3, 1, 0, 0);
    }
    const std::vector<uint32_t> words = EndAndWalk();

    // What the stream last loaded before each index list.
    struct Seen {
        std::vector<uint32_t> ppp, uniform, vdm;
        uint64_t pppAddr = 0;
    };
    std::vector<Seen> draws;
    Seen now;
    for (const VdmItem& item : SplitVdm(words)) {
        const std::vector<uint32_t> w = Slice(words, item);
        if (item.kind == VdmItem::kState && ((w[0] >> 8) & 0xFFu) > 3) {
            now.pppAddr = (static_cast<uint64_t>(w[0] & 0xFFu) << 32) | w[1];
            now.ppp = CsReadWords(now.pppAddr, (w[0] >> 8) & 0xFFu);
        } else if (item.kind == VdmItem::kUniform) {
            now.uniform = w;
        } else if (item.kind == VdmItem::kVdmState) {
            now.vdm = w;
        } else if (item.kind == VdmItem::kIndexList) {
            draws.push_back(now);
        }
    }
    std::vector<uint64_t> blockAddrs;
    EXPECT_EQ(draws.size(), steps.size());
    if (draws.size() != steps.size()) return blockAddrs;
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(i);
        const StateStep& step = steps[i];
        const Seen& d = draws[i];
        const SHADER_STATE& ss = *pipelines[step.pipeline]->psShaderState;
        const auto* set = reinterpret_cast<DESCRIPTOR_SET*>(sets_[step.set]);
        const uint64_t setAddr = GetDescriptorSetDeviceAddress(set);
        EXPECT_EQ(d.ppp.size(), 28u);
        EXPECT_EQ(d.uniform.size(), 3u);
        EXPECT_EQ(d.vdm.size(), 5u);
        if (d.ppp.size() != 28u || d.uniform.size() != 3u || d.vdm.size() != 5u) return blockAddrs;
        blockAddrs.push_back(d.pppAddr);
        // A stage's data segment, at the address word the GPU reads, names this set from the given
        // start; its words 2 and 3 are the address of the stage's constants.
        auto segment = [&](uint32_t addressWord, uint32_t stage, uint32_t start) {
            const std::vector<uint32_t> data =
                CsReadWords(Pds(addressWord), ss.asStage[stage].sUniformProgramInfo.ui32DataSize);
            EXPECT_GE(data.size(), 4u);
            if (data.size() < 4) return uint64_t{0};
            const uint64_t at = setAddr + 4ull * start;
            EXPECT_EQ(data[0], static_cast<uint32_t>(at));
            EXPECT_EQ(data[1], static_cast<uint32_t>(at >> 32));
            return (static_cast<uint64_t>(data[3]) << 32) | data[2];
        };
        // The vertex side: this pipeline's programs, and push constants holding this step's values.
        EXPECT_EQ(d.vdm[2], static_cast<uint32_t>(MemoryDevAddr(&ss.asVertexAttribProgram[0])) & ~0xFu);
        EXPECT_EQ(d.uniform[2], static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[0].sUniformProgram)) & ~0xFu);
        const uint64_t pushAddr = segment(d.uniform[1], 0, set->psLayout->asStageMemory[0].uPrimaryStart) - 8;
        EXPECT_EQ(CsReadWords(pushAddr, 4), std::vector<uint32_t>(4, step.push));
        // The fragment side, through the PPP block: this pipeline's programs, and a blend-constant
        // buffer holding this step's constants 0 and 2.
        EXPECT_EQ(d.ppp[7], static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[1].sPrimaryPDSProgram)) & ~0xFu);
        EXPECT_EQ(d.ppp[8], static_cast<uint32_t>(MemoryDevAddr(&ss.asStage[1].sUniformProgram)) & ~0xFu);
        const uint64_t blendAddr = segment(d.ppp[13], 1, set->psLayout->asStageMemory[1].uSecondaryStart);
        EXPECT_EQ(CsReadWords(blendAddr, 2),
                  (std::vector<uint32_t>{CsFloatWord(step.blend0), CsFloatWord(step.blend2)}));
    }
    return blockAddrs;
}

TEST_F(DrawTest, AlternatingPipelinesAndSetsGiveEachDrawItsOwnState) {
    const std::vector<uint64_t> blockAddrs = RecordAndCheckStates({
        {0, 0, 7, 0.25f, 0.75f}, {1, 1, 7, 0.25f, 0.75f}, {0, 0, 7, 0.25f, 0.75f}, {1, 1, 7, 0.25f, 0.75f},
        // New push constants, then new blend constants: the state kept for the pipeline and set
        // no longer serves.
        {0, 0, 9, 0.25f, 0.75f},
        {1, 1, 9, 0.5f, 1.0f},
        {1, 0, 9, 0.5f, 1.0f},  // pipeline 1 with the other set
    });
    ASSERT_EQ(blockAddrs.size(), 7u);
    // The third and fourth draws find the blocks the first two wrote; new blend constants make a
    // new block.
    EXPECT_EQ(blockAddrs[2], blockAddrs[0]);
    EXPECT_EQ(blockAddrs[3], blockAddrs[1]);
    EXPECT_NE(blockAddrs[5], blockAddrs[1]);
}

TEST_F(DrawTest, VertexDataSegmentsAreKeptByWhatTheyReadAndEachDrawReadsItsOwn) {
    GRAPHICS_PIPELINE* pipelines[2] = {pipeline_, records_->Graphics(Layout())};
    // Each draw binds its pipeline and vertex buffer; keptFrom names the earlier draw whose
    // segment it must point at again, -1 a draw that needs a segment of its own.
    struct Step {
        uint32_t pipeline;
        VkDeviceSize offset;
        uint32_t firstInstance;
        bool indirect;
        int keptFrom;
    } steps[] = {
        {0, 32, 0, false, -1}, {1, 32, 0, false, -1},
        {0, 32, 0, false, 0},  {1, 32, 0, false, 1},   // alternating: each finds its own
        {0, 64, 0, false, -1},                         // another vertex buffer offset
        {0, 64, 5, false, -1},                         // another variant
        {0, 64, 7, false, -1},                         // another first instance in that variant
        {0, 64, 5, false, 5},  {0, 64, 0, true, -1},   // the indirect variant
        {0, 64, 0, false, 4},
    };
    Begin();
    const uint32_t dynamicOffset = 0;
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[0], 1, &dynamicOffset);
    for (const Step& step : steps) {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipelines[step.pipeline]));
        vkCmdBindVertexBuffers(cb_, 0, 1, &buffer_, &step.offset);
        if (step.indirect) {
            vkCmdDrawIndirect(cb_, buffer_, 0, 1, 16);
        } else {
            vkCmdDraw(cb_, 3, 1, 0, step.firstInstance);
        }
    }
    const auto states = VdmItems(EndAndWalk(), VdmItem::kVdmState);
    ASSERT_EQ(states.size(), sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        const uint32_t variant = step.indirect ? 2 : step.firstInstance != 0 ? 1 : 0;
        const SHADER_STATE& ss = *pipelines[step.pipeline]->psShaderState;
        const STATE_PDS_PROGRAM_INFO& info = ss.asVertexAttribProgramInfo[variant];
        ASSERT_EQ(states[i].size(), 5u);
        EXPECT_EQ(states[i][2], static_cast<uint32_t>(MemoryDevAddr(&ss.asVertexAttribProgram[variant])) & ~0xFu);
        for (size_t j = 0; j < i; ++j) {
            if (static_cast<int>(j) == step.keptFrom) {
                EXPECT_EQ(states[i][1], states[j][1]) << "draw " << j;
            } else if (step.keptFrom < 0) {
                EXPECT_NE(states[i][1], states[j][1]) << "draw " << j;
            }
        }
        // The segment holds what this draw's inputs give, whoever wrote it.
        const std::vector<uint32_t> words = CsReadWords(Pds(states[i][1]), info.ui32DataSize);
        ASSERT_EQ(words.size(), info.ui32DataSize);
        uint32_t buffers = 0;
        for (uint32_t k = 0; k < info.ui32ConstMapCount; ++k) {
            const VESK_PDS_CONST_MAP_ENTRY& e = info.psConstMap[k];
            if (e.eType == VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER) {
                const uint64_t want = Addr(buffer_) + step.offset + e.ui32Payload1;
                EXPECT_EQ(words[e.ui32Index & ~1u], static_cast<uint32_t>(want));
                EXPECT_EQ(words[(e.ui32Index & ~1u) + 1], static_cast<uint32_t>(want >> 32));
                ++buffers;
            } else if (e.eType == VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE) {
                EXPECT_EQ(words[e.ui32Index], step.firstInstance);
            }
        }
        EXPECT_GT(buffers, 0u);
    }
}

TEST_F(DrawTest, PushAndBlendConstantsBetweenDrawsReachTheNextDraw) {
    // Nothing bound again: the next draw must still read the new push constants, then the new
    // blend constants.
    RecordAndCheckStates({
        {0, 0, 7, 0.25f, 0.75f},
        {0, 0, 9, 0.25f, 0.75f, false},
        {0, 0, 9, 0.5f, 1.0f, false},
        {0, 0, 11, 0.125f, 0.5f, false},
    });
}

// A draw with nothing changed since the draw before writes its VDM state block alone; any one
// change between two draws reaches the second: its PPP state, its uniform block and its VDM state
// block (with the variant's program) are written again where the change touches them. Both
// pipelines take every state group from the dynamic commands, so that binding one raises no
// dynamic-state flag of its own.
TEST_F(DrawTest, EachChangeBetweenTwoDrawsReachesTheSecondDraw) {
    GRAPHICS_PIPELINE* other = records_->Graphics(Layout());
    for (GRAPHICS_PIPELINE* p : {pipeline_, other}) {
        p->ui32StaticStateMask = 0;
        p->bDepthBiasEnable = 1;
    }
    const uint32_t dynamicOffset = 16;
    const VkViewport viewport{0, 0, 32, 32, 0, 1};
    const VkRect2D scissor{{0, 0}, {16, 16}};
    const float blend[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const uint32_t push[4] = {5, 6, 7, 8};
    const struct Case {
        const char* what;
        std::function<void(VkCommandBuffer)> change;
        size_t ppp, uniform;  // PPP state and uniform blocks before the second draw
    } cases[] = {
        {"nothing", [](VkCommandBuffer) {}, 0, 0},
        {"viewport", [&](VkCommandBuffer c) { vkCmdSetViewport(c, 0, 1, &viewport); }, 1, 0},
        {"scissor", [&](VkCommandBuffer c) { vkCmdSetScissor(c, 0, 1, &scissor); }, 1, 0},
        {"line width", [](VkCommandBuffer c) { vkCmdSetLineWidth(c, 4.0f); }, 1, 0},
        {"depth bias", [](VkCommandBuffer c) { vkCmdSetDepthBias(c, 2.0f, 0.0f, 1.0f); }, 1, 0},
        {"stencil reference", [](VkCommandBuffer c) { vkCmdSetStencilReference(c, VK_STENCIL_FACE_FRONT_BIT, 9); }, 1,
         0},
        {"blend constants", [&](VkCommandBuffer c) { vkCmdSetBlendConstants(c, blend); }, 1, 0},
        {"push constants",
         [&](VkCommandBuffer c) { vkCmdPushConstants(c, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, push); }, 0, 1},
        {"descriptor set",
         [&](VkCommandBuffer c) {
             vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[1], 1, &dynamicOffset);
         },
         1, 1},
        {"pipeline", [&](VkCommandBuffer c) { vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, H(other)); }, 1,
         1},
        // The direct draw after an indirect one needs its own variant's vertex data again.
        {"indirect draw", [&](VkCommandBuffer c) { vkCmdDrawIndirect(c, buffer_, 0, 1, 16); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begin();
        BindAll();
        const VkViewport first{0, 0, 64, 64, 0, 1};
        const VkRect2D all{{0, 0}, {kSize, kSize}};
        vkCmdSetViewport(cb_, 0, 1, &first);
        vkCmdSetScissor(cb_, 0, 1, &all);
        vkCmdDraw(cb_, 3, 1, 0, 0);
        c.change(cb_);
        vkCmdDraw(cb_, 3, 1, 0, 0);
        const GRAPHICS_PIPELINE* last = CB()->psPipeline;
        const std::vector<uint32_t> words = EndAndWalk();
        // The items between the last two index lists, and the last VDM state block.
        std::vector<VdmItem> items = SplitVdm(words);
        size_t lists = 0, ppp = 0, uniform = 0;
        std::vector<uint32_t> state;
        for (const VdmItem& item : items) {
            const std::vector<uint32_t> w = Slice(words, item);
            if (item.kind == VdmItem::kIndexList) ++lists;
            if (item.kind == VdmItem::kVdmState) state = w;
            if (lists != 1 || item.kind == VdmItem::kIndexList) continue;
            if (item.kind == VdmItem::kState && ((w[0] >> 8) & 0xFFu) > 3) ++ppp;
            if (item.kind == VdmItem::kUniform) ++uniform;
        }
        EXPECT_EQ(lists, 2u);
        EXPECT_EQ(ppp, c.ppp);
        EXPECT_EQ(uniform, c.uniform);
        ASSERT_EQ(state.size(), 5u);
        EXPECT_EQ(state[2],
                  static_cast<uint32_t>(MemoryDevAddr(&last->psShaderState->asVertexAttribProgram[0])) & ~0xFu);
        EXPECT_EQ(state[1], static_cast<uint32_t>(CB()->ui64VertexDataAddress) & ~0xFu);
    }
}

TEST_F(DrawTest, AnActiveOcclusionQueryIsInTheISPControlWord) {
    VkQueryPoolCreateInfo qinfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 4, 0};
    VkQueryPool queries = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateQueryPool(device_, &qinfo, nullptr, &queries), VK_SUCCESS);
    Begin();
    BindAll();
    vkCmdBeginQuery(cb_, queries, 2, 0);
    const uint32_t control = CB()->ui32OcclusionQueryControl;
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdEndQuery(cb_, queries, 2);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    vkDestroyQueryPool(device_, queries, nullptr);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][1], 0xD0000u | 0x8000u | control);
    EXPECT_EQ(blocks[1][1], 0xD0000u);
}

TEST_F(DrawTest, ViewportCountZeroKeepsTheHeaderWhole) {
    pipeline_->ui32ViewportCount = 0;
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const auto blocks = VdmPPPBlocks(EndAndWalk());
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size(), 28u);
    EXPECT_EQ(blocks[0][0], 0x003F0FFFu);
    // The one viewport announced puts every primitive outside the clip space.
    const uint32_t outside = CsFloatWord(-2.0f);
    EXPECT_EQ(std::vector<uint32_t>(blocks[0].begin() + 16, blocks[0].begin() + 22),
              (std::vector<uint32_t>{outside, 0u, outside, 0u, outside, 0u}));
    EXPECT_EQ(PPPStateBlockHeader(16, false), 0x003FFFDFu);
    EXPECT_EQ(PPPStateBlockHeader(40, true), 0x003FFFFFu);
}

/* ---- Binding commands ------------------------------------------------------------------------- */

TEST_F(DrawTest, BindingAPipelineCopiesOnlyItsStaticState) {
    Begin();
    const VkViewport mine{1, 2, 3, 4, 0, 1};
    vkCmdSetViewport(cb_, 0, 1, &mine);
    EXPECT_EQ(CB()->sDynamicState.sViewport.ui32ViewportCount, 0u);
    pipeline_->ui32StaticStateMask = ~(1u << VK_DYNAMIC_STATE_VIEWPORT);
    pipeline_->ui32ViewportCount = 3;
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    const DYNAMIC_STATE& d = CB()->sDynamicState;
    EXPECT_EQ(d.sViewport.ui32ViewportCount, 3u);
    EXPECT_EQ(d.sViewport.asViewports[0].x, 1.0f);
    EXPECT_TRUE(d.bScissorDirty && d.bLineWidthDirty && d.bStencilDirty && d.bBlendConstantsDirty);
    pipeline_->ui32StaticStateMask = 0xFFFFFFFFu;
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    EXPECT_EQ(d.sViewport.asViewports[0].x, 0.0f);
    EXPECT_EQ(d.sViewport.asViewports[0].width, 64.0f);
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
}

TEST_F(DrawTest, DescriptorSetsTakeTheirDynamicOffsetsInOrder) {
    Begin();
    const uint32_t offsets[2] = {64, 128};
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 1, 2, sets_, 2, offsets);
    const COMMAND_BUFFER* cb = CB();
    EXPECT_EQ(cb->aui32DirtyDescriptorSets[0], 0x6u);
    EXPECT_EQ(cb->asDescriptorSetBindings[0][1].aui32DynamicOffsets[0], 64u);
    EXPECT_EQ(cb->asDescriptorSetBindings[0][2].aui32DynamicOffsets[0], 128u);
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, sets_, 0, nullptr);
    EXPECT_EQ(cb->asDescriptorSetBindings[1][0].aui32DynamicOffsets[0], 0u);
    EXPECT_EQ(cb->aui32DirtyDescriptorSets[1], 0x1u);
    uint32_t values[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
    vkCmdPushConstants(cb_, layout_, VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 4, 8, values);
    EXPECT_EQ(cb->asPushConstants[4].aui32Data[1], 0xAAAAAAAAu);
    EXPECT_EQ(cb->asPushConstants[5].aui32Data[2], 0xBBBBBBBBu);
    EXPECT_EQ(cb->ui32PushConstantDirtyStages, 0x30u);
    // Bindings at both ends of their ranges.
    vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, VESK_MAX_BOUND_DESCRIPTOR_SETS - 1, 1, sets_,
                            0, nullptr);
    const VkBuffer buffers[2] = {buffer_, buffer_};
    const VkDeviceSize vertexOffsets[2] = {0, 16};
    vkCmdBindVertexBuffers(cb_, 0, 1, buffers, vertexOffsets);
    vkCmdBindVertexBuffers(cb_, MAX_VERTEX_DATA_BINDINGS - 2, 2, buffers, vertexOffsets);
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    // A reset forgets every bound set, vertex buffer and pipeline, and so does a begin after a
    // recording that bound others.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            vkResetCommandBuffer(cb_, 0);
        } else {
            Begin();
            vkCmdBindDescriptorSets(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 3, 1, sets_, 2, offsets);
            vkCmdBindVertexBuffers(cb_, 40, 2, buffers, vertexOffsets);
            vkCmdEndRenderPass(cb_);
            EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
            Begin();
        }
        for (const auto& point : cb->asDescriptorSetBindings) {
            for (const DESCRIPTOR_SET_BINDING& b : point) EXPECT_EQ(b.psSet, nullptr);
        }
        for (const VERTEX_BUFFER_BINDING& b : cb->asVertexBuffers) EXPECT_EQ(b.bBound | b.bDirty, 0);
        EXPECT_EQ(cb->psPipeline, nullptr);
    }
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
}

TEST_F(DrawTest, RangesPastTheRecordsAreRefusedAndChangeNothing) {
    using Call = void (*)(DrawTest*);
    struct Case {
        const char* what;
        Call call;
    } cases[] = {
        {"Descriptor sets bound past the last set number",
         [](DrawTest* t) {
             vkCmdBindDescriptorSets(t->cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, t->layout_, 15, 2, t->sets_, 0, nullptr);
         }},
        {"Fewer dynamic offsets than the sets' dynamic descriptors",
         [](DrawTest* t) {
             const uint32_t one = 0;
             vkCmdBindDescriptorSets(t->cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, t->layout_, 0, 2, t->sets_, 1, &one);
         }},
        {"Push constants past the 128-byte block",
         [](DrawTest* t) {
             uint32_t v[4] = {};
             vkCmdPushConstants(t->cb_, t->layout_, VK_SHADER_STAGE_VERTEX_BIT, 120, 16, v);
         }},
        // Bytes at an offset or of a size not in whole dwords would land elsewhere than the
        // application put them.
        {"Push constant offset or size not a multiple of 4",
         [](DrawTest* t) {
             uint32_t v[2] = {~0u, ~0u};
             vkCmdPushConstants(t->cb_, t->layout_, VK_SHADER_STAGE_VERTEX_BIT, 6, 8, v);
         }},
        {"Push constant offset or size not a multiple of 4",
         [](DrawTest* t) {
             uint32_t v[2] = {~0u, ~0u};
             vkCmdPushConstants(t->cb_, t->layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, 6, v);
         }},
        {"Vertex buffers bound past the last binding",
         [](DrawTest* t) {
             VkBuffer b[2] = {t->buffer_, t->buffer_};
             VkDeviceSize o[2] = {};
             vkCmdBindVertexBuffers(t->cb_, 63, 2, b, o);
         }},
        {"Viewports set past the sixteenth",
         [](DrawTest* t) {
             VkViewport v[2] = {};
             vkCmdSetViewport(t->cb_, 15, 2, v);
         }},
        {"Indexed draw without a bound index buffer",
         [](DrawTest* t) { vkCmdDrawIndexed(t->cb_, 3, 1, 0, 0, 0); }},
    };
    LogErrorsAndWarnings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begin();
        c.call(this);
        EXPECT_TRUE(Logged(c.what));
        EXPECT_EQ(CB()->eBuildError, VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_EQ(CB()->aui32DirtyDescriptorSets[0], 0u);
        EXPECT_EQ(CB()->bVertexBuffersDirty, 0u);
        EXPECT_EQ(CB()->ui32PushConstantDirtyStages, 0u);
        EXPECT_EQ(CB()->asPushConstants[0].aui32Data[1], 0u);
        EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);
    }
    // Sixty-four bindings from 0 fit.
    Begin();
    std::vector<VkBuffer> all(64, buffer_);
    std::vector<VkDeviceSize> offsets(64, 0);
    vkCmdBindVertexBuffers(cb_, 0, 64, all.data(), offsets.data());
    EXPECT_EQ(CB()->eBuildError, VK_SUCCESS);
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
}

TEST_F(DrawTest, DrawWithoutAPipelineOrWithAZeroDivisorFailsTheRecording) {
    LogErrorsAndWarnings();
    Begin();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    EXPECT_TRUE(Logged("No pipeline bound"));
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_INITIALIZATION_FAILED);

    BUFFER_LENGTH_ENTRY lengths[1] = {{0, 0, 0, 0, 0}};
    PIPELINE_STAGE_STATE& vs = pipeline_->psShaderState->asStage[0];
    UniformLayout uniforms;
    uniforms.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_4, 1, 0, 0, 0});
    records_->SetUniform(&vs, uniforms);
    vs.ui32BufferLengthCount = 1;
    vs.psBufferLengths = lengths;
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    EXPECT_TRUE(Logged("Buffer length entry 0 has divisor 0"));
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_INITIALIZATION_FAILED);
    // A divisor of 4 gives the bound range in dwords.
    lengths[0].ui32Divisor = 4;
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    const std::vector<uint32_t> data = CsReadWords(Pds(CB()->ui64VertexUniformDataAddress), 2);
    EXPECT_EQ(CsReadWords((static_cast<uint64_t>(data[1]) << 32) | data[0], 1), std::vector<uint32_t>{16u});
    EndAndWalk();
}

TEST_F(DrawTest, ADrawOutsideAndADispatchInsideARenderPassAreRefused) {
    LogErrorsAndWarnings();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cb_, &begin), VK_SUCCESS);
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    EXPECT_TRUE(Logged("Draw outside a render pass"));
    EXPECT_EQ(CB()->psSubCommands, nullptr);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);
    // And a dispatch inside one.
    Begin();
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_COMPUTE, H(records_->Compute(Layout(), nullptr)));
    vkCmdDispatch(cb_, 1, 1, 1);
    EXPECT_TRUE(Logged("Dispatch inside a render pass"));
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_F(DrawTest, PoolFailuresDuringADrawBecomeTheRecordingsError) {
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    // Fill the current drops of every row so that the next draw needs new ones, and refuse them.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
    for (int i = 0; i < 5000 && CB()->eBuildError == VK_SUCCESS; ++i) {
        vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
        vkCmdDraw(cb_, 3, 1, 0, static_cast<uint32_t>(i));
    }
    SvcTestClearFaults();
    EXPECT_LT(CB()->eBuildError, 0);
    EXPECT_EQ(vkEndCommandBuffer(cb_), CB()->eBuildError);
}

/* ---- Attachment clears between draws ----------------------------------------------------------- */

// A clear inside the pass draws with PPP state of its own (a depth/stencil state block, or a colour
// load-op object's block with its fragment program). A draw after it with nothing else changed
// loads the pipeline's PPP block again before its VDM state block and index list, rather than
// running with the clear's ISP, cull and fragment words.
TEST_F(DrawTest, ADrawAfterAnAttachmentClearLoadsThePipelinesStateAgain) {
    MakePass(true);
    const struct {
        const char* name;
        VkImageAspectFlags aspect;
        uint32_t attachment;
    } cases[] = {
        {"colour", VK_IMAGE_ASPECT_COLOR_BIT, 0},
        {"depth", VK_IMAGE_ASPECT_DEPTH_BIT, 0},
        {"stencil", VK_IMAGE_ASPECT_STENCIL_BIT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Begin();
        BindAll();
        vkCmdDraw(cb_, 3, 1, 0, 0);
        VkClearAttachment clear{c.aspect, c.attachment, {}};
        const VkClearRect rect{{{0, 0}, {8, 8}}, 0, 1};
        vkCmdClearAttachments(cb_, 1, &clear, 1, &rect);
        vkCmdDraw(cb_, 3, 1, 0, 0);
        ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
        const std::vector<uint32_t> words = EndAndWalk();
        const std::vector<VdmItem> items = SplitVdm(words);
        std::vector<size_t> lists;  // the draw, the clear's rectangle, the second draw
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == VdmItem::kIndexList) lists.push_back(i);
        }
        ASSERT_EQ(lists.size(), 3u);
        // The PPP blocks loaded before each draw: the first draw's, and after the clear the same
        // words again.
        auto pppBefore = [&](size_t from, size_t to) {
            std::vector<std::vector<uint32_t>> out;
            for (size_t i = from; i < to; ++i) {
                if (items[i].kind != VdmItem::kState) continue;
                const std::vector<uint32_t> pair = Slice(words, items[i]);
                const std::vector<uint32_t> block =
                    CsReadWords((static_cast<uint64_t>(pair[0] & 0xFFu) << 32) | pair[1], (pair[0] >> 8) & 0xFFu);
                if (!block.empty() && block[0] == 0x003F0FFFu) out.push_back(block);
            }
            return out;
        };
        const auto first = pppBefore(0, lists[0]);
        const auto second = pppBefore(lists[1] + 1, lists[2]);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0], first[0]);
        // The second draw's VDM state block follows its PPP pair, as the first draw's did.
        EXPECT_EQ(items[lists[2] - 1].kind, VdmItem::kVdmState);
        ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);
    }
}

/* ---- Merged subpasses --------------------------------------------------------------------------- */

// With subpass merging on, the next subpass continues the same control stream. Moving there
// forgets the graphics pipeline, which belongs to the subpass before: a draw that binds none is
// refused rather than run with it. The vertex buffers and descriptor sets stay bound, as Vulkan
// keeps them, and are marked dirty; a draw after binding the subpass's pipeline writes its whole
// state again and reads the buffers bound before.
TEST_F(DrawTest, TheNextMergedSubpassForgetsThePipelineAndWritesTheBindingsAgain) {
    const uint32_t saved = VeskAppHints().ui32DisableSubpassMerging;
    SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, 0);
    const VkAttachmentDescription c{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                    VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                    VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_GENERAL};
    const VkAttachmentDescription atts[2] = {c, c};
    const VkAttachmentReference refs[2] = {{0, VK_IMAGE_LAYOUT_GENERAL}, {1, VK_IMAGE_LAYOUT_GENERAL}};
    VkSubpassDescription subs[2] = {
        {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &refs[0], nullptr, nullptr, 0, nullptr},
        {0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &refs[1], nullptr, nullptr, 0, nullptr}};
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 2, atts, 2, subs, 0, nullptr};
    ASSERT_EQ(vkCreateRenderPass(device_, &info, nullptr, &pass_), VK_SUCCESS);
    SetAppHint(&VESK_APP_HINTS::ui32DisableSubpassMerging, saved);
    ASSERT_EQ(VeskFromHandle<RENDER_PASS>(pass_)->ui32HWPassCount, 1u);
    VkImageView views[2];
    for (VkImageView& v : views) {
        v = View(VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    }
    VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass_, 2, views, kSize, kSize,
                                  1};
    ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &fb_), VK_SUCCESS);

    // A draw in the next subpass without a pipeline of its own is refused.
    LogErrorsAndWarnings();
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
    EXPECT_EQ(CB()->psPipeline, nullptr);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    EXPECT_TRUE(Logged("No pipeline bound"));
    vkCmdEndRenderPass(cb_);
    EXPECT_EQ(vkEndCommandBuffer(cb_), VK_ERROR_INITIALIZATION_FAILED);
    ASSERT_EQ(vkResetCommandBuffer(cb_, 0), VK_SUCCESS);

    // Bound again, the pipeline draws with the bindings of the subpass before, written again.
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdNextSubpass(cb_, VK_SUBPASS_CONTENTS_INLINE);
    const COMMAND_BUFFER* cb = CB();
    for (uint32_t i = 0; i < VESK_SUBPASS_DIRTY_VERTEX_BINDINGS; ++i) EXPECT_EQ(cb->asVertexBuffers[i].bDirty, 1) << i;
    EXPECT_EQ(cb->asVertexBuffers[0].bBound, 1);
    EXPECT_EQ(cb->asVertexBuffers[0].psBuffer, reinterpret_cast<BUFFER*>(buffer_));
    EXPECT_EQ(cb->asDescriptorSetBindings[VESK_BIND_POINT_GRAPHICS][0].psSet, VeskFromHandle<DESCRIPTOR_SET>(sets_[0]));
    EXPECT_EQ(cb->aui32DirtyDescriptorSets[VESK_BIND_POINT_GRAPHICS] & 1u, 1u);
    EXPECT_EQ(cb->bVertexBuffersDirty, 1);
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdDraw(cb_, 3, 1, 0, 0);
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    const std::vector<uint32_t> words = EndAndWalk();
    const std::vector<VdmItem> items = SplitVdm(words);
    // Each draw's PPP pair, uniform block, VDM state block and index list; the two state blocks
    // name the same kept vertex data, which reads the vertex buffer bound before the move.
    const auto states = VdmItems(words, VdmItem::kVdmState);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(VdmItems(words, VdmItem::kIndexList).size(), 2u + 1u);  // and the load op's clear draw
    EXPECT_EQ(VdmPPPBlocks(words).size(), 2u + 1u);                   // and the load op's block
    EXPECT_EQ(states.front(), states.back());
}

/* ---- Indirect draws --------------------------------------------------------------------------- */

TEST_F(DrawTest, IndirectDrawsWriteOneProgramPerDrawAndLinkBack) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        Begin();
        BindAll();
        const VkDeviceSize offset = 8;
        if (indexed) {
            vkCmdDrawIndexedIndirect(cb_, buffer_, offset, 2, 20);
        } else {
            vkCmdDrawIndirect(cb_, buffer_, offset, 2, 20);
        }
        const std::vector<uint32_t> words = EndAndWalk();
        const auto draws = VdmItems(words, VdmItem::kIndirect);
        ASSERT_EQ(draws.size(), 2u);
        // The six words of draw j sit right after the state block; each links back past itself.
        const auto items = SplitVdm(words);
        size_t first = 0;
        while (items[first].kind != VdmItem::kIndirect) ++first;
        const uint64_t stream = CB()->psSubCommands->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr;
        const uint64_t mainAddr = stream + 4 * items[first].at;
        for (uint32_t j = 0; j < 2; ++j) {
            SCOPED_TRACE(j);
            const std::vector<uint32_t>& m = draws[j];
            PDS_DRAW_INDIRECT_PROGRAM p{};
            ASSERT_NO_FATAL_FAILURE(ExpectIndirectDraw(m, mainAddr + 24 * (j + 1), offset, j, indexed, &p));
            EXPECT_EQ(m[0], 0x22000000u | ((p.sProgram.ui32Temps + 1) >> 1) << 6 | ((p.sProgram.ui32DataWords + 3) >> 2));
            EXPECT_EQ(m[1] & 0xFu, 4u);
        }
    }
}

TEST_F(DrawTest, LongIndirectDrawsArePlacedInPiecesThatChain) {
    Begin();
    BindAll();
    vkCmdDrawIndirect(cb_, buffer_, 0, 100, 16);
    const auto draws = VdmItems(EndAndWalk(), VdmItem::kIndirect);
    ASSERT_EQ(draws.size(), 100u);
    for (uint32_t j = 0; j < 100; ++j) {
        const uint64_t side = (static_cast<uint64_t>(draws[j][4] & 0xFFu) << 32) | draws[j][5];
        const std::vector<uint32_t> s = CsReadWords(side, 6);
        ASSERT_EQ(s.size(), 6u);
        EXPECT_EQ(s[0], 0x6E000600u) << j;
    }
}

TEST_F(DrawTest, ASecondarysDrawsReplayInThePrimaryWithRebasedTableIndices) {
    MakePass(false);
    VkCommandBuffer secondary = BeginSecondary();
    vkCmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdDraw(secondary, 3, 1, 0, 0);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);
    // The primary draws first with another scissor, so the secondary's entry lands at index 1.
    pipeline_->asScissors[0] = VkRect2D{{0, 0}, {32, 32}};
    Begin();
    BindAll();
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb_);
    VkClearValue clears[2] = {};
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, fb_,
                               {{0, 0}, {kSize, kSize}}, 2, clears};
    vkCmdBeginRenderPass(cb_, &info, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdDraw(cb_, 3, 1, 0, 0);
    vkCmdExecuteCommands(cb_, 1, &secondary);
    vkCmdEndRenderPass(cb_);
    ASSERT_EQ(vkEndCommandBuffer(cb_), VK_SUCCESS);
    SUB_COMMAND* second = CB()->psSubCommands->psNext;
    ASSERT_NE(second, nullptr);
    const std::vector<uint32_t> words = WalkVdmItems(second->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr);
    const auto blocks = VdmPPPBlocks(words);
    // The primary's own block, the secondary's block without indices, and the rebased index word.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][0], 0x003F0FFFu);
    EXPECT_EQ(blocks[1][0], 0x003F0FDFu);
    std::vector<std::vector<uint32_t>> indexBlocks;
    for (const std::vector<uint32_t>& pair : VdmItems(words, VdmItem::kState)) {
        if (((pair[0] >> 8) & 0xFFu) == 2) {
            indexBlocks.push_back(CsReadWords((static_cast<uint64_t>(pair[0] & 0xFFu) << 32) | pair[1], 2));
        }
    }
    ASSERT_EQ(indexBlocks.size(), 1u);
    EXPECT_EQ(indexBlocks[0], (std::vector<uint32_t>{0x20u, 1u}));
    EXPECT_EQ(VdmItems(words, VdmItem::kIndexList).size(), 2u);
    const uint64_t table = second->uPayload.sGraphics.psScissorTableMem->sDevVAddr;
    EXPECT_EQ(CsReadWords(table, 4), (std::vector<uint32_t>{0x20u, 0x20u, 0x40u, 0x40u}));
    EXPECT_TRUE(SubmitAndWait(cb_));  // the rebased index names an entry of the kick's table
}

// Executing a secondary appends its scissor and depth-bias entries after the primary's, so the
// tables no longer end with what the primary's state names. The primary's next draw appends its
// entries again, even when they equal what it appended before or are all zero (an empty scissor, a
// depth bias of 0), and its block names them, never the secondary's.
TEST_F(DrawTest, APrimarysDrawAfterASecondaryAppendsItsScissorAndDepthBiasAgain) {
    MakePass(false);
    pipeline_->bDepthBiasEnable = 1;
    VkCommandBuffer secondary = BeginSecondary();
    vkCmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    const VkRect2D secondaryScissor{{0, 0}, {32, 32}};
    vkCmdSetScissor(secondary, 0, 1, &secondaryScissor);
    vkCmdSetDepthBias(secondary, 5.0f, 0.0f, 0.0f);
    vkCmdDraw(secondary, 3, 1, 0, 0);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    const VkRect2D scissor{{0, 0}, {16, 16}};
    const VkRect2D empty{{0, 0}, {0, 0}};
    Begin();
    BindAll();
    vkCmdSetScissor(cb_, 0, 1, &scissor);
    vkCmdSetDepthBias(cb_, 1.0f, 0.0f, 0.0f);
    vkCmdDraw(cb_, 3, 1, 0, 0);  // entries 0
    vkCmdExecuteCommands(cb_, 1, &secondary);  // entries 1
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdSetScissor(cb_, 0, 1, &scissor);
    vkCmdSetDepthBias(cb_, 1.0f, 0.0f, 0.0f);
    vkCmdDraw(cb_, 3, 1, 0, 0);  // the same values again: entries 2
    vkCmdExecuteCommands(cb_, 1, &secondary);  // entries 3
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    vkCmdSetScissor(cb_, 0, 1, &empty);
    vkCmdSetDepthBias(cb_, 0.0f, 0.0f, 0.0f);
    vkCmdDraw(cb_, 3, 1, 0, 0);  // all-zero values: entries 4
    ASSERT_EQ(CB()->eBuildError, VK_SUCCESS);
    const std::vector<uint32_t> words = EndAndWalk();
    std::vector<uint32_t> indices;  // the index words of the primary's own blocks
    for (const std::vector<uint32_t>& b : VdmPPPBlocks(words)) {
        if (b[0] == 0x003F0FFFu) indices.push_back(b[6]);
    }
    EXPECT_EQ(indices, (std::vector<uint32_t>{0u, 0x00020002u, 0x00040004u}));
    const SUB_COMMAND_GRAPHICS& g = CB()->psSubCommands->uPayload.sGraphics;
    ASSERT_NE(g.psScissorTableMem, nullptr);
    ASSERT_NE(g.psDepthBiasTableMem, nullptr);
    const std::vector<uint32_t> scissors = CsReadWords(g.psScissorTableMem->sDevVAddr, 10);
    EXPECT_EQ(scissors, (std::vector<uint32_t>{0x10u, 0x10u, 0x20u, 0x20u, 0x10u, 0x10u, 0x20u, 0x20u, 0u, 0u}));
    const std::vector<uint32_t> biases = CsReadWords(g.psDepthBiasTableMem->sDevVAddr, 15);
    ASSERT_EQ(biases.size(), 15u);
    const uint32_t one = CsFloatWord(1.0f), five = CsFloatWord(5.0f);
    EXPECT_EQ(biases, (std::vector<uint32_t>{one, 0, 0, five, 0, 0, one, 0, 0, five, 0, 0, 0, 0, 0}));
}

// The indirect draws of a VDM stream, each with the device address of its six words, found by
// walking the stream as the GPU does (the pool's links between drops followed, an indirect draw's
// link into its side stream not).
std::vector<std::pair<uint64_t, std::vector<uint32_t>>> IndirectDrawsOf(uint64_t addr) {
    std::vector<std::pair<uint64_t, std::vector<uint32_t>>> out;
    for (size_t words = 0; words < (1u << 16);) {
        const uint32_t* word = CsWordAt(addr);
        if (!word) break;
        if (CsIsLinkWord(*word)) {
            addr = (static_cast<uint64_t>(*word & 0xFFu) << 32) | (*CsWordAt(addr + 4) & ~3u);
            continue;
        }
        const VdmItem item = SplitVdm(std::vector<uint32_t>{*word})[0];
        if (item.kind == VdmItem::kIndirect) out.emplace_back(addr, CsReadWords(addr, item.count));
        if (CsIsVDMEnd(*word)) break;
        addr += 4 * item.count;
        words += item.count;
    }
    return out;
}

// A secondary records direct, indirect and indexed indirect draws; its indirect draws wait as
// records of their own. Executed twice into one primary and once into another, every execution
// writes programs, main-stream words and side streams of its own into that primary, each side
// stream linking back to the words right after its draw's six, and the primaries' kicks run.
TEST_F(DrawTest, IndirectDrawsOfASecondaryLinkIntoEachPrimaryThatExecutesThem) {
    MakePass(false);
    VkCommandBuffer secondary = BeginSecondary();
    vkCmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
    const VkDeviceSize vertexOffset = 32;
    vkCmdBindVertexBuffers(secondary, 0, 1, &buffer_, &vertexOffset);
    vkCmdBindIndexBuffer(secondary, indexBuffer_, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDraw(secondary, 3, 1, 0, 0);
    // Its PPP block carries no table indices: they are rebased when the secondary is executed.
    EXPECT_EQ(DeviceFixture::CB(secondary)->sPPPState.ui32EmitMask, 0x003F0FDFu);
    const VkDeviceSize offset = 8;
    vkCmdDrawIndirect(secondary, buffer_, offset, 2, 20);
    vkCmdDrawIndexedIndirect(secondary, buffer_, offset, 1, 20);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    VkCommandBuffer other = Allocate();
    VkClearValue clears[2] = {};
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass_, fb_,
                               {{0, 0}, {kSize, kSize}}, 2, clears};
    const struct {
        VkCommandBuffer primary;
        uint32_t executions;
    } primaries[] = {{cb_, 2}, {other, 1}};
    std::vector<uint64_t> sides;
    for (const auto& p : primaries) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(p.primary, &begin), VK_SUCCESS);
        vkCmdBeginRenderPass(p.primary, &info, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
        for (uint32_t e = 0; e < p.executions; ++e) vkCmdExecuteCommands(p.primary, 1, &secondary);
        vkCmdEndRenderPass(p.primary);
        ASSERT_EQ(vkEndCommandBuffer(p.primary), VK_SUCCESS);
        const uint64_t stream = DeviceFixture::CB(p.primary)->psSubCommands->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr;
        const std::vector<uint32_t> words = WalkVdmItems(stream);
        ASSERT_TRUE(!words.empty() && CsIsVDMEnd(words.back()));
        EXPECT_EQ(VdmItems(words, VdmItem::kIndexList).size(), p.executions);  // the direct draw's
        const auto draws = IndirectDrawsOf(stream);
        ASSERT_EQ(draws.size(), 3u * p.executions);
        for (size_t i = 0; i < draws.size(); ++i) {
            SCOPED_TRACE(i);
            const bool indexed = i % 3 == 2;
            const uint32_t j = i % 3 == 1 ? 1 : 0;
            const std::vector<uint32_t>& m = draws[i].second;
            sides.push_back((static_cast<uint64_t>(m[4] & 0xFFu) << 32) | m[5]);
            // The link back names the words right after this draw's six, in this primary's stream.
            ASSERT_NO_FATAL_FAILURE(ExpectIndirectDraw(m, draws[i].first + 24, offset, j, indexed));
        }
        EXPECT_TRUE(SubmitAndWait(p.primary));
    }
    // Every execution's side streams are its own.
    std::vector<uint64_t> sorted = sides;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sides.size(), 9u);
}

// An indirect draw whose arguments the GPU could not read (an unaligned offset) is refused before
// anything is written, in a primary and in a secondary alike.
TEST_F(DrawTest, UnalignedIndirectArgumentsAreRefusedInPrimariesAndSecondaries) {
    LogErrorsAndWarnings();
    MakePass(false);
    for (bool secondary : {false, true}) {
        SCOPED_TRACE(secondary);
        VkCommandBuffer cb = cb_;
        if (secondary) {
            cb = BeginSecondary();
        } else {
            Begin();
        }
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, H(pipeline_));
        vkCmdDrawIndirect(cb, buffer_, 2, 1, 16);
        EXPECT_TRUE(Logged("Indirect draw arguments at an unaligned or out-of-range address"));
        if (!secondary) vkCmdEndRenderPass(cb);
        EXPECT_EQ(vkEndCommandBuffer(cb), VK_ERROR_FEATURE_NOT_PRESENT);
    }
}

}  // namespace
