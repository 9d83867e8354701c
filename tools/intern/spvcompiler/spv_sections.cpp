// SpvModule: the sections before the declarations (source extensions, capabilities,
// extensions, extended-instruction-set imports, memory model, entry points, execution modes,
// debug names, annotations), OpLine handling, the decoration helpers the passes reuse, and
// the decoders whose texts the back-end metadata carries.
#include "spv_module.h"

#include <string>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// ---------------------------------------------------------------------------------------------
// Shared checks of the reader

SpvModule::SpvIdData* SpvModule::idRecord(Id id, getOrAddIdDataMode mode)
{
    // Id 0 never names anything, and idBound is exclusive: with a bound of 10, ids 1 to 9 pass and
    // 10 is refused. The check comes before the resize below, so a huge id in the input cannot
    // make the table grow past the bound.
    if (id == 0 || id >= idBound) {
        fail("id " + std::to_string(id) + " outside the id bound");
        return nullptr;
    }
    // The table covers the ids met so far; geometric growth keeps this amortised.
    if (id >= idData.size())
        idData.resize(size_t(id) + 1, nullptr);
    SpvIdData* data = getOrAddIdData(id, mode);
    // A null result means the mode could not be met. In create mode the id was already taken; in
    // the other modes nothing was there to return. The message is chosen to match.
    if (!data)
        fail("id " + std::to_string(id) + (mode == getOrAddIdDataCreate ? " already has a record" : " has no record"));
    return data;
}

// Claims an id as the result of a definition. Names, decorations and entry point interfaces may
// mention an id before it is defined, and idRecord then leaves a forward record for it. The
// definition takes over that same record, so whatever was attached earlier stays with the id. A
// record of another kind means the id was defined before, and the module fails.
SpvModule::SpvIdData* SpvModule::defineId(Id id, SpvIdType kind, const char* what)
{
    SpvIdData* data = idRecord(id, getOrAddIdDataGetOrCreate);
    if (!data)
        return nullptr;
    if (data->type != SpvIdTypeForward) {
        fail(std::string(what) + ": result id " + std::to_string(id) + " is already defined");
        return nullptr;
    }
    // Only the kind changes here; the caller fills in the part of the record that belongs to that
    // kind.
    data->type = kind;
    return data;
}

// Looks up a type that must already be defined. Unlike defineId it never creates a record, so a
// forward reference fails here. `what` names the instruction for the message.
SpvModule::SpvIdData* SpvModule::typeRecord(Id id, const char* what)
{
    SpvIdData* data = getSpvDataForID(id);
    if (id == 0 || id >= idData.size() || !data || data->type != SpvIdTypeType) {
        fail(std::string(what) + ": id " + std::to_string(id) + " is not a type");
        return nullptr;
    }
    return data;
}

// Reads the literal string of `inst` starting at operand `first`; `wordsUsed` receives the
// words it occupies, (length + 4) / 4, clipped to the operands present.
bool SpvModule::readStringOperand(const SpvInst& inst, u32 first, std::string* text, u32* wordsUsed)
{
    // `first` equal to the operand count passes: avail is then 0 and wordsUsed becomes 0. Only a
    // start beyond the end fails, which also keeps the subtraction below from wrapping.
    if (first > inst.operands.size())
        return fail("literal string missing");
    size_t avail = inst.operands.size() - first;
    *text = readLiteralString(inst.operands.data() + first, avail);
    // The +4 makes room for the terminating zero byte. "abc" gives (3 + 4) / 4 = 1 word, while
    // "main" gives (4 + 4) / 4 = 2, because its zero no longer fits in the first word.
    size_t used = (text->size() + 4) / 4;
    if (wordsUsed)
        *wordsUsed = static_cast<u32>(used < avail ? used : avail);
    return true;
}

// The string operand at 0 of `inst`, appended to `list`.
bool SpvModule::appendStringOperand(const SpvInst& inst, std::vector<std::string>* list)
{
    // Reads into a local first, so `list` gains no entry when the operand is missing.
    std::string text;
    if (!readStringOperand(inst, 0, &text, nullptr))
        return false;
    list->push_back(std::move(text));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Preamble

bool SpvModule::readSourceExtensionInsts()
{
    // `any` starts false and is tested only after readWhile has returned, so the result is true
    // only if the run succeeded and `any` was set. The other section readers follow the same
    // pattern: false can mean either a failure or an absent section.
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpSourceExtension); },
                     [&](const SpvInst& inst) { return appendStringOperand(inst, &sourceExtensions); }, any) &&
           any;
}

bool SpvModule::readCapabilityInsts()
{
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpCapability); },
                     [&](const SpvInst& inst) {
                         capabilities.push_back(static_cast<spv::Capability>(inst.operands[0]));
                         return true;
                     },
                     any) &&
           any;
}

bool SpvModule::readSpvExtensionInsts()
{
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpExtension); },
                     [&](const SpvInst& inst) { return appendStringOperand(inst, &spvExtensions); }, any) &&
           any;
}

bool SpvModule::readExtInstImportInsts()
{
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpExtInstImport); },
                     [&](const SpvInst& inst) {
                         std::string name;
                         if (!readStringOperand(inst, 0, &name, nullptr))
                             return false;
                         // The name is read before the id is claimed, so a missing string leaves
                         // the id undefined.
                         SpvIdData* data = defineId(inst.resultId, SpvIdTypeExtInstSet, "OpExtInstImport");
                         if (!data)
                             return false;
                         // The kind of set is kept twice: on the id's record, where an instruction
                         // naming the set can find it, and in the module-wide list, in import
                         // order and with repeats kept.
                         data->extInstSetType = getExtInstSetType(name);
                         extInstSets.push_back(data->extInstSetType);
                         return true;
                     },
                     any) &&
           any;
}

bool SpvModule::readMemoryModelInst()
{
    SpvInst inst;
    // The memory model is mandatory, so its absence is an error here rather than an empty section.
    if (!readExpected(spv::Op::OpMemoryModel, "OpMemoryModel missing", &inst))
        return false;
    addressingModel = static_cast<spv::AddressingModel>(inst.operands[0]);
    memoryModel = static_cast<spv::MemoryModel>(inst.operands[1]);
    return true;
}

// Unlike the optional sections, this one needs at least one instruction. The test before the loop
// turns absence into a failure, and the loop then takes each entry point that follows directly.
bool SpvModule::readEntrypointInsts()
{
    if (!isNextInst(spv::Op::OpEntryPoint))
        return fail("OpEntryPoint missing");
    while (isNextInst(spv::Op::OpEntryPoint)) {
        SpvInst inst;
        if (!readInst(&inst))
            return false;
        std::string name;
        u32 nameWords = 0;
        // The operands are the execution model, the function id, the name and then the interface
        // ids. Reading the string from position 2 also proves that operands 0 and 1 exist, since a
        // shorter list fails here.
        if (!readStringOperand(inst, 2, &name, &nameWords))
            return false;
        // The interface ids start where the name ends. For "main", nameWords is 2, so they begin
        // at operand 4. Because nameWords is clipped to the operands present, the start can at
        // most equal the end, which gives an empty list.
        std::vector<Id> interface(inst.operands.begin() + 2 + nameWords, inst.operands.end());
        // The interface variables are defined further on in the module. Giving them forward
        // records now checks their range and leaves defineId something to claim later.
        for (Id var : interface)
            if (!idRecord(var, getOrAddIdDataGetOrCreate))
                return false;
        Id funcId = inst.operands[1];
        // The function id becomes an entry point record before its function is read. A second
        // OpEntryPoint for the same function finds a record that is no longer forward and is
        // refused.
        SpvIdData* data = defineId(funcId, SpvIdTypeEntryPoint, "OpEntryPoint");
        if (!data)
            return false;
        data->entryPointDef().executionModel = static_cast<spv::ExecutionModel>(inst.operands[0]);
        data->entryPointDef().exeModes.clear();
        data->entryPointDef().name = name;
        data->entryPointDef().funcDefined = false;
        data->entryPointDef().interface = std::move(interface);
        entryPoints.push_back(funcId);
    }
    return true;
}

bool SpvModule::readExecutionModeInsts()
{
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpExecutionMode); },
                     [&](const SpvInst& inst) { return readExecutionMode(inst); }, any) &&
           any;
}

// Stores one mode with its literal operands on the entry point it targets. The entry point must
// have been read already, so readEntrypointInsts has to run first.
bool SpvModule::readExecutionMode(const SpvInst& inst)
{
    // Both the target and the mode must be present. The subtractions of 2 from the operand count
    // further down depend on this check.
    if (inst.operands.size() < 2)
        return fail("OpExecutionMode: mode missing");
    Id target = inst.operands[0];
    SpvIdData* data = getSpvDataForID(target);
    if (!data || data->type != SpvIdTypeEntryPoint)
        return fail("OpExecutionMode: target is not an entry point");
    spv::ExecutionMode mode = static_cast<spv::ExecutionMode>(inst.operands[1]);
    // exeModes is keyed by mode, so accepting a repeat would silently replace the literals stored
    // first.
    if (data->entryPointDef().exeModes.count(mode))
        return fail("OpExecutionMode: mode repeated");
    // `keep` is the number of literal words the mode takes. Words beyond that are dropped when the
    // operands are stored.
    u32 keep = 0;
    switch (static_cast<u32>(mode)) {
    case 0: case 26: keep = 1; break;
    // LocalSize and LocalSizeHint carry three sizes, x, y and z, and decodeExecutionMode expects
    // all three.
    case 17: case 18: keep = 3; break;
    // 14-16 (DepthGreater, DepthLess, DepthUnchanged) are hints about the depth a shader writes.
    case 7: case 8: case 9: case 12: case 14: case 15: case 16: keep = 0; break;
    case 30: {
        std::string hint = readLiteralString(inst.operands.data() + 2, inst.operands.size() - 2);
        keep = static_cast<u32>((hint.size() + 3) / 4);
        break;
    }
    default:
        // Modes outside the list stop the module, even some that decodeExecutionMode has a name
        // for, such as 22 (Triangles).
        return fail("OpExecutionMode: mode not accepted");
    }
    if (inst.operands.size() - 2 < keep)
        return fail("OpExecutionMode: literal operands missing");
    // Copies exactly `keep` words from after the target and mode. LocalSize 8 8 1 stores {8, 8,
    // 1}, and a mode without literals stores an empty list but still counts as present.
    data->entryPointDef().exeModes[mode].assign(inst.operands.begin() + 2, inst.operands.begin() + 2 + keep);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Debug section

bool SpvModule::readDebugInsts()
{
    // The order is fixed: sources and strings come first, then names. An OpString that follows an
    // OpName is not taken by the first run, which has ended by then.
    bool any = false;
    return readWhile([&] { return isSourceOrStringInst(); },
                     [&](const SpvInst& inst) { return readSourceOrString(inst); }, any) &&
           readWhile([&] { return isOpNameOrOpMemberNameInst(); },
                     [&](const SpvInst& inst) { return readName(inst); }, any) &&
           any;
}

// Handles the instructions of the first half of the debug section. OpSourceContinued is accepted
// and dropped, and OpSource keeps just its language and version; any file or source text after
// them is ignored.
bool SpvModule::readSourceOrString(const SpvInst& inst)
{
    switch (inst.opCode) {
    case spv::Op::OpSourceContinued:
        break;
    case spv::Op::OpSource:
        sourceLanguage = static_cast<spv::SourceLanguage>(inst.operands[0]);
        sourceVersion = inst.operands[1];
        break;
    case spv::Op::OpSourceExtension:
        // Source extensions met here join the same list that readSourceExtensionInsts fills.
        return appendStringOperand(inst, &sourceExtensions);
    case spv::Op::OpString: {
        std::string text;
        if (!readStringOperand(inst, 0, &text, nullptr))
            return false;
        SpvIdData* data = defineId(inst.resultId, SpvIdTypeString, "OpString");
        if (!data)
            return false;
        data->stringValue() = std::move(text);
        break;
    }
    default:
        return fail("debug section: unexpected opcode");
    }
    return true;
}

bool SpvModule::readName(const SpvInst& inst)
{
    if (inst.operands.empty())
        return fail("OpName: target missing");
    // Names come before the definitions they describe, so the target usually gets a forward record
    // here, and defineId keeps the name when the id is defined.
    SpvIdData* data = idRecord(inst.operands[0], getOrAddIdDataGetOrCreate);
    if (!data)
        return false;
    std::string text;
    if (inst.opCode == spv::Op::OpName) {
        if (!readStringOperand(inst, 1, &text, nullptr))
            return false;
        setIdName(data, std::move(text));
    } else {
        // The operands are the struct id, the member index and the name. The count check makes
        // sure the index exists before it is used below.
        if (inst.operands.size() < 2 || !readStringOperand(inst, 2, &text, nullptr))
            return fail("OpMemberName: operands missing");
        if (!setIdMemberName(data, std::move(text), inst.operands[1]))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Names and decorations

void SpvModule::setIdName(SpvIdData* data, std::string text)
{
    // A later name for the same id replaces the earlier one; repeats are not an error.
    data->name = std::move(text);
}

// Members named or decorated before their struct is defined must fit in structs that the
// remaining input could still define: a struct of n members takes n + 2 words, so all such
// member slots together stay below the input's word count.
bool SpvModule::reserveForwardMembers(size_t current, u32 member)
{
    // Without input words the limit is 0, so every forward member is refused.
    size_t limit = words ? words->size() : 0;
    if (member >= limit)
        return fail("member index beyond any struct the module could hold");
    // Only growth is charged. On an empty list member 9 costs 10 slots, and member 4 afterwards
    // costs nothing because its slot already exists.
    if (size_t(member) + 1 > current) {
        forwardMemberSlots += size_t(member) + 1 - current;
        // Names and decorations keep separate lists per struct but draw on this one counter, hence
        // twice the word count. The total also stops many small forward ids, each within the
        // limit, from adding up to a huge allocation.
        if (forwardMemberSlots > 2 * uint64_t(limit))
            return fail("member index beyond any struct the module could hold");
    }
    return true;
}

// Names a member of a defined struct, or of an id not defined yet. For the latter the names wait
// in the type part of the forward record until the struct is defined.
bool SpvModule::setIdMemberName(SpvIdData* data, std::string text, u32 member)
{
    bool isStruct = data->type == SpvIdTypeType && data->typeDef().type == SpvTypeClassStruct;
    if (!(data->type == SpvIdTypeForward || (isStruct && data->typeDef().size > member)))
        return fail("member name on something that has no such member");
    SpvVector<std::string>& names = data->typeDef().memberNames;
    // A defined struct is already bounded by its member count, so the budget applies to forward
    // ids only.
    if (!isStruct && !reserveForwardMembers(names.size(), member))
        return false;
    // The list only grows. Members skipped over get empty names, which a later OpMemberName can
    // still fill.
    if (names.size() < size_t(member) + 1)
        names.resize(size_t(member) + 1);
    names[member] = std::move(text);
    return true;
}

// Stores a decoration in normalised form and returns false when a required operand is missing.
// Listed decorations keep their first operand, linkage keeps its name and type, and everything
// else stores a single 0 word whatever operands came with it. This lets getDecoration read any
// decoration but linkage as one value.
bool addDecoration(SpvModule::SpvDecorations& decorations, spv::Decoration decoration, const uint32_t* operands,
                   size_t count)
{
    // A null pointer counts as no operands, so a nonzero count can never lead to a read through
    // null.
    if (!operands)
        count = 0;
    static const uint32_t kNoOperand = 0;
    SpvInlineWords stored;
    switch (static_cast<uint32_t>(decoration)) {
    case 1: case 6: case 7: case 11: case 29: case 30: case 31: case 32: case 33: case 34:
    case 35: case 36: case 38: case 39: case 40: case 43:
        if (count == 0)
            return false;
        stored = SpvInlineWords(operands, operands + 1);
        break;
    case 41: {
        if (count == 0)
            return false;
        std::string name = readLiteralString(operands, count);
        // The name takes (length + 4) / 4 words with its zero byte. "main" takes 2, so at least 3
        // words are needed and 3 are stored: the name and the linkage type.
        size_t nameWords = (name.size() + 4) / 4;
        if (nameWords >= count)
            return false; // the linkage type must follow the name
        stored = SpvInlineWords(operands, operands + nameWords + 1);
        break;
    }
    default:
        stored = SpvInlineWords(&kNoOperand, &kNoOperand + 1);
        break;
    }
    // Decorating the same target twice with the same decoration keeps the later operands.
    decorations[decoration] = std::move(stored);
    return true;
}

// Null stands for no operands, as an empty vector does.
bool addDecoration(SpvModule::SpvDecorations& decorations, spv::Decoration decoration,
                   const std::vector<uint32_t>* operands)
{
    return operands ? addDecoration(decorations, decoration, operands->data(), operands->size())
                    : addDecoration(decorations, decoration, nullptr, 0);
}

bool SpvModule::setIdDecoration(SpvIdData* data, spv::Decoration decoration, const u32* operands, size_t count)
{
    if (!addDecoration(data->decorations, decoration, operands, count))
        return fail("decoration operand missing");
    return true;
}

// Follows the rules of setIdMemberName: the member must exist in a defined struct, or the id must
// still be undefined and within the forward budget.
bool SpvModule::setIdMemberDecoration(SpvIdData* data, spv::Decoration decoration, u32 member,
                                      const u32* operands, size_t count)
{
    bool isStruct = data->type == SpvIdTypeType && data->typeDef().type == SpvTypeClassStruct;
    if (!(data->type == SpvIdTypeForward || (isStruct && data->typeDef().size > member)))
        return fail("member decoration on something that has no such member");
    SpvVector<SpvDecorations>& decs = data->typeDef().memberDecorations;
    if (!isStruct && !reserveForwardMembers(decs.size(), member))
        return false;
    // Grown before the decoration is checked; members in between get empty decoration sets.
    if (decs.size() < size_t(member) + 1)
        decs.resize(size_t(member) + 1);
    if (!addDecoration(decs[member], decoration, operands, count))
        return fail("decoration operand missing");
    return true;
}

// Tests for a decoration and, when `value` is given, fetches its one word. With a null `value`
// only presence counts.
bool SpvModule::getDecoration(const SpvDecorations& decorations, spv::Decoration decoration, u32* value)
{
    auto it = decorations.find(decoration);
    if (it == decorations.end())
        return false;
    if (value) {
        // Linkage is stored as at least two words, so it is reported here as absent when a value
        // is asked for. The overload returning the operand list serves it instead.
        if (it->second.size() != 1)
            return false;
        *value = it->second[0];
    }
    return true;
}

bool SpvModule::getDecoration(const SpvDecorations& decorations, spv::Decoration decoration,
                              const SpvInlineWords** operands)
{
    auto it = decorations.find(decoration);
    if (it == decorations.end())
        return false;
    // The pointer leads into the decoration set itself, so it must not be used after that entry
    // has been replaced or removed.
    if (operands)
        *operands = &it->second;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Annotation section

bool SpvModule::readAnnotationInsts()
{
    bool any = false;
    return readWhile([&] { return isAnnotationInst(); },
                     [&](const SpvInst& inst) { return readAnnotation(inst); }, any) &&
           any;
}

// Attaches decorations to their targets, most of which are defined later in the module, so targets
// get forward records as needed. Any failure ends the section.
bool SpvModule::readAnnotation(const SpvInst& inst)
{
    const SpvWords& ops = inst.operands;
    switch (inst.opCode) {
    case spv::Op::OpDecorate: {
        if (ops.size() < 2)
            return fail("OpDecorate: operands missing");
        SpvIdData* target = idRecord(ops[0], getOrAddIdDataGetOrCreate);
        if (!target)
            return false;
        // The operands after the target and the decoration, read in place.
        if (!setIdDecoration(target, static_cast<spv::Decoration>(ops[1]), ops.data() + 2, ops.size() - 2))
            return false;
        break;
    }
    case spv::Op::OpMemberDecorate: {
        if (ops.size() < 3)
            return fail("OpMemberDecorate: operands missing");
        SpvIdData* target = idRecord(ops[0], getOrAddIdDataGetOrCreate);
        if (!target)
            return false;
        spv::Decoration decoration = static_cast<spv::Decoration>(ops[2]);
        static const u32 kNoOffset = 0; // an Offset without its operand stands for 0
        // Offset is among the decorations addDecoration refuses without an operand, so the
        // substitute 0 has to be supplied here.
        const bool noOffset = ops.size() == 3 && decoration == spv::Decoration::Offset;
        if (!setIdMemberDecoration(target, decoration, ops[1], noOffset ? &kNoOffset : ops.data() + 3,
                                   noOffset ? 1 : ops.size() - 3))
            return false;
        break;
    }
    case spv::Op::OpDecorationGroup:
        // The group's own OpDecorate instructions come before it and have already put their
        // decorations on its forward record. defineId keeps them and only marks the record as a
        // group.
        if (!defineId(inst.resultId, SpvIdTypeDecGroup, "OpDecorationGroup"))
            return false;
        break;
    case spv::Op::OpGroupDecorate:
    case spv::Op::OpGroupMemberDecorate: {
        if (ops.empty())
            return fail("group decoration: group missing");
        SpvIdData* group = getSpvDataForID(ops[0]);
        // The group must be defined by now; a forward id has no decorations that could be known to
        // be complete.
        if (!group || group->type != SpvIdTypeDecGroup)
            return fail("group decoration: first operand is not a decoration group");
        // Copy first: a group may name itself among its targets.
        SpvDecorations groupDecorations = group->decorations;
        bool member = inst.opCode == spv::Op::OpGroupMemberDecorate;
        // After the group id come pairs of struct id and member index. Five operands are the group
        // and two pairs, (5 - 1) % 2 = 0; four would leave a struct without its member. This check
        // is what allows the read of ops[i + 1] below.
        if (member && (ops.size() - 1) % 2 != 0)
            return fail("OpGroupMemberDecorate: target without member");
        for (size_t i = 1; i < ops.size(); i += member ? 2 : 1) {
            SpvIdData* target = idRecord(ops[i], getOrAddIdDataGetOrCreate);
            if (!target)
                return false;
            for (const auto& entry : groupDecorations) {
                // The stored words pass through addDecoration again and come out unchanged: a
                // placeholder 0 stays 0, and linkage still has its type after the name.
                bool ok = member ? setIdMemberDecoration(target, entry.first, ops[i + 1], entry.second.data(),
                                                         entry.second.size())
                                 : setIdDecoration(target, entry.first, entry.second.data(), entry.second.size());
                if (!ok)
                    return false;
            }
        }
        break;
    }
    case spv::Op::OpLine:
        break;
    default:
        return fail("annotation section: OpName, OpMemberName or OpString not accepted here");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// OpLine / OpNoLine: line information is read and dropped.

bool SpvModule::readOpLineInsts()
{
    // Line information may come in runs between other instructions; the whole run is consumed at
    // once.
    bool any = false;
    return readWhile([&] { return isNextInst(spv::Op::OpLine) || isNextInst(spv::Op::OpNoLine); },
                     [&](const SpvInst& inst) { return handleOpLineInst(inst); }, any) &&
           any;
}

bool SpvModule::handleOpLineInst(const SpvInst& inst)
{
    if (inst.opCode != spv::Op::OpLine && inst.opCode != spv::Op::OpNoLine)
        return fail("line information expected: OpLine or OpNoLine");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Decoders

void SpvModule::decodeSourceLanguage(u32 value, std::string& text)
{
    // Appends to `text` rather than replacing it, as the other decoders do. Languages count from
    // 1, hence value - 1: 2 gives "GLSL", while 0 and values above 4 give "Invalid".
    static const char* const names[] = {"ESSL", "GLSL", "OpenCL_C", "OpenCL_CPP"};
    text += value >= 1 && value <= 4 ? names[value - 1] : "Invalid";
}

void SpvModule::decodeExecutionModel(u32 value, std::string& text)
{
    // Models count from 0, so the value is the index itself: 4 gives "Fragment", and 7 or more
    // gives "Invalid".
    static const char* const names[] = {"Vertex", "TessellationControl", "TessellationEvaluation", "Geometry",
                                        "Fragment", "GLCompute", "Kernel"};
    text += value <= 6 ? names[value] : "Invalid";
}

void SpvModule::decodeAddressingModel(u32 value, std::string& text)
{
    static const char* const names[] = {"Logical", "Physical32", "Physical64"};
    text += value <= 2 ? names[value] : "Invalid";
}

void SpvModule::decodeMemoryModel(u32 value, std::string& text)
{
    static const char* const names[] = {"Simple", "GLSL450", "OpenCL"};
    text += value <= 2 ? names[value] : "Invalid";
}

// Appends the text of a mode and returns how many operands it used. LocalSize with {8, 8, 1}
// appends "LocalSize(8 x 8 x 1)" and returns 3.
u32 SpvModule::decodeExecutionMode(u32 mode, const std::vector<u32>& operands, std::string& text)
{
    // Indexed by mode number, so entries must keep their positions. A null entry is either a mode
    // the switch handles with its operands (0, 17, 18, 26) or one without a name here (13).
    static const char* const plain[] = {
        nullptr,           "Equal",           "SpacingFractionalEven", "SpacingFractionalOdd",
        "VertexOrderCw",   "VertexOrderCcw",  "PixelCenterInteger",    "OriginUpperLeft",
        "OriginLowerLeft", "EarlyFragmentTests", "PointMode",          "Xfb",
        "DepthReplacing",  nullptr,           "DepthGreater",          "DepthLess",
        "DepthUnchanged",  nullptr,           nullptr,                 "InputPoints",
        "InputLines",      "InputLinesAdjacency", "Triangles",         "InputTrianglesAdjacency",
        "Quads",           "Isolines",        nullptr,                 "OutputPoints",
        "OutputLineStrip", "OutputTriangleStrip", "VecTypeHint",       "ContractionOff",
    };
    // An operand as signed decimal text.
    auto operand = [&](size_t i) { return std::to_string(static_cast<int>(i < operands.size() ? operands[i] : 0)); };
    switch (mode) {
    case 0:
    case 26:
        // Too few operands leave the switch and end in "Invalid" with 0 operands used, rather than
        // printing made-up sizes.
        if (operands.empty())
            break;
        text += mode == 0 ? "Invocations(" : "OutputVertices(";
        text += operand(0);
        text += ')';
        return 1;
    case 17:
    case 18:
        if (operands.size() < 3)
            break;
        text += mode == 17 ? "LocalSize(" : "LocalSizeHint(";
        text += operand(0);
        text += " x ";
        text += operand(1);
        text += " x ";
        text += operand(2);
        text += ')';
        return 3;
    default:
        // The size test must come first, as modes beyond the table would read past its end.
        if (mode < sizeof(plain) / sizeof(plain[0]) && plain[mode]) {
            text += plain[mode];
            return 0;
        }
        break;
    }
    text += "Invalid";
    return 0;
}
