// Vertex input and varyings of a graphics compile over real compiles of glslang shaders: the
// unpack and padding steps placed before the vertex shader, the vertex-attribute programs and
// their fetches, the coefficient program's iterator words and the pixel program's task words,
// each read back from device memory as the data sequencer reads it.
#include <fstream>
#include <iterator>

#include "android_test.h"
#include "app_hint.h"
#include "core/compiler_context.h"
#include "core/format.h"
#include "core/pipeline.h"
#include "core/pipeline_context.h"
#include "ffshader/vertex_unpack.h"
#include "pds/pds_programs.h"
#include "shader_state_fixture.h"
#include "spv_compiler.h"

namespace {

std::vector<uint32_t> LoadWords(const char* pszPath) {
    std::ifstream f(pszPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

class VertexAttribTest : public ShaderStateTest {
protected:
    void SetUp() override {
        ShaderStateTest::SetUp();
        compiler_ = AcquireCompilerContext(device_);
        ASSERT_NE(compiler_, nullptr);
        layout_ = MakePipelineLayout({});
        context_.psDevice = device_;
        context_.psCompilerContext = compiler_;
        context_.hVaridexContext = compiler_->hVaridexContext;
        context_.psPipeline = &pipeline_;
        context_.apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX] = Compile(ATTRIBS_VERT_SPV, SPV_ENTRY_POINT_EXEMODEL_VERTEX);
        context_.apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT] = Compile(VARYINGS_FRAG_SPV, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT);
        ASSERT_NE(Vertex(), nullptr);
        ASSERT_NE(Fragment(), nullptr);
        context_.apsHWShader[PIPELINE_CONTEXT_SLOT_VERTEX] = &vertexShader_;
        context_.apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT] = &fragmentShader_;
        state_ = NewShaderState(device_, "vertex input", 0, 1);
    }
    void TearDown() override {
        for (VARIDEX_PROGRAM* p : context_.apsProgram) SpvFreeVaridexProgram(p);
        if (state_) ReleaseShaderState(device_, state_);
        DestroyCompilerContext(device_, compiler_);
        ShaderStateTest::TearDown();
    }
    VARIDEX_PROGRAM* Compile(const char* pszPath, SPV_ENTRY_POINT_EXEMODEL eModel) {
        words_.push_back(LoadWords(pszPath));
        SPV_INPUT_ATTACHMENT_ENTRY asInputs[16];
        for (uint32_t i = 0; i < 16; ++i) asInputs[i] = {1, i, 0, 0};
        SPV_COMPILE_REQUEST r{};
        r.psDevice = device_;
        r.pui32SpirvWords = words_.back().data();
        r.ui32SpirvWordCount = static_cast<uint32_t>(words_.back().size());
        r.psPipelineLayout = layout_;
        r.sInputAttachments = {16, asInputs};
        r.psScopedAllocator = &compiler_->sAllocator;
        r.pszEntryPointName = "main";
        r.eExecutionModel = eModel;
        return SpvCompileShaderToVaridex(&r);
    }
    // The vertex-input state of the given attributes and bindings.
    const VkPipelineVertexInputStateCreateInfo* Input(std::vector<VkVertexInputAttributeDescription> attribs,
                                                      std::vector<VkVertexInputBindingDescription> bindings) {
        attribs_ = std::move(attribs);
        bindings_ = std::move(bindings);
        input_ = VkPipelineVertexInputStateCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
                                                      nullptr,
                                                      0,
                                                      static_cast<uint32_t>(bindings_.size()),
                                                      bindings_.data(),
                                                      static_cast<uint32_t>(attribs_.size()),
                                                      attribs_.data()};
        context_.psVertexInputState = &input_;
        return &input_;
    }
    // The words of a blob as the GPU reads them.
    std::vector<uint32_t> DeviceWords(const MEMORY& m, bool bPDSHeap) {
        const uint64_t ui64Addr = MemoryDevAddr(&m) + (bPDSHeap ? device_->ui64PDSHeapBase : 0);
        const auto* pui32Words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(ui64Addr));
        if (!pui32Words) return {};
        return std::vector<uint32_t>(pui32Words, pui32Words + m.ui32Size / 4);
    }
    VARIDEX_PROGRAM* Vertex() { return context_.apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX]; }
    VARIDEX_PROGRAM* Fragment() { return context_.apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT]; }

    COMPILER_CONTEXT* compiler_ = nullptr;
    PIPELINE_LAYOUT* layout_ = nullptr;
    PIPELINE_CONTEXT context_{};
    GRAPHICS_PIPELINE pipeline_{};
    HW_SHADER vertexShader_{};
    HW_SHADER fragmentShader_{};
    SHADER_STATE* state_ = nullptr;
    std::vector<std::vector<uint32_t>> words_;
    std::vector<VkVertexInputAttributeDescription> attribs_;
    std::vector<VkVertexInputBindingDescription> bindings_;
    VkPipelineVertexInputStateCreateInfo input_{};
};

// Inputs of attribs.vert as the front end numbers them (scalar registers): location 0 vec4 at
// 0-3, 1 vec4 at 4-7, 2 ivec4 at 20-23, 3 vec2 at 16-17, 5 vec4 at 24-27; the vertex index at
// 12, the instance index at 8. Outputs: location 0 at 4, 1 at 12, 2 at 8.
constexpr uint32_t kVertexIndexRegister = 12;
constexpr uint32_t kInstanceIndexRegister = 8;

TEST_F(VertexAttribTest, CompiledShadersHaveTheRegistersTheCasesUse) {
    const VARIDEX_PROGRAM& v = *Vertex();
    const std::pair<uint32_t, uint32_t> inputs[] = {{0, 0}, {1, 4}, {2, 20}, {3, 16}, {5, 24}};
    for (auto [location, reg] : inputs) {
        ASSERT_NE(v.apsInputByLocation[location], nullptr) << location;
        EXPECT_EQ(v.apsInputByLocation[location]->uRegister, reg) << location;
    }
    EXPECT_EQ(v.apsInputByLocation[4], nullptr);
    EXPECT_EQ(v.apsInputByLocation[3]->uSize, 2u);
    EXPECT_EQ(v.sVertexId.bPresent, 1u);
    EXPECT_EQ(v.sVertexId.uRegister, kVertexIndexRegister);
    EXPECT_EQ(v.sInstanceId.uRegister, kInstanceIndexRegister);
    const std::pair<uint32_t, uint32_t> outputs[] = {{0, 4}, {1, 12}, {2, 8}};
    for (auto [location, reg] : outputs) {
        ASSERT_NE(v.apsOutputByLocation[location], nullptr) << location;
        EXPECT_EQ(v.apsOutputByLocation[location]->uRegister, reg) << location;
    }
    const VARIDEX_PROGRAM& f = *Fragment();
    for (uint32_t r = 0; r < 10; ++r) {
        ASSERT_NE(f.apsInputByRegister[r], nullptr) << r;
        EXPECT_EQ(f.apsInputByRegister[r]->uLocation, r < 4 ? 0u : r < 8 ? 1u : 2u) << r;
        EXPECT_EQ(f.apsInputByRegister[r]->uComponent, r < 8 ? r % 4 : r - 8) << r;
    }
}

// ---- Unpack and padding ------------------------------------------------------------------------

VERTEX_UNPACK_OP U(uint16_t dest, uint8_t source, uint8_t code, uint8_t normalised, uint8_t integer) {
    VERTEX_UNPACK_OP op{};
    op.ui16Dest = dest;
    op.ui8Type = VERTEX_UNPACK_OP_UNPACK;
    op.u.sUnpack = {source, code, normalised, integer};
    return op;
}

VERTEX_UNPACK_OP P(uint16_t dest, uint32_t value) {
    VERTEX_UNPACK_OP op{};
    op.ui16Dest = dest;
    op.ui8Type = VERTEX_UNPACK_OP_PADDING;
    op.u.ui32PaddingValue = value;
    return op;
}

// What the back end reads of an instruction: opcode and the registers of destination and sources.
std::string Describe(const VARIDEX_INST& i) {
    std::string s = "op " + std::to_string(i.eOpCode);
    auto reg = [&s](const char* name, const VDX_REGISTER& r) {
        s += std::string(" ") + name + "{" + std::to_string(r.uNum) + "," + std::to_string(r.eType) + "," +
             std::to_string(r.eFormat) + "," + std::to_string(r.u.ui16Swizzle) + "," + std::to_string(r.uArrayTag) +
             "}";
    };
    reg("d", i.sDest);
    for (uint32_t k = 0; k < 4; ++k) reg("s", i.asSrc[k]);
    return s;
}

// The instructions of a list up to (not including) stop.
std::vector<std::string> Instructions(const VARIDEX_INST* psFirst, const VARIDEX_INST* psStop) {
    std::vector<std::string> out;
    for (const VARIDEX_INST* i = psFirst; i && i != psStop; i = i->psNext) out.push_back(Describe(*i));
    return out;
}

struct UnpackCase {
    const char* name;
    std::vector<VkVertexInputAttributeDescription> attribs;
    std::vector<VERTEX_UNPACK_OP> ops;  // in order
};

TEST_F(VertexAttribTest, UnpackAndPaddingStepsPrecedeTheVertexShader) {
    const VkVertexInputBindingDescription binding{0, 64, VK_VERTEX_INPUT_RATE_VERTEX};
    const UnpackCase cases[] = {
        {"R8G8B8A8_UNORM into a vec4 at 4-7",
         {{1, 0, VK_FORMAT_R8G8B8A8_UNORM, 0}},
         {U(7, 7, 1, 1, 0), U(6, 6, 1, 1, 0), U(5, 5, 1, 1, 0), U(4, 4, 1, 1, 0)}},
        {"B8G8R8A8_UNORM swaps the red and blue sources",
         {{1, 0, VK_FORMAT_B8G8R8A8_UNORM, 0}},
         {U(7, 7, 1, 1, 0), U(6, 4, 1, 1, 0), U(5, 5, 1, 1, 0), U(4, 6, 1, 1, 0)}},
        {"R32G32_SFLOAT is read as it is; z is 0 and w is 1", {{1, 0, VK_FORMAT_R32G32_SFLOAT, 0}}, {P(6, 0), P(7, 1)}},
        {"R16G16_SINT into an ivec4: w is the integer 1",
         {{2, 0, VK_FORMAT_R16G16_SINT, 0}},
         {U(21, 21, 2, 0, 1), U(20, 20, 2, 0, 1), P(22, 0), P(23, 2)}},
        {"R32G32B32A32_SFLOAT needs nothing", {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}, {}},
        {"a location the shader does not read", {{4, 0, VK_FORMAT_R8G8B8A8_UNORM, 0}}, {}},
        {"R16G16B16A16_SFLOAT", {{5, 0, VK_FORMAT_R16G16B16A16_SFLOAT, 0}},
         {U(27, 27, 4, 0, 0), U(26, 26, 4, 0, 0), U(25, 25, 4, 0, 0), U(24, 24, 4, 0, 0)}},
        {"A2B10G10R10_UINT_PACK32 into an ivec4",
         {{2, 0, VK_FORMAT_A2B10G10R10_UINT_PACK32, 0}},
         {U(23, 23, 10, 0, 1), U(22, 22, 10, 0, 1), U(21, 21, 10, 0, 1), U(20, 20, 10, 0, 1)}},
        {"B10G11R11_UFLOAT_PACK32 with a padded w",
         {{0, 0, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 0}},
         {U(2, 2, 11, 0, 0), U(1, 1, 11, 0, 0), U(0, 0, 11, 0, 0), P(3, 1)}},
        {"two attributes in description order",
         {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8_SNORM, 12}},
         {P(3, 1), U(5, 5, 0, 1, 0), U(4, 4, 0, 1, 0), P(6, 0), P(7, 1)}},
        {"R8_USCALED into a vec2", {{3, 0, VK_FORMAT_R8_USCALED, 0}}, {U(16, 16, 1, 0, 0), P(17, 0)}},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Input(c.attribs, {binding});
        VARIDEX_INST* psList = nullptr;
        ASSERT_EQ(PipelineCreateVertexUnpackCode(&context_, &psList), VK_SUCCESS);
        ASSERT_NE(psList, nullptr);
        VARIDEX_INST* psProgram = Vertex()->sInstructions.psInstructions;
        // The expected list from the same builder, given the expected steps.
        const VERTEX_UNPACK_DESC sDesc{0, 0, compiler_->hVaridexContext, static_cast<uint32_t>(c.ops.size()),
                                       c.ops.data(), 0, 0, nullptr};
        static const uint32_t kOptions[5] = {};
        VARIDEX_INST* psExpected = nullptr;
        ASSERT_EQ(CreateVertexUnpackPaddingCode(&sDesc, nullptr, &psExpected, kOptions), 1);
        EXPECT_EQ(Instructions(psList, psProgram), Instructions(psExpected, nullptr));
        // The shader's own instructions follow the steps, unchanged.
        const VARIDEX_INST* psLast = psList;
        while (psLast->psNext != psProgram) {
            ASSERT_NE(psLast->psNext, nullptr);
            psLast = psLast->psNext;
        }
        EXPECT_EQ(psProgram->psPrev, psLast);
        EXPECT_EQ(psList->eOpCode, uint32_t(VDXOP_LABEL));
        free(psExpected);
        free(psList);
        Vertex()->sInstructions.psInstructions->psPrev = nullptr;
    }
}

TEST_F(VertexAttribTest, UnpackStepsNeedScratchMemory) {
    Input({{1, 0, VK_FORMAT_R8G8B8A8_UNORM, 0}}, {{0, 4, VK_VERTEX_INPUT_RATE_VERTEX}});
    // A compiler context whose scratch allocator gets no memory.
    static const VkAllocationCallbacks kFailing{
        nullptr, [](void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
        [](void*, void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
        [](void*, void*) {}, nullptr, nullptr};
    ALLOCATION_CONTEXT sFailing{&kFailing, &kFailing, &kFailing, "", VK_SYSTEM_ALLOCATION_SCOPE_COMMAND};
    COMPILER_CONTEXT sCompiler{device_, compiler_->hVaridexContext, {0, 0, 0, nullptr, &sFailing}};
    context_.psCompilerContext = &sCompiler;
    VARIDEX_INST* psList = reinterpret_cast<VARIDEX_INST*>(1);
    EXPECT_EQ(PipelineCreateVertexUnpackCode(&context_, &psList), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(psList, nullptr);
    EXPECT_EQ(PipelineGeneratePDSVertexAttribProgram(&context_, state_), VK_ERROR_OUT_OF_HOST_MEMORY);
    context_.psCompilerContext = compiler_;
}

// ---- The unpack table over every format ---------------------------------------------------------

struct Unpacking {
    bool bNeeded;
    uint32_t ui32Code, ui32Normalised, ui32PureInteger;
};

// The unpack table written out by format family. Within each family of six (UNORM, SNORM,
// USCALED, SSCALED, UINT, SINT; the 16-bit ones add SFLOAT) the odd members are signed.
Unpacking ExpectedUnpacking(uint32_t f) {
    auto family = [](uint32_t member, uint32_t unsignedCode, uint32_t signedCode) {
        return Unpacking{true, member % 2 ? signedCode : unsignedCode, member < 2 ? 1u : 0u, member >= 4 ? 1u : 0u};
    };
    for (uint32_t first : {9u, 16u, 23u, 30u, 37u, 44u}) {
        if (f >= first && f < first + 6) return family(f - first, 1, 0);
    }
    if (f >= 58 && f <= 69) return family((f - 58) % 6, 10, 9);
    if (f >= 70 && f <= 97) {
        const uint32_t member = (f - 70) % 7;
        return member == 6 ? Unpacking{true, 4, 0, 0} : family(member, 3, 2);
    }
    if (f == 122) return {true, 11, 0, 0};
    return {false, 0, 0, 0};
}

TEST_F(VertexAttribTest, UnpackCodesOfEveryFormat) {
    CaptureLog();
    for (uint32_t f = 0; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        SCOPED_TRACE(f);
        const Unpacking e = ExpectedUnpacking(f);
        uint32_t code = 99, normalised = 99, integer = 99;
        AndroidLogClear();
        EXPECT_EQ(AttributeNeedsUnpacking(static_cast<VkFormat>(f), &code, &normalised, &integer), e.bNeeded);
        // A format without a row has no flags to give, and is reported as no vertex attribute.
        const bool bRow = FindFormatInfo(static_cast<VkFormat>(f)) != nullptr;
        if (!bRow) EXPECT_TRUE(Logged("Unsupported vertex attribute format (" + std::to_string(f) + ")"));
        if (e.bNeeded && bRow) {
            EXPECT_EQ(code, e.ui32Code);
            EXPECT_EQ(normalised, e.ui32Normalised);
            EXPECT_EQ(integer, e.ui32PureInteger);
        }
        const bool b32Bit = f >= VK_FORMAT_R32_UINT && f <= VK_FORMAT_R32G32B32A32_SFLOAT;
        EXPECT_EQ(Logged("Unknown/invalid vertex attribute format"), !e.bNeeded && !b32Bit);
    }
}

TEST_F(VertexAttribTest, FormatsThatAreNoVertexAttributeAreReported) {
    CaptureLog();
    for (VkFormat f : {VK_FORMAT_D16_UNORM, VK_FORMAT_BC1_RGB_UNORM_BLOCK}) {
        AndroidLogClear();
        uint32_t code, normalised, integer;
        EXPECT_FALSE(AttributeNeedsUnpacking(f, &code, &normalised, &integer));
        EXPECT_TRUE(Logged("<VeskAssert> (VKFormatIsVertexAttrib(eAttribFormat)) Unsupported vertex attribute format (" +
                           std::to_string(f) + ")"));
    }
    AndroidLogClear();
    uint32_t code, normalised, integer;
    EXPECT_TRUE(AttributeNeedsUnpacking(VK_FORMAT_R8G8B8A8_UNORM, &code, &normalised, &integer));
    EXPECT_FALSE(Logged("Unsupported vertex attribute format"));
}


}  // namespace
