// SpvSpecialisationData: the application's specialisation map (VkSpecializationInfo) as the
// SPIR-V front end reads it, one SpecId at a time.
//
// The map is checked once, when made: an entry whose bytes lie outside the data block, or a
// count without its array, makes the whole map malformed, and a malformed map specialises
// nothing (specialisation fails instead of reading outside the application's buffer).
//
// May call: the C++ standard library and the Khronos Vulkan header (types only).
#ifndef SPVCOMPILER_SPV_SPECIALISATION_H
#define SPVCOMPILER_SPV_SPECIALISATION_H

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

class SpvSpecialisationData {
public:
    // The info is not copied; it must outlive this record. Null means no specialisation.
    explicit SpvSpecialisationData(const VkSpecializationInfo* info);

    // False when the map breaks the rules above.
    bool wellFormed() const { return valid; }

    // Appends the bytes of the first entry for specId as whole words, the tail of the last
    // word zero; false when there is no map, it is malformed or no entry has that id. An
    // entry of size 0 appends nothing and answers true.
    bool GetSpecialisationData(uint32_t specId, std::vector<uint32_t>& words) const;

private:
    const VkSpecializationInfo* info;
    bool valid;
};

#endif
