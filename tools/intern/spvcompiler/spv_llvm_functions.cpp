// SpvModule lowering: generateLLVM, which fixes the order of the lowering steps, the functions
// with their blocks, parameters and local variables, the builtins an entry point computes for
// itself, and the instruction switch that lowers one instruction at a time.
//
// The switch is the one place that decides which instructions the lowering accepts: an opcode
// without a case fails the compile. A function's body is built after its own creation, in the
// module's function order, so a long chain of calls never nests the building of functions.
// The finished module is verified; a module that does not verify fails the compile rather than
// reach the GPU target.
//
// May call: SpvModule (types, constants, globals and every emitter), the facade, LLVM IR.
#include "spv_compiler.h"
#include "spv_llvm.h"

#include "vlt/target_operations.h"

#include <llvm/IR/Verifier.h>

#include <algorithm>
#include <utility>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// ---------------------------------------------------------------------------------------------
// The driver

bool SpvModule::generateLLVM(llvm::LLVMContext& context)
{
    // Failure is sticky: fail() sets a state that failed() reports, so a module that has already
    // failed is not lowered at all.
    if (failed())
        return false;
    // From here to the end of the loop, everything that points at an earlier lowering is dropped.
    // getLLVMFunction, getLLVMBasicBlock and getLLVMInst hand back a stored llvmValue instead of
    // making one, so a pointer left in any record would tie the new module to values that belong
    // to another one.
    llvmModule = new llvm::Module("SpvModule", context);
    forgetLLVMTypes();
    mapMetaDataNameToSpvId.clear();
    for (SpvIdData* data : idData) {
        if (!data)
            continue;
        // Value and type are cleared together, for every record whatever its kind, because the
        // operand lookup in getLLVMInst takes a value that is not null to mean "already made in
        // this module".
        data->llvmValue = nullptr;
        data->llvmType = nullptr;
        // Read first: an id without a type descriptor is not given one.
        if (!std::as_const(*data).typeDef().memberLLVMIndex.empty())
            data->typeDef().memberLLVMIndex.clear();
    }
    // The order matters and the first failing step stops the rest. Functions and variables are
    // created under their mangled names, so names come first. Local variable initialisers must
    // find their constants already made, and instruction operands that are constants are refused
    // while their value is still null, so constants precede functions.
    if (!createLLVMMangledNames() || !createLLVMTypes() || !createLLVMConstants() || !createLLVMGlobalVariables() ||
        !createLLVMFunctions() || !createLLVMMetaData())
        return false;
    // verifyModule returns true when the module is broken, the reverse of the bool convention used
    // by the methods here.
    if (llvm::verifyModule(*llvmModule.get()))
        return fail("the lowered module does not verify");
    return true;
}

void SpvModule::forgetLLVMTypeNames()
{
    // A named struct type lives in the LLVM context, not in the module, and LLVM adds a suffix to
    // a new struct whose name is already taken there. Emptying the names frees them for the next
    // lowering in the same context. This has to happen before forgetLLVMTypes, which clears the
    // tables that the loops walk.
    for (const auto& made : structTypeIds)
        made.first->setName("");
    for (llvm::StructType* matrix : matrixStructTypes)
        matrix->setName("");
    for (const auto& opaque : opaqueTypes)
        opaque.second->setName("");
    forgetLLVMTypes();
}

void SpvModule::forgetLLVMTypes()
{
    // Only the tables are emptied; the types themselves belong to the context and keep their names
    // unless forgetLLVMTypeNames has run. The name suffix counter restarts along with the tables.
    // Records keep their own llvmType pointers, which generateLLVM resets separately.
    structTypeIds.clear();
    arrayElementStructTypes.clear();
    narrowVectorTypes.clear();
    matrixStructTypes.clear();
    matrixTypes.clear();
    opaqueTypes.clear();
    structNameSuffix = 0;
}

bool SpvModule::createLLVMFunctions()
{
    // A function may already exist when its turn comes. If function 0 calls function 2, lowering
    // the call creates function 2 with its parameters and empty blocks, and the loop fills those
    // blocks when i reaches 2. getLLVMFunction then returns the stored function, and only the body
    // is still to be built.
    for (size_t i = 0; i < functions.size(); ++i)
        if (!getLLVMFunction(functions[i]) || !buildLLVMFunctionBody(functions[i]))
            return false;
    return true;
}

llvm::Function* SpvModule::getLLVMFunction(Id id)
{
    // Creates the function on first request and returns the stored one afterwards. Creation covers
    // the signature, the parameters and the empty blocks, with local variables and builtins placed
    // in the entry block. No instruction is lowered here, which lets getLLVMInst call this method
    // while it is halfway through an instruction.
    SpvIdData* data = getSpvDataForID(id);
    if (!data || (data->type != SpvIdTypeFunc && data->type != SpvIdTypeEntryPoint))
        return failNull<llvm::Function>("not a function");
    if (data->llvmValue) {
        auto* function = llvm::dyn_cast<llvm::Function>(data->llvmValue);
        return function ? function : failNull<llvm::Function>("function's value is not a function");
    }
    auto* type = llvm::dyn_cast_or_null<llvm::FunctionType>(getLLVMType(data->funcDef().typeId));
    if (!type)
        return failNull<llvm::Function>("function type is not a function type");
    // An entry point has to stay visible by name outside the module, so it gets external linkage.
    // Other functions are private and can be inlined or removed once nothing calls them.
    auto linkage =
        data->type == SpvIdTypeEntryPoint ? llvm::GlobalValue::ExternalLinkage : llvm::GlobalValue::PrivateLinkage;
    llvm::Function* function = llvm::Function::Create(type, linkage, data->mangledName(), llvmModule.get());
    // Stored first, so that a request made while the function is set up finds it.
    data->llvmValue = function;
    // The list is copied, so the loop does not depend on the record staying where it is. The count
    // is compared before getArg is used, because getArg must not be asked for an index past the
    // function type's parameters.
    const std::vector<Id> params = data->funcDef().params;
    if (params.size() != function->arg_size())
        return failNull<llvm::Function>("parameter count differs from the function type");
    for (size_t i = 0; i < params.size(); ++i)
        if (!setLLVMArgument(params[i], function, *function->getArg(static_cast<unsigned>(i))))
            return nullptr;
    // Every block is made before any instruction, since branches and phis can name blocks that
    // come later. The order of creation is also the order in the LLVM function, and LLVM treats
    // the first block as the entry, so blocks[0] must be made first and is the one flagged as
    // entry.
    const std::vector<Id> blocks = data->funcDef().blocks;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!getLLVMBasicBlock(blocks[i], i == 0))
            return nullptr;
    return function;
}

bool SpvModule::buildLLVMFunctionBody(Id id)
{
    // Lowers the blocks in order, then completes the phis. The entry block may already hold
    // allocas and builtin stores at this point, so it is the missing terminator, not an empty
    // block, that shows the body has still to be built.
    llvm::Function* function = getLLVMFunction(id);
    if (!function)
        return false;
    // Built once: after the build every block ends in its terminator.
    if (function->empty() || function->front().getTerminator())
        return true;
    // A phi can name a value from a block lowered later, such as a loop counter that is
    // incremented at the bottom of the loop. Phi nodes are therefore created without incoming
    // values, collected here, and filled in once the last block of the function is done.
    std::vector<PhiInfo> phis;
    for (Id block : std::vector<Id>(getSpvDataForID(id)->funcDef().blocks))
        if (!addLLVMInstsToBlock(block, phis))
            return false;
    // Each entry refers back to its SpvInst inside a block's instruction list. Those lists must
    // not be resized or reordered between the lowering of the blocks and this loop.
    for (PhiInfo& info : phis)
        if (!finalisePHIInst(info))
            return false;
    return true;
}

llvm::BasicBlock* SpvModule::getLLVMBasicBlock(Id id, bool entry)
{
    // Returns the basic block of a block id, making it on first use. The entry flag has an effect
    // only on the call that creates the block; for a stored block it is ignored.
    SpvIdData* data = getSpvDataForID(id);
    if (!data || data->type != SpvIdTypeBlock)
        return failNull<llvm::BasicBlock>("not a block");
    auto stored = [&]() -> llvm::BasicBlock* {
        auto* block = llvm::dyn_cast<llvm::BasicBlock>(data->llvmValue);
        return block ? block : failNull<llvm::BasicBlock>("block's value is not a basic block");
    };
    if (data->llvmValue)
        return stored();
    // Asking for the function can create it, and creating it makes all of its blocks, this one
    // included. That is why the stored value is tested again afterwards: without the second test
    // the block would be created twice and the first copy would stay in the function, empty. When
    // getLLVMFunction itself is the caller, the function is already stored and comes straight
    // back.
    Id funcId = data->blockDef().funcId;
    llvm::Function* function = getLLVMFunction(funcId);
    if (!function)
        return nullptr;
    if (data->llvmValue) // made while its function was set up
        return stored();
    // Read through the const record: a name-free lowering has made no name record.
    llvm::BasicBlock* block =
        llvm::BasicBlock::Create(llvmModule->getContext(), std::as_const(*data).mangledName(), function);
    data->llvmValue = block;
    // Builders append at the end of a block, so whatever is emitted here precedes the block's own
    // instructions. Local variables come first, which puts their allocas at the head of the entry
    // block, where LLVM treats them as fixed stack slots instead of allocating on each pass
    // through a loop.
    if (entry) {
        const SpvIdData* func = getSpvDataForID(funcId);
        if (!getLLVMLocalVariables(std::vector<Id>(func->funcDef().localVars), block))
            return nullptr;
        // Only entry points fill the builtin variables. A function they call reads the same
        // module-level variables and must not overwrite them.
        if (func->type == SpvIdTypeEntryPoint && !initialiseEntryPointBuiltIns(funcId, block))
            return nullptr;
    }
    return block;
}

bool SpvModule::getLLVMLocalVariables(const std::vector<Id>& ids, llvm::BasicBlock* block)
{
    // Works in two passes: all allocas first, then all initialising stores. The allocas stay
    // together at the head of the block, and a store never sits between them.
    Builder b(block);
    for (Id id : ids) {
        SpvIdData* var = getSpvDataForID(id);
        // A variable that already has a value is an error here, not a cache hit as it is for
        // functions and blocks. The same id listed twice therefore fails the compile.
        if (!var || var->type != SpvIdTypeVar || var->llvmValue)
            return fail("local variable already made or not a variable");
        // The id's type is the pointer type, as in SPIR-V, while an alloca needs the type behind
        // it. The lowering uses LLVM's typed pointers, so the pointee can be read from the type
        // itself; a function type cannot be stored and is refused.
        auto* type = llvm::dyn_cast_or_null<llvm::PointerType>(getLLVMType(var->varDef().typeId));
        if (!type || type->getNonOpaquePointerElementType()->isFunctionTy())
            return fail("local variable type is not a pointer to storable data");
        var->llvmValue =
            b.CreateAlloca(type->getNonOpaquePointerElementType(), nullptr, std::as_const(*var).mangledName());
    }
    for (Id id : ids) {
        SpvIdData* var = getSpvDataForID(id);
        if (!var->varDef().initialiserId)
            continue;
        // The initialiser must be a constant whose LLVM value exists by now. It is not made on
        // demand, and the id of another variable is refused even if that variable has been
        // lowered.
        const SpvIdData* init = getSpvDataForID(var->varDef().initialiserId);
        auto* value = init && init->type == SpvIdTypeConst ? llvm::dyn_cast_or_null<llvm::Constant>(init->llvmValue)
                                                           : nullptr;
        if (!value || !emitStore(var->llvmValue, value, block))
            return fail("local variable initialiser is not a made constant of its type");
    }
    return true;
}

bool SpvModule::setLLVMArgument(Id id, llvm::Function*, llvm::Argument& argument)
{
    SpvIdData* param = getSpvDataForID(id);
    if (!param || param->type != SpvIdTypeArg || param->llvmValue)
        return fail("parameter already made or not a parameter");
    // LLVM keeps one object per distinct type within a context, so comparing pointers compares the
    // types. The argument's type came from the function type and the parameter's from its own
    // record, and the two have to agree before the argument can stand for the parameter's id.
    llvm::Type* type = getLLVMType(param->argDef().typeId);
    if (!type || type != argument.getType())
        return fail("parameter type differs from the function type");
    argument.setName(std::as_const(*param).mangledName());
    param->llvmValue = &argument;
    return true;
}

bool SpvModule::addLLVMInstsToBlock(Id id, std::vector<PhiInfo>& phis)
{
    SpvIdData* data = getSpvDataForID(id);
    auto* block = data && data->type == SpvIdTypeBlock ? llvm::dyn_cast_or_null<llvm::BasicBlock>(data->llvmValue)
                                                       : nullptr;
    if (!block)
        return fail("block without its basic block");
    // Taken by reference on purpose: emitPHIInst is handed the address of the instruction and
    // finalisePHIInst reads its operands later. A local copy of the list would leave the collected
    // phis pointing at destroyed instructions.
    SpvVector<SpvInst>& insts = data->blockDef().insts;
    // The smaller of the recorded count and the list's size is the limit. With 8 entries in the
    // list and an instCount of 5, only the first 5 are lowered; a count above the size cannot lead
    // past the end.
    const size_t count = std::min<size_t>(data->blockDef().instCount, insts.size());
    for (size_t i = 0; i < count; ++i) {
        // The returned value is not a sign of success: OpNop and the merge instructions return
        // null without failing. Only failed() tells the two cases apart.
        getLLVMInst(insts, static_cast<unsigned>(i), phis, block);
        if (failed())
            return false;
    }
    return true;
}

bool SpvModule::finalisePHIInst(PhiInfo& info)
{
    // Adds one incoming edge for each value and block pair. Operands {v1, b1, v2, b2} give v1
    // arriving from b1 at i = 0 and v2 arriving from b2 at i = 2. By now every block of the
    // function is lowered, so a value that is still null will never be made.
    if (!info.phi || !info.inst)
        return fail("PHI node missing");
    const auto& operands = info.inst->operands;
    if (operands.size() < 2 || operands.size() % 2)
        return fail("OpPhi operands are not value and block pairs");
    for (size_t i = 0; i < operands.size(); i += 2) {
        // A module-level variable, recognised by a funcId of 0, may have its first use in this
        // phi, so it is still made on demand here. The record is read again afterwards to pick up
        // the new value.
        SpvIdData* valueId = getSpvDataForID(operands[i]);
        if (valueId && !valueId->llvmValue && valueId->type == SpvIdTypeVar && valueId->varDef().funcId == 0)
            getLLVMGlobalVariable(operands[i]);
        SpvIdData* blockId = getSpvDataForID(operands[i + 1]);
        llvm::Value* value = valueId ? valueId->llvmValue : nullptr;
        // In LLVM a basic block is itself a value, so a label id in the value position would pass
        // a plain null test; it is refused explicitly. The type comparison matters because
        // addIncoming requires each incoming value to have exactly the phi's type.
        auto* parent = blockId ? llvm::dyn_cast_or_null<llvm::BasicBlock>(blockId->llvmValue) : nullptr;
        if (!value || llvm::isa<llvm::BasicBlock>(value) || !parent || value->getType() != info.phi->getType())
            return fail("OpPhi incoming value or block was never made");
        info.phi->addIncoming(value, parent);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Builtins an entry point computes

void SpvModule::findWGSize(u32 out[3])
{
    // A WorkgroupSize constant wins over a LocalSize execution mode, and without either the size
    // is 1 by 1 by 1. Both searches write to out only when they succeed, so a failed first search
    // leaves nothing behind for the second.
    if (!findWGSizeFromConst(out) && !findWGSizeFromExeMode(out))
        out[0] = out[1] = out[2] = 1;
}

bool SpvModule::findWGSizeFromConst(u32 out[3])
{
    // Reads the LLVM constant, not the SPIR-V record, so constants must have been lowered before
    // this is called. An id whose value is missing or not a constant gives null, and the search
    // simply reports false.
    const SpvIdData* data = getSpvDataForID(findBuiltinSpvValue(static_cast<QLXBuiltIn>(spv::BuiltIn::WorkgroupSize)));
    auto* value = data ? llvm::dyn_cast_or_null<llvm::Constant>(data->llvmValue) : nullptr;
    auto* type = value ? llvm::dyn_cast<llvm::FixedVectorType>(value->getType()) : nullptr;
    if (!type || type->getNumElements() != 3 || !type->getElementType()->isIntegerTy())
        return false;
    // Gathered in a local array first, so that out stays untouched when a later component turns
    // out not to be a plain integer. An undefined third component, for example, rejects the whole
    // constant instead of leaving two of three sizes written.
    u32 size[3];
    for (unsigned i = 0; i < 3; ++i) {
        auto* element = llvm::dyn_cast_or_null<llvm::ConstantInt>(value->getAggregateElement(i));
        if (!element)
            return false;
        size[i] = static_cast<u32>(element->getZExtValue());
    }
    std::copy(size, size + 3, out);
    return true;
}

bool SpvModule::findWGSizeFromExeMode(u32 out[3])
{
    // Entry points are visited in the module's function order, and the first with a LocalSize of
    // exactly three words supplies the size. Ones without the mode, or with another number of
    // words, are passed over.
    for (Id id : functions) {
        const SpvIdData* data = getSpvDataForID(id);
        if (!data || data->type != SpvIdTypeEntryPoint)
            continue;
        auto mode = data->entryPointDef().exeModes.find(spv::ExecutionMode::LocalSize);
        if (mode == data->entryPointDef().exeModes.end() || mode->second.size() != 3)
            continue;
        std::copy(mode->second.begin(), mode->second.end(), out);
        return true;
    }
    return false;
}

llvm::Constant* SpvModule::getLLVMWorkgroupSize()
{
    // Yields a constant <3 x i32>, the same type that the invocation builtins are checked against,
    // so it can be multiplied with a loaded WorkgroupId without a conversion.
    u32 size[3];
    findWGSize(size);
    llvm::LLVMContext& context = llvmModule->getContext();
    return llvm::ConstantVector::get({i32(context, size[0]), i32(context, size[1]), i32(context, size[2])});
}

// The private variable that stands for a builtin, made on demand, and its value type.
static llvm::GlobalVariable* builtinShadow(SpvModule& m, Id varId, llvm::Type** valueType)
{
    // valueType is written only when the variable exists. Callers start with a null type and must
    // test the returned variable before they use it.
    llvm::GlobalVariable* global = m.getLLVMGlobalVariable(varId);
    if (global)
        *valueType = global->getValueType();
    return global;
}

bool SpvModule::initialiseBuiltInShadow(Id varId, VLTTargetOp op, llvm::BasicBlock* block)
{
    // Fills an integer vector builtin one component at a time. For a three-component variable the
    // operation is called with index 0, 1 and 2, each result goes into the lane of the same
    // number, and the finished vector is stored once.
    llvm::Type* type = nullptr;
    llvm::GlobalVariable* global = builtinShadow(*this, varId, &type);
    if (!global)
        return false;
    auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
    // The results are inserted directly into lanes of this vector, so its elements have to be
    // 32-bit integers. A scalar variable is refused as well, because the loop needs a lane count.
    if (!vector || !vector->getElementType()->isIntegerTy(32))
        return fail("builtin variable is not a vector of 32-bit integers");
    Builder b(block);
    // One declaration for every component: the operation takes no overload types.
    llvm::Function* declaration = VLTGetTargetOpDeclaration(*llvmModule.get(), op, {});
    // Starting from undef does no harm, since the loop overwrites every lane before the vector is
    // stored.
    llvm::Value* value = llvm::UndefValue::get(vector);
    std::vector<llvm::Value*> componentIndex(1); // one list for every component's call
    for (unsigned i = 0; i < vector->getNumElements(); ++i) {
        componentIndex[0] = i32(b.getContext(), i);
        llvm::Value* component = emitTargetOperation(declaration, componentIndex, "", block);
        if (!component)
            return false;
        value = b.CreateInsertElement(value, component, i32(b.getContext(), i));
    }
    return emitStore(global, value, block) != nullptr;
}

bool SpvModule::initialiseBuiltInShadow(Id varId, const char* builtin, const std::vector<llvm::Value*>& args,
                                        llvm::BasicBlock* block)
{
    // This form asks for the whole value with a single call. The variable's own value type is
    // passed as the result type, so the call's result can be stored as it is.
    llvm::Type* type = nullptr;
    llvm::GlobalVariable* global = builtinShadow(*this, varId, &type);
    if (!global)
        return false;
    llvm::Value* value = emitBuiltInCall(builtin, args, {}, type, "", block, false, false, true);
    return value && emitStore(global, value, block);
}

bool SpvModule::initialiseBuiltInShadow(Id varId, const char* builtin, llvm::BasicBlock* block)
{
    return initialiseBuiltInShadow(varId, builtin, {}, block);
}

bool SpvModule::initialiseEntryPointBuiltIns(Id id, llvm::BasicBlock* block)
{
    // Emits the builtin stores at the head of an entry point. LocalInvocationId and WorkgroupId
    // come first because GlobalInvocationId and LocalInvocationIndex are computed by loading them
    // back. A builtin whose id is 0 is not used by the module and is skipped.
    const SpvIdData* entry = getSpvDataForID(id);
    if (!entry || entry->type != SpvIdTypeEntryPoint)
        return fail("builtins initialised in something that is not an entry point");
    // Found together, in one walk: the variables do not change while they are initialised.
    static const QLXBuiltIn kBuiltIns[] = {
        static_cast<QLXBuiltIn>(spv::BuiltIn::LocalInvocationId),
        static_cast<QLXBuiltIn>(spv::BuiltIn::WorkgroupId),
        static_cast<QLXBuiltIn>(spv::BuiltIn::GlobalInvocationId),
        static_cast<QLXBuiltIn>(spv::BuiltIn::LocalInvocationIndex),
        static_cast<QLXBuiltIn>(spv::BuiltIn::FragCoord),
        static_cast<QLXBuiltIn>(spv::BuiltIn::FrontFacing),
        BuiltInQLXInvertdFdY,
    };
    constexpr size_t kCount = sizeof(kBuiltIns) / sizeof(kBuiltIns[0]);
    // found[i] belongs to kBuiltIns[i], and find relies on that pairing to turn a builtin into an
    // index. A builtin missing from the table still works but costs a search of its own, so a new
    // one handled below is best added to the table too.
    Id found[kCount];
    findBuiltinSpvValues(kBuiltIns, kCount, found);
    auto find = [&](spv::BuiltIn b) {
        const QLXBuiltIn* at = std::find(kBuiltIns, kBuiltIns + kCount, static_cast<QLXBuiltIn>(b));
        return at == kBuiltIns + kCount ? findBuiltinSpvValue(static_cast<QLXBuiltIn>(b)) : found[at - kBuiltIns];
    };
    Builder b(block);
    llvm::LLVMContext& context = b.getContext();
    if (Id v = find(spv::BuiltIn::LocalInvocationId))
        if (!initialiseBuiltInShadow(v, VLTTargetOp::LocalInvocationId, block))
            return false;
    if (Id v = find(spv::BuiltIn::WorkgroupId))
        if (!initialiseBuiltInShadow(v, VLTTargetOp::WorkgroupId, block))
            return false;
    // Loads of the two shadows stored above; null after fail().
    auto loadShadow = [&](spv::BuiltIn builtin) -> llvm::Value* {
        // The variable has to exist: a module that declares GlobalInvocationId must also hold
        // WorkgroupId and LocalInvocationId, and LocalInvocationIndex needs LocalInvocationId. If
        // one is absent the compile fails here, since there is nothing to compute the derived
        // value from.
        Id v = find(builtin);
        llvm::GlobalVariable* global = v ? getLLVMGlobalVariable(v) : nullptr;
        llvm::Value* value = global ? emitLoad(global, "", block) : nullptr;
        if (!value || value->getType() != llvm::FixedVectorType::get(b.getInt32Ty(), 3))
            return failNull("invocation builtin is not a vector of three 32-bit integers");
        return value;
    };
    // Computed per component as group * size + local. With size (8, 8, 1), group (2, 0, 1) and
    // local (3, 5, 0) the result is (19, 5, 1).
    if (Id v = find(spv::BuiltIn::GlobalInvocationId)) {
        llvm::Value* group = loadShadow(spv::BuiltIn::WorkgroupId);
        llvm::Value* local = group ? loadShadow(spv::BuiltIn::LocalInvocationId) : nullptr;
        llvm::GlobalVariable* global = local ? getLLVMGlobalVariable(v) : nullptr;
        if (!global)
            return false;
        llvm::Value* value = b.CreateAdd(b.CreateMul(group, getLLVMWorkgroupSize()), local);
        if (!emitStore(global, value, block))
            return false;
    }
    // The index is a dot product of the local id with the weights (1, x, x * y). With size (8, 4,
    // 2) the weights are (1, 8, 32), and local id (3, 2, 1) gives 3 + 16 + 32 = 51.
    if (Id v = find(spv::BuiltIn::LocalInvocationIndex)) {
        llvm::Value* local = loadShadow(spv::BuiltIn::LocalInvocationId);
        llvm::GlobalVariable* global = local ? getLLVMGlobalVariable(v) : nullptr;
        if (!global)
            return false;
        u32 size[3];
        findWGSize(size);
        llvm::Value* weights = llvm::UndefValue::get(local->getType());
        u32 weight = 1;
        for (unsigned i = 0; i < 3; ++i) {
            // The weight is inserted before it is multiplied, so lane i holds the product of the
            // sizes below i and lane 0 holds 1. The product after the last lane is not used.
            weights = b.CreateInsertElement(weights, i32(context, weight), i32(context, i));
            weight *= size[i];
        }
        llvm::Value* index = emitDot(weights, local, "", block);
        if (!index || !emitStore(global, index, block))
            return false;
    }
    if (Id v = find(spv::BuiltIn::FragCoord))
        if (!initialiseBuiltInShadow(v, "__VLT_GetFragCoord", block))
            return false;
    if (Id v = find(spv::BuiltIn::FrontFacing)) {
        if (!initialiseBuiltInShadow(v, "__VLT_GetFrontFacing", block))
            return false;
        // The flag is read at compile time, so the inversion is either part of the emitted code or
        // absent from it. The value was stored just above; it is loaded back, negated and stored
        // again. Without a compiler interface the value stays as the builtin call returned it.
        if (compilerIF && compilerIF->GetSwapFrontFacingFlag()) {
            llvm::GlobalVariable* global = getLLVMGlobalVariable(v);
            llvm::Value* facing = emitLoad(global, "", block);
            if (!facing || !facing->getType()->isIntegerTy(1))
                return fail("front-facing builtin is not a bool");
            if (!emitStore(global, b.CreateNot(facing), block))
                return false;
        }
    }
    // No target operation is involved: the variable starts at the constant 1.0 in each entry
    // point.
    if (Id v = find(static_cast<spv::BuiltIn>(BuiltInQLXInvertdFdY))) {
        llvm::Type* type = nullptr;
        llvm::GlobalVariable* global = builtinShadow(*this, v, &type);
        if (!global)
            return false;
        if (!type->isFloatTy())
            return fail("derivative inversion builtin is not a 32-bit float");
        if (!emitStore(global, llvm::ConstantFP::get(type, 1.0), block))
            return false;
    }
    return true;
}

bool SpvModule::isBitCastVectorGEP(const llvm::Value* value)
{
    // Recognises a pointer to one component of a vector, built as a GEP over a bitcast that views
    // the vector as an array, where the bitcast's source is itself a GEP to the vector. OpLoad and
    // OpStore then take the bitcast's source as the vector pointer and operand 2 of the outer GEP
    // as the lane. They do so without further checks, so a change to this shape must be made there
    // too.
    auto* gep = llvm::dyn_cast_or_null<llvm::GetElementPtrInst>(value);
    if (!gep || gep->getNumIndices() != 3)
        return false;
    auto* cast = llvm::dyn_cast<llvm::BitCastInst>(gep->getPointerOperand());
    auto* castType = cast ? llvm::dyn_cast<llvm::PointerType>(cast->getType()) : nullptr;
    if (!castType || !castType->getNonOpaquePointerElementType()->isArrayTy())
        return false;
    // The cast has to start from another GEP instruction. A bitcast applied directly to a variable
    // does not match, and such a pointer is loaded or stored as an ordinary one.
    auto* inner = llvm::dyn_cast<llvm::GetElementPtrInst>(cast->getOperand(0));
    return inner && pointee(inner) && pointee(inner)->isVectorTy();
}

// ---------------------------------------------------------------------------------------------
// The instruction switch

// Arrays and structs: the types whose values memory may hold in another form.
static bool isAggregateType(const SpvModule& m, Id typeId)
{
    // Matrices are left out on purpose. Their loads and stores are picked out earlier by
    // isMatrixRef and have emitters of their own.
    const SpvModule::SpvIdData* data = m.getSpvDataForID(typeId);
    return data && data->type == SpvModule::SpvIdTypeType &&
           (data->typeDef().type == SpvModule::SpvTypeClassArray ||
            data->typeDef().type == SpvModule::SpvTypeClassRuntimeArray ||
            data->typeDef().type == SpvModule::SpvTypeClassStruct);
}

llvm::Value* SpvModule::getLLVMInst(SpvVector<SpvInst>& insts, unsigned index, std::vector<PhiInfo>& phis,
                                    llvm::BasicBlock* block)
{
    // Lowers one instruction in three stages: check the result id, gather the operand values, then
    // let the switch emit the code. Null can mean that nothing had to be emitted, so callers must
    // ask failed(). The index lets a case look at the instruction's place in its block, as OpKill
    // does.
    if (index >= insts.size())
        return failNull("instruction index past the end of its block");
    SpvInst& inst = insts[index];
    const spv::Op op = inst.opCode;
    SpvIdData* result = nullptr;
    llvm::Type* resultType = nullptr;
    static const std::string kNoName;
    const std::string* resultName = &kNoName;
    if (inst.flags & SpvInstFlagHasResult) {
        result = getSpvDataForID(inst.resultId);
        if (!result || result->type != SpvIdTypeInstResult)
            return failNull("result id is not an instruction result");
        // A result that already has its instruction is returned as it is, so asking twice does not
        // emit the code twice.
        if (result->llvmValue)
            return llvm::isa<llvm::Instruction>(result->llvmValue)
                       ? result->llvmValue
                       : failNull("result already lowered to something that is not an instruction");
        if (inst.flags & SpvInstFlagHasType) {
            resultType = getLLVMType(inst.typeId);
            if (!resultType)
                return nullptr;
        }
        resultName = &std::as_const(*result).mangledName();
        if (result->decorations.count(spv::Decoration::NoContraction))
            noContraction = true;
    }
    const std::string& name = *resultName; // the record's own text: nothing below renames ids

    // Operand values: the LLVM value of every id operand, null for literal words.
    if (!getOperandInfo(inst, &operandKinds))
        return failNull("opcode has no operand description");
    const size_t n = inst.operands.size();
    // This buffer belongs to the module and is reused for each instruction, as is operandKinds.
    // Creating a callee inside the loop below is fine because getLLVMFunction lowers no
    // instructions; a nested call of getLLVMInst would overwrite the operands gathered so far.
    std::vector<llvm::Value*>& values = operandValues;
    values.assign(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        const u32 kind = operandKinds[i];
        // With the literal and string bits masked off, nothing is left for a plain word, so it is
        // no id. Looking up a literal 4 as if it were id 4 would fetch an unrelated record.
        if ((kind & ~u32(OperandLiteral | OperandString)) == 0)
            continue;
        const Id id = inst.operands[i];
        SpvIdData* operand = getSpvDataForID(id);
        if (!operand)
            return failNull("operand id without a record");
        // Labels, functions and module-level variables can be made on the spot, because they need
        // no instruction to run first. Any other null is a use before definition, with three
        // exceptions: an extended instruction set has no LLVM value, the third operand of
        // OpImageTexelPointer may be without one, and phi operands are resolved later by
        // finalisePHIInst.
        if (!operand->llvmValue) {
            if (kind & OperandLabel)
                getLLVMBasicBlock(id, false);
            else if (kind & OperandFunc)
                getLLVMFunction(id);
            else if (operand->type == SpvIdTypeVar && operand->varDef().funcId == 0)
                getLLVMGlobalVariable(id); // a variable no load, store or chain marked as used
            else if (!(kind & OperandExtInstSet) && !(op == spv::Op::OpImageTexelPointer && i == 2) &&
                     op != spv::Op::OpPhi)
                return failNull("operand used before it is defined");
            // The makers above are called without looking at what they return, so a failure inside
            // them is caught here.
            if (failed())
                return nullptr;
        }
        values[i] = operand->llvmValue;
    }

    // v gives an operand's LLVM value and w its raw word. A literal has only the word, its value
    // being null, while the emitters that need SPIR-V types are given the id through w.
    auto v = [&](size_t i) { return values[i]; };
    auto w = [&](size_t i) { return inst.operands[i]; };
    // A wrong count records the failure and yields false, so a case can just skip its work and
    // break. The failed() test behind the switch then ends the lowering.
    auto exactly = [&](size_t count) { return n == count || fail("operand count not accepted by the lowering"); };
    auto atLeast = [&](size_t count) { return n >= count || fail("operand count not accepted by the lowering"); };
    auto blockOf = [&](size_t i) { return llvm::dyn_cast_or_null<llvm::BasicBlock>(values[i]); };
    Builder b(block);
    llvm::Value* made = nullptr;
    const u32 opcode = static_cast<u32>(op);

    switch (op) {
    case spv::Op::OpNop:
        return nullptr;
    case spv::Op::OpUndef: {
        if (!resultType)
            return failNull("OpUndef without a type");
        // Float scalars, float vectors and float matrices become zero instead of undef, so reading
        // them gives the same result each time. Other types get an undefined value.
        const SpvIdData* type = getSpvDataForID(inst.typeId);
        if (resultType->getScalarType()->isFloatingPointTy()) {
            made = llvm::ConstantFP::get(resultType, 0.0);
        } else if (type->typeDef().type == SpvTypeClassMatrix && isMatrixStructType(resultType)) {
            auto* matrix = llvm::cast<llvm::StructType>(resultType);
            auto* columns = llvm::cast<llvm::ArrayType>(matrix->getElementType(0));
            // A matrix is a struct around an array of columns, and each array element is a struct
            // that holds the column as its first member. The zeros are therefore built from the
            // column type and wrapped back up by makePaddedArrayConstant: four zero columns for a
            // matrix with four.
            llvm::Type* column = llvm::cast<llvm::StructType>(columns->getElementType())->getElementType(0);
            if (!column->getScalarType()->isFloatingPointTy()) {
                made = emitUndefInst(resultType, name, block);
                break;
            }
            std::vector<llvm::Constant*> zeros(columns->getNumElements(), llvm::ConstantFP::get(column, 0.0));
            llvm::Constant* array = makePaddedArrayConstant(columns, zeros);
            made = array ? llvm::ConstantStruct::get(matrix, {array}) : nullptr;
        } else {
            made = emitUndefInst(resultType, name, block);
        }
        break;
    }
    case spv::Op::OpExtInst:
        if (atLeast(2))
            made = emitExtInst(w(0), w(1), static_cast<u32>(n - 2), values.data() + 2, inst.operands.data() + 2,
                               resultType, name, block);
        break;
    case spv::Op::OpAny:
    case spv::Op::OpAll:
        // A single bool is refused too, because OpAny and OpAll reduce a vector. After this check
        // they share the builtin call of the group below.
        if (!exactly(1))
            break;
        if (!v(0) || !v(0)->getType()->isVectorTy() || !isBoolOrBoolVector(v(0)->getType()))
            return failNull("OpAny or OpAll of something that is not a bool vector");
        [[fallthrough]];
    case spv::Op::OpTranspose:
    case spv::Op::OpQuantizeToF16:
    case spv::Op::OpFRem:
    case spv::Op::OpFMod:
    case spv::Op::OpMatrixTimesScalar:
    case spv::Op::OpVectorTimesMatrix:
    case spv::Op::OpMatrixTimesVector:
    case spv::Op::OpMatrixTimesMatrix:
    case spv::Op::OpOuterProduct:
    case spv::Op::OpIsNan:
    case spv::Op::OpIsInf:
    case spv::Op::OpDPdx:
    case spv::Op::OpDPdy:
    case spv::Op::OpFwidth:
    case spv::Op::OpDPdxFine:
    case spv::Op::OpDPdyFine:
    case spv::Op::OpFwidthFine:
    case spv::Op::OpDPdxCoarse:
    case spv::Op::OpDPdyCoarse:
    case spv::Op::OpFwidthCoarse:
        made = emitBuiltInCallForOp(op, values, std::vector<Id>(inst.operands.begin(), inst.operands.end()),
                                    resultType, name, block, false, false);
        break;
    case spv::Op::OpImageSampleImplicitLod:
    case spv::Op::OpImageSampleExplicitLod:
    case spv::Op::OpImageSampleDrefImplicitLod:
    case spv::Op::OpImageSampleDrefExplicitLod:
    case spv::Op::OpImageSampleProjImplicitLod:
    case spv::Op::OpImageSampleProjExplicitLod:
    case spv::Op::OpImageSampleProjDrefImplicitLod:
    case spv::Op::OpImageSampleProjDrefExplicitLod:
    case spv::Op::OpImageFetch:
    case spv::Op::OpImageGather:
    case spv::Op::OpImageDrefGather: {
        // Image and coordinate; then the depth reference or the component where the opcode
        // takes one; then the image-operands mask and its operands.
        const bool third = op == spv::Op::OpImageSampleDrefImplicitLod || op == spv::Op::OpImageSampleDrefExplicitLod ||
                           op == spv::Op::OpImageSampleProjDrefImplicitLod ||
                           op == spv::Op::OpImageSampleProjDrefExplicitLod || op == spv::Op::OpImageDrefGather ||
                           op == spv::Op::OpImageGather;
        // base is the position of the image-operands mask. A plain sample with image, coordinate,
        // mask and one extra operand has n = 4, so the mask is w(2) and count is 1.
        // OpImageDrefGather with n = 3 has no mask: mask and count are 0, and min(3, 4) keeps the
        // operand pointers from passing the end of the arrays.
        const size_t base = third ? 3 : 2;
        if (!atLeast(base))
            break;
        // OpImageGather has a component in the third position where the other opcodes have a depth
        // reference. The two go to separate parameters, and the one that does not apply is passed
        // as null and 0.
        const bool component = op == spv::Op::OpImageGather;
        const u32 mask = n > base ? w(base) : 0;
        const u32 count = n > base ? static_cast<u32>(n - base - 1) : 0;
        made = emitImageSampleOp(op, v(0), w(0), v(1), w(1), third && !component ? v(2) : nullptr,
                                 third && !component ? w(2) : 0, component ? v(2) : nullptr, component ? w(2) : 0, mask,
                                 count, values.data() + std::min(n, base + 1), inst.operands.data() + std::min(n, base + 1),
                                 resultType, name, block);
        break;
    }
    case spv::Op::OpImageRead:
    case spv::Op::OpImageWrite: {
        // A write carries the texel as its third operand, which moves the mask from position 2 to
        // position 3. For a read the texel is passed as null and 0.
        const bool write = op == spv::Op::OpImageWrite;
        const size_t base = write ? 3 : 2;
        if (!atLeast(base))
            break;
        const u32 mask = n > base ? w(base) : 0;
        const u32 count = n > base ? static_cast<u32>(n - base - 1) : 0;
        made = emitImageReadWriteOp(op, v(0), w(0), v(1), w(1), write ? v(2) : nullptr, write ? w(2) : 0, mask, count,
                                    values.data() + std::min(n, base + 1), inst.operands.data() + std::min(n, base + 1),
                                    resultType, name, block);
        break;
    }
    case spv::Op::OpImageQuerySizeLod:
    case spv::Op::OpImageQuerySize:
        made = emitImageQuerySize(op, values, std::vector<Id>(inst.operands.begin(), inst.operands.end()), resultType,
                                  name, block);
        break;
    case spv::Op::OpImageQueryLod:
        made = emitImageQueryLod(values, std::vector<Id>(inst.operands.begin(), inst.operands.end()), resultType, name,
                                 block);
        break;
    case spv::Op::OpImageQueryLevels:
        if (atLeast(1))
            made = emitImageQueryLevels(v(0), w(0), resultType, block);
        break;
    case spv::Op::OpImageQuerySamples:
        if (atLeast(1))
            made = emitImageQuerySamples(v(0), w(0), resultType, block);
        break;
    case spv::Op::OpImageTexelPointer:
        if (exactly(3))
            made = emitImageTexelPointer(w(0), v(1), v(2), inst.resultId);
        break;
    case spv::Op::OpBitFieldInsert:
        if (exactly(4))
            made = emitBitFieldInsert(v(0), v(1), v(2), v(3), name, block);
        break;
    case spv::Op::OpBitFieldSExtract:
    case spv::Op::OpBitFieldUExtract:
        if (exactly(3))
            made = emitBitFieldExtract(op, v(0), v(1), v(2), name, block);
        break;
    case spv::Op::OpBitReverse:
    case spv::Op::OpBitCount: {
        VLTTargetOp operation;
        // operation is set by getIntrinsicNameForOp, so it may be used only after that call has
        // returned true. The operand's type selects the overload of the target operation.
        if (exactly(1) && v(0) && getIntrinsicNameForOp(op, &operation))
            made = emitTargetOperation(operation, {v(0)->getType()}, values, name, block);
        break;
    }
    case spv::Op::OpControlBarrier:
    case spv::Op::OpMemoryBarrier:
        made = emitBarrier(op, values, block);
        break;
    case spv::Op::OpAtomicLoad:
    case spv::Op::OpAtomicStore:
    case spv::Op::OpAtomicExchange:
    case spv::Op::OpAtomicCompareExchange:
    case spv::Op::OpAtomicCompareExchangeWeak:
    case spv::Op::OpAtomicIIncrement:
    case spv::Op::OpAtomicIDecrement:
    case spv::Op::OpAtomicIAdd:
    case spv::Op::OpAtomicISub:
    case spv::Op::OpAtomicSMin:
    case spv::Op::OpAtomicUMin:
    case spv::Op::OpAtomicSMax:
    case spv::Op::OpAtomicUMax:
    case spv::Op::OpAtomicAnd:
    case spv::Op::OpAtomicOr:
    case spv::Op::OpAtomicXor:
        made = emitAtomicOp(op, values, std::vector<Id>(inst.operands.begin(), inst.operands.end()), name, block);
        break;
    case spv::Op::OpKill:
        // OpKill ends its block. An instruction listed after it would be emitted behind the end of
        // the block, which LLVM does not allow.
        if (index + 1 != insts.size())
            return failNull("OpKill is not the last instruction of its block");
        made = emitKill(block);
        break;
    case spv::Op::OpFunctionCall:
        // Operand 0 is the callee, made by the operand loop if it did not exist yet; the remaining
        // n - 1 operands are the arguments.
        if (atLeast(1))
            made = emitFunctionCall(v(0), resultType, static_cast<u32>(n - 1), values.data() + 1, name, block);
        break;
    case spv::Op::OpLoad: {
        if (!atLeast(1))
            break;
        llvm::Value* pointer = v(0);
        if (!pointer)
            return failNull("OpLoad without a pointer");
        // The tests run from the most special pointer to the plain one, and the first match
        // decides. A plain load is right only when memory already holds the value in the form of
        // the result type, so a new special form has to be tested before the last branch.
        if (isMatrixRef(w(0))) {
            made = emitLoadMatrix(pointer, w(0), resultType, name, block);
        } else if (pointer->getType()->isVectorTy()) {
            // A vector in the pointer position is a set of pointers, one per element. The elements
            // of a column are not adjacent in a row-major matrix, so no single pointer can
            // describe the column.
            made = emitLoadRowMajorMatrixColumn(pointer, resultType, name, block);
        } else if (isBoolOrBoolVector(resultType) && isI32OrI32Vector(pointee(pointer))) {
            // Here memory holds the bool as a 32-bit integer while the result is an i1 or a vector
            // of i1, so the loaded value needs a conversion.
            made = emitLoadIntToBool(pointer, resultType, name, block);
        } else if (isBitCastVectorGEP(pointer)) {
            // A component of a vector: the whole vector is loaded and the lane taken from it.
            auto* gep = llvm::cast<llvm::GetElementPtrInst>(pointer);
            llvm::Value* inner = llvm::cast<llvm::BitCastInst>(gep->getPointerOperand())->getOperand(0);
            llvm::Value* vector = emitLoad(inner, "", block);
            if (vector)
                made = b.CreateExtractElement(vector, gep->getOperand(2), name);
        } else if (const Id memory = isAggregateType(*this, inst.typeId) ? getMemoryTypeId(w(0)) : 0;
                   memory && formsDiffer(memory, inst.typeId)) {
            // An aggregate kept in memory in another form than its values (arrays of matrices,
            // an interface variable's struct laid out again).
            llvm::Value* stored = emitLoad(pointer, "", block);
            // The conversion runs from the memory form to the instruction's type; OpStore below
            // converts in the opposite direction.
            made = stored ? emitConvertForm(stored, memory, inst.typeId, name, block) : nullptr;
        } else {
            made = emitLoad(pointer, name, block);
        }
        break;
    }
    case spv::Op::OpStore: {
        if (!atLeast(2))
            break;
        llvm::Value* pointer = v(0);
        llvm::Value* object = v(1);
        if (!pointer || !object)
            return failNull("OpStore without pointer or object");
        // Follows the order of the cases in OpLoad, so that a pointer written in one form is read
        // back in the same one. A change to one of the two lists normally needs its counterpart in
        // the other.
        if (isMatrixRef(w(0))) {
            made = emitStoreMatrix(w(0), pointer, w(1), object, block);
        } else if (pointer->getType()->isVectorTy()) {
            made = emitStoreRowMajorMatrixColumn(pointer, object, block);
        } else if (isBoolOrBoolVector(object->getType()) && isI32OrI32Vector(pointee(pointer))) {
            made = emitStoreBoolToInt(pointer, object, block);
        } else if (isBitCastVectorGEP(pointer) && !pointerIsToSharedData(w(0))) {
            // Private data keeps whole vectors: the vector is read, changed in one lane and
            // written back.
            if (failed())
                break;
            // Shared data must not come this way. If another invocation wrote lane 1 between this
            // load and the store, its value would be lost, because all lanes are written back. A
            // component store to shared data goes to the last branch and writes through the
            // component pointer alone.
            auto* gep = llvm::cast<llvm::GetElementPtrInst>(pointer);
            llvm::Value* inner = llvm::cast<llvm::BitCastInst>(gep->getPointerOperand())->getOperand(0);
            llvm::Value* vector = emitLoad(inner, "", block);
            if (!vector || vector->getType()->getScalarType() != object->getType())
                return failNull("component store of another type than the vector's");
            // Only the addressed lane changes: storing 9 to lane 2 of (1, 2, 3, 4) writes back (1,
            // 2, 9, 4).
            made = emitStore(inner, b.CreateInsertElement(vector, object, gep->getOperand(2)), block);
        } else {
            // The value's type comes from the object id and the memory form from the pointer id.
            // If either is unknown or the forms agree, the object is stored unchanged. A failed
            // conversion leaves object null, and nothing is stored.
            const Id objectType = getTypeId(getSpvDataForID(w(1)));
            const Id memory = isAggregateType(*this, objectType) ? getMemoryTypeId(w(0)) : 0;
            if (memory && formsDiffer(objectType, memory))
                object = emitConvertForm(object, objectType, memory, "", block);
            made = object ? emitStore(pointer, object, block) : nullptr;
        }
        break;
    }
    case spv::Op::OpCopyMemory: {
        if (!atLeast(2))
            break;
        // Operand 0 is the target and operand 1 the source. A memory type of 0 on either side
        // means no conversion, and the bytes are copied as they are.
        const Id target = getMemoryTypeId(w(0)), source = getMemoryTypeId(w(1));
        if (target && source && formsDiffer(source, target)) {
            // The bytes differ between the forms: the value moves, not the memory.
            llvm::Value* value = emitLoad(v(1), "", block);
            value = value ? emitConvertForm(value, source, target, "", block) : nullptr;
            made = value ? emitStore(v(0), value, block) : nullptr;
        } else {
            made = emitCopyObjectMemory(v(0), v(1), block);
        }
        break;
    }
    case spv::Op::OpAccessChain:
    case spv::Op::OpInBoundsAccessChain: {
        if (!atLeast(1) || !v(0))
            return failNull("access chain without a base");
        // k counts the indices without the base. getTypeForAccessChain takes the operand words
        // from the base on, so k words cover the base and all indices but the last. If they lead
        // to a row-major matrix, the last index picks a column, which needs one pointer per
        // element.
        const u32 k = static_cast<u32>(n - 1);
        const bool inBounds = op == spv::Op::OpInBoundsAccessChain;
        const Id* entries = inst.operands.data();
        if (k >= 1 && typeIsRowMajorMatrix(getTypeForAccessChain(entries, k))) {
            made = emitAccessChainForColumnOfRowMajorMatrix(v(0), k, values.data() + 1, resultType, name, inBounds,
                                                            block);
            break;
        }
        // The storage of a row-major matrix is transposed: row index first, then column.
        if (k >= 2 && typeIsRowMajorMatrix(getTypeForAccessChain(entries, k - 1)))
            std::swap(values[n - 1], values[n - 2]);
        // The type lookups above can fail as well; nothing is emitted for the chain in that case.
        if (failed())
            break;
        made = emitAccessChain(v(0), k, values.data() + 1, name, inBounds, block);
        break;
    }
    case spv::Op::OpArrayLength:
        if (exactly(2))
            made = emitArrayLength(w(0), w(1), name, block);
        break;
    case spv::Op::OpVectorExtractDynamic:
        if (exactly(2))
            made = emitVectorExtractDynamic(v(0), v(1), name, block);
        break;
    case spv::Op::OpVectorInsertDynamic:
        if (exactly(3))
            made = emitVectorInsertDynamic(v(0), v(1), v(2), name, block);
        break;
    case spv::Op::OpVectorShuffle:
        if (atLeast(2))
            made = emitVectorShuffle(v(0), v(1), static_cast<u32>(n - 2), inst.operands.data() + 2, name, block);
        break;
    case spv::Op::OpCompositeConstruct:
        // Members kept in a memory form take their constituents in that form.
        if (resultType && resultType->isAggregateType())
            for (u32 i = 0; i < n && values[i]; ++i) {
                // The loop counter doubles as a literal path of length one, so this asks for the
                // type of member i of the result. A constituent is converted only when its own
                // type has another form than that member; values is changed in place and passed on
                // below.
                const Id member = getSpvTypeAtLiterals(inst.typeId, &i, 1);
                const Id part = getTypeId(getSpvDataForID(w(i)));
                if (member && part != member && formsDiffer(part, member))
                    values[i] = emitConvertForm(values[i], part, member, "", block);
            }
        if (!failed())
            made = emitCompositeConstruct(resultType, values, name, block);
        break;
    case spv::Op::OpCompositeExtract:
        // The words after the composite are literal indices: an extract with path 1, 2 has n = 3
        // and passes two of them. The SPIR-V types go along with the values because a member may
        // be held in another form than the result type asks for.
        if (atLeast(2))
            made = emitCompositeExtractOfType(v(0), getTypeId(getSpvDataForID(w(0))), static_cast<u32>(n - 1),
                                              inst.operands.data() + 1, inst.typeId, resultType, name, block);
        break;
    case spv::Op::OpCompositeInsert:
        // Operand 0 is the object to insert and operand 1 the composite, so the literal path
        // starts at operand 2.
        if (atLeast(3))
            made = emitCompositeInsertOfType(v(0), getTypeId(getSpvDataForID(w(0))), v(1),
                                             getTypeId(getSpvDataForID(w(1))), static_cast<u32>(n - 2),
                                             inst.operands.data() + 2, name, block);
        break;
    case spv::Op::OpCopyObject:
        if (exactly(1))
            made = emitCopyObject(v(0), name, block);
        break;
    case spv::Op::OpConvertFToU:
    case spv::Op::OpConvertFToS:
    case spv::Op::OpConvertSToF:
    case spv::Op::OpConvertUToF:
    case spv::Op::OpUConvert:
    case spv::Op::OpSConvert:
    case spv::Op::OpFConvert:
    case spv::Op::OpConvertPtrToU:
    case spv::Op::OpConvertUToPtr:
    case spv::Op::OpPtrCastToGeneric:
    case spv::Op::OpGenericCastToPtr:
    case spv::Op::OpBitcast:
        if (exactly(1))
            made = emitConvert(op, v(0), resultType, name, block);
        break;
    case spv::Op::OpSNegate:
        if (!exactly(1))
            break;
        // The value may be null, so its type is read only when there is one. The check has to come
        // first because CreateNeg accepts nothing but integers and vectors of them.
        if (!isIntOrIntVector(v(0) ? v(0)->getType() : nullptr))
            return failNull("OpSNegate of something that is not an integer");
        made = b.CreateNeg(v(0), name);
        break;
    case spv::Op::OpFNegate: {
        if (!exactly(1))
            break;
        llvm::Value* value = v(0);
        // A matrix is a struct in LLVM and fneg does not work on structs, so the matrix is
        // multiplied by -1.0 through the fmul builtin, which is given the SPIR-V types of both
        // operands. If no 32-bit float type id can be had, made stays null and the compile fails
        // after the switch.
        if (value && isMatrixStructType(value->getType())) {
            Id floatType = getLeafType(SpvTypeClassFloat, 32, 0);
            if (!floatType)
                break;
            made = emitBuiltInCall("fmul", {value, llvm::ConstantFP::get(b.getFloatTy(), -1.0)},
                                   {getTypeId(getSpvDataForID(w(0))), floatType}, resultType, name, block, false,
                                   false, false);
        } else if (value && isFPOrFPVector(value->getType())) {
            made = b.CreateFNeg(value, name);
        } else {
            return failNull("OpFNegate of something that is not a float");
        }
        break;
    }
    case spv::Op::OpIAdd:
    case spv::Op::OpFAdd:
    case spv::Op::OpISub:
    case spv::Op::OpFSub:
    case spv::Op::OpIMul:
    case spv::Op::OpFMul:
    case spv::Op::OpUDiv:
    case spv::Op::OpSDiv:
    case spv::Op::OpFDiv:
    case spv::Op::OpUMod:
    case spv::Op::OpSRem:
    case spv::Op::OpLogicalEqual:
    case spv::Op::OpLogicalNotEqual:
    case spv::Op::OpLogicalOr:
    case spv::Op::OpLogicalAnd:
    case spv::Op::OpShiftRightLogical:
    case spv::Op::OpShiftRightArithmetic:
    case spv::Op::OpShiftLeftLogical:
    case spv::Op::OpBitwiseOr:
    case spv::Op::OpBitwiseXor:
    case spv::Op::OpBitwiseAnd:
        if (exactly(2))
            made = emitSimpleTwoSrcOp(op, v(0), v(1), name, block);
        break;
    case spv::Op::OpSMod:
        if (atLeast(2))
            made = emitSMod(resultType, v(0), v(1), name, block);
        break;
    case spv::Op::OpVectorTimesScalar:
        if (exactly(2))
            made = emitVectorTimesScalar(v(0), v(1), name, block);
        break;
    case spv::Op::OpDot:
        if (exactly(2))
            made = emitDot(v(0), v(1), name, block);
        break;
    case spv::Op::OpIAddCarry:
    case spv::Op::OpISubBorrow:
    case spv::Op::OpUMulExtended:
    case spv::Op::OpSMulExtended:
        if (exactly(2))
            made = emitExtendedIntOperation(op, {v(0), v(1)}, inst.typeId, resultType, name, block);
        break;
    case spv::Op::OpLogicalNot:
        if (!exactly(1))
            break;
        if (!isBoolOrBoolVector(v(0) ? v(0)->getType() : nullptr))
            return failNull("OpLogicalNot of something that is not a bool");
        made = b.CreateNot(v(0), name);
        break;
    case spv::Op::OpSelect:
        if (exactly(3))
            made = emitSelect(v(0), v(1), v(2), name, block);
        break;
    case spv::Op::OpNot:
        if (!exactly(1))
            break;
        if (!isIntOrIntVector(v(0) ? v(0)->getType() : nullptr))
            return failNull("OpNot of something that is not an integer");
        made = b.CreateNot(v(0), name);
        break;
    case spv::Op::OpPhi:
        if (n < 2 || n % 2)
            return failNull("OpPhi operands are not value and block pairs");
        // Operand values may still be null here. The node is registered in phis, and its incoming
        // edges are added after all blocks of the function are lowered.
        made = emitPHIInst(values, resultType, name, block, &inst, phis);
        break;
    case spv::Op::OpLoopMerge:
        // Merge instructions describe structure and emit no code. The result of the count check is
        // not used here, since a failure is recorded and the caller tests failed() after each
        // instruction.
        exactly(3);
        return nullptr;
    case spv::Op::OpSelectionMerge:
        exactly(2);
        return nullptr;
    case spv::Op::OpBranch:
        if (!exactly(1))
            break;
        if (!blockOf(0))
            return failNull("branch target is not a block");
        made = b.CreateBr(blockOf(0));
        break;
    case spv::Op::OpBranchConditional:
        if (!exactly(3))
            break;
        // The condition must be a single i1. Operand 1 is the block for true and operand 2 the
        // block for false, the order CreateCondBr expects.
        if (!blockOf(1) || !blockOf(2) || !v(0) || !v(0)->getType()->isIntegerTy(1))
            return failNull("conditional branch without a bool condition and two blocks");
        made = b.CreateCondBr(v(0), blockOf(1), blockOf(2));
        break;
    case spv::Op::OpSwitch:
        // The selector and the default block come first, then literal and label pairs: n = 6 gives
        // two cases. Both arrays are passed on because a literal has only its raw word and a label
        // only its LLVM block.
        if (n < 2 || n % 2)
            return failNull("OpSwitch operands are not selector, default and case pairs");
        made = emitSwitch(v(0), v(1), static_cast<u32>((n - 2) / 2), values.data() + 2, inst.operands.data() + 2,
                          block);
        break;
    case spv::Op::OpReturn:
        if (!exactly(0))
            break;
        // LLVM requires the return to match the function type, so a missing value is reported here
        // with a clear message and not left for the verifier.
        if (!block->getParent()->getReturnType()->isVoidTy())
            return failNull("OpReturn in a function that returns a value");
        made = b.CreateRetVoid();
        break;
    case spv::Op::OpReturnValue:
        if (!exactly(1))
            break;
        if (!v(0) || v(0)->getType() != block->getParent()->getReturnType())
            return failNull("returned value differs from the function's return type");
        made = b.CreateRet(v(0));
        break;
    case spv::Op::OpUnreachable:
        if (exactly(0))
            made = b.CreateUnreachable();
        break;
    default:
        // The integer and float comparisons have consecutive opcodes, so one range test replaces a
        // list of cases. OpSLessThan, for instance, lies between the two bounds and goes to
        // emitComparison.
        if (opcode >= u32(spv::Op::OpIEqual) && opcode <= u32(spv::Op::OpFUnordGreaterThanEqual)) {
            if (exactly(2))
                made = emitComparison(op, v(0), v(1), name, block);
            break;
        }
        return failNull(("opcode " + std::to_string(opcode) + " is not lowered").c_str());
    }
    // Tested before made, so that a failure already recorded by an emitter or a count check ends
    // the lowering without a second, vaguer message.
    if (failed())
        return nullptr;
    // Catches an emitter that returned null without reporting why; cases that legitimately emit
    // nothing have returned earlier.
    if (!made)
        return failNull(("opcode " + std::to_string(opcode) + " was not lowered").c_str());
    // Stored only on success. From here on, later instructions and the phis find the value under
    // its id; an instruction without a result, such as a store or a branch, has nowhere to record
    // it.
    if (result)
        result->llvmValue = made;
    return made;
}
