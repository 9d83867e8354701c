#version 450
layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;
layout(constant_id = 0) const int SCALE = 3;
layout(constant_id = 1) const bool USE_BIAS = true;
layout(constant_id = 2) const float BIAS = 0.5;
const int DOUBLED = SCALE * 2;
layout(set = 0, binding = 0, rgba8) uniform readonly image2D src;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) buffer Histogram {
    uint total;
    uint bins[];
} histogram;
shared uint localBins[DOUBLED];
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec4 v = imageLoad(src, p) * float(SCALE);
    if (USE_BIAS)
        v += BIAS;
    uint bin = uint(v.r * 7.0) % uint(DOUBLED);
    switch (gl_LocalInvocationIndex % 3u) {
    case 0u: localBins[bin] = 1u; break;
    case 1u: localBins[bin] = 2u; break;
    default: localBins[bin] = 0u; break;
    }
    barrier();
    atomicAdd(histogram.bins[bin], localBins[bin]);
    atomicAdd(histogram.total, 1u);
    imageStore(dst, p, v);
}
