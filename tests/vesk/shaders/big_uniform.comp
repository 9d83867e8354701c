#version 450
// A uniform block of 80,000 vec4 (1,280,000 bytes: 320,000 dwords) read at two elements chosen
// by specialisation constants, the same one unless a test gives the second its own; the words
// read go to the storage block.
layout(local_size_x = 1) in;
layout(constant_id = 0) const int kFirst = 70000;
layout(constant_id = 1) const int kSecond = 70000;
layout(std140, set = 0, binding = 0) uniform Big {
    vec4 e[80000];
} u;
layout(std430, set = 0, binding = 1) buffer Out {
    vec4 o[2];
} s;
void main() {
    s.o[0] = u.e[kFirst];
    s.o[1] = u.e[kSecond];
}
