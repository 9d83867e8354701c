// SpvExtractEP: one entry point of a multi-entry module is copied with exactly what it reaches,
// under dense new ids, and the result writes to a valid module.
#include "spv_extract.h"
#include "spv_write_util.h"

#include <gtest/gtest.h>

#include <memory>

using namespace spvtest;
using M = SpvModule;

namespace {

struct Extracted {
    Read src;
    std::unique_ptr<SpvModule> out;
    std::string failure;
    Extracted(const std::string& file, const std::string& entry, spv::ExecutionModel model)
        : src(loadSpv(corpusFile(file)))
    {
        if (!src.ok)
            return;
        SpvExtractEP ep(src.module.get());
        out.reset(ep.extract(src->getEntryPointByName(entry, model)));
        failure = ep.extractFailure();
    }
    // The new id of the record that carries this name, 0 when absent.
    M::Id named(const std::string& name) const
    {
        for (size_t id = 1; id < out->idData.size(); ++id)
            if (out->idData[id]->name == name)
                return M::Id(id);
        return 0;
    }
    size_t countNamed(const std::string& name) const
    {
        size_t n = 0;
        for (size_t id = 1; id < out->idData.size(); ++id)
            n += out->idData[id]->name == name;
        return n;
    }
};

TEST(Extract, FragmentEntryTakesOnlyWhatItReaches)
{
    Extracted e("multi.spv", "B", spv::ExecutionModel::Fragment);
    ASSERT_TRUE(e.src.ok) << e.src.error;
    ASSERT_NE(e.out, nullptr) << e.failure;
    const SpvModule& m = *e.out;

    // Dense ids, numbered depth first: the entry point is 1, its function type 2.
    ASSERT_GT(m.idData.size(), 2u);
    EXPECT_EQ(m.idData[0], nullptr);
    for (size_t id = 1; id < m.idData.size(); ++id)
        ASSERT_NE(m.idData[id], nullptr) << id;
    EXPECT_EQ(m.entryPoints, (std::vector<M::Id>{1}));
    EXPECT_EQ(m.idData[1]->name, "B");
    EXPECT_EQ(m.idData[1]->funcDef().typeId, 2u);
    EXPECT_EQ(m.idBound, e.src->idBound);

    // B and the helper it calls, in that order; A and the unused function are gone.
    M::Id helper = e.named("helper");
    ASSERT_NE(helper, 0u);
    EXPECT_EQ(m.functions, (std::vector<M::Id>{1, helper}));
    for (const char* absent : {"A", "unused", "ubo", "vpos", "vout", "unused_c", "Block"})
        EXPECT_EQ(e.named(absent), 0u) << absent;

    // The interface, rewritten; reached again through loads, each variable is copied once.
    EXPECT_EQ(m.idData[1]->entryPointDef().interface, (std::vector<M::Id>{e.named("fcol"), e.named("fin")}));
    EXPECT_EQ(e.countNamed("fin"), 1u);
    EXPECT_EQ(m.globalVars.size(), 2u);
    for (M::Id v : m.globalVars)
        EXPECT_NE(m.idData[v]->varDef().refs, nullptr);
    EXPECT_EQ(m.idData[1]->funcDef().localVars, (std::vector<M::Id>{e.named("tmp"), e.named("arr")}));
    EXPECT_EQ(m.idData[1]->entryPointDef().exeModes.size(), 2u);

    // The matrix constant comes with its column constants and their scalars.
    const M::SpvIdData* m2 = m.idData[e.named("c_m2")];
    ASSERT_EQ(m2->constDef().data.size(), 2u);
    EXPECT_EQ(m2->constDef().data[0], e.named("c_v2a"));
    for (M::Id col : m2->constDef().data)
        for (M::Id scalar : m.idData[col]->constDef().data)
            EXPECT_EQ(m.idData[scalar]->type, M::SpvIdTypeConst);

    // The specialisable length stays specialisable and the array names it.
    M::Id len = e.named("len");
    ASSERT_NE(len, 0u);
    EXPECT_EQ(m.idData[len]->constDef().flags & 1, 1u);
    EXPECT_EQ(m.idData[e.named("arr_len")]->typeDef().sizeId, len);
    uint32_t specId = 0;
    EXPECT_TRUE(M::getDecoration(m.idData[len]->decorations, spv::Decoration::SpecId, &specId));
    EXPECT_EQ(specId, 7u);

    // Only the set the helper's OpExtInst names.
    EXPECT_EQ(m.extInstSets, (std::vector<M::ExtInstSetType>{M::ExtInstSetTypeGLSLstd450}));

    // Lists hold exactly the copied records of their kinds.
    size_t types = 0, consts = 0;
    for (size_t id = 1; id < m.idData.size(); ++id) {
        types += m.idData[id]->type == M::SpvIdTypeType;
        consts += m.idData[id]->type == M::SpvIdTypeConst;
        if (m.idData[id]->type == M::SpvIdTypeType) {
            EXPECT_EQ(m.idData[id]->typeDef().id, id);
        }
    }
    EXPECT_EQ(m.types.size(), types);
    EXPECT_EQ(m.constants.size(), consts);
}

// Both entry points of the module extract to valid modules that read back and write the same.
TEST(Extract, ResultsWriteValidModules)
{
    for (auto entry : {std::make_pair("A", spv::ExecutionModel::Vertex),
                       std::make_pair("B", spv::ExecutionModel::Fragment)}) {
        Extracted e("multi.spv", entry.first, entry.second);
        ASSERT_NE(e.out, nullptr) << e.failure;
        Words words;
        ASSERT_TRUE(e.out->writeSpv(words)) << entry.first;
        EXPECT_EQ(validate(words), "") << entry.first;
        Read back(words);
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back->entryPoints.size(), 1u);
        Words again;
        ASSERT_TRUE(back->writeSpv(again));
        EXPECT_EQ(words, again);
    }
    Extracted a("multi.spv", "A", spv::ExecutionModel::Vertex);
    EXPECT_NE(a.named("ubo"), 0u);
    EXPECT_NE(a.named("helper"), 0u);
    EXPECT_EQ(a.named("fin"), 0u);
}

// Every entry point of every corpus module extracts to a module that spirv-val accepts: the
// atomics' scope and semantics constants are renumbered and copied with the rest. A module of
// one entry point keeps all its functions and variables.
class ExtractCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtractCorpus, EveryEntryPointWritesAValidModule)
{
    Read r(loadSpv(corpusFile(GetParam())));
    ASSERT_TRUE(r.ok) << r.error;
    for (M::Id entry : r->entryPoints) {
        SpvExtractEP ep(r.module.get());
        std::unique_ptr<SpvModule> out(ep.extract(entry));
        ASSERT_NE(out, nullptr) << ep.extractFailure();
        if (r->entryPoints.size() == 1) {
            EXPECT_EQ(out->functions.size(), r->functions.size());
            EXPECT_EQ(out->globalVars.size(), r->globalVars.size());
        }
        Words words;
        ASSERT_TRUE(out->writeSpv(words)) << out->idData[1]->name;
        EXPECT_EQ(validate(words), "") << out->idData[1]->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ExtractCorpus, ::testing::ValuesIn(corpusModuleFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return corpusTestName(info.param); });

// The scope and semantics operands of an atomic name constants of the new module.
TEST(Extract, AtomicScopesAndSemanticsAreConstantsOfTheCopy)
{
    Read r(loadSpv(corpusFile("shared_atomics.comp.plain.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    SpvExtractEP ep(r.module.get());
    std::unique_ptr<SpvModule> out(ep.extract(r->entryPoints[0]));
    ASSERT_NE(out, nullptr) << ep.extractFailure();
    size_t atomics = 0;
    out->forAllInsts([&](M::SpvInst& inst) {
        uint32_t op = uint32_t(inst.opCode);
        if (op < uint32_t(spv::Op::OpAtomicLoad) || op > uint32_t(spv::Op::OpAtomicXor))
            return;
        ++atomics;
        size_t semantics = op == uint32_t(spv::Op::OpAtomicCompareExchange) ? 3 : 2;
        for (size_t i = 1; i <= semantics; ++i) {
            uint32_t value = 99;
            ASSERT_TRUE(out->getConstInt(inst.operands[i], &value)) << "opcode " << op << " operand " << i;
            EXPECT_EQ(value, i == 1 ? 1u : 0u) << "opcode " << op << " operand " << i; // Device, relaxed
        }
    });
    EXPECT_GE(atomics, 9u);
}

TEST(Extract, RefusesWhatIsNotAnEntryPoint)
{
    Read r(loadSpv(corpusFile("multi.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    M::Id helper = r.named("helper"), type = r.named("Block");
    for (M::Id id : {helper, type, M::Id(0), M::Id(r->idData.size()), M::Id(0xFFFFFFFF)}) {
        SpvExtractEP ep(r.module.get());
        EXPECT_EQ(ep.extract(id), nullptr) << id;
        EXPECT_FALSE(ep.extractFailure().empty());
    }
}

// An operand naming an id that cannot be copied (a type, a decoration group, a missing
// record) makes the extraction fail and free the partial module; the source is untouched.
TEST(Extract, UncopyableOperandsFail)
{
    Read r(loadSpv(corpusFile("multi.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    M::Id b = r->getEntryPointByName("B", spv::ExecutionModel::Fragment);
    M::Id block = r->idData[b]->funcDef().blocks[0];
    M::SpvInst& load = r->idData[block]->blockDef().insts[0]; // OpLoad %vec4 %fin
    ASSERT_EQ(load.opCode, spv::Op::OpLoad);
    M::Id dec = r->appendIdData(M::SpvIdTypeDecGroup);
    std::string before = dumpModule(*r.module);
    for (M::Id bad : {r.named("Block"), dec, M::Id(r->idData.size() + 5)}) {
        M::Id saved = load.operands[0];
        load.operands[0] = bad;
        SpvExtractEP ep(r.module.get());
        EXPECT_EQ(ep.extract(b), nullptr) << bad;
        load.operands[0] = saved;
    }
    EXPECT_EQ(dumpModule(*r.module), before);
    SpvExtractEP ep(r.module.get());
    std::unique_ptr<SpvModule> ok(ep.extract(b));
    EXPECT_NE(ok, nullptr);
}

// Many blocks chained by branches are copied without deep recursion.
TEST(Extract, LongBranchChains)
{
    const uint32_t blocks = 20000;
    ModuleParts p;
    p.bound = kFirstFree + blocks + 1;
    p.body.clear();
    for (uint32_t i = 0; i < blocks; ++i) {
        p.body.push_back(Inst(spv::Op::OpBranch, {kFirstFree + i}));
        p.body.push_back(Inst(spv::Op::OpLabel, {kFirstFree + i}));
    }
    p.body.push_back(Inst(spv::Op::OpReturn, {}));
    Read r(standardModule(p));
    ASSERT_TRUE(r.ok) << r.error;
    SpvExtractEP ep(r.module.get());
    std::unique_ptr<SpvModule> out(ep.extract(kMain));
    ASSERT_NE(out, nullptr) << ep.extractFailure();
    EXPECT_EQ(out->idData[1]->funcDef().blocks.size(), blocks + 1);
}

} // namespace
