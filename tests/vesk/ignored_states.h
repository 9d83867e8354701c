// The states Vulkan says a graphics pipeline ignores -- the viewport, multisample, depth/stencil
// and colour-blend states when rasterisation is discarded, the tessellation state without
// tessellation stages -- pointed at memory a driver must never read: a page that faults on any
// access, or words of 0xDEADBEEF (garbage structure types, counts and pointers).
#ifndef TESTS_VESK_IGNORED_STATES_H
#define TESTS_VESK_IGNORED_STATES_H

#include <stdint.h>
#include <vulkan/vulkan.h>

#include <array>

#include <sys/mman.h>

class UnreadableMemory {
public:
    UnreadableMemory() : page_(mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        garbage_.fill(0xDEADBEEFu);
    }
    ~UnreadableMemory() {
        if (page_ != MAP_FAILED) munmap(page_, kPage);
    }
    UnreadableMemory(const UnreadableMemory&) = delete;
    UnreadableMemory& operator=(const UnreadableMemory&) = delete;

    bool Mapped() const { return page_ != MAP_FAILED; }
    const void* Page() const { return page_; }
    const void* Garbage() const { return garbage_.data(); }

private:
    static constexpr size_t kPage = 4096;
    void* page_;
    alignas(8) std::array<uint32_t, 256> garbage_;
};

enum IgnoredState : uint32_t {
    kIgnoredViewport = 1,
    kIgnoredMultisample = 2,
    kIgnoredDepthStencil = 4,
    kIgnoredColourBlend = 8,
    kIgnoredTessellation = 16,
    kIgnoredAll = 31,
};

// Where each ignored state points.
struct IgnoredStates {
    const void* viewport;
    const void* multisample;
    const void* depthStencil;
    const void* colourBlend;
    const void* tessellation;
};

inline IgnoredStates AllIgnoredAt(const void* at) { return IgnoredStates{at, at, at, at, at}; }

// Points the states named by `which` (IgnoredState bits) where `at` says; the others are left.
inline void PointIgnoredStates(VkGraphicsPipelineCreateInfo& info, uint32_t which, const IgnoredStates& at) {
    if (which & kIgnoredViewport) info.pViewportState = static_cast<const VkPipelineViewportStateCreateInfo*>(at.viewport);
    if (which & kIgnoredMultisample) {
        info.pMultisampleState = static_cast<const VkPipelineMultisampleStateCreateInfo*>(at.multisample);
    }
    if (which & kIgnoredDepthStencil) {
        info.pDepthStencilState = static_cast<const VkPipelineDepthStencilStateCreateInfo*>(at.depthStencil);
    }
    if (which & kIgnoredColourBlend) {
        info.pColorBlendState = static_cast<const VkPipelineColorBlendStateCreateInfo*>(at.colourBlend);
    }
    if (which & kIgnoredTessellation) {
        info.pTessellationState = static_cast<const VkPipelineTessellationStateCreateInfo*>(at.tessellation);
    }
}

#endif
