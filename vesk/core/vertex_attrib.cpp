// Vertex input and varyings of a graphics pipeline compile: the unpack and padding code placed
// before the vertex shader, the vertex-attribute, coefficient and pixel data-sequencer programs.
#include "core/pipeline_context.h"

#include "core/format.h"

#define VESK_SOURCE_PATH "vesk/core/vertex_attrib"

namespace {

// Unpack codes by the kind of a format's channels.
enum UnpackCode : uint32_t {
    kUnpackSigned8 = 0,
    kUnpackUnsigned8 = 1,
    kUnpackSigned16 = 2,
    kUnpackUnsigned16 = 3,
    kUnpackFloat16 = 4,
    kUnpackSigned1010102 = 9,
    kUnpackUnsigned1010102 = 10,
    kUnpackUnsignedFloat111110 = 11,
};

// One run of VkFormat values that unpack alike: codes for unsigned and signed channels, and the
// one format of the run (if any) whose channels are 16-bit floats.
struct UnpackRow {
    uint32_t ui32First, ui32Last;
    uint32_t ui32Unsigned, ui32Signed;
    uint32_t ui32FloatFormat;  // 0: none
};

constexpr UnpackRow kUnpackRows[] = {
    {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_B8G8R8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SINT, kUnpackUnsigned8, kUnpackSigned8, 0},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_SINT_PACK32, kUnpackUnsigned1010102,
     kUnpackSigned1010102, 0},
    {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16, VK_FORMAT_R16_SFLOAT},
    {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16, VK_FORMAT_R16G16_SFLOAT},
    {VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16,
     VK_FORMAT_R16G16B16_SFLOAT},
    {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, kUnpackUnsigned16, kUnpackSigned16,
     VK_FORMAT_R16G16B16A16_SFLOAT},
};

}  // namespace

bool AttributeNeedsUnpacking(VkFormat eAttribFormat, uint32_t* pui32Code, uint32_t* pui32Normalised,
                             uint32_t* pui32PureInteger) {
    VESK_ASSERT(VKFormatIsVertexAttrib(eAttribFormat), "Unsupported vertex attribute format (%d)", eAttribFormat);
    const FORMAT_INFO* psInfo = FindFormatInfo(eAttribFormat);
    const uint32_t ui32Flags = psInfo ? psInfo->ui32Flags : 0;
    const uint32_t f = static_cast<uint32_t>(eAttribFormat);
    *pui32Code = 0;
    *pui32Normalised = (ui32Flags & FORMAT_FLAG_NORMALISED) ? 1 : 0;
    *pui32PureInteger = (ui32Flags & FORMAT_FLAG_PURE_INTEGER) ? 1 : 0;
    for (const UnpackRow& r : kUnpackRows) {
        if (f < r.ui32First || f > r.ui32Last) continue;
        if (f == r.ui32FloatFormat) {
            *pui32Code = kUnpackFloat16;
        } else {
            *pui32Code = (ui32Flags & FORMAT_FLAG_SIGNED) ? r.ui32Signed : r.ui32Unsigned;
        }
        return true;
    }
    if (f >= VK_FORMAT_R32_UINT && f <= VK_FORMAT_R32G32B32A32_SFLOAT) return false;
    if (eAttribFormat == VK_FORMAT_B10G11R11_UFLOAT_PACK32) {
        *pui32Code = kUnpackUnsignedFloat111110;
        *pui32Normalised = 0;
        *pui32PureInteger = 0;
        return true;
    }
    VESK_ASSERT_FAIL("Unknown/invalid vertex attribute format");
    return false;
}

// Not built yet: these refuse, so a pipeline that needs them fails instead of running without them.
VkResult PipelineCreateVertexUnpackCode(PIPELINE_CONTEXT*, VARIDEX_INST** ppsUnpackList) {
    *ppsUnpackList = nullptr;
    VESK_ERROR("Failed to create vertex unpack code");
    return VK_ERROR_FEATURE_NOT_PRESENT;
}

VkResult PipelineGeneratePDSVertexAttribProgram(PIPELINE_CONTEXT*, SHADER_STATE*) { return VK_ERROR_FEATURE_NOT_PRESENT; }

VkResult PipelineGeneratePDSCoefficientProgram(PIPELINE_CONTEXT*, SHADER_STATE*) { return VK_ERROR_FEATURE_NOT_PRESENT; }

VkResult PipelineGeneratePDSPixelProgram(PIPELINE_CONTEXT*, PIPELINE_STAGE_STATE*) { return VK_ERROR_FEATURE_NOT_PRESENT; }
