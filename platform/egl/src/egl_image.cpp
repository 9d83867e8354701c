// EGL images of the stand-in: each is a heap record holding its source record and bind count. The
// source's bind handle is a record of its own that names the image, so that only a handle the
// library handed out binds: any other pointer (the image itself included, or the handle of an
// image since destroyed) is refused and counted for the tests, as the EGL library refuses names
// it does not know.
#include <atomic>
#include <mutex>
#include <set>

#include "vltegl_test.h"

namespace {

struct EglImage;

struct BindHandle {
    EglImage* psImage;
};

struct EglImage {
    OCLEGLImageSource sSource;
    int iBinds;
    BindHandle sBind;
};

std::mutex g_lock;
std::set<EglImage*>& Images() {
    static std::set<EglImage*> images;
    return images;
}
std::set<BindHandle*>& BindHandles() {
    static std::set<BindHandle*> handles;
    return handles;
}
std::atomic<int> g_refusedBinds{0};

EglImage* Find(void* pv) {
    auto it = Images().find(static_cast<EglImage*>(pv));
    return it == Images().end() ? nullptr : *it;
}

// The image a live bind handle names; null (and counted) for anything else. Lock held.
EglImage* FindBound(void* pvBindHandle) {
    auto it = BindHandles().find(static_cast<BindHandle*>(pvBindHandle));
    if (it != BindHandles().end()) return (*it)->psImage;
    g_refusedBinds.fetch_add(1);
    return nullptr;
}

}  // namespace

uint32_t KEGLGetImageSource(void* pvImage, OCLEGLImageSource** ppsSource) {
    std::lock_guard<std::mutex> guard(g_lock);
    EglImage* psImage = Find(pvImage);
    if (!psImage || !ppsSource) return 0;
    *ppsSource = &psImage->sSource;
    return 1;
}

void KEGLBindImage(void* pvBindHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (EglImage* psImage = FindBound(pvBindHandle)) psImage->iBinds++;
}

void KEGLUnbindImage(void* pvBindHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (EglImage* psImage = FindBound(pvBindHandle)) psImage->iBinds--;
}

uint32_t KEGLGetCLImageSourceCallback(PFN_VLTEGLGetContextInfo pfnGetContextInfo, void* pvCLContext,
                                      PFN_OCLGetImageSource* ppfnGetImageSource) {
    if (!pfnGetContextInfo || !ppfnGetImageSource) return 0;
    VLTEGLImageSourceQuery sAnswer{};
    size_t uiSize = 0;
    if (pfnGetContextInfo(pvCLContext, VLTEGL_CL_IMAGE_SOURCE_QUERY, sizeof(sAnswer), &sAnswer, &uiSize) != 0) {
        return 0;
    }
    /* A record of another size or version would put the callback somewhere else. */
    if (uiSize != sizeof(sAnswer) || sAnswer.ui32Version != 1 || !sAnswer.pfnGetImageSource) return 0;
    *ppfnGetImageSource = sAnswer.pfnGetImageSource;
    return 1;
}

void* VLTEglTestCreateImage(const OCLEGLImageSource* psSource) {
    std::lock_guard<std::mutex> guard(g_lock);
    EglImage* psImage = new EglImage{*psSource, 0, {nullptr}};
    psImage->sBind.psImage = psImage;
    psImage->sSource.pvBindHandle = &psImage->sBind;
    Images().insert(psImage);
    BindHandles().insert(&psImage->sBind);
    return psImage;
}

void VLTEglTestDestroyImage(void* pvImage) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (EglImage* psImage = Find(pvImage)) {
        Images().erase(psImage);
        BindHandles().erase(&psImage->sBind);
        delete psImage;
    }
}

int VLTEglTestBindCount(void* pvImage) {
    std::lock_guard<std::mutex> guard(g_lock);
    EglImage* psImage = Find(pvImage);
    return psImage ? psImage->iBinds : -1;
}

int VLTEglTestRefusedBinds() { return g_refusedBinds.load(); }

int VLTEglTestLiveImages() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int>(Images().size());
}
