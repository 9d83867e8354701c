/*
 * RPC agent 4, elliptic curves, with OpenSSL's curve arithmetic: key building, generation and
 * export, ECDSA in one call or in parts, textbook EC ElGamal and ECDH.
 *
 * The pass-through words mean: the domain word 1 P-256, 2 P-384; the ECDSA hash mode 1 SHA-1,
 * 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512; the export format 0 (uncompressed point) only.
 * ECDSA signatures are r || s, each at the curve's byte size, the same from the one-shot and the
 * multi-part calls; verification answers 0 for a valid signature, 1 otherwise. The mode byte
 * and 880-byte block of the signing finish are not read. EC ElGamal encrypts a message that is
 * the x coordinate of a curve point (a big-endian number of at most the curve's size) into
 * x1 || y1 || x2 || y2 at the curve's size, C1 = kG and C2 = M + kQ with k chosen by the engine;
 * the mode byte, the second string and the 304-byte block are not read. Decryption answers the
 * x coordinate of C2 - dC1 at the curve's size.
 *
 * Keys as the engine keeps them: private (124 bytes) "ECPR", domain, scalar size, the
 * big-endian scalar at 12; public (192 bytes) "ECPU", domain, point size, the uncompressed point
 * at 12. Multi-part contexts hold "ECSS" (signing) or "ECSV" (verifying) and the operation's
 * handle.
 *
 * Engine codes: kBadArgs for an unknown domain or hash mode, a key that is not on its curve, is
 * the point at infinity or out of range, data or points of the wrong size, and an ElGamal cipher
 * that decrypts to the point at infinity; kShortOutput for an output the caller's size cannot
 * hold.
 */
#include <cstring>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kPrivKeySize = 124;
constexpr uint32_t kPubKeySize = 192;
constexpr uint32_t kSignContextSize = 3636;
constexpr uint32_t kVerifyContextSize = 3708;

constexpr uint32_t kEcPrivMagic = 0x52504345;   // "ECPR"
constexpr uint32_t kEcPubMagic = 0x55504345;    // "ECPU"
constexpr uint32_t kSignMagic = 0x53534345;     // "ECSS"
constexpr uint32_t kVerifyMagic = 0x56534345;   // "ECSV"

struct PointFree {
    void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;

struct Curve {
    EC_GROUP *group = nullptr;
    BnCtx ctx{BN_CTX_new()};
    uint32_t domain;

    explicit Curve(uint32_t d) : domain(d)
    {
        int nid = d == 1 ? NID_X9_62_prime256v1 : d == 2 ? NID_secp384r1 : NID_undef;
        if (nid != NID_undef)
            group = EC_GROUP_new_by_curve_name(nid);
    }
    ~Curve() { EC_GROUP_free(group); }
    Curve(const Curve &) = delete;
    Curve &operator=(const Curve &) = delete;

    bool Known() const { return group != nullptr; }
    uint32_t Bytes() const { return static_cast<uint32_t>((EC_GROUP_get_degree(group) + 7) / 8); }
    const BIGNUM *Order() const { return EC_GROUP_get0_order(group); }
    Point NewPoint() const { return Point(EC_POINT_new(group)); }
};

// The scalar of a private key on its curve; null when the key is unusable.
Bn Scalar(const Curve &curve, const uint8_t *k)
{
    uint32_t size = Le32(k + 8);
    if (Le32(k) != kEcPrivMagic || Le32(k + 4) != curve.domain || size == 0 || size > 66)
        return nullptr;
    Bn d = Number(k + 12, size);
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), curve.Order()) >= 0)
        return nullptr;
    return d;
}

// An encoded public point on the curve; null when it is no valid public key: malformed, off the
// curve, or the point at infinity (the one byte 00), which no key pair has.
Point DecodePublic(const Curve &curve, const uint8_t *encoded, size_t size)
{
    Point q = curve.NewPoint();
    if (EC_POINT_oct2point(curve.group, q.get(), encoded, size, curve.ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(curve.group, q.get()) == 1)
        return nullptr;
    return q;
}

// The point of a public key on its curve; null when the key is unusable.
Point PublicPoint(const Curve &curve, const uint8_t *k)
{
    uint32_t size = Le32(k + 8);
    if (Le32(k) != kEcPubMagic || Le32(k + 4) != curve.domain || size == 0 || size > 133)
        return nullptr;
    return DecodePublic(curve, k + 12, size);
}

void WritePrivate(uint8_t *k, const Curve &curve, const BIGNUM *d)
{
    uint32_t bytes = curve.Bytes();
    std::memset(k, 0, kPrivKeySize);
    std::memcpy(k, &kEcPrivMagic, 4);
    std::memcpy(k + 4, &curve.domain, 4);
    std::memcpy(k + 8, &bytes, 4);
    BN_bn2binpad(d, k + 12, static_cast<int>(bytes));
}

bool WritePublic(uint8_t *k, const Curve &curve, const EC_POINT *q)
{
    std::memset(k, 0, kPubKeySize);
    size_t size = EC_POINT_point2oct(curve.group, q, POINT_CONVERSION_UNCOMPRESSED, k + 12, kPubKeySize - 12,
                                     curve.ctx.get());
    uint32_t size32 = static_cast<uint32_t>(size);
    std::memcpy(k, &kEcPubMagic, 4);
    std::memcpy(k + 4, &curve.domain, 4);
    std::memcpy(k + 8, &size32, 4);
    return size != 0;
}

// e = the leftmost order-size bits of a digest.
Bn DigestNumber(const Curve &curve, const Bytes &digest)
{
    int orderBits = BN_num_bits(curve.Order());
    Bn e = Number(digest);
    if (static_cast<int>(digest.size()) * 8 > orderBits)
        BN_rshift(e.get(), e.get(), static_cast<int>(digest.size()) * 8 - orderBits);
    return e;
}

Bytes Digest(const EVP_MD *md, const uint8_t *data, uint32_t size)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data, size, digest.data(), &n, md, nullptr);
    digest.resize(n);
    return digest;
}

// r || s for a digest under the scalar d.
bool SignDigest(const Curve &curve, const BIGNUM *d, const Bytes &digest, Bytes *signature)
{
    const BIGNUM *order = curve.Order();
    BN_CTX *ctx = curve.ctx.get();
    Bn e = DigestNumber(curve, digest), k = NewBn(), r = NewBn(), s = NewBn(), x = NewBn();
    Point point = curve.NewPoint();
    bool ok = false;
    for (int attempt = 0; attempt < 16 && !ok; attempt++) {
        ok = BN_rand_range(k.get(), order) == 1 && !BN_is_zero(k.get()) &&
             EC_POINT_mul(curve.group, point.get(), k.get(), nullptr, nullptr, ctx) == 1 &&
             EC_POINT_get_affine_coordinates(curve.group, point.get(), x.get(), nullptr, ctx) == 1 &&
             BN_nnmod(r.get(), x.get(), order, ctx) == 1 && !BN_is_zero(r.get()) &&
             BN_mod_mul(s.get(), r.get(), d, order, ctx) == 1 && BN_mod_add(s.get(), s.get(), e.get(), order, ctx) == 1 &&
             BN_mod_inverse(k.get(), k.get(), order, ctx) != nullptr &&
             BN_mod_mul(s.get(), s.get(), k.get(), order, ctx) == 1 && !BN_is_zero(s.get());
    }
    if (!ok)
        return false;
    uint32_t bytes = curve.Bytes();
    *signature = Padded(r.get(), bytes);
    Bytes sBytes = Padded(s.get(), bytes);
    signature->insert(signature->end(), sBytes.begin(), sBytes.end());
    return true;
}

// Whether r || s (of the curve's size) is a valid signature of the digest under q.
bool VerifyDigest(const Curve &curve, const EC_POINT *q, const Bytes &digest, const uint8_t *sig, uint32_t sigSize)
{
    uint32_t bytes = curve.Bytes();
    if (sigSize != 2 * bytes)
        return false;
    const BIGNUM *order = curve.Order();
    BN_CTX *ctx = curve.ctx.get();
    Bn r = Number(sig, bytes), s = Number(sig + bytes, bytes), e = DigestNumber(curve, digest);
    Bn w = NewBn(), u1 = NewBn(), u2 = NewBn(), x = NewBn();
    Point point = curve.NewPoint();
    return !BN_is_zero(r.get()) && !BN_is_zero(s.get()) && BN_cmp(r.get(), order) < 0 && BN_cmp(s.get(), order) < 0 &&
           BN_mod_inverse(w.get(), s.get(), order, ctx) != nullptr &&
           BN_mod_mul(u1.get(), e.get(), w.get(), order, ctx) == 1 &&
           BN_mod_mul(u2.get(), r.get(), w.get(), order, ctx) == 1 &&
           EC_POINT_mul(curve.group, point.get(), u1.get(), q, u2.get(), ctx) == 1 &&
           EC_POINT_get_affine_coordinates(curve.group, point.get(), x.get(), nullptr, ctx) == 1 &&
           BN_nnmod(x.get(), x.get(), order, ctx) == 1 && BN_cmp(x.get(), r.get()) == 0;
}

// The domain word a key block carries.
uint32_t DomainOf(const uint8_t *k)
{
    return Le32(k + 4);
}

// ---- Handlers ------------------------------------------------------------------------------

uint32_t BuildPrivate(Call &c, uint16_t)
{
    Curve curve(c.Num("domain"));
    Bytes scalar;
    if (!curve.Known() || !c.Input("scalar", &scalar) || scalar.empty() || !c.Given("scalar"))
        return kBadArgs;
    Bn d = Number(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), curve.Order()) >= 0)
        return kBadArgs;
    if (c.Given("key"))
        WritePrivate(c.At("key"), curve, d.get());
    return 0;
}

uint32_t BuildPublic(Call &c, uint16_t)
{
    Curve curve(c.Num("domain"));
    Bytes point;
    if (!curve.Known() || !c.Input("point", &point) || point.empty())
        return kBadArgs;
    Point q = DecodePublic(curve, point.data(), point.size());
    if (q == nullptr)
        return kBadArgs;
    return !c.Given("key") || WritePublic(c.At("key"), curve, q.get()) ? 0 : kBadArgs;
}

uint32_t GenerateKeyPair(Call &c, uint16_t)
{
    Curve curve(c.Num("domain"));
    if (!curve.Known())
        return kBadArgs;
    Bn d = NewBn();
    Point q = curve.NewPoint();
    if (BN_rand_range(d.get(), curve.Order()) != 1 || BN_is_zero(d.get()) ||
        EC_POINT_mul(curve.group, q.get(), d.get(), nullptr, nullptr, curve.ctx.get()) != 1)
        return kFailed;
    if (c.Given("private"))
        WritePrivate(c.At("private"), curve, d.get());
    return !c.Given("public") || WritePublic(c.At("public"), curve, q.get()) ? 0 : kFailed;
}

uint32_t ExportPublic(Call &c, uint16_t)
{
    const uint8_t *k = c.At("key");
    Curve curve(c.Given("key") ? DomainOf(k) : 0);
    if (!curve.Known() || PublicPoint(curve, k) == nullptr || c.Num("format") != 0)
        return kBadArgs;
    uint32_t size = Le32(k + 8);
    if (!c.OutputFits("point", size))
        return kShortOutput;
    c.Output("point", k + 12, size);
    return 0;
}

uint32_t Ecdh(Call &c, uint16_t)
{
    Curve curve(c.Given("peer") ? DomainOf(c.At("peer")) : 0);
    if (!curve.Known() || !c.Given("key"))
        return kBadArgs;
    Point q = PublicPoint(curve, c.At("peer"));
    Bn d = Scalar(curve, c.At("key"));
    if (q == nullptr || d == nullptr)
        return kBadArgs;
    uint32_t bytes = curve.Bytes();
    if (!c.OutputFits("secret", bytes))
        return kShortOutput;
    Point shared = curve.NewPoint();
    Bn x = NewBn();
    if (EC_POINT_mul(curve.group, shared.get(), nullptr, q.get(), d.get(), curve.ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(curve.group, shared.get(), x.get(), nullptr, curve.ctx.get()) != 1)
        return kFailed;
    Bytes secret = Padded(x.get(), bytes);
    c.Output("secret", secret.data(), bytes);
    OPENSSL_cleanse(secret.data(), secret.size());
    return 0;
}

uint32_t Sign(Call &c, uint16_t)
{
    const uint8_t *data;
    const EVP_MD *md = HashByMode(c.Num("hash"));
    Curve curve(c.Given("key") ? DomainOf(c.At("key")) : 0);
    if (md == nullptr || !curve.Known() || !c.RefData(&data))
        return kBadArgs;
    Bn d = Scalar(curve, c.At("key"));
    if (d == nullptr)
        return kBadArgs;
    if (!c.OutputFits("signature", 2 * curve.Bytes()))
        return kShortOutput;
    Bytes signature;
    if (!SignDigest(curve, d.get(), Digest(md, data, c.Num("size")), &signature))
        return kFailed;
    c.Output("signature", signature.data(), static_cast<uint32_t>(signature.size()));
    return 0;
}

uint32_t Verify(Call &c, uint16_t)
{
    const uint8_t *data;
    Bytes signature;
    const EVP_MD *md = HashByMode(c.Num("hash"));
    Curve curve(c.Given("key") ? DomainOf(c.At("key")) : 0);
    if (md == nullptr || !curve.Known() || !c.RefData(&data) || !c.Input("signature", &signature))
        return kBadArgs;
    Point q = PublicPoint(curve, c.At("key"));
    if (q == nullptr)
        return kBadArgs;
    bool valid = VerifyDigest(curve, q.get(), Digest(md, data, c.Num("size")), signature.data(),
                              static_cast<uint32_t>(signature.size()));
    c.SetResult(valid ? 0 : 1);
    return 0;
}

// Signing and verifying in parts: init keeps the key and a running digest.
uint32_t PartsInit(Call &c, uint16_t fn)
{
    bool sign = fn == 3;
    const EVP_MD *md = HashByMode(c.Num("hash"));
    Curve curve(c.Given("key") ? DomainOf(c.At("key")) : 0);
    if (md == nullptr || !curve.Known() || !c.Given("context") ||
        (sign ? Scalar(curve, c.At("key")) == nullptr : PublicPoint(curve, c.At("key")) == nullptr))
        return kBadArgs;
    RunningOp op;
    op.md.reset(EVP_MD_CTX_new());
    if (EVP_DigestInit_ex(op.md.get(), md, nullptr) != 1)
        return kFailed;
    const uint8_t *key = c.At("key");
    op.key.assign(key, key + (sign ? kPrivKeySize : kPubKeySize));
    op.bytes = 2 * curve.Bytes();
    uint8_t *context = c.At("context");
    std::memset(context, 0, sign ? kSignContextSize : kVerifyContextSize);
    StartOp(context, sign ? kSignMagic : kVerifyMagic, std::move(op));
    return 0;
}

uint32_t PartsUpdate(Call &c, uint16_t fn)
{
    const uint8_t *data;
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), fn == 4 ? kSignMagic : kVerifyMagic) : nullptr;
    if (op == nullptr || !c.RefData(&data))
        return kBadArgs;
    return EVP_DigestUpdate(op->md.get(), data, c.Num("size")) == 1 ? 0 : kFailed;
}

Bytes FinalDigest(RunningOp *op)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_DigestFinal_ex(op->md.get(), digest.data(), &n);
    digest.resize(n);
    return digest;
}

uint32_t SignFinish(Call &c, uint16_t)
{
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), kSignMagic) : nullptr;
    if (op == nullptr)
        return kBadArgs;
    // A buffer too small leaves the operation running: the caller may finish it again.
    if (!c.OutputFits("signature", op->bytes))
        return kShortOutput;
    Curve curve(DomainOf(op->key.data()));
    Bn d = Scalar(curve, op->key.data());
    Bytes signature;
    bool ok = d != nullptr && SignDigest(curve, d.get(), FinalDigest(op), &signature);
    OPENSSL_cleanse(op->key.data(), op->key.size());
    EndOp(c.At("context"));
    if (!ok)
        return kFailed;
    c.Output("signature", signature.data(), static_cast<uint32_t>(signature.size()));
    return 0;
}

uint32_t VerifyFinish(Call &c, uint16_t)
{
    Bytes signature;
    RunningOp *op = c.Given("context") ? FindOp(c.At("context"), kVerifyMagic) : nullptr;
    if (op == nullptr || !c.Input("signature", &signature))
        return kBadArgs;
    Curve curve(DomainOf(op->key.data()));
    Point q = PublicPoint(curve, op->key.data());
    bool valid = q != nullptr && VerifyDigest(curve, q.get(), FinalDigest(op), signature.data(),
                                              static_cast<uint32_t>(signature.size()));
    EndOp(c.At("context"));
    c.SetResult(valid ? 0 : 1);
    return 0;
}

// x1 || y1 || x2 || y2 of two points at the curve's size.
bool PutPoints(const Curve &curve, const EC_POINT *a, const EC_POINT *b, Bytes *out)
{
    uint32_t bytes = curve.Bytes();
    out->clear();
    for (const EC_POINT *p : {a, b}) {
        Bn x = NewBn(), y = NewBn();
        if (EC_POINT_get_affine_coordinates(curve.group, p, x.get(), y.get(), curve.ctx.get()) != 1)
            return false;
        for (const BIGNUM *v : {x.get(), y.get()}) {
            Bytes coordinate = Padded(v, bytes);
            out->insert(out->end(), coordinate.begin(), coordinate.end());
        }
    }
    return true;
}

Point PointAt(const Curve &curve, const uint8_t *xy)
{
    uint32_t bytes = curve.Bytes();
    Bn x = Number(xy, bytes), y = Number(xy + bytes, bytes);
    Point p = curve.NewPoint();
    if (EC_POINT_set_affine_coordinates(curve.group, p.get(), x.get(), y.get(), curve.ctx.get()) != 1 ||
        EC_POINT_is_on_curve(curve.group, p.get(), curve.ctx.get()) != 1)
        return nullptr;
    return p;
}

uint32_t ElGamalEncrypt(Call &c, uint16_t)
{
    Bytes message;
    Curve curve(c.Given("key") ? DomainOf(c.At("key")) : 0);
    if (!curve.Known() || !c.Input("message", &message) || message.empty() || message.size() > curve.Bytes())
        return kBadArgs;
    Point q = PublicPoint(curve, c.At("key"));
    Point m = curve.NewPoint();
    Bn x = Number(message);
    // The message must be the x coordinate of a point: either y will do, decryption reads x.
    if (q == nullptr ||
        EC_POINT_set_compressed_coordinates(curve.group, m.get(), x.get(), 0, curve.ctx.get()) != 1)
        return kBadArgs;
    if (!c.OutputFits("cipher", 4 * curve.Bytes()))
        return kShortOutput;
    Bn k = NewBn();
    Point c1 = curve.NewPoint(), c2 = curve.NewPoint();
    Bytes cipher;
    if (BN_rand_range(k.get(), curve.Order()) != 1 || BN_is_zero(k.get()) ||
        EC_POINT_mul(curve.group, c1.get(), k.get(), nullptr, nullptr, curve.ctx.get()) != 1 ||
        EC_POINT_mul(curve.group, c2.get(), nullptr, q.get(), k.get(), curve.ctx.get()) != 1 ||
        EC_POINT_add(curve.group, c2.get(), c2.get(), m.get(), curve.ctx.get()) != 1 ||
        !PutPoints(curve, c1.get(), c2.get(), &cipher))
        return kFailed;
    c.Output("cipher", cipher.data(), static_cast<uint32_t>(cipher.size()));
    return 0;
}

uint32_t ElGamalDecrypt(Call &c, uint16_t)
{
    Bytes cipher;
    Curve curve(c.Given("key") ? DomainOf(c.At("key")) : 0);
    if (!curve.Known() || !c.Input("cipher", &cipher) || cipher.size() != 4 * curve.Bytes())
        return kBadArgs;
    Bn d = Scalar(curve, c.At("key"));
    Point c1 = PointAt(curve, cipher.data()), c2 = PointAt(curve, cipher.data() + 2 * curve.Bytes());
    if (d == nullptr || c1 == nullptr || c2 == nullptr)
        return kBadArgs;
    uint32_t bytes = curve.Bytes();
    if (!c.OutputFits("message", bytes))
        return kShortOutput;
    Point shared = curve.NewPoint();
    Bn x = NewBn();
    if (EC_POINT_mul(curve.group, shared.get(), nullptr, c1.get(), d.get(), curve.ctx.get()) != 1 ||
        EC_POINT_invert(curve.group, shared.get(), curve.ctx.get()) != 1 ||
        EC_POINT_add(curve.group, shared.get(), c2.get(), shared.get(), curve.ctx.get()) != 1)
        return kFailed;
    // C2 = dC1: no message point, so no encryption under this key made the cipher.
    if (EC_POINT_is_at_infinity(curve.group, shared.get()) == 1)
        return kBadArgs;
    if (EC_POINT_get_affine_coordinates(curve.group, shared.get(), x.get(), nullptr, curve.ctx.get()) != 1)
        return kFailed;
    Bytes message = Padded(x.get(), bytes);
    c.Output("message", message.data(), bytes);
    return 0;
}

} // namespace

void EccFunctions(Functions &f)
{
    const Width w = Width::kWord;
    f.push_back({4, 1, 220, Layout().Word("domain").In("scalar", 74, w).Block("key", kPrivKeySize), BuildPrivate});
    f.push_back({4, 2, 368,
                 Layout().Word("domain").In("point", 146, w).Word("check").Const("four").Block("key", kPubKeySize),
                 BuildPublic});
    f.push_back({4, 3, 3780,
                 Layout().Block("key", kPrivKeySize).Word("hash").Block("context", kSignContextSize), PartsInit});
    f.push_back({4, 4, 3668, Layout(1).Word("size").Block("context", kSignContextSize), PartsUpdate});
    f.push_back({4, 5, 4684,
                 Layout().Block("context", kSignContextSize).Byte("mode").Block("block", 880).Out("signature", 146, w),
                 SignFinish});
    f.push_back({4, 6, 316,
                 Layout(1).Const("context").Block("key", kPrivKeySize).Word("hash").Word("size")
                     .Out("signature", 146, w),
                 Sign});
    f.push_back({4, 7, 3920,
                 Layout().Block("key", kPubKeySize).Word("hash").Block("context", kVerifyContextSize), PartsInit});
    f.push_back({4, 8, 3740, Layout(1).Word("size").Block("context", kVerifyContextSize), PartsUpdate});
    f.push_back({4, 9, 3872,
                 Layout().In("signature", 144, w).Block("context", kVerifyContextSize), VerifyFinish});
    f.push_back({4, 10, 384,
                 Layout(1).Const("context").Block("key", kPubKeySize).Word("hash").In("signature", 144, w)
                     .Word("size"),
                 Verify});
    f.push_back({4, 11, 964,
                 Layout().Block("key", kPubKeySize).In("message", 72, w).Byte("mode").In("second", 72, w)
                     .Block("block", 304).Out("cipher", 288, w),
                 ElGamalEncrypt});
    f.push_back({4, 12, 728,
                 Layout().Block("key", kPrivKeySize).In("cipher", 288, w).Const("working").Out("message", 288, w),
                 ElGamalDecrypt});
    f.push_back({4, 13, 416,
                 Layout().Block("peer", kPubKeySize).Block("key", kPrivKeySize).Const("eight").Out("secret", 72, w),
                 Ecdh});
    f.push_back({4, 14, 360, Layout().Block("key", kPubKeySize).Word("format").Out("point", 145, w), ExportPublic});
    f.push_back({4, 15, 340,
                 Layout().Word("domain").Const("working").Block("private", kPrivKeySize).Block("public", kPubKeySize),
                 GenerateKeyPair});
}

} // namespace rpc
} // namespace sepq
