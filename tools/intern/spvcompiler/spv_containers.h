// SpvVector and SpvMap: the containers of the id records.
//
// The descriptors of the id records hold many containers that mostly stay empty (a type's
// member names, a function's blocks, an id's decorations). These containers cost one pointer
// while empty and allocate on the first element, which keeps records and descriptors small; a
// list's one allocation holds its counts and then its elements.
//
// SpvVector<T> reads and changes like std::vector<T> (pointer iterators; insertion may move
// the elements, as a vector's does), compares with and converts to std::vector<T>, and is
// made from one. SpvMap<K, V> reads and changes like std::map<K, V> (ordered by key; entries
// are pairs with .first and .second), but keeps its entries in one sorted array: inserting or
// erasing moves later entries, so iterators are not kept across changes. SpvInlineWords is a
// short word list held in place (a decoration's operands).
//
// May call: the C++ standard library.
#ifndef SPVCOMPILER_SPV_CONTAINERS_H
#define SPVCOMPILER_SPV_CONTAINERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
class SpvVector {
    static_assert(std::is_nothrow_move_constructible<T>::value && std::is_nothrow_move_assignable<T>::value,
                  "elements move without throwing when the list grows or shifts them");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the block is aligned for its elements");

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    SpvVector() = default;
    SpvVector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    SpvVector(const std::vector<T>& items) { assign(items.begin(), items.end()); }
    SpvVector(std::vector<T>&& items)
    {
        assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    explicit SpvVector(size_t n, const T& value = T()) { assign(n, value); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    SpvVector(It first, It last)
    {
        assign(first, last);
    }
    SpvVector(const SpvVector& other) { assign(other.begin(), other.end()); }
    SpvVector(SpvVector&& other) noexcept : block(other.block) { other.block = nullptr; }
    ~SpvVector() { release(); }

    SpvVector& operator=(const SpvVector& other)
    {
        if (this != &other) {
            SpvVector copy(other);
            swap(copy);
        }
        return *this;
    }
    SpvVector& operator=(SpvVector&& other) noexcept
    {
        if (this != &other) {
            release();
            block = other.block;
            other.block = nullptr;
        }
        return *this;
    }
    SpvVector& operator=(const std::vector<T>& items)
    {
        assign(items.begin(), items.end());
        return *this;
    }
    SpvVector& operator=(std::vector<T>&& items)
    {
        assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        return *this;
    }
    SpvVector& operator=(std::initializer_list<T> items)
    {
        assign(items.begin(), items.end());
        return *this;
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    size_t size() const { return block ? block->size : 0; }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return block ? block->capacity : 0; }
    T* data() { return block ? block->items() : nullptr; }
    const T* data() const { return block ? block->items() : nullptr; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    std::reverse_iterator<iterator> rbegin() { return std::reverse_iterator<iterator>(end()); }
    std::reverse_iterator<iterator> rend() { return std::reverse_iterator<iterator>(begin()); }
    std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
    std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& at(size_t i) { return const_cast<T&>(static_cast<const SpvVector*>(this)->at(i)); }
    const T& at(size_t i) const
    {
        if (i >= size())
            throw std::out_of_range("SpvVector::at");
        return data()[i];
    }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size() - 1]; }
    const T& back() const { return data()[size() - 1]; }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    // The new element is made before the old ones move, so that it may be made from one of them.
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        const size_t n = size();
        if (n < capacity()) {
            T* made = new (block->items() + n) T(std::forward<Args>(args)...);
            block->size = n + 1;
            return *made;
        }
        Block* grown = allocate(std::max(n * 2, std::max<size_t>(16 / sizeof(T), 1)));
        T* made;
        try {
            made = new (grown->items() + n) T(std::forward<Args>(args)...);
        } catch (...) {
            ::operator delete(grown);
            throw;
        }
        moveInto(grown);
        block->size = n + 1;
        return *made;
    }
    void pop_back()
    {
        back().~T();
        --block->size;
    }
    iterator insert(const_iterator pos, const T& value)
    {
        const size_t at = offset(pos);
        emplace_back(value);
        return rotateInto(at, 1);
    }
    iterator insert(const_iterator pos, T&& value)
    {
        const size_t at = offset(pos);
        emplace_back(std::move(value));
        return rotateInto(at, 1);
    }
    iterator insert(const_iterator pos, size_t n, const T& value)
    {
        const size_t at = offset(pos);
        const T copy(value); // the value may lie in this list
        reserve(size() + n);
        for (size_t i = 0; i < n; ++i)
            emplace_back(copy);
        return rotateInto(at, n);
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator pos, It first, It last)
    {
        const size_t at = offset(pos);
        std::vector<T> copy(first, last); // copied out first: the source may lie in this list
        append(std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
        return rotateInto(at, copy.size());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        const size_t at = offset(first);
        if (first != last) {
            T* to = std::move(begin() + offset(last), end(), begin() + at);
            shrinkTo(size_t(to - begin()));
        }
        return begin() + at;
    }
    void resize(size_t n)
    {
        if (n <= size())
            return shrinkTo(n);
        reserve(n);
        while (size() < n)
            emplace_back();
    }
    void resize(size_t n, const T& value)
    {
        if (n <= size())
            return shrinkTo(n);
        insert(end(), n - size(), value);
    }
    void reserve(size_t n)
    {
        if (n > capacity())
            moveInto(allocate(n));
    }
    void clear() { release(); }
    void assign(size_t n, const T& value)
    {
        SpvVector list;
        list.insert(list.end(), n, value);
        swap(list);
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last)
    {
        SpvVector list; // made apart: the source may lie in this list
        list.append(first, last);
        swap(list);
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    void swap(SpvVector& other) noexcept { std::swap(block, other.block); }

    friend bool operator==(const SpvVector& a, const SpvVector& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SpvVector& a, const std::vector<T>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const std::vector<T>& a, const SpvVector& b) { return b == a; }
    friend bool operator!=(const SpvVector& a, const SpvVector& b) { return !(a == b); }
    friend bool operator!=(const SpvVector& a, const std::vector<T>& b) { return !(a == b); }
    friend bool operator!=(const std::vector<T>& a, const SpvVector& b) { return !(b == a); }

private:
    // One allocation: the counts, then room for capacity elements, the first size of them made.
    struct Block {
        size_t size;
        size_t capacity;
        static constexpr size_t kItemsOffset = (sizeof(size_t) * 2 + alignof(T) - 1) / alignof(T) * alignof(T);
        T* items() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kItemsOffset); }
    };

    static Block* allocate(size_t capacity)
    {
        if (capacity > (size_t(-1) - Block::kItemsOffset) / sizeof(T))
            throw std::length_error("SpvVector");
        Block* b = static_cast<Block*>(::operator new(Block::kItemsOffset + capacity * sizeof(T)));
        b->size = 0;
        b->capacity = capacity;
        return b;
    }
    // Moves the elements into a larger block, which then becomes the list's.
    void moveInto(Block* grown) noexcept
    {
        if (block) {
            T* from = block->items();
            std::uninitialized_move(from, from + block->size, grown->items());
            grown->size = block->size;
            release();
        }
        block = grown;
    }
    template <typename It>
    void append(It first, It last)
    {
        if constexpr (std::is_base_of<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>::value)
            reserve(size() + size_t(std::distance(first, last)));
        for (; first != last; ++first)
            emplace_back(*first);
    }
    // Moves the last n elements to index at, after which the ones that were there follow.
    iterator rotateInto(size_t at, size_t n)
    {
        std::rotate(begin() + at, end() - n, end());
        return begin() + at;
    }
    void shrinkTo(size_t n)
    {
        if (!block)
            return;
        std::destroy(block->items() + n, block->items() + block->size);
        block->size = n;
    }
    void release() noexcept
    {
        if (block) {
            std::destroy(block->items(), block->items() + block->size);
            ::operator delete(block);
            block = nullptr;
        }
    }
    size_t offset(const_iterator pos) const { return size_t(pos - begin()); }

    Block* block = nullptr; // null while empty or cleared
};

// SpvInlineWords: a short list of 32-bit words, such as a decoration's operands. Up to
// kInPlace words are held in the list itself, so that the usual one-word list allocates
// nothing; a longer one keeps its words on the heap. Reads like a const std::vector<uint32_t>,
// compares with and converts to one, and is made from one or from a range of words.
class SpvInlineWords {
public:
    using value_type = uint32_t;
    using const_iterator = const uint32_t*;

    SpvInlineWords() = default;
    SpvInlineWords(const uint32_t* first, const uint32_t* last) { assign(first, size_t(last - first)); }
    SpvInlineWords(std::initializer_list<uint32_t> words) { assign(words.begin(), words.size()); }
    SpvInlineWords(const std::vector<uint32_t>& words) { assign(words.data(), words.size()); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const uint32_t* data() const { return count <= kInPlace ? inPlace : more.data(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + count; }
    const uint32_t& operator[](size_t i) const { return data()[i]; }
    operator std::vector<uint32_t>() const { return std::vector<uint32_t>(begin(), end()); }

    friend bool operator==(const SpvInlineWords& a, const SpvInlineWords& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SpvInlineWords& a, const std::vector<uint32_t>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const std::vector<uint32_t>& a, const SpvInlineWords& b) { return b == a; }
    friend bool operator!=(const SpvInlineWords& a, const SpvInlineWords& b) { return !(a == b); }
    friend bool operator!=(const SpvInlineWords& a, const std::vector<uint32_t>& b) { return !(a == b); }
    friend bool operator!=(const std::vector<uint32_t>& a, const SpvInlineWords& b) { return !(b == a); }

private:
    static constexpr size_t kInPlace = 2;
    void assign(const uint32_t* words, size_t n)
    {
        if (n <= kInPlace)
            std::copy(words, words + n, inPlace);
        else
            more.assign(words, words + n);
        count = n;
    }

    size_t count = 0;
    uint32_t inPlace[kInPlace] = {};
    std::vector<uint32_t> more; // the words of a list longer than kInPlace
};

template <typename K, typename V>
class SpvMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = size_t;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    SpvMap() = default;
    SpvMap(std::initializer_list<value_type> entries)
    {
        for (const value_type& e : entries)
            (*this)[e.first] = e.second;
    }

    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    iterator lower_bound(const K& key)
    {
        return const_cast<iterator>(static_cast<const SpvMap*>(this)->lower_bound(key));
    }
    const_iterator lower_bound(const K& key) const
    {
        return std::lower_bound(begin(), end(), key, [](const value_type& e, const K& k) { return e.first < k; });
    }
    iterator find(const K& key)
    {
        iterator it = lower_bound(key);
        return it != end() && !(key < it->first) ? it : end();
    }
    const_iterator find(const K& key) const
    {
        const_iterator it = lower_bound(key);
        return it != end() && !(key < it->first) ? it : end();
    }
    size_t count(const K& key) const { return find(key) != end() ? 1 : 0; }
    V& at(const K& key) { return const_cast<V&>(static_cast<const SpvMap*>(this)->at(key)); }
    const V& at(const K& key) const
    {
        const_iterator it = find(key);
        if (it == end())
            throw std::out_of_range("SpvMap::at");
        return it->second;
    }
    V& operator[](const K& key) { return emplace(key, V()).first->second; }
    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
    template <typename KK, typename VV>
    std::pair<iterator, bool> emplace(KK&& key, VV&& value)
    {
        iterator it = lower_bound(key);
        if (it != end() && !(key < it->first))
            return {it, false};
        if (entries.capacity() == 0) { // a map that gets one entry mostly gets a few more
            entries.reserve(kFirstRoom);
            it = entries.begin();
        }
        it = entries.insert(it, value_type(std::forward<KK>(key), std::forward<VV>(value)));
        return {it, true};
    }
    size_t erase(const K& key)
    {
        iterator it = find(key);
        if (it == end())
            return 0;
        entries.erase(it);
        return 1;
    }
    iterator erase(const_iterator pos) { return entries.erase(pos); }
    void clear() { entries.clear(); }

    friend bool operator==(const SpvMap& a, const SpvMap& b) { return a.entries == b.entries; }
    friend bool operator!=(const SpvMap& a, const SpvMap& b) { return !(a == b); }

private:
    static constexpr size_t kFirstRoom = 4;
    SpvVector<value_type> entries; // sorted by key, one entry per key
};

#endif
