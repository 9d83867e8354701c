// The instance and the physical device through the loaded driver: every query's values, the
// version and extension checks with their messages, and the enumeration rules.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "android_test.h"
#include "driver_fixture.h"
#include "svcbridge_test.h"

namespace {

// Checks what the loaded driver reports through its instance-level entry points. SetUp resolves
// each entry point by name into a member, and the tests call the driver through those members.
// Create builds the create info and records each instance it makes in instances_, which TearDown
// empties through the driver before the base fixture finishes. Tests that read the log follow a
// fixed order: SetDriverDebugLevel sets the threshold and clears the captured log, the call under
// test runs, then Messages extracts the texts. The threshold outlives the instance that set it, so
// several tests put it back to 999 at their end.
class InstanceTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so it has to be
        // checked here before any entry point is looked up.
        if (HasFatalFailure()) return;
// The one name serves as member, PFN_ type and lookup string, so a new entry point needs a member
// below and a GET entry here. ASSERT_NE leaves SetUp at the first name that does not resolve, and
// the test body is then skipped.
#define GET(name) name = Instance<PFN_##name>(#name); ASSERT_NE(name, nullptr);
        GET(vkCreateInstance) GET(vkDestroyInstance) GET(vkEnumeratePhysicalDevices)
        GET(vkGetPhysicalDeviceProperties) GET(vkGetPhysicalDeviceFeatures)
        GET(vkGetPhysicalDeviceMemoryProperties) GET(vkGetPhysicalDeviceQueueFamilyProperties)
        GET(vkEnumerateDeviceExtensionProperties) GET(vkEnumerateInstanceLayerProperties)
        GET(vkEnumerateDeviceLayerProperties) GET(vkEnumerateInstanceExtensionProperties)
        GET(vkGetPhysicalDeviceFormatProperties)
#undef GET
    }
    // Googletest runs this even when SetUp failed fatally. In that case instances_ is still empty,
    // so a null vkDestroyInstance is not called.
    void TearDown() override {
        for (VkInstance h : instances_) vkDestroyInstance(h, nullptr);
        DriverTest::TearDown();
    }

    // Builds a well-formed create info from the arguments. With withAppInfo false the driver gets
    // a null pApplicationInfo, and apiVersion and appName have no effect.
    VkResult Create(VkInstance* out, uint32_t apiVersion = 0, const char* appName = nullptr,
                    std::vector<const char*> extensions = {}, bool withAppInfo = true) {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, appName, 1, "engine", 1, apiVersion};
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0,
                                  withAppInfo ? &app : nullptr, 0, nullptr,
                                  static_cast<uint32_t>(extensions.size()), extensions.data()};
        VkResult r = vkCreateInstance(&info, nullptr, out);
        // Only successful creations are recorded, since a refused one leaves nothing to destroy.
        // Tests must not destroy these handles themselves, or TearDown would destroy them a second
        // time.
        if (r == VK_SUCCESS) instances_.push_back(*out);
        return r;
    }
    // Each call creates a new instance, so two calls give devices of two different instances. A
    // test that queries one device several times keeps the result. The handle stays valid until
    // TearDown destroys its instance.
    VkPhysicalDevice Gpu() {
        VkInstance h = VK_NULL_HANDLE;
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void.
        EXPECT_EQ(Create(&h), VK_SUCCESS);
        // Room for one device is enough for VK_SUCCESS because the driver has exactly one. A
        // second one would turn the result into VK_INCOMPLETE and fail here.
        uint32_t count = 1;
        VkPhysicalDevice gpu = VK_NULL_HANDLE;
        EXPECT_EQ(vkEnumeratePhysicalDevices(h, &count, &gpu), VK_SUCCESS);
        return gpu;
    }
    // The driver's log threshold comes from the "DebugLevel" hint at instance creation.
    void SetDriverDebugLevel(const char* level) {
        // The hint has to be in place before Create, which is when the driver reads it.
        SvcTestSetAppHint(nullptr, "DebugLevel", level);
        VkInstance h = VK_NULL_HANDLE;
        ASSERT_EQ(Create(&h), VK_SUCCESS);
        // The threshold stays in the driver once read, so the hint can go and later instances are
        // not affected by it. Clearing the log as well makes the next captured record belong to
        // the caller's own actions.
        SvcTestClearAppHints();
        AndroidLogClear();
    }
    // The driver's log arrives as pairs of records, first a prefix with severity and source
    // position, then the text. Taking indices 1, 3, 5 and so on keeps the texts: four records give
    // two messages.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        auto recs = AndroidLogCaptured();
        for (size_t i = 1; i < recs.size(); i += 2) out.push_back(recs[i].text);
        return out;
    }

    // These members hide any vulkan.h function of the same name inside the fixture and its tests,
    // so a plain call goes straight to the loaded driver. They are null until SetUp fills them.
    PFN_vkCreateInstance vkCreateInstance = nullptr;
    PFN_vkDestroyInstance vkDestroyInstance = nullptr;
    PFN_vkEnumeratePhysicalDevices vkEnumeratePhysicalDevices = nullptr;
    PFN_vkGetPhysicalDeviceProperties vkGetPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceFeatures vkGetPhysicalDeviceFeatures = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties vkGetPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties vkGetPhysicalDeviceQueueFamilyProperties = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties vkEnumerateDeviceExtensionProperties = nullptr;
    PFN_vkEnumerateInstanceLayerProperties vkEnumerateInstanceLayerProperties = nullptr;
    PFN_vkEnumerateDeviceLayerProperties vkEnumerateDeviceLayerProperties = nullptr;
    PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
    PFN_vkGetPhysicalDeviceFormatProperties vkGetPhysicalDeviceFormatProperties = nullptr;
    // The instances still to be destroyed, in order of creation.
    std::vector<VkInstance> instances_;
};

TEST_F(InstanceTest, PropertiesAreTheDevicesAndClearTheRest) {
    VkPhysicalDeviceProperties p;
    // The pattern makes any byte the driver fails to write visible in the comparisons below.
    std::memset(&p, 0xCD, sizeof(p));
    vkGetPhysicalDeviceProperties(Gpu(), &p);
    // Version 1.0.3 in Vulkan's packing: 1 << 22 is 0x00400000, and the patch number 3 sits in the
    // low 12 bits.
    EXPECT_EQ(p.apiVersion, 0x00400003u);
    EXPECT_EQ(p.driverVersion, 0x004F3282u);
    EXPECT_EQ(p.vendorID, 0x7A5Cu);
    EXPECT_EQ(p.deviceID, 0x0003A51Eu);
    EXPECT_EQ(p.deviceType, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
    EXPECT_STREQ(p.deviceName, "Lumacore Quelt Q5210");
    // The name has 20 characters, so this walks from index 20 to the end of the array. The driver
    // must zero the whole tail, not just write one terminator.
    for (size_t i = std::strlen(p.deviceName); i < sizeof(p.deviceName); ++i) ASSERT_EQ(p.deviceName[i], 0);
    // Eight characters are given and the initializer zeroes the other eight, so the memcmp covers
    // all 16 bytes.
    const uint8_t uuid[VK_UUID_SIZE] = {'3', ' ', '1', '9', ' ', '6', ' ', '8'};
    EXPECT_EQ(std::memcmp(p.pipelineCacheUUID, uuid, VK_UUID_SIZE), 0);
    EXPECT_EQ(p.sparseProperties.residencyStandard2DBlockShape, 0u);
    EXPECT_EQ(p.sparseProperties.residencyNonResidentStrict, 0u);
}

TEST_F(InstanceTest, LimitsTable) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(Gpu(), &p);
    const VkPhysicalDeviceLimits& l = p.limits;
    struct Row {
        const char* name;
        double value;
        double expected;
    };
    // R turns the member's own text into the row name, which also works for array elements such as
    // maxViewportDimensions[0]. Both sides become double, which holds every 32-bit integer and
    // every float exactly, so 0xFFFFFFFF and -0.5 can share a table and be compared with plain
    // equality. The sample count masks of 15 are 1 | 2 | 4 | 8, that is 1, 2, 4 and 8 samples.
    const Row rows[] = {
#define R(member, expected) {#member, static_cast<double>(l.member), static_cast<double>(expected)}
        R(maxImageDimension1D, 8192), R(maxImageDimension2D, 8192), R(maxImageDimension3D, 2048),
        R(maxImageDimensionCube, 8192), R(maxImageArrayLayers, 2048), R(maxTexelBufferElements, 65536),
        R(maxUniformBufferRange, 134217728), R(maxStorageBufferRange, 134217728),
        R(maxPushConstantsSize, 128), R(maxMemoryAllocationCount, 9999),
        R(maxSamplerAllocationCount, 9999), R(bufferImageGranularity, 1), R(sparseAddressSpaceSize, 0),
        R(maxBoundDescriptorSets, 8), R(maxPerStageDescriptorSamplers, 128),
        R(maxPerStageDescriptorUniformBuffers, 14), R(maxPerStageDescriptorStorageBuffers, 128),
        R(maxPerStageDescriptorSampledImages, 128), R(maxPerStageDescriptorStorageImages, 128),
        R(maxPerStageDescriptorInputAttachments, 16), R(maxPerStageResources, 128),
        R(maxDescriptorSetSamplers, 256), R(maxDescriptorSetUniformBuffers, 256),
        R(maxDescriptorSetUniformBuffersDynamic, 8), R(maxDescriptorSetStorageBuffers, 256),
        R(maxDescriptorSetStorageBuffersDynamic, 8), R(maxDescriptorSetSampledImages, 256),
        R(maxDescriptorSetStorageImages, 256), R(maxDescriptorSetInputAttachments, 256),
        R(maxVertexInputAttributes, 16), R(maxVertexInputBindings, 16),
        R(maxVertexInputAttributeOffset, 65535), R(maxVertexInputBindingStride, 65535),
        R(maxVertexOutputComponents, 128), R(maxTessellationGenerationLevel, 0),
        R(maxTessellationPatchSize, 0), R(maxTessellationControlPerVertexInputComponents, 0),
        R(maxTessellationControlPerVertexOutputComponents, 0),
        R(maxTessellationControlPerPatchOutputComponents, 0),
        R(maxTessellationControlTotalOutputComponents, 0),
        R(maxTessellationEvaluationInputComponents, 0), R(maxTessellationEvaluationOutputComponents, 0),
        R(maxGeometryShaderInvocations, 32), R(maxGeometryInputComponents, 128),
        R(maxGeometryOutputComponents, 128), R(maxGeometryOutputVertices, 256),
        R(maxGeometryTotalOutputComponents, 1024), R(maxFragmentInputComponents, 128),
        R(maxFragmentOutputAttachments, 8), R(maxFragmentDualSrcAttachments, 0),
        R(maxFragmentCombinedOutputResources, 8), R(maxComputeSharedMemorySize, 16384),
        R(maxComputeWorkGroupCount[0], 65536), R(maxComputeWorkGroupCount[1], 65536),
        R(maxComputeWorkGroupCount[2], 65536), R(maxComputeWorkGroupInvocations, 512),
        R(maxComputeWorkGroupSize[0], 512), R(maxComputeWorkGroupSize[1], 512),
        R(maxComputeWorkGroupSize[2], 64), R(subPixelPrecisionBits, 8), R(subTexelPrecisionBits, 8),
        R(mipmapPrecisionBits, 4), R(maxDrawIndexedIndexValue, 0xFFFFFFFFu),
        R(maxDrawIndirectCount, 0x80000000u), R(maxSamplerLodBias, 15.0), R(maxSamplerAnisotropy, 16.0),
        R(maxViewports, 16), R(maxViewportDimensions[0], 8192), R(maxViewportDimensions[1], 8192),
        R(viewportBoundsRange[0], -16384.0), R(viewportBoundsRange[1], 16383.0),
        R(viewportSubPixelBits, 0), R(minMemoryMapAlignment, 64), R(minTexelBufferOffsetAlignment, 4),
        R(minUniformBufferOffsetAlignment, 4), R(minStorageBufferOffsetAlignment, 4),
        R(minTexelOffset, -8), R(maxTexelOffset, 7), R(minTexelGatherOffset, 0),
        R(maxTexelGatherOffset, 0), R(minInterpolationOffset, -0.5),
        R(subPixelInterpolationOffsetBits, 4), R(maxFramebufferWidth, 8192),
        R(maxFramebufferHeight, 8192), R(maxFramebufferLayers, 2048),
        R(framebufferColorSampleCounts, 15), R(framebufferDepthSampleCounts, 15),
        R(framebufferStencilSampleCounts, 15), R(framebufferNoAttachmentsSampleCounts, 15),
        R(maxColorAttachments, 8), R(sampledImageColorSampleCounts, 15),
        R(sampledImageIntegerSampleCounts, 15), R(sampledImageDepthSampleCounts, 15),
        R(sampledImageStencilSampleCounts, 15), R(storageImageSampleCounts, 1),
        R(maxSampleMaskWords, 1), R(timestampComputeAndGraphics, 0), R(timestampPeriod, 0.0),
        R(maxClipDistances, 0), R(maxCullDistances, 0), R(maxCombinedClipAndCullDistances, 0),
        R(discreteQueuePriorities, 3), R(pointSizeRange[0], 1.0), R(pointSizeRange[1], 511.0),
        R(lineWidthRange[0], 1.0), R(lineWidthRange[1], 1.0), R(pointSizeGranularity, 0.0),
        R(lineWidthGranularity, 0.0), R(strictLines, 0), R(standardSampleLocations, 1),
        R(optimalBufferCopyOffsetAlignment, 4), R(optimalBufferCopyRowPitchAlignment, 4),
        R(nonCoherentAtomSize, 128),
#undef R
    };
    for (const Row& r : rows) EXPECT_EQ(r.value, r.expected) << r.name;
    uint32_t bits = 0;
    // Checked by its bits, outside the table: 0.5f is 0x3F000000, and the expected value is the
    // pattern just before it. The memcpy reads the float's bytes without breaking the aliasing
    // rules.
    std::memcpy(&bits, &l.maxInterpolationOffset, sizeof(bits));
    EXPECT_EQ(bits, 0x3EFFFFFFu);  // the largest float below 0.5
}

TEST_F(InstanceTest, ThirteenFeaturesAreTrue) {
    VkPhysicalDeviceFeatures f;
    std::memset(&f, 0xCD, sizeof(f));
    vkGetPhysicalDeviceFeatures(Gpu(), &f);
    const VkBool32 kTrue[] = {f.robustBufferAccess, f.fullDrawIndexUint32, f.imageCubeArray,
                              f.independentBlend, f.sampleRateShading, f.logicOp,
                              f.multiDrawIndirect, f.depthBiasClamp, f.largePoints, f.alphaToOne,
                              f.samplerAnisotropy, f.textureCompressionETC2, f.occlusionQueryPrecise};
    for (VkBool32 b : kTrue) EXPECT_EQ(b, VK_TRUE);
    // The struct consists of VkBool32 members only, so it can be walked as a flat array.
    const VkBool32* all = reinterpret_cast<const VkBool32*>(&f);
    int trues = 0;
    for (size_t i = 0; i < sizeof(f) / sizeof(VkBool32); ++i) {
        // Only the exact values 0 and 1 pass, so a member left at 0xCDCDCDCD is caught and
        // reported by its index.
        EXPECT_TRUE(all[i] == VK_TRUE || all[i] == VK_FALSE) << i;
        trues += all[i] == VK_TRUE;
    }
    EXPECT_EQ(sizeof(f) / sizeof(VkBool32), 55u);
    // With the 13 named members true, a total of 13 proves that all the others are false. A
    // feature that is newly switched on must be added to kTrue and counted here.
    EXPECT_EQ(trues, 13);
    EXPECT_EQ(f.geometryShader, VK_FALSE);
    EXPECT_EQ(f.drawIndirectFirstInstance, VK_FALSE);
}

// textureCompressionETC2 promises sampling, linear filtering and blits from every ETC2 and EAC
// format in optimal tiling. The transfer engine decodes their blocks as it reads them and the
// texture unit filters them: the feature is on, and every format offers sampling and blits as a
// source in both tilings, the linear filter in optimal tiling (and the cubic filter of
// VK_VLT_filter_cubic for the ETC2 ones), and no blit into it.
TEST_F(InstanceTest, TheEtc2FeatureAgreesWithTheEtc2AndEacFormats) {
    // Both queries use this one device, so the feature flag and the format bits being compared
    // come from the same instance.
    const VkPhysicalDevice gpu = Gpu();
    VkPhysicalDeviceFeatures f{};
    vkGetPhysicalDeviceFeatures(gpu, &f);
    const VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT;
    // The cubic bit is given by value. A full ETC2 row is 0x1 | 0x400 | 0x1000 | 0x2000 = 0x3401,
    // and an EAC row without cubic is 0x1401.
    const VkFormatFeatureFlags linear = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT, cubic = 0x2000;
    const struct {
        VkFormat format;
        VkFormatFeatureFlags optimal;
    } rows[] = {
        {VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, sampled | linear | cubic},
        {VK_FORMAT_EAC_R11_UNORM_BLOCK, sampled | linear},
        {VK_FORMAT_EAC_R11_SNORM_BLOCK, sampled | linear},
        {VK_FORMAT_EAC_R11G11_UNORM_BLOCK, sampled | linear},
        {VK_FORMAT_EAC_R11G11_SNORM_BLOCK, sampled | linear},
    };
    // What the feature itself guarantees. Cubic filtering is left out because it belongs to the
    // extension, so the EAC formats satisfy this mask too.
    const VkFormatFeatureFlags promised =
        sampled | VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    bool allPromised = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        VkFormatProperties p;
        std::memset(&p, 0xCD, sizeof(p));
        vkGetPhysicalDeviceFormatProperties(gpu, r.format, &p);
        // Masking first lets extra bits such as cubic through. One format that lacks a promised
        // bit makes allPromised false for good.
        allPromised = allPromised && (p.optimalTilingFeatures & promised) == promised;
        // An exact comparison, unlike the mask above, so an unexpected bit such as blit
        // destination fails as well.
        EXPECT_EQ(p.optimalTilingFeatures, r.optimal);
        EXPECT_EQ(p.linearTilingFeatures, sampled);
        EXPECT_EQ(p.bufferFeatures, 0u);
    }
    // Ties the flag to the formats in both directions: it may be on only if every format keeps the
    // promise, and must be on if they all do. The next line then fixes the answer as on, so
    // switching off both sides together would still fail.
    EXPECT_EQ(f.textureCompressionETC2, allPromised ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(f.textureCompressionETC2, VK_TRUE);
}

TEST_F(InstanceTest, MemoryWritesOneTypeAndOneHeapOnly) {
    VkPhysicalDeviceMemoryProperties m;
    // The pattern must survive beyond the reported counts. This query fills only the entries it
    // counts, whereas the properties query also clears the unused tail of the device name.
    std::memset(&m, 0xAB, sizeof(m));
    vkGetPhysicalDeviceMemoryProperties(Gpu(), &m);
    EXPECT_EQ(m.memoryTypeCount, 1u);
    // 7 is device local (1), host visible (2) and host coherent (4).
    EXPECT_EQ(m.memoryTypes[0].propertyFlags, 7u);
    EXPECT_EQ(m.memoryTypes[0].heapIndex, 0u);
    EXPECT_EQ(m.memoryHeapCount, 1u);
    // 0x40000000 bytes is 1 GiB.
    EXPECT_EQ(m.memoryHeaps[0].size, 0x40000000u);
    EXPECT_EQ(m.memoryHeaps[0].flags, 1u);
    EXPECT_EQ(m.memoryTypes[1].propertyFlags, 0xABABABABu);  // untouched
}

TEST_F(InstanceTest, QueueFamilyCounts) {
    VkPhysicalDevice gpu = Gpu();
    uint32_t count = 0;
    // With a null array the call only reports how many families exist, whatever count held before.
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, nullptr);
    EXPECT_EQ(count, 1u);
    VkQueueFamilyProperties q[3];
    std::memset(q, 0xEE, sizeof(q));
    // Room for three while one exists: count must come down to 1, and q[1] must keep its 0xEE
    // pattern.
    count = 3;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, q);
    EXPECT_EQ(count, 1u);
    // 7 is graphics (1), compute (2) and transfer (4).
    EXPECT_EQ(q[0].queueFlags, 7u);
    EXPECT_EQ(q[0].queueCount, 1u);
    // No valid timestamp bits, which matches the zero timestampPeriod and
    // timestampComputeAndGraphics in the limits table.
    EXPECT_EQ(q[0].timestampValidBits, 0u);
    EXPECT_EQ(q[0].minImageTransferGranularity.width, 1u);
    EXPECT_EQ(q[0].minImageTransferGranularity.height, 1u);
    EXPECT_EQ(q[0].minImageTransferGranularity.depth, 1u);
    EXPECT_EQ(q[1].queueFlags, 0xEEEEEEEEu);
    // Zero capacity with a real array is not the same as the null query: count stays 0 instead of
    // becoming 1. The function returns void, so there is no VK_INCOMPLETE to signal the shortfall.
    count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, q);
    EXPECT_EQ(count, 0u);
}

TEST_F(InstanceTest, EnumeratePhysicalDevicesRules) {
    VkInstance h = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&h), VK_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(vkEnumeratePhysicalDevices(h, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    VkPhysicalDevice gpus[4] = {};
    // A non-null array with no room is a truncated answer, so the result is VK_INCOMPLETE and
    // nothing is written.
    count = 0;
    EXPECT_EQ(vkEnumeratePhysicalDevices(h, &count, gpus), VK_INCOMPLETE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(gpus[0], VK_NULL_HANDLE);
    // Excess room is fine: count drops to the one device written, and gpus[1] keeps its null.
    count = 4;
    EXPECT_EQ(vkEnumeratePhysicalDevices(h, &count, gpus), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(gpus[0], VK_NULL_HANDLE);
    EXPECT_EQ(gpus[1], VK_NULL_HANDLE);
    // The physical device is embedded in its instance: another instance has another one.
    VkInstance h2 = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&h2), VK_SUCCESS);
    VkPhysicalDevice other = VK_NULL_HANDLE;
    count = 1;
    ASSERT_EQ(vkEnumeratePhysicalDevices(h2, &count, &other), VK_SUCCESS);
    // Both instances are still alive here, so the two handles cannot match through reuse of freed
    // memory.
    EXPECT_NE(other, gpus[0]);
}

TEST_F(InstanceTest, ExtensionAndLayerEnumerations) {
    VkPhysicalDevice gpu = Gpu();
    uint32_t count = 0;
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 3u);
    VkExtensionProperties e[4];
    // One slot short of the three extensions: the first two arrive in list order, and
    // VK_INCOMPLETE reports that one is missing.
    count = 2;
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, e), VK_INCOMPLETE);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(e[0].extensionName, "VK_VLT_filter_cubic");
    EXPECT_STREQ(e[1].extensionName, "VK_KHR_sampler_mirror_clamp_to_edge");
    count = 4;
    // The layer name makes no difference; the same three extensions come back as with a null
    // layer.
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(gpu, "anylayer", &count, e), VK_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(e[2].extensionName, "VK_ANDROID_native_buffer");
    EXPECT_EQ(e[0].specVersion, 1u);
    EXPECT_EQ(e[1].specVersion, 1u);
    EXPECT_EQ(e[2].specVersion, 5u);
    count = 9;
    EXPECT_EQ(vkEnumerateInstanceExtensionProperties(nullptr, &count, e), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
    VkLayerProperties layers[2];
    // The nonzero capacity matters in these layer checks, because the driver has to overwrite it
    // with 0 rather than leave it alone.
    count = 2;
    EXPECT_EQ(vkEnumerateInstanceLayerProperties(&count, layers), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
    count = 2;
    EXPECT_EQ(vkEnumerateDeviceLayerProperties(gpu, &count, layers), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(InstanceTest, ApiVersionCheck) {
    SetDriverDebugLevel("1");
    struct Case {
        uint32_t version;
        VkResult result;
        const char* message;
    };
    // The major version sits above bit 22, the minor in bits 12 to 21 and the patch in bits 0 to
    // 11. So 0x00803005 is 2.3.5, and 0x00400FFF is 1.0.4095, accepted because the patch does not
    // count. An application version of 0 is accepted too.
    const Case cases[] = {
        {0, VK_SUCCESS, nullptr},
        {0x00400000u, VK_SUCCESS, nullptr},
        {0x00400FFFu, VK_SUCCESS, nullptr},
        {0x00401000u, VK_ERROR_INCOMPATIBLE_DRIVER, "Incompatible API version: app(1.1.0), ddk header(1.0.3)"},
        {0x00803005u, VK_ERROR_INCOMPATIBLE_DRIVER, "Incompatible API version: app(2.3.5), ddk header(1.0.3)"},
    };
    for (const Case& c : cases) {
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");
        // Cleared for each case, so the message count below covers this one creation only.
        AndroidLogClear();
        // A marker value that no creation returned, used to show that a refused creation leaves
        // the output handle untouched.
        VkInstance h = reinterpret_cast<VkInstance>(0x99);
        EXPECT_EQ(Create(&h, c.version), c.result) << std::hex << c.version;
        auto messages = Messages();
        if (c.message) {
            EXPECT_EQ(h, reinterpret_cast<VkInstance>(0x99));
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
            // Record 0 is the prefix that Messages skips. A find result of 0 means the text starts
            // this way; the part after the colon is left open, so moving the driver's code does
            // not break the test.
            EXPECT_EQ(AndroidLogCaptured()[0].text.find("<  ERROR>: [vesk/core/init:"), 0u);
        } else {
            // The streamed operand is evaluated only when the check fails, so messages[0] is not
            // read from an empty vector.
            EXPECT_TRUE(messages.empty()) << messages[0];
        }
    }
}

TEST_F(InstanceTest, AnyInstanceExtensionIsRefused) {
    SetDriverDebugLevel("0");
    // VK_ANDROID_native_buffer is refused too, although the device extension list offers it: the
    // driver has no instance extensions at all.
    for (const char* name : {"VK_KHR_surface", "VK_ANDROID_native_buffer", "anything"}) {
        AndroidLogClear();
        VkInstance h = VK_NULL_HANDLE;
        // Two names are passed but only the first is reported. Two messages in total show that
        // checking stops at the first bad name.
        EXPECT_EQ(Create(&h, 0, nullptr, {name, "second"}), VK_ERROR_EXTENSION_NOT_PRESENT);
        auto messages = Messages();
        ASSERT_EQ(messages.size(), 2u);
        // This text ends in a newline and the one after it does not; both are compared exactly.
        EXPECT_EQ(messages[0], std::string("Invalid extension: ") + name + "\n");
        EXPECT_EQ(messages[1], "Invalid instance extension detected");
    }
}

TEST_F(InstanceTest, HintsComeFromTheApplicationsSection) {
    // Errors are logged at threshold 0, not at 999: the section decides which applies.
    SetDriverDebugLevel("999");
    SvcTestSetAppHint("myapp", "DebugLevel", "0");
    VkInstance h = VK_NULL_HANDLE;
    // The hint sits in the "myapp" section, so this instance leaves the threshold at 999 and the
    // refusal on the next line logs nothing.
    ASSERT_EQ(Create(&h, 0, "otherapp"), VK_SUCCESS);
    EXPECT_EQ(Create(&h, 0, nullptr, {"x"}), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_TRUE(AndroidLogCaptured().empty());
    // The section name now matches the application name, so the threshold drops to 0.
    ASSERT_EQ(Create(&h, 0, "myapp"), VK_SUCCESS);
    SvcTestClearAppHints();
    // A later instance without that hint keeps the value.
    ASSERT_EQ(Create(&h, 0, "otherapp"), VK_SUCCESS);
    EXPECT_EQ(Create(&h, 0, nullptr, {"x"}), VK_ERROR_EXTENSION_NOT_PRESENT);
    // The two texts of one refused extension. The log was empty at the earlier check, so nothing
    // older is counted.
    EXPECT_EQ(Messages().size(), 2u);

    // Without application info the section is "lmc_vulkan".
    SetDriverDebugLevel("999");
    SvcTestSetAppHint("lmc_vulkan", "DebugLevel", "0");
    // The last argument leaves out the application info altogether, which is not the same as
    // application info with a null name.
    ASSERT_EQ(Create(&h, 0, nullptr, {}, false), VK_SUCCESS);
    SvcTestClearAppHints();
    EXPECT_EQ(Create(&h, 0, nullptr, {"x"}), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(Messages().size(), 2u);
    // The threshold would otherwise stay at 0 after this test's instances are gone.
    SetDriverDebugLevel("999");
}

TEST_F(InstanceTest, ReadsTheFifteenHintsInOrderFromModuleEight) {
    // Drops the calls recorded so far, so the counts below describe a single vkCreateInstance.
    SvcTestClearCalls();
    VkInstance h = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&h, 0, "orderapp"), VK_SUCCESS);
    auto create = SvcTestCallsOf("LMCSRVCreateAppHintState");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].args[0], 8u);
    // The application name is passed on as the hint section, which is what the section test above
    // relies on.
    EXPECT_EQ(create[0].texts[0], "orderapp");
    std::vector<std::string> names;
    for (const SvcCall& c : SvcTestCallsOf("LMCSRVGetAppHint")) names.push_back(c.texts[0]);
    const std::vector<std::string> expected = {
        "VeskMetricsLevel", "DebugLevel", "DebugLogFile", "DumpSyncOps", "LoadGLSL", "DumpPools",
        "DisableCompilerOptimisation", "ForceF16Varyings", "DisablePipelineHashing",
        "EnableCDMTransfer", "ClearOnAllocate", "Serialize", "DisableSubpassMerging",
        "UseLunarGLoader", "RobustBufferAccess"};
    // Comparing whole vectors checks the names, their number and their order at once.
    EXPECT_EQ(names, expected);
    auto freed = SvcTestCallsOf("LMCSRVFreeAppHintState");
    // One state is opened and one is freed, for the same module number and with success. The zero
    // live handles below confirm that nothing leaks.
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].args[0], 8u);
    EXPECT_EQ(freed[0].result, LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("apphint_state"), 0);
}

TEST_F(InstanceTest, WrongHandlesAreReportedByTheTypeCheck) {
    SetDriverDebugLevel("0");
    VkInstance h = VK_NULL_HANDLE;
    ASSERT_EQ(Create(&h), VK_SUCCESS);
    // Gpu makes an instance of its own, so h and gpu are unrelated objects. Each is then passed
    // where the other type is expected.
    VkPhysicalDevice gpu = Gpu();
    AndroidLogClear();
    uint32_t count = 0;
    // The result is ignored and f is not read afterwards: the test is about the log, one message
    // for each wrong handle.
    vkEnumeratePhysicalDevices(reinterpret_cast<VkInstance>(gpu), &count, nullptr);
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(reinterpret_cast<VkPhysicalDevice>(h), &f);
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "<VeskAssert> ((((OBJECT *)psInstance)->eType==OBJECT_TYPE_INSTANCE)) "
                           "Invalid internal object type");
    EXPECT_EQ(messages[1], "<VeskAssert> ((((OBJECT *)psGPU)->eType==OBJECT_TYPE_LUMACORE_GPU)) "
                           "Invalid internal object type");
    SetDriverDebugLevel("999");
}

TEST_F(InstanceTest, CreateInfoChecksOnlyLog) {
    SetDriverDebugLevel("0");
    // The application info points to itself through pNext, simply to have a non-null chain. Its
    // apiVersion of 0 passes the version check, so creation can go on.
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, &app, "a", 0, nullptr, 0, 0};
    // The wrong structure type, a non-null pNext and a flags value of 1 each draw a message, in
    // that order, and the chain inside app accounts for the fourth.
    // VK_STRUCTURE_TYPE_APPLICATION_INFO has the value 0, which is the number shown in the first
    // message.
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_APPLICATION_INFO, &app, 1, &app, 0, nullptr, 0, nullptr};
    VkInstance h = VK_NULL_HANDLE;
    // SetDriverDebugLevel has already removed its hint, so it is set again for this creation.
    SvcTestSetAppHint(nullptr, "DebugLevel", "0");
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &h), VK_SUCCESS);
    // Create cannot produce such a malformed info, so the driver is called directly and the
    // instance has to be handed to TearDown by hand.
    instances_.push_back(h);
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "<VeskAssert> (0) Unexpected structure type: 0, expected "
                           "VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO");
    EXPECT_EQ(messages[1], "Extensions not supported for VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO");
    EXPECT_EQ(messages[2], "Unsupported creation flags");
    EXPECT_EQ(messages[3], "<VeskAssert> (0) Extensions not currently supported");
    // Restores the quiet threshold, and also clears the hint that was set above.
    SetDriverDebugLevel("999");
}

}  // namespace
