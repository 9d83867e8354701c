// The compile request and its facade, the read-reduce-prepare-lower sequence, the builtins an
// entry point computes, and the values of the extended integer and modulo operations (folded
// from the IR the lowering makes).
#include "spv_lower_cases.h"

#include "core/descriptor.h"

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include <gtest/gtest.h>

using namespace spvtest;
using M = SpvModule;

namespace {

// The id a read module gives a name.
M::Id idNamed(const SpvModule& m, const std::string& name)
{
    // Ids are positions in idData. The scan starts at 1 because 0 is kept for the not-found
    // answer, skips slots that hold no data, and returns the lowest id when two ids share a name.
    for (size_t id = 1; id < m.idData.size(); ++id)
        if (m.idData[id] && m.idData[id]->name == name)
            return M::Id(id);
    // An unknown name gives 0 rather than a test failure, so a misspelt name goes on to the call
    // under test as id 0.
    return 0;
}

// ---- the facade --------------------------------------------------------------------------------

TEST(LowerFacade, InputAttachmentsAndFlags)
{
    // The four values of the first entry all differ, so two fields read in the wrong order would
    // show below. The second entry makes index 2 the first one out of range.
    const SPV_INPUT_ATTACHMENT_ENTRY entries[2] = {{1, 3, 77, 5}, {0, 9, 1, 2}};
    SPV_COMPILE_REQUEST request = Request().request;
    request.sInputAttachments = {2, entries};
    request.bRobustBufferAccess = 1;
    request.bSwapFrontFacing = 1;
    Words words;
    SpvCompiler compiler(request, &words);
    SpvCompilerIF& f = *compiler.facade();
    EXPECT_EQ(f.GetNumInputAttachments(), 2u);
    // The sevens match nothing in the entries, so the checks after the refused call prove that it
    // left the caller's struct as it was.
    SpvCompilerIF::InputAttachment a = {7, 7, 7, 7};
    // With two entries the valid indices are 0 and 1; the count itself is already refused.
    EXPECT_FALSE(f.GetInputAttachment(2, a));
    EXPECT_EQ(a.bFlag, 7);
    EXPECT_EQ(a.uIndex, 7u);
    ASSERT_TRUE(f.GetInputAttachment(0, a));
    EXPECT_EQ(a.bFlag, 1);
    EXPECT_EQ(a.uIndex, 3u);
    EXPECT_EQ(a.ui32Value, 77u);
    EXPECT_EQ(a.ui8Value, 5);
    EXPECT_TRUE(f.GetRobustBufferAccessFlag());
    EXPECT_TRUE(f.GetSwapFrontFacingFlag());
    EXPECT_FALSE(f.GetForceF16VaryingsFlag());
    SpvCompilerIF::RequiredEntryPoint entry;
    ASSERT_TRUE(f.GetRequiredEntryPoint(entry));
    EXPECT_STREQ(entry.pszName, "main");
    EXPECT_EQ(entry.eExecutionModel, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT);
    // The name is cleared only after the first compiler has been checked, and a second compiler is
    // built from the changed request. Without a name there is no required entry point to report,
    // even though the execution model is still set.
    request.pszEntryPointName = nullptr;
    SpvCompiler unnamed(request, &words);
    EXPECT_FALSE(unnamed.facade()->GetRequiredEntryPoint(entry));
}

// Specialisation bytes are packed into 32-bit words with the lowest address in the lowest byte.
// The return value tells whether the id is in the map, not whether any words were added.
TEST(LowerFacade, SpecialisationData)
{
    const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Each entry is constant id, byte offset and byte size. Id 5 appears twice, id 6 starts at an
    // offset that is not a multiple of four, and id 8 has no bytes at all.
    const VkSpecializationMapEntry map[] = {{5, 0, 3}, {5, 4, 2}, {6, 3, 4}, {8, 0, 0}};
    const VkSpecializationInfo info = {4, map, sizeof(data), data};
    SPV_COMPILE_REQUEST request = Request().request;
    request.psSpecializationInfo = &info;
    Words words;
    SpvCompiler compiler(request, &words);
    // The vector starts with one word so that the checks can tell appending from overwriting: the
    // 9 must still be in front after the first call.
    std::vector<uint32_t> out = {9};
    // Three bytes make one word whose top byte is zero; the first entry of an id wins.
    ASSERT_TRUE(compiler.facade()->GetSpecialisationData(5, out));
    // Bytes 11 22 33 become 0x00332211. Had the second entry of id 5 been taken, bytes 55 66 would
    // have given 0x00006655.
    EXPECT_EQ(out, (std::vector<uint32_t>{9, 0x00332211u}));
    ASSERT_TRUE(compiler.facade()->GetSpecialisationData(6, out));
    // Four bytes from offset 3 are 44 55 66 77, which read as 0x77665544. They end at 3 + 4 = 7,
    // exactly the size of the data, so this is the last range that still fits.
    EXPECT_EQ(out.back(), 0x77665544u);
    size_t before = out.size();
    // An entry of size zero counts as found but appends nothing, which is why the size is compared
    // as well as the result.
    EXPECT_TRUE(compiler.facade()->GetSpecialisationData(8, out));
    EXPECT_EQ(out.size(), before);
    // Id 1 has no entry, so the answer is false, unlike the empty entry of id 8.
    EXPECT_FALSE(compiler.facade()->GetSpecialisationData(1, out));
    // This request was not given the map, so the id that the first compiler found is now unknown.
    SpvCompiler none(Request().request, &words);
    EXPECT_FALSE(none.facade()->GetSpecialisationData(5, out));
}

// Vertex outputs that differ in the decoration or the float width that decides their varying type.
// The block's Flat sits on a member of its struct type and not on the variable, so finding it
// means following the type.
const char* const kVaryings = R"(OpCapability Shader
OpCapability Float16
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main"
OpName %flatV4 "flatV4"
OpName %pos "pos"
OpName %size "size"
OpName %noPersp "noPersp"
OpName %smoothF "smoothF"
OpName %halfF "halfF"
OpName %block "block"
OpName %coord "coord"
OpDecorate %flatV4 Flat
OpDecorate %pos BuiltIn Position
OpDecorate %size BuiltIn PointSize
OpDecorate %noPersp NoPerspective
OpDecorate %coord BuiltIn PointCoord
OpMemberDecorate %Blk 0 Flat
OpDecorate %Blk Block
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%int = OpTypeInt 32 1
%v4f = OpTypeVector %float 4
%v2i = OpTypeVector %int 2
%c2 = OpConstant %int 2
%arr = OpTypeArray %v2i %c2
%Blk = OpTypeStruct %arr %float
%pOv4 = OpTypePointer Output %v4f
%pOf = OpTypePointer Output %float
%pOh = OpTypePointer Output %half
%pOblk = OpTypePointer Output %Blk
%flatV4 = OpVariable %pOv4 Output
%pos = OpVariable %pOv4 Output
%size = OpVariable %pOf Output
%noPersp = OpVariable %pOf Output
%smoothF = OpVariable %pOf Output
%halfF = OpVariable %pOh Output
%block = OpVariable %pOblk Output
%coord = OpVariable %pOv4 Output
%main = OpFunction %void None %fn
%e = OpLabel
OpReturn
OpFunctionEnd
)";

// The varying type is worked out from the ids and decorations of the module as read, so readSpv
// must come first, but nothing has to be lowered.
TEST(LowerFacade, VaryingTypes)
{
    Words words = assembled(kVaryings);
    // The force flag reaches the compiler through the request, so each pass builds a new compiler
    // and reads the words again.
    for (bool force : {false, true}) {
        SPV_COMPILE_REQUEST request = Request(SPV_ENTRY_POINT_EXEMODEL_VERTEX).request;
        request.bForceF16Varyings = force;
        SpvCompiler compiler(request, &words);
        std::string error;
        ASSERT_TRUE(compiler.module()->readSpv(error)) << error;
        auto varying = [&](const char* name) {
            return compiler.facade()->GetVaryingType(idNamed(*compiler.module(), name));
        };
        // The low bits give the precision: 1 for full and 2 for half. Forcing turns the 1 into a
        // 2, so a flat 32-bit varying is 64 + 1 = 65 without the flag and 66 with it.
        const uint32_t full = force ? 2 : 1;
        EXPECT_EQ(varying("flatV4"), 64 | full);
        // The three builtins have one value of their own without a precision bit, so the force
        // flag must not change them.
        EXPECT_EQ(varying("pos"), 8u);
        EXPECT_EQ(varying("size"), 1024u);
        EXPECT_EQ(varying("coord"), 32u);
        EXPECT_EQ(varying("noPersp"), 32 | full);
        EXPECT_EQ(varying("smoothF"), 16 | full);
        // A 16-bit float is already half precision, so it gives 16 + 2 = 18 in both passes.
        EXPECT_EQ(varying("halfF"), 16u | 2u);
        // Down through the block's first member (an array of int vectors) and its decorations.
        EXPECT_EQ(varying("block"), 64 | full);
    }
}

// cubes and flat share set 0, binding 0, so they meet the same descriptor type and differ only in
// image shape. sampled has the cube array shape at another binding, far names a set the layout
// lacks, and unbound has neither decoration.
const char* const kImages = R"(OpCapability Shader
OpCapability ImageCubeArray
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpName %cubes "cubes"
OpName %sampled "sampled"
OpName %flat "flat"
OpName %far "far"
OpName %unbound "unbound"
OpDecorate %cubes DescriptorSet 0
OpDecorate %cubes Binding 0
OpDecorate %sampled DescriptorSet 0
OpDecorate %sampled Binding 1
OpDecorate %flat DescriptorSet 0
OpDecorate %flat Binding 0
OpDecorate %far DescriptorSet 3
OpDecorate %far Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%c2 = OpConstant %int 2
%CubeArr = OpTypeImage %float Cube 0 1 0 2 Rgba8
%SCubeArr = OpTypeImage %float Cube 0 1 0 1 Unknown
%SI = OpTypeSampledImage %SCubeArr
%I2 = OpTypeImage %float 2D 0 0 0 2 Rgba8
%arr = OpTypeArray %CubeArr %c2
%pArr = OpTypePointer UniformConstant %arr
%pSI = OpTypePointer UniformConstant %SI
%pI2 = OpTypePointer UniformConstant %I2
%pCube = OpTypePointer UniformConstant %CubeArr
%cubes = OpVariable %pArr UniformConstant
%sampled = OpVariable %pSI UniformConstant
%flat = OpVariable %pI2 UniformConstant
%far = OpVariable %pCube UniformConstant
%unbound = OpVariable %pCube UniformConstant
%main = OpFunction %void None %fn
%e = OpLabel
OpReturn
OpFunctionEnd
)";

// A divisor of 6 turns a count of cube faces into a count of cubes. It needs both an arrayed cube
// shape and a storage image descriptor; other images give 1, and a failed descriptor lookup gives
// 0.
TEST(LowerFacade, ImageArraySizeDivisor)
{
    Words words = assembled(kImages);
    // The first mapping serves binding 0, used by cubes and flat, and the second serves binding 1,
    // used by sampled. The array has to outlive the compiler, which goes on reading it through the
    // layout.
    DESCRIPTOR_MAPPING mappings[2] = {};
    mappings[0].eType = DESCRIPTOR_TYPE_IMAGE_STORAGE;
    mappings[1].eType = DESCRIPTOR_TYPE_IMAGE;
    SET_LAYOUT set = {};
    set.uDescriptorMappingCount = 2;
    set.psDescriptorMappings = mappings;
    PIPELINE_LAYOUT layout = {};
    layout.uChainSize = 1;
    layout.asChain[0].psLayout = &set;
    SPV_COMPILE_REQUEST request = Request().request;
    request.psPipelineLayout = &layout;
    SpvCompiler compiler(request, &words);
    std::string error;
    ASSERT_TRUE(compiler.module()->readSpv(error)) << error;
    auto named = [&](const char* name) { return idNamed(*compiler.module(), name); };
    auto divisor = [&](const char* name) { return compiler.facade()->GetImageArraySizeDivisor(named(name)); };
    EXPECT_EQ(divisor("cubes"), 6u);   // arrayed cube storage images, through an array
    EXPECT_EQ(divisor("sampled"), 1u); // the same shape bound as a sampled image
    // This one does resolve to the storage image mapping, so the 1 comes from its plain 2D shape.
    EXPECT_EQ(divisor("flat"), 1u);
    EXPECT_EQ(divisor("unbound"), 1u); // no set and binding: not a storage image
    EXPECT_EQ(divisor("far"), 0u);     // set 3 of a one-set layout fails the compile
    bool storage = false;
    // The return value says whether the lookup worked and the pointer receives the answer. The
    // failed lookup for far just before does not stop later queries on the same compiler.
    EXPECT_TRUE(compiler.isStorageImage(named("cubes"), &storage));
    EXPECT_TRUE(storage);
    // The mapping is changed under a live compiler, and the next query sees it, so the layout is
    // looked up afresh each time. A uniform buffer behind an image variable is a failed lookup,
    // not a plain answer of no, and the divisor therefore drops to 0.
    mappings[0].eType = DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    EXPECT_FALSE(compiler.isStorageImage(named("cubes"), &storage));
    EXPECT_EQ(divisor("cubes"), 0u);
}

// ---- the compile sequence -------------------------------------------------------------------------

const char* const kTwoEntryPoints = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %vs "shade" %out
OpEntryPoint Fragment %fs "shade" %colour
OpExecutionMode %fs OriginUpperLeft
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4f = OpTypeVector %float 4
%one = OpConstant %float 1
%c = OpConstantComposite %v4f %one %one %one %one
%pO = OpTypePointer Output %v4f
%out = OpVariable %pO Output
%colour = OpVariable %pO Output
%vs = OpFunction %void None %fn
%vl = OpLabel
OpStore %out %c
OpReturn
OpFunctionEnd
%fs = OpFunction %void None %fn
%fl = OpLabel
OpStore %colour %c
OpReturn
OpFunctionEnd
)";

// Both entry points are called "shade", so the name alone cannot choose between them; the
// execution model in the request has to decide.
TEST(LowerCompile, ReducesToTheRequestedEntryPoint)
{
    Words words = assembled(kTwoEntryPoints);
    Lowered fragment(words, Request(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, "shade").request);
    ASSERT_TRUE(fragment.ok) << fragment.error;
    // The module held two entry points before the compile, so a count of one shows that the other
    // was dropped.
    EXPECT_EQ(fragment.spv()->getEntryPoints().size(), 1u);
    EXPECT_NE(fragment.moduleText().find("addrspace(15)"), std::string::npos); // a fragment output
    Lowered vertex(words, Request(SPV_ENTRY_POINT_EXEMODEL_VERTEX, "shade").request);
    ASSERT_TRUE(vertex.ok) << vertex.error;
    // The vertex output lands in a different address space from the fragment output above, which
    // shows that the vertex function is the one that was lowered.
    EXPECT_NE(vertex.moduleText().find("addrspace(13)"), std::string::npos);
    // With two candidates and no name there is nothing to choose by, so the compile fails and no
    // LLVM module is made.
    Lowered unnamed(words, Request(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, nullptr).request);
    EXPECT_FALSE(unnamed.ok);
    EXPECT_EQ(unnamed.module(), nullptr);
    // The name exists, but not with the compute model; a match on the name alone is not enough.
    Lowered missing(words, Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, "shade").request);
    EXPECT_FALSE(missing.ok);
}

// When a module has a single entry point, a request for another name still compiles it. With two
// entry points, as in the test above, name and model must both match.
TEST(LowerCompile, OneEntryPointIsUsedWhateverTheRequestNames)
{
    Words words = assembled(caseModuleText(LowerCase("", "")));
    Lowered l(words, Request(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, "other").request);
    EXPECT_TRUE(l.ok) << l.error;
    SPV_COMPILE_REQUEST broken = Request().request;
    // The enum is forced to a value outside its range. Although the requested name is not held
    // against a lone entry point, the model is still checked, and the message shows that this
    // check is what stopped the compile.
    broken.eExecutionModel = static_cast<SPV_ENTRY_POINT_EXEMODEL>(6);
    Lowered bad(words, broken);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "execution model out of range");
}

TEST(LowerCompile, MalformedSpecialisationMapFails)
{
    // The map entry below has the same id, 3, as this constant, so its range really is needed. The
    // range would end at 2 + 4 = 6 in a block of 4 bytes, and the compile must fail instead of
    // falling back to the default value 4.
    Words words = assembled(caseModuleText(LowerCase("", "").annotate("OpDecorate %sc SpecId 3\n")
                                               .declare("%sc = OpSpecConstant %int 4\n")));
    const uint32_t value = 9;
    const VkSpecializationMapEntry entry = {3, 2, 4}; // four bytes from offset 2 of a 4-byte block
    const VkSpecializationInfo info = {1, &entry, sizeof(value), &value};
    SPV_COMPILE_REQUEST request = Request().request;
    request.psSpecializationInfo = &info;
    Lowered l(words, request);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.module(), nullptr);
}

TEST(LowerCompile, MalformedWordsFailWithoutAModule)
{
    Words words = assembled(caseModuleText(LowerCase("", "")));
    // Dropping the last three words leaves a module with a good header and a broken end. The empty
    // list further down lacks even the header.
    words.resize(words.size() - 3);
    Lowered l(words);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.module(), nullptr);
    Lowered empty(Words{});
    EXPECT_FALSE(empty.ok);
}

// Compiles share LLVM contexts: shaders lowered alternately (with a failed lowering between
// them) give, each time, the module they give in a context of their own, down to the names of
// their struct, matrix and image types.
TEST(LowerCompile, AlternateCompilesLowerAsInANewContext)
{
    struct Shader {
        const char* file;
        SPV_ENTRY_POINT_EXEMODEL model;
    };
    // The shaders declare named types. LLVM keeps struct names unique within a context by adding a
    // suffix to a repeated name, so names left behind by an earlier compile would change the text
    // of a later module.
    const Shader shaders[] = {{"samplers.frag.plain.spv", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT},
                              {"matrices.frag.plain.spv", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT},
                              {"layouts.vert.plain.spv", SPV_ENTRY_POINT_EXEMODEL_VERTEX}};
    auto lower = [](const Shader& s) {
        return std::make_unique<Lowered>(loadSpv(std::string(SPV_CORPUS_DIR) + "/" + s.file), Request(s.model).request);
    };
    // While more lowerings are alive than contexts are kept, the next one has a new context.
    std::vector<std::unique_ptr<Lowered>> alive;
    // These lowerings are kept only to hold their contexts; their results are not looked at.
    for (int i = 0; i < 8; ++i)
        alive.push_back(lower(shaders[0]));
    // Filled in the order of the shaders array, so fresh[i] is the reference text for shaders[i]
    // in the rounds below.
    std::vector<std::string> fresh;
    for (const Shader& s : shaders) {
        alive.push_back(lower(s));
        ASSERT_TRUE(alive.back()->ok) << s.file << ": " << alive.back()->error;
        fresh.push_back(alive.back()->moduleText());
        // Guards the comparison itself: a module without named types would print the same text in
        // a used context and prove nothing about names.
        EXPECT_NE(fresh.back().find(" = type "), std::string::npos) << s.file << " names types of its own";
    }
    // Ends all the lowerings held so far, so that the rounds below can take up contexts that have
    // already been used.
    alive.clear();
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(shaders); ++i) {
            SCOPED_TRACE(std::string(shaders[i].file) + " round " + std::to_string(round));
            // The lowering is destroyed at the end of each pass, before the next shader is
            // compiled, so different shaders follow one another without overlapping.
            std::unique_ptr<Lowered> l = lower(shaders[i]);
            ASSERT_TRUE(l->ok) << l->error << l->verifierText;
            EXPECT_EQ(l->moduleText(), fresh[i]);
        }
        // Placed after the second round so that the third still runs behind it and shows that a
        // failed compile leaves nothing behind.
        if (round == 1) {
            // The first five words are a well-formed SPIR-V header. The sixth claims an
            // instruction of 0xFFFF words, far past the end of the list, so reading fails there.
            Lowered broken(Words{0x07230203, 0x00010000, 0, 100, 0, 0xFFFFFFFF});
            EXPECT_FALSE(broken.ok);
        }
    }
}

TEST(LowerCompile, ArrayLengthsShareDriverConstants)
{
    // Two lengths are taken of the same buffer and one of another buffer of the same type, so
    // constants must be shared per variable and not per type.
    LowerCase c("", "%n1 = OpArrayLength %uint %buf 1\n%n2 = OpArrayLength %uint %buf 1\n"
                    "%n3 = OpArrayLength %uint %other 1\n");
    c.annotate("OpDecorate %Buf BufferBlock\nOpMemberDecorate %Buf 0 Offset 0\nOpMemberDecorate %Buf 1 Offset 48\n"
               "OpDecorate %rta ArrayStride 16\n")
        .declare("%rta = OpTypeRuntimeArray %v4f\n%Buf = OpTypeStruct %float %rta\n%pBuf = OpTypePointer Uniform %Buf\n"
                 "%buf = OpVariable %pBuf Uniform\n%other = OpVariable %pBuf Uniform\n");
    Lowered l(assembled(caseModuleText(c)));
    ASSERT_TRUE(l.ok) << l.error;
    // {kind 0, the variable, byte offset of the runtime array, its elements' byte stride}
    const std::vector<M::DriverConstant> expected = {{0, l.id("buf"), 48, 16}, {0, l.id("other"), 48, 16}};
    EXPECT_EQ(l.spv()->getDriverConstants(), expected);
    // The last argument of each call is the constant's position in the list above: n1 and n2 both
    // load number 0 and n3 loads number 1. findInOrder gives an empty string when the pieces are
    // all found in the given order.
    EXPECT_EQ(findInOrder(l.entryText(), {"%_I2n1_ui = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)",
                                          "%_I2n2_ui = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)",
                                          "%_I2n3_ui = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 1)"}),
              "");
}

// The fourth word of a runtime array's length constant is what the driver divides the bound bytes
// past the member by: the elements' stride in bytes, which exceeds their alignment when the
// elements are padded or the ArrayStride says so.
TEST(LowerCompile, ArrayLengthDividesByTheElementStride)
{
    // The floats appear with strides 4, 16 and 32, so neither their size nor their alignment can
    // stand in for the stride. An Item holds 16 + 4 = 20 bytes, padded to 32 by the alignment of
    // its vec4; the last case has no ArrayStride and must arrive at that 32 from the type.
    const struct {
        const char* what;
        const char* element;     // the element type's id
        const char* decorations; // of %rta (and %Item)
        uint32_t divisor;
    } cases[] = {
        {"vec4s", "%v4f", "OpDecorate %rta ArrayStride 16\n", 16},
        {"floats", "%float", "OpDecorate %rta ArrayStride 4\n", 4},
        {"floats 16 bytes apart", "%float", "OpDecorate %rta ArrayStride 16\n", 16},
        {"floats 32 bytes apart", "%float", "OpDecorate %rta ArrayStride 32\n", 32},
        {"packed vec3s", "%v3f", "OpDecorate %rta ArrayStride 12\n", 12},
        {"structs of five words", "%Item", "OpDecorate %rta ArrayStride 32\n", 32},
        {"structs of five words without a stride", "%Item", "", 32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LowerCase c("", "%n = OpArrayLength %uint %buf 1\n");
        // Item is declared and decorated in each case, even where the array holds another type, so
        // that only the element type and the stride vary. The runtime array starts at byte 16, the
        // third word expected below.
        c.annotate(std::string("OpDecorate %Buf BufferBlock\nOpMemberDecorate %Buf 0 Offset 0\n"
                               "OpMemberDecorate %Buf 1 Offset 16\nOpMemberDecorate %Item 0 Offset 0\n"
                               "OpMemberDecorate %Item 1 Offset 16\n") +
                   k.decorations)
            .declare(std::string("%Item = OpTypeStruct %v4f %float\n%rta = OpTypeRuntimeArray ") + k.element +
                     "\n%Buf = OpTypeStruct %float %rta\n%pBuf = OpTypePointer Uniform %Buf\n"
                     "%buf = OpVariable %pBuf Uniform\n");
        Lowered l(assembled(caseModuleText(c)));
        ASSERT_TRUE(l.ok) << l.error;
        const std::vector<M::DriverConstant> expected = {{0, l.id("buf"), 16, k.divisor}};
        EXPECT_EQ(l.spv()->getDriverConstants(), expected);
    }
}

// A push-constant block (its members and their decorations) in a compute shader that loads it
// whole, or leaves it unused; the array %arr has SpecId 0 for its length (32 by default).
struct PushBlock {
    const char* name;
    std::string decorations;
    std::string members; // the operands of OpTypeStruct %Pc
    // Zero means that no specialisation data is passed and the array keeps its default length.
    uint32_t specialisedLength;
    bool fits;
    // Defaults to true, so a case has to name it only to leave the block unused.
    bool used = true;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// object's raw bytes.
void PrintTo(const PushBlock& b, std::ostream* os)
{
    *os << b.name;
}

std::string pushModule(const PushBlock& b)
{
    // The case's decorations are put in before the first type because SPIR-V wants annotations
    // ahead of type declarations. Inner has its second float at offset 124, so an Inner at offset
    // 0 ends exactly at byte 128.
    return "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
           "OpExecutionMode %main LocalSize 1 1 1\nOpName %Pc \"Pc\"\nOpName %Inner \"Inner\"\n"
           "OpDecorate %Pc Block\nOpDecorate %n SpecId 0\nOpDecorate %arr ArrayStride 4\n"
           "OpMemberDecorate %Inner 0 Offset 0\nOpMemberDecorate %Inner 1 Offset 124\n" +
           b.decorations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n%v2f = OpTypeVector %float 2\n"
           "%v4f = OpTypeVector %float 4\n%mat2 = OpTypeMatrix %v2f 2\n%uint = OpTypeInt 32 0\n"
           "%u0 = OpConstant %uint 0\n%n = OpSpecConstant %uint 32\n%arr = OpTypeArray %float %n\n"
           "%Inner = OpTypeStruct %float %float\n%Pc = OpTypeStruct " +
           b.members +
           "\n%pPc = OpTypePointer PushConstant %Pc\n%pc = OpVariable %pPc PushConstant\n"
           "%main = OpFunction %void None %fn\n%e = OpLabel\n" +
           (b.used ? "%whole = OpLoad %Pc %pc\n" : "") + "OpReturn\nOpFunctionEnd\n";
}

class LowerPushConstants : public ::testing::TestWithParam<PushBlock> {};

// Every member of a push-constant block the shader uses must end within the device's push-constant
// bytes; a block that reaches past them is refused after specialisation and before any type is
// lowered.
TEST_P(LowerPushConstants, MembersEndWithinTheDeviceBytes)
{
    const PushBlock& b = GetParam();
    const VkSpecializationMapEntry entry = {0, 0, 4};
    // Points straight at the length in the case, which is a 4-byte value like the entry above it;
    // a length of 0 leaves this structure out of the request.
    const VkSpecializationInfo info = {1, &entry, sizeof(b.specialisedLength), &b.specialisedLength};
    SPV_COMPILE_REQUEST request = Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request;
    request.psSpecializationInfo = b.specialisedLength ? &info : nullptr;
    Lowered l(assembled(pushModule(b)), request);
    if (b.fits) {
        EXPECT_TRUE(l.ok) << l.error << l.verifierText;
        return;
    }
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, "push-constant block reaches past the device's push-constant bytes");
    EXPECT_EQ(l.module(), nullptr);
    // The SPIR-V module can still be inspected after the failure, though there is no LLVM module.
    // Ids without data are null and are skipped.
    for (const M::SpvIdData* data : l.spv()->idData) {
        if (data && data->type == M::SpvIdTypeType) {
            EXPECT_EQ(data->llvmType, nullptr) << data->name << ": lowered before the refusal";
        }
    }
}

// The offsets in the table sit on both sides of byte 128, so another limit would make the expected
// results wrong; this stops the build instead.
static_assert(VESK_MAX_PUSH_CONSTANTS_SIZE == 128, "the cases are written for 128 bytes");
// A block fits when offset plus size is at most 128: a vec4 at 112 ends at 128, at 116 it ends at
// 132. An Inner at 4 ends at 4 + 124 + 4 = 132. The array takes 32 * 4 = 128 bytes by default and
// 33 * 4 = 132 once specialised. The unused float at 8 MiB passes because only a used block is
// checked.
const PushBlock kPushBlocks[] = {
    {"FloatInTheLastWord", "OpMemberDecorate %Pc 0 Offset 124\n", "%float", 0, true},
    {"Vec4InTheLastFourWords", "OpMemberDecorate %Pc 0 Offset 112\n", "%v4f", 0, true},
    {"FloatJustPastTheEnd", "OpMemberDecorate %Pc 0 Offset 128\n", "%float", 0, false},
    {"Vec4OverTheEnd", "OpMemberDecorate %Pc 0 Offset 116\n", "%v4f", 0, false},
    {"FloatAt8MiB", "OpMemberDecorate %Pc 0 Offset 8388608\n", "%float", 0, false},
    {"UnusedFloatAt8MiB", "OpMemberDecorate %Pc 0 Offset 8388608\n", "%float", 0, true, false},
    {"NestedMemberInTheLastWord", "OpMemberDecorate %Pc 0 Offset 0\n", "%Inner", 0, true},
    {"NestedMemberPastTheEnd", "OpMemberDecorate %Pc 0 Offset 4\n", "%Inner", 0, false},
    // The block's size rounds up to the matrix's 24-byte alignment (144 bytes), but no member
    // ends past 128.
    {"RoundedSizeBeyondButMembersWithin",
     "OpMemberDecorate %Pc 0 Offset 0\nOpMemberDecorate %Pc 0 ColMajor\nOpMemberDecorate %Pc 0 MatrixStride 24\n"
     "OpMemberDecorate %Pc 1 Offset 124\n",
     "%mat2 %float", 0, true},
    {"ArrayOfItsDefaultLength", "OpMemberDecorate %Pc 0 Offset 0\n", "%arr", 0, true},
    {"ArraySpecialisedLonger", "OpMemberDecorate %Pc 0 Offset 0\n", "%arr", 33, false},
};

// The case names become part of the test names, so they have to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Blocks, LowerPushConstants, ::testing::ValuesIn(kPushBlocks),
                         [](const ::testing::TestParamInfo<PushBlock>& info) { return info.param.name; });

// ---- builtins computed at entry ---------------------------------------------------------------------

std::string computeModule(const std::string& modes, const std::string& extraDecorations = "",
                          const std::string& extraDeclarations = "")
{
    // An empty modes string gives a shader with no LocalSize. Only the global id and the local
    // index are declared, and main loads both, so the other ids they are computed from must come
    // from the lowering itself.
    return "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\" %gid %lid\n" +
           modes + "OpDecorate %gid BuiltIn GlobalInvocationId\nOpDecorate %lid BuiltIn LocalInvocationIndex\n" +
           extraDecorations +
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%uint = OpTypeInt 32 0\n%v3u = OpTypeVector %uint 3\n"
           "%pv3 = OpTypePointer Input %v3u\n%pu = OpTypePointer Input %uint\n%gid = OpVariable %pv3 Input\n"
           "%lid = OpVariable %pu Input\n" +
           extraDeclarations +
           "%main = OpFunction %void None %fn\n%e = OpLabel\n%g = OpLoad %v3u %gid\n%l = OpLoad %uint %lid\n"
           "OpReturn\nOpFunctionEnd\n";
}

TEST(LowerEntryBuiltins, ComputeInvocationIdsFromTheWorkGroupSize)
{
    Lowered l(assembled(computeModule("OpExecutionMode %main LocalSize 8 4 2\n")),
              Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error;
    // The global id is the work group id times the size plus the local id. For group (1, 0, 0) and
    // local id (3, 2, 1) that is (11, 2, 1), and the local index is 3 + 2 * 8 + 1 * 32 = 51. The
    // fixed value numbers mean that an extra instruction ahead of them breaks the match.
    EXPECT_EQ(findInOrder(l.entryText(),
                          {"call i32 @__vlt.local.invocation.id(i32 0)", "call i32 @__vlt.local.invocation.id(i32 2)",
                           "store <3 x i32> %5, <3 x i32>* @_I23A23gl_LocalInvocationID_uv3",
                           "call i32 @__vlt.workgroup.id(i32 0)", "store <3 x i32> %11, <3 x i32>* @_I17A23gl_WorkGroupID_uv3",
                           "%12 = load <3 x i32>, <3 x i32>* @_I17A23gl_WorkGroupID_uv3",
                           "%13 = load <3 x i32>, <3 x i32>* @_I23A23gl_LocalInvocationID_uv3",
                           "%14 = mul <3 x i32> %12, <i32 8, i32 4, i32 2>", "%15 = add <3 x i32> %14, %13",
                           "store <3 x i32> %15, <3 x i32>* @",
                           // LocalInvocationIndex = dot(<1, x, x * y>, LocalInvocationId)
                           "insertelement <3 x i32> undef, i32 1, i32 0", "i32 8, i32 1", "i32 32, i32 2", "mul i32",
                           "add i32", "mul i32", "add i32", "store i32"}),
              "")
        << l.entryText();
    uint32_t size[3];
    l.spv()->findWGSize(size);
    EXPECT_EQ(std::vector<uint32_t>(size, size + 3), (std::vector<uint32_t>{8, 4, 2}));
}

TEST(LowerEntryBuiltins, WorkgroupSizeConstantOverridesLocalSize)
{
    // Both sources of the size are present and disagree in each component, so the multiplier shows
    // which of them was used.
    Lowered l(assembled(computeModule("OpExecutionMode %main LocalSize 8 4 2\n",
                                      "OpDecorate %wg BuiltIn WorkgroupSize\n",
                                      "%c2 = OpConstant %uint 2\n%c3 = OpConstant %uint 3\n%c5 = OpConstant %uint 5\n"
                                      "%wg = OpConstantComposite %v3u %c2 %c3 %c5\n")),
              Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_NE(l.entryText().find("mul <3 x i32> %12, <i32 2, i32 3, i32 5>"), std::string::npos) << l.entryText();
    // With neither LocalSize nor a WorkgroupSize constant, each dimension counts as 1 and the
    // shader still compiles.
    Lowered none(assembled(computeModule("")), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_NE(none.entryText().find("mul <3 x i32> %12, <i32 1, i32 1, i32 1>"), std::string::npos);
}

// The entry block has a fixed order: allocas, the initialisers of locals, the builtins, then the
// shader's own code. The second local has no initialiser, so just one store of a local is
// expected.
TEST(LowerEntryBuiltins, FragmentBuiltinsAfterLocalsAndTheirInitialisers)
{
    LowerCase c("", "%x = OpLoad %v4f %coord\n%y = OpLoad %bool %facing\n");
    c.annotate("OpDecorate %coord BuiltIn FragCoord\nOpDecorate %facing BuiltIn FrontFacing\n")
        .declare("%pIb = OpTypePointer Input %bool\n%coord = OpVariable %pIv4f Input\n%facing = OpVariable %pIb Input\n")
        .local("%l1 = OpVariable %pFf Function %f2\n%l2 = OpVariable %pFi Function\n");
    Words words = assembled(caseModuleText(c));
    for (bool swap : {false, true}) {
        SPV_COMPILE_REQUEST request = Request().request;
        request.bSwapFrontFacing = swap;
        Lowered l(words, request);
        ASSERT_TRUE(l.ok) << l.error;
        std::vector<std::string> order = {
            "%_I5A25l1_f = alloca float", "%_I5A25l2_i = alloca i32",
            "store float 2.000000e+00, float* %_I5A25l1_f",
            "%0 = call <4 x float> @__VLT_GetFragCoord()",
            "store <4 x float> %0, <4 x float>* @_I8A14coord_v4",
            "%1 = call i1 @__VLT_GetFrontFacing()", "store i1 %1, i1* @_I9A14facing_b"};
        // The swap is made by loading the value just stored, inverting it and storing it back to
        // the same variable. It has to precede the shader's first load, or the shader would read
        // the unswapped facing.
        if (swap) {
            order.push_back("%2 = load i1, i1* @_I9A14facing_b");
            order.push_back("%3 = xor i1 %2, true");
            order.push_back("store i1 %3, i1* @_I9A14facing_b");
        }
        order.push_back("%_I1a_f = load float");
        EXPECT_EQ(findInOrder(l.entryText(), order), "") << l.entryText();
    }
}

// Runs the steps by hand, reading, preparing and then generating, because a flag has to be set
// between the first two.
TEST(LowerEntryBuiltins, DerivativeInversionIsOne)
{
    Words words = assembled(caseModuleText(LowerCase("", "")));
    llvm::LLVMContext context; // outlives the module made in it
    SpvCompiler compiler(Request().request, &words);
    SpvModule& m = *compiler.module();
    std::string error;
    ASSERT_TRUE(m.readSpv(error)) << error;
    // Must be set before prepareForLLVM so that both later steps see it; the case itself has no
    // derivative that would set it.
    m.usesDerivativeY = true; // as after reading a derivative in y
    ASSERT_TRUE(m.prepareForLLVM());
    ASSERT_TRUE(m.generateLLVM(context)) << m.readFailure();
    std::string text;
    llvm::raw_string_ostream os(text);
    m.llvmModule->getFunction("_U4main:h")->print(os);
    EXPECT_NE(os.str().find("store float 1.000000e+00, float* @_I18A0gl_QLXInvertdFdY"), std::string::npos)
        << os.str();
}

// ---- values of the extended integer and modulo operations ------------------------------------------

// Folds main's straight-line code and gives the constant stored to each output, by name.
std::map<std::string, uint64_t> foldedOutputs(Lowered& l)
{
    std::map<std::string, uint64_t> out;
    llvm::Function* main = l.module()->getFunction("_U4main:h");
    const llvm::DataLayout& layout = l.module()->getDataLayout();
    // Walking forward means an instruction's operands have already been replaced by constants when
    // it is reached, which holds for straight-line code. Folded instructions stay in place without
    // uses, so the loop never removes what it is walking over.
    for (llvm::BasicBlock& block : *main)
        for (llvm::Instruction& inst : block)
            if (llvm::Constant* c = llvm::ConstantFoldInstruction(&inst, layout))
                inst.replaceAllUsesWith(c);
    // The stores are read in a second pass, once their operands have been replaced. A store is
    // tied to its output by comparing the pointer's name with each id's mangled name; a value that
    // did not fold to an integer constant leaves its output out of the map.
    for (llvm::BasicBlock& block : *main)
        for (llvm::Instruction& inst : block)
            if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&inst))
                if (auto* value = llvm::dyn_cast<llvm::ConstantInt>(store->getValueOperand()))
                    for (const M::SpvIdData* d : l.spv()->idData)
                        if (d && d->mangledName() == store->getPointerOperand()->getName())
                            out[d->name] = value->getZExtValue();
    return out;
}

struct Folded {
    const char* name;
    const char* op;
    uint32_t a, b;
    uint32_t lo, hi; // the modulo uses lo only
};

// Serves the same purpose as the overload for PushBlock: a failure shows the case name.
void PrintTo(const Folded& f, std::ostream* os)
{
    *os << f.name;
}

class LowerValues : public ::testing::TestWithParam<Folded> {};

TEST_P(LowerValues, FoldToTheExpectedWords)
{
    const Folded& f = GetParam();
    const bool modulo = std::string(f.op) == "OpSMod";
    // The carry and borrow operations work on unsigned integers, while OpSMod is tried on signed
    // ones, so the operand type follows the operation.
    const std::string type = modulo ? "%int" : "%uint";
    // The table keeps operands as unsigned words, but a constant of signed type is written with
    // its sign: 0xFFFFFFF9 has to appear as -7.
    auto literal = [&](uint32_t v) { return modulo ? std::to_string(int32_t(v)) : std::to_string(v); };
    LowerCase c("", "");
    // The three outputs are declared in each case whichever operation runs; those that are not
    // stored to are simply missing from the folded map.
    c.declare("%Res = OpTypeStruct %uint %uint\n%pOu = OpTypePointer Output %uint\n%pOi = OpTypePointer Output %int\n"
              "%x = OpConstant " + type + " " + literal(f.a) + "\n%y = OpConstant " + type + " " +
              literal(f.b) + "\n%lo = OpVariable %pOu Output\n%hi = OpVariable %pOu Output\n"
              "%m = OpVariable %pOi Output\n");
    // The modulo gives one value. The other operations give a struct whose member 0 is the low
    // word and whose member 1 is the carry or borrow, so they need two extracts and two stores.
    if (modulo)
        c.body = "%r = OpSMod %int %x %y\nOpStore %m %r\n";
    else
        c.body = std::string("%r = ") + f.op + " %Res %x %y\n%r0 = OpCompositeExtract %uint %r 0\n"
                 "%r1 = OpCompositeExtract %uint %r 1\nOpStore %lo %r0\nOpStore %hi %r1\n";
    Lowered l(assembled(caseModuleText(c)));
    ASSERT_TRUE(l.ok) << l.error;
    std::map<std::string, uint64_t> out = foldedOutputs(l);
    if (modulo) {
        // Presence is checked first because out["m"] would insert a zero for a missing output, and
        // ModExact, which expects 0, would then pass without anything having folded.
        ASSERT_TRUE(out.count("m")) << l.entryText();
        EXPECT_EQ(uint32_t(out["m"]), f.lo);
        return;
    }
    ASSERT_TRUE(out.count("lo") && out.count("hi")) << l.entryText();
    EXPECT_EQ(uint32_t(out["lo"]), f.lo);
    EXPECT_EQ(uint32_t(out["hi"]), f.hi);
}

// 0xFFFFFFFF + 1 wraps to 0 with carry 1, and 0 - 1 wraps to 0xFFFFFFFF with borrow 1. The modulo
// takes the sign of the divisor: -7 = 3 * -3 + 2 gives 2, where a remainder with the dividend's
// sign would be -1, and 7 = -3 * -3 - 2 gives -2.
const Folded kFolded[] = {
    {"CarryOut", "OpIAddCarry", 0xFFFFFFFFu, 1, 0, 1},
    {"NoCarry", "OpIAddCarry", 5, 7, 12, 0},
    {"BorrowOut", "OpISubBorrow", 0, 1, 0xFFFFFFFFu, 1},
    {"NoBorrow", "OpISubBorrow", 5, 3, 2, 0},
    {"ModNegativeDividend", "OpSMod", uint32_t(-7), 3, 2, 0},
    {"ModNegativeDivisor", "OpSMod", 7, uint32_t(-3), uint32_t(-2), 0},
    {"ModExact", "OpSMod", uint32_t(-6), 3, 0, 0},
    {"ModBothNegative", "OpSMod", uint32_t(-7), uint32_t(-3), uint32_t(-1), 0},
    {"ModPositive", "OpSMod", 7, 3, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Exact, LowerValues, ::testing::ValuesIn(kFolded),
                         [](const ::testing::TestParamInfo<Folded>& info) { return info.param.name; });

} // namespace
