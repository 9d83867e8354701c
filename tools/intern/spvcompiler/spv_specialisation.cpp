// SpvSpecialisationData: checking the application's map and copying one entry out of it.
#include "spv_specialisation.h"

#include <cstring>

// Checks the whole map in the constructor, so that a lookup can copy an entry by its offset with
// no bounds test of its own. The lookup relies on that verdict, then scans the entries in order
// and stops at the first with the wanted id.
SpvSpecialisationData::SpvSpecialisationData(const VkSpecializationInfo* info_) : info(info_), valid(true)
{
    if (!info)
        return;
    if (info->mapEntryCount && !info->pMapEntries)
        valid = false;
    if (info->dataSize && !info->pData)
        valid = false;
    for (uint32_t i = 0; valid && i < info->mapEntryCount; ++i) {
        const VkSpecializationMapEntry& e = info->pMapEntries[i];
        // Checked without overflow: offset + size must stay within dataSize.
        if (e.offset > info->dataSize || e.size > info->dataSize - e.offset)
            valid = false;
    }
}

bool SpvSpecialisationData::GetSpecialisationData(uint32_t specId, std::vector<uint32_t>& words) const
{
    if (!info || !valid || info->mapEntryCount == 0)
        return false;
    for (uint32_t i = 0; i < info->mapEntryCount; ++i) {
        const VkSpecializationMapEntry& e = info->pMapEntries[i];
        if (e.constantID != specId)
            continue;
        size_t first = words.size();
        // Rounds up to whole words behind those already there: size 5 gives (5 + 3) / 4 = 2 words,
        // the last three bytes zero.
        words.resize(first + (e.size + 3) / 4, 0);
        if (e.size)
            std::memcpy(words.data() + first, static_cast<const uint8_t*>(info->pData) + e.offset, e.size);
        return true;
    }
    return false;
}
