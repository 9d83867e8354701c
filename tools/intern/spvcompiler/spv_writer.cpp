// SpvWriter: SPIR-V words from an SpvModule, section by section.
#include "spv_writer.h"

using u32 = SpvWriter::u32;
using Id = SpvWriter::Id;
using M = SpvModule;

namespace {

// Composite nesting the dependency walk follows before it gives up (keeps the stack bounded).
constexpr u32 kMaxListDepth = 1024;

} // namespace

// Each step appends to out as it runs, so a false return can leave a partial stream there; use the
// words only when this returns true.
bool SpvModule::writeSpv(std::vector<u32>& out)
{
    SpvWriter writer(this, &out);
    return writer.writeModule();
}

// Only the first reason is kept, because a caller that fails on the way out would otherwise hide
// the cause. The result is false in every case, so a check can report and leave with a single
// "return fail(...)".
bool SpvWriter::fail(const std::string& why)
{
    if (failure.empty())
        failure = why;
    return false;
}

// Looks an id up and checks its kind in one step. A missing record and a record of another kind
// both give null, so callers need just one test before they use the kind's accessor.
const SpvModule::SpvIdData* SpvWriter::record(Id id, SpvModule::SpvIdType kind) const
{
    const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
    return data && data->type == kind ? data : nullptr;
}

const SpvModule::SpvIdData* SpvWriter::typeRecord(Id id) const
{
    return record(id, M::SpvIdTypeType);
}

// ---------------------------------------------------------------------------------------------
// Instructions

void SpvWriter::addOperand(SpvInst* inst, const std::string& text)
{
    // Taken before the resize, so the text lands after whatever operands are already there, as
    // OpEntryPoint and OpName need.
    size_t first = inst->operands.size();
    // SPIR-V strings end in a zero byte and fill whole words. Adding 4 before dividing leaves room
    // for that byte: "abc" takes (3 + 4) / 4 = 1 word, while "main" takes (4 + 4) / 4 = 2, the
    // second being all zero. The new words start at zero, which supplies both the terminator and
    // the padding.
    inst->operands.resize(first + (text.size() + 4) / 4, 0);
    // The first character goes in the lowest byte, as SPIR-V asks: "abc" becomes 0x00636261. The
    // cast to uint8_t keeps a character above 0x7F from being sign-extended over the other bytes
    // of its word.
    for (size_t i = 0; i < text.size(); ++i)
        inst->operands[first + i / 4] |= u32(uint8_t(text[i])) << (8 * (i % 4));
}

void SpvWriter::addOperands(SpvInst* inst, const std::vector<u32>& operandWords)
{
    inst->operands.insert(inst->operands.end(), operandWords.begin(), operandWords.end());
}

bool SpvWriter::writeInst(const SpvInst* inst)
{
    // The count covers the whole instruction, including its leading word and the optional type and
    // result ids. A reader steps from one instruction to the next by this number, so it must match
    // exactly what is pushed below.
    size_t count = inst->operands.size() + ((inst->flags & M::SpvInstFlagHasType) ? 1 : 0) +
                   ((inst->flags & M::SpvInstFlagHasResult) ? 1 : 0) + 1;
    // The word count has 16 bits; a longer instruction would corrupt the stream.
    if (count > 0xFFFF)
        return fail("instruction too long for its word count");
    // The opcode sits in the low half and the count in the high half. OpCapability (17) with one
    // operand has a count of 2 and gives 0x00020011.
    words->push_back(static_cast<u32>(inst->opCode) | static_cast<u32>(count) << 16);
    // When both ids are present the type comes before the result; SPIR-V fixes that order for
    // every instruction.
    if (inst->flags & M::SpvInstFlagHasType)
        words->push_back(inst->typeId);
    if (inst->flags & M::SpvInstFlagHasResult)
        words->push_back(inst->resultId);
    words->insert(words->end(), inst->operands.begin(), inst->operands.end());
    return true;
}

// Builds a temporary instruction and hands it to the overload above, so the length check and the
// word layout exist in one place.
bool SpvWriter::writeInst(spv::Op op, Id resultId, Id resultTypeId, u32 operandCount, const u32* operands)
{
    SpvInst inst;
    inst.opCode = op;
    // Zero is not a valid SPIR-V id, so here it means the instruction has no such field. OpLabel
    // passes a result without a type, and OpMemoryModel passes neither.
    inst.flags = (resultTypeId ? M::SpvInstFlagHasType : 0) | (resultId ? M::SpvInstFlagHasResult : 0);
    inst.typeId = resultTypeId;
    inst.resultId = resultId;
    inst.operands.assign(operands, operands + operandCount);
    return writeInst(&inst);
}

// Stops at the first instruction that cannot be written; the words of those before it stay in the
// output.
bool SpvWriter::writeInsts(const SpvVector<SpvInst>& insts)
{
    for (const SpvInst& inst : insts)
        if (!writeInst(&inst))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

bool SpvWriter::writeModule()
{
    // SPIR-V prescribes this order of sections. markDefinitions writes nothing but has to run
    // first: names and decorations come before the declarations and functions they refer to, so
    // the set of defined ids must be known in advance. The chain stops at the first step that
    // fails.
    return markDefinitions() && writeHeader() && writeModulePreamble() && writeEntryPoints() &&
           writeDebugInsts() && writeAnnotations() && writeGlobals() && writeFunctions();
}

// The ids the output will define: the extended-instruction sets and strings, the declarations
// writeGlobals lists, and what the listed functions hold. Passes can leave records behind
// whose definition is gone (an emptied instruction's result); naming or decorating those
// would name an id the module does not define.
bool SpvWriter::markDefinitions()
{
    // One flag per id slot, all cleared. Ids past the end are ignored by mark and count as
    // undefined in isDefined.
    defined.assign(module->idData.size(), 0);
    auto mark = [&](Id id) {
        if (id < defined.size())
            defined[id] = 1;
    };
    // Fills order with the types, constants and module-scope variables, so it must come before the
    // loop that marks them.
    if (!listDeclarations())
        return false;
    for (Id id : order)
        mark(id);
    // Import sets and strings are not part of order, as listDeclarations passes over them, so they
    // are marked here. Slot 0 is skipped because no instruction can define id 0.
    for (Id id = 1; id < module->idData.size(); ++id)
        if (record(id, M::SpvIdTypeExtInstSet) || record(id, M::SpvIdTypeString))
            mark(id);
    // Walks what writeFunctions will emit. An entry that is not a function, or a block id that is
    // not a block, is merely skipped here; writeFunction and writeFunctionBlocks report it as a
    // failure later.
    for (Id func : module->functions) {
        const SpvModule::SpvIdData* f = module->getSpvDataForID(func);
        if (!f || (f->type != M::SpvIdTypeFunc && f->type != M::SpvIdTypeEntryPoint))
            continue;
        mark(func);
        for (Id param : f->funcDef().params)
            mark(param);
        for (Id var : f->funcDef().localVars)
            mark(var);
        for (Id block : f->funcDef().blocks) {
            const SpvModule::SpvIdData* b = record(block, M::SpvIdTypeBlock);
            if (!b)
                continue;
            mark(block);
            // Results are taken from the instructions still in the block, not from the id records.
            // A record whose instruction no longer carries a result therefore stays unmarked and
            // gets no name or decoration.
            for (const SpvInst& inst : b->blockDef().insts)
                if (inst.flags & M::SpvInstFlagHasResult)
                    mark(inst.resultId);
        }
    }
    return true;
}

bool SpvWriter::isDefined(Id id) const
{
    return id < defined.size() && defined[id];
}

bool SpvWriter::writeHeader()
{
    // The five header words come in the order SPIR-V fixes: magic number, version, generator, id
    // bound, schema.
    words->push_back(spv::MagicNumber);
    words->push_back(module->version);
    words->push_back(kGenerator);
    // The bound must be greater than every id in use. Records are indexed by id, so the table size
    // serves: with 10 slots the highest id is 9.
    words->push_back(static_cast<u32>(module->idData.size()));
    // The schema word is reserved and has to be zero.
    words->push_back(0);
    return true;
}

bool SpvWriter::writeModulePreamble()
{
    // Capabilities, extensions, imports and then the memory model is the order SPIR-V requires;
    // the memory model instruction appears exactly once.
    if (!writeCapabilities() || !writeSPVExtensions() || !writeExtInstImports())
        return false;
    u32 operands[] = {static_cast<u32>(module->addressingModel), static_cast<u32>(module->memoryModel)};
    return writeInst(spv::Op::OpMemoryModel, 0, 0, 2, operands);
}

bool SpvWriter::writeCapabilities()
{
    for (spv::Capability capability : module->capabilities) {
        u32 word = static_cast<u32>(capability);
        if (!writeInst(spv::Op::OpCapability, 0, 0, 1, &word))
            return false;
    }
    return true;
}

bool SpvWriter::writeSPVExtensions()
{
    for (const std::string& name : module->spvExtensions) {
        SpvInst inst;
        inst.opCode = spv::Op::OpExtension;
        addOperand(&inst, name);
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

bool SpvWriter::writeExtInstImports()
{
    // There is no separate list of imports, so the id table is scanned and the imports come out in
    // ascending id order.
    for (Id id = 1; id < module->idData.size(); ++id) {
        const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeExtInstSet);
        if (!data)
            continue;
        SpvInst inst;
        inst.opCode = spv::Op::OpExtInstImport;
        inst.flags = M::SpvInstFlagHasResult;
        inst.resultId = id;
        // The record keeps which set it is as an enumerator, and the name is looked up from that.
        // The id stays the same, so OpExtInst instructions that refer to it still match.
        addOperand(&inst, SpvModule::getExtInstSetName(data->extInstSetType));
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

bool SpvWriter::writeEntryPoints()
{
    // All OpEntryPoint instructions must come before the first OpExecutionMode, hence two passes
    // over the list. The first pass also checks the records the second one uses.
    return writeEntryPointDeclarations() && writeExecutionModes();
}

bool SpvWriter::writeEntryPointDeclarations()
{
    for (Id id : module->entryPoints) {
        const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeEntryPoint);
        if (!data)
            return fail("entry point list names an id that is not an entry point");
        const SpvModule::SpvEntryPointDesc& ep = data->entryPointDef();
        SpvInst inst;
        inst.opCode = spv::Op::OpEntryPoint;
        // The operands are the execution model, the function id, the name and then the interface
        // ids. The name fills whole words, so the ids after it start on a word of their own:
        // "main" with two interface variables gives 1 + 1 + 2 + 2 = 6 operands and a word count of
        // 7.
        addOperand(&inst, static_cast<u32>(ep.executionModel));
        addOperand(&inst, id);
        addOperand(&inst, ep.name);
        // The interface ids are written: without them the entry point would no longer declare
        // the inputs and outputs it uses, and the module would be invalid.
        for (Id var : ep.interface) {
            if (!record(var, M::SpvIdTypeVar))
                return fail("entry point interface names an id that is not a variable");
            addOperand(&inst, var);
        }
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

bool SpvWriter::writeExecutionModes()
{
    for (Id id : module->entryPoints) {
        // Used without a null test because writeEntryPointDeclarations has already failed on any
        // listed id that is not an entry point. Keep that order if these passes are ever called
        // separately.
        const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeEntryPoint);
        // Each mode becomes an instruction of its own, with its literals after the mode number. A
        // LocalSize of 8, 8, 1 gives five operands: the entry point id, the mode, 8, 8 and 1.
        for (const auto& mode : data->entryPointDef().exeModes) {
            SpvInst inst;
            inst.opCode = spv::Op::OpExecutionMode;
            addOperand(&inst, id);
            addOperand(&inst, static_cast<u32>(mode.first));
            addOperands(&inst, mode.second);
            if (!writeInst(&inst))
                return false;
        }
    }
    return true;
}

bool SpvWriter::writeDebugInsts()
{
    // Strings and source information form the first group of debug instructions in SPIR-V, and
    // names may only follow once that group is finished.
    if (!writeSourceExtensions() || !writeStrings())
        return false;
    // Only the language and its version are written; the optional file and source text operands of
    // OpSource are left out.
    u32 source[] = {static_cast<u32>(module->sourceLanguage), module->sourceVersion};
    return writeInst(spv::Op::OpSource, 0, 0, 2, source) && writeNames();
}

bool SpvWriter::writeSourceExtensions()
{
    for (const std::string& name : module->sourceExtensions) {
        SpvInst inst;
        inst.opCode = spv::Op::OpSourceExtension;
        addOperand(&inst, name);
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

bool SpvWriter::writeStrings()
{
    for (Id id = 1; id < module->idData.size(); ++id) {
        const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeString);
        if (!data)
            continue;
        SpvInst inst;
        inst.opCode = spv::Op::OpString;
        inst.flags = M::SpvInstFlagHasResult;
        inst.resultId = id;
        addOperand(&inst, data->stringValue());
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

// Only ids the output defines get names and decorations (forward slots, decoration groups,
// which the reader has already expanded, and records whose definition a pass removed do not).
// The names the reader made up for ids and members without one are not written either: they
// carry nothing a reader would not make again, and an OpName on some results (16-bit values
// in a module without 16-bit arithmetic) makes the module invalid.
bool SpvWriter::writeNames()
{
    for (Id id = 1; id < module->idData.size(); ++id) {
        const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
        if (!data || !isDefined(id))
            continue;
        if (!data->name.empty() && !SpvModule::isMadeName(*data)) {
            SpvInst inst;
            inst.opCode = spv::Op::OpName;
            addOperand(&inst, id);
            addOperand(&inst, data->name);
            if (!writeInst(&inst))
                return false;
        }
        // Structs are the only types with member names, so the rest of the loop is for them alone.
        if (data->type != M::SpvIdTypeType || data->typeDef().type != M::SpvTypeClassStruct)
            continue;
        const SpvVector<std::string>& members = data->typeDef().memberNames;
        // The position in the list is the member index that gets written, so skipped entries must
        // not shift it: names "pos", "" and "uv" produce entries for members 0 and 2.
        for (u32 member = 0; member < members.size(); ++member) {
            if (members[member].empty() || SpvModule::isMadeMemberName(*data, member))
                continue;
            SpvInst inst;
            inst.opCode = spv::Op::OpMemberName;
            addOperand(&inst, id);
            addOperand(&inst, member);
            addOperand(&inst, members[member]);
            if (!writeInst(&inst))
                return false;
        }
    }
    return true;
}

bool SpvWriter::decorationKeepsOperands(spv::Decoration decoration)
{
    // The numbers are SPIR-V decoration values whose stored operand words are written after the
    // decoration. Any other decoration is written as its number alone, even if words are stored
    // with it, so a decoration that takes operands has to be added here before it can be written
    // in full.
    switch (static_cast<u32>(decoration)) {
    case 1: case 6: case 7: case 11: case 29: case 30: case 31: case 32: case 33: case 34: case 35:
    case 36: case 38: case 39: case 40: case 41: case 43:
        return true;
    default:
        return false;
    }
}

bool SpvWriter::decorationLosesOperands(spv::Decoration decoration)
{
    // writeDecorationList asks this first and fails the whole write for these three, so they never
    // reach the choice between keeping and dropping operands.
    switch (decoration) {
    case spv::Decoration::XfbStride:
    case spv::Decoration::Alignment:
    case spv::Decoration::MaxByteOffset:
        return true;
    default:
        return false;
    }
}

bool SpvWriter::writeDecorationList(Id id, const u32* member, const SpvModule::SpvDecorations& decorations)
{
    // Serves both ids and struct members. The member is passed by pointer so that index 0 differs
    // from no member at all: null gives OpDecorate with the id and the decoration, while a pointer
    // to 0 gives OpMemberDecorate with the id, 0 and the decoration.
    for (const auto& entry : decorations) {
        // Written bare, these would be malformed instructions; the module no longer knows their
        // operand, so the module cannot be written faithfully.
        if (decorationLosesOperands(entry.first))
            return fail("decoration " + std::to_string(static_cast<u32>(entry.first)) +
                        " lost its operand and cannot be written");
        SpvInst inst;
        inst.opCode = member ? spv::Op::OpMemberDecorate : spv::Op::OpDecorate;
        addOperand(&inst, id);
        if (member)
            addOperand(&inst, *member);
        addOperand(&inst, static_cast<u32>(entry.first));
        if (decorationKeepsOperands(entry.first))
            addOperands(&inst, entry.second);
        if (!writeInst(&inst))
            return false;
    }
    return true;
}

bool SpvWriter::writeAnnotations()
{
    return writeDecorations();
}

bool SpvWriter::writeDecorations()
{
    for (Id id = 1; id < module->idData.size(); ++id) {
        const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
        if (!data || !isDefined(id))
            continue;
        // A SpecId only belongs on a constant still written as a scalar OpSpec* form; after
        // specialisation the constant is ordinary and the decoration would make it invalid.
        bool specScalar = data->type == M::SpvIdTypeConst && data->constDef().type == M::SpvConstClassScalar &&
                          (data->constDef().flags & 1);
        // The copy is made only when there is a SpecId to remove. A composite constant loses it
        // even if its specialisation bit is set, because SPIR-V allows SpecId on scalars only; a
        // boolean counts as a scalar and keeps it.
        if (!specScalar && data->decorations.count(spv::Decoration::SpecId)) {
            // Works on a copy, so that writing leaves the module's own decorations as they were.
            SpvModule::SpvDecorations kept = data->decorations;
            kept.erase(spv::Decoration::SpecId);
            if (!writeDecorationList(id, nullptr, kept))
                return false;
        } else if (!writeDecorationList(id, nullptr, data->decorations)) {
            return false;
        }
        if (data->type != M::SpvIdTypeType || data->typeDef().type != M::SpvTypeClassStruct)
            continue;
        // Member decorations are stored by member index, so an empty entry writes nothing but
        // still holds its place.
        const SpvVector<SpvModule::SpvDecorations>& members = data->typeDef().memberDecorations;
        for (u32 member = 0; member < members.size(); ++member)
            if (!writeDecorationList(id, &member, members[member]))
                return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Globals

bool SpvWriter::listType(Id id, u32 depth)
{
    const SpvModule::SpvIdData* data = typeRecord(id);
    if (!data)
        return fail("declaration names " + std::to_string(id) + " as a type, which it is not");
    // Already in order, so a type shared by several others is declared once. The states are 0 for
    // not visited, 1 for being visited and 2 for listed, and listConst uses the same table.
    if (state[id] == 2)
        return true;
    // Meeting a type that is still being visited means a cycle: if 5 contains 7 and 7 contains 5,
    // the second visit to 5 finds state 1. Pointers are followed like any other type, so a struct
    // that reaches itself through a pointer fails here too.
    if (state[id] == 1 || depth > kMaxListDepth)
        return fail("type " + std::to_string(id) + " depends on itself or nests too deeply");
    // Has to be set before the recursion, or a cycle would go unnoticed until the depth limit.
    state[id] = 1;
    for (Id sub : data->typeDef().subTypeId)
        if (!listType(sub, depth + 1))
            return false;
    // An array's length is a constant with its own declaration and is not among the sub types, so
    // it is listed separately. For array 8 of float 6 with length constant 9 of type 7, the order
    // becomes 6, 7, 9, 8.
    if (data->typeDef().type == M::SpvTypeClassArray && !listConst(data->typeDef().sizeId, depth + 1))
        return false;
    state[id] = 2;
    // Appended after everything it depends on, which is what puts each declaration ahead of its
    // users.
    order.push_back(id);
    return true;
}

bool SpvWriter::listConst(Id id, u32 depth)
{
    const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeConst);
    if (!data)
        return fail("declaration names " + std::to_string(id) + " as a constant, which it is not");
    if (state[id] == 2)
        return true;
    if (state[id] == 1 || depth > kMaxListDepth)
        return fail("constant " + std::to_string(id) + " depends on itself or nests too deeply");
    state[id] = 1;
    // The constant's type is a result type operand and must already be declared when the constant
    // is written.
    if (!listType(data->constDef().typeId, depth + 1))
        return false;
    // For a composite the data words are ids of other constants. For a scalar they are literal
    // bits and must not be followed as ids.
    if (data->constDef().type == M::SpvConstClassComposite)
        for (Id constituent : data->constDef().data)
            if (!listConst(constituent, depth + 1))
                return false;
    // Here data[0] is the operation and the words after it mix ids with literals. The kinds list
    // runs parallel to data and tells them apart; following a literal index of 2 as if it were an
    // id would list or reject an unrelated record 2.
    if (data->constDef().type == M::SpvConstClassCalculated) {
        std::vector<u32> kinds;
        if (!SpvModule::getCalculatedConstKinds(data->constDef().data, &kinds))
            return fail("constant " + std::to_string(id) + " has an operation that cannot be written");
        // Begins at 1 to step over the operation word itself.
        for (size_t i = 1; i < kinds.size(); ++i)
            if ((kinds[i] & M::OperandConst) && !listConst(data->constDef().data[i], depth + 1))
                return false;
    }
    state[id] = 2;
    order.push_back(id);
    return true;
}

// Every type, constant and module-scope variable, each after everything it names, otherwise
// by id.
bool SpvWriter::listDeclarations()
{
    // Both lists are rebuilt from scratch, so the function can run more than once for the same
    // module.
    state.assign(module->idData.size(), 0);
    order.clear();
    for (Id id = 1; id < module->idData.size(); ++id) {
        const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
        if (!data)
            continue;
        switch (data->type) {
        case M::SpvIdTypeType:
            if (!listType(id, 0))
                return false;
            break;
        case M::SpvIdTypeConst:
            if (!listConst(id, 0))
                return false;
            break;
        case M::SpvIdTypeVar:
            // A non-zero funcId marks a function's local variable, which writeFunctionBlocks
            // places in the first block instead.
            if (data->varDef().funcId != 0)
                break;
            if (!listType(data->varDef().typeId, 0))
                return false;
            // Zero means there is no initialiser. Anything else must be a constant, and listConst
            // fails if it is not.
            if (data->varDef().initialiserId && !listConst(data->varDef().initialiserId, 0))
                return false;
            if (state[id] == 0) {
                state[id] = 2;
                order.push_back(id);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool SpvWriter::writeGlobals()
{
    // Listed again from the module, so this section does not rely on what an earlier step left
    // behind. The steps in between only read the module, so the order equals the one
    // markDefinitions used.
    if (!listDeclarations())
        return false;
    for (Id id : order) {
        const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
        // order holds only types, constants and module-scope variables, so whatever is neither of
        // the first two is a variable.
        bool ok = data->type == M::SpvIdTypeType ? writeType(id)
                  : data->type == M::SpvIdTypeConst ? writeConst(id)
                                                     : writeVar(id);
        if (!ok)
            return false;
    }
    return true;
}

bool SpvWriter::writeType(Id id)
{
    const SpvModule::SpvIdData* data = typeRecord(id);
    if (!data)
        return fail("not a type");
    const SpvModule::SpvTypeDesc& t = data->typeDef();
    // Returns 0 for a missing component. The cases that use it test needSubs first, and && keeps
    // sub from being evaluated when that test fails, so the 0 never reaches the output.
    auto sub = [&](size_t i) { return i < t.subTypeId.size() ? t.subTypeId[i] : 0; };
    auto needSubs = [&](size_t n) {
        return t.subTypeId.size() >= n ? true : fail("type " + std::to_string(id) + " lacks a component type");
    };
    switch (t.type) {
    case M::SpvTypeClassVoid:
        return writeInst(spv::Op::OpTypeVoid, id, 0, {});
    case M::SpvTypeClassBool:
        return writeInst(spv::Op::OpTypeBool, id, 0, {});
    case M::SpvTypeClassSampler:
        return writeInst(spv::Op::OpTypeSampler, id, 0, {});
    case M::SpvTypeClassInt:
        // The masked flag is written directly as the signedness operand, where SPIR-V accepts only
        // 0 or 1, so SpvTypeFlagSigned has to remain the lowest bit.
        return writeInst(spv::Op::OpTypeInt, id, 0, {t.size, t.flags & M::SpvTypeFlagSigned});
    case M::SpvTypeClassFloat:
        return writeInst(spv::Op::OpTypeFloat, id, 0, {t.size});
    case M::SpvTypeClassVector:
        // The size field depends on the class: a bit width for integers and floats, the component
        // count for a vector and the column count for a matrix.
        return needSubs(1) && writeInst(spv::Op::OpTypeVector, id, 0, {sub(0), t.size});
    case M::SpvTypeClassMatrix:
        return needSubs(1) && writeInst(spv::Op::OpTypeMatrix, id, 0, {sub(0), t.size});
    case M::SpvTypeClassArray: {
        // The value is fetched only to check that the length resolves to an integer. What gets
        // written is the id of the constant, not the number.
        u32 length = 0;
        if (!module->getConstInt(t.sizeId, &length))
            return fail("array length of type " + std::to_string(id) + " is not an integer constant");
        return needSubs(1) && writeInst(spv::Op::OpTypeArray, id, 0, {sub(0), t.sizeId});
    }
    case M::SpvTypeClassRuntimeArray:
        return needSubs(1) && writeInst(spv::Op::OpTypeRuntimeArray, id, 0, {sub(0)});
    case M::SpvTypeClassStruct:
        // A struct without members is valid SPIR-V, so an empty list is accepted here, unlike in
        // the cases that call needSubs.
        return writeInst(spv::Op::OpTypeStruct, id, 0, t.subTypeId);
    case M::SpvTypeClassImage:
        // The format the module keeps is written: a storage image declared with a format reads
        // differently (and needs another capability) when its format becomes Unknown.
        return needSubs(1) &&
               writeInst(spv::Op::OpTypeImage, id, 0,
                         {sub(0), static_cast<u32>(t.image_dim), (t.flags & M::SpvTypeFlagDepthImage) ? 1u : 0u,
                          (t.flags & M::SpvTypeFlagArrayed) ? 1u : 0u,
                          (t.flags & M::SpvTypeFlagMultiSampledContent) ? 1u : 0u, t.sampled,
                          static_cast<u32>(t.imageFormat)});
    case M::SpvTypeClassSampledImage:
        return needSubs(1) && writeInst(spv::Op::OpTypeSampledImage, id, 0, {sub(0)});
    case M::SpvTypeClassPointer:
        return needSubs(1) && writeInst(spv::Op::OpTypePointer, id, 0, {static_cast<u32>(t.storage), sub(0)});
    case M::SpvTypeClassFunction:
        // The first sub type is the return type and the rest are the parameter types, so even a
        // function without parameters has one entry.
        return needSubs(1) && writeInst(spv::Op::OpTypeFunction, id, 0, t.subTypeId);
    default:
        return fail("type " + std::to_string(id) + " is of a class that cannot be written");
    }
}

bool SpvWriter::writeConst(Id id)
{
    const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeConst);
    if (!data)
        return fail("not a constant");
    const SpvModule::SpvConstDesc& c = data->constDef();
    const SpvModule::SpvIdData* type = typeRecord(c.typeId);
    if (!type)
        return fail("constant " + std::to_string(id) + " has no type");
    // The lowest flag bit marks a specialisation constant and selects the OpSpec form.
    // writeDecorations tests the same bit to decide on SpecId, so the two must stay in step.
    bool spec = (c.flags & 1) != 0;
    switch (c.type) {
    case M::SpvConstClassScalar:
        // SPIR-V puts a boolean's value in the opcode and gives it no literal, so it is handled
        // before the size check below.
        if (type->typeDef().type == M::SpvTypeClassBool) {
            if (c.data.empty())
                return fail("boolean constant " + std::to_string(id) + " has no value");
            bool isTrue = c.data[0] != 0;
            spv::Op op = isTrue ? (spec ? spv::Op::OpSpecConstantTrue : spv::Op::OpConstantTrue)
                                : (spec ? spv::Op::OpSpecConstantFalse : spv::Op::OpConstantFalse);
            return writeInst(op, id, c.typeId, {});
        }
        // The literal must take exactly as many words as its type needs, for instance two for a
        // 64-bit number, because a reader derives the literal's width from the type.
        if (c.data.size() != type->typeDef().const_size || c.data.empty())
            return fail("scalar constant " + std::to_string(id) + " does not fit its type");
        return writeInst(spec ? spv::Op::OpSpecConstant : spv::Op::OpConstant, id, c.typeId, c.data);
    case M::SpvConstClassComposite:
        return writeInst(spec ? spv::Op::OpSpecConstantComposite : spv::Op::OpConstantComposite, id, c.typeId,
                         c.data);
    case M::SpvConstClassSampler:
        // The operands are the addressing mode, the normalised-coordinates parameter and the
        // filter mode, all of them required.
        if (c.data.size() != 3)
            return fail("sampler constant " + std::to_string(id) + " needs three operands");
        return writeInst(spv::Op::OpConstantSampler, id, c.typeId, c.data);
    case M::SpvConstClassNull:
        return writeInst(spv::Op::OpConstantNull, id, c.typeId, {});
    case M::SpvConstClassUndef:
        return writeInst(spv::Op::OpUndef, id, c.typeId, {});
    case M::SpvConstClassCalculated:
        // Written back as read (the operation, then its operands), so that a module the
        // reader accepts writes back whole before its constants are finalised.
        return writeInst(spv::Op::OpSpecConstantOp, id, c.typeId, c.data);
    default:
        return fail("constant " + std::to_string(id) + " is of a class that cannot be written");
    }
}

bool SpvWriter::writeVar(Id id)
{
    // Used for module-scope variables and for function locals alike. The type id names the pointer
    // type, not the type of the stored value.
    const SpvModule::SpvIdData* data = record(id, M::SpvIdTypeVar);
    if (!data)
        return fail("not a variable");
    const SpvModule::SpvVarDesc& v = data->varDef();
    if (!typeRecord(v.typeId))
        return fail("variable " + std::to_string(id) + " has no type");
    std::vector<u32> operands = {static_cast<u32>(v.storage)};
    if (v.initialiserId)
        operands.push_back(v.initialiserId);
    return writeInst(spv::Op::OpVariable, id, v.typeId, operands);
}

// ---------------------------------------------------------------------------------------------
// Functions

static const SpvModule::SpvIdData* functionRecord(const SpvModule* module, Id id)
{
    // An entry point is a function whose record has a kind of its own, so both kinds are accepted;
    // record() would match just one of them.
    const SpvModule::SpvIdData* data = module->getSpvDataForID(id);
    return data && (data->type == M::SpvIdTypeFunc || data->type == M::SpvIdTypeEntryPoint) ? data : nullptr;
}

bool SpvWriter::writeFunctions()
{
    for (Id id : module->functions)
        if (!writeFunction(id))
            return false;
    return true;
}

bool SpvWriter::writeFunction(Id id)
{
    const SpvModule::SpvIdData* data = functionRecord(module, id);
    if (!data)
        return fail("function list names " + std::to_string(id) + ", which is not a function");
    const SpvModule::SpvIdData* type = typeRecord(data->funcDef().typeId);
    if (!type || type->typeDef().type != M::SpvTypeClassFunction || type->typeDef().subTypeId.empty())
        return fail("function " + std::to_string(id) + " has no function type");
    // The result type of OpFunction is the return type, while the function type itself is an
    // operand. If type 3 is a function returning type 2, the instruction carries 2 as its type and
    // 3 as its last operand.
    if (!writeInst(spv::Op::OpFunction, id, type->typeDef().subTypeId[0],
                   {static_cast<u32>(data->funcDef().control), data->funcDef().typeId}))
        return false;
    // Parameters must follow OpFunction directly, ahead of the first label.
    if (!writeFunctionParams(id) || !writeFunctionBlocks(id))
        return false;
    return writeInst(spv::Op::OpFunctionEnd, 0, 0, {});
}

bool SpvWriter::writeFunctionParams(Id id)
{
    // The lookup is not tested because writeFunction has already checked the id; call this only
    // after that check, and the same goes for writeFunctionBlocks.
    for (Id param : functionRecord(module, id)->funcDef().params) {
        const SpvModule::SpvIdData* data = record(param, M::SpvIdTypeArg);
        if (!data)
            return fail("parameter " + std::to_string(param) + " is not a parameter");
        if (!writeInst(spv::Op::OpFunctionParameter, param, data->argDef().typeId, {}))
            return false;
    }
    return true;
}

bool SpvWriter::writeFunctionBlocks(Id id)
{
    const SpvModule::SpvFuncDesc& f = functionRecord(module, id)->funcDef();
    for (size_t i = 0; i < f.blocks.size(); ++i) {
        const SpvModule::SpvIdData* block = record(f.blocks[i], M::SpvIdTypeBlock);
        if (!block)
            return fail("block " + std::to_string(f.blocks[i]) + " is not a block");
        // A block's id is the result id of its label, which is how branches name it.
        if (!writeInst(spv::Op::OpLabel, f.blocks[i], 0, {}))
            return false;
        // SPIR-V wants function variables at the start of the first block. They are kept in the
        // function's own list, so they are put in right after the first label.
        if (i == 0)
            for (Id var : f.localVars)
                if (!writeVar(var))
                    return false;
        // The label and the variables have been written by now, so the block's list must not
        // contain them again. It does have to end with the terminator, since nothing here adds
        // one.
        if (!writeInsts(block->blockDef().insts))
            return false;
    }
    return true;
}
