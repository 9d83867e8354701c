/*
 * RPC agent 5, RC4: the stream state lives in the caller's 292-byte context block ("RC4S", i, j,
 * then the 256-byte permutation), so a context may be copied or moved between calls. Stream data
 * travels by memory reference, in (direction 1) and out (direction 2) of the same size.
 */
#include <algorithm>
#include <cstring>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kRc4Magic = 0x53344352;   // "RC4S"
constexpr uint32_t kContextSize = 292;
constexpr uint32_t kMaxKey = 20;

void Setup(uint8_t *ctx, const Bytes &key)
{
    uint8_t *s = ctx + 12;
    for (int i = 0; i < 256; i++)
        s[i] = static_cast<uint8_t>(i);
    for (size_t i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + key[i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::memcpy(ctx, &kRc4Magic, 4);
    std::memset(ctx + 4, 0, 8);
}

void Run(uint8_t *ctx, const uint8_t *in, uint8_t *out, uint32_t size)
{
    uint8_t *s = ctx + 12;
    uint32_t i = Le32(ctx + 4), j = Le32(ctx + 8);
    for (uint32_t k = 0; k < size; k++) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[k] = in[k] ^ s[(s[i] + s[j]) & 0xFF];
    }
    std::memcpy(ctx + 4, &i, 4);
    std::memcpy(ctx + 8, &j, 4);
}

bool ReadKey(const Call &c, Bytes *key)
{
    return c.Input("key", key) && c.Given("key") && !key->empty();
}

uint32_t Init(Call &c, uint16_t)
{
    Bytes key;
    if (!ReadKey(c, &key) || !c.Given("context"))
        return kBadArgs;
    Setup(c.At("context"), key);
    return 0;
}

uint32_t Stream(Call &c, uint16_t fn)
{
    uint32_t inSize, outSize;
    const uint8_t *in = c.Ref(0, &inSize);
    uint8_t *out = c.Ref(1, &outSize);
    uint32_t size = c.Num("size");
    if (in == nullptr || out == nullptr || inSize != size || outSize != size)
        return kBadArgs;
    uint8_t oneShot[kContextSize];
    uint8_t *ctx = oneShot;
    if (fn == 4) {
        Bytes key;
        if (!ReadKey(c, &key))
            return kBadArgs;
        Setup(ctx, key);
    } else if (!c.Given("context") || Le32(c.At("context")) != kRc4Magic) {
        return kShortOutput;
    } else {
        ctx = c.At("context");
    }
    Run(ctx, in, out, size);
    return 0;
}

uint32_t Free(Call &c, uint16_t)
{
    if (!c.Given("context"))
        return kBadArgs;
    std::memset(c.At("context"), 0, kContextSize);
    return 0;
}

} // namespace

void Rc4Functions(Functions &f)
{
    f.push_back({5, 1, 332, Layout().In("key", kMaxKey, Width::kWord).Block("context", kContextSize), Init});
    f.push_back({5, 2, 340, Layout(2).Word("size").Block("context", kContextSize), Stream});
    f.push_back({5, 3, 304, Layout().Block("context", kContextSize), Free});
    f.push_back({5, 4, 72, Layout(2).In("key", kMaxKey, Width::kWord).Word("size"), Stream});
}

} // namespace rpc
} // namespace sepq
