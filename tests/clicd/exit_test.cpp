// A process that returns from main with OpenCL objects alive after a kernel launch ends cleanly,
// also with the launch and a copy behind it still in flight: the program (exit_program.cpp) runs
// several times in each way, since what it checks is a race between the exit handlers and the
// runtime's background work. Each run must exit with 0 and without a sanitizer report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"

namespace {

constexpr int kRuns = 8;

TEST(ExitTest, AProcessEndingWithObjectsAliveAfterALaunchEndsCleanly)
{
	const std::string log = test_support::ProgramTempDirectory().File("exit_program.log");
	// Objects alive at exit are the point, not leaks. A run that does not end within a minute (an
	// exit waiting on background work for ever) fails with the status of timeout(1), 124.
	for (const char* mode : {"", " in-flight"})
	{
		const std::string command = "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 LMCSRV_DEBUG_STDERR=0 "
		                            "timeout 60 " +
		                            std::string(EXIT_PROGRAM_PATH) + mode + " > " + log + " 2>&1";
		for (int run = 0; run < kRuns && !HasFailure(); run++)
		{
			SCOPED_TRACE("run " + std::to_string(run) + mode);
			const int status = std::system(command.c_str());
			std::string output;
			if (FILE* f = std::fopen(log.c_str(), "r"))
			{
				char chunk[4096];
				size_t n = 0;
				while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) output.append(chunk, n);
				std::fclose(f);
			}
			ASSERT_TRUE(WIFEXITED(status)) << output;
			EXPECT_EQ(WEXITSTATUS(status), 0) << output;
			EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
		}
	}
}

} // namespace
