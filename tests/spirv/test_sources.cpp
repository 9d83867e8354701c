// Image and sampler sources: OpSampledImage and OpImage become loads of variables that stand
// for their sources, the feeding loads and chains are emptied, and the maps lead back to the
// real image and sampler variables.
#include "spv_info_lines.h"
#include "spv_write_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

using Ids = std::vector<uint32_t>;

const M::SpvInst& inst(Read& r, M::InstLocation at)
{
    return r->idData[at.first]->blockDef().insts[at.second];
}

M::InstLocation where(Read& r, M::Id result)
{
    M::InstLocation at;
    EXPECT_TRUE(r->getDefiningInstBlockAndIdx(result, &at));
    return at;
}

bool isEmpty(const M::SpvInst& i)
{
    return i.opCode == Op::OpNop && i.flags == 0 && i.typeId == 0 && i.resultId == 0 && i.operands.empty();
}

// glslang's ids in sources.frag: tex[3] (15), smp (23); sampler2D(tex[2], smp) built twice
// (26, 35) from loads 20/24 and 33/34 with chains 19 and 32; sampler2D(tex[0], smp) (45) from
// 43/44 with chain 42, and OpImage 46 of it.
enum : uint32_t { kTex = 15, kSmp = 23, kSampledType = 25, kImageType = 10, kFirst = 26, kSecond = 35, kThird = 45,
                  kImage = 46 };

TEST(SampledImageSources, ConstructionsBecomeLoadsOfSharedVariables)
{
    Read r(loadSpv(corpusFile("sources.frag.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    // Locations of the feeding instructions, taken before they are emptied.
    std::vector<M::InstLocation> feeders;
    for (M::Id id : {19, 20, 24, 32, 33, 34, 42, 43, 44})
        feeders.push_back(where(r, id));
    size_t first = r->globalVars.size();
    ASSERT_TRUE(r->createSampledImageConstructorMap()) << r->readFailure();

    ASSERT_EQ(r->globalVars.size(), first + 2);
    M::Id shared = r->globalVars[first], zero = r->globalVars[first + 1];
    EXPECT_EQ(r->idData[shared]->name, "__SampledImage26");
    EXPECT_EQ(r->idData[zero]->name, "__SampledImage45");
    for (M::Id v : {shared, zero}) {
        EXPECT_EQ(r->idData[v]->varDef().storage, spv::StorageClass::Uniform);
        EXPECT_EQ(r->idData[v]->varDef().typeId, r->getPointerType(kSampledType, spv::StorageClass::Uniform));
    }
    ASSERT_EQ(r->sampledImageConstructorMap.size(), 2u);
    const auto& s = r->sampledImageConstructorMap[shared];
    EXPECT_EQ(Ids({s.imageVarId, s.imageIndex, s.samplerVarId, s.samplerIndex}), Ids({kTex, 2, kSmp, 0}));
    const auto& z = r->sampledImageConstructorMap[zero];
    EXPECT_EQ(Ids({z.imageVarId, z.imageIndex, z.samplerVarId, z.samplerIndex}), Ids({kTex, 0, kSmp, 0}));

    // Both constructions of (tex[2], smp) load the one variable.
    for (auto c : {std::make_pair(kFirst, shared), std::make_pair(kSecond, shared), std::make_pair(kThird, zero)}) {
        const M::SpvInst& i = *r->getDefiningInst(c.first);
        EXPECT_EQ(i.opCode, Op::OpLoad);
        EXPECT_EQ(i.flags, M::SpvInstFlagHasType | M::SpvInstFlagHasResult);
        EXPECT_EQ(i.typeId, uint32_t(kSampledType));
        EXPECT_EQ(i.resultId, c.first);
        EXPECT_EQ(i.operands, Ids{c.second});
    }
    for (const M::InstLocation& at : feeders)
        EXPECT_TRUE(isEmpty(inst(r, at)));

    uint32_t index = 99;
    EXPECT_EQ(r->getImageForVar(shared, &index), uint32_t(kTex));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(r->getSamplerForVar(shared, &index), uint32_t(kSmp));
    EXPECT_EQ(index, 0u);
    // An ordinary variable is its own source and leaves the index alone.
    index = 7;
    EXPECT_EQ(r->getSamplerForVar(kSmp, &index), uint32_t(kSmp));
    EXPECT_EQ(index, 7u);

    // The extracted image.
    M::InstLocation fed = where(r, kThird);
    ASSERT_TRUE(r->createExtractedImageMap()) << r->readFailure();
    M::Id extracted = r->globalVars.back();
    EXPECT_EQ(r->idData[extracted]->name, "__ExtractedImage46");
    EXPECT_EQ(r->idData[extracted]->varDef().typeId, r->getPointerType(kImageType, spv::StorageClass::Uniform));
    ASSERT_EQ(r->extractedImageMap.size(), 1u);
    EXPECT_EQ(r->extractedImageMap[extracted].sampledImageVarId, zero);
    EXPECT_EQ(r->extractedImageMap[extracted].index, 0u);
    EXPECT_EQ(r->getDefiningInst(kImage)->operands, Ids{extracted});
    EXPECT_EQ(r->getDefiningInst(kImage)->opCode, Op::OpLoad);
    EXPECT_TRUE(isEmpty(inst(r, fed)));
    index = 5;
    EXPECT_EQ(r->getImageForVar(extracted, &index), uint32_t(kTex));
    EXPECT_EQ(index, 0u);
    index = 5;
    EXPECT_EQ(r->getSamplerForVar(extracted, &index), uint32_t(kSmp));
    EXPECT_EQ(index, 0u);

    // No construction is left.
    r->forAllInsts([](M::SpvInst& i) {
        EXPECT_NE(i.opCode, Op::OpSampledImage);
        EXPECT_NE(i.opCode, Op::OpImage);
    });
    EXPECT_FALSE(r->failed());
}

// A fragment module with an image array `img` (30), a sampler `smp` (31) and the given body.
enum : uint32_t {
    tFloat = 20, tInt, tImage, tSampler, tSampled, tC0, tC1, tC2, tArr, tArrArr, tImg = 30, tSmp, tPtrArr, tPtrSampler,
    tPtrImage, tPtrArrArr, tImg2, tV2int, tPrivInt, tPriv, tFnT, tSampled2D, tPtrSampled, tCombined, tFnArr,
    tBody = 50,
};

Read sourceModule(std::vector<Inst> body, std::vector<Inst> after = {})
{
    ModuleParts p;
    p.bound = 80;
    p.annotations = {Inst(Op::OpDecorate, {tImg, 33, 0}), Inst(Op::OpDecorate, {tImg, 34, 0}),
                     Inst(Op::OpDecorate, {tSmp, 33, 1}), Inst(Op::OpDecorate, {tSmp, 34, 0})};
    p.declarations = {
        Inst(Op::OpTypeFloat, {tFloat, 32}),
        Inst(Op::OpTypeInt, {tInt, 32, 1}),
        Inst(Op::OpTypeImage, {tImage, tFloat, 1, 0, 0, 0, 1, 0}),
        Inst(Op::OpTypeSampler, {tSampler}),
        Inst(Op::OpTypeSampledImage, {tSampled, tImage}),
        Inst(Op::OpConstant, {tInt, tC0, 0}),
        Inst(Op::OpConstant, {tInt, tC1, 1}),
        Inst(Op::OpConstant, {tInt, tC2, 2}),
        Inst(Op::OpTypeArray, {tArr, tImage, tC2}),
        Inst(Op::OpTypeArray, {tArrArr, tArr, tC2}),
        Inst(Op::OpTypePointer, {tPtrArr, 0, tArr}),
        Inst(Op::OpTypePointer, {tPtrSampler, 0, tSampler}),
        Inst(Op::OpTypePointer, {tPtrImage, 0, tImage}),
        Inst(Op::OpTypePointer, {tPtrArrArr, 0, tArrArr}),
        Inst(Op::OpVariable, {tPtrArr, tImg, 0}),
        Inst(Op::OpVariable, {tPtrSampler, tSmp, 0}),
        Inst(Op::OpVariable, {tPtrArrArr, tImg2, 0}),
        Inst(Op::OpTypeVector, {tV2int, tInt, 2}),
        Inst(Op::OpTypePointer, {tPrivInt, 6, tInt}),
        Inst(Op::OpVariable, {tPrivInt, tPriv, 6}),
        Inst(Op::OpTypeFunction, {tFnT, tSampled, tImage}),
        Inst(Op::OpTypePointer, {tPtrSampled, 0, tSampled}),
        Inst(Op::OpVariable, {tPtrSampled, tCombined, 0}),
        Inst(Op::OpTypeFunction, {tFnArr, tSampled, tArr}),
    };
    p.body = body;
    p.body.push_back(Inst(Op::OpReturn, {}));
    p.after = after;
    return Read(standardModule(p));
}

// Each variable the two passes make is passed to the log routine at the information level with its
// sources.
TEST(SampledImageSources, NewVariablesAreLoggedWithTheirSources)
{
    Read r(loadSpv(corpusFile("sources.frag.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> lines;
    {
        InfoLines info;
        ASSERT_TRUE(r->createSampledImageConstructorMap()) << r->readFailure();
        ASSERT_TRUE(r->createExtractedImageMap()) << r->readFailure();
        lines = info.texts();
    }
    const std::string tex = r->idData[kTex]->name, smp = r->idData[kSmp]->name;
    std::vector<std::string> expected = {
        "Map new samplerimage variable __SampledImage26 to image " + tex + " offs 2 sampler " + smp + " offs 0\n",
        "Map new samplerimage variable __SampledImage45 to image " + tex + " offs 0 sampler " + smp + " offs 0\n",
    };
    for (const auto& [variable, source] : r->extractedImageMap)
        expected.push_back("Map new image variable " + r->idData[variable]->name + " to sampleImage " +
                           r->idData[source.sampledImageVarId]->name + " offs " + std::to_string(source.index) +
                           "\n");
    EXPECT_EQ(lines, expected);
}

TEST(SampledImageSources, LoadStillUsedElsewhereIsKept)
{
    // %51 (the image) also feeds a size query: it must survive; the sampler load goes.
    Read r = sourceModule({Inst(Op::OpAccessChain, {tPtrImage, 50, tImg, tC1}), Inst(Op::OpLoad, {tImage, 51, 50}),
                           Inst(Op::OpLoad, {tSampler, 52, tSmp}), Inst(Op::OpSampledImage, {tSampled, 53, 51, 52}),
                           Inst(Op::OpImageQuerySizeLod, {tV2int, 54, 51, tC0})});
    ASSERT_TRUE(r.ok) << r.error;
    M::InstLocation samplerLoad = where(r, 52);
    ASSERT_TRUE(r->createSampledImageConstructorMap()) << r->readFailure();
    EXPECT_EQ(r->getDefiningInst(51)->operands, Ids{50});
    EXPECT_EQ(r->getDefiningInst(50)->opCode, Op::OpAccessChain);
    EXPECT_TRUE(isEmpty(inst(r, samplerLoad)));
    Words out;
    ASSERT_TRUE(r->writeSpv(out));
}

TEST(SampledImageSources, CombinedSamplerVariableFeedsOpImageDirectly)
{
    Read r = sourceModule({Inst(Op::OpLoad, {tSampled, 50, tCombined}), Inst(Op::OpImage, {tImage, 51, 50})});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r->createSampledImageConstructorMap());
    EXPECT_TRUE(r->sampledImageConstructorMap.empty());
    ASSERT_TRUE(r->createExtractedImageMap()) << r->readFailure();
    M::Id v = r->globalVars.back();
    EXPECT_EQ(r->idData[v]->name, "__ExtractedImage51");
    uint32_t index = 3;
    EXPECT_EQ(r->getImageForVar(v, &index), uint32_t(tCombined));
    EXPECT_EQ(index, 0u);
}

TEST(SampledImageSources, UntraceableSourcesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<Inst> body, after;
        const char* failure;
    };
    const Case cases[] = {
        {"index past the arrays",
         {Inst(Op::OpAccessChain, {tPtrImage, 50, tImg, tC1, tC0}), Inst(Op::OpLoad, {tImage, 51, 50}),
          Inst(Op::OpLoad, {tSampler, 52, tSmp}), Inst(Op::OpSampledImage, {tSampled, 53, 51, 52})},
         {},
         "access chain to an image or sampler indexes past its arrays"},
        {"constant index past the end",
         {Inst(Op::OpAccessChain, {tPtrImage, 50, tImg, tC2}), Inst(Op::OpLoad, {tImage, 51, 50}),
          Inst(Op::OpLoad, {tSampler, 52, tSmp}), Inst(Op::OpSampledImage, {tSampled, 53, 51, 52})},
         {},
         "constant index past the end of an array of images or samplers"},
        {"non-constant index",
         {Inst(Op::OpLoad, {tInt, 49, tPriv}), Inst(Op::OpAccessChain, {tPtrImage, 50, tImg, 49}),
          Inst(Op::OpLoad, {tImage, 51, 50}), Inst(Op::OpLoad, {tSampler, 52, tSmp}),
          Inst(Op::OpSampledImage, {tSampled, 53, 51, 52})},
         {},
         "indexIsConst"},
        {"image not from a load",
         {Inst(Op::OpLoad, {tSampler, 52, tSmp}), Inst(Op::OpCopyObject, {tSampler, 54, 52}),
          Inst(Op::OpAccessChain, {tPtrImage, 50, tImg, tC0}), Inst(Op::OpLoad, {tImage, 51, 50}),
          Inst(Op::OpSampledImage, {tSampled, 53, 51, 54})},
         {},
         "defInst.opCode == spv::OpLoad"},
        {"function parameter",
         {},
         {Inst(Op::OpFunction, {tSampled, 60, 0, tFnT}), Inst(Op::OpFunctionParameter, {tImage, 61}),
          Inst(Op::OpLabel, {62}), Inst(Op::OpLoad, {tSampler, 63, tSmp}),
          Inst(Op::OpSampledImage, {tSampled, 64, 61, 63}), Inst(Op::OpReturnValue, {64}),
          Inst(Op::OpFunctionEnd, {})},
         "resultIdData->type == SpvIdTypeInstResult"},
    };
    for (const Case& c : cases) {
        Read r = sourceModule(c.body, c.after);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_FALSE(r->createSampledImageConstructorMap()) << c.what;
        EXPECT_EQ(r->readFailure(), c.failure) << c.what;
    }
}

// Every way an image reaches its use from its variable with constant indices: access chains (of
// any depth, on chains and on copies of pointers), arrays loaded whole and the element taken out
// (at any depth, in one or several extractions), copies, composites built or changed around it,
// and a helper function that takes the array. Each image becomes a load of its variable or of
// one access chain into it, and its source is the variable and the element, arrays of arrays
// numbered row by row (img2[1][0] is element 2).
TEST(OpaqueSources, EveryShapeLeadsToTheVariableAndElement)
{
    struct Case {
        const char* what;
        std::vector<Inst> body, after;
        uint32_t var;
        Ids chain;       // the constant indices of the image's access chain (none: a load of the variable)
        uint32_t element; // the source's element
    };
    const Inst sample[] = {Inst(Op::OpLoad, {tSampler, 71, tSmp}), Inst(Op::OpSampledImage, {tSampled, 72, 70, 71})};
    const Case cases[] = {
        {"array loaded whole", {Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpCompositeExtract, {tImage, 70, 60, 1})},
         {}, tImg, {1}, 1},
        {"nested array loaded whole",
         {Inst(Op::OpLoad, {tArrArr, 60, tImg2}), Inst(Op::OpCompositeExtract, {tImage, 70, 60, 1, 0})},
         {}, tImg2, {1, 0}, 2},
        {"nested extractions",
         {Inst(Op::OpLoad, {tArrArr, 60, tImg2}), Inst(Op::OpCompositeExtract, {tArr, 61, 60, 1}),
          Inst(Op::OpCompositeExtract, {tImage, 70, 61, 1})},
         {}, tImg2, {1, 1}, 3},
        {"inner array loaded whole",
         {Inst(Op::OpAccessChain, {tPtrArr, 60, tImg2, tC1}), Inst(Op::OpLoad, {tArr, 61, 60}),
          Inst(Op::OpCompositeExtract, {tImage, 70, 61, 0})},
         {}, tImg2, {1, 0}, 2},
        {"chain of two indices",
         {Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC1}), Inst(Op::OpLoad, {tImage, 70, 60})},
         {}, tImg2, {1, 1}, 3},
        {"chain on a chain",
         {Inst(Op::OpAccessChain, {tPtrArr, 60, tImg2, tC1}), Inst(Op::OpAccessChain, {tPtrImage, 61, 60, tC0}),
          Inst(Op::OpLoad, {tImage, 70, 61})},
         {}, tImg2, {1, 0}, 2},
        {"copied pointer",
         {Inst(Op::OpCopyObject, {tPtrArr, 60, tImg}), Inst(Op::OpAccessChain, {tPtrImage, 61, 60, tC1}),
          Inst(Op::OpLoad, {tImage, 70, 61})},
         {}, tImg, {1}, 1},
        {"copied value",
         {Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpCompositeExtract, {tImage, 61, 60, 1}),
          Inst(Op::OpCopyObject, {tImage, 70, 61})},
         {}, tImg, {1}, 1},
        {"copied array",
         {Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpCopyObject, {tArr, 61, 60}),
          Inst(Op::OpCompositeExtract, {tImage, 70, 61, 0})},
         {}, tImg, {0}, 0},
        {"array built of loaded images",
         {Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC0}), Inst(Op::OpLoad, {tImage, 61, 60}),
          Inst(Op::OpLoad, {tArr, 62, tImg}), Inst(Op::OpCompositeExtract, {tImage, 63, 62, 0}),
          Inst(Op::OpCompositeConstruct, {tArr, 64, 63, 61}), Inst(Op::OpCompositeExtract, {tImage, 70, 64, 1})},
         {}, tImg2, {1, 0}, 2},
        {"element inserted",
         {Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC1}), Inst(Op::OpLoad, {tImage, 61, 60}),
          Inst(Op::OpLoad, {tArr, 62, tImg}), Inst(Op::OpCompositeInsert, {tArr, 63, 61, 62, 0}),
          Inst(Op::OpCompositeExtract, {tImage, 70, 63, 0})},
         {}, tImg2, {1, 1}, 3},
        {"element beside an insertion",
         {Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC1}), Inst(Op::OpLoad, {tImage, 61, 60}),
          Inst(Op::OpLoad, {tArr, 62, tImg}), Inst(Op::OpCompositeInsert, {tArr, 63, 61, 62, 0}),
          Inst(Op::OpCompositeExtract, {tImage, 70, 63, 1})},
         {}, tImg, {1}, 1},
        {"helper taking the array",
         {Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpFunctionCall, {tSampled, 72, 65, 60})},
         {Inst(Op::OpFunction, {tSampled, 65, 0, tFnArr}), Inst(Op::OpFunctionParameter, {tArr, 66}),
          Inst(Op::OpLabel, {67}), Inst(Op::OpCompositeExtract, {tImage, 70, 66, 1}), sample[0],
          Inst(Op::OpSampledImage, {tSampled, 68, 70, 71}), Inst(Op::OpReturnValue, {68}), Inst(Op::OpFunctionEnd, {})},
         tImg, {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Inst> body = c.body;
        if (c.after.empty())
            body.insert(body.end(), std::begin(sample), std::end(sample));
        Read r = sourceModule(body, c.after);
        ASSERT_TRUE(r.ok) << r.error;
        const size_t vars = r->globalVars.size();
        ASSERT_TRUE(r->inlineOpaqueCalls()) << r->readFailure();
        ASSERT_TRUE(r->loadOpaqueValuesFromVariables()) << r->readFailure();
        // The image the sampled image is built of (a copy's, for the helper) is a load of its variable
        // or of one chain into it with the indices as constants.
        M::Id image = 0;
        r->forAllInsts([&](M::SpvInst& i) {
            if (i.opCode == Op::OpSampledImage)
                image = i.operands[0];
        });
        const M::SpvInst* load = r->getDefiningInst(image);
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->opCode, Op::OpLoad);
        ASSERT_EQ(load->operands.size(), 1u);
        if (c.chain.empty()) {
            EXPECT_EQ(load->operands[0], c.var);
        } else {
            const M::SpvInst* chain = r->getDefiningInst(load->operands[0]);
            ASSERT_NE(chain, nullptr);
            EXPECT_EQ(chain->opCode, Op::OpAccessChain);
            ASSERT_EQ(chain->operands.size(), c.chain.size() + 1);
            EXPECT_EQ(chain->operands[0], c.var);
            for (size_t i = 0; i < c.chain.size(); ++i) {
                uint32_t index = 99;
                EXPECT_TRUE(r->getConstInt(chain->operands[i + 1], &index));
                EXPECT_EQ(index, c.chain[i]) << i;
            }
        }
        // The module is still whole: every result sits where its record says.
        r->forAllInsts([&](M::SpvInst& i) {
            if (i.flags & M::SpvInstFlagHasResult) {
                EXPECT_EQ(r->getDefiningInst(i.resultId), &i) << i.resultId;
            }
        });
        ASSERT_TRUE(r->createSampledImageConstructorMap()) << r->readFailure();
        ASSERT_EQ(r->sampledImageConstructorMap.size(), 1u);
        const M::SampledImageConstructorSource& source = r->sampledImageConstructorMap.begin()->second;
        EXPECT_EQ(Ids({source.imageVarId, source.imageIndex, source.samplerVarId, source.samplerIndex}),
                  Ids({c.var, c.element, tSmp, 0}));
        EXPECT_EQ(r->globalVars.size(), vars + 1);
        // What fed the image is emptied: no whole array is loaded any more.
        r->forAllInsts([&](M::SpvInst& i) {
            EXPECT_FALSE(i.opCode == Op::OpLoad && (i.typeId == tArr || i.typeId == tArrArr)) << i.resultId;
        });
        Words out;
        EXPECT_TRUE(r->writeSpv(out)) << r->readFailure();
    }
}

// An image used directly (a size query) after being taken from an array loaded whole reads its
// element through a chain as well, and the load of the array that fed it and another image goes.
TEST(OpaqueSources, DirectUseOfAnElementReadsThroughAChain)
{
    Read r = sourceModule({Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpCompositeExtract, {tImage, 61, 60, 1}),
                           Inst(Op::OpImageQuerySizeLod, {tV2int, 62, 61, tC0}),
                           Inst(Op::OpCompositeExtract, {tImage, 63, 60, 0}),
                           Inst(Op::OpImageQuerySizeLod, {tV2int, 64, 63, tC0})});
    ASSERT_TRUE(r.ok) << r.error;
    M::InstLocation whole = where(r, 60);
    ASSERT_TRUE(r->loadOpaqueValuesFromVariables()) << r->readFailure();
    // Each image's chain is placed right before its load; the query names the load.
    const M::SpvInst& arrayLoad = inst(r, whole);
    EXPECT_TRUE(isEmpty(arrayLoad));
    for (auto [image, element] : {std::make_pair(61u, 1u), std::make_pair(63u, 0u)}) {
        M::InstLocation at = where(r, image);
        ASSERT_GT(at.second, 0u);
        const M::SpvInst& chain = inst(r, {at.first, at.second - 1});
        EXPECT_EQ(chain.opCode, Op::OpAccessChain);
        EXPECT_EQ(inst(r, at).operands, Ids{chain.resultId});
        EXPECT_EQ(chain.typeId, r->getPointerType(tImage, spv::StorageClass::UniformConstant));
        uint32_t index = 99;
        ASSERT_EQ(chain.operands.size(), 2u);
        EXPECT_EQ(chain.operands[0], uint32_t(tImg));
        EXPECT_TRUE(r->getConstInt(chain.operands[1], &index));
        EXPECT_EQ(index, element);
    }
    EXPECT_EQ(r->getDefiningInst(62)->operands[0], 61u);
}

// What does not come from one variable by constant indices is left as it is; an index past the
// variable's arrays is refused.
TEST(OpaqueSources, WhatDoesNotComeFromAVariableIsLeftOrRefused)
{
    Read left = sourceModule({Inst(Op::OpLoad, {tInt, 49, tPriv}), Inst(Op::OpLoad, {tArr, 60, tImg}),
                              Inst(Op::OpAccessChain, {tPtrImage, 61, tImg, 49}),
                              Inst(Op::OpCopyObject, {tPtrImage, 62, 61}), Inst(Op::OpLoad, {tImage, 70, 62})});
    ASSERT_TRUE(left.ok) << left.error;
    ASSERT_TRUE(left->loadOpaqueValuesFromVariables()) << left->readFailure();
    EXPECT_EQ(left->getDefiningInst(70)->operands, Ids{62});

    Read past = sourceModule({Inst(Op::OpLoad, {tArr, 60, tImg}), Inst(Op::OpCompositeExtract, {tImage, 70, 60, 2})});
    ASSERT_TRUE(past.ok) << past.error;
    EXPECT_FALSE(past->loadOpaqueValuesFromVariables());
    EXPECT_EQ(past->readFailure(), "image or sampler taken from past the end of its variable");

    // A copy of a sampled image built at run time is built again in its place.
    Read built = sourceModule({Inst(Op::OpLoad, {tImage, 60, tImg}), Inst(Op::OpLoad, {tSampler, 61, tSmp}),
                               Inst(Op::OpSampledImage, {tSampled, 62, 60, 61}),
                               Inst(Op::OpCopyObject, {tSampled, 63, 62}), Inst(Op::OpImage, {tImage, 64, 63})});
    ASSERT_TRUE(built.ok) << built.error;
    ASSERT_TRUE(built->loadOpaqueValuesFromVariables()) << built->readFailure();
    EXPECT_EQ(built->getDefiningInst(63)->opCode, Op::OpSampledImage);
    EXPECT_EQ(built->getDefiningInst(63)->operands, Ids({60, 61}));
}

// An array of arrays of images read element by element becomes one flat array, its chains one
// constant index each, numbered row by row; one that is also reached otherwise (a chain to an
// inner array) keeps its type and its chains.
TEST(OpaqueSources, ArraysOfArraysReadByElementBecomeFlat)
{
    Read r = sourceModule({Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC0}),
                           Inst(Op::OpLoad, {tImage, 61, 60}),
                           Inst(Op::OpAccessChain, {tPtrImage, 62, tImg2, tC0, tC1}),
                           Inst(Op::OpLoad, {tImage, 63, 62}),
                           Inst(Op::OpImageQuerySizeLod, {tV2int, 64, 61, tC0}),
                           Inst(Op::OpImageQuerySizeLod, {tV2int, 65, 63, tC0})});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r->loadOpaqueValuesFromVariables()) << r->readFailure();
    ASSERT_TRUE(r->flattenOpaqueArrays()) << r->readFailure();
    const M::SpvIdData* pointer = r->idData[r->idData[tImg2]->varDef().typeId];
    EXPECT_EQ(pointer->typeDef().storage, spv::StorageClass::UniformConstant);
    const M::SpvIdData* flat = r->idData[pointer->typeDef().subTypeId[0]];
    EXPECT_EQ(flat->typeDef().type, M::SpvTypeClassArray);
    EXPECT_EQ(flat->typeDef().size, 4u);
    EXPECT_EQ(flat->typeDef().subTypeId[0], uint32_t(tImage));
    for (auto [chain, element] : {std::make_pair(60u, 2u), std::make_pair(62u, 1u)}) {
        const M::SpvInst* c = r->getDefiningInst(chain);
        ASSERT_EQ(c->operands.size(), 2u);
        EXPECT_EQ(c->operands[0], uint32_t(tImg2));
        uint32_t index = 99;
        EXPECT_TRUE(r->getConstInt(c->operands[1], &index));
        EXPECT_EQ(index, element);
    }
    Words out;
    EXPECT_TRUE(r->writeSpv(out)) << r->readFailure();

    Read whole = sourceModule({Inst(Op::OpAccessChain, {tPtrImage, 60, tImg2, tC1, tC0}),
                               Inst(Op::OpLoad, {tImage, 61, 60}), Inst(Op::OpAccessChain, {tPtrArr, 62, tImg2, tC1})});
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_TRUE(whole->flattenOpaqueArrays()) << whole->readFailure();
    EXPECT_EQ(whole->idData[tImg2]->varDef().typeId, uint32_t(tPtrArrArr));
    EXPECT_EQ(whole->getDefiningInst(60)->operands.size(), 3u);
}

TEST(DefiningInstructions, LookupsAndDeletion)
{
    Read r = sourceModule({Inst(Op::OpLoad, {tSampler, 52, tSmp})});
    ASSERT_TRUE(r.ok) << r.error;
    const M::SpvInstResultDesc* d = r->getResultDesc(52);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->blockId, uint32_t(kEntry));
    EXPECT_EQ(d->instIdx, 0u);
    EXPECT_EQ(r->getDefiningInst(52)->opCode, Op::OpLoad);
    EXPECT_TRUE(r->deleteInst({kEntry, 0}));
    EXPECT_TRUE(isEmpty(inst(r, {kEntry, 0})));
    EXPECT_FALSE(r->failed());

    EXPECT_FALSE(r->deleteInst({kEntry, 9}));
    EXPECT_EQ(r->readFailure(), "instruction index past the end of its block");
    Read r2 = sourceModule({});
    EXPECT_FALSE(r2->deleteInst({tSmp, 0}));
    EXPECT_EQ(r2->readFailure(), "blockIdData->type == SpvIdTypeBlock");
    Read r3 = sourceModule({});
    EXPECT_EQ(r3->getDefiningInst(tSmp), nullptr);
    EXPECT_EQ(r3->readFailure(), "resultIdData->type == SpvIdTypeInstResult");
}

} // namespace

namespace {

// The result ids a word stream defines, by the reader's own result-class table.
std::set<uint32_t> definedIds(const Words& words)
{
    std::set<uint32_t> ids;
    for (const auto& inst : instructions(words)) {
        uint32_t flags = 0;
        SpvModule::checkOpcode(inst.first, &flags);
        if (flags & M::SpvInstFlagHasResult)
            ids.insert(inst.second[(flags & M::SpvInstFlagHasType) ? 1 : 0]);
    }
    return ids;
}

// The passes empty the loads and chains that fed a combined image-sampler; the writer then
// names and decorates only ids the module still defines. Every result is given a name and a
// decoration of its own first, so that emptied ones would show.
TEST(PreparedModules, NamesAndDecorationsOnlyForIdsStillDefined)
{
    for (const std::string& file : corpusModuleFiles()) {
        Read r(loadSpv(corpusFile(file)));
        ASSERT_TRUE(r.ok) << file << ": " << r.error;
        for (size_t id = 1; id < r->idData.size(); ++id) {
            M::SpvIdData* d = r->idData[id];
            if (d && d->type == M::SpvIdTypeInstResult) {
                d->name = "result" + std::to_string(id);
                ASSERT_TRUE(r->setIdDecoration(d, spv::Decoration::RelaxedPrecision, nullptr));
            }
        }
        ASSERT_TRUE(r->prepareForLLVM()) << file << ": " << r->readFailure();
        size_t emptied = 0;
        r->forAllInsts([&](M::SpvInst& inst) { emptied += inst.opCode == Op::OpNop; });
        Words words;
        ASSERT_TRUE(r->writeSpv(words)) << file << ": " << r->readFailure();
        std::set<uint32_t> defined = definedIds(words);
        for (const auto& inst : instructions(words)) {
            Op op = Op(inst.first);
            if (op == Op::OpName || op == Op::OpMemberName || op == Op::OpDecorate || op == Op::OpMemberDecorate) {
                EXPECT_TRUE(defined.count(inst.second[0])) << file << ": opcode " << inst.first << " names "
                                                           << inst.second[0] << ", which nothing defines";
            }
        }
        if (file == "sources.frag.spv") {
            EXPECT_GT(emptied, 0u);
        }
    }
}

} // namespace
