/*
 * Fills one-based vectors with Ricker or file samples and fits a wavelet to another length. The
 * Ricker routines meet in ricker_samples, which checks its arguments, evaluates the curve and
 * rescales it by the largest magnitude among the samples it was asked for. Because of that,
 * ricker_bak has the whole wavelet computed in a scratch vector before it cuts or pads. File
 * samples pass through a buffer that rank 0 fills and broadcasts, so all processes must make that
 * call together.
 */
#include "module_source.hpp"

#include "module_kstr_mpi.hpp"  // C bindings of MPI only
#include "module_input_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace module_source {

namespace {

void require_positive(r4 v, std::string_view name) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with zero and negatives; isfinite then stops infinity.
    if (!(v > 0.0f) || !std::isfinite(v))
        kstr::fatal("ERROR: Ricker wavelet", name, "=", v, " must be positive");
}

}  // namespace

void ricker_samples(View<r4, 1> w, i4 n, r4 f0, r4 dt, std::string_view f0_name, std::string_view dt_name) {
    if (n < 1) return;
    require_positive(f0, f0_name);
    require_positive(dt, dt_name);
    if (w.size() < n)
        kstr::fatal("ERROR: Ricker wavelet", "the wavelet vector holds ", w.size(), " samples, ", n, " needed");
    // With f0 = 10 and dt = 0.001, t0 is about 0.1414, so sample 142 at time 0.141 lies nearest
    // the peak.
    const r4 t0 = 1.4142135f / f0;
    const r4 a = 4.8989797f / (2.4494898f / (f0 * 3.1415927f));  // 2*pi*f0
    r4 m = 0.0f;
    for (i4 k = 1; k <= n; ++k) {
        const r4 t = static_cast<r4>(k - 1) * dt;
        const r4 x = (t - t0) * a;
        // At t0 y is 0 and the sample is 0.5 * 0.886 = 0.443; the curve changes sign where y
        // passes 0.5.
        const r4 y = (0.25f * x) * x;
        // Far from t0 exp(-y) underflows to zero; y = inf would give inf*0.
        const r4 s = std::isinf(y) ? -0.0f : -((y - 0.5f) * 0.8862269f) * std::exp(-y);
        w(k) = s;
        if (!(std::fabs(s) <= m)) m = std::fabs(s);  // a NaN sample makes m NaN
    }
    if (!std::isfinite(m))
        kstr::fatal("ERROR: Ricker wavelet", f0_name, "=", f0, " and ", dt_name, "=", dt, " give no finite wavelet");
    // Leaving here keeps the division below from turning an all-zero vector into 0/0.
    if (m == 0.0f) {
        std::cout << kstr::text("WARNING: the Ricker wavelet of ", f0_name, "=", f0, " sampled at ", dt_name, "=", dt,
                                " is zero in all ", n, " samples")
                  << std::endl;
        return;
    }
    const r4 d = 2.0f * m;
    for (i4 k = 1; k <= n; ++k) w(k) = w(k) / d;
}

void ricker(module_datatype::source& src) {
    ricker_samples(src.wavelet, src.NW, src.FREQ, src.DTW, "FREQ", "DTW");
}

void read_sourcefile_mpi(std::string_view file, View<r4, 1> w, i4 nw) {
    const kstr::i8 len = w.size();
    std::string name(file);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    // Every process holds the same nw and vector length, so these checks agree.
    if (nw < 1) kstr::fatal(kstr::text("ERROR: source wavelet file ", name), "NW=", nw, " must be positive");
    if (len < 1) kstr::fatal(kstr::text("ERROR: source wavelet file ", name), "the wavelet vector is empty");
    const i4 L = static_cast<i4>(len);
    // Starts as zeros on every rank, so samples past c stay zero: with L = 5 and nw = 3, samples 4
    // and 5 are broadcast as zero.
    std::vector<r4> buf(static_cast<std::size_t>(L), 0.0f);
    if (module_kstr_mpi::rank == 0) {
        const i4 c = L < nw ? L : nw;
        std::FILE* f = module_input_file::fopen_input(name);
        if (!f) kstr::fatal(kstr::text("ERROR: cannot open source wavelet file ", name));
        const std::size_t got = std::fread(buf.data(), sizeof(r4), static_cast<std::size_t>(c), f);
        std::fclose(f);
        if (got != static_cast<std::size_t>(c))
            kstr::fatal(kstr::text("ERROR: source wavelet file ", name, " holds fewer than ", c, " samples"));
        if (std::all_of(buf.begin(), buf.begin() + c, [](r4 v) { return v == 0.0f; }))
            std::cout << "WARNING: the source wavelet in " << name << " is zero in all " << c << " samples"
                      << std::endl;
    }
    module_kstr_mpi::ierr = MPI_Bcast(buf.data(), L, MPI_FLOAT, 0, MPI_COMM_WORLD);
    for (i4 k = 1; k <= L; ++k) w(k) = buf[k - 1];
}

void wavelet_expand(View<const r4, 1> sw, View<r4, 1> w, i4 nt) {
    const kstr::i8 ls = sw.size(), lw = w.size();
    // The clearing comes before the copy, so sw must not share storage with w.
    for (kstr::i8 k = 1; k <= lw; ++k) w(k) = 0.0f;
    // Callers pass w of exactly nt samples: copy min(nt, size(sw)), never past w.
    kstr::i8 c = ls <= nt ? ls : lw;
    c = std::min({c, ls, lw});
    for (kstr::i8 k = 1; k <= c; ++k) w(k) = sw(k);
}

void ricker_bak(View<r4, 1> w, i4 n, r4 f0, r4 dt) {
    require_positive(f0, "f0");
    require_positive(dt, "dt");
    // Rounds t0/dt to the nearest sample: f0 = 10 and dt = 0.01 give 14, hence 29 samples with the
    // centre at sample 15. The limit of 1e9 below keeps 2*half + 1 within 32 bits.
    const r4 half = std::floor(1.4142135f / (f0 * dt) + 0.5f);
    if (!(half < 1.0e9f))
        kstr::fatal("ricker_bak", "f0=", f0, " and dt=", dt, " give too long a wavelet");
    i4 ns = 2 * static_cast<i4>(half) + 1;
    if (ns < 1) ns = 0;
    if (n >= 1) {
        if (w.size() < n)
            kstr::fatal("ricker_bak", "the wavelet vector holds ", w.size(), " samples, ", n, " needed");
        // Normalising over all ns samples before the cut keeps the amplitude independent of n,
        // even when n ends before the peak.
        Array1<r4> scratch;
        scratch.allocate(ns);
        ricker_samples(scratch, ns, f0, dt, "f0", "dt");
        const i4 c = std::min(n, ns);
        for (i4 k = 1; k <= c; ++k) w(k) = scratch(k);
        for (i4 k = ns + 1; k <= n; ++k) w(k) = 0.0f;
        scratch.release();
    }
    // Runs even for n < 1, and elements beyond n keep the caller's values times 0.001.
    for (kstr::i8 k = 1; k <= w.size(); ++k) w(k) = w(k) * 0.001f;
}

// Takes dt before f0, the reverse of ricker_samples and ricker_bak; both are r4, so swapped
// arguments compile silently.
void ricker_fc(Array1<r4>& w, i4 n, r4 dt, r4 f0) {
    if (w.allocated()) kstr::fatal("ricker_fc: the wavelet vector already exists");
    w.allocate(n < 0 ? 0 : n);
    ricker_samples(w, n, f0, dt, "f0", "dt");
}

void deter_source_shift(View<const r4, 1> w, i4& ishift) {
    ishift = 1;
    if (w.size() < 2) return;
    r4 best = w(1);
    // The strict comparison keeps the first of equal maxima: samples 1, 3, 3 give ishift = 2.
    for (kstr::i8 k = 2; k <= w.size(); ++k)
        if (w(k) > best) {
            best = w(k);
            ishift = static_cast<i4>(k);
        }
}

}  // namespace module_source
