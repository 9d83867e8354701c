// SpvModule lowering: the LLVM type of every SPIR-V type with its layout made explicit, the
// address space of every pointer, variable and constant, the LLVM constants, and the global
// variables in their creation order.
//
// Layout is in bytes as the data layout counts them: a field takes its allocation size, which for
// a three-component vector is more than its SPIR-V size (a vec3 takes 16 bytes). Every gap the
// layout leaves is padding (i32 fields, an i16 or i8 for the rest of a dword), every array
// element and matrix column sits in a packed struct that carries its own tail padding, and every
// struct is packed, so each member field lies at the byte its Offset gives and each element at
// its ArrayStride. A vector whose allocation would reach into the next member, the struct's end
// or the next element (a vec3 followed by a float at its twelfth byte) is laid out as the array
// of its components, a narrow vector, whose pointers and values the lowering turns back into the
// vector's. Members and elements without a layout decoration take at least their natural SPIR-V
// offset and never overlap. Matrix structs and opaque resource
// types are named in the form the GPU target reads; the lowering itself tells them apart by the
// records it keeps of the types it made, never by name.
//
// May call: SpvModule (layout, mangling, the facade) and LLVM types, constants and globals.
#include "spv_compiler.h"
#include "spv_llvm.h"

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/GlobalVariable.h>

#include <algorithm>
#include <cstring>
#include <utility>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

// Integer arithmetic moves x up to the next multiple of a, and an exact multiple stays put:
// roundUp(7, 4) is 10 / 4 * 4 = 8, roundUp(8, 4) is 11 / 4 * 4 = 8.
uint64_t roundUp(uint64_t x, uint64_t a)
{
    // An alignment of 0 counts as 1, which keeps the division below from dividing by zero and
    // returns x unchanged.
    a = std::max<uint64_t>(a, 1);
    return (x + a - 1) / a * a;
}

// Names the lowering gives its own types. A user struct must not carry one: the target reads
// these names.
bool isReservedTypeName(const std::string& name)
{
    // The digit after the prefix decides: "matrix4x4" is reserved, while "matrix" and
    // "matrixWorld" stay free for user structs. The size test comes before name[6] is read.
    if (name.compare(0, 6, "matrix") == 0 && name.size() > 6 && name[6] >= '0' && name[6] <= '9')
        return true;
    return name.compare(0, 8, "sampler_") == 0 || name.compare(0, 6, "image_") == 0 || name == "unboundsampler";
}

// The largest SPIR-V size, in bytes.
constexpr uint64_t kMaxLayoutBytes = uint64_t(0xFFFFFFFFu) * 4;
// The placement of a struct member without an Offset, which goes to its natural offset or after
// the field before it, whichever is later.
constexpr uint64_t kNoOffset = ~uint64_t(0);

} // namespace

// ---------------------------------------------------------------------------------------------
// Address spaces

SpvModule::SpvEntryPointDesc* SpvModule::getSingleEntryPoint()
{
    // With no entry point or several, there is no one stage to take an interface's address space
    // from, so the answer is null and the caller decides whether that is a failure.
    if (entryPoints.size() != 1)
        return nullptr;
    SpvIdData* data = getSpvDataForID(entryPoints[0]);
    return data && data->type == SpvIdTypeEntryPoint ? &data->entryPointDef() : nullptr;
}

// Maps a stage's inputs and outputs to the target's address spaces. Storage classes other than
// Input and Output are refused here, and callers must check for kNoAddressSpace, which comes back
// after fail() has been called.
u32 SpvModule::getAddressSpace(const SpvEntryPointDesc* entryPoint, spv::StorageClass storage)
{
    const bool input = storage == spv::StorageClass::Input;
    if (!entryPoint || (!input && storage != spv::StorageClass::Output)) {
        fail("address space of an interface that is not an input or output");
        return kNoAddressSpace;
    }
    switch (entryPoint->executionModel) {
    case spv::ExecutionModel::Vertex:
        return input ? VDXGEN_ADDRESS_SPACE_VERTEX_INPUT : VDXGEN_ADDRESS_SPACE_VERTEX_OUTPUT;
    case spv::ExecutionModel::Geometry:
        if (input)
            return VDXGEN_ADDRESS_SPACE_VERTEX_INPUT;
        // Geometry and compute stages have a space for their inputs only. Their outputs leave the
        // switch and reach the common failure below it, as does an execution model without a case.
        break;
    case spv::ExecutionModel::Fragment:
        return input ? VDXGEN_ADDRESS_SPACE_FRAGMENT_INPUT : VDXGEN_ADDRESS_SPACE_FRAGMENT_OUTPUT;
    case spv::ExecutionModel::GLCompute:
        if (input)
            return VDXGEN_ADDRESS_SPACE_COMPUTE_INPUT;
        break;
    default:
        break;
    }
    fail("no address space for this interface of the execution model");
    return kNoAddressSpace;
}

// Gives the space of a pointer type, for which only the storage class is known. The answer can
// differ from the one getAddressSpace gives for a variable: a Uniform pointer type is always in
// the uniform space, while a Uniform variable that is a buffer block goes to the buffer space.
u32 SpvModule::getLLVMAddrSpace(spv::StorageClass storage)
{
    switch (storage) {
    case spv::StorageClass::UniformConstant:
    case spv::StorageClass::Uniform:
    case spv::StorageClass::PushConstant:
    case spv::StorageClass::Image:
        return VDXGEN_ADDRESS_SPACE_UNIFORM;
    case spv::StorageClass::Input:
    case spv::StorageClass::Output: {
        // The space of an interface pointer depends on the stage, and a pointer type does not say
        // which entry point it belongs to. The module must therefore have exactly one.
        SpvEntryPointDesc* entry = getSingleEntryPoint();
        if (!entry) {
            fail("input or output pointer in a module without exactly one entry point");
            return kNoAddressSpace;
        }
        return getAddressSpace(entry, storage);
    }
    case spv::StorageClass::Workgroup:
        return VDXGEN_ADDRESS_SPACE_SHARED;
    case spv::StorageClass::Private:
    case spv::StorageClass::Function:
        return VDXGEN_ADDRESS_SPACE_PRIVATE;
    default:
        fail("pointer storage class not supported");
        return kNoAddressSpace;
    }
}

// Separates the writable blocks of the Uniform storage class from the read-only ones. The
// decoration is looked up on the type that getTypeId finds for the variable, not on the variable
// itself. Null and ids that are not variables give false.
bool SpvModule::IsBufferBlock(const SpvIdData* data) const
{
    if (!data || data->type != SpvIdTypeVar)
        return false;
    const SpvIdData* pointee = getSpvDataForID(getTypeId(data));
    return pointee && pointee->decorations.count(spv::Decoration::BufferBlock) != 0;
}

// Gives the space of a value's storage by the kind of its id: constants are in the uniform space,
// parameters in the private one, and variables go by their storage class. Ids of another kind, and
// null, fail.
u32 SpvModule::getAddressSpace(const SpvIdData* data)
{
    if (data && data->type == SpvIdTypeConst)
        return VDXGEN_ADDRESS_SPACE_UNIFORM;
    if (data && data->type == SpvIdTypeArg)
        return VDXGEN_ADDRESS_SPACE_PRIVATE;
    if (!data || data->type != SpvIdTypeVar) {
        fail("address space of an id that is not a constant, variable or parameter");
        return kNoAddressSpace;
    }
    switch (data->varDef().storage) {
    case spv::StorageClass::UniformConstant:
    case spv::StorageClass::PushConstant:
        return VDXGEN_ADDRESS_SPACE_UNIFORM;
    case spv::StorageClass::Uniform:
        return IsBufferBlock(data) ? VDXGEN_ADDRESS_SPACE_BUFFER : VDXGEN_ADDRESS_SPACE_UNIFORM;
    case spv::StorageClass::Input:
    case spv::StorageClass::Output: {
        // A variable tied to an entry point takes that entry point's stage. With funcId 0 it falls
        // back on the module's only entry point, if there is just one. When neither gives an entry
        // point the space is left unassigned, which is not an error here, unlike in
        // getLLVMAddrSpace.
        Id owner = data->varDef().funcId;
        if (owner == 0 && entryPoints.size() == 1)
            owner = entryPoints[0];
        const SpvIdData* entry = owner ? getSpvDataForID(owner) : nullptr;
        if (!entry || entry->type != SpvIdTypeEntryPoint)
            return VDXGEN_ADDRESS_SPACE_UNASSIGNED;
        return getAddressSpace(&entry->entryPointDef(), data->varDef().storage);
    }
    case spv::StorageClass::Workgroup:
        return VDXGEN_ADDRESS_SPACE_SHARED;
    case spv::StorageClass::Private:
        return VDXGEN_ADDRESS_SPACE_PRIVATE;
    case spv::StorageClass::Function:
        return VDXGEN_ADDRESS_SPACE_UNASSIGNED;
    default:
        fail("variable storage class not supported");
        return kNoAddressSpace;
    }
}

// ---------------------------------------------------------------------------------------------
// Layout helpers

u32 SpvModule::getSpvVectorAlignment(Id componentType, u32 count)
{
    // A three-component vector aligns like one of four. With a component of one dword the results
    // are 2 for a vec2, 4 for a vec3 and 4 for a vec4, counted in dwords.
    return (count == 3 ? 4 : count) * getSpvTypeBasicMachineUnits(componentType);
}

// The column vector of a matrix type, or null after fail().
static const SpvModule::SpvTypeDesc* matrixColumn(SpvModule& m, Id matrixType)
{
    // Checks the whole chain from matrix to column type to vector with a component, so that the
    // three queries below can index subTypeId[0] without testing again. They turn a null from here
    // into their own failure.
    const SpvModule::SpvIdData* data = m.getSpvDataForID(matrixType);
    if (!data || data->type != SpvModule::SpvIdTypeType || data->typeDef().type != SpvModule::SpvTypeClassMatrix ||
        data->typeDef().subTypeId.empty())
        return nullptr;
    const SpvModule::SpvIdData* column = m.getSpvDataForID(data->typeDef().subTypeId[0]);
    if (!column || column->type != SpvModule::SpvIdTypeType ||
        column->typeDef().type != SpvModule::SpvTypeClassVector || column->typeDef().subTypeId.empty())
        return nullptr;
    return &column->typeDef();
}

// The component type is two steps down: the matrix's sub-type is its column vector, and that
// vector's sub-type is the component. Returns id 0 on failure.
Id SpvModule::getMatrixComponentTypeId(Id matrixType)
{
    const SpvTypeDesc* column = matrixColumn(*this, matrixType);
    if (!column) {
        fail("matrix query on a type that is not a matrix of vectors");
        return 0;
    }
    return column->subTypeId[0];
}

u32 SpvModule::getMatrixColumns(Id matrixType)
{
    if (!matrixColumn(*this, matrixType)) {
        fail("matrix query on a type that is not a matrix of vectors");
        return 0;
    }
    // The size of the matrix record counts its columns, while the size of its column vector, which
    // getMatrixRows returns, counts the rows.
    return getSpvDataForID(matrixType)->typeDef().size;
}

u32 SpvModule::getMatrixRows(Id matrixType)
{
    const SpvTypeDesc* column = matrixColumn(*this, matrixType);
    if (!column) {
        fail("matrix query on a type that is not a matrix of vectors");
        return 0;
    }
    return column->size;
}

// The unit that PadToSize fills gaps with, one dword wide. isPaddingField must keep accepting
// whatever type is returned here, or the constants of padded structs fail.
llvm::Type* SpvModule::getPaddingField()
{
    return llvm::Type::getInt32Ty(llvmModule->getContext());
}

uint64_t SpvModule::llvmAllocBytes(llvm::Type* type) const
{
    // A packed struct advances by the allocation size from one field to the next, so byte counts
    // added up from this value agree with where LLVM places the fields. The type must have a size:
    // void and opaque structs do not.
    return llvmModule->getDataLayout().getTypeAllocSize(type).getFixedSize();
}

// Appends the fields that take a layout from byte `current` to byte `required` and returns the
// bytes added. A return of 0 means either no gap or an overlap, so callers look at failed() where
// an overlap is possible.
uint64_t SpvModule::PadToSize(std::vector<llvm::Type*>& fields, uint64_t current, uint64_t required)
{
    if (required < current) {
        fail("member overlaps the one before it");
        return 0;
    }
    const uint64_t count = required - current;
    const uint64_t words = count / 4;
    // A wide gap becomes one array of dwords, which keeps the field list short however far apart
    // two members are. Both forms take the same bytes.
    if (words > kMaxPaddingFields)
        fields.push_back(llvm::ArrayType::get(getPaddingField(), words));
    else
        fields.insert(fields.end(), words, getPaddingField());
    llvm::LLVMContext& context = llvmModule->getContext();
    // The bytes left after the whole dwords are 0 to 3, and their two low bits pick the fields. A
    // gap of 7 bytes gives one i32, then an i16 and an i8.
    if (count & 2)
        fields.push_back(llvm::Type::getInt16Ty(context));
    if (count & 1)
        fields.push_back(llvm::Type::getInt8Ty(context));
    return count;
}

// Judges by type alone, so a real integer member passes too. Ask it only about a field already
// known to belong to no member or element, as the constant builders do.
bool SpvModule::isPaddingField(llvm::Type* field)
{
    if (auto* run = llvm::dyn_cast<llvm::ArrayType>(field))
        field = run->getElementType();
    return field->isIntegerTy();
}

// Tries to fit a vector into `room` bytes by spelling it as the array of its components. Three
// floats take 16 bytes as a vector but 12 as an array. The result is null when the field is not a
// vector or when even the array is too big, and the caller then keeps or refuses the original.
llvm::Type* SpvModule::narrowVector(llvm::Type* field, uint64_t room)
{
    auto* vector = llvm::dyn_cast_or_null<llvm::FixedVectorType>(field);
    if (!vector)
        return nullptr;
    llvm::ArrayType* narrow = llvm::ArrayType::get(vector->getElementType(), vector->getNumElements());
    if (llvmAllocBytes(narrow) > room)
        return nullptr;
    // LLVM shares one array type for the same component and count, so this record marks that type
    // wherever it occurs. SPIR-V arrays do not collide with it, because their elements are wrapper
    // structs.
    narrowVectorTypes.insert(narrow);
    return narrow;
}

bool SpvModule::isNarrowVectorType(const llvm::Type* type) const
{
    // The const_cast serves only the lookup, since the set holds non-const pointers. Nothing is
    // changed through it.
    auto* array = llvm::dyn_cast_or_null<llvm::ArrayType>(type);
    return array && narrowVectorTypes.count(const_cast<llvm::ArrayType*>(array)) != 0;
}

// The way back from narrowVector: the same component type and count as a vector, or null for a
// type that narrowVector never recorded.
llvm::FixedVectorType* SpvModule::narrowVectorAsVector(const llvm::Type* type) const
{
    if (!isNarrowVectorType(type))
        return nullptr;
    auto* array = llvm::cast<llvm::ArrayType>(type);
    return llvm::FixedVectorType::get(array->getElementType(), static_cast<unsigned>(array->getNumElements()));
}

// Rebuilds a vector constant lane by lane as the array that stands for it in memory. The constant
// must have exactly the vector type that the narrow type replaced.
llvm::Constant* SpvModule::narrowVectorConstant(llvm::Constant* vector, llvm::Type* narrow)
{
    llvm::FixedVectorType* type = narrowVectorAsVector(narrow);
    if (!type || !vector || vector->getType() != type)
        return failNull<llvm::Constant>("vector constant does not fit its field");
    std::vector<llvm::Constant*> lanes;
    for (unsigned i = 0; i < type->getNumElements(); ++i) {
        llvm::Constant* lane = vector->getAggregateElement(i);
        // LLVM returns no element for a constant it cannot take apart, such as a constant
        // expression, so the lane is tested before use.
        if (!lane)
            return failNull<llvm::Constant>("vector constant without its lanes");
        lanes.push_back(lane);
    }
    return llvm::ConstantArray::get(llvm::cast<llvm::ArrayType>(narrow), lanes);
}

// Wraps an element in a packed struct whose size is the distance to the next element. The size,
// alignment and stride come in dwords, and a stride of 0 means none was given. A float with a
// stride of 4 has room for 16 bytes, takes 4 of them and gets 12 bytes of padding.
llvm::StructType* SpvModule::getLLVMArrayElementType(llvm::Type* element, u32 size, u32 alignment, u32 stride)
{
    if (!element || !llvm::StructType::isValidElementType(element))
        return failNull<llvm::StructType>("array element type not representable");
    // An explicit stride places every element itself, whatever the alignment would give (front
    // ends may space elements wider than their alignment rules); without one an element takes
    // at least its aligned SPIR-V size.
    uint64_t room = uint64_t(stride ? stride : roundUp(size, alignment)) * 4;
    uint64_t bytes = llvmAllocBytes(element);
    if (bytes > room) {
        // Only an explicit stride can force an element into less room than it allocates. A vec3 of
        // floats with a stride of 3 dwords needs 16 bytes but has 12, so it becomes an array of
        // three floats without padding. An element that cannot shrink fails, since its neighbours
        // would overlap.
        llvm::Type* narrow = stride ? narrowVector(element, room) : nullptr;
        if (narrow) {
            element = narrow;
            bytes = llvmAllocBytes(narrow);
        } else if (stride) {
            fail("array stride of " + std::to_string(room) + " bytes is smaller than its element's " +
                 std::to_string(bytes));
            return nullptr;
        } else {
            // Without a stride the element may spread to its LLVM size. An opaque element arrives
            // with size 0 and alignment 1, so its room starts at 0 and becomes the size of its
            // pointer.
            room = bytes;
        }
    }
    std::vector<llvm::Type*> fields = {element};
    PadToSize(fields, bytes, room);
    if (failed())
        return nullptr;
    // An unnamed struct made with get() is shared by LLVM for equal fields, so arrays of the same
    // element and padding use one wrapper and inserting it again changes nothing. User structs are
    // made with create() and never equal it.
    llvm::StructType* wrapper = llvm::StructType::get(llvmModule->getContext(), fields, true);
    arrayElementStructTypes.insert(wrapper);
    return wrapper;
}

// Makes a struct around `count` stored vectors of `length` components. The caller has already
// settled whether these are columns or rows. A matrix of two-float vectors spaced 4 dwords apart
// is named "matrix2x2a4" for a count of 2, because 2 dwords are less than the spacing.
llvm::StructType* SpvModule::getLLVMMatrixType(Id componentType, u32 count, u32 length, u32 alignment)
{
    llvm::Type* component = getLLVMType(componentType);
    u32 componentSize = component ? getSpvTypeBasicMachineUnits(componentType) : 0;
    if (!component || failed() || !llvm::VectorType::isValidElementType(component) || count == 0 || length == 0)
        return failNull<llvm::StructType>("matrix component not representable");
    // The name does not say the component type or a padding below the natural alignment, so
    // matrices are told apart by all four; a second one of the same name is renamed by LLVM.
    auto key = std::make_tuple(component, count, length, alignment);
    // A struct made with create() is a new type on each call, even with equal fields. Without this
    // table two equal matrix types would get different LLVM types, and their values could not be
    // assigned to each other.
    auto found = matrixTypes.find(key);
    if (found != matrixTypes.end())
        return found->second;
    std::string name = "matrix" + std::to_string(count) + "x" + std::to_string(length);
    if (uint64_t(length == 3 ? 4 : length) * componentSize < alignment)
        name += "a" + std::to_string(alignment);
    // Stored vectors are `alignment` dwords apart (the MatrixStride, or the natural column
    // alignment), which every vector must fit as a vector.
    llvm::Type* vector = llvm::FixedVectorType::get(component, length);
    // This test must come before the wrapper is made: given a stride, getLLVMArrayElementType
    // would quietly narrow a vector that does not fit. Three floats at a spacing of 3 dwords need
    // 16 bytes and have 12, so they are refused here.
    if (llvmAllocBytes(vector) > uint64_t(alignment) * 4) {
        fail("matrix stride of " + std::to_string(uint64_t(alignment) * 4) + " bytes is smaller than its vectors' " +
             std::to_string(llvmAllocBytes(vector)));
        return nullptr;
    }
    // The spacing is passed as the stride too, so the wrapper is exactly that wide and the natural
    // rounding plays no part.
    llvm::StructType* column = getLLVMArrayElementType(vector, length * componentSize, alignment, alignment);
    if (!column)
        return nullptr;
    // The array of vectors is the struct's only field, and getLLVMConstantComposite relies on
    // finding it at index 0.
    llvm::StructType* matrix = llvm::StructType::create(llvmModule->getContext(), {llvm::ArrayType::get(column, count)},
                                                        freeStructName(name), true);
    matrixTypes.emplace(key, matrix);
    matrixStructTypes.insert(matrix);
    return matrix;
}

// Fills one entry per member with its Offset in bytes. Opaque members keep kNoOffset even when
// they are decorated, because they get no field in the struct. On false the list may be only
// partly filled.
bool SpvModule::getStructMemberPlacements(const SpvTypeDesc& t, std::vector<uint64_t>* placed)
{
    const size_t members = t.subTypeId.size();
    placed->assign(members, kNoOffset);
    for (size_t m = 0; m < members; ++m) {
        const SpvDecorations* decorations = m < t.memberDecorations.size() ? &t.memberDecorations[m] : nullptr;
        if (typeIsOpaque(t.subTypeId[m]) || !decorations || !decorations->count(spv::Decoration::Offset))
            continue;
        u32 offset = 0;
        // Sizes and alignments are counted in dwords, so an offset such as 6 cannot be placed and
        // fails.
        if (!getDecoration(*decorations, spv::Decoration::Offset, &offset) || offset % 4)
            return fail("member offset is not one whole number of dwords");
        (*placed)[m] = offset;
    }
    // Reports a failure recorded by the queries in the loop as well, which do not return one
    // themselves.
    return !failed();
}

// Turns memberLLVMIndex around, from member-to-field into field-to-member. If member 1 follows
// member 0 after a gap of one i32, the index {0, 2} over three fields gives {0, kNoLLVMField, 1}.
// Fields that stay at kNoLLVMField are padding.
std::vector<SpvModule::u32> SpvModule::membersByField(const SpvTypeDesc& t, size_t fieldCount)
{
    std::vector<u32> members(fieldCount, kNoLLVMField);
    for (u32 m = 0; m < t.memberLLVMIndex.size(); ++m)
        if (t.memberLLVMIndex[m] < fieldCount)
            members[t.memberLLVMIndex[m]] = m;
    return members;
}

// Lays out a struct in three passes: collect the Offsets, settle the order of the members, then
// add padding and field for each in turn while recording its index in memberLLVMIndex. The caller
// must have checked that the id is a type, since the record is used without a test.
llvm::StructType* SpvModule::getLLVMStructType(Id typeId)
{
    SpvIdData* data = getSpvDataForID(typeId);
    SpvTypeDesc& t = data->typeDef();
    // The indices are filled once, before the member types are made. A struct that is reached
    // again through one of its own members therefore stops here and does not recurse forever.
    if (!t.memberLLVMIndex.empty())
        return failNull<llvm::StructType>("struct member fields already made");
    const u32 members = static_cast<u32>(t.subTypeId.size());
    std::vector<uint64_t> placed;
    if (!getStructMemberPlacements(t, &placed))
        return nullptr;
    const uint64_t structBytes = uint64_t(members ? getSpvTypeBasicMachineUnits(typeId) : 0) * 4;
    if (failed())
        return nullptr;
    // The members with a field, in the order their fields are laid out: by Offset when each has
    // one (a block may declare its members in any order of their offsets), else as declared.
    std::vector<u32> order;
    for (u32 m = 0; m < members; ++m)
        if (!typeIsOpaque(t.subTypeId[m]))
            order.push_back(m);
    // One member without an Offset is enough to keep the declared order. Members sharing an Offset
    // are ordered by index, which makes the result independent of how std::sort treats equals;
    // PadToSize then refuses them if the first takes any bytes.
    if (std::all_of(order.begin(), order.end(), [&](u32 m) { return placed[m] != kNoOffset; }))
        std::sort(order.begin(), order.end(),
                  [&](u32 a, u32 b) { return placed[a] != placed[b] ? placed[a] < placed[b] : a < b; });
    t.memberLLVMIndex.assign(members, kNoLLVMField);
    // Where the field of the k-th member laid out must end at the latest (kNoOffset: anywhere):
    // at the next member's Offset; for the last member, at the struct's end when it is placed.
    auto roomEnd = [&](size_t k) {
        // The next member here is the next in layout order, not in declaration order. If it has no
        // Offset the result is kNoOffset, so there is no limit: that member can move back.
        if (k + 1 < order.size())
            return placed[order[k + 1]];
        return placed[order[k]] != kNoOffset ? structBytes : kNoOffset;
    };
    std::vector<llvm::Type*> fields;
    uint64_t end = 0;     // bytes the fields take so far
    uint64_t natural = 0; // the SPIR-V natural offset counting, in dwords
    for (size_t k = 0; k < order.size(); ++k) {
        const u32 m = order[k];
        Id memberType = t.subTypeId[m];
        u32 size = getSpvMemberBasicMachineUnits(typeId, m);
        u32 alignment = getSpvMemberAlignment(typeId, m);
        natural = roundUp(natural, alignment);
        // Taking the later of the two keeps an unplaced member clear of a field that is larger in
        // LLVM than in SPIR-V. For float, vec3, float without Offsets, the vec3 starts at 16 and
        // ends at 32; the last float's natural offset is 7 dwords, or 28, so it moves to 32.
        uint64_t target = placed[m] != kNoOffset ? placed[m] : std::max(natural * 4, end);
        natural += size;
        // The sums are held in 64 bits, so a huge size shows up in this comparison and does not
        // wrap around to a small offset.
        if (failed() || target > kMaxLayoutBytes || natural > 0xFFFFFFFFu)
            return failNull<llvm::StructType>("type too large");
        // Fails when an Offset lies before the end of the previous field, which is how overlapping
        // members are found.
        PadToSize(fields, end, target);
        if (failed())
            return nullptr;
        // Taken after the padding is appended and before the field is, so the index names the
        // member's own field and not the gap before it.
        t.memberLLVMIndex[m] = static_cast<u32>(fields.size());
        llvm::Type* field = getLLVMType(memberType);
        if (!field || !llvm::StructType::isValidElementType(field))
            return failNull<llvm::StructType>("struct member not representable");
        // A vector that reaches past its room as a vector takes it as its components.
        const uint64_t room = roomEnd(k);
        uint64_t bytes = llvmAllocBytes(field);
        // The test of room against target protects the unsigned subtraction. For a vec3 of floats
        // at 0 and a float at 12, the room is 12 and the vector's 16 bytes exceed it, so it
        // becomes an array of 12 bytes. A field that cannot shrink stays as it is, and the next
        // member's padding then reports the overlap.
        if (room != kNoOffset && room >= target && bytes > room - target) {
            if (llvm::Type* narrow = narrowVector(field, room - target)) {
                field = narrow;
                bytes = llvmAllocBytes(narrow);
            }
        }
        fields.push_back(field);
        end = target + bytes;
        if (end > kMaxLayoutBytes)
            return failNull<llvm::StructType>("type too large");
    }
    // The tail padding brings the struct to its SPIR-V size. The maximum keeps the required size
    // from falling below the current one, so this call cannot fail; fields that already reach
    // further simply get no tail.
    PadToSize(fields, end, std::max(end, structBytes));
    // A user struct called "matrix4x4" becomes "struct.matrix4x4", so the target does not take it
    // for a matrix.
    std::string name = isReservedTypeName(data->name) ? "struct." + data->name : data->name;
    llvm::StructType* st = llvm::StructType::create(llvmModule->getContext(), fields, freeStructName(name), true);
    // Recorded by type pointer, so findSPVStructTypeFromLLVMType still finds the id after the name
    // has gained a prefix or a suffix.
    structTypeIds.emplace(st, typeId);
    return st;
}

// Struct names belong to the LLVM context, not the module, so a name may already be taken by a
// type this lowering did not make. The result is only looked up, not reserved: create the struct
// with it before asking for another name. An empty name is returned as it is.
std::string SpvModule::freeStructName(const std::string& name)
{
    llvm::LLVMContext& context = llvmModule->getContext();
    if (name.empty() || !llvm::StructType::getTypeByName(context, name))
        return name;
    std::string free;
    do
        free = name + "." + std::to_string(structNameSuffix++);
    while (llvm::StructType::getTypeByName(context, free));
    return free;
}

// Compares the type pointer with the matrices made by getLLVMMatrixType, so a user struct of the
// same shape is not taken for one. Null gives false.
bool SpvModule::isMatrixStructType(const llvm::Type* type) const
{
    auto* s = llvm::dyn_cast_or_null<llvm::StructType>(type);
    return s && matrixStructTypes.count(const_cast<llvm::StructType*>(s)) != 0;
}

bool SpvModule::isArrayElementStructType(const llvm::Type* type) const
{
    auto* s = llvm::dyn_cast_or_null<llvm::StructType>(type);
    return s && arrayElementStructTypes.count(const_cast<llvm::StructType*>(s)) != 0;
}

// Finds user structs only. Matrix structs, array wrappers and opaque resource types were never
// entered in this map and give null.
SpvModule::SpvIdData* SpvModule::findSPVStructTypeFromLLVMType(const llvm::Type* type) const
{
    auto* s = llvm::dyn_cast_or_null<llvm::StructType>(type);
    if (!s)
        return nullptr;
    auto it = structTypeIds.find(const_cast<llvm::StructType*>(s));
    return it == structTypeIds.end() ? nullptr : getSpvDataForID(it->second);
}

// ---------------------------------------------------------------------------------------------
// Types

bool SpvModule::createLLVMMangledNames()
{
    // A context that discards value names keeps only those of globals and functions: there,
    // only variables (local ones too) and functions get their names built; every other id's
    // name is checked the same way but not built.
    const bool allNamed = !llvmModule->getContext().shouldDiscardValueNames();
    // Ids start at 1 in SPIR-V, where 0 is not a valid id. Entries without a record are unused ids
    // and are skipped.
    for (Id id = 1; id < idData.size(); ++id) {
        SpvIdData* data = idData[id];
        if (!data)
            continue;
        // Names must be in place before this pass, since an empty one ends the lowering.
        if (data->name.empty())
            return fail("id without a name");
        const bool named = allNamed || data->type == SpvIdTypeVar || data->type == SpvIdTypeFunc ||
                           data->type == SpvIdTypeEntryPoint;
        if (!named) {
            if (!mangleName(data, nullptr))
                return false;
            // A name left by an earlier lowering would not be this one's.
            if (!std::as_const(*data).mangledName().empty())
                data->mangledName().clear();
            continue;
        }
        std::string mangled;
        mangled.reserve(2 * data->name.size() + 32); // room for the prefixes and the type, in one allocation
        if (!mangleName(data, &mangled))
            return false;
        data->mangledName() = std::move(mangled);
    }
    return true;
}

// The order of the list does not matter, because getLLVMType makes the types an entry depends on
// first and later visits find them stored.
bool SpvModule::createLLVMTypes()
{
    // Index loop: nothing here adds types, but the list is the module's and may grow elsewhere.
    for (size_t i = 0; i < types.size(); ++i)
        if (!getLLVMType(types[i]))
            return false;
    return true;
}

// Makes the LLVM type on the first request and returns the stored one afterwards, recursing into
// the types it is built from. Null means a failure has been recorded, and nothing is stored for
// the type that failed.
llvm::Type* SpvModule::getLLVMType(Id typeId)
{
    SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType)
        return failNull<llvm::Type>("Expecting a type");
    if (data->llvmType)
        return data->llvmType;
    if (!llvmModule)
        return failNull<llvm::Type>("no LLVM module to make types in");
    llvm::LLVMContext& context = llvmModule->getContext();
    SpvTypeDesc& t = data->typeDef();
    // A missing operand fails like a type that cannot be made, so the cases below have one null to
    // test for.
    auto sub = [&](size_t i) -> llvm::Type* {
        return i < t.subTypeId.size() ? getLLVMType(t.subTypeId[i]) : failNull<llvm::Type>("type operand missing");
    };
    llvm::Type* made = nullptr;
    switch (t.type) {
    case SpvTypeClassVoid:
        made = llvm::Type::getVoidTy(context);
        break;
    case SpvTypeClassBool:
        made = llvm::Type::getInt1Ty(context);
        break;
    case SpvTypeClassInt:
        if (t.size == 0 || t.size > 64)
            return failNull<llvm::Type>("integer width not supported");
        made = llvm::IntegerType::get(context, t.size);
        break;
    case SpvTypeClassFloat:
        if (t.size == 16)
            made = llvm::Type::getHalfTy(context);
        else if (t.size == 32)
            made = llvm::Type::getFloatTy(context);
        else if (t.size == 64)
            made = llvm::Type::getDoubleTy(context);
        else
            return failNull<llvm::Type>("float width not supported");
        break;
    case SpvTypeClassVector: {
        llvm::Type* component = sub(0);
        if (!component || !llvm::VectorType::isValidElementType(component) || t.size == 0)
            return failNull<llvm::Type>("vector component not representable");
        made = llvm::FixedVectorType::get(component, t.size);
        break;
    }
    case SpvTypeClassMatrix: {
        Id component = getMatrixComponentTypeId(typeId);
        u32 columns = getMatrixColumns(typeId), rows = getMatrixRows(typeId);
        u32 alignment = getSpvTypeAlignment(typeId);
        if (failed())
            return nullptr;
        // Memory holds vectors of one row when the matrix is row-major and of one column
        // otherwise. With 4 columns and 3 rows, column-major storage is 4 vectors of 3 components
        // and row-major storage is 3 vectors of 4.
        const bool rowMajor = (t.flags & 5) != 0;
        made = getLLVMMatrixType(component, rowMajor ? rows : columns, rowMajor ? columns : rows, alignment);
        break;
    }
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        llvm::Type* element = sub(0);
        if (!element)
            return nullptr;
        // These defaults stand for an opaque element, which has no SPIR-V size to ask for; the
        // wrapper then takes the size of the LLVM pointer. A stride left at 0 tells
        // getLLVMArrayElementType that no ArrayStride was given.
        u32 size = 0, alignment = 1, length = 0, stride = 0;
        const bool opaque = typeIsOpaque(t.subTypeId[0]);
        if (failed())
            return nullptr;
        if (!opaque) {
            size = getSpvTypeBasicMachineUnits(t.subTypeId[0]);
            alignment = getSpvTypeAlignment(typeId);
            // A whole number of dwords: checked by the alignment.
            if (getDecoration(data->decorations, spv::Decoration::ArrayStride, &stride))
                stride /= 4;
        }
        if (failed() || !getArraySize(typeId, &length))
            return failNull<llvm::Type>("array length not known");
        llvm::StructType* wrapper = getLLVMArrayElementType(element, size, alignment, stride);
        if (!wrapper)
            return nullptr;
        made = llvm::ArrayType::get(wrapper, length);
        break;
    }
    case SpvTypeClassStruct:
        made = getLLVMStructType(typeId);
        break;
    case SpvTypeClassImage:
    case SpvTypeClassSampler:
    case SpvTypeClassSampledImage: {
        std::string name = getMangledSampledImageOpaqueName(t);
        if (failed())
            return nullptr;
        // One opaque struct serves all types with the same mangled name, so equal images or
        // samplers declared under different ids have the same LLVM type.
        llvm::StructType*& opaque = opaqueTypes[name];
        if (!opaque)
            opaque = llvm::StructType::create(context, freeStructName(name));
        // The struct has no body and therefore no size. Values of these types are handled as
        // pointers to it.
        made = llvm::PointerType::get(opaque, VDXGEN_ADDRESS_SPACE_PRIVATE);
        break;
    }
    case SpvTypeClassPointer: {
        u32 space = getLLVMAddrSpace(t.storage);
        if (space == kNoAddressSpace)
            return nullptr;
        llvm::Type* target = sub(0);
        if (!target || !llvm::PointerType::isValidElementType(target))
            return failNull<llvm::Type>("pointee not representable");
        made = llvm::PointerType::get(target, space);
        break;
    }
    case SpvTypeClassFunction: {
        llvm::Type* result = sub(0);
        if (!result || !llvm::FunctionType::isValidReturnType(result))
            return failNull<llvm::Type>("function result not representable");
        // The size of a function type counts its parameters. Sub-type 0 is the result and the
        // parameters follow from 1, so one more entry than the size is needed.
        if (t.subTypeId.size() < size_t(t.size) + 1)
            return failNull<llvm::Type>("function type without its parameter types");
        std::vector<llvm::Type*> params;
        for (u32 i = 1; i <= t.size; ++i) {
            llvm::Type* param = sub(i);
            if (!param || !llvm::FunctionType::isValidArgumentType(param))
                return failNull<llvm::Type>("function parameter not representable");
            params.push_back(param);
        }
        made = llvm::FunctionType::get(result, params, false);
        break;
    }
    default:
        return failNull<llvm::Type>("type class not supported by the lowering");
    }
    // A type can be returned although a failure was recorded while it was made. Testing both keeps
    // such a type from being stored and handed out later.
    if (!made || failed())
        return failNull<llvm::Type>("type not made");
    data->llvmType = made;
    return made;
}

// ---------------------------------------------------------------------------------------------
// Constants

bool SpvModule::createLLVMConstants()
{
    // Composites lower their constituents on demand, so the list needs no particular order.
    for (size_t i = 0; i < constants.size(); ++i)
        if (!getLLVMConstant(constants[i]))
            return false;
    return true;
}

// Stores the value in the constant's record, so that a constant used in several composites is made
// once. Ids that are not constants fail.
llvm::Constant* SpvModule::getLLVMConstant(Id constId)
{
    SpvIdData* data = getSpvDataForID(constId);
    if (!data || data->type != SpvIdTypeConst)
        return failNull<llvm::Constant>("not a constant");
    if (data->llvmValue) {
        auto* stored = llvm::dyn_cast<llvm::Constant>(data->llvmValue);
        return stored ? stored : failNull<llvm::Constant>("constant's value is not a constant");
    }
    llvm::Constant* made = nullptr;
    switch (data->constDef().type) {
    case SpvConstClassScalar:
        made = getLLVMConstantScalar(constId);
        break;
    case SpvConstClassComposite:
        made = getLLVMConstantComposite(constId);
        break;
    case SpvConstClassNull:
    case SpvConstClassUndef: // any value serves: zero, as for a null constant
        made = getLLVMConstantNull(constId);
        break;
    default:
        return failNull<llvm::Constant>("constant class not supported by the lowering");
    }
    if (!made || failed())
        return failNull<llvm::Constant>("constant not made");
    data->llvmValue = made;
    return made;
}

// Puts the literal together from its 32-bit words, low word first. Widths of 1, 32 and 64 are
// accepted, although getLLVMType makes integer types of other widths too; constants of those fail.
llvm::ConstantInt* SpvModule::getLLVMConstantInt(const SpvConstDesc* constant)
{
    const SpvIdData* type = getSpvDataForID(constant->typeId);
    auto* llvmType = llvm::dyn_cast_or_null<llvm::IntegerType>(getLLVMType(constant->typeId));
    if (!llvmType || !type)
        return failNull<llvm::ConstantInt>("integer constant of a type that is not an integer");
    const u32 width = llvmType->getBitWidth();
    const size_t words = width > 32 ? 2 : 1;
    if ((width != 1 && width != 32 && width != 64) || constant->data.size() < words)
        return failNull<llvm::ConstantInt>("integer constant width not supported");
    uint64_t value = constant->data[0];
    // The words {1, 2} of a 64-bit constant give 2 * 2^32 + 1 = 8589934593. The cast before the
    // shift matters: shifting a 32-bit word by 32 is undefined.
    if (width == 64)
        value |= uint64_t(constant->data[1]) << 32;
    else if (width == 1)
        value &= 1;
    return llvm::ConstantInt::get(llvmType, value, (type->typeDef().flags & SpvTypeFlagSigned) != 0);
}

// The value is built from its bit pattern and not converted from a host number, so negative zero
// and the payload of a NaN survive. Only 32-bit and 64-bit floats are accepted; a half constant
// ends in the failure below.
llvm::ConstantFP* SpvModule::getLLVMConstantFloat(const SpvConstDesc* constant)
{
    llvm::Type* llvmType = getLLVMType(constant->typeId);
    if (!llvmType || !llvmType->isFloatingPointTy())
        return failNull<llvm::ConstantFP>("float constant of a type that is not a float");
    if (llvmType->isDoubleTy() && constant->data.size() >= 2) {
        // The low word comes first, as in the 64-bit integers.
        uint64_t bits = constant->data[0] | (uint64_t(constant->data[1]) << 32);
        return llvm::cast<llvm::ConstantFP>(
            llvm::ConstantFP::get(llvmType, llvm::APFloat(llvm::APFloat::IEEEdouble(), llvm::APInt(64, bits))));
    }
    if (llvmType->isFloatTy() && !constant->data.empty())
        return llvm::cast<llvm::ConstantFP>(llvm::ConstantFP::get(
            llvmType, llvm::APFloat(llvm::APFloat::IEEEsingle(), llvm::APInt(32, constant->data[0]))));
    return failNull<llvm::ConstantFP>("float constant width not supported");
}

// A constant without words counts as false, and any nonzero word counts as true.
bool SpvModule::getLLVMConstantBool(const SpvConstDesc* constant)
{
    return !constant->data.empty() && constant->data[0] != 0;
}

llvm::Constant* SpvModule::getLLVMConstantScalar(Id constId)
{
    const SpvIdData* data = getSpvDataForID(constId);
    if (!data || data->type != SpvIdTypeConst || data->constDef().type != SpvConstClassScalar)
        return failNull<llvm::Constant>("not a scalar constant");
    const SpvConstDesc& c = data->constDef();
    const SpvIdData* type = getSpvDataForID(c.typeId);
    if (!type || type->type != SpvIdTypeType)
        return failNull<llvm::Constant>("Expecting a type");
    // The constant's type, not its data, picks the builder, since the same words may spell an
    // integer or a float.
    switch (type->typeDef().type) {
    case SpvTypeClassFloat:
        return getLLVMConstantFloat(&c);
    case SpvTypeClassInt:
        return getLLVMConstantInt(&c);
    case SpvTypeClassBool: {
        llvm::Type* llvmType = getLLVMType(c.typeId);
        if (!llvmType || !llvmType->isIntegerTy(1))
            return failNull<llvm::Constant>("bool constant of a type that is not i1");
        return llvm::ConstantInt::get(llvmType, getLLVMConstantBool(&c) ? 1 : 0);
    }
    default:
        return failNull<llvm::Constant>("scalar constant of a type that is not a scalar");
    }
}

// Builds the constant of an array whose elements sit in wrapper structs. Arrays use it directly,
// and matrices use it for the array of vectors inside their struct. There must be one constant for
// each element of the type.
llvm::Constant* SpvModule::makePaddedArrayConstant(llvm::ArrayType* type, const std::vector<llvm::Constant*>& elements)
{
    auto* wrapper = type ? llvm::dyn_cast<llvm::StructType>(type->getElementType()) : nullptr;
    if (!wrapper || wrapper->getNumElements() == 0 || elements.size() != type->getNumElements())
        return failNull<llvm::Constant>("array constant does not fit its type");
    std::vector<llvm::Constant*> padded;
    padded.reserve(elements.size());
    // The list serves as a template: the padding fields from index 1 on are zeroed once, and only
    // field 0 changes from element to element. That works because LLVM keeps its own copy of the
    // operands.
    std::vector<llvm::Constant*> fields(wrapper->getNumElements());
    for (unsigned f = 1; f < wrapper->getNumElements(); ++f) {
        if (!isPaddingField(wrapper->getElementType(f)))
            return failNull<llvm::Constant>("padding field is not an integer");
        fields[f] = llvm::Constant::getNullValue(wrapper->getElementType(f));
    }
    for (llvm::Constant* element : elements) {
        // Constants are made with the plain vector type, so an element whose field was narrowed
        // has to be converted before the type check below.
        if (element && isNarrowVectorType(wrapper->getElementType(0)))
            element = narrowVectorConstant(element, wrapper->getElementType(0));
        if (!element || element->getType() != wrapper->getElementType(0))
            return failNull<llvm::Constant>("array element constant of the wrong type");
        fields[0] = element;
        padded.push_back(llvm::ConstantStruct::get(wrapper, fields));
    }
    return llvm::ConstantArray::get(type, padded);
}

// Lowers the constituents first, then assembles them in the shape the type was given: a plain
// vector, padded wrappers, or struct fields with gaps between them. Types without a case, runtime
// arrays among them, fail.
llvm::Constant* SpvModule::getLLVMConstantComposite(Id constId)
{
    const SpvIdData* data = getSpvDataForID(constId);
    if (!data || data->type != SpvIdTypeConst || data->constDef().type != SpvConstClassComposite)
        return failNull<llvm::Constant>("not a composite constant");
    const Id typeId = data->constDef().typeId;
    const std::vector<Id> constituents(data->constDef().data); // lowering them may move the record's words
    std::vector<llvm::Constant*> parts;
    parts.reserve(constituents.size());
    for (Id part : constituents) {
        llvm::Constant* c = getLLVMConstant(part);
        if (!c)
            return nullptr;
        parts.push_back(c);
    }
    const SpvIdData* type = getSpvDataForID(typeId);
    llvm::Type* llvmType = getLLVMType(typeId);
    if (!type || !llvmType)
        return nullptr;
    switch (type->typeDef().type) {
    case SpvTypeClassVector: {
        auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(llvmType);
        if (!vector || parts.size() != vector->getNumElements())
            return failNull<llvm::Constant>("vector constant does not fit its type");
        // LLVM takes the vector's type from its first lane and expects the others to match it, so
        // the lanes are compared with the declared component type first.
        for (llvm::Constant* c : parts)
            if (c->getType() != vector->getElementType())
                return failNull<llvm::Constant>("vector constant component of the wrong type");
        return llvm::ConstantVector::get(parts);
    }
    case SpvTypeClassMatrix: {
        // The constituents of a matrix constant are its columns, while a row-major matrix stores
        // rows, so they would not fit its fields as they come.
        if (type->typeDef().flags & 5)
            return failNull<llvm::Constant>("constant of a row-major matrix");
        if (!isMatrixStructType(llvmType))
            return failNull<llvm::Constant>("matrix type is not a matrix struct");
        auto* matrix = llvm::cast<llvm::StructType>(llvmType);
        llvm::Constant* columns =
            makePaddedArrayConstant(llvm::cast<llvm::ArrayType>(matrix->getElementType(0)), parts);
        return columns ? llvm::ConstantStruct::get(matrix, {columns}) : nullptr;
    }
    case SpvTypeClassArray: {
        auto* array = llvm::dyn_cast<llvm::ArrayType>(llvmType);
        return array ? makePaddedArrayConstant(array, parts)
                     : failNull<llvm::Constant>("array type is not an LLVM array");
    }
    case SpvTypeClassStruct: {
        auto* st = llvm::dyn_cast<llvm::StructType>(llvmType);
        if (!st)
            return failNull<llvm::Constant>("struct type is not an LLVM struct");
        std::vector<llvm::Constant*> fields;
        // Fields may follow the Offsets and not the declaration, so the walk goes by field and
        // looks up the member for each. The constituent of an opaque member is never asked for,
        // because that member has no field.
        const std::vector<u32> members = membersByField(type->typeDef(), st->getNumElements());
        for (unsigned f = 0; f < st->getNumElements(); ++f) {
            llvm::Type* fieldType = st->getElementType(f);
            if (const u32 member = members[f]; member != kNoLLVMField) {
                llvm::Constant* part = member < parts.size() ? parts[member] : nullptr;
                if (part && isNarrowVectorType(fieldType))
                    part = narrowVectorConstant(part, fieldType);
                if (!part || part->getType() != fieldType)
                    return failNull<llvm::Constant>("struct constant member of the wrong type");
                fields.push_back(part);
            } else {
                if (!isPaddingField(fieldType))
                    return failNull<llvm::Constant>("padding field is not an integer");
                // The gaps are zeroed, so the constant has a defined value in each of its bytes.
                fields.push_back(llvm::Constant::getNullValue(fieldType));
            }
        }
        return llvm::ConstantStruct::get(st, fields);
    }
    default:
        return failNull<llvm::Constant>("composite constant of a type that is not a composite");
    }
}

// Serves undefined constants as well as null ones. The zero value covers the whole LLVM type,
// including padding fields and nested wrappers, so the layout needs no handling here.
llvm::Constant* SpvModule::getLLVMConstantNull(Id constId)
{
    const SpvIdData* data = getSpvDataForID(constId);
    if (!data || data->type != SpvIdTypeConst ||
        (data->constDef().type != SpvConstClassNull && data->constDef().type != SpvConstClassUndef))
        return failNull<llvm::Constant>("not a null constant");
    llvm::Type* type = getLLVMType(data->constDef().typeId);
    if (!type || type->isVoidTy() || type->isFunctionTy())
        return failNull<llvm::Constant>("null constant of a type without values");
    return llvm::Constant::getNullValue(type);
}

// Repeats the given values until the lanes are full: a count of 4 with the values {1, 2} gives 1,
// 2, 1, 2. A count of 1 returns a scalar and not a vector of one lane, so callers must expect
// either kind of type.
llvm::Constant* SpvModule::getLLVMConstantVectorInt(llvm::Type* element, u32 count, u32 valueCount,
                                                    const u32* values, bool isSigned)
{
    auto* type = llvm::dyn_cast_or_null<llvm::IntegerType>(element);
    if (!type || count == 0 || valueCount == 0 || !values)
        return failNull<llvm::Constant>("integer vector constant without element type or values");
    if (count == 1)
        return llvm::ConstantInt::get(type, values[0], isSigned);
    // One value for several lanes is made as a splat, the same result the loop below would reach
    // by repeating it.
    if (valueCount == 1)
        return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(count),
                                              llvm::ConstantInt::get(type, values[0], isSigned));
    std::vector<llvm::Constant*> lanes;
    for (u32 i = 0; i < count; ++i)
        lanes.push_back(llvm::ConstantInt::get(type, values[i % valueCount], false));
    return llvm::ConstantVector::get(lanes);
}

// Follows the integer version in its scalar, splat and repeating cases. The values come as doubles
// and are converted to the element type, so a value that a narrower type cannot hold exactly is
// rounded.
llvm::Constant* SpvModule::getLLVMConstantVectorFloat(llvm::Type* element, u32 count, u32 valueCount,
                                                      const double* values)
{
    if (!element || !element->isFloatingPointTy() || count == 0 || valueCount == 0 || !values)
        return failNull<llvm::Constant>("float vector constant without element type or values");
    if (count == 1)
        return llvm::ConstantFP::get(element, values[0]);
    if (valueCount == 1)
        return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(count),
                                              llvm::ConstantFP::get(element, values[0]));
    std::vector<llvm::Constant*> lanes;
    for (u32 i = 0; i < count; ++i)
        lanes.push_back(llvm::ConstantFP::get(element, values[i % valueCount]));
    return llvm::ConstantVector::get(lanes);
}

// ---------------------------------------------------------------------------------------------
// Global variables

u32 SpvModule::rankVariable(Id varId)
{
    // Output variables cannot be ordered without a compile request, so a module that has some
    // fails here instead of falling back on another order.
    if (!compilerIF) {
        fail("output variables are ranked by the compile request");
        return kNoRank;
    }
    // A lower rank is created earlier. Type 0 gets 16, the rank createLLVMGlobalVariables gives to
    // variables that are not outputs, so the two mix. A type without a case fails and is not put
    // at the end.
    switch (compilerIF->GetVaryingType(varId)) {
    case 8:
        return 0;
    case 16:
    case 17:
        return 1;
    case 64:
    case 65:
        return 2;
    case 32:
    case 33:
        return 3;
    case 18:
        return 6;
    case 66:
        return 7;
    case 34:
        return 8;
    case 1024:
        return 11;
    case 0:
        return 16;
    default:
        fail("output variable of a varying type that has no rank");
        return kNoRank;
    }
}

bool SpvModule::createLLVMGlobalVariables()
{
    // A binary min-heap on the rank alone, so that variables of one rank come out in the order
    // the heap's moves give them (the target sees the globals in this order).
    struct Entry {
        u32 rank;
        Id id;
    };
    std::vector<Entry> heap;
    heap.reserve(globalVars.size());
    // Walks a copy, so the loop stays valid even if a call inside it changes the module's list.
    for (Id id : std::vector<Id>(globalVars)) {
        const SpvIdData* var = getSpvDataForID(id);
        if (!var || var->type != SpvIdTypeVar)
            return fail("global variable list names something that is not a variable");
        u32 rank = var->varDef().storage == spv::StorageClass::Output ? rankVariable(id) : 16;
        if (rank == kNoRank)
            return false;
        heap.push_back({rank, id});
        for (size_t i = heap.size() - 1; i > 0;) {
            size_t parent = (i - 1) / 2;
            // A new entry rises only past a parent of strictly higher rank, so one of equal rank
            // stays below those already there.
            if (!(heap[i].rank < heap[parent].rank))
                break;
            std::swap(heap[i], heap[parent]);
            i = parent;
        }
    }
    while (!heap.empty()) {
        Id id = heap[0].id;
        // The last entry takes the place of the one removed and then sinks. With one entry left
        // this copies it onto itself, and the heap is empty afterwards.
        heap[0] = heap.back();
        heap.pop_back();
        for (size_t i = 0;;) {
            size_t child = 2 * i + 1;
            if (child >= heap.size())
                break;
            // The left child is preferred when both have the same rank. This choice is part of the
            // output order.
            if (child + 1 < heap.size() && heap[child + 1].rank < heap[child].rank)
                ++child;
            // Entries of equal rank are swapped, not left in place, which decides the order among
            // them. Four variables A, B, C, D of one rank come out as A, B, D, C. A stable sort or
            // a "not greater" test would change the order of the globals.
            if (heap[i].rank < heap[child].rank)
                break;
            std::swap(heap[i], heap[child]);
            i = child;
        }
        const SpvIdData* var = getSpvDataForID(id);
        // Variables without a mark get no global, and that is not an error. They still go through
        // the heap, where their presence can affect the order of the others of their rank.
        if (var->varDef().refs && var->varDef().refs->marked && !getLLVMGlobalVariable(id))
            return false;
    }
    return true;
}

// Makes the module-scope global of one variable, or returns the one already stored. The mangled
// names and the constants must have been made before, because both are read from the records here
// and not built on demand.
llvm::GlobalVariable* SpvModule::getLLVMGlobalVariable(Id varId)
{
    SpvIdData* var = getSpvDataForID(varId);
    if (!var || var->type != SpvIdTypeVar || var->varDef().replaced)
        return failNull<llvm::GlobalVariable>("not a variable the lowering can make");
    if (var->llvmValue) {
        auto* global = llvm::dyn_cast<llvm::GlobalVariable>(var->llvmValue);
        return global ? global : failNull<llvm::GlobalVariable>("variable's value is not a global");
    }
    if (var->varDef().funcId != 0)
        return failNull<llvm::GlobalVariable>("function variable made as a global");
    auto* pointer = llvm::dyn_cast_or_null<llvm::PointerType>(getLLVMType(var->varDef().typeId));
    if (!pointer)
        return failNull<llvm::GlobalVariable>("variable type is not a pointer");
    // The global is declared with the type it holds, which is what the SPIR-V pointer type points
    // to. The address space of that pointer type is not used: the variable's own is worked out
    // below.
    llvm::Type* valueType = pointer->getNonOpaquePointerElementType();
    if (valueType->isFunctionTy() || !llvm::PointerType::isValidElementType(valueType))
        return failNull<llvm::GlobalVariable>("variable of a type that cannot be stored");
    const spv::StorageClass storage = var->varDef().storage;
    // Marks the storage that shaders only read. A Uniform variable is among it unless its block is
    // a buffer block, which can be written.
    const bool isConstant = storage == spv::StorageClass::UniformConstant ||
                            storage == spv::StorageClass::PushConstant ||
                            (storage == spv::StorageClass::Uniform && !IsBufferBlock(var));
    llvm::Constant* initialiser = nullptr;
    if (var->varDef().initialiserId) {
        const SpvIdData* init = getSpvDataForID(var->varDef().initialiserId);
        // Reads the value already stored in the constant's record and does not lower it, so an
        // initialiser that createLLVMConstants has not reached fails here.
        initialiser = init && init->type == SpvIdTypeConst ? llvm::dyn_cast_or_null<llvm::Constant>(init->llvmValue)
                                                           : nullptr;
        if (!initialiser || initialiser->getType() != valueType)
            return failNull<llvm::GlobalVariable>("initialiser is not a made constant of the variable's type");
    }
    // The decoration test comes first in the condition, so the 0 that `builtin` starts with is
    // never compared for a variable without a BuiltIn.
    u32 space = kNoAddressSpace;
    u32 builtin = 0;
    // The entry function computes these builtins itself into private variables.
    if (getDecoration(var->decorations, spv::Decoration::BuiltIn, &builtin) &&
        (builtin == u32(spv::BuiltIn::FragCoord) || builtin == u32(spv::BuiltIn::FrontFacing) ||
         builtin == u32(spv::BuiltIn::WorkgroupId) || builtin == u32(spv::BuiltIn::LocalInvocationId) ||
         builtin == u32(spv::BuiltIn::GlobalInvocationId) || builtin == u32(spv::BuiltIn::LocalInvocationIndex)))
        space = VDXGEN_ADDRESS_SPACE_PRIVATE;
    else
        space = getAddressSpace(var);
    // getAddressSpace has already recorded the failure. An unassigned space is a different value
    // and passes.
    if (space == kNoAddressSpace)
        return nullptr;
    // Given the module, the constructor adds the global to it, and the module owns it from then
    // on. The last argument marks it as externally initialised, so LLVM may not assume that the
    // initialiser is still its value when the shader starts.
    auto* global = new llvm::GlobalVariable(*llvmModule.get(), valueType, isConstant, llvm::GlobalValue::ExternalLinkage,
                                            initialiser, var->mangledName(), nullptr,
                                            llvm::GlobalValue::NotThreadLocal, space, true);
    var->llvmValue = global;
    return global;
}
