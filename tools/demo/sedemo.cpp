// The security-engine part of the demo: libsecengine (32-bit) through its exported functions, with
// the engine's queues emulated in process by the device-node interposer. It opens the engine,
// seals and opens a message with AES-CCM (a published example, so the sealed bytes are known),
// refuses a tampered one, has the engine make an RSA key pair and an RSA-PSS signature, and checks
// that signature with OpenSSL on its own, from the public key the engine hands out.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo_report.h"
#include "secengine/kvq_rpc.h"
#include "secengine/kvq_sxlib.h"
#include "secengine/vant.h"

using demo::Check;
using Bytes = std::vector<uint8_t>;

namespace {

// Takes the digits two at a time, so "1fc64fbfaccd" gives the six bytes 1f c6 4f bf ac cd. The
// loop tests both digits of a pair before reading them: an odd last digit is dropped, and an empty
// string gives no bytes. A pair that is not hex becomes 0, because value is reset on each turn.
Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned value = 0;
        std::sscanf(hex + i, "%2x", &value);
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string Hex(const Bytes& bytes) { return demo::Hex(bytes.data(), bytes.size()); }

// SP 800-38C, example 2: a 128-bit key, an 8-byte nonce, 16 bytes of additional data and of text,
// a 6-byte tag.
struct CcmExample {
    Bytes key = FromHex("404142434445464748494a4b4c4d4e4f");
    Bytes nonce = FromHex("1011121314151617");
    Bytes adata = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes plain = FromHex("202122232425262728292a2b2c2d2e2f");
    Bytes cipher = FromHex("d2a1f0e051ea5f62081a7792073d593d");
    Bytes tag = FromHex("1fc64fbfaccd");
};

// Both directions go through here, and the length passed is that of the plain text, not of `in`.
// When opening, `in` holds 22 bytes (16 of text, then the 6-byte tag) while the length stays 16.
// The caller sizes `out` and, when sealing, `tag` beforehand, since only their data pointers are
// handed on; opening passes a null `tag`.
uint32_t Ccm(uint32_t direction, const CcmExample& x, const Bytes& in, Bytes* out, Bytes* tag) {
    return VANT_AESCCM(direction, x.key.data(), 0, x.nonce.data(), static_cast<uint32_t>(x.nonce.size()),
                       x.adata.data(), static_cast<uint32_t>(x.adata.size()), in.data(),
                       static_cast<uint32_t>(x.plain.size()), out->data(), static_cast<uint32_t>(x.tag.size()),
                       tag ? tag->data() : nullptr);
}

void ShowCcm() {
    demo::Section("AES-CCM");
    const CcmExample x;
    std::printf("  key %s, nonce %s\n  additional data %s\n  text            %s\n", Hex(x.key).c_str(),
                Hex(x.nonce).c_str(), Hex(x.adata).c_str(), Hex(x.plain).c_str());
    Bytes sealed(x.plain.size()), tag(x.tag.size());
    const uint32_t rc = Ccm(VANT_ENCRYPT, x, x.plain, &sealed, &tag);
    std::printf("  sealed          %s, tag %s\n", Hex(sealed).c_str(), Hex(tag).c_str());
    Check(rc == 0 && sealed == x.cipher && tag == x.tag,
          "VANT_AESCCM seals: the text and tag of the published example (SP 800-38C, example 2)");

    // To open, the tag travels behind the sealed text in one buffer: bytes 0 to 15 are text, bytes
    // 16 to 21 the tag.
    Bytes received = sealed;
    received.insert(received.end(), tag.begin(), tag.end());
    // The 0xEE fill matches no byte of the expected text (0x20 to 0x2f), so equality afterwards
    // shows that the call wrote the whole buffer.
    Bytes opened(x.plain.size(), 0xEE);
    Check(Ccm(VANT_DECRYPT, x, received, &opened, nullptr) == 0 && opened == x.plain,
          "VANT_AESCCM opens the sealed text and tag: the text again");
    // The last byte belongs to the tag, so the sealed text itself stays intact; for the example's
    // tag, cd becomes cc.
    received.back() ^= 0x01;
    // A buffer still full of 0xEE shows that the refused call wrote nothing, which a zero fill
    // could not tell apart from a cleared output.
    Bytes refused(x.plain.size(), 0xEE);
    Check(Ccm(VANT_DECRYPT, x, received, &refused, nullptr) == VANT_AESCCM_TAG_MISMATCH &&
              refused == Bytes(x.plain.size(), 0xEE),
          "with one bit of the tag changed: VANT_AESCCM_TAG_MISMATCH, and no text released");
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL's own key from the modulus and exponent the engine hands out.
PkeyPtr OpenSslPublicKey(const Bytes& n, const Bytes& e) {
    // The builder keeps references to the two numbers until OSSL_PARAM_BLD_to_param has run, so
    // they are freed only at the end. BN_bin2bn reads its bytes most significant first.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // `key` stays null if the context or either step fails, and the caller has to test for that.
    // The finished key does not depend on `params`, so everything else can be freed before it is
    // returned.
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_free(bn);
    BN_free(be);
    OSSL_PARAM_BLD_free(bld);
    return PkeyPtr(key, EVP_PKEY_free);
}

// RSA-PSS with SHA-256, MGF1 with SHA-256 and a salt of saltBytes, checked by OpenSSL.
bool OpenSslVerifies(EVP_PKEY* key, int saltBytes, const std::string& message, const Bytes& signature) {
    // `pctx` belongs to `md` and goes away with it, so it gets no free of its own.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // The order matters: the init call supplies `pctx`, and the padding has to be PSS before a
    // salt length or MGF1 digest can be set. Comparing with 1 turns a mismatch (0) and an error
    // (negative) alike into false.
    bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltBytes) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
              EVP_DigestVerify(md, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// Each step needs the result of the one before, so a failed Check returns at once. Nothing has to
// be passed back, because Check has already counted the failure for Finish.
void ShowRsaPss() {
    demo::Section("RSA-PSS signature");
    constexpr uint32_t kBits = 1024;
    constexpr uint32_t kSha256 = 3;  // the engine's hash modes: 1 SHA-1, 2 SHA-224, 3 SHA-256, ...
    constexpr uint32_t kPss = 1;     // the engine's schemes: 0 PKCS #1 v1.5, 1 PSS
    constexpr uint16_t kSalt = 32;
    // 0x010001 is 65536 + 1 = 65537; the bytes read the same from either end.
    const uint8_t exponent[3] = {1, 0, 1};
    VANT_RSA_PrivKey_t priv;
    VANT_RSA_PubKey_t pub;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t made = VANT_RSA_KG_GenerateKeyPair(exponent, sizeof(exponent), kBits, &priv, &pub);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!Check(made == 0, "VANT_RSA_KG_GenerateKeyPair: the engine made a %u-bit key pair, exponent 65537 (%.0f ms)",
               kBits, ms)) {
        return;
    }
    // Both buffers have the modulus's length, 1024 / 8 = 128 bytes. The size variables start as
    // the room available and are read back as the lengths in use.
    Bytes n(kBits / 8), e(kBits / 8);
    uint16_t nSize = static_cast<uint16_t>(n.size()), eSize = static_cast<uint16_t>(e.size());
    if (!Check(VANT_RSA_Get_PubKey(&pub, n.data(), &nSize, e.data(), &eSize) == 0,
               "VANT_RSA_Get_PubKey hands out the modulus and exponent")) {
        return;
    }
    // Cutting to the returned lengths matters for the exponent above all: every unused zero byte
    // left behind 01 00 01 would multiply the number OpenSSL reads by 256.
    n.resize(nSize);
    e.resize(eSize);
    std::printf("  modulus %s...%s (%u bytes), exponent %s\n", Hex(Bytes(n.begin(), n.begin() + 8)).c_str(),
                Hex(Bytes(n.end() - 4, n.end())).c_str(), nSize, Hex(e).c_str());

    const std::string message = "signed inside the security engine";
    Bytes signature(VANT_RSA_MAX_STRING);
    uint16_t size = static_cast<uint16_t>(signature.size());
    const uint32_t signedRc =
        _KVQ_RSA_Sign(nullptr, &priv, kSha256, kPss, kSalt, reinterpret_cast<const uint8_t*>(message.data()),
                      static_cast<uint32_t>(message.size()), signature.data(), &size, 0);
    // A failed call leaves an empty signature, so no leftover buffer contents are shown or
    // verified.
    signature.resize(signedRc == 0 ? size : 0);
    std::printf("  message \"%s\"\n", message.c_str());
    // The message arguments are evaluated even when the check fails, so the prefix is limited to
    // the bytes present: 8 of 128 after success, none after failure.
    if (!Check(signedRc == 0 && size == kBits / 8,
               "_KVQ_RSA_Sign, PSS with SHA-256 and a %u-byte salt: a %u-byte signature %s...", kSalt, size,
               Hex(Bytes(signature.begin(), signature.begin() + (signature.size() < 8 ? signature.size() : 8)))
                   .c_str())) {
        return;
    }
    PkeyPtr key = OpenSslPublicKey(n, e);
    Check(key && OpenSslVerifies(key.get(), kSalt, message, signature),
          "OpenSSL, on its own with that public key, verifies the signature");
    // Testing `key` first keeps a missing key from passing as a rejection, since the verification
    // result is negated here.
    Check(key && !OpenSslVerifies(key.get(), kSalt, message + ".", signature),
          "OpenSSL rejects it for a message one byte longer");
    // Hash, scheme and salt length have to match those given to _KVQ_RSA_Sign.
    Check(_KVQ_RSA_Verify(nullptr, &pub, kSha256, kPss, kSalt, reinterpret_cast<const uint8_t*>(message.data()),
                          static_cast<uint32_t>(message.size()), signature.data(), 0) == 0,
          "_KVQ_RSA_Verify in the engine agrees (0: valid)");
}

}  // namespace

int main() {
    // The runner says when it runs this 32-bit program under an emulator (DEMO_EMULATOR).
    const char* emulator = std::getenv("DEMO_EMULATOR");
    // An unset and an empty DEMO_EMULATOR both give "(32-bit)"; any other value is added after ",
    // under ".
    const std::string what = std::string("the security engine's client library (32-bit") +
                             (emulator && *emulator ? std::string(", under ") + emulator : std::string()) + ")";
    demo::Heading("libsecengine", what.c_str());
    // The engine is opened before anything else is asked of it. The version is fetched before the
    // result is checked because the same line prints both.
    const uint32_t opened = KVQ_SxlibInit();
    uint32_t major = 0, minor = 0;
    KvqDI_GetAbiVersion(&major, &minor);
    if (!Check(opened == 0, "KVQ_SxlibInit opens the engine's queues; interface version %u.%u", major, minor)) {
        return demo::Finish("libsecengine");
    }
    ShowCcm();
    ShowRsaPss();
    // Closing comes before Finish so that a failure here still counts in the last line and the
    // exit status. It is reached even when a step in the two parts above has failed.
    Check(KVQ_SxlibFini() == 0, "KVQ_SxlibFini closes the engine");
    return demo::Finish("libsecengine");
}
