// The rewriting passes: input and output blocks flattened, uniform block arrays split, bools
// out of uniforms and nested sampled images split out. Each case checks the exact records the
// pass leaves; modules that stay valid SPIR-V are written and given to spirv-val.
#include "spv_write_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

using Ids = std::vector<uint32_t>;

// The instruction that defines a result id.
const M::SpvInst& inst(Read& r, M::Id result)
{
    // The block id and index stored for the result are looked up at each call, and the returned
    // reference points into the block's own instruction vector. A test that calls this after a
    // pass therefore sees the rewritten instruction. The result must come from an instruction
    // inside a block; a type, constant or global variable has no such place.
    const M::SpvInstResultDesc& d = r->idData[result]->resultDesc;
    return r->idData[d.blockId]->blockDef().insts[d.instIdx];
}

// The access chain defining `result` whose base is `base` and whose indices are `indices`.
bool chainIs(Read& r, M::Id result, M::Id base, const Ids& indices)
{
    // An access chain's operands are stored as the base followed by the index ids, without result
    // type or result id. Comparing whole vectors also compares lengths, so an index left over or
    // lost fails as surely as a wrong base.
    Ids expected = {base};
    expected.insert(expected.end(), indices.begin(), indices.end());
    return inst(r, result).operands == expected;
}

// The first access chain found by walking the module, as {result id, operands}.
std::vector<std::pair<M::Id, Ids>> chains(Read& r)
{
    // Each plain or in-bounds access chain is appended in walk order with a copy of its operands.
    // A list taken before a pass thus keeps the old operands, which is what lets the tests compare
    // old with new by result id.
    std::vector<std::pair<M::Id, Ids>> out;
    r->forAllInsts([&](M::SpvInst& i) {
        if (i.opCode == Op::OpAccessChain || i.opCode == Op::OpInBoundsAccessChain)
            out.push_back({i.resultId, i.operands});
    });
    return out;
}

// For a variable, getTypeId gives the type behind its pointer, which the tests compare with block
// and member types. The pointer type itself is reached through varDef().typeId.
M::Id pointee(Read& r, M::Id var)
{
    return r->getTypeId(r->idData[var]);
}

// A failed write returns its own message instead of validating partial output, so callers that
// expect an empty string fail in either case.
std::string written(Read& r)
{
    Words out;
    if (!r->writeSpv(out))
        return "write failed";
    return validate(out);
}

// ---- input and output blocks ---------------------------------------------------------------

TEST(FlattenIOBlocks, VertexOutputBlockBecomesOneVariablePerMember)
{
    Read r(loadSpv(corpusFile("blocks.vert.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    M::Id vo = 0; // glslang leaves the gl_PerVertex instance unnamed
    for (M::Id v : r->globalVars)
        if (r->idData[v]->varDef().storage == spv::StorageClass::Output)
            vo = v;
    ASSERT_NE(vo, 0u);
    // The pass builds the member variables' names from the block variable's name, so the name has
    // to be set before the pass runs for "vo.flat." to appear in them.
    r->idData[vo]->name = "vo";
    M::Id pos = r.named("pos");
    // New variables are appended to globalVars, so the old size is the index of the first one.
    // Both this size and the list of chains must be taken before the pass, which appends to the
    // one and rewrites the other.
    size_t first = r->globalVars.size();
    auto before = chains(r);
    ASSERT_TRUE(r->flattenInputOutputBlocks()) << r->readFailure();

    // gl_PerVertex: gl_Position, gl_PointSize, gl_ClipDistance, gl_CullDistance.
    ASSERT_EQ(r->globalVars.size(), first + 4);
    const char* names[] = {"vo.flat.gl_Position", "vo.flat.gl_PointSize", "vo.flat.gl_ClipDistance",
                           "vo.flat.gl_CullDistance"};
    // These are the SPIR-V BuiltIn values for Position, PointSize, ClipDistance and CullDistance.
    // The value 2 is not among them, so the member index cannot stand in for the builtin.
    const uint32_t builtins[] = {0, 1, 3, 4};
    M::Id block = pointee(r, vo);
    for (size_t i = 0; i < 4; ++i) {
        M::Id v = r->globalVars[first + i];
        const auto& d = *r->idData[v];
        EXPECT_EQ(d.name, names[i]);
        EXPECT_EQ(d.varDef().storage, spv::StorageClass::Output);
        // The link runs from the new variable back to the block it came from, while the replaced
        // flag is set on the block alone. Code that follows one must not expect the other on the
        // same variable.
        EXPECT_EQ(d.varDef().replacementId, vo);
        EXPECT_FALSE(d.varDef().replaced);
        EXPECT_EQ(pointee(r, v), r->idData[block]->typeDef().subTypeId[i]);
        EXPECT_EQ(r->idData[d.varDef().typeId]->typeDef().storage, spv::StorageClass::Output);
        uint32_t builtin = 99;
        ASSERT_TRUE(M::getDecoration(d.decorations, spv::Decoration::BuiltIn, &builtin));
        EXPECT_EQ(builtin, builtins[i]);
    }
    EXPECT_TRUE(r->idData[vo]->varDef().replaced);
    EXPECT_FALSE(r->idData[pos]->varDef().replaced);
    // The entry point declares the member variables beside the block.
    const Ids& interface = r->idData[r->entryPoints[0]]->entryPointDef().interface;
    // The size is asserted first because end() - 4 would step before the start of a shorter list.
    // The last four entries must then be the new variables in the order they were created.
    ASSERT_GE(interface.size(), 4u);
    EXPECT_EQ(Ids(interface.end() - 4, interface.end()), Ids(r->globalVars.begin() + long(first), r->globalVars.end()));

    // [vo, 0] -> [vo.flat.gl_Position], [vo, 1] -> [vo.flat.gl_PointSize]; other chains stay.
    size_t rewritten = 0;
    // The operands in the saved list are ids, so the member number is only known after getConstInt
    // resolves the constant. With member 1 the chain must now start at globalVars[first + 1] and
    // have no index left, as the only index was used up in choosing the variable.
    for (const auto& c : before) {
        if (c.second[0] != vo) {
            EXPECT_EQ(inst(r, c.first).operands, c.second);
            continue;
        }
        uint32_t member = 0;
        ASSERT_TRUE(r->getConstInt(c.second[1], &member));
        EXPECT_TRUE(chainIs(r, c.first, r->globalVars[first + member], {}));
        ++rewritten;
    }
    // Without this count the loop would also pass if the module held no chain on the block at all.
    EXPECT_EQ(rewritten, 2u);
    EXPECT_EQ(written(r), "");
}

// Here the member index is not the first index of the chain: the vertex index comes before it. The
// pass has to take the member number out from behind a run-time value and leave that value in
// place.
TEST(FlattenIOBlocks, ArrayedGeometryInputKeepsTheVertexIndex)
{
    // in PerVertex { vec4 gl_Position; float gl_PointSize; } gl_in[3]; ... gl_in[v].gl_Position
    enum : uint32_t { kFloat = 20, kVec4, kInt, kC0, kC3, kPerVertex, kArr, kPtr, kGlIn, kPtrVec4, kV, kChain,
                      kPtrInt, kVVar, kPtrOut, kOut, kOutChain };
    ModuleParts p;
    // The literal words are SPIR-V enumerants. As decorations, 2 is Block, 11 is BuiltIn (0
    // Position, 1 PointSize) and 30 is Location; as storage classes further down, 1 is Input, 3 is
    // Output and 6 is Private.
    p.annotations = {Inst(Op::OpDecorate, {kPerVertex, 2}), Inst(Op::OpMemberDecorate, {kPerVertex, 0, 11, 0}),
                     Inst(Op::OpMemberDecorate, {kPerVertex, 1, 11, 1}), Inst(Op::OpDecorate, {kOut, 30, 0}),
                     Inst(Op::OpName, {kGlIn}, str("gl_in")),
                     Inst(Op::OpMemberName, {kPerVertex, 0}, str("gl_Position")),
                     Inst(Op::OpMemberName, {kPerVertex, 1}, str("gl_PointSize"))};
    // Names belong before the decorations.
    std::rotate(p.annotations.begin(), p.annotations.begin() + 4, p.annotations.end());
    p.declarations = {Inst(Op::OpTypeFloat, {kFloat, 32}), Inst(Op::OpTypeVector, {kVec4, kFloat, 4}),
                      Inst(Op::OpTypeInt, {kInt, 32, 1}), Inst(Op::OpConstant, {kInt, kC0, 0}),
                      Inst(Op::OpConstant, {kInt, kC3, 3}), Inst(Op::OpTypeStruct, {kPerVertex, kVec4, kFloat}),
                      Inst(Op::OpTypeArray, {kArr, kPerVertex, kC3}), Inst(Op::OpTypePointer, {kPtr, 1, kArr}),
                      Inst(Op::OpVariable, {kPtr, kGlIn, 1}), Inst(Op::OpTypePointer, {kPtrVec4, 1, kVec4}),
                      Inst(Op::OpTypePointer, {kPtrInt, 6, kInt}), Inst(Op::OpVariable, {kPtrInt, kVVar, 6}),
                      Inst(Op::OpTypePointer, {kPtrOut, 3, kVec4}), Inst(Op::OpVariable, {kPtrOut, kOut, 3})};
    // Loading kV makes the vertex index a run-time value, not a constant. The second chain carries
    // no index, so it names the whole array and offers no member to choose a variable by.
    p.body = {Inst(Op::OpLoad, {kInt, kV, kVVar}), Inst(Op::OpAccessChain, {kPtrVec4, kChain, kGlIn, kV, kC0}),
              Inst(Op::OpAccessChain, {kPtr, kOutChain, kGlIn}), Inst(Op::OpReturn, {})};
    Read r(standardModule(p));
    ASSERT_TRUE(r.ok) << r.error;
    M::Id glIn = kGlIn;
    auto before = chains(r);
    ASSERT_TRUE(r->flattenInputOutputBlocks()) << r->readFailure();
    M::Id member0 = r.named("gl_in.flat.gl_Position");
    ASSERT_NE(member0, 0u);
    EXPECT_NE(r.named("gl_in.flat.gl_PointSize"), 0u);
    EXPECT_TRUE(r->idData[glIn]->varDef().replaced);

    // The member variable is an array of three of the member type, with the same length id.
    const M::SpvTypeDesc& outer = r->idData[pointee(r, glIn)]->typeDef();
    const M::SpvTypeDesc& arr = r->idData[pointee(r, member0)]->typeDef();
    EXPECT_EQ(arr.type, M::SpvTypeClassArray);
    EXPECT_EQ(arr.sizeId, outer.sizeId);
    EXPECT_EQ(arr.size, 3u);
    // The input's type is array, then struct, then vec4, so two steps down from the outer array
    // reach member 0's type. The new variable drops the struct level: its array holds the vec4
    // directly.
    EXPECT_EQ(arr.subTypeId[0], r->idData[outer.subTypeId[0]]->typeDef().subTypeId[0]);
    EXPECT_TRUE(r->idData[arr.id]->decorations.empty());

    // [gl_in, v, 0] -> [gl_in.flat.gl_Position, v]; a chain without indices stays on gl_in;
    // the plain output is no block.
    EXPECT_TRUE(chainIs(r, kChain, member0, {kV}));
    EXPECT_TRUE(chainIs(r, kOutChain, glIn, {}));
    EXPECT_FALSE(r->idData[kOut]->varDef().replaced);
    // Two is the number of chains in the body above, which shows that the helper saw both before
    // the pass ran.
    EXPECT_EQ(before.size(), 2u);
}

// A located block gives its members consecutive locations from the block's, each member as many
// as its type needs (an array one per element, a matrix one per column; an arrayed block's outer
// array is not counted); a member with a Location of its own starts there and the members after
// it follow on. A block without a Location leaves its members their own.
TEST(FlattenIOBlocks, LocatedBlocksGiveTheirMembersConsecutiveLocations)
{
    enum : uint32_t { kFloat = 20, kVec4, kVec2, kInt, kC2, kC3, kArr2, kMat2, kS1, kS2, kS3, kArrS3, kP1, kP2,
                      kP3, kV1, kV2, kV3 };
    constexpr uint32_t kInput = 1, kBlock = 2, kLocation = 30;
    ModuleParts p;
    p.annotations = {Inst(Op::OpName, {kV1}, str("v1")), Inst(Op::OpName, {kV2}, str("v2")),
                     Inst(Op::OpName, {kV3}, str("v3"))};
    const char* names[] = {"a", "b", "c", "m", "d"};
    for (uint32_t i = 0; i < 5; ++i)
        p.annotations.push_back(Inst(Op::OpMemberName, {kS1, i}, str(names[i])));
    for (uint32_t i = 0; i < 2; ++i) {
        p.annotations.push_back(Inst(Op::OpMemberName, {kS2, i}, str(i ? "q" : "p")));
        p.annotations.push_back(Inst(Op::OpMemberName, {kS3, i}, str(i ? "y" : "x")));
    }
    for (uint32_t block : {kS1, kS2, kS3})
        p.annotations.push_back(Inst(Op::OpDecorate, {block, kBlock}));
    // Only member 2 of the first struct and member 1 of the second carry a Location of their own.
    // Of the variables, v1 starts at 2 and v3 at 12, while v2 has none, so every source of a
    // location and its absence is covered.
    p.annotations.push_back(Inst(Op::OpMemberDecorate, {kS1, 2, kLocation, 7}));
    p.annotations.push_back(Inst(Op::OpMemberDecorate, {kS2, 1, kLocation, 5}));
    p.annotations.push_back(Inst(Op::OpDecorate, {kV1, kLocation, 2}));
    p.annotations.push_back(Inst(Op::OpDecorate, {kV3, kLocation, 12}));
    p.declarations = {Inst(Op::OpTypeFloat, {kFloat, 32}), Inst(Op::OpTypeVector, {kVec4, kFloat, 4}),
                      Inst(Op::OpTypeVector, {kVec2, kFloat, 2}), Inst(Op::OpTypeInt, {kInt, 32, 1}),
                      Inst(Op::OpConstant, {kInt, kC2, 2}), Inst(Op::OpConstant, {kInt, kC3, 3}),
                      Inst(Op::OpTypeArray, {kArr2, kVec4, kC2}), Inst(Op::OpTypeMatrix, {kMat2, kVec2, 2}),
                      // v1: {vec4 a; vec2 b; layout(location = 7) vec4 c[2]; mat2 m; vec2 d} at 2
                      Inst(Op::OpTypeStruct, {kS1, kVec4, kVec2, kArr2, kMat2, kVec2}),
                      // v2: {vec4 p; layout(location = 5) vec4 q} without a location
                      Inst(Op::OpTypeStruct, {kS2, kVec4, kVec4}),
                      // v3[3]: {vec4 x; vec2 y} at 12
                      Inst(Op::OpTypeStruct, {kS3, kVec4, kVec2}), Inst(Op::OpTypeArray, {kArrS3, kS3, kC3}),
                      Inst(Op::OpTypePointer, {kP1, kInput, kS1}), Inst(Op::OpTypePointer, {kP2, kInput, kS2}),
                      Inst(Op::OpTypePointer, {kP3, kInput, kArrS3}), Inst(Op::OpVariable, {kP1, kV1, kInput}),
                      Inst(Op::OpVariable, {kP2, kV2, kInput}), Inst(Op::OpVariable, {kP3, kV3, kInput})};
    // The parts give no body, so no access chain touches these blocks. What is checked is the new
    // variables and their decorations, not the rewriting of chains.
    Read r(standardModule(p));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r->flattenInputOutputBlocks()) << r->readFailure();
    constexpr uint32_t kNone = ~0u;
    // For v1, a takes 2 and b takes 3; c restarts at 7 and uses 7 and 8 for its two elements; m
    // uses 9 and 10 for its two columns; d gets 11. In v2 only q has a location. In v3 the outer
    // array of three adds nothing, so y follows x at 13 and not at 15.
    const std::pair<const char*, uint32_t> expected[] = {
        {"v1.flat.a", 2}, {"v1.flat.b", 3}, {"v1.flat.c", 7}, {"v1.flat.m", 9}, {"v1.flat.d", 11},
        {"v2.flat.p", kNone}, {"v2.flat.q", 5}, {"v3.flat.x", 12}, {"v3.flat.y", 13}};
    for (const auto& [name, location] : expected) {
        SCOPED_TRACE(name);
        const M::Id v = r.named(name);
        ASSERT_NE(v, 0u);
        uint32_t got = kNone;
        // The return value is left unused on purpose: when the decoration is absent, got keeps
        // kNone, and that is the value expected for v2.flat.p.
        M::getDecoration(r->idData[v]->decorations, spv::Decoration::Location, &got);
        EXPECT_EQ(got, location);
    }
}

// ---- uniform block arrays ------------------------------------------------------------------

TEST(SplitUniformBlockArrays, ConstantIndicesGoToElementVariables)
{
    Read r(loadSpv(corpusFile("blocks.vert.spv")));
    ASSERT_TRUE(r.ok) << r.error;
    M::Id ubo = r.named("ubo");
    M::Id pc = r.named("pc");
    auto before = chains(r);
    size_t first = r->globalVars.size();
    ASSERT_TRUE(r->splitUniformBlockArrays()) << r->readFailure();

    // One variable is expected for each of the array's four elements, appended in element order,
    // so globalVars[first + k] is element k.
    ASSERT_EQ(r->globalVars.size(), first + 4);
    M::Id block = r->idData[pointee(r, ubo)]->typeDef().subTypeId[0];
    for (uint32_t k = 0; k < 4; ++k) {
        M::Id v = r->globalVars[first + k];
        const auto& d = *r->idData[v];
        EXPECT_EQ(d.name, "ubo.element" + std::to_string(k));
        EXPECT_EQ(d.varDef().elementIndex, k);
        EXPECT_EQ(d.varDef().storage, spv::StorageClass::Uniform);
        EXPECT_EQ(pointee(r, v), block);
        // The elements take over the array's decorations unchanged, so these do not tell one
        // element from another; elementIndex does. Unlike a flattened member, an element variable
        // names itself as its replacement and not the variable it came from.
        EXPECT_EQ(d.decorations, r->idData[ubo]->decorations);
        EXPECT_EQ(d.varDef().replacementId, v);
    }
    EXPECT_TRUE(r->idData[ubo]->varDef().replaced);
    EXPECT_FALSE(r->idData[pc]->varDef().replaced);

    // [ubo, 2, 1] -> [ubo.element2, 1]; [ubo, i, 0] with i loaded stays.
    int constant = 0, dynamic = 0;
    for (const auto& c : before) {
        if (c.second[0] != ubo)
            continue;
        uint32_t k = 0;
        // getConstInt succeeds only for an index known when the pass runs. An index loaded at run
        // time could select any element, so such a chain has no single variable to move to and
        // must keep its operands exactly.
        if (r->getConstInt(c.second[1], &k)) {
            EXPECT_EQ(k, 2u);
            EXPECT_TRUE(chainIs(r, c.first, r->globalVars[first + 2], {c.second[2]}));
            ++constant;
        } else {
            EXPECT_EQ(inst(r, c.first).operands, c.second);
            ++dynamic;
        }
    }
    // Exactly one chain of each kind shows that both branches above ran.
    EXPECT_EQ(constant, 1);
    EXPECT_EQ(dynamic, 1);
    EXPECT_EQ(written(r), "");
}

// A fragment module with a Uniform variable %40, declared by `decls`, which main names (a load
// of its pointee, type `pointee`): a variable no instruction names is never split.
Read blockArrayModule(std::vector<Inst> decls, uint32_t structDecoration = 2, uint32_t pointee = 30)
{
    ModuleParts p;
    // In SPIR-V the bound must be greater than every id in the module. The ids used here and by
    // the callers reach 50, so there is room left below 80.
    p.bound = 80;
    // The load's result type must be the type behind the pointer of %40. A caller that declares a
    // plain block therefore has to pass 22 in place of the default array type 30.
    p.body = {Inst(Op::OpLoad, {pointee, 50, 40}), Inst(Op::OpReturn, {})};
    p.annotations = {Inst(Op::OpDecorate, {22, structDecoration})};
    p.declarations = {Inst(Op::OpTypeFloat, {20, 32}), Inst(Op::OpTypeInt, {21, 32, 1}),
                      Inst(Op::OpTypeStruct, {22, 20}), Inst(Op::OpConstant, {21, 23, 2})};
    // The callers' declarations refer to the struct %22 and to the length constant %23, whose
    // value is 2, so they have to follow the common ones.
    p.declarations.insert(p.declarations.end(), decls.begin(), decls.end());
    return Read(standardModule(p));
}

TEST(SplitUniformBlockArrays, RefusedAndSkippedArrays)
{
    // A runtime array of blocks cannot be split.
    {
        // A runtime array has no length in the module, so there is no number of element variables
        // to create. The pass reports failure here, whereas the skipped arrays further down still
        // return true.
        Read r = blockArrayModule({Inst(Op::OpTypeRuntimeArray, {30, 22}), Inst(Op::OpTypePointer, {31, 2, 30}),
                                   Inst(Op::OpVariable, {31, 40, 2})});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r->splitUniformBlockArrays());
        EXPECT_EQ(r->readFailure(), "cannot split runtime array of blocks");
    }
    // A length that is not an integer constant.
    {
        Read r = blockArrayModule({Inst(Op::OpTypeArray, {30, 22, 23}), Inst(Op::OpTypePointer, {31, 2, 30}),
                                   Inst(Op::OpVariable, {31, 40, 2}), Inst(Op::OpConstant, {20, 41, 0})});
        ASSERT_TRUE(r.ok) << r.error;
        // The module is read with the valid length %23, and the array's length id is then pointed
        // at the float constant %41. The reader has finished by then, so the message must come
        // from the pass.
        r->idData[30]->typeDef().sizeId = 41;
        EXPECT_FALSE(r->splitUniformBlockArrays());
        EXPECT_EQ(r->readFailure(), "cannot find array length");
    }
    // BufferBlock arrays split too; a struct without Block, a plain block and a Private array
    // do not.
    struct Case {
        uint32_t decoration, storage;
        bool arrayed;
        size_t added;
    };
    // Decoration 3 is BufferBlock, 2 is Block and 0 is neither. Storage 2 is Uniform, 6 is Private
    // and 0 is UniformConstant, which splits as Uniform does. The arrays have length 2, so a split
    // adds two variables.
    const Case cases[] = {{3, 2, true, 2}, {0, 2, true, 0}, {2, 2, false, 0}, {2, 6, true, 0}, {2, 0, true, 2}};
    for (const Case& c : cases) {
        std::vector<Inst> decls = {Inst(Op::OpTypeArray, {30, 22, 23})};
        // The pointer leads either to the array %30 or straight to the struct %22. In the second
        // case the array type is still declared, but no variable uses it.
        decls.push_back(Inst(Op::OpTypePointer, {31, c.storage, c.arrayed ? 30u : 22u}));
        decls.push_back(Inst(Op::OpVariable, {31, 40, c.storage}));
        Read r = blockArrayModule(decls, c.decoration, c.arrayed ? 30u : 22u);
        ASSERT_TRUE(r.ok) << r.error;
        size_t first = r->globalVars.size();
        ASSERT_TRUE(r->splitUniformBlockArrays());
        EXPECT_EQ(r->globalVars.size() - first, c.added) << c.decoration << " " << c.storage;
        EXPECT_EQ(r->idData[40]->varDef().replaced, c.added != 0);
    }
    // An array of blocks no instruction names is left whole.
    {
        // This module has the same types and variable but is built by hand, because
        // blockArrayModule always adds the load that names %40. Leaving the array whole counts as
        // success, so the pass must return true and add nothing.
        ModuleParts p;
        p.bound = 80;
        p.annotations = {Inst(Op::OpDecorate, {22, 2})};
        p.declarations = {Inst(Op::OpTypeFloat, {20, 32}), Inst(Op::OpTypeInt, {21, 32, 1}),
                          Inst(Op::OpTypeStruct, {22, 20}), Inst(Op::OpConstant, {21, 23, 2}),
                          Inst(Op::OpTypeArray, {30, 22, 23}), Inst(Op::OpTypePointer, {31, 2, 30}),
                          Inst(Op::OpVariable, {31, 40, 2})};
        Read r(standardModule(p));
        ASSERT_TRUE(r.ok) << r.error;
        const size_t first = r->globalVars.size();
        ASSERT_TRUE(r->splitUniformBlockArrays());
        EXPECT_EQ(r->globalVars.size(), first);
        EXPECT_FALSE(r->idData[40]->varDef().replaced);
    }
}

// ---- bools in uniforms ---------------------------------------------------------------------

enum : uint32_t {
    // The enumerators are the SPIR-V ids themselves, numbered upwards from 20, and have to stay
    // below the bound of 80. Adding a name in the middle shifts the ids after it, which does no
    // harm as long as the tests use the names.
    kBool = 20, kBvec2, kInner, kBlock, kPtrBlock, kUbo, kInt, kC0, kC1, kC2, kPtrBvec2, kChain, kFloat, kPtrFloat,
    kFloatChain, kPrivBool, kPrivVar, kPtrInner, kInnerChain, kFnBool,
};

Read boolModule()
{
    ModuleParts p;
    p.bound = 80;
    // Decoration 34 is DescriptorSet, 33 Binding and 35 Offset. SPIR-V gives a bool no size in
    // memory, but the offsets 0, 8, 16 and 20 already suit 32-bit uints: the pair at 8 ends at 16,
    // and the inner struct of one at 20.
    p.annotations = {Inst(Op::OpDecorate, {kBlock, 2}), Inst(Op::OpDecorate, {kUbo, 34, 0}),
                     Inst(Op::OpDecorate, {kUbo, 33, 0}), Inst(Op::OpMemberDecorate, {kBlock, 0, 35, 0}),
                     Inst(Op::OpMemberDecorate, {kBlock, 1, 35, 8}), Inst(Op::OpMemberDecorate, {kBlock, 2, 35, 16}),
                     Inst(Op::OpMemberDecorate, {kBlock, 3, 35, 20}), Inst(Op::OpMemberDecorate, {kInner, 0, 35, 0})};
    p.declarations = {
        Inst(Op::OpTypeBool, {kBool}),
        Inst(Op::OpTypeVector, {kBvec2, kBool, 2}),
        Inst(Op::OpTypeStruct, {kInner, kBool}),
        Inst(Op::OpTypeFloat, {kFloat, 32}),
        Inst(Op::OpTypeStruct, {kBlock, kBool, kBvec2, kInner, kFloat}),
        Inst(Op::OpTypePointer, {kPtrBlock, 2, kBlock}),
        Inst(Op::OpVariable, {kPtrBlock, kUbo, 2}),
        Inst(Op::OpTypeInt, {kInt, 32, 1}),
        Inst(Op::OpConstant, {kInt, kC0, 1}),
        Inst(Op::OpConstant, {kInt, kC1, 3}),
        Inst(Op::OpConstant, {kInt, kC2, 2}),
        Inst(Op::OpTypePointer, {kPtrBvec2, 2, kBvec2}),
        Inst(Op::OpTypePointer, {kPtrFloat, 2, kFloat}),
        Inst(Op::OpTypePointer, {kPtrInner, 2, kInner}),
        Inst(Op::OpTypePointer, {kPrivBool, 6, kBool}),
        Inst(Op::OpVariable, {kPrivBool, kPrivVar, 6}),
        Inst(Op::OpTypeFunction, {kFnBool, kBool}),
    };
    // The constants' names are not their values: kC0 holds 1, kC1 holds 3 and kC2 holds 2. The
    // chains therefore select the bvec2, the float and the inner struct, in that order.
    p.body = {Inst(Op::OpAccessChain, {kPtrBvec2, kChain, kUbo, kC0}),
              Inst(Op::OpAccessChain, {kPtrFloat, kFloatChain, kUbo, kC1}),
              Inst(Op::OpAccessChain, {kPtrInner, kInnerChain, kUbo, kC2}), Inst(Op::OpReturn, {})};
    return Read(standardModule(p));
}

TEST(RewriteUniformBools, BoolsBecomeUintsAndChainsAreRetyped)
{
    Read r = boolModule();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r->rewriteUniformBools()) << r->readFailure();
    M& m = *r.module;
    // The expected types are asked for by content after the pass. Comparing ids works because the
    // module hands back the type the pass already made instead of declaring an equal one.
    M::Id uint = m.getLeafType(M::SpvTypeClassInt, 32, 0);
    M::Id uvec2 = m.getVectorType(2, uint);
    M::Id block = pointee(r, kUbo);
    // The block is rebuilt under a new id and the old struct stays in the module, so its member
    // decorations can still be compared with those of the new one.
    ASSERT_NE(block, uint32_t(kBlock));
    const M::SpvTypeDesc& t = m.idData[block]->typeDef();
    ASSERT_EQ(t.subTypeId.size(), 4u);
    EXPECT_EQ(t.subTypeId[0], uint);
    EXPECT_EQ(t.subTypeId[1], uvec2);
    EXPECT_EQ(t.subTypeId[3], uint32_t(kFloat));
    const M::SpvTypeDesc& inner = m.idData[t.subTypeId[2]]->typeDef();
    EXPECT_EQ(inner.type, M::SpvTypeClassStruct);
    // The rewrite goes down through nested structs: the inner struct of one bool becomes a new
    // struct of one uint, and the outer struct refers to that new id.
    EXPECT_EQ(inner.subTypeId, (Ids{uint}));
    // Layout and Block decorations travel with the rebuilt structs.
    EXPECT_EQ(t.memberDecorations, m.idData[kBlock]->typeDef().memberDecorations);
    EXPECT_EQ(inner.memberDecorations, m.idData[kInner]->typeDef().memberDecorations);
    EXPECT_TRUE(m.idData[block]->decorations.count(spv::Decoration::Block));
    EXPECT_EQ(m.idData[m.idData[kUbo]->varDef().typeId]->typeDef().storage, spv::StorageClass::Uniform);

    // The bvec2 and inner-struct chains yield pointers to the new types; the float chain stays.
    M::Id ptrUvec2 = m.getPointerType(uvec2, spv::StorageClass::Uniform);
    EXPECT_EQ(inst(r, kChain).typeId, ptrUvec2);
    // The result type is held twice, in the instruction and in the description of its result id.
    // If only one were changed, later code would see different types depending on where it looked.
    EXPECT_EQ(m.idData[kChain]->resultDesc.typeId, ptrUvec2);
    EXPECT_EQ(inst(r, kInnerChain).typeId, m.getPointerType(t.subTypeId[2], spv::StorageClass::Uniform));
    EXPECT_EQ(inst(r, kFloatChain).typeId, uint32_t(kPtrFloat));
    // Members keep their order and number, so the indices remain right and only the chain's result
    // type has to change.
    EXPECT_EQ(inst(r, kChain).operands, (Ids{kUbo, kC0}));
    // A Private bool is none of this pass's business.
    EXPECT_EQ(pointee(r, kPrivVar), uint32_t(kBool));
    EXPECT_FALSE(m.failed());
}

TEST(RewriteUniformBools, TypeRebuilding)
{
    Read r = boolModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // A type without bools comes back under its own id, so callers can tell that nothing changed
    // by comparing ids.
    EXPECT_EQ(m.rewriteBoolsInType(kFloat), uint32_t(kFloat));
    EXPECT_EQ(m.rewriteBoolsInType(kPtrBvec2), uint32_t(kPtrBvec2)); // pointers are left alone
    // The length constant kC1 holds 3, so this is an array of three bvec2 with a stride of 8
    // bytes. Rewriting must change the element type alone and carry over the length id and the
    // stride.
    M::Id arr = m.getArrayType(M::SpvTypeClassArray, 0, kC1, kBvec2, {{spv::Decoration::ArrayStride, {8}}});
    M::Id rewritten = m.rewriteBoolsInType(arr);
    ASSERT_NE(rewritten, arr);
    EXPECT_EQ(m.idData[rewritten]->typeDef().sizeId, uint32_t(kC1));
    EXPECT_EQ(m.idData[rewritten]->decorations, m.idData[arr]->decorations);
    EXPECT_EQ(m.idData[m.idData[rewritten]->typeDef().subTypeId[0]]->typeDef().type, M::SpvTypeClassVector);
    // This check has to stand before the next call, which makes the module record a failure. An id
    // of 0 is the sign that no type could be built.
    EXPECT_FALSE(m.failed());
    // A function type returning bool cannot be rebuilt.
    EXPECT_EQ(m.rewriteBoolsInType(kFnBool), 0u);
    EXPECT_EQ(m.readFailure(), "bool inside a type that cannot be rebuilt");
}

// ---- nested samplers -----------------------------------------------------------------------

enum : uint32_t {
    sFloat = 20, sInt, sImage, sSampled, sC1, sC2, sC3, sArr2, sStruct, sPtrS, sVarS, sArrS, sPtrArrS, sVarT, sPtrSampled,
    sPtrArrSampled, sPrivInt, sPrivVar, sIdx, sChain1, sChain3, sChainT, sIdx2, sC0, sStructChain, sPtrStruct,
};

Read samplerModule(std::vector<Inst> extraBody = {})
{
    ModuleParts p;
    p.bound = 90;
    // The variable sVarS has binding 3 and set 1, sVarT has binding 4 and no set, and member 3 of
    // the struct has binding 7 of its own. Member 1 has none, so the tests can see both an
    // inherited and an own binding.
    p.annotations = {Inst(Op::OpDecorate, {sVarS, 33, 3}), Inst(Op::OpDecorate, {sVarS, 34, 1}),
                     Inst(Op::OpMemberDecorate, {sStruct, 3, 33, 7}), Inst(Op::OpDecorate, {sVarT, 33, 4})};
    p.declarations = {
        Inst(Op::OpTypeFloat, {sFloat, 32}),
        Inst(Op::OpTypeInt, {sInt, 32, 1}),
        Inst(Op::OpTypeImage, {sImage, sFloat, 1, 0, 0, 0, 1, 0}),
        Inst(Op::OpTypeSampledImage, {sSampled, sImage}),
        Inst(Op::OpConstant, {sInt, sC0, 0}),
        Inst(Op::OpConstant, {sInt, sC1, 1}),
        Inst(Op::OpConstant, {sInt, sC2, 2}),
        Inst(Op::OpConstant, {sInt, sC3, 3}),
        Inst(Op::OpTypeArray, {sArr2, sSampled, sC2}),
        Inst(Op::OpTypeStruct, {sStruct, sFloat, sSampled, sFloat, sArr2}),
        Inst(Op::OpTypePointer, {sPtrS, 0, sStruct}),
        Inst(Op::OpVariable, {sPtrS, sVarS, 0}),
        Inst(Op::OpTypeArray, {sArrS, sStruct, sC2}),
        Inst(Op::OpTypePointer, {sPtrArrS, 0, sArrS}),
        Inst(Op::OpVariable, {sPtrArrS, sVarT, 0}),
        Inst(Op::OpTypePointer, {sPtrSampled, 0, sSampled}),
        Inst(Op::OpTypePointer, {sPtrArrSampled, 0, sArr2}),
        Inst(Op::OpTypePointer, {sPtrStruct, 0, sStruct}),
        Inst(Op::OpTypePointer, {sPrivInt, 6, sInt}),
        Inst(Op::OpVariable, {sPrivInt, sPrivVar, 6}),
    };
    p.body = {
        Inst(Op::OpLoad, {sInt, sIdx, sPrivVar}),
        Inst(Op::OpLoad, {sInt, sIdx2, sPrivVar}),
        Inst(Op::OpAccessChain, {sPtrSampled, sChain1, sVarS, sC1}),
        Inst(Op::OpAccessChain, {sPtrSampled, sChain3, sVarS, sC3, sIdx}),
        Inst(Op::OpAccessChain, {sPtrSampled, sChainT, sVarT, sIdx2, sC3, sC1}),
        Inst(Op::OpAccessChain, {sPtrStruct, sStructChain, sVarT, sC0}),
    };
    // Extra instructions go in ahead of the return, because a block may hold nothing after its
    // terminator.
    p.body.insert(p.body.end(), extraBody.begin(), extraBody.end());
    p.body.push_back(Inst(Op::OpReturn, {}));
    return Read(standardModule(p));
}

TEST(RewriteNestedSamplers, EachSampledImageGetsItsOwnVariable)
{
    Read r = samplerModule();
    ASSERT_TRUE(r.ok) << r.error;
    r->idData[sVarS]->name = "s";
    r->idData[sVarT]->name = "t";
    size_t first = r->globalVars.size();
    ASSERT_TRUE(r->rewriteNestedSamplers()) << r->readFailure();
    M& m = *r.module;
    // The struct has two members made of sampled images, the single one and the array of two, and
    // two variables use the struct, which makes four new variables.
    ASSERT_EQ(m.globalVars.size(), first + 4);

    struct Expect {
        const char* name;
        M::Id owner;
        M::Id type;
        M::SpvDecorations decorations;
    };
    // For the arrayed variable each member type is wrapped in the outer array of two. Member 3,
    // itself an array of two, thus becomes an array of arrays, and the chain's outer and inner
    // indices both keep a level to apply to.
    M::Id arrArr = m.getArrayType(M::SpvTypeClassArray, 0, sC2, sArr2, {});
    M::Id arrSampled = m.getArrayType(M::SpvTypeClassArray, 0, sC2, sSampled, {});
    // The number in a name counts on across variables and is not the member index: s.samp.0 is
    // member 1, and t starts at 2. Member 1 takes the variable's binding, 3 or 4, while member 3
    // keeps its own 7 in both. The set comes from the variable, so t's samplers have none.
    const Expect expect[] = {
        {"s.samp.0", sVarS, sSampled, {{spv::Decoration::Binding, {3}}, {spv::Decoration::DescriptorSet, {1}}}},
        {"s.samp.1", sVarS, sArr2, {{spv::Decoration::Binding, {7}}, {spv::Decoration::DescriptorSet, {1}}}},
        {"t.samp.2", sVarT, arrSampled, {{spv::Decoration::Binding, {4}}}},
        {"t.samp.3", sVarT, arrArr, {{spv::Decoration::Binding, {7}}}},
    };
    for (size_t i = 0; i < 4; ++i) {
        M::Id v = m.globalVars[first + i];
        const auto& d = *m.idData[v];
        EXPECT_EQ(d.name, expect[i].name);
        EXPECT_EQ(d.varDef().storage, spv::StorageClass::UniformConstant);
        EXPECT_EQ(pointee(r, v), expect[i].type) << i;
        EXPECT_EQ(d.decorations, expect[i].decorations) << i;
        EXPECT_EQ(d.varDef().replacementId, expect[i].owner);
    }
    // The structs still hold their float members, and one chain still ends at a struct inside
    // sVarT, so neither variable is marked as replaced.
    EXPECT_FALSE(m.idData[sVarS]->varDef().replaced);
    EXPECT_FALSE(m.idData[sVarT]->varDef().replaced);

    // [s, 1] -> [s.samp.0]; [s, 3, i] -> [s.samp.1, i]; [t, j, 3, 1] -> [t.samp.3, j, 1];
    // a chain that stops at the struct stays.
    EXPECT_TRUE(chainIs(r, sChain1, m.globalVars[first], {}));
    EXPECT_TRUE(chainIs(r, sChain3, m.globalVars[first + 1], {sIdx}));
    EXPECT_TRUE(chainIs(r, sChainT, m.globalVars[first + 3], {sIdx2, sC1}));
    EXPECT_TRUE(chainIs(r, sStructChain, sVarT, {sC0}));
}

TEST(RewriteNestedSamplers, ChainIntoASampledImageIsRefused)
{
    // The constant sC1 selects member 1, which is a single sampled image, so sC0 has nothing left
    // to index. The same depth is fine on member 3, an array. Id 70 lies beyond the named ids and
    // below the bound of 90.
    Read r = samplerModule({Inst(Op::OpAccessChain, {sPtrSampled, 70, sVarS, sC1, sC0})});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r->rewriteNestedSamplers());
    EXPECT_EQ(r->readFailure(), "access chain indexes into a sampled image");
}

TEST(TypeQuestions, OpaqueStructAndArray)
{
    Read r = samplerModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // An array counts as opaque when its elements are, but a struct that holds sampled images does
    // not.
    EXPECT_TRUE(m.typeIsOpaque(sArr2));
    EXPECT_TRUE(m.typeIsOpaque(sImage));
    EXPECT_FALSE(m.typeIsOpaque(sStruct));
    EXPECT_TRUE(m.typeIsStruct(sStruct));
    EXPECT_TRUE(m.typeIsArray(sArrS));
    EXPECT_FALSE(m.typeIsArray(sStruct));
    bool isArray = false;
    M::Id length = 99, st = 0;
    EXPECT_TRUE(m.typeIsStructOrArrayOfStruct(sArrS, &isArray, &length, &st));
    EXPECT_TRUE(isArray);
    EXPECT_EQ(length, uint32_t(sC2));
    EXPECT_EQ(st, uint32_t(sStruct));
    EXPECT_FALSE(m.typeIsStructOrArrayOfStruct(sArr2, &isArray, &length, &st));
    // The variables still hold the answers of the earlier array query, so the checks that follow
    // show that a plain struct resets the flag to false and the length id to 0.
    EXPECT_TRUE(m.typeIsStructOrArrayOfStruct(sStruct, &isArray, &length, &st));
    EXPECT_FALSE(isArray);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(m.failed());
    // Asking about an id that is not a type answers false and also records a failure, so a caller
    // has to look at failed() to tell this from a plain no. The check for no failure stands just
    // before it for that reason.
    EXPECT_FALSE(m.typeIsOpaque(sC1));
    EXPECT_EQ(m.readFailure(), "Expecting a type");
    // A second module is read because the first already carries a failure, which would leave
    // unclear where the next message came from.
    Read r2 = samplerModule();
    EXPECT_FALSE(r2->typeIsStruct(sVarS));
    EXPECT_EQ(r2->readFailure(), "idData[typeId]->type == SpvIdTypeType");
}

} // namespace
