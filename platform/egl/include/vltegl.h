/* EGL image source of the EGL library: the image-source record it exchanges with the OpenCL
 * runtime, and the three image functions the runtime looks up by name. */
#pragma once

#include <cstddef>
#include <cstdint>

#define VLTEGL_EXPORT extern "C" __attribute__((visibility("default")))

#pragma pack(push, 4)
/* Image-source record (32-bit words; the 64-bit address at 0x2C is 4-aligned). */
struct OCLEGLImageSource {
    uint32_t ui32Width;            /* 0x00 */
    uint32_t ui32Height;           /* 0x04 */
    uint32_t ui32PixelFormat;      /* 0x08 */
    uint32_t ui32CompressionType;  /* 0x0C: 0 none; 1 or 2 the framebuffer compression in use */
    uint32_t aui32Reserved0[3];    /* 0x10: other EGL-side fields */
    uint32_t ui32Twiddled;         /* 0x1C */
    uint32_t ui32Reserved1;        /* 0x20 */
    uint32_t ui32RowPitch;         /* 0x24 */
    uint32_t ui32Reserved2;        /* 0x28 */
    uint64_t ui64DevVAddr;         /* 0x2C */
    void* pvMemDesc;               /* 0x34: the services memory descriptor of the EGL image's memory */
    uint32_t aui32Reserved3[(0x44 - 0x34 - sizeof(void*)) / 4];
    void* pvExportAlloc;           /* 0x44 */
    uint32_t aui32Reserved4[(0x50 - 0x44 - sizeof(void*)) / 4];
    void* pvBindHandle;            /* 0x50 */
};
#pragma pack(pop)
static_assert(offsetof(OCLEGLImageSource, ui32CompressionType) == 0x0C, "layout");
static_assert(offsetof(OCLEGLImageSource, ui32Twiddled) == 0x1C, "layout");
static_assert(offsetof(OCLEGLImageSource, ui32RowPitch) == 0x24, "layout");
static_assert(offsetof(OCLEGLImageSource, ui64DevVAddr) == 0x2C, "layout");
static_assert(offsetof(OCLEGLImageSource, pvMemDesc) == 0x34, "layout");
static_assert(offsetof(OCLEGLImageSource, pvExportAlloc) == 0x44, "layout");
static_assert(offsetof(OCLEGLImageSource, pvBindHandle) == 0x50, "layout");

/* The OpenCL side of the exchange. The EGL library asks an OpenCL context for this record with the
 * private clGetContextInfo name VLTEGL_CL_IMAGE_SOURCE_QUERY; the callback then describes an OpenCL
 * 2D image (target VLTEGL_CL_IMAGE_TARGET) into a source record and returns 0, or an EGL-side status.
 * The callback is held at its native width: the record is 8 bytes on the device, 16 here. */
#define VLTEGL_CL_IMAGE_SOURCE_QUERY 0x6200
#define VLTEGL_CL_IMAGE_TARGET 0x6010
typedef uint32_t (*PFN_OCLGetImageSource)(void* pvExportContext, uint32_t ui32Target, void* pvCLImage,
                                          OCLEGLImageSource* psSource);
struct VLTEGLImageSourceQuery {
    uint32_t ui32Version; /* 1 */
    PFN_OCLGetImageSource pfnGetImageSource;
};
#if defined(__i386__)
static_assert(sizeof(VLTEGLImageSourceQuery) == 8, "two words on the device");
#endif

/* clGetContextInfo as the EGL library calls it. */
typedef int32_t (*PFN_VLTEGLGetContextInfo)(void* pvCLContext, uint32_t ui32Name, size_t uiSize, void* pvValue,
                                             size_t* puiSizeRet);
/* Asks the OpenCL context for its image-source callback: non-zero when the answer is the record of
 * version 1, of the record's own size, with a callback; *ppfnGetImageSource then holds it. */
VLTEGL_EXPORT uint32_t KEGLGetCLImageSourceCallback(PFN_VLTEGLGetContextInfo pfnGetContextInfo, void* pvCLContext,
                                                    PFN_OCLGetImageSource* ppfnGetImageSource);

/* Non-zero when pvImage is a live EGL image; *ppsSource then points at its record. */
VLTEGL_EXPORT uint32_t KEGLGetImageSource(void* pvImage, OCLEGLImageSource** ppsSource);
VLTEGL_EXPORT void KEGLBindImage(void* pvBindHandle);
VLTEGL_EXPORT void KEGLUnbindImage(void* pvBindHandle);
