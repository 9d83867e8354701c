#version 450
// One colour output of the kind the build compiles it for (a float, signed or unsigned vector),
// for the format walk's colour attachments.
#if defined(SIGNED)
layout(location = 0) out ivec4 outColour;
void main() {
    outColour = ivec4(1, -2, 3, -4);
}
#elif defined(UNSIGNED)
layout(location = 0) out uvec4 outColour;
void main() {
    outColour = uvec4(1, 2, 3, 4);
}
#else
layout(location = 0) out vec4 outColour;
void main() {
    outColour = vec4(0.25, 0.5, 0.75, 0.5);
}
#endif
