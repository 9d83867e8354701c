// Writes real device program binaries for the reader's fuzz target: each source is built by the
// compiler module (loaded from the path given), its kernels finalised, and the binary written.
//   cl_binary_seeds MODULE_PATH OUTPUT_DIR
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clcompiler.h"

namespace {

// Each source with its build options: arguments with and without their texts, a hint carried as
// entries, static local memory and scratch in the shader items.
const struct
{
	const char* source;
	const char* options;
} kSources[] = {
	{"__kernel void empty() {}", ""},
	{"__kernel __attribute__((reqd_work_group_size(4, 2, 1))) void scale(__global float4* p, float s)"
	 " { p[get_global_id(0)] *= s; printf(\"%f\\n\", s); }\n"
	 "__kernel void pick(read_only image2d_t img, sampler_t smp, __local int* l, __constant int* c,"
	 " volatile __global int* out) { out[0] = l[0] + c[0]; }",
	 "-cl-kernel-arg-info"},
	{"typedef struct { int a; char b; } T;\n"
	 "__kernel void byval(T t, uchar16 v, __global const int* restrict in, write_only image3d_t o)"
	 " { printf(\"%d %d\\n\", t.a, in[0]); }",
	 ""},
	{"__kernel __attribute__((work_group_size_hint(16, 2, 1))) void shaped(__global float* p, int i)"
	 " { __local float tmp[64]; float row[8]; for (int k = 0; k < 8; k++) row[k] = p[k];"
	 " tmp[get_local_id(0)] = row[i & 7]; barrier(CLK_LOCAL_MEM_FENCE); p[0] = tmp[i & 63]; }",
	 "-cl-kernel-arg-info"},
	{"int helper(int x) { return x; }", ""},
};

// Looks a symbol up and casts it to the function type the caller names. A missing symbol comes
// back as null, so every result has to be checked before it is called.
template <typename Fn>
Fn Entry(void* module, const char* name)
{
	return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		fprintf(stderr, "usage: %s MODULE_PATH OUTPUT_DIR\n", argv[0]);
		return 2;
	}
	// RTLD_NOW resolves the module's undefined functions at load, so an incomplete module fails
	// here with a dlerror text rather than in the middle of a build.
	void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (module == nullptr)
	{
		fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	auto init = Entry<PFN_OCLInitCompiler>(module, "OCLInitCompiler");
	auto build = Entry<PFN_OCLBuildProgram>(module, "OCLBuildProgram");
	auto finalise = Entry<PFN_OCLFinaliseKernel>(module, "OCLFinaliseKernel");
	auto serialise = Entry<PFN_OCLCreateVSCBinary>(module, "OCLCreateVSCBinary");
	auto release = Entry<PFN_OCLFreeCompiledProgram>(module, "OCLFreeCompiledProgram");
	// The order matters: init is called last, after the short circuit has established that all
	// five pointers are set.
	if (init == nullptr || build == nullptr || finalise == nullptr || serialise == nullptr || release == nullptr ||
	    !init())
	{
		fprintf(stderr, "the compiler module is not usable\n");
		return 1;
	}
	int written = 0;
	for (const auto& seed : kSources)
	{
		const void* inputs[1] = {seed.source};
		OCLCompilerArgs args{};
		args.ppvInputs = inputs;
		// The length leaves out the terminator.
		args.ui32InputSize = uint32_t(strlen(seed.source));
		args.pszOptions = seed.options;
		args.psResult = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
		OCLCompiledProgram* program = build(&args);
		if (program == nullptr || program->i32ResultCode != OCL_COMPILE_OK)
		{
			fprintf(stderr, "seed %d did not build: %s\n", written, program && program->pszLog ? program->pszLog : "");
			return 1;
		}
		// Kernels are finalised before serialising so that their hardware code exists when the
		// binary is written. The last source has no kernel, so it gives a binary without kernel
		// records.
		for (uint32_t i = 0; i < program->ui32NumKernels; i++)
		{
			finalise(&args, program, i);
		}
		uint32_t size = 0;
		uint8_t* binary = serialise(program, &size);
		// The counter advances here, after the build message has used it, so the five sources
		// become seed0.bin to seed4.bin.
		const std::string path = std::string(argv[2]) + "/seed" + std::to_string(written++) + ".bin";
		FILE* file = fopen(path.c_str(), "wb");
		// The null checks come before fwrite, and a short write counts as a failure just like a
		// file that did not open.
		if (binary == nullptr || file == nullptr || fwrite(binary, 1, size, file) != size)
		{
			fprintf(stderr, "could not write %s\n", path.c_str());
			return 1;
		}
		fclose(file);
		// The serialised bytes are a separate allocation from the program, so each is given back
		// on its own. Both go before dlclose, because release is code inside the module.
		free(binary);
		release(program);
	}
	dlclose(module);
	return 0;
}
