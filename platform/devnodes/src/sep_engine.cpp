/*
 * The simulated security engine: interface version, context sizes, DMA registrations and the
 * one-shot hash and HMAC requests, computed with OpenSSL. Each command has one handler in the
 * table below; the symmetric-cipher, AES-CCM, multi-part, combined, RPC and applet commands
 * have none yet and answer ENOSYS, as a driver without that service would.
 *
 * The engine context a caller places in its own buffer (the record's ctx address) may move
 * between requests, so per-operation state belongs in those bytes, never in a table here.
 */
#include "sep_engine.h"

#include <cerrno>
#include <map>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sepq {
namespace {

// Engine reason numbers returned with a refused request.
constexpr uint32_t kReasonBadMode = 3;
constexpr uint32_t kReasonBadKeySize = 5;
constexpr uint32_t kReasonNullData = 8;

struct EngineState {
    uint32_t abiMajor = 1;
    uint32_t abiMinor = 0;
    int32_t nextMemId = 1;
    std::map<int32_t, uint32_t> dmaRegistrations;   // id -> size
};

EngineState &Eng()
{
    static EngineState *state = new EngineState;
    return *state;
}

const uint8_t *Ptr(uint32_t address)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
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
    uint32_t address = ReadField(cmd, rec, "dataIn");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    if (address == 0 && size != 0)
        return Refuse(cmd, rec, kReasonNullData);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    static const uint8_t kEmpty = 0;
    if (EVP_Digest(size != 0 ? Ptr(address) : &kEmpty, size, digest, &digestSize, md, nullptr) != 1)
        return EIO;
    WriteBytes(cmd, rec, "digest", digest, digestSize);
    WriteField(cmd, rec, "digestSize", digestSize);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

int MacProc(const WireCommand &cmd, uint8_t *rec)
{
    // Only HMAC is simulated so far; the AES MACs come with the cipher requests.
    if (ReadField(cmd, rec, "mac.type") != 1)
        return ENOSYS;
    const EVP_MD *md = DigestOf(ReadField(cmd, rec, "mac.hashType"));
    if (md == nullptr)
        return Refuse(cmd, rec, kReasonBadMode);
    uint32_t keySize = ReadField(cmd, rec, "mac.keySize");
    if (keySize == 0 || keySize > 128)
        return Refuse(cmd, rec, kReasonBadKeySize);
    uint32_t address = ReadField(cmd, rec, "dataIn");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    if (address == 0 && size != 0)
        return Refuse(cmd, rec, kReasonNullData);
    std::vector<uint8_t> key = ReadBytes(cmd, rec, "mac.key");
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    static const uint8_t kEmpty = 0;
    if (HMAC(md, key.data(), static_cast<int>(keySize), size != 0 ? Ptr(address) : &kEmpty, size, mac,
             &macSize) == nullptr)
        return EIO;
    WriteBytes(cmd, rec, "mac", mac, macSize);
    WriteField(cmd, rec, "macSize", macSize);
    WriteField(cmd, rec, "err", 0);
    return 0;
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
    e.dmaRegistrations[id] = size;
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
    {0x10, MacProc},
    {0x11, HashProc},
    {0x14, RegMemForDma},
    {0x16, FreeMemForDma},
};

} // namespace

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
    return ENOSYS;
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
}

} // namespace sepq
