/*
 * The simulated security engine: interface version, context sizes, DMA registrations and the
 * one-shot requests (symmetric ciphers, hashes, HMAC and the AES MACs), computed with OpenSSL.
 * Each command has one handler in the table below; the multi-part, AES-CCM and combined
 * handlers live in sep_engine_multipart.cpp; the applet commands in sep_sessions.cpp and the
 * RPCs in sep_rpc.cpp, which answer ENOSYS for anything they do not simulate, as a driver
 * without that service would.
 *
 * The engine context a caller places in its own buffer (the record's ctx address) may move
 * between requests, so per-operation state must be found through those bytes (a handle kept
 * in them), never through the address.
 */
#include "sep_engine.h"
#include "sep_engine_internal.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sys/mman.h>
#include <vector>

namespace sepq {
// Named rather than anonymous: the cipher set-up and the small helpers are shared with the
// multi-part handlers (sep_engine_internal.h).
namespace engine {

struct EngineState {
    uint32_t abiMajor = 1;
    uint32_t abiMinor = 0;
    int32_t nextMemId = 1;
    std::map<int32_t, DmaRegion> dmaRegistrations;
};

EngineState &Eng()
{
    static EngineState *state = new EngineState;
    return *state;
}

uint8_t *Ptr(uint32_t address)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
}

// Whether every page of [address, address + size) is mapped, as copy_from_user would find it.
bool Mapped(uint32_t address, uint32_t size)
{
    if (address == 0)
        return false;
    if (size == 0)
        return true;
    uint64_t end = uint64_t{address} + size;
    if (end > (uint64_t{1} << 32))
        return false;
    constexpr uint32_t kPageSize = 4096;
    uint32_t start = address & ~(kPageSize - 1);
    size_t length = static_cast<size_t>(end - start);
    std::vector<unsigned char> pages((length + kPageSize - 1) / kPageSize);
    return mincore(Ptr(start), length, pages.data()) == 0;
}

int Refuse(const WireCommand &cmd, uint8_t *rec, uint32_t reason)
{
    if (cmd.HasEngineCode())
        WriteField(cmd, rec, "err", reason);
    return EINVAL;
}

const EVP_MD *DigestOf(uint32_t hashType)
{
    switch (hashType) {
    case 1: return EVP_md5();
    case 2: return EVP_sha1();
    case 3: return EVP_sha224();
    case 4: return EVP_sha256();
    case 5: return EVP_sha384();
    case 6: return EVP_sha512();
    default: return nullptr;
    }
}

// The AES variant of a key size (16, 24 or 32 bytes); null for any other size.
template <typename T>
T AesByKeySize(uint32_t keySize, T k16, T k24, T k32)
{
    return keySize == 16 ? k16 : keySize == 24 ? k24 : keySize == 32 ? k32 : T{};
}

CipherSetup ReadCipher(const WireCommand &cmd, const uint8_t *rec)
{
    CipherSetup c;
    uint32_t type = ReadField(cmd, rec, "sym.type");
    uint32_t keySize = ReadField(cmd, rec, "sym.keySize");
    uint32_t dir = ReadField(cmd, rec, "sym.dir");
    std::vector<uint8_t> key = ReadBytes(cmd, rec, "sym.key");
    std::vector<uint8_t> iv = ReadBytes(cmd, rec, "sym.iv");
    std::memcpy(c.iv, iv.data(), sizeof(c.iv));
    if (dir > 1) {
        c.reason = kReasonBadMode;
        return c;
    }
    c.decrypt = dir == 1;
    auto aes = [&](const EVP_CIPHER *k16, const EVP_CIPHER *k24, const EVP_CIPHER *k32) {
        c.cipher = AesByKeySize(keySize, k16, k24, k32);
        std::memcpy(c.key, key.data(), keySize <= 32 ? keySize : 0);
    };
    switch (type) {
    case 2: aes(EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()); c.blockSize = 16; break;
    case 3: aes(EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()); c.blockSize = 16; break;
    case 4: aes(EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()); break;
    case 5:
        // Two keys of 128 or 256 bits; the data unit is the whole request (size 0).
        c.cipher = keySize == 32 ? EVP_aes_128_xts() : keySize == 64 ? EVP_aes_256_xts() : nullptr;
        std::memcpy(c.key, key.data(), c.cipher != nullptr ? keySize : 0);
        c.minSize = 16;
        break;
    case 17:
    case 18:
        if (keySize == 8 || keySize == 16 || keySize == 24) {
            c.cipher = type == 17 ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc();
            for (uint32_t part = 0; part < 3; part++) {
                uint32_t from = (8 * part) % keySize;
                std::memcpy(c.key + 8 * part, key.data() + from, 8);
            }
        }
        c.blockSize = 8;
        break;
    default:
        c.reason = kReasonBadMode;
        return c;
    }
    if (c.cipher == nullptr)
        c.reason = kReasonBadKeySize;
    return c;
}

// Runs a whole request through one cipher; false when OpenSSL refuses.
bool RunCipher(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv, bool decrypt,
               const uint8_t *in, uint8_t *out, uint32_t size)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, decrypt ? 0 : 1) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(size)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && static_cast<uint32_t>(n + tail) == size;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

int SymCipherProc(const WireCommand &cmd, uint8_t *rec)
{
    CipherSetup c = ReadCipher(cmd, rec);
    if (c.reason != 0)
        return Refuse(cmd, rec, c.reason);
    uint32_t in = ReadField(cmd, rec, "dataIn");
    uint32_t out = ReadField(cmd, rec, "dataOut");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    if (size < c.minSize || size % c.blockSize != 0)
        return Refuse(cmd, rec, kReasonBadDataSize);
    if (in == 0)
        return Refuse(cmd, rec, kReasonNullData);
    if (out == 0)
        return Refuse(cmd, rec, kReasonNullOutput);
    if (!RunCipher(c.cipher, c.key, c.iv, c.decrypt, Ptr(in), Ptr(out), size))
        return Refuse(cmd, rec, kReasonBadKeySize);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

const EVP_CIPHER *AesCbcFor(uint32_t keySize)
{
    return AesByKeySize(keySize, EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc());
}

// CBC-MAC: the last block of the CBC encryption from the given initial vector.
bool AesCbcMac(const uint8_t *key, uint32_t keySize, const uint8_t *iv, const uint8_t *data, uint32_t size,
               uint8_t mac[16])
{
    std::vector<uint8_t> out(size);
    if (!RunCipher(AesCbcFor(keySize), key, iv, false, data, out.data(), size))
        return false;
    std::memcpy(mac, out.data() + size - 16, 16);
    return true;
}

bool AesCmac(const uint8_t *key, uint32_t keySize, const uint8_t *data, uint32_t size, uint8_t mac[16])
{
    const char *name = keySize == 16 ? "AES-128-CBC" : keySize == 24 ? "AES-192-CBC" : "AES-256-CBC";
    EVP_MAC *algo = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *ctx = algo != nullptr ? EVP_MAC_CTX_new(algo) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char *>(name), 0),
        OSSL_PARAM_construct_end(),
    };
    size_t n = 0;
    bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, keySize, params) == 1 &&
              EVP_MAC_update(ctx, data, size) == 1 && EVP_MAC_final(ctx, mac, &n, 16) == 1 && n == 16;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(algo);
    return ok;
}

// AES-XCBC-MAC-96's full 128-bit tag: CBC under K1 = E(K, 0x01..), the last block whitened
// with K2 = E(K, 0x02..) when complete, else padded 10* and whitened with K3 = E(K, 0x03..).
bool AesXcbcMac(const uint8_t *key, const uint8_t *data, uint32_t size, uint8_t mac[16])
{
    uint8_t consts[48], derived[48];
    for (int i = 0; i < 3; i++)
        std::memset(consts + 16 * i, i + 1, 16);
    if (!RunCipher(EVP_aes_128_ecb(), key, nullptr, false, consts, derived, 48))
        return false;
    uint32_t lastStart = size == 0 ? 0 : ((size - 1) / 16) * 16;
    uint8_t last[16] = {};
    uint32_t lastSize = size - lastStart;
    std::memcpy(last, data + lastStart, lastSize);
    const uint8_t *whiten = derived + 16;
    if (lastSize < 16) {
        last[lastSize] = 0x80;
        whiten = derived + 32;
    }
    std::vector<uint8_t> message(data, data + lastStart);
    for (int i = 0; i < 16; i++)
        message.push_back(last[i] ^ whiten[i]);
    static const uint8_t kZeroIv[16] = {};
    return AesCbcMac(derived, 16, kZeroIv, message.data(), static_cast<uint32_t>(message.size()), mac);
}

// The request's input bytes ("dataIn", "dataInSize"). An empty request reads from a static byte,
// so OpenSSL never sees a null pointer; a null address with a size is refused (false).
bool ReadInput(const WireCommand &cmd, const uint8_t *rec, const uint8_t **data, uint32_t *size)
{
    static const uint8_t kEmpty = 0;
    uint32_t address = ReadField(cmd, rec, "dataIn");
    *size = ReadField(cmd, rec, "dataInSize");
    if (address == 0 && *size != 0)
        return false;
    *data = *size != 0 ? Ptr(address) : &kEmpty;
    return true;
}

// A successful one-shot answer: the result bytes, their count and a zero engine code.
int Answer(const WireCommand &cmd, uint8_t *rec, const char *field, const char *sizeField,
           const uint8_t *result, uint32_t size)
{
    WriteBytes(cmd, rec, field, result, size);
    WriteField(cmd, rec, sizeField, size);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

int GetAbiMajor(const WireCommand &cmd, uint8_t *rec)
{
    WriteField(cmd, rec, "value", Eng().abiMajor);
    return 0;
}

int GetAbiMinor(const WireCommand &cmd, uint8_t *rec)
{
    WriteField(cmd, rec, "value", Eng().abiMinor);
    return 0;
}

int GetCtxSize(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t size = EngineCtxSize(cmd.nr, ReadField(cmd, rec, "type"));
    if (size == 0)
        return EINVAL;
    WriteField(cmd, rec, "size", size);
    return 0;
}

int HashProc(const WireCommand &cmd, uint8_t *rec)
{
    const EVP_MD *md = DigestOf(ReadField(cmd, rec, "hashType"));
    if (md == nullptr)
        return Refuse(cmd, rec, kReasonBadMode);
    const uint8_t *data;
    uint32_t size;
    if (!ReadInput(cmd, rec, &data, &size))
        return Refuse(cmd, rec, kReasonNullData);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(data, size, digest, &digestSize, md, nullptr) != 1)
        return EIO;
    return Answer(cmd, rec, "digest", "digestSize", digest, digestSize);
}

int MacProc(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t type = ReadField(cmd, rec, "mac.type");
    uint32_t keySize = ReadField(cmd, rec, "mac.keySize");
    const uint8_t *data;
    uint32_t size;
    if (!ReadInput(cmd, rec, &data, &size))
        return Refuse(cmd, rec, kReasonNullData);
    std::vector<uint8_t> key = ReadBytes(cmd, rec, "mac.key");
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 16;
    switch (type) {
    case 1: {
        const EVP_MD *md = DigestOf(ReadField(cmd, rec, "mac.hashType"));
        if (md == nullptr)
            return Refuse(cmd, rec, kReasonBadMode);
        if (keySize == 0 || keySize > 128)
            return Refuse(cmd, rec, kReasonBadKeySize);
        if (HMAC(md, key.data(), static_cast<int>(keySize), data, size, mac, &macSize) == nullptr)
            return EIO;
        break;
    }
    case 2: {
        if (AesCbcFor(keySize) == nullptr)
            return Refuse(cmd, rec, kReasonBadKeySize);
        if (size == 0 || size % 16 != 0)
            return Refuse(cmd, rec, kReasonBadDataSize);
        std::vector<uint8_t> iv = ReadBytes(cmd, rec, "mac.iv");
        if (!AesCbcMac(key.data(), keySize, iv.data(), data, size, mac))
            return EIO;
        break;
    }
    case 3:
        if (AesCbcFor(keySize) == nullptr)
            return Refuse(cmd, rec, kReasonBadKeySize);
        if (!AesCmac(key.data(), keySize, data, size, mac))
            return EIO;
        break;
    case 4:
        if (keySize != 16)
            return Refuse(cmd, rec, kReasonBadKeySize);
        if (!AesXcbcMac(key.data(), data, size, mac))
            return EIO;
        break;
    default:
        return Refuse(cmd, rec, kReasonBadMode);
    }
    return Answer(cmd, rec, "mac", "macSize", mac, macSize);
}

int RegMemForDma(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t dir = ReadField(cmd, rec, "ref.dir");
    uint32_t address = ReadField(cmd, rec, "ref.address");
    uint32_t size = ReadField(cmd, rec, "ref.size");
    if (dir < 1 || dir > 3 || address == 0 || size == 0)
        return EINVAL;
    EngineState &e = Eng();
    int32_t id = e.nextMemId++;
    e.dmaRegistrations[id] = DmaRegion{address, size, dir};
    WriteField(cmd, rec, "memIdOut", static_cast<uint32_t>(id));
    return 0;
}

int FreeMemForDma(const WireCommand &cmd, uint8_t *rec)
{
    int32_t id = static_cast<int32_t>(ReadField(cmd, rec, "memId"));
    return Eng().dmaRegistrations.erase(id) == 1 ? 0 : EINVAL;
}

using Handler = int (*)(const WireCommand &, uint8_t *);

struct HandlerRow {
    uint32_t nr;
    Handler handler;
};

constexpr HandlerRow kHandlers[] = {
    {0x00, GetAbiMajor},
    {0x01, GetAbiMinor},
    {0x02, GetCtxSize},
    {0x03, GetCtxSize},
    {0x04, GetCtxSize},
    {0x05, GetCtxSize},
    {0x0E, SymCipherProc},
    {0x10, MacProc},
    {0x11, HashProc},
    {0x14, RegMemForDma},
    {0x16, FreeMemForDma},
    // Multi-part, AES-CCM and combined requests (sep_engine_multipart.cpp).
    {0x07, SymCipherInit},
    {0x08, AuthEncInit},
    {0x09, MacInit},
    {0x0A, HashInit},
    {0x0C, ProcDblk},
    {0x0D, FinProc},
    {0x0F, SymAuthEncProc},
    {0x1A, CombinedInit},
    {0x1B, CombinedProcDblk},
    {0x1C, CombinedFin},
    {0x1D, Combined},
    {0x1E, SetIv},
    {0x1F, GetIv},
};

} // namespace engine

using namespace engine;

uint32_t EngineCtxSize(uint32_t queryNr, uint32_t algType)
{
    switch (queryNr) {
    case 0x02:   // symmetric ciphers: AES modes, DES
        if (algType >= 2 && algType <= 5)
            return 384;
        return (algType == 17 || algType == 18) ? 192 : 0;
    case 0x03:   // authenticated encryption: AES-CCM
        return algType == 1 ? 448 : 0;
    case 0x04:   // MACs: HMAC, then the AES MACs
        if (algType == 1)
            return 416;
        return (algType >= 2 && algType <= 4) ? 384 : 0;
    case 0x05:   // hashes
        return (algType >= 1 && algType <= 6) ? 256 : 0;
    default:
        return 0;
    }
}

int EngineRun(const WireCommand &cmd, uint8_t *record)
{
    for (const HandlerRow &row : kHandlers)
        if (row.nr == cmd.nr)
            return row.handler(cmd, record);
    return AppletEngineRun(cmd, record);
}

bool EngineDmaLookup(int32_t memId, DmaRegion *region)
{
    auto it = Eng().dmaRegistrations.find(memId);
    if (it == Eng().dmaRegistrations.end())
        return false;
    *region = it->second;
    return true;
}

void EngineSetAbi(uint32_t major, uint32_t minor)
{
    Eng().abiMajor = major;
    Eng().abiMinor = minor;
}

size_t EngineDmaRegistrations()
{
    return Eng().dmaRegistrations.size();
}

void EngineReset()
{
    Eng() = EngineState{};
    ResetContexts();
    AppletEngineReset();
}

} // namespace sepq
