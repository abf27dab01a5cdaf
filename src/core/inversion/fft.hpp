// The library's own complex FFT: a mixed-radix, in-place, decimation-in-
// frequency transform of any accepted length, independent of FFTW.
//
// The length n = P*P*Q is split into factors with the square factors (roots of
// P*P) placed symmetrically at both ends of the list and the distinct primes
// of the square-free part Q in the middle; adjacent factors 2, 2 from the end
// are merged into radix-4 passes.  Each pass rotates the inputs of a block by
// the block's digit-reversed index, then runs its butterflies; an in-place
// two-stage permutation (square-factor digit swap, then square-free digit
// reversal of runs of P values) puts the result into natural order.
//
// Accepted lengths: n >= 1 whose tables fit work tables of 16384 entries
// (every power of two; primes up to 2719; with two or more square-free
// factors also 3m + Q + 2P + 2 <= 16384, m the factor count).  Any other
// length ends the run with a message naming it.  Storage per call depends
// only on the factors (at most a run of P values and tables of P and Q
// entries), never on n itself; calls are independent of each other.
#pragma once

#include <vector>

#include "kstr_base.hpp"

// a(k+1) = sum_{j=0}^{n-1} a(j+1) exp(+2 pi i j k / n), k = 0..n-1, in place,
// unscaled.  a must hold n values.
void fftcc(kstr::View<kstr::c8, 1> a, kstr::i4 n);

// sign -1: a(k+1) = (1/n) sum_j a(j+1) exp(-2 pi i j k / n); any other value:
// the unscaled positive-exponent transform of fftcc.  The two are inverses.
void fft1d(kstr::View<kstr::c8, 1> a, kstr::i4 n, kstr::i4 sign);

namespace fft_detail {
// Factor list of n in pass order (square roots, square-free primes, roots
// reversed); empty for n < 2.
std::vector<kstr::i4> factors(kstr::i4 n);
// True when n fits the work tables.
bool accepted(kstr::i4 n);
}  // namespace fft_detail
