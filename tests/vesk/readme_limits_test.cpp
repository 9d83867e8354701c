// The README's Limits section against the driver: the Vulkan features its vulkan.halvern entry
// names (by their VkPhysicalDeviceFeatures member names) are features the driver, loaded as the
// Android loader loads it, reports off. A name that is no feature member, or a feature the driver
// turns on, fails.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/features.h"
#include "driver_fixture.h"

namespace {

const DEVICE_FEATURE* FeatureNamed(const std::string& name) {
    for (const DEVICE_FEATURE& f : g_asDeviceFeatures) {
        if (name == f.pszName) return &f;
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
        const DEVICE_FEATURE* feature = FeatureNamed(name);
        if (!feature) {
            ADD_FAILURE() << "`" << name << "` is no member of VkPhysicalDeviceFeatures";
            continue;
        }
        EXPECT_EQ(reported.*feature->pMember, VK_FALSE) << name << " is reported on";
    }
    EXPECT_GE(named.size(), 3u) << "the entry names the features the driver does not offer";
}

}  // namespace
