// Pipeline caches: keys, cache data saved and loaded, bad data, merging, and the compile-once
// protocol under threads. States are "compiled" here by filling them by hand.
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "core/init.h"
#include "shader_state_fixture.h"

namespace {

// Drives the driver's shader state table through its core functions and the Vulkan cache calls,
// checking reference counts, entry counts and saved bytes. FindOrCreateHashTableEntry hands back a
// state with a reference; when bCompilePending is set, the caller must fill it and call
// PublishShaderState, or give up with AbandonShaderState, and then release it. Other threads that
// ask for the same key meanwhile wait for one of these two. Data turns a table into bytes and
// Cache turns bytes into another table. The key tests need no cache: they compare the key bytes of
// slightly different create infos.
class PipelineCacheTest : public ShaderStateTest {
protected:
    // The destroy calls still need Device(), so the base class is torn down last.
    void TearDown() override {
        for (VkPipelineCache h : caches_) vkDestroyPipelineCache(Device(), h, nullptr);
        for (VkShaderModule h : modules_) vkDestroyShaderModule(Device(), h, nullptr);
        ShaderStateTest::TearDown();
    }
    // The words begin with the SPIR-V magic number but are no real shaders. That is enough here
    // because nothing compiles them: they serve as key content, so two modules with different
    // words give different keys. TearDown destroys the module.
    VkShaderModule Module(std::vector<uint32_t> words) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                      words.data()};
        VkShaderModule h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateShaderModule(Device(), &info, nullptr, &h), VK_SUCCESS);
        modules_.push_back(h);
        return h;
    }
    // The info keeps the name pointer without copying the string, so the name must outlive every
    // use of the info; the tests pass string literals. Without a layout the key is that of a
    // pipeline with a null layout, which is a case of its own in the key tests.
    static VkComputePipelineCreateInfo Compute(VkShaderModule module, const char* name = "main",
                                               VkPipelineLayout layout = VK_NULL_HANDLE) {
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = module;
        info.stage.pName = name;
        info.layout = layout;
        return info;
    }
    // Creation must succeed whatever the data holds: data that is not accepted shows as an empty
    // table, not as an error. The pointer returned is the driver's object behind the handle, which
    // caches_ keeps for TearDown, so a test must not destroy it.
    PIPELINE_CACHE* Cache(const std::vector<uint8_t>& data = {}) {
        VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, data.size(),
                                       data.empty() ? nullptr : data.data()};
        VkPipelineCache h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreatePipelineCache(Device(), &info, nullptr, &h), VK_SUCCESS);
        caches_.push_back(h);
        return VeskFromHandle<PIPELINE_CACHE>(h);
    }
    // What a compile would leave in a state (the blobs of ComputeState), then publication.
    void Fill(SHADER_STATE* s, uint8_t seed = 0) {
        // The blob sizes (96, 12 and 40 bytes) are part of the 704 bytes per state that the save
        // test expects; change them together. The seed makes the contents of two states differ.
        s->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64 + 32, seed);
        s->asStage[0].sPrimaryPDSProgram = DeviceBlob(device_->hPDSHeap, 12, seed);
        s->sComputePDSData = DeviceBlob(device_->hPDSHeap, 40, seed);
        s->aui32WorkGroupSize[0] = seed;
        // A counting pass without a buffer: in this mode ui32BytesLeft ends as the number of bytes
        // the state takes when serialised. It has to run after the blobs are set, since they are
        // counted too.
        STORE_CONTEXT count = ShaderStoreContext(device_, STORE_MODE_COUNT, nullptr, 0);
        ASSERT_EQ(SerialiseShaderState(s, &count), VK_SUCCESS);
        s->ui32SerialisedSize = count.ui32BytesLeft;
    }
    // A lookup that leaves the compile to the test. A miss adds a pending entry, and the caller
    // then owes a publish or an abandon as well as a release.
    static SHADER_STATE* Find(PIPELINE_CACHE* c, const VkComputePipelineCreateInfo& info) {
        return FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
    }
    // Compiles on a miss and otherwise returns the state found, in which case the seed has no
    // effect. Either way the caller holds one reference to release.
    SHADER_STATE* Complete(PIPELINE_CACHE* c, const VkComputePipelineCreateInfo& info, uint8_t seed = 0) {
        SHADER_STATE* s = FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
        EXPECT_NE(s, nullptr);
        if (s && s->bCompilePending) {
            Fill(s, seed);
            PublishShaderState(s);
        }
        return s;
    }
    // Asks for the size first, then for the data, as a Vulkan application does. A room other than
    // SIZE_MAX replaces the size asked for, to force a short write. The result is cut to the size
    // that the second call reports, so its length is what the driver says it wrote.
    std::vector<uint8_t> Data(PIPELINE_CACHE* c, size_t room = SIZE_MAX, VkResult expected = VK_SUCCESS) {
        size_t size = 0;
        EXPECT_EQ(vkGetPipelineCacheData(Device(), VeskToHandle<VkPipelineCache>(c), &size, nullptr), VK_SUCCESS);
        if (room != SIZE_MAX) size = room;
        std::vector<uint8_t> data(size, 0xEE);
        EXPECT_EQ(vkGetPipelineCacheData(Device(), VeskToHandle<VkPipelineCache>(c), &size, data.data()), expected);
        data.resize(size);
        return data;
    }
    // Pending states count as well, unlike in the entry count of saved data, which leaves them
    // out.
    static uint32_t Count(const PIPELINE_CACHE* c) { return HASH_COUNT(c->psHashTable); }
    // The last argument selects the pass: 1 with no buffer gives the length, 0 writes the bytes.
    // Both passes must agree on the length, or the write would overrun or underfill the buffer.
    std::vector<uint8_t> Key(const VkComputePipelineCreateInfo& info) {
        std::vector<uint8_t> key(WriteComputeHashKey(&info, nullptr, 1));
        EXPECT_EQ(WriteComputeHashKey(&info, key.data(), 0), key.size());
        return key;
    }
    // Drops the test's own reference. The table holds another for its entry, so a published state
    // can still be found afterwards.
    void Release(SHADER_STATE* s) { ReleaseShaderState(device_, s); }

    // Handles for TearDown to destroy. A test that destroys a cache itself must keep its handle
    // out of here, or it would be destroyed twice.
    std::vector<VkPipelineCache> caches_;
    std::vector<VkShaderModule> modules_;
};

TEST_F(PipelineCacheTest, AnEmptyCacheWritesItsHeaderAndNoEntries) {
    PIPELINE_CACHE* c = Cache();
    size_t size = 0;
    ASSERT_EQ(vkGetPipelineCacheData(Device(), VeskToHandle<VkPipelineCache>(c), &size, nullptr), VK_SUCCESS);
    // The 32 bytes of the standard Vulkan cache header and a 4-byte entry count.
    EXPECT_EQ(size, 36u);
    std::vector<uint8_t> data = Data(c);
    ASSERT_EQ(data.size(), 36u);
    // The header fields in the order Vulkan lays down: header length, header version, vendor ID,
    // device ID and, from byte 16, the cache UUID. The word at 32 is the driver's entry count.
    EXPECT_EQ(Word(data, 0), 32u);
    EXPECT_EQ(Word(data, 4), 1u);
    EXPECT_EQ(Word(data, 8), 0x7A5Cu);
    EXPECT_EQ(Word(data, 12), 0x0003A51Eu);
    EXPECT_EQ(0, std::memcmp(data.data() + 16, VeskPipelineCacheUUID(), VK_UUID_SIZE));
    EXPECT_EQ(Word(data, 32), 0u);
    // One byte short of the head: nothing is written.
    std::vector<uint8_t> small(35, 0xEE);
    size = 35;
    EXPECT_EQ(vkGetPipelineCacheData(Device(), VeskToHandle<VkPipelineCache>(c), &size, small.data()), VK_INCOMPLETE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(small, std::vector<uint8_t>(35, 0xEE));
}

// Fills one cache, saves it at full and at short sizes, loads the full data into a second cache
// and looks the same pipelines up there.
TEST_F(PipelineCacheTest, SavedDataLoadsIntoAnotherCacheAsHitsForTheSamePipelines) {
    PIPELINE_CACHE* c = Cache();
    const VkShaderModule m = Module({0x07230203, 1, 2, 3});
    SHADER_STATE* a = Complete(c, Compute(m, "a"), 1);
    SHADER_STATE* b = Complete(c, Compute(m, "b"), 2);
    EXPECT_NE(a, b);
    // A state still compiling contributes nothing.
    SHADER_STATE* pending = Find(c, Compute(m, "pending"));
    ASSERT_TRUE(pending->bCompilePending);
    const std::vector<uint8_t> data = Data(c);
    EXPECT_EQ(Word(data, 32), 2u);
    // Two keys of the same length, two states of 532 + 4 + (4 + 96) + (4 + 12) + 4 + 4 + (4 + 40).
    const size_t keyBlob = 4 + ((Key(Compute(m, "a")).size() + 3) & ~size_t(3));
    EXPECT_EQ(data.size(), 36 + 2 * (keyBlob + 704));
    // Room for the head only: incomplete, no whole entry, the size is what was written.
    const std::vector<uint8_t> head = Data(c, 36, VK_INCOMPLETE);
    EXPECT_EQ(head.size(), 36u);
    EXPECT_EQ(Word(head, 32), 0u);
    // Room for one entry and a part of the next.
    const std::vector<uint8_t> part = Data(c, 36 + keyBlob + 704 + 10, VK_INCOMPLETE);
    EXPECT_EQ(Word(part, 32), 1u);
    // Of the 10 bytes left after the first entry, 4 are written and counted in the size, yet the
    // entry count stays at 1. A reader must therefore go by the count and not by the length.
    EXPECT_EQ(part.size(), 36 + keyBlob + 704 + 4);

    PIPELINE_CACHE* loaded = Cache(data);
    EXPECT_EQ(Count(loaded), 2u);
    EXPECT_EQ(Data(loaded), data);  // the same data back, before any state is used
    SHADER_STATE* la = Find(loaded, Compute(m, "a"));
    ASSERT_NE(la, nullptr);
    EXPECT_FALSE(la->bCompilePending);  // a hit: nothing to compile
    EXPECT_TRUE(la->bResident);
    EXPECT_EQ(la->aui32WorkGroupSize[0], 1u);
    // One reference belongs to the table's entry and one to this test.
    EXPECT_EQ(la->ui32RefCount, 2u);
    SHADER_STATE* lc = Find(loaded, Compute(m, "c"));
    EXPECT_TRUE(lc->bCompilePending);  // differs only in the entry point: a miss
    Fill(lc);
    PublishShaderState(lc);
    EXPECT_EQ(Count(loaded), 3u);
    // These drop the test's references only; the pending state has to be published before its own
    // release.
    for (SHADER_STATE* s : {a, b, la, lc}) Release(s);
    Fill(pending);
    PublishShaderState(pending);
    Release(pending);
}

// Loading the data does not yet upload the state; the first lookup does. The fault is therefore
// set after the load and cleared straight after the lookup, so that it hits the upload and not the
// Fill below.
TEST_F(PipelineCacheTest, ALoadedStateThatCannotBeUploadedIsCompiledAfresh) {
    PIPELINE_CACHE* c = Cache();
    const VkShaderModule m = Module({0x07230203, 6});
    Release(Complete(c, Compute(m, "main"), 3));
    PIPELINE_CACHE* loaded = Cache(Data(c));
    ASSERT_EQ(Count(loaded), 1u);
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 2, LMCSRV_ERROR_OUT_OF_MEMORY);
    SHADER_STATE* s = Find(loaded, Compute(m, "main"));
    SvcTestClearFaults();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->bCompilePending);  // the bad entry left; this caller compiles
    // The count is still 1 because a fresh pending entry has taken the place of the one that
    // failed.
    EXPECT_EQ(Count(loaded), 1u);
    Fill(s);
    PublishShaderState(s);
    Release(s);
}

TEST_F(PipelineCacheTest, DataOfAnotherDeviceOrCutShortIsIgnoredNeverFatal) {
    PIPELINE_CACHE* c = Cache();
    const VkShaderModule m = Module({0x07230203, 5});
    for (const char* name : {"x", "y"}) Release(Complete(c, Compute(m, name)));
    const std::vector<uint8_t> data = Data(c);
    // One bit is flipped in each header field in turn: length, version, vendor, device, and the
    // first and last bytes of the UUID. A mismatch in any of them must leave the cache empty.
    for (size_t offset : {0u, 4u, 8u, 12u, 16u, 31u}) {
        std::vector<uint8_t> bad = data;
        bad[offset] ^= 1;
        EXPECT_EQ(Count(Cache(bad)), 0u) << offset;
    }
    // Every shorter length: never read past the end, never a partly read entry.
    const size_t entry = (data.size() - 36) / 2;
    for (size_t length = 0; length < data.size(); ++length) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + length);
        const uint32_t expected = length < 36 + entry ? 0 : 1;
        VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, cut.size(),
                                       cut.data()};
        VkPipelineCache h = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreatePipelineCache(Device(), &info, nullptr, &h), VK_SUCCESS);
        EXPECT_EQ(Count(VeskFromHandle<PIPELINE_CACHE>(h)), expected) << length;
        // Destroyed at once: the loop makes well over a thousand caches, which would otherwise all
        // live until TearDown.
        vkDestroyPipelineCache(Device(), h, nullptr);
    }
    // An entry count larger than the entries: what is there loads.
    std::vector<uint8_t> more = data;
    // Raises the low byte of the entry count from 2 to 200, so the loader has to stop at the end
    // of the data and not trust the count.
    more[32] = 200;
    EXPECT_EQ(Count(Cache(more)), 2u);
}

// Makes infos that differ from the base in one respect each and collects their keys in a map, so
// that each is compared with all the earlier ones and not only with the base.
TEST_F(PipelineCacheTest, KeysDifferByEverythingTheCompileReads) {
    const VkShaderModule m = Module({0x07230203, 1, 2});
    const VkShaderModule other = Module({0x07230203, 1, 3});
    SET_LAYOUT* set = MakeSetLayout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    // The same as the first set layout except for the binding number, 1 in place of 0.
    SET_LAYOUT* set2 = MakeSetLayout({{1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    const auto layout = VeskToHandle<VkPipelineLayout>(MakePipelineLayout({set}));
    const auto sameLayout = VeskToHandle<VkPipelineLayout>(MakePipelineLayout({set}));
    const auto pushLayout =
        VeskToHandle<VkPipelineLayout>(MakePipelineLayout({set}, {{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16}}));
    const auto bindingLayout = VeskToHandle<VkPipelineLayout>(MakePipelineLayout({set2}));
    uint32_t value = 7;
    VkSpecializationMapEntry entry{3, 0, 4};
    VkSpecializationInfo spec{1, &entry, 4, &value};
    uint32_t value2 = 8;
    // Has the same map entry as spec and differs only in the constant's value, 8 against 7, so the
    // key must hold the data and not just the entries.
    VkSpecializationInfo spec2{1, &entry, 4, &value2};

    const VkComputePipelineCreateInfo base = Compute(m, "main", layout);
    EXPECT_EQ(Key(base), Key(Compute(m, "main", sameLayout)));  // equal content, another object
    VkComputePipelineCreateInfo withSpec = base;
    withSpec.stage.pSpecializationInfo = &spec;
    VkComputePipelineCreateInfo withSpec2 = base;
    withSpec2.stage.pSpecializationInfo = &spec2;
    VkComputePipelineCreateInfo flagged = base;
    flagged.flags = VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT;  // not read by the compile
    EXPECT_EQ(Key(base), Key(flagged));
    const std::vector<std::pair<const char*, VkComputePipelineCreateInfo>> differing = {
        {"code", Compute(other, "main", layout)},
        {"entry point", Compute(m, "main2", layout)},
        {"specialisation", withSpec},
        {"no layout", Compute(m, "main")},
        {"push constants", Compute(m, "main", pushLayout)},
        {"binding numbers", Compute(m, "main", bindingLayout)},
    };
    // Starts with the base and the second specialisation, so the "specialisation" case has to
    // differ from both. The emplace fails when a key is already there, and the message then names
    // the case it collides with.
    std::map<std::vector<uint8_t>, std::string> seen{{Key(base), "base"}, {Key(withSpec2), "other data"}};
    for (const auto& [what, info] : differing) {
        EXPECT_TRUE(seen.emplace(Key(info), what).second) << what << " gives the key of " << seen[Key(info)];
    }
    // The device's robust access and the compile hints.
    const std::vector<uint8_t> plain = Key(base);
    // Changes the device that the whole test shares, so the flag is flipped back before the next
    // comparison.
    device_->sPhysicalDeviceFeatures.robustBufferAccess = !device_->sPhysicalDeviceFeatures.robustBufferAccess;
    EXPECT_NE(Key(base), plain);
    device_->sPhysicalDeviceFeatures.robustBufferAccess = !device_->sPhysicalDeviceFeatures.robustBufferAccess;
    const VESK_APP_HINTS saved = VeskAppHints();
    for (uint32_t VESK_APP_HINTS::*hint : {&VESK_APP_HINTS::ui32ForceF16Varyings,
                                           &VESK_APP_HINTS::ui32DisableCompilerOptimisation}) {
        // Each hint is set alone on a copy of the saved hints and undone at once. The comparison
        // relies on the saved value not being 1 already.
        VESK_APP_HINTS h = saved;
        h.*hint = 1;
        VeskSetAppHints(&h);
        EXPECT_NE(Key(base), plain);
        VeskSetAppHints(&saved);
    }
    // With everything restored the key is the first one again, so the differences above came from
    // the settings and not from anything that varies between calls.
    EXPECT_EQ(Key(base), plain);
}

// Changes the structures behind one create info in place and builds the key again after each
// change. Each field is put back before the next check against the base, so that one change is
// tested at a time.
TEST_F(PipelineCacheTest, GraphicsKeysFollowTheStateThatReachesTheShaders) {
    const VkShaderModule vs = Module({0x07230203, 1});
    const VkShaderModule fs = Module({0x07230203, 2});
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main",
         nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main",
         nullptr}};
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pInputAssemblyState = &assembly;
    info.pRasterizationState = &raster;
    info.pColorBlendState = &blend;
    // Captures by reference, so every call sees the present values of info and the structures it
    // points to.
    auto key = [&] {
        std::vector<uint8_t> k(WriteGraphicsHashKey(&info, nullptr, 1));
        EXPECT_EQ(WriteGraphicsHashKey(&info, k.data(), 0), k.size());
        return k;
    };
    const std::vector<uint8_t> base = key();
    // The key begins with the stages' code, then the fixed-function state.
    EXPECT_EQ(Word(base, 0), 0x07230203u);
    EXPECT_EQ(Word(base, 4), 1u);
    EXPECT_EQ(Word(base, 8), 0x07230203u);
    EXPECT_EQ(Word(base, 12), 2u);
    // Each module is two words long, so the two stages fill bytes 0 to 15 and the topology follows
    // at 16.
    EXPECT_EQ(Word(base, 16), static_cast<uint32_t>(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST));
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    EXPECT_NE(key(), base);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    attachment.colorWriteMask = 0x7;
    EXPECT_NE(key(), base);
    // With rasterisation discarded the colour-blend and multisample states are ignored: they
    // are not in the key, given or not.
    raster.rasterizerDiscardEnable = VK_TRUE;
    // Taken while the write mask is still 0x7. Setting the mask back to 0xF below must not change
    // it, which shows that the blend state is left out.
    const std::vector<uint8_t> discard = key();
    EXPECT_NE(discard, base);
    attachment.colorWriteMask = 0xF;
    EXPECT_EQ(key(), discard);
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    info.pMultisampleState = &multisample;
    EXPECT_EQ(key(), discard);
    info.pColorBlendState = nullptr;
    info.pMultisampleState = nullptr;
    EXPECT_EQ(key(), discard);
    // The blend state must be back and discard off before the next comparisons, or they would
    // differ from the base for the wrong reason.
    info.pColorBlendState = &blend;
    raster.rasterizerDiscardEnable = VK_FALSE;
    // Entry points and stages are part of it; the blend constants are not.
    stages[1].pName = "other";
    EXPECT_NE(key(), base);
    stages[1].pName = "main";
    blend.blendConstants[0] = 1.0f;
    EXPECT_EQ(key(), base);
}

// Follows the merge through the reference counts: a key new to the target adds a reference to the
// source's state and makes no copy, while a key already there leaves both states as they were.
TEST_F(PipelineCacheTest, MergingAddsMissingKeysAndSharesTheirStates) {
    const VkShaderModule m = Module({0x07230203, 9});
    PIPELINE_CACHE* dst = Cache();
    PIPELINE_CACHE* src = Cache();
    SHADER_STATE* a = Complete(dst, Compute(m, "a"));
    SHADER_STATE* srcA = Complete(src, Compute(m, "a"));
    SHADER_STATE* b = Complete(src, Compute(m, "b"));
    SHADER_STATE* pending = Find(src, Compute(m, "p"));
    const VkPipelineCache srcHandle = VeskToHandle<VkPipelineCache>(src);
    ASSERT_EQ(vkMergePipelineCaches(Device(), VeskToHandle<VkPipelineCache>(dst), 1, &srcHandle), VK_SUCCESS);
    EXPECT_EQ(Count(dst), 2u);  // b joins; a stays dst's own; the pending state stays behind
    // Each table keeps its own state for "a", so both counts stay at table plus test.
    EXPECT_EQ(a->ui32RefCount, 2u);
    EXPECT_EQ(srcA->ui32RefCount, 2u);
    EXPECT_EQ(b->ui32RefCount, 3u);  // src's entry, dst's entry, this test
    // Again: every key is there already, nothing changes.
    ASSERT_EQ(vkMergePipelineCaches(Device(), VeskToHandle<VkPipelineCache>(dst), 1, &srcHandle), VK_SUCCESS);
    EXPECT_EQ(Count(dst), 2u);
    EXPECT_EQ(b->ui32RefCount, 3u);
    SHADER_STATE* hit = Find(dst, Compute(m, "b"));
    // The lookup in dst returns the very state that src made and adds a reference. That is why the
    // release loop below lists it twice, as b and as hit.
    EXPECT_EQ(hit, b);
    Fill(pending);
    PublishShaderState(pending);
    for (SHADER_STATE* s : {a, srcA, b, hit, pending}) Release(s);
}

// A second thread asks for a key whose compile is given up. It may reach the table before or after
// the entry leaves, and both outcomes are accepted: null if it was waiting, or a new pending state
// if it came later.
TEST_F(PipelineCacheTest, AFailedCompileReleasesItsWaitersAndIsCompiledAgainLater) {
    const VkShaderModule m = Module({0x07230203, 4});
    PIPELINE_CACHE* c = Cache();
    const VkComputePipelineCreateInfo info = Compute(m, "main");
    SHADER_STATE* s = FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
    ASSERT_TRUE(s->bCompilePending);
    std::atomic<bool> started{false};
    SHADER_STATE* waited = s;
    // The thread writes waited, so the test reads it only after the join. The started flag shows
    // that the thread runs, not that it is already waiting.
    std::thread waiter([&] {
        started = true;
        waited = FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
    });
    while (!started) std::this_thread::yield();
    // Whether or not the waiter got to the table first, it must not come back with this state.
    AbandonShaderState(c, s);
    Release(s);
    waiter.join();
    if (waited) {
        // The waiter came after the entry left: it holds a fresh pending state of its own.
        EXPECT_NE(waited, s);
        EXPECT_TRUE(waited->bCompilePending);
        AbandonShaderState(c, waited);
        Release(waited);
    }
    // Both abandoned entries have left the table, so the next lookup is a miss and hands out the
    // compile again.
    EXPECT_EQ(Count(c), 0u);
    SHADER_STATE* again = FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->bCompilePending);
    Fill(again);
    PublishShaderState(again);
    Release(again);
}

// Lets 8 threads make 20 lookups each over 3 keys, 160 in all, and counts how often a caller is
// told to compile. The table keeps a reference to each state, so releases between rounds do not
// bring a key back to a miss.
TEST_F(PipelineCacheTest, EightThreadsCompileEachDistinctShaderOnce) {
    const VkShaderModule m = Module({0x07230203, 4});
    PIPELINE_CACHE* c = Cache();
    constexpr int kKeys = 3;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    const char* names[kKeys] = {"k0", "k1", "k2"};
    std::atomic<int> compiles[kKeys] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Spreads the threads so that they meet on the same keys: in round 0, threads 0, 3
                // and 6 ask for k0, threads 1, 4 and 7 for k1, and threads 2 and 5 for k2. Each
                // thread moves on to the next key every round.
                const int k = (t + r) % kKeys;
                const VkComputePipelineCreateInfo info = Compute(m, names[k]);
                SHADER_STATE* s = FindOrCreateHashTableEntry(c, &info, PIPELINE_KEY_TYPE_COMPUTE);
                ASSERT_NE(s, nullptr);
                if (s->bCompilePending) {
                    ++compiles[k];
                    // Lengthens the time the state is pending, which gives other threads a chance
                    // to find it so and wait.
                    std::this_thread::yield();
                    // Has to be written before the publish, because waiting threads read it as
                    // soon as their lookup returns; the check below fails if one gets the state
                    // too early.
                    s->aui32WorkGroupSize[0] = 100 + k;
                    PublishShaderState(s);
                }
                EXPECT_EQ(s->aui32WorkGroupSize[0], 100u + k);
                Release(s);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(compiles[k], 1) << k;
    EXPECT_EQ(Count(c), static_cast<uint32_t>(kKeys));
}

}  // namespace
