#version 450
// The whole GLSL.std.450 instruction set, the derivative, matrix and relational builtins, the
// bit-field operations and discard.
layout(location = 0) in vec4 v;
layout(location = 1) centroid in vec2 w;
layout(location = 2) flat in ivec4 iv;
layout(location = 3) flat in uvec4 uv;
layout(location = 0) out vec4 colour;
layout(location = 1) out ivec4 ints;
layout(location = 2) out uvec4 words;
layout(set = 0, binding = 0) uniform Params {
    mat3 m3;
    mat2 m2;
    mat4 m4;
    dvec2 d;
} p;
void main() {
    vec4 f = round(v) + roundEven(v) + trunc(v) + abs(v) + sign(v) + floor(v) + ceil(v) + fract(v);
    f += radians(v) + degrees(v) + sin(v) + cos(v) + tan(v) + asin(v) + acos(v) + atan(v) + sinh(v) + cosh(v);
    f += tanh(v) + asinh(v) + acosh(v) + atanh(v) + atan(v, f) + pow(v, f) + exp(v) + log(v) + exp2(v) + log2(v);
    f += sqrt(v) + inversesqrt(v) + min(v, f) + max(v, f) + clamp(v, 0.0, 1.0) + mix(v, f, 0.5) + step(v, f);
    f += smoothstep(0.0, 1.0, v) + fma(v, f, v) + ldexp(v, iv) + faceforward(v, f, v) + reflect(v, f);
    f += refract(v, f, 0.5) + normalize(v) + vec4(cross(v.xyz, f.xyz), length(v) + distance(v, f));
    vec4 whole;
    f += modf(v, whole) + whole;
    ivec4 e;
    f += frexp(v, e);
    f.x += determinant(p.m3) + inverse(p.m2)[0].x + transpose(p.m4)[1].y;
    f.xyz += p.m3 * f.xyz + f.xyz * p.m3;
    f.xy += (p.m2 * p.m2 * 2.0)[1] + outerProduct(f.xy, v.xy)[0];
    f += mod(v, f) + vec4(any(lessThan(v, f)), all(isnan(v)), any(isinf(f)), 0.0);
    f += dFdx(v) + dFdy(v) + fwidth(v) + dFdxFine(v) + dFdyCoarse(v) + fwidthFine(v);
    f.xy += interpolateAtCentroid(w) + interpolateAtSample(w, 1) + interpolateAtOffset(w, vec2(0.25));
    f.xy += unpackSnorm2x16(uv.x) + unpackUnorm2x16(uv.y) + unpackHalf2x16(uv.z);
    f += unpackSnorm4x8(uv.w) + unpackUnorm4x8(uv.x);
    uvec2 halves = unpackDouble2x32(p.d.x);
    double packed = packDouble2x32(halves);
    words = uvec4(packSnorm4x8(f), packUnorm4x8(f), packSnorm2x16(f.xy), packUnorm2x16(f.zw)) +
            uvec4(packHalf2x16(f.xy), halves, uint(packed)) + min(uv, uv.yzwx) + max(uv, 3u) + clamp(uv, 1u, 9u) +
            uvec4(findMSB(uv.x), bitfieldExtract(uv.y, 2, 5), bitfieldInsert(uv.z, uv.w, 4, 8), bitfieldReverse(uv.x));
    ints = abs(iv) + sign(iv) + min(iv, e) + max(iv, 2) + clamp(iv, -1, 1) + findLSB(iv) + findMSB(iv) +
           bitCount(iv) + bitfieldExtract(iv, 1, 3);
    if (f.x < -100.0)
        discard;
    colour = f;
}
