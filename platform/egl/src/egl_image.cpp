// EGL images of the stand-in: each is a heap record holding its source record and bind count.
// The bind handle handed out in the record is the image, so bind calls can find it.
#include <mutex>
#include <set>

#include "vltegl_test.h"

namespace {

struct EglImage {
    OCLEGLImageSource sSource;
    int iBinds;
};

std::mutex g_lock;
std::set<EglImage*>& Images() {
    static std::set<EglImage*> images;
    return images;
}

EglImage* Find(void* pv) {
    auto it = Images().find(static_cast<EglImage*>(pv));
    return it == Images().end() ? nullptr : *it;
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
    if (EglImage* psImage = Find(pvBindHandle)) psImage->iBinds++;
}

void KEGLUnbindImage(void* pvBindHandle) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (EglImage* psImage = Find(pvBindHandle)) psImage->iBinds--;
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
    EglImage* psImage = new EglImage{*psSource, 0};
    psImage->sSource.pvBindHandle = psImage;
    Images().insert(psImage);
    return psImage;
}

void VLTEglTestDestroyImage(void* pvImage) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (EglImage* psImage = Find(pvImage)) {
        Images().erase(psImage);
        delete psImage;
    }
}

int VLTEglTestBindCount(void* pvImage) {
    std::lock_guard<std::mutex> guard(g_lock);
    EglImage* psImage = Find(pvImage);
    return psImage ? psImage->iBinds : -1;
}

int VLTEglTestLiveImages() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int>(Images().size());
}
