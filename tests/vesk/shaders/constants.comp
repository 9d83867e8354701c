#version 450
// A compute shader reading a uniform block's vec4s and its push constants out of order and with
// gaps: the uniform block's c (tests move it by rewriting its Offset), then a, then b; the push
// constants' y, then x.
layout(local_size_x = 1) in;
layout(std140, set = 0, binding = 0) uniform Uniform {
    layout(offset = 48) vec4 a;
    layout(offset = 96) vec4 b;
    layout(offset = 160) vec4 c;
} u;
layout(push_constant) uniform Push {
    layout(offset = 16) vec4 x;
    layout(offset = 64) vec4 y;
} pc;
layout(std430, set = 0, binding = 1) buffer Out {
    vec4 o[5];
} s;
void main() {
    s.o[0] = u.c;
    s.o[1] = u.a;
    s.o[2] = u.b;
    s.o[3] = pc.y;
    s.o[4] = pc.x;
}
