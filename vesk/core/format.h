/*
 * The Vulkan formats the driver supports: the FORMAT_INFO table (one row per VkFormat, with the
 * hardware pixel format that stores it and how a clear colour of it is laid out in the colour
 * accumulator), its lookups, the clear-colour converters and the two format queries of the
 * physical device. May call: hwcommon (pixel formats, number conversions) and the driver's log.
 */
#ifndef VESK_CORE_FORMAT_H
#define VESK_CORE_FORMAT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "hwcommon/floatconv.h"
#include "hwcommon/pixfmt.h"

/* Accumulator kinds: how a clear colour of a format is encoded. */
typedef enum ACCUM_KIND {
    ACCUM_KIND_NONE = 0,
    ACCUM_KIND_UNORM8 = 1,
    ACCUM_KIND_SNORM8 = 2,
    ACCUM_KIND_UNORM16 = 3,
    ACCUM_KIND_SNORM16 = 4,
    ACCUM_KIND_HALF = 5,
    ACCUM_KIND_FLOAT32 = 6,
    ACCUM_KIND_UINT8 = 7,
    ACCUM_KIND_UINT16 = 8,
    ACCUM_KIND_UINT32 = 9,
    ACCUM_KIND_SINT8 = 10,
    ACCUM_KIND_SINT16 = 11,
    ACCUM_KIND_SINT32 = 12,
    ACCUM_KIND_INT_UNSHIFTED_A = 13,
    ACCUM_KIND_INT_UNSHIFTED_B = 14,
} ACCUM_KIND;

/* FORMAT_INFO flags. */
#define FORMAT_FLAG_SIGNED 0x0001u
#define FORMAT_FLAG_SCALED 0x0002u
#define FORMAT_FLAG_NORMALISED 0x0004u
#define FORMAT_FLAG_FLOAT 0x0008u
#define FORMAT_FLAG_DEPTH 0x0010u
#define FORMAT_FLAG_STENCIL 0x0020u
#define FORMAT_FLAG_COMPRESSED 0x0040u
#define FORMAT_FLAG_SRGB 0x0080u
#define FORMAT_FLAG_SWAP_RED_BLUE 0x0100u
#define FORMAT_FLAG_VERTEX_ATTRIB 0x0200u
#define FORMAT_FLAG_VERTEX_ONLY 0x0400u
#define FORMAT_FLAG_PRIVATE 0x0800u
#define FORMAT_FLAG_SHARED_EXPONENT 0x1000u
#define FORMAT_FLAG_PURE_INTEGER 0x2000u

/* Format feature of the VK_VLT_filter_cubic extension: cubic filtering of sampled images. */
#define VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_VLT ((VkFormatFeatureFlagBits)0x00002000)

/* The two driver-private formats, both stored as the 4-bit-per-pixel compressed format 117. */
#define VESK_FORMAT_PRIVATE_A ((VkFormat)0xBFFFFFFFu)
#define VESK_FORMAT_PRIVATE_B ((VkFormat)0xBFFFFFFEu)

typedef struct FORMAT_INFO {
    uint32_t eFormat;          /* VkFormat */
    uint32_t ePixFmt;          /* VLT_PIXFMT that stores it (0: none) */
    uint32_t ui32AccumKind;    /* ACCUM_KIND */
    uint32_t ui32AccumBytes;
    uint32_t ui32ChannelCount;
    uint32_t ui32BitsPerPixel; /* per texel for block formats */
    uint32_t ui32Flags;
    uint32_t ui32Packed;       /* the 10:10:10:2 rows and B10G11R11; informational */
    uint32_t aui32ChannelMask[4];
    uint32_t aui32ChannelWidth[4]; /* red, green, blue, alpha of the Vulkan name */
} FORMAT_INFO;
static_assert(sizeof(FORMAT_INFO) == 64, "FORMAT_INFO is sixteen 32-bit words");

#define VESK_FORMAT_COUNT 113u
extern const FORMAT_INFO g_asFormatInfo[VESK_FORMAT_COUNT];

/* The row of a format, or NULL after an information-level message. */
const FORMAT_INFO* FindFormatInfo(VkFormat eFormat);
/* The row's position in the table (rows are addressed by position by some rules). */
uint32_t FormatInfoRow(const FORMAT_INFO* psInfo);

/* Each accessor performs the same search and answers 0 for a format not in the table. */
VLT_PIXFMT FormatGetPixelFormat(VkFormat eFormat);
uint32_t FormatGetChannelCount(VkFormat eFormat);
uint32_t FormatGetBitsPerPixel(VkFormat eFormat);
bool FormatIsScaled(VkFormat eFormat);
bool FormatIsNormalised(VkFormat eFormat);
bool FormatIsSigned(VkFormat eFormat);
bool FormatIsPureInteger(VkFormat eFormat);
bool FormatIsFloat(VkFormat eFormat);
bool FormatHasDepth(VkFormat eFormat);
bool FormatHasStencil(VkFormat eFormat);
bool FormatIsCompressed(VkFormat eFormat);
bool FormatIsSRGB(VkFormat eFormat);
bool FormatSwapsRedBlue(VkFormat eFormat);
bool VKFormatIsVertexAttrib(VkFormat eFormat);

/* Clear-colour encoding into accumulator words (at most four; the caller zeroes them).
 * Float and normalised rows go to ConvertFloatToAccum, the others to ConvertRawToAccum. */
void ConvertFloatToAccum(const FORMAT_INFO* psInfo, const float afColour[4], uint32_t aui32Accum[4]);
void ConvertRawToAccum(const FORMAT_INFO* psInfo, const uint32_t aui32Colour[4],
                       uint32_t aui32Accum[4]);

/* Why the device makes no image of a format, type, tiling, usage and creation flags. */
typedef enum IMAGE_REFUSAL {
    IMAGE_REFUSAL_NONE = 0,   /* it makes one */
    IMAGE_REFUSAL_FORMAT,     /* no image of the format in that type and tiling */
    IMAGE_REFUSAL_USAGE,      /* a usage whose format feature the tiling lacks */
    IMAGE_REFUSAL_FLAGS,      /* a creation flag the device or the type and tiling do not take */
} IMAGE_REFUSAL;

/* The one rule of which images the device makes, and their limits: vkGetPhysicalDeviceImageFormatProperties
 * reports it and vkCreateImage refuses by it. A usage bit needs its format feature in the tiling
 * (sampled, storage, colour or depth/stencil attachment; input and transient attachments a colour or
 * depth/stencil attachment; transfers none); the creation flags taken are mutable format and cube
 * compatibility (2D optimal images only). *psProps gets the limits, or zeroes when refused;
 * *puRefusedBits (optional) the refused usage or flag bits. Logs nothing. */
IMAGE_REFUSAL ImageFormatSupport(VkFormat eFormat, VkImageType eType, VkImageTiling eTiling,
                                 VkImageUsageFlags uUsage, VkImageCreateFlags uFlags,
                                 VkImageFormatProperties* psProps, VkFlags* puRefusedBits);

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice physicalDevice,
                                                               VkFormat format,
                                                               VkFormatProperties* pFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
    VkImageUsageFlags usage, VkImageCreateFlags flags,
    VkImageFormatProperties* pImageFormatProperties);

#endif
