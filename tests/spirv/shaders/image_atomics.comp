#version 450
// Image atomics: texel pointers into r32ui and r32i storage images.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, r32ui) uniform coherent uimage2D histogram;
layout(set = 0, binding = 1, r32i) uniform coherent iimage2D extremes;
layout(set = 0, binding = 2, rgba8) uniform readonly image2D source;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec4 c = imageLoad(source, p);
    ivec2 bin = ivec2(c.rg * 15.0);
    imageAtomicAdd(histogram, bin, 1u);
    uint old = imageAtomicExchange(histogram, ivec2(15, 15), uint(p.x));
    imageAtomicCompSwap(histogram, ivec2(14, 15), old, uint(p.y));
    imageAtomicMin(extremes, ivec2(0, 0), int(c.b * 255.0));
    imageAtomicMax(extremes, ivec2(1, 0), int(c.b * 255.0));
    imageAtomicOr(histogram, ivec2(0, 15), 1u << uint(p.x & 31));
}
