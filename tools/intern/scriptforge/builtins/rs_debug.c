/*
 * rsDebug for every type, and the frustum tests. rsDebug prints one line through the device's
 * printf: the message, a space, then the value, a vector as "{a, b, c}", a matrix row by row.
 */
#include "rs_api.h"

/* A variadic call does not convert its arguments to what the format names, so the calls in this
   file cast each value to the matching type. */
int printf(const char* format, ...);

/* How each element type is printed, and what it is widened to for printf. */
#define RS_FMT_char "%d"
#define RS_FMT_uchar "%u"
#define RS_FMT_short "%d"
#define RS_FMT_ushort "%u"
#define RS_FMT_int "%d"
#define RS_FMT_uint "%u"
/* long goes through long long, so the same format holds whether the target's long has 32 or 64
   bits. */
#define RS_FMT_long "%lld"
#define RS_FMT_ulong "%llu"
#define RS_FMT_half "%f"
#define RS_FMT_float "%f"
#define RS_FMT_double "%f"
#define RS_ARG_char int
#define RS_ARG_uchar unsigned
#define RS_ARG_short int
#define RS_ARG_ushort unsigned
#define RS_ARG_int int
#define RS_ARG_uint unsigned
#define RS_ARG_long long long
#define RS_ARG_ulong unsigned long long
/* A double holds each half and float value exactly, so the widening changes nothing that is
   printed. */
#define RS_ARG_half double
#define RS_ARG_float double
#define RS_ARG_double double

/* The name picks the format, the cast and the vector types, while ctype is the scalar parameter's
   type. Adjacent string literals join at compile time, so for float2 the format becomes "%s {%f,
   %f}\n". A new element type needs both an RS_FMT_ and an RS_ARG_ entry. */
#define RS_DEFINE_DEBUG(name, ctype)                                                                   \
    void RS_OVERLOADABLE rsDebug(const char* message, ctype a) {                                       \
        printf("%s " RS_FMT_##name "\n", message, (RS_ARG_##name)a);                                   \
    }                                                                                                  \
    void RS_OVERLOADABLE rsDebug(const char* message, name##2 a) {                                     \
        printf("%s {" RS_FMT_##name ", " RS_FMT_##name "}\n", message, (RS_ARG_##name)a.x, (RS_ARG_##name)a.y); \
    }                                                                                                  \
    void RS_OVERLOADABLE rsDebug(const char* message, name##3 a) {                                     \
        printf("%s {" RS_FMT_##name ", " RS_FMT_##name ", " RS_FMT_##name "}\n", message, (RS_ARG_##name)a.x, \
               (RS_ARG_##name)a.y, (RS_ARG_##name)a.z);                                                \
    }                                                                                                  \
    void RS_OVERLOADABLE rsDebug(const char* message, name##4 a) {                                     \
        printf("%s {" RS_FMT_##name ", " RS_FMT_##name ", " RS_FMT_##name ", " RS_FMT_##name "}\n", message, \
               (RS_ARG_##name)a.x, (RS_ARG_##name)a.y, (RS_ARG_##name)a.z, (RS_ARG_##name)a.w);        \
    }
RS_ELEMENT_TYPES(RS_DEFINE_DEBUG)

#if defined(__LP64__)
void RS_OVERLOADABLE rsDebug(const char* message, long long a) { printf("%s %lld\n", message, a); }
/* These two overloads exist only on LP64 targets, where long and long long are distinct types of
   equal width. */
void RS_OVERLOADABLE rsDebug(const char* message, unsigned long long a) { printf("%s %llu\n", message, a); }
#endif
/* Separate floats print in the same form as a float vector of that many lanes. */
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b) { printf("%s {%f, %f}\n", message, (double)a, (double)b); }
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b, float c) {
    printf("%s {%f, %f, %f}\n", message, (double)a, (double)b, (double)c);
}
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b, float c, float d) {
    printf("%s {%f, %f, %f, %f}\n", message, (double)a, (double)b, (double)c, (double)d);
}
/* A matrix: the message line, then one line per row. */
#define RS_DEFINE_DEBUG_MATRIX(N)                                                                      \
    void RS_OVERLOADABLE rsDebug(const char* message, const rs_matrix##N##x##N* a) {                   \
        printf("%s\n", message);                                                                       \
        for (int row = 0; row < N; ++row) {                                                            \
            printf("  {");                                                                             \
            for (int col = 0; col < N; ++col) printf(col ? ", %f" : "%f", (double)a->m[col * N + row]);  \
            printf("}\n");                                                                             \
        }                                                                                              \
    }
/* The outer loop runs over rows although the storage runs down columns, so the 2x2 array 1, 2, 3,
   4 prints as {1.000000, 3.000000} and then {2.000000, 4.000000}. */
RS_DEFINE_DEBUG_MATRIX(2)
RS_DEFINE_DEBUG_MATRIX(3)
RS_DEFINE_DEBUG_MATRIX(4)
void RS_OVERLOADABLE rsDebug(const char* message, const void* a) { printf("%s %p\n", message, a); }

/* Row i of a column-major 4x4 matrix. */
static float4 Row(const rs_matrix4x4* m, int i) {
    /* Neighbours in a row lie four floats apart: row 1 is m[1], m[5], m[9], m[13]. */
    const float4 r = {m->m[i], m->m[4 + i], m->m[8 + i], m->m[12 + i]};
    return r;
}
/* Divides all four lanes by the length of the normal (x, y, z), so the plane stays where it is and
   its equation yields true distances: (0, 0, 2, 6) becomes (0, 0, 1, 3). A plane with a zero
   normal comes back unchanged, which avoids a division by zero. */
static float4 Normalised(float4 plane) {
    const float length = __builtin_sqrtf(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    return length > 0.0f ? plane / length : plane;
}
void RS_OVERLOADABLE rsExtractFrustumPlanes(const rs_matrix4x4* viewProj, float4* left, float4* right, float4* top,
                                            float4* bottom, float4* near, float4* far) {
    /* A point is inside when its clip coordinates satisfy -w <= x, y, z <= w. Each bound is a sum
       or difference of two rows, such as w + x >= 0 for the left plane, so the normals point
       inwards. The near plane w + z fits a clip depth that starts at -w, as rsMatrixLoadFrustum
       and rsMatrixLoadOrtho produce. */
    const float4 x = Row(viewProj, 0), y = Row(viewProj, 1), z = Row(viewProj, 2), w = Row(viewProj, 3);
    *left = Normalised(w + x);
    *right = Normalised(w - x);
    *bottom = Normalised(w + y);
    *top = Normalised(w - y);
    *near = Normalised(w + z);
    *far = Normalised(w - z);
}
/* The sphere holds its centre in x, y, z and its radius in w. The planes must be normalised with
   normals pointing inwards, as rsExtractFrustumPlanes leaves them, or the distances cannot be
   compared with the radius. */
bool RS_OVERLOADABLE rsIsSphereInFrustum(float4* sphere, float4* left, float4* right, float4* top, float4* bottom,
                                         float4* near, float4* far) {
    const float4* planes[6] = {left, right, top, bottom, near, far};
    for (int i = 0; i < 6; ++i) {
        const float4 p = *planes[i];
        /* Rejects a sphere wholly behind one plane; one that just touches it passes. For the plane
           (1, 0, 0, 1) and a centre at x = -3 the distance is -2, so radius 1 is rejected and
           radius 2 passes. */
        if (p.x * sphere->x + p.y * sphere->y + p.z * sphere->z + p.w < -sphere->w) return false;
    }
    /* True means that no single plane excludes the sphere, which can also hold for a sphere just
       outside a corner. */
    return true;
}
