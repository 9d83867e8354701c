/*
 * Worked values of the compute-script runtime library, compiled for the host from the same
 * sources as the GPU libraries (with the GPU intrinsics of runtime_host_intrinsics.c): each
 * family's cases in a table, compared exactly (floats bit for bit). Prints the failures and
 * "N passed, N failed"; exits 1 on a failure.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "rs_records.h"
#include "rs_vsc.h"

/* Runs the runtime library on small inputs whose results were worked out by hand, one function per
   family. Most families gather inputs, results and expected values in a local table and loop over
   it, while others check step by step on data that earlier steps changed. Every comparison ends in
   one reporting function that updates two file-wide counters, and main turns these into the
   summary and the exit status. Debug output is tested by pointing standard output at a temporary
   file for the length of the calls. The launch ids declared here are shared with the host
   intrinsics, which read them. */
extern uint32_t gHostLocalId[3], gHostGroupId[3];

static int gPassed, gFailed;

/* A failure is counted and printed but does not stop the run, so one run shows all failing cases.
   The family and index locate the case in its table. */
static void Check(bool ok, const char* family, int index, const char* what) {
    if (ok) {
        ++gPassed;
    } else {
        ++gFailed;
        printf("FAILED: %s, case %d: %s\n", family, index, what);
    }
}

/* Comparing the bytes keeps 0.0 and -0.0 apart, which == would not. Two NaNs match whatever their
   payload bits. */
static bool SameFloat(float a, float b) { return memcmp(&a, &b, sizeof a) == 0 || (isnan(a) && isnan(b)); }
static bool SameFloats(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i)
        if (!SameFloat(a[i], b[i])) return false;
    return true;
}

/* Matrices compare by value: a cofactor may come out as -0. */
static bool EqualFloats(const float* a, const float* b, int n) {
    /* Written as a negated == so that a NaN on either side counts as a difference, even against
       another NaN. */
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

static void Conversions(void) {
    /* Each case converts its input and compares the result's lanes, all widened to double. */
    struct Case {
        const char* what;
        double got[4], expected[4];
        int lanes;
    } cases[16];
    /* Counts the filled slots of the table. Thirteen of the sixteen are used, so more than three
       new conversions need a larger array. */
    int n = 0;
/* Evaluates the expression once into r, since __typeof__ does not run it, and records its text as
   the case name. Commas inside the vector literals are shielded by the parentheses of the
   conversion call, so the whole call is one macro argument. Expected lanes left out become zero
   and are not compared. */
#define CONVERSION(expr, lanesN, ...)                                                                  \
    do {                                                                                               \
        __typeof__(expr) r = (expr);                                                                   \
        const double e[4] = {__VA_ARGS__};                                                             \
        cases[n].what = #expr;                                                                         \
        cases[n].lanes = lanesN;                                                                       \
        for (int i = 0; i < lanesN; ++i) {                                                             \
            cases[n].got[i] = (double)r[i];                                                            \
            cases[n].expected[i] = e[i];                                                               \
        }                                                                                              \
        ++n;                                                                                           \
    } while (0)
    /* Float to integer drops the fraction towards zero: -1.5 gives -1 and 2.99 gives 2. */
    CONVERSION(convert_int4((float4){1.5f, -1.5f, 2.99f, -0.0f}), 4, 1, -1, 2, 0);
    /* Narrowing keeps the low byte and does not saturate: 257 is 0x101 and gives 1, -1 gives 255. */
    CONVERSION(convert_uchar4((int4){256, 257, -1, 255}), 4, 0, 1, 255, 255);
    CONVERSION(convert_float4((uchar4){0, 1, 128, 255}), 4, 0, 1, 128, 255);
    CONVERSION(convert_int4((uchar4){0, 7, 200, 255}), 4, 0, 7, 200, 255);
    /* The bits are kept and read as signed, so 128 becomes -128 and 255 becomes -1. */
    CONVERSION(convert_char4((uchar4){0, 127, 128, 255}), 4, 0, 127, -128, -1);
    /* Widening is exact, so the expected value is the float nearest 0.1 and not the double 0.1. */
    CONVERSION(convert_double3((float3){0.1f, -2.5f, 3.0f}), 3, (double)0.1f, -2.5, 3.0);
    /* Only the low 16 bits survive: 65537 is 0x10001 and gives 1, and -65537 ends in 0xFFFF, which
       is -1. */
    CONVERSION(convert_short2((long2){65537, -65537}), 2, 1, -1);
    /* Above 2^24 floats are 2 apart, so both inputs lie halfway between two floats and round to
       the one with an even mantissa: 16777217 goes down to 16777216, and -16777219 goes to
       -16777220. */
    CONVERSION(convert_float2((int2){16777217, -16777219}), 2, 16777216, -16777220);
    /* The -1 is sign-extended to 64 bits before it is read as unsigned. As a double, 2^64 - 1
       rounds to 2^64 on both sides of the comparison. */
    CONVERSION(convert_ulong3((char3){-1, 0, 127}), 3, 18446744073709551615.0, 0, 127);
    CONVERSION(convert_uint4((double4){4294967295.0, 0.5, 1e9, 3.0}), 4, 4294967295.0, 0, 1e9, 3);
    CONVERSION(convert_ushort3((int3){-1, 65536, 40000}), 3, 65535, 0, 40000);
    CONVERSION(convert_long4((uint4){4294967295u, 0, 1, 2}), 4, 4294967295.0, 0, 1, 2);
    /* 1e40 is beyond the float range and becomes infinity; -1e-50 is too small and becomes zero
       but keeps its sign. */
    CONVERSION(convert_float3((double3){1.0 / 3.0, 1e40, -1e-50}), 3, (double)(float)(1.0 / 3.0), INFINITY, -0.0);
#undef CONVERSION
    for (int i = 0; i < n; ++i) {
        bool same = true;
        /* Lanes are compared by their bytes, so the -0.0 expected above does not match a plain
           0.0. */
        for (int k = 0; k < cases[i].lanes; ++k)
            same = same && memcmp(&cases[i].got[k], &cases[i].expected[k], sizeof(double)) == 0;
        Check(same, "conversions", i, cases[i].what);
    }
}

static void Matrices(void) {
    int index = 0;
    /* Products: [[1, 3], [2, 4]] x [[5, 7], [6, 8]] = [[23, 31], [34, 46]], column by column. */
    rs_matrix2x2 a2 = {{1, 2, 3, 4}}, b2 = {{5, 6, 7, 8}};
    /* The destination is also the left operand, so the product must not overwrite entries it still
       has to read. */
    rsMatrixLoadMultiply(&a2, &a2, &b2);
    const float p2[4] = {23, 34, 31, 46};
    Check(EqualFloats(a2.m, p2, 4), "matrices", index++, "2x2 product into its left operand");
    rs_matrix3x3 a3 = {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, i3;
    rsMatrixLoadIdentity(&i3);
    /* Multiplies in place: the first matrix becomes itself times the second. */
    rsMatrixMultiply(&i3, &a3);
    Check(EqualFloats(i3.m, a3.m, 9), "matrices", index++, "identity x A = A");
    rsMatrixTranspose(&a3);
    const float t3[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    Check(EqualFloats(a3.m, t3, 9), "matrices", index++, "3x3 transpose");
    rs_matrix4x4 t;
    rsMatrixLoadTranslate(&t, 1, 2, 3);
    /* A float3 is extended with w = 1, so the translation applies in full: 1 + 1, 1 + 2, 1 + 3. */
    float4 moved = rsMatrixMultiply(&t, (float3){1, 1, 1});
    const float m4[4] = {2, 3, 4, 1};
    Check(EqualFloats((const float*)&moved, m4, 4), "matrices", index++, "translate x (1, 1, 1, 1)");
    /* A float2 gets z = 0 and w = 1, so z comes out as the bare translation, 3. */
    moved = rsMatrixMultiply(&t, (float2){1, 1});
    const float m2[4] = {2, 3, 3, 1};
    Check(EqualFloats((const float*)&moved, m2, 4), "matrices", index++, "translate x (1, 1, 0, 1)");
    rs_matrix3x3 h3 = {{1, 0, 0, 0, 1, 0, 5, 6, 1}};
    /* The third column holds the offset (5, 6), and the missing coordinate counts as 1: 1 + 5 = 6
       and 2 + 6 = 8. */
    float3 h = rsMatrixMultiply(&h3, (float2){1, 2});
    const float hm[3] = {6, 8, 1};
    Check(EqualFloats((const float*)&h, hm, 3), "matrices", index++, "3x3 x (1, 2, 1)");
    /* Inverses: of a diagonal, of a translation with a scale, of a singular matrix. */
    rs_matrix4x4 d = {{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0.5f}};
    const float dInverse[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 2};
    Check(rsMatrixInverse(&d) && EqualFloats(d.m, dInverse, 16), "matrices", index++, "inverse of a diagonal");
    /* The matrix is built afresh before each inverse, because inverting replaces it in place. */
    rsMatrixLoadTranslate(&t, 1, 2, 3);
    rsMatrixScale(&t, 2, 4, 8);
    /* The inverse undoes the translation first and then the scale, so the offsets are divided by
       the scale too: -1/2, -2/4 and -3/8. */
    const float tInverse[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1};
    Check(rsMatrixInverse(&t) && EqualFloats(t.m, tInverse, 16), "matrices", index++,
          "inverse of translate(1, 2, 3) x scale(2, 4, 8)");
    /* The second column is twice the first, so the determinant is 0. The copy is taken before the
       call to show that a refused inverse leaves the matrix as it was. */
    rs_matrix4x4 singular = {{1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}}, kept = singular;
    Check(!rsMatrixInverse(&singular) && EqualFloats(singular.m, kept.m, 16), "matrices", index++,
          "a singular matrix has no inverse and stays");
    rsMatrixLoadTranslate(&t, 1, 2, 3);
    /* The negated offsets sit at indices 3, 7 and 11 because of the transpose; a plain inverse
       would have them at 12, 13 and 14. */
    const float itInverse[16] = {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1};
    Check(rsMatrixInverseTranspose(&t) && EqualFloats(t.m, itInverse, 16), "matrices", index++,
          "inverse transpose of a translation");
    /* Loads, gets and sets. */
    rs_matrix4x4 l;
    rsMatrixLoad(&l, &(rs_matrix2x2){{1, 2, 3, 4}});
    /* The small matrix fills the upper left corner and the rest is taken from the identity. */
    const float l4[16] = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Check(EqualFloats(l.m, l4, 16), "matrices", index++, "a 2x2 loaded into a 4x4");
    /* The column comes first: column 3, row 0 is m[3 * 4 + 0] = m[12]. A get outside the matrix
       returns 0, as the check below expects. */
    rsMatrixSet(&l, 3, 0, 9.0f);
    rsMatrixSet(&l, 4, 0, 7.0f); /* outside: ignored */
    Check(rsMatrixGet(&l, 3, 0) == 9.0f && l.m[12] == 9.0f && rsMatrixGet(&l, 0, 4) == 0.0f, "matrices", index++,
          "set and get by column and row");
    rs_matrix4x4 o;
    rsMatrixLoadOrtho(&o, -1, 1, -1, 1, -1, 1);
    /* The z scale is -2 / (far - near) = -1, so the z axis is flipped. The offsets are negated
       zeros, which match either sign of zero here. */
    const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -0.0f, -0.0f, -0.0f, 1};
    Check(EqualFloats(o.m, ortho, 16), "matrices", index++, "orthographic projection of the unit cube");
}

static void Colours(void) {
    /* Channels are clamped to 0..1, scaled by 255 and rounded to nearest: 0.5 gives 127.5 and so
       128, 0.499 gives 127.2 and so 127. A NaN channel packs as 0. */
    struct Pack {
        float4 in;
        uchar4 expected;
    } packs[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, {255, 128, 0, 255}},
        {{-1.0f, 2.0f, 0.2f, NAN}, {0, 255, 51, 0}},
        {{0.1f, 0.9f, 0.499f, 0.501f}, {26, 230, 127, 128}},
    };
    for (unsigned i = 0; i < sizeof packs / sizeof packs[0]; ++i) {
        const uchar4 got = rsPackColorTo8888(packs[i].in);
        Check(RsBytesToWord(got) == RsBytesToWord(packs[i].expected), "rsPackColorTo8888", (int)i, "float4");
    }
    /* Red is in the lowest byte and alpha in the highest, so the word reads FF (alpha), 00 (blue),
       80 (green), FF (red). The forms without alpha store it as 255. */
    Check(RsBytesToWord(rsPackColorTo8888(1.0f, 0.5f, 0.0f)) == 0xFF0080FFu, "rsPackColorTo8888", 3, "r, g, b");
    Check(RsBytesToWord(rsPackColorTo8888((float3){0, 0, 1})) == 0xFFFF0000u, "rsPackColorTo8888", 4, "float3");
    const float4 unpacked = rsUnpackColor8888((uchar4){0, 51, 255, 128});
    /* 128 / 255 is about 0.50196; the hexadecimal constant gives that float exactly for the
       bitwise comparison. */
    const float unpackedExpected[4] = {0.0f, 0.2f, 1.0f, 0x1.010102p-1f};
    Check(SameFloats((const float*)&unpacked, unpackedExpected, 4), "rsUnpackColor8888", 0, "0, 51, 255, 128");
    /* Luma runs from 16 for black to 235 for white, with chroma neutral at 128. Grey 128 therefore
       gives (128 - 16) * 255 / 219 = 130.4, stored as 130. Channels that fall outside 0..255 are
       clamped, as in the rows of all 255 and all 0. */
    struct Yuv {
        uchar y, u, v;
        uchar4 rgba;
    } yuvs[] = {
        {16, 128, 128, {0, 0, 0, 255}},        {235, 128, 128, {255, 255, 255, 255}},
        {81, 90, 240, {255, 0, 0, 255}},       {255, 255, 255, {255, 125, 255, 255}},
        {0, 0, 0, {0, 135, 0, 255}},           {128, 128, 128, {130, 130, 130, 255}},
    };
    for (unsigned i = 0; i < sizeof yuvs / sizeof yuvs[0]; ++i) {
        const uchar4 got = rsYuvToRGBA_uchar4(yuvs[i].y, yuvs[i].u, yuvs[i].v);
        Check(RsBytesToWord(got) == RsBytesToWord(yuvs[i].rgba), "rsYuvToRGBA_uchar4", (int)i, "");
        const float4 f = rsYuvToRGBA_float4(yuvs[i].y, yuvs[i].u, yuvs[i].v);
        /* The float form is expected to be exactly the unpacked byte result, so it carries the
           same rounding to 8 bits. */
        const float4 fe = rsUnpackColor8888(yuvs[i].rgba);
        Check(SameFloats((const float*)&f, (const float*)&fe, 4), "rsYuvToRGBA_float4", (int)i, "");
    }
}

static void Scalars(void) {
    /* The results are held as long long so that signed and unsigned 32-bit values both fit
       unchanged. The uint row needs an unsigned comparison: read as signed, 0xFFFFFFFF would be -1
       and clamp to 0 instead of 7. */
    struct Clamp {
        const char* what;
        long long got, expected;
    } clamps[] = {
        {"char", rsClamp((char)-5, (char)-3, (char)7), -3},
        {"uchar", rsClamp((uchar)200, (uchar)10, (uchar)100), 100},
        {"short", rsClamp((short)5, (short)-3, (short)7), 5},
        {"ushort", rsClamp((ushort)0, (ushort)1, (ushort)2), 1},
        {"int", rsClamp((int)-2147483647 - 1, -1, 1), -1},
        {"uint", rsClamp(0xFFFFFFFFu, 0u, 7u), 7},
        {"char above", rsClamp((char)127, (char)-128, (char)100), 100},
    };
    for (unsigned i = 0; i < sizeof clamps / sizeof clamps[0]; ++i)
        Check(clamps[i].got == clamps[i].expected, "rsClamp", (int)i, clamps[i].what);
    /* The fraction is the distance above the next lower integer, so -0.25 gives 0.75. For -1e-10
       that distance would round to 1.0, and the largest float below 1 is expected instead. 3e9
       does not fit a 32-bit int but is a whole number, so its fraction is 0. */
    struct Frac {
        float v, expected;
    } fracs[] = {
        {1.25f, 0.25f}, {-0.25f, 0.75f}, {-2.5f, 0.5f}, {3e9f, 0.0f}, {1e30f, 0.0f},
        {-1e-10f, 0x1.fffffep-1f}, {0.0f, 0.0f}, {NAN, NAN}, {-INFINITY, NAN},
    };
    for (unsigned i = 0; i < sizeof fracs / sizeof fracs[0]; ++i)
        Check(SameFloat(rsFrac(fracs[i].v), fracs[i].expected), "rsFrac", (int)i, "");
    /* All draws are folded into one flag, so the thousand rounds count as a single case. Lower
       bounds are included and upper bounds excluded. */
    bool inRange = true;
    for (int i = 0; i < 1000; ++i) {
        const int r = rsRand(10), s = rsRand(-5, 5);
        const float f = rsRand(1.0f), g = rsRand(-2.0f, 2.0f);
        inRange = inRange && r >= 0 && r < 10 && s >= -5 && s < 5 && f >= 0.0f && f < 1.0f && g >= -2.0f && g < 2.0f;
    }
    Check(inRange, "rsRand", 0, "within its ranges");
    /* A reversed range counts as empty too: its first argument, 3, comes back. */
    Check(rsRand(5, 5) == 5 && rsRand(3, -3) == 3 && rsRand(0) == 0, "rsRand", 1, "an empty range gives its minimum");
}

static void Atomics(void) {
    /* Both variables carry over from one case to the next, so each expected old value is the
       result of the case before it. Inserting or moving a case changes those that follow. */
    int32_t i = 5;
    uint32_t u = 1;
    struct Case {
        const char* what;
        long long got, expected, after, expectedAfter;
    } cases[14];
    int n = 0;
/* The call and the read of the variable are separate statements, so the value after the operation
   is certain to be the updated one. The fourteen cases below fill the table exactly; a new one
   needs a larger array. */
#define ATOMIC(var, call, old, value)                                                                  \
    do {                                                                                               \
        cases[n].what = #call;                                                                         \
        cases[n].got = call;                                                                           \
        cases[n].expected = old;                                                                       \
        cases[n].after = var;                                                                          \
        cases[n].expectedAfter = value;                                                                \
        ++n;                                                                                           \
    } while (0)
    ATOMIC(i, rsAtomicAdd(&i, 3), 5, 8);
    ATOMIC(i, rsAtomicSub(&i, 10), 8, -2);
    ATOMIC(i, rsAtomicInc(&i), -2, -1);
    ATOMIC(i, rsAtomicDec(&i), -1, -2);
    ATOMIC(i, rsAtomicMax(&i, 1), -2, 1);
    ATOMIC(i, rsAtomicMin(&i, -7), 1, -7);
    /* -7 is 0xFFFFFFF9, and its low byte is 0xF9. */
    ATOMIC(i, rsAtomicAnd(&i, 0xFF), -7, 0xF9);
    ATOMIC(i, rsAtomicOr(&i, 0x100), 0xF9, 0x1F9);
    ATOMIC(i, rsAtomicXor(&i, 0x1F0), 0x1F9, 0x9);
    ATOMIC(i, rsAtomicCas(&i, 9, 42), 9, 42);
    /* The cell holds 42 and not the 9 compared with, so nothing is stored and the current 42 is
       returned. */
    ATOMIC(i, rsAtomicCas(&i, 9, 0), 42, 42);
    /* Tells the unsigned maximum from the signed one, which would take 0xFFFFFFFF for -1 and keep
       1. */
    ATOMIC(u, rsAtomicMax(&u, 0xFFFFFFFFu), 1, 0xFFFFFFFFu);
    ATOMIC(u, rsAtomicMin(&u, 2u), 0xFFFFFFFFu, 2);
    ATOMIC(u, rsAtomicDec(&u), 2, 1);
#undef ATOMIC
    for (int k = 0; k < n; ++k) {
        Check(cases[k].got == cases[k].expected && cases[k].after == cases[k].expectedAfter, "atomics", k,
              cases[k].what);
    }
}

static void ElementAccess(void) {
    int index = 0;
    /* Each value is 10 * y + x, so a wrong coordinate shows in the value read. */
    int32_t cells[4][3] = {{0, 1, 2}, {10, 11, 12}, {20, 21, 22}, {30, 31, 32}};
    RsAllocationRecord record = {0};
    record.pData = (uint8_t*)cells;
    record.uDimX = 3;
    record.uDimY = 4;
    record.uElementSize = 4;
    /* Bytes from one row to the next: three cells of 4 bytes, with no padding. */
    record.uStrideY = 12;
    /* The handle only points at the record, so later changes to the record are seen through it. */
    const rs_allocation a = {&record};
    /* With a single coordinate the read is from the first row, which gives 1. */
    Check(rsGetElementAt_int(a, 2, 1) == 12 && rsGetElementAt_uint(a, 1) == 1u, "element access", index++, "get");
    rsSetElementAt_int(a, -5, 0, 3);
    Check(cells[3][0] == -5, "element access", index++, "set");
    const int3 row = rsAllocationVLoadX_int3(a, 0, 2);
    Check(row.x == 20 && row.y == 21 && row.z == 22, "element access", index++, "three successive cells");
    rsAllocationVStoreX_int2(a, (int2){7, 8}, 1, 0);
    Check(cells[0][1] == 7 && cells[0][2] == 8, "element access", index++, "two cells stored");
    int32_t line[5] = {1, 2, 3, 4, 5}, copy[5] = {0};
    /* Both records start as copies of the first and get their own data and size, leaving the
       original as it was. A y dimension of 0 makes them one-dimensional. */
    RsAllocationRecord from = record, to = record;
    from.pData = (uint8_t*)line;
    to.pData = (uint8_t*)copy;
    from.uDimX = to.uDimX = 5;
    from.uDimY = to.uDimY = 0;
    /* Copies three cells from source index 2 to destination index 1, so 3, 4, 5 land in slots 1 to
       3 and the outer slots stay 0. */
    rsAllocationCopy1DRange((rs_allocation){&to}, 1, 0, 3, (rs_allocation){&from}, 2, 0);
    Check(copy[0] == 0 && copy[1] == 3 && copy[2] == 4 && copy[3] == 5 && copy[4] == 0, "element access", index++,
          "1D range copy");
    /* 3 + 3 is past the 5 cells of the destination, and the whole copy is dropped, not shortened:
       even slots 3 and 4, which do exist, keep their values. */
    rsAllocationCopy1DRange((rs_allocation){&to}, 3, 0, 3, (rs_allocation){&from}, 0, 0);
    Check(copy[3] == 5 && copy[4] == 0, "element access", index++, "a range past the end copies nothing");
    static const char* const names[] = {"position", "colour"};
    static const uint32_t offsets[] = {0, 16}, arrays[] = {1, 4};
    RsElementRecord element = {RS_TYPE_NONE, RS_KIND_USER, 1, 32, 2, 0, names, arrays, offsets};
    /* The allocation handle made earlier finds the element through this field, so it must be set
       before the element is fetched. */
    record.psElement = &element;
    const rs_element e = rsAllocationGetElement(a);
    /* Room for four characters and the terminator, so "position" is cut to "posi" and the reported
       length is 4, while the full length query says 9 with the terminator. */
    char name[5];
    Check(rsElementGetSubElementCount(e) == 2 && rsElementGetSubElementNameLength(e, 0) == 9 &&
              rsElementGetSubElementName(e, 0, name, sizeof name) == 4 && strcmp(name, "posi") == 0 &&
              rsElementGetSubElementOffsetBytes(e, 1) == 16 && rsElementGetSubElementArraySize(e, 1) == 4 &&
              rsElementGetSubElementNameLength(e, 2) == 0 && rsElementGetBytesSize(e) == 32 &&
              rsElementGetDataType(e) == RS_TYPE_NONE && rsElementGetDataKind(e) == RS_KIND_USER,
          "element access", index++, "element queries");
    /* Null objects give 0, but for the data type and kind, whose 0 is a valid value. */
    const rs_allocation noAllocation = {0};
    const rs_element noElement = rsAllocationGetElement(noAllocation);
    /* Filled beforehand so the check can see that the name query on a null element leaves the
       buffer alone. */
    char noName[4] = "abc";
    Check(noElement.p == 0 && rsAllocationGetDimX(noAllocation) == 0 && rsElementGetBytesSize(noElement) == 0 &&
              rsElementGetVectorSize(noElement) == 0 && rsElementGetSubElementCount(noElement) == 0 &&
              rsElementGetSubElement(noElement, 0).p == 0 && rsElementGetSubElementNameLength(noElement, 0) == 0 &&
              rsElementGetSubElementName(noElement, 0, noName, sizeof noName) == 0 && noName[0] == 'a' &&
              rsElementGetSubElementOffsetBytes(noElement, 0) == 0 && rsElementGetSubElementArraySize(noElement, 0) == 0,
          "element access", index++, "a null allocation and element give 0");
    Check(rsElementGetDataType(noElement) == RS_TYPE_INVALID && rsElementGetDataKind(noElement) == RS_KIND_INVALID,
          "element access", index++, "a null element's data type and kind are the invalid ones");
    RsExpandKernelDriverInfo info = {0};
    info.dim.x = 64;
    info.groupSize[0] = 8;
    /* The host intrinsics return these globals as the group and local ids. The launch coordinate
       is group id times group size plus local id, 2 * 8 + 3 = 19; a dimension past the third gives
       0. */
    gHostGroupId[0] = 2;
    gHostLocalId[0] = 3;
    const rs_kernel_context context = (rs_kernel_context)&info;
    Check(rsGetDimX(context) == 64 && __rsLaunchCoordinate(&info, 0) == 19 && __rsLaunchCoordinate(&info, 3) == 0,
          "element access", index++, "launch");
}

static void Frustum(void) {
    /* The unit cube: planes at +-1 on each axis, facing inwards. */
    rs_matrix4x4 cube;
    /* With the identity as view-projection, the visible volume is the cube itself. */
    rsMatrixLoadIdentity(&cube);
    float4 left, right, top, bottom, near, far;
    rsExtractFrustumPlanes(&cube, &left, &right, &top, &bottom, &near, &far);
    const float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    /* The order matches the table above, which has top before bottom. */
    const float4* got[6] = {&left, &right, &top, &bottom, &near, &far};
    for (int i = 0; i < 6; ++i) Check(EqualFloats((const float*)got[i], planes[i], 4), "frustum planes", i, "unit cube");
    /* A sphere is outside once its centre lies further than its radius behind some plane. At x = 3
       the right plane gives -3 + 1 = -2, beyond radius 1; at x = 1.5 it gives -0.5, so the sphere
       still reaches in. A radius of 0 tests a point. */
    struct Sphere {
        float4 sphere;
        bool inside;
    } spheres[] = {
        {{0, 0, 0, 0.5f}, true}, {{3, 0, 0, 1}, false}, {{1.5f, 0, 0, 1}, true}, {{0, 0, -2.5f, 1}, false},
        {{0, 0.9f, 0, 0}, true},
    };
    for (unsigned i = 0; i < sizeof spheres / sizeof spheres[0]; ++i) {
        Check(rsIsSphereInFrustum(&spheres[i].sphere, &left, &right, &top, &bottom, &near, &far) == spheres[i].inside,
              "rsIsSphereInFrustum", (int)i, "");
    }
}

/* What the calls of body print on standard output. */
static const char* Printed(void (*body)(void)) {
    /* Static so that it outlives the call; the next call overwrites it. Output beyond 1023 bytes
       is cut off. */
    static char text[1024];
    /* Anything still buffered would otherwise be written to the capture file once the descriptor
       is switched. */
    fflush(stdout);
    FILE* capture = tmpfile();
    /* Keeps a second descriptor for the real standard output, to be put back afterwards. */
    const int saved = dup(1);
    if (!capture || saved < 0) return "";
    dup2(fileno(capture), 1);
    body();
    /* Must come before the switch back, or the buffered text would go to the real output and be
       missing from the capture. */
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    /* The duplicated descriptor shares its file position with the capture, so the position is at
       the end after the writes. */
    rewind(capture);
    const size_t n = fread(text, 1, sizeof text - 1, capture);
    text[n] = 0;
    fclose(capture);
    return text;
}

/* The calls are in the order of the lines in the expected text, so the two must be changed
   together. */
static void DebugCalls(void) {
    rsDebug("c", (char)-3);
    rsDebug("u", (uchar4){1, 2, 3, 255});
    rsDebug("s", (short3){-1, 0, 1});
    /* Needs more than 32 bits, so a value cut short on the way to the output would show. */
    rsDebug("l", (rs_long)-5000000000LL);
    rsDebug("ul", (ulong2){18446744073709551615ULL, 0});
    rsDebug("f", 0.5f);
    rsDebug("d2", (double2){1.25, -2});
    rsDebug("fff", 1.0f, 2.0f, 3.0f);
    /* Stored column by column but printed row by row, so the expected rows are {1, 3} and {2, 4}. */
    rs_matrix2x2 m = {{1, 2, 3, 4}};
    rsDebug("m", &m);
}

static void Debug(void) {
    const char* expected = "c -3\nu {1, 2, 3, 255}\ns {-1, 0, 1}\nl -5000000000\nul {18446744073709551615, 0}\n"
                           "f 0.500000\nd2 {1.250000, -2.000000}\nfff {1.000000, 2.000000, 3.000000}\n"
                           "m\n  {1.000000, 3.000000}\n  {2.000000, 4.000000}\n";
    const char* printed = Printed(DebugCalls);
    /* The captured text serves as the message, so a failure shows what was really printed. */
    Check(strcmp(printed, expected) == 0, "rsDebug", 0, printed);
}

int main(void) {
    Conversions();
    Matrices();
    Colours();
    Scalars();
    Atomics();
    ElementAccess();
    Frustum();
    Debug();
    printf("%d passed, %d failed\n", gPassed, gFailed);
    /* The count itself is not returned, because an exit status keeps only its low 8 bits and 256
       failures would look like success. */
    return gFailed ? 1 : 0;
}
