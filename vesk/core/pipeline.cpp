// Pipeline caches (create, data, merge, destroy) and the destroy functions of pipelines.
#include "core/pipeline.h"

#include <cstring>

#include "core/device.h"
#include "core/hash.h"
#include "core/init.h"
#include "core/metrics.h"

#define VESK_SOURCE_PATH "vesk/core/pipeline"

void GraphicsPipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline) {
    auto* psPipeline = static_cast<GRAPHICS_PIPELINE*>(pvPipeline);
    VESK_ASSERT_TYPE(psPipeline, OBJECT_TYPE_GRAPHICS_PIPELINE);
    ReleaseShaderState(psPipeline->sObject.psDevice, psPipeline->psShaderState);
    VeskFree(psContext, psPipeline);
}

void ComputePipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline) {
    auto* psPipeline = static_cast<COMPUTE_PIPELINE*>(pvPipeline);
    VESK_ASSERT_TYPE(psPipeline, OBJECT_TYPE_COMPUTE_PIPELINE);
    ReleaseShaderState(psPipeline->sObject.psDevice, psPipeline->psShaderState);
    VeskFree(psContext, psPipeline);
}

void PipelineCacheDestroy(const ALLOCATION_CONTEXT* psContext, void* pvCache) {
    auto* psCache = static_cast<PIPELINE_CACHE*>(pvCache);
    CacheClear(psCache);
    if (psCache->hMutex) LMCSRVDestroyMutex(psCache->hMutex);
    VeskFree(psContext, psCache);
}

// ---- Pipeline-cache data ------------------------------------------------------------------------

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void WriteU32(uint8_t* p, uint32_t ui32Value) {
    for (uint32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(ui32Value >> (8 * i));
}

constexpr uint32_t kVendorID = 0x7A5Cu;
constexpr uint32_t kDeviceID = 0x0003A51Eu;

// The Vulkan header of cache data: size, version, vendor, device, UUID.
void WriteHeader(uint8_t* pui8Data) {
    WriteU32(pui8Data, PIPELINE_CACHE_HEADER_BYTES);
    WriteU32(pui8Data + 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    WriteU32(pui8Data + 8, kVendorID);
    WriteU32(pui8Data + 12, kDeviceID);
    std::memcpy(pui8Data + 16, VeskPipelineCacheUUID(), VK_UUID_SIZE);
}

bool HeaderMatches(const uint8_t* pui8Data) {
    return ReadU32(pui8Data) == PIPELINE_CACHE_HEADER_BYTES &&
           ReadU32(pui8Data + 4) == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && ReadU32(pui8Data + 8) == kVendorID &&
           ReadU32(pui8Data + 12) == kDeviceID &&
           std::memcmp(pui8Data + 16, VeskPipelineCacheUUID(), VK_UUID_SIZE) == 0;
}

// Whether the state compiled; its mutex held.
bool StateCompiled(const SHADER_STATE* psState) { return !psState->bCompilePending && !psState->bCompileFailed; }
bool StateIsComplete(SHADER_STATE* psState) {
    pthread_mutex_lock(&psState->sMutex);
    const bool bComplete = StateCompiled(psState);
    pthread_mutex_unlock(&psState->sMutex);
    return bComplete;
}

// Writes (or counts) the entries of a locked cache; the number of whole entries written goes to
// *pui32Entries. A state goes into cache data once it is compiled, and only when nothing in it
// depends on this process's device addresses (code, scratch or tile-buffer addresses written into
// its constant buffers): another process would upload the code elsewhere. Each state is written
// under its own mutex: a state this cache shares with another (a merge) may be made resident
// through the other cache meanwhile, which moves its host copies into device memory.
VkResult StoreEntries(PIPELINE_CACHE* psCache, STORE_CONTEXT* psStore, uint32_t* pui32Entries) {
    VkResult eResult = VK_SUCCESS;
    *pui32Entries = 0;
    for (PIPELINE_CACHE_ENTRY* psEntry = psCache->psHashTable; psEntry && eResult == VK_SUCCESS;
         psEntry = static_cast<PIPELINE_CACHE_ENTRY*>(psEntry->hh.next)) {
        SHADER_STATE* psState = psEntry->psShaderState;
        pthread_mutex_lock(&psState->sMutex);
        if (StateCompiled(psState) && !psState->asStage[0].bProcessBound && !psState->asStage[1].bProcessBound) {
            MEMORY sKey{};
            sKey.pCpuCopy = psEntry->pvKey;
            sKey.ui32Size = psEntry->ui32KeySize;
            eResult = SerialiseMemory(psStore, &sKey, nullptr, 0);
            if (eResult == VK_SUCCESS) eResult = SerialiseShaderState(psState, psStore);
            if (eResult == VK_SUCCESS) ++*pui32Entries;
        }
        pthread_mutex_unlock(&psState->sMutex);
    }
    return eResult;
}

// Reads the entries of cache data into an empty cache. Each entry is read whole and checked
// before it enters the table; the first entry that is cut short, malformed or cannot be
// allocated ends loading, and what was read before it stays.
void LoadEntries(PIPELINE_CACHE* psCache, DEVICE* psDevice, const uint8_t* pui8Data, uint32_t ui32Bytes) {
    const uint32_t ui32Count = ReadU32(pui8Data + PIPELINE_CACHE_HEADER_BYTES);
    VESK_INFO("Loading: %u entries\n", ui32Count);
    STORE_CONTEXT sRead = ShaderStoreContext(psDevice, STORE_MODE_READ,
                                             const_cast<uint8_t*>(pui8Data) + PIPELINE_CACHE_HEAD_BYTES,
                                             ui32Bytes - PIPELINE_CACHE_HEAD_BYTES);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        MEMORY sKey{};
        sRead.sAllocContext = psCache->sAllocContext;
        if (SerialiseMemory(&sRead, &sKey, nullptr, 0) != VK_SUCCESS) return;
        sRead.sAllocContext = psDevice->sAllocationContext;
        SHADER_STATE* psState = sKey.ui32Size ? NewShaderState(psDevice, "Loaded shader state", 0, 1) : nullptr;
        const bool bGood = psState && SerialiseShaderState(psState, &sRead) == VK_SUCCESS &&
                           ShaderStateIsConsistent(psState);
        // A key that is there already keeps its first state.
        const bool bDuplicate = bGood && CacheHasKey(psCache, sKey.pCpuCopy, sKey.ui32Size);
        if (bGood && !bDuplicate) {
            psState->bCompilePending = 0;
            psState->bResident = 0;
            STORE_CONTEXT sCount = ShaderStoreContext(psDevice, STORE_MODE_COUNT, nullptr, 0);
            SerialiseShaderState(psState, &sCount);
            psState->ui32SerialisedSize = sCount.ui32BytesLeft;
            if (CacheAddEntry(psCache, sKey.pCpuCopy, sKey.ui32Size, psState)) continue;
        }
        if (psState) FreeShaderState(psDevice, psState);
        VeskFree(&psCache->sAllocContext, sKey.pCpuCopy);
        if (!bDuplicate) return;
    }
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreatePipelineCache(VkDevice device, const VkPipelineCacheCreateInfo* pCreateInfo,
                                                     const VkAllocationCallbacks* pAllocator,
                                                     VkPipelineCache* pPipelineCache) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_CACHE;
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_PIPELINE_CACHE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psCache = reinterpret_cast<PIPELINE_CACHE*>(psObject);
    psCache->sAllocContext = sContext;
    if (pAllocator) {
        psCache->sAllocator = *pAllocator;
        psCache->sAllocContext.psCallSiteCallbacks = &psCache->sAllocator;
    }
    if (LMCSRVCreateMutex(&psCache->hMutex) != LMCSRV_OK) {
        VESK_ERROR("vkCreatePipelineCache: Failed to create mutex for pipeline cache");
        VeskFree(&sContext, psCache);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const auto* pui8Data = static_cast<const uint8_t*>(pCreateInfo->pInitialData);
    // Data of another device or driver, or cut short, is ignored: the cache starts empty.
    if (pui8Data && pCreateInfo->initialDataSize >= PIPELINE_CACHE_HEAD_BYTES && HeaderMatches(pui8Data)) {
        const size_t uiBytes = pCreateInfo->initialDataSize;
        LoadEntries(psCache, psDevice, pui8Data, uiBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(uiBytes));
    }
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pPipelineCache = VeskToHandle<VkPipelineCache>(psCache);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPipelineCacheData(VkDevice device, VkPipelineCache pipelineCache,
                                                      size_t* pDataSize, void* pData) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    auto* psCache = VeskFromHandle<PIPELINE_CACHE>(pipelineCache);
    uint32_t ui32Entries = 0;
    if (!pData) {
        STORE_CONTEXT sCount = ShaderStoreContext(psDevice, STORE_MODE_COUNT, nullptr, 0);
        LMCSRVLockMutex(psCache->hMutex);
        StoreEntries(psCache, &sCount, &ui32Entries);
        LMCSRVUnlockMutex(psCache->hMutex);
        *pDataSize = PIPELINE_CACHE_HEAD_BYTES + sCount.ui32BytesLeft;
        return VK_SUCCESS;
    }
    if (*pDataSize < PIPELINE_CACHE_HEAD_BYTES) {
        *pDataSize = 0;
        return VK_INCOMPLETE;
    }
    auto* pui8Data = static_cast<uint8_t*>(pData);
    WriteHeader(pui8Data);
    const size_t uiRoom = *pDataSize - PIPELINE_CACHE_HEAD_BYTES;
    STORE_CONTEXT sStoreContext = ShaderStoreContext(psDevice, STORE_MODE_WRITE,
                                                     pui8Data + PIPELINE_CACHE_HEAD_BYTES,
                                                     uiRoom > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(uiRoom));
    VESK_ASSERT_TYPE(sStoreContext.psDevice, OBJECT_TYPE_DEVICE);
    LMCSRVLockMutex(psCache->hMutex);
    const VkResult eResult = StoreEntries(psCache, &sStoreContext, &ui32Entries);
    // Whole entries only are counted; a last entry cut short still counts in the size.
    WriteU32(pui8Data + PIPELINE_CACHE_HEADER_BYTES, ui32Entries);
    *pDataSize = static_cast<size_t>(sStoreContext.pui8Cursor - pui8Data);
    LMCSRVUnlockMutex(psCache->hMutex);
    return eResult == VK_SUCCESS ? VK_SUCCESS : VK_INCOMPLETE;
}

VKAPI_ATTR VkResult VKAPI_CALL vkMergePipelineCaches(VkDevice device, VkPipelineCache dstCache,
                                                     uint32_t srcCacheCount, const VkPipelineCache* pSrcCaches) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    auto* psDestCache = VeskFromHandle<PIPELINE_CACHE>(dstCache);
    VESK_ASSERT_TYPE(psDestCache, OBJECT_TYPE_PIPELINE_CACHE);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    for (uint32_t i = 0; i < srcCacheCount; ++i) {
        auto* psSourceCache = VeskFromHandle<PIPELINE_CACHE>(pSrcCaches[i]);
        VESK_ASSERT_TYPE(psSourceCache, OBJECT_TYPE_PIPELINE_CACHE);
        if (!psSourceCache || psSourceCache == psDestCache) continue;
        // Two caches are always locked in address order, so merges in opposite directions on
        // other threads cannot deadlock; pipeline creation holds one cache mutex at a time.
        PIPELINE_CACHE* psFirst = psSourceCache < psDestCache ? psSourceCache : psDestCache;
        PIPELINE_CACHE* psSecond = psSourceCache < psDestCache ? psDestCache : psSourceCache;
        LMCSRVLockMutex(psFirst->hMutex);
        LMCSRVLockMutex(psSecond->hMutex);
        VkResult eResult = VK_SUCCESS;
        for (PIPELINE_CACHE_ENTRY* psEntry = psSourceCache->psHashTable; psEntry && eResult == VK_SUCCESS;
             psEntry = static_cast<PIPELINE_CACHE_ENTRY*>(psEntry->hh.next)) {
            // Entries still compiling stay with their own cache until they are complete.
            if (!StateIsComplete(psEntry->psShaderState)) continue;
            if (CacheHasKey(psDestCache, psEntry->pvKey, psEntry->ui32KeySize)) continue;
            ALLOCATION_CONTEXT sKeyContext = psDestCache->sAllocContext;
            void* pvKey = VeskAllocLabelled(&sKeyContext, "Pipeline cache entry key", psEntry->ui32KeySize);
            SHADER_STATE* psState = psEntry->psShaderState;
            if (pvKey) std::memcpy(pvKey, psEntry->pvKey, psEntry->ui32KeySize);
            if (!pvKey || !CacheAddEntry(psDestCache, pvKey, psEntry->ui32KeySize, psState)) {
                VeskFree(&psDestCache->sAllocContext, pvKey);
                eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
                break;
            }
            pthread_mutex_lock(&psState->sMutex);
            ++psState->ui32RefCount;
            pthread_mutex_unlock(&psState->sMutex);
        }
        LMCSRVUnlockMutex(psSecond->hMutex);
        LMCSRVUnlockMutex(psFirst->hMutex);
        if (eResult != VK_SUCCESS) return eResult;
    }
    return VK_SUCCESS;
}
