// A real client: the Khronos Vulkan loader loads the driver through the test-only adapter, chosen
// by a manifest in VK_ICD_FILENAMES. The loader is used in-process, then Debian's vulkaninfo runs
// against it and what it prints is checked against the driver's properties.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "external_program.h"
#include "temp_dir.h"

namespace {

// Points the Vulkan loader at one driver manifest, then checks what an application sees of that
// driver, first through direct API calls and then through the text a child program prints. The
// environment has to be set before an instance is created, because the loader reads it while
// looking for drivers; the child inherits the same variables through popen. The fixture gives its
// tests a live instance and the single physical device, and they build devices and resources on
// those and destroy them before the instance goes. The last test needs no fixture, since
// vulkaninfo makes its own instance in its own process.
void UseOnlyOurDriver() {
    // Newer loaders prefer VK_DRIVER_FILES to the older VK_ICD_FILENAMES, so both get the same
    // manifest; otherwise a value left in the caller's shell could choose another driver. The
    // final 1 overwrites such values.
    setenv("VK_ICD_FILENAMES", VESK_ICD_MANIFEST, 1);
    setenv("VK_DRIVER_FILES", VESK_ICD_MANIFEST, 1);
    setenv("ANDROID_LOG_STDERR", "0", 1);
    setenv("LMCSRV_DEBUG_STDERR", "0", 1);
}

// A failed assertion in SetUp skips the test body but still runs TearDown, so the handles start as
// null and instance_ is checked before it is destroyed. gpu_ belongs to the instance and needs no
// release.
class KhronosLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseOnlyOurDriver();
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "loader-test", 1, nullptr, 0,
                              VK_API_VERSION_1_0};
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        // With a null array the call only reports how many devices exist; the second call takes
        // count as the capacity. gpu_ has room for one handle, so count must be 1 before it is
        // passed on.
        uint32_t count = 0;
        ASSERT_EQ(vkEnumeratePhysicalDevices(instance_, &count, nullptr), VK_SUCCESS);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(vkEnumeratePhysicalDevices(instance_, &count, &gpu_), VK_SUCCESS);
    }
    void TearDown() override {
        if (instance_) vkDestroyInstance(instance_, nullptr);
    }
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice gpu_ = VK_NULL_HANDLE;
};

TEST_F(KhronosLoaderTest, ReportsTheDriversPhysicalDevice) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(gpu_, &p);
    EXPECT_STREQ(p.deviceName, "Lumacore Quelt Q5210");
    EXPECT_EQ(p.vendorID, 0x7A5Cu);
    EXPECT_EQ(p.deviceID, 0x0003A51Eu);
    // Versions are packed as major << 22 | minor << 12 | patch, so 0x00400003 is 1.0.3.
    EXPECT_EQ(p.apiVersion, 0x00400003u);
    EXPECT_EQ(p.limits.maxImageDimension2D, 8192u);
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(gpu_, &f);
    EXPECT_EQ(f.samplerAnisotropy, VK_TRUE);
    EXPECT_EQ(f.geometryShader, VK_FALSE);
    VkPhysicalDeviceMemoryProperties m;
    vkGetPhysicalDeviceMemoryProperties(gpu_, &m);
    ASSERT_EQ(m.memoryHeapCount, 1u);
    EXPECT_EQ(m.memoryHeaps[0].size, 0x40000000u);
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu_, &count, nullptr);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(vkEnumerateDeviceExtensionProperties(gpu_, nullptr, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 3u);
}

// The one queue family does graphics, compute and transfers, of any texel of an image: its
// transfer granularity is one texel (Vulkan's (1, 1, 1) for graphics and compute families; (0, 0,
// 0) would allow only whole mip levels). It has no timestamps.
TEST_F(KhronosLoaderTest, TheQueueFamilyTransfersSingleTexelsAndHasNoTimestamps) {
    // Room for two families though one is expected: Vulkan writes at most count entries, so a
    // capacity of 1 would come back as 1 even if the driver had more.
    uint32_t count = 2;
    VkQueueFamilyProperties families[2] = {};
    vkGetPhysicalDeviceQueueFamilyProperties(gpu_, &count, families);
    ASSERT_EQ(count, 1u);
    const VkQueueFamilyProperties& f = families[0];
    // Compared for equality, so an additional capability bit fails the test just as a missing one
    // does.
    EXPECT_EQ(f.queueFlags, VkQueueFlags{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT});
    EXPECT_EQ(f.queueCount, 1u);
    EXPECT_EQ(f.timestampValidBits, 0u);
    EXPECT_EQ(f.minImageTransferGranularity.width, 1u);
    EXPECT_EQ(f.minImageTransferGranularity.height, 1u);
    EXPECT_EQ(f.minImageTransferGranularity.depth, 1u);
}

TEST_F(KhronosLoaderTest, CreatesADeviceWithItsQueue) {
    float priority = 1.0f;
    // One queue from family 0, the only valid index when the driver reports a single family. The
    // priority is passed by pointer and has to stay alive until vkCreateDevice returns.
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr, nullptr};
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(gpu_, &info, nullptr, &device), VK_SUCCESS);
    VkQueue q = VK_NULL_HANDLE;
    // vkGetDeviceQueue returns no result code, so the handle starts null and a changed value is
    // the evidence of success.
    vkGetDeviceQueue(device, 0, 0, &q);
    EXPECT_NE(q, VK_NULL_HANDLE);
    EXPECT_NE(vkGetDeviceProcAddr(device, "vkQueueSubmit"), nullptr);
    vkDestroyDevice(device, nullptr);
}

// Takes the resources through their required order: create, query the memory requirements,
// allocate, bind, and only then make views, which need bound memory.
TEST_F(KhronosLoaderTest, CreatesBuffersImagesAndViewsWithBoundMemory) {
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr, nullptr};
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(gpu_, &info, nullptr, &device), VK_SUCCESS);

    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 4096,
                                  VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(device, &bufferInfo, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements bufferReq{};
    vkGetBufferMemoryRequirements(device, buffer, &bufferReq);
    EXPECT_EQ(bufferReq.size, 4096u);
    EXPECT_EQ(bufferReq.alignment, 4096u);

    // 100 by 60 allows seven mip levels: 100, 50, 25, 12, 6, 3 and 1 wide. The expected 43692
    // bytes equal a full chain from 128 by 64 down to 1 by 1 at 4 bytes a texel: 32768 + 8192 +
    // 2048 + 512 + 128 + 32 + 8 + 4.
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {100, 60, 1}, 7, 1, VK_SAMPLE_COUNT_1_BIT,
                                VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, VK_SHARING_MODE_EXCLUSIVE,
                                0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateImage(device, &imageInfo, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements imageReq{};
    vkGetImageMemoryRequirements(device, image, &imageReq);
    EXPECT_EQ(imageReq.size, 43692u);
    EXPECT_EQ(imageReq.memoryTypeBits, 1u);

    // The buffer takes the first 4096 bytes and the image the next 45056, which is 43692 rounded
    // up to a multiple of 4096 (11 * 4096). Memory type 0 is the one that a memoryTypeBits of 1
    // permits.
    VkMemoryAllocateInfo allocInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096 + 45056, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(device, &allocInfo, nullptr, &memory), VK_SUCCESS);
    EXPECT_EQ(vkBindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
    EXPECT_EQ(vkBindImageMemory(device, image, memory, 4096), VK_SUCCESS);

    VkBufferViewCreateInfo bufferViewInfo{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO, nullptr, 0, buffer,
                                          VK_FORMAT_R8G8B8A8_UNORM, 0, VK_WHOLE_SIZE};
    VkBufferView bufferView = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateBufferView(device, &bufferViewInfo, nullptr, &bufferView), VK_SUCCESS);
    VkImageViewCreateInfo imageViewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image,
                                        VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {},
                                        {VK_IMAGE_ASPECT_COLOR_BIT, 0, 7, 0, 1}};
    VkImageView imageView = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImageView(device, &imageViewInfo, nullptr, &imageView), VK_SUCCESS);
    // Level 1 starts after the 128 * 64 * 4 = 32768 bytes of level 0. It is 50 texels wide but its
    // rows are padded to 64, which gives a pitch of 64 * 4 = 256 bytes.
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 1, 0};
    VkSubresourceLayout layout{};
    vkGetImageSubresourceLayout(device, image, &sub, &layout);
    EXPECT_EQ(layout.offset, 32768u);
    EXPECT_EQ(layout.rowPitch, 256u);

    // Views go before the image and buffer they refer to, the memory after the resources bound to
    // it, and the device last.
    vkDestroyImageView(device, imageView, nullptr);
    vkDestroyBufferView(device, bufferView, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, memory, nullptr);
    vkDestroyDevice(device, nullptr);
}

TEST_F(KhronosLoaderTest, SecondInstanceWorksBesideTheFirst) {
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance second = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &second), VK_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(vkEnumeratePhysicalDevices(second, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    vkDestroyInstance(second, nullptr);
}

// Returns what the command writes to standard output, read to the end before pclose waits for it.
// status receives a wait status, not a bare exit code, and is left untouched when popen fails, so
// the caller has to preset it to a failing value.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    *status = pclose(p);
    return out;
}

TEST(VulkanInfo, PrintsTheDriversProperties) {
    if (!test_support::UninstrumentedProgramsCanLoadOurLibraries())
        GTEST_SKIP() << "vulkaninfo is not instrumented and cannot load this sanitizer build of the driver";
    UseOnlyOurDriver();
    int status = -1;
    const test_support::TempDirectory dir;
    const std::string err = dir.File("vulkaninfo_stderr.txt");
    // popen carries only standard output, so standard error goes to a file: diagnostics stay out
    // of the text being matched but can still be shown if the command fails.
    const std::string out = RunCommand(test_support::UninstrumentedCommandPrefix("vulkaninfo") + "vulkaninfo 2>" + err, &status);
    std::string errText;
    if (FILE* f = std::fopen(err.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) errText.append(buffer, n);
        std::fclose(f);
    }
    // A wait status of 0 means a normal exit with code 0. The preset -1 also fails here if the
    // command could not be started.
    ASSERT_EQ(status, 0) << errText;
    // Some patterns take a number in hexadecimal or decimal: 0x7a5c is 31324, 0x3a51e is 238878,
    // and version 1.0.3 is 4194304 + 3 = 4194307. In the image patterns \s* also matches line
    // breaks, so they check entries in order across several lines.
    const std::pair<const char*, const char*> expectations[] = {
        {"name", R"(deviceName\s*=\s*Lumacore Quelt Q5210)"},
        {"vendor", R"(vendorID\s*=\s*(0x0*7a5c|31324))"},
        {"device", R"(deviceID\s*=\s*(0x0*3a51e|238878))"},
        {"api version", R"(apiVersion\s*=\s*(1\.0\.3|4194307))"},
        {"limit 2D", R"(maxImageDimension2D\s*=\s*8192)"},
        {"limit shared", R"(maxComputeSharedMemorySize\s*=\s*(16384|0x4000))"},
        {"limit viewports", R"(maxViewports\s*=\s*16)"},
        {"limit atom", R"(nonCoherentAtomSize\s*=\s*(128|0x0*80))"},
        {"feature true", R"(samplerAnisotropy\s*=\s*true)"},
        {"feature false", R"(geometryShader\s*=\s*false)"},
        {"heap", R"((0x40000000|1073741824))"},
        {"queue", R"(queueCount\s*=\s*1)"},
        {"extension 1", R"(VK_VLT_filter_cubic\s*: extension revision 1)"},
        {"extension 2", R"(VK_KHR_sampler_mirror_clamp_to_edge\s*: extension revision 1)"},
        {"extension 3", R"(VK_ANDROID_native_buffer\s*: extension revision 5)"},
        // vulkaninfo creates an image per tiling and depth format and reads its memory type bits.
        {"optimal images", R"(IMAGE_TILING_OPTIMAL:\s*color images\s*FORMAT_D16_UNORM\s*FORMAT_D32_SFLOAT\s*FORMAT_S8_UINT\s*FORMAT_D24_UNORM_S8_UINT)"},
        {"linear images", R"(IMAGE_TILING_LINEAR:\s*color images)"},
    };
    // A match anywhere in the output counts, and EXPECT lets the loop go on, so one run names each
    // property that is missing.
    for (const auto& e : expectations) {
        EXPECT_TRUE(std::regex_search(out, std::regex(e.second, std::regex::icase))) << e.first;
    }
}

}  // namespace
