// Firmware contexts of the services stand-in: render, compute and transfer contexts and the
// global parameter buffer. Each keeps a copy of what it was created with (for the units that run
// work on them and for tests); creation records are logged as deep copies. Running work is not
// this unit's business.
#include <atomic>
#include <cstring>
#include <new>

#include "svcbridge_internal.h"

namespace {

// Creates, destroys and answers queries about the firmware context records that the kick calls run
// work on. An entry point opens a call record, checks its arguments and hands over to a shared
// template, which ends the call through the record's Done. A record is tied to a kind string in
// the live-handle registry and to a tag in its own memory, and creation, destruction and queries
// must name the same pair. The kick scheduler stores a context's last reset in the record, and the
// reset queries read it back from there.
uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Scratch bytes per copy that a transfer context reports back.
constexpr uint32_t kTransferScratchBytes = 0x10000;
// Largest parameter buffer the services hand out.
constexpr uint32_t kGlobalPBLimit = 0x10000000;

using CallScope = svc::CallRecord;

// Creates a context record of type T; the caller has checked the arguments.
template <typename T, typename C>
LMCSRV_ERROR Create(CallScope& c, uint32_t tag, const char* kind, LMCSRV_CONNECTION hConnection,
                    const C* psCreate, T** phOut) {
    // The create arguments are recorded before an injected failure is looked for, so a call that a
    // test makes fail still leaves its arguments in the log. The caller's handle is written only
    // after the allocation succeeded, so on either failure it keeps its old value.
    LMCSRV_ERROR err = LMCSRV_OK;
    c.Record(psCreate);
    if (c.Injected(&err)) return c.Done(err);
    // The nothrow form gives null when memory runs out, which becomes an error code; a throwing
    // new would send an exception out through the extern "C" entry points.
    auto* ctx = new (std::nothrow) T;
    if (!ctx) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    static std::atomic<uint32_t> s_created{0};  // one count per kind of context (per T)
    ctx->ui32Tag = tag;
    // The increment comes before the value is taken, so the first context of a kind gets 1 and the
    // second 2. A destroy does not lower the count, so numbers are not handed out again, and 0
    // stays free for ContextKind to report with "unknown".
    ctx->ui32Number = ++s_created;
    ctx->hConnection = hConnection;
    // This is a plain member copy taken at creation; what the caller changes in its own record
    // afterwards does not reach the context.
    ctx->sCreate = *psCreate;
    *phOut = ctx;
    svc::Register(kind, ctx);
    // The handle did not exist when the call record was opened, so it is added to the record here.
    c.Arg(H(ctx));
    return c.Done(LMCSRV_OK);
}

// Shared by the three context kinds and the parameter buffer, so T needs just ui32Tag and
// hConnection. A null hConnection means that the owner is not compared.
template <typename T>
LMCSRV_ERROR Destroy(CallScope& c, uint32_t tag, const char* kind, LMCSRV_CONNECTION hConnection,
                     T* hContext) {
    LMCSRV_ERROR err = LMCSRV_OK;
    // The registry lookup must come first: it works on the pointer value, and the short circuit
    // keeps a handle that is no longer live from being read for its tag or owner.
    if (!svc::IsLive(kind, hContext) || hContext->ui32Tag != tag ||
        (hConnection && hContext->hConnection != hConnection)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    // An injected failure leaves before anything is changed, so the context is still live and can
    // be destroyed by a later call.
    if (c.Injected(&err)) return c.Done(err);
    // The handle leaves the registry before its memory is released, so the registry does not list
    // a deleted record as live.
    svc::Unregister(kind, hContext);
    hContext->ui32Tag = svc::kDeadTag;
    delete hContext;
    return c.Done(LMCSRV_OK);
}

}  // namespace

extern "C" LMCSRV_ERROR QLXCreateRenderContext(LMCSRV_CONNECTION hConnection,
                                               QLX_RENDER_CONTEXT_CREATE* psCreate,
                                               QLX_RENDER_CONTEXT* phContext) {
    CallScope c("QLXCreateRenderContext", {H(hConnection)});
    // The null test on psCreate has to stay ahead of the device-memory check, which reads through
    // it.
    if (!svc::ValidConnection(hConnection) || !psCreate || !phContext ||
        !svc::ValidDevMemContext(psCreate->hDevMemContext)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    return Create(c, svc::kRenderContextTag, "render_context", hConnection, psCreate, phContext);
}

extern "C" LMCSRV_ERROR QLXDestroyRenderContext(LMCSRV_CONNECTION hConnection,
                                                QLX_RENDER_CONTEXT hContext) {
    CallScope c("QLXDestroyRenderContext", {H(hConnection), H(hContext)});
    // Checked here because Destroy takes a null connection as leave to skip the owner comparison.
    if (!svc::ValidConnection(hConnection)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    return Destroy(c, svc::kRenderContextTag, "render_context", hConnection, hContext);
}

extern "C" LMCSRV_ERROR QLXCreateComputeContext(LMCSRV_CONNECTION hConnection,
                                                QLX_COMPUTE_CONTEXT_CREATE* psCreate,
                                                QLX_COMPUTE_CONTEXT* phContext) {
    CallScope c("QLXCreateComputeContext", {H(hConnection)});
    if (!svc::ValidConnection(hConnection) || !psCreate || !phContext ||
        !svc::ValidDevMemContext(psCreate->hDevMemContext)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    return Create(c, svc::kComputeContextTag, "compute_context", hConnection, psCreate, phContext);
}

extern "C" LMCSRV_ERROR QLXDestroyComputeContext(LMCSRV_CONNECTION hConnection,
                                                 QLX_COMPUTE_CONTEXT hContext) {
    CallScope c("QLXDestroyComputeContext", {H(hConnection), H(hContext)});
    if (!svc::ValidConnection(hConnection)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    return Destroy(c, svc::kComputeContextTag, "compute_context", hConnection, hContext);
}

extern "C" LMCSRV_ERROR QLXCreateTransferContext(LMCSRV_CONNECTION hConnection,
                                                 QLX_TRANSFER_CONTEXT_CREATE* psCreate,
                                                 QLX_TRANSFER_CONTEXT* phContext) {
    CallScope c("QLXCreateTransferContext", {H(hConnection)});
    if (!svc::ValidConnection(hConnection) || !psCreate || !phContext ||
        !svc::ValidDevMemContext(psCreate->hDevMemContext)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    LMCSRV_ERROR err =
        Create(c, svc::kTransferContextTag, "transfer_context", hConnection, psCreate, phContext);
    // The scratch size is an output written into the caller's record, and only on success. Create
    // has already copied that record, so the context's sCreate keeps the value the caller passed
    // in. Create has also called Done, so err is returned as it is.
    if (err == LMCSRV_OK) psCreate->ui32ScratchBufferSize = kTransferScratchBytes;
    return err;
}

extern "C" LMCSRV_ERROR QLXDestroyTransferContext(QLX_TRANSFER_CONTEXT hContext) {
    CallScope c("QLXDestroyTransferContext", {H(hContext)});
    // This call has no connection parameter, so null is passed and the context is matched by kind
    // and tag alone.
    return Destroy(c, svc::kTransferContextTag, "transfer_context", nullptr, hContext);
}

extern "C" LMCSRV_ERROR QLXCreateGlobalPB(LMCSRV_CONNECTION hConnection,
                                          LMCSRV_DEVMEM_CONTEXT hDevMemContext,
                                          uint32_t ui32InitialSize, uint32_t ui32MaxSize,
                                          LMCSRV_EVENT hEvent,
                                          LMCSRV_SYNC_PRIM_CONTEXT hSyncPrimContext,
                                          QLX_GLOBAL_PB* phGlobalPB) {
    CallScope c("QLXCreateGlobalPB", {H(hConnection), H(hDevMemContext), ui32InitialSize,
                                      ui32MaxSize, H(hEvent), H(hSyncPrimContext)});
    LMCSRV_ERROR err = LMCSRV_OK;
    // The sizes must satisfy 0 < initial <= max <= 0x10000000. Initial 0x1000 with max 0x1000
    // passes; initial 0x2000 with max 0x1000 is refused. The device-memory context, event and
    // sync-prim context are checked but not kept in the buffer's record.
    if (!svc::ValidConnection(hConnection) || !svc::ValidDevMemContext(hDevMemContext) ||
        !svc::ValidEvent(hEvent) || !svc::ValidSyncPrimContext(hSyncPrimContext) || !phGlobalPB ||
        ui32InitialSize == 0 || ui32InitialSize > ui32MaxSize || ui32MaxSize > kGlobalPBLimit) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    // The values are matched to members by position, so the order of the members in
    // QLX_GLOBAL_PB_TAG must agree with this list.
    auto* pb = new (std::nothrow)
        QLX_GLOBAL_PB_TAG{svc::kGlobalPBTag, hConnection, ui32InitialSize, ui32MaxSize};
    if (!pb) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    *phGlobalPB = pb;
    svc::Register("global_pb", pb);
    c.Arg(H(pb));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR QLXDestroyGlobalPB(LMCSRV_CONNECTION hConnection, QLX_GLOBAL_PB hGlobalPB) {
    CallScope c("QLXDestroyGlobalPB", {H(hConnection), H(hGlobalPB)});
    if (!svc::ValidConnection(hConnection)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    return Destroy(c, svc::kGlobalPBTag, "global_pb", hConnection, hGlobalPB);
}

// Lets tests read back the sizes given at creation. For a handle that is not live it returns false
// and leaves both outputs untouched.
bool SvcTestGlobalPBSizes(QLX_GLOBAL_PB hGlobalPB, uint32_t* pui32Initial, uint32_t* pui32Max) {
    if (!svc::IsLive("global_pb", hGlobalPB)) return false;
    *pui32Initial = hGlobalPB->ui32InitialSize;
    *pui32Max = hGlobalPB->ui32MaxSize;
    return true;
}

namespace {

// A context's last reset, for the three queries: the connection must be live, the context live, of
// the query's kind and made on that connection, and both answers wanted.
template <typename T>
LMCSRV_ERROR AnswerLastReset(CallScope& c, LMCSRV_CONNECTION hConnection, const T* hContext, const char* pszKind,
                             uint32_t ui32Tag, uint32_t* pui32Reason, uint32_t* pui32JobRef) {
    LMCSRV_ERROR err = LMCSRV_OK;
    // Liveness is tested before the tag and owner are read, as in Destroy. Here the owner must
    // match in every case.
    if (!svc::ValidConnection(hConnection) || !svc::IsLive(pszKind, hContext) || hContext->ui32Tag != ui32Tag ||
        hContext->hConnection != hConnection || !pui32Reason || !pui32JobRef) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    *pui32Reason = hContext->sReset.Get(pui32JobRef);
    return c.Done(LMCSRV_OK);
}

}  // namespace

// For render contexts the job reference is the low 32 bits of the kick's place in the submission
// order: sequence 0x100000005 is reported as 5.
extern "C" LMCSRV_ERROR QLXGetLastRenderContextResetReason(LMCSRV_CONNECTION hConnection,
                                                           QLX_RENDER_CONTEXT hContext, uint32_t* pui32Reason,
                                                           uint32_t* pui32JobRef) {
    CallScope c("QLXGetLastRenderContextResetReason", {H(hConnection), H(hContext)});
    return AnswerLastReset(c, hConnection, hContext, "render_context", svc::kRenderContextTag, pui32Reason,
                           pui32JobRef);
}

// For compute contexts the job reference is the kick number the caller put in its kick data, not
// the submission order.
extern "C" LMCSRV_ERROR QLXGetLastComputeContextResetReason(LMCSRV_CONNECTION hConnection,
                                                            QLX_COMPUTE_CONTEXT hContext, uint32_t* pui32Reason,
                                                            uint32_t* pui32JobRef) {
    CallScope c("QLXGetLastComputeContextResetReason", {H(hConnection), H(hContext)});
    return AnswerLastReset(c, hConnection, hContext, "compute_context", svc::kComputeContextTag, pui32Reason,
                           pui32JobRef);
}

extern "C" LMCSRV_ERROR QLXGetLastTransferContextResetReason(LMCSRV_CONNECTION hConnection,
                                                             QLX_TRANSFER_CONTEXT hContext, uint32_t* pui32Reason,
                                                             uint32_t* pui32JobRef) {
    CallScope c("QLXGetLastTransferContextResetReason", {H(hConnection), H(hContext)});
    return AnswerLastReset(c, hConnection, hContext, "transfer_context", svc::kTransferContextTag, pui32Reason,
                           pui32JobRef);
}

// Plants a reset without running a kick, so that the compute query can be tested alone; a handle
// that is not live is ignored.
void SvcTestSetComputeReset(QLX_COMPUTE_CONTEXT hContext, uint32_t ui32Reason, uint32_t ui32JobRef) {
    if (svc::IsLive("compute_context", hContext)) hContext->sReset.Set(ui32Reason, ui32JobRef);
}

// Host and firmware share coherent memory here: what a finished compute kick wrote is already
// visible, so the flush only checks its arguments.
extern "C" LMCSRV_ERROR QLXFlushComputeData(LMCSRV_CONNECTION hConnection, QLX_COMPUTE_CONTEXT hContext) {
    CallScope c("QLXFlushComputeData", {H(hConnection), H(hContext)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !svc::IsLive("compute_context", hContext) ||
        hContext->ui32Tag != svc::kComputeContextTag) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    return c.Done(LMCSRV_OK);
}

// Names a context whose type the caller does not know. The tag is copied out as raw bytes first,
// and the pointer is cast to a record type only once the tag has told which one it is. pvContext
// must point to at least four readable bytes, and pui32Number must not be null, since each branch
// writes it. The strings returned are literals and must not be freed.
const char* svc::ContextKind(const void* pvContext, uint32_t* pui32Number) {
    uint32_t ui32Tag = 0;
    std::memcpy(&ui32Tag, pvContext, sizeof(ui32Tag));  // every context record starts with its tag
    switch (ui32Tag) {
    case svc::kRenderContextTag:
        *pui32Number = static_cast<const QLX_RENDER_CONTEXT_TAG*>(pvContext)->ui32Number;
        return "render";
    case svc::kComputeContextTag:
        *pui32Number = static_cast<const QLX_COMPUTE_CONTEXT_TAG*>(pvContext)->ui32Number;
        return "compute";
    case svc::kTransferContextTag:
        *pui32Number = static_cast<const QLX_TRANSFER_CONTEXT_TAG*>(pvContext)->ui32Number;
        return "transfer";
    default:
        *pui32Number = 0;
        return "unknown";
    }
}
