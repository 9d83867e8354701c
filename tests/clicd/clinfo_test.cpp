// Debian's clinfo against libclcompute through the ICD loader: the raw listing carries every
// platform and device value the runtime answers (compared with the table below, written from the
// device's documented limits), and the full listing runs through without an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "external_program.h"
#include "icd_env.h"

namespace {

// The platform and the device entries of the table share this one string. The comparison is exact,
// so the order of the names and the single spaces between them count. Each literal but the last
// ends in a space, because adjacent literals are joined with nothing between them.
const char kExtensions[] =
	"cl_khr_icd cl_khr_3d_image_writes cl_khr_image2d_from_buffer cl_khr_byte_addressable_store "
	"cl_khr_global_int32_base_atomics cl_khr_global_int32_extended_atomics cl_khr_local_int32_base_atomics "
	"cl_khr_local_int32_extended_atomics cl_khr_egl_image cl_khr_spir cl_vlt_yuv_image cl_vlt_mipmap_image "
	"cles_khr_int64 cl_vlt_cached_allocations cl_vlt_use_gralloc_ptr";

// Property name -> value, as clinfo --raw prints them.
const std::map<std::string, std::string>& Expected()
{
	// Built on the first call and then shared. Values are written without blanks at either end,
	// since the parsed ones are trimmed before the comparison. A name may stand here once: given
	// two entries with the same key, std::map keeps one and drops the other without a word. A
	// property that clinfo prints but that has no entry here is not checked.
	static const std::map<std::string, std::string> table = {
		{"CL_PLATFORM_NAME", "Lumacore Quelt"},
		{"CL_PLATFORM_VENDOR", "Veltrano Technologies"},
		{"CL_PLATFORM_VERSION", "OpenCL 1.2"},
		{"CL_PLATFORM_PROFILE", "EMBEDDED_PROFILE"},
		{"CL_PLATFORM_EXTENSIONS", kExtensions},
		{"CL_PLATFORM_ICD_SUFFIX_KHR", "VLT"},
		{"CL_DEVICE_NAME", "Lumacore Quelt Q5210"},
		{"CL_DEVICE_VENDOR", "Veltrano Technologies"},
		{"CL_DEVICE_VENDOR_ID", "0x1"},
		{"CL_DEVICE_VERSION", "OpenCL 1.2"},
		{"CL_DRIVER_VERSION", "1.6@5190274"},
		{"CL_DEVICE_OPENCL_C_VERSION", "OpenCL C 1.2"},
		{"CL_DEVICE_TYPE", "CL_DEVICE_TYPE_GPU"},
		{"CL_DEVICE_PROFILE", "EMBEDDED_PROFILE"},
		{"CL_DEVICE_AVAILABLE", "CL_TRUE"},
		{"CL_DEVICE_COMPILER_AVAILABLE", "CL_FALSE"},  // no compiler module on the loader's path
		{"CL_DEVICE_LINKER_AVAILABLE", "CL_FALSE"},
		{"CL_DEVICE_MAX_COMPUTE_UNITS", "4"},
		{"CL_DEVICE_MAX_CLOCK_FREQUENCY", "400"},  // the services stand-in's clock
		{"CL_DEVICE_PARTITION_MAX_SUB_DEVICES", "1"},
		{"CL_DEVICE_PARTITION_PROPERTIES", "CL_NONE"},
		{"CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS", "3"},
		{"CL_DEVICE_MAX_WORK_ITEM_SIZES", "512 512 512"},
		{"CL_DEVICE_MAX_WORK_GROUP_SIZE", "512"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR", "1"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR", "1"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT", "1"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT", "1"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT", "1"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_INT", "1"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG", "1"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG", "1"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF", "0"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF", "0"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT", "1"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT", "1"},
		{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE", "0"},
		{"CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE", "0"},
		{"CL_DEVICE_SINGLE_FP_CONFIG", "CL_FP_INF_NAN | CL_FP_ROUND_TO_ZERO | CL_FP_FMA"},
		{"CL_DEVICE_ADDRESS_BITS", "32"},
		{"CL_DEVICE_ENDIAN_LITTLE", "CL_TRUE"},
		{"CL_DEVICE_GLOBAL_MEM_SIZE", "134217728"},
		{"CL_DEVICE_ERROR_CORRECTION_SUPPORT", "CL_FALSE"},
		{"CL_DEVICE_MAX_MEM_ALLOC_SIZE", "67108864"},
		{"CL_DEVICE_HOST_UNIFIED_MEMORY", "CL_TRUE"},
		{"CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE", "128"},
		{"CL_DEVICE_MEM_BASE_ADDR_ALIGN", "1024"},
		{"CL_DEVICE_GLOBAL_MEM_CACHE_TYPE", "CL_READ_WRITE_CACHE"},
		{"CL_DEVICE_GLOBAL_MEM_CACHE_SIZE", "32768"},
		{"CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE", "64"},
		{"CL_DEVICE_IMAGE_SUPPORT", "CL_TRUE"},
		{"CL_DEVICE_MAX_SAMPLERS", "8"},
		{"CL_DEVICE_IMAGE_MAX_BUFFER_SIZE", "8192"},
		{"CL_DEVICE_IMAGE_MAX_ARRAY_SIZE", "8192"},
		{"CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT", "64"},
		{"CL_DEVICE_IMAGE_PITCH_ALIGNMENT", "64"},
		{"CL_DEVICE_IMAGE2D_MAX_HEIGHT", "8192"},
		{"CL_DEVICE_IMAGE2D_MAX_WIDTH", "8192"},
		{"CL_DEVICE_IMAGE3D_MAX_HEIGHT", "8192"},
		{"CL_DEVICE_IMAGE3D_MAX_WIDTH", "8192"},
		{"CL_DEVICE_IMAGE3D_MAX_DEPTH", "2048"},
		{"CL_DEVICE_MAX_READ_IMAGE_ARGS", "8"},
		{"CL_DEVICE_MAX_WRITE_IMAGE_ARGS", "1"},
		{"CL_DEVICE_LOCAL_MEM_TYPE", "CL_LOCAL"},
		{"CL_DEVICE_LOCAL_MEM_SIZE", "4096"},
		{"CL_DEVICE_MAX_CONSTANT_ARGS", "4"},
		{"CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE", "1048576"},
		{"CL_DEVICE_MAX_PARAMETER_SIZE", "1024"},
		{"CL_DEVICE_QUEUE_PROPERTIES", "CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE"},
		{"CL_DEVICE_PREFERRED_INTEROP_USER_SYNC", "CL_TRUE"},
		{"CL_DEVICE_PROFILING_TIMER_RESOLUTION", "1000"},
		{"CL_DEVICE_EXECUTION_CAPABILITIES", "CL_EXEC_KERNEL"},
		{"CL_DEVICE_SPIR_VERSIONS", "1.2"},  // vendor parameter 0x40E0
		{"CL_DEVICE_PRINTF_BUFFER_SIZE", "65536"},
		{"CL_DEVICE_BUILT_IN_KERNELS", ""},
		{"CL_DEVICE_EXTENSIONS", kExtensions},
	};
	return table;
}

// Runs a command; its standard output, and its exit status through *piStatus.
std::string RunCommand(const std::string& command, int* piStatus)
{
	std::string out;
	// popen hands the command to the shell, which is what makes a redirection such as 2>&1 work.
	// The pipe carries standard output alone, so a caller that wants the error stream must merge
	// it in the command.
	FILE* pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
	{
		*piStatus = -1;
		return out;
	}
	// Output is appended by the count fread returns, so a chunk needs no terminator and its size
	// doesn't limit the output. Reading to the end before pclose keeps the command from blocking
	// on a full pipe or writing to a closed one.
	char chunk[4096];
	size_t n = 0;
	while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
	*piStatus = pclose(pipe);
	// The status is the wait status from pclose, not the bare exit code: on Linux an exit code of
	// 1 arrives as 256. Zero still means a normal exit with code 0, which is all the tests compare
	// with.
	return out;
}

// Strips spaces and tabs from both ends and leaves inner ones, so "  512 512 512 " gives "512 512
// 512". An empty or all-blank string gives an empty one.
std::string Trim(const std::string& s)
{
	const size_t first = s.find_first_not_of(" \t");
	const size_t last = s.find_last_not_of(" \t");
	// If a first non-blank exists, so does a last, hence one check covers both. For "  4 " both
	// are 2 and the length is 2 - 2 + 1 = 1.
	return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

TEST(Clinfo, TheRawListingCarriesEveryPlatformAndDeviceValue)
{
	if (!test_support::UninstrumentedProgramsCanLoadOurLibraries())
		GTEST_SKIP() << "clinfo is not instrumented and cannot load this sanitizer build of the runtime";
	int status = 0;
	// The error stream is merged in, so messages printed there also reach the search for "error"
	// below and the failure output.
	const std::string out = RunCommand(test_support::UninstrumentedCommandPrefix("clinfo") + "clinfo --raw 2>&1", &status);
	ASSERT_EQ(status, 0) << out;
	// "[VLT/0]    NAME   value" for the device, "  NAME   value" for the platform.
	std::map<std::string, std::string> seen;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
	{
		// rfind with position 0 can match only at the start of the line. This test has to come
		// before the one for a bare "[", which would otherwise drop the device's lines too.
		if (line.rfind("[VLT/0]", 0) == 0)
		{
			// 7 is the length of "[VLT/0]".
			line = line.substr(7);
		}
		else if (line.rfind("[", 0) == 0)
		{
			continue;  // the loader's own lines and the per-platform repeats
		}
		// The indent must go first, or the first blank found below would be the indent and the
		// name would come out empty.
		line = Trim(line);
		// For "CL_DEVICE_ADDRESS_BITS   32" the gap is at 22: the name is the 22 characters before
		// it and the value is "32" once trimmed.
		const size_t gap = line.find_first_of(" \t");
		const std::string name = line.substr(0, gap);
		if (name.rfind("CL_", 0) != 0)
		{
			continue;
		}
		// A property printed without a value has no gap after trimming and is stored as empty,
		// which is what CL_DEVICE_BUILT_IN_KERNELS expects. A name seen again overwrites the
		// earlier value.
		seen[name] = gap == std::string::npos ? "" : Trim(line.substr(gap));
	}
	for (const auto& entry : Expected())
	{
		auto it = seen.find(entry.first);
		// Fatal, because the next line dereferences the iterator. A wrong value is not fatal, so
		// one run reports all mismatches up to a missing name.
		ASSERT_NE(it, seen.end()) << entry.first << " is missing:\n" << out;
		EXPECT_EQ(it->second, entry.second) << entry.first;
	}
	// The search is case-sensitive, so the property name CL_DEVICE_ERROR_CORRECTION_SUPPORT
	// doesn't trip it.
	EXPECT_EQ(out.find("error"), std::string::npos) << out;
	EXPECT_EQ(out.find("<"), std::string::npos) << "clinfo marks failed queries with <...>:\n" << out;
}

TEST(Clinfo, TheFullListingRunsWithoutAnError)
{
	if (!test_support::UninstrumentedProgramsCanLoadOurLibraries())
		GTEST_SKIP() << "clinfo is not instrumented and cannot load this sanitizer build of the runtime";
	int status = 0;
	const std::string out = RunCommand(test_support::UninstrumentedCommandPrefix("clinfo") + "clinfo 2>&1", &status);
	EXPECT_EQ(status, 0) << out;
	// The run of spaces is part of the match, so this check depends on clinfo's column layout as
	// well as on the count.
	EXPECT_NE(out.find("Number of platforms                               1"), std::string::npos) << out;
	EXPECT_NE(out.find("Lumacore Quelt Q5210"), std::string::npos);
	EXPECT_NE(out.find("clCreateContextFromType(NULL, CL_DEVICE_TYPE_GPU)  Success (1)"), std::string::npos) << out;
	EXPECT_EQ(out.find("error"), std::string::npos) << out;
	EXPECT_EQ(out.find("<"), std::string::npos) << out;
}

}  // namespace
