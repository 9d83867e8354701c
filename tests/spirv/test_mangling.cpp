// Name mangling: type suffixes, image and sampler names, builtin function and identifier
// names, opaque names; types the format does not cover are refused.
#include "spv_write_util.h"

#include <gtest/gtest.h>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

// Images take ids from 30 and sampled images from 50, both indexed by table row, so row i owns the
// ids 30 + i and 50 + i. Rows past the twentieth would run the first range into the second.
enum : uint32_t {
    kFloat = 20, kInt, kUint, kVec2, kVec3, kDouble, kImgBase = 30, kSampledBase = 50,
};

// Images: {sampled type, Dim, depth, arrayed, MS, sampled, format}.
struct Image {
    // The fields follow the operand order of OpTypeImage after its result id, so a row can be
    // copied straight into the instruction.
    uint32_t sampledType, dim, depth, arrayed, ms, sampled, format;
    const char* suffix; // nullptr: refused
    // In the accepted rows this is "sampler" or "image" followed by the suffix, for example
    // "image" and "_I2d". It is null together with the suffix.
    const char* opaque;
};

// The letters add up from the operands: Dim 3 (Cube) with depth and arrayed set gives "_scAS".
// Sampled 2 normally selects an image name, but Dim 6 (SubpassData) is expected to read as a plain
// 2D sampler.
const Image kImages[] = {
    {kFloat, 1, 0, 0, 0, 1, 0, "_s2d", "sampler_s2d"},
    {kUint, 1, 0, 0, 0, 1, 0, "_is2d", "sampler_is2d"},
    {kUint, 1, 0, 1, 0, 1, 0, "_us2dA", "sampler_us2dA"},
    {kInt, 1, 0, 0, 1, 1, 0, "_is2dMS", "sampler_is2dMS"},
    {kFloat, 6, 0, 0, 0, 2, 0, "_s2d", "sampler_s2d"},
    {kFloat, 1, 0, 0, 0, 2, 1, "_I2d", "image_I2d"},
    {kUint, 5, 0, 0, 0, 2, 30, "_uIb", "image_uIb"},
    {kFloat, 3, 1, 1, 0, 1, 0, "_scAS", "sampler_scAS"},
    {kFloat, 4, 1, 0, 0, 1, 0, "_s2dRS", "sampler_s2dRS"},
    {kInt, 0, 0, 1, 0, 2, 21, "_iI1dA", "image_iI1dA"},
    {kFloat, 1, 1, 0, 0, 2, 1, nullptr, nullptr},  // depth storage image
    {kFloat, 1, 1, 0, 1, 1, 0, nullptr, nullptr},  // depth and multisampled
    {kFloat, 2, 0, 0, 1, 1, 0, nullptr, nullptr},  // multisampled 3D
    {kInt, 1, 1, 0, 0, 1, 0, nullptr, nullptr},    // depth integer sampler
};
constexpr uint32_t kImageCount = sizeof(kImages) / sizeof(kImages[0]);

// Builds one module that declares the scalars, the vectors and an image with its sampled image per
// row. Reading succeeds even with the refused rows in it, because they fail when a name is asked
// for and not when they are declared.
Read mangleModule()
{
    ModuleParts p;
    // The bound must lie above the highest id declared here, which is 50 + 13 = 63 for the last of
    // the fourteen rows.
    p.bound = 90;
    p.declarations = {Inst(Op::OpTypeFloat, {kFloat, 32}), Inst(Op::OpTypeInt, {kInt, 32, 1}),
                      Inst(Op::OpTypeInt, {kUint, 32, 0}), Inst(Op::OpTypeVector, {kVec2, kFloat, 2}),
                      Inst(Op::OpTypeVector, {kVec3, kFloat, 3}), Inst(Op::OpTypeFloat, {kDouble, 64})};
    for (uint32_t i = 0; i < kImageCount; ++i) {
        const Image& im = kImages[i];
        p.declarations.push_back(Inst(Op::OpTypeImage, {kImgBase + i, im.sampledType, im.dim, im.depth, im.arrayed,
                                                        im.ms, im.sampled, im.format}));
        // The sampled image refers to the image pushed just before it, so the two must stay in
        // this order.
        p.declarations.push_back(Inst(Op::OpTypeSampledImage, {kSampledBase + i, kImgBase + i}));
    }
    return Read(standardModule(p));
}

TEST(Mangling, ImageAndSamplerNames)
{
    for (uint32_t i = 0; i < kImageCount; ++i) {
        // A new module for each row keeps the failure recorded by a refused row away from the
        // failed() check of the next one.
        Read r = mangleModule();
        ASSERT_TRUE(r.ok) << r.error;
        const Image& im = kImages[i];
        std::string suffix = r->getMangledTypeString(r->idData[kImgBase + i]->typeDef());
        std::string opaque = r->getMangledSampledImageOpaqueName(r->idData[kImgBase + i]->typeDef());
        if (!im.suffix) {
            // A refusal shows twice: the returned name is empty and the module holds the text of
            // the condition that did not hold.
            EXPECT_EQ(suffix, "") << i;
            EXPECT_EQ(r->readFailure(), "MDTypeSpecifier != GLSLTS_INVALID") << i;
            continue;
        }
        EXPECT_EQ(suffix, im.suffix) << i;
        EXPECT_EQ(opaque, im.opaque) << i;
        // A sampled image is named by its image.
        EXPECT_EQ(r->getMangledTypeString(r->idData[kSampledBase + i]->typeDef()), im.suffix) << i;
        EXPECT_FALSE(r->failed()) << i << r->readFailure();
    }
}

TEST(Mangling, TypeSuffixes)
{
    Read r = mangleModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    M::Id dvec3 = m.getVectorType(3, kDouble);
    M::Id dvec4 = m.getVectorType(4, kDouble);
    // A vector of one component is expected to be named like its scalar, "_f" and not "_v1".
    M::Id vec1 = m.getVectorType(1, kFloat);
    M::Id bvec2 = m.getVectorType(2, m.getLeafType(M::SpvTypeClassBool, 0, 0));
    M::Id vec3Arr = m.getArrayType(M::SpvTypeClassArray, 4, 0, kVec3, {});
    M::Id runtime = m.getArrayType(M::SpvTypeClassRuntimeArray, 0, 0, kUint, {});
    // The inner array has length 3 and the outer 2. The outer name wraps the finished inner one,
    // "_a" + "_a_f[3]" + "[2]", so the inner length is printed first.
    M::Id nested = m.getArrayType(M::SpvTypeClassArray, 2, 0, m.getArrayType(M::SpvTypeClassArray, 3, 0, kFloat, {}), {});
    struct Case {
        M::Id type;
        const char* suffix;
    };
    // A non-zero third argument of getMatrixType swaps the two numbers: two columns of vec3 give
    // "_m2x3" with 0 and "_m3x2" with 5. A pointer puts "p" and its storage class, "A2" for
    // Uniform, before the name of what it points to.
    const Case cases[] = {
        {kFloat, "_f"},
        {kDouble, "_d"},
        {kInt, "_i"},
        {kUint, "_ui"},
        {kVec3, "_v3"},
        {dvec3, "_d3"},
        {vec1, "_f"},
        {bvec2, "_bv2"},
        {m.getVectorType(4, kUint), "_uv4"},
        {m.getMatrixType(2, kVec3, 5, {}), "_m3x2"},
        {m.getMatrixType(2, kVec3, 0, {}), "_m2x3"},
        {m.getMatrixType(4, dvec4, 0, {}), "_dm4x4"},
        {vec3Arr, "_a_v3[4]"},
        {m.getPointerType(vec3Arr, spv::StorageClass::Uniform), "pA2_a_v3[4]"},
        {runtime, "_a_ui[]"},
        {nested, "_a_a_f[3][2]"},
        {m.getStructType({kFloat}, {}, {}, {}, {}), "_str"},
        {kVoid, "void"},
        {kVoidFn, "fn"},
        {m.getArrayType(M::SpvTypeClassArray, 2, 0, kSampledBase, {}), "_a_s2d[2]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.getMangledTypeString(m.idData[c.type]->typeDef()), c.suffix) << c.type;
    // One check after the loop is enough here, since no case is meant to fail and all share the
    // module.
    EXPECT_FALSE(m.failed()) << m.readFailure();
    EXPECT_EQ(M::getMangledStorageClassString(spv::StorageClass::PushConstant), "A9");
}

TEST(Mangling, FunctionAndIdentifierNames)
{
    Read r = mangleModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // The name is "_Z" or "_U", chosen by the last argument, then the length of the function name,
    // the name, the suffix of each argument type and ":h".
    EXPECT_EQ(m.getMangledFunctionName("texture", {kSampledBase, kVec2}, true), "_Z7texture_s2d_v2:h");
    EXPECT_EQ(m.getMangledFunctionName("main", {}, false), "_U4main:h");
    EXPECT_EQ(m.getMangledFunctionName("f", {kInt, kVec2}, false), "_U1f_i_v2:h");
    EXPECT_EQ(m.getMangledIdentifierName("A10ubo", m.getVectorType(4, kFloat)), "_I6A10ubo_v4");
    // Type id 0 means no type, so the name ends after its 16 letters without a suffix.
    EXPECT_EQ(m.getMangledIdentifierName("gl_QLXInvertdFdY", 0), "_I16gl_QLXInvertdFdY");
    EXPECT_EQ(m.getMangledSampledImageOpaqueName(m.idData[m.getLeafType(M::SpvTypeClassFloat, 32, 0)]->typeDef()), "");
    EXPECT_EQ(m.readFailure(), "imageTypeDef->type == SpvTypeClassImage");

    // The first module now holds a recorded failure, so the next group starts on a clean one.
    Read r2 = mangleModule();
    M::Id sampler = r2->appendIdData(M::SpvIdTypeType);
    // The record is turned into a sampler type by hand. It has an opaque name but no type suffix,
    // hence "invalid" instead of an empty string.
    r2->idData[sampler]->typeDef().type = M::SpvTypeClassSampler;
    EXPECT_EQ(r2->getMangledSampledImageOpaqueName(r2->idData[sampler]->typeDef()), "unboundsampler");
    EXPECT_EQ(r2->getMangledTypeString(r2->idData[sampler]->typeDef()), "invalid");
    // kMain is a function and not a type, which the identifier name needs for its suffix.
    EXPECT_EQ(r2->getMangledIdentifierName("x", kMain), "");
    EXPECT_EQ(r2->readFailure(), "typeIdData->type == SpvIdTypeType");

    // Hardware builtins 104 and 105 carry no type suffix.
    Read r3 = mangleModule();
    M::Id pointer = r3->getPointerType(kFloat, spv::StorageClass::Uniform);
    M::Id invert = r3->addSpvBuiltInVariable(M::BuiltInQLXInvertdFdY, "gl_QLXInvertdFdY", spv::StorageClass::Private,
                                             pointer, 0, 0);
    M::Id mask = r3->addSpvBuiltInVariable(M::BuiltInQLXSampleMask, "gl_QLXSampleMask", spv::StorageClass::Uniform,
                                           pointer, 0, 0);
    // The two variables are expected to differ: the Private one drops its suffix, while the
    // Uniform mask keeps it, as does a plain type record.
    EXPECT_TRUE(r3->mangledNameHasNoTypeSuffix(r3->idData[invert]));
    EXPECT_FALSE(r3->mangledNameHasNoTypeSuffix(r3->idData[mask]));
    EXPECT_FALSE(r3->mangledNameHasNoTypeSuffix(r3->idData[kFloat]));
}

TEST(Mangling, UncoveredTypesAreRefused)
{
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this function pointer and must build
        // their type from the module they are given.
        M::Id (*make)(M&);
        const char* failure;
    };
    // Each type can be built and gets a valid id; the refusal comes when it is named. The 2x5
    // matrix passes the column check with 2 and is stopped by the row check with 5.
    const Case cases[] = {
        {"vec5", [](M& m) { return m.getVectorType(5, kFloat); }, "typeDef->size >= 1 && typeDef->size <= 4"},
        {"mat5x3", [](M& m) { return m.getMatrixType(5, kVec3, 0, {}); }, "numCols >= 2 && numCols <= 4"},
        {"mat2x5", [](M& m) { return m.getMatrixType(2, m.getVectorType(5, kFloat), 0, {}); },
         "numRows >= 2 && numRows <= 4"},
        {"array of non-constant length",
         [](M& m) {
             M::Id a = m.getArrayType(M::SpvTypeClassArray, 3, 0, kFloat, {});
             // The length id is redirected to a type record, which is no integer constant, while
             // the stored length stays 3.
             m.idData[a]->typeDef().sizeId = kFloat;
             return a;
         },
         "sizeIsConst && \"Array sizeId is not a constant int\""},
    };
    for (const Case& c : cases) {
        Read r = mangleModule();
        ASSERT_TRUE(r.ok) << r.error;
        M::Id t = c.make(*r.module);
        ASSERT_NE(t, 0u) << c.what;
        EXPECT_EQ(r->getMangledTypeString(r->idData[t]->typeDef()), "") << c.what;
        EXPECT_EQ(r->readFailure(), c.failure) << c.what;
    }
}

} // namespace
