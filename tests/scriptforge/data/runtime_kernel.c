/*
 * A compute-script module that calls every family of the runtime library, one function per
 * family; the tests compile it for both GPU targets and look for each callee in the listing.
 */
#include "rs_api.h"

/* Element access: typed cells, vectors of successive scalars, the untyped cell and YUV planes. */
void family_access(rs_allocation out, rs_allocation in, uint32_t x, uint32_t y, uint32_t z) {
    rsSetElementAt_uchar4(out, rsGetElementAt_uchar4(in, x, y), x, y);
    rsSetElementAt_float(out, rsGetElementAt_float(in, x), x);
    rsSetElementAt_double3(out, rsGetElementAt_double3(in, x, y, z), x, y, z);
    rsSetElementAt_long2(out, rsGetElementAt_long2(in, x), x);
    rsSetElementAt_half4(out, rsGetElementAt_half4(in, x, y), x, y);
    rsAllocationVStoreX_int3(out, rsAllocationVLoadX_int3(in, x, y), x, y);
    rsAllocationVStoreX_ushort2(out, rsAllocationVLoadX_ushort2(in, x, y, z), x, y, z);
    const uchar* cell = (const uchar*)rsGetElementAt(in, x, y);
    rsSetElementAt_uchar(out, *cell + rsGetElementAtYuv_uchar_Y(in, x, y) + rsGetElementAtYuv_uchar_U(in, x, y) +
                                  rsGetElementAtYuv_uchar_V(in, x, y), x);
    rsAllocationCopy1DRange(out, 0, 0, x, in, 0, 0);
    rsAllocationCopy2DRange(out, 0, 0, 0, RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_X, x, y, in, 0, 0, 0,
                            RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_X);
}

/* The launch, allocation and element queries. */
uint32_t family_queries(rs_kernel_context context, rs_allocation a, char* name) {
    uint32_t sum = rsGetDimX(context) + rsGetDimY(context) + rsGetDimZ(context) + rsGetDimLod(context) +
                   rsGetDimHasFaces(context) + rsGetDimArray0(context) + rsGetDimArray1(context) +
                   rsGetDimArray2(context) + rsGetDimArray3(context) + rsGetLod(context) + rsGetFace(context) +
                   rsGetArray0(context) + rsGetArray3(context);
    sum += rsAllocationGetDimX(a) + rsAllocationGetDimY(a) + rsAllocationGetDimZ(a) + rsAllocationGetDimLOD(a) +
           rsAllocationGetDimFaces(a);
    rs_element e = rsAllocationGetElement(a);
    sum += rsElementGetBytesSize(e) + rsElementGetDataKind(e) + rsElementGetDataType(e) +
           rsElementGetSubElementCount(rsElementGetSubElement(e, 0)) + rsElementGetSubElementArraySize(e, 0) +
           rsElementGetSubElementNameLength(e, 0) + rsElementGetSubElementName(e, 0, name, 8) +
           rsElementGetSubElementOffsetBytes(e, 1) + rsElementGetVectorSize(e);
    return sum + __rsLaunchCoordinate((const RsExpandKernelDriverInfo*)context, 0);
}
