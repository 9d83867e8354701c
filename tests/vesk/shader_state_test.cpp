// Shader modules, and shader states in pipeline-cache data: the record and blob layout, short
// buffers, reading back, residency and the checks of what was read.
#include <string>

#include "android_test.h"
#include "shader_state_fixture.h"

namespace {

VkDevice Dev(DEVICE* d) { return reinterpret_cast<VkDevice>(d); }

TEST_F(ShaderStateTest, ShaderModuleKeepsItsOwnCopyWhateverTheCreateInfoSays) {
    CaptureLog();
    uint32_t code[2] = {0x07230203, 0x11223344};
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, &info, 1, 6, code};
    VkShaderModule h = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateShaderModule(Dev(device_), &info, nullptr, &h), VK_SUCCESS);
    code[0] = code[1] = 0;
    auto* m = reinterpret_cast<SHADER_MODULE*>(h);
    EXPECT_EQ(m->sObject.eType, OBJECT_TYPE_SHADER_MODULE);
    EXPECT_EQ(m->sCreateInfo.codeSize, 6u);
    EXPECT_EQ(m->sCreateInfo.pCode, m->pui32Code);
    EXPECT_EQ(m->pui32Code[0], 0x07230203u);
    uint16_t tail = 0;
    std::memcpy(&tail, reinterpret_cast<const uint8_t*>(m->pui32Code) + 4, 2);
    EXPECT_EQ(tail, 0x3344u);  // six bytes copied whole
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "Extensions not supported for VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO",
                              "Unsupported flags"}));
    vkDestroyShaderModule(Dev(device_), h, nullptr);
}

TEST_F(ShaderStateTest, ShaderModuleWhoseCodeCannotBeAllocatedLeavesNothing) {
    CountingAllocator alloc;
    CaptureLog();
    uint32_t code[1] = {0x07230203};
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, 4, code};
    VkShaderModule h = VK_NULL_HANDLE;
    alloc.failIn = 2;  // the object succeeds, its code copy fails
    EXPECT_EQ(vkCreateShaderModule(Dev(device_), &info, &alloc.callbacks, &h), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(h, VK_NULL_HANDLE);
    EXPECT_EQ(alloc.live, 0);
    EXPECT_TRUE(Logged("Could not allocate host memory for shader code"));
}

TEST_F(ShaderStateTest, ComputeStateOfTheWorkedExampleTakes4736BytesInThisLayout) {
    SHADER_STATE* s = ComputeState();
    s->ui32SerialisedSize = 4736;
    s->ui32RefCount = 7;
    const std::vector<uint8_t> data = Write(s);
    ASSERT_EQ(data.size(), 4736u);
    // The record, read as another process would: little-endian words at fixed offsets.
    EXPECT_EQ(data[0], 1u);                            // bCompute
    EXPECT_EQ(Word(data, 4 + 8), 4128u);               // sCode.ui32Size
    EXPECT_EQ(Word(data, 4 + 24), 12u);                // sPrimaryPDSProgram.ui32Size
    EXPECT_EQ(Word(data, 4 + 164), 5u);                // ui32TempCount
    EXPECT_EQ(Word(data, 4 + 172), 6u);                // ui32SharedSize
    EXPECT_EQ(Word(data, 188), 40u);                   // sComputePDSData.ui32Size
    EXPECT_EQ(Word(data, 192), 8u);                    // work-group size x, y, z
    EXPECT_EQ(Word(data, 196), 4u);
    EXPECT_EQ(Word(data, 200), 2u);
    EXPECT_EQ(data[204], 1u);                          // bUsesNumWorkGroups
    EXPECT_EQ(Word(data, 528), 4736u);                 // ui32SerialisedSize
    // Pointers, where blobs live, the mutex, the condition variable, the count and the flags
    // are written as zero.
    for (size_t offset : {4u, 4u + 4u, 16u + 4u, 180u, 184u, 512u, 516u, 520u, 524u}) EXPECT_EQ(Word(data, offset), 0u) << offset;
    // Then: the compile-time buffer count, code, primary program, the empty gather and uniform
    // programs, the data segment.
    size_t at = 532;
    EXPECT_EQ(Word(data, at), 0u);
    EXPECT_EQ(Word(data, at += 4), 4128u);
    EXPECT_EQ(Word(data, at += 4 + 4128), 12u);
    EXPECT_EQ(data[at + 4], 7u);                       // first byte of the PDS code segment
    EXPECT_EQ(Word(data, at += 4 + 12), 0u);
    EXPECT_EQ(Word(data, at += 4), 0u);
    EXPECT_EQ(Word(data, at += 4), 40u);
    EXPECT_EQ(at + 4 + 40, 4736u);
    s->ui32RefCount = 1;
    ReleaseShaderState(device_, s);
}

TEST_F(ShaderStateTest, ShortBuffersStopAtTheFirstFieldThatDoesNotFit) {
    SHADER_STATE* s = ComputeState();
    const std::vector<uint8_t> full = Write(s);
    struct Case {
        uint32_t bytes;
        uint32_t written;  // bytes of the buffer the serialiser got to
    } cases[] = {
        {0, 0}, {531, 0}, {532, 532}, {535, 532}, {536, 536}, {540, 540},
        {4000, 540},           // ends inside the code blob: its length word is written
        {4668, 4668},          // exactly up to the data segment
        {4735, 4736 - 40},     // the data segment's length fits, its bytes do not
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.bytes + 8, 0xEE);
        STORE_CONTEXT w = ShaderStoreContext(device_, STORE_MODE_WRITE, buffer.data(), c.bytes);
        EXPECT_EQ(SerialiseShaderState(s, &w), VK_INCOMPLETE) << c.bytes;
        EXPECT_EQ(static_cast<uint32_t>(w.pui8Cursor - buffer.data()), c.written) << c.bytes;
        EXPECT_EQ(0, std::memcmp(buffer.data(), full.data(), c.written)) << c.bytes;
        for (size_t i = c.bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.bytes;
    }
    ReleaseShaderState(device_, s);
}

TEST_F(ShaderStateTest, ABlobIsPaddedToWholeWordsWithoutWritingThePadding) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MEMORY m{bytes, 0, 5, 0};
    STORE_CONTEXT c = ShaderStoreContext(device_, STORE_MODE_COUNT, nullptr, 0);
    ASSERT_EQ(SerialiseMemory(&c, &m, nullptr, 0), VK_SUCCESS);
    EXPECT_EQ(c.ui32BytesLeft, 12u);
    std::vector<uint8_t> out(12, 0xEE);
    STORE_CONTEXT w = ShaderStoreContext(device_, STORE_MODE_WRITE, out.data(), 12);
    ASSERT_EQ(SerialiseMemory(&w, &m, nullptr, 0), VK_SUCCESS);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(w.ui32BytesLeft, 0u);
}

TEST_F(ShaderStateTest, AStateReadBackIsTheSameAndBecomesResidentWithItsOwnCodeAddress) {
    SHADER_STATE* s = ComputeState();
    AddUniformParts(s);
    const std::vector<uint8_t> data = Write(s);

    SHADER_STATE* r = NewShaderState(device_, "read", 0, 1);
    std::vector<uint8_t> in = data;
    STORE_CONTEXT rc = ShaderStoreContext(device_, STORE_MODE_READ, in.data(), static_cast<uint32_t>(in.size()));
    ASSERT_EQ(SerialiseShaderState(r, &rc), VK_SUCCESS);
    EXPECT_EQ(rc.ui32BytesLeft, 0u);
    EXPECT_TRUE(ShaderStateIsConsistent(r));
    EXPECT_EQ(r->bCompute, 1u);
    EXPECT_EQ(r->ui32RefCount, 1u);  // the reader's own, never the writer's
    const PIPELINE_STAGE_STATE& st = r->asStage[0];
    EXPECT_FALSE(st.sCode.bDevice);
    EXPECT_EQ(st.sCode.ui32Size, 4128u);
    EXPECT_EQ(st.ui32CompileTimeBufferCount, 2u);
    EXPECT_EQ(st.asCompileTimeBuffer[1].ui32Size, 5u);
    EXPECT_EQ(static_cast<uint8_t*>(st.asCompileTimeBuffer[1].pCpuCopy)[4], 6u);
    ASSERT_EQ(st.sUniformProgramInfo.ui32ConstMapCount, 2u);
    EXPECT_EQ(st.sUniformProgramInfo.psConstMap[1].ui32Payload0, 0x1234u);
    EXPECT_EQ(st.sUniformProgramInfo.ui32DataSize, 8u);
    ASSERT_EQ(st.ui32BufferLengthCount, 1u);
    EXPECT_EQ(st.psBufferLengths[0].ui32Divisor, 16u);
    EXPECT_EQ(st.psBufferLengths[0].ui32RegisterOffset, 2u);
    EXPECT_EQ(st.psScratchMemory, nullptr);
    EXPECT_EQ(r->aui32WorkGroupSize[1], 4u);
    // Written again, it is the same data.
    EXPECT_EQ(Write(r), data);

    ASSERT_EQ(PipelineMakeResident(device_, r), VK_SUCCESS);
    EXPECT_TRUE(r->bResident);
    EXPECT_TRUE(r->asStage[0].sCode.bDevice);
    EXPECT_TRUE(r->asStage[0].asCompileTimeBuffer[1].bDevice);
    // PDS-heap blobs hold addresses relative to the heap; others absolute.
    const uint64_t codeAddr = MemoryDevAddr(&r->asStage[0].sCode);
    EXPECT_NE(codeAddr, MemoryDevAddr(&s->asStage[0].sCode));
    EXPECT_NE(SvcTestDevAddrToHost(codeAddr), nullptr);
    const auto* words = static_cast<const uint32_t*>(SvcTestDevAddrToHost(pdsBase_ + MemoryDevAddr(&r->sComputePDSData)));
    ASSERT_NE(words, nullptr);
    // The data segment's task word takes the new code address, keeping its low two bits.
    EXPECT_EQ(words[0], (static_cast<uint32_t>(codeAddr) & ~3u) | (0x0C0B0A09u & 3u));
    EXPECT_EQ(words[1], 0x100F0E0Du);
    ReleaseShaderState(device_, r);
    ReleaseShaderState(device_, s);
}

TEST_F(ShaderStateTest, GraphicsStateKeepsItsTailAndBothStages) {
    SHADER_STATE* s = NewShaderState(device_, "graphics", 0, 1);
    s->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 64);
    s->asStage[1].sCode = DeviceBlob(device_->hVSCHeap, 96);
    s->asStage[1].sPrimaryPDSProgram = DeviceBlob(device_->hPDSHeap, 16, 4);
    s->sCoefficientProgram = DeviceBlob(device_->hPDSHeap, 8);
    s->asVertexAttribProgram[2] = DeviceBlob(device_->hPDSHeap, 24);
    s->asVertexAttribProgramInfo[2].ui32DataSize = 3;
    s->ui32VertexOutputSize = 17;
    s->aui32VaryingCounts[2] = 9;
    s->ui32FragmentMode = 5;
    s->ui32ISPControlBits = 0x00001234u;
    const std::vector<uint8_t> data = Write(s);
    EXPECT_EQ(data[0], 0u);
    EXPECT_EQ(Word(data, 180 + 8), 96u);  // the fragment stage's code size
    EXPECT_EQ(Word(data, 356 + 24 + 8), 24u);
    EXPECT_EQ(Word(data, 392 + 40 + 8), 3u);
    EXPECT_EQ(Word(data, 452), 17u);
    EXPECT_EQ(Word(data, 492 + 8), 9u);
    EXPECT_EQ(Word(data, 504), 0x00001234u);  // the ISP control bits, in the layout's spare word
    EXPECT_EQ(Word(data, 508), 5u);
    // Coefficient program, three vertex-attribute programs, then the two stages.
    EXPECT_EQ(Word(data, 532), 8u);
    EXPECT_EQ(data.size(), 532u + 12 + 4 + 4 + 28 + (4 + 68 + 3 * 4) + (4 + 100 + 20 + 4 + 4));

    SHADER_STATE* r = NewShaderState(device_, "read", 0, 1);
    std::vector<uint8_t> in = data;
    STORE_CONTEXT rc = ShaderStoreContext(device_, STORE_MODE_READ, in.data(), static_cast<uint32_t>(in.size()));
    ASSERT_EQ(SerialiseShaderState(r, &rc), VK_SUCCESS);
    EXPECT_EQ(Write(r), data);
    ASSERT_EQ(PipelineMakeResident(device_, r), VK_SUCCESS);
    const auto* pixel = static_cast<const uint32_t*>(
        SvcTestDevAddrToHost(pdsBase_ + MemoryDevAddr(&r->asStage[1].sPrimaryPDSProgram)));
    EXPECT_EQ(pixel[0], (static_cast<uint32_t>(MemoryDevAddr(&r->asStage[1].sCode)) & ~3u) | (0x07060504u & 3u));
    EXPECT_EQ(r->ui32ISPControlBits, 0x00001234u);
    ReleaseShaderState(device_, r);
    ReleaseShaderState(device_, s);
}

TEST_F(ShaderStateTest, AShaderAddressEntryWithoutTheCodeItNamesIsRefused) {
    // A uniform program's shader-address entry names the stage's gather sampler code, a
    // vertex-attribute program's the vertex code: recording would write address 0 without them.
    SHADER_STATE* s = NewShaderState(device_, "map", 0, 1);
    STATE_PDS_PROGRAM_INFO& info = s->asStage[0].sUniformProgramInfo;
    info.ui32DataSize = 2;
    info.ui32ConstMapCount = 1;
    info.psConstMap = HostArray<VESK_PDS_CONST_MAP_ENTRY>(1);
    info.psConstMap[0] = {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR, 0};
    EXPECT_FALSE(ShaderStateIsConsistent(s));
    s->asStage[0].sGatherSamplerCode = DeviceBlob(device_->hVSCHeap, 16);
    EXPECT_TRUE(ShaderStateIsConsistent(s));
    STATE_PDS_PROGRAM_INFO& attrib = s->asVertexAttribProgramInfo[1];
    attrib.ui32DataSize = 2;
    attrib.ui32ConstMapCount = 1;
    attrib.psConstMap = HostArray<VESK_PDS_CONST_MAP_ENTRY>(1);
    attrib.psConstMap[0] = {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR, 0};
    EXPECT_FALSE(ShaderStateIsConsistent(s));
    s->asStage[0].sCode = DeviceBlob(device_->hVSCHeap, 16);
    EXPECT_TRUE(ShaderStateIsConsistent(s));
    FreeShaderState(device_, s);
}

TEST_F(ShaderStateTest, MalformedOrCutDataIsRefusedWithoutReadingPastItsEnd) {
    CountingAllocator alloc;
    const VkAllocationCallbacks* saved = device_->sAllocationContext.psDeviceCallbacks;
    device_->sAllocationContext.psDeviceCallbacks = &alloc.callbacks;
    SHADER_STATE* s = ComputeState();
    AddUniformParts(s);
    const std::vector<uint8_t> data = Write(s);
    ReleaseShaderState(device_, s);
    const int live = alloc.live;
    auto read = [&](std::vector<uint8_t> bytes, size_t length) {
        // A copy of exactly the given length: anything read beyond it is caught by ASan.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        SHADER_STATE* r = NewShaderState(device_, "read", 0, 1);
        STORE_CONTEXT rc = ShaderStoreContext(device_, STORE_MODE_READ, cut.data(), static_cast<uint32_t>(length));
        const VkResult e = SerialiseShaderState(r, &rc);
        const bool ok = e == VK_SUCCESS && ShaderStateIsConsistent(r);
        FreeShaderState(device_, r);
        return ok;
    };
    ASSERT_TRUE(read(data, data.size()));
    for (size_t length = 0; length < data.size(); length += (length < 700 ? 1 : 97)) {
        EXPECT_FALSE(read(data, length)) << length;
    }
    struct Corruption {
        size_t offset;
        uint32_t value;
    } corruptions[] = {
        {0, 2},                     // bCompute is a flag
        {532, 5},                   // five compile-time buffers
        {4 + 76 + 12, 3},           // constant-map count against a blob of two entries
        {4 + 76 + 8, 2},            // data segment too small for the map's indices
        {4 + 148, 2},               // two buffer lengths against a blob of one
        {532 + 4, 0xFFFFFFFDu},     // a blob longer than the data
    };
    for (const Corruption& c : corruptions) {
        std::vector<uint8_t> bad = data;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(read(bad, bad.size())) << c.offset;
    }
    EXPECT_EQ(alloc.live, live);
    device_->sAllocationContext.psDeviceCallbacks = saved;
}

TEST_F(ShaderStateTest, ConstantMapsThatWouldMakeRecordingWriteOutsideItsDataAreRefused) {
    struct Case {
        VESK_PDS_CONST_MAP_ENTRY entry;
        uint32_t followers;  // entries after it
        bool ok;
    } cases[] = {
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 7}, 0, true},
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, 8}, 0, false},
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL64, 6}, 0, true},
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL64, 7}, 0, true},   // words 6 and 7
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_SHADER_ADDR, 8}, 0, false},
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_ZEROING, 0}, 0, false},  // without its control word
        {{0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_ZEROING, 0}, 1, true},
        {{8, 1, 0, VESK_PDS_CONST_MAP_ENTRY_DESCRIPTOR_SET, 0}, 1, false},
        {{0, 1, 0, VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER, 0}, 0, false},
        {{1, 1, 0, VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, 0}, 0, true},
        {{1, 2, 0, VESK_PDS_CONST_MAP_ENTRY_SPECIAL_BUFFER, 0}, 0, false},
        {{3, 0, 0, VESK_PDS_CONST_MAP_ENTRY_NUM_WORK_GROUPS, 0}, 0, false},
    };
    for (const Case& c : cases) {
        SHADER_STATE* s = NewShaderState(device_, "map", 1, 1);
        s->sComputePDSData.ui32Size = 8;
        STATE_PDS_PROGRAM_INFO& info = s->asStage[0].sUniformProgramInfo;
        s->asStage[0].ui32CompileTimeBufferCount = 2;
        info.ui32DataSize = 8;
        info.ui32ConstMapCount = 1 + c.followers;
        info.psConstMap = HostArray<VESK_PDS_CONST_MAP_ENTRY>(info.ui32ConstMapCount);
        info.psConstMap[0] = c.entry;
        for (uint32_t i = 1; i <= c.followers; ++i) info.psConstMap[i] = {0, 0, 0, VESK_PDS_CONST_MAP_ENTRY_LITERAL32, i};
        EXPECT_EQ(ShaderStateIsConsistent(s) != 0, c.ok) << c.entry.eType << " at " << c.entry.ui32Index;
        FreeShaderState(device_, s);
    }
}

TEST_F(ShaderStateTest, OnlyUniformAndStorageLengthsNeedADivisor) {
    // A texel count (kind 2) carries divisor and offset 0; the block lengths divide by theirs.
    struct Case {
        uint32_t kind;
        uint32_t divisor;
        bool ok;
    } cases[] = {{0, 4, true}, {0, 0, false}, {1, 16, true}, {1, 0, false}, {2, 0, true}, {2, 4, true},
                 {3, 0, false}};
    for (const Case& c : cases) {
        SHADER_STATE* s = ComputeState();
        AddUniformParts(s);
        s->asStage[0].psBufferLengths[0] = {c.kind, 0, c.divisor, 0, 2};
        // Written and read back, as a cache load does.
        std::vector<uint8_t> data = Write(s);
        SHADER_STATE* r = NewShaderState(device_, "read", 0, 1);
        STORE_CONTEXT rc = ShaderStoreContext(device_, STORE_MODE_READ, data.data(), static_cast<uint32_t>(data.size()));
        ASSERT_EQ(SerialiseShaderState(r, &rc), VK_SUCCESS);
        EXPECT_EQ(ShaderStateIsConsistent(r) != 0, c.ok) << "kind " << c.kind << " divisor " << c.divisor;
        FreeShaderState(device_, r);
        ReleaseShaderState(device_, s);
    }
}

}  // namespace
