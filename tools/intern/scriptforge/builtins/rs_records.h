/*
 * The driver's records behind the runtime's objects: what an rs_allocation, rs_element or
 * graphics object points to. The driver fills them; the runtime library only reads them.
 */
#ifndef RS_RECORDS_H
#define RS_RECORDS_H

#include "rs_api.h"

typedef struct RsElementRecord {
    uint32_t uDataType;   /* rs_data_type */
    uint32_t uDataKind;   /* rs_data_kind */
    uint32_t uVectorSize; /* 1 for scalars and structures */
    uint32_t uBytesSize;
    uint32_t uSubElementCount;
    const struct RsElementRecord* const* ppsSubElements;
    const char* const* ppszSubElementNames; /* each terminated */
    const uint32_t* puSubElementArraySizes;
    const uint32_t* puSubElementOffsets;
} RsElementRecord;

/* An allocation: cell (x, y, z) of face f is at pData + x * uElementSize + y * uStrideY +
 * z * uStrideZ + f * uStrideFace. Only LOD 0 is addressed. A YUV allocation has its chroma planes
 * at pU and pV, one chroma sample per 2 x 2 luma cells, uStepUV bytes apart in a row of uStrideUV. */
typedef struct RsAllocationRecord {
    uint8_t* pData;
    const RsElementRecord* psElement;
    uint32_t uDimX, uDimY, uDimZ; /* 0 for a dimension the allocation does not have */
    uint32_t uDimLod;             /* 1 with mipmaps, else 0 */
    uint32_t uDimFaces;           /* 1 with cube-map faces, else 0 */
    uint32_t uElementSize;
    uint32_t uStrideY, uStrideZ, uStrideFace;
    uint8_t* pU;
    uint8_t* pV;
    uint32_t uStrideUV, uStepUV;
} RsAllocationRecord;

/* Graphics objects (the 32-bit library's getters). */
typedef struct RsMeshRecord {
    uint32_t uVertexAllocationCount;
    const rs_allocation* psVertexAllocations;
    uint32_t uPrimitiveCount;
    const rs_allocation* psIndexAllocations;
    const uint32_t* puPrimitives; /* rs_primitive, one per index allocation */
} RsMeshRecord;
typedef struct RsProgramRasterRecord {
    uint32_t uCullMode; /* rs_cull_mode */
    uint32_t bPointSprite;
} RsProgramRasterRecord;
typedef struct RsProgramStoreRecord {
    uint32_t uBlendSrc, uBlendDst, uDepthFunc;
    uint32_t bColorMaskR, bColorMaskG, bColorMaskB, bColorMaskA;
    uint32_t bDepthMask, bDither;
} RsProgramStoreRecord;

#endif
