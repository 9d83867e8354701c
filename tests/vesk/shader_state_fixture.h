// Shader states built by hand over the recording fixture's device (real stand-in heaps): blobs
// uploaded as pipeline creation uploads them, so that the serialiser, residency and the cache
// can be checked without a compile.
#ifndef TESTS_VESK_SHADER_STATE_FIXTURE_H
#define TESTS_VESK_SHADER_STATE_FIXTURE_H

#include <cstring>
#include <vector>

#include "core/hash.h"
#include "core/memory.h"
#include "pds/doz_pds.h"
#include "descriptor_fixture.h"
#include "svcbridge_test.h"

class ShaderStateTest : public DescriptorTest {
protected:
    // A blob of n bytes (value i & 0xFF at byte i, plus seed) uploaded to the heap.
    MEMORY DeviceBlob(LMCSRV_HEAP hHeap, uint32_t ui32Bytes, uint8_t ui8Seed = 0) {
        std::vector<uint8_t> bytes(ui32Bytes);
        for (uint32_t i = 0; i < ui32Bytes; ++i) bytes[i] = static_cast<uint8_t>(i + ui8Seed);
        MEMORY m{};
        LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
        EXPECT_EQ(SubAllocDeviceMemAndUpload(hHeap, ui32Bytes, 16, bytes.data(), &psAlloc, "test", 0), VK_SUCCESS);
        m.pCpuCopy = psAlloc;
        m.bDevice = 1;
        m.ui32Size = ui32Bytes;
        m.ui64DevAddr = psAlloc->sDevVAddr - (hHeap == device_->hPDSHeap ? device_->ui64PDSHeapBase : 0);
        return m;
    }
    template <typename T>
    T* HostArray(uint32_t ui32Count) {
        return static_cast<T*>(VeskAlloc(&device_->sAllocationContext, ui32Count * sizeof(T)));
    }
    // The compute state of the worked example: 4096 bytes of code + 32, a 12-byte code segment,
    // a 40-byte data segment, nothing else.
    SHADER_STATE* ComputeState(uint32_t ui32References = 1) {
        SHADER_STATE* s = NewShaderState(device_, "test state", 1, ui32References);
        s->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 4096 + 32);
        s->asStage[0].sPrimaryPDSProgram = DeviceBlob(device_->hPDSHeap, 12, 7);
        s->sComputePDSData = DeviceBlob(device_->hPDSHeap, 40, 9);
        s->aui32WorkGroupSize[0] = 8;
        s->aui32WorkGroupSize[1] = 4;
        s->aui32WorkGroupSize[2] = 2;
        s->bUsesNumWorkGroups = 1;
        s->asStage[0].ui32TempCount = 5;
        s->asStage[0].ui32SharedSize = 6;
        return s;
    }
    // Adds a uniform program with a constant map, two compile-time buffers and buffer lengths.
    void AddUniformParts(SHADER_STATE* s) {
        PIPELINE_STAGE_STATE& st = s->asStage[0];
        st.sUniformProgram = DeviceBlob(device_->hPDSHeap, 20, 3);
        st.sUniformProgramInfo.ui32CodeSize = 5;
        st.sUniformProgramInfo.ui32DataSize = 8;
        st.sUniformProgramInfo.ui32ConstMapCount = 2;
        st.sUniformProgramInfo.psConstMap = HostArray<VESK_PDS_CONST_MAP_ENTRY>(2);
        st.sUniformProgramInfo.psConstMap[0] = {2, 1, 0, VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET, 0};
        st.sUniformProgramInfo.psConstMap[1] = {0x1234, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 2};
        st.ui32CompileTimeBufferCount = 2;
        st.asCompileTimeBuffer[0] = DeviceBlob(device_->hGeneralHeap, 16, 1);
        st.asCompileTimeBuffer[1] = DeviceBlob(device_->hGeneralHeap, 5, 2);
        st.ui32BufferLengthCount = 1;
        st.psBufferLengths = HostArray<BUFFER_LENGTH_ENTRY>(1);
        st.psBufferLengths[0] = {1, 3, 16, 64, 2};
    }
    std::vector<uint8_t> Write(SHADER_STATE* s, VkResult eExpected = VK_SUCCESS) {
        STORE_CONTEXT c = ShaderStoreContext(device_, STORE_MODE_COUNT, nullptr, 0);
        EXPECT_EQ(SerialiseShaderState(s, &c), VK_SUCCESS);
        std::vector<uint8_t> out(c.ui32BytesLeft, 0xEE);
        STORE_CONTEXT w = ShaderStoreContext(device_, STORE_MODE_WRITE, out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(SerialiseShaderState(s, &w), eExpected);
        return out;
    }
    static uint32_t Word(const std::vector<uint8_t>& b, size_t offset) {
        uint32_t v;
        std::memcpy(&v, b.data() + offset, 4);
        return v;
    }
};

#endif
