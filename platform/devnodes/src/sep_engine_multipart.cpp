/*
 * The simulated engine's multi-part, AES-CCM and combined requests. An init request starts an
 * operation (sep_engine_ops.h) and writes a handle into the engine-context bytes at the
 * record's ctx address; block, final and initial-vector requests find the operation through
 * that handle, so a caller may move the bytes between requests. The final request ends the
 * operation and clears the handle. Like the driver, the engine checks every address it is
 * given before touching it (EFAULT for an unmapped one) and refuses an engine context that is
 * not mapped or crosses a page boundary (reason 1).
 *
 * Combined requests run up to four member contexts over the same data. The mode word of a
 * node says where its data comes from: 0 unused node, 1 the request's input, 2 the output of
 * the nearest earlier cipher node (e.g. a digest of the ciphertext). Data out receives the
 * last cipher node's output; the one digest or MAC member gives the authentication result.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <vector>

#include "sep_engine.h"
#include "sep_engine_internal.h"
#include "sep_engine_ops.h"

namespace sepq {
namespace engine {
namespace {

// Page size used to test whether an engine context crosses a page boundary.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kHandleMagic = 0x43504553;   // "SEPC"
constexpr uint32_t kHandleSize = 12;            // magic, id, ~id

// One running operation. The map entry owns op, so erasing the entry destroys it; size is the
// context size given at init, which Find checks again on each lookup.
struct Context {
    std::unique_ptr<EngineOp> op;
    uint32_t size;
};

// Ids count up from 1 and are not handed out again when an operation ends, so a leftover copy of
// an ended handle does not find a newer operation.
struct Contexts {
    std::map<uint32_t, Context> byId;
    uint32_t nextId = 1;
};

// Allocated on first use and never deleted, so no destructor runs at process exit. It takes no
// lock itself and relies on the queue lock the caller holds.
Contexts &Ctx()
{
    static Contexts *contexts = new Contexts;
    return *contexts;
}

bool ContextUsable(uint32_t ctx, uint32_t size)
{
    // The size test comes first: it guarantees room for the handle and keeps size - 1 from
    // wrapping at zero. With ctx 0x1FF0, size 16 ends at 0x1FFF in the same page and passes; size
    // 17 ends at 0x2000 and is refused.
    return size >= kHandleSize && Mapped(ctx, size) && ctx / kPageSize == (ctx + size - 1) / kPageSize;
}

// The caller must have checked the mapping. The copy through memcpy lets the address have any
// alignment.
uint32_t ReadU32(uint32_t address)
{
    uint32_t v;
    std::memcpy(&v, Ptr(address), 4);
    return v;
}

void WriteU32(uint32_t address, uint32_t v)
{
    std::memcpy(Ptr(address), &v, 4);
}

// The live context whose handle the bytes at ctx hold; null when there is none.
Context *Find(uint32_t ctx, uint32_t *id = nullptr)
{
    // The mapping test must stay first, because the reads after it touch the memory. The
    // complement guards against bytes that merely resemble a handle: id 5 needs 0xFFFFFFFA in the
    // third word.
    if (!Mapped(ctx, kHandleSize) || ReadU32(ctx) != kHandleMagic || ReadU32(ctx + 8) != ~ReadU32(ctx + 4))
        return nullptr;
    auto it = Ctx().byId.find(ReadU32(ctx + 4));
    // The bytes may have moved since init, so the full context size has to fit at the new address
    // too, not just the handle.
    if (it == Ctx().byId.end() || !ContextUsable(ctx, it->second.size))
        return nullptr;
    if (id != nullptr)
        *id = it->first;
    // The pointer stays good while other contexts start or end, since map entries do not move, but
    // it dies when this entry is erased.
    return &it->second;
}

// Ends the operation and clears its handle; does nothing when ctx holds no live handle, so Start
// can call it on fresh memory.
void End(uint32_t ctx)
{
    uint32_t id = 0;
    if (Find(ctx, &id) == nullptr)
        return;
    Ctx().byId.erase(id);
    std::memset(Ptr(ctx), 0, kHandleSize);
}

// Common tail of the init requests. It takes ownership of op, so a refusal destroys the new
// operation, and it registers op only once the type, parameters and context address have passed.
int Start(const WireCommand &cmd, uint8_t *rec, uint32_t ctxSize, std::unique_ptr<EngineOp> op, uint32_t reason)
{
    uint32_t ctx = ReadField(cmd, rec, "ctx");
    // A zero context size marks an unknown type; a reason already found by the caller takes
    // precedence.
    if (ctxSize == 0 && reason == 0)
        reason = kReasonBadMode;
    if (reason != 0 || op == nullptr)
        return Refuse(cmd, rec, reason != 0 ? reason : kReasonBadKeySize);
    if (!ContextUsable(ctx, ctxSize))
        return Refuse(cmd, rec, kReasonBadContext);
    // This runs after the last refusal, so a refused init leaves a running operation alone. It
    // must also precede the handle writes, or it would end the new operation instead.
    End(ctx);   // a context started again drops what it held
    Contexts &c = Ctx();
    uint32_t id = c.nextId++;
    c.byId[id] = Context{std::move(op), ctxSize};
    // The whole context is zeroed but just its first 12 bytes are then used: the real state lives
    // in op, not in the caller's memory.
    std::memset(Ptr(ctx), 0, ctxSize);
    WriteU32(ctx, kHandleMagic);
    WriteU32(ctx + 4, id);
    WriteU32(ctx + 8, ~id);
    WriteField(cmd, rec, "err", 0);
    return 0;
}

// Equal addresses do not count as overlap, which permits in-place work. For size 0x20, 0x1000 and
// 0x1010 overlap, while 0x1000 and 0x1020 do not. Comparing before subtracting avoids unsigned
// wrap.
bool Overlap(uint32_t a, uint32_t b, uint32_t size)
{
    return (b > a && b - a < size) || (a > b && a - b < size);
}

// Checks the data addresses of a block or final request: in for inSize bytes, out for
// outSize bytes. Returns 0, EFAULT, or a refusal reason in *reason.
int CheckData(uint32_t in, uint32_t inSize, uint32_t out, uint32_t outSize, uint32_t *reason)
{
    *reason = 0;
    // Reasons are tested before mapping, so a null address gives a reason rather than EFAULT. A
    // side with size 0 is not checked at all and may be null.
    if (inSize != 0 && in == 0)
        *reason = kReasonNullData;
    else if (outSize != 0 && out == 0)
        *reason = kReasonNullOutput;
    else if (outSize != 0 && Overlap(in, out, inSize < outSize ? inSize : outSize))
        *reason = kReasonOverlap;
    else if ((inSize != 0 && !Mapped(in, inSize)) || (outSize != 0 && !Mapped(out, outSize)))
        return EFAULT;
    // Zero is also returned when *reason is set, so callers must test both.
    return 0;
}

int Succeed(const WireCommand &cmd, uint8_t *rec)
{
    WriteField(cmd, rec, "err", 0);
    return 0;
}

// Combined configuration members in node order.
struct Member {
    // Borrowed from the Context entry; invalid once End is called for ctx.
    EngineOp *op;
    uint32_t ctx;
    uint32_t mode;
};

// Resolves the four nodes to live operations, returning 0 or a reason. It changes no operation, so
// a refusal here has no effect on the members.
uint32_t ReadMembers(const WireCommand &cmd, const uint8_t *rec, std::vector<Member> *members)
{
    bool cipherBefore = false;
    int digests = 0;
    for (int i = 0; i < 4; i++) {
        std::string node = "node" + std::to_string(i);
        uint32_t ctx = ReadField(cmd, rec, node + ".ctx");
        uint32_t mode = ReadField(cmd, rec, node + ".mode");
        // A node is skipped when both words are zero; a context address with mode 0 falls through
        // and is refused as a bad mode.
        if (ctx == 0 && mode == 0)
            continue;
        // Node order matters: a cipher followed by a digest in mode 2 hashes the cipher's output,
        // while the same digest placed before the cipher is refused.
        if (mode < 1 || mode > 2 || (mode == 2 && !cipherBefore))
            return kReasonBadMode;
        Context *c = Find(ctx);
        if (c == nullptr)
            return kReasonBadContext;
        if (c->op->kind() == EngineOp::kAuthEnc)
            return kReasonBadMode;
        // Any kind left at this point counts as a digest or MAC. A second one is refused because
        // the record has room for one authentication result.
        if (c->op->kind() == EngineOp::kCipher)
            cipherBefore = true;
        else if (++digests > 1)
            return kReasonBadMode;
        members->push_back(Member{c->op.get(), ctx, mode});
    }
    return members->empty() ? kReasonBadMode : 0;
}

// Tells CombinedRun whether data out will be written and so needs checking.
bool HasCipher(const std::vector<Member> &members)
{
    for (const Member &m : members)
        if (m.op->kind() == EngineOp::kCipher)
            return true;
    return false;
}

// One pass of the data through the members; the last pass finishes each of them.
uint32_t RunMembers(const std::vector<Member> &members, const uint8_t *in, uint32_t size, uint8_t *out, bool last,
                    uint8_t result[64], uint32_t *resultSize)
{
    // All members accept the size, or none of them sees the data.
    for (const Member &m : members)
        if (uint32_t reason = m.op->checkSize(size, last))
            return reason;
    std::vector<uint8_t> input(in, in + size), chained;
    bool ciphered = false;
    *resultSize = 0;
    for (const Member &m : members) {
        // Mode 2 can rely on chained being filled, because ReadMembers demands an earlier cipher
        // node.
        const std::vector<uint8_t> &src = m.mode == 1 ? input : chained;
        std::vector<uint8_t> produced(size);
        // Takes a cipher's result size so that it cannot overwrite the size reported by the digest
        // or MAC member.
        uint32_t ignored = 0;
        uint32_t reason;
        if (m.op->kind() == EngineOp::kCipher) {
            reason = last ? m.op->finish(src.data(), size, produced.data(), result, &ignored)
                          : m.op->update(1, src.data(), size, produced.data());
            // Keeps the newest cipher output for later nodes. With cipher, cipher in mode 2,
            // digest in mode 2, the digest reads the second cipher's output, and that is also what
            // data out receives.
            chained.swap(produced);
            ciphered = true;
        } else {
            reason = last ? m.op->finish(src.data(), size, nullptr, result, resultSize)
                          : m.op->update(1, src.data(), size, nullptr);
        }
        if (reason != 0)
            return reason;
    }
    // The output is copied after every member has succeeded, so a refusal leaves data out
    // untouched. Without a cipher member, out was never checked and must not be written.
    if (ciphered && size != 0)
        std::memcpy(out, chained.data(), size);
    return 0;
}

int CombinedRun(const WireCommand &cmd, uint8_t *rec, bool last)
{
    std::vector<Member> members;
    uint32_t reason = ReadMembers(cmd, rec, &members);
    if (reason != 0)
        return Refuse(cmd, rec, reason);
    uint32_t in = ReadField(cmd, rec, "dataIn");
    uint32_t out = ReadField(cmd, rec, "dataOut");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    // An empty block is refused, but an empty final pass is valid because it still has to produce
    // the result.
    if (!last && size == 0)
        return Refuse(cmd, rec, kReasonBadDataSize);
    // With digest or MAC members alone the output size is 0, so data out may be null.
    int err = CheckData(in, size, out, HasCipher(members) ? size : 0, &reason);
    if (err != 0)
        return err;
    if (reason != 0)
        return Refuse(cmd, rec, reason);
    uint8_t result[64] = {};
    uint32_t resultSize = 0;
    static const uint8_t kEmpty = 0;
    // An empty input may carry a null address, so a dummy byte supplies a valid pointer.
    reason = RunMembers(members, size != 0 ? Ptr(in) : &kEmpty, size, Ptr(out), last, result, &resultSize);
    if (reason != 0)
        return Refuse(cmd, rec, reason);
    // Contexts end only after a successful last pass; a refused one leaves them registered. Ending
    // them destroys the operations that members points to, so nothing may use those afterwards.
    if (last) {
        WriteBytes(cmd, rec, "auth", result, resultSize);
        WriteField(cmd, rec, "authSize", resultSize);
        for (const Member &m : members)
            End(m.ctx);
    }
    return Succeed(cmd, rec);
}

} // namespace

int SymCipherInit(const WireCommand &cmd, uint8_t *rec)
{
    CipherSetup setup = ReadCipher(cmd, rec);
    uint32_t type = ReadField(cmd, rec, "sym.type");
    uint32_t reason = setup.reason;
    std::unique_ptr<EngineOp> op;
    if (reason == 0) {
        // Types from 17 up take the DES path, the rest go to NewCipherOp. When ReadCipher has
        // refused the properties, op stays null and Start reports its reason.
        op = type >= 17 ? NewDesOp(setup, &reason)
                        : NewCipherOp(type, setup.decrypt, setup.key, ReadField(cmd, rec, "sym.keySize"), setup.iv,
                                      &reason);
    }
    // Wipes the key copy on success and refusal alike. The operation must hold its own copy, since
    // setup is gone before the first block arrives.
    OPENSSL_cleanse(&setup, sizeof(setup));
    return Start(cmd, rec, EngineCtxSize(0x02, type), std::move(op), reason);
}

int MacInit(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t type = ReadField(cmd, rec, "mac.type");
    uint32_t keySize = ReadField(cmd, rec, "mac.keySize");
    std::vector<uint8_t> key = ReadBytes(cmd, rec, "mac.key");
    std::vector<uint8_t> iv = ReadBytes(cmd, rec, "mac.iv");
    // Stands when the key size exceeds the record's key field. Start refuses any nonzero reason,
    // so NewMacOp has to overwrite this value for the init to succeed.
    uint32_t reason = kReasonBadKeySize;
    std::unique_ptr<EngineOp> op;
    // Keeps NewMacOp from reading past the bytes taken from the record.
    if (keySize <= key.size())
        op = NewMacOp(type, key.data(), keySize, ReadField(cmd, rec, "mac.hashType"), iv.data(), &reason);
    OPENSSL_cleanse(key.data(), key.size());
    return Start(cmd, rec, EngineCtxSize(0x04, type), std::move(op), reason);
}

int HashInit(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t type = ReadField(cmd, rec, "hashType");
    uint32_t reason = 0;
    // An unknown type is refused through NewHashOp's reason or, failing that, through a zero
    // context size in Start.
    std::unique_ptr<EngineOp> op = NewHashOp(type, &reason);
    return Start(cmd, rec, EngineCtxSize(0x05, type), std::move(op), reason);
}

namespace {

// Authenticated-encryption properties ("ae." fields); the key and nonce stay owned by the
// caller's vectors.
uint32_t ReadCcm(const WireCommand &cmd, const uint8_t *rec, std::vector<uint8_t> *key, std::vector<uint8_t> *nonce,
                 CcmParams *p)
{
    *key = ReadBytes(cmd, rec, "ae.key");
    *nonce = ReadBytes(cmd, rec, "ae.nonce");
    uint32_t dir = ReadField(cmd, rec, "ae.dir");
    // Direction 0 encrypts and 1 decrypts; larger values are refused below, after the type, so a
    // wrong type is reported first.
    p->decrypt = dir == 1;
    p->adataSize = ReadField(cmd, rec, "ae.adataSize");
    p->textSize = ReadField(cmd, rec, "ae.textSize");
    p->key = key->data();
    p->keySize = ReadField(cmd, rec, "ae.keySize");
    p->nonce = nonce->data();
    p->nonceSize = ReadField(cmd, rec, "ae.nonceSize");
    p->tagSize = ReadField(cmd, rec, "ae.tagSize");
    if (ReadField(cmd, rec, "ae.type") != 1)
        return kReasonBadMode;
    if (dir > 1)
        return kReasonBadDirection;
    return 0;
}

} // namespace

int AuthEncInit(const WireCommand &cmd, uint8_t *rec)
{
    std::vector<uint8_t> key, nonce;
    CcmParams p{};
    uint32_t reason = ReadCcm(cmd, rec, &key, &nonce, &p);
    std::unique_ptr<EngineOp> op;
    if (reason == 0)
        op = NewCcmOp(p, &reason);
    OPENSSL_cleanse(key.data(), key.size());
    // The type is fixed at 1 because ReadCcm accepts no other.
    return Start(cmd, rec, EngineCtxSize(0x03, 1), std::move(op), reason);
}

int ProcDblk(const WireCommand &cmd, uint8_t *rec)
{
    Context *c = Find(ReadField(cmd, rec, "ctx"));
    if (c == nullptr)
        return Refuse(cmd, rec, kReasonBadContext);
    uint32_t in = ReadField(cmd, rec, "dataIn");
    uint32_t out = ReadField(cmd, rec, "dataOut");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    uint32_t blockType = ReadField(cmd, rec, "blockType");
    if (size == 0)
        return Refuse(cmd, rec, kReasonBadDataSize);
    // Output is counted for block type 1 alone, so data out may be null for other block types.
    uint32_t outSize = blockType == 1 ? c->op->outputSize(size, false) : 0;
    uint32_t reason = 0;
    int err = CheckData(in, size, out, outSize, &reason);
    if (err != 0)
        return err;
    // The operation sees the data only when the address checks gave no reason. A refusal leaves
    // the context registered.
    if (reason == 0)
        reason = c->op->update(blockType, Ptr(in), size, Ptr(out));
    return reason != 0 ? Refuse(cmd, rec, reason) : Succeed(cmd, rec);
}

int FinProc(const WireCommand &cmd, uint8_t *rec)
{
    uint32_t ctx = ReadField(cmd, rec, "ctx");
    Context *c = Find(ctx);
    if (c == nullptr)
        return Refuse(cmd, rec, kReasonBadContext);
    uint32_t in = ReadField(cmd, rec, "dataIn");
    uint32_t out = ReadField(cmd, rec, "dataOut");
    uint32_t size = ReadField(cmd, rec, "dataInSize");
    uint32_t reason = 0;
    // The operation itself says how much a final request writes, which need not equal the input
    // size.
    int err = CheckData(in, size, out, c->op->outputSize(size, true), &reason);
    if (err != 0)
        return err;
    if (reason != 0)
        return Refuse(cmd, rec, reason);
    static const uint8_t kEmpty = 0;
    uint8_t result[64] = {};
    uint32_t resultSize = 0;
    reason = c->op->finish(size != 0 ? Ptr(in) : &kEmpty, size, Ptr(out), result, &resultSize);
    // A tag mismatch is a completed request: it returns 0 with the code in the err field, and the
    // operation ends. Other refusals return through Refuse and keep the context.
    if (reason == kEngineCodeTagMismatch) {
        End(ctx);
        WriteField(cmd, rec, "err", reason);
        return 0;
    }
    if (reason != 0)
        return Refuse(cmd, rec, reason);
    // This destroys the operation c points to; the result is already in the local buffer.
    End(ctx);
    WriteBytes(cmd, rec, "result", result, resultSize);
    WriteField(cmd, rec, "resultSize", resultSize);
    return Succeed(cmd, rec);
}

// One-shot AES-CCM through OpenSSL's own CCM (independent of the streaming code above).
int SymAuthEncProc(const WireCommand &cmd, uint8_t *rec)
{
    std::vector<uint8_t> key, nonce;
    CcmParams p{};
    uint32_t reason = ReadCcm(cmd, rec, &key, &nonce, &p);
    // The operation is destroyed at once; just the reason is kept.
    if (reason == 0)
        NewCcmOp(p, &reason);   // the same parameter checks as a multi-part operation
    if (reason != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return Refuse(cmd, rec, reason);
    }
    uint32_t adata = ReadField(cmd, rec, "adata");
    uint32_t textIn = ReadField(cmd, rec, "textIn");
    uint32_t textOut = ReadField(cmd, rec, "textOut");
    // A 20-byte text with an 8-byte tag takes 28 input bytes when decrypting and 20 when
    // encrypting; the output is 20 either way.
    uint32_t inSize = p.textSize + (p.decrypt ? p.tagSize : 0);
    if (p.adataSize != 0 && adata == 0)
        reason = kReasonNullData;
    // CheckData resets the reason to 0, so it must be skipped once one is set.
    int err = reason == 0 ? CheckData(textIn, inSize, textOut, p.textSize, &reason) : 0;
    if (err == 0 && reason == 0 && p.adataSize != 0 && !Mapped(adata, p.adataSize))
        err = EFAULT;
    if (err != 0 || reason != 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return err != 0 ? err : Refuse(cmd, rec, reason);
    }

    const EVP_CIPHER *cipher = p.keySize == 16 ? EVP_aes_128_ccm() : p.keySize == 24 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
    static const uint8_t kEmpty = 0;
    const uint8_t *text = p.textSize != 0 ? Ptr(textIn) : &kEmpty;
    // A decryption's received tag follows the text in the input, also after an empty text.
    const uint8_t *received = p.decrypt ? Ptr(textIn) + p.textSize : nullptr;
    // The extra byte keeps the buffer pointer non-null for an empty text.
    std::vector<uint8_t> plain(p.textSize + 1), tag(16);
    int enc = p.decrypt ? 0 : 1, n = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // CCM needs this order: nonce and tag lengths before the key and nonce, then the total text
    // length before any associated data. The received tag goes in before decryption; when
    // encrypting, the null pointer sets the length alone.
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(p.nonceSize), nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(p.tagSize),
                                  const_cast<uint8_t *>(received)) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), enc) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(p.textSize)) == 1 &&
              (p.adataSize == 0 || EVP_CipherUpdate(ctx, nullptr, &n, Ptr(adata), static_cast<int>(p.adataSize)) == 1);
    bool verified = false;
    if (ok) {
        // CCM takes the whole text in one call. When decrypting, that call also verifies the tag,
        // so its failure means a mismatch and no final call follows; when encrypting, a failure
        // becomes EIO.
        verified = EVP_CipherUpdate(ctx, plain.data(), &n, text, static_cast<int>(p.textSize)) == 1;
        if (!p.decrypt)
            ok = verified && EVP_CipherFinal_ex(ctx, plain.data() + n, &n) == 1 &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(p.tagSize), tag.data()) == 1;
        else if (verified)
            std::memcpy(tag.data(), received, p.tagSize);
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return EIO;
    // Reached for a decryption whose tag did not match: the plaintext is wiped and textOut stays
    // untouched.
    if (!verified) {
        OPENSSL_cleanse(plain.data(), plain.size());
        WriteField(cmd, rec, "err", kEngineCodeTagMismatch);
        return 0;
    }
    // Text is released after the tag has been verified. By now the input has been fully read, so
    // textIn and textOut may be the same address.
    if (p.textSize != 0)
        std::memcpy(Ptr(textOut), plain.data(), p.textSize);
    OPENSSL_cleanse(plain.data(), plain.size());
    WriteBytes(cmd, rec, "tag", tag.data(), p.tagSize);
    return Succeed(cmd, rec);
}

// Validates the node set and stores nothing; later combined requests read the nodes from their own
// record again.
int CombinedInit(const WireCommand &cmd, uint8_t *rec)
{
    std::vector<Member> members;
    uint32_t reason = ReadMembers(cmd, rec, &members);
    return reason != 0 ? Refuse(cmd, rec, reason) : Succeed(cmd, rec);
}

int CombinedProcDblk(const WireCommand &cmd, uint8_t *rec)
{
    return CombinedRun(cmd, rec, false);
}

int CombinedFin(const WireCommand &cmd, uint8_t *rec)
{
    return CombinedRun(cmd, rec, true);
}

// Runs the same pass as CombinedFin: the members must already be started by their own init
// requests, and they end here.
int Combined(const WireCommand &cmd, uint8_t *rec)
{
    return CombinedRun(cmd, rec, true);
}

int SetIv(const WireCommand &cmd, uint8_t *rec)
{
    Context *c = Find(ReadField(cmd, rec, "ctx"));
    std::vector<uint8_t> iv = ReadBytes(cmd, rec, "iv");
    // Both a missing context and an operation that declines the vector give EINVAL, with no reason
    // written to the record.
    return c != nullptr && c->op->setIv(iv.data()) ? 0 : EINVAL;
}

int GetIv(const WireCommand &cmd, uint8_t *rec)
{
    Context *c = Find(ReadField(cmd, rec, "ctx"));
    uint8_t iv[16];
    // The order matters: the operation is asked only when a context was found, and iv is used only
    // when it was filled.
    if (c == nullptr || !c->op->getIv(iv))
        return EINVAL;
    WriteBytes(cmd, rec, "iv", iv, 16);
    return 0;
}

// Counts operations started but not yet ended by a final request, a tag mismatch or a reset.
size_t LiveContexts()
{
    return Ctx().byId.size();
}

void ResetContexts()
{
    // Replacing the table destroys the operations it owns and restarts ids at 1.
    Ctx() = Contexts{};
}

} // namespace engine
} // namespace sepq
