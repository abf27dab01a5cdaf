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
// Surface rows (itopo) of a framed record count in the window's rows too:
// the model's padded row r is row r + 1 - iz1 of the window.
//
// Records whose grids are spaced DZ in depth (Kirchhoff, plane-wave,
// traveltime Green's-function, eikonal and ray records) measure depth in DZ:
// (z - Z0) - (iz1-1)*DZ, and their surfaces likewise.
//
// The window lives in module state: one gather is prepared at a time.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

// Far edge of an axis from its largest position hi: (hi + margin) - origin,
// or summed as (margin - origin) + hi.  The near edge is always
// (lo - margin) - origin.
enum class Far { margin_last, margin_first };

// Window of one axis over the positions s: edges emin, emax (measured from
// the origin) and the index range i1..i2 on cells of spacing d.  False for an
// empty span or an unusable range (then i1 = 1, i2 = 0).
bool axis_window(const span& s, r4 margin, r4 origin, r4 d, Far far, r4& emin, r4& emax, i4& i1, i4& i2);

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
// Checks and messages shared by the 2D and 3D builders.
namespace detail {
// "gather 3 (id 17)", the id when the geometry has one.
std::string gather_label(const kstr::Array1<i4>& proid, i4 ipro, std::string_view kind = "gather");
// Count n(ipro) of a per-gather vector; fatal when it has no entry ipro.
i4 count_at(const kstr::Array1<i4>& n, i4 ipro, std::string_view what);
// Fatal unless a holds entries 1..n of column ipro (n < 1 needs nothing).
void require_column(const kstr::Array2<r4>& a, i4 n, i4 ipro, std::string_view what, const std::string& label);
void require_column(const kstr::Array2<i4>& a, i4 n, i4 ipro, std::string_view what, const std::string& label);
// Fatal unless a holds entry ipro.
void require_entry(const kstr::Array1<r4>& a, i4 ipro, std::string_view what, const std::string& label);
// "WARNING: <label> <why>; skipped".
void warn_skip(const std::string& label, const std::string& why);
// Bytes of an array of the given extents and element size, in 64 bits;
// fatal, naming `what` and the bytes needed, when the count overflows or
// exceeds the memory of this node.
kstr::i8 check_store(std::string_view what, std::initializer_list<kstr::i8> extents, kstr::i8 elem);
// A grid row of the model (frame included) counted in a window whose first
// row is model row i1: row + 1 - i1.
i4 window_row(i4 row, i4 i1, std::string_view what);
// Fatal unless a grid spacing is positive and finite.
void require_spacing(r4 d, std::string_view what);
// The margins of a window, each named by its key: finite and not negative,
// else "KEY=v must be a finite margin, not negative ...".  Every window that
// widens by the margins checks them first (2D APER_X and APER_Z, 3D APER_Y
// too).
void require_margins(std::initializer_list<std::pair<const char*, r4>> margins);
// Spectrum of the run's wavelet zero-padded to nfft = NW + nt - 1 samples
// (values 1..nfft/2+1 filled, the rest zero); `who` names the settings.
void wavelet_spectrum(const module_datatype::source& src, i4 nt, kstr::Array1<kstr::c8>& spec, i4& nfft,
                      std::string_view who);
// Slowness of the air 1/inv%VMIN, refused unless VMIN is positive and finite.
r4 air_slowness(const module_datatype::inv& inv);
// Width of a ray record's frame, cells on every side.
inline constexpr i4 ref_frame = 3;
// Air above the surface row J of one framed column s(1..): rows 1..J-3 take
// the air slowness a, rows J-2 and J-1 step towards s(J) in thirds:
// a + d and d + (a + d), d = (s(J) - a)/3.
template <class Column>
void air_fill(r4 a, i4 J, Column&& s) {
    for (i4 r = 1; r <= J - ref_frame; ++r) s(r) = a;
    const r4 d = (s(J) - a) / 3.0f;
    s(J - 2) = a + d;
    s(J - 1) = d + (a + d);
}
}  // namespace detail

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

// ---------------------------------------------------------------------------
// Multisource gathers: several sources fired together, with their delays and
// polarities.  Window of the multisource kind; the model record carries vel,
// refl, vs and den only and keeps refl's top rows as framed.

using module_datatype::ms_coord2d;
using module_datatype::ms_shot2d;

bool init_ms_shot(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const other& oth,
                  i4 ipro, ms_shot2d& shot);
bool init_ms_fdmod(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const source& src, i4 ipro, fdmod2d& fdmod);
bool init_ms_image(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, image2d& img);
bool init_ms_shot_fdm(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                      const source& src, const other& oth, i4 ipro, ms_shot2d& shot, fdmod2d& fdmod);
bool init_ms_shot_img_fdm(const ms_coord2d& mscoord, const aperture& aper, const model2d& model, const fd2d& fd,
                          const source& src, const other& oth, i4 ipro, ms_shot2d& shot, image2d& img,
                          fdmod2d& fdmod);
// Needs the six source and receiver vectors (absent is fatal); data if present.
void finalize_ms_shot(ms_shot2d& shot);
void finalize_ms_shot_fdm(ms_shot2d& shot, fdmod2d& fdmod);
void finalize_ms_shot_img_fdm(ms_shot2d& shot, image2d& img, fdmod2d& fdmod);

// ---------------------------------------------------------------------------
// Kirchhoff records: the bare model window (no frame), the wavelet spectrum
// on NT_CONV = NW + NT - 1 samples (values 1..NT_CONV/2+1 filled) and the
// window's surface depth.  Grids vel, vs, refl, refl_ps.

using module_datatype::km2d;
using module_datatype::kmmod2d;

bool init_kmmod(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                const source& src, i4 ipro, kmmod2d& kmmod);
// Reset kmmod and shot, then the gather (positions in DZ rows) and kmmod.
bool init_shot_kmm(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                   const source& src, const other& oth, i4 ipro, shot2d& shot, kmmod2d& kmmod);
bool init_shot_img_kmm(const coord2d& coord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, shot2d& shot, image2d& img, kmmod2d& kmmod);
// Needs the spectrum and the surface (absent is fatal); the grids if present.
void finalize_kmmod(kmmod2d& kmmod);
void finalize_shot_kmm(shot2d& shot, kmmod2d& kmmod);
void finalize_shot_img_kmm(shot2d& shot, image2d& img, kmmod2d& kmmod);

// ---------------------------------------------------------------------------
// Plane-wave Kirchhoff records.  One-sided (pw1): window of the receivers;
// two-sided (pw2): the whole model width.  Plane-wave parameters are copied
// unchanged; the Kirchhoff record carries vel and refl only.

using module_datatype::pw1_coord2d;
using module_datatype::pw1_shot2d;
using module_datatype::pw2_coord2d;
using module_datatype::pw2_shot2d;

bool init_pw1_shot(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, pw1_shot2d& shot);
bool init_pw2_shot(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                   i4 ipro, pw2_shot2d& shot);
bool init_pw1_image(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const other& oth,
                    i4 ipro, image2d& img);
bool init_pw2_image(const aperture& aper, const model2d& model, const other& oth, image2d& img);
bool init_pw1_kmmod(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                    const source& src, i4 ipro, kmmod2d& kmmod);
bool init_pw2_kmmod(const aperture& aper, const model2d& model, const km2d& km, const source& src,
                    kmmod2d& kmmod);
bool init_pw1_shot_kmm(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, pw1_shot2d& shot, kmmod2d& kmmod);
bool init_pw1_shot_img_kmm(const pw1_coord2d& pwcoord, const aperture& aper, const model2d& model,
                           const km2d& km, const source& src, const other& oth, i4 ipro, pw1_shot2d& shot,
                           image2d& img, kmmod2d& kmmod);
bool init_pw2_shot_kmm(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model, const km2d& km,
                       const source& src, const other& oth, i4 ipro, pw2_shot2d& shot, kmmod2d& kmmod);
bool init_pw2_shot_img_kmm(const pw2_coord2d& pwcoord, const aperture& aper, const model2d& model,
                           const km2d& km, const source& src, const other& oth, i4 ipro, pw2_shot2d& shot,
                           image2d& img, kmmod2d& kmmod);
// Gather arrays that are absent are skipped; the Kirchhoff part as finalize_kmmod.
void finalize_pw1_shot(pw1_shot2d& shot);
void finalize_pw2_shot(pw2_shot2d& shot);
void finalize_pw1_shot_kmm(pw1_shot2d& shot, kmmod2d& kmmod);
void finalize_pw1_shot_img_kmm(pw1_shot2d& shot, image2d& img, kmmod2d& kmmod);
void finalize_pw2_shot_kmm(pw2_shot2d& shot, kmmod2d& kmmod);
void finalize_pw2_shot_img_kmm(pw2_shot2d& shot, image2d& img, kmmod2d& kmmod);

// ---------------------------------------------------------------------------
// Green's-function records.  v1: the framed finite-difference form (vel,
// refl, vs, den; refl's top rows kept), wavelet on NT samples.  v2: the bare
// traveltime form, spectrum on nfft = NW + NT - 1 samples, nconv = 2 NT - 1,
// the window's surface.

using module_datatype::gdm2d;
using module_datatype::gdmod2d;

bool init_gdmod_v1(const coord2d& coord, const aperture& aper, const model2d& model, const fd2d& fd,
                   const gdm2d& gdm, const source& src, i4 ipro, gdmod2d& gdmod);
bool init_gdmod_v2(const coord2d& coord, const aperture& aper, const model2d& model, const gdm2d& gdm,
                   const source& src, i4 ipro, gdmod2d& gdmod);
bool init_shot_gdmod_v1(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth,
                        const fd2d& fd, const gdm2d& gdm, const source& src, i4 ipro, shot2d& shot,
                        gdmod2d& gdmod);
bool init_shot_gdmod_v2(const coord2d& coord, const aperture& aper, const model2d& model, const other& oth,
                        const gdm2d& gdm, const source& src, i4 ipro, shot2d& shot, gdmod2d& gdmod);
// A v1 record (itopo present) loses itopo, the wavelet and vel (these must
// exist); every record loses refl, vs and den where present.  A v2 record
// keeps vel, the spectrum and the surface until its next reset.
void finalize_gdmod(gdmod2d& gdmod);
void finalize_shot_gdmod(shot2d& shot, gdmod2d& gdmod);

// ---------------------------------------------------------------------------
// Eikonal and ray records.
//
// init_eik: the velocity grid of the eikonal window (the whole model widened
// by the margins), a zeroed traveltime grid and the source position in it.
// init_ref: the model's first grid framed by three cells ("coefficient" 1.5),
// the cells above the surface set to the air slowness 1/inv%VMIN with a
// two-cell ramp down to the surface row surf(j) + 3; positions measured from
// the framed grid's first cell.  The ray record always covers the whole model.

using module_datatype::eik_coord2d;
using module_datatype::eikmod2d;
using module_datatype::ref2d;

bool init_eik(const eik_coord2d& ecoord, const aperture& aper, const model2d& model, i4 isrc, eikmod2d& eik);
// Needs vel (absent is fatal); t if present.
void finalize_eik(eikmod2d& eik);
bool init_ref(const coord2d& coord, const aperture& aper, const model2d& model, const module_datatype::inv& inv,
              View<const i4, 1> surf, i4 ipro, ref2d& ref);

// Name of a gather's trace file: prefix (to its first blank) + the gather id
// coord.proid(ipro) + ".bin".
kstr::str400 shot_file_name(const kstr::str100& prefix, const coord2d& coord, i4 ipro);

}  // namespace module_aperture2d
