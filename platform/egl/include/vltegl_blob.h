/* Blob cache of the EGL library: a key-value store of byte strings that outlives the process when
 * the environment names a directory for it. Keys are 32-bit; the second word of every call is a
 * namespace the OpenCL runtime leaves 0. */
#pragma once

#include <cstdint>

#include "vltegl.h"

/* Name of the environment variable that points the cache at a directory (one file per entry). */
#define VLTEGL_BLOB_DIR_ENV "VLTEGL_BLOB_CACHE_DIR"

/* Stores a copy of ui32Size bytes under the key, replacing an older entry: 1, or 0 when nothing
 * was stored (no data, size 0, out of memory). */
VLTEGL_EXPORT uint32_t KEGLSetBlob(uint32_t ui32Key, uint32_t ui32Namespace, const void* pvData, uint32_t ui32Size);
/* The size of the entry, 0 when there is none. With ppvData given and an entry present, *ppvData
 * receives a copy the caller frees with KEGLFreeBlob; with ppvData null only the size is told. */
VLTEGL_EXPORT uint32_t KEGLGetBlob(uint32_t ui32Key, uint32_t ui32Namespace, void** ppvData);
VLTEGL_EXPORT void KEGLFreeBlob(void* pvData);
