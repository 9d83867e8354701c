#version 450
// Vectors and composites in registers and private memory: swizzles, constructors, extracts and
// inserts, lanes and array elements chosen at run time, local structs and matrices, selection,
// comparisons and the fragment builtins.
layout(location = 0) in vec4 inColour;
layout(location = 1) flat in ivec2 inIndex;
layout(location = 2) noperspective in vec2 inUv;
layout(location = 3) in Extra {
    vec3 tangent;
    float weights[2];
} extra;
layout(location = 0) out vec4 outColour;
layout(location = 1) out ivec4 outMask;
struct Sample {
    vec3 colour;
    float weight;
    int tags[3];
};
vec4 palette[4] = vec4[](vec4(1.0), vec4(0.5), vec4(0.25), vec4(0.0));
void main() {
    vec4 c = inColour.wzyx;
    c.xz = inUv.yx;
    vec3 v = vec3(inUv, c.w);
    int i = inIndex.x & 3;
    c[i] = v[inIndex.y & 1];
    float picked = c[inIndex.y & 3];
    Sample s;
    s.colour = v * 2.0;
    s.weight = picked;
    s.tags = int[](i, inIndex.y, 7);
    s.tags[i % 3] = 9;
    mat2 m = mat2(inUv, c.xy);
    m[1] = -m[0];
    mat2 n = -m;
    vec2 diag = vec2(m[0][0], n[1][1]);
    bvec4 cmp = bvec4(c.x < c.y, c.y >= picked, inIndex.x != inIndex.y, !(c.z == c.w));
    bool any2 = cmp.x || (cmp.y && !cmp.z);
    float d = dot(v, s.colour) + dot(diag, inUv) + extra.weights[i & 1] - extra.tangent.y;
    vec4 chosen = any2 ? palette[i] : c;
    chosen.xy = mix(chosen.xy, diag, bvec2(cmp.w, gl_FrontFacing));
    if (gl_FragCoord.x > 10.0)
        chosen *= 0.5;
    outColour = chosen * d + vec4(s.colour, s.weight) * float(s.tags[2]);
    outMask = ivec4(cmp) * ivec4(-1, 2, s.tags[0], s.tags[1]) + ivec4(uvec4(cmp)) + ivec4(ivec2(gl_FragCoord.xy), 0, 0);
}
