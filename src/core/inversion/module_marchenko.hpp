// Green's-function modelling and migration from per-station files, and the
// focusing pieces of a Marchenko scheme for one focal point.
//
// Station files.  Station k (numbered from 1; a gather's source is station
// isrc, its receivers stations 1..ng) has a Green's function file named
// prefix + k + ".bin": nz*nx headerless records of nt float32 samples, record
// r = iz + (ix-1)*nz the Green's function between the station and image point
// (iz, ix), sample t at byte ((r-1)*nt + t-1)*4.  A source's integer
// traveltime table file (prefix + isrc + ".bin") is an nz by nx int32 grid,
// depth fastest, of delays in whole samples.  Both files must exist and have
// exactly that size; nothing here creates or writes a file.  An empty window
// or ng = 0 gives an all-zero output without opening any file.
//
// Arrays.  refl(nz, nx) depth first; image(nx, nz) horizontal first, image
// point (iz, ix) at image(ix, iz); data(nt, ng) one trace per receiver.
// Focusing gathers are (t, receiver, source); ttt(i, j, k) is the delay in
// whole samples from station k to grid node (depth i, horizontal j); the focal
// point is node (izl(ip), ixl(ip)) and tt(k) its delay from station k.
//
// Threads.  The Green's-function loops share the window's columns among the
// OpenMP threads (static schedule); every thread has its own buffers and FFTW
// plans, plan creation and destruction are serialised, records are read with
// positioned reads.  Modelling partial traces are added in thread order after
// each receiver, so results depend on the thread count only in the last bits;
// the migration is the same bit for bit for any thread count.  The focusing
// pieces are serial.
//
// Assumptions.  Each procedure checks once that its arrays hold what it reads
// or writes, that the window and the focal point lie inside their grids, that
// table delays are not negative and that the input samples it reads are
// finite.  A delay of nt contributes zero; the delays of a traveltime table
// file lie in 0..nt (one beyond nt is refused like a negative one), while the
// focusing pieces' delays of nt or more contribute zero.  Mute samples are
// computed in 64 bits; shifts and mutes are clipped to the trace.  Module
// state serves one call at a time per process.
#pragma once

#include <string_view>

#include "kstr_base.hpp"

namespace module_marchenko {

using kstr::Array1;
using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::View;

// The half Hann taper of the mutes (see initial_variable).
extern Array1<r4> hann;

// data(:, 1..ng) = sum over the window of refl(iz, ix) times the contribution
// trace of image point (iz, ix) for each receiver: the first nt samples of
// G_ig * G_isrc (linear convolution), or with use_ttt G_ig delayed by the
// source's table entry.  The rest of data is zeroed.
void forward_modeling_green_whole(View<const r4, 2> refl, std::string_view green_prefix, std::string_view ttt_prefix,
                                  View<r4, 2> data, i4 isrc, i4 ng, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2, i4 iz1,
                                  i4 iz2, lg use_ttt);
// The adjoint: image(ix, iz) = sum over receivers of the 32-bit dot product
// of data(:, ig) with the same contribution trace; the rest of image zeroed.
void migrate_green_whole(View<const r4, 2> data, std::string_view green_prefix, std::string_view ttt_prefix,
                         View<r4, 2> image, i4 isrc, i4 ng, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2, i4 iz1, i4 iz2,
                         lg use_ttt);

// f0m(:, is) = sum over ig of G(:, ig, is) advanced by tt(ig) samples, kept up
// to sample tt(is)+off+L-1, tapered over the next L/2 samples, zero after.
// State: writes hann (released before return).
void cal_f0m(View<const r4, 3> G, View<r4, 2> f0m, i4 ns, i4 ng, i4 off, i4 nt, View<const i4, 3> ttt,
             View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, i4 L);
// gd(:, is) = sum over ig of R(:, ig, is) correlated with f(:, ig) at lags
// 0..nt-1, first n samples, kept from sample tt(is)-L on, tapered over the L/2
// samples before it, zero earlier.  c is not used.
// State: writes hann (released before return).
void cal_g_down(View<r4, 2> gd, View<const r4, 3> R, View<const r4, 2> f, i4 ns, i4 ng, i4 c, i4 nt,
                View<const i4, 3> ttt, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, i4 L);
// data(nt+k-1, ig, is) = r * trace(k), k = 1..nd-nt+1, samples 1..nt-1 zero:
// trace = the first nt samples of G(:, is) * G(:, ig), or with use_ttt
// G(:, is) delayed by tt(ig).  The exact adjoint of gdm_green_marchenko with
// itmax = nd.  c is not used.
void forward_green_marchenko(r4 r, View<const r4, 2> G, View<const i4, 3> ttt, View<r4, 3> data, i4 ns, i4 ng,
                             i4 nt, i4 c, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, lg use_ttt);
// img = sum over is of (32-bit sum over ig, k = 1..itmax-nt+1 of trace(k) *
// data(nt+k-1, ig, is)), the trace as above (2nt-1 samples).
void gdm_green_marchenko(r4& img, View<const r4, 2> G, View<const i4, 3> ttt, View<const r4, 3> data, i4 ns, i4 ng,
                         i4 nt, i4 itmax, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, lg use_ttt);

// w (re)allocated with L/2 elements: 0.5 (1 + cos(2 pi j / L)), j = 1..L/2.
void initial_variable(Array1<r4>& w, i4 L);
// Releases hann, which must be allocated.
void finalize_variable();

}  // namespace module_marchenko
