// A slowness as the settles and their marches read it, built once per
// slowness on each thread (one 2D and one 3D medium): s padded by two nodes
// of zero on every side, depth fastest, with each node's contrast bits and a
// build number.  A table of calls on one model (one per source position)
// builds it once; what each stage derives from it alone (the marches'
// records, the 2D settle's sites, flags and bends, the 3D settle's edge and
// corner links) is kept for as long as its build number stands.
//
// Contrast bits, one layout in 2D and 3D: for the axis direction
// d = 2 axis + side (axis 0 depth, then x in 2D, y and x in 3D; side 0
// toward lower indices, 1 higher), bit 2 d marks an interface between the
// node and its neighbour one step away in direction d, bit 2 d + 1 the one
// two steps away (module_eikfd2d_dir::contrasted).  Only nodes of the grid
// are compared: a padding node sets no bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kstr_base.hpp"

namespace eik_medium {

using kstr::i4;
using kstr::r4;

// Padding on every side.
constexpr i4 kPad = 2;

// The contrast bits toward the nodes one and two steps away in direction d.
constexpr unsigned one(int d) { return 1u << (2 * d); }
constexpr unsigned two(int d) { return 2u << (2 * d); }

struct Medium2 {
    i4 nz = 0, nx = 0;
    std::size_t w = 0;               // column stride, nz + 2 kPad
    std::vector<r4> s;               // the padded slowness, (nx + 2 kPad) columns
    std::vector<std::uint16_t> cut;  // each node's contrast bits, as s
    std::uint64_t id = 0;            // this thread's build number, 0 before the first
    // Node (iz, ix), 1-based, in s.
    std::size_t at(i4 iz, i4 ix) const {
        return static_cast<std::size_t>(iz - 1 + kPad) + w * static_cast<std::size_t>(ix - 1 + kPad);
    }
};

struct Medium3 {
    i4 nz = 0, ny = 0, nx = 0;
    std::size_t w = 0, slab = 0;     // strides along y (nz + 2 kPad) and x
    std::vector<r4> s;               // the padded slowness
    std::vector<std::uint16_t> cut;  // each node's contrast bits, as s
    std::uint64_t id = 0;            // this thread's build number, 0 before the first
    // Node (iz, iy, ix), 1-based, in s.
    std::size_t at(i4 iz, i4 iy, i4 ix) const {
        return static_cast<std::size_t>(iz - 1 + kPad) + w * static_cast<std::size_t>(iy - 1 + kPad) +
               slab * static_cast<std::size_t>(ix - 1 + kPad);
    }
};

// This thread's medium for slowness s(1..nz, 1..nx) (s(1..nz, 1..ny,
// 1..nx)): built again, with a new build number, unless it holds s bit for
// bit.
const Medium2& medium(kstr::View<const r4, 2> s, i4 nz, i4 nx);
const Medium3& medium(kstr::View<const r4, 3> s, i4 nz, i4 ny, i4 nx);

}  // namespace eik_medium
