#version 450
// Reads every varying of attribs.vert.
layout(location = 0) in vec4 inColour;
layout(location = 1) flat in ivec4 inIndices;
layout(location = 2) in vec2 inUV;

layout(location = 0) out vec4 outColour;

void main()
{
    outColour = inColour * vec4(inUV, float(inIndices.x), float(inIndices.w));
}
