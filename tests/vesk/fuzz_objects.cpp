// libFuzzer entry of the Vulkan create and update paths of resources and descriptors: the input
// is a program of operations on one device made once (buffers with memory bound, buffer views,
// images with memory bound and their subresource layouts, image views, samplers, descriptor-set
// layouts, pools, set allocation, vkUpdateDescriptorSets writes and copies), each field read from
// the input with a bias to the values that break arithmetic (0, 1, powers of two, the top of the
// 32- and 64-bit ranges, VK_WHOLE_SIZE). Handles and arrays handed to the driver are always ones
// the program made: only counts, offsets, ranges, types, formats and flags are hostile. Whatever
// an input made is destroyed at its end, so that every input starts from the same device.
#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/device.h"
#include "core/init.h"
#include "svcbridge_test.h"
#include "vsc_test.h"
#include "util/log.h"

namespace {

// Cursor over the fuzzer's bytes. Reads past the end yield zero bytes instead of failing, so
// callers need no length check and a truncated input still decodes to definite values.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ == end_; }
    uint8_t U8() { return p_ == end_ ? 0 : *p_++; }
    uint32_t Raw32() {
        uint32_t v = 0;
        // Assembles the value low byte first: bytes 01 02 00 00 give 0x0201. Bytes missing at the
        // end of the input count as zero.
        for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
        return v;
    }
    uint64_t Raw64() { return Raw32() | uint64_t{Raw32()} << 32; }
    // The first byte's low two bits choose the kind of value: 0 to 15, raw bits, a listed edge, or
    // a single power of two. Bytes 03 1F give 1u << 31, that is 0x80000000. Raw values use five
    // bytes, the other kinds two. An exhausted input gives 0.
    uint32_t V32() {
        static const uint32_t kEdges[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 31, 32, 33, 64, 255, 256, 4096, 0x7FFFFFFF,
                                          0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        const uint8_t mode = U8();
        switch (mode % 4) {
        case 0: return U8() % 16;
        case 1: return Raw32();
        case 2: return kEdges[U8() % (sizeof(kEdges) / sizeof(kEdges[0]))];
        default: return 1u << (U8() % 32);
        }
    }
    // The 64-bit counterpart of V32, for sizes, offsets and ranges. Its small case yields
    // multiples of 4 from 0 to 1020, which suit 4-byte alignment rules; VK_WHOLE_SIZE - 3 is
    // likewise a multiple of 4, right at the top of the range.
    uint64_t V64() {
        static const uint64_t kEdges[] = {0, 1, 3, 4, 16, 256, 4095, 4096, 65536, 0xFFFFFFFFull, 0x100000000ull,
                                          0x7FFFFFFFFFFFFFFFull, VK_WHOLE_SIZE - 3, VK_WHOLE_SIZE};
        const uint8_t mode = U8();
        switch (mode % 4) {
        case 0: return uint64_t{U8()} * 4;
        case 1: return Raw64();
        case 2: return kEdges[U8() % (sizeof(kEdges) / sizeof(kEdges[0]))];
        default: return uint64_t{1} << (U8() % 64);
        }
    }
    float F32() {
        static const float kEdges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 16.0f, 1000.0f, 1e30f, -1e30f};
        const uint8_t mode = U8();
        // An even mode byte takes a listed edge; an odd one takes four raw bytes as the bits,
        // which is how NaN, infinities and denormals can come up.
        if (mode % 2 == 0) return kEdges[U8() % (sizeof(kEdges) / sizeof(kEdges[0]))];
        const uint32_t raw = Raw32();
        float f;
        std::memcpy(&f, &raw, sizeof(f));
        return f;
    }
    // A value for an enumeration: any the 31 bits of the API's enumerations hold (a value outside
    // an enumeration's range could not even be read as one).
    uint32_t Enum() { return V32() & 0x7FFFFFFFu; }
    // Mostly one of the first n values of an enumeration, sometimes any.
    uint32_t EnumBelow(uint32_t n) { return U8() % 8 ? U8() % n : Enum(); }
    // Create flags: mostly none.
    uint32_t Flags() { return U8() % 4 ? 0 : V32(); }
    // A format: mostly ones the API defines, sometimes any value.
    VkFormat Format() {
        // 224 of the 256 mode bytes lead to the contiguous core formats, from VK_FORMAT_UNDEFINED
        // up to the last ASTC one; the other 32 lead to an arbitrary value.
        const uint8_t mode = U8();
        return static_cast<VkFormat>(mode < 224 ? U8() % (VK_FORMAT_ASTC_12x12_SRGB_BLOCK + 1) : Enum());
    }
    // A count of array elements the program itself provides: at most kMaxArray.
    uint32_t Small(uint32_t max) { return U8() % (max + 1); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

constexpr uint32_t kMaxObjects = 8;
// Sizes the stack arrays the create infos and writes point to. Raising a Small() bound above it
// without enlarging those arrays would let the fill loops run off their ends.
constexpr uint32_t kMaxArray = 8;
// Memory is bound only up to this size, so that an input costs little host memory to run.
constexpr VkDeviceSize kMaxMemory = 1u << 20;

// The live handles of one object type. Nothing is removed before the Program ends, so a picked
// handle is still valid, and Full() caps creations per input as well as live objects. Add does not
// check the cap itself; the create methods test Full() first.
template <typename T>
struct Table {
    std::vector<T> items;
    bool Full() const { return items.size() >= kMaxObjects; }
    bool Add(T t) {
        // A null handle is refused even after a successful create, so Pick on a non-empty table
        // gives a real handle.
        if (t == VK_NULL_HANDLE) return false;
        items.push_back(t);
        return true;
    }
    // One byte picks an item (VK_NULL_HANDLE when there is none), so that an input's bytes mean
    // the same whatever the tables hold.
    T Pick(Reader& r) const {
        const uint8_t i = r.U8();
        return items.empty() ? VK_NULL_HANDLE : items[i % items.size()];
    }
};

// The instance and device shared by all inputs of the process. A failed instance creation leaves
// device null, which the entry point tests before running anything.
struct World {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    World() {
        AndroidLogSetEcho(false);
        VeskSetDebugLevel(0);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return;
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        // Takes the physical device straight from the driver's own instance structure instead of
        // enumerating. This works only while the instance handle is a pointer to the driver's
        // INSTANCE, with no loader wrapping it.
        auto* gpu = &reinterpret_cast<INSTANCE*>(instance)->sGPU;
        vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(gpu), &dinfo, nullptr, &device);
    }
};

// Interprets one input as operations and owns all they create. Methods share the reader, so the
// order of reads in each of them defines the input format: moving a read changes what existing
// corpus inputs do.
class Program {
public:
    Program(VkDevice device, Reader& r) : d_(device), r_(r) {}
    // Users go before what they use: pools before layouts, layouts before the samplers they may
    // hold as immutable, views before images and buffers, and memory last, once nothing bound to
    // it remains. Descriptor sets need no call of their own, since destroying a pool frees its
    // sets.
    ~Program() {
        for (VkDescriptorPool p : pools_.items) vkDestroyDescriptorPool(d_, p, nullptr);
        for (VkDescriptorSetLayout l : layouts_.items) vkDestroyDescriptorSetLayout(d_, l, nullptr);
        for (VkSampler s : samplers_.items) vkDestroySampler(d_, s, nullptr);
        for (VkImageView v : views_.items) vkDestroyImageView(d_, v, nullptr);
        for (VkBufferView v : bufferViews_.items) vkDestroyBufferView(d_, v, nullptr);
        for (VkImage i : images_.items) vkDestroyImage(d_, i, nullptr);
        for (VkBuffer b : buffers_.items) vkDestroyBuffer(d_, b, nullptr);
        for (VkDeviceMemory m : memories_) vkFreeMemory(d_, m, nullptr);
    }

    void Run() {
        // The 64-step cap bounds the time per input. Emptiness is tested only between steps, so an
        // operation begun near the end finishes on zero bytes.
        for (uint32_t step = 0; step < 64 && !r_.Empty(); ++step) {
            // An operation byte of 11 gives 1, a buffer view. Operations whose guard fails return
            // before reading more, so the next byte is then taken as a new operation.
            switch (r_.U8() % 10) {
            case 0: CreateBuffer(); break;
            case 1: CreateBufferView(); break;
            case 2: CreateImage(); break;
            case 3: CreateImageView(); break;
            case 4: CreateSampler(); break;
            case 5: CreateLayout(); break;
            case 6: CreatePool(); break;
            case 7: AllocateSets(); break;
            case 8: Update(); break;
            default: FreeOrReset(); break;
            }
        }
    }

private:
    // Allocates memory for a new resource and binds it. Callers pass exactly one of buffer and
    // image and VK_NULL_HANDLE for the other.
    void Bind(const VkMemoryRequirements& req, VkBuffer buffer, VkImage image) {
        // Every field is read first, so that an input's bytes mean the same whatever happens.
        const bool bBind = r_.U8() % 4 != 0;  // some stay unbound
        // Half the time up to 4095 spare bytes are added to the required size.
        const VkDeviceSize size = req.size + (r_.U8() % 2 ? 0 : r_.V64() % 4096);
        const uint32_t type = r_.U8() % 8 ? 0 : r_.V32();
        // The offset is not held to the allocation's size or to the required alignment; judging it
        // is left to the driver.
        const VkDeviceSize offset = r_.U8() % 2 ? 0 : r_.V64();
        // req.size is tested apart from size because the sum can wrap: 2^64 - 1 plus 256 spare
        // bytes is 255, which would pass the second test alone. With at most 8 buffers and 8
        // images per input, memory stays within 16 MiB. A zero size is skipped because Vulkan
        // requires a non-zero allocation.
        if (!bBind || req.size > kMaxMemory || size > kMaxMemory || size == 0) return;
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, size, type};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (vkAllocateMemory(d_, &info, nullptr, &memory) != VK_SUCCESS) return;
        // Recorded before binding, so the memory is freed at the end even if the bind fails. The
        // bind results are ignored.
        memories_.push_back(memory);
        if (buffer) vkBindBufferMemory(d_, buffer, memory, offset);
        if (image) vkBindImageMemory(d_, image, memory, offset);
    }

    void CreateBuffer() {
        if (buffers_.Full()) return;
        uint32_t families[kMaxArray] = {};
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.flags = r_.Flags();
        info.size = r_.V64();
        info.usage = r_.V32();
        // Three times in four this is exclusive or concurrent, otherwise any enumeration value.
        info.sharingMode = static_cast<VkSharingMode>(r_.U8() % 4 ? r_.U8() % 2 : r_.Enum());
        info.queueFamilyIndexCount = r_.Small(kMaxArray);
        for (uint32_t i = 0; i < info.queueFamilyIndexCount; ++i) families[i] = r_.V32();
        info.pQueueFamilyIndices = families;
        VkBuffer buffer = VK_NULL_HANDLE;
        if (vkCreateBuffer(d_, &info, nullptr, &buffer) != VK_SUCCESS || !buffers_.Add(buffer)) return;
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(d_, buffer, &req);
        Bind(req, buffer, VK_NULL_HANDLE);
    }

    void CreateBufferView() {
        // Without a buffer there is nothing to view; the test also keeps Pick from returning a
        // null handle.
        if (bufferViews_.Full() || buffers_.items.empty()) return;
        VkBufferViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        info.flags = r_.Flags();
        info.buffer = buffers_.Pick(r_);
        info.format = r_.Format();
        // Offset and range are drawn independently of each other and of the buffer's size, so sums
        // that wrap and ranges beyond the end both occur.
        info.offset = r_.V64();
        info.range = r_.V64();
        VkBufferView view = VK_NULL_HANDLE;
        if (vkCreateBufferView(d_, &info, nullptr, &view) == VK_SUCCESS) bufferViews_.Add(view);
    }

    void CreateImage() {
        if (images_.Full()) return;
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.flags = r_.Flags();
        info.imageType = static_cast<VkImageType>(r_.EnumBelow(3));
        info.format = r_.Format();
        // Braced initialisers evaluate left to right, so width, height and depth take their bytes
        // in a fixed order. Function arguments would not promise that.
        info.extent = {r_.V32(), r_.V32(), r_.V32()};
        info.mipLevels = r_.V32();
        info.arrayLayers = r_.V32();
        // Usually a single valid sample bit, 1 << 0 to 1 << 6, that is 1 to 64 samples.
        info.samples = static_cast<VkSampleCountFlagBits>(r_.U8() % 4 ? 1u << (r_.U8() % 7) : r_.Enum());
        info.tiling = static_cast<VkImageTiling>(r_.EnumBelow(2));
        info.usage = r_.V32();
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = static_cast<VkImageLayout>(r_.U8() % 8 ? 0 : r_.Enum());
        VkImage image = VK_NULL_HANDLE;
        if (vkCreateImage(d_, &info, nullptr, &image) != VK_SUCCESS || !images_.Add(image)) return;
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(d_, image, &req);
        Bind(req, VK_NULL_HANDLE, image);
        // Up to two layout queries with arbitrary aspect, mip level and layer, made whatever the
        // image's tiling and whether or not memory was bound.
        for (uint32_t i = r_.Small(2); i > 0; --i) {
            const VkImageSubresource sub{r_.V32(), r_.V32(), r_.V32()};
            VkSubresourceLayout layout{};
            vkGetImageSubresourceLayout(d_, image, &sub, &layout);
        }
    }

    void CreateImageView() {
        if (views_.Full() || images_.items.empty()) return;
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.flags = r_.Flags();
        info.image = images_.Pick(r_);
        info.viewType = static_cast<VkImageViewType>(r_.EnumBelow(7));
        info.format = r_.Format();
        // Seven swizzles are defined, 0 to 6, so % 8 also reaches 7, the first value past them.
        // The last component takes any enumeration value.
        info.components = {static_cast<VkComponentSwizzle>(r_.U8() % 8), static_cast<VkComponentSwizzle>(r_.U8() % 8),
                           static_cast<VkComponentSwizzle>(r_.U8() % 8), static_cast<VkComponentSwizzle>(r_.Enum())};
        // In order: aspect mask, base level, level count, base layer, layer count. The edge
        // 0xFFFFFFFF is the "remaining levels" or "remaining layers" count, and as a base it makes
        // base plus count wrap.
        info.subresourceRange = {r_.V32(), r_.V32(), r_.V32(), r_.V32(), r_.V32()};
        VkImageView view = VK_NULL_HANDLE;
        if (vkCreateImageView(d_, &info, nullptr, &view) == VK_SUCCESS) views_.Add(view);
    }

    void CreateSampler() {
        if (samplers_.Full()) return;
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        info.flags = r_.Flags();
        info.magFilter = static_cast<VkFilter>(r_.EnumBelow(2));
        info.minFilter = static_cast<VkFilter>(r_.EnumBelow(2));
        info.mipmapMode = static_cast<VkSamplerMipmapMode>(r_.EnumBelow(2));
        info.addressModeU = static_cast<VkSamplerAddressMode>(r_.EnumBelow(5));
        info.addressModeV = static_cast<VkSamplerAddressMode>(r_.EnumBelow(5));
        info.addressModeW = static_cast<VkSamplerAddressMode>(r_.EnumBelow(5));
        info.mipLodBias = r_.F32();
        info.anisotropyEnable = r_.U8() % 2;
        info.maxAnisotropy = r_.F32();
        info.compareEnable = r_.U8() % 2;
        info.compareOp = static_cast<VkCompareOp>(r_.EnumBelow(8));
        // The two limits are drawn separately, so minLod may exceed maxLod, and either may be NaN.
        info.minLod = r_.F32();
        info.maxLod = r_.F32();
        info.borderColor = static_cast<VkBorderColor>(r_.EnumBelow(6));
        info.unnormalizedCoordinates = r_.U8() % 2;
        VkSampler sampler = VK_NULL_HANDLE;
        if (vkCreateSampler(d_, &info, nullptr, &sampler) == VK_SUCCESS) samplers_.Add(sampler);
    }

    VkDescriptorType Type() {
        // The 11 core descriptor types are 0 to 10; about one draw in eight may fall outside them.
        return static_cast<VkDescriptorType>(r_.EnumBelow(11));
    }

    void CreateLayout() {
        if (layouts_.Full()) return;
        VkDescriptorSetLayoutBinding bindings[kMaxArray] = {};
        // One row per binding, declared outside the loop because the create call reads the rows
        // after the loop has ended.
        VkSampler immutable[kMaxArray][kMaxArray] = {};
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.flags = r_.Flags();
        info.bindingCount = r_.Small(kMaxArray);
        for (uint32_t i = 0; i < info.bindingCount; ++i) {
            VkDescriptorSetLayoutBinding& b = bindings[i];
            // Half the bindings are numbered by position; the rest take any number, so duplicates
            // and large gaps occur.
            b.binding = r_.U8() % 2 ? i : r_.V32();
            b.descriptorType = Type();
            b.descriptorCount = r_.V32();
            b.stageFlags = r_.V32();
            // Immutable samplers only where the program can provide the array the count names.
            const bool bImmutable = r_.U8() % 2;
            // The driver may read descriptorCount handles from the array, so a count above 8 must
            // leave pImmutableSamplers null, as the zeroed bindings have it.
            if (bImmutable && !samplers_.items.empty() && b.descriptorCount <= kMaxArray) {
                for (uint32_t j = 0; j < b.descriptorCount; ++j) immutable[i][j] = samplers_.Pick(r_);
                b.pImmutableSamplers = immutable[i];
            }
        }
        info.pBindings = bindings;
        VkDescriptorSetLayout layout = VK_NULL_HANDLE;
        if (vkCreateDescriptorSetLayout(d_, &info, nullptr, &layout) == VK_SUCCESS) layouts_.Add(layout);
    }

    void CreatePool() {
        if (pools_.Full()) return;
        VkDescriptorPoolSize sizes[kMaxArray] = {};
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // Half the pools get exactly the flag that vkFreeDescriptorSets requires, so that
        // FreeOrReset has sets it may free singly.
        info.flags = r_.U8() % 2 ? uint32_t{VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT} : r_.V32();
        info.maxSets = r_.V32();
        info.poolSizeCount = r_.Small(kMaxArray);
        for (uint32_t i = 0; i < info.poolSizeCount; ++i) sizes[i] = {Type(), r_.V32()};
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (vkCreateDescriptorPool(d_, &info, nullptr, &pool) == VK_SUCCESS) pools_.Add(pool);
    }

    void AllocateSets() {
        if (pools_.items.empty() || layouts_.items.empty()) return;
        VkDescriptorSetLayout layouts[4];
        VkDescriptorSetAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        info.descriptorPool = pools_.Pick(r_);
        // Gives 1 to 4 sets, matching the four slots of layouts and sets. The same layout may be
        // picked more than once.
        info.descriptorSetCount = 1 + r_.Small(3);
        for (uint32_t i = 0; i < info.descriptorSetCount; ++i) layouts[i] = layouts_.Pick(r_);
        info.pSetLayouts = layouts;
        VkDescriptorSet sets[4] = {};
        if (vkAllocateDescriptorSets(d_, &info, sets) != VK_SUCCESS) return;
        // The pool is kept with each set because freeing needs it, and because a pool reset must
        // drop just that pool's sets.
        for (uint32_t i = 0; i < info.descriptorSetCount; ++i) sets_.push_back({info.descriptorPool, sets[i]});
    }

    VkDescriptorSet PickSet() {
        const uint8_t i = r_.U8();
        return sets_.empty() ? VK_NULL_HANDLE : sets_[i % sets_.size()].set;
    }

    // Makes one vkUpdateDescriptorSets call with up to four writes and four copies. The backing
    // arrays live at function scope, since the writes point into them until that call.
    void Update() {
        if (sets_.empty()) return;
        VkWriteDescriptorSet writes[4] = {};
        VkDescriptorImageInfo images[4][kMaxArray] = {};
        VkDescriptorBufferInfo buffers[4][kMaxArray] = {};
        VkBufferView texels[4][kMaxArray] = {};
        VkCopyDescriptorSet copies[4] = {};
        const uint32_t writeCount = r_.Small(4);
        for (uint32_t i = 0; i < writeCount; ++i) {
            VkWriteDescriptorSet& w = writes[i];
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = PickSet();
            // Half the time 0 to 7, the range CreateLayout uses when it numbers bindings by
            // position, so that many writes reach a binding that exists.
            w.dstBinding = r_.U8() % 2 ? r_.U8() % 8 : r_.V32();
            w.dstArrayElement = r_.U8() % 2 ? 0 : r_.V32();
            w.descriptorCount = r_.Small(kMaxArray);
            w.descriptorType = Type();
            // All three arrays are filled whatever the type, because the type decides which one
            // the driver reads. Picks from a table that is still empty give VK_NULL_HANDLE.
            for (uint32_t j = 0; j < w.descriptorCount; ++j) {
                images[i][j] = {samplers_.Pick(r_), views_.Pick(r_), static_cast<VkImageLayout>(r_.U8() % 9)};
                buffers[i][j] = {buffers_.Pick(r_), r_.V64(), r_.V64()};
                texels[i][j] = bufferViews_.Pick(r_);
            }
            w.pImageInfo = images[i];
            w.pBufferInfo = buffers[i];
            w.pTexelBufferView = texels[i];
        }
        const uint32_t copyCount = r_.Small(4);
        for (uint32_t i = 0; i < copyCount; ++i) {
            VkCopyDescriptorSet& c = copies[i];
            c.sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET;
            c.srcSet = PickSet();
            c.srcBinding = r_.U8() % 2 ? r_.U8() % 8 : r_.V32();
            c.srcArrayElement = r_.U8() % 2 ? 0 : r_.V32();
            c.dstSet = PickSet();
            c.dstBinding = r_.U8() % 2 ? r_.U8() % 8 : r_.V32();
            c.dstArrayElement = r_.U8() % 2 ? 0 : r_.V32();
            // Unlike a write's count, this one may be any value: a copy points to no array of the
            // program, only to bindings within sets.
            c.descriptorCount = r_.V32();
        }
        vkUpdateDescriptorSets(d_, writeCount, writes, copyCount, copies);
    }

    // Either frees one set or resets a whole pool. Both must keep sets_ in step with the driver,
    // or PickSet would later hand out a set that no longer exists.
    void FreeOrReset() {
        if (sets_.empty() || pools_.items.empty()) return;
        if (r_.U8() % 2) {
            const size_t i = r_.U8() % sets_.size();
            // The set is forgotten only if the driver reports it freed; otherwise it stays
            // available to later steps.
            if (vkFreeDescriptorSets(d_, sets_[i].pool, 1, &sets_[i].set) == VK_SUCCESS) sets_.erase(sets_.begin() + i);
            return;
        }
        const VkDescriptorPool pool = pools_.Pick(r_);
        vkResetDescriptorPool(d_, pool, 0);
        std::vector<SetOf> kept;
        // The reset returned every set of this pool at once, so only sets from other pools are
        // carried over.
        for (const SetOf& s : sets_) {
            if (s.pool != pool) kept.push_back(s);
        }
        sets_ = kept;
    }

    struct SetOf {
        VkDescriptorPool pool;
        VkDescriptorSet set;
    };
    VkDevice d_;
    Reader& r_;
    Table<VkBuffer> buffers_;
    Table<VkBufferView> bufferViews_;
    Table<VkImage> images_;
    Table<VkImageView> views_;
    Table<VkSampler> samplers_;
    Table<VkDescriptorSetLayout> layouts_;
    Table<VkDescriptorPool> pools_;
    std::vector<VkDeviceMemory> memories_;
    // Unlike the tables this has no cap of its own; 64 steps of at most 4 sets keep it to 256
    // entries.
    std::vector<SetOf> sets_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and reused by the later ones, which avoids paying for device
    // creation each time.
    static World world;
    if (!world.device) return 0;
    Reader reader(data, size);
    // The temporary Program is destroyed at the end of this statement, so its clean-up runs before
    // the captures below are cleared and whatever it logs goes with them.
    Program(world.device, reader).Run();
    // What the driver and the stand-ins captured of this input.
    AndroidLogClear();
    // Captures left in place would pile up over a long run and make memory use depend on earlier
    // inputs.
    SvcTestClearDebug();
    VscTestClearRecordedPrograms();
    return 0;
}
