// SPIR-V to a completed VDX program: the GPU target's kernel taken over and mapped into the
// driver's numbering (resources, constant buffers, interface variables, registers, static and
// driver constants, stage set-up), checked with exact values; failures at every step.
#include "spv_program_util.h"

#include "emission_failure.h"
#include "vsc_test.h"

#include <gtest/gtest.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

using namespace spvtest;

namespace {

std::string corpus(const std::string& file)
{
    return std::string(SPV_CORPUS_DIR) + "/" + file;
}

// Set 0: binding 0 a uniform buffer (resource 2), binding 1 a uniform buffer (resource 3); the
// set's uniform base is 1 and its storage base 5.
Layout twoUniforms()
{
    Layout l;
    l.addSet({{DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, 0}, {DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3, 0}}, 0, 0, 1, 5);
    return l;
}

uint32_t word(VARIDEX_PROGRAM& p, uint32_t index)
{
    return *VaridexParamWord(&p.sParams, index);
}

std::vector<const VDX_REGISTER*> operands(const Staged& s, uint32_t type)
{
    std::vector<const VDX_REGISTER*> out;
    for (VARIDEX_INST* i : s.instructions()) {
        if (i->sDest.eType == type)
            out.push_back(&i->sDest);
        for (const VDX_REGISTER& r : i->asSrc)
            if (r.eType == type)
                out.push_back(&r);
    }
    return out;
}

// ---- stages ---------------------------------------------------------------------------------

TEST(SpvProgram, VertexStageConstantsAndUniforms)
{
    Compiled c(loadSpv(corpus("layouts.vert.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_VERTEX, twoUniforms());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    EXPECT_EQ(p.psDevice, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(p.sParams.eShaderType, 1u);
    EXPECT_EQ(word(p, 9), 2048u);
    EXPECT_EQ(word(p, 18), 248u);
    EXPECT_EQ(word(p, 183), 0xFFFFFFFFu);
    EXPECT_EQ(word(p, 185), 6u);
    EXPECT_EQ(p.sParams.ui32SampleMode, 1u);
    EXPECT_EQ(p.sParams.ui32SampleCount, 1u);
    EXPECT_EQ(p.sParams.ui32Flags, 0x8u | 0x4 | 0x80000 | 0x1000 | 0x100000);
    EXPECT_EQ(p.sParams.ui32Flags2, 0x400u | 0x80);
    // The driver's prolog goes in front: the main label is a no-op.
    ASSERT_GT(p.sInstructions.uCount, 2u);
    EXPECT_EQ(p.sInstructions.psInstructions[0].eOpCode, uint32_t(VDXOP_NOP));
    EXPECT_EQ(p.sInstructions.uCount, s.kernelInstructions);
    EXPECT_EQ(p.sInstructions.uCountCopy, p.sInstructions.uCount);

    // Static constants: 0.0, 1.0 and 1 valid in a 32-word prefix, the target's after it.
    ASSERT_GE(p.sStaticConsts.ui32Count, 33u);
    EXPECT_EQ(p.ui32StaticConstCountCopy, p.sStaticConsts.ui32Count);
    EXPECT_EQ(p.sStaticConsts.pui32Values[0], 0u);
    EXPECT_EQ(p.sStaticConsts.pui32Values[1], 0x3F800000u);
    EXPECT_EQ(p.sStaticConsts.pui32Values[2], 1u);
    for (uint32_t i = 3; i < 32; ++i)
        EXPECT_EQ(p.sStaticConsts.pui32Values[i], 0u) << i;
    const auto* mask = reinterpret_cast<const uint8_t*>(p.sStaticConsts.pui32Mask);
    EXPECT_EQ(mask[0], 7);
    EXPECT_EQ(mask[1] | mask[2] | mask[3], 0);
    EXPECT_EQ(mask[4] & 1, 1);
    // Every static-constant operand is moved past the prefix (8 vec4 registers).
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_CONST)) {
        if (r->uArrayTag == VDX_CONSTBUFFERID_STATIC_CONSTS) {
            EXPECT_GE(r->uNum, 8u);
        }
    }

    // The uniform block (target buffer 1) is set 0 binding 0: base 1 + resource 2 = driver 3.
    const GLSL_KERNEL_ARG* scene = s.arg("A10scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->uArrayTag, 1u);
    const uint32_t sceneVec4s = (scene->uElementSize + 3) / 4;
    EXPECT_EQ(p.asConstBufferRange[3].uRangeStart, 0u);
    EXPECT_EQ(p.asConstBufferRange[3].uRangeEnd, sceneVec4s);
    EXPECT_EQ(p.asConstBufferRange[1].uRangeEnd, 0u);
    // Push constants: buffer 27, the block's 12 words in 3 vec4 registers.
    EXPECT_EQ(p.asConstBufferRange[27].uRangeEnd, 3u);
    bool sawScene = false, sawPush = false;
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_CONST)) {
        EXPECT_NE(r->uArrayTag, 1u) << "target buffer left unmapped";
        sawScene = sawScene || r->uArrayTag == 3;
        sawPush = sawPush || r->uArrayTag == VDX_CONSTBUFFERID_VSC_CONSTS;
    }
    EXPECT_TRUE(sawScene);
    EXPECT_TRUE(sawPush);
    // Descriptors of the dynamic buffers point at their ranges and share one block {1, 0}.
    for (uint32_t b : {0u, 3u, 15u, 27u}) {
        const VARIDEX_CONST_BUFFER_DESC& d = p.sParams.asConstBuffer[b];
        EXPECT_EQ(d.aui32Words0[1], 0xFFFFFFFFu);
        EXPECT_EQ(d.aui32Words0[2], 1u);
        EXPECT_EQ(d.psRange, &p.asConstBufferRange[b]);
        EXPECT_EQ(d.aui32Words5[0], 1u);
        ASSERT_NE(d.pui32Shared, nullptr);
        EXPECT_EQ(d.pui32Shared[0], 1u);
        EXPECT_EQ(d.pui32Shared[1], 0u);
    }
    EXPECT_EQ(p.sParams.asConstBuffer[21].pui32Shared, p.sParams.asConstBuffer[0].pui32Shared + 1);
    EXPECT_EQ(p.sParams.asConstBuffer[21].aui32Words5[0], 0u);
    EXPECT_EQ(p.byConstBufferTag, 1);
    EXPECT_EQ(p.ui32DriverConstBuffer, 15u);
}

TEST(SpvProgram, VertexInterfaceVariables)
{
    Compiled c(loadSpv(corpus("layouts.vert.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_VERTEX, twoUniforms());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    struct Expect {
        const char* name;
        uint32_t location, count, size, varying, output;
    };
    // vec4 at 0 (smooth), flat int at 1, noperspective vec2 at 2, float at 3; inputs: an array
    // of two vec2 at 4 (one location per element) and a vec3 at 0.
    const Expect table[] = {
        {"outColour", 0, 4, 4, 17, 1}, {"outIndex", 1, 1, 1, 65, 1}, {"outUv", 2, 2, 2, 33, 1},
        {"outFade", 3, 1, 1, 17, 1},   {"inPair", 4, 4, 2, 0, 0},    {"inPosition", 0, 3, 3, 0, 0},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        std::vector<VARIDEX_IO_VARIABLE> io = s.io(s.id(e.name));
        ASSERT_EQ(io.size(), e.count);
        for (uint32_t i = 0; i < e.count; ++i) {
            EXPECT_EQ(io[i].uLocation, e.location + (e.size ? i / e.size : 0));
            EXPECT_EQ(io[i].uComponent, e.size > 1 ? i % e.size : 0);
            EXPECT_EQ(io[i].uSize, e.size);
            EXPECT_EQ(io[i].ui32VaryingType, e.varying);
            EXPECT_EQ(io[i].eInterfaceType, e.output);
            EXPECT_EQ(io[i].bValid, 1);
            EXPECT_EQ(io[i].uRegister, io[i - i % e.size].uRegister + i % e.size);
        }
        VARIDEX_IO_VARIABLE* const* byLocation = e.output ? p.apsOutputByLocation : p.apsInputByLocation;
        VARIDEX_IO_VARIABLE* const* byRegister = e.output ? p.apsOutputByRegister : p.apsInputByRegister;
        // The first record of a location keeps its slot.
        ASSERT_NE(byLocation[e.location], nullptr);
        if (std::string(e.name) == "outColour" || std::string(e.name) == "inPair") {
            EXPECT_EQ(byLocation[e.location], &p.asVariables[byLocation[e.location] - p.asVariables]);
            EXPECT_EQ(byLocation[e.location]->uVariableId, s.id(e.name));
            EXPECT_EQ(byLocation[e.location]->uComponent, 0u);
        }
        EXPECT_EQ(byRegister[io[0].uRegister]->uVariableId, s.id(e.name));
    }
    // Builtins have no location and are not in the location tables; Position is 8 alone.
    const GLSL_KERNEL_ARG* position = s.arg("A13Var-177.flat.gl_Position");
    ASSERT_NE(position, nullptr);
    uint32_t builtins = 0;
    for (uint32_t i = 0; i < p.uVariableCount; ++i) {
        if (p.asVariables[i].uLocation != 0xFFFFFFFFu)
            continue;
        ++builtins;
        EXPECT_TRUE(p.asVariables[i].ui32VaryingType == 8 || p.asVariables[i].ui32VaryingType == 1024);
    }
    EXPECT_EQ(builtins, 5u); // four Position components and PointSize
    // Outputs are scalar-addressed: each register written is valid and typed.
    const GLSL_KERNEL_ARG* colour = s.arg("A13outColour");
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->eRegType, uint32_t(VDXREG_TYPE_SCALAR));
    for (uint32_t r = colour->uNum; r < colour->uNum + 4; ++r) {
        EXPECT_TRUE(p.sParams.aui32ValidOutputs[r / 32] & (1u << (r % 32))) << r;
        EXPECT_EQ(p.sParams.aui16RegTypeInfo[r], 17u) << r;
    }
    // Output ranges count scalars ({r, r + k}); inputs are vec4 registers ({r / 4, ...}).
    bool found = false;
    for (uint32_t i = 0; i < p.sParams.sOutputRanges.ui32Count; ++i) {
        const VARIDEX_RANGE& r = p.sParams.sOutputRanges.psRanges[i];
        found = found || (r.uRangeStart == colour->uNum && r.uRangeEnd == colour->uNum + 4);
    }
    EXPECT_TRUE(found);
    const GLSL_KERNEL_ARG* inPosition = s.arg("A12inPosition");
    ASSERT_NE(inPosition, nullptr);
    found = false;
    for (uint32_t i = 0; i < p.sParams.sInputRanges.ui32Count; ++i) {
        const VARIDEX_RANGE& r = p.sParams.sInputRanges.psRanges[i];
        found = found || (r.uRangeStart == inPosition->uNum && r.uRangeEnd == inPosition->uNum + 1);
    }
    EXPECT_TRUE(found);
}

TEST(SpvProgram, ComputeStaticConstantsStorageAndLocalSize)
{
    Compiled c(loadSpv(corpus("buffers.comp.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, twoUniforms());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    EXPECT_EQ(p.sParams.eShaderType, 3u);
    EXPECT_EQ(word(p, 9), 2048u);
    EXPECT_EQ(p.sParams.ui32Flags, 0x8u | 0x4 | 0x80000 | 0x1000);
    // The per-fragment static constants, as for fragment programs.
    const uint32_t table[32] = {0,          0,          0,          0,          0,          0,          0,
                                0,          0,          0,          0,          0,          0,          0x3F800000,
                                0x3F000000, 0x3E800000, 0x3ED55555, 0x3F870A3D, 0x3D6147AE, 0x3B4D2E1C, 0x414EB852,
                                0x3D9E8391, 0x3F72A76F, 0x4019999A, 0x3D25AEE6, 0x41800000, 0x41400000, 0x40400000,
                                0x3E99999A, 0x3F170A3D, 0x3DE147AE, 0xDEADBEEF};
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(p.sStaticConsts.pui32Values[i], table[i]) << i;
    EXPECT_EQ(p.sStaticConsts.pui32Mask[0], 0xFFFFFFFFu);
    // layout(local_size_x = 8, local_size_y = 2) and the builtins the shader reads.
    EXPECT_EQ(p.aui32LocalWorkGroupSize[0], 8u);
    EXPECT_EQ(p.aui32LocalWorkGroupSize[1], 2u);
    EXPECT_EQ(p.aui32LocalWorkGroupSize[2], 1u);
    EXPECT_EQ(p.sLocalInvocationId.bPresent, 1);
    EXPECT_EQ(p.sLocalInvocationId.uRegister, 0u);
    EXPECT_EQ(p.sWorkGroupId.bPresent, 1);
    EXPECT_EQ(p.sNumWorkGroups.bPresent, 0);
    EXPECT_EQ(p.sVertexId.bPresent, 0);
    // The storage block (set 0 binding 0: storage base 5 + resource 2) and the uniform block
    // (binding 1: uniform base 1 + resource 3).
    const GLSL_KERNEL_ARG* data = s.arg("A11data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->eRegType, uint32_t(VDXREG_TYPE_STORAGE_BLOCK));
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_STORAGE_BLOCK))
        EXPECT_EQ(r->uArrayTag, 7u);
    EXPECT_EQ(p.asConstBufferRange[4].uRangeEnd, 1u);
    EXPECT_EQ(p.asConstBufferRange[7].uRangeEnd, 0u) << "storage blocks have no constant range";
}

// The runtime array's length is a driver constant of the storage block: {1, driver buffer 7,
// byte offset, alignment}. Entry 15 of the ranges counts whole groups of 16 constants.
TEST(SpvProgram, DriverConstants)
{
    for (uint32_t extra : {0u, 14u, 19u}) {
        SCOPED_TRACE(extra);
        Compiled c(loadSpv(corpus("buffers.comp.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, twoUniforms(),
                   "main", [extra](SpvCompiler& compiler) {
                       std::vector<SpvModule::DriverConstant>& k = compiler.module()->driverConstants;
                       ASSERT_FALSE(k.empty());
                       k.insert(k.end(), extra, k[0]);
                   });
        ASSERT_NE(c.s.program, nullptr) << c.s.step << " " << c.s.error;
        VARIDEX_PROGRAM& p = *c.s.program;
        const std::vector<SpvModule::DriverConstant>& k = c.s.compiler->module()->getDriverConstants();
        ASSERT_EQ(p.ui32DriverConstCount, k.size());
        EXPECT_EQ(p.ui32DriverConstBuffer, 15u);
        ASSERT_NE(p.psDriverConsts, nullptr);
        EXPECT_EQ(p.psDriverConsts[0].aui32Words[0], 1u);
        EXPECT_EQ(p.psDriverConsts[0].aui32Words[1], 7u);
        EXPECT_EQ(p.psDriverConsts[0].aui32Words[2], k[0].word2);
        EXPECT_EQ(p.psDriverConsts[0].aui32Words[3], k[0].word3);
        EXPECT_EQ(p.asConstBufferRange[15].uRangeStart, 0u);
        EXPECT_EQ(p.asConstBufferRange[15].uRangeEnd, k.size() >= 16 ? 1u : 0u);
    }
}

TEST(SpvProgram, FragmentReturnBecomesEpilogPoint)
{
    Compiled c(loadSpv(corpus("shuffles.frag.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, Layout{});
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    EXPECT_EQ(p.sParams.eShaderType, 0u);
    EXPECT_EQ(word(p, 9), 1024u);
    // The only return is the last instruction: it becomes a no-op and the count stays.
    EXPECT_EQ(s.kernelReturn, s.kernelInstructions);
    EXPECT_EQ(p.sInstructions.uCount, s.kernelInstructions);
    EXPECT_EQ(s.instructions().back()->eOpCode, uint32_t(VDXOP_NOP));
    EXPECT_EQ(s.instructions().front()->eOpCode, uint32_t(VDXOP_LABEL));
    // Location-addressed outputs are renumbered to their Location (outColour 0, outMask 1).
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_OUTPUT))
        EXPECT_LE(r->uNum, 1u);
    ASSERT_EQ(p.sParams.sOutputRanges.ui32Count, 2u);
    EXPECT_EQ(p.sParams.sOutputRanges.psRanges[0].uRangeStart, 0u);
    EXPECT_EQ(p.sParams.sOutputRanges.psRanges[0].uRangeEnd, 1u);
    // A flat integer input keeps its varying type in the vec4 register's type information.
    const GLSL_KERNEL_ARG* index = s.arg("A14inIndex");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->eRegType, uint32_t(VDXREG_TYPE_TEXCOORD));
    EXPECT_EQ(p.sParams.aui16RegTypeInfo[index->uNum], 65u);
}

TEST(SpvProgram, FragmentReturnBeforeTheEndBranchesToTheEpilog)
{
    uint32_t before = 0;
    // The return moved to the middle of the list, as when subroutines follow the shader.
    Compiled compiled(loadSpv(corpus("shuffles.frag.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, Layout{}, "main",
                      [&](SpvCompiler& c) {
        VARIDEX_INSTRUCTIONS& list = c.program()->sInstructions;
        before = list.uCount;
        list.psInstructions[2].eOpCode = VDXOP_RET;
        c.kernel()->uReturnInstIndex = 3;
    });
    Staged& s = compiled.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    std::vector<VARIDEX_INST*> list = s.instructions();
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(s.program->sInstructions.uCount, before + 2);
    EXPECT_EQ(list[2]->eOpCode, 141u);
    EXPECT_EQ(list[2]->asSrc[0].eType, uint32_t(VDXREG_TYPE_LABEL));
    EXPECT_EQ(list[2]->asSrc[0].uNum, 0xFFFFFFFEu);
    EXPECT_EQ(list[before]->eOpCode, 142u);
    EXPECT_EQ(list[before]->asSrc[0].eType, uint32_t(VDXREG_TYPE_LABEL));
    EXPECT_EQ(list[before]->asSrc[0].uNum, 0xFFFFFFFEu);
    EXPECT_EQ(list[before]->psPrev, list[before - 1]);
    EXPECT_EQ(list[before + 1]->eOpCode, uint32_t(VDXOP_NOP));
    EXPECT_EQ(list[before + 1]->psNext, nullptr);
    EXPECT_EQ(list[before + 1]->psPrev, list[before]);
}

// A compute shader fetching from elements 2 and 0 of an array of three texel buffers (set 0
// binding 0, driver images from 11).
const char* const kTexelBufferArray = R"(OpCapability Shader
OpCapability SampledBuffer
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %tbs "tbs"
OpDecorate %tbs DescriptorSet 0
OpDecorate %tbs Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%c0 = OpConstant %uint 0
%c2 = OpConstant %uint 2
%c3 = OpConstant %uint 3
%i5 = OpConstant %int 5
%tb = OpTypeImage %float Buffer 0 0 0 1 Unknown
%arr = OpTypeArray %tb %c3
%pArr = OpTypePointer UniformConstant %arr
%pTb = OpTypePointer UniformConstant %tb
%tbs = OpVariable %pArr UniformConstant
%main = OpFunction %void None %fn
%e = OpLabel
%p2 = OpAccessChain %pTb %tbs %c2
%t2 = OpLoad %tb %p2
%x = OpImageFetch %v4 %t2 %i5
%p0 = OpAccessChain %pTb %tbs %c0
%t0 = OpLoad %tb %p0
%y = OpImageFetch %v4 %t0 %i5
OpReturn
OpFunctionEnd
)";

// Under robust buffer access each texel buffer's texel count is a driver constant {2, driver
// image of the element, 0, 0}: the element the fetch reads, not the array's first.
TEST(SpvProgram, TexelBufferCountsOfAnArrayNameTheirElements)
{
    Arena arena;
    Layout layout;
    layout.addSet({{DESCRIPTOR_TYPE_IMAGE, 1, 0}}, 10, 20, 0, 0);
    const Words words = assembled(kTexelBufferArray);
    SPV_COMPILE_REQUEST request = programRequest(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, arena, &layout, words);
    request.bRobustBufferAccess = 1;
    Staged s(words, request);
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    const SpvModule::Id tbs = s.id("tbs");
    const std::vector<SpvModule::DriverConstant> recorded = {{1, tbs, 2, 0}, {1, tbs, 0, 0}};
    EXPECT_EQ(s.compiler->module()->getDriverConstants(), recorded);
    const VARIDEX_PROGRAM& p = *s.program;
    ASSERT_EQ(p.ui32DriverConstCount, 2u);
    ASSERT_NE(p.psDriverConsts, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t* w = p.psDriverConsts[i].aui32Words;
        EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{2, i == 0 ? 13u : 11u, 0, 0})) << i;
    }
}

// ---- resources and registers ----------------------------------------------------------------

// A fragment shader with a sampler array (set 0 binding 1), a depth sampler (set 0 binding 2), a
// storage image (set 0 binding 3) and two uniform blocks (set 0 bindings 0 and 4), all loaded,
// and one output.
const char* const kResources = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpName %out "out"
OpName %tex "tex"
OpName %shadow "shadow"
OpName %store "store"
OpName %ubo "ubo"
OpName %ubo2 "ubo2"
OpDecorate %out Location 0
OpDecorate %tex DescriptorSet 0
OpDecorate %tex Binding 1
OpDecorate %shadow DescriptorSet 0
OpDecorate %shadow Binding 2
OpDecorate %store DescriptorSet 0
OpDecorate %store Binding 3
OpDecorate %ubo DescriptorSet 0
OpDecorate %ubo Binding 0
OpDecorate %ubo2 DescriptorSet 0
OpDecorate %ubo2 Binding 4
OpDecorate %Blk Block
OpMemberDecorate %Blk 0 Offset 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%uint = OpTypeInt 32 0
%c3 = OpConstant %uint 3
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%dimg = OpTypeImage %float 2D 1 0 0 1 Unknown
%simg = OpTypeImage %float 2D 0 0 0 2 Rgba8
%si = OpTypeSampledImage %img
%dsi = OpTypeSampledImage %dimg
%arr = OpTypeArray %si %c3
%Blk = OpTypeStruct %v4
%pArr = OpTypePointer UniformConstant %arr
%pD = OpTypePointer UniformConstant %dsi
%pS = OpTypePointer UniformConstant %simg
%pU = OpTypePointer Uniform %Blk
%pO = OpTypePointer Output %v4
%pSi = OpTypePointer UniformConstant %si
%pUv = OpTypePointer Uniform %v4
%c0 = OpConstant %uint 0
%c1 = OpConstant %uint 1
%tex = OpVariable %pArr UniformConstant
%shadow = OpVariable %pD UniformConstant
%store = OpVariable %pS UniformConstant
%ubo = OpVariable %pU Uniform
%ubo2 = OpVariable %pU Uniform
%out = OpVariable %pO Output
%main = OpFunction %void None %fn
%e = OpLabel
%a = OpAccessChain %pSi %tex %c1
%t = OpLoad %si %a
%d = OpLoad %dsi %shadow
%s = OpLoad %simg %store
%u = OpAccessChain %pUv %ubo %c0
%x = OpLoad %v4 %u
%u2 = OpAccessChain %pUv %ubo2 %c0
%y = OpLoad %v4 %u2
%z = OpFAdd %v4 %x %y
OpStore %out %z
OpReturn
OpFunctionEnd
)";

// Set 0: binding 0 uniform (resource 0), binding 1 combined sampler (image 1, sampler 4),
// binding 2 combined sampler (image 4, sampler 7), binding 3 storage image (resource 0),
// binding 4 uniform (resource 0: the same driver buffer as binding 0). Bases: images 10,
// samplers 20. Driver images: store 10, tex 11-13, shadow 14; samplers: store 20, tex 24-26,
// shadow 27.
Layout resourceLayout()
{
    Layout l;
    l.addSet({{DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 0},
              {DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER, 1, 4},
              {DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER, 4, 7},
              {DESCRIPTOR_TYPE_IMAGE_STORAGE, 0, 0},
              {DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 0}},
             10, 20, 0, 0);
    return l;
}

VARIDEX_INST* instructionWith(SpvCompiler& c, uint32_t index)
{
    return &c.program()->sInstructions.psInstructions[index];
}

// The target's sampler number of an argument (its first element).
uint32_t targetNumber(SpvCompiler& c, const char* name)
{
    for (uint32_t a = 0; a < c.kernel()->uArgCount; ++a)
        if (std::string(c.kernel()->psArgs[a].pszName) == name)
            return c.kernel()->psArgs[a].uNum;
    ADD_FAILURE() << name;
    return 0;
}

TEST(SpvProgram, SamplersImagesAndTheirStateConstants)
{
    Compiled compiled(assembled(kResources), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, resourceLayout(), "main",
                      [](SpvCompiler& c) {
        // Operands the target would make for sampling: tex[1] as a sampler, the texture state
        // of shadow, the image state of store and store itself.
        VARIDEX_INST* i = instructionWith(c, 1);
        i->eOpCode = VDXOP_SAMPLE;
        const uint32_t types[] = {VDXREG_TYPE_SMP, VDXREG_TYPE_CONST, VDXREG_TYPE_CONST, VDXREG_TYPE_TEXTURE};
        const uint32_t tags[] = {0, VDX_CONSTBUFFERID_TEX_STATE, VDX_CONSTBUFFERID_IMAGE_STATE, 0};
        const uint32_t nums[] = {targetNumber(c, "A10tex") + 1, targetNumber(c, "A10shadow"),
                                 targetNumber(c, "A10store"), targetNumber(c, "A10store")};
        for (uint32_t k = 0; k < 4; ++k) {
            i->asSrc[1 + k] = {};
            i->asSrc[1 + k].eType = types[k];
            i->asSrc[1 + k].uArrayTag = tags[k];
            i->asSrc[1 + k].uNum = nums[k];
        }
    });
    Staged& s = compiled.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    ASSERT_EQ(p.sParams.ui32SamplerParamCount, 28u);
    for (uint32_t id : {20u, 24u, 25u, 26u})
        EXPECT_EQ(p.sParams.psSamplerParams[id].aui32Words[0], 0u) << id;
    EXPECT_EQ(p.sParams.psSamplerParams[27].aui32Words[0], 1u) << "depth image";
    // The target's image records copied to the driver ids: 2 for the storage image.
    ASSERT_EQ(p.sParams.ui32Word224, 15u);
    for (uint32_t id : {10u, 11u, 12u, 13u, 14u})
        EXPECT_EQ(p.sParams.psImageParams[id].aui32Words[0], id == 10 ? 2u : 1u) << id;
    EXPECT_EQ(p.sParams.psImageParams[9].aui32Words[0], 0u);
    VARIDEX_INST* i = s.instructions()[1];
    EXPECT_EQ(i->asSrc[1].uNum, 25u);
    EXPECT_EQ(i->asSrc[2].uArrayTag, uint32_t(VDX_CONSTBUFFERID_TEX_STATE));
    EXPECT_EQ(i->asSrc[2].uNum, 27u);
    EXPECT_EQ(i->asSrc[3].uArrayTag, uint32_t(VDX_CONSTBUFFERID_IMAGE_STATE));
    EXPECT_EQ(i->asSrc[3].uNum, 10u);
    EXPECT_EQ(i->asSrc[4].uNum, 10u);
    EXPECT_EQ(p.ui32SamplerReplacementCount, 0u);
}

TEST(SpvProgram, SamplersOfFetchAndGatherGetRecordsOfTheirOwn)
{
    Compiled compiled(assembled(kResources), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, resourceLayout(), "main",
                      [](SpvCompiler& c) {
        const uint32_t tex1 = targetNumber(c, "A10tex") + 1, shadow = targetNumber(c, "A10shadow");
        const uint32_t ops[] = {VDXOP_SAMPLE_FETCH, VDXOP_SAMPLE_GATHER, VDXOP_SAMPLE, 95};
        const uint32_t samplers[] = {tex1, tex1, tex1, shadow};
        for (uint32_t k = 0; k < 4; ++k) {
            VARIDEX_INST* i = instructionWith(c, 1 + k);
            i->eOpCode = ops[k];
            i->asSrc[1] = {};
            i->asSrc[1].eType = VDXREG_TYPE_SMP;
            i->asSrc[1].uNum = samplers[k];
        }
    });
    Staged& s = compiled.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    std::vector<VARIDEX_INST*> list = s.instructions();
    // Driver sampler 25 gets number 28 for both the fetch and the gather; 27 (shadow) gets 29.
    EXPECT_EQ(list[1]->asSrc[1].uNum, 28u);
    EXPECT_EQ(list[2]->asSrc[1].uNum, 28u);
    EXPECT_EQ(list[3]->asSrc[1].uNum, 25u);
    EXPECT_EQ(list[4]->asSrc[1].uNum, 29u);
    ASSERT_EQ(p.ui32SamplerReplacementCount, 2u);
    EXPECT_EQ(p.psSamplerReplacements[0].ui32Kind, 0u);
    EXPECT_EQ(p.psSamplerReplacements[0].ui32OldSampler, 25u);
    EXPECT_EQ(p.psSamplerReplacements[0].ui32NewSampler, 28u);
    EXPECT_EQ(p.psSamplerReplacements[1].ui32OldSampler, 27u);
    EXPECT_EQ(p.psSamplerReplacements[1].ui32NewSampler, 29u);
    ASSERT_EQ(p.sParams.ui32SamplerParamCount, 30u);
    EXPECT_EQ(p.sParams.psSamplerParams[29].aui32Words[0], 1u) << "the depth record duplicated";
    EXPECT_EQ(p.sParams.psSamplerParams[28].aui32Words[0], 0u);
}

TEST(SpvProgram, ArgumentsSharingAConstantBufferStoreTheSmallerOffset)
{
    Compiled compiled(assembled(kResources), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, resourceLayout(), "main",
                      [](SpvCompiler& c) {
        // Both blocks in target buffer 5, at registers 4 and 2; bindings 0 and 4 are driver 0.
        GLSL_COMPUTE_KERNEL* k = c.kernel();
        uint32_t reg = 4;
        for (uint32_t a = 0; a < k->uArgCount; ++a) {
            if (k->psArgs[a].eRegType != VDXREG_TYPE_CONST)
                continue;
            k->psArgs[a].uConstBufferId = k->psArgs[a].uArrayTag = 5;
            k->psArgs[a].uNum = reg;
            reg -= 2;
        }
        VARIDEX_INST* i = instructionWith(c, 1);
        i->asSrc[1] = {};
        i->asSrc[1].eType = VDXREG_TYPE_CONST;
        i->asSrc[1].uArrayTag = 5;
        i->asSrc[1].uNum = 5;
    });
    Staged& s = compiled.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    const VDX_REGISTER& r = s.instructions()[1]->asSrc[1];
    EXPECT_EQ(r.uArrayTag, 0u);
    EXPECT_EQ(r.uNum, 3u);
    // The range is the larger of the two blocks' spans: one vec4 each.
    EXPECT_EQ(s.program->asConstBufferRange[0].uRangeEnd, 1u);
}

// NumWorkgroups in constant buffer 0 becomes a driver range: operands there move to buffer 21.
const char* const kNumGroups = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %groups
OpExecutionMode %main LocalSize 4 4 1
OpName %groups "groups"
OpName %ubo "ubo"
OpDecorate %groups BuiltIn NumWorkgroups
OpDecorate %ubo DescriptorSet 0
OpDecorate %ubo Binding 0
OpDecorate %Blk BufferBlock
OpMemberDecorate %Blk 0 Offset 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%v3 = OpTypeVector %uint 3
%Blk = OpTypeStruct %v3
%pI = OpTypePointer Input %v3
%pU = OpTypePointer Uniform %Blk
%pUv = OpTypePointer Uniform %v3
%groups = OpVariable %pI Input
%ubo = OpVariable %pU Uniform
%c0 = OpConstant %uint 0
%main = OpFunction %void None %fn
%e = OpLabel
%g = OpLoad %v3 %groups
%p = OpAccessChain %pUv %ubo %c0
OpStore %p %g
OpReturn
OpFunctionEnd
)";

TEST(SpvProgram, NumWorkgroupsIsADriverConstant)
{
    Compiled c(assembled(kNumGroups), SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, resourceLayout());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    const GLSL_KERNEL_ARG* groups = s.arg("A23groups");
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->eRegType, uint32_t(VDXREG_TYPE_CONST));
    EXPECT_EQ(p.sNumWorkGroups.bPresent, 1);
    EXPECT_EQ(p.sNumWorkGroups.uRegister, groups->uNum * 4);
    EXPECT_EQ(p.asConstBufferRange[21].uRangeStart, 0u);
    EXPECT_EQ(p.asConstBufferRange[21].uRangeEnd, groups->uNum + 1);
    bool moved = false;
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_CONST)) {
        EXPECT_NE(r->uArrayTag, 0u);
        if (r->uArrayTag == VDX_CONSTBUFFERID_DRIVER_CONSTS) {
            moved = true;
            EXPECT_EQ(r->uNum, groups->uNum);
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(p.aui32LocalWorkGroupSize[0], 4u);
    EXPECT_EQ(p.aui32LocalWorkGroupSize[1], 4u);
}

TEST(SpvProgram, NoContractionMarksAddsAndMultiplies)
{
    const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %in %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %in Location 0
OpDecorate %out Location 0
OpDecorate %sum NoContraction
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%pI = OpTypePointer Input %float
%pO = OpTypePointer Output %float
%in = OpVariable %pI Input
%out = OpVariable %pO Output
%main = OpFunction %void None %fn
%e = OpLabel
%x = OpLoad %float %in
%prod = OpFMul %float %x %x
%sum = OpFAdd %float %prod %x
OpStore %out %sum
OpReturn
OpFunctionEnd
)";
    Compiled c(assembled(text), SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, Layout{});
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    uint32_t marked = 0;
    for (VARIDEX_INST* i : s.instructions()) {
        const bool arithmetic = i->eOpCode == VDXOP_ADD || i->eOpCode == VDXOP_MUL;
        EXPECT_EQ(i->sDest.bNoContraction, arithmetic ? 1 : 0);
        marked += arithmetic;
    }
    EXPECT_EQ(marked, 2u);
}

// ---- failures -------------------------------------------------------------------------------

TEST(SpvProgram, FailuresGiveNoProgram)
{
    Layout layout = resourceLayout();
    Layout empty;
    struct Case {
        const char* what;
        std::string text;
        SPV_ENTRY_POINT_EXEMODEL model;
        const Layout* layout;
    };
    const std::string outOfSet = std::string(kResources).replace(std::string(kResources).find("%ubo DescriptorSet 0"),
                                                                 20, "%ubo DescriptorSet 3");
    const std::string noBinding =
        std::string(kResources).replace(std::string(kResources).find("%ubo2 Binding 4"), 15, "%ubo2 Binding 9");
    const Case cases[] = {
        {"set beyond the layout", outOfSet, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, &layout},
        {"binding the set does not have", noBinding, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, &layout},
        {"no layout for a bound resource", kResources, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, &empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arena arena;
        Words w = assembled(c.text);
        Staged s(w, programRequest(c.model, arena, c.layout, w));
        EXPECT_EQ(s.program, nullptr);
        EXPECT_EQ(s.step, "complete");
    }
    // Unreadable words, an execution model out of range, and no scoped allocator.
    Arena arena;
    Words garbage = {0x07230203, 0x00010000, 0, 100, 0, 0xFFFFFFFF};
    SPV_COMPILE_REQUEST r = programRequest(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, arena, nullptr, garbage);
    EXPECT_EQ(SpvCompileShaderToVaridex(&r), nullptr);
    Words good = loadSpv(corpus("shuffles.frag.plain.spv"));
    r = programRequest(static_cast<SPV_ENTRY_POINT_EXEMODEL>(7), arena, nullptr, good);
    EXPECT_EQ(SpvCompileShaderToVaridex(&r), nullptr);
    r = programRequest(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, arena, nullptr, good);
    r.psScopedAllocator = nullptr;
    EXPECT_EQ(SpvCompileShaderToVaridex(&r), nullptr);
    EXPECT_EQ(SpvCompileShaderToVaridex(nullptr), nullptr);
}

TEST(SpvProgram, TargetFailureGivesNoProgram)
{
    Arena arena;
    Words w = loadSpv(corpus("shuffles.frag.plain.spv"));
    VSCTestFailEmission(1);
    Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, arena, nullptr, w));
    VSCTestFailEmission(0);
    EXPECT_EQ(s.program, nullptr);
    EXPECT_EQ(s.step, "target");
    EXPECT_EQ(s.compiler->module()->llvmModule.get(), nullptr);
    // A module without the entry-point node makes no kernel either.
    Arena arena2;
    SpvCompiler c(programRequest(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, arena2, nullptr, w), &w);
    std::string error;
    ASSERT_TRUE(c.lowerToLLVM(error)) << error;
    llvm::NamedMDNode* entries = c.module()->llvmModule->getNamedMetadata("SPV.EntryPoints");
    ASSERT_NE(entries, nullptr) << "the lowering writes the entry points";
    c.module()->llvmModule->eraseNamedMetadata(entries);
    EXPECT_FALSE(c.runTarget(error));
    EXPECT_EQ(c.kernel(), nullptr);
}

// Every allocation of the completion fails in turn: the compile gives no program, and what the
// target and the program took over is released (checked by the leak checker of the sanitizer
// build).
TEST(SpvProgram, ScopedAllocatorExhaustionAtEveryStep)
{
    Layout layout = twoUniforms();
    Words w = loadSpv(corpus("layouts.vert.plain.spv"));
    uint64_t needed = 0;
    {
        Arena arena;
        arena.leaveOnly(SCOPED_ALLOCATOR_BLOCK_SIZE / 2);
        const uint64_t start = arena.used();
        Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, &layout, w));
        ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
        needed = arena.used() - start;
    }
    ASSERT_GT(needed, sizeof(VARIDEX_PROGRAM));
    uint32_t failures = 0;
    for (uint64_t left = 0; left < needed; left += std::max<uint64_t>(4, needed / 97)) {
        Arena arena;
        arena.leaveOnly(static_cast<uint32_t>(left));
        Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, &layout, w));
        EXPECT_EQ(s.program, nullptr) << left;
        failures += s.program == nullptr;
    }
    EXPECT_GT(failures, 90u);
    Arena arena;
    arena.leaveOnly(static_cast<uint32_t>(needed));
    Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, &layout, w));
    EXPECT_NE(s.program, nullptr);
}

// The program's tables are bounded (256 registers per lookup table, 512 IO records): a shader
// beyond them fails rather than writing past their ends. Within the device's 32 output locations
// only outputs that share locations get there: the lowering gives each its own vec4 register, so
// 65 float outputs, four to a location, reach scalar register 256.
TEST(SpvProgram, InterfaceBeyondTheTablesFails)
{
    const auto shader = [](uint32_t outputs) {
        std::string entry, decorations, variables, stores;
        for (uint32_t k = 0; k < outputs; ++k) {
            const std::string v = "%o" + std::to_string(k);
            entry += " " + v;
            decorations += "OpDecorate " + v + " Location " + std::to_string(k / 4) + "\nOpDecorate " + v +
                           " Component " + std::to_string(k % 4) + "\n";
            variables += v + " = OpVariable %pO Output\n";
            stores += "OpStore " + v + " %one\n";
        }
        return "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint Vertex %main \"main\"" + entry +
               "\n" + decorations + R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%pO = OpTypePointer Output %float
%one = OpConstant %float 1
)" + variables + "%main = OpFunction %void None %fn\n%e = OpLabel\n" + stores + "OpReturn\nOpFunctionEnd\n";
    };
    Compiled c(assembled(shader(65)), SPV_ENTRY_POINT_EXEMODEL_VERTEX, Layout{});
    Staged& s = c.s;
    EXPECT_EQ(s.program, nullptr);
    EXPECT_EQ(s.step, "complete");
    // Sixty-four fit: 256 scalar registers.
    Arena arena2;
    Words w2 = assembled(shader(64));
    Staged ok(w2, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena2, nullptr, w2));
    ASSERT_NE(ok.program, nullptr) << ok.step << " " << ok.error;
    EXPECT_EQ(ok.program->uVariableCount, 64u);
    EXPECT_EQ(ok.program->asVariables[63].uRegister, 252u);
}

// ---- the entry points -----------------------------------------------------------------------

// Two compiles of one request give the same program: code, constants, maps and stage set-up.
void expectSameProgram(const VARIDEX_PROGRAM& a, const VARIDEX_PROGRAM& b)
{
    ASSERT_EQ(a.sInstructions.uCount, b.sInstructions.uCount);
    const VARIDEX_INST* x = a.sInstructions.psInstructions;
    const VARIDEX_INST* y = b.sInstructions.psInstructions;
    for (uint32_t i = 0; x && y; ++i, x = x->psNext, y = y->psNext) {
        EXPECT_EQ(x->eOpCode, y->eOpCode) << i;
        EXPECT_EQ(x->sDest.eType, y->sDest.eType) << i;
        EXPECT_EQ(x->sDest.uNum, y->sDest.uNum) << i;
        EXPECT_EQ(x->sDest.uArrayTag, y->sDest.uArrayTag) << i;
        for (size_t k = 0; k < sizeof(x->asSrc) / sizeof(x->asSrc[0]); ++k) {
            EXPECT_EQ(x->asSrc[k].eType, y->asSrc[k].eType) << i;
            EXPECT_EQ(x->asSrc[k].uNum, y->asSrc[k].uNum) << i;
            EXPECT_EQ(x->asSrc[k].uArrayTag, y->asSrc[k].uArrayTag) << i;
        }
    }
    ASSERT_EQ(a.sStaticConsts.ui32Count, b.sStaticConsts.ui32Count);
    for (uint32_t i = 0; i < a.sStaticConsts.ui32Count; ++i)
        EXPECT_EQ(a.sStaticConsts.pui32Values[i], b.sStaticConsts.pui32Values[i]) << i;
    ASSERT_EQ(a.uVariableCount, b.uVariableCount);
    for (uint32_t i = 0; i < a.uVariableCount; ++i) {
        EXPECT_EQ(a.asVariables[i].uVariableId, b.asVariables[i].uVariableId) << i;
        EXPECT_EQ(a.asVariables[i].uLocation, b.asVariables[i].uLocation) << i;
        EXPECT_EQ(a.asVariables[i].uRegister, b.asVariables[i].uRegister) << i;
    }
    for (size_t i = 0; i < sizeof(a.asConstBufferRange) / sizeof(a.asConstBufferRange[0]); ++i) {
        EXPECT_EQ(a.asConstBufferRange[i].uRangeStart, b.asConstBufferRange[i].uRangeStart) << i;
        EXPECT_EQ(a.asConstBufferRange[i].uRangeEnd, b.asConstBufferRange[i].uRangeEnd) << i;
    }
    EXPECT_EQ(a.ui32DriverConstCount, b.ui32DriverConstCount);
    EXPECT_EQ(a.sParams.eShaderType, b.sParams.eShaderType);
    EXPECT_EQ(a.sParams.ui32Flags, b.sParams.ui32Flags);
    EXPECT_EQ(a.sParams.ui32Flags2, b.sParams.ui32Flags2);
    EXPECT_EQ(a.sParams.ui32SamplerParamCount, b.sParams.ui32SamplerParamCount);
    EXPECT_EQ(a.sParams.ui32Word224, b.sParams.ui32Word224);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.aui32LocalWorkGroupSize[i], b.aui32LocalWorkGroupSize[i]);
}

TEST(SpvProgram, CompileEntryMatchesTheSteps)
{
    Arena arena;
    Layout layout = twoUniforms();
    Words w = loadSpv(corpus("layouts.vert.plain.spv"));
    SPV_COMPILE_REQUEST r = programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, &layout, w);
    const SPV_COMPILE_REQUEST copy = r;
    VARIDEX_PROGRAM* p = SpvCompileShaderToVaridex(&r);
    EXPECT_EQ(memcmp(&copy, &r, sizeof(r)), 0) << "the request is never changed";
    ASSERT_NE(p, nullptr);
    Staged s(w, r);
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    expectSameProgram(*p, *s.program);
    SpvFreeVaridexProgram(p);
    EXPECT_EQ(p->sInstructions.psInstructions, nullptr);
    EXPECT_EQ(p->psDevice, reinterpret_cast<void*>(0x1234)) << "the record stays readable";
}

// A kept context keeps its target machine and pass manager from one compile to the next: shaders
// of each stage compiled alternately, and again after a target run that failed, give each time
// the program their first compile gave.
TEST(SpvProgram, KeptTargetRunsGiveEachShaderItsProgram)
{
    struct Shader {
        const char* file;
        SPV_ENTRY_POINT_EXEMODEL model;
        bool uniforms;
    };
    const Shader shaders[] = {{"layouts.vert.plain.spv", SPV_ENTRY_POINT_EXEMODEL_VERTEX, true},
                              {"shuffles.frag.plain.spv", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, false},
                              {"buffers.comp.plain.spv", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, true}};
    Layout layout = twoUniforms();
    std::vector<Words> words;
    std::vector<std::unique_ptr<Arena>> arenas;
    auto compile = [&](size_t i) {
        arenas.push_back(std::make_unique<Arena>());
        SPV_COMPILE_REQUEST r =
            programRequest(shaders[i].model, *arenas.back(), shaders[i].uniforms ? &layout : nullptr, words[i]);
        return SpvCompileShaderToVaridex(&r);
    };
    std::vector<VARIDEX_PROGRAM*> first;
    for (size_t i = 0; i < std::size(shaders); ++i) {
        words.push_back(loadSpv(corpus(shaders[i].file)));
        first.push_back(compile(i));
        ASSERT_NE(first.back(), nullptr) << shaders[i].file;
    }
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            VSCTestFailEmission(1);
            EXPECT_EQ(compile(0), nullptr);
            VSCTestFailEmission(0);
        }
        for (size_t i = 0; i < std::size(shaders); ++i) {
            SCOPED_TRACE(std::string(shaders[i].file) + " round " + std::to_string(round));
            VARIDEX_PROGRAM* again = compile(i);
            ASSERT_NE(again, nullptr);
            expectSameProgram(*again, *first[i]);
            SpvFreeVaridexProgram(again);
        }
    }
    for (VARIDEX_PROGRAM* p : first)
        SpvFreeVaridexProgram(p);
}

// The compile entry lowers without value names; the context it gives back keeps no trace of that,
// so a lowering that takes it next still names its blocks, arguments and instructions.
TEST(SpvProgram, CompileEntryLeavesLaterLoweringsTheirNames)
{
    Arena arena;
    Layout layout = twoUniforms();
    Words w = loadSpv(corpus("layouts.vert.plain.spv"));
    SPV_COMPILE_REQUEST r = programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, &layout, w);
    VARIDEX_PROGRAM* p = SpvCompileShaderToVaridex(&r);
    ASSERT_NE(p, nullptr);
    SpvFreeVaridexProgram(p);
    SpvCompiler later(r, &w);
    std::string error;
    ASSERT_TRUE(later.lowerToLLVM(error)) << error;
    EXPECT_FALSE(later.llvmContext()->shouldDiscardValueNames());
    size_t named = 0;
    for (const llvm::Function& f : *later.module()->llvmModule)
        for (const llvm::BasicBlock& b : f) {
            EXPECT_TRUE(b.hasName()) << f.getName().str();
            for (const llvm::Instruction& i : b)
                named += i.hasName();
        }
    EXPECT_GT(named, 0u);
}

TEST(SpvProgram, FreeingNothingDoesNothing)
{
    SpvFreeVaridexProgram(nullptr);
}

// Several entry points: the named one of the given model is compiled; without a name, none.
const char* const kTwoEntries = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %vs "V" %vout
OpEntryPoint Fragment %fs "F" %fout
OpExecutionMode %fs OriginUpperLeft
OpDecorate %vout Location 3
OpDecorate %fout Location 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%pO = OpTypePointer Output %v4
%vout = OpVariable %pO Output
%fout = OpVariable %pO Output
%one = OpConstant %float 1
%val = OpConstantComposite %v4 %one %one %one %one
%vs = OpFunction %void None %fn
%e1 = OpLabel
OpStore %vout %val
OpReturn
OpFunctionEnd
%fs = OpFunction %void None %fn
%e2 = OpLabel
OpStore %fout %val
OpReturn
OpFunctionEnd
)";

TEST(SpvProgram, NamedEntryPointOfSeveral)
{
    Words w = assembled(kTwoEntries);
    {
        Arena arena;
        Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, arena, nullptr, w, "F"));
        ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
        EXPECT_EQ(s.program->sParams.eShaderType, 0u);
        for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_OUTPUT))
            EXPECT_EQ(r->uNum, 1u);
    }
    {
        Arena arena;
        Staged s(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, nullptr, w, "V"));
        ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
        ASSERT_EQ(s.program->uVariableCount, 4u);
        EXPECT_EQ(s.program->asVariables[0].uLocation, 3u);
    }
    Arena arena;
    Staged none(w, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, arena, nullptr, w, nullptr));
    EXPECT_EQ(none.program, nullptr);
    EXPECT_EQ(none.step, "lower");
}

TEST(SpvProgram, ExtractEntryPointWords)
{
    Words w = assembled(kTwoEntries);
    SpvModule probe(&w);
    std::string error;
    ASSERT_TRUE(probe.readSpv(error));
    ASSERT_EQ(probe.getEntryPoints().size(), 2u);
    Arena arena;
    SPV_EXTRACT_ENTRY_POINT_REQUEST r{&arena.allocator, probe.getEntryPoints()[1], w.data(),
                                      static_cast<uint32_t>(w.size()), nullptr, 0};
    ASSERT_TRUE(SpvExtractEntryPointWords(&r));
    ASSERT_NE(r.pui32OutputWords, nullptr);
    Words out(r.pui32OutputWords, r.pui32OutputWords + r.ui32OutputWordCount);
    SpvModule one(&out);
    ASSERT_TRUE(one.readSpv(error)) << error;
    ASSERT_EQ(one.getEntryPoints().size(), 1u);
    EXPECT_EQ(one.getSpvDataForID(one.getEntryPoints()[0])->entryPointDef().name, "F");
    // An id that is no entry point, unreadable words and an exhausted allocator: false, the
    // output untouched.
    uint32_t marker = 7;
    SPV_EXTRACT_ENTRY_POINT_REQUEST bad = r;
    bad.pui32OutputWords = &marker;
    bad.ui32OutputWordCount = 9;
    bad.ui32EntryPointId = 2;
    EXPECT_FALSE(SpvExtractEntryPointWords(&bad));
    bad.ui32EntryPointId = probe.getEntryPoints()[1];
    bad.ui32InputWordCount = 3;
    EXPECT_FALSE(SpvExtractEntryPointWords(&bad));
    Arena full;
    full.leaveOnly(8);
    bad = r;
    bad.psScopedAllocator = &full.allocator;
    bad.pui32OutputWords = &marker;
    bad.ui32OutputWordCount = 9;
    EXPECT_FALSE(SpvExtractEntryPointWords(&bad));
    EXPECT_EQ(bad.pui32OutputWords, &marker);
    EXPECT_EQ(bad.ui32OutputWordCount, 9u);
}

// ---- the back end takes the program -----------------------------------------------------------

TEST(SpvProgram, CompletedProgramCompilesInTheBackEnd)
{
    Compiled c(loadSpv(corpus("buffers.comp.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, twoUniforms());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    LMCVARIDEX_CONTEXT context = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(context, nullptr);
    const int live = VscTestLiveShaders();
    VscTestClearRecordedPrograms();
    HW_SHADER shader{};
    ASSERT_EQ(LMCVaridexCompileToHw(context, s.program->sInstructions.psInstructions, &s.program->sStaticConsts,
                                    &s.program->sParams, &shader),
              0);
    std::vector<VscRecordedProgram> recorded = VscTestRecordedPrograms();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].instructions.size(), s.program->sInstructions.uCount);
    EXPECT_EQ(recorded[0].staticConsts.size(), s.program->sStaticConsts.ui32Count);
    EXPECT_EQ(recorded[0].staticConsts[13], 0x3F800000u);
    LMCCleanupVaridexHw(context, &shader);
    // A failing back end leaves no shader behind.
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    HW_SHADER failed{};
    EXPECT_NE(LMCVaridexCompileToHw(context, s.program->sInstructions.psInstructions, &s.program->sStaticConsts,
                                    &s.program->sParams, &failed),
              0);
    VscTestClearFaults();
    EXPECT_EQ(VscTestLiveShaders(), live);
    LMCVaridexDestroyContext(context);
}

// The constant reads of buffer 15 in the program: (register, component), in instruction order.
std::vector<std::pair<uint32_t, uint32_t>> driverConstantReads(const Staged& s)
{
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_CONST))
        if (r->uArrayTag == VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15)
            reads.emplace_back(r->uNum, r->u.ui16Swizzle & 7u);
    return reads;
}

// The compiled shader's buffer-length constants (slot 15 of its constant table): per entry the
// driver constant it names and its register.
std::vector<std::pair<uint32_t, uint32_t>> compiledBufferLengths(const Staged& s)
{
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    LMCVARIDEX_CONTEXT context = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
    EXPECT_NE(context, nullptr);
    HW_SHADER shader{};
    if (!context || LMCVaridexCompileToHw(context, s.program->sInstructions.psInstructions,
                                          &s.program->sStaticConsts, &s.program->sParams, &shader) != 0) {
        ADD_FAILURE() << "the back end refused the program";
    } else {
        const VARIDEX_CONST_BUFFER& slot = shader.psConstBuffers[VSC_CONST_SLOT_BUFFER_LENGTHS];
        for (uint32_t j = 0; j < slot.ui32CountInRegisters; ++j)
            lengths.emplace_back(slot.psEntries[j].aui32Words[VARIDEX_CONST_ENTRY_VALUE],
                                 slot.psEntries[j].aui32Words[VARIDEX_CONST_ENTRY_REGISTER]);
        EXPECT_EQ(shader.ui32SharedRegisterCount, shader.ui32FirstConstRegister);
        LMCCleanupVaridexHw(context, &shader);
    }
    if (context)
        LMCVaridexDestroyContext(context);
    return lengths;
}

// A storage block's runtime-array length reaches the shader as driver constant 0 of the program
// ({1, driver buffer, byte offset, element stride}: the 24-byte items lie 32 bytes apart, though
// they are aligned to 16); the code reads it from constant buffer 15,
// component 0 of register 0, and the compiled shader lists that read among its buffer-length
// constants, naming driver constant 0, with a register of its own.
TEST(SpvProgram, ARuntimeArrayLengthIsABufferLengthConstantOfTheCompiledShader)
{
    Compiled c(loadSpv(corpus("buffers.comp.plain.spv")), SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, twoUniforms());
    Staged& s = c.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    ASSERT_EQ(s.program->ui32DriverConstCount, 1u);
    const uint32_t* k = s.program->psDriverConsts[0].aui32Words;
    EXPECT_EQ(std::vector<uint32_t>(k, k + 4), (std::vector<uint32_t>{1, 7, 160, 32}));
    EXPECT_EQ(driverConstantReads(s), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    const auto lengths = compiledBufferLengths(s);
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0].first, 0u);
}

// Under robust buffer access each texel buffer's texel count is a driver constant too: the two
// fetches read constants 0 and 1 of buffer 15, and the compiled shader lists both, each naming
// its own driver constant and register.
TEST(SpvProgram, TexelCountsAreBufferLengthConstantsOfTheCompiledShader)
{
    Arena arena;
    Layout layout;
    layout.addSet({{DESCRIPTOR_TYPE_IMAGE, 1, 0}}, 10, 20, 0, 0);
    const Words words = assembled(kTexelBufferArray);
    SPV_COMPILE_REQUEST request = programRequest(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, arena, &layout, words);
    request.bRobustBufferAccess = 1;
    Staged s(words, request);
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    ASSERT_EQ(s.program->ui32DriverConstCount, 2u);
    EXPECT_EQ(driverConstantReads(s), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}}));
    const auto lengths = compiledBufferLengths(s);
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[0].first, 0u);
    EXPECT_EQ(lengths[1].first, 1u);
    EXPECT_NE(lengths[0].second, lengths[1].second);
}

// ---- threads ----------------------------------------------------------------------------------

TEST(SpvProgram, CompilesOnSeveralThreads)
{
    const Words vert = loadSpv(corpus("layouts.vert.plain.spv"));
    const Words comp = loadSpv(corpus("buffers.comp.plain.spv"));
    auto signature = [](const Staged& s) {
        return std::to_string(s.program ? s.program->sInstructions.uCount : 0) + "/" +
               std::to_string(s.program ? s.program->uVariableCount : 0);
    };
    std::string expected[2];
    {
        Arena a, b;
        Layout l = twoUniforms();
        expected[0] = signature(Staged(vert, programRequest(SPV_ENTRY_POINT_EXEMODEL_VERTEX, a, &l, vert)));
        expected[1] = signature(Staged(comp, programRequest(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, b, &l, comp)));
    }
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Arena arena;
            Layout l = twoUniforms();
            for (int n = 0; n < 3; ++n) {
                ResetScopedAllocator(&arena.allocator);
                const bool v = (t + n) % 2 == 0;
                const Words& w = v ? vert : comp;
                Staged s(w, programRequest(v ? SPV_ENTRY_POINT_EXEMODEL_VERTEX : SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE,
                                           arena, &l, w));
                if (signature(s) != expected[v ? 0 : 1])
                    results[t] = "mismatch " + signature(s);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "");
}

} // namespace

namespace {

// ---- the corpus -------------------------------------------------------------------------------

struct CorpusCase {
    std::string file;
    SPV_ENTRY_POINT_EXEMODEL model;
};

void PrintTo(const CorpusCase& c, std::ostream* os)
{
    *os << c.file;
}

class ProgramCorpus : public ::testing::TestWithParam<CorpusCase> {};

// The driver type a descriptor of this SPIR-V type takes (as the application's set layout would
// give it), from the variable's pointee through arrays; `blocks` says which structs are Block
// (false) or BufferBlock (true).
uint32_t declaredDescriptorType(const std::map<uint32_t, Words>& types, const std::map<uint32_t, bool>& blocks,
                                uint32_t storage, uint32_t type)
{
    for (int depth = 0; depth < 16; ++depth) {
        auto it = types.find(type);
        if (it == types.end())
            return DESCRIPTOR_TYPE_INVALID;
        const Words& t = it->second; // opcode, then the operands after the result id
        switch (spv::Op(t[0])) {
        case spv::Op::OpTypeArray:
        case spv::Op::OpTypeRuntimeArray:
            type = t[1];
            continue;
        case spv::Op::OpTypeSampler:
            return DESCRIPTOR_TYPE_SAMPLER;
        case spv::Op::OpTypeSampledImage: {
            // A sampled texel buffer is a uniform texel buffer: an image descriptor.
            auto image = types.find(t[1]);
            return image != types.end() && image->second.size() > 2 && image->second[2] == uint32_t(spv::Dim::Buffer)
                       ? DESCRIPTOR_TYPE_IMAGE
                       : DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER;
        }
        case spv::Op::OpTypeImage:
            // An input attachment is a combined image-sampler; sampled 2 a storage image or
            // storage texel buffer; otherwise a sampled image.
            if (t.size() > 2 && t[2] == uint32_t(spv::Dim::SubpassData))
                return DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER;
            return t.size() > 6 && t[6] == 2 ? DESCRIPTOR_TYPE_IMAGE_STORAGE : DESCRIPTOR_TYPE_IMAGE;
        case spv::Op::OpTypeStruct: {
            auto block = blocks.find(type);
            if (storage == uint32_t(spv::StorageClass::StorageBuffer) || (block != blocks.end() && block->second))
                return DESCRIPTOR_TYPE_STORAGE_BUFFER;
            return DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        }
        default:
            return DESCRIPTOR_TYPE_INVALID;
        }
    }
    return DESCRIPTOR_TYPE_INVALID;
}

// A layout matching the module's declarations: every set up to the highest declared one, dense
// up to its highest binding; a declared binding b has the type of its variable and resource and
// second number 4 + b in every stage, bindings nobody declares are uniform buffers.
Layout declaredLayout(const Words& w)
{
    std::map<uint32_t, Words> types;
    std::map<uint32_t, bool> blocks;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers; // id -> storage class, pointee
    std::map<uint32_t, uint32_t> sets, bindings;
    std::vector<std::pair<uint32_t, uint32_t>> variables; // result type, id
    for (size_t i = 5; i < w.size();) {
        const uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
        if (count == 0 || i + count > w.size())
            break;
        const uint32_t* o = &w[i + 1];
        switch (spv::Op(op)) {
        case spv::Op::OpDecorate:
            if (count >= 4 && o[1] == uint32_t(spv::Decoration::DescriptorSet))
                sets[o[0]] = o[2];
            else if (count >= 4 && o[1] == uint32_t(spv::Decoration::Binding))
                bindings[o[0]] = o[2];
            else if (count >= 3 && o[1] == uint32_t(spv::Decoration::Block))
                blocks[o[0]] = false;
            else if (count >= 3 && o[1] == uint32_t(spv::Decoration::BufferBlock))
                blocks[o[0]] = true;
            break;
        case spv::Op::OpTypeArray:
        case spv::Op::OpTypeRuntimeArray:
        case spv::Op::OpTypeSampler:
        case spv::Op::OpTypeSampledImage:
        case spv::Op::OpTypeImage:
        case spv::Op::OpTypeStruct:
            if (count >= 2) {
                Words t{op};
                t.insert(t.end(), o + 1, o + count - 1);
                types[o[0]] = t;
            }
            break;
        case spv::Op::OpTypePointer:
            if (count >= 4)
                pointers[o[0]] = {o[1], o[2]};
            break;
        case spv::Op::OpVariable:
            if (count >= 4)
                variables.push_back({o[0], o[1]});
            break;
        default:
            break;
        }
        i += count;
    }
    std::map<uint32_t, std::map<uint32_t, uint32_t>> declared; // set -> binding -> type
    for (const auto& [pointer, id] : variables) {
        if (!sets.count(id) || !bindings.count(id) || !pointers.count(pointer))
            continue;
        const auto& [storage, pointee] = pointers[pointer];
        declared[sets[id]][bindings[id]] = declaredDescriptorType(types, blocks, storage, pointee);
    }
    Layout layout;
    const uint32_t setCount = declared.empty() ? 0 : declared.rbegin()->first + 1;
    for (uint32_t set = 0; set < setCount; ++set) {
        std::vector<Binding> entries;
        const std::map<uint32_t, uint32_t>& d = declared[set];
        const uint32_t bindingCount = d.empty() ? 0 : d.rbegin()->first + 1;
        for (uint32_t b = 0; b < bindingCount; ++b) {
            auto it = d.find(b);
            entries.push_back({it != d.end() ? it->second : uint32_t(DESCRIPTOR_TYPE_UNIFORM_BUFFER), 4 + b, 4 + b});
        }
        layout.addSet(entries);
    }
    return layout;
}

// The derived layouts: combined image-samplers and a sampled texel buffer over two sets, storage
// images and texel buffers with a storage block, and a uniform block.
TEST(SpvProgram, DeclaredLayoutFollowsTheDeclarations)
{
    Layout l = declaredLayout(loadSpv(corpus("samplers.frag.plain.spv")));
    ASSERT_EQ(l.layout.uChainSize, 2u);
    ASSERT_EQ(l.sets[0].uDescriptorMappingCount, 11u);
    EXPECT_EQ(l.mappings[0][1].eType, uint32_t(DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER));
    EXPECT_EQ(l.mappings[0][7].eType, uint32_t(DESCRIPTOR_TYPE_IMAGE)); // samplerBuffer
    EXPECT_EQ(l.mappings[0][10].asStage[0].uResourceIndex, 14u);
    ASSERT_EQ(l.sets[1].uDescriptorMappingCount, 3u);
    Layout c = declaredLayout(loadSpv(corpus("images.comp.plain.spv")));
    ASSERT_EQ(c.layout.uChainSize, 2u);
    ASSERT_EQ(c.sets[0].uDescriptorMappingCount, 8u);
    for (uint32_t b = 0; b < 8; ++b)
        EXPECT_EQ(c.mappings[0][b].eType, uint32_t(DESCRIPTOR_TYPE_IMAGE_STORAGE)) << b;
    ASSERT_EQ(c.sets[1].uDescriptorMappingCount, 1u);
    EXPECT_EQ(c.mappings[1][0].eType, uint32_t(DESCRIPTOR_TYPE_STORAGE_BUFFER));
    Layout v = declaredLayout(loadSpv(corpus("layouts.vert.plain.spv")));
    ASSERT_GE(v.layout.uChainSize, 1u);
    EXPECT_EQ(v.mappings[0][0].eType, uint32_t(DESCRIPTOR_TYPE_UNIFORM_BUFFER));
}

// Every shader the lowering takes becomes a program whose maps match its declarations: each
// target argument is a variable of the module, each referenced interface variable with a
// Location has IO records at that location, each bound block's buffer is renumbered, and no
// operand keeps a target buffer id that was renumbered. Shaders the lowering does not take fail
// there and nowhere later.
TEST_P(ProgramCorpus, MapsMatchTheDeclarations)
{
    Arena arena;
    Words w = loadSpv(corpus(GetParam().file));
    ASSERT_GT(w.size(), 5u);
    // Every declared binding b has resource number 4 + b and the type of its declaration.
    Layout layout = declaredLayout(w);
    // Subpass inputs read attachment 0 from on-chip storage.
    static const SPV_INPUT_ATTACHMENT_ENTRY attachment = {1, 0, 0x1234, 7};
    SPV_COMPILE_REQUEST request = programRequest(GetParam().model, arena, &layout, w);
    request.sInputAttachments = {1, &attachment};
    Staged s(w, request);
    if (s.step == "lower") {
        // Only the shader whose layout the lowering refuses (16-bit members) stops there.
        EXPECT_EQ(GetParam().file.rfind("half_storage.comp.", 0), 0u) << s.error;
        return;
    }
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    VARIDEX_PROGRAM& p = *s.program;
    SpvModule& m = *s.compiler->module();
    std::set<uint32_t> renumbered;
    uint32_t bound = 0;
    for (size_t a = 0; a < s.args.size(); ++a) {
        auto it = m.mapMetaDataNameToSpvId.find(s.argNames[a]);
        ASSERT_NE(it, m.mapMetaDataNameToSpvId.end()) << s.argNames[a];
        const SpvModule::SpvIdData* var = m.getSpvDataForID(it->second);
        ASSERT_NE(var, nullptr);
        ASSERT_EQ(var->type, SpvModule::SpvIdTypeVar);
        uint32_t location = 0;
        if ((var->varDef().storage == spv::StorageClass::Input || var->varDef().storage == spv::StorageClass::Output) &&
            s.args[a].eRegType != VDXREG_TYPE_OUTPUT && var->varDef().refs && var->varDef().refs->marked &&
            SpvModule::getDecoration(var->decorations, spv::Decoration::Location, &location)) {
            std::vector<VARIDEX_IO_VARIABLE> io = s.io(it->second);
            ASSERT_FALSE(io.empty()) << s.argNames[a];
            EXPECT_EQ(io[0].uLocation, location) << s.argNames[a];
            EXPECT_EQ(io[0].eInterfaceType, var->varDef().storage == spv::StorageClass::Output ? 1u : 0u);
        }
        uint32_t set = 0, binding = 0;
        if (s.args[a].eRegType == VDXREG_TYPE_CONST && s.args[a].uArrayTag != VDX_CONSTBUFFERID_VSC_CONSTS &&
            SpvModule::getDecoration(var->decorations, spv::Decoration::DescriptorSet, &set) &&
            SpvModule::getDecoration(var->decorations, spv::Decoration::Binding, &binding)) {
            const uint32_t driver = 4 + binding + var->varDef().elementIndex;
            EXPECT_GT(p.asConstBufferRange[driver].uRangeEnd, 0u) << s.argNames[a];
            if (s.args[a].uArrayTag != driver)
                renumbered.insert(s.args[a].uArrayTag);
        }
        // A bound image or sampler has its sampler and image records at 4 + binding onwards.
        if (s.args[a].eRegType == VDXREG_TYPE_SMP &&
            SpvModule::getDecoration(var->decorations, spv::Decoration::DescriptorSet, &set) &&
            SpvModule::getDecoration(var->decorations, spv::Decoration::Binding, &binding)) {
            const uint32_t elements = std::max(s.args[a].uArraySize, 1u);
            EXPECT_GE(p.sParams.ui32SamplerParamCount, 4 + binding + elements) << s.argNames[a];
            EXPECT_GE(p.sParams.ui32Word224, 4 + binding + elements) << s.argNames[a];
            ++bound;
        }
    }
    for (const VDX_REGISTER* r : operands(s, VDXREG_TYPE_CONST))
        EXPECT_EQ(renumbered.count(r->uArrayTag), 0u) << r->uArrayTag;
    const std::string& file = GetParam().file;
    if (file.rfind("samplers.frag.", 0) == 0 || file.rfind("images.comp.", 0) == 0) {
        EXPECT_GT(bound, 0u);
    }
    EXPECT_EQ(p.sInstructions.uCount, s.instructions().size());
    EXPECT_EQ(p.sParams.eShaderType, GetParam().model == SPV_ENTRY_POINT_EXEMODEL_VERTEX     ? 1u
                                     : GetParam().model == SPV_ENTRY_POINT_EXEMODEL_FRAGMENT ? 0u
                                                                                              : 3u);
    // The compile entry gives the same program.
    Arena entryArena;
    SPV_COMPILE_REQUEST r = programRequest(GetParam().model, entryArena, &layout, w);
    r.sInputAttachments = request.sInputAttachments;
    VARIDEX_PROGRAM* e = SpvCompileShaderToVaridex(&r);
    ASSERT_NE(e, nullptr);
    expectSameProgram(*e, p);
    SpvFreeVaridexProgram(e);
}

std::vector<CorpusCase> corpusCases()
{
    std::vector<CorpusCase> out;
    for (const auto& [shader, form] : corpusModules())
        out.push_back({shader + "." + form + ".spv", corpusModel(shader)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Glslang, ProgramCorpus, ::testing::ValuesIn(corpusCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) { return testName(info.param.file); });

// Reads of images whose descriptors hold no sampler (a texture, a texel buffer) get sampler
// records of their own flagged 1, which pipeline creation leaves with the driver's sampler state,
// and so does a fetch of one sample of a multisampled texture; the per-sample read of a combined
// multisampled sampler copies the layout's sampler (flag 0). In helpers.frag the helpers'
// reads name the variables passed to them: gbuffer (binding 0, a sampler2DMS read one sample at
// a time), lut (binding 1, a texture2D fetched and sampled with smp, binding 2) and lights
// (binding 3, a texel buffer); the declared layout gives binding b sampler and image 4 + b.
TEST(SpvProgram, ReadsOfImagesWithoutASamplerTakeTheDriversSamplerState)
{
    Words w = loadSpv(corpus("helpers.frag.plain.spv"));
    Compiled compiled(w, SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, declaredLayout(w));
    Staged& s = compiled.s;
    ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
    const VARIDEX_PROGRAM& p = *s.program;
    std::vector<const VARIDEX_INST*> reads;
    for (const VARIDEX_INST* i : s.instructions())
        if (i->eOpCode == VDXOP_SAMPLE || i->eOpCode == VDXOP_SAMPLE_FETCH || i->eOpCode == VDXOP_SAMPLE_PER_SAMPLE)
            reads.push_back(i);
    ASSERT_EQ(reads.size(), 4u);
    const uint32_t first = 8; // records 0-7 are the layout's (4 + binding, up to binding 3)
    ASSERT_EQ(p.ui32SamplerReplacementCount, 3u);
    const uint32_t expected[3][3] = {{0, 4, first}, {1, 5, first + 1}, {1, 7, first + 2}};
    for (uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(p.psSamplerReplacements[r].ui32Kind, expected[r][0]) << r;
        EXPECT_EQ(p.psSamplerReplacements[r].ui32OldSampler, expected[r][1]) << r;
        EXPECT_EQ(p.psSamplerReplacements[r].ui32NewSampler, expected[r][2]) << r;
    }
    // The per-sample read: the coordinate, the sampler of its own, the texture of gbuffer, the
    // sample's index and the constant 0.
    EXPECT_EQ(reads[0]->eOpCode, uint32_t(VDXOP_SAMPLE_PER_SAMPLE));
    EXPECT_EQ(reads[0]->asSrc[0].eType, uint32_t(VDXREG_TYPE_TEMP));
    EXPECT_EQ(reads[0]->asSrc[1].eType, uint32_t(VDXREG_TYPE_SMP));
    EXPECT_EQ(reads[0]->asSrc[1].uNum, first);
    EXPECT_EQ(reads[0]->asSrc[2].eType, uint32_t(VDXREG_TYPE_TEXTURE));
    EXPECT_EQ(reads[0]->asSrc[2].uNum, 4u);
    EXPECT_EQ(reads[0]->asSrc[3].eType, uint32_t(VDXREG_TYPE_TEMP));
    EXPECT_NE(reads[0]->asSrc[3].uNum, reads[0]->asSrc[0].uNum);
    EXPECT_EQ(reads[0]->asSrc[4].eType, uint32_t(VDXREG_TYPE_CONST));
    EXPECT_EQ(reads[0]->asSrc[4].ui32ConstBuffer, uint32_t(VDX_CONSTBUFFERID_STATIC_CONSTS));
    // The sample of lut through smp keeps the layout's sampler; the fetches take records of
    // their own.
    EXPECT_EQ(reads[1]->eOpCode, uint32_t(VDXOP_SAMPLE));
    EXPECT_EQ(reads[1]->asSrc[1].uNum, 6u);
    EXPECT_EQ(reads[2]->eOpCode, uint32_t(VDXOP_SAMPLE_FETCH));
    EXPECT_EQ(reads[2]->asSrc[1].uNum, first + 1);
    EXPECT_EQ(reads[3]->eOpCode, uint32_t(VDXOP_SAMPLE_FETCH));
    EXPECT_EQ(reads[3]->asSrc[1].uNum, first + 2);
}

// Only texture builtins become sample instructions: storage-image loads, stores and atomics are
// operations that name their builtin, with the image as a texture operand. The counts are the
// shaders' calls: samplers.frag has 19 samples, 4 fetches and 3 gathers; images.comp 6 loads,
// 5 stores, 3 atomics and 9 calls of its queries (each of the four sizes reads the image's level
// and calls the size builtin, the sample count reads one field).
TEST(SpvProgram, OnlyTextureBuiltinsAreSamples)
{
    struct Case {
        const char* file;
        uint32_t samples, fetches, gathers, imageCalls;
    };
    const Case cases[] = {{"samplers.frag.plain.spv", 19, 4, 3, 0}, {"images.comp.plain.spv", 0, 0, 0, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Words w = loadSpv(corpus(c.file));
        Compiled compiled(w, corpusModel(std::string(c.file).substr(0, std::string(c.file).find(".plain"))),
                          declaredLayout(w));
        Staged& s = compiled.s;
        ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
        std::map<uint32_t, uint32_t> ops;
        uint32_t imageCalls = 0;
        for (VARIDEX_INST* i : s.instructions()) {
            ++ops[i->eOpCode];
            const bool image = std::any_of(std::begin(i->asSrc), std::end(i->asSrc),
                                           [](const VDX_REGISTER& r) { return r.eType == VDXREG_TYPE_TEXTURE; });
            if (image) {
                EXPECT_EQ(i->eOpCode, uint32_t(VDXOP_OPERATION));
                EXPECT_EQ(i->sDest2.eType, uint32_t(VDXREG_TYPE_IMMEDIATE));
                EXPECT_GT(i->sDest2.uNum, 0x10000u);
                ++imageCalls;
            }
        }
        EXPECT_EQ(ops[VDXOP_SAMPLE], c.samples);
        EXPECT_EQ(ops[VDXOP_SAMPLE_FETCH], c.fetches);
        EXPECT_EQ(ops[VDXOP_SAMPLE_GATHER], c.gathers);
        EXPECT_EQ(imageCalls, c.imageCalls);
    }
}

// Every shader of the corpus in every form (plain, with debug information, optimised for speed and
// for size: loops, phis, merged blocks, undefined values; and the HLSL ones) completes to a
// program the back end compiles with what pipeline creation adds: the unpack code's label in
// front of a vertex program, the fragment operations' return behind a fragment program. Branches
// reach their targets, a fragment return before the end reaches the epilog, and every operand
// keeps the back end's conventions.
TEST(SpvProgram, EveryCorpusProgramCompilesInTheBackEnd)
{
    LMCVARIDEX_CONTEXT context = LMCVaridexCreateContext(malloc, free, 0, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(context, nullptr);
    uint32_t branches = 0, epilogs = 0;
    for (const auto& [shader, form] : corpusModules()) {
        if (shader == "half_storage.comp" || shader == "subpass.frag")
            continue; // the lowering refuses the first's 16-bit members; the second reads a render
                      // pass's input attachments, which this request does not give
        const std::string file = shader + "." + form + ".spv";
        SCOPED_TRACE(file);
        Words w = loadSpv(corpus(file));
        Compiled compiled(w, corpusModel(shader), declaredLayout(w));
        Staged& s = compiled.s;
        std::vector<VARIDEX_INST*> list = s.program ? s.instructions() : std::vector<VARIDEX_INST*>{};
        if (list.empty()) {
            ADD_FAILURE() << s.step << " " << s.error;
            continue;
        }
        VARIDEX_INST label{}, ret{};
        label.eOpCode = VDXOP_LABEL;
        label.asSrc[0].eType = VDXREG_TYPE_LABEL;
        label.asSrc[0].uNum = VSC_MAIN_LABEL_NUM;
        label.psNext = list.front();
        ret.eOpCode = VDXOP_RET;
        VARIDEX_INST* first = list.front()->eOpCode == VDXOP_NOP ? &label : list.front();
        if (list.back()->eOpCode == VDXOP_NOP)
            list.back()->psNext = &ret;
        for (VARIDEX_INST* i : list) {
            branches += i->eOpCode == VDXOP_BRANCH;
            epilogs += i->eOpCode == VDXOP_BRANCH_TARGET && i->asSrc[0].uNum == 0xFFFFFFFEu;
        }
        VscTestClearFaults();
        HW_SHADER hw{};
        EXPECT_EQ(LMCVaridexCompileToHw(context, first, &s.program->sStaticConsts, &s.program->sParams, &hw), 0)
            << (VscTestRefusals().empty() ? "" : VscTestRefusals().back());
        LMCCleanupVaridexHw(context, &hw);
        list.back()->psNext = nullptr;
    }
    EXPECT_GT(branches, 0u);
    EXPECT_GT(epilogs, 0u);
    LMCVaridexDestroyContext(context);
}

// The work-group size from a specialised WorkgroupSize constant: the application's value wins
// over the default, and the other dimensions keep theirs.
TEST(SpvProgram, SpecialisedLocalSize)
{
    const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %x SpecId 0
OpDecorate %wg BuiltIn WorkgroupSize
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%v3 = OpTypeVector %uint 3
%x = OpSpecConstant %uint 8
%four = OpConstant %uint 4
%one = OpConstant %uint 1
%wg = OpSpecConstantComposite %v3 %x %four %one
%main = OpFunction %void None %fn
%e = OpLabel
OpReturn
OpFunctionEnd
)";
    Words w = assembled(text);
    for (uint32_t value : {0u, 16u}) {
        SCOPED_TRACE(value);
        Arena arena;
        const VkSpecializationMapEntry entry = {0, 0, 4};
        const VkSpecializationInfo info = {1, &entry, 4, &value};
        SPV_COMPILE_REQUEST r = programRequest(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, arena, nullptr, w);
        r.psSpecializationInfo = value ? &info : nullptr;
        Staged s(w, r);
        ASSERT_NE(s.program, nullptr) << s.step << " " << s.error;
        EXPECT_EQ(s.program->aui32LocalWorkGroupSize[0], value ? value : 8u);
        EXPECT_EQ(s.program->aui32LocalWorkGroupSize[1], 4u);
        EXPECT_EQ(s.program->aui32LocalWorkGroupSize[2], 1u);
        EXPECT_EQ(s.program->sLocalInvocationId.bPresent, 1);
    }
}

} // namespace
