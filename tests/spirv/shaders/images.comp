#version 450
#extension GL_EXT_shader_atomic_float : require
// Storage images of every dimensionality, texel buffers, image atomics, shared-memory and buffer
// atomics, and barriers of every scope.
layout(local_size_x = 16, local_size_y = 4, local_size_z = 2) in;
layout(set = 0, binding = 0, rgba32f) uniform image1D i1;
layout(set = 0, binding = 1, rgba16f) uniform image2D i2;
layout(set = 0, binding = 2, r32f) uniform image3D i3;
layout(set = 0, binding = 3, rgba8) uniform imageCube ic;
layout(set = 0, binding = 4, rg32f) uniform image2DArray i2a;
layout(set = 0, binding = 5, rgba8_snorm) uniform readonly image2DMS ims; // queried only
layout(set = 0, binding = 6, r32ui) uniform uimageBuffer ub;
layout(set = 0, binding = 7, r32i) uniform iimage2D ii2;
layout(set = 1, binding = 0, std430) buffer Counters {
    uint hits;
    int low;
    int high;
    uint bits;
    float swapped;
} counters;
shared uint tile[64];
shared int flag;
void main() {
    ivec3 id = ivec3(gl_GlobalInvocationID);
    vec4 a = imageLoad(i1, id.x) + imageLoad(i2, id.xy) + imageLoad(i3, id) + imageLoad(ic, id);
    a += imageLoad(i2a, id);
    imageStore(i2, id.xy, a);
    imageStore(i3, id, a);
    imageStore(ic, id, a);
    uint texel = imageLoad(ub, id.x).x;
    imageStore(ub, id.x + 1, uvec4(texel + 1u));
    imageAtomicAdd(ub, id.x, 2u);
    imageAtomicMax(ii2, id.xy, int(texel));
    imageAtomicCompSwap(ii2, id.xy, 0, 1);
    tile[gl_LocalInvocationIndex] = texel;
    atomicAdd(tile[0], 1u);
    atomicExchange(flag, 3);
    memoryBarrierShared();
    barrier();
    atomicAdd(counters.hits, tile[gl_LocalInvocationIndex ^ 1u]);
    atomicMin(counters.low, int(a.x));
    atomicMax(counters.high, int(a.y));
    atomicAnd(counters.bits, 0xF0u);
    atomicOr(counters.bits, 1u);
    atomicXor(counters.bits, 2u);
    atomicCompSwap(counters.bits, 4u, 5u);
    atomicExchange(counters.swapped, a.z);
    memoryBarrier();
    memoryBarrierBuffer();
    memoryBarrierImage();
    groupMemoryBarrier();
    ivec2 s = imageSize(i2) + imageSize(i2a).xy + imageSize(ims) + ivec2(imageSize(ub), imageSamples(ims));
    imageStore(i2a, ivec3(s, 0), vec4(s, 0, 1));
}
