#include "module_aperture2d.hpp"

#include <cmath>
#include <iostream>
#include <string>

#include "module_source.hpp"
#include "module_string.hpp"
#include "module_utility.hpp"

namespace module_aperture2d {

r4 xmin = 0, xmax = 0, zmin = 0, zmax = 0;
i4 ix1 = 0, ix2 = 0, iz1 = 0, iz2 = 0;
i4 nx = 0, nz = 0;
i4 npml = 0, nx_pml = 0, nz_pml = 0;

// ---------------------------------------------------------------------------
// Window arithmetic

bool axis_indices(r4 emin, r4 emax, r4 d, i4& i1, i4& i2) {
    // Quotients beyond this bound give no window that could be allocated.
    constexpr r4 limit = 1.0e9f;
    const r4 q1 = emin / d;
    const r4 q2 = emax / d;
    if (std::fabs(q1) < limit && std::fabs(q2) < limit) {
        const i4 a = static_cast<i4>(q1) + 1;        // truncation toward zero
        const i4 b = static_cast<i4>(std::lround(q2)) + 1;  // nearest, halves away from zero
        if (b >= a) {
            i1 = a;
            i2 = b;
            return true;
        }
    }
    i1 = 1;
    i2 = 0;
    return false;
}

r4 local_position(r4 x, r4 origin, i4 i1, r4 d) {
    const r4 a = x - origin;
    const i4 k = i1 - 1;
    r4 l = a - static_cast<r4>(k) * d;
    if (k == 0 || !(a >= 0.0f) || !(l >= 0.0f) || !(d > 0.0f)) return l;
    const r4 qa = a / d;
    if (!(qa < 1.0e9f)) return l;
    // The shift by whole cells may round across a cell edge; the position
    // then lies within rounding of that edge: take the edge of the cell the
    // unshifted position falls in, stepped to the neighbouring float if needed.
    const kstr::i8 want = static_cast<kstr::i8>(qa) - k;
    if (static_cast<kstr::i8>(l / d) == want) return l;
    l = static_cast<r4>(want) * d;
    for (int step = 0; step < 64; ++step) {
        const kstr::i8 got = static_cast<kstr::i8>(l / d);
        if (got == want) break;
        l = std::nextafter(l, got < want ? huge_r4 : 0.0f);
    }
    return l;
}

void l2g_i1i2(i4 i1, i4 i2, i4 n, i4& l1, i4& l2, i4& g1, i4& g2) {
    g1 = i1 > 1 ? i1 : 1;
    g2 = i2 < n ? i2 : n;
    l1 = g1 - i1 + 1;
    l2 = g2 - i1 + 1;
}

namespace {

// Window from the horizontal extremes of a gather.  `whole` selects the sum
// order of the whole-width kinds for the depth edge; zstep is the spacing the
// model depth (NZ-1) is measured in.
bool finish_window(const span& s, const aperture& aper, const model2d& m, bool whole, r4 zstep) {
    xmax = (s.hi + aper.APER_X) - aper.X0;
    xmin = (s.lo - aper.APER_X) - aper.X0;
    zmin = (aper.Z0 - aper.APER_Z) - aper.Z0;
    const r4 bottom = static_cast<r4>(m.NZ - 1) * zstep + aper.Z0;
    zmax = whole ? (bottom + aper.APER_Z) - aper.Z0 : (aper.APER_Z - aper.Z0) + bottom;
    bool ok = !s.empty();
    ok = axis_indices(xmin, xmax, m.DX, ix1, ix2) && ok;
    ok = axis_indices(zmin, zmax, m.DZ, iz1, iz2) && ok;
    if (!ok) {
        ix1 = iz1 = 1;
        ix2 = iz2 = 0;
    }
    nx = ix2 - ix1 + 1;
    nz = iz2 - iz1 + 1;
    return ok;
}

span whole_width(const aperture& aper, const model2d& m) {
    span s;
    s.add(aper.X0);
    s.add(static_cast<r4>(m.NX - 1) * m.DX + aper.X0);
    return s;
}

std::string gather_label(const coord2d& coord, i4 ipro) {
    std::string t = "gather " + std::to_string(ipro);
    if (coord.proid.allocated() && ipro >= 1 && ipro <= coord.proid.size())
        t += " (id " + std::to_string(coord.proid(ipro)) + ")";
    return t;
}

// Geometry of gather ipro: its trace count, checked against the arrays.
i4 gather_traces(const coord2d& coord, i4 ipro) {
    if (!coord.ng.allocated() || ipro < 1 || ipro > coord.ng.size())
        kstr::fatal("gather index ipro=" + std::to_string(ipro) + " outside the geometry's " +
                    std::to_string(coord.ng.allocated() ? coord.ng.size() : 0) + " gathers");
    const i4 ng = coord.ng(ipro);
    if (ng < 1) return 0;
    const auto fits = [&](const auto& a) { return a.allocated() && a.size(1) >= ng && a.size(2) >= ipro; };
    if (!fits(coord.xs) || !fits(coord.zs) || !fits(coord.xg) || !fits(coord.zg) || !fits(coord.sid) ||
        !fits(coord.gid))
        kstr::fatal(gather_label(coord, ipro) + ": ng=" + std::to_string(ng) +
                    " traces, more than the geometry arrays hold");
    return ng;
}

// Window of gather ipro (general kind with the window on, the whole model
// with it off).  False, with a warning, when the gather is to be skipped.
bool gather_window(const coord2d& coord, const aperture& aper, const model2d& model, i4 ipro) {
    const i4 ng = gather_traces(coord, ipro);
    if (ng < 1) {
        std::cout << "WARNING: " << gather_label(coord, ipro) << " has no traces; skipped" << std::endl;
        return false;
    }
    bool ok;
    if (aper.IsAper) {
        ok = coord_min_max(coord, aper, model, ipro);
    } else {
        xmin = aper.X0;
        zmin = aper.Z0;
        ix1 = 1;
        ix2 = model.NX;
        iz1 = 1;
        iz2 = model.NZ;
        nx = model.NX;
        nz = model.NZ;
        ok = nx >= 1 && nz >= 1;
    }
    if (!ok) {
        std::cout << "WARNING: " << gather_label(coord, ipro) << " has an empty window (" << nz << " x " << nx
                  << " cells); skipped" << std::endl;
        nx = nz = 0;
    }
    return ok;
}

template <class A>
void require_grid(const A& a, i4 n1, i4 n2, const char* name) {
    if (a.size(1) < n1 || a.size(2) < n2)
        kstr::fatal(std::string(name) + " is " + std::to_string(a.size(1)) + " x " + std::to_string(a.size(2)) +
                    ", smaller than NZ x NX = " + std::to_string(n1) + " x " + std::to_string(n2));
}

// Local framed copy of one global grid.
void frame_grid(const kstr::Array2<r4>& g, const model2d& model, bool on, kstr::Array2<r4>& out, const char* name) {
    require_grid(g, model.NZ, model.NX, name);
    if (on) {
        module_utility::cut_and_pad_real2d(g, model.NZ, model.NX, iz1, iz2, ix1, ix2, npml, nz, nx, out);
    } else {
        out.allocate(nz_pml, nx_pml);
        module_utility::padarray_real_2d(g, model.NZ, npml, npml, model.NX, npml, npml, out, "replicate");
    }
}

template <class T>
void place(const aperture* aper, View<const T, 2> img, i4 r_lo, i4 r_hi, i4 c_lo, i4 c_hi, View<T, 2> g, i4 gnz,
           i4 gnx, const char* who) {
    if (g.size(1) < gnz || g.size(2) < gnx)
        kstr::fatal(std::string(who) + ": the global grid is " + std::to_string(g.size(1)) + " x " +
                    std::to_string(g.size(2)) + ", smaller than " + std::to_string(gnz) + " x " + std::to_string(gnx));
    if (aper && aper->IsAper) {
        for (kstr::i8 c = 1; c <= g.size(2); ++c)
            for (kstr::i8 r = 1; r <= g.size(1); ++r) g(r, c) = T(0);
        i4 q1, q2, r1, r2, p1, p2, c1, c2;
        l2g_i1i2(r_lo, r_hi, gnz, q1, q2, r1, r2);
        l2g_i1i2(c_lo, c_hi, gnx, p1, p2, c1, c2);
        if (c2 < c1 || r2 < r1) return;
        if (img.size(1) < q2 || img.size(2) < p2)
            kstr::fatal(std::string(who) + ": the local image is " + std::to_string(img.size(1)) + " x " +
                        std::to_string(img.size(2)) + ", smaller than its window needs");
        for (i4 c = c1; c <= c2; ++c)
            for (i4 r = r1; r <= r2; ++r) g(r, c) = img(q1 + r - r1, p1 + c - c1);
    } else {
        if (img.size(1) != g.size(1) || img.size(2) != g.size(2))
            kstr::fatal(std::string(who) + ": the local image is " + std::to_string(img.size(1)) + " x " +
                        std::to_string(img.size(2)) + ", the global grid " + std::to_string(g.size(1)) + " x " +
                        std::to_string(g.size(2)));
        for (kstr::i8 c = 1; c <= g.size(2); ++c)
            for (kstr::i8 r = 1; r <= g.size(1); ++r) g(r, c) = img(r, c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows of each kind

bool coord_min_max(const coord2d& coord, const aperture& aper, const model2d& model, i4 ipro) {
    const i4 ng = gather_traces(coord, ipro);
    span s;
    s.add_column(coord.xs, ng, ipro);
    s.add_column(coord.xg, ng, ipro);
    return finish_window(s, aper, model, false, model.DX);
}

bool ms_coord_min_max(const module_datatype::ms_coord2d& mscoord, const aperture& aper, const model2d& model,
                      i4 ipro) {
    if (!mscoord.nsrc.allocated() || !mscoord.ng.allocated() || ipro < 1 || ipro > mscoord.nsrc.size() ||
        ipro > mscoord.ng.size())
        kstr::fatal("multisource gather index ipro=" + std::to_string(ipro) + " outside the geometry");
    const i4 ns = mscoord.nsrc(ipro), ng = mscoord.ng(ipro);
    span s;
    if (ns > 0) {
        if (mscoord.xs.size(1) < ns || mscoord.xs.size(2) < ipro)
            kstr::fatal("multisource gather " + std::to_string(ipro) + ": nsrc=" + std::to_string(ns) +
                        " sources, more than the geometry holds");
        s.add_column(mscoord.xs, ns, ipro);
    }
    if (ng > 0) {
        if (mscoord.xg.size(1) < ng || mscoord.xg.size(2) < ipro)
            kstr::fatal("multisource gather " + std::to_string(ipro) + ": ng=" + std::to_string(ng) +
                        " receivers, more than the geometry holds");
        s.add_column(mscoord.xg, ng, ipro);
    }
    return finish_window(s, aper, model, false, model.DX);
}

bool pw1_coord_min_max(const module_datatype::pw1_coord2d& pwcoord, const aperture& aper, const model2d& model,
                       i4 ipro) {
    if (!pwcoord.ng.allocated() || ipro < 1 || ipro > pwcoord.ng.size())
        kstr::fatal("plane-wave gather index ipro=" + std::to_string(ipro) + " outside the geometry");
    const i4 ng = pwcoord.ng(ipro);
    span s;
    if (ng > 0) {
        if (pwcoord.xg.size(1) < ng || pwcoord.xg.size(2) < ipro)
            kstr::fatal("plane-wave gather " + std::to_string(ipro) + ": ng=" + std::to_string(ng) +
                        " receivers, more than the geometry holds");
        s.add_column(pwcoord.xg, ng, ipro);
    }
    return finish_window(s, aper, model, false, model.DX);
}

bool pw2_coord_min_max(const aperture& aper, const model2d& model) {
    return finish_window(whole_width(aper, model), aper, model, true, model.DX);
}

bool eik_coord_min_max(const aperture& aper, const model2d& model) {
    return finish_window(whole_width(aper, model), aper, model, true, model.DZ);
}

bool nz_nx(i4& nz_out, i4& nx_out, r4 aperz, r4 aperx, r4 z0, r4 x0, r4 dz, r4 dx) {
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
    nx_out = ix2 - ix1 + 1;
    nz_out = iz2 - iz1 + 1;
    return ok;
}

// ---------------------------------------------------------------------------
// Placement

void aperture_image_l2g_real(const aperture* aper, View<const r4, 2> img, i4 iz1_, i4 iz2_, i4 ix1_, i4 ix2_,
                             View<r4, 2> g, i4 gnz, i4 gnx) {
    place<r4>(aper, img, iz1_, iz2_, ix1_, ix2_, g, gnz, gnx, "aperture_image_l2g_real");
}

void aperture_image_l2g_int(const aperture* aper, View<const i4, 2> img, i4 iz1_, i4 iz2_, i4 ix1_, i4 ix2_,
                            View<i4, 2> g, i4 gnz, i4 gnx) {
    place<i4>(aper, img, iz1_, iz2_, ix1_, ix2_, g, gnz, gnx, "aperture_image_l2g_int");
}

// ---------------------------------------------------------------------------
// Builders

bool init_shot(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
               shot2d& shot) {
    if (!gather_window(coord, aper, model, ipro)) return false;
    const i4 ng = coord.ng(ipro);
    shot.dt = oth.DT_OUT;
    shot.nt = oth.NT_OUT;
    shot.ng = ng;
    for (auto* a : {&shot.xs, &shot.zs, &shot.xg, &shot.zg}) a->allocate(ng);
    shot.sid.allocate(ng);
    shot.gid.allocate(ng);
    // Depth is measured in cells of DX, as the finite-difference chain does.
    for (i4 k = 1; k <= ng; ++k) {
        shot.xs(k) = local_position(coord.xs(k, ipro), aper.X0, ix1, model.DX);
        shot.zs(k) = local_position(coord.zs(k, ipro), aper.Z0, iz1, model.DX);
        shot.xg(k) = local_position(coord.xg(k, ipro), aper.X0, ix1, model.DX);
        shot.zg(k) = local_position(coord.zg(k, ipro), aper.Z0, iz1, model.DX);
        shot.sid(k) = coord.sid(k, ipro);
        shot.gid(k) = coord.gid(k, ipro);
    }
    return true;
}

bool init_fdmod(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                const source& src, i4 ipro, fdmod2d& fdmod) {
    if (fd.NPML < 0) kstr::fatal("NPML=" + std::to_string(fd.NPML) + " must not be negative");
    if (!gather_window(coord, aper, model, ipro)) return false;
    const bool on = aper.IsAper;
    if (!fd.itopo.allocated() || fd.itopo.size() < model.NX)
        kstr::fatal("fd2d%itopo holds " + std::to_string(fd.itopo.size()) + " surface rows, NX=" +
                    std::to_string(model.NX) + " needed");

    module_datatype::copytype_fd2d(fd, fdmod.fd2d);
    module_datatype::copytype_model2d(model, fdmod.model2d);
    npml = fd.NPML;
    module_datatype::copytype_source(src, fdmod.source);

    const i4 nt = fdmod.fd2d.NT;
    fdmod.source.wavelet.allocate(nt);
    module_source::wavelet_expand(src.wavelet, fdmod.source.wavelet, nt);

    if (on) {
        fdmod.model2d.NX = nx;
        fdmod.model2d.NZ = nz;
    }
    nx_pml = nx + 2 * npml;
    nz_pml = nz + 2 * npml;

    if (on) {
        module_utility::cut_and_pad_int1d(fd.itopo, model.NX, ix1, ix2, npml, nx, fdmod.fd2d.itopo);
    } else {
        fdmod.fd2d.itopo.allocate(nx_pml);
        module_utility::padarray_int_1d(fd.itopo, nx, npml, npml, fdmod.fd2d.itopo, "replicate");
    }

    model2d& lm = fdmod.model2d;
    if (model.vel.allocated()) frame_grid(model.vel, model, on, lm.vel, "model2d%vel");
    if (model.vp.allocated()) frame_grid(model.vp, model, on, lm.vp, "model2d%vp");
    if (model.lambda.allocated()) frame_grid(model.lambda, model, on, lm.lambda, "model2d%lambda");
    if (model.mu.allocated()) frame_grid(model.mu, model, on, lm.mu, "model2d%mu");
    if (model.refl.allocated()) {
        frame_grid(model.refl, model, on, lm.refl, "model2d%refl");
        // No reflectivity in the top absorbing rows.
        for (i4 c = 1; c <= nx_pml; ++c)
            for (i4 r = 1; r <= npml; ++r) lm.refl(r, c) = 0.0f;
    }
    if (model.vs.allocated()) frame_grid(model.vs, model, on, lm.vs, "model2d%vs");
    if (model.den.allocated()) frame_grid(model.den, model, on, lm.den, "model2d%den");
    return true;
}

bool init_image(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
                image2d& img) {
    if (!gather_window(coord, aper, model, ipro)) return false;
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
    if (oth.IsIllum) img.illum.allocate(nz, nx);
    return true;
}

bool init_wf(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd, i4 ipro,
             wfstore2d& wf) {
    if (!gather_window(coord, aper, model, ipro)) return false;
    wf.nt = fd.NT;
    wf.nx2 = nx + 2;
    wf.nz2 = nz + 2;
    wf.wf.allocate(wf.nz2, wf.nx2, wf.nt);
    return true;
}

bool init_shot_img_fdm(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                       const source& src, const other& oth, i4 ipro, shot2d& shot, image2d& img, fdmod2d& fdmod) {
    fdmod = fdmod2d{};
    img = image2d{};
    shot = shot2d{};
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

// ---------------------------------------------------------------------------
// Releases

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

kstr::str400 shot_file_name(const kstr::str100& prefix, const coord2d& coord, i4 ipro) {
    if (!coord.proid.allocated() || ipro < 1 || ipro > coord.proid.size())
        kstr::fatal("gather index ipro=" + std::to_string(ipro) + " has no gather id in the geometry");
    return module_string::filename(prefix, coord.proid(ipro), ".bin");
}

}  // namespace module_aperture2d
