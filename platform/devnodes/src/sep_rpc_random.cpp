/*
 * RPC agent 7, random numbers from OpenSSL's generator. The caller's state block only records
 * that it was instantiated ("RNDS" and 48 bytes of seed material); additional input is checked
 * and accepted.
 */
#include <algorithm>
#include <cstring>

#include <openssl/rand.h>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kRndMagic = 0x53444E52;   // "RNDS"
constexpr uint32_t kStateSize = 2056;
constexpr uint32_t kMaxVector = 3072;

uint32_t Instantiate(Call &c, uint16_t fn)
{
    uint32_t magic = 0;
    if (c.Given("state"))
        std::memcpy(&magic, c.At("state"), 4);
    if (!c.Given("state") || (fn == 2 && magic != kRndMagic))
        return kShortOutput;
    std::memcpy(c.At("state"), &kRndMagic, 4);
    RAND_bytes(c.At("state") + 4, 48);
    return 0;
}

uint32_t Vector(Call &c, uint16_t)
{
    uint32_t size = c.Num("size");
    if (size > kMaxVector)
        return kBadArgs;
    if (c.Given("out"))
        RAND_bytes(c.At("out"), static_cast<int>(size));
    return 0;
}

// Big-endian numbers of bits bits, below the bound when one is given: drawn with no more bits
// than the bound has, so that each draw succeeds with at least even odds.
uint32_t VectorInRange(Call &c, uint16_t)
{
    uint32_t bits = c.Num("bits");
    if (bits == 0 || bits > 8 * kMaxVector)
        return kBadArgs;
    uint32_t bytes = (bits + 7) / 8;
    const uint8_t *bound = c.Given("bound") ? c.At("bound") : nullptr;
    uint32_t drawBits = bits;
    if (bound != nullptr) {
        uint32_t boundBits = 0;
        for (uint32_t i = 0; i < bytes && boundBits == 0; i++)
            for (int b = 7; b >= 0 && boundBits == 0; b--)
                if (bound[i] & (1u << b))
                    boundBits = (bytes - i - 1) * 8 + static_cast<uint32_t>(b) + 1;
        if (boundBits == 0)
            return kBadArgs;
        drawBits = std::min(bits, boundBits);
    }
    Bytes out(bytes);
    for (int attempt = 0; attempt < 64; attempt++) {
        RAND_bytes(out.data(), static_cast<int>(bytes));
        for (uint32_t i = 0; i < bytes; i++) {
            uint32_t bitsBelow = (bytes - i - 1) * 8;   // bits of the bytes after this one
            if (bitsBelow >= drawBits)
                out[i] = 0;
            else if (drawBits - bitsBelow < 8)
                out[i] &= static_cast<uint8_t>(0xFF >> (8 - (drawBits - bitsBelow)));
        }
        if (bound == nullptr || std::memcmp(out.data(), bound, bytes) < 0) {
            c.Fill("out", out.data(), bytes);
            return 0;
        }
    }
    return kFailed;
}

uint32_t AdditionalInput(Call &c, uint16_t)
{
    Bytes input;
    return c.Input("input", &input) ? 0 : kBadArgs;
}

uint32_t Uninstantiate(Call &, uint16_t)
{
    return 0;
}

} // namespace

void RandomFunctions(Functions &f)
{
    f.push_back({7, 1, 2068, Layout().Block("state", kStateSize), Instantiate});
    f.push_back({7, 2, 2068, Layout().Block("state", kStateSize), Instantiate});
    f.push_back({7, 3, 3084, Layout().Half("size").Area("out", kMaxVector), Vector});
    f.push_back({7, 4, 6160, Layout().Word("bits").Block("bound", kMaxVector).Area("out", kMaxVector), VectorInRange});
    f.push_back({7, 5, 44, Layout().In("input", 32, Width::kHalf), AdditionalInput});
    f.push_back({7, 6, 8, Layout(), Uninstantiate});
}

} // namespace rpc
} // namespace sepq
