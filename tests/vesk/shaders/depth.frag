#version 450
// A fragment shader that writes its depth, with the layout qualifier DEPTH (depth_any,
// depth_greater, depth_less or depth_unchanged).
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
layout(DEPTH) out float gl_FragDepth;
void main()
{
    outColour = inColour;
    gl_FragDepth = gl_FragCoord.z + inColour.w;
}
