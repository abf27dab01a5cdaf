// 2D gather windows and the per-gather finite-difference records.
//
// A gather is modelled or migrated on a window of the global grid: the columns
// its sources and receivers span, widened by APER_X, over the model depth
// widened by APER_Z above and below.  Global column j lies at
// x = X0 + (j-1)*DX, global row i at z = Z0 + (i-1)*DZ; local column j of the
// window is global column ix1 + j - 1, local row i is global row iz1 + i - 1.
// Near edges are truncated toward zero, far edges rounded to the nearest cell.
//
// Window-relative positions are measured from the window's first cell,
// (x - X0) - (ix1-1)*DX and (z - Z0) - (iz1-1)*DX (the finite-difference chain
// measures depth in cells of DX), so a position inside the model falls on the
// same global cell, npml + int(local/DX) + 1 mapped back through ix1 and iz1,
// whether the window is on or off.
//
// The window lives in module state: one gather is prepared at a time.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_aperture2d {

using kstr::i4;
using kstr::r4;
using kstr::View;
using module_datatype::aperture;
using module_datatype::coord2d;
using module_datatype::model2d;

// ---------------------------------------------------------------------------
// Window state.  With the window off xmin = X0 and zmin = Z0; with it on the
// edges are measured from X0 and Z0.  An unusable window has nx = nz = 0.
extern r4 xmin, xmax, zmin, zmax;
extern i4 ix1, ix2, iz1, iz2;
extern i4 nx, nz;
// Frame width and padded window size of the finite-difference records.
extern i4 npml, nx_pml, nz_pml;

// ---------------------------------------------------------------------------
// Window arithmetic shared by every gather kind, 2D and 3D.

inline constexpr r4 huge_r4 = 3.4028235e38f;

// Extremes of a set of positions; an empty set has lo > hi.  NaN is ignored.
struct span {
    r4 lo = huge_r4;
    r4 hi = -huge_r4;
    void add(r4 v) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    // Positions a(1..n, col) of one column of a geometry matrix.
    void add_column(View<const r4, 2> a, i4 n, i4 col) {
        for (i4 k = 1; k <= n; ++k) add(a(k, col));
    }
    bool empty() const { return !(lo <= hi); }
};

// Index range of one axis from its edges (measured from the origin):
// i1 = trunc(emin/d) + 1, i2 = nint(emax/d) + 1.  False, with i1 = 1 and
// i2 = 0, when a quotient is not finite or not of integer size, or i2 < i1.
bool axis_indices(r4 emin, r4 emax, r4 d, i4& i1, i4& i2);

// Position of x in a window whose first cell is cell i1 of an axis with
// origin `origin` and spacing d: (x - origin) - (i1-1)*d, held to the cell
// rule: for x at or beyond the origin and a result >= 0,
// trunc(result/d) = trunc((x - origin)/d) - (i1 - 1) exactly.
r4 local_position(r4 x, r4 origin, i4 i1, r4 d);

// Clips a window's index range i1..i2 to a global axis of n cells: the
// global range g1..g2 is local range l1..l2; an empty overlap has g2 < g1.
void l2g_i1i2(i4 i1, i4 i2, i4 n, i4& l1, i4& l2, i4& g1, i4& g2);

// ---------------------------------------------------------------------------
// Windows of each gather kind into the module state (the window switch is not
// tested).  The result tells whether the window is usable (false for a gather
// that spans no position, or a window of no cells).

// General kind: sources and receivers of the gather's traces.
bool coord_min_max(const coord2d& coord, const aperture& aper, const model2d& model, i4 ipro);
// Multisource kind: the gather's sources and receivers.
bool ms_coord_min_max(const module_datatype::ms_coord2d& mscoord, const aperture& aper, const model2d& model,
                      i4 ipro);
// One-sided plane wave: the gather's receivers.
bool pw1_coord_min_max(const module_datatype::pw1_coord2d& pwcoord, const aperture& aper, const model2d& model,
                       i4 ipro);
// Two-sided plane wave and eikonal kinds: the whole model width; the eikonal
// kind measures the model depth in DZ, every other kind in DX.
bool pw2_coord_min_max(const aperture& aper, const model2d& model);
bool eik_coord_min_max(const aperture& aper, const model2d& model);

// Widens the extremes held in xmin..zmax by the margins and turns them into
// ix1..iz2 (no extension over the model depth); the sizes go to nz_out and
// nx_out (0 for an unusable window), the module's nx and nz stay.
bool nz_nx(i4& nz_out, i4& nx_out, r4 aperz, r4 aperx, r4 z0, r4 x0, r4 dz, r4 dx);

// ---------------------------------------------------------------------------
// Image placement.  Window on (aper given and IsAper): g is zeroed and the
// part of img (window rows iz1..iz2, columns ix1..ix2) inside the nz by nx
// global grid is copied into it.  Otherwise g = img over the whole of g, which
// then must have the size of img.  The caller adds g to its sum.
void aperture_image_l2g_real(const aperture* aper, View<const r4, 2> img, i4 iz1, i4 iz2, i4 ix1, i4 ix2,
                             View<r4, 2> g, i4 nz, i4 nx);
void aperture_image_l2g_int(const aperture* aper, View<const i4, 2> img, i4 iz1, i4 iz2, i4 ix1, i4 ix2,
                            View<i4, 2> g, i4 nz, i4 nx);

// ---------------------------------------------------------------------------
// Per-gather finite-difference records.
//
// A builder returns false, creating nothing, when the gather is skipped: it
// has no traces, or its window holds no cells.  A warning names the gather.
// The combined builders then leave their records reset (every array absent);
// the caller skips the gather and must not call the matching finalize.

using module_datatype::fd2d;
using module_datatype::fdmod2d;
using module_datatype::image2d;
using module_datatype::other;
using module_datatype::shot2d;
using module_datatype::source;
using module_datatype::wfstore2d;

// Resets fdmod, img and shot, then builds shot, fdmod and img.
bool init_shot_img_fdm(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                       const source& src, const other& oth, i4 ipro, shot2d& shot, image2d& img, fdmod2d& fdmod);
// Resets fdmod and shot, then builds shot and fdmod.
bool init_shot_fdm(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const source& src, const other& oth, i4 ipro, shot2d& shot, fdmod2d& fdmod);
// Trace ids, window-relative positions and output sampling (no reset).
bool init_shot(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
               shot2d& shot);
// Model window framed by NPML replicated cells, settings, wavelet on NT samples.
bool init_fdmod(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                const source& src, i4 ipro, fdmod2d& fdmod);
// Zeroed local image (and illumination), switches and window indices.
bool init_image(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth, i4 ipro,
                image2d& img);
// Zeroed source-wavefield store of the window plus a one-cell ring, NT steps.
bool init_wf(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd, i4 ipro,
             wfstore2d& wf);

// Releases.  finalize_shot needs the six per-trace vectors (absent is fatal);
// the others release what is present.
void finalize_shot(shot2d& shot);
void finalize_fdmod(fdmod2d& fdmod);
void finalize_image(image2d& img);
void finalize_wf(wfstore2d& wf);
void finalize_shot_fdm(shot2d& shot, fdmod2d& fdmod);
void finalize_shot_img_fdm(shot2d& shot, image2d& img, fdmod2d& fdmod);

// Name of a gather's trace file: prefix (to its first blank) + the gather id
// coord.proid(ipro) + ".bin".
kstr::str400 shot_file_name(const kstr::str100& prefix, const coord2d& coord, i4 ipro);

}  // namespace module_aperture2d
