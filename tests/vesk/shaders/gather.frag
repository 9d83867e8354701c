#version 450
// A fragment shader gathering from a depth sampler with a reference and from a colour sampler:
// both samplers get records of their own and their state is copied by gather programs.
layout(set = 0, binding = 1) uniform sampler2DShadow depthTex;
layout(set = 0, binding = 2) uniform sampler2D colourTex;
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;
layout(location = 1) out vec4 outSecond;
void main() {
    outColour = textureGather(depthTex, inColour.xy, 0.5);
    outSecond = textureGather(colourTex, inColour.zw);
}
