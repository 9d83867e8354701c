#version 450
// Sampling of every dimensionality: 1D, 2D, 3D, cube, their arrays, texel buffers, shadow
// samplers and integer samplers, with explicit LODs, gradients, offsets, projection, fetches,
// gathers and the size, level and LOD queries.
layout(set = 0, binding = 0) uniform sampler1D s1;
layout(set = 0, binding = 1) uniform sampler2D s2;
layout(set = 0, binding = 2) uniform sampler3D s3;
layout(set = 0, binding = 3) uniform samplerCube sc;
layout(set = 0, binding = 4) uniform sampler1DArray s1a;
layout(set = 0, binding = 5) uniform sampler2DArray s2a;
layout(set = 0, binding = 6) uniform samplerCubeArray sca;
layout(set = 0, binding = 7) uniform samplerBuffer sb;
layout(set = 0, binding = 8) uniform sampler2DShadow s2s;
layout(set = 0, binding = 9) uniform sampler2DArrayShadow s2as;
layout(set = 0, binding = 10) uniform samplerCubeShadow scs;
layout(set = 1, binding = 0) uniform isampler2D is2;
layout(set = 1, binding = 1) uniform usampler3D us3;
layout(set = 1, binding = 2) uniform sampler2DMS s2ms;
layout(location = 0) in vec4 uv;
layout(location = 1) flat in ivec2 texel;
layout(location = 0) out vec4 colour;
layout(location = 1) out ivec4 sizes;
void main() {
    vec4 c = texture(s1, uv.x) + texture(s2, uv.xy, 0.5) + texture(s3, uv.xyz) + texture(sc, uv.xyz);
    c += texture(s1a, uv.xy) + texture(s2a, uv.xyz) + texture(sca, uv);
    c += textureLod(s2, uv.xy, 2.0) + textureGrad(s2, uv.xy, dFdx(uv.xy), dFdy(uv.xy));
    c += textureOffset(s2, uv.xy, ivec2(1, -1)) + textureLodOffset(s2a, uv.xyz, 1.0, ivec2(2, 0));
    c += textureProj(s2, uv.xyz) + textureProjLod(s2, uv, 1.0) + textureProjGradOffset(s2, uv.xyz, vec2(0.1), vec2(0.2), ivec2(1));
    c += texelFetch(s2, texel, 0) + texelFetchOffset(s2, texel, 1, ivec2(1, 1)) + texelFetch(sb, texel.x);
    c += textureGather(s2, uv.xy, 1) + textureGatherOffset(s2, uv.xy, ivec2(1, 0));
    c.x += texture(s2s, uv.xyz) + texture(s2as, uv) + texture(scs, uv) + textureProj(s2s, uv);
    c += textureGather(s2s, uv.xy, 0.5);
    c += vec4(texelFetch(is2, texel, 0)) + vec4(texture(us3, uv.xyz));
    vec2 lod = textureQueryLod(s2, uv.xy);
    colour = c + vec4(lod, 0.0, 0.0);
    sizes = ivec4(textureSize(s2, 1), textureSize(s3, 0).z, textureQueryLevels(sc)) + ivec4(textureSize(sb), textureSamples(s2ms), 0, 0);
}
