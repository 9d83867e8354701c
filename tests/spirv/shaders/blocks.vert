#version 450
// Uniform block array indexed by constants and by a push constant; the per-vertex output block.
layout(set = 0, binding = 1) uniform Light { vec4 colour; vec4 dir; } ubo[4];
layout(push_constant) uniform Push { int i; } pc;
layout(location = 0) in vec4 pos;
void main()
{
    gl_Position = pos + ubo[2].dir + ubo[pc.i].colour;
    gl_PointSize = 1.0;
}
