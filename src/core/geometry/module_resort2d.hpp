// Resorting of a 2D general geometry into new gathers: traces grouped by a
// group key (chains of neighbours in ascending key no more than a tolerance
// apart), ordered inside each gather by an order key, with the trace order
// vector that moves trace data the same way (entry k: the flattened input
// position of output trace k).
//
// Keys: xs, xg, midpoint (xs + xg)*0.5 and half offset (xs - xg)*0.5, formed
// in 32-bit floats.  Ties follow the toolkit's indexx (not a stable sort).
// The output's gathers are numbered 1..npro in ascending group key.
//
// The work vectors are process-wide state shared by the resorts and the
// flatten and fill steps: one resort (or one flatten/fill sequence) at a time.
#pragma once

#include <string>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_resort2d {

using kstr::i4;
using kstr::r4;
using module_datatype::coord2d;

// Work vectors, one entry per flattened trace position (num_chan: one per new
// gather).  The resorts create and release them; callers of convert_2d_to_1d
// and convert_1d_to_2d create them first.
extern kstr::Array1<i4> sid, gid, num_chan;
extern kstr::Array1<r4> xs, zs, xg, zg, t;

// Each resort: (input, output, trace order vector of at least ng_total
// entries, tolerance).  The output is replaced; its ng_total is the input's.
// The input must be consistent: ng_total = sum of ng(1..npro), each ng(i)
// within its per-trace arrays (fatal otherwise).
void csg2crg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void csg2cmp_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void cmp2csg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void csg2cog_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void cog2csg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void cog2cmp_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);
void cmp2cog_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance);

// Groups positions 1..n by group key and orders each group by order key:
// ngroup groups of size(1..ngroup) traces, order(k) the position of sorted
// place k.  A neighbouring difference |a(k+1) - a(k)| greater than the
// tolerance opens a new group (equal, smaller or NaN joins).
void resort_core(i4 n, kstr::View<const r4, 1> group_key, kstr::View<const r4, 1> order_key, i4& ngroup,
                 kstr::View<i4, 1> size, kstr::View<i4, 1> order, r4 tolerance);

// Flatten: the work vectors receive the traces of the geometry, gather by
// gather, at positions 1..ng_total.  Creates nothing.
// State: writes sid, gid, xs, zs, xg, zg, t.
void convert_2d_to_1d(const coord2d& coord);
// Fill: new gather i (1..npro) gets proid i, ng(i) = num_chan(i) and the
// traces at the next num_chan(i) positions of the order vector.  Creates nothing.
// State: reads num_chan, sid, gid, xs, zs, xg, zg, t.
void convert_1d_to_2d(coord2d& coord, kstr::View<const i4, 1> order);

namespace detail {
using kstr::i8;
[[noreturn]] void inconsistent(const std::string& what);

// Number of traces walked when flattening (gathers of count <= 0 add none);
// fatal when a count reaches past the per-trace arrays (rows, columns).
template <class C>
i8 walked_traces(const C& c, i8 rows, i8 cols) {
    if (c.npro > 0 && c.ng.size() < c.npro) inconsistent("ng holds fewer than npro elements");
    i8 sum = 0;
    for (i4 i = 1; i <= c.npro; ++i) {
        if (c.ng(i) <= 0) continue;
        if (c.ng(i) > rows || i > cols)
            inconsistent(kstr::text("gather ", i, " has ", c.ng(i), " traces, beyond its per-trace arrays of ",
                                    rows, " by ", cols));
        sum += c.ng(i);
    }
    return sum;
}

// f(p, j, i): flattened position p holds trace j of gather i.
template <class C, class F>
void each_trace(const C& c, F&& f) {
    i8 p = 1;
    for (i4 i = 1; i <= c.npro; ++i)
        for (i4 j = 1; j <= c.ng(i); ++j) f(p++, j, i);
}

// Before filling: proid, ng and per-trace arrays (rows, cols) hold the new
// gathers, the order vector their traces, and every position lies in 1..npos.
template <class C>
void check_fill(const C& c, const kstr::Array1<i4>& counts, kstr::View<const i4, 1> order, i8 rows, i8 cols,
                i8 npos) {
    if (c.npro > 0 && (counts.size() < c.npro || c.proid.size() < c.npro || c.ng.size() < c.npro || cols < c.npro))
        inconsistent(kstr::text("the new geometry or num_chan holds fewer than npro = ", c.npro, " gathers"));
    i8 k = 0;
    for (i4 i = 1; i <= c.npro; ++i) {
        const i4 m = counts(i);
        if (m > rows) inconsistent(kstr::text("new gather ", i, " of ", m, " traces exceeds the ", rows,
                                              " rows of the per-trace arrays"));
        for (i4 j = 1; j <= m; ++j) {
            if (++k > order.size()) inconsistent("the trace order vector is shorter than the new gathers");
            if (order(k) < 1 || order(k) > npos)
                inconsistent(kstr::text("trace order entry ", k, " is ", order(k), ", outside the work vectors 1..",
                                        npos));
        }
    }
}

// f(j, i, p): trace j of new gather i comes from flattened position p.
template <class C, class F>
void each_slot(C& c, const kstr::Array1<i4>& counts, kstr::View<const i4, 1> order, F&& f) {
    i8 k = 1;
    for (i4 i = 1; i <= c.npro; ++i) {
        c.proid(i) = i;
        c.ng(i) = counts(i);
        for (i4 j = 1; j <= c.ng(i); ++j) f(j, i, order(k++));
    }
}
}  // namespace detail

}  // namespace module_resort2d
