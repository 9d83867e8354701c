/*
 * RPC agent 8, key derivation: the concatenation KDF H(secret || counter || other information)
 * with the counter a 32-bit big-endian number from 1, the other information the used bytes of
 * its five parts in order, and the hash mode of the request (1-5). Derivation mode 0 only. The
 * same KDF serves the X9.42 Diffie-Hellman secrets (sep_rpc_dh.cpp).
 */
#include <cstring>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kOtherInfoSize = 340;
constexpr uint32_t kMaxKey = 2048;

uint32_t KeyDerivation(Call &c, uint16_t)
{
    const EVP_MD *md = HashByMode(c.Num("hash"));
    Bytes secret, other;
    uint32_t keySize = c.Num("keySize");
    if (md == nullptr || c.Num("mode") != 0 || !c.Input("secret", &secret) || !c.Given("secret") ||
        keySize > kMaxKey || (c.Given("other") && !ReadOtherInfo(c.At("other"), &other)))
        return kBadArgs;
    if (!c.Given("key"))
        return 0;
    Bytes key = ConcatKdf(md, secret, other, keySize);
    c.Fill("key", key.data(), keySize);
    OPENSSL_cleanse(key.data(), key.size());
    return 0;
}

} // namespace

Bytes ConcatKdf(const EVP_MD *md, const Bytes &secret, const Bytes &other, uint32_t size)
{
    Bytes key;
    for (uint32_t counter = 1; key.size() < size; counter++) {
        Bytes msg(secret);
        for (int shift = 24; shift >= 0; shift -= 8)
            msg.push_back(static_cast<uint8_t>(counter >> shift));
        msg.insert(msg.end(), other.begin(), other.end());
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(msg.data(), msg.size(), digest, &n, md, nullptr);
        key.insert(key.end(), digest, digest + n);
        OPENSSL_cleanse(msg.data(), msg.size());
    }
    key.resize(size);
    return key;
}

bool ReadOtherInfo(const uint8_t *block, Bytes *other)
{
    other->clear();
    for (uint32_t i = 0; i < 5; i++) {
        const uint8_t *part = block + 68 * i;
        uint32_t size;
        std::memcpy(&size, part + 64, 4);
        if (size > 64)
            return false;
        other->insert(other->end(), part, part + size);
    }
    return true;
}

void KdfFunctions(Functions &f)
{
    f.push_back({8, 1, 2936,
                 Layout().In("secret", 512, Width::kWord).Block("other", kOtherInfoSize).Word("hash").Word("mode")
                     .Word("keySize").Area("key", kMaxKey),
                 KeyDerivation});
}

} // namespace rpc
} // namespace sepq
