/*
 * The simulated engine's RPC service: the function table (agent, function, record size, layout,
 * handler) gathered from the agent units, record layouts, and the SEP_RPC request itself. A
 * request for a function the table lacks answers ENOSYS, as an engine without that service
 * would; a record the driver cannot read answers EFAULT; a record of the wrong size or with the
 * wrong count of memory references is refused with engine code kBadArgs.
 */
#include "sep_rpc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sep_engine.h"
#include "sep_engine_internal.h"

namespace sepq {
namespace rpc {
namespace {

// Used for mistakes in the tables and field names themselves, not for bad requests. It does not
// return, so callers such as Layout::Find need no path for a missing field.
[[noreturn]] void LayoutFault(const std::string &what)
{
    std::fprintf(stderr, "sep_rpc: %s\n", what.c_str());
    std::abort();
}

// Built on the first call and then shared. The vector is never freed, so it stays usable during
// program exit.
const std::vector<Function> &Table()
{
    static const std::vector<Function> *table = [] {
        auto *f = new std::vector<Function>;
        for (void (*add)(Functions &) : {KeyWrapFunctions, RsaFunctions, AppletFunctions, EccFunctions,
                                         Rc4Functions, ManagementFunctions, RandomFunctions, KdfFunctions,
                                         DhFunctions})
            add(*f);
        // Every layout must add up to its record's size: a slip in a table is found at once.
        for (Function &fn : *f) {
            // The closing result word is added here for every function, so the agent tables leave
            // it out but must count it, with any alignment gap before it, in the record size.
            fn.layout.Word("result");
            if (fn.layout.RecordSize() != fn.size)
                LayoutFault("agent " + std::to_string(fn.agent) + " function " + std::to_string(fn.fn) +
                            ": layout of " + std::to_string(fn.layout.RecordSize()) + " bytes, record of " +
                            std::to_string(fn.size));
        }
        return f;
    }();
    return *table;
}

} // namespace

// Every record starts with the count of memory references and 16 bytes per reference. With 2
// references the first field of its own can start at offset 4 + 32 = 36.
Layout::Layout(uint32_t refs) : refs_(refs)
{
    Word("refs");
    Add("refSlots", 16 * refs, 1, false);
}

Layout &Layout::Add(const std::string &name, uint32_t size, uint32_t align, bool number)
{
    // Rounds the end up to the alignment before placing the field: at end 6, a 4-byte word goes to
    // offset 8 and leaves a gap of 2. The order of the calls therefore decides the offsets.
    end_ = (end_ + align - 1) / align * align;
    if (!fields_.emplace(name, FieldAt{end_, size, number}).second)
        LayoutFault("field " + name + " named twice");
    end_ += size;
    return *this;
}

Layout &Layout::Word(const std::string &name)
{
    return Add(name, 4, 4, true);
}

Layout &Layout::Half(const std::string &name)
{
    return Add(name, 2, 2, true);
}

Layout &Layout::Byte(const std::string &name)
{
    return Add(name, 1, 1, true);
}

// Differs from Area only in alignment: a block starts on a multiple of 4, an area directly after
// the field before it.
Layout &Layout::Block(const std::string &name, uint32_t n)
{
    return Add(name, n, 4, false).Flag(name);
}

Layout &Layout::Area(const std::string &name, uint32_t n)
{
    return Add(name, n, 1, false).Flag(name);
}

// Pairs the area with a number called name.size. Call::Input and the output methods build that
// name themselves, so the suffix must stay the same in both places.
Layout &Layout::In(const std::string &name, uint32_t n, Width size)
{
    Area(name, n);
    return size == Width::kHalf ? Half(name + ".size") : Word(name + ".size");
}

Layout &Layout::OutSize(const std::string &name, Width size)
{
    (size == Width::kHalf ? Half(name + ".size") : Word(name + ".size"));
    return Flag(name + ".size");
}

uint32_t Layout::RecordSize() const
{
    return end_;
}

const FieldAt &Layout::Find(const std::string &name) const
{
    auto it = fields_.find(name);
    if (it == fields_.end())
        LayoutFault("no field " + name);
    return it->second;
}

// Puts the value together from the lowest byte up, so the field's alignment and the host's byte
// order do not matter: bytes 34 12 give 0x1234. An unknown name aborts in Find.
uint32_t Call::Num(const std::string &name) const
{
    const FieldAt &f = layout_.Find(name);
    uint32_t value = 0;
    for (uint32_t i = 0; i < f.size && i < 4; i++)
        value |= uint32_t(p_[f.offset + i]) << (8 * i);
    return value;
}

// Writes only as many bytes as the field has, so a 2-byte field keeps the low 16 bits of value.
void Call::SetNum(const std::string &name, uint32_t value)
{
    const FieldAt &f = layout_.Find(name);
    for (uint32_t i = 0; i < f.size && i < 4; i++)
        p_[f.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool Call::Input(const std::string &name, Bytes *bytes) const
{
    uint32_t size = Num(name + ".size");
    // An absent area with size 0 is accepted and gives an empty result; absent with a size, or
    // larger than the area, is refused before anything is copied.
    if (size > AreaSize(name) || (!Given(name) && size != 0))
        return false;
    const uint8_t *p = At(name);
    bytes->assign(p, p + size);
    return true;
}

// An output that was not asked for always fits. Ask this before Output, which does no check of its
// own and overwrites the size read here with the size produced.
bool Call::OutputFits(const std::string &name, uint32_t produced) const
{
    if (!Given(name))
        return true;
    return Given(name + ".size") && produced <= Num(name + ".size") && produced <= AreaSize(name);
}

void Call::Output(const std::string &name, const uint8_t *bytes, uint32_t produced)
{
    // The size is reported even when the area is not given; only the copy depends on the area.
    SetNum(name + ".size", produced);
    if (Given(name))
        std::memcpy(At(name), bytes, produced);
}

void Call::Fill(const std::string &name, const uint8_t *bytes, uint32_t count)
{
    // There is no size field to report through, so an absent area or too large a count leaves the
    // record unchanged.
    if (Given(name) && count <= AreaSize(name))
        std::memcpy(At(name), bytes, count);
}

uint8_t *Call::Ref(uint32_t i, uint32_t *size) const
{
    *size = 0;
    if (i >= layout_.refs())
        return nullptr;
    // Each reference slot is 16 bytes, with the address at 8 and the size at 12. If the range is
    // not mapped, the result is null but *size keeps the stated size, which lets RefData tell a
    // bad reference from an empty one.
    uint32_t address = Le32(refs_ + 16 * i + 8);
    *size = Le32(refs_ + 16 * i + 12);
    if (!engine::Mapped(address, *size))
        return nullptr;
    return engine::Ptr(address);
}

namespace {

struct Ops {
    std::map<uint32_t, RunningOp> byHandle;
    // Handles count up from 1, so the zeros EndOp leaves in a context do not name an early
    // operation.
    uint32_t next = 1;
};

Ops &RunningOps()
{
    static Ops *ops = new Ops;
    return *ops;
}

} // namespace

// The caller's context holds only 8 bytes, the magic and then the handle; the operation itself
// stays in the map, owned by it.
void StartOp(uint8_t *context, uint32_t magic, RunningOp op)
{
    Ops &ops = RunningOps();
    uint32_t handle = ops.next++;
    ops.byHandle[handle] = std::move(op);
    std::memcpy(context, &magic, 4);
    std::memcpy(context + 4, &handle, 4);
}

// The magic must match the kind of context the caller expects before the handle is looked up. The
// pointer stays valid while other operations start and end, because map entries do not move, but
// not past EndOp for this context or ResetOps.
RunningOp *FindOp(const uint8_t *context, uint32_t magic)
{
    if (Le32(context) != magic)
        return nullptr;
    auto it = RunningOps().byHandle.find(Le32(context + 4));
    return it == RunningOps().byHandle.end() ? nullptr : &it->second;
}

void EndOp(uint8_t *context)
{
    // The handle must be read before the context is cleared. An unknown handle erases nothing.
    RunningOps().byHandle.erase(Le32(context + 4));
    std::memset(context, 0, 8);
}

size_t LiveOps()
{
    return RunningOps().byHandle.size();
}

void ResetOps()
{
    // Replacing the whole state destroys all running operations and starts the handles at 1 again.
    RunningOps() = Ops{};
}

bool Call::RefData(const uint8_t **data) const
{
    static const uint8_t kEmpty = 0;
    uint32_t size = 0;
    const uint8_t *p = Ref(0, &size);
    // The reference must have exactly the size the record states. An empty one may lack an
    // address; it then yields a pointer to a static byte, so on success *data is not null.
    if (size != Num("size") || (p == nullptr && size != 0))
        return false;
    *data = p != nullptr ? p : &kEmpty;
    return true;
}

// Other modes answer null, which the caller must check before using the digest.
const EVP_MD *HashByMode(uint32_t mode)
{
    switch (mode) {
    case 1: return EVP_sha1();
    case 2: return EVP_sha224();
    case 3: return EVP_sha256();
    case 4: return EVP_sha384();
    case 5: return EVP_sha512();
    default: return nullptr;
    }
}

} // namespace rpc

int RpcRun(const WireCommand &cmd, uint8_t *rec)
{
    uint16_t agent = static_cast<uint16_t>(ReadField(cmd, rec, "agentId"));
    uint16_t fn = static_cast<uint16_t>(ReadField(cmd, rec, "funcId"));
    const rpc::Function *function = nullptr;
    for (const rpc::Function &f : rpc::Table())
        if (f.agent == agent && f.fn == fn)
            function = &f;
    if (function == nullptr)
        return ENOSYS;
    uint32_t address = ReadField(cmd, rec, "params");
    uint32_t size = ReadField(cmd, rec, "paramsSize");
    // Must come before the record is touched: the count of references is read from it further
    // down.
    if (!engine::Mapped(address, size))
        return EFAULT;
    uint8_t *params = engine::Ptr(address);
    uint32_t code = rpc::kBadArgs;
    // The size is compared first, so a record too short for its layout is not read. On a mismatch
    // the handler does not run and kBadArgs is what gets written.
    if (size == function->size && rpc::Le32(params) == function->layout.refs()) {
        // The reference slots are taken from the request record, starting at ref0.dir, not from
        // the parameter record. The result is cleared first so that a handler needs to set it only
        // when it has something to report.
        rpc::Call call(function->layout, params, rec + cmd.Field("ref0.dir")->offset);
        call.SetResult(0);
        code = function->handler(call, fn);
    }
    // Once a function is found and its record is mapped, the request itself succeeds and the
    // outcome travels in err.
    WriteField(cmd, rec, "err", code);
    return 0;
}

} // namespace sepq
