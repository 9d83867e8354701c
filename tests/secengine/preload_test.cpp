// The interposer preloaded into a program that knows nothing of it: the engine queues appear
// exactly when the interposer is in the process.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "external_program.h"

namespace {

// Runs the probe with one preloaded library. Under qemu-user the library goes into the probe's
// environment (-E), not into the emulator's own: the emulator is a 64-bit program.
std::string RunProbe(const std::string &preload)
{
    std::string emulator = PROBE_EMULATOR;
    // In a sanitizer build the probe is instrumented too: the runtime comes first in the list.
    const std::string list = test_support::PreloadList(preload);
    std::string command = emulator.empty()
                              ? "LD_PRELOAD=" + list + " " + SECENGINE_PROBE_PATH
                              : emulator + " -E LD_PRELOAD=" + list + " " + SECENGINE_PROBE_PATH;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        output += buffer;
    int status = pclose(pipe);
    return status == 0 ? output : "exit status " + std::to_string(status);
}

TEST(DevNodesPreload, EngineQueuesAppearOnlyWithTheInterposer)
{
    if (!test_support::UninstrumentedProgramsCanLoadOurLibraries())
        GTEST_SKIP() << "a sanitizer runtime must come first in the process, before any preload";
    EXPECT_EQ(RunProbe(DEVNODES_LIBRARY_PATH), "init=0 abi=1.0 fini=0\n");
    // Without it the device nodes do not exist on this machine: "device not found". The
    // syslog capture keeps the open-failure line off the system log and console.
    EXPECT_EQ(RunProbe(SYSLOG_CAPTURE_PATH), "init=1 abi=0.0 fini=1\n");
}

} // namespace
