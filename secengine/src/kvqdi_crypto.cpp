/*
 * Driver interface, cryptographic requests: context-size queries, init, block, final and
 * one-shot requests, combined operations and the initial-vector calls. Every record is zeroed
 * before it is filled; records that carried key bytes are wiped after the call; results come
 * back only within the bounds of the record's result area and the caller's buffer.
 */
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

#include "kvqdi_internal.h"
#include "kvqdi_records.h"

using namespace kvqdi;

namespace {

// Turns cryptographic calls into ioctls on g_primaryFd, so KvqDI_Open has to succeed first. A call
// builds one record on the stack, with caller buffers as 32-bit addresses and key properties
// copied in by value, and waits for the driver to fill in the answer. Records with an err field go
// through DoIoctl, which merges the errno with the engine's own code; size queries and
// initial-vector calls have no such field and test the descriptor themselves. Nothing is
// remembered here between calls: the caller carries a multi-step operation by passing the same ctx
// or combined configuration to init, block and final steps.
uint32_t QueryCtxSize(const char *function, uint32_t request, uint32_t algType)
{
    if (g_primaryFd < 0)
        return 0;
    CtxSizeRec rec{};
    rec.algType = algType;
    // Cleared so that the errno in the log line belongs to this request and not to an earlier
    // failure.
    errno = 0;
    int rc = ioctl(g_primaryFd, request, &rec);
    if (rc < 0) {
        LogError("%s: ioctl failed (rc=%d,errno=%d)\n", function, rc, errno);
        return 0;
    }
    return rec.ctxSize;
}

// The init records of the keyed families differ only in their props type; all of them carry key
// bytes and are wiped after the call.
template <typename Rec, typename Props>
KvqDI_RetCode_t KeyedInit(const char *label, uint32_t request, void *ctx, const Props *props,
                          uint32_t *sepRc)
{
    // The properties are copied by value into the record, key included, so a null pointer has to
    // be refused before the dereference below.
    if (props == nullptr)
        return KVQDI_RET_EINVAL;
    Rec rec{};
    rec.ctx = Addr(ctx);
    rec.props = *props;
    KvqDI_RetCode_t code = DoIoctl(g_primaryFd, label, request, &rec, &rec.err, sepRc);
    // Runs on success and failure alike. DoIoctl has already turned err into the return code and
    // *sepRc, so nothing needs the record after this point.
    Wipe(&rec, sizeof(rec));
    return code;
}

// The one-shot and final records report a result size in one byte; anything beyond the
// record's result area or the caller's buffer is refused rather than copied.
bool ResultSizeFits(uint32_t size, uint32_t limit)
{
    // Both bounds matter: 20 bytes against a limit of 16 fails on the caller's buffer, while 65
    // fails on the record's 64-byte area even if the limit is larger. A size of 0 passes, so
    // callers that need a result must test for it.
    return size <= KVQDI_MAX_RESULT_SIZE && size <= limit;
}

// A one-shot MAC or hash: sends the record and copies its result (1 to limit bytes, limit at
// most 64; any other size is logged as an invalid <what> size and refused with code 2) to out.
// The record is wiped, since it may hold a MAC key or the digest that replaces a long HMAC key.
template <typename Rec>
KvqDI_RetCode_t OneShotResult(const char *function, const char *what, const char *label, uint32_t request,
                              Rec &rec, const uint8_t *result, const uint8_t &resultSize, uint8_t *out,
                              uint32_t limit, uint32_t *sepRc)
{
    // result and resultSize refer to fields inside rec, which the driver fills during this call.
    // resultSize has to stay a reference: passed by value it would still hold the 0 from before
    // the ioctl.
    KvqDI_RetCode_t code = DoIoctl(g_primaryFd, label, request, &rec, &rec.err, sepRc);
    if (code == KVQDI_RET_OK) {
        // An empty result is an error here, unlike in KvqDI_ProcessLastDataBlock, because this
        // function has no way to report a size and out would stay unwritten under an OK code.
        if (resultSize >= 1 && ResultSizeFits(resultSize, limit)) {
            std::memcpy(out, result, resultSize);
        } else {
            LogError("%s: Invalid %s size %d B!\n", function, what, resultSize);
            code = KVQDI_RET_EINTERNAL;
        }
    }
    // Has to follow the copy, since result points into the record being cleared.
    Wipe(&rec, sizeof(rec));
    return code;
}

} // namespace

// Carries out KvqDI_MacProcess, which passes 64 as limit, and also serves callers with a smaller
// buffer. The caller does not learn the MAC length, only that it was between 1 and limit. Log
// messages name KvqDI_MacProcess whichever way the call came in.
KvqDI_RetCode_t kvqdi::MacProcessInto(void *ctx, const KvqDI_MacProps_t *props, const void *dataIn,
                                      uint32_t dataInSize, uint8_t *macOut, uint32_t limit, uint32_t *sepRc)
{
    if (props == nullptr || macOut == nullptr) {
        LogError("%s: KvqDI_MacProcess: props/mac parameter missing\n", "KvqDI_MacProcess");
        return KVQDI_RET_EINVAL;
    }
    MacProcRec rec{};
    rec.ctx = Addr(ctx);
    rec.props = *props;
    rec.dataIn = Addr(dataIn);
    rec.dataInSize = dataInSize;
    return OneShotResult("KvqDI_MacProcess", "MAC", "MAC_PROC", kMacProc, rec, rec.mac, rec.macSize, macOut, limit,
                         sepRc);
}

extern "C" {

// The four size queries differ only in their request word. They return 0 when the device is closed
// or the ioctl fails, so a caller has to test for 0 before using the size; only the failed ioctl
// is logged.
uint32_t KvqDI_GetSymCipherCtxSize(uint32_t cipherType)
{
    return QueryCtxSize("KvqDI_GetSymCipherCtxSize", kGetSymCipherCtxSize, cipherType);
}

uint32_t KvqDI_GetAuthEncCtxSize(uint32_t authEncType)
{
    return QueryCtxSize("KvqDI_GetAuthEncCtxSize", kGetAuthEncCtxSize, authEncType);
}

uint32_t KvqDI_GetMacCtxSize(uint32_t macType)
{
    return QueryCtxSize("KvqDI_GetMacCtxSize", kGetMacCtxSize, macType);
}

uint32_t KvqDI_GetHashCtxSize(uint32_t hashType)
{
    return QueryCtxSize("KvqDI_GetHashCtxSize", kGetHashCtxSize, hashType);
}

// Only the record type is spelled out in the keyed init calls. Props is deduced from the pointer,
// so pairing a record with the wrong properties type does not compile.
KvqDI_RetCode_t KvqDI_SymCipherInit(void *ctx, const KvqDI_SymCipherProps_t *props, uint32_t *sepRc)
{
    return KeyedInit<SymCipherInitRec>("SYMCIPHER_INIT", kSymCipherInit, ctx, props, sepRc);
}

KvqDI_RetCode_t KvqDI_AuthEncInit(void *ctx, const KvqDI_AuthEncProps_t *props, uint32_t *sepRc)
{
    return KeyedInit<AuthEncInitRec>("AUTH_ENC_INIT", kAuthEncInit, ctx, props, sepRc);
}

KvqDI_RetCode_t KvqDI_MacInit(void *ctx, const KvqDI_MacProps_t *props, uint32_t *sepRc)
{
    return KeyedInit<MacInitRec>("MAC_INIT", kMacInit, ctx, props, sepRc);
}

// Needs no properties and carries no key, hence no null check and no wipe as in KeyedInit.
KvqDI_RetCode_t KvqDI_HashInit(void *ctx, uint32_t hashType, uint32_t *sepRc)
{
    HashInitRec rec{};
    rec.ctx = Addr(ctx);
    rec.hashType = hashType;
    return DoIoctl(g_primaryFd, "HASH_INIT", kHashInit, &rec, &rec.err, sepRc);
}

// The data is not copied here: the record holds the two buffer addresses and a single length, so
// both buffers must stay valid until the call returns.
KvqDI_RetCode_t KvqDI_ProcessDataBlock(void *ctx, uint32_t blockType, const void *dataIn,
                                       void *dataOut, uint32_t dataInSize, uint32_t *sepRc)
{
    ProcDblkRec rec{};
    rec.ctx = Addr(ctx);
    rec.dataIn = Addr(dataIn);
    rec.dataOut = Addr(dataOut);
    rec.blockType = blockType;
    rec.dataInSize = dataInSize;
    return DoIoctl(g_primaryFd, "PROC_DBLK", kProcDblk, &rec, &rec.err, sepRc);
}

// Processes the last piece of data and fetches the MAC or hash, if there is one. No buffer length
// is taken for result, so it needs room for up to 64 bytes.
KvqDI_RetCode_t KvqDI_ProcessLastDataBlock(void *ctx, const void *dataIn, void *dataOut,
                                           uint32_t dataInSize, uint8_t *result,
                                           uint8_t *resultSize, uint32_t *sepRc)
{
    FinProcRec rec{};
    rec.ctx = Addr(ctx);
    rec.dataIn = Addr(dataIn);
    rec.dataOut = Addr(dataOut);
    rec.dataInSize = dataInSize;
    KvqDI_RetCode_t code = DoIoctl(g_primaryFd, "FIN_PROC", kFinProc, &rec, &rec.err, sepRc);
    // Without resultSize the result bytes are dropped as well, even if result is set, since the
    // caller could not tell how many are valid.
    if (code != KVQDI_RET_OK || resultSize == nullptr)
        return code;
    // The size byte can hold up to 255, but the area behind it has 64 bytes, so 65 to 255 are
    // refused. *resultSize and result are then left untouched.
    if (!ResultSizeFits(rec.resultSize, KVQDI_MAX_RESULT_SIZE)) {
        LogError("%s: Invalid MAC/HASH size %d B!\n", "KvqDI_ProcessLastDataBlock", rec.resultSize);
        return KVQDI_RET_EINTERNAL;
    }
    *resultSize = rec.resultSize;
    // A size of 0 is an accepted outcome: it is reported through *resultSize with an OK code and
    // result is not written.
    if (rec.resultSize != 0 && result != nullptr)
        std::memcpy(result, rec.result, rec.resultSize);
    return KVQDI_RET_OK;
}

// Sends properties and data in one record, so one request does the work of init plus data steps.
// No result size comes back; the output goes to the address in dataOut.
KvqDI_RetCode_t KvqDI_SymCipherProcess(void *ctx, const KvqDI_SymCipherProps_t *props,
                                       const void *dataIn, void *dataOut, uint32_t dataInSize,
                                       uint32_t *sepRc)
{
    if (props == nullptr)
        return KVQDI_RET_EINVAL;
    SymCipherProcRec rec{};
    rec.ctx = Addr(ctx);
    rec.props = *props;
    rec.dataIn = Addr(dataIn);
    rec.dataOut = Addr(dataOut);
    rec.dataInSize = dataInSize;
    KvqDI_RetCode_t code = DoIoctl(g_primaryFd, "SYMCIPHER_PROC", kSymCipherProc, &rec, &rec.err, sepRc);
    Wipe(&rec, sizeof(rec));
    return code;
}

KvqDI_RetCode_t KvqDI_AuthEncProcess(void *ctx, const KvqDI_AuthEncProps_t *props,
                                     const void *adata, const void *textIn, void *textOut,
                                     uint8_t *tagOut, uint32_t *sepRc)
{
    // The tag comes back from a 64-byte area; a longer tag cannot be honoured.
    if (props == nullptr || props->tagSize > KVQDI_MAX_RESULT_SIZE)
        return KVQDI_RET_EINVAL;
    SymAuthEncProcRec rec{};
    rec.ctx = Addr(ctx);
    rec.props = *props;
    rec.adata = Addr(adata);
    rec.textIn = Addr(textIn);
    rec.textOut = Addr(textOut);
    KvqDI_RetCode_t code =
        DoIoctl(g_primaryFd, "SYM_AUTH_ENC_PROC", kSymAuthEncProc, &rec, &rec.err, sepRc);
    // The record has no field for a tag length, so the length is the requested one, checked
    // against 64 above: with tagSize 16, the first 16 bytes of the area are copied. A null tagOut
    // drops the tag and keeps the OK code.
    if (code == KVQDI_RET_OK && tagOut != nullptr)
        std::memcpy(tagOut, rec.tag, props->tagSize);
    Wipe(&rec, sizeof(rec));
    return code;
}

// No buffer length is taken, so macOut needs room for up to 64 bytes; MacProcessInto takes a
// tighter limit.
KvqDI_RetCode_t KvqDI_MacProcess(void *ctx, const KvqDI_MacProps_t *props, const void *dataIn,
                                 uint32_t dataInSize, uint8_t *macOut, uint32_t *sepRc)
{
    return kvqdi::MacProcessInto(ctx, props, dataIn, dataInSize, macOut, KVQDI_MAX_RESULT_SIZE, sepRc);
}

KvqDI_RetCode_t KvqDI_HashProcess(void *ctx, uint32_t hashType, const void *dataIn,
                                  uint32_t dataInSize, uint8_t *digestOut, uint32_t *sepRc)
{
    // Refused before the ioctl, so a call that could not deliver its digest does not reach the
    // engine.
    if (digestOut == nullptr) {
        LogError("%s: KvqDI_HashProcess: digest parameter missing\n", "KvqDI_HashProcess");
        return KVQDI_RET_EINVAL;
    }
    HashProcRec rec{};
    rec.ctx = Addr(ctx);
    rec.hashType = hashType;
    rec.dataIn = Addr(dataIn);
    rec.dataInSize = dataInSize;
    return OneShotResult("KvqDI_HashProcess", "digest", "HASH_PROC", kHashProc, rec, rec.digest, rec.digestSize,
                         digestOut, KVQDI_MAX_RESULT_SIZE, sepRc);
}

// The combined calls have no ctx argument. The configuration takes its place and has to be
// supplied again at each step.
KvqDI_RetCode_t KvqDI_CombinedInit(const KvqDI_CombinedConfig_t *config, uint32_t *sepRc)
{
    if (config == nullptr)
        return KVQDI_RET_EINVAL;
    CombinedInitRec rec{};
    rec.config = *config;
    return DoIoctl(g_primaryFd, "COMBINED_INIT", kCombinedInit, &rec, &rec.err, sepRc);
}

KvqDI_RetCode_t KvqDI_CombinedProcessDblk(const KvqDI_CombinedConfig_t *config, const void *dataIn,
                                          uint32_t dataInSize, void *dataOut, uint32_t *sepRc)
{
    if (config == nullptr)
        return KVQDI_RET_EINVAL;
    CombinedProcDblkRec rec{};
    rec.config = *config;
    rec.dataIn = Addr(dataIn);
    rec.dataOut = Addr(dataOut);
    rec.dataInSize = dataInSize;
    return DoIoctl(g_primaryFd, "COMBINED_PROC_DBLK", kCombinedProcDblk, &rec, &rec.err, sepRc);
}

} // extern "C"

namespace {

// Common body of the final and one-shot combined requests. *authSize works both ways: on entry it
// is the capacity of authOut, on return the number of bytes the engine produced.
KvqDI_RetCode_t CombinedFinish(const char *function, const char *label, uint32_t request,
                               const KvqDI_CombinedConfig_t *config, const void *dataIn,
                               uint32_t dataInSize, void *dataOut, uint8_t *authOut,
                               uint32_t *authSize, uint32_t *sepRc)
{
    // authOut needs authSize as its bound. The reverse is allowed: authSize without authOut is
    // passed to the engine, but no result is copied and *authSize keeps its value.
    if (config == nullptr || (authOut != nullptr && authSize == nullptr))
        return KVQDI_RET_EINVAL;
    CombinedFinRec rec{};
    rec.config = *config;
    rec.dataIn = Addr(dataIn);
    rec.dataOut = Addr(dataOut);
    rec.dataInSize = dataInSize;
    // The record field is one byte, so the low 8 bits are sent: 32 goes out as 32, 300 as 44. The
    // bound applied after the call uses the full *authSize.
    rec.authSize = authSize != nullptr ? static_cast<uint8_t>(*authSize & 0xFF) : 0;
    KvqDI_RetCode_t code = DoIoctl(g_primaryFd, label, request, &rec, &rec.err, sepRc);
    if (code != KVQDI_RET_OK || authOut == nullptr)
        return code;
    uint32_t produced = rec.authSize;
    // A capacity of 0 is refused whatever was produced, whereas a produced size of 0 with a
    // non-zero capacity succeeds and copies nothing.
    if (*authSize != 0 && ResultSizeFits(produced, *authSize)) {
        std::memcpy(authOut, rec.auth, produced);
        *authSize = produced;
        return KVQDI_RET_OK;
    }
    // The produced size is stored on refusal too, so the caller can see what was needed: 16 bytes
    // offered and 20 produced gives KVQDI_RET_EINTERNAL, *authSize 20 and no bytes copied.
    LogError("%s: Invalid MAC/HASH size %d B!\n", function, static_cast<int>(produced));
    *authSize = produced;
    return KVQDI_RET_EINTERNAL;
}

} // namespace

extern "C" {

KvqDI_RetCode_t KvqDI_CombinedFinalize(const KvqDI_CombinedConfig_t *config, const void *dataIn,
                                       uint32_t dataInSize, void *dataOut, uint8_t *authOut,
                                       uint32_t *authSize, uint32_t *sepRc)
{
    return CombinedFinish("KvqDI_CombinedFinalize", "COMBINED_FIN", kCombinedFin, config, dataIn,
                          dataInSize, dataOut, authOut, authSize, sepRc);
}

// Uses the same record and checks as KvqDI_CombinedFinalize; only the request word and the names
// used for logging differ.
KvqDI_RetCode_t KvqDI_Combined(const KvqDI_CombinedConfig_t *config, const void *dataIn,
                               uint32_t dataInSize, void *dataOut, uint8_t *authOut,
                               uint32_t *authSize, uint32_t *sepRc)
{
    return CombinedFinish("KvqDI_Combined", "COMBINED", kCombined, config, dataIn, dataInSize,
                          dataOut, authOut, authSize, sepRc);
}

KvqDI_RetCode_t KvqDI_SetInitialVector(void *ctx, const uint8_t *iv)
{
    if (iv == nullptr)
        return KVQDI_RET_EINVAL;
    // IvRec has no err field, so DoIoctl and its descriptor check are bypassed. Without this test,
    // a closed device would give EBADF, which MapErrno turns into KVQDI_RET_EINTERNAL instead of
    // KVQDI_RET_ENODEV.
    if (g_primaryFd < 0)
        return KVQDI_RET_ENODEV;
    IvRec rec{};
    rec.ctx = Addr(ctx);
    // Copies a fixed 16 bytes, so iv must point to at least that many.
    std::memcpy(rec.iv, iv, sizeof(rec.iv));
    KvqDI_RetCode_t code = MapErrno(IssueIoctl(g_primaryFd, kSetIv, &rec));
    Wipe(&rec, sizeof(rec));
    return code;
}

// Writes 16 bytes to iv on success and leaves the buffer unchanged on failure.
KvqDI_RetCode_t KvqDI_GetInitialVector(void *ctx, uint8_t *iv)
{
    if (iv == nullptr)
        return KVQDI_RET_EINVAL;
    if (g_primaryFd < 0)
        return KVQDI_RET_ENODEV;
    IvRec rec{};
    rec.ctx = Addr(ctx);
    KvqDI_RetCode_t code = MapErrno(IssueIoctl(g_primaryFd, kGetIv, &rec));
    if (code == KVQDI_RET_OK)
        std::memcpy(iv, rec.iv, sizeof(rec.iv));
    Wipe(&rec, sizeof(rec));
    return code;
}

} // extern "C"
