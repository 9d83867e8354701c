#version 450
layout(location = 0) in vec4 inPosition;
layout(set = 0, binding = 0) uniform Offsets { vec4 offset; } u;
layout(push_constant) uniform Push { vec4 shift; } pc;
void main() { gl_Position = inPosition + u.offset + pc.shift; }
