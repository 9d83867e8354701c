// SpvWords: the operand words of one SPIR-V instruction.
//
// Reads like a std::vector<uint32_t> (size(), operator[], begin/end, data(), comparison and
// conversion to the vector) and changes like one. Its words either belong to it (heap storage
// it frees) or are borrowed: the reader points every instruction at a slice of its module's
// arena, so reading makes no allocation per instruction. A change that needs more room than a
// borrowed slice has first moves the words to storage of their own. Copies always own their
// words, so a copy never depends on the module it came from; a move keeps the storage as it is.
//
// May call: the C++ standard library.
#ifndef SPVCOMPILER_SPV_WORDS_H
#define SPVCOMPILER_SPV_WORDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <vector>

class SpvWords {
public:
    using value_type = uint32_t;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = uint32_t&;
    using const_reference = const uint32_t&;
    using pointer = uint32_t*;
    using const_pointer = const uint32_t*;
    using iterator = uint32_t*;
    using const_iterator = const uint32_t*;

    SpvWords() = default;
    SpvWords(std::initializer_list<uint32_t> words) { assign(words.begin(), words.end()); }
    SpvWords(const std::vector<uint32_t>& words) { assign(words.begin(), words.end()); }
    SpvWords(size_t count, uint32_t value) { assign(count, value); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    SpvWords(It first, It last)
    {
        assign(first, last);
    }
    SpvWords(const SpvWords& other) { copyFrom(other.data(), other.size()); }
    SpvWords(SpvWords&& other) noexcept { take(other); }
    ~SpvWords() { release(); }

    SpvWords& operator=(const SpvWords& other)
    {
        if (this != &other)
            copyFrom(other.data(), other.size());
        return *this;
    }
    SpvWords& operator=(SpvWords&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    SpvWords& operator=(std::initializer_list<uint32_t> words)
    {
        assign(words.begin(), words.end());
        return *this;
    }
    SpvWords& operator=(const std::vector<uint32_t>& words)
    {
        assign(words.begin(), words.end());
        return *this;
    }

    // Words that live elsewhere (the module's arena) for as long as this list is used.
    static SpvWords borrow(uint32_t* storage, size_t count)
    {
        SpvWords w;
        w.ptr = storage;
        w.count = static_cast<uint32_t>(count);
        w.bits = static_cast<uint32_t>(count);
        return w;
    }
    // True while the words are the borrowed slice rather than storage of their own.
    bool borrowed() const { return ptr && !owned(); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    size_t capacity() const { return cap(); }
    uint32_t* data() { return ptr; }
    const uint32_t* data() const { return ptr; }
    iterator begin() { return ptr; }
    iterator end() { return ptr + count; }
    const_iterator begin() const { return ptr; }
    const_iterator end() const { return ptr + count; }
    const_iterator cbegin() const { return ptr; }
    const_iterator cend() const { return ptr + count; }
    uint32_t& operator[](size_t i) { return ptr[i]; }
    const uint32_t& operator[](size_t i) const { return ptr[i]; }
    const uint32_t& at(size_t i) const
    {
        if (i >= count)
            throw std::out_of_range("SpvWords::at");
        return ptr[i];
    }
    uint32_t& front() { return ptr[0]; }
    const uint32_t& front() const { return ptr[0]; }
    uint32_t& back() { return ptr[count - 1]; }
    const uint32_t& back() const { return ptr[count - 1]; }

    operator std::vector<uint32_t>() const { return std::vector<uint32_t>(begin(), end()); }

    void reserve(size_t n)
    {
        if (n > cap())
            regrow(n);
    }
    void clear() { count = 0; }
    void resize(size_t n, uint32_t value = 0)
    {
        reserve(n);
        for (size_t i = count; i < n; ++i)
            ptr[i] = value;
        count = static_cast<uint32_t>(n);
    }
    void push_back(uint32_t word)
    {
        if (count == cap())
            regrow(count + 1);
        ptr[count++] = word;
    }
    void pop_back() { --count; }
    void assign(size_t n, uint32_t value)
    {
        clear();
        resize(n, value);
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last)
    {
        // Copied out first: the source may be these very words.
        std::vector<uint32_t> words(first, last);
        clear();
        reserve(words.size());
        if (!words.empty())
            memcpy(ptr, words.data(), words.size() * sizeof(uint32_t));
        count = static_cast<uint32_t>(words.size());
    }
    iterator insert(const_iterator pos, uint32_t word) { return insert(pos, &word, &word + 1); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator pos, It first, It last)
    {
        size_t at = static_cast<size_t>(pos - ptr);
        std::vector<uint32_t> words(first, last);
        reserve(count + words.size());
        std::copy_backward(ptr + at, ptr + count, ptr + count + words.size());
        std::copy(words.begin(), words.end(), ptr + at);
        count += static_cast<uint32_t>(words.size());
        return ptr + at;
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        size_t at = static_cast<size_t>(first - ptr), n = static_cast<size_t>(last - first);
        std::copy(ptr + at + n, ptr + count, ptr + at);
        count -= static_cast<uint32_t>(n);
        return ptr + at;
    }

    friend bool operator==(const SpvWords& a, const SpvWords& b)
    {
        return equal(a.begin(), a.size(), b.data(), b.size());
    }
    friend bool operator==(const SpvWords& a, const std::vector<uint32_t>& b)
    {
        return equal(a.begin(), a.size(), b.data(), b.size());
    }
    friend bool operator==(const std::vector<uint32_t>& a, const SpvWords& b) { return b == a; }
    friend bool operator!=(const SpvWords& a, const SpvWords& b) { return !(a == b); }
    friend bool operator!=(const SpvWords& a, const std::vector<uint32_t>& b) { return !(a == b); }
    friend bool operator!=(const std::vector<uint32_t>& a, const SpvWords& b) { return !(b == a); }

private:
    static bool equal(const uint32_t* a, size_t n, const uint32_t* b, size_t m)
    {
        return n == m && (n == 0 || memcmp(a, b, n * sizeof(uint32_t)) == 0);
    }
    // Replaces the words with a copy of n words, without a temporary list in between.
    void copyFrom(const uint32_t* words, size_t n)
    {
        count = 0;
        reserve(n);
        if (n)
            memmove(ptr, words, n * sizeof(uint32_t));
        count = static_cast<uint32_t>(n);
    }
    // Moves the words to storage of their own with room for at least n.
    void regrow(size_t n)
    {
        size_t grown = std::max<size_t>({n, cap() * 2, 4});
        uint32_t* fresh = new uint32_t[grown];
        if (count)
            memcpy(fresh, ptr, count * sizeof(uint32_t));
        release();
        ptr = fresh;
        bits = static_cast<uint32_t>(grown) | kOwned;
    }
    void release()
    {
        if (owned())
            delete[] ptr;
        ptr = nullptr;
        bits = 0;
    }
    void take(SpvWords& other)
    {
        ptr = other.ptr;
        count = other.count;
        bits = other.bits;
        other.ptr = nullptr;
        other.count = other.bits = 0;
    }
    size_t cap() const { return bits & ~kOwned; }
    bool owned() const { return (bits & kOwned) != 0; }

    // An instruction has at most 0xFFFF words, so the top bit of the capacity is free to say
    // whether the storage is this list's own.
    static constexpr uint32_t kOwned = 0x80000000u;
    uint32_t* ptr = nullptr;
    uint32_t count = 0;
    uint32_t bits = 0; // capacity | kOwned
};

#endif
