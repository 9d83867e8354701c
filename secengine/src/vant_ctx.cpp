/*
 * Engine-context placement inside user context buffers, driver-code translation into family
 * codes, the context-size cache and the last-block call shared by the cryptographic API.
 * Calls the driver interface only.
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "vant_internal.h"

namespace vant {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kMaxEngineCtx = 4096;

// Engine reasons 1 to 13 per family.
constexpr uint32_t kReasonTable[][13] = {
    // AES
    {0x00F00000, 0x00F000FF, 0x00F00002, 0x00F00060, 0x00F00003, 0x00F50000, 0x00F50000, 0x00F00008,
     0x00F00009, 0x00F0000A, 0x00F0000B, 0x00F50000, 0x00F50001},
    // DES
    {0x00F00100, 0x00F0011F, 0x00F00102, 0x00F00105, 0x00F00113, 0x00F50000, 0x00F50000, 0x00F00107,
     0x00F00108, 0x00F00109, 0x00F0010A, 0x00F50000, 0x00F50001},
    // HASH
    {0x00F00200, 0x00F0020F, 0x00F00201, 0x00F50000, 0x00F50000, 0x00F50000, 0x00F50000, 0x00F00203,
     0x00F50000, 0x00F00204, 0x00F50000, 0x00F50000, 0x00F50001},
    // HMAC
    {0x00F00300, 0x00F0030F, 0x00F00301, 0x00F50000, 0x00F00307, 0x00F50000, 0x00F50000, 0x00F00303,
     0x00F50000, 0x00F00304, 0x00F50000, 0x00F50000, 0x00F50001},
    // AES-CCM
    {0x00F01500, 0x00F015FF, 0x00F50000, 0x00F01503, 0x00F01501, 0x00F01516, 0x00F01517, 0x00F01505,
     0x00F01506, 0x00F01507, 0x00F01508, 0x00F50000, 0x00F50001},
    // Combined
    {0x00F50000, 0x00F0190F, 0x00F01906, 0x00F0190D, 0x00F0190D, 0x00F50000, 0x00F50000, 0x00F01902,
     0x00F01904, 0x00F01901, 0x00F0190B, 0x00F50000, 0x00F50001},
};

// Steps 2 and 3 of the placement: the context goes right after the header when it stays in
// that page, else at the next page boundary.
uint64_t ChoosePlace(uint64_t b, uint32_t s, uint32_t c)
{
    uint64_t f = (b + kHeaderSize + 3) & ~uint64_t{3};
    uint64_t n = ((b + kHeaderSize) / kPage + 1) * kPage;
    uint64_t l = ((b + s + 11) / kPage) * kPage;
    if (l < n || (l == n && n - f >= c))
        return f;
    return n;
}

struct Header {
    uint32_t bufferSize;
    uint32_t engineCtxSize;
    uint32_t offset;
};

} // namespace

uint32_t Translate(Family family, KvqDI_RetCode_t driverCode, uint32_t engineCode)
{
    if (driverCode == KVQDI_RET_OK)
        return VANT_OK;
    if (driverCode == KVQDI_RET_ESEP)
        return engineCode;
    if (driverCode > KVQDI_RET_EIO || engineCode < 1 || engineCode > 13)
        return VANT_GENERIC_ERROR;
    return kReasonTable[family][engineCode - 1];
}

uint32_t CachedCtxSize(int32_t *slot, uint32_t (*query)(uint32_t), uint32_t type)
{
    if (*slot < 0)
        *slot = static_cast<int32_t>(query(type));
    return static_cast<uint32_t>(*slot);
}

bool Overlap(const void *in, const void *out, uint32_t size)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
    return (b > a && b - a < size) || (a > b && a - b < size);
}

KvqDI_RetCode_t FinishInto(void *engineCtx, const void *dataIn, void *dataOut, uint32_t dataInSize,
                           uint8_t *result, uint32_t limit, uint8_t *resultSize, uint32_t *sepRc, bool *lost)
{
    uint8_t produced[KVQDI_MAX_RESULT_SIZE];
    uint8_t size = 0;
    KvqDI_RetCode_t code = KvqDI_ProcessLastDataBlock(engineCtx, dataIn, dataOut, dataInSize, produced, &size, sepRc);
    *lost = false;
    if (code == KVQDI_RET_OK && size > limit)
        code = KVQDI_RET_EINTERNAL;
    if (code == KVQDI_RET_OK) {
        if (result != nullptr)
            std::memcpy(result, produced, size);
        else
            *lost = size != 0;
        if (resultSize != nullptr)
            *resultSize = size;
    }
    Wipe(produced, sizeof(produced));
    return code;
}

void Wipe(void *p, size_t n)
{
    kvqdi::Wipe(p, n);
}

} // namespace vant

extern "C" {

void *KVQ_InitUserCtxLocation(void *buffer, uint32_t bufferSize, uint32_t engineCtxSize)
{
    if (buffer == nullptr || engineCtxSize > vant::kMaxEngineCtx ||
        uint64_t{bufferSize} < 2 * uint64_t{engineCtxSize} + vant::kHeaderSize)
        return nullptr;
    uint64_t b = reinterpret_cast<uintptr_t>(buffer);
    uint64_t place = vant::ChoosePlace(b, bufferSize, engineCtxSize);
    // The rule keeps the context inside the buffer for every size it accepts; checked anyway,
    // since the engine would write past the caller's buffer otherwise.
    if (place + engineCtxSize > b + bufferSize)
        return nullptr;
    vant::Header h{bufferSize, engineCtxSize, static_cast<uint32_t>(place - b)};
    std::memcpy(buffer, &h, sizeof(h));
    return static_cast<uint8_t *>(buffer) + h.offset;
}

void *KVQ_GetUserCtxLocation(void *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    vant::Header h;
    std::memcpy(&h, buffer, sizeof(h));
    // A header that init did not write (a cleared or foreign buffer) would send the move below
    // outside the buffer.
    uint64_t s = h.bufferSize, c = h.engineCtxSize;
    if (c == 0 || c > vant::kMaxEngineCtx || s < 2 * c + vant::kHeaderSize || h.offset < vant::kHeaderSize ||
        h.offset + c > s)
        return nullptr;
    uint8_t *base = static_cast<uint8_t *>(buffer);
    uint64_t b = reinterpret_cast<uintptr_t>(buffer);
    uint64_t at = b + h.offset;
    if (at / vant::kPage == (at + c - 1) / vant::kPage)
        return base + h.offset;
    uint64_t place = vant::ChoosePlace(b, h.bufferSize, h.engineCtxSize);
    if (place + c > b + s)
        return nullptr;
    std::memmove(base + (place - b), base + h.offset, h.engineCtxSize);
    h.offset = static_cast<uint32_t>(place - b);
    std::memcpy(buffer, &h, sizeof(h));
    return base + h.offset;
}

uint32_t KVQ_DiErr2VantErr(KvqDI_RetCode_t driverCode, uint32_t engineCode)
{
    return driverCode == KVQDI_RET_ESEP ? engineCode : driverCode;
}

} // extern "C"
