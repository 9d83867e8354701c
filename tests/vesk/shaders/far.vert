#version 450
// A vertex shader reading a uniform block member far from the first (tests move it past the
// device's uniform range by rewriting its Offset).
layout(std140, set = 0, binding = 0) uniform Far {
    vec4 first;
    layout(offset = 1048576) vec4 far;
} u;
void main() {
    gl_Position = u.first + u.far;
}
