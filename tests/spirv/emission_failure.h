// Makes the GPU target's shader emissions fail on demand. The test program links with --wrap for
// the target's kernel builder (tests/spirv/CMakeLists.txt), so the emission pass reaches the
// wrapper in emission_failure.cpp first, which either fails or runs the target's own builder.
#ifndef TESTS_SPIRV_EMISSION_FAILURE_H
#define TESTS_SPIRV_EMISSION_FAILURE_H

/* The Nth shader emission from now (1 = the next) makes no kernel. 0 disarms. */
void VSCTestFailEmission(unsigned uNth);

#endif
