#version 450
// A uniform block and a push-constant block whose members' offsets are not in declaration order
// (REORDERED defined), or the same blocks declared in the order of their offsets.
#ifdef REORDERED
layout(set = 0, binding = 0) uniform Light {
    layout(offset = 16) float intensity;
    layout(offset = 0) vec4 colour;
    layout(offset = 24) vec2 falloff;
} light;
layout(push_constant) uniform Push {
    layout(offset = 32) float exposure;
    layout(offset = 16) vec4 tint;
} push;
#else
layout(set = 0, binding = 0) uniform Light {
    layout(offset = 0) vec4 colour;
    layout(offset = 16) float intensity;
    layout(offset = 24) vec2 falloff;
} light;
layout(push_constant) uniform Push {
    layout(offset = 16) vec4 tint;
    layout(offset = 32) float exposure;
} push;
#endif
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
void main()
{
    outColour = inColour * light.colour * light.intensity * push.tint * push.exposure + vec4(light.falloff, 0.0, 0.0);
}
