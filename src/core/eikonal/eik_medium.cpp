#include "eik_medium.hpp"

#include <algorithm>
#include <cstring>

#include "module_eikfd2d_dir.hpp"

namespace eik_medium {

using kstr::i8;
using kstr::View;

namespace {

thread_local Medium2 mine2;
thread_local Medium3 mine3;
thread_local std::uint64_t builds = 0;  // shared by both: every build its own number

// Copies column s(1..nz) at stride st into c.
void copy_column(const r4* s, i8 st, i4 nz, r4* c) {
    if (st == 1) std::copy(s, s + nz, c);
    else
        for (i4 iz = 0; iz < nz; ++iz) c[iz] = s[static_cast<i8>(iz) * st];
}

// The contrast bits of the nz nodes of the column from c (padded slowness
// s, bits cut) along the axes of strides str[1..D-1] besides depth, where
// inside[a][side] tells whether the column's neighbours one and two steps
// away along axis a on that side lie in the grid (bit 0: one step, bit 1:
// two steps).
template <int D>
void column_bits(const r4* s, std::uint16_t* cut, std::size_t c, i4 nz, const std::ptrdiff_t* str,
                 const unsigned (*inside)[2]) {
    using module_eikfd2d_dir::contrasted;
    const r4* a = s + c;
    std::uint16_t* b = cut + c;
    for (i4 iz = 0; iz < nz; ++iz) b[iz] = 0;
    // Depth: by the node's place in the column.
    for (int step = 1; step <= 2; ++step) {
        const unsigned sh = static_cast<unsigned>(step - 1);
        for (i4 iz = step; iz < nz; ++iz) b[iz] |= static_cast<std::uint16_t>(contrasted(a[iz], a[iz - step]) << sh);
        for (i4 iz = 0; iz + step < nz; ++iz)
            b[iz] |= static_cast<std::uint16_t>(contrasted(a[iz], a[iz + step]) << (2 + sh));
    }
    for (int ax = 1; ax < D; ++ax)
        for (int side = 0; side < 2; ++side)
            for (int step = 1; step <= 2; ++step) {
                if (!((inside[ax][side] >> (step - 1)) & 1u)) continue;
                const std::ptrdiff_t o = (side ? step : -step) * str[ax];
                const unsigned sh = static_cast<unsigned>(2 * (2 * ax + side) + step - 1);
                for (i4 iz = 0; iz < nz; ++iz) b[iz] |= static_cast<std::uint16_t>(contrasted(a[iz], a[iz + o]) << sh);
            }
}

// Which of the neighbours one and two steps from coordinate i (0-based) of
// n lie in the grid, per side.
inline void inside_of(i4 i, i4 n, unsigned* in) {
    in[0] = static_cast<unsigned>(i >= 1) | static_cast<unsigned>(i >= 2) << 1;
    in[1] = static_cast<unsigned>(i + 1 < n) | static_cast<unsigned>(i + 2 < n) << 1;
}

// Whether slowness s(1..nz, 1..nx) holds, bit for bit, what a copy with
// column stride w holds (node (iz, ix) at copy[(iz - 1) + w (ix - 1)]).
bool same_slowness(View<const r4, 2> s, i4 nz, i4 nx, const r4* copy, std::size_t w) {
    for (i4 ix = 1; ix <= nx; ++ix) {
        const r4* c = copy + w * static_cast<std::size_t>(ix - 1);
        const r4* sc = &s(1, ix);
        if (s.s[0] == 1) {
            if (std::memcmp(sc, c, sizeof(r4) * static_cast<std::size_t>(nz)) != 0) return false;
        } else {
            for (i4 iz = 0; iz < nz; ++iz)
                if (std::memcmp(sc + static_cast<i8>(iz) * s.s[0], c + iz, sizeof(r4)) != 0) return false;
        }
    }
    return true;
}

}  // namespace

const Medium2& medium(View<const r4, 2> s, i4 nz, i4 nx) {
    Medium2& m = mine2;
    if (m.id != 0 && m.nz == nz && m.nx == nx && same_slowness(s, nz, nx, m.s.data() + m.at(1, 1), m.w)) return m;
    m.nz = nz;
    m.nx = nx;
    m.w = static_cast<std::size_t>(nz) + 2 * kPad;
    const std::size_t n = m.w * (static_cast<std::size_t>(nx) + 2 * kPad);
    m.s.assign(n, 0.0f);
    m.cut.assign(n, 0);
    for (i4 ix = 1; ix <= nx; ++ix) copy_column(&s(1, ix), s.s[0], nz, m.s.data() + m.at(1, ix));
    const std::ptrdiff_t str[2] = {1, static_cast<std::ptrdiff_t>(m.w)};
    unsigned inside[2][2] = {};
    for (i4 ix = 1; ix <= nx; ++ix) {
        inside_of(ix - 1, nx, inside[1]);
        column_bits<2>(m.s.data(), m.cut.data(), m.at(1, ix), nz, str, inside);
    }
    m.id = ++builds;
    return m;
}

const Medium3& medium(View<const r4, 3> s, i4 nz, i4 ny, i4 nx) {
    Medium3& m = mine3;
    auto same = [&] {
        if (m.id == 0 || m.nz != nz || m.ny != ny || m.nx != nx) return false;
        for (i4 ix = 1; ix <= nx; ++ix)
            if (!same_slowness(View<const r4, 2>(&s(1, 1, ix), {nz, ny}, {s.s[0], s.s[1]}), nz, ny,
                               m.s.data() + m.at(1, 1, ix), m.w))
                return false;
        return true;
    };
    if (same()) return m;
    m.nz = nz;
    m.ny = ny;
    m.nx = nx;
    m.w = static_cast<std::size_t>(nz) + 2 * kPad;
    m.slab = m.w * (static_cast<std::size_t>(ny) + 2 * kPad);
    const std::size_t n = m.slab * (static_cast<std::size_t>(nx) + 2 * kPad);
    m.s.assign(n, 0.0f);
    m.cut.assign(n, 0);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy) copy_column(&s(1, iy, ix), s.s[0], nz, m.s.data() + m.at(1, iy, ix));
    const std::ptrdiff_t str[3] = {1, static_cast<std::ptrdiff_t>(m.w), static_cast<std::ptrdiff_t>(m.slab)};
    unsigned inside[3][2] = {};
    for (i4 ix = 1; ix <= nx; ++ix) {
        inside_of(ix - 1, nx, inside[2]);
        for (i4 iy = 1; iy <= ny; ++iy) {
            inside_of(iy - 1, ny, inside[1]);
            column_bits<3>(m.s.data(), m.cut.data(), m.at(1, iy, ix), nz, str, inside);
        }
    }
    m.id = ++builds;
    return m;
}

}  // namespace eik_medium
