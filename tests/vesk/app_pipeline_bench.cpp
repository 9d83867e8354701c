// Pipelines shaped like applications', ours beside Mesa's lavapipe, each created first in a
// process and warm. From the GLSL in bench_shaders (compiled at build time): a metallic-roughness
// fragment shader with five material textures and an irradiance cube behind a vertex shader with
// a tangent frame ("pbr"), the lighting pass of a deferred renderer over a multisampled G-buffer,
// each image resolved by a helper function, behind a full-screen triangle ("deferred"), a
// particle update over a storage buffer ("particles", compute), and linear-blend skinning from a
// uniform array of 64 joint matrices with a textured fragment shader ("skinned"); first in a
// process also the small compute shader and vertex/fragment pair of the other pipeline
// benchmarks ("dispatch", "draw"), whose warm creation pipeline_bench.cpp times.
//
// "first": each iteration runs this program again twice, once with our manifest alone and once
// with lavapipe's alone (VK_ICD_FILENAMES), and each of those processes creates the instance, the
// device and the shape's modules, layouts and render pass, then times its one pipeline creation
// and prints it. Counters: microseconds of that creation for each driver and their ratio
// (ours / lavapipe), and the same from the start of vkCreateInstance to the pipeline's end
// ("total": loading the driver, the instance and device, the objects and the pipeline), as
// medians over the iterations.
// "warm": one process with both drivers through the loader, each shape created once by each
// before the measurement, then one creation by each per iteration, each timed alone.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench_pipelines.h"
#include "bench_shaders/deferred.frag.h"
#include "bench_shaders/fullscreen.vert.h"
#include "bench_shaders/particles.comp.h"
#include "bench_shaders/pbr.frag.h"
#include "bench_shaders/pbr.vert.h"
#include "bench_shaders/skinned.frag.h"
#include "bench_shaders/skinned.vert.h"
#include "lavapipe_world.h"
#include "vsc_test.h"

extern char** environ;

namespace {

struct Code {
    const uint32_t* words;
    size_t bytes;
};

struct SetBinding {
    uint32_t set, binding;
    VkDescriptorType type;
    VkShaderStageFlags stages;
};

constexpr uint32_t kMaxSets = 2, kMaxBindings = 8, kMaxAttributes = 5;

// What a shape's pipeline is made of. A shape without a vertex stage is a compute pipeline.
struct Shape {
    const char* name;
    Code vert, frag, comp;
    SetBinding bindings[kMaxBindings];
    uint32_t bindingCount;
    uint32_t pushBytes;  // vertex push constants
    uint32_t stride;     // one vertex buffer
    VkVertexInputAttributeDescription attributes[kMaxAttributes];
    uint32_t attributeCount;
    bool depth;  // a D32 depth attachment, tested and written, and back faces culled
};

constexpr VkShaderStageFlags kVF = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kF = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kV = VK_SHADER_STAGE_VERTEX_BIT;
constexpr VkShaderStageFlags kC = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkDescriptorType kUBO = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
constexpr VkDescriptorType kSSBO = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
constexpr VkDescriptorType kTex = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;

// Each row: name; vertex, fragment and compute code; bindings and their count; vertex push-constant
// bytes; vertex stride; attributes and their count; depth.
const Shape kShapes[] = {
    {"dispatch", {}, {}, {kDispatchComp, sizeof(kDispatchComp)}, {{0, 0, kUBO, kC}}, 1, 0, 0, {}, 0, false},
    {"draw",
     {kDrawVert, sizeof(kDrawVert)},
     {kDrawFrag, sizeof(kDrawFrag)},
     {},
     {{0, 0, kUBO, kVF}},
     1,
     16,
     16,
     {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}},
     1,
     false},
    {"pbr",
     {kPbrVert, sizeof(kPbrVert)},
     {kPbrFrag, sizeof(kPbrFrag)},
     {},
     {{0, 0, kUBO, kVF},
      {0, 1, kUBO, kF},
      {1, 0, kTex, kF},
      {1, 1, kTex, kF},
      {1, 2, kTex, kF},
      {1, 3, kTex, kF},
      {1, 4, kTex, kF},
      {1, 5, kTex, kF}},
     8,
     0,
     48,
     {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24},
      {3, 0, VK_FORMAT_R32G32_SFLOAT, 40}},
     4,
     true},
    {"deferred",
     {kFullscreenVert, sizeof(kFullscreenVert)},
     {kDeferredFrag, sizeof(kDeferredFrag)},
     {},
     {{0, 0, kTex, kF}, {0, 1, kTex, kF}, {0, 2, kTex, kF}, {0, 3, kUBO, kF}},
     4,
     0,
     0,
     {},
     0,
     false},
    {"particles", {}, {}, {kParticlesComp, sizeof(kParticlesComp)}, {{0, 0, kSSBO, kC}, {0, 1, kUBO, kC}}, 2, 0, 0,
     {}, 0, false},
    {"skinned",
     {kSkinnedVert, sizeof(kSkinnedVert)},
     {kSkinnedFrag, sizeof(kSkinnedFrag)},
     {},
     {{0, 0, kUBO, kV}, {0, 1, kUBO, kV}, {0, 2, kTex, kF}},
     3,
     64,
     64,
     {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
      {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
      {3, 0, VK_FORMAT_R32G32B32A32_UINT, 32},
      {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48}},
     5,
     true},
};

const Shape* FindShape(const char* name) {
    for (const Shape& shape : kShapes)
        if (std::strcmp(shape.name, name) == 0) return &shape;
    return nullptr;
}

// One driver's objects for one shape: its modules, set layouts, pipeline layout and (for graphics)
// render pass.
struct ShapeObjects {
    const Shape* shape = nullptr;
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE, comp = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayouts[kMaxSets] = {};
    uint32_t setCount = 0;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;

    bool Create(VkDevice device, const Shape& s) {
        shape = &s;
        for (uint32_t i = 0; i < s.bindingCount; ++i)
            if (s.bindings[i].set + 1 > setCount) setCount = s.bindings[i].set + 1;
        for (uint32_t set = 0; set < setCount; ++set) {
            VkDescriptorSetLayoutBinding bindings[kMaxBindings];
            uint32_t count = 0;
            for (uint32_t i = 0; i < s.bindingCount; ++i) {
                const SetBinding& b = s.bindings[i];
                if (b.set == set) bindings[count++] = {b.binding, b.type, 1, b.stages, nullptr};
            }
            VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, count,
                                                 bindings};
            if (vkCreateDescriptorSetLayout(device, &info, nullptr, &setLayouts[set]) != VK_SUCCESS) return false;
        }
        const VkPushConstantRange push{kV, 0, s.pushBytes};
        VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, setCount,
                                         setLayouts, s.pushBytes ? 1u : 0u, &push};
        if (vkCreatePipelineLayout(device, &linfo, nullptr, &layout) != VK_SUCCESS) return false;
        if (s.comp.words) return (comp = BenchShaders::Module(device, s.comp.words, s.comp.bytes)) != VK_NULL_HANDLE;
        vert = BenchShaders::Module(device, s.vert.words, s.vert.bytes);
        frag = BenchShaders::Module(device, s.frag.words, s.frag.bytes);
        return vert && frag && CreatePass(device);
    }
    // One R8G8B8A8 colour attachment, and a D32 depth attachment when the shape tests depth.
    bool CreatePass(VkDevice device) {
        const VkAttachmentDescription attachments[2] = {
            {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
             VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
             VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL},
            {0, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
             VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
             VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}};
        const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_GENERAL};
        const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        const VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &colour, nullptr,
                                       shape->depth ? &depth : nullptr, 0, nullptr};
        const VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0,
                                          shape->depth ? 2u : 1u, attachments, 1, &sub, 0, nullptr};
        return vkCreateRenderPass(device, &info, nullptr, &pass) == VK_SUCCESS;
    }
    void Destroy(VkDevice device) {
        vkDestroyRenderPass(device, pass, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        for (uint32_t set = 0; set < setCount; ++set) vkDestroyDescriptorSetLayout(device, setLayouts[set], nullptr);
        for (VkShaderModule m : {vert, frag, comp}) vkDestroyShaderModule(device, m, nullptr);
        *this = ShapeObjects();
    }

    VkResult CreatePipeline(VkDevice device, VkPipeline* pipeline) const {
        if (comp) return CreateComputePipeline(device, comp, layout, pipeline);
        const VkVertexInputBindingDescription vb{0, shape->stride, VK_VERTEX_INPUT_RATE_VERTEX};
        const uint32_t buffers = shape->attributeCount ? 1 : 0;
        const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
                                                      nullptr, 0, buffers, &vb, shape->attributeCount,
                                                      shape->attributes};
        return CreateVertexFragmentPipeline(device, vert, frag, vi, shape->depth, layout, pass,
                                            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, pipeline);
    }
};

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// First in a process

const char kChildFlag[] = "--first-pipeline";

// The process this program becomes when run as "--first-pipeline ours|lavapipe SHAPE": one driver,
// one device, the shape's objects, one pipeline. Prints "PIPELINE_US TOTAL_US"; exit status 1 when
// anything failed.
int RunFirstPipeline(const char* driver, const char* shapeName) {
    const Shape* shape = FindShape(shapeName);
    const bool ours = std::strcmp(driver, "ours") == 0;
    if (!shape || (!ours && std::strcmp(driver, "lavapipe") != 0)) return 1;
    const char* manifest = ours ? VESK_ICD_MANIFEST : LVP_ICD_MANIFEST;
    setenv("VK_ICD_FILENAMES", manifest, 1);
    setenv("VK_DRIVER_FILES", manifest, 1);
    setenv("ANDROID_LOG_STDERR", "0", 1);
    setenv("LMCSRV_DEBUG_STDERR", "0", 1);

    const auto start = std::chrono::steady_clock::now();
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    uint32_t count = 1;
    vkEnumeratePhysicalDevices(instance, &count, &gpu);
    DriverBase base;
    ShapeObjects objects;
    VkPipeline pipeline = VK_NULL_HANDLE;
    double us = -1, total = -1;
    if (count == 1 && base.OpenDevice(gpu) && objects.Create(base.device, *shape)) {
        const auto pipelineStart = std::chrono::steady_clock::now();
        if (objects.CreatePipeline(base.device, &pipeline) == VK_SUCCESS) {
            us = MicrosecondsSince(pipelineStart);
            total = MicrosecondsSince(start);
        }
    }
    if (pipeline) vkDestroyPipeline(base.device, pipeline, nullptr);
    if (base.device) {
        objects.Destroy(base.device);
        base.CloseDevice();
    }
    vkDestroyInstance(instance, nullptr);
    if (us < 0) return 1;
    std::printf("%.3f %.3f\n", us, total);
    return 0;
}

std::string g_self;  // this program's path, for the child processes

struct FirstTimes {
    double us = -1, total = -1;
};

// Runs this program as a child process for one driver and shape and reads its two figures; negative
// ones when the child failed.
FirstTimes RunChild(const char* driver, const char* shape) {
    FirstTimes times;
    int fds[2];
    if (pipe(fds) != 0) return times;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(g_self.c_str()), const_cast<char*>(kChildFlag), const_cast<char*>(driver),
                    const_cast<char*>(shape), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return times;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return times;
    if (std::sscanf(out.c_str(), "%lf %lf", &times.us, &times.total) != 2) times = FirstTimes();
    return times;
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Counters (the machine's noise lands in single runs, so medians): each driver's median time of
// the pipeline creation and from vkCreateInstance on, the median of the pairs' ratios (ours /
// lavapipe) of each, and the ratio of the pipeline creations' sums.
void BM_FirstInProcess(benchmark::State& state, const char* shape) {
    std::vector<double> ours, lvp, oursTotal, lvpTotal, ratios, totalRatios;
    for (auto _ : state) {
        const FirstTimes o = RunChild("ours", shape);
        const FirstTimes l = RunChild("lavapipe", shape);
        if (o.us < 0 || l.us < 0) {
            state.SkipWithError("a child process failed (both manifests and the shape's pipeline are needed)");
            return;
        }
        ours.push_back(o.us);
        lvp.push_back(l.us);
        oursTotal.push_back(o.total);
        lvpTotal.push_back(l.total);
        ratios.push_back(o.us / l.us);
        totalRatios.push_back(o.total / l.total);
    }
    state.counters["ours_us"] = Median(ours);
    state.counters["lavapipe_us"] = Median(lvp);
    state.counters["ratio"] = Median(ratios);
    state.counters["sum_ratio"] = std::accumulate(ours.begin(), ours.end(), 0.0) /
                                  std::accumulate(lvp.begin(), lvp.end(), 0.0);
    state.counters["ours_total_us"] = Median(oursTotal);
    state.counters["lavapipe_total_us"] = Median(lvpTotal);
    state.counters["total_ratio"] = Median(totalRatios);
}

// ---------------------------------------------------------------------------------------------
// Warm

struct Driver : DriverBase {
    ShapeObjects shapes[sizeof(kShapes) / sizeof(kShapes[0])];

    bool Open(VkPhysicalDevice gpu) {
        if (!OpenDevice(gpu)) return false;
        for (size_t i = 0; i < sizeof(kShapes) / sizeof(kShapes[0]); ++i)
            if (!shapes[i].Create(device, kShapes[i])) return false;
        return true;
    }
    void Close() {
        if (!device) return;
        for (ShapeObjects& s : shapes) s.Destroy(device);
        CloseDevice();
    }
};

// Microseconds of one creation, or a negative value when it failed; the pipeline is destroyed after
// the time is taken, and the shader back-end stand-in's record of compiled programs is emptied
// first, so that it does not grow through the run.
double TimeCreation(const Driver& d, size_t shape) {
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const auto start = std::chrono::steady_clock::now();
    const VkResult result = d.shapes[shape].CreatePipeline(d.device, &pipeline);
    const double us = MicrosecondsSince(start);
    vkDestroyPipeline(d.device, pipeline, nullptr);
    return result == VK_SUCCESS ? us : -1.0;
}

void BM_Warm(benchmark::State& state, const char* name) {
    LavapipeWorld<Driver>& w = TheLavapipeWorld<Driver>();
    if (!w.ok) {
        state.SkipWithError("both drivers are needed (our manifest and lavapipe's)");
        return;
    }
    const size_t shape = static_cast<size_t>(FindShape(name) - kShapes);
    if (TimeCreation(w.ours, shape) < 0 || TimeCreation(w.lavapipe, shape) < 0) {
        state.SkipWithError("a pipeline creation failed");
        return;
    }
    double ours = 0, lvp = 0;
    uint64_t count = 0;
    for (auto _ : state) {
        const double o = TimeCreation(w.ours, shape);
        const double l = TimeCreation(w.lavapipe, shape);
        if (o < 0 || l < 0) {
            state.SkipWithError("a pipeline creation failed");
            return;
        }
        ours += o;
        lvp += l;
        ++count;
    }
    state.counters["ours_us"] = ours / count;
    state.counters["lavapipe_us"] = lvp / count;
    state.counters["ratio"] = ours / lvp;
}

// Each iteration is two whole processes: at least 2 s of them, by the clock, per shape.
void FirstInProcessRuns(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK_CAPTURE(BM_FirstInProcess, dispatch, "dispatch")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_FirstInProcess, draw, "draw")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_FirstInProcess, pbr, "pbr")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_FirstInProcess, deferred, "deferred")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_FirstInProcess, particles, "particles")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_FirstInProcess, skinned, "skinned")->Apply(FirstInProcessRuns);
BENCHMARK_CAPTURE(BM_Warm, pbr, "pbr")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Warm, deferred, "deferred")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Warm, particles, "particles")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Warm, skinned, "skinned")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) return RunFirstPipeline(argv[2], argv[3]);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
