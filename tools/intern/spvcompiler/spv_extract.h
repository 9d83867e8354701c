// SpvExtractEP: copies one entry point of a module, and exactly what it reaches, into a new
// module whose ids are dense and numbered in the order they are first reached.
//
// The source module is only read. Every copy step returns the new id (0 after a failure) and
// copies each id once, so cycles end. Block bodies are copied from a work list rather than by
// recursion through branch targets, so a function of many blocks cannot exhaust the stack.
//
// May call: SpvModule and the C++ standard library.
#ifndef SPVCOMPILER_SPV_EXTRACT_H
#define SPVCOMPILER_SPV_EXTRACT_H

#include "spv_module.h"

#include <string>
#include <unordered_map>
#include <vector>

class SpvExtractEP {
public:
    using u32 = SpvModule::u32;
    using Id = SpvModule::Id;

    explicit SpvExtractEP(SpvModule* source) : srcModule(source) {}
    ~SpvExtractEP();
    SpvExtractEP(const SpvExtractEP&) = delete;
    SpvExtractEP& operator=(const SpvExtractEP&) = delete;

    // The new module (owned by the caller), or null when the id is not an entry point or
    // something it reaches cannot be copied.
    SpvModule* extract(Id entryPointId);

    bool copyEntryPoint(Id entryPointId);
    Id copyId(Id id);
    Id copyType(Id id);
    Id copyConst(Id id);
    Id copyVar(Id id);
    Id copyFunc(Id id);
    Id copyFuncParam(Id id);
    Id copyBlock(Id id);
    Id copyInstResult(Id id);
    bool copyInst(SpvModule::SpvInst& inst);

    // Why the extraction failed ("" while nothing failed).
    const std::string& extractFailure() const { return failure; }

    // Nesting of types and constants followed before the copy gives up.
    static constexpr u32 kMaxDepth = 2048;

private:
    Id fail(const std::string& why);
    // The source record of an id of the given kind, or null.
    const SpvModule::SpvIdData* source(Id id, SpvModule::SpvIdType kind) const;
    SpvModule::SpvIdData* copied(Id newId) const { return newModule->idData[newId]; }
    Id mapped(Id id) const;
    // Copies the instructions of the blocks waiting in the work list.
    bool drainBlocks();

    SpvModule* srcModule;
    SpvModule* newModule = nullptr;
    std::unordered_map<Id, Id> idMap;
    std::vector<Id> pendingBlocks; // new block ids whose instructions are not yet copied
    u32 depth = 0;
    std::string failure;
};

#endif
