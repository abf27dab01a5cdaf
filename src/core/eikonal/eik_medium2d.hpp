// A 2D slowness as the settle and its march read it, built once per
// slowness on each thread: s(1..nz, 1..nx) padded by two nodes of zero on
// every side, depth fastest.  A table of calls on one model (one per source
// position) builds it once; what each stage derives from it alone (the
// march's records and contrast bits, the settle's sites, flags and bends)
// is kept for as long as its build number stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kstr_base.hpp"

namespace eik_medium2d {

using kstr::i4;
using kstr::r4;

// Padding on every side.
constexpr i4 kPad = 2;

struct Medium {
    i4 nz = 0, nx = 0;
    std::size_t w = 0;      // column stride, nz + 2 kPad
    std::vector<r4> s;      // the padded slowness, (nx + 2 kPad) columns
    std::uint64_t id = 0;   // this thread's build number, 0 before the first
    // Node (iz, ix), 1-based, in s.
    std::size_t at(i4 iz, i4 ix) const {
        return static_cast<std::size_t>(iz - 1 + kPad) + w * static_cast<std::size_t>(ix - 1 + kPad);
    }
};

// This thread's medium for slowness s(1..nz, 1..nx): built again, with a
// new build number, unless it holds s bit for bit.
const Medium& medium(kstr::View<const r4, 2> s, i4 nz, i4 nx);

}  // namespace eik_medium2d
