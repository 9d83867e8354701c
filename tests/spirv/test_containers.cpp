// The containers of the id records (SpvVector, SpvMap, SpvInlineWords) and of instruction
// operands (SpvWords): they behave as the standard containers they stand for, and cost what
// they claim to.
#include "spv_containers.h"
#include "spv_words.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Words = std::vector<uint32_t>;

TEST(SpvVector, BehavesAsAVectorAndCostsAPointerWhileEmpty)
{
    static_assert(sizeof(SpvVector<std::string>) == sizeof(void*), "an empty list costs one pointer");
    SpvVector<uint32_t> v;
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.begin(), v.end());
    v.insert(v.end(), 5);
    v.push_back(7);
    const Words middle = {1, 2, 3};
    v.insert(v.begin() + 1, middle.begin(), middle.end());
    EXPECT_EQ(v, (Words{5, 1, 2, 3, 7}));
    // Inserting the list's own elements copies them first.
    v.insert(v.begin(), v.begin() + 3, v.end());
    EXPECT_EQ(v, (Words{3, 7, 5, 1, 2, 3, 7}));
    EXPECT_EQ(*v.erase(v.begin() + 1, v.begin() + 3), 1u);
    EXPECT_EQ(v, (Words{3, 1, 2, 3, 7}));
    v.resize(7, 9);
    EXPECT_EQ(Words(v), (Words{3, 1, 2, 3, 7, 9, 9}));
    SpvVector<uint32_t> copy = v;
    copy[0] = 100;
    EXPECT_EQ(v[0], 3u); // copies are deep
    EXPECT_NE(copy, v);
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_THROW(v.at(0), std::out_of_range);

    SpvVector<std::string> names = std::vector<std::string>{"a", "b"};
    names.emplace_back("c");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// Lists of owning elements: growth moves them, shifts keep them whole, a list assigned to
// itself keeps its elements, and a list moved from is empty and usable again.
TEST(SpvVector, KeepsOwningElementsThroughGrowthShiftsAndMoves)
{
    using Names = std::vector<std::string>;
    const std::string longName(40, 'x'); // past the short-string buffer: owns a block
    SpvVector<std::string> names;
    Names ref;
    for (int i = 0; i < 9; ++i) {
        names.push_back(longName + std::to_string(i));
        ref.push_back(longName + std::to_string(i));
    }
    names.push_back(names[0]); // an element copied into the list that grows under it
    ref.push_back(ref[0]);
    names.insert(names.begin() + 2, names[8]);
    ref.insert(ref.begin() + 2, ref[8]);
    names.insert(names.begin() + 1, 2, names.back());
    ref.insert(ref.begin() + 1, 2, ref.back());
    EXPECT_EQ(names, ref);
    names.erase(names.begin(), names.begin() + 4);
    ref.erase(ref.begin(), ref.begin() + 4);
    names.resize(3);
    ref.resize(3);
    EXPECT_EQ(names, ref);

    const SpvVector<std::string>& same = names;
    names = same;
    EXPECT_EQ(names, ref);
    names.assign(names.begin() + 1, names.end()); // assigned from its own elements
    ref.assign(ref.begin() + 1, ref.end());
    EXPECT_EQ(names, ref);

    SpvVector<std::string> moved = std::move(names);
    EXPECT_EQ(moved, ref);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(names.capacity(), 0u);
    names.push_back("again");
    EXPECT_EQ(names, (Names{"again"}));
    moved = std::move(names);
    EXPECT_EQ(moved, (Names{"again"}));
    EXPECT_TRUE(names.empty());
}

TEST(SpvMap, BehavesAsAMapKeptInKeyOrder)
{
    static_assert(sizeof(SpvMap<int, Words>) == sizeof(void*), "an empty map costs one pointer");
    SpvMap<int, Words> m;
    std::map<int, Words> ref;
    const int keys[] = {30, 10, 20, 10, 40, 0};
    for (int k : keys) {
        m[k].push_back(uint32_t(k));
        ref[k].push_back(uint32_t(k));
    }
    ASSERT_EQ(m.size(), ref.size());
    auto r = ref.begin();
    for (const auto& entry : m) {
        EXPECT_EQ(entry.first, r->first);
        EXPECT_EQ(entry.second, r->second);
        ++r;
    }
    EXPECT_EQ(m.count(20), 1u);
    EXPECT_EQ(m.find(25), m.end());
    EXPECT_FALSE(m.emplace(20, Words{1}).second); // a second entry for a key is refused
    EXPECT_EQ(m.at(10), (Words{10, 10}));
    EXPECT_THROW(m.at(5), std::out_of_range);
    EXPECT_EQ(m.erase(20), 1u);
    EXPECT_EQ(m.erase(20), 0u);
    EXPECT_EQ(m.begin()->first, 0);
    SpvMap<int, Words> copy = m;
    EXPECT_EQ(copy, m);
    copy[99];
    EXPECT_NE(copy, m);
}

TEST(SpvInlineWords, ShortListsStayInPlaceThroughCopiesMovesAndMapGrowth)
{
    const struct {
        Words words;
        bool inPlace;
    } cases[] = {
        {{}, true}, {{7}, true}, {{7, 8}, true}, {{7, 8, 9}, false}, {{1, 2, 3, 4, 5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.size());
        const SpvInlineWords w(c.words);
        EXPECT_EQ(w, c.words);
        EXPECT_EQ(w.size(), c.words.size());
        const char* self = reinterpret_cast<const char*>(&w);
        const char* at = reinterpret_cast<const char*>(w.data());
        EXPECT_EQ(!c.words.empty() && at >= self && at < self + sizeof(w), c.inPlace && !c.words.empty());
        SpvInlineWords copy = w;
        EXPECT_EQ(copy, w);
        SpvInlineWords moved = std::move(copy);
        EXPECT_EQ(moved, c.words);
        EXPECT_EQ(Words(moved), c.words);
        if (!c.words.empty()) {
            EXPECT_NE(moved, SpvInlineWords(c.words.data(), c.words.data() + c.words.size() - 1));
        }
    }
    // Entries move as the map grows; each keeps its own words.
    SpvMap<int, SpvInlineWords> m;
    for (int k = 9; k >= 0; --k)
        m[k] = k % 3 ? SpvInlineWords{uint32_t(k)} : SpvInlineWords{uint32_t(k), 1, 2};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(m.at(k), k % 3 ? (Words{uint32_t(k)}) : (Words{uint32_t(k), 1, 2})) << k;
}

TEST(SpvWords, BorrowedWordsMoveOutWhenTheyGrow)
{
    uint32_t arena[3] = {1, 2, 3};
    SpvWords w = SpvWords::borrow(arena, 3);
    EXPECT_TRUE(w.borrowed());
    EXPECT_EQ(w.data(), arena);
    w.erase(w.begin()); // the slice is the list's alone: changes within it stay in place
    w.push_back(4);
    EXPECT_EQ(w, (Words{2, 3, 4}));
    EXPECT_EQ(w.data(), arena);
    w.push_back(5); // growing past it moves to storage of its own; the slice is left as it was
    EXPECT_FALSE(w.borrowed());
    EXPECT_NE(w.data(), arena);
    EXPECT_EQ(w, (Words{2, 3, 4, 5}));
    EXPECT_EQ(arena[2], 4u);

    SpvWords again = SpvWords::borrow(arena, 2);
    SpvWords copy = again; // a copy never depends on the arena it came from
    EXPECT_FALSE(copy.borrowed());
    arena[0] = 50;
    EXPECT_EQ(copy, (Words{2, 3}));
    SpvWords moved = std::move(again); // a move keeps the borrowed slice
    EXPECT_TRUE(moved.borrowed());
    EXPECT_EQ(moved[0], 50u);

    SpvWords text;
    text.resize(2, 0);
    text[1] |= 0x41;
    text.insert(text.begin(), 9);
    EXPECT_EQ(Words(text), (Words{9, 0, 0x41}));
}

} // namespace
