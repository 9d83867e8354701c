// Graphics and compute pipeline records made by a test, in place of pipelines created by the
// driver: their programs are real data-sequencer programs from the generators (vertex-attribute
// variants, uniform programs with their constant maps), uploaded into the stand-in's heaps, so
// that every address a recorded word carries can be read back. The records are the test's own
// memory: bind them by handle and never destroy them through the driver.
#ifndef TESTS_VESK_PIPELINE_RECORDS_H
#define TESTS_VESK_PIPELINE_RECORDS_H

#include <deque>
#include <memory>
#include <vector>

#include "core/descriptor.h"
#include "core/pipeline.h"
#include "pds/doz_pds.h"
#include "svcbridge.h"

// What one stage's uniform program loads.
struct UniformLayout {
    std::vector<PDS_UNIFORM_SET> sets;
    std::vector<VESK_PDS_BUFFER> buffers;
    uint32_t ui32Special2SubIndex = 0;
    uint32_t ui32SharedDwords = 8;
};

class PipelineRecords {
public:
    // The heaps the programs go to: the device's, since its kicks reach only its connection's memory.
    PipelineRecords(LMCSRV_HEAP hGeneral, LMCSRV_HEAP hPDS);
    ~PipelineRecords();

    // A triangle-list pipeline over `layout` with a vertex stage (one four-dword attribute from
    // binding 0, a uniform program loading set 0 and the vertex push constants) and a fragment
    // stage (uniform program loading set 0 and two blend constants); static viewport and scissor
    // 64 x 64, line width 1, every state static.
    GRAPHICS_PIPELINE* Graphics(PIPELINE_LAYOUT* psLayout);
    // A compute pipeline with a local size of 8 x 4 x 1; its uniform program loads set 0 and the
    // work-group counts, or nothing with `uniform` empty.
    COMPUTE_PIPELINE* Compute(PIPELINE_LAYOUT* psLayout, const UniformLayout* psUniform);

    // Replaces a stage's uniform program.
    void SetUniform(PIPELINE_STAGE_STATE* psStage, const UniformLayout& layout);
    // Device memory with the given bytes, as a shader state keeps it (PDS-heap addresses relative
    // to the heap's base); the memory lives as long as this object.
    MEMORY Upload(LMCSRV_HEAP hHeap, const void* pvData, uint32_t ui32Bytes);
    LMCSRV_HEAP PDSHeap() const { return pds_; }
    LMCSRV_HEAP GeneralHeap() const { return general_; }

    static UniformLayout VertexUniform();
    static UniformLayout FragmentUniform();

private:
    struct Program {
        std::vector<uint32_t> code;
        std::vector<VESK_PDS_CONST_MAP_ENTRY> entries;
        PDS_PROGRAM_INFO info{};
    };
    Program* NewProgram();
    SHADER_STATE* NewState();

    LMCSRV_HEAP general_;
    LMCSRV_HEAP pds_;
    uint64_t ui64PDSBase_ = 0;
    std::vector<LMCSRV_DEVMEM_ALLOC*> allocations_;
    std::deque<Program> programs_;
    std::deque<SHADER_STATE> states_;
    std::deque<GRAPHICS_PIPELINE> graphics_;
    std::deque<COMPUTE_PIPELINE> compute_;
    std::deque<std::vector<BUFFER_LENGTH_ENTRY>> lengths_;
};

#endif
