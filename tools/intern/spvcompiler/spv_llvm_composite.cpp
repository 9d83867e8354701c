// SpvModule lowering: vectors and composites, and the access chains that address their parts.
//
// The LLVM types are padded (array elements and matrix columns sit in wrapper structs, structs
// carry padding fields, a matrix is a struct around its column array), so a SPIR-V index path
// is translated into an LLVM one: a matrix column c becomes {0, c, 0}, an array element i
// {i, 0}, a struct member m its field. Vector lanes chosen by a value go through memory, and a
// chain that ends on a vector component addresses it as a field of an array of one-field
// structs, never by indexing into the vector type. A vector field laid out as the array of its
// components (a narrow vector) is a vector again wherever a chain or an extract ends on it.
//
// May call: SpvModule (the type records of the lowering), LLVM IR.
#include "spv_llvm.h"

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

// ---------------------------------------------------------------------------------------------
// Index translation

namespace {

// One SPIR-V index into an LLVM type: a matrix is entered through its column array first, a
// struct member becomes its field, and an array element is unwrapped from its element struct.
struct IndexStep {
    // Set when the type entered is a matrix struct. The index then applies to the column array,
    // which is field 0 of that struct, so column 2 gives 0, 2 and, if the element is wrapped, a
    // trailing 0.
    bool matrix = false;  // a 0 goes before the index
    bool member = false;  // the index is replaced by `field`
    // Meaningful only with `member` set. It is the LLVM field number, which can differ from the
    // SPIR-V member number because padding takes up fields of its own.
    uint64_t field = 0;
    bool wrapped = false; // a 0 goes after the index
    // The type the next index applies to, already past the wrapper when `wrapped` is set. It stays
    // null when the step fails.
    llvm::Type* reached = nullptr;
    // Non-null marks a failed step. It points to a string literal, so nothing has to free it, and
    // the callers hand it to failNull before they read the other fields.
    const char* error = nullptr;
};

// `known` says whether the index is a number (`number`); `bounded` checks array and vector
// indices against their lengths too.
IndexStep indexStep(const SpvModule& m, llvm::Type* t, bool known, uint64_t number, bool bounded)
{
    IndexStep step;
    // This test has to come before the struct test: a matrix is a struct too, and its column index
    // would otherwise be taken for a member number. After the unwrapping `t` is the column array,
    // so the index goes on to the array branch below.
    if (m.isMatrixStructType(t)) {
        step.matrix = true;
        t = llvm::cast<llvm::StructType>(t)->getElementType(0);
    }
    if (auto* st = llvm::dyn_cast_or_null<llvm::StructType>(t)) {
        // Each field of a struct can have another type, so the type reached depends on the number
        // itself and a run-time value cannot be followed. The 32-bit limit keeps the later casts
        // to `unsigned` from dropping bits.
        if (!known || number > 0xFFFFFFFFu) {
            step.error = "struct index is not a constant";
            return step;
        }
        step.member = true;
        step.field = number;
        // Structs with a SPIR-V record translate the member through its map, where a member may
        // have no field at all. A struct without a record is indexed by its plain field number.
        if (const SpvModule::SpvIdData* spvStruct = m.findSPVStructTypeFromLLVMType(st)) {
            const SpvVector<u32>& map = spvStruct->typeDef().memberLLVMIndex;
            if (number >= map.size() || map[number] == SpvModule::kNoLLVMField) {
                step.error = "struct member has no field";
                return step;
            }
            step.field = map[number];
        }
        // Checked after the mapping, so it covers both the mapped number and the plain one before
        // getElementType uses it.
        if (step.field >= st->getNumElements()) {
            step.error = "struct index past the last field";
            return step;
        }
        t = st->getElementType(static_cast<unsigned>(step.field));
    } else if (auto* array = llvm::dyn_cast_or_null<llvm::ArrayType>(t)) {
        // `number` is 0 for an unknown index, so `bounded` makes sense only together with `known`.
        // With it set, an array of length 0 rejects even index 0.
        if (bounded && number >= array->getNumElements()) {
            step.error = "array index past the last element";
            return step;
        }
        t = array->getElementType();
    } else if (auto* vector = llvm::dyn_cast_or_null<llvm::FixedVectorType>(t)) {
        if (bounded && number >= vector->getNumElements()) {
            step.error = "vector index past the last lane";
            return step;
        }
        t = vector->getElementType();
    } else {
        step.error = "index into something that is not a composite";
        return step;
    }
    // Runs after all three branches, so whichever way the element was reached, the caller sees the
    // inner type and appends the extra 0 itself. Skipping it would leave the path on the wrapper
    // struct, and the next index would select a field of the wrapper.
    if (m.isArrayElementStructType(t)) {
        step.wrapped = true;
        t = llvm::cast<llvm::StructType>(t)->getElementType(0);
    }
    step.reached = t;
    return step;
}

} // namespace

// Builds a path for GEP instructions. New indices are appended to `out` without clearing it, so a
// caller can seed it with a leading 0 or continue an earlier path from the type returned. A
// `count` of 0 returns `start` unchanged. After a failure `out` may hold part of the path and must
// not be used.
llvm::Type* SpvModule::appendLLVMIndexVector(llvm::Type* start, u32 count, llvm::Value* const* indices,
                                             std::vector<llvm::Value*>& out)
{
    llvm::Type* t = start;
    llvm::LLVMContext& context = llvmModule->getContext();
    for (u32 k = 0; k < count; ++k) {
        llvm::Value* index = indices[k];
        if (!index || !index->getType()->isIntegerTy())
            return failNull<llvm::Type>("index path with an index that is not an integer");
        auto* constant = llvm::dyn_cast<llvm::ConstantInt>(index);
        // getZExtValue can only return values that fit 64 bits. A wider constant is treated as
        // unknown: still usable as an array index, where the value itself is passed on, but
        // refused for a struct.
        const bool known = constant && constant->getValue().getActiveBits() <= 64;
        // Lengths are not checked here, because an index may be a run-time value and, with no
        // number to compare, stands as 0 in this call.
        IndexStep step = indexStep(*this, t, known, known ? constant->getZExtValue() : 0, false);
        if (step.error)
            return failNull<llvm::Type>(step.error);
        if (step.matrix)
            out.push_back(i32(context, 0));
        // Struct fields are addressed by i32 constants whatever the index's own type.
        out.push_back(step.member ? i32(context, step.field) : index);
        if (step.wrapped)
            out.push_back(i32(context, 0));
        t = step.reached;
    }
    return t;
}

// The literal counterpart, for extractvalue and insertvalue. Those instructions take only constant
// indices that must lie inside the type, so array and vector lengths are checked here, unlike in
// the overload for values. It appends to `out` in the same way.
llvm::Type* SpvModule::appendLLVMIndexVector(llvm::Type* start, u32 count, const u32* indices,
                                             std::vector<unsigned>& out)
{
    llvm::Type* t = start;
    for (u32 k = 0; k < count; ++k) {
        IndexStep step = indexStep(*this, t, true, indices[k], true);
        if (step.error)
            return failNull<llvm::Type>(step.error);
        if (step.matrix)
            out.push_back(0);
        out.push_back(step.member ? static_cast<unsigned>(step.field) : indices[k]);
        if (step.wrapped)
            out.push_back(0);
        t = step.reached;
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// Vectors

llvm::Value* SpvModule::emitVectorExtractDynamic(llvm::Value* vector, llvm::Value* index, const std::string& name,
                                                 llvm::BasicBlock* block)
{
    // laneCount gives 0 for a type that is not a vector, which is how it serves as the type test
    // here and in the functions below.
    if (!vector || !laneCount(vector->getType()) || !index || !index->getType()->isIntegerTy())
        return failNull("lane extract from something that is not a vector");
    Builder b(block);
    // A constant lane needs no memory: extractelement works on the value directly.
    // emitVectorInsert relies on this, since it passes constant indices only.
    if (llvm::isa<llvm::ConstantInt>(index))
        return b.CreateExtractElement(vector, index, name);
    llvm::Value* memory = b.CreateAlloca(vector->getType());
    b.CreateStore(vector, memory);
    // The first 0 steps through the pointer to the stored vector, the second index picks the lane.
    llvm::Value* lane = b.CreateGEP(vector->getType(), memory, {b.getInt32(0), index});
    return b.CreateLoad(vector->getType()->getScalarType(), lane, name);
}

// Returns a new vector with one lane replaced; the value passed in is not changed, so callers must
// carry on with the result. The scalar has to match the lane type exactly, as no conversion is
// made.
llvm::Value* SpvModule::emitVectorInsertDynamic(llvm::Value* vector, llvm::Value* scalar, llvm::Value* index,
                                                const std::string& name, llvm::BasicBlock* block)
{
    if (!vector || !laneCount(vector->getType()) || !scalar || scalar->getType() != vector->getType()->getScalarType() ||
        !index || !index->getType()->isIntegerTy())
        return failNull("lane insert into something that is not a vector of the value's type");
    Builder b(block);
    if (llvm::isa<llvm::ConstantInt>(index))
        return b.CreateInsertElement(vector, scalar, index, name);
    llvm::Value* memory = b.CreateAlloca(vector->getType());
    // The whole vector is stored before the lane. In the other order this store would overwrite
    // the new scalar, and the load below would return the old vector.
    b.CreateStore(vector, memory);
    b.CreateStore(scalar, b.CreateGEP(vector->getType(), memory, {b.getInt32(0), index}));
    return b.CreateLoad(vector->getType(), memory, name);
}

// Overwrites `count` consecutive lanes starting at `first`. A two-lane value at first = 1 in a
// four-lane vector replaces lanes 1 and 2 and keeps 0 and 3. emitCompositeConstruct uses it to
// join constituents of mixed widths.
llvm::Value* SpvModule::emitVectorInsert(llvm::Value* vector, llvm::Value* value, u32 count, u32 first,
                                         const std::string& name, llvm::BasicBlock* block)
{
    // A count of 1 demands a scalar, and a larger count a vector of exactly that many lanes. The
    // sum is taken in 64 bits because first = 0xFFFFFFFF with count = 2 would wrap to 1 in 32 bits
    // and pass the range check.
    if (!vector || !value || !laneCount(vector->getType()) || count == 0 ||
        (count == 1) != !value->getType()->isVectorTy() || (count != 1 && laneCount(value->getType()) != count) ||
        uint64_t(first) + count > laneCount(vector->getType()))
        return failNull("lane insert of a value that does not fit the lanes");
    llvm::LLVMContext& context = llvmModule->getContext();
    // A failed step leaves `vector` null, which ends the loop and becomes the result. Only the
    // last insert gets `name`, so the name belongs to the finished vector and not to an
    // intermediate one.
    for (u32 j = 0; j < count && vector; ++j) {
        llvm::Value* lane = count == 1 ? value : emitVectorExtractDynamic(value, i32(context, j), "", block);
        vector = lane ? emitVectorInsertDynamic(vector, lane, i32(context, first + j), j + 1 == count ? name : "", block)
                      : nullptr;
    }
    return vector;
}

// Widens by shuffling with an undefined vector of the same type. Only the lane count of `target`
// matters; the component type stays that of `vector`. The added lanes have no defined value, so a
// user must not read them.
llvm::Value* SpvModule::emitVectorExtend(llvm::Value* vector, llvm::Type* target, const std::string& name,
                                         llvm::BasicBlock* block)
{
    const unsigned n = vector ? laneCount(vector->getType()) : 0;
    if (!n || !laneCount(target))
        return failNull("vector widening of something that is not a vector");
    std::vector<int> mask;
    for (unsigned i = 0; i < n; ++i)
        mask.push_back(static_cast<int>(i));
    // Index n is the first lane of the second, undefined operand. Going from 2 to 4 lanes gives
    // the mask 0, 1, 2, 2.
    for (unsigned i = n; i < laneCount(target); ++i)
        mask.push_back(static_cast<int>(n));
    return Builder(block).CreateShuffleVector(vector, llvm::UndefValue::get(vector->getType()), mask, name);
}

// Components number the lanes of `first` from 0 to p - 1 and those of `second` from p on. LLVM's
// shufflevector wants two operands of one type, so the shorter vector is widened first and the
// component numbers are adjusted to the new widths.
llvm::Value* SpvModule::emitVectorShuffle(llvm::Value* first, llvm::Value* second, u32 count, const u32* components,
                                          const std::string& name, llvm::BasicBlock* block)
{
    const unsigned p = first ? laneCount(first->getType()) : 0;
    const unsigned q = second ? laneCount(second->getType()) : 0;
    if (!p || !q || count == 0 || first->getType()->getScalarType() != second->getType()->getScalarType())
        return failNull("shuffle of something that is not two vectors of one component type");
    unsigned offset = 0;
    if (p < q) {
        first = emitVectorExtend(first, second->getType(), "", block);
        // Once `first` is widened to q lanes, the lanes of `second` start at q instead of p. With
        // p = 2 and q = 4, component 3 means lane 1 of `second`, and the mask entry is 3 + 2 = 5,
        // which is 4 + 1. When `second` is the shorter one its lanes still start at p, so the
        // offset stays 0.
        offset = q - p;
    } else if (q < p) {
        second = emitVectorExtend(second, first->getType(), "", block);
    }
    if (!first || !second)
        return nullptr;
    std::vector<int> mask;
    for (u32 i = 0; i < count; ++i) {
        const u32 c = components[i];
        // This value asks for a lane without a defined source, which LLVM writes as -1. It must be
        // tested before the ranges, or it would be rejected as past both vectors.
        if (c == 0xFFFFFFFFu)
            mask.push_back(-1);
        else if (c < p)
            mask.push_back(static_cast<int>(c));
        else if (c < p + q)
            mask.push_back(static_cast<int>(c + offset));
        else
            return failNull("shuffle component past the lanes of both vectors");
    }
    return Builder(block).CreateShuffleVector(first, second, mask, name);
}

// ---------------------------------------------------------------------------------------------
// Narrow vectors: a vector field laid out as the array of its components

llvm::Value* SpvModule::emitWidenNarrowVector(llvm::Value* narrow, const std::string& name, llvm::BasicBlock* block)
{
    // narrowVectorAsVector yields the vector type that matches the component array, or null when
    // the type is no narrow vector, so this one call both checks the input and names the result
    // type.
    llvm::FixedVectorType* type = narrow ? narrowVectorAsVector(narrow->getType()) : nullptr;
    if (!type)
        return failNull("widening of something that is not a narrow vector");
    Builder b(block);
    const unsigned n = type->getNumElements();
    llvm::Value* vector = llvm::UndefValue::get(type);
    for (unsigned i = 0; i < n; ++i)
        vector = b.CreateInsertElement(vector, b.CreateExtractValue(narrow, {i}), b.getInt32(i), i + 1 == n ? name : "");
    return vector;
}

// The inverse of emitWidenNarrowVector: takes the vector apart lane by lane and rebuilds it as the
// aggregate stored in memory. emitCompositeInsert needs it because insertvalue accepts only an
// object of the member's exact type.
llvm::Value* SpvModule::emitNarrowVector(llvm::Value* vector, llvm::Type* narrow, llvm::BasicBlock* block)
{
    llvm::FixedVectorType* type = narrowVectorAsVector(narrow);
    if (!type || !vector || vector->getType() != type)
        return failNull("narrowing of a value that is not the narrow vector's");
    Builder b(block);
    llvm::Value* value = llvm::UndefValue::get(narrow);
    for (unsigned i = 0; i < type->getNumElements(); ++i)
        value = b.CreateInsertValue(value, b.CreateExtractElement(vector, b.getInt32(i)), {i});
    return value;
}

// ---------------------------------------------------------------------------------------------
// Composites

llvm::Value* SpvModule::emitCompositeConstruct(llvm::Type* resultType, const std::vector<llvm::Value*>& constituents,
                                               const std::string& name, llvm::BasicBlock* block)
{
    if (!resultType || constituents.empty())
        return failNull("composite construct without a type or constituents");
    // Starts from an undefined value and fills it part by part, so whatever no constituent covers,
    // such as padding fields, stays undefined.
    llvm::Value* composite = llvm::UndefValue::get(resultType);
    // Counts lanes for a vector result and members, columns or elements for an aggregate.
    // Constituents of 2, 1 and 1 lanes land at lanes 0, 2 and 3.
    u32 position = 0;
    for (size_t i = 0; i < constituents.size() && composite; ++i) {
        llvm::Value* part = constituents[i];
        const std::string& partName = i + 1 == constituents.size() ? name : std::string();
        if (!part)
            return failNull("composite constituent without a value");
        if (resultType->isVectorTy()) {
            const u32 lanes = part->getType()->isVectorTy() ? laneCount(part->getType()) : 1;
            composite = emitVectorInsert(composite, part, lanes, position, partName, block);
            position += lanes;
        } else if (resultType->isAggregateType()) {
            // `position` is a SPIR-V index here. Passing it through emitCompositeInsert gets it
            // translated past padding fields and wrapper structs, and one constituent too many
            // fails there on the bounds check.
            composite = emitCompositeInsert(part, composite, 1, &position, partName, block);
            ++position;
        } else {
            return failNull("composite construct of a type that is not a composite");
        }
    }
    return composite;
}

llvm::Value* SpvModule::emitCompositeExtract(llvm::Value* composite, u32 count, const u32* indices,
                                             const std::string& name, llvm::BasicBlock* block)
{
    if (!composite || count == 0)
        return failNull("composite extract without a composite or an index");
    std::vector<unsigned> path;
    // The last index is held back because extractvalue cannot enter a vector. Only the type
    // reached by the others tells whether it picks a lane or one more aggregate member.
    llvm::Type* type = appendLLVMIndexVector(composite->getType(), count - 1, indices, path);
    if (!type)
        return nullptr;
    Builder b(block);
    if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type)) {
        if (indices[count - 1] >= vector->getNumElements())
            return failNull("vector index past the last lane");
        // An empty path means `composite` is itself the vector, and extractvalue needs at least
        // one index.
        llvm::Value* v = path.empty() ? composite : b.CreateExtractValue(composite, path);
        return b.CreateExtractElement(v, i32(b.getContext(), indices[count - 1]), name);
    }
    // Continues the same `path` from `type`, so it then covers all the indices.
    llvm::Type* reached = composite->getType()->isAggregateType()
                              ? appendLLVMIndexVector(type, 1, indices + count - 1, path)
                              : nullptr;
    if (!reached)
        return failNull("composite extract from something that is not an aggregate");
    // Callers expect a real vector, so a member stored as its component array is rebuilt before it
    // is returned.
    if (isNarrowVectorType(reached))
        return emitWidenNarrowVector(b.CreateExtractValue(composite, path), name, block);
    return b.CreateExtractValue(composite, path, name);
}

llvm::Value* SpvModule::emitCompositeInsert(llvm::Value* object, llvm::Value* composite, u32 count,
                                            const u32* indices, const std::string& name, llvm::BasicBlock* block)
{
    if (!object || !composite || count == 0)
        return failNull("composite insert without an object, a composite or an index");
    std::vector<unsigned> path;
    llvm::Type* type = appendLLVMIndexVector(composite->getType(), count - 1, indices, path);
    if (!type)
        return nullptr;
    Builder b(block);
    // insertvalue cannot set a lane inside a nested vector. The vector is read out, changed, and
    // written back whole through the same path.
    if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type)) {
        if (indices[count - 1] >= vector->getNumElements() || object->getType() != vector->getElementType())
            return failNull("vector insert of another type or past the last lane");
        llvm::Value* v = path.empty() ? composite : b.CreateExtractValue(composite, path);
        llvm::Value* w = b.CreateInsertElement(v, object, i32(b.getContext(), indices[count - 1]));
        // With an empty path the changed vector is already the complete result, and there is no
        // outer aggregate to put it into.
        return path.empty() ? w : b.CreateInsertValue(composite, w, path, name);
    }
    llvm::Type* member = composite->getType()->isAggregateType()
                             ? appendLLVMIndexVector(type, 1, indices + count - 1, path)
                             : nullptr;
    // The object usually arrives as a vector while the field holds the component array, so it is
    // converted first. An object already in the array form skips this step.
    if (member && isNarrowVectorType(member) && member != object->getType())
        object = emitNarrowVector(object, member, block);
    if (!member || !object || member != object->getType())
        return failNull("composite insert of an object of another type than the member");
    return b.CreateInsertValue(composite, object, path, name);
}

// Extract and insert on values of a known SPIR-V type. Where a row-major member is reached, its
// storage holds row r of the matrix as stored vector r: an element [c][r] is addressed as
// [r][c], and a column is one component of every stored vector.

namespace {

// The SPIR-V types a literal path reaches: after all its indices, after all but the last, and
// after all but the last two (0 when the path is shorter).
struct PathTypes {
    Id reached, parent, grand;
};

// `count` must be at least 1, since count - 1 is unsigned and would wrap; both callers reject 0
// first.
PathTypes pathTypes(SpvModule& m, Id type, const u32* indices, u32 count)
{
    return {m.getSpvTypeAtLiterals(type, indices, count), m.getSpvTypeAtLiterals(type, indices, count - 1),
            count >= 2 ? m.getSpvTypeAtLiterals(type, indices, count - 2) : 0};
}

} // namespace

llvm::Value* SpvModule::emitCompositeExtractOfType(llvm::Value* composite, Id compositeType, u32 count,
                                                   const u32* indices, Id resultTypeId, llvm::Type* resultType,
                                                   const std::string& name, llvm::BasicBlock* block)
{
    if (!composite || count == 0)
        return failNull("composite extract without a composite or an index");
    const PathTypes types = pathTypes(*this, compositeType, indices, count);
    const Id reached = types.reached, parent = types.parent, grand = types.grand;
    if (failed())
        return nullptr;
    // When the member's type and the requested one have different forms, the member is extracted
    // as it is stored and converted afterwards.
    if (reached != resultTypeId && formsDiffer(reached, resultTypeId)) {
        llvm::Value* stored = emitCompositeExtract(composite, count, indices, "", block);
        return stored ? emitConvertForm(stored, reached, resultTypeId, name, block) : nullptr;
    }
    std::vector<u32> path(indices, indices + count);
    // The last index picks a column, which is not one stored vector. It is gathered one component
    // at a time: column 1 of a matrix with three rows reads [0][1], [1][1] and [2][1].
    if (typeIsRowMajorMatrix(parent)) {
        const u32 rows = laneCount(resultType);
        if (!rows)
            return failNull("column of a row-major matrix that is not a vector");
        path.push_back(path.back()); // [.., r, column]
        Builder b(block);
        llvm::Value* column = llvm::UndefValue::get(resultType);
        for (u32 r = 0; r < rows && column; ++r) {
            // Replaces the original column index by the row. Its copy pushed above stays last and
            // picks the component.
            path[count - 1] = r;
            llvm::Value* component = emitCompositeExtract(composite, count + 1, path.data(), "", block);
            column = component ? b.CreateInsertElement(column, component, b.getInt32(r), r + 1 == rows ? name : "")
                               : nullptr;
        }
        return column;
    }
    // Here the last two indices are column and row. Stored order is the reverse, so [2][0] is read
    // at [0][2].
    if (typeIsRowMajorMatrix(grand))
        std::swap(path[count - 1], path[count - 2]);
    return emitCompositeExtract(composite, count, path.data(), name, block);
}

llvm::Value* SpvModule::emitCompositeInsertOfType(llvm::Value* object, Id objectType, llvm::Value* composite,
                                                  Id compositeType, u32 count, const u32* indices,
                                                  const std::string& name, llvm::BasicBlock* block)
{
    if (!object || !composite || count == 0)
        return failNull("composite insert without an object, a composite or an index");
    const PathTypes types = pathTypes(*this, compositeType, indices, count);
    const Id reached = types.reached, parent = types.parent, grand = types.grand;
    if (failed())
        return nullptr;
    // The conversion runs the opposite way to the extract: the object is brought into the stored
    // form before it is inserted, since the member's type is fixed by the layout.
    if (reached != objectType && formsDiffer(objectType, reached)) {
        llvm::Value* stored = emitConvertForm(object, objectType, reached, "", block);
        return stored ? emitCompositeInsert(stored, composite, count, indices, name, block) : nullptr;
    }
    std::vector<u32> path(indices, indices + count);
    if (typeIsRowMajorMatrix(parent)) {
        const u32 rows = laneCount(object->getType());
        if (!rows)
            return failNull("column of a row-major matrix that is not a vector");
        path.push_back(path.back());
        Builder b(block);
        // Each round replaces one component of stored vector r and feeds the resulting composite
        // into the next round, so the other columns in those vectors are kept. A failed insert
        // leaves `composite` null and ends the loop.
        for (u32 r = 0; r < rows && composite; ++r) {
            path[count - 1] = r;
            composite = emitCompositeInsert(b.CreateExtractElement(object, b.getInt32(r)), composite, count + 1,
                                            path.data(), r + 1 == rows ? name : "", block);
        }
        return composite;
    }
    if (typeIsRowMajorMatrix(grand))
        std::swap(path[count - 1], path[count - 2]);
    return emitCompositeInsert(object, composite, count, path.data(), name, block);
}

// ---------------------------------------------------------------------------------------------
// Access chains

llvm::Value* SpvModule::emitAccessChain(llvm::Value* base, u32 count, llvm::Value* const* indices,
                                        const std::string& name, bool inBounds, llvm::BasicBlock* block)
{
    llvm::Type* element = pointee(base);
    if (!element)
        return failNull("access chain on something that is not a pointer");
    Builder b(block);
    // The leading 0 steps through the base pointer to the object itself. With no indices it is the
    // whole path, and the chain yields the address of the base object.
    std::vector<llvm::Value*> path = {b.getInt32(0)};
    // As in the extract, the last index is held back until it is known whether it lands on a
    // vector, which needs different addressing.
    llvm::Type* reached = appendLLVMIndexVector(element, count ? count - 1 : 0, indices, path);
    if (!reached)
        return nullptr;
    if (count >= 1) {
        if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(reached)) {
            llvm::Value* component = indices[count - 1];
            if (!component || !component->getType()->isIntegerTy())
                return failNull("vector component index is not an integer");
            // The component is a field of an array of one-field structs laid over the vector.
            llvm::Value* vectorPointer = b.CreateGEP(element, base, path);
            // The struct is packed, so it adds no padding and the array elements lie exactly one
            // component size apart.
            llvm::Type* lane = llvm::StructType::get(b.getContext(), {vector->getElementType()}, true);
            llvm::Type* lanes = llvm::ArrayType::get(lane, vector->getNumElements());
            // The cast keeps the base pointer's address space; a plain pointer cast must not move
            // it to another one.
            llvm::Value* lanesPointer = b.CreatePointerCast(
                vectorPointer, llvm::PointerType::get(lanes, base->getType()->getPointerAddressSpace()));
            // The indices go through the pointer, to the array element, and into its only field.
            // As the component is an array index, it may be a run-time value.
            return b.CreateGEP(lanes, lanesPointer, {b.getInt32(0), component, b.getInt32(0)}, name);
        }
        reached = appendLLVMIndexVector(reached, 1, indices + count - 1, path);
        if (!reached)
            return nullptr;
        if (llvm::FixedVectorType* vector = narrowVectorAsVector(reached)) {
            // The vector's own pointer: its loads and stores take only the components' bytes.
            llvm::Value* components =
                inBounds ? b.CreateInBoundsGEP(element, base, path) : b.CreateGEP(element, base, path);
            return b.CreatePointerCast(components,
                                       llvm::PointerType::get(vector, base->getType()->getPointerAddressSpace()), name);
        }
    }
    return inBounds ? b.CreateInBoundsGEP(element, base, path, name) : b.CreateGEP(element, base, path, name);
}

// A column of a row-major matrix is scattered over the stored vectors, so no single pointer can
// address it. The result is a vector of pointers, one per row, although `resultType` is a pointer
// to a vector. Whoever uses it has to access the components separately.
llvm::Value* SpvModule::emitAccessChainForColumnOfRowMajorMatrix(llvm::Value* base, u32 count,
                                                                 llvm::Value* const* indices, llvm::Type* resultType,
                                                                 const std::string& name, bool inBounds,
                                                                 llvm::BasicBlock* block)
{
    auto* pointer = llvm::dyn_cast_or_null<llvm::PointerType>(resultType);
    // `resultType` supplies only the number of rows. Reading the pointee this way works for typed
    // pointers only.
    const unsigned rows = pointer ? laneCount(pointer->getNonOpaquePointerElementType()) : 0;
    if (!rows || count == 0)
        return failNull("matrix column chain whose result is not a pointer to a vector");
    // Component `column` of stored vector r is row r of the column (the storage is transposed).
    Builder b(block);
    std::vector<llvm::Value*> path(indices, indices + count - 1);
    // Reserves the slot for the row, which the loop fills in. For indices [m, c] the paths become
    // [m, 0, c], [m, 1, c] and so on.
    path.push_back(nullptr);
    path.push_back(indices[count - 1]);
    std::vector<llvm::Value*> components;
    for (unsigned r = 0; r < rows; ++r) {
        path[count - 1] = b.getInt32(r);
        llvm::Value* component = emitAccessChain(base, count + 1, path.data(), "", inBounds, block);
        if (!component)
            return nullptr;
        // All lanes of an LLVM vector share one type, so pointers of differing types could not be
        // collected below.
        if (!components.empty() && component->getType() != components[0]->getType())
            return failNull("matrix column components of different types");
        components.push_back(component);
    }
    // components[0] exists because a row count of 0 was rejected at the start.
    llvm::Value* column = llvm::UndefValue::get(llvm::FixedVectorType::get(components[0]->getType(), rows));
    for (unsigned r = 0; r < rows; ++r)
        column = b.CreateInsertElement(column, components[r], b.getInt32(r), r + 1 == rows ? name : "");
    return column;
}
