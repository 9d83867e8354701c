#version 450
#extension GL_EXT_shader_16bit_storage : require
// 16-bit storage without 16-bit arithmetic: halves and shorts are only loaded, stored and
// converted.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Halves { f16vec2 pair; float16_t h[]; } halves;
layout(set = 0, binding = 1, std430) buffer Shorts { int16_t s[]; } shorts;
layout(set = 0, binding = 2, std430) buffer Floats { float f[]; } floats;
void main() {
    uint i = gl_GlobalInvocationID.x;
    floats.f[i] = float(halves.h[i]) * 2.0 + vec2(halves.pair).y + float(int(shorts.s[i]));
    halves.h[i + 1u] = float16_t(floats.f[i]);
    shorts.s[i + 1u] = int16_t(int(floats.f[i]));
}
