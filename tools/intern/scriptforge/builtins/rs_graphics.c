/*
 * The getters of graphics objects (meshes, raster and store programs), which only the 32-bit
 * library has. A null object, or an index past the mesh's lists, gives 0 (a null allocation).
 */
#include "rs_records.h"

#if !defined(__LP64__)
/* These three casts read the handle's pointer as its record and do not test it, so each getter
   must check for null before it reads a field. */
static inline const RsMeshRecord* Mesh(rs_mesh m) { return (const RsMeshRecord*)m.p; }
static inline const RsProgramRasterRecord* Raster(rs_program_raster pr) { return (const RsProgramRasterRecord*)pr.p; }
static inline const RsProgramStoreRecord* Store(rs_program_store ps) { return (const RsProgramStoreRecord*)ps.p; }

rs_allocation RS_OVERLOADABLE rsgMeshGetIndexAllocation(rs_mesh m, uint32_t index) {
    const RsMeshRecord* r = Mesh(m);
    rs_allocation a = {0};
    /* One count, uPrimitiveCount, bounds both the index allocations and the primitives, so the two
       lists must have that length. The zeroed handle stands when the test fails. */
    if (r && index < r->uPrimitiveCount) a = r->psIndexAllocations[index];
    return a;
}
rs_primitive RS_OVERLOADABLE rsgMeshGetPrimitive(rs_mesh m, uint32_t index) {
    const RsMeshRecord* r = Mesh(m);
    /* The fallback 0 is cast to the enum like a stored value, so a caller who must tell them apart
       should first compare the index with rsgMeshGetPrimitiveCount. */
    return (rs_primitive)(r && index < r->uPrimitiveCount ? r->puPrimitives[index] : 0);
}
uint32_t RS_OVERLOADABLE rsgMeshGetPrimitiveCount(rs_mesh m) { return Mesh(m) ? Mesh(m)->uPrimitiveCount : 0; }
rs_allocation RS_OVERLOADABLE rsgMeshGetVertexAllocation(rs_mesh m, uint32_t index) {
    const RsMeshRecord* r = Mesh(m);
    rs_allocation a = {0};
    /* Vertex allocations have their own count, independent of the number of primitives. */
    if (r && index < r->uVertexAllocationCount) a = r->psVertexAllocations[index];
    return a;
}
uint32_t RS_OVERLOADABLE rsgMeshGetVertexAllocationCount(rs_mesh m) {
    return Mesh(m) ? Mesh(m)->uVertexAllocationCount : 0;
}

/* Reads a field, or gives 0 for a null record. The record argument is evaluated twice, so it must
   have no side effects; Raster() and Store() are plain casts and meet that. The getters cast the
   result to their enum, or compare it with 0 to get a bool. */
#define RS_FIELD(record, field) ((record) ? (record)->field : 0)
rs_cull_mode RS_OVERLOADABLE rsgProgramRasterGetCullMode(rs_program_raster pr) {
    return (rs_cull_mode)RS_FIELD(Raster(pr), uCullMode);
}
bool RS_OVERLOADABLE rsgProgramRasterIsPointSpriteEnabled(rs_program_raster pr) {
    return RS_FIELD(Raster(pr), bPointSprite) != 0;
}
rs_blend_dst_func RS_OVERLOADABLE rsgProgramStoreGetBlendDstFunc(rs_program_store ps) {
    return (rs_blend_dst_func)RS_FIELD(Store(ps), uBlendDst);
}
rs_blend_src_func RS_OVERLOADABLE rsgProgramStoreGetBlendSrcFunc(rs_program_store ps) {
    return (rs_blend_src_func)RS_FIELD(Store(ps), uBlendSrc);
}
rs_depth_func RS_OVERLOADABLE rsgProgramStoreGetDepthFunc(rs_program_store ps) {
    return (rs_depth_func)RS_FIELD(Store(ps), uDepthFunc);
}
/* The four colour mask getters each read a separate flag, and a null program reports every channel
   as disabled. */
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskAlphaEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bColorMaskA) != 0; }
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskBlueEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bColorMaskB) != 0; }
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskGreenEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bColorMaskG) != 0; }
bool RS_OVERLOADABLE rsgProgramStoreIsColorMaskRedEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bColorMaskR) != 0; }
bool RS_OVERLOADABLE rsgProgramStoreIsDepthMaskEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bDepthMask) != 0; }
bool RS_OVERLOADABLE rsgProgramStoreIsDitherEnabled(rs_program_store ps) { return RS_FIELD(Store(ps), bDither) != 0; }
#endif
