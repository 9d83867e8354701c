/*
 * A compute-script module that calls every family of the runtime library, one function per
 * family; the tests compile it for both GPU targets and look for each callee in the listing.
 */
#include "rs_api.h"

/* Element access: typed cells, vectors of successive scalars, the untyped cell and YUV planes. */
void family_access(rs_allocation out, rs_allocation in, uint32_t x, uint32_t y, uint32_t z) {
    /* Values are read from one allocation and stored in the other with the same coordinates. The
       number of coordinates, one to three, selects the overload, so the calls vary it along with
       the element type and the vector width. */
    rsSetElementAt_uchar4(out, rsGetElementAt_uchar4(in, x, y), x, y);
    rsSetElementAt_float(out, rsGetElementAt_float(in, x), x);
    rsSetElementAt_double3(out, rsGetElementAt_double3(in, x, y, z), x, y, z);
    rsSetElementAt_long2(out, rsGetElementAt_long2(in, x), x);
    rsSetElementAt_half4(out, rsGetElementAt_half4(in, x, y), x, y);
    rsAllocationVStoreX_int3(out, rsAllocationVLoadX_int3(in, x, y), x, y);
    rsAllocationVStoreX_ushort2(out, rsAllocationVLoadX_ushort2(in, x, y, z), x, y, z);
    /* The untyped getter returns the address of the cell, so the value has to be read through a
       cast pointer. */
    const uchar* cell = (const uchar*)rsGetElementAt(in, x, y);
    rsSetElementAt_uchar(out, *cell + rsGetElementAtYuv_uchar_Y(in, x, y) + rsGetElementAtYuv_uchar_U(in, x, y) +
                                  rsGetElementAtYuv_uchar_V(in, x, y), x);
    /* Both copies take the destination first: its offsets and mip level, then the extent, then the
       source with its own offsets and level. The 2D form also names a cube face on each side. */
    rsAllocationCopy1DRange(out, 0, 0, x, in, 0, 0);
    rsAllocationCopy2DRange(out, 0, 0, 0, RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_X, x, y, in, 0, 0, 0,
                            RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_X);
}

/* The launch, allocation and element queries. */
uint32_t family_queries(rs_kernel_context context, rs_allocation a, char* name) {
    /* The results are summed into the return value so that each query has a use and its call stays
       in the listing. */
    uint32_t sum = rsGetDimX(context) + rsGetDimY(context) + rsGetDimZ(context) + rsGetDimLod(context) +
                   rsGetDimHasFaces(context) + rsGetDimArray0(context) + rsGetDimArray1(context) +
                   rsGetDimArray2(context) + rsGetDimArray3(context) + rsGetLod(context) + rsGetFace(context) +
                   rsGetArray0(context) + rsGetArray3(context);
    sum += rsAllocationGetDimX(a) + rsAllocationGetDimY(a) + rsAllocationGetDimZ(a) + rsAllocationGetDimLOD(a) +
           rsAllocationGetDimFaces(a);
    /* The element handle comes from the allocation, and the sub-element queries below take that
       handle with an index. */
    rs_element e = rsAllocationGetElement(a);
    sum += rsElementGetBytesSize(e) + rsElementGetDataKind(e) + rsElementGetDataType(e) +
           rsElementGetSubElementCount(rsElementGetSubElement(e, 0)) + rsElementGetSubElementArraySize(e, 0) +
           rsElementGetSubElementNameLength(e, 0) + rsElementGetSubElementName(e, 0, name, 8) +
           rsElementGetSubElementOffsetBytes(e, 1) + rsElementGetVectorSize(e);
    /* This helper takes the driver's launch record, which is what the opaque context points to,
       hence the cast. */
    return sum + __rsLaunchCoordinate((const RsExpandKernelDriverInfo*)context, 0);
}

/* Conversions between element types. */
float4 family_conversions(uchar4 u, int3 i, double2 d, half4 h, long4 l) {
    const float3 f = convert_float3(i);
    const double4 back = convert_double4(convert_ulong4(l));
    /* Every converted value feeds the result. The last term chains three conversions, uchar4 to
       ushort4 to char4 to float4, so the inner ones are used as well. */
    return convert_float4(u) + convert_float4(h) + (float4){f.x, f.y, convert_float2(d).x, (float)back.w} +
           convert_float4(convert_char4(convert_ushort4(u)));
}

/* Matrices. */
float4 family_matrices(rs_matrix4x4* m, rs_matrix3x3* m3, rs_matrix2x2* m2, const float* values, float4 v) {
    rs_matrix4x4 t;
    rsMatrixLoadIdentity(&t);
    rsMatrixLoad(&t, values);
    /* The 4x4 matrix can be loaded from a 3x3 or a 2x2 one. The second load replaces the first, as
       only the calls matter here and not the final values. */
    rsMatrixLoad(m, m3);
    rsMatrixLoad(m, m2);
    rsMatrixSet(&t, 1, 2, rsMatrixGet(m, 2, 1));
    rsMatrixMultiply(m, &t);
    /* The same matrix is the destination and both operands. */
    rsMatrixLoadMultiply(m3, m3, m3);
    rsMatrixTranspose(m2);
    rsMatrixInverse(m);
    rsMatrixInverseTranspose(&t);
    rsMatrixRotate(m, 30.0f, 0, 0, 1);
    rsMatrixScale(m, 2, 2, 2);
    rsMatrixTranslate(m, 1, 2, 3);
    rsMatrixLoadOrtho(&t, -1, 1, -1, 1, 0, 1);
    rsMatrixLoadFrustum(&t, -1, 1, -1, 1, 1, 10);
    rsMatrixLoadPerspective(&t, 60, 1.5f, 1, 10);
    const float3 p = rsMatrixMultiply(m3, (float3){1, 2, 3});
    const float2 q = rsMatrixMultiply(m2, v.xy);
    /* The products have different widths, so the two-lane one is padded with zeros to be added to
       the four-lane ones. The 4x4 matrix is applied both to a float4 and to a float3. */
    return rsMatrixMultiply(m, v) + rsMatrixMultiply(&t, p) + (float4){q.x, q.y, 0, 0};
}

/* Atomics, signed and unsigned. */
int32_t family_atomics(volatile int32_t* i, volatile uint32_t* u) {
    /* C leaves the order of these calls open, so the sum has no fixed value to compare; what
       counts is that each callee appears. The unsigned calls are chosen by the pointer type and
       cast back for the signed return. */
    return rsAtomicAdd(i, 1) + rsAtomicSub(i, 1) + rsAtomicAnd(i, 3) + rsAtomicOr(i, 4) + rsAtomicXor(i, 5) +
           rsAtomicInc(i) + rsAtomicDec(i) + rsAtomicMax(i, 6) + rsAtomicMin(i, 7) + rsAtomicCas(i, 8, 9) +
           (int32_t)(rsAtomicAdd(u, 1u) + rsAtomicMax(u, 2u) + rsAtomicCas(u, 3u, 4u) + rsAtomicInc(u));
}

/* Colour packing and YUV. */
uchar4 family_colours(float4 c, uchar y, uchar u, uchar v) {
    /* Packing is called in all its argument forms across these statements: a float4, three floats,
       a float3 and four floats. */
    const float4 unpacked = rsUnpackColor8888(rsPackColorTo8888(c)) + rsYuvToRGBA_float4(y, u, v);
    return rsPackColorTo8888(unpacked.x, unpacked.y, unpacked.z) + rsPackColorTo8888(unpacked.xyz) +
           rsPackColorTo8888(c.x, c.y, c.z, c.w) + rsYuvToRGBA_uchar4(y, u, v);
}

/* Clamp, fraction, random numbers. */
float family_scalars(char c, uint u, float f) {
    /* Plain integer constants are int, so the casts keep all three arguments of one type and
       thereby pick the char and short overloads. In the same way 10 picks the integer rsRand and
       1.0f the float one. */
    return rsClamp(c, (char)-1, (char)1) + rsClamp(u, 2u, 3u) + rsClamp((short)c, (short)0, (short)4) + rsFrac(f) +
           rsRand(10) + rsRand(-5, 5) + rsRand(1.0f) + rsRand(-1.0f, 1.0f);
}

/* Frustum tests. */
bool family_frustum(const rs_matrix4x4* viewProj, float4* sphere) {
    float4 left, right, top, bottom, near, far;
    /* The six planes are written through pointers and handed to the sphere test in the same order,
       so the two lists must stay in step. */
    rsExtractFrustumPlanes(viewProj, &left, &right, &top, &bottom, &near, &far);
    return rsIsSphereInFrustum(sphere, &left, &right, &top, &bottom, &near, &far);
}

/* Debug output of every kind of value. */
void family_debug(char c, uchar4 u, short3 s, ushort2 us, int i, uint4 ui, rs_long l, ulong2 ul, half h, float3 f,
                  double d, const rs_matrix4x4* m4, const rs_matrix3x3* m3, const rs_matrix2x2* m2) {
    rsDebug("c", c);
    rsDebug("u", u);
    rsDebug("s", s);
    rsDebug("us", us);
    rsDebug("i", i);
    rsDebug("ui", ui);
    rsDebug("l", l);
    rsDebug("ul", ul);
    rsDebug("h", h);
    rsDebug("f", f);
    rsDebug("d", d);
    /* Two, three or four separate floats are overloads of their own, distinct from the vector form
       used above. */
    rsDebug("ff", f.x, f.y);
    rsDebug("fff", f.x, f.y, f.z);
    rsDebug("ffff", f.x, f.y, f.z, 1.0f);
    rsDebug("m4", m4);
    rsDebug("m3", m3);
    rsDebug("m2", m2);
    /* Without the cast the argument would pick the 4x4 matrix overload again, not the one for a
       plain pointer. */
    rsDebug("p", (const void*)m4);
}
