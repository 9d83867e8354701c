/* Test controls of the EGL library stand-in: EGL images made from given source records, and the
 * bind state the runtime leaves on them. */
#pragma once

#include "vltegl.h"

/* A new EGL image describing a copy of *psSource; its source's bind handle is a handle of its own
 * (not the image), valid until the image is destroyed. */
VLTEGL_EXPORT void* VLTEglTestCreateImage(const OCLEGLImageSource* psSource);
/* A new EGL image of an OpenCL image, as the EGL library makes one: the image-source callback
 * describes the OpenCL image into the EGL image's own record (its status in *pui32Status), which
 * then carries the compression type given. The EGL image holds the OpenCL image's device memory:
 * it releases it when destroyed once the OpenCL runtime has cleared its link (the record's export
 * allocation), at once or at a later call of the library. Null when the callback refused. */
VLTEGL_EXPORT void* VLTEglTestCreateImageFromCL(PFN_OCLGetImageSource pfnGetImageSource, void* pvCLImage,
                                                uint32_t ui32CompressionType, uint32_t* pui32Status);
VLTEGL_EXPORT void VLTEglTestDestroyImage(void* pvImage);
/* Destroyed images whose record the OpenCL runtime still links (their memory not yet released). */
VLTEGL_EXPORT int VLTEglTestKeptImages();
/* Net binds (binds minus unbinds) of an image; -1 for an unknown image. */
VLTEGL_EXPORT int VLTEglTestBindCount(void* pvImage);
/* KEGLBindImage and KEGLUnbindImage calls refused since the process started: their handle was no
 * live bind handle (the image itself, a destroyed image's handle, any other pointer). */
VLTEGL_EXPORT int VLTEglTestRefusedBinds();
VLTEGL_EXPORT int VLTEglTestLiveImages();

/* Blob cache controls. */
#include "vltegl_blob.h"

/* Forgets every entry held in memory (a directory, when one is named, keeps its files). */
VLTEGL_EXPORT void VLTEglTestClearBlobs();
/* Entries held in memory, and copies handed out by KEGLGetBlob and not yet freed. */
VLTEGL_EXPORT int VLTEglTestBlobCount();
VLTEGL_EXPORT int VLTEglTestLiveBlobCopies();
/* Calls of KEGLGetBlob that found an entry and that found none, and of KEGLSetBlob that stored one,
 * since the last reset. */
VLTEGL_EXPORT int VLTEglTestBlobHits();
VLTEGL_EXPORT int VLTEglTestBlobMisses();
VLTEGL_EXPORT int VLTEglTestBlobStores();
VLTEGL_EXPORT void VLTEglTestResetBlobCounts();
