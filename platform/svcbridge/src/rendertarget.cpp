// Render targets: handles that a driver registers per framebuffer hardware pass and names in its
// TA kicks. The description is the driver's record and is not read here; the handle is tracked
// as live ("render_target") from add to remove.
#include <cstdint>
#include <new>

#include "svcbridge_internal.h"

struct QLX_RENDER_TARGET_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
};

namespace {

constexpr uint32_t kRenderTargetTag = 0x52544754u;  // 'RTGT'
uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" LMCSRV_ERROR QLXAddRenderTarget(LMCSRV_CONNECTION hConnection, const struct RENDER_TARGET_DESC* psDesc,
                                           QLX_RENDER_TARGET* phRenderTarget) {
    svc::CallRecord call("QLXAddRenderTarget", {H(hConnection)});
    if (!svc::ValidConnection(hConnection) || !psDesc || !phRenderTarget) {
        return call.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    LMCSRV_ERROR err = LMCSRV_OK;
    if (svc::ShouldFail("QLXAddRenderTarget", &err)) return call.Done(err);
    auto* rt = new (std::nothrow) QLX_RENDER_TARGET_TAG{kRenderTargetTag, hConnection};
    if (!rt) return call.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    svc::Register("render_target", rt);
    *phRenderTarget = rt;
    call.Arg(H(rt));
    return call.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR QLXRemoveRenderTarget(LMCSRV_CONNECTION hConnection, QLX_RENDER_TARGET hRenderTarget) {
    svc::CallRecord call("QLXRemoveRenderTarget", {H(hConnection), H(hRenderTarget)});
    if (!svc::ValidConnection(hConnection) || !svc::Unregister("render_target", hRenderTarget)) {
        return call.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    hRenderTarget->ui32Tag = svc::kDeadTag;
    delete hRenderTarget;
    return call.Done(LMCSRV_OK);
}
