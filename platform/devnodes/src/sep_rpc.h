/*
 * The simulated engine's RPC service (SEP_RPC): what its agents share. sep_rpc.cpp checks each
 * request against the function table and hands a decoded call to the agent's handler; one unit
 * per agent (sep_rpc_keywrap, sep_rpc_rsa, sep_rpc_ecc, sep_rpc_rc4, sep_rpc_management,
 * sep_rpc_random, sep_rpc_kdf, sep_rpc_dh; the applet agent lives with the applet loader)
 * registers its functions with the layout of each parameter record.
 *
 * Layouts are the engine's own reading of the records, in the notation of the interface tables:
 * fields in order at their natural alignment (words on 4, halves on 2, bytes and byte strings
 * anywhere, structure blocks on words), then the result word. Each field has a name; a
 * pointer's null flag is "<name>.null", a string's or output's size "<name>.size".
 *
 * A handler answers an engine code: 0, kBadArgs (a bad key, argument or unsupported size),
 * kShortOutput (an output area or the caller's buffer too small) or kFailed. It writes outputs
 * only after every check passed, and never more than an output's size field allows.
 */
#ifndef DEVNODES_SEP_RPC_H
#define DEVNODES_SEP_RPC_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace sepq {
namespace rpc {

constexpr uint32_t kBadArgs = 4;
constexpr uint32_t kShortOutput = 5;
constexpr uint32_t kFailed = 9;

using Bytes = std::vector<uint8_t>;

enum class Width { kHalf, kWord };

// Where a named field sits in a record.
struct FieldAt {
    uint32_t offset;
    uint32_t size;     // bytes
    bool number;       // a word, half or byte (read as a number)
};

class Layout {
public:
    // The reference count word and refs reserved 16-byte slots.
    explicit Layout(uint32_t refs = 0);

    Layout &Word(const std::string &name);
    Layout &Half(const std::string &name);
    Layout &Byte(const std::string &name);
    // A word the library always sends as a constant (a buffer the engine keeps itself).
    Layout &Const(const std::string &name) { return Word(name); }
    // A number output with its null flag.
    Layout &WordOut(const std::string &name) { return Word(name).Flag(name); }
    Layout &HalfOut(const std::string &name) { return Half(name).Flag(name); }
    // [N]: a word-aligned structure block and its null flag.
    Layout &Block(const std::string &name, uint32_t n);
    // An area of n bytes and its null flag (res<=N, or a fixed output area).
    Layout &Area(const std::string &name, uint32_t n);
    // in<=N: area, null flag, size.
    Layout &In(const std::string &name, uint32_t n, Width size);
    // out<=N: size and its flag, then area and its flag; the two halves may also stand apart.
    Layout &Out(const std::string &name, uint32_t n, Width size) { return OutSize(name, size).Area(name, n); }
    Layout &OutSize(const std::string &name, Width size);

    uint32_t refs() const { return refs_; }
    // The record's size: the fields and the result word.
    uint32_t RecordSize() const;
    const FieldAt &Find(const std::string &name) const;

private:
    Layout &Add(const std::string &name, uint32_t size, uint32_t align, bool number);
    Layout &Flag(const std::string &name) { return Add(name + ".null", 1, 1, true); }

    uint32_t refs_;
    uint32_t end_ = 0;
    std::map<std::string, FieldAt> fields_;
};

// One request: its parameter record read through the function's layout, and its memory
// references.
class Call {
public:
    Call(const Layout &layout, uint8_t *record, const uint8_t *refs) : layout_(layout), p_(record), refs_(refs) {}

    uint32_t Num(const std::string &name) const;
    void SetNum(const std::string &name, uint32_t value);
    uint8_t *At(const std::string &name) { return p_ + layout_.Find(name).offset; }
    const uint8_t *At(const std::string &name) const { return p_ + layout_.Find(name).offset; }
    uint32_t AreaSize(const std::string &name) const { return layout_.Find(name).size; }
    // The caller gave the pointer this field stands for (its null flag is 0).
    bool Given(const std::string &name) const { return Num(name + ".null") == 0; }

    // An input string: false when its size exceeds its area or a size comes without the bytes.
    bool Input(const std::string &name, Bytes *bytes) const;
    // A sized output of produced bytes fits: not wanted, or the caller's size says there is room
    // (and the area holds it).
    bool OutputFits(const std::string &name, uint32_t produced) const;
    // Writes a sized output: the produced size always, the bytes when wanted. Check first.
    void Output(const std::string &name, const uint8_t *bytes, uint32_t produced);
    // Fills a fixed output area when wanted (at most the area).
    void Fill(const std::string &name, const uint8_t *bytes, uint32_t count);

    // Memory reference i: host address and size; null when it names no mapped memory.
    uint8_t *Ref(uint32_t i, uint32_t *size) const;
    // The data of memory reference 0, whose size must be the record's "size" word; an empty
    // reference gives a readable empty string.
    bool RefData(const uint8_t **data) const;
    void SetResult(uint32_t value) { SetNum("result", value); }

private:
    const Layout &layout_;
    uint8_t *p_;
    const uint8_t *refs_;
};

using Handler = uint32_t (*)(Call &call, uint16_t fn);

struct Function {
    uint16_t agent, fn;
    uint32_t size;
    Layout layout;
    Handler handler;
};

// Each agent unit adds its functions (the table is built once, on first use).
using Functions = std::vector<Function>;
void KeyWrapFunctions(Functions &f);
void RsaFunctions(Functions &f);
void AppletFunctions(Functions &f);
void EccFunctions(Functions &f);
void Rc4Functions(Functions &f);
void ManagementFunctions(Functions &f);
void RandomFunctions(Functions &f);
void KdfFunctions(Functions &f);
void DhFunctions(Functions &f);


// ---- Shared by several agents -------------------------------------------------------------

// Hash modes of the RPC agents: 1 SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512.
const EVP_MD *HashByMode(uint32_t mode);

// Concatenation KDF: H(secret || counter (32-bit big-endian, from 1) || other) until size bytes.
Bytes ConcatKdf(const EVP_MD *md, const Bytes &secret, const Bytes &other, uint32_t size);

// Key-derivation other information (five parts of a 64-byte area and a size): the used bytes of
// each part in order; false when a part's size exceeds its area.
bool ReadOtherInfo(const uint8_t *block, Bytes *other);

inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BnFree {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

inline Bn NewBn() { return Bn(BN_new()); }
// A big-endian string as a number.
inline Bn Number(const uint8_t *p, uint32_t size) { return Bn(BN_bin2bn(p, static_cast<int>(size), nullptr)); }
inline Bn Number(const Bytes &b) { return Number(b.data(), static_cast<uint32_t>(b.size())); }
inline uint32_t ByteSize(const BIGNUM *b) { return static_cast<uint32_t>(BN_num_bytes(b)); }
// Big-endian, left-padded to size bytes (Minimal: without leading zero bytes).
inline Bytes Padded(const BIGNUM *b, uint32_t size)
{
    Bytes out(size);
    BN_bn2binpad(b, out.data(), static_cast<int>(size));
    return out;
}
inline Bytes Minimal(const BIGNUM *b) { return Padded(b, ByteSize(b)); }

struct EvpFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX *m) const { EVP_MD_CTX_free(m); }
};
using Pkey = std::unique_ptr<EVP_PKEY, EvpFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, EvpFree>;

// A multi-part signing or verifying operation (RSA and ECDSA): the running digest or signature
// context and what its finish needs. The engine keeps it and writes a magic word and a handle
// into the caller's context block, so callers may copy or move the block between calls.
struct RunningOp {
    MdCtx md;
    uint32_t bytes = 0;   // the signature size
    Bytes key;            // the key block, where the finish reads it again
    uint32_t hashMode = 0;
};
void StartOp(uint8_t *context, uint32_t magic, RunningOp op);
// The operation a context block names; null for a block no start wrote or an ended operation.
RunningOp *FindOp(const uint8_t *context, uint32_t magic);
void EndOp(uint8_t *context);
size_t LiveOps();
void ResetOps();

} // namespace rpc
} // namespace sepq

#endif
