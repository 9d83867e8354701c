// SpvModule lowering: images. Sampling, fetches and gathers become calls of the target's GLSL
// texture builtins ("texture", "texelFetch", "textureGather" with their Proj, Grad, Lod and
// Offset suffixes) with the coordinate reshaped as the target takes it (projective coordinates
// widened to four lanes, the depth reference placed inside the coordinate; a fetch of one
// sample of a multisampled image takes the sample's index where other fetches take their lod);
// storage-image reads and writes call "imageLoad" and "imageStore"; subpass reads go to on-chip
// storage or sample the attachment at the fragment's position (one sample of a multisampled
// attachment as such a fetch does); the queries read the driver's image state
// ("__VLT_GetImageState.") and call the target's size and LOD builtins. Texel buffers are
// addressed as a 2D surface 8192 texels wide, clamped to the buffer's size under robust buffer
// access.
//
// Every form the target cannot take (unknown image operands, cube-array depth comparisons,
// writes to subpass inputs, a multisampled input attachment in on-chip storage, ...) fails the
// compile rather than lowering to something else.
//
// May call: SpvModule (types, sources, builtin calls, driver constants, bit fields), the
// facade, LLVM IR.
#include "spv_compiler.h"
#include "spv_llvm.h"

#include <llvm/IR/Instructions.h>

using namespace spvllvm;
using u32 = SpvModule::u32;
using Id = SpvModule::Id;

namespace {

using Mask = spv::ImageOperandsMask;

// Mask bits as plain integers, so they can be combined and compared with the operand mask. The
// constant and the run-time offset share kOffsets because both lead to the same "Offset" suffix
// and the same single argument.
constexpr u32 kBias = u32(Mask::Bias);
constexpr u32 kLod = u32(Mask::Lod);
constexpr u32 kGrad = u32(Mask::Grad);
constexpr u32 kOffsets = u32(Mask::ConstOffset) | u32(Mask::Offset);
constexpr u32 kSample = u32(Mask::Sample);
constexpr u32 kTexelBufferWidthBits = 13; // a texel buffer is a surface 8192 texels wide

// Coordinate size by Dim (1D, 2D, 3D, Cube, Rect, Buffer) before projective and array lanes.
constexpr u32 kCoordinateSize[] = {1, 2, 3, 3, 2, 2};

// The variants of the sampling opcodes and what each requires.
struct SampleForm {
    // A row describes one opcode. The first four flags shape the coordinate, the builtin's name
    // and its arguments; the other four are conditions checked before any instruction is emitted.
    // A gather sets neither explicitLod nor implicitLod, so the table alone does not refuse a mix
    // of bias, lod and gradients there.
    spv::Op op;
    bool projective, fetch, gather, component;
    bool explicitLod; // lod or grad, not both, no bias
    bool implicitLod; // neither lod nor grad
    bool needsDepth, needsDref;
};
// The opcode is the key and appears in one row. The flags are positional: projective, fetch,
// gather, component, explicitLod, implicitLod, needsDepth, needsDref. A field added to SampleForm
// anywhere but at the end shifts the meaning of the values here.
const SampleForm kSampleForms[] = {
    {spv::Op::OpImageSampleImplicitLod, false, false, false, false, false, true, false, false},
    {spv::Op::OpImageSampleExplicitLod, false, false, false, false, true, false, false, false},
    {spv::Op::OpImageSampleDrefImplicitLod, false, false, false, false, false, true, true, true},
    {spv::Op::OpImageSampleDrefExplicitLod, false, false, false, false, true, false, true, true},
    {spv::Op::OpImageSampleProjImplicitLod, true, false, false, false, false, true, false, false},
    {spv::Op::OpImageSampleProjExplicitLod, true, false, false, false, true, false, false, false},
    // the projective implicit comparison does not check for a depth image
    {spv::Op::OpImageSampleProjDrefImplicitLod, true, false, false, false, false, true, false, true},
    {spv::Op::OpImageSampleProjDrefExplicitLod, true, false, false, false, true, false, true, true},
    {spv::Op::OpImageFetch, false, true, false, false, false, false, false, false},
    {spv::Op::OpImageGather, false, false, true, true, false, false, false, false},
    {spv::Op::OpImageDrefGather, false, false, true, false, false, false, true, true},
};

// Image values are pointers to an opaque struct, a struct type without a body. A pointer to a
// struct with members, or a value without a pointee, is refused.
bool isOpaquePointer(const llvm::Value* value)
{
    auto* structType = llvm::dyn_cast_or_null<llvm::StructType>(pointee(value));
    return structType && structType->isOpaque();
}

} // namespace

// The image type an image or sampled-image type id stands for; null for anything else.
static const SpvModule::SpvTypeDesc* imageTypeOf(const SpvModule& m, Id typeId)
{
    // A sampled image is unwrapped by one step, to the image type it names first. Arrays are not
    // unwrapped, so the id has to be that of an element already.
    const SpvModule::SpvIdData* type = m.getSpvDataForID(typeId);
    if (type && type->type == SpvModule::SpvIdTypeType && type->typeDef().type == SpvModule::SpvTypeClassSampledImage &&
        !type->typeDef().subTypeId.empty())
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    return type && type->type == SpvModule::SpvIdTypeType && type->typeDef().type == SpvModule::SpvTypeClassImage
               ? &type->typeDef()
               : nullptr;
}

// Whether the scalar (or vector component) type of a type id is a signed integer.
static bool isSignedInt(const SpvModule& m, Id typeId)
{
    // Looks through one vector level, so an ivec2 answers as its component does. An id without
    // type data counts as unsigned.
    const SpvModule::SpvIdData* type = m.getSpvDataForID(typeId);
    if (type && type->type == SpvModule::SpvIdTypeType && type->typeDef().type == SpvModule::SpvTypeClassVector &&
        !type->typeDef().subTypeId.empty())
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    return type && type->type == SpvModule::SpvIdTypeType && (type->typeDef().flags & SpvModule::SpvTypeFlagSigned);
}

// ---------------------------------------------------------------------------------------------
// Sampling

llvm::Value* SpvModule::emitImageSampleOp(spv::Op op, llvm::Value* image, Id imageId, llvm::Value* coordinate,
                                          Id coordinateId, llvm::Value* dref, Id drefId, llvm::Value* component,
                                          Id componentId, u32 mask, u32 count, llvm::Value* const* extra,
                                          const Id* extraIds, llvm::Type* resultType, const std::string& name,
                                          llvm::BasicBlock* block)
{
    // The lowering runs in a fixed order: find the opcode's row, check operands against it,
    // reshape the coordinate, build the builtin's name, then collect the arguments. Values and
    // type ids are carried side by side throughout, since the builtin call needs both.
    const SampleForm* form = nullptr;
    for (const SampleForm& f : kSampleForms)
        if (f.op == op)
            form = &f;
    if (!form)
        return failNull("opcode is not a sampling instruction");
    // The type is taken from the image's id and not from the LLVM value, whose opaque struct tells
    // nothing of dimension, arraying or depth.
    const Id imageType = getTypeId(getSpvDataForID(imageId));
    const SpvTypeDesc* img = imageTypeOf(*this, imageType);
    if (!isOpaquePointer(image) || !img)
        return failNull("sampling of something that is not an image");
    if (!coordinate)
        return failNull("sampling without a coordinate");

    // The variant's conditions.
    const bool bias = mask & kBias, lod = mask & kLod, grad = mask & kGrad;
    const bool depth = img->flags & SpvTypeFlagDepthImage;
    if (mask & ~(kBias | kLod | kGrad | kOffsets | kSample))
        return failNull("image operands the sampling builtins do not take");
    // A multisampled image is read one sample at a time: a fetch with the sample's index and no
    // other image operand.
    const bool multisampled = img->flags & SpvTypeFlagMultiSampledContent;
    // The first test ties the Sample operand to the image: each must come with the other. The
    // second compares the whole mask, so a fetch with Sample and Lod together fails even though
    // both bits are known.
    if (multisampled != bool(mask & kSample) || (multisampled && (!form->fetch || mask != kSample)))
        return failNull(multisampled ? "read of a multisampled image other than a fetch of one sample"
                                     : "sample index on an image that is not multisampled");
    // For an explicit-lod form, lod == grad is true both when neither is given and when both are,
    // so one comparison refuses the two cases. A fetch may still carry a lod, or go without.
    if ((form->implicitLod && (lod || grad)) || (form->explicitLod && (bias || lod == grad)) ||
        (form->fetch && (bias || grad)) || (form->needsDepth && !depth) || (form->needsDref && (!dref || !drefId)))
        return failNull("sampling instruction with image operands or an image its variant does not take");

    const u32 dim = static_cast<u32>(img->image_dim);
    // Guards the table lookup below: kCoordinateSize has entries for dimensions 0 to 5, and
    // SubpassData, which is 6, would index past its end.
    if (dim >= 6)
        return failNull("sampling of an image of a dimension the builtins do not take");
    const u32 size = kCoordinateSize[dim];
    const u32 arrayed = (img->flags & SpvTypeFlagArrayed) ? 1 : 0;
    // The lanes the source coordinate must have at least. A 2D array needs 2 + 0 + 1 = 3, a
    // projective 2D image 2 + 1 + 0 = 3, a cube array 3 + 0 + 1 = 4.
    const u32 coordSrcSize = size + (form->projective ? 1 : 0) + arrayed;
    Id coordinateType = getTypeId(getSpvDataForID(coordinateId));
    Builder b(block);
    llvm::LLVMContext& context = block->getContext();
    llvm::Type* floatType = b.getFloatTy();
    const Id float32 = getLeafType(SpvTypeClassFloat, 32, 0);
    if (!float32)
        return nullptr;

    // The coordinate in the form the builtins take.
    if (img->image_dim == spv::Dim::Buffer) {
        // The remap turns the scalar texel index into a two-lane coordinate, which is why the
        // table gives Buffer a size of 2. The type id has to follow, from the scalar's to a
        // two-lane vector of it.
        coordinate = emitTexelBufferCoordRemap(imageId, coordinate, block);
        coordinateType = coordinate ? getVectorType(2, coordinateType) : 0;
        if (!coordinate || !coordinateType)
            return nullptr;
    } else if (form->fetch ? !isIntOrIntVector(coordinate->getType()) : !isFPOrFPVector(coordinate->getType())) {
        return failNull("sampling coordinate of the wrong kind for the instruction");
    }
    // laneCount gives 0 for a scalar, so a scalar passes only where a single lane is needed. A
    // vector may have more lanes than needed, but not fewer.
    const u32 lanes = laneCount(coordinate->getType());
    if (lanes ? lanes < coordSrcSize : coordSrcSize != 1)
        return failNull("sampling coordinate with fewer components than the image needs");
    // An integer value as float32 (signedness from its type), with the type id that goes with it.
    auto toFloat = [&](llvm::Value* value, Id typeId, Id* floatTypeId) -> llvm::Value* {
        const u32 n = laneCount(value->getType());
        llvm::Type* target = n ? static_cast<llvm::Type*>(llvm::FixedVectorType::get(floatType, n)) : floatType;
        *floatTypeId = n ? getVectorType(n, float32) : float32;
        // Signedness matters for negative values: the bits of -1 become -1.0 as a signed integer
        // but about 4.29e9 as an unsigned one. LLVM integer types carry no sign, so it comes from
        // the type id.
        return isSignedInt(*this, typeId) ? b.CreateSIToFP(value, target) : b.CreateUIToFP(value, target);
    };
    // Fetch coordinates are handed over as floats, and coordinateType is replaced along with the
    // value so that the two still agree. A texel buffer's remapped pair stays an integer vector.
    if (form->fetch && img->image_dim != spv::Dim::Buffer) {
        coordinate = toFloat(coordinate, coordinateType, &coordinateType);
        if (!coordinateType)
            return nullptr;
    }
    if (form->projective) {
        if (!lanes)
            return failNull("projective coordinate that is not a vector");
        // Repeats the last needed lane up to lane 3, where the divisor is expected. A projective
        // 2D coordinate (x, y, q) becomes (x, y, q, q) and a 1D one (x, q) becomes (x, q, q, q). A
        // coordinate that already has four lanes is left as it is.
        if (lanes <= 3) {
            std::vector<int> widen;
            for (u32 i = 0; i < 4; ++i)
                widen.push_back(static_cast<int>(i < coordSrcSize ? i : coordSrcSize - 1));
            coordinate = b.CreateShuffleVector(coordinate, llvm::UndefValue::get(coordinate->getType()), widen);
            coordinateType = getVectorType(4, float32);
        }
    }
    llvm::Value* reference = dref;
    if (dref) {
        // The reference must be a scalar float, and the coordinate a vector, because the code
        // below shuffles and inserts lanes. A plain 1D comparison with a scalar coordinate
        // therefore fails here.
        if (!isFPOrFPVector(dref->getType()) || dref->getType()->isVectorTy() || !laneCount(coordinate->getType()))
            return failNull("depth comparison without a float reference and a vector coordinate");
        // Lane 3 holds the divisor of a coordinate widened above. The quotient is what goes into
        // the coordinate and also what is passed as the separate reference argument.
        if (form->projective)
            reference = b.CreateFDiv(dref, b.CreateExtractElement(coordinate, i32(context, 3)));
        // The reference goes right after the coordinate and layer lanes, and a projective divisor
        // does not count. For a 2D image that is lane 2, for a 2D array or a cube lane 3. A cube
        // array gives 4, past the last lane of a four-lane vector, and fails.
        const u32 destIdx = coordSrcSize - (form->projective ? 1 : 0);
        if (destIdx >= 4)
            return failNull("depth comparison of an image whose coordinate leaves no lane for the reference");
        // An element can be inserted only into a vector of its own type, so a reference of another
        // float width has to be refused before the insert.
        if (reference->getType() != coordinate->getType()->getScalarType())
            return failNull("depth reference of another type than the coordinate");
        std::vector<int> lanesKept;
        for (u32 i = 0; i < size + arrayed; ++i)
            lanesKept.push_back(static_cast<int>(i));
        // An index equal to the lane count selects lane 0 of the shuffle's second operand, which
        // is undefined. It only holds the place that the insert below fills with the reference.
        lanesKept.push_back(static_cast<int>(laneCount(coordinate->getType())));
        if (form->projective)
            lanesKept.push_back(3);
        // For a 2D image (x, y) becomes (x, y, ref). For a projective 2D image the kept lanes are
        // 0, 1, the placeholder and 3, so (x, y, q, q) becomes (x, y, ref, q). In both cases the
        // result has coordSrcSize + 1 lanes, 3 and 4 here, which the new type id states.
        coordinate = b.CreateShuffleVector(coordinate, llvm::UndefValue::get(coordinate->getType()), lanesKept);
        coordinate = b.CreateInsertElement(coordinate, reference, i32(context, destIdx));
        coordinateType = getVectorType(coordSrcSize + 1, float32);
    }
    if (!coordinateType)
        return nullptr;

    // The suffixes are appended in the order the builtin names use, for example
    // "textureProjLodOffset". Changing the order of these steps would produce names that do not
    // exist.
    std::string builtin = form->fetch ? "texelFetch" : form->gather ? "textureGather" : "texture";
    if (form->projective)
        builtin += "Proj";
    if (grad)
        builtin += "Grad";
    // A fetch gets no "Lod" suffix, because "texelFetch" takes its level as an ordinary argument.
    if (lod && !form->fetch)
        builtin += "Lod";
    if (mask & kOffsets)
        builtin += "Offset";

    // The image operands, in mask-bit order.
    u32 next = 0;
    // These stay null when the operand is absent, and the argument list below skips null values.
    // The type ids are filled in together with the values.
    llvm::Value *biasValue = nullptr, *lodValue = nullptr, *dPdx = nullptr, *dPdy = nullptr, *offset = nullptr;
    Id biasType = 0, lodType = 0, dPdxType = 0, dPdyType = 0, offsetType = 0;
    // Reads the operand at the cursor and steps past it without checking the bound, so callers
    // compare next with count first. A null operand makes it return false.
    auto take = [&](llvm::Value** value, Id* type) {
        *value = extra[next];
        *type = getTypeId(getSpvDataForID(extraIds[next]));
        ++next;
        return *value != nullptr;
    };
    // A float or integer operand of the dimension's size (a scalar for 1D).
    auto fitsDimension = [&](llvm::Value* value) {
        // Array layers are not counted: gradients and offsets of a 2D array have two lanes, like
        // those of a plain 2D image.
        return size == 1 && img->image_dim == spv::Dim::Dim1D ? !value->getType()->isVectorTy()
                                                             : laneCount(value->getType()) == size;
    };
    // Operands arrive in the order of their mask bits: bias, lod, gradients, offset, sample. The
    // blocks from here on must keep that order, or the cursor would hand an operand to the wrong
    // one. The test against lod and grad matters for gathers, whose rows do not exclude the mix.
    if (bias) {
        if (next >= count || lod || grad || !take(&biasValue, &biasType) || !isFPOrFPVector(biasValue->getType()))
            return failNull("sampling bias without its float operand");
    }
    if (lod) {
        if (next >= count || bias || grad || !take(&lodValue, &lodType))
            return failNull("sampling lod without its operand");
        if (form->fetch) {
            if (!isIntOrIntVector(lodValue->getType()))
                return failNull("fetch lod that is not an integer");
            // The fetch's level becomes a float as its coordinate does, and its type id changes
            // with it.
            lodValue = toFloat(lodValue, lodType, &lodType);
        } else if (!isFPOrFPVector(lodValue->getType())) {
            return failNull("sampling lod that is not a float");
        }
    } else if (form->fetch && !multisampled) {
        // A fetch without a Lod operand reads level 0, and the argument is still supplied because
        // the call has a place for it. A multisampled fetch is left out since its sample index
        // takes that place.
        lodValue = llvm::ConstantFP::get(floatType, 0.0);
        lodType = float32;
    }
    if (grad) {
        // Gradients are two operands, hence the test for two remaining ones before either is read.
        // Testing lodValue instead of the mask bit also refuses a level that was filled in by
        // default.
        if (next + 2 > count || bias || lodValue || !take(&dPdx, &dPdxType) || !take(&dPdy, &dPdyType) ||
            !isFPOrFPVector(dPdx->getType()) || !isFPOrFPVector(dPdy->getType()) || !fitsDimension(dPdx) ||
            !fitsDimension(dPdy))
            return failNull("sampling gradients that do not fit the image");
    }
    if (mask & kOffsets) {
        if (next >= count || !take(&offset, &offsetType) || !isIntOrIntVector(offset->getType()) ||
            !fitsDimension(offset))
            return failNull("sampling offset that does not fit the image");
    }
    llvm::Value* sampleIndex = nullptr;
    Id sampleType = 0;
    if (multisampled) {
        if (next >= count || !take(&sampleIndex, &sampleType) || !sampleIndex->getType()->isIntegerTy(32))
            return failNull("sample index that is not a 32-bit integer");
    }
    // Operands left over mean the mask and the list disagree. With both offset bits set and two
    // offsets given, for instance, only one is taken above and the other is caught here.
    if (next != count)
        return failNull("image operands the sampling builtins do not take");

    // args and types run in parallel, so every value added needs its type id at the same position.
    std::vector<llvm::Value*> args = {image, coordinate};
    std::vector<Id> types = {imageType, coordinateType};
    auto add = [&](llvm::Value* value, Id type) {
        if (value) {
            args.push_back(value);
            types.push_back(type);
        }
    };
    // The argument order is the builtins' and differs from the operand order above: the offset
    // comes before bias and lod. A sample with lod and offset passes image, coordinate, offset,
    // lod.
    add(dPdx, dPdxType);
    add(dPdy, dPdyType);
    add(offset, offsetType);
    add(biasValue, biasType);
    add(lodValue, lodType);
    add(sampleIndex, sampleType); // a per-sample fetch's, in the place of the lod
    // Besides its lane in the coordinate, the reference is passed once more as an argument of its
    // own, already divided for a projective form.
    if (dref)
        add(reference, getTypeId(getSpvDataForID(drefId)));
    // Only the plain gather takes a component, and it goes last. A depth gather has no component
    // to choose, so a reference together with one is refused.
    if (form->component) {
        if (dref || !component || !component->getType()->isIntegerTy())
            return failNull("gather component that is not an integer");
        add(component, getTypeId(getSpvDataForID(componentId)));
    }
    return emitBuiltInCall(builtin.c_str(), args, types, resultType, name, block, false, false, false);
}

// ---------------------------------------------------------------------------------------------
// Texel buffers and subpass inputs

llvm::Value* SpvModule::emitTexelBufferCoordRemap(Id imageId, llvm::Value* coordinate, llvm::BasicBlock* block)
{
    // Traces the image value back to the variable it was loaded from and its index in an array,
    // since the value itself does not tell which buffer's size applies.
    Id var = 0;
    u32 index = 0;
    if (!getSamplerImageSource(imageId, &var, &index, nullptr))
        return nullptr;
    // May exchange both the variable and the index. It has to run before the type check and the
    // driver constant below, which use the pair it leaves.
    var = getImageForVar(var, &index);
    const SpvIdData* type = getSpvDataForID(getTypeId(getSpvDataForID(var)));
    // Strips array levels to reach the element type. The depth limit ends the walk even if the
    // type data were to refer back to itself.
    for (u32 levels = 0; type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassArray &&
                         !type->typeDef().subTypeId.empty() && levels <= kMaxTypeDepth;
         ++levels)
        type = getSpvDataForID(type->typeDef().subTypeId[0]);
    if (type && type->type == SpvIdTypeType && type->typeDef().type == SpvTypeClassSampledImage &&
        !type->typeDef().subTypeId.empty())
        type = getSpvDataForID(type->typeDef().subTypeId[0]);
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassImage ||
        type->typeDef().image_dim != spv::Dim::Buffer)
        return failNull("texel-buffer coordinate of an image that is not a texel buffer");
    // The mask and shift below work on one 32-bit word, so vectors and other widths are refused.
    if (!coordinate || !coordinate->getType()->isIntegerTy(32))
        return failNull("texel-buffer coordinate that is not a 32-bit integer scalar");
    Builder b(block);
    llvm::LLVMContext& context = block->getContext();
    if (compilerIF && compilerIF->GetRobustBufferAccessFlag()) {
        // The buffer's texel count, filled in by the driver; texels past it read texel 0.
        const u32 slot = findOrAddDriverConstant({1, var, index, 0});
        // The index is clamped before it is split, so both result lanes come from the clamped
        // value. The comparison is unsigned: with 100 texels, 99 stays, 100 becomes 0, and so does
        // -1, which compares as 4294967295.
        llvm::Value* size = loadDriverInitializedConstant(i32(context, slot), "", block);
        if (!size)
            return nullptr;
        coordinate = b.CreateSelect(b.CreateICmpUGE(coordinate, size), i32(context, 0), coordinate);
    }
    // The low 13 bits are the column and the rest is the row. Texel 20000 gives x = 20000 & 8191 =
    // 3616 and y = 20000 >> 13 = 2, and 2 * 8192 + 3616 is 20000 again.
    llvm::Value* x = emitSimpleTwoSrcOp(spv::Op::OpBitwiseAnd, coordinate,
                                        i32(context, (1u << kTexelBufferWidthBits) - 1), "", block);
    llvm::Value* y =
        emitSimpleTwoSrcOp(spv::Op::OpShiftRightLogical, coordinate, i32(context, kTexelBufferWidthBits), "", block);
    // Builds the pair lane by lane, x in lane 0 and y in lane 1. A failed step yields null, which
    // is passed on instead of being used as an operand.
    llvm::Value* pair = x && y ? emitVectorInsert(llvm::UndefValue::get(llvm::FixedVectorType::get(b.getInt32Ty(), 2)),
                                                  x, 1, 0, "", block)
                               : nullptr;
    return pair ? emitVectorInsert(pair, y, 1, 1, "", block) : nullptr;
}

// Reads an input attachment at the current pixel. The description supplied through compilerIF
// decides between the on-chip read and a sample of the attachment as a texture; a null sample
// means the attachment is not multisampled.
llvm::Value* SpvModule::emitSubpassImageRead(llvm::Value* image, Id imageId, llvm::Value* coordinate,
                                             llvm::Value* sample, Id sampleId, llvm::Type* resultType,
                                             const std::string& name, llvm::BasicBlock* block)
{
    // The offset must be known to be zero at compile time. A two-lane integer constant of zeros
    // passes, while a value computed at run time fails even if it would turn out to be zero.
    auto* offset = llvm::dyn_cast_or_null<llvm::Constant>(coordinate);
    if (!offset || laneCount(offset->getType()) != 2 || !offset->getType()->isIntOrIntVectorTy() ||
        !offset->isNullValue())
        return failNull("subpass read at an offset other than the constant zero");
    Id var = 0;
    u32 index = 0;
    if (!getSamplerImageSource(imageId, &var, &index, nullptr))
        return nullptr;
    const SpvIdData* source = getSpvDataForID(var);
    const SpvInlineWords* attachmentIndex = nullptr;
    // The decoration must carry exactly one word, the attachment index, which is read as element 0
    // below.
    if (!source || !getDecoration(source->decorations, spv::Decoration::InputAttachmentIndex, &attachmentIndex) ||
        attachmentIndex->size() != 1)
        return failNull("subpass input without an input attachment index");
    SpvCompilerIF::InputAttachment entry{};
    // An array's element reads the attachment its index puts after the array's.
    const uint64_t target = uint64_t{(*attachmentIndex)[0]} + index;
    // The sum is formed in 64 bits so that it cannot wrap: index 4294967295 plus element 1 stays
    // out of range instead of becoming attachment 0. After this test the narrowing cast loses
    // nothing.
    if (!compilerIF || target >= compilerIF->GetNumInputAttachments() ||
        !compilerIF->GetInputAttachment(static_cast<uint32_t>(target), entry))
        return failNull("subpass input whose attachment the request does not describe");
    llvm::LLVMContext& context = block->getContext();
    if (entry.bFlag) {
        // The attachment is in on-chip storage, which the target reads one value per pixel.
        if (sample)
            return failNull("multisampled input attachment in on-chip storage: the tile read takes no sample index");
        if (entry.uIndex >= 8)
            return failNull("input attachment in on-chip storage beyond the eighth");
        const Id word = getLeafType(SpvTypeClassInt, 32, 0);
        if (!word)
            return nullptr;
        // The three values from the attachment's description are passed as 32-bit constants, so
        // the same unsigned word type stands for each argument.
        return emitBuiltInCall("__VLT_SPVtargetRead",
                               {i32(context, entry.uIndex), i32(context, entry.ui32Value), i32(context, entry.ui8Value)},
                               {word, word, word}, resultType, name, block, false, false, false);
    }
    // Otherwise the attachment is sampled at the fragment's position; one sample of a
    // multisampled attachment by the per-sample sample, with the sample's index where a
    // fetch takes its lod.
    const Id fragCoordVar = findBuiltinSpvValue(static_cast<QLXBuiltIn>(spv::BuiltIn::FragCoord));
    // The position comes from the module's own FragCoord variable. A shader that does not have one
    // cannot take this path, and the read fails.
    llvm::GlobalVariable* fragCoord = fragCoordVar ? getLLVMGlobalVariable(fragCoordVar) : nullptr;
    if (!fragCoord)
        return failNull("subpass read without the fragment position");
    llvm::Value* position = emitLoad(fragCoord, "", block);
    if (!position)
        return nullptr;
    if (laneCount(position->getType()) < 2 || !position->getType()->getScalarType()->isFloatTy())
        return failNull("fragment position is not a float vector");
    Builder b(block);
    // Only x and y address the attachment; the position's other lanes are dropped.
    llvm::Value* xy = b.CreateShuffleVector(position, llvm::UndefValue::get(position->getType()), llvm::ArrayRef<int>{0, 1});
    const Id float32 = getLeafType(SpvTypeClassFloat, 32, 0);
    const Id vec2 = float32 ? getVectorType(2, float32) : 0;
    if (!vec2)
        return nullptr;
    const Id imageType = getTypeId(getSpvDataForID(imageId));
    // The position is passed as floats, the same form a converted fetch coordinate has, so the
    // per-sample read matches the fetch that emitImageSampleOp emits.
    if (sample)
        return emitBuiltInCall("texelFetch", {image, xy, sample},
                               {imageType, vec2, getTypeId(getSpvDataForID(sampleId))}, resultType, name, block, false,
                               false, false);
    return emitBuiltInCall("texture", {image, xy}, {imageType, vec2}, resultType, name, block, false, false, false);
}

llvm::ConstantInt* MDConstFromUInt(llvm::LLVMContext& context, uint32_t value)
{
    return llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), value);
}

// Works on scalars and vectors alike, lane by lane: -0.25 becomes 0.0, 0.5 stays and 1.5 becomes
// 1.0. Both comparisons are ordered and so false for NaN, which passes through unchanged.
llvm::Value* SpvModule::emitClampZeroOneFloat(llvm::Value* value, const std::string& name, llvm::BasicBlock* block)
{
    if (!value || !isFPOrFPVector(value->getType()))
        return failNull("clamp of something that is not a float");
    Builder b(block);
    llvm::Constant* zero = llvm::ConstantFP::get(value->getType(), 0.0);
    llvm::Constant* one = llvm::ConstantFP::get(value->getType(), 1.0);
    llvm::Value* low = b.CreateSelect(b.CreateFCmpOLT(value, zero), zero, value);
    // Compares the result of the first select, so the two limits are applied in turn. Only this
    // last value carries the requested name.
    return b.CreateSelect(b.CreateFCmpOGT(low, one), one, low, name);
}

// ---------------------------------------------------------------------------------------------
// Storage-image reads and writes

llvm::Value* SpvModule::emitImageReadWriteOp(spv::Op op, llvm::Value* image, Id imageId, llvm::Value* coordinate,
                                             Id coordinateId, llvm::Value* texel, Id texelId, u32 mask, u32 count,
                                             llvm::Value* const* extra, const Id* extraIds, llvm::Type* resultType,
                                             const std::string& name, llvm::BasicBlock* block)
{
    // Any opcode other than OpImageRead is handled as a write, so the caller must pass only the
    // read and the write opcode.
    const bool read = op == spv::Op::OpImageRead;
    const Id imageType = getTypeId(getSpvDataForID(imageId));
    const SpvIdData* type = getSpvDataForID(imageType);
    // The type must be an image itself. A sampled image is not unwrapped here, unlike in the
    // sampling path.
    if (!isOpaquePointer(image) || !type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassImage)
        return failNull("storage-image access to something that is not an image");
    if (!coordinate || (!read && !texel))
        return failNull("storage-image access without its coordinate or texel");
    // This case has to come before the general refusal of image operands below, because it is the
    // one access here that needs an operand.
    if (read && type->typeDef().image_dim == spv::Dim::SubpassData &&
        (type->typeDef().flags & SpvTypeFlagMultiSampledContent)) {
        // A multisampled subpass input is read one sample at a time: the Sample operand alone.
        if (mask != kSample || count != 1 || !extra[0] || !extra[0]->getType()->isIntegerTy(32))
            return failNull("read of a multisampled subpass input other than of one sample by a 32-bit index");
        return emitSubpassImageRead(image, imageId, coordinate, extra[0], extraIds[0], resultType, name, block);
    }
    if (mask != 0 || count != 0)
        return failNull("image operands on a storage-image read or write");
    Id coordinateType = getTypeId(getSpvDataForID(coordinateId));
    switch (type->typeDef().image_dim) {
    case spv::Dim::SubpassData:
        if (!read)
            return failNull("write to a subpass input");
        return emitSubpassImageRead(image, imageId, coordinate, nullptr, 0, resultType, name, block);
    case spv::Dim::Buffer:
        // The index is replaced by the two-lane surface coordinate and its type id follows. If the
        // remap fails, the type id becomes 0, so the single test below covers both failures.
        coordinate = emitTexelBufferCoordRemap(imageId, coordinate, block);
        coordinateType = coordinate ? getVectorType(2, coordinateType) : 0;
        if (!coordinateType)
            return nullptr;
        break;
    default:
        break;
    }
    // The texel, for a write only, follows the coordinate. The constant added last has no type id,
    // so args ends up one longer than types.
    std::vector<llvm::Value*> args = {image, coordinate};
    std::vector<Id> types = {imageType, coordinateType};
    if (!read) {
        args.push_back(texel);
        types.push_back(getTypeId(getSpvDataForID(texelId)));
    }
    args.push_back(i32(block->getContext(), 0)); // declared, not in the mangled name
    return emitBuiltInCall(read ? "imageLoad" : "imageStore", args, types,
                           read ? resultType : llvm::Type::getVoidTy(block->getContext()), name, block, false, false,
                           false);
}

// ---------------------------------------------------------------------------------------------
// Image state and queries

// The pointer an image value was loaded from; null after a failed check.
static llvm::Value* loadedPointer(llvm::Value* image)
{
    // The state and size builtins take the image's pointer and not the loaded value, so the query
    // has to find the load. An image that reaches it through any other instruction gives null, and
    // the callers report that.
    auto* load = llvm::dyn_cast_or_null<llvm::LoadInst>(image);
    return load ? load->getPointerOperand() : nullptr;
}

// Returns the image's state as four 32-bit lanes, which emitGetImageStateField treats as two
// 64-bit words. The builtin's name ends in the mangled image type, so each image type calls its
// own variant.
llvm::Value* SpvModule::emitGetImageStateCall(llvm::Value* imagePointer, Id imageId, llvm::BasicBlock* block)
{
    const SpvIdData* type = getSpvDataForID(getTypeId(getSpvDataForID(imageId)));
    if (!type || type->type != SpvIdTypeType)
        return failNull("image state of something without a type");
    const std::string builtin = "__VLT_GetImageState." + getMangledTypeString(type->typeDef());
    // The mangled name is a string and cannot signal an error itself, so the module's failure
    // state is checked before the name is used.
    if (failed())
        return nullptr;
    return emitBuiltInCall(builtin.c_str(), {imagePointer}, {},
                           llvm::FixedVectorType::get(llvm::Type::getInt32Ty(block->getContext()), 4), "", block,
                           false, false, true);
}

// Extracts an unsigned field from the image state. The word is one of two 64-bit words and
// firstBit counts within it, but a field has to lie within one 32-bit half, since only one lane is
// read.
llvm::Value* SpvModule::emitGetImageStateField(llvm::Value* imagePointer, Id imageId, u32 word, u32 firstBit,
                                               u32 bitCount, llvm::BasicBlock* block)
{
    // The division test compares the halves of the first and the last bit. Bits 60 to 63 both give
    // 1 and pass; a field of four bits from bit 30 gives 0 and 1 and is refused.
    if (word > 1 || firstBit >= 64 || bitCount == 0 || firstBit + bitCount > 64 ||
        firstBit / 32 != (firstBit + bitCount - 1) / 32)
        return failNull("image state field outside one lane of the state");
    // For word 1 and bit 60 this is 2 * 1 + 1 = lane 3, and the bit within the lane is 60 % 32 =
    // 28.
    const u32 lane = 2 * word + (firstBit > 31 ? 1 : 0);
    llvm::Value* state = emitGetImageStateCall(imagePointer, imageId, block);
    if (!state)
        return nullptr;
    llvm::LLVMContext& context = block->getContext();
    llvm::Value* value = Builder(block).CreateExtractElement(state, i32(context, lane));
    return emitBitFieldExtract(spv::Op::OpBitFieldUExtract, value, i32(context, firstBit % 32), i32(context, bitCount),
                               "", block);
}

// Asks the target for the size of one mip level and, for images whose layers are cube faces, turns
// the layer count into a cube count. The level passed on is relative to the underlying image, so
// the state's offset is added even when the query names no level.
llvm::Value* SpvModule::emitImageQuerySize(spv::Op op, const std::vector<llvm::Value*>& operands,
                                           const std::vector<Id>& ids, llvm::Type* resultType, const std::string& name,
                                           llvm::BasicBlock* block)
{
    const bool withLod = op == spv::Op::OpImageQuerySizeLod;
    if ((op != spv::Op::OpImageQuerySize && !withLod) || operands.size() != (withLod ? 2u : 1u) ||
        ids.size() != operands.size())
        return failNull("image size query with the wrong opcode or operand count");
    llvm::Value* pointer = loadedPointer(operands[0]);
    if (!pointer)
        return failNull("image query of something that is not a loaded image");
    // The state's level offset (word 1, bits 60..63), plus the requested level.
    llvm::Value* level = emitGetImageStateField(pointer, ids[0], 1, 60, 4, block);
    if (!level)
        return nullptr;
    Builder b(block);
    if (withLod) {
        // The add needs both operands of one type, and the level from the state is a 32-bit
        // integer. With an offset of 2, a request for level 1 asks for level 3.
        if (!operands[1] || operands[1]->getType() != level->getType())
            return failNull("image size query level that is not a 32-bit integer");
        level = b.CreateAdd(level, operands[1]);
    }
    const Id word = getLeafType(SpvTypeClassInt, 32, 0);
    // The name is mangled from the image type and two words, matching the level and the constant
    // zero passed after the pointer. The type list of the call stays empty because the name
    // already holds the types.
    const std::string builtin =
        word ? "__VLT_SampleDim." + getMangledArgTypes({getTypeId(getSpvDataForID(ids[0])), word, word}) : "";
    if (failed())
        return nullptr;
    llvm::Value* size = emitBuiltInCall(builtin.c_str(), {pointer, level, llvm::Constant::getNullValue(level->getType())},
                                        {}, resultType, name, block, false, false, true);
    if (!size)
        return nullptr;
    // Arrayed cube storage images count layers in the state; the query counts cubes.
    Id var = 0;
    u32 index = 0;
    // The divisor is recorded per variable, so the image is traced back to its variable as for
    // texel buffers.
    if (!getSamplerImageSource(ids[0], &var, &index, nullptr))
        return nullptr;
    var = getImageForVar(var, &index);
    // Without a compiler interface the divisor is 0, which is neither 1 nor 6 and fails the query
    // below instead of returning an undivided count.
    const u32 divisor = compilerIF ? compilerIF->GetImageArraySizeDivisor(var) : 0;
    if (divisor == 1)
        return size;
    if (divisor != 6 || laneCount(size->getType()) < 3 || !size->getType()->getScalarType()->isIntegerTy(32))
        return failNull("image size query of an image whose array size cannot be divided");
    llvm::LLVMContext& context = block->getContext();
    // Lane 2 holds the layers: a count of 12 becomes 2 cubes. Width and height in lanes 0 and 1
    // stay as returned.
    llvm::Value* cubes = b.CreateUDiv(b.CreateExtractElement(size, i32(context, 2)), i32(context, 6));
    return b.CreateInsertElement(size, cubes, i32(context, 2));
}

// Unlike the size query, this one does not add the state's level offset. The image's pointer and
// the coordinate go straight to the builtin, whose name is mangled from the types of both
// operands.
llvm::Value* SpvModule::emitImageQueryLod(const std::vector<llvm::Value*>& operands, const std::vector<Id>& ids,
                                          llvm::Type* resultType, const std::string& name, llvm::BasicBlock* block)
{
    if (operands.size() != 2 || ids.size() != 2 || !operands[1])
        return failNull("lod query without a sampled image and a coordinate");
    llvm::Value* pointer = loadedPointer(operands[0]);
    if (!pointer)
        return failNull("image query of something that is not a loaded image");
    const std::string builtin = "__VLT_SampleLOD." + getMangledArgTypes({getTypeId(getSpvDataForID(ids[0])),
                                                                         getTypeId(getSpvDataForID(ids[1]))});
    if (failed())
        return nullptr;
    return emitBuiltInCall(builtin.c_str(), {pointer, operands[1]}, {}, resultType, name, block, false, false, true);
}

// Reads the count from the image state, so no size builtin is called. The four-bit field can hold
// 0 to 15.
llvm::Value* SpvModule::emitImageQueryLevels(llvm::Value* image, Id imageId, llvm::Type* resultType,
                                             llvm::BasicBlock* block)
{
    llvm::Value* pointer = loadedPointer(image);
    if (!pointer)
        return failNull("image query of something that is not a loaded image");
    // The extracted field is returned without a conversion, so a result of any other width would
    // not match its type.
    if (!resultType || !resultType->isIntegerTy(32))
        return failNull("image level query of a result that is not a 32-bit integer");
    return emitGetImageStateField(pointer, imageId, 1, 0, 4, block); // the mip level count
}

// The state stores the sample count as a power of two. The type is checked first, because the
// count is given only for images declared as multisampled.
llvm::Value* SpvModule::emitImageQuerySamples(llvm::Value* image, Id imageId, llvm::Type* resultType,
                                              llvm::BasicBlock* block)
{
    const SpvIdData* type = getSpvDataForID(getTypeId(getSpvDataForID(imageId)));
    if (!type || type->type != SpvIdTypeType || type->typeDef().type != SpvTypeClassImage ||
        !(type->typeDef().flags & SpvTypeFlagMultiSampledContent))
        return failNull("sample count query of an image that is not multisampled");
    llvm::Value* pointer = loadedPointer(image);
    if (!pointer)
        return failNull("image query of something that is not a loaded image");
    if (!resultType || !resultType->isIntegerTy(32))
        return failNull("sample count query of a result that is not a 32-bit integer");
    // Bits 62 and 63 of word 0 are the top two bits of lane 1. They hold 0 to 3, and shifting 1 by
    // that gives 1, 2, 4 or 8 samples.
    llvm::Value* log2 = emitGetImageStateField(pointer, imageId, 0, 62, 2, block);
    return log2 ? Builder(block).CreateShl(i32(block->getContext(), 1), log2) : nullptr;
}
