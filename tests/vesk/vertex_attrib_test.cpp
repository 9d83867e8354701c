// Vertex input and varyings of a graphics compile over real compiles of glslang shaders: the
// unpack and padding steps placed before the vertex shader, the vertex-attribute programs and
// their fetches, the coefficient program's iterator words and the pixel program's task words,
// each read back from device memory as the data sequencer reads it.
#include <fstream>
#include <ostream>
#include <tuple>
#include <iterator>

#include "android_test.h"
#include "app_hint.h"
#include "coefficient_words.h"
#include "core/compiler_context.h"
#include "core/format.h"
#include "core/pipeline.h"
#include "core/pipeline_context.h"
#include "ffshader/vertex_unpack.h"
#include "log_calls.h"
#include "pds/pds_programs.h"
#include "shader_state_fixture.h"
#include "spirv_file.h"
#include "spv_compiler.h"

namespace {

class VertexAttribTest : public ShaderStateTest {
protected:
    // Derived fixtures with other shaders call SetUpStages themselves instead of this, so that
    // only one pair is compiled for a test.
    void SetUp() override { SetUpStages(ATTRIBS_VERT_SPV, VARYINGS_FRAG_SPV); }
    // The fixture over the given vertex and fragment shaders, both compiled by the front end.
    void SetUpStages(const char* pszVertex, const char* pszFragment) {
        ShaderStateTest::SetUp();
        compiler_ = AcquireCompilerContext(device_);
        ASSERT_NE(compiler_, nullptr);
        // The layout has no descriptor sets, and both compiles take it from this member, so it has
        // to be made before them.
        layout_ = MakePipelineLayout({});
        context_.psDevice = device_;
        context_.psCompilerContext = compiler_;
        context_.hVaridexContext = compiler_->hVaridexContext;
        context_.psPipeline = &pipeline_;
        context_.apsProgram[PIPELINE_CONTEXT_SLOT_VERTEX] = Compile(pszVertex, SPV_ENTRY_POINT_EXEMODEL_VERTEX);
        context_.apsProgram[PIPELINE_CONTEXT_SLOT_FRAGMENT] = Compile(pszFragment, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT);
        ASSERT_NE(Vertex(), nullptr);
        ASSERT_NE(Fragment(), nullptr);
        // The context points at the fixture's own hardware shaders, which start zeroed; a test
        // writes into them the registers, iterations and flags that its case needs.
        context_.apsHWShader[PIPELINE_CONTEXT_SLOT_VERTEX] = &vertexShader_;
        context_.apsHWShader[PIPELINE_CONTEXT_SLOT_FRAGMENT] = &fragmentShader_;
        state_ = NewShaderState(device_, "vertex input", 0, 1);
    }
    void TearDown() override {
        // These releases still use device_ and the compiler context, so the programs go first and
        // the base class's TearDown comes last.
        for (VARIDEX_PROGRAM* p : context_.apsProgram) SpvFreeVaridexProgram(p);
        if (state_) ReleaseShaderState(device_, state_);
        DestroyCompilerContext(device_, compiler_);
        ShaderStateTest::TearDown();
    }
    VARIDEX_PROGRAM* Compile(const char* pszPath, SPV_ENTRY_POINT_EXEMODEL eModel) {
        // The request only points at the words, so they are kept in words_. When words_ grows, the
        // inner vectors are moved and their data stays where it was.
        words_.push_back(ReadSpirvFile(pszPath));
        SPV_INPUT_ATTACHMENT_ENTRY asInputs[16];
        // The array is local and the request points at it, so the request must not be used after
        // this call returns.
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
        // input_, and through it context_, points into these two members, so they must stay
        // unchanged while the state is in use. Another call replaces the descriptions, and what
        // input_ held before is gone.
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
        // The address of a blob in the PDS heap counts from the heap's base, which is added to get
        // the full device address; other blobs give the full address themselves.
        const uint64_t ui64Addr = MemoryDevAddr(&m) + (bPDSHeap ? device_->ui64PDSHeapBase : 0);
        const auto* pui32Words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(ui64Addr));
        // An address with no host memory behind it gives an empty vector, which the size checks of
        // the tests then report.
        if (!pui32Words) return {};
        // ui32Size is in bytes, hence the division by the four bytes of a word.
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
    // Pairs of location and first scalar register. The later cases have these numbers written into
    // them, so a change in the front end's numbering shows up here first.
    const std::pair<uint32_t, uint32_t> inputs[] = {{0, 0}, {1, 4}, {2, 20}, {3, 16}, {5, 24}};
    for (auto [location, reg] : inputs) {
        ASSERT_NE(v.apsInputByLocation[location], nullptr) << location;
        EXPECT_EQ(v.apsInputByLocation[location]->uRegister, reg) << location;
    }
    // Location 4 is a gap in the shader's inputs; later cases describe an attribute there to show
    // that it is left out.
    EXPECT_EQ(v.apsInputByLocation[4], nullptr);
    // The size of 2 matters later: it limits both the padding and the number of dwords fetched for
    // location 3.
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
        // Registers 0-3 are location 0, 4-7 are location 1 and 8-9 are location 2: register 6 is
        // component 2 of location 1, and register 9 is component 1 of location 2.
        EXPECT_EQ(f.apsInputByRegister[r]->uLocation, r < 4 ? 0u : r < 8 ? 1u : 2u) << r;
        EXPECT_EQ(f.apsInputByRegister[r]->uComponent, r < 8 ? r % 4 : r - 8) << r;
    }
}

// Varyings in located blocks (blocks.vert and blocks.frag): each member has the locations its
// type needs from the block's on, on both sides, so each fragment input finds the vertex output of
// its own member by location. The target gives the members other registers in each stage.
class LocatedBlockTest : public VertexAttribTest {
protected:
    void SetUp() override { SetUpStages(BLOCKS_VERT_SPV, BLOCKS_FRAG_SPV); }
    // Members are constructed before SetUp runs, so this object is there when the two shaders are
    // compiled.
    LogCalls calls_;  // the front end's notes on interface variables (information level)
};

TEST_F(LocatedBlockTest, MembersTakeConsecutiveLocationsFromTheBlocks) {
    struct Member {
        // Each element of the array c takes a location of its own, which moves d on to location 5.
        const char* name;
        uint32_t location, size;
        uint32_t reg[2];  // first scalar register: vertex output, fragment input
    } const members[] = {{"a", 1, 4, {4, 16}},
                         {"b", 2, 2, {8, 0}},
                         {"c[0]", 3, 4, {16, 8}},
                         {"c[1]", 4, 4, {20, 12}},
                         {"d", 5, 3, {12, 4}}};
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage == 0 ? "vertex outputs" : "fragment inputs");
        const VARIDEX_PROGRAM* p = stage == 0 ? Vertex() : Fragment();
        // The same table checks both stages; stage picks the program's arrays here and the column
        // of reg below.
        VARIDEX_IO_VARIABLE* const* byLocation = stage == 0 ? p->apsOutputByLocation : p->apsInputByLocation;
        VARIDEX_IO_VARIABLE* const* byRegister = stage == 0 ? p->apsOutputByRegister : p->apsInputByRegister;
        // Nothing sits at location 0 or, further down, at 6: the members fill 1 to 5 without a gap
        // and without running over.
        EXPECT_EQ(byLocation[0], nullptr);
        for (const Member& m : members) {
            SCOPED_TRACE(m.name);
            ASSERT_NE(byLocation[m.location], nullptr);
            EXPECT_EQ(byLocation[m.location]->uRegister, m.reg[stage]);
            // Every scalar of a member must lead back to it. For d in the fragment shader,
            // registers 4, 5 and 6 give location 5 with components 0, 1 and 2, each with size 3.
            for (uint32_t c = 0; c < m.size; ++c) {
                const VARIDEX_IO_VARIABLE* v = byRegister[m.reg[stage] + c];
                ASSERT_NE(v, nullptr) << c;
                EXPECT_EQ(v->uLocation, m.location) << c;
                EXPECT_EQ(v->uComponent, c) << c;
                EXPECT_EQ(v->uSize, m.size) << c;
            }
        }
        EXPECT_EQ(byLocation[6], nullptr);
    }
    // A member whose location was not worked out would be noted with this text.
    for (const std::string& text : calls_.Texts(VESK_LOG_LEVEL_INFO)) {
        EXPECT_EQ(text.find("Cannot find location"), std::string::npos) << text;
    }
}

// ---- Unpack and padding ------------------------------------------------------------------------

VERTEX_UNPACK_OP U(uint16_t dest, uint8_t source, uint8_t code, uint8_t normalised, uint8_t integer) {
    // Destination and source are scalar registers: U(6, 4, 1, 1, 0) writes register 6 from source
    // 4 with unpack code 1, normalised and not pure integer.
    return VertexUnpackOp(dest, source, code, normalised, integer);
}

// The value selects a constant and is not its bits: in the cases 0 pads with zero, 1 with a
// floating-point one and 2 with an integer one.
VERTEX_UNPACK_OP P(uint16_t dest, uint32_t value) { return VertexPaddingOp(dest, value); }

// What the back end reads of an instruction: opcode and the registers of destination and sources.
std::string Describe(const VARIDEX_INST& i) {
    // Two lists built apart always differ in their link pointers, so instructions are compared by
    // this text, which leaves the links out and also reads well in a failure message.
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
    // A null stop takes the list to its end, which serves for a list that has no shader behind it.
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
    // Within an attribute the unpack steps go from the format's highest component down to the
    // first. The pads follow upwards, over components the shader reads and the format lacks:
    // R8_USCALED into the vec2 at 16-17 unpacks 16 and pads 17 with zero, with no step for z or w.
    // Only a missing fourth component is padded with one.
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
        // Even a case without steps gives a list, because the list starts with a label.
        ASSERT_NE(psList, nullptr);
        // The shader's first instruction, kept to tell where the steps end and the shader begins.
        VARIDEX_INST* psProgram = Vertex()->sInstructions.psInstructions;
        // The expected list from the same builder, given the expected steps.
        const VERTEX_UNPACK_DESC sDesc{0, 0, compiler_->hVaridexContext, static_cast<uint32_t>(c.ops.size()),
                                       c.ops.data(), 0, 0, nullptr};
        static const uint32_t kOptions[5] = {};
        VARIDEX_INST* psExpected = nullptr;
        // This builder reports success as 1, unlike the VkResult of the call above, whose success
        // is 0.
        ASSERT_EQ(CreateVertexUnpackPaddingCode(&sDesc, nullptr, &psExpected, kOptions), 1);
        EXPECT_EQ(Instructions(psList, psProgram), Instructions(psExpected, nullptr));
        // The shader's own instructions follow the steps, unchanged.
        const VARIDEX_INST* psLast = psList;
        // Walks to the last step. Reaching a null link first would mean that the shader was not
        // attached, and the ASSERT stops the walk there.
        while (psLast->psNext != psProgram) {
            ASSERT_NE(psLast->psNext, nullptr);
            psLast = psLast->psNext;
        }
        // The steps are joined to the shader by a forward link only. The program's own list is
        // therefore as the compile left it, and the next case can build on it again.
        EXPECT_EQ(psProgram->psPrev, nullptr);
        EXPECT_EQ(psList->eOpCode, uint32_t(VDXOP_LABEL));
        free(psExpected);
        // This releases the steps and not the shader they lead to: the program is used by the next
        // case and is freed in TearDown.
        free(psList);
    }
}

TEST_F(VertexAttribTest, UnpackStepsNeedScratchMemory) {
    Input({{1, 0, VK_FORMAT_R8G8B8A8_UNORM, 0}}, {{0, 4, VK_VERTEX_INPUT_RATE_VERTEX}});
    // A compiler context whose scratch allocator gets no memory.
    static const VkAllocationCallbacks kFailing{
        nullptr, [](void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
        [](void*, void*, size_t, size_t, VkSystemAllocationScope) -> void* { return nullptr; },
        [](void*, void*) {}, nullptr, nullptr};
    // All three sets fail, so it makes no difference which of them the command scope chooses.
    ALLOCATION_CONTEXT sFailing{&kFailing, &kFailing, &kFailing, "", VK_SYSTEM_ALLOCATION_SCOPE_COMMAND};
    // Shares the Varidex context with the real compiler context; only the scratch allocator
    // differs, so the failure must come from there.
    COMPILER_CONTEXT sCompiler{device_, compiler_->hVaridexContext, {0, 0, 0, nullptr, &sFailing}};
    context_.psCompilerContext = &sCompiler;
    // Starts as a non-null value that is never followed, so that the null below shows the function
    // writing its output on failure too.
    VARIDEX_INST* psList = reinterpret_cast<VARIDEX_INST*>(1);
    EXPECT_EQ(PipelineCreateVertexUnpackCode(&context_, &psList), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(psList, nullptr);
    // The attribute program needs scratch memory as well and reports the same error.
    EXPECT_EQ(PipelineGeneratePDSVertexAttribProgram(&context_, state_), VK_ERROR_OUT_OF_HOST_MEMORY);
    // sCompiler ends with this test, so the context must not go on pointing at it.
    context_.psCompilerContext = compiler_;
}

// ---- The unpack table over every format ---------------------------------------------------------

struct Unpacking {
    // When false, the code and the flags carry no meaning and are not compared.
    bool bNeeded;
    uint32_t ui32Code, ui32Normalised, ui32PureInteger;
};

// The unpack table written out by format family. Within each family of six (UNORM, SNORM,
// USCALED, SSCALED, UINT, SINT; the 16-bit ones add SFLOAT) the odd members are signed.
Unpacking ExpectedUnpacking(uint32_t f) {
    // member is the place in the family: 0 and 1 are normalised, 2 and 3 scaled, 4 and 5 pure
    // integer. Member 5, SINT, gives the signed code with normalised 0 and integer 1.
    auto family = [](uint32_t member, uint32_t unsignedCode, uint32_t signedCode) {
        return Unpacking{true, member % 2 ? signedCode : unsignedCode, member < 2 ? 1u : 0u, member >= 4 ? 1u : 0u};
    };
    // R8, R8G8, R8G8B8, B8G8R8, R8G8B8A8, B8G8R8A8 and A8B8G8R8_PACK32, which in memory is R8G8B8A8.
    for (uint32_t first : {9u, 16u, 23u, 30u, 37u, 44u, 51u}) {
        // The families start seven apart because an SRGB format follows the six.
        // VK_FORMAT_R8G8B8A8_SINT is 42, and 42 - 37 = 5 gives code 0 and integer 1; its SRGB
        // neighbour 43 is in no range and falls through to the last return.
        if (f >= first && f < first + 6) return family(f - first, 1, 0);
    }
    // Two families of six stand side by side with no SRGB between them: 68, A2B10G10R10_UINT,
    // gives (68 - 58) % 6 = 4, so code 10 with the integer flag.
    if (f >= 58 && f <= 69) return family((f - 58) % 6, 10, 9);
    if (f >= 70 && f <= 97) {
        // Four groups of seven, one for each number of components. 97, R16G16B16A16_SFLOAT, gives
        // 27 % 7 = 6, the float member, which has a code of its own and no flags.
        const uint32_t member = (f - 70) % 7;
        return member == 6 ? Unpacking{true, 4, 0, 0} : family(member, 3, 2);
    }
    // VK_FORMAT_B10G11R11_UFLOAT_PACK32, which belongs to no family.
    if (f == 122) return {true, 11, 0, 0};
    return {false, 0, 0, 0};
}

TEST_F(VertexAttribTest, UnpackCodesOfEveryFormat) {
    CaptureLog();
    for (uint32_t f = 0; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        SCOPED_TRACE(f);
        const Unpacking e = ExpectedUnpacking(f);
        // The table has no 99 in it, so an output that the call leaves unwritten fails the
        // comparisons below.
        uint32_t code = 99, normalised = 99, integer = 99;
        AndroidLogClear();
        EXPECT_EQ(AttributeNeedsUnpacking(static_cast<VkFormat>(f), &code, &normalised, &integer), e.bNeeded);
        // A format without a row has no flags to give, and is reported as no vertex attribute.
        const bool bRow = FindFormatInfo(static_cast<VkFormat>(f)) != nullptr;
        if (!bRow) {
            EXPECT_TRUE(Logged("Unsupported vertex attribute format (" + std::to_string(f) + ")"));
        }
        // The flags come from the format's row, so without one there is nothing to compare even
        // where an unpack is needed.
        if (e.bNeeded && bRow) {
            EXPECT_EQ(code, e.ui32Code);
            EXPECT_EQ(normalised, e.ui32Normalised);
            EXPECT_EQ(integer, e.ui32PureInteger);
        }
        const bool b32Bit = f >= VK_FORMAT_R32_UINT && f <= VK_FORMAT_R32G32B32A32_SFLOAT;
        // The 32-bit formats need no unpack but are known ones, so the message is expected only
        // for formats that are neither these nor in the unpack table.
        EXPECT_EQ(Logged("Unknown/invalid vertex attribute format"), !e.bNeeded && !b32Bit);
    }
}

// Of the formats with the vertex-attribute flag only the pure-integer signed 10:10:10:2 one needs
// an unpack the code builder has not got; its neighbours in the family unpack to floats or, the
// unsigned integer one, through the conversion move.
TEST_F(VertexAttribTest, EveryVertexFormatButSignedIntegerTenBitIsUnpackable) {
    // A sample written out by hand, which ties both answers to named formats; the sweep below
    // covers the rest of the range.
    const struct {
        VkFormat eFormat;
        bool bUnpackable;
    } cases[] = {
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, true},    {VK_FORMAT_A2R10G10B10_SNORM_PACK32, true},
        {VK_FORMAT_A2R10G10B10_USCALED_PACK32, true},  {VK_FORMAT_A2R10G10B10_UINT_PACK32, true},
        {VK_FORMAT_A2R10G10B10_SINT_PACK32, false},    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, true},
        {VK_FORMAT_A2B10G10R10_USCALED_PACK32, true},  {VK_FORMAT_A2B10G10R10_UINT_PACK32, true},
        {VK_FORMAT_R8G8B8A8_SINT, true},               {VK_FORMAT_R16G16B16A16_SINT, true},
        {VK_FORMAT_R16_SFLOAT, true},                  {VK_FORMAT_R32G32B32A32_SINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eFormat);
        ASSERT_TRUE(VKFormatIsVertexAttrib(c.eFormat));
        EXPECT_EQ(VertexAttribFormatUnpackable(c.eFormat), c.bUnpackable);
    }
    // The check inside the loop would also pass if no format were refused, so the refusals are
    // counted to make it exactly one.
    uint32_t refused = 0;
    for (uint32_t f = 1; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        const VkFormat e = static_cast<VkFormat>(f);
        if (VKFormatIsVertexAttrib(e) && !VertexAttribFormatUnpackable(e)) {
            EXPECT_EQ(e, VK_FORMAT_A2R10G10B10_SINT_PACK32);
            ++refused;
        }
    }
    EXPECT_EQ(refused, 1u);
}

TEST_F(VertexAttribTest, FormatsThatAreNoVertexAttributeAreReported) {
    CaptureLog();
    for (VkFormat f : {VK_FORMAT_D16_UNORM, VK_FORMAT_BC1_RGB_UNORM_BLOCK}) {
        AndroidLogClear();
        uint32_t code, normalised, integer;
        EXPECT_FALSE(AttributeNeedsUnpacking(f, &code, &normalised, &integer));
        // The assert's text quotes its condition, so renaming the function or its parameter
        // changes the message expected here.
        EXPECT_TRUE(Logged("<VeskAssert> (VKFormatIsVertexAttrib(eAttribFormat)) Unsupported vertex attribute format (" +
                           std::to_string(f) + ")"));
    }
    AndroidLogClear();
    uint32_t code, normalised, integer;
    // The opposite case: a proper vertex format goes through the same call without the message.
    EXPECT_TRUE(AttributeNeedsUnpacking(VK_FORMAT_R8G8B8A8_UNORM, &code, &normalised, &integer));
    EXPECT_FALSE(Logged("Unsupported vertex attribute format"));
}


// ---- Vertex-attribute programs ------------------------------------------------------------------

// One fetch as the data sequencer performs it, decoded from a program's code and data.
struct Fetch {
    // bInstance tells whether the instance index steps the fetch rather than the vertex index;
    // ui32Register is the first scalar register written.
    uint32_t ui32Binding, ui32Offset, ui32Stride, bInstance, ui32Register, ui32Dwords;
    bool operator==(const Fetch& o) const {
        return std::tie(ui32Binding, ui32Offset, ui32Stride, bInstance, ui32Register, ui32Dwords) ==
               std::tie(o.ui32Binding, o.ui32Offset, o.ui32Stride, o.bInstance, o.ui32Register, o.ui32Dwords);
    }
};

std::ostream& operator<<(std::ostream& o, const Fetch& f) {
    return o << "{binding " << f.ui32Binding << ", offset " << f.ui32Offset << ", stride " << f.ui32Stride
             << ", instance " << f.bInstance << ", register " << f.ui32Register << ", dwords " << f.ui32Dwords << "}";
}

// The data word the constant map puts at a data index (literals only), and the entry itself.
const VESK_PDS_CONST_MAP_ENTRY* EntryAt(const STATE_PDS_PROGRAM_INFO& info, uint32_t ui32Index) {
    // Returns the first entry for the index, or null when the map has none; callers have to check.
    for (uint32_t i = 0; i < info.ui32ConstMapCount; ++i) {
        if (info.psConstMap[i].ui32Index == ui32Index) return &info.psConstMap[i];
    }
    return nullptr;
}

// The strided fetches of a vertex-attribute program, in code order: each names its stride word,
// its base-address slot (filled from a vertex buffer) and its DMA control word.
std::vector<Fetch> Fetches(const std::vector<uint32_t>& code, const STATE_PDS_PROGRAM_INFO& info) {
    std::vector<Fetch> out;
    for (uint32_t w : code) {
        // The instructions that load the indices or start the shader are passed over here.
        if (pds_idxdma::OP.Get(w) != pds_idxdma::OPCODE) continue;
        // The stride field is the index of a single data word, while the base and control fields
        // count pairs of words and are doubled: a base field of 3 means data word 6.
        const VESK_PDS_CONST_MAP_ENTRY* psStride = EntryAt(info, pds_idxdma::STRIDE.Get(w));
        const VESK_PDS_CONST_MAP_ENTRY* psBase = EntryAt(info, 2 * pds_idxdma::BASE.Get(w));
        const VESK_PDS_CONST_MAP_ENTRY* psControl = EntryAt(info, 2 * pds_idxdma::CONTROL.Get(w));
        EXPECT_TRUE(psStride && psBase && psControl) << std::hex << w;
        // A fetch with a missing entry has already failed the test above; it is left out so that
        // no null entry is read.
        if (!psStride || !psBase || !psControl) continue;
        EXPECT_EQ(psBase->eType, uint32_t(VESK_PDS_CONST_MAP_ENTRY_VERTEX_BUFFER));
        const uint32_t c = psControl->ui32Payload0;
        // The buffer entry has the binding in its first payload and the attribute's offset in its
        // second. Register and length come from the control word, and the index field tells
        // instance from vertex.
        out.push_back(Fetch{psBase->ui32Payload0, psBase->ui32Payload1, psStride->ui32Payload0,
                            pds_idxdma::INDEX.Get(w), pds_dmactl::DEST.Get(c), pds_dmactl::SIZE.Get(c)});
    }
    return out;
}

TEST_F(VertexAttribTest, VertexAttributeProgramsFetchEachDescribedAttribute) {
    CaptureLog();
    // Each row has a point of its own: a full-width format, a packed one of one dword, an
    // instance-rate binding, a format wider than its input, an attribute without an input and a
    // binding without a description.
    Input({{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
           {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 16},
           {2, 1, VK_FORMAT_R16G16_SINT, 4},
           {3, 0, VK_FORMAT_R32G32B32_SFLOAT, 20},   // a vec2 reads two of the three floats
           {4, 0, VK_FORMAT_R32_SFLOAT, 0},          // not read by the shader
           {5, 7, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}, // binding 7 is not described
          {{0, 48, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 8, VK_VERTEX_INPUT_RATE_INSTANCE}});
    state_->asStage[0].ui32TempCount = 9;
    ASSERT_EQ(PipelineGeneratePDSVertexAttribProgram(&context_, state_), VK_SUCCESS);
    // Leaving out locations 4 and 5 is ordinary behaviour, so neither may cause an assert or an
    // error.
    EXPECT_FALSE(Logged("<VeskAssert>"));
    EXPECT_FALSE(Logged("returned error"));
    // Four fetches remain of six attributes. R8G8B8A8 and R16G16 take one dword each, and location
    // 3 takes two of its three because the input is a vec2.
    const std::vector<Fetch> expected = {
        {0, 0, 48, 0, 0, 4}, {0, 16, 48, 0, 4, 1}, {1, 4, 8, 1, 20, 1}, {0, 20, 48, 0, 16, 2}};
    // The generator's own output for the description the attributes make, variant by variant.
    const PDS_VERTEX_ATTRIB dmas[] = {{0, 48, 0, 4, 0, 0}, {16, 48, 0, 1, 4, 0}, {4, 8, 1, 1, 20, 1}, {20, 48, 0, 2, 16, 0}};
    for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
        SCOPED_TRACE(v);
        const MEMORY& m = state_->asVertexAttribProgram[v];
        const STATE_PDS_PROGRAM_INFO& info = state_->asVertexAttribProgramInfo[v];
        EXPECT_EQ(m.bDevice, 1u);
        // The blob holds code only; the data words are described by the constant map instead.
        EXPECT_EQ(m.ui32Size, info.ui32CodeSize * 4);
        const std::vector<uint32_t> code = DeviceWords(m, true);
        ASSERT_EQ(code.size(), info.ui32CodeSize);
        EXPECT_EQ(Fetches(code, info), expected);

        PDS_VERTEX_ATTRIB_PROGRAM d{};
        d.aui32TaskWords[0] = 0;
        d.aui32TaskWords[1] = 3 << 3;  // nine temporaries in units of four
        d.psAttribs = dmas;
        d.ui32AttribCount = 4;
        // Variant 1 adds the base instance as data and variant 2 takes it from the hardware; these
        // flags are the only input that changes between the variants.
        d.ui32Flags = PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX | PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX |
                      (v == 1 ? uint32_t(PDS_VERTEX_ATTRIB_FLAG_BASE_INSTANCE) : 0u) |
                      (v == 2 ? uint32_t(PDS_VERTEX_ATTRIB_FLAG_HW_BASE_INSTANCE) : 0u);
        d.ui16VertexIndexRegister = kVertexIndexRegister;
        d.ui16InstanceIndexRegister = kInstanceIndexRegister;
        // Buffers larger than this program needs; their capacity goes to the generator, and the
        // code is then cut to the length it reports, so that whole vectors can be compared.
        std::vector<uint32_t> want(64);
        std::vector<VESK_PDS_CONST_MAP_ENTRY> map(64);
        PDS_PROGRAM_INFO gen{};
        gen.psEntries = map.data();
        gen.ui32CodeCapacity = 64;
        gen.ui32EntryCapacity = 64;
        ASSERT_EQ(PDSGenerateVertexAttribProgram(&d, want.data(), &gen), PDS_STATUS_OK);
        want.resize(gen.ui32CodeWords);
        EXPECT_EQ(code, want);
        EXPECT_EQ(info.ui32DataSize, gen.ui32DataWords);
        EXPECT_EQ(info.ui32PDSTemps, gen.ui32TempCount);
        ASSERT_EQ(info.ui32ConstMapCount, gen.ui32EntryCount);
        // The state must keep the whole map, entry by entry in the generator's order.
        EXPECT_EQ(std::memcmp(info.psConstMap, map.data(), gen.ui32EntryCount * sizeof(map[0])), 0);
        // The variants differ only in how the instance index starts.
        const VESK_PDS_CONST_MAP_ENTRY* psShader = nullptr;
        uint32_t ui32BaseInstance = 0;
        for (uint32_t i = 0; i < info.ui32ConstMapCount; ++i) {
            if (info.psConstMap[i].eType == VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE) ++ui32BaseInstance;
            if (info.psConstMap[i].eType == VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR) psShader = &info.psConstMap[i];
        }
        // Only variant 1 has an entry for recording to fill with the base instance. Variant 2 has
        // none and differs in its first instruction, which the next check looks at.
        EXPECT_EQ(ui32BaseInstance, v == 1 ? 1u : 0u);
        EXPECT_EQ(code[0] == 0x90306041u, v == 2);
        // The task words, with the code address left for recording to add.
        ASSERT_NE(psShader, nullptr);
        EXPECT_EQ(psShader->ui32Payload0, 0u);
        // Nine temporaries round up to three units of four, and the count starts at bit 3.
        EXPECT_EQ(psShader->ui32Payload1, 3u << 3);
    }
}

TEST_F(VertexAttribTest, NoAttributesStillStartTheShaderWithItsIndices) {
    Input({}, {});
    ASSERT_EQ(PipelineGeneratePDSVertexAttribProgram(&context_, state_), VK_SUCCESS);
    for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
        const STATE_PDS_PROGRAM_INFO& info = state_->asVertexAttribProgramInfo[v];
        // With nothing to fetch the programs still need code, to hand over the indices and start
        // the shader.
        EXPECT_TRUE(Fetches(DeviceWords(state_->asVertexAttribProgram[v], true), info).empty());
        EXPECT_GT(info.ui32CodeSize, 0u);
    }
}

TEST_F(VertexAttribTest, AnAttributeTheDataSegmentCannotHoldFailsTheProgram) {
    // Strided fetches keep their words by position: only the first sixteen can be strided.
    std::vector<VkVertexInputAttributeDescription> attribs;
    // Seventeen attributes, one more than fits. They may share location 0, since here each
    // description makes a fetch of its own.
    for (uint32_t i = 0; i < 17; ++i) attribs.push_back({0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 4 * i});
    Input(attribs, {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX}});
    CaptureLog();
    EXPECT_EQ(PipelineGeneratePDSVertexAttribProgram(&context_, state_), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("PDSGenerateVertexAttribProgram returned error"));
    // The first variant already fails, so nothing has been uploaded. The generator's refusal is
    // returned as out of host memory, and the log tells the two apart.
    EXPECT_FALSE(MemoryPresent(&state_->asVertexAttribProgram[0]));
}

TEST_F(VertexAttribTest, AStrideOrOffsetTheFetchCannotCarryFailsTheProgram) {
    CaptureLog();
    const struct {
        uint32_t stride, offset;
        const char* refusal;  // nullptr: fetched as given
    } cases[] = {
        {65535, 65535, nullptr},
        {65536, 0, "Vertex binding 3 stride 65536 exceeds 65535"},
        {16, 65536, "Vertex attribute 0 offset 65536 exceeds 65535"},
    };
    for (const auto& c : cases) {
        // Binding 3 stands alone in the list, so the fetch must carry the binding's number and not
        // its position, which is 0.
        Input({{0, 3, VK_FORMAT_R32G32B32A32_SFLOAT, c.offset}}, {{3, c.stride, VK_VERTEX_INPUT_RATE_VERTEX}});
        const VkResult eResult = PipelineGeneratePDSVertexAttribProgram(&context_, state_);
        EXPECT_EQ(eResult, c.refusal ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS) << c.stride << " " << c.offset;
        if (c.refusal) {
            EXPECT_TRUE(Logged(c.refusal)) << c.refusal;
        } else {
            EXPECT_EQ(Fetches(DeviceWords(state_->asVertexAttribProgram[0], true), state_->asVertexAttribProgramInfo[0]),
                      (std::vector<Fetch>{{3, c.offset, c.stride, 0, 0, 4}}));
        }
    }
}

TEST_F(VertexAttribTest, AFailedUploadIsReturnedAndWhatWasMadeIsTheStates) {
    Input({{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}}, {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX}});
    // The second allocation fails, so variant 0 is already uploaded when variant 1 stops the work.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 2);
    const VkResult eResult = PipelineGeneratePDSVertexAttribProgram(&context_, state_);
    // Vulkan's error codes are negative; which of them comes back is left open.
    EXPECT_LT(eResult, 0);
    EXPECT_TRUE(MemoryPresent(&state_->asVertexAttribProgram[0]));
    EXPECT_FALSE(MemoryPresent(&state_->asVertexAttribProgram[1]));
    // Released with the state in TearDown: nothing stays live.
}

// ---- Coefficient program ------------------------------------------------------------------------

class CoefficientTest : public VertexAttribTest {
protected:
    void SetUp() override {
        VertexAttribTest::SetUp();
        // An ASSERT in the base SetUp ends only that function, so the failure has to be asked for
        // before going on.
        if (HasFatalFailure()) return;
        // The compiled vertex shader: outputs at scalar registers 4-7 (location 0), 8-9 (location
        // 2) and 12-15 (location 1) went to hardware registers 7-10, 15-16 and 11-14; location 0 is
        // perspective at full precision, location 1 flat, location 2 perspective at the second.
        for (uint32_t i = 0; i < 4; ++i) {
            // aui8OutputRegister is indexed by scalar output register and gives the hardware
            // register, by which aui32VaryingWords is indexed: scalar 5 goes to hardware register
            // 8, whose word is entry 8.
            vertexShader_.aui8OutputRegister[4 + i] = static_cast<uint8_t>(7 + i);
            vertexShader_.aui8OutputRegister[12 + i] = static_cast<uint8_t>(11 + i);
            vertexShader_.aui32VaryingWords[7 + i] = 0x11;
            vertexShader_.aui32VaryingWords[11 + i] = 0x41;
        }
        for (uint32_t i = 0; i < 2; ++i) {
            vertexShader_.aui8OutputRegister[8 + i] = static_cast<uint8_t>(15 + i);
            vertexShader_.aui32VaryingWords[15 + i] = 0x12;
        }
        // Registers 0 to 2 lie before the varyings. A varying's number is its hardware register
        // less 3: register 7 is varying 4, and register 15 is varying 12.
        for (uint32_t r = 0; r < 3; ++r) vertexShader_.aui32VaryingWords[r] = 8;
        pipeline_.eTopology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
    void TearDown() override {
        // The hint outlasts the fixture, so it is put back here, where a failed test gets to as
        // well.
        SetAppHint(&VESK_APP_HINTS::ui32ForceF16Varyings, 0);
        VertexAttribTest::TearDown();
    }
    void Iterate(std::vector<VARIDEX_ITERATION> iterations) {
        // Entries beyond the new count keep what an earlier case wrote; the count alone tells
        // which are valid.
        fragmentShader_.ui32IterationCount = static_cast<uint32_t>(iterations.size());
        for (size_t i = 0; i < iterations.size(); ++i) fragmentShader_.asIterations[i] = iterations[i];
    }
    // The iterators of the uploaded program: data words 2k (control) and 2k + 1 (destination).
    std::vector<Iterator> Iterators() {
        const STATE_PDS_PROGRAM_INFO& info = state_->sCoefficientProgramInfo;
        const std::vector<uint32_t> words = DeviceWords(state_->sCoefficientProgram, true);
        // Code and data share one blob here, so its length is the sum of both, whereas a
        // vertex-attribute blob has only code.
        EXPECT_EQ(words.size(), info.ui32CodeSize + info.ui32DataSize);
        return CoefficientIterators(words, info.ui32CodeSize);
    }
};

struct CoefficientCase {
    const char* name;
    // Each iteration gives its kind, the destination register, the fragment shader's input
    // register and the number of components: {0, 2, 1, 3} iterates three components from input
    // register 1 into register 2.
    std::vector<VARIDEX_ITERATION> iterations;
    VkPrimitiveTopology eTopology;
    uint32_t bForceF16;
    // Each iterator is its control word and then the destination, in the order of the iterations
    // that were kept.
    std::vector<Iterator> expected;
};

TEST_F(CoefficientTest, ControlWordsOfEachKindOfIteration) {
    constexpr VkPrimitiveTopology kList = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    constexpr VkPrimitiveTopology kFan = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    // The number shifted by 9 is the varying number, and the component count less one is shifted
    // by 18. The field below the varying number is twice that number (4 gives 8, 12 gives 24), but
    // one more than it when half precision is forced (4 gives 5, 8 gives 9), and then 0x20000 is
    // set too. A triangle fan adds 0x1000000 to flat iterators and leaves perspective ones alone.
    const CoefficientCase cases[] = {
        {"point sprite", {{5, 0, 0, 2}}, kList, 0, {{0x3800000u | 1u << 18, 0}}},
        {"vertex w", {{6, 3, 0, 1}}, kList, 0, {{0x3000000u, 3}}},
        // Input register 0 is location 0 component 0: vertex register 4, hardware register 7.
        {"perspective", {{0, 2, 0, 4}}, kList, 0, {{(4u << 9) | 8u | 0x3010000u | 3u << 18, 2}}},
        {"perspective, second component", {{0, 2, 1, 3}}, kList, 0, {{(5u << 9) | 10u | 0x3010000u | 2u << 18, 2}}},
        {"perspective of half precision", {{0, 4, 8, 2}}, kList, 0, {{(12u << 9) | 24u | 0x3010000u | 1u << 18, 4}}},
        {"flat", {{0, 5, 4, 4}}, kList, 0, {{(8u << 9) | 16u | 3u << 18, 5}}},
        {"flat with a fan", {{0, 5, 4, 4}}, kFan, 0, {{(8u << 9) | 16u | 0x1000000u | 3u << 18, 5}}},
        {"perspective, forced to half", {{0, 2, 0, 4}}, kList, 1, {{(4u << 9) | 5u | 0x3010000u | 0x20000u | 3u << 18, 2}}},
        {"flat, forced to half", {{0, 5, 4, 4}}, kList, 1, {{(8u << 9) | 9u | 0x20000u | 3u << 18, 5}}},
        {"an input the fragment shader lacks is skipped", {{0, 1, 30, 4}, {6, 2, 0, 1}}, kList, 0, {{0x3000000u, 2}}},
        {"all in order",
         {{5, 0, 0, 2}, {0, 1, 0, 4}, {0, 2, 4, 4}, {6, 3, 0, 1}},
         kFan,
         0,
         {{0x3800000u | 1u << 18, 0}, {(4u << 9) | 8u | 0x3010000u | 3u << 18, 1},
          {(8u << 9) | 16u | 0x1000000u | 3u << 18, 2}, {0x3000000u, 3}}},
    };
    for (const CoefficientCase& c : cases) {
        SCOPED_TRACE(c.name);
        Iterate(c.iterations);
        pipeline_.eTopology = c.eTopology;
        SetAppHint(&VESK_APP_HINTS::ui32ForceF16Varyings, c.bForceF16);
        ASSERT_EQ(PipelineGeneratePDSCoefficientProgram(&context_, state_), VK_SUCCESS);
        const uint32_t n = static_cast<uint32_t>(c.expected.size());
        const STATE_PDS_PROGRAM_INFO& info = state_->sCoefficientProgramInfo;
        // One instruction for each iterator that was kept; a skipped input leaves no gap.
        EXPECT_EQ(info.ui32CodeSize, n);
        // Two words for each iterator, rounded up to a multiple of four: one iterator takes 4
        // words, and four take 8.
        EXPECT_EQ(info.ui32DataSize, (2 * n + 3) & ~3u);
        // All the words are known at compile time, so recording has nothing left to fill in.
        EXPECT_EQ(info.ui32ConstMapCount, 0u);
        EXPECT_EQ(state_->sCoefficientProgram.bDevice, 1u);
        EXPECT_EQ(Iterators(), c.expected);
        FreeDeviceMem(static_cast<LMCSRV_DEVMEM_ALLOC*>(state_->sCoefficientProgram.pCpuCopy));
        // The next case uploads into the same slot. Clearing it after the free also keeps the
        // state's release from freeing the last program a second time.
        state_->sCoefficientProgram = MEMORY{};
    }
}

TEST_F(CoefficientTest, NoIterationsMakeNoProgram) {
    // The second list does have an iteration, but its input register 40 is not one the fragment
    // shader reads. It is skipped, and the result must be the same as for an empty list.
    for (auto iterations : {std::vector<VARIDEX_ITERATION>{}, std::vector<VARIDEX_ITERATION>{{0, 1, 40, 4}}}) {
        Iterate(iterations);
        ASSERT_EQ(PipelineGeneratePDSCoefficientProgram(&context_, state_), VK_SUCCESS);
        EXPECT_EQ(state_->sCoefficientProgram.pCpuCopy, nullptr);
        EXPECT_EQ(state_->sCoefficientProgram.ui32Size, 0u);
        EXPECT_EQ(state_->sCoefficientProgramInfo.ui32CodeSize, 0u);
        EXPECT_EQ(state_->sCoefficientProgramInfo.ui32DataSize, 0u);
    }
}

TEST_F(CoefficientTest, AnOutputInAPositionRegisterIsNotIterated) {
    CaptureLog();
    vertexShader_.aui8OutputRegister[4] = 2;  // would give a negative varying number
    // Input register 0 is location 0, whose vertex output is scalar register 4, so this iteration
    // meets the altered entry. The second does not depend on it and must survive.
    Iterate({{0, 1, 0, 4}, {6, 2, 0, 1}});
    ASSERT_EQ(PipelineGeneratePDSCoefficientProgram(&context_, state_), VK_SUCCESS);
    EXPECT_EQ(Iterators(), (std::vector<Iterator>{{0x3000000u, 2}}));
    EXPECT_TRUE(Logged("Output register 2 is not a varying"));
}

TEST_F(CoefficientTest, AFailedUploadIsReturned) {
    Iterate({{6, 0, 0, 1}});
    // The program needs one allocation, so failing the first is enough.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1);
    EXPECT_LT(PipelineGeneratePDSCoefficientProgram(&context_, state_), 0);
    EXPECT_FALSE(MemoryPresent(&state_->sCoefficientProgram));
}

// ---- Pixel program ------------------------------------------------------------------------------

struct PixelCase {
    uint32_t ui32SampleRate, ui32ResultFlags, ui32Temps;
    uint32_t ui32TaskWord1;
};

TEST_F(VertexAttribTest, PixelProgramStartsTheFragmentCode) {
    PIPELINE_STAGE_STATE& sFragment = state_->asStage[1];
    // Only the address of this blob matters to the program; its contents are never run.
    sFragment.sCode = DeviceBlob(device_->hVSCHeap, 64);
    const uint64_t ui64Code = MemoryDevAddr(&sFragment.sCode);
    // The temporaries are rounded up to units of four and start at bit 3: 17 of them make 5 units.
    // Rates 2 and 3 add twice the rate less one, 2 and 4, while 0 and 1 add nothing. Flag 0x400 of
    // the result becomes bit 9.
    const PixelCase cases[] = {
        {0, 0, 10, 3u << 3},
        {1, 0, 4, 1u << 3},
        {2, 0, 0, 1u * 2},
        {3, 0x400, 17, (5u << 3) | 2u * 2 | 1u << 9},
        {0, 0x3FF, 8, 2u << 3},  // only the per-sample flag of the result reaches the task
        {7, 0, 8, 2u << 3},      // no rate beyond 3: read as 0
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.ui32SampleRate);
        fragmentShader_.ui32SampleRate = c.ui32SampleRate;
        fragmentShader_.ui32ResultFlags = c.ui32ResultFlags;
        sFragment.ui32TempCount = c.ui32Temps;
        ASSERT_EQ(PipelineGeneratePDSPixelProgram(&context_, &sFragment), VK_SUCCESS);
        const STATE_PDS_PROGRAM_INFO& info = sFragment.sPrimaryPDSProgramInfo;
        EXPECT_EQ(info.ui32PDSTemps, 0u);
        EXPECT_EQ(info.ui32DataSize, 8u);
        EXPECT_EQ(info.ui32CodeSize, 1u);
        EXPECT_EQ(info.ui32ConstMapCount, 0u);
        const std::vector<uint32_t> words = DeviceWords(sFragment.sPrimaryPDSProgram, true);
        // Eight data words and the single instruction make nine.
        ASSERT_EQ(words.size(), 9u);
        // The first data word is the fragment code's address, the word residency rewrites.
        EXPECT_EQ(words[0], static_cast<uint32_t>(ui64Code) & ~3u);
        EXPECT_EQ(words[1], c.ui32TaskWord1);
        // The same words as the generator makes for those task words.
        PDS_PIXEL_SHADER_PROGRAM p{};
        p.aui32TaskWords[0] = words[0];
        p.aui32TaskWords[1] = c.ui32TaskWord1;
        uint32_t want[9] = {};
        // With data before code the two task words come first in the blob, which is why words[0]
        // and words[1] can be checked directly above.
        PDSGeneratePixelShaderProgram(&p, want, 0, 0, PDS_GENERATE_DATA_THEN_CODE);
        // Compares the remaining data words and the instruction too, not just the two task words.
        EXPECT_EQ(words, std::vector<uint32_t>(want, want + 9));
        FreeDeviceMem(static_cast<LMCSRV_DEVMEM_ALLOC*>(sFragment.sPrimaryPDSProgram.pCpuCopy));
        sFragment.sPrimaryPDSProgram = MEMORY{};
    }
}

}  // namespace
