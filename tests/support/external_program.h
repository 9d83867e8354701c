// Programs the project does not build (vulkaninfo, clinfo, Python, a probe) run on libraries the
// project builds. In a sanitizer build those libraries need the sanitizer's runtime first in the
// process: an uninstrumented program gets it preloaded.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace test_support {

// The sanitizer's shared runtime in a sanitizer build (PROJECT_SANITIZER_RUNTIME, set by the build),
// else empty.
inline std::string SanitizerRuntime()
{
#ifdef PROJECT_SANITIZER_RUNTIME
    return PROJECT_SANITIZER_RUNTIME;
#else
    return "";
#endif
}

inline bool SanitizerBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Whether an uninstrumented program can load this build's libraries.
inline bool UninstrumentedProgramsCanLoadOurLibraries()
{
    return !SanitizerBuild() || !SanitizerRuntime().empty();
}

// LD_PRELOAD's value for a program: the sanitizer's runtime (if any) before `libraries`.
inline std::string PreloadList(const std::string &libraries)
{
    const std::string runtime = SanitizerRuntime();
    if (runtime.empty())
        return libraries;
    return libraries.empty() ? runtime : runtime + ":" + libraries;
}

// Shell assignments that start the uninstrumented `program` (a name or path): the runtime preloaded,
// without the leak check, and with the program's own calls into the C library not checked (the
// interceptors' reports for calls made from the program itself are suppressed; one of clinfo's
// writes a byte past its buffer in every run). Our libraries stay fully checked. Empty outside
// sanitizer builds.
inline std::string UninstrumentedCommandPrefix(const std::string &program)
{
    if (SanitizerRuntime().empty())
        return "";
    const std::string name = program.substr(program.find_last_of('/') + 1);
    const std::string suppressions = ProgramTempDirectory().File("sanitizer_suppressions_" + name + ".txt");
    if (FILE *f = std::fopen(suppressions.c_str(), "w"))
    {
        std::fprintf(f, "interceptor_via_lib:%s\n", name.c_str());
        std::fclose(f);
    }
    return "LD_PRELOAD=" + SanitizerRuntime() + " ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:suppressions=" +
           suppressions + " ";
}

// Whether an exported symbol is a sanitizer's own bookkeeping (ODR indicators and the like), which
// sanitizer builds add to every library.
inline bool SanitizerSymbol(const std::string &name)
{
    for (const char *prefix : {"__odr_asan", "__asan", "__ubsan", "__sanitizer", "__tsan"})
        if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            return true;
    return false;
}

} // namespace test_support
