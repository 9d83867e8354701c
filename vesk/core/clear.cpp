// Static clear state: built once at device creation, read by every clear inside a render pass
// and by every emitted load-op object. The eight state blocks come from their selector bits
// (depth, stencil, load-op slot) by one rule rather than from a typed table.
#include "core/clear.h"

#include <cstring>

#include "core/device.h"
#include "core/memory.h"
#include "hwcommon/sizing.h"
#include "pds/pds_programs.h"
#include "util/host_alloc.h"
#include "util/log.h"

// Uploads what a full-screen clear draw reads and composes the words that launch it.
// DeviceSetupStaticClearState works in address order: the shader's address goes into the task
// words, these and the vertex address go into the generated program, and the program's code and
// data addresses go into the draw words. BuildClearStateBlock touches host memory only, so it runs
// last and cannot fail. Until then a failed step releases earlier uploads through
// DeviceFreeStaticClearState.
#define VESK_SOURCE_PATH "vesk/core/clear"

// The set-up uploads exactly CLEAR_VERTEX_SHADER_BYTES from here, so the table and that macro have
// to change together.
const uint8_t g_aui8ClearVertexShader[CLEAR_VERTEX_SHADER_BYTES] = {
    0x76, 0xE0, 0x04, 0x08, 0x00, 0xD0, 0x3F, 0x87, 0x80, 0x04, 0x00, 0x00,
    0x76, 0xE0, 0x80, 0x0E, 0x03, 0xD0, 0x3F, 0x87, 0x80, 0x01, 0x00, 0x00,
};

namespace {

// One triangle that covers the whole render target: (0,0,0), (16384,0,0), (0,16384,0).
const float kClearVertices[9] = {0.0f, 0.0f, 0.0f, 16384.0f, 0.0f, 0.0f, 0.0f, 16384.0f, 0.0f};
// Nine 4-byte floats make 36 bytes, the length the upload uses. The long edge passes through
// (8192, 8192), so the triangle covers targets up to that size in both directions.
static_assert(sizeof(kClearVertices) == CLEAR_VERTEX_BLOCK_BYTES, "three vertices of x, y, z");

// The words every block ends with.
const uint32_t kClearBlockTail[9] = {0, 0, 0x3727C5AC, 0x04010000, 0, 0, 0, 0x40, 0};
constexpr uint32_t kLoadOpSlotWords = 6;
constexpr uint32_t kLoadOpPlaceholder = 0x22222222;

constexpr uint32_t kVertexStride = 12;
constexpr uint32_t kClearDrawIndexCount = 3;
constexpr uint32_t kClearDrawWord0 = 0x4C000000;
constexpr uint32_t kClearDrawWord3 = 4;
constexpr uint32_t kClearDrawWord5 = 0x68000900;

}  // namespace

// The layout is four leading words, six slot words when bit 2 of k is set, then nine tail words.
// Blocks 0 to 3 therefore hold 13 words and blocks 4 to 7 hold 19, both within
// CLEAR_STATE_BLOCK_WORDS.
void BuildClearStateBlock(uint32_t k, CLEAR_STATE_BLOCK* psBlock) {
    std::memset(psBlock, 0, sizeof(*psBlock));
    uint32_t* w = psBlock->aui32Words;
    uint32_t n = 0;
    const bool bSlot = (k & CLEAR_BLOCK_LOAD_OP_SLOT) != 0;
    w[n++] = bSlot ? 0x7F05C7u : 0x7F0407u;
    // For slot blocks 4 << 19 is 0x200000, a bit already set in the constant, so the XOR clears
    // it: 0x3E40000 becomes 0x3C40000.
    w[n++] = ((k & 4u) << 19) ^ 0x3E40000u;
    // Worked values of word 2 after the stencil step: block 0 gives 0x1200000, block 1 0x10E0000,
    // block 2 0x12E00FF and block 3 0x10E00FF.
    uint32_t v = (k == 0) ? 0x1000000u : 0x10E0000u;
    if ((k & 1u) == 0) v += 0x200000u;
    w[n++] = (k & CLEAR_BLOCK_STENCIL) ? (v | 0xFFu) : v;
    w[n++] = (k & CLEAR_BLOCK_STENCIL) ? 0xE0200FFu : 0xE000000u;
    if (bSlot) {
        // These words only hold the place until a load-op object fills them; they push the tail
        // from index 4 to index 10.
        for (uint32_t i = 0; i < kLoadOpSlotWords; ++i) w[n++] = kLoadOpPlaceholder;
    }
    for (uint32_t word : kClearBlockTail) w[n++] = word;
    psBlock->ui32Count = n;
    psBlock->ui32StencilRefIndex = 2;
    // Index 0 is the block's first word and can never be a slot, so 0 stands for "no slot".
    psBlock->ui32LoadOpSlotIndex = bSlot ? 4 : 0;
}

// Also runs after a partial set-up, so pointers not yet reached must already be null: the state
// has to be zeroed before the first set-up. Memory goes in reverse order of upload.
void DeviceFreeStaticClearState(DEVICE* psDevice) {
    STATIC_CLEAR_STATE& s = psDevice->sStaticClearState;
    FreeDeviceMem(s.psClearPDSDataMem);
    FreeDeviceMem(s.psClearPDSCodeMem);
    FreeDeviceMem(s.psClearVertexMem);
    FreeDeviceMem(s.psClearShaderMem);
    s.psClearPDSDataMem = nullptr;
    s.psClearPDSCodeMem = nullptr;
    s.psClearVertexMem = nullptr;
    s.psClearShaderMem = nullptr;
}

VkResult DeviceSetupStaticClearState(DEVICE* psDevice) {
    STATIC_CLEAR_STATE& s = psDevice->sStaticClearState;
    VkResult eResult = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, CLEAR_VERTEX_SHADER_BYTES, 64,
                                                  g_aui8ClearVertexShader, &s.psClearShaderMem,
                                                  VESK_SOURCE_PATH, __LINE__);
    // Nothing was allocated before this upload, so unlike the later failures there is nothing to
    // release.
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Failed to upload clear vertex shader [%x]", static_cast<uint32_t>(eResult));
        return eResult;
    }
    PDSEncodeVSCTask(s.aui32ClearShaderTask, s.psClearShaderMem->sDevVAddr, 0, 0, 0);

    // The vertex block and the program are what every clear draw reads: a failure here fails the
    // set-up too, instead of leaving a draw that points at nothing.
    eResult = SubAllocDeviceMemAndUpload(psDevice->hGeneralHeap, CLEAR_VERTEX_BLOCK_BYTES, 4,
                                         kClearVertices, &s.psClearVertexMem, VESK_SOURCE_PATH,
                                         __LINE__);
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Failed to upload clear vertices [%x]", static_cast<uint32_t>(eResult));
        DeviceFreeStaticClearState(psDevice);
        return eResult;
    }

    PDS_VERTEX_SHADER_PROGRAM sProgram;
    std::memset(&sProgram, 0, sizeof(sProgram));
    sProgram.aui32TaskWords[0] = s.aui32ClearShaderTask[0];
    sProgram.aui32TaskWords[1] = s.aui32ClearShaderTask[1];
    sProgram.ui32StreamCount = 1;
    PDS_VERTEX_STREAM& sStream = sProgram.asStreams[0];
    sStream.ui64BaseAddress = s.psClearVertexMem->sDevVAddr;
    sStream.ui32Stride = kVertexStride;
    sStream.ui32ElementCount = 1;
    sStream.asElements[0].ui32Offset = 0;
    sStream.asElements[0].ui32Size = kVertexStride;
    sStream.asElements[0].ui16Register = 0;
    sStream.asElements[0].ui16Kind = PDS_VERTEX_ELEMENT_RAW;
    PDSGenerateVertexShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    const uint32_t ui32CodeDwords = sProgram.ui32CodeSize;
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    const uint32_t ui32Temps = sProgram.ui32TempCount;
    if (ui32CodeDwords == 0) {
        VESK_ERROR("Clear vertex program could not be generated");
        DeviceFreeStaticClearState(psDevice);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    uint32_t aui32Code[256];
    uint32_t aui32Data[256];
    // The generator is handed no buffer length, so the sizes from the first pass are checked
    // before the two passes that write into these arrays.
    if (ui32CodeDwords > 256 || ui32DataDwords > 256) {
        DeviceFreeStaticClearState(psDevice);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    std::memset(aui32Data, 0, sizeof(aui32Data));
    PDSGenerateVertexShaderProgram(&sProgram, aui32Code, PDS_GENERATE_CODE_SEGMENT);
    PDSGenerateVertexShaderProgram(&sProgram, aui32Data, PDS_GENERATE_DATA_SEGMENT);
    eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32CodeDwords * 4, 16, aui32Code,
                                         &s.psClearPDSCodeMem, VESK_SOURCE_PATH, __LINE__);
    if (eResult == VK_SUCCESS) {
        eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32DataDwords * 4, 16, aui32Data,
                                             &s.psClearPDSDataMem, VESK_SOURCE_PATH, __LINE__);
    }
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Failed to upload clear vertex program [%x]", static_cast<uint32_t>(eResult));
        DeviceFreeStaticClearState(psDevice);
        return eResult;
    }

    // The static clear draw.
    uint32_t ui32Partition = 0, ui32Extra = 0;
    CalcVertexOutputPartition(16, 1, &ui32Partition, &ui32Extra);
    CLEAR_STATE_BLOCK& sDraw = s.sStaticClearDraw;
    std::memset(&sDraw, 0, sizeof(sDraw));
    uint32_t* w = sDraw.aui32Words;
    w[0] = kClearDrawWord0 | (ui32Partition << 7);
    // The draw takes offsets from the PDS heap base and drops their low four bits, which is why
    // both segments are uploaded with 16-byte alignment.
    w[1] = static_cast<uint32_t>(s.psClearPDSDataMem->sDevVAddr - psDevice->ui64PDSHeapBase) & ~0xFu;
    w[2] = static_cast<uint32_t>(s.psClearPDSCodeMem->sDevVAddr - psDevice->ui64PDSHeapBase) & ~0xFu;
    w[3] = kClearDrawWord3;
    // The data size is rounded up to 16-byte units: 5 dwords are 20 bytes, and (20 + 15) >> 4
    // gives 2.
    w[4] = (((ui32Temps * 4 + 0xFFFF) >> 10) & 0x3FFBC0u) | (ui32Extra << 25) |
           ((ui32DataDwords * 4 + 15) >> 4) | 0x400u;
    w[5] = kClearDrawWord5;
    w[6] = kClearDrawIndexCount;
    sDraw.ui32Count = CLEAR_STATIC_DRAW_WORDS;

    for (uint32_t k = 0; k < CLEAR_STATE_BLOCK_COUNT; ++k) BuildClearStateBlock(k, &s.asBlocks[k]);
    return VK_SUCCESS;
}
