#version 450
// Values left undefined on some path: written in a loop only (before its first iteration the
// optimiser gives the phi an undefined value) and a partially written vector. Built optimised.
layout(set = 0, binding = 1) uniform sampler2D albedo;
layout(location = 0) in vec4 inColour;
layout(location = 1) flat in ivec4 inIndex;
layout(location = 0) out vec4 outColour;
void main()
{
    float last;
    vec3 lit;
    for (int i = 0; i < inIndex.x; ++i) {
        last = texture(albedo, inColour.xy * float(i)).x;
        lit = inColour.xyz * float(i);
    }
    vec4 partial;
    partial.xy = vec2(last, lit.y);
    outColour = partial.xyxy;
}
