// The serialised form of a compiled shader inside a device program binary: a fixed header of
// little-endian words {tag, code size, temporary count, shared-register count, per-work-group
// scratch size, program count, main entry offset, second entry offset, shared-update temporary
// count, shared-update code size, fixed scratch size, static local size} followed by the code bytes
// and then the shared-update code bytes. The reader takes only what the caller says is there, and
// only a shader it could run: one or two programs, entries inside the code. The tag names the form:
// an earlier form, whose header lacked the last two words, is refused rather than read as a shader
// without local memory or fixed scratch.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vsc.h"
#include "backend_faults.h"

namespace {

constexpr uint32_t kHWBinaryTag = 0x33574856u; // 'VHW3'
constexpr uint32_t kHeaderWords = 12;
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

// A shader's entries as a compute program: at most two programs, each entry inside the code. A
// shader without code (not a compute program) has no entries to check.
bool EntriesInside(uint32_t ui32Programs, uint32_t ui32Main, uint32_t ui32Second, uint32_t ui32CodeSize) {
    if (ui32Programs > 2) return false;
    if (ui32CodeSize == 0) return ui32Main == 0 && ui32Second == 0;
    return ui32Main < ui32CodeSize && (ui32Programs != 2 || ui32Second < ui32CodeSize);
}

}  // namespace

extern "C" uint32_t LMCVaridexWriteHWBinary(const HW_SHADER* psShader, uint8_t* pui8Out, uint32_t ui32Capacity) {
    if (!psShader || (psShader->ui32CodeSizeInBytes != 0 && !psShader->pui8Code) ||
        (psShader->ui32SecondaryCodeSizeInBytes != 0 && !psShader->pui8SecondaryCode) ||
        !EntriesInside(psShader->ui32ProgramCount, psShader->ui32MainEntryOffset, psShader->ui32SecondEntryOffset,
                       psShader->ui32CodeSizeInBytes) ||
        psShader->ui32CodeSizeInBytes > UINT32_MAX - kHeaderBytes ||
        psShader->ui32SecondaryCodeSizeInBytes > UINT32_MAX - kHeaderBytes - psShader->ui32CodeSizeInBytes) {
        return 0;
    }
    const uint32_t ui32Size = kHeaderBytes + psShader->ui32CodeSizeInBytes + psShader->ui32SecondaryCodeSizeInBytes;
    if (!pui8Out) return ui32Size;
    if (ui32Capacity < ui32Size) return 0;
    const uint32_t aui32Header[kHeaderWords] = {kHWBinaryTag,
                                                psShader->ui32CodeSizeInBytes,
                                                psShader->ui32TempRegisterCount,
                                                psShader->ui32SharedRegisterCount,
                                                psShader->ui32ScratchSizeInBytes,
                                                psShader->ui32ProgramCount,
                                                psShader->ui32MainEntryOffset,
                                                psShader->ui32SecondEntryOffset,
                                                psShader->ui32SecondaryTempRegisterCount,
                                                psShader->ui32SecondaryCodeSizeInBytes,
                                                psShader->ui32FixedScratchSizeInBytes,
                                                psShader->ui32StaticLocalSize};
    for (uint32_t i = 0; i < kHeaderWords; ++i) PutWord(pui8Out + 4 * i, aui32Header[i]);
    if (psShader->ui32CodeSizeInBytes != 0) {
        memcpy(pui8Out + kHeaderBytes, psShader->pui8Code, psShader->ui32CodeSizeInBytes);
    }
    if (psShader->ui32SecondaryCodeSizeInBytes != 0) {
        memcpy(pui8Out + kHeaderBytes + psShader->ui32CodeSizeInBytes, psShader->pui8SecondaryCode,
               psShader->ui32SecondaryCodeSizeInBytes);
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
    const uint32_t ui32Programs = Word(pui8Binary + 20);
    const uint32_t ui32MainEntry = Word(pui8Binary + 24);
    const uint32_t ui32SecondEntry = Word(pui8Binary + 28);
    const uint32_t ui32SecondarySize = Word(pui8Binary + 36);
    if (ui32CodeSize > ui32Available - kHeaderBytes ||
        ui32SecondarySize > ui32Available - kHeaderBytes - ui32CodeSize ||
        !EntriesInside(ui32Programs, ui32MainEntry, ui32SecondEntry, ui32CodeSize)) {
        return 0;
    }
    // At least one byte, so that a shader read from a binary always owns its code block.
    auto* pui8Code = static_cast<uint8_t*>(malloc(ui32CodeSize ? ui32CodeSize : 1));
    auto* pui8Secondary = ui32SecondarySize != 0 ? static_cast<uint8_t*>(malloc(ui32SecondarySize)) : nullptr;
    if (!pui8Code || (ui32SecondarySize != 0 && !pui8Secondary)) {
        free(pui8Code);
        free(pui8Secondary);
        return 0;
    }
    memcpy(pui8Code, pui8Binary + kHeaderBytes, ui32CodeSize);
    if (pui8Secondary) memcpy(pui8Secondary, pui8Binary + kHeaderBytes + ui32CodeSize, ui32SecondarySize);
    psShader->ui32CodeSizeInBytes = ui32CodeSize;
    psShader->ui32TempRegisterCount = Word(pui8Binary + 8);
    psShader->ui32SharedRegisterCount = Word(pui8Binary + 12);
    psShader->ui32ScratchSizeInBytes = Word(pui8Binary + 16);
    psShader->ui32ProgramCount = ui32Programs;
    psShader->ui32MainEntryOffset = ui32MainEntry;
    psShader->ui32SecondEntryOffset = ui32SecondEntry;
    psShader->ui32SecondaryTempRegisterCount = Word(pui8Binary + 32);
    psShader->ui32SecondaryCodeSizeInBytes = ui32SecondarySize;
    psShader->ui32FixedScratchSizeInBytes = Word(pui8Binary + 40);
    psShader->ui32StaticLocalSize = Word(pui8Binary + 44);
    psShader->pui8Code = pui8Code;
    psShader->pui8SecondaryCode = pui8Secondary;
    BackendCountShader(+1);
    return kHeaderBytes + ui32CodeSize + ui32SecondarySize;
}
