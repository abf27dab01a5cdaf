// 2D first-arrival traveltimes from a point source by the expanding band:
// straight-ray times in a 5 x 5 box, the ring of the box as the first band,
// then pass after pass the band is sorted by time and every entry within one
// band step (h times the smallest slowness) of the earliest is expanded: its
// neighbours without time are computed by the stencil case that the pattern
// of its known neighbours selects, and join the next band.  The four grid
// corners are filled at the end.
//
// Grids (nz, nx), depth first, one step h = dx on both axes; node (iz, ix) at
// ((iz-1) h, (ix-1) h).  All arithmetic in 32-bit floats.
//
// The band machinery (band_work, eband, trat1..trat14, arr1) also serves the
// plane-wave band solver (module_pweikfd2d_fir) on its own working grids.
// Assumptions of eband and the cases: the entry is an interior node of the
// working grid; the grids hold nz x nx nodes with leading dimension nz.
#pragma once

#include <cstdint>
#include <vector>

#include "kstr_base.hpp"

namespace module_eikfd2d_fir {

using kstr::i4;
using kstr::i8;
using kstr::r4;

// Working state of one band solve: the grids, the step, the known test and
// the band lists (1-based, element 0 unused; they grow as needed).
struct band_work {
    i4 nz = 0, nx = 0;
    r4 h = 0.0f, hh = 0.0f, dt = 0.0f;
    r4* t = nullptr;
    const r4* s = nullptr;
    // When set, the known flag of every node (1 = has a time); otherwise a
    // node is known when its time is not 0.
    std::vector<unsigned char>* known = nullptr;
    std::vector<i4> cur_x, cur_z, new_x, new_z;
    std::vector<r4> keys;  // sort keys of the current band
    // Scratch of arr1, kept from pass to pass.
    std::vector<std::uint32_t> ukey;
    std::vector<i4> ord, ord2, groups, pos, chain_next, radix_count, bx, bz;
    std::vector<r4> bkey;
    // Rows and columns of the source box (empty when there is none).
    i4 box_z1 = 1, box_z2 = 0, box_x1 = 1, box_x2 = 0;
    // When set, the border rows and columns are padding outside the model:
    // their times do not bound a cell stencil.
    bool border_is_pad = false;

    i8 at(i4 iz, i4 ix) const { return static_cast<i8>(iz - 1) + static_cast<i8>(ix - 1) * nz; }
    bool has_time(i4 iz, i4 ix) const {
        return known ? (*known)[static_cast<std::size_t>(at(iz, ix))] != 0 : t[at(iz, ix)] != 0.0f;
    }
    // Stores a computed time and marks the node known.
    void put(i4 iz, i4 ix, r4 v) {
        t[at(iz, ix)] = v;
        if (known) (*known)[static_cast<std::size_t>(at(iz, ix))] = 1;
    }
    // Appends a node to the new band when it is interior.
    void append(i4 iz, i4 ix) {
        if (iz >= 2 && iz <= nz - 1 && ix >= 2 && ix <= nx - 1) {
            new_x.push_back(ix);
            new_z.push_back(iz);
        }
    }
};

// Sorts the current band (entries 1..n of cur_x, cur_z) by increasing time of
// their nodes: Shell's method with halving increments; equal times never swap.
void arr1(band_work& w, i4 n);
// Expands entry k of the current band: dispatch code 8D + 4U + 2R + L (known
// neighbours) selects case trat(15 - code).
void eband(band_work& w, i4 k);
// The fourteen cases on node (iz, ix).
void trat1(band_work& w, i4 ix, i4 iz);
void trat2(band_work& w, i4 ix, i4 iz);
void trat3(band_work& w, i4 ix, i4 iz);
void trat4(band_work& w, i4 ix, i4 iz);
void trat5(band_work& w, i4 ix, i4 iz);
void trat6(band_work& w, i4 ix, i4 iz);
void trat7(band_work& w, i4 ix, i4 iz);
void trat8(band_work& w, i4 ix, i4 iz);
void trat9(band_work& w, i4 ix, i4 iz);
void trat10(band_work& w, i4 ix, i4 iz);
void trat11(band_work& w, i4 ix, i4 iz);
void trat12(band_work& w, i4 ix, i4 iz);
void trat13(band_work& w, i4 ix, i4 iz);
void trat14(band_work& w, i4 ix, i4 iz);
// The pass loop on the band left in new_x, new_z: until the band is empty.
void band_passes(band_work& w);

// Traveltimes t(1..nz, 1..nx) from the source at (zs, xs); dz is kept and not
// used, dx is the step on both axes.  Refuses a source whose node lies outside
// the grid, dx <= 0 and grids under 2 x 2.
void eikfd2d_fir(kstr::View<const r4, 2> s, kstr::View<r4, 2> t, r4 zs, r4 xs, i4 nz, i4 nx, r4 dz, r4 dx);

// The box and the first band, and the corner fill, on the state of a call.
// A corner inside the source box keeps its straight-ray time (the corner
// formula would give a source in a corner the time 2 sqrt(2) h s).
void around_source_fir(band_work& w, r4 xs, r4 zs);
void coners(band_work& w);

}  // namespace module_eikfd2d_fir
