#version 450
// Matrices in row-major blocks and padded columns, loaded and stored whole, as members of
// structs and as arrays: values move between their memory and register forms.
struct S {
    mat2 a;
    mat3 b;
    vec4 v;
};
layout(set = 0, binding = 0, std140, row_major) uniform U {
    S s;
    mat3 arr[2];
} u;
layout(set = 0, binding = 1, std430, row_major) buffer B {
    S s;
    mat3 arr[2];
} b;
layout(location = 0) out vec4 colour;
void main() {
    S local = u.s;
    mat3 copies[2] = u.arr;
    b.s = local;
    b.arr = copies;
    colour = vec4(local.a[1], local.b[0].xy) + vec4(copies[1][2], 1.0);
}
