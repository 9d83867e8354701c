// Image operations: every sampling, fetch and gather opcode, texel buffers, storage-image reads
// and writes, subpass reads and the image queries, each lowered from a tiny module and checked
// for the exact builtin call (name, argument order and types) and the coordinate it is given;
// and the forms the target cannot take, each failing the compile.
#include "spv_lower_cases.h"

#include "core/descriptor.h"

#include <llvm/IR/Instructions.h>

#include <gtest/gtest.h>

using namespace spvtest;

namespace {

// Sampled images of every dimension (s1, s2, s2a, s3, sc, sca, depth 2D, depth 2D array, depth
// cube array, texel buffer), a separate 2D texture, storage images (2D rgba32f, int texel
// buffer, arrayed cube), a multisampled texture, a subpass input and a multisampled one.
const char* const kAnnotations = "OpDecorate %sp InputAttachmentIndex 0\nOpDecorate %spms InputAttachmentIndex 0\n"
                                 "OpDecorate %stoca DescriptorSet 0\nOpDecorate %stoca Binding 0\n";
// OpTypeImage lists the sampled type, dimension, depth, arrayed, multisampled, sampled and format
// in that order. %I2AD with "2D 1 1 0 1" is therefore a depth 2D array for use with a sampler, and
// a sampled value of 2 marks a storage image or subpass input. Base ids such as %float, %v2i and
// %i1 are used here without being declared, so the surrounding module has to supply them first.
// %zero2 and %one2 are the accepted and the refused subpass offset.
const char* const kDeclarations = R"(
%v3i = OpTypeVector %int 3
%I1 = OpTypeImage %float 1D 0 0 0 1 Unknown
%I2 = OpTypeImage %float 2D 0 0 0 1 Unknown
%I2A = OpTypeImage %float 2D 0 1 0 1 Unknown
%I3 = OpTypeImage %float 3D 0 0 0 1 Unknown
%IC = OpTypeImage %float Cube 0 0 0 1 Unknown
%ICA = OpTypeImage %float Cube 0 1 0 1 Unknown
%I2D = OpTypeImage %float 2D 1 0 0 1 Unknown
%I2AD = OpTypeImage %float 2D 1 1 0 1 Unknown
%ICAD = OpTypeImage %float Cube 1 1 0 1 Unknown
%IB = OpTypeImage %float Buffer 0 0 0 1 Unknown
%IMS = OpTypeImage %float 2D 0 0 1 1 Unknown
%Sto = OpTypeImage %float 2D 0 0 0 2 Rgba32f
%StoB = OpTypeImage %int Buffer 0 0 0 2 R32i
%StoCA = OpTypeImage %float Cube 0 1 0 2 Rgba32f
%Sp = OpTypeImage %float SubpassData 0 0 0 2 Unknown
%SpMS = OpTypeImage %float SubpassData 0 0 1 2 Unknown
%S1 = OpTypeSampledImage %I1
%S2 = OpTypeSampledImage %I2
%S2A = OpTypeSampledImage %I2A
%S3 = OpTypeSampledImage %I3
%SC = OpTypeSampledImage %IC
%SCA = OpTypeSampledImage %ICA
%S2D = OpTypeSampledImage %I2D
%S2AD = OpTypeSampledImage %I2AD
%SCAD = OpTypeSampledImage %ICAD
%SB = OpTypeSampledImage %IB
%pS1 = OpTypePointer UniformConstant %S1
%pS2 = OpTypePointer UniformConstant %S2
%pS2A = OpTypePointer UniformConstant %S2A
%pS3 = OpTypePointer UniformConstant %S3
%pSC = OpTypePointer UniformConstant %SC
%pSCA = OpTypePointer UniformConstant %SCA
%pS2D = OpTypePointer UniformConstant %S2D
%pS2AD = OpTypePointer UniformConstant %S2AD
%pSCAD = OpTypePointer UniformConstant %SCAD
%pSB = OpTypePointer UniformConstant %SB
%pI2 = OpTypePointer UniformConstant %I2
%pIMS = OpTypePointer UniformConstant %IMS
%pSto = OpTypePointer UniformConstant %Sto
%pStoB = OpTypePointer UniformConstant %StoB
%pStoCA = OpTypePointer UniformConstant %StoCA
%pSp = OpTypePointer UniformConstant %Sp
%pSpMS = OpTypePointer UniformConstant %SpMS
%s1 = OpVariable %pS1 UniformConstant
%s2 = OpVariable %pS2 UniformConstant
%s2a = OpVariable %pS2A UniformConstant
%s3 = OpVariable %pS3 UniformConstant
%sc = OpVariable %pSC UniformConstant
%sca = OpVariable %pSCA UniformConstant
%s2d = OpVariable %pS2D UniformConstant
%s2ad = OpVariable %pS2AD UniformConstant
%scad = OpVariable %pSCAD UniformConstant
%sb = OpVariable %pSB UniformConstant
%tex = OpVariable %pI2 UniformConstant
%ms = OpVariable %pIMS UniformConstant
%sto = OpVariable %pSto UniformConstant
%stob = OpVariable %pStoB UniformConstant
%stoca = OpVariable %pStoCA UniformConstant
%sp = OpVariable %pSp UniformConstant
%spms = OpVariable %pSpMS UniformConstant
%off = OpConstantComposite %v2i %i1 %i2
%zero2 = OpConstantComposite %v2i %i0 %i0
%one2 = OpConstantComposite %v2i %i1 %i0
)";
// Coordinates: float vectors of 2, 3 and 4 lanes, an ivec2, an ivec4 texel.
const char* const kSetup = "%cf2 = OpVectorShuffle %v2f %va %va 0 1\n%cf3 = OpVectorShuffle %v3f %va %va 0 1 2\n"
                           "%ci2 = OpCompositeConstruct %v2i %ia %ib\n"
                           "%ti4 = OpCompositeConstruct %v4i %ia %ib %ia %ib\n";

// Builds one case from a body that may use the variables and coordinates above. In the patterns a
// value's name carries the length of its id, the id and its type: %_I3cf2_v2 is %cf2 as a float
// pair. A global also has its address space, so %sto in space 10 becomes @_I6A10sto_I2d. Unnamed
// values are numbered in order of appearance, so an instruction added to kSetup can shift the %5
// that many patterns start from.
LowerCase imageCase(const std::string& name, const std::string& body, std::vector<std::string> patterns)
{
    // kSetup goes in front because the bodies use its ids, and SPIR-V needs an id defined before
    // its use within a block. A body must not define %cf2, %cf3, %ci2 or %ti4 again.
    return LowerCase(name, kSetup + body, std::move(patterns)).annotate(kAnnotations).declare(kDeclarations);
}

// A case without .fails gives the text its lowering must contain; a case with .fails leaves the
// patterns empty and gives part of the error instead. The names become test names, so each has to
// be unique and made of letters and digits.
std::vector<LowerCase> cases()
{
    std::vector<LowerCase> c;
    // ---- sampling ------------------------------------------------------------------------------
    c.push_back(imageCase("ImplicitLodWithBias", "%si = OpLoad %S2 %s2\n%r = OpImageSampleImplicitLod %v4f %si %cf2 Bias %a\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z7texture_s2d_v2_f:h\"(%sampler_s2d* %_I2si_s2d, <2 x float> "
                           "%_I3cf2_v2, float %_I1a_f)"}));
    // The coordinate grows with the image: one float for 1D, three for 3D and for a cube's
    // direction, four for a cube array, whose last lane is the layer. With no image operands the
    // builtin's name ends at the coordinate's type.
    c.push_back(imageCase("EveryDimension",
                          "%l1 = OpLoad %S1 %s1\n%r1 = OpImageSampleImplicitLod %v4f %l1 %a\n"
                          "%l3 = OpLoad %S3 %s3\n%r3 = OpImageSampleImplicitLod %v4f %l3 %cf3\n"
                          "%lc = OpLoad %SC %sc\n%rc = OpImageSampleImplicitLod %v4f %lc %cf3\n"
                          "%lca = OpLoad %SCA %sca\n%rca = OpImageSampleImplicitLod %v4f %lca %va\n",
                          {"call <4 x float> @\"_Z7texture_s1d_f:h\"(%sampler_s1d* %_I2l1_s1d, float %_I1a_f)",
                           "call <4 x float> @\"_Z7texture_s3d_v3:h\"(%sampler_s3d* %_I2l3_s3d, <3 x float> %_I3cf3_v3)",
                           "call <4 x float> @\"_Z7texture_sc_v3:h\"(%sampler_sc* %_I2lc_sc, <3 x float> %_I3cf3_v3)",
                           "call <4 x float> @\"_Z7texture_scA_v4:h\"(%sampler_scA* %_I3lca_scA, <4 x float> "
                           "%_I2va_v4)"}));
    // The offset comes before the lod, whatever their order in the instruction.
    c.push_back(imageCase("ExplicitLodWithConstOffsetOn2DArray",
                          "%si = OpLoad %S2A %s2a\n%r = OpImageSampleExplicitLod %v4f %si %cf3 Lod|ConstOffset %a %off\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z16textureLodOffset_s2dA_v3_iv2_f:h\"(%sampler_s2dA* "
                           "%_I2si_s2dA, <3 x float> %_I3cf3_v3, <2 x i32> <i32 1, i32 2>, float %_I1a_f)"}));
    // Grad selects textureGrad, and its two derivatives follow the coordinate as vectors of the
    // image's two dimensions. No lod is passed, since the derivatives determine it.
    c.push_back(imageCase("ExplicitGrad",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleExplicitLod %v4f %si %cf2 Grad %cf2 %cf2\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z11textureGrad_s2d_v2_v2_v2:h\"(%sampler_s2d* %_I2si_s2d, <2 "
                           "x float> %_I3cf2_v2, <2 x float> %_I3cf2_v2, <2 x float> %_I3cf2_v2)"}));
    // The fetch builtin takes its coordinate as floats, so the signed integers go through sitofp.
    // A fetch without a Lod operand still passes one, the constant 0.0. %tex has no sampler of its
    // own, yet the call takes the same %sampler_s2d type as a sampled image.
    c.push_back(imageCase("FetchWithoutLodConvertsTheCoordinate",
                          "%ti = OpLoad %I2 %tex\n%r = OpImageFetch %v4f %ti %ci2\n",
                          {"%5 = sitofp <2 x i32> %_I3ci2_iv2 to <2 x float>",
                           "%_I1r_v4 = call <4 x float> @\"_Z10texelFetch_s2d_v2_f:h\"(%sampler_s2d* %_I2ti_s2d, <2 x "
                           "float> %5, float 0.000000e+00)"}));
    // The conversion follows the signedness of the SPIR-V type: after the bitcast to %v2u the
    // coordinate is converted with uitofp, while the signed lod %ia uses sitofp. The bitcast
    // leaves no instruction of its own, so the operand keeps the name of %ci2.
    c.push_back(imageCase("FetchWithLodAndOffset",
                          "%ti = OpLoad %I2 %tex\n%uc = OpBitcast %v2u %ci2\n%r = OpImageFetch %v4f %ti %uc Lod|Offset %ia %off\n",
                          {"%5 = uitofp <2 x i32> %_I3ci2_iv2 to <2 x float>", "%6 = sitofp i32 %_I2ia_i to float",
                           "%_I1r_v4 = call <4 x float> @\"_Z16texelFetchOffset_s2d_v2_iv2_f:h\"(%sampler_s2d* "
                           "%_I2ti_s2d, <2 x float> %5, <2 x i32> <i32 1, i32 2>, float %6)"}));
    // A texel buffer is addressed as rows of 8192 texels: the low 13 bits of the index give the
    // column and the rest give the row. Index 10000 becomes column 1808, row 1. The pair stays
    // integer here, unlike the coordinate of a 2D fetch. No buffer size is loaded; the request
    // with robust access further down is what adds that.
    c.push_back(imageCase("FetchFromTexelBuffer", "%bi = OpLoad %SB %sb\n%img = OpImage %IB %bi\n%r = OpImageFetch %v4f %img %ia\n",
                          {"%5 = and i32 %_I2ia_i, 8191", "%6 = lshr i32 %_I2ia_i, 13",
                           "%7 = insertelement <2 x i32> undef, i32 %5, i32 0", "%8 = insertelement <2 x i32> %7, i32 %6, i32 1",
                           "%_I1r_v4 = call <4 x float> @\"_Z10texelFetch_sb_iv2_f:h\"(%sampler_sb* %", "<2 x i32> %8, float "
                                                                                                        "0.000000e+00)",
                           "!ConstBufferLoad"}));
    // (s, t, q) becomes (s, t, q, q); the reference is divided by q and placed in lane 2.
    c.push_back(imageCase("ProjDrefImplicitLodOnDepth",
                          "%si = OpLoad %S2D %s2d\n%r = OpImageSampleProjDrefImplicitLod %float %si %cf3 %b\n",
                          {"%5 = shufflevector <3 x float> %_I3cf3_v3, <3 x float> undef, <4 x i32> <i32 0, i32 1, i32 "
                           "2, i32 2>",
                           "%6 = extractelement <4 x float> %5, i32 3", "%7 = fdiv float %_I1b_f, %6",
                           "%8 = shufflevector <4 x float> %5, <4 x float> undef, <4 x i32> <i32 0, i32 1, i32 4, i32 3>",
                           "%9 = insertelement <4 x float> %8, float %7, i32 2",
                           "%_I1r_f = call float @\"_Z11textureProj_s2dS_v4_f:h\"(%sampler_s2dS* %_I2si_s2dS, <4 x "
                           "float> %9, float %7)"}));
    // The projective form is accepted on an image not declared as depth: the call has the same
    // shape as the depth one, with s2d in place of s2dS. The form without projection is refused on
    // the same image, as DrefOnNonDepthFails shows.
    c.push_back(imageCase("ProjDrefImplicitLodOnNonDepthIsLowered",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleProjDrefImplicitLod %float %si %cf3 %b\n",
                          {"call float @\"_Z11textureProj_s2d_v4_f:h\""}));
    // The coordinate (s, t, layer) is widened to four lanes, where mask index 3 picks an undefined
    // lane, and the reference then fills that lane. The reference is passed a second time as the
    // last argument, after the lod.
    c.push_back(imageCase("DrefOnDepthArray",
                          "%si = OpLoad %S2AD %s2ad\n%r = OpImageSampleDrefExplicitLod %float %si %cf3 %b Lod %a\n",
                          {"%5 = shufflevector <3 x float> %_I3cf3_v3, <3 x float> undef, <4 x i32> <i32 0, i32 1, i32 "
                           "2, i32 3>",
                           "%6 = insertelement <4 x float> %5, float %_I1b_f, i32 3",
                           "%_I1r_f = call float @\"_Z10textureLod_s2dAS_v4_f_f:h\"(%sampler_s2dAS* %_I2si_s2dAS, <4 x "
                           "float> %6, float %_I1a_f, float %_I1b_f)"}));
    // %va already has four lanes, so the projective coordinate needs no widening. The offset comes
    // after the two derivatives here, whereas with a lod it comes before it.
    c.push_back(imageCase("ProjGradOffset",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleProjExplicitLod %v4f %si %va Grad|ConstOffset %cf2 "
                          "%cf2 %off\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z21textureProjGradOffset_s2d_v4_v2_v2_iv2:h\"(%sampler_s2d* "
                           "%_I2si_s2d, <4 x float> %_I2va_v4, <2 x float> %_I3cf2_v2, <2 x float> %_I3cf2_v2, <2 x "
                           "i32> <i32 1, i32 2>)"}));
    // The component is an index from zero, so 1 gathers the second channel of the four texels. It
    // is passed as an integer after the coordinate.
    c.push_back(imageCase("GatherWithComponent", "%si = OpLoad %S2 %s2\n%r = OpImageGather %v4f %si %cf2 %i1\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z13textureGather_s2d_v2_i:h\"(%sampler_s2d* %_I2si_s2d, <2 x "
                           "float> %_I3cf2_v2, i32 1)"}));
    // With no layer in the coordinate, (s, t) becomes (s, t, reference): mask index 2 picks an
    // undefined lane, which the insert then fills. As in the other depth calls, the reference is
    // also the last argument. It stands where a plain gather has its component, which the f in the
    // builtin's name tells apart from an i.
    c.push_back(imageCase("DrefGather", "%si = OpLoad %S2D %s2d\n%r = OpImageDrefGather %v4f %si %cf2 %b\n",
                          {"%5 = shufflevector <2 x float> %_I3cf2_v2, <2 x float> undef, <3 x i32> <i32 0, i32 1, i32 2>",
                           "%6 = insertelement <3 x float> %5, float %_I1b_f, i32 2",
                           "%_I1r_v4 = call <4 x float> @\"_Z13textureGather_s2dS_v3_f:h\"(%sampler_s2dS* %_I2si_s2dS, "
                           "<3 x float> %6, float %_I1b_f)"}));
    // Forms the builtins cannot take.
    c.push_back(imageCase("DrefOnCubeArrayDepthFails",
                          "%si = OpLoad %SCAD %scad\n%r = OpImageSampleDrefImplicitLod %float %si %va %b\n", {})
                    .fails("no lane for the reference"));
    // The instruction itself is well formed and %cf2 is long enough for a 2D image. The refusal
    // comes from the image type, which is not declared as depth.
    c.push_back(imageCase("DrefOnNonDepthFails", "%si = OpLoad %S2 %s2\n%r = OpImageSampleDrefImplicitLod %float %si %cf2 %b\n",
                          {})
                    .fails("its variant does not take"));
    // An explicit lod belongs to the ExplicitLod opcodes; the implicit ones may take a Bias, as in
    // the first case.
    c.push_back(imageCase("ImplicitLodWithLodFails",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleImplicitLod %v4f %si %cf2 Lod %a\n", {})
                    .fails("its variant does not take"));
    // Lod and Grad both fix the level, so an instruction may carry one of them but not both. The
    // operands follow the order of the mask bits: the lod first, then the two derivatives.
    c.push_back(imageCase("ExplicitLodWithLodAndGradFails",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleExplicitLod %v4f %si %cf2 Lod|Grad %a %cf2 %cf2\n", {})
                    .fails("its variant does not take"));
    // MinLod is refused as an operand, with a different message from the cases above, where each
    // operand is known but does not suit the opcode.
    c.push_back(imageCase("MinLodFails", "%si = OpLoad %S2 %s2\n%r = OpImageSampleImplicitLod %v4f %si %cf2 MinLod %a\n", {})
                    .fails("image operands the sampling builtins do not take"));
    // ConstOffsets needs a constant array of four offsets. It is declared in a second call because
    // it builds on %off, so these lines have to come after kDeclarations in the module.
    c.push_back(imageCase("ConstOffsetsFails",
                          "%si = OpLoad %S2 %s2\n%r = OpImageGather %v4f %si %cf2 %i0 ConstOffsets %offs\n", {})
                    .declare("%arr4 = OpTypeArray %v2i %i4\n%offs = OpConstantComposite %arr4 %off %off %off %off\n")
                    .fails("image operands the sampling builtins do not take"));
    // A multisampled image is read one sample at a time: its index is the fetch's last argument,
    // where other fetches take their lod.
    c.push_back(imageCase("FetchOfASample", "%mi = OpLoad %IMS %ms\n%r = OpImageFetch %v4f %mi %ci2 Sample %ia\n",
                          {"%5 = sitofp <2 x i32> %_I3ci2_iv2 to <2 x float>",
                           "%_I1r_v4 = call <4 x float> @\"_Z10texelFetch_s2dMS_v2_i:h\"(%sampler_s2dMS* %_I2mi_s2dMS, "
                           "<2 x float> %5, i32 %_I2ia_i)"}));
    // A missing sample index is an error, while a missing lod on a single-sampled fetch is taken
    // as 0.0.
    c.push_back(imageCase("FetchOfAMultisampledImageWithoutASampleFails",
                          "%mi = OpLoad %IMS %ms\n%r = OpImageFetch %v4f %mi %ci2\n", {})
                    .fails("read of a multisampled image other than a fetch of one sample"));
    // The sample index alone would be accepted; it is the offset beside it that makes the fetch
    // fail. The offset is listed first because its mask bit is the lower one.
    c.push_back(imageCase("FetchOfASampleWithAnOffsetFails",
                          "%mi = OpLoad %IMS %ms\n%r = OpImageFetch %v4f %mi %ci2 ConstOffset|Sample %off %i1\n", {})
                    .fails("read of a multisampled image other than a fetch of one sample"));
    // The reverse mismatch: the last argument of a single-sampled fetch is its lod, so a sample
    // index has no place in the call.
    c.push_back(imageCase("SampleIndexOnASingleSampledImageFails",
                          "%ti = OpLoad %I2 %tex\n%r = OpImageFetch %v4f %ti %ci2 Sample %i1\n", {})
                    .fails("sample index on an image that is not multisampled"));
    // A 2D array needs three lanes, (s, t, layer), and %cf2 has two. The lowering fails instead of
    // filling in a layer.
    c.push_back(imageCase("ShortCoordinateFails", "%si = OpLoad %S2A %s2a\n%r = OpImageSampleImplicitLod %v4f %si %cf2\n", {})
                    .fails("fewer components than the image needs"));
    // Integers are converted to floats for fetches, as in the fetch cases above, but not for
    // sampling, where SPIR-V asks for a floating-point coordinate.
    c.push_back(imageCase("IntegerCoordinateForSamplingFails",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleImplicitLod %v4f %si %ci2\n", {})
                    .fails("coordinate of the wrong kind"));
    // A 2D image takes an offset of two integers, such as %off, and %i1 is a single one.
    c.push_back(imageCase("OffsetOfTheWrongSizeFails",
                          "%si = OpLoad %S2 %s2\n%r = OpImageSampleImplicitLod %v4f %si %cf2 ConstOffset %i1\n", {})
                    .fails("offset that does not fit the image"));

    // ---- storage images --------------------------------------------------------------------------
    c.push_back(imageCase("StorageImageRead", "%im = OpLoad %Sto %sto\n%r = OpImageRead %v4f %im %ci2\n",
                          {"%_I1r_v4 = call <4 x float> @\"_Z9imageLoad_I2d_iv2:h\"(%image_I2d* %_I2im_I2d, <2 x i32> "
                           "%_I3ci2_iv2, i32 0)",
                           "declare <4 x float> @\"_Z9imageLoad_I2d_iv2:h\"(%image_I2d*, <2 x i32>, i32)"}));
    // A write splits its index the same way as the texel buffer fetch: index 8193 is column 1, row
    // 1. The texel follows the coordinate, and its type is part of the builtin's name, so an
    // integer image gets the iv4 form.
    c.push_back(imageCase("TexelBufferWrite", "%im = OpLoad %StoB %stob\nOpImageWrite %im %ia %ti4\n",
                          {"%5 = and i32 %_I2ia_i, 8191", "%6 = lshr i32 %_I2ia_i, 13",
                           "call void @\"_Z10imageStore_iIb_iv2_iv4:h\"(%image_iIb* %_I2im_iIb, <2 x i32> %8, <4 x i32> "
                           "%_I3ti4_iv4, i32 0)"}));
    // The storage-image calls have arguments for the coordinate and, in a write, the texel, but
    // none for an offset. The operand is refused so that it cannot be dropped silently.
    c.push_back(imageCase("ReadWithImageOperandsFails",
                          "%im = OpLoad %Sto %sto\n%r = OpImageRead %v4f %im %ci2 ConstOffset %off\n", {})
                    .fails("image operands on a storage-image read or write"));
    // Subpass inputs are declared with the same sampled value, 2, as storage images, so the write
    // has to be told apart by its SubpassData dimension.
    c.push_back(imageCase("WriteToSubpassInputFails", "%im = OpLoad %Sp %sp\nOpImageWrite %im %zero2 %va\n", {})
                    .fails("write to a subpass input"));
    // How a subpass input is read depends on its attachment's entry in the request, so without one
    // there is no default to fall back on. SubpassReads below supplies the entry.
    c.push_back(imageCase("SubpassReadWithoutAttachmentsFails", "%im = OpLoad %Sp %sp\n%r = OpImageRead %v4f %im %zero2\n", {})
                    .fails("subpass input whose attachment the request does not describe"));
    // A multisampled subpass input is read one sample at a time, by a 32-bit index; a
    // single-sampled one takes no sample.
    c.push_back(imageCase("MultisampledSubpassReadWithoutASampleFails",
                          "%im = OpLoad %SpMS %spms\n%r = OpImageRead %v4f %im %zero2\n", {})
                    .fails("read of a multisampled subpass input other than of one sample by a 32-bit index"));
    // The operand is present but is a float. The index has to be an integer of 32 bits, and no
    // conversion is made.
    c.push_back(imageCase("MultisampledSubpassReadByAFloatFails",
                          "%im = OpLoad %SpMS %spms\n%r = OpImageRead %v4f %im %zero2 Sample %a\n", {})
                    .fails("read of a multisampled subpass input other than of one sample by a 32-bit index"));
    // The sample index is valid here, so the compile gets past that check and stops at the
    // attachment, which the request does not describe.
    c.push_back(imageCase("MultisampledSubpassReadWithoutAttachmentsFails",
                          "%im = OpLoad %SpMS %spms\n%r = OpImageRead %v4f %im %zero2 Sample %ia\n", {})
                    .fails("subpass input whose attachment the request does not describe"));
    // The request has no attachment entry here either, but the error names the operand, so the
    // operand check comes first.
    c.push_back(imageCase("SampleOfASingleSampledSubpassInputFails",
                          "%im = OpLoad %Sp %sp\n%r = OpImageRead %v4f %im %zero2 Sample %ia\n", {})
                    .fails("image operands on a storage-image read or write"));

    // ---- queries -------------------------------------------------------------------------------------
    c.push_back(imageCase("QuerySize", "%im = OpLoad %Sto %sto\n%r = OpImageQuerySize %v2i %im\n",
                          {"%5 = call <4 x i32> @__VLT_GetImageState._I2d(%image_I2d* addrspace(10)* @_I6A10sto_I2d)",
                           "%6 = extractelement <4 x i32> %5, i32 3",
                           "%7 = call i32 @__vlt.bitfield.uextract.i32(i32 %6, i32 28, i32 4)",
                           "%_I1r_iv2 = call <2 x i32> @__VLT_SampleDim._I2d_ui_ui(%image_I2d* addrspace(10)* "
                           "@_I6A10sto_I2d, i32 %7, i32 0)"}));
    // The level asked for is added to the four-bit field at bit 28 of the image's state: a field
    // of 3 and a lod of 2 ask for the size of level 5. The query takes the address of the variable
    // in address space 10, not the loaded image.
    c.push_back(imageCase("QuerySizeLodAddsTheLevel", "%ti = OpLoad %I2 %tex\n%r = OpImageQuerySizeLod %v2i %ti %i2\n",
                          {"%7 = call i32 @__vlt.bitfield.uextract.i32(i32 %6, i32 28, i32 4)", "%8 = add i32 %7, 2",
                           "%_I1r_iv2 = call <2 x i32> @__VLT_SampleDim._s2d_ui_ui(%sampler_s2d* addrspace(10)* "
                           "@_I6A10tex_s2d, i32 %8, i32 0)"}));
    // Each field read calls for the state again.
    c.push_back(imageCase("QueryLevelsAndTwoStateReads",
                          "%ti = OpLoad %I2 %tex\n%r = OpImageQueryLevels %int %ti\n%s = OpImageQueryLevels %int %ti\n",
                          {"%5 = call <4 x i32> @__VLT_GetImageState._s2d(", "%6 = extractelement <4 x i32> %5, i32 2",
                           "%7 = call i32 @__vlt.bitfield.uextract.i32(i32 %6, i32 0, i32 4)",
                           "%8 = call <4 x i32> @__VLT_GetImageState._s2d(", "%9 = extractelement <4 x i32> %8, i32 2"}));
    // The state holds the base-two logarithm of the sample count in two bits, so the shift turns
    // field values 0 to 3 into 1, 2, 4 or 8 samples.
    c.push_back(imageCase("QuerySamples", "%mi = OpLoad %IMS %ms\n%r = OpImageQuerySamples %int %mi\n",
                          {"%5 = call <4 x i32> @__VLT_GetImageState._s2dMS(%sampler_s2dMS* addrspace(10)* @_I5A10ms_s2dMS)",
                           "%6 = extractelement <4 x i32> %5, i32 1",
                           "%7 = call i32 @__vlt.bitfield.uextract.i32(i32 %6, i32 30, i32 2)", "%8 = shl i32 1, %7"}));
    // A single-sampled image gives an error and not a count of 1.
    c.push_back(imageCase("QuerySamplesOfSingleSampledFails", "%ti = OpLoad %I2 %tex\n%r = OpImageQuerySamples %int %ti\n", {})
                    .fails("sample count query of an image that is not multisampled"));
    // Although the body loads %si, the call takes the address of the variable, as the size queries
    // do. The result is a pair of floats.
    c.push_back(imageCase("QueryLod", "%si = OpLoad %S2 %s2\n%r = OpImageQueryLod %v2f %si %cf2\n",
                          {"%_I1r_v2 = call <2 x float> @__VLT_SampleLOD._s2d_v2(%sampler_s2d* addrspace(10)* "
                           "@_I5A10s2_s2d, <2 x float> %_I3cf2_v2)"}));
    return c;
}

// The fixture holds no state. Each case is a test of its own, so one failed lowering does not hide
// the others.
class LowerImage : public ::testing::TestWithParam<LowerCase> {};

TEST_P(LowerImage, MakesItsCall)
{
    // The module's words are built from the same case that holds the expectations, so the two
    // cannot drift apart.
    expectLowering(GetParam(), caseWords(GetParam()));
}

// The list is built while the tests are being registered, before any of them runs. The name
// function makes the case's name the last part of the test's name, and GoogleTest rejects names
// that are repeated or hold other characters than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Opcodes, LowerImage, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LowerCase>& info) { return info.param.name; });

// ---- what depends on the request -------------------------------------------------------------------

std::string lowerWith(const std::string& body, const SPV_COMPILE_REQUEST& request, bool* ok, std::string* error,
                      std::vector<SpvModule::DriverConstant>* constants = nullptr)
{
    // The case is used just for its module text, so its name and patterns stay empty and the
    // caller checks the result. ok and error are written on success and on failure alike, which
    // lets a test reuse the same variables for several compiles.
    Lowered l(assembled(caseModuleText(imageCase("", body, {}))), request);
    *ok = l.ok;
    *error = l.error;
    // The constants are copied out while the lowered module is still alive. After a failed compile
    // the caller's vector is left as it was.
    if (constants && l.ok)
        *constants = l.spv()->getDriverConstants();
    // A failed compile returns an empty string, so callers assert ok before they search the text.
    // Otherwise a missing pattern would hide the real error.
    return l.ok ? afterPrelude(l.moduleText()) : "";
}

// Under robust buffer access a texel past the buffer's size (a driver constant) reads texel 0;
// two fetches of one buffer share the constant.
TEST(LowerImageRequest, RobustTexelBufferFetchClampsToTheSize)
{
    SPV_COMPILE_REQUEST request = Request().request;
    // This flag is what brings in the size check; the plain FetchFromTexelBuffer case has none.
    request.bRobustBufferAccess = 1;
    bool ok = false;
    std::string error;
    std::vector<SpvModule::DriverConstant> constants;
    const std::string text = lowerWith("%bi = OpLoad %SB %sb\n%img = OpImage %IB %bi\n%r = OpImageFetch %v4f %img %ia\n"
                                       "%s = OpImageFetch %v4f %img %ib\n",
                                       request, &ok, &error, &constants);
    ASSERT_TRUE(ok) << error;
    // The clamp comes before the split into column and row, so what is split is already in range.
    // With a size of 100, index 99 is kept and index 100 becomes 0. The compare is unsigned, so an
    // index of -1 counts as a very large one and also reads texel 0. The second fetch loads the
    // size again from the same place, (15, 0).
    EXPECT_EQ(findInOrder(text, {"%5 = call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)",
                                 "%6 = icmp uge i32 %_I2ia_i, %5", "%7 = select i1 %6, i32 0, i32 %_I2ia_i",
                                 "%8 = and i32 %7, 8191", "%9 = lshr i32 %7, 13",
                                 "call <4 x float> @\"_Z10texelFetch_sb_iv2_f:h\"",
                                 "call i32 @\"_Z21__VLT_ConstBufferLoad:h\"(i32 15, i32 0)", "icmp uge i32 %_I2ib_i"}),
              "")
        << text;
    // Exactly one entry is expected although the size is loaded twice, so the constant is recorded
    // per buffer and not per fetch.
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].kind, 1u);
    EXPECT_EQ(constants[0].word2, 0u);
    EXPECT_EQ(constants[0].word3, 0u);
}

// A subpass input in on-chip storage reads it with the entry's values; otherwise the attachment
// is sampled at the fragment's position.
TEST(LowerImageRequest, SubpassReads)
{
    const char* body = "%im = OpLoad %Sp %sp\n%r = OpImageRead %v4f %im %zero2\n";
    SPV_INPUT_ATTACHMENT_ENTRY entry = {1, 3, 0xABCD, 0x9F};
    SPV_COMPILE_REQUEST request = Request().request;
    // The request holds a pointer to entry, not a copy. The later changes to entry therefore reach
    // the next compile without touching the request, and entry has to outlive the last one.
    request.sInputAttachments = {1, &entry};
    bool ok = false;
    std::string error;
    std::string text = lowerWith(body, request, &ok, &error);
    ASSERT_TRUE(ok) << error;
    // The last three fields of the entry appear as constants in their order: 3, then 0xABCD as
    // 43981, then 0x9F as 159.
    EXPECT_EQ(findInOrder(text, {"%_I1r_v4 = call <4 x float> @\"_Z19__VLT_SPVtargetRead_ui_ui_ui:h\"(i32 3, i32 "
                                 "43981, i32 159)",
                                 "!imageLoad"}),
              "")
        << text;

    // With the flag cleared, the same body is lowered to a texture call. The position is loaded as
    // four floats and its first two lanes become the coordinate; the other three fields of the
    // entry do not appear in the call.
    entry.bFlag = 0;
    text = lowerWith(body, request, &ok, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(findInOrder(text, {"= load <4 x float>, <4 x float>* @", "shufflevector <4 x float> %",
                                 "<4 x float> undef, <2 x i32> <i32 0, i32 1>",
                                 "%_I1r_v4 = call <4 x float> @\"_Z7texture_s2d_v2:h\"(%sampler_s2d* %_I2im_s2d, <2 x "
                                 "float> %"}),
              "")
        << text;

    // The second field counts from zero, so 8 would be a ninth place, which the on-chip read does
    // not accept.
    entry = {1, 8, 0, 0};
    lowerWith(body, request, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("beyond the eighth"), std::string::npos) << error;

    // The entry is made valid again, so the offset (1, 0) is the one thing left to refuse.
    entry = {1, 0, 0, 0};
    lowerWith("%im = OpLoad %Sp %sp\n%r = OpImageRead %v4f %im %one2\n", request, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("offset other than the constant zero"), std::string::npos) << error;
}

// One sample of a multisampled subpass input, at a constant index or at an input's: the
// attachment is read by the per-sample sample at the fragment's position ("texelFetch" of the
// multisampled image with the sample's index in the place of the lod); in on-chip storage, which
// the target reads one value per pixel, the read is refused.
TEST(LowerImageRequest, MultisampledSubpassReadsTakeOneSample)
{
    SPV_INPUT_ATTACHMENT_ENTRY entry = {0, 0, 0, 0};
    SPV_COMPILE_REQUEST request = Request().request;
    request.sInputAttachments = {1, &entry};
    // The two rows cover a constant index, which appears in the call as a literal, and an index
    // from a shader input, which appears as a named value.
    const struct {
        const char* sample;
        const char* value; // the index as the call takes it
    } samples[] = {{"%i2", "i32 2"}, {"%ia", "i32 %_I2ia_i"}};
    for (const auto& s : samples) {
        SCOPED_TRACE(s.sample);
        const std::string body = std::string("%im = OpLoad %SpMS %spms\n%r = OpImageRead %v4f %im %zero2 Sample ") +
                                 s.sample + "\n";
        // The end of the loop body leaves the entry set to on-chip storage, so the flag has to be
        // cleared again for the second row.
        entry.bFlag = 0;
        bool ok = false;
        std::string error;
        const std::string text = lowerWith(body, request, &ok, &error);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(findInOrder(text, {"%5 = load <4 x float>, <4 x float>* @",
                                     "%6 = shufflevector <4 x float> %5, <4 x float> undef, <2 x i32> <i32 0, i32 1>",
                                     std::string("%_I1r_v4 = call <4 x float> @\"_Z10texelFetch_s2dMS_v2_i:h\"("
                                                 "%sampler_s2dMS* %_I2im_s2dMS, <2 x float> %6, ") +
                                         s.value + ")",
                                     "!texture", "!SPVtargetRead"}),
                  "")
            << text;

        // The body and sample index are those that have just compiled; the flag alone turns the
        // read into an error.
        entry = {1, 0, 0, 0};
        lowerWith(body, request, &ok, &error);
        EXPECT_FALSE(ok);
        // The whole message is compared here, not a part of it, so a change to its wording has to
        // be made in both places.
        EXPECT_EQ(error, "multisampled input attachment in on-chip storage: the tile read takes no sample index");
    }
}

// The size of an arrayed cube storage image counts cubes: the layer count is divided by 6.
TEST(LowerImageRequest, ArrayedCubeStorageSizeCountsCubes)
{
    // The mapping, set and layout are linked by pointers to these locals, so they have to stay
    // alive until the compile is done. Fields left at zero describe set 0, binding 0, which is
    // where kAnnotations puts %stoca.
    DESCRIPTOR_MAPPING mapping = {};
    mapping.eType = DESCRIPTOR_TYPE_IMAGE_STORAGE;
    SET_LAYOUT set = {};
    set.uDescriptorMappingCount = 1;
    set.psDescriptorMappings = &mapping;
    PIPELINE_LAYOUT layout = {};
    layout.uChainSize = 1;
    layout.asChain[0].psLayout = &set;
    SPV_COMPILE_REQUEST request = Request().request;
    request.psPipelineLayout = &layout;
    bool ok = false;
    std::string error;
    const std::string text =
        lowerWith("%im = OpLoad %StoCA %stoca\n%r = OpImageQuerySize %v3i %im\n", request, &ok, &error);
    ASSERT_TRUE(ok) << error;
    // The width and height in lanes 0 and 1 stay as queried, and only lane 2 is replaced: 12
    // layers are reported as 2 cubes. The uncorrected vector keeps the result's name, and the
    // corrected one is the unnamed %10.
    EXPECT_EQ(findInOrder(text, {"%_I1r_iv3 = call <3 x i32> @__VLT_SampleDim._IcA_ui_ui(%image_IcA* addrspace(10)* "
                                 "@_I8A10stoca_IcA, i32 %7, i32 0)",
                                 "%8 = extractelement <3 x i32> %_I1r_iv3, i32 2", "%9 = udiv i32 %8, 6",
                                 "%10 = insertelement <3 x i32> %_I1r_iv3, i32 %9, i32 2"}),
              "")
        << text;

    // Without a layout that describes the binding, the compile fails.
    lowerWith("%im = OpLoad %StoCA %stoca\n%r = OpImageQuerySize %v3i %im\n", Request().request, &ok, &error);
    // The same body fails with the plain request, because the division depends on what the layout
    // says about the binding.
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("array size cannot be divided"), std::string::npos) << error;
}

} // namespace

namespace {

// The clamp to [0, 1] on a scratch function of a lowered module: two compares and two selects,
// NaN passing through.
TEST(LowerImageHelpers, ClampZeroOne)
{
    // An empty case is enough: the test needs a lowered module and its emitter, not any shader
    // code. The scratch function is added to that module so that its types and context match.
    Lowered l(assembled(caseModuleText(LowerCase("", ""))));
    ASSERT_TRUE(l.ok) << l.error;
    llvm::LLVMContext& context = l.context();
    auto* vec = llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 2);
    auto* function = llvm::Function::Create(llvm::FunctionType::get(vec, {vec}, false),
                                            llvm::GlobalValue::PrivateLinkage, "scratch", l.module());
    auto* block = llvm::BasicBlock::Create(context, "b", function);
    // The helper appends its instructions to the block and gives the name "c" to the last of them,
    // the second select.
    llvm::Value* clamped = l.spv()->emitClampZeroOneFloat(function->getArg(0), "c", block);
    ASSERT_NE(clamped, nullptr);
    // The block needs a terminator, or the verifier below would reject the function whatever the
    // helper had emitted.
    llvm::ReturnInst::Create(context, clamped, block);
    // The lower bound is applied first and the upper bound to its result: (-0.5, 1.5) becomes (0,
    // 1.5) and then (0, 1). Both compares are ordered, so they are false for NaN and each select
    // keeps its input. Numbering starts at %0 for the argument, as the block has a name.
    EXPECT_EQ(findInOrder(Lowered::text(function),
                          {"%1 = fcmp olt <2 x float> %0, zeroinitializer",
                           "%2 = select <2 x i1> %1, <2 x float> zeroinitializer, <2 x float> %0",
                           "%3 = fcmp ogt <2 x float> %2, <float 1.000000e+00, float 1.000000e+00>",
                           "%c = select <2 x i1> %3, <2 x float> <float 1.000000e+00, float 1.000000e+00>, <2 x float> %2"}),
              "")
        << Lowered::text(function);
    // verifyFunction returns true when it finds an error, hence the EXPECT_FALSE.
    EXPECT_FALSE(llvm::verifyFunction(*function, &llvm::errs()));
    // An integer value is refused with a null result, so a caller that may hold one has to check
    // what it gets back.
    EXPECT_EQ(l.spv()->emitClampZeroOneFloat(llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 1), "", block),
              nullptr);
}

} // namespace
