#version 450
// A vertex shader writing a struct output: whole from a constructor (WHOLE defined) or member by
// member.
struct Surface {
    vec4 albedo;
    vec2 uv;
    float roughness;
};
layout(location = 0) in vec4 inPosition;
layout(location = 1) in ivec4 inSigned;
layout(location = 2) in uvec4 inUnsigned;
layout(location = 0) out Surface surface;
void main()
{
    gl_Position = inPosition;
#ifdef WHOLE
    surface = Surface(vec4(inSigned), inPosition.xy, float(inUnsigned.x));
#else
    surface.albedo = vec4(inSigned);
    surface.uv = inPosition.xy;
    surface.roughness = float(inUnsigned.x);
#endif
}
