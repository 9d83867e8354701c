/*
 * The simulated engine's running operations: one object per engine context that an init
 * request started, fed by block requests and ended by the final request. Ciphers write as
 * many bytes as they read; digests and MACs keep everything until the final result; AES-CCM
 * does both. Each call answers an engine reason number (0 for success).
 */
#ifndef DEVNODES_SEP_ENGINE_OPS_H
#define DEVNODES_SEP_ENGINE_OPS_H

#include <cstdint>
#include <memory>

namespace sepq {
namespace engine {

// What a CCM decryption answers when the received tag is not the computed one: the engine
// reports it as its own code (the request itself succeeded), never as a reason number.
constexpr uint32_t kEngineCodeTagMismatch = 0x00F01517;

class EngineOp {
public:
    enum Kind { kCipher, kDigest, kAuthEnc };
    virtual ~EngineOp() = default;
    virtual Kind kind() const = 0;
    // Bytes written to the output for size bytes of input.
    virtual uint32_t outputSize(uint32_t size, bool /*last*/) const { return kind() == kCipher ? size : 0; }
    // blockType 1 data, 2 additional authenticated data (AES-CCM only).
    virtual uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *out) = 0;
    // The last data; result gets the digest, MAC or tag (up to 64 bytes), resultSize its size
    // (0 for ciphers). A CCM tag mismatch answers kEngineCodeTagMismatch.
    virtual uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t result[64],
                            uint32_t *resultSize) = 0;
    // The reason update (last: finish) would refuse size bytes of data for, before anything
    // changes; combined requests check every member first.
    virtual uint32_t checkSize(uint32_t /*size*/, bool /*last*/) const { return 0; }
    // The chaining value, counter or tweak; false where the mode has none.
    virtual bool setIv(const uint8_t *) { return false; }
    virtual bool getIv(uint8_t *) const { return false; }
};

// AES ciphers (types 2-5: ECB, CBC, CTR, XTS with two keys).
std::unique_ptr<EngineOp> NewCipherOp(uint32_t type, bool decrypt, const uint8_t *key, uint32_t keySize,
                                      const uint8_t iv[16], uint32_t *reason);
// DES and triple DES (types 17, 18) from the properties as sep_engine.cpp reads them.
struct CipherSetup;
std::unique_ptr<EngineOp> NewDesOp(const CipherSetup &setup, uint32_t *reason);
// Hash types 1-6.
std::unique_ptr<EngineOp> NewHashOp(uint32_t hashType, uint32_t *reason);
// MAC types 1 HMAC (with hashType), 2 AES CBC-MAC (with iv), 3 CMAC, 4 XCBC-MAC.
std::unique_ptr<EngineOp> NewMacOp(uint32_t macType, const uint8_t *key, uint32_t keySize, uint32_t hashType,
                                   const uint8_t iv[16], uint32_t *reason);

struct CcmParams {
    bool decrypt;
    uint32_t adataSize;
    uint32_t textSize;
    const uint8_t *key;
    uint32_t keySize;
    const uint8_t *nonce;
    uint32_t nonceSize;
    uint32_t tagSize;
};
// When decrypting, the received tag follows the text: the input is textSize + tagSize bytes,
// and no plaintext leaves the engine before the tag has been checked.
std::unique_ptr<EngineOp> NewCcmOp(const CcmParams &params, uint32_t *reason);

} // namespace engine
} // namespace sepq

#endif
