// The exported API of libclcompute: the 90 cl* functions an application linked against the
// runtime calls by name, and clIcdGetPlatformIDsKHR for the ICD loader. Each passes its arguments
// unchanged to its implementation and returns its result: no lock, no check, no state. These are
// the library's only exported symbols; everything else is hidden and bound inside the library, so
// the ICD loader's functions of the same names never take their place.
#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_icd.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_kernel_cmd.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_map.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_egl.h"

// Each call arrives here under its plain C name, goes to the VLT_ function of the same name
// declared in the runtime headers, and its result travels back the same way. Functions returning
// an object or a mapped pointer report failure through errcode_ret, the two address lookups have
// no error output, and the rest return a cl_int status. Callers normally work from platform and
// device to context, then to queues, memory, programs and kernels, and last to the enqueue calls.
// OCL_EXPORT has to head each definition: C linkage keeps the name unmangled, and default
// visibility keeps it exported when the library is built hidden.
#define OCL_EXPORT extern "C" __attribute__((visibility("default"))) CL_API_ENTRY

// Callers usually come through twice: first with num_entries 0 and a null array to learn the
// count, then with an array of that size. If the first call writes 2 to num_platforms, the second
// passes num_entries 2. Nothing is remembered here between the two calls.
OCL_EXPORT cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
	return VLT_clGetPlatformIDs(num_entries, platforms, num_platforms);
}

// The last three parameters recur in the other info queries below. param_value_size is the room in
// bytes at param_value, and param_value_size_ret receives the size of the answer, so a first call
// with no buffer can find how much to allocate. For text the size counts the terminating zero:
// "abc" takes 4.
OCL_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                                                size_t param_value_size, void* param_value,
                                                size_t* param_value_size_ret)
{
	return VLT_clGetPlatformInfo(platform, param_name, param_value_size, param_value, param_value_size_ret);
}

// device_type is a bit mask, not a single choice: CL_DEVICE_TYPE_CPU (2) combined with
// CL_DEVICE_TYPE_GPU (4) gives 6 and asks for both kinds. num_entries counts handles, not bytes.
OCL_EXPORT cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                                             cl_device_id* devices, cl_uint* num_devices)
{
	return VLT_clGetDeviceIDs(platform, device_type, num_entries, devices, num_devices);
}

OCL_EXPORT cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                              void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetDeviceInfo(device, param_name, param_value_size, param_value, param_value_size_ret);
}

// properties carries no length, so its closing zero is the only mark of where it ends. For
// example, { CL_DEVICE_PARTITION_EQUALLY, 4, 0 } on a device with 16 compute units asks for four
// sub-devices of 4 units each. The handles come back through out_devices, which is why this
// creating call returns a status and not an object.
OCL_EXPORT cl_int CL_API_CALL clCreateSubDevices(cl_device_id in_device, const cl_device_partition_property* properties,
                                                 cl_uint num_devices, cl_device_id* out_devices,
                                                 cl_uint* num_devices_ret)
{
	return VLT_clCreateSubDevices(in_device, properties, num_devices, out_devices, num_devices_ret);
}

// In OpenCL 1.2 the count matters for sub-devices made by clCreateSubDevices; for a root device,
// retain and release leave it as it is.
OCL_EXPORT cl_int CL_API_CALL clRetainDevice(cl_device_id device)
{
	return VLT_clRetainDevice(device);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseDevice(cl_device_id device)
{
	return VLT_clReleaseDevice(device);
}

// There is no status to return, so a null pointer is how a failed lookup shows. The caller casts
// the void* to the function's real type, and the compiler can't check that cast.
OCL_EXPORT void* CL_API_CALL clGetExtensionFunctionAddress(const char* func_name)
{
	return VLT_clGetExtensionFunctionAddress(func_name);
}

// The platform argument matters when several platforms are installed, because an extension
// function obtained from one must not be used with objects of another.
OCL_EXPORT void* CL_API_CALL clGetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* func_name)
{
	return VLT_clGetExtensionFunctionAddressForPlatform(platform, func_name);
}

// The ICD loader uses this to list the platforms a vendor library offers. Its parameters are
// identical to those of clGetPlatformIDs, so forwarding to the wrong one of the two would still
// compile; they have separate implementations and must stay separate here.
OCL_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint num_entries, cl_platform_id* platforms,
                                                     cl_uint* num_platforms)
{
	return VLT_clIcdGetPlatformIDsKHR(num_entries, platforms, num_platforms);
}

// properties is a list of name and value pairs closed by a zero, such as { CL_CONTEXT_PLATFORM,
// platform, 0 }. pfn_notify may be called later and from another thread, so whatever user_data
// points to has to outlive the context. CL_CALLBACK is part of the pointer's type because it fixes
// the calling convention on platforms that have more than one.
OCL_EXPORT cl_context CL_API_CALL clCreateContext(
    const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
    void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data),
    void* user_data, cl_int* errcode_ret)
{
	return VLT_clCreateContext(properties, num_devices, devices, pfn_notify, user_data, errcode_ret);
}

// One device_type mask stands in for the count and array of clCreateContext, so this argument list
// is one shorter; the callback and its user_data keep the same meaning and order.
OCL_EXPORT cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties* properties, cl_device_type device_type,
    void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data),
    void* user_data, cl_int* errcode_ret)
{
	return VLT_clCreateContextFromType(properties, device_type, pfn_notify, user_data, errcode_ret);
}

// Retain and release calls have to balance. A newly created context has a count of 1; one retain
// makes it 2, and then two releases are needed before it can be destroyed. The same rule holds for
// queues, memory objects, samplers, programs, kernels and events.
OCL_EXPORT cl_int CL_API_CALL clRetainContext(cl_context context)
{
	return VLT_clRetainContext(context);
}

// The handle is passed by value, so the caller's variable still holds the old pointer after the
// last release and must not be used again.
OCL_EXPORT cl_int CL_API_CALL clReleaseContext(cl_context context)
{
	return VLT_clReleaseContext(context);
}

// Sizes are in bytes even when the answer is an array: for CL_CONTEXT_DEVICES, three devices with
// 8-byte handles give 24, not 3.
OCL_EXPORT cl_int CL_API_CALL clGetContextInfo(cl_context context, cl_context_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetContextInfo(context, param_name, param_value_size, param_value, param_value_size_ret);
}

// Unlike the context properties, these are a bit field and not a list.
// CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE (1) and CL_QUEUE_PROFILING_ENABLE (2) together make 3,
// while 0 asks for an in-order queue without profiling.
OCL_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device,
                                                             cl_command_queue_properties properties,
                                                             cl_int* errcode_ret)
{
	return VLT_clCreateCommandQueue(context, device, properties, errcode_ret);
}

OCL_EXPORT cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue command_queue)
{
	return VLT_clRetainCommandQueue(command_queue);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue)
{
	return VLT_clReleaseCommandQueue(command_queue);
}

OCL_EXPORT cl_int CL_API_CALL clGetCommandQueueInfo(cl_command_queue command_queue, cl_command_queue_info param_name,
                                                    size_t param_value_size, void* param_value,
                                                    size_t* param_value_size_ret)
{
	return VLT_clGetCommandQueueInfo(command_queue, param_name, param_value_size, param_value, param_value_size_ret);
}

// A flush only submits the queued commands and doesn't wait for them. It is needed before another
// queue waits on an event from this one, since that event might otherwise never be reached.
OCL_EXPORT cl_int CL_API_CALL clFlush(cl_command_queue command_queue)
{
	return VLT_clFlush(command_queue);
}

// A finish blocks the calling thread until the queue's earlier commands have completed. As this
// layer takes no lock, a thread waiting here holds up no other caller at this level.
OCL_EXPORT cl_int CL_API_CALL clFinish(cl_command_queue command_queue)
{
	return VLT_clFinish(command_queue);
}

// host_ptr and flags have to agree: the pointer is given with CL_MEM_USE_HOST_PTR or
// CL_MEM_COPY_HOST_PTR and is null otherwise. With CL_MEM_USE_HOST_PTR the caller's memory has to
// stay allocated for as long as the buffer uses it.
OCL_EXPORT cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr,
                                             cl_int* errcode_ret)
{
	return VLT_clCreateBuffer(context, flags, size, host_ptr, errcode_ret);
}

// buffer_create_info is untyped because buffer_create_type decides its layout. For
// CL_BUFFER_CREATE_TYPE_REGION it points to a cl_buffer_region holding an origin and a size in
// bytes, so { 256, 128 } covers bytes 256 to 383 of the parent buffer.
OCL_EXPORT cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags,
                                                cl_buffer_create_type buffer_create_type,
                                                const void* buffer_create_info, cl_int* errcode_ret)
{
	return VLT_clCreateSubBuffer(buffer, flags, buffer_create_type, buffer_create_info, errcode_ret);
}

// Buffers, sub-buffers and images share the cl_mem type, so this one pair of calls counts
// references for them all. For the same reason the compiler can't notice an image handed to a
// function that expects a buffer.
OCL_EXPORT cl_int CL_API_CALL clRetainMemObject(cl_mem memobj)
{
	return VLT_clRetainMemObject(memobj);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj)
{
	return VLT_clReleaseMemObject(memobj);
}

OCL_EXPORT cl_int CL_API_CALL clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name, size_t param_value_size,
                                                 void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetMemObjectInfo(memobj, param_name, param_value_size, param_value, param_value_size_ret);
}

// The callback tells the application when memory it lent with CL_MEM_USE_HOST_PTR may be reused or
// freed. user_data must stay valid until then, which can be later than the last clReleaseMemObject
// call, because queued commands may still use the object.
OCL_EXPORT cl_int CL_API_CALL clSetMemObjectDestructorCallback(
    cl_mem memobj, void(CL_CALLBACK* pfn_notify)(cl_mem memobj, void* user_data), void* user_data)
{
	return VLT_clSetMemObjectDestructorCallback(memobj, pfn_notify, user_data);
}

// image_desc carries the image type and its dimensions, so this single entry covers what
// clCreateImage2D and clCreateImage3D below do with separate parameters.
OCL_EXPORT cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                                            const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret)
{
	return VLT_clCreateImage(context, flags, image_format, image_desc, host_ptr, errcode_ret);
}

// Width, height and row pitch are neighbouring size_t values, so swapping two of them in the
// forwarding call would compile without complaint. When host_ptr is given, a row pitch of 0 means
// tightly packed rows: 640 pixels of 4 bytes make 2560 bytes.
OCL_EXPORT cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags,
                                              const cl_image_format* image_format, size_t image_width,
                                              size_t image_height, size_t image_row_pitch, void* host_ptr,
                                              cl_int* errcode_ret)
{
	return VLT_clCreateImage2D(context, flags, image_format, image_width, image_height, image_row_pitch, host_ptr,
	                           errcode_ret);
}

// Depth comes before the two pitches, which shifts the later arguments compared with
// clCreateImage2D. With host data, a slice pitch of 0 means row pitch times height: 2560 bytes by
// 480 rows is 1228800.
OCL_EXPORT cl_mem CL_API_CALL clCreateImage3D(cl_context context, cl_mem_flags flags,
                                              const cl_image_format* image_format, size_t image_width,
                                              size_t image_height, size_t image_depth, size_t image_row_pitch,
                                              size_t image_slice_pitch, void* host_ptr, cl_int* errcode_ret)
{
	return VLT_clCreateImage3D(context, flags, image_format, image_width, image_height, image_depth, image_row_pitch,
	                           image_slice_pitch, host_ptr, errcode_ret);
}

// num_entries counts cl_image_format elements and not bytes, unlike the size parameter of the info
// queries. A first call with a null array can fetch the count through num_image_formats.
OCL_EXPORT cl_int CL_API_CALL clGetSupportedImageFormats(cl_context context, cl_mem_flags flags,
                                                         cl_mem_object_type image_type, cl_uint num_entries,
                                                         cl_image_format* image_formats, cl_uint* num_image_formats)
{
	return VLT_clGetSupportedImageFormats(context, flags, image_type, num_entries, image_formats, num_image_formats);
}

// This answers image-only questions such as width or row pitch; properties common to every memory
// object, such as flags or the reference count, are asked through clGetMemObjectInfo.
OCL_EXPORT cl_int CL_API_CALL clGetImageInfo(cl_mem image, cl_image_info param_name, size_t param_value_size,
                                             void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetImageInfo(image, param_name, param_value_size, param_value, param_value_size_ret);
}

// cl_bool, cl_addressing_mode and cl_filter_mode are all plain integer types underneath, so their
// order here is kept by care alone; a swapped pair would still compile.
OCL_EXPORT cl_sampler CL_API_CALL clCreateSampler(cl_context context, cl_bool normalized_coords,
                                                  cl_addressing_mode addressing_mode, cl_filter_mode filter_mode,
                                                  cl_int* errcode_ret)
{
	return VLT_clCreateSampler(context, normalized_coords, addressing_mode, filter_mode, errcode_ret);
}

// An OpenCL 2.0 entry the 1.2 headers do not declare; its properties are 64-bit words.
OCL_EXPORT cl_sampler CL_API_CALL clCreateSamplerWithProperties(cl_context context,
                                                                const OCLSamplerProperty* sampler_properties,
                                                                cl_int* errcode_ret)
{
	// With no standard declaration to compare against, a signature that differs from what callers
	// expect would show up only at run time. The property list has no count and ends with a zero.
	return VLT_clCreateSamplerWithProperties(context, sampler_properties, errcode_ret);
}

OCL_EXPORT cl_int CL_API_CALL clRetainSampler(cl_sampler sampler)
{
	return VLT_clRetainSampler(sampler);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseSampler(cl_sampler sampler)
{
	return VLT_clReleaseSampler(sampler);
}

OCL_EXPORT cl_int CL_API_CALL clGetSamplerInfo(cl_sampler sampler, cl_sampler_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetSamplerInfo(sampler, param_name, param_value_size, param_value, param_value_size_ret);
}

// lengths may be null, and a zero entry means that string is zero-terminated. With count 2 and
// lengths { 0, 5 }, the first string is read up to its terminator and the second for exactly 5
// characters.
OCL_EXPORT cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                                            const size_t* lengths, cl_int* errcode_ret)
{
	return VLT_clCreateProgramWithSource(context, count, strings, lengths, errcode_ret);
}

// The arrays run in parallel: entry i of lengths, binaries and binary_status belongs to device i
// of device_list. There are two error outputs because binary_status tells which device's binary
// was refused, while errcode_ret gives the outcome of the whole call.
OCL_EXPORT cl_program CL_API_CALL clCreateProgramWithBinary(cl_context context, cl_uint num_devices,
                                                            const cl_device_id* device_list, const size_t* lengths,
                                                            const unsigned char** binaries, cl_int* binary_status,
                                                            cl_int* errcode_ret)
{
	return VLT_clCreateProgramWithBinary(context, num_devices, device_list, lengths, binaries, binary_status,
	                                     errcode_ret);
}

// kernel_names is one string with the names separated by semicolons, not an array, so no count
// goes with it.
OCL_EXPORT cl_program CL_API_CALL clCreateProgramWithBuiltInKernels(cl_context context, cl_uint num_devices,
                                                                    const cl_device_id* device_list,
                                                                    const char* kernel_names, cl_int* errcode_ret)
{
	return VLT_clCreateProgramWithBuiltInKernels(context, num_devices, device_list, kernel_names, errcode_ret);
}

OCL_EXPORT cl_int CL_API_CALL clRetainProgram(cl_program program)
{
	return VLT_clRetainProgram(program);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseProgram(cl_program program)
{
	return VLT_clReleaseProgram(program);
}

// With no argument there is nothing to say which platform is meant; clUnloadPlatformCompiler, its
// OpenCL 1.2 successor, takes the platform explicitly.
OCL_EXPORT cl_int CL_API_CALL clUnloadCompiler()
{
	return VLT_clUnloadCompiler();
}

OCL_EXPORT cl_int CL_API_CALL clUnloadPlatformCompiler(cl_platform_id platform)
{
	return VLT_clUnloadPlatformCompiler(platform);
}

// CL_PROGRAM_BINARIES is the unusual query: param_value is then an array of pointers to buffers
// the caller has already allocated. CL_PROGRAM_BINARY_SIZES therefore has to be asked first, to
// know how large each buffer must be.
OCL_EXPORT cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetProgramInfo(program, param_name, param_value_size, param_value, param_value_size_ret);
}

// The device is part of the question because a program built for several devices has a separate
// status, options string and log for each.
OCL_EXPORT cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device,
                                                    cl_program_build_info param_name, size_t param_value_size,
                                                    void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetProgramBuildInfo(program, device, param_name, param_value_size, param_value, param_value_size_ret);
}

// With a null pfn_notify the call returns once the build is done. With a callback it may return
// earlier, so the program's build results should be used only after the callback has run. A null
// device_list with num_devices 0 means every device associated with the program.
OCL_EXPORT cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                                             const char* options,
                                             void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data),
                                             void* user_data)
{
	return VLT_clBuildProgram(program, num_devices, device_list, options, pfn_notify, user_data);
}

// input_headers and header_include_names are parallel arrays of num_input_headers entries: the
// name at index i is what an #include directive must say to reach the program at index i. The
// compiled result stays in the program passed in, ready for clLinkProgram.
OCL_EXPORT cl_int CL_API_CALL clCompileProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                                               const char* options, cl_uint num_input_headers,
                                               const cl_program* input_headers, const char** header_include_names,
                                               void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data),
                                               void* user_data)
{
	return VLT_clCompileProgram(program, num_devices, device_list, options, num_input_headers, input_headers,
	                            header_include_names, pfn_notify, user_data);
}

// Linking makes a new program instead of changing one of its inputs, which is why it starts from a
// context, returns a handle and has an errcode_ret, unlike clBuildProgram and clCompileProgram.
// The caller owns a reference to the result and must release it.
OCL_EXPORT cl_program CL_API_CALL clLinkProgram(cl_context context, cl_uint num_devices,
                                                const cl_device_id* device_list, const char* options,
                                                cl_uint num_input_programs, const cl_program* input_programs,
                                                void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data),
                                                void* user_data, cl_int* errcode_ret)
{
	return VLT_clLinkProgram(context, num_devices, device_list, options, num_input_programs, input_programs, pfn_notify,
	                         user_data, errcode_ret);
}

// The program needs a successful build first, and kernel_name has to match a kernel function in it
// exactly. Arguments set later belong to the returned kernel object, so two kernels created from
// one name keep separate arguments.
OCL_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret)
{
	return VLT_clCreateKernel(program, kernel_name, errcode_ret);
}

// num_kernels is the capacity of the array in handles, and num_kernels_ret can be asked for alone
// first. Each kernel written to the array carries its own reference and needs its own
// clReleaseKernel.
OCL_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program, cl_uint num_kernels, cl_kernel* kernels,
                                                       cl_uint* num_kernels_ret)
{
	return VLT_clCreateKernelsInProgram(program, num_kernels, kernels, num_kernels_ret);
}

OCL_EXPORT cl_int CL_API_CALL clRetainKernel(cl_kernel kernel)
{
	return VLT_clRetainKernel(kernel);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel)
{
	return VLT_clReleaseKernel(kernel);
}

// OpenCL doesn't make this call thread-safe for a shared kernel object, and this layer adds no
// lock, so threads sharing a kernel must take turns. arg_value points to the value: for a buffer
// that is the address of the cl_mem variable, with arg_size sizeof(cl_mem). For a __local argument
// it is null and arg_size is the number of bytes to reserve.
OCL_EXPORT cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                                             const void* arg_value)
{
	return VLT_clSetKernelArg(kernel, arg_index, arg_size, arg_value);
}

OCL_EXPORT cl_int CL_API_CALL clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size,
                                              void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetKernelInfo(kernel, param_name, param_value_size, param_value, param_value_size_ret);
}

// arg_indx counts from 0, so the last argument of a three-argument kernel is 2. For a program
// built from source, this information is available only if it was built with -cl-kernel-arg-info.
OCL_EXPORT cl_int CL_API_CALL clGetKernelArgInfo(cl_kernel kernel, cl_uint arg_indx, cl_kernel_arg_info param_name,
                                                 size_t param_value_size, void* param_value,
                                                 size_t* param_value_size_ret)
{
	return VLT_clGetKernelArgInfo(kernel, arg_indx, param_name, param_value_size, param_value, param_value_size_ret);
}

// Limits such as the largest work-group size depend on both kernel and device. A null device is
// acceptable only when the kernel is associated with a single device.
OCL_EXPORT cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device,
                                                       cl_kernel_work_group_info param_name, size_t param_value_size,
                                                       void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetKernelWorkGroupInfo(kernel, device, param_name, param_value_size, param_value,
	                                    param_value_size_ret);
}

// This blocks the host thread, in contrast to clEnqueueWaitForEvents, which makes a queue wait.
// The events must belong to one context, though they may come from different queues.
OCL_EXPORT cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list)
{
	return VLT_clWaitForEvents(num_events, event_list);
}

OCL_EXPORT cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name, size_t param_value_size,
                                             void* param_value, size_t* param_value_size_ret)
{
	return VLT_clGetEventInfo(event, param_name, param_value_size, param_value, param_value_size_ret);
}

// The returned event is completed by the application and not by a command. Commands that list it
// in their wait list stay held until clSetUserEventStatus is called on it.
OCL_EXPORT cl_event CL_API_CALL clCreateUserEvent(cl_context context, cl_int* errcode_ret)
{
	return VLT_clCreateUserEvent(context, errcode_ret);
}

OCL_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event)
{
	return VLT_clRetainEvent(event);
}

OCL_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event)
{
	return VLT_clReleaseEvent(event);
}

// The status is CL_COMPLETE (0) or a negative error code, and it can be set only once per event. A
// negative value also terminates the commands that were waiting on the event.
OCL_EXPORT cl_int CL_API_CALL clSetUserEventStatus(cl_event event, cl_int execution_status)
{
	return VLT_clSetUserEventStatus(event, execution_status);
}

// command_exec_callback_type names the execution state that triggers the call. The callback also
// receives the actual status, which is negative if the command failed, so it can't assume success.
// It may run on another thread and should not block.
OCL_EXPORT cl_int CL_API_CALL clSetEventCallback(
    cl_event event, cl_int command_exec_callback_type,
    void(CL_CALLBACK* pfn_notify)(cl_event event, cl_int event_command_status, void* user_data), void* user_data)
{
	return VLT_clSetEventCallback(event, command_exec_callback_type, pfn_notify, user_data);
}

// Times are available only for commands from a queue created with CL_QUEUE_PROFILING_ENABLE. Each
// is a 64-bit count of nanoseconds, so param_value needs 8 bytes; a start of 1000 and an end of
// 4500 mean the command ran for 3500 ns.
OCL_EXPORT cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name,
                                                      size_t param_value_size, void* param_value,
                                                      size_t* param_value_size_ret)
{
	return VLT_clGetEventProfilingInfo(event, param_name, param_value_size, param_value, param_value_size_ret);
}

// offset and size are in bytes: offset 64 with size 16 reads bytes 64 to 79. If blocking_read is
// CL_FALSE, ptr must stay valid and its contents unread until the event completes. A count of 0
// goes with a null event_wait_list, and event may be null when the caller doesn't need one; the
// other enqueue calls with these parameters follow the same rule.
OCL_EXPORT cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read,
                                                  size_t offset, size_t size, void* ptr,
                                                  cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                  cl_event* event)
{
	return VLT_clEnqueueReadBuffer(command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list,
	                               event_wait_list, event);
}

// After a non-blocking write the caller must leave the memory at ptr unchanged until the event
// completes, even though the pointer is const here.
OCL_EXPORT cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer,
                                                   cl_bool blocking_write, size_t offset, size_t size, const void* ptr,
                                                   cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                   cl_event* event)
{
	return VLT_clEnqueueWriteBuffer(command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list,
	                                event_wait_list, event);
}

// The source comes before the destination, both in the handles and in the offsets. Within one
// buffer the two ranges must not overlap: copying 100 bytes from offset 0 to offset 50 is an
// error.
OCL_EXPORT cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer,
                                                  size_t src_offset, size_t dst_offset, size_t size,
                                                  cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                  cl_event* event)
{
	return VLT_clEnqueueCopyBuffer(command_queue, src_buffer, dst_buffer, src_offset, dst_offset, size,
	                               num_events_in_wait_list, event_wait_list, event);
}

// Each origin becomes a byte offset as z * slice pitch + y * row pitch + x, with x itself in
// bytes. An origin of { 16, 2, 0 } with a row pitch of 128 starts at 2 * 128 + 16 = 272. The four
// pitches are alike in type, so the buffer pair has to stay ahead of the host pair when
// forwarding.
OCL_EXPORT cl_int CL_API_CALL clEnqueueReadBufferRect(cl_command_queue command_queue, cl_mem buffer,
                                                      cl_bool blocking_read, const size_t* buffer_origin,
                                                      const size_t* host_origin, const size_t* region,
                                                      size_t buffer_row_pitch, size_t buffer_slice_pitch,
                                                      size_t host_row_pitch, size_t host_slice_pitch, void* ptr,
                                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                      cl_event* event)
{
	return VLT_clEnqueueReadBufferRect(command_queue, buffer, blocking_read, buffer_origin, host_origin, region,
	                                   buffer_row_pitch, buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr,
	                                   num_events_in_wait_list, event_wait_list, event);
}

// The buffer's origin and pitches still come before the host's, although the data now flows from
// host to buffer. The order follows the kind of memory and not the direction of the copy.
OCL_EXPORT cl_int CL_API_CALL clEnqueueWriteBufferRect(cl_command_queue command_queue, cl_mem buffer,
                                                       cl_bool blocking_write, const size_t* buffer_origin,
                                                       const size_t* host_origin, const size_t* region,
                                                       size_t buffer_row_pitch, size_t buffer_slice_pitch,
                                                       size_t host_row_pitch, size_t host_slice_pitch, const void* ptr,
                                                       cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                       cl_event* event)
{
	return VLT_clEnqueueWriteBufferRect(command_queue, buffer, blocking_write, buffer_origin, host_origin, region,
	                                    buffer_row_pitch, buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr,
	                                    num_events_in_wait_list, event_wait_list, event);
}

// Here the order does follow the copy direction, with source origin and pitches before destination
// ones. There is no blocking flag because no host memory takes part; completion is seen through
// the event.
OCL_EXPORT cl_int CL_API_CALL clEnqueueCopyBufferRect(
    cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, const size_t* src_origin,
    const size_t* dst_origin, const size_t* region, size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch,
    size_t dst_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueCopyBufferRect(command_queue, src_buffer, dst_buffer, src_origin, dst_origin, region,
	                                   src_row_pitch, src_slice_pitch, dst_row_pitch, dst_slice_pitch,
	                                   num_events_in_wait_list, event_wait_list, event);
}

// offset and size must be multiples of pattern_size. A 4-byte pattern with size 32 is written 8
// times. The three sizes share one type, so only their position tells them apart.
OCL_EXPORT cl_int CL_API_CALL clEnqueueFillBuffer(cl_command_queue command_queue, cl_mem buffer, const void* pattern,
                                                  size_t pattern_size, size_t offset, size_t size,
                                                  cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                  cl_event* event)
{
	return VLT_clEnqueueFillBuffer(command_queue, buffer, pattern, pattern_size, offset, size, num_events_in_wait_list,
	                               event_wait_list, event);
}

// The target device isn't a parameter: it is the one command_queue belongs to, unless flags
// contains CL_MIGRATE_MEM_OBJECT_HOST, which asks for the objects to move to the host.
OCL_EXPORT cl_int CL_API_CALL clEnqueueMigrateMemObjects(cl_command_queue command_queue, cl_uint num_mem_objects,
                                                         const cl_mem* mem_objects, cl_mem_migration_flags flags,
                                                         cl_uint num_events_in_wait_list,
                                                         const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueMigrateMemObjects(command_queue, num_mem_objects, mem_objects, flags, num_events_in_wait_list,
	                                      event_wait_list, event);
}

// origin and region count pixels, while the two pitches count bytes. For a 2D image the unused
// third values are still needed: origin z is 0 and region depth is 1, since a depth of 0 would be
// an empty region.
OCL_EXPORT cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_read,
                                                 const size_t* origin, const size_t* region, size_t row_pitch,
                                                 size_t slice_pitch, void* ptr, cl_uint num_events_in_wait_list,
                                                 const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueReadImage(command_queue, image, blocking_read, origin, region, row_pitch, slice_pitch, ptr,
	                              num_events_in_wait_list, event_wait_list, event);
}

// input_row_pitch and input_slice_pitch describe the layout of the host data at ptr, not that of
// the image; 0 means tightly packed.
OCL_EXPORT cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_write,
                                                  const size_t* origin, const size_t* region, size_t input_row_pitch,
                                                  size_t input_slice_pitch, const void* ptr,
                                                  cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                  cl_event* event)
{
	return VLT_clEnqueueWriteImage(command_queue, image, blocking_write, origin, region, input_row_pitch,
	                               input_slice_pitch, ptr, num_events_in_wait_list, event_wait_list, event);
}

// No pitches are passed because neither side is linear host memory. Both images must have the same
// format, since the copy does no conversion.
OCL_EXPORT cl_int CL_API_CALL clEnqueueCopyImage(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image,
                                                 const size_t* src_origin, const size_t* dst_origin,
                                                 const size_t* region, cl_uint num_events_in_wait_list,
                                                 const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueCopyImage(command_queue, src_image, dst_image, src_origin, dst_origin, region,
	                              num_events_in_wait_list, event_wait_list, event);
}

// fill_color has no size parameter: it points to four components whose type, float, signed or
// unsigned integer, follows from the image's channel type. Passing the wrong type can't be
// detected at compile time.
OCL_EXPORT cl_int CL_API_CALL clEnqueueFillImage(cl_command_queue command_queue, cl_mem image, const void* fill_color,
                                                 const size_t* origin, const size_t* region,
                                                 cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                 cl_event* event)
{
	return VLT_clEnqueueFillImage(command_queue, image, fill_color, origin, region, num_events_in_wait_list,
	                              event_wait_list, event);
}

// dst_offset comes after region, where the reverse copy below puts its offset before the origin.
// The buffer side is packed, so 64 by 32 pixels of 4 bytes take 64 * 32 * 4 = 8192 bytes from
// dst_offset on.
OCL_EXPORT cl_int CL_API_CALL clEnqueueCopyImageToBuffer(cl_command_queue command_queue, cl_mem src_image,
                                                         cl_mem dst_buffer, const size_t* src_origin,
                                                         const size_t* region, size_t dst_offset,
                                                         cl_uint num_events_in_wait_list,
                                                         const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueCopyImageToBuffer(command_queue, src_image, dst_buffer, src_origin, region, dst_offset,
	                                      num_events_in_wait_list, event_wait_list, event);
}

// Parameters go source first, so src_offset, in bytes, precedes dst_origin, in pixels. Offset and
// origin differ in type, size_t against a pointer, so a mix-up with clEnqueueCopyImageToBuffer's
// order fails to compile.
OCL_EXPORT cl_int CL_API_CALL clEnqueueCopyBufferToImage(cl_command_queue command_queue, cl_mem src_buffer,
                                                         cl_mem dst_image, size_t src_offset, const size_t* dst_origin,
                                                         const size_t* region, cl_uint num_events_in_wait_list,
                                                         const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueCopyBufferToImage(command_queue, src_buffer, dst_image, src_offset, dst_origin, region,
	                                      num_events_in_wait_list, event_wait_list, event);
}

// The pointer is returned at once even when blocking_map is CL_FALSE, but its contents may be used
// only after the event completes. Since the return value is taken by the pointer, the status goes
// through errcode_ret, placed last after event.
OCL_EXPORT void* CL_API_CALL clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                                                cl_map_flags map_flags, size_t offset, size_t size,
                                                cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                cl_event* event, cl_int* errcode_ret)
{
	return VLT_clEnqueueMapBuffer(command_queue, buffer, blocking_map, map_flags, offset, size, num_events_in_wait_list,
	                              event_wait_list, event, errcode_ret);
}

// Here the pitches are outputs, pointers the call writes to, not inputs as in clEnqueueReadImage.
// The caller has to step from row to row by the returned row pitch, because the mapping may have
// padding that width times pixel size would miss.
OCL_EXPORT void* CL_API_CALL clEnqueueMapImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_map,
                                               cl_map_flags map_flags, const size_t* origin, const size_t* region,
                                               size_t* image_row_pitch, size_t* image_slice_pitch,
                                               cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                               cl_event* event, cl_int* errcode_ret)
{
	return VLT_clEnqueueMapImage(command_queue, image, blocking_map, map_flags, origin, region, image_row_pitch,
	                             image_slice_pitch, num_events_in_wait_list, event_wait_list, event, errcode_ret);
}

// One call ends both buffer and image mappings. mapped_ptr must be the pointer a map call returned
// for this memobj, and it must not be used once the unmap has been enqueued.
OCL_EXPORT cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                      cl_event* event)
{
	return VLT_clEnqueueUnmapMemObject(command_queue, memobj, mapped_ptr, num_events_in_wait_list, event_wait_list,
	                                   event);
}

// work_dim says how many entries each of the three arrays holds. A null global_work_offset means
// zeros, and a null local_work_size leaves the group size to the runtime. With a global size of {
// 1024, 768 } and a local size of { 16, 16 } there are 64 * 48 = 3072 work-groups.
OCL_EXPORT cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                                     const size_t* global_work_offset, const size_t* global_work_size,
                                                     const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                                     const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueNDRangeKernel(command_queue, kernel, work_dim, global_work_offset, global_work_size,
	                                  local_work_size, num_events_in_wait_list, event_wait_list, event);
}

// OpenCL defines this as an NDRange of one dimension with global and local size 1, so no size
// arrays are needed. It still goes to its own implementation and not through
// clEnqueueNDRangeKernel.
OCL_EXPORT cl_int CL_API_CALL clEnqueueTask(cl_command_queue command_queue, cl_kernel kernel,
                                            cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                            cl_event* event)
{
	return VLT_clEnqueueTask(command_queue, kernel, num_events_in_wait_list, event_wait_list, event);
}

// args is a block of cb_args bytes, copied when the command is enqueued, so the caller may reuse
// it after return. mem_list and args_mem_loc run in parallel: each location points to the place
// inside args where that object's handle sits, to be replaced by a usable memory address before
// user_func runs.
OCL_EXPORT cl_int CL_API_CALL clEnqueueNativeKernel(cl_command_queue command_queue, void(CL_CALLBACK* user_func)(void*),
                                                    void* args, size_t cb_args, cl_uint num_mem_objects,
                                                    const cl_mem* mem_list, const void** args_mem_loc,
                                                    cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                                    cl_event* event)
{
	return VLT_clEnqueueNativeKernel(command_queue, user_func, args, cb_args, num_mem_objects, mem_list, args_mem_loc,
	                                 num_events_in_wait_list, event_wait_list, event);
}

// This older form takes no wait list, so the marker stands for everything queued before it. The
// event is its whole purpose and can't be null.
OCL_EXPORT cl_int CL_API_CALL clEnqueueMarker(cl_command_queue command_queue, cl_event* event)
{
	return VLT_clEnqueueMarker(command_queue, event);
}

// With an empty wait list the marker completes after all earlier commands in the queue; with a
// list, after those events only. It doesn't hold back later commands, which is the difference from
// clEnqueueBarrierWithWaitList.
OCL_EXPORT cl_int CL_API_CALL clEnqueueMarkerWithWaitList(cl_command_queue command_queue,
                                                          cl_uint num_events_in_wait_list,
                                                          const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueMarkerWithWaitList(command_queue, num_events_in_wait_list, event_wait_list, event);
}

// The wait happens in the queue: later commands hold until the events complete, while this call
// returns to the host without waiting. It gives back no event, so its completion can't be tracked
// directly.
OCL_EXPORT cl_int CL_API_CALL clEnqueueWaitForEvents(cl_command_queue command_queue, cl_uint num_events,
                                                     const cl_event* event_list)
{
	return VLT_clEnqueueWaitForEvents(command_queue, num_events, event_list);
}

// This form offers neither a wait list nor an event, so it separates all earlier commands from all
// later ones and can only be observed through its neighbours. It matters mainly for out-of-order
// queues.
OCL_EXPORT cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue command_queue)
{
	return VLT_clEnqueueBarrier(command_queue);
}

// Later commands wait until this barrier completes. The parameters match those of
// clEnqueueMarkerWithWaitList exactly, so forwarding to the marker by mistake would compile and
// silently lose the ordering.
OCL_EXPORT cl_int CL_API_CALL clEnqueueBarrierWithWaitList(cl_command_queue command_queue,
                                                           cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event)
{
	return VLT_clEnqueueBarrierWithWaitList(command_queue, num_events_in_wait_list, event_wait_list, event);
}
