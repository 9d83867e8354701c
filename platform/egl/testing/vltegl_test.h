/* Test controls of the EGL library stand-in: EGL images made from given source records, and the
 * bind state the runtime leaves on them. */
#pragma once

#include "vltegl.h"

/* A new EGL image describing a copy of *psSource; its bind handle is the image itself. */
VLTEGL_EXPORT void* VLTEglTestCreateImage(const OCLEGLImageSource* psSource);
VLTEGL_EXPORT void VLTEglTestDestroyImage(void* pvImage);
/* Net binds (binds minus unbinds) of an image; -1 for an unknown image. */
VLTEGL_EXPORT int VLTEglTestBindCount(void* pvImage);
VLTEGL_EXPORT int VLTEglTestLiveImages();
