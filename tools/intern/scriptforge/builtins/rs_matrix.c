/*
 * The matrix functions of the runtime library for 2x2, 3x3 and 4x4 matrices of floats, stored
 * column by column: element (col, row) of an N x N matrix is m[col * N + row].
 */
#include "rs_api.h"

/* Usable for reading and for assignment. N must be the size of the matrix passed, since it sets
   the column stride: AT(m, 4, 3, 1) is m[13]. Nothing here checks the range. */
#define AT(matrix, N, col, row) ((matrix)->m[(col) * (N) + (row)])

/* rsMatrixGet and rsMatrixSet take unsigned indices, so a negative one wraps to a large number and
   is caught by the same test: the getter gives 0 and the setter does nothing. rsMatrixMultiply
   passes m as both target and lhs, which works only because the product is built in a local first.
   rsMatrixTranspose starts each inner loop past the diagonal so that a pair is swapped once; a
   full loop would swap it back. */
#define RS_DEFINE_MATRIX(N)                                                                            \
    void RS_OVERLOADABLE rsMatrixLoad(rs_matrix##N##x##N* destination, const float* array) {           \
        for (int i = 0; i < N * N; ++i) destination->m[i] = array[i];                                  \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixLoad(rs_matrix##N##x##N* destination, const rs_matrix##N##x##N* source) { \
        *destination = *source;                                                                        \
    }                                                                                                  \
    float RS_OVERLOADABLE rsMatrixGet(const rs_matrix##N##x##N* m, uint32_t col, uint32_t row) {       \
        return col < N && row < N ? AT(m, N, col, row) : 0.0f;                                         \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixSet(rs_matrix##N##x##N* m, uint32_t col, uint32_t row, float v) {     \
        if (col < N && row < N) AT(m, N, col, row) = v;                                                \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixLoadIdentity(rs_matrix##N##x##N* m) {                                 \
        for (int col = 0; col < N; ++col)                                                              \
            for (int row = 0; row < N; ++row) AT(m, N, col, row) = col == row ? 1.0f : 0.0f;           \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixLoadMultiply(rs_matrix##N##x##N* m, const rs_matrix##N##x##N* lhs,    \
                                              const rs_matrix##N##x##N* rhs) {                         \
        rs_matrix##N##x##N product; /* m may be lhs or rhs */                                          \
        for (int col = 0; col < N; ++col) {                                                            \
            for (int row = 0; row < N; ++row) {                                                        \
                float sum = 0.0f;                                                                      \
                for (int k = 0; k < N; ++k) sum += AT(lhs, N, k, row) * AT(rhs, N, col, k);            \
                AT(&product, N, col, row) = sum;                                                       \
            }                                                                                          \
        }                                                                                              \
        *m = product;                                                                                  \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixMultiply(rs_matrix##N##x##N* m, const rs_matrix##N##x##N* rhs) {      \
        rsMatrixLoadMultiply(m, m, rhs);                                                               \
    }                                                                                                  \
    void RS_OVERLOADABLE rsMatrixTranspose(rs_matrix##N##x##N* m) {                                    \
        for (int col = 0; col < N; ++col) {                                                            \
            for (int row = col + 1; row < N; ++row) {                                                  \
                const float t = AT(m, N, col, row);                                                    \
                AT(m, N, col, row) = AT(m, N, row, col);                                               \
                AT(m, N, row, col) = t;                                                                \
            }                                                                                          \
        }                                                                                              \
    }
RS_DEFINE_MATRIX(2)
RS_DEFINE_MATRIX(3)
RS_DEFINE_MATRIX(4)

/* A smaller matrix into the upper left of an identity 4x4. */
void RS_OVERLOADABLE rsMatrixLoad(rs_matrix4x4* destination, const rs_matrix3x3* source) {
    /* The identity comes first because the copy covers only the upper 3x3, leaving column 3 and
       row 3 as they are. Each side needs its own stride: source m[3], column 1 and row 0, goes to
       destination m[4]. */
    rsMatrixLoadIdentity(destination);
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) AT(destination, 4, col, row) = AT(source, 3, col, row);
}
void RS_OVERLOADABLE rsMatrixLoad(rs_matrix4x4* destination, const rs_matrix2x2* source) {
    /* Columns and rows 2 and 3 keep their identity values, so z and w pass through unchanged. */
    rsMatrixLoadIdentity(destination);
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row) AT(destination, 4, col, row) = AT(source, 2, col, row);
}

float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float4 in) {
    float4 out;
    for (int row = 0; row < 4; ++row) {
        /* The vector is a column on the right of the matrix, so each lane of the result is the dot
           product of one row with it. */
        out[row] = AT(m, 4, 0, row) * in.x + AT(m, 4, 1, row) * in.y + AT(m, 4, 2, row) * in.z +
                   AT(m, 4, 3, row) * in.w;
    }
    return out;
}
float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float3 in) {
    /* With w = 1 the translation column counts in full: a translation by (5, 0, 0) takes (1, 2, 3)
       to (6, 2, 3, 1). The result is not divided by its w, so after a projection the caller must
       do that. */
    const float4 v = {in.x, in.y, in.z, 1.0f};
    return rsMatrixMultiply(m, v);
}
float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float2 in) {
    /* A 2D point lies in the plane z = 0, again with w = 1 so that translations apply. */
    const float4 v = {in.x, in.y, 0.0f, 1.0f};
    return rsMatrixMultiply(m, v);
}
float3 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix3x3* m, float3 in) {
    float3 out;
    for (int row = 0; row < 3; ++row) out[row] = AT(m, 3, 0, row) * in.x + AT(m, 3, 1, row) * in.y + AT(m, 3, 2, row) * in.z;
    return out;
}
float3 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix3x3* m, float2 in) {
    /* The third lane 1 adds column 2 as an offset, so a 3x3 matrix can translate 2D points. */
    const float3 v = {in.x, in.y, 1.0f};
    return rsMatrixMultiply(m, v);
}
float2 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix2x2* m, float2 in) {
    float2 out;
    for (int row = 0; row < 2; ++row) out[row] = AT(m, 2, 0, row) * in.x + AT(m, 2, 1, row) * in.y;
    return out;
}

/* The inverse by cofactors: each element of the inverse is its cofactor of the transposed
 * matrix over the determinant. */
bool RS_OVERLOADABLE rsMatrixInverse(rs_matrix4x4* m) {
    /* a points into m itself, so m must not be written until every cofactor and the determinant
       are done. */
    const float* a = m->m;
    float inv[16];
    /* The indices are already transposed: inv[4], in column 1 and row 0, is the cofactor of a[1],
       in column 0 and row 1. Each sum of six products is a 3x3 determinant with its sign worked
       in. */
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    /* Expands the determinant along column 0, reusing the cofactors of a[0] to a[3]. For a matrix
       with the diagonal 2, 4, 5, 1, inv[0] is 20 and det is 40, so the first element becomes 20 /
       40 = 0.5. */
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    /* A zero determinant has no inverse, and det != det holds only for NaN. Either way m is left
       untouched. */
    if (det == 0.0f || det != det) return false;
    const float scale = 1.0f / det;
    for (int i = 0; i < 16; ++i) m->m[i] = inv[i] * scale;
    return true;
}

/* This is the matrix that keeps normals perpendicular to surfaces transformed by m. When there is
   no inverse it returns false before the transpose, so m keeps its old value. */
bool RS_OVERLOADABLE rsMatrixInverseTranspose(rs_matrix4x4* m) {
    if (!rsMatrixInverse(m)) return false;
    rsMatrixTranspose(m);
    return true;
}

/* The angle is in degrees and turns counter-clockwise as seen with the axis pointing at the
   viewer. For 90 about z, c is about 0 and s is 1, so column 0 becomes about (0, 1, 0) and the x
   axis lands on the y axis. */
void RS_OVERLOADABLE rsMatrixLoadRotate(rs_matrix4x4* m, float rot, float x, float y, float z) {
    const float radians = rot * (3.14159265358979323846f / 180.0f);
    const float c = __builtin_cosf(radians), s = __builtin_sinf(radians);
    const float length = __builtin_sqrtf(x * x + y * y + z * z);
    /* The formula below needs a unit axis. A zero axis skips the division, which would give NaN,
       and leaves just c on the diagonal of the upper 3x3. */
    if (length != 1.0f && length != 0.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    const float nc = 1.0f - c;
    /* Supplies column 3 and row 3; the nine assignments below replace the rest. */
    rsMatrixLoadIdentity(m);
    AT(m, 4, 0, 0) = x * x * nc + c;
    AT(m, 4, 1, 0) = x * y * nc - z * s;
    AT(m, 4, 2, 0) = x * z * nc + y * s;
    AT(m, 4, 0, 1) = y * x * nc + z * s;
    AT(m, 4, 1, 1) = y * y * nc + c;
    AT(m, 4, 2, 1) = y * z * nc - x * s;
    AT(m, 4, 0, 2) = z * x * nc - y * s;
    AT(m, 4, 1, 2) = z * y * nc + x * s;
    AT(m, 4, 2, 2) = z * z * nc + c;
}
void RS_OVERLOADABLE rsMatrixLoadScale(rs_matrix4x4* m, float x, float y, float z) {
    rsMatrixLoadIdentity(m);
    AT(m, 4, 0, 0) = x;
    AT(m, 4, 1, 1) = y;
    AT(m, 4, 2, 2) = z;
}
void RS_OVERLOADABLE rsMatrixLoadTranslate(rs_matrix4x4* m, float x, float y, float z) {
    rsMatrixLoadIdentity(m);
    /* The offsets go into column 3, that is m[12] to m[14], which a vector's w multiplies. */
    AT(m, 4, 3, 0) = x;
    AT(m, 4, 3, 1) = y;
    AT(m, 4, 3, 2) = z;
}
/* m = m * the transformation. */
void RS_OVERLOADABLE rsMatrixRotate(rs_matrix4x4* m, float rot, float x, float y, float z) {
    rs_matrix4x4 t;
    rsMatrixLoadRotate(&t, rot, x, y, z);
    /* Multiplying on the right makes the newest transformation act on a vector first. */
    rsMatrixMultiply(m, &t);
}
void RS_OVERLOADABLE rsMatrixScale(rs_matrix4x4* m, float x, float y, float z) {
    rs_matrix4x4 t;
    rsMatrixLoadScale(&t, x, y, z);
    rsMatrixMultiply(m, &t);
}
/* Order matters: from the identity, a translation by 5 along x followed by rsMatrixScale with 2
   takes x = 1 to 2 and then to 7. */
void RS_OVERLOADABLE rsMatrixTranslate(rs_matrix4x4* m, float x, float y, float z) {
    rs_matrix4x4 t;
    rsMatrixLoadTranslate(&t, x, y, z);
    rsMatrixMultiply(m, &t);
}

void RS_OVERLOADABLE rsMatrixLoadOrtho(rs_matrix4x4* m, float left, float right, float bottom, float top, float near,
                                       float far) {
    /* Maps the box to [-1, 1] on each axis, looking down -z: z = -near goes to -1 and z = -far to
       1. With left = 0 and right = 800 the x scale is 0.0025 and the offset -1, so x = 400 lands
       on 0. Opposite bounds must differ, as their differences are divisors. */
    rsMatrixLoadIdentity(m);
    AT(m, 4, 0, 0) = 2.0f / (right - left);
    AT(m, 4, 1, 1) = 2.0f / (top - bottom);
    AT(m, 4, 2, 2) = -2.0f / (far - near);
    AT(m, 4, 3, 0) = -(right + left) / (right - left);
    AT(m, 4, 3, 1) = -(top + bottom) / (top - bottom);
    AT(m, 4, 3, 2) = -(far + near) / (far - near);
}
void RS_OVERLOADABLE rsMatrixLoadFrustum(rs_matrix4x4* m, float left, float right, float bottom, float top,
                                         float near, float far) {
    /* Opposite bounds must differ here too, and near and far are distances in front of the eye, so
       both should be positive. */
    rsMatrixLoadIdentity(m);
    AT(m, 4, 0, 0) = 2.0f * near / (right - left);
    AT(m, 4, 1, 1) = 2.0f * near / (top - bottom);
    AT(m, 4, 2, 0) = (right + left) / (right - left);
    AT(m, 4, 2, 1) = (top + bottom) / (top - bottom);
    AT(m, 4, 2, 2) = -(far + near) / (far - near);
    /* Makes the result's w equal to -z, so the later division by w shrinks distant points. */
    AT(m, 4, 2, 3) = -1.0f;
    /* Together with element (2, 2) this sets the depth after division. For near = 1 and far = 3
       the two are -3 and -2: z = -1 gives -1 / 1 = -1, z = -2 gives 1 / 2 = 0.5 and z = -3 gives 3
       / 3 = 1, so depth is not linear in z. */
    AT(m, 4, 3, 2) = -2.0f * far * near / (far - near);
    /* Clears the 1 left by the identity, which would otherwise be added to w. */
    AT(m, 4, 3, 3) = 0.0f;
}
void RS_OVERLOADABLE rsMatrixLoadPerspective(rs_matrix4x4* m, float fovy, float aspect, float near, float far) {
    /* fovy is the full vertical angle in degrees; dividing by 360 rather than 180 halves it as
       well, so 90 gives a quarter of pi. */
    const float halfAngle = fovy * (3.14159265358979323846f / 360.0f);
    /* Sine over cosine is the tangent, so top is the half height of the view at the near plane.
       With fovy = 90, near = 1 and aspect = 2, top is 1 and right is 2. The angle must stay
       between 0 and 180, where the half angle's tangent is positive and finite. */
    const float top = near * __builtin_sinf(halfAngle) / __builtin_cosf(halfAngle);
    const float right = top * aspect;
    rsMatrixLoadFrustum(m, -right, right, -top, top, near, far);
}
