// The marches' reached nodes not yet accepted, earliest (time, index) on
// top: a 4-ary heap with each node's place in it (a plain array, or where a
// march keeps them), so that a node lowered again moves up in place.  An item is one 64-bit integer, the time rounded
// to single precision as an unsigned of the same order (a nonnegative
// float's bits order as integers; a negative one's are flipped; -0 is taken
// as +0) above the node's index: (time, index) compares as one integer, the
// items are distinct, and the pops come in one order whatever the heap's
// shape.  The slots past the items hold an item above all, so that a last
// group of children needs no test.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace eik_heap {

using Item = std::uint64_t;
constexpr std::uint32_t kNone = ~std::uint32_t(0);  // the place of a node not pushed
constexpr Item kPast = ~Item(0);                    // the slots past the items

// The item of node k at time t, and the time it holds (t rounded to single
// precision, -0 as +0).
inline Item item(float t, std::uint32_t k) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(t + 0.0f);
    return (static_cast<Item>(u ^ ((0u - (u >> 31)) | 0x80000000u)) << 32) | k;
}
inline std::uint32_t node(Item it) { return static_cast<std::uint32_t>(it); }
inline float time(Item it) {
    const std::uint32_t u = static_cast<std::uint32_t>(it >> 32);
    return std::bit_cast<float>(u & 0x80000000u ? u ^ 0x80000000u : ~u);
}

// Where the heap keeps each node's place: get(k), kNone until pushed, and
// put(k, i).  Most often a plain array of them.
struct PlaceArray {
    std::uint32_t* at;
    std::uint32_t get(std::uint32_t k) const { return at[k]; }
    void put(std::uint32_t k, std::uint32_t i) { at[k] = i; }
};

// The heap: items a (n items then kPast, in at least n + 4 slots) and each
// node's place in it.
template <class Places = PlaceArray>
struct Heap {
    Item* a;
    Places at;
    std::size_t n = 0;
    void place(std::size_t i, Item it) {
        a[i] = it;
        at.put(node(it), static_cast<std::uint32_t>(i));
    }
    // Item it moves up from the hole at i.
    void up(std::size_t i, Item it) {
        while (i > 0) {
            const std::size_t p = (i - 1) / 4;
            const Item ap = a[p];
            if (!(it < ap)) break;
            place(i, ap);
            i = p;
        }
        place(i, it);
    }
    // Item it, if its node is not in the heap or there later.
    void set(Item it) {
        const std::uint32_t p = at.get(node(it));
        if (p == kNone) up(n++, it);
        else if (it < a[p]) up(p, it);
    }
    // The top item leaves (its node's place is left as it was: an accepted
    // node is not set again) and the last one fills the hole.
    void pop() {
        const std::size_t e = --n;
        const Item last = a[e];
        a[e] = kPast;
        if (e == 0) return;
        // The hole runs down the earliest children to a leaf, where the last
        // item, most often among the latest, comes back up (fewer compares
        // than sifting it down).
        std::size_t i = 0;
        for (std::size_t c = 1; c < e; c = 4 * i + 1) {
            const Item k0 = a[c], k1 = a[c + 1], k2 = a[c + 2], k3 = a[c + 3];
            const std::size_t c1 = c + (k1 < k0), c2 = c + 2 + (k3 < k2);
            // Which pair wins is a coin toss: picked by a mask, not a branch.
            const std::size_t mask = std::size_t(0) - static_cast<std::size_t>(std::min(k2, k3) < std::min(k0, k1));
            const std::size_t m = c1 ^ ((c1 ^ c2) & mask);
            place(i, a[m]);
            i = m;
        }
        up(i, last);
    }
};

}  // namespace eik_heap
