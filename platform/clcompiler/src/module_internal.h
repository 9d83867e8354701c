// Internals of the compiler module: the front end (clang-14 in a subprocess), the IR side (LLVM 14:
// parsing, linking, kernel descriptions) and the record helpers its entry points share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clcompiler.h"

namespace clc {

// What a front-end or link step produced: a result code, its log text and the IR bytes.
struct StepResult
{
	int32_t i32Code = OCL_COMPILE_OK;
	std::string sLog;
	std::vector<uint8_t> aui8IR;
};

// One header for the front end: the name the source includes it by, and its text.
struct Header
{
	std::string sName;
	std::string sText;
};

// The OpenCL options a front-end call accepts, split into clang's arguments: OCL_COMPILE_OK, or
// with the log naming the option OCL_COMPILE_INVALID_OPTIONS for anything else (options never
// reach clang unchecked) and OCL_COMPILE_BACKEND_ERROR for an option the device cannot honour.
int32_t ParseCompileOptions(const std::string& sOptions, std::vector<std::string>* pasArgs, std::string* psLog);
// The options of a link: *pbLibrary for -create-library. False for any other option, and for
// -enable-link-options without -create-library.
bool ParseLinkOptions(const std::string& sOptions, bool* pbLibrary, std::string* psLog);

// True when the clang-14 front end can be run.
bool FrontEndAvailable();
// Compiles OpenCL C source (with its headers) to IR.
StepResult CompileSource(const std::string& sSource, const std::vector<Header>& asHeaders,
                         const std::vector<std::string>& asArgs);

// Checks that the bytes are IR this module can read; the log says why not.
bool CheckIR(const std::vector<uint8_t>& aui8IR, std::string* psLog);
// Checks that every function the IR calls is defined in it or is one of the device's own (an
// executable's calls must all be resolved); the log names each that is not.
bool CheckResolved(const std::vector<uint8_t>& aui8IR, std::string* psLog);
// Links IR modules into one.
StepResult LinkIR(const std::vector<std::vector<uint8_t>>& aaui8Inputs);
// The hardware facts of a kernel, found in its IR when it is described and kept in the module
// block of its description until the kernel is finalised.
struct KernelFacts
{
	uint32_t ui32Temps;            // temporary registers
	uint32_t ui32ScratchPerGroup;  // bytes of scratch per work-group: the private arrays
	uint32_t ui32StaticLocal;      // the kernel's own __local variables, in 32-bit registers
};

// The temporary-register limit when the runtime passes none, and the fewest a kernel takes.
constexpr uint32_t kDefaultMaxTemps = 248;
constexpr uint32_t kMinTemps = 4;

// Fills psProgram's kernel descriptions from the IR's kernels, their temporaries kept within
// ui32MaxTemps (0: the default limit). False when out of memory.
bool DescribeKernels(const std::vector<uint8_t>& aui8IR, uint32_t ui32MaxTemps, OCLCompiledProgram* psProgram,
                     std::string* psLog);

}  // namespace clc
