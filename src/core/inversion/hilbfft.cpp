/*
 * Builds the analytic signal of a trace from a scaled forward transform, a one-sided doubling of
 * its spectrum and an unscaled inverse, then overwrites the trace using the imaginary part.
 */
#include "hilbfft.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "fft.hpp"

void hilbfft(kstr::View<kstr::r4, 1> x, kstr::i4 n, kstr::lg envelope) {
    using kstr::c8;
    using kstr::i4;
    if (n < 1 || x.size() < n)
        kstr::fatal("hilbfft", "trace of ", x.size(), " samples, n=", n, " must lie in 1..the trace length");
    std::vector<c8> z(static_cast<std::size_t>(n));
    for (i4 j = 1; j <= n; ++j) z[j - 1] = c8(x(j), 0.0f);
    kstr::View<c8, 1> zv(z.data(), {n});
    fft1d(zv, n, -1);
    // Keep bins 1..e+1 (zero and positive frequencies), doubled.
    const i4 e = (n - 1) / 2;
    for (i4 j = e + 2; j <= n; ++j) z[j - 1] = c8(0.0f, 0.0f);
    for (i4 j = 1; j <= e + 1; ++j) z[j - 1] = c8(2.0f * z[j - 1].real(), 2.0f * z[j - 1].imag());
    fft1d(zv, n, +1);
    for (i4 j = 1; j <= n; ++j) {
        const double xr = x(j), xi = z[j - 1].imag();
        x(j) = envelope ? static_cast<kstr::r4>(std::sqrt(xr * xr + xi * xi)) : z[j - 1].imag();
    }
}
