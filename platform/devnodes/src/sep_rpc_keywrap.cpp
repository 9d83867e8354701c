/*
 * RPC agent 1, key wrap: AES key wrap (RFC 3394) of up to 512 bytes under the first keyWord
 * bytes (16, 24 or 32) of the 32-byte key block. The byte argument must be 0.
 */
#include <openssl/evp.h>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

// An unsupported key size yields null, which KeyWrap turns into kBadArgs.
const EVP_CIPHER *WrapCipher(uint32_t keySize)
{
    switch (keySize) {
    case 16: return EVP_aes_128_wrap();
    case 24: return EVP_aes_192_wrap();
    case 32: return EVP_aes_256_wrap();
    default: return nullptr;
    }
}

uint32_t KeyWrap(Call &c, uint16_t fn)
{
    // Function 1 wraps and 2 unwraps; the direction also decides which named parameter is read and
    // which is written.
    bool wrap = fn == 1;
    const char *in = wrap ? "data" : "wrapped";
    const char *out = wrap ? "wrapped" : "data";
    Bytes input;
    const EVP_CIPHER *cipher = WrapCipher(c.Num("keyWord"));
    // RFC 3394 works on 64-bit blocks and needs at least two of them, so 16 bytes is the shortest
    // plaintext and 24 the shortest wrapped form.
    if (!c.Input(in, &input) || !c.Given(in) || !c.Given("key") || cipher == nullptr || c.Num("keyByte") != 0 ||
        input.size() % 8 != 0 || input.size() < (wrap ? 16u : 24u))
        return kBadArgs;
    // Wrapping adds one 8-byte integrity block and unwrapping removes it: 512 bytes become 520,
    // and 24 become 16.
    uint32_t produced = static_cast<uint32_t>(wrap ? input.size() + 8 : input.size() - 8);
    if (!c.OutputFits(out, produced))
        return kShortOutput;
    Bytes result(input.size() + 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // OpenSSL wants this flag set before a wrap-mode cipher is initialised.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int n = 0;
    // The null IV selects the RFC's default check value; unwrapping under the wrong key fails that
    // check and ends in kFailed.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, c.At("key"), nullptr, wrap ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, result.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
              static_cast<uint32_t>(n) == produced;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return kFailed;
    c.Output(out, result.data(), produced);
    return 0;
}

} // namespace

void KeyWrapFunctions(Functions &f)
{
    f.push_back({1, 1, 1100,
                 Layout().In("data", 512, Width::kWord).Block("key", 32).Word("keyWord").Byte("keyByte")
                     .Out("wrapped", 520, Width::kWord),
                 KeyWrap});
    f.push_back({1, 2, 1100,
                 Layout().In("wrapped", 520, Width::kWord).Block("key", 32).Word("keyWord").Byte("keyByte")
                     .Out("data", 512, Width::kWord),
                 KeyWrap});
}

} // namespace rpc
} // namespace sepq
