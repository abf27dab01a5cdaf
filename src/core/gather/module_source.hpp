// Source wavelets: the normalised Ricker wavelet, the source-wavelet file read
// on rank 0 and broadcast, and the fit of a wavelet to a time axis.
//
// Time axis of a wavelet vector: sample k holds time (k-1)*DTW.  The Ricker
// wavelet peaks at t0 = sqrt(2)/FREQ and is scaled so that its sample of
// largest magnitude is +-0.5.
//
// Source-wavelet file: headerless native-order 32-bit floats, sample k at byte
// offset 4*(k-1).
#pragma once

#include <string_view>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace module_source {

using kstr::Array1;
using kstr::i4;
using kstr::r4;
using kstr::View;

// src.wavelet(1..NW) = Ricker wavelet of FREQ sampled at DTW.  FREQ and DTW
// must be positive and finite (fatal otherwise); the vector must hold NW
// samples.  NW < 1 writes nothing.
void ricker(module_datatype::source& src);

// Ricker samples of peak frequency f0 at interval dt into w(1..n), normalised
// to a largest magnitude of 0.5.  An all-zero wavelet is left as zeros with a
// warning.  The argument names go into the messages (e.g. "FREQ", "DTW").
void ricker_samples(View<r4, 1> w, i4 n, r4 f0, r4 dt, std::string_view f0_name = "f0",
                    std::string_view dt_name = "dt");

// Rank 0 reads the first min(nw, size(w)) samples of the file, every process
// receives them; the rest of w is zero.  Collective over MPI_COMM_WORLD.
void read_sourcefile_mpi(std::string_view file, View<r4, 1> w, i4 nw);

// w = the first min(nt, size(sw)) samples of sw, zeros after them.
void wavelet_expand(View<const r4, 1> sw, View<r4, 1> w, i4 nt);

// Odd-length Ricker wavelet centred on t0, cut or zero-padded to n samples,
// then every element of w (its whole length) scaled by 0.001.
void ricker_bak(View<r4, 1> w, i4 n, r4 f0, r4 dt);

// Creates w (which must not exist) with max(n, 0) Ricker samples.
void ricker_fc(Array1<r4>& w, i4 n, r4 dt, r4 f0);

// Index of the largest (signed) sample; the first of equal maxima; 1 for a
// vector of fewer than two samples.
void deter_source_shift(View<const r4, 1> w, i4& ishift);

}  // namespace module_source
