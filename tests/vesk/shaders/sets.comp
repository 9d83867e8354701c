#version 450
// A compute shader reading a storage block of each of the eight sets a pipeline layout holds
// (binding 0 of each), writing their sum to the first.
layout(local_size_x = 1) in;
#define BLOCK(n) layout(std430, set = n, binding = 0) buffer S##n { vec4 v; } s##n
BLOCK(0); BLOCK(1); BLOCK(2); BLOCK(3); BLOCK(4); BLOCK(5); BLOCK(6); BLOCK(7);
void main() {
    s0.v = s1.v + s2.v + s3.v + s4.v + s5.v + s6.v + s7.v;
}
