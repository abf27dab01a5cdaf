#include "module_km2d.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "km_rows.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_fftw.hpp"
#include "module_input_file.hpp"
#include "module_io.hpp"
#include "module_string.hpp"

namespace module_km2d {

i4 nt = 0, nt_conv = 0, nx = 0, nz = 0, ng = 0;
r4 dt = 0, dx = 0, dz = 0;
str100 eik_type, sort_in, dfor;
r4 dfor_coe = 0;
lg issavettt = false, issavebothttt = false, istheta = false, isdip = false;
lg iswritedata = false, isreaddata = false, issvs = false, isgvs = false;
r4 theta = 0, dip = 0, theta2 = 0, dip2 = 0;
Array2<r4> ttt_s, ttt_g, dist_s, dist_g, oblq_s, oblq_g;
Array1<r4> trace;
Array1<i4> iz0;

using module_datatype::image2d;
using module_datatype::kmmod2d;
using module_datatype::shot2d;

// ---------------------------------------------------------------------------
// Weights

namespace {

// The column loops of the weights (km_rows_kernels.hpp) for kstr::isa(); every
// copy gives the same bits.
inline void dist_column(r4* col, i8 st, i4 n1, r4 d1, r4 c1, r4 r1, r4 r2, r4 floor_d, r4 to) {
    km_rows::dist_column_for()(col, st, n1, d1, c1, r1, r2, floor_d, to);
}
inline void oblq_column(const r4* dc, i8 sd, r4* oc, i8 so, i4 n, r4 d, r4 lim) {
    km_rows::oblq_column_for()(dc, sd, oc, so, n, d, lim);
}

void check_table(bool ok, const char* who) {
    if (!ok) kstr::fatal(who, "table smaller than the grid");
}

}  // namespace

void dist_cal_2d(View<r4, 2> dist, i4 n1, i4 n2, r4 d1, r4 d2, r4 c1, r4 c2) {
    if (n1 < 1 || n2 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2, "dist_cal_2d");
    for (i4 i = 1; i <= n2; ++i) {
        const r4 a = c2 - static_cast<r4>(i - 1) * d2;
        dist_column(&dist(1, i), dist.s[0], n1, d1, c1, a * a, 0.0f, 0.5f * d2, d2);
    }
}

void dist_cal_3d(View<r4, 3> dist, i4 n1, i4 n2, i4 n3, r4 d1, r4 d2, r4 d3, r4 c1, r4 c2, r4 c3) {
    if (n1 < 1 || n2 < 1 || n3 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2 && dist.size(3) >= n3, "dist_cal_3d");
    for (i4 i = 1; i <= n3; ++i) {
        const r4 a = c3 - static_cast<r4>(i - 1) * d3;
        for (i4 j = 1; j <= n2; ++j) {
            const r4 b = c2 - static_cast<r4>(j - 1) * d2;
            dist_column(&dist(1, j, i), dist.s[0], n1, d1, c1, b * b, a * a, 0.5f * d3, d3);
        }
    }
}

void oblq_cal_2d(View<const r4, 2> dist, View<r4, 2> oblq, i4 n1, i4 n2, r4 d) {
    if (n1 < 1 || n2 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2 && oblq.size(1) >= n1 && oblq.size(2) >= n2,
                "oblq_cal_2d");
    for (i4 i = 1; i <= n2; ++i) oblq_column(&dist(1, i), dist.s[0], &oblq(1, i), oblq.s[0], n1, d, d + 0.0005f);
}

void oblq_cal_3d(View<const r4, 3> dist, View<r4, 3> oblq, i4 n1, i4 n2, i4 n3, r4 d) {
    if (n1 < 1 || n2 < 1 || n3 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2 && dist.size(3) >= n3 && oblq.size(1) >= n1 &&
                    oblq.size(2) >= n2 && oblq.size(3) >= n3,
                "oblq_cal_3d");
    for (i4 i = 1; i <= n3; ++i)
        for (i4 j = 1; j <= n2; ++j)
            oblq_column(&dist(1, j, i), dist.s[0], &oblq(1, j, i), oblq.s[0], n1, d, d + 0.0005f);
}

void dist_oblq_cal_2d(View<r4, 2> dist, View<r4, 2> oblq, i4 n1, i4 n2, r4 d1, r4 d2, r4 c1, r4 c2, r4 d) {
    if (n1 < 1 || n2 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2 && oblq.size(1) >= n1 && oblq.size(2) >= n2,
                "dist_oblq_cal_2d");
    for (i4 i = 1; i <= n2; ++i) {
        const r4 a = c2 - static_cast<r4>(i - 1) * d2;
        dist_column(&dist(1, i), dist.s[0], n1, d1, c1, a * a, 0.0f, 0.5f * d2, d2);
        oblq_column(&dist(1, i), dist.s[0], &oblq(1, i), oblq.s[0], n1, d, d + 0.0005f);
    }
}

void dist_oblq_cal_3d(View<r4, 3> dist, View<r4, 3> oblq, i4 n1, i4 n2, i4 n3, r4 d1, r4 d2, r4 d3, r4 c1, r4 c2,
                      r4 c3, r4 d) {
    if (n1 < 1 || n2 < 1 || n3 < 1) return;
    check_table(dist.size(1) >= n1 && dist.size(2) >= n2 && dist.size(3) >= n3 && oblq.size(1) >= n1 &&
                    oblq.size(2) >= n2 && oblq.size(3) >= n3,
                "dist_oblq_cal_3d");
    for (i4 i = 1; i <= n3; ++i) {
        const r4 a = c3 - static_cast<r4>(i - 1) * d3;
        for (i4 j = 1; j <= n2; ++j) {
            const r4 b = c2 - static_cast<r4>(j - 1) * d2;
            dist_column(&dist(1, j, i), dist.s[0], n1, d1, c1, b * b, a * a, 0.5f * d3, d3);
            oblq_column(&dist(1, j, i), dist.s[0], &oblq(1, j, i), oblq.s[0], n1, d, d + 0.0005f);
        }
    }
}

// ---------------------------------------------------------------------------
// Input checks

void check_finite_key(std::string_view who, std::string_view key, r4 v) {
    if (!std::isfinite(v))
        kstr::fatal(who, key, " = ", v, " is not a finite number");
}

void check_table_scale(std::string_view who, r4 c) {
    const module_io::DforScale sc = module_io::dfor_scale(c);
    if (!(sc.s <= FLT_MAX) || (sc.sign < 0.0f && !(32768.0f * sc.s <= FLT_MAX)))
        kstr::fatal(who, "DATA_FORMAT_COE = ", c, " scales 16-bit traveltimes by 10^", std::fabs(c),
                    ", beyond single precision (|DATA_FORMAT_COE| must stay below about 38 and 34 when negative)");
}

void check_node_counts(std::string_view who, std::initializer_list<std::pair<const char*, i4>> counts) {
    for (const auto& [key, n] : counts)
        if (n < 1) kstr::fatal(who, key, " = ", n, " must be at least 1");
}

void check_positive(std::string_view who, std::string_view key, r4 v) {
    if (!(v > 0.0f) || !std::isfinite(v))
        kstr::fatal(who, key, " = ", v, " must be positive and finite");
}

void check_finite_position(std::string_view who, std::string_view gather, i4 i, std::initializer_list<Coordinate> c) {
    for (const Coordinate& a : c)
        if (!std::isfinite(a.v))
            kstr::fatal(who, "trace ", i, " of ", gather, " has ", a.key, " = ", a.v,
                        "; a position must be a finite number");
}

void check_solver_point(std::string_view who, std::string_view gather, i4 i, std::initializer_list<Coordinate> c,
                        r4 h) {
    for (const Coordinate& a : c) {
        const r4 q = a.v / h;
        if (!(q > -0.5f && q < static_cast<r4>(a.n) - 0.5f))  // nint(q) + 1 in 1..n
            kstr::fatal(who, "trace ", i, " of ", gather, " has ", a.key, " = ", a.v, ", outside the window's ", a.n,
                        " nodes of step ", h, "; its traveltime table cannot be computed");
    }
}

template <int R>
void check_slowness(std::string_view who, std::string_view grid, View<const r4, R> s, std::string_view gather) {
    const i8 n = s.size();
    const r4* p = s.p;
    i8 bad = n;
    for (i8 b = 0; b < n && bad == n; b += 4096) {
        const i8 e = std::min(n, b + 4096);
        int any = 0;
        for (i8 o = b; o < e; ++o) any |= (p[o] > 0.0f && p[o] <= FLT_MAX) ? 0 : 1;
        if (any)
            for (i8 o = b; o < e && bad == n; ++o)
                if (!(p[o] > 0.0f && p[o] <= FLT_MAX)) bad = o;
    }
    if (bad == n) return;
    std::array<i8, R> ext;
    for (int d = 0; d < R; ++d) ext[d] = s.n[d];
    kstr::fatal(who, grid, " (slowness) of ", gather, " is ", p[bad], " at node ",
                node_text<R>(bad, ext), "; it must be positive and finite");
}
template void check_slowness<2>(std::string_view, std::string_view, View<const r4, 2>, std::string_view);
template void check_slowness<3>(std::string_view, std::string_view, View<const r4, 3>, std::string_view);

template <int R>
void check_reflectivity(std::string_view who, std::string_view grid, View<const r4, R> a, std::string_view gather) {
    const i8 n = a.size();
    const r4* p = a.p;
    i8 bad = n;
    for (i8 o = 0; o < n && bad == n; ++o)
        if (!std::isfinite(p[o])) bad = o;
    if (bad == n) return;
    std::array<i8, R> ext;
    for (int d = 0; d < R; ++d) ext[d] = a.n[d];
    kstr::fatal(who, grid, " (reflectivity) of ", gather, " is ", p[bad], " at node ",
                node_text<R>(bad, ext), "; it must be a finite number");
}
template void check_reflectivity<2>(std::string_view, std::string_view, View<const r4, 2>, std::string_view);
template void check_reflectivity<3>(std::string_view, std::string_view, View<const r4, 3>, std::string_view);

void check_trace_samples(std::string_view who, std::string_view gather, i4 i, const r4* p, i4 n) {
    for (i4 k = 1; k <= n; ++k)
        if (!std::isfinite(p[k - 1])) kstr::fatal(who, "trace ", i, " of ", gather, " is not finite at sample ", k);
}

i8 first_bad_time(const r4* p, i8 n, bool signed_times) {
    return signed_times ? km_rows::first_bad_for<true>()(p, n) : km_rows::first_bad_for<false>()(p, n);
}

namespace {

// count elements of the file into buf.  A file that cannot be opened or read,
// or whose size is not exactly that of the grid's count elements, ends the run
// naming it, its size and the size the grid needs.
template <class T>
void read_elements(const std::string& name, T* buf, i8 count, std::string_view grid) {
    const int fd = module_input_file::open_input(name);
    if (fd < 0) kstr::fatal(kstr::text("cannot open traveltime table file ", name, ": ", std::strerror(errno)));
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != bytes) {
        const i8 got = static_cast<i8>(st.st_size);
        ::close(fd);
        kstr::fatal(kstr::text("traveltime table file ", name, " holds ", got, " bytes; the ", grid,
                               " grid needs exactly ", bytes, " (", count, sizeof(T) == 2 ? " 16-bit" : " float32",
                               " elements)"));
    }
    std::size_t done = 0;
    char* p = reinterpret_cast<char*>(buf);
    while (done < bytes) {
        const ssize_t r = ::pread(fd, p + done, bytes - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            kstr::fatal(kstr::text("cannot read traveltime table file ", name, ": ", why));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (done < bytes)
        kstr::fatal(kstr::text("traveltime table file ", name, " holds ", done / sizeof(T),
                               " elements, fewer than the ", count, " of the table"));
}

}  // namespace

template <int R>
void read_table_file(std::string_view prefix, i4 id, View<r4, R> t, const std::array<i4, R>& n, bool short_format,
                     r4 coe, bool signed_times) {
    const std::string name = module_string::numbered_name(prefix, id, ".bin");
    std::array<i8, R> ext;
    i8 count = 1;
    std::string grid;
    for (int d = 0; d < R; ++d) {
        ext[d] = n[d] > 0 ? n[d] : 0;
        count *= ext[d];
        grid += kstr::text(d > 0 ? " x " : "", ext[d]);
    }
    const View<r4, R> v = module_io::detail::leading(t, n, name);
    if (count == 0) return;
    const bool direct = v.contiguous() && !short_format;
    std::vector<r4> times(direct ? 0 : static_cast<std::size_t>(count));
    r4* q = direct ? v.p : times.data();
    if (short_format) {
        std::vector<kstr::i2> raw(static_cast<std::size_t>(count));
        read_elements(name, raw.data(), count, grid);
        const module_io::DforScale sc = module_io::dfor_scale(coe);
        for (i8 o = 0; o < count; ++o) q[o] = module_io::dfor_i2tor4(raw[o], sc);
    } else {
        read_elements(name, q, count, grid);
    }
    const i8 bad = first_bad_time(q, count, signed_times);
    if (bad < count)
        kstr::fatal(kstr::text("traveltime table file ", name, " holds ", q[bad], " at node ", node_text<R>(bad, ext),
                               signed_times ? ": a traveltime must be a finite number"
                                            : ": a traveltime must be finite and not negative"));
    if (!direct) {
        i8 o = 0;
        module_io::detail::for_each_cm(v, [&](r4& x) { x = q[o++]; });
    }
}
template void read_table_file<2>(std::string_view, i4, View<r4, 2>, const std::array<i4, 2>&, bool, r4, bool);
template void read_table_file<3>(std::string_view, i4, View<r4, 3>, const std::array<i4, 3>&, bool, r4, bool);

i4 first_row(r4 depth, r4 step, std::string_view what) {
    const r4 q = std::round(depth / step);
    if (!std::isfinite(q) || std::fabs(q) > 1.0e9f)
        kstr::fatal(what, "surface depth ", depth, " gives no first row");
    return static_cast<i4>(q) + 1;
}

// ---------------------------------------------------------------------------
// Trace data file

TraceFile open_trace_file(std::string_view name, i4 ntr, bool for_writing) {
    TraceFile f;
    f.name = std::string(name);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.nt = ntr;
    f.fd = for_writing ? ::open(f.name.c_str(), O_RDWR | O_CREAT, 0644) : module_input_file::open_input(f.name);
    if (f.fd < 0)
        kstr::fatal(kstr::text("cannot open trace data file ", f.name, ": ", std::strerror(errno)));
    return f;
}

void write_trace_record(const TraceFile& f, i4 rec, const r4* tr) {
    const std::size_t bytes = static_cast<std::size_t>(f.nt) * sizeof(r4);
    const off_t off = static_cast<off_t>(rec - 1) * static_cast<off_t>(bytes);
    std::size_t done = 0;
    const char* p = reinterpret_cast<const char*>(tr);
    while (done < bytes) {
        const ssize_t w = ::pwrite(f.fd, p + done, bytes - done, off + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            kstr::fatal(kstr::text("cannot write trace ", rec, " to trace data file ", f.name));
        done += static_cast<std::size_t>(w);
    }
}

void read_trace_record(const TraceFile& f, i4 rec, r4* tr) {
    const std::size_t bytes = static_cast<std::size_t>(f.nt) * sizeof(r4);
    const off_t off = static_cast<off_t>(rec - 1) * static_cast<off_t>(bytes);
    std::size_t done = 0;
    char* p = reinterpret_cast<char*>(tr);
    while (done < bytes) {
        const ssize_t r = ::pread(f.fd, p + done, bytes - done, off + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0)
            kstr::fatal(kstr::text("cannot read trace ", rec, " from trace data file ", f.name,
                                   " (record missing or short)"));
        done += static_cast<std::size_t>(r);
    }
}

void close_trace_file(TraceFile& f) {
    if (f.fd >= 0 && ::close(f.fd) != 0) kstr::fatal(kstr::text("cannot close trace data file ", f.name));
    f.fd = -1;
}

// ---------------------------------------------------------------------------
// Set-up and tables

void initial_variable(const kmmod2d& kmmod, const shot2d& shot) {
    const auto& m = kmmod.model2d;
    const auto& k = kmmod.km2d;
    nt = k.NT;
    nt_conv = k.NT_CONV;
    dt = k.DT;
    nx = m.NX;
    nz = m.NZ;
    dx = m.DX;
    dz = m.DZ;
    ng = shot.ng;
    eik_type = k.EIK_TYPE;
    sort_in = k.SORT_IN;
    dfor = k.DATA_FORMAT;
    if (kstr::text_equal(dfor.view(), "SHORT")) dfor_coe = k.DATA_FORMAT_COE;
    issavettt = k.IsSaveTTT;
    issavebothttt = k.IsSaveBothTTT;
    istheta = k.IsTheta;
    isdip = k.IsDip;
    iswritedata = k.IsWriteData;
    isreaddata = k.IsReadData;
    issvs = m.vs.allocated() ? k.issvs : false;
    isgvs = m.vs.allocated() ? k.isgvs : false;
    for (auto* a : {&ttt_s, &ttt_g, &dist_s, &dist_g, &oblq_s, &oblq_g}) a->allocate(nz, nx);
    trace.allocate(nt);
    iz0.allocate(nx);
    if (nx > 0 && k.topo.size() < nx) kstr::fatal("km2d", "topo holds fewer values than the window's columns");
    for (i4 ix = 1; ix <= nx; ++ix) iz0(ix) = first_row(k.topo(ix), dx, "km2d topo");
    if (istheta) theta = k.THETA;
    theta2 = sin2_deg(theta);
    if (isdip) dip = k.DIP;
    dip2 = sin2_deg(dip);
}

void finalize_variable() {
    for (auto* a : {&ttt_s, &ttt_g, &dist_s, &dist_g, &oblq_s, &oblq_g}) a->release();
    trace.release();
    iz0.release();
}

void read_ttt(std::string_view prefix, i4 id, View<r4, 2> table) {
    read_table_file<2>(prefix, id, table, {nz, nx}, kstr::text_equal(dfor.view(), "SHORT"), dfor_coe, false);
}

void calculate_ttt(View<const r4, 2> s, View<r4, 2> table, r4 zs, r4 xs) {
    if (kstr::text_equal(eik_type.view(), "DIR"))
        module_eikfd2d_dir::eikfd2d_dir(s, table, zs, xs, nz, nx, dx);
    else
        module_eikfd2d_fir::eikfd2d_fir(s, table, zs, xs, nz, nx, dx, dx);
}

namespace {

enum class Sort { csg, crg, other };

Sort sort_kind() {
    if (kstr::text_equal(sort_in.view(), "CSG")) return Sort::csg;
    if (kstr::text_equal(sort_in.view(), "CRG")) return Sort::crg;
    return Sort::other;
}

const Array2<r4>& leg_grid(const kmmod2d& kmmod, bool on_s) {
    const Array2<r4>& g = on_s ? kmmod.model2d.vs : kmmod.model2d.vel;
    if (!g.allocated() || g.size(1) < nz || g.size(2) < nx)
        kstr::fatal("km2d", "model2d%", on_s ? "vs" : "vel",
                    " is not allocated on the window; traveltime tables cannot be computed");
    return g;
}

// A leg whose distances and obliquities the migration sweep makes, with the
// expressions of dist_oblq_cal_2d, instead of reading them from its tables
// (which then are not made).
struct ColumnLeg {
    bool on = false;
    r4 z = 0.0f, x = 0.0f;
};
struct SweepLegs {
    ColumnLeg s, g;
};

// Distances (col[0 .. nz)) and obliquities (col[nz .. 2 nz)) of column ix of
// leg l: column ix of dist_oblq_cal_2d(dist, oblq, nz, nx, dz, dx, l.z, l.x,
// dz), bit for bit.  State: reads nz, dx, dz.
void leg_column(r4* col, i4 ix, const ColumnLeg& l) {
    const r4 a = l.x - static_cast<r4>(ix - 1) * dx;
    dist_column(col, 1, nz, dz, l.z, a * a, 0.0f, 0.5f * dx, dx);
    oblq_column(col, 1, col + nz, 1, nz, dz, dz + 0.0005f);
}

// The same column as a row loop makes it node by node.  State: reads dx, dz.
km_rows::LegColumn leg_rows(i4 ix, const ColumnLeg& l) {
    const r4 a = l.x - static_cast<r4>(ix - 1) * dx;
    return {l.z, dz, a * a, 0.0f, 0.5f * dx, dx, dz, dz + 0.0005f};
}

// The traveltime table of a leg and, unless the sweep makes them (in_sweep),
// its distance and obliquity tables.
void leg_tables(const kmmod2d& kmmod, bool from_file, std::string_view prefix, i4 id, r4 z, r4 x, bool on_s,
                Array2<r4>& ttt, Array2<r4>& dist, Array2<r4>& oblq, ColumnLeg* in_sweep) {
    if (from_file) read_ttt(prefix, id, ttt);
    else calculate_ttt(leg_grid(kmmod, on_s), ttt, z, x);
    if (in_sweep) *in_sweep = {true, z, x};
    else dist_oblq_cal_2d(dist, oblq, nz, nx, dz, dx, z, x, dz);
}

// State: reads the settings; writes ttt_s and, unless in_sweep, dist_s, oblq_s.
void source_leg(const kmmod2d& kmmod, bool from_file, std::string_view prefix, i4 id, r4 z, r4 x, bool on_s,
                ColumnLeg* in_sweep = nullptr) {
    leg_tables(kmmod, from_file, prefix, id, z, x, on_s, ttt_s, dist_s, oblq_s, in_sweep);
}

// State: reads the settings; writes ttt_g and, unless in_sweep, dist_g, oblq_g.
void receiver_leg(const kmmod2d& kmmod, bool from_file, std::string_view prefix, i4 id, r4 z, r4 x, bool on_s,
                  ColumnLeg* in_sweep = nullptr) {
    leg_tables(kmmod, from_file, prefix, id, z, x, on_s, ttt_g, dist_g, oblq_g, in_sweep);
}

// The once-per-gather tables of "CSG" and "CRG".  State: as the legs.
void gather_tables(const kmmod2d& kmmod, const shot2d& shot, std::string_view sp, std::string_view gp) {
    if (ng < 1) return;
    const bool both = issavettt && issavebothttt;
    switch (sort_kind()) {
        case Sort::csg: source_leg(kmmod, both, sp, shot.sid(1), shot.zs(1), shot.xs(1), issvs); break;
        case Sort::crg: receiver_leg(kmmod, both, gp, shot.gid(1), shot.zg(1), shot.xg(1), false); break;
        case Sort::other: break;
    }
}

// The tables of trace i; with legs given, the distances and obliquities of
// the trace's own legs are left to the sweep (legs says which).  State: as
// the legs.
void trace_tables(const kmmod2d& kmmod, const shot2d& shot, i4 i, std::string_view sp, std::string_view gp,
                  SweepLegs* legs = nullptr) {
    ColumnLeg* s = legs ? &legs->s : nullptr;
    ColumnLeg* g = legs ? &legs->g : nullptr;
    switch (sort_kind()) {
        case Sort::csg: receiver_leg(kmmod, issavettt, gp, shot.gid(i), shot.zg(i), shot.xg(i), isgvs, g); break;
        case Sort::crg: source_leg(kmmod, issavettt, sp, shot.sid(i), shot.zs(i), shot.xs(i), false, s); break;
        case Sort::other:
            source_leg(kmmod, issavettt, sp, shot.sid(i), shot.zs(i), shot.xs(i), issvs, s);
            receiver_leg(kmmod, issavettt, gp, shot.gid(i), shot.zg(i), shot.xg(i), isgvs, g);
            break;
    }
}

using km_rows::Tables;

// State: reads the six tables.
Tables tables() {
    return {ttt_s.data(), ttt_g.data(), dist_s.data(), dist_g.data(), oblq_s.data(), oblq_g.data()};
}

// The imaged rows max(iz0(ix), 1) .. nz of column ix: f(offset of the first
// node, row count, first row).  State: reads iz0, nz.
template <class F>
inline void column_rows(i4 ix, F&& f) {
    const i4 lo = std::max(iz0(ix), 1);
    if (lo <= nz) f(static_cast<i8>(ix - 1) * nz + (lo - 1), nz - lo + 1, lo);
}

// Spike sum of column ix into r (r[k]: sample k) with the row loop rows, the
// sample rule idx and the node test pass.  State: reads iz0, nz.
template <class Rows, class Index, class Pass>
inline void spray_column(Rows rows, const Tables& t, const r4* refl, r4* r, i4 ix, Index idx, Pass pass) {
    column_rows(ix, [&](i8 o, i4 n, i4 iz) { rows(t, refl, r, o, n, iz, idx, pass); });
}

// The migration sweeps go from the last node on every other call: the lines
// of the tables and the image that the previous call read last are still in
// cache.  (A node's sum is the same in either order.)
bool sweep_back = false;

// The tables from node c on, prefetched in the sweep's direction.
Tables from_node(const Tables& all, i8 c, bool back) {
    return {all.ts + c, all.tg + c, all.ds + c, all.dg + c, all.os + c, all.og + c,
            back ? -km_rows::prefetch_ahead : km_rows::prefetch_ahead};
}

// Nodes in one call of a row loop, at most.
constexpr i8 kMaxRun = i8{1} << 22;

// sum_columns with every node passing and both legs read from their tables:
// the nodes then do not depend on their row, so neighbouring columns imaged
// from row 1 are one run of nodes for the row loop (no call and no part
// vector per column); the others go column by column.  The runs are taken in
// the sweep's order.  State: reads the tables, iz0, nz.
template <class Rows, class Index>
void sum_runs(Rows rows, const Tables& all, const r4* cp, r4* img, r4* ill, i4 ix_lo, i4 ix_hi, bool back,
              Index idx) {
    // Columns a .. b from row lo.
    const auto run = [&](i4 a, i4 b, i4 lo) {
        const i8 c = static_cast<i8>(a - 1) * nz;
        const Tables t = from_node(all, c, back);
        const i8 n = static_cast<i8>(b - a) * nz + (nz - lo + 1);
        rows(t, cp, img + c, ill ? ill + c : nullptr, lo - 1, static_cast<i4>(n), lo, idx, km_rows::EveryNode{});
    };
    i4 a = 1, b = 0;  // the pending run of columns imaged from row 1, none when a > b
    const auto flush = [&] {
        if (a <= b) run(a, b, 1);
        a = 1;
        b = 0;
    };
    for (i4 k = 0; k <= ix_hi - ix_lo; ++k) {
        const i4 ix = back ? ix_hi - k : ix_lo + k;
        const i4 lo = std::max(iz0(ix), 1);
        if (lo > 1) {
            flush();
            if (lo <= nz) run(ix, ix, lo);
            continue;
        }
        if (a > b) a = b = ix;
        else (back ? a : b) = ix;
        if (static_cast<i8>(b - a + 1) * nz >= kMaxRun) flush();
    }
    flush();
}

// Summation of the correlated trace (cp[k]: sample k, cp[0] = 0) into columns
// ix_lo .. ix_hi, node test pass_at(ix) in column ix; a dropped node adds
// zero.  The legs in legs take their distances and obliquities from
// leg_column.  State: reads the tables, iz0, nz, dx, dz; flips sweep_back.
template <class Rows, class Index, class PassAt>
void sum_columns(Rows rows, const r4* cp, r4* img, r4* ill, i4 ix_lo, i4 ix_hi, Index idx, PassAt pass_at,
                 const SweepLegs& legs) {
    const bool back = sweep_back;
    sweep_back = !sweep_back;
    const Tables all = tables();
    // The AVX-512 row loop makes a leg's weights node by node; the others read
    // them from a column made here.
    const bool in_rows = kstr::isa() == kstr::Isa::avx512 && km_rows::lanes_rule<Index>;
    std::vector<r4> sc(legs.s.on && !in_rows ? 2 * static_cast<std::size_t>(nz) : 0);
    std::vector<r4> gc(legs.g.on && !in_rows ? 2 * static_cast<std::size_t>(nz) : 0);
    if constexpr (std::is_same_v<std::invoke_result_t<PassAt, i4>, km_rows::EveryNode>) {
        if (!legs.s.on && !legs.g.on) {
            sum_runs(rows, all, cp, img, ill, ix_lo, ix_hi, back, idx);
            return;
        }
    }
    km_rows::LegColumn sl{}, gl{};
    for (i4 k = 0; k <= ix_hi - ix_lo; ++k) {
        const i4 ix = back ? ix_hi - k : ix_lo + k;
        const i4 lo = std::max(iz0(ix), 1);
        if (lo > nz) continue;
        const i8 c = static_cast<i8>(ix - 1) * nz;
        Tables t = from_node(all, c, back);
        // Leg l (the source's with source set) weighted in the row loop or
        // from its column col.
        const auto weigh = [&](const ColumnLeg& l, bool source, std::vector<r4>& col, km_rows::LegColumn& g) {
            if (!l.on) return;
            if (in_rows) {
                g = leg_rows(ix, l);
                (source ? t.sc : t.gc) = &g;
                return;
            }
            leg_column(col.data(), ix, l);
            (source ? t.ds : t.dg) = col.data();
            (source ? t.os : t.og) = col.data() + nz;
        };
        weigh(legs.s, true, sc, sl);
        weigh(legs.g, false, gc, gl);
        rows(t, cp, img + c, ill ? ill + c : nullptr, lo - 1, nz - lo + 1, lo, idx, pass_at(ix));
    }
}

// The row loops of the kernels, for kstr::isa().
template <class Index, class Pass>
auto spray_rows(Index idx, Pass pass) {
    return km_rows::spray_rows_for(idx, pass);
}
template <class Index, class Pass>
auto sum_rows(Index idx, Pass pass) {
    return km_rows::sum_rows_for<km_rows::Drop::add_zero>(idx, pass);
}

void check_grid(View<const r4, 2> a, const char* what) {
    if (a.size(1) != nz || a.size(2) != nx || !a.contiguous())
        kstr::fatal("km2d", what, " is not a contiguous ", nz, " x ", nx, " grid of the window");
}

// The correlated trace shifted by one sample: c[k] is sample k, c[0] = 0.
// State: reads trace, nt, nt_conv.
std::vector<r4> correlated(View<const c8, 1> spectrum) { return km_rows::correlated(trace, spectrum, nt, nt_conv); }

// A spike trace shifted by one sample (r[k]: sample k), zeroed.
// State: reads nt.
std::vector<r4> spikes() { return std::vector<r4>(static_cast<std::size_t>(nt) + 1, 0.0f); }

// State: reads nt, nt_conv; writes trace.
void convolve(const std::vector<r4>& r, View<const c8, 1> spectrum) {
    module_fftw::conv_wavelet(View<const r4, 1>(r.data() + 1, {nt}), trace, spectrum, nt, nt_conv);
}

// Midpoint column nint((xs + xg) / (dx + dx)) of a zero-offset trace, halves
// away from zero, limited to +-2^30 so that the column ranges about it stay
// exact in 64 bits (such a column lies outside every window); a midpoint that
// is not a number ends the run.  State: reads dx.
i8 midpoint_column(const char* who, r4 xs, r4 xg) {
    const r4 q = std::round((xs + xg) / (dx + dx));
    if (std::isnan(q)) kstr::fatal(who, "the midpoint of xs = ", xs, " and xg = ", xg, " is not a number");
    constexpr r4 lim = 1073741824.0f;
    return static_cast<i8>(std::clamp(q, -lim, lim));
}

// The sample rules and the node tests of the kernels.
// State: reads dt, nt (rules); dx, dz, theta2, dip2 (angle test).
km_rows::GeneralRule general_rule() { return {dt, nt}; }
km_rows::ZeroOffsetRule zero_offset_rule() { return {dt, nt}; }
km_rows::EveryNode every_node() { return {}; }
// Angle and dip test of the nodes of column ix.
km_rows::AngleTest2d angle_test(i4 ix, r4 zs, r4 xs, r4 zg, r4 xg) {
    return {xs, zs, xg, zg, (xs + xg) * 0.5f, (zs + zg) * 0.5f, static_cast<r4>(ix - 1) * dx, dz, theta2, dip2};
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

void mod_kernal(View<const r4, 2> refl, View<const c8, 1> spectrum) {
    check_grid(refl, "refl");
    std::vector<r4> r = spikes();
    const Tables t = tables();
    const auto rows = spray_rows(general_rule(), every_node());
    for (i4 ix = 1; ix <= nx; ++ix) spray_column(rows, t, refl.p, r.data(), ix, general_rule(), every_node());
    convolve(r, spectrum);
}

void mod_kernal_zo(View<const r4, 2> refl, View<const c8, 1> spectrum, r4 xs, r4 xg) {
    check_grid(refl, "refl");
    std::vector<r4> r = spikes();
    const Tables t = tables();
    const auto rows = spray_rows(zero_offset_rule(), every_node());
    const i8 m = midpoint_column("mod_kernal_zo", xs, xg);
    if (nx >= 1) {
        for (i8 j = m - 35; j <= m + 35; ++j) {
            const i4 ix = static_cast<i4>(std::clamp<i8>(j, 1, nx));
            spray_column(rows, t, refl.p, r.data(), ix, zero_offset_rule(), every_node());
        }
    }
    convolve(r, spectrum);
}

void mod_kernal_control(View<const r4, 2> refl, View<const c8, 1> spectrum, r4 zs, r4 xs, r4 zg, r4 xg) {
    check_grid(refl, "refl");
    std::vector<r4> r = spikes();
    const Tables t = tables();
    const auto rows = spray_rows(general_rule(), angle_test(1, zs, xs, zg, xg));
    for (i4 ix = 1; ix <= nx; ++ix)
        spray_column(rows, t, refl.p, r.data(), ix, general_rule(), angle_test(ix, zs, xs, zg, xg));
    convolve(r, spectrum);
}

namespace {

// The migration kernels, with the legs in legs weighted in the sweep.
// State: as the kernels below; flips sweep_back.
void mig_general(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum,
                 const SweepLegs& legs) {
    check_grid(image, "image");
    if (IsIllum) check_grid(illum, "illum");
    const std::vector<r4> c = correlated(spectrum);
    r4* ill = IsIllum ? illum.p : nullptr;
    const auto rows = sum_rows(general_rule(), every_node());
    sum_columns(rows, c.data(), image.p, ill, 1, nx, general_rule(), [](i4) { return every_node(); }, legs);
}

void mig_zo(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 xs, r4 xg,
            const SweepLegs& legs) {
    check_grid(image, "image");
    if (IsIllum) check_grid(illum, "illum");
    const std::vector<r4> c = correlated(spectrum);
    r4* ill = IsIllum ? illum.p : nullptr;
    const auto rows = sum_rows(zero_offset_rule(), every_node());
    const i8 m = midpoint_column("mig_kernal_zo", xs, xg);
    // Columns m - 5 .. m + 5 within the window (none when m lies far outside).
    const i4 lo = static_cast<i4>(std::clamp<i8>(m - 5, 1, i8{nx} + 1));
    const i4 hi = static_cast<i4>(std::clamp<i8>(m + 5, 0, nx));
    sum_columns(rows, c.data(), image.p, ill, lo, hi, zero_offset_rule(), [](i4) { return every_node(); }, legs);
}

void mig_control(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 zs, r4 xs, r4 zg,
                 r4 xg, const SweepLegs& legs) {
    check_grid(image, "image");
    if (IsIllum) check_grid(illum, "illum");
    const std::vector<r4> c = correlated(spectrum);
    r4* ill = IsIllum ? illum.p : nullptr;
    const auto rows = sum_rows(general_rule(), angle_test(1, zs, xs, zg, xg));
    sum_columns(rows, c.data(), image.p, ill, 1, nx, general_rule(),
                [&](i4 ix) { return angle_test(ix, zs, xs, zg, xg); }, legs);
}

}  // namespace

void mig_kernal(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum) {
    mig_general(image, IsIllum, illum, spectrum, {});
}

void mig_kernal_zo(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 xs, r4 xg) {
    mig_zo(image, IsIllum, illum, spectrum, xs, xg, {});
}

void mig_kernal_control(View<r4, 2> image, lg IsIllum, View<r4, 2> illum, View<const c8, 1> spectrum, r4 zs, r4 xs,
                        r4 zg, r4 xg) {
    mig_control(image, IsIllum, illum, spectrum, zs, xs, zg, xg, {});
}

// ---------------------------------------------------------------------------
// Drivers

namespace {

void check_records(const char* who, const kmmod2d& kmmod, const shot2d& shot) {
    if (shot.ng < 0) kstr::fatal(who, "the gather has ng < 0 (ng = ", shot.ng, ")");
    const auto& k = kmmod.km2d;
    module_km2d::check_time_axis(k, "km2d");
    module_km2d::check_real_keys(k, "km2d", true, true);
    module_km2d::check_node_counts("km2d", {{"model2d%NZ", kmmod.model2d.NZ}, {"model2d%NX", kmmod.model2d.NX}});
    module_km2d::check_positive("km2d", "model2d%DX", kmmod.model2d.DX);
    module_km2d::check_positive("km2d", "model2d%DZ", kmmod.model2d.DZ);
    const i8 n = shot.ng;
    if (n > 0 && (shot.sid.size() < n || shot.gid.size() < n || shot.xs.size() < n || shot.zs.size() < n ||
                  shot.xg.size() < n || shot.zg.size() < n))
        kstr::fatal("km2d", "the gather's ids and positions hold fewer than ng = ", n, " traces");
}

// The gather named by its shared point: the receiver of a "CRG" gather, the
// source otherwise.  State: reads ng, sort_in.
std::string gather_name(const shot2d& shot) {
    if (ng < 1) return "the empty gather";
    return sort_kind() == Sort::crg ? kstr::text("the gather of receiver ", shot.gid(1))
                                    : kstr::text("the gather of source ", shot.sid(1));
}

// The slowness grids that the gather's computed tables read, checked before
// any table is made.  State: reads ng, sort_in, issavettt, issavebothttt,
// issvs, isgvs.
void check_slowness_grids(const char* who, const kmmod2d& kmmod, const shot2d& shot) {
    if (ng < 1) return;
    const bool once_computed = !(issavettt && issavebothttt), each_computed = !issavettt;
    bool on_p = false, on_s = false;
    const auto use = [&](bool computed, bool s_leg) { (s_leg ? on_s : on_p) |= computed; };
    switch (sort_kind()) {
        case Sort::csg: use(once_computed, issvs); use(each_computed, isgvs); break;
        case Sort::crg: use(once_computed || each_computed, false); break;
        case Sort::other: use(each_computed, issvs); use(each_computed, isgvs); break;
    }
    const std::string g = gather_name(shot);
    if (on_p) check_slowness<2>(who, "model2d%vel", leg_grid(kmmod, false), g);
    if (on_s) check_slowness<2>(who, "model2d%vs", leg_grid(kmmod, true), g);
}

// The positions of the gather's traces, before any table is made: all four
// of every trace finite, and the points of the computed tables on the
// window's nodes.  State: reads ng, nz, nx, dx, sort_in, issavettt,
// issavebothttt.
void check_gather_positions(const char* who, const shot2d& shot) {
    if (ng < 1) return;
    const std::string g = gather_name(shot);
    for (i4 i = 1; i <= ng; ++i)
        check_finite_position(who, g, i,
                              {{"xs", shot.xs(i)}, {"zs", shot.zs(i)}, {"xg", shot.xg(i)}, {"zg", shot.zg(i)}});
    const bool once = !(issavettt && issavebothttt), each = !issavettt;
    const auto source = [&](i4 i) {
        check_solver_point(who, g, i, {{"zs", shot.zs(i), nz}, {"xs", shot.xs(i), nx}}, dx);
    };
    const auto receiver = [&](i4 i) {
        check_solver_point(who, g, i, {{"zg", shot.zg(i), nz}, {"xg", shot.xg(i), nx}}, dx);
    };
    const Sort sk = sort_kind();
    if (once && sk == Sort::csg) source(1);
    if (once && sk == Sort::crg) receiver(1);
    for (i4 i = 1; each && i <= ng; ++i) {
        if (sk != Sort::csg) source(i);
        if (sk != Sort::crg) receiver(i);
    }
}

void check_matrix(const Array2<r4>& d, const char* what, i4 min_rows) {
    if (ng < 1) return;
    if (!d.allocated() || d.size(2) < ng || d.size(1) < min_rows)
        kstr::fatal("km2d", "shot2d%", what, " must hold ", min_rows, " x ", ng, " samples");
}

}  // namespace

void km2d_mod(const kmmod2d& kmmod, shot2d& shot, std::string_view datafile, std::string_view sprefix,
              std::string_view gprefix) {
    check_records("km2d_mod", kmmod, shot);
    initial_variable(kmmod, shot);
    check_gather_positions("km2d_mod", shot);
    const Sort sk = sort_kind();
    const bool s_source = issvs && sk != Sort::crg;
    const bool ps = sk != Sort::crg && !issvs && isgvs;
    const auto& m = kmmod.model2d;
    const Array2<r4>& refl = ps ? m.refl_ps : m.refl;
    if (!s_source && ng > 0) {
        check_grid(refl, ps ? "refl_ps" : "refl");
        check_reflectivity<2>("km2d_mod", ps ? "model2d%refl_ps" : "model2d%refl", refl, gather_name(shot));
    }
    Array2<r4>& out = ps ? shot.data_ps : shot.data;
    if (!iswritedata) check_matrix(out, ps ? "data_ps" : "data", 1);
    check_slowness_grids("km2d_mod", kmmod, shot);
    if (s_source && ng > 0)
        std::printf("Warning: km2d_mod: the source leg on the S model is not modelled; gather traces are zeros\n");
    TraceFile f;
    if (iswritedata) f = open_trace_file(datafile, nt, true);
    const View<const c8, 1> spec = kmmod.km2d.wavelet_spectrum;
    gather_tables(kmmod, shot, sprefix, gprefix);
    for (i4 i = 1; i <= ng; ++i) {
        trace_tables(kmmod, shot, i, sprefix, gprefix);
        if (s_source) trace.fill(0.0f);
        else if (istheta) mod_kernal_control(refl, spec, shot.zs(i), shot.xs(i), shot.zg(i), shot.xg(i));
        else if (sk == Sort::other && !ps) mod_kernal_zo(refl, spec, shot.xs(i), shot.xg(i));
        else mod_kernal(refl, spec);
        check_trace_samples("km2d_mod", "the gather", i, trace.data(), nt);
        if (iswritedata) {
            write_trace_record(f, i, trace.data());
        } else {
            const i4 rows = static_cast<i4>(std::min<i8>(out.size(1), nt));
            for (i4 k = 1; k <= rows; ++k) out(k, i) = trace(k);
        }
    }
    if (iswritedata) close_trace_file(f);
    finalize_variable();
}

void km2d_mig(const kmmod2d& kmmod, const shot2d& shot, image2d& image, std::string_view datafile,
              std::string_view sprefix, std::string_view gprefix) {
    check_records("km2d_mig", kmmod, shot);
    if (!image.image.allocated() || image.image.size(1) != kmmod.model2d.NZ ||
        image.image.size(2) != kmmod.model2d.NX)
        kstr::fatal("km2d_mig", "image2d%image is not allocated on the window");
    if (image.IsIllum && (!image.illum.allocated() || image.illum.size(1) != kmmod.model2d.NZ ||
                          image.illum.size(2) != kmmod.model2d.NX))
        kstr::fatal("km2d_mig", "image2d%illum is not allocated on the window although IsIllum is set");
    image.image.fill(0.0f);
    initial_variable(kmmod, shot);
    check_gather_positions("km2d_mig", shot);
    if (!isreaddata) check_matrix(shot.data, "data", nt);
    check_slowness_grids("km2d_mig", kmmod, shot);
    TraceFile f;
    if (isreaddata) f = open_trace_file(datafile, nt, false);
    if (image.IsIllum) image.illum.fill(0.0f);
    const View<const c8, 1> spec = kmmod.km2d.wavelet_spectrum;
    const Sort sk = sort_kind();
    gather_tables(kmmod, shot, sprefix, gprefix);
    View<r4, 2> ill = image.IsIllum ? image.illum.view() : image.image.view();
    for (i4 i = 1; i <= ng; ++i) {
        if (isreaddata) read_trace_record(f, i, trace.data());
        else std::copy_n(&shot.data(1, i), nt, trace.data());
        check_trace_samples("km2d_mig", "the gather", i, trace.data(), nt);
        SweepLegs legs;
        trace_tables(kmmod, shot, i, sprefix, gprefix, &legs);
        if (istheta)
            mig_control(image.image, image.IsIllum, ill, spec, shot.zs(i), shot.xs(i), shot.zg(i), shot.xg(i), legs);
        else if (sk == Sort::other) mig_zo(image.image, image.IsIllum, ill, spec, shot.xs(i), shot.xg(i), legs);
        else mig_general(image.image, image.IsIllum, ill, spec, legs);
    }
    if (isreaddata) close_trace_file(f);
    module_km2d::finish_image(image, "km2d_mig");
    finalize_variable();
}

}  // namespace module_km2d
