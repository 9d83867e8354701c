// Open descriptors of this process, to show that a sequence of calls leaks none.
#ifndef TESTS_FDSYNC_FD_COUNT_H
#define TESTS_FDSYNC_FD_COUNT_H

#include <dirent.h>

inline int OpenFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

#endif
