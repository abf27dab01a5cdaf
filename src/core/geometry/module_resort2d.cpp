/*
 * Regroups a 2D geometry by copying its gathers into shared flat vectors, deriving two float keys
 * per trace from them, and sorting and splitting the flat positions by those keys. The resulting
 * order vector then drives the copy from the flat vectors into a newly shaped geometry. The public
 * resorts differ only in the pair of keys they pass to the one common routine. The module-level
 * vectors link the steps, so they must be allocated before the flatten and stay filled until the
 * fill ends.
 */
#include "module_resort2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "module_array.hpp"

namespace module_resort2d {

using kstr::i8;
template <class T> using Array1 = kstr::Array1<T>;

Array1<i4> sid, gid, num_chan;
Array1<r4> xs, zs, xg, zg, t;

namespace detail {
void inconsistent(const std::string& what) { kstr::fatal(kstr::text("ERROR: resort of a geometry: ", what)); }
}  // namespace detail

namespace {

// Half offset is signed: xs = 100 with xg = 40 gives 30, while swapping the two gives -30, so
// opposite directions stay in separate gathers unless tolerance chains them together.
enum class key { xs, xg, midpoint, half_offset };

// State: reads xs, xg.
r4 key_of(key k, i8 p) {
    switch (k) {
        case key::xs: return xs(p);
        case key::xg: return xg(p);
        case key::midpoint: return (xs(p) + xg(p)) * 0.5f;
        case key::half_offset: return (xs(p) - xg(p)) * 0.5f;
    }
    return 0.0f;
}

void release_work() {
    for (auto* a : {&sid, &gid, &num_chan}) a->reset();
    for (auto* a : {&xs, &zs, &xg, &zg, &t}) a->reset();
}

// One resort: flatten, key, group and order, fill.
// State: creates, uses and releases every work vector.
void resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance, key group, key within) {
    const i8 walked = detail::walked_traces(in, in.sid.size(1), in.sid.size(2));
    if (walked != in.ng_total)
        detail::inconsistent(kstr::text("ng_total ", in.ng_total, " differs from the ", walked,
                                        " traces of the gathers"));
    const i4 n = in.ng_total;
    if (order.size() < n)
        detail::inconsistent(kstr::text("the trace order vector holds ", order.size(), " entries, ", n, " traces"));

    // Every trace may become its own gather, so num_chan needs n entries although only the first
    // npro get filled.
    for (auto* a : {&sid, &gid, &num_chan}) a->allocate(n);
    for (auto* a : {&xs, &zs, &xg, &zg, &t}) a->allocate(n);
    convert_2d_to_1d(in);
    Array1<r4> gkey, okey;
    gkey.allocate(n);
    okey.allocate(n);
    // Keys come from the work vectors rather than from the input, so this loop has to follow the
    // flatten.
    for (i8 p = 1; p <= n; ++p) {
        gkey(p) = key_of(group, p);
        okey(p) = key_of(within, p);
    }
    i4 npro = 0;
    if (n > 0) resort_core(n, gkey, okey, npro, num_chan, order, tolerance);
    // With no traces this lowest value survives into out.ngmax; the row count below is clamped to
    // 0 separately.
    i4 ngmax = std::numeric_limits<i4>::min();
    for (i4 g = 1; g <= npro; ++g) ngmax = std::max(ngmax, num_chan(g));

    // The input is no longer read from here on, its traces being in the work vectors and its count
    // in n.
    out = coord2d{};
    out.npro = npro;
    out.ngmax = ngmax;
    out.ng_total = n;
    out.proid.allocate(npro);
    out.ng.allocate(npro);
    const i4 rows = std::max(ngmax, 0);
    for (auto* a : {&out.sid, &out.gid}) a->allocate(rows, npro);
    for (auto* a : {&out.xs, &out.zs, &out.xg, &out.zg, &out.t}) a->allocate(rows, npro);
    convert_1d_to_2d(out, order);
    release_work();
}

}  // namespace

// Sorts all positions by group key, scans the sorted keys for gaps, and sorts each finished run by
// order key. The caller provides size and order with room for n entries; entries of size beyond
// ngroup are left untouched.
void resort_core(i4 n, kstr::View<const r4, 1> group_key, kstr::View<const r4, 1> order_key, i4& ngroup,
                 kstr::View<i4, 1> size, kstr::View<i4, 1> order, r4 tolerance) {
    if (n <= 0) {
        ngroup = 0;
        return;
    }
    Array1<i4> P, Q;
    Array1<r4> a, b;
    P.allocate(n);
    Q.allocate(n);
    a.allocate(n);
    b.allocate(n);
    module_array::indexx(n, group_key, P);
    for (i4 k = 1; k <= n; ++k) {
        a(k) = group_key(P(k));
        b(k) = order_key(P(k));
    }
    // Orders the sorted places s..e by their order keys.
    const auto close = [&](i4 s, i4 e) {
        const i4 m = e - s + 1;
        module_array::indexx(m, kstr::View<const r4, 1>(&b(s), {m}), kstr::View<i4, 1>(&Q(1), {m}));
        // Q counts within the run, so two lookups lead back to an input position. With P = (3, 1,
        // 2), s = 2 and order keys 9 and 4 at places 2 and 3, Q is (2, 1), giving order(2) = P(3)
        // = 2 and order(3) = P(2) = 1.
        for (i4 j = 1; j <= m; ++j) order(s - 1 + j) = P(s - 1 + Q(j));
    };
    ngroup = 1;
    size(1) = 1;
    i4 start = 1;
    for (i4 k = 1; k <= n - 1; ++k) {
        const r4 d = std::fabs(a(k + 1) - a(k));
        // Only neighbours are compared, so a gather can span more than the tolerance: keys 0, 10,
        // 20 with tolerance 12 form one gather.
        if (d > tolerance) {
            close(start, k);
            start = k + 1;
            ++ngroup;
            size(ngroup) = 1;
        } else {
            ++size(ngroup);
        }
    }
    // A gap closes only the run before it, so the last run is still open when the loop ends.
    close(start, n);
}

void convert_2d_to_1d(const coord2d& c) {
    const i8 walked = detail::walked_traces(c, c.sid.size(1), c.sid.size(2));
    // Called for the fatal checks alone: the copy below uses the same (j, i) in every array, so
    // each must cover all gathers.
    for (const auto* a : {&c.gid}) detail::walked_traces(c, a->size(1), a->size(2));
    for (const auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) detail::walked_traces(c, a->size(1), a->size(2));
    for (const auto* a : {&sid, &gid})
        if (a->size() < walked) detail::inconsistent("a work vector holds fewer than the geometry's traces");
    for (const auto* a : {&xs, &zs, &xg, &zg, &t})
        if (a->size() < walked) detail::inconsistent("a work vector holds fewer than the geometry's traces");
    detail::each_trace(c, [&](i8 p, i4 j, i4 i) {
        xs(p) = c.xs(j, i);
        zs(p) = c.zs(j, i);
        xg(p) = c.xg(j, i);
        zg(p) = c.zg(j, i);
        sid(p) = c.sid(j, i);
        gid(p) = c.gid(j, i);
        t(p) = c.t(j, i);
    });
}

void convert_1d_to_2d(coord2d& c, kstr::View<const i4, 1> order) {
    // One order entry indexes all the vectors, so the shortest sets the highest valid position;
    // likewise the smallest extents bound the output arrays.
    i8 npos = std::min(sid.size(), gid.size());
    for (const auto* a : {&xs, &zs, &xg, &zg, &t}) npos = std::min(npos, a->size());
    i8 rows = std::min(c.sid.size(1), c.gid.size(1)), cols = std::min(c.sid.size(2), c.gid.size(2));
    for (const auto* a : {&c.xs, &c.zs, &c.xg, &c.zg, &c.t}) {
        rows = std::min(rows, a->size(1));
        cols = std::min(cols, a->size(2));
    }
    // Needs c.npro and num_chan already set, and runs before anything is written to c.
    detail::check_fill(c, num_chan, order, rows, cols, npos);
    detail::each_slot(c, num_chan, order, [&](i4 j, i4 i, i4 p) {
        c.xs(j, i) = xs(p);
        c.zs(j, i) = zs(p);
        c.xg(j, i) = xg(p);
        c.zg(j, i) = zg(p);
        c.sid(j, i) = sid(p);
        c.gid(j, i) = gid(p);
        c.t(j, i) = t(p);
    });
}

void csg2crg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::xg, key::xs);
}
void csg2cmp_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::midpoint, key::xs);
}
void cmp2csg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::xs, key::midpoint);
}
void csg2cog_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::half_offset, key::xs);
}
void cog2csg_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    // For equal xs, ascending half offset means descending xg: with xs = 100, xg = 60 (20)
    // precedes xg = 40 (30).
    resort(in, out, order, tolerance, key::xs, key::half_offset);
}
void cog2cmp_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::midpoint, key::half_offset);
}
void cmp2cog_resort(const coord2d& in, coord2d& out, kstr::View<i4, 1> order, r4 tolerance) {
    resort(in, out, order, tolerance, key::half_offset, key::midpoint);
}

}  // namespace module_resort2d
