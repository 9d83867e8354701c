// Shared helpers of the RPC tests: an open library per test, a capture of the parameter records
// the engine is given, OpenSSL used independently of the simulated engine (keys, numbers), and
// output buffers with guard bytes behind them.
#ifndef TESTS_SECENGINE_RPC_FIXTURE_H
#define TESTS_SECENGINE_RPC_FIXTURE_H

#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "secengine/kvq_rpc.h"
#include "tee_fixture.h"

using Bytes = std::vector<uint8_t>;

inline uint32_t Addr(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct OsslFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX *m) const { EVP_MD_CTX_free(m); }
    void operator()(BIGNUM *b) const { BN_free(b); }
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree>;
using BnPtr = std::unique_ptr<BIGNUM, OsslFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree>;

inline BnPtr ToBn(const Bytes &b)
{
    return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Big-endian bytes, without leading zeros or padded to size.
inline Bytes BnBytes(const BIGNUM *b, size_t size = 0)
{
    Bytes out(size != 0 ? size : static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2binpad(b, out.data(), static_cast<int>(out.size()));
    return out;
}

// A number parameter of an OpenSSL key, big-endian.
inline Bytes KeyParam(const EVP_PKEY *key, const char *name, size_t size = 0)
{
    BIGNUM *b = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &b) != 1)
        return {};
    BnPtr owned(b);
    return BnBytes(b, size);
}

// An OpenSSL key of a type ("RSA", "EC", "DHX") from the parameters pushed onto bld, which is
// freed; null when OpenSSL refuses them.
inline PkeyPtr KeyFromData(const char *type, int selection, OSSL_PARAM_BLD *bld)
{
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY *key = nullptr;
    if (params != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return PkeyPtr(key);
}

// The hash of the engine's hash modes 1 to 5.
inline const EVP_MD *HashOfMode(uint32_t mode)
{
    const EVP_MD *kHashes[] = {EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
    return kHashes[mode - 1];
}

// An output buffer followed by guard bytes: a call may write the first size bytes only.
class Guarded {
public:
    explicit Guarded(size_t size, uint8_t fill = 0xC3) : size_(size), bytes_(size + 32, fill), fill_(fill) {}
    uint8_t *data() { return bytes_.data(); }
    size_t size() const { return size_; }
    Bytes Written(size_t n) const { return Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(n)); }
    bool GuardIntact() const
    {
        for (size_t i = size_; i < bytes_.size(); i++)
            if (bytes_[i] != fill_)
                return false;
        return true;
    }
    bool Untouched() const
    {
        for (uint8_t b : bytes_)
            if (b != fill_)
                return false;
        return true;
    }

private:
    size_t size_;
    Bytes bytes_;
    uint8_t fill_;
};

class RpcTest : public TeeTest {
protected:
    void SetUp() override
    {
        TeeTest::SetUp();
        ASSERT_EQ(KVQ_SxlibInit(), 0u);
    }
    void TearDown() override
    {
        KVQ_SxlibFini();
        TeeTest::TearDown();
    }

    // Keeps a copy of every parameter record the engine is given, as it goes back.
    void CaptureRecords()
    {
        records_.clear();
        sepq::SetReplyHook([this](uint32_t nr, uint8_t *rec, int err) {
            if (nr == 0x13) {
                const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
                const uint8_t *p = reinterpret_cast<const uint8_t *>(
                    static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
                records_.emplace_back(p, p + sepq::ReadField(cmd, rec, "paramsSize"));
            }
            return err;
        });
    }

    static uint32_t W(const std::vector<uint8_t> &r, size_t at) { return U32(r, at); }
    static uint16_t H(const std::vector<uint8_t> &r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }

    void ExpectRpc(uint32_t agent, uint32_t fn, uint32_t size)
    {
        sepq::IoctlRecord rec = LastIoctl(0x13);
        EXPECT_EQ(In(rec, "agentId"), agent);
        EXPECT_EQ(In(rec, "funcId"), fn);
        EXPECT_EQ(In(rec, "paramsSize"), size);
        EXPECT_EQ(rec.path, sepq::kQueue0) << "RPCs go to the RPC descriptor";
    }

    std::vector<std::vector<uint8_t>> records_;
};

#endif
