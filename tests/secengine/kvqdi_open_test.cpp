// Opening and closing the engine: queues per priority, open flags, the interface-version
// check, failures at each step, the library's open and priority calls and their syslog lines.
#include <fcntl.h>
#include <syslog.h>

#include "se_fixture.h"

namespace {

// There is no SetUp of its own: the tests open the engine themselves, since the opening is what
// they examine.
class KvqDIOpenTest : public SecEngineTest {
protected:
    // Returns the paths in the order they were opened. The log keeps growing across reopens until
    // devnodes::Reset.
    static std::vector<std::string> OpenedPaths()
    {
        std::vector<std::string> paths;
        for (const auto &o : devnodes::OpenLog())
            paths.push_back(o.path);
        return paths;
    }
};

using Paths = std::vector<std::string>;

TEST_F(KvqDIOpenTest, PriorityZeroSharesQueueZeroForEverything)
{
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_IsOpen(), 1);
    EXPECT_EQ(OpenedPaths(), Paths{sepq::kQueue0});
    EXPECT_EQ(devnodes::LiveFiles(), 1u);

    // A context of -1 sends the registration to the library's RPC descriptor, which at priority 0
    // is the same one the hash uses.
    int32_t noCtx = -1;
    int32_t id = 0;
    KvqDI_MemRef_t ref{1, -1, 0x1000, 16};
    uint32_t rc = 0;
    // The results are ignored on purpose, as only the descriptor that carried each request matters
    // here.
    KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc);
    KvqDI_RegisterMemForDma(&noCtx, &ref, &id);
    EXPECT_EQ(LastIoctl(0x0A).path, sepq::kQueue0);
    EXPECT_EQ(LastIoctl(0x14).path, sepq::kQueue0);

    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    // Crypto and RPC hold the same descriptor number. Closing it once per role would hit a number
    // that might already belong to another file.
    ASSERT_EQ(devnodes::CloseLog().size(), 1u) << "the shared descriptor is closed once";
    EXPECT_EQ(KvqDI_IsOpen(), 0);
}

TEST_F(KvqDIOpenTest, PriorityOneUsesQueueOneForCryptoAndQueueZeroForRpcs)
{
    ASSERT_EQ(KvqDI_Open(1), KVQDI_RET_OK);
    // The primary queue is opened first, then queue 0. The failure tests below depend on this
    // order.
    EXPECT_EQ(OpenedPaths(), (Paths{sepq::kQueue1, sepq::kQueue0}));
    auto log = sepq::Log();
    // Opening makes two requests, the version commands 0x00 and 0x01.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, sepq::kQueue1) << "the version is read from the primary queue";

    uint32_t rc = 0;
    // The first word counts the memory references. With 0 there, the RPC call accepts a null
    // reference pointer.
    int32_t params[1] = {0};
    KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc);
    KvqDI_SepRpcCall(1, 2, nullptr, sizeof(params), params, &rc);
    EXPECT_EQ(LastIoctl(0x0A).path, sepq::kQueue1);
    EXPECT_EQ(LastIoctl(0x13).path, sepq::kQueue0);

    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    EXPECT_EQ(devnodes::CloseLog().size(), 2u);
}

TEST_F(KvqDIOpenTest, QueuesOpenReadOnlySynchronousAndCloseOnExec)
{
    ASSERT_EQ(KvqDI_Open(1), KVQDI_RET_OK);
    for (const auto &o : devnodes::OpenLog()) {
        SCOPED_TRACE(o.path);
        EXPECT_EQ(o.flags, O_RDONLY | O_SYNC);
        // O_RDONLY is 0, so the number is O_SYNC alone. On Linux that includes the O_DSYNC bit:
        // 0x100000 + 0x1000 = 0x101000.
        EXPECT_EQ(O_RDONLY | O_SYNC, 0x101000);
        EXPECT_EQ(fcntl(o.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
}

TEST_F(KvqDIOpenTest, OpenLogsThroughSyslogAsKvqDI)
{
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    // The open state is looked at before the priority; the same 7 is refused while closed, as
    // InvalidPriorityWhileClosed shows.
    EXPECT_EQ(KvqDI_Open(7), KVQDI_RET_OK) << "already open: any priority succeeds";
    EXPECT_EQ(devnodes::SyslogCallCounts().openlogCalls, 2u) << "openlog on every call";
    uint32_t rc = 0;
    // An engine code is the way to get one log line, whose syslog settings can then be read.
    sepq::SetEngineCode(0x0A, 0x00F00003);
    KvqDI_HashInit(FakeAddr(0x100), KVQDI_HASH_SHA1, &rc);
    auto lines = devnodes::SyslogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ident, "KvqDI");
    // The values are those of syslog.h: 11 is LOG_PID, LOG_CONS and LOG_NDELAY (1 + 2 + 8), and 8
    // is LOG_USER.
    EXPECT_EQ(lines[0].option, 11);
    EXPECT_EQ(lines[0].facility, 8);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    // One closelog answers both openlog calls; the two are not counted against each other.
    EXPECT_EQ(devnodes::SyslogCallCounts().closelogCalls, 1u);
}

TEST_F(KvqDIOpenTest, InvalidPriorityWhileClosed)
{
    EXPECT_EQ(KvqDI_Open(7), KVQDI_RET_EINVAL);
    EXPECT_EQ(SyslogTexts(), std::vector<std::string>{"KvqDI_Open: Invalid device priority: 7\n"});
    EXPECT_TRUE(devnodes::OpenLog().empty());
    EXPECT_EQ(KvqDI_IsOpen(), 0);
}

TEST_F(KvqDIOpenTest, VersionCheck)
{
    // A minor version of 9 is accepted, so compatibility is decided by the major version, which
    // has to be 1.
    sepq::SetAbiVersion(1, 9);
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(KvqDI_GetAbiVersion(&major, &minor), KVQDI_RET_ENODEV) << "closed";
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    // Either pointer may be null, and the other half is still delivered.
    EXPECT_EQ(KvqDI_GetAbiVersion(&major, nullptr), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_GetAbiVersion(nullptr, &minor), KVQDI_RET_OK);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 9u);
    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);

    // 0 and 2 are the neighbours of the accepted 1, so neither an older nor a newer major version
    // passes.
    for (uint32_t badMajor : {0u, 2u}) {
        sepq::SetAbiVersion(badMajor, 0);
        EXPECT_EQ(KvqDI_Open(0), KVQDI_RET_ENOTSUP);
        EXPECT_EQ(KvqDI_IsOpen(), 0);
        // The version is read through an opened queue, so a refusal has to close that queue again.
        EXPECT_EQ(devnodes::LiveFiles(), 0u);
    }
    EXPECT_TRUE(SyslogTexts().empty());
}

// A failed version read closes the queue again and reports the mapped errno, without a log line.
TEST_F(KvqDIOpenTest, VersionReadFailures)
{
    struct Case {
        uint32_t nr;
        int err;
        KvqDI_RetCode_t code;
    };
    // Both version commands are made to fail. EBUSY has no mapping of its own and ends as
    // KVQDI_RET_EINTERNAL.
    for (const Case &c : {Case{0x00, EIO, KVQDI_RET_EIO}, Case{0x00, ENOTTY, KVQDI_RET_ENOTSUP},
                          Case{0x01, EFAULT, KVQDI_RET_EPERM}, Case{0x01, EBUSY, KVQDI_RET_EINTERNAL}}) {
        SCOPED_TRACE(c.err);
        // A fault left on 0x00 by an earlier round would still fail the open when 0x01 is the one
        // under test.
        sepq::ClearFaults();
        sepq::SetErrno(c.nr, c.err);
        EXPECT_EQ(KvqDI_Open(1), c.code);
        EXPECT_EQ(KvqDI_IsOpen(), 0);
        EXPECT_EQ(devnodes::LiveFiles(), 0u);
    }
    EXPECT_TRUE(SyslogTexts().empty());
}

TEST_F(KvqDIOpenTest, OpenFailureOfThePrimaryQueue)
{
    devnodes::FailOpen(sepq::kQueue1, EACCES);
    EXPECT_EQ(KvqDI_Open(1), KVQDI_RET_EPERM);
    EXPECT_EQ(SyslogTexts(),
              std::vector<std::string>{"KvqDI_Open: Failed opening devName=/dev/kvq_sep_q1 (errno=13)\n"});
    EXPECT_EQ(KvqDI_IsOpen(), 0);
}

TEST_F(KvqDIOpenTest, PriorityOneFailingQueueZeroClosesQueueOne)
{
    devnodes::FailOpen(sepq::kQueue0, ENODEV);
    EXPECT_EQ(KvqDI_Open(1), KVQDI_RET_ENODEV);
    EXPECT_EQ(SyslogTexts(),
              std::vector<std::string>{"KvqDI_Open: Failed opening devName=/dev/kvq_sep_q0 (errno=19)\n"});
    EXPECT_EQ(KvqDI_IsOpen(), 0);
    ASSERT_EQ(devnodes::CloseLog().size(), 1u);
    // Queue 1 was already open when queue 0 failed, so it has to be given back; otherwise its
    // descriptor would leak.
    EXPECT_EQ(devnodes::CloseLog()[0].path, sepq::kQueue1);
    // Nothing is left half open: a request finds the device closed.
    int32_t params[1] = {0};
    uint32_t rc = 0;
    EXPECT_EQ(KvqDI_SepRpcCall(1, 1, nullptr, sizeof(params), params, &rc), KVQDI_RET_ENODEV);
}

TEST_F(KvqDIOpenTest, DoubleCloseAndReopen)
{
    EXPECT_EQ(KvqDI_Close(), KVQDI_RET_ENODEV);
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_Close(), KVQDI_RET_ENODEV);
    // The refused closes touch no descriptor.
    EXPECT_EQ(devnodes::CloseLog().size(), 1u);
    ASSERT_EQ(KvqDI_Open(1), KVQDI_RET_OK);
    EXPECT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    // One close from priority 0 and two from priority 1 make three.
    EXPECT_EQ(devnodes::CloseLog().size(), 3u);
}

// The library's own open: driver codes 0 to 5 pass, the rest become internal errors.
TEST_F(KvqDIOpenTest, SxlibInitMapsOpenFailures)
{
    struct Case {
        int err;
        uint32_t result;
    };
    // EAGAIN and ENOMEM map to KVQDI_RET_ENOMEM, EIO to KVQDI_RET_EIO and EBUSY to
    // KVQDI_RET_EINTERNAL. At this level all four end as 2, so the caller cannot tell them apart.
    for (const Case &c : {Case{ENOENT, 1}, Case{EACCES, 4}, Case{EINVAL, 5}, Case{ENOSYS, 3}, Case{EAGAIN, 2},
                          Case{ENOMEM, 2}, Case{EIO, 2}, Case{EBUSY, 2}}) {
        SCOPED_TRACE(c.err);
        devnodes::FailOpen(sepq::kQueue0, c.err);
        EXPECT_EQ(KVQ_SxlibInit(), c.result);
        EXPECT_EQ(KvqDI_IsOpen(), 0);
    }
    // An errno of 0 takes the injected failure away again.
    devnodes::FailOpen(sepq::kQueue0, 0);
    EXPECT_EQ(KVQ_SxlibInit(), 0u);
    EXPECT_EQ(KVQ_SxlibInit(), 0u) << "already open";
    EXPECT_GE(devnodes::OpenLog().back().fd, 0);
    EXPECT_EQ(devnodes::LiveFiles(), 1u) << "not reopened";
}

TEST_F(KvqDIOpenTest, SxlibPriorityRules)
{
    EXPECT_EQ(KVQ_SxlibGetMaxPriority(), 1u);
    EXPECT_EQ(KVQ_SxlibGetPriority(), 0u);
    // The highest priority is 1, so 2 is refused and the stored value stays as it was.
    EXPECT_EQ(KVQ_SxlibSetPriority(2), 3u);
    EXPECT_EQ(KVQ_SxlibGetPriority(), 0u);

    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    EXPECT_EQ(KVQ_SxlibSetPriority(1), 4u) << "open: the priority cannot change";
    // Even setting the priority it already has is refused while the engine is open.
    EXPECT_EQ(KVQ_SxlibSetPriority(0), 4u);
    EXPECT_EQ(KVQ_SxlibFini(), 0u);
    EXPECT_EQ(KVQ_SxlibFini(), 1u);

    EXPECT_EQ(KVQ_SxlibSetPriority(1), 0u);
    EXPECT_EQ(KVQ_SxlibGetPriority(), 1u);
    // Empties the open log, so that OpenedPaths sees only the queues of the next init.
    devnodes::Reset();
    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    EXPECT_EQ(OpenedPaths(), (Paths{sepq::kQueue1, sepq::kQueue0}));
    EXPECT_EQ(KVQ_SxlibFini(), 0u);
    EXPECT_EQ(KVQ_SxlibGetPriority(), 1u) << "survives close";
    EXPECT_TRUE(SyslogTexts().empty()) << "the priority calls log nothing";
}

TEST_F(KvqDIOpenTest, LogVariables)
{
    EXPECT_EQ(KVQ_PAL_log_mask, 0xFFFFFFFFu);
    KVQ_PAL_LogInit();
    KVQ_PAL_LogLevelSet(3);
    EXPECT_EQ(KVQ_PAL_logLevel, 3u);
    // The level is a global that outlives this test, so it is left at 0 for whatever runs next in
    // the process.
    KVQ_PAL_LogLevelSet(0);
}

} // namespace
