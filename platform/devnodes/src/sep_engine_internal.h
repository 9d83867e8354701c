/*
 * What the simulated engine's handler files share: reason numbers, the cipher set-up read from
 * symmetric-cipher properties, a few helpers of sep_engine.cpp, and the multi-part, AES-CCM
 * and combined handlers of sep_engine_multipart.cpp that its dispatch table names.
 */
#ifndef DEVNODES_SEP_ENGINE_INTERNAL_H
#define DEVNODES_SEP_ENGINE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <openssl/evp.h>

#include "devnodes/sepq_wire.h"

namespace sepq {
namespace engine {

// Engine reason numbers returned with a refused request.
constexpr uint32_t kReasonBadContext = 1;
constexpr uint32_t kReasonBadParameter = 2;
constexpr uint32_t kReasonBadMode = 3;
constexpr uint32_t kReasonBadDirection = 4;
constexpr uint32_t kReasonBadKeySize = 5;
constexpr uint32_t kReasonNullData = 8;
constexpr uint32_t kReasonNullOutput = 9;
constexpr uint32_t kReasonBadDataSize = 10;
constexpr uint32_t kReasonOverlap = 11;

// Symmetric-cipher properties ("sym." fields) resolved to an OpenSSL cipher. DES keys of one,
// two or three parts run as triple DES with the parts repeated (K, K, K or K1, K2, K1), which
// is the same cipher.
struct CipherSetup {
    const EVP_CIPHER *cipher = nullptr;
    uint8_t key[64] = {};
    uint8_t iv[16] = {};
    bool decrypt = false;
    uint32_t blockSize = 1;   // data must be a multiple of it
    uint32_t minSize = 1;
    uint32_t reason = 0;      // why the properties were refused
};

uint8_t *Ptr(uint32_t address);
// Whether every page of [address, address + size) is mapped, as a driver's copy would find it.
bool Mapped(uint32_t address, uint32_t size);
// EINVAL with the reason in the record's engine-code field, when it has one.
int Refuse(const WireCommand &cmd, uint8_t *rec, uint32_t reason);
const EVP_MD *DigestOf(uint32_t hashType);
CipherSetup ReadCipher(const WireCommand &cmd, const uint8_t *rec);
bool RunCipher(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv, bool decrypt,
               const uint8_t *in, uint8_t *out, uint32_t size);

// Multi-part, AES-CCM and combined handlers.
int SymCipherInit(const WireCommand &cmd, uint8_t *rec);
int AuthEncInit(const WireCommand &cmd, uint8_t *rec);
int MacInit(const WireCommand &cmd, uint8_t *rec);
int HashInit(const WireCommand &cmd, uint8_t *rec);
int ProcDblk(const WireCommand &cmd, uint8_t *rec);
int FinProc(const WireCommand &cmd, uint8_t *rec);
int SymAuthEncProc(const WireCommand &cmd, uint8_t *rec);
int CombinedInit(const WireCommand &cmd, uint8_t *rec);
int CombinedProcDblk(const WireCommand &cmd, uint8_t *rec);
int CombinedFin(const WireCommand &cmd, uint8_t *rec);
int Combined(const WireCommand &cmd, uint8_t *rec);
int SetIv(const WireCommand &cmd, uint8_t *rec);
int GetIv(const WireCommand &cmd, uint8_t *rec);

// Engine contexts still holding state, and dropping them all.
size_t LiveContexts();
void ResetContexts();

} // namespace engine
} // namespace sepq

#endif
