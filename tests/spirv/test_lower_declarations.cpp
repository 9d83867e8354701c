// Types, layouts, address spaces, constants and globals of the lowering, with the exact fields,
// member indices, padding and orders they must have.
#include "spv_lower_cases.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include <gtest/gtest.h>

#include <set>

using namespace spvtest;
using M = SpvModule;

namespace {

// The element types of a struct, as text.
std::string fields(llvm::Type* type)
{
    // A null type is accepted as well as a type that is no struct. A lookup by name that finds
    // nothing then shows up as a readable mismatch instead of a crash.
    auto* st = llvm::dyn_cast_or_null<llvm::StructType>(type);
    if (!st)
        return "not a struct";
    std::string out;
    llvm::raw_string_ostream os(out);
    for (unsigned i = 0; i < st->getNumElements(); ++i) {
        if (i)
            os << ", ";
        // The last argument suppresses details: a named struct prints as its name alone, such as
        // %matrix4x4, while a literal struct still prints its fields. The expected strings depend
        // on this.
        st->getElementType(i)->print(os, false, true);
    }
    return os.str();
}

// Prints with the same settings as fields(), so a named struct gives just its name. Unlike
// fields() it needs a type that is not null.
std::string typeText(llvm::Type* type)
{
    std::string out;
    llvm::raw_string_ostream os(out);
    type->print(os, false, true);
    return os.str();
}

// A module of the template with `declarations` (types are lowered whether used or not).
Lowered lowerDeclarations(const std::string& annotations, const std::string& declarations,
                          const std::string& body = "")
{
    // The ids that the tests use without declaring them, such as %float, %v4f, %i2, %f1 and %mat4,
    // come from the case template. A declaration here must not define one of them again.
    return Lowered(assembled(caseModuleText(LowerCase("", body).annotate(annotations).declare(declarations))));
}

// ---- struct layouts ------------------------------------------------------------------------------

TEST(LowerLayout, Std140BlockMembersAtTheirOffsets)
{
    // The decorated offsets are bytes. The float ends at 4 and the vec3 starts at 16, which leaves
    // three words of padding. The vec3 runs to 32, the matrix takes four columns of 16 bytes up to
    // 96, and the two array elements end at 128.
    Lowered l = lowerDeclarations("OpDecorate %Block Block\n"
                                  "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 16\n"
                                  "OpMemberDecorate %Block 2 Offset 32\nOpMemberDecorate %Block 2 ColMajor\n"
                                  "OpMemberDecorate %Block 2 MatrixStride 16\nOpMemberDecorate %Block 3 Offset 96\n"
                                  "OpDecorate %arr ArrayStride 16\n",
                                  "%arr = OpTypeArray %float %i2\n%Block = OpTypeStruct %float %v3f %mat4 %arr\n");
    ASSERT_TRUE(l.ok) << l.error;
    const M::SpvIdData* block = l.named("Block");
    ASSERT_NE(block, nullptr);
    // The vec3 takes 16 bytes as an LLVM vector: no padding follows it.
    EXPECT_EQ(fields(block->llvmType),
              "float, i32, i32, i32, <3 x float>, %matrix4x4, [2 x <{ float, i32, i32, i32 }>]");
    // The index is the LLVM field of each SPIR-V member. The three padding fields after the float
    // push the vec3 from 1 to 4, and the later members follow it without a gap.
    EXPECT_EQ(block->typeDef().memberLLVMIndex, (std::vector<uint32_t>{0, 4, 5, 6}));
    // In a packed struct LLVM inserts no padding of its own, so the explicit i32 fields are all
    // that puts the members at their offsets.
    EXPECT_TRUE(llvm::cast<llvm::StructType>(block->llvmType)->isPacked());
    // Sizes and alignments here count 32-bit words: 128 bytes are 32 units, and the 16-byte
    // alignment is 4.
    EXPECT_EQ(l.spv()->getSpvTypeBasicMachineUnits(block->typeDef().id), 32u);
    EXPECT_EQ(l.spv()->getSpvTypeAlignment(block->typeDef().id), 4u);
    EXPECT_EQ(fields(llvm::StructType::getTypeByName(l.context(), "matrix4x4")), "[4 x <{ <4 x float> }>]");
}

// Members whose offsets are not in declaration order are laid out by their offsets: the fields
// follow the offsets, each member's field index says where it went, the struct's size is its
// furthest member's end, and a constant and the metadata name each field by the member it holds.
TEST(LowerLayout, MembersOutOfOffsetOrderAreLaidOutByTheirOffsets)
{
    // By offset the order is member 1 (bytes 0 to 16), member 0 (16 to 20), one word of padding,
    // then member 2 (24 to 32). The body reads through %r because a variable that nothing
    // references gets no global.
    Lowered l = lowerDeclarations("OpDecorate %R Block\nOpMemberDecorate %R 0 Offset 16\n"
                                  "OpMemberDecorate %R 1 Offset 0\nOpMemberDecorate %R 2 Offset 24\n",
                                  "%R = OpTypeStruct %float %v4f %v2f\n%pR = OpTypePointer Uniform %R\n"
                                  "%r = OpVariable %pR Uniform\n%pUf = OpTypePointer Uniform %float\n"
                                  "%v4c = OpConstantComposite %v4f %f1 %f2 %f1 %f2\n%v2c = OpConstantComposite %v2f %f2 %f1\n"
                                  "%rc = OpConstantComposite %R %f2 %v4c %v2c\n",
                                  "%rp = OpAccessChain %pUf %r %i0\n%x = OpLoad %float %rp\n");
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const M::SpvIdData* block = l.named("R");
    EXPECT_EQ(fields(block->llvmType), "<4 x float>, float, i32, <2 x float>");
    // Member 0 went to field 1 and member 1 to field 0. Member 2 is field 3, since the padding
    // word occupies field 2.
    EXPECT_EQ(block->typeDef().memberLLVMIndex, (std::vector<uint32_t>{1, 0, 3}));
    EXPECT_EQ(l.spv()->getSpvTypeBasicMachineUnits(block->typeDef().id), 8u);
    // The constant lists its parts in member order, float first, but must come out in field order,
    // with a zero in the padding word.
    EXPECT_EQ(Lowered::text(l.named("rc")->llvmValue),
              "%R <{ <4 x float> <float 1.000000e+00, float 2.000000e+00, float 1.000000e+00, float 2.000000e+00>, "
              "float 2.000000e+00, i32 0, <2 x float> <float 2.000000e+00, float 1.000000e+00> }>");
    // The metadata nodes are numbered by LLVM field, not by member. Node 0 therefore carries
    // offset 0, which is member 1's, node 1 carries member 0's offset 16, and node 2, the padding,
    // has no decorations.
    const std::string v = std::to_string(l.id("r"));
    EXPECT_EQ(namedMetadataText(l.module(), "A10r.0"), "{\"0\", \"" + v + "\", {{\"10\", \"0\", \"1\"}}}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10r.1"), "{\"0\", \"" + v + "\", {{\"10\", \"16\", \"1\"}}}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10r.2"), "{\"0\", \"" + v + "\", null}");
    EXPECT_EQ(namedMetadataText(l.module(), "A10r.3"), "{\"0\", \"" + v + "\", {{\"10\", \"24\", \"1\"}}}");
}

TEST(LowerLayout, NaturalOffsetsPackAndSkipOpaqueMembers)
{
    // No member has an Offset decoration here, so the lowering has to choose the offsets itself
    // from each type's size and alignment.
    Lowered l = lowerDeclarations("", "%Smp = OpTypeSampler\n%Img = OpTypeImage %float 2D 0 0 0 1 Unknown\n"
                                      "%imgs = OpTypeArray %Img %i2\n"
                                      "%Opaque = OpTypeStruct %float %Smp %float %imgs %v2f\n"
                                      "%Packed = OpTypeStruct %v3f %float\n");
    ASSERT_TRUE(l.ok) << l.error;
    const M::SpvIdData* opaque = l.named("Opaque");
    EXPECT_EQ(fields(opaque->llvmType), "float, float, <2 x float>");
    // A sampler and an array of images take no field, and the members around them close up:
    // members 0, 2 and 4 become fields 0, 1 and 2. The marker must be checked before such an index
    // is used on the LLVM type.
    EXPECT_EQ(opaque->typeDef().memberLLVMIndex, (std::vector<uint32_t>{0, M::kNoLLVMField, 1, M::kNoLLVMField, 2}));
    // A vec3 is aligned to four words but takes three: the float lands at offset 3.
    const M::SpvIdData* packed = l.named("Packed");
    EXPECT_EQ(fields(packed->llvmType), "<3 x float>, float");
    EXPECT_EQ(l.spv()->getSpvMemberOffset(packed->typeDef().id, 1), 3u);
    // Opaque handles are pointers in address space 0 to types named as the target reads them.
    EXPECT_EQ(typeText(l.named("Img")->llvmType), "%sampler_s2d*");
    EXPECT_EQ(typeText(l.named("Smp")->llvmType), "%unboundsampler*");
}

TEST(LowerLayout, MatrixMembersByStrideAndMajorness)
{
    // Member 0 has three columns of 16 bytes and ends at 48, so four words pad it to 64. Member 1
    // has three columns of 32 bytes and ends at 160. Member 2 ends at 208, and since the struct is
    // aligned to 32 bytes, four more words pad its tail to 224.
    Lowered l = lowerDeclarations(
        "OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 0 ColMajor\nOpMemberDecorate %S 0 MatrixStride 16\n"
        "OpMemberDecorate %S 1 Offset 64\nOpMemberDecorate %S 1 ColMajor\nOpMemberDecorate %S 1 MatrixStride 32\n"
        "OpMemberDecorate %S 2 Offset 160\nOpMemberDecorate %S 2 RowMajor\nOpMemberDecorate %S 2 MatrixStride 16\n",
        "%mat23 = OpTypeMatrix %v3f 2\n%S = OpTypeStruct %mat3 %mat3 %mat23\n");
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(fields(l.named("S")->llvmType), "%matrix3x3, i32, i32, i32, i32, %matrix3x3a8, %matrix3x2a4, i32, i32, i32, i32");
    // The struct's alignment is the largest of its members' (8, the stride of the second).
    EXPECT_EQ(l.spv()->getSpvTypeAlignment(l.id("S")), 8u);
    // A stride equal to the column's own aligned size adds nothing to the type's name. A wider one
    // appends the stride in words, so 32 bytes gives "a8" and the two layouts of one matrix remain
    // separate types.
    EXPECT_EQ(fields(llvm::StructType::getTypeByName(l.context(), "matrix3x3")), "[3 x <{ <3 x float> }>]");
    EXPECT_EQ(fields(llvm::StructType::getTypeByName(l.context(), "matrix3x3a8")), "[3 x <{ <3 x float>, i32, i32, i32, i32 }>]");
    // Two columns of three rows, row-major: three stored rows of two, each padded to four words.
    EXPECT_EQ(fields(llvm::StructType::getTypeByName(l.context(), "matrix3x2a4")), "[3 x <{ <2 x float>, i32, i32 }>]");
    EXPECT_TRUE(l.spv()->isMatrixStructType(llvm::StructType::getTypeByName(l.context(), "matrix3x2a4")));
}

TEST(LowerLayout, ArraysWrapTheirElements)
{
    // With a stride of 16 bytes and with no stride at all, a vec3 element gives the same wrapper,
    // because the LLVM vector already fills 16 bytes. A runtime array has no known length and
    // becomes an array of zero elements.
    Lowered l = lowerDeclarations("OpDecorate %rta ArrayStride 16\nOpDecorate %arr3 ArrayStride 16\n",
                                  "%rta = OpTypeRuntimeArray %v4f\n%arr3 = OpTypeArray %v3f %i3\n"
                                  "%plain = OpTypeArray %v3f %i2\n");
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(typeText(l.named("rta")->llvmType), "[0 x <{ <4 x float> }>]");
    EXPECT_EQ(typeText(l.named("arr3")->llvmType), "[3 x <{ <3 x float> }>]");
    EXPECT_EQ(typeText(l.named("plain")->llvmType), "[2 x <{ <3 x float> }>]");
    // Each element sits in a one-member wrapper struct, so an access has to step through field 0
    // of the wrapper. This predicate is how such a wrapper is told from a struct of the shader.
    EXPECT_TRUE(l.spv()->isArrayElementStructType(
        llvm::cast<llvm::ArrayType>(l.named("rta")->llvmType)->getElementType()));
}

// An ArrayStride wider than the element's aligned size (other front ends than glslang space
// {float} elements 32 bytes apart) pads each element to the stride, so that every element lies
// where the layout says.
TEST(LowerLayout, ArraysOfAWideStridePadEachElementToIt)
{
    Lowered l = lowerDeclarations("OpDecorate %Wide ArrayStride 32\nOpDecorate %Far ArrayStride 256\n"
                                  "OpMemberDecorate %One 0 Offset 0\n"
                                  "OpDecorate %Block Block\nOpMemberDecorate %Block 0 Offset 0\n"
                                  "OpMemberDecorate %Block 1 Offset 128\n",
                                  "%One = OpTypeStruct %float\n"
                                  "%Wide = OpTypeArray %One %i4\n%Far = OpTypeArray %v4f %i2\n"
                                  "%Block = OpTypeStruct %Wide %Far\n");
    ASSERT_TRUE(l.ok) << l.error;
    // One float is 4 bytes, and seven words fill the stride of 32. For the vec4 below, 16 of 256
    // bytes are used, which leaves 60 words. That gap is too long for single fields and becomes
    // one array.
    EXPECT_EQ(typeText(l.named("Wide")->llvmType), "[4 x <{ %One, i32, i32, i32, i32, i32, i32, i32 }>]");
    EXPECT_EQ(typeText(l.named("Far")->llvmType), "[2 x <{ <4 x float>, [60 x i32] }>]");
    const llvm::DataLayout layout(l.module());
    // Computes the byte offset of a path of field and element indices below `type`. The leading
    // zero steps through the pointer, as in a getelementptr. Indices are i32 constants because
    // LLVM requires that for struct fields.
    auto offset = [&](llvm::Type* type, std::vector<uint64_t> path) {
        std::vector<llvm::Value*> indices = {llvm::ConstantInt::get(llvm::Type::getInt32Ty(l.context()), 0)};
        for (uint64_t i : path)
            indices.push_back(llvm::ConstantInt::get(llvm::Type::getInt32Ty(l.context()), i));
        return layout.getIndexedOffsetInType(type, indices);
    };
    llvm::Type* block = l.named("Block")->llvmType;
    // The paths start from the recorded field index, not the member number, so the checks would
    // still hold if padding were put before the arrays.
    const uint32_t wide = l.named("Block")->typeDef().memberLLVMIndex[0];
    const uint32_t far = l.named("Block")->typeDef().memberLLVMIndex[1];
    // Element 1 and the last element of each array, field 0 of its wrapper.
    EXPECT_EQ(offset(block, {wide, 1, 0}), 32);
    EXPECT_EQ(offset(block, {wide, 3, 0}), 96);
    EXPECT_EQ(offset(block, {far, 0, 0}), 128);
    EXPECT_EQ(offset(block, {far, 1, 0}), 128 + 256);
    // Four elements of 32 bytes put the second array at 128, and its two elements of 256 bytes end
    // the block at 640 bytes. The next line expects the same size in words, 160.
    EXPECT_EQ(layout.getTypeAllocSize(block), 128u + 2 * 256);
    EXPECT_EQ(l.spv()->getSpvTypeBasicMachineUnits(l.id("Block")), (128u + 2 * 256) / 4);
}

// ---- explicit layouts as the GPU target reads them -------------------------------------------------
// Each case is a storage block whose members and elements carry Offset, ArrayStride and
// MatrixStride decorations, and accesses (an access chain, a load through it and a store of the
// loaded value) to members, elements, columns and components of every kind. The byte each access
// reaches is read from the lowered chain as the GPU target reads it (the constant offset into the
// block under the target's data layout), and must be the one the decorations give; the loaded
// and stored value takes only its SPIR-V size, so that a vec3 never writes into what follows it.

struct LayoutAccess {
    const char* type;    // the SPIR-V type reached ("float", "v3f", ...)
    const char* indices; // the chain's index constants ("%c3 %c1")
    uint64_t offset;     // the byte the decorations give
    uint64_t bytes;      // the SPIR-V size of the value
};

struct ExplicitLayout {
    const char* name;
    const char* annotations;  // decorations of %Block's members and of the types below
    const char* declarations; // types, among them %Block
    // The order matters: access k becomes the k-th store of main, and the test pairs stores with
    // accesses by position.
    std::vector<LayoutAccess> accesses;
};

void PrintTo(const ExplicitLayout& c, std::ostream* os)
{
    *os << c.name;
}

// Writes the case as SPIR-V assembly. The pieces are joined in the order SPIR-V demands:
// decorations before types, types and constants before the variable, and the function last. Each
// access gets a numbered chain, load and store.
std::string explicitLayoutModule(const ExplicitLayout& c)
{
    std::string text = R"(OpCapability Shader
OpCapability Float64
OpCapability StorageBuffer16BitAccess
OpExtension "SPV_KHR_16bit_storage"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %Block "Block"
OpDecorate %Block BufferBlock
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
)";
    // The case's decorations have to go in here, before the first type. They may name ids that are
    // only declared further down.
    text += c.annotations;
    text += R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%double = OpTypeFloat 64
%v2f = OpTypeVector %float 2
%v3f = OpTypeVector %float 3
%v4f = OpTypeVector %float 4
%v3h = OpTypeVector %half 3
%v3d = OpTypeVector %double 3
%mat3 = OpTypeMatrix %v3f 3
%mat23 = OpTypeMatrix %v3f 2
%mat32 = OpTypeMatrix %v2f 3
%dmat3 = OpTypeMatrix %v3d 3
)";
    // These constants serve twice, as indices of the chains and as array lengths in the
    // declarations, so they must come before the declarations. A case can use %c0 to %c8 and no
    // higher.
    for (int i = 0; i <= 8; ++i)
        text += "%c" + std::to_string(i) + " = OpConstant %int " + std::to_string(i) + "\n";
    text += c.declarations;
    // Several accesses may reach the same type. The set makes sure that an id such as %p_float is
    // defined once, as a second definition would not be valid SPIR-V.
    std::set<std::string> pointers;
    for (const LayoutAccess& a : c.accesses)
        if (pointers.insert(a.type).second)
            text += std::string("%p_") + a.type + " = OpTypePointer Uniform %" + a.type + "\n";
    text += "%pBlock = OpTypePointer Uniform %Block\n%buf = OpVariable %pBlock Uniform\n"
            "%main = OpFunction %void None %fn\n%entry = OpLabel\n";
    for (size_t k = 0; k < c.accesses.size(); ++k) {
        const std::string n = std::to_string(k);
        const LayoutAccess& a = c.accesses[k];
        // The first access of the first case becomes "%chain0 = OpAccessChain %p_v3f %buf %c0
        // %c1", a load of it into %value0 and a store back through %chain0. Storing through the
        // same chain lets the test check the write's address and the read's together.
        text += "%chain" + n + " = OpAccessChain %p_" + a.type + " %buf " + a.indices + "\n%value" + n + " = OpLoad %" +
                a.type + " %chain" + n + "\nOpStore %chain" + n + " %value" + n + "\n";
    }
    return text + "OpReturn\nOpFunctionEnd\n";
}

class LowerExplicitLayout : public ::testing::TestWithParam<ExplicitLayout> {};

TEST_P(LowerExplicitLayout, EveryAccessReachesTheByteItsDecorationsGive)
{
    const ExplicitLayout& c = GetParam();
    Lowered l(assembled(explicitLayoutModule(c)), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    // The "vsc" target's data layout, which the target reads the module with.
    const llvm::DataLayout target("e-m:e-p:32:32-i64:64-v128:64:128-a:0:32-n32-S64");
    // The stores are gathered in instruction order over all functions. The count must match the
    // accesses exactly: a store split in two, dropped or added would shift the pairing, hence the
    // fatal assertion.
    std::vector<const llvm::StoreInst*> stores;
    for (llvm::Function& f : *l.module())
        for (llvm::Instruction& inst : llvm::instructions(f))
            if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&inst))
                stores.push_back(store);
    ASSERT_EQ(stores.size(), c.accesses.size()) << l.moduleText();
    for (size_t k = 0; k < stores.size(); ++k) {
        const LayoutAccess& a = c.accesses[k];
        SCOPED_TRACE(std::string(a.type) + " " + a.indices);
        const llvm::StoreInst* store = stores[k];
        llvm::APInt offset(64, 0);
        // Walks back through casts and constant address computations and sums their byte offsets.
        // The last argument lets computations that are not marked inbounds count as well. What
        // remains must be a global: any other base means that some index was not folded into the
        // offset.
        const llvm::Value* base = store->getPointerOperand()->stripAndAccumulateConstantOffsets(target, offset, true);
        ASSERT_TRUE(llvm::isa<llvm::GlobalVariable>(base)) << Lowered::text(store);
        EXPECT_EQ(offset.getZExtValue(), a.offset) << Lowered::text(store);
        // The size of the stored value, not of its slot. A vec3 has to be written as 12 bytes even
        // where its element takes 16, or the store would overwrite a neighbour such as a float at
        // byte 12.
        EXPECT_EQ(target.getTypeStoreSize(store->getValueOperand()->getType()), a.bytes) << Lowered::text(store);
        // The value is loaded from where it is stored: through the same pointer, or as a lane of
        // the whole vector around it.
        const llvm::Value* value = store->getValueOperand();
        // Byte offset of the component inside a vector that was loaded whole; it stays 0 when the
        // value is loaded directly. In Vec3ArrayStride16 the float at "%c0 %c3 %c2" is expected at
        // byte 56. If the vec3 at 48 is loaded, lane 2 of 4-byte floats adds 8, which gives the
        // same 56.
        uint64_t lane = 0;
        if (auto* extract = llvm::dyn_cast<llvm::ExtractElementInst>(value)) {
            auto* index = llvm::dyn_cast<llvm::ConstantInt>(extract->getIndexOperand());
            ASSERT_NE(index, nullptr) << Lowered::text(extract);
            lane = index->getZExtValue() * target.getTypeStoreSize(extract->getType());
            value = extract->getVectorOperand();
        }
        auto* load = llvm::dyn_cast<llvm::LoadInst>(value);
        // Whether taken directly or through the lane, the value must come straight from a load.
        // Anything else between load and store would be a conversion that these plain copies do
        // not call for.
        ASSERT_NE(load, nullptr) << Lowered::text(store);
        llvm::APInt loaded(64, 0);
        EXPECT_EQ(load->getPointerOperand()->stripAndAccumulateConstantOffsets(target, loaded, true), base);
        EXPECT_EQ(loaded.getZExtValue() + lane, a.offset) << Lowered::text(load);
    }
}

// Every offset follows by hand from the decorations. Component 2 of element 3 is at 3*16+8 = 56
// with a stride of 16, and at 3*12+8 = 44 with a stride of 12. In a row-major matrix the chain
// still gives column, then row: column 1, row 2 with a stride of 16 is at 2*16+4 = 36.
const ExplicitLayout kExplicitLayouts[] = {
    {"Vec3ArrayStride16",
     "OpMemberDecorate %Block 0 Offset 0\nOpDecorate %arr ArrayStride 16\n",
     "%arr = OpTypeArray %v3f %c4\n%Block = OpTypeStruct %arr\n",
     {{"v3f", "%c0 %c1", 16, 12}, {"float", "%c0 %c3 %c2", 56, 4}, {"v3f", "%c0 %c3", 48, 12}}},
    {"Vec3ArrayStride32",
     "OpMemberDecorate %Block 0 Offset 0\nOpDecorate %arr ArrayStride 32\n",
     "%arr = OpTypeArray %v3f %c4\n%Block = OpTypeStruct %arr\n",
     {{"v3f", "%c0 %c1", 32, 12}, {"float", "%c0 %c3 %c2", 104, 4}}},
    {"Vec3ArrayStride12",
     "OpMemberDecorate %Block 0 Offset 0\nOpDecorate %arr ArrayStride 12\n",
     "%arr = OpTypeArray %v3f %c4\n%Block = OpTypeStruct %arr\n",
     {{"v3f", "%c0 %c1", 12, 12}, {"float", "%c0 %c3 %c2", 44, 4}, {"v3f", "%c0 %c3", 36, 12}}},
    {"StructOfVec3ArrayStride32",
     "OpMemberDecorate %Block 0 Offset 0\nOpDecorate %arr ArrayStride 32\nOpMemberDecorate %S 0 Offset 0\n",
     "%S = OpTypeStruct %v3f\n%arr = OpTypeArray %S %c4\n%Block = OpTypeStruct %arr\n",
     {{"v3f", "%c0 %c1 %c0", 32, 12}, {"float", "%c0 %c3 %c0 %c2", 104, 4}}},
    {"Vec3ThenFloatsAt12And16",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 12\n"
     "OpMemberDecorate %Block 2 Offset 16\n",
     "%Block = OpTypeStruct %v3f %float %float\n",
     {{"v3f", "%c0", 0, 12}, {"float", "%c0 %c2", 8, 4}, {"float", "%c1", 12, 4}, {"float", "%c2", 16, 4}}},
    {"Vec3AtTheEndOfAStructInAnArray",
     "OpMemberDecorate %Block 0 Offset 0\nOpDecorate %arr ArrayStride 16\nOpMemberDecorate %S 0 Offset 0\n"
     "OpMemberDecorate %S 1 Offset 4\n",
     "%S = OpTypeStruct %float %v3f\n%arr = OpTypeArray %S %c2\n%Block = OpTypeStruct %arr\n",
     {{"v3f", "%c0 %c0 %c1", 4, 12}, {"float", "%c0 %c1 %c0", 16, 4}, {"float", "%c0 %c1 %c1 %c2", 28, 4}}},
    {"DVec3ThenDoubleAt24",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 24\n"
     "OpMemberDecorate %Block 2 Offset 32\nOpDecorate %darr ArrayStride 32\n",
     "%darr = OpTypeArray %v3d %c2\n%Block = OpTypeStruct %v3d %double %darr\n",
     {{"v3d", "%c0", 0, 24}, {"double", "%c1", 24, 8}, {"v3d", "%c2 %c1", 64, 24}, {"double", "%c2 %c1 %c2", 80, 8}}},
    {"HalfVec3AndHalves",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 8\n"
     "OpMemberDecorate %Block 2 Offset 12\nOpMemberDecorate %Block 3 Offset 16\nOpDecorate %harr ArrayStride 8\n",
     "%harr = OpTypeArray %v3h %c2\n%Block = OpTypeStruct %v3h %half %float %harr\n",
     {{"v3h", "%c0", 0, 6}, {"half", "%c1", 8, 2}, {"float", "%c2", 12, 4}, {"v3h", "%c3 %c1", 24, 6}}},
    {"ColumnMajorMat3",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 0 ColMajor\n"
     "OpMemberDecorate %Block 0 MatrixStride 16\nOpMemberDecorate %Block 1 Offset 48\n"
     "OpMemberDecorate %Block 2 Offset 64\nOpMemberDecorate %Block 2 ColMajor\n"
     "OpMemberDecorate %Block 2 MatrixStride 32\n",
     "%Block = OpTypeStruct %mat3 %float %mat3\n",
     {{"v3f", "%c0 %c1", 16, 12}, {"float", "%c0 %c2 %c2", 40, 4}, {"float", "%c1", 48, 4},
      {"v3f", "%c2 %c2", 128, 12}, {"float", "%c2 %c1 %c1", 100, 4}}},
    {"RowMajorMatrices",
     // Two columns of three rows, stored as three rows of two; three columns of two rows, stored
     // as two rows of three (vec3 rows).
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 0 RowMajor\n"
     "OpMemberDecorate %Block 0 MatrixStride 16\nOpMemberDecorate %Block 1 Offset 48\n"
     "OpMemberDecorate %Block 1 RowMajor\nOpMemberDecorate %Block 1 MatrixStride 16\n"
     "OpMemberDecorate %Block 2 Offset 96\n",
     "%Block = OpTypeStruct %mat23 %mat32 %float\n",
     {{"float", "%c0 %c1 %c2", 36, 4}, {"float", "%c0 %c0 %c1", 16, 4}, {"float", "%c1 %c2 %c1", 72, 4},
      {"float", "%c2", 96, 4}}},
    {"DMat3",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 0 ColMajor\n"
     "OpMemberDecorate %Block 0 MatrixStride 32\nOpMemberDecorate %Block 1 Offset 96\n",
     "%Block = OpTypeStruct %dmat3 %double\n",
     {{"v3d", "%c0 %c2", 64, 24}, {"double", "%c0 %c1 %c2", 48, 8}, {"double", "%c1", 96, 8}}},
    {"NestedStructsAndArraysOfArrays",
     "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 16\n"
     "OpMemberDecorate %Inner 0 Offset 0\nOpMemberDecorate %Inner 1 Offset 12\n"
     "OpMemberDecorate %Outer 0 Offset 0\nOpMemberDecorate %Outer 1 Offset 16\n"
     "OpDecorate %row ArrayStride 16\nOpDecorate %grid ArrayStride 48\nOpDecorate %outers ArrayStride 128\n",
     "%Inner = OpTypeStruct %v3f %float\n%row = OpTypeArray %v3f %c3\n%grid = OpTypeArray %row %c2\n"
     "%Outer = OpTypeStruct %Inner %grid\n%outers = OpTypeArray %Outer %c2\n"
     "%Block = OpTypeStruct %float %outers\n",
     {{"float", "%c1 %c1 %c0 %c1", 16 + 128 + 12, 4}, {"v3f", "%c1 %c0 %c0 %c0", 16, 12},
      {"v3f", "%c1 %c1 %c1 %c1 %c2", 16 + 128 + 16 + 48 + 32, 12},
      {"float", "%c1 %c0 %c1 %c0 %c1 %c2", 16 + 16 + 16 + 8, 4}}},
    // Members declared in another order than their offsets: each lies at its Offset, and a vec3
    // is narrowed by the member placed after it, whichever member that is.
    {"MembersOutOfOffsetOrder",
     "OpMemberDecorate %Block 0 Offset 16\nOpMemberDecorate %Block 1 Offset 0\n"
     "OpMemberDecorate %Block 2 Offset 36\nOpMemberDecorate %Block 3 Offset 24\n",
     "%Block = OpTypeStruct %float %v4f %float %v3f\n",
     {{"float", "%c0", 16, 4}, {"v4f", "%c1", 0, 16}, {"float", "%c2", 36, 4}, {"v3f", "%c3", 24, 12},
      {"float", "%c3 %c2", 32, 4}}},
    {"NestedStructOutOfOffsetOrder",
     "OpMemberDecorate %Block 0 Offset 32\nOpMemberDecorate %Block 1 Offset 0\n"
     "OpMemberDecorate %Inner 0 Offset 8\nOpMemberDecorate %Inner 1 Offset 0\n",
     "%Inner = OpTypeStruct %float %v2f\n%Block = OpTypeStruct %Inner %Inner\n",
     {{"float", "%c0 %c0", 40, 4}, {"v2f", "%c0 %c1", 32, 8}, {"float", "%c1 %c0", 8, 4}, {"v2f", "%c1 %c1", 0, 8}}},
};

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, LowerExplicitLayout, ::testing::ValuesIn(kExplicitLayouts),
                         [](const ::testing::TestParamInfo<ExplicitLayout>& info) { return info.param.name; });

// A block with a vec3 and a float in its last dword, loaded whole: the value keeps the layout's
// fields, and taking it apart, building it and storing it back give the vector and the float.
TEST(LowerLayout, AVectorLaidOutAsItsComponentsIsAVectorAsAValue)
{
    // The float at byte 12 lies inside the 16 bytes an LLVM vec3 would take, which forces the
    // other layout. The access list is empty, so main holds just the instructions inserted below.
    ExplicitLayout c = {"WholeBlock",
                        "OpMemberDecorate %Block 0 Offset 0\nOpMemberDecorate %Block 1 Offset 12\n",
                        "%Block = OpTypeStruct %v3f %float\n",
                        {}};
    std::string text = explicitLayoutModule(c);
    // Takes the loaded block apart and builds it up again: whole members, a component inside the
    // vector (0 1), a whole vector put back (0), and one lane replaced (0 2). Each of these has to
    // convert between the array in the layout and the vector as a value.
    text.insert(text.find("OpReturn"), "%whole = OpLoad %Block %buf\n%v = OpCompositeExtract %v3f %whole 0\n"
                                       "%y = OpCompositeExtract %float %whole 0 1\n"
                                       "%w = OpCompositeExtract %float %whole 1\n"
                                       "%built = OpCompositeConstruct %Block %v %y\n"
                                       "%changed = OpCompositeInsert %Block %v %built 0\n"
                                       "%changed2 = OpCompositeInsert %Block %w %changed 0 2\n"
                                       "OpStore %buf %changed2\n");
    // Inserted in front of the first mention of %pBlock, its own declaration, and therefore after
    // %Block, which the composite constant needs.
    text.insert(text.find("%pBlock"), "%cv = OpConstantComposite %v3f %one %one %one\n"
                                      "%cb = OpConstantComposite %Block %cv %one\n");
    // This must land before the composites that use %one. The line declaring %c0 is a fixed point
    // that follows all the basic types and precedes the case's own declarations.
    text.insert(text.find("%c0 = OpConstant"), "%one = OpConstant %float 1\n");
    // The text goes directly in front of OpReturn again, so this store follows the ones inserted
    // earlier. The search below relies on that order: the constant store is the last pattern.
    text.insert(text.find("OpReturn"), "OpStore %buf %cb\n");
    Lowered l(assembled(text), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    ASSERT_NE(l.named("Block"), nullptr);
    llvm::Type* block = l.named("Block")->llvmType;
    // Three separate floats take 12 bytes, where an LLVM vector of three would take 16, so the
    // float after them lands at byte 12 without padding.
    EXPECT_EQ(fields(block), "[3 x float], float");
    const llvm::DataLayout target("e-m:e-p:32:32-i64:64-v128:64:128-a:0:32-n32-S64");
    EXPECT_EQ(target.getStructLayout(llvm::cast<llvm::StructType>(block))->getElementOffset(1), 12u);
    const std::string ir = l.moduleText();
    // The patterns must occur in this order. Taking member 0 out as a vector needs one
    // insertelement for each of its three floats, and putting a vector back goes through
    // insertvalue on the array before the block itself is rebuilt.
    EXPECT_EQ(findInOrder(ir, {"load %Block", "extractvalue %Block", "insertelement <3 x float>",
                               "insertelement <3 x float>", "insertelement <3 x float>", "extractvalue %Block",
                               "insertvalue [3 x float]", "insertvalue %Block", "store %Block",
                               "store %Block <{ [3 x float] [float 1.000000e+00, float 1.000000e+00, "
                               "float 1.000000e+00], float 1.000000e+00 }>"}),
              "")
        << ir;
}

// The struct records the lowering keeps: a SPIR-V struct's LLVM type leads back to its record;
// an array element's wrapper, a matrix and a non-struct lead nowhere. MDConstFromUInt gives the
// i32 constant of a value.
TEST(LowerLayout, LoweredStructsLeadBackToTheirRecords)
{
    Lowered l = lowerDeclarations("OpDecorate %arr ArrayStride 16\n",
                                  "%arr = OpTypeArray %float %i2\n%S = OpTypeStruct %float %arr %mat4\n");
    ASSERT_TRUE(l.ok) << l.error;
    const M::SpvIdData* s = l.named("S");
    // The very same record is expected, not an equal one, so that decorations and member indices
    // can be reached from an LLVM type.
    EXPECT_EQ(l.spv()->findSPVStructTypeFromLLVMType(s->llvmType), s);
    llvm::Type* element = llvm::cast<llvm::ArrayType>(l.named("arr")->llvmType)->getElementType();
    EXPECT_TRUE(l.spv()->isArrayElementStructType(element));
    EXPECT_FALSE(l.spv()->isArrayElementStructType(s->llvmType));
    EXPECT_EQ(l.spv()->findSPVStructTypeFromLLVMType(element), nullptr);
    EXPECT_EQ(l.spv()->findSPVStructTypeFromLLVMType(llvm::StructType::getTypeByName(l.context(), "matrix4x4")),
              nullptr);
    EXPECT_EQ(l.spv()->findSPVStructTypeFromLLVMType(llvm::Type::getFloatTy(l.context())), nullptr);
    // A value with the top bit set shows that the number is kept as unsigned 32 bits and is
    // neither sign-extended nor cut off.
    llvm::ConstantInt* c = MDConstFromUInt(l.context(), 0xFFFFFFFFu);
    EXPECT_TRUE(c->getType()->isIntegerTy(32));
    EXPECT_EQ(c->getZExtValue(), 0xFFFFFFFFu);
    // LLVM keeps one object per constant value in a context, so comparing pointers is enough to
    // compare both type and value.
    EXPECT_EQ(MDConstFromUInt(l.context(), 7), llvm::ConstantInt::get(llvm::Type::getInt32Ty(l.context()), 7));
}


// A user struct named like a matrix, a double matrix beside a float one and a matrix of a
// narrower stride are each their own type: the lowering tells them apart by what it made.
TEST(LowerLayout, MatrixTypesAreToldApartByTheirRecords)
{
    // Four matrices and one impostor in a module: %matrix4x4 is a user struct with the name the
    // lowering gives its own float matrix, %dmat4 has the same shape as %mat4, and %Narrow and
    // %Wide hold the same SPIR-V matrix at two strides.
    Lowered l = lowerDeclarations(
        "OpMemberDecorate %Narrow 0 Offset 0\nOpMemberDecorate %Narrow 0 ColMajor\n"
        "OpMemberDecorate %Narrow 0 MatrixStride 16\nOpMemberDecorate %Wide 0 Offset 0\n"
        "OpMemberDecorate %Wide 0 ColMajor\nOpMemberDecorate %Wide 0 MatrixStride 32\n",
        "%matrix4x4 = OpTypeStruct %float\n%double = OpTypeFloat 64\n%dv4 = OpTypeVector %double 4\n"
        "%dmat4 = OpTypeMatrix %dv4 4\n%Narrow = OpTypeStruct %mat3\n%Wide = OpTypeStruct %mat3\n");
    ASSERT_TRUE(l.ok) << l.error;
    SpvModule& m = *l.spv();
    // These records are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(l.named("matrix4x4") && l.named("mat4") && l.named("dmat4") && l.named("Narrow") && l.named("Wide"));
    llvm::Type* fake = l.named("matrix4x4")->llvmType;
    llvm::Type* mat4 = l.named("mat4")->llvmType;
    llvm::Type* dmat4 = l.named("dmat4")->llvmType;
    EXPECT_FALSE(m.isMatrixStructType(fake));
    // The user's struct gets a prefixed name, which leaves the plain %matrix4x4 to the real
    // matrix. Code that recognised matrices by their name alone could take one for the other.
    EXPECT_EQ(typeText(fake), "%struct.matrix4x4");
    EXPECT_EQ(typeText(mat4), "%matrix4x4");
    EXPECT_TRUE(m.isMatrixStructType(dmat4));
    EXPECT_NE(dmat4, mat4);
    EXPECT_EQ(fields(dmat4), "[4 x <{ <4 x double> }>]");
    llvm::Type* narrow = llvm::cast<llvm::StructType>(l.named("Narrow")->llvmType)->getElementType(0);
    llvm::Type* wide = llvm::cast<llvm::StructType>(l.named("Wide")->llvmType)->getElementType(0);
    // Both members have the SPIR-V type %mat3. The LLVM type must depend on the member's stride
    // too, otherwise whichever was lowered first would decide the layout of both.
    EXPECT_NE(narrow, wide);
    EXPECT_EQ(fields(narrow), "[3 x <{ <3 x float> }>]");
    EXPECT_EQ(fields(wide), "[3 x <{ <3 x float>, i32, i32, i32, i32 }>]");
}

// A storage block { float a; float b } with b at `offset` bytes, and the LLVM fields it lowers to:
// a gap of up to M::kMaxPaddingFields words keeps one i32 per word, a longer one is one array of
// i32, so what the lowering makes of a block does not grow with its gaps. b still lies at its
// offset, and the metadata describes the array as any array: a node for it and one for its
// element, each a 32-bit integer without decorations.
struct DistantMember {
    const char* name;
    uint32_t offset;
    // Written exactly as fields() prints it, either sixteen single words joined by commas or a
    // single array.
    std::string padding; // the fields between a and b
    // Names of the metadata nodes expected for the padding, in order: one for each single word, or
    // two for an array, the second describing its element.
    std::vector<std::string> paddingNodes;
};

void PrintTo(const DistantMember& d, std::ostream* os)
{
    *os << d.name;
}

// Joins `count` copies with commas in the format of fields(): "i32" and 3 give "i32, i32, i32". A
// count of 0 gives an empty string.
std::string repeated(const std::string& item, uint32_t count)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
        out += (i ? ", " : "") + item;
    return out;
}

// Names the nodes of `count` fields in a row, starting at field `first`: 1 and 16 give "A11buf.1"
// to "A11buf.16".
std::vector<std::string> numberedNodes(uint32_t first, uint32_t count)
{
    std::vector<std::string> out;
    for (uint32_t i = first; i < first + count; ++i)
        out.push_back("A11buf." + std::to_string(i));
    return out;
}

class LowerDistantMember : public ::testing::TestWithParam<DistantMember> {};

TEST_P(LowerDistantMember, TakesOnePaddingFieldPerGap)
{
    const DistantMember& d = GetParam();
    // The body stores to member 1 because the global and its metadata are made only for a variable
    // that is used.
    Lowered l = lowerDeclarations("OpDecorate %Buf BufferBlock\nOpMemberDecorate %Buf 0 Offset 0\n"
                                  "OpMemberDecorate %Buf 1 Offset " + std::to_string(d.offset) + "\n",
                                  "%Buf = OpTypeStruct %float %float\n%pBuf = OpTypePointer Uniform %Buf\n"
                                  "%buf = OpVariable %pBuf Uniform\n%pUf = OpTypePointer Uniform %float\n",
                                  "%bp = OpAccessChain %pUf %buf %i1\nOpStore %bp %a\n");
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    const M::SpvIdData* block = l.named("Buf");
    auto* st = llvm::cast<llvm::StructType>(block->llvmType);
    // Member a ends at byte 4, so b at 68 leaves 64 bytes, or 16 words, which is the longest gap
    // still spelled out. At 72 the gap is 17 words and becomes one array.
    EXPECT_EQ(fields(st), "float, " + d.padding + ", float");
    const std::vector<uint32_t> index = block->typeDef().memberLLVMIndex;
    ASSERT_EQ(index.size(), 2u);
    // Member b must be the last field, which also shows that nothing was added after it.
    EXPECT_EQ(index[1], st->getNumElements() - 1);
    const llvm::DataLayout layout(l.module());
    EXPECT_EQ(layout.getStructLayout(st)->getElementOffset(index[1]), d.offset);
    // The sum is made in 64 bits on purpose. For the case at 0xFFFFFFFC, a 32-bit sum would wrap
    // to 0 instead of giving 2^32.
    EXPECT_EQ(layout.getTypeAllocSize(st), uint64_t{d.offset} + 4);

    // Collects the names of the block's nodes in the order the module holds them. Comparing whole
    // lists catches extra nodes as well as missing or misplaced ones, which is what would show
    // metadata growing with the gap.
    std::vector<std::string> nodes;
    for (const llvm::NamedMDNode& node : l.module()->named_metadata())
        if (node.getName().startswith("A11buf"))
            nodes.push_back(node.getName().str());
    std::vector<std::string> expected = {"A11buf", "A11buf.0"};
    expected.insert(expected.end(), d.paddingNodes.begin(), d.paddingNodes.end());
    // Member b's node is numbered by its field: "A11buf.17" after sixteen single words, but
    // "A11buf.2" after one array.
    expected.push_back("A11buf." + std::to_string(index[1]));
    EXPECT_EQ(nodes, expected);
    const std::string v = std::to_string(l.id("buf"));
    for (const std::string& node : d.paddingNodes) {
        EXPECT_EQ(namedMetadataText(l.module(), node), "{\"0\", \"" + v + "\", null}") << node;
        // Padding nodes have no decorations, yet each must still lead back to the variable, just
        // as the nodes of real members do.
        EXPECT_EQ(l.spv()->getSpvIdForMetaDataName(node), l.id("buf")) << node;
    }
}

// The array length is offset/4 - 1, as member a takes the first word. 1 MiB gives 262144 - 1 =
// 262143 words. The last case puts b in the final word of a 32-bit byte range, where careless
// 32-bit arithmetic on offset plus size would overflow.
const DistantMember kDistantMembers[] = {
    {"SixteenWordGap", 68, repeated("i32", 16), numberedNodes(1, 16)},
    {"SeventeenWordGap", 72, "[17 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
    {"At1MiB", 1u << 20, "[262143 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
    {"At16MiB", 16u << 20, "[4194303 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
    {"At120MiB", 120u << 20, "[31457279 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
    {"At1GiB", 1u << 30, "[268435455 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
    {"AtTheLastWord", 0xFFFFFFFCu, "[1073741822 x i32]", {"A11buf.1", "A11buf.1.X.0"}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LowerDistantMember, ::testing::ValuesIn(kDistantMembers),
                         [](const ::testing::TestParamInfo<DistantMember>& info) { return info.param.name; });

// A matrix whose stride leaves a long gap after each column pads the column with one array.
TEST(LowerLayout, DistantMatrixColumnsTakeOnePaddingField)
{
    // The stride is 2^30 bytes, or 268435456 words, and this word count is the suffix of the
    // type's name. A column of two floats uses 2 of them, which leaves 268435454 as padding.
    Lowered l = lowerDeclarations("OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 0 ColMajor\n"
                                  "OpMemberDecorate %S 0 MatrixStride 1073741824\n",
                                  "%S = OpTypeStruct %mat2\n");
    ASSERT_TRUE(l.ok) << l.error << l.verifierText;
    EXPECT_EQ(fields(l.named("S")->llvmType), "%matrix2x2a268435456");
    EXPECT_EQ(fields(llvm::StructType::getTypeByName(l.context(), "matrix2x2a268435456")),
              "[2 x <{ <2 x float>, [268435454 x i32] }>]");
}

struct LayoutFailure {
    const char* name;
    const char* annotations;
    const char* declarations;
    // A part of the expected error text. The test searches for it, so the message may have more
    // around it.
    const char* failure;
};

void PrintTo(const LayoutFailure& f, std::ostream* os)
{
    *os << f.name;
}

class LowerLayoutFailure : public ::testing::TestWithParam<LayoutFailure> {};

// Checks the reason along with the failure, since a module that fails for some other cause would
// otherwise pass as a correct refusal.
TEST_P(LowerLayoutFailure, FailsTheCompile)
{
    Lowered l = lowerDeclarations(GetParam().annotations, GetParam().declarations);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find(GetParam().failure), std::string::npos) << l.error;
}

// Overlap is judged after sorting by offset. With a float at 8 and a vec4 at 0, the vec4 comes
// first and ends at 16, so the float is reported although it is declared first. Two members at
// offset 4 overlap as well, because the first one ends at 8.
const LayoutFailure kLayoutFailures[] = {
    {"OffsetNotWholeWords", "OpMemberDecorate %S 0 Offset 2\n", "%S = OpTypeStruct %float\n",
     "member offset is not one whole number of dwords"},
    {"OverlappingMembers", "OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 1 Offset 8\n",
     "%S = OpTypeStruct %v4f %float\n", "member overlaps the one before it"},
    {"OverlappingMembersOutOfOffsetOrder", "OpMemberDecorate %S 0 Offset 8\nOpMemberDecorate %S 1 Offset 0\n",
     "%S = OpTypeStruct %float %v4f\n", "member overlaps the one before it"},
    {"MembersAtOneOffset", "OpMemberDecorate %S 0 Offset 4\nOpMemberDecorate %S 1 Offset 4\n",
     "%S = OpTypeStruct %float %float\n", "member overlaps the one before it"},
    {"EventType", "", "%ev = OpTypeEvent\n", "not supported"},
    {"HalfConstant", "", "%half = OpTypeFloat 16\n%h = OpConstant %half 1\n", "float constant width not supported"},
    {"ShortConstant", "", "%short = OpTypeInt 16 1\n%s = OpConstant %short 1\n",
     "integer constant width not supported"},
    {"PointerToVoid", "", "%pv = OpTypePointer Function %void\n", "pointee not representable"},
    {"CrossWorkgroupPointer", "", "%pc = OpTypePointer CrossWorkgroup %float\n", "pointer storage class not supported"},
    {"StrideBelowTheElement", "OpDecorate %arr ArrayStride 8\n", "%arr = OpTypeArray %v4f %i2\n",
     "array stride of 8 bytes is smaller than its element's 16"},
    // A vec3 fits 12 bytes as its components; a vec4 does not.
    {"StrideBelowTheVectorsComponents", "OpDecorate %arr ArrayStride 12\n", "%arr = OpTypeArray %v4f %i2\n",
     "array stride of 12 bytes is smaller than its element's 16"},
    // Matrix vectors are never laid out as their components.
    {"MatrixStrideBelowItsVectors",
     "OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 0 ColMajor\nOpMemberDecorate %S 0 MatrixStride 12\n",
     "%S = OpTypeStruct %mat3\n", "matrix stride of 12 bytes is smaller than its vectors' 16"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LowerLayoutFailure, ::testing::ValuesIn(kLayoutFailures),
                         [](const ::testing::TestParamInfo<LayoutFailure>& info) { return info.param.name; });

// ---- descriptor arrays within the device's per-stage limits ----------------------------------------
// A resource variable whose arrays hold more descriptors of a kind than a stage takes is refused
// before any pass works per element (a module of a few hundred bytes may declare half a billion
// blocks); at the limit it lowers.

struct ResourceArray {
    const char* name;
    const char* declarations; // types and the variable %res, arrays of %len (and %len2) elements
    const char* use;          // instructions of main that name the variables
    // `length` reaches the module as specialisation data for %len, and `length2` is written into
    // the text as the constant %len2. Cases that have no use for %len2 pass 1 or an ordinary
    // number.
    uint32_t length, length2;
    const char* refusal;      // "" when it lowers
};

void PrintTo(const ResourceArray& c, std::ostream* os)
{
    *os << c.name;
}

// The common declarations of the resource-array modules, with a pointer type to each kind of
// element for the chains that use them.
const char* const kResourceTypes = R"(%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%c0 = OpConstant %uint 0
%Block = OpTypeStruct %float
%Store = OpTypeStruct %float
%smp = OpTypeSampler
%img = OpTypeImage %float 2D 0 0 0 1 Unknown
%simg = OpTypeSampledImage %img
%simage = OpTypeImage %float 2D 0 0 0 2 Rgba8
%tbuf = OpTypeImage %float Buffer 0 0 0 1 Unknown
%stbuf = OpTypeSampledImage %tbuf
%pUf = OpTypePointer Uniform %float
%pCsmp = OpTypePointer UniformConstant %smp
%pCimg = OpTypePointer UniformConstant %img
%pCsimg = OpTypePointer UniformConstant %simg
%pCsimage = OpTypePointer UniformConstant %simage
%pCstbuf = OpTypePointer UniformConstant %stbuf
%len = OpSpecConstant %uint 4
)";

class LowerResourceArrays : public ::testing::TestWithParam<ResourceArray> {};

TEST_P(LowerResourceArrays, ArraysPastThePerStageLimitsAreRefused)
{
    const ResourceArray& c = GetParam();
    std::string text = R"(OpCapability Shader
OpCapability SampledBuffer
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %Block Block
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Store BufferBlock
OpMemberDecorate %Store 0 Offset 0
OpDecorate %res DescriptorSet 0
OpDecorate %res Binding 0
OpDecorate %len SpecId 7
)";
    text += kResourceTypes;
    // %len2 has to be declared before the case's own declarations, which may use it as an array
    // length. %len already stands at the end of the common types.
    text += "%len2 = OpConstant %uint " + std::to_string(c.length2) + "\n" + c.declarations +
            "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + c.use + "OpReturn\nOpFunctionEnd\n";
    // The first array's length comes from the application's specialisation data.
    const uint32_t length = c.length;
    // Maps constant 7, the SpecId that decorates %len, to the 4 bytes at offset 0 of the data. The
    // module's own default is 4, so a check that ignored the specialisation would count 4
    // descriptors and let the oversized arrays through.
    const VkSpecializationMapEntry entry = {7, 0, 4};
    // The request reaches `entry` and `length` through pointers, so these locals must stay alive
    // until the lowering is done.
    const VkSpecializationInfo info = {1, &entry, 4, &length};
    Request request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE);
    request.request.psSpecializationInfo = &info;
    Lowered l(assembled(text), request.request);
    // An empty refusal marks a case that has to lower. Return here, because searching for an empty
    // string below would match any error.
    if (*c.refusal == '\0') {
        EXPECT_TRUE(l.ok) << l.error << l.verifierText;
        return;
    }
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find(c.refusal), std::string::npos) << l.error;
}

// These are string literals, so a row can extend one just by writing more text after it, as the
// case with a second variable %res2 does. They are undefined again after the table.
#define BLOCKS "%arr = OpTypeArray %Block %len\n%p = OpTypePointer Uniform %arr\n%res = OpVariable %p Uniform\n"
// Also used for the storage blocks: %Block and %Store both hold a single float, so the same chain,
// element 0 and member 0, fits either.
#define READ_BLOCK "%e = OpAccessChain %pUf %res %c0 %c0\n%v = OpLoad %float %e\n"
#define COMBINED "%arr = OpTypeArray %simg %len\n%p = OpTypePointer UniformConstant %arr\n" \
                 "%res = OpVariable %p UniformConstant\n"
#define READ_COMBINED "%e = OpAccessChain %pCsimg %res %c0\n%v = OpLoad %simg %e\n"

// Counts add up over variables and multiply through nested arrays: two arrays of 8 blocks make 16,
// past the 14 allowed; 16 by 8 combined samplers make exactly 128, and 16 by 9 make 144. In the
// overflow case three lengths of 2^32-1 are multiplied, which exceeds 64 bits, so a wrapped
// product must not pass as a small one.
const ResourceArray kResourceArrays[] = {
    {"UniformBlocksAtTheLimit", BLOCKS, READ_BLOCK, 14, 1, ""},
    {"UniformBlocksPastIt", BLOCKS, READ_BLOCK, 15, 1,
     "the shader uses 15 uniform blocks; a stage takes at most 14 (maxPerStageDescriptorUniformBuffers)"},
    {"HalfABillionUniformBlocks", BLOCKS, READ_BLOCK, 536870916, 1, "the shader uses 536870916 uniform blocks"},
    // An array no instruction names takes no descriptors and is never expanded.
    {"HalfABillionUniformBlocksDeclaredOnly", BLOCKS, "", 536870916, 1, ""},
    {"UniformBlocksSummedOverVariables",
     BLOCKS "%res2 = OpVariable %p Uniform\n", READ_BLOCK "%e2 = OpAccessChain %pUf %res2 %c0 %c0\n"
                                                           "%v2 = OpLoad %float %e2\n",
     8, 1, "the shader uses 16 uniform blocks; a stage takes at most 14 (maxPerStageDescriptorUniformBuffers)"},
    {"StorageBlocksPastIt", "%arr = OpTypeArray %Store %len\n%p = OpTypePointer Uniform %arr\n"
                            "%res = OpVariable %p Uniform\n",
     READ_BLOCK, 129, 1,
     "the shader uses 129 storage blocks; a stage takes at most 128 (maxPerStageDescriptorStorageBuffers)"},
    {"SamplersPastIt", "%arr = OpTypeArray %smp %len\n%p = OpTypePointer UniformConstant %arr\n"
                       "%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsmp %res %c0\n%v = OpLoad %smp %e\n", 129, 1,
     "the shader uses 129 samplers; a stage takes at most 128 (maxPerStageDescriptorSamplers)"},
    {"CombinedImageSamplersAtTheLimit", COMBINED, READ_COMBINED, 128, 1, ""},
    // A combined image sampler is a sampler and a sampled image.
    {"CombinedImageSamplersPastIt", COMBINED, READ_COMBINED, 129, 1,
     "the shader uses 129 samplers; a stage takes at most 128 (maxPerStageDescriptorSamplers)"},
    {"SampledImagesPastIt", "%arr = OpTypeArray %img %len\n%p = OpTypePointer UniformConstant %arr\n"
                            "%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCimg %res %c0\n%v = OpLoad %img %e\n", 129, 1,
     "the shader uses 129 sampled images; a stage takes at most 128 (maxPerStageDescriptorSampledImages)"},
    // A uniform texel buffer is a sampled image without a sampler, and a sampler alone is no
    // resource: 128 of them beside one sampler are at every limit, a texel buffer more is past
    // the sampled images (and the resources, counted after them).
    {"TexelBuffersHoldNoSamplers",
     "%arr = OpTypeArray %stbuf %len\n%p = OpTypePointer UniformConstant %arr\n"
     "%res = OpVariable %p UniformConstant\n%res2 = OpVariable %pCsmp UniformConstant\n",
     "%e = OpAccessChain %pCstbuf %res %c0\n%v = OpLoad %stbuf %e\n%v2 = OpLoad %smp %res2\n", 128, 1, ""},
    {"TexelBuffersPastItBesideASampler",
     "%arr = OpTypeArray %stbuf %len\n%p = OpTypePointer UniformConstant %arr\n"
     "%res = OpVariable %p UniformConstant\n%res2 = OpVariable %pCsmp UniformConstant\n",
     "%e = OpAccessChain %pCstbuf %res %c0\n%v = OpLoad %stbuf %e\n%v2 = OpLoad %smp %res2\n", 129, 1,
     "the shader uses 129 sampled images; a stage takes at most 128 (maxPerStageDescriptorSampledImages)"},
    {"StorageImagesPastIt", "%arr = OpTypeArray %simage %len\n%p = OpTypePointer UniformConstant %arr\n"
                            "%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsimage %res %c0\n%v = OpLoad %simage %e\n", 200, 1,
     "the shader uses 200 storage images; a stage takes at most 128 (maxPerStageDescriptorStorageImages)"},
    {"ArrayOfArraysAtTheLimit", "%arr = OpTypeArray %simg %len\n%arr2 = OpTypeArray %arr %len2\n"
                                "%p = OpTypePointer UniformConstant %arr2\n%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsimg %res %c0 %c0\n%v = OpLoad %simg %e\n", 16, 8, ""},
    {"ArrayOfArraysPastIt", "%arr = OpTypeArray %simg %len\n%arr2 = OpTypeArray %arr %len2\n"
                            "%p = OpTypePointer UniformConstant %arr2\n%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsimg %res %c0 %c0\n%v = OpLoad %simg %e\n", 16, 9, "the shader uses 144 samplers"},
    {"ArraysWhoseProductOverflows", "%arr = OpTypeArray %simg %len\n%arr2 = OpTypeArray %arr %len2\n"
                                    "%arr3 = OpTypeArray %arr2 %len2\n%p = OpTypePointer UniformConstant %arr3\n"
                                    "%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsimg %res %c0 %c0 %c0\n%v = OpLoad %simg %e\n", 0xFFFFFFFFu, 0xFFFFFFFFu,
     "the shader uses more than 2^64 samplers"},
    // Samplers alone are not among the resources: 64 of them beside 65 sampled images are within
    // the limits, and the struct is refused only by the lowering, which takes no struct of opaque
    // members.
    {"MixedKindsInAStruct", "%a = OpTypeArray %smp %len\n%b = OpTypeArray %img %len2\n%S = OpTypeStruct %a %b\n"
                            "%p = OpTypePointer UniformConstant %S\n%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsmp %res %c0 %c0\n%v = OpLoad %smp %e\n", 64, 65, "struct member has no field"},
    {"MixedResourcesInAStructPastIt",
     "%a = OpTypeArray %simage %len\n%b = OpTypeArray %img %len2\n%S = OpTypeStruct %a %b\n"
     "%p = OpTypePointer UniformConstant %S\n%res = OpVariable %p UniformConstant\n",
     "%e = OpAccessChain %pCsimage %res %c0 %c0\n%v = OpLoad %simage %e\n", 64, 65,
     "the shader uses 129 descriptors; a stage takes at most 128 (maxPerStageResources)"},
};
#undef BLOCKS
#undef READ_BLOCK
#undef COMBINED
#undef READ_COMBINED

INSTANTIATE_TEST_SUITE_P(Limits, LowerResourceArrays, ::testing::ValuesIn(kResourceArrays),
                         [](const ::testing::TestParamInfo<ResourceArray>& info) { return info.param.name; });

// Samplers reached through 17 levels of structs of two members each (2^18 of them, as many paths
// as the reader takes) are counted once per type, not once per path.
TEST(LowerResourceArrays, DescriptorsBehindSharedStructsAreCountedPerType)
{
    // %S0 holds two samplers and each level above holds the level below twice, so %S17 holds 2 *
    // 2^17 = 262144. The text grows by one line per level while the number of paths doubles.
    std::string declarations = "%S0 = OpTypeStruct %smp %smp\n";
    std::string chain = "%e = OpAccessChain %pCsmp %res";
    for (int level = 1; level <= 17; ++level) {
        const std::string below = "%S" + std::to_string(level - 1);
        declarations += "%S" + std::to_string(level) + " = OpTypeStruct " + below + " " + below + "\n";
    }
    // Eighteen indices are needed: seventeen step from %S17 down to %S0, and the last one picks a
    // sampler in it.
    for (int level = 0; level <= 17; ++level)
        chain += " %c0";
    declarations += "%p = OpTypePointer UniformConstant %S17\n%res = OpVariable %p UniformConstant\n";
    const std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                             "OpEntryPoint GLCompute %main \"main\"\nOpExecutionMode %main LocalSize 1 1 1\n"
                             "OpName %res \"res\"\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
                             "%uint = OpTypeInt 32 0\n%c0 = OpConstant %uint 0\n%smp = OpTypeSampler\n"
                             "%pCsmp = OpTypePointer UniformConstant %smp\n" +
                             declarations + "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + chain +
                             "\n%v = OpLoad %smp %e\nOpReturn\nOpFunctionEnd\n";
    Lowered l(assembled(text), Request(SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE).request);
    EXPECT_FALSE(l.ok);
    // The full count is expected although every type is visited once. Counting each struct once
    // and doubling gives the exact number without walking its 262144 paths.
    EXPECT_NE(l.error.find("the shader uses 262144 samplers; a stage takes at most 128 "
                           "(maxPerStageDescriptorSamplers)"),
              std::string::npos)
        << l.error;
}

// ---- address spaces --------------------------------------------------------------------------------

unsigned spaceOf(const Lowered& l, const char* name)
{
    // The two failure values differ, so a failed comparison tells which step went wrong: ~1u means
    // that no id has this name, ~0u that the id has no global in the module. Neither is an address
    // space the tests expect.
    if (!l.named(name))
        return ~1u;
    auto* global = l.module()->getNamedGlobal(l.named(name)->mangledName());
    return global ? global->getAddressSpace() : ~0u;
}

TEST(LowerAddressSpaces, GlobalsByStorageClass)
{
    // One variable of each storage class, every one of them loaded or stored in the body, because
    // a variable left unused would have no global to inspect.
    Lowered l = lowerDeclarations(
        "OpDecorate %Ubo Block\nOpMemberDecorate %Ubo 0 Offset 0\nOpDecorate %Ssbo BufferBlock\n"
        "OpMemberDecorate %Ssbo 0 Offset 0\nOpDecorate %Pc Block\nOpMemberDecorate %Pc 0 Offset 0\n"
        "OpDecorate %coord BuiltIn FragCoord\n",
        "%Ubo = OpTypeStruct %v4f\n%pUbo = OpTypePointer Uniform %Ubo\n%ubo = OpVariable %pUbo Uniform\n"
        "%Ssbo = OpTypeStruct %v4f\n%pSsbo = OpTypePointer Uniform %Ssbo\n%ssbo = OpVariable %pSsbo Uniform\n"
        "%Pc = OpTypeStruct %v4f\n%pPc = OpTypePointer PushConstant %Pc\n%pc = OpVariable %pPc PushConstant\n"
        "%pPf = OpTypePointer Private %float\n%priv = OpVariable %pPf Private %f2\n"
        "%pOv4 = OpTypePointer Output %v4f\n%out = OpVariable %pOv4 Output\n"
        "%coord = OpVariable %pIv4f Input\n",
        "%x = OpLoad %v4f %ubo\n%y = OpLoad %v4f %ssbo\n%z = OpLoad %v4f %pc\n%w = OpLoad %float %priv\n"
        "%c = OpLoad %v4f %coord\nOpStore %out %c\n");
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_TRUE(l.named("ubo") && l.named("ssbo") && l.named("pSsbo") && l.named("pc") && l.named("priv"));
    llvm::Module* m = l.module();
    EXPECT_EQ(spaceOf(l, "ubo"), 10u);
    // A uniform block cannot be written by the shader, so its global is constant. The storage
    // block's must not be, or LLVM could assume that loads from it never see a store.
    EXPECT_TRUE(m->getNamedGlobal(l.named("ubo")->mangledName())->isConstant());
    EXPECT_EQ(spaceOf(l, "ssbo"), 11u);
    EXPECT_FALSE(m->getNamedGlobal(l.named("ssbo")->mangledName())->isConstant());
    // The storage block's pointer type is still a uniform pointer; only its global is in 11.
    EXPECT_EQ(l.named("pSsbo")->llvmType->getPointerAddressSpace(), 10u);
    // The 20 is the length of the name after it, "A10_VLT_PushConstant", and "str" stands where a
    // type is named. The shader's own name for the variable, pc, does not appear.
    EXPECT_EQ(l.named("pc")->mangledName(), "_I20A10_VLT_PushConstant_str");
    EXPECT_EQ(spaceOf(l, "pc"), 10u);
    auto* priv = m->getNamedGlobal(l.named("priv")->mangledName());
    EXPECT_EQ(priv->getAddressSpace(), 0u);
    ASSERT_TRUE(priv->hasInitializer());
    EXPECT_EQ(typeText(priv->getInitializer()->getType()), "float");
    // The initial value is kept, but marking the global as externally initialised keeps LLVM from
    // assuming that it still holds that value when the shader starts.
    EXPECT_TRUE(priv->isExternallyInitialized());
    EXPECT_EQ(spaceOf(l, "in_a"), 14u);
    EXPECT_EQ(spaceOf(l, "out"), 15u);
    // The entry function computes FragCoord itself, into a private variable.
    EXPECT_EQ(spaceOf(l, "coord"), 0u);
    // Built by the same pattern with the shader's own name: "A10ubo" has 6 characters, and its 10
    // agrees with the address space checked above.
    EXPECT_EQ(l.named("ubo")->mangledName(), "_I6A10ubo_str");
}

struct StageSpaces {
    const char* name;
    const char* model;
    // The complete execution-mode line with its line break, or an empty string for a stage that
    // needs none here.
    const char* mode;
    SPV_ENTRY_POINT_EXEMODEL request;
    unsigned input, output; // ~0u: the compile fails
};

void PrintTo(const StageSpaces& s, std::ostream* os)
{
    *os << s.name;
}

class LowerStageSpaces : public ::testing::TestWithParam<StageSpaces> {};

TEST_P(LowerStageSpaces, InputsAndOutputs)
{
    const StageSpaces& s = GetParam();
    // Each direction gets a module of its own, so a stage that refuses outputs can still have its
    // inputs checked.
    for (bool output : {false, true}) {
        std::string text = std::string("OpCapability Shader\nOpCapability Geometry\nOpMemoryModel Logical GLSL450\n"
                                       "OpEntryPoint ") +
                           s.model + " %main \"main\"\n" + s.mode +
                           "OpName %v \"v\"\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
                           "%p = OpTypePointer " +
                           (output ? "Output" : "Input") + " %float\n%v = OpVariable %p " +
                           (output ? "Output" : "Input") +
                           "\n%main = OpFunction %void None %fn\n%e = OpLabel\n" +
                           (output ? "OpStore %v %one\n" : "%x = OpLoad %float %v\n") +
                           "OpReturn\nOpFunctionEnd\n";
        // Constants have to precede the function, so %one is put in just before it. The input
        // module declares it too, without using it.
        text.insert(text.find("%main = OpFunction"), "%one = OpConstant %float 1\n");
        Lowered l(assembled(text), Request(s.request).request);
        const unsigned expected = output ? s.output : s.input;
        // An expected failure moves on to the other direction instead of ending the test. It also
        // must not reach spaceOf(), as there may be no module to search.
        if (expected == ~0u) {
            EXPECT_FALSE(l.ok) << (output ? "output" : "input");
            continue;
        }
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(spaceOf(l, "v"), expected) << (output ? "output" : "input");
    }
}

// Inputs and outputs have separate spaces that differ by stage: 12 and 13 for vertex, 14 and 15
// for fragment. Compute inputs go to 23, and an output there must fail. A geometry input shares 12
// with the vertex stage, while its output is refused.
const StageSpaces kStages[] = {
    {"Vertex", "Vertex", "", SPV_ENTRY_POINT_EXEMODEL_VERTEX, 12, 13},
    {"Fragment", "Fragment", "OpExecutionMode %main OriginUpperLeft\n", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT, 14, 15},
    {"Compute", "GLCompute", "OpExecutionMode %main LocalSize 1 1 1\n", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE, 23, ~0u},
    {"Geometry", "Geometry", "", SPV_ENTRY_POINT_EXEMODEL_GEOMETRY, 12, ~0u},
};

INSTANTIATE_TEST_SUITE_P(Stages, LowerStageSpaces, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<StageSpaces>& info) { return info.param.name; });

// ---- constants ---------------------------------------------------------------------------------------

TEST(LowerConstants, PaddingFieldsAreZero)
{
    // In %S the float ends at 4 and the vec2 starts at 16, so three words lie between them. In
    // %Far the gap from 4 to 256 is 63 words, past the limit for single fields, so the constant
    // needs a zero array there. SPIR-V supplies no values for these fields; the lowering must add
    // them.
    Lowered l = lowerDeclarations(
        "OpMemberDecorate %S 0 Offset 0\nOpMemberDecorate %S 1 Offset 16\nOpDecorate %arr ArrayStride 16\n"
        "OpMemberDecorate %Far 0 Offset 0\nOpMemberDecorate %Far 1 Offset 256\n",
        "%S = OpTypeStruct %float %v2f\n%arr = OpTypeArray %float %i2\n"
        "%v2c = OpConstantComposite %v2f %f1 %f2\n%sc = OpConstantComposite %S %f2 %v2c\n"
        "%ac = OpConstantComposite %arr %f1 %f2\n%nc = OpConstantNull %S\n"
        "%mc = OpConstantComposite %mat2 %v2c %v2c\n"
        "%Far = OpTypeStruct %float %float\n%fc = OpConstantComposite %Far %f1 %f2\n");
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(Lowered::text(l.named("sc")->llvmValue),
              "%S <{ float 2.000000e+00, i32 0, i32 0, i32 0, <2 x float> <float 1.000000e+00, float 2.000000e+00> }>");
    EXPECT_EQ(Lowered::text(l.named("fc")->llvmValue),
              "%Far <{ float 1.000000e+00, [63 x i32] zeroinitializer, float 2.000000e+00 }>");
    // The array's padding is inside each element's wrapper, so every element carries its own three
    // zero words after the float.
    EXPECT_EQ(Lowered::text(l.named("ac")->llvmValue),
              "[2 x <{ float, i32, i32, i32 }>] [<{ float, i32, i32, i32 }> <{ float 1.000000e+00, i32 0, i32 0, i32 0 "
              "}>, <{ float, i32, i32, i32 }> <{ float 2.000000e+00, i32 0, i32 0, i32 0 }>]");
    EXPECT_EQ(Lowered::text(l.named("nc")->llvmValue), "%S zeroinitializer");
    // A matrix constant has two layers around its columns: the matrix struct, and in it an array
    // of one wrapper per column. No stride is given for this one, so the columns of two floats
    // need no padding.
    EXPECT_EQ(Lowered::text(l.named("mc")->llvmValue),
              "%matrix2x2 <{ [2 x <{ <2 x float> }>] [<{ <2 x float> }> <{ <2 x float> <float 1.000000e+00, float "
              "2.000000e+00> }>, <{ <2 x float> }> <{ <2 x float> <float 1.000000e+00, float 2.000000e+00> }>] }>");
}

TEST(LowerConstants, ScalarsByWidth)
{
    Lowered l = lowerDeclarations("", "%double = OpTypeFloat 64\n%long = OpTypeInt 64 1\n"
                                      "%d = OpConstant %double 2.5\n%big = OpConstant %long -2\n"
                                      "%no = OpConstantFalse %bool\n");
    ASSERT_TRUE(l.ok) << l.error;
    // A 64-bit literal takes two words in SPIR-V, low word first. Reading only one of them, or
    // swapping them, would change both this value and the -2 below.
    EXPECT_EQ(Lowered::text(l.named("d")->llvmValue), "double 2.500000e+00");
    EXPECT_EQ(Lowered::text(l.named("big")->llvmValue), "i64 -2");
    EXPECT_EQ(Lowered::text(l.named("no")->llvmValue), "i1 false");
    EXPECT_EQ(Lowered::text(l.named("f2")->llvmValue), "float 2.000000e+00");
}

TEST(LowerConstants, VectorHelpers)
{
    Lowered l = lowerDeclarations("", "");
    ASSERT_TRUE(l.ok) << l.error;
    SpvModule& m = *l.spv();
    llvm::Type* i32 = llvm::Type::getInt32Ty(l.context());
    llvm::Type* f32 = llvm::Type::getFloatTy(l.context());
    const uint32_t ints[] = {7, 0xFFFFFFFFu};
    const double floats[] = {0.5, 1.5};
    // With one component the result is a plain scalar, not a vector of one, and the second value
    // goes unused.
    EXPECT_EQ(Lowered::text(m.getLLVMConstantVectorInt(i32, 1, 2, ints, true)), "i32 7");
    EXPECT_EQ(Lowered::text(m.getLLVMConstantVectorInt(i32, 3, 1, ints, false)), "<3 x i32> <i32 7, i32 7, i32 7>");
    // When there are fewer values than components, the values repeat from the start: components 0,
    // 1 and 2 take values 0, 1 and 0. With a single value this fills the whole vector, as in the
    // line above.
    EXPECT_EQ(Lowered::text(m.getLLVMConstantVectorInt(i32, 3, 2, ints, true)), "<3 x i32> <i32 7, i32 -1, i32 7>");
    EXPECT_EQ(Lowered::text(m.getLLVMConstantVectorFloat(f32, 3, 2, floats)),
              "<3 x float> <float 5.000000e-01, float 1.500000e+00, float 5.000000e-01>");
    EXPECT_EQ(Lowered::text(m.getLLVMConstantVectorFloat(f32, 2, 1, floats)),
              "<2 x float> <float 5.000000e-01, float 5.000000e-01>");
}

// ---- globals -----------------------------------------------------------------------------------------

std::vector<std::string> globalNames(const Lowered& l)
{
    // Lists the module's globals in module order by their SPIR-V names, matching each one to its
    // variable record through the mangled name. A global without such a record is left out, and
    // empty slots in the id table are skipped.
    std::vector<std::string> names;
    for (const llvm::GlobalVariable& g : l.module()->globals())
        for (const M::SpvIdData* d : l.spv()->idData)
            if (d && d->type == M::SpvIdTypeVar && d->mangledName() == g.getName())
                names.push_back(d->name);
    return names;
}

TEST(LowerGlobals, OutputsByInterpolationThenTheRest)
{
    // The outputs are declared in an order unlike the expected one, so passing the declaration
    // order through would fail. Main stores to every variable, since an unused one would not
    // appear among the globals at all.
    const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main"
OpName %flatInt "flatInt"
OpName %smooth "smooth"
OpName %size "size"
OpName %position "position"
OpName %noPersp "noPersp"
OpName %p "p"
OpName %q "q"
OpDecorate %flatInt Flat
OpDecorate %size BuiltIn PointSize
OpDecorate %position BuiltIn Position
OpDecorate %noPersp NoPerspective
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%v2f = OpTypeVector %float 2
%v4f = OpTypeVector %float 4
%pOi = OpTypePointer Output %int
%pOf = OpTypePointer Output %float
%pOv2 = OpTypePointer Output %v2f
%pOv4 = OpTypePointer Output %v4f
%pPf = OpTypePointer Private %float
%flatInt = OpVariable %pOi Output
%smooth = OpVariable %pOv4 Output
%size = OpVariable %pOf Output
%position = OpVariable %pOv4 Output
%noPersp = OpVariable %pOv2 Output
%p = OpVariable %pPf Private
%q = OpVariable %pPf Private
%one = OpConstant %float 1
%ione = OpConstant %int 1
%v2 = OpConstantComposite %v2f %one %one
%v4 = OpConstantComposite %v4f %one %one %one %one
%main = OpFunction %void None %fn
%e = OpLabel
OpStore %flatInt %ione
OpStore %smooth %v4
OpStore %size %one
OpStore %position %v4
OpStore %noPersp %v2
OpStore %p %one
OpStore %q %one
OpReturn
OpFunctionEnd
)";
    Lowered l(assembled(text), Request(SPV_ENTRY_POINT_EXEMODEL_VERTEX).request);
    ASSERT_TRUE(l.ok) << l.error;
    // Position comes first, then the output without decoration, the flat one, the one without
    // perspective and the point size. The private variables follow all outputs, and these two of
    // equal rank come out in reverse of their declaration.
    EXPECT_EQ(globalNames(l),
              (std::vector<std::string>{"position", "smooth", "flatInt", "noPersp", "size", "q", "p"}));
}

TEST(LowerGlobals, EqualRanksLeaveTheHeapInItsOrder)
{
    const std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
OpName %a "a"
OpName %b "b"
OpName %c "c"
OpName %d "d"
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%pPf = OpTypePointer Private %float
%a = OpVariable %pPf Private
%b = OpVariable %pPf Private
%c = OpVariable %pPf Private
%d = OpVariable %pPf Private
%main = OpFunction %void None %fn
%e = OpLabel
%x1 = OpLoad %float %a
%x2 = OpLoad %float %b
%x3 = OpLoad %float %c
%x4 = OpLoad %float %d
OpReturn
OpFunctionEnd
)";
    Lowered l(assembled(text));
    ASSERT_TRUE(l.ok) << l.error;
    // Four variables of equal rank do not keep their declaration order: d comes before c. The test
    // fixes this exact result, so replacing the ordering with a stable sort, which would give a,
    // b, c, d, fails here.
    EXPECT_EQ(globalNames(l), (std::vector<std::string>{"a", "b", "d", "c"}));
}

TEST(LowerGlobals, UnreferencedVariableIsMadeOnlyWhenAskedFor)
{
    Lowered l = lowerDeclarations("", "%pPf = OpTypePointer Private %float\n%unused = OpVariable %pPf Private\n");
    ASSERT_TRUE(l.ok) << l.error;
    const M::SpvIdData* unused = l.named("unused");
    // The lowering leaves a variable that nothing references without a value. Code that walks the
    // variables must therefore expect null here.
    EXPECT_EQ(unused->llvmValue, nullptr);
    llvm::GlobalVariable* made = l.spv()->getLLVMGlobalVariable(l.id("unused"));
    ASSERT_NE(made, nullptr);
    // Asking again has to return the same global. Making a second one would force LLVM to rename
    // it, and it would no longer be found by its mangled name.
    EXPECT_EQ(l.spv()->getLLVMGlobalVariable(l.id("unused")), made);
    EXPECT_EQ(made->getName(), unused->mangledName());
    EXPECT_EQ(made->getAddressSpace(), 0u);
}

// ---- mangled names ----------------------------------------------------------------------------------

TEST(LowerNames, FunctionsAndHardwareBuiltins)
{
    Lowered l = lowerDeclarations("", "%fniv = OpTypeFunction %void %int %v2f\n");
    ASSERT_TRUE(l.ok) << l.error;
    SpvModule& m = *l.spv();
    // A function's name is preceded by its length, 4 for "main", and followed by its parameter
    // types, of which main has none.
    EXPECT_EQ(l.named("main")->mangledName(), "_U4main:h");
    // A record made by hand, outside the module's id table. The name is built from what is set
    // here: the kind, the name, and the function type that supplies the parameters int and vec2,
    // giving "_i_v2".
    M::SpvIdData f;
    f.type = M::SpvIdTypeFunc;
    f.name = "f";
    f.funcDef().typeId = l.id("fniv");
    EXPECT_EQ(m.getMangledName(&f), "_U1f_i_v2:h");
    // A hardware builtin variable is named without its type.
    M::Id floatType = m.getLeafType(M::SpvTypeClassFloat, 32, 0);
    M::Id var = m.addSpvBuiltInVariable(M::BuiltInQLXInvertdFdY, "gl_QLXInvertdFdY", spv::StorageClass::Private,
                                        m.getPointerType(floatType, spv::StorageClass::Uniform), 0, 0);
    // The 18 is again the length of the name that follows, including its "A0" prefix. Compare
    // "_I6A10ubo_str" for an ordinary variable, which ends in a type.
    EXPECT_EQ(m.getMangledName(m.getSpvDataForID(var)), "_I18A0gl_QLXInvertdFdY");
    EXPECT_EQ(m.GetMetaDataNameForId(m.getSpvDataForID(var)), "A0gl_QLXInvertdFdY");
}

// The compile entry lowers without value names; a check made while naming a value still
// fails it first, with the reason a named lowering gives, though the name is never built. Each
// module also declares an event type, which the type lowering (after the naming) refuses with
// another reason.
TEST(LowerNames, NameFreeLoweringFailsTheSameChecks)
{
    struct Case {
        const char* what;
        const char* declarations;
        const char* body;
        const char* failure;
    };
    // Each body makes an undefined value of the image type in question, so that there is a value
    // to name. The expected text is that of the check made while naming; the event type in each
    // module would give a different reason.
    const Case cases[] = {
        {"depth storage image", "%img = OpTypeImage %float 2D 1 0 0 2 Rgba32f\n", "%u = OpUndef %img\n",
         "MDTypeSpecifier != GLSLTS_INVALID"},
        {"multisampled 3D sampler", "%img = OpTypeImage %float 3D 0 0 1 1 Unknown\n%si = OpTypeSampledImage %img\n",
         "%u = OpUndef %si\n", "MDTypeSpecifier != GLSLTS_INVALID"},
        {"pointer to a depth integer sampler",
         "%img = OpTypeImage %int 2D 1 0 0 1 Unknown\n%si = OpTypeSampledImage %img\n"
         "%psi = OpTypePointer UniformConstant %si\n",
         "%u = OpUndef %psi\n", "MDTypeSpecifier != GLSLTS_INVALID"},
    };
    for (const Case& c : cases) {
        Words words = assembled(
            caseModuleText(LowerCase("", c.body).declare(std::string("%ev = OpTypeEvent\n") + c.declarations)));
        Lowered named(words);
        EXPECT_FALSE(named.ok) << c.what;
        EXPECT_NE(named.error.find(c.failure), std::string::npos) << c.what << ": " << named.error;
        // The compiler is given the address of `words`, so the vector has to outlive it. Dropping
        // the names must come before the lowering, as the setting is meant to affect how values
        // are made.
        SpvCompiler nameFree(Request().request, &words);
        nameFree.discardValueNames();
        std::string error;
        EXPECT_FALSE(nameFree.lowerToLLVM(error)) << c.what;
        // The whole message is compared, not just a part of it, so both ways of lowering must stop
        // at the same check with the same words.
        EXPECT_EQ(error, named.error) << c.what;
    }
}

} // namespace
