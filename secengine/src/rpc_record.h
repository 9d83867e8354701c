/*
 * The parameter record of an engine RPC, built on the caller's stack: the count of memory
 * references, their reserved slots, the function's fields at their natural alignment in call
 * order (byte strings anywhere, structure blocks on words), and the engine function's result
 * word last. Each Put returns the field's offset so the stub can read outputs back from the
 * same place after the call.
 *
 * The builder checks every write against the record's capacity: a field that would not fit is
 * not written, the record is marked overflowed and Send refuses it with the family's failure
 * code, so a stub's own size checks are never all that stands between a caller's argument and
 * the stack.
 */
#ifndef SECENGINE_RPC_RECORD_H
#define SECENGINE_RPC_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kvqdi_internal.h"
#include "secengine/kvq_rpc.h"
#include "secengine/kvqdi.h"

namespace rpc {

// The largest record of any stub (random vector in range).
constexpr uint32_t kMaxRecord = 6160;

// The field writer and reader over storage the record owns (BasicRecord below).
class Builder {
public:
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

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
    uint32_t Area(const void *src, uint32_t copy, uint32_t n) { return Reserve(src, copy, n, 1); }
    // A structure block (key, context, word array): word-aligned, copy bytes of src at its start.
    uint32_t Block(const void *src, uint32_t copy, uint32_t n) { return Reserve(src, copy, n, 4); }
    // The null flag of the pointer the previous field stands for.
    uint32_t Flag(const void *p) { return Byte(p == nullptr ? 1 : 0); }
    // The result word; returns the record's size.
    uint32_t Finish()
    {
        result_ = Word(0);
        return size_;
    }

    // True once a field did not fit: the record must not be sent.
    bool Overflowed() const { return overflowed_; }
    uint8_t *Data() { return bytes_; }
    uint32_t Size() const { return size_; }
    // Reads stay inside the written record: a field that was never placed reads as 0.
    uint32_t ReadWord(uint32_t at) const
    {
        uint32_t v = 0;
        if (Inside(at, 4))
            std::memcpy(&v, bytes_ + at, 4);
        return v;
    }
    uint16_t ReadHalf(uint32_t at) const
    {
        uint16_t v = 0;
        if (Inside(at, 2))
            std::memcpy(&v, bytes_ + at, 2);
        return v;
    }
    // The bytes of a field that Put placed (n of them at most, within the record).
    const uint8_t *At(uint32_t at) const { return bytes_ + at; }
    bool Inside(uint32_t at, uint32_t n) const { return at <= size_ && n <= size_ - at; }
    uint32_t Result() const { return ReadWord(result_); }

protected:
    Builder(uint8_t *bytes, uint32_t capacity, uint32_t refs) : bytes_(bytes), capacity_(capacity)
    {
        Word(refs);
        Reserve(nullptr, 0, refs <= 4 ? 16 * refs : capacity, 1);
    }

private:
    uint32_t Put(const void *v, uint32_t n, uint32_t align) { return Reserve(v, n, n, align); }

    // Places n bytes at the next multiple of align, copy of them from src; on overflow nothing
    // is written, the record is marked and the capacity comes back as the offset.
    uint32_t Reserve(const void *src, uint32_t copy, uint32_t n, uint32_t align)
    {
        uint64_t at = (uint64_t{size_} + align - 1) / align * align;
        if (overflowed_ || copy > n || at + n > capacity_) {
            overflowed_ = true;
            return capacity_;
        }
        if (copy != 0)
            std::memcpy(bytes_ + at, src, copy);
        size_ = static_cast<uint32_t>(at + n);
        return static_cast<uint32_t>(at);
    }

    uint8_t *bytes_;
    uint32_t capacity_;
    uint32_t size_ = 0;
    uint32_t result_ = 0;
    bool overflowed_ = false;
};

template <uint32_t Capacity>
struct RecordStorage {
    alignas(4) uint8_t bytes[Capacity];
};

// A record with its storage; the storage base is built first, so the builder may write the
// reference count into it.
template <uint32_t Capacity>
class BasicRecord : private RecordStorage<Capacity>, public Builder {
public:
    explicit BasicRecord(uint32_t refs) : Builder(RecordStorage<Capacity>::bytes, Capacity, refs) {}
};

using Record = BasicRecord<kMaxRecord>;

// Failure codes of one agent family.
struct Family {
    uint16_t agent;
    uint32_t failure;       // driver failure or any other engine code
    uint32_t invalid;       // engine code 4 and the bound checks
    uint32_t second;        // engine code 5
};

// Sends the record; 0 on success, else the family's code for the outcome. An overflowed record
// is never sent.
inline uint32_t Send(const Family &f, uint16_t fn, const KvqDI_MemRef_t *refs, Builder &rec)
{
    uint32_t size = rec.Finish();
    if (rec.Overflowed())
        return f.failure;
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
    Builder &rec;
    ~WipeOnExit() { kvqdi::Wipe(rec.Data(), rec.Size()); }
};

// An input string fits its area and is present unless empty.
inline bool Fits(const void *p, uint32_t size, uint32_t area)
{
    return size <= area && (p != nullptr || size == 0);
}

// An input string: its area, its null flag and its size (16 or 32 bits).
inline void PutString(Builder &rec, const uint8_t *p, uint32_t size, uint32_t area, bool halfSize)
{
    rec.Area(p, p != nullptr ? size : 0, area);
    rec.Flag(p);
    if (halfSize)
        rec.Half(size);
    else
        rec.Word(size);
}

// A structure block sent with its null flag.
inline uint32_t PutBlock(Builder &rec, const void *p, uint32_t size)
{
    uint32_t at = rec.Block(p, p != nullptr ? size : 0, size);
    rec.Flag(p);
    return at;
}

// An output block: nothing is sent in it; its flag says whether the caller wants it.
inline uint32_t PutOutBlock(Builder &rec, const void *dest, uint32_t size)
{
    uint32_t at = rec.Block(nullptr, 0, size);
    rec.Flag(dest);
    return at;
}

// Key-derivation other information: every part's size fits its 64-byte area (or none is given).
inline bool OtherInfoFits(const VANT_KDF_OtherInfo_t *otherInfo)
{
    if (otherInfo != nullptr)
        for (const auto &part : otherInfo->part)
            if (part.size > sizeof(part.data))
                return false;
    return true;
}

// Other information as a word-aligned block with its null flag.
inline void PutOtherInfo(Builder &rec, const VANT_KDF_OtherInfo_t *otherInfo)
{
    PutBlock(rec, otherInfo, sizeof(VANT_KDF_OtherInfo_t));
}

// Copies size bytes of the field at `at` to the caller's buffer, when one was given.
inline void CopyBack(void *to, const Builder &rec, uint32_t at, uint32_t size)
{
    if (to != nullptr && rec.Inside(at, size))
        std::memcpy(to, rec.At(at), size);
}

// A sized output: its size field (the caller's capacity in, the produced size out; 16 or 32
// bits like the caller's size) with its flag, and its area with its flag. Most records place
// the area right after the size; some place all sizes first, then all areas.
class SizedOut {
public:
    SizedOut(uint8_t *out, uint16_t *size, uint32_t area) : out_(out), half_(size), wide_(false), area_(area) {}
    SizedOut(uint8_t *out, uint32_t *size, uint32_t area) : out_(out), word_(size), wide_(true), area_(area) {}

    // Checked before anything is sent: an output buffer needs a size that fits the area.
    bool Fits() const { return out_ == nullptr || (HasSize() && Capacity() <= area_); }

    void PutSize(Builder &rec)
    {
        sizeAt_ = wide_ ? rec.Word(Capacity()) : rec.Half(Capacity());
        rec.Byte(HasSize() ? 0 : 1);   // the size pointer's null flag
    }
    void PutArea(Builder &rec)
    {
        areaAt_ = rec.Area(nullptr, 0, area_);
        rec.Flag(out_);
    }
    void Put(Builder &rec)
    {
        PutSize(rec);
        PutArea(rec);
    }

    // After the call went through: whether the produced size may be copied (it fits the area
    // and the caller's buffer, when a buffer was given).
    bool Acceptable(const Builder &rec) const
    {
        uint32_t produced = Produced(rec);
        return out_ == nullptr || (produced <= area_ && produced <= Capacity() && rec.Inside(areaAt_, produced));
    }
    // Copies the produced bytes and stores the produced size.
    void Take(const Builder &rec) const
    {
        uint32_t produced = Produced(rec);
        if (out_ != nullptr)
            std::memcpy(out_, rec.At(areaAt_), produced);
        if (half_ != nullptr)
            *half_ = static_cast<uint16_t>(produced);
        if (word_ != nullptr)
            *word_ = produced;
    }

private:
    bool HasSize() const { return half_ != nullptr || word_ != nullptr; }
    uint32_t Capacity() const { return half_ != nullptr ? *half_ : word_ != nullptr ? *word_ : 0; }
    uint32_t Produced(const Builder &rec) const { return wide_ ? rec.ReadWord(sizeAt_) : rec.ReadHalf(sizeAt_); }

    uint8_t *out_;
    uint16_t *half_ = nullptr;
    uint32_t *word_ = nullptr;
    bool wide_;
    uint32_t area_;
    uint32_t sizeAt_ = 0, areaAt_ = 0;
};

// Every sized output of a call, checked together before any is copied: either all produced
// sizes fit (each is copied back and 0 returns) or nothing is written and the family's invalid
// code returns, since an engine answer that does not fit is refused rather than truncated.
inline uint32_t TakeSized(const Builder &rec, std::initializer_list<const SizedOut *> outs, uint32_t invalid)
{
    for (const SizedOut *o : outs)
        if (!o->Acceptable(rec))
            return invalid;
    for (const SizedOut *o : outs)
        o->Take(rec);
    return 0;
}

// The call's outcome: the send failure, else the engine function's result word.
inline uint32_t Finish(uint32_t failed, const Builder &rec)
{
    return failed != 0 ? failed : rec.Result();
}

// A field the engine fills: size bytes at `at`, copied back to the caller's `to` when one is given.
struct Back {
    void *to;
    uint32_t at;
    uint32_t size;
};

// Sends a record with sized outputs; when it went through and every produced size fits, copies
// the outputs and then each field of `backs` (a context, a word the engine answers) back.
// Otherwise the caller's buffers keep their contents.
inline uint32_t SendSized(const Family &f, uint16_t fn, const KvqDI_MemRef_t *refs, Builder &rec,
                          std::initializer_list<const SizedOut *> outs, std::initializer_list<Back> backs = {})
{
    uint32_t failed = Send(f, fn, refs, rec);
    if (failed == 0)
        failed = TakeSized(rec, outs, f.invalid);
    if (failed != 0)
        return failed;
    for (const Back &back : backs)
        CopyBack(back.to, rec, back.at, back.size);
    return rec.Result();
}

// Sends the record and, when it went through, copies each field of `backs` back to the caller.
inline uint32_t SendCopyBack(const Family &f, uint16_t fn, const KvqDI_MemRef_t *refs, Builder &rec,
                             std::initializer_list<Back> backs)
{
    return SendSized(f, fn, refs, rec, {}, backs);
}

// Ends a record with two output blocks (a generated key pair), sends it and, when it went
// through, copies both back.
inline uint32_t SendForTwoBlocks(const Family &f, uint16_t fn, Builder &rec, void *first, uint32_t firstSize,
                                 void *second, uint32_t secondSize)
{
    uint32_t firstAt = PutOutBlock(rec, first, firstSize);
    uint32_t secondAt = PutOutBlock(rec, second, secondSize);
    return SendCopyBack(f, fn, nullptr, rec, {{first, firstAt, firstSize}, {second, secondAt, secondSize}});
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
    uint32_t result = SendCopyBack(f, fn, &ref, rec, {{context, at, contextSize}});
    if (secret)
        kvqdi::Wipe(rec.Data(), rec.Size());
    return result;
}

} // namespace rpc

#endif
