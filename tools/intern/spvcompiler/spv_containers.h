// SpvVector and SpvMap: the containers of the id records.
//
// The descriptors of the id records hold many containers that mostly stay empty (a type's
// member names, a function's blocks, an id's decorations). These containers cost one pointer
// while empty and allocate on the first element, which keeps records and descriptors small.
//
// SpvVector<T> reads and changes like std::vector<T> (pointer iterators; insertion may move
// the elements, as a vector's does), compares with and converts to std::vector<T>, and is
// made from one. SpvMap<K, V> reads and changes like std::map<K, V> (ordered by key; entries
// are pairs with .first and .second), but keeps its entries in one sorted array: inserting or
// erasing moves later entries, so iterators are not kept across changes.
//
// May call: the C++ standard library.
#ifndef SPVCOMPILER_SPV_CONTAINERS_H
#define SPVCOMPILER_SPV_CONTAINERS_H

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

template <typename T>
class SpvVector {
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
    SpvVector(const std::vector<T>& items) { *this = items; }
    SpvVector(std::vector<T>&& items) { *this = std::move(items); }
    explicit SpvVector(size_t n, const T& value = T()) { assign(n, value); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    SpvVector(It first, It last)
    {
        assign(first, last);
    }
    SpvVector(const SpvVector& other) : v(other.v ? new std::vector<T>(*other.v) : nullptr) {}
    SpvVector(SpvVector&&) noexcept = default;
    ~SpvVector() = default;

    SpvVector& operator=(const SpvVector& other)
    {
        if (this != &other)
            v.reset(other.v && !other.v->empty() ? new std::vector<T>(*other.v) : nullptr);
        return *this;
    }
    SpvVector& operator=(SpvVector&&) noexcept = default;
    SpvVector& operator=(const std::vector<T>& items)
    {
        v.reset(items.empty() ? nullptr : new std::vector<T>(items));
        return *this;
    }
    SpvVector& operator=(std::vector<T>&& items)
    {
        v.reset(items.empty() ? nullptr : new std::vector<T>(std::move(items)));
        return *this;
    }
    SpvVector& operator=(std::initializer_list<T> items)
    {
        assign(items.begin(), items.end());
        return *this;
    }

    operator std::vector<T>() const { return v ? *v : std::vector<T>(); }

    size_t size() const { return v ? v->size() : 0; }
    bool empty() const { return !v || v->empty(); }
    size_t capacity() const { return v ? v->capacity() : 0; }
    T* data() { return v ? v->data() : nullptr; }
    const T* data() const { return v ? v->data() : nullptr; }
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
    T& operator[](size_t i) { return (*v)[i]; }
    const T& operator[](size_t i) const { return (*v)[i]; }
    T& at(size_t i) { return items().at(i); }
    const T& at(size_t i) const
    {
        if (!v)
            throw std::out_of_range("SpvVector::at");
        return v->at(i);
    }
    T& front() { return v->front(); }
    const T& front() const { return v->front(); }
    T& back() { return v->back(); }
    const T& back() const { return v->back(); }

    void push_back(const T& value) { items().push_back(value); }
    void push_back(T&& value) { items().push_back(std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        return items().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() { v->pop_back(); }
    iterator insert(const_iterator pos, const T& value)
    {
        size_t at = offset(pos);
        std::vector<T>& list = items();
        list.insert(list.begin() + at, value);
        return begin() + at;
    }
    iterator insert(const_iterator pos, T&& value)
    {
        size_t at = offset(pos);
        std::vector<T>& list = items();
        list.insert(list.begin() + at, std::move(value));
        return begin() + at;
    }
    iterator insert(const_iterator pos, size_t n, const T& value)
    {
        size_t at = offset(pos);
        std::vector<T>& list = items();
        list.insert(list.begin() + at, n, value);
        return begin() + at;
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator pos, It first, It last)
    {
        size_t at = offset(pos);
        std::vector<T> copy(first, last); // copied out first: the source may lie in this vector
        std::vector<T>& list = items();
        list.insert(list.begin() + at, std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end()));
        return begin() + at;
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        size_t at = offset(first);
        if (first != last)
            v->erase(v->begin() + at, v->begin() + (last - begin()));
        return begin() + at;
    }
    void resize(size_t n)
    {
        if (n || v)
            items().resize(n);
    }
    void resize(size_t n, const T& value)
    {
        if (n || v)
            items().resize(n, value);
    }
    void reserve(size_t n)
    {
        if (n)
            items().reserve(n);
    }
    void clear() { v.reset(); }
    void assign(size_t n, const T& value)
    {
        clear();
        if (n)
            items().assign(n, value);
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last)
    {
        std::vector<T> copy(first, last);
        *this = std::move(copy);
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    void swap(SpvVector& other) noexcept { v.swap(other.v); }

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
    std::vector<T>& items()
    {
        if (!v)
            v.reset(new std::vector<T>());
        return *v;
    }
    size_t offset(const_iterator pos) const { return size_t(pos - begin()); }

    std::unique_ptr<std::vector<T>> v; // null while empty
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
    SpvVector<value_type> entries; // sorted by key, one entry per key
};

#endif
