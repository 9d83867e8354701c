/*
 * Combined operations of the cryptographic API: up to four already initialised member
 * contexts run over the same data in one engine pass. Each request first turns the caller's
 * configuration (user buffers and mode words) into the driver's (engine-context addresses,
 * found and moved if needed, and the same mode words).
 */
#include <cstring>

#include "kvqdi_internal.h"
#include "vant_internal.h"

using namespace vant;

// Runs up to four member contexts over the same data through a single engine call. Every request
// rebuilds the engine's configuration from the caller's, because the lookup may move a member's
// context inside its buffer; nothing is kept here between calls. Each member needs its own init
// before VANT_Combined_Init, and the process and finish requests follow with the same members. The
// assertion holds the caller's configuration to 4 nodes of 4 + 4 bytes, and another layout stops
// the build.
static_assert(sizeof(VANT_CombinedConfig_t) == 32, "four nodes of two 32-bit words");

namespace {

// Also returned when a member buffer has no valid placement header, not only for a null
// configuration.
constexpr uint32_t kNullConfig = 0x00F01900;
constexpr uint32_t kZeroSize = 0x00F01901;
constexpr uint32_t kNullIn = 0x00F01902;
constexpr uint32_t kReservedSet = 0x00F0190A;
constexpr uint32_t kOverlap = 0x00F0190B;

// False when a member buffer holds no engine context the library placed.
bool Build(const VANT_CombinedConfig_t *config, KvqDI_CombinedConfig_t *out)
{
    // A null context marks an unused node: it is passed on with its mode word and is not an error.
    // On a failure the nodes already handled may have moved, but their headers were updated with
    // them.
    for (int i = 0; i < 4; i++) {
        void *buffer = config->node[i].context;
        void *engineCtx = buffer != nullptr ? KVQ_GetUserCtxLocation(buffer) : nullptr;
        if (buffer != nullptr && engineCtx == nullptr)
            return false;
        out->node[i].ctx = kvqdi::Addr(engineCtx);
        out->node[i].mode = config->node[i].mode;
    }
    return true;
}

bool OutOverlaps(const uint8_t *dataIn, const uint8_t *dataOut, uint32_t size)
{
    // A null output is allowed, and so is output in place; a shifted overlap counts, such as
    // output starting 16 bytes into a 64-byte input.
    return dataOut != nullptr && dataOut != dataIn && Overlap(dataIn, dataOut, size);
}

// The tail of finish and the one-shot call: the caller's size becomes the produced size only
// on success.
uint32_t Finish(bool oneShot, const VANT_CombinedConfig_t *config, const uint8_t *dataIn, uint32_t dataInSize,
                uint8_t *dataOut, uint8_t *auth, uint32_t *authSize)
{
    KvqDI_CombinedConfig_t driverConfig{};
    if (!Build(config, &driverConfig))
        return kNullConfig;
    // The engine works on a copy of the caller's size, so a failed request leaves *authSize as it
    // was. When the caller gives no authSize, the engine gets a null pointer and not the address
    // of a zero.
    uint32_t size = authSize != nullptr ? *authSize : 0;
    uint32_t engine = 0;
    KvqDI_RetCode_t code =
        oneShot ? KvqDI_Combined(&driverConfig, dataIn, dataInSize, dataOut, auth, authSize != nullptr ? &size : nullptr, &engine)
                : KvqDI_CombinedFinalize(&driverConfig, dataIn, dataInSize, dataOut, auth,
                                         authSize != nullptr ? &size : nullptr, &engine);
    uint32_t rc = Translate(kCombined, code, engine);
    if (rc == VANT_OK && auth != nullptr && authSize != nullptr)
        *authSize = size;
    return rc;
}

} // namespace

extern "C" {

uint32_t VantCombinedConfigInit(VANT_CombinedConfig_t *config)
{
    if (config == nullptr)
        return kNullConfig;
    // Zeroed nodes have a null context, which Build takes as unused, so the caller needs to set
    // only the nodes in use.
    std::memset(config, 0, sizeof(*config));
    return VANT_OK;
}

uint32_t VANT_Combined_Init(const VANT_CombinedConfig_t *config)
{
    if (config == nullptr)
        return kNullConfig;
    KvqDI_CombinedConfig_t driverConfig{};
    if (!Build(config, &driverConfig))
        return kNullConfig;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_CombinedInit(&driverConfig, &engine);
    return Translate(kCombined, code, engine);
}

uint32_t VANT_Combined_Process(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                               uint32_t dataInSize, uint8_t *dataOut)
{
    if (config == nullptr)
        return kNullConfig;
    if (dataIn == nullptr)
        return kNullIn;
    if (reserved != 0)
        return kReservedSet;
    if (dataInSize == 0)
        return kZeroSize;
    if (OutOverlaps(dataIn, dataOut, dataInSize))
        return kOverlap;
    KvqDI_CombinedConfig_t driverConfig{};
    if (!Build(config, &driverConfig))
        return kNullConfig;
    uint32_t engine = 0;
    KvqDI_RetCode_t code = KvqDI_CombinedProcessDblk(&driverConfig, dataIn, dataInSize, dataOut, &engine);
    return Translate(kCombined, code, engine);
}

uint32_t VANT_Combined_Finish(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                              uint32_t dataInSize, uint8_t *dataOut, uint8_t *auth, uint32_t *authSize)
{
    if (config == nullptr)
        return kNullConfig;
    if (reserved != 0)
        return kReservedSet;
    if (dataInSize != 0 && OutOverlaps(dataIn, dataOut, dataInSize))
        return kOverlap;
    return Finish(false, config, dataIn, dataInSize, dataOut, auth, authSize);
}

uint32_t VANT_Combined(const VANT_CombinedConfig_t *config, uint32_t reserved, const uint8_t *dataIn,
                       uint32_t dataInSize, uint8_t *dataOut, uint8_t *auth, uint32_t *authSize)
{
    if (config == nullptr)
        return kNullConfig;
    // Empty input is accepted here, and dataIn may then be null; VANT_Combined_Process refuses
    // size 0 instead.
    if (dataIn == nullptr && dataInSize != 0)
        return kNullIn;
    if (reserved != 0)
        return kReservedSet;
    if (OutOverlaps(dataIn, dataOut, dataInSize))
        return kOverlap;
    return Finish(true, config, dataIn, dataInSize, dataOut, auth, authSize);
}

} // extern "C"
