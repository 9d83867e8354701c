// vkCreateInstance, vkDestroyInstance and the physical-device queries.
#include "core/init.h"

#include "core/descriptor.h"
#include "core/features.h"
#include "core/image.h"

#include <cstdio>
#include <cstring>

// Builds and tears down instances and answers what the one GPU offers. vkCreateInstance checks the
// request, allocates the record, reads the app hints, opens the log stream and only then counts
// the instance and hands out its handle; vkDestroyInstance undoes this. The GPU is a member of the
// instance record, so the handle from vkEnumeratePhysicalDevices that the queries take lives
// exactly as long as its instance. Hints, log stream, cache UUID and instance count are
// process-wide: hints go through a sequence counter, the count through a mutex.
#define VESK_SOURCE_PATH "vesk/core/init"

/* App-hint module of the Vulkan driver and its section when the application has no name. */
#define VESK_APPHINT_MODULE 8
#define VESK_APPHINT_DEFAULT_SECTION "lmc_vulkan"

namespace {

// Written as a whole by vkCreateInstance (and tests), read as a whole through VeskAppHints(): a
// sequence count makes every read a snapshot of one write, so that two hints read together (a
// value and its found flag) always belong to one instance's reading. Every word is accessed
// atomically, so concurrent reads and writes stay defined.
VESK_APP_HINTS g_sVeskAppHints = {
    0, 0, 0,  // DumpSyncOps, LoadGLSL, DumpPools
    0, 0, 0,  // DisableCompilerOptimisation, ForceF16Varyings, DisablePipelineHashing
    1,        // EnableCDMTransfer
    0, 0,     // ClearOnAllocate, Serialize
    1,        // DisableSubpassMerging
    0,        // UseLunarGLoader
    0, 0,     // RobustBufferAccess and whether it was found
};
uint32_t g_ui32AppHintsSequence = 0;  // odd while a write is under way
// Serialises writers only. Readers never take it; they retry on the sequence count instead.
pthread_mutex_t g_sAppHintsWriteMutex = PTHREAD_MUTEX_INITIALIZER;

// Held across the count change and the compiler start or stop that depends on it, so a second
// thread can't pass with a count of 1 while SpvCompilerInit is still running.
pthread_mutex_t g_sInstanceCountMutex = PTHREAD_MUTEX_INITIALIZER;
// Live instances that got past every failure point. The step from 0 to 1 starts the shader
// compiler and the step from 1 to 0 stops it.
uint32_t g_ui32InstanceCount = 0;
// All zero until the first instance is created. The text written then is shorter than the array,
// and the bytes behind it stay zero, so copying all VK_UUID_SIZE bytes gives the same result each
// time.
char g_acPipelineCacheUUID[VK_UUID_SIZE] = {0};
// Stream of the instance created last, or stderr once that instance has closed its file; null
// before the first creation. The pointer doesn't own the stream, the instance's psDebugLogFile
// does.
FILE* g_psDebugLogFile = nullptr;

// Copied into every new instance, after which vkCreateInstance points the copy's psInstance at its
// owner. The family has one queue and 0 valid timestamp bits, which agrees with
// timestampComputeAndGraphics being false in MakeLimits.
const LUMACORE_GPU kGPUTemplate = {
    {VESK_OBJECT_MAGIC, OBJECT_TYPE_LUMACORE_GPU, nullptr, nullptr},
    VESK_GPU_MARKER,
    // A family with graphics or compute transfers single texels: its granularity is (1, 1, 1).
    {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 0, {1, 1, 1}},
    nullptr,
};

// Runs once, for the static in vkGetPhysicalDeviceProperties. The memset comes first so that a
// limit without an assignment reads as 0, not as stack contents.
VkPhysicalDeviceLimits MakeLimits() {
    VkPhysicalDeviceLimits l;
    std::memset(&l, 0, sizeof(l));
    // The reported extent of 8192 is below the 16384 that image creation takes, so an application
    // that keeps to the limits never reaches the creation bound.
    l.maxImageDimension1D = IMAGE_REPORTED_MAX_EXTENT;
    l.maxImageDimension2D = IMAGE_REPORTED_MAX_EXTENT;
    // Vulkan has a single limit for width, height and depth of a 3D image, so the smallest of the
    // three bounds, the 2048 of the depth, has to be the one reported.
    l.maxImageDimension3D = IMAGE_MAX_DEPTH;  // the depth creation takes
    l.maxImageDimensionCube = IMAGE_REPORTED_MAX_EXTENT;
    l.maxImageArrayLayers = IMAGE_REPORTED_MAX_ARRAY_LAYERS;
    l.maxTexelBufferElements = 65536;
    // 134217728 is 2^27, that is 128 MiB.
    l.maxUniformBufferRange = 134217728;
    l.maxStorageBufferRange = 134217728;
    l.maxPushConstantsSize = VESK_MAX_PUSH_CONSTANTS_SIZE;
    l.maxMemoryAllocationCount = 9999;
    l.maxSamplerAllocationCount = 9999;
    l.bufferImageGranularity = 1;
    l.sparseAddressSpaceSize = 0;
    l.maxBoundDescriptorSets = 8;
    l.maxPerStageDescriptorSamplers = VESK_MAX_PER_STAGE_DESCRIPTORS;
    l.maxPerStageDescriptorUniformBuffers = VESK_MAX_PER_STAGE_UNIFORM_BUFFERS;
    l.maxPerStageDescriptorStorageBuffers = VESK_MAX_PER_STAGE_DESCRIPTORS;
    l.maxPerStageDescriptorSampledImages = VESK_MAX_PER_STAGE_DESCRIPTORS;
    l.maxPerStageDescriptorStorageImages = VESK_MAX_PER_STAGE_DESCRIPTORS;
    l.maxPerStageDescriptorInputAttachments = VESK_MAX_PER_STAGE_INPUT_ATTACHMENTS;
    l.maxPerStageResources = VESK_MAX_PER_STAGE_DESCRIPTORS;
    l.maxDescriptorSetSamplers = 256;
    l.maxDescriptorSetUniformBuffers = 256;
    l.maxDescriptorSetUniformBuffersDynamic = 8;
    l.maxDescriptorSetStorageBuffers = 256;
    l.maxDescriptorSetStorageBuffersDynamic = 8;
    l.maxDescriptorSetSampledImages = 256;
    l.maxDescriptorSetStorageImages = 256;
    l.maxDescriptorSetInputAttachments = 256;
    l.maxVertexInputAttributes = 16;
    l.maxVertexInputBindings = 16;
    l.maxVertexInputAttributeOffset = VESK_MAX_VERTEX_INPUT_ATTRIBUTE_OFFSET;
    l.maxVertexInputBindingStride = VESK_MAX_VERTEX_INPUT_BINDING_STRIDE;
    l.maxVertexOutputComponents = 128;
    // The eight tessellation limits stay 0.
    l.maxGeometryShaderInvocations = 32;
    l.maxGeometryInputComponents = 128;
    l.maxGeometryOutputComponents = 128;
    l.maxGeometryOutputVertices = 256;
    l.maxGeometryTotalOutputComponents = 1024;
    l.maxFragmentInputComponents = 128;
    l.maxFragmentOutputAttachments = 8;
    l.maxFragmentDualSrcAttachments = 0;
    l.maxFragmentCombinedOutputResources = 8;
    l.maxComputeSharedMemorySize = 16384;
    l.maxComputeWorkGroupCount[0] = 65536;
    l.maxComputeWorkGroupCount[1] = 65536;
    l.maxComputeWorkGroupCount[2] = 65536;
    // Bounds the product of the three sizes, while maxComputeWorkGroupSize bounds each one alone.
    // 512x1x1 and 8x8x8 both reach 512 and fit; 512x2x1 passes each single limit but not this one.
    l.maxComputeWorkGroupInvocations = 512;
    l.maxComputeWorkGroupSize[0] = 512;
    l.maxComputeWorkGroupSize[1] = 512;
    l.maxComputeWorkGroupSize[2] = 64;
    // 8 bits place vertices on a grid of 1/256 pixel.
    l.subPixelPrecisionBits = 8;
    l.subTexelPrecisionBits = 8;
    l.mipmapPrecisionBits = 4;
    l.maxDrawIndexedIndexValue = 0xFFFFFFFFu;
    l.maxDrawIndirectCount = 0x80000000u;
    l.maxSamplerLodBias = 15.0f;
    l.maxSamplerAnisotropy = 16.0f;
    l.maxViewports = 16;
    l.maxViewportDimensions[0] = 8192;
    l.maxViewportDimensions[1] = 8192;
    // Vulkan asks for at least -2 x size to 2 x size - 1 of the largest viewport dimension. With
    // 8192 that gives -16384 to 16383, so raising maxViewportDimensions means widening this range
    // too.
    l.viewportBoundsRange[0] = -16384.0f;
    l.viewportBoundsRange[1] = 16383.0f;
    l.viewportSubPixelBits = 0;
    l.minMemoryMapAlignment = 64;
    l.minTexelBufferOffsetAlignment = 4;
    l.minUniformBufferOffsetAlignment = 4;
    l.minStorageBufferOffsetAlignment = 4;
    l.minTexelOffset = -8;
    l.maxTexelOffset = 7;
    l.minTexelGatherOffset = 0;
    l.maxTexelGatherOffset = 0;
    l.minInterpolationOffset = -0.5f;
    l.maxInterpolationOffset = 0.49999997f; // the largest float below 0.5
    l.subPixelInterpolationOffsetBits = 4;
    // Framebuffer extent and layers equal the reported image extent and array layers (8192 and
    // 2048), so an attachment of the largest reported size can be rendered to whole. These are
    // literals, so a change to the image constants must be repeated here.
    l.maxFramebufferWidth = 8192;
    l.maxFramebufferHeight = 8192;
    l.maxFramebufferLayers = 2048;
    // Sample counts are a bit mask, not a number: 15 is 1 + 2 + 4 + 8, so 1, 2, 4 and 8 samples
    // are each offered.
    l.framebufferColorSampleCounts = 15;
    l.framebufferDepthSampleCounts = 15;
    l.framebufferStencilSampleCounts = 15;
    l.framebufferNoAttachmentsSampleCounts = 15;
    l.maxColorAttachments = 8;
    l.sampledImageColorSampleCounts = 15;
    l.sampledImageIntegerSampleCounts = 15;
    l.sampledImageDepthSampleCounts = 15;
    l.sampledImageStencilSampleCounts = 15;
    l.storageImageSampleCounts = VK_SAMPLE_COUNT_1_BIT;  // shaderStorageImageMultisample is off
    // One mask word holds 32 samples, which covers the 8 samples at most that the masks above
    // offer.
    l.maxSampleMaskWords = 1;
    l.timestampComputeAndGraphics = VK_FALSE;
    l.timestampPeriod = 0.0f;
    l.maxClipDistances = 0;
    l.maxCullDistances = 0;
    l.maxCombinedClipAndCullDistances = 0;
    l.discreteQueuePriorities = 3;
    l.pointSizeRange[0] = 1.0f;
    l.pointSizeRange[1] = 511.0f;
    l.lineWidthRange[0] = 1.0f;
    l.lineWidthRange[1] = 1.0f;
    l.pointSizeGranularity = 0.0f;
    l.lineWidthGranularity = 0.0f;
    l.strictLines = VK_FALSE;
    l.standardSampleLocations = VK_TRUE;
    l.optimalBufferCopyOffsetAlignment = 4;
    l.optimalBufferCopyRowPitchAlignment = 4;
    l.nonCoherentAtomSize = 128;
    return l;
}

// The feature table drives the result: each entry names a member of VkPhysicalDeviceFeatures by
// pointer and says whether it is offered. A feature missing from the table stays VK_FALSE through
// the memset.
VkPhysicalDeviceFeatures MakeFeatures() {
    VkPhysicalDeviceFeatures f;
    std::memset(&f, 0, sizeof(f));
    for (const DEVICE_FEATURE& sFeature : g_asDeviceFeatures) f.*sFeature.pMember = sFeature.bOffered;
    return f;
}

// VeskAppHints and VeskSetAppHints copy the struct word by word with this count, so every hint
// must stay a 32-bit word. The assertion catches a size that isn't a multiple of 4 bytes, whose
// tail the copy would drop.
constexpr size_t kHintWords = sizeof(VESK_APP_HINTS) / sizeof(uint32_t);
static_assert(sizeof(VESK_APP_HINTS) == kHintWords * sizeof(uint32_t), "hints are 32-bit words");

// Reads the 15 hints of the section, in order, each with its current value as the default.
void ReadAppHints(LMCSRV_APPHINT_STATE hState, char* pszDebugLogFile) {
    // The current level is both the default and the initial output, so it survives when the
    // section has no such hint.
    uint32_t ui32Value = VeskMetricsLevel();
    LMCSRVGetAppHint(hState, "VeskMetricsLevel", LMCSRV_APPHINT_TYPE_UINT32, &ui32Value, &ui32Value);
    VeskMetricsSetLevel(ui32Value);
    ui32Value = VeskGetDebugLevel();
    LMCSRVGetAppHint(hState, "DebugLevel", LMCSRV_APPHINT_TYPE_UINT32, &ui32Value, &ui32Value);
    VeskSetDebugLevel(ui32Value);
    // No length is passed along, so the caller's buffer must hold LMCSRV_APPHINT_STRING_MAX bytes,
    // as the one in vkCreateInstance does.
    LMCSRVGetAppHint(hState, "DebugLogFile", LMCSRV_APPHINT_TYPE_STRING, "", pszDebugLogFile);

    // Works on a private copy, which VeskSetAppHints publishes in one go at the end; other threads
    // see either the old set or the new one. Because the copy starts from the current values, a
    // hint set for an earlier instance carries over to a later one that doesn't override it.
    VESK_APP_HINTS h = VeskAppHints();
    struct {
        const char* pszName;
        uint32_t* pui32Value;
    } const asHints[] = {
        {"DumpSyncOps", &h.ui32DumpSyncOps},
        {"LoadGLSL", &h.ui32LoadGLSL},
        {"DumpPools", &h.ui32DumpPools},
        {"DisableCompilerOptimisation", &h.ui32DisableCompilerOptimisation},
        {"ForceF16Varyings", &h.ui32ForceF16Varyings},
        {"DisablePipelineHashing", &h.ui32DisablePipelineHashing},
        {"EnableCDMTransfer", &h.ui32EnableCDMTransfer},
        {"ClearOnAllocate", &h.ui32ClearOnAllocate},
        {"Serialize", &h.ui32Serialize},
        {"DisableSubpassMerging", &h.ui32DisableSubpassMerging},
        {"UseLunarGLoader", &h.ui32UseLunarGLoader},
    };
    for (const auto& hint : asHints) {
        uint32_t ui32Default = *hint.pui32Value;
        LMCSRVGetAppHint(hState, hint.pszName, LMCSRV_APPHINT_TYPE_UINT32, &ui32Default,
                         hint.pui32Value);
    }
    uint32_t ui32Default = h.ui32RobustBufferAccess;
    // Keeps apart a hint explicitly set to 0 and one that is absent, which the value alone can't
    // show. Unlike the other hints, the flag isn't carried over: each reading sets it anew.
    h.bRobustBufferAccessFound =
        LMCSRVGetAppHint(hState, "RobustBufferAccess", LMCSRV_APPHINT_TYPE_UINT32, &ui32Default,
                         &h.ui32RobustBufferAccess) != 0;
    VeskSetAppHints(&h);
}

// The three pieces of global state that ReadAppHints changes. A new global set there needs a field
// here, or a failed creation would leave it altered.
struct SAVED_HINTS {
    uint32_t ui32MetricsLevel;
    uint32_t ui32DebugLevel;
    VESK_APP_HINTS sHints;
};

SAVED_HINTS SaveHints() { return {VeskMetricsLevel(), VeskGetDebugLevel(), VeskAppHints()}; }

// Undoes ReadAppHints when vkCreateInstance fails after it.
void RestoreHints(const SAVED_HINTS& s) {
    VeskMetricsSetLevel(s.ui32MetricsLevel);
    VeskSetDebugLevel(s.ui32DebugLevel);
    VeskSetAppHints(&s.sHints);
}

}  // namespace

const char* VeskPipelineCacheUUID() { return g_acPipelineCacheUUID; }

// Copies the words between two reads of the sequence and returns only if both reads agree. With
// the sequence at 4 before and after, the copy is one write's; if a writer has moved it to 5 or 6
// meanwhile, the copy may be mixed and the loop starts over.
VESK_APP_HINTS VeskAppHints() {
    VESK_APP_HINTS sOut;
    auto* pui32From = reinterpret_cast<uint32_t*>(&g_sVeskAppHints);
    auto* pui32To = reinterpret_cast<uint32_t*>(&sOut);
    for (;;) {
        const uint32_t ui32Before = __atomic_load_n(&g_ui32AppHintsSequence, __ATOMIC_ACQUIRE);
        // Odd means a writer is in the middle of its stores, so copying now would be wasted; spin
        // until it is done.
        if (ui32Before & 1) continue;
        // Acquire loads of the words keep the second read of the sequence after them (no fence:
        // the thread sanitizer does not model fences).
        for (size_t i = 0; i < kHintWords; ++i) pui32To[i] = __atomic_load_n(&pui32From[i], __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&g_ui32AppHintsSequence, __ATOMIC_RELAXED) == ui32Before) return sOut;
    }
}

// Replaces the whole set. The sequence goes from even to odd, the words are stored, then it goes
// to the next even value, for example 4, 5, 6. To change a single hint, read the set with
// VeskAppHints, modify the copy and pass it back.
void VeskSetAppHints(const VESK_APP_HINTS* psHints) {
    pthread_mutex_lock(&g_sAppHintsWriteMutex);
    auto* pui32From = reinterpret_cast<const uint32_t*>(psHints);
    auto* pui32To = reinterpret_cast<uint32_t*>(&g_sVeskAppHints);
    // The plain read of the sequence is enough here, because only the holder of the mutex changes
    // it.
    __atomic_store_n(&g_ui32AppHintsSequence, g_ui32AppHintsSequence + 1, __ATOMIC_RELAXED);
    // Release stores of the words: a reader that sees one of them sees the odd sequence too.
    for (size_t i = 0; i < kHintWords; ++i) __atomic_store_n(&pui32To[i], pui32From[i], __ATOMIC_RELEASE);
    // The release order makes the new words visible to any reader that sees this even value.
    __atomic_store_n(&g_ui32AppHintsSequence, g_ui32AppHintsSequence + 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_sAppHintsWriteMutex);
}

// The steps are ordered by what a failure has to undo. Version and extension checks come before
// any allocation and simply return; a failed log file restores the hints and frees the record;
// after that nothing returns an error, so the instance count needs no rollback.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                const VkAllocationCallbacks* pAllocator,
                                                VkInstance* pInstance) {
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO");
    }
    // Only reported: an extension chain or flags don't stop the creation.
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");

    const VkApplicationInfo* psAppInfo = pCreateInfo->pApplicationInfo;
    // The mask drops the 12 patch bits, so any 1.0.x is accepted. 1.0.3 is 0x00400003 and passes;
    // 1.1.0 is 0x00401000 and is refused. A version of 0 counts as not stated and passes, as does
    // a missing application info.
    if (psAppInfo && psAppInfo->apiVersion != 0 &&
        (psAppInfo->apiVersion & 0xFFFFF000u) != 0x00400000u) {
        const uint32_t v = psAppInfo->apiVersion;
        VESK_ERROR("Incompatible API version: app(%u.%u.%u), ddk header(%u.%u.%u)", v >> 22,
                   (v >> 12) & 0x3FF, v & 0xFFF, 1u, 0u, 3u);
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    }

    if (ValidateInstanceExtensions(pCreateInfo->enabledExtensionCount,
                                   pCreateInfo->ppEnabledExtensionNames) != VK_SUCCESS) {
        VESK_ERROR("Invalid instance extension detected");
        return VK_ERROR_EXTENSION_NOT_PRESENT;
    }

    if (psAppInfo) {
        if (psAppInfo->sType != VK_STRUCTURE_TYPE_APPLICATION_INFO) {
            VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                             static_cast<uint32_t>(psAppInfo->sType),
                             "VK_STRUCTURE_TYPE_APPLICATION_INFO");
        }
        if (psAppInfo->pNext) VESK_ASSERT_FAIL("Extensions not currently supported");
    }

    ALLOCATION_CONTEXT sContext{pAllocator ? pAllocator : &sDefaultAllocationCallbacks, nullptr,
                                nullptr, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE};
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(nullptr, &sContext, OBJECT_TYPE_INSTANCE, &psObject);
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Could not CreateObject");
        return eResult;
    }
    auto* psInstance = reinterpret_cast<INSTANCE*>(psObject);
    psInstance->sCallbacks = *sContext.psInstanceCallbacks;
    psInstance->sAllocationContext = sContext;
    // The copied context still points at the caller's callbacks, which needn't outlive this call.
    // It is redirected to the copy inside the record, which lives as long as the instance.
    psInstance->sAllocationContext.psInstanceCallbacks = &psInstance->sCallbacks;
    if (psAppInfo) {
        psInstance->sApplicationInfo = *psAppInfo;
    } else {
        // This name is only what the record shows; the hint section below falls back to
        // VESK_APPHINT_DEFAULT_SECTION instead.
        psInstance->sApplicationInfo.pApplicationName = "default";
    }
    psInstance->sGPU = kGPUTemplate;
    psInstance->sGPU.psInstance = psInstance;

    // The handle is published only once nothing can fail any more, so that a failed creation
    // never leaves the caller holding a freed record.
    const SAVED_HINTS sSaved = SaveHints();
    const char* pszSection = (psAppInfo && psAppInfo->pApplicationName)
                                 ? psAppInfo->pApplicationName
                                 : VESK_APPHINT_DEFAULT_SECTION;
    LMCSRV_APPHINT_STATE hHints = nullptr;
    if (LMCSRVCreateAppHintState(VESK_APPHINT_MODULE, pszSection, &hHints) != LMCSRV_OK) {
        hHints = nullptr;  // every hint then keeps its current value
    }
    char acDebugLogFile[LMCSRV_APPHINT_STRING_MAX] = {0};
    ReadAppHints(hHints, acDebugLogFile);

    // stderr stands in when no file is named. vkDestroyInstance compares against it, so the
    // process's stream is never closed.
    FILE* psLogFile = stderr;
    if (acDebugLogFile[0] != '\0') {
        psLogFile = std::fopen(acDebugLogFile, "w");
        if (!psLogFile) {
            VESK_ERROR("Opening debug log file");
            if (hHints) LMCSRVFreeAppHintState(VESK_APPHINT_MODULE, hHints);
            RestoreHints(sSaved);
            VeskFree(&sContext, psInstance);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }
    psInstance->psDebugLogFile = psLogFile;
    __atomic_store_n(&g_psDebugLogFile, psLogFile, __ATOMIC_RELAXED);

    pthread_mutex_lock(&g_sInstanceCountMutex);
    // Reached only when creation can no longer fail, so each increment is matched by one
    // vkDestroyInstance.
    if (g_ui32InstanceCount++ == 0) {
        SpvCompilerInit();
        // Yields "3 19 6 8", 8 characters and the terminator, well within the 16 bytes. A later
        // first instance writes the same text again.
        std::snprintf(g_acPipelineCacheUUID, sizeof(g_acPipelineCacheUUID), "%d %s %d %d", 3, "19",
                      6, 8);
    }
    pthread_mutex_unlock(&g_sInstanceCountMutex);

    if (hHints) LMCSRVFreeAppHintState(VESK_APPHINT_MODULE, hHints);
    pthread_mutex_init(&psInstance->sInstanceMutex, nullptr);
    pthread_mutex_init(&psInstance->sMetricsMutex, nullptr);
    // Comes after ReadAppHints has set the metrics level and after the instance's mutexes are
    // ready.
    VeskMetricsInit(psInstance);
    *pInstance = VeskToHandle<VkInstance>(psInstance);
    return VK_SUCCESS;
}

// Takes back what vkCreateInstance set up and ends with the record itself. A null handle is
// ignored, as Vulkan allows. Every VkPhysicalDevice handle obtained from this instance becomes
// invalid too.
VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance instance,
                                             const VkAllocationCallbacks* pAllocator) {
    auto* psInstance = VeskFromHandle<INSTANCE>(instance);
    if (!psInstance) return;
    // Without an allocator the context points at the callbacks inside the record being freed, so
    // it can't be used after VeskFree.
    ALLOCATION_CONTEXT sContext{pAllocator ? pAllocator : &psInstance->sCallbacks, nullptr, nullptr,
                                "OBJECT_TYPE_INSTANCE", VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE};
    VESK_ASSERT_TYPE(psInstance, OBJECT_TYPE_INSTANCE);

    pthread_mutex_lock(&g_sInstanceCountMutex);
    // The test for a count above 0 keeps the unsigned counter from wrapping to 0xFFFFFFFF.
    if (g_ui32InstanceCount > 0 && --g_ui32InstanceCount == 0) SpvCompilerDeinit();
    pthread_mutex_unlock(&g_sInstanceCountMutex);

    // Runs while the log stream is open and the metrics mutex still exists; both go away below.
    VeskMetricsDump(psInstance);

    // Each instance closes the log file it opened; nothing else holds the stream.
    if (psInstance->psDebugLogFile && psInstance->psDebugLogFile != stderr) {
        FILE* psExpected = psInstance->psDebugLogFile;
        // Swaps in stderr only if the global still names this instance's file. If a newer instance
        // has put its own stream there, that one stays. A failed exchange overwrites psExpected,
        // which is why the close below uses the record's field.
        __atomic_compare_exchange_n(&g_psDebugLogFile, &psExpected, stderr, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
        std::fclose(psInstance->psDebugLogFile);
    }
    pthread_mutex_destroy(&psInstance->sMetricsMutex);
    pthread_mutex_destroy(&psInstance->sInstanceMutex);
    VeskFree(&sContext, psInstance);
}

// Follows Vulkan's two-call pattern: without an array it gives the count, with one it fills it.
// Room for 0 entries returns VK_INCOMPLETE; room for 4 writes one entry and sets the count to 1.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumeratePhysicalDevices(VkInstance instance,
                                                          uint32_t* pPhysicalDeviceCount,
                                                          VkPhysicalDevice* pPhysicalDevices) {
    auto* psInstance = VeskFromHandle<INSTANCE>(instance);
    VESK_ASSERT_TYPE(psInstance, OBJECT_TYPE_INSTANCE);
    if (!pPhysicalDevices) {
        *pPhysicalDeviceCount = 1;
        return VK_SUCCESS;
    }
    if (*pPhysicalDeviceCount == 0) return VK_INCOMPLETE;
    // The handle is the address of a member of the instance, so nothing is allocated and nothing
    // has to be released for it.
    pPhysicalDevices[0] = VeskToHandle<VkPhysicalDevice>(&psInstance->sGPU);
    *pPhysicalDeviceCount = 1;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                                         VkPhysicalDeviceProperties* pProperties) {
    auto* psGPU = VeskFromHandle<LUMACORE_GPU>(physicalDevice);
    VESK_ASSERT_TYPE(psGPU, OBJECT_TYPE_LUMACORE_GPU);
    // Built on the first call; C++ makes the initialisation of a local static safe between
    // threads.
    static const VkPhysicalDeviceLimits sLimits = MakeLimits();
    std::memset(pProperties, 0, sizeof(*pProperties));
    // Version 1.0.3: major 1 in bits 22 and up, minor 0, patch 3. It matches the header version
    // named in the error message of vkCreateInstance.
    pProperties->apiVersion = 0x00400003u;
    pProperties->driverVersion = 0x004F3282u;
    pProperties->vendorID = 0x7A5Cu;
    pProperties->deviceID = 0x0003A51Eu;
    pProperties->deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    std::snprintf(pProperties->deviceName, sizeof(pProperties->deviceName), "Lumacore Quelt %s",
                  "Q5210");
    // Already filled in at this point, since a physical device handle comes only from an instance
    // whose creation wrote the UUID.
    std::memcpy(pProperties->pipelineCacheUUID, g_acPipelineCacheUUID, VK_UUID_SIZE);
    pProperties->limits = sLimits;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice,
                                                       VkPhysicalDeviceFeatures* pFeatures) {
    auto* psGPU = VeskFromHandle<LUMACORE_GPU>(physicalDevice);
    VESK_ASSERT_TYPE(psGPU, OBJECT_TYPE_LUMACORE_GPU);
    static const VkPhysicalDeviceFeatures sFeatures = MakeFeatures();
    *pFeatures = sFeatures;
}

// Describes unified memory: one type on one heap of 1 GiB (0x40000000), both device-local and
// mappable. As it is coherent, applications needn't flush or invalidate mapped ranges. Array
// entries past the two counts are left untouched.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(
    VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties* pMemoryProperties) {
    auto* psGPU = VeskFromHandle<LUMACORE_GPU>(physicalDevice);
    VESK_ASSERT_TYPE(psGPU, OBJECT_TYPE_LUMACORE_GPU);
    pMemoryProperties->memoryTypeCount = 1;
    pMemoryProperties->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    pMemoryProperties->memoryTypes[0].heapIndex = 0;
    pMemoryProperties->memoryHeapCount = 1;
    pMemoryProperties->memoryHeaps[0].size = 0x40000000u;
    pMemoryProperties->memoryHeaps[0].flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
}

// Same two-call pattern as vkEnumeratePhysicalDevices, but with no result code: room for 0 entries
// just sets the count to 0, and room for more than one sets it to 1.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(
    VkPhysicalDevice physicalDevice, uint32_t* pQueueFamilyPropertyCount,
    VkQueueFamilyProperties* pQueueFamilyProperties) {
    auto* psGPU = VeskFromHandle<LUMACORE_GPU>(physicalDevice);
    VESK_ASSERT_TYPE(psGPU, OBJECT_TYPE_LUMACORE_GPU);
    if (!pQueueFamilyProperties) {
        *pQueueFamilyPropertyCount = 1;
        return;
    }
    uint32_t ui32Copied = 0;
    if (*pQueueFamilyPropertyCount >= 1) {
        pQueueFamilyProperties[0] = psGPU->sQueueFamily;
        ui32Copied = 1;
    }
    *pQueueFamilyPropertyCount = ui32Copied;
}
