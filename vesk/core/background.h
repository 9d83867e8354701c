/*
 * Load-op (background) objects: the record a hardware pass or framebuffer keeps per background
 * object, the description its pixel shader is built from, the state words a first object carries
 * and its release. Source unit vesk/core/background.
 * May call: vesk/util, the device's heaps, compiler contexts, the shader back end.
 */
#ifndef VESK_CORE_BACKGROUND_H
#define VESK_CORE_BACKGROUND_H

#include <stdint.h>

#include "ffshader/special_object.h"
#include "svcbridge.h"
#include "vsc.h"

struct DEVICE;
struct COMPILER_CONTEXT;

typedef struct LOAD_OP_OBJECT {
    HW_SHADER* psHWShader; /* NULL: the object does nothing */
    uint32_t ui32TexProgDataSize;
    uint32_t ui32TexProgCodeSize;
    uint32_t ui32TexProgTemps;
    uint64_t ui64ShaderCodeAddr;
    uint64_t ui64PixelProgOffset;
    uint64_t ui64TexProgOffset;
    uint8_t bFirst;
    uint8_t bTextured;
    uint32_t ui32LoadMask;
    uint32_t ui32ClearMask;
    uint32_t aui32StateWords[8];
    LMCSRV_DEVMEM_ALLOC* psShaderCodeMem;
    LMCSRV_DEVMEM_ALLOC* psPixelProgMem;
    LMCSRV_DEVMEM_ALLOC* psTexProgMem;
    uint8_t bOwnsMemory;
} LOAD_OP_OBJECT;

/* Compiles and uploads the object's shader and programs: 0, or -2 (VK_ERROR_OUT_OF_DEVICE_MEMORY)
 * when the shader cannot be built or uploaded. */
int32_t ProcessLoadOpShader(struct DEVICE* psDevice, const SPECIAL_OBJECT_DESC* psDesc,
                            LOAD_OP_OBJECT* psObject, const char* pszName);
/* Sets the first flag and, for a first object, its state words. */
void SetupLoadOpObjectStateWords(LOAD_OP_OBJECT* psObject, bool bFirst);
void ReleaseLoadOpObject(struct COMPILER_CONTEXT* psContext, LOAD_OP_OBJECT* psObject);
/* Releases a load-op object recorded mid-pass (the load-op shader list holds the objects): its
 * shader with the program parameters and the device memory it owns. */
void FreeLoadOpShader(struct COMPILER_CONTEXT* psContext, void* psShader);
/* The texture state block of a loaded attachment: words 0-3 image state, 4-7 sampler state. */
void SetupTextureStateWords(const struct IMAGE_VIEW* psView, uint32_t aui32Block[8]);

#endif
