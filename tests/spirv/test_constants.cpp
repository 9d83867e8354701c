// Specialisation and constant finalising: application values replace specialisation
// constants, OpSpecConstantOp constants fold into ordinary ones, and the result writes to a
// valid module.
#include "spv_specialisation.h"
#include "spv_write_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

// Types of the test modules.
enum : uint32_t {
    // The ids count up from kInt = 20 to kMat2 = 32. Id 39 is taken by the array length constant
    // in types(), so new types have 33 to 38 left before they collide.
    kInt = 20, kUint, kBool, kFloat, kLong, kVec2, kVec4, kIVec3, kDouble, kVec3, kStruct, kArr2, kMat2,
    kFirstConst = 40,
};

// Definitions come before their uses: constant 39 (value 2) precedes kArr2 because an array takes
// its length as an id, and kVec2 precedes the matrix made of it. kStruct holds an int and an
// ivec3, which gives the tests a nested aggregate.
std::vector<Inst> types()
{
    return {Inst(Op::OpTypeInt, {kInt, 32, 1}),        Inst(Op::OpTypeInt, {kUint, 32, 0}),
            Inst(Op::OpTypeBool, {kBool}),             Inst(Op::OpTypeFloat, {kFloat, 32}),
            Inst(Op::OpTypeInt, {kLong, 64, 1}),       Inst(Op::OpTypeVector, {kVec2, kFloat, 2}),
            Inst(Op::OpTypeVector, {kVec4, kFloat, 4}), Inst(Op::OpTypeVector, {kIVec3, kInt, 3}),
            Inst(Op::OpTypeFloat, {kDouble, 64}),      Inst(Op::OpTypeVector, {kVec3, kFloat, 3}),
            Inst(Op::OpTypeStruct, {kStruct, kInt, kIVec3}), Inst(Op::OpConstant, {kUint, 39, 2}),
            Inst(Op::OpTypeArray, {kArr2, kInt, 39}),  Inst(Op::OpTypeMatrix, {kMat2, kVec2, 2})};
}

// Copies the bits rather than converting the value: 1.0f becomes 0x3F800000, the form in which a
// module stores a float literal.
uint32_t f32(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The low word goes first, as SPIR-V orders literals wider than 32 bits. 1.5 gives {0,
// 0x3FF80000}.
Words f64(double d)
{
    uint64_t w;
    std::memcpy(&w, &d, 8);
    return {uint32_t(w), uint32_t(w >> 32)};
}

// A module with the test types, the given annotations and constants (ids from 40).
struct ConstModule : Read {
    ConstModule(std::vector<Inst> annotations, std::vector<Inst> constants)
        : Read(build(std::move(annotations), std::move(constants)))
    {
    }
    // Static because it runs to make the argument of the base constructor, before any part of the
    // object exists.
    static Words build(std::vector<Inst> annotations, std::vector<Inst> constants)
    {
        ModuleParts p;
        // Well above the highest id the tests assign by hand, which is 61.
        p.bound = 200;
        p.annotations = std::move(annotations);
        p.declarations = types();
        // Follows the types, so constants can use them. The list may hold further type
        // declarations as well, as the array length test does.
        p.declarations.insert(p.declarations.end(), constants.begin(), constants.end());
        std::vector<Inst> insts = standardInsts(p);
        // Capabilities have to lead the module, hence the place right behind the first one. 10 and
        // 11 are Float64 and Int64, without which kDouble and kLong would not validate.
        insts.insert(insts.begin() + 1, {Inst(Op::OpCapability, {10}), Inst(Op::OpCapability, {11})});
        return assemble(p.bound, insts);
    }
    // An id past the table throws from at(), but an id within it must really be a constant, as the
    // entry is used without a check.
    const M::SpvConstDesc& c(uint32_t id) const { return module->idData.at(id)->constDef(); }
};

// ---- the specialisation map ------------------------------------------------------------------

TEST(SpecialisationData, EntriesAndTheirWords)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Each entry is constant id, byte offset and size. Id 3 appears twice with different offsets
    // to show which one counts, and its second entry ends at byte 10, exactly the end of the data,
    // which is still allowed.
    const VkSpecializationMapEntry entries[] = {{3, 0, 4}, {4, 4, 2}, {5, 8, 0}, {3, 6, 4}, {6, 0, 10}};
    VkSpecializationInfo info = {5, entries, sizeof(bytes), bytes};
    SpvSpecialisationData data(&info);
    ASSERT_TRUE(data.wellFormed());
    struct Case {
        uint32_t specId;
        bool found;
        Words words;
    };
    // Bytes are packed lowest first and the last word is filled up with zeros: id 4 takes bytes 5
    // and 6 and gives 0x0605, and the 10 bytes of id 6 give three words.
    const Case cases[] = {
        {3, true, {0x04030201}},                         // first match wins
        {4, true, {0x0605}},                             // tail bytes zero
        {5, true, {}},                                   // size 0: nothing, still found
        {6, true, {0x04030201, 0x08070605, 0x0A09}},     // whole data block
        {7, false, {}},
    };
    for (const Case& c : cases) {
        Words w = {0xAAAA}; // appended to, not cleared
        EXPECT_EQ(data.GetSpecialisationData(c.specId, w), c.found) << c.specId;
        Words expect = {0xAAAA};
        expect.insert(expect.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(w, expect) << c.specId;
    }
    Words w;
    EXPECT_FALSE(SpvSpecialisationData(nullptr).GetSpecialisationData(3, w));
    // Null pointers are fine as long as both counts are zero.
    VkSpecializationInfo empty = {0, nullptr, 0, nullptr};
    EXPECT_TRUE(SpvSpecialisationData(&empty).wellFormed());
    EXPECT_FALSE(SpvSpecialisationData(&empty).GetSpecialisationData(3, w));
}

// Maps that would make the reader leave the application's buffer are malformed as a whole.
TEST(SpecialisationData, MalformedMapsAreRefused)
{
    const uint8_t bytes[8] = {};
    // The second entry would end at byte 10 of 8. The first is in range, but the lookup of id 1
    // below must fail all the same.
    const VkSpecializationMapEntry beyond[] = {{1, 0, 4}, {2, 6, 4}};
    // Offset plus size overflows to 1, so a check that merely adds the two would accept this
    // entry. The size has to be compared with what remains after the offset.
    const VkSpecializationMapEntry wraps[] = {{1, 4, SIZE_MAX - 2}};
    // Reads no bytes, yet its offset is already past the end of the data.
    const VkSpecializationMapEntry offset[] = {{1, 9, 0}};
    const VkSpecializationMapEntry fine[] = {{1, 0, 4}};
    const VkSpecializationInfo cases[] = {
        {2, beyond, 8, bytes}, {1, wraps, 8, bytes}, {1, offset, 8, bytes}, {1, nullptr, 8, bytes},
        {1, fine, 8, nullptr},
    };
    for (const VkSpecializationInfo& info : cases) {
        SpvSpecialisationData data(&info);
        EXPECT_FALSE(data.wellFormed());
        Words w;
        EXPECT_FALSE(data.GetSpecialisationData(1, w));
        EXPECT_TRUE(w.empty());
        // The same map given to a module must fail the whole step and leave the default of 3 in
        // place.
        ConstModule m({Inst(Op::OpDecorate, {40, 1, 1})}, {Inst(Op::OpSpecConstant, {kInt, 40, 3})});
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_FALSE(m->specialiseConsts(&data));
        EXPECT_EQ(m.c(40).data, (Words{3}));
    }
}

// ---- specialisation ----------------------------------------------------------------------------

struct Map {
    // Owns the entries and bytes that info points into, so it must outlive the use of info. A copy
    // would still point into the vectors of the original.
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint8_t> bytes;
    VkSpecializationInfo info{};
    void add(uint32_t id, const void* value, size_t size)
    {
        // The offset is taken before the bytes are appended, which packs the values without gaps:
        // after one 4-byte value the next starts at offset 4.
        entries.push_back({id, uint32_t(bytes.size()), size});
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
        // Rebuilt on each call because growing the vectors can move their storage and leave the
        // old pointers dangling.
        info = {uint32_t(entries.size()), entries.data(), bytes.size(), bytes.data()};
    }
};

TEST(Specialise, ValuesReplaceDefaultsAndFlagsClear)
{
    // 40: int SpecId 1; 41: int SpecId 2 (no entry); 42: bool SpecId 3; 43: no SpecId;
    // 44: composite of 40 and 41 (kept); 45: float SpecId 4; 46: ordinary constant.
    ConstModule m({Inst(Op::OpDecorate, {40, 1, 1}), Inst(Op::OpDecorate, {41, 1, 2}), Inst(Op::OpDecorate, {42, 1, 3}),
                   Inst(Op::OpDecorate, {45, 1, 4})},
                  {Inst(Op::OpSpecConstant, {kInt, 40, 3}), Inst(Op::OpSpecConstant, {kInt, 41, 9}),
                   Inst(Op::OpSpecConstantFalse, {kBool, 42}), Inst(Op::OpSpecConstant, {kInt, 43, 5}),
                   Inst(Op::OpSpecConstantComposite, {kArr2, 44, 40, 41}), Inst(Op::OpSpecConstant, {kFloat, 45, f32(1)}),
                   Inst(Op::OpConstant, {kInt, 46, 8})});
    ASSERT_TRUE(m.ok) << m.error;
    Map map;
    // The 2 is meant for the boolean: it is neither 0 nor 1 and shows whether the map word is kept
    // as given.
    int32_t eleven = 11, two = 2;
    float half = 0.5f;
    map.add(1, &eleven, 4);
    map.add(3, &two, 4);
    map.add(4, &half, 4);
    SpvSpecialisationData data(&map.info);
    // Checked before the step, so that the false results further down show a change.
    EXPECT_TRUE(m->isSpecialisableConst(40));
    ASSERT_TRUE(m->specialiseConsts(&data)) << m->readFailure();
    EXPECT_EQ(m.c(40).data, (Words{11}));
    EXPECT_EQ(m.c(41).data, (Words{9}));
    EXPECT_EQ(m.c(42).data, (Words{2}));
    EXPECT_EQ(m.c(43).data, (Words{5}));
    EXPECT_EQ(m.c(45).data, (Words{f32(0.5f)}));
    // Ids 41 and 43 get no value from the map but lose the flag too, since the defaults are final
    // once the step has run. Id 46 was an ordinary constant from the start.
    for (uint32_t id : {40u, 41u, 42u, 43u, 45u, 46u})
        EXPECT_FALSE(m->isSpecialisableConst(id)) << id;
    EXPECT_TRUE(m->isSpecialisableConst(44)); // composites are not changed
    EXPECT_EQ(m.c(44).data, (Words{40, 41}));
    // An id beyond the module's bound of 200 has to answer false rather than index past the table.
    EXPECT_FALSE(m->isSpecialisableConst(999));

    // Written back, the specialised constants are ordinary ones and carry no SpecId.
    Words out;
    ASSERT_TRUE(m->writeSpv(out));
    EXPECT_EQ(validate(out), "");
    for (const auto& inst : instructions(out)) {
        if (inst.first == uint32_t(Op::OpDecorate)) {
            // Operand 0 of OpDecorate is the target, operand 1 the decoration.
            EXPECT_NE(inst.second[1], uint32_t(spv::Decoration::SpecId));
        }
    }
}

TEST(Specialise, NoMapKeepsDefaults)
{
    ConstModule m({Inst(Op::OpDecorate, {40, 1, 1})}, {Inst(Op::OpSpecConstant, {kInt, 40, 3})});
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_TRUE(m->specialiseConsts(nullptr));
    EXPECT_EQ(m.c(40).data, (Words{3}));
    // Bit 0 of the flags marks a constant that can still be specialised. It must clear even when
    // there is no map.
    EXPECT_EQ(m.c(40).flags & 1, 0u);
}

TEST(Specialise, SizeMustMatchTheConstant)
{
    struct Case {
        uint32_t type;
        Words defaultWords;
        size_t entrySize;
        bool ok;
    };
    // Sizes are compared in words after rounding up: 2 bytes make one word and fit an int, 8 bytes
    // make two and do not. A long needs two words, so 4 bytes are too few. An entry of size 0 is
    // found but supplies no word, which counts as a mismatch and does not fall back to the
    // default.
    const Case cases[] = {
        {kInt, {3}, 4, true},     {kInt, {3}, 2, true}, // rounded up to one word
        {kInt, {3}, 8, false},    {kInt, {3}, 0, false},
        {kLong, {3, 0}, 4, false}, {kLong, {3, 0}, 8, true},
    };
    for (const Case& c : cases) {
        ConstModule m({Inst(Op::OpDecorate, {40, 1, 7})}, {Inst(Op::OpSpecConstant, {c.type, 40}, c.defaultWords)});
        ASSERT_TRUE(m.ok) << m.error;
        Map map;
        // Eight bytes, so that the largest entry size in the table can be read from it.
        uint64_t value = 0x1122334455667788ull;
        map.add(7, &value, c.entrySize);
        SpvSpecialisationData data(&map.info);
        EXPECT_EQ(m->specialiseConsts(&data), c.ok) << c.type << " " << c.entrySize;
        // A refused value must not be stored in part: the default words are compared in full.
        if (!c.ok) {
            EXPECT_EQ(m->readFailure(), "Spec data size does not match size for constant");
            EXPECT_EQ(m.c(40).data, c.defaultWords);
        }
    }
}

// ---- finalising --------------------------------------------------------------------------------

uint32_t sop(Op op)
{
    return uint32_t(op);
}

// One OpSpecConstantOp (id 50) over the given constants, folded to a scalar.
struct FoldCase {
    const char* what;
    std::vector<Inst> constants; // ids 40..49, then the operation as id 50
    Words data;                  // expected words of 50 after folding
    uint32_t patchOperation = 0; // operation written into 50 after the read (ops the reader refuses)
};

class Fold : public ::testing::TestWithParam<FoldCase> {};

// Reads the constants, settles the specialisable ones at their defaults, folds, and compares the
// words of id 50. Writing and validating afterwards shows that the folded constant also fits into
// a module, not just that its value is right.
TEST_P(Fold, ScalarResult)
{
    const FoldCase& fc = GetParam();
    ConstModule m({}, fc.constants);
    ASSERT_TRUE(m.ok) << m.error;
    // Word 0 of a constant that is still to be calculated is its operation, with the operands
    // behind it, so this swaps the operation and keeps the operands.
    if (fc.patchOperation)
        m->idData[50]->constDef().data[0] = fc.patchOperation;
    ASSERT_TRUE(m->specialiseConsts(nullptr));
    ASSERT_TRUE(m->finaliseConsts()) << m->readFailure();
    EXPECT_EQ(m.c(50).type, M::SpvConstClassScalar);
    EXPECT_EQ(m.c(50).flags & 1, 0u);
    EXPECT_EQ(m.c(50).data, fc.data);
    Words out;
    ASSERT_TRUE(m->writeSpv(out));
    EXPECT_EQ(validate(out), "");
}

// Numbers the constants from 40 in the order given, so the cases can name their operands as 40 and
// 41. Pass kUint for the unsigned operations.
std::vector<Inst> ints(std::initializer_list<uint32_t> values, uint32_t type = kInt)
{
    std::vector<Inst> v;
    uint32_t id = 40;
    for (uint32_t value : values)
        v.push_back(Inst(Op::OpConstant, {type, id++, value}));
    return v;
}

// Appends the operation after its operands, which have to be defined first. It returns the list so
// that a case can be written as one expression.
std::vector<Inst> with(std::vector<Inst> v, Inst i)
{
    v.push_back(std::move(i));
    return v;
}

const uint32_t m7 = uint32_t(-7);

// Expected values worth knowing: SMod takes the sign of the divisor (-7 and 3 give 2, 7 and -3
// give -2), SRem that of the dividend (-1), and SDiv truncates towards zero (-7 / 2 is -3).
// Division by zero folds to 0. Quantising flushes magnitudes below the smallest normal half, about
// 6.1e-5, to a zero that keeps its sign, and turns -70000, beyond the half range of 65504, into
// minus infinity. The extract path 1, 2 takes the struct's second member, then its third
// component, 3. The chained case folds 41 to 4 before 50 becomes 16.
INSTANTIATE_TEST_SUITE_P(
    Operations, Fold,
    ::testing::Values(
        FoldCase{"iadd", with(ints({3, 4}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpIAdd), 40, 41})), {7}},
        FoldCase{"smod", with(ints({m7, 3}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSMod), 40, 41})), {2}},
        FoldCase{"smod neg divisor", with(ints({7, uint32_t(-3)}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSMod), 40, 41})), {uint32_t(-2)}},
        FoldCase{"srem", with(ints({m7, 3}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSRem), 40, 41})), {uint32_t(-1)}},
        FoldCase{"sdiv", with(ints({m7, 2}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSDiv), 40, 41})), {uint32_t(-3)}},
        FoldCase{"udiv by zero", with(ints({7, 0}, kUint), Inst(Op::OpSpecConstantOp, {kUint, 50, sop(Op::OpUDiv), 40, 41})), {0}},
        FoldCase{"umod", with(ints({7, 4}, kUint), Inst(Op::OpSpecConstantOp, {kUint, 50, sop(Op::OpUMod), 40, 41})), {3}},
        FoldCase{"shl", with(ints({1, 4}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpShiftLeftLogical), 40, 41})), {16}},
        FoldCase{"ashr", with(ints({uint32_t(-16), 2}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpShiftRightArithmetic), 40, 41})), {uint32_t(-4)}},
        FoldCase{"lshr", with(ints({0x80000000u, 31}, kUint), Inst(Op::OpSpecConstantOp, {kUint, 50, sop(Op::OpShiftRightLogical), 40, 41})), {1}},
        FoldCase{"negate", with(ints({5}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSNegate), 40})), {uint32_t(-5)}},
        FoldCase{"not", with(ints({0}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpNot), 40})), {0xFFFFFFFFu}},
        FoldCase{"xor", with(ints({6, 3}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpBitwiseXor), 40, 41})), {5}},
        FoldCase{"inotequal", with(ints({1, 2}), Inst(Op::OpSpecConstantOp, {kBool, 50, sop(Op::OpINotEqual), 40, 41})), {1}},
        FoldCase{"ieq", with(ints({1, 2}), Inst(Op::OpSpecConstantOp, {kBool, 50, sop(Op::OpIEqual), 40, 41})), {0}},
        FoldCase{"slt", with(ints({uint32_t(-1), 0}), Inst(Op::OpSpecConstantOp, {kBool, 50, sop(Op::OpSLessThan), 40, 41})), {1}},
        FoldCase{"ult", with(ints({uint32_t(-1), 0}, kUint), Inst(Op::OpSpecConstantOp, {kBool, 50, sop(Op::OpULessThan), 40, 41})), {0}},
        // A boolean specialisation constant holding 2 is true.
        FoldCase{"select", {Inst(Op::OpConstant, {kInt, 40, 10}), Inst(Op::OpConstant, {kInt, 41, 20}),
                            Inst(Op::OpSpecConstantTrue, {kBool, 42}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSelect), 42, 40, 41})}, {10}},
        FoldCase{"logical", {Inst(Op::OpConstantTrue, {kBool, 40}), Inst(Op::OpConstantFalse, {kBool, 41}),
                             Inst(Op::OpSpecConstantOp, {kBool, 50, sop(Op::OpLogicalEqual), 40, 41})}, {0}},
        FoldCase{"sconvert", with(ints({uint32_t(-5)}), Inst(Op::OpSpecConstantOp, {kLong, 50, sop(Op::OpSConvert), 40})), {0xFFFFFFFBu, 0xFFFFFFFFu}},
        FoldCase{"fconvert", {Inst(Op::OpConstant, {kFloat, 40, f32(1.5f)}), Inst(Op::OpSpecConstantOp, {kDouble, 50, sop(Op::OpFConvert), 40})}, f64(1.5)},
        FoldCase{"quantize tiny", {Inst(Op::OpConstant, {kFloat, 40, f32(1.0e-5f)}), Inst(Op::OpSpecConstantOp, {kFloat, 50, sop(Op::OpQuantizeToF16), 40})}, {0}},
        FoldCase{"quantize tiny negative", {Inst(Op::OpConstant, {kFloat, 40, f32(-1.0e-5f)}), Inst(Op::OpSpecConstantOp, {kFloat, 50, sop(Op::OpQuantizeToF16), 40})}, {0x80000000u}},
        FoldCase{"quantize huge", {Inst(Op::OpConstant, {kFloat, 40, f32(-70000.0f)}), Inst(Op::OpSpecConstantOp, {kFloat, 50, sop(Op::OpQuantizeToF16), 40})}, {0xFF800000u}},
        FoldCase{"quantize one", {Inst(Op::OpConstant, {kFloat, 40, f32(1.0f)}), Inst(Op::OpSpecConstantOp, {kFloat, 50, sop(Op::OpQuantizeToF16), 40})}, {f32(1.0f)}},
        FoldCase{"quantize rounds", {Inst(Op::OpConstant, {kFloat, 40, f32(1.0001f)}), Inst(Op::OpSpecConstantOp, {kFloat, 50, sop(Op::OpQuantizeToF16), 40})}, {f32(1.0f)}},
        FoldCase{"extract", {Inst(Op::OpConstant, {kInt, 40, 1}), Inst(Op::OpConstant, {kInt, 41, 2}), Inst(Op::OpConstant, {kInt, 42, 3}),
                             Inst(Op::OpConstantComposite, {kIVec3, 43, 40, 41, 42}), Inst(Op::OpConstantComposite, {kStruct, 44, 40, 43}),
                             Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpCompositeExtract), 44, 1, 2})}, {3}},
        FoldCase{"chained", {Inst(Op::OpConstant, {kInt, 40, 2}), Inst(Op::OpSpecConstantOp, {kInt, 41, sop(Op::OpIMul), 40, 40}),
                             Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpIMul), 41, 41})}, {16}}),
    [](const ::testing::TestParamInfo<FoldCase>& info) {
        // Test names may not contain spaces, so "smod neg divisor" becomes smod_neg_divisor. Two
        // cases must not end up with the same name.
        std::string n = info.param.what;
        for (char& c : n)
            if (c == ' ')
                c = '_';
        return n;
    });

// The operand's default is 1 and the map makes it 3, so a result of 7 proves that the fold used
// the new value. Folding the default would give 5. The order matters: specialise first, then
// finalise.
TEST(Finalise, SpecialisedSourceFolds)
{
    ConstModule m({Inst(Op::OpDecorate, {40, 1, 1})},
                  {Inst(Op::OpSpecConstant, {kInt, 40, 1}), Inst(Op::OpConstant, {kInt, 41, 4}),
                   Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpIAdd), 40, 41})});
    ASSERT_TRUE(m.ok) << m.error;
    Map map;
    int32_t three = 3;
    map.add(1, &three, 4);
    SpvSpecialisationData data(&map.info);
    ASSERT_TRUE(m->specialiseConsts(&data));
    EXPECT_EQ(m.c(50).type, M::SpvConstClassCalculated); // left for finalising
    ASSERT_TRUE(m->finaliseConsts()) << m->readFailure();
    EXPECT_EQ(m.c(50).type, M::SpvConstClassScalar);
    EXPECT_EQ(m.c(50).data, (Words{7}));
}

// A boolean specialisation constant given the map value 2 selects as true.
TEST(Finalise, BooleanMapValueTwoIsTrue)
{
    // The value 2 has its lowest bit clear, so a fold that cut the word down to one bit would read
    // false and select 20. Any nonzero word has to count as true, for the select as well as for
    // the negation.
    ConstModule m({Inst(Op::OpDecorate, {42, 1, 3})},
                  {Inst(Op::OpConstant, {kInt, 40, 10}), Inst(Op::OpConstant, {kInt, 41, 20}),
                   Inst(Op::OpSpecConstantFalse, {kBool, 42}),
                   Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpSelect), 42, 40, 41}),
                   Inst(Op::OpSpecConstantOp, {kBool, 51, sop(Op::OpLogicalNot), 42})});
    ASSERT_TRUE(m.ok) << m.error;
    Map map;
    uint32_t two = 2;
    map.add(3, &two, 4);
    SpvSpecialisationData data(&map.info);
    ASSERT_TRUE(m->specialiseConsts(&data));
    EXPECT_EQ(m.c(42).data, (Words{2}));
    ASSERT_TRUE(m->finaliseConsts()) << m->readFailure();
    EXPECT_EQ(m.c(50).data, (Words{10}));
    EXPECT_EQ(m.c(51).data, (Words{0}));
    Words out;
    ASSERT_TRUE(m->writeSpv(out));
    EXPECT_EQ(validate(out), "");
}

// Aggregate results become composites of new constants named after the folded one.
TEST(Finalise, AggregateResultsSplitIntoNamedConstants)
{
    // The OpName instructions travel in the annotations argument, which is placed in the debug
    // section's position. These names are the stems of the names expected below.
    ConstModule m({Inst(Op::OpName, {50}, str("v")), Inst(Op::OpName, {51}, str("s")), Inst(Op::OpName, {52}, str("sh"))},
                  {Inst(Op::OpConstant, {kInt, 40, 1}), Inst(Op::OpConstant, {kInt, 41, 2}), Inst(Op::OpConstant, {kInt, 42, 3}),
                   Inst(Op::OpConstantComposite, {kIVec3, 43, 40, 41, 42}), Inst(Op::OpConstantComposite, {kStruct, 44, 40, 43}),
                   Inst(Op::OpConstant, {kFloat, 45, f32(1)}), Inst(Op::OpConstant, {kFloat, 46, f32(2)}),
                   Inst(Op::OpConstant, {kFloat, 47, f32(30)}), Inst(Op::OpConstant, {kFloat, 48, f32(40)}),
                   Inst(Op::OpConstantComposite, {kVec2, 60, 45, 46}), Inst(Op::OpConstantComposite, {kVec4, 61, 46, 46, 47, 48}),
                   Inst(Op::OpSpecConstantOp, {kIVec3, 50, sop(Op::OpIAdd), 43, 43}),
                   Inst(Op::OpSpecConstantOp, {kStruct, 51, sop(Op::OpCompositeInsert), 42, 44, 1, 0}),
                   Inst(Op::OpSpecConstantOp, {kVec4, 52, sop(Op::OpVectorShuffle), 60, 61, 0, 1, 4, 5})});
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_TRUE(m->finaliseConsts()) << m->readFailure();

    // Takes the first word of each part, which is its value only when the part is a scalar. For a
    // nested composite it would be an id, so the struct's second member is looked at separately.
    auto values = [&](uint32_t id) {
        Words v;
        for (uint32_t part : m.c(id).data)
            v.push_back(m.c(part).data.at(0));
        return v;
    };
    auto names = [&](uint32_t id) {
        std::vector<std::string> n;
        for (uint32_t part : m.c(id).data)
            n.push_back(m->idData[part]->name);
        return n;
    };
    EXPECT_EQ(m.c(50).type, M::SpvConstClassComposite);
    // The vector {1, 2, 3} added to itself.
    EXPECT_EQ(values(50), (Words{2, 4, 6}));
    EXPECT_EQ(names(50), (std::vector<std::string>{"v_comp0", "v_comp1", "v_comp2"}));
    // The new parts have the vector's component type, not the type of the vector.
    for (uint32_t part : m.c(50).data)
        EXPECT_EQ(m.c(part).typeId, uint32_t(kInt));

    // The operation inserts 3 at path 1, 0 of {1, {1, 2, 3}}, so the first member stays a scalar
    // and the second becomes {3, 2, 3}.
    ASSERT_EQ(m.c(51).data.size(), 2u);
    EXPECT_EQ(names(51), (std::vector<std::string>{"s_mem0", "s_mem1"}));
    uint32_t member1 = m.c(51).data[1];
    EXPECT_EQ(values(member1), (Words{3, 2, 3}));
    // Splitting goes down level by level and each level adds its suffix to the name of the part
    // above, _mem for struct members and _comp for vector components.
    EXPECT_EQ(names(member1), (std::vector<std::string>{"s_mem1_comp0", "s_mem1_comp1", "s_mem1_comp2"}));

    // Shuffle indices run on through both vectors: 0 and 1 pick from the two components of 60,
    // while 4 and 5 are components 2 and 3 of 61, giving 30 and 40.
    EXPECT_EQ(values(52), (Words{f32(1), f32(2), f32(30), f32(40)}));

    Words out;
    ASSERT_TRUE(m->writeSpv(out));
    EXPECT_EQ(validate(out), "");
}

TEST(Finalise, ArrayLengthsAfterFolding)
{
    ConstModule m({}, {Inst(Op::OpConstant, {kUint, 40, 3}), Inst(Op::OpSpecConstantOp, {kUint, 41, sop(Op::OpIAdd), 40, 40}),
                       Inst(Op::OpTypeArray, {42, kInt, 41}), Inst(Op::OpTypeRuntimeArray, {43, kInt})});
    ASSERT_TRUE(m.ok) << m.error;
    // Starts at a value no array here has, so that the zero below must have been written by the
    // call.
    uint32_t size = 99;
    ASSERT_TRUE(m->getArraySize(42, &size));
    EXPECT_EQ(size, 0u); // not yet folded
    ASSERT_TRUE(m->getArraySize(43, &size));
    EXPECT_EQ(size, 0u);
    // Its length is the ordinary constant 39, so it is known without any folding.
    EXPECT_TRUE(m->getArraySize(kArr2, &size));
    EXPECT_EQ(size, 2u);
    // A type that is no array makes the call fail, which differs from an array whose length is
    // unknown or open: that one succeeds with 0.
    EXPECT_FALSE(m->getArraySize(kInt, &size));
    ASSERT_TRUE(m->finaliseConsts());
    ASSERT_TRUE(m->getArraySize(42, &size));
    // The length 3 + 3 can be read once constant 41 has been folded.
    EXPECT_EQ(size, 6u);
}

// Folds that cannot be made fail the step instead of reaching LLVM with ill-typed operands.
TEST(Finalise, UnfoldableConstantsFail)
{
    struct Case {
        const char* what;
        std::vector<Inst> constants;
        uint32_t patchOperation;
        // Null where the test asks only for failure and leaves the message open.
        const char* failure;
    };
    // The index cases each go one past the end: a three-component vector has indices 0 to 2, and a
    // shuffle of two pairs has 0 to 3. The matrix case has correct operands and fails because of
    // its result, which folding cannot split into constants. The first case needs the patch, as
    // its operation would not get past the reader.
    const Case cases[] = {
        {"kernel operation", with(ints({1, 2}), Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpIAdd), 40, 41})),
         133, "Unhandled OpSpecConstantOp operation (kernel)"},
        {"mixed operand types",
         {Inst(Op::OpConstant, {kInt, 40, 1}), Inst(Op::OpConstant, {kFloat, 41, f32(1)}),
          Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpIAdd), 40, 41})}, 0, nullptr},
        {"result type differs", with(ints({1, 2}), Inst(Op::OpSpecConstantOp, {kLong, 50, sop(Op::OpIAdd), 40, 41})), 0, nullptr},
        {"matrix result",
         {Inst(Op::OpConstant, {kFloat, 40, f32(1)}), Inst(Op::OpConstantComposite, {kVec2, 41, 40, 40}),
          Inst(Op::OpConstantComposite, {kMat2, 42, 41, 41}),
          Inst(Op::OpSpecConstantOp, {kMat2, 50, sop(Op::OpCompositeInsert), 41, 42, 0})}, 0, "Unhandled const type class"},
        {"extract out of range",
         {Inst(Op::OpConstant, {kInt, 40, 1}), Inst(Op::OpConstantComposite, {kIVec3, 41, 40, 40, 40}),
          Inst(Op::OpSpecConstantOp, {kInt, 50, sop(Op::OpCompositeExtract), 41, 3})}, 0, nullptr},
        {"shuffle component out of range",
         {Inst(Op::OpConstant, {kFloat, 40, f32(1)}), Inst(Op::OpConstantComposite, {kVec2, 41, 40, 40}),
          Inst(Op::OpSpecConstantOp, {kVec2, 50, sop(Op::OpVectorShuffle), 41, 41, 0, 4})}, 0, nullptr},
        {"quantize of a double",
         {Inst(Op::OpConstant, {kDouble, 40, 0, 0}), Inst(Op::OpSpecConstantOp, {kDouble, 50, sop(Op::OpQuantizeToF16), 40})}, 0, nullptr},
    };
    for (const Case& c : cases) {
        ConstModule m({}, c.constants);
        // Reading has to succeed, so that the failure below comes from folding.
        ASSERT_TRUE(m.ok) << c.what << ": " << m.error;
        if (c.patchOperation)
            m->idData[50]->constDef().data[0] = c.patchOperation;
        EXPECT_FALSE(m->finaliseConsts()) << c.what;
        if (c.failure) {
            EXPECT_EQ(m->readFailure(), c.failure) << c.what;
        }
        // A constant that fails keeps its class and does not turn into a half-built scalar or
        // composite.
        EXPECT_EQ(m.c(50).type, M::SpvConstClassCalculated) << c.what;
    }
}

// The compute shader of the corpus: specialised, finalised, written and valid.
TEST(Finalise, CorpusComputeShaderWritesAfterFinalising)
{
    Read r(loadSpv(corpusFile("storage.comp.plain.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    // Before finalising, the OpSpecConstantOp is written back as it was read.
    Words before;
    ASSERT_TRUE(r->writeSpv(before));
    EXPECT_EQ(validate(before), "");
    Map map;
    // Replaces the constant with SpecId 0. DOUBLED is calculated from it, so 5 has to show up as
    // 10 below.
    int32_t scale = 5;
    map.add(0, &scale, 4);
    SpvSpecialisationData data(&map.info);
    ASSERT_TRUE(r->specialiseConsts(&data));
    ASSERT_TRUE(r->finaliseConsts()) << r->readFailure();
    M::Id doubled = r.named("DOUBLED");
    // The lookup by name returns 0 when nothing matches, and 0 is not a valid id, so a missing
    // name stops the test here.
    ASSERT_NE(doubled, 0u);
    EXPECT_EQ(r->idData[doubled]->constDef().type, M::SpvConstClassScalar);
    EXPECT_EQ(r->idData[doubled]->constDef().data, (Words{10}));
    for (M::Id id : r->constants) {
        EXPECT_NE(r->idData[id]->constDef().type, M::SpvConstClassCalculated);
        // Limited to scalars because specialising leaves the flag of composites as it is.
        if (r->idData[id]->constDef().type == M::SpvConstClassScalar) {
            EXPECT_FALSE(r->isSpecialisableConst(id)) << id;
        }
    }
    Words out;
    ASSERT_TRUE(r->writeSpv(out));
    EXPECT_EQ(validate(out), "");
}

} // namespace
