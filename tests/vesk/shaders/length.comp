#version 450
// A compute shader that stores the length of its storage block's runtime array in the block.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Data { uint count; uint pad[3]; vec4 values[]; } data;
void main() {
    data.count = uint(data.values.length());
}
