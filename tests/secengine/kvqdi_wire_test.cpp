// The engine's ioctl interface word for word: request words, record sizes and field offsets
// of every command, as the emulated driver decodes them and as the library encodes them.
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

#include "devnodes/sepq_wire.h"
#include "se_fixture.h"

namespace {

// Holds the ioctl interface to a table of literal numbers from two sides. The driver's own command
// table is compared with it entry by entry, and library calls are run against the emulated driver
// so that the logged request word and input bytes can be compared with images built separately.
// Each props or config builder is paired with an image builder that writes the same values at
// literal offsets, so a change to one needs the same change to the other. Commands are set to fail
// with an errno before the library call, which leaves the logged bytes as the library sent them.
// The last test bypasses the library and issues raw requests that the driver has to refuse.
struct GoldenField {
    // Lookup key for WireCommand::Field, so it has to match the driver table's spelling, dots
    // included.
    const char *name;
    // Counted in bytes from the start of the whole record, not of the nested group: sym.iv is at
    // 80 because the group starts at 4 and the vector is 76 bytes into it.
    uint32_t offset;
    uint32_t width;
};

// One row per command. The size is stated twice, here and inside the request word, and the two
// have to agree when a row is edited.
struct GoldenCommand {
    uint32_t nr;
    const char *label;
    uint32_t request;
    uint32_t size;
    // May be a selection: SEP_RPC lists ref0 and ref3 but not the two between them, whose place
    // follows from the 16-byte stride (4, 20, 36, 52).
    std::vector<GoldenField> fields;
};

// A request word packs direction in the top two bits, record size in the next 14, then the magic
// byte 0xD1 and the command number. 0xC068D107 is thus read and write, 0x68 = 104 bytes, command
// 0x07; the leading 0x8 of the two version queries means read only. Gaps between fields are
// padding, as in FIN_PROC, where the one-byte resultSize at 80 is followed by err at 84. In the
// MAC records hashType and iv both start at 140 because they share storage. Addresses take four
// bytes.
const std::vector<GoldenCommand> kGolden = {
    {0x00, "GET_ABI_MAJOR", 0x8004D100, 4, {{"value", 0, 4}}},
    {0x01, "GET_ABI_MINOR", 0x8004D101, 4, {{"value", 0, 4}}},
    {0x02, "GET_SYMCIPHER_CTX_SIZE", 0xC008D102, 8, {{"type", 0, 4}, {"size", 4, 4}}},
    {0x03, "GET_AUTH_ENC_CTX_SIZE", 0xC008D103, 8, {{"type", 0, 4}, {"size", 4, 4}}},
    {0x04, "GET_MAC_CTX_SIZE", 0xC008D104, 8, {{"type", 0, 4}, {"size", 4, 4}}},
    {0x05, "GET_HASH_CTX_SIZE", 0xC008D105, 8, {{"type", 0, 4}, {"size", 4, 4}}},
    {0x07, "SYMCIPHER_INIT", 0xC068D107, 104,
     {{"ctx", 0, 4}, {"sym.type", 4, 4}, {"sym.dir", 8, 4}, {"sym.keySize", 12, 1}, {"sym.key", 13, 67},
      {"sym.iv", 80, 16}, {"sym.xtsDataUnit", 96, 4}, {"err", 100, 4}}},
    {0x08, "AUTH_ENC_INIT", 0xC06CD108, 108,
     {{"ctx", 0, 4}, {"ae.type", 4, 4}, {"ae.dir", 8, 4}, {"ae.adataSize", 12, 4}, {"ae.textSize", 16, 4},
      {"ae.keySize", 20, 1}, {"ae.nonceSize", 21, 1}, {"ae.tagSize", 22, 1}, {"ae.key", 23, 64},
      {"ae.nonce", 87, 17}, {"err", 104, 4}}},
    {0x09, "MAC_INIT", 0xC0A0D109, 160,
     {{"ctx", 0, 4}, {"mac.type", 4, 4}, {"mac.keySize", 8, 4}, {"mac.key", 12, 128},
      {"mac.hashType", 140, 4}, {"mac.iv", 140, 16}, {"err", 156, 4}}},
    {0x0A, "HASH_INIT", 0xC00CD10A, 12, {{"ctx", 0, 4}, {"hashType", 4, 4}, {"err", 8, 4}}},
    {0x0C, "PROC_DBLK", 0xC018D10C, 24,
     {{"ctx", 0, 4}, {"dataIn", 4, 4}, {"dataOut", 8, 4}, {"blockType", 12, 4}, {"dataInSize", 16, 4},
      {"err", 20, 4}}},
    {0x0D, "FIN_PROC", 0xC058D10D, 88,
     {{"ctx", 0, 4}, {"dataIn", 4, 4}, {"dataOut", 8, 4}, {"dataInSize", 12, 4}, {"result", 16, 64},
      {"resultSize", 80, 1}, {"err", 84, 4}}},
    {0x0E, "SYMCIPHER_PROC", 0xC074D10E, 116,
     {{"ctx", 0, 4}, {"sym.type", 4, 4}, {"sym.iv", 80, 16}, {"dataIn", 100, 4}, {"dataOut", 104, 4},
      {"dataInSize", 108, 4}, {"err", 112, 4}}},
    {0x0F, "SYM_AUTH_ENC_PROC", 0xC0B8D10F, 184,
     {{"ctx", 0, 4}, {"ae.type", 4, 4}, {"ae.nonce", 87, 17}, {"adata", 104, 4}, {"textIn", 108, 4},
      {"textOut", 112, 4}, {"tag", 116, 64}, {"err", 180, 4}}},
    {0x10, "MAC_PROC", 0xC0ECD110, 236,
     {{"ctx", 0, 4}, {"mac.type", 4, 4}, {"mac.hashType", 140, 4}, {"dataIn", 156, 4},
      {"dataInSize", 160, 4}, {"mac", 164, 64}, {"macSize", 228, 1}, {"err", 232, 4}}},
    {0x11, "HASH_PROC", 0xC058D111, 88,
     {{"ctx", 0, 4}, {"hashType", 4, 4}, {"dataIn", 8, 4}, {"dataInSize", 12, 4}, {"digest", 16, 64},
      {"digestSize", 80, 1}, {"err", 84, 4}}},
    {0x13, "SEP_RPC", 0xC050D113, 80,
     {{"agentId", 0, 2}, {"funcId", 2, 2}, {"ref0.dir", 4, 4}, {"ref0.memId", 8, 4}, {"ref0.address", 12, 4},
      {"ref0.size", 16, 4}, {"ref3.dir", 52, 4}, {"ref3.size", 64, 4}, {"paramsSize", 68, 4},
      {"params", 72, 4}, {"err", 76, 4}}},
    {0x14, "REG_MEM_FOR_DMA", 0xC014D114, 20,
     {{"ref.dir", 0, 4}, {"ref.memId", 4, 4}, {"ref.address", 8, 4}, {"ref.size", 12, 4}, {"memIdOut", 16, 4}}},
    {0x16, "FREE_MEM_FOR_DMA", 0xC004D116, 4, {{"memId", 0, 4}}},
    {0x17, "SEPAPP_SESSION_OPEN", 0xC07CD117, 124,
     {{"appletId", 0, 16}, {"authMethod", 16, 4}, {"params.kind0", 32, 4}, {"params.kind3", 44, 4},
      {"params.slot0.dir", 48, 4}, {"params.slot0.a", 52, 4}, {"params.slot0.b", 56, 4},
      {"params.slot3.size", 108, 4}, {"sessionId", 112, 4}, {"origin", 116, 4}, {"err", 120, 4}}},
    {0x18, "SEPAPP_SESSION_CLOSE", 0xC004D118, 4, {{"sessionId", 0, 4}}},
    {0x19, "SEPAPP_COMMAND_INVOKE", 0xC070D119, 112,
     {{"appletId", 0, 16}, {"sessionId", 16, 4}, {"commandId", 20, 4}, {"params.kind0", 24, 4},
      {"params.slot0.dir", 40, 4}, {"params.slot1.memId", 60, 4}, {"params.slot3.size", 100, 4},
      {"origin", 104, 4}, {"err", 108, 4}}},
    {0x1A, "COMBINED_INIT", 0xC024D11A, 36,
     {{"node0.ctx", 0, 4}, {"node0.mode", 4, 4}, {"node3.ctx", 24, 4}, {"node3.mode", 28, 4}, {"err", 32, 4}}},
    {0x1B, "COMBINED_PROC_DBLK", 0xC030D11B, 48,
     {{"node1.ctx", 8, 4}, {"dataIn", 32, 4}, {"dataOut", 36, 4}, {"dataInSize", 40, 4}, {"err", 44, 4}}},
    {0x1C, "COMBINED_FIN", 0xC074D11C, 116,
     {{"dataIn", 32, 4}, {"dataOut", 36, 4}, {"dataInSize", 40, 4}, {"auth", 44, 64}, {"authSize", 108, 1},
      {"err", 112, 4}}},
    {0x1D, "COMBINED", 0xC074D11D, 116,
     {{"dataIn", 32, 4}, {"dataOut", 36, 4}, {"dataInSize", 40, 4}, {"auth", 44, 64}, {"authSize", 108, 1},
      {"err", 112, 4}}},
    {0x1E, "SET_IV", 0xC014D11E, 20, {{"ctx", 0, 4}, {"iv", 4, 16}}},
    {0x1F, "GET_IV", 0xC014D11F, 20, {{"ctx", 0, 4}, {"iv", 4, 16}}},
};

TEST(SepWireTable, MatchesGoldenRequestWordsSizesAndOffsets)
{
    // The loop below visits golden rows only, so this count is what catches an additional command
    // in the driver's table.
    EXPECT_EQ(sepq::Commands().size(), kGolden.size());
    for (const GoldenCommand &g : kGolden) {
        SCOPED_TRACE(g.label);
        const sepq::WireCommand *cmd = sepq::FindCommand(g.nr);
        // Has to be fatal, since the pointer is dereferenced right after; a missing command
        // therefore ends the whole test, not just this row.
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->label, g.label);
        EXPECT_EQ(cmd->size, g.size);
        EXPECT_EQ(cmd->RequestWord(), g.request);
        // Compares pointers: looking up by full request word must lead to the very same table
        // entry as looking up by number.
        EXPECT_EQ(sepq::MatchRequest(g.request), cmd);
        for (const GoldenField &f : g.fields) {
            const sepq::WireField *field = cmd->Field(f.name);
            ASSERT_NE(field, nullptr) << f.name;
            EXPECT_EQ(field->offset, f.offset) << f.name;
            EXPECT_EQ(field->width, f.width) << f.name;
        }
    }
    // These four are the holes in the golden numbering between 0x00 and 0x1F; a lookup there must
    // yield null and not a neighbouring command.
    for (uint32_t unused : {0x06u, 0x0Bu, 0x12u, 0x15u})
        EXPECT_EQ(sepq::FindCommand(unused), nullptr);
}

// Expected record images are built at the golden offsets.
struct Image {
    std::vector<uint8_t> bytes;
    // Starts all zero, so every byte a test does not set, padding and err included, is an
    // expectation of zero.
    explicit Image(size_t n) : bytes(n, 0) {}
    // Writes in the machine's own byte order, as the library's structs do. The setters return a
    // reference so that calls chain, and they do no bounds check: off + 4 must not exceed the size
    // given to the constructor.
    Image &U32(size_t off, uint32_t v)
    {
        std::memcpy(&bytes[off], &v, 4);
        return *this;
    }
    Image &U16(size_t off, uint16_t v)
    {
        std::memcpy(&bytes[off], &v, 2);
        return *this;
    }
    Image &U8(size_t off, uint8_t v)
    {
        bytes[off] = v;
        return *this;
    }
    // Writes n rising bytes, so a shifted or shortened copy shows up: Pattern(80, 16, 0x40) puts
    // 0x40 at 80 and 0x4F at 95. Values wrap past 0xFF.
    Image &Pattern(size_t off, size_t n, uint8_t first)
    {
        for (size_t i = 0; i < n; i++)
            bytes[off + i] = static_cast<uint8_t>(first + i);
        return *this;
    }
};

// Must produce the same sequence as Image::Pattern, because one fills the caller's input and the
// other the expected record.
void FillPattern(uint8_t *p, size_t n, uint8_t first)
{
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(first + i);
}

// Leaves a recognisable pattern where the next call builds its record, so that any byte the
// library fails to set shows up.
__attribute__((noinline)) void PolluteStack()
{
    // volatile keeps the otherwise unread writes from being dropped, and noinline on the function
    // gives the array a frame of its own that the next call then reuses.
    volatile uint8_t junk[8192];
    for (size_t i = 0; i < sizeof(junk); i++)
        junk[i] = 0xA5;
}

// Uses 16 key bytes out of a 67-byte field; the other 51 stay zero through the empty initialiser,
// and the image expects zeros there.
KvqDI_SymCipherProps_t SymProps()
{
    KvqDI_SymCipherProps_t p{};
    p.cipherType = KVQDI_SYMCIPHER_AES_CBC;
    p.direction = KVQDI_DIR_DECRYPT;
    p.keySize = 16;
    FillPattern(p.key, 16, 0x10);
    FillPattern(p.iv, 16, 0x40);
    return p;
}

// Base is where the group starts in the record. With base 4 the key lands at 13 and the vector at
// 80, as in the golden rows. Enum values are written as plain numbers (3 for CBC, 1 for decrypt)
// so that a renumbered enum makes the comparison fail.
Image &SymPropsImage(Image &img, size_t base)
{
    return img.U32(base, 3).U32(base + 4, 1).U8(base + 8, 16).Pattern(base + 9, 16, 0x10).Pattern(base + 76, 16, 0x40);
}

// Every size differs from its neighbours, so swapped fields cannot cancel out. Key and nonce are
// shorter than their fields (24 of 64 and 13 of 17 bytes), which leaves tails that have to arrive
// as zeros.
KvqDI_AuthEncProps_t AeProps()
{
    KvqDI_AuthEncProps_t p{};
    p.type = KVQDI_AUTHENC_AES_CCM;
    p.direction = 1;
    p.adataSize = 0x123;
    p.textSize = 0x4567;
    p.keySize = 24;
    p.nonceSize = 13;
    p.tagSize = 16;
    FillPattern(p.key, 24, 0x60);
    FillPattern(p.nonce, 13, 0x90);
    return p;
}

// The three one-byte sizes sit at base + 16 to 18 and the key follows unaligned at base + 19; with
// base 4 that is 23, and the nonce is at 87.
Image &AePropsImage(Image &img, size_t base)
{
    return img.U32(base, 1).U32(base + 4, 1).U32(base + 8, 0x123).U32(base + 12, 0x4567).U8(base + 16, 24)
        .U8(base + 17, 13).U8(base + 18, 16).Pattern(base + 19, 24, 0x60).Pattern(base + 83, 13, 0x90);
}

KvqDI_MacProps_t MacProps()
{
    KvqDI_MacProps_t p{};
    p.macType = KVQDI_MAC_HMAC;
    p.keySize = 100;
    FillPattern(p.key, 100, 0x01);
    // Shares its storage with the 16-byte iv, so only one of the two can be set for a given MAC.
    p.extra.hashType = KVQDI_HASH_SHA384;
    return p;
}

// The hash type goes to base + 136, which is 140 in both MAC records; the 12 bytes after it belong
// to the shared iv and are expected to be zero.
Image &MacPropsImage(Image &img, size_t base)
{
    return img.U32(base, 1).U32(base + 4, 100).Pattern(base + 8, 100, 0x01).U32(base + 136, 5);
}

// Contexts come out as 0x11000, 0x11100, 0 and 0x11300, with modes 0x50 to 0x53. Node 2 has a zero
// context but keeps its mode, so the image also requires that a zero context neither ends the list
// nor blanks its node.
KvqDI_CombinedConfig_t Config()
{
    KvqDI_CombinedConfig_t c{};
    for (uint32_t i = 0; i < 4; i++) {
        c.node[i].ctx = i == 2 ? 0 : 0x11000 + 0x100 * i;
        c.node[i].mode = 0x50 + i;
    }
    return c;
}

// Takes no base because the four 8-byte nodes open each combined record and end at 32, where the
// data fields or err begin.
Image &ConfigImage(Image &img)
{
    for (uint32_t i = 0; i < 4; i++)
        img.U32(8 * i, i == 2 ? 0 : 0x11000 + 0x100 * i).U32(8 * i + 4, 0x50 + i);
    return img;
}

// Fills one value slot and one memory reference slot; slots 2 and 3 stay zero.
KvqDI_AppletParams_t AppletParams()
{
    KvqDI_AppletParams_t p{};
    p.kind[0] = KVQDI_PARAM_VALUE;
    p.param[0].value = {3, 0xAAAA, 0xBBBB, 0};
    p.kind[1] = KVQDI_PARAM_MEMREF;
    p.param[1].memRef = {2, 7, 0x30000, 0x200};
    return p;
}

// Four kinds of 4 bytes come first, then four slots of 16 bytes. Slot 1 thus starts at base + 32,
// which is 64 in the open record (base 32) and 56 in the invoke record (base 24).
Image &AppletParamsImage(Image &img, size_t base)
{
    return img.U32(base, 1).U32(base + 4, 2).U32(base + 16, 3).U32(base + 20, 0xAAAA).U32(base + 24, 0xBBBB)
        .U32(base + 32, 2).U32(base + 36, 7).U32(base + 40, 0x30000).U32(base + 44, 0x200);
}

const uint8_t kAppletId[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                               0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Pairs a library call with a function that builds the record it should send. nr selects both the
// golden row and the logged ioctl.
struct EncodeCase {
    const char *name;
    uint32_t nr;
    std::function<void()> call;
    // Lambdas returning a chained setter result still hand back a copy, because their deduced
    // return type drops the reference; an explicit reference return type would dangle.
    std::function<Image()> expected;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class KvqDIWireTest : public SecEngineTest {};

TEST_F(KvqDIWireTest, EveryCallSendsItsRequestWordAndExactRecord)
{
    // Static so that the lambdas can use it without a capture and so that its address, which is
    // itself part of the expected RPC record, is the same in both.
    static int32_t rpcParams[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    // The -1 memory id has to appear as 0xFFFFFFFF in the record. The RPC record has room for four
    // references, and the two not supplied are expected as zeros.
    static const KvqDI_MemRef_t refs[2] = {{1, -1, 0x21000, 64}, {2, 5, 0x22000, 128}};
    int32_t appCtx = -1;
    uint32_t rc = 0;

    const std::vector<EncodeCase> cases = {
        {"SymCipherCtxSize", 0x02, [] { KvqDI_GetSymCipherCtxSize(17); }, [] { return Image(8).U32(0, 17); }},
        {"AuthEncCtxSize", 0x03, [] { KvqDI_GetAuthEncCtxSize(1); }, [] { return Image(8).U32(0, 1); }},
        {"MacCtxSize", 0x04, [] { KvqDI_GetMacCtxSize(3); }, [] { return Image(8).U32(0, 3); }},
        {"HashCtxSize", 0x05, [] { KvqDI_GetHashCtxSize(6); }, [] { return Image(8).U32(0, 6); }},
        {"SymCipherInit", 0x07,
         [&] { auto p = SymProps(); KvqDI_SymCipherInit(FakeAddr(0x10000), &p, &rc); },
         [] { Image i(104); i.U32(0, 0x10000); return SymPropsImage(i, 4); }},
        {"AuthEncInit", 0x08,
         [&] { auto p = AeProps(); KvqDI_AuthEncInit(FakeAddr(0x10004), &p, &rc); },
         [] { Image i(108); i.U32(0, 0x10004); return AePropsImage(i, 4); }},
        {"MacInit", 0x09,
         [&] { auto p = MacProps(); KvqDI_MacInit(FakeAddr(0x10008), &p, &rc); },
         [] { Image i(160); i.U32(0, 0x10008); return MacPropsImage(i, 4); }},
        {"HashInit", 0x0A, [&] { KvqDI_HashInit(FakeAddr(0x1000C), KVQDI_HASH_SHA224, &rc); },
         [] { return Image(12).U32(0, 0x1000C).U32(4, 3); }},
        {"ProcessDataBlock", 0x0C,
         [&] { KvqDI_ProcessDataBlock(FakeAddr(0x10010), KVQDI_BLOCK_ADATA, FakeAddr(0x20000), FakeAddr(0x28000), 0x321, &rc); },
         [] { return Image(24).U32(0, 0x10010).U32(4, 0x20000).U32(8, 0x28000).U32(12, 2).U32(16, 0x321); }},
        {"ProcessLastDataBlock", 0x0D,
         [&] {
             // The result buffer is left unset on purpose of the check: the image wants zeros from
             // 16 to 79, so the caller's buffer contents must not leak into the record.
             uint8_t result[64], size = 0;
             KvqDI_ProcessLastDataBlock(FakeAddr(0x10014), FakeAddr(0x20010), FakeAddr(0x28010), 48, result, &size, &rc);
         },
         [] { return Image(88).U32(0, 0x10014).U32(4, 0x20010).U32(8, 0x28010).U32(12, 48); }},
        {"SymCipherProcess", 0x0E,
         [&] { auto p = SymProps(); KvqDI_SymCipherProcess(FakeAddr(0x10018), &p, FakeAddr(0x20020), FakeAddr(0x28020), 4096, &rc); },
         [] { Image i(116); i.U32(0, 0x10018).U32(100, 0x20020).U32(104, 0x28020).U32(108, 4096); return SymPropsImage(i, 4); }},
        {"AuthEncProcess", 0x0F,
         [&] {
             auto p = AeProps();
             uint8_t tag[64];
             KvqDI_AuthEncProcess(FakeAddr(0x1001C), &p, FakeAddr(0x20030), FakeAddr(0x20040), FakeAddr(0x28040), tag, &rc);
         },
         [] { Image i(184); i.U32(0, 0x1001C).U32(104, 0x20030).U32(108, 0x20040).U32(112, 0x28040); return AePropsImage(i, 4); }},
        {"MacProcess", 0x10,
         [&] { auto p = MacProps(); uint8_t mac[64]; KvqDI_MacProcess(FakeAddr(0x10020), &p, FakeAddr(0x20050), 77, mac, &rc); },
         [] { Image i(236); i.U32(0, 0x10020).U32(156, 0x20050).U32(160, 77); return MacPropsImage(i, 4); }},
        {"HashProcess", 0x11,
         [&] { uint8_t d[64]; KvqDI_HashProcess(FakeAddr(0x10024), KVQDI_HASH_MD5, FakeAddr(0x20060), 99, d, &rc); },
         [] { return Image(88).U32(0, 0x10024).U32(4, 1).U32(8, 0x20060).U32(12, 99); }},
        {"SepRpcCall", 0x13,
         [&] { KvqDI_SepRpcCall(0x0102, 0x0304, refs, sizeof(rpcParams), rpcParams, &rc); },
         [] {
             Image i(80);
             i.U16(0, 0x0102).U16(2, 0x0304).U32(4, 1).U32(8, 0xFFFFFFFF).U32(12, 0x21000).U32(16, 64);
             i.U32(20, 2).U32(24, 5).U32(28, 0x22000).U32(32, 128);
             // The record carries the parameter address in four bytes, so the expected value is
             // the pointer cut to its low 32 bits.
             return i.U32(68, sizeof(rpcParams)).U32(72, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rpcParams)));
         }},
        {"RegisterMemForDma", 0x14,
         [&] { int32_t id; KvqDI_RegisterMemForDma(&appCtx, &refs[1], &id); },
         [] { return Image(20).U32(0, 2).U32(4, 5).U32(8, 0x22000).U32(12, 128).U32(16, 0xFFFFFFFF); }},
        {"FreeMemForDma", 0x16, [&] { KvqDI_FreeMemForDma(&appCtx, 0x1234); }, [] { return Image(4).U32(0, 0x1234); }},
        {"CombinedInit", 0x1A, [&] { auto c = Config(); KvqDI_CombinedInit(&c, &rc); },
         [] { Image i(36); return ConfigImage(i); }},
        {"CombinedProcessDblk", 0x1B,
         [&] { auto c = Config(); KvqDI_CombinedProcessDblk(&c, FakeAddr(0x20070), 512, FakeAddr(0x28070), &rc); },
         [] { Image i(48); return ConfigImage(i).U32(32, 0x20070).U32(36, 0x28070).U32(40, 512); }},
        {"CombinedFinalize", 0x1C,
         [&] {
             auto c = Config();
             uint8_t auth[64];
             // Larger than the one-byte authSize field, so only the low byte may arrive: 0x1234 is
             // expected as 0x34 at offset 108, with zeros in the padding behind it.
             uint32_t authSize = 0x1234;
             KvqDI_CombinedFinalize(&c, FakeAddr(0x20080), 16, FakeAddr(0x28080), auth, &authSize, &rc);
         },
         [] { Image i(116); return ConfigImage(i).U32(32, 0x20080).U32(36, 0x28080).U32(40, 16).U8(108, 0x34); }},
        {"Combined", 0x1D,
         [&] {
             auto c = Config();
             uint8_t auth[64];
             uint32_t authSize = 20;
             KvqDI_Combined(&c, FakeAddr(0x20090), 32, FakeAddr(0x28090), auth, &authSize, &rc);
         },
         [] { Image i(116); return ConfigImage(i).U32(32, 0x20090).U32(36, 0x28090).U32(40, 32).U8(108, 20); }},
        {"SetInitialVector", 0x1E,
         [] { uint8_t iv[16]; FillPattern(iv, 16, 0xC0); KvqDI_SetInitialVector(FakeAddr(0x10028), iv); },
         [] { return Image(20).U32(0, 0x10028).Pattern(4, 16, 0xC0); }},
        {"GetInitialVector", 0x1F, [] { uint8_t iv[16]; KvqDI_GetInitialVector(FakeAddr(0x1002C), iv); },
         [] { return Image(20).U32(0, 0x1002C); }},
    };

    // Opening sends ioctls of its own, which is why the loop compares counts relative to the value
    // before each call.
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The engine refuses, so nothing it does can touch the record the library sent.
        sepq::SetErrno(c.nr, ENOSYS);
        size_t before = IoctlCount();
        // Has to come directly before the call, or other functions could overwrite the pattern
        // first.
        PolluteStack();
        c.call();
        // Exactly one ioctl per call; a retry or an additional query would fail here, before the
        // log is read.
        ASSERT_EQ(IoctlCount(), before + 1);
        sepq::IoctlRecord io = LastIoctl(c.nr);
        // Accepted means that the driver recognised the request word; it holds even though the
        // command then fails with ENOSYS.
        EXPECT_TRUE(io.accepted);
        const GoldenCommand *g = nullptr;
        for (const auto &row : kGolden)
            if (row.nr == c.nr)
                g = &row;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(io.request, g->request);
        // Compares length as well as content, so a record of the wrong size fails too.
        EXPECT_EQ(io.in, c.expected().bytes);
    }
}

TEST_F(KvqDIWireTest, AppletRecordsCarryIdentifierParametersAndOrigin)
{
    int32_t ctx = -1;
    ASSERT_EQ(KvqDI_SepAppContextAlloc(nullptr, &ctx), KVQDI_RET_OK);
    // Open, close and invoke are all made to fail, so the session number used further down is made
    // up and need not exist; only the sent bytes matter.
    sepq::SetErrno(0x17, ENOSYS);
    sepq::SetErrno(0x18, ENOSYS);
    sepq::SetErrno(0x19, ENOSYS);
    KvqDI_AppletParams_t params = AppletParams();
    int32_t session = 0;
    uint32_t origin = 0, rc = 0;

    PolluteStack();
    KvqDI_SepAppSessionOpen(&ctx, kAppletId, 0, nullptr, &params, &session, &origin, &rc);
    Image open(124);
    // The library is expected to send origin as 1 although the caller's variable holds 0. The
    // session id at 112 and err at 120 are expected as zero.
    open.Pattern(0, 16, 0xA0).U32(116, 1);
    EXPECT_EQ(LastIoctl(0x17).in, AppletParamsImage(open, 32).bytes);

    PolluteStack();
    // With a null parameter pointer the block from 32 to 111 must be cleared explicitly, since the
    // stack beneath was just filled with 0xA5.
    KvqDI_SepAppSessionOpen(&ctx, kAppletId, 0, nullptr, nullptr, &session, &origin, &rc);
    EXPECT_EQ(LastIoctl(0x17).in, Image(124).Pattern(0, 16, 0xA0).U32(116, 1).bytes) << "no parameters: zeros";

    PolluteStack();
    KvqDI_SepAppCommandInvoke(kAppletId, &ctx, 0x55667788, 0x99, &params, &origin, &rc);
    Image invoke(112);
    // Session and command come before the parameters here, so the block starts at 24 and origin
    // moves to 104.
    invoke.Pattern(0, 16, 0xA0).U32(16, 0x55667788).U32(20, 0x99).U32(104, 1);
    EXPECT_EQ(LastIoctl(0x19).in, AppletParamsImage(invoke, 24).bytes);

    KvqDI_SepAppSessionClose(&ctx, 0x42);
    EXPECT_EQ(LastIoctl(0x18).in, Image(4).U32(0, 0x42).bytes);
    EXPECT_EQ(LastIoctl(0x18).request, 0xC004D118u);
    KvqDI_SepAppContextFree(&ctx);
}

TEST_F(KvqDIWireTest, OpenReadsVersionsWithReadOnlyRequests)
{
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    auto log = sepq::Log();
    // Two entries, major before minor: opening sends nothing else to the driver.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, 0x8004D100u);
    EXPECT_EQ(log[1].request, 0x8004D101u);
    EXPECT_EQ(log[0].in, std::vector<uint8_t>(4, 0));
}

// The emulated driver refuses what its table does not list, as a kernel driver would.
TEST_F(KvqDIWireTest, DriverRejectsWrongMagicNumberSizeOrDirection)
{
    int fd = open(sepq::kQueue0, O_RDONLY);
    ASSERT_GE(fd, 0);
    // Larger than any size encoded in the requests below, so a driver that copied by that size
    // would stay inside the buffer.
    uint8_t rec[256] = {};
    // The first three vary the valid HASH_INIT word 0xC00CD10A in one part each: magic 0xD2, size
    // 16, read-only direction. The fourth asks for the major version with the read-write
    // direction, the fifth uses the unassigned number 0x06, and the last uses 0x20, one past the
    // final command.
    for (uint32_t request : {0xC00CD20Au, 0xC010D10Au, 0x800CD10Au, 0xC004D100u, 0xC00CD106u, 0xC00CD120u}) {
        SCOPED_TRACE(request);
        // Cleared each time so that an ENOTTY left by the previous request cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(ioctl(fd, request, rec), -1);
        EXPECT_EQ(errno, ENOTTY);
        // Refused requests are logged too, marked as not accepted.
        EXPECT_FALSE(sepq::Log().back().accepted);
    }
    errno = 0;
    // The request word itself is valid here, so the error has to come from the null record
    // pointer: EFAULT and not ENOTTY.
    EXPECT_EQ(ioctl(fd, 0xC00CD10Au, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
}

} // namespace
