/*
 * Library open and priority: the requested queue priority and the translation of the driver
 * interface's open result into the library's result codes. Calls the driver interface only.
 */
#include "secengine/kvq_sxlib.h"

namespace {

uint32_t g_requestedPriority = 0;

// Driver codes 0 to 5 keep their meaning at this level; the rest are internal errors.
constexpr uint32_t kOpenResult[] = {
    KVQ_SXLIB_OK, KVQ_SXLIB_ENODEV, KVQ_SXLIB_EINTERNAL,
    KVQ_SXLIB_ENOTSUP, KVQ_SXLIB_EPERM, KVQ_SXLIB_EINVAL,
};

} // namespace

extern "C" {

uint32_t KVQ_SxlibInit(void)
{
    KVQ_PAL_LogInit();
    KvqDI_RetCode_t code = KvqDI_Open(g_requestedPriority);
    return code < sizeof(kOpenResult) / sizeof(kOpenResult[0]) ? kOpenResult[code] : uint32_t{KVQ_SXLIB_EINTERNAL};
}

uint32_t KVQ_SxlibFini(void)
{
    return KvqDI_Close();
}

uint32_t KVQ_SxlibSetPriority(uint32_t priority)
{
    if (KvqDI_IsOpen())
        return KVQ_SXLIB_EPERM;
    if (priority > KVQ_SxlibGetMaxPriority())
        return KVQ_SXLIB_ENOTSUP;
    g_requestedPriority = priority;
    return KVQ_SXLIB_OK;
}

uint32_t KVQ_SxlibGetPriority(void)
{
    return g_requestedPriority;
}

uint32_t KVQ_SxlibGetMaxPriority(void)
{
    return 1;
}

} // extern "C"
