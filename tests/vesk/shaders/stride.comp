#version 450
// A compute shader that stores to element 1 and the last element of a float array of a storage
// block (tests widen the array's stride by rewriting its ArrayStride).
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Data { float values[4]; } data;
void main() {
    data.values[1] = 1.0;
    data.values[3] = 3.0;
}
