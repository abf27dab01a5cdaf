/*
 * Keeps one padded slowness per thread and refills it in place, so a reference returned earlier
 * shows the new medium after a call with another slowness.
 */
#include "eik_medium2d.hpp"

#include <algorithm>

#include "eik_settle2d.hpp"

namespace eik_medium2d {

namespace {

thread_local Medium mine;
thread_local std::uint64_t builds = 0;

}  // namespace

const Medium& medium(kstr::View<const r4, 2> s, i4 nz, i4 nx) {
    Medium& m = mine;
    // Build number and sizes are tested before the copy is read: it is empty until the first
    // build.
    if (m.id != 0 && m.nz == nz && m.nx == nx && eik_settle2d::same_slowness(s, nz, nx, m.s.data() + m.at(1, 1), m.w))
        return m;
    m.nz = nz;
    m.nx = nx;
    m.w = static_cast<std::size_t>(nz) + 2 * kPad;
    m.s.assign(m.w * (static_cast<std::size_t>(nx) + 2 * kPad), 0.0f);
    for (i4 ix = 1; ix <= nx; ++ix) {
        r4* c = m.s.data() + m.at(1, ix);
        const r4* sc = &s(1, ix);
        if (s.s[0] == 1) std::copy(sc, sc + nz, c);
        else
            for (i4 iz = 0; iz < nz; ++iz) c[iz] = sc[static_cast<kstr::i8>(iz) * s.s[0]];
    }
    // Counts from 1, as 0 means not built.
    m.id = ++builds;
    return m;
}

}  // namespace eik_medium2d
