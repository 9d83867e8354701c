// libFuzzer target of the device program binary reader: any bytes are read into a compiled
// program and released again; the reader must never pass the end of what it is given.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_binary.h"
#include "svcbridge_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size > UINT32_MAX)
	{
		return 0;
	}
	// An exact-size copy, so that a read past the end is caught.
	std::vector<uint8_t> bytes(data, data + size);
	LMCVARIDEX_CONTEXT context =
		LMCVaridexCreateContext(OCL_BinaryReaderAlloc, OCL_BinaryReaderFree, 0, nullptr, 0, 0, 0, 0, 0);
	OCLCompiledProgram* program = OCL_ParseProgramBinary(bytes.data(), uint32_t(size), context);
	if (program != nullptr)
	{
		OCL_FreeReadProgramParts(program);
		free(program);
	}
	LMCVaridexDestroyContext(context);
	SvcTestClearDebug(); // what the reader reported
	return 0;
}
