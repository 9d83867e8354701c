#version 450
// The demo's vertex shader: a position and a colour per vertex, moved by an offset from the scene's
// uniform block and a shift from push constants.
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec4 inColour;
layout(set = 0, binding = 0) uniform Scene { vec4 offset; vec4 tint; } scene;
layout(push_constant) uniform Push { vec4 shift; } push;
layout(location = 0) out vec4 outColour;
void main() {
    gl_Position = inPosition + scene.offset + push.shift;
    outColour = inColour;
}
