// The README's Limits section against the driver: the Vulkan features its vulkan.halvern entry
// names (by their VkPhysicalDeviceFeatures member names) are features the driver, loaded as the
// Android loader loads it, reports off. A name that is no feature member, or a feature the driver
// turns on, fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

// Every member of VkPhysicalDeviceFeatures, by name.
#define FEATURES(X)                                                                                              \
    X(robustBufferAccess) X(fullDrawIndexUint32) X(imageCubeArray) X(independentBlend) X(geometryShader)          \
    X(tessellationShader) X(sampleRateShading) X(dualSrcBlend) X(logicOp) X(multiDrawIndirect)                    \
    X(drawIndirectFirstInstance) X(depthClamp) X(depthBiasClamp) X(fillModeNonSolid) X(depthBounds)              \
    X(wideLines) X(largePoints) X(alphaToOne) X(multiViewport) X(samplerAnisotropy) X(textureCompressionETC2)     \
    X(textureCompressionASTC_LDR) X(textureCompressionBC) X(occlusionQueryPrecise) X(pipelineStatisticsQuery)     \
    X(vertexPipelineStoresAndAtomics) X(fragmentStoresAndAtomics) X(shaderTessellationAndGeometryPointSize)       \
    X(shaderImageGatherExtended) X(shaderStorageImageExtendedFormats) X(shaderStorageImageMultisample)            \
    X(shaderStorageImageReadWithoutFormat) X(shaderStorageImageWriteWithoutFormat)                                \
    X(shaderUniformBufferArrayDynamicIndexing) X(shaderSampledImageArrayDynamicIndexing)                          \
    X(shaderStorageBufferArrayDynamicIndexing) X(shaderStorageImageArrayDynamicIndexing) X(shaderClipDistance)    \
    X(shaderCullDistance) X(shaderFloat64) X(shaderInt64) X(shaderInt16) X(shaderResourceResidency)               \
    X(shaderResourceMinLod) X(sparseBinding) X(sparseResidencyBuffer) X(sparseResidencyImage2D)                   \
    X(sparseResidencyImage3D) X(sparseResidency2Samples) X(sparseResidency4Samples) X(sparseResidency8Samples)    \
    X(sparseResidency16Samples) X(sparseResidencyAliased) X(variableMultisampleRate) X(inheritedQueries)

struct Feature {
    const char* name;
    size_t offset;
};
#define FEATURE_ROW(name) {#name, offsetof(VkPhysicalDeviceFeatures, name)},
constexpr Feature kFeatures[] = {FEATURES(FEATURE_ROW)};
#undef FEATURE_ROW
static_assert(sizeof(kFeatures) / sizeof(kFeatures[0]) == sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32),
              "every member of VkPhysicalDeviceFeatures");

const Feature* FeatureNamed(const std::string& name) {
    for (const Feature& f : kFeatures) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bullet of the README's Limits section that begins with the deliverable's name in backticks.
std::string LimitsEntry(const std::string& readme, const std::string& deliverable) {
    const size_t limits = readme.find("\n## Limits");
    if (limits == std::string::npos) return "";
    const size_t end = readme.find("\n## ", limits + 1);
    const std::string section = readme.substr(limits, end == std::string::npos ? std::string::npos : end - limits);
    const size_t start = section.find("\n- `" + deliverable + "`");
    if (start == std::string::npos) return "";
    const size_t next = section.find("\n- ", start + 1);
    return section.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

class ReadmeLimits : public DriverTest {};

TEST_F(ReadmeLimits, TheVulkanFeaturesNamedAreTheOnesTheDriverReportsOff) {
    const std::string entry = LimitsEntry(ReadFile(std::string(GPUSTACK_SOURCE_DIR) + "/README.md"), "vulkan.halvern");
    ASSERT_FALSE(entry.empty()) << "README.md: no `vulkan.halvern` entry under ## Limits";

    auto createInstance = Instance<PFN_vkCreateInstance>("vkCreateInstance");
    ASSERT_NE(createInstance, nullptr);
    const VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(createInstance(&info, nullptr, &instance), VK_SUCCESS);
    auto lookup = [&](const char* name) { return device_->GetInstanceProcAddr(instance, name); };
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(lookup("vkEnumeratePhysicalDevices"));
    auto features = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(lookup("vkGetPhysicalDeviceFeatures"));
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(lookup("vkDestroyInstance"));
    uint32_t count = 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    ASSERT_EQ(enumerate(instance, &count, &gpu), VK_SUCCESS);
    VkPhysicalDeviceFeatures reported{};
    features(gpu, &reported);
    destroy(instance, nullptr);

    // Every name in backticks but the deliverable's and the record's is a feature reported off.
    std::vector<std::string> named;
    const std::regex quoted("`([^`]+)`");
    for (auto it = std::sregex_iterator(entry.begin(), entry.end(), quoted); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        if (name == "vulkan.halvern" || name == "VkPhysicalDeviceFeatures") continue;
        named.push_back(name);
        const Feature* feature = FeatureNamed(name);
        if (!feature) {
            ADD_FAILURE() << "`" << name << "` is no member of VkPhysicalDeviceFeatures";
            continue;
        }
        VkBool32 value = VK_TRUE;
        std::memcpy(&value, reinterpret_cast<const char*>(&reported) + feature->offset, sizeof(value));
        EXPECT_EQ(value, VK_FALSE) << name << " is reported on";
    }
    EXPECT_GE(named.size(), 3u) << "the entry names the features the driver does not offer";
}

}  // namespace
