// The words a stage's compile-time buffers give the shared registers, read back from device
// memory: pipeline creation fills one buffer for each run of registers that the compiled shader's
// compile-time constants take (texture and image state, static constants, render-target state,
// ...; each kind's constants from its first register to its last, adjacent kinds in one run), in
// order of the runs' first registers. Header-only, over the services stand-in's address lookup.
#ifndef TESTS_VESK_COMPILE_TIME_WORDS_H
#define TESTS_VESK_COMPILE_TIME_WORDS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/pipeline.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

// The word each register the compile-time buffers load receives. A buffer of another size than
// its run, or a count of buffers other than the runs', fails the test.
inline std::map<uint32_t, uint32_t> CompileTimeWords(const PIPELINE_STAGE_STATE& st, const VscRecordedProgram& p) {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> kinds;  // slot -> first and last register
    for (const VscRecordedConstant& c : p.constants) {
        switch (c.ui32Slot) {
        case 16: case 17: case 18: case 22: case 24: case 29: case 30: break;
        default: continue;
        }
        const uint32_t reg = c.sEntry.aui32Words[VARIDEX_CONST_ENTRY_REGISTER] & 0xFFFFu;
        auto at = kinds.try_emplace(c.ui32Slot, reg, reg).first;
        at->second.first = std::min(at->second.first, reg);
        at->second.second = std::max(at->second.second, reg);
    }
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const auto& kind : kinds) runs.push_back(kind.second);
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && merged.back().second + 1 == run.first) {
            merged.back().second = run.second;
        } else {
            merged.push_back(run);
        }
    }
    std::map<uint32_t, uint32_t> words;
    EXPECT_EQ(merged.size(), st.ui32CompileTimeBufferCount);
    for (size_t b = 0; b < merged.size() && b < st.ui32CompileTimeBufferCount; ++b) {
        const MEMORY& m = st.asCompileTimeBuffer[b];
        const uint32_t count = merged[b].second - merged[b].first + 1;
        EXPECT_EQ(m.ui32Size, count * 4) << "compile-time buffer " << b;
        const auto* w = static_cast<const uint32_t*>(SvcTestDevAddrToHost(MemoryDevAddr(&m)));
        if (!w || m.ui32Size != count * 4) {
            ADD_FAILURE() << "compile-time buffer " << b << " cannot be read";
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) words[merged[b].first + i] = w[i];
    }
    return words;
}

#endif
