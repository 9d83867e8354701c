// SpvModule: the in-memory form of one SPIR-V module and its reader.
//
// Owns the id table (one SpvIdData per id, indexed by id), the module-level lists, the
// reference trees of module-scope variables and, once lowered, the LLVM module. The reader
// (readSpv) fills it from SPIR-V 1.0 words in either byte order and refuses malformed
// input: every read method returns false at the first fault and records why in
// readFailure(). The rewriting passes, the lowering, entry-point extraction and the writer
// work on the same records. The lowering (spv_llvm_*.cpp) builds llvmModule from a prepared
// module and asks about the compile request through the facade (spv_compiler.h).
//
// Cost model: the id table grows to the highest id the module mentions (never to the
// header's bound alone); id records, the side records of the ids that need them, the
// operand words of instructions and the sub-types and words of types and constants are taken
// from one arena per module, so reading allocates in bulk, not per record. Records are made only
// through the id-table methods (getOrAddIdData, appendIdData, appendIdDataCopy) and are
// destroyed with the module; never new or delete one directly.
//
// May call: the C++ standard library and the Khronos SPIR-V headers. LLVM only in the lowering
// (spv_llvm_*.cpp, with the GPU target's operation table and the facade) and where the
// lowered module is assigned (its deleter is taken there), so reading, writing and the passes
// that need no constant folding link no LLVM. Nothing of the Vulkan driver core.
#ifndef SPVCOMPILER_SPV_MODULE_H
#define SPVCOMPILER_SPV_MODULE_H

#include "spv_containers.h"
#include "spv_words.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace llvm {
class Argument;
class ArrayType;
class BasicBlock;
class Constant;
class ConstantFP;
class ConstantInt;
class FixedVectorType;
class Function;
class GlobalVariable;
class LLVMContext;
class MDString;
class Metadata;
class Module;
class PHINode;
class StructType;
class Type;
class Value;
namespace Intrinsic {
typedef unsigned ID;
} // namespace Intrinsic
} // namespace llvm

// An operation of the GPU target (platform/llvm-vsc, vlt/target_operations.h).
enum class VLTTargetOp : unsigned;

// The driver's compile-request facade; defined with the compile entry.
class SpvCompilerIF;
// The application's specialisation map (spv_specialisation.h).
class SpvSpecialisationData;

class SpvModule {
public:
    using u32 = uint32_t;
    using Id = uint32_t;

    // Kind of an id (what its SpvIdData describes).
    enum SpvIdType : u32 {
        SpvIdTypeForward = 0,
        SpvIdTypeExtInstSet = 1,
        SpvIdTypeEntryPoint = 2,
        SpvIdTypeString = 3,
        SpvIdTypeType = 4,
        SpvIdTypeConst = 5,
        SpvIdTypeVar = 6,
        SpvIdTypeFunc = 7,
        SpvIdTypeArg = 8,
        SpvIdTypeBlock = 9,
        SpvIdTypeInstResult = 10,
        SpvIdTypeDecGroup = 11,
    };

    enum SpvTypeClass : u32 {
        SpvTypeClassVoid = 0,
        SpvTypeClassBool = 1,
        SpvTypeClassInt = 2,
        SpvTypeClassFloat = 3,
        SpvTypeClassVector = 4,
        SpvTypeClassMatrix = 5,
        SpvTypeClassArray = 6,
        SpvTypeClassRuntimeArray = 7,
        SpvTypeClassStruct = 8,
        SpvTypeClassSampler = 9,
        SpvTypeClassImage = 10,
        SpvTypeClassSampledImage = 11,
        SpvTypeClassPointer = 12,
        SpvTypeClassFunction = 13,
        SpvTypeClassEvent = 14,
        SpvTypeClassReserveId = 15,
        SpvTypeClassQueue = 16,
        SpvTypeClassPipe = 17,
    };

    enum SpvTypeFlag : u32 {
        SpvTypeFlagSigned = 1u << 0,
        SpvTypeFlagArrayed = 1u << 1,
        SpvTypeFlagDepthImage = 1u << 2,
        SpvTypeFlagMultiSampledContent = 1u << 3,
        SpvTypeFlagDeviceEvent = 1u << 4,
    };

    enum SpvConstClass : u32 {
        SpvConstClassScalar = 0,
        SpvConstClassComposite = 1,
        SpvConstClassSampler = 2,
        SpvConstClassNull = 3,
        SpvConstClassCalculated = 4,
        SpvConstClassUndef = 5, // a module-scope OpUndef: any value of its type serves, zero is used
    };

    enum ExtInstSetType : u32 {
        ExtInstSetTypeUnknown = 0,
        ExtInstSetTypeGLSLstd450 = 1,
    };

    enum getOrAddIdDataMode : u32 {
        getOrAddIdDataCreate = 0,
        getOrAddIdDataExisting = 1,
        getOrAddIdDataPeek = 2,
        getOrAddIdDataGetOrCreate = 3,
    };

    // SpvInst::flags
    static constexpr u32 SpvInstFlagHasType = 1u << 0;
    static constexpr u32 SpvInstFlagHasResult = 1u << 1;

    // Operand kinds of getOperandInfo: 0x2 and 0x4 mark non-id words, every other bit an id
    // kind the operand may name.
    enum OperandKind : u32 {
        OperandForwardOk = 0x1,
        OperandLiteral = 0x2,
        OperandString = 0x4,
        OperandExtInstSet = 0x8,
        OperandConst = 0x10,
        OperandVar = 0x20,
        OperandType = 0x40,
        OperandInstResult = 0x80,
        OperandLabel = 0x100,
        OperandFunc = 0x200,
        OperandArg = 0x400,
        OperandStringId = 0x800,
        OperandDecGroup = 0x1000,
        OperandValue = 0x4B0,
        OperandValueOrForward = 0x4B1,
        OperandLabelOrForward = 0x101,
        OperandFuncOrForward = 0x201,
        OperandNamed = 0x6F1,
    };

    // spv::BuiltIn extended by the hardware's own builtins.
    enum QLXBuiltIn : u32 {
        BuiltInQLXSampleMask = 103,
        BuiltInQLXInvertdFdY = 104,
        BuiltInQLXBarrierCoeffId = 105,
    };

    // Storage of types that are not pointers.
    static constexpr spv::StorageClass kNoStorage = static_cast<spv::StorageClass>(0xFFFFFFFFu);

    // A driver-initialised constant found by the lowering: {kind, variable id, third, fourth}.
    struct DriverConstant {
        u32 kind;
        u32 variableId;
        u32 word2;
        u32 word3;
        bool operator==(const DriverConstant& o) const {
            return kind == o.kind && variableId == o.variableId && word2 == o.word2 && word3 == o.word3;
        }
    };

    static_assert(sizeof(DriverConstant) == 16, "driver constants are four words");

    // Decoration -> its stored operand words (see addDecoration).
    using SpvDecorations = SpvMap<spv::Decoration, SpvInlineWords>;

    // Node of the reference tree of a module-scope variable. The nodes and their child lists
    // live in the module's arena (createRefs) and go with it.
    struct Referenced {
        // The child nodes: a fixed array, read like a vector.
        struct Children {
            Referenced** items = nullptr;
            u32 count = 0;
            size_t size() const { return count; }
            bool empty() const { return count == 0; }
            Referenced* operator[](size_t i) const { return items[i]; }
            Referenced* const* begin() const { return items; }
            Referenced* const* end() const { return items + count; }
        };
        bool marked = false;
        Children children;
        Referenced() = default;
        Referenced(const Referenced&) = delete;
        Referenced& operator=(const Referenced&) = delete;
    };

    struct SpvTypeDesc {
        SpvTypeClass type = SpvTypeClassVoid;
        u32 flags = 0;
        u32 size = 0;
        Id sizeId = 0;
        u32 const_size = 0;
        SpvWords subTypeId;
        spv::Dim image_dim = spv::Dim::Dim1D;
        u32 sampled = 0;
        spv::ImageFormat imageFormat = spv::ImageFormat::Unknown;
        spv::StorageClass storage = static_cast<spv::StorageClass>(0xFFFFFFFFu);
        spv::AccessQualifier accessQualifier = spv::AccessQualifier::ReadOnly;
        Id id = 0; // the id of the type itself
        SpvVector<std::string> memberNames;
        SpvVector<uint8_t> memberNamesMade; // 1 for a member name nameId made up
        SpvVector<SpvDecorations> memberDecorations;
        SpvVector<u32> memberLLVMIndex;
        // Set when the type is read: node count and nesting depth of the reference tree it
        // gives a variable.
        uint64_t refNodes = 0;
        u32 refDepth = 0;
    };

    struct SpvConstDesc {
        SpvConstClass type = SpvConstClassScalar;
        SpvWords data;
        Id typeId = 0;
        u32 flags = 0; // bit 0: an OpSpec* form
    };

    struct SpvVarDesc {
        spv::StorageClass storage = spv::StorageClass::UniformConstant;
        Id typeId = 0;
        Id funcId = 0;
        Id initialiserId = 0;
        Referenced* refs = nullptr; // in the module's arena
        bool replaced = false;
        Id replacementId = 0;
        u32 elementIndex = 0;
    };

    struct SpvFuncDesc {
        spv::FunctionControlMask control = spv::FunctionControlMask::MaskNone;
        Id typeId = 0;
        SpvVector<Id> params;
        SpvVector<Id> localVars;
        SpvVector<Id> blocks;
    };

    struct SpvEntryPointDesc {
        spv::ExecutionModel executionModel = spv::ExecutionModel::Vertex;
        SpvMap<spv::ExecutionMode, std::vector<u32>> exeModes;
        std::string name;
        bool funcDefined = false;
        SpvVector<Id> interface;
    };

    struct SpvInst {
        spv::Op opCode = spv::Op::OpNop;
        u32 flags = 0;
        Id typeId = 0;
        Id resultId = 0;
        SpvWords operands; // read instructions borrow them from the module's arena
    };

    struct SpvArgDesc {
        Id funcId = 0;
        u32 index = 0;
        Id typeId = 0;
    };

    struct SpvBlockDesc {
        Id funcId = 0;
        u32 instCount = 0;
        SpvVector<SpvInst> insts;
    };

    struct SpvInstResultDesc {
        Id blockId = 0;
        u32 instIdx = 0;
        Id typeId = 0;
    };

    // Where the image and the sampler of an OpSampledImage were loaded from.
    struct SampledImageConstructorSource {
        Id imageVarId = 0;
        u32 imageIndex = 0;
        Id samplerVarId = 0;
        u32 samplerIndex = 0;
        bool operator<(const SampledImageConstructorSource& o) const
        {
            if (imageVarId != o.imageVarId)
                return imageVarId < o.imageVarId;
            if (imageIndex != o.imageIndex)
                return imageIndex < o.imageIndex;
            if (samplerVarId != o.samplerVarId)
                return samplerVarId < o.samplerVarId;
            return samplerIndex < o.samplerIndex;
        }
    };

    // Where the sampled image of an OpImage was loaded from.
    struct ExtractedImageSource {
        Id sampledImageVarId = 0;
        u32 index = 0;
        bool operator<(const ExtractedImageSource& o) const
        {
            return sampledImageVarId != o.sampledImageVarId ? sampledImageVarId < o.sampledImageVarId
                                                            : index < o.index;
        }
    };

    // A sampled image inside a UniformConstant aggregate: its type (wrapped in one array per
    // array level on the way down), its path (kAnyIndex for an array level, else the member
    // index) and the Binding and DescriptorSet that apply to it.
    static constexpr u32 kAnyIndex = 0xFFFFFFFFu;
    struct NestedSampler {
        Id typeId;
        std::vector<u32> path;
        SpvDecorations decorations;
        NestedSampler(Id type, const std::vector<u32>& p, const SpvDecorations& d)
            : typeId(type), path(p), decorations(d)
        {
        }
    };

    // (block id, instruction index) of an instruction.
    using InstLocation = std::pair<Id, u32>;

    // The record of one id. What every id has (its kind, name, decorations, the place of an
    // instruction result and the lowered value and type) is kept in the record itself; what only
    // some ids have (the descriptor of a type, constant, variable, function, parameter, block or
    // entry point, a mangled name, a string's text) lives in a side record of its own, made on
    // first use through the accessor from the store the record was made with (the module's
    // arena for module records, the heap for a record made on its own). Until made, a side
    // record reads as its default, and the const accessors never make one; so reading through
    // a const record costs nothing for the parts an id does not have.
    class SpvIdData {
    public:
        SpvIdType type = SpvIdTypeForward;
        ExtInstSetType extInstSetType = ExtInstSetTypeUnknown;
        SpvInstResultDesc resultDesc;
        bool nameMade = false; // the name is one nameId made up, not the module's
        std::string name;
        SpvDecorations decorations;
        llvm::Value* llvmValue = nullptr;
        llvm::Type* llvmType = nullptr;

        SpvIdData() = default;
        explicit SpvIdData(std::pmr::memory_resource* store_) : store(store_) {}
        // A copy of every field and side record of `source`, its side records from `store_`.
        SpvIdData(const SpvIdData& source, std::pmr::memory_resource* store_);
        SpvIdData(const SpvIdData& source) : SpvIdData(source, std::pmr::new_delete_resource()) {}
        SpvIdData& operator=(const SpvIdData& source);
        ~SpvIdData();

        SpvEntryPointDesc& entryPointDef() { return side<SpvEntryPointDesc>(); }
        const SpvEntryPointDesc& entryPointDef() const { return view<SpvEntryPointDesc>(); }
        SpvTypeDesc& typeDef() { return side<SpvTypeDesc>(); }
        const SpvTypeDesc& typeDef() const { return view<SpvTypeDesc>(); }
        SpvConstDesc& constDef() { return side<SpvConstDesc>(); }
        const SpvConstDesc& constDef() const { return view<SpvConstDesc>(); }
        SpvVarDesc& varDef() { return side<SpvVarDesc>(); }
        const SpvVarDesc& varDef() const { return view<SpvVarDesc>(); }
        SpvFuncDesc& funcDef() { return side<SpvFuncDesc>(); }
        const SpvFuncDesc& funcDef() const { return view<SpvFuncDesc>(); }
        SpvArgDesc& argDef() { return side<SpvArgDesc>(); }
        const SpvArgDesc& argDef() const { return view<SpvArgDesc>(); }
        SpvBlockDesc& blockDef() { return side<SpvBlockDesc>(); }
        const SpvBlockDesc& blockDef() const { return view<SpvBlockDesc>(); }
        std::string& mangledName() { return side<Text>().mangledName; }
        const std::string& mangledName() const { return view<Text>().mangledName; }
        std::string& stringValue() { return side<Text>().stringValue; }
        const std::string& stringValue() const { return view<Text>().stringValue; }

    private:
        struct Text {
            std::string mangledName;
            std::string stringValue;
        };
        using Sides = std::tuple<SpvEntryPointDesc*, SpvTypeDesc*, SpvConstDesc*, SpvVarDesc*, SpvFuncDesc*,
                                 SpvArgDesc*, SpvBlockDesc*, Text*>;

        template <typename T>
        T& side()
        {
            if (!sides)
                sides = new (store->allocate(sizeof(Sides), alignof(Sides))) Sides{};
            T*& p = std::get<T*>(*sides);
            if (!p)
                p = new (store->allocate(sizeof(T), alignof(T))) T();
            return *p;
        }
        template <typename T>
        const T& view() const
        {
            if (sides)
                if (const T* p = std::get<T*>(*sides))
                    return *p;
            static const T empty;
            return empty;
        }
        template <typename T>
        void drop(T*& p)
        {
            if (p) {
                p->~T();
                store->deallocate(p, sizeof(T), alignof(T));
                p = nullptr;
            }
        }
        template <typename T>
        void copySide(const T* source)
        {
            if (source)
                side<T>() = *source;
            else if (sides)
                drop(std::get<T*>(*sides));
        }
        void copySides(const SpvIdData& source);
        void dropSides();

        std::pmr::memory_resource* store = std::pmr::new_delete_resource();
        // The side records' places, made with the first side record: most ids have none.
        Sides* sides = nullptr;
    };

    // Owner of the lowered module. Reads as an llvm::Module*; assigning a module takes its
    // deleter where the module's type is complete, so the model itself needs no LLVM.
    class OwnedLLVMModule {
    public:
        OwnedLLVMModule() = default;
        OwnedLLVMModule(const OwnedLLVMModule&) = delete;
        OwnedLLVMModule& operator=(const OwnedLLVMModule&) = delete;
        ~OwnedLLVMModule() { reset(); }
        template <typename T>
        OwnedLLVMModule& operator=(T* module)
        {
            static_assert(sizeof(T) > 0, "the lowered module's type must be complete where it is assigned");
            if (module != ptr) {
                reset();
                ptr = module;
                destroy = [](llvm::Module* m) { delete static_cast<T*>(m); };
            }
            return *this;
        }
        OwnedLLVMModule& operator=(std::nullptr_t)
        {
            reset();
            return *this;
        }
        operator llvm::Module*() const { return ptr; }
        llvm::Module* operator->() const { return ptr; }
        llvm::Module* get() const { return ptr; }
        // Gives up ownership without deleting.
        llvm::Module* release()
        {
            llvm::Module* m = ptr;
            ptr = nullptr;
            return m;
        }
        void reset()
        {
            if (ptr)
                destroy(ptr);
            ptr = nullptr;
        }

    private:
        llvm::Module* ptr = nullptr;
        void (*destroy)(llvm::Module*) = nullptr;
    };

    // ---- construction ----
    explicit SpvModule(const std::vector<u32>* words);
    // With `firstChunk`, `firstChunkBytes` of memory the caller keeps alive as long as the module,
    // the arena starts in it before it takes chunks from the heap (the compiler hands it memory of
    // its scoped allocator, whose pages stay with the device from one compile to the next).
    SpvModule(const std::vector<u32>* words, const SpvCompilerIF* compilerIF, void* firstChunk = nullptr,
              size_t firstChunkBytes = 0);
    // The arena's first chunk when it is taken from the heap: sized from the module's words, so
    // that a large module lands in one chunk.
    static size_t firstChunkBytes(const std::vector<u32>* words);
    explicit SpvModule(SpvModule* source); // empty module for entry-point extraction
    ~SpvModule();
    SpvModule(const SpvModule&) = delete;
    SpvModule& operator=(const SpvModule&) = delete;

    // ---- id table ----
    SpvIdData* getOrAddIdData(Id id, getOrAddIdDataMode mode);
    // Inline: the most frequent question of every pass and of the lowering.
    SpvIdData* getSpvDataForID(Id id) const { return id < idData.size() ? idData[id] : nullptr; }
    Id appendIdData(SpvIdType kind);
    // Appends a slot holding a copy of `source` (every field as in the source) and returns
    // its id.
    Id appendIdDataCopy(const SpvIdData& source);
    void addSpvType(Id id, bool nameIt);
    bool addSpvVarDef(Id id);
    bool nameId(Id id);
    void decodeId(Id id, std::string& text);
    void nameEverything();
    // Whether nameId made up the name of an id that had none ("Type-12", "R-57") or of an
    // unnamed member ("Type-12.0", "Block.1"); a name the module gave, whatever its shape, is not.
    static bool isMadeName(const SpvIdData& data) { return data.nameMade; }
    static bool isMadeMemberName(const SpvIdData& data, u32 member);
    // Appends the decimal text of `value` to `text`, which it returns.
    static std::string& appendDecimal(std::string& text, size_t value);

    // ---- queries ----
    const std::vector<Id>& getEntryPoints() const { return entryPoints; }
    Id getEntryPointByName(const std::string& name, spv::ExecutionModel model) const;
    bool getExecutionModel(spv::ExecutionModel* model) const;
    spv::SourceLanguage getSourceLanguage() const { return sourceLanguage; }
    bool noContractionSeen() const { return noContraction; }
    u32 spvPointerSize() const;
    bool getConstInt(Id id, u32* value) const;
    static const char* getExtInstSetName(u32 type);
    static ExtInstSetType getExtInstSetType(const std::string& name);
    Referenced* createRefs(Id typeId);
    void markVariableReferenced(Id varId);
    bool markAccessChainReferenced(Id varId, u32 indexCount, const Id* indexIds);

    // ---- word reader ----
    // Inline: asked several times for every instruction read.
    u32 peekWord() const
    {
        if (!wordsLeft)
            return 0;
        u32 w = (*words)[wordIndex];
        return byteSwap ? swap32(w) : w;
    }
    u32 readWord()
    {
        if (!wordsLeft)
            return 0;
        u32 w = peekWord();
        ++wordIndex;
        --wordsLeft;
        return w;
    }
    u32 peekNextInst() const { return wordsLeft ? (peekWord() & 0xFFFF) : 0xFFFFFFFFu; }
    bool isNextInst(spv::Op op) const { return peekNextInst() == static_cast<u32>(op); }
    // A word of the other byte order.
    static u32 swap32(u32 w) { return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24); }
    bool readHeader();
    bool readInst(SpvInst* inst);
    // Reads the next instruction, which must be `op`; fails with `missing` otherwise.
    bool readExpected(spv::Op op, const char* missing, SpvInst* inst);
    // Reads instructions while more() holds and hands each to each(); false at the first failure.
    // `any` is set once an instruction has been read.
    template <typename More, typename Each>
    bool readWhile(More more, Each each, bool& any)
    {
        while (more()) {
            SpvInst inst;
            if (!readInst(&inst) || !each(inst))
                return false;
            any = true;
        }
        return true;
    }
    static void checkOpcode(u32 opcode, u32* flags);
    static bool checkOperandCount(const SpvInst& inst);
    static bool getOperandInfo(const SpvInst& inst, std::vector<u32>* kinds);
    // The operand kinds of a calculated constant's data (the operation, then its operands), as
    // getOperandInfo gives them for the OpSpecConstantOp it was read from.
    static bool getCalculatedConstKinds(const SpvWords& data, std::vector<u32>* kinds);
    bool isSourceOrStringInst() const;
    bool isOpNameOrOpMemberNameInst() const;
    bool isAnnotationInst() const;
    bool isTypeInst() const;
    bool isConstantInst() const;
    bool isVariableInst() const;
    bool isUndefInst() const;
    bool isDeclarationInst() const;
    bool isBranchInst() const;
    bool isBlockInst() const;
    void setFlagsForInst(const SpvInst& inst);

    // ---- preamble, debug and annotation sections ----
    bool readSourceExtensionInsts();
    bool readCapabilityInsts();
    bool readSpvExtensionInsts();
    bool readExtInstImportInsts();
    bool readMemoryModelInst();
    bool readEntrypointInsts();
    bool readExecutionModeInsts();
    bool readExecutionMode(const SpvInst& inst);
    bool readDebugInsts();
    bool readSourceOrString(const SpvInst& inst);
    bool readName(const SpvInst& inst);
    bool appendStringOperand(const SpvInst& inst, std::vector<std::string>* list);
    bool readAnnotationInsts();
    bool readAnnotation(const SpvInst& inst);
    bool readOpLineInsts();
    // Takes an OpLine or OpNoLine already read and drops it; any other opcode fails.
    bool handleOpLineInst(const SpvInst& inst);

    void setIdName(SpvIdData* data, std::string text);
    bool setIdMemberName(SpvIdData* data, std::string text, u32 member);
    // `count` operand words at `operands` (none when null).
    bool setIdDecoration(SpvIdData* data, spv::Decoration decoration, const u32* operands, size_t count = 0);
    bool setIdMemberDecoration(SpvIdData* data, spv::Decoration decoration, u32 member, const u32* operands,
                               size_t count);
    static bool getDecoration(const SpvDecorations& decorations, spv::Decoration decoration, u32* value);
    static bool getDecoration(const SpvDecorations& decorations, spv::Decoration decoration,
                              const SpvInlineWords** operands);

    static void decodeSourceLanguage(u32 value, std::string& text);
    static void decodeExecutionModel(u32 value, std::string& text);
    static void decodeAddressingModel(u32 value, std::string& text);
    static void decodeMemoryModel(u32 value, std::string& text);
    static u32 decodeExecutionMode(u32 mode, const std::vector<u32>& operands, std::string& text);

    // ---- declarations ----
    bool readDeclarationInsts();
    bool readTypeInst();
    bool readConstantInst();
    bool readVariableInst(Id funcId);
    bool readVariableInsts(Id funcId);

    // ---- functions and the driver ----
    bool readSpv(std::string& errorText);
    bool checkModule() const;
    bool readFunctions();
    Id readFunctionStart();
    bool readFunctionParameters(Id funcId);
    bool readBlocks(Id funcId);
    Id readLabel(Id funcId);
    bool readInsts(Id blockId);
    bool readFunctionEnd();

    // ---- writer ----
    // Appends the module as SPIR-V words (the vector is not cleared); false when the module
    // holds something that cannot be written.
    bool writeSpv(std::vector<u32>& out);

    // ---- specialisation and constant finalising ----
    // Per finalising run: the LLVM constant built for each id already visited.
    using FinaliseConstMap = std::map<Id, llvm::Constant*>;
    bool isSpecialisableConst(Id id) const;
    // Gives the constant the map's value for its SpecId (when there is one) and makes it an
    // ordinary constant. False on a size mismatch.
    bool specialiseScalarConst(Id id, const SpvSpecialisationData* data);
    // Every scalar specialisation constant; null data keeps every default. False when the map
    // is malformed or a value does not fit its constant.
    bool specialiseConsts(const SpvSpecialisationData* data);
    // Folds every OpSpecConstantOp into ordinary constants. False when one cannot be folded.
    bool finaliseConsts();
    llvm::Constant* finaliseConstValue(Id id, FinaliseConstMap& map, llvm::Module* module);
    llvm::Constant* finaliseScalarConstValue(Id id, FinaliseConstMap& map, llvm::Module* module);
    llvm::Constant* finaliseCompositeConstValue(Id id, FinaliseConstMap& map, llvm::Module* module);
    llvm::Constant* finaliseCalculatedConstValue(Id id, FinaliseConstMap& map, llvm::Module* module);
    llvm::Type* getFinaliseConstType(Id typeId, FinaliseConstMap& map, llvm::Module* module);
    bool replaceCalculatedConst(Id id, llvm::Constant* value, llvm::Module* module);
    Id addSpvConst(const std::string& name, SpvConstClass kind, Id typeId);
    // A new named 32-bit unsigned integer constant of this value (an array length, a chain's
    // index); 0 when the integer type cannot be made.
    Id addUintConst(u32 value);
    // Element count of an array (0 while its length is an unfolded OpSpecConstantOp) or of a
    // runtime array (0); false for any other type.
    bool getArraySize(Id typeId, u32* size) const;

    // ---- type table and hardware symbols ----
    // Each get*Type finds the first equal type of `types` or creates one (0 after a failed
    // check). Sub-types are passed by value.
    Id lookupType(SpvTypeClass kind, u32 size, Id sizeId, u32 flags, std::vector<Id> subTypes,
                  spv::StorageClass storage, const SpvDecorations* decorations = nullptr);
    static bool decorationsMatch(const SpvDecorations& a, const SpvDecorations& b);
    Id getLeafType(SpvTypeClass kind, u32 width, u32 flags);
    Id getVectorType(u32 count, Id componentType);
    Id getMatrixType(u32 columns, Id columnType, u32 flags, const SpvDecorations& decorations);
    Id getArrayType(SpvTypeClass kind, u32 size, Id sizeId, Id elementType, const SpvDecorations& decorations);
    Id getPointerType(Id pointeeType, spv::StorageClass storage);
    Id getStructType(const SpvVector<Id>& members, const SpvVector<std::string>& memberNames,
                     const SpvVector<SpvDecorations>& memberDecorations, const SpvVector<u32>& memberLLVMIndex,
                     const SpvDecorations& decorations);
    Id addSpvVariable(const std::string& name, spv::StorageClass storage, Id pointerType, Id funcId,
                      Id initialiserId);
    Id addSpvBuiltInVariable(QLXBuiltIn builtIn, const std::string& name, spv::StorageClass storage, Id pointerType,
                             Id funcId, Id initialiserId);
    // Adds the variables the hardware needs beside the module's own; false on a failed check.
    bool addExtraHWSymbols();
    bool isBuiltin(Id id, QLXBuiltIn builtIn) const;
    Id findBuiltinSpvValue(QLXBuiltIn builtIn) const;
    // findBuiltinSpvValue for `count` builtins at once, in one walk of the lists: found[i] is
    // the value of builtIns[i], 0 for none.
    void findBuiltinSpvValues(const QLXBuiltIn* builtIns, size_t count, Id* found) const;
    bool typeContainsStruct(Id typeId) const;
    Id getSpvTypeAtIndex(Id typeId, Id indexId);
    Id getTypeForAccessChain(const Id* entries, u32 count);
    bool typeIsRowMajorMatrix(Id typeId) const;
    bool typeIsAlignedMatrix(Id typeId) const;
    bool isAccessChainForRowMajorMatrix(const Id* entries, u32 count);
    bool isAccessChainForColumnOfRowMajorMatrix(const std::vector<Id>& entries);
    bool isAccessChainForElementOfRowMajorMatrix(const std::vector<Id>& entries);
    bool isMatrixRef(Id id) const;
    bool isRowMajorMatrixRef(Id id);
    // The type of an id: a function's function type, a type itself, a constant's type, a
    // variable's pointee type, a parameter's or result's type; 0 for anything else.
    Id getTypeId(const SpvIdData* data) const;

    // ---- rewriting passes (each false after a failed check) ----
    // Visits every instruction of every function in order.
    template <typename Fn>
    void forAllInsts(Fn fn)
    {
        for (Id func : functions) {
            SpvIdData* f = getSpvDataForID(func);
            if (!f)
                continue;
            for (Id block : f->funcDef().blocks) {
                SpvIdData* b = getSpvDataForID(block);
                if (!b || b->type != SpvIdTypeBlock)
                    continue;
                for (SpvInst& inst : b->blockDef().insts)
                    fn(inst);
            }
        }
    }
    // Visits the module-scope variables present when it starts (those fn adds are not
    // visited), in order, with each one's id and record. fn returns false once it has
    // recorded a failure; the visit stops there. True when no check failed.
    template <typename Fn>
    bool forEachGlobalVar(Fn fn)
    {
        const size_t count = globalVars.size();
        for (size_t v = 0; v < count; ++v) {
            SpvIdData* var = globalVarRecord(v);
            if (!var || !fn(globalVars[v], var))
                return false;
        }
        return !failed();
    }
    // Rewrites of types kept by source type for one pass (a rewrite of types only adds types):
    // a type that many members or elements reach is rewritten once, not once per path. A pass
    // keeps a few, so the table's nodes and buckets come from room inside it first and from the
    // heap only once that is used up.
    class TypeRewrites {
    public:
        TypeRewrites() = default;
        TypeRewrites(const TypeRewrites&) = delete;
        TypeRewrites& operator=(const TypeRewrites&) = delete;
        // True, with the rewrite in `made`, when one is kept for `typeId`.
        bool find(Id typeId, Id* made) const
        {
            auto found = rewrites.find(typeId);
            if (found == rewrites.end())
                return false;
            *made = found->second;
            return true;
        }
        void keep(Id typeId, Id made) { rewrites.emplace(typeId, made); }

    private:
        alignas(std::max_align_t) unsigned char room[512];
        std::pmr::monotonic_buffer_resource pool{room, sizeof(room)};
        std::pmr::unordered_map<Id, Id> rewrites{&pool};
    };
    bool flattenInputOutputBlocks();
    // Refuses a shader whose resource variables hold more descriptors of a kind than a stage
    // takes (the device's per-stage limits), summed over the variables an instruction names,
    // before any pass does work per element.
    // Refuses a stage whose resource variables hold more descriptors of a kind than the device's
    // per-stage limits; `attachments` (a fragment stage's colour attachments) count among its
    // resources.
    bool refuseDescriptorsPastStageLimits(u32 attachments);
    // The ids of globalVars that an instruction of the module's functions names as an id operand:
    // the variables the lowering makes.
    std::unordered_set<Id> namedGlobalVars();
    bool splitUniformBlockArrays();
    bool rewriteUniformBools();
    Id rewriteBoolsInType(Id typeId, TypeRewrites* kept = nullptr);
    bool rewriteNestedSamplers();
    bool findNestedSamplers(Id typeId, std::vector<u32>& path, const SpvDecorations& decorations,
                            std::vector<NestedSampler>& out);
    bool typeIsOpaque(Id typeId);
    bool typeIsStruct(Id typeId);
    bool typeIsArray(Id typeId);
    bool typeIsStructOrArrayOfStruct(Id typeId, bool* isArray, Id* lengthId, Id* structId);
    // The struct a global variable points to, directly or as the element of one array level.
    struct VarStruct {
        Id pointee = 0;
        bool arrayed = false;
        Id lengthId = 0;
        Id structId = 0;
    };
    // True with `found` filled when `var` points to a struct or an array of structs; false
    // otherwise, having recorded a failure when its type is malformed (see failed()).
    bool varStructOrArrayOfStruct(const SpvIdData* var, VarStruct* found);
    // Every access chain on `varId` that matches `path` gets `newVarId` as its base and loses
    // the index operand that selected the last path entry.
    void rewriteIOBlockAccessChains(Id varId, Id newVarId, const std::vector<u32>& path);

    // ---- name mangling (the names the GPU target recognises) ----
    // Index into the table of type suffixes; 0 is GLSLTS_INVALID.
    using GLSLTypeSpecifierTAG = u32;
    static constexpr GLSLTypeSpecifierTAG GLSLTS_INVALID = 0;
    static constexpr u32 kGLSLTypeSpecifierCount = 122;
    static const char* getGLSLTypeSpecifierString(GLSLTypeSpecifierTAG tag);
    // Each gives GLSLTS_INVALID or "" after a failed check.
    GLSLTypeSpecifierTAG GetGLSLTypeSpecifier(const SpvTypeDesc& type);
    std::string getMangledTypeString(const SpvTypeDesc& type);
    static std::string getMangledStorageClassString(spv::StorageClass storage);
    std::string getMangledArgTypes(const std::vector<Id>& types);
    std::string getMangledFunctionName(const std::string& name, const std::vector<Id>& argTypes, bool global);
    std::string getMangledIdentifierName(const std::string& name, Id typeId);
    std::string getMangledSampledImageOpaqueName(const SpvTypeDesc& type);
    bool mangledNameHasNoTypeSuffix(const SpvIdData* data);
    // The name the lowering gives the id's LLVM value; "" after a failed check.
    std::string getMangledName(const SpvIdData* data);
    // The builders behind the names above: each appends its name to `out`, or with a null
    // `out` only makes the same checks in the same order, building nothing. False after a
    // failed check.
    bool mangleType(const SpvTypeDesc& type, std::string* out);
    bool mangleArgTypes(const std::vector<Id>& types, std::string* out);
    bool mangleFunctionName(const std::string& name, const std::vector<Id>& argTypes, bool global, std::string* out);
    bool mangleIdentifierName(const std::string& name, Id typeId, std::string* out);
    bool mangleName(const SpvIdData* data, std::string* out);
    // "A", the id's address space, then its name; "" after a failed check.
    std::string GetMetaDataNameForId(const SpvIdData* data);

    // ---- layout, matrix types and the preparation driver ----
    // Reads nothing but the module: specialises with `data` (null keeps every default) and
    // runs every pass that lowering relies on, in order, counting `colourAttachments` (a
    // fragment stage's) among the stage's resources. False at the first failed check.
    bool prepareForLLVM(const SpvSpecialisationData* data = nullptr, u32 colourAttachments = 0);
    // Sizes, alignments and offsets in 32-bit words; 0 after a failed check. A type's size and
    // alignment are worked out once per question however many members and elements reach it
    // (LayoutScope).
    u32 getSpvTypeAlignment(Id typeId);
    u32 getSpvTypeBasicMachineUnits(Id typeId);
    u32 getSpvMemberBasicMachineUnits(Id structId, u32 member);
    u32 getSpvMemberAlignment(Id structId, u32 member);
    u32 getSpvMemberOffset(Id structId, u32 member);
    // The words from one element of an array or runtime array to the next: its ArrayStride, else
    // the element's size rounded up to the array's alignment. Neither need equal the alignment.
    uint64_t getSpvArrayStride(Id arrayTypeId);
    // The end of the struct's furthest member: its size before the rounding to its alignment.
    uint64_t getSpvStructExtent(Id structId);
    // The interface locations a variable of the type takes: one per scalar, vector or matrix
    // column, one per array element, the sum of a struct's members; 0 after a failed check.
    u32 getSpvTypeLocations(Id typeId, u32 depth = 0);
    // The type laid out with every member aligned to at least `minAlignment` words; `kept`, when
    // given, holds the rewrites made before with the same minimum.
    Id alignedType(Id typeId, u32 minAlignment, TypeRewrites* kept = nullptr);
    bool alignInputOutputVariables();
    Id createAlignedOrRowMajorMatrixType(Id typeId, const SpvDecorations* memberDecorations);
    bool createAlignedAndRowMajorMatrixTypes();
    // Retypes an access chain that ends at a row-major or aligned matrix.
    bool fixMatrixAccess(SpvInst& inst);
    bool markRefs(const SpvInst& inst);
    bool initRefs();

    // ---- calls of functions that take images or samplers (spv_inline.cpp) ----
    // Inlines every call of a function with an image, sampler or sampled-image parameter (or a
    // pointer to one) and leaves those functions out; false after a failed check.
    bool inlineOpaqueCalls();
    // Replaces the call at insts[index] of the block by a copy of its function's blocks and a
    // new block that holds the call's result and the rest of the block; `copied` counts the
    // instructions copied so far.
    bool inlineCall(Id caller, Id blockId, u32 index, u32* copied);
    // A new empty block of the function.
    Id newBlock(Id funcId);
    // The descriptor of a function or entry point; null for any other id.
    const SpvFuncDesc* functionRecord(Id id) const;

    // ---- image and sampler sources ----
    // The variable an image, sampler or sampled image value (or, with `pointer`, a pointer to
    // one) comes from and the constant indices that lead from the variable to it, through loads,
    // access chains, copies and composite extractions, constructions and insertions; the results
    // passed are appended to `visited` when given. False (no failure recorded) when it does not
    // come from one variable by constant indices.
    bool traceOpaqueSource(Id id, bool pointer, Id* varId, std::vector<u32>* indices, std::vector<Id>* visited);
    // Makes every image, sampler and sampled image that a shader takes out of an array or struct
    // loaded whole, through a copy or through a chain of chains a load of its variable or of one
    // access chain into it, and empties what fed it when nothing else reads that.
    bool loadOpaqueValuesFromVariables();
    // Makes every UniformConstant array of arrays of images or samplers that the shader reads
    // only element by element, by constant indices, one flat array (its descriptors' order:
    // row by row), which is what the GPU target numbers resources of.
    bool flattenOpaqueArrays();
    bool getSamplerImageSource(Id id, Id* varId, u32* index, std::vector<InstLocation>* list);
    bool createSampledImageConstructorMap();
    bool createExtractedImageMap();
    Id getSamplerForVar(Id varId, u32* index) const;
    Id getImageForVar(Id varId, u32* index) const;
    bool deleteInst(InstLocation location);
    bool deleteInsts(const std::vector<InstLocation>& locations);
    const SpvInstResultDesc* getResultDesc(Id id);
    SpvInst* getDefiningInst(Id id);
    bool getDefiningInstBlockAndIdx(Id id, InstLocation* location);

    // ---- lowering to LLVM IR (spv_llvm_*.cpp) ----
    // Every operation fails like the passes do (failed(), readFailure()); those that return a
    // value return null (or the address space kNoAddressSpace) after a failed check.

    // LLVM address spaces of the lowered IR: which storage a pointer reaches.
    enum VDXGEN_ADDRESS_SPACE : u32 {
        VDXGEN_ADDRESS_SPACE_PRIVATE = 0,
        VDXGEN_ADDRESS_SPACE_SHARED = 6,
        VDXGEN_ADDRESS_SPACE_UNIFORM = 10,
        VDXGEN_ADDRESS_SPACE_BUFFER = 11,
        VDXGEN_ADDRESS_SPACE_VERTEX_INPUT = 12,
        VDXGEN_ADDRESS_SPACE_VERTEX_OUTPUT = 13,
        VDXGEN_ADDRESS_SPACE_FRAGMENT_INPUT = 14,
        VDXGEN_ADDRESS_SPACE_FRAGMENT_OUTPUT = 15,
        VDXGEN_ADDRESS_SPACE_COMPUTE_INPUT = 23,
        VDXGEN_ADDRESS_SPACE_UNASSIGNED = 25,
    };
    static constexpr u32 kNoAddressSpace = 0xFFFFFFFFu;
    // memberLLVMIndex of a member that has no LLVM field (an image, sampler or array of them).
    static constexpr u32 kNoLLVMField = 0xFFFFFFFFu;

    // An OpPhi whose incoming edges are added once every block of its function exists.
    struct PhiInfo {
        SpvInst* inst;
        llvm::PHINode* phi;
    };

    // The driver: makes llvmModule ("SpvModule") in the context from a prepared module. The
    // SpvModule deletes llvmModule; the context must outlive it unless the module is taken out.
    bool generateLLVM(llvm::LLVMContext& context);
    // Clears the names of the struct types the lowering made and forgets them, so that the
    // context can serve another lowering that names its types as in a new context. Called with
    // llvmModule gone.
    void forgetLLVMTypeNames();
    void forgetLLVMTypes(); // the lowering's type records, names left as they are
    bool createLLVMFunctions();
    // The function of a function or entry-point id with its parameters and blocks; its body is
    // built by createLLVMFunctions, in function order.
    llvm::Function* getLLVMFunction(Id id);
    bool buildLLVMFunctionBody(Id id);
    llvm::BasicBlock* getLLVMBasicBlock(Id id, bool entry);
    bool getLLVMLocalVariables(const std::vector<Id>& ids, llvm::BasicBlock* block);
    bool setLLVMArgument(Id id, llvm::Function* function, llvm::Argument& argument);
    bool addLLVMInstsToBlock(Id id, std::vector<PhiInfo>& phis);
    bool finalisePHIInst(PhiInfo& info);
    bool initialiseEntryPointBuiltIns(Id id, llvm::BasicBlock* block);
    bool initialiseBuiltInShadow(Id varId, VLTTargetOp op, llvm::BasicBlock* block);
    bool initialiseBuiltInShadow(Id varId, const char* builtin, const std::vector<llvm::Value*>& args,
                                 llvm::BasicBlock* block);
    bool initialiseBuiltInShadow(Id varId, const char* builtin, llvm::BasicBlock* block);
    // The work-group size: a WorkgroupSize constant, else the first LocalSize mode, else 1x1x1.
    void findWGSize(u32 out[3]);
    bool findWGSizeFromConst(u32 out[3]);
    bool findWGSizeFromExeMode(u32 out[3]);
    llvm::Constant* getLLVMWorkgroupSize();

    // Back-end metadata (spv_llvm_metadata.cpp): the named metadata the GPU target reads. The
    // module-level nodes, then one node per variable, constant and parameter with an LLVM value
    // (and one per element of its aggregate type), each recorded in mapMetaDataNameToSpvId.
    bool createLLVMMetaData();
    bool addLLVMModuleMetaData();
    void addLLVMAPIMetaData();
    void addLLVMSourceLanguageMetaData();
    void addLLVMSourceExtensionsMetaData();
    void addLLVMSpvExtensionsMetaData();
    void addLLVMExtInstSetsMetaData();
    void addLLVMAddressingModelMetaData();
    void addLLVMMemoryModelMetaData();
    bool addLLVMEntryPointMetaData();
    void addLLVMWorkgroupSizeMetaData();
    void addMiscModuleMetaData();
    bool addLLVMMetaDataForId(Id id);
    // `name` is the node's name; the nodes of the elements are named by appending to it, and
    // it is given back as it came.
    bool addLLVMMetaDataForVar(std::string& name, Id varId, Id typeId, const SpvDecorations& decorations,
                               u32 depth);
    // The back end's number of a builtin (0 for none); false for a builtin it cannot take.
    static bool MapSpvBuiltInToGLSLBuiltIn(u32 builtIn, spv::StorageClass storage, u32* id);
    // The mapped BuiltIn of a decoration map (0 without one); false after a failed check.
    bool GetMetaDataBuiltIn(const SpvDecorations& decorations, spv::StorageClass storage, u32* id);
    // Operand 1 of an item's node: the item's own builtin at depth 0, else that of `decorations`.
    bool GetMetaDataBuiltInId(Id varId, const SpvDecorations& decorations, u32 depth, u32* id);
    // The layout nodes of an item by layout id (spv_llvm_metadata.cpp).
    struct LayoutSlots;
    // The layout nodes of one decoration map, each put in its slot of `slots`.
    bool GetMetaDataForLayoutQualifiers(const SpvDecorations& decorations, LayoutSlots& slots);
    // Operand 3 of an item's node: the layout tuple, or null when it has no layout node.
    bool GetMetaDataForLayoutQualifiers(Id varId, Id typeId, const SpvDecorations& decorations, u32 depth,
                                        llvm::Metadata** layout);
    bool IsInterfaceBlock(Id id) const;
    std::string GetMetaDataInterfaceBlockID(Id id) const;
    // The id recorded for a metadata node name; 0 for a name never recorded.
    Id getSpvIdForMetaDataName(const std::string& name) const;
    // The entry point of the variable's function, else the only entry point; null otherwise.
    SpvEntryPointDesc* getEntryPointForVariable(const SpvVarDesc& variable);
    // The address space the metadata gives a type's data: always 34.
    static u32 getAddressSpaceFromType(const SpvIdData* data);
    // A component pointer made by emitAccessChain: gep(bitcast(gep(vector pointer)), 0, i, 0).
    static bool isBitCastVectorGEP(const llvm::Value* value);

    // The instruction switch: lowers insts[index] at the end of block.
    llvm::Value* getLLVMInst(SpvVector<SpvInst>& insts, unsigned index, std::vector<PhiInfo>& phis,
                             llvm::BasicBlock* block);

    // Types and layout.
    llvm::Type* getLLVMType(Id typeId);
    bool createLLVMTypes();
    bool createLLVMMangledNames();
    u32 getLLVMAddrSpace(spv::StorageClass storage);
    u32 getAddressSpace(const SpvEntryPointDesc* entryPoint, spv::StorageClass storage);
    u32 getAddressSpace(const SpvIdData* data);
    SpvEntryPointDesc* getSingleEntryPoint();
    bool IsBufferBlock(const SpvIdData* data) const;
    u32 getSpvVectorAlignment(Id componentType, u32 count);
    Id getMatrixComponentTypeId(Id matrixType);
    u32 getMatrixColumns(Id matrixType);
    u32 getMatrixRows(Id matrixType);
    llvm::Type* getPaddingField();
    // Layouts are counted in the bytes each LLVM field takes under the data layout (what the GPU
    // target reads), which is more than the SPIR-V size for a three-component vector (a vec3
    // takes 16 bytes, a dvec3 32).
    uint64_t llvmAllocBytes(llvm::Type* type) const;
    // Appends the fields that fill the gap from `current` to `required` bytes (dwords of i32, and
    // an i16 or i8 for what a 16- or 8-bit field leaves of a dword); gives the gap in bytes.
    uint64_t PadToSize(std::vector<llvm::Type*>& fields, uint64_t current, uint64_t required);
    // A field PadToSize makes: an integer, or an array of them.
    static bool isPaddingField(llvm::Type* field);
    // A vector field that takes more than `room` bytes as a vector but fits as its components
    // ([n x component], 12 bytes for a vec3): the array, kept as a narrow vector; else null.
    llvm::Type* narrowVector(llvm::Type* field, uint64_t room);
    bool isNarrowVectorType(const llvm::Type* type) const;
    // The vector type a narrow vector stands for; null for any other type.
    llvm::FixedVectorType* narrowVectorAsVector(const llvm::Type* type) const;
    // The vector a narrow vector's value stands for, and back.
    llvm::Value* emitWidenNarrowVector(llvm::Value* narrow, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitNarrowVector(llvm::Value* vector, llvm::Type* narrow, llvm::BasicBlock* block);
    llvm::Constant* narrowVectorConstant(llvm::Constant* vector, llvm::Type* narrow);
    // The packed struct of an array element: the element padded to the array's stride. `stride`
    // (dwords, 0 for none): an explicit ArrayStride, which the element must fit (a vector narrowed
    // when only its components fit); without one the element takes at least its aligned size.
    llvm::StructType* getLLVMArrayElementType(llvm::Type* element, u32 size, u32 alignment, u32 stride = 0);
    llvm::StructType* getLLVMMatrixType(Id componentType, u32 count, u32 length, u32 alignment);
    // The packed struct of a struct type, each member's field index kept in memberLLVMIndex.
    llvm::StructType* getLLVMStructType(Id typeId);
    // The SPIR-V member each of a struct's `fieldCount` LLVM fields holds (memberLLVMIndex read
    // backwards); kNoLLVMField for a padding field.
    static std::vector<u32> membersByField(const SpvTypeDesc& t, size_t fieldCount);
    // Where each member of a struct starts, in bytes: its Offset, or all ones for an opaque member
    // and one without an Offset; false for an Offset that is not whole dwords.
    bool getStructMemberPlacements(const SpvTypeDesc& t, std::vector<uint64_t>* placed);
    // The name itself when no struct type of the context has it, else the name with the next
    // free suffix of this lowering (".0", ".1", ...), as a new context would rename it.
    std::string freeStructName(const std::string& name);
    // Decided from the records of the types the lowering made, never from a name.
    bool isMatrixStructType(const llvm::Type* type) const;
    bool isArrayElementStructType(const llvm::Type* type) const;
    SpvIdData* findSPVStructTypeFromLLVMType(const llvm::Type* type) const;

    // Constants and global variables.
    bool createLLVMConstants();
    llvm::Constant* getLLVMConstant(Id constId);
    llvm::Constant* getLLVMConstantScalar(Id constId);
    llvm::Constant* getLLVMConstantComposite(Id constId);
    llvm::Constant* getLLVMConstantNull(Id constId);
    llvm::ConstantInt* getLLVMConstantInt(const SpvConstDesc* constant);
    llvm::ConstantFP* getLLVMConstantFloat(const SpvConstDesc* constant);
    bool getLLVMConstantBool(const SpvConstDesc* constant);
    llvm::Constant* getLLVMConstantVectorInt(llvm::Type* element, u32 count, u32 valueCount, const u32* values,
                                             bool isSigned);
    llvm::Constant* getLLVMConstantVectorFloat(llvm::Type* element, u32 count, u32 valueCount, const double* values);
    llvm::Constant* makePaddedArrayConstant(llvm::ArrayType* type, const std::vector<llvm::Constant*>& elements);
    bool createLLVMGlobalVariables();
    llvm::GlobalVariable* getLLVMGlobalVariable(Id varId);
    // Creation rank of a module-scope variable (smaller first); kNoRank after a failed check.
    static constexpr u32 kNoRank = 0xFFFFFFFFu;
    u32 rankVariable(Id varId);

    // Loads, stores and calls.
    llvm::Value* emitLoad(llvm::Value* pointer, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitLoadIntToBool(llvm::Value* pointer, llvm::Type* resultType, const std::string& name,
                                   llvm::BasicBlock* block);
    llvm::Value* emitLoadMatrix(llvm::Value* pointer, Id pointerId, llvm::Type* resultType, const std::string& name,
                                llvm::BasicBlock* block);
    llvm::Value* emitLoadRowMajorMatrix(llvm::Value* pointer, Id pointerId, llvm::Type* resultType,
                                        const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitLoadRowMajorMatrixColumn(llvm::Value* pointers, llvm::Type* resultType, const std::string& name,
                                              llvm::BasicBlock* block);
    llvm::Value* emitStore(llvm::Value* pointer, llvm::Value* value, llvm::BasicBlock* block);
    llvm::Value* emitStoreBoolToInt(llvm::Value* pointer, llvm::Value* value, llvm::BasicBlock* block);
    llvm::Value* emitStoreMatrix(Id pointerId, llvm::Value* pointer, Id valueId, llvm::Value* value,
                                 llvm::BasicBlock* block);
    llvm::Value* emitStoreRowMajorMatrix(llvm::Value* pointer, Id valueId, llvm::Value* value, llvm::BasicBlock* block);
    llvm::Value* emitStoreRowMajorMatrixColumn(llvm::Value* pointers, llvm::Value* value, llvm::BasicBlock* block);
    llvm::Value* emitCopyObjectMemory(llvm::Value* target, llvm::Value* source, llvm::BasicBlock* block);
    // A call of a builtin function of the GPU target. The name is mangled from argTypes unless
    // `unmangled`; the declaration takes the types of the values.
    llvm::Value* emitBuiltInCall(const char* builtin, const std::vector<llvm::Value*>& args,
                                 const std::vector<Id>& argTypes, llvm::Type* resultType, const std::string& name,
                                 llvm::BasicBlock* block, bool noReturn, bool noDuplicate, bool unmangled);
    bool pointerIsToSharedData(Id id);
    llvm::Value* emitFunctionCall(llvm::Value* callee, llvm::Type* resultType, u32 count, llvm::Value* const* args,
                                  const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitIntrinsic(llvm::Intrinsic::ID intrinsic, const std::vector<llvm::Type*>& overloads,
                               const std::vector<llvm::Value*>& args, const std::string& name,
                               llvm::BasicBlock* block);
    llvm::Value* emitTargetOperation(VLTTargetOp op, const std::vector<llvm::Type*>& overloads,
                                     const std::vector<llvm::Value*>& args, const std::string& name,
                                     llvm::BasicBlock* block);
    // A call of a target operation's declaration found before (null: the operation is not
    // available for the types asked), for a caller that calls one operation several times.
    llvm::Value* emitTargetOperation(llvm::Function* declaration, const std::vector<llvm::Value*>& args,
                                     const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitUndefInst(llvm::Type* type, const std::string& name, llvm::BasicBlock* block);
    // Images (spv_llvm_image.cpp): sampling, texel fetches and gathers, storage-image reads and
    // writes, subpass reads, the image queries and the fields of the driver's image state.
    llvm::Value* emitImageSampleOp(spv::Op op, llvm::Value* image, Id imageId, llvm::Value* coordinate,
                                   Id coordinateId, llvm::Value* dref, Id drefId, llvm::Value* component,
                                   Id componentId, u32 mask, u32 count, llvm::Value* const* extra,
                                   const Id* extraIds, llvm::Type* resultType, const std::string& name,
                                   llvm::BasicBlock* block);
    // A texel-buffer coordinate as the (x, y) of a surface 8192 texels wide, clamped to the
    // buffer when robust buffer access is asked for.
    llvm::Value* emitTexelBufferCoordRemap(Id imageId, llvm::Value* coordinate, llvm::BasicBlock* block);
    // A subpass read at the fragment's position; `sample` (with its id) the index of the sample
    // read of a multisampled input, null for a single-sampled one.
    llvm::Value* emitSubpassImageRead(llvm::Value* image, Id imageId, llvm::Value* coordinate, llvm::Value* sample,
                                      Id sampleId, llvm::Type* resultType, const std::string& name,
                                      llvm::BasicBlock* block);
    llvm::Value* emitClampZeroOneFloat(llvm::Value* value, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitImageReadWriteOp(spv::Op op, llvm::Value* image, Id imageId, llvm::Value* coordinate,
                                      Id coordinateId, llvm::Value* texel, Id texelId, u32 mask, u32 count,
                                      llvm::Value* const* extra, const Id* extraIds, llvm::Type* resultType,
                                      const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitImageQuerySize(spv::Op op, const std::vector<llvm::Value*>& operands,
                                    const std::vector<Id>& ids, llvm::Type* resultType, const std::string& name,
                                    llvm::BasicBlock* block);
    llvm::Value* emitImageQueryLod(const std::vector<llvm::Value*>& operands, const std::vector<Id>& ids,
                                   llvm::Type* resultType, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitImageQueryLevels(llvm::Value* image, Id imageId, llvm::Type* resultType, llvm::BasicBlock* block);
    llvm::Value* emitImageQuerySamples(llvm::Value* image, Id imageId, llvm::Type* resultType,
                                       llvm::BasicBlock* block);
    // Bits [firstBit, firstBit + bitCount) of 64-bit word `word` of the image's state.
    llvm::Value* emitGetImageStateField(llvm::Value* imagePointer, Id imageId, u32 word, u32 firstBit, u32 bitCount,
                                        llvm::BasicBlock* block);
    llvm::Value* emitGetImageStateCall(llvm::Value* imagePointer, Id imageId, llvm::BasicBlock* block);
    // Barriers, atomics, image texel pointers and bit fields (spv_llvm_atomic.cpp). The operand
    // vectors hold the instruction's operands after its result type and id.
    llvm::Value* emitBarrier(spv::Op op, const std::vector<llvm::Value*>& operands, llvm::BasicBlock* block);
    llvm::Value* emitAtomicOp(spv::Op op, const std::vector<llvm::Value*>& operands, const std::vector<Id>& ids,
                              const std::string& name, llvm::BasicBlock* block);
    // The image (loaded into the block), coordinate and sample (null without one) of the texel
    // an OpImageTexelPointer placeholder stands for, with their type ids.
    bool getImageAtomicArgs(llvm::Value* placeholder, llvm::Value** image, Id* imageType, llvm::Value** coordinate,
                            Id* coordinateType, llvm::Value** sample, Id* sampleType, llvm::BasicBlock* block);
    // The placeholder of an image texel: the i32 constant of the instruction's result id.
    llvm::Value* emitImageTexelPointer(Id imageId, llvm::Value* coordinate, llvm::Value* sample, Id resultId);
    llvm::Value* emitBitFieldExtract(spv::Op op, llvm::Value* base, llvm::Value* offset, llvm::Value* count,
                                     const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitBitFieldInsert(llvm::Value* base, llvm::Value* insert, llvm::Value* offset, llvm::Value* count,
                                    const std::string& name, llvm::BasicBlock* block);
    // The target operation of a bit-field opcode (201..205); false for any other opcode.
    static bool getIntrinsicNameForOp(spv::Op op, VLTTargetOp* operation);
    // Builtins named after an opcode (derivatives, matrix products, ...), OpKill and the
    // GLSL.std.450 extended instructions (spv_llvm_calls.cpp).
    llvm::Value* emitBuiltInCallForOp(spv::Op op, const std::vector<llvm::Value*>& args,
                                      const std::vector<Id>& operands, llvm::Type* resultType,
                                      const std::string& name, llvm::BasicBlock* block, bool noReturn,
                                      bool unmangled);
    llvm::Value* emitKill(llvm::BasicBlock* block);
    // Base name of a GLSL.std.450 instruction (1..78); null for any other set or number.
    static const char* getGLSL_std_450_ExtInstName(u32 number);
    static const char* getExtInstName(ExtInstSetType set, u32 number);
    llvm::Value* emitFrexpStructCall(u32 count, llvm::Value* const* args, const Id* argIds, llvm::Type* resultType,
                                     const std::string& name, llvm::BasicBlock* block);
    // The instruction lowered in place of a call (packs, unpacks, FrexpStruct); null when the
    // instruction becomes a named call (or after a failed check).
    llvm::Value* emitInlineExtInst(ExtInstSetType set, u32 number, u32 count, llvm::Value* const* args,
                                   const Id* argIds, llvm::Type* resultType, const std::string& name,
                                   llvm::BasicBlock* block);
    llvm::Value* emitExtInst(Id importId, u32 number, u32 count, llvm::Value* const* args, const Id* argIds,
                             llvm::Type* resultType, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitCopyObject(llvm::Value* value, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitPHIInst(const std::vector<llvm::Value*>& operands, llvm::Type* type, const std::string& name,
                             llvm::BasicBlock* block, SpvInst* inst, std::vector<PhiInfo>& phis);
    // The i32 the driver stores as driver-initialised constant `index`.
    llvm::Value* loadDriverInitializedConstant(llvm::Value* index, const std::string& name, llvm::BasicBlock* block);
    // Position of the record in driverConstants, appended when no equal record is there.
    u32 findOrAddDriverConstant(const DriverConstant& constant);
    const std::vector<DriverConstant>& getDriverConstants() const { return driverConstants; }

    // Values keep their matrices in register form; memory keeps them in the form of the types
    // that hold them there (row-major storage, strided columns), and so do aggregate values of
    // those types. The type of the memory a pointer reaches, whether two types differ in form,
    // and the move of a value from one form to the other.
    Id getMemoryTypeId(Id pointerId);
    Id getSpvTypeAtLiterals(Id typeId, const u32* literals, u32 count);
    bool formsDiffer(Id from, Id to);
    llvm::Value* emitConvertForm(llvm::Value* value, Id from, Id to, const std::string& name, llvm::BasicBlock* block);
    // Composite extracts and inserts on a value of a known SPIR-V type: members kept in a
    // memory form are converted, and the storage of a row-major member is addressed transposed.
    llvm::Value* emitCompositeExtractOfType(llvm::Value* composite, Id compositeType, u32 count, const u32* indices,
                                           Id resultTypeId, llvm::Type* resultType, const std::string& name,
                                           llvm::BasicBlock* block);
    llvm::Value* emitCompositeInsertOfType(llvm::Value* object, Id objectType, llvm::Value* composite, Id compositeType,
                                          u32 count, const u32* indices, const std::string& name,
                                          llvm::BasicBlock* block);

    // Vectors and composites. appendLLVMIndexVector gives the type the path reaches.
    llvm::Value* emitVectorExtractDynamic(llvm::Value* vector, llvm::Value* index, const std::string& name,
                                          llvm::BasicBlock* block);
    llvm::Value* emitVectorInsertDynamic(llvm::Value* vector, llvm::Value* scalar, llvm::Value* index,
                                         const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitVectorInsert(llvm::Value* vector, llvm::Value* value, u32 count, u32 first,
                                  const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitVectorExtend(llvm::Value* vector, llvm::Type* target, const std::string& name,
                                  llvm::BasicBlock* block);
    llvm::Value* emitVectorShuffle(llvm::Value* first, llvm::Value* second, u32 count, const u32* components,
                                   const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitCompositeConstruct(llvm::Type* resultType, const std::vector<llvm::Value*>& constituents,
                                        const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitCompositeExtract(llvm::Value* composite, u32 count, const u32* indices, const std::string& name,
                                      llvm::BasicBlock* block);
    llvm::Value* emitCompositeInsert(llvm::Value* object, llvm::Value* composite, u32 count, const u32* indices,
                                     const std::string& name, llvm::BasicBlock* block);
    llvm::Type* appendLLVMIndexVector(llvm::Type* start, u32 count, llvm::Value* const* indices,
                                      std::vector<llvm::Value*>& out);
    llvm::Type* appendLLVMIndexVector(llvm::Type* start, u32 count, const u32* indices, std::vector<unsigned>& out);

    // Access chains, conversions and arithmetic.
    llvm::Value* emitAccessChain(llvm::Value* base, u32 count, llvm::Value* const* indices, const std::string& name,
                                 bool inBounds, llvm::BasicBlock* block);
    llvm::Value* emitAccessChainForColumnOfRowMajorMatrix(llvm::Value* base, u32 count, llvm::Value* const* indices,
                                                          llvm::Type* resultType, const std::string& name,
                                                          bool inBounds, llvm::BasicBlock* block);
    llvm::Value* emitConvert(spv::Op op, llvm::Value* value, llvm::Type* resultType, const std::string& name,
                             llvm::BasicBlock* block);
    llvm::Value* emitExtendedIntOperation(spv::Op op, const std::vector<llvm::Value*>& operands, Id resultTypeId,
                                          llvm::Type* resultType, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitSmear(llvm::Value* scalar, u32 count, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitArrayLength(Id structPointerId, u32 member, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitSMod(llvm::Type* resultType, llvm::Value* a, llvm::Value* b, const std::string& name,
                          llvm::BasicBlock* block);
    llvm::Value* emitSelect(llvm::Value* condition, llvm::Value* a, llvm::Value* b, const std::string& name,
                            llvm::BasicBlock* block);
    llvm::Value* emitVectorTimesScalar(llvm::Value* a, llvm::Value* b, const std::string& name,
                                       llvm::BasicBlock* block);
    llvm::Value* emitDot(llvm::Value* a, llvm::Value* b, const std::string& name, llvm::BasicBlock* block);
    llvm::Value* emitComparison(spv::Op op, llvm::Value* a, llvm::Value* b, const std::string& name,
                                llvm::BasicBlock* block);
    llvm::Value* emitSimpleTwoSrcOp(spv::Op op, llvm::Value* a, llvm::Value* b, const std::string& name,
                                    llvm::BasicBlock* block);
    llvm::Value* emitSwitch(llvm::Value* selector, llvm::Value* defaultBlock, u32 count, llvm::Value* const* values,
                            const u32* words, llvm::BasicBlock* block);

    // True once a step has failed a check (readFailure() says which).
    bool failed() const { return !failure.empty(); }

    // Why the last step failed ("" while nothing failed).
    const std::string& readFailure() const { return failure; }

    // ---- fields ----
    const SpvCompilerIF* compilerIF = nullptr;
    u32 version = 0;
    u32 generator = 0;
    u32 idBound = 0;
    spv::SourceLanguage sourceLanguage = spv::SourceLanguage::Unknown;
    u32 sourceVersion = 0;
    std::vector<spv::Capability> capabilities;
    std::vector<std::string> sourceExtensions;
    std::vector<std::string> spvExtensions;
    std::vector<ExtInstSetType> extInstSets;
    spv::AddressingModel addressingModel = spv::AddressingModel::Logical;
    spv::MemoryModel memoryModel = spv::MemoryModel::Simple;
    std::vector<Id> globalVars;
    std::vector<Id> constants;
    std::vector<Id> types;
    std::vector<Id> entryPoints;
    std::vector<Id> functions;
    std::vector<SpvIdData*> idData;
    u32 workGroupSize[3] = {0, 0, 0};
    const std::vector<u32>* words = nullptr;
    u32 wordIndex = 0;
    u32 wordsLeft = 0;
    bool byteSwap = false;
    std::map<llvm::StructType*, Id> structTypeIds;
    std::set<llvm::StructType*> arrayElementStructTypes;
    // Vector fields laid out as arrays of their components (narrowVector).
    std::set<llvm::ArrayType*> narrowVectorTypes;
    bool usesDerivativeY = false;
    bool usesControlBarrier = false;
    bool usesSubpassData = false;
    bool noContraction = false;
    std::map<Id, SampledImageConstructorSource> sampledImageConstructorMap;
    std::map<Id, ExtractedImageSource> extractedImageMap;
    // Metadata name -> item id, found by any string form. Its entries come from the arena, so
    // the destructor empties it while the arena lives.
    using MetaDataNameMap = std::map<std::string, Id, std::less<>,
                                     std::pmr::polymorphic_allocator<std::pair<const std::string, Id>>>;
    MetaDataNameMap mapMetaDataNameToSpvId{MetaDataNameMap::allocator_type(&arena)};
    std::vector<DriverConstant> driverConstants;
    OwnedLLVMModule llvmModule;
    // Lowering state: the matrix structs made (by component, stored vectors, length and
    // alignment) and the opaque resource types by name.
    std::set<llvm::StructType*> matrixStructTypes;
    std::map<std::tuple<llvm::Type*, u32, u32, u32>, llvm::StructType*> matrixTypes;
    std::map<std::string, llvm::StructType*> opaqueTypes;
    u32 structNameSuffix = 0; // next suffix of a struct name met twice in this lowering
    u32 metaDataNodes = 0;   // per-item nodes made so far
    u32 metaDataNesting = 0; // aggregate levels of the item being described
    Id metaDataPadding = 0;  // the type of padding fields, looked up once per lowering
    // The decimal texts of small numbers, which every layout repeats, as this lowering's
    // context made them: asked of the context once each.
    static constexpr u32 kKeptMetaDataDecimals = 64;
    llvm::MDString* metaDataDecimals[kKeptMetaDataDecimals] = {};

    // Limits that keep hostile input from exhausting memory or stack.
    static constexpr u32 kMaxIdBound = 0x3FFFFF;        // the SPIR-V universal limit on ids
    static constexpr u32 kMaxRefNodes = 1u << 20;       // nodes of one variable's reference tree
    static constexpr u32 kMaxTypeDepth = 256;           // nesting of composite types under a variable
    static constexpr u32 kMaxFormElements = 1u << 12;     // array elements one form move may take
    static constexpr u32 kMaxFormWords = 1u << 16;        // words of the value one form move may take
    static constexpr u32 kMaxInlinedInsts = 1u << 16;     // instructions inlining may copy
    static constexpr u32 kMaxTraceSteps = 1u << 8;        // steps from an image or sampler to its variable
    static constexpr u32 kMaxMetaDataNodes = 1u << 14;    // per-item metadata nodes of one lowering
    // A gap of up to this many dwords is filled with one i32 field per dword, as every gap the
    // natural alignment rules leave is; a longer gap, which only explicit offsets and strides
    // make, is one [n x i32] field, so that what a layout costs does not grow with its gaps.
    static constexpr u32 kMaxPaddingFields = 16;

private:
    // A new record in the module's arena, empty or a copy.
    SpvIdData* newRecord();
    SpvIdData* newRecord(const SpvIdData& source);
    // `count` words of operand storage from the arena.
    u32* newWords(size_t count);
    // A copy of `count` words in the arena, for a record's list read from an instruction.
    SpvWords keptWords(const u32* words, size_t count);
    // Fails with `why` and gives null, for the lowering's value-returning operations.
    template <typename T = llvm::Value>
    T* failNull(const char* why)
    {
        fail(why);
        return nullptr;
    }
    bool fail(const char* why);
    bool fail(const std::string& why);
    // Fails with `what` and the opcode the reader stopped at, saying whether it accepts that
    // opcode anywhere (so a newer instruction is named rather than hidden behind `what`).
    bool failAtNextInst(const std::string& what);
    // Fetches the record for an id the input mentions, checking the bound.
    SpvIdData* idRecord(Id id, getOrAddIdDataMode mode);
    // Turns a Forward (or new) id into a definition of the given kind.
    SpvIdData* defineId(Id id, SpvIdType kind, const char* what);
    // The Type record of an id the input names as a type, or null after fail().
    SpvIdData* typeRecord(Id id, const char* what);
    // The type record of id, or null when id names no type (its shape then counts as empty).
    const SpvTypeDesc* readTypeShape(Id id) const;
    // The record of the v-th global variable, or null after fail() when it is not a variable.
    SpvIdData* globalVarRecord(size_t v);
    // The struct type that has the member, or null after fail().
    const SpvTypeDesc* structWithMember(Id structId, u32 member);
    // The Type record of a type id a layout question or a type rewrite starts from, or null after
    // fail("Expecting a type").
    const SpvIdData* expectType(Id typeId);
    // The layout of one type, worked out from its members' or element's (through the two calls
    // above, which keep each answer while a LayoutScope is open).
    u32 layOutAlignment(Id typeId);
    u32 layOutSize(Id typeId);
    u32 layOutLocations(Id typeId, u32 depth);
    // Keeps the sizes and alignments worked out while it lives (the outermost one forgets them):
    // a layout question recurses through members and elements, and a type that many of them
    // reach (a struct of two of the struct before, and so on) must not be laid out once per
    // path. The types do not change while a question is answered.
    class LayoutScope {
    public:
        explicit LayoutScope(SpvModule& m) : module(m) { ++module.layoutScopes; }
        ~LayoutScope()
        {
            // The outermost scope forgets the answers by moving to the next stamp; only when
            // the stamps run out are the slots cleared.
            if (--module.layoutScopes == 0 && ++module.layoutStamp == 0) {
                module.keptLayouts.assign(module.keptLayouts.size(), KeptLayout{});
                module.layoutStamp = 1;
            }
        }
        LayoutScope(const LayoutScope&) = delete;
        LayoutScope& operator=(const LayoutScope&) = delete;

    private:
        SpvModule& module;
    };
    // The layout questions whose answers a LayoutScope keeps.
    enum LayoutQuestion { LayoutAlignment, LayoutSize, LayoutLocations, kLayoutQuestions };
    // The answers kept for one type id: each is valid while its stamp is the open scope's.
    struct KeptLayout {
        u32 stamp[kLayoutQuestions];
        u32 value[kLayoutQuestions];
    };
    // The answer kept for `typeId` to `question`, or `layOut`'s, kept unless a check failed.
    template <typename F>
    u32 keptLayout(LayoutQuestion question, Id typeId, F layOut)
    {
        LayoutScope scope(*this);
        if (typeId < keptLayouts.size() && keptLayouts[typeId].stamp[question] == layoutStamp)
            return keptLayouts[typeId].value[question];
        const u32 value = layOut();
        if (!failed()) {
            if (typeId >= keptLayouts.size()) // grows to the ids there are, in one step mostly
                keptLayouts.resize(std::max(size_t(typeId) + 1, idData.size()), KeptLayout{});
            keptLayouts[typeId].stamp[question] = layoutStamp;
            keptLayouts[typeId].value[question] = value;
        }
        return value;
    }
    // The rewrite kept for `typeId` in `kept` (a fresh set when null), or `rewrite`'s, given the
    // set to pass on to the rewrites of the types inside; kept unless a check failed.
    template <typename F>
    Id keptRewrite(TypeRewrites* kept, Id typeId, F rewrite)
    {
        // A fresh table is made apart: this frame recurses once per level of nesting.
        std::unique_ptr<TypeRewrites> fresh;
        if (!kept)
            fresh = std::make_unique<TypeRewrites>();
        TypeRewrites& rewrites = kept ? *kept : *fresh;
        Id found = 0;
        if (rewrites.find(typeId, &found))
            return found;
        const Id made = rewrite(rewrites);
        if (!failed())
            rewrites.keep(typeId, made);
        return made;
    }
    Id makeAlignedType(Id typeId, u32 minAlignment, TypeRewrites& kept);
    Id makeTypeWithoutBools(Id typeId, TypeRewrites& kept);
    u32 layoutScopes = 0;
    // Indexed by type id: a few allocations for the module's life instead of a node per answer.
    std::vector<KeptLayout> keptLayouts;
    u32 layoutStamp = 1;
    // The member's Offset decoration in dwords; false when it has none.
    bool getSpvMemberPlacedOffset(const SpvTypeDesc& t, u32 member, u32* offset);
    // Follows made variables back to the sampler (or image) variable they stand for.
    Id followToSource(Id varId, u32* index, bool sampler) const;
    // traceOpaqueSource from an instruction not yet in its block (`first`), or from `id`.
    bool traceOpaqueSourceFrom(const SpvInst* first, Id id, bool pointer, Id* varId, std::vector<u32>* indices,
                               std::vector<Id>* visited);
    bool reserveForwardMembers(size_t current, u32 member);
    bool readStringOperand(const SpvInst& inst, u32 first, std::string* text, u32* wordsUsed);
    bool finishRead();

    // Where the arena takes its chunks from: the heap, except that a chunk of several
    // megabytes (a large module's) is mapped with transparent huge pages, so that touching it
    // for the first time costs one fault per 2 MiB rather than one per page.
    class ChunkSource : public std::pmr::memory_resource {
        void* do_allocate(size_t bytes, size_t align) override;
        void do_deallocate(void* p, size_t bytes, size_t align) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    };
    ChunkSource chunks;
    // Records and operand words; released with the module, after every record is destroyed.
    std::pmr::monotonic_buffer_resource arena{&chunks};
    std::string failure;
    u32 finaliseDepth = 0;           // nesting of finaliseConstValue
    uint64_t forwardMemberSlots = 0; // member entries grown on records not yet defined
    std::vector<u32> operandKinds;   // scratch for the block reader
    // Scratch: the LLVM values of the operands of the instruction being lowered (instructions
    // are lowered one at a time, never while another is).
    std::vector<llvm::Value*> operandValues;
    std::vector<SpvInst> blockInsts; // scratch: the instructions of the block being read
    // Forward references made by block operands: the id, the kinds its definition must have
    // and the function whose body made the reference.
    struct PendingForward {
        Id id;
        u32 kinds;
        Id funcId;
    };
    std::vector<PendingForward> pendingForward;
    // The function a function-local id (parameter, local variable, block, result) belongs to;
    // 0 for module-level ids.
    Id owningFunction(const SpvIdData* data) const;
};

// Reads a literal string packed four characters per word, lowest byte first, stopping at the
// first zero byte or after `count` words, whichever comes first.
std::string readLiteralString(const uint32_t* words, size_t count);

// The operand-count rule of an opcode: operand words from lo to hi (0xFFFF: no upper limit);
// false for opcodes the reader does not accept.
bool spvOperandCountRule(uint32_t opcode, uint32_t* lo, uint32_t* hi);

// The back end's encoding of SPIR-V memory semantics: Acquire, Release and SequentiallyConsistent
// moved to their bits, the storage-class bits (0x40..0x800) kept, everything else dropped.
uint32_t GetVDXGenMemorySemantics(uint32_t semantics);
// The i32 constant of `value` in `context`.
llvm::ConstantInt* MDConstFromUInt(llvm::LLVMContext& context, uint32_t value);

// Builds the stored operand vector of a decoration from `count` operand words (none when
// `operands` is null); false when a required operand is missing.
bool addDecoration(SpvModule::SpvDecorations& decorations, spv::Decoration decoration, const uint32_t* operands,
                   size_t count);
bool addDecoration(SpvModule::SpvDecorations& decorations, spv::Decoration decoration,
                   const std::vector<uint32_t>* operands);

#endif
