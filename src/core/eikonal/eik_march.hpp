// The one fast march of the settles, 2D and 3D: the reached nodes not yet
// accepted wait in eik_heap's heap, keyed by their upwind update rounded to
// single precision, and leave it in increasing (key, node index) order.  The
// top node is accepted (the policy gives it its time) and leaves the heap;
// then its neighbours are relaxed from it by the policy's updates, each
// lowered key entering the heap as it is made (a key may fall below the
// accepted node's own, so not before it has left).  The dimension, the node
// records and the updates are the policy's:
//   ahead(heap)          read hints for what the next top will read, before
//                        the top is accepted (most policies do nothing; one
//                        that hints keeps a record of it, as a call with no
//                        effect but hints may be dropped whole);
//   accept(k, key)       gives top node k its time (key: its heap key) and
//                        marks it accepted;
//   relax(k, set)        calls set(eik_heap::item(key, q)) for each neighbour
//                        q of k whose key k's time lowers (or may lower: a
//                        key no earlier leaves q in place).
#pragma once

#include <cstdint>

#include "eik_heap.hpp"

namespace eik_march {

using idx = std::uint32_t;

// Marches from the nodes already in heap until it is empty.
template <class Policy, class Places>
void run(eik_heap::Heap<Places>& heap, Policy& p) {
    auto set = [&heap](eik_heap::Item it) { heap.set(it); };
    while (heap.n > 0) {
        const eik_heap::Item top = heap.a[0];
        p.ahead(heap);
        p.accept(eik_heap::node(top), eik_heap::time(top));
        heap.pop();
        p.relax(eik_heap::node(top), set);
    }
}

}  // namespace eik_march
