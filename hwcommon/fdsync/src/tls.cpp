// The drivers' thread-local-storage key. It lives from library load to unload: a load-time
// constructor creates it and an unload-time destructor deletes it, each through its own once
// control so that explicit calls add nothing.
#include <pthread.h>

#include "hwcommon/tls.h"
#include "svcbridge.h"

namespace {

pthread_key_t gKey;
pthread_once_t gCreateOnce = PTHREAD_ONCE_INIT;
pthread_once_t gDeleteOnce = PTHREAD_ONCE_INIT;

void CreateKey() {
    if (pthread_key_create(&gKey, nullptr) != 0) {
        LMCSRVDebugPrintf(2, "", 0, "TLSKeyCreate: Failed to create a thread-specific data key\n");
    }
}

void DeleteKey() {
    if (pthread_key_delete(gKey) != 0) {
        LMCSRVDebugPrintf(2, "", 0, "TLSKeyCreate: Failed to delete a thread-specific data key\n");
    }
}

__attribute__((constructor)) void TLSOnLoad() {
    TLSKeyCreate();
}

__attribute__((destructor)) void TLSOnUnload() {
    TLSKeyDelete();
}

}  // namespace

void TLSKeyCreate(void) {
    pthread_once(&gCreateOnce, CreateKey);
}

void TLSKeyDelete(void) {
    pthread_once(&gDeleteOnce, DeleteKey);
}

void* TLSGetValue(void) {
    return pthread_getspecific(gKey);
}

int TLSSetValue(const void* value) {
    pthread_setspecific(gKey, value);
    return 1;
}
