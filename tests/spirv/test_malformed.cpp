// Malformed modules: each is refused, and by the check meant to catch it.
#include "spv_test_util.h"

#include <gtest/gtest.h>

#include <functional>

using namespace spvtest;
using spv::Op;

namespace {

// Common declarations: %20 int, %21 int constant 1, %22 float, %23 vec4, %24 float 1.0.
std::vector<Inst> scalars()
{
    // Operands are written as the raw words after the opcode, so a constant starts with its type
    // and then its own id: {20, 21, 1} is type %20, result %21, value 1. The table below relies on
    // these ids and mostly takes its own from 30 upward. Changing one here changes what many cases
    // mean.
    return {
        Inst(Op::OpTypeInt, {20, 32, 1}),
        Inst(Op::OpConstant, {20, 21, 1}),
        Inst(Op::OpTypeFloat, {22, 32}),
        Inst(Op::OpTypeVector, {23, 22, 4}),
        Inst(Op::OpConstant, {22, 24, 0x3F800000}),
    };
}

// The extra declarations go after the common ones, so they can use ids 20 to 24 as types and
// operands already defined.
ModuleParts withDecls(std::vector<Inst> extra)
{
    ModuleParts p;
    p.declarations = scalars();
    p.declarations.insert(p.declarations.end(), extra.begin(), extra.end());
    return p;
}

// The body must bring its own terminator, which is why the cases built with it end in OpReturn or
// a branch. Types the body needs beyond the common ones go into `extraDecls`, as function bodies
// cannot declare them.
ModuleParts withBody(std::vector<Inst> body, std::vector<Inst> extraDecls = {})
{
    ModuleParts p = withDecls(std::move(extraDecls));
    p.body = std::move(body);
    return p;
}

// Standard preamble with the instruction at `index` replaced (or removed when `with` is empty).
Words replacedPreamble(size_t index, std::vector<Inst> with)
{
    // The index counts instructions of the standard module. As the cases use it, 0 is the
    // capability, 1 the import, 2 the memory model, 3 the entry point and 4 the execution mode,
    // while 5 and 6 lie among the strings and names. It must name an existing instruction, because
    // erasing at the end is undefined.
    std::vector<Inst> insts = standardInsts(ModuleParts());
    insts.erase(insts.begin() + index);
    // After the erase, `index` is the place of the next instruction, so the new ones land exactly
    // where the old one stood, in their given order. Several may replace one, which is how the
    // repeated-definition cases are made.
    insts.insert(insts.begin() + index, with.begin(), with.end());
    // The bound is 64, so 63 is the highest id a module may use. The cases that go past the bound
    // use 64 or 70.
    return assemble(64, insts);
}

// One row of the table. The words come from a function, so a module is built when its test runs
// and not while the table is set up. `name` becomes part of the GoogleTest name, so it must be
// unique and contain only letters, digits and underscores. `failure` is compared as a whole, not
// searched for.
struct BadCase {
    const char* name;
    std::function<Words()> words;
    const char* failure; // readFailure() text
};

// Each row departs from a readable module in one respect, so that the named check is the one that
// stops it. The first rows edit raw words: 0 is the magic number, 3 the id bound, 4 the schema,
// and instructions start at 5. An instruction's first word has its word count in the upper half
// and its opcode in the lower. Thus (2u << 16) | 17 promises two words where only one follows the
// header, and a plain 17 has a word count of zero.
const BadCase kBadCases[] = {
    // Header and word stream.
    {"ShortHeader", [] { return Words{spv::MagicNumber, 0x10000, 0}; }, "header: fewer than five words"},
    {"BadMagic", [] { Words w = standardModule({}); w[0] = 0x07230204; return w; }, "header: bad magic number"},
    {"SchemaNotZero", [] { Words w = standardModule({}); w[4] = 1; return w; }, "header: schema is not 0"},
    {"HugeBound", [] { Words w = standardModule({}); w[3] = 0xFFFFFFF0; return w; }, "header: id bound too large"},
    {"TruncatedInstruction", [] { return Words{spv::MagicNumber, 0x10000, 0, 8, 0, (2u << 16) | 17}; },
     "instruction: out of words"},
    {"TruncatedModule", [] { Words w = standardModule({}); w.resize(w.size() - 2); return w; },
     "block: out of words before the terminator"},
    {"WordCountZero", [] { return Words{spv::MagicNumber, 0x10000, 0, 8, 0, 17, 1}; },
     "instruction: word count below its minimum"},
    {"ResultWordsMissing", [] { return assemble(8, {Inst(Op::OpCapability, {1}), Inst(Op::OpExtInstImport, {})}); },
     "instruction: word count below its minimum"},
    {"CapabilityTwoOperands", [] { return replacedPreamble(0, {Inst(Op::OpCapability, {1, 2})}); },
     "instruction: operand count does not fit its opcode"},
    {"UnknownOpcode", [] { return standardModule(withBody({Inst(400, {20, 30}), Inst(Op::OpReturn, {})})); },
     "instruction: opcode 400 not accepted"},
    {"ImageSixOperands",
     [] { return standardModule(withDecls({Inst(Op::OpTypeImage, {30, 22, 1, 0, 0, 0, 1})})); },
     "instruction: operand count does not fit its opcode"},
    {"ImageNineOperands",
     [] { return standardModule(withDecls({Inst(Op::OpTypeImage, {30, 22, 1, 0, 0, 0, 1, 0, 0, 0})})); },
     "instruction: operand count does not fit its opcode"},

    // Preamble.
    {"NoMemoryModel", [] { return replacedPreamble(2, {}); }, "OpMemoryModel missing"},
    {"NoEntryPoint", [] { return replacedPreamble(3, {}); }, "OpEntryPoint missing"},
    {"EntryPointTwice",
     [] { return replacedPreamble(3, {Inst(Op::OpEntryPoint, {4, kMain}, str("main")),
                                      Inst(Op::OpEntryPoint, {0, kMain}, str("main"))}); },
     "OpEntryPoint: result id 4 is already defined"},
    {"ExtInstImportRedefined",
     [] { return replacedPreamble(1, {Inst(Op::OpExtInstImport, {kGlsl}, str("GLSL.std.450")),
                                      Inst(Op::OpExtInstImport, {kGlsl}, str("GLSL.std.450"))}); },
     "OpExtInstImport: result id 1 is already defined"},
    {"ModeNotAccepted", [] { return replacedPreamble(4, {Inst(Op::OpExecutionMode, {kMain, 1})}); },
     "OpExecutionMode: mode not accepted"},
    {"ModeRepeated",
     [] { return replacedPreamble(4, {Inst(Op::OpExecutionMode, {kMain, 7}), Inst(Op::OpExecutionMode, {kMain, 7})}); },
     "OpExecutionMode: mode repeated"},
    {"ModeOnNonEntryPoint", [] { return replacedPreamble(4, {Inst(Op::OpExecutionMode, {kVoid, 7})}); },
     "OpExecutionMode: target is not an entry point"},
    {"LocalSizeShort", [] { return replacedPreamble(4, {Inst(Op::OpExecutionMode, {kMain, 17, 8, 8})}); },
     "OpExecutionMode: literal operands missing"},
    {"EntryPointWithoutFunction",
     [] { return replacedPreamble(3, {Inst(Op::OpEntryPoint, {4, kMain}, str("main")),
                                      Inst(Op::OpEntryPoint, {0, 30}, str("vs"))}); },
     "entry point 30 has no function"},
    {"InterfaceNotVariable",
     [] { return replacedPreamble(3, {Inst(Op::OpEntryPoint, {4, kMain}, str("main"), {kVoid})}); },
     "entry point interface id 2 is not a module-scope variable"},
    {"InterfaceOutsideBound",
     [] { return replacedPreamble(3, {Inst(Op::OpEntryPoint, {4, kMain}, str("main"), {64})}); },
     "id 64 outside the id bound"},

    // Debug and annotation sections.
    {"NameOutsideBound", [] { return replacedPreamble(6, {Inst(Op::OpName, {70}, str("x"))}); },
     "id 70 outside the id bound"},
    {"NameOfUndefinedId", [] { return replacedPreamble(6, {Inst(Op::OpName, {30}, str("ghost"))}); },
     "id 30 is referenced but never defined"},
    {"StringRedefined",
     [] { return replacedPreamble(5, {Inst(Op::OpString, {30}, str("a")), Inst(Op::OpString, {30}, str("b"))}); },
     "OpString: result id 30 is already defined"},
    {"MemberNameHugeIndex", [] { return replacedPreamble(6, {Inst(Op::OpMemberName, {30, 0x7FFFFFFF}, str("m"))}); },
     "member index beyond any struct the module could hold"},
    {"ManyForwardMembers",
     [] {
         // Each member name alone is legal, but together they promise more members than
         // the module has words.
         std::vector<Inst> names;
         // Index 150 promises 151 members for each of 30 ids, 4530 in all, while the 30 names take
         // only four words each. A limit applied to each index separately would let this through,
         // so the promised members have to be added up across ids.
         for (uint32_t id = 30; id < 60; ++id)
             names.push_back(Inst(Op::OpMemberName, {id, 150}, str("m")));
         return replacedPreamble(6, names);
     },
     "member index beyond any struct the module could hold"},
    {"DecorationOperandMissing",
     [] { ModuleParts p = withDecls({}); p.annotations = {Inst(Op::OpDecorate, {21, 30})}; return standardModule(p); },
     "decoration operand missing"},
    {"NameAmongAnnotations",
     [] {
         // The decoration has to come first: it takes the reader from the names into the
         // annotation section, where a name is then out of place. A name on its own would simply
         // continue the debug section. The OpName itself is well formed and its target, %21, is
         // defined.
         ModuleParts p = withDecls({});
         p.annotations = {Inst(Op::OpDecorate, {21, 30, 1}), Inst(Op::OpName, {21}, str("late"))};
         return standardModule(p);
     },
     "annotation section: OpName, OpMemberName or OpString not accepted here"},
    {"GroupDecorateNonGroup",
     [] { ModuleParts p = withDecls({}); p.annotations = {Inst(Op::OpGroupDecorate, {21, 20})}; return standardModule(p); },
     "group decoration: first operand is not a decoration group"},
    {"MemberDecorationBeyondMembers",
     [] {
         // The struct has three members, so the valid indices are 0 to 2 and index 3 is the first
         // one beyond. Annotations precede types in a module, so the member count is not known
         // when the decoration is read. That is why the failure is reported by OpTypeStruct and
         // not by the decoration.
         ModuleParts p = withDecls({Inst(Op::OpTypeStruct, {30, 20, 20, 20})});
         p.annotations = {Inst(Op::OpMemberDecorate, {30, 3, 35, 0})};
         return standardModule(p);
     },
     "OpTypeStruct: member name or decoration beyond the member count"},
    {"MemberDecorationOnNonStruct",
     [] { ModuleParts p = withDecls({}); p.annotations = {Inst(Op::OpMemberDecorate, {kMain, 0, 35, 0})}; return standardModule(p); },
     "member decoration on something that has no such member"},

    // Declarations.
    {"TypeRedefined", [] { return standardModule(withDecls({Inst(Op::OpTypeVoid, {kVoid})})); },
     "type: result id 2 is already defined"},
    {"VectorOfConstant", [] { return standardModule(withDecls({Inst(Op::OpTypeVector, {30, 21, 4})})); },
     "type operand: id 21 is not a type"},
    {"VectorOfFiveComponents", [] { return standardModule(withDecls({Inst(Op::OpTypeVector, {30, 22, 5})})); },
     "OpTypeVector: component count not accepted"},
    {"VectorOfVectors", [] { return standardModule(withDecls({Inst(Op::OpTypeVector, {30, 23, 2})})); },
     "OpTypeVector: component is not a scalar"},
    {"MatrixOfScalars", [] { return standardModule(withDecls({Inst(Op::OpTypeMatrix, {30, 22, 4})})); },
     "OpTypeMatrix: column type is not a vector"},
    {"Float8", [] { return standardModule(withDecls({Inst(Op::OpTypeFloat, {30, 8})})); },
     "OpTypeFloat: width not accepted"},
    {"PointerToLaterType", [] { return standardModule(withDecls({Inst(Op::OpTypePointer, {30, 6, 31}), Inst(Op::OpTypeInt, {31, 32, 0})})); },
     "type operand: id 31 is not a type"},
    {"ArrayLengthNotConstant", [] { return standardModule(withDecls({Inst(Op::OpTypeArray, {30, 22, 20})})); },
     "OpTypeArray: length is not an integer constant"},
    {"FunctionTypeWithoutReturn", [] { return standardModule(withDecls({Inst(Op::OpTypeFunction, {30})})); },
     "OpTypeFunction: return type missing"},
    {"FunctionTypeVoidParameter", [] { return standardModule(withDecls({Inst(Op::OpTypeFunction, {30, kVoid, kVoid})})); },
     "OpTypeFunction: parameter type is void"},
    {"StructMemberVoid", [] { return standardModule(withDecls({Inst(Op::OpTypeStruct, {30, 20, kVoid})})); },
     "OpTypeStruct: member type is void"},
    {"Int64ConstantOneWord",
     [] { return standardModule(withDecls({Inst(Op::OpTypeInt, {30, 64, 1}), Inst(Op::OpConstant, {30, 31, 5})})); },
     "OpConstant: word count does not fit its type"},
    {"ConstantOfVoid", [] { return standardModule(withDecls({Inst(Op::OpConstant, {kVoid, 30, 0})})); },
     "OpConstant: type is not a scalar number"},
    {"ConstantTypeNotAType", [] { return standardModule(withDecls({Inst(Op::OpConstant, {21, 30, 0})})); },
     "constant result type: id 21 is not a type"},
    {"CompositeCountWrong", [] { return standardModule(withDecls({Inst(Op::OpConstantComposite, {23, 30, 24, 24, 24})})); },
     "OpConstantComposite: constituent count does not fit its type"},
    {"CompositeOfNonConstant", [] { return standardModule(withDecls({Inst(Op::OpConstantComposite, {23, 30, 24, 24, 24, 22})})); },
     "OpConstantComposite: constituent is not a constant"},
    {"CompositeOfUndefined", [] { return standardModule(withDecls({Inst(Op::OpConstantComposite, {23, 30, 24, 24, 24, 50})})); },
     "OpConstantComposite: constituent is not a constant"},
    {"CompositeOfScalarType", [] { return standardModule(withDecls({Inst(Op::OpConstantComposite, {20, 30, 21})})); },
     "OpConstantComposite: type is not a composite"},
    {"UndefOfVoid", [] { return standardModule(withDecls({Inst(Op::OpUndef, {kVoid, 30})})); },
     "OpUndef: type has no values"},
    {"UndefOfFunctionType", [] { return standardModule(withDecls({Inst(Op::OpUndef, {kVoidFn, 30})})); },
     "OpUndef: type has no values"},
    {"UndefRedefined", [] { return standardModule(withDecls({Inst(Op::OpUndef, {20, 30}), Inst(Op::OpUndef, {20, 30})})); },
     "constant: result id 30 is already defined"},
    {"NullOfImage",
     [] { return standardModule(withDecls({Inst(Op::OpTypeImage, {30, 22, 1, 0, 0, 0, 1, 0}), Inst(Op::OpConstantNull, {30, 31})})); },
     "OpConstantNull: type not accepted"},
    {"SpecOpFMul", [] { return standardModule(withDecls({Inst(Op::OpSpecConstantOp, {22, 30, 133, 24, 24})})); },
     "OpSpecConstantOp: operation not accepted"},
    {"SpecOpTooManyOperands", [] { return standardModule(withDecls({Inst(Op::OpSpecConstantOp, {20, 30, 128, 21, 21, 21})})); },
     "OpSpecConstantOp: too many operands for its operation"},
    {"SpecOpTooFewOperands", [] { return standardModule(withDecls({Inst(Op::OpSpecConstantOp, {20, 30, 128, 21})})); },
     "OpSpecConstantOp: operands missing"},
    {"SpecOpOperandNotConstant", [] { return standardModule(withDecls({Inst(Op::OpSpecConstantOp, {20, 30, 128, 21, 20})})); },
     "OpSpecConstantOp: operand is not a constant"},
    {"ModuleVariableFunctionStorage",
     [] { return standardModule(withDecls({Inst(Op::OpTypePointer, {30, 7, 22}), Inst(Op::OpVariable, {30, 31, 7})})); },
     "OpVariable: module-scope variable in storage class Function"},
    {"VariableOfNonPointer", [] { return standardModule(withDecls({Inst(Op::OpVariable, {22, 31, 6})})); },
     "OpVariable: result type is not a pointer"},
    {"VariableInitialiserNotConstant",
     [] { return standardModule(withDecls({Inst(Op::OpTypePointer, {30, 6, 22}), Inst(Op::OpVariable, {30, 31, 6, 20})})); },
     "OpVariable: initialiser is not a constant"},
    {"VariableTreeTooLarge",
     [] {
         // Four levels of 64-member structs: 64^4 leaves from a few hundred words.
         std::vector<Inst> d;
         // Each level is a struct of 64 members of the level before, starting from float. The ids
         // are 30 to 33, and the last holds 64 * 64 * 64 * 64 = 16777216 floats in a module whose
         // structs take 264 words. Module size therefore says nothing about the size of a type's
         // tree.
         uint32_t prev = 22;
         for (uint32_t level = 0; level < 4; ++level) {
             Inst s(Op::OpTypeStruct, {30 + level});
             for (int m = 0; m < 64; ++m)
                 s.words.push_back(prev);
             d.push_back(s);
             // The struct just made becomes the member type of the next level, so after the loop
             // `prev` is %33, the outermost one.
             prev = 30 + level;
         }
         d.push_back(Inst(Op::OpTypePointer, {40, 6, prev}));
         // The struct types and the pointer are accepted; the variable is what gets refused, since
         // references are tracked for variables. Without this line the module would not reach the
         // check under test.
         d.push_back(Inst(Op::OpVariable, {40, 41, 6}));
         return standardModule(withDecls(d));
     },
     "OpVariable: type too large to track references"},

    // Functions and blocks.
    {"NoFunction",
     [] { std::vector<Inst> v = standardInsts(ModuleParts()); v.resize(v.size() - 4); return assemble(64, v); },
     "the module has no function"},
    {"FunctionWithoutBlock",
     [] { std::vector<Inst> v = standardInsts(ModuleParts()); v.erase(v.end() - 3, v.end() - 1); return assemble(64, v); },
     "function without a block"},
    {"TrailingInstruction", [] { ModuleParts p; p.after = {Inst(Op::OpNop, {})}; return standardModule(p); },
     "instruction after the last function: opcode 0 is out of place"},
    {"FunctionEndBeforeTerminator", [] { ModuleParts p; p.body = {Inst(Op::OpNop, {})}; return standardModule(p); },
     "block: instruction not accepted before the terminator: opcode 56 is out of place"},
    {"LineBetweenTerminatorAndLabel",
     [] { ModuleParts p; p.body = {Inst(Op::OpBranch, {30}), Inst(Op::OpNoLine, {}), Inst(Op::OpLabel, {30}), Inst(Op::OpReturn, {})}; return standardModule(p); },
     "OpFunctionEnd expected"},
    {"VariableInSecondBlock",
     [] {
         // The pointer has storage class 7, Function, and so has the variable, so only the place
         // is wrong: SPIR-V allows a function's variables in its first block alone. The branch to
         // %31 ends that block before the variable appears.
         ModuleParts p = withBody({Inst(Op::OpBranch, {31}), Inst(Op::OpLabel, {31}), Inst(Op::OpVariable, {30, 32, 7}), Inst(Op::OpReturn, {})},
                                  {Inst(Op::OpTypePointer, {30, 7, 22})});
         return standardModule(p);
     },
     "block: instruction not accepted before the terminator: opcode 59 is out of place"},
    {"FunctionVariablePrivate",
     [] { return standardModule(withBody({Inst(Op::OpVariable, {30, 32, 6}), Inst(Op::OpReturn, {})}, {Inst(Op::OpTypePointer, {30, 6, 22})})); },
     "OpVariable: function-scope variable outside storage class Function"},
    {"BranchToUndefinedLabel", [] { ModuleParts p; p.body = {Inst(Op::OpBranch, {30})}; return standardModule(p); },
     "id 30 is referenced but never defined"},
    {"OperandOutsideBound", [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 30, 21, 63 + 1}), Inst(Op::OpReturn, {})})); },
     "id 64 outside the id bound"},
    {"OperandIdZero", [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 30, 21, 0}), Inst(Op::OpReturn, {})})); },
     "id 0 outside the id bound"},
    {"ForwardUseOfResult",
     [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 30, 21, 31}), Inst(Op::OpIAdd, {20, 31, 21, 21}), Inst(Op::OpReturn, {})})); },
     "block: operand 1 names an id of the wrong kind"},
    {"OperandIsAType", [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 30, 21, 20}), Inst(Op::OpReturn, {})})); },
     "block: operand 1 names an id of the wrong kind"},
    {"ResultTypeNotAType", [] { return standardModule(withBody({Inst(Op::OpIAdd, {21, 30, 21, 21}), Inst(Op::OpReturn, {})})); },
     "result type: id 21 is not a type"},
    {"ResultRedefined", [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 21, 21, 21}), Inst(Op::OpReturn, {})})); },
     "instruction: result id 21 is already defined"},
    {"CallOfEntryPoint",
     [] { return standardModule(withBody({Inst(Op::OpFunctionCall, {kVoid, 30, kMain}), Inst(Op::OpReturn, {})})); },
     "block: operand 0 names an id of the wrong kind"},
    {"ExtInstWithoutSet",
     [] { return standardModule(withBody({Inst(Op::OpExtInst, {22, 30, 20, 13, 24}), Inst(Op::OpReturn, {})})); },
     "block: operand 0 names an id of the wrong kind"},
    {"ParameterInBlock",
     [] { return standardModule(withBody({Inst(Op::OpFunctionParameter, {22, 30}), Inst(Op::OpReturn, {})})); },
     "block: opcode 55 not accepted"},
    {"PhiValueLaterALabel",
     [] {
         // A phi may name a value that is defined further on, so %33 is accepted when the phi is
         // read. The conflict shows only when %33 turns out to be a label, which cannot be a phi's
         // value. The refusal therefore names the definition and not the phi.
         ModuleParts p = withBody({Inst(Op::OpBranch, {31}), Inst(Op::OpLabel, {31}), Inst(Op::OpPhi, {20, 32, 33, kEntry}),
                                   Inst(Op::OpBranch, {33}), Inst(Op::OpLabel, {33}), Inst(Op::OpReturn, {})});
         return standardModule(p);
     },
     "id 33 is defined as a kind its earlier use does not admit"},
    {"FunctionRedefined",
     [] {
         // `after` holds instructions that follow the standard function. The second function here
         // is complete and well formed, and its only flaw is reusing the id of the first.
         ModuleParts p;
         p.after = {Inst(Op::OpFunction, {kVoid, kMain, 0, kVoidFn}), Inst(Op::OpLabel, {30}), Inst(Op::OpReturn, {}),
                    Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "OpFunction: result id is already defined"},
    {"FunctionTypeNotFunction",
     [] { ModuleParts p = withDecls({}); p.after = {Inst(Op::OpFunction, {kVoid, 30, 0, 20}), Inst(Op::OpLabel, {31}), Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})}; return standardModule(p); },
     "OpFunction: type is not a function type"},
    {"MissingParameter",
     [] {
         // Type %30 takes one float, but function %31 goes straight from OpFunction to its label.
         // The reader has to compare the parameters it found with the function type before it
         // accepts the block.
         ModuleParts p = withDecls({Inst(Op::OpTypeFunction, {30, kVoid, 22})});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, 30}), Inst(Op::OpLabel, {32}), Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "function: fewer OpFunctionParameter than its type has parameters"},
    {"ExtraParameter",
     [] {
         // The opposite of the row above: the standard function type has no parameters, so the
         // first OpFunctionParameter is already one too many.
         ModuleParts p = withDecls({});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, kVoidFn}), Inst(Op::OpFunctionParameter, {22, 33}), Inst(Op::OpLabel, {32}),
                    Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "OpFunctionParameter: more parameters than the function type has"},
    {"ParameterTypeDiffers",
     [] {
         // The number of parameters is right and only the type differs: the function type says
         // float (%22) and the parameter is an int (%20). This keeps the case apart from the two
         // about the count.
         ModuleParts p = withDecls({Inst(Op::OpTypeFunction, {30, kVoid, 22})});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, 30}), Inst(Op::OpFunctionParameter, {20, 33}), Inst(Op::OpLabel, {32}),
                    Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "OpFunctionParameter: type differs from the function type"},
    {"PointerToItself", [] { return standardModule(withDecls({Inst(Op::OpTypePointer, {30, 6, 30})})); },
     "type operand: type 30 names itself"},
    {"FunctionTypeReturnsItself", [] { return standardModule(withDecls({Inst(Op::OpTypeFunction, {30, 30})})); },
     "type operand: type 30 names itself"},
    {"CompositeNamesItself", [] { return standardModule(withDecls({Inst(Op::OpConstantComposite, {23, 30, 24, 24, 24, 30})})); },
     "OpConstantComposite: constituent is not a constant"},
    {"SpecOpNamesItself", [] { return standardModule(withDecls({Inst(Op::OpSpecConstantOp, {20, 30, 128, 21, 30})})); },
     "OpSpecConstantOp: operand is not a constant"},
    {"InstructionUsesOwnResult", [] { return standardModule(withBody({Inst(Op::OpIAdd, {20, 30, 21, 30}), Inst(Op::OpReturn, {})})); },
     "block: operand 1 names an id of the wrong kind"},
    {"ResultOfAnotherFunction",
     [] {
         // %30 is defined by the first function and used by the second, after the definition in
         // word order. A check for earlier definition alone would accept it, so the reader must
         // also know which function an id belongs to. The other operand, %21, is declared at
         // module scope and may be used in both.
         ModuleParts p = withBody({Inst(Op::OpIAdd, {20, 30, 21, 21}), Inst(Op::OpReturn, {})});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, kVoidFn}), Inst(Op::OpLabel, {32}),
                    Inst(Op::OpIAdd, {20, 33, 30, 21}), Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "block: operand 0 belongs to another function"},
    {"LocalVariableOfAnotherFunction",
     [] {
         // The same rule for a local variable: %30 is a valid pointer to int and the store's types
         // agree, but the variable belongs to the first function.
         ModuleParts p = withBody({Inst(Op::OpVariable, {34, 30, 7}), Inst(Op::OpReturn, {})}, {Inst(Op::OpTypePointer, {34, 7, 20})});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, kVoidFn}), Inst(Op::OpLabel, {32}),
                    Inst(Op::OpStore, {30, 21}), Inst(Op::OpReturn, {}), Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "block: operand 0 belongs to another function"},
    {"BranchIntoAnotherFunction",
     [] {
         // %32 is not yet defined when the branch is read, which is normal for a forward branch,
         // so the reference cannot be refused on the spot. The label then appears in another
         // function, and the message names the id instead of an operand position.
         ModuleParts p = withBody({Inst(Op::OpBranch, {32})});
         p.after = {Inst(Op::OpFunction, {kVoid, 31, 0, kVoidFn}), Inst(Op::OpLabel, {32}), Inst(Op::OpReturn, {}),
                    Inst(Op::OpFunctionEnd, {})};
         return standardModule(p);
     },
     "id 32 is used in a function it does not belong to"},
    {"ForwardPointerStopsDeclarations",
     [] { return standardModule(withDecls({Inst(Op::OpTypeForwardPointer, {30, 12})})); },
     "the module has no function: opcode 39 is not one the reader accepts"},
    // An instruction of a later SPIR-V version is named, not hidden behind the missing function.
    {"ModuleProcessedAfterNames",
     [] {
         // No section takes this opcode, so reading of the preamble and declarations stops there
         // and no function is found. The failure text adds the opcode where reading stopped, as it
         // does for the forward pointer above. Inside a block the same opcode is refused directly,
         // with the shorter text of the next row.
         ModuleParts p;
         p.annotations = {Inst(Op::OpModuleProcessed, {}, str("opt -O"))}; // right after the names
         return standardModule(p);
     },
     "the module has no function: opcode 330 is not one the reader accepts"},
    {"ModuleProcessedInABlock",
     [] { return standardModule(withBody({Inst(Op::OpModuleProcessed, {}, str("x")), Inst(Op::OpReturn, {})})); },
     "instruction: opcode 330 not accepted"},
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// BadCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs no state of its own; it only ties the parameter type to the tests.
class MalformedTest : public ::testing::TestWithParam<BadCase> {};

// Runs each row twice, with the words in host order and with the bytes of every word swapped.
// SPIR-V may be stored in either byte order, and both must stop at the same check with the same
// text. A reader that swapped some words too late, or not at all, would report another failure in
// the second round.
TEST_P(MalformedTest, RefusedAtItsCheck)
{
    for (bool swap : {false, true}) {
        // The module is built afresh in each round, so the swapped copy starts from the same words
        // as the host one. `words` is declared before `module`, which is given its address, and so
        // outlives it.
        Words words = GetParam().words();
        if (swap)
            words = byteSwapped(words);
        SpvModule module(&words);
        std::string error;
        EXPECT_FALSE(module.readSpv(error)) << (swap ? "swapped" : "host");
        // The same failure is visible in two forms: the bare text from readFailure(), and the
        // caller's error string with a prefix and a newline. "header: bad magic number" becomes
        // "readSpv(): header: bad magic number" plus the newline. Both are compared exactly, so
        // rewording a message means changing its row in the table.
        EXPECT_EQ(module.readFailure(), GetParam().failure) << (swap ? "swapped" : "host");
        EXPECT_EQ(error, std::string("readSpv(): ") + GetParam().failure + "\n");
    }
}

// The last argument names each test after its row, not its position, so adding a row does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Table, MalformedTest, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The third module replaces the capability with a single valid one. It shows that the replacing
// helper itself gives a readable module, which the preamble cases depend on.
TEST(Malformed, BaseModulesOfTheTableRead)
{
    // The unmodified modules the table starts from are accepted, so each refusal above is
    // the mutation's doing.
    for (const Words& words : {standardModule({}), standardModule(withDecls({})), replacedPreamble(0, {Inst(Op::OpCapability, {1})})}) {
        SpvModule module(&words);
        std::string error;
        EXPECT_TRUE(module.readSpv(error)) << module.readFailure();
    }
}

TEST(Malformed, EveryTruncationIsRefusedCleanly)
{
    // Cutting a valid module at every length never reads out of bounds and never succeeds.
    ModuleParts p = withBody({Inst(Op::OpIAdd, {20, 30, 21, 21}), Inst(Op::OpBranch, {31}), Inst(Op::OpLabel, {31}),
                              Inst(Op::OpReturn, {})},
                             {Inst(Op::OpTypeStruct, {32, 20, 23})});
    // Member 1 of the two-member struct gets a decoration with a value and the struct itself gets
    // one without. Together with the branch and the second block, the cuts below then fall in
    // annotations, declarations and function code alike.
    p.annotations = {Inst(Op::OpMemberDecorate, {32, 1, 35, 16}), Inst(Op::OpDecorate, {32, 2})};
    Words full = standardModule(p);
    {
        // The uncut module has to read first. Otherwise a mistake in building it would make every
        // refusal below pass for the wrong reason. The braces end this reader's life before the
        // loop starts.
        SpvModule module(&full);
        std::string error;
        ASSERT_TRUE(module.readSpv(error)) << module.readFailure();
    }
    // The range runs from an empty module to one word short of the full one. Lengths below five
    // end inside the header. Some cuts fall between two instructions and leave no broken one
    // behind: the last drops just the one-word OpFunctionEnd, so the reader must notice a missing
    // ending as well as a missing word.
    for (size_t n = 0; n < full.size(); ++n) {
        Words cut(full.begin(), full.begin() + n);
        SpvModule module(&cut);
        std::string error;
        EXPECT_FALSE(module.readSpv(error)) << "length " << n;
        // Which check refuses a given length is left open, but each refusal must give a reason.
        EXPECT_FALSE(module.readFailure().empty());
    }
}

TEST(Malformed, RandomWordCorruptionNeverCrashes)
{
    // A light fuzz: flip words of a real module; every outcome must be a clean answer.
    Words base = loadSpv(std::string(SPV_CORPUS_DIR) + "/storage.comp.plain.spv");
    // Guards the arithmetic below as well as the file: with five words or fewer, w.size() - 5
    // would be zero, or wrap around to a huge number.
    ASSERT_GT(base.size(), 100u);
    // The seed is fixed, so each run makes the same 2000 modules and a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. The
    // low bits of such a generator repeat after short periods, and the small remainders taken
    // below would show it, so the lowest eight are shifted out. Results are therefore below 2^24.
    auto next = [&] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (int iter = 0; iter < 2000; ++iter) {
        Words w = base;
        // One to three changes for each module. Each round starts from a new copy of the original,
        // so damage does not add up over the rounds.
        int flips = 1 + next() % 3;
        for (int f = 0; f < flips; ++f) {
            // Skips the five header words, so that the header checks do not end the read early and
            // the changes reach the instruction stream. With 105 words, for example, positions 5
            // to 104 can be chosen.
            size_t at = 5 + next() % (w.size() - 5);
            // Four kinds of damage. A small number may pass for another valid id, opcode or
            // literal; a flipped bit leaves a near miss; a new upper half changes an instruction's
            // length; and an arbitrary value mostly lies outside every range.
            switch (next() % 4) {
            case 0: w[at] = next() % 128; break;
            case 1: w[at] ^= 1u << (next() % 32); break;
            // Keeps the lower half and sets the upper to 0 to 11. On the first word of an
            // instruction that keeps the opcode but changes the word count, so the reader loses
            // its place and takes operands for instructions. On an operand it is just another
            // wrong value.
            case 2: w[at] = (w[at] & 0xFFFF) | ((next() % 12) << 16); break;
            default: w[at] = next(); break;
            }
        }
        SpvModule module(&w);
        std::string error;
        // Both answers are allowed, because a change may hit a literal or a name and leave the
        // module readable. Only a refusal has something to prove, namely that it gives a reason.
        if (!module.readSpv(error)) {
            EXPECT_FALSE(module.readFailure().empty());
        }
    }
}

} // namespace
