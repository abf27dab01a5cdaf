// The row loops of the Kirchhoff kernels (internal to src/core/kirchhoff).
//
// The nodes of one column are taken `block` rows at a time.  A pass puts each
// node's sample (0 when the node is dropped) and weight into small local
// arrays; a short scalar pass reads the correlated trace at those samples
// (migration) or adds the spikes into the trace in node order (modelling); a
// vectorised pass finishes the amplitudes.  With AVX-512 the general rule (on
// every node or under the angle tests) runs 16 lanes at a time: migration in
// one pass with the trace read by a masked gather, modelling with its samples
// and amplitudes in one pass before the scalar spike adds; the seven streams
// are prefetched.  Every node keeps its float operations and their order:
// t = ts + tg, the sample rule, w = 1 / sqrt(ds dg), amplitude ((a os) og) w,
// then the add, so the results are those of a plain node-by-node loop, bit
// for bit, with or without AVX-512.  The row loops are compiled for the
// baseline, AVX2 and AVX-512 (km_rows_kernels.hpp); sum_rows_for and
// spray_rows_for pick the copy for kstr::isa().  The column loops of the
// distance and obliquity weights and the test of a table's times are
// compiled the same way.
//
// Assumptions: the six tables, refl, image and illum share one contiguous
// layout and the nodes o .. o + n - 1 lie inside it; the trace arrays are
// shifted by one sample: cp[k] holds sample k and cp[0] = 0 (migration), r[k]
// receives sample k (modelling); the sample rule and the node test are pure
// functions of their arguments.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kstr_base.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"

namespace km_rows {

// A trace correlated with the wavelet, shifted by one sample: c[k] is sample
// k and c[0] = 0, the value a dropped node reads.
inline std::vector<kstr::r4> correlated(kstr::View<const kstr::r4, 1> trace, kstr::View<const kstr::c8, 1> spectrum,
                                        kstr::i4 nt, kstr::i4 nt_conv) {
    std::vector<kstr::r4> c(static_cast<std::size_t>(nt) + 1, 0.0f);
    module_fftw::xcorr_wavelet(trace, kstr::View<kstr::r4, 1>(c.data() + 1, {nt}), spectrum, nt, nt_conv);
    return c;
}

using kstr::i4;
using kstr::i8;
using kstr::r4;

// Nodes between a node and the one whose lines the AVX-512 loops request
// ahead of it; the sweeps that go from the last node take it negative.
inline constexpr i8 prefetch_ahead = 512;

// A leg's distance and obliquity at row j of one column, the expressions of
// the column loops: dist = sqrt((c1 - (j-1) d1)^2 + r1 + r2), raised to `to`
// below floor_d; oblq = (j-1) d / dist, 0 where dist < lim.
struct LegColumn {
    r4 c1, d1, r1, r2, floor_d, to, d, lim;
};

// The tables of the nodes; with sc (gc) given, the AVX-512 row loop makes the
// source (receiver) distances and obliquities node by node from it instead
// of reading ds and os (dg and og), which it then leaves alone.
struct Tables {
    const r4* __restrict ts;
    const r4* __restrict tg;
    const r4* __restrict ds;
    const r4* __restrict dg;
    const r4* __restrict os;
    const r4* __restrict og;
    i8 ahead = prefetch_ahead;
    const LegColumn* sc = nullptr;
    const LegColumn* gc = nullptr;
};

// The sample rules.
struct GeneralRule {
    r4 dt;
    i4 nt;
    i4 operator()(r4 t) const { return module_km2d::sample_index(t, dt, nt); }
};
struct ZeroOffsetRule {
    r4 dt;
    i4 nt;
    i4 operator()(r4 t) const { return module_km2d::sample_index_zo(t, dt, nt); }
};

// The node tests of one column, f(iz); in the AVX-512 copy lanes16(f, iz)
// gives rows iz .. iz + 15, the same operations lane by lane.
struct EveryNode {
    bool operator()(i4) const { return true; }
};

// module_km2d::angle_dip_pass at abscissa x.
struct AngleTest2d {
    r4 xs, zs, xg, zg, xm, zm, x, dz, th2, dp2;
    bool operator()(i4 iz) const {
        return module_km2d::angle_dip_pass(xs, zs, xg, zg, xm, zm, x, static_cast<r4>(iz - 1) * dz, th2, dp2);
    }
};

// The 3D angle and dip test at (x, y): horizontal squared distances hs, hg,
// hm to the source, receiver and midpoint; hs / (hs + (zs - z)^2) <= th2,
// likewise for the receiver, and hm / (hm + (zm - z)^2) < dp2.
struct AngleTest3d {
    r4 hs, hg, hm, zs, zg, zm, dz, th2, dp2;
    bool operator()(i4 iz) const {
        const r4 z = static_cast<r4>(iz - 1) * dz;
        return hs / (hs + (zs - z) * (zs - z)) <= th2 && hg / (hg + (zg - z) * (zg - z)) <= th2 &&
               hm / (hm + (zm - z) * (zm - z)) < dp2;
    }
};

// The general rule runs 16 lanes at a time with AVX-512.
template <class Index>
inline constexpr bool lanes_rule = std::is_same_v<Index, GeneralRule>;

// Rows per pass: the local arrays (1.5 KiB) stay in L1.
inline constexpr i4 block = 128;

// How a dropped node meets the image: it adds +0 (Drop::add_zero) or leaves
// the value as it is (Drop::keep); the two differ only on -0.
enum class Drop { add_zero, keep };

template <Drop D>
inline r4 add_if(r4 acc, bool ok, r4 v) {
    if constexpr (D == Drop::add_zero) return acc + (ok ? v : 0.0f);
    else return ok ? acc + v : acc;
}

}  // namespace km_rows

#define KSTR_ISA_BODY "km_rows_kernels.hpp"
#include "kstr_isa_copies.hpp"

namespace km_rows {

// The copies of the row loops for kstr::isa(), taken once per kernel call.
template <Drop D, class Index, class Pass>
auto sum_rows_for(Index, Pass) {
    return KSTR_ISA_PICK(sum_rows<D, Index, Pass>);
}
template <class Index, class Pass>
auto spray_rows_for(Index, Pass) {
    return KSTR_ISA_PICK(spray_rows<Index, Pass>);
}
// The column loops of the distance and obliquity weights.
inline auto dist_column_for() { return KSTR_ISA_PICK(dist_column); }
inline auto oblq_column_for() { return KSTR_ISA_PICK(oblq_column); }
// The test of a table's times.
template <bool Signed>
auto first_bad_for() {
    return KSTR_ISA_PICK(first_bad<Signed>);
}

}  // namespace km_rows
