/*
 * Test controls of the GPU target stand-in; never included by a deliverable.
 */
#ifndef VLT_TARGET_TEST_H
#define VLT_TARGET_TEST_H

/* The Nth shader emission from now (1 = the next) makes no kernel. 0 disarms. */
void VSCTestFailEmission(unsigned uNth);

#endif
