#version 450
// A compute shader that stores to vec3 elements and to floats in the last dword of a vec3 in a
// storage block (tests widen the array's stride by rewriting its ArrayStride).
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Data {
    vec3 values[4];
    layout(offset = 128) vec3 v;
    float f;
    float g;
} data;
void main() {
    data.values[1] = vec3(2.0);
    data.values[3].z = 3.0;
    data.f = 4.0;
    data.g = 5.0;
}
