/*
 * Library open and priority: the application's entry to libsecengine. Priority 0 sends every
 * request to engine queue 0; priority 1 sends cryptographic requests to queue 1 and RPCs to
 * queue 0. The priority can change only while the library is closed.
 */
#ifndef SECENGINE_KVQ_SXLIB_H
#define SECENGINE_KVQ_SXLIB_H

#include <stdint.h>

#include "secengine/kvqdi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KVQ_SXLIB_OK = 0,
    KVQ_SXLIB_ENODEV = 1,
    KVQ_SXLIB_EINTERNAL = 2,
    KVQ_SXLIB_ENOTSUP = 3,     /* also: invalid priority */
    KVQ_SXLIB_EPERM = 4,       /* from KVQ_SxlibSetPriority: already open */
    KVQ_SXLIB_EINVAL = 5
};

KVQ_API uint32_t KVQ_SxlibInit(void);
KVQ_API uint32_t KVQ_SxlibFini(void);
KVQ_API uint32_t KVQ_SxlibSetPriority(uint32_t priority);
KVQ_API uint32_t KVQ_SxlibGetPriority(void);
KVQ_API uint32_t KVQ_SxlibGetMaxPriority(void);

#ifdef __cplusplus
}
#endif

#endif
