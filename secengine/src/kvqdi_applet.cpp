/*
 * Driver interface, RPC side: engine RPCs, DMA registration, applet contexts, sessions and
 * commands. Applet calls go to the caller's own descriptor (its TEE context); RPCs and
 * registrations without a context go to the process-wide RPC descriptor.
 */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "kvqdi_internal.h"
#include "kvqdi_records.h"

using namespace kvqdi;

namespace {

// Value outputs: parameters the caller marked as values whose direction has the output bit.
void CopyValueOutputs(KvqDI_AppletParams_t *params, const KvqDI_AppletParams_t &fromEngine)
{
    if (params == nullptr)
        return;
    for (int i = 0; i < 4; i++) {
        if (params->kind[i] == KVQDI_PARAM_VALUE && (params->param[i].value.direction & 2u) != 0) {
            params->param[i].value.a = fromEngine.param[i].value.a;
            params->param[i].value.b = fromEngine.param[i].value.b;
        }
    }
}

// Outcome of an applet request (session open or command invoke) once the ioctl has run.
KvqDI_RetCode_t FinishAppletRequest(int err, const char *label, uint32_t engineCode,
                                    uint32_t recordOrigin, const KvqDI_AppletParams_t &fromEngine,
                                    KvqDI_AppletParams_t *params, uint32_t *retOrigin,
                                    bool checkEngineCode)
{
    KvqDI_RetCode_t code = MapErrno(err);
    if (err == 0 && checkEngineCode && engineCode != 0) {
        LogError("%s: KvqDI::%s: KVQDI_RET_ESEP (0x%08X)\n", "doIoctl", label, engineCode);
        code = KVQDI_RET_ESEP;
    }
    if (code == KVQDI_RET_OK) {
        CopyValueOutputs(params, fromEngine);
        if (retOrigin != nullptr)
            *retOrigin = 4;
        return code;
    }
    if (code == KVQDI_RET_ESEP && recordOrigin == 4) {
        CopyValueOutputs(params, fromEngine);
        if (retOrigin != nullptr)
            *retOrigin = 4;
    } else if (retOrigin != nullptr) {
        *retOrigin = recordOrigin;
    }
    return code;
}

} // namespace

extern "C" {

KvqDI_RetCode_t KvqDI_SepRpcCall(uint16_t agentId, uint16_t funcId, const KvqDI_MemRef_t *memRefs,
                                 uint32_t paramsSize, void *params, uint32_t *sepRc)
{
    // The parameter record's first word counts the memory references that travel along.
    if (params == nullptr || paramsSize < sizeof(uint32_t))
        return KVQDI_RET_EINVAL;
    uint32_t count;
    std::memcpy(&count, params, sizeof(count));
    if (count > 4 || (count > 0 && memRefs == nullptr))
        return KVQDI_RET_EINVAL;
    SepRpcRec rec{};
    rec.agentId = agentId;
    rec.funcId = funcId;
    for (uint32_t i = 0; i < count; i++)
        rec.memRefs[i] = memRefs[i];
    rec.paramsSize = paramsSize;
    rec.params = Addr(params);
    return DoIoctl(g_rpcFd, "SEP_RPC", kSepRpc, &rec, &rec.err, sepRc);
}

KvqDI_RetCode_t KvqDI_RegisterMemForDma(int32_t *context, const KvqDI_MemRef_t *memRef, int32_t *memId)
{
    if (context == nullptr || memRef == nullptr || memId == nullptr) {
        LogError("%s: Got NULL pointers for parameters\n", "KvqDI_RegisterMemForDma");
        return KVQDI_RET_EINVAL;
    }
    int fd = *context >= 0 ? *context : g_rpcFd;
    RegMemRec rec{};
    rec.memRef = *memRef;
    // A failed registration must not hand back an id that may belong to another buffer.
    rec.memId = -1;
    KvqDI_RetCode_t code = fd < 0 ? KvqDI_RetCode_t{KVQDI_RET_ENODEV} : MapErrno(IssueIoctl(fd, kRegMemForDma, &rec));
    *memId = rec.memId;
    return code;
}

KvqDI_RetCode_t KvqDI_AllocMemForDma(int32_t *, uint32_t, int32_t *, void **)
{
    return KVQDI_RET_ENOTSUP;
}

KvqDI_RetCode_t KvqDI_FreeMemForDma(int32_t *context, int32_t memId)
{
    int fd = (context != nullptr && *context >= 0) ? *context : g_rpcFd;
    if (fd < 0)
        return KVQDI_RET_ENODEV;
    FreeMemRec rec{};
    rec.memId = memId;
    return MapErrno(IssueIoctl(fd, kFreeMemForDma, &rec));
}

KvqDI_RetCode_t KvqDI_SepAppContextAlloc(const char *devName, int32_t *context)
{
    if (context == nullptr) {
        LogError("%s: Invoked with contextP=NULL\n", "KvqDI_SepAppContextAlloc");
        return KVQDI_RET_EINVAL;
    }
    const char *path = devName != nullptr ? devName : kQueue0Path;
    int fd = OpenQueue(path);
    // Stored on failure too (as -1): a context that failed to open must read as closed.
    *context = fd;
    if (fd < 0) {
        int err = errno;
        LogError("%s: Failed opening devName=%s (errno=%d)\n", "KvqDI_SepAppContextAlloc", path, err);
        return MapErrno(err);
    }
    return KVQDI_RET_OK;
}

void KvqDI_SepAppContextFree(int32_t *context)
{
    if (context == nullptr || *context < 0) {
        LogError("%s: Invoked for closed file.", "KvqDI_SepAppContextFree");
        return;
    }
    close(*context);
    *context = -1;
}

KvqDI_RetCode_t KvqDI_SepAppSessionOpen(int32_t *context, const uint8_t *appletId, int32_t authMethod,
                                        const void *authData, KvqDI_AppletParams_t *params,
                                        int32_t *sessionId, uint32_t *retOrigin, uint32_t *sepRc)
{
    (void)authData;  // only the public login exists on the wire; it carries no data
    if (context == nullptr || *context < 0) {
        LogError("%s: Invalid contextP\n", "KvqDI_SepAppSessionOpen");
        return KVQDI_RET_EINVAL;
    }
    if (appletId == nullptr || sessionId == nullptr || sepRc == nullptr) {
        LogError("%s: Got NULL pointers for required parameters\n", "KvqDI_SepAppSessionOpen");
        return KVQDI_RET_EINVAL;
    }
    // The record has no room for authentication data, so a login other than the public one
    // cannot be honoured: refuse it rather than open a session under a login never checked.
    if (authMethod != 0) {
        LogError("%s: Authentication method 0x%08X is not supported.\n", "KvqDI_SepAppSessionOpen",
                 static_cast<uint32_t>(authMethod));
        *sessionId = -1;
        *sepRc = 0;
        if (retOrigin != nullptr)
            *retOrigin = 1;
        return KVQDI_RET_ENOTSUP;
    }

    SessionOpenRec rec{};
    std::memcpy(rec.appletId, appletId, sizeof(rec.appletId));
    rec.authMethod = authMethod;
    if (params != nullptr)
        rec.params = *params;
    rec.origin = 1;
    int err = IssueIoctl(*context, kSessionOpen, &rec);
    *sepRc = rec.err;
    if (err == 0 && rec.err == 0)
        *sessionId = rec.sessionId;
    else
        *sessionId = -1;
    return FinishAppletRequest(err, "SEPAPP_SESSION_OPEN", rec.err, rec.origin, rec.params, params,
                               retOrigin, true);
}

KvqDI_RetCode_t KvqDI_SepAppSessionClose(int32_t *context, int32_t sessionId)
{
    if (context == nullptr || *context < 0) {
        LogError("%s: Given session is not opened!\n", "KvqDI_SepAppSessionClose");
        return KVQDI_RET_EINVAL;
    }
    SessionCloseRec rec{};
    rec.sessionId = sessionId;
    return MapErrno(IssueIoctl(*context, kSessionClose, &rec));
}

KvqDI_RetCode_t KvqDI_SepAppCommandInvoke(const uint8_t *appletId, int32_t *context, int32_t sessionId,
                                          uint32_t commandId, KvqDI_AppletParams_t *params,
                                          uint32_t *retOrigin, uint32_t *sepRc)
{
    if (context == nullptr || *context < 0) {
        LogError("%s: Given session is not opened!\n", "KvqDI_SepAppCommandInvoke");
        return KVQDI_RET_EINVAL;
    }
    if (appletId == nullptr) {
        LogError("%s: Got NULL pointers for required parameters\n", "KvqDI_SepAppCommandInvoke");
        return KVQDI_RET_EINVAL;
    }
    CommandInvokeRec rec{};
    std::memcpy(rec.appletId, appletId, sizeof(rec.appletId));
    rec.sessionId = sessionId;
    rec.commandId = commandId;
    if (params != nullptr)
        rec.params = *params;
    rec.origin = 1;
    int err = IssueIoctl(*context, kCommandInvoke, &rec);
    if (sepRc != nullptr)
        *sepRc = rec.err;
    return FinishAppletRequest(err, "SEPAPP_COMMAND_INVOKE", rec.err, rec.origin, rec.params, params,
                               retOrigin, sepRc != nullptr);
}

} // extern "C"
