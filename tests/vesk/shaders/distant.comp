#version 450
// A compute shader whose storage block has its second member far from the first (1 MiB; tests
// move it by rewriting that Offset) and whose push-constant member ends at the device's last
// push-constant byte.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Distant {
    float first;
    layout(offset = 1048576) float far;
} distant;
layout(push_constant) uniform Push {
    layout(offset = 124) float last;
} push;
void main() {
    distant.far = distant.first + push.last;
}
