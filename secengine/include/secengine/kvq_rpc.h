/*
 * Engine RPC stubs of libsecengine: functions that run entirely inside the security engine.
 * Each packs its arguments into one parameter record, sends it to an engine agent and reads
 * the outputs and the engine function's result back. The library must be open.
 *
 * Results: the engine function's own result word on success; otherwise the family's failure
 * code, its invalid-argument code (engine code 4 and argument bounds checked here) or its
 * second code (engine code 5). The applet stubs return 12 and the management stubs 1 on any
 * failure.
 */
#ifndef SECENGINE_KVQ_RPC_H
#define SECENGINE_KVQ_RPC_H

#include <stdint.h>

#include "secengine/kvqdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Family codes. */
#define VANT_KEYWRAP_ERROR 0x00F00047u
/* The key-wrap codes run downwards, 0x47 for the general error, then 0x31 and 0x30, so the
   invalid-argument code can't be had by adding 1 to the error code as it can for RSA, 0x490 to
   0x491. Compare against the names. */
#define VANT_KEYWRAP_INVALID_ARG 0x00F00031u
#define VANT_KEYWRAP_SECOND 0x00F00030u
#define VANT_RSA_ERROR 0x00F00490u
#define VANT_RSA_INVALID_ARG 0x00F00491u
#define VANT_RSA_SECOND 0x00F00492u
#define VANT_ECC_ERROR 0x00F008D0u
#define VANT_ECC_INVALID_ARG 0x00F008D1u
#define VANT_ECC_SECOND 0x00F008D2u
/* The RC4 codes have gaps, 0x600, 0x604 and 0x607, so a test for a range of three consecutive
   values would miss two of them. */
#define VANT_RC4_ERROR 0x00F00600u
#define VANT_RC4_INVALID_ARG 0x00F00604u
#define VANT_RC4_SECOND 0x00F00607u
#define VANT_RND_ERROR 0x00F00C10u
#define VANT_RND_INVALID_ARG 0x00F00C11u
#define VANT_RND_SECOND 0x00F00C12u
#define VANT_SELFTEST_ERROR 0x00F02000u
#define VANT_SELFTEST_INVALID_ARG 0x00F02001u
#define VANT_SELFTEST_SECOND 0x00F02002u
#define VANT_KDF_ERROR 0x00F0110Au
#define VANT_KDF_INVALID_ARG 0x00F0110Bu
#define VANT_KDF_SECOND 0x00F0110Cu
#define VANT_DH_ERROR 0x00F00530u
#define VANT_DH_INVALID_ARG 0x00F00531u
#define VANT_DH_SECOND 0x00F00532u
/* One code covers every failure of the applet stubs, so a caller can't tell a refused argument
   from an engine error here, as it can with the three-code families. */
#define KVQ_SX_APPLET_ERROR 12u
#define KVQ_MNG_ERROR 1u

/* Opaque blocks the engine keeps its state in. */
typedef struct { uint8_t opaque[292]; } VANT_RC4_Context_t;
/* Word 99 is the 32-bit word at byte offset 396 of the 820. The block is a byte array with an
   alignment of 1, so copy the word out with memcpy rather than reading it through a uint32_t
   pointer. */
typedef struct { uint8_t opaque[820]; } VANT_RSA_PubKey_t;      /* word 99: modulus size in bits */
/* The modulus size sits at the same offset as in the public key block, byte 396, though the two
   blocks differ in length. Moving it in one breaks code that reads both in the same way. */
typedef struct { uint8_t opaque[1452]; } VANT_RSA_PrivKey_t;    /* word 99: modulus size in bits */
/* 4313 is not a multiple of 4, and a struct of bytes gets no tail padding, so in an array of these
   the second context starts at an odd address. */
typedef struct { uint8_t opaque[4313]; } VANT_RSA_SignContext_t;
/* Word 207 starts at byte offset 828. The finishing call takes no signature length, so this word
   is where the length is to be found. */
typedef struct { uint8_t opaque[3292]; } VANT_RSA_VerifyContext_t;   /* word 207: signature bytes */
typedef struct { uint8_t opaque[1440]; } VANT_RSA_KGData_t;
typedef struct { uint8_t opaque[124]; } VANT_ECPKI_PrivKey_t;
typedef struct { uint8_t opaque[192]; } VANT_ECPKI_PubKey_t;
typedef struct { uint8_t opaque[3636]; } VANT_ECDSA_SignContext_t;
typedef struct { uint8_t opaque[3708]; } VANT_ECDSA_VerifyContext_t;
typedef struct { uint8_t opaque[2056]; } VANT_RND_State_t;

/* Key-derivation other information: five parts of up to 64 bytes each. */
typedef struct {
    /* Each part takes 68 bytes: 64 of data, then the size at offset 64, already aligned to 4, so
       there is no padding. The five parts make 340 bytes, with part[1] starting at offset 68. The
       size counts the bytes used in data and must not exceed 64. */
    struct {
        uint8_t data[64];
        uint32_t size;
    } part[5];
} VANT_KDF_OtherInfo_t;

/* Bounds of the record areas. */
#define VANT_KEYWRAP_MAX_DATA 512u
/* Eight bytes more than VANT_KEYWRAP_MAX_DATA, because AES key wrap adds one 8-byte block to what
   it wraps: 512 bytes of data become 520. Change the two bounds together. */
#define VANT_KEYWRAP_MAX_WRAPPED 520u
/* In bytes, so 160 bits. RC4 itself takes keys of up to 256 bytes; the limit here is that of the
   record area. */
#define VANT_RC4_MAX_KEY 20u
/* Far below what the uint16_t size of VANT_RND_GenerateVector can express, so longer output takes
   several calls: 5000 bytes are 3072 and then 1928. */
#define VANT_RND_MAX_VECTOR 3072u
#define VANT_RND_MAX_ADDITIONAL_INPUT 32u
/* In bytes: 392 holds a 3072-bit number, which needs 384, with 8 bytes to spare, but not a
   4096-bit one, which needs 512. */
#define VANT_RSA_MAX_STRING 392u
#define VANT_KDF_MAX_SECRET 512u
#define VANT_KDF_MAX_KEY 2048u
/* 384 bytes are exactly 3072 bits, 8 bytes less than the RSA bound, so a buffer sized for one
   family doesn't suit the other by default. */
#define VANT_DH_MAX_STRING 384u

/* Key wrap (agent 1). */
KVQ_API uint32_t VANT_AES_Wrap(const uint8_t *data, uint32_t dataSize, const uint8_t key[32], uint32_t keyWord,
                               uint8_t keyByte, uint8_t *wrapped, uint32_t *wrappedSize);
/* Undoes VANT_AES_Wrap, so key, keyWord and keyByte have to match those given when wrapping. The
   [32] on key is only a pointer to the compiler: a shorter array is not reliably rejected, and the
   caller must supply all 32 bytes. */
KVQ_API uint32_t VANT_AES_Unwrap(const uint8_t *wrapped, uint32_t wrappedSize, const uint8_t key[32],
                                 uint32_t keyWord, uint8_t keyByte, uint8_t *data, uint32_t *dataSize);

/* RSA (agent 2). Working data of the primitives and key generation stays in the engine. */
KVQ_API uint32_t VANT_RSA_PRIM_Encrypt(const VANT_RSA_PubKey_t *key, VANT_RSA_KGData_t *workingData,
                                       const uint8_t *data, uint16_t dataSize, uint8_t *result);
/* No capacity or produced size is passed for result, so the caller must size it beforehand. A raw
   RSA result can be as long as the modulus: 2048 bits in word 99 of the key means 256 bytes. */
KVQ_API uint32_t VANT_RSA_PRIM_Decrypt(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *workingData,
                                       const uint8_t *data, uint16_t dataSize, uint8_t *result);
/* Takes a single size, placed after result, where VANT_RSA_PRIM_Decrypt has dataSize before it.
   Calls can't be switched between the two by changing the name alone. */
KVQ_API uint32_t VANT_RSA_PRIM_DecryptExactSize(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *workingData,
                                                const uint8_t *data, uint8_t *result, uint16_t exactSize);
KVQ_API uint32_t _KVQ_RSA_SCHEMES_Encrypt(const VANT_RSA_PubKey_t *key, VANT_RSA_KGData_t *workingData,
                                          uint32_t w1, const uint8_t *label, uint16_t labelSize, uint32_t w2,
                                          const uint8_t *data, uint16_t dataSize, uint8_t *result, uint32_t w3);
/* Unlike the encrypting call this reports resultSize, since the message recovered from a padded
   block is normally shorter than the modulus and its length is not known in advance. */
KVQ_API uint32_t _KVQ_RSA_SCHEMES_Decrypt(const VANT_RSA_PrivKey_t *key, VANT_RSA_KGData_t *workingData,
                                          uint32_t w1, const uint8_t *label, uint16_t labelSize, uint32_t w2,
                                          const uint8_t *data, uint16_t dataSize, uint8_t *result,
                                          uint16_t *resultSize, uint32_t w3);
/* Starts a signature: the key and the modes are given only here, and the update and finish calls
   get nothing but the context. The same context block must therefore be kept unchanged by the
   caller between the calls. */
KVQ_API uint32_t _KVQ_RSA_SignInit(VANT_RSA_SignContext_t *context, const VANT_RSA_PrivKey_t *key, uint32_t w1,
                                   uint32_t w2, uint16_t h, uint32_t w3);
/* Comes last in the sequence although it is declared before the update call: init, any number of
   updates, then finish. */
KVQ_API uint32_t _KVQ_RSA_SignFinish(VANT_RSA_SignContext_t *context, uint8_t *signature, uint16_t *signatureSize);
KVQ_API uint32_t _KVQ_RSA_SignUpdate(VANT_RSA_SignContext_t *context, const uint8_t *data, uint32_t size);
/* Does the whole sequence in one call, yet still needs a context block from the caller. */
KVQ_API uint32_t _KVQ_RSA_Sign(VANT_RSA_SignContext_t *context, const VANT_RSA_PrivKey_t *key, uint32_t w1,
                               uint32_t w2, uint16_t h, const uint8_t *data, uint32_t size, uint8_t *signature,
                               uint16_t *signatureSize, uint32_t w3);
KVQ_API uint32_t _KVQ_RSA_VerifyInit(VANT_RSA_VerifyContext_t *context, const VANT_RSA_PubKey_t *key, uint32_t w1,
                                     uint32_t w2, uint16_t h, uint32_t w3);
KVQ_API uint32_t _KVQ_RSA_VerifyUpdate(VANT_RSA_VerifyContext_t *context, const uint8_t *data, uint32_t size);
/* Only a pointer is passed for the signature, so the buffer must hold as many bytes as the context
   expects, 256 for a 2048-bit modulus. Check the length of a received signature before calling. */
KVQ_API uint32_t _KVQ_RSA_VerifyFinish(VANT_RSA_VerifyContext_t *context, const uint8_t *signature);
/* Data comes before the signature here; VANT_ECDSA_Verify has them the other way round. */
KVQ_API uint32_t _KVQ_RSA_Verify(VANT_RSA_VerifyContext_t *context, const VANT_RSA_PubKey_t *key, uint32_t w1,
                                 uint32_t w2, uint16_t h, const uint8_t *data, uint32_t size,
                                 const uint8_t *signature, uint32_t w3);
/* Sizes are given in bytes while the key block keeps its modulus size in bits: 256 here
   corresponds to 2048 there. The parameters are uint16_t, so a wider length must be checked before
   the call: 65792 would arrive as 256 and look valid. */
KVQ_API uint32_t VANT_RSA_Build_PubKey(VANT_RSA_PubKey_t *key, const uint8_t *modulus, uint16_t modulusSize,
                                       const uint8_t *exponent, uint16_t exponentSize);
KVQ_API uint32_t VANT_RSA_Build_PrivKey(VANT_RSA_PrivKey_t *key, const uint8_t *modulus, uint16_t modulusSize,
                                        const uint8_t *publicExponent, uint16_t publicExponentSize,
                                        const uint8_t *privateExponent, uint16_t privateExponentSize);
/* Takes the private key as its five Chinese-remainder values, without the modulus, which is the
   product of p and q. For a 2048-bit key each value is about 128 bytes, half the modulus. */
KVQ_API uint32_t VANT_RSA_Build_PrivKeyCRT(VANT_RSA_PrivKey_t *key, const uint8_t *p, uint16_t pSize,
                                           const uint8_t *q, uint16_t qSize, const uint8_t *dP, uint16_t dPSize,
                                           const uint8_t *dQ, uint16_t dQSize, const uint8_t *qInv,
                                           uint16_t qInvSize);
/* exponentSize counts bytes but keyBits counts bits. The private key comes before the public one
   in the outputs. */
KVQ_API uint32_t VANT_RSA_KG_GenerateKeyPair(const uint8_t *exponent, uint16_t exponentSize, uint32_t keyBits,
                                             VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey);
/* Has the same parameters and key types as VANT_RSA_KG_GenerateKeyPair, so the compiler can't tell
   if one is called in place of the other. */
KVQ_API uint32_t VANT_RSA_KG_GenerateKeyPairCRT(const uint8_t *exponent, uint16_t exponentSize, uint32_t keyBits,
                                                VANT_RSA_PrivKey_t *privKey, VANT_RSA_PubKey_t *pubKey);
KVQ_API uint32_t VANT_RSA_Get_PubKey(const VANT_RSA_PubKey_t *key, uint8_t *first, uint16_t *firstSize,
                                     uint8_t *second, uint16_t *secondSize);
/* The answer is in bits; divide by 8, rounding up, to size a buffer: 2048 gives 256 bytes. */
KVQ_API uint32_t VANT_RSA_Get_ModSizeFromPubKey(const VANT_RSA_PubKey_t *key, uint16_t *modulusBits);
/* Works on single 32-bit words, not on byte strings as the key calls do. An inverse exists only
   when value and modulus share no factor: 3 has the inverse 5 modulo 7, since 15 mod 7 is 1, while
   2 has none modulo 4. */
KVQ_API uint32_t VANT_RSA_InvModWord(uint32_t value, uint32_t modulus, uint32_t *inverse);
/* The primes come out as arrays of 32-bit words, not bytes, in the form
   VANT_RSA_KG_CalculateKeyPairFromPQ takes them, so they can be handed on without conversion. */
KVQ_API uint32_t VANT_RSA_KG_GeneratePQprimes(const uint8_t *seed, uint16_t seedSize, uint32_t bits, uint32_t w,
                                              uint32_t *p, uint32_t *q, VANT_RSA_KGData_t *workingData);
/* The second step after VANT_RSA_KG_GeneratePQprimes. Its bits parameter is uint16_t where that of
   the first step is uint32_t, so a value above 65535 would be cut down on the way in. */
KVQ_API uint32_t VANT_RSA_KG_CalculateKeyPairFromPQ(const uint8_t *exponent, uint16_t exponentSize,
                                                    const uint32_t *p, const uint32_t *q, uint16_t bits,
                                                    uint32_t w, VANT_RSA_PrivKey_t *privKey,
                                                    VANT_RSA_PubKey_t *pubKey, VANT_RSA_KGData_t *workingData);
KVQ_API uint32_t KVQ_RSA_KG_ExtendGenerateKeyPair(const uint8_t *exponent, uint16_t exponentSize, uint32_t w1,
                                                  uint32_t w2, VANT_RSA_PrivKey_t *privKey,
                                                  VANT_RSA_PubKey_t *pubKey, VANT_RSA_KGData_t *workingData);

/* Applets (agent 3). */
KVQ_API uint32_t KVQ_SX_LoadApplet(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5);
/* The caller must already know the 16-byte identifier, because KVQ_SX_LoadApplet takes six plain
   words and has no output to return one in. */
KVQ_API uint32_t KVQ_SX_UnloadApplet(const uint8_t appletId[16]);

/* Elliptic curves (agent 4). Sizes of sized outputs are in/out: capacity in, produced out. */
KVQ_API uint32_t VANT_ECPKI_BuildPrivKey(uint32_t domain, const uint8_t *keyBytes, uint32_t size,
                                         VANT_ECPKI_PrivKey_t *key);
KVQ_API uint32_t _KVQ_ECPKI_BuildPublKey(uint32_t domain, const uint8_t *keyBytes, uint32_t size, uint32_t check,
                                         VANT_ECPKI_PubKey_t *key);
/* The hash mode is fixed here for the whole signature; the update and finish calls work from the
   context and take no mode of hashing. */
KVQ_API uint32_t VANT_ECDSA_SignInit(VANT_ECDSA_SignContext_t *context, const VANT_ECPKI_PrivKey_t *key,
                                     uint32_t hashMode);
KVQ_API uint32_t VANT_ECDSA_SignUpdate(VANT_ECDSA_SignContext_t *context, const uint8_t *data, uint32_t size);
/* Set *signatureSize to the capacity before each call, as it is overwritten with the produced
   length. If a call with capacity 132 produces 64, reusing the variable unchanged offers only 64
   to the next call. */
KVQ_API uint32_t _KVQ_ECDSA_SignFinish(VANT_ECDSA_SignContext_t *context, uint8_t *signature,
                                       uint32_t *signatureSize, uint8_t mode, const uint8_t *block);
KVQ_API uint32_t VANT_ECDSA_Sign(VANT_ECDSA_SignContext_t *context, const VANT_ECPKI_PrivKey_t *key,
                                 uint32_t hashMode, const uint8_t *data, uint32_t size, uint8_t *signature,
                                 uint32_t *signatureSize);
KVQ_API uint32_t VANT_ECDSA_VerifyInit(VANT_ECDSA_VerifyContext_t *context, const VANT_ECPKI_PubKey_t *key,
                                       uint32_t hashMode);
KVQ_API uint32_t VANT_ECDSA_VerifyUpdate(VANT_ECDSA_VerifyContext_t *context, const uint8_t *data, uint32_t size);
/* The signature's length is passed by value here, unlike in _KVQ_RSA_VerifyFinish, which takes
   only the pointer. */
KVQ_API uint32_t VANT_ECDSA_VerifyFinish(VANT_ECDSA_VerifyContext_t *context, const uint8_t *signature,
                                         uint32_t size);
/* The signature pair comes before the data pair, the reverse of VANT_ECDSA_Sign and
   _KVQ_RSA_Verify. Both pairs have the same types, so swapping them compiles without a warning. */
KVQ_API uint32_t VANT_ECDSA_Verify(VANT_ECDSA_VerifyContext_t *context, const VANT_ECPKI_PubKey_t *key,
                                   uint32_t hashMode, const uint8_t *signature, uint32_t signatureSize,
                                   const uint8_t *data, uint32_t size);
KVQ_API uint32_t _KVQ_ECPKI_ELGAMAL_Encrypt(const VANT_ECPKI_PubKey_t *key, const uint8_t *message,
                                            uint32_t messageSize, uint8_t *result, uint32_t *resultSize,
                                            uint8_t mode, const uint8_t *second, uint32_t secondSize,
                                            const uint8_t *block);
KVQ_API uint32_t VANT_ECPKI_ELGAMAL_Decrypt(const VANT_ECPKI_PrivKey_t *key, const uint8_t *cipher,
                                            uint32_t cipherSize, uint8_t *result, uint32_t *resultSize);
/* The peer's public key goes first and the caller's own private key second; both must be on the
   same curve for the two sides to reach the same secret. */
KVQ_API uint32_t VANT_ECDH_SVDP_DH(const VANT_ECPKI_PubKey_t *peer, const VANT_ECPKI_PrivKey_t *key,
                                   uint8_t *secret, uint32_t *secretSize);
KVQ_API uint32_t VANT_ECPKI_ExportPublKey(const VANT_ECPKI_PubKey_t *key, uint32_t format, uint8_t *result,
                                          uint32_t *resultSize);
KVQ_API uint32_t VANT_ECPKI_GenKeyPair(uint32_t domain, VANT_ECPKI_PrivKey_t *privKey, VANT_ECPKI_PubKey_t *pubKey);

/* RC4 (agent 5). */
KVQ_API uint32_t VANT_RC4_Init(VANT_RC4_Context_t *context, const uint8_t *key, uint32_t keySize);
/* RC4 combines the data with a running key stream, so the same call encrypts and decrypts and the
   output is as long as the input. The context carries the position: 10 bytes and then 6 give the
   same output as 16 at once, but calls out of order don't. */
KVQ_API uint32_t VANT_RC4_Stream(VANT_RC4_Context_t *context, const uint8_t *dataIn, uint32_t size,
                                 uint8_t *dataOut);
/* Ends the use of the context; a new stream needs VANT_RC4_Init first. */
KVQ_API uint32_t VANT_RC4_Free(VANT_RC4_Context_t *context);
/* Has no context, so each call starts the key stream from its beginning. Data split over two calls
   doesn't match the same data sent in one; use the context calls for that. */
KVQ_API uint32_t VANT_RC4(const uint8_t *key, uint32_t keySize, const uint8_t *dataIn, uint32_t size,
                          uint8_t *dataOut);

/* Management (agent 6). */
KVQ_API uint32_t KVQ_MNG_GetLcs(uint32_t *lcs);
KVQ_API uint32_t KVQ_MNG_GetFwVersion(uint32_t *first, uint32_t *second);

/* Random numbers (agent 7). */
KVQ_API uint32_t VANT_RND_Instantiation(VANT_RND_State_t *state);
KVQ_API uint32_t VANT_RND_Reseeding(VANT_RND_State_t *state);
/* The size comes before the buffer, and no state block is passed, unlike in the instantiation and
   reseeding calls. */
KVQ_API uint32_t VANT_RND_GenerateVector(uint16_t size, uint8_t *out);
/* No byte length is given for bound or out, so both buffers have to be sized from bits: 256 means
   32 bytes. */
KVQ_API uint32_t VANT_RND_GenerateVectorInRange(uint32_t bits, const uint8_t *bound, uint8_t *out);
KVQ_API uint32_t VANT_RND_AddAdditionalInput(const uint8_t *data, uint16_t size);
/* The explicit void matters because the header also serves C, where empty parentheses may declare
   a function with unchecked arguments. */
KVQ_API uint32_t VANT_RND_UnInstantiation(void);

/* Key derivation (agent 8). */
KVQ_API uint32_t VANT_KDF_KeyDerivFunc(const uint8_t *secret, uint32_t secretSize, const VANT_KDF_OtherInfo_t *otherInfo,
                                       uint32_t hashMode, uint32_t derivationMode, uint8_t *key, uint32_t keySize);

/* Diffie-Hellman (agent 9): big-endian numbers. The 820-byte block is passed through; the
 * working buffer is the engine's own and never transferred. */
KVQ_API uint32_t VANT_DH_GetSecretKey(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                      uint16_t secondSize, const uint8_t *third, uint16_t thirdSize,
                                      const uint8_t *block, void *workingBuffer, uint8_t *secret,
                                      uint16_t *secretSize);
/* The private value and its size come before the public ones. All four are plain pointers of
   matching types, so a swapped order compiles and would mix up which value may be given to the
   peer. */
KVQ_API uint32_t _KVQ_DH_GeneratePubPrv(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                        uint16_t secondSize, uint16_t h, const uint8_t *third, uint16_t thirdSize,
                                        uint32_t w, const uint8_t *block, void *workingBuffer, uint8_t *privateOut,
                                        uint16_t *privateSize, uint8_t *publicOut, uint16_t *publicSize);
/* secretSize is a value here and a pointer in VANT_DH_GetSecretKey: with key derivation involved,
   the caller chooses how long the secret is to be. */
KVQ_API uint32_t VANT_DH_X942_GetSecretData(const uint8_t *first, uint16_t firstSize, const uint8_t *second,
                                            uint16_t secondSize, const uint8_t *third, uint16_t thirdSize,
                                            const VANT_KDF_OtherInfo_t *otherInfo, uint32_t w1, uint32_t w2,
                                            void *workingBuffer, uint8_t *secret, uint16_t secretSize);
KVQ_API uint32_t VANT_DH_X942_HybridGetSecretData(const uint8_t *s1, uint16_t s1Size, const uint8_t *s2,
                                                  uint16_t s2Size, const uint8_t *s3, uint16_t s3Size,
                                                  const uint8_t *s4, uint16_t s4Size, const uint8_t *s5,
                                                  uint16_t s5Size, const VANT_KDF_OtherInfo_t *otherInfo,
                                                  uint32_t w1, uint32_t w2, void *workingBuffer, uint8_t *secret,
                                                  uint16_t secretSize);
/* Lengths go in as bits, but the buffers hold bytes: a primeBits of 2048 needs 256 bytes at prime.
   Only third and fourth have size pointers; prime, second and seed must be sized from the bit
   counts. */
KVQ_API uint32_t VANT_DH_CreateDomainParams(uint32_t primeBits, uint32_t secondBits, uint32_t seedBits,
                                            uint8_t *prime, uint8_t *second, uint8_t *third, uint32_t *thirdSize,
                                            uint8_t *fourth, uint32_t *fourthSize, uint8_t *seed, uint8_t mode,
                                            uint32_t *counter);
/* Mixes units: the three numbers are measured in bytes, the seed in bits, so a 32-byte seed is
   passed as 256. */
KVQ_API uint32_t VANT_DH_CheckDomainParams(const uint8_t *first, uint32_t firstSize, const uint8_t *second,
                                           uint32_t secondSize, const uint8_t *third, uint32_t thirdSize,
                                           const uint8_t *seed, uint32_t seedBits, uint32_t w);
/* Sizes are uint32_t here but uint16_t in the secret-key calls, so pointers to size variables
   can't be shared between the two groups without conversion. */
KVQ_API uint32_t VANT_DH_CheckPubKey(const uint8_t *first, uint32_t firstSize, const uint8_t *second,
                                     uint32_t secondSize, const uint8_t *third, uint32_t thirdSize);

/* Self test (agent 10). */
KVQ_API uint32_t VANT_SelfTest(uint16_t request, uint16_t *outcome);

#ifdef __cplusplus
}
#endif

#endif
