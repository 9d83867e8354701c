// SpvWriter: written modules validate, read back to the same records, and the words of single
// instructions are the ones the module layout asks for.
#include "spv_write_util.h"
#include "spv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace spvtest;

namespace {

struct CorpusFile {
    std::string file;
};

void PrintTo(const CorpusFile& c, std::ostream* os)
{
    *os << c.file;
}

void sortDeclarationLists(SpvModule& m)
{
    std::sort(m.globalVars.begin(), m.globalVars.end());
    std::sort(m.constants.begin(), m.constants.end());
    std::sort(m.types.begin(), m.types.end());
}

class WriterCorpus : public ::testing::TestWithParam<CorpusFile> {};

// Every module of the corpus (atomics, 16-bit storage, specialisation constants and calculated
// constants among them) reads, writes to a module spirv-val accepts and reads back: the second
// read holds the same records, and writing it again gives the same words.
TEST_P(WriterCorpus, RoundTripKeepsRecords)
{
    Read first(loadSpv(corpusFile(GetParam().file)));
    ASSERT_TRUE(first.ok) << first.error;
    Words written;
    ASSERT_TRUE(first->writeSpv(written));
    EXPECT_EQ(validate(written), "");
    EXPECT_EQ(written[2], SpvWriter::kGenerator);
    EXPECT_EQ(written[3], first->idData.size());

    Read second(written);
    ASSERT_TRUE(second.ok) << second.error;
    Words again;
    ASSERT_TRUE(second->writeSpv(again));
    EXPECT_EQ(written, again);

    // Declarations come back in dependency order, so only the lists' contents must agree.
    sortDeclarationLists(*first.module);
    sortDeclarationLists(*second.module);
    std::string a = dumpModule(*first.module), b = dumpModule(*second.module);
    // Only the header's bound may change (reduced to the table size); the corpus has none.
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
}

std::vector<CorpusFile> writableCorpus()
{
    std::vector<CorpusFile> files;
    for (const std::string& file : corpusModuleFiles())
        files.push_back({file});
    return files;
}

INSTANTIATE_TEST_SUITE_P(Files, WriterCorpus, ::testing::ValuesIn(writableCorpus()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                             return corpusTestName(info.param.file);
                         });

} // namespace

namespace {

using spv::Op;

ModuleParts parts(std::vector<Inst> annotations, std::vector<Inst> decls)
{
    ModuleParts p;
    p.annotations = std::move(annotations);
    p.declarations = std::move(decls);
    return p;
}

// Writes a read module; the instructions of the output, or an empty list when writing fails.
std::vector<std::pair<uint32_t, Words>> writeOut(SpvModule& m, Words* out = nullptr)
{
    Words w;
    if (!m.writeSpv(w))
        return {};
    if (out)
        *out = w;
    return instructions(w);
}

// The operands of the first instruction with this opcode whose first operand is `first`.
Words findInst(const std::vector<std::pair<uint32_t, Words>>& insts, Op op, uint32_t first)
{
    for (const auto& i : insts)
        if (i.first == uint32_t(op) && !i.second.empty() && i.second[0] == first)
            return i.second;
    return {};
}

size_t position(const std::vector<std::pair<uint32_t, Words>>& insts, Op op, size_t resultWord, uint32_t id)
{
    for (size_t i = 0; i < insts.size(); ++i)
        if (insts[i].first == uint32_t(op) && insts[i].second.size() > resultWord && insts[i].second[resultWord] == id)
            return i;
    return SIZE_MAX;
}

TEST(WriterWords, StringsArePackedAndZeroTerminated)
{
    SpvModule::SpvInst inst;
    SpvWriter::addOperand(&inst, std::string("abcd"));
    EXPECT_EQ(inst.operands, (Words{0x64636261, 0}));
    inst.operands.clear();
    SpvWriter::addOperand(&inst, std::string("abcde"));
    EXPECT_EQ(inst.operands, (Words{0x64636261, 0x65}));
    inst.operands.clear();
    SpvWriter::addOperand(&inst, std::string());
    EXPECT_EQ(inst.operands, (Words{0}));
}

TEST(WriterWords, FirstWordCountsTypeAndResult)
{
    Words out;
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    SpvWriter w(&m, &out);
    ASSERT_TRUE(w.writeInst(Op::OpIAdd, 7, 3, {5, 6}));
    ASSERT_TRUE(w.writeInst(Op::OpReturn, 0, 0, {}));
    EXPECT_EQ(out, (Words{(5u << 16) | 128, 3, 7, 5, 6, (1u << 16) | 253}));
    // A word count beyond 16 bits would corrupt the stream: refused, nothing appended.
    EXPECT_FALSE(w.writeInst(Op::OpExtension, 0, 0, Words(0xFFFF, 1)));
    EXPECT_EQ(out.size(), 6u);
}

TEST(Writer, SpecConstantKeepsSpecIdAndOnlyGivenNames)
{
    // %9 is an unnamed constant; %20 a specialisable int with SpecId 5.
    Read r(standardModule(parts({Inst(Op::OpDecorate, {21, 1, 5})},
                                {Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpSpecConstant, {20, 21, 17}),
                                 Inst(Op::OpConstant, {20, 9, 3}), Inst(Op::OpSpecConstantTrue, {23, 22}),
                                 Inst(Op::OpTypeBool, {23})})));
    ASSERT_FALSE(r.ok); // a bool type after its use is refused by the reader
    Read ok(standardModule(parts({Inst(Op::OpDecorate, {21, 1, 5})},
                                 {Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpSpecConstant, {20, 21, 17}),
                                  Inst(Op::OpConstant, {20, 9, 3}), Inst(Op::OpTypeBool, {23}),
                                  Inst(Op::OpSpecConstantFalse, {23, 22})})));
    ASSERT_TRUE(ok.ok) << ok.error;
    Words out;
    auto insts = writeOut(*ok.module, &out);
    ASSERT_FALSE(insts.empty());
    EXPECT_EQ(validate(out), "");
    // The reader named %9 Const-9 because it had no name; that name is not written back, the
    // entry point's own name is.
    EXPECT_EQ(ok->idData[9]->name, "Const-9");
    EXPECT_EQ(findInst(insts, Op::OpName, 9), Words{});
    Words mainName = {kMain};
    for (uint32_t w : str("main"))
        mainName.push_back(w);
    EXPECT_EQ(findInst(insts, Op::OpName, kMain), mainName);
    EXPECT_EQ(findInst(insts, Op::OpDecorate, 21), (Words{21, 1, 5}));
    EXPECT_NE(position(insts, Op::OpSpecConstant, 1, 21), SIZE_MAX);
    EXPECT_EQ(insts[position(insts, Op::OpSpecConstant, 1, 21)].second, (Words{20, 21, 17}));
    EXPECT_NE(position(insts, Op::OpSpecConstantFalse, 1, 22), SIZE_MAX);
    EXPECT_NE(position(insts, Op::OpConstant, 1, 9), SIZE_MAX);
    // OpSource with language and version only.
    for (const auto& i : insts) {
        if (i.first == uint32_t(Op::OpSource)) {
            EXPECT_EQ(i.second, (Words{2, 450}));
        }
    }
}

TEST(Writer, NamesOfTheModuleAreWrittenWhateverTheirShapeAndMadeUpOnesAreNot)
{
    // The module names %20 "R-5" and %21 "Type-21" (the shapes of the names the reader makes up)
    // and member 0 of %21 "Type-21.0"; member 1 and the constant %22 have no name.
    Read r(standardModule(parts({Inst(Op::OpName, {20}, str("R-5")), Inst(Op::OpName, {21}, str("Type-21")),
                                 Inst(Op::OpMemberName, {21, 0}, str("Type-21.0"))},
                                {Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpTypeStruct, {21, 20, 20}),
                                 Inst(Op::OpConstant, {20, 22, 7})})));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r->idData[22]->name, "Const-22");
    EXPECT_EQ(r->idData[21]->typeDef().memberNames[1], "Type-21.1");
    Words out;
    const auto insts = writeOut(*r.module, &out);
    ASSERT_FALSE(insts.empty());
    EXPECT_EQ(validate(out), "");
    auto named = [](uint32_t id, const std::string& text) {
        Words w = {id};
        for (uint32_t word : str(text))
            w.push_back(word);
        return w;
    };
    EXPECT_EQ(findInst(insts, Op::OpName, 20), named(20, "R-5"));
    EXPECT_EQ(findInst(insts, Op::OpName, 21), named(21, "Type-21"));
    EXPECT_EQ(findInst(insts, Op::OpName, 22), Words{});
    std::vector<Words> members;
    for (const auto& i : insts)
        if (i.first == uint32_t(Op::OpMemberName))
            members.push_back(i.second);
    Words member0 = {21, 0};
    for (uint32_t word : str("Type-21.0"))
        member0.push_back(word);
    EXPECT_EQ(members, std::vector<Words>{member0});
}

TEST(Writer, DeclarationsFollowWhatTheyName)
{
    // After a rewrite: a pointer and a variable made before the struct they point to.
    Read r(standardModule(parts({}, {Inst(Op::OpTypeFloat, {20, 32})})));
    ASSERT_TRUE(r.ok) << r.error;
    SpvModule& m = *r.module;
    uint32_t ptr = m.appendIdData(SpvModule::SpvIdTypeType);
    uint32_t var = m.appendIdData(SpvModule::SpvIdTypeVar);
    uint32_t st = m.appendIdData(SpvModule::SpvIdTypeType);
    auto& p = m.idData[ptr]->typeDef();
    p.type = SpvModule::SpvTypeClassPointer;
    p.storage = spv::StorageClass::Private;
    p.subTypeId = {st};
    m.idData[var]->varDef().storage = spv::StorageClass::Private;
    m.idData[var]->varDef().typeId = ptr;
    auto& s = m.idData[st]->typeDef();
    s.type = SpvModule::SpvTypeClassStruct;
    s.subTypeId = {20, 20};
    s.size = 2;
    Words out;
    auto insts = writeOut(m, &out);
    ASSERT_FALSE(insts.empty());
    EXPECT_EQ(validate(out), "");
    size_t sp = position(insts, Op::OpTypeStruct, 0, st), pp = position(insts, Op::OpTypePointer, 0, ptr),
           vp = position(insts, Op::OpVariable, 1, var), fp = position(insts, Op::OpTypeFloat, 0, 20);
    EXPECT_LT(fp, sp);
    EXPECT_LT(sp, pp);
    EXPECT_LT(pp, vp);
    // A type that names itself cannot be ordered.
    s.subTypeId = {20, ptr};
    Words bad;
    EXPECT_FALSE(m.writeSpv(bad));
}

TEST(Writer, EntryPointsModesDecorationsAndImageFormat)
{
    // An rgba8 storage image, a struct with a bare decoration, two execution modes.
    Read r(standardModule(parts(
        {Inst(Op::OpDecorate, {24, 2}), Inst(Op::OpMemberDecorate, {24, 0, 35, 0}), Inst(Op::OpDecorate, {27, 34, 0}),
         Inst(Op::OpDecorate, {27, 33, 2}), Inst(Op::OpDecorate, {29, 34, 0}), Inst(Op::OpDecorate, {29, 33, 3})},
        {Inst(Op::OpTypeFloat, {20, 32}), Inst(Op::OpTypeImage, {21, 20, 1, 0, 0, 0, 2, 4}),
         Inst(Op::OpTypePointer, {22, 0, 21}), Inst(Op::OpTypeVector, {23, 20, 4}), Inst(Op::OpTypeStruct, {24, 23}),
         Inst(Op::OpTypePointer, {26, 2, 24}), Inst(Op::OpVariable, {26, 27, 2}), Inst(Op::OpVariable, {22, 29, 0})})));
    ASSERT_TRUE(r.ok) << r.error;
    r->idData[kMain]->entryPointDef().exeModes[spv::ExecutionMode::EarlyFragmentTests] = {};
    Words out;
    auto insts = writeOut(*r.module, &out);
    ASSERT_FALSE(insts.empty());
    EXPECT_EQ(validate(out), "");
    Words image = findInst(insts, Op::OpTypeImage, 21);
    ASSERT_EQ(image.size(), 8u);
    EXPECT_EQ(image[7], 4u); // Rgba8 kept
    EXPECT_EQ(findInst(insts, Op::OpDecorate, 24), (Words{24, 2}));
    EXPECT_EQ(findInst(insts, Op::OpMemberDecorate, 24), (Words{24, 0, 35, 0}));
    // Modes in mode-number order.
    std::vector<uint32_t> modes;
    for (const auto& i : insts)
        if (i.first == uint32_t(Op::OpExecutionMode))
            modes.push_back(i.second[1]);
    EXPECT_EQ(modes, (std::vector<uint32_t>{7, 9}));
}

TEST(Writer, EntryPointKeepsItsInterface)
{
    Read r(loadSpv(corpusFile("multi.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    auto insts = writeOut(*r.module);
    Words a = findInst(insts, Op::OpEntryPoint, 0);
    ASSERT_EQ(a.size(), 5u); // model, id, "A", two interface ids
    EXPECT_EQ(Words(a.begin() + 3, a.end()), r->idData[a[1]]->entryPointDef().interface);
}

// Modules that cannot be written are refused.
TEST(Writer, UnwritableModulesAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(SpvModule&)> spoil;
    };
    const Case cases[] = {
        {"calculated constant that names itself",
         [](SpvModule& m) {
             m.idData[21]->constDef().type = SpvModule::SpvConstClassCalculated;
             m.idData[21]->constDef().data = {uint32_t(Op::OpIAdd), 21, 21};
         }},
        {"event type", [](SpvModule& m) { m.idData[20]->typeDef().type = SpvModule::SpvTypeClassEvent; }},
        {"pipe type", [](SpvModule& m) { m.idData[20]->typeDef().type = SpvModule::SpvTypeClassPipe; }},
        {"array length not an int constant",
         [](SpvModule& m) {
             uint32_t arr = m.appendIdData(SpvModule::SpvIdTypeType);
             m.idData[arr]->typeDef().type = SpvModule::SpvTypeClassArray;
             m.idData[arr]->typeDef().subTypeId = {20};
             m.idData[arr]->typeDef().sizeId = 20;
         }},
        {"XfbStride lost its operand",
         [](SpvModule& m) { m.idData[21]->decorations[spv::Decoration::XfbStride] = {0}; }},
        {"entry point list names a function",
         [](SpvModule& m) { m.entryPoints.push_back(uint32_t(kEntry)); }},
    };
    for (const Case& c : cases) {
        Read r(standardModule(parts({}, {Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpConstant, {20, 21, 1})})));
        ASSERT_TRUE(r.ok) << r.error;
        Words before;
        ASSERT_TRUE(r->writeSpv(before)) << c.what;
        c.spoil(*r.module);
        Words out;
        EXPECT_FALSE(r->writeSpv(out)) << c.what;
    }
}

} // namespace
