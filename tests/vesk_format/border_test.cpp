// The sampler border-colour table, read back from device memory as the texture unit reads it:
// packed texels per format code, the ETC2/EAC constant blocks in their byte order, the
// integer blocks, and the failure paths of the mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "android_test.h"
#include "core/border.h"
#include "svcbridge_test.h"
#include "util/host_alloc.h"
#include "util/log.h"

namespace {

// Checks a table of sampler border colours by having it written into device memory and reading it
// back through the device address. The tests address it as five blocks of 128 entries, 16 bytes
// each: transparent black, opaque black and opaque white, then integer opaque black and integer
// opaque white. The fixture opens a connection, a memory context and an allocation in that order
// and undoes them in reverse, and its helpers turn a block and format code into words or bytes.
// Two tests outside the fixture call the block encoders directly, as these need no device memory.
class BorderTable : public ::testing::Test {
  protected:
    void SetUp() override {
        SvcTestReset();
        ASSERT_EQ(LMCSRVConnect(&conn_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn_, &ctx_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVFindHeapByName(ctx_, "General", &heap_), LMCSRV_OK);
        ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap_, BORDER_TABLE_SIZE, 64, 0xB33, nullptr, &mem_), LMCSRV_OK);
        // Counted before the test body runs, so that TearDown can tell whether a test left a CPU
        // mapping open.
        maps_ = SvcTestLiveHandles("cpu_mapping");
        level_ = VeskGetDebugLevel();
        VeskSetDebugLevel(1);
        AndroidLogSetEcho(false);
        AndroidLogClear();
    }
    void TearDown() override {
        VeskSetDebugLevel(level_);
        AndroidLogSetEcho(true);
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), maps_) << "mapping not released";
        EXPECT_EQ(LMCSRVFreeDeviceMemMIW(mem_), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(ctx_), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn_), LMCSRV_OK);
        SvcTestReset();
    }
    // The bytes the texture unit fetches for a block and format code.
    const uint8_t* Entry(uint32_t block, uint32_t code) {
        // A block spans 2048 bytes, 128 codes of 16 bytes, so block 2 code 12 lies at 4096 + 192 =
        // 4288.
        return static_cast<const uint8_t*>(
            SvcTestDevAddrToHost(mem_->sDevVAddr + block * 2048 + code * 16));
    }
    // Reads word i, 0 to 3 within an entry, in host byte order; memcpy avoids alignment and
    // aliasing trouble.
    uint32_t Word(uint32_t block, uint32_t code, uint32_t i) {
        uint32_t w;
        std::memcpy(&w, Entry(block, code) + 4 * i, 4);
        return w;
    }
    std::vector<uint8_t> Bytes(uint32_t block, uint32_t code, size_t n) {
        const uint8_t* p = Entry(block, code);
        return std::vector<uint8_t>(p, p + n);
    }
    LMCSRV_CONNECTION conn_ = nullptr;
    LMCSRV_DEVMEM_CONTEXT ctx_ = nullptr;
    LMCSRV_HEAP heap_ = nullptr;
    LMCSRV_DEVMEM_ALLOC* mem_ = nullptr;
    int maps_ = 0;
    uint32_t level_ = 0;
};

// Spells each word most significant byte first, so 0x402 becomes 00 00 04 02. Expected blocks can
// then be written as words while the comparison is made on the bytes in memory.
std::vector<uint8_t> BigEndian(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> v;
    for (uint32_t w : words) {
        v.push_back(uint8_t(w >> 24));
        v.push_back(uint8_t(w >> 16));
        v.push_back(uint8_t(w >> 8));
        v.push_back(uint8_t(w));
    }
    return v;
}

TEST_F(BorderTable, PackedTexels) {
    ASSERT_EQ(CreateBorderTable(mem_), VK_SUCCESS);
    // Opaque white shows up as 0x3C00 (half-precision 1.0) for code 11 and as 0x3F800000 (1.0f) in
    // word 3 of code 61. Integer white is the number one in each field: 0x40100401 for code 14 is
    // 1 | 1 << 10 | 1 << 20 | 1 << 30.
    const struct { uint32_t block, code, word, value; } k[] = {
        {2, 12, 0, 0xFFFFFFFF}, {2, 5, 0, 0xFFFF}, {2, 14, 0, 0xFFFFFFFF}, {2, 26, 0, 0x84020100},
        {2, 11, 0, 0x3C00},     {0, 26, 0, 0x88000000}, {0, 11, 0, 0},     {1, 2, 0, 0xF000},
        {1, 83, 0, 0xF800},     {2, 23, 0, 0xFF000000},  // ORed onto a zeroed entry
        {2, 61, 3, 0x3F800000}, {2, 54, 0, 0xC00},
        {4, 14, 0, 0x40100401}, {3, 14, 0, 0x40000000}, {3, 0, 0, 0x01000000}, {4, 12, 0, 0x01010101},
        {3, 62, 0, 0}, {3, 62, 1, 0}, {3, 62, 2, 0}, {3, 62, 3, 1}, {1, 62, 3, 1}, {1, 62, 0, 0},
        {4, 65, 0, 1}, {4, 65, 3, 1}, {3, 29, 1, 0x00010000}, {4, 29, 0, 0x00010001},
    };
    for (const auto& c : k) {
        EXPECT_EQ(Word(c.block, c.code, c.word), c.value)
            << "block " << c.block << " code " << c.code << " word " << c.word << std::hex << " 0x"
            << Word(c.block, c.code, c.word);
    }
}

TEST_F(BorderTable, EntriesWithoutARuleAreZero) {
    // The fill makes stale bytes visible: an entry that was skipped and not cleared would read
    // 0x5A5A5A5A instead of zero.
    std::memset(SvcTestDevAddrToHost(mem_->sDevVAddr), 0x5A, BORDER_TABLE_SIZE);
    ASSERT_EQ(CreateBorderTable(mem_), VK_SUCCESS);
    const std::vector<uint8_t> zero(16, 0);
    for (uint32_t b = 0; b < 3; b++) {
        for (uint32_t c : {40u, 45u, 53u, 67u, 75u, 80u, 96u, 127u}) EXPECT_EQ(Bytes(b, c, 16), zero) << b << "/" << c;
    }
    // Codes 2, 11 and 26 have texels among the first three blocks, as PackedTexels shows, but none
    // in the integer blocks.
    for (uint32_t b = 3; b < 5; b++) {
        for (uint32_t c : {2u, 11u, 26u, 89u, 90u, 100u, 127u}) EXPECT_EQ(Bytes(b, c, 16), zero) << b << "/" << c;
    }
}

TEST_F(BorderTable, CompressedConstantBlocks) {
    ASSERT_EQ(CreateBorderTable(mem_), VK_SUCCESS);
    // Code 70: transparent black gets the all-transparent block, opaque black a colour block.
    EXPECT_EQ(Bytes(0, 70, 8), BigEndian({0, 0xFFFF0000}));
    EXPECT_EQ(Bytes(1, 70, 8), BigEndian({0x402, 0}));
    EXPECT_EQ(Bytes(1, 68, 8), BigEndian({0x402, 0}));
    EXPECT_EQ(Bytes(2, 68, 8), BigEndian({0xFFFFFB82, 0}));
    // Code 69: alpha block and colour block in one 16-byte entry, reversed as a whole.
    EXPECT_EQ(Bytes(2, 69, 16), BigEndian({0xFFFFFB82, 0, 0xFF1D9249, 0x24924924}));
    EXPECT_EQ(Bytes(0, 69, 16), BigEndian({0x402, 0, 0x001D9249, 0x24924924}));
    // EAC: white is 2047 unsigned (base 255, row 7) and 1023 signed (base 127, row 11).
    EXPECT_EQ(Bytes(2, 71, 8), BigEndian({0xFF03B6DB, 0x6DB6DB6D}));
    EXPECT_EQ(Bytes(2, 72, 8), BigEndian({0x7F02DB6D, 0xB6DB6DB6}));
    EXPECT_EQ(Bytes(0, 72, 8), BigEndian({0x000D9249, 0x24924924}));
    // Codes 73 and 74 hold two channels, so the block of code 71 or 72 appears twice.
    EXPECT_EQ(Bytes(2, 73, 16), BigEndian({0xFF03B6DB, 0x6DB6DB6D, 0xFF03B6DB, 0x6DB6DB6D}));
    EXPECT_EQ(Bytes(1, 74, 16), BigEndian({0x000D9249, 0x24924924, 0x000D9249, 0x24924924}));
    // Integer blocks carry no compressed codes.
    EXPECT_EQ(Bytes(3, 70, 16), std::vector<uint8_t>(16, 0));
}

// The top byte of the high word is the base, the next byte holds multiplier and table, and the
// remaining 48 bits are sixteen equal 3-bit indices. With multiplier 0 an unsigned texel decodes
// as base * 8 + 4 + modifier: 1000 is 125 * 8 + 4 - 4, from table 3 index 1. Signed texels drop
// the 4, so -1 is -1 * 8 + 7.
TEST(BorderBlocks, EACValues) {
    const struct { float x; bool bSigned; uint32_t high, low; } k[] = {
        {1000.0f / 2047.0f, false, 0x7D032492, 0x49249249},  // v & 7 = 0: base 125, table 3, index 1
        {1001.0f / 2047.0f, false, 0x7D000000, 0},           // row 1
        {-1.0f / 1023.0f, true, 0xFF02DB6D, 0xB6DB6DB6},     // -1: base 0xFF, table 2, index 6
        {-2.0f, true, 0x80029249, 0x24924924},             // clamped to -1023: base -128, row 5
        {0.0f, false, 0x00030000 | 0x2492, 0x49249249},
    };
    for (const auto& c : k) {
        uint32_t h, l;
        BuildEACBlock(c.x, c.bSigned, &h, &l);
        EXPECT_EQ(h, c.high) << c.x;
        EXPECT_EQ(l, c.low) << c.x;
    }
}

TEST(BorderBlocks, ETC2ColourChannelReduction) {
    // 128: the 6-bit candidates 31, 32, 33 expand to 125, 130, 134; none matches or misses by
    // one, so the channel keeps 128 >> 2 = 32.
    const float grey[4] = {128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    uint32_t h, l;
    BuildETC2ColourBlock(grey, &h, &l);
    EXPECT_EQ(l, 0u);
    // The six-bit red value sits in bits 25 to 30; the mask drops bit 31.
    EXPECT_EQ(h >> 25 & 0x3F, 32u);
    // A full channel reduces to 63, whose bit 1 lands on bit 26 and is therefore repeated in bit
    // 31, giving 0xFE000402 in all.
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    BuildETC2ColourBlock(red, &h, &l);
    EXPECT_EQ(h, 63u << 25 | 1u << 31 | 0x402u);  // bit 26 copied to bit 31
}

TEST_F(BorderTable, MappingFailureWritesNothingAndIsReported) {
    SvcTestFailCall("LMCSRVAcquireCPUMappingMIW", 1);
    EXPECT_EQ(CreateBorderTable(mem_), VK_ERROR_MEMORY_MAP_FAILED);
    const uint8_t* p = Entry(0, 0);
    // Untouched memory still holds the poison byte. ASSERT stops at the first changed byte instead
    // of reporting thousands.
    for (uint32_t i = 0; i < BORDER_TABLE_SIZE; i++) ASSERT_EQ(p[i], SVC_TEST_POISON_BYTE) << i;
    bool bLogged = false;
    for (const AndroidLogRecord& r : AndroidLogCaptured()) {
        bLogged |= r.text.find("<VeskAssert> (0) Failed to get CPU mapping for border colour table") != std::string::npos;
    }
    EXPECT_TRUE(bLogged);
    EXPECT_EQ(CreateBorderTable(nullptr), VK_ERROR_INITIALIZATION_FAILED);
}

// 4096 bytes hold just two of the five blocks. TearDown frees only mem_, hence the separate free
// of small.
TEST_F(BorderTable, TooSmallAllocationIsRefused) {
    LMCSRV_DEVMEM_ALLOC* small = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap_, 4096, 64, 0, nullptr, &small), LMCSRV_OK);
    EXPECT_EQ(CreateBorderTable(small), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(small), LMCSRV_OK);
}

TEST_F(BorderTable, MapsOnceAndReleases) {
    // Drops the calls recorded so far, so the counts below cover CreateBorderTable alone.
    SvcTestClearCalls();
    ASSERT_EQ(CreateBorderTable(mem_), VK_SUCCESS);
    EXPECT_EQ(SvcTestCallsOf("LMCSRVAcquireCPUMappingMIW").size(), 1u);
    EXPECT_EQ(SvcTestCallsOf("LMCSRVReleaseCPUMappingMIW").size(), 1u);
}

}  // namespace
