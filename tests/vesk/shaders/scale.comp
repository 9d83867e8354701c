#version 450
// A compute shader with one storage buffer and a push constant, for pipeline creation tests.
layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;
layout(set = 0, binding = 0) buffer Data { uint values[32]; } data;
layout(push_constant) uniform Push { uint scale; } push;
void main() {
    data.values[gl_LocalInvocationIndex] = gl_LocalInvocationIndex * push.scale;
}
