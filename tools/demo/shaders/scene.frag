#version 450
// The demo's fragment shader: the vertex colour times the scene's tint.
layout(location = 0) in vec4 inColour;
layout(set = 0, binding = 0) uniform Scene { vec4 offset; vec4 tint; } scene;
layout(location = 0) out vec4 outColour;
void main() { outColour = inColour * scene.tint; }
