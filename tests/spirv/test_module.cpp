// The module records and the reader on hand-made modules: id table, naming, reference trees,
// queries, and the accepted edge cases of each section.
#include "spv_test_util.h"

#include <gtest/gtest.h>

#include <utility>

using namespace spvtest;
using spv::Op;

namespace {

// Reads words; keeps them alive for the module.
struct Read {
    // Must be declared before the module, which keeps a pointer to this vector. Members are built
    // in declaration order, and error likewise has to exist before ok, because ok is set by the
    // call that writes into it.
    Words words;
    SpvModule module;
    std::string error;
    bool ok;
    // The words are moved in first and the module is given the address of the member, not of the
    // parameter, which is gone once the constructor ends.
    explicit Read(Words w) : words(std::move(w)), module(&words), ok(module.readSpv(error)) {}
    // The range check of at() throws for an id outside the table, but an id inside it must have a
    // record, since the entry is dereferenced unchecked. The const result also selects the
    // accessors that create no parts.
    const SpvModule::SpvIdData& operator[](uint32_t id) const { return *module.idData.at(id); }
};

// The default body is a lone OpReturn. A body passed in replaces it whole and so has to bring its
// own terminator.
ModuleParts parts(std::vector<Inst> decls, std::vector<Inst> body = {Inst(Op::OpReturn, {})})
{
    ModuleParts p;
    p.declarations = std::move(decls);
    p.body = std::move(body);
    return p;
}

// Takes the ids 20 (signed int), 21 (the constant 2), 22 (float) and 24 (the constant 1.0, whose
// bits are 0x3F800000). Tests that add to this list must pick other result ids.
std::vector<Inst> intAndFloat()
{
    return {Inst(Op::OpTypeInt, {20, 32, 1}), Inst(Op::OpConstant, {20, 21, 2}), Inst(Op::OpTypeFloat, {22, 32}),
            Inst(Op::OpConstant, {22, 24, 0x3F800000})};
}

// ---- id table and naming --------------------------------------------------------------------

// Records keep the kind-specific parts apart: reading an absent part gives its default and makes
// nothing, a copy owns its parts (a change to the copy leaves the source alone), and assigning
// a record without a part clears that part.
TEST(IdTable, SideRecordsAreOwnedPerRecord)
{
    // The cast chooses between the constructors that take a word vector and another module; a bare
    // nullptr would fit both pointers and not compile.
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    uint32_t type = m.appendIdData(SpvModule::SpvIdTypeType);
    SpvModule::SpvIdData* source = m.getSpvDataForID(type);
    // Reading through a const reference uses the const accessors, so the checks below see defaults
    // without adding parts to the record.
    const SpvModule::SpvIdData& view = *source;
    EXPECT_EQ(view.typeDef().subTypeId.size(), 0u);
    EXPECT_EQ(uint32_t(view.varDef().storage), uint32_t(spv::StorageClass::UniformConstant));
    EXPECT_EQ(view.mangledName(), "");
    source->typeDef().type = SpvModule::SpvTypeClassStruct;
    source->typeDef().subTypeId = {7, 8};
    source->typeDef().memberNames = {"a", "b"};
    source->stringValue() = "text";
    source->name = "S";

    // Appending grows the id table, yet the source pointer is used again further down: the table
    // holds pointers to records, so the records themselves do not move.
    uint32_t copyId = m.appendIdDataCopy(*source);
    SpvModule::SpvIdData* copy = m.getSpvDataForID(copyId);
    EXPECT_EQ(copy->name, "S");
    EXPECT_EQ(copy->typeDef().subTypeId, std::vector<uint32_t>({7, 8}));
    EXPECT_EQ(copy->stringValue(), "text");
    // The three changes cover growing a list, changing an element in place and replacing a string,
    // since a shared part could show up in one of them and not in the others.
    copy->typeDef().subTypeId.push_back(9);
    copy->typeDef().memberNames[0] = "changed";
    copy->stringValue() = "other";
    EXPECT_EQ(view.typeDef().subTypeId, std::vector<uint32_t>({7, 8}));
    EXPECT_EQ(view.typeDef().memberNames[0], "a");
    EXPECT_EQ(view.stringValue(), "text");

    // A record made on its own (outside any module) works the same, and outlives the module's copy.
    SpvModule::SpvIdData loose(*copy);
    // Clearing the loose record's list must leave the three ids 7, 8 and 9 in the copy it was made
    // from.
    loose.typeDef().subTypeId.clear();
    EXPECT_EQ(copy->typeDef().subTypeId.size(), 3u);
    *copy = SpvModule::SpvIdData();
    // Assigning an empty record resets the kind to Forward and drops the type and string parts, so
    // the next two reads give defaults.
    EXPECT_EQ(copy->type, SpvModule::SpvIdTypeForward);
    // The pointer is not const, so as_const is needed to read the absent part without going
    // through the accessor that allows changes.
    EXPECT_EQ(std::as_const(*copy).typeDef().type, SpvModule::SpvTypeClassVoid);
    EXPECT_EQ(std::as_const(*copy).stringValue(), "");
    // The loose record still has the member name it took over, although the record it was copied
    // from has since been cleared.
    EXPECT_EQ(loose.typeDef().memberNames[0], "changed");
    *copy = *source;
    EXPECT_EQ(copy->typeDef().memberNames[0], "a");
}

// The sub-types of a read type and the words of a read constant are each record's own, though
// they live in the module's arena: a change to one list, in place or growing it, and a change to a
// record's copy leave every other list as it was read.
TEST(IdTable, ReadListsAreEachRecordsOwn)
{
    // Declares a vector, a struct and two constants, so several short lists are read one after the
    // other and writing past the end of one would show in another.
    Read r(standardModule(parts({Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpTypeVector, {25, 20, 4}),
                                 Inst(Op::OpTypeStruct, {26, 20, 25}), Inst(Op::OpConstant, {20, 21, 7}),
                                 Inst(Op::OpConstantComposite, {25, 22, 21, 21, 21, 21})})));
    ASSERT_TRUE(r.ok) << r.module.readFailure();
    SpvModule& m = r.module;
    SpvModule::SpvIdData* vector = m.getSpvDataForID(25);
    SpvModule::SpvIdData* structure = m.getSpvDataForID(26);
    SpvModule::SpvIdData* composite = m.getSpvDataForID(22);
    // The vector lists its component type once; the number of components is not part of this list.
    EXPECT_EQ(vector->typeDef().subTypeId, Words({20}));
    EXPECT_EQ(structure->typeDef().subTypeId, Words({20, 25}));
    EXPECT_EQ(m.getSpvDataForID(21)->constDef().data, Words({7}));
    EXPECT_EQ(composite->constDef().data, Words({21, 21, 21, 21}));

    uint32_t copyId = m.appendIdDataCopy(*structure);
    SpvModule::SpvIdData* copy = m.getSpvDataForID(copyId);
    copy->typeDef().subTypeId[0] = 99;
    vector->typeDef().subTypeId[0] = 98;
    // The list was read with four words. Appending a fifth makes it grow, and the write to element
    // 0 afterwards has to reach the grown list.
    composite->constDef().data.push_back(21);
    composite->constDef().data[0] = 97;
    EXPECT_EQ(structure->typeDef().subTypeId, Words({20, 25}));
    EXPECT_EQ(copy->typeDef().subTypeId, Words({99, 25}));
    EXPECT_EQ(vector->typeDef().subTypeId, Words({98}));
    // Constant 21 still reads 7 after the lists around it were changed or grown.
    EXPECT_EQ(m.getSpvDataForID(21)->constDef().data, Words({7}));
    EXPECT_EQ(composite->constDef().data, Words({97, 21, 21, 21, 21}));
}

TEST(IdTable, ModesAndBounds)
{
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    // Four empty slots make the ids 0 to 3 valid, with no record behind them yet.
    m.idData.resize(4);
    // On an empty slot both of these modes return null, and neither leaves a record behind, as the
    // creation two lines further on still succeeds.
    EXPECT_EQ(m.getOrAddIdData(1, SpvModule::getOrAddIdDataExisting), nullptr);
    EXPECT_EQ(m.getOrAddIdData(1, SpvModule::getOrAddIdDataPeek), nullptr);
    SpvModule::SpvIdData* made = m.getOrAddIdData(1, SpvModule::getOrAddIdDataCreate);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type, SpvModule::SpvIdTypeForward);
    // A new type record starts with a storage value that is no real class. Zero would not do as a
    // mark, because it is UniformConstant.
    EXPECT_EQ(uint32_t(made->typeDef().storage), 0xFFFFFFFFu);
    // Create refuses a slot that is already filled, which exposes a second definition of an id.
    // GetOrCreate hands back the existing record instead.
    EXPECT_EQ(m.getOrAddIdData(1, SpvModule::getOrAddIdDataCreate), nullptr);
    EXPECT_EQ(m.getOrAddIdData(1, SpvModule::getOrAddIdDataGetOrCreate), made);
    // Id 4 equals the table size and is out of range. Even the creating mode does not grow the
    // table; appendIdData does that.
    EXPECT_EQ(m.getOrAddIdData(4, SpvModule::getOrAddIdDataGetOrCreate), nullptr);
    EXPECT_EQ(m.getSpvDataForID(4), nullptr);
    EXPECT_EQ(m.getSpvDataForID(2), nullptr);

    uint32_t id = m.appendIdData(SpvModule::SpvIdTypeType);
    // The new id is the old table size, so the first append after four slots gives 4.
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(m.idData.size(), 5u);
    EXPECT_EQ(m.getSpvDataForID(4)->type, SpvModule::SpvIdTypeType);
    // Appending leaves the bound from the header alone, so idBound and the table size can differ
    // afterwards.
    EXPECT_EQ(m.idBound, 0u);
}

TEST(IdTable, DecodeIdTexts)
{
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    m.idData.resize(12);
    // Pairs each kind with the text for the id at the same position in ids below, so the two lists
    // must be kept in step. Decoration groups have no word of their own and read "Unknown".
    const std::pair<SpvModule::SpvIdType, const char*> kinds[] = {
        {SpvModule::SpvIdTypeBlock, "Label-5"}, {SpvModule::SpvIdTypeInstResult, "R-9"},
        {SpvModule::SpvIdTypeDecGroup, "Unknown-10"}, {SpvModule::SpvIdTypeType, "Type-3"},
        {SpvModule::SpvIdTypeConst, "Const-4"}, {SpvModule::SpvIdTypeArg, "Arg-6"},
    };
    const uint32_t ids[] = {5, 9, 10, 3, 4, 6};
    for (size_t i = 0; i < 6; ++i) {
        m.getOrAddIdData(ids[i], SpvModule::getOrAddIdDataCreate)->type = kinds[i].first;
        std::string text;
        m.decodeId(ids[i], text);
        EXPECT_EQ(text, kinds[i].second);
    }
    // decodeId appends to the string and does not replace it, so the "a " in front must survive.
    // Id 12 is one past the table and gives "Invalid" without a number.
    std::string text = "a ";
    m.decodeId(12, text);
    EXPECT_EQ(text, "a Invalid");
    text.clear();
    m.decodeId(7, text); // a missing record is made as Forward
    EXPECT_EQ(text, "Forward-7");
    // Asking for the text of an empty slot has a side effect: the slot holds a record afterwards.
    ASSERT_NE(m.getSpvDataForID(7), nullptr);
}

TEST(IdTable, NameIdGivesStructsAndMembersDefaults)
{
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    m.idData.resize(8);
    SpvModule::SpvIdData* s = m.getOrAddIdData(7, SpvModule::getOrAddIdDataCreate);
    s->type = SpvModule::SpvIdTypeType;
    s->typeDef().type = SpvModule::SpvTypeClassStruct;
    // For a struct the size is the number of members. The name list is still empty here, and
    // nameId is expected to fill it up to that number.
    s->typeDef().size = 3;
    EXPECT_TRUE(m.nameId(7));
    EXPECT_EQ(s->name, "Type-7");
    EXPECT_EQ(s->typeDef().memberNames, (std::vector<std::string>{"Type-7.0", "Type-7.1", "Type-7.2"}));

    SpvModule::SpvIdData* t = m.getOrAddIdData(6, SpvModule::getOrAddIdDataCreate);
    t->type = SpvModule::SpvIdTypeType;
    t->typeDef().type = SpvModule::SpvTypeClassStruct;
    t->typeDef().size = 2;
    t->name = "Light";
    // Names already given are kept and gaps are filled from the struct's own name: member 0
    // becomes "Light.0" while "radius" stays.
    t->typeDef().memberNames = {"", "radius"};
    m.nameId(6);
    EXPECT_EQ(t->typeDef().memberNames, (std::vector<std::string>{"Light.0", "radius"}));
    // Slot 5 has no record, so there is nothing to name.
    EXPECT_FALSE(m.nameId(5));
}

// ---- queries --------------------------------------------------------------------------------

TEST(Queries, EntryPointByNameAndModel)
{
    ModuleParts p;
    Words w = standardModule(p);
    Read r(w);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.getEntryPointByName("main", spv::ExecutionModel::Fragment), uint32_t(kMain));
    EXPECT_EQ(r.module.getEntryPointByName("main", spv::ExecutionModel::Vertex), 0u);
    // One letter too many and one too few must both fail, which shows that the whole name is
    // compared and not just a shared start.
    EXPECT_EQ(r.module.getEntryPointByName("mainx", spv::ExecutionModel::Fragment), 0u);
    EXPECT_EQ(r.module.getEntryPointByName("mai", spv::ExecutionModel::Fragment), 0u);
    spv::ExecutionModel model;
    ASSERT_TRUE(r.module.getExecutionModel(&model));
    EXPECT_EQ(model, spv::ExecutionModel::Fragment);
    // The entry point's function keeps its kind and is listed in both lists.
    EXPECT_EQ(r[kMain].type, SpvModule::SpvIdTypeEntryPoint);
    // The function definition is noted by a flag inside the entry point record, because changing
    // the record's kind to a function would lose the entry point.
    EXPECT_TRUE(r[kMain].entryPointDef().funcDefined);
    EXPECT_EQ(r.module.functions, (std::vector<uint32_t>{kMain}));
    EXPECT_EQ(r.module.entryPoints, (std::vector<uint32_t>{kMain}));
}

TEST(Queries, PointerSizeByAddressingModel)
{
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    // Indexed by the addressing model: Logical has no pointer size and gives 0, Physical32 gives
    // 32 and Physical64 gives 64.
    const uint32_t expected[] = {0, 32, 64};
    for (uint32_t model = 0; model < 3; ++model) {
        m.addressingModel = spv::AddressingModel(model);
        EXPECT_EQ(m.spvPointerSize(), expected[model]);
    }
}

TEST(Queries, ConstIntOfScalarsSpecOpsAndNulls)
{
    // Covers a plain constant (21), a specialisation operation adding 21 to itself (23), a null
    // (25) and a float constant (24).
    Read r(standardModule(parts({Inst(Op::OpTypeInt, {20, 32, 1}), Inst(Op::OpConstant, {20, 21, 7}),
                                 Inst(Op::OpSpecConstantOp, {20, 23, 128, 21, 21}), Inst(Op::OpConstantNull, {20, 25}),
                                 Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpConstant, {22, 24, 0x3F800000})})));
    ASSERT_TRUE(r.ok) << r.error;
    // The value is set to 99 before the successful queries, so a written 0 can be told from an
    // output left alone.
    uint32_t v = 99;
    EXPECT_TRUE(r.module.getConstInt(21, &v));
    EXPECT_EQ(v, 7u);
    v = 99;
    EXPECT_TRUE(r.module.getConstInt(23, &v));
    // The operation is accepted as an integer constant but not evaluated: 7 + 7 would be 14, and
    // the query reports 0.
    EXPECT_EQ(v, 0u);
    v = 99;
    EXPECT_TRUE(r.module.getConstInt(25, &v));
    EXPECT_EQ(v, 0u);
    // A float constant, a type and an id beyond the table all return false; the last also shows
    // that the id is checked against the table size.
    EXPECT_FALSE(r.module.getConstInt(24, &v));
    EXPECT_FALSE(r.module.getConstInt(20, &v));
    EXPECT_FALSE(r.module.getConstInt(1000, &v));
}

// ---- reference trees ------------------------------------------------------------------------

struct RefFixture : ::testing::Test {
    // %30 vec4 float, %31 pointer Private vec4, %32 the variable; %33 a non-constant index.
    Read r{standardModule(parts({Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpConstant, {20, 21, 2}),
                                 Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpTypeVector, {30, 22, 4}),
                                 Inst(Op::OpTypePointer, {31, 6, 30}), Inst(Op::OpVariable, {31, 32, 6}),
                                 Inst(Op::OpTypePointer, {34, 6, 20}), Inst(Op::OpVariable, {34, 33, 6})}))};
    // Finds the tree through the record of %32, so the tests first assert that the module was
    // read.
    const SpvModule::Referenced* root() { return r[32].varDef().refs; }
};

TEST_F(RefFixture, ConstantIndexMarksOneComponent)
{
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(root()->children.size(), 4u);
    // Chain indices are ids and not values: %21 is the constant 2, so component 2 is marked, along
    // with the root above it.
    uint32_t index = 21;
    EXPECT_TRUE(r.module.markAccessChainReferenced(32, 1, &index));
    EXPECT_TRUE(root()->marked);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(root()->children[i]->marked, i == 2) << i;
}

TEST_F(RefFixture, NonConstantIndexMarksAllComponents)
{
    ASSERT_TRUE(r.ok) << r.error;
    // %33 is a variable with no value known at read time, so any component might be used and all
    // four count as referenced.
    uint32_t index = 33;
    EXPECT_TRUE(r.module.markAccessChainReferenced(32, 1, &index));
    for (auto* child : root()->children)
        EXPECT_TRUE(child->marked);
}

TEST_F(RefFixture, BrokenChainInGlslIsRefused)
{
    ASSERT_TRUE(r.ok) << r.error;
    // The first index reaches a float component of the vector. The second has nothing left to step
    // into, so the chain is refused.
    uint32_t indices[] = {21, 21};
    EXPECT_FALSE(r.module.markAccessChainReferenced(32, 2, indices));
    // The tree stays usable after the refusal, and marking the whole variable reaches every
    // component.
    r.module.markVariableReferenced(32);
    for (auto* child : root()->children)
        EXPECT_TRUE(child->marked);
}

// ---- header and instruction stream ----------------------------------------------------------

TEST(Reader, SwappedModuleReadsLikeHost)
{
    Words host = standardModule(parts(intAndFloat()));
    Words swapped = byteSwapped(host);
    // The magic number 0x07230203 with its bytes reversed, by which a reader can recognise the
    // other byte order.
    EXPECT_EQ(swapped[0], 0x03022307u);
    Read a(host), b(swapped);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_TRUE(b.module.byteSwap);
    // Comparing the dumps covers the content of both modules at once, while byteSwap is checked
    // apart because it is meant to differ.
    EXPECT_EQ(dumpModule(a.module), dumpModule(b.module));
}

TEST(Reader, BoundOneGivesOnlySlotZero)
{
    // A bare header: magic number, version 1.0, generator 7, bound 1 and schema 0. Valid ids lie
    // between 0 and the bound, both excluded, so this module can define none and its table holds
    // just slot 0.
    Words w = {spv::MagicNumber, 0x10000, 7, 1, 0};
    SpvModule m(&w);
    ASSERT_TRUE(m.readHeader());
    EXPECT_EQ(m.idData.size(), 1u);
    EXPECT_EQ(m.generator, 7u);
}

TEST(Reader, ImageWithAccessQualifierAndOperandKinds)
{
    // The first image has the optional access qualifier as its last operand, 1 for WriteOnly. The
    // second has Dim 6, SubpassData, which sets the module-wide flag checked below.
    Read r(standardModule(parts({Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpTypeImage, {30, 22, 1, 2, 0, 0, 2, 1, 1}),
                                 Inst(Op::OpTypeImage, {31, 22, 6, 0, 0, 0, 2, 0})})));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r[30].typeDef().accessQualifier, spv::AccessQualifier::WriteOnly);
    EXPECT_EQ(r[30].typeDef().flags, 0u); // depth 2 means "no indication"
    EXPECT_EQ(r[30].typeDef().imageFormat, spv::ImageFormat::Rgba32f);
    EXPECT_TRUE(r.module.usesSubpassData);

    SpvModule::SpvInst var;
    var.opCode = Op::OpVariable;
    std::vector<uint32_t> kinds;
    // The operands of an instruction record leave out the result type and result id, so these two
    // are the storage class and the optional initialiser.
    var.operands = {7, 40};
    ASSERT_TRUE(SpvModule::getOperandInfo(var, &kinds));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x2, 0x4B0}));
    // Without the initialiser one kind is expected. The same vector is passed again, so this also
    // shows that earlier contents are replaced and not appended to.
    var.operands = {7};
    SpvModule::getOperandInfo(var, &kinds);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x2}));

    SpvModule::SpvInst phi;
    phi.opCode = Op::OpPhi;
    // Operands come in pairs of value and parent block, and the pair of kinds repeats for as long
    // as operands follow.
    phi.operands = {1, 2, 3, 4};
    SpvModule::getOperandInfo(phi, &kinds);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x4B1, 0x101, 0x4B1, 0x101}));

    SpvModule::SpvInst sw;
    sw.opCode = Op::OpSwitch;
    // Selector and default label come first, then pairs of a literal and its target label, so the
    // repeating part starts at the third operand.
    sw.operands = {1, 2, 3, 4, 5, 6};
    SpvModule::getOperandInfo(sw, &kinds);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x4B0, 0x101, 0x2, 0x101, 0x2, 0x101}));

    SpvModule::SpvInst specOp;
    specOp.opCode = Op::OpSpecConstantOp;
    // The first operand is the opcode of the wrapped operation, and the kinds of the rest follow
    // from it. 128 is OpIAdd with two id operands.
    specOp.operands = {128, 5, 6};
    ASSERT_TRUE(SpvModule::getOperandInfo(specOp, &kinds));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x2, 0x10, 0x10}));
    // 133 is OpFMul, which is not accepted inside a specialisation constant operation, so the
    // query fails as a whole.
    specOp.operands = {133, 5, 6};
    EXPECT_FALSE(SpvModule::getOperandInfo(specOp, &kinds));

    SpvModule::SpvInst sample;
    sample.opCode = Op::OpImageSampleDrefExplicitLod;
    // Sampled image, coordinate, depth reference, image operands mask and level of detail. The
    // mask is the one operand here that is not an id, hence the different fourth kind.
    sample.operands = {1, 2, 3, 4, 5};
    SpvModule::getOperandInfo(sample, &kinds);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x4B0, 0x4B0, 0x4B0, 0x2, 0x4B0}));
}

TEST(Reader, LiteralStringsStopAtZeroOrInstructionEnd)
{
    Words w = str("abcd");
    // Four letters fill the first word, so the terminating zero needs a second one.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(readLiteralString(w.data(), w.size()), "abcd");
    // Neither word holds a zero byte, so the word count passed in is what ends the string: one
    // word gives four letters, two give eight. The first letter sits in the lowest byte.
    Words unterminated = {0x64636261, 0x68676665};
    EXPECT_EQ(readLiteralString(unterminated.data(), 1), "abcd");
    EXPECT_EQ(readLiteralString(unterminated.data(), 2), "abcdefgh");
}

// ---- sections -------------------------------------------------------------------------------

TEST(Sections, NamesAndDecorationsBeforeDefinition)
{
    // Here %30 is the variable, %33 a struct of two floats and %22 the float type. They are
    // decorated in the annotations, which come before these declarations, so the reader has to
    // keep decorations for ids it has not seen defined.
    ModuleParts p = parts({Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpTypePointer, {31, 1, 22}),
                           Inst(Op::OpVariable, {31, 30, 1}), Inst(Op::OpTypeStruct, {33, 22, 22}),
                           Inst(Op::OpTypeFunction, {40, kVoid, 22})});
    // The group's decorations must come before the group itself.
    p.annotations = {
        Inst(Op::OpDecorate, {30, 30, 1}),  Inst(Op::OpDecorate, {30, 30, 3}),  Inst(Op::OpDecorate, {33, 2}),
        Inst(Op::OpMemberDecorate, {33, 1, 35}), Inst(Op::OpMemberDecorate, {33, 0, 35, 16}),
        Inst(Op::OpDecorate, {30, 41}, str("ext_fn"), {1}),
        Inst(Op::OpDecorate, {35, 7, 7}), Inst(Op::OpDecorate, {35, 19}), Inst(Op::OpDecorationGroup, {35}),
        Inst(Op::OpGroupDecorate, {35, 22}), Inst(Op::OpGroupMemberDecorate, {35, 33, 1}),
    };
    // The positions used for the two insertions depend on the order of standardInsts, and the
    // second counts in the name just inserted. A new instruction near the start of that list
    // shifts both.
    std::vector<Inst> insts = standardInsts(p);
    // Names ahead of the definitions, in the debug section after OpSource.
    insts.insert(insts.begin() + 7, Inst(Op::OpName, {30}, str("colour")));
    insts.insert(insts.begin() + 8, Inst(Op::OpMemberName, {33, 1}, str("second")));
    Read r(assemble(64, insts));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r[30].name, "colour");
    EXPECT_EQ(r[30].type, SpvModule::SpvIdTypeVar);
    uint32_t v = 0;
    EXPECT_TRUE(SpvModule::getDecoration(r[30].decorations, spv::Decoration::Location, &v));
    // Location is given twice, first 1 and then 3, and the later value is the one returned.
    EXPECT_EQ(v, 3u);
    // Block has no operand. The 9 set beforehand shows that the query writes 0 in that case
    // instead of leaving the output alone.
    v = 9;
    EXPECT_TRUE(SpvModule::getDecoration(r[33].decorations, spv::Decoration::Block, &v));
    EXPECT_EQ(v, 0u);
    // The Offset of member 1 was written without its operand and reads as 0; the 16 belongs to
    // member 0.
    EXPECT_TRUE(SpvModule::getDecoration(r[33].typeDef().memberDecorations[1], spv::Decoration::Offset, &v));
    EXPECT_EQ(v, 0u);
    // Member 0 was never named and gets a default built from the struct's default name, while
    // member 1 keeps the name from OpMemberName.
    EXPECT_EQ(r[33].typeDef().memberNames, (std::vector<std::string>{"Type-33.0", "second"}));
    const SpvInlineWords* linkage = nullptr;
    // This form returns all words of the decoration: "ext_fn" with its zero takes two words and
    // the linkage type 1 follows, three in all.
    ASSERT_TRUE(SpvModule::getDecoration(r[30].decorations, spv::Decoration::LinkageAttributes, &linkage));
    Words expected = str("ext_fn");
    expected.push_back(1);
    EXPECT_EQ(*linkage, expected);
    // The form with a single output word refuses a decoration that has several, so the string is
    // not cut to its first word.
    EXPECT_FALSE(SpvModule::getDecoration(r[30].decorations, spv::Decoration::LinkageAttributes, &v));
    // The group (MatrixStride 7, Restrict) lands on %22 and on member 1 of %33.
    EXPECT_EQ(r[35].type, SpvModule::SpvIdTypeDecGroup);
    // OpGroupDecorate copies the group's decorations to the whole target, here the float type;
    // OpGroupMemberDecorate copies them to one member of the struct.
    EXPECT_TRUE(SpvModule::getDecoration(r[22].decorations, spv::Decoration::MatrixStride, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(SpvModule::getDecoration(r[22].decorations, spv::Decoration::Restrict, &v));
    EXPECT_TRUE(SpvModule::getDecoration(r[33].typeDef().memberDecorations[1], spv::Decoration::MatrixStride, &v));
    EXPECT_EQ(r.error, "readSpv(): Module check failed\n"); // ids below the bound left unused
}

TEST(Sections, ExecutionModesAndExtensionSets)
{
    std::vector<Inst> insts = standardInsts(ModuleParts());
    // Replaces the usual import by a set the reader does not know. The module is still accepted
    // and the set is recorded as unknown.
    insts[1] = Inst(Op::OpExtInstImport, {kGlsl}, str("OpenCL.std"));
    // Inserted before the two at the front, because those shift all later positions.
    insts.insert(insts.begin() + 5, Inst(Op::OpExecutionMode, {kMain, 9}));
    insts.insert(insts.begin(), Inst(Op::OpSourceExtension, {}, str("GL_GOOGLE_include_directive")));
    // Position 2 counts the source extension just put in front, so the extension lands after the
    // capability and before the import.
    insts.insert(insts.begin() + 2, Inst(Op::OpExtension, {}, str("SPV_KHR_storage_buffer_storage_class")));
    Read r(assemble(64, insts));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.extInstSets, (std::vector<SpvModule::ExtInstSetType>{SpvModule::ExtInstSetTypeUnknown}));
    EXPECT_EQ(r[kGlsl].extInstSetType, SpvModule::ExtInstSetTypeUnknown);
    const auto& modes = r[kMain].entryPointDef().exeModes;
    // The second mode, OriginUpperLeft, comes from the standard module; the 9 added above is
    // EarlyFragmentTests. Both have empty operand lists.
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_TRUE(modes.at(spv::ExecutionMode::OriginUpperLeft).empty());
    EXPECT_TRUE(modes.at(spv::ExecutionMode::EarlyFragmentTests).empty());
    EXPECT_EQ(r.module.sourceExtensions, (std::vector<std::string>{"GL_GOOGLE_include_directive"}));
    EXPECT_EQ(r.module.spvExtensions, (std::vector<std::string>{"SPV_KHR_storage_buffer_storage_class"}));
    EXPECT_EQ(r.module.capabilities, (std::vector<spv::Capability>{spv::Capability::Shader}));
}

// The depth hints of a fragment shader are read and kept without operands beside
// DepthReplacing.
TEST(Sections, DepthHintsAreKeptWithoutOperands)
{
    // The values are DepthGreater, DepthLess and DepthUnchanged. The mode 12 inserted for each of
    // them is DepthReplacing.
    for (uint32_t hint : {14u, 15u, 16u}) {
        std::vector<Inst> insts = standardInsts(ModuleParts());
        insts.insert(insts.begin() + 5, Inst(Op::OpExecutionMode, {kMain, 12}));
        insts.insert(insts.begin() + 6, Inst(Op::OpExecutionMode, {kMain, hint}));
        Read r(assemble(64, insts));
        ASSERT_TRUE(r.ok) << hint << ": " << r.error;
        const auto& modes = r[kMain].entryPointDef().exeModes;
        // The two modes added here and the standard module's OriginUpperLeft make three.
        ASSERT_EQ(modes.size(), 3u) << hint;
        EXPECT_TRUE(modes.at(spv::ExecutionMode::DepthReplacing).empty());
        EXPECT_TRUE(modes.at(static_cast<spv::ExecutionMode>(hint)).empty()) << hint;
    }
}

// ---- declarations ---------------------------------------------------------------------------

TEST(Declarations, ScalarWidthsAndConstantWords)
{
    // The 64-bit constant is given as two words, low word first: 5 and 1 stand for 1 * 2^32 + 5 =
    // 4294967301.
    Read r(standardModule(parts({Inst(Op::OpTypeInt, {20, 64, 1}), Inst(Op::OpConstant, {20, 21, 5, 1}),
                                 Inst(Op::OpTypeFloat, {22, 16}), Inst(Op::OpConstant, {22, 23, 0x3C00}),
                                 Inst(Op::OpTypeBool, {24}), Inst(Op::OpSpecConstantTrue, {24, 25}),
                                 Inst(Op::OpConstantFalse, {24, 26})})));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r[20].typeDef().size, 64u);
    EXPECT_EQ(r[20].typeDef().flags, 1u);
    // const_size is the number of words a constant of the type takes: two for 64 bits, and still
    // one whole word for the 16-bit float below.
    EXPECT_EQ(r[20].typeDef().const_size, 2u);
    EXPECT_EQ(r[21].constDef().data, (std::vector<uint32_t>{5, 1}));
    EXPECT_EQ(r[22].typeDef().const_size, 1u);
    EXPECT_EQ(r[25].constDef().data, (std::vector<uint32_t>{1}));
    // Flag 1 marks a constant that can be specialised; the plain false constant below has 0.
    EXPECT_EQ(r[25].constDef().flags, 1u);
    EXPECT_EQ(r[26].constDef().data, (std::vector<uint32_t>{0}));
    EXPECT_EQ(r[26].constDef().flags, 0u);
    // Types and constants are listed separately, each in declaration order, with the standard
    // module's void and function types ahead of the ones added here.
    EXPECT_EQ(r.module.constants, (std::vector<uint32_t>{21, 23, 25, 26}));
    EXPECT_EQ(r.module.types, (std::vector<uint32_t>{kVoid, kVoidFn, 20, 22, 24}));
}

TEST(Declarations, SpecialisableArrayLengths)
{
    // %21 is a specialisation constant with default 6, and %23 multiplies it by itself through
    // OpIMul (132). Each is used as the length of an array, and a composite constant is then built
    // of each array type.
    Read r(standardModule(parts({
        Inst(Op::OpTypeInt, {20, 32, 0}), Inst(Op::OpSpecConstant, {20, 21, 6}),
        Inst(Op::OpSpecConstantOp, {20, 23, 132, 21, 21}), Inst(Op::OpTypeFloat, {22, 32}),
        Inst(Op::OpConstant, {22, 24, 0}), Inst(Op::OpTypeArray, {30, 22, 21}), Inst(Op::OpTypeArray, {31, 22, 23}),
        Inst(Op::OpConstantComposite, {31, 32, 24, 24, 24}), Inst(Op::OpConstantComposite, {30, 33, 24}),
    })));
    ASSERT_TRUE(r.ok) << r.error;
    // The default 6 is taken as the size, and the id of the length is kept beside it, so a later
    // specialisation can still be followed.
    EXPECT_EQ(r[30].typeDef().size, 6u);
    EXPECT_EQ(r[30].typeDef().sizeId, 21u);
    // The product is not evaluated, so the size stays 0 and not 36.
    EXPECT_EQ(r[31].typeDef().size, 0u);
    EXPECT_EQ(r[32].constDef().type, SpvModule::SpvConstClassComposite);
    // One element is accepted for an array whose default length is 6, as the length may change by
    // specialisation. Likewise the three elements of %32 are accepted although its array has size
    // 0.
    EXPECT_EQ(r[33].constDef().data.size(), 1u);
}

TEST(Declarations, PointersUnderPhysical64AndNulls)
{
    std::vector<Inst> insts = standardInsts(parts({Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpTypePointer, {30, 5, 22}),
                                                   Inst(Op::OpConstantNull, {30, 31})}));
    // Addressing model 2 is Physical64, from which the pointer type gets its size of 64. Under the
    // logical model there is no pointer size.
    insts[2] = Inst(Op::OpMemoryModel, {2, 2});
    Read r(assemble(64, insts));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r[30].typeDef().size, 64u);
    EXPECT_EQ(r[30].typeDef().storage, spv::StorageClass::CrossWorkgroup);
    EXPECT_EQ(r[31].constDef().type, SpvModule::SpvConstClassNull);
}

// A module-scope OpUndef, among the types and constants as optimisers leave it, reads as a
// constant of its type whose value is left undefined, and a composite constant may hold it.
TEST(Declarations, ModuleScopeUndefinedValues)
{
    Read r(standardModule(parts({Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpUndef, {22, 30}),
                                 Inst(Op::OpTypeVector, {23, 22, 2}), Inst(Op::OpUndef, {23, 31}),
                                 Inst(Op::OpConstantComposite, {23, 32, 30, 30}), Inst(Op::OpTypeStruct, {24, 22, 23}),
                                 Inst(Op::OpUndef, {24, 33})})));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.constants, (std::vector<uint32_t>{30, 31, 32, 33}));
    // The undefined values cover a float, a vector and a struct. An empty word list sets them
    // apart from a constant that is really zero.
    for (uint32_t id : {30u, 31u, 33u}) {
        EXPECT_EQ(r[id].type, SpvModule::SpvIdTypeConst) << id;
        EXPECT_EQ(r[id].constDef().type, SpvModule::SpvConstClassUndef) << id;
        EXPECT_TRUE(r[id].constDef().data.empty()) << id;
        EXPECT_EQ(r[id].constDef().flags, 0u) << id;
    }
    EXPECT_EQ(r[30].constDef().typeId, 22u);
    EXPECT_EQ(r[31].constDef().typeId, 23u);
    EXPECT_EQ(r[33].constDef().typeId, 24u);
    // Holding undefined members does not make the composite itself undefined; it keeps its own
    // class.
    EXPECT_EQ(r[32].constDef().type, SpvModule::SpvConstClassComposite);
    uint32_t value = 0;
    EXPECT_FALSE(r.module.getConstInt(30, &value)); // no constant index
}

TEST(Declarations, VariablesAndTheirTrees)
{
    // The struct holds a float and a matrix of two vec3 columns. Variable %28 is of that struct
    // type, and %30 is a float with constant %24 as its initialiser.
    Read r(standardModule(parts({Inst(Op::OpTypeFloat, {22, 32}), Inst(Op::OpConstant, {22, 24, 0}),
                                 Inst(Op::OpTypeVector, {23, 22, 3}), Inst(Op::OpTypeMatrix, {25, 23, 2}),
                                 Inst(Op::OpTypeStruct, {26, 22, 25}), Inst(Op::OpTypePointer, {27, 6, 26}),
                                 Inst(Op::OpVariable, {27, 28, 6}), Inst(Op::OpTypePointer, {29, 6, 22}),
                                 Inst(Op::OpVariable, {29, 30, 6, 24})})));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.globalVars, (std::vector<uint32_t>{28, 30}));
    EXPECT_EQ(r[30].varDef().initialiserId, 24u);
    // A variable starts out as its own replacement, so following this field gives a valid id even
    // when nothing was replaced.
    EXPECT_EQ(r[28].varDef().replacementId, 28u);
    // The reference tree follows the type down to scalars: two struct members, no children under
    // the float, two columns under the matrix and three components under a column.
    const auto* tree = r[28].varDef().refs;
    ASSERT_EQ(tree->children.size(), 2u);
    EXPECT_TRUE(tree->children[0]->children.empty());
    ASSERT_EQ(tree->children[1]->children.size(), 2u);
    EXPECT_EQ(tree->children[1]->children[1]->children.size(), 3u);
}

// ---- functions and blocks -------------------------------------------------------------------

TEST(Functions, ForwardBranchesPhiAndLines)
{
    // A loop in which the phi in block 30 takes %33 from block 32, both defined further down, so
    // the reader must accept ids ahead of their definition. The line instructions between them
    // must not disturb this.
    ModuleParts p = parts(intAndFloat(), {
        Inst(Op::OpNoLine, {}),
        Inst(Op::OpBranch, {30}),
        Inst(Op::OpLabel, {30}),
        Inst(Op::OpPhi, {20, 31, 21, kEntry, 33, 32}),
        Inst(Op::OpLine, {1, 3, 4}),
        Inst(Op::OpBranchConditional, {40, 32, 34}),
        Inst(Op::OpLabel, {32}),
        Inst(Op::OpIAdd, {20, 33, 31, 21}),
        Inst(Op::OpBranch, {30}),
        Inst(Op::OpLabel, {34}),
        Inst(Op::OpReturn, {}),
    });
    // The branch condition %40 and its type go with the declarations, since a constant has to
    // stand at module scope, before the function.
    p.declarations.push_back(Inst(Op::OpTypeBool, {41}));
    p.declarations.push_back(Inst(Op::OpConstantTrue, {41, 40}));
    std::vector<Inst> insts = standardInsts(p);
    insts.insert(insts.begin() + 5, Inst(Op::OpString, {50}, str("x.frag")));
    // OpLine right after OpFunction and after OpFunctionEnd.
    for (size_t i = 0; i < insts.size(); ++i)
        if (insts[i].op == uint32_t(Op::OpFunction)) {
            // A line instruction between OpFunction and its first label, where no block is open
            // that could take it. The loop stops after this one insertion, which has shifted the
            // rest of the list.
            insts.insert(insts.begin() + i + 1, Inst(Op::OpLine, {50, 1, 1}));
            break;
        }
    insts.push_back(Inst(Op::OpNoLine, {}));
    Read r(assemble(64, insts));
    ASSERT_TRUE(r.ok) << r.error;
    // Blocks are listed in the order of their labels.
    EXPECT_EQ(r[kMain].funcDef().blocks, (std::vector<uint32_t>{kEntry, 30, 32, 34}));
    EXPECT_EQ(r[31].resultDesc.blockId, 30u);
    // The phi is the first instruction of its block; the index does not count the label.
    EXPECT_EQ(r[31].resultDesc.instIdx, 0u);
    EXPECT_EQ(r[33].resultDesc.blockId, 32u);
    EXPECT_EQ(r[33].resultDesc.typeId, 20u);
    // The phi and the conditional branch are the two instructions that count.
    EXPECT_EQ(r[30].blockDef().instCount, 2u); // OpLine is not kept
    EXPECT_EQ(r[30].blockDef().funcId, uint32_t(kMain));
    EXPECT_EQ(r[50].stringValue(), "x.frag");
}

TEST(Functions, LoopPhiMayNameItsOwnResult)
{
    // On the back edge from block 30 the phi passes on its own value, so %31 is used as an operand
    // inside the instruction that defines it.
    ModuleParts p = parts(intAndFloat(), {
        Inst(Op::OpBranch, {30}),
        Inst(Op::OpLabel, {30}),
        Inst(Op::OpPhi, {20, 31, 21, kEntry, 31, 30}),
        Inst(Op::OpLoopMerge, {32, 30, 0}),
        Inst(Op::OpBranchConditional, {40, 30, 32}),
        Inst(Op::OpLabel, {32}),
        Inst(Op::OpReturn, {}),
    });
    p.declarations.push_back(Inst(Op::OpTypeBool, {41}));
    p.declarations.push_back(Inst(Op::OpConstantFalse, {41, 40}));
    Read r(standardModule(p));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r[31].type, SpvModule::SpvIdTypeInstResult);
    // The stored operands hold the pairs of value and parent block; result type 20 and result id
    // 31 are kept elsewhere.
    EXPECT_EQ(r[30].blockDef().insts[0].operands, (std::vector<uint32_t>{21, kEntry, 31, 30}));
}

TEST(Functions, DerivativeAndBarrierFlags)
{
    auto readWith = [](Op op) {
        std::vector<Inst> decls = intAndFloat();
        // Returned directly as a temporary, so the object is built in place at the caller. A copy
        // would hold a module that still points to the words of the original.
        return Read(standardModule(parts(decls, {Inst(op, {22, 30, 24}), Inst(Op::OpReturn, {})})));
    };
    Read dx = readWith(Op::OpDPdx);
    ASSERT_TRUE(dx.ok) << dx.error;
    // The counter-check: a derivative in x alone must leave the flag unset, or the loop below
    // would prove nothing.
    EXPECT_FALSE(dx.module.usesDerivativeY);
    // The fwidth forms belong here because they add up the derivatives in x and y.
    for (Op op : {Op::OpDPdy, Op::OpFwidth, Op::OpDPdyFine, Op::OpFwidthFine, Op::OpDPdyCoarse, Op::OpFwidthCoarse}) {
        Read r = readWith(op);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.module.usesDerivativeY) << uint32_t(op);
    }
    // The barrier takes its two scopes and its semantics as ids of integer constants, so %21
    // serves for all three.
    Read barrier(standardModule(parts(intAndFloat(), {Inst(Op::OpControlBarrier, {21, 21, 21}), Inst(Op::OpReturn, {})})));
    ASSERT_TRUE(barrier.ok) << barrier.error;
    EXPECT_TRUE(barrier.module.usesControlBarrier);
}

TEST(Functions, PointerConversionsMissingFromTheCountTableAreRead)
{
    for (Op op : {Op::OpConvertPtrToU, Op::OpConvertUToPtr, Op::OpPtrCastToGeneric, Op::OpGenericCastToPtr}) {
        Read r(standardModule(parts(intAndFloat(), {Inst(op, {20, 30, 21}), Inst(Op::OpReturn, {})})));
        EXPECT_TRUE(r.ok) << uint32_t(op) << " " << r.error;
        if (r.ok) {
            // Type 20 and result 30 have been split off, which leaves the source operand. A wrong
            // operand count would show up here.
            EXPECT_EQ(r[kEntry].blockDef().insts[0].operands, (std::vector<uint32_t>{21}));
        }
    }
}

TEST(Functions, CalledFunctionsAndParameters)
{
    ModuleParts p = parts(intAndFloat());
    p.declarations.push_back(Inst(Op::OpTypeFunction, {35, 22, 22, 20}));
    // The call in the main function names %30, which is defined after it, so the callee's record
    // has to exist before its definition is read.
    p.body = {Inst(Op::OpFunctionCall, {22, 36, 30, 24, 21}), Inst(Op::OpReturn, {})};
    p.after = {Inst(Op::OpFunction, {22, 30, 0, 35}), Inst(Op::OpFunctionParameter, {22, 31}),
               Inst(Op::OpFunctionParameter, {20, 32}), Inst(Op::OpLabel, {33}),
               Inst(Op::OpReturnValue, {31}), Inst(Op::OpFunctionEnd, {})};
    Read r(standardModule(p));
    ASSERT_TRUE(r.ok) << r.error;
    // Functions are listed in the order of definition and not by id or by call.
    EXPECT_EQ(r.module.functions, (std::vector<uint32_t>{kMain, 30}));
    EXPECT_EQ(r[30].type, SpvModule::SpvIdTypeFunc);
    EXPECT_EQ(r[30].funcDef().params, (std::vector<uint32_t>{31, 32}));
    // The index is the position of the parameter counted from 0, so the second one has 1.
    EXPECT_EQ(r[32].argDef().index, 1u);
    EXPECT_EQ(r[32].argDef().typeId, 20u);
}

TEST(Functions, UnusedIdsBelowTheBoundOnlySetTheMessage)
{
    ModuleParts tight;
    // The standard module uses the ids 1 to 5, so a bound of 6 leaves no gap and the check passes
    // without a message.
    tight.bound = 6;
    Read exact(standardModule(tight));
    ASSERT_TRUE(exact.ok) << exact.error;
    EXPECT_EQ(exact.error, "");
    EXPECT_TRUE(exact.module.checkModule());
    ModuleParts loose;
    // One higher leaves id 6 without a record. Reading still succeeds, so a caller that looks at
    // the message alone would take this module for a failed one.
    loose.bound = 7;
    Read extra(standardModule(loose));
    ASSERT_TRUE(extra.ok);
    EXPECT_EQ(extra.error, "readSpv(): Module check failed\n");
    EXPECT_FALSE(extra.module.checkModule());
    // Every record gets its default name.
    EXPECT_EQ(extra[kVoid].name, "Type-2");
    EXPECT_EQ(extra[kEntry].name, "Label-5");
    EXPECT_EQ(extra[kGlsl].name, "ExtInstSet-1");
    // The name given to the entry point is kept; the default names fill in where none was given.
    EXPECT_EQ(extra[kMain].name, "main");
}

TEST(Construction, ExtractionConstructorTakesTheModuleWideFields)
{
    // The y derivative sets a flag that can then be seen to arrive in the new module.
    Read r(standardModule(parts(intAndFloat(), {Inst(Op::OpDPdy, {22, 30, 24}), Inst(Op::OpReturn, {})})));
    ASSERT_TRUE(r.ok) << r.error;
    // Takes over settings such as the bound, the language, the capabilities and the usage flags,
    // but not the words or the tables. The new module starts empty, ready to receive records.
    SpvModule copy(&r.module);
    EXPECT_EQ(copy.idBound, r.module.idBound);
    EXPECT_EQ(copy.sourceLanguage, spv::SourceLanguage::GLSL);
    EXPECT_EQ(copy.capabilities, r.module.capabilities);
    EXPECT_TRUE(copy.usesDerivativeY);
    EXPECT_EQ(copy.words, nullptr);
    EXPECT_EQ(copy.wordsLeft, 0u);
    EXPECT_TRUE(copy.idData.empty());
    EXPECT_TRUE(copy.types.empty());
}

TEST(IdTable, LineInstructionsAreDroppedAndNothingElseIsTakenForOne)
{
    SpvModule m(static_cast<const std::vector<uint32_t>*>(nullptr));
    SpvModule::SpvInst line;
    line.opCode = Op::OpLine;
    line.operands = {1, 10, 2};
    SpvModule::SpvInst noLine;
    noLine.opCode = Op::OpNoLine;
    EXPECT_TRUE(m.handleOpLineInst(line));
    EXPECT_TRUE(m.handleOpLineInst(noLine));
    // Checked before the wrong opcode is passed in, because that call records a failure in the
    // same module.
    EXPECT_FALSE(m.failed());
    SpvModule::SpvInst other;
    other.opCode = Op::OpNop;
    EXPECT_FALSE(m.handleOpLineInst(other));
    // A rejected instruction both returns false and leaves a message, so the error reaches callers
    // that look at the module later.
    EXPECT_EQ(m.readFailure(), "line information expected: OpLine or OpNoLine");
    // The metadata's address space of any type's data.
    SpvModule::SpvIdData type;
    // A blank record and a null pointer give the same number, so this call needs no type to work
    // with.
    EXPECT_EQ(SpvModule::getAddressSpaceFromType(&type), 34u);
    EXPECT_EQ(SpvModule::getAddressSpaceFromType(nullptr), 34u);
}

} // namespace
