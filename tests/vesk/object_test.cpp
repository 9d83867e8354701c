// The object table, CreateObject and the destroy paths.
#include <cstdlib>
#include <cstring>
#include <string>

#include "android_test.h"
#include "core/hash.h"
#include "core/buffer.h"
#include "core/image.h"
#include "core_fixture.h"
#include "svcbridge_test.h"

namespace {

// Call-site callbacks that count frees (memory comes from and goes back to the C heap).
struct FreeCounter {
    // Counts calls of pfnFree, not bytes or live blocks, so a test reads it as the number of
    // blocks a destroy path gave back. Memory moved by pfnReallocation is not counted.
    int frees = 0;
    bool failAlloc = false;
    VkAllocationCallbacks callbacks{};
    // The callbacks keep a pointer to this object, so it must stay where it was built: a copy's
    // callbacks would still count into the original. The lambdas capture nothing, which lets them
    // convert to the plain function pointers Vulkan takes, and they reach the counter through
    // pUserData instead.
    FreeCounter() {
        callbacks.pUserData = this;
        // The alignment argument is ignored, so blocks have malloc's alignment. With failAlloc
        // set, the null result is how a Vulkan allocator reports that host memory ran out.
        callbacks.pfnAllocation = [](void* user, size_t size, size_t, VkSystemAllocationScope) -> void* {
            return static_cast<FreeCounter*>(user)->failAlloc ? nullptr : std::malloc(size);
        };
        callbacks.pfnReallocation = [](void*, void* p, size_t size, size_t, VkSystemAllocationScope) {
            return std::realloc(p, size);
        };
        callbacks.pfnFree = [](void* user, void* p) {
            ++static_cast<FreeCounter*>(user)->frees;
            std::free(p);
        };
    }
};

TEST(ObjectTable, RowsFollowTheTypes) {
    // Type numbers whose rows have no destroy function. The comparison below works both ways: a
    // listed type that gains a function fails, and so does an unlisted one that lacks it.
    const int kNoDestroy[] = {0, 2, 3, 4, 8, 9, 24};
    for (int t = 0; t < OBJECT_TYPE_COUNT; ++t) {
        const OBJECT_FUNCTIONS_ROW& row = OBJECT_FUNCTIONS[t];
        const OBJECT_SHORT_NAME_ROW& shortRow = OBJECT_SHORT_NAMES[t];
        EXPECT_EQ(std::string(row.pszTypeName), std::string("OBJECT_TYPE_") + shortRow.pszShortName);
        const bool bindable = t == OBJECT_TYPE_IMAGE || t == OBJECT_TYPE_BUFFER;
        EXPECT_EQ(row.ui32Flags, bindable ? 0x101u : 0u) << row.pszTypeName;
        EXPECT_EQ(shortRow.bBindable, bindable ? 1u : 0u) << row.pszTypeName;
        bool noDestroy = false;
        for (int n : kNoDestroy) noDestroy |= (n == t);
        EXPECT_EQ(row.pfnDestroy == nullptr, noDestroy) << row.pszTypeName;
        // Depends on the order of the enumeration: the types from OBJECT_TYPE_SURFACE_KHR on have
        // size zero in the table, and those before it must have a real size.
        EXPECT_EQ(row.ui32Size == 0, t >= OBJECT_TYPE_SURFACE_KHR) << row.pszTypeName;
    }
    // The loop compares the two tables with each other, so a name moved in both at once would
    // still match there. These fixed positions tie the names to the numbers themselves.
    EXPECT_STREQ(OBJECT_FUNCTIONS[0].pszTypeName, "OBJECT_TYPE_COMMAND_BUFFER");
    EXPECT_STREQ(OBJECT_FUNCTIONS[3].pszTypeName, "OBJECT_TYPE_LUMACORE_GPU");
    EXPECT_STREQ(OBJECT_FUNCTIONS[30].pszTypeName, "OBJECT_TYPE_DISPLAY_MODE_KHR");
    EXPECT_EQ(OBJECT_FUNCTIONS[OBJECT_TYPE_IMAGE].pfnDestroy, OBJECT_FUNCTIONS[OBJECT_TYPE_SAMPLER].pfnDestroy);
}

TEST_F(CoreTest, CreateObjectFillsTheHeaderAndZeroesTheRest) {
    CreateInstance(0);
    for (OBJECT_TYPE eType : {OBJECT_TYPE_BUFFER, OBJECT_TYPE_IMAGE, OBJECT_TYPE_FENCE,
                              OBJECT_TYPE_GRAPHICS_PIPELINE, OBJECT_TYPE_PIPELINE_CACHE}) {
        // A copy, so the scope and label changed here do not reach the device's own context.
        ALLOCATION_CONTEXT sContext = device_->sAllocationContext;
        sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
        // Any text other than the type name will do: the check after the call then shows that
        // CreateObject replaced the label in the caller's context.
        sContext.pszDebugLabel = "caller label";
        OBJECT* psObject = nullptr;
        ASSERT_EQ(CreateObject(device_, &sContext, eType, &psObject), VK_SUCCESS);
        EXPECT_STREQ(sContext.pszDebugLabel, OBJECT_FUNCTIONS[eType].pszTypeName);
        EXPECT_EQ(psObject->uiMagic, 0x01CDC0DEu);
        EXPECT_EQ(psObject->eType, eType);
        EXPECT_EQ(psObject->psDevice, device_);
        EXPECT_EQ(psObject->psMetricsNode, nullptr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(psObject);
        // The header is checked field by field above, so the zero check starts just past it and
        // runs to the size in the type's row, which covers the whole record of that type.
        for (uint32_t i = sizeof(OBJECT); i < OBJECT_FUNCTIONS[eType].ui32Size; ++i) {
            ASSERT_EQ(bytes[i], 0) << OBJECT_FUNCTIONS[eType].pszTypeName << " byte " << i;
        }
        VeskFree(&sContext, psObject);
    }
}

TEST_F(CoreTest, CreateObjectOutOfMemory) {
    CreateInstance(0);
    VeskSetDebugLevel(0);
    AndroidLogClear();
    FreeCounter counter;
    counter.failAlloc = true;
    ALLOCATION_CONTEXT sContext{nullptr, nullptr, &counter.callbacks, nullptr,
                                VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    // A non-null start value, so the null check below proves that the failing call wrote the
    // output.
    OBJECT* psObject = reinterpret_cast<OBJECT*>(0x1);
    EXPECT_EQ(CreateObject(device_, &sContext, OBJECT_TYPE_SAMPLER, &psObject),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(psObject, nullptr);
    auto texts = LogTexts();
    // One line comes from the failed allocation and one from the object's creation. The context
    // started with no label, so the type name in the first line is the label CreateObject set.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Failed to allocate: OBJECT_TYPE_SAMPLER");
    EXPECT_EQ(texts[1], "Could not allocate host memory for OBJECT_TYPE_SAMPLER object");
}

TEST_F(CoreTest, DestroyOfNullHandleDoesNothing) {
    CreateInstance(0);
    VeskSetDebugLevel(1);
    AndroidLogClear();
    vkDestroyBuffer(reinterpret_cast<VkDevice>(device_), VK_NULL_HANDLE, nullptr);
    vkDestroyPipeline(reinterpret_cast<VkDevice>(device_), VK_NULL_HANDLE, nullptr);
    // The null test has to come before the type check, which reads eType from the object. This
    // direct call covers the shared function without a Vulkan command in front of it.
    DestroyFunction(OBJECT_TYPE_FENCE, nullptr, nullptr);
    EXPECT_TRUE(AndroidLogCaptured().empty());
}

TEST_F(CoreTest, WrongTypeIsReportedAndDestroyedByTheCommandsFunction) {
    CreateInstance(0);
    VeskSetDebugLevel(0);
    FreeCounter counter;
    auto* psView = Create<IMAGE_VIEW>(OBJECT_TYPE_IMAGE_VIEW);
    AndroidLogClear();
    vkDestroySampler(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkSampler>(psView),
                     &counter.callbacks);
    EXPECT_EQ(counter.frees, 1);
    auto recs = AndroidLogCaptured();
    // A failed assert leaves two records here, first the one naming the function and then the
    // message. The mismatch is only reported: the view is still freed, once, through the callbacks
    // given to the command.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0].text.find(" DestroyFunction]"), std::string::npos);
    EXPECT_EQ(recs[1].text, "<VeskAssert> (psObject->eType==eType) Mismatched type/destroy function");
}

TEST_F(CoreTest, DestroyFunctionRefusesTypesWithoutDestroy) {
    CreateInstance(0);
    VeskSetDebugLevel(0);
    AndroidLogClear();
    FreeCounter counter;
    // The instance's row has no function to call, so the request must end at the assert. With
    // nothing freed, the instance stays usable for the fixture.
    DestroyFunction(OBJECT_TYPE_INSTANCE, &instance_->sObject, &counter.callbacks);
    EXPECT_EQ(counter.frees, 0);
    auto texts = LogTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "<VeskAssert> (OBJECT_FUNCTIONS[eType].pfnDestroy) No destroy function for "
                        "object type (OBJECT_TYPE_INSTANCE)");
}

TEST_F(CoreTest, BindableObjectsReleaseTheirRangeIncludingTheExtraPage) {
    CreateInstance(0);
    LMCSRV_CONNECTION hConnection = nullptr;
    LMCSRV_DEVMEM_CONTEXT hContext = nullptr;
    ASSERT_EQ(LMCSRVConnect(&hConnection), LMCSRV_OK);
    ASSERT_EQ(LMCSRVCreateDeviceMemContext(hConnection, &hContext), LMCSRV_OK);
    // Counts before the loop serve as the baseline, since other live objects may hold handles of
    // the same kinds.
    const int ranges = SvcTestLiveHandles("virt_range");
    const int descs = SvcTestLiveHandles("memdesc");
    struct Case {
        uint64_t size;
        uint8_t extraPage;
        bool memDesc;
        uint32_t pages;
    };
    // The page count is the size rounded up to 4096-byte pages, plus one for the extra page: 8192
    // with it gives 2 + 1 = 3, 1 without it gives 1, and 4097 with it gives 2 + 1 = 3. The cases
    // without a memory descriptor have nothing mapped in their range, yet the unmap call is still
    // expected.
    const Case cases[] = {{8192, 1, true, 3}, {8192, 0, false, 2}, {1, 0, true, 1}, {4097, 1, false, 3}};
    for (const Case& c : cases) {
        auto* psBuffer = Create<BUFFER>(OBJECT_TYPE_BUFFER);
        BINDABLE_OBJECT& b = psBuffer->sObject;
        b.uiSize = c.size;
        b.bExtraPage = c.extraPage;
        ASSERT_EQ(LMCSRVDevMemXAllocVirtualRange(hContext, c.pages, 0x303, "VK BUFFER", &b.hVirtRange,
                                                 &b.sVirtAddr.uiAddr), LMCSRV_OK);
        LMCSRV_PHYS_ALLOC hPhysical = nullptr;
        if (c.memDesc) {
            ASSERT_EQ(LMCSRVDevMemXAllocPhysical(hContext, 12, c.pages, 0x830, "test", &hPhysical), LMCSRV_OK);
            ASSERT_EQ(LMCSRVDevMemXMapVirtualRange(hPhysical, 0, b.hVirtRange, 0, c.pages), LMCSRV_OK);
            ASSERT_EQ(LMCSRVDevMemXCreateDevmemMemDesc(hPhysical, b.hVirtRange, &b.hMemDesc), LMCSRV_OK);
        }
        // Taken before the destroy, which frees the buffer's record and leaves b dangling.
        const uint64_t hRange = reinterpret_cast<uintptr_t>(b.hVirtRange);
        SvcTestClearCalls();
        vkDestroyBuffer(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkBuffer>(psBuffer), nullptr);
        auto freeDesc = SvcTestCallsOf("LMCSRVDevMemXFreeDevmemMemDesc");
        EXPECT_EQ(freeDesc.size(), c.memDesc ? 1u : 0u);
        auto unmap = SvcTestCallsOf("LMCSRVDevMemXUnmapVirtualRange");
        ASSERT_EQ(unmap.size(), 1u);
        // The unmap must start at page 0 and span the whole range; leaving out the extra page
        // would give 2 instead of 3 for the first case.
        EXPECT_EQ(unmap[0].args, (std::vector<uint64_t>{hRange, 0, c.pages})) << c.size;
        EXPECT_EQ(unmap[0].result, LMCSRV_OK) << c.size;
        EXPECT_EQ(SvcTestCallsOf("LMCSRVDevMemXFreeVirtualRange").size(), 1u);
        EXPECT_EQ(SvcTestLiveHandles("virt_range"), ranges);
        EXPECT_EQ(SvcTestLiveHandles("memdesc"), descs);
        // Destroying the buffer gives up its range and descriptor but not the physical allocation,
        // which the test made and releases itself.
        if (hPhysical) {
            EXPECT_EQ(LMCSRVDevMemXReleasePhysical(hPhysical), LMCSRV_OK);
        }
    }
    EXPECT_EQ(LMCSRVDestroyDeviceMemContext(hContext), LMCSRV_OK);
    EXPECT_EQ(LMCSRVDisconnect(hConnection), LMCSRV_OK);
}

TEST_F(CoreTest, ImportedImageMemoryIsReleasedByItsOwnOperation) {
    CreateInstance(0);
    // Static because the release operation is a lambda without captures and could not reach a
    // local. The assignment after it resets the count if the test runs again in the same process.
    static int releases = 0;
    releases = 0;
    EXTERNAL_MEMORY sExternal{[](EXTERNAL_MEMORY*, const ALLOCATION_CONTEXT*) { ++releases; },
                              device_, nullptr, 0};
    auto* psImage = Create<IMAGE>(OBJECT_TYPE_IMAGE);
    psImage->sObject.psExternalMemory = &sExternal;
    psImage->sObject.uiSize = 4096;
    SvcTestClearCalls();
    vkDestroyImage(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkImage>(psImage), nullptr);
    EXPECT_EQ(releases, 1);
    // With external memory set, the destroy must leave unmapping and freeing to the release
    // operation, even though the object has a size, so no services call is made.
    EXPECT_TRUE(SvcTestCalls().empty());
}

TEST_F(CoreTest, PipelinesShaderModulesAndCachesFreeWhatTheyOwn) {
    CreateInstance(0);
    VeskSetDebugLevel(0);
    FreeCounter counter;
    // A shader module frees its code copy and itself.
    auto* psModule = Create<SHADER_MODULE>(OBJECT_TYPE_SHADER_MODULE);
    psModule->pui32Code = static_cast<uint32_t*>(std::malloc(64));
    vkDestroyShaderModule(reinterpret_cast<VkDevice>(device_),
                          reinterpret_cast<VkShaderModule>(psModule), &counter.callbacks);
    EXPECT_EQ(counter.frees, 2);

    // Pipelines give back their shader-state reference.
    SHADER_STATE sState{};
    // Starts one above the two references the pipelines give back. The count never reaches zero in
    // this test, which matters because the state lives on the stack and must not be freed.
    sState.ui32RefCount = 3;
    auto* psGraphics = Create<GRAPHICS_PIPELINE>(OBJECT_TYPE_GRAPHICS_PIPELINE);
    psGraphics->psShaderState = &sState;
    auto* psCompute = Create<COMPUTE_PIPELINE>(OBJECT_TYPE_COMPUTE_PIPELINE);
    psCompute->psShaderState = &sState;
    AndroidLogClear();
    vkDestroyPipeline(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkPipeline>(psGraphics),
                      &counter.callbacks);
    vkDestroyPipeline(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkPipeline>(psCompute),
                      &counter.callbacks);
    EXPECT_EQ(sState.ui32RefCount, 1u);
    // Running total: 2 from the shader module, plus one record for each pipeline.
    EXPECT_EQ(counter.frees, 4);
    EXPECT_TRUE(AndroidLogCaptured().empty());

    // The cache destroys its entries (each with its key) and its services mutex; entries and keys
    // go through the cache's own callbacks, as they were allocated.
    const int mutexes = SvcTestLiveHandles("mutex");
    auto* psCache = Create<PIPELINE_CACHE>(OBJECT_TYPE_PIPELINE_CACHE);
    ASSERT_EQ(LMCSRVCreateMutex(&psCache->hMutex), LMCSRV_OK);
    psCache->sAllocContext.psCallSiteCallbacks = &counter.callbacks;
    psCache->sAllocContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_CACHE;
    for (int i = 0; i < 2; ++i) {
        auto* pui8Key = static_cast<uint8_t*>(VeskAlloc(&psCache->sAllocContext, 4));
        pui8Key[0] = static_cast<uint8_t>(i);
        // Each entry gives back one reference when the cache is destroyed, so it is taken here
        // first: the count goes from 1 to 3 and returns to 1.
        ++sState.ui32RefCount;
        ASSERT_TRUE(CacheAddEntry(psCache, pui8Key, 4, &sState));
    }
    vkDestroyPipelineCache(reinterpret_cast<VkDevice>(device_),
                           reinterpret_cast<VkPipelineCache>(psCache), &counter.callbacks);
    // The 4 so far, plus two entries and their two keys, plus the cache's own record: 4 + 4 + 1 =
    // 9.
    EXPECT_EQ(counter.frees, 9);
    EXPECT_EQ(sState.ui32RefCount, 1u);
    EXPECT_EQ(SvcTestLiveHandles("mutex"), mutexes);
}

TEST_F(CoreTest, PipelineOfWrongTypeIsDestroyedAsCompute) {
    CreateInstance(0);
    VeskSetDebugLevel(0);
    FreeCounter counter;
    auto* psModule = Create<SHADER_MODULE>(OBJECT_TYPE_SHADER_MODULE);
    AndroidLogClear();
    // The command takes a record that is not a graphics pipeline down the compute path, so a
    // shader module meets two checks: the general type comparison, then the compute path's own.
    // Neither stops the destroy, and the single free is the record itself, as its code pointer was
    // never set.
    vkDestroyPipeline(reinterpret_cast<VkDevice>(device_), reinterpret_cast<VkPipeline>(psModule),
                      &counter.callbacks);
    EXPECT_EQ(counter.frees, 1);
    auto texts = LogTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "<VeskAssert> (psObject->eType==eType) Mismatched type/destroy function");
    EXPECT_EQ(texts[1], "<VeskAssert> ((((OBJECT *)psPipeline)->eType==OBJECT_TYPE_COMPUTE_PIPELINE)) "
                        "Invalid internal object type");
}

}  // namespace
