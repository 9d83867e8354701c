#version 450
// Vertex inputs of several widths and kinds, the vertex and instance index, and varyings of
// both interpolations.
layout(location = 0) in vec4 inColour;
layout(location = 1) in vec4 inWeights;
layout(location = 2) in ivec4 inIndices;
layout(location = 3) in vec2 inUV;
layout(location = 5) in vec4 inPosition;

layout(location = 0) out vec4 outColour;
layout(location = 1) flat out ivec4 outIndices;
layout(location = 2) out vec2 outUV;

void main()
{
    outColour = inColour * inWeights;
    outIndices = inIndices + ivec4(gl_VertexIndex, gl_InstanceIndex, 0, 0);
    outUV = inUV;
    gl_Position = inPosition;
    gl_PointSize = 1.0;
}
