/*
 * TEE Client API over the driver interface's applet calls. Owns the translation of operations
 * into the driver's applet parameter block and of driver, engine and applet outcomes into
 * TEEC results and return origins. Calls the KvqDI_ applet, context and DMA functions only;
 * keeps no state of its own.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "secengine/tee_client_api.h"

static_assert(sizeof(TEEC_UUID) == 16, "applet identifiers are sent as 16 bytes");
#if defined(__i386__)
static_assert(sizeof(TEEC_Parameter) == 12 && sizeof(TEEC_Operation) == 56, "operation layout");
static_assert(sizeof(TEEC_SharedMemory) == 20 && sizeof(TEEC_Session) == 24, "record layouts");
#endif

namespace {

TEEC_Result ResultOfDriverCode(KvqDI_RetCode_t code)
{
    switch (code) {
    case KVQDI_RET_OK: return TEEC_SUCCESS;
    case KVQDI_RET_ENODEV: return TEEC_ERROR_ITEM_NOT_FOUND;
    case KVQDI_RET_ENOTSUP: return TEEC_ERROR_NOT_SUPPORTED;
    case KVQDI_RET_EPERM: return TEEC_ERROR_ACCESS_DENIED;
    case KVQDI_RET_EINVAL: return TEEC_ERROR_BAD_PARAMETERS;
    case KVQDI_RET_ENOMEM: return TEEC_ERROR_OUT_OF_MEMORY;
    case KVQDI_RET_EIO: return TEEC_ERROR_COMMUNICATION;
    default: return TEEC_ERROR_GENERIC;
    }
}

uint32_t OriginOfDriverOrigin(uint32_t origin)
{
    switch (origin) {
    case 2: return TEEC_ORIGIN_COMMS;
    case 3: case 5: case 6: return TEEC_ORIGIN_TEE;
    case 4: return TEEC_ORIGIN_TRUSTED_APP;
    default: return TEEC_ORIGIN_API;
    }
}

// Engine codes 3 to 18, when the engine itself (not the applet) refused.
TEEC_Result ResultOfEngineCode(uint32_t engineCode)
{
    static const TEEC_Result kTable[] = {
        TEEC_ERROR_OUT_OF_MEMORY,                              // 3
        TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ERROR_ITEM_NOT_FOUND,  // 4, 5
        TEEC_ERROR_GENERIC, TEEC_ERROR_GENERIC,                // 6, 7
        TEEC_ERROR_ITEM_NOT_FOUND,                             // 8
        TEEC_ERROR_GENERIC, TEEC_ERROR_GENERIC, TEEC_ERROR_GENERIC,  // 9 - 11
        TEEC_ERROR_BAD_PARAMETERS,                             // 12
        TEEC_ERROR_GENERIC, TEEC_ERROR_GENERIC,                // 13, 14
        TEEC_ERROR_ACCESS_DENIED,                              // 15
        TEEC_ERROR_ITEM_NOT_FOUND,                             // 16
        TEEC_ERROR_GENERIC,                                    // 17
        TEEC_ERROR_ACCESS_DENIED,                              // 18
    };
    if (engineCode < 3 || engineCode > 18)
        return TEEC_ERROR_GENERIC;
    return kTable[engineCode - 3];
}

void SetOrigin(uint32_t *returnOrigin, uint32_t origin)
{
    if (returnOrigin != nullptr)
        *returnOrigin = origin;
}

// A registered-memory parameter: the shared memory must be registered with the session's
// context, and a partial reference must lie inside it and ask for no direction the registration lacks.
bool RegisteredMemoryFits(const TEEC_RegisteredMemoryReference &ref, uint32_t type,
                          const TEEC_Context *context)
{
    const TEEC_SharedMemory *shm = ref.parent;
    // A released (or never registered) buffer has no engine id: sent with id -1 its offset
    // would read as a raw address.
    if (shm == nullptr || shm->context != context || shm->memId < 0)
        return false;
    if (type == TEEC_MEMREF_WHOLE)
        return true;
    uint32_t direction = type & 3u;
    if ((direction & ~shm->flags) != 0)
        return false;
    return ref.offset <= shm->size && ref.size <= shm->size - ref.offset;
}

// Operation -> driver parameter block. False for a parameter the API refuses.
bool ConvertOperation(const TEEC_Operation &op, const TEEC_Context *context, KvqDI_AppletParams_t *block)
{
    std::memset(block, 0, sizeof(*block));
    for (int i = 0; i < 4; i++) {
        uint32_t type = TEEC_PARAM_TYPE_GET(op.paramTypes, i);
        const TEEC_Parameter &p = op.params[i];
        KvqDI_AppletParam_t &slot = block->param[i];
        switch (type) {
        case TEEC_NONE:
            block->kind[i] = KVQDI_PARAM_NONE;
            break;
        case TEEC_VALUE_INPUT:
        case TEEC_VALUE_INOUT:
            block->kind[i] = KVQDI_PARAM_VALUE;
            slot.value.direction = type;
            slot.value.a = p.value.a;
            slot.value.b = p.value.b;
            break;
        case TEEC_VALUE_OUTPUT:
            block->kind[i] = KVQDI_PARAM_VALUE;
            slot.value.direction = type;
            break;
        case TEEC_MEMREF_TEMP_INPUT:
        case TEEC_MEMREF_TEMP_OUTPUT:
        case TEEC_MEMREF_TEMP_INOUT:
            block->kind[i] = KVQDI_PARAM_MEMREF;
            slot.memRef = {type & 3u, -1, kvqdi::Addr(p.tmpref.buffer), static_cast<uint32_t>(p.tmpref.size)};
            break;
        case TEEC_MEMREF_WHOLE:
        case TEEC_MEMREF_PARTIAL_INPUT:
        case TEEC_MEMREF_PARTIAL_OUTPUT:
        case TEEC_MEMREF_PARTIAL_INOUT: {
            if (!RegisteredMemoryFits(p.memref, type, context))
                return false;
            const TEEC_SharedMemory &shm = *p.memref.parent;
            block->kind[i] = KVQDI_PARAM_MEMREF;
            if (type == TEEC_MEMREF_WHOLE)
                slot.memRef = {shm.flags & 3u, shm.memId, 0, static_cast<uint32_t>(shm.size)};
            else
                slot.memRef = {type & 3u, shm.memId, static_cast<uint32_t>(p.memref.offset),
                               static_cast<uint32_t>(p.memref.size)};
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

void CopyValuesBack(TEEC_Operation *op, const KvqDI_AppletParams_t &block)
{
    for (int i = 0; i < 4; i++) {
        uint32_t type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
        if (type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
            op->params[i].value.a = block.param[i].value.a;
            op->params[i].value.b = block.param[i].value.b;
        }
    }
}

// The outcome of a session open or command invoke.
TEEC_Result FinishRequest(KvqDI_RetCode_t code, uint32_t driverOrigin, uint32_t engineCode,
                          TEEC_Operation *op, const KvqDI_AppletParams_t &block, uint32_t *returnOrigin)
{
    uint32_t origin = OriginOfDriverOrigin(driverOrigin);
    SetOrigin(returnOrigin, origin);
    if (code == KVQDI_RET_OK) {
        if (op != nullptr)
            CopyValuesBack(op, block);
        return TEEC_SUCCESS;
    }
    if (code == KVQDI_RET_ESEP) {
        if (origin == TEEC_ORIGIN_TRUSTED_APP) {
            // An applet that reports failure with code 0 must not read as success.
            return engineCode != 0 ? engineCode : TEEC_ERROR_GENERIC;
        }
        return ResultOfEngineCode(engineCode);
    }
    return ResultOfDriverCode(code);
}

} // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char *name, TEEC_Context *context)
{
    if (context == nullptr)
        return TEEC_ERROR_BAD_PARAMETERS;
    return ResultOfDriverCode(KvqDI_SepAppContextAlloc(name, &context->fd));
}

void TEEC_FinalizeContext(TEEC_Context *context)
{
    if (context != nullptr)
        KvqDI_SepAppContextFree(&context->fd);
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context *context, TEEC_SharedMemory *sharedMem)
{
    if (context == nullptr || sharedMem == nullptr)
        return TEEC_ERROR_BAD_PARAMETERS;
    // A finalised context has no descriptor: the driver interface would fall back to the
    // library's own RPC descriptor, which is not this context's.
    if (context->fd < 0) {
        sharedMem->context = context;
        sharedMem->memId = -1;
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    KvqDI_MemRef_t ref = {sharedMem->flags & 3u, -1, kvqdi::Addr(sharedMem->buffer),
                          static_cast<uint32_t>(sharedMem->size)};
    sharedMem->context = context;
    return ResultOfDriverCode(KvqDI_RegisterMemForDma(&context->fd, &ref, &sharedMem->memId));
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context *, TEEC_SharedMemory *)
{
    return TEEC_ERROR_NOT_IMPLEMENTED;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory *sharedMem)
{
    // Only a live registration is freed, and only once: the engine may hand its id to another
    // buffer afterwards.
    if (sharedMem == nullptr || sharedMem->context == nullptr || sharedMem->memId < 0)
        return;
    // Once the context's descriptor is closed the registration went with it; its id must not be
    // freed through another descriptor.
    if (sharedMem->context->fd >= 0)
        KvqDI_FreeMemForDma(&sharedMem->context->fd, sharedMem->memId);
    sharedMem->memId = -1;
}

TEEC_Result TEEC_OpenSession(TEEC_Context *context, TEEC_Session *session, const TEEC_UUID *destination,
                             uint32_t connectionMethod, const void *connectionData,
                             TEEC_Operation *operation, uint32_t *returnOrigin)
{
    if (context == nullptr || session == nullptr || destination == nullptr) {
        SetOrigin(returnOrigin, TEEC_ORIGIN_API);
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    KvqDI_AppletParams_t block{};
    if (operation != nullptr && !ConvertOperation(*operation, context, &block)) {
        SetOrigin(returnOrigin, TEEC_ORIGIN_API);
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    session->context = context;
    session->sessionId = -1;
    std::memcpy(&session->uuid, destination, sizeof(session->uuid));
    uint32_t driverOrigin = TEEC_ORIGIN_API;
    uint32_t engineCode = 0;
    KvqDI_RetCode_t code = KvqDI_SepAppSessionOpen(
        &context->fd, reinterpret_cast<const uint8_t *>(&session->uuid), static_cast<int32_t>(connectionMethod),
        connectionData, operation != nullptr ? &block : nullptr, &session->sessionId, &driverOrigin, &engineCode);
    return FinishRequest(code, driverOrigin, engineCode, operation, block, returnOrigin);
}

void TEEC_CloseSession(TEEC_Session *session)
{
    // A closed session sends nothing: its old id may belong to another session by now.
    if (session == nullptr || session->sessionId < 0)
        return;
    KvqDI_SepAppSessionClose(session->context != nullptr ? &session->context->fd : nullptr, session->sessionId);
    session->sessionId = -1;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session *session, uint32_t commandID, TEEC_Operation *operation,
                               uint32_t *returnOrigin)
{
    if (session == nullptr) {
        SetOrigin(returnOrigin, TEEC_ORIGIN_API);
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    KvqDI_AppletParams_t block{};
    if (operation != nullptr && !ConvertOperation(*operation, session->context, &block)) {
        SetOrigin(returnOrigin, TEEC_ORIGIN_API);
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    uint32_t driverOrigin = TEEC_ORIGIN_API;
    uint32_t engineCode = 0;
    KvqDI_RetCode_t code = KvqDI_SepAppCommandInvoke(
        reinterpret_cast<const uint8_t *>(&session->uuid), session->context != nullptr ? &session->context->fd : nullptr,
        session->sessionId, commandID, operation != nullptr ? &block : nullptr, &driverOrigin, &engineCode);
    return FinishRequest(code, driverOrigin, engineCode, operation, block, returnOrigin);
}

void TEEC_RequestCancellation(TEEC_Operation *)
{
    // Requests run to completion in the engine; there is nothing to cancel.
}

} // extern "C"
