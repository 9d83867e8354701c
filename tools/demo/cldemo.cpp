// The OpenCL part of the demo: libclcompute reached as an application reaches it, through Debian's
// OpenCL ICD loader (ocl-icd), which finds the library through the vendor file in OCL_ICD_VENDORS.
// It shows the platform and the device, builds a program from OpenCL C source (and the log of one
// that fails), sets a kernel's buffer, scalar and __local arguments, writes, launches an NDRange,
// reads back, round-trips an image, prints the events' profiling times and, from the kick trace,
// the words of the launch's compute kick.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <hardware/hardware.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_report.h"

using demo::Check;

namespace {

// The barrier makes the whole tile visible before any item reads a neighbour's slot. With groups
// of 16 and a factor of 2.5, item 0 would write in[15] * 2.5 and item 16 would write in[31] * 2.5.
// Launch looks the kernel up by name and sets its four arguments by position, so both must change
// together.
const char kSource[] = R"CL(
// Reverses each work-group's slice of a row through a tile in local memory and scales it.
__kernel void reverse_scale(__global const float* in, __global float* out, float factor, __local float* tile)
{
    size_t l = get_local_id(0);
    tile[l] = in[get_global_id(0)];
    barrier(CLK_LOCAL_MEM_FENCE);
    out[get_global_id(0)] = tile[get_local_size(0) - 1 - l] * factor;
}
)CL";

// BuildPrograms searches the build log for the undeclared name, so the two must match.
const char kBrokenSource[] = "__kernel void broken(__global int* p) { p[0] = not_declared; }\n";

// The global size must be a multiple of the group size: 64 items in groups of 16 make the 4 groups
// Launch looks for in the trace.
constexpr size_t kValues = 64;
constexpr size_t kGroup = 16;
constexpr size_t kImageSide = 16;

// A text an info query of an object answers ("?" when it fails).
template <typename Object, typename Name>
std::string InfoText(cl_int (*query)(Object, Name, size_t, void*, size_t*), Object object, Name name) {
    // The first query asks only for the size, the second fills a buffer of that size. The size
    // includes the terminating NUL, so the return through c_str() drops it; otherwise comparisons
    // such as the one with "EMBEDDED_PROFILE" would fail on the extra character.
    size_t size = 0;
    if (query(object, name, 0, nullptr, &size) != CL_SUCCESS) return "?";
    std::string text(size, '\0');
    query(object, name, size, &text[0], nullptr);
    return text.c_str();
}

std::string PlatformText(cl_platform_id platform, cl_platform_info name) {
    return InfoText(clGetPlatformInfo, platform, name);
}

std::string DeviceText(cl_device_id device, cl_device_info name) { return InfoText(clGetDeviceInfo, device, name); }

template <typename T>
T DeviceValue(cl_device_id device, cl_device_info what) {
    // Zero-initialised, so a query that fails reads as 0.
    T value{};
    clGetDeviceInfo(device, what, sizeof(value), &value, nullptr);
    return value;
}

std::string BuildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
    // Cuts the text at its first NUL, so that the trimming below sees the real last character. A
    // log of only newlines and spaces ends up empty, which BuildPrograms reports as "empty".
    log = log.c_str();
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    return log;
}

// Blank lines inside the text are kept, but a final newline adds none: "a\n\nb" prints three lines
// and "a\n" prints one.
void PrintIndented(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::printf("      | %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// The platform and its one GPU device.
bool ShowPlatform(cl_platform_id* platform, cl_device_id* device) {
    demo::Section("Platform and device (through the ICD loader)");
    cl_uint platforms = 0;
    // There is room for one platform, but the count reports how many exist, so a second installed
    // platform fails this check instead of being ignored.
    if (!Check(clGetPlatformIDs(1, platform, &platforms) == CL_SUCCESS && platforms == 1,
               "clGetPlatformIDs: one platform"))
        return false;
    std::printf("  platform \"%s\", vendor \"%s\"\n", PlatformText(*platform, CL_PLATFORM_NAME).c_str(),
                PlatformText(*platform, CL_PLATFORM_VENDOR).c_str());
    std::printf("  %s, %s\n", demo::Trimmed(PlatformText(*platform, CL_PLATFORM_VERSION)).c_str(),
                PlatformText(*platform, CL_PLATFORM_PROFILE).c_str());
    demo::PrintWrapped("  ", "extensions: " + PlatformText(*platform, CL_PLATFORM_EXTENSIONS));
    // The result is not used to stop: a different profile is reported and the demo goes on.
    Check(PlatformText(*platform, CL_PLATFORM_PROFILE) == "EMBEDDED_PROFILE", "the embedded profile");
    cl_uint devices = 0;
    // As with platforms, the count covers all GPU devices, so exactly one must exist. On false the
    // caller creates no context.
    if (!Check(clGetDeviceIDs(*platform, CL_DEVICE_TYPE_GPU, 1, device, &devices) == CL_SUCCESS && devices == 1,
               "clGetDeviceIDs: one GPU device"))
        return false;
    std::printf("  device \"%s\", %s, driver %s, %s\n", DeviceText(*device, CL_DEVICE_NAME).c_str(),
                demo::Trimmed(DeviceText(*device, CL_DEVICE_VERSION)).c_str(),
                demo::Trimmed(DeviceText(*device, CL_DRIVER_VERSION)).c_str(),
                demo::Trimmed(DeviceText(*device, CL_DEVICE_OPENCL_C_VERSION)).c_str());
    // The shift by 10 turns bytes into KiB, so 32768 would print as 32.
    std::printf("  %u compute unit(s), work-groups of up to %zu, %llu KiB of local memory\n  images %s (2D up to "
                "%zu x %zu), timer resolution %zu ns\n",
                DeviceValue<cl_uint>(*device, CL_DEVICE_MAX_COMPUTE_UNITS),
                DeviceValue<size_t>(*device, CL_DEVICE_MAX_WORK_GROUP_SIZE),
                static_cast<unsigned long long>(DeviceValue<cl_ulong>(*device, CL_DEVICE_LOCAL_MEM_SIZE) >> 10),
                DeviceValue<cl_bool>(*device, CL_DEVICE_IMAGE_SUPPORT) ? "supported" : "not supported",
                DeviceValue<size_t>(*device, CL_DEVICE_IMAGE2D_MAX_WIDTH),
                DeviceValue<size_t>(*device, CL_DEVICE_IMAGE2D_MAX_HEIGHT),
                DeviceValue<size_t>(*device, CL_DEVICE_PROFILING_TIMER_RESOLUTION));
    return true;
}

// A program from source, built; and one whose build fails, with its log.
cl_program BuildPrograms(cl_context context, cl_device_id device) {
    demo::Section("Programs from OpenCL C source");
    cl_int err = CL_SUCCESS;
    const char* source = kSource;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    if (!Check(err == CL_SUCCESS, "clCreateProgramWithSource")) return nullptr;
    // The error is not acted on at once, because the status and log are most useful when the build
    // fails. The program is released only after they have been printed.
    err = clBuildProgram(program, 1, &device, "-cl-std=CL1.2", nullptr, nullptr);
    cl_build_status status = CL_BUILD_NONE;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_STATUS, sizeof(status), &status, nullptr);
    const std::string log = BuildLog(program, device);
    Check(err == CL_SUCCESS && status == CL_BUILD_SUCCESS, "clBuildProgram (-cl-std=CL1.2): built; its log is %s",
          log.empty() ? "empty" : "below");
    if (!log.empty()) PrintIndented(log);
    // CL_PROGRAM_BINARY_SIZES answers one size_t per device. The program's context has a single
    // device, so one variable is enough.
    size_t binary = 0;
    clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(binary), &binary, nullptr);
    char names[256] = {};
    clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, sizeof(names), names, nullptr);
    std::printf("  kernels \"%s\", device binary of %zu bytes\n", names, binary);
    // From here a null return means there is nothing to launch, and the failed program is already
    // released. On success the caller owns the program and releases it.
    if (err != CL_SUCCESS) {
        clReleaseProgram(program);
        return nullptr;
    }

    const char* broken = kBrokenSource;
    cl_program failing = clCreateProgramWithSource(context, 1, &broken, nullptr, &err);
    err = clBuildProgram(failing, 1, &device, "", nullptr, nullptr);
    const std::string failure = BuildLog(failing, device);
    // Both the error code and the log must be right: a log that does not name the undeclared
    // identifier fails the check even when the build fails as expected.
    Check(err == CL_BUILD_PROGRAM_FAILURE && failure.find("not_declared") != std::string::npos,
          "a program using an undeclared name fails with CL_BUILD_PROGRAM_FAILURE; its build log:");
    PrintIndented(failure);
    clReleaseProgram(failing);
    return program;
}

// Profiling times are in nanoseconds, so 1000 to 3500 gives 2.5. The subtraction is unsigned and
// wraps if to is earlier than from.
double Microseconds(cl_ulong from, cl_ulong to) { return static_cast<double>(to - from) / 1000.0; }

// An event's profiling times, from queued to end.
void ShowProfile(const char* what, cl_event event) {
    // The queue must have been created with profiling enabled, or these queries fail.
    cl_ulong t[4] = {};
    const cl_profiling_info names[4] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                                        CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
    // The &= keeps an earlier failure while still asking for all four times.
    bool ok = true;
    for (int i = 0; i < 4; ++i)
        ok &= clGetEventProfilingInfo(event, names[i], sizeof(t[i]), &t[i], nullptr) == CL_SUCCESS;
    // Starts at a value other than CL_COMPLETE, which is 0, so a failed query cannot pass for a
    // finished command.
    cl_int status = 1;
    clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
    // The times must not run backwards, but equal neighbours are accepted because a coarse timer
    // can give two stages the same value. Each printed offset counts from t[0], not from the stage
    // before.
    Check(ok && status == CL_COMPLETE && t[0] <= t[1] && t[1] <= t[2] && t[2] <= t[3],
          "%-10s complete; from queued: submitted +%.0f us, started +%.0f us, ended +%.0f us", what,
          Microseconds(t[0], t[1]), Microseconds(t[0], t[2]), Microseconds(t[0], t[3]));
}

// The kernel's arguments, the write, the launch and the read, with the events' times and the
// compute kicks the launch made.
void Launch(cl_context context, cl_command_queue queue, cl_program program, const demo::KickTrace& trace) {
    demo::Section("A kernel launch");
    std::printf("  The stand-in firmware does not execute shader code: the launch is shown by the words the\n"
                "  GPU would read, and the kernel's results are not computed here.\n");
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, "reverse_scale", &err);
    if (!Check(err == CL_SUCCESS, "clCreateKernel \"reverse_scale\"")) return;
    cl_uint args = 0;
    clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr);
    cl_mem in = clCreateBuffer(context, CL_MEM_READ_ONLY, kValues * sizeof(float), nullptr, &err);
    cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, kValues * sizeof(float), nullptr, &err);
    const cl_float factor = 2.5f;
    // The chain stops at the first failure, so no argument is set unless the kernel reports four
    // and both buffers exist. Argument 3 is __local: it takes a size and a null pointer, here 16
    // floats or 64 bytes for each group.
    Check(args == 4 && in && out && clSetKernelArg(kernel, 0, sizeof(cl_mem), &in) == CL_SUCCESS &&
              clSetKernelArg(kernel, 1, sizeof(cl_mem), &out) == CL_SUCCESS &&
              clSetKernelArg(kernel, 2, sizeof(factor), &factor) == CL_SUCCESS &&
              clSetKernelArg(kernel, 3, kGroup * sizeof(float), nullptr) == CL_SUCCESS,
          "%u arguments set: two buffers of %zu floats, the scalar %.1f and %zu bytes of __local memory", args,
          kValues, factor, kGroup * sizeof(float));

    // back starts at -1, which never occurs among the values 0 to 63, so a read that copies
    // nothing cannot pass the comparison.
    std::vector<float> values(kValues), back(kValues, -1.0f);
    for (size_t i = 0; i < kValues; ++i) values[i] = static_cast<float>(i);
    cl_event write = nullptr, run = nullptr, read = nullptr;
    const size_t global = kValues, local = kGroup;
    // Marked before the write, so the kicks collected later are those of the write, the launch and
    // the read, without any from earlier work.
    const size_t mark = trace.Mark();
    // Not blocking, so values must stay alive and unchanged until the write completes. The
    // blocking read below ensures that, since it waits for the launch and the launch waits for
    // this event.
    Check(clEnqueueWriteBuffer(queue, in, CL_FALSE, 0, kValues * sizeof(float), values.data(), 0, nullptr,
                               &write) == CL_SUCCESS,
          "clEnqueueWriteBuffer: %zu floats, not blocking", kValues);
    Check(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 1, &write, &run) == CL_SUCCESS,
          "clEnqueueNDRangeKernel: %zu work-items in groups of %zu, after the write", global, local);
    // Reads the input buffer rather than out, because the kernel's results are not computed here.
    // What it proves is that the write arrived and the launch left the input alone.
    Check(clEnqueueReadBuffer(queue, in, CL_TRUE, 0, kValues * sizeof(float), back.data(), 1, &run, &read) ==
                  CL_SUCCESS &&
              back == values,
          "clEnqueueReadBuffer, blocking, after the launch: the input reads back as written");
    // Everything queued is complete after this, so the profiling queries and the trace below see
    // finished work.
    Check(clFinish(queue) == CL_SUCCESS, "clFinish");
    ShowProfile("the write", write);
    ShowProfile("the launch", run);
    ShowProfile("the read", read);

    const std::vector<demo::TracedKick> kicks = trace.KicksSince(mark);
    size_t compute = 0;
    std::printf("  the launch's compute kick, from the kick trace (LMC_KICK_TRACE), named as the firmware reads it:\n");
    for (const demo::TracedKick& k : kicks) {
        // Other kicks count only towards the total printed at the end.
        if (k.call != "QLXKickCDM") continue;
        ++compute;
        demo::PrintKick(k);
        // For 64 items in groups of 16 this is "groups 4 x 1 x 1", the text the dispatch must show
        // in the trace.
        const std::string groups = "groups " + std::to_string(global / local) + " x 1 x 1";
        Check(k.text.find(groups) != std::string::npos && k.text.find(" terminate\n") != std::string::npos &&
                  k.text.find("<not mapped") == std::string::npos,
              "its compute stream holds the kernel's dispatch of %zu x 1 x 1 work-groups and ends in terminate",
              global / local);
        // The runtime's own blocks around it are named by what they run: the uniform program that
        // loads the kernel's in-register constants before it; the constant load of the runtime's
        // IDF/WDF task, the closing program, fences and event updates after it.
        size_t dispatches = 0;
        // Each search resumes one character past the last match, so it moves on and ends at npos
        // when no dispatch is left.
        for (size_t at = k.text.find(": dispatch "); at != std::string::npos; at = k.text.find(": dispatch ", at + 1)) {
            ++dispatches;
        }
        // The order is judged by text positions in the printed stream. If the uniform program is
        // absent, find gives npos, the largest value, and the first comparison fails.
        Check(dispatches == 1 && k.text.find(": uniform program ") < k.text.find(": dispatch ") &&
                  k.text.find(": constant load ") > k.text.find(": dispatch ") &&
                  k.text.find(": closing program ") > k.text.find(": constant load "),
              "the kernel's is the one dispatch: its uniform program before it, the runtime's constant load and "
              "closing program after it are named");
    }
    // Without this, a trace holding no compute kick would skip every check in the loop and look
    // like success.
    Check(compute >= 1, "%zu kick(s) since the write, %zu of them compute kick(s)", kicks.size(), compute);
    // An event stays null when its enqueue failed, and only real ones are released.
    for (cl_event e : {write, run, read})
        if (e) clReleaseEvent(e);
    Check(clReleaseMemObject(in) == CL_SUCCESS && clReleaseMemObject(out) == CL_SUCCESS &&
              clReleaseKernel(kernel) == CL_SUCCESS,
          "the buffers and the kernel are released");
}

// A 2D image written and read back.
void ImageRoundTrip(cl_context context, cl_command_queue queue) {
    demo::Section("An image round trip");
    // Four channels of 8 bits make 4 bytes a texel, the factor used to size the arrays below.
    const cl_image_format format{CL_RGBA, CL_UNORM_INT8};
    // Zeroing matters: the pitches and the fields a 2D image does not use must be 0 when no host
    // pointer is given.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = kImageSide;
    desc.image_height = kImageSide;
    cl_int err = CL_SUCCESS;
    cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &err);
    if (!Check(err == CL_SUCCESS, "clCreateImage: %zu x %zu, CL_RGBA / CL_UNORM_INT8", kImageSide, kImageSide))
        return;
    std::vector<unsigned char> texels(kImageSide * kImageSide * 4), back(texels.size(), 0);
    // A row is 16 * 4 = 64 bytes, so i >> 6 is the row number. i * 7 alone repeats every 256
    // bytes, or four rows; the added row makes them differ. Byte 0 is 0, while byte 256 is 1792 +
    // 4, which becomes 4 in a byte, so swapped rows would show.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<unsigned char>(i * 7 + (i >> 6));
    // A 2D image takes 0 as its third origin and 1 as its third region value.
    const size_t origin[3] = {0, 0, 0}, region[3] = {kImageSide, kImageSide, 1};
    cl_event write = nullptr, read = nullptr;
    // Pitches of 0 mean tightly packed rows, which matches the arrays. The read blocks and waits
    // for the write, so texels is no longer needed by the queue once it returns.
    Check(clEnqueueWriteImage(queue, image, CL_FALSE, origin, region, 0, 0, texels.data(), 0, nullptr, &write) ==
                  CL_SUCCESS &&
              clEnqueueReadImage(queue, image, CL_TRUE, origin, region, 0, 0, back.data(), 1, &write, &read) ==
                  CL_SUCCESS,
          "clEnqueueWriteImage, then clEnqueueReadImage after it");
    Check(back == texels, "the %zu bytes read back are the bytes written", back.size());
    ShowProfile("the write", write);
    ShowProfile("the read", read);
    clReleaseEvent(write);
    clReleaseEvent(read);
    Check(clReleaseMemObject(image) == CL_SUCCESS, "the image is released");
}

// The runtime loads its compiler module by the name "libclcompiler.so", as on the device, where it
// is on the library path. The dynamic linker reads LD_LIBRARY_PATH when a program starts: without
// the build's module directory on it, the demo starts itself again with it there.
void PutCompilerOnLibraryPath(char** argv) {
    const char* now = std::getenv("LD_LIBRARY_PATH");
    const std::string path = now ? now : "";
    // Colons around both sides make this match whole entries only: "/a/b" is not found in "/a/bc".
    // It also ends the restart, because the new process finds the directory here and returns.
    if ((":" + path + ":").find(std::string(":") + CLDEMO_COMPILER_DIR + ":") != std::string::npos) return;
    // An empty old value is left out rather than joined with a colon, since the dynamic linker
    // takes an empty entry as the current directory.
    const std::string wanted = path.empty() ? CLDEMO_COMPILER_DIR : std::string(CLDEMO_COMPILER_DIR) + ":" + path;
    setenv("LD_LIBRARY_PATH", wanted.c_str(), 1);
    // On success this does not return: the same executable starts again with the same arguments
    // and the changed environment. The lines after it run only when that failed.
    execv("/proc/self/exe", argv);
    std::perror("cldemo: cannot start again with the compiler module on the library path");
    std::exit(1);
}

}  // namespace

int main(int, char** argv) {
    // Must come first, because the process may be replaced here and anything done or printed
    // earlier would happen twice.
    PutCompilerOnLibraryPath(argv);
    // The loader's vendor files and the module path of the build, unless the environment names others.
    setenv("OCL_ICD_VENDORS", CLDEMO_ICD_DIR, 0);
    // The final 0 keeps a value already in the environment, here and on the next line.
    setenv(HW_MODULE_PATH_ENV, CLDEMO_MODULE_DIR, 0);
    setenv("LMCSRV_DEBUG_STDERR", "0", 0);
    // Created before the first OpenCL call and kept to the end of main, so Launch can mark a place
    // in it and read the kicks made since.
    const demo::KickTrace trace("cldemo");
    demo::Heading("libclcompute", "the OpenCL runtime, through the OpenCL ICD loader");
    std::printf("  vendor files: %s\n", demo::Shown(std::getenv("OCL_ICD_VENDORS")).c_str());

    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (!ShowPlatform(&platform, &device)) return demo::Finish("libclcompute");
    cl_int err = CL_SUCCESS;
    // The property list is name and value pairs ended by a 0.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                                0};
    cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &err);
    if (!Check(err == CL_SUCCESS, "clCreateContext")) return demo::Finish("libclcompute");
    // Profiling is asked for here because ShowProfile reads the times of events from this queue.
    cl_command_queue queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
    if (Check(err == CL_SUCCESS, "clCreateCommandQueue with profiling")) {
        // A null program skips only the launch; the image round trip needs no program and runs
        // either way.
        if (cl_program program = BuildPrograms(context, device)) {
            Launch(context, queue, program, trace);
            Check(clReleaseProgram(program) == CL_SUCCESS, "the program is released");
        }
        ImageRoundTrip(context, queue);
        Check(clReleaseCommandQueue(queue) == CL_SUCCESS, "the queue is released");
    }
    // Released last, after the program and the queue that were created from it.
    Check(clReleaseContext(context) == CL_SUCCESS, "the context is released");
    return demo::Finish("libclcompute");
}
