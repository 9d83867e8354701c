#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Fetches that take no sampler from the application: a texel of a texture (what HLSL's
// Texture.Load compiles to as well), and sample 3 of a multisampled texture, or of a combined
// multisampled sampler when COMBINED is defined.
layout(set = 0, binding = 1) uniform texture2D tex;
#ifdef COMBINED
layout(set = 0, binding = 2) uniform sampler2DMS ms;
#else
layout(set = 0, binding = 2) uniform texture2DMS ms;
#endif
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
layout(location = 1) out vec4 outSample;
void main()
{
    outColour = texelFetch(tex, ivec2(inColour.xy), 1);
    outSample = texelFetch(ms, ivec2(inColour.zw), 3);
}
