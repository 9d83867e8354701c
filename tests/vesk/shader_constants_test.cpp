// Compile-time constant buffers and secondary programs, from a compiled shader's constant table
// built by hand: the buffers, the words uploaded and the constant map recording will walk.
#include <memory>

#include "core/compiler_context.h"
#include "core/shader_constants.h"
#include "pds/pds_programs.h"
#include "shader_state_fixture.h"

namespace {

struct Constant {
    uint32_t id;
    uint32_t reg;
    uint32_t value;
    uint32_t format;
};

class ShaderConstantsTest : public ShaderStateTest {
protected:
    void SetUp() override {
        ShaderStateTest::SetUp();
        context_ = AcquireCompilerContext(device_);
        ASSERT_NE(context_, nullptr);
        layout_ = MakePipelineLayout({});
        program_.reset(static_cast<VARIDEX_PROGRAM*>(std::calloc(1, sizeof(VARIDEX_PROGRAM))));
        stage_ = NewShaderState(device_, "constants", 1, 1);
        stage_->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64);
    }
    void TearDown() override {
        ReleaseShaderState(device_, stage_);
        // The fixture's device is made by hand and never destroyed: nothing would free a context
        // handed back to it.
        DestroyCompilerContext(device_, context_);
        ShaderStateTest::TearDown();
    }
    // The compiled shader's constant table holds the given constants, in order, by id.
    VkResult Write(const std::vector<Constant>& constants) {
        for (const Constant& c : constants) {
            VARIDEX_CONST_ENTRY e{};
            e.aui32Words[VARIDEX_CONST_ENTRY_VALUE] = c.value;
            e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] = c.reg;
            e.aui32Words[VARIDEX_CONST_ENTRY_KIND] = c.format;
            entries_[c.id].push_back(e);
        }
        for (uint32_t id = 0; id < VARIDEX_CONST_BUFFER_SLOTS; ++id) {
            table_[id].ui32CountInRegisters = static_cast<uint32_t>(entries_[id].size());
            table_[id].psEntries = entries_[id].data();
        }
        shader_.psConstBuffers = table_;
        ALLOCATION_CONTEXT sContext = device_->sAllocationContext;
        return WriteCompileTimeBuffer(&sContext, context_, device_, SHADER_STAGE_COMPUTE, &stage_->asStage[0],
                                      &shader_, program_.get(), layout_);
    }
    std::vector<uint32_t> CompileTimeBuffer(uint32_t n) {
        const MEMORY& m = stage_->asStage[0].asCompileTimeBuffer[n];
        const auto* words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&m)));
        return std::vector<uint32_t>(words, words + m.ui32Size / 4);
    }
    std::vector<VESK_PDS_CONST_MAP_ENTRY> Map() {
        const STATE_PDS_PROGRAM_INFO& info = stage_->asStage[0].sUniformProgramInfo;
        return std::vector<VESK_PDS_CONST_MAP_ENTRY>(info.psConstMap, info.psConstMap + info.ui32ConstMapCount);
    }
    // The entries of the map of one kind, in order.
    std::vector<VESK_PDS_CONST_MAP_ENTRY> Entries(uint32_t kind) {
        std::vector<VESK_PDS_CONST_MAP_ENTRY> out;
        for (const VESK_PDS_CONST_MAP_ENTRY& e : Map()) {
            if (e.eType == kind) out.push_back(e);
        }
        return out;
    }

    COMPILER_CONTEXT* context_ = nullptr;
    PIPELINE_LAYOUT* layout_ = nullptr;
    std::unique_ptr<VARIDEX_PROGRAM, decltype(&std::free)> program_{nullptr, &std::free};
    SHADER_STATE* stage_ = nullptr;
    HW_SHADER shader_{};
    VARIDEX_CONST_BUFFER table_[VARIDEX_CONST_BUFFER_SLOTS]{};
    std::vector<VARIDEX_CONST_ENTRY> entries_[VARIDEX_CONST_BUFFER_SLOTS];
};

constexpr uint32_t kStatic = 4;
constexpr uint32_t kPhas = 7;

TEST_F(ShaderConstantsTest, FourStaticConstantsMakeOneCompileTimeBufferAndNothingElse) {
    ASSERT_EQ(Write({{18, 0, 0x3F800000, kStatic}, {18, 1, 2, kStatic}, {18, 2, 3, kStatic}, {18, 3, 4, kStatic}}),
              VK_SUCCESS);
    ASSERT_EQ(stage_->asStage[0].ui32CompileTimeBufferCount, 1u);
    EXPECT_EQ(stage_->asStage[0].asCompileTimeBuffer[0].ui32Size, 16u);
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{0x3F800000, 2, 3, 4}));
    // One DMA: compile-time buffer 0 into registers 0-3.
    const auto specials = Entries(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER);
    ASSERT_EQ(specials.size(), 1u);
    EXPECT_EQ(specials[0].ui32Payload0, 1u);
    EXPECT_EQ(specials[0].ui32Payload1, 0u);
    EXPECT_TRUE(Entries(VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER).empty());
    EXPECT_TRUE(stage_->asStage[0].sUniformProgram.bDevice);
    EXPECT_FALSE(stage_->asStage[0].bProcessBound);
}

TEST_F(ShaderConstantsTest, AdjacentCompileTimeRangesShareOneBuffer) {
    ASSERT_EQ(Write({{18, 0, 10, kStatic}, {18, 1, 11, kStatic}, {18, 2, 12, kStatic}, {18, 3, 13, kStatic},
                     {16, 4, 0, 0}, {16, 5, 1, 0}, {16, 6, 2, 0}, {16, 7, 3, 0}}),
              VK_SUCCESS);
    ASSERT_EQ(stage_->asStage[0].ui32CompileTimeBufferCount, 1u);
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{10, 11, 12, 13, 0xDF800FFF, 0x04024801, 0, 0}));
    EXPECT_EQ(Entries(VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER).size(), 1u);
}

TEST_F(ShaderConstantsTest, UniformDataIsLoadedFromItsBufferAndZeroedPastItWithRobustAccess) {
    const std::vector<Constant> uniform = {{2, 8, 16, 0}, {2, 9, 17, 0}, {2, 10, 18, 0}, {2, 11, 19, 0}};
    ASSERT_EQ(Write(uniform), VK_SUCCESS);
    auto buffers = Entries(VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0].ui32Payload0, 2u);   // the uniform's buffer
    EXPECT_EQ(buffers[0].ui32Payload1, 16u);  // from the first constant's offset
    EXPECT_TRUE(Entries(VESK_PDS_CONST_MAP_ENTRY_ZEROING).empty());
    EXPECT_EQ(stage_->asStage[0].ui32CompileTimeBufferCount, 0u);

    // With robust buffer access the load is preceded by a (here empty) zeroing of its range.
    ReleaseShaderState(device_, stage_);
    stage_ = NewShaderState(device_, "constants", 1, 1);
    for (auto& e : entries_) e.clear();
    device_->sPhysicalDeviceFeatures.robustBufferAccess = VK_TRUE;
    ASSERT_EQ(Write(uniform), VK_SUCCESS);
    device_->sPhysicalDeviceFeatures.robustBufferAccess = VK_FALSE;
    const auto map = Map();
    ASSERT_GE(map.size(), 4u);
    EXPECT_EQ(map[0].eType, static_cast<uint32_t>(VESK_PDS_CONST_MAP_ENTRY_ZEROING));
    EXPECT_EQ(map[0].ui32Payload2, 0u);       // nothing to zero
    EXPECT_EQ(map[2].eType, static_cast<uint32_t>(VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER));
    EXPECT_EQ(map[2].ui32Payload1, 16u);
}

TEST_F(ShaderConstantsTest, AddressesOfThisProcessMarkTheStageAndAnUnsetOneStaysZero) {
    ASSERT_EQ(Write({{18, 0, 0xFFFFFFFF, kPhas}, {18, 1, 5, kStatic}}), VK_SUCCESS);
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{0, 5}));
    EXPECT_FALSE(stage_->asStage[0].bProcessBound);
    ReleaseShaderState(device_, stage_);
    stage_ = NewShaderState(device_, "constants", 1, 1);
    stage_->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64);
    for (auto& e : entries_) e.clear();
    ASSERT_EQ(Write({{18, 0, 3, kPhas}}), VK_SUCCESS);
    const uint32_t code = static_cast<uint32_t>(MemoryDevAddr(&stage_->asStage[0].sCode));
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{(code >> 2) + 3}));
    EXPECT_TRUE(stage_->asStage[0].bProcessBound);
}

// Image-state constants (id 17) are written by their format: a static one gives its value. A
// constant of a format a compile-time buffer cannot hold fails the stage, with the format named,
// rather than leaving 0 where the shader reads its constant.
TEST_F(ShaderConstantsTest, ImageStateWordsByFormatAndAnUnwritableFormatFailsTheStage) {
    ASSERT_EQ(Write({{17, 0, 0x8004, kStatic}, {17, 1, 0x8005, kStatic}, {17, 2, 0x8006, kStatic},
                     {17, 3, 0x8007, kStatic}}),
              VK_SUCCESS);
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{0x8004, 0x8005, 0x8006, 0x8007}));
    const struct {
        uint32_t format;
        const char* name;
    } unwritable[] = {{0, "VARIDEX_CONST_FORMAT_F32"}, {5, "VARIDEX_CONST_FORMAT_CONSTS_BUFFER_BASE"},
                      {22, "VARIDEX_CONST_FORMAT_UNDEF"}, {23, "Unknown"}};
    for (const auto& u : unwritable) {
        SCOPED_TRACE(u.name);
        ReleaseShaderState(device_, stage_);
        stage_ = NewShaderState(device_, "constants", 1, 1);
        stage_->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64);
        for (auto& e : entries_) e.clear();
        CaptureLog();
        EXPECT_EQ(Write({{17, 0, 4, kStatic}, {17, 1, 5, u.format}}), VK_ERROR_INITIALIZATION_FAILED);
        EXPECT_TRUE(Logged(std::string("Unexpected varidex const format (") + u.name +
                           ") when writing compile-time buffer [17:1]"));
        EXPECT_EQ(stage_->asStage[0].ui32CompileTimeBufferCount, 0u);
    }
}

// With robust access, the 15 uniform ranges a stage may have take one load each beside the one
// zeroing load: 16 of the program's 24 buffer loads. Beside seven compile-time ranges that do not
// touch, push constants and driver constants (25 loads), the load past the 24th is refused with
// what it would have loaded named.
TEST_F(ShaderConstantsTest, MoreBuffersThanTheProgramHoldsFailTheStage) {
    std::vector<Constant> constants;
    for (uint32_t id = 0; id < 15; ++id) constants.push_back({id, 4 * id, 0, 0});
    device_->sPhysicalDeviceFeatures.robustBufferAccess = VK_TRUE;
    ASSERT_EQ(Write(constants), VK_SUCCESS);
    EXPECT_EQ(Entries(VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER).size(), 15u);
    EXPECT_EQ(Entries(VESK_PDS_CONST_MAP_ENTRY_ZEROING).size(), 1u);

    ReleaseShaderState(device_, stage_);
    stage_ = NewShaderState(device_, "constants", 1, 1);
    for (auto& e : entries_) e.clear();
    uint32_t reg = 100;
    for (uint32_t id : {16u, 17u, 18u, 22u, 24u, 29u, 30u}) {
        constants.push_back({id, reg, 0, kStatic});
        reg += 2;  // a register apart: no two merge
    }
    constants.push_back({27, 200, 0, 0});
    constants.push_back({21, 300, 512, 0});
    CaptureLog();
    EXPECT_EQ(Write(constants), VK_ERROR_INITIALIZATION_FAILED);
    device_->sPhysicalDeviceFeatures.robustBufferAccess = VK_FALSE;
    EXPECT_TRUE(Logged("Constant buffer VDX_CONSTBUFFERID_DRIVER_CONSTS would be buffer load 25; the uniform "
                       "program carries at most 24"));
}

TEST_F(ShaderConstantsTest, ADuplicatedSamplerGetsAGatherProgramOfThreeGroupsWhenOnlyItsStateIsRead) {
    SET_LAYOUT* set = MakeSetLayout({{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    layout_ = MakePipelineLayout({set});
    ASSERT_GE(layout_->asStage[SHADER_STAGE_COMPUTE].uSamplerEntryCount, 1u);
    VARIDEX_SAMPLER_REPLACEMENT replacement{0, 0, 1};
    program_->ui32SamplerReplacementCount = 1;
    program_->psSamplerReplacements = &replacement;
    program_->sParams.ui32SamplerParamCount = 2;  // sampler 0 and its duplicate
    // The state words of sampler 1 (the replacement) are read into registers 4-7.
    ASSERT_EQ(Write({{16, 4, 4, 0}, {16, 5, 5, 0}, {16, 6, 6, 0}, {16, 7, 7, 0}}), VK_SUCCESS);
    const MEMORY& code = stage_->asStage[0].sGatherSamplerCode;
    ASSERT_TRUE(code.bDevice);
    EXPECT_EQ(code.ui32Size, 16u + 22u + 20u);  // groups 0, 1 and 2 of the template
}

TEST_F(ShaderConstantsTest, ASampleStateLoadPastTheSamplerRecordsFailsTheStageWithItsReason) {
    CaptureLog();
    SET_LAYOUT* set = MakeSetLayout({{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    layout_ = MakePipelineLayout({set});
    VARIDEX_SAMPLER_REPLACEMENT replacement{0, 0, 1};
    program_->ui32SamplerReplacementCount = 1;
    program_->psSamplerReplacements = &replacement;
    program_->sParams.ui32SamplerParamCount = 1;  // the duplicate's record is missing
    EXPECT_EQ(Write({{16, 4, 4, 0}, {16, 5, 5, 0}, {16, 6, 6, 0}, {16, 7, 7, 0}}), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("Sample-state constant load 0 lies past the 1 sampler records"));
}

// A texel-buffer fetch duplicates a sampler the layout does not have (the buffer's descriptor is
// an image alone; the replacement's flag word is 1): no gather program, and the duplicate's state
// words are the compile-time buffer's. A replacement of flag word 0 names a sampler of the layout:
// one the layout lacks fails the stage with the reason logged.
TEST_F(ShaderConstantsTest, ATexelBufferSamplerDuplicateKeepsTheCompileTimeState) {
    CaptureLog();
    SET_LAYOUT* set =
        MakeSetLayout({{0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    layout_ = MakePipelineLayout({set});
    ASSERT_EQ(layout_->asStage[SHADER_STAGE_COMPUTE].uSamplerEntryCount, 0u);
    VARIDEX_SAMPLER_REPLACEMENT replacement{1, 0, 1};
    program_->ui32SamplerReplacementCount = 1;
    program_->psSamplerReplacements = &replacement;
    program_->sParams.ui32SamplerParamCount = 2;
    ASSERT_EQ(Write({{16, 4, 4, 0}, {16, 5, 5, 0}, {16, 6, 6, 0}, {16, 7, 7, 0}}), VK_SUCCESS);
    EXPECT_EQ(stage_->asStage[0].sGatherSamplerCode.ui32Size, 0u);
    EXPECT_EQ(CompileTimeBuffer(0), (std::vector<uint32_t>{0xDF800FFFu, 0x04024801u, 0, 0}));
    EXPECT_FALSE(Logged("Sampler replacement"));

    ReleaseShaderState(device_, stage_);
    stage_ = NewShaderState(device_, "constants", 1, 1);
    stage_->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64);
    for (auto& e : entries_) e.clear();
    replacement.ui32Kind = 0;
    EXPECT_EQ(Write({{16, 4, 4, 0}, {16, 5, 5, 0}, {16, 6, 6, 0}, {16, 7, 7, 0}}), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(Logged("Sampler replacement 0 names sampler 0 beyond the layout's 0"));
}

TEST_F(ShaderConstantsTest, ComputeProgramTakesTheBuiltinRegistersAndTheTaskWords) {
    program_->sLocalInvocationId = {1, 2};
    program_->sWorkGroupId = {1, 5};
    program_->sBarrierCoeffId = {0, 7};
    shader_.ui32TempRegisterCount = 9;
    PDS_COMPUTE_SHADER_PROGRAM d;
    SetupComputePDSProgram(program_.get(), &shader_, 0x1234567843ull, &d);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_A], 8);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_B], 9);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_C], 9);  // y and z share one register
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_D], 20);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_E], 21);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_F], 22);
    EXPECT_EQ(d.ai32RegisterSlots[PDS_COMPUTE_SLOT_G], -1);
    EXPECT_EQ(d.i32ZeroPairRegister, -1);  // no barrier coefficient
    // Task words: the code address with the low two bits cleared; ceil(9 / 4) << 3.
    EXPECT_EQ(d.aui32TaskWords[0], 0x34567840u);
    EXPECT_EQ(d.aui32TaskWords[1], 3u << 3);
    program_->sBarrierCoeffId = {1, 6};
    SetupComputePDSProgram(program_.get(), &shader_, 0, &d);
    EXPECT_EQ(d.i32ZeroPairRegister, 6);
}

}  // namespace
