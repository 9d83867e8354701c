#version 450
// Reads every varying of blocks.vert through a located input block of the same members.
layout(location = 1) in Block {
    vec4 a;
    vec2 b;
    vec4 c[2];
    vec3 d;
} i;
layout(location = 0) out vec4 outColour;

void main()
{
    outColour = i.a + vec4(i.b, i.d.xy) + i.c[0] * i.c[1] + vec4(i.d, 1.0);
}
