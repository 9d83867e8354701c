// Layout in words, the re-laid-out input and output types, row-major and strided matrix
// members with their access chains, reference marking and the whole preparation driver.
#include "android_test.h"
#include "spv_info_lines.h"
#include "spv_write_util.h"

#include <gtest/gtest.h>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

using Ids = std::vector<uint32_t>;

// The ids run without gaps from kFloat at 20 to kChainWhole at 64. Tests that add their own
// declarations use 70 to 73, so a new enumerator must not push the end of this list into that
// range.
enum : uint32_t {
    kFloat = 20, kVec2, kVec3, kVec4, kMat2, kMat3, kMat4, kInt, kC0, kC1, kC2, kC3, kC4, kArrMat2, kBlock, kPtrBlock,
    kUbo, kPtrMat4, kPtrVec4, kPtrMat3, kPtrArr, kPtrMat2, kChainA, kChainRow, kChainB, kChainD, kChainC, kChainC2,
    kChainOfChain, kArrF4, kArrV2, kSmall, kPtrSmallOut, kOutSmall, kPtrVec4Out, kOutVec4, kPtrMat2Out, kOutMat2,
    kBool, kImage, kEmpty, kPtrFloat, kChainSmallB, kPtrVec3Out, kChainWhole,
};

// Builds the module the tests below share: a uniform block whose four members are a row-major
// mat4, a mat3 without a stride, a mat3 with a stride and an array of row-major mat2, three output
// variables, and access chains into the block and one output. The three parameters add
// instructions to the matching sections, so a test can spoil or extend the module without
// repeating it.
Read layoutModule(std::vector<Inst> extraAnnotations = {}, std::vector<Inst> extraDecls = {},
                  std::vector<Inst> body = {})
{
    ModuleParts p;
    // The bound must be greater than any id in use, including the ones tests pass in through the
    // extra lists.
    p.bound = 90;
    p.annotations = {
        Inst(Op::OpDecorate, {kBlock, 2}),
        Inst(Op::OpMemberDecorate, {kBlock, 0, 35, 0}),
        Inst(Op::OpMemberDecorate, {kBlock, 0, 4}),
        Inst(Op::OpMemberDecorate, {kBlock, 0, 7, 16}),
        Inst(Op::OpMemberDecorate, {kBlock, 1, 35, 64}),
        Inst(Op::OpMemberDecorate, {kBlock, 1, 5}),
        Inst(Op::OpMemberDecorate, {kBlock, 2, 35, 112}),
        Inst(Op::OpMemberDecorate, {kBlock, 2, 5}),
        Inst(Op::OpMemberDecorate, {kBlock, 2, 7, 16}),
        Inst(Op::OpMemberDecorate, {kBlock, 3, 35, 160}),
        Inst(Op::OpMemberDecorate, {kBlock, 3, 4}),
        Inst(Op::OpMemberDecorate, {kBlock, 3, 7, 16}),
        Inst(Op::OpDecorate, {kArrMat2, 6, 32}),
        Inst(Op::OpDecorate, {kArrF4, 6, 16}),
        Inst(Op::OpDecorate, {kArrV2, 6, 16}),
        Inst(Op::OpDecorate, {kOutSmall, 30, 0}),
        Inst(Op::OpDecorate, {kOutVec4, 30, 1}),
        Inst(Op::OpDecorate, {kOutMat2, 30, 2}),
    };
    // Extra annotations go last but still come before the declarations, as SPIR-V's section order
    // requires; they may name ids that are declared later.
    p.annotations.insert(p.annotations.end(), extraAnnotations.begin(), extraAnnotations.end());
    // Order matters here: a type or constant must be declared before something uses it, so kC4
    // precedes the arrays that take it as their length. kSmall deliberately carries no Offset,
    // since the input/output step refuses a struct that already has one.
    p.declarations = {
        Inst(Op::OpTypeFloat, {kFloat, 32}),
        Inst(Op::OpTypeVector, {kVec2, kFloat, 2}),
        Inst(Op::OpTypeVector, {kVec3, kFloat, 3}),
        Inst(Op::OpTypeVector, {kVec4, kFloat, 4}),
        Inst(Op::OpTypeMatrix, {kMat2, kVec2, 2}),
        Inst(Op::OpTypeMatrix, {kMat3, kVec3, 3}),
        Inst(Op::OpTypeMatrix, {kMat4, kVec4, 4}),
        Inst(Op::OpTypeInt, {kInt, 32, 1}),
        Inst(Op::OpConstant, {kInt, kC0, 0}),
        Inst(Op::OpConstant, {kInt, kC1, 1}),
        Inst(Op::OpConstant, {kInt, kC2, 2}),
        Inst(Op::OpConstant, {kInt, kC3, 3}),
        Inst(Op::OpConstant, {kInt, kC4, 4}),
        Inst(Op::OpTypeArray, {kArrMat2, kMat2, kC4}),
        Inst(Op::OpTypeStruct, {kBlock, kMat4, kMat3, kMat3, kArrMat2}),
        Inst(Op::OpTypePointer, {kPtrBlock, 2, kBlock}),
        Inst(Op::OpVariable, {kPtrBlock, kUbo, 2}),
        Inst(Op::OpTypePointer, {kPtrMat4, 2, kMat4}),
        Inst(Op::OpTypePointer, {kPtrVec4, 2, kVec4}),
        Inst(Op::OpTypePointer, {kPtrMat3, 2, kMat3}),
        Inst(Op::OpTypePointer, {kPtrArr, 2, kArrMat2}),
        Inst(Op::OpTypePointer, {kPtrMat2, 2, kMat2}),
        Inst(Op::OpTypeArray, {kArrF4, kFloat, kC4}),
        Inst(Op::OpTypeArray, {kArrV2, kVec2, kC4}),
        Inst(Op::OpTypeStruct, {kSmall, kFloat, kVec3}),
        Inst(Op::OpTypePointer, {kPtrSmallOut, 3, kSmall}),
        Inst(Op::OpVariable, {kPtrSmallOut, kOutSmall, 3}),
        Inst(Op::OpTypePointer, {kPtrVec4Out, 3, kVec4}),
        Inst(Op::OpVariable, {kPtrVec4Out, kOutVec4, 3}),
        Inst(Op::OpTypePointer, {kPtrMat2Out, 3, kMat2}),
        Inst(Op::OpVariable, {kPtrMat2Out, kOutMat2, 3}),
        Inst(Op::OpTypeBool, {kBool}),
        Inst(Op::OpTypeImage, {kImage, kFloat, 1, 0, 0, 0, 1, 0}),
        Inst(Op::OpTypeStruct, {kEmpty}),
        Inst(Op::OpTypePointer, {kPtrFloat, 2, kFloat}),
        Inst(Op::OpTypePointer, {kPtrVec3Out, 3, kVec3}),
    };
    // Being appended, the extra declarations can refer to everything in the base list, such as
    // kVec4 or kBlock.
    p.declarations.insert(p.declarations.end(), extraDecls.begin(), extraDecls.end());
    // The chains stop at different depths, which is what decides whether they are retyped: at a
    // matrix, at a vector inside one, or at the array around one. kChainWhole has no index at all,
    // so its result points to the whole block and can serve as the base of kChainOfChain.
    p.body = {
        Inst(Op::OpAccessChain, {kPtrMat4, kChainA, kUbo, kC0}),
        Inst(Op::OpAccessChain, {kPtrVec4, kChainRow, kUbo, kC0, kC1}),
        Inst(Op::OpAccessChain, {kPtrMat3, kChainB, kUbo, kC1}),
        Inst(Op::OpAccessChain, {kPtrMat3, kChainD, kUbo, kC2}),
        Inst(Op::OpAccessChain, {kPtrArr, kChainC, kUbo, kC3}),
        Inst(Op::OpAccessChain, {kPtrMat2, kChainC2, kUbo, kC3, kC2}),
        Inst(Op::OpAccessChain, {kPtrBlock, kChainWhole, kUbo}),
        Inst(Op::OpAccessChain, {kPtrMat4, kChainOfChain, kChainWhole, kC0}),
        Inst(Op::OpAccessChain, {kPtrVec3Out, kChainSmallB, kOutSmall, kC1}),
        Inst(Op::OpReturn, {}),
    };
    // Extra instructions go in before the OpReturn, because a block's terminator has to be its
    // last instruction. They come after the chains and may use their results.
    p.body.insert(p.body.end() - 1, body.begin(), body.end());
    return Read(standardModule(p));
}

TEST(Layout, SizesAndAlignmentsInWords)
{
    Read r = layoutModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    M::Id rowMajor2x3 = m.getMatrixType(2, kVec3, 5, {}); // 2 columns of 3: stored as 3 rows of 2
    // The stride decoration is given in bytes while the results are in words: 32 bytes are 8
    // words, so three columns take 24 words and the alignment rises to 8.
    M::Id strided = m.getMatrixType(3, kVec3, 0, {{spv::Decoration::MatrixStride, {32}}});
    // With explicit offsets the float sits at byte 12, in the space after the vec3, so the struct
    // takes 4 words.
    M::Id vec3Block = m.getStructType({kVec3, kFloat}, {}, {{{spv::Decoration::Offset, {0}}}, {{spv::Decoration::Offset, {12}}}},
                                      {}, {});
    struct Case {
        M::Id type;
        uint32_t size, alignment;
    };
    // A mat3 takes 12 words because each vec3 column is padded to 4, while a mat2 takes 4. kArrF4
    // has a 16-byte stride, so four floats take 4 x 4 = 16 words and the alignment is 4 rather
    // than the float's 1. kArrMat2 has a 32-byte stride, giving 4 x 8 = 32 words, yet keeps the
    // alignment 2 of its element. kSmall ends at word 7 and is rounded up to 8, a multiple of its
    // alignment.
    const Case cases[] = {
        {kFloat, 1, 1},       {kBool, 1, 1},       {kVec2, 2, 2},     {kVec3, 3, 4},  {kVec4, 4, 4},
        {kMat3, 12, 4},       {kMat2, 4, 2},       {kMat4, 16, 4},    {rowMajor2x3, 6, 2},
        {strided, 24, 8},     {kArrF4, 16, 4},     {kArrV2, 16, 4},   {vec3Block, 4, 4},
        {kEmpty, 0, 1},       {kArrMat2, 32, 2},   {kSmall, 8, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.getSpvTypeBasicMachineUnits(c.type), c.size) << c.type;
        EXPECT_EQ(m.getSpvTypeAlignment(c.type), c.alignment) << c.type;
    }
    EXPECT_FALSE(m.failed()) << m.readFailure();
    // {float; vec3} without offsets: the vec3 starts at word 4.
    EXPECT_EQ(m.getSpvMemberOffset(kSmall, 1), 4u);
    // Here the offset comes from the decoration and is converted from bytes to words: 160 / 4 =
    // 40.
    EXPECT_EQ(m.getSpvMemberOffset(kBlock, 3), 40u);
}

TEST(Layout, BadLayoutsAreRefused)
{
    // The size flag picks which of the two queries runs, so that the recorded failure can only
    // come from that one. Decoration::Max stands for a row that adds no decoration and fails
    // because of the type itself.
    struct Case {
        M::Id type;
        spv::Decoration decoration;
        uint32_t value;
        bool size;
        const char* failure;
    };
    // Strides of 6 and 10 bytes are not whole numbers of 4-byte words. The matrix stride is tried
    // with both queries because each of them has to read it. The last row passes a constant's id,
    // which names a record that is not a type.
    const Case cases[] = {
        {kMat3, spv::Decoration::MatrixStride, 6, false, "matrix stride is not a multiple of dwords"},
        {kMat3, spv::Decoration::MatrixStride, 6, true, "matrix stride is not a multiple of dwords"},
        {kArrV2, spv::Decoration::ArrayStride, 10, true, "array stride is not a multiple of dwords"},
        {kPtrFloat, spv::Decoration::Max, 0, true, "type has no size"},
        {kImage, spv::Decoration::Max, 0, false, "type has no alignment"},
        {kC1, spv::Decoration::Max, 0, true, "Expecting a type"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh module, since both the planted decoration and the recorded
        // failure stay in the module they were made in.
        Read r = layoutModule();
        ASSERT_TRUE(r.ok) << r.error;
        if (c.decoration != spv::Decoration::Max)
            r->idData[c.type]->decorations[c.decoration] = {c.value};
        if (c.size)
            r->getSpvTypeBasicMachineUnits(c.type);
        else
            r->getSpvTypeAlignment(c.type);
        EXPECT_EQ(r->readFailure(), c.failure) << c.type;
    }
    // A length so large its size does not fit in words.
    Read r = layoutModule({}, {Inst(Op::OpConstant, {kInt, 70, 0x40000000}), Inst(Op::OpTypeArray, {71, kVec4, 70})});
    ASSERT_TRUE(r.ok) << r.error;
    // 0x40000000 elements of 4 words make 2^32 words, which would wrap to 0 in 32 bits. Since 0 is
    // also the proper size of an empty struct, the return value alone does not show the failure
    // and the text is checked as well.
    EXPECT_EQ(r->getSpvTypeBasicMachineUnits(71), 0u);
    EXPECT_EQ(r->readFailure(), "type too large");
}

// ---- matrix members ------------------------------------------------------------------------

TEST(MatrixMembers, RowMajorAndStridedMembersGetTheirOwnTypes)
{
    Read r = layoutModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    ASSERT_TRUE(m.createAlignedAndRowMajorMatrixTypes()) << m.readFailure();
    const M::SpvTypeDesc& block = m.idData[kBlock]->typeDef();
    M::SpvDecorations stride16 = {{spv::Decoration::MatrixStride, {16}}};

    // row_major mat4 with MatrixStride 16: flags 5 and its own stride.
    M::Id a = block.subTypeId[0];
    // getMatrixType hands back the existing type when its arguments match one, so equal ids show
    // that the pass made a type with exactly this column count, column type, flags and stride.
    EXPECT_EQ(a, m.getMatrixType(4, kVec4, 5, stride16));
    EXPECT_NE(a, uint32_t(kMat4));
    // mat3 with only ColMajor keeps its type; with a stride it becomes an aligned column-major one.
    EXPECT_EQ(block.subTypeId[1], uint32_t(kMat3));
    // A 16-byte stride is what a mat3 has anyway, as its columns are padded to 4 words, but the
    // explicit decoration is enough to give the member a type of its own.
    M::Id d = block.subTypeId[2];
    EXPECT_EQ(m.idData[d]->typeDef().flags, 0u);
    EXPECT_EQ(m.idData[d]->decorations, stride16);
    EXPECT_TRUE(m.typeIsAlignedMatrix(d));
    // The array of row-major mat2: same length constant and stride, new element.
    const M::SpvTypeDesc& c = m.idData[block.subTypeId[3]]->typeDef();
    EXPECT_EQ(c.type, M::SpvTypeClassArray);
    EXPECT_EQ(c.sizeId, uint32_t(kC4));
    EXPECT_EQ(m.idData[c.id]->decorations, m.idData[kArrMat2]->decorations);
    // Two rows at a stride of 16 bytes fill the 32-byte array stride, so the array can keep its
    // stride while its element changes.
    EXPECT_EQ(c.subTypeId[0], m.getMatrixType(2, kVec2, 5, stride16));

    // Chains that end at such a matrix are retyped; those into it or to the array are not.
    auto chainType = [&](M::Id result) {
        // A result's type is held twice, in the result's record and in the instruction itself,
        // found through blockId and instIdx. The lambda checks that a rewrite changed both before
        // it returns the type.
        const M::SpvInstResultDesc& rd = m.idData[result]->resultDesc;
        EXPECT_EQ(m.idData[rd.blockId]->blockDef().insts[rd.instIdx].typeId, rd.typeId);
        return rd.typeId;
    };
    EXPECT_EQ(chainType(kChainA), m.getPointerType(a, spv::StorageClass::Uniform));
    // This chain goes one index further, to a vec4 inside the row-major matrix. Its pointer type
    // stays as it was, so code that follows such a chain must learn about the row-major storage
    // from the matrix type, not from the result type.
    EXPECT_EQ(chainType(kChainRow), uint32_t(kPtrVec4));
    EXPECT_EQ(chainType(kChainB), uint32_t(kPtrMat3));
    EXPECT_EQ(chainType(kChainD), m.getPointerType(d, spv::StorageClass::Uniform));
    // The block's member now has a new array type, but the chain that stops at the array still has
    // the old pointer type.
    EXPECT_EQ(chainType(kChainC), uint32_t(kPtrArr));
    // The index into the array is followed as well: [ubo, 3, 2] ends at an element and must point
    // to the new element type.
    M::Id ptrRowMat2 = m.getPointerType(c.subTypeId[0], spv::StorageClass::Uniform);
    EXPECT_EQ(chainType(kChainC2), ptrRowMat2);
    // A chain based on a chain's result starts at that result's pointee: [[ubo], 0] reaches
    // the row-major mat4 too.
    EXPECT_EQ(chainType(kChainWhole), uint32_t(kPtrBlock));
    EXPECT_EQ(chainType(kChainOfChain), m.getPointerType(a, spv::StorageClass::Uniform));
    EXPECT_FALSE(m.failed());
}

// ---- inputs and outputs ----------------------------------------------------------------------

TEST(AlignInputOutput, StructsAndMatricesAreReLaidOut)
{
    Read r = layoutModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    ASSERT_TRUE(m.alignInputOutputVariables()) << m.readFailure();
    // {float a; vec3 b;} -> Offsets 0 and 16 bytes.
    M::Id small = m.getTypeId(m.idData[kOutSmall]);
    ASSERT_NE(small, uint32_t(kSmall));
    const M::SpvTypeDesc& t = m.idData[small]->typeDef();
    EXPECT_EQ(t.subTypeId, (Ids{kFloat, kVec3}));
    ASSERT_EQ(t.memberDecorations.size(), 2u);
    EXPECT_EQ(t.memberDecorations[0], (M::SpvDecorations{{spv::Decoration::Offset, {0}}}));
    // The float ends at byte 4, and the vec3's alignment of 4 words moves it up to byte 16.
    EXPECT_EQ(t.memberDecorations[1], (M::SpvDecorations{{spv::Decoration::Offset, {16}}}));
    EXPECT_EQ(m.idData[m.idData[kOutSmall]->varDef().typeId]->typeDef().storage, spv::StorageClass::Output);
    // vec4 keeps its type; mat2 gets a 16-byte stride.
    EXPECT_EQ(m.idData[kOutVec4]->varDef().typeId, uint32_t(kPtrVec4Out));
    M::Id mat = m.getTypeId(m.idData[kOutMat2]);
    // A mat2's columns are 8 bytes wide, so without the decoration they would be packed; the step
    // spreads them to 16 bytes each.
    EXPECT_EQ(mat, m.getMatrixType(2, kVec2, 0, {{spv::Decoration::MatrixStride, {16}}}));
    // Access chains are not retyped by this step.
    EXPECT_EQ(m.idData[kChainSmallB]->resultDesc.typeId, uint32_t(kPtrVec3Out));

    // Offsets already present, or a type with no layout, are refused.
    Read withOffset = layoutModule({Inst(Op::OpMemberDecorate, {kSmall, 0, 35, 0})});
    ASSERT_TRUE(withOffset.ok) << withOffset.error;
    EXPECT_FALSE(withOffset->alignInputOutputVariables());
    EXPECT_EQ(withOffset->readFailure(), "!getDecoration(decorations, spv::DecorationOffset)");
    Read r2 = layoutModule();
    // A type that cannot be laid out gives id 0, which names no record, along with a failure text.
    EXPECT_EQ(r2->alignedType(kImage, 4), 0u);
    EXPECT_EQ(r2->readFailure(), "type not handled in alignedType");
}

// The matrix step passes each matrix type it makes and each chain it retypes to the log routine at
// the information level, and the input/output step each variable it gives a new type.
TEST(LayoutInfoLines, NewMatrixTypesRetypedChainsAndVariablesAreLogged)
{
    Read r = layoutModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    std::vector<std::string> lines;
    {
        // The collector lives only in this block, and its lines are copied out before it goes. The
        // getPointerType calls that build the expected texts come later, outside its scope.
        InfoLines info;
        ASSERT_TRUE(m.createAlignedAndRowMajorMatrixTypes()) << m.readFailure();
        lines = info.texts();
    }
    const M::SpvTypeDesc& block = m.idData[kBlock]->typeDef();
    const M::Id a = block.subTypeId[0], d = block.subTypeId[2];
    const M::Id mat2 = m.idData[block.subTypeId[3]]->typeDef().subTypeId[0];
    // One helper serves formats with two and with three numbers: z defaults to 0, and snprintf
    // ignores arguments left over after the format ends.
    auto text = [](const char* format, uint32_t x, uint32_t y, uint32_t z = 0) {
        char buffer[128];
        snprintf(buffer, sizeof buffer, format, x, y, z);
        return std::string(buffer);
    };
    // The order is part of the check: first the new matrix types in member order, then the chains
    // in the order of the body. For the array member the line names the mat2 inside it, not the
    // array. The chains that keep their type, such as kChainRow and kChainB, must have no line.
    const std::vector<std::string> expected = {
        text("Aligned/Row major matrix of type id %u => id %u\n", kMat4, a),
        text("Aligned/Row major matrix of type id %u => id %u\n", kMat3, d),
        text("Aligned/Row major matrix of type id %u => id %u\n", kMat2, mat2),
        text("Rewrite OpAccessChain inst %u type id %u => id %u\n", kChainA, kPtrMat4,
             m.getPointerType(a, spv::StorageClass::Uniform)),
        text("Rewrite OpAccessChain inst %u type id %u => id %u\n", kChainD, kPtrMat3,
             m.getPointerType(d, spv::StorageClass::Uniform)),
        text("Rewrite OpAccessChain inst %u type id %u => id %u\n", kChainC2, kPtrMat2,
             m.getPointerType(mat2, spv::StorageClass::Uniform)),
        text("Rewrite OpAccessChain inst %u type id %u => id %u\n", kChainOfChain, kPtrMat4,
             m.getPointerType(a, spv::StorageClass::Uniform)),
    };
    EXPECT_EQ(lines, expected);

    {
        InfoLines info;
        ASSERT_TRUE(m.alignInputOutputVariables()) << m.readFailure();
        lines = info.texts();
    }
    // The ids logged are the types pointed to, before and after, not the pointer types. kOutVec4
    // has no line because its type does not change.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         text("Rewrite type of input/output variable id %u: %u -> %u\n", kOutSmall, kSmall,
                              m.getTypeId(m.idData[kOutSmall])),
                         text("Rewrite type of input/output variable id %u: %u -> %u\n", kOutMat2, kMat2,
                              m.getTypeId(m.idData[kOutMat2])),
                     }));
    // Nothing of this reaches the log, whatever the level.
    Read quiet = layoutModule();
    const uint32_t saved = VeskGetDebugLevel();
    VeskSetDebugLevel(VESK_LOG_LEVEL_INFO);
    // Clearing after the module is loaded leaves only what the two steps themselves write. They
    // run on a fresh module because the first one has already been rewritten and would have
    // nothing of the same kind to report.
    AndroidLogClear();
    ASSERT_TRUE(quiet->createAlignedAndRowMajorMatrixTypes());
    ASSERT_TRUE(quiet->alignInputOutputVariables());
    EXPECT_TRUE(AndroidLogCaptured().empty());
    VeskSetDebugLevel(saved);
}

// ---- references -------------------------------------------------------------------------------

TEST(References, ChainsMarkWhatTheyReachAndLoadsMarkEverything)
{
    Read r = layoutModule({}, {}); // chains only: [ubo, 0], [ubo, 0, 1], [ubo, 1], ...
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    ASSERT_TRUE(m.initRefs()) << m.readFailure();
    const M::Referenced* ubo = m.idData[kUbo]->varDef().refs;
    // A variable's reference tree has one child for each struct member, here four. Each member is
    // named by a constant index in at least one chain.
    ASSERT_EQ(ubo->children.size(), 4u);
    for (const auto* c : ubo->children)
        EXPECT_TRUE(c->marked);
    // The output struct: only member 1 is reached.
    const M::Referenced* small = m.idData[kOutSmall]->varDef().refs;
    EXPECT_FALSE(small->children[0]->marked);
    // The chain [kOutSmall, kC1] marks the member its constant names and leaves its sibling alone.
    EXPECT_TRUE(small->children[1]->marked);
    // No instruction in the body uses kOutVec4, so initRefs builds its tree but leaves it
    // unmarked.
    EXPECT_FALSE(m.idData[kOutVec4]->varDef().refs->marked);

    // The instruction is handed straight to markRefs and is never put in a block, which lets the
    // test mark one step at a time after initRefs has built the trees.
    M::SpvInst store;
    store.opCode = Op::OpStore;
    store.operands = {kOutVec4, kC0};
    EXPECT_TRUE(m.markRefs(store));
    EXPECT_TRUE(m.idData[kOutVec4]->varDef().refs->marked);
    M::SpvInst copy;
    copy.opCode = Op::OpCopyMemory;
    // A copy touches both sides, so target and source are each marked in full: member 0 of
    // kOutSmall, unmarked until now, and the second column of kOutMat2. The small pointer taken
    // earlier sees the change because the tree is updated in place.
    copy.operands = {kOutMat2, kOutSmall};
    EXPECT_TRUE(m.markRefs(copy));
    EXPECT_TRUE(small->children[0]->marked);
    EXPECT_TRUE(m.idData[kOutMat2]->varDef().refs->children[1]->marked);
}

// ---- the whole preparation ---------------------------------------------------------------------

TEST(PrepareForLLVM, CorpusModulesPrepare)
{
    for (const char* file : {"basic.vert.plain.spv", "calls.vert.plain.spv", "textured.frag.plain.spv",
                             "subpass.frag.plain.spv", "storage.comp.plain.spv", "textured.frag.opt.spv",
                             "blocks.vert.spv", "sources.frag.spv"}) {
        Read r(loadSpv(corpusFile(file)));
        ASSERT_TRUE(r.ok) << file << ": " << r.error;
        ASSERT_TRUE(r->prepareForLLVM()) << file << ": " << r->readFailure();
        // Nothing is left that the lowering cannot take.
        r->forAllInsts([&](M::SpvInst& i) {
            // Preparation must have removed these two opcodes from every block, not merely left
            // them unused.
            EXPECT_NE(i.opCode, Op::OpSampledImage) << file;
            EXPECT_NE(i.opCode, Op::OpImage) << file;
        });
        for (M::Id v : r->globalVars) {
            const M::SpvIdData* d = r->idData[v];
            // Variables that a pass has split or substituted stay in globalVars with this flag
            // set, so a walk over the list has to skip them.
            if (d->varDef().replaced)
                continue;
            spv::StorageClass s = d->varDef().storage;
            M::Id pointee = r->getTypeId(d);
            if (s != spv::StorageClass::Input && s != spv::StorageClass::Output)
                continue;
            bool arrayed = false;
            M::Id length = 0, st = 0;
            // On success st is the struct itself, also when the variable is an array of structs,
            // so the Block decoration is looked up on the right record in both cases.
            if (r->typeIsStructOrArrayOfStruct(pointee, &arrayed, &length, &st)) {
                EXPECT_FALSE(r->idData[st]->decorations.count(spv::Decoration::Block)) << file;
            }
        }
    }
    // A failing pass fails the whole preparation.
    Read bad = layoutModule({}, {Inst(Op::OpTypeRuntimeArray, {70, kBlock}), Inst(Op::OpTypePointer, {71, 2, 70}),
                                 Inst(Op::OpVariable, {71, 72, 2})},
                            {Inst(Op::OpLoad, {70, 73, 72})});
    ASSERT_TRUE(bad.ok) << bad.error;
    EXPECT_FALSE(bad->prepareForLLVM());
    EXPECT_EQ(bad->readFailure(), "cannot split runtime array of blocks");

    // In blocks.vert the per-vertex outputs and the constant-indexed block are referenced.
    Read r(loadSpv(corpusFile("blocks.vert.spv")));
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r->prepareForLLVM());
    M::Id position = 0;
    for (M::Id v : r->globalVars) {
        const std::string& n = r->idData[v]->name;
        // Only the end of the name is compared, since what stands before it depends on the block
        // it came from. The suffix is 17 characters long, and the size test comes first because
        // size() - 17 would wrap around for a shorter name.
        if (n.size() >= 17 && n.compare(n.size() - 17, 17, ".flat.gl_Position") == 0)
            position = v;
    }
    M::Id element2 = r.named("ubo.element2");
    M::Id element1 = r.named("ubo.element1");
    ASSERT_NE(position, 0u);
    ASSERT_NE(element2, 0u);
    EXPECT_TRUE(r->idData[position]->varDef().refs->marked);
    EXPECT_TRUE(r->idData[element2]->varDef().refs->marked);
    // The array of blocks is split into one variable per element, so a constant index marks just
    // the element it names: element2 is referenced while element1 stays unmarked.
    EXPECT_FALSE(r->idData[element1]->varDef().refs->marked);
    // A vec4 input keeps its type.
    EXPECT_EQ(r->getTypeId(r->idData[r.named("pos")]), r->getVectorType(4, r->getLeafType(M::SpvTypeClassFloat, 32, 0)));
}

} // namespace
