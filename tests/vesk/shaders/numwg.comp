#version 450
// A compute shader that stores the work-group count (gl_NumWorkGroups): a word of its own, then
// the count's z, x and y.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 1) buffer Out {
    uvec4 o;
} s;
void main() {
    s.o = uvec4(9u, gl_NumWorkGroups.z, gl_NumWorkGroups.x, gl_NumWorkGroups.y);
}
