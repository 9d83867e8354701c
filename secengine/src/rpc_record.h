/*
 * The parameter record of an engine RPC, built on the caller's stack: the count of memory
 * references, their reserved slots, the function's fields at their natural alignment in call
 * order (byte strings anywhere, structure blocks on words), and the engine function's result
 * word last. Each Put returns the field's offset so
 * the stub can read outputs back from the same place after the call.
 */
#ifndef SECENGINE_RPC_RECORD_H
#define SECENGINE_RPC_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvqdi_internal.h"
#include "secengine/kvqdi.h"

namespace rpc {

// The largest record of any stub (random vector in range).
constexpr uint32_t kMaxRecord = 6160;

class Record {
public:
    explicit Record(uint32_t refs) : size_(4 + 16 * refs)
    {
        std::memcpy(bytes_, &refs, 4);
    }

    uint32_t Word(uint32_t v) { return Put(&v, 4, 4); }
    uint32_t Half(uint32_t v)
    {
        uint16_t h = static_cast<uint16_t>(v);
        return Put(&h, 2, 2);
    }
    uint32_t Byte(uint32_t v)
    {
        uint8_t b = static_cast<uint8_t>(v);
        return Put(&b, 1, 1);
    }
    // An area of n bytes with copy bytes of src at its start (src may be null when copy is 0).
    uint32_t Area(const void *src, uint32_t copy, uint32_t n)
    {
        uint32_t at = size_;
        if (copy != 0)
            std::memcpy(bytes_ + at, src, copy);
        size_ += n;
        return at;
    }
    // A structure block (key, context, word array): word-aligned, copy bytes of src at its start.
    uint32_t Block(const void *src, uint32_t copy, uint32_t n)
    {
        size_ = (size_ + 3) / 4 * 4;
        return Area(src, copy, n);
    }
    // The null flag of the pointer the previous field stands for.
    uint32_t Flag(const void *p) { return Byte(p == nullptr ? 1 : 0); }
    // The result word; returns the record's size.
    uint32_t Finish()
    {
        result_ = Word(0);
        return size_;
    }

    uint8_t *Data() { return bytes_; }
    uint32_t Size() const { return size_; }
    uint32_t ReadWord(uint32_t at) const
    {
        uint32_t v;
        std::memcpy(&v, bytes_ + at, 4);
        return v;
    }
    uint16_t ReadHalf(uint32_t at) const
    {
        uint16_t v;
        std::memcpy(&v, bytes_ + at, 2);
        return v;
    }
    const uint8_t *At(uint32_t at) const { return bytes_ + at; }
    uint32_t Result() const { return ReadWord(result_); }

private:
    uint32_t Put(const void *v, uint32_t n, uint32_t align)
    {
        size_ = (size_ + align - 1) / align * align;
        uint32_t at = size_;
        std::memcpy(bytes_ + at, v, n);
        size_ += n;
        return at;
    }

    alignas(4) uint8_t bytes_[kMaxRecord];
    uint32_t size_;
    uint32_t result_ = 0;
};

// Failure codes of one agent family.
struct Family {
    uint16_t agent;
    uint32_t failure;       // driver failure or any other engine code
    uint32_t invalid;       // engine code 4 and the bound checks
    uint32_t second;        // engine code 5
};

// Sends the record; 0 on success, else the family's code for the outcome.
inline uint32_t Send(const Family &f, uint16_t fn, const KvqDI_MemRef_t *refs, Record &rec)
{
    uint32_t size = rec.Finish();
    uint32_t engineCode = 0;
    KvqDI_RetCode_t code = KvqDI_SepRpcCall(f.agent, fn, refs, size, rec.Data(), &engineCode);
    if (code == KVQDI_RET_OK)
        return 0;
    if (code != KVQDI_RET_ESEP)
        return f.failure;
    return engineCode == 4 ? f.invalid : engineCode == 5 ? f.second : f.failure;
}

// Field helpers shared by the stub families.

// Clears a record that carried key material before the stack frame is reused.
struct WipeOnExit {
    Record &rec;
    ~WipeOnExit() { kvqdi::Wipe(rec.Data(), rec.Size()); }
};

// An input string fits its area and is present unless empty.
inline bool Fits(const void *p, uint32_t size, uint32_t area)
{
    return size <= area && (p != nullptr || size == 0);
}

// An input string: its area, its null flag and its size (16 or 32 bits).
inline void PutString(Record &rec, const uint8_t *p, uint32_t size, uint32_t area, bool halfSize)
{
    rec.Area(p, p != nullptr ? size : 0, area);
    rec.Flag(p);
    if (halfSize)
        rec.Half(size);
    else
        rec.Word(size);
}

// A structure block sent with its null flag.
inline uint32_t PutBlock(Record &rec, const void *p, uint32_t size)
{
    uint32_t at = rec.Block(p, p != nullptr ? size : 0, size);
    rec.Flag(p);
    return at;
}

// An output block: nothing is sent in it; its flag says whether the caller wants it.
inline uint32_t PutOutBlock(Record &rec, const void *dest, uint32_t size)
{
    uint32_t at = rec.Block(nullptr, 0, size);
    rec.Flag(dest);
    return at;
}

inline void CopyBack(void *to, const Record &rec, uint32_t at, uint32_t size)
{
    if (to != nullptr)
        std::memcpy(to, rec.At(at), size);
}

// A sized output: the size (capacity in, produced out, 16 or 32 bits as SizeT) with its flag,
// then the area with its flag.
struct SizedOut {
    uint32_t sizeAt, areaAt, area;
};

template <typename SizeT>
SizedOut PutSizedOut(Record &rec, const uint8_t *out, const SizeT *size, uint32_t area)
{
    static_assert(sizeof(SizeT) == 2 || sizeof(SizeT) == 4, "size field width");
    uint32_t capacity = size != nullptr ? *size : 0;
    SizedOut o;
    o.sizeAt = sizeof(SizeT) == 2 ? rec.Half(capacity) : rec.Word(capacity);
    rec.Flag(size);
    o.areaAt = rec.Area(nullptr, 0, area);
    rec.Flag(out);
    o.area = area;
    return o;
}

template <typename SizeT>
bool SizedOutFits(const uint8_t *out, const SizeT *size, uint32_t area)
{
    return out == nullptr || (size != nullptr && *size <= area);
}

// Copies the produced bytes when they fit the area and the caller's buffer; an engine answer
// that does not fit is refused (the family's invalid code) rather than truncated.
template <typename SizeT>
uint32_t TakeSizedOut(const Record &rec, const SizedOut &o, uint8_t *out, SizeT *size, uint32_t invalid)
{
    SizeT produced = static_cast<SizeT>(sizeof(SizeT) == 2 ? rec.ReadHalf(o.sizeAt) : rec.ReadWord(o.sizeAt));
    if (out != nullptr && (produced > o.area || produced > *size))
        return invalid;
    if (out != nullptr)
        std::memcpy(out, rec.At(o.areaAt), produced);
    if (size != nullptr)
        *size = produced;
    return 0;
}

// The call's outcome: the send failure, else the engine function's result word.
inline uint32_t Finish(uint32_t failed, const Record &rec)
{
    return failed != 0 ? failed : rec.Result();
}

// The outcome of a call with a sized output: the send failure, a refused answer, or the result.
template <typename SizeT>
uint32_t FinishSized(uint32_t failed, const Record &rec, const SizedOut &o, uint8_t *out, SizeT *size,
                     uint32_t invalid)
{
    if (failed != 0)
        return failed;
    uint32_t bad = TakeSizedOut(rec, o, out, size, invalid);
    return bad != 0 ? bad : rec.Result();
}

// Sends the record and, when it went through, copies the block at `at` back to the caller's.
inline uint32_t SendCopyBack(const Family &f, uint16_t fn, const KvqDI_MemRef_t *refs, Record &rec, void *to,
                             uint32_t at, uint32_t size)
{
    uint32_t failed = Send(f, fn, refs, rec);
    if (failed == 0)
        CopyBack(to, rec, at, size);
    return Finish(failed, rec);
}

// Ends a record with two output blocks (a generated key pair), sends it and, when it went
// through, copies both back.
inline uint32_t SendForTwoBlocks(const Family &f, uint16_t fn, Record &rec, void *first, uint32_t firstSize,
                                 void *second, uint32_t secondSize)
{
    uint32_t firstAt = PutOutBlock(rec, first, firstSize);
    uint32_t secondAt = PutOutBlock(rec, second, secondSize);
    uint32_t failed = Send(f, fn, nullptr, rec);
    if (failed == 0) {
        CopyBack(first, rec, firstAt, firstSize);
        CopyBack(second, rec, secondAt, secondSize);
    }
    return Finish(failed, rec);
}

inline KvqDI_MemRef_t RefTo(const void *p, uint32_t size)
{
    return {KVQDI_MEMREF_TO_ENGINE, -1, kvqdi::Addr(p), size};
}
inline KvqDI_MemRef_t RefFrom(void *p, uint32_t size)
{
    return {KVQDI_MEMREF_FROM_ENGINE, -1, kvqdi::Addr(p), size};
}

// A streaming update: the data by reference, its size, and the context block copied in and
// back. A context holding key material has the record wiped after the call.
inline uint32_t UpdateCall(const Family &f, uint16_t fn, void *context, uint32_t contextSize, const void *data,
                           uint32_t size, bool secret)
{
    KvqDI_MemRef_t ref = RefTo(data, size);
    Record rec(1);
    rec.Word(size);
    uint32_t at = PutBlock(rec, context, contextSize);
    uint32_t result = SendCopyBack(f, fn, &ref, rec, context, at, contextSize);
    if (secret)
        kvqdi::Wipe(rec.Data(), rec.Size());
    return result;
}

} // namespace rpc

#endif
