// Connection to the GPU services: the handle every other services object hangs off.
#include <new>

#include "firmware_internal.h"
#include "svcbridge_internal.h"

// *phConnection is written only on success; after a failure the caller's variable keeps its
// earlier value.
extern "C" LMCSRV_ERROR LMCSRVConnect(LMCSRV_CONNECTION* phConnection) {
    svc::CallRecord call("LMCSRVConnect");
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!phConnection) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVConnect", &err)) {
        // A failed allocation comes back null and becomes an error code, so no exception for it
        // crosses this C interface.
        auto* conn = new (std::nothrow) LMCSRV_CONNECTION_TAG{svc::kConnectionTag};
        if (!conn) {
            err = LMCSRV_ERROR_OUT_OF_MEMORY;
        } else {
            *phConnection = conn;
            svc::Register("connection", conn);
            call.Arg(reinterpret_cast<uintptr_t>(conn));
        }
    }
    call.Done(err);
    return err;
}

extern "C" LMCSRV_ERROR LMCSRVDisconnect(LMCSRV_CONNECTION hConnection) {
    svc::CallRecord call("LMCSRVDisconnect", {reinterpret_cast<uintptr_t>(hConnection)});
    LMCSRV_ERROR err = LMCSRV_OK;
    // Liveness is checked before the tag is written or the object deleted. An injected failure
    // skips the whole teardown, leaving the connection registered so that a later disconnect can
    // succeed.
    if (!svc::IsLive("connection", hConnection)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVDisconnect", &err) && svc::Unregister("connection", hConnection)) {
        hConnection->ui32Tag = svc::kDeadTag;
        delete hConnection;
        svc::ReleaseTransferStaging();
    }
    call.Done(err);
    return err;
}
