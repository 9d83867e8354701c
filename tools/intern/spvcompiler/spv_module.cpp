// SpvModule records: construction and ownership, the id table, default naming, reference
// trees and the small queries every later stage uses.
#include "spv_module.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <sys/mman.h>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// What reading a word costs in the arena, on average over real modules: the records of the ids
// it defines and its share of operand words. The first chunk is sized from it, so that a large
// module lands in one chunk; the arena still grows when a module needs more.
static constexpr size_t kArenaBytesPerWord = 24;

// The floor of 1024 bytes covers a null or very short word list: 10 words ask for 240 bytes and
// get 1024, while 100 words get 2400.
size_t SpvModule::firstChunkBytes(const std::vector<u32>* words)
{
    return std::max<size_t>(words ? words->size() * kArenaBytesPerWord : 0, 1024);
}

SpvModule::SpvModule(const std::vector<u32>* words_) : SpvModule(words_, nullptr) {}

// The conditional builds the arena in place, which matters because a monotonic_buffer_resource can
// be neither copied nor moved. `chunks` is declared before `arena`, so it exists when the arena
// takes its address. A `firstChunk` stays the caller's: the arena uses it but does not free it.
SpvModule::SpvModule(const std::vector<u32>* words_, const SpvCompilerIF* compilerIF_, void* firstChunk,
                     size_t firstChunkBytes_)
    : words(words_),
      arena(firstChunk ? std::pmr::monotonic_buffer_resource(firstChunk, firstChunkBytes_, &chunks)
                       : std::pmr::monotonic_buffer_resource(firstChunkBytes(words_), &chunks))
{
    // With null `words` the count is 0, so peekWord and readWord give 0 without touching the
    // pointer.
    wordsLeft = words ? static_cast<u32>(words->size()) : 0;
    compilerIF = compilerIF_;
}

// Takes over the module-wide settings alone. The id table, the lists of types, variables and
// functions, and the word source start empty, so `idBound` here says nothing about the size of
// `idData`.
SpvModule::SpvModule(SpvModule* source)
{
    compilerIF = source->compilerIF;
    version = source->version;
    generator = source->generator;
    idBound = source->idBound;
    sourceLanguage = source->sourceLanguage;
    sourceVersion = source->sourceVersion;
    capabilities = source->capabilities;
    sourceExtensions = source->sourceExtensions;
    spvExtensions = source->spvExtensions;
    addressingModel = source->addressingModel;
    memoryModel = source->memoryModel;
    usesDerivativeY = source->usesDerivativeY;
    usesControlBarrier = source->usesControlBarrier;
    usesSubpassData = source->usesSubpassData;
    noContraction = source->noContraction;
}

SpvModule::~SpvModule()
{
    // Records live in the arena: destroyed here, their storage (and the reference trees')
    // released with the arena.
    for (SpvIdData*& slot : idData) {
        // The arena gives memory back without running destructors, so heap memory held by a
        // record, such as a long name, would leak without this explicit call.
        if (slot)
            slot->~SpvIdData();
        slot = nullptr;
    }
    // Members are destroyed in reverse order of declaration and `arena` is declared after this
    // map, so the map's nodes would otherwise outlive their storage.
    mapMetaDataNameToSpvId.clear();
    llvmModule.reset();
}

// Chunks from this size on are mapped with huge pages (only large modules reach it; the waste
// is at most the last huge page's unused part).
static constexpr size_t kHugePage = size_t(2) << 20;
static constexpr size_t kHugeChunk = 2 * kHugePage;

// Rounds up to whole huge pages: 5 MiB becomes 6 MiB, and 4 MiB stays as it is.
static size_t hugeLength(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Size and alignment alone choose between plain new, aligned new and mmap. No record of the choice
// is kept, so do_deallocate must make the same tests in the same order.
void* SpvModule::ChunkSource::do_allocate(size_t bytes, size_t align)
{
    // The arena asks for the default alignment, which the plain heap path gives without the
    // aligned allocator's slower search.
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && bytes < kHugeChunk)
        return ::operator new(bytes);
    if (bytes < kHugeChunk || align > kHugePage)
        return ::operator new(bytes, std::align_val_t(align));
    void* p = mmap(nullptr, hugeLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not null, and a memory_resource must throw rather than
    // return a bad pointer.
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, hugeLength(bytes), MADV_HUGEPAGE); // advice only: without it the chunk still works
#endif
    return p;
}

// `bytes` and `align` must be the values the chunk was allocated with, since they pick the
// matching release. A 5 MiB chunk was mapped as 6 MiB, so the rounded length is what has to be
// unmapped.
void SpvModule::ChunkSource::do_deallocate(void* p, size_t bytes, size_t align)
{
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && bytes < kHugeChunk)
        ::operator delete(p);
    else if (bytes < kHugeChunk || align > kHugePage)
        ::operator delete(p, std::align_val_t(align));
    else
        munmap(p, hugeLength(bytes));
}

// `store` is set before the assignment because copying the side records allocates from it.
SpvModule::SpvIdData::SpvIdData(const SpvIdData& source, std::pmr::memory_resource* store_) : store(store_)
{
    *this = source;
}

// The target keeps its own `store`, so side records are made there whatever store the source uses.
// Plain pointers are copied as pointers: after copying a variable's record, both records share one
// reference tree and one LLVM value.
SpvModule::SpvIdData& SpvModule::SpvIdData::operator=(const SpvIdData& source)
{
    if (this == &source)
        return *this;
    type = source.type;
    extInstSetType = source.extInstSetType;
    resultDesc = source.resultDesc;
    nameMade = source.nameMade;
    name = source.name;
    decorations = source.decorations;
    llvmValue = source.llvmValue;
    llvmType = source.llvmType;
    copySides(source);
    return *this;
}

SpvModule::SpvIdData::~SpvIdData()
{
    dropSides();
}

// Expands to one copySide call per descriptor type. A descriptor the source lacks is dropped from
// the target: assigning a constant's record over a type's makes `constDef` and removes `typeDef`.
void SpvModule::SpvIdData::copySides(const SpvIdData& source)
{
    if (source.sides)
        std::apply([this](auto*... from) { (copySide(from), ...); }, *source.sides);
    else
        dropSides();
}

// Each descriptor is destroyed before the tuple that points to it. With the arena as store,
// deallocate reclaims nothing, but the destructors still free the strings and vectors inside.
// `sides` is nulled so that the record can be used again and a second call does nothing.
void SpvModule::SpvIdData::dropSides()
{
    if (!sides)
        return;
    std::apply([this](auto*&... mine) { (drop(mine), ...); }, *sides);
    sides->~Sides();
    store->deallocate(sides, sizeof(Sides), alignof(Sides));
    sides = nullptr;
}

// The caller must put the record into `idData`: the destructor finds records through that table
// and would miss one kept elsewhere.
SpvModule::SpvIdData* SpvModule::newRecord()
{
    return new (arena.allocate(sizeof(SpvIdData), alignof(SpvIdData))) SpvIdData(&arena);
}

SpvModule::SpvIdData* SpvModule::newRecord(const SpvIdData& source)
{
    return new (arena.allocate(sizeof(SpvIdData), alignof(SpvIdData))) SpvIdData(source, &arena);
}

// The words are uninitialised, so the caller must fill them before they are read. A count of 0
// gives null.
u32* SpvModule::newWords(size_t count)
{
    return count ? static_cast<u32*>(arena.allocate(count * sizeof(u32), alignof(u32))) : nullptr;
}

// Copies the words so that the list no longer depends on the buffer it was read from; the result
// is valid as long as the module's arena.
SpvWords SpvModule::keptWords(const u32* words, size_t count)
{
    u32* kept = newWords(count);
    std::copy(words, words + count, kept);
    return SpvWords::borrow(kept, count);
}

// Keeps the first reason, so failures that follow from it do not hide the cause. `why` must not be
// empty, because failed() tests whether the text is. Returning false lets a caller write `return
// fail(...)`.
bool SpvModule::fail(const char* why)
{
    if (failure.empty())
        failure = why;
    return false;
}

bool SpvModule::fail(const std::string& why)
{
    return fail(why.c_str());
}

// ---------------------------------------------------------------------------------------------
// Id table

SpvModule::SpvIdData* SpvModule::getOrAddIdData(Id id, getOrAddIdDataMode mode)
{
    // The table is not grown here: an id past its end gives null in every mode, including the
    // creating ones.
    if (id >= idData.size())
        return nullptr;
    SpvIdData*& slot = idData[id];
    switch (mode) {
    case getOrAddIdDataCreate:
        // Null for an occupied slot is how a caller learns that the id is already defined.
        if (slot)
            return nullptr;
        slot = newRecord();
        return slot;
    case getOrAddIdDataExisting:
        // Same result as Peek: an empty slot gives null and stays empty.
        return slot;
    case getOrAddIdDataPeek:
        return slot;
    case getOrAddIdDataGetOrCreate:
        if (!slot)
            slot = newRecord();
        return slot;
    }
    return nullptr;
}

// The new id is the table's old size: with slots 0 to 4 present it is 5. Slot 0 must exist
// beforehand, because id 0 stands for "none" elsewhere.
Id SpvModule::appendIdData(SpvIdType kind)
{
    Id id = static_cast<Id>(idData.size());
    idData.push_back(nullptr);
    SpvIdData* data = getOrAddIdData(id, getOrAddIdDataCreate);
    data->type = kind;
    return id;
}

Id SpvModule::appendIdDataCopy(const SpvIdData& source)
{
    Id id = static_cast<Id>(idData.size());
    // The table stores pointers, so growing it does not move `source` even when that is one of its
    // own records. A copied type's `typeDef().id` still holds the source's id until the caller
    // changes it.
    idData.push_back(newRecord(source));
    return id;
}

void SpvModule::addSpvType(Id id, bool nameIt)
{
    types.push_back(id);
    if (nameIt)
        nameId(id);
}

// Files the variable by its `funcId`, which must be set before the call: 0 means module scope,
// anything else the function that owns it.
bool SpvModule::addSpvVarDef(Id id)
{
    SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeVar)
        return false;
    Id funcId = data->varDef().funcId;
    if (funcId == 0) {
        globalVars.push_back(id);
        return true;
    }
    SpvIdData* func = getSpvDataForID(funcId);
    // An entry point's id is also its function's id and may keep the EntryPoint kind, so both
    // kinds carry a `funcDef`. Checking first also stops the non-const accessor from making a
    // descriptor on an unrelated id.
    if (!func || (func->type != SpvIdTypeFunc && func->type != SpvIdTypeEntryPoint))
        return false;
    func->funcDef().localVars.push_back(id);
    return true;
}

static const char* idKindText(u32 kind)
{
    // Indexed by SpvIdType, so the order must follow that enum: 9 gives "Label" and 10 gives "R".
    // A kind past the end, such as SpvIdTypeDecGroup (11), gives "Unknown".
    static const char* const texts[] = {"Forward", "ExtInstSet", "EntryPoint", "String", "Type", "Const",
                                        "Var",     "Func",       "Arg",        "Label",  "R"};
    return kind < sizeof(texts) / sizeof(texts[0]) ? texts[kind] : "Unknown";
}

void SpvModule::decodeId(Id id, std::string& text)
{
    if (id >= idData.size()) {
        text += "Invalid";
        return;
    }
    // Not a pure query: an empty slot inside the table gets a Forward record, so asking for id 12
    // there appends "Forward-12". The longest result, ten letters, a dash and ten digits, fits the
    // buffer.
    SpvIdData* data = getOrAddIdData(id, getOrAddIdDataGetOrCreate);
    // Put together first and appended at once: "Const-12".
    char made[40];
    const char* kind = idKindText(data->type);
    const size_t length = strlen(kind);
    memcpy(made, kind, length);
    made[length] = '-';
    char* end = std::to_chars(made + length + 1, made + sizeof(made), id).ptr;
    text.append(made, size_t(end - made));
}

std::string& SpvModule::appendDecimal(std::string& text, size_t value)
{
    // A 64-bit value has at most 20 digits, so to_chars cannot run out of room.
    char digits[24];
    return text.append(digits, size_t(std::to_chars(digits, digits + sizeof(digits), value).ptr - digits));
}

// Fills in missing names and leaves given ones alone, so calling it again changes nothing. The id
// must already have a record.
bool SpvModule::nameId(Id id)
{
    SpvIdData* data = getSpvDataForID(id);
    if (!data)
        return false;
    if (data->name.empty()) {
        decodeId(id, data->name);
        data->nameMade = true;
    }
    if (data->type == SpvIdTypeType && data->typeDef().type == SpvTypeClassStruct) {
        SpvTypeDesc& t = data->typeDef();
        SpvVector<std::string>& members = t.memberNames;
        // The list can be shorter than the struct when trailing members were not named. For struct
        // 12 with three members and only member 1 named "pos", the names become "Type-12.0", "pos"
        // and "Type-12.2", with made flags 1, 0, 1.
        if (members.size() < t.size)
            members.resize(t.size);
        for (size_t i = 0; i < members.size(); ++i) {
            if (!members[i].empty())
                continue;
            appendDecimal(members[i].append(data->name).append(1, '.'), i);
            // The flags are grown at the first made name, so a struct whose members were all named
            // keeps an empty list.
            if (t.memberNamesMade.size() < members.size())
                t.memberNamesMade.resize(members.size(), 0);
            t.memberNamesMade[i] = 1;
        }
    }
    return true;
}

bool SpvModule::isMadeMemberName(const SpvIdData& data, u32 member)
{
    // A list shorter than the member index means the name was not made up. The const accessor
    // reads a default descriptor for an id that is not a type, which also gives false.
    const SpvVector<uint8_t>& made = data.typeDef().memberNamesMade;
    return member < made.size() && made[member] != 0;
}

void SpvModule::nameEverything()
{
    // Starts at 1 because 0 is not a valid id. Empty slots are skipped, so naming creates no
    // Forward records.
    for (Id id = 1; id < idData.size(); ++id)
        if (idData[id])
            nameId(id);
}

// ---------------------------------------------------------------------------------------------
// Queries

Id SpvModule::getEntryPointByName(const std::string& name, spv::ExecutionModel model) const
{
    // SPIR-V lets entry points share a name when their execution models differ, so both must
    // match.
    for (Id id : entryPoints) {
        const SpvIdData* data = getSpvDataForID(id);
        if (data && data->type == SpvIdTypeEntryPoint && data->entryPointDef().name == name &&
            data->entryPointDef().executionModel == model)
            return id;
    }
    return 0;
}

bool SpvModule::getExecutionModel(spv::ExecutionModel* model) const
{
    // With several entry points the module has no single model. `*model` is left untouched
    // whenever the result is false.
    if (entryPoints.size() != 1)
        return false;
    const SpvIdData* data = getSpvDataForID(entryPoints[0]);
    if (!data || data->type != SpvIdTypeEntryPoint)
        return false;
    *model = data->entryPointDef().executionModel;
    return true;
}

// In bits: Logical (0) gives 0, Physical32 (1) gives 32 and Physical64 (2) gives 64. Any other
// addressing model gives 0.
u32 SpvModule::spvPointerSize() const
{
    u32 model = static_cast<u32>(addressingModel);
    return model <= 2 ? 32 * model : 0;
}

bool SpvModule::getConstInt(Id id, u32* value) const
{
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeConst)
        return false;
    const SpvIdData* type = getSpvDataForID(data->constDef().typeId);
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassInt)
        return false;
    const SpvConstDesc& c = data->constDef();
    // A calculated specialisation constant holds an operation and its operands, not a value, and
    // reads as 0 until it is folded. A null integer is 0 by definition.
    if ((c.type == SpvConstClassCalculated && (c.flags & 1)) || c.type == SpvConstClassNull) {
        *value = 0;
        return true;
    }
    // A scalar gives its first data word, whatever its width or sign.
    if (c.type != SpvConstClassScalar || c.data.empty())
        return false;
    *value = c.data[0];
    return true;
}

const char* SpvModule::getExtInstSetName(u32 type)
{
    return type == ExtInstSetTypeGLSLstd450 ? "GLSL.std.450" : "unknown";
}

SpvModule::ExtInstSetType SpvModule::getExtInstSetType(const std::string& name)
{
    return name == "GLSL.std.450" ? ExtInstSetTypeGLSLstd450 : ExtInstSetTypeUnknown;
}

// ---------------------------------------------------------------------------------------------
// Reference trees

SpvModule::Referenced* SpvModule::createRefs(Id typeId)
{
    // A node is made even for an id that is not a type, so the caller gets a childless node rather
    // than null. Nodes are not shared: a type reached by two paths gets two subtrees. A 4x4 matrix
    // takes 1 + 4 + 16 = 21 nodes.
    Referenced* node = new (arena.allocate(sizeof(Referenced), alignof(Referenced))) Referenced();
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return node;
    const SpvTypeDesc& t = data->typeDef();
    // A vector or matrix has one child per component or column, all of its one sub-type; a
    // pointer has none; any other type one per sub-type.
    const bool repeated = t.type == SpvTypeClassVector || t.type == SpvTypeClassMatrix;
    // The empty test keeps a vector or matrix without a sub-type from reading entry 0 below.
    // Stopping at pointers also ends the recursion for types that refer to themselves through one.
    const size_t count = t.type == SpvTypeClassPointer ? 0
                         : repeated                    ? (t.subTypeId.empty() ? 0 : t.size)
                                                       : t.subTypeId.size();
    if (count == 0)
        return node;
    auto** children = static_cast<Referenced**>(arena.allocate(count * sizeof(Referenced*), alignof(Referenced*)));
    for (size_t i = 0; i < count; ++i)
        children[i] = createRefs(t.subTypeId[repeated ? 0 : i]);
    node->children.items = children;
    node->children.count = static_cast<u32>(count);
    return node;
}

static void markAll(SpvModule::Referenced* node)
{
    node->marked = true;
    for (SpvModule::Referenced* child : node->children)
        markAll(child);
}

void SpvModule::markVariableReferenced(Id varId)
{
    SpvIdData* data = getSpvDataForID(varId);
    if (data && data->type == SpvIdTypeVar && data->varDef().refs)
        markAll(data->varDef().refs);
}

// Walks one access chain from `node`; false when the chain breaks an internal check.
static bool walkChain(const SpvModule& module, SpvModule::Referenced* node, u32 count, const Id* ids,
                      bool strict)
{
    // Each round marks the current node and spends one index. In a struct of three members, a
    // constant index 1 leads to the second child and leaves the other two unmarked.
    for (u32 i = 0; i < count; ++i) {
        node->marked = true;
        // Indices remain but the tree has ended, as at a scalar or a pointer. Strict mode treats
        // that as a broken chain; otherwise the marks made so far stand.
        if (node->children.empty())
            return !strict;
        u32 index = 0;
        // A node with one child, such as an array, skips the constant lookup: the child stands for
        // every element, so index 5 is not out of range there.
        if (node->children.size() >= 2 && module.getConstInt(ids[i], &index)) {
            if (index >= node->children.size())
                return false;
            node = node->children[index];
            continue;
        }
        // Any child may be the one selected, so each is walked with the indices that are left: of
        // three indices at i = 0, two are passed on.
        for (SpvModule::Referenced* child : node->children)
            if (!walkChain(module, child, count - i - 1, ids + i + 1, strict))
                return false;
        return true;
    }
    // The chain stops here, and its pointer reaches everything below this node.
    markAll(node);
    return true;
}

bool SpvModule::markAccessChainReferenced(Id varId, u32 indexCount, const Id* indexIds)
{
    SpvIdData* data = getSpvDataForID(varId);
    // Nothing is tracked for an id that is not a variable or has no tree, and that counts as
    // success.
    if (!data || data->type != SpvIdTypeVar || !data->varDef().refs)
        return true;
    bool strict = sourceLanguage == spv::SourceLanguage::ESSL || sourceLanguage == spv::SourceLanguage::GLSL;
    // A false result records no reason through fail(), and nodes marked before the break stay
    // marked.
    return walkChain(*this, data->varDef().refs, indexCount, indexIds, strict);
}
