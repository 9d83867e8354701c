// Descriptor pools and sets: pool sizes, the entry allocator, set memory in device blocks, and
// the words each descriptor type leaves in device memory, read back as the GPU reads them.
#include <cstring>

#include "core/buffer.h"
#include "core/compute.h"
#include "core/image.h"
#include "cs_walker.h"
#include "descriptor_fixture.h"

namespace {

// Shorthands for the stage masks of the bindings. A layout keeps one memory range per stage in
// asStageMemory, and the tests index it as 0 for vertex, 1 for fragment and 2 for compute.
constexpr VkShaderStageFlags kV = VK_SHADER_STAGE_VERTEX_BIT;
constexpr VkShaderStageFlags kF = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kC = VK_SHADER_STAGE_COMPUTE_BIT;

// Adds hand-filled objects and one-call update wrappers to the base fixture. The images, views and
// buffers are structs with chosen field values rather than results of Vulkan create calls, so a
// test can predict the words that a write derives from them. Updates still go through
// vkUpdateDescriptorSets, and Words reads the result back.
class SetTest : public DescriptorTest {
protected:
    // The objects are freed through the device's allocation context, so this has to happen before
    // the base teardown, while device_ is still there to use.
    void TearDown() override {
        for (OBJECT* o : handMade_) VeskFree(&device_->sAllocationContext, o);
        DescriptorTest::TearDown();
    }
    // Ownership stays with the fixture: the pointer is recorded for TearDown, so a test must not
    // free it as well. T has to be an object type, since the list keeps it as an OBJECT pointer.
    template <typename T>
    T* HandMade(OBJECT_TYPE eType) {
        T* p = Create<T>(eType);
        handMade_.push_back(reinterpret_cast<OBJECT*>(p));
        return p;
    }
    // An image view whose words are distinct: texture words 0x7E0n, cube storage 0xC0n,
    // storage 0x5A0n; of an image of the given sample count.
    IMAGE_VIEW* View(VkSampleCountFlagBits eSamples = VK_SAMPLE_COUNT_1_BIT) {
        auto* image = HandMade<IMAGE>(OBJECT_TYPE_IMAGE);
        image->sInfo.samples = eSamples;
        auto* v = HandMade<IMAGE_VIEW>(OBJECT_TYPE_IMAGE_VIEW);
        v->psImage = image;
        for (uint32_t i = 0; i < 4; ++i) {
            v->aui32TexState[i] = 0x7E00 + i;
            v->aui32CubeStorageTexState[i] = 0xC00 + i;
            v->aui32StorageTexState[i] = 0x5A00 + i;
        }
        // These fields supply the secondary words. The address needs more than 32 bits, so it
        // splits into 0x345678AB and 0x12, and a lost high half would show. The stride is six
        // times 4096 so that a cube array view can be seen dividing it by its faces.
        v->ui64FirstLayerAddr = 0x12345678ABull;
        v->ui32LayerStride = 6 * 4096;
        v->ui32MaxLayer = 2;
        v->ui32Width = 64;
        v->ui32Height = 32;
        v->ui32Depth = 1;
        return v;
    }
    // The address is just a number that ends up in descriptor words and buffer records; these
    // tests never read through it. That is why values such as 0x8000 will do.
    BUFFER* Buffer(uint64_t addr, uint64_t size) {
        auto* b = HandMade<BUFFER>(OBJECT_TYPE_BUFFER);
        b->sObject.sVirtAddr.uiAddr = addr;
        b->sObject.uiSize = size;
        return b;
    }
    // Issues one update with one write. The descriptor type decides which of the three arrays is
    // meant, so callers pass null for the others.
    void Write(DESCRIPTOR_SET* set, uint32_t binding, uint32_t element, VkDescriptorType type, uint32_t count,
               const VkDescriptorImageInfo* images, const VkDescriptorBufferInfo* buffers = nullptr,
               const VkBufferView* views = nullptr) {
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, VeskToHandle<VkDescriptorSet>(set),
                               binding, element, count, type, images, buffers, views};
        vkUpdateDescriptorSets(Device(), 1, &w, 0, nullptr);
    }
    void Copy(DESCRIPTOR_SET* src, uint32_t srcBinding, uint32_t srcElement, DESCRIPTOR_SET* dst,
              uint32_t dstBinding, uint32_t dstElement, uint32_t count) {
        VkCopyDescriptorSet c{VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET, nullptr, VeskToHandle<VkDescriptorSet>(src),
                              srcBinding, srcElement, VeskToHandle<VkDescriptorSet>(dst), dstBinding, dstElement,
                              count};
        vkUpdateDescriptorSets(Device(), 0, nullptr, 1, &c);
    }
    // Offset and count are in dwords from the start of the set. The words are returned as a copy,
    // so a snapshot taken before an update stays unchanged when set memory is written later.
    std::vector<uint32_t> Words(DESCRIPTOR_SET* set, uint32_t first, uint32_t count) {
        const uint32_t* p = GpuView(set) + first;
        return std::vector<uint32_t>(p, p + count);
    }
    // Expects success even when the list holds null pointers, which a test passes on purpose.
    void Free(DESCRIPTOR_POOL* pool, const std::vector<DESCRIPTOR_SET*>& sets) {
        std::vector<VkDescriptorSet> h;
        for (DESCRIPTOR_SET* s : sets) h.push_back(VeskToHandle<VkDescriptorSet>(s));
        EXPECT_EQ(vkFreeDescriptorSets(Device(), VeskToHandle<VkDescriptorPool>(pool),
                                       static_cast<uint32_t>(h.size()), h.data()),
                  VK_SUCCESS);
    }

    // Objects owned by the fixture, in order of creation; TearDown frees them.
    std::vector<OBJECT*> handMade_;
};

using W = std::vector<uint32_t>;

// ---- Pools and the entry allocator -----------------------------------------------------------

TEST_F(SetTest, PoolSizeInDwords) {
    // The totals are three times the dwords of the listed descriptors, one share for each of three
    // stages. A combined image sampler counts 8 + 8 dwords, giving 48; two samplers count 2 * 4
    // and a storage image 4 + 8, giving 60. In the last case 0x40000000 times a multiple of four
    // is 0 in 32 bits, so a wrapped product would pass for an empty pool.
    const struct {
        std::vector<VkDescriptorPoolSize> sizes;
        uint32_t uDwords;
    } cases[] = {
        {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}}, 96},
        {{{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, 48},
        {{{VK_DESCRIPTOR_TYPE_SAMPLER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}}, 3 * (8 + 12)},
        {{}, 0},
        {{{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 0x40000000u}}, 0xFFFFFFFFu},  // saturates, never wraps
    };
    for (const auto& c : cases) EXPECT_EQ(MakePool(c.sizes)->uPoolSizeInDwords, c.uDwords);
}

// Drains the allocator completely, since both the ascending order and the exhausted result depend
// on every entry having been handed out once. Get returns 0 on success, -2 when no entry is left
// and -1 when host memory fails.
TEST_F(SetTest, EntryAllocatorHandsOutLowestFreeAndRunsOut) {
    ENTRY_ALLOCATOR a{};
    ALLOCATION_CONTEXT context{nullptr, nullptr, &alloc_.callbacks, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    EntryAllocatorInit(&a, &context);
    uint32_t e = 0;
    for (uint32_t i = 0; i < ENTRY_ALLOCATOR_ENTRIES; ++i) {
        ASSERT_EQ(EntryAllocatorGet(&a, &e), 0);
        ASSERT_EQ(e, i);
    }
    EXPECT_EQ(a.uGroupCount, 64u);
    EXPECT_EQ(EntryAllocatorGet(&a, &e), -2);
    // Two entries far apart are released, and the lower one must come back first. 70000 does not
    // fit in 16 bits: cut to that width it would turn into 4464.
    EntryAllocatorRelease(&a, 4097);
    EntryAllocatorRelease(&a, 70000);
    EXPECT_EQ(EntryAllocatorGet(&a, &e), 0);
    EXPECT_EQ(e, 4097u);
    EXPECT_EQ(EntryAllocatorGet(&a, &e), 0);
    EXPECT_EQ(e, 70000u);
    // Reset frees all entries at once, without a release for each, so the next one handed out is 0
    // again.
    EntryAllocatorReset(&a);
    EXPECT_EQ(EntryAllocatorGet(&a, &e), 0);
    EXPECT_EQ(e, 0u);
    EntryAllocatorDeinit(&a);

    // The allocator can be initialised again after Deinit. When the second array of a group cannot
    // be allocated, the group must not be counted, or later calls would use a half-made one.
    EntryAllocatorInit(&a, &context);
    alloc_.failIn = 2;  // the second array of the first group
    EXPECT_EQ(EntryAllocatorGet(&a, &e), -1);
    EXPECT_EQ(a.uGroupCount, 0u);
    EntryAllocatorDeinit(&a);
}

TEST_F(SetTest, BlocksAreSizedByThePoolAndReusedAfterReset) {
    // Four uniform buffers give 96 dwords, hence one block of 384 bytes. Each set takes 8 dwords,
    // or 32 bytes, so two sets use 64 bytes and the second starts at offset 32.
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV)});
    ASSERT_EQ(l->uTotalSize, 8u);  // vertex primary 2, secondary at 4 size 1, empty stages from 8
    std::vector<DESCRIPTOR_SET*> sets;
    ASSERT_EQ(Allocate(pool, {l, l}, &sets), VK_SUCCESS);
    EXPECT_EQ(pool->ui16BlockCount, 1u);
    EXPECT_EQ(pool->psBlocks[0].uSize, 384u);
    EXPECT_EQ(pool->psBlocks[0].uUsed, 64u);
    EXPECT_EQ(sets[0]->uSlot, 0u);
    EXPECT_EQ(sets[1]->uSlot, 1u);
    EXPECT_EQ(pool->psSlots[1].ui16Offset, 32u);
    EXPECT_EQ(pool->psSetList, sets[1]);  // newest first
    EXPECT_EQ(sets[1]->psNext, sets[0]);

    // Freed: the same number again, but new memory.
    Free(pool, {sets[0]});
    // Slot numbers and set memory are recycled differently. The lowest free number, 0, is taken
    // again at once, but memory is handed out from the block's used mark, which stands at 64 after
    // two sets; the freed bytes at offset 0 stay unused until the pool is reset.
    DESCRIPTOR_SET* again = AllocateOne(pool, l);
    EXPECT_EQ(again->uSlot, 0u);
    EXPECT_EQ(pool->psSlots[0].ui16Offset, 64u);
    EXPECT_EQ(pool->psSetList, again);

    // A reset empties the set list and rewinds the block without giving it up: the next set is at
    // offset 0 of block 0 and the block count is still 1. The earlier set pointers must not be
    // used from here on.
    EXPECT_EQ(vkResetDescriptorPool(Device(), VeskToHandle<VkDescriptorPool>(pool), 0), VK_SUCCESS);
    EXPECT_EQ(pool->psSetList, nullptr);
    DESCRIPTOR_SET* first = AllocateOne(pool, l);
    EXPECT_EQ(first->uSlot, 0u);
    EXPECT_EQ(pool->psSlots[0].ui16Block, 0u);
    EXPECT_EQ(pool->psSlots[0].ui16Offset, 0u);
    EXPECT_EQ(pool->ui16BlockCount, 1u);
}

TEST_F(SetTest, FullBlocksGrowNewOnesAndLargeSetsGetABlockTheirSize) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}});  // 24 dwords: 96-byte blocks
    SET_LAYOUT* small = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV)});  // 32 bytes: three to a block
    std::vector<DESCRIPTOR_SET*> sets;
    // Three sets of 32 bytes fill the first 96-byte block, so sets 3 and 4 go to a second one, and
    // slot 4 must name block 1.
    ASSERT_EQ(Allocate(pool, std::vector<SET_LAYOUT*>(5, small), &sets), VK_SUCCESS);
    EXPECT_EQ(pool->ui16BlockCount, 2u);
    EXPECT_EQ(pool->psSlots[4].ui16Block, 1u);
    // A set larger than the pool's block size would run past its block: it gets a block of its own.
    SET_LAYOUT* big = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8, kF)});
    DESCRIPTOR_SET* set = AllocateOne(pool, big);
    // Eight sampled images need at least 8 * (4 + 8) = 96 dwords, or 384 bytes, against the pool's
    // 96-byte blocks. Used equals size, so nothing else can be placed in this block.
    const DESCRIPTOR_POOL_BLOCK& block = pool->psBlocks[pool->psSlots[set->uSlot].ui16Block];
    EXPECT_EQ(block.uSize, big->uTotalSize * 4);
    EXPECT_EQ(block.uUsed, big->uTotalSize * 4);
}

TEST_F(SetTest, PoolRunsOutOfSetNumbers) {
    // The descriptor count is chosen so large that set numbers, not pool size, are the limit. The
    // sets are allocated 4096 to a call. With 16 bytes a set, the block count checked below also
    // shows that the size of a block is capped at DESCRIPTOR_POOL_BLOCK_BYTES.
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLER, 100000}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});  // 16 bytes
    const std::vector<SET_LAYOUT*> layouts(4096, l);
    std::vector<DESCRIPTOR_SET*> sets;
    for (uint32_t i = 0; i < ENTRY_ALLOCATOR_ENTRIES / 4096; ++i) ASSERT_EQ(Allocate(pool, layouts, &sets), VK_SUCCESS);
    EXPECT_EQ(sets.back()->uSlot, ENTRY_ALLOCATOR_ENTRIES - 1);
    EXPECT_EQ(pool->ui16BlockCount, ENTRY_ALLOCATOR_ENTRIES * 16 / DESCRIPTOR_POOL_BLOCK_BYTES);
    // With every number taken, one more set fails as out of device memory, although host and
    // device allocations would still work.
    EXPECT_EQ(Allocate(pool, {l}, &sets), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // Takes the third newest set, so that freeing it has to unlink it from inside the list rather
    // than at its head. Its number is then the sole free one, which the next allocation must
    // return.
    DESCRIPTOR_SET* freed = pool->psSetList->psNext->psNext;
    const uint32_t uSlot = freed->uSlot;
    Free(pool, {freed});
    DESCRIPTOR_SET* again = AllocateOne(pool, l);
    EXPECT_EQ(again->uSlot, uSlot);
    // The device address a draw names for a set, in the first block, the last and a slot taken
    // again, is where the set's words are.
    DESCRIPTOR_SET* first = pool->psSetList;
    while (first->psNext) first = first->psNext;
    for (DESCRIPTOR_SET* set : {first, pool->psSetList->psNext, again}) {
        // The word is written through the CPU pointer and read through the device address, so it
        // matches only if both lead to the same memory. Adding the slot number makes the value
        // different for each set.
        DescriptorSetMemory(set)[0] = 0x5E700000u + set->uSlot;
        EXPECT_EQ(CsReadWords(GetDescriptorSetDeviceAddress(set), 1), std::vector<uint32_t>{0x5E700000u + set->uSlot});
    }
}

TEST_F(SetTest, EmptyPoolsAndEmptyLayouts) {
    DESCRIPTOR_POOL* pool = MakePool({});
    SET_LAYOUT* empty = MakeSetLayout({});
    DESCRIPTOR_SET* set = AllocateOne(pool, empty);
    // A layout without bindings needs no slot, memory or device address, so such a set can be made
    // even from a pool of size zero. It is still linked into the pool's list and can be freed like
    // others.
    EXPECT_EQ(set->uSlot, DESCRIPTOR_SET_NO_SLOT);
    EXPECT_EQ(DescriptorSetMemory(set), nullptr);
    EXPECT_EQ(GetDescriptorSetDeviceAddress(set), 0u);
    EXPECT_EQ(set->psLayout, empty);
    EXPECT_EQ(set->psPool, pool);
    // A pool without sizes has no set numbers for layouts with bindings.
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    std::vector<DESCRIPTOR_SET*> sets;
    // The empty layout succeeds and the second one fails, so the call has to undo a set it already
    // made. The list must again start at the set from before the call.
    EXPECT_EQ(Allocate(pool, {empty, l}, &sets), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The set made before the failure is given back and no handle is left set.
    EXPECT_EQ(sets, (std::vector<DESCRIPTOR_SET*>{nullptr, nullptr}));
    EXPECT_EQ(pool->psSetList, set);
    EXPECT_EQ(set->psNext, nullptr);
    // Null handles are skipped.
    Free(pool, {nullptr, set, nullptr});
}

// Fails each step of one allocation in turn, in the order in which the steps run. failIn counts
// host allocations from where it is set, so 1 hits the set object and 4 the slot array, after the
// two arrays of the entry allocator.
TEST_F(SetTest, AllocationFailuresGiveBackTheEntry) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLER, 4}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    std::vector<DESCRIPTOR_SET*> sets;
    alloc_.failIn = 1;  // the set object
    EXPECT_EQ(Allocate(pool, {l}, &sets), VK_ERROR_OUT_OF_HOST_MEMORY);
    alloc_.failIn = 4;  // set, entry masks, entry words, then the slot array
    EXPECT_EQ(Allocate(pool, {l}, &sets), VK_ERROR_OUT_OF_HOST_MEMORY);
    // The two service calls map to different results: failing to get device memory is reported as
    // out of device memory, failing to map it for the CPU as out of host memory.
    SvcTestFailCall("LMCSRVSubAllocDeviceMemMIW", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(Allocate(pool, {l}, &sets), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    SvcTestFailCall("LMCSRVAcquireCPUMappingMIW", 1, LMCSRV_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(Allocate(pool, {l}, &sets), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(pool->psSetList, nullptr);
    // Slot 0 shows that none of the four failed attempts kept an entry; a single lost one would
    // make this 1.
    EXPECT_EQ(AllocateOne(pool, l)->uSlot, 0u);
}

TEST_F(SetTest, AFailedCallGivesBackTheSetsItMade) {
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    // Fail each host allocation of a three-set call in turn: every failure leaves no set and no
    // handle behind, whichever set it hit.
    int failures = 0;
    for (int failIn = 1; failIn <= 16; ++failIn) {
        SCOPED_TRACE(failIn);
        DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLER, 4}});
        std::vector<DESCRIPTOR_SET*> sets;
        // Armed after MakePool, so that the count covers the allocations of the three-set call
        // alone. It is cleared right after the call, because with a high count the call succeeds
        // and the remainder would otherwise hit a later allocation.
        alloc_.failIn = failIn;
        const VkResult r = Allocate(pool, {l, l, l}, &sets);
        alloc_.failIn = 0;
        if (r == VK_SUCCESS) {
            Free(pool, sets);
            continue;
        }
        ++failures;
        EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(sets, std::vector<DESCRIPTOR_SET*>(3, nullptr));
        EXPECT_EQ(pool->psSetList, nullptr);  // (the pool's own blocks stay; teardown checks no leak)
        EXPECT_EQ(AllocateOne(pool, l)->uSlot, 0u);  // set numbers were given back too
    }
    EXPECT_GE(failures, 3);  // at least one failure for each of the three sets
}

// ---- Descriptor words --------------------------------------------------------------------------

TEST_F(SetTest, SamplerAndImmutableSamplerWords) {
    VkSamplerCreateInfo info = SamplerInfo();
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    info.compareEnable = VK_TRUE;
    info.compareOp = VK_COMPARE_OP_LESS;
    SAMPLER* immutable = MakeSampler(info);
    VkSampler hImmutable = VeskToHandle<VkSampler>(immutable);
    SAMPLER* other = MakeSampler(SamplerInfo());
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kF, &hImmutable)});
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    // The fragment words begin with the sampler of binding 0, four dwords, followed by the
    // combined descriptor, four for the image and four for its sampler. The immutable sampler half
    // is therefore at P + 4 + 4.
    const uint32_t P = l->asStageMemory[1].uPrimaryStart;
    const W kImmutable = {immutable->aui32Words[0], immutable->aui32Words[1], VK_COMPARE_OP_LESS, 0x80000000u};
    EXPECT_EQ(Words(set, P + 4 + 4, 4), kImmutable);  // the sampler half, written at allocation

    VkDescriptorImageInfo s{VeskToHandle<VkSampler>(other), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
    Write(set, 0, 0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, &s);
    EXPECT_EQ(Words(set, P, 4), (W{other->aui32Words[0], other->aui32Words[1], 0, 0}));

    // An image write keeps the immutable sampler half.
    IMAGE_VIEW* v = View();
    // The write names the other sampler on purpose: the binding has an immutable one, so the
    // sampler given here must be ignored and just the image half may change.
    VkDescriptorImageInfo ci{VeskToHandle<VkSampler>(other), VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL};
    Write(set, 1, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, &ci);
    EXPECT_EQ(Words(set, P + 4, 4), (W{0x7E00, 0x7E01, 0x7E02, 0x7E03}));
    EXPECT_EQ(Words(set, P + 8, 4), kImmutable);
    const uint32_t S = l->asStageMemory[1].uSecondaryStart;
    // The secondary words are the address, low half first, then layer stride, last layer, width,
    // height and depth. They start right at S, as the sampler in binding 0 has no secondary words.
    EXPECT_EQ(Words(set, S, 7), (W{0x345678AB, 0x12, 6 * 4096, 2, 64, 32, 1}));
}

TEST_F(SetTest, SampledImageAtArrayElementWritesOnlyItsStage) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}});
    // Binding 0 is visible to vertex and compute but not to fragment, so the fragment ranges begin
    // with binding 1 while the other stages have words of their own that the write could damage.
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV | kC),
                                   Binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4, kF)});
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    std::vector<uint32_t> before = Words(set, 0, l->uTotalSize);
    IMAGE_VIEW* v = View();
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL};
    Write(set, 1, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, &ii);
    std::vector<uint32_t> after = Words(set, 0, l->uTotalSize);
    // Element 2 lies two descriptors in, at 4 primary and 8 secondary dwords each, so at offsets 8
    // and 16. The secondary part is 8 dwords apart but only 7 are written; the eighth has to keep
    // its old value.
    const uint32_t P = l->asStageMemory[1].uPrimaryStart + 2 * 4;
    const uint32_t S = l->asStageMemory[1].uSecondaryStart + 2 * 8;
    for (uint32_t i = 0; i < l->uTotalSize; ++i) {
        const bool bWritten = (i >= P && i < P + 4) || (i >= S && i < S + 7);
        if (!bWritten) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    EXPECT_EQ(W(after.begin() + P, after.begin() + P + 4), (W{0x7E00, 0x7E01, 0x7E02, 0x7E03}));
    EXPECT_EQ(after[S + 6], 1u);
}

// Storage images take the sampled words with the storage bit (cube views their cube storage
// words); an input attachment takes the storage words and the device's sampler words, but for
// a multisampled view its sampled words, which carry the sample count.
TEST_F(SetTest, StorageImagesAndInputAttachments) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2, kC),
                                   Binding(1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, kC)});
    // Recognisable default sampler words, set before the writes that copy them into the input
    // attachment.
    device_->aui32DefaultSamplerWords[0] = 0x00000FFF;
    device_->aui32DefaultSamplerWords[1] = 0x00020000;
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    IMAGE_VIEW* plain = View();
    IMAGE_VIEW* cubeArray = View();
    cubeArray->bCube = 1;
    cubeArray->bCubeArray = 1;
    VkDescriptorImageInfo ii[2] = {{VK_NULL_HANDLE, VeskToHandle<VkImageView>(plain), VK_IMAGE_LAYOUT_GENERAL},
                                   {VK_NULL_HANDLE, VeskToHandle<VkImageView>(cubeArray), VK_IMAGE_LAYOUT_GENERAL}};
    // One write with a count of two fills both array elements, each from its own image info: the
    // plain view at P and the cube array view at P + 4.
    Write(set, 0, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2, ii);
    const uint32_t P = l->asStageMemory[2].uPrimaryStart;
    const uint32_t S = l->asStageMemory[2].uSecondaryStart;
    EXPECT_EQ(Words(set, P, 4), (W{0x7E00, 0x7E01, 0x7E02, 0x7E03 | 0x1000000}));
    EXPECT_EQ(Words(set, P + 4, 4), (W{0xC00, 0xC01, 0xC02, 0xC03 | 0x1000000}));
    EXPECT_EQ(Words(set, S + 2, 2), (W{6 * 4096, 2}));
    // A cube array is addressed by face when used as storage. The stride of 6 * 4096 for a cube
    // becomes 4096 for a face, and last cube 2 becomes last face 2 * 6 + 5 = 17.
    EXPECT_EQ(Words(set, S + 8 + 2, 2), (W{4096, 2 * 6 + 5}));

    // The input attachment has 8 primary dwords, of which a write sets 6. The other two are
    // remembered here and must survive both writes below.
    const uint32_t before[2] = {Words(set, P + 8 + 6, 1)[0], Words(set, P + 8 + 7, 1)[0]};
    Write(set, 1, 0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, ii);
    EXPECT_EQ(Words(set, P + 8, 6), (W{0x5A00, 0x5A01, 0x5A02, 0x5A03, 0xFFF, 0x20000}));
    EXPECT_EQ(Words(set, P + 8 + 6, 2), (W{before[0], before[1]}));  // P6-P7 left alone

    // The same binding is written again with a view of a 4-sample image. Its first four words must
    // now come from the sampled state, 0x7E0n, while the default sampler words stay as they were.
    const VkDescriptorImageInfo multisampled{VK_NULL_HANDLE, VeskToHandle<VkImageView>(View(VK_SAMPLE_COUNT_4_BIT)),
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    Write(set, 1, 0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, &multisampled);
    EXPECT_EQ(Words(set, P + 8, 6), (W{0x7E00, 0x7E01, 0x7E02, 0x7E03, 0xFFF, 0x20000}));
    EXPECT_EQ(Words(set, P + 8 + 6, 2), (W{before[0], before[1]}));
}

TEST_F(SetTest, TexelBuffersCountTheirTexels) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 4}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2, kF)});
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    auto* view = HandMade<BUFFER_VIEW>(OBJECT_TYPE_BUFFER_VIEW);
    view->eVLTPixFmt = VLT_PIXFMT_R8G8B8A8_UNORM;
    // 1000 bytes at 4 bytes a texel make 250 texels. The count is kept in the set's own record and
    // also written as the width in the secondary words, with a height of 1.
    view->ui64Range = 1000;
    for (uint32_t i = 0; i < 4; ++i) view->aui32TexState[i] = 0xB0 + i;
    VkBufferView h = VeskToHandle<VkBufferView>(view);
    Write(set, 1, 1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, nullptr, nullptr, &h);
    EXPECT_EQ(set->pui32TexelCounts[2], 250u);  // image index: binding 0 takes 0, this binding 1 and 2
    // Skips the sampled image of binding 0 and element 0 of this binding: 4 + 4 primary and 8 + 8
    // secondary dwords.
    const uint32_t P = l->asStageMemory[1].uPrimaryStart + 4 + 4;
    const uint32_t S = l->asStageMemory[1].uSecondaryStart + 8 + 8;
    EXPECT_EQ(Words(set, P, 4), (W{0xB0, 0xB1, 0xB2, 0xB3 | 0x1000000}));
    EXPECT_EQ(Words(set, S + 4, 2), (W{250, 1}));
}

TEST_F(SetTest, BufferRecordsAndWords) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 4}});
    // Runs with robust access off and on, using a new layout and set each time, as the feature
    // decides whether the buffer's size is written to set memory.
    for (VkBool32 bRobust : {VK_FALSE, VK_TRUE}) {
        device_->sPhysicalDeviceFeatures.robustBufferAccess = bRobust;
        SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kV),
                                       Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV)});
        DESCRIPTOR_SET* set = AllocateOne(pool, l);
        const std::vector<uint32_t> before = Words(set, 0, l->uTotalSize);
        BUFFER* b = Buffer(0xAB00001000ull, 1030);
        // The record takes the buffer address plus the offset, 0xAB00001000 + 16, and the given
        // range. A dynamic buffer lives in the record alone, because its final address depends on
        // an offset given at bind time.
        VkDescriptorBufferInfo dyn{VeskToHandle<VkBuffer>(b), 16, 64};
        Write(set, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, nullptr, &dyn);
        EXPECT_EQ(set->psBuffers[0].ui64Address, 0xAB00001010ull);
        EXPECT_EQ(set->psBuffers[0].ui64Range, 64u);
        EXPECT_EQ(Words(set, 0, l->uTotalSize), before);  // dynamic: no set memory
        // The rest of the buffer is 1030 - 4 = 1026 bytes, which is rounded down to 1024, a
        // multiple of four.
        VkDescriptorBufferInfo whole{VeskToHandle<VkBuffer>(b), 4, VK_WHOLE_SIZE};
        Write(set, 1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &whole);
        EXPECT_EQ(set->psBuffers[1].ui64Range, 1024u);
        EXPECT_EQ(Words(set, 0, 2), (W{0x00001004, 0xAB}));
        // The size goes in the secondary word when robust access is on; otherwise the word keeps
        // its old value. Index 4 is where the vertex secondary part starts, since the dynamic
        // binding takes no room before it.
        EXPECT_EQ(Words(set, l->asStageMemory[0].uSecondaryStart, 1)[0], bRobust ? 1024u : before[4]);
        // Here 1030 - 2048 would become a huge unsigned range, so the offset has to be compared
        // with the size before subtracting.
        VkDescriptorBufferInfo past{VeskToHandle<VkBuffer>(b), 2048, VK_WHOLE_SIZE};
        Write(set, 1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &past);
        EXPECT_EQ(set->psBuffers[1].ui64Range, 0u);  // offset past the end: empty, not wrapped
    }
}

TEST_F(SetTest, RecordsPastSixteenAreKeptWithTheirWords) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 20}, {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 20}});
    // Seventeen descriptors in each binding make index 16 the first one past sixteen. Buffers and
    // texel buffers are counted separately, so both records are at index 16 of their own arrays.
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 17, kC),
                                   Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 17, kC)});
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    BUFFER* b = Buffer(0x8000, 64);
    VkDescriptorBufferInfo bi{VeskToHandle<VkBuffer>(b), 0, 64};
    auto* view = HandMade<BUFFER_VIEW>(OBJECT_TYPE_BUFFER_VIEW);
    view->eVLTPixFmt = VLT_PIXFMT_R8G8B8A8_UNORM;
    view->ui64Range = 64;
    VkBufferView hv = VeskToHandle<VkBufferView>(view);
    CaptureLog();
    Write(set, 0, 16, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &bi);
    EXPECT_EQ(set->psBuffers[16].ui64Address, 0x8000u);
    EXPECT_EQ(set->psBuffers[16].ui64Range, 64u);
    EXPECT_EQ(Words(set, l->asStageMemory[2].uPrimaryStart + 16 * 2, 2), (W{0x8000, 0}));
    Write(set, 1, 16, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, nullptr, nullptr, &hv);
    EXPECT_EQ(set->pui32TexelCounts[16], 16u);
    EXPECT_TRUE(LogTexts().empty());
    // The 17 uniform buffers come first with one secondary dword each, then sixteen texel buffers
    // with 8 each. The view's 64 bytes make 16 texels.
    const uint32_t S = l->asStageMemory[2].uSecondaryStart + 17 * 1 + 16 * 8;
    EXPECT_EQ(Words(set, S + 4, 2), (W{16, 1}));
}

TEST_F(SetTest, BadWritesAreRefused) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF)});
    DESCRIPTOR_SET* set = AllocateOne(pool, l);
    const std::vector<uint32_t> before = Words(set, 0, l->uTotalSize);
    IMAGE_VIEW* v = View();
    VkDescriptorImageInfo ii[3] = {{VK_NULL_HANDLE, VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL},
                                   {VK_NULL_HANDLE, VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL},
                                   {VK_NULL_HANDLE, VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL}};
    CaptureLog();
    // Core Vulkan descriptor types end at 10, the input attachment, so 11 is the first value past
    // them.
    Write(set, 0, 0, static_cast<VkDescriptorType>(11), 1, ii);
    EXPECT_TRUE(Logged("Invalid descriptor type passed to vkUpdateDescriptors"));
    Write(set, 1, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, ii);  // 8+8 dwords into a buffer's 2+1
    EXPECT_TRUE(Logged("Descriptor type does not match the binding"));
    Write(set, 7, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, ii);
    EXPECT_TRUE(Logged("Binding out of range"));
    // Element 2 is one past the two of this binding and would fall into binding 1, a uniform
    // buffer. The comparison below covers this write and the three before it.
    Write(set, 0, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, ii);
    EXPECT_EQ(Words(set, 0, l->uTotalSize), before);
    // Elements that would run on into a binding of another type are refused, those within the
    // first binding too.
    Write(set, 0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3, ii);
    EXPECT_TRUE(Logged("Array elements past the binding"));
    EXPECT_EQ(Words(set, 0, l->uTotalSize), before);
}

TEST_F(SetTest, CopiesBetweenSparseLayouts) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 2}});
    // Binding numbers have gaps and differ between the two layouts, as do stages and neighbours,
    // so a copy has to look up both sides separately instead of reusing one offset. The samplers
    // around the target would show a copy that is misplaced or too long.
    SET_LAYOUT* a = MakeSetLayout({Binding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2, kF | kC),
                                   Binding(9, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, kC)});
    SET_LAYOUT* b = MakeSetLayout({Binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF),
                                   Binding(4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3, kF),
                                   Binding(6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, kV),
                                   Binding(8, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    DESCRIPTOR_SET* src = AllocateOne(pool, a);
    DESCRIPTOR_SET* dst = AllocateOne(pool, b);
    IMAGE_VIEW* v = View();
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, VeskToHandle<VkImageView>(v), VK_IMAGE_LAYOUT_GENERAL};
    Write(src, 3, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, &ii);
    BUFFER* buf = Buffer(0x4000, 256);
    VkDescriptorBufferInfo bi{VeskToHandle<VkBuffer>(buf), 0, 128};
    Write(src, 9, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, nullptr, &bi);
    const std::vector<uint32_t> before = Words(dst, 0, b->uTotalSize);

    // The image goes from element 1 of binding 3 to element 2 of binding 4, and the source's
    // compute words have no place in the fragment-only target. The buffer moves from a compute
    // binding to a vertex one.
    Copy(src, 3, 1, dst, 4, 2, 1);
    Copy(src, 9, 0, dst, 6, 0, 1);
    const DESCRIPTOR_MAPPING* m = DescriptorMappingFromBinding(b, 4);
    const uint32_t P = b->asStageMemory[1].uPrimaryStart + m->asStage[1].uPrimaryOffset + 2 * 4;
    const uint32_t S = b->asStageMemory[1].uSecondaryStart + m->asStage[1].uSecondaryOffset + 2 * 8;
    const std::vector<uint32_t> after = Words(dst, 0, b->uTotalSize);
    for (uint32_t i = 0; i < b->uTotalSize; ++i) {
        // A copy may change the whole secondary slot of 8 dwords, whereas the seven with a defined
        // value are compared below.
        if ((i >= P && i < P + 4) || (i >= S && i < S + 8)) continue;
        EXPECT_EQ(after[i], before[i]) << i;
    }
    EXPECT_EQ(W(after.begin() + P, after.begin() + P + 4), (W{0x7E00, 0x7E01, 0x7E02, 0x7E03}));
    EXPECT_EQ(W(after.begin() + S, after.begin() + S + 7), (W{0x345678AB, 0x12, 6 * 4096, 2, 64, 32, 1}));
    // The dynamic buffer travels in the set's buffer records.
    EXPECT_EQ(dst->psBuffers[0].ui64Address, 0x4000u);
    EXPECT_EQ(dst->psBuffers[0].ui64Range, 128u);

    CaptureLog();
    // A sampled image is copied onto a sampler. The types differ, so the copy is refused and the
    // target keeps the words from the copies above.
    Copy(src, 3, 0, dst, 1, 0, 1);
    EXPECT_TRUE(Logged("(psSrcMapping->eType==psDestMapping->eType) Mismatching descriptor types"));
    EXPECT_EQ(Words(dst, 0, b->uTotalSize), after);
}

// More buffer descriptors than sixteen (the device allows 256 uniform buffers per set): every
// element gets its record, and a copy reaches the last one.
TEST_F(SetTest, BufferRecordsFollowTheLayoutsBufferCount) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 80}, {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 80}});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 40, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 20, kF)});
    EXPECT_EQ(l->uBufferDescriptorCount, 40u);
    EXPECT_EQ(l->uImageDescriptorCount, 20u);
    DESCRIPTOR_SET* a = AllocateOne(pool, l);
    DESCRIPTOR_SET* b = AllocateOne(pool, l);
    BUFFER* buf = Buffer(0x8000, 4096);
    CaptureLog();
    for (uint32_t e = 0; e < 40; ++e) {
        // Each element gets its own offset, so the records must differ: element 39 ends up at
        // 0x8000 + 624. A record stored at a wrong index would show as a wrong address.
        VkDescriptorBufferInfo bi{VeskToHandle<VkBuffer>(buf), 16 * e, 16};
        Write(a, 0, e, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &bi);
    }
    auto* view = HandMade<BUFFER_VIEW>(OBJECT_TYPE_BUFFER_VIEW);
    view->eVLTPixFmt = VLT_PIXFMT_R8G8B8A8_UNORM;
    view->ui64Range = 400;
    VkBufferView h = VeskToHandle<VkBufferView>(view);
    Write(a, 1, 19, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, nullptr, nullptr, &h);
    EXPECT_TRUE(LogTexts().empty());
    for (uint32_t e = 0; e < 40; ++e) {
        EXPECT_EQ(a->psBuffers[e].ui64Address, 0x8000u + 16 * e) << e;
        EXPECT_EQ(a->psBuffers[e].ui64Range, 16u) << e;
    }
    EXPECT_EQ(a->pui32TexelCounts[19], 100u);
    // Copies elements 30 to 39. Element 39 proves that the copy reaches the last record, and
    // element 29, still zero in the target, that it does not start too early.
    Copy(a, 0, 30, b, 0, 30, 10);
    Copy(a, 1, 19, b, 1, 19, 1);
    EXPECT_EQ(b->psBuffers[39].ui64Address, 0x8000u + 16 * 39);
    EXPECT_EQ(b->psBuffers[29].ui64Address, 0u);
    EXPECT_EQ(b->pui32TexelCounts[19], 100u);
}

// A binding whose type the layout does not know (a newer Vulkan type): copies and writes to it are
// refused before anything reads the type table with it.
TEST_F(SetTest, BindingsOfAnUnknownTypeAreRefusedInCopiesAndWrites) {
    DESCRIPTOR_POOL* pool = MakePool({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}});
    CaptureLog();
    SET_LAYOUT* l = MakeSetLayout({Binding(0, static_cast<VkDescriptorType>(1000138000), 4, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF)});
    DESCRIPTOR_SET* a = AllocateOne(pool, l);
    DESCRIPTOR_SET* b = AllocateOne(pool, l);
    const std::vector<uint32_t> before = Words(b, 0, l->uTotalSize);
    // Both sides have the same unknown type, so comparing the types with each other would not stop
    // this copy; the type itself has to be checked.
    Copy(a, 0, 0, b, 0, 0, 4);
    EXPECT_TRUE(Logged("Descriptor copy between bindings of an invalid type"));
    BUFFER* buf = Buffer(0x8000, 4096);
    VkDescriptorBufferInfo bi{VeskToHandle<VkBuffer>(buf), 0, 16};
    // The type in the write is a valid one here. It is the type of the binding that is unknown,
    // and the refusal must come from there.
    Write(b, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &bi);
    EXPECT_TRUE(Logged("Descriptor write to a binding of an invalid type"));
    EXPECT_EQ(Words(b, 0, l->uTotalSize), before);
}

}  // namespace
