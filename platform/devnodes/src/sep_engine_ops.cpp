/*
 * The simulated engine's running operations. Digests, HMAC and CMAC stream through OpenSSL;
 * the AES modes, CBC-MAC, XCBC-MAC and AES-CCM are chained here over OpenSSL's AES block
 * function, because their running state (chaining value, counter, tweak, CBC-MAC of CCM) must
 * be readable and settable between requests and CCM must stream its text.
 */
#include "sep_engine_ops.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <vector>

#include "sep_engine_internal.h"

namespace sepq {
namespace engine {
namespace {

// One AES key, both directions, one 16-byte block at a time.
class AesBlock {
public:
    // Both frees accept null, so an object whose init failed halfway, or was never run, is
    // released the same way.
    ~AesBlock()
    {
        EVP_CIPHER_CTX_free(enc_);
        EVP_CIPHER_CTX_free(dec_);
    }
    bool init(const uint8_t *key, uint32_t keySize)
    {
        // A key size other than 16, 24 or 32 leaves c null. The return expression tests c before
        // either EVP init call runs, so the key is not read for a bad size.
        const EVP_CIPHER *c = keySize == 16 ? EVP_aes_128_ecb()
                              : keySize == 24 ? EVP_aes_192_ecb()
                              : keySize == 32 ? EVP_aes_256_ecb()
                                              : nullptr;
        enc_ = EVP_CIPHER_CTX_new();
        dec_ = EVP_CIPHER_CTX_new();
        // Padding has to be off for decryption above all: with it on, OpenSSL holds back the last
        // decrypted block until a final call, and run makes no final call. With it off, 16 bytes
        // in give 16 bytes out at once.
        return c != nullptr && enc_ != nullptr && dec_ != nullptr &&
               EVP_EncryptInit_ex(enc_, c, nullptr, key, nullptr) == 1 &&
               EVP_DecryptInit_ex(dec_, c, nullptr, key, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(enc_, 0) == 1 && EVP_CIPHER_CTX_set_padding(dec_, 0) == 1;
    }
    void encrypt(const uint8_t in[16], uint8_t out[16]) const { run(enc_, in, out); }
    void decrypt(const uint8_t in[16], uint8_t out[16]) const { run(dec_, in, out); }

private:
    static void run(EVP_CIPHER_CTX *ctx, const uint8_t in[16], uint8_t out[16])
    {
        // The result goes through tmp so that in and out may be the same or overlapping buffers,
        // as in CbcMacState, which encrypts x_ onto itself.
        uint8_t tmp[16];
        int n = 0;
        EVP_CipherUpdate(ctx, tmp, &n, in, 16);
        std::memcpy(out, tmp, 16);
    }
    EVP_CIPHER_CTX *enc_ = nullptr;
    EVP_CIPHER_CTX *dec_ = nullptr;
};

// Works byte by byte from equal positions, so dst may be the same buffer as a or b; the chaining
// code relies on this.
void Xor16(uint8_t *dst, const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 16; i++)
        dst[i] = a[i] ^ b[i];
}

// Big-endian increment of the whole counter block.
void Increment(uint8_t counter[16], int from = 15, int to = 0)
{
    for (int i = from; i >= to; i--)
        if (++counter[i] != 0)
            break;
}

// Running CBC-MAC over bytes that may arrive in any split.
class CbcMacState {
public:
    void reset(const uint8_t iv[16])
    {
        std::memcpy(x_, iv, 16);
        fill_ = 0;
    }
    void absorb(const AesBlock &aes, const uint8_t *data, uint32_t size)
    {
        for (uint32_t i = 0; i < size; i++) {
            buf_[fill_++] = data[i];
            if (fill_ == 16) {
                Xor16(x_, x_, buf_);
                aes.encrypt(x_, x_);
                fill_ = 0;
            }
        }
    }
    // Zero-pads a partial block (CCM's padding).
    void pad(const AesBlock &aes)
    {
        // Already on a block boundary, including when nothing was absorbed: padding here would add
        // a whole zero block and change the MAC.
        if (fill_ == 0)
            return;
        std::memset(buf_ + fill_, 0, 16 - fill_);
        // The tail is already zero, so feeding the last zero byte again through absorb completes
        // the block and reuses its encrypt step. With 5 bytes buffered, bytes 5..15 are cleared,
        // fill_ jumps to 15 and absorb brings it to 16.
        fill_ = 15;
        absorb(aes, buf_ + 15, 1);
    }
    const uint8_t *value() const { return x_; }
    uint8_t *value() { return x_; }

private:
    uint8_t x_[16] = {};
    uint8_t buf_[16] = {};
    uint32_t fill_ = 0;
};

// Runs the four AES modes selected by type_, keeping the position in the stream in iv_, tweak_,
// stream_ and used_. Splitting the input over several updates gives the same output as one call,
// as long as the sizes pass checkSize.
class AesCipherOp : public EngineOp {
public:
    AesCipherOp(uint32_t type, bool decrypt) : type_(type), decrypt_(decrypt) {}
    bool init(const uint8_t *key, uint32_t keySize, const uint8_t iv[16])
    {
        if (type_ == 5) {
            // Two keys: data key, then tweak key; equal halves are refused, as by OpenSSL's
            // one-shot XTS.
            if ((keySize != 32 && keySize != 64) || std::memcmp(key, key + keySize / 2, keySize / 2) == 0 ||
                !aes_.init(key, keySize / 2) ||
                !tweakAes_.init(key + keySize / 2, keySize / 2))
                return false;
        } else if (!aes_.init(key, keySize)) {
            return false;
        }
        // Must follow the key setup: for XTS, setIv encrypts the tweak value with tweakAes_
        // straight away.
        setIv(iv);
        return true;
    }
    Kind kind() const override { return kCipher; }

    uint32_t checkSize(uint32_t size, bool last) const override
    {
        // CTR takes any size and the other modes take whole blocks, with zero bytes allowed. The
        // exception is the last XTS request, which may end in a partial block if a whole one
        // precedes it: 20 bytes pass there, 8 bytes do not, and 20 bytes in an ordinary update are
        // refused.
        if (type_ == 4 || size % 16 == 0)
            return 0;
        return last && type_ == 5 && size > 16 ? 0 : kReasonBadDataSize;
    }

    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *out) override
    {
        if (blockType != 1)
            return kReasonBadMode;
        // Checked as a non-final request, so process sees only whole blocks for ECB, CBC and XTS
        // and can step by 16 without a tail case.
        if (uint32_t reason = checkSize(size, false))
            return reason;
        process(in, size, out);
        return 0;
    }

    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t *, uint32_t *resultSize) override
    {
        *resultSize = 0;
        if (uint32_t reason = checkSize(size, true))
            return reason;
        if (type_ == 5 && size % 16 != 0) {
            // Holds back the last whole block together with the partial one, since stealing needs
            // both. For 40 bytes, whole is (2 - 1) * 16 = 16 and the remaining 24 go to
            // stealCiphertext; for 20 bytes whole is 0 and all of them go there.
            uint32_t whole = (size / 16 - 1) * 16;
            process(in, whole, out);
            stealCiphertext(in + whole, size - whole, out + whole);
            return 0;
        }
        // The size has passed as final and is not a partial XTS length, so it also passes the
        // stricter check inside update.
        return update(1, in, size, out);
    }

    bool setIv(const uint8_t *iv) override
    {
        if (type_ == 2)
            return false;
        std::memcpy(iv_, iv, 16);
        // Marks the key stream as used up, so the next byte is encrypted under the new counter
        // rather than with what was left of the old block.
        if (type_ == 4)
            used_ = 16;
        // XTS does not use the tweak value directly: it is encrypted with the second key, and that
        // result is what xtsBlock applies and advances.
        if (type_ == 5)
            tweakAes_.encrypt(iv_, tweak_);
        return true;
    }

    bool getIv(uint8_t *iv) const override
    {
        if (type_ == 2)
            return false;
        // For CTR this is the counter of the next key-stream block, because process increments iv_
        // as soon as it has generated a block. After 5 bytes from counter n it reads n + 1,
        // although 11 bytes of block n are still unused in stream_.
        std::memcpy(iv, iv_, 16);
        return true;
    }

private:
    void process(const uint8_t *in, uint32_t size, uint8_t *out)
    {
        uint8_t block[16];
        for (uint32_t at = 0; type_ != 4 && at < size; at += 16) {
            // The input block is copied first because out may be the same memory as in. CBC
            // decryption needs the ciphertext afterwards as the next chaining value, when out + at
            // may already have overwritten it.
            std::memcpy(block, in + at, 16);
            switch (type_) {
            case 2:
                decrypt_ ? aes_.decrypt(block, out + at) : aes_.encrypt(block, out + at);
                break;
            case 3:
                if (decrypt_) {
                    aes_.decrypt(block, out + at);
                    Xor16(out + at, out + at, iv_);
                    std::memcpy(iv_, block, 16);
                } else {
                    // The chaining value is mixed in before encryption, and the ciphertext just
                    // produced becomes the next one; decryption mirrors this with the ciphertext
                    // it read.
                    Xor16(block, block, iv_);
                    aes_.encrypt(block, out + at);
                    std::memcpy(iv_, out + at, 16);
                }
                break;
            case 5:
                xtsBlock(block, out + at);
                break;
            }
        }
        if (type_ == 4) {
            for (uint32_t i = 0; i < size; i++) {
                // A new key-stream block is made only when a byte needs it, so used_ carries a
                // partly used block into the next request. Requests of 5 and 11 bytes together use
                // exactly one block.
                if (used_ == 16) {
                    aes_.encrypt(iv_, stream_);
                    Increment(iv_);
                    used_ = 0;
                }
                out[i] = in[i] ^ stream_[used_++];
            }
        }
    }

    // One XTS block under the current tweak, which then moves on.
    void xtsBlock(const uint8_t in[16], uint8_t out[16])
    {
        uint8_t t[16];
        Xor16(t, in, tweak_);
        decrypt_ ? aes_.decrypt(t, t) : aes_.encrypt(t, t);
        Xor16(out, t, tweak_);
        nextTweak(tweak_);
    }

    // Doubles the tweak as a 128-bit number whose byte 0 is the least significant. Each byte's top
    // bit moves into the next byte: 80 00 ... becomes 00 01 .... A bit shifted out of byte 15 is
    // folded back by XORing 0x87 into byte 0, so 00 ... 80 becomes 87 00 ....
    static void nextTweak(uint8_t t[16])
    {
        uint8_t carry = 0;
        for (int i = 0; i < 16; i++) {
            uint8_t next = static_cast<uint8_t>(t[i] >> 7);
            t[i] = static_cast<uint8_t>((t[i] << 1) | carry);
            carry = next;
        }
        if (carry)
            t[0] ^= 0x87;
    }

    // The last whole block and a partial one (16 < size < 32) by ciphertext stealing.
    void stealCiphertext(const uint8_t *in, uint32_t size, uint8_t *out)
    {
        // r is the length of the partial block, 1..15. For size 20 it is 4: the second input block
        // is made of the 4 trailing input bytes and the last 12 bytes of first.
        uint32_t r = size - 16;
        uint8_t first[16], second[16], block[16];
        uint8_t tweakM1[16], tweakM[16];
        std::memcpy(tweakM1, tweak_, 16);
        std::memcpy(tweakM, tweak_, 16);
        // On entry tweak_ belongs to the last whole block, and tweakM is the one after it. Both
        // are needed up front because decryption uses them in reverse order.
        nextTweak(tweakM);
        // Encryption uses the earlier tweak first; decryption the later one.
        std::memcpy(tweak_, decrypt_ ? tweakM : tweakM1, 16);
        xtsBlock(in, first);
        std::memcpy(block, in + 16, r);
        // The tail of the first result fills up the partial block. It is not stored on its own:
        // the other direction gets it back by processing the full block first.
        std::memcpy(block + r, first + r, 16 - r);
        std::memcpy(tweak_, decrypt_ ? tweakM1 : tweakM, 16);
        xtsBlock(block, second);
        // The two results are swapped: the block processed second is written whole, and the first
        // is cut to r bytes behind it. Output is written only now, after all input has been read,
        // so in and out may be the same buffer.
        std::memcpy(out, second, 16);
        std::memcpy(out + 16, first, r);
    }

    uint32_t type_;
    bool decrypt_;
    AesBlock aes_, tweakAes_;
    uint8_t iv_[16] = {};      // CBC chaining value, CTR counter, XTS tweak value
    uint8_t tweak_[16] = {};   // XTS: the encrypted tweak of the current block
    uint8_t stream_[16] = {};
    // Starts at 16, meaning no key stream is ready, so the first byte generates a block.
    uint32_t used_ = 16;       // CTR: key-stream bytes already used
};

// Unlike the AES modes, the chaining value stays inside the OpenSSL context. setIv and getIv are
// not overridden, so both answer false here.
class DesOp : public EngineOp {
public:
    uint32_t checkSize(uint32_t size, bool) const override { return size % 8 != 0 ? kReasonBadDataSize : 0; }
    ~DesOp() override { EVP_CIPHER_CTX_free(ctx_); }
    bool init(const CipherSetup &c)
    {
        ctx_ = EVP_CIPHER_CTX_new();
        // Padding is off, so whole 8-byte blocks come out in the call that took them in and finish
        // needs no final OpenSSL call.
        return ctx_ != nullptr && EVP_CipherInit_ex(ctx_, c.cipher, nullptr, c.key, c.iv, c.decrypt ? 0 : 1) == 1 &&
               EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    }
    Kind kind() const override { return kCipher; }
    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *out) override
    {
        if (blockType != 1)
            return kReasonBadMode;
        if (uint32_t reason = checkSize(size, false))
            return reason;
        // An empty request is a success that leaves the context untouched; finish often has no
        // data left to add.
        if (size == 0)
            return 0;
        int n = 0;
        // OpenSSL may be given room for one block more than the input, hence the 8 extra bytes.
        // Writing to tmp first also lets out overlap in, and leaves out unchanged if the call
        // fails.
        std::vector<uint8_t> tmp(size + 8);
        if (EVP_CipherUpdate(ctx_, tmp.data(), &n, in, static_cast<int>(size)) != 1)
            return kReasonBadDataSize;
        std::memcpy(out, tmp.data(), size);
        return 0;
    }
    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t *, uint32_t *resultSize) override
    {
        *resultSize = 0;
        // The last data is treated like any other: there is no padding to add, and the context is
        // freed with the object.
        return update(1, in, size, out);
    }

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
};

class HashOp : public EngineOp {
public:
    ~HashOp() override { EVP_MD_CTX_free(ctx_); }
    bool init(const EVP_MD *md)
    {
        ctx_ = EVP_MD_CTX_new();
        return ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
    }
    Kind kind() const override { return kDigest; }
    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *) override
    {
        if (blockType != 1)
            return kReasonBadMode;
        EVP_DigestUpdate(ctx_, in, size);
        return 0;
    }
    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t result[64], uint32_t *resultSize) override
    {
        // The last data joins the running digest before it is closed. EVP_DigestFinal_ex ends the
        // context's calculation, so no update may follow finish on this object.
        update(1, in, size, out);
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, result, &n);
        *resultSize = n;
        return 0;
    }

private:
    EVP_MD_CTX *ctx_ = nullptr;
};

// HMAC and CMAC through OpenSSL's MAC interface.
class EvpMacOp : public EngineOp {
public:
    ~EvpMacOp() override
    {
        // Both pointers may be null here, when the fetch or the context creation in init failed.
        EVP_MAC_CTX_free(ctx_);
        EVP_MAC_free(mac_);
    }
    bool init(const char *algorithm, const char *paramName, const char *paramValue, const uint8_t *key,
              uint32_t keySize)
    {
        mac_ = EVP_MAC_fetch(nullptr, algorithm, nullptr);
        ctx_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
        // The one parameter names the digest for HMAC or the cipher for CMAC. Length 0 makes
        // OpenSSL take the string's own length, and the const_cast is needed only because the
        // constructor takes a non-const pointer.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(paramName, const_cast<char *>(paramValue), 0),
            OSSL_PARAM_construct_end(),
        };
        return ctx_ != nullptr && EVP_MAC_init(ctx_, key, keySize, params) == 1;
    }
    Kind kind() const override { return kDigest; }
    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *) override
    {
        if (blockType != 1)
            return kReasonBadMode;
        EVP_MAC_update(ctx_, in, size);
        return 0;
    }
    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t result[64], uint32_t *resultSize) override
    {
        update(1, in, size, out);
        size_t n = 0;
        // 64 is the capacity of result as the interface declares it; n receives the length
        // actually written, such as 32 for HMAC with SHA-256.
        EVP_MAC_final(ctx_, result, &n, 64);
        *resultSize = static_cast<uint32_t>(n);
        return 0;
    }

private:
    EVP_MAC *mac_ = nullptr;
    EVP_MAC_CTX *ctx_ = nullptr;
};

// AES CBC-MAC (whole blocks, at least one) and XCBC-MAC (any size, the last block held back
// until the final request decides its whitening).
class AesMacOp : public EngineOp {
public:
    explicit AesMacOp(bool xcbc) : xcbc_(xcbc) {}
    uint32_t checkSize(uint32_t size, bool last) const override
    {
        // XCBC-MAC pads for itself, so every size is accepted. CBC-MAC needs whole blocks, and its
        // final request is refused when neither earlier updates nor this one brought any data.
        if (xcbc_)
            return 0;
        return size % 16 != 0 || (last && total_ + size == 0) ? kReasonBadDataSize : 0;
    }
    bool init(const uint8_t *key, uint32_t keySize, const uint8_t iv[16])
    {
        if (!xcbc_) {
            mac_.reset(iv);
            return aes_.init(key, keySize);
        }
        AesBlock base;
        if (keySize != 16 || !base.init(key, 16))
            return false;
        uint8_t k1[16];
        uint8_t c[16];
        // The three subkeys are the caller's key applied to blocks filled with 01, 02 and 03. The
        // first becomes the key of aes_, which does the chaining; the other two are kept in
        // derived_ for whitening the last block. The iv argument is not used in this mode.
        for (int i = 0; i < 3; i++) {
            std::memset(c, i + 1, 16);
            base.encrypt(c, i == 0 ? k1 : derived_[i - 1]);
        }
        static const uint8_t kZero[16] = {};
        mac_.reset(kZero);
        bool ok = aes_.init(k1, 16);
        OPENSSL_cleanse(k1, sizeof(k1));
        return ok;
    }
    Kind kind() const override { return kDigest; }
    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *) override
    {
        if (blockType != 1)
            return kReasonBadMode;
        if (!xcbc_) {
            if (uint32_t reason = checkSize(size, false))
                return reason;
            mac_.absorb(aes_, in, size);
            total_ += size;
            return 0;
        }
        for (uint32_t i = 0; i < size; i++) {
            // A full block is absorbed only when another byte proves it is not the last. After 32
            // bytes the first 16 are in mac_ and the other 16 are still held, because finish must
            // whiten them before they are encrypted.
            if (held_ == 16) {
                mac_.absorb(aes_, last_, 16);
                held_ = 0;
            }
            last_[held_++] = in[i];
        }
        return 0;
    }
    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t result[64], uint32_t *resultSize) override
    {
        if (uint32_t reason = checkSize(size, true))
            return reason;
        update(1, in, size, out);
        if (xcbc_) {
            const uint8_t *whiten = derived_[0];
            // A full held block is whitened with K2. A short one, including an empty message, gets
            // 0x80 and zeros and is whitened with K3, so 4 held bytes become those 4, 0x80 and 11
            // zeros. The different keys keep a padded message apart from a full one that ends in
            // the same bytes.
            if (held_ < 16) {
                std::memset(last_ + held_, 0, 16 - held_);
                last_[held_] = 0x80;
                whiten = derived_[1];
            }
            Xor16(last_, last_, whiten);
            mac_.absorb(aes_, last_, 16);
        }
        std::memcpy(result, mac_.value(), 16);
        *resultSize = 16;
        return 0;
    }
    bool setIv(const uint8_t *iv) override
    {
        if (xcbc_)
            return false;
        // Replacing the chaining value alone is enough: CBC-MAC takes whole blocks only, so mac_
        // holds no buffered bytes between requests.
        std::memcpy(mac_.value(), iv, 16);
        return true;
    }
    bool getIv(uint8_t *iv) const override
    {
        if (xcbc_)
            return false;
        std::memcpy(iv, mac_.value(), 16);
        return true;
    }

private:
    bool xcbc_;
    AesBlock aes_;
    CbcMacState mac_;
    uint32_t total_ = 0;
    uint8_t derived_[2][16] = {};   // XCBC K2, K3
    uint8_t last_[16] = {};
    uint32_t held_ = 0;
};

// Runs CBC-MAC over the plaintext and counter mode over the text side by side. The sizes are fixed
// at init because they are part of the first MAC block, so updates must deliver exactly the
// announced associated data, then the text, and finish the rest.
class CcmOp : public EngineOp {
public:
    explicit CcmOp(const CcmParams &p) : p_(p) {}
    bool init()
    {
        if (!aes_.init(p_.key, p_.keySize))
            return false;
        // l is the width of the length field, which shares 15 bytes with the nonce: a 13-byte
        // nonce leaves 2, a 7-byte one leaves 8. NewCcmOp has checked the range, so the
        // subtraction cannot wrap and the copies stay inside the block.
        uint32_t l = 15 - p_.nonceSize;
        uint8_t b0[16] = {};
        // Packs the associated data flag, the tag size and l into one byte. With associated data,
        // a 16-byte tag and a 13-byte nonce this is 0x40 | (7 << 3) | 1 = 0x79.
        b0[0] = static_cast<uint8_t>((p_.adataSize > 0 ? 0x40 : 0) | (((p_.tagSize - 2) / 2) << 3) | (l - 1));
        std::memcpy(b0 + 1, p_.nonce, p_.nonceSize);
        // The text size is written big-endian at the end of the block. It has at most four bytes,
        // so for l above 4 the higher ones stay zero.
        for (uint32_t i = 0; i < l && i < 4; i++)
            b0[15 - i] = static_cast<uint8_t>(p_.textSize >> (8 * i));
        static const uint8_t kZero[16] = {};
        mac_.reset(kZero);
        mac_.absorb(aes_, b0, 16);
        if (p_.adataSize > 0) {
            uint8_t len[6];
            uint32_t n = 0;
            // The associated data is preceded by its size, in two bytes below 0xFF00 and otherwise
            // as FF FE and four bytes. 20 gives 00 14; 0xFF00 gives FF FE 00 00 FF 00. The prefix
            // shares its block with the first data bytes, so no padding follows it here.
            if (p_.adataSize < 0xFF00) {
                len[n++] = static_cast<uint8_t>(p_.adataSize >> 8);
            } else {
                len[n++] = 0xFF;
                len[n++] = 0xFE;
                len[n++] = static_cast<uint8_t>(p_.adataSize >> 24);
                len[n++] = static_cast<uint8_t>(p_.adataSize >> 16);
                len[n++] = static_cast<uint8_t>(p_.adataSize >> 8);
            }
            len[n++] = static_cast<uint8_t>(p_.adataSize);
            mac_.absorb(aes_, len, n);
        }
        counter_[0] = static_cast<uint8_t>(l - 1);
        std::memcpy(counter_ + 1, p_.nonce, p_.nonceSize);
        // Counter value 0 is reserved for masking the tag. The increment that follows makes the
        // text start at counter 1, so the two never share key stream.
        aes_.encrypt(counter_, s0_);
        Increment(counter_, 15, 16 - static_cast<int>(l));
        return true;
    }
    Kind kind() const override { return kAuthEnc; }
    uint32_t outputSize(uint32_t size, bool last) const override
    {
        // The final input of a decryption carries the tag after the text, and only the text is
        // written: 48 bytes with a 16-byte tag give 32. Input shorter than the tag answers 0
        // instead of wrapping.
        return last && p_.decrypt ? (size >= p_.tagSize ? size - p_.tagSize : 0) : size;
    }

    uint32_t update(uint32_t blockType, const uint8_t *in, uint32_t size, uint8_t *out) override
    {
        if (blockType == 2) {
            // Associated data must come before any text, as the MAC runs over them in that order.
            // adataDone_ never exceeds adataSize, so the subtraction gives the room left and
            // avoids the overflow that adding size could cause.
            if (textDone_ != 0 || size > p_.adataSize - adataDone_)
                return kReasonBadDataSize;
            mac_.absorb(aes_, in, size);
            adataDone_ += size;
            // The padding belongs after the last associated byte only, not after each request, so
            // that the split into requests does not change the MAC.
            if (adataDone_ == p_.adataSize)
                mac_.pad(aes_);
            return 0;
        }
        if (blockType != 1)
            return kReasonBadMode;
        if (adataDone_ != p_.adataSize || size > p_.textSize - textDone_)
            return kReasonBadDataSize;
        text(in, size, out);
        return 0;
    }

    uint32_t finish(const uint8_t *in, uint32_t size, uint8_t *out, uint8_t result[64], uint32_t *resultSize) override
    {
        *resultSize = 0;
        uint32_t textLeft = p_.textSize - textDone_;
        uint32_t expected = textLeft + (p_.decrypt ? p_.tagSize : 0);
        // Everything announced must have arrived: a missing piece of associated data or a final
        // request of any other size is refused before state changes. With 10 bytes of text left
        // and an 8-byte tag, encryption expects 10 bytes and decryption 18.
        if (adataDone_ != p_.adataSize || size != expected)
            return kReasonBadDataSize;
        text(in, textLeft, out);
        mac_.pad(aes_);
        uint8_t tag[16];
        // The tag is the MAC masked with the block made from counter 0. Only its first tagSize
        // bytes are returned or compared.
        Xor16(tag, mac_.value(), s0_);
        if (!p_.decrypt) {
            std::memcpy(result, tag, p_.tagSize);
            *resultSize = p_.tagSize;
            return 0;
        }
        // CRYPTO_memcmp takes the same time wherever the first difference lies, so the duration
        // does not tell how much of a tag was right.
        if (CRYPTO_memcmp(tag, in + textLeft, p_.tagSize) != 0) {
            for (Pending &pending : pending_)
                OPENSSL_cleanse(pending.plain.data(), pending.plain.size());
            pending_.clear();
            return kEngineCodeTagMismatch;
        }
        // The tag has matched, so the plaintext of all requests is now copied to the places their
        // callers gave, in order of arrival.
        for (const Pending &pending : pending_)
            std::memcpy(pending.out, pending.plain.data(), pending.plain.size());
        pending_.clear();
        return 0;
    }

private:
    struct Pending {
        // The output address of the request that brought this text. It is written only in finish,
        // so it must stay valid until then.
        uint8_t *out;
        std::vector<uint8_t> plain;
    };

    // Encryption writes at once; decryption keeps the plaintext until the tag has matched.
    void text(const uint8_t *in, uint32_t size, uint8_t *out)
    {
        std::vector<uint8_t> result(size);
        for (uint32_t i = 0; i < size; i++) {
            // As in CTR mode, a partly used block carries over between requests. The increment
            // covers only the bytes behind the nonce, the same range as in init.
            if (used_ == 16) {
                aes_.encrypt(counter_, stream_);
                Increment(counter_, 15, 1 + static_cast<int>(p_.nonceSize));
                used_ = 0;
            }
            result[i] = in[i] ^ stream_[used_++];
        }
        // The MAC covers the plaintext in both directions: the input when encrypting, the fresh
        // result when decrypting. It is computed before out is written, so encrypting in place
        // does not disturb it.
        mac_.absorb(aes_, p_.decrypt ? result.data() : in, size);
        textDone_ += size;
        if (size == 0)
            return;
        if (p_.decrypt)
            pending_.push_back(Pending{out, std::move(result)});
        else
            std::memcpy(out, result.data(), size);
    }

    // The key and nonce pointers in this copy are read only by init. The sizes and the direction
    // are used until the end.
    CcmParams p_;
    AesBlock aes_;
    CbcMacState mac_;
    uint8_t counter_[16] = {};
    uint8_t s0_[16] = {};
    uint8_t stream_[16] = {};
    uint32_t used_ = 16;
    uint32_t adataDone_ = 0;
    uint32_t textDone_ = 0;
    std::vector<Pending> pending_;
};

} // namespace

std::unique_ptr<EngineOp> NewCipherOp(uint32_t type, bool decrypt, const uint8_t *key, uint32_t keySize,
                                      const uint8_t iv[16], uint32_t *reason)
{
    *reason = kReasonBadKeySize;
    if (type >= 2 && type <= 5) {
        auto op = std::make_unique<AesCipherOp>(type, decrypt);
        // Any failure of init is reported as a bad key size, including an XTS key with two equal
        // halves.
        if (!op->init(key, keySize, iv))
            return nullptr;
        *reason = 0;
        return op;
    }
    *reason = kReasonBadMode;
    return nullptr;
}

std::unique_ptr<EngineOp> NewDesOp(const CipherSetup &setup, uint32_t *reason)
{
    auto op = std::make_unique<DesOp>();
    *reason = op->init(setup) ? 0 : kReasonBadKeySize;
    // The operation is handed over only on success; otherwise op still owns it and destroys it on
    // return.
    return *reason == 0 ? std::move(op) : nullptr;
}

std::unique_ptr<EngineOp> NewHashOp(uint32_t hashType, uint32_t *reason)
{
    const EVP_MD *md = DigestOf(hashType);
    auto op = std::make_unique<HashOp>();
    // DigestOf answers null for a type it does not know, which must be caught before init hands
    // the digest to OpenSSL.
    if (md == nullptr || !op->init(md)) {
        *reason = kReasonBadMode;
        return nullptr;
    }
    *reason = 0;
    return op;
}

std::unique_ptr<EngineOp> NewMacOp(uint32_t macType, const uint8_t *key, uint32_t keySize, uint32_t hashType,
                                   const uint8_t iv[16], uint32_t *reason)
{
    *reason = kReasonBadKeySize;
    switch (macType) {
    case 1: {
        const EVP_MD *md = DigestOf(hashType);
        if (md == nullptr) {
            *reason = kReasonBadMode;
            return nullptr;
        }
        // HMAC keys are limited to 1..128 bytes; the refusal uses the bad key size reason set at
        // the top.
        if (keySize == 0 || keySize > 128)
            return nullptr;
        auto op = std::make_unique<EvpMacOp>();
        if (!op->init("HMAC", OSSL_MAC_PARAM_DIGEST, EVP_MD_get0_name(md), key, keySize))
            return nullptr;
        *reason = 0;
        return op;
    }
    case 2:
    case 4: {
        // Both modes share one class. The key size is checked by its init: 16, 24 or 32 bytes for
        // CBC-MAC, 16 only for XCBC-MAC.
        auto op = std::make_unique<AesMacOp>(macType == 4);
        if (!op->init(key, keySize, iv))
            return nullptr;
        *reason = 0;
        return op;
    }
    case 3: {
        // CMAC is built on the CBC cipher of the matching key length; other lengths leave the name
        // null and are refused before init.
        const char *cipher = keySize == 16 ? "AES-128-CBC" : keySize == 24 ? "AES-192-CBC" : keySize == 32 ? "AES-256-CBC" : nullptr;
        auto op = std::make_unique<EvpMacOp>();
        if (cipher == nullptr || !op->init("CMAC", OSSL_MAC_PARAM_CIPHER, cipher, key, keySize))
            return nullptr;
        *reason = 0;
        return op;
    }
    default:
        *reason = kReasonBadMode;
        return nullptr;
    }
}

std::unique_ptr<EngineOp> NewCcmOp(const CcmParams &p, uint32_t *reason)
{
    *reason = 0;
    // These checks must come before CcmOp::init, which computes with the sizes unchecked. The
    // first failure decides the reason. The text size must fit the length field: a 13-byte nonce
    // leaves 2 bytes, so 65535 passes and 65536 is refused. Fields of 4 bytes or more hold any
    // 32-bit size, and skipping them also avoids shifting by the full width.
    if (p.keySize != 16 && p.keySize != 24 && p.keySize != 32)
        *reason = kReasonBadKeySize;
    else if (p.nonceSize < 7 || p.nonceSize > 13 || p.tagSize < 4 || p.tagSize > 16 || p.tagSize % 2 != 0)
        *reason = kReasonBadParameter;
    else if (15 - p.nonceSize < 4 && p.textSize >> (8 * (15 - p.nonceSize)) != 0)
        *reason = kReasonBadDataSize;
    if (*reason != 0)
        return nullptr;
    auto op = std::make_unique<CcmOp>(p);
    if (!op->init()) {
        *reason = kReasonBadKeySize;
        return nullptr;
    }
    return op;
}

} // namespace engine
} // namespace sepq
