// The device-node interposer itself: what reaches the emulated queues and what passes through
// to libc, the Nth-call failures, and the open/close bookkeeping the other tests rely on.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "se_fixture.h"

namespace {

class DevNodesTest : public SecEngineTest {};

TEST_F(DevNodesTest, EmulatedPathsAndPassThrough)
{
    EXPECT_TRUE(devnodes::IsEmulated(sepq::kQueue0));
    EXPECT_TRUE(devnodes::IsEmulated(sepq::kQueue1));
    EXPECT_FALSE(devnodes::IsEmulated("/dev/kvq_sep_q2"));

    struct stat st {};
    ASSERT_EQ(stat(sepq::kQueue1, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(stat("/nonexistent/kvq", &st), -1);
    EXPECT_EQ(errno, ENOENT);

    int fd = openat(AT_FDCWD, sepq::kQueue0, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devnodes::LiveFiles(sepq::kQueue0), 1u);
    uint32_t major = 0;
    EXPECT_EQ(ioctl(fd, 0x8004D100u, &major), 0);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(devnodes::LiveFiles(), 0u);

    // Ordinary files and descriptors go to libc untouched: the engine's request on /dev/null is
    // not answered here, and a terminal request reaches the kernel ("not a terminal"). (Under
    // qemu-user the engine's request, unknown to the emulator, fails with ENOSYS instead.)
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    major = 0xFFFFFFFFu;
    EXPECT_EQ(ioctl(null, 0x8004D100u, &major), -1);
    EXPECT_EQ(major, 0xFFFFFFFFu);
    struct termios terminal {};
    EXPECT_EQ(ioctl(null, TCGETS, &terminal), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(close(null), 0);
    EXPECT_TRUE(devnodes::CloseLog().size() == 1u) << "only emulated closes are logged";
}

// Duplicates of an emulated descriptor reach the emulated node and share its open file: the
// node's state lives until the last of them is closed.
TEST_F(DevNodesTest, DuplicatedDescriptorsReachTheNode)
{
    auto abiMajor = [](int fd) {
        uint32_t major = 0;
        return ioctl(fd, 0x8004D100u, &major) == 0 ? major : 0xFFFFFFFFu;
    };
    int fd = open(sepq::kQueue0, O_RDONLY);
    ASSERT_GE(fd, 0);
    int copy = dup(fd);
    int high = dup2(fd, 200);
    int cloexec = fcntl(fd, F_DUPFD_CLOEXEC, 300);
    int plain = fcntl(fd, F_DUPFD, 400);
    int third = dup3(fd, 500, O_CLOEXEC);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(high, 200);
    EXPECT_GE(cloexec, 300);
    EXPECT_GE(plain, 400);
    EXPECT_EQ(third, 500);
    EXPECT_EQ(fcntl(cloexec, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(devnodes::LiveFiles(sepq::kQueue0), 6u);
    EXPECT_EQ(close(fd), 0);
    for (int d : {copy, high, cloexec, plain, third})
        EXPECT_EQ(abiMajor(d), 1u) << "descriptor " << d << " reaches the engine after the original closed";
    EXPECT_EQ(sepq::Log().size(), 5u);

    // dup2 onto an emulated descriptor replaces it: it then names what it was duplicated from.
    int other = open("/dev/null", O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dup2(other, high), high);
    EXPECT_EQ(devnodes::LiveFiles(sepq::kQueue0), 4u);
    uint32_t major = 0xFFFFFFFFu;
    EXPECT_EQ(ioctl(high, 0x8004D100u, &major), -1) << "now /dev/null, not the engine";
    EXPECT_EQ(major, 0xFFFFFFFFu);
    EXPECT_EQ(dup2(copy, copy), copy) << "onto itself: nothing changes";
    EXPECT_EQ(abiMajor(copy), 1u);
    for (int d : {copy, cloexec, plain, third, high, other})
        EXPECT_EQ(close(d), 0);
    EXPECT_EQ(devnodes::LiveFiles(), 0u);

    // A library that duplicates its queue descriptor keeps talking to the engine.
    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    int queue = -1;
    for (const auto &rec : devnodes::OpenLog())
        queue = rec.fd;
    int dupQueue = dup(queue);
    ASSERT_GE(dupQueue, 0);
    EXPECT_EQ(abiMajor(dupQueue), 1u);
    EXPECT_EQ(close(dupQueue), 0);
    KVQ_SxlibFini();
}

TEST_F(DevNodesTest, NthCallFailures)
{
    // The second ioctl of an open is the minor-version read.
    devnodes::FailNthCall("ioctl", 2, EIO);
    EXPECT_EQ(KvqDI_Open(0), KVQDI_RET_EIO);
    EXPECT_EQ(devnodes::LiveFiles(), 0u);
    EXPECT_EQ(KvqDI_Open(0), KVQDI_RET_OK) << "fails once";
    ASSERT_EQ(KvqDI_Close(), KVQDI_RET_OK);

    // The second open at priority 1 is queue 0, the RPC queue.
    devnodes::FailNthCall("open", 2, ENOMEM);
    EXPECT_EQ(KvqDI_Open(1), KVQDI_RET_ENOMEM);
    EXPECT_EQ(devnodes::LiveFiles(), 0u);
    EXPECT_EQ(devnodes::OpenLog().back().err, ENOMEM);

    // A failing close still releases the descriptor.
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    devnodes::FailNthCall("close", 1, EINTR);
    EXPECT_EQ(KvqDI_Close(), KVQDI_RET_OK);
    EXPECT_EQ(devnodes::LiveFiles(), 0u);
}

TEST_F(DevNodesTest, ResetClearsFaultsLogsAndEngineState)
{
    devnodes::FailOpen(sepq::kQueue0, EPERM);
    sepq::SetAbiVersion(3, 0);
    sepq::SetErrno(0x0A, EIO);
    EXPECT_EQ(KvqDI_Open(0), KVQDI_RET_EPERM);
    devnodes::Reset();
    EXPECT_TRUE(devnodes::OpenLog().empty());
    ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
    uint32_t rc = 0;
    EXPECT_EQ(KvqDI_HashInit(FakeAddr(4), 1, &rc), KVQDI_RET_EINVAL) << "the engine answers again";
    EXPECT_EQ(rc, 1u) << "no usable engine context at that address";
    EXPECT_EQ(sepq::Log().size(), 3u);
}

} // namespace
