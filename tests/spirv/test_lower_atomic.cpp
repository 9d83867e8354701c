// Barriers, atomics on buffers, shared memory and image texels, texel pointers and bit-field
// operations: each opcode lowered from a tiny module and checked for the exact call it makes,
// and the memory-semantics encoding of the back end.
#include "spv_lower_cases.h"

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

// A storage block { uint u; int i; float f }, a shared uint, r32ui, r32i, multisampled r32ui and
// texel-buffer storage images, and a subpass input.
const char* const kAnnotations = "OpDecorate %Sb BufferBlock\nOpMemberDecorate %Sb 0 Offset 0\n"
                                 "OpMemberDecorate %Sb 1 Offset 4\nOpMemberDecorate %Sb 2 Offset 8\n"
                                 "OpDecorate %sb DescriptorSet 0\nOpDecorate %sb Binding 0\n"
                                 "OpDecorate %uimg Binding 1\nOpDecorate %iimg Binding 2\n"
                                 "OpDecorate %msimg Binding 3\nOpDecorate %spimg Binding 4\n"
                                 "OpDecorate %spimg InputAttachmentIndex 0\n"
                                 "OpDecorate %bimg Binding 5\n";
// SPIR-V needs each type and constant defined before its first use, so the order of these lines
// matters: %Sb comes before %pSb, and %pSb before %sb. Ids such as %uint, %int and %i0 are used
// here without a definition, so the module around this text has to supply them. In the image types
// the last number, 2, marks an image used without a sampler, and the 1 just before it in %MsImg
// makes that one multisampled.
const char* const kDeclarations = R"(
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u72 = OpConstant %uint 72
%u4 = OpConstant %uint 4
%u8 = OpConstant %uint 8
%v3i = OpTypeVector %int 3
%Sb = OpTypeStruct %uint %int %float
%pSb = OpTypePointer Uniform %Sb
%sb = OpVariable %pSb Uniform
%pUu = OpTypePointer Uniform %uint
%pUi = OpTypePointer Uniform %int
%pUf = OpTypePointer Uniform %float
%pWu = OpTypePointer Workgroup %uint
%wu = OpVariable %pWu Workgroup
%UImg = OpTypeImage %uint 2D 0 0 0 2 R32ui
%IImg = OpTypeImage %int 2D 0 0 0 2 R32i
%MsImg = OpTypeImage %uint 2D 0 0 1 2 R32ui
%SpImg = OpTypeImage %float SubpassData 0 0 0 2 Unknown
%BImg = OpTypeImage %uint Buffer 0 0 0 2 R32ui
%pUImg = OpTypePointer UniformConstant %UImg
%pIImg = OpTypePointer UniformConstant %IImg
%pMsImg = OpTypePointer UniformConstant %MsImg
%pSpImg = OpTypePointer UniformConstant %SpImg
%pBImg = OpTypePointer UniformConstant %BImg
%uimg = OpVariable %pUImg UniformConstant
%iimg = OpVariable %pIImg UniformConstant
%msimg = OpVariable %pMsImg UniformConstant
%spimg = OpVariable %pSpImg UniformConstant
%bimg = OpVariable %pBImg UniformConstant
%pTu = OpTypePointer Image %uint
%pTi = OpTypePointer Image %int
%pTf = OpTypePointer Image %float
)";
// Pointers to the block's members, a 2D coordinate and a uvec2.
const char* const kSetup = "%pu = OpAccessChain %pUu %sb %i0\n%pi = OpAccessChain %pUi %sb %i1\n"
                           "%pf = OpAccessChain %pUf %sb %i2\n%c2 = OpCompositeConstruct %v2i %ia %ib\n"
                           "%x = OpCompositeConstruct %v2u %ua %ub\n";

// The setup goes ahead of the body because a SPIR-V value must be defined before it is used. Each
// body can therefore use %pu, %pi, %pf, %c2 and %x, and must not define those ids again. The case
// is returned by value, so callers can chain .fails() onto it.
LowerCase atomicCase(const std::string& name, const std::string& body, std::vector<std::string> patterns)
{
    // LLVM numbers unnamed values in order, so a setup change that produces another unnamed value
    // would shift the %3, %4 and later numbers written out in the image patterns below.
    return LowerCase(name, kSetup + body, std::move(patterns)).annotate(kAnnotations).declare(kDeclarations);
}

// The call of a memory atomic on the block's uint member.
std::string bufferCall(const std::string& result, const std::string& builtin, const std::string& arguments)
{
    // The number after _Z is the length of the builtin's name alone, without the type suffixes:
    // atomicAdd with "_ui:h" gives _Z9atomicAddpA2_ui_ui:h. The quote opened here is closed inside
    // `arguments`, which has to begin with the remaining suffixes and then carry the argument
    // list.
    return "%" + result + " = call i32 @\"_Z" + std::to_string(builtin.size()) + builtin + "pA2_ui" + arguments;
}

// Each entry becomes one test named after the case, so names must be unique and made of letters,
// digits and underscores. A case that should fail passes an empty pattern list and states its
// diagnostic through .fails().
std::vector<LowerCase> cases()
{
    // The pointer argument as it appears in each buffer call, opening parenthesis included; the
    // patterns append the other operands and the closing one. The digit after _I is the length of
    // the id that follows, so pu gives _I2pu, while r10 to r12 below are spelled _I3r10 to _I3r12.
    const std::string pu = "(i32 addrspace(11)* %_I2pupA2_ui";
    std::vector<LowerCase> c;
    // ---- barriers: the raw scope and semantics words -------------------------------------------
    c.push_back(atomicCase("ControlBarrier", "OpControlBarrier %u2 %u2 %u0\n",
                           {"  call void @\"_Z16__VLT_SPVBarrier_ui_ui_ui:h\"(i32 2, i32 2, i32 0)\n"}));
    // OpMemoryBarrier has no execution scope, yet the call takes three words, so the lowering puts
    // a constant 3 first and the instruction's own scope 1 and semantics 72 after it. The 72
    // (0x48) arrives unchanged; its translation to 0x40 is a separate step, checked in
    // MemorySemanticsEncoding.
    c.push_back(atomicCase("MemoryBarrierAddsDeviceScope", "OpMemoryBarrier %u1 %u72\n",
                           {"call void @\"_Z16__VLT_SPVBarrier_ui_ui_ui:h\"(i32 3, i32 1, i32 72)"}));

    // ---- memory atomics ------------------------------------------------------------------------
    c.push_back(atomicCase(
        "BufferAtomics",
        "%r1 = OpAtomicExchange %uint %pu %u1 %u0 %ua\n%r2 = OpAtomicCompareExchange %uint %pu %u1 %u0 %u0 %ua %ub\n"
        "%r3 = OpAtomicCompareExchangeWeak %uint %pu %u1 %u0 %u0 %ua %ub\n%r4 = OpAtomicIIncrement %uint %pu %u1 %u0\n"
        "%r5 = OpAtomicIDecrement %uint %pu %u1 %u0\n%r6 = OpAtomicIAdd %uint %pu %u1 %u0 %ua\n"
        "%r7 = OpAtomicISub %uint %pu %u1 %u0 %ua\n%r8 = OpAtomicUMin %uint %pu %u1 %u0 %ua\n"
        "%r9 = OpAtomicUMax %uint %pu %u1 %u0 %ua\n%r10 = OpAtomicAnd %uint %pu %u1 %u0 %ua\n"
        "%r11 = OpAtomicOr %uint %pu %u1 %u0 %ua\n%r12 = OpAtomicXor %uint %pu %u1 %u0 %ua\n",
        {bufferCall("_I2r1_ui", "atomicExchange", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         // the comparator (operand 5) before the value (operand 4)
         bufferCall("_I2r2_ui", "atomicCompSwap", "_ui_ui:h\"" + pu + ", i32 %_I2ub_ui, i32 %_I2ua_ui)"),
         bufferCall("_I2r3_ui", "atomicCompSwap", "_ui_ui:h\"" + pu + ", i32 %_I2ub_ui, i32 %_I2ua_ui)"),
         bufferCall("_I2r4_ui", "atomicCounterIncrement", ":h\"" + pu + ")"),
         bufferCall("_I2r5_ui", "atomicCounterDecrement", ":h\"" + pu + ")"),
         bufferCall("_I2r6_ui", "atomicAdd", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I2r7_ui", "atomicSub", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I2r8_ui", "atomicMin", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I2r9_ui", "atomicMax", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I3r10_ui", "atomicAnd", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I3r11_ui", "atomicOr", "_ui:h\"" + pu + ", i32 %_I2ua_ui)"),
         bufferCall("_I3r12_ui", "atomicXor", "_ui:h\"" + pu + ", i32 %_I2ua_ui)")}));
    // An LLVM i32 carries no sign, so the _i or _ui suffix alone tells a signed minimum from an
    // unsigned one. For -1 and 5 the signed minimum is -1, but read as unsigned the same bits are
    // 4294967295 and the minimum is 5.
    c.push_back(atomicCase("SignedMinMaxShareTheBuiltins",
                           "%r1 = OpAtomicSMin %int %pi %u1 %u0 %ia\n%r2 = OpAtomicSMax %int %pi %u1 %u0 %ia\n",
                           {"%_I2r1_i = call i32 @\"_Z9atomicMinpA2_i_i:h\"(i32 addrspace(11)* %_I2pipA2_i, i32 %_I2ia_i)",
                            "%_I2r2_i = call i32 @\"_Z9atomicMaxpA2_i_i:h\"(i32 addrspace(11)* %_I2pipA2_i, i32 "
                            "%_I2ia_i)"}));
    // A variable is named by its pointee type; loads and stores need no builtin.
    c.push_back(atomicCase("SharedMemoryAtomics",
                           "%r1 = OpAtomicIAdd %uint %wu %u2 %u0 %ua\n%r2 = OpAtomicCompareExchange %uint %wu %u2 %u0 "
                           "%u0 %ua %ub\n%l = OpAtomicLoad %uint %wu %u2 %u0\nOpAtomicStore %wu %u2 %u0 %ub\n",
                           {"%_I2r1_ui = call i32 @\"_Z9atomicAdd_ui_ui:h\"(i32 addrspace(6)* @_I4A6wu_ui, i32 %_I2ua_ui)",
                            "%_I2r2_ui = call i32 @\"_Z14atomicCompSwap_ui_ui_ui:h\"(i32 addrspace(6)* @_I4A6wu_ui, i32 "
                            "%_I2ub_ui, i32 %_I2ua_ui)",
                            "%_I1l_ui = load i32, i32 addrspace(6)* @_I4A6wu_ui",
                            "store i32 %_I2ub_ui, i32 addrspace(6)* @_I4A6wu_ui", "!atomicLoad", "!atomicStore"}));
    // An exchange does no arithmetic on the value, so a float element is accepted, and float shows
    // in the return type, the pointer and the value alike. The add in the next case is refused on
    // the same pointer.
    c.push_back(atomicCase("FloatExchange", "%r = OpAtomicExchange %float %pf %u1 %u0 %a\n",
                           {"%_I1r_f = call float @\"_Z14atomicExchangepA2_f_f:h\"(float addrspace(11)* %_I2pfpA2_f, "
                            "float %_I1a_f)"}));
    // The value %a is a float like the element, so the operand types agree and the element type
    // itself is what gets rejected.
    c.push_back(atomicCase("FloatAddFails", "%r = OpAtomicIAdd %float %pf %u1 %u0 %a\n", {})
                    .fails("atomic on an element of a type it does not take"));
    // Here the element is a uint, which an add does take, and the fault lies in the float value
    // %a. Together with the case above this keeps the two checks and their messages apart.
    c.push_back(atomicCase("ValueOfAnotherTypeFails", "%r = OpAtomicIAdd %uint %pu %u1 %u0 %a\n", {})
                    .fails("atomic operand of another type than the element"));
    // %u3 is a plain constant standing where the pointer belongs. The lowering has to tell it from
    // the result of an OpImageTexelPointer, which is a legal target for an atomic.
    c.push_back(atomicCase("IntegerThatIsNoTexelFails", "%r = OpAtomicIAdd %uint %u3 %u1 %u0 %ua\n", {})
                    .fails("atomic on an integer that is not an image texel|readSpv()"));

    // ---- image atomics through texel pointers --------------------------------------------------
    const std::string load = "%3 = load %image_uI2d*, %image_uI2d* addrspace(10)* @_I7A10uimg_uI2d";
    // The texel pointer makes no call of its own: its image and coordinate become the first
    // arguments of the atomic that uses it, and the image variable is loaded at that point. The
    // sample %u0 is dropped for a single-sampled image. The final i32 0 is an extra argument with
    // no suffix in the mangled name, so the name lists three types while the declaration has four
    // parameters.
    c.push_back(atomicCase("ImageAtomicAdd",
                           "%t = OpImageTexelPointer %pTu %uimg %c2 %u0\n%r = OpAtomicIAdd %uint %t %u1 %u0 %ua\n",
                           {load, "%_I1r_ui = call i32 @\"_Z14imageAtomicAdd_uI2d_iv2_ui:h\"(%image_uI2d* %3, <2 x i32> "
                                  "%_I2c2_iv2, i32 %_I2ua_ui, i32 0)", "declare i32 @\"_Z14imageAtomicAdd_uI2d_iv2_ui:h\""
                                                                              "(%image_uI2d*, <2 x i32>, i32, i32)"}));
    // Increments add the constant 1, named as an unsigned value even on a signed image.
    c.push_back(atomicCase("ImageIncrementAndDecrement",
                           "%t = OpImageTexelPointer %pTi %iimg %c2 %u0\n%r = OpAtomicIIncrement %int %t %u1 %u0\n"
                           "%s = OpAtomicIDecrement %int %t %u1 %u0\n",
                           {"%3 = load %image_iI2d*, %image_iI2d* addrspace(10)* @_I7A10iimg_iI2d",
                            "%_I1r_i = call i32 @\"_Z14imageAtomicAdd_iI2d_iv2_ui:h\"(%image_iI2d* %3, <2 x i32> "
                            "%_I2c2_iv2, i32 1, i32 0)",
                            "%4 = load %image_iI2d*",
                            "%_I1s_i = call i32 @\"_Z14imageAtomicSub_iI2d_iv2_ui:h\"(%image_iI2d* %4, <2 x i32> "
                            "%_I2c2_iv2, i32 1, i32 0)"}));
    // Each atomic loads the image again, which fixes the unnamed numbers: r1 uses %3, r2 uses %4,
    // and so on up to %11 for r9. The store then loads %12, and its call becomes %13 because
    // OpAtomicStore has no result id to name it after. As with buffers, the compare-exchange
    // passes the comparator %ub before the value %ua.
    c.push_back(atomicCase(
        "ImageAtomicsEveryBuiltin",
        "%t = OpImageTexelPointer %pTu %uimg %c2 %u0\n%r1 = OpAtomicExchange %uint %t %u1 %u0 %ua\n"
        "%r2 = OpAtomicCompareExchange %uint %t %u1 %u0 %u0 %ua %ub\n%r3 = OpAtomicISub %uint %t %u1 %u0 %ua\n"
        "%r4 = OpAtomicUMin %uint %t %u1 %u0 %ua\n%r5 = OpAtomicUMax %uint %t %u1 %u0 %ua\n"
        "%r6 = OpAtomicAnd %uint %t %u1 %u0 %ua\n%r7 = OpAtomicOr %uint %t %u1 %u0 %ua\n"
        "%r8 = OpAtomicXor %uint %t %u1 %u0 %ua\n%r9 = OpAtomicLoad %uint %t %u1 %u0\nOpAtomicStore %t %u1 %u0 %ub\n",
        {"%_I2r1_ui = call i32 @\"_Z19imageAtomicExchange_uI2d_iv2_ui:h\"(%image_uI2d* %3, <2 x i32> %_I2c2_iv2, "
         "i32 %_I2ua_ui, i32 0)",
         "%_I2r2_ui = call i32 @\"_Z19imageAtomicCompSwap_uI2d_iv2_ui_ui:h\"(%image_uI2d* %4, <2 x i32> %_I2c2_iv2, "
         "i32 %_I2ub_ui, i32 %_I2ua_ui, i32 0)",
         "@\"_Z14imageAtomicSub_uI2d_iv2_ui:h\"", "@\"_Z14imageAtomicMin_uI2d_iv2_ui:h\"",
         "@\"_Z14imageAtomicMax_uI2d_iv2_ui:h\"", "@\"_Z14imageAtomicAnd_uI2d_iv2_ui:h\"",
         "@\"_Z13imageAtomicOr_uI2d_iv2_ui:h\"", "@\"_Z14imageAtomicXor_uI2d_iv2_ui:h\"",
         "%_I2r9_ui = call i32 @\"_Z9imageLoad_uI2d_iv2:h\"(%image_uI2d* %11, <2 x i32> %_I2c2_iv2, i32 0)",
         // the store returns the element type too
         "%13 = call i32 @\"_Z10imageStore_uI2d_iv2_ui:h\"(%image_uI2d* %12, <2 x i32> %_I2c2_iv2, i32 %_I2ub_ui, "
         "i32 0)"}));
    // The sample goes between the coordinate and the value and adds a second _ui to the name.
    // Sample %ub and value %ua are different ids, so swapping them would break the pattern. The
    // closing i32 0 is still there, which shows that it is not the sample.
    c.push_back(atomicCase("MultisampledImageTakesTheSample",
                           "%t = OpImageTexelPointer %pTu %msimg %c2 %ub\n%r = OpAtomicIAdd %uint %t %u1 %u0 %ua\n",
                           {"%_I1r_ui = call i32 @\"_Z14imageAtomicAdd_uI2dMS_iv2_ui_ui:h\"(%image_uI2dMS* %3, <2 x i32> "
                            "%_I2c2_iv2, i32 %_I2ub_ui, i32 %_I2ua_ui, i32 0)"}));
    // A texel buffer has one dimension, so the coordinate is a bare i32 with suffix _i, where the
    // 2D images have <2 x i32> and _iv2.
    c.push_back(atomicCase("TexelBufferTakesAScalar",
                           "%t = OpImageTexelPointer %pTu %bimg %ia %u0\n%r = OpAtomicIAdd %uint %t %u1 %u0 %ua\n",
                           {"%_I1r_ui = call i32 @\"_Z14imageAtomicAdd_uIb_i_ui:h\"(%image_uIb* %3, i32 %_I2ia_i, i32 "
                            "%_I2ua_ui, i32 0)"}));
    // No atomic follows the pointer, so the error must come from lowering OpImageTexelPointer
    // itself. A 2D image needs two coordinates and %ia supplies one.
    c.push_back(atomicCase("TexelPointerWithScalarCoordinateInto2DFails",
                           "%t = OpImageTexelPointer %pTu %uimg %ia %u0\n", {})
                    .fails("texel pointer coordinate of the wrong shape"));
    // The coordinate has two components and %pTf matches the image's float type, which leaves the
    // subpass dimension as the reason for the refusal.
    c.push_back(atomicCase("TexelPointerIntoSubpassInputFails", "%t = OpImageTexelPointer %pTf %spimg %c2 %u0\n", {})
                    .fails("texel pointer into an image of a form without texel atomics"));

    // ---- bit fields ----------------------------------------------------------------------------
    c.push_back(atomicCase("BitFields",
                           "%e = OpBitFieldUExtract %v2u %x %u4 %u8\n%s = OpBitFieldSExtract %int %ia %u4 %u8\n"
                           "%i = OpBitFieldInsert %uint %ua %ub %u4 %u8\n%r = OpBitReverse %uint %ua\n"
                           "%n = OpBitCount %v2u %x\n",
                           {"%_I1e_uv2 = call <2 x i32> @__vlt.bitfield.uextract.v2i32(<2 x i32> %_I1x_uv2, i32 4, i32 8)",
                            "%_I1s_i = call i32 @__vlt.bitfield.sextract.i32(i32 %_I2ia_i, i32 4, i32 8)",
                            "%_I1i_ui = call i32 @__vlt.bitfield.insert.i32(i32 %_I2ua_ui, i32 %_I2ub_ui, i32 4, i32 8)",
                            "%_I1r_ui = call i32 @llvm.bitreverse.i32(i32 %_I2ua_ui)",
                            "%_I1n_uv2 = call <2 x i32> @llvm.ctpop.v2i32(<2 x i32> %_I1x_uv2)"}));
    // llvm.bitreverse is defined for integers and integer vectors only, so a float operand has to
    // end in a diagnostic and not in a malformed intrinsic call.
    c.push_back(atomicCase("BitReverseOfAFloatFails", "%r = OpBitReverse %float %a\n", {})
                    .fails("target operation not available for these types"));
    return c;
}

// The fixture holds no state; it exists to give the test body access to its LowerCase through
// GetParam().
class LowerAtomic : public ::testing::TestWithParam<LowerCase> {};

// caseWords turns the case into SPIR-V words, and expectLowering receives them next to the case,
// which still carries the patterns or the expected error.
TEST_P(LowerAtomic, MakesItsIR)
{
    expectLowering(GetParam(), caseWords(GetParam()));
}

// The lambda puts the case name into the test name, as in
// Opcodes/LowerAtomic.MakesItsIR/BufferAtomics, so one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Opcodes, LowerAtomic, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LowerCase>& info) { return info.param.name; });

// The attribute stops LLVM passes from cloning the call, for instance into two branches, where
// invocations that should meet at one barrier would wait at different ones.
TEST(LowerBarrier, DeclarationIsNoDuplicate)
{
    // The name and patterns stay empty because the module is inspected directly and expectLowering
    // is not involved.
    Lowered l(assembled(caseModuleText(atomicCase("", "OpControlBarrier %u2 %u2 %u0\n", {}))));
    ASSERT_TRUE(l.ok) << l.error;
    llvm::Function* barrier = l.module()->getFunction("_Z16__VLT_SPVBarrier_ui_ui_ui:h");
    ASSERT_NE(barrier, nullptr);
    EXPECT_TRUE(barrier->hasFnAttribute(llvm::Attribute::NoDuplicate));
    // If the barrier were marked as not returning, the optimizer could delete the code after it as
    // unreachable.
    EXPECT_FALSE(barrier->hasFnAttribute(llvm::Attribute::NoReturn));
}

TEST(LowerBarrier, MemorySemanticsEncoding)
{
    // The bits translate one by one and are then combined. Bits 0x2, 0x4 and 0x10 move to 0x8,
    // 0x10 and 0x4, bits 0x40 to 0x800 stay in place, and the others tested contribute nothing. So
    // 0x106 becomes 0x100 + 0x10 + 0x8 = 0x118, and all bits set gives 0xFC0 + 0x1C = 0xFDC.
    const std::vector<std::pair<uint32_t, uint32_t>> table = {
        {0x0, 0x0},     {0x2, 0x8},     {0x4, 0x10},   {0x8, 0x0},    {0x10, 0x4},   {0x48, 0x40},
        {0x40, 0x40},   {0x80, 0x80},   {0x100, 0x100}, {0x200, 0x200}, {0x400, 0x400}, {0x800, 0x800},
        {0x1, 0x0},     {0x20, 0x0},    {0x1000, 0x0}, {0x106, 0x118}, {0xFFFFFFFF, 0xFDC},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed hex input tells
    // which row failed.
    for (const auto& entry : table)
        EXPECT_EQ(GetVDXGenMemorySemantics(entry.first), entry.second) << std::hex << entry.first;
}

} // namespace
