#version 450
// Control flow in a fragment shader: a discard, a function called from main (so the return of
// main is not the last instruction of the program), branches, an early return and a loop.
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
layout(set = 0, binding = 0) uniform Params { float threshold; int count; } u;
float shade(vec4 c) {
    if (c.w > u.threshold)
        return c.x;
    return c.y * 0.5;
}
void main() {
    if (inColour.z < 0.0)
        discard;
    float s = shade(inColour);
    for (int i = 0; i < u.count; ++i)
        s = s * 0.75;
    outColour = vec4(s);
    if (s > 1.0)
        return;
    outColour.w = 1.0;
}
