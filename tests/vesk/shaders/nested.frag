#version 450
// Combined samplers in an array of arrays (NESTED defined), read by constant indices, or the
// same descriptors declared as one flat array and read at the elements the nested indices number
// row by row.
#ifdef NESTED
layout(set = 0, binding = 1) uniform sampler2D grid[2][3];
#else
layout(set = 0, binding = 1) uniform sampler2D grid[6];
#endif
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
void main()
{
#ifdef NESTED
    outColour = texture(grid[1][2], inColour.xy) + texture(grid[0][1], inColour.zw);
#else
    outColour = texture(grid[5], inColour.xy) + texture(grid[1], inColour.zw);
#endif
}
