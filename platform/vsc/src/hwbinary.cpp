// The serialised form of a compiled shader inside a device program binary: a fixed header of
// little-endian words {tag, code size, temporary count, shared-register count, scratch size}
// followed by the code bytes. The reader takes only what the caller says is there.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vsc.h"
#include "backend_faults.h"

namespace {

constexpr uint32_t kHWBinaryTag = 0x53574856u; // 'VHWS'
constexpr uint32_t kHeaderWords = 5;
constexpr uint32_t kHeaderBytes = kHeaderWords * 4;

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

extern "C" uint32_t LMCVaridexWriteHWBinary(const HW_SHADER* psShader, uint8_t* pui8Out, uint32_t ui32Capacity) {
    if (!psShader || (psShader->ui32CodeSizeInBytes != 0 && !psShader->pui8Code) ||
        psShader->ui32CodeSizeInBytes > UINT32_MAX - kHeaderBytes) {
        return 0;
    }
    const uint32_t ui32Size = kHeaderBytes + psShader->ui32CodeSizeInBytes;
    if (!pui8Out) return ui32Size;
    if (ui32Capacity < ui32Size) return 0;
    const uint32_t aui32Header[kHeaderWords] = {kHWBinaryTag, psShader->ui32CodeSizeInBytes,
                                                psShader->ui32TempRegisterCount, psShader->ui32SharedRegisterCount,
                                                psShader->ui32ScratchSizeInBytes};
    for (uint32_t i = 0; i < kHeaderWords; ++i) PutWord(pui8Out + 4 * i, aui32Header[i]);
    if (psShader->ui32CodeSizeInBytes != 0) {
        memcpy(pui8Out + kHeaderBytes, psShader->pui8Code, psShader->ui32CodeSizeInBytes);
    }
    return ui32Size;
}

extern "C" uint32_t LMCVaridexReadHWBinary(LMCVARIDEX_CONTEXT hContext, const uint8_t* pui8Binary,
                                           uint32_t ui32Available, HW_SHADER* psShader) {
    if (!hContext || !pui8Binary || !psShader || ui32Available < kHeaderBytes ||
        Word(pui8Binary) != kHWBinaryTag || BackendShouldFail("LMCVaridexReadHWBinary")) {
        return 0;
    }
    const uint32_t ui32CodeSize = Word(pui8Binary + 4);
    if (ui32CodeSize > ui32Available - kHeaderBytes) return 0;
    // At least one byte, so that a shader read from a binary always owns its code block.
    auto* pui8Code = static_cast<uint8_t*>(malloc(ui32CodeSize ? ui32CodeSize : 1));
    if (!pui8Code) return 0;
    memcpy(pui8Code, pui8Binary + kHeaderBytes, ui32CodeSize);
    psShader->ui32CodeSizeInBytes = ui32CodeSize;
    psShader->ui32TempRegisterCount = Word(pui8Binary + 8);
    psShader->ui32SharedRegisterCount = Word(pui8Binary + 12);
    psShader->ui32ScratchSizeInBytes = Word(pui8Binary + 16);
    psShader->pui8Code = pui8Code;
    BackendCountShader(+1);
    return kHeaderBytes + ui32CodeSize;
}
