// Hilbert transform and envelope of a real trace through the library's own
// FFT: the analytic signal keeps the zero and positive frequencies, doubled,
// and drops the negative ones (and, for even n, the Nyquist bin).
#pragma once

#include "kstr_base.hpp"

// x(1..n) is replaced by its envelope sqrt(x^2 + H[x]^2) (envelope true, the
// sum taken in double precision) or by its Hilbert transform H[x] (false).
// n must be a length the own FFT accepts; x must hold n samples.
void hilbfft(kstr::View<kstr::r4, 1> x, kstr::i4 n, kstr::lg envelope);
