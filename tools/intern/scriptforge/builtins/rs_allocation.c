/*
 * Element access, allocation copies and the launch, allocation and element queries of the
 * runtime library: reads and writes through the allocation record an rs_allocation points to
 * and the kernel driver record a kernel context is.
 */
#include "rs_records.h"
#include "rs_vsc.h"

/* Turns the small handles scripts pass around into the driver's records and answers from those
   records. Typed reads and writes, vector loads and stores, untyped lookups and copies find their
   bytes through one address calculation, CellAt, while the YUV readers compute plane offsets
   themselves. Element access checks neither handle nor coordinates, so the caller must supply a
   live allocation and a cell inside it; the range copies check both first. Launch getters read the
   driver record directly, and the allocation and element queries tolerate null handles, so their
   results can be chained. */
static inline const RsAllocationRecord* Allocation(rs_allocation a) { return (const RsAllocationRecord*)a.p; }
static inline const RsElementRecord* Element(rs_element e) { return (const RsElementRecord*)e.p; }
/* Unlike an allocation or element, a context has no wrapping struct with a p member: the opaque
   pointer itself is the address of the driver record, so it is cast directly. */
static inline const RsExpandKernelDriverInfo* Info(rs_kernel_context c) { return (const RsExpandKernelDriverInfo*)c; }

/* Strides are in bytes, while x, y and z count cells, rows and slices. Neither the handle nor the
   coordinates are tested here; callers that need a check must make it before using the address. */
static inline uint8_t* CellAt(rs_allocation a, uint32_t x, uint32_t y, uint32_t z) {
    const RsAllocationRecord* r = Allocation(a);
    /* Each coordinate is widened to size_t before its multiplication, so on a 64-bit target a
       large offset does not wrap at 32 bits. With 4-byte elements and a row stride of 64, cell (3,
       2, 0) lies 12 + 128 = 140 bytes past pData. */
    return r->pData + (size_t)x * r->uElementSize + (size_t)y * r->uStrideY + (size_t)z * r->uStrideZ;
}

/* rsGetElementAt_<T> and rsSetElementAt_<T>: one cell of element type T. */
#define RS_DEFINE_ACCESS(name, T)                                                                      \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x) { return *(const T*)CellAt(a, x, 0, 0); } \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x, uint32_t y) {                 \
        return *(const T*)CellAt(a, x, y, 0);                                                          \
    }                                                                                                  \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x, uint32_t y, uint32_t z) {     \
        return *(const T*)CellAt(a, x, y, z);                                                          \
    }                                                                                                  \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x) { *(T*)CellAt(a, x, 0, 0) = val; } \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x, uint32_t y) {       \
        *(T*)CellAt(a, x, y, 0) = val;                                                                 \
    }                                                                                                  \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x, uint32_t y, uint32_t z) { \
        *(T*)CellAt(a, x, y, z) = val;                                                                 \
    }

/* rsAllocationVLoadX_<T> and rsAllocationVStoreX_<T>: N successive scalar cells as one vector T
 * of N lanes, read in one burst; written lane by lane (no alignment beyond the scalar's). */
#define RS_DEFINE_VLOAD(T, ctype, N)                                                                   \
    static inline T VLoad_##T(const uint8_t* cell) {                                                   \
        T v;                                                                                           \
        __vsc_burstload(&v, cell, (uint32_t)(sizeof(ctype) * N));                                      \
        return v;                                                                                      \
    }                                                                                                  \
    static inline void VStore_##T(uint8_t* cell, T v) {                                                \
        ctype* p = (ctype*)cell;                                                                       \
        for (int i = 0; i < N; ++i) p[i] = v[i];                                                       \
    }                                                                                                  \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x) { return VLoad_##T(CellAt(a, x, 0, 0)); } \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x, uint32_t y) {                \
        return VLoad_##T(CellAt(a, x, y, 0));                                                          \
    }                                                                                                  \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x, uint32_t y, uint32_t z) {    \
        return VLoad_##T(CellAt(a, x, y, z));                                                          \
    }                                                                                                  \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x) { VStore_##T(CellAt(a, x, 0, 0), val); } \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x, uint32_t y) {     \
        VStore_##T(CellAt(a, x, y, 0), val);                                                           \
    }                                                                                                  \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x, uint32_t y, uint32_t z) { \
        VStore_##T(CellAt(a, x, y, z), val);                                                           \
    }

/* One element type yields 42 overloads: six accessors for each of the scalar and its three
   vectors, and six vector loads and stores for each of the three vectors. The scalar uses ctype
   and the vectors use the pasted name, so long gives rs_long but long2. Vector loads take the size
   from ctype: a float3 load bursts 12 bytes, although sizeof(float3) is 16. */
#define RS_DEFINE_ACCESS_ALL(name, ctype)                                                              \
    RS_DEFINE_ACCESS(name, ctype) RS_DEFINE_ACCESS(name##2, name##2)                                   \
    RS_DEFINE_ACCESS(name##3, name##3) RS_DEFINE_ACCESS(name##4, name##4)                              \
    RS_DEFINE_VLOAD(name##2, ctype, 2) RS_DEFINE_VLOAD(name##3, ctype, 3) RS_DEFINE_VLOAD(name##4, ctype, 4)
/* Passing the macro's name lets the shared type list drive the expansion, so the definitions
   follow the declarations type for type, including the absence of half under RS_NO_HALF. */
RS_ELEMENT_TYPES(RS_DEFINE_ACCESS_ALL)

const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x) { return CellAt(a, x, 0, 0); }
/* The untyped forms return an address inside the allocation, not a copy, so the value is read only
   when the caller dereferences it, at whatever type the caller chooses. */
const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x, uint32_t y) { return CellAt(a, x, y, 0); }
const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x, uint32_t y, uint32_t z) {
    return CellAt(a, x, y, z);
}

/* The luma plane has one byte per pixel at full resolution, so x is added as it is and
   uElementSize plays no part. */
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_Y(rs_allocation a, uint32_t x, uint32_t y) {
    const RsAllocationRecord* r = Allocation(a);
    return r->pData[(size_t)y * r->uStrideY + x];
}
/* Chroma has half the resolution in both directions, so each 2 by 2 block of pixels shares one
   sample: pixel (5, 3) reads sample (2, 1), at uStrideUV + 2 * uStepUV. The step is what allows
   both separate planes (step 1) and interleaved ones (step 2). */
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_U(rs_allocation a, uint32_t x, uint32_t y) {
    const RsAllocationRecord* r = Allocation(a);
    return r->pU[(size_t)(y >> 1) * r->uStrideUV + (size_t)(x >> 1) * r->uStepUV];
}
/* V has its own base pointer but shares the row stride and step with U, so both planes must be
   laid out alike. Their order in memory matters only through pU and pV. */
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_V(rs_allocation a, uint32_t x, uint32_t y) {
    const RsAllocationRecord* r = Allocation(a);
    return r->pV[(size_t)(y >> 1) * r->uStrideUV + (size_t)(x >> 1) * r->uStepUV];
}

/* Whether [offset, offset + count) lies within a dimension of extent dim (0 counts as 1). */
static inline bool InRange(uint32_t offset, uint32_t count, uint32_t dim) {
    const uint32_t extent = dim ? dim : 1;
    /* Written as a subtraction because offset + count could wrap. With extent 10, offset 8 and
       count 0xFFFFFFFC the sum would be 4 and seem to fit, whereas here the count is compared with
       2 and refused. The first test must come first, as it keeps extent - offset from going below
       zero. An empty range at the very end is accepted. */
    return offset <= extent && count <= extent - offset;
}

/* Copies of cells between allocations of the same element size, one asynchronous copy per row.
 * A range outside either allocation, another LOD than 0, a face of an allocation without faces or
 * differing element sizes copy nothing. */
void RS_OVERLOADABLE rsAllocationCopy1DRange(rs_allocation dstAlloc, uint32_t dstOff, uint32_t dstMip,
                                             uint32_t count, rs_allocation srcAlloc, uint32_t srcOff,
                                             uint32_t srcMip) {
    const RsAllocationRecord* d = Allocation(dstAlloc);
    const RsAllocationRecord* s = Allocation(srcAlloc);
    /* The null tests have to precede the tests that read the records. A range that fits only
       partly is dropped whole, not shortened: 4 cells at offset 8 of a 10-cell allocation copy
       nothing, and the caller gets no sign of it. */
    if (!d || !s || dstMip || srcMip || d->uElementSize != s->uElementSize || !InRange(dstOff, count, d->uDimX) ||
        !InRange(srcOff, count, s->uDimX)) {
        return;
    }
    /* Both addresses use y = 0 and z = 0, so this copy works within the first row of each
       allocation. */
    __vsc_asynccopy(CellAt(dstAlloc, dstOff, 0, 0), CellAt(srcAlloc, srcOff, 0, 0), count * d->uElementSize);
}

void RS_OVERLOADABLE rsAllocationCopy2DRange(rs_allocation dstAlloc, uint32_t dstXoff, uint32_t dstYoff,
                                             uint32_t dstMip, rs_allocation_cubemap_face dstFace,
                                             uint32_t width, uint32_t height, rs_allocation srcAlloc,
                                             uint32_t srcXoff, uint32_t srcYoff, uint32_t srcMip,
                                             rs_allocation_cubemap_face srcFace) {
    const RsAllocationRecord* d = Allocation(dstAlloc);
    const RsAllocationRecord* s = Allocation(srcAlloc);
    /* Both axes are checked against both allocations before anything is copied, so a refused copy
       leaves the destination untouched. An allocation with faces accepts 0 to 5, one without
       accepts only 0; the unsigned cast turns a negative face into a huge number, which is refused
       too. */
    if (!d || !s || dstMip || srcMip || d->uElementSize != s->uElementSize || !InRange(dstXoff, width, d->uDimX) ||
        !InRange(dstYoff, height, d->uDimY) || !InRange(srcXoff, width, s->uDimX) ||
        !InRange(srcYoff, height, s->uDimY) || (uint32_t)dstFace > (d->uDimFaces ? 5u : 0u) ||
        (uint32_t)srcFace > (s->uDimFaces ? 5u : 0u)) {
        return;
    }
    /* CellAt knows nothing of faces, so the face offset is added on top: face 2 with a face stride
       of 4096 starts 8192 bytes further on. Face 0 adds nothing, which suits allocations without
       faces. */
    uint8_t* to = CellAt(dstAlloc, dstXoff, dstYoff, 0) + (size_t)dstFace * d->uStrideFace;
    const uint8_t* from = CellAt(srcAlloc, srcXoff, srcYoff, 0) + (size_t)srcFace * s->uStrideFace;
    /* Rows are copied one at a time because the two allocations may have different row strides.
       With strides of 64 and 32, row 1 goes from byte 32 of the source to byte 64 of the
       destination. Only width cells are written per row, so bytes beyond them stay as they were. */
    for (uint32_t row = 0; row < height; ++row) {
        __vsc_asynccopy(to + (size_t)row * d->uStrideY, from + (size_t)row * s->uStrideY, width * d->uElementSize);
    }
}

/* The launch: its extent (dim) and the invocation's place in it (current). */
uint32_t RS_OVERLOADABLE rsGetDimX(rs_kernel_context context) { return Info(context)->dim.x; }
/* The launch getters dereference the context without a null test, so they need the one the kernel
   was given. */
uint32_t RS_OVERLOADABLE rsGetDimY(rs_kernel_context context) { return Info(context)->dim.y; }
uint32_t RS_OVERLOADABLE rsGetDimZ(rs_kernel_context context) { return Info(context)->dim.z; }
uint32_t RS_OVERLOADABLE rsGetDimLod(rs_kernel_context context) { return Info(context)->dim.lod; }
/* The face extent is reduced to a yes or no; the face being processed comes from rsGetFace. */
bool RS_OVERLOADABLE rsGetDimHasFaces(rs_kernel_context context) { return Info(context)->dim.face != 0; }
uint32_t RS_OVERLOADABLE rsGetDimArray0(rs_kernel_context context) { return Info(context)->dim.array[0]; }
uint32_t RS_OVERLOADABLE rsGetDimArray1(rs_kernel_context context) { return Info(context)->dim.array[1]; }
uint32_t RS_OVERLOADABLE rsGetDimArray2(rs_kernel_context context) { return Info(context)->dim.array[2]; }
uint32_t RS_OVERLOADABLE rsGetDimArray3(rs_kernel_context context) { return Info(context)->dim.array[3]; }
/* From here on the getters read current, not dim: this is the level of this invocation, while
   rsGetDimLod gives the launch's extent. */
uint32_t RS_OVERLOADABLE rsGetLod(rs_kernel_context context) { return Info(context)->current.lod; }
rs_allocation_cubemap_face RS_OVERLOADABLE rsGetFace(rs_kernel_context context) {
    return (rs_allocation_cubemap_face)Info(context)->current.face;
}
uint32_t RS_OVERLOADABLE rsGetArray0(rs_kernel_context context) { return Info(context)->current.array[0]; }
uint32_t RS_OVERLOADABLE rsGetArray1(rs_kernel_context context) { return Info(context)->current.array[1]; }
uint32_t RS_OVERLOADABLE rsGetArray2(rs_kernel_context context) { return Info(context)->current.array[2]; }
uint32_t RS_OVERLOADABLE rsGetArray3(rs_kernel_context context) { return Info(context)->current.array[3]; }

/* Needs groupSize to match the work-group size really launched; otherwise invocations would share
   coordinates or skip some. With groups of 64, local id 5 in group 3 is at 3 * 64 + 5 = 197. */
uint32_t __rsLaunchCoordinate(const RsExpandKernelDriverInfo* info, uint32_t dimension) {
    switch (dimension) {
    case 0: return __vsc_ugetgroupid(0) * info->groupSize[0] + __vsc_ugetlocalid(0);
    case 1: return __vsc_ugetgroupid(1) * info->groupSize[1] + __vsc_ugetlocalid(1);
    case 2: return __vsc_ugetgroupid(2) * info->groupSize[2] + __vsc_ugetlocalid(2);
    /* A dimension above 2 gives 0 instead of reading past the three entries of groupSize. */
    default: return 0;
    }
}

/* Allocation queries; a null allocation has no dimensions and no element. */
#define RS_ALLOCATION_FIELD(a, field) (Allocation(a) ? Allocation(a)->field : 0)
/* The dimension is returned as recorded, so 0 can mean either a null allocation or a dimension
   that is not used. InRange, by contrast, counts an unused dimension as 1. */
uint32_t RS_OVERLOADABLE rsAllocationGetDimX(rs_allocation a) { return RS_ALLOCATION_FIELD(a, uDimX); }
uint32_t RS_OVERLOADABLE rsAllocationGetDimY(rs_allocation a) { return RS_ALLOCATION_FIELD(a, uDimY); }
uint32_t RS_OVERLOADABLE rsAllocationGetDimZ(rs_allocation a) { return RS_ALLOCATION_FIELD(a, uDimZ); }
uint32_t RS_OVERLOADABLE rsAllocationGetDimLOD(rs_allocation a) { return RS_ALLOCATION_FIELD(a, uDimLod); }
uint32_t RS_OVERLOADABLE rsAllocationGetDimFaces(rs_allocation a) { return RS_ALLOCATION_FIELD(a, uDimFaces); }
rs_element RS_OVERLOADABLE rsAllocationGetElement(rs_allocation a) {
    /* A null allocation gives a handle whose p is null, which the element queries accept, so
       asking for the byte size of its element simply gives 0. */
    rs_element e = {Allocation(a) ? Allocation(a)->psElement : 0};
    return e;
}

/* Element queries; a null element, or an index past the sub-elements, gives 0 (a null element),
 * except the data type and kind of a null element, which are RS_TYPE_INVALID and RS_KIND_INVALID
 * (0 is a valid type and kind). */
#define RS_ELEMENT_FIELD(e, field) (Element(e) ? Element(e)->field : 0)
/* Guards every read of the per-sub-element arrays. The null test runs first, and an element with a
   count of 0 rejects any index. */
static inline bool HasSubElement(rs_element e, uint32_t index) {
    return Element(e) && index < Element(e)->uSubElementCount;
}
uint32_t RS_OVERLOADABLE rsElementGetBytesSize(rs_element e) { return RS_ELEMENT_FIELD(e, uBytesSize); }
rs_data_kind RS_OVERLOADABLE rsElementGetDataKind(rs_element e) {
    return Element(e) ? (rs_data_kind)Element(e)->uDataKind : RS_KIND_INVALID;
}
rs_data_type RS_OVERLOADABLE rsElementGetDataType(rs_element e) {
    return Element(e) ? (rs_data_type)Element(e)->uDataType : RS_TYPE_INVALID;
}
rs_element RS_OVERLOADABLE rsElementGetSubElement(rs_element e, uint32_t index) {
    /* The result is an ordinary handle, so nested structures can be walked by calling the queries
       on it again; a null p marks a missing sub-element. */
    rs_element sub = {HasSubElement(e, index) ? Element(e)->ppsSubElements[index] : 0};
    return sub;
}
/* The sizes, offsets, names and sub-element pointers are parallel arrays: the same index describes
   the same sub-element in each. */
uint32_t RS_OVERLOADABLE rsElementGetSubElementArraySize(rs_element e, uint32_t index) {
    return HasSubElement(e, index) ? Element(e)->puSubElementArraySizes[index] : 0;
}
uint32_t RS_OVERLOADABLE rsElementGetSubElementCount(rs_element e) { return RS_ELEMENT_FIELD(e, uSubElementCount); }
uint32_t RS_OVERLOADABLE rsElementGetSubElementNameLength(rs_element e, uint32_t index) {
    if (!HasSubElement(e, index)) return 0;
    const char* name = Element(e)->ppszSubElementNames[index];
    uint32_t length = 0;
    while (name[length]) ++length;
    /* Counting the terminator makes the result usable directly as the buffer size for
       rsElementGetSubElementName: "alpha" gives 6 here, and copying with 6 returns 5. An empty
       name gives 1, which sets it apart from the 0 of a missing sub-element. */
    return length + 1; /* with its terminator */
}
/* Copies the name, cut to nameLength - 1 characters, and a terminator; returns the characters
 * copied without the terminator. */
uint32_t RS_OVERLOADABLE rsElementGetSubElementName(rs_element e, uint32_t index, char* name, uint32_t nameLength) {
    /* On this path the buffer is not touched, not even terminated, so a caller must not read it as
       a string after a missing sub-element. A return of 0 alone does not tell this from an empty
       name. */
    if (!HasSubElement(e, index) || !name || nameLength == 0) return 0;
    const char* from = Element(e)->ppszSubElementNames[index];
    uint32_t n = 0;
    /* One place is kept back for the terminator: with nameLength 4, "alpha" stops at n = 3 and
       leaves "alp". Since nameLength is at least 1 here, the write after the loop stays inside the
       buffer. */
    while (n + 1 < nameLength && from[n]) {
        name[n] = from[n];
        ++n;
    }
    name[n] = 0;
    return n;
}
/* 0 is also a legitimate offset, as for a sub-element at the start of the structure, so compare
   the index with rsElementGetSubElementCount to tell the cases apart. */
uint32_t RS_OVERLOADABLE rsElementGetSubElementOffsetBytes(rs_element e, uint32_t index) {
    return HasSubElement(e, index) ? Element(e)->puSubElementOffsets[index] : 0;
}
uint32_t RS_OVERLOADABLE rsElementGetVectorSize(rs_element e) { return RS_ELEMENT_FIELD(e, uVectorSize); }
