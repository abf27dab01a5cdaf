// Small numerics: running sums, signs, Hanning tapers, local extrema, the
// minimal-standard random generator with a shuffle table, normal deviates
// and widening of float matrices. Float work is 32-bit unless a name says
// otherwise, in the operation order written here.
#pragma once

#include "kstr_base.hpp"

namespace module_math {

// a(1..n) replaced by its running sum (element i = a(1) + ... + a(i)).
void inde_integrate_r4_1d(kstr::View<kstr::r4, 1> a, kstr::i4 n);
void inde_integrate_r8_1d(kstr::View<kstr::r8, 1> a, kstr::i4 n);

// -1.0 for a value below zero, +1.0 otherwise (zero, -0.0 and NaN included).
inline kstr::r4 signn_i1(kstr::i1 x) { return x < 0 ? -1.0f : 1.0f; }
inline kstr::r4 signn_i2(kstr::i2 x) { return x < 0 ? -1.0f : 1.0f; }
inline kstr::r4 signn_i4(kstr::i4 x) { return x < 0 ? -1.0f : 1.0f; }
inline kstr::r4 signn_i8(kstr::i8 x) { return x < 0 ? -1.0f : 1.0f; }
inline kstr::r4 signn_r4(kstr::r4 x) { return x < 0.0f ? -1.0f : 1.0f; }
inline kstr::r4 signn_r8(kstr::r8 x) { return x < 0.0 ? -1.0f : 1.0f; }

// Rising half taper w(i) = 0.5 (1 - cos(2 pi i / (2n + 1))), i = 1..n.
kstr::Array<kstr::r4, 1> hanning(kstr::i4 n);
// The same taper backwards.
kstr::Array<kstr::r4, 1> reverse_hanning(kstr::i4 n);
// Falling half taper w(i) = 0.5 (cos(2 pi i / n) + 1) into w(1..n/2).
void hanning_window(kstr::i4 n, kstr::View<kstr::r4, 1> w);

// Positions of the local minima (maxima) of a(1..n), end points included,
// comparisons not strict; pos is zeroed over its whole length first. n >= 2.
void local_min_r4_1d(kstr::View<const kstr::r4, 1> a, kstr::i4 n, kstr::i4& count, kstr::View<kstr::i4, 1> pos);
void local_max_r4_1d(kstr::View<const kstr::r4, 1> a, kstr::i4 n, kstr::i4& count, kstr::View<kstr::i4, 1> pos);

// One step of the minimal-standard generator, 16807 s mod (2^31 - 1), by
// Schrage's decomposition (the step ran1 advances its seed by).
kstr::i4 minstd_step(kstr::i4 s);
// Uniform deviate in (0, 1): the generator behind a 32-entry shuffle table.
// A seed <= 0 (or the first draw of the process) fills the table; the seed
// then holds the generator state. Process-wide state, not thread-safe.
kstr::r4 ran1(kstr::i4& idum);
// Standard normal deviate by the polar method on ran1's sequence; every
// second call returns the deviate kept from the call before.
kstr::r4 gasdev(kstr::i4& idum);

// b(i, j) = a(i, j) widened to 64 bits over b's extents.
void real4to8_2d(kstr::View<const kstr::r4, 2> a, kstr::View<kstr::r8, 2> b);

}  // namespace module_math
