// Cryptographic requests: errno and engine-code mapping, argument checks, results copied back
// within bounds, key bytes gone from the stack, and the simulated engine's real answers.
#include <functional>

#include "devnodes/sepq_wire.h"
#include "se_fixture.h"

namespace {

// The tests start with the engine open at priority 0, so crypto and RPC requests share queue 0.
// Those about a closed device close it themselves.
class KvqDIRequestTest : public SecEngineTest {
protected:
    void SetUp() override
    {
        SecEngineTest::SetUp();
        ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
        // Many tests compare the whole syslog, so it has to start empty.
        devnodes::ClearSyslog();
    }

    // Stands in for the engine on command nr: a success whose outputs fill writes.
    static void Reply(uint32_t nr, std::function<void(const sepq::WireCommand &, uint8_t *)> fill)
    {
        // The hook keeps a copy of fill, but what fill captures by reference stays with the test.
        // Such locals must live as long as requests with this number are made.
        sepq::SetReplyHook([nr, fill](uint32_t got, uint8_t *rec, int err) {
            if (got != nr)
                return err;
            const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
            // Not all records have an engine-code field, so it is cleared only where it exists.
            // Clearing comes before fill, which could still set a code of its own.
            if (cmd.HasEngineCode())
                sepq::WriteField(cmd, rec, "err", 0);
            fill(cmd, rec);
            // Returning 0 replaces the engine's own verdict, so calls on made-up context addresses
            // such as FakeAddr(4) can succeed.
            return 0;
        });
    }

    // Consecutive values make a shifted or cut copy visible: Bytes(20, 0x30) runs from 0x30 to
    // 0x43. The cast wraps past 0xFF.
    static std::vector<uint8_t> Bytes(size_t n, uint8_t first)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = static_cast<uint8_t>(first + i);
        return v;
    }
};

TEST_F(KvqDIRequestTest, ErrnoMapping)
{
    struct Case {
        int err;
        KvqDI_RetCode_t code;
    };
    // Several errno values share a code, and EBUSY and E2BIG stand for those without a mapping of
    // their own, which become KVQDI_RET_EINTERNAL.
    const Case cases[] = {
        {EPERM, KVQDI_RET_EPERM},   {EACCES, KVQDI_RET_EPERM},  {EFAULT, KVQDI_RET_EPERM},
        {ENOENT, KVQDI_RET_ENODEV}, {ENODEV, KVQDI_RET_ENODEV}, {EIO, KVQDI_RET_EIO},
        {EAGAIN, KVQDI_RET_ENOMEM}, {ENOMEM, KVQDI_RET_ENOMEM}, {EINVAL, KVQDI_RET_EINVAL},
        {ENOTTY, KVQDI_RET_ENOTSUP}, {ENOSYS, KVQDI_RET_ENOTSUP}, {EBUSY, KVQDI_RET_EINTERNAL},
        {E2BIG, KVQDI_RET_EINTERNAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        // A leftover that is neither 0 nor a code used here, so the 0 below must have been written
        // by the call.
        uint32_t rc = 0xDEAD;
        sepq::SetErrno(0x0A, c.err);
        EXPECT_EQ(KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc), c.code);
        EXPECT_EQ(rc, 0u) << "the record's engine code is stored whatever happened";
        // A negative return other than -1 is judged by its negation (-EPERM is -1 itself).
        if (c.err != EPERM) {
            // The return value itself carries the error here: -EIO gives KVQDI_RET_EIO without
            // errno being consulted. Only -1 sends the library to errno.
            sepq::SetReturn(0x0A, -c.err);
            EXPECT_EQ(KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc), c.code);
        }
    }
    sepq::SetReturn(0x0A, 5);
    EXPECT_EQ(KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, nullptr), KVQDI_RET_OK) << "positive is success";
    // Errno failures are not logged by the init call; the log line belongs to engine codes.
    EXPECT_TRUE(SyslogTexts().empty());
}

TEST_F(KvqDIRequestTest, EngineCodeGivesEsepOnlyWithACodePointer)
{
    uint32_t rc = 0;
    sepq::SetEngineCode(0x0A, 0x00F00003);
    EXPECT_EQ(KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc), KVQDI_RET_ESEP);
    EXPECT_EQ(rc, 0x00F00003u);
    EXPECT_EQ(SyslogTexts(), std::vector<std::string>{"doIoctl: KvqDI::HASH_INIT: KVQDI_RET_ESEP (0x00F00003)\n"});
    // The same engine code is still injected. A caller that passes no pointer learns about errno
    // failures only, and has to treat KVQDI_RET_OK accordingly.
    EXPECT_EQ(KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, nullptr), KVQDI_RET_OK);

    // A refusal with an errno carries the engine's reason back with it.
    sepq::SetErrno(0x0C, EINVAL, 5);
    EXPECT_EQ(KvqDI_ProcessDataBlock(FakeAddr(0x100), 1, FakeAddr(0x200), FakeAddr(0x300), 16, &rc),
              KVQDI_RET_EINVAL);
    // The third argument of SetErrno is the engine code left in the record, and it reaches the
    // caller although the ioctl failed.
    EXPECT_EQ(rc, 5u);
}

TEST_F(KvqDIRequestTest, EsepLabels)
{
    // label is the part of the log text after "KvqDI::". It is the command's name, not that of the
    // library function.
    struct Case {
        uint32_t nr;
        const char *label;
        std::function<KvqDI_RetCode_t(uint32_t *)> call;
    };
    // Zeroed structures are enough: they pass the library's checks, and the injected engine code
    // decides the outcome.
    KvqDI_SymCipherProps_t sym{};
    KvqDI_AuthEncProps_t ae{};
    KvqDI_MacProps_t mac{};
    KvqDI_CombinedConfig_t cfg{};
    uint8_t out[64];
    // The two size widths follow the calls: the last-block call reports its size in one byte, the
    // combined calls in 32 bits.
    uint8_t size8 = 0;
    uint32_t size32 = 64;
    int32_t params[1] = {0};
    // The lambdas refer to the locals above, so this table must not outlive them.
    const Case cases[] = {
        {0x07, "SYMCIPHER_INIT", [&](uint32_t *rc) { return KvqDI_SymCipherInit(FakeAddr(4), &sym, rc); }},
        {0x08, "AUTH_ENC_INIT", [&](uint32_t *rc) { return KvqDI_AuthEncInit(FakeAddr(4), &ae, rc); }},
        {0x09, "MAC_INIT", [&](uint32_t *rc) { return KvqDI_MacInit(FakeAddr(4), &mac, rc); }},
        {0x0C, "PROC_DBLK", [&](uint32_t *rc) { return KvqDI_ProcessDataBlock(FakeAddr(4), 1, nullptr, nullptr, 0, rc); }},
        {0x0D, "FIN_PROC", [&](uint32_t *rc) { return KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, out, &size8, rc); }},
        {0x0E, "SYMCIPHER_PROC", [&](uint32_t *rc) { return KvqDI_SymCipherProcess(FakeAddr(4), &sym, nullptr, nullptr, 0, rc); }},
        {0x0F, "SYM_AUTH_ENC_PROC", [&](uint32_t *rc) { return KvqDI_AuthEncProcess(FakeAddr(4), &ae, nullptr, nullptr, nullptr, out, rc); }},
        {0x10, "MAC_PROC", [&](uint32_t *rc) { return KvqDI_MacProcess(FakeAddr(4), &mac, nullptr, 0, out, rc); }},
        {0x11, "HASH_PROC", [&](uint32_t *rc) { return KvqDI_HashProcess(FakeAddr(4), 1, nullptr, 0, out, rc); }},
        {0x13, "SEP_RPC", [&](uint32_t *rc) { return KvqDI_SepRpcCall(1, 1, nullptr, sizeof(params), params, rc); }},
        {0x1A, "COMBINED_INIT", [&](uint32_t *rc) { return KvqDI_CombinedInit(&cfg, rc); }},
        {0x1B, "COMBINED_PROC_DBLK", [&](uint32_t *rc) { return KvqDI_CombinedProcessDblk(&cfg, nullptr, 0, nullptr, rc); }},
        {0x1C, "COMBINED_FIN", [&](uint32_t *rc) { return KvqDI_CombinedFinalize(&cfg, nullptr, 0, nullptr, out, &size32, rc); }},
        {0x1D, "COMBINED", [&](uint32_t *rc) { return KvqDI_Combined(&cfg, nullptr, 0, nullptr, out, &size32, rc); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        devnodes::ClearSyslog();
        // The code is tied to the command number. If a call sent another number, it would not meet
        // this code and the round would fail.
        sepq::SetEngineCode(c.nr, 0x00F01234);
        uint32_t rc = 0;
        EXPECT_EQ(c.call(&rc), KVQDI_RET_ESEP);
        EXPECT_EQ(rc, 0x00F01234u);
        EXPECT_EQ(SyslogTexts(),
                  std::vector<std::string>{std::string("doIoctl: KvqDI::") + c.label + ": KVQDI_RET_ESEP (0x00F01234)\n"});
    }
}

// Every call that needs the primary descriptor reports a closed device after its own checks.
TEST_F(KvqDIRequestTest, ClosedDeviceGivesEnodevWithoutIoctl)
{
    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    // Opening in SetUp already made the version requests. Without clearing, the count of 0 below
    // could not hold.
    sepq::ClearLog();
    KvqDI_SymCipherProps_t sym{};
    KvqDI_AuthEncProps_t ae{};
    KvqDI_MacProps_t mac{};
    KvqDI_CombinedConfig_t cfg{};
    uint8_t out[64], iv[16] = {};
    uint8_t size8 = 0;
    // Any value will do for rc except what a request would store; 0x77 has to survive all the
    // calls.
    uint32_t size32 = 64, rc = 0x77;
    int32_t params[1] = {0};
    int32_t noCtx = -1, id = 0;
    KvqDI_MemRef_t ref{1, -1, 0x1000, 16};
    // The arguments are valid ones, so the calls get past their own checks and fail on the closed
    // device. KvqDI_FreeMemForDma appears twice because a context of -1 and a null context both
    // fall back to the RPC descriptor.
    const std::vector<std::function<KvqDI_RetCode_t()>> calls = {
        [&] { return KvqDI_SymCipherInit(FakeAddr(4), &sym, &rc); },
        [&] { return KvqDI_AuthEncInit(FakeAddr(4), &ae, &rc); },
        [&] { return KvqDI_MacInit(FakeAddr(4), &mac, &rc); },
        [&] { return KvqDI_HashInit(FakeAddr(4), 1, &rc); },
        [&] { return KvqDI_ProcessDataBlock(FakeAddr(4), 1, nullptr, nullptr, 0, &rc); },
        [&] { return KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, out, &size8, &rc); },
        [&] { return KvqDI_SymCipherProcess(FakeAddr(4), &sym, nullptr, nullptr, 0, &rc); },
        [&] { return KvqDI_AuthEncProcess(FakeAddr(4), &ae, nullptr, nullptr, nullptr, out, &rc); },
        [&] { return KvqDI_MacProcess(FakeAddr(4), &mac, nullptr, 0, out, &rc); },
        [&] { return KvqDI_HashProcess(FakeAddr(4), 1, nullptr, 0, out, &rc); },
        [&] { return KvqDI_CombinedInit(&cfg, &rc); },
        [&] { return KvqDI_CombinedProcessDblk(&cfg, nullptr, 0, nullptr, &rc); },
        [&] { return KvqDI_CombinedFinalize(&cfg, nullptr, 0, nullptr, out, &size32, &rc); },
        [&] { return KvqDI_Combined(&cfg, nullptr, 0, nullptr, out, &size32, &rc); },
        [&] { return KvqDI_SetInitialVector(FakeAddr(4), iv); },
        [&] { return KvqDI_GetInitialVector(FakeAddr(4), iv); },
        [&] { return KvqDI_SepRpcCall(1, 1, nullptr, sizeof(params), params, &rc); },
        [&] { return KvqDI_RegisterMemForDma(&noCtx, &ref, &id); },
        [&] { return KvqDI_FreeMemForDma(&noCtx, 1); },
        [&] { return KvqDI_FreeMemForDma(nullptr, 1); },
    };
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(calls[i](), KVQDI_RET_ENODEV) << "call " << i;
    EXPECT_EQ(rc, 0x77u) << "nothing stored when no request was made";
    EXPECT_EQ(id, -1) << "the memory id comes from the record on every path";
    EXPECT_EQ(IoctlCount(), 0u);
    // The size queries have no return code, so a closed device shows as size 0.
    EXPECT_EQ(KvqDI_GetSymCipherCtxSize(2), 0u);
    // Kept out of the list because its answer does not depend on the device: allocation is not
    // supported, open or closed.
    EXPECT_EQ(KvqDI_AllocMemForDma(&noCtx, 64, &id, nullptr), KVQDI_RET_ENOTSUP);
}

TEST_F(KvqDIRequestTest, ArgumentChecksComeBeforeTheOpenCheck)
{
    // With the device closed, a call that looked at the descriptor first would give
    // KVQDI_RET_ENODEV. KVQDI_RET_EINVAL therefore proves the order of the checks.
    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    devnodes::ClearSyslog();
    KvqDI_MacProps_t mac{};
    uint8_t out[64];
    uint32_t rc = 0;
    EXPECT_EQ(KvqDI_MacProcess(nullptr, nullptr, nullptr, 0, out, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_MacProcess(nullptr, &mac, nullptr, 0, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_HashProcess(nullptr, 1, nullptr, 0, nullptr, &rc), KVQDI_RET_EINVAL);
    // A first word of 5 asks for memory references and none are passed, like the 2 further down. A
    // first word of 0 is what lets other tests pass null.
    int32_t five[2] = {5, 0};
    EXPECT_EQ(KvqDI_SepRpcCall(1, 1, nullptr, sizeof(five), five, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepRpcCall(1, 1, nullptr, 0, nullptr, &rc), KVQDI_RET_EINVAL);
    int32_t two[1] = {2};
    EXPECT_EQ(KvqDI_SepRpcCall(1, 1, nullptr, sizeof(two), two, &rc), KVQDI_RET_EINVAL) << "references missing";
    int32_t ctx = -1, id = 0;
    KvqDI_MemRef_t ref{};
    // Registering insists on a context pointer, unlike freeing, which takes null to mean the RPC
    // descriptor. A pointer to -1 is the way to register without a context.
    EXPECT_EQ(KvqDI_RegisterMemForDma(nullptr, &ref, &id), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_RegisterMemForDma(&ctx, &ref, nullptr), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SymCipherInit(nullptr, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_CombinedInit(nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SetInitialVector(nullptr, nullptr), KVQDI_RET_EINVAL);
    // Five lines for eleven refusals: the RPC, cipher, combined and vector calls refuse silently.
    // The function name really occurs twice in the MAC and hash messages, and the text is matched
    // to the letter.
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{
                                 "KvqDI_MacProcess: KvqDI_MacProcess: props/mac parameter missing\n",
                                 "KvqDI_MacProcess: KvqDI_MacProcess: props/mac parameter missing\n",
                                 "KvqDI_HashProcess: KvqDI_HashProcess: digest parameter missing\n",
                                 "KvqDI_RegisterMemForDma: Got NULL pointers for parameters\n",
                                 "KvqDI_RegisterMemForDma: Got NULL pointers for parameters\n",
                             }));
}

TEST_F(KvqDIRequestTest, ContextSizeQueries)
{
    // These sizes come from the simulated engine, with no reply hook or fault in the way.
    EXPECT_EQ(KvqDI_GetSymCipherCtxSize(KVQDI_SYMCIPHER_AES_CBC), 384u);
    EXPECT_EQ(KvqDI_GetSymCipherCtxSize(KVQDI_SYMCIPHER_DES_ECB), 192u);
    EXPECT_EQ(KvqDI_GetAuthEncCtxSize(KVQDI_AUTHENC_AES_CCM), 448u);
    EXPECT_EQ(KvqDI_GetMacCtxSize(KVQDI_MAC_HMAC), 416u);
    EXPECT_EQ(KvqDI_GetHashCtxSize(KVQDI_HASH_SHA512), 256u);
    EXPECT_TRUE(SyslogTexts().empty());

    // Hash type 9 is refused by the engine itself. The caller gets 0 and the cause goes to the
    // log, here a return of -1 with errno 22 (EINVAL).
    EXPECT_EQ(KvqDI_GetHashCtxSize(9), 0u);
    sepq::SetReturn(0x04, -5);
    EXPECT_EQ(KvqDI_GetMacCtxSize(1), 0u);
    // The second line shows errno=0 beside rc=-5, so the 22 of the query before it is not carried
    // over.
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_GetHashCtxSize: ioctl failed (rc=-1,errno=22)\n",
                                                       "KvqDI_GetMacCtxSize: ioctl failed (rc=-5,errno=0)\n"}));
}

TEST_F(KvqDIRequestTest, LastBlockResultIsBoundedByTheResultArea)
{
    uint8_t result[64];
    // 0xEE is a marker: it lies outside 0x30 to 0x43, so any byte still holding it was not
    // written.
    std::memset(result, 0xEE, sizeof(result));
    uint8_t size = 0xCC;
    uint32_t rc = 0;
    auto expected = Bytes(20, 0x30);
    Reply(0x0D, [&](const sepq::WireCommand &cmd, uint8_t *rec) {
        sepq::WriteBytes(cmd, rec, "result", expected.data(), expected.size());
        sepq::WriteField(cmd, rec, "resultSize", 20);
    });
    ASSERT_EQ(KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, result, &size, &rc), KVQDI_RET_OK);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(std::vector<uint8_t>(result, result + 20), expected);
    // Byte 20 is the first one past the result, so a copy of the full 64-byte area would be caught
    // here.
    EXPECT_EQ(result[20], 0xEE);

    // Without a size pointer nothing comes back.
    std::memset(result, 0xEE, sizeof(result));
    // The reply still offers 20 bytes. Without a place for the size the caller could not tell how
    // many are valid, so none are copied.
    ASSERT_EQ(KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, result, nullptr, &rc), KVQDI_RET_OK);
    EXPECT_EQ(result[0], 0xEE);

    // A size byte beyond the 64-byte area is refused, the caller's buffers untouched.
    Reply(0x0D, [](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteField(cmd, rec, "resultSize", 200); });
    size = 0xCC;
    // The engine reported success with size 200. Copying that much would read past the 64-byte
    // area of the record, so the library turns the reply into KVQDI_RET_EINTERNAL.
    EXPECT_EQ(KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, result, &size, &rc), KVQDI_RET_EINTERNAL);
    // The size is left alone on refusal here, whereas the combined calls store it even then.
    EXPECT_EQ(size, 0xCC);
    EXPECT_EQ(result[0], 0xEE);
    EXPECT_EQ(SyslogTexts(), std::vector<std::string>{"KvqDI_ProcessLastDataBlock: Invalid MAC/HASH size 200 B!\n"});

    Reply(0x0D, [](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteField(cmd, rec, "resultSize", 0); });
    // Size 0 is a valid answer for the last block: it is stored and nothing is copied. The
    // one-shot MAC and hash calls refuse it.
    EXPECT_EQ(KvqDI_ProcessLastDataBlock(FakeAddr(4), nullptr, nullptr, 0, result, &size, &rc), KVQDI_RET_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(result[0], 0xEE);
}

TEST_F(KvqDIRequestTest, OneShotMacAndDigestSizesMustBeOneTo64)
{
    KvqDI_MacProps_t mac{};
    mac.macType = KVQDI_MAC_AES_CMAC;
    uint8_t out[64];
    uint32_t rc = 0;
    // 0 and 65 are the nearest values outside the accepted range of 1 to 64; 255 is far beyond it.
    for (uint32_t bad : {0u, 65u, 255u}) {
        SCOPED_TRACE(bad);
        devnodes::ClearSyslog();
        std::memset(out, 0xEE, sizeof(out));
        Reply(0x10, [bad](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteField(cmd, rec, "macSize", bad); });
        EXPECT_EQ(KvqDI_MacProcess(FakeAddr(4), &mac, nullptr, 0, out, &rc), KVQDI_RET_EINTERNAL);
        // The engine code stays 0 because the engine reported no failure; the refusal is the
        // library's verdict on the size.
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(out[0], 0xEE);
        Reply(0x11, [bad](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteField(cmd, rec, "digestSize", bad); });
        EXPECT_EQ(KvqDI_HashProcess(FakeAddr(4), 1, nullptr, 0, out, &rc), KVQDI_RET_EINTERNAL);
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{
                                     "KvqDI_MacProcess: Invalid MAC size " + std::to_string(bad) + " B!\n",
                                     "KvqDI_HashProcess: Invalid digest size " + std::to_string(bad) + " B!\n"}));
    }
    auto expected = Bytes(64, 0x80);
    // 64 is the largest size allowed. It fills both the record's area and the caller's buffer to
    // the last byte.
    Reply(0x10, [&](const sepq::WireCommand &cmd, uint8_t *rec) {
        sepq::WriteBytes(cmd, rec, "mac", expected.data(), 64);
        sepq::WriteField(cmd, rec, "macSize", 64);
    });
    EXPECT_EQ(KvqDI_MacProcess(FakeAddr(4), &mac, nullptr, 0, out, &rc), KVQDI_RET_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 64), expected);
}

TEST_F(KvqDIRequestTest, CombinedAuthenticationIsBoundedByTheCallersSize)
{
    KvqDI_CombinedConfig_t cfg{};
    uint32_t rc = 0;
    // callerSize is the room the caller says it has, and produced is the size the engine reports.
    struct Case {
        uint32_t callerSize;
        uint32_t produced;
        KvqDI_RetCode_t code;
    };
    // Two limits apply. 20 bytes do not fit a caller with room for 16 or 0, and 65 exceeds the
    // 64-byte area of the record even though the caller claims 300. The pairs 20 and 20, and 64
    // and 64, sit exactly on a limit and pass.
    for (const Case &c : {Case{32, 20, KVQDI_RET_OK}, Case{20, 20, KVQDI_RET_OK}, Case{16, 20, KVQDI_RET_EINTERNAL},
                          Case{0, 20, KVQDI_RET_EINTERNAL}, Case{300, 65, KVQDI_RET_EINTERNAL},
                          Case{64, 64, KVQDI_RET_OK}}) {
        // Packs both sizes into one readable number: 32020 stands for room 32 and 20 produced.
        SCOPED_TRACE(c.callerSize * 1000 + c.produced);
        devnodes::ClearSyslog();
        // Larger than 64 so that the marker behind a full-length result, auth[64], can still be
        // read.
        uint8_t auth[80];
        std::memset(auth, 0xEE, sizeof(auth));
        auto bytes = Bytes(64, 0x01);
        for (uint32_t nr : {0x1Cu, 0x1Du}) {
            Reply(nr, [bytes, produced = c.produced](const sepq::WireCommand &cmd, uint8_t *rec) {
                // All 64 bytes are written whatever size is reported. With 20 produced, the record
                // holds 0x15 at index 20, and the marker in auth[20] shows that the copy stopped
                // in time.
                sepq::WriteBytes(cmd, rec, "auth", bytes.data(), 64);
                sepq::WriteField(cmd, rec, "authSize", produced);
            });
            uint32_t size = c.callerSize;
            KvqDI_RetCode_t code = nr == 0x1C ? KvqDI_CombinedFinalize(&cfg, nullptr, 0, nullptr, auth, &size, &rc)
                                              : KvqDI_Combined(&cfg, nullptr, 0, nullptr, auth, &size, &rc);
            EXPECT_EQ(code, c.code);
            // The produced size is handed back even on refusal: a caller with room for 16 finds 20
            // in its variable. After an error it must not be taken as the number of valid bytes.
            EXPECT_EQ(size, c.produced);
            if (c.code == KVQDI_RET_OK) {
                EXPECT_EQ(std::vector<uint8_t>(auth, auth + c.produced), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.produced));
                EXPECT_EQ(auth[c.produced], 0xEE);
            } else {
                EXPECT_EQ(auth[0], 0xEE);
            }
        }
        if (c.code != KVQDI_RET_OK) {
            std::string size = std::to_string(c.produced);
            EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_CombinedFinalize: Invalid MAC/HASH size " + size + " B!\n",
                                                               "KvqDI_Combined: Invalid MAC/HASH size " + size + " B!\n"}));
        }
    }
    // Without an authentication buffer the size is only sent.
    uint32_t size = 7;
    // The reply from the last round still reports 64, so the unchanged 7 shows that the size is
    // not read back when there is no buffer.
    EXPECT_EQ(KvqDI_Combined(&cfg, nullptr, 0, nullptr, nullptr, &size, &rc), KVQDI_RET_OK);
    EXPECT_EQ(size, 7u);
}

TEST_F(KvqDIRequestTest, AuthEncTagFollowsThePropertiesTagSize)
{
    KvqDI_AuthEncProps_t ae{};
    // The tag length is the caller's choice in the properties; the call has no size output.
    ae.tagSize = 12;
    uint8_t tag[64];
    std::memset(tag, 0xEE, sizeof(tag));
    uint32_t rc = 0;
    auto bytes = Bytes(64, 0x40);
    Reply(0x0F, [&](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteBytes(cmd, rec, "tag", bytes.data(), 64); });
    ASSERT_EQ(KvqDI_AuthEncProcess(FakeAddr(4), &ae, nullptr, nullptr, nullptr, tag, &rc), KVQDI_RET_OK);
    EXPECT_EQ(std::vector<uint8_t>(tag, tag + 12), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12));
    // The record holds 0x4C at index 12. The marker still standing there shows that the copy
    // followed tagSize and not the 64 bytes the engine wrote.
    EXPECT_EQ(tag[12], 0xEE);

    size_t before = IoctlCount();
    // 65 is one more than the record's tag area holds. The caller supplied that length, so the
    // result is KVQDI_RET_EINVAL, not the internal error given for a bad size from the engine.
    ae.tagSize = 65;
    EXPECT_EQ(KvqDI_AuthEncProcess(FakeAddr(4), &ae, nullptr, nullptr, nullptr, tag, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(IoctlCount(), before) << "a tag beyond the record's area is refused before the request";
}

TEST_F(KvqDIRequestTest, InitialVectorComesBackOnSuccessOnly)
{
    uint8_t iv[16];
    std::memset(iv, 0xEE, sizeof(iv));
    auto bytes = Bytes(16, 0x70);
    Reply(0x1F, [&](const sepq::WireCommand &cmd, uint8_t *rec) { sepq::WriteBytes(cmd, rec, "iv", bytes.data(), 16); });
    ASSERT_EQ(KvqDI_GetInitialVector(FakeAddr(4), iv), KVQDI_RET_OK);
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 16), bytes);

    // The marker has to be laid again: after the successful call iv holds 0x70 onwards, and an
    // unwanted copy of the same bytes could not be seen.
    std::memset(iv, 0xEE, sizeof(iv));
    sepq::SetErrno(0x1F, EINVAL);
    EXPECT_EQ(KvqDI_GetInitialVector(FakeAddr(4), iv), KVQDI_RET_EINVAL);
    EXPECT_EQ(iv[0], 0xEE);
    sepq::SetErrno(0x1E, EPERM);
    EXPECT_EQ(KvqDI_SetInitialVector(FakeAddr(4), iv), KVQDI_RET_EPERM);
    sepq::ClearFaults();
    // With the injected fault gone, the refusal is the simulated engine's own. The reply hook does
    // not help, as it answers 0x1F and this is 0x1E.
    EXPECT_EQ(KvqDI_SetInitialVector(FakeAddr(4), iv), KVQDI_RET_EINVAL) << "no engine context there";
}

// Scans the stack area the last call used for a byte pattern: the array is deliberately left
// uninitialised, and volatile makes every read happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline)) bool StackHolds(const uint8_t *pattern, size_t n)
{
    // The array must reach as deep as the frames of the call before it. The function is kept out
    // of line so that its frame starts near where the last call's did and covers the same memory.
    volatile uint8_t area[8192];
    // The last start leaves room for the whole pattern: with 16 bytes it is 8192 - 16 = 8176.
    for (size_t i = 0; i + n <= sizeof(area); i++) {
        size_t j = 0;
        // The length is tested before the read, which keeps area[i + j] inside the array when a
        // match ends at its last byte.
        while (j < n && area[i + j] == pattern[j])
            j++;
        if (j == n)
            return true;
    }
    return false;
}
#pragma GCC diagnostic pop

// Sixteen different bytes in no regular order, so a match in the scan is the key and not some
// unrelated run of stack data.
const uint8_t kKey[16] = {0x3C, 0x91, 0x5E, 0xA7, 0x12, 0xF0, 0x6B, 0xD4,
                          0x88, 0x2F, 0xC3, 0x59, 0x07, 0xBE, 0x74, 0xE1};

// The properties are globals, so that only the library's records could leave the key on the
// stack.
KvqDI_SymCipherProps_t g_sym;
KvqDI_MacProps_t g_mac;
KvqDI_AuthEncProps_t g_ae;
uint32_t g_rc;
// The output and the engine code are globals as well, which keeps the test's own frame free of
// anything the calls work on.
uint8_t g_out[64];

using KeyCall = void (*)();
// Kept out of line so that the library's frames lie below the test's own, in the stretch that
// StackHolds scans next.
__attribute__((noinline)) void Send(KeyCall call)
{
    call();
}

TEST_F(KvqDIRequestTest, KeyBytesAreWipedFromTheRecords)
{
    std::memcpy(g_sym.key, kKey, 16);
    std::memcpy(g_mac.key, kKey, 16);
    std::memcpy(g_ae.key, kKey, 16);
    // The MAC properties carry the key length separately, and it is set to cover all 16 bytes.
    g_mac.keySize = 16;
    g_mac.extra.hashType = KVQDI_HASH_SHA1;
    // The lambdas capture nothing, so they convert to plain function pointers and no closure data
    // enters the picture.
    const struct {
        const char *name;
        KeyCall call;
    } cases[] = {
        {"SymCipherInit", [] { KvqDI_SymCipherInit(FakeAddr(4), &g_sym, &g_rc); }},
        {"SymCipherProcess", [] { KvqDI_SymCipherProcess(FakeAddr(4), &g_sym, nullptr, nullptr, 0, &g_rc); }},
        {"MacInit", [] { KvqDI_MacInit(FakeAddr(4), &g_mac, &g_rc); }},
        {"MacProcess", [] { KvqDI_MacProcess(FakeAddr(4), &g_mac, nullptr, 0, g_out, &g_rc); }},
        {"AuthEncInit", [] { KvqDI_AuthEncInit(FakeAddr(4), &g_ae, &g_rc); }},
        {"AuthEncProcess", [] { KvqDI_AuthEncProcess(FakeAddr(4), &g_ae, nullptr, nullptr, nullptr, nullptr, &g_rc); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The starting point has to be clean. If the key were already on the stack, the check
        // after the call would say nothing about the library.
        ASSERT_FALSE(StackHolds(kKey, sizeof(kKey)));
        Send(c.call);
        // This scan must follow the call directly: any other call in between could overwrite the
        // area and hide key bytes left behind.
        EXPECT_FALSE(StackHolds(kKey, sizeof(kKey)));
    }
    // The engine did see them.
    EXPECT_EQ(sepq::ReadBytes(*sepq::FindCommand(0x07), LastIoctl(0x07).in.data(), "sym.key")[0], 0x3C);
}

// The simulated engine computes digests and HMACs for real.
TEST_F(KvqDIRequestTest, EngineHashesAndHmacs)
{
    const char abc[] = "abc";
    uint8_t out[64] = {};
    uint32_t rc = 0xFF;
    // The length is 3, without the string's terminator; with it the digest would be a different
    // one.
    ASSERT_EQ(KvqDI_HashProcess(FakeAddr(4), KVQDI_HASH_SHA256, abc, 3, out, &rc), KVQDI_RET_OK);
    EXPECT_EQ(rc, 0u);
    const uint8_t sha256abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                   0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                   0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(std::memcmp(out, sha256abc, 32), 0);
    // The record as it came back has 32 in byte 80, the length of a SHA-256 digest.
    EXPECT_EQ(LastIoctl(0x11).out[80], 32);

    // Null data is valid together with length 0, and gives the well-known MD5 digest of the empty
    // message. Null with a length of 3 is refused further down.
    ASSERT_EQ(KvqDI_HashProcess(FakeAddr(4), KVQDI_HASH_MD5, nullptr, 0, out, &rc), KVQDI_RET_OK);
    const uint8_t md5empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    EXPECT_EQ(std::memcmp(out, md5empty, 16), 0);

    KvqDI_MacProps_t mac{};
    mac.macType = KVQDI_MAC_HMAC;
    mac.keySize = 4;
    // A 4-byte key in the larger key field: keySize tells the engine where it ends. Key and
    // message are a published HMAC-SHA-256 test vector.
    std::memcpy(mac.key, "Jefe", 4);
    mac.extra.hashType = KVQDI_HASH_SHA256;
    const char msg[] = "what do ya want for nothing?";
    // The message is 28 bytes long, again without its terminator.
    ASSERT_EQ(KvqDI_MacProcess(FakeAddr(4), &mac, msg, 28, out, &rc), KVQDI_RET_OK);
    const uint8_t hmac[32] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                              0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                              0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    EXPECT_EQ(std::memcmp(out, hmac, 32), 0);

    // Refusals come back as an errno with the engine's reason.
    EXPECT_EQ(KvqDI_HashProcess(FakeAddr(4), 9, abc, 3, out, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 3u);
    EXPECT_EQ(KvqDI_HashProcess(FakeAddr(4), KVQDI_HASH_SHA1, nullptr, 3, out, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(rc, 8u);
}

TEST_F(KvqDIRequestTest, DmaRegistrationThroughTheRpcDescriptor)
{
    static uint8_t buffer[256];
    int32_t noCtx = -1, id = 0;
    KvqDI_MemRef_t ref{KVQDI_MEMREF_BOTH, -1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), 256};
    // noCtx is -1, so the request travels on the library's RPC descriptor, and the free has to go
    // the same way.
    ASSERT_EQ(KvqDI_RegisterMemForDma(&noCtx, &ref, &id), KVQDI_RET_OK);
    EXPECT_GT(id, 0);
    EXPECT_EQ(sepq::LiveDmaRegistrations(), 1u);
    EXPECT_EQ(KvqDI_FreeMemForDma(&noCtx, id), KVQDI_RET_OK);
    // A null context is accepted and the request is made. The refusal is about the id, which the
    // free before it used up.
    EXPECT_EQ(KvqDI_FreeMemForDma(nullptr, id), KVQDI_RET_EINVAL) << "already freed";
    EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);

    // A refused registration hands back -1, never an id that could name another buffer.
    ref.size = 0;
    // Starts as an id that could be real, so a call that left the variable alone would be caught.
    id = 1;
    EXPECT_EQ(KvqDI_RegisterMemForDma(&noCtx, &ref, &id), KVQDI_RET_EINVAL);
    EXPECT_EQ(id, -1);
}

} // namespace
