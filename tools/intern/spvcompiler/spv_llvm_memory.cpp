// SpvModule lowering: loads, stores and memory copies with their three memory forms (booleans
// as 32-bit words in uniform and buffer memory, matrices in padded or over-aligned column
// records, row-major matrices stored transposed), and the calls: builtin functions of the GPU
// target (by mangled or fixed name), target operations, intrinsics, calls of the module's own
// functions, and the small value instructions (undef, copy, PHI) and driver constants.
//
// Every declaration is looked up by name and its type compared; a name already declared with
// another type fails the compile instead of being cast.
//
// May call: SpvModule (types, mangling), the target operation table, LLVM IR.
#include "spv_llvm.h"

#include "vlt/target_operations.h"

#include <llvm/IR/Intrinsics.h>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// ---------------------------------------------------------------------------------------------
// Loads and stores

llvm::Value* SpvModule::emitLoad(llvm::Value* pointer, const std::string& name, llvm::BasicBlock* block)
{
    // A null type means `pointer` is no pointer. The other two tests keep function types and
    // opaque structs away from CreateLoad, which needs a sized first-class type to build a valid
    // instruction.
    llvm::Type* type = pointee(pointer);
    if (!type || !type->isFirstClassType() || !type->isSized())
        return failNull("load through something that is not a pointer to loadable data");
    return Builder(block).CreateLoad(type, pointer, name);
}

// Loads the words first and then compares each lane with zero, so any nonzero word reads as true:
// <2, 0, 1> becomes <true, false, true>. The memory type must be i32 or an i32 vector with as many
// lanes as the bool result, and it must lie in uniform or buffer memory.
llvm::Value* SpvModule::emitLoadIntToBool(llvm::Value* pointer, llvm::Type* resultType, const std::string& name,
                                          llvm::BasicBlock* block)
{
    llvm::Type* memory = pointee(pointer);
    // getPointerAddressSpace is valid on pointer types only, so it is asked only after pointee has
    // found a type.
    const u32 space = memory ? pointer->getType()->getPointerAddressSpace() : kNoAddressSpace;
    if ((space != VDXGEN_ADDRESS_SPACE_UNIFORM && space != VDXGEN_ADDRESS_SPACE_BUFFER) ||
        !isI32OrI32Vector(memory) || !isBoolOrBoolVector(resultType) || laneCount(memory) != laneCount(resultType))
        return failNull("bool load from memory that does not hold bools as words");
    llvm::Value* word = emitLoad(pointer, "", block);
    if (!word)
        return nullptr;
    // The null value of a vector type is a zero vector, so this one compare serves scalars and
    // vectors alike.
    return Builder(block).CreateICmpNE(word, llvm::Constant::getNullValue(memory), name);
}

// The stored vectors of a matrix struct and their type; null when `type` is not a matrix struct.
static llvm::ArrayType* matrixVectors(const SpvModule& m, llvm::Type* type, llvm::Type** vector)
{
    // A matrix struct holds an array in field 0, and each array element is itself a struct with
    // the vector in its field 0. Hence the index path {0, c, 0} used throughout for vector c.
    // `*vector` is left untouched when null is returned, so callers test the returned array before
    // they compare vector types.
    if (!m.isMatrixStructType(type))
        return nullptr;
    auto* array = llvm::cast<llvm::ArrayType>(llvm::cast<llvm::StructType>(type)->getElementType(0));
    *vector = llvm::cast<llvm::StructType>(array->getElementType())->getElementType(0);
    return array;
}

// A matrix moved column by column into a matrix struct of other padding (same columns).
static llvm::Value* copyMatrixColumns(llvm::Value* matrix, llvm::Type* target, const std::string& name,
                                      llvm::BasicBlock* block)
{
    Builder b(block);
    // The count comes from the target alone. Both callers compare it with the source matrix first,
    // since an extract past the source's last column would be invalid IR.
    const unsigned columns =
        llvm::cast<llvm::ArrayType>(llvm::cast<llvm::StructType>(target)->getElementType(0))->getNumElements();
    // Starting from undef leaves the padding fields of the target undefined; only the vectors at
    // {0, c, 0} are filled in. The name goes to the last insert, because that value is the
    // finished matrix.
    llvm::Value* copy = llvm::UndefValue::get(target);
    for (unsigned c = 0; c < columns; ++c) {
        llvm::Value* column = b.CreateExtractValue(matrix, {0u, c, 0u});
        copy = b.CreateInsertValue(copy, column, {0u, c, 0u}, c + 1 == columns ? name : "");
    }
    return copy;
}

// Row r of a matrix given by its columns: component r of each column, in column order.
static llvm::Value* storedRow(Builder& b, const std::vector<llvm::Value*>& columns, u32 r, llvm::Type* rowType)
{
    // `rowType` needs one lane for each column. With three columns of two components and r = 1,
    // the row is <c0[1], c1[1], c2[1]>.
    llvm::Value* row = llvm::UndefValue::get(rowType);
    for (u32 c = 0; c < columns.size(); ++c)
        row = b.CreateInsertElement(row, b.CreateExtractElement(columns[c], i32(b.getContext(), r)),
                                    i32(b.getContext(), c));
    return row;
}

// Picks one of three ways: a row-major matrix is loaded and transposed, a memory type equal to the
// register type is loaded directly, and a form that differs only in padding is loaded whole and
// rebuilt column by column.
llvm::Value* SpvModule::emitLoadMatrix(llvm::Value* pointer, Id pointerId, llvm::Type* resultType,
                                       const std::string& name, llvm::BasicBlock* block)
{
    // The lookup can itself fail the compile, so its answer is used only after failed() has been
    // checked.
    const bool rowMajor = isRowMajorMatrixRef(pointerId);
    if (failed())
        return nullptr;
    if (rowMajor)
        return emitLoadRowMajorMatrix(pointer, pointerId, resultType, name, block);
    llvm::Type* memory = pointee(pointer);
    // LLVM uniques types within a context, so comparing the pointers compares the types.
    if (memory && memory == resultType)
        return emitLoad(pointer, name, block);
    // The memory form is a padded or over-aligned variant: columns are moved one by one.
    if (!isMatrixStructType(resultType) || !isMatrixStructType(memory))
        return failNull("matrix load of something that is not a matrix");
    auto* registerColumns = llvm::cast<llvm::ArrayType>(llvm::cast<llvm::StructType>(resultType)->getElementType(0));
    auto* memoryColumns = llvm::cast<llvm::ArrayType>(llvm::cast<llvm::StructType>(memory)->getElementType(0));
    const unsigned columns = static_cast<unsigned>(registerColumns->getNumElements());
    // Only the padding around the vectors may differ. The column count and the vector type have to
    // match exactly, as copyMatrixColumns moves the vectors without converting them.
    if (memoryColumns->getNumElements() != columns ||
        llvm::cast<llvm::StructType>(memoryColumns->getElementType())->getElementType(0) !=
            llvm::cast<llvm::StructType>(registerColumns->getElementType())->getElementType(0))
        return failNull("matrix load between matrices of different shapes");
    llvm::Value* stored = emitLoad(pointer, "", block);
    return stored ? copyMatrixColumns(stored, resultType, name, block) : nullptr;
}

llvm::Value* SpvModule::emitLoadRowMajorMatrix(llvm::Value* pointer, Id pointerId, llvm::Type* resultType,
                                               const std::string& name, llvm::BasicBlock* block)
{
    // This is the type id of the pointer, not of the matrix. It serves only to build the mangled
    // name, while the argument passed is the loaded value. emitConvertForm also hands over a
    // pointer type for its transpose call.
    Id typeId = getTypeId(getSpvDataForID(pointerId));
    llvm::Value* stored = emitLoad(pointer, "", block);
    if (!stored)
        return nullptr;
    return emitBuiltInCall("transpose", {stored}, {typeId}, resultType, name, block, false, false, false);
}

// A column of a row-major matrix is not contiguous, because its components lie in different stored
// rows. The address is therefore a vector of pointers, one for each component, and the column is
// gathered with one scalar load per lane.
llvm::Value* SpvModule::emitLoadRowMajorMatrixColumn(llvm::Value* pointers, llvm::Type* resultType,
                                                     const std::string& name, llvm::BasicBlock* block)
{
    auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(pointers->getType());
    auto* result = llvm::dyn_cast_or_null<llvm::FixedVectorType>(resultType);
    // pointee takes a value rather than a type, so an undef of the pointer type is made just to
    // ask what it points to. Once this test passes, the emitLoad calls below cannot fail: the
    // pointee equals a vector's element type, which is loadable.
    if (!vector || !vector->getElementType()->isPointerTy() || !result ||
        result->getNumElements() != vector->getNumElements() ||
        pointee(llvm::UndefValue::get(vector->getElementType())) != result->getElementType())
        return failNull("column load through something that is not a vector of component pointers");
    Builder b(block);
    llvm::Value* column = llvm::UndefValue::get(result);
    const unsigned lanes = vector->getNumElements();
    for (unsigned i = 0; i < lanes; ++i) {
        llvm::Value* pointer = b.CreateExtractElement(pointers, i32(b.getContext(), i));
        llvm::Value* component = emitLoad(pointer, "", block);
        column = b.CreateInsertElement(column, component, i32(b.getContext(), i), i + 1 == lanes ? name : "");
    }
    return column;
}

llvm::Value* SpvModule::emitStore(llvm::Value* pointer, llvm::Value* value, llvm::BasicBlock* block)
{
    // No conversion happens here. A bool or matrix whose memory form differs from its register
    // form has to go through emitStoreBoolToInt or emitStoreMatrix, otherwise the type comparison
    // fails the compile.
    llvm::Type* type = pointee(pointer);
    if (!type || !value || value->getType() != type)
        return failNull("store of a value whose type is not the pointer's element type");
    return Builder(block).CreateStore(value, pointer);
}

// Writes true as 1 and false as 0, lane by lane, which emitLoadIntToBool reads back unchanged.
// Only buffer memory is accepted as the target, whereas the load also takes uniform memory.
llvm::Value* SpvModule::emitStoreBoolToInt(llvm::Value* pointer, llvm::Value* value, llvm::BasicBlock* block)
{
    llvm::Type* memory = pointee(pointer);
    if (!memory || pointer->getType()->getPointerAddressSpace() != VDXGEN_ADDRESS_SPACE_BUFFER ||
        !isI32OrI32Vector(memory) || !isBoolOrBoolVector(value->getType()) ||
        laneCount(memory) != laneCount(value->getType()))
        return failNull("bool store to memory that does not hold bools as words");
    Builder b(block);
    // For a vector type ConstantInt::get returns a splat, so <true, false> is stored as <1, 0>
    // with a single select.
    llvm::Value* word = b.CreateSelect(value, llvm::ConstantInt::get(memory, 1), llvm::ConstantInt::get(memory, 0));
    return emitStore(pointer, word, block);
}

// Sends a row-major target to emitStoreRowMajorMatrix and writes other matrices one column at a
// time. Both ids are needed besides the LLVM values, because row-major layout and the column count
// are read from the SPIR-V side.
llvm::Value* SpvModule::emitStoreMatrix(Id pointerId, llvm::Value* pointer, Id valueId, llvm::Value* value,
                                        llvm::BasicBlock* block)
{
    const SpvIdData* data = getSpvDataForID(pointerId);
    if (!data || (data->type != SpvIdTypeVar && data->type != SpvIdTypeArg && data->type != SpvIdTypeInstResult))
        return failNull("matrix store through something that is not a variable, parameter or result");
    // Only instruction results are asked for row-major layout; variables and parameters take the
    // column path directly. The failed() test after this catches an error raised by the question
    // itself.
    if (data->type == SpvIdTypeInstResult && isRowMajorMatrixRef(pointerId))
        return emitStoreRowMajorMatrix(pointer, valueId, value, block);
    if (failed())
        return nullptr;
    const SpvIdData* type = getSpvDataForID(getTypeId(getSpvDataForID(valueId)));
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassMatrix)
        return failNull("matrix store of something that is not a matrix");
    llvm::Type* memoryVector = nullptr;
    llvm::Type* registerVector = nullptr;
    llvm::ArrayType* memory = matrixVectors(*this, pointee(pointer), &memoryVector);
    llvm::ArrayType* registers = matrixVectors(*this, value->getType(), &registerVector);
    // The column count comes from the SPIR-V type. The LLVM arrays may be longer, but not shorter,
    // and elements past this count are neither read nor written.
    const u32 columns = type->typeDef().size;
    if (!memory || !registers || memoryVector != registerVector || memory->getNumElements() < columns ||
        registers->getNumElements() < columns)
        return failNull("matrix store between matrices of different shapes");
    // Column by column: only the vectors are written, the padding between them is left alone.
    Builder b(block);
    llvm::Value* store = nullptr;
    for (u32 c = 0; c < columns; ++c) {
        llvm::Value* column = b.CreateExtractValue(value, {0u, c, 0u});
        // The first zero steps over the pointer itself, the second selects the array in the matrix
        // struct, c selects the column record, and the last zero selects the vector within that
        // record.
        llvm::Value* address = b.CreateGEP(pointee(pointer), pointer,
                                           {b.getInt32(0), b.getInt32(0), b.getInt32(c), b.getInt32(0)});
        store = b.CreateStore(column, address);
    }
    // Several stores are emitted but only the last is returned; it tells the caller that the whole
    // write was emitted.
    return store;
}

// Transposes while storing: the columns are taken out of the register value, regrouped into rows,
// and each row is written as one vector. A matrix of 2 columns and 3 rows thus becomes three
// stores of two-lane vectors.
llvm::Value* SpvModule::emitStoreRowMajorMatrix(llvm::Value* pointer, Id valueId, llvm::Value* value,
                                                llvm::BasicBlock* block)
{
    Id typeId = getTypeId(getSpvDataForID(valueId));
    const SpvIdData* type = getSpvDataForID(typeId);
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassMatrix)
        return failNull("matrix store of something that is not a matrix");
    const u32 columns = getMatrixColumns(typeId), rows = getMatrixRows(typeId);
    llvm::Type* component = getLLVMType(getMatrixComponentTypeId(typeId));
    // Checked before the row vector type is built, since FixedVectorType::get needs a real
    // component type and the size lookups above may have failed.
    if (failed() || !component)
        return nullptr;
    llvm::Type* storedVector = nullptr;
    llvm::Type* registerVector = nullptr;
    llvm::ArrayType* stored = matrixVectors(*this, pointee(pointer), &storedVector);
    llvm::ArrayType* registers = matrixVectors(*this, value->getType(), &registerVector);
    llvm::Type* rowType = llvm::FixedVectorType::get(component, columns);
    // The stored vector must be exactly one row wide, that is `columns` lanes. The arrays and the
    // register vector may be larger than needed, because only the first `rows` and `columns`
    // entries are used.
    if (!stored || !registers || storedVector != rowType || stored->getNumElements() < rows ||
        registers->getNumElements() < columns || laneCount(registerVector) < rows)
        return failNull("row-major matrix store between matrices of different shapes");
    Builder b(block);
    std::vector<llvm::Value*> column(columns);
    for (u32 c = 0; c < columns; ++c)
        column[c] = b.CreateExtractValue(value, {0u, c, 0u});
    llvm::Value* store = nullptr;
    for (u32 r = 0; r < rows; ++r) {
        llvm::Value* row = storedRow(b, column, r, rowType);
        // Index r selects a stored row here, where emitStoreMatrix uses the same position for a
        // column.
        llvm::Value* address = b.CreateGEP(pointee(pointer), pointer,
                                           {b.getInt32(0), b.getInt32(0), b.getInt32(r), b.getInt32(0)});
        store = b.CreateStore(row, address);
    }
    return store;
}

llvm::Value* SpvModule::emitStoreRowMajorMatrixColumn(llvm::Value* pointers, llvm::Value* value,
                                                      llvm::BasicBlock* block)
{
    auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(pointers->getType());
    auto* values = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
    // Lane i of `value` goes through pointer i, so the lane counts have to agree and the pointee
    // has to equal the component type. The stores are scattered, the reverse of the gathering in
    // emitLoadRowMajorMatrixColumn.
    if (!vector || !vector->getElementType()->isPointerTy() || !values ||
        values->getNumElements() != vector->getNumElements() ||
        pointee(llvm::UndefValue::get(vector->getElementType())) != values->getElementType())
        return failNull("column store through something that is not a vector of component pointers");
    Builder b(block);
    llvm::Value* store = nullptr;
    for (unsigned i = 0; i < vector->getNumElements(); ++i) {
        llvm::Value* pointer = b.CreateExtractElement(pointers, i32(b.getContext(), i));
        store = b.CreateStore(b.CreateExtractElement(value, i32(b.getContext(), i)), pointer);
    }
    return store;
}

// Copies by one load and one store of the target's element type. Unlike emitConvertForm, it does
// not move members between layouts.
llvm::Value* SpvModule::emitCopyObjectMemory(llvm::Value* target, llvm::Value* source, llvm::BasicBlock* block)
{
    llvm::Type* type = pointee(target);
    if (!type || !pointee(source))
        return failNull("memory copy between things that are not pointers");
    Builder b(block);
    // When the element types differ, the source pointer is cast to the target's type and the bytes
    // are read under that type. The source's address space is kept, as a pointer cast must not
    // silently change which memory is addressed.
    if (pointee(source) != type)
        source = b.CreatePointerCast(source, llvm::PointerType::get(type, source->getType()->getPointerAddressSpace()));
    llvm::Value* value = emitLoad(source, "", block);
    return value ? emitStore(target, value, block) : nullptr;
}

// A variable carries its own storage class; for other ids it is read from their pointer type.
bool SpvModule::pointerIsToSharedData(Id id)
{
    const SpvIdData* data = getSpvDataForID(id);
    spv::StorageClass storage;
    if (data && data->type == SpvIdTypeVar) {
        storage = data->varDef().storage;
    } else {
        const SpvIdData* type = getSpvDataForID(getTypeId(data));
        if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassPointer)
            return fail("storage class of something that is not a pointer");
        storage = type->typeDef().storage;
    }
    switch (storage) {
    case spv::StorageClass::Input:
    case spv::StorageClass::Output:
    case spv::StorageClass::Private:
    case spv::StorageClass::Function:
        return false;
    // Everything outside the four classes above counts as shared, so a storage class that is not
    // listed gets the cautious answer.
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Memory and register forms

SpvModule::Id SpvModule::getMemoryTypeId(Id pointerId)
{
    // For a variable, the type id recorded with it is returned as it stands. For other ids the
    // pointer type has to be unwrapped to what it points to. The result is 0 when no pointee type
    // can be found, so callers need to test for it.
    const SpvIdData* data = getSpvDataForID(pointerId);
    if (data && data->type == SpvIdTypeVar)
        return getTypeId(data);
    // A chain reaches the member types its base holds, which may be memory forms its own result
    // type does not show.
    if (data && data->type == SpvIdTypeInstResult) {
        const SpvInst* def = getDefiningInst(pointerId);
        // Only these two chain opcodes are followed back to their base. Other instruction results
        // fall through to the pointee of their declared type.
        if (def && (def->opCode == spv::Op::OpAccessChain || def->opCode == spv::Op::OpInBoundsAccessChain) &&
            !def->operands.empty())
            return getTypeForAccessChain(def->operands.data(), static_cast<u32>(def->operands.size()));
    }
    const SpvIdData* type = getSpvDataForID(getTypeId(data));
    return type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassPointer &&
                   !type->typeDef().subTypeId.empty()
               ? type->typeDef().subTypeId[0]
               : 0;
}

// Walks a composite index path one literal at a time. For a struct of a float and a matrix, the
// path {1, 2} first selects the matrix type and then its column type. An empty path returns
// `typeId` itself, and a path that leaves the type fails the compile and returns 0.
SpvModule::Id SpvModule::getSpvTypeAtLiterals(Id typeId, const u32* literals, u32 count)
{
    for (u32 i = 0; i < count && typeId; ++i) {
        const SpvIdData* data = getSpvDataForID(typeId);
        if (!data || data->type != SpvIdTypeType || data->typeDef().subTypeId.empty()) {
            fail("composite index path leaves its type");
            return 0;
        }
        const SpvTypeDesc& t = data->typeDef();
        if (t.type == SpvTypeClassStruct) {
            // Only structs are bounds-checked, because the literal chooses among different member
            // types here. In vectors, matrices and arrays each element has the same type, so the
            // literal's value does not affect the result.
            if (literals[i] >= t.subTypeId.size()) {
                fail("composite index past the last member");
                return 0;
            }
            typeId = t.subTypeId[literals[i]];
        } else if (t.type == SpvTypeClassVector || t.type == SpvTypeClassMatrix || t.type == SpvTypeClassArray ||
                   t.type == SpvTypeClassRuntimeArray) {
            typeId = t.subTypeId[0];
        } else {
            fail("composite index path leaves its type");
            return 0;
        }
    }
    return typeId;
}

// Decides whether emitConvertForm has work to do. Arrays are peeled off both types in step until a
// matrix or struct pair is reached: an array of row-major matrices against an array of
// column-major ones takes one step down and then answers true. Identical ids, scalars, vectors and
// mismatched kinds answer false, and the value is then passed on unchanged.
bool SpvModule::formsDiffer(Id from, Id to)
{
    // The depth limit ends the walk even if the element types are nested beyond it; the answer is
    // then false.
    for (u32 depth = 0; from != to && depth <= kMaxTypeDepth; ++depth) {
        const SpvIdData* f = getSpvDataForID(from);
        const SpvIdData* t = getSpvDataForID(to);
        if (!f || !t || f->type != SpvIdTypeType || t->type != SpvIdTypeType)
            return false;
        const SpvTypeDesc& ft = f->typeDef();
        const SpvTypeDesc& tt = t->typeDef();
        if (ft.type == SpvTypeClassMatrix && tt.type == SpvTypeClassMatrix)
            return typeIsRowMajorMatrix(from) != typeIsRowMajorMatrix(to) || getLLVMType(from) != getLLVMType(to);
        // Two struct types of the same members (an interface variable's, laid out again, and its
        // values') are two LLVM types whatever their layouts.
        if (ft.type == SpvTypeClassStruct && tt.type == SpvTypeClassStruct)
            return ft.subTypeId.size() == tt.subTypeId.size();
        // Array lengths are not compared here. emitConvertForm does that and fails the compile
        // when they differ.
        const bool arrays = (ft.type == SpvTypeClassArray || ft.type == SpvTypeClassRuntimeArray) &&
                            ft.type == tt.type && !ft.subTypeId.empty() && !tt.subTypeId.empty();
        if (!arrays)
            return false;
        from = ft.subTypeId[0];
        to = tt.subTypeId[0];
    }
    return false;
}

// Rebuilds a value of type `from` as a value of type `to`. Matrices are transposed or have their
// padding changed, while structs and arrays are taken apart and put together again part by part.
llvm::Value* SpvModule::emitConvertForm(llvm::Value* value, Id from, Id to, const std::string& name,
                                        llvm::BasicBlock* block)
{
    // A null value passes straight through, so the caller can chain this after a step that may
    // have failed. A true answer from formsDiffer also proves that both ids are types of the same
    // kind, which is why the lookups below go unchecked and testing `ft` alone is enough.
    if (!value || !formsDiffer(from, to))
        return value;
    const SpvTypeDesc& ft = getSpvDataForID(from)->typeDef();
    const SpvTypeDesc& tt = getSpvDataForID(to)->typeDef();
    llvm::Type* target = getLLVMType(to);
    if (!target)
        return nullptr;
    if (ft.type == SpvTypeClassMatrix) {
        if (typeIsRowMajorMatrix(from) && typeIsRowMajorMatrix(to))
            return failNull("move between two row-major matrix forms");
        if (typeIsRowMajorMatrix(from)) {
            // Stored rows become the register matrix through the target's transpose, called as a
            // load of such a matrix calls it.
            Id stored = getPointerType(from, spv::StorageClass::Uniform);
            // The pointer type is needed for the mangled name only; the matrix is passed by value.
            return stored ? emitBuiltInCall("transpose", {value}, {stored}, target, name, block, false, false, false)
                          : nullptr;
        }
        llvm::Type* registerVector = nullptr;
        llvm::Type* memoryVector = nullptr;
        llvm::ArrayType* columns = matrixVectors(*this, value->getType(), &registerVector);
        llvm::ArrayType* stored = matrixVectors(*this, target, &memoryVector);
        if (!columns || !stored)
            return failNull("form move of something that is not a matrix");
        // From register form to row-major form the rows are built in place, without the transpose
        // builtin. A matrix of 4 columns with 3 components each becomes 3 stored vectors of 4
        // lanes.
        if (typeIsRowMajorMatrix(to)) {
            const u32 rows = laneCount(registerVector);
            const u32 count = static_cast<u32>(columns->getNumElements());
            // The shapes must match exactly here, where emitStoreRowMajorMatrix lets the arrays be
            // longer: the result is a complete value, and a stored row not filled in would stay
            // undefined.
            if (stored->getNumElements() != rows || laneCount(memoryVector) != count ||
                memoryVector->getScalarType() != registerVector->getScalarType())
                return failNull("row-major form of a matrix of another shape");
            Builder b(block);
            std::vector<llvm::Value*> column(count);
            for (u32 c = 0; c < count; ++c)
                column[c] = b.CreateExtractValue(value, {0u, c, 0u});
            llvm::Value* matrix = llvm::UndefValue::get(target);
            for (u32 r = 0; r < rows; ++r)
                matrix = b.CreateInsertValue(matrix, storedRow(b, column, r, memoryVector), {0u, r, 0u},
                                             r + 1 == rows ? name : "");
            return matrix;
        }
        // Both forms are column-major at this point, so only the padding can differ and the
        // vectors move over unchanged.
        if (columns->getNumElements() != stored->getNumElements() || registerVector != memoryVector)
            return failNull("form move between matrices of different shapes");
        return copyMatrixColumns(value, target, name, block);
    }
    // Aggregates part by part, each from its place in the one form into its place in the other:
    // a struct's members (its two types' fields may lie apart), an array's elements (matrices or
    // structs). What moves is bounded by the words of the target type.
    const bool structs = ft.type == SpvTypeClassStruct;
    // For structs `parts` is the member count, which formsDiffer has already found equal on both
    // sides. For arrays getArraySize overwrites it with the length, and the LLVM array must have
    // that same length. The isa test has to come before getArrayNumElements, which is valid for
    // array types only.
    u32 parts = static_cast<u32>(ft.subTypeId.size()), toLength = 0;
    if (!structs && (!getArraySize(from, &parts) || !getArraySize(to, &toLength) || parts != toLength ||
                     !llvm::isa<llvm::ArrayType>(target) || parts != target->getArrayNumElements()))
        return failNull("form move between arrays of different shapes");
    // Tested before any part is moved, because each part costs instructions of its own and a long
    // array would otherwise swell the block.
    if (parts > kMaxFormElements || getSpvTypeBasicMachineUnits(to) > kMaxFormWords)
        return failNull("aggregate too large to move between forms");
    llvm::Value* result = llvm::UndefValue::get(target);
    for (u32 i = 0; i < parts && result && !failed(); ++i) {
        // A struct has a type for each member, while an array has a single element type at index
        // 0, whatever i is.
        const Id fromPart = ft.subTypeId[structs ? i : 0], toPart = tt.subTypeId[structs ? i : 0];
        // Opaque members are not moved, and their place in the result stays undef.
        if (structs && typeIsOpaque(fromPart))
            continue;
        // `&i` serves as an index path of length one, so the same calls reach a struct member or
        // an array element. The part is requested in its target form straight away.
        llvm::Value* part =
            emitCompositeExtractOfType(value, from, 1, &i, toPart, getLLVMType(toPart), "", block);
        result = part ? emitCompositeInsertOfType(part, toPart, result, to, 1, &i, i + 1 == parts ? name : "", block)
                      : nullptr;
    }
    return failed() ? nullptr : result;
}

// ---------------------------------------------------------------------------------------------
// Calls

// The call of `function` with the arguments, or null when they do not fit its parameters.
static llvm::Value* callWithChecks(llvm::Function* function, const std::vector<llvm::Value*>& args,
                                   const std::string& name, llvm::BasicBlock* block)
{
    // Returns null without reporting a failure, so that each caller can word its own message. The
    // check is needed because CreateCall merely asserts that the arguments match.
    llvm::FunctionType* type = function->getFunctionType();
    if (type->getNumParams() != args.size())
        return nullptr;
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i] || args[i]->getType() != type->getParamType(static_cast<unsigned>(i)))
            return nullptr;
    // A void result must not be given a name in LLVM, so the name is dropped for such calls.
    return Builder(block).CreateCall(type, function, args, type->getReturnType()->isVoidTy() ? "" : name);
}

// Declares the builtin on first use and calls it. The function type is derived from the actual
// arguments, so a later call under the same name with other LLVM types fails instead of reaching a
// declaration that does not fit. `argTypes` matters only for mangling and is ignored when
// `unmangled` is set.
llvm::Value* SpvModule::emitBuiltInCall(const char* builtin, const std::vector<llvm::Value*>& args,
                                        const std::vector<Id>& argTypes, llvm::Type* resultType,
                                        const std::string& name, llvm::BasicBlock* block, bool noReturn,
                                        bool noDuplicate, bool unmangled)
{
    std::string function = unmangled ? std::string(builtin) : getMangledFunctionName(builtin, argTypes, true);
    if (failed())
        return nullptr;
    if (!resultType || !llvm::FunctionType::isValidReturnType(resultType))
        return failNull("builtin call of a result type that cannot be returned");
    std::vector<llvm::Type*> params;
    for (llvm::Value* arg : args) {
        if (!arg || !llvm::FunctionType::isValidArgumentType(arg->getType()))
            return failNull("builtin call of an argument that cannot be passed");
        params.push_back(arg->getType());
    }
    llvm::FunctionType* type = llvm::FunctionType::get(resultType, params, false);
    llvm::Function* declaration = llvmModule->getFunction(function);
    // Function types are uniqued too, so this pointer comparison covers the result and all the
    // parameters.
    if (declaration && declaration->getFunctionType() != type)
        return failNull("builtin already declared with another type");
    if (!declaration) {
        // getFunction finds functions only. If a global variable held the name, Function::Create
        // would quietly add a suffix, and the call would go to a symbol that nobody defines.
        if (llvmModule->getNamedValue(function))
            return failNull("builtin name taken by something that is not a function");
        declaration = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, function, llvmModule.get());
    }
    // The attributes are put on the declaration, not on the call, so they hold for every call of
    // this function in the module, including those emitted earlier without the flag. NoDuplicate
    // keeps optimisation passes from cloning the calls.
    if (noReturn)
        declaration->addFnAttr(llvm::Attribute::NoReturn);
    if (noDuplicate)
        declaration->addFnAttr(llvm::Attribute::NoDuplicate);
    return callWithChecks(declaration, args, name, block);
}

llvm::Value* SpvModule::emitFunctionCall(llvm::Value* callee, llvm::Type* resultType, u32 count,
                                         llvm::Value* const* args, const std::string& name, llvm::BasicBlock* block)
{
    // Only direct calls are possible: the callee must be a Function, and a null callee ends in the
    // same failure as a wrong one.
    auto* function = llvm::dyn_cast_or_null<llvm::Function>(callee);
    if (!function || function->getReturnType() != resultType)
        return failNull("call of something that is not a function of the result type");
    llvm::Value* call = callWithChecks(function, std::vector<llvm::Value*>(args, args + count), name, block);
    return call ? call : failNull("call arguments differ from the function's parameters");
}

llvm::Value* SpvModule::emitIntrinsic(llvm::Intrinsic::ID intrinsic, const std::vector<llvm::Type*>& overloads,
                                      const std::vector<llvm::Value*>& args, const std::string& name,
                                      llvm::BasicBlock* block)
{
    // `overloads` lists the types that an overloaded intrinsic is instantiated for, as in {float}
    // for llvm.fabs.f32. getDeclaration returns the existing declaration or adds it to the module.
    llvm::Function* declaration = llvm::Intrinsic::getDeclaration(llvmModule.get(), intrinsic, overloads);
    llvm::Value* call = declaration ? callWithChecks(declaration, args, name, block) : nullptr;
    return call ? call : failNull("intrinsic arguments differ from its parameters");
}

llvm::Value* SpvModule::emitTargetOperation(VLTTargetOp op, const std::vector<llvm::Type*>& overloads,
                                            const std::vector<llvm::Value*>& args, const std::string& name,
                                            llvm::BasicBlock* block)
{
    // The lookup result is not tested here, since the overload below turns a null declaration into
    // a compile failure.
    return emitTargetOperation(VLTGetTargetOpDeclaration(*llvmModule.get(), op, overloads), args, name, block);
}

llvm::Value* SpvModule::emitTargetOperation(llvm::Function* declaration, const std::vector<llvm::Value*>& args,
                                            const std::string& name, llvm::BasicBlock* block)
{
    if (!declaration)
        return failNull("target operation not available for these types");
    llvm::Value* call = callWithChecks(declaration, args, name, block);
    return call ? call : failNull("target operation arguments differ from its parameters");
}

// ---------------------------------------------------------------------------------------------
// Value instructions and driver constants

llvm::Value* SpvModule::emitCopyObject(llvm::Value* value, const std::string& name, llvm::BasicBlock* block)
{
    if (!value || !value->getType()->isFirstClassType() || value->getType()->isVoidTy())
        return failNull("copy of something that is not a value");
    Builder b(block);
    // LLVM has no copy instruction, so a select on constant true takes its place. The undef arm
    // cannot be chosen and only supplies an operand of the right type.
    return b.CreateSelect(b.getTrue(), value, llvm::UndefValue::get(value->getType()), name);
}

llvm::Value* SpvModule::emitUndefInst(llvm::Type* type, const std::string& name, llvm::BasicBlock* block)
{
    if (!type)
        return failNull("undefined value without a type");
    return emitCopyObject(llvm::UndefValue::get(type), name, block);
}

// Creates the PHI without incoming values and records it with its instruction in `phis`. Values
// from blocks not yet lowered, such as a loop's back edge, may not exist at this point, so the
// incoming pairs have to be added afterwards. PHIs must also stand at the head of their block, so
// this call has to precede other instructions there.
llvm::Value* SpvModule::emitPHIInst(const std::vector<llvm::Value*>& operands, llvm::Type* type,
                                    const std::string& name, llvm::BasicBlock* block, SpvInst* inst,
                                    std::vector<PhiInfo>& phis)
{
    if (!type || !type->isFirstClassType() || type->isVoidTy())
        return failNull("PHI of a type without values");
    // Operands come in pairs of value and parent block, so four operands reserve room for two
    // incoming edges. The number is only a size hint.
    llvm::PHINode* phi = Builder(block).CreatePHI(type, static_cast<unsigned>(operands.size() / 2), name);
    phis.push_back({inst, phi});
    return phi;
}

// Equal constants share one slot: adding A, B and A again returns 0, 1 and 0. New entries go to
// the end, so indices already handed out stay valid; reordering or erasing entries would break
// them.
u32 SpvModule::findOrAddDriverConstant(const DriverConstant& constant)
{
    for (size_t i = 0; i < driverConstants.size(); ++i)
        if (driverConstants[i] == constant)
            return static_cast<u32>(i);
    driverConstants.push_back(constant);
    return static_cast<u32>(driverConstants.size() - 1);
}

llvm::Value* SpvModule::loadDriverInitializedConstant(llvm::Value* index, const std::string& name,
                                                      llvm::BasicBlock* block)
{
    // Constant buffer 15 holds the constants the driver initialises.
    llvm::Type* i32Type = llvm::Type::getInt32Ty(llvmModule->getContext());
    if (!index || index->getType() != i32Type)
        return failNull("driver constant index is not an i32");
    // The name still goes through mangling, with an empty type list, while the declared signature
    // comes from the arguments: two i32 in, one i32 out.
    return emitBuiltInCall("__VLT_ConstBufferLoad", {i32(llvmModule->getContext(), 15), index}, {}, i32Type, name,
                           block, false, false, false);
}
