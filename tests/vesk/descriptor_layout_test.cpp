// Set layouts (binding maps, per-stage memory plans, dynamic descriptors, immutable samplers) and
// pipeline layouts (push constants, per-stage set bases, constant-register entries).
#include "descriptor_fixture.h"
#include "log_calls.h"

namespace {

using LayoutTest = DescriptorTest;

// The per-stage arrays checked below are indexed 0 for vertex, 1 for fragment and 2 for compute,
// which differs from the values of these Vulkan bits.
constexpr VkShaderStageFlags kV = VK_SHADER_STAGE_VERTEX_BIT;
constexpr VkShaderStageFlags kF = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kC = VK_SHADER_STAGE_COMPUTE_BIT;

// Several Vulkan types share a driver type: a uniform texel buffer is handled as a sampled image
// (0), and an input attachment as a combined image sampler (3). The value 11 lies just past the
// core enumerants, so it must map to the invalid type and not to a neighbour's.
TEST_F(LayoutTest, DriverTypeTable) {
    const struct {
        VkDescriptorType eVk;
        uint32_t uDriver;
    } rows[] = {{VK_DESCRIPTOR_TYPE_SAMPLER, 2},        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3},
                {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 0},  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 0}, {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1},
                {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 6},
                {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 5}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 7},
                {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 3}, {static_cast<VkDescriptorType>(11), DESCRIPTOR_TYPE_INVALID}};
    for (const auto& r : rows) EXPECT_EQ(DescriptorTypeFromVk(r.eVk), r.uDriver) << r.eVk;
    // Columns are primary dwords, secondary dwords and primary alignment, with one row per driver
    // type. A combined image sampler's 8 primary dwords are the image's 4 plus the sampler's 4,
    // and a plain sampler has no secondary part.
    const uint32_t kSizes[8][3] = {{4, 8, 4}, {4, 8, 4}, {4, 0, 4}, {8, 8, 4},
                                   {2, 1, 2}, {2, 1, 2}, {2, 1, 2}, {2, 1, 2}};
    const char* kTexts[8] = {"IMAGE", "IMAGE_STORAGE", "SAMPLER", "IMAGE_SAMPLER",
                             "BUFFER", "DYNAMIC_BUFFER", "SSBO", "DYNAMIC_SSBO"};
    for (uint32_t t = 0; t < 8; ++t) {
        EXPECT_STREQ(g_asDescriptorTypeInfo[t].pszText, kTexts[t]);
        EXPECT_EQ(g_asDescriptorTypeInfo[t].ui32PrimaryDwords, kSizes[t][0]);
        EXPECT_EQ(g_asDescriptorTypeInfo[t].ui32SecondaryDwords, kSizes[t][1]);
        EXPECT_EQ(g_asDescriptorTypeInfo[t].ui32PrimaryAlign, kSizes[t][2]);
        EXPECT_EQ(DescriptorTypeIsDynamic(t), t == 5 || t == 7);
    }
}

// Bindings are sorted by number before they are stored. Numbers 0, 1, 2 without a gap index the
// mappings directly, so no lookup array is made; 0, 2, 5 need one that lists the binding number
// held at each position.
TEST_F(LayoutTest, BindingMapsDenseAndSparse) {
    SET_LAYOUT* dense = MakeSetLayout({Binding(2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF),
                                       Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF),
                                       Binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kF)});
    EXPECT_EQ(dense->pui32SparseDescriptorMapping, nullptr);
    EXPECT_EQ(dense->psDescriptorMappings[0].eType, DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(dense->psDescriptorMappings[2].eType, DESCRIPTOR_TYPE_SAMPLER);
    EXPECT_EQ(DescriptorMappingFromBinding(dense, 1), &dense->psDescriptorMappings[1]);

    SET_LAYOUT* sparse = MakeSetLayout({Binding(5, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF),
                                        Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF),
                                        Binding(2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    ASSERT_NE(sparse->pui32SparseDescriptorMapping, nullptr);
    EXPECT_EQ(sparse->pui32SparseDescriptorMapping[0], 0u);
    EXPECT_EQ(sparse->pui32SparseDescriptorMapping[1], 2u);
    EXPECT_EQ(sparse->pui32SparseDescriptorMapping[2], 5u);
    // Binding 2 is found at position 1 of the sorted list {0, 2, 5}, so the result is the second
    // mapping and not the one at index 2.
    EXPECT_EQ(DescriptorMappingFromBinding(sparse, 2), &sparse->psDescriptorMappings[1]);
    EXPECT_EQ(DescriptorMappingFromBinding(sparse, 5), &sparse->psDescriptorMappings[2]);
    EXPECT_EQ(DescriptorMappingFromBinding(sparse, 0), &sparse->psDescriptorMappings[0]);

    // Capture starts only here, after the successful lookups, so the messages found below come
    // from the two failing ones.
    CaptureLog();
    EXPECT_EQ(DescriptorMappingFromBinding(sparse, 3), nullptr);
    EXPECT_TRUE(Logged("Binding not found"));
    // Past the end of a dense layout: refused, not read past the array.
    EXPECT_EQ(DescriptorMappingFromBinding(dense, 3), nullptr);
    EXPECT_TRUE(Logged("(binding < psLayout->uDescriptorMappingCount) Binding out of range"));
}

// 0x80000000 is negative when read as a signed number, so a signed comparison would sort it before
// 1 and break the ascending order the binding maps rely on.
TEST_F(LayoutTest, CompareBindingsIsUnsigned) {
    VkDescriptorSetLayoutBinding a{1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, 0, nullptr};
    VkDescriptorSetLayoutBinding b{0x80000000u, VK_DESCRIPTOR_TYPE_SAMPLER, 1, 0, nullptr};
    EXPECT_EQ(CompareDescriptorBindings(&a, &b), -1);
    EXPECT_EQ(CompareDescriptorBindings(&b, &a), 1);
    EXPECT_EQ(CompareDescriptorBindings(&a, &a), 0);
}

// Vertex holds 2 primary dwords at 0, and its secondary part starts at the next multiple of 4, so
// it covers 4 to 5. Fragment starts at 8: the uniform buffer takes 2 dwords, the combined sampler
// aligns to 4 and takes 8, giving 12. Its secondary part is then at 20 with 1 + 8 = 9 dwords,
// ending at 29, which rounds up to 32. Compute has no bindings and gets an empty range there.
TEST_F(LayoutTest, MemoryPlanOfUniformBufferAndCombinedImageSampler) {
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV | kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kF)});
    // Columns follow the checks below: primary start, primary size, dynamic size, secondary start,
    // secondary size.
    const uint32_t kExpected[3][5] = {{0, 2, 0, 4, 1}, {8, 12, 0, 20, 9}, {32, 0, 0, 32, 0}};
    for (uint32_t s = 0; s < 3; ++s) {
        const SET_LAYOUT_STAGE_MEMORY& m = l->asStageMemory[s];
        EXPECT_EQ(m.uPrimaryStart, kExpected[s][0]) << s;
        EXPECT_EQ(m.uPrimarySize, kExpected[s][1]) << s;
        EXPECT_EQ(m.uDynamicSize, kExpected[s][2]) << s;
        EXPECT_EQ(m.uSecondaryStart, kExpected[s][3]) << s;
        EXPECT_EQ(m.uSecondarySize, kExpected[s][4]) << s;
    }
    EXPECT_EQ(l->uTotalSize, 32u);
    const DESCRIPTOR_MAPPING& ub = l->psDescriptorMappings[0];
    const DESCRIPTOR_MAPPING& cis = l->psDescriptorMappings[1];
    EXPECT_TRUE(ub.asStage[0].bUsed && ub.asStage[1].bUsed && !ub.asStage[2].bUsed);
    // Offsets in a mapping are relative to the start of the stage's own part, so the uniform
    // buffer is at 0 in fragment although that stage starts at dword 8.
    EXPECT_EQ(ub.asStage[1].uPrimaryOffset, 0u);
    EXPECT_EQ(cis.asStage[1].uPrimaryOffset, 4u);
    EXPECT_EQ(cis.asStage[1].uSecondaryOffset, 1u);
    EXPECT_EQ(cis.asStage[1].uMappingIndex, 1u);
    EXPECT_EQ(ub.uFirstIndex, 0u);
    // Combined image samplers take no set-wide index; the buffer count below therefore covers the
    // uniform buffer alone.
    EXPECT_EQ(cis.uFirstIndex, DESCRIPTOR_NO_INDEX);
    EXPECT_EQ(l->uBufferDescriptorCount, 1u);
    EXPECT_EQ(l->auResourceCount[0][RESOURCE_CLASS_UNIFORM_BUFFER], 1u);
    // One combined image sampler counts in two classes, once as an image and once as a sampler.
    EXPECT_EQ(l->auResourceCount[1][RESOURCE_CLASS_IMAGE], 1u);
    EXPECT_EQ(l->auResourceCount[1][RESOURCE_CLASS_SAMPLER], 1u);
    EXPECT_EQ(l->auResourceCount[2][RESOURCE_CLASS_IMAGE], 0u);
}

// Two numberings are checked. Resource indices count per stage and per class, so they restart in
// compute, while first indices count across the whole set, separately for images and for buffers.
TEST_F(LayoutTest, ResourceNumbersAndSetWideIndices) {
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 3, kF),
                                   Binding(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, kF),
                                   Binding(3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, kF | kC),
                                   Binding(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2, kC),
                                   Binding(5, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF),
                                   Binding(6, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT)});
    const DESCRIPTOR_MAPPING* m = l->psDescriptorMappings;
    EXPECT_EQ(m[0].asStage[1].uResourceIndex, 0u);
    EXPECT_EQ(m[1].asStage[1].uResourceIndex, 0u);
    EXPECT_EQ(m[1].asStage[1].uSecondResourceIndex, 0u);
    EXPECT_EQ(m[2].asStage[1].uResourceIndex, 2u);        // images: after binding 0's two
    EXPECT_EQ(m[2].asStage[1].uSecondResourceIndex, 3u);  // samplers: after binding 1's three
    // Storage texel buffers are numbered with the images: two sampled and two combined images come
    // before it in fragment. In compute it is the first image, hence 0.
    EXPECT_EQ(m[3].asStage[1].uResourceIndex, 4u);
    EXPECT_EQ(m[3].asStage[2].uResourceIndex, 0u);
    EXPECT_EQ(m[4].asStage[2].uResourceIndex, 0u);
    EXPECT_EQ(m[0].uFirstIndex, 0u);
    // The set-wide image index skips the two combined image samplers in between, so binding 3
    // follows directly on binding 0's two images.
    EXPECT_EQ(m[3].uFirstIndex, 2u);
    EXPECT_EQ(m[4].uFirstIndex, 0u);
    // Buffers have their own count: the two storage buffers of binding 4 take 0 and 1, although
    // this one is visible to a different stage.
    EXPECT_EQ(m[5].uFirstIndex, 2u);
    // Tessellation selects no driver stage: no index, no memory.
    EXPECT_EQ(m[6].uFirstIndex, DESCRIPTOR_NO_INDEX);
    EXPECT_FALSE(m[6].asStage[0].bUsed || m[6].asStage[1].bUsed || m[6].asStage[2].bUsed);
    EXPECT_EQ(l->uBufferDescriptorCount, 3u);
    EXPECT_EQ(l->auResourceCount[1][RESOURCE_CLASS_IMAGE], 5u);
    EXPECT_EQ(l->auResourceCount[1][RESOURCE_CLASS_SAMPLER], 5u);
    EXPECT_EQ(l->auResourceCount[2][RESOURCE_CLASS_STORAGE_BUFFER], 2u);
    // Fragment primary: images at 0 (8), samplers at 8 (12), combined at 20 (16), texel at 36 (4),
    // uniform at 40 (2).
    EXPECT_EQ(m[2].asStage[1].uPrimaryOffset, 20u);
    EXPECT_EQ(m[3].asStage[1].uPrimaryOffset, 36u);
    EXPECT_EQ(m[5].asStage[1].uPrimaryOffset, 40u);
    EXPECT_EQ(l->asStageMemory[1].uPrimarySize, 42u);
    EXPECT_EQ(m[3].asStage[1].uSecondaryOffset, 32u);  // 2 x 8 + 0 + 2 x 8
}

// The size is what the two-element dynamic uniform binding takes in one stage: 2 dwords per buffer
// normally, 3 with robust buffer access. Half of it is therefore the size of one dynamic buffer.
struct DynamicCase {
    VkBool32 bRobust;
    uint32_t uDynamicSize;
};

TEST_F(LayoutTest, DynamicBuffersTakeDynamicArea) {
    for (const DynamicCase c : {DynamicCase{VK_FALSE, 4}, DynamicCase{VK_TRUE, 6}}) {
        // The flag must be set before the layout is created, because the dynamic sizes are worked
        // out at creation.
        device_->sPhysicalDeviceFeatures.robustBufferAccess = c.bRobust;
        SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV),
                                       Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2, kV),
                                       Binding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, kV | kF)});
        // Vertex sees all three dynamic buffers, 4 + 2 = 6 dwords or 6 + 3 = 9 when robust;
        // fragment sees only the storage buffer, so 2 or 3.
        EXPECT_EQ(l->asStageMemory[0].uDynamicSize, c.uDynamicSize + c.uDynamicSize / 2);
        EXPECT_EQ(l->asStageMemory[1].uDynamicSize, c.uDynamicSize / 2);
        EXPECT_EQ(l->asStageMemory[0].uPrimarySize, 2u);  // only the plain uniform buffer
        EXPECT_EQ(l->uDynamicDescriptorCount, 3u);
        const DESCRIPTOR_MAPPING* m = l->psDescriptorMappings;
        // The dynamic list is flat, with one entry per array element in binding order: elements 0
        // and 1 of binding 1, then binding 2. A binding's first dynamic index points into this
        // list.
        EXPECT_EQ(l->asDynamicDescriptors[0].psMapping, &m[1]);
        EXPECT_EQ(l->asDynamicDescriptors[1].psMapping, &m[1]);
        EXPECT_EQ(l->asDynamicDescriptors[1].uElement, 1u);
        EXPECT_EQ(l->asDynamicDescriptors[2].psMapping, &m[2]);
        EXPECT_EQ(m[1].uFirstDynamicIndex, 0u);
        EXPECT_EQ(m[2].uFirstDynamicIndex, 2u);
        // For dynamic types the primary offset counts within the dynamic area. The storage buffer
        // sits behind binding 1's two elements in vertex, but comes first in fragment, where
        // binding 1 isn't visible.
        EXPECT_EQ(m[2].asStage[0].uPrimaryOffset, c.uDynamicSize);
        EXPECT_EQ(m[2].asStage[1].uPrimaryOffset, 0u);
        // Dynamic and plain buffers share one set-wide numbering: binding 0 has index 0, binding 1
        // has 1 and 2, binding 2 has 3.
        EXPECT_EQ(m[1].uFirstIndex, 1u);
        EXPECT_EQ(l->uBufferDescriptorCount, 4u);
    }
}

// The limit applies to the sum over bindings and both dynamic types: 9 + 8 = 17 is refused, while
// 8 + 8 = 16 just fits. The refusal is reported as an out-of-host-memory error.
TEST_F(LayoutTest, MoreDynamicBuffersThanTheLayoutHoldsAreRefused) {
    CaptureLog();
    MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 9, kV),
                   Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 8, kV)},
                  VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("More than 16 dynamic buffers in a set layout"));
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 8, kV),
                                   Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 8, kV)});
    EXPECT_EQ(l->uDynamicDescriptorCount, 16u);
}

// The bound of 16777216 dwords is 0x1000000. In the three-stage case 0x300000 samplers of 4 dwords
// give 0xC00000 per stage, which passes alone, but 0x2400000 together, so the running total has to
// be checked as well as each stage.
TEST_F(LayoutTest, LayoutsTooLargeForTheirOffsetsAreRefused) {
    CaptureLog();
    // 0x20000001 images of 4 dwords would wrap the 32-bit sizes back to a 4-dword set.
    MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 0x40000001u, kF)}, VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("Set layout larger than 16777216 dwords"));
    // Three stages just under the bound each still exceed it together.
    MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 0x300000u, kV | kF | kC)}, VK_ERROR_OUT_OF_HOST_MEMORY);
    // A layout below the bound must still work: 0x100000 samplers of 4 dwords in one stage, with
    // no secondary part, come to exactly 0x400000.
    EXPECT_EQ(MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 0x100000u, kV)})->uTotalSize, 0x400000u);
}

// The application may release its sampler array once creation returns, so the layout has to keep
// its own copy.
TEST_F(LayoutTest, ImmutableSamplersAreCopied) {
    VkSampler samplers[2] = {VeskToHandle<VkSampler>(MakeSampler(SamplerInfo())),
                             VeskToHandle<VkSampler>(MakeSampler(SamplerInfo()))};
    // This separate array is the one passed in and later overwritten; samplers keeps the original
    // handles for the comparison.
    std::vector<VkSampler> appArray(samplers, samplers + 2);
    // A uniform buffer's immutable-sampler pointer is ignored, however bad.
    const auto* bogus = reinterpret_cast<const VkSampler*>(uintptr_t{8});
    SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, kF, appArray.data()),
                                   Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF, bogus)});
    // Clearing the array after creation exposes a layout that stored only the pointer: it would
    // now read null handles.
    appArray.assign(2, VK_NULL_HANDLE);
    const DESCRIPTOR_MAPPING& m = l->psDescriptorMappings[0];
    ASSERT_NE(m.copy_of_pImmutableSamplers, nullptr);
    EXPECT_EQ(m.copy_of_pImmutableSamplers[0], VeskFromHandle<SAMPLER>(samplers[0]));
    EXPECT_EQ(m.copy_of_pImmutableSamplers[1], VeskFromHandle<SAMPLER>(samplers[1]));
    EXPECT_EQ(l->psDescriptorMappings[1].copy_of_pImmutableSamplers, nullptr);
}

// An empty layout is legal and has no mapping array, so code that walks the mappings must go by
// the count. Two bindings with the same number are adjacent after sorting and fail the
// strictly-ascending check, which logs a message but lets the creation succeed.
TEST_F(LayoutTest, EmptyLayoutAndDuplicateBindings) {
    SET_LAYOUT* empty = MakeSetLayout({});
    EXPECT_EQ(empty->uDescriptorMappingCount, 0u);
    EXPECT_EQ(empty->psDescriptorMappings, nullptr);
    EXPECT_EQ(empty->uTotalSize, 0u);
    CaptureLog();
    MakeSetLayout({Binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF), Binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF)});
    EXPECT_TRUE(Logged("(pBindings[uBindingIndex].binding>pBindings[uBindingIndex-1].binding) Badly ordered binding list"));
}

// Fails one allocation after another and checks that an abandoned creation gives back all that it
// had obtained until then. The bindings are chosen to reach every allocation: the gap between 0
// and 3 forces the sparse map, and the immutable sampler forces the copy.
TEST_F(LayoutTest, HostAllocationFailuresFreeEverything) {
    VkSampler s = VeskToHandle<VkSampler>(MakeSampler(SamplerInfo()));
    const std::vector<VkDescriptorSetLayoutBinding> bindings = {
        Binding(3, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kF, &s), Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kF)};
    // The sampler is already allocated, so the baseline is taken here and not assumed to be zero.
    const int live = alloc_.live;
    for (int n = 1; n <= 5; ++n) {  // object, mappings, working copy, sparse map, sampler copy
        alloc_.failIn = n;
        MakeSetLayout(bindings, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(alloc_.live, live) << n;
    }
    alloc_.failIn = 0;
    // This layout stays alive during the second loop and accounts for the 4 added there: object,
    // mappings, sparse map and sampler copy. The working copy is freed before creation returns.
    SET_LAYOUT* l = MakeSetLayout(bindings);
    for (int n = 1; n <= 5; ++n) {  // object, then the four fragment arrays
        alloc_.failIn = n;
        MakePipelineLayout({l}, {}, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(alloc_.live, live + 4) << n;
    }
    // Disarms the failure so that it can't hit a later allocation.
    alloc_.failIn = 0;
}

// A range is copied to each stage its flags reach, and a stage without one keeps size 0. No sets
// are passed, which leaves the chain empty.
TEST_F(LayoutTest, PushConstantRangesPerStage) {
    PIPELINE_LAYOUT* p = MakePipelineLayout({}, {{kV, 0, 16}, {kF, 16, 16}});
    EXPECT_EQ(p->asPushConstantRange[0].uOffset, 0u);
    EXPECT_EQ(p->asPushConstantRange[0].uSize, 16u);
    EXPECT_EQ(p->asPushConstantRange[1].uOffset, 16u);
    EXPECT_EQ(p->asPushConstantRange[1].uSize, 16u);
    EXPECT_EQ(p->asPushConstantRange[2].uSize, 0u);
    // The vertex bit 0x1 and the fragment bit 0x10, kept as Vulkan flags and not as stage indices.
    EXPECT_EQ(p->uPushConstantStageFlags, 0x11u);
    EXPECT_EQ(p->uChainSize, 0u);
    PIPELINE_LAYOUT* q = MakePipelineLayout({}, {{kC | VK_SHADER_STAGE_GEOMETRY_BIT, 0, 8}, {kC, 64, 32}});
    EXPECT_EQ(q->asPushConstantRange[0].uSize, 8u);  // geometry reaches the vertex stage
    EXPECT_EQ(q->asPushConstantRange[2].uOffset, 64u);  // a later range replaces an earlier one
}

// Sets are stacked in order within each stage, so a later set's bases are the sums of what earlier
// sets use there. Set 0 has three fragment images, hence image base 3 for set 1.
TEST_F(LayoutTest, SetBasesStackPerStage) {
    SET_LAYOUT* a = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3, kF)});
    SET_LAYOUT* b = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, kF),
                                   Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV)});
    PIPELINE_LAYOUT* p = MakePipelineLayout({a, b});
    EXPECT_EQ(p->uChainSize, 2u);
    EXPECT_EQ(p->asChain[0].auBaseResourceIndex[1][RESOURCE_CLASS_IMAGE], 0u);
    EXPECT_EQ(p->asChain[1].auBaseResourceIndex[1][RESOURCE_CLASS_IMAGE], 3u);
    // Bit n is set when set n has something in that stage: vertex uses only set 1 (binary 10),
    // fragment uses both (11), and compute uses neither.
    EXPECT_EQ(p->aui32SetMask[0], 2u);
    EXPECT_EQ(p->aui32SetMask[1], 3u);
    EXPECT_EQ(p->aui32SetMask[2], 0u);
    const PIPELINE_LAYOUT_STAGE& f = p->asStage[1];
    EXPECT_EQ(f.uImageEntryCount, 4u);
    // Fragment: set 0 primary at 0 (12 dwords), set 1 primary at 12 (4); secondaries from 16.
    EXPECT_EQ(f.asSet[0].uPrimaryBase, 0u);
    EXPECT_EQ(f.asSet[1].uPrimaryBase, 12u);
    EXPECT_EQ(f.uPrimaryEnd, 16u);
    EXPECT_EQ(f.asSet[0].uSecondaryBase, 16u);
    // Set 0's three images take 3 x 8 = 24 secondary dwords, so set 1 follows at 16 + 24 = 40.
    EXPECT_EQ(f.asSet[1].uSecondaryBase, 40u);
    // An image entry has 7 words: the primary register, then the secondary registers at offsets 0,
    // 2, 3, 4, 5 and 6. Offset 1 is left out, which is why 41 is missing between 40 and 42.
    const uint32_t kFourth[7] = {12, 40, 42, 43, 44, 45, 46};
    for (uint32_t w = 0; w < 7; ++w) EXPECT_EQ(f.psImageEntries[3 * 7 + w], kFourth[w]) << w;
    // The image index is relative to its set, so the fourth entry in the stage is image 0 of set 1
    // while the third is image 2 of set 0.
    EXPECT_EQ(f.psImageIndexEntries[3].uImageIndex, 0u);
    EXPECT_EQ(f.psImageIndexEntries[3].uSet, 1u);
    EXPECT_EQ(f.psImageIndexEntries[2].uImageIndex, 2u);
    EXPECT_EQ(f.asSet[0].bSetFlag, 0u);
}

struct RegisterCase {
    VkBool32 bRobust;
    uint32_t auDynamicEntry[2];
};

// One compute set with most kinds of binding, built without and with robust buffer access. The
// registers run from the dynamic area through the primary part to the secondary part, and each
// kind of entry is checked against these bases.
TEST_F(LayoutTest, RegisterEntriesByType) {
    for (const RegisterCase c : {RegisterCase{VK_FALSE, {0, 0}}, RegisterCase{VK_TRUE, {0, 2}}}) {
        device_->sPhysicalDeviceFeatures.robustBufferAccess = c.bRobust;
        SET_LAYOUT* l = MakeSetLayout({Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kC),
                                       Binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kC),
                                       Binding(2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, kC),
                                       Binding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kC),
                                       Binding(4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kC)});
        PIPELINE_LAYOUT* p = MakePipelineLayout({l});
        const PIPELINE_LAYOUT_STAGE& st = p->asStage[2];
        const uint32_t uDyn = c.bRobust ? 3 : 2;
        EXPECT_EQ(st.uTotalDynamicSize, uDyn);
        // The dynamic area takes 2 or 3 dwords, and both round up to 4, so the primary base and
        // all that follows are the same in both cases.
        const uint32_t P = 4;  // align4 of the dynamic area
        EXPECT_EQ(st.asSet[0].uPrimaryBase, P);
        // Primary: combined 0-7, sampler 8-11, storage 12-13, uniform 14-15; secondary after.
        const uint32_t S = P + 16;
        EXPECT_EQ(st.uPrimaryEnd, S);
        const uint32_t kImage[7] = {P, S, S + 2, S + 3, S + 4, S + 5, S + 6};
        for (uint32_t w = 0; w < 7; ++w) EXPECT_EQ(st.psImageEntries[w], kImage[w]);
        // The counts are asserted, not merely expected, because the lines after them index arrays
        // of that length.
        ASSERT_EQ(st.uSamplerEntryCount, 2u);
        // Sampler entries are pairs. The combined descriptor's sampler half starts behind the
        // image's 4 dwords, with a second register 2 further on; the separate sampler has no
        // second register, which is marked by all ones.
        EXPECT_EQ(st.psSamplerEntries[0], P + 4);
        EXPECT_EQ(st.psSamplerEntries[1], P + 6);
        EXPECT_EQ(st.psSamplerEntries[2], P + 8);
        EXPECT_EQ(st.psSamplerEntries[3], 0xFFFFFFFFu);
        ASSERT_EQ(st.uUniformBufferEntryCount, 2u);
        const uint32_t J0 = S + 0;  // the dynamic buffer's secondary: base + 0
        EXPECT_EQ(st.psUniformBufferEntries[0], 0u);
        // With robust access the dynamic buffer's third dword, register 2, serves as its secondary
        // register, so the entry stays inside the dynamic area.
        EXPECT_EQ(st.psUniformBufferEntries[1], c.bRobust ? 2u : J0);
        EXPECT_EQ(st.psUniformBufferEntries[2], P + 14);
        // The combined image sampler takes 8 secondary dwords, the sampler none and the storage
        // buffer 1, which puts the uniform buffer's at S + 9.
        EXPECT_EQ(st.psUniformBufferEntries[3], S + 8 + 1);
        ASSERT_EQ(st.uStorageBufferEntryCount, 1u);
        EXPECT_EQ(st.psStorageBufferEntries[0], P + 12);
        EXPECT_EQ(st.psStorageBufferEntries[1], S + 8);
        EXPECT_EQ(st.psBufferDescriptors[0].bDynamic, 1u);
        EXPECT_EQ(st.psBufferDescriptors[0].uDynamicIndex, 0u);
        EXPECT_EQ(st.psBufferDescriptors[1].uBufferIndex, 1u);
        EXPECT_EQ(st.psBufferDescriptors[2].uBufferIndex, 2u);
        // Maps the uniform entries to positions in the stage's buffer descriptors, which are in
        // binding order: dynamic uniform 0, storage 1, plain uniform 2. The second uniform entry
        // therefore skips to 2.
        EXPECT_EQ(st.pui32UniformBufferDescriptor[0], 0u);
        EXPECT_EQ(st.pui32UniformBufferDescriptor[1], 2u);
        EXPECT_EQ(st.asSet[0].bSetFlag, 1u);  // the sampler came last
    }
}

// The bound is on the number of sets, even if they are empty or the same layout repeated: 9 are
// refused and 8 fill the chain.
TEST_F(LayoutTest, MoreSetsThanBindPointsAreRefused) {
    SET_LAYOUT* l = MakeSetLayout({});
    CaptureLog();
    MakePipelineLayout(std::vector<SET_LAYOUT*>(9, l), {}, VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_TRUE(Logged("More than 8 set layouts in a pipeline layout"));
    EXPECT_EQ(MakePipelineLayout(std::vector<SET_LAYOUT*>(8, l))->uChainSize, 8u);
}

// Both creations build a dump of the layout at the information level (which the log routine never
// writes): the set's memory plan, and for a pipeline layout each set's plan followed by the
// registers its bindings take in each stage.
TEST_F(LayoutTest, CreationsDumpTheirLayoutsAtTheInformationLevel) {
    // Recording must begin before the first creation, as the dump is made during it.
    LogCalls calls;
    SET_LAYOUT* set = MakeSetLayout({Binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kF),
                                     Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kV | kF)});
    // The plan has the same numbers as in the memory plan test, printed as start+size. The
    // bindings are passed in reverse, so the order of the lines also shows that the dump follows
    // the sorted mappings.
    const std::vector<std::string> memory = {
        "=== SET_LAYOUT ===",
        " in memory:",
        "  total 32 dwords, 0 dynamic descriptors, 1 buffer descriptors",
        "  Vertex   primary 0+2 dynamic 0 secondary 4+1",
        "  Fragment primary 8+12 dynamic 0 secondary 20+9",
        "  Compute  primary 32+0 dynamic 0 secondary 32+0",
        "  binding 0 BUFFER[1] Vertex   primary +0 secondary +0 resource 0/0",
        "  binding 0 BUFFER[1] Fragment primary +0 secondary +0 resource 0/0",
        "  binding 1 IMAGE_SAMPLER[1] Fragment primary +4 secondary +1 resource 0/0",
    };
    EXPECT_EQ(calls.Texts(VESK_LOG_LEVEL_INFO, "DumpSetLayoutMemory"), memory);
    // Drops the set layout's own lines, so that the final comparison sees the pipeline layout's
    // dump alone.
    calls.Clear();
    MakePipelineLayout({set});
    // The pipeline layout's dump repeats the plan of its set before the registers. Registers count
    // from 0 in every stage, and the secondary part follows the primary without rounding: vertex
    // has 2 primary dwords, so its secondary register is c2 and not c4. In fragment, 12 primary
    // dwords put the buffer's at c12 and the image sampler's at c13.
    std::vector<std::string> registers = memory;
    for (const char* line : {
             " in registers:",
             "  set 0 Vertex   primary 0+2 secondary 2+1 dynamic 0",
             "  binding 0 BUFFER[1] Vertex   c0 c2",
             "  set 0 Fragment primary 0+12 secondary 12+9 dynamic 0",
             "  binding 0 BUFFER[1] Fragment c0 c12",
             "  binding 1 IMAGE_SAMPLER[1] Fragment c4 c13",
             "  set 0 Compute  primary 0+0 secondary 0+0 dynamic 0",
         }) {
        registers.push_back(line);
    }
    // No function name is given here, so any other message at this level would also make the
    // comparison fail.
    EXPECT_EQ(calls.Texts(VESK_LOG_LEVEL_INFO), registers);
}

}  // namespace
