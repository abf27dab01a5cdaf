/*
 * Turns the horizontal extent of one gather into a window of grid indices, then builds the
 * gather's records in that window: trace positions, framed or bare grids, wavelets, images.
 * axis_window does the arithmetic per axis, and finish_window or whole_model stores the result in
 * the namespace variables below. The builders other than init_ref set that window first and then
 * read it while they fill, so two gathers cannot be built at once on different threads. A false
 * return means the gather is skipped with a warning; inconsistent input is fatal.
 * aperture_image_l2g_real and its integer twin paste a window image back into the global grid.
 */
#include "module_aperture2d.hpp"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <iostream>
#include <string>

#include "kstr_frame.hpp"
#include "module_fftw.hpp"
#include "module_source.hpp"
#include "module_string.hpp"
#include "module_utility.hpp"

namespace module_aperture2d {

// Edges of the current window, measured from the model origin and margins included. whole_model
// writes xmin and zmin but leaves xmax and zmax as they were; nz_nx takes all four as its input.
r4 xmin = 0, xmax = 0, zmin = 0, zmax = 0;
// Window in global 1-based cell numbers. The range may start below 1 or end beyond the model,
// since the margins are not clipped here; l2g_i1i2 clips when an image is placed.
i4 ix1 = 0, ix2 = 0, iz1 = 0, iz2 = 0;
// Cells of the window without frame; both are 0 after an empty window.
i4 nx = 0, nz = 0;
// Frame width and framed extents, written by frame_records and read by frame_grid, so they belong
// to the last framed build and not to the last window.
i4 npml = 0, nx_pml = 0, nz_pml = 0;

// ---------------------------------------------------------------------------
// Window arithmetic

bool axis_indices(r4 emin, r4 emax, r4 d, i4& i1, i4& i2) {
    // Quotients beyond this bound give no window that could be allocated.
    constexpr r4 limit = 1.0e9f;
    // The quotients are bounded before they are cast, because a float outside the integer range
    // has no defined cast. A NaN fails both comparisons and so ends in the empty window as well.
    const r4 q1 = emin / d;
    const r4 q2 = emax / d;
    if (std::fabs(q1) < limit && std::fabs(q2) < limit) {
        // Edges 25 and 47 with d = 10 give 2.5 -> 2 -> a = 3 and 4.7 -> 5 -> b = 6. Truncation
        // moves a negative edge inward: -25 gives -2.5 -> -2 -> a = -1, the cell at -20, not the
        // one at -30.
        const i4 a = static_cast<i4>(q1) + 1;        // truncation toward zero
        const i4 b = static_cast<i4>(std::lround(q2)) + 1;  // nearest, halves away from zero
        // Edges closer than a cell can still give one cell, as a equals b then; only a reversed
        // pair falls through.
        if (b >= a) {
            i1 = a;
            i2 = b;
            return true;
        }
    }
    // The pair 1..0 stands for no cells: the usual count i2 - i1 + 1 gives 0, and a loop over it
    // does not run.
    i1 = 1;
    i2 = 0;
    return false;
}

// Distance of x from cell i1 of an axis whose cell 1 lies at origin. The plain result is (x -
// origin) - (i1 - 1) d; the rest makes sure that dividing it by d lands in the same cell as the
// unshifted position, so that a caller who truncates to a cell index gets the same cell with and
// without a window.
r4 local_position(r4 x, r4 origin, i4 i1, r4 d) {
    const r4 a = x - origin;
    const i4 k = i1 - 1;
    r4 l = a - static_cast<r4>(k) * d;
    // No correction is possible or needed here: with no shift the result is already exact to the
    // input, and for a negative value truncation would round toward zero and name the wrong cell.
    // The negated comparisons also let NaN out at this point.
    if (k == 0 || !(a >= 0.0f) || !(l >= 0.0f) || !(d > 0.0f)) return l;
    const r4 qa = a / d;
    // Keeps the integer casts below in range; a position this far out is returned as computed.
    if (!(qa < 1.0e9f)) return l;
    // The shift by whole cells may round across a cell edge; the position
    // then lies within rounding of that edge: take the edge of the cell the
    // unshifted position falls in, stepped to the neighbouring float if needed.
    const kstr::i8 want = static_cast<kstr::i8>(qa) - k;
    // With x = 125, origin = 100, d = 10 and i1 = 2: a = 25, l = 15, want = 2 - 1 = 1, and 15 / 10
    // truncates to 1 as well, so 15 is returned untouched.
    if (static_cast<kstr::i8>(l / d) == want) return l;
    // want * d is itself rounded and may still divide to want - 1, hence the walk over
    // neighbouring floats: upward while the cell found is too low, toward zero while it is too
    // high. The step limit only guarantees that the loop ends.
    l = static_cast<r4>(want) * d;
    for (int step = 0; step < 64; ++step) {
        const kstr::i8 got = static_cast<kstr::i8>(l / d);
        if (got == want) break;
        l = std::nextafter(l, got < want ? huge_r4 : 0.0f);
    }
    return l;
}

// Clips the window i1..i2 to the grid 1..n and gives the overlap in both numberings: g1..g2 in the
// grid, l1..l2 in the window. Window -1..8 on n = 6 gives g = 1..6 and l = 3..8. A window wholly
// outside gives g2 < g1, which the caller has to test.
void l2g_i1i2(i4 i1, i4 i2, i4 n, i4& l1, i4& l2, i4& g1, i4& g2) {
    g1 = i1 > 1 ? i1 : 1;
    g2 = i2 < n ? i2 : n;
    l1 = g1 - i1 + 1;
    l2 = g2 - i1 + 1;
}

// Widens the span by the margin, measures it from the origin and converts it to indices. emin and
// emax are written even when the result is false; i1..i2 is then 1..0.
bool axis_window(const span& s, r4 margin, r4 origin, r4 d, Far far, r4& emin, r4& emax, i4& i1, i4& i2) {
    emin = (s.lo - margin) - origin;
    // Both forms are the same sum on paper, but float addition rounds by order. Near a half cell
    // the last bit decides which way lround goes, so swapping the forms can change the window by
    // one cell.
    emax = far == Far::margin_last ? (s.hi + margin) - origin : (margin - origin) + s.hi;
    const bool ok = axis_indices(emin, emax, d, i1, i2);
    if (ok && !s.empty()) return true;
    i1 = 1;
    i2 = 0;
    return false;
}

// ---------------------------------------------------------------------------
// Shared checks

namespace detail {

// Text that names a gather in messages. The id is added only when the index is inside the id list,
// so the label can be formed before the index has been checked, as ms_window does.
std::string gather_label(const kstr::Array1<i4>& proid, i4 ipro, std::string_view kind) {
    std::string t = kstr::text(kind, " ", ipro);
    if (proid.allocated() && ipro >= 1 && ipro <= proid.size()) t += kstr::text(" (id ", proid(ipro), ")");
    return t;
}

// Checked read of a per-gather count. The index is validated, the count is not: zero and negative
// counts come back as they are and the caller decides what they mean.
i4 count_at(const kstr::Array1<i4>& n, i4 ipro, std::string_view what) {
    if (!n.allocated() || ipro < 1 || ipro > n.size())
        kstr::fatal(kstr::text("gather index ipro=", ipro, " outside the ", n.allocated() ? n.size() : 0,
                               " gathers of ", what));
    return n(ipro);
}

// Passes at once for n < 1, so a gather without entries may come with arrays that were never
// allocated. Only the upper end of ipro is tested; the lower end is the business of count_at.
template <class T>
void require_column_t(const kstr::Array2<T>& a, i4 n, i4 ipro, std::string_view what, const std::string& label) {
    if (n < 1) return;
    if (!a.allocated() || a.size(1) < n || a.size(2) < ipro)
        kstr::fatal(label, n, " entries of ", what, " needed, more than the geometry holds");
}
void require_column(const kstr::Array2<r4>& a, i4 n, i4 ipro, std::string_view what, const std::string& label) {
    require_column_t(a, n, ipro, what, label);
}
void require_column(const kstr::Array2<i4>& a, i4 n, i4 ipro, std::string_view what, const std::string& label) {
    require_column_t(a, n, ipro, what, label);
}

// One value per gather is needed here, not a column, so the length is compared with ipro itself.
void require_entry(const kstr::Array1<r4>& a, i4 ipro, std::string_view what, const std::string& label) {
    if (!a.allocated() || a.size() < ipro) kstr::fatal(label, "the geometry has no ", what);
}

// Goes to standard output and flushes, so the warning is visible even if a later fatal error ends
// the run.
void warn_skip(const std::string& label, const std::string& why) {
    std::cout << "WARNING: " << label << " " << why << "; skipped" << std::endl;
}

// Proves that a store of the given extents can be sized in 64 bits and fits the node's physical
// memory, and returns its bytes. Called before the allocation, so that an impossible request ends
// with the shape in the message.
kstr::i8 check_store(std::string_view what, std::initializer_list<kstr::i8> extents, kstr::i8 elem) {
    kstr::i8 cells = 1;
    bool over = false;
    std::string shape;
    for (kstr::i8 e : extents) {
        // A negative extent counts as 0, which makes the whole store 0 bytes instead of a negative
        // product.
        const kstr::i8 n = e > 0 ? e : 0;
        shape += kstr::text((shape.empty() ? "" : " x "), n);
        // The overflow is remembered in a flag rather than reported at once, so that the message
        // can still list the complete shape. After an overflow cells holds a wrapped value and is
        // not used.
        if (__builtin_mul_overflow(cells, n, &cells)) over = true;
    }
    kstr::i8 bytes = 0;
    if (over || __builtin_mul_overflow(cells, elem, &bytes))
        kstr::fatal(kstr::text(what, " (", shape, ") needs more than ", LLONG_MAX, " bytes"));
    // sysconf returns -1 when a value is not known, and the memory test is then left out. The
    // comparison is with installed memory, not with what is free at the moment.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    kstr::i8 mem = 0;
    if (pages > 0 && page > 0 && !__builtin_mul_overflow(static_cast<kstr::i8>(pages), static_cast<kstr::i8>(page), &mem) &&
        bytes > mem)
        kstr::fatal(kstr::text(what, " (", shape, ") needs ", bytes, " bytes, more than the ", mem,
                               " bytes of memory of this node"));
    return bytes;
}

// Renumbers a global row so that row i1 becomes 1: row 5 with i1 = 3 gives 3, and row 1 with i1 =
// -1 gives 3. The sum is formed in 64 bits because both terms are 32-bit values whose difference
// may not fit.
i4 window_row(i4 row, i4 i1, std::string_view what) {
    const kstr::i8 r = static_cast<kstr::i8>(row) + 1 - i1;
    if (r > INT_MAX || r < INT_MIN)
        kstr::fatal(what, "row ", row, " moved by the window start ", i1, " leaves a 32-bit row number");
    return static_cast<i4>(r);
}

// Written as !(d > 0) so that NaN is refused together with zero and negatives; the separate test
// is for infinity.
void require_spacing(r4 d, std::string_view what) {
    if (!(d > 0.0f) || !std::isfinite(d))
        kstr::fatal(kstr::text(what, "=", d, " must be a positive grid spacing"));
}

// Spectrum of the source wavelet at the length of a full linear convolution with a trace of nt
// samples. Sets nfft and allocates spec to that length.
void wavelet_spectrum(const module_datatype::source& src, i4 nt, kstr::Array1<kstr::c8>& spec, i4& nfft,
                      std::string_view who) {
    const std::string w(who);
    if (src.NW < 1) kstr::fatal(w, "NW=", src.NW, " must be at least 1");
    if (!src.wavelet.allocated() || src.wavelet.size() < src.NW)
        kstr::fatal(w, "source%wavelet holds ", src.wavelet.size(), " samples, NW=", src.NW, " needed");
    if (nt < 1) kstr::fatal(w, "NT=", nt, " must be at least 1");
    // NW = 100 and nt = 1000 give 1099 samples. A shorter transform would wrap the tail of the
    // convolution round onto its start. The sum is made in 64 bits and then tested, since two
    // large 32-bit counts could overflow.
    const kstr::i8 n = static_cast<kstr::i8>(src.NW) + nt - 1;
    if (n > INT_MAX) kstr::fatal(w, "NW + NT - 1 = ", n, " is too long");
    nfft = static_cast<i4>(n);
    spec.allocate(nfft);
    module_fftw::fft_wavelet(src.wavelet, spec, src.NW, nfft);
}

// Zero is a valid margin and gives the bare extent. Each pair carries its parameter name only for
// the message.
void require_margins(std::initializer_list<std::pair<const char*, r4>> margins) {
    for (const auto& [key, v] : margins)
        if (!(v >= 0.0f) || !std::isfinite(v))
            kstr::fatal(kstr::text(key, "=", v, " must be a finite margin, not negative: the window reaches that far "
                                                "beyond the gather's sources and receivers"));
}

// The value used above the surface is 1 / VMIN, so 1500 gives about 0.000667; a zero or NaN VMIN
// stops here before the division.
r4 air_slowness(const module_datatype::inv& inv) {
    if (!(inv.VMIN > 0.0f) || !std::isfinite(inv.VMIN))
        kstr::fatal(kstr::text("inv%VMIN=", inv.VMIN, " must be positive: its reciprocal is the slowness above "
                               "the surface"));
    return 1.0f / inv.VMIN;
}

}  // namespace detail

namespace {

// Window from the horizontal extremes of a gather into the module state.
// zstep is the spacing the model depth (NZ-1) is measured in; xfar and zfar
// the sum orders of the far edges.
// State: writes xmin, xmax, zmin, zmax, ix1, ix2, iz1, iz2, nx, nz.
bool finish_window(const span& s, const aperture& aper, const model2d& m, Far xfar, Far zfar, r4 zstep) {
    // The margins are checked before any state is written.
    detail::require_margins({{"APER_X", aper.APER_X}, {"APER_Z", aper.APER_Z}});
    span sz;
    sz.lo = aper.Z0;
    // The vertical extent comes from the model, not from the gather: NZ = 101, zstep = 10 and Z0 =
    // 0 span 0 to 1000, which with DZ = 10 and no margin gives rows 1..101.
    sz.hi = static_cast<r4>(m.NZ - 1) * zstep + aper.Z0;
    bool ok = axis_window(s, aper.APER_X, aper.X0, m.DX, xfar, xmin, xmax, ix1, ix2);
    // axis_window stands left of && on purpose: the z edges and indices are computed even when the
    // x axis has already failed, so the state does not keep values of an earlier gather.
    ok = axis_window(sz, aper.APER_Z, aper.Z0, m.DZ, zfar, zmin, zmax, iz1, iz2) && ok;
    if (!ok) {
        // One failed axis empties both. Otherwise nx could be 0 while nz still held a count from
        // the good axis.
        ix1 = iz1 = 1;
        ix2 = iz2 = 0;
    }
    nx = ix2 - ix1 + 1;
    nz = iz2 - iz1 + 1;
    return ok;
}

// Span from the first to the last model column, for windows that no trace positions bound.
span whole_width(const aperture& aper, const model2d& m) {
    span s;
    s.lo = aper.X0;
    s.hi = static_cast<r4>(m.NX - 1) * m.DX + aper.X0;
    return s;
}

// The whole model as the window: positions measured from X0, Z0.
// State: writes xmin, zmin, ix1, ix2, iz1, iz2, nx, nz.
bool whole_model(const aperture& aper, const model2d& model) {
    // With ix1 = iz1 = 1 the shift in local_position is zero, so positions come out as plain
    // distances from X0 and Z0. The sizes are taken from the model without using DX or DZ, which
    // is why the spacing checks apply to the aperture case alone.
    xmin = aper.X0;
    zmin = aper.Z0;
    ix1 = 1;
    ix2 = model.NX;
    iz1 = 1;
    iz2 = model.NZ;
    nx = model.NX;
    nz = model.NZ;
    return nx >= 1 && nz >= 1;
}

// Window of the given kind with the aperture on, the whole model with it off;
// a warning names the gather when the window holds no cells.
// State: writes the window.
template <class Compute>
bool window_or_model(const aperture& aper, const model2d& model, const std::string& label, Compute&& compute) {
    // The spacings divide the window edges in axis_indices, so they are checked before compute
    // runs.
    if (aper.IsAper) {
        detail::require_spacing(model.DX, "model2d%DX");
        detail::require_spacing(model.DZ, "model2d%DZ");
    }
    const bool ok = aper.IsAper ? compute() : whole_model(aper, model);
    if (!ok) {
        // The warning is written before the sizes are cleared, so that it can show which extent
        // was missing: a whole model may have rows but no columns.
        detail::warn_skip(label, kstr::text("has an empty window (", nz, " x ", nx, " cells)"));
        nx = nz = 0;
    }
    return ok;
}

std::string gather_label(const coord2d& coord, i4 ipro) { return detail::gather_label(coord.proid, ipro); }

// Geometry of gather ipro: its trace count, checked against the arrays.
i4 gather_traces(const coord2d& coord, i4 ipro) {
    // count_at has to come first, as it is what proves ipro valid for the reads and the array
    // tests that follow.
    const i4 ng = detail::count_at(coord.ng, ipro, "the geometry");
    if (ng < 1) return 0;
    const std::string label = gather_label(coord, ipro);
    // Holds for both element types, floats and integer ids. All six arrays are indexed together
    // per trace later, so one that is too short in either extent is fatal here rather than a bad
    // read in fill_shot.
    const auto fits = [&](const auto& a) { return a.allocated() && a.size(1) >= ng && a.size(2) >= ipro; };
    if (!fits(coord.xs) || !fits(coord.zs) || !fits(coord.xg) || !fits(coord.zg) || !fits(coord.sid) ||
        !fits(coord.gid))
        kstr::fatal(label, "ng=", ng, " traces, more than the geometry arrays hold");
    return ng;
}

// Window of gather ipro (general kind with the window on, the whole model
// with it off).  False, with a warning, when the gather is to be skipped.
// State: writes the window.
bool gather_window(const coord2d& coord, const aperture& aper, const model2d& model, i4 ipro) {
    // A gather without traces is skipped even with the aperture off, where the window itself would
    // not need them.
    const i4 ng = gather_traces(coord, ipro);
    if (ng < 1) {
        detail::warn_skip(gather_label(coord, ipro), "has no traces");
        return false;
    }
    return window_or_model(aper, model, gather_label(coord, ipro),
                           [&] { return coord_min_max(coord, aper, model, ipro); });
}

// Multisource gather: sources and receivers checked against the geometry.
// State: writes the window.
bool ms_window(const ms_coord2d& ms, const aperture& aper, const model2d& model, i4 ipro) {
    const std::string label = detail::gather_label(ms.proid, ipro, "multisource gather");
    const i4 ns = detail::count_at(ms.nsrc, ipro, "the multisource geometry");
    const i4 ng = detail::count_at(ms.ng, ipro, "the multisource geometry");
    // All columns that init_ms_shot will read are checked here, so that builder indexes them
    // without further tests.
    for (const auto* a : {&ms.xs, &ms.zs, &ms.delay, &ms.polarity}) detail::require_column(*a, ns, ipro, "sources", label);
    for (const auto* a : {&ms.xg, &ms.zg}) detail::require_column(*a, ng, ipro, "receivers", label);
    // Either kind alone is enough: ms_coord_min_max bounds the window by whichever positions
    // exist.
    if (ns < 1 && ng < 1) {
        detail::warn_skip(label, "has neither sources nor receivers");
        return false;
    }
    return window_or_model(aper, model, label, [&] { return ms_coord_min_max(ms, aper, model, ipro); });
}

// One-sided plane-wave gather: its receivers bound the window.
// State: writes the window.
bool pw1_window(const pw1_coord2d& pw, const aperture& aper, const model2d& model, i4 ipro) {
    const std::string label = detail::gather_label(pw.proid, ipro, "plane-wave gather");
    // A geometry without receiver counts is accepted and treated as zero receivers, in which case
    // the column checks below pass without looking at the arrays.
    const i4 ng = pw.ng.allocated() ? detail::count_at(pw.ng, ipro, "the plane-wave geometry") : 0;
    for (const auto* a : {&pw.xg, &pw.zg}) detail::require_column(*a, ng, ipro, "receivers", label);
    // Receivers are the only horizontal bound of this kind, so the aperture cannot work without
    // them. With the aperture off the whole model is used and the gather stays valid.
    if (aper.IsAper && ng < 1) {
        detail::warn_skip(label, "has no receivers to bound its window");
        return false;
    }
    return window_or_model(aper, model, label, [&] { return pw1_coord_min_max(pw, aper, model, ipro); });
}

// Two-sided plane wave: the whole model width.
// State: writes the window.
bool pw2_window(const aperture& aper, const model2d& model) {
    return window_or_model(aper, model, "two-sided plane-wave gather",
                           [&] { return pw2_coord_min_max(aper, model); });
}

// Positions in the window.
// State: reads ix1, iz1.
r4 local_x(r4 x, const aperture& aper, const model2d& m) { return local_position(x, aper.X0, ix1, m.DX); }
// zstep is the model's DX for the finite-difference and multisource records and DZ for the
// Kirchhoff, plane-wave and eikonal ones; it has to match the depth unit of the code that consumes
// the record.
r4 local_z(r4 z, const aperture& aper, r4 zstep) { return local_position(z, aper.Z0, iz1, zstep); }

// Larger arrays pass; only the leading n1 x n2 part is needed.
template <class A>
void require_grid(const A& a, i4 n1, i4 n2, const char* name) {
    if (a.size(1) < n1 || a.size(2) < n2)
        kstr::fatal(kstr::text(name, " is ", a.size(1), " x ", a.size(2), ", smaller than NZ x NX = ", n1, " x ", n2));
}

// Local framed copy of one global grid.
// State: reads the window, npml, nx_pml, nz_pml.
void frame_grid(const kstr::Array2<r4>& g, const model2d& model, bool on, kstr::Array2<r4>& out, const char* name) {
    // The module helpers below receive the nominal extents NZ and NX and not the array's own, so
    // the array is compared with them first.
    require_grid(g, model.NZ, model.NX, name);
    if (on) {
        module_utility::cut_and_pad_real2d(g, model.NZ, model.NX, iz1, iz2, ix1, ix2, npml, nz, nx, out);
    } else {
        // Without an aperture the window is the model itself, so framing it is enough and no cut
        // is made.
        out.allocate(nz_pml, nx_pml);
        module_utility::padarray_real_2d(g, model.NZ, npml, npml, model.NX, npml, npml, out, "replicate");
    }
}

// Writes a window image into the global grid. With the aperture on, cells of g outside the window
// become 0; with it off, or with a null aper, the image is copied cell for cell.
template <class T>
void place(const aperture* aper, View<const T, 2> img, i4 r_lo, i4 r_hi, i4 c_lo, i4 c_hi, View<T, 2> g, i4 gnz,
           i4 gnx, const char* who) {
    if (g.size(1) < gnz || g.size(2) < gnx)
        kstr::fatal(who, "the global grid is ", g.size(1), " x ", g.size(2), ", smaller than ", gnz, " x ", gnx);
    if (aper && aper->IsAper) {
        // The full array is cleared, including cells beyond gnz x gnx, before the overlap is
        // known. A window that misses the grid therefore leaves a zero grid and not old contents.
        for (kstr::i8 c = 1; c <= g.size(2); ++c)
            for (kstr::i8 r = 1; r <= g.size(1); ++r) g(r, c) = T(0);
        i4 q1, q2, r1, r2, p1, p2, c1, c2;
        // Rows -1..8 on gnz = 6 give q = 3..8 and r = 1..6, so img row 3 lands in g row 1, and the
        // two rows above the model are dropped.
        l2g_i1i2(r_lo, r_hi, gnz, q1, q2, r1, r2);
        l2g_i1i2(c_lo, c_hi, gnx, p1, p2, c1, c2);
        if (c2 < c1 || r2 < r1) return;
        // Only the last local row and column in use are compared, because the local indices start
        // at 1 or later by construction.
        if (img.size(1) < q2 || img.size(2) < p2)
            kstr::fatal(who, "the local image is ", img.size(1), " x ", img.size(2), ", smaller than its window "
                        "needs");
        for (i4 c = c1; c <= c2; ++c)
            for (i4 r = r1; r <= r2; ++r) g(r, c) = img(q1 + r - r1, p1 + c - c1);
    } else {
        // Here the extents must match exactly, unlike the aperture case where a larger image is
        // accepted.
        if (img.size(1) != g.size(1) || img.size(2) != g.size(2))
            kstr::fatal(who, "the local image is ", img.size(1), " x ", img.size(2), ", the global grid ",
                        g.size(1), " x ", g.size(2));
        for (kstr::i8 c = 1; c <= g.size(2); ++c)
            for (kstr::i8 r = 1; r <= g.size(1); ++r) g(r, c) = img(r, c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows of each kind

bool coord_min_max(const coord2d& coord, const aperture& aper, const model2d& model, i4 ipro) {
    // Sources and receivers both enter the span, so the window covers the whole ray spread of the
    // gather before margins are added.
    const i4 ng = gather_traces(coord, ipro);
    span s;
    s.add_column(coord.xs, ng, ipro);
    s.add_column(coord.xg, ng, ipro);
    return finish_window(s, aper, model, Far::margin_last, Far::margin_first, model.DX);
}

// Bounds from the sources and receivers that exist. The index and the x columns are checked again
// here because the function can be called without ms_window.
bool ms_coord_min_max(const module_datatype::ms_coord2d& mscoord, const aperture& aper, const model2d& model,
                      i4 ipro) {
    if (!mscoord.nsrc.allocated() || !mscoord.ng.allocated() || ipro < 1 || ipro > mscoord.nsrc.size() ||
        ipro > mscoord.ng.size())
        kstr::fatal(kstr::text("multisource gather index ipro=", ipro, " outside the geometry"));
    const i4 ns = mscoord.nsrc(ipro), ng = mscoord.ng(ipro);
    span s;
    // With a zero count the array is not looked at, so it may be unallocated.
    if (ns > 0) {
        if (mscoord.xs.size(1) < ns || mscoord.xs.size(2) < ipro)
            kstr::fatal(kstr::text("multisource gather ", ipro, ": nsrc=", ns, " sources, more than the geometry "
                                   "holds"));
        s.add_column(mscoord.xs, ns, ipro);
    }
    if (ng > 0) {
        if (mscoord.xg.size(1) < ng || mscoord.xg.size(2) < ipro)
            kstr::fatal(kstr::text("multisource gather ", ipro, ": ng=", ng, " receivers, more than the geometry "
                                   "holds"));
        s.add_column(mscoord.xg, ng, ipro);
    }
    return finish_window(s, aper, model, Far::margin_last, Far::margin_first, model.DX);
}

// Like the multisource case but bounded by receivers only; with none the span stays empty and the
// result is false.
bool pw1_coord_min_max(const module_datatype::pw1_coord2d& pwcoord, const aperture& aper, const model2d& model,
                       i4 ipro) {
    if (!pwcoord.ng.allocated() || ipro < 1 || ipro > pwcoord.ng.size())
        kstr::fatal(kstr::text("plane-wave gather index ipro=", ipro, " outside the geometry"));
    const i4 ng = pwcoord.ng(ipro);
    span s;
    if (ng > 0) {
        if (pwcoord.xg.size(1) < ng || pwcoord.xg.size(2) < ipro)
            kstr::fatal(kstr::text("plane-wave gather ", ipro, ": ng=", ng, " receivers, more than the geometry "
                                   "holds"));
        s.add_column(pwcoord.xg, ng, ipro);
    }
    return finish_window(s, aper, model, Far::margin_last, Far::margin_first, model.DX);
}

// Takes no gather index: a plane wave on both sides has no trace positions, so the model width is
// widened by the margin instead.
bool pw2_coord_min_max(const aperture& aper, const model2d& model) {
    return finish_window(whole_width(aper, model), aper, model, Far::margin_last, Far::margin_last, model.DX);
}

// Same window as the two-sided plane wave except that the model depth is measured in DZ. init_eik
// does not call this; it forms its own window with the margin-first sums.
bool eik_coord_min_max(const aperture& aper, const model2d& model) {
    return finish_window(whole_width(aper, model), aper, model, Far::margin_last, Far::margin_last, model.DZ);
}

// Window from extremes that the caller has already put in xmin, xmax, zmin and zmax. They are
// widened in place, so a second call without setting them again widens them twice.
bool nz_nx(i4& nz_out, i4& nx_out, r4 aperz, r4 aperx, r4 z0, r4 x0, r4 dz, r4 dx) {
    detail::require_margins({{"APER_X", aperx}, {"APER_Z", aperz}});
    // With xmin = 100, xmax = 500, aperx = 50, x0 = 0 and dx = 10 the edges become 50 and 550, the
    // indices 6 and 56, and nx_out 51.
    xmax = (xmax + aperx) - x0;
    xmin = (xmin - aperx) - x0;
    zmax = (zmax + aperz) - z0;
    zmin = (zmin - aperz) - z0;
    bool ok = axis_indices(xmin, xmax, dx, ix1, ix2);
    ok = axis_indices(zmin, zmax, dz, iz1, iz2) && ok;
    if (!ok) {
        ix1 = iz1 = 1;
        ix2 = iz2 = 0;
    }
    // The sizes go to the caller's variables; the namespace's own nx and nz are not set here, so a
    // builder helper that reads those must not follow this call directly.
    nx_out = ix2 - ix1 + 1;
    nz_out = iz2 - iz1 + 1;
    return ok;
}

// ---------------------------------------------------------------------------
// Placement

void aperture_image_l2g_real(const aperture* aper, View<const r4, 2> img, i4 iz1_, i4 iz2_, i4 ix1_, i4 ix2_,
                             View<r4, 2> g, i4 gnz, i4 gnx) {
    // The index ranges are passed in and not read from the module state, so an image can be placed
    // after another gather has moved the window. image2d keeps its own ranges for this.
    place<r4>(aper, img, iz1_, iz2_, ix1_, ix2_, g, gnz, gnx, "aperture_image_l2g_real");
}

void aperture_image_l2g_int(const aperture* aper, View<const i4, 2> img, i4 iz1_, i4 iz2_, i4 ix1_, i4 ix2_,
                            View<i4, 2> g, i4 gnz, i4 gnx) {
    place<i4>(aper, img, iz1_, iz2_, ix1_, ix2_, g, gnz, gnx, "aperture_image_l2g_int");
}

// ---------------------------------------------------------------------------
// Record helpers

namespace {

// Gather record: ids, positions in the window (depth in cells of zstep) and
// the output sampling.
// State: reads the window.
void fill_shot(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
               shot2d& shot, r4 zstep) {
    // Read without a check: the callers have run gather_window, which validated the index, the
    // count and all the columns used below.
    const i4 ng = coord.ng(ipro);
    shot.dt = oth.DT_OUT;
    shot.nt = oth.NT_OUT;
    shot.ng = ng;
    for (auto* a : {&shot.xs, &shot.zs, &shot.xg, &shot.zg}) a->allocate(ng);
    shot.sid.allocate(ng);
    shot.gid.allocate(ng);
    for (i4 k = 1; k <= ng; ++k) {
        // Uses ix1 and iz1 as they stand, so the window must belong to this same gather.
        shot.xs(k) = local_x(coord.xs(k, ipro), aper, model);
        shot.zs(k) = local_z(coord.zs(k, ipro), aper, zstep);
        shot.xg(k) = local_x(coord.xg(k, ipro), aper, model);
        shot.zg(k) = local_z(coord.zg(k, ipro), aper, zstep);
        shot.sid(k) = coord.sid(k, ipro);
        shot.gid(k) = coord.gid(k, ipro);
    }
}

// Grids a framed record carries.
enum class Carry {
    single,       // vel, vp, lambda, mu, refl (top npml rows zeroed), vs, den
    multisource,  // vel, refl, vs, den, as framed
};

// One surface row per model column is needed, because the frame and the window are cut from the
// full 1..NX range.
void check_fd(const fd2d& fd, const model2d& model) {
    if (fd.NPML < 0) kstr::fatal(kstr::text("NPML=", fd.NPML, " must not be negative"));
    if (!fd.itopo.allocated() || fd.itopo.size() < model.NX)
        kstr::fatal(kstr::text("fd2d%itopo holds ", fd.itopo.size(), " surface rows, NX=", model.NX, " needed"));
}

// Framed finite-difference input in the window: settings, wavelet on NT
// samples, itopo and the carried grids, framed by NPML replicated cells.
// State: reads the window; writes npml, nx_pml, nz_pml.
void frame_records(const aperture& aper, const model2d& model, const fd2d& fd, const source& src, model2d& lm,
                   fd2d& lfd, source& ls, Carry carry) {
    // Order matters here: the records are copied whole first, and the window-dependent fields are
    // then replaced. Moving a copy further down would put the global sizes and arrays back.
    const bool on = aper.IsAper;
    module_datatype::copytype_fd2d(fd, lfd);
    module_datatype::copytype_model2d(model, lm);
    npml = fd.NPML;
    module_datatype::copytype_source(src, ls);

    // NT is taken from the finite-difference settings, not from the source's NW: the wavelet
    // record ends up with one sample per time step.
    const i4 nt = lfd.NT;
    ls.wavelet.allocate(nt);
    module_source::wavelet_expand(src.wavelet, ls.wavelet, nt);

    // With the aperture off the copied NX and NZ are already the window's size.
    if (on) {
        lm.NX = nx;
        lm.NZ = nz;
    }
    const kstr::frame::Frame2 frame = kstr::frame::make_frame2(nz, nx, npml, fd.FD_ORDER, fd.IsFS);
    // Must be set before the first frame_grid call and before the itopo padding, both of which
    // size their output from them.
    nx_pml = static_cast<i4>(frame.nx_pml);
    nz_pml = static_cast<i4>(frame.nz_pml);

    if (on) {
        module_utility::cut_and_pad_int1d(fd.itopo, model.NX, ix1, ix2, npml, nx, lfd.itopo);
        // Surface rows count from the window's first row, as the positions do.
        for (auto& r : lfd.itopo) r = detail::window_row(r, iz1, "fd2d%itopo");
    } else {
        // No row shift is needed on this side: iz1 is 1 here, and window_row would return each row
        // unchanged.
        lfd.itopo.allocate(nx_pml);
        module_utility::padarray_int_1d(fd.itopo, nx, npml, npml, lfd.itopo, "replicate");
    }

    // Each grid is optional and is framed only if the model holds it; the size check sits in
    // frame_grid.
    if (model.vel.allocated()) frame_grid(model.vel, model, on, lm.vel, "model2d%vel");
    // The multisource record does not frame these three grids even when the model has them.
    if (carry == Carry::single) {
        if (model.vp.allocated()) frame_grid(model.vp, model, on, lm.vp, "model2d%vp");
        if (model.lambda.allocated()) frame_grid(model.lambda, model, on, lm.lambda, "model2d%lambda");
        if (model.mu.allocated()) frame_grid(model.mu, model, on, lm.mu, "model2d%mu");
    }
    if (model.refl.allocated()) {
        frame_grid(model.refl, model, on, lm.refl, "model2d%refl");
        // No reflectivity in the top absorbing rows.
        if (carry == Carry::single)
            for (i4 c = 1; c <= nx_pml; ++c)
                for (i4 r = 1; r <= npml; ++r) lm.refl(r, c) = 0.0f;
    }
    if (model.vs.allocated()) frame_grid(model.vs, model, on, lm.vs, "model2d%vs");
    if (model.den.allocated()) frame_grid(model.den, model, on, lm.den, "model2d%den");
}

// Zeroed image of the window, switches from oth.
// State: reads the window.
void fill_image(const other& oth, image2d& img) {
    // The index ranges travel with the image, as the module state will have moved to another
    // gather by the time the image is placed in the global grid.
    img.Illum_Order = oth.Illum_Order;
    img.IsIllum = oth.IsIllum;
    img.IsIllumReceiver = oth.IsIllumReceiver;
    img.IsPreStackImg = oth.IsPreStackImg;
    img.nx = nx;
    img.nz = nz;
    img.ix1 = ix1;
    img.ix2 = ix2;
    img.iz1 = iz1;
    img.iz2 = iz2;
    img.image.allocate(nz, nx);
    // illum stays unallocated when illumination is off, which is why finalize_image uses reset on
    // it.
    if (oth.IsIllum) img.illum.allocate(nz, nx);
}

// Surface depth of every window column, measured from the window's first
// row in cells of DZ; columns beyond the model take the nearest edge's value.
// State: reads the window.
void bare_surface(const kstr::Array1<r4>& topo, const aperture& aper, const model2d& model, kstr::Array1<r4>& out,
                  const char* name) {
    // The model's surface must cover all NX columns, since the cut below takes its edge values
    // from columns 1 and NX.
    if (!topo.allocated() || topo.size() < model.NX)
        kstr::fatal(kstr::text(name, " holds ", topo.size(), " surface depths, NX=", model.NX, " needed"));
    out.allocate(nx);
    i4 ext = 0;
    module_utility::cut_real_1d(topo, model.NX, ix1, ix2, ext, out);
    // The cut gives depths in global coordinates; this turns them in place into depths from row
    // iz1, on the same footing as the trace depths of a DZ-based shot record. It has to run once
    // only.
    for (i4 j = 1; j <= nx; ++j) out(j) = local_z(out(j), aper, model.DZ);
}

// Bare window of one global grid, nearest edge values beyond the model.
// State: reads the window.
void bare_grid(const kstr::Array2<r4>& g, const model2d& model, kstr::Array2<r4>& out, const char* name) {
    // Same input check as for framed grids, but the result is exactly nz x nx with no frame round
    // it.
    require_grid(g, model.NZ, model.NX, name);
    out.allocate(nz, nx);
    i4 e1 = 0, e2 = 0;
    module_utility::cut_real_2d(g, model.NZ, iz1, iz2, e1, model.NX, ix1, ix2, e2, out);
}

// Kirchhoff record of the window: settings, spectrum, surface and grids
// (vel, refl; with all_grids also vs and refl_ps).
// State: reads the window.
void fill_kmmod(const aperture& aper, const model2d& model, const km2d& km, const source& src, kmmod2d& kmmod,
                bool all_grids) {
    // As in frame_records, the copies come first and the fields that depend on the window
    // overwrite them.
    module_datatype::copytype_model2d(model, kmmod.model2d);
    module_datatype::copytype_km2d(km, kmmod.km2d);
    module_datatype::copytype_source(src, kmmod.source);
    // Stores the transform length in NT_CONV together with the spectrum, so the two always agree.
    // It reads the wavelet of the caller's source.
    detail::wavelet_spectrum(src, kmmod.km2d.NT, kmmod.km2d.wavelet_spectrum, kmmod.km2d.NT_CONV, "km2d");
    model2d& lm = kmmod.model2d;
    lm.NX = nx;
    lm.NZ = nz;
    bare_surface(km.topo, aper, model, kmmod.km2d.topo, "km2d%topo");
    if (model.vel.allocated()) bare_grid(model.vel, model, lm.vel, "model2d%vel");
    // vs and refl_ps are cut for point-source gathers; the plane-wave builders pass all_grids as
    // false and leave them out.
    if (all_grids && model.vs.allocated()) bare_grid(model.vs, model, lm.vs, "model2d%vs");
    if (model.refl.allocated()) bare_grid(model.refl, model, lm.refl, "model2d%refl");
    if (all_grids && model.refl_ps.allocated()) bare_grid(model.refl_ps, model, lm.refl_ps, "model2d%refl_ps");
}

}  // namespace

// ---------------------------------------------------------------------------
// Finite-difference builders

bool init_shot(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
               shot2d& shot) {
    // Each builder recomputes the window from its own arguments. It can thus be called alone or in
    // any order, at the price of repeated work and, for a skipped gather, a repeated warning.
    if (!gather_window(coord, aper, model, ipro)) return false;
    const kstr::alloc_scope scope("the positions of the ", coord.ng(ipro), " traces of the gather");
    // Depth in cells of DX, as the finite-difference chain measures it.
    fill_shot(coord, aper, model, oth, ipro, shot, model.DX);
    return true;
}

bool init_fdmod(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                const source& src, i4 ipro, fdmod2d& fdmod) {
    // Tested ahead of the window, so a negative frame width is fatal even for a gather that would
    // be skipped.
    if (fd.NPML < 0) kstr::fatal(kstr::text("NPML=", fd.NPML, " must not be negative"));
    if (!gather_window(coord, aper, model, ipro)) return false;
    // Comes after the window test: the surface array of a skipped gather is not examined.
    check_fd(fd, model);
    const kstr::alloc_scope scope("the model window of ", nz, " by ", nx, " cells padded by NPML=", fd.NPML,
                                  " and the wavelet of NT=", fd.NT, " samples");
    frame_records(aper, model, fd, src, fdmod.model2d, fdmod.fd2d, fdmod.source, Carry::single);
    return true;
}

bool init_image(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
                image2d& img) {
    // The image has the size of the bare window; the frame of the matching fdmod2d is not part of
    // it.
    if (!gather_window(coord, aper, model, ipro)) return false;
    const kstr::alloc_scope scope("the image window of ", nz, " by ", nx, " cells");
    fill_image(oth, img);
    return true;
}

bool init_wf(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd, i4 ipro,
             wfstore2d& wf) {
    if (!gather_window(coord, aper, model, ipro)) return false;
    wf.nt = fd.NT;
    // One extra cell on each side of the window. With nz = 100, nx = 200 and NT = 1000 the store
    // is 102 x 202 x 1000 floats, or 82416000 bytes.
    wf.nx2 = nx + 2;
    wf.nz2 = nz + 2;
    // Runs before allocate, because the product of three extents passes the node's memory long
    // before any single one looks wrong.
    detail::check_store("wfstore2d%wf", {wf.nz2, wf.nx2, wf.nt}, sizeof(r4));
    const kstr::alloc_scope scope("the source wavefield store of NT=", wf.nt, " steps of the ", wf.nz2, " by ",
                                  wf.nx2, " cells of the window and its ring");
    wf.wf.allocate(wf.nz2, wf.nx2, wf.nt);
    return true;
}

bool init_shot_img_fdm(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                       const source& src, const other& oth, i4 ipro, shot2d& shot, image2d& img, fdmod2d& fdmod) {
    // The records are cleared before the window test, so a skipped gather returns empty records
    // and not those of the previous one.
    fdmod = fdmod2d{};
    img = image2d{};
    shot = shot2d{};
    // Tested once up front, so a skipped gather is reported by one warning. The results of the
    // three builders below can be ignored: they form the same window from the same arguments.
    if (!gather_window(coord, aper, model, ipro)) return false;
    init_shot(coord, aper, model, oth, ipro, shot);
    init_fdmod(coord, aper, model, fd, src, ipro, fdmod);
    init_image(coord, aper, model, oth, ipro, img);
    return true;
}

bool init_shot_fdm(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const source& src, const other& oth, i4 ipro, shot2d& shot, fdmod2d& fdmod) {
    fdmod = fdmod2d{};
    shot = shot2d{};
    if (!gather_window(coord, aper, model, ipro)) return false;
    init_shot(coord, aper, model, oth, ipro, shot);
    init_fdmod(coord, aper, model, fd, src, ipro, fdmod);
    return true;
}

// The six released arrays are those fill_shot allocates. data and data_ps are not set by any
// builder here, so they may be absent and are reset.
void finalize_shot(shot2d& shot) {
    shot.xs.release();
    shot.zs.release();
    shot.xg.release();
    shot.zg.release();
    shot.sid.release();
    shot.gid.release();
    shot.data.reset();
    shot.data_ps.reset();
}

// Reset is used throughout because frame_records fills a grid only when the model has it.
void finalize_fdmod(fdmod2d& fdmod) {
    fdmod.model2d.vel.reset();
    fdmod.fd2d.itopo.reset();
    fdmod.source.wavelet.reset();
    fdmod.model2d.refl.reset();
    fdmod.model2d.lambda.reset();
    fdmod.model2d.mu.reset();
    fdmod.model2d.vp.reset();
    fdmod.model2d.vs.reset();
    fdmod.model2d.den.reset();
}

void finalize_image(image2d& img) {
    img.image.reset();
    img.illum.reset();
}

void finalize_wf(wfstore2d& wf) { wf.wf.reset(); }

void finalize_shot_fdm(shot2d& shot, fdmod2d& fdmod) {
    finalize_shot(shot);
    finalize_fdmod(fdmod);
}

void finalize_shot_img_fdm(shot2d& shot, image2d& img, fdmod2d& fdmod) {
    finalize_shot(shot);
    finalize_image(img);
    finalize_fdmod(fdmod);
}

// ---------------------------------------------------------------------------
// Multisource builders

bool init_ms_shot(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const other& oth,
                  i4 ipro, ms_shot2d& shot) {
    // ms_window has checked the counts and every column read below.
    if (!ms_window(mscoord, aper, model, ipro)) return false;
    const i4 ns = mscoord.nsrc(ipro), ng = mscoord.ng(ipro);
    shot.dt = oth.DT_OUT;
    shot.nt = oth.NT_OUT;
    shot.ns = ns;
    shot.ng = ng;
    // A count of 0 gives arrays of no elements, and the matching loop does not run; the record is
    // still valid if the other kind has entries.
    for (auto* a : {&shot.xs, &shot.zs, &shot.delay, &shot.polarity}) a->allocate(ns);
    for (auto* a : {&shot.xg, &shot.zg}) a->allocate(ng);
    for (i4 i = 1; i <= ns; ++i) {
        shot.delay(i) = mscoord.delay(i, ipro);
        shot.polarity(i) = mscoord.polarity(i, ipro);
        shot.xs(i) = local_x(mscoord.xs(i, ipro), aper, model);
        // Depth is measured with DX, as in init_shot, so both kinds of finite-difference record
        // use the same unit.
        shot.zs(i) = local_z(mscoord.zs(i, ipro), aper, model.DX);
    }
    for (i4 j = 1; j <= ng; ++j) {
        shot.xg(j) = local_x(mscoord.xg(j, ipro), aper, model);
        shot.zg(j) = local_z(mscoord.zg(j, ipro), aper, model.DX);
    }
    return true;
}

bool init_ms_fdmod(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const source& src, i4 ipro, fdmod2d& fdmod) {
    if (fd.NPML < 0) kstr::fatal(kstr::text("NPML=", fd.NPML, " must not be negative"));
    if (!ms_window(mscoord, aper, model, ipro)) return false;
    check_fd(fd, model);
    // The multisource set keeps the reflectivity in the top frame rows, where the single-gather
    // set zeroes it.
    frame_records(aper, model, fd, src, fdmod.model2d, fdmod.fd2d, fdmod.source, Carry::multisource);
    return true;
}

bool init_ms_image(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, image2d& img) {
    if (!ms_window(mscoord, aper, model, ipro)) return false;
    fill_image(oth, img);
    return true;
}

bool init_ms_shot_fdm(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                      const source& src, const other& oth, i4 ipro, ms_shot2d& shot, fdmod2d& fdmod) {
    fdmod = fdmod2d{};
    shot = ms_shot2d{};
    // The && chain stops at the first builder that skips, so a gather is warned about once and
    // later records are not built.
    if (init_ms_shot(mscoord, aper, model, oth, ipro, shot) &&
        init_ms_fdmod(mscoord, aper, model, fd, src, ipro, fdmod))
        return true;
    // A partly built set is thrown away, so that on false the caller holds only empty records.
    fdmod = fdmod2d{};
    shot = ms_shot2d{};
    return false;
}

// Same scheme with the image as third member; the order also fixes which builder gets to report a
// skip.
bool init_ms_shot_img_fdm(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                          const source& src, const other& oth, i4 ipro, ms_shot2d& shot, image2d& img,
                          fdmod2d& fdmod) {
    fdmod = fdmod2d{};
    img = image2d{};
    shot = ms_shot2d{};
    if (init_ms_shot(mscoord, aper, model, oth, ipro, shot) &&
        init_ms_fdmod(mscoord, aper, model, fd, src, ipro, fdmod) &&
        init_ms_image(mscoord, aper, model, oth, ipro, img))
        return true;
    fdmod = fdmod2d{};
    img = image2d{};
    shot = ms_shot2d{};
    return false;
}

void finalize_ms_shot(ms_shot2d& shot) {
    shot.xs.release();
    shot.zs.release();
    shot.delay.release();
    shot.polarity.release();
    shot.xg.release();
    shot.zg.release();
    shot.data.reset();
}

void finalize_ms_shot_fdm(ms_shot2d& shot, fdmod2d& fdmod) {
    finalize_ms_shot(shot);
    finalize_fdmod(fdmod);
}

void finalize_ms_shot_img_fdm(ms_shot2d& shot, image2d& img, fdmod2d& fdmod) {
    finalize_ms_shot(shot);
    finalize_image(img);
    finalize_fdmod(fdmod);
}

// ---------------------------------------------------------------------------
// Kirchhoff builders

bool init_kmmod(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                const source& src, i4 ipro, kmmod2d& kmmod) {
    // The window must be in place before fill_kmmod, which takes no gather and reads only the
    // module state.
    if (!gather_window(coord, aper, model, ipro)) return false;
    fill_kmmod(aper, model, km, src, kmmod, true);
    return true;
}

bool init_shot_kmm(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                   const source& src, const other& oth, i4 ipro, shot2d& shot, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    shot = shot2d{};
    if (!gather_window(coord, aper, model, ipro)) return false;
    // Depth is in cells of DZ here, while init_shot uses DX. The two shot records are therefore
    // interchangeable only when both spacings are equal.
    fill_shot(coord, aper, model, oth, ipro, shot, model.DZ);
    fill_kmmod(aper, model, km, src, kmmod, true);
    return true;
}

bool init_shot_img_kmm(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, shot2d& shot, image2d& img, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    img = image2d{};
    shot = shot2d{};
    // One window serves all three records, since the fill helpers below do not move it.
    if (!gather_window(coord, aper, model, ipro)) return false;
    fill_shot(coord, aper, model, oth, ipro, shot, model.DZ);
    fill_image(oth, img);
    fill_kmmod(aper, model, km, src, kmmod, true);
    return true;
}

// The spectrum and the surface are allocated by every successful fill_kmmod and are released; the
// grids depend on the model and are reset.
void finalize_kmmod(kmmod2d& kmmod) {
    kmmod.km2d.wavelet_spectrum.release();
    kmmod.km2d.topo.release();
    kmmod.model2d.vel.reset();
    kmmod.model2d.vs.reset();
    kmmod.model2d.refl.reset();
    kmmod.model2d.refl_ps.reset();
}

void finalize_shot_kmm(shot2d& shot, kmmod2d& kmmod) {
    finalize_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_shot_img_kmm(shot2d& shot, image2d& img, kmmod2d& kmmod) {
    finalize_shot(shot);
    finalize_image(img);
    finalize_kmmod(kmmod);
}

// ---------------------------------------------------------------------------
// Plane-wave Kirchhoff builders

namespace {

// Per-gather plane-wave source and sampling, shared by both kinds.
template <class Coord, class Shot>
void fill_pw_gather(const Coord& pw, const other& oth, i4 ipro, Shot& shot, const std::string& label) {
    // Each of these holds one value per gather, so a length of at least ipro is enough.
    for (const auto* a : {&pw.zp1, &pw.theta_x1, &pw.xref_1})
        detail::require_entry(*a, ipro, "source plane wave of this gather", label);
    if (!pw.proid.allocated() || pw.proid.size() < ipro) kstr::fatal(label, "the geometry has no gather id");
    shot.dt = oth.DT_OUT;
    // Copied as given, without the shift to the window that receiver positions get, so these
    // values stay in the coordinates of the geometry.
    shot.zp1 = pw.zp1(ipro);
    shot.theta_x1 = pw.theta_x1(ipro);
    shot.xref_1 = pw.xref_1(ipro);
    shot.nt = oth.NT_OUT;
    shot.proid = pw.proid(ipro);
    // A geometry without receiver counts gives 0, the same reading as in pw1_window.
    shot.ng = pw.ng.allocated() ? pw.ng(ipro) : 0;
}

}  // namespace

bool init_pw1_shot(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, pw1_shot2d& shot) {
    const std::string label = detail::gather_label(pwcoord.proid, ipro, "plane-wave gather");
    // Also checks the xg and zg columns; the gid column is left for the check further down.
    if (!pw1_window(pwcoord, aper, model, ipro)) return false;
    fill_pw_gather(pwcoord, oth, ipro, shot, label);
    // Without receiver counts the record is complete with its source plane wave alone, and the
    // receiver arrays stay unallocated.
    if (!pwcoord.ng.allocated()) return true;
    const i4 ng = shot.ng;
    detail::require_column(pwcoord.gid, ng, ipro, "receiver ids", label);
    for (auto* a : {&shot.xg, &shot.zg}) a->allocate(ng);
    shot.gid.allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        shot.xg(i) = local_x(pwcoord.xg(i, ipro), aper, model);
        shot.zg(i) = local_z(pwcoord.zg(i, ipro), aper, model.DZ);
        shot.gid(i) = pwcoord.gid(i, ipro);
    }
    return true;
}

bool init_pw2_shot(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, pw2_shot2d& shot) {
    const std::string label = detail::gather_label(pwcoord.proid, ipro, "plane-wave gather");
    // Checked ahead of the window, because pw2_window knows nothing about the gather and could not
    // catch a bad index.
    const i4 ng = pwcoord.ng.allocated() ? detail::count_at(pwcoord.ng, ipro, "the plane-wave geometry") : 0;
    if (!pw2_window(aper, model)) return false;
    fill_pw_gather(pwcoord, oth, ipro, shot, label);
    if (!pwcoord.ng.allocated()) return true;
    detail::require_column(pwcoord.gid, ng, ipro, "trace ids", label);
    // The receiver side is itself a set of plane waves, one per trace, so these are ng x gathers
    // arrays, unlike the one-per-gather source values.
    for (const auto* a : {&pwcoord.zp2, &pwcoord.theta_x2, &pwcoord.xref_2})
        detail::require_column(*a, ng, ipro, "receiver plane waves", label);
    shot.gid.allocate(ng);
    for (auto* a : {&shot.zp2, &shot.theta_x2, &shot.xref_2}) a->allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        shot.gid(i) = pwcoord.gid(i, ipro);
        // Plane-wave parameters are copied unshifted, as on the source side.
        shot.zp2(i) = pwcoord.zp2(i, ipro);
        shot.theta_x2(i) = pwcoord.theta_x2(i, ipro);
        shot.xref_2(i) = pwcoord.xref_2(i, ipro);
    }
    return true;
}

bool init_pw1_image(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                    i4 ipro, image2d& img) {
    if (!pw1_window(pwcoord, aper, model, ipro)) return false;
    fill_image(oth, img);
    return true;
}

// Needs no gather index: with the whole model width as window the image has the same shape for
// every gather of the same model and aperture.
bool init_pw2_image(const aperture& aper, const model2d& model, const other& oth, image2d& img) {
    if (!pw2_window(aper, model)) return false;
    fill_image(oth, img);
    return true;
}

bool init_pw1_kmmod(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                    const source& src, i4 ipro, kmmod2d& kmmod) {
    if (!pw1_window(pwcoord, aper, model, ipro)) return false;
    // all_grids is false: no window of vs or refl_ps is made for plane waves.
    fill_kmmod(aper, model, km, src, kmmod, false);
    return true;
}

bool init_pw2_kmmod(const aperture& aper, const model2d& model, const km2d& km, const source& src,
                    kmmod2d& kmmod) {
    if (!pw2_window(aper, model)) return false;
    fill_kmmod(aper, model, km, src, kmmod, false);
    return true;
}

bool init_pw1_shot_kmm(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, pw1_shot2d& shot, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    shot = pw1_shot2d{};
    // The shot comes first because it validates the plane-wave entries; a skip there saves the
    // cost of the spectrum and the grid cuts.
    if (init_pw1_shot(pwcoord, aper, model, oth, ipro, shot) &&
        init_pw1_kmmod(pwcoord, aper, model, km, src, ipro, kmmod))
        return true;
    kmmod = kmmod2d{};
    shot = pw1_shot2d{};
    return false;
}

bool init_pw1_shot_img_kmm(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model,
                           const km2d& km, const source& src, const other& oth, i4 ipro, pw1_shot2d& shot,
                           image2d& img, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    img = image2d{};
    shot = pw1_shot2d{};
    if (init_pw1_shot(pwcoord, aper, model, oth, ipro, shot) &&
        init_pw1_image(pwcoord, aper, model, oth, ipro, img) &&
        init_pw1_kmmod(pwcoord, aper, model, km, src, ipro, kmmod))
        return true;
    // Clears what the earlier builders in the chain may have filled.
    kmmod = kmmod2d{};
    img = image2d{};
    shot = pw1_shot2d{};
    return false;
}

bool init_pw2_shot_kmm(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, pw2_shot2d& shot, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    shot = pw2_shot2d{};
    // Both builders form the same whole-width window, so a window that passes in the first also
    // passes in the second.
    if (init_pw2_shot(pwcoord, aper, model, oth, ipro, shot) && init_pw2_kmmod(aper, model, km, src, kmmod))
        return true;
    kmmod = kmmod2d{};
    shot = pw2_shot2d{};
    return false;
}

bool init_pw2_shot_img_kmm(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model,
                           const km2d& km, const source& src, const other& oth, i4 ipro, pw2_shot2d& shot,
                           image2d& img, kmmod2d& kmmod) {
    kmmod = kmmod2d{};
    img = image2d{};
    shot = pw2_shot2d{};
    // Only the shot depends on ipro; the image and the model record follow from the aperture and
    // model alone.
    if (init_pw2_shot(pwcoord, aper, model, oth, ipro, shot) && init_pw2_image(aper, model, oth, img) &&
        init_pw2_kmmod(aper, model, km, src, kmmod))
        return true;
    kmmod = kmmod2d{};
    img = image2d{};
    shot = pw2_shot2d{};
    return false;
}

// Reset and not release, because init_pw1_shot may return true without having allocated any
// receiver array.
void finalize_pw1_shot(pw1_shot2d& shot) {
    shot.xg.reset();
    shot.zg.reset();
    shot.gid.reset();
    shot.data.reset();
}

// Same reason as for the one-sided record: the trace arrays exist only if the geometry has trace
// counts.
void finalize_pw2_shot(pw2_shot2d& shot) {
    shot.gid.reset();
    shot.zp2.reset();
    shot.xref_2.reset();
    shot.theta_x2.reset();
    shot.data.reset();
}

void finalize_pw1_shot_kmm(pw1_shot2d& shot, kmmod2d& kmmod) {
    finalize_pw1_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_pw1_shot_img_kmm(pw1_shot2d& shot, image2d& img, kmmod2d& kmmod) {
    finalize_image(img);
    finalize_pw1_shot_kmm(shot, kmmod);
}

void finalize_pw2_shot_kmm(pw2_shot2d& shot, kmmod2d& kmmod) {
    finalize_pw2_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_pw2_shot_img_kmm(pw2_shot2d& shot, image2d& img, kmmod2d& kmmod) {
    finalize_image(img);
    finalize_pw2_shot_kmm(shot, kmmod);
}

// ---------------------------------------------------------------------------
// Green's-function builders

bool init_gdmod_v1(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const gdm2d& gdm, const source& src, i4 ipro, gdmod2d& gdmod) {
    // Same order of checks as init_fdmod: frame width, then window, then surface array.
    if (fd.NPML < 0) kstr::fatal(kstr::text("NPML=", fd.NPML, " must not be negative"));
    if (!gather_window(coord, aper, model, ipro)) return false;
    check_fd(fd, model);
    module_datatype::copytype_gdm2d(gdm, gdmod.gdm);
    // Uses the smaller grid set, so vp, lambda and mu are not framed and the reflectivity is kept
    // in the top frame rows.
    frame_records(aper, model, fd, src, gdmod.model, gdmod.fd, gdmod.src, Carry::multisource);
    return true;
}

// Frameless counterpart of init_gdmod_v1: it needs no fd2d, cuts bare grids and prepares the
// wavelet as a spectrum instead of a time series.
bool init_gdmod_v2(const coord2d& coord, const aperture& aper, const model2d& model, const gdm2d& gdm,
                   const source& src, i4 ipro, gdmod2d& gdmod) {
    if (!gather_window(coord, aper, model, ipro)) return false;
    module_datatype::copytype_gdm2d(gdm, gdmod.gdm);
    module_datatype::copytype_model2d(model, gdmod.model);
    module_datatype::copytype_source(src, gdmod.src);
    // NT is read from the copy just made, so copytype_gdm2d must come before this line. The
    // transform length goes to nfft.
    detail::wavelet_spectrum(src, gdmod.gdm.NT, gdmod.gdm.wavelet_spectrum, gdmod.gdm.nfft, "gdm2d");
    // Two NT-sample traces convolve or correlate without wrap-around at 2 NT - 1.
    const kstr::i8 nconv = 2 * static_cast<kstr::i8>(gdmod.gdm.NT) - 1;
    // NT = 1000 gives 1999. The doubling is done in 64 bits, as NT above about 1.07e9 would
    // overflow 32 bits.
    if (nconv > INT_MAX) kstr::fatal("gdm2d", "2 NT - 1 = ", nconv, " is too long");
    gdmod.gdm.nconv = static_cast<i4>(nconv);
    model2d& lm = gdmod.model;
    lm.NX = nx;
    lm.NZ = nz;
    bare_surface(gdm.topo, aper, model, gdmod.gdm.topo, "gdm2d%topo");
    if (model.vel.allocated()) bare_grid(model.vel, model, lm.vel, "model2d%vel");
    if (model.refl.allocated()) bare_grid(model.refl, model, lm.refl, "model2d%refl");
    if (model.vs.allocated()) bare_grid(model.vs, model, lm.vs, "model2d%vs");
    if (model.den.allocated()) bare_grid(model.den, model, lm.den, "model2d%den");
    return true;
}

bool init_shot_gdmod_v1(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth,
                        const fd2d& fd, const gdm2d& gdm, const source& src, i4 ipro, shot2d& shot,
                        gdmod2d& gdmod) {
    gdmod = gdmod2d{};
    shot = shot2d{};
    // The shot depth is measured in DX here because it goes through init_shot; init_shot_gdmod_v2
    // uses DZ.
    if (init_shot(coord, aper, model, oth, ipro, shot) &&
        init_gdmod_v1(coord, aper, model, fd, gdm, src, ipro, gdmod))
        return true;
    gdmod = gdmod2d{};
    shot = shot2d{};
    return false;
}

bool init_shot_gdmod_v2(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth,
                        const gdm2d& gdm, const source& src, i4 ipro, shot2d& shot, gdmod2d& gdmod) {
    gdmod = gdmod2d{};
    shot = shot2d{};
    if (!gather_window(coord, aper, model, ipro)) return false;
    fill_shot(coord, aper, model, oth, ipro, shot, model.DZ);
    // Its result can be ignored: the same arguments have just given a valid window.
    init_gdmod_v2(coord, aper, model, gdm, src, ipro, gdmod);
    return true;
}

void finalize_gdmod(gdmod2d& gdmod) {
    if (gdmod.fd.itopo.allocated()) {
        gdmod.fd.itopo.release();
        gdmod.src.wavelet.release();
        gdmod.model.vel.release();
    }
    gdmod.model.refl.reset();
    gdmod.model.vs.reset();
    gdmod.model.den.reset();
}

void finalize_shot_gdmod(shot2d& shot, gdmod2d& gdmod) {
    finalize_shot(shot);
    finalize_gdmod(gdmod);
}

// ---------------------------------------------------------------------------
// Eikonal and ray builders

bool init_eik(const eik_coord2d& ecoord, const aperture& aper, const model2d& model, i4 isrc, eikmod2d& eik) {
    // Formed before the index check, which is possible because gather_label leaves the id out when
    // isrc is outside the list.
    const std::string label = detail::gather_label(ecoord.sid, isrc, "eikonal source");
    if (!ecoord.xs.allocated() || !ecoord.zs.allocated() || isrc < 1 || isrc > ecoord.xs.size() ||
        isrc > ecoord.zs.size())
        kstr::fatal(label, "outside the eikonal source list of ", ecoord.xs.allocated() ? ecoord.xs.size() : 0,
                    " sources");
    // Optional for the other builders, but required here since the travel-time grid has no meaning
    // without a velocity.
    if (!model.vel.allocated()) kstr::fatal(label, "model2d%vel is absent");
    eik = eikmod2d{};
    // The whole model widened by the margins, the far edges summed margin first.
    const bool ok = window_or_model(aper, model, label, [&] {
        return finish_window(whole_width(aper, model), aper, model, Far::margin_first, Far::margin_first,
                             model.DZ);
    });
    // On a skip eik has already been replaced by an empty record.
    if (!ok) return false;
    module_datatype::copytype_model2d(model, eik.model2d);
    eik.model2d.NX = nx;
    eik.model2d.NZ = nz;
    bare_grid(model.vel, model, eik.model2d.vel, "model2d%vel");
    // Same shape as the velocity window, so both can be indexed alike.
    eik.t.allocate(nz, nx);
    eik.xs = local_x(ecoord.xs(isrc), aper, model);
    eik.zs = local_z(ecoord.zs(isrc), aper, model.DZ);
    return true;
}

void finalize_eik(eikmod2d& eik) {
    eik.model2d.vel.release();
    eik.t.reset();
}

// Builds the ray-tracing grid over the whole model with a frame of ref_frame cells, and the trace
// positions measured in that grid. It does not use the window indices of the other builders; of
// the module state it writes only xmin and zmin.
bool init_ref(const coord2d& coord, const aperture& aper, const model2d& model, const module_datatype::inv& inv,
              View<const i4, 1> surf, i4 ipro, ref2d& ref) {
    ref = ref2d{};
    // Taken before the gather is looked at, so a bad VMIN is fatal even for a gather that would be
    // skipped. On a skip the record holds only dx and dz.
    const r4 a = detail::air_slowness(inv);
    ref.dx = model.DX;
    ref.dz = model.DZ;
    const std::string label = gather_label(coord, ipro);
    const i4 ng = gather_traces(coord, ipro);
    if (ng < 1) {
        detail::warn_skip(label, "has no traces");
        return false;
    }
    if (model.NX < 1 || model.NZ < 1) {
        detail::warn_skip(label, "lies in a model of no cells");
        return false;
    }
    // Only a warning: the result is the same as with the aperture off.
    if (aper.IsAper)
        std::cout << "WARNING: " << label << ": the ray window covers the whole model; IsAper is ignored"
                  << std::endl;
    if (!model.vel.allocated()) kstr::fatal(label, "model2d%vel is absent");
    require_grid(model.vel, model.NZ, model.NX, "model2d%vel");
    if (surf.size() < model.NX)
        kstr::fatal("init_ref", "the surface holds ", surf.size(), " rows, NX=", model.NX, " needed");
    // The rows index the framed grid after the shift by f, so one outside 1..NZ would mark a
    // surface in the frame or beyond it.
    for (i4 j = 1; j <= model.NX; ++j)
        if (surf(j) < 1 || surf(j) > model.NZ)
            kstr::fatal("init_ref", "surface row ", surf(j), " of column ", j, " outside the model rows 1..",
                        model.NZ);

    const i4 f = detail::ref_frame;
    // The three cells are a literal here, while everything below uses f; a change of ref_frame
    // does not reach these two lines.
    xmin = aper.X0 - 3.0f * model.DX;
    zmin = aper.Z0 - 3.0f * model.DZ;
    ref.nz = kstr::frame::padded(model.NZ, f, "ref2d%nz");
    ref.nx = kstr::frame::padded(model.NX, f, "ref2d%nx");
    ref.grid.allocate(ref.nz, ref.nx);
    ref.work.allocate(ref.nz, ref.nx);
    const r4 coef = 1.5f;
    module_utility::padarray_real_2d(model.vel, model.NZ, f, f, model.NX, f, f, ref.grid, "coefficient", &coef);
    ref.top_row.allocate(ref.nx);
    module_utility::padarray_int_1d(surf, model.NX, f, f, ref.top_row, "replicate");
    for (i4 j = 1; j <= ref.nx; ++j) {
        // From model rows to framed rows: surface row 1 becomes row f + 1. The shift must precede
        // air_fill, which addresses the framed grid through the accessor for column j.
        ref.top_row(j) += f;
        detail::air_fill(a, ref.top_row(j), [&](i4 r) -> r4& { return ref.grid(r, j); });
    }

    ref.ng = ng;
    for (auto* v : {&ref.xs, &ref.zs, &ref.xg, &ref.zg}) v->allocate(ng);
    // The framed grid's first cell is cell 1 - f of the model.
    for (i4 k = 1; k <= ng; ++k) {
        // With i1 = 1 - f the shift is negative and local_position adds f cells: a source at X0
        // gets the position f * DX.
        ref.xs(k) = local_position(coord.xs(k, ipro), aper.X0, 1 - f, model.DX);
        ref.zs(k) = local_position(coord.zs(k, ipro), aper.Z0, 1 - f, model.DZ);
        ref.xg(k) = local_position(coord.xg(k, ipro), aper.X0, 1 - f, model.DX);
        ref.zg(k) = local_position(coord.zg(k, ipro), aper.Z0, 1 - f, model.DZ);
    }
    // The model's own cells inside the framed grid, so results can be cut back to NZ x NX without
    // the frame.
    ref.ix1 = f + 1;
    ref.ix2 = model.NX + f;
    ref.iz1 = f + 1;
    ref.iz2 = model.NZ + f;
    return true;
}

// The name is formed from the gather's id and not from its index, so it stays the same when
// gathers are processed in another order or as a subset.
kstr::str400 shot_file_name(const kstr::str100& prefix, const coord2d& coord, i4 ipro) {
    if (!coord.proid.allocated() || ipro < 1 || ipro > coord.proid.size())
        kstr::fatal(kstr::text("gather index ipro=", ipro, " has no gather id in the geometry"));
    return module_string::filename(prefix, coord.proid(ipro), ".bin");
}

}  // namespace module_aperture2d
