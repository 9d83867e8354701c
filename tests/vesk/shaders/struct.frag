#version 450
// A fragment shader reading a struct input: whole into a variable of its own (WHOLE defined) or
// member by member.
struct Surface {
    vec4 albedo;
    vec2 uv;
    float roughness;
};
layout(location = 0) in Surface surface;
layout(location = 0) out vec4 outColour;
void main()
{
#ifdef WHOLE
    Surface copy = surface;
    outColour = copy.albedo * vec4(copy.uv, copy.roughness, 1.0);
#else
    outColour = surface.albedo * vec4(surface.uv, surface.roughness, 1.0);
#endif
}
