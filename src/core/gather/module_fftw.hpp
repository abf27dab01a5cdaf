// Convolution and cross-correlation of single traces through single-precision
// FFTW transforms.  Each thread keeps, per transform length, one forward and
// one inverse estimate-flag plan with their work arrays, made on first use
// and kept for the life of the process (release_plans, or the end of the
// process, releases them); a plan made with the same flag for the same length
// and alignment gives the same bits as one made per call.  Plan creation and
// destruction are serialised by one process-wide lock and each thread
// executes only its own plans, so the operations may run in several threads
// at once.
//
// Half spectrum of a length-nfft transform: nfft/2 + 1 values, value k+1 at
// frequency index k, unscaled: S(k+1) = sum_j s(j+1) exp(-2 pi i j k / nfft).
// The only scaling is the division by nfft after the inverse transform, so the
// results are plain (circular, length nfft) convolution and correlation sums.
//
// Contract, checked (a breach is fatal): 1 <= nfft, 0 <= nt <= nfft,
// 0 <= nw <= nfft, and every array holds the samples the call reads or writes.
// The output may be the same array as an input.
#pragma once

#include <mutex>

#include "kstr_base.hpp"

namespace module_fftw {

using kstr::c8;
using kstr::i4;
using kstr::r4;
using kstr::View;

// FFTW's planner is not thread-safe: every plan creation and destruction in
// the process, this module's and the plans other modules make themselves,
// holds this one lock.
std::mutex& planner_lock();

// spectrum(1 .. nfft/2+1) = forward transform of the wavelet zero-padded to
// nfft samples; later values of spectrum are left as they are.
void fft_wavelet(View<const r4, 1> wavelet, View<c8, 1> spectrum, i4 nw, i4 nfft);

// y(k) = sum_j xp(j) wp(((k-j) mod nfft) + 1), k = 1..nt: x convolved with the
// wavelet whose half spectrum is given.
void conv_wavelet(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft);

// y(k) = sum_j wp(j) xp(((j+k-2) mod nfft) + 1), k = 1..nt: x correlated
// against the wavelet at lags 0..nt-1 (x later than the wavelet).
void xcorr_wavelet(View<const r4, 1> x, View<r4, 1> y, View<const c8, 1> spectrum, i4 nt, i4 nfft);

// y(k) = sum_j ap(j) bp(((k-j) mod nfft) + 1), k = 1..nt.
void conv_gf(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft);

// y(k) = sum_j bp(j) ap(((j+k-2) mod nfft) + 1), k = 1..nt: a correlated
// against b at lags 0..nt-1.
void xcorr_gf(View<const r4, 1> a, View<const r4, 1> b, View<r4, 1> y, i4 nt, i4 nfft);

// Releases the plans and work arrays of every thread; later calls make them
// anew.  Call it only while no operation of this module runs.
void release_plans();

}  // namespace module_fftw
