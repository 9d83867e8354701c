/*
 * The compute-script runtime API as kernels and the runtime library see it: the value and object
 * types, the kernel context, and one declaration per runtime function. Both are compiled with
 * clang-14 and the flags of scriptforge's CMakeLists.txt (SCRIPTFORGE_KERNEL_CFLAGS: signed char,
 * half as a native argument and result type), so that a kernel's calls carry the symbols the
 * library defines. The overloaded families carry clang's `overloadable` attribute and so the
 * argument types in their symbols; rsUnpackColor8888 keeps its plain name.
 *
 * The families over element types are written once over the type list RS_ELEMENT_TYPES and
 * expanded by the preprocessor, here for the declarations and in the library for the definitions.
 * The element types "long" and "ulong" of the API (rs_long and ulong below, the _long and _ulong
 * functions, long2 to ulong4) are 64-bit on both targets ("long long" on the 32-bit one). In
 * kernel source the keyword long is the target's own C type, 32-bit on "vsc": a 64-bit scalar
 * there is long long, int64_t or rs_long (ulong is 64-bit on both), and rsDebug of a long is an
 * ambiguous call there. The kernel compile flags warn where a 64-bit value is narrowed to 32 bits
 * (-Wshorten-64-to-32), as in long v = rsGetElementAt_long(a, x) on "vsc".
 */
#ifndef RS_API_H
#define RS_API_H

#define RS_OVERLOADABLE __attribute__((overloadable))

/* Scalar types. */
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
#if defined(__LP64__)
typedef long rs_long;
typedef unsigned long ulong;
#else
typedef long long rs_long;
typedef unsigned long long ulong;
#endif
typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef rs_long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef ulong uint64_t;
typedef __SIZE_TYPE__ size_t;
#if !defined(__bool_true_false_are_defined) && !defined(__cplusplus)
#define bool _Bool
#define true 1
#define false 0
#define __bool_true_false_are_defined 1
#endif
#if !defined(RS_NO_HALF)
typedef __fp16 half;
#endif

/* The element types: X(name, C type). half is left out where RS_NO_HALF is defined (a host
 * build of the library for its tests). A second list of the same types passes one more argument
 * on, for the families over pairs of types. */
#if defined(RS_NO_HALF)
#define RS_HALF_TYPE(X)
#define RS_HALF_TYPE_ARG(X, a)
#else
#define RS_HALF_TYPE(X) X(half, half)
#define RS_HALF_TYPE_ARG(X, a) X(half, a)
#endif
#define RS_ELEMENT_TYPES(X)                                                                            \
    X(char, char) X(uchar, uchar) X(short, short) X(ushort, ushort) X(int, int) X(uint, uint)         \
    X(long, rs_long) X(ulong, ulong) RS_HALF_TYPE(X) X(float, float) X(double, double)
#define RS_ELEMENT_NAMES_ARG(X, a)                                                                     \
    X(char, a) X(uchar, a) X(short, a) X(ushort, a) X(int, a) X(uint, a) X(long, a) X(ulong, a)       \
    RS_HALF_TYPE_ARG(X, a) X(float, a) X(double, a)

/* Vectors of 2, 3 and 4 elements of every element type: float4, long2, ... */
#define RS_VECTOR_TYPEDEFS(name, ctype)                                                                \
    typedef ctype name##2 __attribute__((ext_vector_type(2)));                                         \
    typedef ctype name##3 __attribute__((ext_vector_type(3)));                                         \
    typedef ctype name##4 __attribute__((ext_vector_type(4)));
RS_ELEMENT_TYPES(RS_VECTOR_TYPEDEFS)
#undef RS_VECTOR_TYPEDEFS

/* Objects: handed around by value, a struct of one pointer to the driver's record. */
#define RS_OBJECT_TYPES(X)                                                                             \
    X(rs_element) X(rs_type) X(rs_allocation) X(rs_sampler) X(rs_script) X(rs_mesh)                   \
    X(rs_program_fragment) X(rs_program_vertex) X(rs_program_raster) X(rs_program_store) X(rs_font)
#define RS_OBJECT_TYPEDEF(T) typedef struct T { const void* p; } T;
RS_OBJECT_TYPES(RS_OBJECT_TYPEDEF)
#undef RS_OBJECT_TYPEDEF

typedef enum {
    RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_X = 0,
    RS_ALLOCATION_CUBEMAP_FACE_NEGATIVE_X = 1,
    RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_Y = 2,
    RS_ALLOCATION_CUBEMAP_FACE_NEGATIVE_Y = 3,
    RS_ALLOCATION_CUBEMAP_FACE_POSITIVE_Z = 4,
    RS_ALLOCATION_CUBEMAP_FACE_NEGATIVE_Z = 5
} rs_allocation_cubemap_face;

/* Element data types and kinds: the values an element record holds. */
typedef enum {
    RS_TYPE_NONE = 0,
    RS_TYPE_FLOAT_16 = 1,
    RS_TYPE_FLOAT_32 = 2,
    RS_TYPE_FLOAT_64 = 3,
    RS_TYPE_SIGNED_8 = 4,
    RS_TYPE_SIGNED_16 = 5,
    RS_TYPE_SIGNED_32 = 6,
    RS_TYPE_SIGNED_64 = 7,
    RS_TYPE_UNSIGNED_8 = 8,
    RS_TYPE_UNSIGNED_16 = 9,
    RS_TYPE_UNSIGNED_32 = 10,
    RS_TYPE_UNSIGNED_64 = 11,
    RS_TYPE_BOOLEAN = 12,
    RS_TYPE_INVALID = 10000
} rs_data_type;
typedef enum {
    RS_KIND_USER = 0,
    RS_KIND_PIXEL_L = 7,
    RS_KIND_PIXEL_A = 8,
    RS_KIND_PIXEL_LA = 9,
    RS_KIND_PIXEL_RGB = 10,
    RS_KIND_PIXEL_RGBA = 11,
    RS_KIND_PIXEL_DEPTH = 12,
    RS_KIND_PIXEL_YUV = 13,
    RS_KIND_INVALID = 100
} rs_data_kind;

/* Graphics-object enumerations (the 32-bit library's getters). */
typedef enum { RS_PRIMITIVE_POINT = 0, RS_PRIMITIVE_LINE = 1, RS_PRIMITIVE_TRIANGLE = 4 } rs_primitive;
typedef enum { RS_CULL_BACK = 0, RS_CULL_FRONT = 1, RS_CULL_NONE = 2 } rs_cull_mode;
typedef enum { RS_BLEND_SRC_ZERO = 0, RS_BLEND_SRC_ONE = 1 } rs_blend_src_func;
typedef enum { RS_BLEND_DST_ZERO = 0, RS_BLEND_DST_ONE = 1 } rs_blend_dst_func;
typedef enum { RS_DEPTH_FUNC_ALWAYS = 0, RS_DEPTH_FUNC_LESS = 1 } rs_depth_func;

/* Column-major matrices: m[column * N + row]. */
typedef struct rs_matrix2x2 { float m[4]; } rs_matrix2x2;
typedef struct rs_matrix3x3 { float m[9]; } rs_matrix3x3;
typedef struct rs_matrix4x4 { float m[16]; } rs_matrix4x4;

/*
 * The kernel driver record: the launch as the driver hands it to every kernel invocation.
 * Inputs and output are reached by their first cells and strides, or through their allocations
 * (inAllocation, outAllocation); dim is the launch's extent, current the invocation's place in it.
 * groupSize is the work-group size the driver chose, from which the runtime makes work-item ids.
 */
#define RS_KERNEL_INPUT_LIMIT 8
typedef struct RsLaunchDimensions {
    uint32_t x, y, z, lod, face;
    uint32_t array[4];
} RsLaunchDimensions;
typedef struct RsExpandKernelDriverInfo {
    const uint8_t* inPtr[RS_KERNEL_INPUT_LIMIT];
    uint32_t inStride[RS_KERNEL_INPUT_LIMIT];
    uint32_t inLen;
    uint8_t* outPtr[RS_KERNEL_INPUT_LIMIT];
    uint32_t outStride[RS_KERNEL_INPUT_LIMIT];
    uint32_t outLen;
    RsLaunchDimensions dim;
    RsLaunchDimensions current;
    const void* usr;
    uint32_t usrLen;
    uint32_t lid;
    uint32_t slot;
    rs_allocation inAllocation[RS_KERNEL_INPUT_LIMIT];
    rs_allocation outAllocation;
    uint32_t groupSize[3];
} RsExpandKernelDriverInfo;
/* What kernels receive as their context: the driver record. */
typedef const struct rs_kernel_context_t* rs_kernel_context;

/* ---- Element access ---------------------------------------------------------------------- */
#define RS_DECLARE_ACCESS(name, T)                                                                     \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x);                              \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x, uint32_t y);                  \
    T RS_OVERLOADABLE rsGetElementAt_##name(rs_allocation a, uint32_t x, uint32_t y, uint32_t z);      \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x);                    \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x, uint32_t y);        \
    void RS_OVERLOADABLE rsSetElementAt_##name(rs_allocation a, T val, uint32_t x, uint32_t y, uint32_t z);
#define RS_DECLARE_VLOAD(T)                                                                            \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x);                             \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x, uint32_t y);                 \
    T RS_OVERLOADABLE rsAllocationVLoadX_##T(rs_allocation a, uint32_t x, uint32_t y, uint32_t z);     \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x);                  \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x, uint32_t y);      \
    void RS_OVERLOADABLE rsAllocationVStoreX_##T(rs_allocation a, T val, uint32_t x, uint32_t y, uint32_t z);
#define RS_DECLARE_ACCESS_ALL(name, ctype)                                                             \
    RS_DECLARE_ACCESS(name, ctype) RS_DECLARE_ACCESS(name##2, name##2)                                 \
    RS_DECLARE_ACCESS(name##3, name##3) RS_DECLARE_ACCESS(name##4, name##4)                            \
    RS_DECLARE_VLOAD(name##2) RS_DECLARE_VLOAD(name##3) RS_DECLARE_VLOAD(name##4)
RS_ELEMENT_TYPES(RS_DECLARE_ACCESS_ALL)
#undef RS_DECLARE_ACCESS_ALL
#undef RS_DECLARE_VLOAD
#undef RS_DECLARE_ACCESS

const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x);
const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x, uint32_t y);
const void* RS_OVERLOADABLE rsGetElementAt(rs_allocation a, uint32_t x, uint32_t y, uint32_t z);
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_Y(rs_allocation a, uint32_t x, uint32_t y);
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_U(rs_allocation a, uint32_t x, uint32_t y);
uchar RS_OVERLOADABLE rsGetElementAtYuv_uchar_V(rs_allocation a, uint32_t x, uint32_t y);
void RS_OVERLOADABLE rsAllocationCopy1DRange(rs_allocation dstAlloc, uint32_t dstOff, uint32_t dstMip,
                                             uint32_t count, rs_allocation srcAlloc, uint32_t srcOff,
                                             uint32_t srcMip);
void RS_OVERLOADABLE rsAllocationCopy2DRange(rs_allocation dstAlloc, uint32_t dstXoff, uint32_t dstYoff,
                                             uint32_t dstMip, rs_allocation_cubemap_face dstFace,
                                             uint32_t width, uint32_t height, rs_allocation srcAlloc,
                                             uint32_t srcXoff, uint32_t srcYoff, uint32_t srcMip,
                                             rs_allocation_cubemap_face srcFace);

/* ---- Launch, allocation and element queries ----------------------------------------------- */
uint32_t RS_OVERLOADABLE rsGetDimX(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimY(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimZ(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimLod(rs_kernel_context context);
bool RS_OVERLOADABLE rsGetDimHasFaces(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimArray0(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimArray1(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimArray2(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetDimArray3(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetLod(rs_kernel_context context);
rs_allocation_cubemap_face RS_OVERLOADABLE rsGetFace(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetArray0(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetArray1(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetArray2(rs_kernel_context context);
uint32_t RS_OVERLOADABLE rsGetArray3(rs_kernel_context context);

uint32_t RS_OVERLOADABLE rsAllocationGetDimX(rs_allocation a);
uint32_t RS_OVERLOADABLE rsAllocationGetDimY(rs_allocation a);
uint32_t RS_OVERLOADABLE rsAllocationGetDimZ(rs_allocation a);
uint32_t RS_OVERLOADABLE rsAllocationGetDimLOD(rs_allocation a);
uint32_t RS_OVERLOADABLE rsAllocationGetDimFaces(rs_allocation a);
rs_element RS_OVERLOADABLE rsAllocationGetElement(rs_allocation a);

uint32_t RS_OVERLOADABLE rsElementGetBytesSize(rs_element e);
rs_data_kind RS_OVERLOADABLE rsElementGetDataKind(rs_element e);
rs_data_type RS_OVERLOADABLE rsElementGetDataType(rs_element e);
rs_element RS_OVERLOADABLE rsElementGetSubElement(rs_element e, uint32_t index);
uint32_t RS_OVERLOADABLE rsElementGetSubElementArraySize(rs_element e, uint32_t index);
uint32_t RS_OVERLOADABLE rsElementGetSubElementCount(rs_element e);
uint32_t RS_OVERLOADABLE rsElementGetSubElementName(rs_element e, uint32_t index, char* name, uint32_t nameLength);
uint32_t RS_OVERLOADABLE rsElementGetSubElementNameLength(rs_element e, uint32_t index);
uint32_t RS_OVERLOADABLE rsElementGetSubElementOffsetBytes(rs_element e, uint32_t index);
uint32_t RS_OVERLOADABLE rsElementGetVectorSize(rs_element e);

/* ---- Conversions: convert_<to><n>(<from><n>) for every pair of element types ---------------- */
#define RS_DECLARE_CONVERT(from, to)                                                                   \
    to##2 RS_OVERLOADABLE convert_##to##2(from##2 v);                                                  \
    to##3 RS_OVERLOADABLE convert_##to##3(from##3 v);                                                  \
    to##4 RS_OVERLOADABLE convert_##to##4(from##4 v);
#define RS_DECLARE_CONVERT_TO(to, ctype) RS_ELEMENT_NAMES_ARG(RS_DECLARE_CONVERT, to)
RS_ELEMENT_TYPES(RS_DECLARE_CONVERT_TO)
#undef RS_DECLARE_CONVERT_TO
#undef RS_DECLARE_CONVERT

/* ---- Matrices ------------------------------------------------------------------------------ */
#define RS_DECLARE_MATRIX(N)                                                                           \
    void RS_OVERLOADABLE rsMatrixLoad(rs_matrix##N##x##N* destination, const float* array);            \
    void RS_OVERLOADABLE rsMatrixLoad(rs_matrix##N##x##N* destination, const rs_matrix##N##x##N* source); \
    float RS_OVERLOADABLE rsMatrixGet(const rs_matrix##N##x##N* m, uint32_t col, uint32_t row);        \
    void RS_OVERLOADABLE rsMatrixSet(rs_matrix##N##x##N* m, uint32_t col, uint32_t row, float v);      \
    void RS_OVERLOADABLE rsMatrixLoadIdentity(rs_matrix##N##x##N* m);                                  \
    void RS_OVERLOADABLE rsMatrixLoadMultiply(rs_matrix##N##x##N* m, const rs_matrix##N##x##N* lhs,    \
                                              const rs_matrix##N##x##N* rhs);                          \
    void RS_OVERLOADABLE rsMatrixMultiply(rs_matrix##N##x##N* m, const rs_matrix##N##x##N* rhs);       \
    void RS_OVERLOADABLE rsMatrixTranspose(rs_matrix##N##x##N* m);
RS_DECLARE_MATRIX(2)
RS_DECLARE_MATRIX(3)
RS_DECLARE_MATRIX(4)
#undef RS_DECLARE_MATRIX
void RS_OVERLOADABLE rsMatrixLoad(rs_matrix4x4* destination, const rs_matrix3x3* source);
void RS_OVERLOADABLE rsMatrixLoad(rs_matrix4x4* destination, const rs_matrix2x2* source);
/* A vector with fewer lanes than the matrix is extended with 0, and 1 in the last lane. */
float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float4 in);
float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float3 in);
float4 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix4x4* m, float2 in);
float3 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix3x3* m, float3 in);
float3 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix3x3* m, float2 in);
float2 RS_OVERLOADABLE rsMatrixMultiply(const rs_matrix2x2* m, float2 in);
/* false, and the matrix unchanged, when it has no inverse. */
bool RS_OVERLOADABLE rsMatrixInverse(rs_matrix4x4* m);
bool RS_OVERLOADABLE rsMatrixInverseTranspose(rs_matrix4x4* m);
/* Angles in degrees. */
void RS_OVERLOADABLE rsMatrixLoadRotate(rs_matrix4x4* m, float rot, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixLoadScale(rs_matrix4x4* m, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixLoadTranslate(rs_matrix4x4* m, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixRotate(rs_matrix4x4* m, float rot, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixScale(rs_matrix4x4* m, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixTranslate(rs_matrix4x4* m, float x, float y, float z);
void RS_OVERLOADABLE rsMatrixLoadOrtho(rs_matrix4x4* m, float left, float right, float bottom, float top, float near,
                                       float far);
void RS_OVERLOADABLE rsMatrixLoadFrustum(rs_matrix4x4* m, float left, float right, float bottom, float top,
                                         float near, float far);
void RS_OVERLOADABLE rsMatrixLoadPerspective(rs_matrix4x4* m, float fovy, float aspect, float near, float far);

/* ---- Atomics: each returns the value before the operation --------------------------------- */
#define RS_DECLARE_ATOMICS(T)                                                                          \
    T RS_OVERLOADABLE rsAtomicAdd(volatile T* addr, T value);                                          \
    T RS_OVERLOADABLE rsAtomicAnd(volatile T* addr, T value);                                          \
    T RS_OVERLOADABLE rsAtomicCas(volatile T* addr, T compareValue, T newValue);                       \
    T RS_OVERLOADABLE rsAtomicDec(volatile T* addr);                                                   \
    T RS_OVERLOADABLE rsAtomicInc(volatile T* addr);                                                   \
    T RS_OVERLOADABLE rsAtomicMax(volatile T* addr, T value);                                          \
    T RS_OVERLOADABLE rsAtomicMin(volatile T* addr, T value);                                          \
    T RS_OVERLOADABLE rsAtomicOr(volatile T* addr, T value);                                           \
    T RS_OVERLOADABLE rsAtomicSub(volatile T* addr, T value);                                          \
    T RS_OVERLOADABLE rsAtomicXor(volatile T* addr, T value);
RS_DECLARE_ATOMICS(int32_t)
RS_DECLARE_ATOMICS(uint32_t)
#undef RS_DECLARE_ATOMICS

/* ---- Colours ------------------------------------------------------------------------------- */
/* Each channel clamped to [0, 1], scaled by 255 and rounded; alpha 1 where none is given. */
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float r, float g, float b);
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float r, float g, float b, float a);
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float3 color);
uchar4 RS_OVERLOADABLE rsPackColorTo8888(float4 color);
/* Each channel / 255. */
float4 rsUnpackColor8888(uchar4 c);
/* BT.601 video-range YUV to RGBA (alpha opaque), in 8-bit fixed point. */
float4 RS_OVERLOADABLE rsYuvToRGBA_float4(uchar y, uchar u, uchar v);
uchar4 RS_OVERLOADABLE rsYuvToRGBA_uchar4(uchar y, uchar u, uchar v);

/* ---- Scalars: clamp (integer types), fraction, pseudo-random numbers ------------------------ */
#define RS_DECLARE_CLAMP(T) T RS_OVERLOADABLE rsClamp(T amount, T low, T high);
RS_DECLARE_CLAMP(char)
RS_DECLARE_CLAMP(uchar)
RS_DECLARE_CLAMP(short)
RS_DECLARE_CLAMP(ushort)
RS_DECLARE_CLAMP(int)
RS_DECLARE_CLAMP(uint)
#undef RS_DECLARE_CLAMP
/* v - floor(v), kept below 1. */
float RS_OVERLOADABLE rsFrac(float v);
/* In [0, max_value) or [min_value, max_value). */
int RS_OVERLOADABLE rsRand(int max_value);
int RS_OVERLOADABLE rsRand(int min_value, int max_value);
float RS_OVERLOADABLE rsRand(float max_value);
float RS_OVERLOADABLE rsRand(float min_value, float max_value);

/* ---- Frustum tests ------------------------------------------------------------------------- */
/* The six planes (x, y, z, w with xyz of unit length: w + dot(xyz, p) >= 0 inside) of the
 * frustum a view-projection matrix maps to the unit cube. */
void RS_OVERLOADABLE rsExtractFrustumPlanes(const rs_matrix4x4* viewProj, float4* left, float4* right, float4* top,
                                            float4* bottom, float4* near, float4* far);
/* Whether the sphere (centre xyz, radius w) reaches inside all six planes. */
bool RS_OVERLOADABLE rsIsSphereInFrustum(float4* sphere, float4* left, float4* right, float4* top, float4* bottom,
                                         float4* near, float4* far);

/* ---- Debug output through the device's printf: "<message> <value>" or "<message> {a, b, ..}" - */
#define RS_DECLARE_DEBUG(name, ctype)                                                                  \
    void RS_OVERLOADABLE rsDebug(const char* message, ctype a);                                        \
    void RS_OVERLOADABLE rsDebug(const char* message, name##2 a);                                      \
    void RS_OVERLOADABLE rsDebug(const char* message, name##3 a);                                      \
    void RS_OVERLOADABLE rsDebug(const char* message, name##4 a);
RS_ELEMENT_TYPES(RS_DECLARE_DEBUG)
#undef RS_DECLARE_DEBUG
#if defined(__LP64__)
void RS_OVERLOADABLE rsDebug(const char* message, long long a);
void RS_OVERLOADABLE rsDebug(const char* message, unsigned long long a);
#endif
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b);
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b, float c);
void RS_OVERLOADABLE rsDebug(const char* message, float a, float b, float c, float d);
void RS_OVERLOADABLE rsDebug(const char* message, const rs_matrix4x4* a);
void RS_OVERLOADABLE rsDebug(const char* message, const rs_matrix3x3* a);
void RS_OVERLOADABLE rsDebug(const char* message, const rs_matrix2x2* a);
void RS_OVERLOADABLE rsDebug(const char* message, const void* a);

/* ---- Graphics-object getters: the 32-bit target only -------------------------------------- */
#if !defined(__LP64__)
rs_allocation RS_OVERLOADABLE rsgMeshGetIndexAllocation(rs_mesh m, uint32_t index);
rs_primitive RS_OVERLOADABLE rsgMeshGetPrimitive(rs_mesh m, uint32_t index);
uint32_t RS_OVERLOADABLE rsgMeshGetPrimitiveCount(rs_mesh m);
rs_allocation RS_OVERLOADABLE rsgMeshGetVertexAllocation(rs_mesh m, uint32_t index);
uint32_t RS_OVERLOADABLE rsgMeshGetVertexAllocationCount(rs_mesh m);
rs_cull_mode RS_OVERLOADABLE rsgProgramRasterGetCullMode(rs_program_raster pr);
bool RS_OVERLOADABLE rsgProgramRasterIsPointSpriteEnabled(rs_program_raster pr);
rs_blend_dst_func RS_OVERLOADABLE rsgProgramStoreGetBlendDstFunc(rs_program_store ps);
rs_blend_src_func RS_OVERLOADABLE rsgProgramStoreGetBlendSrcFunc(rs_program_store ps);
rs_depth_func RS_OVERLOADABLE rsgProgramStoreGetDepthFunc(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskAlphaEnabled(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskBlueEnabled(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskGreenEnabled(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskRedEnabled(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsDepthMaskEnabled(rs_program_store ps);
bool RS_OVERLOADABLE rsgProgramStoreIsDitherEnabled(rs_program_store ps);
#endif

/* The invocation's place in the launch along dimension 0, 1 or 2, from the GPU's work-group
 * and local ids and the driver's group size: for the code the driver wraps around a kernel. */
uint32_t __rsLaunchCoordinate(const RsExpandKernelDriverInfo* info, uint32_t dimension);

#endif
