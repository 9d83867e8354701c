#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Images read by helper functions that take them as parameters (HELPERS defined), or by the same
// code written in main: a multisampled image resolved sample by sample with its queries, a
// sampler built from a texture and a sampler, a texel buffer, a subpass input and a combined
// sampler.
layout(set = 0, binding = 1) uniform sampler2DMS gbuffer;
layout(set = 0, binding = 2) uniform texture2D lut;
layout(set = 0, binding = 3) uniform sampler smp;
layout(set = 0, binding = 4) uniform samplerBuffer lights;
layout(set = 0, binding = 5, input_attachment_index = 0) uniform subpassInput previous;
layout(set = 0, binding = 6) uniform sampler2D albedo;
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;

#ifdef HELPERS
vec4 resolve(sampler2DMS tex, ivec2 at)
{
    vec4 sum = vec4(0.0);
    for (int s = 0; s < textureSamples(tex); ++s)
        sum += texelFetch(tex, at, s);
    return sum + vec4(textureSize(tex), 0.0, 0.0);
}
vec4 shade(texture2D t, sampler s, vec2 uv)
{
    return texture(sampler2D(t, s), uv) * float(textureSize(sampler2D(t, s), 0).x);
}
vec4 light(samplerBuffer b, int i)
{
    return texelFetch(b, i) * float(textureSize(b));
}
vec4 blend(subpassInput i)
{
    return subpassLoad(i);
}
vec4 look(sampler2D s, vec2 uv)
{
    return texture(s, uv);
}
#endif

void main()
{
    const ivec2 at = ivec2(inColour.xy);
#ifdef HELPERS
    outColour = resolve(gbuffer, at) + shade(lut, smp, inColour.zw) + light(lights, at.x) + blend(previous) +
                look(albedo, inColour.xy);
#else
    vec4 sum = vec4(0.0);
    for (int s = 0; s < textureSamples(gbuffer); ++s)
        sum += texelFetch(gbuffer, at, s);
    const vec4 resolved = sum + vec4(textureSize(gbuffer), 0.0, 0.0);
    outColour = resolved + texture(sampler2D(lut, smp), inColour.zw) * float(textureSize(sampler2D(lut, smp), 0).x) +
                texelFetch(lights, at.x) * float(textureSize(lights)) + subpassLoad(previous) +
                texture(albedo, inColour.xy);
#endif
}
