// Load-op (background) objects. The shader of an object is built by the special-object shader
// builder and compiled by the shader back end; this unit owns the object's memory, its state words
// and its release.
#include "core/background.h"

#include "core/command.h"
#include "core/compiler_context.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/memory.h"
#include "core/pending.h"

#define VESK_SOURCE_PATH "vesk/core/background"

int32_t ProcessLoadOpShader(DEVICE* psDevice, const SPECIAL_OBJECT_DESC* psDesc, LOAD_OP_OBJECT* psObject,
                            const char* pszName) {
    psObject->bOwnsMemory = 1;
    VeskDebugHook(nullptr, "%s HWBGOBJ - START", pszName);
    HW_SHADER* psShader = nullptr;
    if (!CreateSpecialObjectPixelShader(psDesc, &psShader, psDevice->sCompileOptions.aui32Options)) {
        VESK_ERROR("Failed to compile HWBGOBJ shader");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    psObject->psHWShader = psShader;
    VeskDebugHook(nullptr, "%s HWBGOBJ - END", pszName);
    // Uploading the shader and its PDS programs comes with the shader builder; an object whose
    // programs are missing must not be taken for a working one.
    VESK_ERROR("Failed to compile HWBGOBJ shader");
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

void SetupLoadOpObjectStateWords(LOAD_OP_OBJECT* psObject, bool bFirst) {
    psObject->bFirst = bFirst ? 1 : 0;
    if (!bFirst) return;
    uint32_t* w = psObject->aui32StateWords;
    w[0] = static_cast<uint32_t>(psObject->ui64PixelProgOffset) & ~0xFu;
    w[1] = (static_cast<uint32_t>(psObject->ui64TexProgOffset) & ~0xFu) |
           static_cast<uint32_t>(psObject->ui64PixelProgOffset >> 32);
    w[4] = 0;
    w[5] = 0;
    w[6] = ((psObject->ui32TexProgTemps + 3) >> 2) | (((psObject->ui32TexProgDataSize + 3) & ~3u) << 14);
    w[7] = (psObject->ui32TexProgDataSize + 3) >> 18;
}

void ReleaseLoadOpObject(COMPILER_CONTEXT* psContext, LOAD_OP_OBJECT* psObject) {
    if (psObject->psHWShader) FreeLoadOpShader(psContext, psObject->psHWShader);
    psObject->psHWShader = nullptr;
    if (psObject->bOwnsMemory) {
        FreeDeviceMem(psObject->psShaderCodeMem);
        FreeDeviceMem(psObject->psPixelProgMem);
        FreeDeviceMem(psObject->psTexProgMem);
        psObject->psShaderCodeMem = psObject->psPixelProgMem = psObject->psTexProgMem = nullptr;
    }
}

VkResult PatchLoadOpObject(HW_PASS* psHWPass, SUB_COMMAND*, LOAD_OP_OBJECT* psObject, POOL_USAGE*,
                           const VkClearValue*) {
    if (!psObject->psHWShader) return VK_SUCCESS;
    if (psHWPass->bEnableFastColourClear) {
        VESK_ASSERT_TEXT("psHWPass->bEnableFastColourClear == false", "No fast colour allowed");
    }
    // Objects with shaders exist only once the shader builder lands; patching comes with it.
    VESK_ERROR("Unimplemented entry point!");
    return VK_ERROR_INITIALIZATION_FAILED;
}

int32_t PatchPassBackgroundObjects(POOL_USAGE* psPool, SUB_COMMAND* psSubCommand, uint32_t ui32HWPass) {
    const RENDER_PASS_INFO& info = psSubCommand->uPayload.sGraphics.sRenderPassInfo;
    HW_PASS* hw = &info.psRenderPass->psHWPasses[ui32HWPass];
    VkResult eResult = PatchLoadOpObject(hw, psSubCommand, &info.psFramebuffer->asPerKickData[ui32HWPass].sSPMObject,
                                         psPool, nullptr);
    if (eResult != VK_SUCCESS) return eResult;
    return PatchLoadOpObject(hw, psSubCommand, &hw->asLoadOps[0], psPool, nullptr);
}
