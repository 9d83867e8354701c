// Compute pipelines as a real client makes them: through the Khronos loader, from glslang's
// SPIR-V, with a descriptor-set layout and push constants; shared and saved through pipeline
// caches; created by eight threads at once, and beside a thread that reads and merges their cache.
// The records and device memory are read back through the stand-ins.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "android_test.h"
#include "core/buffer.h"
#include "core/command.h"
#include "core/device.h"
#include "core/pipeline.h"
#include "block_arrays_module.h"
#include "compile_time_words.h"
#include "cs_walker.h"
#include "glsl_module.h"
#include "loader_fixture.h"
#include "pds/doz_pds.h"
#include "spirv_file.h"
#include "svcbridge_test.h"
#include "uniform_dma.h"
#include "vsc_limits.h"
#include "vsc_test.h"

namespace {

class LoaderPipelineTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        suballocs_ = SvcTestLiveHandles("suballoc");
        shaders_ = VscTestLiveShaders();
        LoaderDeviceFixture::SetUp();
        module_ = Module(ReadSpirvFile(SCALE_COMP_SPV));
        ASSERT_NE(module_, VK_NULL_HANDLE);
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                             nullptr};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayout_), VK_SUCCESS);
        VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout_,
                                          1, &push};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout_), VK_SUCCESS);
    }
    void TearDown() override {
        vkDestroyPipelineLayout(device_, layout_, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
        vkDestroyShaderModule(device_, module_, nullptr);
        LoaderDeviceFixture::TearDown();
        // Nothing the pipelines made is left.
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs_);
        EXPECT_EQ(VscTestLiveShaders(), shaders_);
    }
    VkComputePipelineCreateInfo Info(const char* name = "main",
                                     const VkSpecializationInfo* spec = nullptr) const {
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                      module_, name, spec};
        info.layout = layout_;
        return info;
    }
    // A compute pipeline of the module's "main" over the layout, without a cache.
    VkResult CreateFrom(VkShaderModule module, VkPipelineLayout layout, VkPipeline* pipeline,
                        const VkSpecializationInfo* spec = nullptr) const {
        VkComputePipelineCreateInfo info = Info("main", spec);
        info.stage.module = module;
        info.layout = layout;
        *pipeline = VK_NULL_HANDLE;
        return vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
    }
    VkPipeline Create(VkPipelineCache cache, const VkComputePipelineCreateInfo& info) {
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateComputePipelines(device_, cache, 1, &info, nullptr, &pipeline), VK_SUCCESS);
        return pipeline;
    }
    static const SHADER_STATE* State(VkPipeline pipeline) {
        return reinterpret_cast<const COMPUTE_PIPELINE*>(pipeline)->psShaderState;
    }
    static size_t Compiles() { return VscTestRecordedPrograms().size(); }

    int suballocs_ = 0;
    int shaders_ = 0;
    VkShaderModule module_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
};

TEST_F(LoaderPipelineTest, ComputePipelineFromGlslangSpirvIsBuiltAndLeavesNothingLive) {
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Create(VK_NULL_HANDLE, Info());
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(Compiles(), 1u);
    const auto* p = reinterpret_cast<const COMPUTE_PIPELINE*>(pipeline);
    EXPECT_EQ(p->sObject.eType, OBJECT_TYPE_COMPUTE_PIPELINE);
    EXPECT_EQ(reinterpret_cast<VkPipelineLayout>(p->psLayout), layout_);
    const SHADER_STATE* s = p->psShaderState;
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->bCompute);
    EXPECT_FALSE(s->bCompilePending);
    EXPECT_EQ(s->ui32RefCount, 1u);
    EXPECT_EQ(s->aui32WorkGroupSize[0], 8u);
    EXPECT_EQ(s->aui32WorkGroupSize[1], 4u);
    EXPECT_EQ(s->aui32WorkGroupSize[2], 1u);
    // The code is uploaded with 32 bytes of padding; the data segment's first task word names it.
    const PIPELINE_STAGE_STATE& st = s->asStage[0];
    ASSERT_TRUE(st.sCode.bDevice);
    ASSERT_NE(SvcTestDevAddrToHost(MemoryDevAddr(&st.sCode)), nullptr);
    ASSERT_TRUE(s->sComputePDSData.bDevice);
    EXPECT_EQ(s->sComputePDSData.ui32Size, st.sPrimaryPDSProgramInfo.ui32DataSize * 4);
    EXPECT_EQ(st.sPrimaryPDSProgram.ui32Size, st.sPrimaryPDSProgramInfo.ui32CodeSize * 4);
    // The push constants and the storage buffer reach the shader through its secondary program.
    EXPECT_TRUE(st.sUniformProgram.bDevice);
    EXPECT_GT(st.sUniformProgramInfo.ui32ConstMapCount, 0u);
    EXPECT_GT(s->ui32SerialisedSize, SHADER_STATE_RECORD_BYTES);
    vkDestroyPipeline(device_, pipeline, nullptr);
}

TEST_F(LoaderPipelineTest, ACacheSharesStatesAndItsDataGivesHitsInAnotherCache) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    VscTestClearRecordedPrograms();
    VkPipeline a = Create(cache, Info());
    VkPipeline b = Create(cache, Info());
    EXPECT_EQ(Compiles(), 1u);
    EXPECT_EQ(State(a), State(b));
    EXPECT_EQ(State(a)->ui32RefCount, 3u);  // the entry and two pipelines
    vkDestroyPipeline(device_, b, nullptr);
    EXPECT_EQ(State(a)->ui32RefCount, 2u);

    size_t size = 0;
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> data(size);
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, data.data()), VK_SUCCESS);
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(data[32], 1u);

    cinfo.initialDataSize = data.size();
    cinfo.pInitialData = data.data();
    VkPipelineCache loaded = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &loaded), VK_SUCCESS);
    VscTestClearRecordedPrograms();
    VkPipeline hit = Create(loaded, Info());
    EXPECT_EQ(Compiles(), 0u);  // from the data: nothing compiled
    EXPECT_NE(State(hit), State(a));
    EXPECT_TRUE(State(hit)->bResident);
    EXPECT_EQ(State(hit)->aui32WorkGroupSize[0], 8u);
    EXPECT_NE(MemoryDevAddr(&State(hit)->asStage[0].sCode), MemoryDevAddr(&State(a)->asStage[0].sCode));
    // Another entry-point name is another key: a miss, compiled (a module with one entry point
    // compiles it whatever the name).
    VkPipeline other = Create(loaded, Info("other"));
    EXPECT_NE(State(other), State(hit));
    EXPECT_EQ(Compiles(), 1u);

    // Cut or altered data is ignored: an empty cache, never an error.
    for (size_t length : {size_t(0), size_t(35), size_t(36), data.size() / 2, data.size() - 1}) {
        cinfo.initialDataSize = length;
        VkPipelineCache cut = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cut), VK_SUCCESS);
        size_t cutSize = 0;
        ASSERT_EQ(vkGetPipelineCacheData(device_, cut, &cutSize, nullptr), VK_SUCCESS);
        EXPECT_EQ(cutSize, 36u) << length;
        vkDestroyPipelineCache(device_, cut, nullptr);
    }
    for (VkPipeline p : {a, hit, other}) vkDestroyPipeline(device_, p, nullptr);
    vkDestroyPipelineCache(device_, loaded, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
}

TEST_F(LoaderPipelineTest, EightThreadsOnOneCacheCompileEachDistinctShaderOnce) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    // Three distinct pipelines: three specialisation data values (no constant uses them, but the
    // data is part of what is compiled).
    uint32_t values[3] = {1, 2, 3};
    VkSpecializationMapEntry entry{7, 0, 4};
    VkSpecializationInfo specs[3];
    for (int i = 0; i < 3; ++i) specs[i] = {1, &entry, 4, &values[i]};
    VscTestClearRecordedPrograms();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 6;
    std::vector<VkPipeline> pipelines(kThreads * kPerThread, VK_NULL_HANDLE);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const VkComputePipelineCreateInfo info = Info("main", &specs[(t + i) % 3]);
                EXPECT_EQ(vkCreateComputePipelines(device_, cache, 1, &info, nullptr, &pipelines[t * kPerThread + i]),
                          VK_SUCCESS);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Compiles(), 3u);
    for (VkPipeline p : pipelines) {
        ASSERT_NE(p, VK_NULL_HANDLE);
        EXPECT_FALSE(State(p)->bCompilePending);
        vkDestroyPipeline(device_, p, nullptr);
    }
    vkDestroyPipelineCache(device_, cache, nullptr);
}

// A pipeline cache is internally synchronised: pipelines are created through one cache on four
// threads while a fifth reads its data and merges it into a cache of its own. Two creators use
// the cache that compiled the states, two a cache whose states came from data and were merged in
// from the cache that loaded them, so their first creations upload states that the reader is
// writing out of the loading cache at the same time. Every creation is a hit, every read of the
// data holds the three entries, and the caches merged on the way give hits without compiling.
TEST_F(LoaderPipelineTest, CreationSharesItsCacheWithAThreadReadingAndMergingIt) {
    uint32_t values[3] = {1, 2, 3};
    VkSpecializationMapEntry entry{7, 0, 4};
    VkSpecializationInfo specs[3];
    for (int i = 0; i < 3; ++i) specs[i] = {1, &entry, 4, &values[i]};
    const auto NewCache = [this](const std::vector<uint8_t>& data) {
        const VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, data.size(),
                                             data.empty() ? nullptr : data.data()};
        VkPipelineCache cache = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreatePipelineCache(device_, &info, nullptr, &cache), VK_SUCCESS);
        return cache;
    };
    const auto DataOf = [this](VkPipelineCache cache) {
        size_t size = 0;
        EXPECT_EQ(vkGetPipelineCacheData(device_, cache, &size, nullptr), VK_SUCCESS);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(vkGetPipelineCacheData(device_, cache, &size, data.data()), VK_SUCCESS);
        data.resize(size);
        return data;
    };
    const auto Entries = [](const std::vector<uint8_t>& data) { return data.size() > 36 ? data[32] : 0u; };

    VscTestClearRecordedPrograms();
    const VkPipelineCache compiled = NewCache({});
    for (const VkSpecializationInfo& spec : specs) vkDestroyPipeline(device_, Create(compiled, Info("main", &spec)), nullptr);
    ASSERT_EQ(Compiles(), 3u);
    const std::vector<uint8_t> data = DataOf(compiled);
    ASSERT_EQ(Entries(data), 3u);

    constexpr int kRounds = 3;
    constexpr int kCreators = 4;
    constexpr int kPerCreator = 24;
    for (int round = 0; round < kRounds; ++round) {
        const VkPipelineCache loaded = NewCache(data), shared = NewCache({}), scratch = NewCache({});
        ASSERT_EQ(vkMergePipelineCaches(device_, shared, 1, &loaded), VK_SUCCESS);
        std::atomic<int> creating{kCreators};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            int reads = 0;
            do {
                for (VkPipelineCache read : {loaded, shared, compiled}) {
                    EXPECT_EQ(Entries(DataOf(read)), 3u);
                    EXPECT_EQ(vkMergePipelineCaches(device_, scratch, 1, &read), VK_SUCCESS);
                }
                ++reads;
            } while (creating > 0);
            EXPECT_GT(reads, 0);
        });
        for (int t = 0; t < kCreators; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerCreator; ++i) {
                    vkDestroyPipeline(device_, Create(t % 2 ? shared : compiled, Info("main", &specs[(t + i) % 3])),
                                      nullptr);
                }
                --creating;
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(Entries(DataOf(scratch)), 3u);
        vkDestroyPipeline(device_, Create(scratch, Info("main", &specs[round % 3])), nullptr);
        for (VkPipelineCache cache : {loaded, shared, scratch}) vkDestroyPipelineCache(device_, cache, nullptr);
    }
    EXPECT_EQ(Compiles(), 3u) << "every creation was a hit";
    vkDestroyPipelineCache(device_, compiled, nullptr);
}

// The storage-block registers a recorded program stores to, in order.
std::vector<uint32_t> StoredRegisters(const VscRecordedProgram& program) {
    std::vector<uint32_t> stored;
    for (const VARIDEX_INST& i : program.instructions) {
        if (i.sDest.eType == VDXREG_TYPE_STORAGE_BLOCK) stored.push_back(i.sDest.uNum);
    }
    std::sort(stored.begin(), stored.end());
    return stored;
}

// Storage-block members as far out as the device's storage range allows compile, and the store
// to the far member reaches the back end at the member's register (byte offset / 16); a push-
// constant member ending past the device's push-constant bytes is refused, and nothing reaches
// the back end.
TEST_F(LoaderPipelineTest, DistantBlockMembersCompileAndPushConstantsPastTheLimitAreRefused) {
    const std::vector<uint32_t> words = ReadSpirvFile(DISTANT_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 128};
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout_, 1,
                                      &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout), VK_SUCCESS);
    constexpr uint32_t kFar = 1u << 20, kLast = 124;
    const struct {
        const char* name;
        uint32_t far, last;
        bool compiles;
    } cases[] = {
        {"far member at 1 MiB", kFar, kLast, true},
        {"far member at 16 MiB", 16u << 20, kLast, true},
        {"far member at 120 MiB", 120u << 20, kLast, true},
        {"push constant just past the end", kFar, 128, false},
        {"push constant at 8 MiB", kFar, 8u << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> patched = WithMemberOffset(WithMemberOffset(words, kFar, c.far), kLast, c.last);
        const VkShaderModule module = Module(patched);
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = CreateFrom(module, layout, &pipeline);
        if (c.compiles) {
            ASSERT_EQ(result, VK_SUCCESS);
            const auto programs = VscTestRecordedPrograms();
            ASSERT_EQ(programs.size(), 1u);
            EXPECT_EQ(StoredRegisters(programs[0]), std::vector<uint32_t>{c.far / 16});
        } else {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(Compiles(), 0u);
        }
        EXPECT_EQ(pipeline == VK_NULL_HANDLE, !c.compiles);
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
    vkDestroyPipelineLayout(device_, layout, nullptr);
}

// An array whose ArrayStride is wider than its elements' alignment gives (floats 32 bytes apart,
// as other front ends than glslang may write) has every element where the stride puts it: the
// back end gets the stores at their registers (byte offset / 16).
TEST_F(LoaderPipelineTest, AWideArrayStridePlacesEveryElement) {
    const std::vector<uint32_t> words = ReadSpirvFile(STRIDE_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    for (const uint32_t stride : {4u, 32u, 64u}) {
        SCOPED_TRACE(stride);
        const VkShaderModule module = Module(WithArrayStride(words, 4, stride));
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(CreateFrom(module, layout_, &pipeline), VK_SUCCESS);
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(StoredRegisters(programs[0]), (std::vector<uint32_t>{stride * 1 / 16, stride * 3 / 16}));
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
}

// Three-component vectors in a storage block land where the layout puts them, though an LLVM
// vec3 takes 16 bytes: elements of a vec3 array at its ArrayStride (16, as std430 gives, and 32),
// and floats in the last dword of a vec3 at their Offset (140 and 144 after a vec3 at 128). The
// back end gets each store at its register (byte offset / 16): values[1] and values[3].z in
// registers 1 and 3 with stride 16, 2 and 6 with stride 32, the floats in 8 and 9.
TEST_F(LoaderPipelineTest, Vec3ElementsAndMembersLandAtTheirOffsets) {
    const std::vector<uint32_t> words = ReadSpirvFile(VEC3_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    for (const uint32_t stride : {16u, 32u}) {
        SCOPED_TRACE(stride);
        const VkShaderModule module = Module(WithArrayStride(words, 16, stride));
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(CreateFrom(module, layout_, &pipeline), VK_SUCCESS);
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        EXPECT_EQ(StoredRegisters(programs[0]), (std::vector<uint32_t>{stride / 16, 3 * stride / 16, 8, 9}));
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
}

// The limits the stand-ins hold shaders to are those the device reports. A compute shader at the
// device's limits compiles: a uniform block member read at the last word of the uniform range, a
// storage block member at the last word of the storage range beside one at its first, all of the
// shared memory. The back end gets the far members at their registers (byte offset / 16). One word more of each is
// refused: a member past the range by the back end, shared memory past the limit by the GPU
// target, before the back end sees the shader.
TEST_F(LoaderPipelineTest, ComputeShadersAtTheDeviceLimitsCompileAndOneWordPastIsRefused) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const VkPhysicalDeviceLimits& l = props.limits;
    EXPECT_EQ(l.maxUniformBufferRange, VSC_MAX_UNIFORM_BUFFER_RANGE);
    EXPECT_EQ(l.maxStorageBufferRange, VSC_MAX_STORAGE_BUFFER_RANGE);
    EXPECT_EQ(l.maxPushConstantsSize, VSC_MAX_PUSH_CONSTANTS_SIZE);
    EXPECT_EQ(l.maxComputeSharedMemorySize, VSC_MAX_COMPUTE_SHARED_MEMORY_SIZE);
    EXPECT_EQ(l.maxVertexInputAttributes, VSC_MAX_VERTEX_INPUT_ATTRIBUTES);
    EXPECT_EQ(l.maxVertexOutputComponents, VSC_MAX_VERTEX_OUTPUT_COMPONENTS);
    EXPECT_EQ(l.maxFragmentInputComponents, VSC_MAX_FRAGMENT_INPUT_COMPONENTS);
    EXPECT_EQ(l.maxFragmentOutputAttachments, VSC_MAX_FRAGMENT_OUTPUT_ATTACHMENTS);
    EXPECT_EQ(l.maxColorAttachments, VSC_MAX_COLOR_ATTACHMENTS);

    const std::vector<uint32_t> words = ReadSpirvFile(LIMITS_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout));
    // The offsets of the far members as written in the shader.
    constexpr uint32_t kUniformFar = 1u << 20, kStorageFar = 2u << 20;
    const uint32_t uniformLast = l.maxUniformBufferRange - 4, storageLast = l.maxStorageBufferRange - 4;
    const uint32_t sharedFloats = l.maxComputeSharedMemorySize / 4;
    const struct {
        const char* what;
        uint32_t uniform, storage, shared;  // far members' offsets, shared floats
        const char* refusal;  // the back end's, "" when it refuses nothing
        bool compiles;
    } cases[] = {
        {"every limit reached", uniformLast, storageLast, sharedFloats, "", true},
        {"uniform member one word past", uniformLast + 4, storageLast, sharedFloats,
         "LMCVaridexCompileToHw: instruction 1 (mov): source 0 is constant register 8388608 of buffer 0, past the "
         "last (8388607)",
         false},
        {"storage member one word past", uniformLast, storageLast + 4, sharedFloats,
         "LMCVaridexCompileToHw: instruction 7 (mov): the destination is storage block register 8388608, past the "
         "last (8388607)",
         false},
        {"shared memory one word past", uniformLast, storageLast, sharedFloats + 1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> patched =
            WithMemberOffset(WithMemberOffset(words, kUniformFar, c.uniform), kStorageFar, c.storage);
        const VkShaderModule module = Module(patched);
        ASSERT_NE(module, VK_NULL_HANDLE);
        VkSpecializationMapEntry entry{0, 0, 4};
        VkSpecializationInfo spec{1, &entry, 4, &c.shared};
        VscTestClearFaults();
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = CreateFrom(module, layout, &pipeline, &spec);
        EXPECT_EQ(pipeline == VK_NULL_HANDLE, !c.compiles);
        const std::vector<std::string> refusals = VscTestRefusals();
        EXPECT_EQ(refusals, *c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
        if (c.compiles) {
            ASSERT_EQ(result, VK_SUCCESS);
            const auto programs = VscTestRecordedPrograms();
            ASSERT_EQ(programs.size(), 1u);
            std::set<uint32_t> uniform, storage;
            for (const VARIDEX_INST& i : programs[0].instructions) {
                if (i.sDest.eType == VDXREG_TYPE_STORAGE_BLOCK) storage.insert(i.sDest.uNum);
                for (const VDX_REGISTER& r : i.asSrc) {
                    if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer == 0) uniform.insert(r.uNum);
                    if (r.eType == VDXREG_TYPE_STORAGE_BLOCK) storage.insert(r.uNum);
                }
            }
            EXPECT_EQ(uniform, (std::set<uint32_t>{uniformLast / 16}));
            EXPECT_EQ(storage, (std::set<uint32_t>{0, storageLast / 16}));
        } else {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(Compiles(), 0u);
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A compute shader with more values live at once than the shader core has temporaries compiles:
// the back end reports the core's temporaries and spills the rest, so the task word in the
// compute program's data gives the full count of temporaries (it would wrap with a count past
// 252), the stage has the scratch memory of the spilled ones, and a compile-time buffer carries
// its address for the code.
TEST_F(LoaderPipelineTest, AShaderNeedingMoreTemporariesThanTheCoreHasSpillsTheRest) {
    const VkShaderModule module = Module(ReadSpirvFile(PRESSURE_COMP_SPV));
    ASSERT_NE(module, VK_NULL_HANDLE);
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(CreateFrom(module, layout_, &pipeline), VK_SUCCESS);
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    uint32_t needed = 0;  // the highest temporary register + 1
    for (const VARIDEX_INST& i : programs[0].instructions) {
        if (i.sDest.eType == VDXREG_TYPE_TEMP) needed = std::max(needed, i.sDest.uNum + 1);
        for (const VDX_REGISTER& r : i.asSrc) {
            if (r.eType == VDXREG_TYPE_TEMP) needed = std::max(needed, r.uNum + 1);
        }
    }
    ASSERT_GT(needed, 300u);

    const SHADER_STATE* s = State(pipeline);
    const PIPELINE_STAGE_STATE& st = s->asStage[0];
    // Task words: the code address, then the temporaries in fours (bits 3-8), 248 / 4.
    ASSERT_TRUE(s->sComputePDSData.bDevice);
    const auto* pds = static_cast<const LMCSRV_DEVMEM_ALLOC*>(s->sComputePDSData.pCpuCopy);
    const auto* data = static_cast<const uint32_t*>(SvcTestDevAddrToHost(pds->sDevVAddr));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], static_cast<uint32_t>(MemoryDevAddr(&st.sCode)) & ~3u);
    EXPECT_EQ(data[1], (VSC_MAX_TEMPORARIES / 4) << 3);
    ASSERT_NE(st.psScratchMemory, nullptr);
    EXPECT_EQ(st.psScratchMemory->uiSize, uint64_t{needed - VSC_MAX_TEMPORARIES} * VSC_SPILL_BYTES_PER_TEMPORARY);
    // The scratch address, low word then high word, in one compile-time buffer.
    const uint64_t scratch = st.psScratchMemory->sDevVAddr;
    uint32_t found = 0;
    for (uint32_t b = 0; b < st.ui32CompileTimeBufferCount; ++b) {
        const MEMORY& m = st.asCompileTimeBuffer[b];
        const auto* w = static_cast<const uint32_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&m)));
        ASSERT_NE(w, nullptr);
        for (uint32_t k = 0; k + 1 < m.ui32Size / 4; ++k) {
            found += w[k] == static_cast<uint32_t>(scratch) && w[k + 1] == static_cast<uint32_t>(scratch >> 32);
        }
    }
    EXPECT_EQ(found, 1u);
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
}

// The driver's errors are logged, so that a test reads its reasons for a refusal.
class LoaderPipelineLogTest : public LoaderPipelineTest {
protected:
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DebugLevel", "0");
        LoaderPipelineTest::SetUp();
        AndroidLogClear();
    }
    void TearDown() override {
        LoaderPipelineTest::TearDown();
        SvcTestClearAppHints();
    }
    // The texts of the messages logged, without the lines naming where each comes from.
    static std::vector<std::string> Logged() {
        std::vector<std::string> texts;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) {
            if (r.text.rfind("<  ERROR>: [", 0) != 0) texts.push_back(r.text);
        }
        return texts;
    }
};

// A stage reads its uniform blocks through constant buffers 0-14, one per uniform buffer among the
// first 15 that the layout gives the stage (buffer 15 holds the buffer lengths); one of them a
// fragment shader reading the sample mask takes, so the device reports 14 uniform buffers per
// stage. Fourteen blocks read compile, each block read from the buffer of its binding, also with
// one at the stage's fifteenth uniform buffer; a declared block that the shader does not read
// takes none. A shader reading a fifteenth block is refused before anything is lowered, and a
// block at the stage's sixteenth uniform buffer (of a layout past the limit) when it is mapped;
// the reason is logged and nothing reaches the back end.
TEST_F(LoaderPipelineLogTest, UniformBlocksPastTheFourteenAStageTakesAreRefusedWithTheReasonLogged) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    ASSERT_EQ(props.limits.maxPerStageDescriptorUniformBuffers, 14u);
    std::vector<VkDescriptorSetLayoutBinding> uniforms;
    for (uint32_t b = 0; b < 16; ++b)
        uniforms.push_back({b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    VkDescriptorSetLayoutCreateInfo uinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 16,
                                          uniforms.data()};
    VkDescriptorSetLayout sets[2] = {VK_NULL_HANDLE, setLayout_};
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &uinfo, nullptr, &sets[0]), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 2, sets, 0, nullptr};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout), VK_SUCCESS);
    const struct {
        const char* what;
        const char* shader;   // uniforms<declared>_<read>
        uint32_t from, to;    // the block at binding `from` moved to `to`
        const char* logged;   // "" when the pipeline is made
        const char* refusal;  // the compile step's line after it, if any
    } cases[] = {
        {"fourteen blocks at bindings 0-13", "14_14", 0, 0, "", ""},
        {"fourteen blocks, one at binding 14", "14_14", 13, 14, "", ""},
        {"a fifteenth block declared, not read", "15_14", 0, 0, "", ""},
        {"fourteen blocks, one at binding 15", "14_14", 13, 15,
         "Uniform block (set 0, binding 15) is the stage's uniform buffer 15; a stage reads only its first 15",
         "VDX program completion refused the shader: MapVSCConstBuffers"},
        {"fifteen blocks read", "15_15", 0, 0,
         "SPIR-V compile refused: the shader uses 15 uniform blocks; a stage takes at most 14 "
         "(maxPerStageDescriptorUniformBuffers)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = std::string(UNIFORMS_COMP_SPV_DIR) + "/uniforms" + c.shader + ".comp.spv";
        const std::vector<uint32_t> words = WithBinding(ReadSpirvFile(path.c_str()), 0, c.from, c.to);
        const VkShaderModule module = Module(words);
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = CreateFrom(module, layout, &pipeline);
        std::vector<std::string> refused = {c.logged};
        if (*c.refusal) refused.push_back(c.refusal);
        refused.push_back("PipelineCompileComputeStage returned error [ffffffff]!");
        EXPECT_EQ(Logged(), *c.logged ? refused : std::vector<std::string>{});
        if (!*c.logged) {
            ASSERT_EQ(result, VK_SUCCESS);
            const auto programs = VscTestRecordedPrograms();
            ASSERT_EQ(programs.size(), 1u);
            // Each block's one word, read from the constant buffer of its binding.
            std::map<uint32_t, std::set<uint32_t>> read;
            for (const VARIDEX_INST& i : programs[0].instructions) {
                for (const VDX_REGISTER& r : i.asSrc) {
                    if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer <= VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15)
                        read[r.ui32ConstBuffer].insert(r.uNum);
                }
            }
            std::map<uint32_t, std::set<uint32_t>> expected;
            for (uint32_t b = 0; b < 14; ++b) expected[b == c.from ? c.to : b] = {0};
            EXPECT_EQ(read, expected);
        } else {
            EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(Compiles(), 0u);
        }
        EXPECT_EQ(pipeline == VK_NULL_HANDLE, *c.logged != 0);
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, sets[0], nullptr);
}

// Sizes, loads, stores and fetches through every kind of image descriptor of a compute stage:
// the pipeline is made with no error logged, and every constant the compiled shader reads from
// its compile-time buffers is there: the back end describes image state as static words, which
// the buffer holds as they are, beside the texture state and the static constants.
TEST_F(LoaderPipelineLogTest, ImageQueriesLoadsStoresAndFetchesFillTheirCompileTimeWords) {
    const VkShaderStageFlags kCompute = VK_SHADER_STAGE_COMPUTE_BIT;
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kCompute, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, kCompute, nullptr},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, kCompute, nullptr},
        {3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kCompute, nullptr},
        {4, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kCompute, nullptr},
        {5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kCompute, nullptr},
        {6, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, kCompute, nullptr},
    };
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout));
    const VkShaderModule module = Module(ReadSpirvFile(IMAGES_COMP_SPV));
    ASSERT_NE(module, VK_NULL_HANDLE);
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(CreateFrom(module, layout, &pipeline), VK_SUCCESS);
    EXPECT_EQ(Logged(), std::vector<std::string>{});
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);

    // The constants of the compile-time ids by register, and the word each must give.
    constexpr uint32_t kStatic = 4;
    std::map<uint32_t, uint32_t> expected;
    uint32_t imageStateWords = 0;
    for (const VscRecordedConstant& c : programs[0].constants) {
        const uint32_t reg = c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
        const uint32_t value = c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE];
        if (c.ui32Slot == VDX_CONSTBUFFERID_TEX_STATE) {
            const uint32_t kTextureState[4] = {0xDF800FFFu, 0x04024801u, 0, 0};
            expected[reg] = kTextureState[value & 3];
        } else if (c.ui32Slot == VDX_CONSTBUFFERID_IMAGE_STATE || c.ui32Slot == VDX_CONSTBUFFERID_STATIC_CONSTS) {
            EXPECT_EQ(c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_KIND], kStatic) << c.ui32Slot << " " << reg;
            expected[reg] = value;
            imageStateWords += c.ui32Slot == VDX_CONSTBUFFERID_IMAGE_STATE;
        }
    }
    // The storage image and the storage texel buffer: four state words each.
    EXPECT_EQ(imageStateWords, 8u);
    EXPECT_EQ(CompileTimeWords(State(pipeline)->asStage[0], programs[0]), expected);
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// The driver's own kernel: with the default "EnableCDMTransfer", an image-to-buffer copy compiles
// a transfer kernel whose sampler and image state lie in the constant block it maps, so the back
// end gives it no constants of its own to load, and the copy records with nothing logged.
TEST_F(LoaderPipelineLogTest, AComputeShaderTransferRecordsWithNothingLogged) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                           VK_FORMAT_R8G8B8A8_UNORM, {16, 8, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                           nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(ImageWithMemory(info, &image, &imageMemory));
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory bufferMemory = VK_NULL_HANDLE;
    BufferWithMemory(16 * 8 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer, &bufferMemory);
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &cinfo, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    AndroidLogClear();
    VscTestClearRecordedPrograms();
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
        VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {16, 8, 1}};
        vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
        EXPECT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
    }
    EXPECT_EQ(Logged(), std::vector<std::string>{});
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 2u);  // a kernel for each copy
    for (const VscRecordedProgram& p : programs) EXPECT_TRUE(p.constants.empty());
    vkDestroyCommandPool(device_, pool, nullptr);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, bufferMemory, nullptr);
    vkDestroyImage(device_, image, nullptr);
    vkFreeMemory(device_, imageMemory, nullptr);
}

// A shader whose descriptor arrays hold more descriptors of a kind than a stage takes (the
// device's per-stage limits) is refused at once with the kind, the count and the limit named,
// however long the array: a module of a few hundred bytes may declare half a billion uniform
// blocks. Nothing reaches the back end.
TEST_F(LoaderPipelineLogTest, DescriptorArraysPastThePerStageLimitsAreRefusedAtOnce) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const VkPhysicalDeviceLimits& l = props.limits;
    const std::vector<uint32_t> words = ReadSpirvFile(ARRAYS_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    const struct {
        uint32_t length;  // the declared length constant rewritten
        uint32_t to;
        const char* refusal;
    } cases[] = {
        {5, 536870916, "the shader uses 536870916 uniform blocks; a stage takes at most 14 "
                       "(maxPerStageDescriptorUniformBuffers)"},
        {5, l.maxPerStageDescriptorUniformBuffers + 1, "the shader uses 15 uniform blocks; a stage takes at most 14 "
                                                       "(maxPerStageDescriptorUniformBuffers)"},
        // With the storage block the shader writes.
        {6, 0xFFFFFFFFu, "the shader uses 4294967296 storage blocks; a stage takes at most 128 "
                         "(maxPerStageDescriptorStorageBuffers)"},
        {7, 536870916, "the shader uses 536870916 samplers; a stage takes at most 128 "
                       "(maxPerStageDescriptorSamplers)"},
        {9, l.maxPerStageDescriptorStorageImages + 1, "the shader uses 129 storage images; a stage takes at most "
                                                      "128 (maxPerStageDescriptorStorageImages)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const VkShaderModule module = Module(WithConstant(words, c.length, c.to));
        ASSERT_NE(module, VK_NULL_HANDLE);
        AndroidLogClear();
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(CreateFrom(module, layout_, &pipeline), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(pipeline, VK_NULL_HANDLE);
        EXPECT_EQ(Logged(), (std::vector<std::string>{std::string("SPIR-V compile refused: ") + c.refusal,
                                                      "PipelineCompileComputeStage returned error [ffffffff]!"}));
        EXPECT_EQ(Compiles(), 0u);
        vkDestroyShaderModule(device_, module, nullptr);
    }
}

// A layout whose set gives the stage more descriptor words than one load of the uniform program
// carries (2,048 storage buffers: 4,096 words in the set's primary part) refuses the pipeline
// with the set, the part, its size and the most a load carries named.
TEST_F(LoaderPipelineLogTest, ASetPartPastWhatOneLoadCarriesIsRefusedWithItsSize) {
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048,
                                               VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({binding}, &setLayout, &layout, {{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4}}));
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(CreateFrom(module_, layout, &pipeline), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "The primary part of descriptor set 0 takes 4096 registers; one load of the uniform "
                            "program carries at most 4095",
                            "PipelineCompileComputeStage returned error [fffffffd]!"}));
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// Descriptor arrays of a compute shader written as the test runs: one array of each entry, at
// bindings 0, 1, ... of set 0, every element read and the sum kept in shared memory (so that the
// shader has no resource but the arrays).
enum class DescriptorArrayKind { UniformBlocks, StorageBlocks, CombinedImageSamplers, UniformTexelBuffers,
                                 StorageImages, Samplers, SampledImages, DynamicUniformBlocks,
                                 DynamicStorageBlocks };
struct DescriptorArray {
    DescriptorArrayKind kind;
    uint32_t length;
};
// Separate samplers are read with element 0 of the first array of sampled images, or without
// one with a texture of their own at binding kSamplersTexture; sampled images with element 0 of
// the first array of samplers, which a shader with sampled images has.
constexpr uint32_t kSamplersTexture = 100;
std::string DescriptorArraysShader(const std::vector<DescriptorArray>& arrays) {
    std::string declarations, reads, texture, sampler;
    for (uint32_t b = 0; b < arrays.size(); ++b) {
        const std::string first = "r" + std::to_string(b) + "[0]";
        if (arrays[b].kind == DescriptorArrayKind::SampledImages && texture.empty()) texture = first;
        if (arrays[b].kind == DescriptorArrayKind::Samplers && sampler.empty()) sampler = first;
    }
    if (!sampler.empty() && texture.empty()) {
        declarations += "layout(set = 0, binding = " + std::to_string(kSamplersTexture) +
                        ") uniform texture2D samplersTexture;\n";
        texture = "samplersTexture";
    }
    const std::string samplerRead = "textureLod(sampler2D(" + texture + ", %s[%u]), vec2(0.5), 0.0)";
    const std::string sampledRead = "textureLod(sampler2D(%s[%u], " + sampler + "), vec2(0.5), 0.0)";
    for (uint32_t b = 0; b < arrays.size(); ++b) {
        const std::string name = "r" + std::to_string(b), binding = "set = 0, binding = " + std::to_string(b);
        const std::string array = name + "[" + std::to_string(arrays[b].length) + "]";
        const char* read = "";
        switch (arrays[b].kind) {
        case DescriptorArrayKind::UniformBlocks:
        case DescriptorArrayKind::DynamicUniformBlocks:
            declarations += "layout(std140, " + binding + ") uniform U" + name + " { vec4 v; } " + array + ";\n";
            read = "%s[%u].v";
            break;
        case DescriptorArrayKind::Samplers:
            declarations += "layout(" + binding + ") uniform sampler " + array + ";\n";
            read = samplerRead.c_str();
            break;
        case DescriptorArrayKind::SampledImages:
            declarations += "layout(" + binding + ") uniform texture2D " + array + ";\n";
            read = sampledRead.c_str();
            break;
        case DescriptorArrayKind::DynamicStorageBlocks:
        case DescriptorArrayKind::StorageBlocks:
            declarations += "layout(std430, " + binding + ") readonly buffer S" + name + " { vec4 v; } " + array + ";\n";
            read = "%s[%u].v";
            break;
        case DescriptorArrayKind::CombinedImageSamplers:
            declarations += "layout(" + binding + ") uniform sampler2D " + array + ";\n";
            read = "textureLod(%s[%u], vec2(0.5), 0.0)";
            break;
        case DescriptorArrayKind::UniformTexelBuffers:
            declarations += "layout(" + binding + ") uniform samplerBuffer " + array + ";\n";
            read = "texelFetch(%s[%u], 0)";
            break;
        case DescriptorArrayKind::StorageImages:
            declarations += "layout(" + binding + ", rgba8) uniform readonly image2D " + array + ";\n";
            read = "imageLoad(%s[%u], ivec2(0))";
            break;
        }
        for (uint32_t i = 0; i < arrays[b].length; ++i) {
            char text[96];
            std::snprintf(text, sizeof text, read, name.c_str(), i);
            reads += std::string("    sum += ") + text + ";\n";
        }
    }
    return "#version 450\nlayout(local_size_x = 1) in;\n" + declarations +
           "shared vec4 result;\nvoid main() {\n    vec4 sum = vec4(0.0);\n" + reads + "    result = sum;\n}\n";
}
VkDescriptorType DescriptorTypeOf(DescriptorArrayKind kind) {
    switch (kind) {
    case DescriptorArrayKind::UniformBlocks: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case DescriptorArrayKind::StorageBlocks: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case DescriptorArrayKind::CombinedImageSamplers: return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case DescriptorArrayKind::UniformTexelBuffers: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case DescriptorArrayKind::StorageImages: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case DescriptorArrayKind::Samplers: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case DescriptorArrayKind::SampledImages: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case DescriptorArrayKind::DynamicUniformBlocks: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    case DescriptorArrayKind::DynamicStorageBlocks: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
    }
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

// Every per-stage limit the device reports is one a stage takes, with robust buffer access on and
// off (limits are reported before a device is made, so they hold with every feature it offers): a
// compute shader reading every element of exactly as many descriptors of a kind as the limit
// allows (summed over its variables: two arrays of 7 uniform blocks are 14; dynamic buffers among
// them) is made with nothing logged, and its uniform blocks are read from as many constant
// buffers; a combined image sampler is a sampler and a sampled image, a uniform texel buffer a
// sampled image alone, and a sampler alone is no resource (128 sampled images beside samplers,
// 128 samplers beside one sampled image and one storage block); and as many descriptors of every
// kind at once as maxPerStageResources allows. One more of the kind (one more resource) is refused
// before anything is lowered, with the kind, the count and the limit named.
template <bool kRobust>
class PerStageLimitTest : public LoaderPipelineLogTest {
protected:
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = kRobust;
        return features;
    }
    void ExpectEveryPerStageLimitTaken() {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpu_, &props);
        const VkPhysicalDeviceLimits& l = props.limits;
        EXPECT_EQ(l.maxPerStageDescriptorUniformBuffers, 14u);
        EXPECT_GE(l.maxPerStageResources, 128u);  // Vulkan's least
        using K = DescriptorArrayKind;
        const uint32_t ubos = l.maxPerStageDescriptorUniformBuffers, ssbos = l.maxPerStageDescriptorStorageBuffers;
        const uint32_t samplers = l.maxPerStageDescriptorSamplers, sampled = l.maxPerStageDescriptorSampledImages;
        const uint32_t images = l.maxPerStageDescriptorStorageImages, resources = l.maxPerStageResources;
        const uint32_t dynUbos = l.maxDescriptorSetUniformBuffersDynamic;
        const uint32_t dynSsbos = l.maxDescriptorSetStorageBuffersDynamic;
        ASSERT_EQ(samplers, sampled);  // what combined image samplers reach together
        ASSERT_LE(dynUbos, ubos);
        const uint32_t share = (resources - ubos) / 3;
        const uint32_t rest = resources - ubos - 2 * share;
        // Every kind at once: the dynamic buffers, the uniform blocks, and the other resources in
        // six near-equal parts, with as many separate samplers as the stage takes beside them.
        const uint32_t other = resources - ubos - dynSsbos;
        const uint32_t sixth = other / 6, last = other - 5 * sixth;
        const std::vector<DescriptorArray> everyKind = {
            {K::UniformBlocks, ubos - dynUbos}, {K::DynamicUniformBlocks, dynUbos},
            {K::StorageBlocks, sixth},          {K::DynamicStorageBlocks, dynSsbos},
            {K::CombinedImageSamplers, sixth},  {K::SampledImages, sixth},
            {K::UniformTexelBuffers, sixth},    {K::StorageImages, sixth},
            {K::Samplers, samplers - sixth},    {K::StorageImages, last}};
        std::vector<DescriptorArray> everyKindAndOneMore = everyKind;
        everyKindAndOneMore.back().length += 1;
        std::vector<DescriptorArray> everyKindAndASamplerMore = everyKind;
        everyKindAndASamplerMore[8].length += 1;
        const auto refusal = [](uint32_t n, const char* what, uint32_t most, const char* limit) {
            return "the shader uses " + std::to_string(n) + " " + what + "; a stage takes at most " +
                   std::to_string(most) + " (" + limit + ")";
        };
        const struct {
            const char* what;
            std::vector<DescriptorArray> arrays;
            std::string refusal;  // "" when the pipeline is made
        } cases[] = {
            {"uniform blocks", {{K::UniformBlocks, ubos}}, ""},
            {"uniform blocks in two variables", {{K::UniformBlocks, ubos / 2}, {K::UniformBlocks, ubos - ubos / 2}},
             ""},
            {"uniform blocks, dynamic ones among them",
             {{K::DynamicUniformBlocks, dynUbos}, {K::UniformBlocks, ubos - dynUbos}}, ""},
            {"storage blocks", {{K::StorageBlocks, ssbos}}, ""},
            {"storage blocks, dynamic ones among them",
             {{K::DynamicStorageBlocks, dynSsbos}, {K::StorageBlocks, ssbos - dynSsbos}}, ""},
            {"combined image samplers", {{K::CombinedImageSamplers, samplers}}, ""},
            {"samplers beside a sampled image and a storage block",
             {{K::Samplers, samplers}, {K::SampledImages, 1}, {K::StorageBlocks, 1}}, ""},
            {"sampled images beside a sampler", {{K::SampledImages, sampled}, {K::Samplers, 1}}, ""},
            {"uniform texel buffers", {{K::UniformTexelBuffers, sampled}}, ""},
            {"storage images", {{K::StorageImages, images}}, ""},
            {"resources of four kinds",
             {{K::UniformBlocks, ubos}, {K::StorageBlocks, share}, {K::CombinedImageSamplers, share},
              {K::StorageImages, rest}},
             ""},
            {"resources of every kind", everyKind, ""},
            {"a uniform block more", {{K::UniformBlocks, ubos + 1}},
             refusal(ubos + 1, "uniform blocks", ubos, "maxPerStageDescriptorUniformBuffers")},
            {"a uniform block more in two variables", {{K::UniformBlocks, ubos / 2 + 1}, {K::UniformBlocks, ubos / 2}},
             refusal(ubos + 1, "uniform blocks", ubos, "maxPerStageDescriptorUniformBuffers")},
            {"a uniform block more, dynamic ones among them",
             {{K::DynamicUniformBlocks, dynUbos}, {K::UniformBlocks, ubos - dynUbos + 1}},
             refusal(ubos + 1, "uniform blocks", ubos, "maxPerStageDescriptorUniformBuffers")},
            {"a storage block more", {{K::StorageBlocks, ssbos + 1}},
             refusal(ssbos + 1, "storage blocks", ssbos, "maxPerStageDescriptorStorageBuffers")},
            {"a storage block more, dynamic ones among them",
             {{K::DynamicStorageBlocks, dynSsbos}, {K::StorageBlocks, ssbos - dynSsbos + 1}},
             refusal(ssbos + 1, "storage blocks", ssbos, "maxPerStageDescriptorStorageBuffers")},
            {"a combined image sampler more", {{K::CombinedImageSamplers, samplers + 1}},
             refusal(samplers + 1, "samplers", samplers, "maxPerStageDescriptorSamplers")},
            {"a sampler more beside a sampled image", {{K::Samplers, samplers + 1}, {K::SampledImages, 1}},
             refusal(samplers + 1, "samplers", samplers, "maxPerStageDescriptorSamplers")},
            {"a sampled image more beside a sampler", {{K::SampledImages, sampled + 1}, {K::Samplers, 1}},
             refusal(sampled + 1, "sampled images", sampled, "maxPerStageDescriptorSampledImages")},
            {"a uniform texel buffer more", {{K::UniformTexelBuffers, sampled + 1}},
             refusal(sampled + 1, "sampled images", sampled, "maxPerStageDescriptorSampledImages")},
            {"a storage image more", {{K::StorageImages, images + 1}},
             refusal(images + 1, "storage images", images, "maxPerStageDescriptorStorageImages")},
            {"a resource more",
             {{K::UniformBlocks, ubos}, {K::StorageBlocks, share}, {K::CombinedImageSamplers, share},
              {K::StorageImages, rest + 1}},
             refusal(resources + 1, "descriptors", resources, "maxPerStageResources")},
            {"a resource more of every kind", everyKindAndOneMore,
             refusal(resources + 1, "descriptors", resources, "maxPerStageResources")},
            {"a sampler more of every kind", everyKindAndASamplerMore,
             refusal(samplers + 1, "samplers", samplers, "maxPerStageDescriptorSamplers")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<VkDescriptorSetLayoutBinding> bindings;
            bool samplersOnly = false, sampledImages = false;
            for (uint32_t b = 0; b < c.arrays.size(); ++b) {
                bindings.push_back({b, DescriptorTypeOf(c.arrays[b].kind), c.arrays[b].length,
                                    VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
                samplersOnly |= c.arrays[b].kind == K::Samplers;
                sampledImages |= c.arrays[b].kind == K::SampledImages;
            }
            if (samplersOnly && !sampledImages) {
                bindings.push_back(
                    {kSamplersTexture, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
            }
            VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
            VkPipelineLayout layout = VK_NULL_HANDLE;
            ASSERT_NO_FATAL_FAILURE(OneSetLayout(bindings, &setLayout, &layout));
            const VkShaderModule module = Module(CompileGlsl(DescriptorArraysShader(c.arrays), "comp"));
            ASSERT_NE(module, VK_NULL_HANDLE);
            VscTestClearRecordedPrograms();
            AndroidLogClear();
            VkPipeline pipeline = VK_NULL_HANDLE;
            const VkResult result = CreateFrom(module, layout, &pipeline);
            if (c.refusal.empty()) {
                EXPECT_EQ(result, VK_SUCCESS);
                EXPECT_EQ(Logged(), std::vector<std::string>{});
                const auto programs = VscTestRecordedPrograms();
                ASSERT_EQ(programs.size(), 1u);
                uint32_t blocks = 0;
                for (const DescriptorArray& a : c.arrays) {
                    blocks += a.kind == K::UniformBlocks || a.kind == K::DynamicUniformBlocks ? a.length : 0;
                }
                std::set<uint32_t> buffers;
                for (const VARIDEX_INST& i : programs[0].instructions) {
                    for (const VDX_REGISTER& r : i.asSrc) {
                        if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer < VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15)
                            buffers.insert(r.ui32ConstBuffer);
                    }
                }
                EXPECT_EQ(buffers.size(), blocks);
            } else {
                EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
                EXPECT_EQ(Logged(), (std::vector<std::string>{"SPIR-V compile refused: " + c.refusal,
                                                              "PipelineCompileComputeStage returned error [ffffffff]!"}));
                EXPECT_EQ(Compiles(), 0u);
            }
            vkDestroyPipeline(device_, pipeline, nullptr);
            vkDestroyShaderModule(device_, module, nullptr);
            vkDestroyPipelineLayout(device_, layout, nullptr);
            vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
        }
    }
};
using LoaderPerStageLimitTest = PerStageLimitTest<false>;
using LoaderRobustPerStageLimitTest = PerStageLimitTest<true>;

TEST_F(LoaderPerStageLimitTest, EveryReportedPerStageLimitIsTakenAndOneMoreIsRefused) {
    ExpectEveryPerStageLimitTaken();
}
TEST_F(LoaderRobustPerStageLimitTest, EveryReportedPerStageLimitIsTakenAndOneMoreIsRefused) {
    ExpectEveryPerStageLimitTaken();
}

// The per-set limits the device reports are what a pipeline layout takes: sets holding exactly
// maxDescriptorSet* descriptors of each kind (the dynamic buffers of both kinds visible to the
// compute stage, a storage buffer the shader writes, the rest visible to no stage as no stage may
// see more than its own limits) are allocated from one pool, a compute pipeline is made over
// them, and a dispatch with all of them bound records and runs.
TEST_F(LoaderPipelineLogTest, EveryReportedPerSetLimitIsTakenByALayout) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    const VkPhysicalDeviceLimits& l = props.limits;
    constexpr VkShaderStageFlags kCompute = VK_SHADER_STAGE_COMPUTE_BIT, kNone = 0;
    const std::vector<std::vector<VkDescriptorSetLayoutBinding>> sets = {
        {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kCompute, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
          l.maxDescriptorSetStorageBuffers - 1 - l.maxDescriptorSetStorageBuffersDynamic, kNone, nullptr},
         {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, l.maxDescriptorSetStorageBuffersDynamic, kCompute, nullptr}},
        {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
          l.maxDescriptorSetUniformBuffers - l.maxDescriptorSetUniformBuffersDynamic, kNone, nullptr},
         {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, l.maxDescriptorSetUniformBuffersDynamic, kCompute, nullptr}},
        // Samplers and sampled images both, as combined image samplers.
        {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, l.maxDescriptorSetSamplers, kNone, nullptr}},
        {{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, l.maxDescriptorSetStorageImages, kNone, nullptr}},
        {{0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, l.maxPerStageDescriptorInputAttachments,
          VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
          l.maxDescriptorSetInputAttachments - l.maxPerStageDescriptorInputAttachments, kNone, nullptr}},
    };
    ASSERT_EQ(l.maxDescriptorSetSamplers, l.maxDescriptorSetSampledImages);
    ASSERT_LE(sets.size(), l.maxBoundDescriptorSets);
    std::vector<VkDescriptorSetLayout> setLayouts;
    std::map<VkDescriptorType, uint32_t> poolCounts;
    for (const auto& bindings : sets) {
        for (const VkDescriptorSetLayoutBinding& b : bindings) poolCounts[b.descriptorType] += b.descriptorCount;
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                              static_cast<uint32_t>(bindings.size()), bindings.data()};
        setLayouts.emplace_back();
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayouts.back()), VK_SUCCESS);
    }
    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0,
                                      static_cast<uint32_t>(setLayouts.size()), setLayouts.data(), 1, &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout), VK_SUCCESS);
    std::vector<VkDescriptorPoolSize> sizes;
    for (const auto& [type, count] : poolCounts) sizes.push_back({type, count});
    VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0,
                                     static_cast<uint32_t>(sets.size()), static_cast<uint32_t>(sizes.size()),
                                     sizes.data()};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool,
                                      static_cast<uint32_t>(setLayouts.size()), setLayouts.data()};
    std::vector<VkDescriptorSet> descriptorSets(setLayouts.size());
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, descriptorSets.data()), VK_SUCCESS);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                             &buffer, &memory));
    const VkDescriptorBufferInfo info{buffer, 0, 256};
    const VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, descriptorSets[0], 0, 0, 1,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &info, nullptr};
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(CreateFrom(module_, layout, &pipeline), VK_SUCCESS);
    EXPECT_EQ(Logged(), std::vector<std::string>{});
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    CommandBufferAndFence(0, &commandPool, &cmd, &fence);
    const std::vector<uint32_t> dynamicOffsets(
        l.maxDescriptorSetStorageBuffersDynamic + l.maxDescriptorSetUniformBuffersDynamic, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0,
                            static_cast<uint32_t>(descriptorSets.size()), descriptorSets.data(),
                            static_cast<uint32_t>(dynamicOffsets.size()), dynamicOffsets.data());
    const uint32_t scale = 3;
    vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &scale);
    vkCmdDispatch(cmd, 1, 1, 1);
    EXPECT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
    EXPECT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(Logged(), std::vector<std::string>{});

    vkDestroyFence(device_, fence, nullptr);
    vkDestroyCommandPool(device_, commandPool, nullptr);
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
    vkDestroyDescriptorPool(device_, pool, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    for (VkDescriptorSetLayout setLayout : setLayouts) vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// The per-stage limits count descriptors over all of a shader's variables, before any pass works
// per element: 3,200 arrays of 128 uniform blocks, or of storage blocks (a 282 KB module), are
// refused as 409,600 blocks, and the same arrays of 1 as 3,200, without a compile; 7 arrays of 2
// uniform blocks, the stage's 14, compile. (vesk_descriptor_limit_bench times the refusals.)
TEST_F(LoaderPipelineLogTest, ManyArraysOfBlocksAreCountedTogetherAndRefusedBeforeTheyAreSplit) {
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 0, nullptr, 0,
                                      nullptr};
    VkPipelineLayout empty = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &empty), VK_SUCCESS);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (uint32_t b = 0; b < 7; ++b) bindings.push_back({b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2,
                                                         VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 7,
                                          bindings.data()};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayout), VK_SUCCESS);
    plinfo.setLayoutCount = 1;
    plinfo.pSetLayouts = &setLayout;
    VkPipelineLayout sevenPairs = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &sevenPairs), VK_SUCCESS);
    const struct {
        uint32_t variables, length;
        bool storage;
        const char* refusal;  // "" when the pipeline is made
    } cases[] = {
        {3200, 128, false, "the shader uses 409600 uniform blocks; a stage takes at most 14 "
                           "(maxPerStageDescriptorUniformBuffers)"},
        {3200, 128, true, "the shader uses 409600 storage blocks; a stage takes at most 128 "
                          "(maxPerStageDescriptorStorageBuffers)"},
        {3200, 1, false, "the shader uses 3200 uniform blocks; a stage takes at most 14 "
                         "(maxPerStageDescriptorUniformBuffers)"},
        {7, 2, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.variables) + " arrays of " + std::to_string(c.length) +
                     (c.storage ? " storage blocks" : " uniform blocks"));
        const VkShaderModule module = Module(BlockArraysModule(c.variables, c.length, c.storage));
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (*c.refusal) {
            EXPECT_EQ(CreateFrom(module, empty, &pipeline), VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(Logged(), (std::vector<std::string>{std::string("SPIR-V compile refused: ") + c.refusal,
                                                          "PipelineCompileComputeStage returned error [ffffffff]!"}));
            EXPECT_EQ(Compiles(), 0u);
        } else {
            EXPECT_EQ(CreateFrom(module, sevenPairs, &pipeline), VK_SUCCESS);
            EXPECT_EQ(Logged(), std::vector<std::string>{});
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
    vkDestroyPipelineLayout(device_, sevenPairs, nullptr);
    vkDestroyPipelineLayout(device_, empty, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A compile the back end refuses is logged with the back end's result under the creation command,
// before the stage's step reports its failure; the pipeline is not made.
TEST_F(LoaderPipelineLogTest, ABackEndRefusalLogsItsResult) {
    VscTestFailCall("LMCVaridexCompileToHw", 1);
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(CreateFrom(module_, layout_, &pipeline), VK_ERROR_OUT_OF_HOST_MEMORY);
    VscTestClearFaults();
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"LMCVaridexCompileToHw returned error [5]!",
                                                  "PipelineCompileComputeStage returned error [ffffffff]!"}));
    // Each message follows the line naming where it comes from.
    const std::vector<AndroidLogRecord> records = AndroidLogCaptured();
    ASSERT_EQ(records.size(), 4u);
    for (size_t i : {0u, 2u}) {
        const std::string& header = records[i].text;
        EXPECT_NE(header.find(" vkCreateComputePipelines]\n"), std::string::npos) << header;
    }
}

// A compile the back end refuses on its own is logged with the back end's explanation, then its
// result, under the creation command; the pipeline is not made.
TEST_F(LoaderPipelineLogTest, ABackEndRefusalLogsItsExplanation) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    // limits.comp's uniform member one word past the device's uniform range.
    const VkShaderModule module =
        Module(WithMemberOffset(ReadSpirvFile(LIMITS_COMP_SPV), 1u << 20, props.limits.maxUniformBufferRange));
    ASSERT_NE(module, VK_NULL_HANDLE);
    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(OneSetLayout({std::begin(bindings), std::end(bindings)}, &setLayout, &layout));
    AndroidLogClear();
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(CreateFrom(module, layout, &pipeline), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    const uint32_t far = props.limits.maxUniformBufferRange / 16;
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "LMCVaridexCompileToHw: instruction 1 (mov): source 0 is constant register " +
                                std::to_string(far) + " of buffer 0, past the last (" + std::to_string(far - 1) + ")",
                            "LMCVaridexCompileToHw returned error [7]!",
                            "PipelineCompileComputeStage returned error [ffffffff]!"}));
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A device with robust buffer access: a uniform texel buffer's fetch is clamped to the texel count
// that recording places in the stage's buffer lengths (a kind-2 entry, which has no divisor).
class LoaderRobustPipelineTest : public LoaderPipelineLogTest {
protected:
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = VK_TRUE;
        return features;
    }
    void SetUp() override {
        LoaderPipelineLogTest::SetUp();
        // A sampler the shader does not read takes the set's first sampler number, which a texel
        // buffer's fetch must not be taken for.
        VkDescriptorSetLayoutBinding bindings[3] = {
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 3,
                                              bindings};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &texelSetLayout_), VK_SUCCESS);
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                          &texelSetLayout_, 0, nullptr};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &texelLayout_), VK_SUCCESS);
        texelModule_ = Module(ReadSpirvFile(TEXEL_COMP_SPV));
        ASSERT_NE(texelModule_, VK_NULL_HANDLE);
    }
    void TearDown() override {
        vkDestroyShaderModule(device_, texelModule_, nullptr);
        vkDestroyPipelineLayout(device_, texelLayout_, nullptr);
        vkDestroyDescriptorSetLayout(device_, texelSetLayout_, nullptr);
        LoaderPipelineLogTest::TearDown();
    }
    VkComputePipelineCreateInfo TexelInfo() const {
        VkComputePipelineCreateInfo info = Info();
        info.stage.module = texelModule_;
        info.layout = texelLayout_;
        return info;
    }
    VkDescriptorSetLayout texelSetLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout texelLayout_ = VK_NULL_HANDLE;
    VkShaderModule texelModule_ = VK_NULL_HANDLE;
};

// A texel-buffer fetch reads through a sampler record of its own, but a texel buffer's
// descriptor is an image alone: no gather program copies sampler words for it (not even those of
// the layout's sampler that shares its number), and the fetch keeps the sampler state of the
// compile-time buffer.
TEST_F(LoaderRobustPipelineTest, ATexelBufferFetchCompilesWithTheCompileTimeSamplerState) {
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Create(VK_NULL_HANDLE, TexelInfo());
    EXPECT_EQ(Logged(), std::vector<std::string>{});
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    const auto programs = VscTestRecordedPrograms();
    ASSERT_EQ(programs.size(), 1u);
    uint32_t fetches = 0;
    for (const VARIDEX_INST& i : programs[0].instructions) fetches += i.eOpCode == VDXOP_SAMPLE_FETCH;
    EXPECT_EQ(fetches, 1u);
    const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
    EXPECT_EQ(st.sGatherSamplerCode.ui32Size, 0u);
    // The fetch's sampler state words: the first two texture-state words of the compile-time buffer.
    ASSERT_GE(st.ui32CompileTimeBufferCount, 1u);
    const auto* words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&st.asCompileTimeBuffer[0])));
    ASSERT_NE(words, nullptr);
    const std::vector<uint32_t> state(words, words + st.asCompileTimeBuffer[0].ui32Size / 4);
    const uint32_t kSamplerState[4] = {0xDF800FFFu, 0x04024801u, 0u, 0u};
    EXPECT_NE(std::search(state.begin(), state.end(), std::begin(kSamplerState), std::end(kSamplerState)),
              state.end());
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// Cache data whose first entry reads a texel count reloads whole: that entry and the ones after
// it are hits in the loaded cache.
TEST_F(LoaderRobustPipelineTest, CacheDataWithATexelBufferShaderAmongOthersReloadsEveryEntry) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    const VkComputePipelineCreateInfo infos[3] = {TexelInfo(), Info("main"), Info("other")};
    std::vector<VkPipeline> made;
    for (const VkComputePipelineCreateInfo& info : infos) made.push_back(Create(cache, info));
    size_t size = 0;
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> data(size);
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, data.data()), VK_SUCCESS);
    EXPECT_EQ(data[32], 3u);

    cinfo.initialDataSize = data.size();
    cinfo.pInitialData = data.data();
    VkPipelineCache loaded = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &loaded), VK_SUCCESS);
    size_t loadedSize = 0;
    ASSERT_EQ(vkGetPipelineCacheData(device_, loaded, &loadedSize, nullptr), VK_SUCCESS);
    EXPECT_EQ(loadedSize, size);
    VscTestClearRecordedPrograms();
    for (const VkComputePipelineCreateInfo& info : infos) made.push_back(Create(loaded, info));
    EXPECT_EQ(Compiles(), 0u);  // every one from the data
    EXPECT_EQ(Logged(), std::vector<std::string>{});
    for (VkPipeline p : made) vkDestroyPipeline(device_, p, nullptr);
    vkDestroyPipelineCache(device_, loaded, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
}

// A shader that takes the length of its storage block's runtime array (at byte 16 of the block at
// set 0, binding 0; elements 32 bytes apart, aligned to 16): the compiled shader reads one
// buffer-length constant, which recording fills from the range of the buffer bound at each
// dispatch.
class LoaderLengthTest : public LoaderPipelineTest {
protected:
    static constexpr uint32_t kSets = 3;
    void SetUp() override {
        LoaderPipelineTest::SetUp();
        lengthModule_ = Module(ReadSpirvFile(LENGTH_COMP_SPV));
        ASSERT_NE(lengthModule_, VK_NULL_HANDLE);
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &buffer_, &memory_));
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSets};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, kSets, 1, &size};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &descriptorPool_), VK_SUCCESS);
        const VkDescriptorSetLayout layouts[kSets] = {setLayout_, setLayout_, setLayout_};
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_,
                                          kSets, layouts};
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, sets_), VK_SUCCESS);
        VkCommandPoolCreateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &cinfo, nullptr, &commandPool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo cbinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, commandPool_,
                                           VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &cbinfo, &cmd_), VK_SUCCESS);
    }
    void TearDown() override {
        if (device_) {
            vkDeviceWaitIdle(device_);
            if (commandPool_) vkDestroyCommandPool(device_, commandPool_, nullptr);
            if (descriptorPool_) vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
            if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
            if (memory_) vkFreeMemory(device_, memory_, nullptr);
            if (lengthModule_) vkDestroyShaderModule(device_, lengthModule_, nullptr);
        }
        LoaderPipelineTest::TearDown();
    }
    VkComputePipelineCreateInfo LengthInfo() const {
        VkComputePipelineCreateInfo info = Info();
        info.stage.module = lengthModule_;
        return info;
    }
    // The data-segment word of the stage's buffer-length words (special buffer 4), or ~0u.
    static uint32_t LengthsEntryIndex(const PIPELINE_STAGE_STATE& st) {
        uint32_t index = ~0u;
        for (uint32_t i = 0; i < st.sUniformProgramInfo.ui32ConstMapCount; ++i) {
            const VESK_PDS_CONST_MAP_ENTRY& e = st.sUniformProgramInfo.psConstMap[i];
            if (e.eType == VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER && e.ui32Payload0 == 4) {
                EXPECT_EQ(index, ~0u) << "one buffer of lengths";
                index = e.ui32Index;
            }
        }
        return index;
    }
    // Records and submits one dispatch of the pipeline per range (byte offset, size) of the
    // buffer, each through a set of its own, and gives per dispatch the buffer-length words that
    // recording wrote, as the uniform program loads them: through the address in the dispatch's
    // data segment.
    std::vector<std::vector<uint32_t>> DispatchedLengths(VkPipeline pipeline,
                                                         const std::vector<std::pair<VkDeviceSize, VkDeviceSize>>& ranges) {
        EXPECT_LE(ranges.size(), kSets);
        std::vector<std::vector<uint32_t>> out;
        const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
        const uint32_t index = LengthsEntryIndex(st);
        EXPECT_NE(index, ~0u);
        for (size_t k = 0; k < ranges.size() && k < kSets; ++k) {
            VkDescriptorBufferInfo b{buffer_, ranges[k].first, ranges[k].second};
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets_[k], 0, 0, 1,
                                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &b, nullptr};
            vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
        }
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        const auto* cb = reinterpret_cast<const COMMAND_BUFFER*>(cmd_);
        const uint64_t pdsBase = reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase;
        for (size_t k = 0; k < ranges.size() && k < kSets && index != ~0u; ++k) {
            vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &sets_[k], 0, nullptr);
            vkCmdDispatch(cmd_, 1, 1, 1);
            EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
            const std::vector<uint32_t> address =
                CsReadWords(pdsBase + cb->ui64ComputeUniformDataAddress + 4ull * (index & ~1u), 2);
            out.push_back(address.size() == 2
                              ? CsReadWords(uint64_t{address[1]} << 32 | address[0], st.ui32BufferLengthCount)
                              : std::vector<uint32_t>{});
        }
        EXPECT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        EXPECT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        EXPECT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
        return out;
    }
    // The stage's one buffer-length entry: the storage block's length, in 32-byte elements from
    // byte 16 (the stride, not the alignment, divides), loaded into the first register of the run
    // of lengths.
    static void ExpectTheStorageBlocksLength(const PIPELINE_STAGE_STATE& st) {
        ASSERT_EQ(st.ui32BufferLengthCount, 1u);
        ASSERT_NE(st.psBufferLengths, nullptr);
        const BUFFER_LENGTH_ENTRY& e = st.psBufferLengths[0];
        EXPECT_EQ(e.ui32Kind, 1u);
        EXPECT_EQ(e.ui32DriverId, 0u);  // the layout's one buffer
        EXPECT_EQ(e.ui32Divisor, 32u);
        EXPECT_EQ(e.ui32ByteOffset, 16u);
        EXPECT_EQ(e.ui32RegisterOffset, 0u);
    }

    VkShaderModule lengthModule_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet sets_[kSets] = {};
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
};

// Each dispatch gets the length of the runtime array in the range bound to it: (range - 16) / 32
// elements of the block that starts at the range's offset.
TEST_F(LoaderLengthTest, ARuntimeArrayLengthIsTheBoundRangesElementCountAtEachDispatch) {
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = Create(VK_NULL_HANDLE, LengthInfo());
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(Compiles(), 1u);
    const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
    ASSERT_NO_FATAL_FAILURE(ExpectTheStorageBlocksLength(st));
    const auto lengths = DispatchedLengths(pipeline, {{0, 16 + 5 * 32}, {256, 16}, {1024, VK_WHOLE_SIZE}});
    EXPECT_EQ(lengths, (std::vector<std::vector<uint32_t>>{{5}, {0}, {(4096 - 1024 - 16) / 32}}));
    vkDestroyPipeline(device_, pipeline, nullptr);
}

// The entry goes through cache data and back: the pipeline made from the reloaded cache compiles
// nothing and its dispatch gets the bound range's length. Data whose entry has divisor 0 (which
// recording could not divide by) loads no entry, and the pipeline is compiled again.
TEST_F(LoaderLengthTest, TheBufferLengthEntryGoesThroughCacheDataAndADivisorOf0IsRefused) {
    VkPipelineCacheCreateInfo cinfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &cache), VK_SUCCESS);
    VkPipeline made = Create(cache, LengthInfo());
    ASSERT_NE(made, VK_NULL_HANDLE);
    const BUFFER_LENGTH_ENTRY entry = State(made)->asStage[0].psBufferLengths
                                          ? State(made)->asStage[0].psBufferLengths[0]
                                          : BUFFER_LENGTH_ENTRY{};
    size_t size = 0;
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> data(size);
    ASSERT_EQ(vkGetPipelineCacheData(device_, cache, &size, data.data()), VK_SUCCESS);
    vkDestroyPipeline(device_, made, nullptr);
    vkDestroyPipelineCache(device_, cache, nullptr);
    // The entry's bytes in the data: once, as the stage wrote them.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
    const auto at = std::search(data.begin(), data.end(), bytes, bytes + sizeof(entry));
    ASSERT_NE(at, data.end());
    EXPECT_EQ(std::search(at + 1, data.end(), bytes, bytes + sizeof(entry)), data.end());
    std::vector<uint8_t> zeroDivisor = data;
    std::memset(&zeroDivisor[(at - data.begin()) + offsetof(BUFFER_LENGTH_ENTRY, ui32Divisor)], 0, 4);

    const struct {
        const char* what;
        const std::vector<uint8_t>* data;
        size_t compiles;
    } cases[] = {{"as written", &data, 0}, {"divisor 0", &zeroDivisor, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cinfo.initialDataSize = c.data->size();
        cinfo.pInitialData = c.data->data();
        VkPipelineCache loaded = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreatePipelineCache(device_, &cinfo, nullptr, &loaded), VK_SUCCESS);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = Create(loaded, LengthInfo());
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        EXPECT_EQ(Compiles(), c.compiles);
        const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
        ASSERT_NO_FATAL_FAILURE(ExpectTheStorageBlocksLength(st));
        EXPECT_EQ(DispatchedLengths(pipeline, {{0, 16 + 5 * 32}}), (std::vector<std::vector<uint32_t>>{{5}}));
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyPipelineCache(device_, loaded, nullptr);
    }
}

// Constants as the GPU loads them. A dispatch's uniform program is run as the data sequencer
// runs it (uniform_dma.h). The compiled shader reads a member's words from the registers its
// constant table gives them; every one of those registers must then hold the member's words.
class LoaderConstantLoadTest : public LoaderPipelineLogTest {
protected:
    static constexpr uint32_t kUniformBytes = 8192;
    static constexpr uint32_t kUniformTag = 0xC0000000u, kPushTag = 0xB0000000u;
    void SetUp() override {
        LoaderPipelineLogTest::SetUp();
        const VkDescriptorSetLayoutBinding bindings[2] = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                              bindings};
        ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &constSetLayout_), VK_SUCCESS);
        VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, VSC_MAX_PUSH_CONSTANTS_SIZE};
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                          &constSetLayout_, 1, &push};
        ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &constLayout_), VK_SUCCESS);
        // Every word of the uniform buffer and of the push constants says which word it is.
        ASSERT_NO_FATAL_FAILURE(
            BufferWithMemory(kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &uniform_, &uniformMemory_));
        void* mapped = nullptr;
        ASSERT_EQ(vkMapMemory(device_, uniformMemory_, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        for (uint32_t k = 0; k < kUniformBytes / 4; ++k) static_cast<uint32_t*>(mapped)[k] = kUniformTag | k;
        vkUnmapMemory(device_, uniformMemory_);
        for (uint32_t k = 0; k < std::size(push_); ++k) push_[k] = kPushTag | k;
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &out_, &outMemory_));
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &descriptorPool_), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 1,
                                          &constSetLayout_};
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set_), VK_SUCCESS);
        const VkDescriptorBufferInfo infos[2] = {{uniform_, 0, VK_WHOLE_SIZE}, {out_, 0, VK_WHOLE_SIZE}};
        const VkWriteDescriptorSet writes[2] = {
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, 0, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
             nullptr, &infos[0], nullptr},
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set_, 1, 0, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
             nullptr, &infos[1], nullptr}};
        vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
        VkCommandPoolCreateInfo cinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &cinfo, nullptr, &commandPool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo cbinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, commandPool_,
                                           VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &cbinfo, &cmd_), VK_SUCCESS);
    }
    void TearDown() override {
        if (device_) {
            vkDeviceWaitIdle(device_);
            for (VkBuffer b : {uniform_, out_}) vkDestroyBuffer(device_, b, nullptr);
            for (VkDeviceMemory m : {uniformMemory_, outMemory_}) vkFreeMemory(device_, m, nullptr);
            vkDestroyCommandPool(device_, commandPool_, nullptr);
            vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
            vkDestroyPipelineLayout(device_, constLayout_, nullptr);
            vkDestroyDescriptorSetLayout(device_, constSetLayout_, nullptr);
        }
        LoaderPipelineLogTest::TearDown();
    }

    // What a dispatch binds: a pipeline layout, its sets from set 0 on and their dynamic offsets.
    struct Bound {
        VkPipelineLayout layout;
        std::vector<VkDescriptorSet> sets;
        std::vector<uint32_t> dynamicOffsets;
    };
    // Records one dispatch of the pipeline with the set bound and the push constants given (record
    // gives the dispatch; one work-group when null), runs its uniform program over the data segment
    // recording wrote, submits it, and gives the program's DMAs.
    std::vector<UniformDma> DispatchedDmas(VkPipeline pipeline,
                                           const std::function<void(VkCommandBuffer)>& record = nullptr) {
        return DispatchedDmas(pipeline, Bound{constLayout_, {set_}, {}}, record);
    }
    std::vector<UniformDma> DispatchedDmas(VkPipeline pipeline, const Bound& bound,
                                           const std::function<void(VkCommandBuffer)>& record = nullptr) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        EXPECT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, bound.layout, 0,
                                static_cast<uint32_t>(bound.sets.size()), bound.sets.data(),
                                static_cast<uint32_t>(bound.dynamicOffsets.size()), bound.dynamicOffsets.data());
        vkCmdPushConstants(cmd_, bound.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push_), push_);
        if (record) {
            record(cmd_);
        } else {
            vkCmdDispatch(cmd_, 1, 1, 1);
        }
        const auto* cb = reinterpret_cast<const COMMAND_BUFFER*>(cmd_);
        EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
        const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
        const uint64_t pdsBase = reinterpret_cast<const DEVICE*>(device_)->ui64PDSHeapBase;
        const std::vector<uint32_t> code =
            CsReadWords(pdsBase + MemoryDevAddr(&st.sUniformProgram), st.sUniformProgramInfo.ui32CodeSize);
        const std::vector<uint32_t> data =
            CsReadWords(pdsBase + cb->ui64ComputeUniformDataAddress, st.sUniformProgramInfo.ui32DataSize);
        EXPECT_EQ(code.size(), st.sUniformProgramInfo.ui32CodeSize);
        EXPECT_EQ(data.size(), st.sUniformProgramInfo.ui32DataSize);
        std::vector<UniformDma> dmas = RunUniformDmas(code, data);
        EXPECT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        EXPECT_EQ(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        EXPECT_EQ(vkQueueWaitIdle(queue_), VK_SUCCESS);
        return dmas;
    }
    // The shared registers a one-work-group dispatch's uniform program loads. A register two DMAs
    // write fails the test.
    std::map<uint32_t, uint32_t> DispatchedRegisters(VkPipeline pipeline) {
        return LoadedRegisters(DispatchedDmas(pipeline));
    }

    VkDescriptorSetLayout constSetLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout constLayout_ = VK_NULL_HANDLE;
    VkBuffer uniform_ = VK_NULL_HANDLE, out_ = VK_NULL_HANDLE;
    VkDeviceMemory uniformMemory_ = VK_NULL_HANDLE, outMemory_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    uint32_t push_[VSC_MAX_PUSH_CONSTANTS_SIZE / 4] = {};
};

// A shader reads its uniform block's c, then a (at byte 48), then b (at 96), and its push
// constants' y (at 64), then x (at 16). Each word it reads of a block member is, in the register
// the compiled shader reads it from, the word of the bound buffer at the member's place; each word
// of a push constant the word pushed there. A member as far from the first read as a run of
// constant registers reaches (VSC_CONST_RUN_WORDS) or farther, out to the last of the device's
// uniform range, the back end keeps in memory (no register, its words counted in memory), where
// nothing the driver loads would carry it: the pipeline is refused with the reason logged.
TEST_F(LoaderConstantLoadTest, MembersReadOutOfOrderAndWithGapsAreInTheRegistersTheShaderReads) {
    const std::vector<uint32_t> words = ReadSpirvFile(CONSTANTS_COMP_SPV);
    ASSERT_GT(words.size(), 5u);
    constexpr uint32_t kA = 48, kC = 160, kRunBytes = VSC_CONST_RUN_WORDS * 4;
    const struct {
        const char* what;
        uint32_t c;  // c's offset
        bool inRegisters;
    } cases[] = {
        {"c at byte 160", kC, true},
        {"c in the last vec4 a run reaches", kA + kRunBytes - 16, true},
        {"c one vec4 past the run", kA + kRunBytes, false},
        {"c at 1 MiB", 1u << 20, false},
        {"c at the end of the uniform range", VSC_MAX_UNIFORM_BUFFER_RANGE - 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VkShaderModule module = Module(WithMemberOffset(words, kC, c.c));
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        AndroidLogClear();
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result = CreateFrom(module, constLayout_, &pipeline);
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        const VscRecordedProgram& program = programs[0];
        ASSERT_EQ(program.inMemory.size(), size_t{VARIDEX_CONST_BUFFER_SLOTS});
        EXPECT_EQ(program.inMemory[27], 0u);
        if (!c.inRegisters) {
            EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);
            EXPECT_EQ(pipeline, VK_NULL_HANDLE);
            EXPECT_EQ(program.inMemory[0], 4u);
            EXPECT_EQ(Logged(), (std::vector<std::string>{
                                    "Constant buffer VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0: the compiled shader reads 4 "
                                    "of its words from memory, which the driver does not give it (it loads "
                                    "constants into registers only)",
                                    "PipelineCompileComputeStage returned error [fffffffd]!"}));
            vkDestroyShaderModule(device_, module, nullptr);
            continue;
        }
        ASSERT_EQ(result, VK_SUCCESS);
        EXPECT_EQ(program.inMemory[0], 0u);
        // The register of each (constant buffer, word) the table gives.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> registerOf;
        for (const VscRecordedConstant& k : program.constants) {
            registerOf[{k.ui32Slot, k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE]}] =
                k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
        }
        const std::map<uint32_t, uint32_t> registers = DispatchedRegisters(pipeline);
        // Buffer 0 is the layout's one uniform buffer, 27 the push constants.
        std::set<uint32_t> uniformRead, pushRead;
        for (const VARIDEX_INST& i : program.instructions) {
            for (const VDX_REGISTER& r : i.asSrc) {
                const bool isUniform = r.ui32ConstBuffer == 0, isPush = r.ui32ConstBuffer == 27;
                if (r.eType != VDXREG_TYPE_CONST || !(isUniform || isPush)) continue;
                (isUniform ? uniformRead : pushRead).insert(r.uNum * 16);
                for (uint32_t w = 0; w < 4; ++w) {
                    const uint32_t word = r.uNum * 4 + w;
                    const auto at = registerOf.find({r.ui32ConstBuffer, word});
                    if (at == registerOf.end()) {
                        ADD_FAILURE() << "word " << word << " of buffer " << r.ui32ConstBuffer << " is in no register";
                        continue;
                    }
                    const auto loaded = registers.find(at->second);
                    if (loaded == registers.end()) {
                        ADD_FAILURE() << "register " << at->second << " is never loaded";
                        continue;
                    }
                    EXPECT_EQ(loaded->second, (isUniform ? kUniformTag : kPushTag) | word)
                        << "word " << word << " of buffer " << r.ui32ConstBuffer << " in register " << at->second;
                }
            }
        }
        EXPECT_EQ(uniformRead, (std::set<uint32_t>{kA, 96, c.c}));
        EXPECT_EQ(pushRead, (std::set<uint32_t>{16, 64}));
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
    }
}

// The work-group count (gl_NumWorkGroups) as the GPU loads it: three words, the counts of a direct
// dispatch, which recording writes into the command buffer's memory, or the application's
// VkDispatchIndirectCommand, read where it lies in the indirect buffer: here its last 12 bytes,
// so that a word loaded past them lies past the buffer. The shader reads the count's three
// components from one register of the driver constants (buffer 21); the back end describes an
// entry for each of the three words. The uniform program's load of the count (from the data
// segment's driver-constants address) stays within its three words, also when a compile
// describes a fourth, and each register the table gives a component holds that component's count.
TEST_F(LoaderConstantLoadTest, TheWorkGroupCountIsLoadedFromItsThreeWordsAndNoFurther) {
    const VkShaderModule module = Module(ReadSpirvFile(NUMWG_COMP_SPV));
    ASSERT_NE(module, VK_NULL_HANDLE);
    static constexpr uint32_t kIndirectBytes = 64, kCommandOffset = kIndirectBytes - 12;
    static constexpr uint32_t kCounts[3] = {5, 6, 7};
    VkBuffer indirect = VK_NULL_HANDLE;
    VkDeviceMemory indirectMemory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(
        BufferWithMemory(kIndirectBytes, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, &indirect, &indirectMemory));
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device_, indirectMemory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    for (uint32_t k = 0; k < kIndirectBytes / 4; ++k) static_cast<uint32_t*>(mapped)[k] = 0xE0000000u | k;
    std::memcpy(static_cast<uint8_t*>(mapped) + kCommandOffset, kCounts, sizeof(kCounts));
    vkUnmapMemory(device_, indirectMemory);
    const uint64_t commandAddress = VeskFromHandle<BUFFER>(indirect)->sObject.sVirtAddr.uiAddr + kCommandOffset;
    const struct {
        const char* what;
        std::function<void(VkCommandBuffer)> record;
        bool indirect;
    } dispatches[] = {
        {"direct", [](VkCommandBuffer cb) { vkCmdDispatch(cb, kCounts[0], kCounts[1], kCounts[2]); }, false},
        {"indirect, the command in the buffer's last 12 bytes",
         [indirect](VkCommandBuffer cb) { vkCmdDispatchIndirect(cb, indirect, kCommandOffset); }, true},
    };

    // The back end's entries of buffer 21, from the first compile; the second compile's are those
    // and one for the word after them, in the register after theirs.
    std::vector<VARIDEX_CONST_ENTRY> described;
    for (const bool fourth : {false, true}) {
        SCOPED_TRACE(fourth ? "a fourth word described" : "as the back end describes it");
        if (fourth) {
            ASSERT_FALSE(described.empty());
            VARIDEX_CONST_ENTRY e = described.back();
            e.aui32Words[VARIDEX_CONST_ENTRY_VALUE] += 1;
            e.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] += 1;
            std::vector<VARIDEX_CONST_ENTRY> four = described;
            four.push_back(e);
            VscTestReplaceConstants(VDX_CONSTBUFFERID_DRIVER_CONSTS, four, 0);
        }
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(CreateFrom(module, constLayout_, &pipeline), VK_SUCCESS);
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        const VscRecordedProgram& program = programs[0];
        // The count's register: the one register of buffer 21 the shader reads.
        std::set<uint32_t> countRegisters;
        for (const VARIDEX_INST& i : program.instructions) {
            for (const VDX_REGISTER& r : i.asSrc) {
                if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer == VDX_CONSTBUFFERID_DRIVER_CONSTS) {
                    countRegisters.insert(r.uNum);
                }
            }
        }
        ASSERT_EQ(countRegisters.size(), 1u);
        const uint32_t firstWord = *countRegisters.begin() * 4;
        // The register the table gives each word of buffer 21.
        std::map<uint32_t, uint32_t> registerOf;
        for (const VscRecordedConstant& k : program.constants) {
            if (k.ui32Slot != VDX_CONSTBUFFERID_DRIVER_CONSTS) continue;
            registerOf[k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE]] =
                k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
            if (!fourth) described.push_back(k.sEntry);
        }
        std::set<uint32_t> words;
        for (const auto& [word, reg] : registerOf) words.insert(word);
        EXPECT_EQ(words, fourth ? (std::set<uint32_t>{firstWord, firstWord + 1, firstWord + 2, firstWord + 3})
                                : (std::set<uint32_t>{firstWord, firstWord + 1, firstWord + 2}));
        // The data-segment slot of the count's address.
        const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
        uint32_t countSlot = UINT32_MAX;
        for (uint32_t e = 0; e < st.sUniformProgramInfo.ui32ConstMapCount; ++e) {
            const VESK_PDS_CONST_MAP_ENTRY& entry = st.sUniformProgramInfo.psConstMap[e];
            if (entry.eType == VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER && entry.ui32Payload0 == 2) {
                countSlot = entry.ui32Index / 2;
            }
        }
        ASSERT_NE(countSlot, UINT32_MAX);

        for (const auto& d : dispatches) {
            SCOPED_TRACE(d.what);
            const std::vector<UniformDma> dmas = DispatchedDmas(pipeline, d.record);
            const auto load = std::find_if(dmas.begin(), dmas.end(),
                                           [countSlot](const UniformDma& dma) { return dma.ui32Slot == countSlot; });
            ASSERT_NE(load, dmas.end());
            if (d.indirect) {
                EXPECT_EQ(load->ui64Source, commandAddress);
            } else {
                EXPECT_EQ(CsReadWords(load->ui64Source, 3), std::vector<uint32_t>(kCounts, kCounts + 3));
            }
            EXPECT_LE(load->ui32Size, 3u) << "words loaded from the 3-word count";
            const std::map<uint32_t, uint32_t> registers = LoadedRegisters(dmas);
            for (uint32_t component = 0; component < 3; ++component) {
                const auto at = registerOf.find(firstWord + component);
                if (at == registerOf.end()) {
                    ADD_FAILURE() << "component " << component << " of the count is in no register";
                    continue;
                }
                const auto loaded = registers.find(at->second);
                if (loaded == registers.end()) {
                    ADD_FAILURE() << "register " << at->second << " of component " << component
                                  << " is never loaded";
                    continue;
                }
                EXPECT_EQ(loaded->second, kCounts[component]) << "component " << component;
            }
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
    vkDestroyBuffer(device_, indirect, nullptr);
    vkFreeMemory(device_, indirectMemory, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
}

// A stage that reads a storage block of each of the eight sets a pipeline layout holds (the device's
// maxBoundDescriptorSets) gets its sixteen set loads, a primary and a secondary part of each set:
// each set's primary part brings the stage the address of the buffer bound in that set.
TEST_F(LoaderConstantLoadTest, AStageReadingEightSetsLoadsBothPartsOfEach) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(gpu_, &props);
    constexpr uint32_t kSets = 8;
    ASSERT_EQ(props.limits.maxBoundDescriptorSets, kSets);
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                               nullptr};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &setLayout), VK_SUCCESS);
    const std::vector<VkDescriptorSetLayout> setLayouts(kSets, setLayout);
    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, VSC_MAX_PUSH_CONSTANTS_SIZE};
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, kSets,
                                      setLayouts.data(), 1, &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &layout), VK_SUCCESS);
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSets};
    VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, kSets, 1, &size};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, kSets,
                                      setLayouts.data()};
    std::vector<VkDescriptorSet> sets(kSets);
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, sets.data()), VK_SUCCESS);
    // Set k holds the 16 bytes at 16 k of the storage buffer.
    for (uint32_t k = 0; k < kSets; ++k) {
        const VkDescriptorBufferInfo info{out_, 16 * k, 16};
        const VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[k], 0, 0, 1,
                                         VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &info, nullptr};
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
    const VkShaderModule module = Module(ReadSpirvFile(SETS_COMP_SPV));
    ASSERT_NE(module, VK_NULL_HANDLE);
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(CreateFrom(module, layout, &pipeline), VK_SUCCESS);
    EXPECT_EQ(Logged(), std::vector<std::string>{});

    // The data-segment slot of each set part's address: (set, primary) by slot.
    const PIPELINE_STAGE_STATE& st = State(pipeline)->asStage[0];
    std::map<uint32_t, std::pair<uint32_t, bool>> partOfSlot;
    for (uint32_t e = 0; e < st.sUniformProgramInfo.ui32ConstMapCount; ++e) {
        const VESK_PDS_CONST_MAP_ENTRY& entry = st.sUniformProgramInfo.psConstMap[e];
        if (entry.eType == VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET) {
            partOfSlot[entry.ui32Index / 2] = {entry.ui32Payload0, entry.ui32Payload1 != 0};
        }
    }
    EXPECT_EQ(partOfSlot.size(), size_t{2 * kSets});
    const uint64_t outAddress = VeskFromHandle<BUFFER>(out_)->sObject.sVirtAddr.uiAddr;
    std::set<std::pair<uint32_t, bool>> loaded;
    for (const UniformDma& d : DispatchedDmas(pipeline, Bound{layout, sets, {}})) {
        const auto part = partOfSlot.find(d.ui32Slot);
        if (part == partOfSlot.end()) continue;
        loaded.insert(part->second);
        if (!part->second.second) continue;
        // A storage buffer's primary words: its 64-bit address.
        const uint64_t address = outAddress + 16 * part->second.first;
        EXPECT_EQ(d.words, (std::vector<uint32_t>{static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)}))
            << "set " << part->second.first;
    }
    EXPECT_EQ(loaded.size(), size_t{2 * kSets});
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyDescriptorPool(device_, pool, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
}

// A uniform block of 80,000 vec4 (big_uniform.comp, elements chosen by specialisation), bound as
// a uniform buffer, or as a dynamic one from a dynamic offset, to a buffer whose every word says
// which word it is.
template <bool kRobust>
class FarUniformTest : public LoaderConstantLoadTest {
protected:
    static constexpr uint32_t kElements = 80000, kBlockBytes = kElements * 16;
    static constexpr uint32_t kDynamicOffset = 256;  // room for it past the block
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = kRobust;
        return features;
    }
    void SetUp() override {
        LoaderConstantLoadTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(kBlockBytes + kDynamicOffset, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                                 &big_, &bigMemory_));
        void* mapped = nullptr;
        ASSERT_EQ(vkMapMemory(device_, bigMemory_, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        for (uint32_t k = 0; k < (kBlockBytes + kDynamicOffset) / 4; ++k) {
            static_cast<uint32_t*>(mapped)[k] = kUniformTag | k;
        }
        vkUnmapMemory(device_, bigMemory_);
        const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                               {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2}};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 2, 3, sizes};
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &bigPool_), VK_SUCCESS);
        for (const bool dynamic : {false, true}) {
            const VkDescriptorSetLayoutBinding bindings[2] = {
                {0, dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                 VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
            VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                                  bindings};
            ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &bigSetLayout_[dynamic]), VK_SUCCESS);
            VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, VSC_MAX_PUSH_CONSTANTS_SIZE};
            VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &bigSetLayout_[dynamic], 1, &push};
            ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &bigLayout_[dynamic]), VK_SUCCESS);
            VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, bigPool_, 1,
                                              &bigSetLayout_[dynamic]};
            ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &bigSet_[dynamic]), VK_SUCCESS);
        }
        bigModule_ = Module(ReadSpirvFile(BIG_UNIFORM_COMP_SPV));
        ASSERT_NE(bigModule_, VK_NULL_HANDLE);
    }
    void TearDown() override {
        if (device_) {
            vkDeviceWaitIdle(device_);
            vkDestroyShaderModule(device_, bigModule_, nullptr);
            vkDestroyDescriptorPool(device_, bigPool_, nullptr);
            for (int dynamic = 0; dynamic < 2; ++dynamic) {
                vkDestroyPipelineLayout(device_, bigLayout_[dynamic], nullptr);
                vkDestroyDescriptorSetLayout(device_, bigSetLayout_[dynamic], nullptr);
            }
            vkDestroyBuffer(device_, big_, nullptr);
            vkFreeMemory(device_, bigMemory_, nullptr);
        }
        LoaderConstantLoadTest::TearDown();
    }
    // A compute pipeline reading elements first and second of the block, over the layout of a
    // uniform buffer or a dynamic one.
    VkResult CreateReading(uint32_t first, uint32_t second, bool dynamic, VkPipeline* pipeline) {
        const VkSpecializationMapEntry entries[2] = {{0, 0, 4}, {1, 4, 4}};
        const uint32_t elements[2] = {first, second};
        const VkSpecializationInfo spec{2, entries, sizeof(elements), elements};
        return CreateFrom(bigModule_, bigLayout_[dynamic], pipeline, &spec);
    }
    // Binds `range` bytes of the buffer (from its start) to the set's uniform buffer.
    void BindRange(bool dynamic, VkDeviceSize range) {
        const VkDescriptorBufferInfo infos[2] = {{big_, 0, range}, {out_, 0, VK_WHOLE_SIZE}};
        const VkWriteDescriptorSet writes[2] = {
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, bigSet_[dynamic], 0, 0, 1,
             dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr,
             &infos[0], nullptr},
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, bigSet_[dynamic], 1, 0, 1,
             VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &infos[1], nullptr}};
        vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
    }

    // Elements 10 and 70,000 read: see the tests below.
    void ExpectFarMemberRefused() {
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(CreateReading(10, 70000, false, &pipeline), VK_ERROR_INITIALIZATION_FAILED);
        EXPECT_EQ(pipeline, VK_NULL_HANDLE);
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        ASSERT_EQ(programs[0].inMemory.size(), size_t{VARIDEX_CONST_BUFFER_SLOTS});
        EXPECT_EQ(programs[0].inMemory[0], 4u);
        EXPECT_EQ(Logged(), (std::vector<std::string>{
                                "Constant buffer VDX_CONSTBUFFERID_DYNAMIC_CONSTS_0: the compiled shader reads 4 "
                                "of its words from memory, which the driver does not give it (it loads constants "
                                "into registers only)",
                                "PipelineCompileComputeStage returned error [fffffffd]!"}));
    }

    VkShaderModule bigModule_ = VK_NULL_HANDLE;
    VkBuffer big_ = VK_NULL_HANDLE;
    VkDeviceMemory bigMemory_ = VK_NULL_HANDLE;
    VkDescriptorPool bigPool_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout bigSetLayout_[2] = {};
    VkPipelineLayout bigLayout_[2] = {};
    VkDescriptorSet bigSet_[2] = {};
};
using LoaderFarUniformTest = FarUniformTest<false>;
using LoaderRobustFarUniformTest = FarUniformTest<true>;

// With robust buffer access, every register the compiled shader reads of the block holds the word
// of the bound range at that register's place, however far into the range (the device's uniform
// range is 128 MiB): element 70,000 of the block, bound whole or through a dynamic uniform buffer
// 256 bytes into the buffer; element 16,383, whose last word is dword 65,535; elements 16,383
// and 16,384 together, a run across that dword. Words past the bound range read 0, and no load
// reads a word past it: element 70,000 just past the range (also through a dynamic offset), and
// half past it.
TEST_F(LoaderRobustFarUniformTest, EveryRegisterHoldsItsOwnWordWhereverItLiesInTheRange) {
    const struct {
        const char* what;
        uint32_t first, second;  // the elements read
        bool dynamic;
        VkDeviceSize range;  // bytes bound, from the buffer's start (from the dynamic offset when dynamic)
    } cases[] = {
        {"element 70,000", 70000, 70000, false, VK_WHOLE_SIZE},
        {"element 70,000 through a dynamic uniform buffer", 70000, 70000, true, kBlockBytes},
        {"element 16,383", 16383, 16383, false, VK_WHOLE_SIZE},
        {"elements 16,383 and 16,384", 16383, 16384, false, VK_WHOLE_SIZE},
        {"element 70,000 just past the bound range", 70000, 70000, false, 70000 * 16},
        {"element 70,000 past a dynamic range", 70000, 70000, true, 70000 * 16},
        {"element 70,000 half in the bound range", 70000, 70000, false, 70000 * 16 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(CreateReading(c.first, c.second, c.dynamic, &pipeline), VK_SUCCESS);
        EXPECT_EQ(Logged(), std::vector<std::string>{});
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        // The register of each word of the block (constant buffer 0) the table gives.
        std::map<uint32_t, uint32_t> registerOf;
        for (const VscRecordedConstant& k : programs[0].constants) {
            if (k.ui32Slot == 0) {
                registerOf[k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE]] =
                    k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
            }
        }
        EXPECT_EQ(programs[0].inMemory[0], 0u);
        std::set<uint32_t> read;
        for (const VARIDEX_INST& i : programs[0].instructions) {
            for (const VDX_REGISTER& r : i.asSrc) {
                if (r.eType == VDXREG_TYPE_CONST && r.ui32ConstBuffer == 0) read.insert(r.uNum);
            }
        }
        EXPECT_EQ(read, (std::set<uint32_t>{c.first, c.second}));

        BindRange(c.dynamic, c.range);
        const uint32_t dynamicOffset = c.dynamic ? kDynamicOffset : 0;
        const std::vector<UniformDma> dmas =
            DispatchedDmas(pipeline, Bound{bigLayout_[c.dynamic], {bigSet_[c.dynamic]},
                                           c.dynamic ? std::vector<uint32_t>{dynamicOffset} : std::vector<uint32_t>{}});
        // What is bound, in device addresses; no load from the buffer reads outside it.
        const uint64_t bufferStart = VeskFromHandle<BUFFER>(big_)->sObject.sVirtAddr.uiAddr;
        const uint64_t boundStart = bufferStart + dynamicOffset;
        const uint64_t boundBytes = c.range == VK_WHOLE_SIZE ? kBlockBytes + kDynamicOffset : c.range;
        for (const UniformDma& d : dmas) {
            if (d.ui32Size == 0 || d.ui64Source < bufferStart || d.ui64Source >= bufferStart + kBlockBytes + kDynamicOffset) {
                continue;
            }
            EXPECT_GE(d.ui64Source, boundStart) << "load to register " << d.ui32Destination;
            EXPECT_LE(d.ui64Source + 4 * uint64_t{d.ui32Size}, boundStart + boundBytes)
                << "load to register " << d.ui32Destination;
        }
        const std::map<uint32_t, uint32_t> registers = RegistersAfter(dmas);
        for (const uint32_t element : read) {
            for (uint32_t w = 0; w < 4; ++w) {
                const uint32_t word = element * 4 + w;
                const auto at = registerOf.find(word);
                if (at == registerOf.end()) {
                    ADD_FAILURE() << "word " << word << " is in no register";
                    continue;
                }
                const auto loaded = registers.find(at->second);
                if (loaded == registers.end()) {
                    ADD_FAILURE() << "register " << at->second << " of word " << word << " is never loaded";
                    continue;
                }
                const bool inRange = 4 * uint64_t{word} + 4 <= boundBytes;
                EXPECT_EQ(loaded->second, inRange ? kUniformTag | (dynamicOffset / 4 + word) : 0u)
                    << "word " << word << " in register " << at->second;
            }
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
}

// A block read at element 10 and at element 70,000: the back end keeps the far element in memory
// (no register, a count in memory), which nothing the driver loads would carry. The pipeline is
// refused with the reason logged, whether or not robust buffer access is on.
TEST_F(LoaderFarUniformTest, AMemberKeptInMemoryRefusesThePipeline) { ExpectFarMemberRefused(); }
TEST_F(LoaderRobustFarUniformTest, AMemberKeptInMemoryRefusesThePipeline) { ExpectFarMemberRefused(); }

// A compute shader reading every word of as many uniform blocks as a stage takes (14, each four
// vec4), bound 256 bytes apart in one buffer whose every word says which word it is. Every
// register the compiled shader reads of a block holds the word of the bound range at its place;
// with robust buffer access, ranges that end inside the block (after its first word, inside a
// vec4, at a vec4) leave the registers of the words past them 0, each block is read by one load
// that stays inside its range, and a zeroing load of the program gives the zeroes. Without robust
// access every range holds the whole block.
template <bool kRobust>
class FourteenBlocksTest : public LoaderConstantLoadTest {
protected:
    static constexpr uint32_t kBlockBytes = 64, kStride = 256;
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = kRobust;
        return features;
    }
    void ExpectEveryBlockInItsRegisters() {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpu_, &props);
        const uint32_t blocks = props.limits.maxPerStageDescriptorUniformBuffers;
        ASSERT_EQ(blocks, 14u);
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        std::string source = "#version 450\nlayout(local_size_x = 1) in;\n";
        std::string reads;
        for (uint32_t b = 0; b < blocks; ++b) {
            bindings.push_back({b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
            const std::string n = std::to_string(b);
            source += "layout(std140, set = 0, binding = " + n + ") uniform B" + n + " { vec4 v[4]; } b" + n + ";\n";
            for (uint32_t e = 0; e < 4; ++e) reads += "    sum += b" + n + ".v[" + std::to_string(e) + "];\n";
        }
        bindings.push_back({blocks, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
        source += "layout(std430, set = 0, binding = " + std::to_string(blocks) +
                  ") buffer Out { vec4 o; } result;\nvoid main() {\n    vec4 sum = vec4(0.0);\n" + reads +
                  "    result.o = sum;\n}\n";
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(OneSetLayout(bindings, &setLayout, &layout));
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, blocks},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
        VkDescriptorPool pool = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &setLayout};
        VkDescriptorSet set = VK_NULL_HANDLE;
        ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);
        // Bytes bound of each block: the whole of it, or with robust access ranges ending after its
        // first word, inside a vec4, at a vec4 and one word before the end.
        const uint32_t kRobustRanges[] = {64, 4, 20, 48, 64, 16, 60, 36, 64, 8, 32, 52, 64, 24};
        std::vector<uint32_t> ranges(blocks, kBlockBytes);
        if (kRobust) ranges.assign(std::begin(kRobustRanges), std::end(kRobustRanges));
        ASSERT_EQ(ranges.size(), blocks);
        std::vector<VkDescriptorBufferInfo> infos;
        for (uint32_t b = 0; b < blocks; ++b) infos.push_back({uniform_, VkDeviceSize{kStride} * b, ranges[b]});
        infos.push_back({out_, 0, VK_WHOLE_SIZE});
        std::vector<VkWriteDescriptorSet> writes;
        for (uint32_t b = 0; b <= blocks; ++b) {
            writes.push_back({VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, b, 0, 1,
                              b < blocks ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                              nullptr, &infos[b], nullptr});
        }
        vkUpdateDescriptorSets(device_, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);

        const VkShaderModule module = Module(CompileGlsl(source, "comp"));
        ASSERT_NE(module, VK_NULL_HANDLE);
        VscTestClearRecordedPrograms();
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(CreateFrom(module, layout, &pipeline), VK_SUCCESS);
        EXPECT_EQ(Logged(), std::vector<std::string>{});
        const auto programs = VscTestRecordedPrograms();
        ASSERT_EQ(programs.size(), 1u);
        // The register of each word of each constant buffer the blocks are read from.
        std::map<uint32_t, std::map<uint32_t, uint32_t>> registerOf;  // by buffer, by word
        for (const VscRecordedConstant& k : programs[0].constants) {
            if (k.ui32Slot < VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15) {
                registerOf[k.ui32Slot][k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_VALUE]] =
                    k.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
            }
        }
        ASSERT_EQ(registerOf.size(), size_t{blocks});

        const std::vector<UniformDma> dmas = DispatchedDmas(pipeline, Bound{layout, {set}, {}});
        const uint64_t bufferStart = VeskFromHandle<BUFFER>(uniform_)->sObject.sVirtAddr.uiAddr;
        uint32_t blockLoads = 0;
        for (const UniformDma& d : dmas) {
            if (d.ui64Source < bufferStart || d.ui64Source >= bufferStart + kUniformBytes) continue;
            ++blockLoads;
            const uint32_t b = static_cast<uint32_t>((d.ui64Source - bufferStart) / kStride);
            ASSERT_LT(b, blocks);
            EXPECT_LE(d.ui64Source + 4 * uint64_t{d.ui32Size}, bufferStart + kStride * b + ranges[b])
                << "the load of block " << b << " reads past its range";
        }
        EXPECT_EQ(blockLoads, blocks) << "one load a block";
        const std::map<uint32_t, uint32_t> registers = RegistersAfter(dmas);
        std::set<uint32_t> seen;
        for (const auto& [buffer, words] : registerOf) {
            SCOPED_TRACE("constant buffer " + std::to_string(buffer));
            ASSERT_EQ(words.size(), kBlockBytes / 4);
            // Which block the buffer holds: the one whose first word (always bound) is there.
            const auto first = registers.find(words.at(0));
            ASSERT_NE(first, registers.end());
            const uint32_t b = (first->second & ~kUniformTag) / (kStride / 4);
            ASSERT_LT(b, blocks);
            EXPECT_TRUE(seen.insert(b).second) << "block " << b << " twice";
            for (const auto& [word, reg] : words) {
                const auto loaded = registers.find(reg);
                ASSERT_NE(loaded, registers.end()) << "register " << reg << " of word " << word << " never loaded";
                const bool inRange = 4 * word + 4 <= ranges[b];
                EXPECT_EQ(loaded->second, inRange ? kUniformTag | (b * kStride / 4 + word) : 0u)
                    << "block " << b << " word " << word;
            }
        }
        vkDestroyPipeline(device_, pipeline, nullptr);
        vkDestroyShaderModule(device_, module, nullptr);
        vkDestroyDescriptorPool(device_, pool, nullptr);
        vkDestroyPipelineLayout(device_, layout, nullptr);
        vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    }
};
using LoaderFourteenBlocksTest = FourteenBlocksTest<false>;
using LoaderRobustFourteenBlocksTest = FourteenBlocksTest<true>;

TEST_F(LoaderFourteenBlocksTest, EveryBlockIsInTheRegistersOfItsWords) { ExpectEveryBlockInItsRegisters(); }
TEST_F(LoaderRobustFourteenBlocksTest, EveryBlockIsInTheRegistersOfItsWordsOrZeroPastItsRange) {
    ExpectEveryBlockInItsRegisters();
}

TEST_F(LoaderPipelineTest, NoCreateInfosCreateNothing) {
    EXPECT_EQ(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 0, nullptr, nullptr, nullptr), VK_SUCCESS);
}

}  // namespace
