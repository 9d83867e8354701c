/*
 * RPC agent 9, Diffie-Hellman over big-endian numbers of at most 384 bytes, with OpenSSL's
 * arithmetic. Each function has its own handler.
 *
 * The pass-through arguments mean:
 *   - key generation (1): prime p, generator g, the private value's bits (0: the engine's
 *     choice, uniform below q or p - 1), and q (optional; when given it must divide p - 1 and g
 *     must have order q). The private value has exactly the bits asked for and lies below q (or
 *     p - 1); it is answered at the byte size of its bits (or of q, or p), the public value
 *     g^private mod p at the prime's byte size. The word and the 820-byte block are not read.
 *   - shared secret (2): prime, own private value, peer's public value (1 < y < p - 1); the
 *     secret at the prime's byte size.
 *   - public-key check (3): prime, generator (not read), public value; result 0 when
 *     1 < y < p - 1, else 1.
 *   - X9.42 secret data (4): prime, private value, peer's public value; (5, hybrid) prime, then
 *     two pairs of own private and peer's public value. ZZ = y^x mod p padded to the prime's size
 *     (hybrid: ZZ1 || ZZ2); the secret is the concatenation KDF H(ZZ || counter || other
 *     information) with the hash mode (1-5) of the first word, at the caller's secret size. The
 *     second word is not read.
 *   - domain parameters (6): p of `primeBits` bits, q of `qBits` bits dividing p - 1,
 *     g = h^((p-1)/q) mod p for the first h from 2 giving g > 1 (at the prime's byte size), and
 *     (p - 1)/q (at the byte size of primeBits - qBits + 1 bits), derived from a
 *     seed of `seedBits` bits: the caller's when the mode byte is 1, else one the engine draws
 *     and answers. Candidates come from SHA-256(seed || label || counter); the counter answered
 *     is the index of the prime candidate taken. Supported: 512 to 3072 prime bits, 64 to 512 q
 *     bits (at most prime bits - 64), 64 to 3072 seed bits.
 *   - domain check (7): result 0 when p and q are prime, q divides p - 1, 1 < g < p and
 *     g^q mod p = 1, and (with a seed) p, q and g are the ones that seed gives; else 1.
 *
 * Engine codes: kBadArgs for empty or out-of-range numbers and unsupported sizes; kShortOutput
 * for an output the caller's size cannot hold.
 */
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kArea = 384;
constexpr uint32_t kBlock = 820;
constexpr uint32_t kOtherInfoSize = 340;

// A number input: present and non-zero.
bool ReadNumber(const Call &c, const std::string &name, Bn *value)
{
    Bytes bytes;
    if (!c.Input(name, &bytes) || bytes.empty())
        return false;
    *value = Number(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return !BN_is_zero(value->get());
}

// A prime of a usable size: odd and above 3.
bool ReadPrime(const Call &c, Bn *p)
{
    return ReadNumber(c, "prime", p) && BN_is_odd(p->get()) && BN_num_bits(p->get()) > 2;
}

// 1 < y < p - 1.
bool InRange(const BIGNUM *y, const BIGNUM *p)
{
    Bn limit(BN_dup(p));
    BN_sub_word(limit.get(), 1);
    return BN_cmp(y, BN_value_one()) > 0 && BN_cmp(y, limit.get()) < 0;
}

// y^x mod p at the prime's byte size.
bool SharedValue(const BIGNUM *y, const BIGNUM *x, const BIGNUM *p, Bytes *zz)
{
    BnCtx ctx(BN_CTX_new());
    Bn z = NewBn();
    if (!InRange(y, p) || BN_mod_exp(z.get(), y, x, p, ctx.get()) != 1)
        return false;
    *zz = Padded(z.get(), ByteSize(p));
    return true;
}

uint32_t GenerateKeyPair(Call &c, uint16_t)
{
    Bn p, g, q;
    BnCtx ctx(BN_CTX_new());
    if (!ReadPrime(c, &p) || !ReadNumber(c, "generator", &g) || !InRange(g.get(), p.get()))
        return kBadArgs;
    Bn pMinus1(BN_dup(p.get())), check = NewBn();
    BN_sub_word(pMinus1.get(), 1);
    const BIGNUM *bound = pMinus1.get();
    if (c.Num("q.size") != 0) {
        if (!ReadNumber(c, "q", &q) || BN_is_one(q.get()) ||
            BN_mod(check.get(), pMinus1.get(), q.get(), ctx.get()) != 1 || !BN_is_zero(check.get()) ||
            BN_mod_exp(check.get(), g.get(), q.get(), p.get(), ctx.get()) != 1 || !BN_is_one(check.get()))
            return kBadArgs;
        bound = q.get();
    }
    uint32_t bits = c.Num("bits");
    if (bits != 0 && static_cast<int>(bits) >= BN_num_bits(bound))
        return kBadArgs;
    uint32_t privateBytes = bits != 0 ? (bits + 7) / 8 : ByteSize(bound), publicBytes = ByteSize(p.get());
    if (!c.OutputFits("private", privateBytes) || !c.OutputFits("public", publicBytes))
        return kShortOutput;
    Bn x = NewBn(), y = NewBn();
    bool drawn = bits != 0 ? BN_priv_rand(x.get(), static_cast<int>(bits), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1
                           : BN_priv_rand_range(x.get(), bound) == 1;
    while (drawn && BN_is_zero(x.get()))
        drawn = BN_priv_rand_range(x.get(), bound) == 1;
    if (!drawn || BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) != 1)
        return kFailed;
    Bytes priv = Padded(x.get(), privateBytes), pub = Padded(y.get(), publicBytes);
    c.Output("private", priv.data(), privateBytes);
    c.Output("public", pub.data(), publicBytes);
    OPENSSL_cleanse(priv.data(), priv.size());
    return 0;
}

uint32_t Secret(Call &c, uint16_t)
{
    Bn p, x, y;
    Bytes zz;
    if (!ReadPrime(c, &p) || !ReadNumber(c, "private", &x) || !ReadNumber(c, "public", &y) ||
        !InRange(y.get(), p.get()))
        return kBadArgs;
    if (!c.OutputFits("secret", ByteSize(p.get())))
        return kShortOutput;
    if (!SharedValue(y.get(), x.get(), p.get(), &zz))
        return kFailed;
    c.Output("secret", zz.data(), static_cast<uint32_t>(zz.size()));
    OPENSSL_cleanse(zz.data(), zz.size());
    return 0;
}

uint32_t CheckPublicKey(Call &c, uint16_t)
{
    Bn p;
    Bytes generator, y;
    if (!ReadPrime(c, &p) || !c.Input("generator", &generator) || !c.Input("public", &y))
        return kBadArgs;
    c.SetResult(!y.empty() && InRange(Number(y).get(), p.get()) ? 0 : 1);
    return 0;
}

uint32_t X942Secret(Call &c, uint16_t fn)
{
    static const char *const kPairs[2][2] = {{"private", "public"}, {"private2", "public2"}};
    const EVP_MD *md = HashByMode(c.Num("hash"));
    uint32_t size = c.Num("secretSize");
    Bn p;
    Bytes other;
    if (md == nullptr || !ReadPrime(c, &p) || size == 0 || size > kArea ||
        (c.Given("other") && !ReadOtherInfo(c.At("other"), &other)))
        return kBadArgs;
    Bytes zz;
    for (int i = 0; i < (fn == 5 ? 2 : 1); i++) {
        Bn x, y;
        Bytes part;
        if (!ReadNumber(c, kPairs[i][0], &x) || !ReadNumber(c, kPairs[i][1], &y) ||
            !SharedValue(y.get(), x.get(), p.get(), &part))
            return kBadArgs;
        zz.insert(zz.end(), part.begin(), part.end());
        OPENSSL_cleanse(part.data(), part.size());
    }
    Bytes secret = ConcatKdf(md, zz, other, size);
    c.Fill("secret", secret.data(), size);
    OPENSSL_cleanse(zz.data(), zz.size());
    OPENSSL_cleanse(secret.data(), secret.size());
    return 0;
}

// ---- Domain parameters ----------------------------------------------------------------------

struct Domain {
    Bn p, q, g, cofactor;
    uint32_t counter = 0;
};

// A number of `bits` bits (top bit set, odd when asked) from SHA-256(seed || label || index || block).
Bn Candidate(const Bytes &seed, char label, uint32_t index, uint32_t bits, bool odd)
{
    Bytes stream;
    for (uint32_t block = 0; stream.size() * 8 < bits; block++) {
        Bytes msg(seed);
        msg.push_back(static_cast<uint8_t>(label));
        for (uint32_t v : {index, block})
            for (int shift = 24; shift >= 0; shift -= 8)
                msg.push_back(static_cast<uint8_t>(v >> shift));
        uint8_t digest[32];
        EVP_Digest(msg.data(), msg.size(), digest, nullptr, EVP_sha256(), nullptr);
        stream.insert(stream.end(), digest, digest + 32);
    }
    stream.resize((bits + 7) / 8);
    Bn n = Number(stream);
    BN_mask_bits(n.get(), static_cast<int>(bits));
    BN_set_bit(n.get(), static_cast<int>(bits - 1));
    if (odd)
        BN_set_bit(n.get(), 0);
    return n;
}

bool DomainSizes(uint32_t primeBits, uint32_t qBits)
{
    return primeBits >= 512 && primeBits <= 8 * kArea && qBits >= 64 && qBits <= 512 && qBits + 64 <= primeBits;
}

// The domain a seed gives; false when no prime p turns up within 4 x primeBits candidates.
bool DeriveDomain(const Bytes &seed, uint32_t primeBits, uint32_t qBits, Domain *d)
{
    BnCtx ctx(BN_CTX_new());
    d->q = nullptr;
    for (uint32_t i = 0; i < 64 * qBits && d->q == nullptr; i++) {
        Bn q = Candidate(seed, 'q', i, qBits, true);
        if (BN_check_prime(q.get(), ctx.get(), nullptr) == 1)
            d->q = std::move(q);
    }
    if (d->q == nullptr)
        return false;
    Bn twoQ = NewBn(), rem = NewBn();
    BN_lshift1(twoQ.get(), d->q.get());
    for (uint32_t j = 0; j < 4 * primeBits; j++) {
        // p = X - (X mod 2q) + 1: p - 1 is a multiple of 2q.
        Bn p = Candidate(seed, 'p', j, primeBits, false);
        BN_mod(rem.get(), p.get(), twoQ.get(), ctx.get());
        BN_sub(p.get(), p.get(), rem.get());
        BN_add_word(p.get(), 1);
        if (static_cast<uint32_t>(BN_num_bits(p.get())) != primeBits || BN_check_prime(p.get(), ctx.get(), nullptr) != 1)
            continue;
        d->p = std::move(p);
        d->counter = j;
        d->cofactor = NewBn();
        Bn pMinus1(BN_dup(d->p.get())), h = NewBn();
        BN_sub_word(pMinus1.get(), 1);
        BN_div(d->cofactor.get(), nullptr, pMinus1.get(), d->q.get(), ctx.get());
        d->g = NewBn();
        for (BN_ULONG w = 2; w < 1000; w++) {
            BN_set_word(h.get(), w);
            BN_mod_exp(d->g.get(), h.get(), d->cofactor.get(), d->p.get(), ctx.get());
            if (!BN_is_one(d->g.get()))
                return true;
        }
        return false;
    }
    return false;
}

uint32_t CreateDomain(Call &c, uint16_t)
{
    uint32_t primeBits = c.Num("primeBits"), qBits = c.Num("qBits"), seedBits = c.Num("seedBits");
    uint32_t seedBytes = (seedBits + 7) / 8;
    bool callersSeed = c.Num("mode") == 1;
    if (!DomainSizes(primeBits, qBits) || seedBits < 64 || seedBytes > kArea || (callersSeed && !c.Given("seed")))
        return kBadArgs;
    // g at the prime's size, (p - 1)/q (below 2^(primeBits - qBits + 1)) at the size of its bits.
    uint32_t primeBytes = (primeBits + 7) / 8, qBytes = (qBits + 7) / 8;
    uint32_t cofactorBytes = (primeBits - qBits + 8) / 8;
    if (!c.OutputFits("generator", primeBytes) || !c.OutputFits("cofactor", cofactorBytes))
        return kShortOutput;
    Bytes seed(seedBytes);
    Domain d;
    bool found = false;
    for (int attempt = 0; attempt < (callersSeed ? 1 : 8) && !found; attempt++) {
        if (callersSeed)
            seed.assign(c.At("seed"), c.At("seed") + seedBytes);
        else
            RAND_bytes(seed.data(), static_cast<int>(seedBytes));
        if (seedBits % 8 != 0)
            seed[0] &= static_cast<uint8_t>(0xFF >> (8 - seedBits % 8));
        found = DeriveDomain(seed, primeBits, qBits, &d);
    }
    if (!found)
        return kFailed;
    Bytes p = Padded(d.p.get(), primeBytes), q = Padded(d.q.get(), qBytes);
    Bytes g = Padded(d.g.get(), primeBytes), cofactor = Padded(d.cofactor.get(), cofactorBytes);
    c.Fill("seed", seed.data(), seedBytes);
    c.Fill("prime", p.data(), primeBytes);
    c.Fill("q", q.data(), qBytes);
    c.Output("generator", g.data(), primeBytes);
    c.Output("cofactor", cofactor.data(), cofactorBytes);
    c.SetNum("counter", d.counter);
    return 0;
}

uint32_t CheckDomain(Call &c, uint16_t)
{
    Bn p, q, g;
    if (!ReadNumber(c, "prime", &p) || !ReadNumber(c, "q", &q) || !ReadNumber(c, "generator", &g))
        return kBadArgs;
    uint32_t seedBytes = (c.Num("seedBits") + 7) / 8;
    if (c.Given("seed") && (c.Num("seedBits") == 0 || seedBytes > kArea))
        return kBadArgs;
    BnCtx ctx(BN_CTX_new());
    Bn pMinus1(BN_dup(p.get())), check = NewBn();
    BN_sub_word(pMinus1.get(), 1);
    bool valid = BN_check_prime(p.get(), ctx.get(), nullptr) == 1 && BN_check_prime(q.get(), ctx.get(), nullptr) == 1 &&
                 BN_mod(check.get(), pMinus1.get(), q.get(), ctx.get()) == 1 && BN_is_zero(check.get()) &&
                 BN_cmp(g.get(), BN_value_one()) > 0 && BN_cmp(g.get(), p.get()) < 0 &&
                 BN_mod_exp(check.get(), g.get(), q.get(), p.get(), ctx.get()) == 1 && BN_is_one(check.get());
    if (valid && c.Given("seed")) {
        Domain d;
        Bytes seed(c.At("seed"), c.At("seed") + seedBytes);
        uint32_t primeBits = static_cast<uint32_t>(BN_num_bits(p.get())), qBits = static_cast<uint32_t>(BN_num_bits(q.get()));
        valid = DomainSizes(primeBits, qBits) && DeriveDomain(seed, primeBits, qBits, &d) &&
                BN_cmp(d.p.get(), p.get()) == 0 && BN_cmp(d.q.get(), q.get()) == 0 && BN_cmp(d.g.get(), g.get()) == 0;
    }
    c.SetResult(valid ? 0 : 1);
    return 0;
}

} // namespace

void DhFunctions(Functions &f)
{
    const Width h = Width::kHalf, w = Width::kWord;
    f.push_back({9, 1, 2788,
                 Layout().In("prime", kArea, h).In("generator", kArea, h).Half("bits").In("q", kArea, h).Word("w")
                     .Block("block", kBlock).Const("working").OutSize("private", h).OutSize("public", h)
                     .Area("private", kArea).Area("public", kArea),
                 GenerateKeyPair});
    f.push_back({9, 2, 2388,
                 Layout().In("prime", kArea, h).In("private", kArea, h).In("public", kArea, h).Block("block", kBlock)
                     .Const("working").Out("secret", kArea, h),
                 Secret});
    f.push_back({9, 3, 1188,
                 Layout().In("prime", kArea, w).In("generator", kArea, w).In("public", kArea, w).Const("working"),
                 CheckPublicKey});
    f.push_back({9, 4, 1916,
                 Layout().In("prime", kArea, h).In("private", kArea, h).In("public", kArea, h)
                     .Block("other", kOtherInfoSize).Word("hash").Word("w").Const("working").Half("secretSize")
                     .Area("secret", kArea),
                 X942Secret});
    f.push_back({9, 5, 2692,
                 Layout().In("prime", kArea, h).In("private", kArea, h).In("public", kArea, h).In("private2", kArea, h)
                     .In("public2", kArea, h).Block("other", kOtherInfoSize).Word("hash").Word("w").Const("working")
                     .Half("secretSize").Area("secret", kArea),
                 X942Secret});
    f.push_back({9, 6, 1976,
                 Layout().Word("primeBits").Word("qBits").Word("seedBits").Byte("mode").Const("working")
                     .OutSize("generator", w).OutSize("cofactor", w).Area("seed", kArea).Area("prime", kArea)
                     .Area("q", kArea).Area("generator", kArea).Area("cofactor", kArea).WordOut("counter"),
                 CreateDomain});
    f.push_back({9, 7, 1584,
                 Layout().In("prime", kArea, w).In("q", kArea, w).In("generator", kArea, w).Area("seed", kArea)
                     .Word("seedBits").Word("w").Const("working"),
                 CheckDomain});
}

} // namespace rpc
} // namespace sepq
