// The type table and the hardware symbols: find-or-create types, the driver's extra builtin
// variables, builtin lookup and the access-chain and matrix questions.
#include "spv_write_util.h"

#include <gtest/gtest.h>

using namespace spvtest;
using spv::Op;
using M = SpvModule;

namespace {

// Ids of the hand-made modules below.
enum : uint32_t {
    // The ids count up from kFloat = 20, so kVar is 33; the tests put their own ids at 50 and
    // above, under the bound of 80 that readModule sets. kC2 is the third constant, but its value
    // is 4, not 2.
    kFloat = 20, kUint, kUvec3, kVec2, kMat2, kInt, kC0, kC1, kC2, kArr, kStrided, kStruct, kPtrStruct, kVar,
    kFirstTestId = 40,
};

// Builds the type, constant and variable section that the tests share. `more` goes after the base
// instructions, so it may refer to any of their ids.
std::vector<Inst> declarations(std::vector<Inst> more = {})
{
    // SPIR-V wants an id declared before it is used here, so the order matters: kC2 must come
    // before the arrays that take it as length. Type instructions put their result id first, while
    // constants and variables put the type first. Storage class 2 is Uniform.
    std::vector<Inst> v = {
        Inst(Op::OpTypeFloat, {kFloat, 32}),           Inst(Op::OpTypeInt, {kUint, 32, 0}),
        Inst(Op::OpTypeVector, {kUvec3, kUint, 3}),    Inst(Op::OpTypeVector, {kVec2, kFloat, 2}),
        Inst(Op::OpTypeMatrix, {kMat2, kVec2, 2}),     Inst(Op::OpTypeInt, {kInt, 32, 1}),
        Inst(Op::OpConstant, {kInt, kC0, 0}),          Inst(Op::OpConstant, {kInt, kC1, 1}),
        Inst(Op::OpConstant, {kInt, kC2, 4}),          Inst(Op::OpTypeArray, {kArr, kFloat, kC2}),
        Inst(Op::OpTypeArray, {kStrided, kFloat, kC2}), Inst(Op::OpTypeStruct, {kStruct, kFloat, kMat2}),
        Inst(Op::OpTypePointer, {kPtrStruct, 2, kStruct}), Inst(Op::OpVariable, {kPtrStruct, kVar, 2}),
    };
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Wraps the shared declarations in a standard module and reads it. Decoration 6 is ArrayStride:
// the 16 on kStrided is the only thing that tells it from kArr, which has the same element type
// and length.
Read readModule(std::vector<Inst> annotations = {}, std::vector<Inst> more = {}, std::vector<Inst> body = {})
{
    ModuleParts p;
    p.bound = 80;
    p.annotations = {Inst(Op::OpDecorate, {kStrided, 6, 16})};
    p.annotations.insert(p.annotations.end(), annotations.begin(), annotations.end());
    p.declarations = declarations(std::move(more));
    // The terminator is added here, so callers pass only the instructions that come before it.
    body.push_back(Inst(Op::OpReturn, {}));
    p.body = body;
    return Read(standardModule(p));
}

// A request that matches a module type must return its id and leave idData as long as it was; a
// request without a match appends one entry.
TEST(TypeTable, FindsModuleTypesAndCreatesEachOnce)
{
    Read r = readModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    size_t before = m.idData.size();
    EXPECT_EQ(m.getVectorType(3, kUint), uint32_t(kUvec3));
    EXPECT_EQ(m.getLeafType(M::SpvTypeClassInt, 32, 1), uint32_t(kInt));
    EXPECT_EQ(m.idData.size(), before);

    // The module has no four-lane vector, so this creates one. Its id is the old length of idData,
    // which shows that new ids are handed out at the end, and the second request returns the same
    // id.
    M::Id vec4 = m.getVectorType(4, kFloat);
    EXPECT_EQ(vec4, before);
    EXPECT_EQ(m.getVectorType(4, kFloat), vec4);
    EXPECT_EQ(m.types.back(), vec4);
    EXPECT_EQ(m.idData[vec4]->name, "Type-" + std::to_string(vec4));
    EXPECT_EQ(m.idData[vec4]->typeDef().const_size, 4u);

    M::Id bool_ = m.getLeafType(M::SpvTypeClassBool, 0, 0);
    EXPECT_EQ(m.idData[bool_]->typeDef().const_size, 1u);
    // A vector is not a leaf class, so the request returns id 0 and marks the module failed. It
    // stands last because the lookups above are meant to run on a module without a failure.
    EXPECT_EQ(m.getLeafType(M::SpvTypeClassVector, 3, 0), 0u);
    EXPECT_TRUE(m.failed());
}

// Each kind of type has its own matching key: storage class for pointers, layout and decorations
// for matrices, stride and length for arrays, members with their names and decorations for
// structs.
TEST(TypeTable, PointersMatricesArraysAndStructs)
{
    Read r = readModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    EXPECT_EQ(m.getPointerType(kStruct, spv::StorageClass::Uniform), uint32_t(kPtrStruct));
    // The pointee is the same as that of kPtrStruct, but the storage class is part of the key, so
    // Input needs a pointer type of its own.
    M::Id input = m.getPointerType(kStruct, spv::StorageClass::Input);
    EXPECT_NE(input, uint32_t(kPtrStruct));
    EXPECT_EQ(m.idData[input]->typeDef().storage, spv::StorageClass::Input);
    EXPECT_EQ(m.idData[input]->typeDef().const_size, 1u);

    // Row-major never matches column-major; decorations must match when given.
    EXPECT_EQ(m.getMatrixType(2, kVec2, 0, {}), uint32_t(kMat2));
    M::Id rowMajor = m.getMatrixType(2, kVec2, 5, {});
    EXPECT_NE(rowMajor, uint32_t(kMat2));
    // The stride turns the plain 2x2 matrix into a separate type that typeIsAlignedMatrix accepts.
    // Asking again with the same stride, after the other checks, must find this one and not create
    // a third.
    M::SpvDecorations stride = {{spv::Decoration::MatrixStride, {16}}};
    M::Id aligned = m.getMatrixType(2, kVec2, 0, stride);
    EXPECT_NE(aligned, uint32_t(kMat2));
    EXPECT_NE(aligned, rowMajor);
    EXPECT_TRUE(m.typeIsAlignedMatrix(aligned));
    EXPECT_FALSE(m.typeIsAlignedMatrix(kMat2));
    EXPECT_TRUE(m.typeIsRowMajorMatrix(rowMajor));
    EXPECT_FALSE(m.typeIsRowMajorMatrix(kMat2));
    EXPECT_EQ(m.getMatrixType(2, kVec2, 0, stride), aligned);

    // kArr and kStrided differ only by decoration. A stride of 16 has to skip the earlier kArr and
    // return kStrided, and a stride of 32 matches neither, so it creates a type.
    M::SpvDecorations arrayStride = {{spv::Decoration::ArrayStride, {16}}};
    EXPECT_EQ(m.getArrayType(M::SpvTypeClassArray, 0, kC2, kFloat, arrayStride), uint32_t(kStrided));
    EXPECT_EQ(m.getArrayType(M::SpvTypeClassArray, 0, kC2, kFloat, {}), uint32_t(kArr));
    M::SpvDecorations other = {{spv::Decoration::ArrayStride, {32}}};
    M::Id wide = m.getArrayType(M::SpvTypeClassArray, 0, kC2, kFloat, other);
    EXPECT_GT(wide, uint32_t(kVar));
    // The size is the value of the length constant, 4, and not its id, 28.
    EXPECT_EQ(m.idData[wide]->typeDef().size, 4u);
    EXPECT_EQ(m.idData[wide]->decorations, other);

    // A literal length gets a new 32-bit length constant.
    M::Id fixed = m.getArrayType(M::SpvTypeClassArray, 7, 0, kFloat, {});
    uint32_t length = 0;
    ASSERT_TRUE(m.getArraySize(fixed, &length));
    EXPECT_EQ(length, 7u);
    M::Id runtime = m.getArrayType(M::SpvTypeClassRuntimeArray, 0, 0, kFloat, {});
    EXPECT_EQ(m.idData[runtime]->typeDef().type, M::SpvTypeClassRuntimeArray);
    EXPECT_FALSE(m.failed());

    EXPECT_EQ(m.getStructType({kFloat, kMat2}, {}, {}, {}, {}), uint32_t(kStruct));
    // The member types equal those of kStruct, but the names and the Offset on member 1 must not
    // be lost, so this request may not be answered with the bare struct.
    M::Id decorated = m.getStructType({kFloat, kMat2}, {"a", "b"}, {{}, {{spv::Decoration::Offset, {16}}}}, {}, {});
    EXPECT_NE(decorated, uint32_t(kStruct));
    EXPECT_EQ(m.idData[decorated]->typeDef().memberNames, (std::vector<std::string>{"a", "b"}));
    // A struct without members is still a type to be found again: the second request returns the
    // first one's id.
    M::Id empty = m.getStructType({}, {}, {}, {}, {});
    EXPECT_EQ(m.getStructType({}, {}, {}, {}, {}), empty);
}

// Each request must return id 0 and leave its own failure text. The module is read afresh for
// every case, so that a failure recorded by one case can't be taken for that of the next.
TEST(TypeTable, BadArrayRequestsFail)
{
    struct Case {
        M::SpvTypeClass kind;
        uint32_t size, sizeId;
        const char* failure;
    };
    // In order: a runtime array given a length, a length id that names a type instead of a
    // constant, a fixed array with neither literal nor id, and a class that is no array.
    const Case cases[] = {
        {M::SpvTypeClassRuntimeArray, 3, 0, "Invalid size/SizeId for new runtimeArray"},
        {M::SpvTypeClassArray, 0, kFloat, "Invalid SizeId for new array"},
        {M::SpvTypeClassArray, 0, 0, "Bad fixed size for new array"},
        {M::SpvTypeClassVector, 0, 0, "getArrayType: not an array class"},
    };
    for (const Case& c : cases) {
        Read r = readModule();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r->getArrayType(c.kind, c.size, c.sizeId, kUint, {}), 0u);
        EXPECT_EQ(r->readFailure(), c.failure);
    }
}

// Module-scope variables go to globalVars and get a reference tree; function-scope ones go to
// their function's localVars and get none.
TEST(Variables, RegisteredWithReferenceTrees)
{
    Read r = readModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    M::Id global = m.addSpvVariable("g", spv::StorageClass::Private, kPtrStruct, 0, 0);
    ASSERT_NE(global, 0u);
    EXPECT_EQ(m.globalVars.back(), global);
    EXPECT_EQ(m.idData[global]->varDef().replacementId, global);
    ASSERT_NE(m.idData[global]->varDef().refs, nullptr);
    // The tree follows the pointee: kStruct has two members, a float and a matrix, so the root has
    // two children. Nothing is marked until something uses the variable, except for builtins,
    // below.
    EXPECT_EQ(m.idData[global]->varDef().refs->children.size(), 2u);
    EXPECT_FALSE(m.idData[global]->varDef().refs->marked);

    M::Id ptrFn = m.getPointerType(kFloat, spv::StorageClass::Function);
    M::Id local = m.addSpvVariable("l", spv::StorageClass::Function, ptrFn, kMain, 0);
    EXPECT_EQ(m.idData[kMain]->funcDef().localVars.back(), local);
    EXPECT_EQ(m.idData[local]->varDef().refs, nullptr);

    // The same pointer type as for "g", but a builtin starts with its tree marked, both at the
    // root and at the member checked here.
    M::Id builtin = m.addSpvBuiltInVariable(M::BuiltInQLXSampleMask, "b", spv::StorageClass::Uniform, kPtrStruct, 0, 0);
    EXPECT_TRUE(m.isBuiltin(builtin, M::BuiltInQLXSampleMask));
    EXPECT_TRUE(m.idData[builtin]->varDef().refs->marked);
    EXPECT_TRUE(m.idData[builtin]->varDef().refs->children[1]->marked);
    EXPECT_EQ(m.findBuiltinSpvValue(M::BuiltInQLXSampleMask), builtin);

    // A variable's type must be a pointer, and kFloat is not one. The next call has a valid
    // pointer type but names kFloat as the owning function. Both return 0.
    EXPECT_EQ(m.addSpvVariable("bad", spv::StorageClass::Private, kFloat, 0, 0), 0u);
    EXPECT_EQ(m.addSpvVariable("bad", spv::StorageClass::Function, ptrFn, kFloat, 0), 0u);
}

// ---- hardware symbols -------------------------------------------------------------------------

std::vector<std::string> addedNames(M& m, size_t firstGlobal)
{
    // Relies on new globals being appended: the caller notes globalVars.size() before
    // addExtraHWSymbols and passes it here. Names come back in the order of adding, and the tests
    // compare that order too.
    std::vector<std::string> names;
    for (size_t i = firstGlobal; i < m.globalVars.size(); ++i)
        names.push_back(m.idData[m.globalVars[i]]->name);
    return names;
}

Inst builtinVar(uint32_t id, uint32_t pointer)
{
    // Storage class 1 is Input, so `pointer` has to be an Input pointer type. OpVariable takes the
    // type before the result id, the reverse of this function's parameters.
    return Inst(Op::OpVariable, {pointer, id, 1});
}

TEST(HardwareSymbols, ComputeInvocationIds)
{
    struct Case {
        std::vector<uint32_t> builtins; // on variables 60, 61, ...
        std::vector<std::string> added;
    };
    // SPIR-V numbers these builtins 26 WorkgroupId, 27 LocalInvocationId, 28 GlobalInvocationId
    // and 29 LocalInvocationIndex. The global id needs the first two, the index needs only the
    // local id, and what the module already declares is not added again. So {27, 29, 28} lacks
    // just the workgroup id, and {27} lacks nothing.
    const Case cases[] = {
        {{28}, {"gl_WorkGroupID", "gl_LocalInvocationID"}},
        {{26, 28}, {"gl_LocalInvocationID"}},
        {{29}, {"gl_LocalInvocationID"}},
        {{27, 29, 28}, {"gl_WorkGroupID"}},
        {{27}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Inst> ann, decls = {Inst(Op::OpTypePointer, {50, 1, kUvec3})};
        for (size_t i = 0; i < c.builtins.size(); ++i) {
            // Decoration 11 is BuiltIn. The variables take ids 60, 61 and so on, all with the
            // Input pointer type 50 declared above.
            ann.push_back(Inst(Op::OpDecorate, {uint32_t(60 + i), 11, c.builtins[i]}));
            decls.push_back(builtinVar(uint32_t(60 + i), 50));
        }
        Read r = readModule(ann, decls);
        ASSERT_TRUE(r.ok) << r.error;
        size_t first = r->globalVars.size();
        ASSERT_TRUE(r->addExtraHWSymbols());
        EXPECT_EQ(addedNames(*r.module, first), c.added);
        for (size_t i = first; i < r->globalVars.size(); ++i) {
            const auto* v = r->idData[r->globalVars[i]];
            EXPECT_EQ(v->varDef().storage, spv::StorageClass::Input);
            // The module's own uvec3 and Input pointer are reused.
            EXPECT_EQ(v->varDef().typeId, 50u);
        }
    }
}

TEST(HardwareSymbols, SampleMaskDerivativesBarrierAndSubpass)
{
    // SampleMask input gains the hardware mask; output gains nothing; other classes fail.
    for (uint32_t storage : {1u, 3u, 6u}) {
        // Builtin 20 is SampleMask. The storage classes tried are 1 Input, 3 Output and 6 Private;
        // the pointer type and the variable must agree on them.
        Read r = readModule({Inst(Op::OpDecorate, {60, 11, 20})},
                            {Inst(Op::OpTypePointer, {50, storage, kUint}), Inst(Op::OpVariable, {50, 60, storage})});
        ASSERT_TRUE(r.ok) << r.error;
        size_t first = r->globalVars.size();
        EXPECT_EQ(r->addExtraHWSymbols(), storage != 6) << storage;
        if (storage == 1) {
            ASSERT_EQ(addedNames(*r.module, first), (std::vector<std::string>{"gl_QLXSampleMask"}));
            M::Id mask = r->globalVars.back();
            EXPECT_TRUE(r->isBuiltin(mask, M::BuiltInQLXSampleMask));
            EXPECT_EQ(r->idData[mask]->varDef().storage, spv::StorageClass::Uniform);
            // getTypeId gives the type behind the variable's pointer, here the module's own uint,
            // whereas varDef().typeId is the pointer type itself.
            EXPECT_EQ(r->getTypeId(r->idData[mask]), uint32_t(kUint));
        } else if (storage == 3) {
            EXPECT_TRUE(addedNames(*r.module, first).empty());
        } else {
            EXPECT_EQ(r->readFailure(), "storage == spv::StorageClassOutput");
        }
    }
    // fwidth needs the inverted dFdY; dFdx alone does not.
    for (Op op : {Op::OpFwidth, Op::OpDPdx}) {
        // The derivative is taken of the constant %50 and yields %51; only the opcode differs
        // between the two runs, so it alone decides whether a symbol is added.
        Read r = readModule({}, {Inst(Op::OpConstant, {kFloat, 50, 0})}, {Inst(op, {kFloat, 51, 50})});
        ASSERT_TRUE(r.ok) << r.error;
        size_t first = r->globalVars.size();
        ASSERT_TRUE(r->addExtraHWSymbols());
        auto names = addedNames(*r.module, first);
        if (op == Op::OpFwidth) {
            ASSERT_EQ(names, (std::vector<std::string>{"gl_QLXInvertdFdY"}));
            const auto* v = r->idData[r->globalVars.back()];
            // The variable's storage and that of its pointer type differ here, Private against
            // Uniform, so code that needs one of them can't read it from the other.
            EXPECT_EQ(v->varDef().storage, spv::StorageClass::Private);
            EXPECT_EQ(r->idData[v->varDef().typeId]->typeDef().storage, spv::StorageClass::Uniform);
        } else {
            EXPECT_TRUE(names.empty());
        }
    }
    // The corpus: a barrier in the compute shader, a subpass input in the fragment shader.
    Read comp(loadSpv(corpusFile("storage.comp.plain.spv")));
    ASSERT_TRUE(comp.ok) << comp.error;
    size_t first = comp->globalVars.size();
    ASSERT_TRUE(comp->addExtraHWSymbols());
    auto compNames = addedNames(*comp.module, first);
    ASSERT_FALSE(compNames.empty());
    // Only the last name is checked, as the shader's other builtins may add symbols before the
    // barrier's.
    EXPECT_EQ(compNames.back(), "gl_QLXBarrierCoeffId");
    EXPECT_TRUE(comp->isBuiltin(comp->globalVars.back(), M::BuiltInQLXBarrierCoeffId));

    Read frag(loadSpv(corpusFile("subpass.frag.plain.spv")));
    ASSERT_TRUE(frag.ok) << frag.error;
    first = frag->globalVars.size();
    ASSERT_TRUE(frag->addExtraHWSymbols());
    auto fragNames = addedNames(*frag.module, first);
    ASSERT_FALSE(fragNames.empty());
    EXPECT_EQ(fragNames.front(), "gl_FragCoord");
    M::Id coord = frag->globalVars[first];
    EXPECT_TRUE(frag->isBuiltin(coord, M::QLXBuiltIn(spv::BuiltIn::FragCoord)));
    EXPECT_EQ(frag->idData[coord]->varDef().storage, spv::StorageClass::Private);
}

// WorkgroupSize (25) is decorated on a constant composite rather than a variable, so the lookup
// has to cover constants as well. A builtin that nothing in the module carries gives 0.
TEST(HardwareSymbols, BuiltinConstantsAreFound)
{
    Read r = readModule({Inst(Op::OpDecorate, {50, 11, 25})},
                        {Inst(Op::OpConstant, {kUint, 51, 8}), Inst(Op::OpConstantComposite, {kUvec3, 50, 51, 51, 51})});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r->findBuiltinSpvValue(M::QLXBuiltIn(spv::BuiltIn::WorkgroupSize)), 50u);
    EXPECT_EQ(r->findBuiltinSpvValue(M::QLXBuiltIn(spv::BuiltIn::WorkgroupId)), 0u);
}

// ---- access chains and matrices ----------------------------------------------------------------

TEST(AccessChains, TypesAndRowMajorQuestions)
{
    Read r = readModule();
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // A variable whose struct has a row-major matrix as member 1.
    M::Id rowMajor = m.getMatrixType(2, kVec2, 5, {});
    M::Id st = m.getStructType({kFloat, rowMajor}, {}, {}, {}, {});
    M::Id ptr = m.getPointerType(st, spv::StorageClass::Uniform);
    M::Id var = m.addSpvVariable("v", spv::StorageClass::Uniform, ptr, 0, 0);

    // The length passed with the chain counts the base: 1 gives the struct behind the variable, 2
    // adds member 1, the matrix, 3 its column, and 4 a float of that column.
    const M::Id chain[] = {var, kC1, kC1, kC0};
    EXPECT_EQ(m.getTypeForAccessChain(chain, 1), st);
    EXPECT_EQ(m.getTypeForAccessChain(chain, 2), rowMajor);
    EXPECT_EQ(m.getTypeForAccessChain(chain, 3), uint32_t(kVec2));
    EXPECT_EQ(m.getTypeForAccessChain(chain, 4), uint32_t(kFloat));
    EXPECT_TRUE(m.isAccessChainForRowMajorMatrix(chain, 2));

    // Both questions look at where the chain ends: one index past the matrix is a column, two are
    // an element, and no chain is both.
    std::vector<M::Id> column = {var, kC1, kC1}, element = {var, kC1, kC1, kC0};
    EXPECT_TRUE(m.isAccessChainForColumnOfRowMajorMatrix(column));
    EXPECT_FALSE(m.isAccessChainForElementOfRowMajorMatrix(column));
    EXPECT_FALSE(m.isAccessChainForColumnOfRowMajorMatrix(element));
    EXPECT_TRUE(m.isAccessChainForElementOfRowMajorMatrix(element));
    // An empty chain and a bare variable are valid questions with the answer no; the failed()
    // check below holds that they record no failure.
    EXPECT_FALSE(m.isAccessChainForColumnOfRowMajorMatrix({}));
    EXPECT_FALSE(m.isAccessChainForElementOfRowMajorMatrix({var}));
    // The module's column-major matrix answers no.
    EXPECT_FALSE(m.isAccessChainForColumnOfRowMajorMatrix({kVar, kC1, kC0}));
    EXPECT_FALSE(m.failed());

    // The search goes through array elements and pointees, so both the array of `st` and the
    // pointer to it count as containing a struct.
    EXPECT_TRUE(m.typeContainsStruct(m.getArrayType(M::SpvTypeClassArray, 0, kC2, st, {})));
    EXPECT_FALSE(m.typeContainsStruct(kMat2));
    EXPECT_TRUE(m.typeContainsStruct(ptr));
}

TEST(AccessChains, BadIndicesFail)
{
    struct Case {
        M::Id type, index;
        const char* failure;
    };
    // The first index is a type, not a constant. The second is a constant, but its value 4 is past
    // the two members of kStruct. The third is a good index into a scalar, which has no parts.
    const Case cases[] = {
        {kStruct, kFloat, "structure index not constant"},
        {kStruct, kC2, "structure field number too big"},
        {kFloat, kC0, "Unindexable type"},
    };
    for (const Case& c : cases) {
        Read r = readModule();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r->getSpvTypeAtIndex(c.type, c.index), 0u);
        EXPECT_EQ(r->readFailure(), c.failure);
    }
    Read r = readModule();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r->getSpvTypeAtIndex(kArr, kFloat), uint32_t(kFloat)); // arrays ignore the index
}

TEST(AccessChains, ChainOnAChainResultStartsAtItsPointee)
{
    // %52 = OpAccessChain %ptrMat %var %c1, then %53 = OpAccessChain %ptrVec %52 %c0.
    Read r = readModule({}, {Inst(Op::OpTypePointer, {50, 2, kMat2}), Inst(Op::OpTypePointer, {51, 2, kVec2})},
                        {Inst(Op::OpAccessChain, {50, 52, kVar, kC1}), Inst(Op::OpAccessChain, {51, 53, 52, kC0})});
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // The base %52 is already a pointer to the matrix, so length 1 gives the matrix and not kVar's
    // struct; the indices then step to a column and to a float.
    const M::Id chain[] = {52, kC0, kC1};
    EXPECT_EQ(m.getTypeForAccessChain(chain, 1), uint32_t(kMat2));
    EXPECT_EQ(m.getTypeForAccessChain(chain, 2), uint32_t(kVec2));
    EXPECT_EQ(m.getTypeForAccessChain(chain, 3), uint32_t(kFloat));
    // Changing the flags in place makes the module's matrix row-major without a new type, so the
    // ids in the chain stay valid.
    m.idData[kMat2]->typeDef().flags = 5;
    EXPECT_TRUE(m.isAccessChainForColumnOfRowMajorMatrix({52, kC0}));
    // %53 points to a column, a plain vector, so it is no matrix reference even though its matrix
    // is row-major now.
    EXPECT_FALSE(m.isRowMajorMatrixRef(53));
    EXPECT_FALSE(m.failed());
}

TEST(AccessChains, MatrixReferences)
{
    // %52 = OpAccessChain %ptrMat %var %c1: a pointer to the struct's matrix member.
    Read r = readModule({}, {Inst(Op::OpTypePointer, {50, 2, kMat2})}, {Inst(Op::OpAccessChain, {50, 52, kVar, kC1})});
    ASSERT_TRUE(r.ok) << r.error;
    M& m = *r.module;
    // The question can be put to a pointer value (%52) or to a pointer type (%50). kVar points to
    // the struct around the matrix, which does not count.
    EXPECT_TRUE(m.isMatrixRef(52));
    EXPECT_TRUE(m.isMatrixRef(50));
    EXPECT_FALSE(m.isMatrixRef(kVar));
    EXPECT_FALSE(m.isRowMajorMatrixRef(52)); // column-major
    EXPECT_FALSE(m.isRowMajorMatrixRef(kVar));
    EXPECT_FALSE(m.failed());
    // The same %52 answered no above; it answers yes now, because the layout is read from the type
    // at each call.
    m.idData[kMat2]->typeDef().flags = 5;
    EXPECT_TRUE(m.isRowMajorMatrixRef(52));
    // An integer constant is neither a pointer nor a type, so besides answering no this records a
    // failure. It has to follow the failed() check above.
    EXPECT_FALSE(m.isRowMajorMatrixRef(kC0));
    EXPECT_EQ(m.readFailure(), "Unexpected id type");
}

} // namespace
