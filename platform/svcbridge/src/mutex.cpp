// Services mutexes and the process-wide mutex. Error-checking mutexes: unlocking a mutex the
// caller does not hold, or destroying a held one, is refused with an error instead of corrupting it.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "svcbridge_internal.h"

namespace {

bool Valid(LMCSRV_MUTEX h) { return svc::IsLive("mutex", h); }

pthread_mutex_t g_processMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
unsigned long g_uiProcessOwner = 0;

unsigned long Self() {
    static thread_local unsigned long uiSelf = static_cast<unsigned long>(syscall(SYS_gettid));
    return uiSelf;
}

// The owner is tracked here, so that an unlock by a thread that does not hold the mutex is refused
// before it reaches the C library.
LMCSRV_ERROR Lock(pthread_mutex_t* psMutex, unsigned long* puiOwner) {
    if (__atomic_load_n(puiOwner, __ATOMIC_RELAXED) == Self()) return LMCSRV_ERROR_BUSY;
    int e = pthread_mutex_lock(psMutex);
    if (e != 0) return LMCSRV_ERROR_INVALID_PARAMS;
    __atomic_store_n(puiOwner, Self(), __ATOMIC_RELAXED);
    return LMCSRV_OK;
}

LMCSRV_ERROR Unlock(pthread_mutex_t* psMutex, unsigned long* puiOwner) {
    if (__atomic_load_n(puiOwner, __ATOMIC_RELAXED) != Self()) return LMCSRV_ERROR_INVALID_PARAMS;
    __atomic_store_n(puiOwner, 0ul, __ATOMIC_RELAXED);
    return pthread_mutex_unlock(psMutex) == 0 ? LMCSRV_OK : LMCSRV_ERROR_INVALID_PARAMS;
}

LMCSRV_ERROR FromErrno(int e) {
    if (e == 0) return LMCSRV_OK;
    if (e == EBUSY) return LMCSRV_ERROR_BUSY;
    return LMCSRV_ERROR_INVALID_PARAMS;
}

}  // namespace

extern "C" LMCSRV_ERROR LMCSRVCreateMutex(LMCSRV_MUTEX* phMutex) {
    if (!phMutex) return LMCSRV_ERROR_INVALID_PARAMS;
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVCreateMutex", &err)) return err;
    auto* m = new (std::nothrow) LMCSRV_MUTEX_TAG;
    if (!m) return LMCSRV_ERROR_OUT_OF_MEMORY;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int e = pthread_mutex_init(&m->sMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (e != 0) {
        delete m;
        return LMCSRV_ERROR_OUT_OF_MEMORY;
    }
    m->ui32Tag = svc::kMutexTag;
    m->uiOwner = 0;
    *phMutex = m;
    svc::Register("mutex", m);
    return LMCSRV_OK;
}

extern "C" LMCSRV_ERROR LMCSRVDestroyMutex(LMCSRV_MUTEX hMutex) {
    if (!Valid(hMutex)) return LMCSRV_ERROR_INVALID_PARAMS;
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVDestroyMutex", &err)) return err;
    // A held mutex cannot be destroyed.
    if (__atomic_load_n(&hMutex->uiOwner, __ATOMIC_RELAXED) != 0) return LMCSRV_ERROR_BUSY;
    if (!svc::Unregister("mutex", hMutex)) return LMCSRV_ERROR_INVALID_PARAMS;
    int e = pthread_mutex_destroy(&hMutex->sMutex);
    hMutex->ui32Tag = svc::kDeadTag;
    delete hMutex;
    if (e != 0) return FromErrno(e);
    return LMCSRV_OK;
}

extern "C" LMCSRV_ERROR LMCSRVLockMutex(LMCSRV_MUTEX hMutex) {
    if (!Valid(hMutex)) return LMCSRV_ERROR_INVALID_PARAMS;
    return Lock(&hMutex->sMutex, &hMutex->uiOwner);
}

extern "C" LMCSRV_ERROR LMCSRVUnlockMutex(LMCSRV_MUTEX hMutex) {
    if (!Valid(hMutex)) return LMCSRV_ERROR_INVALID_PARAMS;
    return Unlock(&hMutex->sMutex, &hMutex->uiOwner);
}

extern "C" LMCSRV_ERROR LMCSRVLockProcessGlobalMutex(void) {
    return Lock(&g_processMutex, &g_uiProcessOwner);
}

extern "C" LMCSRV_ERROR LMCSRVUnlockProcessGlobalMutex(void) {
    return Unlock(&g_processMutex, &g_uiProcessOwner);
}
