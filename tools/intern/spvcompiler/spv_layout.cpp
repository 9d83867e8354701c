// SpvModule: the module's layout rules (sizes, alignments and offsets in 32-bit words), the
// re-laid-out types of shader inputs and outputs, the row-major and strided matrix types of
// struct members with the access chains that reach them, the reference marking, and
// prepareForLLVM, which runs every preparing step once in the order lowering relies on.
//
// Byte-valued decorations (Offset, ArrayStride, MatrixStride) must be whole words. Sizes are
// worked out in 64 bits and refused when they do not fit a word count.
//
// May call: SpvModule, the driver log (information lines) and the C++ standard library.
#define VESK_SOURCE_PATH "tools/intern/spvcompiler/spv_layout"

#include "spv_module.h"

#include "util/log.h"

#include <algorithm>
#include <string>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

namespace {

// Gives the smallest multiple of a that is not below x. An alignment of 0, which the layout
// methods return on failure, counts as 1 so that nothing divides by zero. a need not be a power of
// two: 5 rounded to 4 is (5 + 3) / 4 * 4 = 8, and 5 rounded to 3 is 6.
uint64_t roundUp(uint64_t x, uint64_t a)
{
    a = std::max<uint64_t>(a, 1);
    return (x + a - 1) / a * a;
}

// The largest value a u32 holds. Totals kept in 64 bits are compared with it before they are
// narrowed; without that an oversized type would wrap round to a small, plausible size.
constexpr uint64_t kMaxWords = 0xFFFFFFFFu;

} // namespace

// ---------------------------------------------------------------------------------------------
// Sizes and alignments

u32 SpvModule::getSpvTypeAlignment(Id typeId)
{
    // layOutAlignment does the work and comes back through this method for nested types, so those
    // pass through keptLayout as well.
    return keptLayout(LayoutAlignment, typeId, [&] { return layOutAlignment(typeId); });
}

u32 SpvModule::getSpvTypeBasicMachineUnits(Id typeId)
{
    return keptLayout(LayoutSize, typeId, [&] { return layOutSize(typeId); });
}

// Returns null and records the failure when the id does not name a type, so a caller need only
// return 0. The 0 is not an error by itself: failed() tells a failure from a real zero.
const SpvModule::SpvIdData* SpvModule::expectType(Id typeId)
{
    const SpvIdData* data = getSpvDataForID(typeId);
    if (!data || data->type != SpvIdTypeType) {
        fail("Expecting a type");
        return nullptr;
    }
    return data;
}

// Works out an alignment in words, recursing through elements and members. An explicit stride wins
// over the natural rule for matrices, and can raise the result for arrays.
u32 SpvModule::layOutAlignment(Id typeId)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    const SpvTypeDesc& t = data->typeDef();
    auto component = [&]() -> u32 { return t.subTypeId.empty() ? 0 : getSpvTypeBasicMachineUnits(t.subTypeId[0]); };
    switch (t.type) {
    case SpvTypeClassBool:
        return 1;
    case SpvTypeClassInt:
    case SpvTypeClassFloat:
        // Bits are rounded up to whole words, so a 16-bit scalar takes (16 + 31) / 32 = 1 word and
        // a 64-bit one takes 2.
        return (t.size + 31) / 32;
    case SpvTypeClassVector:
        // A vector of three is aligned like one of four, though layOutSize still gives it three
        // components: three 32-bit floats have size 3 and alignment 4.
        return (t.size == 3 ? 4 : t.size) * component();
    case SpvTypeClassMatrix: {
        u32 stride = 0;
        if (getDecoration(data->decorations, spv::Decoration::MatrixStride, &stride)) {
            if (stride % 4) {
                fail("matrix stride is not a multiple of dwords");
                return 0;
            }
            // With a MatrixStride the alignment is the stride itself in words, so 16 bytes give 4.
            // The lower bound of 1 covers a stride of 0.
            return std::max<u32>(stride / 4, 1);
        }
        const SpvIdData* column = getSpvDataForID(t.subTypeId.empty() ? 0 : t.subTypeId[0]);
        if (!column || column->type != SpvIdTypeType || column->typeDef().type != SpvTypeClassVector ||
            column->typeDef().subTypeId.empty()) {
            fail("matrix column is not a vector");
            return 0;
        }
        u32 rows = column->typeDef().size;
        // The length of one stored vector. Stored by columns that is the number of rows; stored by
        // rows (either bit of 5 set) it is the number of columns, t.size.
        u32 length = (t.flags & 5) ? t.size : rows;
        u32 componentSize = getSpvTypeBasicMachineUnits(column->typeDef().subTypeId[0]);
        return std::max<u32>((length == 3 ? 4 : length) * componentSize, 1);
    }
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        if (t.subTypeId.empty()) {
            fail("array without an element type");
            return 0;
        }
        u32 a = getSpvTypeAlignment(t.subTypeId[0]);
        u32 element = getSpvTypeBasicMachineUnits(t.subTypeId[0]);
        if (failed())
            return 0;
        u32 stride = 0;
        if (getDecoration(data->decorations, spv::Decoration::ArrayStride, &stride)) {
            if (stride % 4) {
                fail("array stride is not a multiple of dwords");
                return 0;
            }
            // The stride may show a stricter alignment than the element has, so the smallest one
            // up to 4 that pads the element to the stride is taken. A one-word element with a
            // stride of 16 bytes fails at 1, 2 and 3 and gives 4; a three-word element aligned to
            // 1 already gives 2, as 3 rounds up to 4. If none fits, the element's own alignment
            // stands.
            if (stride / 4 != element && a <= 4)
                for (u32 i = std::max<u32>(a, 1); i <= 4; ++i)
                    if (roundUp(element, i) == stride / 4)
                        return i;
        }
        return std::max<u32>(a, 1);
    }
    case SpvTypeClassStruct: {
        // A struct is aligned like its strictest member, and to 1 when it has none.
        u32 a = 1;
        for (u32 m = 0; m < t.subTypeId.size(); ++m)
            a = std::max(a, getSpvMemberAlignment(typeId, m));
        return failed() ? 0 : a;
    }
    default:
        fail("type has no alignment");
        return 0;
    }
}

u32 SpvModule::layOutSize(Id typeId)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    const SpvTypeDesc& t = data->typeDef();
    uint64_t size = 0;
    switch (t.type) {
    case SpvTypeClassBool:
        return 1;
    case SpvTypeClassInt:
    case SpvTypeClassFloat:
        return (t.size + 31) / 32;
    case SpvTypeClassVector:
        size = uint64_t(t.size) * (t.subTypeId.empty() ? 0 : getSpvTypeBasicMachineUnits(t.subTypeId[0]));
        break;
    case SpvTypeClassMatrix: {
        // Asked for before the stride is read, because this call is what refuses a MatrixStride
        // that is not whole words; the division by 4 below relies on it.
        u32 a = getSpvTypeAlignment(typeId);
        if (failed())
            return 0;
        const SpvIdData* columnData = getSpvDataForID(t.subTypeId.empty() ? 0 : t.subTypeId[0]);
        if (!columnData || columnData->type != SpvIdTypeType || columnData->typeDef().type != SpvTypeClassVector ||
            columnData->typeDef().subTypeId.empty()) {
            fail("matrix column is not a vector");
            return 0;
        }
        const SpvTypeDesc& column = columnData->typeDef();
        const bool rowMajor = (t.flags & 5) != 0;
        // count vectors of length components are stored. Four columns of three floats without a
        // stride take 4 * 4 = 16 words by columns, each column padded from 3 to 4, but 3 * 4 = 12
        // words by rows.
        u32 count = rowMajor ? column.size : t.size;
        u32 length = rowMajor ? t.size : column.size;
        u32 stride = 0;
        uint64_t strideWords = 0;
        if (getDecoration(data->decorations, spv::Decoration::MatrixStride, &stride))
            strideWords = stride / 4; // a multiple of 4: checked by the alignment
        else
            strideWords = roundUp(uint64_t(length) * getSpvTypeBasicMachineUnits(column.subTypeId[0]), a);
        size = roundUp(count * strideWords, a);
        break;
    }
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        u32 a = getSpvTypeAlignment(typeId);
        u32 length = 0;
        if (failed() || !getArraySize(typeId, &length)) {
            fail("cannot find array length");
            return 0;
        }
        // The stride covers the padding between elements, and the last element is given a full
        // stride too. Both factors are widened to 64 bits before the product is taken.
        size = roundUp(uint64_t(length) * getSpvArrayStride(typeId), a);
        break;
    }
    case SpvTypeClassStruct: {
        if (t.subTypeId.empty())
            return 0;
        // The furthest member's end, which need not be the last declared member's.
        const uint64_t extent = getSpvStructExtent(typeId);
        // Rounded up so that structs laid end to end keep their members aligned: a float followed
        // by a vector of three floats ends at word 7 and takes 8.
        size = roundUp(extent, getSpvTypeAlignment(typeId));
        break;
    }
    default:
        fail("type has no size");
        return 0;
    }
    // Nested calls report failure as 0, which would otherwise pass here as a small but valid size.
    if (failed())
        return 0;
    if (size > kMaxWords) {
        fail("type too large");
        return 0;
    }
    return static_cast<u32>(size);
}

// The distance between two elements in words: the ArrayStride when there is one, otherwise the
// element's size rounded up to the array's alignment. It stays in 64 bits because the rounding may
// pass what a u32 holds.
uint64_t SpvModule::getSpvArrayStride(Id typeId)
{
    const u32 a = getSpvTypeAlignment(typeId); // checks that an ArrayStride is whole words
    const SpvIdData* data = expectType(typeId);
    if (!data || failed())
        return 0;
    const SpvTypeDesc& t = data->typeDef();
    if ((t.type != SpvTypeClassArray && t.type != SpvTypeClassRuntimeArray) || t.subTypeId.empty()) {
        fail("stride of a type that is not an array");
        return 0;
    }
    u32 stride = 0;
    if (getDecoration(data->decorations, spv::Decoration::ArrayStride, &stride))
        return stride / 4;
    const uint64_t element = getSpvTypeBasicMachineUnits(t.subTypeId[0]);
    return failed() ? 0 : roundUp(element, a);
}

// Counts the interface locations a type takes, which is unrelated to its size in words. depth is
// passed down so that layOutLocations can refuse nesting beyond kMaxTypeDepth.
u32 SpvModule::getSpvTypeLocations(Id typeId, u32 depth)
{
    return keptLayout(LayoutLocations, typeId, [&] { return layOutLocations(typeId, depth); });
}

u32 SpvModule::layOutLocations(Id typeId, u32 depth)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    if (depth > kMaxTypeDepth) {
        fail("type nesting too deep");
        return 0;
    }
    const SpvTypeDesc& t = data->typeDef();
    uint64_t count = 1;
    switch (t.type) {
    case SpvTypeClassMatrix:
        // One location per column. An array of three matrices of four columns therefore takes 3 *
        // 4 = 12.
        count = t.size;
        break;
    case SpvTypeClassArray: {
        u32 length = 0;
        if (t.subTypeId.empty() || !getConstInt(t.sizeId, &length)) {
            fail("cannot find array length");
            return 0;
        }
        count = uint64_t(length) * getSpvTypeLocations(t.subTypeId[0], depth + 1);
        break;
    }
    case SpvTypeClassStruct:
        count = 0;
        for (Id member : t.subTypeId)
            count += getSpvTypeLocations(member, depth + 1);
        break;
    case SpvTypeClassRuntimeArray:
        fail("an interface variable of no fixed size");
        return 0;
    // Types with no case of their own, such as scalars and vectors, keep the count of 1 set above.
    default:
        break;
    }
    if (failed())
        return 0;
    if (count > kMaxWords) {
        fail("type too large");
        return 0;
    }
    return static_cast<u32>(count);
}

SpvModule::SpvIdData* SpvModule::globalVarRecord(size_t v)
{
    SpvIdData* var = getSpvDataForID(globalVars[v]);
    if (!var || var->type != SpvIdTypeVar) {
        fail("thisIdData->type == SpvIdTypeVar");
        return nullptr;
    }
    return var;
}

// The shared guard of the member queries below: it returns the struct's description only when the
// id is a struct and the index is in range, so they can index subTypeId without checking again.
const SpvModule::SpvTypeDesc* SpvModule::structWithMember(Id structId, u32 member)
{
    const SpvIdData* data = getSpvDataForID(structId);
    if (!data || data->type != SpvIdTypeType || data->typeDef().type != SpvTypeClassStruct ||
        member >= data->typeDef().subTypeId.size()) {
        fail("member of something that is not a struct");
        return nullptr;
    }
    return &data->typeDef();
}

u32 SpvModule::getSpvMemberBasicMachineUnits(Id structId, u32 member)
{
    const SpvTypeDesc* st = structWithMember(structId, member);
    if (!st)
        return 0;
    Id type = st->subTypeId[member];
    // An opaque member takes no words, and the alignment query gives it 1, so it leaves the
    // offsets of the members after it unchanged.
    return typeIsOpaque(type) ? 0 : getSpvTypeBasicMachineUnits(type);
}

u32 SpvModule::getSpvMemberAlignment(Id structId, u32 member)
{
    const SpvTypeDesc* st = structWithMember(structId, member);
    if (!st)
        return 0;
    Id type = st->subTypeId[member];
    return typeIsOpaque(type) ? 1 : getSpvTypeAlignment(type);
}

// Reads a member's Offset decoration and turns its bytes into words. False means that there is
// none and the caller must use the natural offset. A misaligned Offset also returns true, with
// offset 0, so callers have to look at failed().
bool SpvModule::getSpvMemberPlacedOffset(const SpvTypeDesc& t, u32 member, u32* offset)
{
    if (member >= t.memberDecorations.size() ||
        !getDecoration(t.memberDecorations[member], spv::Decoration::Offset, offset))
        return false;
    if (*offset % 4) {
        fail("member offset is not a multiple of dwords");
        *offset = 0;
        return true;
    }
    *offset /= 4;
    return true;
}

u32 SpvModule::getSpvMemberOffset(Id structId, u32 member)
{
    const SpvTypeDesc* st = structWithMember(structId, member);
    if (!st)
        return 0;
    u32 offset = 0;
    if (getSpvMemberPlacedOffset(*st, member, &offset))
        return offset;
    // Without an Offset the member goes where plain packing puts it, counted from the struct's
    // start. Offsets on earlier members are ignored here: for a float and then a vector of three
    // floats, the end is 1 after the first and the second lands at word 4.
    uint64_t e = 0;
    for (u32 k = 0; k < member; ++k)
        e = roundUp(e, getSpvMemberAlignment(structId, k)) + getSpvMemberBasicMachineUnits(structId, k);
    e = roundUp(e, getSpvMemberAlignment(structId, member));
    if (failed())
        return 0;
    if (e > kMaxWords) {
        fail("type too large");
        return 0;
    }
    return static_cast<u32>(e);
}

uint64_t SpvModule::getSpvStructExtent(Id structId)
{
    const SpvIdData* data = getSpvDataForID(structId);
    if (!data || data->type != SpvIdTypeType || data->typeDef().type != SpvTypeClassStruct) {
        fail("extent of something that is not a struct");
        return 0;
    }
    // One pass: the natural offset of each member follows from the one before (as in
    // getSpvMemberOffset, whatever Offset the earlier members carry).
    const SpvTypeDesc& t = data->typeDef();
    uint64_t natural = 0, extent = 0;
    for (u32 m = 0; m < t.subTypeId.size() && !failed(); ++m) {
        const u32 size = getSpvMemberBasicMachineUnits(structId, m);
        natural = roundUp(natural, getSpvMemberAlignment(structId, m));
        u32 placed = 0;
        // An explicit Offset moves this member alone; natural runs on as if it were not there,
        // which keeps the result in step with getSpvMemberOffset.
        const uint64_t offset = getSpvMemberPlacedOffset(t, m, &placed) ? placed : natural;
        // Members may be declared in another order than they lie in. One word at offset 4 followed
        // by four words at offset 0 gives an extent of 5, where the last member alone would give
        // 4.
        extent = std::max(extent, offset + size);
        natural += size;
    }
    return failed() ? 0 : extent;
}

// ---------------------------------------------------------------------------------------------
// Inputs and outputs

Id SpvModule::alignedType(Id typeId, u32 minAlignment, TypeRewrites* kept)
{
    return keptRewrite(kept, typeId, [&](TypeRewrites& rewrites) { return makeAlignedType(typeId, minAlignment, rewrites); });
}

// Rebuilds a type so that struct members and matrix columns start on multiples of minAlignment
// words. Scalars and vectors come back under their own id; a 0 means failure and is passed up
// through the recursion.
Id SpvModule::makeAlignedType(Id typeId, u32 minAlignment, TypeRewrites& kept)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    // Copied: building types grows the id table.
    const SpvTypeDesc t = data->typeDef();
    const SpvDecorations decorations = data->decorations;
    switch (t.type) {
    case SpvTypeClassBool:
    case SpvTypeClassInt:
    case SpvTypeClassFloat:
    case SpvTypeClassVector:
        return typeId;
    case SpvTypeClassMatrix: {
        SpvDecorations strided = decorations;
        // The stride is in bytes: a minimum alignment of 4 words makes it 16. It replaces a stride
        // the matrix already had.
        strided[spv::Decoration::MatrixStride] = {4 * minAlignment};
        return getMatrixType(t.size, t.subTypeId.empty() ? 0 : t.subTypeId[0], t.flags, strided);
    }
    case SpvTypeClassArray:
    case SpvTypeClassRuntimeArray: {
        Id element = t.subTypeId.empty() ? 0 : alignedType(t.subTypeId[0], minAlignment, &kept);
        // The array keeps its own decorations and length; what changes is the element type.
        return element ? getArrayType(t.type, t.size, t.sizeId, element, decorations) : 0;
    }
    case SpvTypeClassStruct: {
        uint64_t end = 0;
        std::vector<Id> members;
        std::vector<SpvDecorations> memberDecorations;
        for (u32 i = 0; i < t.subTypeId.size(); ++i) {
            Id m = alignedType(t.subTypeId[i], minAlignment, &kept);
            if (!m)
                return 0;
            // The larger of the two alignments applies. With a minimum of 4, a float followed by a
            // vector of two floats gets words 0 and 4, written below as Offset 0 and 16.
            u32 align = std::max(minAlignment, getSpvTypeAlignment(m));
            uint64_t offset = roundUp(end, align);
            SpvDecorations d = i < t.memberDecorations.size() ? t.memberDecorations[i] : SpvDecorations();
            // The offsets are worked out here from nothing, so an Offset already on a member is
            // refused rather than overwritten. A struct with members that this method has built
            // cannot go through it again for the same reason.
            if (d.count(spv::Decoration::Offset)) {
                fail("!getDecoration(decorations, spv::DecorationOffset)");
                return 0;
            }
            end = offset + getSpvTypeBasicMachineUnits(m);
            if (failed())
                return 0;
            // Offset is stored in bytes, so the end must fit a u32 after multiplying by 4. The
            // member's start is not beyond its end and so fits too.
            if (4 * end > kMaxWords) {
                fail("type too large");
                return 0;
            }
            d[spv::Decoration::Offset] = {static_cast<u32>(4 * offset)};
            members.push_back(m);
            memberDecorations.push_back(std::move(d));
        }
        return getStructType(members, t.memberNames, memberDecorations, t.memberLLVMIndex, decorations);
    }
    default:
        fail("type not handled in alignedType");
        return 0;
    }
}

bool SpvModule::alignInputOutputVariables()
{
    // One record of rewrites serves the whole pass, so variables that share a type share the
    // lookup of its rewritten form.
    TypeRewrites kept;
    return forEachGlobalVar([&](Id id, SpvIdData* var) {
        const spv::StorageClass storage = var->varDef().storage;
        // Other storage classes, and variables marked as replaced, keep their types.
        if ((storage != spv::StorageClass::Input && storage != spv::StorageClass::Output) || var->varDef().replaced)
            return true;
        Id pointee = getTypeId(var);
        Id aligned = pointee ? alignedType(pointee, 4, &kept) : 0;
        if (!aligned)
            return fail("cannot lay out an input or output variable");
        if (aligned == pointee)
            return true;
        // A variable's type is a pointer, so the rewritten type has to be wrapped in one of the
        // same storage class before it can be stored in the variable.
        Id pointer = getPointerType(aligned, storage);
        if (!pointer)
            return false;
        VESK_INFO("Rewrite type of input/output variable id %u: %u -> %u\n", id, pointee, aligned);
        var->varDef().typeId = pointer;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Row-major and aligned matrix members

Id SpvModule::createAlignedOrRowMajorMatrixType(Id typeId, const SpvDecorations* memberDecorations)
{
    const SpvIdData* data = expectType(typeId);
    if (!data)
        return 0;
    const SpvTypeDesc t = data->typeDef();
    const SpvDecorations decorations = data->decorations;
    // The member's matrix decorations apply through arrays, so the recursion goes down to the
    // matrix and the arrays are rebuilt round it on the way back. An unchanged element returns the
    // array's own id, which tells the caller that nothing was rewritten.
    if ((t.type == SpvTypeClassArray || t.type == SpvTypeClassRuntimeArray) && !t.subTypeId.empty()) {
        Id r = createAlignedOrRowMajorMatrixType(t.subTypeId[0], memberDecorations);
        if (!r || r == t.subTypeId[0])
            return r ? typeId : 0;
        return getArrayType(t.type, t.size, t.sizeId, r, decorations);
    }
    if (t.type != SpvTypeClassMatrix || !memberDecorations || t.subTypeId.empty())
        return typeId;
    u32 stride = 0;
    const bool hasStride = getDecoration(*memberDecorations, spv::Decoration::MatrixStride, &stride);
    const bool rowMajor = memberDecorations->count(spv::Decoration::RowMajor) != 0;
    // Neither decoration asks for anything other than the default layout, so the existing type
    // serves.
    if (!hasStride && !rowMajor)
        return typeId;
    SpvDecorations set;
    if (hasStride)
        set[spv::Decoration::MatrixStride] = {stride};
    // Flags 5 set the bits that the layout methods test for storage by rows. The column count and
    // column type stay as declared; the flags and stride describe how the matrix lies in memory.
    const Id made = getMatrixType(t.size, t.subTypeId[0], rowMajor ? 5 : 0, set);
    if (made)
        VESK_INFO("Aligned/Row major matrix of type id %u => id %u\n", typeId, made);
    return made;
}

// Brings an access chain that ends at a re-laid-out matrix into line with the struct member's new
// type. Chains ending at other types are left alone, as are other instructions.
bool SpvModule::fixMatrixAccess(SpvInst& inst)
{
    if ((inst.opCode != spv::Op::OpAccessChain && inst.opCode != spv::Op::OpInBoundsAccessChain) ||
        inst.operands.empty())
        return true;
    Id type = getTypeForAccessChain(inst.operands.data(), static_cast<u32>(inst.operands.size()));
    if (!type)
        return fail("access chain type not found");
    if (!typeIsRowMajorMatrix(type) && !typeIsAlignedMatrix(type))
        return true;
    const SpvIdData* result = getSpvDataForID(inst.typeId);
    if (!result || result->type != SpvIdTypeType || result->typeDef().type != SpvTypeClassPointer)
        return fail("resultTypeDef->type == SpvModule::SpvTypeClassPointer");
    Id pointer = getPointerType(type, result->typeDef().storage);
    SpvIdData* resultId = getSpvDataForID(inst.resultId);
    if (!pointer || !resultId || resultId->type != SpvIdTypeInstResult)
        return fail("resultIdData->type == SpvIdTypeInstResult");
    VESK_INFO("Rewrite OpAccessChain inst %u type id %u => id %u\n", inst.resultId, inst.typeId, pointer);
    // The type is held twice, in the instruction and in the record of its result id. Both must
    // change together, or users of the result would still see the old matrix.
    inst.typeId = pointer;
    resultId->resultDesc.typeId = pointer;
    return true;
}

bool SpvModule::createAlignedAndRowMajorMatrixTypes()
{
    bool changed = false;
    // The count is taken before the loop because rewriting may add types; those added during the
    // pass are not visited.
    const size_t count = types.size();
    for (size_t i = 0; i < count; ++i) {
        SpvIdData* data = getSpvDataForID(types[i]);
        if (!data || data->type != SpvIdTypeType)
            return fail("thisIdData->type == SpvIdTypeType");
        if (data->typeDef().type != SpvTypeClassStruct)
            continue;
        for (u32 m = 0; m < data->typeDef().subTypeId.size(); ++m) {
            const SpvDecorations* decorations =
                m < data->typeDef().memberDecorations.size() ? &data->typeDef().memberDecorations[m] : nullptr;
            Id member = data->typeDef().subTypeId[m];
            Id r = createAlignedOrRowMajorMatrixType(member, decorations);
            if (!r)
                return false;
            if (r != member) {
                data->typeDef().subTypeId[m] = r;
                changed = true;
            }
        }
    }
    // The chains are visited after the structs are done, since fixMatrixAccess finds the matrix by
    // walking the member types as they now stand. With no member changed there is nothing to bring
    // into line.
    if (changed)
        forAllInsts([&](SpvInst& inst) {
            if (!failed())
                fixMatrixAccess(inst);
        });
    return !failed();
}

// ---------------------------------------------------------------------------------------------
// References and the driver

bool SpvModule::markRefs(const SpvInst& inst)
{
    // True when the operand is a variable that carries a refs record. Operands out of range or of
    // another kind give false, so the cases below need no checks of their own.
    auto isTracked = [&](size_t i) {
        if (i >= inst.operands.size())
            return false;
        const SpvIdData* data = getSpvDataForID(inst.operands[i]);
        return data && data->type == SpvIdTypeVar && data->varDef().refs;
    };
    switch (inst.opCode) {
    case spv::Op::OpImageTexelPointer:
    case spv::Op::OpLoad:
    case spv::Op::OpStore:
        if (isTracked(0))
            markVariableReferenced(inst.operands[0]);
        return true;
    case spv::Op::OpCopyMemory:
    case spv::Op::OpCopyMemorySized:
        // Both pointers of a copy are variables in use: operand 0 is the target and operand 1 the
        // source.
        for (size_t i = 0; i < 2; ++i)
            if (isTracked(i))
                markVariableReferenced(inst.operands[i]);
        return true;
    case spv::Op::OpAccessChain:
    case spv::Op::OpInBoundsAccessChain:
        // A chain marks the part that its indices reach, not the whole variable. The base is
        // operand 0 and the indices follow; without indices the count is 0 and the pointer null.
        if (isTracked(0) &&
            !markAccessChainReferenced(inst.operands[0], static_cast<u32>(inst.operands.size() - 1),
                                       inst.operands.size() > 1 ? &inst.operands[1] : nullptr))
            return fail("access chain reaches outside its variable");
        return true;
    default:
        return true;
    }
}

bool SpvModule::initRefs()
{
    forAllInsts([&](SpvInst& inst) {
        if (!failed())
            markRefs(inst);
    });
    return !failed();
}

bool SpvModule::prepareForLLVM(const SpvSpecialisationData* data, u32 colourAttachments)
{
    // Ids start at 1 in SPIR-V, and gaps in the table are skipped.
    for (Id id = 1; id < idData.size(); ++id)
        if (idData[id])
            nameId(id);
    // The chain stops at the first step that returns false, so a later step can rely on the
    // earlier ones having succeeded. The order matters: flattenInputOutputBlocks comes before the
    // variables it leaves are laid out, and initRefs comes last so that it marks the instructions
    // and types as the rewrites leave them.
    return !failed() && specialiseConsts(data) && finaliseConsts() && refuseDescriptorsPastStageLimits(colourAttachments) &&
           inlineOpaqueCalls() && loadOpaqueValuesFromVariables() && flattenOpaqueArrays() &&
           createAlignedAndRowMajorMatrixTypes() && addExtraHWSymbols() && flattenInputOutputBlocks() &&
           alignInputOutputVariables() &&
           splitUniformBlockArrays() && rewriteUniformBools() && rewriteNestedSamplers() &&
           createSampledImageConstructorMap() && createExtractedImageMap() && initRefs();
}
