// Hand-built pipeline layouts for the program tests and benchmarks.
#ifndef TESTS_SPIRV_SPV_PROGRAM_LAYOUT_H
#define TESTS_SPIRV_SPV_PROGRAM_LAYOUT_H

#include "core/descriptor.h"

#include <deque>
#include <vector>

namespace spvtest {

// A binding of a hand-built set layout: its driver type and, for every stage, its resource
// number in its class and its second (sampler) number.
struct Binding {
    uint32_t type;
    uint32_t resource;
    uint32_t second;
};

// A pipeline layout of dense set layouts (binding n is entry n); `bases` gives every set the
// same base numbers per resource class (image, sampler, uniform, storage) in every stage.
struct Layout {
    Layout() = default;
    Layout(Layout&&) = default; // the records stay where they are: the deques keep their elements
    Layout(const Layout&) = delete;
    std::deque<SET_LAYOUT> sets;
    std::deque<std::vector<DESCRIPTOR_MAPPING>> mappings;
    PIPELINE_LAYOUT layout{};

    void addSet(const std::vector<Binding>& bindings, uint32_t image = 0, uint32_t sampler = 0, uint32_t uniform = 0,
                uint32_t storage = 0)
    {
        std::vector<DESCRIPTOR_MAPPING>& m = mappings.emplace_back(bindings.size());
        for (size_t b = 0; b < bindings.size(); ++b) {
            m[b].eType = bindings[b].type;
            for (auto& stage : m[b].asStage) {
                stage.bUsed = 1;
                stage.uResourceIndex = bindings[b].resource;
                stage.uSecondResourceIndex = bindings[b].second;
            }
        }
        SET_LAYOUT& set = sets.emplace_back();
        set = SET_LAYOUT{};
        set.uDescriptorMappingCount = static_cast<uint32_t>(m.size());
        set.psDescriptorMappings = m.data();
        SET_LAYOUT_IN_CHAIN& chain = layout.asChain[layout.uChainSize++];
        chain.psLayout = &set;
        for (auto& base : chain.auBaseResourceIndex) {
            base[RESOURCE_CLASS_IMAGE] = image;
            base[RESOURCE_CLASS_SAMPLER] = sampler;
            base[RESOURCE_CLASS_UNIFORM_BUFFER] = uniform;
            base[RESOURCE_CLASS_STORAGE_BUFFER] = storage;
        }
    }
};

} // namespace spvtest

#endif
