// SpvWriter: turns an SpvModule back into SPIR-V words in the logical layout order.
//
// Writes what the module holds, not the words it was read from: declarations are ordered by
// dependency, ids the output defines get their names (not the reader's made-up defaults) and
// decorations, and the header bound is the size of the id table.
// Each method returns false at the first thing that cannot be written; the words appended up
// to then are not a complete module.
//
// May call: SpvModule and the C++ standard library.
#ifndef SPVCOMPILER_SPV_WRITER_H
#define SPVCOMPILER_SPV_WRITER_H

#include "spv_module.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

class SpvWriter {
public:
    using u32 = SpvModule::u32;
    using Id = SpvModule::Id;
    using SpvInst = SpvModule::SpvInst;

    static constexpr u32 kGenerator = 0x564C5400;

    SpvWriter(SpvModule* module, std::vector<u32>* words) : module(module), words(words) {}

    bool writeModule();

    bool writeInst(const SpvInst* inst);
    bool writeInst(spv::Op op, Id resultId, Id resultTypeId, u32 operandCount, const u32* operands);
    // Operands from any contiguous list of words (a vector, an initializer list, a record's list).
    template <typename Words>
    bool writeInst(spv::Op op, Id resultId, Id resultTypeId, const Words& operands)
    {
        return writeInst(op, resultId, resultTypeId, static_cast<u32>(operands.size()), std::data(operands));
    }
    bool writeInst(spv::Op op, Id resultId, Id resultTypeId, std::initializer_list<u32> operands)
    {
        return writeInst(op, resultId, resultTypeId, static_cast<u32>(operands.size()), operands.begin());
    }
    bool writeInsts(const SpvVector<SpvInst>& insts);

    static void addOperand(SpvInst* inst, const std::string& text);
    static void addOperand(SpvInst* inst, u32 word) { inst->operands.push_back(word); }
    static void addOperands(SpvInst* inst, const std::vector<u32>& operandWords);

    bool writeHeader();
    bool writeModulePreamble();
    bool writeCapabilities();
    bool writeSPVExtensions();
    bool writeExtInstImports();
    bool writeEntryPoints();
    bool writeEntryPointDeclarations();
    bool writeExecutionModes();
    bool writeDebugInsts();
    bool writeSourceExtensions();
    bool writeStrings();
    bool writeNames();
    bool writeAnnotations();
    bool writeDecorations();
    bool writeGlobals();
    bool writeType(Id id);
    bool writeConst(Id id);
    bool writeVar(Id id);
    bool writeFunctions();
    bool writeFunction(Id id);
    bool writeFunctionParams(Id id);
    bool writeFunctionBlocks(Id id);

    // Why writing stopped ("" while nothing failed).
    const std::string& writeFailure() const { return failure; }

    // Decorations whose operand words the module keeps; every other one is written bare.
    static bool decorationKeepsOperands(spv::Decoration decoration);
    // Decorations that need an operand the module does not keep: they cannot be written.
    static bool decorationLosesOperands(spv::Decoration decoration);

private:
    bool fail(const std::string& why);
    const SpvModule::SpvIdData* record(Id id, SpvModule::SpvIdType kind) const;
    const SpvModule::SpvIdData* typeRecord(Id id) const;
    bool writeDecorationList(Id id, const u32* member, const SpvModule::SpvDecorations& decorations);
    // Dependency order of the module-level declarations.
    bool listType(Id id, u32 depth);
    bool listConst(Id id, u32 depth);
    bool listDeclarations();
    bool markDefinitions();
    bool isDefined(Id id) const;

    SpvModule* module;
    std::vector<u32>* words;
    std::string failure;
    std::vector<uint8_t> state;   // per id: 0 not listed, 1 being listed, 2 listed
    std::vector<uint8_t> defined; // per id: 1 when the output defines it
    std::vector<Id> order;
};

#endif
