/*
 * Fills shader states and pipeline records by hand. Program words, either generated into a
 * Program's buffers or written as literals, pass through Upload into device memory, and the
 * resulting MEMORY is stored in a stage of a zeroed SHADER_STATE, which the pipeline record then
 * points to. Generated code is copied to the device, but its constant map stays in host memory and
 * is reached by pointer, so programs, states and pipelines are kept until this object goes. Any
 * failed service or generator call throws.
 */
#include "pipeline_records.h"

#include <cstring>
#include <stdexcept>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// A generated program's sizes and constant map as a shader state keeps them.
STATE_PDS_PROGRAM_INFO StateInfo(const PDS_PROGRAM_INFO& info) {
    // Copies the pointer to the constant map, not its entries. The Program that owns them must
    // outlive the state, and its entries vector must not be resized.
    return STATE_PDS_PROGRAM_INFO{info.ui32TempCount, info.ui32CodeWords, info.ui32DataWords, info.ui32EntryCount,
                                  info.psEntries};
}

}  // namespace

PipelineRecords::PipelineRecords(LMCSRV_HEAP hGeneral, LMCSRV_HEAP hPDS) : general_(hGeneral), pds_(hPDS) {
    Check(LMCSRVDevmemGetHeapBaseDevVAddr(hPDS, &ui64PDSBase_) == LMCSRV_OK, "PDS heap base");
}

PipelineRecords::~PipelineRecords() {
    for (LMCSRV_DEVMEM_ALLOC* alloc : allocations_) {
        // Upload leaves each allocation mapped, so the mapping is given back here before the
        // memory is freed.
        LMCSRVReleaseCPUMappingMIW(alloc);
        LMCSRVFreeDeviceMemMIW(alloc);
    }
}

MEMORY PipelineRecords::Upload(LMCSRV_HEAP hHeap, const void* pvData, uint32_t ui32Bytes) {
    LMCSRV_DEVMEM_ALLOC* alloc = nullptr;
    // An empty upload still gets 4 bytes, and the returned MEMORY reports 4 as its size, though
    // nothing is copied into it.
    Check(LMCSRVSubAllocDeviceMemMIW(1, hHeap, ui32Bytes ? ui32Bytes : 4, 64, 0, nullptr, &alloc) == LMCSRV_OK,
          "sub-allocation");
    // Listed before the mapping is attempted, so the destructor still frees the allocation if the
    // next check throws.
    allocations_.push_back(alloc);
    void* cpu = nullptr;
    Check(LMCSRVAcquireCPUMappingMIW(alloc, &cpu) == LMCSRV_OK, "mapping");
    if (ui32Bytes) std::memcpy(cpu, pvData, ui32Bytes);
    // With the PDS heap based at 0x10000, an allocation at 0x10040 is kept as 0x40. One from
    // another heap keeps its full address.
    const uint64_t base = hHeap == pds_ ? ui64PDSBase_ : 0;
    return MEMORY{alloc, 1, ui32Bytes ? ui32Bytes : 4, alloc->sDevVAddr - base};
}

PipelineRecords::Program* PipelineRecords::NewProgram() {
    programs_.emplace_back();
    // Adding to the end of a deque does not move its existing elements, so this pointer and those
    // handed out earlier stay valid. The same holds for states and pipelines.
    Program* p = &programs_.back();
    // The sizes here must match the capacities given to the generator below, which describe these
    // two buffers.
    p->code.assign(256, 0);
    p->entries.assign(128, VESK_PDS_CONST_MAP_ENTRY{});
    p->info.psEntries = p->entries.data();
    p->info.ui32CodeCapacity = 256;
    p->info.ui32EntryCapacity = 128;
    return p;
}

SHADER_STATE* PipelineRecords::NewState() {
    states_.emplace_back();
    SHADER_STATE* s = &states_.back();
    // Whatever Graphics or Compute does not set stays zero.
    std::memset(s, 0, sizeof(*s));
    s->ui32RefCount = 1;
    return s;
}

UniformLayout PipelineRecords::VertexUniform() {
    UniformLayout u;
    u.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 1});
    u.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_3, 4, 8, 0, 2});
    return u;
}

UniformLayout PipelineRecords::FragmentUniform() {
    UniformLayout u;
    u.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 0});
    u.buffers.push_back(VESK_PDS_BUFFER{VESK_PDS_BUFFER_SPECIAL_2, 2, 8, 0, 0});
    // The value is 0x20000020: the count 2 in the top four bits, then constant 0 in the lowest
    // four bits and constant 2 in the next four.
    u.ui32Special2SubIndex = (2u << 28) | 0x20u;  // two slots: blend constants 0 and 2
    u.ui32SharedDwords = 16;
    return u;
}

void PipelineRecords::SetUniform(PIPELINE_STAGE_STATE* psStage, const UniformLayout& layout) {
    PDS_UNIFORM_PROGRAM up{};
    up.ui32SetCount = static_cast<uint32_t>(layout.sets.size());
    // The set and buffer counts are not checked against the arrays in the program description, so
    // a layout must fit them.
    for (size_t i = 0; i < layout.sets.size(); ++i) up.asSets[i] = layout.sets[i];
    up.uBufferCount = static_cast<uint32_t>(layout.buffers.size());
    for (size_t i = 0; i < layout.buffers.size(); ++i) up.asBuffers[i] = layout.buffers[i];
    up.ui32Special2SubIndex = layout.ui32Special2SubIndex;
    // Each call takes a new Program. A replaced one stays in host and device memory, so copies of
    // the stage made earlier still refer to live data.
    Program* p = NewProgram();
    Check(PDSGenerateUniformProgram(&up, p->code.data(), &p->info) == PDS_STATUS_OK, "uniform program");
    // Only the words the generator produced are uploaded, not all 256; the count is in dwords,
    // hence the factor of 4.
    psStage->sUniformProgram = Upload(pds_, p->code.data(), p->info.ui32CodeWords * 4);
    psStage->sUniformProgramInfo = StateInfo(p->info);
    psStage->ui32SecAttrCount = layout.ui32SharedDwords;
}

GRAPHICS_PIPELINE* PipelineRecords::Graphics(PIPELINE_LAYOUT* psLayout) {
    SHADER_STATE* s = NewState();
    static const uint32_t kShader[16] = {0x51, 0x52, 0x53, 0x54};
    s->asStage[0].sCode = Upload(general_, kShader, sizeof(kShader));
    s->asStage[0].ui32PrimAttrCount = 10;
    SetUniform(&s->asStage[0], VertexUniform());
    // Vertex programs: one attribute of four dwords at binding 0; variant 1 adds the first
    // instance, variant 2 serves indirect draws.
    static const PDS_VERTEX_ATTRIB kAttrib{4, 16, 0, 4, 0, 0};
    for (uint32_t v = 0; v < SHADER_STATE_VERTEX_ATTRIB_VARIANTS; ++v) {
        PDS_VERTEX_ATTRIB_PROGRAM vp{};
        vp.aui32TaskWords[0] = 0x1000;
        vp.aui32TaskWords[1] = 0x2;
        vp.psAttribs = &kAttrib;
        vp.ui32AttribCount = 1;
        // Only variant 1 gets the extra flag; variants 0 and 2 are generated from the same inputs
        // into separate programs.
        vp.ui32Flags = PDS_VERTEX_ATTRIB_FLAG_VERTEX_INDEX | PDS_VERTEX_ATTRIB_FLAG_INSTANCE_INDEX |
                       (v == 1 ? uint32_t(PDS_VERTEX_ATTRIB_FLAG_BASE_INSTANCE) : 0u);
        vp.ui16VertexIndexRegister = 4;
        vp.ui16InstanceIndexRegister = 5;
        Program* p = NewProgram();
        Check(PDSGenerateVertexAttribProgram(&vp, p->code.data(), &p->info) == PDS_STATUS_OK, "vertex program");
        s->asVertexAttribProgram[v] = Upload(pds_, p->code.data(), p->info.ui32CodeWords * 4);
        s->asVertexAttribProgramInfo[v] = StateInfo(p->info);
    }
    static const uint32_t kFragmentShader[16] = {0xF5};
    static const uint32_t kProgram[8] = {0xF00D0001, 0xF00D0002};
    s->asStage[1].sCode = Upload(general_, kFragmentShader, sizeof(kFragmentShader));
    s->asStage[1].sPrimaryPDSProgram = Upload(pds_, kProgram, sizeof(kProgram));
    s->asStage[1].ui32PrimAttrCount = 8;
    s->asStage[1].ui32TempCount = 20;
    s->asStage[1].sPrimaryPDSProgramInfo.ui32PDSTemps = 6;
    SetUniform(&s->asStage[1], FragmentUniform());
    // The same literal words as the fragment stage's primary program, uploaded again, so the two
    // have equal contents in separate allocations.
    s->sCoefficientProgram = Upload(pds_, kProgram, sizeof(kProgram));
    s->ui32VertexOutputSize = 16;
    s->aui32VaryingCounts[0] = 0x11;
    s->aui32VaryingCounts[1] = 0x22;
    s->aui32VaryingCounts[2] = 0x33;
    s->ui32FragmentMode = 0x05;

    graphics_.emplace_back();
    GRAPHICS_PIPELINE* p = &graphics_.back();
    std::memset(p, 0, sizeof(*p));
    p->sObject.eType = OBJECT_TYPE_GRAPHICS_PIPELINE;
    // The shader state and the layout are stored as plain pointers. The state belongs to this
    // object, while the caller must keep the layout alive.
    p->psShaderState = s;
    p->psLayout = psLayout;
    p->eTopology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    p->bFrontFace = 1;
    p->ui32ISPFrontDepthWord = 0x00240000;
    p->ui32ISPFrontStencilWord = 0x00700000;
    p->ui32ISPBackStencilWord = 0x00380000;
    p->ui32ViewportCount = 1;
    p->asViewports[0] = VkViewport{0, 0, 64, 64, 0, 1};
    p->ui32ScissorCount = 1;
    p->asScissors[0] = VkRect2D{{0, 0}, {64, 64}};
    p->fLineWidth = 1.0f;
    p->sStencilFront = STENCIL_STATIC_STATE{0xFF, 0xFF, 0};
    p->sStencilBack = STENCIL_STATIC_STATE{0xFF, 0xFF, 0};
    p->ui32StaticStateMask = 0xFFFFFFFFu;
    return p;
}

COMPUTE_PIPELINE* PipelineRecords::Compute(PIPELINE_LAYOUT* psLayout, const UniformLayout* psUniform) {
    SHADER_STATE* s = NewState();
    static const uint32_t kShader[16] = {0xC0DE};
    s->bCompute = 1;
    PIPELINE_STAGE_STATE& st = s->asStage[0];
    st.sCode = Upload(general_, kShader, sizeof(kShader));
    // Without a layout, the stage's uniform program and its info keep the zeros from NewState.
    if (psUniform) SetUniform(&st, *psUniform);
    static const uint32_t kCode[8] = {0xAB000001, 0xAB000002};
    static const uint32_t kData[12] = {0xDA7A};
    st.sPrimaryPDSProgram = Upload(pds_, kCode, sizeof(kCode));
    s->sComputePDSData = Upload(pds_, kData, sizeof(kData));
    st.sPrimaryPDSProgramInfo.ui32DataSize = 10;
    st.sPrimaryPDSProgramInfo.ui32PDSTemps = 3;
    // Set after SetUniform, so it replaces the count taken from the layout: one with the default 8
    // shared dwords still ends up with 16 here. A later SetUniform call on the stage puts the
    // layout's own count back.
    st.ui32SecAttrCount = psUniform ? 16 : 0;
    st.ui32SharedSize = 24;
    st.ui32PrimAttrCount = 8;
    s->aui32WorkGroupSize[0] = 8;
    s->aui32WorkGroupSize[1] = 4;
    s->aui32WorkGroupSize[2] = 1;
    compute_.emplace_back();
    COMPUTE_PIPELINE* p = &compute_.back();
    std::memset(p, 0, sizeof(*p));
    p->sObject.eType = OBJECT_TYPE_COMPUTE_PIPELINE;
    p->psShaderState = s;
    p->psLayout = psLayout;
    return p;
}
