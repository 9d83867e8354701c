#version 450
#extension GL_EXT_samplerless_texture_functions : require
// What applications write: helper functions that take samplers and textures (a resolve of a
// multisampled image one sample at a time, a sampler built from a texture and a sampler, a
// texel buffer), a fetch from a texture without a sampler, a struct input read whole, a depth
// hint, and a uniform block whose members' offsets are not in declaration order.
struct Surface {
    vec4 albedo;
    vec2 uv;
    float roughness;
};
layout(set = 0, binding = 0) uniform sampler2DMS gbuffer;
layout(set = 0, binding = 1) uniform texture2D lut;
layout(set = 0, binding = 2) uniform sampler smp;
layout(set = 0, binding = 3) uniform samplerBuffer lights;
layout(set = 0, binding = 4) uniform Params {
    layout(offset = 16) float exposure;
    layout(offset = 0) vec4 tint;
} params;
layout(location = 0) in Surface surface;
layout(location = 0) out vec4 colour;
layout(depth_greater) out float gl_FragDepth;

vec4 resolve(sampler2DMS tex, ivec2 at)
{
    vec4 sum = vec4(0.0);
    int n = textureSamples(tex);
    for (int s = 0; s < n; ++s)
        sum += texelFetch(tex, at, s);
    return sum / float(n) + vec4(textureSize(tex), 0.0, 0.0);
}

vec4 shade(texture2D t, sampler s, vec2 uv)
{
    return texture(sampler2D(t, s), uv);
}

vec4 light(samplerBuffer b, int i)
{
    return texelFetch(b, i) * float(textureSize(b));
}

void main()
{
    Surface copy = surface;
    ivec2 at = ivec2(gl_FragCoord.xy);
    colour = resolve(gbuffer, at) * copy.albedo + shade(lut, smp, copy.uv) * texelFetch(lut, at, 0) + light(lights, 2);
    colour *= params.tint * params.exposure;
    gl_FragDepth = gl_FragCoord.z + copy.roughness;
}
