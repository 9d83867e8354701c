// Applet contexts, sessions and commands: the descriptor per context, value outputs and the
// return origin, the session-open login rule, and the messages of each refusal.
#include <fcntl.h>

#include "devnodes/sepq_wire.h"
#include "se_fixture.h"

namespace {

// The library takes the applet's name as a pointer to 16 bytes. No test here compares these bytes
// with the record, so their values are free to change.
const uint8_t kApplet[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Each test starts with an open context in ctx_ while the library itself stays closed. Answer
// installs the engine's reply, Params builds the input, and ExpectValuesCopiedBack checks what the
// library let through from one to the other.
class KvqDIAppletTest : public SecEngineTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the context's whole life falls
        // inside it.
        SecEngineTest::SetUp();
        ASSERT_EQ(KvqDI_SepAppContextAlloc(nullptr, &ctx_), KVQDI_RET_OK);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when the assertion in SetUp failed. ctx_ is then -1, and
        // freeing a closed context would add a syslog line.
        if (ctx_ >= 0)
            KvqDI_SepAppContextFree(&ctx_);
        SecEngineTest::TearDown();
    }

    // The applet stands in for the engine's session service: it writes the record as given.
    struct AppletReply {
        // Mind the names: err is the errno the ioctl fails with, 0 for success, while engineCode
        // is what lands in the record's own "err" field.
        int err = 0;
        uint32_t engineCode = 0;
        uint32_t origin = 4;
        int32_t sessionId = 0x51;
        // The high digit tells a from b and the low digit gives the slot, so a mixed-up copy shows
        // at once: 0xB2 can only be b of slot 2.
        uint32_t valueA[4] = {0xA0, 0xA1, 0xA2, 0xA3};
        uint32_t valueB[4] = {0xB0, 0xB1, 0xB2, 0xB3};
    };
    static void Answer(uint32_t nr, AppletReply reply)
    {
        // The hook runs after Answer has returned, so it holds its own copies of the number and
        // the reply.
        sepq::SetReplyHook([nr, reply](uint32_t got, uint8_t *rec, int err) {
            // Requests with another number keep the result they already had.
            if (got != nr)
                return err;
            // The lookup is dereferenced at once, so nr must be a command number that FindCommand
            // knows.
            const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
            // All four slots are overwritten, even the input-only one and the memory reference.
            // Whatever stays unchanged in the caller's parameters was therefore held back by the
            // library, not by the reply.
            for (int i = 0; i < 4; i++) {
                std::string slot = "params.slot" + std::to_string(i) + ".";
                sepq::WriteField(cmd, rec, slot + "a", reply.valueA[i]);
                sepq::WriteField(cmd, rec, slot + "b", reply.valueB[i]);
            }
            // The session id is an output of session open (0x17) alone. Without the number check,
            // a sessionId field in another command's record would lose the value that was sent.
            if (cmd.Field("sessionId") != nullptr && nr == 0x17)
                sepq::WriteField(cmd, rec, "sessionId", static_cast<uint32_t>(reply.sessionId));
            sepq::WriteField(cmd, rec, "origin", reply.origin);
            sepq::WriteField(cmd, rec, "err", reply.engineCode);
            return reply.err;
        });
    }

    // Parameter 0 value in/out, 1 value input, 2 value output, 3 memory reference.
    static KvqDI_AppletParams_t Params()
    {
        KvqDI_AppletParams_t p{};
        p.kind[0] = KVQDI_PARAM_VALUE;
        // The first member is the direction, 1 for input, 2 for output and 3 for both; a and b
        // follow. Slot 0 therefore goes out with a = 1 and b = 2.
        p.param[0].value = {3, 1, 2, 0};
        p.kind[1] = KVQDI_PARAM_VALUE;
        p.param[1].value = {1, 3, 4, 0};
        p.kind[2] = KVQDI_PARAM_VALUE;
        p.param[2].value = {2, 5, 6, 0};
        p.kind[3] = KVQDI_PARAM_MEMREF;
        // The third member is the address. It must differ from 0xA3, which the reply writes into
        // this slot, or a wrong copy would go unnoticed.
        p.param[3].memRef = {2, -1, 0x4000, 64};
        return p;
    }

    // Expects the default values of AppletReply laid over a fresh Params. Slot 0 goes from a = 1
    // to 0xA0, while slot 1 keeps a = 3 although the reply put 0xA1 there.
    static void ExpectValuesCopiedBack(const KvqDI_AppletParams_t &p)
    {
        EXPECT_EQ(p.param[0].value.a, 0xA0u);
        EXPECT_EQ(p.param[0].value.b, 0xB0u);
        EXPECT_EQ(p.param[1].value.a, 3u) << "input only";
        EXPECT_EQ(p.param[2].value.a, 0xA2u);
        EXPECT_EQ(p.param[2].value.b, 0xB2u);
        EXPECT_EQ(p.param[3].memRef.address, 0x4000u) << "memory references are not values";
    }

    // -1 means closed, here and in the library's own context calls.
    int32_t ctx_ = -1;
};

TEST_F(KvqDIAppletTest, ContextIsADescriptorOfItsOwn)
{
    // The one open in the log is the allocation in SetUp, which passed no device name and so got
    // queue 0.
    auto opens = devnodes::OpenLog();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, sepq::kQueue0);
    EXPECT_EQ(opens[0].flags, O_RDONLY | O_SYNC);
    EXPECT_EQ(opens[0].fd, ctx_);
    // The logged open flags contain no O_CLOEXEC, so the close-on-exec state is asked of the
    // descriptor itself.
    EXPECT_EQ(fcntl(ctx_, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(KvqDI_IsOpen(), 0) << "independent of the library's open state";

    int32_t other = -1;
    ASSERT_EQ(KvqDI_SepAppContextAlloc(sepq::kQueue1, &other), KVQDI_RET_OK);
    EXPECT_EQ(devnodes::OpenLog().back().path, sepq::kQueue1);
    // Freeing sets the caller's variable to -1. That is how the second free is recognised as a
    // repeat instead of closing a number that may have been given out again.
    KvqDI_SepAppContextFree(&other);
    EXPECT_EQ(other, -1);
    KvqDI_SepAppContextFree(&other);
    KvqDI_SepAppContextFree(nullptr);
    // Two lines for three frees: the valid one is silent, while the repeated one and the null
    // pointer share a message. This text has no trailing newline, unlike the other messages.
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_SepAppContextFree: Invoked for closed file.",
                                                       "KvqDI_SepAppContextFree: Invoked for closed file."}));
}

TEST_F(KvqDIAppletTest, ContextOpenFailures)
{
    // Starts as a plausible descriptor, so that reading -1 afterwards proves the failed call wrote
    // it.
    int32_t other = 1234;
    EXPECT_EQ(KvqDI_SepAppContextAlloc("/nonexistent/kvq", &other), KVQDI_RET_ENODEV);
    EXPECT_EQ(other, -1) << "a failed context reads as closed";
    // A null name is resolved before the open, so the log line shows the default path. EACCES (13)
    // comes back as KVQDI_RET_EPERM.
    devnodes::FailOpen(sepq::kQueue0, EACCES);
    EXPECT_EQ(KvqDI_SepAppContextAlloc(nullptr, &other), KVQDI_RET_EPERM);
    EXPECT_EQ(KvqDI_SepAppContextAlloc(nullptr, nullptr), KVQDI_RET_EINVAL);
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{
                                 "KvqDI_SepAppContextAlloc: Failed opening devName=/nonexistent/kvq (errno=2)\n",
                                 "KvqDI_SepAppContextAlloc: Failed opening devName=/dev/kvq_sep_q0 (errno=13)\n",
                                 "KvqDI_SepAppContextAlloc: Invoked with contextP=NULL\n"}));
}

TEST_F(KvqDIAppletTest, SessionOpenSuccess)
{
    Answer(0x17, AppletReply{});
    KvqDI_AppletParams_t params = Params();
    int32_t session = 0;
    uint32_t origin = 0, rc = 0xFF;
    // Login method 0 is the public one. Authentication data given with it causes neither a refusal
    // nor a log line.
    ASSERT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, 0, "ignored", &params, &session, &origin, &rc), KVQDI_RET_OK);
    EXPECT_EQ(session, 0x51);
    EXPECT_EQ(origin, 4u);
    EXPECT_EQ(rc, 0u);
    ExpectValuesCopiedBack(params);
    EXPECT_EQ(LastIoctl(0x17).path, sepq::kQueue0);
    EXPECT_TRUE(SyslogTexts().empty());
}

TEST_F(KvqDIAppletTest, SessionOpenFailures)
{
    // valuesBack is true only for the failure that the applet itself reported, with origin 4.
    // Failures reported from origin 3 or 2 must leave the caller's values alone.
    struct Case {
        const char *name;
        AppletReply reply;
        KvqDI_RetCode_t code;
        uint32_t origin;
        bool valuesBack;
    };
    // Keeps the default origin 4, so the applet and tee cases differ in nothing but the engine
    // code and the origin.
    AppletReply appletFailed;
    appletFailed.engineCode = 0xCAB1A205;
    AppletReply teeFailed;
    teeFailed.engineCode = 12;
    teeFailed.origin = 3;
    AppletReply driverFailed;
    // The engine code stays 0 here. The loop's rc starts at 0xFF and must still end as 0, so the
    // code is stored on an errno failure too.
    driverFailed.err = ENOMEM;
    driverFailed.origin = 2;
    const Case cases[] = {
        {"applet", appletFailed, KVQDI_RET_ESEP, 4, true},
        {"tee", teeFailed, KVQDI_RET_ESEP, 3, false},
        {"driver", driverFailed, KVQDI_RET_ENOMEM, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer(0x17, c.reply);
        KvqDI_AppletParams_t params = Params();
        int32_t session = 0x99;
        uint32_t origin = 0, rc = 0xFF;
        EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, 0, nullptr, &params, &session, &origin, &rc), c.code);
        // The hook writes session 0x51 even for the failures, so -1 shows that the library
        // discards the record's id when the open did not succeed.
        EXPECT_EQ(session, -1);
        EXPECT_EQ(origin, c.origin);
        EXPECT_EQ(rc, c.reply.engineCode);
        // The reply holds 0xA0 for slot 0 in all three cases. Finding the original 1 there means
        // the copy back was skipped.
        if (c.valuesBack)
            ExpectValuesCopiedBack(params);
        else
            EXPECT_EQ(params.param[0].value.a, 1u);
    }
    // Without a return-origin pointer the call still completes.
    int32_t session = 0;
    uint32_t rc = 0;
    Answer(0x17, AppletReply{});
    // Null parameters are accepted as well, so the origin and the parameters are the optional
    // pointers of this call.
    EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, 0, nullptr, nullptr, &session, nullptr, &rc), KVQDI_RET_OK);
}

TEST_F(KvqDIAppletTest, SessionOpenArgumentChecks)
{
    int32_t session = 0, closed = -1;
    uint32_t rc = 0;
    size_t before = IoctlCount();
    // The five calls spoil one argument at a time: a null context, a closed one, then the applet,
    // the session pointer and the engine-code pointer. KvqDI_SepAppCommandInvoke differs in
    // accepting a null engine-code pointer.
    EXPECT_EQ(KvqDI_SepAppSessionOpen(nullptr, kApplet, 0, nullptr, nullptr, &session, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionOpen(&closed, kApplet, 0, nullptr, nullptr, &session, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, nullptr, 0, nullptr, nullptr, &session, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, 0, nullptr, nullptr, nullptr, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, 0, nullptr, nullptr, &session, nullptr, nullptr), KVQDI_RET_EINVAL);
    EXPECT_EQ(IoctlCount(), before);
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{
                                 "KvqDI_SepAppSessionOpen: Invalid contextP\n",
                                 "KvqDI_SepAppSessionOpen: Invalid contextP\n",
                                 "KvqDI_SepAppSessionOpen: Got NULL pointers for required parameters\n",
                                 "KvqDI_SepAppSessionOpen: Got NULL pointers for required parameters\n",
                                 "KvqDI_SepAppSessionOpen: Got NULL pointers for required parameters\n"}));
}

// The record has no room for authentication data: only the public login can be honoured, and
// any other is refused before the engine sees it.
TEST_F(KvqDIAppletTest, SessionOpenRefusesLoginsOtherThanPublic)
{
    // The installed reply would make the open succeed, so a refusal can come only from the
    // library.
    Answer(0x17, AppletReply{});
    size_t before = IoctlCount();
    // -1 also checks the formatting: the method is logged as 32 unsigned bits, here 0xFFFFFFFF.
    for (int32_t method : {1, 4, -1}) {
        SCOPED_TRACE(method);
        devnodes::ClearSyslog();
        int32_t session = 0x99;
        uint32_t origin = 0, rc = 0xFF;
        EXPECT_EQ(KvqDI_SepAppSessionOpen(&ctx_, kApplet, method, "secret", nullptr, &session, &origin, &rc),
                  KVQDI_RET_ENOTSUP);
        EXPECT_EQ(session, -1);
        // Origin 1 marks the library's own refusal, apart from the 2, 3 and 4 used by the
        // simulated replies.
        EXPECT_EQ(origin, 1u);
        EXPECT_EQ(rc, 0u);
        char line[80];
        // The text takes 76 characters and the terminator, so it fits the 80 bytes uncut.
        snprintf(line, sizeof(line), "KvqDI_SepAppSessionOpen: Authentication method 0x%08X is not supported.\n",
                 static_cast<uint32_t>(method));
        EXPECT_EQ(SyslogTexts(), std::vector<std::string>{line});
    }
    EXPECT_EQ(IoctlCount(), before);
}

TEST_F(KvqDIAppletTest, CommandInvoke)
{
    Answer(0x19, AppletReply{});
    KvqDI_AppletParams_t params = Params();
    uint32_t origin = 0, rc = 0xFF;
    ASSERT_EQ(KvqDI_SepAppCommandInvoke(kApplet, &ctx_, 0x51, 7, &params, &origin, &rc), KVQDI_RET_OK);
    EXPECT_EQ(origin, 4u);
    ExpectValuesCopiedBack(params);

    AppletReply failed;
    failed.engineCode = 0xCAB1A205;
    Answer(0x19, failed);
    // The first call left 0xA0 and its companions in params. Without a fresh set the next check
    // would pass even if nothing were copied.
    params = Params();
    EXPECT_EQ(KvqDI_SepAppCommandInvoke(kApplet, &ctx_, 0x51, 7, &params, &origin, &rc), KVQDI_RET_ESEP);
    EXPECT_EQ(rc, 0xCAB1A205u);
    EXPECT_EQ(origin, 4u);
    ExpectValuesCopiedBack(params);
    EXPECT_EQ(SyslogTexts(),
              std::vector<std::string>{"doIoctl: KvqDI::SEPAPP_COMMAND_INVOKE: KVQDI_RET_ESEP (0xCAB1A205)\n"});

    // Without an engine-code pointer only the errno counts.
    params = Params();
    // The failing reply is still installed. Its engine code is not reported to a caller that gave
    // no place for it, yet the origin is still stored.
    EXPECT_EQ(KvqDI_SepAppCommandInvoke(kApplet, &ctx_, 0x51, 7, &params, &origin, nullptr), KVQDI_RET_OK);
    EXPECT_EQ(origin, 4u);

    AppletReply driverFailed;
    driverFailed.err = EIO;
    driverFailed.origin = 2;
    Answer(0x19, driverFailed);
    EXPECT_EQ(KvqDI_SepAppCommandInvoke(kApplet, &ctx_, 0x51, 7, nullptr, &origin, &rc), KVQDI_RET_EIO);
    EXPECT_EQ(origin, 2u);
}

TEST_F(KvqDIAppletTest, SessionCloseAndInvokeNeedAnOpenContext)
{
    int32_t closed = -1;
    uint32_t rc = 0;
    EXPECT_EQ(KvqDI_SepAppSessionClose(&closed, 1), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionClose(nullptr, 1), KVQDI_RET_EINVAL);
    EXPECT_EQ(KvqDI_SepAppCommandInvoke(kApplet, &closed, 1, 1, nullptr, nullptr, &rc), KVQDI_RET_EINVAL);
    EXPECT_EQ(SyslogTexts(), (std::vector<std::string>{"KvqDI_SepAppSessionClose: Given session is not opened!\n",
                                                       "KvqDI_SepAppSessionClose: Given session is not opened!\n",
                                                       "KvqDI_SepAppCommandInvoke: Given session is not opened!\n"}));
    // 0x18 is the session-close command; the injected errno has to come back as the matching
    // return code.
    sepq::SetErrno(0x18, EINVAL);
    EXPECT_EQ(KvqDI_SepAppSessionClose(&ctx_, 1), KVQDI_RET_EINVAL);
    sepq::ClearFaults();
    // No session was opened in this test, so the hook supplies the success that session 1 needs.
    sepq::SetReplyHook([](uint32_t, uint8_t *, int) { return 0; });
    EXPECT_EQ(KvqDI_SepAppSessionClose(&ctx_, 1), KVQDI_RET_OK);
}

TEST_F(KvqDIAppletTest, RegistrationUsesTheContextDescriptor)
{
    static uint8_t buffer[64];
    // The address is cast to 32 bits explicitly because brace initialisation rejects an implicit
    // narrowing.
    KvqDI_MemRef_t ref{1, -1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), 64};
    int32_t id = 0;
    ASSERT_EQ(KvqDI_RegisterMemForDma(&ctx_, &ref, &id), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_IsOpen(), 0) << "no library open needed with a context";
    EXPECT_EQ(KvqDI_FreeMemForDma(&ctx_, id), KVQDI_RET_OK);
    EXPECT_EQ(sepq::LiveDmaRegistrations(), 0u);
    int32_t closed = -1;
    // A closed context is not an argument error here. The call falls back to the library's RPC
    // descriptor, and gives KVQDI_RET_ENODEV because the library is closed too.
    EXPECT_EQ(KvqDI_RegisterMemForDma(&closed, &ref, &id), KVQDI_RET_ENODEV) << "no RPC descriptor either";
}

} // namespace
