/*
 * Cuts a working window out of a 3D model for one gather and fills the shot, image,
 * finite-difference, Kirchhoff, eikonal and ray records that live in it. The init_* builders,
 * init_ref aside, first set the window in the namespace variables below; the fill helpers then
 * read those variables to size arrays and shift positions, so filling before windowing would use
 * the previous gather's window. As that state is shared, gathers must be prepared one at a time. A
 * builder returns false, after a warning, for a gather to skip, while inconsistent input goes to
 * kstr::fatal. The place template goes the other way, from local grid to global grid.
 */
#include "module_aperture3d.hpp"

#include <climits>
#include <cmath>
#include <iostream>
#include <string>

#include "kstr_frame.hpp"
#include "module_source.hpp"
#include "module_utility.hpp"

namespace module_aperture3d {

// Window edges in model coordinates. whole_model sets just the three lower edges, so the upper
// ones describe the current window only after finish_window or nz_ny_nx.
r4 xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
// First and last window cell per axis, 1-based in the model's numbering and both inclusive. They
// may reach outside the model: ix1 = -4 with ix2 = 15 is a window of 20 cells.
i4 ix1 = 0, ix2 = 0, iy1 = 0, iy2 = 0, iz1 = 0, iz2 = 0;
// Cell counts, ix2 - ix1 + 1 and likewise for y and z; all three are zero after a failed window.
// nz_ny_nx returns its counts through arguments and leaves these alone.
i4 nx = 0, ny = 0, nz = 0;
// Written by frame_records only, so after any other builder they still describe the last
// finite-difference record.
i4 npml = 0, nx_pml = 0, ny_pml = 0, nz_pml = 0;

using kstr::i8;
using module_aperture2d::axis_window;
using module_aperture2d::Far;
using module_aperture2d::local_position;
using module_aperture2d::span;
namespace detail = module_aperture2d::detail;

namespace {

// ---------------------------------------------------------------------------
// Window arithmetic: the 2D axis rule on x, y and depth.

// State: writes the window (xmin..nz).
bool finish_window(const span& sx, const span& sy, const aperture& aper, const model3d& m, Far far_xy, Far far_z) {
    // Depth always spans the whole model here, so source and receiver depths play no part in the
    // window; the caller supplies only the lateral spans.
    detail::require_margins({{"APER_X", aper.APER_X}, {"APER_Y", aper.APER_Y}, {"APER_Z", aper.APER_Z}});
    span sz;
    sz.lo = aper.Z0;
    // NZ rows have NZ - 1 gaps: 51 rows spaced 10 apart from Z0 = 0 end at 500, not 510.
    sz.hi = static_cast<r4>(m.NZ - 1) * m.DZ + aper.Z0;
    bool ok = axis_window(sx, aper.APER_X, aper.X0, m.DX, far_xy, xmin, xmax, ix1, ix2);
    // ok stands on the right of && so that axis_window runs even when an earlier axis failed; with
    // the operands swapped, the skipped axis would keep the bounds of an earlier gather.
    ok = axis_window(sy, aper.APER_Y, aper.Y0, m.DY, far_xy, ymin, ymax, iy1, iy2) && ok;
    ok = axis_window(sz, aper.APER_Z, aper.Z0, m.DZ, far_z, zmin, zmax, iz1, iz2) && ok;
    if (!ok) {
        // One failed axis empties all three: the range 1..0 gives a count of 0 - 1 + 1 = 0, so no
        // mix of filled and empty axes is left behind.
        ix1 = iy1 = iz1 = 1;
        ix2 = iy2 = iz2 = 0;
    }
    nx = ix2 - ix1 + 1;
    ny = iy2 - iy1 + 1;
    nz = iz2 - iz1 + 1;
    return ok;
}

// Span from the first to the last of n nodes: origin 100, n = 5 and d = 25 give 100..200.
span whole_axis(r4 origin, i4 n, r4 d) {
    span s;
    s.lo = origin;
    s.hi = static_cast<r4>(n - 1) * d + origin;
    return s;
}

// The whole model as the window: positions measured from X0, Y0, Z0.
// State: writes xmin, ymin, zmin, ix1..iz2, nx, ny, nz.
bool whole_model(const aperture& aper, const model3d& m) {
    // Neither margins nor spacings enter here. A model with a size below 1 on any axis returns
    // false and is then skipped like an empty window.
    xmin = aper.X0;
    ymin = aper.Y0;
    zmin = aper.Z0;
    ix1 = iy1 = iz1 = 1;
    ix2 = m.NX;
    iy2 = m.NY;
    iz2 = m.NZ;
    nx = m.NX;
    ny = m.NY;
    nz = m.NZ;
    return nx >= 1 && ny >= 1 && nz >= 1;
}

// State: writes the window.
template <class Compute>
bool window_or_model(const aperture& aper, const model3d& model, const std::string& label, Compute&& compute) {
    // Spacings are checked only when an aperture is to be computed from them; whole_model does not
    // read them.
    if (aper.IsAper) {
        detail::require_spacing(model.DX, "model3d%DX");
        detail::require_spacing(model.DY, "model3d%DY");
        detail::require_spacing(model.DZ, "model3d%DZ");
    }
    // compute runs only with IsAper set. Both branches return just a flag and leave their result
    // in the namespace variables.
    const bool ok = aper.IsAper ? compute() : whole_model(aper, model);
    if (!ok) {
        // The message must come before the counts are zeroed: a whole model with NX = 0 is
        // reported with its real sizes, a failed finish_window as 0 x 0 x 0.
        detail::warn_skip(label, kstr::text("has an empty window (", nz, " x ", ny, " x ", nx, " cells)"));
        nx = ny = nz = 0;
    }
    return ok;
}

std::string gather_label(const coord3d& coord, i4 index) { return detail::gather_label(coord.proid, index); }

// Trace count of gather index, checked against the geometry arrays.
i4 gather_traces(const coord3d& c, i4 index) {
    // The index is checked first, since ng read from it is the length that each column must then
    // hold. fill_shot later loops over 1..ng with no checks of its own and relies on this one.
    const i4 ng = detail::count_at(c.ng, index, "the geometry");
    const std::string label = gather_label(c, index);
    for (const auto* a : {&c.xs, &c.ys, &c.zs, &c.xg, &c.yg, &c.zg})
        detail::require_column(*a, ng, index, "traces", label);
    for (const auto* a : {&c.sid, &c.gid}) detail::require_column(*a, ng, index, "trace ids", label);
    return ng;
}

// State: writes the window.
bool gather_window(const coord3d& coord, const aperture& aper, const model3d& model, i4 index) {
    // A gather without traces is turned away before coord_min_max, which would have no position to
    // build a span from.
    if (gather_traces(coord, index) < 1) {
        detail::warn_skip(gather_label(coord, index), "has no traces");
        return false;
    }
    return window_or_model(aper, model, gather_label(coord, index),
                           [&] { return coord_min_max(coord, aper, model, index); });
}

// State: writes the window.
bool ms_window(const ms_coord3d& ms, const aperture& aper, const model3d& model, i4 index) {
    // Depth, delay and polarity do not bound the window, yet their columns are checked here
    // because init_ms_shot reads them straight afterwards without further checks.
    const std::string label = detail::gather_label(ms.proid, index, "multisource gather");
    const i4 ns = detail::count_at(ms.nsrc, index, "the multisource geometry");
    const i4 ng = detail::count_at(ms.ng, index, "the multisource geometry");
    for (const auto* a : {&ms.xs, &ms.ys, &ms.zs, &ms.delay, &ms.polarity})
        detail::require_column(*a, ns, index, "sources", label);
    for (const auto* a : {&ms.xg, &ms.yg, &ms.zg}) detail::require_column(*a, ng, index, "receivers", label);
    // Sources alone or receivers alone are enough to bound a window, so only a gather lacking both
    // is skipped.
    if (ns < 1 && ng < 1) {
        detail::warn_skip(label, "has neither sources nor receivers");
        return false;
    }
    return window_or_model(aper, model, label, [&] { return ms_coord_min_max(ms, aper, model, index); });
}

// State: writes the window.
bool pw1_window(const pw1_coord3d& pw, const aperture& aper, const model3d& model, i4 ipro) {
    const std::string label = detail::gather_label(pw.proid, ipro, "plane-wave gather");
    // An unallocated ng counts as no receivers. That is acceptable when the whole model is the
    // window, but with IsAper set there is nothing to bound it and the gather is skipped.
    const i4 ng = pw.ng.allocated() ? detail::count_at(pw.ng, ipro, "the plane-wave geometry") : 0;
    for (const auto* a : {&pw.xg, &pw.yg, &pw.zg}) detail::require_column(*a, ng, ipro, "receivers", label);
    if (aper.IsAper && ng < 1) {
        detail::warn_skip(label, "has no receivers to bound its window");
        return false;
    }
    return window_or_model(aper, model, label, [&] { return pw1_coord_min_max(pw, aper, model, ipro); });
}

// State: writes the window.
bool pw2_window(const aperture& aper, const model3d& model) {
    // The window comes from the model and the margins alone, so it is the same for every two-sided
    // gather and needs no gather index.
    return window_or_model(aper, model, "two-sided plane-wave gather",
                           [&] { return pw2_coord_min_max(aper, model); });
}

// Positions in the window.
// State: reads ix1, iy1, iz1.
r4 local_x(r4 x, const aperture& aper, const model3d& m) { return local_position(x, aper.X0, ix1, m.DX); }
// Like local_x, this and local_z take their origin from the current window, so they may be called
// only once the window is set, and give different results after the next gather's window.
r4 local_y(r4 y, const aperture& aper, const model3d& m) { return local_position(y, aper.Y0, iy1, m.DY); }
r4 local_z(r4 z, const aperture& aper, const model3d& m) { return local_position(z, aper.Z0, iz1, m.DZ); }

// Copies a local grid into the global one. The index pairs lo..hi give the window in global cells,
// and gnz, gny, gnx the global extent; a null aper means the same as IsAper off, where both grids
// must have equal shape.
template <class T>
void place(const aperture* aper, View<const T, 3> img, i4 r_lo, i4 r_hi, i4 y_lo, i4 y_hi, i4 c_lo, i4 c_hi,
           View<T, 3> g, i4 gnz, i4 gny, i4 gnx, const char* who) {
    const auto shape = [](const auto& v) {
        return kstr::text(v.size(1), " x ", v.size(2), " x ", v.size(3));
    };
    // Checked in both modes; a global array larger than gnz x gny x gnx is accepted.
    if (g.size(1) < gnz || g.size(2) < gny || g.size(3) < gnx)
        kstr::fatal(who, "the global grid is ", shape(g), ", smaller than ", gnz, " x ", gny, " x ", gnx);
    if (aper && aper->IsAper) {
        // The clearing covers the full array and comes before the overlap test, so a window lying
        // wholly outside the model yields a zero grid instead of leaving old values.
        for (i8 c = 1; c <= g.size(3); ++c)
            for (i8 y = 1; y <= g.size(2); ++y)
                for (i8 r = 1; r <= g.size(1); ++r) g(r, y, c) = T(0);
        i4 q1, q2, r1, r2, s1, s2, y1, y2, p1, p2, c1, c2;
        // Each call turns one axis of the window into matching ranges, local first..last and
        // global first..last, so that window cells beyond the model are left out of the copy.
        l2g_i1i2(r_lo, r_hi, gnz, q1, q2, r1, r2);
        l2g_i1i2(y_lo, y_hi, gny, s1, s2, y1, y2);
        l2g_i1i2(c_lo, c_hi, gnx, p1, p2, c1, c2);
        // An empty overlap on one axis means nothing to copy; returning here also keeps the size
        // test below from judging ranges that will not be read.
        if (c2 < c1 || y2 < y1 || r2 < r1) return;
        // Only the part of the local grid that is read has to exist, so the upper local indices
        // are tested and not the full window size.
        if (img.size(1) < q2 || img.size(2) < s2 || img.size(3) < p2)
            kstr::fatal(who, "the local grid is ", shape(img), ", smaller than its window needs");
        // Local and global indices advance together from their range starts: with q1 = 4 and r1 =
        // 1, global row 3 takes local row 4 + 3 - 1 = 6.
        for (i4 c = c1; c <= c2; ++c)
            for (i4 y = y1; y <= y2; ++y)
                for (i4 r = r1; r <= r2; ++r) g(r, y, c) = img(q1 + r - r1, s1 + y - y1, p1 + c - c1);
    } else {
        // Without an aperture no index mapping exists, so the shapes must match exactly, where the
        // branch above accepts a larger local grid.
        if (img.size(1) != g.size(1) || img.size(2) != g.size(2) || img.size(3) != g.size(3))
            kstr::fatal(who, "the local grid is ", shape(img), ", the global grid ", shape(g));
        for (i8 c = 1; c <= g.size(3); ++c)
            for (i8 y = 1; y <= g.size(2); ++y)
                for (i8 r = 1; r <= g.size(1); ++r) g(r, y, c) = img(r, y, c);
    }
}

// ---------------------------------------------------------------------------
// Record helpers

void require_grid(const kstr::Array3<r4>& a, const model3d& m, const char* name) {
    // Grids are ordered depth, y, x. Larger arrays pass, because the cutting routines are given
    // NZ, NY and NX separately.
    if (a.size(1) < m.NZ || a.size(2) < m.NY || a.size(3) < m.NX)
        kstr::fatal(kstr::text(name, " is ", a.size(1), " x ", a.size(2), " x ", a.size(3), ", smaller than NZ x "
                               "NY x NX = ", m.NZ, " x ", m.NY, " x ", m.NX));
}

// Framed window of one global grid.
// State: reads the window, npml and the padded sizes.
void frame_grid(const kstr::Array3<r4>& g, const model3d& m, kstr::Array3<r4>& out, const char* name) {
    require_grid(g, m, name);
    // The padded sizes must already be those of this window, so frame_records computes them before
    // its first call here. Unlike bare_grid, this function leaves out unallocated and hands it on
    // to the cutting routine.
    detail::check_store(name, {nz_pml, ny_pml, nx_pml}, sizeof(r4));
    module_utility::cut_and_pad_real3d(g, m.NZ, m.NY, m.NX, iz1, iz2, iy1, iy2, ix1, ix2, npml, nz, ny, nx, out);
}

// Bare window of one global grid, nearest edge values beyond the model.
// State: reads the window.
void bare_grid(const kstr::Array3<r4>& g, const model3d& m, kstr::Array3<r4>& out, const char* name) {
    require_grid(g, m, name);
    // The size test precedes the allocation, so an oversized window is reported under the grid's
    // name.
    detail::check_store(name, {nz, ny, nx}, sizeof(r4));
    out.allocate(nz, ny, nx);
    // e1, e2 and e3 only satisfy the call; their values are not used afterwards.
    i4 e1 = 0, e2 = 0, e3 = 0;
    module_utility::cut_real_3d(g, m.NZ, iz1, iz2, e1, m.NY, iy1, iy2, e2, m.NX, ix1, ix2, e3, out);
}

// Tests what frame_records relies on: npml becomes a frame width, and the surface rows are cut
// from a y by x array that must cover the model.
void check_fd(const fd3d& fd, const model3d& m) {
    if (fd.NPML < 0) kstr::fatal(kstr::text("NPML=", fd.NPML, " must not be negative"));
    if (!fd.itopo.allocated() || fd.itopo.size(1) < m.NY || fd.itopo.size(2) < m.NX)
        kstr::fatal(kstr::text("fd3d%itopo is ", fd.itopo.size(1), " x ", fd.itopo.size(2), ", NY x NX = ", m.NY,
                               " x ", m.NX, " needed"));
}

// Framed finite-difference input in the window; all_grids carries the seven
// grids, otherwise grids 1 and 2.
// State: reads the window; writes npml and the padded sizes.
void frame_records(const aperture& aper, const model3d& model, const fd3d& fd, const source& src, fdmod3d& fdmod,
                   bool all_grids) {
    // The records are copied whole first and the window-dependent fields overwritten afterwards;
    // copying later would put the full-model sizes and surface back.
    module_datatype::copytype_fd3d(fd, fdmod.fd3d);
    module_datatype::copytype_model3d(model, fdmod.model3d);
    npml = fd.NPML;
    module_datatype::copytype_source(src, fdmod.source);
    const i4 nt = fdmod.fd3d.NT;
    // The copied wavelet is replaced by one of exactly NT samples, filled from the source's own
    // wavelet, so its length matches the time loop whatever length was supplied.
    fdmod.source.wavelet.allocate(nt);
    module_source::wavelet_expand(src.wavelet, fdmod.source.wavelet, nt);

    model3d& lm = fdmod.model3d;
    // Without an aperture the copied sizes already equal nx, ny and nz, since whole_model took
    // them from the same model.
    if (aper.IsAper) {
        lm.NX = nx;
        lm.NY = ny;
        lm.NZ = nz;
    }
    // The padded sizes depend on the window, the absorbing width, the difference order and the
    // free-surface flag. frame_grid tests against them, so they have to be known before any grid
    // is framed.
    const kstr::frame::Frame3 frame = kstr::frame::make_frame3(nz, ny, nx, npml, fd.FD_ORDER, fd.IsFS);
    nx_pml = static_cast<i4>(frame.nx_pml);
    ny_pml = static_cast<i4>(frame.ny_pml);
    nz_pml = static_cast<i4>(frame.nz_pml);
    // The surface is cut in model row numbers and shifted to window rows only afterwards, in
    // place, so the shift must run exactly once per record.
    module_utility::cut_and_pad_int2d(fd.itopo, model.NY, model.NX, iy1, iy2, ix1, ix2, npml, ny, nx,
                                      fdmod.fd3d.itopo);
    // Surface rows count from the window's first row, as the positions do.
    for (auto& r : fdmod.fd3d.itopo) r = detail::window_row(r, iz1, "fd3d%itopo");
    // Absent grids are passed over without an error; those present must cover the model or
    // require_grid stops.
    if (model.vel.allocated()) frame_grid(model.vel, model, lm.vel, "model3d%vel");
    if (model.refl.allocated()) frame_grid(model.refl, model, lm.refl, "model3d%refl");
    // Multisource records end here with velocity and reflectivity only, while init_fdmod asks for
    // the remaining five grids as well.
    if (!all_grids) return;
    if (model.den.allocated()) frame_grid(model.den, model, lm.den, "model3d%den");
    if (model.vp.allocated()) frame_grid(model.vp, model, lm.vp, "model3d%vp");
    if (model.vs.allocated()) frame_grid(model.vs, model, lm.vs, "model3d%vs");
    if (model.lambda.allocated()) frame_grid(model.lambda, model, lm.lambda, "model3d%lambda");
    if (model.mu.allocated()) frame_grid(model.mu, model, lm.mu, "model3d%mu");
}

// State: reads the window.
void fill_image(const other& oth, image3d& img) {
    // The window's index range is stored with the image, so the image can be put back into the
    // global grid even after the namespace variables have moved on to another gather.
    img.Illum_Order = oth.Illum_Order;
    img.IsIllum = oth.IsIllum;
    img.IsIllumReceiver = oth.IsIllumReceiver;
    img.IsPreStackImg = oth.IsPreStackImg;
    img.nx = nx;
    img.ny = ny;
    img.nz = nz;
    img.ix1 = ix1;
    img.ix2 = ix2;
    img.iy1 = iy1;
    img.iy2 = iy2;
    img.iz1 = iz1;
    img.iz2 = iz2;
    detail::check_store("image3d%image", {nz, ny, nx}, sizeof(r4));
    img.image.allocate(nz, ny, nx);
    // Illumination storage exists only when asked for, so code using illum must test IsIllum or
    // the allocation first.
    if (oth.IsIllum) img.illum.allocate(nz, ny, nx);
}

// State: reads the window.
void fill_shot(const coord3d& c, const aperture& aper, const model3d& m, const other& oth, i4 index, shot3d& shot) {
    // Read unchecked: gather_window has to have accepted this index and these columns before.
    const i4 ng = c.ng(index);
    shot.dt = oth.DT_OUT;
    shot.nt = oth.NT_OUT;
    shot.ng = ng;
    for (auto* a : {&shot.xs, &shot.ys, &shot.zs, &shot.xg, &shot.yg, &shot.zg}) a->allocate(ng);
    shot.sid.allocate(ng);
    shot.gid.allocate(ng);
    for (i4 k = 1; k <= ng; ++k) {
        // Positions become relative to the window, the frame in which the cut grids are indexed,
        // while ids are carried over unchanged. Sources are stored per trace, so a shared source
        // is repeated ng times.
        shot.xs(k) = local_x(c.xs(k, index), aper, m);
        shot.ys(k) = local_y(c.ys(k, index), aper, m);
        shot.zs(k) = local_z(c.zs(k, index), aper, m);
        shot.xg(k) = local_x(c.xg(k, index), aper, m);
        shot.yg(k) = local_y(c.yg(k, index), aper, m);
        shot.zg(k) = local_z(c.zg(k, index), aper, m);
        shot.sid(k) = c.sid(k, index);
        shot.gid(k) = c.gid(k, index);
    }
}

// Kirchhoff record of the window: settings, spectrum, surface (ny, nx)
// measured from the window's first row, grids 1 and 2.
// State: reads the window.
void fill_kmmod(const aperture& aper, const model3d& model, const km3d& km, const source& src, kmmod3d& kmmod) {
    // The caller must have set the window. As in frame_records, the copies come first and the
    // window's sizes, surface and grids then replace the full-model ones.
    module_datatype::copytype_model3d(model, kmmod.model3d);
    module_datatype::copytype_km3d(km, kmmod.km3d);
    module_datatype::copytype_source(src, kmmod.source);
    // NT is taken from the copied record, so this has to follow copytype_km3d.
    detail::wavelet_spectrum(src, kmmod.km3d.NT, kmmod.km3d.wavelet_spectrum, kmmod.km3d.NT_CONV, "km3d");
    model3d& lm = kmmod.model3d;
    lm.NX = nx;
    lm.NY = ny;
    lm.NZ = nz;
    if (!km.topo.allocated() || km.topo.size(1) < model.NY || km.topo.size(2) < model.NX)
        kstr::fatal(kstr::text("km3d%topo is ", km.topo.size(1), " x ", km.topo.size(2), ", NY x NX = ", model.NY,
                               " x ", model.NX, " needed"));
    // km3d%topo holds depths rather than row numbers, so it is cut as a real grid and shifted with
    // local_z, unlike the finite-difference surface.
    kmmod.km3d.topo.allocate(ny, nx);
    i4 e1 = 0, e2 = 0;
    module_utility::cut_real_2d(km.topo, model.NY, iy1, iy2, e1, model.NX, ix1, ix2, e2, kmmod.km3d.topo);
    // Each depth is rewritten in place; a second pass would subtract the window origin twice.
    for (i4 j = 1; j <= nx; ++j)
        for (i4 k = 1; k <= ny; ++k) kmmod.km3d.topo(k, j) = local_z(kmmod.km3d.topo(k, j), aper, model);
    if (model.vel.allocated()) bare_grid(model.vel, model, lm.vel, "model3d%vel");
    if (model.refl.allocated()) bare_grid(model.refl, model, lm.refl, "model3d%refl");
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows of each kind

bool coord_min_max(const coord3d& coord, const aperture& aper, const model3d& model, i4 index) {
    // Repeats the column checks because this function can also be called directly, without
    // gather_window.
    const i4 ng = gather_traces(coord, index);
    span sx, sy;
    // Sources and receivers feed the same span, so the window covers both: sources at x = 500 and
    // receivers from 800 to 2000 give 500..2000 before the margin is added.
    sx.add_column(coord.xs, ng, index);
    sx.add_column(coord.xg, ng, index);
    sy.add_column(coord.ys, ng, index);
    sy.add_column(coord.yg, ng, index);
    // The two Far values select the order of the additions that form the far edge.
    // Single-precision sums round, so the order can move an edge lying right on a cell boundary;
    // the lateral axes and depth use different orders here, and swapping them can change the
    // window by a cell.
    return finish_window(sx, sy, aper, model, Far::margin_last, Far::margin_first);
}

bool ms_coord_min_max(const ms_coord3d& ms, const aperture& aper, const model3d& model, i4 index) {
    const std::string label = detail::gather_label(ms.proid, index, "multisource gather");
    const i4 ns = detail::count_at(ms.nsrc, index, "the multisource geometry");
    const i4 ng = detail::count_at(ms.ng, index, "the multisource geometry");
    // Only x and y columns are checked, as depths do not bound the window; ms_window covers the
    // rest.
    for (const auto* a : {&ms.xs, &ms.ys}) detail::require_column(*a, ns, index, "sources", label);
    for (const auto* a : {&ms.xg, &ms.yg}) detail::require_column(*a, ng, index, "receivers", label);
    span sx, sy;
    // Either group may be empty, so each is added only when it has entries and an empty one cannot
    // disturb the span.
    if (ns > 0) {
        sx.add_column(ms.xs, ns, index);
        sy.add_column(ms.ys, ns, index);
    }
    if (ng > 0) {
        sx.add_column(ms.xg, ng, index);
        sy.add_column(ms.yg, ng, index);
    }
    return finish_window(sx, sy, aper, model, Far::margin_last, Far::margin_first);
}

bool pw1_coord_min_max(const pw1_coord3d& pw, const aperture& aper, const model3d& model, i4 index) {
    const std::string label = detail::gather_label(pw.proid, index, "plane-wave gather");
    // Here ng is read without asking whether it is allocated. pw1_window gets this far only with
    // at least one receiver; a direct caller has to supply the counts itself.
    const i4 ng = detail::count_at(pw.ng, index, "the plane-wave geometry");
    for (const auto* a : {&pw.xg, &pw.yg}) detail::require_column(*a, ng, index, "receivers", label);
    span sx, sy;
    if (ng > 0) {
        sx.add_column(pw.xg, ng, index);
        sy.add_column(pw.yg, ng, index);
    }
    return finish_window(sx, sy, aper, model, Far::margin_last, Far::margin_first);
}

bool pw2_coord_min_max(const aperture& aper, const model3d& m) {
    // The lateral spans cover the whole model, so positive margins make the window larger than the
    // model. Depth uses margin_last as well, unlike the gather-bound windows.
    return finish_window(whole_axis(aper.X0, m.NX, m.DX), whole_axis(aper.Y0, m.NY, m.DY), aper, m,
                         Far::margin_last, Far::margin_last);
}

// Sums the far edges margin last. init_eik does not go through here: it asks for margin_first on
// all three axes.
bool eik_coord_min_max(const aperture& aper, const model3d& m) { return pw2_coord_min_max(aper, m); }

// Widens the stored edges xmin..zmax by new margins and returns the resulting counts. Those edges
// must come from a computed window, as whole_model leaves the upper ones untouched. The result
// goes back into the same variables, so a second call starts from where the first ended.
bool nz_ny_nx(i4& nz_out, i4& ny_out, i4& nx_out, r4 aperz, r4 apery, r4 aperx, r4 z0, r4 y0, r4 x0, r4 dz,
              r4 dy, r4 dx) {
    detail::require_margins({{"APER_X", aperx}, {"APER_Y", apery}, {"APER_Z", aperz}});
    span sx, sy, sz;
    // The edges are copied into spans because axis_window receives the same variables as its
    // outputs.
    sx.lo = xmin;
    sx.hi = xmax;
    sy.lo = ymin;
    sy.hi = ymax;
    sz.lo = zmin;
    sz.hi = zmax;
    bool ok = axis_window(sx, aperx, x0, dx, Far::margin_last, xmin, xmax, ix1, ix2);
    ok = axis_window(sy, apery, y0, dy, Far::margin_last, ymin, ymax, iy1, iy2) && ok;
    ok = axis_window(sz, aperz, z0, dz, Far::margin_last, zmin, zmax, iz1, iz2) && ok;
    if (!ok) {
        ix1 = iy1 = iz1 = 1;
        ix2 = iy2 = iz2 = 0;
    }
    // After a failure these become zero, from the range 1..0 set above; the namespace counts nx,
    // ny and nz stay as they were.
    nx_out = ix2 - ix1 + 1;
    ny_out = iy2 - iy1 + 1;
    nz_out = iz2 - iz1 + 1;
    return ok;
}

// ---------------------------------------------------------------------------
// Placement

void aperture_image_l2g_real(const aperture* aper, View<const r4, 3> img, i4 iz1_, i4 iz2_, i4 iy1_, i4 iy2_,
                             i4 ix1_, i4 ix2_, View<r4, 3> g, i4 gnz, i4 gny, i4 gnx) {
    // The window comes in as arguments, not from the namespace variables, so an image can be
    // placed with the range stored in its own record long after its gather was prepared.
    place<r4>(aper, img, iz1_, iz2_, iy1_, iy2_, ix1_, ix2_, g, gnz, gny, gnx, "aperture_image_l2g_real");
}

void aperture_image_l2g_int(const aperture* aper, View<const i4, 3> img, i4 iz1_, i4 iz2_, i4 iy1_, i4 iy2_,
                            i4 ix1_, i4 ix2_, View<i4, 3> g, i4 gnz, i4 gny, i4 gnx) {
    place<i4>(aper, img, iz1_, iz2_, iy1_, iy2_, ix1_, ix2_, g, gnz, gny, gnx, "aperture_image_l2g_int");
}

// ---------------------------------------------------------------------------
// Finite-difference builders

bool init_shot(const coord3d& coord, const aperture& aper, const model3d& model, const other& oth, i4 index,
               shot3d& shot) {
    // On false, shot is left as it was passed in; the combined builders clear it themselves.
    if (!gather_window(coord, aper, model, index)) return false;
    fill_shot(coord, aper, model, oth, index, shot);
    return true;
}

bool init_image(const coord3d& coord, const aperture& aper, const model3d& model, const other& oth, i4 index,
                image3d& img) {
    if (!gather_window(coord, aper, model, index)) return false;
    fill_image(oth, img);
    return true;
}

bool init_fdmod(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                const source& src, i4 index, fdmod3d& fdmod) {
    // Tested before the window, so unusable settings stop the run even for a gather that would
    // have been skipped.
    check_fd(fd, model);
    if (!gather_window(coord, aper, model, index)) return false;
    frame_records(aper, model, fd, src, fdmod, true);
    return true;
}

bool init_wf(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd, i4 index,
             wfstore3d& wf) {
    if (!gather_window(coord, aper, model, index)) return false;
    wf.nt = fd.NT;
    // Two cells more than the window on each axis: a window 100 cells wide is stored 102 wide.
    wf.nx2 = nx + 2;
    wf.ny2 = ny + 2;
    wf.nz2 = nz + 2;
    // Storage grows with the number of time steps as well as the volume, so the four-way product
    // is tested before allocating.
    detail::check_store("wfstore3d%wf", {wf.nz2, wf.ny2, wf.nx2, wf.nt}, sizeof(r4));
    wf.wf.allocate(wf.nz2, wf.ny2, wf.nx2, wf.nt);
    return true;
}

bool init_shot_fdm(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                   const source& src, const other& oth, i4 index, shot3d& shot, fdmod3d& fdmod) {
    fdmod = fdmod3d{};
    shot = shot3d{};
    // Each builder sets the window again from the same inputs, so both records share one window.
    // The && stops after a failed shot, so a skipped gather gives one warning, and check_fd is not
    // reached for it.
    if (init_shot(coord, aper, model, oth, index, shot) && init_fdmod(coord, aper, model, fd, src, index, fdmod))
        return true;
    // The shot may already be filled when a later step fails, so both records are cleared and a
    // false return never leaves half a result.
    fdmod = fdmod3d{};
    shot = shot3d{};
    return false;
}

bool init_shot_img_fdm(const coord3d& coord, const aperture& aper, const model3d& model, const fd3d& fd,
                       const source& src, const other& oth, i4 index, shot3d& shot, image3d& img, fdmod3d& fdmod) {
    fdmod = fdmod3d{};
    img = image3d{};
    shot = shot3d{};
    // The image comes last, after the larger framed grids; all three steps compute the same
    // window, so the order changes only which failure shows first.
    if (init_shot(coord, aper, model, oth, index, shot) && init_fdmod(coord, aper, model, fd, src, index, fdmod) &&
        init_image(coord, aper, model, oth, index, img))
        return true;
    fdmod = fdmod3d{};
    img = image3d{};
    shot = shot3d{};
    return false;
}

// Frees the arrays only; counts and sampling keep their values, so ng must not be taken as a sign
// that positions still exist.
void finalize_shot(shot3d& shot) {
    for (auto* a : {&shot.xs, &shot.ys, &shot.zs, &shot.xg, &shot.yg, &shot.zg}) a->release();
    shot.sid.release();
    shot.gid.release();
    for (auto* a : {&shot.data, &shot.data_u, &shot.data_v, &shot.data_w}) a->reset();
}

void finalize_image(image3d& img) {
    img.image.release();
    // illum may never have been allocated, since fill_image creates it only with IsIllum set.
    img.illum.reset();
}

void finalize_fdmod(fdmod3d& fdmod) {
    fdmod.fd3d.itopo.reset();
    fdmod.source.wavelet.reset();
    model3d& m = fdmod.model3d;
    // Covers all seven grids, so one routine serves both the full records and the multisource ones
    // that hold just two.
    for (auto* a : {&m.vel, &m.refl, &m.den, &m.vp, &m.vs, &m.lambda, &m.mu}) a->reset();
}

void finalize_wf(wfstore3d& wf) { wf.wf.release(); }

void finalize_shot_fdm(shot3d& shot, fdmod3d& fdmod) {
    finalize_shot(shot);
    finalize_fdmod(fdmod);
}

void finalize_shot_img_fdm(shot3d& shot, image3d& img, fdmod3d& fdmod) {
    finalize_shot(shot);
    img.image.release();
    img.illum.reset();
    finalize_fdmod(fdmod);
}

// ---------------------------------------------------------------------------
// Multisource builders

bool init_ms_shot(const ms_coord3d& ms, const aperture& aper, const model3d& model, const other& oth, i4 index,
                  ms_shot3d& shot) {
    if (!ms_window(ms, aper, model, index)) return false;
    // Safe to index directly because ms_window has checked both counts and every column read
    // below.
    const i4 ns = ms.nsrc(index), ng = ms.ng(index);
    shot.dt = oth.DT_OUT;
    shot.nt = oth.NT_OUT;
    shot.ns = ns;
    shot.ng = ng;
    // Sources and receivers have separate lengths here, unlike fill_shot, where each trace carries
    // its own source.
    for (auto* a : {&shot.xs, &shot.ys, &shot.zs, &shot.delay, &shot.polarity}) a->allocate(ns);
    for (auto* a : {&shot.xg, &shot.yg, &shot.zg}) a->allocate(ng);
    for (i4 i = 1; i <= ns; ++i) {
        shot.delay(i) = ms.delay(i, index);
        shot.polarity(i) = ms.polarity(i, index);
        shot.xs(i) = local_x(ms.xs(i, index), aper, model);
        shot.ys(i) = local_y(ms.ys(i, index), aper, model);
        shot.zs(i) = local_z(ms.zs(i, index), aper, model);
    }
    for (i4 j = 1; j <= ng; ++j) {
        shot.xg(j) = local_x(ms.xg(j, index), aper, model);
        shot.yg(j) = local_y(ms.yg(j, index), aper, model);
        shot.zg(j) = local_z(ms.zg(j, index), aper, model);
    }
    return true;
}

bool init_ms_fdmod(const ms_coord3d& ms, const aperture& aper, const model3d& model, const fd3d& fd,
                   const source& src, i4 index, fdmod3d& fdmod) {
    check_fd(fd, model);
    if (!ms_window(ms, aper, model, index)) return false;
    // The false flag limits the framed grids to velocity and reflectivity.
    frame_records(aper, model, fd, src, fdmod, false);
    return true;
}

bool init_ms_image(const ms_coord3d& ms, const aperture& aper, const model3d& model, const other& oth, i4 index,
                   image3d& img) {
    if (!ms_window(ms, aper, model, index)) return false;
    fill_image(oth, img);
    return true;
}

bool init_ms_shot_fdm(const ms_coord3d& ms, const aperture& aper, const model3d& model, const fd3d& fd,
                      const source& src, const other& oth, i4 index, ms_shot3d& shot, fdmod3d& fdmod) {
    fdmod = fdmod3d{};
    shot = ms_shot3d{};
    // Same scheme as init_shot_fdm: the window is set anew by each step with identical inputs, and
    // a failure clears everything already filled.
    if (init_ms_shot(ms, aper, model, oth, index, shot) && init_ms_fdmod(ms, aper, model, fd, src, index, fdmod))
        return true;
    fdmod = fdmod3d{};
    shot = ms_shot3d{};
    return false;
}

bool init_ms_shot_img_fdm(const ms_coord3d& ms, const aperture& aper, const model3d& model, const fd3d& fd,
                          const source& src, const other& oth, i4 index, ms_shot3d& shot, image3d& img,
                          fdmod3d& fdmod) {
    fdmod = fdmod3d{};
    img = image3d{};
    shot = ms_shot3d{};
    if (init_ms_shot(ms, aper, model, oth, index, shot) && init_ms_fdmod(ms, aper, model, fd, src, index, fdmod) &&
        init_ms_image(ms, aper, model, oth, index, img))
        return true;
    fdmod = fdmod3d{};
    img = image3d{};
    shot = ms_shot3d{};
    return false;
}

void finalize_ms_shot(ms_shot3d& shot) {
    // One list serves arrays of two lengths, ns for the first five and ng for the last three,
    // since releasing does not depend on size.
    for (auto* a : {&shot.xs, &shot.ys, &shot.zs, &shot.delay, &shot.polarity, &shot.xg, &shot.yg, &shot.zg})
        a->release();
    shot.data.reset();
}

void finalize_ms_shot_fdm(ms_shot3d& shot, fdmod3d& fdmod) {
    finalize_ms_shot(shot);
    finalize_fdmod(fdmod);
}

void finalize_ms_shot_img_fdm(ms_shot3d& shot, image3d& img, fdmod3d& fdmod) {
    finalize_ms_shot(shot);
    img.image.reset();
    img.illum.reset();
    finalize_fdmod(fdmod);
}

// ---------------------------------------------------------------------------
// Kirchhoff builders

bool init_kmmod(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                const source& src, i4 index, kmmod3d& kmmod) {
    if (!gather_window(coord, aper, model, index)) return false;
    fill_kmmod(aper, model, km, src, kmmod);
    return true;
}

bool init_shot_kmm(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                   const source& src, const other& oth, i4 index, shot3d& shot, kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    shot = shot3d{};
    // The window is set once and shared by both fill steps. Nothing is filled before this test, so
    // the clearing above is enough to return empty records on false.
    if (!gather_window(coord, aper, model, index)) return false;
    fill_shot(coord, aper, model, oth, index, shot);
    fill_kmmod(aper, model, km, src, kmmod);
    return true;
}

bool init_shot_img_kmm(const coord3d& coord, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 index, shot3d& shot, image3d& img, kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    img = image3d{};
    shot = shot3d{};
    // All three records read the same window, so no other window call may come between this line
    // and the last fill.
    if (!gather_window(coord, aper, model, index)) return false;
    fill_shot(coord, aper, model, oth, index, shot);
    fill_image(oth, img);
    fill_kmmod(aper, model, km, src, kmmod);
    return true;
}

// Handles only what fill_kmmod creates: spectrum, surface and the two bare grids, which are absent
// if the model lacked them.
void finalize_kmmod(kmmod3d& kmmod) {
    kmmod.km3d.wavelet_spectrum.release();
    kmmod.km3d.topo.release();
    kmmod.model3d.vel.reset();
    kmmod.model3d.refl.reset();
}

void finalize_shot_kmm(shot3d& shot, kmmod3d& kmmod) {
    finalize_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_shot_img_kmm(shot3d& shot, image3d& img, kmmod3d& kmmod) {
    finalize_shot(shot);
    finalize_image(img);
    finalize_kmmod(kmmod);
}

// ---------------------------------------------------------------------------
// Plane-wave Kirchhoff builders

namespace {

// Per-gather plane-wave source and sampling.
template <class Coord, class Shot>
void fill_pw_gather(const Coord& pw, const other& oth, i4 ipro, Shot& shot, const std::string& label) {
    // These are one value per gather, not per trace, so a single entry at ipro is required of
    // each.
    for (const auto* a : {&pw.zp1, &pw.theta_x1, &pw.xref_1, &pw.theta_y1, &pw.yref_1})
        detail::require_entry(*a, ipro, "source plane wave of this gather", label);
    if (!pw.proid.allocated() || pw.proid.size() < ipro) kstr::fatal(label, "the geometry has no gather id");
    shot.dt = oth.DT_OUT;
    // Source depth, angles and reference points are copied as given, with no shift to the window.
    shot.zp1 = pw.zp1(ipro);
    shot.theta_x1 = pw.theta_x1(ipro);
    shot.xref_1 = pw.xref_1(ipro);
    shot.theta_y1 = pw.theta_y1(ipro);
    shot.yref_1 = pw.yref_1(ipro);
    shot.nt = oth.NT_OUT;
    shot.proid = pw.proid(ipro);
    // Read without a range check, so the caller must have passed ipro through count_at beforehand.
    // An unallocated count array becomes ng = 0.
    shot.ng = pw.ng.allocated() ? pw.ng(ipro) : 0;
}

}  // namespace

bool init_pw1_shot(const pw1_coord3d& pw, const aperture& aper, const model3d& model, const other& oth, i4 ipro,
                   pw1_shot3d& shot) {
    const std::string label = detail::gather_label(pw.proid, ipro, "plane-wave gather");
    if (!pw1_window(pw, aper, model, ipro)) return false;
    fill_pw_gather(pw, oth, ipro, shot, label);
    // Without receiver counts the gather is still valid and ends with no receiver arrays. This
    // happens only with IsAper off, as pw1_window refuses such a gather otherwise.
    if (!pw.ng.allocated()) return true;
    const i4 ng = shot.ng;
    // pw1_window checks the receiver positions but not their ids, so the id column is tested here
    // before the loop reads it.
    detail::require_column(pw.gid, ng, ipro, "receiver ids", label);
    for (auto* a : {&shot.xg, &shot.yg, &shot.zg}) a->allocate(ng);
    shot.gid.allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        shot.xg(i) = local_x(pw.xg(i, ipro), aper, model);
        shot.yg(i) = local_y(pw.yg(i, ipro), aper, model);
        shot.zg(i) = local_z(pw.zg(i, ipro), aper, model);
        shot.gid(i) = pw.gid(i, ipro);
    }
    return true;
}

bool init_pw2_shot(const pw2_coord3d& pw, const aperture& aper, const model3d& model, const other& oth, i4 ipro,
                   pw2_shot3d& shot) {
    const std::string label = detail::gather_label(pw.proid, ipro, "plane-wave gather");
    // The window does not depend on the gather, so this is where the index gets checked;
    // fill_pw_gather relies on it.
    const i4 ng = pw.ng.allocated() ? detail::count_at(pw.ng, ipro, "the plane-wave geometry") : 0;
    if (!pw2_window(aper, model)) return false;
    fill_pw_gather(pw, oth, ipro, shot, label);
    if (!pw.ng.allocated()) return true;
    detail::require_column(pw.gid, ng, ipro, "trace ids", label);
    // On the receiver side each trace is a plane wave with its own depth, angles and reference
    // point, so five columns of length ng are needed in place of positions.
    for (const auto* a : {&pw.zp2, &pw.theta_x2, &pw.theta_y2, &pw.xref_2, &pw.yref_2})
        detail::require_column(*a, ng, ipro, "receiver plane waves", label);
    shot.gid.allocate(ng);
    for (auto* a : {&shot.zp2, &shot.theta_x2, &shot.theta_y2, &shot.xref_2, &shot.yref_2}) a->allocate(ng);
    for (i4 i = 1; i <= ng; ++i) {
        shot.gid(i) = pw.gid(i, ipro);
        shot.zp2(i) = pw.zp2(i, ipro);
        shot.theta_x2(i) = pw.theta_x2(i, ipro);
        shot.theta_y2(i) = pw.theta_y2(i, ipro);
        shot.xref_2(i) = pw.xref_2(i, ipro);
        shot.yref_2(i) = pw.yref_2(i, ipro);
    }
    return true;
}

bool init_pw1_image(const pw1_coord3d& pw, const aperture& aper, const model3d& model, const other& oth, i4 ipro,
                    image3d& img) {
    if (!pw1_window(pw, aper, model, ipro)) return false;
    fill_image(oth, img);
    return true;
}

bool init_pw2_image(const aperture& aper, const model3d& model, const other& oth, image3d& img) {
    // No gather is named, so one image prepared here fits any two-sided gather of the same model
    // and margins.
    if (!pw2_window(aper, model)) return false;
    fill_image(oth, img);
    return true;
}

bool init_pw1_kmmod(const pw1_coord3d& pw, const aperture& aper, const model3d& model, const km3d& km,
                    const source& src, i4 ipro, kmmod3d& kmmod) {
    if (!pw1_window(pw, aper, model, ipro)) return false;
    fill_kmmod(aper, model, km, src, kmmod);
    return true;
}

bool init_pw2_kmmod(const aperture& aper, const model3d& model, const km3d& km, const source& src,
                    kmmod3d& kmmod) {
    if (!pw2_window(aper, model)) return false;
    fill_kmmod(aper, model, km, src, kmmod);
    return true;
}

bool init_pw1_shot_kmm(const pw1_coord3d& pw, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 ipro, pw1_shot3d& shot, kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    shot = pw1_shot3d{};
    // Both steps set the same window from the same gather, and a failure in the second throws away
    // the shot already filled by the first.
    if (init_pw1_shot(pw, aper, model, oth, ipro, shot) && init_pw1_kmmod(pw, aper, model, km, src, ipro, kmmod))
        return true;
    kmmod = kmmod3d{};
    shot = pw1_shot3d{};
    return false;
}

bool init_pw1_shot_img_kmm(const pw1_coord3d& pw, const aperture& aper, const model3d& model, const km3d& km,
                           const source& src, const other& oth, i4 ipro, pw1_shot3d& shot, image3d& img,
                           kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    img = image3d{};
    shot = pw1_shot3d{};
    if (init_pw1_shot(pw, aper, model, oth, ipro, shot) && init_pw1_image(pw, aper, model, oth, ipro, img) &&
        init_pw1_kmmod(pw, aper, model, km, src, ipro, kmmod))
        return true;
    kmmod = kmmod3d{};
    img = image3d{};
    shot = pw1_shot3d{};
    return false;
}

bool init_pw2_shot_kmm(const pw2_coord3d& pw, const aperture& aper, const model3d& model, const km3d& km,
                       const source& src, const other& oth, i4 ipro, pw2_shot3d& shot, kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    shot = pw2_shot3d{};
    // Here the second step needs no gather, since the two-sided window comes from the model alone.
    if (init_pw2_shot(pw, aper, model, oth, ipro, shot) && init_pw2_kmmod(aper, model, km, src, kmmod)) return true;
    kmmod = kmmod3d{};
    shot = pw2_shot3d{};
    return false;
}

bool init_pw2_shot_img_kmm(const pw2_coord3d& pw, const aperture& aper, const model3d& model, const km3d& km,
                           const source& src, const other& oth, i4 ipro, pw2_shot3d& shot, image3d& img,
                           kmmod3d& kmmod) {
    kmmod = kmmod3d{};
    img = image3d{};
    shot = pw2_shot3d{};
    if (init_pw2_shot(pw, aper, model, oth, ipro, shot) && init_pw2_image(aper, model, oth, img) &&
        init_pw2_kmmod(aper, model, km, src, kmmod))
        return true;
    kmmod = kmmod3d{};
    img = image3d{};
    shot = pw2_shot3d{};
    return false;
}

void finalize_pw1_shot(pw1_shot3d& shot) {
    // Receiver arrays may be missing, because init_pw1_shot returns true without them when the
    // geometry has no counts.
    for (auto* a : {&shot.xg, &shot.yg, &shot.zg}) a->reset();
    shot.gid.reset();
    shot.data.reset();
}

void finalize_pw2_shot(pw2_shot3d& shot) {
    shot.gid.reset();
    for (auto* a : {&shot.theta_x2, &shot.theta_y2, &shot.xref_2, &shot.yref_2, &shot.zp2}) a->reset();
    shot.data.reset();
}

void finalize_pw1_shot_kmm(pw1_shot3d& shot, kmmod3d& kmmod) {
    finalize_pw1_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_pw1_shot_img_kmm(pw1_shot3d& shot, image3d& img, kmmod3d& kmmod) {
    img.image.reset();
    img.illum.reset();
    finalize_pw1_shot_kmm(shot, kmmod);
}

void finalize_pw2_shot_kmm(pw2_shot3d& shot, kmmod3d& kmmod) {
    finalize_pw2_shot(shot);
    finalize_kmmod(kmmod);
}

void finalize_pw2_shot_img_kmm(pw2_shot3d& shot, image3d& img, kmmod3d& kmmod) {
    img.image.reset();
    img.illum.reset();
    finalize_pw2_shot_kmm(shot, kmmod);
}

void pt_init(View<const r4, 3> v, r4 x0, r4 y0, r4 z0, r4 theta_x, r4 theta_y, i4 nx_, i4 ny_, r4 h,
             View<r4, 2> pt) {
    // An empty request leaves pt untouched and skips the checks below.
    if (nx_ <= 0 || ny_ <= 0) return;
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // spacings.
    if (!(h > 0.0f) || !std::isfinite(h)) kstr::fatal("pt_init", "grid spacing h=", h, " must be positive");
    // The bound is tested before rounding, as lround has no defined result for values beyond long;
    // the negation catches NaN as well.
    const r4 q = z0 / h;
    if (!(std::fabs(q) < 1.0e9f)) kstr::fatal("pt_init", "layer depth z0=", z0, " outside the grid");
    // Nearest layer, counted from 1: z0 = 25 with h = 10 gives q = 2.5, which lround takes away
    // from zero to 3, hence layer 4.
    const i8 iz0 = std::lround(q) + 1;
    if (iz0 < 1 || iz0 > v.size(1))
        kstr::fatal("pt_init", "layer depth z0=", z0, " gives layer ", iz0, ", outside the velocity grid's ",
                    v.size(1), " layers");
    if (v.size(2) < ny_ || v.size(3) < nx_ || pt.size(1) < ny_ || pt.size(2) < nx_)
        kstr::fatal("pt_init", "ny x nx = ", ny_, " x ", nx_, " nodes, more than the velocity grid or the result "
                    "holds");
    const r4 pi = 3.1415927f;
    // Angles come in degrees; their sines are constant over the grid and so are taken once,
    // outside the loops.
    const r4 sx = std::sin(theta_x / 180.0f * pi);
    const r4 sy = std::sin(theta_y / 180.0f * pi);
    for (i4 ix = 1; ix <= nx_; ++ix) {
        // Offsets count from the reference point, so the delay is zero at (x0, y0) and negative on
        // one side of it when the wave is tilted.
        const r4 x = static_cast<r4>(ix - 1) * h - x0;
        for (i4 iy = 1; iy <= ny_; ++iy) {
            const r4 y = static_cast<r4>(iy - 1) * h - y0;
            const r4 c = v(iz0, iy, ix);
            // The velocity is a divisor, so zero and non-finite values stop the run rather than
            // spreading into the delays.
            if (c == 0.0f || !std::isfinite(c))
                kstr::fatal("pt_init", "velocity ", c, " at node (", iz0, ", ", iy, ", ", ix, ") of the start layer");
            // Delay of a tilted plane wave: with theta_x = 30, theta_y = 0, x = 100 and c = 2000
            // it is 0.5 * 100 / 2000 = 0.025. The local velocity is used at each node, so over a
            // varying layer the result is no longer a plane.
            pt(iy, ix) = sx * x / c + sy * y / c;
        }
    }
}

// ---------------------------------------------------------------------------
// Eikonal and ray builders

bool init_eik(const eik_coord3d& ecoord, const aperture& aper, const model3d& model, i4 isrc, eikmod3d& eik) {
    const std::string label = detail::gather_label(ecoord.sid, isrc, "eikonal source");
    // Each coordinate array is tested for itself, so lists of unequal length are caught.
    const auto holds = [&](const kstr::Array1<r4>& a) { return a.allocated() && isrc >= 1 && isrc <= a.size(); };
    if (!holds(ecoord.xs) || !holds(ecoord.ys) || !holds(ecoord.zs))
        kstr::fatal(label, "outside the eikonal source list of ", ecoord.xs.allocated() ? ecoord.xs.size() : 0,
                    " sources");
    if (!model.vel.allocated()) kstr::fatal(label, "model3d%vel is absent");
    // Cleared after the fatal checks but before the window, so a false return hands back an empty
    // record.
    eik = eikmod3d{};
    // The whole model widened by the margins, the far edges summed margin first.
    const bool ok = window_or_model(aper, model, label, [&] {
        return finish_window(whole_axis(aper.X0, model.NX, model.DX), whole_axis(aper.Y0, model.NY, model.DY), aper,
                             model, Far::margin_first, Far::margin_first);
    });
    if (!ok) return false;
    module_datatype::copytype_model3d(model, eik.model3d);
    // Replaces the copied full-model sizes with the window's, matching the shapes of the velocity
    // and t arrays below.
    eik.model3d.NX = nx;
    eik.model3d.NY = ny;
    eik.model3d.NZ = nz;
    bare_grid(model.vel, model, eik.model3d.vel, "model3d%vel");
    eik.t.allocate(nz, ny, nx);
    // Has to follow the window call, because the shift uses its first cell; an earlier call would
    // place the source relative to another window.
    eik.xs = local_x(ecoord.xs(isrc), aper, model);
    eik.ys = local_y(ecoord.ys(isrc), aper, model);
    eik.zs = local_z(ecoord.zs(isrc), aper, model);
    return true;
}

void finalize_eik(eikmod3d& eik) {
    eik.model3d.vel.release();
    eik.t.reset();
}

bool init_ref(const coord3d& coord, const aperture& aper, const model3d& model, const module_datatype::inv& inv,
              View<const i4, 2> surf, i4 ipro, ref3d& ref) {
    // Spacings are set before the tests that can return false, so a skipped gather leaves dx, dy
    // and dz filled but no arrays.
    ref = ref3d{};
    const r4 a = detail::air_slowness(inv);
    ref.dx = model.DX;
    ref.dy = model.DY;
    ref.dz = model.DZ;
    const std::string label = gather_label(coord, ipro);
    const i4 ng = gather_traces(coord, ipro);
    if (ng < 1) {
        detail::warn_skip(label, "has no traces");
        return false;
    }
    if (model.NX < 1 || model.NY < 1 || model.NZ < 1) {
        detail::warn_skip(label, "lies in a model of no cells");
        return false;
    }
    if (aper.IsAper)
        std::cout << "WARNING: " << label << ": the ray window covers the whole model; IsAper is ignored"
                  << std::endl;
    if (!model.vel.allocated()) kstr::fatal(label, "model3d%vel is absent");
    require_grid(model.vel, model, "model3d%vel");
    if (surf.size(1) < model.NY || surf.size(2) < model.NX)
        kstr::fatal("init_ref", "the surface is ", surf.size(1), " x ", surf.size(2), ", NY x NX = ", model.NY,
                    " x ", model.NX, " needed");
    // Every surface row must be a model row: after the shift by the frame width below, it then
    // lies inside the padded grid that air_fill indexes.
    for (i4 j = 1; j <= model.NX; ++j)
        for (i4 k = 1; k <= model.NY; ++k)
            if (surf(k, j) < 1 || surf(k, j) > model.NZ)
                kstr::fatal("init_ref", "surface row ", surf(k, j), " at (y ", k, ", x ", j, ") outside the model "
                            "rows 1..", model.NZ);

    const i4 f = detail::ref_frame;
    // Only the lower edges of the shared window are written; ix1..nz keep the values of an earlier
    // builder. The ray record carries its own index range instead.
    xmin = aper.X0 - 3.0f * model.DX;
    ymin = aper.Y0 - 3.0f * model.DY;
    zmin = aper.Z0 - 3.0f * model.DZ;
    ref.nz = kstr::frame::padded(model.NZ, f, "ref3d%nz");
    ref.ny = kstr::frame::padded(model.NY, f, "ref3d%ny");
    ref.nx = kstr::frame::padded(model.NX, f, "ref3d%nx");
    detail::check_store("ref3d%grid", {ref.nz, ref.ny, ref.nx}, sizeof(r4));
    ref.grid.allocate(ref.nz, ref.ny, ref.nx);
    ref.work.allocate(ref.nz, ref.ny, ref.nx);
    const r4 coef = 1.5f;
    // The velocity gets f extra cells on both sides of each axis, so model cell (1, 1, 1) lands at
    // (f + 1, f + 1, f + 1).
    module_utility::padarray_real_3d(model.vel, model.NZ, f, f, model.NY, f, f, model.NX, f, f, ref.grid,
                                     "coefficient", &coef);
    ref.top_row.allocate(ref.ny, ref.nx);
    module_utility::padarray_int_2d(surf, model.NY, f, f, model.NX, f, f, ref.top_row, "replicate");
    for (i4 j = 1; j <= ref.nx; ++j)
        for (i4 k = 1; k <= ref.ny; ++k) {
            // Surface rows shift by the top frame before use: with a frame of 3, row 5 becomes row
            // 8 of the padded grid. air_fill needs the shifted row, so the two statements cannot
            // be swapped.
            ref.top_row(k, j) += f;
            detail::air_fill(a, ref.top_row(k, j), [&](i4 r) -> r4& { return ref.grid(r, k, j); });
        }

    ref.ng = ng;
    for (auto* v : {&ref.xs, &ref.ys, &ref.zs, &ref.xg, &ref.yg, &ref.zg}) v->allocate(ng);
    // The framed grid's first cell is cell 1 - f of the model on every axis.
    for (i4 k = 1; k <= ng; ++k) {
        // Positions are measured from the frame's corner, not the model's: with a frame of 3 and
        // DX = 10, a source at X0 is stored as 30.
        ref.xs(k) = local_position(coord.xs(k, ipro), aper.X0, 1 - f, model.DX);
        ref.ys(k) = local_position(coord.ys(k, ipro), aper.Y0, 1 - f, model.DY);
        ref.zs(k) = local_position(coord.zs(k, ipro), aper.Z0, 1 - f, model.DZ);
        ref.xg(k) = local_position(coord.xg(k, ipro), aper.X0, 1 - f, model.DX);
        ref.yg(k) = local_position(coord.yg(k, ipro), aper.Y0, 1 - f, model.DY);
        ref.zg(k) = local_position(coord.zg(k, ipro), aper.Z0, 1 - f, model.DZ);
    }
    // Marks where the model sits inside the padded grid: with NX = 100 and a frame of 3 it
    // occupies columns 4..103.
    ref.ix1 = ref.iy1 = ref.iz1 = f + 1;
    ref.ix2 = model.NX + f;
    ref.iy2 = model.NY + f;
    ref.iz2 = model.NZ + f;
    return true;
}

}  // namespace module_aperture3d
