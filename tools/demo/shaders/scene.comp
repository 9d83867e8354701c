#version 450
// The demo's compute shader: each invocation writes its index times a push-constant factor into a
// storage buffer of 16 x 8 values (2 x 2 work-groups of 8 x 4).
layout(local_size_x = 8, local_size_y = 4) in;
layout(set = 0, binding = 1) buffer Values { uint values[128]; } data;
layout(push_constant) uniform Push { uint factor; } push;
void main() {
    uint i = gl_GlobalInvocationID.y * 16u + gl_GlobalInvocationID.x;
    data.values[i] = i * push.factor;
}
