#version 450
// A fragment shader writing two colour attachments from the vertex shader's varyings.
layout(location = 0) in vec4 inColour;
layout(location = 1) flat in ivec4 inIndex;
layout(location = 0) out vec4 outColour;
layout(location = 1) out vec4 outSecond;
void main() {
    outColour = inColour;
    outSecond = vec4(inIndex);
}
