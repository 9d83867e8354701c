// clBuildProgram, clCompileProgram and clLinkProgram: argument checks, the options copy, the
// compiler module's first load, the choice of input, the optional binary round trip, the build log
// and the mapping of the module's result code to an OpenCL result and a build status.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_program.h"

namespace {

enum Operation
{
	BUILD,
	COMPILE,
	LINK,
	OPERATION_COUNT
};

// What a result code of the compiled program means for each operation.
struct ResultRow
{
	int32_t i32Code;
	const char* pszMessage;      // notified; null for success
	const char* pszLinkMessage;  // the link's own text, when it differs
	cl_int aeResult[OPERATION_COUNT];
};

const ResultRow kResultTable[] = {
	{OCL_COMPILE_OK, nullptr, nullptr, {CL_SUCCESS, CL_SUCCESS, CL_SUCCESS}},
	{OCL_COMPILE_BACKEND_ERROR, "Backend error", nullptr,
	 {CL_BUILD_PROGRAM_FAILURE, CL_COMPILE_PROGRAM_FAILURE, CL_LINK_PROGRAM_FAILURE}},
	{OCL_COMPILE_OUT_OF_MEMORY, "Out of memory", nullptr,
	 {CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY}},
	{OCL_COMPILE_LLVM_INIT_FAILED, "Failed to initialise llvm", nullptr,
	 {CL_COMPILER_NOT_AVAILABLE, CL_COMPILER_NOT_AVAILABLE, CL_LINKER_NOT_AVAILABLE}},
	{OCL_COMPILE_INVALID_OPTIONS, "Build options are invalid", "Linker options are invalid",
	 {CL_INVALID_BUILD_OPTIONS, CL_INVALID_COMPILER_OPTIONS, CL_INVALID_LINKER_OPTIONS}},
	// Only the binary reader answers so: a binary of another version is none this device can load.
	{OCL_COMPILE_BAD_VERSION, "Incompatible binary version. Expected version %d but got version %d", nullptr,
	 {CL_INVALID_BINARY, CL_COMPILE_PROGRAM_FAILURE, CL_BUILD_PROGRAM_FAILURE}},
	{OCL_COMPILE_UNKNOWN_ERROR, "Unknown error", nullptr,
	 {CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES}},
	{OCL_COMPILE_READER_OUT_OF_MEMORY, "Out of memory", nullptr,
	 {CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY}},
	{OCL_COMPILE_MALFORMED_BINARY, "Invalid program binary", nullptr,
	 {CL_INVALID_BINARY, CL_INVALID_BINARY, CL_INVALID_BINARY}},
};

cl_int Notify(cl_context context, const char* pszMessage, cl_int eError)
{
	OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "%s", pszMessage);
	return eError;
}

// Maps the compiled program's result code: the build status and the call's result.
cl_int MapResult(cl_program program, Operation eOperation)
{
	const OCLCompiledProgram* psCompiled = program->psCompiled;
	for (const ResultRow& sRow : kResultTable)
	{
		if (sRow.i32Code != psCompiled->i32ResultCode)
		{
			continue;
		}
		if (sRow.pszMessage == nullptr)
		{
			program->eBuildStatus = CL_BUILD_SUCCESS;
		}
		else if (sRow.i32Code == OCL_COMPILE_BAD_VERSION)
		{
			OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR, sRow.pszMessage,
			                       int(OCL_PROGRAM_BINARY_VERSION), int(psCompiled->ui32BinaryVersion));
		}
		else
		{
			Notify(program->psContext,
			       eOperation == LINK && sRow.pszLinkMessage != nullptr ? sRow.pszLinkMessage : sRow.pszMessage,
			       CL_SUCCESS);
		}
		return sRow.aeResult[eOperation];
	}
	// Any other code: the status stays CL_BUILD_ERROR.
	return CL_SUCCESS;
}

char* Duplicate(const char* pszText)
{
	const size_t uiLength = strlen(pszText);
	char* pszCopy = static_cast<char*>(malloc(uiLength + 1));
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, pszText, uiLength + 1);
	}
	return pszCopy;
}

// Options with " -cl-fast-relaxed-math" appended under the app hint, else the options themselves;
// null when out of memory. *ppszOwned takes what the caller frees.
const char* OptionsForModule(OCLContext* psGC, const char* pszOptions, char** ppszOwned)
{
	static const char kRelaxed[] = " -cl-fast-relaxed-math";
	*ppszOwned = nullptr;
	if (!psGC->aui32AppHints[OCL_APPHINT_USE_FAST_RELAXED_MATH])
	{
		return pszOptions;
	}
	const size_t uiLength = strlen(pszOptions);
	*ppszOwned = static_cast<char*>(malloc(uiLength + sizeof(kRelaxed)));
	if (*ppszOwned != nullptr)
	{
		memcpy(*ppszOwned, pszOptions, uiLength);
		memcpy(*ppszOwned + uiLength, kRelaxed, sizeof(kRelaxed));
	}
	return *ppszOwned;
}

// Forgets the compiled program, the options and the log.
void ClearBuildResult(cl_program program)
{
	OCL_ReleaseCompiledProgram(program->psCompiled);
	program->psCompiled = nullptr;
	free(program->pszBuildOptions);
	program->pszBuildOptions = nullptr;
	free(program->pszBuildLog);
	program->pszBuildLog = nullptr;
}

// The device-list checks of the three calls; CL_SUCCESS or the error after its message.
cl_int CheckDevices(cl_context context, cl_device_id psDevice, cl_uint num_devices, const cl_device_id* device_list,
                    const char* pszMultiple)
{
	if ((num_devices == 0) != (device_list == nullptr))
	{
		return Notify(context, "Invalid device list", CL_INVALID_VALUE);
	}
	if (num_devices >= 2)
	{
		OCL_Log("%s", pszMultiple);
		return CL_INVALID_DEVICE;
	}
	if (device_list != nullptr && device_list[0] != psDevice)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "%p is not a valid device",
		                       static_cast<void*>(device_list[0]));
		return CL_INVALID_DEVICE;
	}
	return CL_SUCCESS;
}

cl_int CopyOptions(cl_program program, const char* options)
{
	char* pszCopy = Duplicate(options != nullptr ? options : "");
	if (pszCopy == nullptr)
	{
		return Notify(program->psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	free(program->pszBuildOptions);
	program->pszBuildOptions = pszCopy;
	return CL_SUCCESS;
}

cl_int CopyLog(cl_program program)
{
	if (program->psCompiled->pszLog == nullptr)
	{
		return CL_SUCCESS;
	}
	char* pszLog = Duplicate(program->psCompiled->pszLog);
	if (pszLog == nullptr)
	{
		return Notify(program->psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	free(program->pszBuildLog);
	program->pszBuildLog = pszLog;
	return CL_SUCCESS;
}

// The argument checks of build and compile, then the options copy; each call has its own texts.
cl_int CheckCall(cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options,
                 OCLProgramNotifyFn pfn_notify, void* user_data, const char* pszMultiple, const char* pszUserData)
{
	cl_int eError = CheckDevices(program->psContext, program->psDevice, num_devices, device_list, pszMultiple);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if (pfn_notify == nullptr && user_data != nullptr)
	{
		return Notify(program->psContext, pszUserData, CL_INVALID_VALUE);
	}
	return CopyOptions(program, options);
}

cl_int LoadModule(cl_program program, cl_int eUnavailable)
{
	program->eBuildStatus = CL_BUILD_ERROR;
	if (OCL_GetCompilerFuncs() == nullptr && !OCL_LoadCompilerModule())
	{
		return Notify(program->psContext, "Failed to initialise OpenCL compiler module", eUnavailable);
	}
	return CL_SUCCESS;
}

// The binary round trip of the app hint TestBinaries: the compiled program is serialised, dropped
// and read back. bKeep keeps the serialised bytes as the program's stored binary. False when out of
// memory. It only ever drops a compiled program no kernel points into: one a build of a program
// without kernels just made, or a link's new program.
bool RoundTrip(cl_program program, bool bKeep)
{
	uint32_t ui32Size = 0;
	uint8_t* pui8Binary = OCL_CreateProgramBinary(program->psCompiled, &ui32Size);
	char* pszOptions = pui8Binary != nullptr ? Duplicate(program->pszBuildOptions) : nullptr;
	if (pszOptions == nullptr)
	{
		free(pui8Binary);
		return false;
	}
	ClearBuildResult(program);
	program->psCompiled = OCL_LoadProgramBinary(pui8Binary, ui32Size);
	program->pszBuildOptions = pszOptions;
	if (bKeep)
	{
		free(program->pui8Binary);
		program->pui8Binary = pui8Binary;
	}
	else
	{
		free(pui8Binary);
	}
	program->ui32BinarySize = ui32Size;
	return program->psCompiled != nullptr;
}

// The frame of build and compile: the global mutex, the program's validation, the work, and the
// application's callback once the mutex is released.
//
// Both replace the program's compiled program, which its kernels point into (descriptions, argument
// descriptions, shaders) and which launches and recompile tasks read through them. So a program
// with a kernel in its kernel list is refused before anything of it changes: compiled program,
// options, log and build status stay as they are. The answer depends only on what the application
// can see: a kernel it holds, or one a launch it has not waited for uses, refuses the build; kernels
// only the runtime keeps (held by pending recompile tasks, and their variants) are waited out first
// (OCL_SettleProgramKernels).
template <typename Fn>
cl_int OnProgram(cl_program program, OCLProgramNotifyFn pfn_notify, void* user_data, Fn fnWork)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_PROGRAM;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsProgramValid(program))
	{
		OCL_Log("Invalid program");
		eError = CL_INVALID_PROGRAM;
	}
	else if (!OCL_KernelListIsEmpty(program->sKernelList) && !OCL_SettleProgramKernels(psGC, program))
	{
		eError = Notify(program->psContext, "Kernel objects are attached to the program", CL_INVALID_OPERATION);
	}
	else
	{
		eError = fnWork(psGC);
	}
	OCL_LeaveGlobalContext(psGC);
	if (pfn_notify != nullptr)
	{
		pfn_notify(program, user_data);
	}
	return eError;
}

cl_int Build(OCLContext* psGC, cl_program program, cl_uint num_devices, const cl_device_id* device_list,
             const char* options, OCLProgramNotifyFn pfn_notify, void* user_data)
{
	cl_context psContext = program->psContext;
	// A compiled object or library given as a binary is what the build links: it becomes the
	// program's link image, kept for every build, instead of a result the build replaces.
	const OCLCompiledProgram* psGiven = program->psCompiled;
	if (program->pszSource == nullptr && program->psLinkImage == nullptr && psGiven != nullptr &&
	    (psGiven->ui32Tag == OCL_TAG_BOBJ || psGiven->ui32Tag == OCL_TAG_BLIB))
	{
		program->psLinkImage = program->psCompiled;
		program->psCompiled = nullptr;
	}
	if (program->psCompiled != nullptr)
	{
		ClearBuildResult(program);
	}
	cl_int eError = CheckCall(program, num_devices, device_list, options, pfn_notify, user_data,
	                          "Multiple devices not supported.", "No callback but user data present");
	if (eError != CL_SUCCESS || (eError = LoadModule(program, CL_COMPILER_NOT_AVAILABLE)) != CL_SUCCESS)
	{
		return eError;
	}

	bool bSPIR = false;
	if (program->pszSource != nullptr)
	{
		char* pszOwned = nullptr;
		const char* pszOptions = OptionsForModule(psGC, program->pszBuildOptions, &pszOwned);
		if (pszOptions == nullptr)
		{
			return Notify(psContext, "Failed to allocate memory for build options", CL_BUILD_PROGRAM_FAILURE);
		}
		program->psCompiled = OCL_BuildProgram(program->pszSource, program->ui32SourceLength, pszOptions, 0);
		const bool bRelaxed = pszOwned != nullptr;
		free(pszOwned);
		if (program->psCompiled == nullptr && bRelaxed)
		{
			return Notify(psContext, "VLT_clBuildProgram: Build program failed.", CL_BUILD_PROGRAM_FAILURE);
		}
		if (program->psCompiled != nullptr && program->psCompiled->i32ResultCode == OCL_COMPILE_OK &&
		    psGC->aui32AppHints[OCL_APPHINT_TEST_BINARIES] && !RoundTrip(program, false))
		{
			return Notify(psContext, "VLT_clBuildProgram: Out of memory.", CL_OUT_OF_HOST_MEMORY);
		}
	}
	else if (program->psLinkImage != nullptr)
	{
		// The link's log and result code: a call it leaves open fails the build with its name.
		program->psCompiled = OCL_LinkProgram(1, &program->psLinkImage, program->pszBuildOptions);
	}
	else if (program->pui8Binary != nullptr)
	{
		if (OCL_StripSPIROptions(program->pszBuildOptions))
		{
			bSPIR = true;
			program->psCompiled =
				OCL_BuildProgram(program->pui8Binary, program->ui32BinarySize, program->pszBuildOptions, 1);
		}
		else
		{
			program->psCompiled = OCL_LoadProgramBinary(program->pui8Binary, program->ui32BinarySize);
		}
	}

	if (program->psCompiled == nullptr)
	{
		return Notify(psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	// The log comes first, so that a failed SPIR build keeps the compiler's reason too.
	if ((eError = CopyLog(program)) != CL_SUCCESS)
	{
		return eError;
	}
	if (bSPIR && program->psCompiled->ui32NumKernels == 0)
	{
		return Notify(psContext, "Compilation of SPIR binary failed", CL_BUILD_PROGRAM_FAILURE);
	}
	return MapResult(program, BUILD);
}

cl_int Compile(OCLContext* psGC, cl_program program, cl_uint num_devices, const cl_device_id* device_list,
               const char* options, cl_uint num_input_headers, const cl_program* input_headers,
               const char** header_include_names, OCLProgramNotifyFn pfn_notify, void* user_data)
{
	cl_context psContext = program->psContext;
	cl_int eError = CheckCall(program, num_devices, device_list, options, pfn_notify, user_data,
	                          "Multiple devices are not supported", "No callback but user data presents");
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if ((num_input_headers == 0) != (input_headers == nullptr) ||
	    (num_input_headers == 0) != (header_include_names == nullptr))
	{
		return Notify(psContext, "Invalid arguments for input headers.", CL_INVALID_VALUE);
	}
	// Each header must be a live program with source text and a name.
	std::vector<const char*> apszHeaderSources(num_input_headers);
	std::vector<uint32_t> aui32HeaderLengths(num_input_headers);
	for (cl_uint i = 0; i < num_input_headers; i++)
	{
		if (!OCL_IsProgramValid(input_headers[i]) || input_headers[i]->pszSource == nullptr ||
		    header_include_names[i] == nullptr)
		{
			return Notify(psContext, "Invalid arguments for input headers.", CL_INVALID_VALUE);
		}
		apszHeaderSources[i] = input_headers[i]->pszSource;
		aui32HeaderLengths[i] = input_headers[i]->ui32SourceLength;
	}
	if ((eError = LoadModule(program, CL_COMPILER_NOT_AVAILABLE)) != CL_SUCCESS)
	{
		return eError;
	}

	OCLCompiledProgram* psCompiled = nullptr;
	if (program->pszSource != nullptr)
	{
		char* pszOwned = nullptr;
		const char* pszOptions = OptionsForModule(psGC, program->pszBuildOptions, &pszOwned);
		if (pszOptions == nullptr)
		{
			return Notify(psContext, "Failed to allocate memory for build options", CL_COMPILE_PROGRAM_FAILURE);
		}
		psCompiled = OCL_CompileProgram(num_input_headers, header_include_names, apszHeaderSources.data(),
		                                aui32HeaderLengths.data(), program->pszSource, program->ui32SourceLength,
		                                pszOptions, 0);
		free(pszOwned);
	}
	else
	{
		if (program->pui8Binary == nullptr || !OCL_StripSPIROptions(program->pszBuildOptions))
		{
			return CL_INVALID_OPERATION;
		}
		psCompiled = OCL_CompileProgram(num_input_headers, header_include_names, nullptr, nullptr, program->pui8Binary,
		                                program->ui32BinarySize, program->pszBuildOptions, 1);
	}
	if (psCompiled == nullptr)
	{
		return Notify(psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	// The new compiled program and log take the places of the previous ones.
	OCL_ReleaseCompiledProgram(program->psCompiled);
	program->psCompiled = psCompiled;
	free(program->pszBuildLog);
	program->pszBuildLog = nullptr;
	if ((eError = CopyLog(program)) != CL_SUCCESS)
	{
		return eError;
	}
	return MapResult(program, COMPILE);
}

// The compiled program a link takes from an input: the one it holds, or the one read from its
// stored binary. Only a compiled binary or a library is an input: one that holds neither (source
// only, a compile that failed, or an executable, built or linked) gives null, with
// CL_INVALID_OPERATION in *peError, as OpenCL answers for an input a link does not take.
OCLCompiledProgram* LinkInput(cl_context context, cl_program psInput, cl_uint uiIndex, cl_int* peError)
{
	if (psInput->psCompiled == nullptr && psInput->pui8Binary != nullptr)
	{
		psInput->psCompiled = OCL_LoadProgramBinary(psInput->pui8Binary, psInput->ui32BinarySize);
		if (psInput->psCompiled == nullptr)
		{
			*peError = CL_OUT_OF_HOST_MEMORY;
			return nullptr;
		}
	}
	const OCLCompiledProgram* psCompiled = psInput->psCompiled;
	if (psCompiled == nullptr || psCompiled->pui8IR == nullptr ||
	    (psCompiled->ui32Tag != OCL_TAG_BOBJ && psCompiled->ui32Tag != OCL_TAG_BLIB))
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Input program %u holds no compiled binary or library",
		                       uiIndex);
		*peError = CL_INVALID_OPERATION;
		return nullptr;
	}
	return psInput->psCompiled;
}

// The link's work on its new program; the caller completes the program or discards it by the result.
cl_int Link(OCLContext* psGC, cl_program program, cl_uint num_devices, const cl_device_id* device_list,
            const char* options, cl_uint num_input_programs, const cl_program* input_programs,
            OCLProgramNotifyFn pfn_notify, void* user_data)
{
	cl_context psContext = program->psContext;
	if (num_input_programs == 0 || input_programs == nullptr)
	{
		return Notify(psContext, "Invalid input program(s)", CL_INVALID_VALUE);
	}
	for (cl_uint i = 0; i < num_input_programs; i++)
	{
		if (!OCL_IsProgramValid(input_programs[i]))
		{
			return Notify(psContext, "Invalid program", CL_INVALID_PROGRAM);
		}
	}
	cl_int eError = CheckDevices(psContext, program->psDevice, num_devices, device_list,
	                             "Multiple devices are not supported.");
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if (pfn_notify == nullptr && user_data != nullptr)
	{
		return Notify(psContext, "No callback but user data present", CL_INVALID_VALUE);
	}
	if ((eError = CopyOptions(program, options)) != CL_SUCCESS ||
	    (eError = LoadModule(program, CL_LINKER_NOT_AVAILABLE)) != CL_SUCCESS)
	{
		return eError;
	}
	std::vector<OCLCompiledProgram*> apsInputs(num_input_programs);
	for (cl_uint i = 0; i < num_input_programs; i++)
	{
		if ((apsInputs[i] = LinkInput(psContext, input_programs[i], i, &eError)) == nullptr)
		{
			return eError;
		}
	}
	program->psCompiled = OCL_LinkProgram(num_input_programs, apsInputs.data(), program->pszBuildOptions);
	if (program->psCompiled == nullptr)
	{
		return Notify(psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	if ((eError = CopyLog(program)) != CL_SUCCESS)
	{
		return eError;
	}
	if (psGC->aui32AppHints[OCL_APPHINT_TEST_BINARIES] && program->psCompiled->ui32Tag != OCL_TAG_BLIB &&
	    program->psCompiled->i32ResultCode == OCL_COMPILE_OK && !RoundTrip(program, true))
	{
		return Notify(psContext, "Out of memory", CL_OUT_OF_HOST_MEMORY);
	}
	return MapResult(program, LINK);
}

}  // namespace

cl_int VLT_clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options,
                          OCLProgramNotifyFn pfn_notify, void* user_data)
{
	return OnProgram(program, pfn_notify, user_data, [&](OCLContext* psGC) {
		return Build(psGC, program, num_devices, device_list, options, pfn_notify, user_data);
	});
}

cl_int VLT_clCompileProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                            const char* options, cl_uint num_input_headers, const cl_program* input_headers,
                            const char** header_include_names, OCLProgramNotifyFn pfn_notify, void* user_data)
{
	return OnProgram(program, pfn_notify, user_data, [&](OCLContext* psGC) {
		return Compile(psGC, program, num_devices, device_list, options, num_input_headers, input_headers,
		               header_include_names, pfn_notify, user_data);
	});
}

cl_program VLT_clLinkProgram(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                             const char* options, cl_uint num_input_programs, const cl_program* input_programs,
                             OCLProgramNotifyFn pfn_notify, void* user_data, cl_int* errcode_ret)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		OCL_SetErrorCode(errcode_ret, CL_OUT_OF_HOST_MEMORY);
		return nullptr;
	}
	cl_int eError = CL_SUCCESS;
	cl_program program = nullptr;
	if (!OCL_IsContextValid(context))
	{
		eError = CL_INVALID_CONTEXT;
	}
	else if ((program = OCL_CreateProgramRecord(context)) == nullptr)
	{
		eError = CL_OUT_OF_HOST_MEMORY;
	}
	else
	{
		eError = Link(psGC, program, num_devices, device_list, options, num_input_programs, input_programs,
		              pfn_notify, user_data);
		if (eError == CL_SUCCESS || eError == CL_LINK_PROGRAM_FAILURE)
		{
			// The link ran: its program comes back also when it failed, with the log that says why.
			program->pvDispatch = OCL_GetDispatchTable();
			OCL_IncLiveObjectCount(psGC);
		}
		else
		{
			// A link that could not begin (its arguments, options or inputs refused) or could not
			// keep its result returns no program, and no callback is made.
			OCL_DiscardProgram(program);
			program = nullptr;
		}
	}
	OCL_SetErrorCode(errcode_ret, eError);
	OCL_LeaveGlobalContext(psGC);
	if (pfn_notify != nullptr && program != nullptr)
	{
		pfn_notify(program, user_data);
	}
	return program;
}
