#version 450
// A vertex shader with float, signed and unsigned integer attributes, a uniform block, a push
// constant and two varyings, for graphics pipeline creation tests.
layout(location = 0) in vec4 inPosition;
layout(location = 1) in ivec4 inSigned;
layout(location = 2) in uvec4 inUnsigned;
layout(set = 0, binding = 0) uniform Offsets { vec4 offset; } u;
layout(push_constant) uniform Push { vec4 shift; } pc;
layout(location = 0) out vec4 outColour;
layout(location = 1) flat out ivec4 outIndex;
void main() {
    gl_Position = inPosition + u.offset + pc.shift;
    outColour = vec4(inSigned) + vec4(inUnsigned);
    outIndex = inSigned;
}
