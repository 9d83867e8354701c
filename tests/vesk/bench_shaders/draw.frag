#version 450
layout(set = 0, binding = 0) uniform Colours { vec4 colour; } u;
layout(location = 0) out vec4 outColour;
void main() { outColour = u.colour; }
