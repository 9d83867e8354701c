// EGL images of the stand-in: each is a heap record holding its source record and bind count. The
// source's bind handle is a record of its own that names the image, so that only a handle the
// library handed out binds: any other pointer (the image itself included, or the handle of an
// image since destroyed) is refused and counted for the tests, as the EGL library refuses names
// it does not know.
//
// An EGL image made from an OpenCL image holds that image's device memory: the OpenCL runtime
// describes the image into the EGL image's own source record and names its allocation there
// (export allocation). The memory is the OpenCL image's while the record names it; when the
// OpenCL image is freed the runtime clears that link and leaves the memory to the EGL side, which
// releases it when its image goes. An EGL image destroyed while the link stands is kept (its
// record is the runtime's to clear) and released at a later call once the link is cleared.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "svcbridge.h"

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
    void* pvExport;  // the OpenCL allocation this image holds (made from an OpenCL image), or null
};

std::mutex g_lock;
std::set<EglImage*>& Images() {
    static std::set<EglImage*> images;
    return images;
}
// Destroyed images whose record the OpenCL runtime still links.
std::set<EglImage*>& Kept() {
    static std::set<EglImage*> kept;
    return kept;
}

// Releases the OpenCL allocation an image holds (its record starts with the services memory
// descriptor) and the image. Lock held.
void Release(EglImage* psImage) {
    if (psImage->pvExport) {
        LMCSRV_MEMDESC hMemDesc = *static_cast<LMCSRV_MEMDESC*>(psImage->pvExport);
        LMCSRVReleaseDeviceMapping(hMemDesc);
        LMCSRVFreeDeviceMem(hMemDesc);
        std::free(psImage->pvExport);
    }
    delete psImage;
}

// Releases the kept images whose link the runtime has cleared. Lock held.
void Sweep() {
    for (auto it = Kept().begin(); it != Kept().end();) {
        if ((*it)->sSource.pvExportAlloc == nullptr) {
            Release(*it);
            it = Kept().erase(it);
        } else {
            ++it;
        }
    }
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
    Sweep();
    EglImage* psImage = new EglImage{*psSource, 0, {nullptr}, nullptr};
    psImage->sBind.psImage = psImage;
    psImage->sSource.pvBindHandle = &psImage->sBind;
    Images().insert(psImage);
    BindHandles().insert(&psImage->sBind);
    return psImage;
}

void* VLTEglTestCreateImageFromCL(PFN_OCLGetImageSource pfnGetImageSource, void* pvCLImage,
                                  uint32_t ui32CompressionType, uint32_t* pui32Status) {
    std::lock_guard<std::mutex> guard(g_lock);
    Sweep();
    EglImage* psImage = new EglImage{};
    const uint32_t ui32Status =
        pfnGetImageSource ? pfnGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, pvCLImage, &psImage->sSource) : 5;
    if (pui32Status) *pui32Status = ui32Status;
    if (ui32Status != 0 || !psImage->sSource.pvExportAlloc) {
        delete psImage;
        return nullptr;
    }
    psImage->pvExport = psImage->sSource.pvExportAlloc;
    psImage->sSource.pvMemDesc = *static_cast<void**>(psImage->pvExport);
    psImage->sSource.ui32CompressionType = ui32CompressionType;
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
        if (psImage->pvExport && psImage->sSource.pvExportAlloc) {
            Kept().insert(psImage);  // the OpenCL image still links the record
        } else {
            Release(psImage);
        }
    }
    Sweep();
}

int VLTEglTestKeptImages() {
    std::lock_guard<std::mutex> guard(g_lock);
    Sweep();
    return static_cast<int>(Kept().size());
}

int VLTEglTestBindCount(void* pvImage) {
    std::lock_guard<std::mutex> guard(g_lock);
    EglImage* psImage = Find(pvImage);
    return psImage ? psImage->iBinds : -1;
}

int VLTEglTestRefusedBinds() { return g_refusedBinds.load(); }

int VLTEglTestLiveImages() {
    std::lock_guard<std::mutex> guard(g_lock);
    Sweep();
    return static_cast<int>(Images().size());
}
