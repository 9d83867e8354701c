#version 450
// Varyings in a located output block: its members take consecutive locations from the block's
// (a 1, b 2, c 3 and 4, d 5), each as many as its type needs.
layout(location = 0) in vec4 inPosition;
layout(location = 1) out Block {
    vec4 a;
    vec2 b;
    vec4 c[2];
    vec3 d;
} o;

void main()
{
    o.a = inPosition;
    o.b = inPosition.yx;
    o.c[0] = inPosition * 2.0;
    o.c[1] = inPosition * 3.0;
    o.d = inPosition.zyx;
    gl_Position = inPosition;
}
