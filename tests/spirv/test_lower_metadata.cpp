// The named metadata the GPU target reads: the module-level nodes in their order and texts,
// and the per-item nodes {builtin, interface block, layout} with their names, the nodes of
// aggregate elements and the map from node names back to SPIR-V ids.
#include "spv_lower_cases.h"

#include <gtest/gtest.h>

using namespace spvtest;
using M = SpvModule;

namespace {

// A compute shader with a uniform block { vec2 a; float b (offset 16) }, a storage image of
// format R32f at binding 3, a push-constant block and two inputs; `extra` goes before the
// entry point (extensions, imports), `debug` after OpSource.
std::string computeModule(const std::string& extra = "", const std::string& debug = "",
                          const std::string& mode = "OpExecutionMode %main LocalSize 8 4 1\n")
{
    // The pieces are joined in the order SPIR-V's module layout demands: capabilities, extensions
    // and imports, memory model, entry point, modes, source and names, decorations, types,
    // function. `extra`, `debug` and `mode` must therefore be whole lines ending in a newline, or
    // be empty, which drops that part. The body loads from all five variables, through an access
    // chain for the two blocks. Member 1 of the uniform block sits at offset 16 while member 0, a
    // vec2, ends at byte 8; the padding test depends on that gap.
    return "OpCapability Shader\n" + extra +
           "OpMemoryModel Logical GLSL450\n"
           "OpEntryPoint GLCompute %main \"main\" %lid %loc\n" +
           mode +
           "OpSource GLSL 450\n" +
           debug +
           "OpName %main \"main\"\nOpName %ubo \"ubo\"\nOpName %img \"img\"\nOpName %pc \"pc\"\n"
           "OpName %lid \"lid\"\nOpName %loc \"loc\"\nOpName %Ubo \"Ubo\"\nOpName %Pc \"Pc\"\n"
           "OpDecorate %lid BuiltIn LocalInvocationId\n"
           "OpDecorate %loc Location 1\n"
           "OpDecorate %Ubo Block\n"
           "OpMemberDecorate %Ubo 0 Offset 0\nOpMemberDecorate %Ubo 1 Offset 16\n"
           "OpDecorate %ubo DescriptorSet 0\nOpDecorate %ubo Binding 2\n"
           "OpDecorate %img DescriptorSet 1\nOpDecorate %img Binding 3\n"
           "OpDecorate %Pc Block\nOpMemberDecorate %Pc 0 Offset 0\n"
           "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n%int = OpTypeInt 32 1\n"
           "%uint = OpTypeInt 32 0\n%v2f = OpTypeVector %float 2\n%v3u = OpTypeVector %uint 3\n"
           "%i0 = OpConstant %int 0\n%i1 = OpConstant %int 1\n"
           "%Ubo = OpTypeStruct %v2f %float\n%pUbo = OpTypePointer Uniform %Ubo\n%ubo = OpVariable %pUbo Uniform\n"
           "%pUf = OpTypePointer Uniform %float\n"
           "%Img = OpTypeImage %float 2D 0 0 0 2 R32f\n%pImg = OpTypePointer UniformConstant %Img\n"
           "%img = OpVariable %pImg UniformConstant\n"
           "%Pc = OpTypeStruct %float\n%pPc = OpTypePointer PushConstant %Pc\n%pc = OpVariable %pPc PushConstant\n"
           "%pPf = OpTypePointer PushConstant %float\n"
           "%pIv3u = OpTypePointer Input %v3u\n%lid = OpVariable %pIv3u Input\n"
           "%pIf = OpTypePointer Input %float\n%loc = OpVariable %pIf Input\n"
           "%main = OpFunction %void None %fn\n%entry = OpLabel\n"
           "%bp = OpAccessChain %pUf %ubo %i1\n%b = OpLoad %float %bp\n"
           "%pp = OpAccessChain %pPf %pc %i0\n%p = OpLoad %float %pp\n"
           "%image = OpLoad %Img %img\n%id = OpLoad %v3u %lid\n%l = OpLoad %float %loc\n"
           "OpReturn\nOpFunctionEnd\n";
}

// Checks one module in two ways: the text of each node looked up by name, then the sequence of the
// nodes in the module, because a lookup by name cannot show order.
TEST(LowerMetadata, ModuleNodesOfAComputeShader)
{
    Lowered l(assembled(computeModule()), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const llvm::Module* m = l.module();
    // An empty text means the node exists but has no operands. A node that was not made reads
    // "absent", as the extension nodes below do; the name list at the end of the test confirms
    // that this one is present.
    EXPECT_EQ(namedMetadataText(m, "SPV.API.vesk"), "");
    EXPECT_EQ(namedMetadataText(m, "SPV.SourceLanguage"), "{\"GLSL\", \"450\"}");
    // With `extra` and `debug` empty there is nothing to list, and the node is then left out
    // altogether instead of being made without operands.
    EXPECT_EQ(namedMetadataText(m, "SPV.SourceExtensions"), "absent");
    EXPECT_EQ(namedMetadataText(m, "SPV.SpvExtensions"), "absent");
    EXPECT_EQ(namedMetadataText(m, "SPV.ExtInstSets"), "absent");
    EXPECT_EQ(namedMetadataText(m, "SPV.AddressingModel"), "{\"Logical\"}");
    EXPECT_EQ(namedMetadataText(m, "SPV.MemoryModel"), "{\"GLSL450\"}");
    // The three literals of LocalSize 8 4 1 end up inside one mode string, while the work group
    // size node below holds them as three separate strings.
    EXPECT_EQ(namedMetadataText(m, "SPV.EntryPoints"),
              "{@_U4main:h, {\"ExeModel\", \"GLCompute\"}, {\"ExeModes\", \"LocalSize(8 x 4 x 1)\"}}");
    EXPECT_EQ(namedMetadataText(m, "GLSL.API.work_group_size"), "{\"8\", \"4\", \"1\"}");
    EXPECT_EQ(namedMetadataText(m, "pack_mediump_vertexoutput"), "{\"0\"}");
    // The same size is also kept as numbers in the module object, so the array and the metadata
    // must agree.
    EXPECT_EQ(std::vector<uint32_t>(l.spv()->workGroupSize, l.spv()->workGroupSize + 3),
              (std::vector<uint32_t>{8, 4, 1}));

    // The module-level nodes come first, in this order.
    std::vector<std::string> names;
    // LLVM iterates named metadata in the order the nodes were added, so this list records the
    // order of creation.
    for (const llvm::NamedMDNode& node : m->named_metadata())
        names.push_back(node.getName().str());
    // Must be fatal: the lines below read names[7] and names.begin() + 8, which would run past the
    // end of a shorter list.
    ASSERT_GE(names.size(), 8u);
    // Seven names are fixed. The eighth is compared with itself, so whatever node follows the
    // module-level ones is left open. The extension and import nodes have no place in this
    // sequence because this module does not make them.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
              (std::vector<std::string>{"SPV.API.vesk", "SPV.SourceLanguage", "SPV.AddressingModel", "SPV.MemoryModel",
                                        "SPV.EntryPoints", "GLSL.API.work_group_size", "pack_mediump_vertexoutput",
                                        names[7]}));
}

// Both pairs of extensions are given in reverse alphabetical order (b before a, second before
// first), so a lowering that sorted them would fail here. The imported set is listed although no
// instruction in the body uses it.
TEST(LowerMetadata, ExtensionsAndImportsInInputOrder)
{
    Lowered l(assembled(computeModule("OpExtension \"SPV_KHR_b\"\nOpExtension \"SPV_KHR_a\"\n"
                                      "%glsl = OpExtInstImport \"GLSL.std.450\"\n",
                                      "OpSourceExtension \"GL_EXT_second\"\nOpSourceExtension \"GL_EXT_first\"\n")),
              Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_EQ(namedMetadataText(l.module(), "SPV.SourceExtensions"), "{\"GL_EXT_second\", \"GL_EXT_first\"}");
    EXPECT_EQ(namedMetadataText(l.module(), "SPV.SpvExtensions"), "{\"SPV_KHR_b\", \"SPV_KHR_a\"}");
    EXPECT_EQ(namedMetadataText(l.module(), "SPV.ExtInstSets"), "{\"GLSL.std.450\"}");
}

// Without an execution mode the entry point node drops its whole ExeModes operand instead of
// keeping an empty one. The work group size node is still made, with 1 in each of the three
// places.
TEST(LowerMetadata, EntryPointWithoutModesHasTwoOperands)
{
    Lowered l(assembled(computeModule("", "", "")), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_EQ(namedMetadataText(l.module(), "SPV.EntryPoints"), "{@_U4main:h, {\"ExeModel\", \"GLCompute\"}}");
    EXPECT_EQ(namedMetadataText(l.module(), "GLSL.API.work_group_size"), "{\"1\", \"1\", \"1\"}");
}

// The number after the dot counts elements of the lowered struct, padding included, not SPIR-V
// members. The vec2 ends at byte 8 and b starts at 16, so the 8 bytes between them become two
// 4-byte elements, .1 and .2, and SPIR-V member 1 appears as .3. It ends at byte 20, which rounds
// up to 24 and gives the one tail word, .4. Padding elements have a null layout but still name the
// block's variable.
TEST(LowerMetadata, UniformBlockNodesCoverPaddingAndMapBack)
{
    Lowered l(assembled(computeModule()), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    // The assembler assigns the numeric ids, so the expected text takes the variable's id by its
    // OpName instead of fixing a number.
    const std::string v = std::to_string(l.id("ubo"));
    // { vec2 a (offset 0); two alignment words; float b (offset 16); one word of tail padding }
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo"), "{\"0\", \"" + v + "\", {{\"9\", \"2\", \"1\"}}}");
    // The offset entry is written even when the offset is 0, which tells the first real member
    // apart from padding, whose layout is null.
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.0"), "{\"0\", \"" + v + "\", {{\"10\", \"0\", \"1\"}}}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.1"), "{\"0\", \"" + v + "\", null}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.2"), "{\"0\", \"" + v + "\", null}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.3"), "{\"0\", \"" + v + "\", {{\"10\", \"16\", \"1\"}}}");
    // tail padding to the struct's 8-byte alignment
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.4"), "{\"0\", \"" + v + "\", null}");
    // Closes the list: one element more would mean that the tail had been padded beyond 24 bytes.
    EXPECT_EQ(namedMetadataText(l.module(), "A10ubo.5"), "absent");
    // Padding elements map back as well, so a name taken from any node of the block leads to the
    // one variable it came from.
    for (const char* name : {"A10ubo", "A10ubo.0", "A10ubo.1", "A10ubo.2", "A10ubo.3", "A10ubo.4"})
        EXPECT_EQ(l.spv()->getSpvIdForMetaDataName(name), l.id("ubo")) << name;
    // An unknown name gives 0, which SPIR-V never uses as an id, so callers can tell it from a
    // real answer.
    EXPECT_EQ(l.spv()->getSpvIdForMetaDataName("A10nothing"), 0u);
}

// An image's layout has three fixed places: format, binding, location. This image has no Location,
// and the last place is kept as null instead of being dropped. The second operand is "0" here,
// where the uniform block has its variable's id, and DescriptorSet 1 leaves no trace in the text.
// The format id 37 is the one the format table at the end of the file gives for R32f.
TEST(LowerMetadata, StorageImageHasFormatBindingAndLocationSlots)
{
    Lowered l(assembled(computeModule()), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_EQ(namedMetadataText(l.module(), "A10img"), "{\"0\", \"0\", {{\"37\", \"0\", \"1\"}, {\"9\", \"3\", \"1\"}, null}}");
}

// In a compute shader each input's layout ends with the three sizes of LocalSize 8 4 1, one entry
// per dimension. An input with a Location has that entry in front of them, as `loc` does with
// Location 1; `lid` has the three sizes alone.
TEST(LowerMetadata, InputsCarryTheLocalSize)
{
    Lowered l(assembled(computeModule()), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const std::string localSize = "{\"28\", \"8\", \"1\"}, {\"29\", \"4\", \"1\"}, {\"30\", \"1\", \"1\"}";
    EXPECT_EQ(namedMetadataText(l.module(), "A23loc"), "{\"0\", \"0\", {{\"7\", \"1\", \"1\"}, " + localSize + "}}");
    // LocalInvocationId has no back-end builtin number.
    EXPECT_EQ(namedMetadataText(l.module(), "A23lid"), "{\"0\", \"0\", {" + localSize + "}}");
}

// The OpName "pc" is replaced by a fixed name, so no node exists under the shader's own name. The
// id in the second operand and the map back from the name still lead to the variable that was
// declared as %pc.
TEST(LowerMetadata, PushConstantBlockHasTheFixedName)
{
    Lowered l(assembled(computeModule()), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const std::string v = std::to_string(l.id("pc"));
    // A push-constant block has no binding, so its own layout is null, where the uniform block has
    // a binding entry; its member still carries its offset.
    EXPECT_EQ(namedMetadataText(l.module(), "A10_VLT_PushConstant"), "{\"0\", \"" + v + "\", null}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10_VLT_PushConstant.0"),
              "{\"0\", \"" + v + "\", {{\"10\", \"0\", \"1\"}}}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10pc"), "absent");
    EXPECT_EQ(l.spv()->getSpvIdForMetaDataName("A10_VLT_PushConstant"), l.id("pc"));
}

// Fragment builtins: their back-end numbers, SampleMask by direction, and the execution modes
// that describe inputs and outputs.
TEST(LowerMetadata, FragmentBuiltinsAndModes)
{
    // The text stores %f_one to the depth output but does not declare it; the constant is spliced
    // in below. Both sample masks are arrays of one int, as SPIR-V requires of SampleMask, and one
    // is an input and the other an output so that the two directions can be compared.
    const std::string text = R"(
OpCapability Shader
OpCapability SampleRateShading
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %coord %face %maskIn %maskOut %depth %colour
OpExecutionMode %main OriginUpperLeft
OpExecutionMode %main EarlyFragmentTests
OpName %main "main"
OpName %coord "coord"
OpName %face "face"
OpName %maskIn "maskIn"
OpName %maskOut "maskOut"
OpName %depth "depth"
OpName %colour "colour"
OpDecorate %coord BuiltIn FragCoord
OpDecorate %face BuiltIn FrontFacing
OpDecorate %maskIn BuiltIn SampleMask
OpDecorate %maskOut BuiltIn SampleMask
OpDecorate %depth BuiltIn FragDepth
OpDecorate %colour Location 2
OpDecorate %colour Index 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%u1 = OpConstant %uint 1
%i0 = OpConstant %int 0
%v4f = OpTypeVector %float 4
%arr = OpTypeArray %int %u1
%pIv4f = OpTypePointer Input %v4f
%pIb = OpTypePointer Input %bool
%pIarr = OpTypePointer Input %arr
%pOarr = OpTypePointer Output %arr
%pOf = OpTypePointer Output %float
%pOv4f = OpTypePointer Output %v4f
%pIi = OpTypePointer Input %int
%pOi = OpTypePointer Output %int
%coord = OpVariable %pIv4f Input
%face = OpVariable %pIb Input
%maskIn = OpVariable %pIarr Input
%maskOut = OpVariable %pOarr Output
%depth = OpVariable %pOf Output
%colour = OpVariable %pOv4f Output
%main = OpFunction %void None %fn
%entry = OpLabel
%c = OpLoad %v4f %coord
%f = OpLoad %bool %face
%mp = OpAccessChain %pIi %maskIn %i0
%m = OpLoad %int %mp
%op = OpAccessChain %pOi %maskOut %i0
OpStore %op %m
OpStore %depth %f_one
OpStore %colour %c
OpReturn
OpFunctionEnd
)";
    std::string withConst = text;
    // The insertion point lies after %float, which the constant needs as its type, and before the
    // function that uses it. Moving the constant above %float would leave its type undefined at
    // that point.
    withConst.insert(withConst.find("%v4f = OpTypeVector"), "%f_one = OpConstant %float 1\n");
    Lowered l(assembled(withConst));
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const llvm::Module* m = l.module();
    // These two entries are the same on each of the inputs checked below, and the outputs do not
    // have them. An input without them would have a null layout like the depth output.
    const std::string inputModes = "{\"26\", \"0\", \"1\"}, {\"80\", \"0\", \"1\"}";
    EXPECT_EQ(namedMetadataText(m, "A14coord"), "{\"4\", \"0\", {" + inputModes + "}}");
    EXPECT_EQ(namedMetadataText(m, "A14face"), "{\"5\", \"0\", {" + inputModes + "}}");
    // SampleMask has two back-end numbers, 153 for an input and 154 for an output. The node of the
    // array's element repeats the builtin and the modes of the array itself.
    EXPECT_EQ(namedMetadataText(m, "A14maskIn"), "{\"153\", \"0\", {" + inputModes + "}}");
    EXPECT_EQ(namedMetadataText(m, "A14maskIn.X.0"), "{\"153\", \"0\", {" + inputModes + "}}");
    EXPECT_EQ(namedMetadataText(m, "A15maskOut"), "{\"154\", \"0\", null}");
    EXPECT_EQ(namedMetadataText(m, "A15depth"), "{\"8\", \"0\", null}");
    // Location 2 comes before Index 1, each in its own entry. The builtin is "0" because the
    // variable has a location instead of a builtin.
    EXPECT_EQ(namedMetadataText(m, "A15colour"), "{\"0\", \"0\", {{\"7\", \"2\", \"1\"}, {\"8\", \"1\", \"1\"}}}");
    EXPECT_EQ(namedMetadataText(m, "SPV.EntryPoints"),
              "{@_U4main:h, {\"ExeModel\", \"Fragment\"}, {\"ExeModes\", \"OriginUpperLeft\", \"EarlyFragmentTests\"}}");
}

// A depth hint is not given to the target: a shader that writes its depth with DepthGreater,
// DepthLess or DepthUnchanged besides DepthReplacing has the entry point of DepthReplacing alone.
TEST(LowerMetadata, DepthHintsCompileAsDepthReplacing)
{
    // HINT is a placeholder on a line of its own, after the two modes that stay. It is replaced by
    // one more OpExecutionMode line, or by nothing, which leaves a blank line.
    const std::string text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %depth
OpExecutionMode %main OriginUpperLeft
OpExecutionMode %main DepthReplacing
HINT
OpName %main "main"
OpDecorate %depth BuiltIn FragDepth
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%half = OpConstant %float 0.5
%pOf = OpTypePointer Output %float
%depth = OpVariable %pOf Output
%main = OpFunction %void None %fn
%entry = OpLabel
OpStore %depth %half
OpReturn
OpFunctionEnd
)";
    // Works on a copy, so the template keeps its placeholder for the next call. It uses EXPECT
    // because GoogleTest's ASSERT macros cannot stand in a function that returns a value. A failed
    // compile gives an empty string, which cannot match the checked baseline.
    const auto entryPoints = [&](const std::string& hint) {
        std::string module = text;
        module.replace(module.find("HINT"), 4, hint);
        Lowered l(assembled(module));
        EXPECT_TRUE(l.ok) << hint << ": " << l.error << l.verifierText;
        return l.ok ? namedMetadataText(l.module(), "SPV.EntryPoints") : std::string();
    };
    // The module without a hint is checked against a literal text first. The three comparisons
    // after it then rest on a known result, and would show a hint's name if it reached the modes.
    const std::string replacing = entryPoints("");
    EXPECT_EQ(replacing,
              "{@_U4main:h, {\"ExeModel\", \"Fragment\"}, {\"ExeModes\", \"OriginUpperLeft\", \"DepthReplacing\"}}");
    for (const char* hint : {"DepthGreater", "DepthLess", "DepthUnchanged"})
        EXPECT_EQ(entryPoints(std::string("OpExecutionMode %main ") + hint), replacing) << hint;
}

// The builtin table: every SPIR-V builtin up to the hardware's own has its number; beyond that
// the compile fails.
TEST(LowerMetadata, BuiltInNumbers)
{
    // Each pair is a SPIR-V builtin and the number expected for it as an input. An expected 0 is
    // still a success: the builtin is accepted but has no number in the back end. For instance
    // FragCoord is 15 and maps to 4, the number on the `coord` node above. Builtin 20 is not in
    // the table because its number depends on the storage class.
    const std::vector<std::pair<uint32_t, uint32_t>> table = {
        {0, 1},    {1, 2},     {2, 0},     {3, 113},   {4, 0},    {5, 104},   {6, 105},   {7, 107},
        {8, 112},  {9, 123},   {10, 172},  {11, 0},    {14, 0},   {15, 4},    {16, 67},   {17, 5},
        {18, 151}, {19, 152},  {21, 0},    {22, 8},    {23, 156}, {24, 117},  {25, 0},    {26, 0},
        {27, 0},   {28, 0},    {29, 0},    {42, 0},    {43, 0},   {99, 0},    {100, 87},  {101, 157},
        {102, 69}, {103, 149}, {104, 88},  {105, 177},
    };
    for (const auto& entry : table) {
        // Starts from a value no row expects, so that a row expecting 0 passes only if the call
        // really writes 0.
        uint32_t id = 0xFFFF;
        EXPECT_TRUE(M::MapSpvBuiltInToGLSLBuiltIn(entry.first, spv::StorageClass::Input, &id)) << entry.first;
        EXPECT_EQ(id, entry.second) << entry.first;
    }
    uint32_t id = 0;
    EXPECT_TRUE(M::MapSpvBuiltInToGLSLBuiltIn(20, spv::StorageClass::Input, &id));
    EXPECT_EQ(id, 153u);
    EXPECT_TRUE(M::MapSpvBuiltInToGLSLBuiltIn(20, spv::StorageClass::Output, &id));
    EXPECT_EQ(id, 154u);
    // Only Input and Output give builtin 20 a direction. With another class, or with none, there
    // is no number to choose and the call reports failure.
    EXPECT_FALSE(M::MapSpvBuiltInToGLSLBuiltIn(20, spv::StorageClass::Private, &id));
    EXPECT_FALSE(M::MapSpvBuiltInToGLSLBuiltIn(20, M::kNoStorage, &id));
    // 106 lies one past the last builtin in the table. 4426 is DrawIndex, which the next test
    // takes through a whole compile.
    EXPECT_FALSE(M::MapSpvBuiltInToGLSLBuiltIn(106, spv::StorageClass::Input, &id));
    EXPECT_FALSE(M::MapSpvBuiltInToGLSLBuiltIn(4426, spv::StorageClass::Input, &id));
}

TEST(LowerMetadata, BuiltInTheBackEndDoesNotTakeFailsTheCompile)
{
    // The capability and the extension that DrawIndex needs are both declared, and the variable is
    // an ordinary int input, so the builtin is what this compile is refused for.
    const std::string text = R"(
OpCapability Shader
OpCapability DrawParameters
OpExtension "SPV_KHR_shader_draw_parameters"
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %draw
OpDecorate %draw BuiltIn DrawIndex
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%pIi = OpTypePointer Input %int
%draw = OpVariable %pIi Input
%main = OpFunction %void None %fn
%entry = OpLabel
%d = OpLoad %int %draw
OpReturn
OpFunctionEnd
)";
    Lowered l(assembled(text), Request(SPV_ENTRY_POINT_EXEMODEL_VERTEX).request);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find("builtin the back end does not take: 4426"), std::string::npos) << l.error;
    // A failed lowering hands out no module, not even a partly built one.
    EXPECT_EQ(l.module(), nullptr);
}

// Every image format has its layout id.
TEST(LowerMetadata, ImageFormatLayoutIds)
{
    // This array and `ids` run in parallel: the format at index i must get ids[i], so an entry
    // added to one needs its partner at the same place in the other. Both hold 39 entries. For
    // example "R32f" is at index 2, and ids[2] is 37.
    const char* formats[] = {"Rgba32f",     "Rgba16f",    "R32f",       "Rgba8",     "Rgba8Snorm", "Rg32f",
                             "Rg16f",       "R11fG11fB10f", "R16f",     "Rgba16",    "Rgb10A2",    "Rg16",
                             "Rg8",         "R16",        "R8",         "Rgba16Snorm", "Rg16Snorm", "Rg8Snorm",
                             "R16Snorm",    "R8Snorm",    "Rgba32i",    "Rgba16i",   "Rgba8i",     "R32i",
                             "Rg32i",       "Rg16i",      "Rg8i",       "R16i",      "R8i",        "Rgba32ui",
                             "Rgba16ui",    "Rgba8ui",    "R32ui",      "Rgb10a2ui", "Rg32ui",     "Rg16ui",
                             "Rg8ui",       "R16ui",      "R8ui"};
    const uint32_t ids[] = {35, 36, 37, 47, 55, 58, 59, 60, 56, 46, 72, 73, 74, 75, 57, 54, 76, 77, 78, 79,
                            42, 43, 44, 45, 67, 68, 69, 70, 71, 38, 39, 40, 41, 61, 62, 63, 64, 65, 66};
    for (size_t i = 0; i < std::size(formats); ++i) {
        // The sampled type has to suit the format, and the array is grouped for that: indices 0 to
        // 19 are float, 20 to 28 signed and 29 to 38 unsigned. "R32i" at 23 gets %int and "R32ui"
        // at 32 gets %uint. A format inserted in the middle moves these limits.
        const std::string type = i >= 29 ? "%uint" : i >= 20 ? "%int" : "%float";
        const std::string text = std::string("OpCapability Shader\nOpCapability StorageImageExtendedFormats\n"
                                             "OpMemoryModel Logical GLSL450\n"
                                             "OpEntryPoint GLCompute %main \"main\"\nOpName %img \"img\"\n"
                                             "OpDecorate %img Binding 4\n"
                                             "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
                                             "%int = OpTypeInt 32 1\n%uint = OpTypeInt 32 0\n"
                                             "%Img = OpTypeImage ") +
                                 type + " 2D 0 0 0 2 " + formats[i] +
                                 "\n%pImg = OpTypePointer UniformConstant %Img\n"
                                 "%img = OpVariable %pImg UniformConstant\n"
                                 "%main = OpFunction %void None %fn\n%entry = OpLabel\n%i = OpLoad %Img %img\n"
                                 "OpReturn\nOpFunctionEnd\n";
        Lowered l(assembled(text), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
        ASSERT_TRUE(l.ok) << formats[i] << ": " << l.error;
        // Only the format id changes between rounds; Binding 4 and the empty location place stay
        // the same.
        EXPECT_EQ(namedMetadataText(l.module(), "A10img"),
                  "{\"0\", \"0\", {{\"" + std::to_string(ids[i]) + "\", \"0\", \"1\"}, {\"9\", \"4\", \"1\"}, null}}")
            << formats[i];
    }
}

} // namespace
