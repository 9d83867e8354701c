#version 450
// A compute shader declaring BLOCKS uniform blocks (14 or 15), one at each binding of set 0 from
// 0 on (tests move one to another binding), and reading the first USED of them; their sum goes
// to the storage block of set 1.
layout(local_size_x = 1) in;
#define BLOCK(n) layout(std140, set = 0, binding = n) uniform U##n { float v; } u##n
BLOCK(0); BLOCK(1); BLOCK(2); BLOCK(3); BLOCK(4); BLOCK(5); BLOCK(6); BLOCK(7);
BLOCK(8); BLOCK(9); BLOCK(10); BLOCK(11); BLOCK(12); BLOCK(13);
#if BLOCKS > 14
BLOCK(14);
#endif
layout(std430, set = 1, binding = 0) buffer Out { float sum; } o;
void main() {
    float sum = u0.v + u1.v + u2.v + u3.v + u4.v + u5.v + u6.v + u7.v;
    sum += u8.v + u9.v + u10.v + u11.v + u12.v + u13.v;
#if USED > 14
    sum += u14.v;
#endif
    o.sum = sum;
}
