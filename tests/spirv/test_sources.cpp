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
    tPtrImage, tPtrArrArr, tImg2, tV2int, tPrivInt, tPriv, tFnT, tSampled2D, tPtrSampled, tCombined,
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
        {"two indices",
         {Inst(Op::OpAccessChain, {tPtrImage, 50, tImg2, tC1, tC0}), Inst(Op::OpLoad, {tImage, 51, 50}),
          Inst(Op::OpLoad, {tSampler, 52, tSmp}), Inst(Op::OpSampledImage, {tSampled, 53, 51, 52})},
         {},
         "accessChainInst.operands.size() == 2"},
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
