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
    kInt = 20, kUint, kBool, kFloat, kLong, kVec2, kVec4, kIVec3, kDouble, kVec3, kStruct, kArr2, kMat2,
    kFirstConst = 40,
};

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

uint32_t f32(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float asFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// A module with the test types, the given annotations and constants (ids from 40).
struct ConstModule : Read {
    ConstModule(std::vector<Inst> annotations, std::vector<Inst> constants)
        : Read(build(std::move(annotations), std::move(constants)))
    {
    }
    static Words build(std::vector<Inst> annotations, std::vector<Inst> constants)
    {
        ModuleParts p;
        p.bound = 200;
        p.annotations = std::move(annotations);
        p.declarations = types();
        p.declarations.insert(p.declarations.end(), constants.begin(), constants.end());
        std::vector<Inst> insts = standardInsts(p);
        insts.insert(insts.begin() + 1, {Inst(Op::OpCapability, {10}), Inst(Op::OpCapability, {11})});
        return assemble(p.bound, insts);
    }
    const M::SpvConstDesc& c(uint32_t id) const { return module->idData.at(id)->constDef; }
};

// ---- the specialisation map ------------------------------------------------------------------

TEST(SpecialisationData, EntriesAndTheirWords)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const VkSpecializationMapEntry entries[] = {{3, 0, 4}, {4, 4, 2}, {5, 8, 0}, {3, 6, 4}, {6, 0, 10}};
    VkSpecializationInfo info = {5, entries, sizeof(bytes), bytes};
    SpvSpecialisationData data(&info);
    ASSERT_TRUE(data.wellFormed());
    struct Case {
        uint32_t specId;
        bool found;
        Words words;
    };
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
    VkSpecializationInfo empty = {0, nullptr, 0, nullptr};
    EXPECT_TRUE(SpvSpecialisationData(&empty).wellFormed());
    EXPECT_FALSE(SpvSpecialisationData(&empty).GetSpecialisationData(3, w));
}

// Maps that would make the reader leave the application's buffer are malformed as a whole.
TEST(SpecialisationData, MalformedMapsAreRefused)
{
    const uint8_t bytes[8] = {};
    const VkSpecializationMapEntry beyond[] = {{1, 0, 4}, {2, 6, 4}};
    const VkSpecializationMapEntry wraps[] = {{1, 4, SIZE_MAX - 2}};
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
        ConstModule m({Inst(Op::OpDecorate, {40, 1, 1})}, {Inst(Op::OpSpecConstant, {kInt, 40, 3})});
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_FALSE(m->specialiseConsts(&data));
        EXPECT_EQ(m.c(40).data, (Words{3}));
    }
}

// ---- specialisation ----------------------------------------------------------------------------

struct Map {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint8_t> bytes;
    VkSpecializationInfo info{};
    void add(uint32_t id, const void* value, size_t size)
    {
        entries.push_back({id, uint32_t(bytes.size()), size});
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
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
    int32_t eleven = 11, two = 2;
    float half = 0.5f;
    map.add(1, &eleven, 4);
    map.add(3, &two, 4);
    map.add(4, &half, 4);
    SpvSpecialisationData data(&map.info);
    EXPECT_TRUE(m->isSpecialisableConst(40));
    ASSERT_TRUE(m->specialiseConsts(&data)) << m->readFailure();
    EXPECT_EQ(m.c(40).data, (Words{11}));
    EXPECT_EQ(m.c(41).data, (Words{9}));
    EXPECT_EQ(m.c(42).data, (Words{2}));
    EXPECT_EQ(m.c(43).data, (Words{5}));
    EXPECT_EQ(m.c(45).data, (Words{f32(0.5f)}));
    for (uint32_t id : {40u, 41u, 42u, 43u, 45u, 46u})
        EXPECT_FALSE(m->isSpecialisableConst(id)) << id;
    EXPECT_TRUE(m->isSpecialisableConst(44)); // composites are not changed
    EXPECT_EQ(m.c(44).data, (Words{40, 41}));
    EXPECT_FALSE(m->isSpecialisableConst(999));

    // Written back, the specialised constants are ordinary ones and carry no SpecId.
    Words out;
    ASSERT_TRUE(m->writeSpv(out));
    EXPECT_EQ(validate(out), "");
    for (const auto& inst : instructions(out)) {
        if (inst.first == uint32_t(Op::OpDecorate)) {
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
    const Case cases[] = {
        {kInt, {3}, 4, true},     {kInt, {3}, 2, true}, // rounded up to one word
        {kInt, {3}, 8, false},    {kInt, {3}, 0, false},
        {kLong, {3, 0}, 4, false}, {kLong, {3, 0}, 8, true},
    };
    for (const Case& c : cases) {
        ConstModule m({Inst(Op::OpDecorate, {40, 1, 7})}, {Inst(Op::OpSpecConstant, {c.type, 40}, c.defaultWords)});
        ASSERT_TRUE(m.ok) << m.error;
        Map map;
        uint64_t value = 0x1122334455667788ull;
        map.add(7, &value, c.entrySize);
        SpvSpecialisationData data(&map.info);
        EXPECT_EQ(m->specialiseConsts(&data), c.ok) << c.type << " " << c.entrySize;
        if (!c.ok) {
            EXPECT_EQ(m->readFailure(), "Spec data size does not match size for constant");
            EXPECT_EQ(m.c(40).data, c.defaultWords);
        }
    }
}

} // namespace
