// libFuzzer target: the library's reading of what the engine answers. The engine queues are
// replaced by a driver whose replies come from the input: its first byte picks a library op
// (reply_ops.cpp), then each request the op makes takes its reply in turn: one outcome byte (0
// success, 1-5 a failure with EINVAL, EIO, ENOMEM, EFAULT or ENOSYS, 6 a negative return other
// than -1), then bytes written over the request record as the driver copies it back, and for an
// RPC, then over the parameter record. When the input runs out the requests succeed and the
// records come back as they went. The seeds (reply_seeds/) are the simulated engine's real
// replies, recorded by reply_seeds_test.cpp.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

#include "reply_ops.h"
#include "secengine/kvqdi.h"

namespace {

struct Input {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    // Up to n bytes over dest; the rest of dest keeps what it held.
    void Take(uint8_t *dest, size_t n)
    {
        size_t count = n < size - pos ? n : size - pos;
        std::memcpy(dest, data + pos, count);
        pos += count;
    }
    uint8_t Byte()
    {
        return pos < size ? data[pos++] : 0;
    }
};

Input g_input;
std::set<int> g_queues;

template <typename F>
F Next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int FakeIoctl(unsigned long request, void *arg)
{
    uint32_t nr = request & 0xFF;
    uint8_t *record = static_cast<uint8_t *>(arg);
    if (replyops::AnsweredLocally(nr)) {
        replyops::AnswerLocally(nr, record);
        return 0;
    }
    uint8_t outcome = g_input.Byte();
    uint32_t size = (request >> 16) & 0x3FFF;
    uint32_t paramsAddress = 0, paramsSize = 0;
    if (nr == 0x13) {   // the parameter record named in the request, as the library sent it
        std::memcpy(&paramsSize, record + 68, 4);
        std::memcpy(&paramsAddress, record + 72, 4);
    }
    g_input.Take(record, size);
    if (nr == 0x13 && paramsAddress != 0)
        g_input.Take(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(paramsAddress)), paramsSize);
    static const int kErrors[] = {EINVAL, EIO, ENOMEM, EFAULT, ENOSYS};
    if (outcome >= 1 && outcome <= 5) {
        errno = kErrors[outcome - 1];
        return -1;
    }
    return outcome == 6 ? -EIO : 0;
}

} // namespace

// The driver: the engine queues open onto /dev/null and answer from the input; every other path
// and descriptor goes to libc.
extern "C" {

int open(const char *path, int flags, ...)
{
    static auto real = Next<int (*)(const char *, int, ...)>("open");
    va_list ap;
    va_start(ap, flags);
    int mode = (flags & O_CREAT) != 0 ? va_arg(ap, int) : 0;
    va_end(ap);
    if (std::strncmp(path, "/dev/kvq_sep_q", 14) == 0) {
        int fd = real("/dev/null", O_RDWR | (flags & O_CLOEXEC));
        if (fd >= 0)
            g_queues.insert(fd);
        return fd;
    }
    return real(path, flags, mode);
}

int close(int fd)
{
    static auto real = Next<int (*)(int)>("close");
    g_queues.erase(fd);
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    static auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return g_queues.count(fd) != 0 ? FakeIoctl(request, arg) : real(fd, request, arg);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    g_input = Input{data + 1, size - 1, 0};
    // The TEE services close the library after each call; every op starts with it open.
    if (!KvqDI_IsOpen() && KvqDI_Open(0) != KVQDI_RET_OK)
        return 0;
    const replyops::Op &op = replyops::Ops()[data[0] % replyops::OpCount()];
    op.run();
    return 0;
}

} // extern "C"
