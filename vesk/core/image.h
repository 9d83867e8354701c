/*
 * Images and image views. An image decides at creation its memory layout (linear, twiddled or
 * twiddled 3D), padded extents, layer size and total size, and reserves a device-virtual range
 * for them, or imports an Android native buffer's memory instead. Views carry ready texture state
 * words for sampling and storage access. ImageGetSubresourceInfo and ImageGetMipMapOffsetInBytes
 * are the layout rules every transfer and clear follows. Source unit vesk/core/image.
 * May call: vesk/util, the object model, the metrics, the format table, hwcommon's pixel formats
 * and texture state words, the services' virtual-range and import calls.
 */
#ifndef VESK_CORE_IMAGE_H
#define VESK_CORE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "core/object.h"
#include "hwcommon/pixfmt.h"

/* Memory layouts of an image. */
typedef enum IMAGE_MEMORY_LAYOUT {
    IMAGE_MEMORY_LAYOUT_LINEAR = 0,
    IMAGE_MEMORY_LAYOUT_TWIDDLED = 1,     /* 1D and 2D images with optimal tiling */
    IMAGE_MEMORY_LAYOUT_TWIDDLED_3D = 2,  /* every image of depth 2 or more */
} IMAGE_MEMORY_LAYOUT;

/* What creation takes: the texture state words hold 14 bits of width and height less one and 11
 * bits of depth less one. */
#define IMAGE_MAX_WIDTH 16384u
#define IMAGE_MAX_HEIGHT 16384u
#define IMAGE_MAX_DEPTH 2048u
/* What the device reports (its limits and the image format properties); creation takes each. The
 * depth of a 3D image is reported as IMAGE_MAX_DEPTH. */
#define IMAGE_REPORTED_MAX_EXTENT 8192u
#define IMAGE_REPORTED_MAX_ARRAY_LAYERS 2048u
/* Mip levels an image may have: the chain of an 8192-texel extent, as the format properties report. */
#define IMAGE_MAX_MIP_LEVELS 14u
#ifdef __cplusplus
static_assert(IMAGE_REPORTED_MAX_EXTENT <= IMAGE_MAX_WIDTH && IMAGE_REPORTED_MAX_EXTENT <= IMAGE_MAX_HEIGHT,
              "every reported extent is created");
static_assert((1u << (IMAGE_MAX_MIP_LEVELS - 1)) == IMAGE_REPORTED_MAX_EXTENT, "the reported levels are a full chain");
#endif
/* Mip levels the layer size covers when an image has more than one. */
#define IMAGE_LAYER_SIZE_LEVELS 16u
#define IMAGE_MAX_CREATE_FLAGS 31u

/* An image's imported native buffer (EXTERNAL_MEMORY, vesk/core/object) with its device address. */
typedef struct IMAGE_EXTERNAL_MEMORY {
    EXTERNAL_MEMORY sBase;      /* release, device, imported memory, its size */
    uint64_t ui64DevAddr;       /* where the import is mapped for the GPU */
    uint32_t ui32Reserved0;     /* 0 */
    uint32_t ui32Reserved1;     /* 0 */
} IMAGE_EXTERNAL_MEMORY;
/* The object model releases and frees the record through its EXTERNAL_MEMORY. */
static_assert(offsetof(IMAGE_EXTERNAL_MEMORY, sBase) == 0, "the release frees the whole record");

typedef struct IMAGE {
    BINDABLE_OBJECT sObject;    /* uiSize is the total size; never an extra page */
    VkImageCreateInfo sInfo;
    VLT_PIXFMT eVLTPixFmt;
    uint32_t ui32LayerSize;     /* bytes between array layers */
    uint32_t ui32RowPitch;      /* bytes */
    uint32_t ui32RowLength;     /* texels */
    uint8_t bLevelAlign;        /* mip levels start on 4-texel boundaries */
    uint32_t ui32TotalSize;     /* bytes */
    uint32_t ui32Width, ui32Height, ui32Depth;
    uint32_t ui32PaddedWidth, ui32PaddedHeight, ui32PaddedDepth;
    uint8_t bCompressed;
    IMAGE_MEMORY_LAYOUT eMemLayout;
} IMAGE;

typedef struct SUBRESOURCE_INFO {
    uint32_t ui32Width, ui32Height, ui32Depth;
    uint32_t ui32PaddedWidth, ui32PaddedHeight, ui32PaddedDepth;
    uint32_t ui32Offset;        /* bytes from the image's start */
    uint32_t ui32Size;
    uint32_t ui32RowPitch;
    uint32_t ui32ArrayPitch;
    uint32_t ui32DepthPitch;
} SUBRESOURCE_INFO;

typedef struct IMAGE_VIEW {
    OBJECT sObject;
    uint32_t aui32TexState[4];            /* sampled */
    uint8_t bCube;
    uint8_t bCubeArray;                   /* set only with the cube storage words */
    uint32_t aui32CubeStorageTexState[4]; /* cube views of storage images */
    uint64_t ui64FirstLayerAddr;
    uint32_t ui32LayerStride;             /* bytes; between cubes for cube arrays */
    uint32_t ui32MaxLayer;                /* layer count - 1; cubes - 1 for cube arrays */
    uint32_t ui32Width, ui32Height, ui32Depth; /* the image's */
    uint32_t ui32BaseMipLevel, ui32BaseArrayLayer, ui32LayerCount;
    uint64_t ui64SubresourceAddr;         /* the view's first subresource */
    IMAGE* psImage;
    SUBRESOURCE_INFO sSubresource;        /* of (base array layer, base mip level) */
    uint8_t bReserved;                    /* 0 */
    uint32_t aui32StorageTexState[4];
} IMAGE_VIEW;

/* vkCreateImage: VK_SUCCESS, a failure of the object's host allocation, or
 * VK_ERROR_OUT_OF_DEVICE_MEMORY for an image the device cannot hold (past what creation takes, a
 * format or usage without such images, a native buffer that cannot be mapped or is too small)
 * and VK_ERROR_OUT_OF_HOST_MEMORY for a native buffer that cannot be imported. */
VkResult ImageCreate(VkDevice device, const VkImageCreateInfo* pCreateInfo,
                     const VkAllocationCallbacks* pAllocator, VkImage* pImage);
/* Bytes before mip level ui32Levels (the sum of levels 0 to ui32Levels - 1) within one layer;
 * rounded up to whole pages with bPageAlign. */
uint64_t ImageGetMipMapOffsetInBytes(uint32_t ui32Levels, const IMAGE* psImage, bool bPageAlign);
void ImageGetSubresourceInfo(SUBRESOURCE_INFO* psInfo, const IMAGE* psImage, uint32_t ui32Layer,
                             uint32_t ui32Level);
/* Rewrites the four channel selects of texture state word 0 by the view's components. */
void ApplyTextureSwizzle(const VkComponentMapping* psComponents, uint32_t aui32Words[4]);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator,
                                             VkImage* pImage);
VKAPI_ATTR void VKAPI_CALL vkGetImageMemoryRequirements(VkDevice device, VkImage image,
                                                        VkMemoryRequirements* pMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL vkGetImageSubresourceLayout(VkDevice device, VkImage image,
                                                       const VkImageSubresource* pSubresource,
                                                       VkSubresourceLayout* pLayout);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateImageView(VkDevice device,
                                                 const VkImageViewCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator,
                                                 VkImageView* pView);
VKAPI_ATTR void VKAPI_CALL vkGetImageSparseMemoryRequirements(
    VkDevice device, VkImage image, uint32_t* pSparseMemoryRequirementCount,
    VkSparseImageMemoryRequirements* pSparseMemoryRequirements);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties(
    VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type,
    VkSampleCountFlagBits samples, VkImageUsageFlags usage, VkImageTiling tiling,
    uint32_t* pPropertyCount, VkSparseImageFormatProperties* pProperties);

#endif
