// Small homogeneous or smooth elastic models and a Ricker wavelet for the
// elastic tests.
#pragma once

#include <cmath>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"

namespace elastic_test {

using kstr::i4;
using kstr::r4;

inline void ricker(kstr::Array1<r4>& wl, i4 nt, r4 dt, r4 f) {
    wl.allocate(nt);
    const r4 t0 = 1.2f / f;
    for (i4 it = 1; it <= nt; ++it) {
        const double a = M_PI * f * ((it - 1) * dt - t0);
        wl(it) = static_cast<r4>((1.0 - 2.0 * a * a) * std::exp(-a * a));
    }
}

// Time of the largest |trace| sample, refined by a parabola through its neighbours.
inline double peak_time(const std::vector<r4>& tr, double dt) {
    std::size_t k = 1;
    for (std::size_t i = 1; i + 1 < tr.size(); ++i)
        if (std::fabs(tr[i]) > std::fabs(tr[k])) k = i;
    const double a = std::fabs(tr[k - 1]), b = std::fabs(tr[k]), c = std::fabs(tr[k + 1]);
    const double den = a - 2 * b + c;
    const double off = den != 0 ? 0.5 * (a - c) / den : 0.0;
    return (static_cast<double>(k) + off) * dt;
}

}  // namespace elastic_test

namespace elastic_test {

// Delay of b against a: the lag of the largest cross-correlation, refined by a
// parabola through its neighbours.
inline double xcorr_delay(const std::vector<r4>& a, const std::vector<r4>& b, double dt) {
    const int n = static_cast<int>(a.size());
    auto cc = [&](int lag) {
        double s = 0;
        for (int k = 0; k + lag < n; ++k)
            if (k + lag >= 0) s += static_cast<double>(a[k]) * b[k + lag];
        return s;
    };
    int best = 0;
    double bv = cc(0);
    for (int lag = 1; lag < n / 2; ++lag)
        if (const double v = cc(lag); v > bv) { bv = v; best = lag; }
    const double l = cc(best - 1), r = cc(best + 1), den = l - 2 * bv + r;
    return (best + (den != 0 ? 0.5 * (l - r) / den : 0.0)) * dt;
}

}  // namespace elastic_test
