// The shader emission of the "vsc" target: a lowered module's entry point, metadata and globals
// become a GLSL_COMPUTE_KERNEL with arguments and a VDX instruction list (vlt/glsl_kernel.h).
// Calls only LLVM and the C library; every block it attaches is the C library's.
#include "glsl_emit.h"

#include "builtins.h"
#include "vlt/glsl_kernel.h"

#include "vsc.h"
#include "vsc_limits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Support/raw_ostream.h>

namespace {

// Address spaces of the metadata names (and of the shared variables' globals).
enum : unsigned {
    kSpaceShared = 6,
    kSpaceUniform = 10,
    kSpaceBuffer = 11,
    kSpaceVertexInput = 12,
    kSpaceVertexOutput = 13,
    kSpaceFragmentInput = 14,
    kSpaceFragmentOutput = 15,
    kSpaceComputeInput = 23,
};

enum ResourceKind { kNotResource, kSampled, kStorageImage };

struct Arg {
    GLSL_KERNEL_ARG sArg{};
    llvm::StringRef name;  // in the global's name
    const llvm::GlobalVariable* psGlobal = nullptr;
    ResourceKind eResource = kNotResource;
    uint32_t ui32BuiltIn = 0;
};

// The metadata name inside a mangled global name "_I<n><name><suffix>", or "": a part of the
// global's name.
llvm::StringRef MetadataNameOf(llvm::StringRef mangled) {
    if (!mangled.consume_front("_I")) return "";
    size_t digits = 0;
    size_t length = 0;
    for (; digits < mangled.size() && mangled[digits] >= '0' && mangled[digits] <= '9'; ++digits) {
        length = length * 10 + static_cast<size_t>(mangled[digits] - '0');
    }
    if (digits == 0 || digits > 6) return "";
    mangled = mangled.drop_front(digits);
    return length <= mangled.size() ? mangled.substr(0, length) : "";
}

// The address space written in a metadata name "A<space>...", or ~0u.
unsigned SpaceOf(llvm::StringRef name) {
    if (name.size() < 2 || name[0] != 'A') return ~0u;
    unsigned space = 0;
    size_t i = 1;
    for (; i < name.size() && i < 4 && name[i] >= '0' && name[i] <= '9'; ++i) space = space * 10 + (name[i] - '0');
    return i > 1 ? space : ~0u;
}

// The first operand (builtin id) of a variable's node, 0 when it has none.
uint32_t BuiltInOf(const llvm::NamedMDNode* node) {
    if (!node || node->getNumOperands() == 0) return 0;
    const llvm::MDNode* tuple = node->getOperand(0);
    if (!tuple || tuple->getNumOperands() == 0) return 0;
    auto* text = llvm::dyn_cast_or_null<llvm::MDString>(tuple->getOperand(0).get());
    unsigned value = 0;
    return text && !text->getString().getAsInteger(10, value) ? value : 0;
}

// The Location of a variable's node (layout id 7 in its third operand), or ~0u without one.
uint32_t LocationOf(const llvm::NamedMDNode* node) {
    constexpr unsigned kLayoutLocation = 7;
    const llvm::MDNode* tuple = node && node->getNumOperands() ? node->getOperand(0) : nullptr;
    auto* layout = tuple && tuple->getNumOperands() > 2
                       ? llvm::dyn_cast_or_null<llvm::MDNode>(tuple->getOperand(2).get())
                       : nullptr;
    for (unsigned i = 0; layout && i < layout->getNumOperands(); ++i) {
        auto* entry = llvm::dyn_cast_or_null<llvm::MDNode>(layout->getOperand(i).get());
        if (!entry || entry->getNumOperands() < 2) continue;
        auto* id = llvm::dyn_cast_or_null<llvm::MDString>(entry->getOperand(0).get());
        auto* value = llvm::dyn_cast_or_null<llvm::MDString>(entry->getOperand(1).get());
        unsigned number = 0, location = 0;
        if (id && value && !id->getString().getAsInteger(10, number) && number == kLayoutLocation &&
            !value->getString().getAsInteger(10, location)) {
            return location;
        }
    }
    return ~0u;
}

// The interface locations a variable of the type takes: one per scalar, vector or matrix
// column, one per array element, the sum of a structure's members.
uint64_t LocationsOf(llvm::Type* type) {
    if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
        return array->getNumElements() * LocationsOf(array->getElementType());
    }
    if (auto* record = llvm::dyn_cast<llvm::StructType>(type)) {
        uint64_t sum = 0;
        for (llvm::Type* element : record->elements()) sum += LocationsOf(element);
        return sum;
    }
    return 1;
}

// The locations the device has for variables of an interface space, 0 for other spaces.
uint32_t LocationsOfSpace(unsigned space) {
    switch (space) {
    case kSpaceVertexInput: return VSC_MAX_VERTEX_INPUT_ATTRIBUTES;
    case kSpaceVertexOutput: return VSC_MAX_VERTEX_OUTPUT_COMPONENTS / VSC_COMPONENTS_PER_LOCATION;
    case kSpaceFragmentInput: return VSC_MAX_FRAGMENT_INPUT_COMPONENTS / VSC_COMPONENTS_PER_LOCATION;
    case kSpaceFragmentOutput: return VSC_MAX_FRAGMENT_OUTPUT_ATTACHMENTS;
    default: return 0;
    }
}

ResourceKind ResourceOf(llvm::Type* type) {
    while (true) {
        if (auto* array = llvm::dyn_cast<llvm::ArrayType>(type)) {
            type = array->getElementType();
        } else if (auto* pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
            if (pointer->isOpaque()) return kNotResource;
            type = pointer->getNonOpaquePointerElementType();
        } else if (auto* wrapper = llvm::dyn_cast<llvm::StructType>(type);
                   wrapper && !wrapper->isOpaque() && wrapper->getNumElements() == 1) {
            type = wrapper->getElementType(0);  // an array element's padding record
        } else {
            break;
        }
    }
    auto* record = llvm::dyn_cast<llvm::StructType>(type);
    if (!record || !record->isOpaque()) return kNotResource;
    return record->hasName() && record->getName().startswith("image") ? kStorageImage : kSampled;
}

// The instructions made so far, in one block of the C allocator that the kernel takes over whole
// (its readers free it with free()), so that nothing is copied when the kernel is attached.
class InstBlock {
public:
    InstBlock() = default;
    InstBlock(const InstBlock&) = delete;
    InstBlock& operator=(const InstBlock&) = delete;
    ~InstBlock() { free(first_); }

    void reserve(size_t count) {
        if (count > room_) Grow(count);
    }
    // A new instruction at the end, all zero; bad_alloc when there is no room for it.
    VARIDEX_INST& emplace_back() {
        if (count_ == room_) Grow(room_ ? room_ * 2 : 64);
        VARIDEX_INST& i = first_[count_++];
        memset(&i, 0, sizeof(i));
        return i;
    }
    size_t size() const { return count_; }
    // The block, now the caller's (null when it holds nothing).
    VARIDEX_INST* release() {
        VARIDEX_INST* block = count_ ? first_ : nullptr;
        if (!count_) free(first_);
        first_ = nullptr;
        count_ = room_ = 0;
        return block;
    }

private:
    void Grow(size_t room) {
        void* block = room <= SIZE_MAX / sizeof(VARIDEX_INST) ? realloc(first_, room * sizeof(VARIDEX_INST)) : nullptr;
        if (!block) throw std::bad_alloc();
        first_ = static_cast<VARIDEX_INST*>(block);
        room_ = room;
    }

    VARIDEX_INST* first_ = nullptr;
    size_t count_ = 0;
    size_t room_ = 0;
};

VDX_REGISTER Reg(uint32_t type, uint32_t num, uint32_t tag = 0) {
    VDX_REGISTER r{};
    r.eType = type;
    r.uNum = num;
    r.uArrayTag = tag;
    return r;
}

class KernelBuilder {
public:
    KernelBuilder(llvm::Module& m, GLSL_COMPUTE_KERNEL& k) : m_(m), k_(k), dl_(&m) {}

    bool Build() {
        llvm::Function* entry = EntryFunction();
        if (!entry || entry->isDeclaration() || !CollectArgs()) return false;
        NumberFunctions();
        Add(VDXOP_LABEL).asSrc[0] = Reg(VDXREG_TYPE_LABEL, VSC_MAIN_LABEL_NUM);
        if (!EmitBody(*entry)) return false;
        Add(VDXOP_RET);
        const uint32_t ret = static_cast<uint32_t>(insts_.size());
        for (llvm::Function& f : m_) {
            if (&f == entry || f.isDeclaration()) continue;
            Add(VDXOP_LABEL).asSrc[0] = Reg(VDXREG_TYPE_LABEL, FunctionNumber(&f));
            if (!EmitBody(f)) return false;
            Add(VDXOP_RET);
        }
        return Attach(ret);
    }

    // Why the module has no kernel, when the builder refused it ("" otherwise).
    const std::string& Refusal() const { return refusal_; }

private:
    llvm::Function* EntryFunction() {
        const llvm::NamedMDNode* eps = m_.getNamedMetadata("SPV.EntryPoints");
        if (!eps || eps->getNumOperands() == 0) return nullptr;
        const llvm::MDNode* first = eps->getOperand(0);
        if (!first || first->getNumOperands() == 0) return nullptr;
        auto* value = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(first->getOperand(0).get());
        return value ? llvm::dyn_cast<llvm::Function>(value->getValue()) : nullptr;
    }

    // What the device has room for: the shared variables, laid out one after another at their
    // alignment, within its shared memory, and every located interface variable within the
    // locations of its kind.
    bool WithinLimits() {
        uint64_t shared = 0;
        for (const llvm::GlobalVariable& g : m_.globals()) {
            if (g.getAddressSpace() != kSpaceShared) continue;
            llvm::Type* type = g.getValueType();
            shared = llvm::alignTo(shared, dl_.getABITypeAlign(type).value()) + dl_.getTypeStoreSize(type);
        }
        if (shared > VSC_MAX_COMPUTE_SHARED_MEMORY_SIZE) {
            refusal_ = "shared variables take " + std::to_string(shared) + " bytes, past the " +
                       std::to_string(VSC_MAX_COMPUTE_SHARED_MEMORY_SIZE) + " the device has";
            return false;
        }
        for (const llvm::GlobalVariable& g : m_.globals()) {
            const llvm::StringRef name = MetadataNameOf(g.getName());
            const uint32_t limit = LocationsOfSpace(SpaceOf(name));
            const uint32_t location = limit ? LocationOf(m_.getNamedMetadata(name)) : ~0u;
            if (location == ~0u) continue;
            const uint64_t end = uint64_t{location} + LocationsOf(g.getValueType());
            if (end > limit) {
                const std::string taken = end - location == 1 ? "location " + std::to_string(location)
                                                              : "locations " + std::to_string(location) + " to " +
                                                                    std::to_string(end - 1);
                refusal_ = "\"" + name.str() + "\" takes " + taken + ", past the " + std::to_string(limit) +
                           " the device has";
                return false;
            }
        }
        return true;
    }

    bool CollectArgs() {
        if (!WithinLimits()) return false;
        uint32_t samplers = 0, uniforms = VLT_GLSL_FIRST_UNIFORM_BUFFER, storage = 0, driver = 0;
        // Constant buffer 15 holds the driver-initialised constants of a module that reads them.
        const llvm::Function* load = m_.getFunction(VLT_GLSL_DRIVER_CONSTANT_LOAD);
        const uint32_t lastUniform = load && !load->use_empty() ? VLT_GLSL_DRIVER_CONSTANT_BUFFER - 1
                                                                : VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15;
        uint32_t next[kSpaceComputeInput + 1] = {};  // next register by address space (those with registers)
        args_.reserve(m_.global_size());
        for (const llvm::GlobalVariable& g : m_.globals()) {
            const llvm::StringRef metadataName = MetadataNameOf(g.getName());
            const llvm::NamedMDNode* node = metadataName.empty() ? nullptr : m_.getNamedMetadata(metadataName);
            if (!node) {
                // Every global the lowering makes has its node, which names its argument.
                refusal_ = "global \"" + g.getName().str() + "\" has no metadata node";
                return false;
            }
            Arg a;
            a.name = metadataName;
            const llvm::StringRef name = a.name;
            const unsigned space = SpaceOf(name);
            a.psGlobal = &g;
            a.ui32BuiltIn = BuiltInOf(node);
            llvm::Type* element = g.getValueType();
            if (auto* array = llvm::dyn_cast<llvm::ArrayType>(element)) {
                a.sArg.uArraySize = static_cast<uint32_t>(array->getNumElements());
                element = array->getElementType();
            }
            const uint32_t count = a.sArg.uArraySize ? a.sArg.uArraySize : 1;
            a.eResource = ResourceOf(g.getValueType());
            a.sArg.uElementSize = a.eResource != kNotResource || !element->isSized()
                                      ? 1
                                      : static_cast<uint32_t>((dl_.getTypeAllocSize(element) + 3) / 4);
            const uint32_t scalars = a.sArg.uElementSize * count;
            const uint32_t vec4s = (scalars + 3) / 4;
            GLSL_KERNEL_ARG& s = a.sArg;
            switch (space) {
            case kSpaceUniform:
                if (a.eResource != kNotResource) {
                    s.eRegType = VDXREG_TYPE_SMP;
                    s.uNum = samplers;
                    samplers += count;
                } else if (name == VLT_GLSL_PUSH_CONSTANT_NAME) {
                    s.eRegType = VDXREG_TYPE_CONST;
                    s.uArrayTag = s.uConstBufferId = VDX_CONSTBUFFERID_VSC_CONSTS;
                } else {
                    if (uniforms > lastUniform) {
                        const uint32_t blocks = lastUniform - VLT_GLSL_FIRST_UNIFORM_BUFFER + 1;
                        refusal_ = "\"" + name.str() + "\" is uniform block " + std::to_string(blocks + 1) + ", past the " +
                                   std::to_string(blocks) + " a stage holds" +
                                   (lastUniform < VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15 ? " beside its driver constants"
                                                                                     : "");
                        return false;
                    }
                    s.eRegType = VDXREG_TYPE_CONST;
                    s.uArrayTag = s.uConstBufferId = uniforms++;
                }
                break;
            case kSpaceBuffer:
                s.eRegType = VDXREG_TYPE_STORAGE_BLOCK;
                s.uArrayTag = s.uConstBufferId = storage++;
                break;
            case kSpaceVertexInput:
            case kSpaceFragmentInput:
            case kSpaceFragmentOutput:
                s.eRegType = space == kSpaceVertexInput     ? VDXREG_TYPE_VSINPUT
                             : space == kSpaceFragmentInput ? VDXREG_TYPE_TEXCOORD
                                                            : VDXREG_TYPE_OUTPUT;
                s.uNum = next[space];
                next[space] += vec4s;
                break;
            case kSpaceVertexOutput:
            case kSpaceComputeInput:
                if (a.ui32BuiltIn == VLT_GLSL_BUILTIN_NUM_WORKGROUPS) {
                    s.eRegType = VDXREG_TYPE_CONST;
                    s.uArrayTag = s.uConstBufferId = VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0;
                    s.uNum = driver;
                    driver += vec4s;
                } else {
                    s.eRegType = VDXREG_TYPE_SCALAR;
                    s.uNum = next[space];
                    next[space] += vec4s * 4;
                }
                break;
            default:
                continue;
            }
            argOf_[&g] = static_cast<uint32_t>(args_.size());
            args_.push_back(std::move(a));
        }
        images_ = samplers;
        return true;
    }

    // A new instruction at the end of the list, all zero but its opcode, made in place. The
    // reference holds until the next one is added.
    VARIDEX_INST& Add(uint32_t opcode) {
        VARIDEX_INST& i = insts_.emplace_back();
        i.eOpCode = opcode;
        return i;
    }

    uint32_t TempOf(const llvm::Value* v) {
        return temps_.try_emplace(v, static_cast<uint32_t>(temps_.size())).first->second;
    }

    uint32_t StaticConst(uint32_t bits) {
        const auto [at, fresh] = constIndex_.try_emplace(bits, static_cast<uint32_t>(consts_.size()));
        if (fresh) consts_.push_back(bits);
        return at->second;
    }

    // The register of memory the pointer reaches when it lies in an argument; false otherwise
    // (then `root` is the object it lies in, when one is known).
    bool ArgRegister(const llvm::Value* pointer, VDX_REGISTER& out, const llvm::Value*& root) {
        llvm::APInt offset(64, 0);
        const llvm::Value* base = pointer->stripAndAccumulateConstantOffsets(dl_, offset, true);
        root = llvm::getUnderlyingObject(base);
        auto* global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(root);
        // The builtins the entry function fills itself (their globals are private, address
        // space 0) are read and written in temporaries, though they are arguments too.
        auto it = global && global->getAddressSpace() != 0 ? argOf_.find(global) : argOf_.end();
        if (it == argOf_.end()) return false;
        const Arg& a = args_[it->second];
        const uint64_t bytes = root == base ? offset.getZExtValue() : 0;
        uint32_t num = a.sArg.uNum;
        if (a.eResource != kNotResource) {
            const uint64_t element = dl_.getTypeAllocSize(a.psGlobal->getValueType()->isArrayTy()
                                                              ? a.psGlobal->getValueType()->getArrayElementType()
                                                              : a.psGlobal->getValueType());
            num += element ? static_cast<uint32_t>(bytes / element) : 0;
            out = Reg(a.eResource == kStorageImage ? VDXREG_TYPE_TEXTURE : VDXREG_TYPE_SMP, num);
            return true;
        }
        num += static_cast<uint32_t>(a.sArg.eRegType == VDXREG_TYPE_SCALAR ? bytes / 4 : bytes / 16);
        out = Reg(a.sArg.eRegType, num, a.sArg.uArrayTag);
        return true;
    }

    VDX_REGISTER Operand(const llvm::Value* v) {
        auto loaded = resourceValues_.find(v);
        if (loaded != resourceValues_.end()) return loaded->second;
        if (auto* ci = llvm::dyn_cast<llvm::ConstantInt>(v)) {
            return ConstOperand(static_cast<uint32_t>(ci->getZExtValue()));
        }
        if (auto* cf = llvm::dyn_cast<llvm::ConstantFP>(v)) {
            llvm::APFloat value = cf->getValueAPF();
            bool lost = false;
            value.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven, &lost);
            return ConstOperand(static_cast<uint32_t>(value.bitcastToAPInt().getZExtValue()));
        }
        if (v->getType()->isPointerTy()) {
            VDX_REGISTER r{};
            const llvm::Value* root = nullptr;
            if (ArgRegister(v, r, root)) return r;
            // Memory of the program's own (an alloca, a pointer argument, a global that is no
            // kernel argument) lives in the temporaries of the object it lies in.
            if (root && (llvm::isa<llvm::Instruction>(root) || llvm::isa<llvm::Argument>(root) ||
                         llvm::isa<llvm::GlobalVariable>(root)))
                return Reg(VDXREG_TYPE_TEMP, TempOf(root));
            return Reg(VDXREG_TYPE_IMMEDIATE, 0);
        }
        if (llvm::isa<llvm::Instruction>(v) || llvm::isa<llvm::Argument>(v)) return Reg(VDXREG_TYPE_TEMP, TempOf(v));
        return Reg(VDXREG_TYPE_IMMEDIATE, 0);
    }

    VDX_REGISTER ConstOperand(uint32_t bits) {
        const uint32_t index = StaticConst(bits);
        VDX_REGISTER r = Reg(VDXREG_TYPE_CONST, index / 4, VDX_CONSTBUFFERID_STATIC_CONSTS);
        const uint16_t c = index % 4;
        r.u.ui16Swizzle = static_cast<uint16_t>(c | c << 3 | c << 6 | c << 9);
        return r;
    }

    VDX_REGISTER Dest(const llvm::Value* v) {
        VDX_REGISTER r = Reg(VDXREG_TYPE_TEMP, TempOf(v));
        r.u.ui8WriteMask = 0xF;
        return r;
    }

    void SetSources(VARIDEX_INST& i, const llvm::User& user) {
        unsigned s = 0;
        for (unsigned o = 0; o < user.getNumOperands() && s < 8; ++o) {
            const llvm::Value* operand = user.getOperand(o);
            if (llvm::isa<llvm::BasicBlock>(operand) || llvm::isa<llvm::Function>(operand)) continue;
            i.asSrc[s++] = Operand(operand);
        }
    }

    // A function's blocks in layout order. Every block but the first starts with a branch target
    // of its own label; terminators become branches to those labels, after the moves that give
    // each phi of the successor its incoming value. A return that does not end the last block
    // branches to the function's exit label, placed after the last block.
    bool EmitBody(llvm::Function& f) {
        for (llvm::Argument& a : f.args()) TempOf(&a);
        const uint32_t function = FunctionNumber(&f);
        uint32_t index = 0;
        for (llvm::BasicBlock& block : f) blockLabel_[&block] = function << 16 | ++index;
        exitLabel_ = function << 16 | 0xFFFFu;
        bool exitUsed = false;
        for (llvm::BasicBlock& block : f) {
            if (&block != &f.getEntryBlock()) {
                Add(VDXOP_BRANCH_TARGET).asSrc[0] = Reg(VDXREG_TYPE_LABEL, blockLabel_.lookup(&block));
            }
            for (llvm::Instruction& inst : block) {
                if (auto* ret = llvm::dyn_cast<llvm::ReturnInst>(&inst)) {
                    EmitReturnValue(*ret);
                    if (&block != &f.back()) {
                        Branch(exitLabel_);
                        exitUsed = true;
                    }
                } else if (!EmitInstruction(inst)) {
                    return false;
                }
            }
        }
        if (exitUsed) Add(VDXOP_BRANCH_TARGET).asSrc[0] = Reg(VDXREG_TYPE_LABEL, exitLabel_);
        return true;
    }

    bool Refuse(const llvm::Instruction& inst, const std::string& why) {
        std::string text;
        llvm::raw_string_ostream out(text);
        out << "function \"" << inst.getFunction()->getName() << "\": " << why;
        refusal_ = out.str();
        return false;
    }

    void EmitReturnValue(const llvm::ReturnInst& ret) {
        if (llvm::Value* value = ret.getReturnValue()) {
            VARIDEX_INST& i = Add(VDXOP_MOV);
            i.sDest = Dest(&ret);
            i.asSrc[0] = Operand(value);
        }
    }

    // A branch to the label, taken when the condition (source 1) holds, or, with a case value
    // (source 2), when the condition equals it; unconditional without a condition.
    void Branch(uint32_t label, const llvm::Value* condition = nullptr, const llvm::Value* value = nullptr) {
        VARIDEX_INST& i = Add(VDXOP_BRANCH);
        i.asSrc[0] = Reg(VDXREG_TYPE_LABEL, label);
        if (condition) i.asSrc[1] = Operand(condition);
        if (value) i.asSrc[2] = Operand(value);
    }

    // The moves into the phis of the successor for the edge from `from`, then the branch.
    void Edge(const llvm::BasicBlock* from, const llvm::BasicBlock* to, const llvm::Value* condition = nullptr,
              const llvm::Value* value = nullptr) {
        for (const llvm::PHINode& phi : to->phis()) {
            VARIDEX_INST& i = Add(VDXOP_MOV);
            i.sDest = Dest(&phi);
            i.asSrc[0] = Operand(phi.getIncomingValueForBlock(from));
        }
        Branch(blockLabel_.lookup(to), condition, value);
    }

    bool EmitInstruction(llvm::Instruction& inst) {
        if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&inst)) {
            VDX_REGISTER r{};
            const llvm::Value* root = nullptr;
            if (ArgRegister(load->getPointerOperand(), r, root) &&
                (r.eType == VDXREG_TYPE_SMP || r.eType == VDXREG_TYPE_TEXTURE)) {
                resourceValues_[load] = r;  // a resource handle: used where the value is
                return true;
            }
            VARIDEX_INST& i = Add(VDXOP_MOV);
            i.sDest = Dest(load);
            i.asSrc[0] = Operand(load->getPointerOperand());
            return true;
        }
        if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&inst)) {
            VARIDEX_INST& i = Add(VDXOP_MOV);
            i.sDest = Operand(store->getPointerOperand());
            i.sDest.u.ui8WriteMask = 0xF;
            i.asSrc[0] = Operand(store->getValueOperand());
            return true;
        }
        if (auto* br = llvm::dyn_cast<llvm::BranchInst>(&inst)) {
            if (br->isConditional()) {
                Edge(br->getParent(), br->getSuccessor(0), br->getCondition());
                Edge(br->getParent(), br->getSuccessor(1));
            } else {
                Edge(br->getParent(), br->getSuccessor(0));
            }
            return true;
        }
        if (auto* sw = llvm::dyn_cast<llvm::SwitchInst>(&inst)) {
            for (const auto& c : sw->cases()) {
                Edge(sw->getParent(), c.getCaseSuccessor(), sw->getCondition(), c.getCaseValue());
            }
            Edge(sw->getParent(), sw->getDefaultDest());
            return true;
        }
        if (inst.isTerminator() && !llvm::isa<llvm::UnreachableInst>(inst)) {
            return Refuse(inst, std::string("unsupported control flow (") + inst.getOpcodeName() + ")");
        }
        if (llvm::isa<llvm::PHINode>(inst) || llvm::isa<llvm::UnreachableInst>(inst) ||
            llvm::isa<llvm::AllocaInst>(inst) || llvm::isa<llvm::GetElementPtrInst>(inst) ||
            (llvm::isa<llvm::CastInst>(inst) && inst.getType()->isPointerTy())) {
            return true;  // phis take their values on the incoming edges
        }
        if (auto* call = llvm::dyn_cast<llvm::CallBase>(&inst)) return EmitCall(*call);
        VARIDEX_INST& i = Add(VDXOP_OPERATION);
        switch (inst.getOpcode()) {
        case llvm::Instruction::Add:
        case llvm::Instruction::FAdd:
            i.eOpCode = VDXOP_ADD;
            break;
        case llvm::Instruction::Mul:
        case llvm::Instruction::FMul:
            i.eOpCode = VDXOP_MUL;
            break;
        default:
            i.sDest2 = Reg(VDXREG_TYPE_IMMEDIATE, inst.getOpcode());
            break;
        }
        if (!inst.getType()->isVoidTy()) i.sDest = Dest(&inst);
        SetSources(i, inst);
        return true;
    }

    bool EmitCall(llvm::CallBase& call) {
        const llvm::Function* callee = call.getCalledFunction();
        if (!callee) return Refuse(call, "indirect call");
        if (callee->isDeclaration()) {
            const std::string why = VltCheckBuiltinCall(call);
            if (!why.empty()) return Refuse(call, why);
            if (callee->getName() == VLT_GLSL_DRIVER_CONSTANT_LOAD) return EmitDriverConstantLoad(call);
        }
        VARIDEX_INST& i = Add(VDXOP_OPERATION);
        if (!call.getType()->isVoidTy()) i.sDest = Dest(&call);
        bool resource = false;
        for (const llvm::Use& arg : call.args()) resource = resource || resourceValues_.count(arg.get()) != 0;
        if (callee && !callee->isDeclaration()) {
            i.eOpCode = VDXOP_CALL;
            i.asSrc[0] = Reg(VDXREG_TYPE_LABEL, FunctionNumber(callee));
            unsigned s = 1;
            for (const llvm::Use& arg : call.args()) {
                if (s < 8) i.asSrc[s++] = Operand(arg.get());
            }
            return true;
        }
        const uint32_t sampleOp = resource && call.arg_size() >= 2 ? SampleOpcode(callee) : 0;
        llvm::SmallVector<const llvm::Value*, 8> args;
        for (const llvm::Use& arg : call.args()) args.push_back(arg.get());
        if (sampleOp == VDXOP_SAMPLE_PER_SAMPLE) {
            // The coordinates, the sampler, the texture of the sampler's number, the sample's
            // index and a constant 0.
            i.eOpCode = sampleOp;
            const VDX_REGISTER sampler = Operand(args[0]);
            i.asSrc[0] = Operand(args[1]);
            i.asSrc[1] = sampler;
            i.asSrc[2] = Reg(VDXREG_TYPE_TEXTURE, sampler.uNum);
            i.asSrc[3] = Operand(args[2]);
            i.asSrc[4] = ConstOperand(0);
            return true;
        }
        if (sampleOp) {
            // The back end's order: the coordinates, then the sampler, then what follows them.
            i.eOpCode = sampleOp;
            std::swap(args[0], args[1]);
        } else {
            i.sDest2 = Reg(VDXREG_TYPE_IMMEDIATE, 0x10000u + FunctionNumber(callee));
        }
        for (unsigned s = 0; s < args.size() && s < 8; ++s) i.asSrc[s] = Operand(args[s]);
        return true;
    }

    // A driver-initialised constant (a buffer's length, a texel buffer's texel count): the word
    // of its index in the driver's constant buffer, read like any constant, so that the back end
    // reports the read among the compiled shader's buffer-length constants.
    bool EmitDriverConstantLoad(const llvm::CallBase& call) {
        auto* buffer = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(0));
        auto* index = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(1));
        if (!buffer || buffer->getZExtValue() != VLT_GLSL_DRIVER_CONSTANT_BUFFER) {
            return Refuse(call, "driver constants are read from constant buffer " +
                                    std::to_string(VLT_GLSL_DRIVER_CONSTANT_BUFFER) + " only");
        }
        if (!index || index->getValue().getActiveBits() > 32) {
            return Refuse(call, "a driver constant's index must be a 32-bit constant");
        }
        const uint32_t word = static_cast<uint32_t>(index->getZExtValue());
        VARIDEX_INST& i = Add(VDXOP_MOV);
        i.sDest = Dest(&call);
        i.asSrc[0] = Reg(VDXREG_TYPE_CONST, word / 4, VLT_GLSL_DRIVER_CONSTANT_BUFFER);
        const uint16_t c = word % 4;
        i.asSrc[0].u.ui16Swizzle = static_cast<uint16_t>(c | c << 3 | c << 6 | c << 9);
        return true;
    }

    // The sample opcode of a texture builtin ("texture...", "texelFetch...", "textureGather...";
    // a fetch of one sample of a multisampled image is the per-sample sample), 0 for any other
    // call (storage-image loads, stores and atomics are operations like other builtins). Builtin
    // names are mangled: "_Z" <length> <name> "_" <suffixes>.
    static uint32_t SampleOpcode(const llvm::Function* callee) {
        llvm::StringRef name = callee ? callee->getName() : "";
        if (name.consume_front("_Z")) {
            unsigned length = 0;
            if (name.consumeInteger(10, length) || length > name.size()) return 0;
            name = name.take_front(length);
        }
        if (name.startswith("textureGather")) return VDXOP_SAMPLE_GATHER;
        if (name.startswith("texelFetch")) {
            return VltIsPerSampleFetch(callee->getName()) ? VDXOP_SAMPLE_PER_SAMPLE : VDXOP_SAMPLE_FETCH;
        }
        if (name.startswith("texture") && !name.startswith("textureSize") && !name.startswith("textureQuery") &&
            !name.startswith("textureSamples")) {
            return VDXOP_SAMPLE;
        }
        return 0;
    }

    // Numbers the module's functions from 1 in their order (their subroutine labels) and makes
    // room for about an instruction per LLVM instruction and block, and a label and a return per
    // function, and as many static constants.
    void NumberFunctions() {
        uint32_t number = 0;
        size_t room = 0;
        for (const llvm::Function& f : m_) {
            functionNumber_[&f] = ++number;
            if (!f.isDeclaration()) room += f.getInstructionCount() + f.size() + 2;
        }
        insts_.reserve(room);
        consts_.reserve(room);
        temps_.reserve(static_cast<unsigned>(room));
    }

    // The label number of a function of the module (NumberFunctions).
    uint32_t FunctionNumber(const llvm::Function* function) const { return functionNumber_.lookup(function); }

    // A zero-filled block of count entries from the C heap (GLSLFreeComputeKernel frees it); null
    // when count is 0, and then ok stays as it is.
    template <typename T>
    T* NewArray(size_t count, bool& ok) {
        if (count == 0) return nullptr;
        auto* block = static_cast<T*>(calloc(count, sizeof(T)));
        if (!block) ok = false;
        return block;
    }

    bool Attach(uint32_t ret) {
        bool ok = true;
        const size_t argCount = args_.size();
        k_.psArgs = NewArray<GLSL_KERNEL_ARG>(argCount, ok);
        k_.uArgCount = static_cast<uint32_t>(argCount);
        for (size_t i = 0; k_.psArgs && i < argCount; ++i) k_.psArgs[i] = args_[i].sArg;
        for (uint32_t i = 0; ok && i < k_.uArgCount; ++i) {
            const llvm::StringRef name = args_[i].name;
            k_.psArgs[i].pszName = strndup(name.data(), name.size());
            ok = k_.psArgs[i].pszName != nullptr;
        }
        auto* mask = NewArray<uint32_t>((consts_.size() + 31) / 32, ok);
        for (size_t c = 0; mask && c < consts_.size(); ++c) mask[c / 32] |= 1u << (c % 32);
        k_.uStaticConstCount = static_cast<uint32_t>(consts_.size());
        k_.pui32StaticConstMask = mask;
        k_.pui32StaticConstValues = NewArray<uint32_t>(consts_.size(), ok);
        if (k_.pui32StaticConstValues) {
            memcpy(k_.pui32StaticConstValues, consts_.data(), consts_.size() * sizeof(uint32_t));
        }
        auto* images = NewArray<VARIDEX_IMAGE_PARAMS>(images_, ok);
        for (const Arg& a : args_) {
            if (!images || a.eResource == kNotResource) continue;
            const uint32_t count = a.sArg.uArraySize ? a.sArg.uArraySize : 1;
            for (uint32_t e = 0; e < count; ++e)
                images[a.sArg.uNum + e].aui32Words[0] = a.eResource == kStorageImage ? 2 : 1;
        }
        k_.psImageParams = images;
        auto* builtins = NewArray<uint32_t>(argCount, ok);
        for (size_t i = 0; builtins && i < argCount; ++i) builtins[i] = args_[i].ui32BuiltIn;
        k_.pvArrayA = builtins;
        k_.ui32ArrayACount = static_cast<uint32_t>(argCount);
        auto* size = NewArray<uint32_t>(3, ok);
        for (uint32_t d = 0; size && d < 3; ++d) size[d] = 1;
        if (const llvm::NamedMDNode* wg = m_.getNamedMetadata("GLSL.API.work_group_size")) {
            const llvm::MDNode* tuple = wg->getNumOperands() ? wg->getOperand(0) : nullptr;
            for (unsigned d = 0; size && tuple && d < 3 && d < tuple->getNumOperands(); ++d) {
                auto* text = llvm::dyn_cast_or_null<llvm::MDString>(tuple->getOperand(d).get());
                unsigned value = 0;
                if (text && !text->getString().getAsInteger(10, value)) size[d] = value;
            }
        }
        k_.pvArrayB = size;
        k_.ui32ArrayBCount = 3;
        if (!ok) return false;
        const size_t count = insts_.size();
        k_.psInstructions = insts_.release();
        for (size_t i = 0; i < count; ++i) {
            k_.psInstructions[i].psNext = i + 1 < count ? &k_.psInstructions[i + 1] : nullptr;
            k_.psInstructions[i].psPrev = i ? &k_.psInstructions[i - 1] : nullptr;
        }
        k_.uReturnInstIndex = ret;
        return true;
    }

    llvm::Module& m_;
    GLSL_COMPUTE_KERNEL& k_;
    llvm::DataLayout dl_;  // a copy of the module's: reading the module's own measured slower
    // The arguments, constants and maps keep a small shader's entries in the builder itself: a
    // map's first heap block would be 64 buckets, a kilobyte or more, for a handful of entries.
    llvm::SmallVector<Arg, 8> args_;
    llvm::SmallDenseMap<const llvm::GlobalVariable*, uint32_t, 16> argOf_;
    llvm::SmallDenseMap<const llvm::Function*, uint32_t, 16> functionNumber_;
    llvm::SmallDenseMap<const llvm::Value*, uint32_t, 32> temps_;
    llvm::SmallDenseMap<const llvm::Value*, VDX_REGISTER, 8> resourceValues_;
    llvm::SmallVector<uint32_t, 32> consts_;
    // By the constant's bits, widened: every 32-bit value is a key (the map keeps two of its own).
    llvm::SmallDenseMap<uint64_t, uint32_t, 16> constIndex_;
    InstBlock insts_;
    uint32_t images_ = 0;
    llvm::SmallDenseMap<const llvm::BasicBlock*, uint32_t, 16> blockLabel_;
    uint32_t exitLabel_ = 0;
    std::string refusal_;
};


// The warning that says why a module got no kernel.
class RefusalDiagnostic : public llvm::DiagnosticInfo {
public:
    explicit RefusalDiagnostic(std::string text) : DiagnosticInfo(Kind(), llvm::DS_Warning), text_(std::move(text)) {}
    void print(llvm::DiagnosticPrinter& printer) const override { printer << text_; }

private:
    static int Kind() {
        static const int kind = llvm::getNextAvailablePluginDiagnosticKind();
        return kind;
    }
    std::string text_;
};

// Releases every block a failed build attached (the record is the caller's).
void ReleaseKernel(GLSL_COMPUTE_KERNEL& k) {
    if (k.psArgs) {
        for (uint32_t i = 0; i < k.uArgCount; ++i) free(k.psArgs[i].pszName);
    }
    free(k.psArgs);
    free(k.pui32StaticConstMask);
    free(k.pui32StaticConstValues);
    free(k.psImageParams);
    free(k.pvArrayA);
    free(k.pvArrayB);
    free(k.psInstructions);
    memset(&k, 0, sizeof(k));
}

}  // namespace

bool VltEmitShaderKernel(llvm::Module& m, GLSL_COMPUTE_KERNEL& k) {
    KernelBuilder builder(m, k);
    const bool built = builder.Build();
    if (!built) {
        ReleaseKernel(k);
        // Reported as a warning of the module's context: its diagnostic handler sees it, and
        // without one it is printed to the standard error.
        if (!builder.Refusal().empty()) {
            m.getContext().diagnose(RefusalDiagnostic("vsc: " + builder.Refusal()));
        }
    }
    return built;
}
