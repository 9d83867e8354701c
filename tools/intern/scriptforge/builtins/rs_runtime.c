/*
 * Compute-script runtime library for the GPU targets, compiled to bitcode once per target and
 * carried inside scriptforge. Kernels call these by name; the linker pulls them in.
 */
typedef struct {
    /* Start of cell (0, 0); the accessors below reach the other cells from it through the element
       size and the row stride, both in bytes. */
    const void* pData;
    unsigned int uiElementSize;
    unsigned int uiDimX;
    unsigned int uiDimY;
    unsigned int uiDimZ;
    unsigned int uiStrideY;
} rs_allocation;

typedef struct {
    unsigned int x;
    unsigned int y;
    unsigned int z;
} RsExpandKernelDriverInfo;

typedef struct {
    float m[16];
} rs_matrix4x4;

unsigned int rsGetDimX(const rs_allocation* a) { return a->uiDimX; }
unsigned int rsGetDimY(const rs_allocation* a) { return a->uiDimY; }
unsigned int rsGetDimZ(const rs_allocation* a) { return a->uiDimZ; }

/* Takes x and y on trust: nothing is compared with uiDimX or uiDimY, so callers keep inside them.
   With 4-byte elements and a 64-byte stride, cell (3, 2) lies at 2 * 64 + 3 * 4 = 140 bytes. The
   setters cast the const away to write through the result. */
static const unsigned char* ElementAddress(const rs_allocation* a, unsigned int x, unsigned int y) {
    return (const unsigned char*)a->pData + y * a->uiStrideY + x * a->uiElementSize;
}

int rsGetElementAt_int(const rs_allocation* a, unsigned int x, unsigned int y) {
    return *(const int*)ElementAddress(a, x, y);
}
void rsSetElementAt_int(rs_allocation* a, int v, unsigned int x, unsigned int y) {
    *(int*)ElementAddress(a, x, y) = v;
}
float rsGetElementAt_float(const rs_allocation* a, unsigned int x, unsigned int y) {
    return *(const float*)ElementAddress(a, x, y);
}
void rsSetElementAt_float(rs_allocation* a, float v, unsigned int x, unsigned int y) {
    *(float*)ElementAddress(a, x, y) = v;
}

float rsClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
float rsFrac(float v) { return v - (float)(int)v; }

/* Red lands in the lowest byte and alpha in the highest. */
unsigned int rsPackColorTo8888(float r, float g, float b, float a) {
    unsigned int c[4];
    float in[4] = {r, g, b, a};
    /* The cast truncates, so adding 0.5 rounds to nearest: 0.5 becomes 127.5, then 128. Clamping
       first keeps each channel within 255, so the shifted bytes cannot overlap. */
    for (int i = 0; i < 4; ++i) c[i] = (unsigned int)(rsClamp(in[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
}

int rsAtomicAdd(volatile int* p, int v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
/* Returns the value found at p in both outcomes: a failed exchange stores it into expected, and a
   successful one means it already equalled expected. The exchange is the strong form, so a result
   equal to the argument means the swap took place. */
int rsAtomicCas(volatile int* p, int expected, int desired) {
    __atomic_compare_exchange_n(p, &expected, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

void rsMatrixLoadIdentity(rs_matrix4x4* m) {
    /* Multiples of 5 are the diagonal, 0, 5, 10 and 15, in row-major and column-major order alike. */
    for (int i = 0; i < 16; ++i) m->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

unsigned int rsKernelDriverX(const RsExpandKernelDriverInfo* info) { return info->x; }

#if defined(RS_GRAPHICS_GETTERS)
/* Graphics-object getters exist only in the 32-bit library. */
typedef struct {
    unsigned int uiCullMode;
} rs_program_raster;
unsigned int rsgProgramRasterGetCullMode(const rs_program_raster* p) { return p->uiCullMode; }
#endif
