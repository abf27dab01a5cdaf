// 3D acoustic engine for a multisource gather: several sources fired together
// on one gather's padded window, each with its own delay (in time steps),
// polarity and source-spread taper weight (Hanning ramps along x and y).
// Forward modelling, Born modelling, reverse-time migration and illumination.
//
// The grids, coefficients, kernels and time loops are those of module_a3d
// (its state holds the padded sizes, coefficient volumes, receiver cells and
// wavefield levels during a call); this module holds the per-source lists.
// One driver at a time per process.  The drivers step the second-order
// scheme only ("2ND"; any other FD_TYPE prints "Under construction!" and
// leaves zero results) and keep the traces in memory.  The checks of
// module_a3d hold here too; a source outside the padded grid ends the run
// naming the gather and the source.  A source whose delayed sample index
// falls outside the wavelet adds nothing at that step.  A gather of no source
// (ns = 0) fires nothing: zero gather, image and illumination.
//
// Assumptions: the point operations trust the cells of the last placement
// (checked by the drivers before their time loops) and the wavelet's extent.
#pragma once

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_a3d_multisource {

using kstr::Array1;
using kstr::i4;
using kstr::i8;
using kstr::lg;
using kstr::r4;
using kstr::View;

using vol = View<r4, 3>;
using cvol = View<const r4, 3>;

// ---------------------------------------------------------------------------
// Module state (the grid state is module_a3d's).
extern i4 ns, ng, icheck, ic;
extern Array1<i4> isx, isy, isz, idelay;
extern Array1<r4> polarity, taper;

// ---------------------------------------------------------------------------
// Set-up and release.
void initial_variables(const module_datatype::fdmod3d& f, const module_datatype::ms_shot3d& s, i8* mem = nullptr);
void i_v_kernal(cvol vel, View<const i4, 2> itopo, i8* mem = nullptr);
void nx_ny_nz_pml();
// Source cells, delays (nearest whole step), polarities and the taper of
// lengths xs_taper, ys_taper (none along an axis when at most 0.01); the
// receiver cells when they are not placed yet.
void setup_source_receiver(const module_datatype::ms_shot3d& s, r4 xs_taper, r4 ys_taper, i8* mem = nullptr);
void finalize_variables(i8* mem = nullptr);
// Prints icheck and the time of day, then counts icheck up.
void check_time_now();

// ---------------------------------------------------------------------------
// Delayed injection at the placed cells, sources in order (w: the wavelet).
void add_source_mod(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isfs, lg isdipole);
void add_source_mig(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isdipole);
// Removes what add_source_mig or add_source_mod added at step it+2.
void subtract_source(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isdipole);
void add_seis(vol q, cvol vel, r4 dt, i4 ng, View<const r4, 2> data, i4 it);
void add_fs(vol p, i4 ntop, i4 nmirror);
void store_data(cvol p, i4 ng, i4 it, View<r4, 2> data);
void image_condition(i4 ic, vol image, i4 nzp, i4 nyp, i4 nxp, i4 npml, cvol ps0, cvol ps1, cvol pr);
void pertubation(i4 ic, cvol m, cvol vel, r4 dt, cvol pnew, cvol pcur, vol q, i4 nz, i4 ny, i4 nx);

// ---------------------------------------------------------------------------
// Drivers of one gather.
void modeling(const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper, module_datatype::ms_shot3d& s,
              i8* mem = nullptr);
void modeling_savebc(const module_datatype::fdmod3d& f, module_datatype::bcset3d& store, r4 xs_taper, r4 ys_taper,
                     module_datatype::ms_shot3d& s, i8* mem = nullptr);
void modeling_savewf(const module_datatype::fdmod3d& f, module_datatype::wfstore3d& store, r4 xs_taper,
                     r4 ys_taper, module_datatype::ms_shot3d& s, i8* mem = nullptr);
void linear_modeling(const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper, module_datatype::ms_shot3d& s,
                     i8* mem = nullptr);
void linear_modeling_savebc(const module_datatype::fdmod3d& f, module_datatype::bcset3d& store, r4 xs_taper,
                            r4 ys_taper, module_datatype::ms_shot3d& s, i8* mem = nullptr);
void linear_modeling_savewf(const module_datatype::fdmod3d& f, module_datatype::wfstore3d& store, r4 xs_taper,
                            r4 ys_taper, module_datatype::ms_shot3d& s, i8* mem = nullptr);
// Migration into image (nz, ny, nx), zeroed first; the gather is sampled at DT.
void rtm(const module_datatype::ms_shot3d& s, const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper,
         vol image, i8* mem = nullptr);
void rtm_savebc(const module_datatype::ms_shot3d& s, const module_datatype::bcset3d& store,
                const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper, vol image, i8* mem = nullptr);
void rtm_savewf(const module_datatype::ms_shot3d& s, const module_datatype::wfstore3d& store,
                const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper, vol image, i8* mem = nullptr);
// Source illumination (times the receiver illumination with IsIllumReceiver)
// into image.illum.
void illum(const module_datatype::fdmod3d& f, r4 xs_taper, r4 ys_taper, const module_datatype::ms_shot3d& s,
           module_datatype::image3d& image, i8* mem = nullptr);

}  // namespace module_a3d_multisource
