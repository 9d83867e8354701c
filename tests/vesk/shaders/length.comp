#version 450
// A compute shader that stores the length of its storage block's runtime array in the block. The
// array's elements are 20 bytes padded to 32: their stride is twice their alignment.
layout(local_size_x = 1) in;
struct Item {
    vec4 value;
    uint key;
};
layout(std430, set = 0, binding = 0) buffer Data { uint count; uint pad[3]; Item items[]; } data;
void main() {
    data.count = uint(data.items.length());
}
