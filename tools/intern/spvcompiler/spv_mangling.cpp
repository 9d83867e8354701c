// SpvModule: the GLSL-style names the GPU target recognises types, builtin functions,
// identifiers and opaque resource types by. The strings are a format shared with the target
// and are produced exactly; a type the format does not cover fails a check (recorded in the
// module's failure text) and gives an empty name.
//
// May call: SpvModule and the C++ standard library.
#include "spv_module.h"

#include <cstring>
#include <string>

using u32 = SpvModule::u32;
using Id = SpvModule::Id;
using M = SpvModule;

namespace {

// Indexed by specifier tag, so position is meaning: GetGLSLTypeSpecifier computes tags by
// arithmetic on this order. Each scalar is followed by its 2, 3 and 4 component vectors (6 "_f" to
// 9 "_v4"), double matrices fill 22 to 30, float matrices 31 to 39, and 119 is "_str". Inserting
// or moving an entry shifts the tags after it and silently changes names.
const char* const kSuffixes[M::kGLSLTypeSpecifierCount] = {
    "invalid", "void", "_d", "_d2", "_d3", "_d4", "_f", "_v2", "_v3", "_v4", "_i", "_iv2", "_iv3", "_iv4", "_ui",
    "_uv2", "_uv3", "_uv4", "_b", "_bv2", "_bv3", "_bv4", "_dm2x2", "_dm2x3", "_dm2x4", "_dm3x2", "_dm3x3", "_dm3x4",
    "_dm4x2", "_dm4x3", "_dm4x4", "_m2x2", "_m2x3", "_m2x4", "_m3x2", "_m3x3", "_m3x4", "_m4x2", "_m4x3", "_m4x4",
    "_s1d", "_s2d", "_s3d", "_sc", "_s1dS", "_s2dS", "_scS", "_s2dRS", "_s1dAS", "_s2dAS", "_scAS", "_s1dA", "_s2dA",
    "_is1dA", "_is2dA", "_us1dA", "_us2dA", "_s2dMSA", "_is2dMSA", "_us2dMSA", "_s2dMSA0es", "_is2dMSA0es",
    "_us2dMSA0es", "_scA", "_iscA", "_uscA", "_is1d", "_is2d", "_is3d", "_isc", "_us1d", "_us2d", "_us3d", "_usc",
    "_s2dR", "_is2dR", "_us2dR", "_sb", "_isb", "_usb", "_s2dMS", "_is2dMS", "_us2dMS", "_sE", "_I2d", "_iI2d",
    "_uI2d", "_I3d", "_iI3d", "_uI3d", "_I1d", "_iI1d", "_uI1d", "_I2dR", "_iI2dR", "_uI2dR", "_Ib", "_iIb", "_uIb",
    "_Ic", "_iIc", "_uIc", "_I1dA", "_iI1dA", "_uI1dA", "_IcA", "_iIcA", "_uIcA", "_I2dA", "_iI2dA", "_uI2dA",
    "_I2dMSA", "_iI2dMSA", "_uI2dMSA", "_I2dMS", "_iI2dMS", "_uI2dMS", "_Aui", "_Tptr", "_str", "_sub", "_rayprg",
};

// Sampler names by component kind (f, i, u), Dim (1D, 2D, 3D, Cube, Rect, Buffer) and form
// (plain, arrayed, depth, depth arrayed, multisampled, multisampled arrayed); null: none.
const char* const kSamplerNames[3][6][6] = {
    {{"_s1d", "_s1dA", "_s1dS", "_s1dAS", nullptr, nullptr},
     {"_s2d", "_s2dA", "_s2dS", "_s2dAS", "_s2dMS", "_s2dMSA"},
     {"_s3d", nullptr, nullptr, nullptr, nullptr, nullptr},
     {"_sc", "_scA", "_scS", "_scAS", nullptr, nullptr},
     {"_s2dR", nullptr, "_s2dRS", nullptr, nullptr, nullptr},
     {"_sb", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {{"_is1d", "_is1dA", nullptr, nullptr, nullptr, nullptr},
     {"_is2d", "_is2dA", nullptr, nullptr, "_is2dMS", "_is2dMSA"},
     {"_is3d", nullptr, nullptr, nullptr, nullptr, nullptr},
     {"_isc", "_iscA", nullptr, nullptr, nullptr, nullptr},
     {"_is2dR", nullptr, nullptr, nullptr, nullptr, nullptr},
     {"_isb", nullptr, nullptr, nullptr, nullptr, nullptr}},
    // Plain unsigned samplers share the signed names.
    {{"_is1d", "_us1dA", nullptr, nullptr, nullptr, nullptr},
     {"_is2d", "_us2dA", nullptr, nullptr, "_us2dMS", "_us2dMSA"},
     {"_is3d", nullptr, nullptr, nullptr, nullptr, nullptr},
     {"_isc", "_uscA", nullptr, nullptr, nullptr, nullptr},
     {"_is2dR", nullptr, nullptr, nullptr, nullptr, nullptr},
     {"_usb", nullptr, nullptr, nullptr, nullptr, nullptr}},
};

// Storage image names by kind, Dim and form (plain, arrayed, multisampled, multisampled
// arrayed).
const char* const kStorageNames[3][6][4] = {
    {{"_I1d", "_I1dA", nullptr, nullptr},
     {"_I2d", "_I2dA", "_I2dMS", "_I2dMSA"},
     {"_I3d", nullptr, nullptr, nullptr},
     {"_Ic", "_IcA", nullptr, nullptr},
     {"_I2dR", nullptr, nullptr, nullptr},
     {"_Ib", nullptr, nullptr, nullptr}},
    {{"_iI1d", "_iI1dA", nullptr, nullptr},
     {"_iI2d", "_iI2dA", "_iI2dMS", "_iI2dMSA"},
     {"_iI3d", nullptr, nullptr, nullptr},
     {"_iIc", "_iIcA", nullptr, nullptr},
     {"_iI2dR", nullptr, nullptr, nullptr},
     {"_iIb", nullptr, nullptr, nullptr}},
    {{"_uI1d", "_uI1dA", nullptr, nullptr},
     {"_uI2d", "_uI2dA", "_uI2dMS", "_uI2dMSA"},
     {"_uI3d", nullptr, nullptr, nullptr},
     {"_uIc", "_uIcA", nullptr, nullptr},
     {"_uI2dR", nullptr, nullptr, nullptr},
     {"_uIb", nullptr, nullptr, nullptr}},
};

// Turns a name from the two image tables into its tag by linear search. The search starts at 1, so
// "invalid" is not matched as a name, and a null name, meaning the tables have no such form, skips
// the loop and gives GLSLTS_INVALID.
M::GLSLTypeSpecifierTAG specifierOf(const char* suffix)
{
    for (u32 i = 1; suffix && i < M::kGLSLTypeSpecifierCount; ++i)
        if (std::strcmp(kSuffixes[i], suffix) == 0)
            return i;
    return M::GLSLTS_INVALID;
}

} // namespace

const char* SpvModule::getGLSLTypeSpecifierString(GLSLTypeSpecifierTAG tag)
{
    // An out-of-range tag gives "invalid" instead of reading past the table.
    return tag < kGLSLTypeSpecifierCount ? kSuffixes[tag] : kSuffixes[0];
}

// Strips arrays, then computes the tag for scalars, vectors and matrices, while images go through
// a name table and back to a tag by specifierOf. A failure is both recorded in the module and
// returned as GLSLTS_INVALID.
M::GLSLTypeSpecifierTAG SpvModule::GetGLSLTypeSpecifier(const SpvTypeDesc& type)
{
    // Gives null for an id that has no record or whose record is not a type; the callers below
    // turn that into a failure.
    auto typeAt = [&](Id id) -> const SpvTypeDesc* {
        const SpvIdData* data = getSpvDataForID(id);
        return data && data->type == SpvIdTypeType ? &data->typeDef() : nullptr;
    };
    auto invalid = [&](const char* why) {
        fail(why);
        return GLSLTS_INVALID;
    };
    const SpvTypeDesc* t = &type;
    // Arrays take their element's specifier.
    for (u32 depth = 0; t && (t->type == SpvTypeClassArray || t->type == SpvTypeClassRuntimeArray); ++depth) {
        // The depth limit also ends a chain of array types that refers back to itself.
        if (depth > kMaxTypeDepth || t->subTypeId.empty())
            return invalid("MDTypeSpecifier != GLSLTS_INVALID");
        t = typeAt(t->subTypeId[0]);
    }
    if (!t)
        return invalid("Expecting a type");
    // The scalar base of a component: 0 bool, 1 float, 2 double, 3 signed, 4 unsigned.
    auto scalarKind = [](const SpvTypeDesc& c) -> int {
        switch (c.type) {
        case SpvTypeClassBool:
            return 0;
        case SpvTypeClassFloat:
            // Widths below 32 share the 32-bit float names; wider floats count as double. Integer
            // width is not looked at, so a 64-bit signed integer is still "_i".
            return c.size <= 32 ? 1 : 2;
        case SpvTypeClassInt:
            return (c.flags & SpvTypeFlagSigned) ? 3 : 4;
        default:
            return -1;
        }
    };
    // First tag of each scalar's run in kSuffixes, indexed by scalarKind: 18 "_b", 6 "_f", 2 "_d",
    // 10 "_i", 14 "_ui".
    static const GLSLTypeSpecifierTAG kScalarBase[5] = {18, 6, 2, 10, 14};
    switch (t->type) {
    case SpvTypeClassVoid:
        return 1;
    case SpvTypeClassBool:
    case SpvTypeClassInt:
    case SpvTypeClassFloat:
        // The three cases above are the ones scalarKind knows, so the index cannot be -1 here.
        return kScalarBase[scalarKind(*t)];
    case SpvTypeClassVector: {
        if (t->size < 1 || t->size > 4)
            return invalid("typeDef->size >= 1 && typeDef->size <= 4");
        const SpvTypeDesc* c = t->subTypeId.empty() ? nullptr : typeAt(t->subTypeId[0]);
        int kind = c ? scalarKind(*c) : -1;
        if (kind < 0)
            return invalid("MDTypeSpecifier != GLSLTS_INVALID");
        // The vectors follow their scalar in the table: a signed vector of 3 gives 10 + 3 - 1 =
        // 12, "_iv3". Size 1 falls on the scalar itself.
        return kScalarBase[kind] + t->size - 1;
    }
    case SpvTypeClassMatrix: {
        const SpvTypeDesc* column = t->subTypeId.empty() ? nullptr : typeAt(t->subTypeId[0]);
        if (!column || column->type != SpvTypeClassVector || column->subTypeId.empty())
            return invalid("MDTypeSpecifier != GLSLTS_INVALID");
        u32 cols = t->size, rows = column->size;
        // With either of these flag bits set, the two dimensions trade places in the name. The
        // range checks come after the swap, so they test the values that the tag is computed from.
        if (t->flags & 5)
            std::swap(cols, rows);
        if (cols < 2 || cols > 4)
            return invalid("numCols >= 2 && numCols <= 4");
        if (rows < 2 || rows > 4)
            return invalid("numRows >= 2 && numRows <= 4");
        const SpvTypeDesc* c = typeAt(column->subTypeId[0]);
        if (!c || (c->type != SpvTypeClassInt && c->type != SpvTypeClassFloat))
            return invalid("MDTypeSpecifier != GLSLTS_INVALID");
        // Each block of nine runs by columns, then rows. A 32-bit matrix of 4 columns and 3 rows
        // gives 31 + 3 * 2 + 1 = 38, "_m4x3"; swapped by the flags it is 31 + 3 * 1 + 2 = 36,
        // "_m3x4". The component's width alone picks the block, so an integer component uses the
        // same names.
        return (c->size <= 32 ? 31 : 22) + 3 * (cols - 2) + (rows - 2);
    }
    case SpvTypeClassStruct:
        return 119;
    case SpvTypeClassSampler:
        return invalid("Unexpected type in metadata");
    // Unwrapped to its image and then named by the image rule, so a sampled image and its bare
    // image get the same tag.
    case SpvTypeClassSampledImage:
        t = t->subTypeId.empty() ? nullptr : typeAt(t->subTypeId[0]);
        if (!t || t->type != SpvTypeClassImage)
            return invalid("imageTypeDef->type == SpvTypeClassImage");
        break;
    case SpvTypeClassImage:
        break;
    default:
        return invalid("MDTypeSpecifier != GLSLTS_INVALID");
    }

    // The image rule.
    const SpvTypeDesc* sampled = t->subTypeId.empty() ? nullptr : typeAt(t->subTypeId[0]);
    // Picks the first index of both name tables: 0 float, 1 signed, 2 unsigned.
    int kind = -1;
    if (sampled && sampled->type == SpvTypeClassFloat)
        kind = 0;
    else if (sampled && sampled->type == SpvTypeClassInt)
        kind = (sampled->flags & SpvTypeFlagSigned) ? 1 : 2;
    if (kind < 0)
        return invalid("image sampled type is neither Int nor Float");
    u32 dim = static_cast<u32>(t->image_dim);
    // Lets SubpassData (6) through, though the tables have rows 0 to 5 only; the remap below turns
    // it into 2D before dim is used as an index.
    if (dim > 6)
        return invalid("image Dim not handled");
    const bool subpass = t->image_dim == spv::Dim::SubpassData;
    if (subpass)
        dim = static_cast<u32>(spv::Dim::Dim2D);
    const bool arrayed = t->flags & SpvTypeFlagArrayed;
    const bool depth = t->flags & SpvTypeFlagDepthImage;
    const bool ms = t->flags & SpvTypeFlagMultiSampledContent;
    const char* name = nullptr;
    // A subpass image takes a sampler name whatever its sampled value; another image does so only
    // when that value is 1, and otherwise takes a storage name.
    if (subpass || t->sampled == 1) {
        // Depth combined with multisampling has no column, so the name stays null and the tag
        // comes out invalid. An arrayed 2D float depth image picks column 3, "_s2dAS".
        if (!(depth && ms))
            name = kSamplerNames[kind][dim][ms ? (arrayed ? 5 : 4) : depth ? (arrayed ? 3 : 2) : (arrayed ? 1 : 0)];
    } else if (!depth) {
        // Storage images have no depth form, so a depth image that gets here is left without a
        // name.
        name = kStorageNames[kind][dim][ms ? (arrayed ? 3 : 2) : (arrayed ? 1 : 0)];
    }
    GLSLTypeSpecifierTAG tag = specifierOf(name);
    return tag == GLSLTS_INVALID ? invalid("MDTypeSpecifier != GLSLTS_INVALID") : tag;
}

std::string SpvModule::getMangledStorageClassString(spv::StorageClass storage)
{
    // The number is the SPIR-V enum value of the storage class, so Uniform (2) gives "A2".
    // GetMetaDataNameForId also writes an 'A' and a number, but takes the number from
    // getAddressSpace.
    return "A" + std::to_string(static_cast<u32>(storage));
}

std::string SpvModule::getMangledTypeString(const SpvTypeDesc& type)
{
    std::string out;
    return mangleType(type, &out) ? out : "";
}

// Goes down through arrays, pointers and pipes, collecting text on both sides, until a class with
// a name of its own ends the walk. The output is written in one place, at that end, so a failure
// on the way leaves it untouched.
bool SpvModule::mangleType(const SpvTypeDesc& type, std::string* out)
{
    // Arrays and pointers nest; walked iteratively with the pieces around each level. Without
    // `out` only the checks run: no string is built.
    std::string prefix, suffix;
    auto done = [&](const char* base) {
        if (out)
            out->append(prefix).append(base).append(suffix);
        return true;
    };
    const SpvTypeDesc* t = &type;
    for (u32 depth = 0;; ++depth) {
        if (depth > kMaxTypeDepth)
            return fail("type nesting too deep");
        auto next = [&]() -> const SpvTypeDesc* {
            // A missing element type is looked up as id 0 and goes through the same check as a bad
            // id.
            const SpvIdData* data = getSpvDataForID(t->subTypeId.empty() ? 0 : t->subTypeId[0]);
            if (!data || data->type != SpvIdTypeType) {
                fail("Expecting a type");
                return nullptr;
            }
            return &data->typeDef();
        };
        switch (t->type) {
        case SpvTypeClassArray: {
            u32 length = 0;
            // The length becomes part of the name, so it must be known here.
            if (!getConstInt(t->sizeId, &length))
                return fail("sizeIsConst && \"Array sizeId is not a constant int\"");
            if (out) {
                prefix += "_a";
                // New lengths go in front, so the innermost comes first: an array of 4 arrays of 2
                // floats becomes "_a_a_f[2][4]".
                suffix = "[" + std::to_string(length) + "]" + suffix;
            }
            t = next();
            break;
        }
        case SpvTypeClassRuntimeArray:
            if (out) {
                prefix += "_a";
                suffix = "[]" + suffix;
            }
            t = next();
            break;
        case SpvTypeClassPointer:
            if (out)
                prefix += "p" + getMangledStorageClassString(t->storage);
            t = next();
            break;
        case SpvTypeClassSampler:
            // A bare sampler succeeds here with the text "invalid"; passed on to
            // GetGLSLTypeSpecifier it would fail instead.
            return done("invalid");
        case SpvTypeClassFunction:
            return done("fn");
        case SpvTypeClassEvent:
            return done((t->flags & SpvTypeFlagDeviceEvent) ? "_Ed" : "_E");
        case SpvTypeClassReserveId:
            return done("_R");
        case SpvTypeClassQueue:
            return done("_Q");
        case SpvTypeClassPipe:
            if (out)
                prefix += "_P";
            t = next();
            break;
        default: {
            // This depends on the enum's order: classes placed after SpvTypeClassPipe get
            // "invalid" without a failure, the rest must have a specifier.
            if (t->type > SpvTypeClassPipe)
                return done("invalid");
            GLSLTypeSpecifierTAG tag = GetGLSLTypeSpecifier(*t);
            return tag != GLSLTS_INVALID && done(kSuffixes[tag]);
        }
        }
        if (!t)
            return false;
    }
}

std::string SpvModule::getMangledArgTypes(const std::vector<Id>& types)
{
    std::string out;
    return mangleArgTypes(types, &out) ? out : "";
}

// Appends the type names with no separator. A failure midway leaves the earlier names in the
// output; both callers in these sources discard that string.
bool SpvModule::mangleArgTypes(const std::vector<Id>& types, std::string* out)
{
    for (Id id : types) {
        const SpvIdData* data = getSpvDataForID(id);
        if (!data || data->type != SpvIdTypeType)
            return fail("Expecting a type");
        mangleType(data->typeDef(), out);
        // Asks the module's failure state rather than mangleType's result.
        if (failed())
            return false;
    }
    return true;
}

std::string SpvModule::getMangledFunctionName(const std::string& name, const std::vector<Id>& argTypes, bool global)
{
    std::string out;
    return mangleFunctionName(name, argTypes, global, &out) ? out : "";
}

// The arguments are built in a separate string first, so a failure leaves the output unchanged.
// With a null output the types are still checked.
bool SpvModule::mangleFunctionName(const std::string& name, const std::vector<Id>& argTypes, bool global,
                                   std::string* out)
{
    std::string args;
    mangleArgTypes(argTypes, out ? &args : nullptr);
    if (failed())
        return false;
    if (out)
        appendDecimal(out->append(global ? "_Z" : "_U"), name.size()).append(name).append(args).append(":h");
    return true;
}

std::string SpvModule::getMangledIdentifierName(const std::string& name, Id typeId)
{
    std::string out;
    return mangleIdentifierName(name, typeId, &out) ? out : "";
}

bool SpvModule::mangleIdentifierName(const std::string& name, Id typeId, std::string* out)
{
    // Built in place; a failure gives `out` back as it came.
    const size_t start = out ? out->size() : 0;
    // A name "color" with a float vector of 4 gives "_I5color_v4".
    if (out)
        appendDecimal(out->append("_I"), name.size()).append(name);
    // Type id 0 asks for a name without a type suffix, which mangleName uses for some builtins.
    if (typeId != 0) {
        const SpvIdData* data = getSpvDataForID(typeId);
        if (!data || data->type != SpvIdTypeType) {
            if (out)
                out->resize(start);
            return fail("typeIdData->type == SpvIdTypeType");
        }
        mangleType(data->typeDef(), out);
        if (failed()) {
            if (out)
                out->resize(start);
            return false;
        }
    }
    return true;
}

// Joins a word for the kind of use with the type's own mangled name: a sampled 2D float image
// gives "samplerimage".
std::string SpvModule::getMangledSampledImageOpaqueName(const SpvTypeDesc& type)
{
    if (type.type == SpvTypeClassSampler)
        return "unboundsampler";
    const SpvTypeDesc* image = &type;
    if (type.type == SpvTypeClassSampledImage) {
        const SpvIdData* data = getSpvDataForID(type.subTypeId.empty() ? 0 : type.subTypeId[0]);
        image = data && data->type == SpvIdTypeType ? &data->typeDef() : nullptr;
    }
    if (!image || image->type != SpvTypeClassImage) {
        fail("imageTypeDef->type == SpvTypeClassImage");
        return "";
    }
    // Must agree with the sampler or storage choice in GetGLSLTypeSpecifier, or the word and the
    // suffix would name different kinds.
    const char* prefix = image->sampled == 1 || image->image_dim == spv::Dim::SubpassData ? "sampler" : "image";
    std::string suffix = getMangledTypeString(type);
    return failed() ? "" : prefix + suffix;
}

// False can mean either that a suffix is needed or that the decoration was malformed, so the
// caller has to check failed() as well.
bool SpvModule::mangledNameHasNoTypeSuffix(const SpvIdData* data)
{
    if (!data || data->type != SpvIdTypeVar)
        return false;
    const SpvInlineWords* operands = nullptr;
    if (!getDecoration(data->decorations, spv::Decoration::BuiltIn, &operands))
        return false;
    if (operands->size() != 1)
        return fail("BuiltIn decoration without its one operand");
    return (*operands)[0] == BuiltInQLXInvertdFdY || (*operands)[0] == BuiltInQLXBarrierCoeffId;
}

// Puts 'A' and the address space number before the variable's name, so "color" in space 3 becomes
// "A3color".
std::string SpvModule::GetMetaDataNameForId(const SpvIdData* data)
{
    if (!data) {
        fail("metadata name of an id without a record");
        return "";
    }
    u32 space = getAddressSpace(data);
    if (space == kNoAddressSpace)
        return "";
    std::string name(1, 'A');
    appendDecimal(name, space).append(data->name);
    return name;
}

std::string SpvModule::getMangledName(const SpvIdData* data)
{
    std::string out;
    return mangleName(data, &out) ? out : "";
}

// Chooses the format by what the id is: untyped ids keep their plain name, functions take the "_U"
// form, other non-variables the identifier form, and variables the identifier form with their
// address space in the name.
bool SpvModule::mangleName(const SpvIdData* data, std::string* out)
{
    Id typeId = getTypeId(data);
    // The code after this block reads data without a null test, so it relies on getTypeId giving 0
    // for a null record.
    if (typeId == 0) {
        if (out && data)
            *out += data->name;
        return true;
    }
    const SpvIdData* type = getSpvDataForID(typeId);
    if (!type || type->type != SpvIdTypeType)
        return fail("typeIdData->type == SpvIdTypeType");
    const SpvTypeDesc& t = type->typeDef();
    if (t.type == SpvTypeClassFunction) {
        // Entry 0 is not a parameter and is skipped below, so a function type of size 2 needs at
        // least three entries.
        if (t.subTypeId.size() < size_t(t.size) + 1)
            return fail("function type without its parameter types");
        std::vector<Id> params(t.subTypeId.begin() + 1, t.subTypeId.begin() + 1 + t.size);
        return mangleFunctionName(data->name, params, false, out);
    }
    if (data->type != SpvIdTypeVar)
        return mangleIdentifierName(data->name, typeId, out);
    // The target finds the push-constant block by this one name, whatever the shader calls it.
    if (data->varDef().storage == spv::StorageClass::PushConstant) {
        // The literal follows the identifier format: "A10_VLT_PushConstant" is 20 characters long,
        // followed by the struct suffix. Changing the name means changing the count too.
        if (out)
            *out += "_I20A10_VLT_PushConstant_str";
        return true;
    }
    std::string name = GetMetaDataNameForId(data);
    if (failed())
        return false;
    bool noSuffix = mangledNameHasNoTypeSuffix(data);
    if (failed())
        return false;
    // The length written covers the address space prefix: "A3color" as a float vector of 4 gives
    // "_I7A3color_v4", or "_I7A3color" when the suffix is dropped.
    return mangleIdentifierName(name, noSuffix ? 0 : typeId, out);
}
