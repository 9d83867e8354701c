// Programs: record, creation, reference counts, freeing, unload calls and queries.
#include "opencl/runtime/ocl_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_platform.h"

namespace {

// Creates, counts, queries and frees program records. The API calls near the end enter the global
// context, directly or through shared helpers, and hand over to the functions in the anonymous
// namespace. A creation checks its arguments, makes a record already listed in its context, fills
// it, and finishes in Complete; a failure after listing goes through OCL_DiscardProgram. A release
// lowers the count and then tries to free the record, which happens only once the count is 0 and
// its kernel list is empty. The context's program list decides whether a handle is valid, so a
// record must leave that list before its memory is freed.
template <typename Fn>
auto UnderProgramMutex(Fn fnWork)
{
	return OCL_UnderMutex(*OCL_GetProgramMutex(), "the program count mutex", fnWork);
}

cl_int ValidateProgram(cl_program program) { return OCL_IsProgramValid(program) ? CL_SUCCESS : CL_INVALID_PROGRAM; }

void RetainProgram(cl_program program)
{
	UnderProgramMutex([&] { return ++program->i32RefCount; });
}

// The decrement and the free check take the program mutex separately, because
// OCL_FreeUnusedProgram locks it again to read the count. The global mutex, which callers hold,
// keeps the two steps together. A program that stays in use still counts as a successful release.
cl_int ReleaseProgram(cl_program program)
{
	UnderProgramMutex([&] { return --program->i32RefCount; });
	return OCL_ReleaseResult(OCL_FreeUnusedProgram(program), "Failed to free unused program.");
}

// Retain, release and the info query all go through this table, so they share one validity check
// and one error code.
const OCLObjectKind<cl_program> kProgramKind = {CL_INVALID_PROGRAM, "Invalid Program", ValidateProgram,
                                                RetainProgram, ReleaseProgram, false};

// The last steps of a successful creation.
cl_program Complete(OCLContext* psGC, cl_program program, cl_int* peError)
{
	program->pvDispatch = OCL_GetDispatchTable();
	// The live object count goes up only here, at the end of a creation that can no longer fail.
	// This is why the failure paths discard the record without lowering any count.
	OCL_IncLiveObjectCount(psGC);
	*peError = CL_SUCCESS;
	return program;
}

cl_program CreateFromSource(OCLContext* psGC, cl_context context, cl_uint count, const char** strings,
                            const size_t* lengths, cl_int* peError)
{
	if (!OCL_IsContextValid(context))
	{
		OCL_Log("Invalid context");
		*peError = CL_INVALID_CONTEXT;
		return nullptr;
	}
	if (count == 0 || strings == nullptr)
	{
		OCL_Log("Required parameter was NULL");
		*peError = CL_INVALID_VALUE;
		return nullptr;
	}
	// From here on the record is in the context's program list, so every later failure must take
	// it off again with OCL_DiscardProgram; a plain free would leave a dangling entry.
	cl_program program = OCL_CreateProgramRecord(context);
	if (program == nullptr)
	{
		OCL_Log("Allocation Failure");
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}
	// The source length is a 32-bit field: a total beyond it, however the lengths add up, is never
	// allocated.
	uint64_t uiTotal = 0;
	for (cl_uint i = 0; i < count; i++)
	{
		if (strings[i] == nullptr)
		{
			OCL_Log("NULL string in strings array");
			OCL_DiscardProgram(program);
			*peError = CL_INVALID_VALUE;
			return nullptr;
		}
		// A null lengths array or a zero entry means the string ends at its NUL. A non-zero entry
		// is taken as given, so such a string needs no terminator and may contain NUL bytes.
		const uint64_t uiLength = lengths != nullptr && lengths[i] != 0 ? lengths[i] : strlen(strings[i]);
		// The sum saturates at UINT32_MAX instead of wrapping. With a total of 4294967290 the room
		// is 5: a length of 4 gives 4294967294, while a length of 5 or more gives 4294967295. Once
		// saturated the room is 0, no length is below it, and the total stays there.
		uiTotal = uiLength < UINT32_MAX - uiTotal ? uiTotal + uiLength : UINT32_MAX;
	}
	// A saturated total takes the same path as a failed malloc, so both end in
	// CL_OUT_OF_HOST_MEMORY. The extra byte is for the NUL, so a total of 0 still allocates one
	// byte and yields an empty source.
	program->pszSource = uiTotal < UINT32_MAX ? static_cast<char*>(malloc(uiTotal + 1)) : nullptr;
	if (program->pszSource == nullptr)
	{
		OCL_Log("Allocation Failure");
		OCL_DiscardProgram(program);
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}
	size_t uiAt = 0;
	for (cl_uint i = 0; i < count; i++)
	{
		// This must pick each length by the same rule as the measuring loop, since the buffer was
		// sized from that sum. For "ab" and "cde" without lengths, the total is 5, the copies land
		// at offsets 0 and 2, and the NUL goes to index 5 of 6 bytes.
		const size_t uiLength = lengths != nullptr && lengths[i] != 0 ? lengths[i] : strlen(strings[i]);
		memcpy(program->pszSource + uiAt, strings[i], uiLength);
		uiAt += uiLength;
	}
	program->pszSource[uiTotal] = '\0';
	program->ui32SourceLength = uint32_t(uiTotal);
	return Complete(psGC, program, peError);
}

// The device checks shared by the binary and built-in-kernel creations; CL_SUCCESS or the error
// after logging.
cl_int CheckDeviceList(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                       cl_int* binary_status, bool bBinaries, const size_t* lengths, const unsigned char** binaries)
{
	if (!OCL_IsContextValid(context))
	{
		OCL_Log("Invalid context.");
		return CL_INVALID_CONTEXT;
	}
	if (num_devices == 0 || device_list == nullptr)
	{
		OCL_Log("No device provided.");
		return CL_INVALID_VALUE;
	}
	// Every status is set to a failure before the remaining checks, so an early return leaves no
	// entry unwritten. CreateFromBinary overwrites entry 0 once it has looked at the binary.
	for (cl_uint i = 0; binary_status != nullptr && i < num_devices; i++)
	{
		binary_status[i] = CL_INVALID_VALUE;
	}
	if (bBinaries && (lengths == nullptr || binaries == nullptr))
	{
		OCL_Log("Invalid parameters.");
		return CL_INVALID_VALUE;
	}
	// Zero devices were refused above, so CL_SUCCESS means exactly one device. The callers rely on
	// this when they read only element 0 of the arrays.
	if (num_devices >= 2)
	{
		OCL_Log("Multiple devices not supported.");
		return CL_INVALID_DEVICE;
	}
	return CL_SUCCESS;
}

cl_program CreateFromBinary(OCLContext* psGC, cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                            const size_t* lengths, const unsigned char** binaries, cl_int* binary_status,
                            cl_int* peError)
{
	*peError = CheckDeviceList(context, num_devices, device_list, binary_status, true, lengths, binaries);
	if (*peError != CL_SUCCESS)
	{
		return nullptr;
	}
	// The context may be dereferenced here because CheckDeviceList has already validated it.
	if (device_list[0] != context->psDevice)
	{
		OCL_Log("Incorrect device.");
		*peError = CL_INVALID_DEVICE;
		return nullptr;
	}
	if (lengths[0] == 0 || binaries[0] == nullptr)
	{
		OCL_Log("Must provide at least one binary and binary size.");
		if (binary_status != nullptr)
		{
			binary_status[0] = CL_INVALID_VALUE;
		}
		*peError = CL_INVALID_VALUE;
		return nullptr;
	}
	// Too short to hold a tag, or too long for the 32-bit size: never a binary of this device.
	if (lengths[0] < 4 || lengths[0] >= UINT32_MAX)
	{
		OCL_Log("Invalid program binary.");
		if (binary_status != nullptr)
		{
			binary_status[0] = CL_INVALID_BINARY;
		}
		*peError = CL_INVALID_BINARY;
		return nullptr;
	}
	// The status describes the binary alone and is settled before anything is allocated. A later
	// allocation failure is told through peError, not through this entry.
	if (binary_status != nullptr)
	{
		binary_status[0] = CL_SUCCESS;
	}
	*peError = CL_OUT_OF_HOST_MEMORY;
	// The error slot already holds CL_OUT_OF_HOST_MEMORY, so the failures below just return null;
	// Complete replaces it with CL_SUCCESS.
	cl_program program = OCL_CreateProgramRecord(context);
	if (program == nullptr)
	{
		OCL_Log("Failed to create program.");
		return nullptr;
	}
	const uint32_t ui32Size = uint32_t(lengths[0]);
	uint32_t ui32Tag = 0;
	// The tag is copied out rather than read through a cast pointer, because the application's
	// bytes need not be aligned for a 32-bit read. The length check above guarantees that the four
	// bytes exist.
	memcpy(&ui32Tag, binaries[0], 4);
	if (ui32Tag == OCL_TAG_BOBJ || ui32Tag == OCL_TAG_BLIB)
	{
		// A compiler-module image: the compiled program at once, its IR for the module. The runtime
		// made the record, so the runtime releases it, whether or not a module was ever loaded.
		auto* psCompiled = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
		// The IR is whatever follows the 4-byte tag: a 20-byte image has 16 bytes of it. An image
		// of exactly 4 bytes has none, and one byte is requested instead, because malloc(0) may
		// return null and would be mistaken for running out of memory.
		uint8_t* pui8IR = static_cast<uint8_t*>(malloc(ui32Size - 4 > 0 ? ui32Size - 4 : 1));
		if (psCompiled == nullptr || pui8IR == nullptr)
		{
			// Either allocation may have succeeded without the other; free ignores the null one.
			free(psCompiled);
			free(pui8IR);
			OCL_Log("Out of memory.");
			OCL_DiscardProgram(program);
			return nullptr;
		}
		memcpy(pui8IR, binaries[0] + 4, ui32Size - 4);
		psCompiled->ui32Tag = ui32Tag;
		psCompiled->pui8IR = pui8IR;
		psCompiled->ui32IRSize = ui32Size - 4;
		psCompiled->ui32OwnedByRuntime = 1;
		program->psCompiled = psCompiled;
	}
	else
	{
		// Any other tag is kept as raw bytes, without being checked here. psCompiled stays null,
		// so the binary queries report size 0 for this program until it has a compiled program.
		program->pui8Binary = static_cast<uint8_t*>(malloc(ui32Size));
		if (program->pui8Binary == nullptr)
		{
			OCL_Log("Failed to allocate space for program binary.");
			OCL_DiscardProgram(program);
			return nullptr;
		}
		memcpy(program->pui8Binary, binaries[0], ui32Size);
		program->ui32BinarySize = ui32Size;
	}
	return Complete(psGC, program, peError);
}

// Serialises the compiled program into the stored binary when there is none: CL_SUCCESS, or
// CL_OUT_OF_HOST_MEMORY when serialising failed.
cl_int EnsureStoredBinary(cl_program program)
{
	// A stored binary is returned as it is, so serialising happens once and later queries reuse
	// the result. Code that replaces psCompiled must also drop the stored binary, or the queries
	// will keep answering with the old one.
	if (program->pui8Binary != nullptr && program->ui32BinarySize != 0)
	{
		return CL_SUCCESS;
	}
	if (program->psCompiled == nullptr)
	{
		// Nothing compiled: nothing to serialise. The stored binary (an application binary not
		// built yet) is kept, so that a later build still finds it.
		return CL_SUCCESS;
	}
	uint32_t ui32Size = 0;
	uint8_t* pui8Binary = OCL_CreateProgramBinary(program->psCompiled, &ui32Size);
	if (pui8Binary == nullptr)
	{
		return CL_OUT_OF_HOST_MEMORY;
	}
	// The old buffer is freed only after serialising has succeeded, so a failure leaves the record
	// unchanged.
	free(program->pui8Binary);
	program->pui8Binary = pui8Binary;
	program->ui32BinarySize = ui32Size;
	return CL_SUCCESS;
}

// The size the binary queries report: the serialised compiled program, 0 without one.
size_t ReportedBinarySize(cl_program program)
{
	// An application binary that has not been built has a stored size but no compiled program, and
	// is reported as 0. EnsureStoredBinary must run first, otherwise a freshly compiled program
	// would also show 0.
	return program->psCompiled != nullptr ? program->ui32BinarySize : 0;
}

// Joins the names with semicolons and puts none at the end. A kernel without a name keeps its
// place as an empty entry, so the names "a", null and "c" give "a;;c". The compiled program must
// not be null.
std::string KernelNames(const OCLCompiledProgram* psCompiled)
{
	std::string sNames;
	for (uint32_t i = 0; i < psCompiled->ui32NumKernels; i++)
	{
		if (i != 0)
		{
			sNames += ';';
		}
		sNames += psCompiled->psKernels[i].pszName != nullptr ? psCompiled->psKernels[i].pszName : "";
	}
	return sNames;
}

// Expects a program already validated under the global mutex, which VLT_clGetProgramInfo sees to.
// Fixed-size answers are built in locals or read from fields and handed to OCL_AnswerQuery along
// with the message for a buffer that is too small.
cl_int GetProgramInfo(cl_program program, cl_program_info param_name, size_t param_value_size, void* param_value,
                      size_t* param_value_size_ret)
{
	cl_context psContext = program->psContext;
	// Large enough for the source message: a 31-character prefix, at most 11 characters of a
	// printed int, and the NUL.
	char szTooSmall[64];
	switch (param_name)
	{
	case CL_PROGRAM_REFERENCE_COUNT: {
		const cl_uint ui32Count = cl_uint(OCL_GetProgramRefCount(program));
		return OCL_AnswerQuery(&ui32Count, sizeof(cl_uint), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < sizeof(cl_uint)", psContext);
	}
	case CL_PROGRAM_CONTEXT:
		return OCL_AnswerQuery(&psContext, sizeof(cl_context), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < sizeof(cl_context)", psContext);
	case CL_PROGRAM_NUM_DEVICES: {
		const cl_uint ui32One = 1;
		return OCL_AnswerQuery(&ui32One, sizeof(cl_uint), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < sizeof(cl_uint)", psContext);
	}
	case CL_PROGRAM_DEVICES:
		return OCL_AnswerQuery(&psContext->psDevice, sizeof(cl_device_id), param_value_size, param_value,
		                       param_value_size_ret, "uParamValueSize < sizeof(cl_device_id)", psContext);
	case CL_PROGRAM_SOURCE:
		if (program->pszSource == nullptr)
		{
			OCL_NotifyContextError(psContext, OCL_NOTIFY_API_ERROR,
			                       "Program was not created using clCreateProgramWithSource.");
			return CL_INVALID_VALUE;
		}
		snprintf(szTooSmall, sizeof(szTooSmall), "uParamValueSize < SourceLength=%d", int(program->ui32SourceLength));
		// The answer includes the terminating NUL, so a source of 5 characters needs 6 bytes. The
		// stored length is used instead of strlen because the source may contain NUL bytes.
		return OCL_AnswerQuery(program->pszSource, size_t(program->ui32SourceLength) + 1, param_value_size,
		                       param_value, param_value_size_ret, szTooSmall, psContext);
	case CL_PROGRAM_BINARY_SIZES: {
		if (EnsureStoredBinary(program) != CL_SUCCESS)
		{
			OCL_NotifyContextError(psContext, OCL_NOTIFY_API_ERROR, "VLT_clGetProgramInfo: Out of memory.");
			return CL_OUT_OF_HOST_MEMORY;
		}
		const size_t uiSize = ReportedBinarySize(program);
		return OCL_AnswerQuery(&uiSize, sizeof(size_t), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < BinarySizes=0", psContext);
	}
	case CL_PROGRAM_BINARIES: {
		if (EnsureStoredBinary(program) != CL_SUCCESS)
		{
			OCL_NotifyContextError(psContext, OCL_NOTIFY_API_ERROR, "VLT_clGetProgramInfo: Out of memory.");
			return CL_OUT_OF_HOST_MEMORY;
		}
		const size_t uiSize = ReportedBinarySize(program);
		if (uiSize == 0)
		{
			return CL_SUCCESS;
		}
		if (param_value_size_ret != nullptr)
		{
			*param_value_size_ret = sizeof(unsigned char*);
		}
		if (param_value == nullptr)
		{
			return CL_SUCCESS;
		}
		if (param_value_size < sizeof(unsigned char*))
		{
			OCL_NotifyContextError(psContext, OCL_NOTIFY_API_ERROR, "uParamValueSize < uiBinarySizeTotal");
			return CL_INVALID_VALUE;
		}
		// param_value is an array of buffer pointers, here with one entry for the one device, and
		// param_value_size covers only that array. The buffer itself must hold the number of bytes
		// reported by CL_PROGRAM_BINARY_SIZES, as its size cannot be checked here. A null entry
		// skips the copy.
		unsigned char* pui8Out = static_cast<unsigned char**>(param_value)[0];
		if (pui8Out != nullptr)
		{
			memcpy(pui8Out, program->pui8Binary, uiSize);
		}
		return CL_SUCCESS;
	}
	case CL_PROGRAM_NUM_KERNELS: {
		// Kernels are those of an executable: without one there are none to count or name.
		if (!OCL_ProgramHasExecutable(program))
		{
			return CL_INVALID_PROGRAM_EXECUTABLE;
		}
		// psCompiled cannot be null after the executable check. The 32-bit count is widened into a
		// size_t local because the answer is copied as sizeof(size_t) bytes, more than the field
		// holds where size_t is 64 bits wide.
		const size_t uiCount = program->psCompiled->ui32NumKernels;
		return OCL_AnswerQuery(&uiCount, sizeof(size_t), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < sizeof(size_t)", psContext);
	}
	case CL_PROGRAM_KERNEL_NAMES: {
		if (!OCL_ProgramHasExecutable(program))
		{
			return CL_INVALID_PROGRAM_EXECUTABLE;
		}
		// Without kernels the list is the empty string: its NUL alone.
		const std::string sNames = KernelNames(program->psCompiled);
		return OCL_AnswerQuery(sNames.c_str(), sNames.size() + 1, param_value_size, param_value,
		                       param_value_size_ret, "uParamValueSize is too small.", psContext);
	}
	default:
		OCL_NotifyContextError(psContext, OCL_NOTIFY_API_ERROR, "Invalid uiParamName: %d\n", int(param_name));
		return CL_INVALID_VALUE;
	}
}

// A text answer of the build-info query: the text when there is one, else an empty string.
cl_int AnswerBuildText(cl_program program, const char* pszText, const char* pszTooSmall, size_t param_value_size,
                       void* param_value, size_t* param_value_size_ret)
{
	// While the status is CL_BUILD_NONE the answer is the empty string, even if a text is present.
	// After that, a missing text gives the same one-byte answer.
	if (program->eBuildStatus != CL_BUILD_NONE && pszText != nullptr)
	{
		return OCL_AnswerQuery(pszText, strlen(pszText) + 1, param_value_size, param_value, param_value_size_ret,
		                       pszTooSmall, program->psContext);
	}
	return OCL_AnswerQuery("", 1, param_value_size, param_value, param_value_size_ret,
	                       "uParamValueSize < sizeof( VLT_CHAR )", program->psContext);
}

// The compiled program's tag takes precedence over the stored bytes, which are consulted only when
// nothing is compiled. A program made from a compiled object image thus reports an object at once,
// while one made from source reports no binary until it is compiled.
cl_program_binary_type BinaryType(cl_program program)
{
	uint32_t ui32Tag = 0;
	if (program->psCompiled != nullptr)
	{
		ui32Tag = program->psCompiled->ui32Tag;
	}
	else if (program->pui8Binary != nullptr && program->ui32BinarySize >= 4)
	{
		memcpy(&ui32Tag, program->pui8Binary, 4);
	}
	else
	{
		return CL_PROGRAM_BINARY_TYPE_NONE;
	}
	switch (ui32Tag)
	{
	case OCL_TAG_BOBJ: return CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT;
	case OCL_TAG_BLIB: return CL_PROGRAM_BINARY_TYPE_LIBRARY;
	case OCL_TAG_BEXE: return CL_PROGRAM_BINARY_TYPE_EXECUTABLE;
	case OCL_TAG_BNON: return CL_PROGRAM_BINARY_TYPE_NONE;
	// An application binary with a tag other than the four above ends here.
	default: return CL_PROGRAM_BINARY_TYPE_INTERMEDIATE;
	}
}

cl_int GetBuildInfo(cl_program program, cl_program_build_info param_name, size_t param_value_size, void* param_value,
                    size_t* param_value_size_ret)
{
	switch (param_name)
	{
	case CL_PROGRAM_BUILD_STATUS:
		return OCL_AnswerQuery(&program->eBuildStatus, sizeof(cl_build_status), param_value_size, param_value,
		                       param_value_size_ret, "uParamValueSize < sizeof( cl_build_status)",
		                       program->psContext);
	case CL_PROGRAM_BUILD_OPTIONS:
		return AnswerBuildText(program, program->pszBuildOptions, "uParamValueSize < Build Options",
		                       param_value_size, param_value, param_value_size_ret);
	case CL_PROGRAM_BUILD_LOG:
		return AnswerBuildText(program, program->pszBuildLog, "uParamValueSize < Build Log", param_value_size,
		                       param_value, param_value_size_ret);
	case CL_PROGRAM_BINARY_TYPE: {
		const cl_program_binary_type uiType = BinaryType(program);
		return OCL_AnswerQuery(&uiType, sizeof(uiType), param_value_size, param_value, param_value_size_ret,
		                       "uParamValueSize < sizeof( cl_program_binary_type)", program->psContext);
	}
	default:
		OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR, "Invalid parameter value");
		return CL_INVALID_VALUE;
	}
}

}  // namespace

// The handle is a function static, so one mutex guards the counts of all programs in the process.
LMCSRV_MUTEX* OCL_GetProgramMutex()
{
	static LMCSRV_MUTEX hMutex = nullptr;
	return OCL_MutexOnFirstUse(&hMutex);
}

// Returns a record with a count of 1 that is already in the context's list, or null. calloc leaves
// the pointers null, which lets OCL_FreeProgramRecord run on a record that is only partly filled.
cl_program OCL_CreateProgramRecord(cl_context context)
{
	auto* program = static_cast<_cl_program*>(calloc(1, sizeof(_cl_program)));
	if (program == nullptr)
	{
		OCL_Log("Allocation Failure");
		return nullptr;
	}
	program->i32RefCount = 1;
	program->psContext = context;
	program->psDevice = context->psDevice;
	program->eBuildStatus = CL_BUILD_NONE;
	program->sKernelList = OCL_KernelListInit();
	// Listing is the last step, so a failure needs nothing more than freeing the record.
	if (!OCL_ProgramListAppend(&context->sProgramList, program))
	{
		OCL_Log("Failed to add the new program to the context's program list.");
		free(program);
		return nullptr;
	}
	return program;
}

// Frees the record and what it owns, without touching the context. The caller must have taken the
// program off the context's list already, or later lookups would meet freed memory.
void OCL_FreeProgramRecord(cl_program program)
{
	OCL_ReleaseCompiledProgram(program->psCompiled);
	OCL_ReleaseCompiledProgram(program->psLinkImage);
	if (!OCL_KernelListIsEmpty(program->sKernelList))
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Kernel object list not yet implemented.");
	}
	free(program->pszSource);
	free(program->pui8Binary);
	free(program->pszBuildOptions);
	free(program->pszBuildLog);
	free(program);
}

// Meant for a program the application has not received yet: it ignores the count, which is still
// 1, and unlike OCL_FreeUnusedProgram_Immediate does not offer the context for freeing.
void OCL_DiscardProgram(cl_program program)
{
	OCL_ProgramListRemove(&program->psContext->sProgramList, program);
	OCL_FreeProgramRecord(program);
}

int OCL_IsProgramValid(cl_program program)
{
	if (program == nullptr)
	{
		OCL_Log("Invalid NULL program handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// Searches the program list of every context for the handle, and reads the program's count
	// only after a match, so an unknown handle is not dereferenced here. Without a global context
	// there is nothing to walk and the handle is invalid.
	for (OCLListNode* psNode = psGC != nullptr ? OCL_ContextListHead(psGC->sContextList) : nullptr; psNode != nullptr;
	     psNode = psNode->next)
	{
		auto* psContext = static_cast<_cl_context*>(psNode->value);
		if (OCL_ProgramListFind(psContext->sProgramList, program) != nullptr)
		{
			// A program with a count of 0 can still be listed while kernels made from it remain.
			// It is then invalid for the application although its memory is still in use.
			return OCL_GetProgramRefCount(program) != 0 ? 1 : 0;
		}
	}
	OCL_Log("OCL_IsProgramValid was not able to validate given pointer.");
	return 0;
}

int OCL_ProgramHasExecutable(cl_program program)
{
	const OCLCompiledProgram* psCompiled = program->psCompiled;
	// Tags are tested by exclusion, so a new non-executable tag would have to be added here. A
	// result of 1 also guarantees that psCompiled is not null, which the kernel queries depend on.
	return program->eBuildStatus == CL_BUILD_SUCCESS && psCompiled != nullptr &&
	               psCompiled->ui32Tag != OCL_TAG_BOBJ && psCompiled->ui32Tag != OCL_TAG_BLIB
	           ? 1
	           : 0;
}

int32_t OCL_GetProgramRefCount(cl_program program)
{
	return UnderProgramMutex([&] { return program->i32RefCount; });
}

uint32_t OCL_FreeUnusedProgram(cl_program program)
{
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedProgram_Defer(program) : OCL_FreeUnusedProgram_Immediate(program);
}

uint32_t OCL_FreeUnusedProgram_Immediate(cl_program program)
{
	// Still being in use is not a failure. If the application drops its last reference while a
	// kernel remains, the count is 0 but the list is not empty, so the record stays until a later
	// call finds both conditions met.
	if (OCL_GetProgramRefCount(program) != 0 || !OCL_KernelListIsEmpty(program->sKernelList))
	{
		return 1;
	}
	// The context is saved first because the program record is gone by the time the context is
	// offered for freeing.
	cl_context psContext = program->psContext;
	int bFound = 0;
	OCL_ProgramListRemove(&psContext->sProgramList, program, &bFound);
	// A program missing from its context's list is left alone, not freed, and the 0 makes
	// ReleaseProgram report an error.
	if (!bFound)
	{
		OCL_Log("Failed to remove program from context's program list.");
		return 0;
	}
	OCL_FreeProgramRecord(program);
	// This comes last because the context owns the list the program was just removed from, and may
	// itself be freed by this call.
	OCL_FreeContextIfUnused(psContext);
	return 1;
}

cl_program VLT_clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                         cl_int* errcode_ret)
{
	// The creation functions write through peError without a null check, so they depend on
	// OCL_CreateObject to supply a valid slot even when the application passes no errcode_ret.
	return OCL_CreateObject<cl_program>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		return CreateFromSource(psGC, context, count, strings, lengths, peError);
	});
}

cl_program VLT_clCreateProgramWithBinary(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                                         const size_t* lengths, const unsigned char** binaries, cl_int* binary_status,
                                         cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_program>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		return CreateFromBinary(psGC, context, num_devices, device_list, lengths, binaries, binary_status, peError);
	});
}

// No program is ever made here; the call only chooses the error. The context's own device gives
// CL_INVALID_VALUE, any other single device gives CL_INVALID_DEVICE, and the kernel names are not
// looked at.
cl_program VLT_clCreateProgramWithBuiltInKernels(cl_context context, cl_uint num_devices,
                                                 const cl_device_id* device_list, const char*, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_program>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext*, cl_int* peError) {
		*peError = CheckDeviceList(context, num_devices, device_list, nullptr, false, nullptr, nullptr);
		// The context is read only after the check has succeeded, as it may be invalid otherwise.
		if (*peError == CL_SUCCESS && device_list[0] == context->psDevice)
		{
			OCL_Log("No builtin kernel is supported on current platform");
			*peError = CL_INVALID_VALUE;
		}
		else if (*peError == CL_SUCCESS)
		{
			OCL_Log("Incorrect device.");
			*peError = CL_INVALID_DEVICE;
		}
		// The cast gives the lambda the return type cl_program; a bare nullptr would make it
		// std::nullptr_t.
		return cl_program(nullptr);
	});
}

cl_int VLT_clRetainProgram(cl_program program) { return OCL_RetainObject(kProgramKind, program); }

cl_int VLT_clReleaseProgram(cl_program program) { return OCL_ReleaseObject(kProgramKind, program); }

cl_int VLT_clUnloadCompiler() { return CL_SUCCESS; }

// Nothing is unloaded: the result only says whether the platform is the one held by the global
// context.
cl_int VLT_clUnloadPlatformCompiler(cl_platform_id platform)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_PLATFORM;
	}
	const cl_int eError = platform == psGC->psPlatform ? CL_SUCCESS : CL_INVALID_PLATFORM;
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetProgramInfo(cl_program program, cl_program_info param_name, size_t param_value_size, void* param_value,
                            size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kProgramKind, CL_INVALID_PROGRAM, program, [&](OCLContext*) {
		return GetProgramInfo(program, param_name, param_value_size, param_value, param_value_size_ret);
	});
}

cl_int VLT_clGetProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info param_name,
                                 size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_PROGRAM;
	}
	cl_int eError = CL_SUCCESS;
	// The order of the checks matters: the program must be validated before its psDevice is read.
	// When both handles are bad, the device error is the one returned.
	if (!OCL_IsDeviceValid(device))
	{
		OCL_Log("Invalid device.");
		eError = CL_INVALID_DEVICE;
	}
	else if (!OCL_IsProgramValid(program))
	{
		OCL_Log("Invalid program.");
		eError = CL_INVALID_PROGRAM;
	}
	else if (device != program->psDevice)
	{
		// The program is known to be valid here, so its context can be notified; the two earlier
		// failures have no validated context and only log.
		OCL_NotifyContextError(program->psContext, OCL_NOTIFY_API_ERROR, "Program was not created using this device.");
		eError = CL_INVALID_DEVICE;
	}
	else
	{
		eError = GetBuildInfo(program, param_name, param_value_size, param_value, param_value_size_ret);
	}
	// All branches meet here, so the global context is left exactly once for the enter above. A
	// new check should set eError rather than return early.
	OCL_LeaveGlobalContext(psGC);
	return eError;
}
