// Shader modules, and shader states: creation, the serialiser (write, read, upload, count),
// release and residency.
#include "core/shader.h"

#include <cstring>

#include "core/device.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "pds/doz_pds.h"

// Keeps the driver's copies of shader code and manages shader states from creation to release. A
// state holds its programs as MEMORY blobs plus host arrays, and a single walk,
// SerialiseShaderState, counts, writes, reads or uploads them depending on the mode in the
// STORE_CONTEXT, so the size, the cache layout and the reader stay in step. A state read from
// cache data starts in host memory; ShaderStateIsConsistent checks what recording and residency
// will rely on, and PipelineMakeResident then uploads the blobs and patches the code address.
// States are reference counted under their own mutex, and the last release frees everything.
#define VESK_SOURCE_PATH "vesk/core/shader"

// ---- Shader modules ---------------------------------------------------------------------------

VKAPI_ATTR VkResult VKAPI_CALL vkCreateShaderModule(VkDevice device,
                                                    const VkShaderModuleCreateInfo* pCreateInfo,
                                                    const VkAllocationCallbacks* pAllocator,
                                                    VkShaderModule* pShaderModule) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO");
    }
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO");
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_SHADER_MODULE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psModule = reinterpret_cast<SHADER_MODULE*>(psObject);
    // This also copies the application's pCode pointer, which is replaced further down once the
    // module has its own copy of the code.
    psModule->sCreateInfo = *pCreateInfo;
    if (pCreateInfo->flags) VESK_ERROR("Unsupported flags");
    // The size is the application's; one the allocator cannot take is refused before any call.
    psModule->pui32Code = static_cast<uint32_t*>(
        VeskAllocLabelled(&sContext, "Shader code", static_cast<uint64_t>(pCreateInfo->codeSize)));
    if (!psModule->pui32Code) {
        VESK_ERROR("Could not allocate host memory for shader code");
        // The module owns nothing else yet and has not been given to the metrics, so freeing the
        // object itself is enough.
        VeskFree(&sContext, psModule);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    psModule->sCreateInfo.pCode = psModule->pui32Code;
    // With a size of zero the source pointer may be null, which memcpy must not be given even for
    // zero bytes.
    if (pCreateInfo->codeSize) std::memcpy(psModule->pui32Code, pCreateInfo->pCode, pCreateInfo->codeSize);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pShaderModule = VeskToHandle<VkShaderModule>(psModule);
    return VK_SUCCESS;
}

void ShaderModuleDestroy(const ALLOCATION_CONTEXT* psContext, void* pvModule) {
    auto* psModule = static_cast<SHADER_MODULE*>(pvModule);
    // The code goes first, since its pointer is stored in the module freed next.
    VeskFree(psContext, psModule->pui32Code);
    VeskFree(psContext, psModule);
}

// ---- Creation and release -----------------------------------------------------------------------

SHADER_STATE* NewShaderState(DEVICE* psDevice, const char* pszLabel, uint8_t bCompute,
                             uint32_t ui32References) {
    ALLOCATION_CONTEXT sContext = psDevice->sAllocationContext;
    auto* psState = static_cast<SHADER_STATE*>(VeskAllocLabelled(&sContext, pszLabel, sizeof(SHADER_STATE)));
    if (!psState) return nullptr;
    if (pthread_mutex_init(&psState->sMutex, nullptr) != 0) {
        VeskFree(&sContext, psState);
        return nullptr;
    }
    // Each failure undoes the steps before it in reverse order, so a null return leaves nothing
    // allocated or initialised.
    if (pthread_cond_init(&psState->sCondition, nullptr) != 0) {
        pthread_mutex_destroy(&psState->sMutex);
        VeskFree(&sContext, psState);
        return nullptr;
    }
    psState->bCompute = bCompute;
    psState->bCompilePending = 1;
    // Reading a state from cache data does not touch this flag; PipelineMakeResident sets it after
    // a successful upload.
    psState->bResident = 1;
    // The caller states how many owners the state starts with. Each of them gives up its share
    // through ReleaseShaderState.
    psState->ui32RefCount = ui32References;
    return psState;
}

namespace {

// pCpuCopy has two meanings, told apart by bDevice: a host buffer when it is 0, the device
// allocation's record when it is 1. Freeing by the wrong one would hand a pointer to the wrong
// allocator. The reset at the end makes a second call find an empty blob.
void FreeMemory(DEVICE* psDevice, MEMORY* psMemory) {
    if (psMemory->bDevice) {
        FreeDeviceMem(static_cast<LMCSRV_DEVMEM_ALLOC*>(psMemory->pCpuCopy));
    } else {
        VeskFree(&psDevice->sAllocationContext, psMemory->pCpuCopy);
    }
    *psMemory = MEMORY{};
}

// Releases the host-side constant map alone; the program's words live in a separate MEMORY that
// the caller frees.
void FreeProgramInfo(DEVICE* psDevice, STATE_PDS_PROGRAM_INFO* psInfo) {
    VeskFree(&psDevice->sAllocationContext, psInfo->psConstMap);
    psInfo->psConstMap = nullptr;
}

void FreeStage(DEVICE* psDevice, PIPELINE_STAGE_STATE* psStage) {
    // Visits every slot and not just the counted ones; slots that were never filled hold empty
    // blobs.
    for (MEMORY& sBuffer : psStage->asCompileTimeBuffer) FreeMemory(psDevice, &sBuffer);
    FreeMemory(psDevice, &psStage->sCode);
    FreeMemory(psDevice, &psStage->sPrimaryPDSProgram);
    FreeMemory(psDevice, &psStage->sGatherSamplerCode);
    FreeMemory(psDevice, &psStage->sUniformProgram);
    FreeProgramInfo(psDevice, &psStage->sPrimaryPDSProgramInfo);
    FreeProgramInfo(psDevice, &psStage->sUniformProgramInfo);
    VeskFree(&psDevice->sAllocationContext, psStage->psBufferLengths);
    psStage->psBufferLengths = nullptr;
    FreeDeviceMem(psStage->psScratchMemory);
    psStage->psScratchMemory = nullptr;
}

}  // namespace

// The mutex is destroyed first, so no thread may hold it or still use the state.
// ReleaseShaderState ensures this by coming here after the last reference is gone and the lock is
// dropped.
void FreeShaderState(DEVICE* psDevice, SHADER_STATE* psState) {
    pthread_mutex_destroy(&psState->sMutex);
    pthread_cond_destroy(&psState->sCondition);
    // Every blob of either kind of state; the fields a kind does not use are empty.
    FreeMemory(psDevice, &psState->sCoefficientProgram);
    FreeProgramInfo(psDevice, &psState->sCoefficientProgramInfo);
    for (PIPELINE_STAGE_STATE& sStage : psState->asStage) FreeStage(psDevice, &sStage);
    FreeMemory(psDevice, &psState->sComputePDSData);
    for (uint32_t i = 0; i < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++i) {
        FreeProgramInfo(psDevice, &psState->asVertexAttribProgramInfo[i]);
        FreeMemory(psDevice, &psState->asVertexAttribProgram[i]);
    }
    VeskFree(&psDevice->sAllocationContext, psState);
}

void ReleaseShaderState(DEVICE* psDevice, SHADER_STATE* psState) {
    if (!psState) return;
    pthread_mutex_lock(&psState->sMutex);
    // The new count is kept in a local because the state may be freed by another thread once the
    // lock is released. With two references, the first release sees 1 and leaves the state alone;
    // the second sees 0 and frees it.
    const uint32_t ui32Left = --psState->ui32RefCount;
    // Must come before the free below, which destroys this very mutex.
    pthread_mutex_unlock(&psState->sMutex);
    if (ui32Left == 0) FreeShaderState(psDevice, psState);
}

// ---- Data-sequencer programs of a state -----------------------------------------------------------

VkResult UploadPDSWords(DEVICE* psDevice, const uint32_t* pui32Words, uint32_t ui32Words, MEMORY* psOut) {
    LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
    // Sizes are counted in words here and in bytes by the allocator, hence the factor 4. The
    // alignment of 16 matches what the upload walk uses for programs read from cache data.
    const VkResult eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32Words * 4, 16, pui32Words, &psAlloc,
                                                        VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    *psOut = MEMORY{psAlloc, 1, ui32Words * 4, psAlloc->sDevVAddr - psDevice->ui64PDSHeapBase};
    // The address stored in psOut is an offset from the base of the PDS heap: an allocation 0x400
    // bytes into the heap is kept as 0x400. SerialiseMemory follows the same rule when it uploads
    // to that heap.
    return VK_SUCCESS;
}

// Stores a freshly generated program in a state: the constant map is copied to host memory,
// because recording reads it there, and the code words go to the device. psInfo takes ownership of
// the map before the upload, so when the upload fails the map is still released with the state.
VkResult KeepPDSProgram(DEVICE* psDevice, ALLOCATION_CONTEXT* psContext, const char* pszLabel, const uint32_t* pui32Code, uint32_t ui32CodeWords,
                        uint32_t ui32DataWords, uint32_t ui32Temps, const VESK_PDS_CONST_MAP_ENTRY* psEntries,
                        uint32_t ui32Entries, MEMORY* psCode, STATE_PDS_PROGRAM_INFO* psInfo) {
    VESK_PDS_CONST_MAP_ENTRY* psMap = nullptr;
    if (ui32Entries) {
        // The product is formed in 64 bits so that a large count reaches the allocator as it is
        // and does not wrap to a small size.
        psMap = static_cast<VESK_PDS_CONST_MAP_ENTRY*>(VeskAllocLabelled(
            psContext, pszLabel, uint64_t{ui32Entries} * sizeof(VESK_PDS_CONST_MAP_ENTRY)));
        if (!psMap) return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(psMap, psEntries, ui32Entries * sizeof(VESK_PDS_CONST_MAP_ENTRY));
    }
    *psInfo = STATE_PDS_PROGRAM_INFO{ui32Temps, ui32CodeWords, ui32DataWords, ui32Entries, psMap};
    return UploadPDSWords(psDevice, pui32Code, ui32CodeWords, psCode);
}

// ---- The record in cache data -------------------------------------------------------------------

namespace {

// Byte offsets of the 532-byte record, declared once. A stage occupies 176 bytes; the compute
// fields overlay the second stage.
namespace rec {
constexpr uint32_t kCompute = 0;
// The stages lie back to back: 4 + 176 = 180 and 180 + 176 = 356, where the vertex attribute
// programs begin.
constexpr uint32_t kStage[2] = {4, 180};
constexpr uint32_t kStageBytes = 176;
// Same offset as the second stage, so a record can hold one or the other; the compute byte at
// offset 0 tells which.
constexpr uint32_t kComputePDSData = 180;
constexpr uint32_t kWorkGroupSize = 192;
constexpr uint32_t kUsesNumWorkGroups = 204;
constexpr uint32_t kVertexAttribProgram = 356;
constexpr uint32_t kVertexAttribProgramInfo = 392;
constexpr uint32_t kVertexOutputSize = 452;
constexpr uint32_t kCoefficientProgram = 456;
constexpr uint32_t kCoefficientProgramInfo = 468;
constexpr uint32_t kVaryingCounts = 492;
constexpr uint32_t kISPControlBits = 504; // the layout's reserved word after the varying counts
constexpr uint32_t kFragmentMode = 508;
constexpr uint32_t kSerialisedSize = 528;
// Within a stage.
constexpr uint32_t kCode = 0;
constexpr uint32_t kPrimaryPDSProgram = 16;
constexpr uint32_t kPrimaryPDSProgramInfo = 28;
constexpr uint32_t kGatherSamplerCode = 48;
constexpr uint32_t kUniformProgram = 64;
constexpr uint32_t kUniformProgramInfo = 76;
constexpr uint32_t kCompileTimeBufferCount = 96;
constexpr uint32_t kCompileTimeBuffer = 100;
constexpr uint32_t kBufferLengthCount = 148;
constexpr uint32_t kCounts = 160; // SecAttr, Temp, PrimAttr, Shared
// Within a MEMORY (12 bytes: pointer, bDevice and padding, size) and a program info (20 bytes:
// temporaries, code size, data size, constant-map count, pointer).
constexpr uint32_t kMemoryBytes = 12;
constexpr uint32_t kMemorySize = 8;
constexpr uint32_t kInfoBytes = 20;
static_assert(kStage[1] + kStageBytes == kVertexAttribProgram, "stages end where the graphics tail begins");
static_assert(kCompileTimeBuffer + SHADER_STATE_MAX_COMPILE_TIME_BUFFERS * kMemoryBytes == kBufferLengthCount,
              "four compile-time buffers");
static_assert(kSerialisedSize + 4 == SHADER_STATE_RECORD_BYTES, "the record ends with its size");
}  // namespace rec

// Moves the record's portable fields between a state and 532 bytes, in one direction: a
// writer stores each field little-endian into a zeroed record, a reader loads it. The fields
// no other process can use (pointers, the mutex, the condition variable, the reference count,
// the pending and resident flags) are never visited, so they are written as zero and never read.
class RecordCodec {
public:
    // The codec does no bounds checks of its own. Whoever builds one must already know that the
    // buffer covers the fields it will visit: SHADER_STATE_RECORD_BYTES for State, four bytes for
    // a single U32 at offset 0.
    RecordCodec(uint8_t* pui8Record, bool bWrite) : pui8Record_(pui8Record), bWrite_(bWrite) {}

    void U32(uint32_t ui32Offset, uint32_t& ui32Value) {
        uint8_t* p = pui8Record_ + ui32Offset;
        if (bWrite_) {
            // Going byte by byte frees the format from the host's byte order and the cursor from
            // any alignment. The value 532 (0x214) is stored as 14 02 00 00.
            for (uint32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(ui32Value >> (8 * i));
        } else {
            // Each byte is widened to unsigned before the shift; shifting a promoted int left by
            // 24 could run into its sign bit.
            ui32Value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
    }
    void U8(uint32_t ui32Offset, uint8_t& ui8Value) {
        if (bWrite_) {
            pui8Record_[ui32Offset] = ui8Value;
        } else {
            ui8Value = pui8Record_[ui32Offset];
        }
    }
    // Where a blob lives is this process's business (written as zero); a reader takes the size
    // from the blob itself.
    void Memory(uint32_t ui32Offset, MEMORY& sMemory) {
        if (bWrite_) U32(ui32Offset + rec::kMemorySize, sMemory.ui32Size);
    }
    void Info(uint32_t ui32Offset, STATE_PDS_PROGRAM_INFO& sInfo) {
        U32(ui32Offset, sInfo.ui32PDSTemps);
        U32(ui32Offset + 4, sInfo.ui32CodeSize);
        U32(ui32Offset + 8, sInfo.ui32DataSize);
        // This count later tells SerialiseConstMap how many entries to expect, so the record has
        // to be read before the blobs that follow it. The map pointer after it is skipped.
        U32(ui32Offset + 12, sInfo.ui32ConstMapCount);
    }
    void Stage(uint32_t ui32Base, PIPELINE_STAGE_STATE& sStage) {
        Memory(ui32Base + rec::kCode, sStage.sCode);
        Memory(ui32Base + rec::kPrimaryPDSProgram, sStage.sPrimaryPDSProgram);
        Info(ui32Base + rec::kPrimaryPDSProgramInfo, sStage.sPrimaryPDSProgramInfo);
        Memory(ui32Base + rec::kGatherSamplerCode, sStage.sGatherSamplerCode);
        Memory(ui32Base + rec::kUniformProgram, sStage.sUniformProgram);
        Info(ui32Base + rec::kUniformProgramInfo, sStage.sUniformProgramInfo);
        // The same count is stored again as a raw word in front of the stage's blobs. A reader
        // ends up with that later one, as SerialiseStageState overwrites this value.
        U32(ui32Base + rec::kCompileTimeBufferCount, sStage.ui32CompileTimeBufferCount);
        // All slots are visited whatever the count says, since every field has a fixed offset.
        for (uint32_t i = 0; i < SHADER_STATE_MAX_COMPILE_TIME_BUFFERS; ++i) {
            Memory(ui32Base + rec::kCompileTimeBuffer + rec::kMemoryBytes * i, sStage.asCompileTimeBuffer[i]);
        }
        U32(ui32Base + rec::kBufferLengthCount, sStage.ui32BufferLengthCount);
        U32(ui32Base + rec::kCounts, sStage.ui32SecAttrCount);
        U32(ui32Base + rec::kCounts + 4, sStage.ui32TempCount);
        U32(ui32Base + rec::kCounts + 8, sStage.ui32PrimAttrCount);
        U32(ui32Base + rec::kCounts + 12, sStage.ui32SharedSize);
    }
    void State(SHADER_STATE& sState) {
        // Has to come first: when reading, this byte decides how the overlaid region at offset 180
        // is interpreted. Any nonzero value takes the compute path here, and SerialiseShaderState
        // rejects values above 1 afterwards.
        U8(rec::kCompute, sState.bCompute);
        const bool bCompute = sState.bCompute != 0;
        Stage(rec::kStage[0], sState.asStage[0]);
        if (bCompute) {
            Memory(rec::kComputePDSData, sState.sComputePDSData);
            for (uint32_t i = 0; i < 3; ++i) U32(rec::kWorkGroupSize + 4 * i, sState.aui32WorkGroupSize[i]);
            U8(rec::kUsesNumWorkGroups, sState.bUsesNumWorkGroups);
        } else {
            Stage(rec::kStage[1], sState.asStage[1]);
        }
        // The tail from offset 356 on is visited for compute states as well, because the overlay
        // covers the second stage and nothing beyond it.
        for (uint32_t i = 0; i < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++i) {
            Memory(rec::kVertexAttribProgram + rec::kMemoryBytes * i, sState.asVertexAttribProgram[i]);
            Info(rec::kVertexAttribProgramInfo + rec::kInfoBytes * i, sState.asVertexAttribProgramInfo[i]);
        }
        U32(rec::kVertexOutputSize, sState.ui32VertexOutputSize);
        Memory(rec::kCoefficientProgram, sState.sCoefficientProgram);
        Info(rec::kCoefficientProgramInfo, sState.sCoefficientProgramInfo);
        for (uint32_t i = 0; i < 3; ++i) U32(rec::kVaryingCounts + 4 * i, sState.aui32VaryingCounts[i]);
        U32(rec::kISPControlBits, sState.ui32ISPControlBits);
        U32(rec::kFragmentMode, sState.ui32FragmentMode);
        // Written for readers of the data; a reader measures the state itself.
        if (bWrite_) U32(rec::kSerialisedSize, sState.ui32SerialisedSize);
    }

private:
    uint8_t* pui8Record_;
    bool bWrite_;
};

// Wraps to 0 for values above 0xFFFFFFFC, so a length taken from cache data must be range-checked
// before it is rounded.
uint32_t RoundUp4(uint32_t ui32Value) { return (ui32Value + 3u) & ~3u; }

// A raw word (a count) in the order of the walk.
VkResult SerialiseWord(STORE_CONTEXT* psContext, uint32_t* pui32Value) {
    switch (psContext->eMode) {
    case STORE_MODE_COUNT:
        psContext->ui32BytesLeft += 4;
        return VK_SUCCESS;
    // Nothing to upload: the word stays in the host-side state.
    case STORE_MODE_UPLOAD:
        return VK_SUCCESS;
    default:
        break;
    }
    // Running out of buffer is reported as VK_INCOMPLETE for writing and reading alike, and the
    // cursor has not moved for this word.
    if (psContext->ui32BytesLeft < 4) return VK_INCOMPLETE;
    RecordCodec(psContext->pui8Cursor, psContext->eMode == STORE_MODE_WRITE).U32(0, *pui32Value);
    psContext->pui8Cursor += 4;
    psContext->ui32BytesLeft -= 4;
    return VK_SUCCESS;
}

// A host array that goes into cache data as a blob but is never uploaded (constant maps, buffer
// lengths): ui32Count entries of T. Only reading sets *ppArray, to the copy read, once the blob is
// checked to hold exactly that many entries; writing and counting leave the state untouched, for
// other threads read the state of a cache entry meanwhile (pipeline creation outside the cache's
// lock, recording).
template <typename T>
VkResult SerialiseHostArray(STORE_CONTEXT* psContext, T** ppArray, uint32_t ui32Count) {
    constexpr uint32_t ui32EntryBytes = sizeof(T);
    // An empty array adds nothing to the stream, not even a length word. The reader knows to skip
    // it because it already has the same zero count from the record.
    if (ui32Count == 0 || psContext->eMode == STORE_MODE_UPLOAD) return VK_SUCCESS;
    MEMORY sBlob{};
    sBlob.pCpuCopy = *ppArray;
    sBlob.ui32Size = ui32Count * ui32EntryBytes;
    if (psContext->eMode == STORE_MODE_READ) {
        // When reading, the count comes from the cache data and the product above may have
        // wrapped. With 16-byte entries a count of 0x10000001 would give a size of 16, and a tiny
        // blob would pass for a huge array.
        if (ui32Count > UINT32_MAX / ui32EntryBytes) return VK_INCOMPLETE;
        sBlob.pCpuCopy = nullptr;
    }
    // No heap or alignment is needed, as upload mode has returned above.
    const VkResult eResult = SerialiseMemory(psContext, &sBlob, nullptr, 0);
    if (psContext->eMode != STORE_MODE_READ || eResult != VK_SUCCESS) return eResult;
    // Later loops index the array by the count, so a blob of any other size is freed here and
    // never reaches the state.
    if (sBlob.ui32Size != ui32Count * ui32EntryBytes) {
        VeskFree(&psContext->sAllocContext, sBlob.pCpuCopy);
        return VK_INCOMPLETE;
    }
    *ppArray = static_cast<T*>(sBlob.pCpuCopy);
    return VK_SUCCESS;
}

VkResult SerialiseConstMap(STORE_CONTEXT* psContext, STATE_PDS_PROGRAM_INFO* psInfo) {
    return SerialiseHostArray(psContext, &psInfo->psConstMap, psInfo->ui32ConstMapCount);
}

}  // namespace

STORE_CONTEXT ShaderStoreContext(DEVICE* psDevice, STORE_MODE eMode, uint8_t* pui8Buffer, uint32_t ui32Bytes) {
    STORE_CONTEXT sContext{};
    // ui32BytesLeft works in two directions: counting starts at 0 and adds up the bytes needed,
    // while writing and reading start at the buffer size and subtract. Upload ignores both it and
    // the cursor.
    sContext.ui32BytesLeft = eMode == STORE_MODE_COUNT ? 0 : ui32Bytes;
    sContext.pui8Cursor = pui8Buffer;
    sContext.psDevice = psDevice;
    sContext.eMode = eMode;
    // Blobs read through this context are later freed by FreeMemory with the device's allocation
    // context, so they must be allocated with the same one.
    sContext.sAllocContext = psDevice->sAllocationContext;
    return sContext;
}

// Handles one blob in whichever mode the context is in. In the stream a blob is a four-byte length
// followed by its bytes, padded to a multiple of four: 10 bytes take 4 + 12 = 16. The heap and
// alignment matter for upload alone. Each mode must consume exactly what the others produce, or
// every later blob would be read from the wrong place.
VkResult SerialiseMemory(STORE_CONTEXT* psContext, MEMORY* psMemory, LMCSRV_HEAP hHeap, uint32_t ui32Alignment) {
    DEVICE* psDevice = psContext->psDevice;
    switch (psContext->eMode) {
    case STORE_MODE_COUNT:
        psContext->ui32BytesLeft += 4 + RoundUp4(psMemory->ui32Size);
        return VK_SUCCESS;
    case STORE_MODE_UPLOAD: {
        // A blob already on the device is skipped, so an upload walk that failed halfway can be
        // run again without allocating twice.
        if (psMemory->bDevice) return VK_SUCCESS;
        // An empty blob is marked as a device blob without an allocation, so the whole state ends
        // up in one form.
        if (psMemory->ui32Size == 0) {
            *psMemory = MEMORY{};
            psMemory->bDevice = 1;
            return VK_SUCCESS;
        }
        LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
        const VkResult eResult = SubAllocDeviceMemAndUpload(hHeap, psMemory->ui32Size, ui32Alignment,
                                                            psMemory->pCpuCopy, &psAlloc, VESK_SOURCE_PATH,
                                                            __LINE__);
        // On failure the blob is unchanged and still owns its host copy.
        if (eResult != VK_SUCCESS) return eResult;
        psMemory->ui64DevAddr = psAlloc->sDevVAddr;
        // Blobs in the PDS heap are addressed relative to the heap's base, as in UploadPDSWords;
        // blobs in the other heaps keep their full address.
        if (hHeap == psDevice->hPDSHeap) psMemory->ui64DevAddr -= psDevice->ui64PDSHeapBase;
        // The host buffer has to be freed before its pointer is replaced by the allocation record,
        // and bDevice changes along with the pointer so that FreeMemory picks the right way to
        // release it.
        VeskFree(&psContext->sAllocContext, psMemory->pCpuCopy);
        psMemory->pCpuCopy = psAlloc;
        psMemory->bDevice = 1;
        return VK_SUCCESS;
    }
    case STORE_MODE_WRITE: {
        if (psContext->ui32BytesLeft < 4) return VK_INCOMPLETE;
        uint32_t ui32Length = psMemory->ui32Size;
        RecordCodec(psContext->pui8Cursor, true).U32(0, ui32Length);
        psContext->pui8Cursor += 4;
        psContext->ui32BytesLeft -= 4;
        if (ui32Length == 0) return VK_SUCCESS;
        if (psContext->ui32BytesLeft < RoundUp4(ui32Length)) return VK_INCOMPLETE;
        if (psMemory->bDevice) {
            auto* psAlloc = static_cast<LMCSRV_DEVMEM_ALLOC*>(psMemory->pCpuCopy);
            void* pvCpu = nullptr;
            // A blob that has been uploaded no longer has a host copy, so its bytes are fetched
            // through a temporary CPU mapping. The mapping is released right after the copy.
            if (!psAlloc || LMCSRVAcquireCPUMappingMIW(psAlloc, &pvCpu) != LMCSRV_OK || !pvCpu) {
                return VK_ERROR_MEMORY_MAP_FAILED;
            }
            std::memcpy(psContext->pui8Cursor, pvCpu, ui32Length);
            LMCSRVReleaseCPUMappingMIW(psAlloc);
        } else {
            std::memcpy(psContext->pui8Cursor, psMemory->pCpuCopy, ui32Length);
        }
        // The padding bytes are left as they were.
        psContext->pui8Cursor += RoundUp4(ui32Length);
        psContext->ui32BytesLeft -= RoundUp4(ui32Length);
        return VK_SUCCESS;
    }
    case STORE_MODE_READ: {
        // This also keeps the subtractions of 4 below from going under zero.
        if (psContext->ui32BytesLeft < 4) return VK_INCOMPLETE;
        uint32_t ui32Length = 0;
        RecordCodec(psContext->pui8Cursor, false).U32(0, ui32Length);
        // Compared before rounding: a length near 2^32 must not wrap into a small one.
        if (ui32Length > psContext->ui32BytesLeft - 4 || RoundUp4(ui32Length) > psContext->ui32BytesLeft - 4) {
            // A length of 0xFFFFFFFE rounds up to 0 and would pass the second test; the first one
            // stops it. The 4 taken off is the length word, which is not yet consumed.
            return VK_INCOMPLETE;
        }
        psContext->pui8Cursor += 4;
        psContext->ui32BytesLeft -= 4;
        *psMemory = MEMORY{};
        // Whatever the blob held before is dropped without being freed, so the target of a read
        // must be empty. After the reset bDevice is 0, which lets a later upload walk pick the
        // blob up.
        psMemory->ui32Size = ui32Length;
        if (ui32Length == 0) return VK_SUCCESS;
        psMemory->pCpuCopy = VeskAllocLabelled(&psContext->sAllocContext, "MEMORY::pCpuCopy", ui32Length);
        if (!psMemory->pCpuCopy) return VK_ERROR_OUT_OF_HOST_MEMORY;
        std::memcpy(psMemory->pCpuCopy, psContext->pui8Cursor, ui32Length);
        psContext->pui8Cursor += RoundUp4(ui32Length);
        psContext->ui32BytesLeft -= RoundUp4(ui32Length);
        return VK_SUCCESS;
    }
    }
    // Reached when eMode is none of the four modes.
    return VK_ERROR_INITIALIZATION_FAILED;
}

// Walks the blobs of one stage. The order of the steps is the format of the cache data, so moving,
// adding or removing one makes existing data unreadable. After the first failure the remaining
// steps are skipped and that error is returned.
VkResult SerialiseStageState(PIPELINE_STAGE_STATE* psStage, STORE_CONTEXT* psContext) {
    DEVICE* psDevice = psContext->psDevice;
    VkResult eResult = SerialiseWord(psContext, &psStage->ui32CompileTimeBufferCount);
    if (psContext->eMode == STORE_MODE_READ &&
        psStage->ui32CompileTimeBufferCount > SHADER_STATE_MAX_COMPILE_TIME_BUFFERS) {
        // The count indexes a fixed array here and in later users, so a value from cache data is
        // checked before any blob is read.
        return VK_INCOMPLETE;
    }
    if (eResult == VK_SUCCESS) eResult = SerialiseMemory(psContext, &psStage->sCode, psDevice->hVSCHeap, 64);
    if (eResult == VK_SUCCESS) {
        eResult = SerialiseMemory(psContext, &psStage->sPrimaryPDSProgram, psDevice->hPDSHeap, 16);
    }
    // The entry count was loaded with the fixed record, so this depends on SerialiseShaderState
    // having handled the record first.
    if (eResult == VK_SUCCESS) eResult = SerialiseConstMap(psContext, &psStage->sPrimaryPDSProgramInfo);
    if (eResult == VK_SUCCESS) {
        eResult = SerialiseMemory(psContext, &psStage->sGatherSamplerCode, psDevice->hVSCHeap, 64);
    }
    if (eResult == VK_SUCCESS) eResult = SerialiseMemory(psContext, &psStage->sUniformProgram, psDevice->hPDSHeap, 16);
    if (eResult == VK_SUCCESS) eResult = SerialiseConstMap(psContext, &psStage->sUniformProgramInfo);
    for (uint32_t i = 0; eResult == VK_SUCCESS && i < psStage->ui32CompileTimeBufferCount &&
                         i < SHADER_STATE_MAX_COMPILE_TIME_BUFFERS;
         ++i) {
        eResult = SerialiseMemory(psContext, &psStage->asCompileTimeBuffer[i], psDevice->hGeneralHeap, 16);
    }
    // The buffer-length entries follow as one more blob, so that a state read back can resolve
    // the lengths its shader reads. Stages without them add nothing.
    if (eResult == VK_SUCCESS) {
        eResult = SerialiseHostArray(psContext, &psStage->psBufferLengths, psStage->ui32BufferLengthCount);
    }
    return eResult;
}

// Runs the whole state through the mode of the context: first the fixed record, then the
// variable-length blobs in an order that depends on the kind of state. A read that fails midway
// leaves the blobs it has already taken in the state, where FreeShaderState finds them. Reading
// expects a state that holds no blobs yet, since the pointers in it are overwritten.
VkResult SerialiseShaderState(SHADER_STATE* psState, STORE_CONTEXT* psContext) {
    DEVICE* psDevice = psContext->psDevice;
    switch (psContext->eMode) {
    case STORE_MODE_COUNT:
        psContext->ui32BytesLeft += SHADER_STATE_RECORD_BYTES;
        break;
    case STORE_MODE_WRITE:
        if (psContext->ui32BytesLeft < SHADER_STATE_RECORD_BYTES) return VK_INCOMPLETE;
        // The codec skips pointers and padding, so clearing first keeps leftover buffer contents
        // out of the cache data.
        std::memset(psContext->pui8Cursor, 0, SHADER_STATE_RECORD_BYTES);
        RecordCodec(psContext->pui8Cursor, true).State(*psState);
        psContext->pui8Cursor += SHADER_STATE_RECORD_BYTES;
        psContext->ui32BytesLeft -= SHADER_STATE_RECORD_BYTES;
        break;
    case STORE_MODE_READ: {
        if (psContext->ui32BytesLeft < SHADER_STATE_RECORD_BYTES) return VK_INCOMPLETE;
        // Only the portable fields are taken; everything of this process starts from zero.
        SHADER_STATE sRead{};
        RecordCodec(psContext->pui8Cursor, false).State(sRead);
        // Checked while the result is still in the local copy, so a bad record leaves psState as
        // it was.
        if (sRead.bCompute > 1) return VK_INCOMPLETE;
        // Fields are taken over one group at a time and not by assigning the whole struct, which
        // would overwrite the mutex, the condition variable, the reference count and the flags of
        // a live state.
        psState->bCompute = sRead.bCompute;
        // Brings in the counts together with null pointers; the blob walk below fills the pointers
        // in.
        std::memcpy(psState->asStage, sRead.asStage, sizeof(sRead.asStage));
        std::memcpy(psState->aui32WorkGroupSize, sRead.aui32WorkGroupSize, sizeof(sRead.aui32WorkGroupSize));
        psState->bUsesNumWorkGroups = sRead.bUsesNumWorkGroups;
        std::memcpy(psState->asVertexAttribProgramInfo, sRead.asVertexAttribProgramInfo,
                    sizeof(sRead.asVertexAttribProgramInfo));
        psState->ui32VertexOutputSize = sRead.ui32VertexOutputSize;
        psState->sCoefficientProgramInfo = sRead.sCoefficientProgramInfo;
        std::memcpy(psState->aui32VaryingCounts, sRead.aui32VaryingCounts, sizeof(sRead.aui32VaryingCounts));
        psState->ui32ISPControlBits = sRead.ui32ISPControlBits;
        psState->ui32FragmentMode = sRead.ui32FragmentMode;
        psContext->pui8Cursor += SHADER_STATE_RECORD_BYTES;
        psContext->ui32BytesLeft -= SHADER_STATE_RECORD_BYTES;
        break;
    }
    case STORE_MODE_UPLOAD:
        break;
    }
    VkResult eResult = VK_SUCCESS;
    // For reading, bCompute has just been set from the record, so this branch follows the data and
    // not what the caller put in the state.
    if (psState->bCompute) {
        eResult = SerialiseStageState(&psState->asStage[0], psContext);
        if (eResult == VK_SUCCESS) eResult = SerialiseMemory(psContext, &psState->sComputePDSData, psDevice->hPDSHeap, 16);
        return eResult;
    }
    // Graphics states store the coefficient program first, then each vertex attribute variant with
    // its constant map, then both stages. Every program is directly followed by its own map.
    eResult = SerialiseMemory(psContext, &psState->sCoefficientProgram, psDevice->hPDSHeap, 16);
    if (eResult == VK_SUCCESS) eResult = SerialiseConstMap(psContext, &psState->sCoefficientProgramInfo);
    for (uint32_t i = 0; eResult == VK_SUCCESS && i < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++i) {
        eResult = SerialiseMemory(psContext, &psState->asVertexAttribProgram[i], psDevice->hPDSHeap, 16);
        if (eResult == VK_SUCCESS) eResult = SerialiseConstMap(psContext, &psState->asVertexAttribProgramInfo[i]);
    }
    if (eResult == VK_SUCCESS) eResult = SerialiseStageState(&psState->asStage[0], psContext);
    if (eResult == VK_SUCCESS) eResult = SerialiseStageState(&psState->asStage[1], psContext);
    return eResult;
}

// ---- Checks of a state read from cache data -----------------------------------------------------

namespace {

// Recording writes each constant-map entry's value at its data-segment index: one word, or two
// from the index rounded down to even.
bool ConstMapFits(const STATE_PDS_PROGRAM_INFO& sInfo, uint32_t ui32CompileTimeBuffers) {
    uint32_t ui32Zeroing = 0;
    for (uint32_t i = 0; i < sInfo.ui32ConstMapCount; ++i) {
        const VESK_PDS_CONST_MAP_ENTRY& e = sInfo.psConstMap[i];
        const bool bOneWord = e.eType == VESK_PDS_CONST_MAP_ENTRY_LITERAL32 ||
                              e.eType == VESK_PDS_CONST_MAP_ENTRY_BASE_INSTANCE ||
                              e.eType == VESK_PDS_CONST_MAP_ENTRY_NULL;
        // A two-word value covers an even-odd pair: index 4 and index 5 both write words 4 and 5,
        // so the data segment must have at least 6 words. A one-word entry at index 4 needs 5.
        const uint32_t ui32LastWord = bOneWord ? e.ui32Index : (e.ui32Index | 1u);
        if (e.ui32Index >= sInfo.ui32DataSize || ui32LastWord >= sInfo.ui32DataSize) return false;
        // Number of entries after this one. Some types are followed by a companion entry, and
        // these tests make sure it exists.
        const uint32_t ui32Following = sInfo.ui32ConstMapCount - 1 - i;
        switch (e.eType) {
        case VESK_PDS_CONST_MAP_ENTRY_ZEROING:
            // One zeroing load, with its control word, for the constant buffers after it.
            if (++ui32Zeroing > 1 || ui32Following < 1 ||
                sInfo.psConstMap[i + 1].eType != VESK_PDS_CONST_MAP_ENTRY_LITERAL32) {
                return false;
            }
            break;
        case VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET:
            // Besides the entry that must follow, the first payload is limited to 0 to 7.
            if (ui32Following < 1 || e.ui32Payload0 >= 8) return false;
            break;
        case VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER:
            if (ui32Following < 1) return false;
            break;
        case VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER:
            // With a first payload of 1 the second is an index into the stage's compile-time
            // buffers. Programs without such buffers pass a count of 0, so an entry of this form
            // is refused there.
            if (e.ui32Payload0 == 1 && e.ui32Payload1 >= ui32CompileTimeBuffers) return false;
            // The top four bits of the second payload may be at most 4: 0x40000000 passes and
            // 0x50000000 does not.
            if (e.ui32Payload0 == 2 && (e.ui32Payload1 >> 28) > 4) return false;
            break;
        case VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS:
            // A dispatch has three work group counts, x, y and z, so valid values are 0 to 2.
            if (e.ui32Payload0 >= 3) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// A shader-address entry names code of the state: recording must find that code.
bool ShaderAddressFits(const STATE_PDS_PROGRAM_INFO& sInfo, const MEMORY& sCode) {
    // The caller pairs each program with the code it points at: the uniform program with the
    // gather sampler code, the vertex attribute programs with the first stage's code.
    for (uint32_t i = 0; i < sInfo.ui32ConstMapCount; ++i) {
        if (sInfo.psConstMap[i].eType == VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR && sCode.ui32Size == 0) return false;
    }
    return true;
}

bool StageIsConsistent(const PIPELINE_STAGE_STATE& sStage) {
    if (sStage.ui32CompileTimeBufferCount > SHADER_STATE_MAX_COMPILE_TIME_BUFFERS) return false;
    if (!ShaderAddressFits(sStage.sUniformProgramInfo, sStage.sGatherSamplerCode)) return false;
    // The null test covers a stage without length entries, whose array is never allocated by the
    // read.
    for (const BUFFER_LENGTH_ENTRY* e = sStage.psBufferLengths;
         e && e < sStage.psBufferLengths + sStage.ui32BufferLengthCount; ++e) {
        // Uniform and storage lengths divide by the runtime array's alignment; a texel count
        // (kind 2) divides by nothing and carries 0.
        if (e->ui32Kind != 2 && e->ui32Divisor == 0) return false;
    }
    return ConstMapFits(sStage.sPrimaryPDSProgramInfo, sStage.ui32CompileTimeBufferCount) &&
           ConstMapFits(sStage.sUniformProgramInfo, sStage.ui32CompileTimeBufferCount);
}

}  // namespace

// Returns 1 when the state may be used, 0 when it must be dropped. It looks at sizes, counts and
// host arrays and not at the bytes of program blobs. A compute state read from cache data has an
// empty second stage, which passes its check.
uint32_t ShaderStateIsConsistent(const SHADER_STATE* psState) {
    if (!StageIsConsistent(psState->asStage[0]) || !StageIsConsistent(psState->asStage[1])) return 0;
    // Residency patches the first word of the program that holds the task words.
    if (psState->bCompute) return psState->sComputePDSData.ui32Size >= 4;
    // A state without code in the second stage is not patched, so its program size does not
    // matter.
    if (psState->asStage[1].sCode.ui32Size && psState->asStage[1].sPrimaryPDSProgram.ui32Size < 4) return 0;
    for (uint32_t i = 0; i < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++i) {
        if (!ConstMapFits(psState->asVertexAttribProgramInfo[i], 0)) return 0;
        if (!ShaderAddressFits(psState->asVertexAttribProgramInfo[i], psState->asStage[0].sCode)) return 0;
    }
    return ConstMapFits(psState->sCoefficientProgramInfo, 0);
}

// ---- Residency ----------------------------------------------------------------------------------

VkResult PipelineMakeResident(DEVICE* psDevice, SHADER_STATE* psState) {
    STORE_CONTEXT sContext = ShaderStoreContext(psDevice, STORE_MODE_UPLOAD, nullptr, 0);
    // On failure bResident is not set here, and blobs uploaded so far stay on the device; a
    // repeated call continues with the remaining ones.
    const VkResult eResult = SerialiseShaderState(psState, &sContext);
    if (eResult != VK_SUCCESS) return eResult;
    MEMORY* psData = nullptr;
    const MEMORY* psCode = nullptr;
    // Picks the program whose first word holds the code address: the compute data for compute
    // states, the second stage's primary program otherwise. A graphics state without second-stage
    // code has neither, and the patch is skipped.
    if (psState->bCompute) {
        psData = &psState->sComputePDSData;
        psCode = &psState->asStage[0].sCode;
    } else if (psState->asStage[1].sCode.ui32Size) {
        psData = &psState->asStage[1].sPrimaryPDSProgram;
        psCode = &psState->asStage[1].sCode;
    }
    if (psData) {
        // The upload walk has just replaced the host pointer by the allocation record, which makes
        // this cast valid; before the walk it would be wrong.
        auto* psAlloc = static_cast<LMCSRV_DEVMEM_ALLOC*>(psData->pCpuCopy);
        void* pvCpu = nullptr;
        if (!psAlloc || psData->ui32Size < 4 || LMCSRVAcquireCPUMappingMIW(psAlloc, &pvCpu) != LMCSRV_OK ||
            !pvCpu) {
            VESK_ASSERT_FAIL("Mapping failed");
            return VK_ERROR_MEMORY_MAP_FAILED;
        }
        // The code's device address is known only after the upload, so whatever address came with
        // the data is replaced now. The two lowest bits belong to the program and are kept:
        // address 0x12340040 over an old word ending in binary 11 gives 0x12340043.
        auto* pui32Word = static_cast<uint32_t*>(pvCpu);
        *pui32Word = (static_cast<uint32_t>(MemoryDevAddr(psCode)) & ~3u) | (*pui32Word & 3u);
        LMCSRVReleaseCPUMappingMIW(psAlloc);
    }
    // Set last, when both the upload and the patch have succeeded.
    psState->bResident = 1;
    return VK_SUCCESS;
}
