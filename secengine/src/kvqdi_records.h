/*
 * The engine driver's ioctl request words and request records, laid out byte for byte as the
 * kernel driver reads them on 32-bit x86. Private to the driver interface.
 */
#ifndef SECENGINE_KVQDI_RECORDS_H
#define SECENGINE_KVQDI_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "secengine/kvqdi.h"

namespace kvqdi {

// Defines the binary contract with the kernel driver: the records passed to ioctl and the request
// words that announce them. A word contains the size of its record, so adding or resizing a field
// also changes the number the driver receives. The KVQDI_REQUESTS table ties the two together, and
// the assertions at the end compare words and offsets with fixed values, so a layout change here
// or in the public property types stops the build. Pointers must be 4 bytes because Addr stores
// them in uint32_t fields.
static_assert(sizeof(void *) == 4, "the engine records carry 32-bit user addresses");

// Standard Linux ioctl encoding: direction in bits 30-31, size in 16-29, magic 8-15, number 0-7.
constexpr uint32_t kIocRead = 2;
// As usual on Linux, the direction is seen from the caller: 2 means the driver writes the record,
// 3 means data travels both ways.
constexpr uint32_t kIocReadWrite = 3;
constexpr uint32_t kMagic = 0xD1;
// Direction 3, size 8 and number 2 give 0xC0000000 | 0x00080000 | 0xD100 | 0x02 = 0xC008D102, the
// word checked below for kGetSymCipherCtxSize. The parts are not masked, so a record must stay
// below 16384 bytes and a number below 256 or they would spill into the neighbouring field.
constexpr uint32_t IoctlWord(uint32_t dir, uint32_t size, uint32_t nr)
{
    return (dir << 30) | (size << 16) | (kMagic << 8) | nr;
}

struct AbiVersionRec { uint32_t value; };
// algType goes in and ctxSize comes back. With no err field, the record cannot be sent through
// DoIoctl.
struct CtxSizeRec { uint32_t algType; uint32_t ctxSize; };
// The properties sit inline after the 4-byte ctx address, which puts err at 4 + 96 = 100 and makes
// the record 104 bytes, the 0x68 in its request word.
struct SymCipherInitRec { uint32_t ctx; KvqDI_SymCipherProps_t props; uint32_t err; };
struct AuthEncInitRec { uint32_t ctx; KvqDI_AuthEncProps_t props; uint32_t err; };
struct MacInitRec { uint32_t ctx; KvqDI_MacProps_t props; uint32_t err; };
struct HashInitRec { uint32_t ctx; uint32_t hashType; uint32_t err; };
struct ProcDblkRec {
    uint32_t ctx; uint32_t dataIn; uint32_t dataOut; uint32_t blockType; uint32_t dataInSize;
    uint32_t err;
};
// The result area starts at 16 and ends at 80, where the size byte follows. The three pad bytes
// bring err to 84; because they are a named field, zeroing the record clears them too and no stale
// stack bytes reach the kernel.
struct FinProcRec {
    uint32_t ctx; uint32_t dataIn; uint32_t dataOut; uint32_t dataInSize;
    uint8_t result[KVQDI_MAX_RESULT_SIZE]; uint8_t resultSize; uint8_t pad[3]; uint32_t err;
};
struct SymCipherProcRec {
    uint32_t ctx; KvqDI_SymCipherProps_t props; uint32_t dataIn; uint32_t dataOut;
    uint32_t dataInSize; uint32_t err;
};
// Has a tag area but no size beside it: the tag length travels in props.tagSize.
struct SymAuthEncProcRec {
    uint32_t ctx; KvqDI_AuthEncProps_t props; uint32_t adata; uint32_t textIn; uint32_t textOut;
    uint8_t tag[KVQDI_MAX_RESULT_SIZE]; uint32_t err;
};
struct MacProcRec {
    uint32_t ctx; KvqDI_MacProps_t props; uint32_t dataIn; uint32_t dataInSize;
    uint8_t mac[KVQDI_MAX_RESULT_SIZE]; uint8_t macSize; uint8_t pad[3]; uint32_t err;
};
struct HashProcRec {
    uint32_t ctx; uint32_t hashType; uint32_t dataIn; uint32_t dataInSize;
    uint8_t digest[KVQDI_MAX_RESULT_SIZE]; uint8_t digestSize; uint8_t pad[3]; uint32_t err;
};
struct CombinedInitRec { KvqDI_CombinedConfig_t config; uint32_t err; };
struct CombinedProcDblkRec {
    KvqDI_CombinedConfig_t config; uint32_t dataIn; uint32_t dataOut; uint32_t dataInSize;
    uint32_t err;
};
// Shared by kCombinedFin and kCombined. authSize is used in both directions: CombinedFinish stores
// the requested size in it before the call and reads the produced size from it afterwards.
struct CombinedFinRec {
    KvqDI_CombinedConfig_t config; uint32_t dataIn; uint32_t dataOut; uint32_t dataInSize;
    uint8_t auth[KVQDI_MAX_RESULT_SIZE]; uint8_t authSize; uint8_t pad[3]; uint32_t err;
};
// The two 16-bit ids share the first word, so memRefs starts at 4. Its four 16-byte entries end at
// 68, where paramsSize follows, and err lands at 76.
struct SepRpcRec {
    uint16_t agentId; uint16_t funcId; KvqDI_MemRef_t memRefs[4]; uint32_t paramsSize;
    uint32_t params; uint32_t err;
};
struct RegMemRec { KvqDI_MemRef_t memRef; int32_t memId; };
struct FreeMemRec { int32_t memId; };
// reserved fills the gap between authMethod and params: 16 + 4 + 12 = 32. Removing it would move
// params and everything after it.
struct SessionOpenRec {
    uint8_t appletId[16]; int32_t authMethod; uint8_t reserved[12]; KvqDI_AppletParams_t params;
    int32_t sessionId; uint32_t origin; uint32_t err;
};
struct SessionCloseRec { int32_t sessionId; };
struct CommandInvokeRec {
    uint8_t appletId[16]; int32_t sessionId; uint32_t commandId; KvqDI_AppletParams_t params;
    uint32_t origin; uint32_t err;
};
// 20 bytes, the same size as RegMemRec, so their request words differ only in the command number.
struct IvRec { uint32_t ctx; uint8_t iv[16]; };

// One row per command: its request word follows from the record it carries.
#define KVQDI_REQUESTS(X)                                                   \
    X(kGetAbiMajor, kIocRead, AbiVersionRec, 0x00)                          \
    X(kGetAbiMinor, kIocRead, AbiVersionRec, 0x01)                          \
    X(kGetSymCipherCtxSize, kIocReadWrite, CtxSizeRec, 0x02)                \
    X(kGetAuthEncCtxSize, kIocReadWrite, CtxSizeRec, 0x03)                  \
    X(kGetMacCtxSize, kIocReadWrite, CtxSizeRec, 0x04)                      \
    X(kGetHashCtxSize, kIocReadWrite, CtxSizeRec, 0x05)                     \
    X(kSymCipherInit, kIocReadWrite, SymCipherInitRec, 0x07)                \
    X(kAuthEncInit, kIocReadWrite, AuthEncInitRec, 0x08)                    \
    X(kMacInit, kIocReadWrite, MacInitRec, 0x09)                            \
    X(kHashInit, kIocReadWrite, HashInitRec, 0x0A)                          \
    X(kProcDblk, kIocReadWrite, ProcDblkRec, 0x0C)                          \
    X(kFinProc, kIocReadWrite, FinProcRec, 0x0D)                            \
    X(kSymCipherProc, kIocReadWrite, SymCipherProcRec, 0x0E)                \
    X(kSymAuthEncProc, kIocReadWrite, SymAuthEncProcRec, 0x0F)              \
    X(kMacProc, kIocReadWrite, MacProcRec, 0x10)                            \
    X(kHashProc, kIocReadWrite, HashProcRec, 0x11)                          \
    X(kSepRpc, kIocReadWrite, SepRpcRec, 0x13)                              \
    X(kRegMemForDma, kIocReadWrite, RegMemRec, 0x14)                        \
    X(kFreeMemForDma, kIocReadWrite, FreeMemRec, 0x16)                      \
    X(kSessionOpen, kIocReadWrite, SessionOpenRec, 0x17)                    \
    X(kSessionClose, kIocReadWrite, SessionCloseRec, 0x18)                  \
    X(kCommandInvoke, kIocReadWrite, CommandInvokeRec, 0x19)                \
    X(kCombinedInit, kIocReadWrite, CombinedInitRec, 0x1A)                  \
    X(kCombinedProcDblk, kIocReadWrite, CombinedProcDblkRec, 0x1B)          \
    X(kCombinedFin, kIocReadWrite, CombinedFinRec, 0x1C)                    \
    X(kCombined, kIocReadWrite, CombinedFinRec, 0x1D)                       \
    X(kSetIv, kIocReadWrite, IvRec, 0x1E)                                   \
    X(kGetIv, kIocReadWrite, IvRec, 0x1F)

// Turns a table row into a constant. The kMacProc row becomes IoctlWord(3, 236, 0x10) =
// 0xC0ECD110, where 236 is 0xEC. The expansion has to come after the records, because sizeof needs
// complete types.
#define KVQDI_REQUEST_WORD(name, dir, rec, nr) \
    constexpr uint32_t name = IoctlWord(dir, sizeof(rec), nr);
KVQDI_REQUESTS(KVQDI_REQUEST_WORD)
#undef KVQDI_REQUEST_WORD

// Layout checks against the driver's record sizes and the offsets it reads.
static_assert(sizeof(KvqDI_SymCipherProps_t) == 96 && offsetof(KvqDI_SymCipherProps_t, keySize) == 8 &&
              offsetof(KvqDI_SymCipherProps_t, key) == 9 && offsetof(KvqDI_SymCipherProps_t, iv) == 76 &&
              offsetof(KvqDI_SymCipherProps_t, xtsDataUnitSize) == 92, "symmetric-cipher properties");
// key begins at the odd offset 19, directly after the single-byte tagSize at 18. Widening a field
// ahead of it would shift both key and nonce.
static_assert(sizeof(KvqDI_AuthEncProps_t) == 100 && offsetof(KvqDI_AuthEncProps_t, keySize) == 16 &&
              offsetof(KvqDI_AuthEncProps_t, tagSize) == 18 && offsetof(KvqDI_AuthEncProps_t, key) == 19 &&
              offsetof(KvqDI_AuthEncProps_t, nonce) == 83, "authenticated-encryption properties");
static_assert(sizeof(KvqDI_MacProps_t) == 152 && offsetof(KvqDI_MacProps_t, key) == 8 &&
              offsetof(KvqDI_MacProps_t, extra) == 136, "MAC properties");
static_assert(sizeof(KvqDI_CombinedConfig_t) == 32, "combined configuration");
static_assert(sizeof(KvqDI_MemRef_t) == 16, "memory reference");
static_assert(sizeof(KvqDI_AppletParams_t) == 80 && offsetof(KvqDI_AppletParams_t, param) == 16,
              "applet parameters");
static_assert(kGetAbiMajor == 0x8004D100 && kGetAbiMinor == 0x8004D101, "version reads");
// The first and last of the four queries are enough to check the size, since all of them carry
// CtxSizeRec.
static_assert(kGetSymCipherCtxSize == 0xC008D102 && kGetHashCtxSize == 0xC008D105, "size queries");
static_assert(kSymCipherInit == 0xC068D107 && kAuthEncInit == 0xC06CD108 && kMacInit == 0xC0A0D109 &&
              kHashInit == 0xC00CD10A, "init requests");
static_assert(kProcDblk == 0xC018D10C && kFinProc == 0xC058D10D && kSymCipherProc == 0xC074D10E &&
              kSymAuthEncProc == 0xC0B8D10F && kMacProc == 0xC0ECD110 && kHashProc == 0xC058D111,
              "process requests");
static_assert(kSepRpc == 0xC050D113 && kRegMemForDma == 0xC014D114 && kFreeMemForDma == 0xC004D116,
              "RPC and DMA requests");
static_assert(kSessionOpen == 0xC07CD117 && kSessionClose == 0xC004D118 && kCommandInvoke == 0xC070D119,
              "applet requests");
static_assert(kCombinedInit == 0xC024D11A && kCombinedProcDblk == 0xC030D11B && kCombinedFin == 0xC074D11C &&
              kCombined == 0xC074D11D && kSetIv == 0xC014D11E && kGetIv == 0xC014D11F,
              "combined and IV requests");
// A request word fixes only the total size, and two swapped fields of equal width would keep it.
// The offsets are therefore checked separately, err above all, since DoIoctl reads the engine's
// code from there.
static_assert(offsetof(SymCipherInitRec, err) == 100 && offsetof(AuthEncInitRec, err) == 104 &&
              offsetof(MacInitRec, err) == 156, "init records");
static_assert(offsetof(FinProcRec, resultSize) == 80 && offsetof(FinProcRec, err) == 84, "FIN_PROC");
static_assert(offsetof(SymCipherProcRec, dataIn) == 100 && offsetof(SymCipherProcRec, err) == 112, "SYMCIPHER_PROC");
// 4 bytes of ctx and 100 of properties put adata at 104; three addresses later the tag starts at
// 116, and its 64 bytes end at err, 180.
static_assert(offsetof(SymAuthEncProcRec, adata) == 104 && offsetof(SymAuthEncProcRec, tag) == 116 &&
              offsetof(SymAuthEncProcRec, err) == 180, "SYM_AUTH_ENC_PROC");
static_assert(offsetof(MacProcRec, dataIn) == 156 && offsetof(MacProcRec, mac) == 164 &&
              offsetof(MacProcRec, macSize) == 228 && offsetof(MacProcRec, err) == 232, "MAC_PROC");
static_assert(offsetof(HashProcRec, digest) == 16 && offsetof(HashProcRec, digestSize) == 80 &&
              offsetof(HashProcRec, err) == 84, "HASH_PROC");
static_assert(offsetof(CombinedFinRec, auth) == 44 && offsetof(CombinedFinRec, authSize) == 108 &&
              offsetof(CombinedFinRec, err) == 112, "COMBINED_FIN");
static_assert(offsetof(SepRpcRec, memRefs) == 4 && offsetof(SepRpcRec, paramsSize) == 68 &&
              offsetof(SepRpcRec, err) == 76, "SEP_RPC");
static_assert(offsetof(SessionOpenRec, authMethod) == 16 && offsetof(SessionOpenRec, params) == 32 &&
              offsetof(SessionOpenRec, sessionId) == 112 && offsetof(SessionOpenRec, err) == 120,
              "SEPAPP_SESSION_OPEN");
// Without the authMethod and reserved fields of SessionOpenRec, params starts at 24 here instead
// of 32; its 80 bytes then end at origin, 104.
static_assert(offsetof(CommandInvokeRec, commandId) == 20 && offsetof(CommandInvokeRec, params) == 24 &&
              offsetof(CommandInvokeRec, origin) == 104 && offsetof(CommandInvokeRec, err) == 108,
              "SEPAPP_COMMAND_INVOKE");

} // namespace kvqdi

#endif
