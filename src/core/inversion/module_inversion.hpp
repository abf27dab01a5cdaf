// Trace tools and data residuals for waveform and traveltime inversion: the
// frequency-domain band-pass, trace math (integration, norms, correlations),
// first-arrival windows and whole-sample shifts, residuals and adjoint
// sources between an observed gather d1 (the reference) and a synthetic
// gather d2, and the shift, mute and padding helpers of the Green's-function
// and focusing procedures.
//
// Conventions.  Traces are 1-based; sample k lies at time (k-1)*dt.  A gather
// is (nt, ntr), one trace per column.  An integer shift s > 0 moves a trace s
// samples later; shifts are returned in seconds.  Residuals are built from d2;
// the residual procedures change the gathers they are given (peak
// normalisation by the signed maximum, first-arrival windows): a caller that
// needs the originals passes copies.  All arithmetic is 32-bit in the stated
// order unless a comment says otherwise; the stabilisers are 1e-19 (peak),
// 1e-12 (norms, correlation peaks), 1e-9 (arrival pick, correlation-weighted
// residuals) and 1e-36 (running-sum rescaling).
//
// Assumptions.  Every procedure checks once that its arrays hold what the call
// reads or writes and ends the run naming the procedure and the array
// otherwise; the residuals also refuse a sample of their input gathers that
// is not finite, naming the gather, the trace and the sample.  Nothing else
// is validated.  Shifts, mutes and tapers are clipped
// to the trace.  The FFTW planner calls of this module are serialised among
// themselves; nothing here runs threads, and only the conjugate-gradient sums
// a, b and beta keep values between calls.
#pragma once

#include <string_view>

#include "kstr_base.hpp"

namespace module_inversion {

using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::lg;
using kstr::r4;
using kstr::r8;
using kstr::View;

// ---------------------------------------------------------------------------
// Band-pass filter and FFT length.
//
// Exponent ladder: p = 6 for nt in 32..63, 7 for 64..127, ..., 13 for
// 4096..8191 and 14 from 8192 on; nt < 32 ends the run with "Samples Too
// Small, Check Time Samples...".
void nextpow2_1d(i4 nt, i4& p);

// y(1..nt) = x band-passed on nfft = 4*2^p bins (p from the ladder) by the
// trapezoid W: 0 up to bin i1, quarter-sine ramp to i2, 1 to i3, quarter-
// cosine ramp to i4, 0 after, ik = floor((fk*nfft)*dt) + 1, mirrored into the
// negative frequencies.  W(1..nfft) returns the window.  Samples of y past
// nfft are zero (traces longer than 65536 samples).
void bp_filter1(View<const r4, 1> x, View<r4, 1> y, View<r4, 1> W, i4 nt, r4 dt, r4 f1, r4 f2, r4 f3, r4 f4);

// ---------------------------------------------------------------------------
// Trace math.
//
// y = running sum of x(1..n), scaled to a largest magnitude of 1.
void d_integer1d_1(View<const r4, 1> x, i4 n, View<r4, 1> y);
// y = every trace of x integrated and rescaled nint times (the last pass
// rescaled once more), then the whole gather rescaled; nint < 1: y = x rescaled.
void d_integer2d_n(View<const r4, 2> x, i4 nt, i4 ntr, View<r4, 2> y, i4 nint);
void dotp_1d(View<const r4, 1> x, View<const r4, 1> y, i4 n, r4& s);
void norm_2(View<const r4, 1> x, i4 n, r4& s);
// k0 = the last k in 2..n with x(1)+...+x(k-1) - total/2 < 0.01; else unchanged.
void centroid_1d(View<const r4, 1> x, i4 n, i4& k0);
// k0 = the first i in 1..n-1 with x(i) > x(i+1) and x(i) > 0.8; else unchanged.
void mx_peak_1d(View<const r4, 1> x, i4 n, i4& k0);
// c = sum_k x(k+lag) y(k) over the k with k and k+lag in 1..n.
void xcorr_1d(View<const r4, 1> x, View<const r4, 1> y, i4 n, i4 lag, r4& c);
// tau(i) = (-nlag + (i-1)*((2*nlag) div (n-1)))*dt, i = 1..n; n = 1 gives
// tau(1) = -nlag*dt.
void tau_cal_1d(i4 nlag, i4 n, r4 dt, View<r4, 1> tau);
// cc (created, 2n-1 values): cc(i) = sum_k x(k+i-n) y(k), lag i-n, divided by
// (largest value + 1e-12).
void xcorr_1d_cor(View<const r4, 1> x, View<const r4, 1> y, i4 n, Array1<r4>& cc);

// ---------------------------------------------------------------------------
// First-arrival windows, shifts, derivative, correlation lag, trace zeroing.
//
// Gaussian-flanked window for plateau edges t1, t2 (samples): 1 on
// t1 <= i <= t2, exp(-(i-edge)^2/(2 sigma^2)) outside, sigma = |0.3 (t2-t1)|;
// a plateau of zero width has flanks 0.
//
// Every trace: pick ipk (the first top above 0.005 of the signed maximum,
// 0 for none), then multiply by the window t1 = ipk - 0.2 nw, t2 = ipk + 0.8 nw.
void csg_mute_2d(View<r4, 2> d, i4 nt, i4 ng, i4 nw);
// The same window about ipk = trunc(tt(g)/dt).
void csg_mute_tt(View<r4, 2> d, i4 nt, i4 ng, i4 nw, View<const r4, 1> tt, r4 dt);
// w (created, n samples) = the window for t1, t2.
void tapering_1d(Array1<r4>& w, r4 t1, r4 t2, i4 n);
// Moves d(1..nt) nshift samples later (earlier for nshift < 0); vacated samples 0.
void data_shift_1d(View<r4, 1> d, i4 nt, i4 nshift);
// d(i) = (d(i+1) - d(i))/dt for i = 1..n-1; d(n) kept.
void data_der_1d(View<r4, 1> d, i4 n, r4 dt);
// lag = the L in -(n-1)..n-1 maximising sum_k a(k+L) b(k) (smallest L of equal
// maxima): lag > 0 means a is b delayed.
void xcorr_1dlag(View<const r4, 1> a, View<const r4, 1> b, i4 n, i4& lag);
// Zeroes every trace g with |sx(is) - gx(g)| > offmax.
void window_shot_2d(View<r4, 2> d, i4 nt, i4 ng, i4 is, View<const r4, 1> sx, View<const r4, 1> gx, r4 offmax);
// Zeroes traces 1..ncut of both gathers.
void csg_cut_2d0(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 ncut);
// Zeroes the traces g with |is - g| < ncut of both gathers.
void csg_cut_2d(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 is, i4 ncut);

// ---------------------------------------------------------------------------
// Waveform-difference residuals: res = d2 - d1, misfit(i) = sum res(:,i)^2
// (refused when it passes the 32-bit range).
void res_fwi_trand(View<const r4, 2> d1, View<const r4, 2> d2, i4 nt, i4 ntr, View<r4, 2> res, View<r4, 1> misfit);
// Multiscale form: both gathers peak-normalised in place, every trace scaled
// to unit norm and band-passed before the difference.
void res_fwi_trand_ms(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ntr, View<r4, 2> res, View<r4, 1> misfit, r4 dt,
                      r4 f1, r4 f2, r4 f3, r4 f4);

// Envelope-weighted correlation residual over the lags s_j = j-1-nl,
// j = 1..2nl-1, nl = floor(T/dt).  Lag j is weighted by the Gaussian of
// width sf*L times the envelope correlation at the same alignment as the
// moved trace, cc(nt - s_j) (zero beyond the correlation's lags).  res and
// misfit are created (nt by ntr, ntr).
void res_fwi_wcc(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ntr, r4 dt, Array2<r4>& res, Array1<r4>& misfit, i4 nw,
                 r4 T, r4 sf);

// ---------------------------------------------------------------------------
// Traveltime-shift residuals (d2 moved by s samples to line up with d1).
//
// mode 1: s from the largest samples, mode 2: from first-break picks; any other
// mode prepares the gathers and writes nothing.  res = derivative of the moved
// d2 trace times s*dt; shift = s*dt.
void data_res_wt(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res, View<r4, 1> shift,
                 i4 mode);
// One gather d with arrivals at tt2, moved by floor((tt1-tt2)/dt).
void data_res_wt_eik(View<const r4, 1> tt1, View<const r4, 1> tt2, View<r4, 2> d, i4 nt, i4 ng, i4 nw, r4 dt,
                     View<r4, 2> res, View<r4, 1> shift);
// data_res_wt within an offset window; mode 1 on envelopes; res carries the
// opposite sign.
void data_res_wt_multioffset(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res,
                             View<r4, 1> shift, i4 mode, i4 is, View<const r4, 1> sx, View<const r4, 1> gx,
                             r4 offmax);
// s from the correlation lag of the envelopes; res = the moved d2 trace times
// s*dt; env (created, nt by ng) = envelopes of d1.
void data_res_wt_hilb(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res,
                      View<r4, 1> shift, Array2<r4>& env);
// Correlation-weighted shifted derivative at the one lag floor(tau/dt).
void data_res_fti(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, r4 tau, View<r4, 2> res,
                  View<r4, 1> misfit);
// The same summed over the lags -nlag..nlag.
void data_res_fti_new(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, i4 nlag, View<r4, 2> res,
                      View<r4, 1> misfit);

// ---------------------------------------------------------------------------
// Phase residual: the band-passed amplitude spectrum of d2 with its own phase
// minus the same with the phase of d1, integrated nint-1 times; misfit
// (created, ng) from the nint-times integrated pair.
void data_res_brindel(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, r4 dt, View<r4, 2> res, Array1<r4>& misfit,
                      i4 nint, r4 f1, r4 f2, r4 f3, r4 f4);
// b = the nint-fold running sum of a(1..n), rescaled each pass and once more
// to a largest magnitude of 1; a holds the rescaled result when nint >= 1.
void d_integer1d_n(View<r4, 1> a, i4 n, View<r4, 1> b, i4 nint);

// ---------------------------------------------------------------------------
// Trace shift, mute and padding helpers.  nt is the extent of the trace
// passed.  A negative shift moves the other way; a shift of nt or more leaves
// zeros.  Taper w(1..m): w(1) next to the mute sample n, which is never scaled.
void shift_forward_other(View<const r4, 1> a, View<r4, 1> b, i4 n);
void shift_forward_self(View<r4, 1> a, i4 n);
void shift_backward_other(View<const r4, 1> a, View<r4, 1> b, i4 n);
void shift_backward_self(View<r4, 1> a, i4 n);
// a(n+j) *= w(j), j = 1..m; a(n+m+1..nt) = 0.
void mute_after(View<r4, 1> a, i4 n, View<const r4, 1> w);
// a(n-j) *= w(j), j = 1..m; a(1..n-m-1) = 0.
void mute_before(View<r4, 1> a, i4 n, View<const r4, 1> w);
// b(it1..it2, k) = a(1..it2-it1+1, k) for every trace k of a.
void pad_time_gather(View<const r4, 2> a, View<r4, 2> b, i4 it1, i4 it2);
// b = the first size(b) samples of a; la and lb are not used.
void unpad_time_trace(View<const r4, 1> a, View<r4, 1> b, i4 la, i4 lb);
// it(i,j) = floor(t(i,j)/dt) + 1.
void adjust_ttt(View<const r4, 2> t, View<i4, 2> it, r4 dt, i4 nz, i4 nx);
// The smallest i with a(i) == x; 0 when there is none.
i4 find_index(View<const r4, 1> a, r4 x);
// a = max(min(a, upper), lower), element by element (a NaN becomes upper first).
void control_value(View<r4, 2> a, r4 upper, r4 lower);
// Traces 1..ntr divided by (their signed maximum + 1e-19); nt is not used.
void norm_trace_2d(View<r4, 2> a, i4 nt, i4 ntr);
// dis = a(1)^2 + ... + a(n)^2.
void trace_dis_1d(View<const r4, 1> a, i4 n, r4& dis);

// ---------------------------------------------------------------------------
// Conjugate-gradient search directions and step lengths.
//
// The working gradient h is pg when precond is set, g otherwise.  Every sum
// runs over all elements in storage order, accumulated in 32 bits and then
// widened; a two-grid sum is the 32-bit sum of the two grids' sums.  All
// arrays of one call have the shape of g (checked once per call).  inv_type
// and cg_type compare exactly, trailing blanks ignored.
//
// State: a (numerator of the last update or analytic step), b (denominator of
// the last update) and beta = a/b keep their values between calls; all start
// at zero.
extern r8 a;
extern r8 b;
extern r8 beta;

// "CG", iter 1, or "SD": d = h, state unchanged.  "CG" otherwise: a = sum g*h
// ("Fletcher-Reeves") or sum h*(g - g_old) ("Polak-Rebiere"), b = sum g_old^2,
// beta = a/b, d = float(double(h) + beta*double(d_old)).  Any other inv_type
// changes nothing; any other cg_type with "CG" past iteration 1 is fatal.
void gradient_2d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter, View<const r4, 2> g_old,
                 View<const r4, 2> g, View<const r4, 2> pg, View<const r4, 2> d_old, View<r4, 2> d);
void gradient_3d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter, View<const r4, 3> g_old,
                 View<const r4, 3> g, View<const r4, 3> pg, View<const r4, 3> d_old, View<r4, 3> d);
void gradient_lsmf_2d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter,
                      View<const r4, 2> g_old1, View<const r4, 2> g_old2, View<const r4, 2> g1, View<const r4, 2> g2,
                      View<const r4, 2> pg1, View<const r4, 2> pg2, View<const r4, 2> d_old1,
                      View<const r4, 2> d_old2, View<r4, 2> d1, View<r4, 2> d2);

// Analytic step alpha = a/denom, a = sum g*d for "CG", otherwise sum g*pg
// (precond) or sum g^2; a is stored.  For a quadratic misfit the caller's
// denom is d^T H d.
void step_length_2d(std::string_view inv_type, lg precond, View<const r4, 2> g, View<const r4, 2> pg,
                    View<const r4, 2> d, r8 denom, r8& alpha);
void step_length_3d(std::string_view inv_type, lg precond, View<const r4, 3> g, View<const r4, 3> pg,
                    View<const r4, 3> d, r8 denom, r8& alpha);
void step_length_lsmf_2d(std::string_view inv_type, lg precond, View<const r4, 2> g1, View<const r4, 2> g2,
                         View<const r4, 2> pg1, View<const r4, 2> pg2, View<const r4, 2> d1, View<const r4, 2> d2,
                         r8 denom, r8& alpha);
// Trial step alpha = (max|m| * frac) / max|d| in 32 bits, widened.
void trial_steplength2d(View<const r4, 2> m, View<const r4, 2> d, r4 frac, r8& alpha);
void trial_steplength3d(View<const r4, 3> m, View<const r4, 3> d, r4 frac, r8& alpha);
// Parabolic step: the stationary point -g2/(2c) of f0 + g2 x + c x^2 through
// f1 at x = alpha1, g2 = sum g^2; 64-bit arithmetic.
void numerical_steplength2d(r8 alpha1, r8 f0, r8 f1, View<const r4, 2> g, r8& alpha);
void numerical_steplength3d(r8 alpha1, r8 f0, r8 f1, View<const r4, 3> g, r8& alpha);

}  // namespace module_inversion
