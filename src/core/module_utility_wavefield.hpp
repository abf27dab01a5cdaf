// Wavefield time levels and snapshot files.
//
// A second-order-in-time field keeps three level arrays that never move and
// reaches them through three views (previous, current, new).  After each step
// the views rotate: previous <- current, current <- new, new <- old previous;
// no grid data is copied.  The members _1 .. _5 handle one to five fields in
// one call, the arguments of field 2 following those of field 1.
//
// Snapshots: one headerless float32 grid per file, column-major, named
// prefix (up to its first blank) + step + ".bin"; whole grid or without a
// frame of nb cells on every axis.
#pragma once

#include <string>
#include <string_view>

#include "kstr_base.hpp"

namespace module_utility {

using kstr::i4;
using kstr::r4;

namespace wavefield_detail {

template <int R>
void assign_fields() {}
// (array 1, view 1, array 2, view 2, array 3, view 3) per field.
template <int R, class... Rest>
void assign_fields(kstr::Array<r4, R>& a1, kstr::View<r4, R>& v1, kstr::Array<r4, R>& a2, kstr::View<r4, R>& v2,
                   kstr::Array<r4, R>& a3, kstr::View<r4, R>& v3, Rest&... rest) {
    v1 = a1.view();
    v2 = a2.view();
    v3 = a3.view();
    assign_fields<R>(rest...);
}

template <int R>
void refresh_fields() {}
// (view 1, view 2, view 3) <- (view 2, view 3, view 1) per field.
template <int R, class... Rest>
void refresh_fields(kstr::View<r4, R>& v1, kstr::View<r4, R>& v2, kstr::View<r4, R>& v3, Rest&... rest) {
    const kstr::View<r4, R> kept = v1;
    v1 = v2;
    v2 = v3;
    v3 = kept;
    refresh_fields<R>(rest...);
}

}  // namespace wavefield_detail

#define KSTR_WF_FAMILY(dim, rank, fields)                                                      \
    template <class... A>                                                                      \
        requires(sizeof...(A) == 6 * (fields))                                                 \
    inline void wf##dim##_assign_##fields(A&... a) { wavefield_detail::assign_fields<rank>(a...); }      \
    template <class... A>                                                                      \
        requires(sizeof...(A) == 3 * (fields))                                                 \
    inline void wf##dim##_refresh_##fields(A&... v) { wavefield_detail::refresh_fields<rank>(v...); }

KSTR_WF_FAMILY(2d, 2, 1)
KSTR_WF_FAMILY(2d, 2, 2)
KSTR_WF_FAMILY(2d, 2, 3)
KSTR_WF_FAMILY(2d, 2, 4)
KSTR_WF_FAMILY(2d, 2, 5)
KSTR_WF_FAMILY(3d, 3, 1)
KSTR_WF_FAMILY(3d, 3, 2)
KSTR_WF_FAMILY(3d, 3, 3)
KSTR_WF_FAMILY(3d, 3, 4)
KSTR_WF_FAMILY(3d, 3, 5)

#undef KSTR_WF_FAMILY

// Name of the snapshot file of a step: prefix up to its first blank, the
// decimal step (nothing for a negative one), ".bin".
std::string snapshot_name(std::string_view prefix, i4 step);

// p(1 .. n1, 1 .. n2).
void snapshot2d_wi_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2);
// p(nb+1 .. n1-nb, nb+1 .. n2-nb); an empty file when the frame leaves nothing.
void snapshot2d_wo_bc(std::string_view prefix, kstr::View<const r4, 2> p, i4 step, i4 n1, i4 n2, i4 nb);
void snapshot3d_wi_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3);
void snapshot3d_wo_bc(std::string_view prefix, kstr::View<const r4, 3> p, i4 step, i4 n1, i4 n2, i4 n3, i4 nb);

}  // namespace module_utility
