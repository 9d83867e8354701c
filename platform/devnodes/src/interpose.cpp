/*
 * The interposer: open/openat/stat/ioctl/close and the descriptor duplications (dup, dup2,
 * dup3, fcntl F_DUPFD and F_DUPFD_CLOEXEC) of this library shadow libc's. Calls on a
 * registered node path, and on the descriptors such opens handed out or duplicated, go to the
 * node's handlers; everything else goes to the next definition (libc) found with
 * dlsym(RTLD_NEXT). A duplicate shares its open file with the original, as the kernel's
 * duplicates share one open file description: the node's close handler runs when the last
 * descriptor of it is closed (or replaced by dup2/dup3). Also owns the generic test controls
 * (open failures, Nth-call failures, open/close logs).
 */
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "devnodes/devnodes.h"
#include "devnodes/devnodes_control.h"
#include "families.h"

namespace devnodes {
namespace {

// Shadows libc's open, stat, ioctl, close and duplication calls, and sends each call either to an
// emulated node's handlers or to the next definition in link order. Path calls are matched against
// State::nodes. Descriptor calls are matched against State::files, which EmulatedOpen fills,
// AfterDuplicate extends and Unregister shrinks. One mutex guards that shared state, and it is
// released before any node handler runs, because a handler may itself make interposed calls. The
// code's own work on /dev/null goes through Real(), so it reaches neither the tables nor the logs.
struct RealCalls {
    int (*open)(const char *, int, ...);
    int (*open64)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    int (*openat64)(int, const char *, int, ...);
    int (*ioctl)(int, unsigned long, ...);
    int (*close)(int);
    int (*stat)(const char *, struct stat *);
    int (*stat64)(const char *, struct stat64 *);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*fcntl)(int, int, ...);
    // This entry and the next may be null where the C library lacks the name; their wrappers then
    // fall back to plain fcntl.
    int (*fcntl64)(int, int, ...);
    int (*fcntlTime64)(int, int, ...);
};

template <typename F> void Resolve(F &fn, const char *name)
{
    // RTLD_NEXT skips this library's own definitions. An ordinary lookup could find the shadowing
    // function itself and recurse. A name that is not found leaves a null pointer.
    fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const RealCalls &Real()
{
    // A function-local static is filled on first use and is thread-safe, so interposed calls made
    // before this file's other initialisation still find their targets.
    static const RealCalls calls = [] {
        RealCalls c{};
        Resolve(c.open, "open");
        Resolve(c.open64, "open64");
        Resolve(c.openat, "openat");
        Resolve(c.openat64, "openat64");
        Resolve(c.ioctl, "ioctl");
        Resolve(c.close, "close");
        Resolve(c.stat, "stat");
        Resolve(c.stat64, "stat64");
        Resolve(c.dup, "dup");
        Resolve(c.dup2, "dup2");
        Resolve(c.dup3, "dup3");
        Resolve(c.fcntl, "fcntl");
        Resolve(c.fcntl64, "fcntl64");
        Resolve(c.fcntlTime64, "__fcntl_time64");
        return c;
    }();
    return calls;
}

// Shared by all descriptors that duplicate one open. The shared pointer keeps it alive for an
// ioctl in progress while another thread closes the descriptor. file.fd stays the number of the
// original open, even after that number is closed and a duplicate lives on.
struct OpenFile {
    DevNodeFile file;
    const DevNodeOps *ops;
    // Guarded by State::mutex. The shared pointer's own count cannot replace it, since that also
    // counts calls that hold the file briefly.
    unsigned descriptors = 0;   // descriptors naming this open file (the original and duplicates)
};

struct NthFailure {
    unsigned remaining;
    int err;
};

struct State {
    std::mutex mutex;
    std::map<std::string, const DevNodeOps *> nodes;
    std::map<int, std::shared_ptr<OpenFile>> files;
    std::map<std::string, int> openFailures;
    std::map<std::string, int> statFailures;
    std::map<std::string, NthFailure> nthFailures;
    std::vector<OpenRecord> opens;
    std::vector<CloseRecord> closes;
};

// Never destroyed: interposed calls keep arriving while the process exits.
State &St()
{
    static State *state = new State;
    return *state;
}

// Must be called without the state's mutex held: the families register through RegisterNode, which
// takes that mutex.
void EnsureFamilies()
{
    static const bool registered = [] {
        RegisterBuiltinFamilies();
        return true;
    }();
    (void)registered;
}

const DevNodeOps *FindNode(const char *path)
{
    // Paths are compared literally, so a relative or differently spelled path to the same node is
    // not routed.
    if (path == nullptr || path[0] != '/')
        return nullptr;
    EnsureFamilies();
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(path);
    return it == s.nodes.end() ? nullptr : it->second;
}

// Counts one call of function and returns the errno it must fail with, or 0. Caller holds the lock.
int TakeNthFailure(State &s, const char *function)
{
    auto it = s.nthFailures.find(function);
    if (it == s.nthFailures.end())
        return 0;
    // remaining is at least 1 here, because FailNthCall never stores 0. With 3 stored, two calls
    // pass (3 to 2 to 1), the third reaches 0 and fails, and the entry is then removed.
    if (--it->second.remaining != 0)
        return 0;
    int err = it->second.err;
    s.nthFailures.erase(it);
    return err;
}

// Returns a shared copy, so the caller can go on using the file after the lock is dropped.
std::shared_ptr<OpenFile> FindFile(int fd)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.files.find(fd);
    return it == s.files.end() ? nullptr : it->second;
}

int EmulatedOpen(const DevNodeOps *ops, const char *path, int flags)
{
    State &s = St();
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.openFailures.find(path);
        if (it != s.openFailures.end())
            err = it->second;
        // The call is counted even when the path already has a failure set; that path's errno then
        // takes precedence.
        int nth = TakeNthFailure(s, "open");
        if (err == 0)
            err = nth;
    }
    int fd = -1;
    auto file = std::make_shared<OpenFile>();
    if (err == 0) {
        // Close-on-exec is the one caller flag the real descriptor needs. The full flags are kept
        // in DevNodeFile for the handlers.
        fd = Real().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
        if (fd < 0)
            err = errno;
    }
    if (err == 0) {
        file->file = DevNodeFile{fd, path, flags, nullptr};
        file->ops = ops;
        err = ops->pfnOpen != nullptr ? ops->pfnOpen(&file->file) : 0;
        if (err != 0) {
            // The handler refused, so nothing was registered. The real close is used directly, and
            // neither the close log nor pfnClose sees this descriptor.
            Real().close(fd);
            fd = -1;
        }
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // Failed attempts are logged too, with descriptor -1 and their errno.
    s.opens.push_back(OpenRecord{path, flags, fd, err});
    if (err != 0) {
        errno = err;
        return -1;
    }
    file->descriptors = 1;
    // Published only after the open handler has succeeded, so a descriptor found in the table
    // always has a file that finished opening.
    s.files[fd] = file;
    return fd;
}

// Forgets a descriptor; returns its open file when that was the last descriptor naming it (its
// close handler must run then), else null. Caller holds the lock.
std::shared_ptr<OpenFile> Unregister(State &s, int fd)
{
    auto it = s.files.find(fd);
    if (it == s.files.end())
        return nullptr;
    std::shared_ptr<OpenFile> file = it->second;
    s.files.erase(it);
    return --file->descriptors == 0 ? file : nullptr;
}

void RunClose(const std::shared_ptr<OpenFile> &file)
{
    // Call this with the state's mutex released: the mutex is not recursive, and a handler that
    // closes or opens something would deadlock on it.
    if (file != nullptr && file->ops->pfnClose != nullptr)
        file->ops->pfnClose(&file->file);
}

// After a successful duplication of oldfd onto newfd: newfd names oldfd's open file when that is
// emulated; whatever newfd named before is forgotten (dup2 and dup3 close it).
int AfterDuplicate(int oldfd, int newfd)
{
    // A failed duplication leaves the table and the errno set by libc as they are.
    if (newfd < 0)
        return newfd;
    State &s = St();
    std::shared_ptr<OpenFile> replaced;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.files.find(oldfd);
        std::shared_ptr<OpenFile> file = it != s.files.end() ? it->second : nullptr;
        // dup2 of a descriptor onto itself closes nothing. Unregistering it here could run the
        // close handler of a file that is still open.
        if (newfd != oldfd) {
            // If 5 names file A and 7 is the last descriptor of file B, dup2(5, 7) forgets 7,
            // hands B back for its close handler, then raises A's count and maps 7 to A.
            replaced = Unregister(s, newfd);
            if (file != nullptr) {
                file->descriptors++;
                s.files[newfd] = file;
            }
        }
    }
    RunClose(replaced);
    return newfd;
}

// fcntl's argument is an int or a pointer; it is passed on as the pointer-sized value the
// caller left, as libc's own wrapper does.
int RouteFcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg)
{
    int rc = real(fd, cmd, arg);
    // Only these two commands return a new descriptor; the result of any other command is a plain
    // value and must not enter the table.
    return (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) ? AfterDuplicate(fd, rc) : rc;
}

int RouteOpen(int (*real)(const char *, int, ...), const char *path, int flags, mode_t mode)
{
    if (const DevNodeOps *ops = FindNode(path))
        return EmulatedOpen(ops, path, flags);
    return real(path, flags, mode);
}

int RouteOpenAt(int (*real)(int, const char *, int, ...), int dirfd, const char *path, int flags,
                mode_t mode)
{
    // dirfd plays no part for a node, since FindNode matches absolute paths only and openat
    // ignores the directory for those.
    if (const DevNodeOps *ops = FindNode(path))
        return EmulatedOpen(ops, path, flags);
    return real(dirfd, path, flags, mode);
}

template <typename StatT> int EmulatedStat(const char *path, StatT *st)
{
    {
        State &s = St();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.statFailures.find(path);
        if (it != s.statFailures.end()) {
            errno = it->second;
            return -1;
        }
    }
    // Fields not set below read as zero. The template serves both struct stat and struct stat64.
    std::memset(st, 0, sizeof(*st));
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(10, 200);
    st->st_nlink = 1;
    return 0;
}

} // namespace

void RegisterNode(const char *path, const DevNodeOps *ops)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replacing a path's handlers affects later opens; files already open keep the table they were
    // opened with.
    s.nodes[path] = ops;
}

void Reset()
{
    // Registers the families first, so their reset handlers run even if no routed call has
    // happened yet.
    EnsureFamilies();
    State &s = St();
    // Collected under the lock but called after it is released, so that a reset handler may use
    // the interposed calls. Descriptors still open stay in the table.
    std::vector<const DevNodeOps *> families;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.openFailures.clear();
        s.statFailures.clear();
        s.nthFailures.clear();
        s.opens.clear();
        s.closes.clear();
        for (const auto &node : s.nodes)
            families.push_back(node.second);
    }
    // Several paths may share one family: reset each family once.
    for (size_t i = 0; i < families.size(); i++) {
        bool seen = false;
        // Nodes count as one family when they share the same reset function.
        for (size_t j = 0; j < i; j++)
            seen = seen || families[j]->pfnReset == families[i]->pfnReset;
        if (!seen && families[i]->pfnReset != nullptr)
            families[i]->pfnReset();
    }
}

void FailOpen(const std::string &path, int err)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (err == 0)
        s.openFailures.erase(path);
    else
        s.openFailures[path] = err;
}

void FailStat(const std::string &path, int err)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (err == 0)
        s.statFailures.erase(path);
    else
        s.statFailures[path] = err;
}

void FailNthCall(const std::string &function, unsigned nth, int err)
{
    // Counting starts from this call and covers emulated nodes only. The names consulted are
    // "open", "ioctl" and "close". With ("ioctl", 2, EIO) the next ioctl passes, the second fails
    // with EIO and the third passes again.
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (nth == 0 || err == 0)
        s.nthFailures.erase(function);
    else
        s.nthFailures[function] = NthFailure{nth, err};
}

std::vector<OpenRecord> OpenLog()
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.opens;
}

std::vector<CloseRecord> CloseLog()
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.closes;
}

size_t LiveFiles(const std::string &path)
{
    State &s = St();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t n = 0;
    // Counts descriptors rather than opens, so a file and its one duplicate give 2. An empty path
    // counts all nodes.
    for (const auto &f : s.files)
        n += (path.empty() || f.second->file.path == path) ? 1 : 0;
    return n;
}

bool IsEmulated(const std::string &path)
{
    return FindNode(path.c_str()) != nullptr;
}

} // namespace devnodes

using devnodes::Real;

namespace {

mode_t ModeArg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return devnodes::RouteOpen(Real().open, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return devnodes::RouteOpen(Real().open64, path, flags, mode);
}

// glibc's fortified headers call this name for an open without a mode argument; without it such
// programs would bypass the interposer.
int __open_2(const char *path, int flags)
{
    return devnodes::RouteOpen(Real().open, path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
    return devnodes::RouteOpen(Real().open64, path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return devnodes::RouteOpenAt(Real().openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return devnodes::RouteOpenAt(Real().openat64, dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return devnodes::RouteOpenAt(Real().openat, dirfd, path, flags, 0);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    // Fetched as one pointer-sized value whether the request takes a pointer, an integer or
    // nothing; the handler decides what it means.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    std::shared_ptr<devnodes::OpenFile> file = devnodes::FindFile(fd);
    if (file == nullptr)
        return Real().ioctl(fd, request, arg);
    {
        devnodes::State &s = devnodes::St();
        std::lock_guard<std::mutex> lock(s.mutex);
        // An injected failure returns before the handler runs, so the simulated device does not
        // change.
        if (int err = devnodes::TakeNthFailure(s, "ioctl")) {
            errno = err;
            return -1;
        }
    }
    if (file->ops->pfnIoctl == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return file->ops->pfnIoctl(&file->file, request, arg);
}

int close(int fd)
{
    std::shared_ptr<devnodes::OpenFile> last;
    int err = 0;
    {
        devnodes::State &s = devnodes::St();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.files.find(fd);
        if (it != s.files.end()) {
            s.closes.push_back(devnodes::CloseRecord{it->second->file.path, fd});
            err = devnodes::TakeNthFailure(s, "close");
            // The entry goes before the real close frees the number. Otherwise another thread
            // could be given the same number while the table still named the old file.
            last = devnodes::Unregister(s, fd);
        }
    }
    devnodes::RunClose(last);
    int rc = Real().close(fd);
    // An injected failure still releases the descriptor and runs its close handler; only the
    // return value differs. errno is set last because the real close may change it.
    if (err != 0) {
        errno = err;
        return -1;
    }
    return rc;
}

int dup(int fd) __THROW
{
    return devnodes::AfterDuplicate(fd, Real().dup(fd));
}

int dup2(int oldfd, int newfd) __THROW
{
    return devnodes::AfterDuplicate(oldfd, Real().dup2(oldfd, newfd));
}

int dup3(int oldfd, int newfd, int flags) __THROW
{
    return devnodes::AfterDuplicate(oldfd, Real().dup3(oldfd, newfd, flags));
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return devnodes::RouteFcntl(Real().fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return devnodes::RouteFcntl(Real().fcntl64 != nullptr ? Real().fcntl64 : Real().fcntl, fd, cmd, arg);
}

// The name 32-bit programs built with 64-bit time call fcntl by.
int __fcntl_time64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return devnodes::RouteFcntl(Real().fcntlTime64 != nullptr ? Real().fcntlTime64 : Real().fcntl, fd, cmd, arg);
}

int stat(const char *path, struct stat *st) __THROW
{
    if (devnodes::FindNode(path) != nullptr)
        return devnodes::EmulatedStat(path, st);
    return Real().stat(path, st);
}

int stat64(const char *path, struct stat64 *st) __THROW
{
    if (devnodes::FindNode(path) != nullptr)
        return devnodes::EmulatedStat(path, st);
    return Real().stat64(path, st);
}

} // extern "C"
