/*
 * RPC agent 2, RSA, performed with OpenSSL: the primitives, PKCS #1 schemes, signatures in one
 * call or in parts, key building, export and generation, prime generation.
 *
 * The pass-through words mean:
 *   - scheme, signing and verifying calls: first word the hash mode (1 SHA-1, 2 SHA-224,
 *     3 SHA-256, 4 SHA-384, 5 SHA-512); second word the scheme, 0 PKCS #1 v1.5, 1 PKCS #1 v2.1
 *     (OAEP for encryption, PSS for signatures, MGF1 over the same hash); the 16-bit size word
 *     of the signing and verifying calls the PSS salt length; the string of the scheme calls the
 *     OAEP label; the last word is not read. PKCS #1 v1.5 encryption reads neither hash nor
 *     label.
 *   - key generation: the string is the public exponent (odd, above 1, at most 8 bytes); the
 *     key bits are a multiple of 16 from 512 to 3136. The extended generation's first word is
 *     the key bits, its second the private key's form (0 plain, 1 CRT).
 *   - prime generation: two distinct primes of `bits` bits each (a multiple of 32 from 256 to
 *     1024), each p with gcd(p - 1, e) = 1 for the string's public exponent e, written as 32-bit
 *     words least significant first; the word after the bits is not read. Calculating a key
 *     pair from primes takes the same form and the bits of each prime.
 *   - the primitives work on big-endian numbers below the modulus and answer at the modulus's
 *     byte size; the exact-size decryption takes exactly that size.
 *
 * Keys as the engine keeps them inside the opaque blocks (big-endian numbers, each with its size
 * word; the modulus bits always in word 99):
 *   public (820): modulus at 0 (392-byte area, size at 392), bits at 396, public exponent at 400
 *     (size at 792), "RSAK" at 800;
 *   private (1452): the same with the private exponent at 400, then the public exponent at 800
 *     (size at 1192) and "RSAK" at 1196;
 *   private in CRT form (1452): modulus, size and bits as above; p, q, dP, dQ and qInv in 196-byte
 *     areas at 400, 600, 800, 1000 and 1200, each followed by its size word; "RSAC" at 1400; the
 *     public exponent at 1404 (40-byte area, size at 1444), derived from dP when the key was built
 *     from its parts.
 * Multi-part contexts hold "RSAS" (signing) or "RSAV" (verifying) and the operation's handle;
 * a verifying context holds the expected signature size in bytes at word 207.
 *
 * Engine codes: kBadArgs for a bad key, hash mode, scheme or size (data not below the modulus,
 * a message too long for the scheme, a key too small for it, a salt too long for the key;
 * OAEP under a key of 2 hLen + 2 bytes takes the empty message); kShortOutput for an output the
 * caller's size cannot hold; kFailed when a decryption finds bad padding. Verification results:
 * 0 valid, 1 not.
 */
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kPubKeySize = 820;
constexpr uint32_t kPrivKeySize = 1452;
constexpr uint32_t kSignContextSlot = 4316;
constexpr uint32_t kVerifyContextSize = 3292;
constexpr uint32_t kWorkingData = 1440;
constexpr uint32_t kString = 392;
constexpr uint32_t kLongString = 2048;
constexpr uint32_t kSeedString = 785;
constexpr uint32_t kPrimeArea = 128;

constexpr uint32_t kRsaMagic = 0x4B415352;      // "RSAK"
constexpr uint32_t kCrtMagic = 0x43415352;      // "RSAC"
constexpr uint32_t kSignMagic = 0x53415352;     // "RSAS"
constexpr uint32_t kVerifyMagic = 0x56415352;   // "RSAV"

// Where each number of a key block sits: area, size word and area size.
struct Slot {
    uint32_t at, sizeAt, area;
};
constexpr Slot kModulus = {0, 392, 392};
constexpr Slot kExponent = {400, 792, 392};        // public exponent, or the private one
constexpr Slot kPublicExponent = {800, 1192, 392};  // in a plain private key
constexpr Slot kCrt[5] = {{400, 596, 196}, {600, 796, 196}, {800, 996, 196}, {1000, 1196, 196}, {1200, 1396, 196}};
constexpr Slot kCrtExponent = {1404, 1444, 40};
constexpr uint32_t kBitsAt = 396;

struct RsaKey {
    Bn n, e, d, p, q, dP, dQ, qInv;
    uint32_t bytes = 0;   // the modulus's byte size
    bool crt = false;
};

// A number of a key block; null when its size word exceeds its area.
Bn ReadSlot(const uint8_t *k, const Slot &s)
{
    uint32_t size = Le32(k + s.sizeAt);
    return size <= s.area ? Number(k + s.at, size) : nullptr;
}

bool WriteSlot(uint8_t *k, const Slot &s, const Bytes &value)
{
    if (value.size() > s.area)
        return false;
    std::memcpy(k + s.at, value.data(), value.size());
    PutLe32(k + s.sizeAt, static_cast<uint32_t>(value.size()));
    return true;
}

bool SetModulus(RsaKey *key)
{
    if (key->n == nullptr || BN_is_zero(key->n.get()) || ByteSize(key->n.get()) > kString)
        return false;
    key->bytes = ByteSize(key->n.get());
    return true;
}

bool ReadPublic(const uint8_t *k, RsaKey *key)
{
    if (Le32(k + 800) != kRsaMagic)
        return false;
    key->n = ReadSlot(k, kModulus);
    key->e = ReadSlot(k, kExponent);
    return key->e != nullptr && !BN_is_zero(key->e.get()) && SetModulus(key);
}

// d = e^-1 mod lcm(p - 1, q - 1), when the CRT parts agree with e.
bool DeriveExponent(RsaKey *key, BN_CTX *ctx)
{
    Bn p1(BN_dup(key->p.get())), q1(BN_dup(key->q.get())), gcd = NewBn(), lcm = NewBn(), check = NewBn();
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    if (BN_gcd(gcd.get(), p1.get(), q1.get(), ctx) != 1 || BN_mul(lcm.get(), p1.get(), q1.get(), ctx) != 1 ||
        BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), ctx) != 1)
        return false;
    key->d.reset(BN_mod_inverse(nullptr, key->e.get(), lcm.get(), ctx));
    if (key->d == nullptr)
        return false;
    // The exponents of the CRT form must be d reduced by p - 1 and q - 1.
    return BN_nnmod(check.get(), key->d.get(), p1.get(), ctx) == 1 && BN_cmp(check.get(), key->dP.get()) == 0 &&
           BN_nnmod(check.get(), key->d.get(), q1.get(), ctx) == 1 && BN_cmp(check.get(), key->dQ.get()) == 0;
}

bool ReadPrivate(const uint8_t *k, RsaKey *key)
{
    if (Le32(k + 1196) == kRsaMagic) {
        key->n = ReadSlot(k, kModulus);
        key->d = ReadSlot(k, kExponent);
        key->e = ReadSlot(k, kPublicExponent);
        return key->d != nullptr && key->e != nullptr && !BN_is_zero(key->d.get()) && SetModulus(key);
    }
    if (Le32(k + 1400) != kCrtMagic)
        return false;
    Bn *parts[5] = {&key->p, &key->q, &key->dP, &key->dQ, &key->qInv};
    for (int i = 0; i < 5; i++)
        if ((*parts[i] = ReadSlot(k, kCrt[i])) == nullptr)
            return false;
    key->n = ReadSlot(k, kModulus);
    key->e = ReadSlot(k, kCrtExponent);
    key->crt = true;
    BnCtx ctx(BN_CTX_new());
    return key->e != nullptr && SetModulus(key) && DeriveExponent(key, ctx.get());
}

void WriteBits(uint8_t *k, const Bytes &modulus)
{
    PutLe32(k + kBitsAt, static_cast<uint32_t>(BN_num_bits(Number(modulus).get())));
}

bool WritePublic(uint8_t *k, const Bytes &n, const Bytes &e)
{
    std::memset(k, 0, kPubKeySize);
    WriteBits(k, n);
    PutLe32(k + 800, kRsaMagic);
    return WriteSlot(k, kModulus, n) && WriteSlot(k, kExponent, e);
}

bool WritePrivate(uint8_t *k, const Bytes &n, const Bytes &d, const Bytes &e)
{
    std::memset(k, 0, kPrivKeySize);
    WriteBits(k, n);
    PutLe32(k + 1196, kRsaMagic);
    return WriteSlot(k, kModulus, n) && WriteSlot(k, kExponent, d) && WriteSlot(k, kPublicExponent, e);
}

bool WriteCrt(uint8_t *k, const RsaKey &key)
{
    std::memset(k, 0, kPrivKeySize);
    Bytes n = Minimal(key.n.get());
    WriteBits(k, n);
    PutLe32(k + 1400, kCrtMagic);
    const BIGNUM *parts[5] = {key.p.get(), key.q.get(), key.dP.get(), key.dQ.get(), key.qInv.get()};
    for (int i = 0; i < 5; i++)
        if (!WriteSlot(k, kCrt[i], Minimal(parts[i])))
            return false;
    return WriteSlot(k, kModulus, n) && WriteSlot(k, kCrtExponent, Minimal(key.e.get()));
}

// Writes the generated or calculated pair to the output blocks the caller wants.
uint32_t WritePair(Call &c, const RsaKey &key, bool crt)
{
    Bytes n = Padded(key.n.get(), key.bytes), e = Minimal(key.e.get()), d = Padded(key.d.get(), key.bytes);
    bool ok = true;
    if (c.Given("private"))
        ok = crt ? WriteCrt(c.At("private"), key) : WritePrivate(c.At("private"), n, d, e);
    if (ok && c.Given("public"))
        ok = WritePublic(c.At("public"), n, e);
    OPENSSL_cleanse(d.data(), d.size());
    return ok ? 0 : kBadArgs;
}

Pkey ToPkey(const RsaKey &key, bool priv)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    bool ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, key.n.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, key.e.get()) == 1;
    if (priv) {
        ok = ok && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, key.d.get()) == 1;
        if (key.crt)
            ok = ok && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, key.p.get()) == 1 &&
                 OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, key.q.get()) == 1 &&
                 OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dP.get()) == 1 &&
                 OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dQ.get()) == 1 &&
                 OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.qInv.get()) == 1;
    }
    OSSL_PARAM *params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *pkey = nullptr;
    if (params != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &pkey, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(pkey);
}

// x^exp mod n at the modulus size; false when x is not below the modulus.
bool Primitive(const RsaKey &key, const BIGNUM *exp, const Bytes &x, Bytes *out)
{
    Bn value = Number(x), y = NewBn();
    BnCtx ctx(BN_CTX_new());
    if (BN_cmp(value.get(), key.n.get()) >= 0 ||
        BN_mod_exp(y.get(), value.get(), exp, key.n.get(), ctx.get()) != 1)
        return false;
    *out = Padded(y.get(), key.bytes);
    return true;
}

// The largest PSS salt, or -1 when the key is too small for the hash.
int MaxSalt(const RsaKey &key, const EVP_MD *md)
{
    int emLen = (BN_num_bits(key.n.get()) - 1 + 7) / 8;
    return emLen - EVP_MD_get_size(md) - 2;
}

// Prepares a signing or verifying digest operation; 0 or an engine code.
uint32_t StartSignature(EVP_MD_CTX *md, bool sign, const RsaKey &key, uint32_t hashMode, uint32_t scheme,
                        uint32_t salt)
{
    const EVP_MD *hash = HashByMode(hashMode);
    if (hash == nullptr || scheme > 1)
        return kBadArgs;
    // PKCS #1 v1.5 needs room for the DigestInfo (the digest behind a DER prefix of 15 bytes for
    // SHA-1, 19 for the SHA-2 hashes) and 11 bytes more.
    uint32_t prefix = hashMode == 1 ? 15 : 19;
    if (scheme == 0 && key.bytes < prefix + static_cast<uint32_t>(EVP_MD_get_size(hash)) + 11)
        return kBadArgs;
    if (scheme == 1 && static_cast<int64_t>(salt) > MaxSalt(key, hash))
        return kBadArgs;
    Pkey pkey = ToPkey(key, sign);
    EVP_PKEY_CTX *pctx = nullptr;
    if (pkey == nullptr ||
        (sign ? EVP_DigestSignInit(md, &pctx, hash, nullptr, pkey.get())
              : EVP_DigestVerifyInit(md, &pctx, hash, nullptr, pkey.get())) != 1)
        return kBadArgs;
    if (scheme == 0)
        return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 ? 0 : kBadArgs;
    bool ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(salt)) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, hash) == 1;
    return ok ? 0 : kBadArgs;
}

// Encryption and decryption schemes on a key's EVP context.
bool SetScheme(EVP_PKEY_CTX *ctx, uint32_t scheme, uint32_t hashMode, const Bytes &label)
{
    if (scheme == 0)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    const EVP_MD *md = HashByMode(hashMode);
    if (scheme != 1 || md == nullptr || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) != 1)
        return false;
    if (label.empty())
        return true;
    void *copy = OPENSSL_memdup(label.data(), label.size());
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) == 1)
        return true;
    OPENSSL_free(copy);
    return false;
}

// The longest message a scheme encrypts under a key: 0 when the key holds only the empty message,
// negative when it is too small for the scheme (or the scheme or hash is unknown).
int MessageRoom(const RsaKey &key, uint32_t scheme, uint32_t hashMode)
{
    const EVP_MD *md = HashByMode(hashMode);
    if (scheme == 0)
        return static_cast<int>(key.bytes) - 11;
    if (scheme == 1 && md != nullptr)
        return static_cast<int>(key.bytes) - 2 * EVP_MD_get_size(md) - 2;
    return -1;
}

// ---- Handlers ------------------------------------------------------------------------------

uint32_t PrimitiveCall(Call &c, uint16_t fn)
{
    RsaKey key;
    Bytes data, out;
    bool priv = fn != 1;
    if (!c.Given("key") || !(priv ? ReadPrivate(c.At("key"), &key) : ReadPublic(c.At("key"), &key)) ||
        !c.Input("data", &data) || (fn == 20 && data.size() != key.bytes))
        return kBadArgs;
    if (!Primitive(key, priv ? key.d.get() : key.e.get(), data, &out))
        return kBadArgs;
    c.Fill("out", out.data(), key.bytes);
    OPENSSL_cleanse(out.data(), out.size());
    return 0;
}

uint32_t SchemeEncrypt(Call &c, uint16_t)
{
    RsaKey key;
    Bytes label, data;
    if (!c.Given("key") || !ReadPublic(c.At("key"), &key) || !c.Input("label", &label) || !c.Input("data", &data))
        return kBadArgs;
    uint32_t scheme = c.Num("scheme"), hashMode = c.Num("hash");
    if (static_cast<int>(data.size()) > MessageRoom(key, scheme, hashMode))
        return kBadArgs;
    Pkey pkey = ToPkey(key, false);
    PkeyCtx ctx(pkey != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr) : nullptr);
    Bytes out(key.bytes);
    size_t outSize = out.size();
    if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !SetScheme(ctx.get(), scheme, hashMode, label))
        return kBadArgs;
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outSize, data.data(), data.size()) != 1 || outSize != key.bytes)
        return kFailed;
    c.Fill("out", out.data(), key.bytes);
    return 0;
}

uint32_t SchemeDecrypt(Call &c, uint16_t)
{
    RsaKey key;
    Bytes label, data;
    if (!c.Given("key") || !ReadPrivate(c.At("key"), &key) || !c.Input("label", &label) || !c.Input("data", &data) ||
        data.size() != key.bytes || MessageRoom(key, c.Num("scheme"), c.Num("hash")) < 0)
        return kBadArgs;
    Pkey pkey = ToPkey(key, true);
    PkeyCtx ctx(pkey != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr) : nullptr);
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        !SetScheme(ctx.get(), c.Num("scheme"), c.Num("hash"), label))
        return kBadArgs;
    Bytes out(key.bytes);
    size_t outSize = out.size();
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &outSize, data.data(), data.size()) != 1)
        return kFailed;
    uint32_t code = kShortOutput;
    if (c.OutputFits("message", static_cast<uint32_t>(outSize))) {
        c.Output("message", out.data(), static_cast<uint32_t>(outSize));
        code = 0;
    }
    OPENSSL_cleanse(out.data(), out.size());
    return code;
}

uint32_t Sign(Call &c, uint16_t)
{
    RsaKey key;
    const uint8_t *data;
    if (!c.Given("key") || !ReadPrivate(c.At("key"), &key) || !c.RefData(&data))
        return kBadArgs;
    MdCtx md(EVP_MD_CTX_new());
    uint32_t code = StartSignature(md.get(), true, key, c.Num("hash"), c.Num("scheme"), c.Num("salt"));
    if (code != 0)
        return code;
    if (!c.OutputFits("signature", key.bytes))
        return kShortOutput;
    Bytes signature(key.bytes);
    size_t size = signature.size();
    if (EVP_DigestSign(md.get(), signature.data(), &size, data, c.Num("size")) != 1 || size != key.bytes)
        return kFailed;
    c.Output("signature", signature.data(), key.bytes);
    return 0;
}

uint32_t Verify(Call &c, uint16_t)
{
    RsaKey key;
    const uint8_t *data;
    if (!c.Given("key") || !ReadPublic(c.At("key"), &key) || !c.Given("signature") || !c.RefData(&data))
        return kBadArgs;
    MdCtx md(EVP_MD_CTX_new());
    uint32_t code = StartSignature(md.get(), false, key, c.Num("hash"), c.Num("scheme"), c.Num("salt"));
    if (code != 0)
        return code;
    int ok = EVP_DigestVerify(md.get(), c.At("signature"), key.bytes, data, c.Num("size"));
    c.SetResult(ok == 1 ? 0 : 1);
    return 0;
}

uint32_t SignInit(Call &c, uint16_t fn)
{
    RsaKey key;
    bool sign = fn == 5;
    if (!c.Given("key") || !c.Given("context") ||
        !(sign ? ReadPrivate(c.At("key"), &key) : ReadPublic(c.At("key"), &key)))
        return kBadArgs;
    RunningOp op;
    op.md.reset(EVP_MD_CTX_new());
    op.bytes = key.bytes;
    uint32_t code = StartSignature(op.md.get(), sign, key, c.Num("hash"), c.Num("scheme"), c.Num("salt"));
    if (code != 0)
        return code;
    uint8_t *context = c.At("context");
    std::memset(context, 0, sign ? kSignContextSlot : kVerifyContextSize);
    if (!sign)
        PutLe32(context + 4 * 207, key.bytes);
    StartOp(context, sign ? kSignMagic : kVerifyMagic, std::move(op));
    return 0;
}

uint32_t SignUpdate(Call &c, uint16_t fn)
{
    bool sign = fn == 7;
    const uint8_t *data;
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), sign ? kSignMagic : kVerifyMagic) : nullptr;
    if (op == nullptr || !c.RefData(&data))
        return kBadArgs;
    int ok = sign ? EVP_DigestSignUpdate(op->md.get(), data, c.Num("size"))
                  : EVP_DigestVerifyUpdate(op->md.get(), data, c.Num("size"));
    return ok == 1 ? 0 : kFailed;
}

uint32_t SignFinish(Call &c, uint16_t)
{
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), kSignMagic) : nullptr;
    if (op == nullptr)
        return kBadArgs;
    // A buffer too small leaves the operation running: the caller may finish it again.
    if (!c.OutputFits("signature", op->bytes))
        return kShortOutput;
    Bytes signature(op->bytes);
    size_t size = signature.size();
    bool ok = EVP_DigestSignFinal(op->md.get(), signature.data(), &size) == 1 && size == op->bytes;
    uint32_t bytes = op->bytes;
    EndOp(c.At("context"));
    if (!ok)
        return kFailed;
    c.Output("signature", signature.data(), bytes);
    return 0;
}

uint32_t VerifyFinish(Call &c, uint16_t)
{
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), kVerifyMagic) : nullptr;
    if (op == nullptr || !c.Given("signature"))
        return kBadArgs;
    int ok = EVP_DigestVerifyFinal(op->md.get(), c.At("signature"), op->bytes);
    EndOp(c.At("context"));
    c.SetResult(ok == 1 ? 0 : 1);
    return 0;
}

uint32_t BuildKey(Call &c, uint16_t fn)
{
    Bytes n, e, d;
    if (!c.Input("modulus", &n) || !c.Input("exponent", &e) || n.empty() || e.empty())
        return kBadArgs;
    if (fn == 13)
        return !c.Given("key") || WritePublic(c.At("key"), n, e) ? 0 : kBadArgs;
    if (!c.Input("private", &d) || d.empty())
        return kBadArgs;
    bool ok = !c.Given("key") || WritePrivate(c.At("key"), n, d, e);
    OPENSSL_cleanse(d.data(), d.size());
    return ok ? 0 : kBadArgs;
}

// A private key in CRT form from p, q, dP, dQ and qInv: the parts must be primes and exponents
// that agree with each other; the public exponent is dP's inverse mod p - 1.
uint32_t BuildCrtKey(Call &c, uint16_t)
{
    static const char *const kParts[5] = {"p", "q", "dP", "dQ", "qInv"};
    RsaKey key;
    Bn *parts[5] = {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
    for (int i = 0; i < 5; i++) {
        Bytes part;
        if (!c.Input(kParts[i], &part) || part.empty() || part.size() > kCrt[i].area)
            return kBadArgs;
        *parts[i] = Number(part);
        OPENSSL_cleanse(part.data(), part.size());
    }
    BnCtx ctx(BN_CTX_new());
    Bn p1(BN_dup(key.p.get())), check = NewBn();
    BN_sub_word(p1.get(), 1);
    key.n = NewBn();
    key.e.reset(BN_mod_inverse(nullptr, key.dP.get(), p1.get(), ctx.get()));
    if (key.e == nullptr || BN_check_prime(key.p.get(), ctx.get(), nullptr) != 1 ||
        BN_check_prime(key.q.get(), ctx.get(), nullptr) != 1 ||
        BN_mul(key.n.get(), key.p.get(), key.q.get(), ctx.get()) != 1 || !SetModulus(&key) ||
        BN_mod_mul(check.get(), key.qInv.get(), key.q.get(), key.p.get(), ctx.get()) != 1 || !BN_is_one(check.get()) ||
        ByteSize(key.e.get()) > kCrtExponent.area || !DeriveExponent(&key, ctx.get()))
        return kBadArgs;
    key.crt = true;
    return !c.Given("key") || WriteCrt(c.At("key"), key) ? 0 : kBadArgs;
}

// The public exponent of a generation call: odd, above 1, at most 8 bytes.
bool ReadExponent(const Call &c, Bn *e)
{
    Bytes bytes;
    if (!c.Input("exponent", &bytes) || bytes.empty() || bytes.size() > 8)
        return false;
    *e = Number(bytes);
    return BN_is_odd(e->get()) && !BN_is_one(e->get());
}

// Fills the CRT parts and d of a key from p, q and e; false when e is not invertible.
bool CompleteFromPrimes(RsaKey *key)
{
    BnCtx ctx(BN_CTX_new());
    Bn p1(BN_dup(key->p.get())), q1(BN_dup(key->q.get())), gcd = NewBn(), lcm = NewBn();
    key->n = NewBn();
    key->dP = NewBn();
    key->dQ = NewBn();
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    if (BN_mul(key->n.get(), key->p.get(), key->q.get(), ctx.get()) != 1 || !SetModulus(key) ||
        BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), ctx.get()) != 1)
        return false;
    key->d.reset(BN_mod_inverse(nullptr, key->e.get(), lcm.get(), ctx.get()));
    key->qInv.reset(BN_mod_inverse(nullptr, key->q.get(), key->p.get(), ctx.get()));
    key->crt = true;
    return key->d != nullptr && key->qInv != nullptr && BN_nnmod(key->dP.get(), key->d.get(), p1.get(), ctx.get()) == 1 &&
           BN_nnmod(key->dQ.get(), key->d.get(), q1.get(), ctx.get()) == 1;
}

// A key pair of bits bits from OpenSSL's generator.
uint32_t GenerateKey(uint32_t bits, Bn e, RsaKey *key)
{
    if (bits < 512 || bits > 8 * kString || bits % 16 != 0)
        return kBadArgs;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *generated = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_generate(ctx.get(), &generated) != 1)
        return kFailed;
    Pkey pkey(generated);
    BIGNUM *p = nullptr, *q = nullptr;
    bool ok = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, &p) == 1 &&
              EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, &q) == 1;
    key->p.reset(p);
    key->q.reset(q);
    key->e = std::move(e);
    if (!ok || !CompleteFromPrimes(key) || static_cast<uint32_t>(BN_num_bits(key->n.get())) != bits)
        return kFailed;
    return 0;
}

uint32_t GenerateKeyPair(Call &c, uint16_t fn)
{
    Bn e;
    if (!ReadExponent(c, &e))
        return kBadArgs;
    RsaKey key;
    uint32_t code = GenerateKey(c.Num("bits"), std::move(e), &key);
    if (code != 0)
        return code;
    bool crt = fn == 17 || (fn == 24 && c.Num("form") == 1);
    return WritePair(c, key, crt);
}

uint32_t ExtendGenerateKeyPair(Call &c, uint16_t fn)
{
    return c.Num("form") > 1 ? kBadArgs : GenerateKeyPair(c, fn);
}

bool PrimeBitsSupported(uint32_t bits)
{
    return bits >= 256 && bits <= 8 * kPrimeArea && bits % 32 == 0;
}

uint32_t GeneratePrimes(Call &c, uint16_t)
{
    Bn e;
    uint32_t bits = c.Num("bits");
    if (!ReadExponent(c, &e) || !PrimeBitsSupported(bits))
        return kBadArgs;
    BnCtx ctx(BN_CTX_new());
    Bn primes[2] = {NewBn(), NewBn()}, p1 = NewBn(), gcd = NewBn();
    for (int i = 0; i < 2; i++) {
        for (int attempt = 0;; attempt++) {
            if (attempt == 64 || BN_generate_prime_ex(primes[i].get(), static_cast<int>(bits), 0, nullptr, nullptr,
                                                      nullptr) != 1)
                return kFailed;
            BN_copy(p1.get(), primes[i].get());
            BN_sub_word(p1.get(), 1);
            if (BN_gcd(gcd.get(), p1.get(), e.get(), ctx.get()) == 1 && BN_is_one(gcd.get()) &&
                (i == 0 || BN_cmp(primes[0].get(), primes[1].get()) != 0))
                break;
        }
    }
    const char *names[2] = {"P", "Q"};
    for (int i = 0; i < 2; i++) {
        if (!c.Given(names[i]))
            continue;
        // 32-bit words least significant first: the number's little-endian bytes.
        BN_bn2lebinpad(primes[i].get(), c.At(names[i]), static_cast<int>(bits / 8));
    }
    return 0;
}

uint32_t KeyPairFromPrimes(Call &c, uint16_t)
{
    uint32_t bits = c.Num("bits");
    RsaKey key;
    if (!ReadExponent(c, &key.e) || !PrimeBitsSupported(bits) || !c.Given("P") || !c.Given("Q"))
        return kBadArgs;
    key.p.reset(BN_lebin2bn(c.At("P"), static_cast<int>(bits / 8), nullptr));
    key.q.reset(BN_lebin2bn(c.At("Q"), static_cast<int>(bits / 8), nullptr));
    BnCtx ctx(BN_CTX_new());
    if (BN_cmp(key.p.get(), key.q.get()) == 0 || BN_check_prime(key.p.get(), ctx.get(), nullptr) != 1 ||
        BN_check_prime(key.q.get(), ctx.get(), nullptr) != 1 || !CompleteFromPrimes(&key))
        return kBadArgs;
    return WritePair(c, key, true);
}

uint32_t GetPublicKey(Call &c, uint16_t)
{
    const uint8_t *k = c.At("key");
    RsaKey key;
    if (!c.Given("key") || !ReadPublic(k, &key))
        return kBadArgs;
    uint32_t nSize = Le32(k + kModulus.sizeAt), eSize = Le32(k + kExponent.sizeAt);
    if (!c.OutputFits("modulus", nSize) || !c.OutputFits("exponent", eSize))
        return kShortOutput;
    c.Output("modulus", k + kModulus.at, nSize);
    c.Output("exponent", k + kExponent.at, eSize);
    return 0;
}

uint32_t ModulusSize(Call &c, uint16_t)
{
    RsaKey key;
    if (!c.Given("key") || !ReadPublic(c.At("key"), &key))
        return kBadArgs;
    c.SetNum("bits", Le32(c.At("key") + kBitsAt));
    return 0;
}

// The inverse of a word modulo another; result 1 when there is none.
uint32_t InverseWord(Call &c, uint16_t)
{
    BnCtx ctx(BN_CTX_new());
    Bn a = NewBn(), m = NewBn();
    BN_set_word(a.get(), c.Num("value"));
    BN_set_word(m.get(), c.Num("modulus"));
    Bn inverse(c.Num("modulus") > 1 ? BN_mod_inverse(nullptr, a.get(), m.get(), ctx.get()) : nullptr);
    c.SetResult(inverse == nullptr ? 1 : 0);
    c.SetNum("inverse", inverse != nullptr ? static_cast<uint32_t>(BN_get_word(inverse.get())) : 0);
    return 0;
}

Layout SchemeLayout(uint32_t keySize, bool decrypt)
{
    Layout l;
    l.Block("key", keySize).Const("working").Word("hash").In("label", kLongString, Width::kHalf).Word("scheme")
        .In("data", kString, Width::kHalf).Word("last");
    return decrypt ? l.Out("message", kString, Width::kHalf) : l.Area("out", kString);
}

} // namespace

void RsaFunctions(Functions &f)
{
    const Width h = Width::kHalf;
    f.push_back({2, 1, 1628, Layout().Block("key", kPubKeySize).Const("working").In("data", kString, h).Area("out", kString),
                 PrimitiveCall});
    f.push_back({2, 2, 2260, Layout().Block("key", kPrivKeySize).Const("working").In("data", kString, h).Area("out", kString),
                 PrimitiveCall});
    f.push_back({2, 20, 2260, Layout().Block("key", kPrivKeySize).Const("working").In("data", kString, h).Area("out", kString),
                 PrimitiveCall});
    f.push_back({2, 3, 3692, SchemeLayout(kPubKeySize, false), SchemeEncrypt});
    f.push_back({2, 4, 4324, SchemeLayout(kPrivKeySize, true), SchemeDecrypt});
    f.push_back({2, 5, 5800,
                 Layout().Block("key", kPrivKeySize).Word("hash").Word("scheme").Half("salt").Word("last")
                     .Block("context", kSignContextSlot),
                 SignInit});
    f.push_back({2, 6, 4724, Layout().Block("context", kSignContextSlot).Out("signature", kString, h), SignFinish});
    f.push_back({2, 7, 4348, Layout(1).Word("size").Block("context", kSignContextSlot), SignUpdate});
    f.push_back({2, 8, 1900,
                 Layout(1).Const("context").Block("key", kPrivKeySize).Word("hash").Word("scheme").Half("salt")
                     .Word("size").Word("last").Out("signature", kString, h),
                 Sign});
    f.push_back({2, 9, 4144,
                 Layout().Block("key", kPubKeySize).Word("hash").Word("scheme").Half("salt").Word("last")
                     .Block("context", kVerifyContextSize),
                 SignInit});
    f.push_back({2, 10, 3324, Layout(1).Word("size").Block("context", kVerifyContextSize), SignUpdate});
    f.push_back({2, 11, 3700, Layout().Area("signature", kString).Block("context", kVerifyContextSize), VerifyFinish});
    f.push_back({2, 12, 1268,
                 Layout(1).Const("context").Block("key", kPubKeySize).Word("hash").Word("scheme").Half("salt")
                     .Word("size").Area("signature", kString).Word("last"),
                 Verify});
    f.push_back({2, 13, 1624,
                 Layout().In("modulus", kString, h).In("exponent", kString, h).Block("key", kPubKeySize), BuildKey});
    f.push_back({2, 14, 2652,
                 Layout().In("modulus", kString, h).In("exponent", kString, h).In("private", kString, h)
                     .Block("key", kPrivKeySize),
                 BuildKey});
    f.push_back({2, 15, 3444,
                 Layout().In("p", kString, h).In("q", kString, h).In("dP", kString, h).In("dQ", kString, h)
                     .In("qInv", kString, h).Block("key", kPrivKeySize),
                 BuildCrtKey});
    f.push_back({2, 16, 2692,
                 Layout().In("exponent", kString, h).Word("bits").Const("working").Block("private", kPrivKeySize)
                     .Block("public", kPubKeySize),
                 GenerateKeyPair});
    f.push_back({2, 17, 3084,
                 Layout().In("exponent", kSeedString, h).Word("bits").Const("working").Block("private", kPrivKeySize)
                     .Block("public", kPubKeySize),
                 GenerateKeyPair});
    f.push_back({2, 18, 1624,
                 Layout().Block("key", kPubKeySize).OutSize("modulus", h).OutSize("exponent", h).Area("modulus", 391)
                     .Area("exponent", 391),
                 GetPublicKey});
    f.push_back({2, 19, 836, Layout().Block("key", kPubKeySize).HalfOut("bits"), ModulusSize});
    f.push_back({2, 21, 24, Layout().Word("value").Word("modulus").WordOut("inverse"), InverseWord});
    f.push_back({2, 22, 2512,
                 Layout().In("exponent", kSeedString, h).Word("bits").Word("w").Block("working", kWorkingData)
                     .Block("P", kPrimeArea).Block("Q", kPrimeArea),
                 GeneratePrimes});
    f.push_back({2, 23, 4396,
                 Layout().In("exponent", kString, h).Block("P", kPrimeArea).Block("Q", kPrimeArea).Half("bits").Word("w")
                     .Block("working", kWorkingData).Block("private", kPrivKeySize).Block("public", kPubKeySize),
                 KeyPairFromPrimes});
    f.push_back({2, 24, 4136,
                 Layout().In("exponent", kString, h).Word("bits").Word("form").Block("working", kWorkingData)
                     .Block("private", kPrivKeySize).Block("public", kPubKeySize),
                 ExtendGenerateKeyPair});
}

} // namespace rpc
} // namespace sepq
