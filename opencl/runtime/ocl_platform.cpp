// Platform and device queries. The device's answers are one table of constants; the clock comes
// from the services and compiler availability from a probe that loads the compiler module and
// unloads it again.
#include "opencl/runtime/ocl_platform.h"

#include <cstring>

#include "opencl/runtime/ocl_frame.h"

// Both the platform and the device extension queries answer with this one string, so they cannot
// disagree. Names are parted by single spaces and the literals are joined by the compiler, so
// every piece except the last must end in a space; without it two names would fuse into one that
// no application finds.
const char g_szOCLExtensions[] =
	"cl_khr_icd cl_khr_3d_image_writes cl_khr_image2d_from_buffer cl_khr_byte_addressable_store "
	"cl_khr_global_int32_base_atomics cl_khr_global_int32_extended_atomics "
	"cl_khr_local_int32_base_atomics cl_khr_local_int32_extended_atomics cl_khr_egl_image "
	"cl_khr_spir cl_vlt_yuv_image cl_vlt_mipmap_image cles_khr_int64 cl_vlt_cached_allocations "
	"cl_vlt_use_gralloc_ptr";

namespace {

constexpr const char* kPlatformName = "Lumacore Quelt";
constexpr const char* kVendor = "Veltrano Technologies";
constexpr const char* kDeviceName = "Lumacore Quelt Q5210";
// The device table relies on this profile: its 8 read images and 4 constant arguments lie below
// what the full profile demands (128 and 8). Changing the text to the full profile would make
// those rows non-conforming.
constexpr const char* kProfile = "EMBEDDED_PROFILE";
// The trailing space belongs to the format: OpenCL puts a space between the version number and the
// vendor-specific part, which is empty here. The same holds for kCVersion.
constexpr const char* kVersion = "OpenCL 1.2 ";
constexpr const char* kDriverVersion = "1.6@5190274";
constexpr const char* kCVersion = "OpenCL C 1.2 ";
constexpr const char* kCompilerLibrary = "libclcompiler.so";
constexpr cl_uint kDefaultClockMHz = 200;

// The service reports hertz and the query wants whole megahertz, so the division drops the
// fraction: 266,666,666 Hz becomes 266. A zero return from the service means no reading, and the
// constant default is answered, so the query itself does not fail.
cl_uint ClockMHz(OCLContext* psGC)
{
	uint32_t ui32Hz = 0;
	if (LMCSRVGetDevClockSpeed(psGC->psDevContext->hConnection, &ui32Hz) != 0)
	{
		return ui32Hz / 1000000u;
	}
	return kDefaultClockMHz;
}

// A compiler module already held by the global context settles the question at once. Otherwise the
// module counts as available only if it loads and exports all the listed entry points; a file that
// is present but incomplete gives CL_FALSE. The linker query goes through the same probe.
cl_bool CompilerAvailable(OCLContext* psGC)
{
	if (psGC->hCompilerLibrary != nullptr)
	{
		return CL_TRUE;
	}
	LMCSRV_LIBRARY hLibrary = LMCSRVLoadLibrary(kCompilerLibrary);
	if (hLibrary == nullptr)
	{
		return CL_FALSE;
	}
	static const char* const apszEntries[] = {"OCLInitCompiler", "OCLCompileProgram", "OCLCreateVSCBinary",
	                                          "OCLFreeCompiledProgram", "OCLShutDownCompiler"};
	cl_bool bAll = CL_TRUE;
	// The loop runs on after a miss, since bAll can only fall to CL_FALSE and never comes back.
	// That leaves one log line and one unload below for both outcomes.
	for (const char* pszEntry : apszEntries)
	{
		void* pvAddr = nullptr;
		if (LMCSRVGetLibFuncAddr(hLibrary, pszEntry, &pvAddr) != LMCSRV_OK || pvAddr == nullptr)
		{
			bAll = CL_FALSE;
		}
	}
	if (!bAll)
	{
		OCL_Log("Unable to load all API entry points of compiler module.\n");
	}
	// The probe's handle is dropped whatever the result and hCompilerLibrary stays as it was, so
	// the next query loads the module again. Returning before this line would leak the handle.
	LMCSRVUnloadLibrary(hLibrary);
	return bAll;
}

// The kind decides which member of the answer union is filled and how many bytes are reported, so
// it has to match the C type OpenCL gives the parameter. A size_t parameter listed as Uint would
// report 4 bytes where a 64-bit caller expects 8.
enum class Kind
{
	Uint,      // cl_uint or cl_bool
	Size,      // size_t
	Ulong,     // cl_ulong or a bitfield
	Text,
	Sizes3,    // size_t[3], each the value
	Platform,  // the device's platform handle
	NullDevice,
	Partitions, // one 0 partition property
	PartitionType,
	Clock,
	Compiler,
	VendorText, // a text reported with the text message
};

// One row of the device table. The numeric kinds read uiValue and the two text kinds read pszText,
// which must not be null there because its length is taken. The remaining kinds work out their
// answer in AnswerDeviceParam and read neither field.
struct DeviceParam
{
	cl_device_info eName;
	Kind eKind;
	cl_ulong uiValue;
	const char* pszText;
};

// To add a parameter with an existing kind, a row here is enough. Names must stay unique, because
// the lookup stops at the first match and a second row with the same name would never be reached.
constexpr DeviceParam kDeviceParams[] = {
	{CL_DEVICE_TYPE, Kind::Ulong, CL_DEVICE_TYPE_GPU, nullptr},
	{CL_DEVICE_VENDOR_ID, Kind::Uint, 1, nullptr},
	{CL_DEVICE_MAX_COMPUTE_UNITS, Kind::Uint, 4, nullptr},
	{CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, Kind::Uint, 3, nullptr},
	{CL_DEVICE_MAX_WORK_GROUP_SIZE, Kind::Size, 512, nullptr},
	{CL_DEVICE_MAX_WORK_ITEM_SIZES, Kind::Sizes3, 512, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, Kind::Uint, 0, nullptr},
	{CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, Kind::Uint, 0, nullptr},
	{CL_DEVICE_MAX_CLOCK_FREQUENCY, Kind::Clock, 0, nullptr},
	{CL_DEVICE_ADDRESS_BITS, Kind::Uint, 32, nullptr},
	{CL_DEVICE_MAX_READ_IMAGE_ARGS, Kind::Uint, 8, nullptr},
	{CL_DEVICE_MAX_WRITE_IMAGE_ARGS, Kind::Uint, 1, nullptr},
	{CL_DEVICE_MAX_MEM_ALLOC_SIZE, Kind::Ulong, 0x4000000, nullptr},
	{CL_DEVICE_IMAGE2D_MAX_WIDTH, Kind::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE2D_MAX_HEIGHT, Kind::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_WIDTH, Kind::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_HEIGHT, Kind::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE3D_MAX_DEPTH, Kind::Size, 2048, nullptr},
	{CL_DEVICE_IMAGE_SUPPORT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_MAX_PARAMETER_SIZE, Kind::Size, 1024, nullptr},
	{CL_DEVICE_MAX_SAMPLERS, Kind::Uint, 8, nullptr},
	{CL_DEVICE_MEM_BASE_ADDR_ALIGN, Kind::Uint, 1024, nullptr},
	{CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, Kind::Uint, 128, nullptr},
	{CL_DEVICE_SINGLE_FP_CONFIG, Kind::Ulong, CL_FP_INF_NAN | CL_FP_ROUND_TO_ZERO | CL_FP_FMA, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, Kind::Uint, CL_READ_WRITE_CACHE, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, Kind::Uint, 64, nullptr},
	{CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, Kind::Ulong, 0x8000, nullptr},
	{CL_DEVICE_GLOBAL_MEM_SIZE, Kind::Ulong, 0x8000000, nullptr},
	{CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, Kind::Ulong, 0x100000, nullptr},
	{CL_DEVICE_MAX_CONSTANT_ARGS, Kind::Uint, 4, nullptr},
	{CL_DEVICE_LOCAL_MEM_TYPE, Kind::Uint, CL_LOCAL, nullptr},
	{CL_DEVICE_LOCAL_MEM_SIZE, Kind::Ulong, OCL_DEVICE_LOCAL_MEM_SIZE, nullptr},
	{CL_DEVICE_ERROR_CORRECTION_SUPPORT, Kind::Uint, 0, nullptr},
	{CL_DEVICE_PROFILING_TIMER_RESOLUTION, Kind::Size, 1000, nullptr},
	{CL_DEVICE_ENDIAN_LITTLE, Kind::Uint, 1, nullptr},
	{CL_DEVICE_AVAILABLE, Kind::Uint, 1, nullptr},
	{CL_DEVICE_COMPILER_AVAILABLE, Kind::Compiler, 0, nullptr},
	{CL_DEVICE_LINKER_AVAILABLE, Kind::Compiler, 0, nullptr},
	{CL_DEVICE_EXECUTION_CAPABILITIES, Kind::Ulong, CL_EXEC_KERNEL, nullptr},
	{CL_DEVICE_QUEUE_PROPERTIES, Kind::Ulong,
	 CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE, nullptr},
	{CL_DEVICE_NAME, Kind::Text, 0, kDeviceName},
	{CL_DEVICE_VENDOR, Kind::Text, 0, kVendor},
	{CL_DRIVER_VERSION, Kind::Text, 0, kDriverVersion},
	{CL_DEVICE_PROFILE, Kind::Text, 0, kProfile},
	{CL_DEVICE_VERSION, Kind::Text, 0, kVersion},
	{CL_DEVICE_EXTENSIONS, Kind::Text, 0, g_szOCLExtensions},
	{CL_DEVICE_PLATFORM, Kind::Platform, 0, nullptr},
	{CL_DEVICE_DOUBLE_FP_CONFIG, Kind::Ulong, 0, nullptr},
	{CL_DEVICE_HOST_UNIFIED_MEMORY, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, Kind::Uint, 0, nullptr},
	{CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, Kind::Uint, 0, nullptr},
	{CL_DEVICE_OPENCL_C_VERSION, Kind::Text, 0, kCVersion},
	{CL_DEVICE_BUILT_IN_KERNELS, Kind::Text, 0, ""},
	{CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, Kind::Size, 8192, nullptr},
	{CL_DEVICE_IMAGE_MAX_ARRAY_SIZE, Kind::Size, 8192, nullptr},
	{CL_DEVICE_PARENT_DEVICE, Kind::NullDevice, 0, nullptr},
	{CL_DEVICE_PARTITION_MAX_SUB_DEVICES, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PARTITION_PROPERTIES, Kind::Partitions, 0, nullptr},
	{CL_DEVICE_PARTITION_AFFINITY_DOMAIN, Kind::Ulong, 0, nullptr},
	{CL_DEVICE_PARTITION_TYPE, Kind::PartitionType, 0, nullptr},
	{CL_DEVICE_REFERENCE_COUNT, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PREFERRED_INTEROP_USER_SYNC, Kind::Uint, 1, nullptr},
	{CL_DEVICE_PRINTF_BUFFER_SIZE, Kind::Size, 0x10000, nullptr},
	{CL_DEVICE_IMAGE_PITCH_ALIGNMENT_KHR, Kind::Uint, 64, nullptr},
	{CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT_KHR, Kind::Uint, 64, nullptr},
	{CL_DEVICE_VENDOR_PARAM_40E0_VLT, Kind::VendorText, 0, "1.2"},
};

// A plain linear search; null means the name is not listed, which the caller turns into
// CL_INVALID_VALUE.
const DeviceParam* FindDeviceParam(cl_device_info eName)
{
	for (const DeviceParam& sParam : kDeviceParams)
	{
		if (sParam.eName == eName)
		{
			return &sParam;
		}
	}
	return nullptr;
}

// Answers one listed parameter under the global mutex.
cl_int AnswerDeviceParam(OCLContext* psGC, cl_device_id device, const DeviceParam& sParam,
                         size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	// Holds any fixed-size answer, so that one source pointer and one byte count serve all these
	// kinds. The text kinds bypass it and point straight at their constant string.
	union
	{
		cl_uint ui;
		size_t sz[3];
		cl_ulong ul;
		cl_platform_id platform;
		cl_device_id dev;
		cl_device_partition_property partition;
	} uValue;
	std::memset(&uValue, 0, sizeof(uValue));
	const void* pvSource = &uValue;
	size_t uiSize = 0;
	bool bText = false;

	switch (sParam.eKind)
	{
	case Kind::Uint:
		uValue.ui = static_cast<cl_uint>(sParam.uiValue);
		uiSize = sizeof(cl_uint);
		break;
	case Kind::Clock:
		uValue.ui = ClockMHz(psGC);
		uiSize = sizeof(cl_uint);
		break;
	case Kind::Compiler:
		uValue.ui = CompilerAvailable(psGC);
		uiSize = sizeof(cl_bool);
		break;
	case Kind::Size:
		uValue.sz[0] = static_cast<size_t>(sParam.uiValue);
		uiSize = sizeof(size_t);
		break;
	case Kind::Sizes3:
		// The table's one number stands for all three dimensions: 512 becomes {512, 512, 512},
		// reported as 24 bytes where size_t has 8.
		uValue.sz[0] = uValue.sz[1] = uValue.sz[2] = static_cast<size_t>(sParam.uiValue);
		uiSize = 3 * sizeof(size_t);
		break;
	case Kind::Ulong:
		uValue.ul = sParam.uiValue;
		uiSize = sizeof(cl_ulong);
		break;
	case Kind::Platform:
		// Taken from the device record, not from the table, since the handle exists only at run
		// time. The device has to be validated before this point because it is dereferenced here.
		uValue.platform = device->psPlatform;
		uiSize = sizeof(cl_platform_id);
		break;
	case Kind::NullDevice:
		uValue.dev = nullptr;
		uiSize = sizeof(cl_device_id);
		break;
	case Kind::Partitions:
		uValue.partition = 0;
		uiSize = sizeof(cl_device_partition_property);
		break;
	case Kind::PartitionType:
		// Not a sub-device: an empty property list. A 0 word is written only where the
		// caller's buffer has room for it.
		if (param_value != nullptr && param_value_size >= sizeof(cl_device_partition_property))
		{
			*static_cast<cl_device_partition_property*>(param_value) = 0;
		}
		if (param_value_size_ret != nullptr)
		{
			*param_value_size_ret = 0;
		}
		// Leaves without the shared answer step below: the reported size is 0, so a buffer too
		// small for the property word is no error here, only left unwritten.
		return CL_SUCCESS;
	case Kind::Text:
	case Kind::VendorText:
		pvSource = sParam.pszText;
		// The terminating null counts as part of the answer: "EMBEDDED_PROFILE" has 16 characters
		// and reports 17 bytes.
		uiSize = std::strlen(sParam.pszText) + 1;
		bText = true;
		break;
	}

	return OCL_AnswerQuery(pvSource, uiSize, param_value_size, param_value, param_value_size_ret,
	                       bText ? "Output string not long enough to contain output value." : g_szOCLQueryTooSmall);
}

cl_int ValidateDevice(cl_device_id device) { return OCL_IsDeviceValid(device) ? CL_SUCCESS : CL_INVALID_DEVICE; }

// The count lives in the global context and is shared by all devices, not kept per device. The
// global context is dereferenced unchecked, so it must exist when this runs.
void RetainDevice(cl_device_id) { (*OCL_GetGlobalContextPtr())->ui32DeviceRetains++; }

// A release without a matching retain is the root device's no-op: it must not lower the count that
// keeps other live objects' global context up.
cl_int ReleaseDevice(cl_device_id)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// The count is unsigned, so lowering it from 0 would wrap to 4294967295. After two retains,
	// the first two releases take it to 1 and 0, and a third returns OCL_RELEASE_NOT_COUNTED and
	// leaves it at 0.
	if (psGC->ui32DeviceRetains == 0)
	{
		return OCL_RELEASE_NOT_COUNTED;
	}
	psGC->ui32DeviceRetains--;
	return CL_SUCCESS;
}

// Bundles the device's check, retain and release steps for the shared object helpers, through
// which the device entry points at the end pass their handle.
const OCLObjectKind<cl_device_id> kDeviceKind = {CL_OUT_OF_RESOURCES, "Invalid device.", ValidateDevice,
                                                 RetainDevice, ReleaseDevice, true};

// The platform's answers; null for a name it does not answer.
const char* PlatformText(cl_platform_info eName)
{
	switch (eName)
	{
	case CL_PLATFORM_PROFILE: return kProfile;
	case CL_PLATFORM_VERSION: return kVersion;
	case CL_PLATFORM_NAME: return kPlatformName;
	case CL_PLATFORM_VENDOR: return kVendor;
	case CL_PLATFORM_EXTENSIONS: return g_szOCLExtensions;
	case CL_PLATFORM_ICD_SUFFIX_KHR: return "VLT";
	default: return nullptr;
	}
}

}  // namespace

// Sorts a requested type mask into three outcomes: malformed, well formed but without a match, or
// matched by this GPU. As the GPU is also the default device, either of those two bits is enough,
// whatever other defined bits accompany it.
cl_int OCL_CheckDeviceType(cl_device_type device_type)
{
	constexpr cl_device_type kEveryType = CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU |
	                                      CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM;
	// Has to come before the mask test: CL_DEVICE_TYPE_ALL is 0xFFFFFFFF and holds bits outside
	// kEveryType (0x1F), so it would be rejected as invalid.
	if (device_type == CL_DEVICE_TYPE_ALL)
	{
		return CL_SUCCESS;
	}
	if (device_type == 0 || (device_type & ~kEveryType) != 0)
	{
		OCL_Log("Invalid device type.");
		return CL_INVALID_DEVICE_TYPE;
	}
	// CPU alone (2) ends here as not found, while CPU with GPU (6) passes. An undefined bit such
	// as 0x20 was already refused above as an invalid type.
	if ((device_type & (CL_DEVICE_TYPE_DEFAULT | CL_DEVICE_TYPE_GPU)) == 0)
	{
		OCL_Log("Device not found.");
		return CL_DEVICE_NOT_FOUND;
	}
	return CL_SUCCESS;
}

int OCL_IsDeviceValid(cl_device_id device)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return 0;
	}
	// Compares addresses only and never reads through the handle, so a stale or arbitrary pointer
	// can be tested. The second bound keeps the walk inside the array whatever the count says.
	for (uint32_t i = 0; i < psGC->ui32NumDevices && i < OCL_MAX_DEVICES; i++)
	{
		if (device == &psGC->asDevices[i])
		{
			return 1;
		}
	}
	OCL_Log("Invalid device handle.");
	return 0;
}

cl_int VLT_clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
	cl_int eError = CL_SUCCESS;
	// Comes before the argument checks, so when the runtime cannot be brought up the caller gets
	// CL_DEVICE_NOT_FOUND even if its arguments are wrong too.
	if (OCL_GetOrCreateGlobalContext() == nullptr)
	{
		return CL_DEVICE_NOT_FOUND;
	}
	// An array with room for no entries is refused, as is a call that asks for nothing. (0, null,
	// &n) passes and only counts. The test runs before the global context is entered, so this
	// return owes no leave.
	if ((num_entries == 0 && platforms != nullptr) || (platforms == nullptr && num_platforms == nullptr))
	{
		return CL_INVALID_VALUE;
	}
	// Brought up again when another thread's last release took it down meanwhile.
	OCLContext* psGC = OCL_EnterCreatingGlobalContext(CL_INVALID_PLATFORM, &eError);
	if (psGC == nullptr)
	{
		return eError;
	}
	// The check above ensures room for at least one entry here, and one platform is all there is
	// to write.
	if (platforms != nullptr)
	{
		platforms[0] = psGC->psPlatform;
	}
	if (num_platforms != nullptr)
	{
		*num_platforms = 1;
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                             size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	// Shared by the two paths below, one inside the global context and one without it. It may
	// therefore touch only constants and the caller's arguments, never the runtime's state.
	const auto Answer = [&] {
		const char* pszText = PlatformText(param_name);
		if (pszText == nullptr)
		{
			OCL_Log("clGetPlatformInfo: uiParamName (%x) CL_INVALID_VALUE", param_name);
			return CL_INVALID_VALUE;
		}
		return OCL_AnswerQuery(pszText, std::strlen(pszText) + 1, param_value_size, param_value, param_value_size_ret,
		                       "clGetPlatformInfo: CL_INVALID_VALUE (uiParamValueSize < uReturnLength+1)");
	};
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		// The ICD loader asks for the platforms once, and applications go on asking the platform
		// after the runtime tore itself down: the platform record outlives tear-downs, and its
		// texts are constants, so its own handle is answered without the runtime.
		OCLContext* psKept = __atomic_load_n(OCL_GetGlobalContextPtr(), __ATOMIC_ACQUIRE);
		// The mutex is not held on this path, hence the acquire loads. A null platform is refused
		// here, although the live path below accepts it as the only platform.
		if (platform == nullptr || psKept == nullptr || platform != __atomic_load_n(&psKept->psPlatform, __ATOMIC_ACQUIRE))
		{
			return CL_INVALID_PLATFORM;
		}
		return Answer();
	}
	cl_int eError = CL_SUCCESS;
	if (platform != nullptr && platform != psGC->psPlatform)
	{
		OCL_Log("clGetPlatformInfo: CL_INVALID_PLATFORM");
		eError = CL_INVALID_PLATFORM;
	}
	else
	{
		eError = Answer();
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                          cl_device_id* devices, cl_uint* num_devices)
{
	cl_int eError = CL_SUCCESS;
	OCLContext* psGC = OCL_EnterCreatingGlobalContext(CL_INVALID_PLATFORM, &eError);
	if (psGC == nullptr)
	{
		return eError;
	}
	// The checks run in a lambda called on the spot, so each early return still reaches the single
	// leave below. Their order picks the error: a CPU-only request without any output pointer
	// gives CL_DEVICE_NOT_FOUND, not CL_INVALID_VALUE.
	eError = [&] {
		if (platform != nullptr && platform != psGC->psPlatform)
		{
			OCL_Log("Invalid platform.");
			return CL_INVALID_PLATFORM;
		}
		const cl_int eTypeError = OCL_CheckDeviceType(device_type);
		if (eTypeError != CL_SUCCESS)
		{
			return eTypeError;
		}
		if (devices == nullptr && num_devices == nullptr)
		{
			OCL_Log("No device provided.");
			return CL_INVALID_VALUE;
		}
		if (num_entries == 0 && devices != nullptr)
		{
			OCL_Log("Invalid parameter combination.");
			return CL_INVALID_VALUE;
		}
		if (devices != nullptr)
		{
			devices[0] = &psGC->asDevices[0];
		}
		if (num_devices != nullptr)
		{
			*num_devices = psGC->ui32NumDevices;
		}
		return CL_SUCCESS;
	}();
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                           void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kDeviceKind, CL_OUT_OF_RESOURCES, device, [&](OCLContext* psGC) {
		const DeviceParam* psParam = FindDeviceParam(param_name);
		if (psParam == nullptr)
		{
			OCL_Log("Invalid parameter name.");
			return CL_INVALID_VALUE;
		}
		return AnswerDeviceParam(psGC, device, *psParam, param_value_size, param_value, param_value_size_ret);
	});
}

// For a valid device the result is CL_INVALID_VALUE whatever is asked; the entry count and the
// output array are ignored. When properties are given, the returned count is also set to 0, so a
// caller that reads it despite the error sees no sub-devices.
cl_int VLT_clCreateSubDevices(cl_device_id device, const cl_device_partition_property* properties,
                              cl_uint, cl_device_id*, cl_uint* num_devices_ret)
{
	return OCL_OnValidObject(kDeviceKind, CL_OUT_OF_RESOURCES, device, [&](OCLContext*) {
		// The device cannot be partitioned.
		if (properties == nullptr)
		{
			OCL_Log("Invalid partition property.");
		}
		else if (num_devices_ret != nullptr)
		{
			*num_devices_ret = 0;
		}
		return CL_INVALID_VALUE;
	});
}

cl_int VLT_clRetainDevice(cl_device_id device) { return OCL_RetainObject(kDeviceKind, device); }

// Undoes one earlier retain through ReleaseDevice. The device record is an element of the global
// context's array, so it is not freed on its own.
cl_int VLT_clReleaseDevice(cl_device_id device) { return OCL_ReleaseObject(kDeviceKind, device); }
