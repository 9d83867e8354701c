// SpvModule lowering: the named metadata through which the GPU target learns what the IR does
// not say. Module-level nodes (API, source language, extensions, extended-instruction sets,
// addressing and memory models, entry points with their modes, the work-group size), then one
// node per variable, constant and parameter that has an LLVM value, named like the item's
// metadata name: {builtin id, interface-block id, layout tuple}. Aggregates add a node per array
// element type (".X.0") and per LLVM struct field ("." and the field index, padding fields
// included). Every value is an MDString of decimal text.
//
// The node names, operand order and texts are read by the target (and mapped back to SPIR-V
// ids through mapMetaDataNameToSpvId), so they are produced exactly; the decoration and
// execution-mode translations are tables.
//
// May call: SpvModule (names, types, decoders), LLVM IR metadata.
#include "spv_llvm.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Metadata.h>

#include <array>
#include <charconv>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Bounds the slot index in LayoutSlots. Its two 64-bit words can mark ids up to 127, so raising
// this above 128 also needs a third word there and a longer loop in forEach.
constexpr u32 kLayoutSlots = 100;

// One translation to a layout node: the key (decoration or execution mode), the layout id and
// whether the node's value is the key's operand (else 0).
struct LayoutRule {
    u32 key;
    // Serves both as the slot index, so it must stay below kLayoutSlots, and as the first text of
    // the node.
    u32 layoutId;
    // When true, the key must carry exactly one operand; the lookups that use the rule fail the
    // lowering otherwise.
    bool operandValue;
};

// Searched by findRule for type, member and item decorations alike; a decoration not listed gives
// no node. For example Binding 3 becomes {"9", "3", "1"}, while RowMajor, which has no operand
// value, becomes {"5", "0", "1"}.
const LayoutRule kDecorationLayouts[] = {
    {u32(spv::Decoration::RowMajor), 5, false},  {u32(spv::Decoration::ColMajor), 6, false},
    {u32(spv::Decoration::GLSLShared), 1, false}, {u32(spv::Decoration::GLSLPacked), 2, false},
    {u32(spv::Decoration::Stream), 34, true},    {u32(spv::Decoration::Location), 7, true},
    {u32(spv::Decoration::Index), 8, true},      {u32(spv::Decoration::Binding), 9, true},
    {u32(spv::Decoration::Offset), 10, true},
};

// Execution modes that describe inputs; LocalSize gives three nodes and is handled apart.
const LayoutRule kInputModeLayouts[] = {
    {u32(spv::ExecutionMode::Invocations), 25, true},
    {u32(spv::ExecutionMode::SpacingEqual), 13, false},
    {u32(spv::ExecutionMode::SpacingFractionalEven), 14, false},
    {u32(spv::ExecutionMode::SpacingFractionalOdd), 15, false},
    {u32(spv::ExecutionMode::VertexOrderCw), 16, false},
    {u32(spv::ExecutionMode::VertexOrderCcw), 17, false},
    {u32(spv::ExecutionMode::PixelCenterInteger), 27, false},
    {u32(spv::ExecutionMode::OriginUpperLeft), 26, false},
    {u32(spv::ExecutionMode::EarlyFragmentTests), 80, false},
    {u32(spv::ExecutionMode::PointMode), 18, false},
    {u32(spv::ExecutionMode::InputPoints), 20, false},
    {u32(spv::ExecutionMode::InputLines), 21, false},
    {u32(spv::ExecutionMode::InputLinesAdjacency), 22, false},
    {u32(spv::ExecutionMode::Triangles), 23, false},
    {u32(spv::ExecutionMode::InputTrianglesAdjacency), 24, false},
    {u32(spv::ExecutionMode::Quads), 11, false},
    {u32(spv::ExecutionMode::Isolines), 12, false},
};
// Indexed like the operands of LocalSize, so the order must stay x, y, z.
constexpr u32 kLocalSizeLayouts[3] = {28, 29, 30};

// Kept apart from the input table because layout ids may repeat between the two: id 20 stands for
// InputPoints on an input variable and for OutputPoints on an output one.
const LayoutRule kOutputModeLayouts[] = {
    {u32(spv::ExecutionMode::OutputVertices), 19, false},
    {u32(spv::ExecutionMode::OutputPoints), 20, false},
    {u32(spv::ExecutionMode::OutputLineStrip), 31, false},
    {u32(spv::ExecutionMode::OutputTriangleStrip), 32, false},
};

// Layout id of each spv::ImageFormat; 0 (Unknown) gives no node.
const u32 kImageFormatLayouts[] = {
    0,  35, 36, 37, 47, 55, 58, 59, 60, 56, 46, 72, 73, 74, 75, 57, 54, 76, 77, 78,
    79, 42, 43, 44, 45, 67, 68, 69, 70, 71, 38, 39, 40, 41, 61, 62, 63, 64, 65, 66,
};

// The back end's builtin number of each spv::BuiltIn up to the hardware's own (105); SampleMask
// (20) depends on the storage class and is handled apart.
constexpr u32 kLastBuiltIn = SpvModule::BuiltInQLXBarrierCoeffId;
// Filled once from the pairs below and indexed directly by the spv::BuiltIn number. A number
// without a pair keeps 0, which in a node reads the same as having no builtin at all; Position,
// number 0, therefore maps to 1.
const std::array<u32, kLastBuiltIn + 1> kBuiltInIds = [] {
    std::array<u32, kLastBuiltIn + 1> ids{};
    const std::pair<u32, u32> known[] = {
        {0, 1},     {1, 2},     {3, 113},   {5, 104},   {6, 105},   {7, 107},   {8, 112},   {9, 123},
        {10, 172},  {15, 4},    {16, 67},   {17, 5},    {18, 151},  {19, 152},  {22, 8},    {23, 156},
        {24, 117},  {100, 87},  {101, 157}, {102, 69},  {103, 149}, {104, 88},  {105, 177},
    };
    for (const auto& k : known)
        ids[k.first] = k.second;
    return ids;
}();

std::string decimal(u32 value)
{
    return std::to_string(value);
}

// The decimal text of a number, written into `buffer` (12 characters hold any 32-bit one).
template <typename T>
llvm::StringRef decimalText(T value, char (&buffer)[12])
{
    // The result points into the caller's buffer and has no terminator, so it must be used before
    // the buffer goes away. The longest 32-bit text, "-2147483648", takes 11 characters.
    return llvm::StringRef(buffer, size_t(std::to_chars(buffer, buffer + sizeof(buffer), value).ptr - buffer));
}

llvm::MDString* mdText(llvm::LLVMContext& context, llvm::StringRef text)
{
    return llvm::MDString::get(context, text);
}

// The decimal text of a number; one below kKeptMetaDataDecimals is kept in `kept` once made.
llvm::MDString* mdDecimal(llvm::LLVMContext& context, u32 value, llvm::MDString** kept)
{
    if (value < SpvModule::kKeptMetaDataDecimals && kept[value])
        return kept[value];
    char buffer[12];
    llvm::MDString* text = mdText(context, decimalText(value, buffer));
    if (value < SpvModule::kKeptMetaDataDecimals)
        kept[value] = text;
    return text;
}

// {layout id, value, "1"}; the value's text is signed.
llvm::MDNode* layoutNode(llvm::LLVMContext& context, u32 layoutId, u32 value, llvm::MDString** kept)
{
    // Small values share the kept strings; their signed and unsigned texts are the same. Larger
    // ones are converted to int32_t first, so an operand of 4294967295 is written as "-1".
    char buffer[12];
    llvm::MDString* idText = mdDecimal(context, layoutId, kept);
    llvm::MDString* valueText = value < SpvModule::kKeptMetaDataDecimals
                                    ? mdDecimal(context, value, kept)
                                    : mdText(context, decimalText(static_cast<int32_t>(value), buffer));
    return llvm::MDNode::get(context, {idText, valueText, mdDecimal(context, 1, kept)});
}

// A tuple of texts, from any range of strings or from a braced list (read, not copied).
template <typename Texts>
llvm::MDNode* textTuple(llvm::LLVMContext& context, const Texts& texts)
{
    // MDString::get copies the characters into the context, so the texts may be temporaries that
    // last only until the call returns.
    llvm::SmallVector<llvm::Metadata*, 8> operands;
    for (const auto& text : texts)
        operands.push_back(llvm::MDString::get(context, text));
    return llvm::MDNode::get(context, operands);
}

// A braced list cannot be deduced by the template above, so this overload accepts it. The explicit
// template argument in the call selects the template; without it the function would call itself.
llvm::MDNode* textTuple(llvm::LLVMContext& context, std::initializer_list<llvm::StringRef> texts)
{
    return textTuple<std::initializer_list<llvm::StringRef>>(context, texts);
}

const LayoutRule* findRule(const LayoutRule* begin, const LayoutRule* end, u32 key)
{
    // A linear search that returns the first match. Null means the key has no layout node, which
    // the callers treat as something to skip, not as an error.
    for (const LayoutRule* rule = begin; rule != end; ++rule)
        if (rule->key == key)
            return rule;
    return nullptr;
}

} // namespace

// The layout nodes of an item by layout id, and which ids have one: only those are read, so the
// nodes need no clearing.
struct SpvModule::LayoutSlots {
    // Left uninitialized on purpose: an entry may be read only when its bit in `filled` is set.
    llvm::Metadata* nodes[kLayoutSlots];
    uint64_t filled[2] = {0, 0};

    // Setting an id again replaces the earlier node, so the order in which decorations and modes
    // are gathered decides which one wins.
    void set(u32 layoutId, llvm::Metadata* node)
    {
        nodes[layoutId] = node;
        filled[layoutId / 64] |= uint64_t(1) << (layoutId % 64);
    }
    llvm::Metadata* get(u32 layoutId) const
    {
        // The shift binds tighter than the mask, and the mask tighter than the conditional, so
        // this tests the single bit of layoutId. An id that was not set gives null.
        return filled[layoutId / 64] >> (layoutId % 64) & 1 ? nodes[layoutId] : nullptr;
    }
    // The filled nodes in ascending layout-id order.
    template <typename Each>
    void forEach(Each each) const
    {
        // Each step takes the lowest set bit and then clears it. With ids 7 and 9 set, the word is
        // 0x280: 7 is visited, the word becomes 0x200, then 9 is visited and the word is 0. Id 80
        // is bit 16 of the second word.
        for (u32 word = 0; word < 2; ++word)
            for (uint64_t bits = filled[word]; bits; bits &= bits - 1)
                each(nodes[word * 64 + u32(__builtin_ctzll(bits))]);
    }
};

// ---------------------------------------------------------------------------------------------
// Module-level nodes

bool SpvModule::createLLVMMetaData()
{
    // Must come before any node is made, because strings kept from an earlier run may belong to
    // another LLVMContext.
    std::fill(std::begin(metaDataDecimals), std::end(metaDataDecimals), nullptr);
    if (!addLLVMModuleMetaData())
        return false;
    // The node count limits the whole module, not one item, so it is reset only here. A padding id
    // of 0 means the type has not been looked up yet.
    metaDataNodes = 0;
    metaDataPadding = 0;
    // Id 0 is not a valid SPIR-V id. The size is read again on each turn because describing an
    // item can add types, and with them new ids.
    for (size_t id = 1; id < idData.size(); ++id)
        if (!addLLVMMetaDataForId(static_cast<Id>(id)))
            return false;
    return true;
}

bool SpvModule::addLLVMModuleMetaData()
{
    addLLVMAPIMetaData();
    addLLVMSourceLanguageMetaData();
    addLLVMSourceExtensionsMetaData();
    addLLVMSpvExtensionsMetaData();
    addLLVMExtInstSetsMetaData();
    addLLVMAddressingModelMetaData();
    addLLVMMemoryModelMetaData();
    if (!addLLVMEntryPointMetaData())
        return false;
    addLLVMWorkgroupSizeMetaData();
    addMiscModuleMetaData();
    // Most of the steps above return nothing, so an error raised inside them is picked up here
    // through the module's failure state.
    return !failed();
}

void SpvModule::addLLVMAPIMetaData()
{
    // Only the named node itself is created; no operand is added to it.
    llvmModule->getOrInsertNamedMetadata("SPV.API.vesk");
}

void SpvModule::addLLVMSourceLanguageMetaData()
{
    std::string language;
    decodeSourceLanguage(static_cast<u32>(sourceLanguage), language);
    llvmModule->getOrInsertNamedMetadata("SPV.SourceLanguage")
        ->addOperand(textTuple(llvmModule->getContext(), {language, decimal(sourceVersion)}));
}

void SpvModule::addLLVMSourceExtensionsMetaData()
{
    if (!sourceExtensions.empty())
        llvmModule->getOrInsertNamedMetadata("SPV.SourceExtensions")
            ->addOperand(textTuple(llvmModule->getContext(), sourceExtensions));
}

void SpvModule::addLLVMSpvExtensionsMetaData()
{
    if (!spvExtensions.empty())
        llvmModule->getOrInsertNamedMetadata("SPV.SpvExtensions")
            ->addOperand(textTuple(llvmModule->getContext(), spvExtensions));
}

void SpvModule::addLLVMExtInstSetsMetaData()
{
    if (extInstSets.empty())
        return;
    llvm::SmallVector<llvm::StringRef, 4> names;
    for (ExtInstSetType set : extInstSets)
        names.push_back(getExtInstSetName(set));
    llvmModule->getOrInsertNamedMetadata("SPV.ExtInstSets")->addOperand(textTuple(llvmModule->getContext(), names));
}

void SpvModule::addLLVMAddressingModelMetaData()
{
    std::string text;
    decodeAddressingModel(static_cast<u32>(addressingModel), text);
    llvmModule->getOrInsertNamedMetadata("SPV.AddressingModel")->addOperand(textTuple(llvmModule->getContext(), {text}));
}

void SpvModule::addLLVMMemoryModelMetaData()
{
    std::string text;
    decodeMemoryModel(static_cast<u32>(memoryModel), text);
    llvmModule->getOrInsertNamedMetadata("SPV.MemoryModel")->addOperand(textTuple(llvmModule->getContext(), {text}));
}

bool SpvModule::addLLVMEntryPointMetaData()
{
    llvm::LLVMContext& context = llvmModule->getContext();
    // Created before the loop, so the node exists even when the module has no entry point.
    llvm::NamedMDNode* node = llvmModule->getOrInsertNamedMetadata("SPV.EntryPoints");
    for (Id id : functions) {
        // The list is filtered by kind: ids that are not entry points are passed over, not
        // reported.
        const SpvIdData* data = getSpvDataForID(id);
        if (!data || data->type != SpvIdTypeEntryPoint)
            continue;
        auto* function = llvm::dyn_cast_or_null<llvm::Function>(data->llvmValue);
        if (!function)
            return fail("entry point without its function");
        std::string model;
        decodeExecutionModel(static_cast<u32>(data->entryPointDef().executionModel), model);
        // The operands are positional: the LLVM function, then {"ExeModel", model}, then the
        // "ExeModes" tuple, which is left out when the entry point declares no modes.
        std::vector<llvm::Metadata*> operands = {llvm::ValueAsMetadata::get(function), textTuple(context, {"ExeModel", model})};
        const auto& modes = data->entryPointDef().exeModes;
        if (!modes.empty()) {
            llvm::SmallVector<llvm::Metadata*, 8> texts = {llvm::MDString::get(context, "ExeModes")};
            std::string text;
            for (const auto& mode : modes) { // SpvMap: ascending mode order
                // The depth hints (DepthGreater, DepthLess, DepthUnchanged) are not given: a
                // shader that writes its depth compiles as with DepthReplacing alone.
                if (mode.first == spv::ExecutionMode::DepthGreater || mode.first == spv::ExecutionMode::DepthLess ||
                    mode.first == spv::ExecutionMode::DepthUnchanged)
                    continue;
                text.clear();
                decodeExecutionMode(static_cast<u32>(mode.first), mode.second, text);
                texts.push_back(llvm::MDString::get(context, text));
            }
            // Added even if every mode was a skipped depth hint; an entry point whose only mode is
            // DepthGreater gets the tuple {"ExeModes"}.
            operands.push_back(llvm::MDNode::get(context, texts));
        }
        node->addOperand(llvm::MDNode::get(context, operands));
    }
    return true;
}

void SpvModule::addLLVMWorkgroupSizeMetaData()
{
    u32 size[3];
    findWGSize(size);
    llvmModule->getOrInsertNamedMetadata("GLSL.API.work_group_size")
        ->addOperand(textTuple(llvmModule->getContext(), {decimal(size[0]), decimal(size[1]), decimal(size[2])}));
    // The same three numbers are kept in the module, so the member and the metadata text agree.
    std::copy(size, size + 3, workGroupSize);
}

void SpvModule::addMiscModuleMetaData()
{
    llvmModule->getOrInsertNamedMetadata("pack_mediump_vertexoutput")
        ->addOperand(textTuple(llvmModule->getContext(), {"0"}));
}

// ---------------------------------------------------------------------------------------------
// Per-item nodes

bool SpvModule::MapSpvBuiltInToGLSLBuiltIn(u32 builtIn, spv::StorageClass storage, u32* id)
{
    // Handled before the table lookup, where number 20 has no entry and would quietly give 0.
    // Storage other than Input or Output is refused, since the number depends on it.
    if (builtIn == u32(spv::BuiltIn::SampleMask)) {
        if (storage != spv::StorageClass::Input && storage != spv::StorageClass::Output)
            return false;
        *id = storage == spv::StorageClass::Input ? 153 : 154;
        return true;
    }
    if (builtIn > kLastBuiltIn)
        return false;
    *id = kBuiltInIds[builtIn];
    return true;
}

bool SpvModule::GetMetaDataBuiltIn(const SpvDecorations& decorations, spv::StorageClass storage, u32* id)
{
    *id = 0;
    // Having no BuiltIn decoration is a success with id 0; false is kept for malformed or
    // unsupported ones, and the failure is then already recorded.
    auto found = decorations.find(spv::Decoration::BuiltIn);
    if (found == decorations.end())
        return true;
    if (found->second.size() != 1)
        return fail("BuiltIn decoration without exactly one operand");
    if (!MapSpvBuiltInToGLSLBuiltIn(found->second[0], storage, id))
        return fail("builtin the back end does not take: " + std::to_string(found->second[0]));
    return true;
}

// At depth 0 the item's own BuiltIn comes before the one in `decorations`. Struct members are
// visited at depth 1 or more, so they use only the decorations passed for them and do not inherit
// the variable's builtin.
bool SpvModule::GetMetaDataBuiltInId(Id varId, const SpvDecorations& decorations, u32 depth, u32* id)
{
    const SpvIdData* item = getSpvDataForID(varId);
    // Constants and parameters have no storage class, so kNoStorage stands in; a SampleMask
    // decoration on one of them is therefore refused.
    const spv::StorageClass storage = item && item->type == SpvIdTypeVar ? item->varDef().storage : kNoStorage;
    if (depth == 0 && item) {
        if (!GetMetaDataBuiltIn(item->decorations, storage, id))
            return false;
        if (*id)
            return true;
    }
    return GetMetaDataBuiltIn(decorations, storage, id);
}

bool SpvModule::GetMetaDataForLayoutQualifiers(const SpvDecorations& decorations, LayoutSlots& slots)
{
    llvm::LLVMContext& context = llvmModule->getContext();
    for (const auto& decoration : decorations) {
        const LayoutRule* rule =
            findRule(std::begin(kDecorationLayouts), std::end(kDecorationLayouts), u32(decoration.first));
        if (!rule)
            continue;
        // Checked before the operand is read below; keys that take no operand value may carry any
        // number of operands.
        if (rule->operandValue && decoration.second.size() != 1)
            return fail("layout decoration without exactly one operand");
        if (rule->layoutId >= kLayoutSlots)
            return fail("layout id beyond the layout slots");
        const u32 value = rule->operandValue ? decoration.second[0] : 0;
        slots.set(rule->layoutId, layoutNode(context, rule->layoutId, value, metaDataDecimals));
    }
    return true;
}

bool SpvModule::GetMetaDataForLayoutQualifiers(Id varId, Id typeId, const SpvDecorations& decorations, u32 depth,
                                               llvm::Metadata** layout)
{
    llvm::LLVMContext& context = llvmModule->getContext();
    LayoutSlots slots;
    // Sources are applied from weakest to strongest: the passed decorations, then the item's own,
    // then execution modes. If the passed set has Location 2 and the item has Location 5, slot 7
    // ends as {"7", "5", "1"}.
    if (!GetMetaDataForLayoutQualifiers(decorations, slots))
        return false;
    const SpvIdData* item = getSpvDataForID(varId);
    if (depth == 0 && item) {
        if (!GetMetaDataForLayoutQualifiers(item->decorations, slots))
            return false;
        const bool input = item->type == SpvIdTypeVar && item->varDef().storage == spv::StorageClass::Input;
        const bool output = item->type == SpvIdTypeVar && item->varDef().storage == spv::StorageClass::Output;
        static const std::vector<Id> kNoEntryPoints;
        // Only Input and Output variables take modes; for anything else the loop runs over the
        // empty list. The modes of all entry points are merged, whichever one uses the variable,
        // and where two set the same layout id the later entry point wins.
        for (Id entry : input || output ? entryPoints : kNoEntryPoints) {
            const SpvIdData* e = getSpvDataForID(entry);
            if (!e || e->type != SpvIdTypeEntryPoint)
                return fail("entry-point list entry that is not an entry point");
            for (const auto& mode : e->entryPointDef().exeModes) {
                const u32 key = u32(mode.first);
                // One mode fills three slots: LocalSize 8, 4, 1 gives {"28", "8", "1"}, {"29",
                // "4", "1"} and {"30", "1", "1"}. For an output variable the mode falls through to
                // the output table, which has no rule for it.
                if (input && mode.first == spv::ExecutionMode::LocalSize) {
                    if (mode.second.size() != 3)
                        return fail("LocalSize without three operands");
                    for (u32 i = 0; i < 3; ++i)
                        slots.set(kLocalSizeLayouts[i],
                                  layoutNode(context, kLocalSizeLayouts[i], mode.second[i], metaDataDecimals));
                    continue;
                }
                const LayoutRule* rule =
                    input ? findRule(std::begin(kInputModeLayouts), std::end(kInputModeLayouts), key)
                          : findRule(std::begin(kOutputModeLayouts), std::end(kOutputModeLayouts), key);
                if (!rule)
                    continue;
                if (rule->operandValue && mode.second.size() != 1)
                    return fail("execution mode without its operand");
                const u32 value = rule->operandValue ? mode.second[0] : 0;
                slots.set(rule->layoutId, layoutNode(context, rule->layoutId, value, metaDataDecimals));
            }
        }
        // An image (or array of images) has exactly {format, binding, location}.
        const SpvIdData* type = getSpvDataForID(typeId);
        // Peels off array levels to reach the element type. The level limit ends the loop even if
        // the type records form a cycle.
        for (u32 levels = 0; type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassArray &&
                             !type->typeDef().subTypeId.empty() && levels <= kMaxTypeDepth;
             ++levels)
            type = getSpvDataForID(type->typeDef().subTypeId[0]);
        // The operands are read by position, so a missing one stays as null instead of being
        // dropped, and any other filled slot is left out. Format 4 with Binding 3 and no Location
        // gives {{"47", "0", "1"}, {"9", "3", "1"}, null}.
        if (type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassImage) {
            const u32 format = static_cast<u32>(type->typeDef().imageFormat);
            if (format >= std::size(kImageFormatLayouts))
                return fail("image format the back end does not take: " + std::to_string(format));
            llvm::Metadata* formatNode =
                kImageFormatLayouts[format] ? layoutNode(context, kImageFormatLayouts[format], 0, metaDataDecimals)
                                            : nullptr;
            *layout = llvm::MDNode::get(context, {formatNode, slots.get(9), slots.get(7)});
            return true;
        }
    }
    // The general form is a compact list in ascending layout-id order, so each node has to carry
    // its own id. With nothing filled, the layout operand is null, not an empty tuple.
    llvm::SmallVector<llvm::Metadata*, 8> filled;
    slots.forEach([&](llvm::Metadata* node) {
        if (node)
            filled.push_back(node);
    });
    *layout = filled.empty() ? nullptr : llvm::MDNode::get(context, filled);
    return true;
}

bool SpvModule::IsInterfaceBlock(Id id) const
{
    const SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeVar)
        return false;
    // Looks at the decorations of the pointee type itself. For an array of blocks that is the
    // array type, and its element type is not examined.
    const SpvIdData* pointee = getSpvDataForID(getTypeId(data));
    return pointee && (pointee->decorations.count(spv::Decoration::Block) ||
                       pointee->decorations.count(spv::Decoration::BufferBlock));
}

std::string SpvModule::GetMetaDataInterfaceBlockID(Id id) const
{
    // "0" cannot be confused with a real block, because 0 is not a valid SPIR-V id.
    return IsInterfaceBlock(id) ? decimal(id) : "0";
}

bool SpvModule::addLLVMMetaDataForId(Id id)
{
    const SpvIdData* data = getSpvDataForID(id);
    // Items that were not lowered to an LLVM value have nothing to describe, so this is a success.
    if (!data || !data->llvmValue)
        return true;
    Id typeId = 0;
    switch (data->type) {
    case SpvIdTypeVar:
    case SpvIdTypeConst:
        typeId = getTypeId(data); // a variable's pointee type
        break;
    // A pointer parameter is described by what it points to, as a variable is; a parameter passed
    // by value keeps its own type.
    case SpvIdTypeArg: {
        typeId = data->argDef().typeId;
        const SpvIdData* type = getSpvDataForID(typeId);
        if (type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassPointer &&
            !type->typeDef().subTypeId.empty())
            typeId = type->typeDef().subTypeId[0];
        break;
    }
    default:
        return true;
    }
    const SpvIdData* type = getSpvDataForID(typeId);
    if (!type || type->type != SpvIdTypeType)
        return fail("metadata of an item without a type");
    // Push-constant variables get this fixed name instead of one of their own, so if there are
    // several, they share one named node and the name maps back to the last one described.
    std::string name = data->type == SpvIdTypeVar && data->varDef().storage == spv::StorageClass::PushConstant
                           ? std::string("A10_VLT_PushConstant")
                           : GetMetaDataNameForId(data);
    // The naming call returns only a string, so an error in it shows only in the module's failure
    // state.
    if (failed())
        return false;
    // Read in place: the walk may add types, but a record and its side records stay where they
    // are when ids are added.
    return addLLVMMetaDataForVar(name, id, typeId, type->decorations, 0);
}

namespace {

// Appends `suffix` to a name for the length of a scope; the name is given back as it was.
struct NameSuffix {
    // Refers to the one string shared by the whole recursion. Suffixes must be removed in the
    // reverse order of being added, which nested scopes ensure: "v" grows to "v.1", then
    // "v.1.X.0", and shrinks back the same way.
    std::string& name;
    size_t length;
    NameSuffix(std::string& n, llvm::StringRef suffix) : name(n), length(n.size())
    {
        name.append(suffix.data(), suffix.size());
    }
    ~NameSuffix() { name.resize(length); }
};

} // namespace

// Adds the node for the current name, then recurses into array elements and struct fields with a
// longer name. `varId` stays that of the item throughout, while `depth` counts struct levels only.
bool SpvModule::addLLVMMetaDataForVar(std::string& name, Id varId, Id typeId, const SpvDecorations& decorations,
                                      u32 depth)
{
    // Nested structs multiply the number of nodes, so the total is limited as well as the depth.
    if (++metaDataNodes > kMaxMetaDataNodes)
        return fail("too many metadata nodes");
    // Counts every active call, arrays included, which `depth` does not. The destructor lowers the
    // level on each return path, errors included.
    struct Nesting {
        u32& level;
        explicit Nesting(u32& l) : level(l) { ++level; }
        ~Nesting() { --level; }
    } nesting(metaDataNesting);
    if (metaDataNesting > kMaxTypeDepth)
        return fail("type nested too deeply to describe");

    llvm::LLVMContext& context = llvmModule->getContext();
    u32 builtIn = 0;
    llvm::Metadata* layout = nullptr;
    if (!GetMetaDataBuiltInId(varId, decorations, depth, &builtIn) ||
        !GetMetaDataForLayoutQualifiers(varId, typeId, decorations, depth, &layout))
        return false;
    llvm::MDNode* node = llvm::MDNode::get(
        context,
        {mdDecimal(context, builtIn, metaDataDecimals), mdText(context, GetMetaDataInterfaceBlockID(varId)), layout});
    llvmModule->getOrInsertNamedMetadata(name)->addOperand(node);
    // Names with suffixes are stored too, so a field or element name leads back to the id of the
    // whole item.
    mapMetaDataNameToSpvId[name] = varId;

    const SpvIdData* type = getSpvDataForID(typeId);
    if (!type || type->type != SpvIdTypeType)
        return fail("metadata of an item without a type");
    const SpvTypeDesc& t = type->typeDef();
    // One element stands for all of them. Decorations and depth are passed on unchanged, so the
    // element repeats the array's layout and, at depth 0, still takes the variable's own builtin
    // and execution modes.
    if ((t.type == SpvTypeClassArray || t.type == SpvTypeClassRuntimeArray) && !t.subTypeId.empty()) {
        NameSuffix element(name, ".X.0");
        return addLLVMMetaDataForVar(name, varId, t.subTypeId[0], decorations, depth);
    }
    // Scalars, vectors, images and other non-aggregates end the recursion here with just their own
    // node.
    if (t.type != SpvTypeClassStruct)
        return true;
    // The fields are numbered by the LLVM struct, not the SPIR-V one, because padding fields shift
    // the indices.
    auto* structType = llvm::dyn_cast_or_null<llvm::StructType>(getLLVMType(typeId));
    if (!structType)
        return fail("struct whose LLVM type is not a struct");
    // Read in place, like the item's decorations: the walk only adds types.
    const SpvWords& members = t.subTypeId;
    const SpvVector<SpvDecorations>& memberDecorations = t.memberDecorations;
    // Looked up once: every struct of every item needs it, and the lookup walks all the types.
    if (!metaDataPadding)
        metaDataPadding = getLeafType(SpvTypeClassInt, 32, 0);
    const Id padding = metaDataPadding;
    if (!padding)
        return false;
    static const SpvDecorations kNone;
    // Members without a field (opaque ones) take no element.
    const std::vector<u32> memberOfField = membersByField(t, structType->getNumElements());
    for (unsigned i = 0; i < structType->getNumElements(); ++i) {
        // An index at or beyond the member count marks a padding field. With a run of padding
        // between two members, ".0" is member 0, ".1" and ".1.X.0" describe the padding, and ".2"
        // is member 1.
        const u32 m = memberOfField[i];
        // The dot and up to 10 digits take at most 11 characters. No terminator is written, so the
        // length is passed explicitly.
        char field[12] = ".";
        const char* fieldEnd = std::to_chars(field + 1, field + sizeof(field), i).ptr;
        NameSuffix element(name, llvm::StringRef(field, size_t(fieldEnd - field)));
        bool ok;
        if (m < members.size()) {
            ok = addLLVMMetaDataForVar(name, varId, members[m],
                                       m < memberDecorations.size() ? memberDecorations[m] : kNone, depth + 1);
        } else {
            // A padding field is a 32-bit integer; a run of them, an array of one (its element
            // described like any array's).
            ok = addLLVMMetaDataForVar(name, varId, padding, kNone, depth + 1);
            // The padding id names a plain integer, so the recursion would not add the element
            // node by itself; the LLVM field type shows whether one is needed.
            if (ok && structType->getElementType(i)->isArrayTy()) {
                NameSuffix arrayElement(name, ".X.0");
                ok = addLLVMMetaDataForVar(name, varId, padding, kNone, depth + 1);
            }
        }
        if (!ok)
            return false;
    }
    return true;
}

SpvModule::Id SpvModule::getSpvIdForMetaDataName(const std::string& name) const
{
    // Accepts any name the walk produced, suffixed ones included; 0 means the name is unknown.
    auto found = mapMetaDataNameToSpvId.find(name);
    return found == mapMetaDataNameToSpvId.end() ? 0 : found->second;
}

SpvModule::u32 SpvModule::getAddressSpaceFromType(const SpvIdData*)
{
    // The same number for every type; the argument is not looked at.
    return 34;
}

SpvModule::SpvEntryPointDesc* SpvModule::getEntryPointForVariable(const SpvVarDesc& variable)
{
    // If the variable's funcId names an entry point, that one is the answer. Otherwise the
    // module's entry point is used, but only if there is exactly one; with none or several the
    // choice would be ambiguous and the result is null, which callers must handle.
    SpvIdData* function = getSpvDataForID(variable.funcId);
    if (function && function->type == SpvIdTypeEntryPoint)
        return &function->entryPointDef();
    if (entryPoints.size() != 1)
        return nullptr;
    SpvIdData* only = getSpvDataForID(entryPoints[0]);
    return only && only->type == SpvIdTypeEntryPoint ? &only->entryPointDef() : nullptr;
}
