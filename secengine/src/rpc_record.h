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

} // namespace rpc

#endif
