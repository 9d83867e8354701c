// A compiler module that exports the five entry points the device query probes for; the bodies
// are never called by the probe.
extern "C" {
__attribute__((visibility("default"))) int OCLInitCompiler() { return 0; }
__attribute__((visibility("default"))) int OCLCompileProgram() { return 0; }
__attribute__((visibility("default"))) int OCLCreateVSCBinary() { return 0; }
__attribute__((visibility("default"))) int OCLFreeCompiledProgram() { return 0; }
__attribute__((visibility("default"))) int OCLShutDownCompiler() { return 0; }
}
