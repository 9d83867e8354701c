// Host allocation: which callbacks each scope chooses, zero fill, alignment asked, and the
// failure messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "android_test.h"
#include "util/host_alloc.h"
#include "util/log.h"

namespace {

// A set of callbacks that counts its calls and hands out recycled, dirty memory.
struct CountingAllocator {
    int allocs = 0, reallocs = 0, frees = 0;
    size_t lastAlignment = 0;
    // No scope the cases pass equals MAX_ENUM, so finding it after a call shows that neither the
    // allocation nor the reallocation callback ran.
    VkSystemAllocationScope lastScope = VK_SYSTEM_ALLOCATION_SCOPE_MAX_ENUM;
    // Makes the allocation callback return null, after it has counted the call and recorded its
    // arguments; reallocation takes no notice of it.
    bool fail = false;
    VkAllocationCallbacks callbacks{};

    // callbacks.pUserData holds the object's own address, so a copy would count its calls on the
    // original.
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    // Clears the counts and the last recorded arguments; fail and the callbacks stay as they are.
    void Reset() {
        allocs = reallocs = frees = 0;
        lastAlignment = 0;
        lastScope = VK_SYSTEM_ALLOCATION_SCOPE_MAX_ENUM;
    }

    CountingAllocator() {
        // The lambdas capture nothing, as conversion to a C function pointer requires, so the
        // object reaches them through this pointer.
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* user, size_t size, size_t align,
                                     VkSystemAllocationScope scope) -> void* {
            auto* self = static_cast<CountingAllocator*>(user);
            ++self->allocs;
            self->lastAlignment = align;
            self->lastScope = scope;
            if (self->fail) return nullptr;
            void* p = std::malloc(size);
            std::memset(p, 0xA5, size);  // recycled memory is never clean
            return p;
        };
        callbacks.pfnReallocation = [](void* user, void* orig, size_t size, size_t align,
                                       VkSystemAllocationScope scope) -> void* {
            auto* self = static_cast<CountingAllocator*>(user);
            ++self->reallocs;
            self->lastAlignment = align;
            self->lastScope = scope;
            // Bytes beyond the old size are undefined after realloc, so a test may only read the
            // part that was kept.
            return std::realloc(orig, size);
        };
        callbacks.pfnFree = [](void* user, void* mem) {
            ++static_cast<CountingAllocator*>(user)->frees;
            std::free(mem);
        };
    }
};

class VeskAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = VeskGetDebugLevel();
        // At level 1 both errors and warnings are written, so the failure tests find their records
        // whatever level was set before.
        VeskSetDebugLevel(1);
        AndroidLogSetEcho(false);
        // The tests index the captured records from 0, so nothing logged earlier may remain.
        AndroidLogClear();
    }
    void TearDown() override {
        VeskSetDebugLevel(saved_);
        AndroidLogSetEcho(true);
    }
    ALLOCATION_CONTEXT Context(VkSystemAllocationScope scope, bool withInstance, bool withDevice,
                               bool withCallSite) {
        // A false flag leaves a null pointer in that set's place. The context points into the
        // fixture's allocators and owns nothing.
        return ALLOCATION_CONTEXT{withInstance ? &instance_.callbacks : nullptr,
                                  withDevice ? &device_.callbacks : nullptr,
                                  withCallSite ? &callSite_.callbacks : nullptr, "TEST LABEL",
                                  scope};
    }
    CountingAllocator instance_, device_, callSite_;
    uint32_t saved_ = 0;
};

TEST_F(VeskAllocTest, ScopeChoosesCallbacks) {
    enum Who { kInstance, kDevice, kCallSite, kNone };
    struct Case {
        VkSystemAllocationScope scope;
        bool inst, dev, site;
        Who expected;
    };
    // With all sets given, command, object and cache scopes take the call site's; object falls
    // back to the device's, then the instance's. Device scope passes over a call-site set, and
    // instance scope takes the instance's set or none.
    const Case cases[] = {
        {VK_SYSTEM_ALLOCATION_SCOPE_COMMAND, true, true, true, kCallSite},
        {VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, true, true, true, kCallSite},
        {VK_SYSTEM_ALLOCATION_SCOPE_CACHE, true, true, true, kCallSite},
        {VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, true, true, false, kDevice},
        {VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, true, false, false, kInstance},
        {VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, true, true, true, kDevice},
        {VK_SYSTEM_ALLOCATION_SCOPE_DEVICE, true, false, true, kInstance},
        {VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, true, true, true, kInstance},
        {VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, false, true, true, kNone},
        {VK_SYSTEM_ALLOCATION_SCOPE_COMMAND, false, false, false, kNone},
    };
    // The scratch blocks' uncleared allocation chooses exactly as every other one does.
    for (auto* allocate : {VeskAlloc, VeskAllocUncleared})
    for (const Case& c : cases) {
        // The expectations are exact counts of 0 or 1, so each case has to start from zero.
        instance_.Reset();
        device_.Reset();
        callSite_.Reset();
        ALLOCATION_CONTEXT ctx = Context(c.scope, c.inst, c.dev, c.site);
        void* p = allocate(&ctx, 24);
        EXPECT_EQ(p != nullptr, c.expected != kNone) << c.scope;
        EXPECT_EQ(instance_.allocs, c.expected == kInstance ? 1 : 0) << c.scope;
        EXPECT_EQ(device_.allocs, c.expected == kDevice ? 1 : 0) << c.scope;
        EXPECT_EQ(callSite_.allocs, c.expected == kCallSite ? 1 : 0) << c.scope;
        // The same context is given back, so the free must choose the same set as the allocation;
        // who.frees below checks this.
        VeskFree(&ctx, p);
        if (p) {
            // A kNone case expects a null p, so the call site is the one choice left here.
            CountingAllocator& who = c.expected == kInstance ? instance_
                                     : c.expected == kDevice ? device_
                                                             : callSite_;
            EXPECT_EQ(who.frees, 1);
            EXPECT_EQ(who.lastScope, c.scope);
        }
    }
}

TEST_F(VeskAllocTest, MemoryIsZeroedAndAlignmentHoldsPointers) {
    ALLOCATION_CONTEXT ctx = Context(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, true, false, false);
    auto* p = static_cast<unsigned char*>(VeskAlloc(&ctx, 100));
    ASSERT_NE(p, nullptr);
    // The callback filled the block with 0xA5, so zeros here must have been written by VeskAlloc
    // itself.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_GE(instance_.lastAlignment, alignof(void*));
    EXPECT_GE(instance_.lastAlignment, alignof(uint64_t));
    auto* q = static_cast<unsigned char*>(VeskCalloc(&ctx, 3, 5));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 15; ++i) ASSERT_EQ(q[i], 0) << i;
    p = static_cast<unsigned char*>(VeskRealloc(&ctx, p, 200));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(instance_.reallocs, 1);
    // Byte 99 is the last of the old 100 and was zero, so it shows that the contents were carried
    // over to the larger block.
    EXPECT_EQ(p[99], 0);
    VeskFree(&ctx, p);
    VeskFree(&ctx, q);
    // Two blocks are left to free, p and q; the block that p had before was given up inside the
    // reallocation callback.
    EXPECT_EQ(instance_.frees, 2);
}

TEST_F(VeskAllocTest, FailuresLogTheirMessages) {
    instance_.fail = true;
    ALLOCATION_CONTEXT ctx = Context(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, true, false, false);
    EXPECT_EQ(VeskAlloc(&ctx, 8), nullptr);
    auto recs = AndroidLogCaptured();
    // One message makes two records: the header with the function's name, then the text with the
    // context's label.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0].text.find(" VeskAlloc]"), std::string::npos);
    EXPECT_EQ(recs[1].text, "Failed to allocate: TEST LABEL");

    // A count and size whose product does not fit 32 bits: refused, not wrapped to 8 bytes.
    instance_.fail = false;
    AndroidLogClear();
    // The callback would succeed now, so a null result with an unchanged count means that the
    // refusal came before any callback was called.
    const int allocs = instance_.allocs;
    // 0x20000001 * 8 is 0x100000008, whose low 32 bits are 8.
    EXPECT_EQ(VeskCalloc(&ctx, 0x20000001u, 8), nullptr);
    EXPECT_EQ(instance_.allocs, allocs);
    recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].text, "Failed to allocate: TEST LABEL");

    AndroidLogClear();
    // Device and call-site sets are present, but instance scope must not fall back on them.
    ALLOCATION_CONTEXT none = Context(VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, false, true, true);
    EXPECT_EQ(VeskAlloc(&none, 8), nullptr);
    recs = AndroidLogCaptured();
    ASSERT_EQ(recs.size(), 2u);
    // rfind with position 0 matches only at the start; the source line number after the colon is
    // left open.
    EXPECT_EQ(recs[0].text.rfind("<  ERROR>: [vesk/util/host_alloc:", 0), 0u);
    EXPECT_NE(recs[0].text.find(" ChooseCallbacks]"), std::string::npos);
    EXPECT_EQ(recs[1].text, "<VeskAssert> (0) Could not find allocator");
    EXPECT_EQ(device_.allocs + callSite_.allocs, 0);
}

TEST_F(VeskAllocTest, InvalidScopeAllocatesAndFreesNothing) {
    // Vulkan's scopes run from 0 (command) to 4 (instance), so 5 is the first value past them.
    ALLOCATION_CONTEXT ctx = Context(static_cast<VkSystemAllocationScope>(5), true, true, true);
    EXPECT_EQ(VeskAlloc(&ctx, 8), nullptr);
    // A stack address must never reach std::free, so this free has to stop before the callbacks.
    int dummy = 0;
    VeskFree(&ctx, &dummy);
    EXPECT_EQ(VeskRealloc(&ctx, nullptr, 8), nullptr);
    EXPECT_EQ(instance_.allocs + device_.allocs + callSite_.allocs, 0);
    EXPECT_EQ(instance_.frees + device_.frees + callSite_.frees, 0);
    auto recs = AndroidLogCaptured();
    // Allocation, free and reallocation each log one message of two records: 3 * 2 = 6.
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[1].text, "<VeskAssert> (0) Invalid allocation scope");
}

TEST_F(VeskAllocTest, FreeOfNullDoesNothingAtAll) {
    // Choosing callbacks for this context would log an error, so an empty log shows that a null
    // pointer returns before any choice is made.
    ALLOCATION_CONTEXT ctx = Context(static_cast<VkSystemAllocationScope>(5), false, false, false);
    VeskFree(&ctx, nullptr);
    EXPECT_TRUE(AndroidLogCaptured().empty());
}

TEST_F(VeskAllocTest, DefaultCallbacksAreTheCLibrary) {
    // Instance scope uses the first set alone, so the default callbacks serve all three calls.
    ALLOCATION_CONTEXT ctx{&sDefaultAllocationCallbacks, nullptr, nullptr, "x",
                           VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE};
    void* p = VeskAlloc(&ctx, 64);
    ASSERT_NE(p, nullptr);
    p = VeskRealloc(&ctx, p, 128);
    ASSERT_NE(p, nullptr);
    VeskFree(&ctx, p);
    EXPECT_EQ(sDefaultAllocationCallbacks.pUserData, nullptr);
    EXPECT_EQ(sDefaultAllocationCallbacks.pfnInternalAllocation, nullptr);
}

}  // namespace
