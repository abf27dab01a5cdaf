// The one fast march of the settles, 2D and 3D: the reached nodes not yet
// accepted wait in eik_heap's heap, keyed by their upwind update rounded to
// single precision, and leave it in increasing (key, node index) order.  The
// top node is accepted (the policy gives it its time), its neighbours are
// relaxed from it by the policy's updates into a small buffer, the top leaves
// the heap, and then the lowered keys enter it (they may fall below the
// top's own key, so not before it has left).  The dimension, the node
// records and the updates are the policy's:
//   kMostLowered         the most neighbours one acceptance can lower;
//   ahead(heap)          read hints for what the next top will read, before
//                        the top is accepted (most policies do nothing; one
//                        that hints keeps a record of it, as a call with no
//                        effect but hints may be dropped whole);
//   accept(k, key)       gives top node k its time (key: its heap key) and
//                        marks it accepted;
//   relax(k, lowered)    writes the heap items (eik_heap::item(key, q)) of
//                        the neighbours q of k whose keys k's time lowers
//                        (or may lower: a key no earlier leaves q in place)
//                        to lowered, and returns their count.
#pragma once

#include <cstdint>

#include "eik_heap.hpp"

namespace eik_march {

using idx = std::uint32_t;

// Marches from the nodes already in heap until it is empty.
template <class Policy, class Places>
void run(eik_heap::Heap<Places>& heap, Policy& p) {
    eik_heap::Item lowered[Policy::kMostLowered];
    while (heap.n > 0) {
        const eik_heap::Item top = heap.a[0];
        p.ahead(heap);
        p.accept(eik_heap::node(top), eik_heap::time(top));
        const int n = p.relax(eik_heap::node(top), lowered);
        heap.pop();
        for (int i = 0; i < n; ++i) heap.set(lowered[i]);
    }
}

}  // namespace eik_march
