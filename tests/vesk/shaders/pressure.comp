#version 450
// Three hundred values live at once: all are loaded before the first is used, then folded into
// one in the reverse order (a<n> is d.v[n - 100]).
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Data { float v[]; } d;
#define L(i, j, k) float a##i##j##k = d.v[(i - 1) * 100 + j * 10 + k];
#define L10(i, j) L(i, j, 0) L(i, j, 1) L(i, j, 2) L(i, j, 3) L(i, j, 4) \
                  L(i, j, 5) L(i, j, 6) L(i, j, 7) L(i, j, 8) L(i, j, 9)
#define L100(i) L10(i, 0) L10(i, 1) L10(i, 2) L10(i, 3) L10(i, 4) \
                L10(i, 5) L10(i, 6) L10(i, 7) L10(i, 8) L10(i, 9)
#define S(i, j, k) s = s * 0.5 + a##i##j##k;
#define S10(i, j) S(i, j, 9) S(i, j, 8) S(i, j, 7) S(i, j, 6) S(i, j, 5) \
                  S(i, j, 4) S(i, j, 3) S(i, j, 2) S(i, j, 1) S(i, j, 0)
#define S100(i) S10(i, 9) S10(i, 8) S10(i, 7) S10(i, 6) S10(i, 5) \
                S10(i, 4) S10(i, 3) S10(i, 2) S10(i, 1) S10(i, 0)
void main() {
    L100(1) L100(2) L100(3)
    float s = 0.0;
    S100(3) S100(2) S100(1)
    d.v[0] = s;
}
