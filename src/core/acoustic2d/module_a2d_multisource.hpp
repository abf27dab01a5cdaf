// 2D acoustic engine for a multisource gather: several sources fired together
// on one gather's padded window, each with its own delay (in time steps),
// polarity and source-line taper weight.  Forward modelling, Born modelling,
// reverse-time migration and illumination.
//
// The grids, coefficients, kernels and time loops are those of module_a2d
// (its state holds the padded sizes, coefficient grids, receiver cells and
// wavefield levels during a call); this module holds the per-source lists and
// the illumination sums.  One driver at a time per process.
//
// The drivers take and give the traces in memory only (no gather file).  The
// mends of module_a2d hold here too: an unsupported FD_TYPE, order or boundary
// prints "Under construction!" and leaves zero outputs; with neither IsSaveBC
// nor IsSaveWF the migration keeps boundary strips (one warning); a source or
// receiver outside the padded grid ends the run naming the gather and the
// source or trace.  A source whose delayed sample index falls outside the
// wavelet adds nothing at that step.  With both IsSaveBC and IsSaveWF the
// migration keeps whole wavefields (the IsSaveWF image).  A gather of no
// source (ns = 0) fires nothing: zero gather, image and illumination.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_a2d_multisource {

using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::View;

// ---------------------------------------------------------------------------
// Module state (the grid state is module_a2d's).
extern i4 ns, ng, icheck, ic;
extern Array1<i4> isx, isz, idelay;
extern Array1<r4> polarity, taper;
extern Array2<r4> illum_source, illum_receiver;

// ---------------------------------------------------------------------------
// Set-up and release.
void initial_variables_mod(const module_datatype::fdmod2d& fdmod, const module_datatype::ms_shot2d& shot);
void i_v_kernal(View<const r4, 2> vel, View<const i4, 1> itopo);
void nx_nz_pml();
// Source cells, delays (nearest whole step), polarities and the source-line
// taper of length taper_len (none when taper_len <= 0.01); receiver cells.
void setup_source_receiver(const module_datatype::ms_shot2d& shot, r4 taper_len);
void finalize_variables();
// Prints the progress counter and the time of day, then counts one up.
void check_time_now();

// ---------------------------------------------------------------------------
// Point operations at the cells of the set-up (w: the wavelet).
void add_source_mod(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg free_surface, lg dipole);
void add_source_mig(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg dipole);
void subtract_source(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg dipole);
void add_seis(View<r4, 2> q, View<const r4, 2> beta, i4 n, View<const r4, 2> d, i4 it);
void add_fs(View<r4, 2> p, i4 k, i4 n);
void store_data(View<const r4, 2> p, i4 n, i4 it, View<r4, 2> d);
void image_condition(i4 sel, View<r4, 2> img, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                     View<const r4, 2> b, View<const r4, 2> c);
void pertubation(i4 sel, View<const r4, 2> m, View<const r4, 2> b, View<const r4, 2> pnew, View<const r4, 2> pcur,
                 View<r4, 2> out, i4 nrow, i4 ncol);

// ---------------------------------------------------------------------------
// Drivers of one gather.
void modeling(const module_datatype::fdmod2d& fdmod, r4 taper_len, module_datatype::ms_shot2d& shot);
void modeling_savebc(const module_datatype::fdmod2d& fdmod, module_datatype::bcset2d& bc, r4 taper_len,
                     module_datatype::ms_shot2d& shot);
void modeling_savewf(const module_datatype::fdmod2d& fdmod, r4 taper_len, module_datatype::wfstore2d& wf,
                     module_datatype::ms_shot2d& shot);
void linear_modeling(const module_datatype::fdmod2d& fdmod, r4 taper_len, module_datatype::ms_shot2d& shot);
void linear_modeling_savebc(const module_datatype::fdmod2d& fdmod, module_datatype::bcset2d& bc, r4 taper_len,
                            module_datatype::ms_shot2d& shot);
void linear_modeling_savewf(const module_datatype::fdmod2d& fdmod, module_datatype::wfstore2d& wf, r4 taper_len,
                            module_datatype::ms_shot2d& shot);
// Migration into `image` (at least nz by nx, zeroed on entry).  The gather's
// traces are sampled at DT.  The stores handed to rtm_savebc / rtm_savewf
// are read only (they are lent to the engine and given back unchanged).
void rtm(module_datatype::ms_shot2d& shot, const module_datatype::fdmod2d& fdmod, r4 taper_len, Array2<r4>& image);
void rtm_savebc(module_datatype::ms_shot2d& shot, module_datatype::bcset2d& bc, const module_datatype::fdmod2d& fdmod,
                r4 taper_len, Array2<r4>& image);
void rtm_savewf(module_datatype::ms_shot2d& shot, module_datatype::wfstore2d& wf,
                const module_datatype::fdmod2d& fdmod, r4 taper_len, Array2<r4>& image);
// Source illumination (times the receiver illumination with IsIllumReceiver)
// into image.illum, image.nz by image.nx.
void illum(const module_datatype::fdmod2d& fdmod, r4 taper_len, const module_datatype::ms_shot2d& shot,
           module_datatype::image2d& image);

}  // namespace module_a2d_multisource
