#version 450
// Storage and shared memory: std430 blocks with runtime arrays and their length, row-major and
// column-major matrices written whole, by column and by element, bools stored as words, shared
// arrays of structs; the compute builtins; every conversion and the extended integer
// operations; loops, switches and integer arithmetic.
#extension GL_ARB_gpu_shader_fp64 : enable
#extension GL_ARB_gpu_shader_int64 : enable
layout(local_size_x = 8, local_size_y = 2, local_size_z = 1) in;
struct Item {
    vec4 value;
    uint key;
    bool live;
};
layout(set = 0, binding = 0, std430) buffer Items {
    layout(row_major) mat3 rows;
    mat3 columns;
    layout(row_major) mat2x3 wide;
    uvec2 carry;
    ivec2 product;
    double scale;
    bvec2 seen;
    Item items[];
} data;
layout(set = 0, binding = 1, std140) uniform Params {
    uint count;
    int bias;
    float step;
} params;
struct Slot {
    uint key;
    float weight;
};
shared Slot slots[16];
shared uint counter;
void main() {
    uint id = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 8u;
    uint local = gl_LocalInvocationIndex;
    slots[local].key = gl_WorkGroupID.x ^ local;
    slots[local].weight = float(local) * params.step;
    uint n = uint(data.items.length());
    float sum = 0.0;
    for (uint i = 0u; i < n && i < params.count; ++i) {
        if (!data.items[i].live)
            continue;
        sum += data.items[i].value.x / float(data.items[i].key + 1u);
        if (sum > 100.0)
            break;
    }
    int s = int(sum) + params.bias;
    switch (s % 4) {
    case 0: s = s << 2; break;
    case 1: s = s >> 1; break;
    case -1: s = -s; break;
    default: s = ~s; break;
    }
    uint u = uint(s) / 3u + uint(s) % 5u;
    int q = s / 3 - (s & 7) | (s ^ 9);
    uvec2 c;
    data.carry.x = uaddCarry(u, 0xFFFFFFF0u, c.x);
    data.carry.y = usubBorrow(u, 7u, c.y);
    uint hi, lo;
    umulExtended(u, 0x10001u, hi, lo);
    int shi, slo;
    imulExtended(q, -3, shi, slo);
    data.product = ivec2(shi, slo) + ivec2(c);
    uint64_t wide = uint64_t(u) * 3ul + uint64_t(id);
    int64_t signedWide = int64_t(q) - int64_t(wide >> 3);
    data.product.x += int(signedWide) + int(uint(wide));
    double d = double(sum) * data.scale / (double(signedWide) - 3.0lf);
    float narrowed = float(d);
    data.scale = d / double(float(hi) - float(lo) + narrowed);
    mat3 m = data.columns;
    data.rows = m;
    data.rows[1] = vec3(sum, float(q), float(u));
    data.rows[2][0] = 4.0;
    data.columns[0].z = float(data.wide[1][2]);
    data.wide = mat2x3(vec3(1.0), vec3(sum));
    data.seen = bvec2(sum > 1.0, s < 0);
    data.items[id].live = data.seen.x != data.seen.y;
    data.items[id].value.y = float(int(data.items[id].value.x));
    counter = slots[(local + 1u) % 16u].key + uint(slots[local].weight);
    data.items[id].key = counter;
}
