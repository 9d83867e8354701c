// Files of a test's own. Every file a test writes lives in a directory made for it under the test
// temporary folder (TEST_TMPDIR, else /tmp): the same test may run at the same time in another
// process or another build tree, and a fixed name there would be shared between them.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// A new, empty directory; it goes, with what it holds, when the object goes (in the process that
// made it only: a forked child leaves it to its parent).
class TempDirectory {
public:
    TempDirectory()
    {
        const std::string pattern = ::testing::TempDir() + "gpustack-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot make a directory like " + pattern + ": " + std::strerror(errno));
        path_ = name.data();
    }
    ~TempDirectory()
    {
        if (getpid() == owner_)
            nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;

    const std::string &Path() const { return path_; }
    // The path of `name` inside the directory.
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
    {
        std::remove(path);
        return 0;
    }

    std::string path_;
    pid_t owner_ = getpid();
};

// One directory for the whole program, removed when it exits: for files a helper hands out by
// path instead of owning them.
inline const TempDirectory &ProgramTempDirectory()
{
    static const TempDirectory directory;
    return directory;
}

} // namespace test_support
