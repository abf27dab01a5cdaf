/*
 * Turns pairs of gathers, one trace per column, into residuals with a misfit or time shift per
 * trace, and turns gradients into search directions and step lengths. The residual routines check
 * extents, refuse samples that are not finite, usually normalise and mute their input gathers in
 * place, then work trace by trace on copies. The traveltime ones move the second trace by a lag
 * taken from picks, times or a correlation and scale the result by that lag. The direction and
 * step routines share the namespace variables a, b and beta, so calls to them must not overlap in
 * time.
 */
#include "module_inversion.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "hilbfft.hpp"
#include "module_fftw.hpp"
#include "module_utility.hpp"

namespace module_inversion {

namespace {

using kstr::c8;
using kstr::i8;

constexpr r4 kPi = 3.1415927f;

// ---------------------------------------------------------------------------
// Extent checks, once per call.
template <class T>
void need1(const char* who, const View<T, 1>& v, i8 n, const char* what) {
    // A count of zero or less asks for no samples, so even an empty view passes and the caller's
    // 1..n loops then do nothing.
    if (n > 0 && v.size() < n)
        kstr::fatal(who, what, " holds ", v.size(), " samples, ", n, " needed");
}
template <class T>
void need2(const char* who, const View<T, 2>& v, i8 n1, i8 n2, const char* what) {
    // Both counts must be positive before the extents matter: a request for zero samples passes
    // whatever its number of traces.
    if (n1 > 0 && n2 > 0 && (v.n[0] < n1 || v.n[1] < n2))
        kstr::fatal(who, what, " is ", v.n[0], " by ", v.n[1], ", ", n1, " by ", n2, " needed");
}

// Every sample d(1..nt, 1..ntr) of an input gather must be finite: the first
// that is not ends the run naming the routine, the gather, the trace and the
// sample.
void need_finite(const char* who, View<const r4, 2> d, i4 nt, i4 ntr, const char* what) {
    // k and g are filled by the search and read only after it reports a hit. The counts are tested
    // first, so an empty gather is not searched; callers check the extents beforehand.
    i4 k = 0, g = 0;
    if (nt < 1 || ntr < 1 || !module_utility::first_bad_cell_2d(d, nt, ntr, false, k, g)) return;
    kstr::fatal(who, what, " trace ", g, " is not finite at sample ", k, " (", d(k, g), ")");
}
// Both gathers of a residual.
void need_finite_pair(const char* who, View<const r4, 2> d1, View<const r4, 2> d2, i4 nt, i4 ntr) {
    need_finite(who, d1, nt, ntr, "d1");
    need_finite(who, d2, nt, ntr, "d2");
}

// A sample interval that divides must be positive and finite.
void need_dt(const char* who, r4 dt) {
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // together with zero and negative values.
    if (!(dt > 0.0f) || !std::isfinite(dt))
        kstr::fatal(who, "sample interval dt=", dt, " must be positive and finite");
}

// A time or frequency turned into a sample or bin number (already floored or
// truncated) must be finite and fit a 32-bit count.
i4 to_index(const char* who, const char* what, double v) {
    // The negated test also catches NaN. The limit 2.0e9 lies below the largest 32-bit value,
    // 2147483647, which leaves room for the +1 that some callers add to the result.
    if (!(std::fabs(v) < 2.0e9))
        kstr::fatal(who, what, " gives the sample number ", v, ", outside the 32-bit range");
    return static_cast<i4>(v);
}

// Column g of a gather as a trace of its first extent.
template <class T>
View<T, 1> col(const View<T, 2>& d, i8 g) {
    // The view keeps the gather's stride and points into its storage, so writing through it
    // changes the gather; csg_mute_2d relies on that. Use copy_trace where the gather must stay as
    // it is.
    return View<T, 1>(&d(1, g), {d.n[0]}, {d.s[0]});
}

// The copy is contiguous whatever the stride of x, so it can be handed on as a plain view of its
// data. A count of zero or less gives an empty vector.
std::vector<r4> copy_trace(View<const r4, 1> x, i4 n) {
    std::vector<r4> r(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
    for (i4 k = 1; k <= n; ++k) r[k - 1] = x(k);
    return r;
}

// Starting from 0 gives 0 for an empty trace. A NaN fails the comparison and is passed over
// instead of spreading into the result.
r4 max_abs(const std::vector<r4>& v) {
    r4 m = 0.0f;
    for (r4 x : v) m = std::fabs(x) > m ? std::fabs(x) : m;
    return m;
}

// v = v * (1/(max|v| + 1e-36)).
void rescale(std::vector<r4>& v) {
    // The small addend keeps an all-zero trace at zero, since 1/1e-36 is still finite in 32 bits;
    // for ordinary amplitudes it vanishes in rounding. The samples 2, -4 give s=0.25 and become
    // 0.5, -1.
    const r4 s = 1.0f / (max_abs(v) + 1e-36f);
    for (r4& x : v) x = x * s;
}

// v(k) = v(1) + ... + v(k).
void running_sum(std::vector<r4>& v) {
    // Working in place is possible because v[k-1] already holds its finished sum: 1, 2, 3 becomes
    // 1, 3, 6. Starting at index 1 leaves empty and one-sample traces alone.
    for (std::size_t k = 1; k < v.size(); ++k) v[k] = v[k - 1] + v[k];
}

// Signed maximum of the first n samples (the first sample when n < 1 is never asked).
template <class V>
r4 signed_max(const V& x, i4 n) {
    r4 m = x(1);
    for (i4 k = 2; k <= n; ++k) m = x(k) > m ? x(k) : m;
    return m;
}

// ---------------------------------------------------------------------------
// FFTW: one complex plan of length n, made, executed once and destroyed.

void fftw_c2c(std::vector<c8>& in, std::vector<c8>& out, int sign, const char* who) {
    // in and out must have the same length and in must be filled before the call. FFTW_ESTIMATE
    // plans without overwriting the arrays, which a measuring plan would do. FFTW does not scale,
    // so a forward and backward pair multiplies by n and the caller divides by it.
    const int n = static_cast<int>(in.size());
    fftwf_plan p;
    {
        // FFTW's planner is not thread-safe, so making and destroying plans share one lock. The
        // inner braces release it before the transform, which may run alongside others.
        std::lock_guard<std::mutex> g(module_fftw::planner_lock());
        p = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in.data()),
                              reinterpret_cast<fftwf_complex*>(out.data()), sign, FFTW_ESTIMATE);
    }
    if (!p) kstr::fatal(who, "FFTW could not plan a transform of length ", n);
    fftwf_execute(p);
    // Destroying a plan touches planner state again. The first guard has gone out of scope by now;
    // were it still held, locking the same std::mutex here would deadlock.
    std::lock_guard<std::mutex> g(module_fftw::planner_lock());
    fftwf_destroy_plan(p);
}

// Returns the exponent p of the first power of two above nt, held within 6..14: nt=32 gives 6,
// nt=1000 gives 10, nt=1024 gives 11, and 8192 or more gives 14. Callers transform 4*2^p points,
// so at least 256 and at most 65536. Fewer than 32 samples end the run.
i4 ladder(i4 nt) {
    if (nt < 32) kstr::fatal("Samples Too Small, Check Time Samples...");
    i4 p = 6;
    while (p < 14 && nt >= (1 << p)) ++p;
    return p;
}

// ---------------------------------------------------------------------------
// Gaussian-flanked window of the plateau [t1, t2] into w(1..n).
void flanked_window(r4* w, r4 t1, r4 t2, i4 n) {
    // The flanks have a standard deviation of 0.3 of the plateau width. For t1=10 and t2=20 sigma
    // is 3 and den is 18, so sample 7, three before the plateau, gets exp(-9/18), about 0.61.
    const r4 sigma = std::fabs(0.3f * (t2 - t1));
    const r4 den = sigma * (2.0f * sigma);
    for (i4 i = 1; i <= n; ++i) {
        const r4 x = static_cast<r4>(i);
        if (x >= t1 && x <= t2) {
            w[i - 1] = 1.0f;
        } else {
            const r4 e = x < t1 ? x - t1 : x - t2;
            // A plateau of zero width makes den zero; its flanks are then set to 0 without
            // dividing, and only a sample exactly at t1 keeps weight 1.
            w[i - 1] = den > 0.0f ? std::exp((e * e) / (0.0f - den)) : 0.0f;
        }
    }
}

// Window of the pick ipk applied to a trace.
void window_about(View<r4, 1> d, i4 nt, i4 ipk, r4 before, r4 after) {
    // The window is built for the whole trace and multiplied in, so d is changed in place. before
    // and after are sample counts and may be fractional, since the plateau limits are compared as
    // reals.
    std::vector<r4> w(static_cast<std::size_t>(nt > 0 ? nt : 0), 0.0f);
    const r4 p = static_cast<r4>(ipk);
    flanked_window(w.data(), p - before, p + after, nt);
    for (i4 i = 1; i <= nt; ++i) d(i) = d(i) * w[i - 1];
}

// First top above 0.005 of the signed maximum (+1e-9); 0 for none.
i4 first_arrival(View<const r4, 1> d, i4 nt) {
    if (nt < 2) return 0;
    // The addend keeps an all-zero trace from dividing by zero: every ratio is then 0 and no pick
    // is made.
    const r4 m = signed_max(d, nt) + 1e-9f;
    // Only a fall to the next sample is tested, so sample 1 can be picked and a flat top is picked
    // at its last sample: 0, 0.5, 0.5, 0.2 gives i=3. The loop stops at nt-1 because it reads i+1.
    for (i4 i = 1; i <= nt - 1; ++i) {
        const r4 q0 = d(i) / m, q1 = d(i + 1) / m;
        if (q0 > q1 && q0 > 0.005f) return i;
    }
    return 0;
}

// r = r moved s samples later, then r(i) = (r(i+1) - r(i))/dt, i = 1..nt-1.
void shifted_derivative(std::vector<r4>& r, i4 nt, i4 s, r4 dt) {
    // The view lies over r, so both steps change r itself. With s=2 and dt=1 the samples 1, 2, 3,
    // 4 first become 0, 0, 1, 2 and then 0, 1, 1, 2; the last sample has no successor and keeps
    // its shifted value.
    View<r4, 1> rv(r.data(), {nt});
    data_shift_1d(rv, nt, s);
    data_der_1d(rv, nt, dt);
}

// Index of the first largest sample (1 for an empty or constant trace).
i4 index_of_max(View<const r4, 1> d, i4 nt) {
    i4 k = 1;
    for (i4 i = 2; i <= nt; ++i)
        if (d(i) > d(k)) k = i;
    return k;
}

// Moves the first nt samples of src into dst by s samples later (s < 0:
// earlier), zeros where nothing arrives; src and dst may be one trace.
template <class S>
void move_samples(const S& src, View<r4, 1> dst, i8 nt, i8 s) {
    // A shift by the whole length or more leaves nothing to copy, and the index ranges below
    // assume a smaller one. s is 64-bit, so negating any 32-bit shift cannot overflow.
    if (s >= nt || -s >= nt) {
        for (i8 k = 1; k <= nt; ++k) dst(k) = 0.0f;
        return;
    }
    if (s >= 0) {
        // Runs downwards because src and dst may be the same trace: each source sample is read
        // before it is overwritten. With nt=5 and s=2 the order is 5 from 3, 4 from 2, 3 from 1,
        // and only then are 1 and 2 cleared.
        for (i8 k = nt; k > s; --k) dst(k) = src(k - s);
        for (i8 k = 1; k <= s; ++k) dst(k) = 0.0f;
    } else {
        const i8 u = -s;
        // An earlier shift needs the opposite order: running upwards, src(k+u) is read before the
        // loop reaches and overwrites it. The vacated tail is cleared last for the same reason.
        for (i8 k = 1; k <= nt - u; ++k) dst(k) = src(k + u);
        for (i8 k = nt - u + 1; k <= nt; ++k) dst(k) = 0.0f;
    }
}

// Both gathers are overwritten. The mute can remove the sample that set a trace's scale, so
// renormalise divides once more to bring the largest remaining sample back to about 1; without it
// amplitudes stay relative to the peak before muting.
void prepare(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, bool renormalise) {
    norm_trace_2d(d1, nt, ng);
    norm_trace_2d(d2, nt, ng);
    csg_mute_2d(d1, nt, ng, nw);
    csg_mute_2d(d2, nt, ng, nw);
    if (renormalise) {
        norm_trace_2d(d1, nt, ng);
        norm_trace_2d(d2, nt, ng);
    }
}

// sum_k a(k+L) b(k) over the valid k.
r4 lag_sum(View<const r4, 1> a, View<const r4, 1> b, i4 n, i4 L) {
    r4 c = 0.0f;
    // The limits keep both k and k+L inside 1..n. For n=5, L=2 runs over k=1..3 and pairs a(3)b(1)
    // to a(5)b(3), while L=-2 runs over k=3..5. A large sum at positive L therefore means that a
    // is later than b. For L=n or L=-n the range is empty and the sum is 0.
    const i4 lo = L < 0 ? 1 - L : 1, hi = L > 0 ? n - L : n;
    for (i4 k = lo; k <= hi; ++k) c += a(k + L) * b(k);
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
void nextpow2_1d(i4 nt, i4& p) { p = ladder(nt); }

// Band-passes x through a zero-padded transform and returns the weights in W for callers that need
// them too. The weights are real and symmetric, so no phase shift is added. The corners are meant
// to rise from f1 to f4: a sine ramp up between f1 and f2, a flat pass band, then a cosine ramp
// down between f3 and f4.
void bp_filter1(View<const r4, 1> x, View<r4, 1> y, View<r4, 1> W, i4 nt, r4 dt, r4 f1, r4 f2, r4 f3, r4 f4) {
    const char* who = "bp_filter1";
    const i4 p = ladder(nt);
    // nt=1000 gives p=10 and a transform of 4096 points. Callers must size W by this same rule.
    const i4 nfft = 4 * (1 << p);
    need1(who, x, nt, "the input trace");
    need1(who, y, nt, "the output trace");
    need1(who, W, nfft, "the window");
    // Above 65536 samples the transform is shorter than the trace: only the first nfft samples are
    // filtered and the rest of y stays zero.
    const i4 nuse = nt < nfft ? nt : nfft;
    std::vector<c8> X(nfft), S(nfft);
    for (i4 j = 1; j <= nuse; ++j) X[j - 1] = c8(x(j), 0.0f);
    // Clearing y only after x has been copied into X lets input and output be the same trace.
    for (i4 j = 1; j <= nt; ++j) y(j) = 0.0f;
    const r4 fn = static_cast<r4>(nfft);
    // Bin 1 is zero frequency, hence the +1. With f=10, nfft=4096 and dt=0.002 the product is
    // 81.92, so the corner falls in bin 82.
    auto bin = [&](r4 f) { return to_index(who, "a corner frequency", std::floor((f * fn) * dt)) + 1; };
    const i4 ib1 = bin(f1), ib2 = bin(f2), ib3 = bin(f3), ib4 = bin(f4);
    const i4 L1 = ib2 - ib1, L2 = ib4 - ib3;
    const i4 half = nfft / 2 + 1;
    // For ib1=10 and ib2=14 bins 11..14 get 0, 0.38, 0.71 and 0.92, and bin 15 starts the flat
    // part. If two corners share a bin, their ramp has no bins and the branch that would divide by
    // a zero L1 or L2 is not entered.
    for (i4 j = 1; j <= half; ++j) {
        r4 w;
        if (j <= ib1) w = 0.0f;
        else if (j <= ib2) w = std::sin((kPi * static_cast<r4>(j - ib1 - 1)) / static_cast<r4>(2 * L1));
        else if (j <= ib3) w = 1.0f;
        else if (j <= ib4) w = std::cos((kPi * static_cast<r4>(j - ib3)) / static_cast<r4>(2 * L2));
        else w = 0.0f;
        W(j) = w;
    }
    // Gives each negative frequency the weight of its positive partner: bin nfft copies bin 2.
    // This symmetry keeps the filtered trace real apart from rounding, which is why only the real
    // part is used afterwards.
    for (i4 j = half + 1; j <= nfft; ++j) W(j) = W(nfft + 2 - j);
    fftw_c2c(X, S, FFTW_FORWARD, who);
    for (i4 j = 1; j <= nfft; ++j) S[j - 1] = c8(S[j - 1].real() * W(j), S[j - 1].imag() * W(j));
    fftw_c2c(S, X, FFTW_BACKWARD, who);
    // Dividing by fn undoes the factor nfft of the unscaled transform pair.
    for (i4 j = 1; j <= nuse; ++j) y(j) = X[j - 1].real() / fn;
}

// ---------------------------------------------------------------------------
void d_integer1d_1(View<const r4, 1> x, i4 n, View<r4, 1> y) {
    need1("d_integer1d_1", x, n, "x");
    need1("d_integer1d_1", y, n, "y");
    // Summing in a private copy lets x and y be the same trace.
    std::vector<r4> u = copy_trace(x, n);
    running_sum(u);
    rescale(u);
    for (i4 k = 1; k <= n; ++k) y(k) = u[k - 1];
}

void d_integer2d_n(View<const r4, 2> x, i4 nt, i4 ntr, View<r4, 2> y, i4 nint) {
    need2("d_integer2d_n", x, nt, ntr, "x");
    need2("d_integer2d_n", y, nt, ntr, "y");
    for (i4 j = 1; j <= ntr; ++j) {
        std::vector<r4> u = copy_trace(col(x, j), nt);
        // With no passes the traces are plain copies and keep their relative amplitudes. Otherwise
        // each pass ends by scaling the trace to a peak of about 1, which stops repeated sums from
        // growing, so amplitude differences between traces are lost.
        if (nint >= 1) {
            for (i4 pass = 1; pass <= nint; ++pass) {
                running_sum(u);
                rescale(u);
            }
            rescale(u);
        }
        for (i4 k = 1; k <= nt; ++k) y(k, j) = u[k - 1];
    }
    r4 m = 0.0f;
    for (i4 j = 1; j <= ntr; ++j)
        for (i4 k = 1; k <= nt; ++k) m = std::fabs(y(k, j)) > m ? std::fabs(y(k, j)) : m;
    // One factor for the whole gather, unlike the per-trace scaling above, so the largest absolute
    // value anywhere in y ends at about 1.
    const r4 s = 1.0f / (m + 1e-36f);
    for (i4 j = 1; j <= ntr; ++j)
        for (i4 k = 1; k <= nt; ++k) y(k, j) = y(k, j) * s;
}

void dotp_1d(View<const r4, 1> x, View<const r4, 1> y, i4 n, r4& s) {
    need1("dotp_1d", x, n, "x");
    need1("dotp_1d", y, n, "y");
    s = 0.0f;
    for (i4 k = 1; k <= n; ++k) s += x(k) * y(k);
}

void norm_2(View<const r4, 1> x, i4 n, r4& s) {
    need1("norm_2", x, n, "x");
    r4 e = 0.0f;
    for (i4 k = 1; k <= n; ++k) e += x(k) * x(k);
    s = std::sqrt(e);
}

// Finds the last k at which the samples before k add up to less than half the total plus 0.01. For
// 1, 1, 1, 1 the half is 2 and the sums before k=2, 3, 4 are 1, 2, 3, so k0=3. The tolerance is
// absolute and so depends on the scale of x. k0 keeps its incoming value when n is below 2 or no k
// qualifies.
void centroid_1d(View<const r4, 1> x, i4 n, i4& k0) {
    need1("centroid_1d", x, n, "x");
    if (n < 2) return;
    r4 total = 0.0f;
    for (i4 k = 1; k <= n; ++k) total += x(k);
    const r4 half = total / 2.0f;
    r4 s = 0.0f;
    for (i4 k = 2; k <= n; ++k) {
        s += x(k - 1);
        if (s - half < 0.01f) k0 = k;
    }
}

// Returns the first sample above 0.8 that is followed by a smaller one. The threshold is absolute,
// so it suits traces scaled to a peak of 1. Without such a sample k0 is left untouched, so the
// caller must set it first.
void mx_peak_1d(View<const r4, 1> x, i4 n, i4& k0) {
    need1("mx_peak_1d", x, n, "x");
    for (i4 i = 1; i <= n - 1; ++i)
        if (x(i) > x(i + 1) && x(i) > 0.8f) {
            k0 = i;
            return;
        }
}

void xcorr_1d(View<const r4, 1> x, View<const r4, 1> y, i4 n, i4 lag, r4& c) {
    need1("xcorr_1d", x, n, "x");
    need1("xcorr_1d", y, n, "y");
    c = 0.0f;
    // Lags that leave no overlap give 0. Widening to 64 bits before taking the absolute value
    // keeps the most negative 32-bit lag from overflowing.
    if (static_cast<i8>(n) - std::abs(static_cast<i8>(lag)) <= 0) return;
    c = lag_sum(x, y, n, lag);
}

void tau_cal_1d(i4 nlag, i4 n, r4 dt, View<r4, 1> tau) {
    need1("tau_cal_1d", tau, n, "tau");
    if (n < 1) return;
    // One lag has no step: its only value is the first, -nlag.
    const i4 q = n == 1 ? 0 : (2 * nlag) / (n - 1);
    for (i4 i = 1; i <= n; ++i) tau(i) = static_cast<r4>(-nlag + (i - 1) * q) * dt;
}

void xcorr_1d_cor(View<const r4, 1> x, View<const r4, 1> y, i4 n, Array1<r4>& cc) {
    need1("xcorr_1d_cor", x, n, "x");
    need1("xcorr_1d_cor", y, n, "y");
    cc.allocate(2 * static_cast<i8>(n) - 1);
    if (n < 1) return;
    // Entry i holds lag i-n, so the zero lag sits at i=n: for n=4 the seven entries run from lag
    // -3 to lag 3. res_fwi_wcc depends on this layout when it looks up a lag.
    for (i4 i = 1; i <= 2 * n - 1; ++i) cc(i) = lag_sum(x, y, n, i - n);
    // The largest signed value becomes about 1; the addend keeps an all-zero correlation at zero.
    const r4 d = signed_max(cc, 2 * n - 1) + 1e-12f;
    for (i4 i = 1; i <= 2 * n - 1; ++i) cc(i) = cc(i) / d;
}

// ---------------------------------------------------------------------------
void csg_mute_2d(View<r4, 2> d, i4 nt, i4 ng, i4 nw) {
    need2("csg_mute_2d", d, nt, ng, "the gather");
    // The window opens a fifth of nw before the arrival and closes four fifths after it: nw=100
    // and a pick at 300 keep samples 280 to 380 unchanged.
    const r4 fw = static_cast<r4>(nw), before = 0.2f * fw, after = 0.8f * fw;
    for (i4 g = 1; g <= ng; ++g) {
        View<r4, 1> tr = col(d, g);
        // tr points into d, so the mute acts on the gather. A trace with no arrival has pick 0,
        // and its window is laid about sample 0: with nw=100 samples 1..80 pass unchanged.
        window_about(tr, nt, first_arrival(tr, nt), before, after);
    }
}

void csg_mute_tt(View<r4, 2> d, i4 nt, i4 ng, i4 nw, View<const r4, 1> tt, r4 dt) {
    need2("csg_mute_tt", d, nt, ng, "the gather");
    need1("csg_mute_tt", tt, ng, "the traveltimes");
    const r4 fw = static_cast<r4>(nw), before = 0.2f * fw, after = 0.8f * fw;
    need_dt("csg_mute_tt", dt);
    // The traveltime becomes a sample number by truncation without adding 1, so tt=0.5 with
    // dt=1/256 centres the window on sample 128.
    for (i4 g = 1; g <= ng; ++g)
        window_about(col(d, g), nt, to_index("csg_mute_tt", "a traveltime", std::trunc(tt(g) / dt)), before, after);
}

// t1 and t2 are sample numbers, not times, because flanked_window compares them with the sample
// index.
void tapering_1d(Array1<r4>& w, r4 t1, r4 t2, i4 n) {
    w.allocate(n);
    if (n > 0) flanked_window(w.data(), t1, t2, n);
}

// A positive nshift delays the trace and a negative one advances it. Samples pushed past either
// end are lost, so shifting back does not restore them.
void data_shift_1d(View<r4, 1> d, i4 nt, i4 nshift) {
    need1("data_shift_1d", d, nt, "the trace");
    if (nt < 1 || nshift == 0) return;
    std::vector<r4> r = copy_trace(d, nt);
    View<const r4, 1> rv(r.data(), {nt});
    move_samples(rv, d, nt, nshift);
}

void data_der_1d(View<r4, 1> d, i4 n, r4 dt) {
    need1("data_der_1d", d, n, "the trace");
    if (n > 1) need_dt("data_der_1d", dt);
    // Going upwards in place is correct because d(i+1) is still the input value when d(i) is
    // formed. d(n) is not differenced and keeps its value, so a one-sample trace needs no valid
    // dt.
    for (i4 i = 1; i <= n - 1; ++i) d(i) = (d(i + 1) - d(i)) / dt;
}

void xcorr_1dlag(View<const r4, 1> a, View<const r4, 1> b, i4 n, i4& lag) {
    need1("xcorr_1dlag", a, n, "a");
    need1("xcorr_1dlag", b, n, "b");
    if (n < 1) {
        lag = 0;
        return;
    }
    std::vector<r4> c(2 * static_cast<std::size_t>(n) - 1, 0.0f);
    // Every lag is summed directly, so the work grows with the square of n. Lag L is stored at
    // L+n-1: for n=4 index 5 means lag 2.
    for (i4 L = -(n - 1); L <= n - 1; ++L) c[L + n - 1] = lag_sum(a, b, n, L);
    i4 best = 0;
    // The strict comparison keeps the first of equal sums, which is the most negative lag. A
    // positive result means that a is later than b.
    for (i4 j = 1; j < 2 * n - 1; ++j)
        if (c[j] > c[best]) best = j;
    lag = best - (n - 1);
}

// Clears every trace whose receiver lies more than offmax from source is, over the full first
// extent of the gather, whatever nt says. A receiver at exactly offmax is kept.
void window_shot_2d(View<r4, 2> d, i4 /*nt*/, i4 ng, i4 is, View<const r4, 1> sx, View<const r4, 1> gx, r4 offmax) {
    need2("window_shot_2d", d, 1, ng, "the gather");
    need1("window_shot_2d", gx, ng, "the receiver positions");
    // sx(is) is read for every trace, so the index is checked once before the loop; with no traces
    // it is not read and any value is accepted.
    if (ng >= 1 && (is < 1 || is > sx.size()))
        kstr::fatal("window_shot_2d", "source index is=", is, " outside the ", sx.size(), " source positions");
    for (i4 g = 1; g <= ng; ++g)
        if (std::fabs(sx(is) - gx(g)) > offmax)
            for (i8 k = 1; k <= d.n[0]; ++k) d(k, g) = 0.0f;
}

namespace {
// picked(g) answers true for a trace to be cleared. Both gathers lose the same traces, so a
// difference formed afterwards is zero there. The two may differ in length, and each is cleared
// over its own full extent.
template <class Pick>
void cut_traces(View<r4, 2> d1, View<r4, 2> d2, i4 ng, const char* who, Pick&& picked) {
    need2(who, d1, 1, ng, "the first gather");
    need2(who, d2, 1, ng, "the second gather");
    for (i4 g = 1; g <= ng; ++g) {
        if (!picked(g)) continue;
        for (i8 k = 1; k <= d1.n[0]; ++k) d1(k, g) = 0.0f;
        for (i8 k = 1; k <= d2.n[0]; ++k) d2(k, g) = 0.0f;
    }
}
}  // namespace

void csg_cut_2d0(View<r4, 2> d1, View<r4, 2> d2, i4 /*nt*/, i4 ng, i4 ncut) {
    // Cuts from the first trace on: ncut=3 clears traces 1, 2 and 3, and ncut of 0 or less clears
    // nothing.
    cut_traces(d1, d2, ng, "csg_cut_2d0", [&](i4 g) { return std::abs(g - 1) < ncut; });
}

void csg_cut_2d(View<r4, 2> d1, View<r4, 2> d2, i4 /*nt*/, i4 ng, i4 is, i4 ncut) {
    // Cuts on both sides of trace is: is=10 and ncut=3 clear traces 8 to 12. The 64-bit difference
    // cannot overflow for an extreme is.
    cut_traces(d1, d2, ng, "csg_cut_2d", [&](i4 g) { return std::abs(static_cast<i8>(is) - g) < ncut; });
}

// ---------------------------------------------------------------------------
void res_fwi_trand(View<const r4, 2> d1, View<const r4, 2> d2, i4 nt, i4 ntr, View<r4, 2> res, View<r4, 1> misfit) {
    const char* who = "res_fwi_trand";
    need2(who, d1, nt, ntr, "d1");
    need2(who, d2, nt, ntr, "d2");
    need2(who, res, nt, ntr, "res");
    need1(who, misfit, ntr, "misfit");
    // The residual is d2 minus d1 and the misfit its plain sum of squares, with no factor of one
    // half. The input gathers are left unchanged here.
    for (i4 i = 1; i <= ntr; ++i) {
        r4 s = 0.0f;
        for (i4 k = 1; k <= nt; ++k) {
            res(k, i) = d2(k, i) - d1(k, i);
            s += res(k, i) * res(k, i);
        }
        // A sample that is not finite makes s so: the gathers are searched
        // only then, and a misfit that overflows is refused as well.
        if (!std::isfinite(s)) {
            need_finite_pair(who, d1, d2, nt, ntr);
            kstr::fatal(who, "the misfit of trace ", i, " is not finite (", s, "): the differences are too large "
                        "for 32-bit squares");
        }
        misfit(i) = s;
    }
}

// Compares traces by shape within a frequency band. Both gathers are left scaled by their signed
// peaks; the further scaling to unit energy and the filtering are done on copies, so a constant
// positive gain on a trace has almost no effect on residual or misfit.
void res_fwi_trand_ms(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ntr, View<r4, 2> res, View<r4, 1> misfit, r4 dt,
                      r4 f1, r4 f2, r4 f3, r4 f4) {
    const char* who = "res_fwi_trand_ms";
    need2(who, d1, nt, ntr, "d1");
    need2(who, d2, nt, ntr, "d2");
    need_finite_pair(who, d1, d2, nt, ntr);
    need2(who, res, nt, ntr, "res");
    need1(who, misfit, ntr, "misfit");
    norm_trace_2d(d1, nt, ntr);
    norm_trace_2d(d2, nt, ntr);
    // Must follow the same rule as bp_filter1, which refuses a window shorter than its own
    // transform length. ladder also ends the run for fewer than 32 samples.
    const i4 nfft = 4 * (1 << ladder(nt));
    std::vector<r4> window(nfft, 0.0f), fa(nt, 0.0f), fb(nt, 0.0f);
    View<r4, 1> wv(window.data(), {nfft});
    // Scales a copy to unit energy before filtering, so energy outside the pass band still counts
    // in the scale. The addend keeps a zero trace at zero. wv is refilled on each call.
    auto unit_bandpassed = [&](View<const r4, 1> tr, std::vector<r4>& out) {
        std::vector<r4> a = copy_trace(tr, nt);
        r4 e = 0.0f;
        for (r4 v : a) e += v * v;
        const r4 d = std::sqrt(e) + 1e-12f;
        for (r4& v : a) v = v / d;
        bp_filter1(View<const r4, 1>(a.data(), {nt}), View<r4, 1>(out.data(), {nt}), wv, nt, dt, f1, f2, f3, f4);
    };
    for (i4 i = 1; i <= ntr; ++i) {
        unit_bandpassed(col(View<const r4, 2>(d1), i), fa);
        unit_bandpassed(col(View<const r4, 2>(d2), i), fb);
        r4 s = 0.0f;
        for (i4 k = 1; k <= nt; ++k) {
            res(k, i) = fb[k - 1] - fa[k - 1];
            s += res(k, i) * res(k, i);
        }
        misfit(i) = s;
    }
}

// ---------------------------------------------------------------------------
void res_fwi_wcc(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ntr, r4 dt, Array2<r4>& res, Array1<r4>& misfit, i4 nw,
                 r4 T, r4 sf) {
    // For a range of shifts s, the d1 trace is moved, fitted to the d2 trace and the remainder
    // added to the residual, weighted by a Gaussian in s times the correlation of the two
    // envelopes. Both gathers are muted in place.
    const char* who = "res_fwi_wcc";
    need2(who, d1, nt, ntr, "d1");
    need2(who, d2, nt, ntr, "d2");
    need_finite_pair(who, d1, d2, nt, ntr);
    res.allocate(nt, ntr);
    misfit.allocate(ntr);
    csg_mute_2d(d1, nt, ntr, nw);
    csg_mute_2d(d2, nt, ntr, nw);
    need_dt(who, dt);
    const i4 nl = to_index(who, "the lag window T", std::floor(T / dt));
    const i4 L = 2 * nl - 1;
    // A lag window T shorter than one sample gives nl=0 and L=-1, so there is no shift to scan and
    // the routine ends once the outputs have been allocated.
    if (L < 1 || nt < 1) return;
    if (!(sf > 0.0f) || !std::isfinite(sf))
        kstr::fatal(who, "Gaussian width factor sf=", sf, " must be positive");
    std::vector<r4> gw(L);
    {
        // The Gaussian's width grows with the number of shifts, scaled by sf. The weights are not
        // made to sum to 1; zero shift has weight 1.
        const r4 width = sf * static_cast<r4>(L);
        const r4 den = 2.0f * (width * width);
        for (i4 j = 1; j <= L; ++j) {
            const i4 s = j - 1 - nl;
            gw[j - 1] = std::exp(-static_cast<r4>(s * s) / den);
        }
    }
    for (i4 i = 1; i <= ntr; ++i) {
        std::vector<r4> a0 = copy_trace(col(View<const r4, 2>(d1), i), nt);
        std::vector<r4> b = copy_trace(col(View<const r4, 2>(d2), i), nt);
        r4 ea = 0.0f, eb = 0.0f;
        for (i4 k = 0; k < nt; ++k) { ea += a0[k] * a0[k]; eb += b[k] * b[k]; }
        const r4 na = std::sqrt(ea) + 1e-12f, nb = std::sqrt(eb) + 1e-12f;
        for (i4 k = 0; k < nt; ++k) { a0[k] = a0[k] / na; b[k] = b[k] / nb; }
        // The envelopes are taken from separate copies because hilbfft overwrites its trace, while
        // a0 and b are still needed as waveforms in the shift loop. nt must also be a length that
        // hilbfft accepts.
        std::vector<r4> ena = a0, enb = b;
        hilbfft(View<r4, 1>(ena.data(), {nt}), nt, true);
        hilbfft(View<r4, 1>(enb.data(), {nt}), nt, true);
        Array1<r4> cc;
        xcorr_1d_cor(View<const r4, 1>(ena.data(), {nt}), View<const r4, 1>(enb.data(), {nt}), nt, cc);
        const r4 scale = std::sqrt(ea) + 1e-12f;   // E of the windowed d1 trace
        std::vector<r4> aj(nt), acc(nt, 0.0f);
        r4 wsum = 0.0f;
        for (i4 j = 1; j <= L; ++j) {
            const i4 s = j - 1 - nl;
            // Each shift starts again from a0. Moving aj on from its last position would add up
            // the shifts and lose samples at the ends.
            aj = a0;
            data_shift_1d(View<r4, 1>(aj.data(), {nt}), nt, s);
            // c is the correlation of the shifted unit trace with b, so c*aj is the part of b that
            // aj explains. For identical nonzero traces at zero shift c is about 1 and the
            // difference in the residual vanishes.
            r4 c = 0.0f;
            for (i4 k = 0; k < nt; ++k) c += aj[k] * b[k];
            // Moving a later by s pairs a(k-s) with b(k), which is lag -s and therefore entry nt-s
            // of cc. A shift outside the stored lags has no overlap and gets weight 0.
            const i8 e = static_cast<i8>(nt) - s;
            const r4 ej = (e >= 1 && e <= 2 * static_cast<i8>(nt) - 1) ? cc(e) : 0.0f;
            const r4 w = gw[j - 1] * ej;
            for (i4 k = 0; k < nt; ++k) acc[k] += ((c * aj[k] - b[k]) / scale) * w;
            wsum += w;
        }
        for (i4 k = 1; k <= nt; ++k) res(k, i) = acc[k - 1];
        // The misfit is the sum of the weights, so it grows with the agreement of the envelopes
        // near zero shift and is not a sum of squared residuals.
        misfit(i) = wsum;
    }
}

// ---------------------------------------------------------------------------
void data_res_wt(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res, View<r4, 1> shift,
                 i4 mode) {
    // Measures a time shift per trace from one pick in each gather and forms the residual from the
    // time derivative of the moved d2 trace. d1 and d2 come back normalised and muted, even for a
    // mode that is neither 1 nor 2, which leaves res and shift untouched.
    const char* who = "data_res_wt";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    need1(who, shift, ng, "shift");
    need_dt(who, dt);
    prepare(d1, d2, nt, ng, nw, true);
    if (mode != 1 && mode != 2) return;
    // Mode 1 takes the largest signed sample. Mode 2 takes the first fall in absolute value from
    // above 0.05, so a trough counts as well as a peak; it returns 0 if there is none, and that 0
    // enters the difference as it is.
    auto pick = [&](View<const r4, 1> d) -> i4 {
        if (mode == 1) return index_of_max(d, nt);
        for (i4 j = 1; j <= nt - 1; ++j)
            if (std::fabs(d(j)) > std::fabs(d(j + 1)) && std::fabs(d(j)) > 0.05f) return j;
        return 0;
    };
    for (i4 g = 1; g <= ng; ++g) {
        // Positive when d1 is later than d2, so moving d2 by s brings it onto d1. Picks at 120 and
        // 115 give s=5, and with dt=0.002 a shift of 0.01.
        const i4 s = pick(col(View<const r4, 2>(d1), g)) - pick(col(View<const r4, 2>(d2), g));
        std::vector<r4> r = copy_trace(col(View<const r4, 2>(d2), g), nt);
        shifted_derivative(r, nt, s, dt);
        const r4 sdt = static_cast<r4>(s) * dt;
        for (i4 i = 1; i <= nt; ++i) res(i, g) = r[i - 1] * sdt;
        shift(g) = sdt;
    }
}

void data_res_wt_eik(View<const r4, 1> tt1, View<const r4, 1> tt2, View<r4, 2> d, i4 nt, i4 ng, i4 nw, r4 dt,
                     View<r4, 2> res, View<r4, 1> shift) {
    const char* who = "data_res_wt_eik";
    need1(who, tt1, ng, "tt1");
    need1(who, tt2, ng, "tt2");
    need2(who, d, nt, ng, "d");
    need_finite(who, d, nt, ng, "d");
    need2(who, res, nt, ng, "res");
    need1(who, shift, ng, "shift");
    need_dt(who, dt);
    // The mute is centred on tt2, the times of d itself, and has to act before d is moved towards
    // tt1. Normalising afterwards makes the scale depend on the windowed samples alone.
    csg_mute_tt(d, nt, ng, nw, tt2, dt);
    norm_trace_2d(d, nt, ng);
    for (i4 g = 1; g <= ng; ++g) {
        // Rounds towards minus infinity: a difference of 2.7 samples becomes 2, but -0.3 becomes
        // -1.
        const i4 s = to_index(who, "a traveltime difference", std::floor((tt1(g) - tt2(g)) / dt));
        std::vector<r4> r = copy_trace(col(View<const r4, 2>(d), g), nt);
        shifted_derivative(r, nt, s, dt);
        const r4 sdt = static_cast<r4>(s) * dt;
        for (i4 i = 1; i <= nt; ++i) res(i, g) = r[i - 1] * sdt;
        shift(g) = sdt;
    }
}

void data_res_wt_multioffset(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res,
                             View<r4, 1> shift, i4 mode, i4 is, View<const r4, 1> sx, View<const r4, 1> gx,
                             r4 offmax) {
    const char* who = "data_res_wt_multioffset";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    need1(who, shift, ng, "shift");
    need_dt(who, dt);
    prepare(d1, d2, nt, ng, nw, false);
    // Offsets are cut after the normalising and muting. A cut trace is zero in both gathers, so
    // both picks agree, s is 0 and its residual and shift are zero.
    window_shot_2d(d1, nt, ng, is, sx, gx, offmax);
    window_shot_2d(d2, nt, ng, is, sx, gx, offmax);
    if (mode != 1 && mode != 2) return;
    // Mode 1 replaces the samples of both gathers by their envelopes. The picks and also the
    // derivative that forms the residual are then taken from envelopes, not from the waveforms.
    if (mode == 1)
        for (View<r4, 2> d : {d1, d2})
            for (i4 g = 1; g <= ng; ++g) {
                std::vector<r4> e = copy_trace(col(View<const r4, 2>(d), g), nt);
                hilbfft(View<r4, 1>(e.data(), {nt}), nt, true);
                for (i4 k = 1; k <= nt; ++k) d(k, g) = e[k - 1];
            }
    auto pick = [&](View<const r4, 1> d) -> i4 {
        if (mode == 1) return index_of_max(d, nt);
        for (i4 j = 1; j <= nt - 1; ++j)
            if (d(j) > d(j + 1) && d(j) > 0.005f) return j;
        return 0;
    };
    for (i4 g = 1; g <= ng; ++g) {
        const i4 s = pick(col(View<const r4, 2>(d1), g)) - pick(col(View<const r4, 2>(d2), g));
        std::vector<r4> r = copy_trace(col(View<const r4, 2>(d2), g), nt);
        shifted_derivative(r, nt, s, dt);
        const r4 sdt = static_cast<r4>(s) * dt;
        // The minus sign makes this residual opposite in sign to that of data_res_wt for the same
        // shift; shift itself keeps the same sign convention.
        for (i4 i = 1; i <= nt; ++i) res(i, g) = -r[i - 1] * sdt;
        shift(g) = sdt;
    }
}

void data_res_wt_hilb(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, View<r4, 2> res,
                      View<r4, 1> shift, Array2<r4>& env) {
    // Takes the lag from the correlation of whole envelopes, so no single sample decides it. The
    // residual is the moved d2 waveform times the shift, without a derivative, and env returns the
    // envelopes of the normalised and muted d1 traces.
    const char* who = "data_res_wt_hilb";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    need1(who, shift, ng, "shift");
    prepare(d1, d2, nt, ng, nw, true);
    env.allocate(nt, ng);
    for (i4 g = 1; g <= ng; ++g) {
        std::vector<r4> e1 = copy_trace(col(View<const r4, 2>(d1), g), nt);
        std::vector<r4> e2 = copy_trace(col(View<const r4, 2>(d2), g), nt);
        hilbfft(View<r4, 1>(e1.data(), {nt}), nt, true);
        hilbfft(View<r4, 1>(e2.data(), {nt}), nt, true);
        for (i4 k = 1; k <= nt; ++k) env(k, g) = e1[k - 1];
        i4 s = 0;
        // The lag is positive when the d1 envelope is later, the direction in which data_shift_1d
        // moves the d2 trace below.
        xcorr_1dlag(View<const r4, 1>(e1.data(), {nt}), View<const r4, 1>(e2.data(), {nt}), nt, s);
        std::vector<r4> r = copy_trace(col(View<const r4, 2>(d2), g), nt);
        data_shift_1d(View<r4, 1>(r.data(), {nt}), nt, s);
        const r4 sdt = static_cast<r4>(s) * dt;
        for (i4 i = 1; i <= nt; ++i) res(i, g) = r[i - 1] * sdt;
        shift(g) = sdt;
    }
}

namespace {
// W(L), the shifted derivative r of the d2 trace and its energy E.
struct LagTerm {
    // Both start at 0 because E is accumulated and r is filled later.
    r4 W = 0.0f, E = 0.0f;
    std::vector<r4> r;
};
LagTerm lag_term(View<const r4, 2> d1, View<const r4, 2> d2, i4 nt, i4 g, i4 L, r4 dt) {
    LagTerm t;
    // Once |L| reaches nt no samples overlap. Testing this in 64 bits first also keeps the 32-bit
    // limits inside lag_sum from overflowing for extreme lags.
    t.W = std::abs(static_cast<i8>(L)) >= nt ? 0.0f : lag_sum(col(d1, g), col(d2, g), nt, L);
    t.r = copy_trace(col(d2, g), nt);
    shifted_derivative(t.r, nt, L, dt);
    // Summed after the shift, so samples pushed off the trace do not count, and a shift of the
    // full length gives E=0; callers add 1e-9 before dividing by it.
    for (r4 v : t.r) t.E += v * v;
    return t;
}
}  // namespace

void data_res_fti(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, r4 tau, View<r4, 2> res,
                  View<r4, 1> misfit) {
    const char* who = "data_res_fti";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    need1(who, misfit, ng, "misfit");
    prepare(d1, d2, nt, ng, nw, false);
    need_dt(who, dt);
    // tau is rounded down to whole samples: tau=0.011 with dt=0.002 is 5.5 samples and gives L=5.
    // The trace moves by L, while the residual is multiplied by tau itself.
    const i4 L = to_index(who, "the time shift tau", std::floor(tau / dt));
    for (i4 g = 1; g <= ng; ++g) {
        const LagTerm t = lag_term(d1, d2, nt, g, L, dt);
        const r4 w2 = t.W * t.W, den = t.E + 1e-9f;
        for (i4 i = 1; i <= nt; ++i) res(i, g) = -(((t.r[i - 1] * w2) * tau) / den);
        // The misfit is the correlation at lag L times that lag in seconds, so it can be negative
        // and is zero for L=0.
        misfit(g) = (t.W * dt) * static_cast<r4>(L);
    }
}

void data_res_fti_new(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, i4 nw, r4 dt, i4 nlag, View<r4, 2> res,
                      View<r4, 1> misfit) {
    const char* who = "data_res_fti_new";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    need1(who, misfit, ng, "misfit");
    need_dt(who, dt);
    prepare(d1, d2, nt, ng, nw, true);
    for (i4 g = 1; g <= ng; ++g) {
        std::vector<r4> acc(static_cast<std::size_t>(nt > 0 ? nt : 0), 0.0f);
        r4 m = 0.0f;
        // Adds the terms of every lag from -nlag to nlag, with dt*fl in the place tau has in
        // data_res_fti and without its minus sign. Lag 0 has weight 0 and adds nothing, and equal
        // correlations at L and -L cancel in m. A negative nlag gives zero residual and misfit.
        for (i4 L = -nlag; L <= nlag; ++L) {
            const LagTerm t = lag_term(d1, d2, nt, g, L, dt);
            const r4 w2 = t.W * t.W, fl = static_cast<r4>(L), den = t.E + 1e-9f;
            for (i4 i = 0; i < nt; ++i) acc[i] += (((t.r[i] * w2) * dt) * fl) / den;
            m += (t.W * dt) * fl;
        }
        for (i4 i = 1; i <= nt; ++i) res(i, g) = acc[i - 1];
        misfit(g) = m;
    }
}

// ---------------------------------------------------------------------------
void d_integer1d_n(View<r4, 1> a, i4 n, View<r4, 1> b, i4 nint) {
    need1("d_integer1d_n", a, n, "a");
    need1("d_integer1d_n", b, n, "b");
    std::vector<r4> u = copy_trace(a, n);
    // With at least one pass the integrated trace is written back to a, so a is an output too.
    // With nint of 0 or less a is kept and b is only a scaled to a peak of about 1.
    if (nint >= 1) {
        for (i4 pass = 1; pass <= nint; ++pass) {
            running_sum(u);
            rescale(u);
        }
        for (i4 k = 1; k <= n; ++k) a(k) = u[k - 1];
    }
    rescale(u);
    for (i4 k = 1; k <= n; ++k) b(k) = u[k - 1];
}

void data_res_brindel(View<r4, 2> d1, View<r4, 2> d2, i4 nt, i4 ng, r4 dt, View<r4, 2> res, Array1<r4>& misfit,
                      i4 nint, r4 f1, r4 f2, r4 f3, r4 f4) {
    // Compares phases only: both traces are rebuilt with the band-limited amplitudes of d2, one
    // with the phase of d2 and one with that of d1, so amplitude differences between the spectra
    // do not enter.
    const char* who = "data_res_brindel";
    need2(who, d1, nt, ng, "d1");
    need2(who, d2, nt, ng, "d2");
    need_finite_pair(who, d1, d2, nt, ng);
    need2(who, res, nt, ng, "res");
    misfit.allocate(ng);
    norm_trace_2d(d1, nt, ng);
    norm_trace_2d(d2, nt, ng);
    i4 p = 0;
    nextpow2_1d(nt, p);
    const i4 nfft = 4 * (1 << p);
    const i4 nuse = nt < nfft ? nt : nfft;
    const r4 fn = static_cast<r4>(nfft);
    std::vector<c8> in(nfft), D1(nfft), D2(nfft), out(nfft);
    std::vector<r4> amp2(nfft), ph1(nfft), ph2(nfft), W(nfft), filt(nt), a(nt), b(nt), q(nt), A(nt), B(nt);
    auto spectrum = [&](View<const r4, 1> tr, std::vector<c8>& D) {
        for (i4 k = 1; k <= nfft; ++k) in[k - 1] = c8(k <= nuse ? tr(k) : 0.0f, 0.0f);
        fftw_c2c(in, D, FFTW_FORWARD, who);
    };
    // Combines the window W, the amplitudes of d2 and the given phases into one spectrum. W and
    // amp2 must already belong to the current trace. The division by fn undoes the unscaled
    // transform, and samples beyond its length are zero.
    auto synthesis = [&](const std::vector<r4>& ph, std::vector<r4>& y) {
        for (i4 k = 0; k < nfft; ++k) {
            const r4 m = W[k] * amp2[k];
            in[k] = c8(m * std::cos(ph[k]), m * std::sin(ph[k]));
        }
        fftw_c2c(in, out, FFTW_BACKWARD, who);
        for (i4 t = 1; t <= nt; ++t) y[t - 1] = t <= nuse ? out[t - 1].real() / fn : 0.0f;
    };
    for (i4 g = 1; g <= ng; ++g) {
        const View<const r4, 1> t1 = col(View<const r4, 2>(d1), g), t2 = col(View<const r4, 2>(d2), g);
        spectrum(t2, D2);
        for (i4 k = 0; k < nfft; ++k) {
            // Squaring in double precision keeps large or tiny 32-bit values from overflowing or
            // vanishing before the root. For an empty bin the phase is multiplied by amplitude 0
            // and has no effect.
            const double re = D2[k].real(), im = D2[k].imag();
            amp2[k] = static_cast<r4>(std::sqrt(re * re + im * im));
            ph2[k] = std::atan2(D2[k].imag(), D2[k].real());
        }
        spectrum(t1, D1);
        for (i4 k = 0; k < nfft; ++k) ph1[k] = std::atan2(D1[k].imag(), D1[k].real());
        // Called for the window it leaves in W, which synthesis reads, so it has to come before
        // both synthesis calls.
        bp_filter1(t1, View<r4, 1>(filt.data(), {nt}), View<r4, 1>(W.data(), {nfft}), nt, dt, f1, f2, f3, f4);
        synthesis(ph2, a);
        synthesis(ph1, b);
        std::vector<r4> r(nt);
        for (i4 t = 0; t < nt; ++t) r[t] = a[t] - b[t];
        // The residual gets one integration fewer than the traces compared in the misfit: for
        // nint=1 it is only scaled to a peak of 1.
        d_integer1d_n(View<r4, 1>(r.data(), {nt}), nt, View<r4, 1>(q.data(), {nt}), nint - 1);
        for (i4 t = 1; t <= nt; ++t) res(t, g) = q[t - 1];
        d_integer1d_n(View<r4, 1>(a.data(), {nt}), nt, View<r4, 1>(A.data(), {nt}), nint);
        d_integer1d_n(View<r4, 1>(b.data(), {nt}), nt, View<r4, 1>(B.data(), {nt}), nint);
        r4 s = 0.0f;
        // A and B were each scaled to their own peak, so this sum compares shapes and is not the
        // energy of r.
        for (i4 t = 0; t < nt; ++t) s += (A[t] - B[t]) * (A[t] - B[t]);
        misfit(g) = s;
    }
}

// ---------------------------------------------------------------------------
void shift_forward_other(View<const r4, 1> a, View<r4, 1> b, i4 n) {
    const i8 nt = a.size();
    need1("shift_forward_other", b, nt, "the destination");
    if (nt < 1) return;
    // Equal start and stride mean one and the same trace, which goes to the in-place routine.
    // Otherwise only a.size() samples of b are written and any further ones keep their values.
    if (a.p == b.p && a.s[0] == b.s[0]) {
        shift_forward_self(b, n);
        return;
    }
    // Forward means towards earlier samples, hence the minus sign: n=2 brings sample 3 to sample
    // 1. Widening before the negation avoids overflow.
    move_samples(a, b, nt, -static_cast<i8>(n));
}

void shift_forward_self(View<r4, 1> a, i4 n) {
    const i8 nt = a.size();
    if (nt < 1) return;
    move_samples(a, a, nt, -static_cast<i8>(n));
}

void shift_backward_other(View<const r4, 1> a, View<r4, 1> b, i4 n) {
    const i8 nt = a.size();
    need1("shift_backward_other", b, nt, "the destination");
    if (nt < 1) return;
    if (a.p == b.p && a.s[0] == b.s[0]) {
        shift_backward_self(b, n);
        return;
    }
    // Backward means towards later samples: n=2 brings sample 1 to sample 3 and clears the first
    // two.
    move_samples(a, b, nt, n);
}

void shift_backward_self(View<r4, 1> a, i4 n) {
    const i8 nt = a.size();
    if (nt < 1) return;
    move_samples(a, a, nt, n);
}

void mute_after(View<r4, 1> a, i4 n, View<const r4, 1> w) {
    const i8 nt = a.size(), m = w.size();
    // Samples up to n stay, the next m are multiplied by w and the rest are cleared: for nt=10,
    // n=4, m=3 samples 5..7 are tapered and 8..10 become zero. The range test allows the taper to
    // hang over either end.
    for (i8 j = 1; j <= m; ++j) {
        const i8 k = static_cast<i8>(n) + j;
        if (k >= 1 && k <= nt) a(k) = a(k) * w(j);
    }
    for (i8 k = std::max<i8>(static_cast<i8>(n) + m + 1, 1); k <= nt; ++k) a(k) = 0.0f;
}

void mute_before(View<r4, 1> a, i4 n, View<const r4, 1> w) {
    const i8 nt = a.size(), m = w.size();
    // Mirror of mute_after: w(1) again falls next to n and later weights further away, so the same
    // taper serves both. For n=8 and m=3 samples 7, 6, 5 get w(1), w(2), w(3), samples 1..4 become
    // zero and sample 8 onwards stays.
    for (i8 j = 1; j <= m; ++j) {
        const i8 k = static_cast<i8>(n) - j;
        if (k >= 1 && k <= nt) a(k) = a(k) * w(j);
    }
    for (i8 k = 1; k <= std::min<i8>(static_cast<i8>(n) - m - 1, nt); ++k) a(k) = 0.0f;
}

void pad_time_gather(View<const r4, 2> a, View<r4, 2> b, i4 it1, i4 it2) {
    const i8 ntr = a.n[1];
    if (it2 < it1 || ntr < 1) return;
    const i8 len = static_cast<i8>(it2) - it1 + 1;
    // Checks everything the copy touches: the target range in b, the source length and the number
    // of traces. it2 below it1 has already returned as an empty request.
    if (it1 < 1 || it2 > b.n[0] || len > a.n[0] || b.n[1] < ntr)
        kstr::fatal("pad_time_gather", "samples it1=", it1, " to it2=", it2, " of ", ntr, " traces do not fit a "
                    "gather of ", a.n[0], " into one of ", b.n[0], " by ", b.n[1], " samples");
    // Sample 1 of a lands on sample it1 of b. Samples of b outside it1..it2 are not written, so
    // the caller must set them beforehand if they should be zero.
    for (i8 k = 1; k <= ntr; ++k)
        for (i8 i = 1; i <= len; ++i) b(it1 + i - 1, k) = a(i, k);
}

void unpad_time_trace(View<const r4, 1> a, View<r4, 1> b, i4 /*la*/, i4 /*lb*/) {
    const i8 nb = b.size();
    need1("unpad_time_trace", a, nb, "the padded trace");
    for (i8 k = 1; k <= nb; ++k) b(k) = a(k);
}

void adjust_ttt(View<const r4, 2> t, View<i4, 2> it, r4 dt, i4 nz, i4 nx) {
    need2("adjust_ttt", t, nz, nx, "the traveltimes");
    need2("adjust_ttt", it, nz, nx, "the sample grid");
    need_dt("adjust_ttt", dt);
    // Time 0 belongs to sample 1, hence the +1. A time of 2.5 intervals gives sample 3.
    for (i4 j = 1; j <= nx; ++j)
        for (i4 i = 1; i <= nz; ++i) it(i, j) = to_index("adjust_ttt", "a traveltime", std::floor(t(i, j) / dt)) + 1;
}

// The comparison is exact, so x must have the very same 32-bit value as an element; a value
// computed another way may miss by rounding. Returns the first match, or 0 for none, and NaN never
// matches.
i4 find_index(View<const r4, 1> a, r4 x) {
    for (i8 i = 1; i <= a.size(); ++i)
        if (a(i) == x) return static_cast<i4>(i);
    return 0;
}

void control_value(View<r4, 2> a, r4 upper, r4 lower) {
    for (i8 j = 1; j <= a.n[1]; ++j)
        for (i8 i = 1; i <= a.n[0]; ++i) {
            // The upper limit is applied first, so if the limits cross, lower wins. A NaN fails
            // the first comparison and is replaced by upper.
            const r4 v = a(i, j) < upper ? a(i, j) : upper;
            a(i, j) = v > lower ? v : lower;
        }
}

void norm_trace_2d(View<r4, 2> a, i4 /*nt*/, i4 ntr) {
    need2("norm_trace_2d", a, 1, ntr, "the gather");
    // Takes the full first extent, whatever nt was passed, so padding samples count in the maximum
    // and are scaled as well.
    const i8 nt = a.n[0];
    if (nt < 1) return;
    for (i4 k = 1; k <= ntr; ++k) {
        r4 mx = a(1, k);
        for (i8 i = 2; i <= nt; ++i) mx = a(i, k) > mx ? a(i, k) : mx;
        // The divisor is the signed maximum, not the largest absolute value: 2, -4 becomes 1, -2.
        // The addend keeps an all-zero trace at zero.
        const r4 d = mx + 1e-19f;
        for (i8 i = 1; i <= nt; ++i) a(i, k) = a(i, k) / d;
    }
}

void trace_dis_1d(View<const r4, 1> a, i4 n, r4& dis) {
    need1("trace_dis_1d", a, n, "the trace");
    dis = 0.0f;
    for (i4 k = 1; k <= n; ++k) dis += a(k) * a(k);
}

// ---------------------------------------------------------------------------
// Conjugate-gradient search directions and step lengths.

r8 a = 0.0;
// Denominator of the last conjugate-gradient update; steepest-descent and first-iteration calls
// leave it as it was.
r8 b = 0.0;
// Ratio a/b at the time of the last conjugate-gradient update. The step-length routines overwrite
// a later, so it cannot be recomputed from a and b after them.
r8 beta = 0.0;

namespace {

// f(i, j[, k]) for every element, first index fastest.
template <int R, class F>
void each_element(const std::array<i8, R>& n, F&& f) {
    // The unused branch is dropped at compile time, so f needs to accept only as many indices as
    // the rank. The loop order also fixes the order of the 32-bit sums and so their rounding.
    if constexpr (R == 2) {
        for (i8 j = 1; j <= n[1]; ++j)
            for (i8 i = 1; i <= n[0]; ++i) f(i, j);
    } else {
        for (i8 k = 1; k <= n[2]; ++k)
            for (i8 j = 1; j <= n[1]; ++j)
                for (i8 i = 1; i <= n[0]; ++i) f(i, j, k);
    }
}

template <int R>
std::string shape_text(const std::array<i8, R>& n) {
    std::string t = std::to_string(n[0]);
    for (int k = 1; k < R; ++k) t += kstr::text(" by ", n[k]);
    return t;
}

template <int R, class T>
void same_shape(const char* who, const std::array<i8, R>& n, const View<T, R>& v, const char* what) {
    // The loops run over the gradient's extents and index all grids alike, so every grid must
    // match exactly; a larger one is refused too.
    if (v.n != n)
        kstr::fatal(who, what, " is ", shape_text<R>(v.n), ", the gradient ", shape_text<R>(n));
}

// 32-bit sum of x*y over every element.
template <int R>
r4 sum_product(const View<const r4, R>& x, const View<const r4, R>& y) {
    // Loops over the extents of x; that y has the same ones must be checked by the caller.
    r4 s = 0.0f;
    each_element<R>(x.n, [&](auto... ix) { s += x(ix...) * y(ix...); });
    return s;
}

// 32-bit sum of h*(g - g_old).
template <int R>
r4 sum_pr(const View<const r4, R>& h, const View<const r4, R>& g, const View<const r4, R>& g_old) {
    r4 s = 0.0f;
    each_element<R>(g.n, [&](auto... ix) { s += h(ix...) * (g(ix...) - g_old(ix...)); });
    return s;
}

template <int R>
r4 max_abs(const View<const r4, R>& x) {
    r4 m = 0.0f;
    // With m as the first argument std::max returns m when the other is NaN, so such elements are
    // passed over.
    each_element<R>(x.n, [&](auto... ix) { m = std::max(m, std::fabs(x(ix...))); });
    return m;
}

// One parameter grid of a direction update.
template <int R>
struct Grid {
    // All grids are views of the caller's storage and only d is written. pg must have the right
    // shape even when no preconditioning is asked for, because check_grid tests it regardless.
    View<const r4, R> g_old, g, pg, d_old;
    View<r4, R> d;
};

template <int R>
void check_grid(const char* who, const Grid<R>& q, const std::array<i8, R>& n) {
    same_shape<R>(who, n, q.g_old, "g_old");
    same_shape<R>(who, n, q.g, "g");
    same_shape<R>(who, n, q.pg, "pg");
    same_shape<R>(who, n, q.d_old, "d_old");
    same_shape<R>(who, n, q.d, "d");
}

// State: reads a; writes a, b, beta when the conjugate-gradient update runs.
template <int R, std::size_t K>
void direction_update(const char* who, std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter,
                      const std::array<Grid<R>, K>& grids) {
    const std::array<i8, R> n = grids[0].g.n;
    for (const Grid<R>& q : grids) check_grid<R>(who, q, n);
    const bool cg = kstr::text_equal(inv_type, "CG");
    // A type other than CG or SD returns here, with d and the shared variables unchanged.
    if (!cg && !kstr::text_equal(inv_type, "SD")) return;
    auto working = [&](const Grid<R>& q) { return precond ? q.pg : q.g; };
    // Steepest descent and the first iteration have no usable earlier direction and copy the
    // working gradient. Its sign is kept, so d points along the gradient and the caller's step
    // must account for that.
    if (!cg || iter == 1) {
        for (const Grid<R>& q : grids) {
            const View<const r4, R> h = working(q);
            each_element<R>(n, [&](auto... ix) { q.d(ix...) = h(ix...); });
        }
        return;
    }
    const bool fr = kstr::text_equal(cg_type, "Fletcher-Reeves");
    if (!fr && !kstr::text_equal(cg_type, "Polak-Rebiere"))
        kstr::fatal(who, "unknown conjugate-gradient formula cg_type='", kstr::Text<100>(cg_type).trimmed(),
                    "' (Fletcher-Reeves or Polak-Rebiere)");
    // The sums run over all grids before any d is written, so several parameters share one beta
    // and are updated as a single long vector.
    r4 num = 0.0f, den = 0.0f;
    for (const Grid<R>& q : grids) {
        const View<const r4, R> h = working(q);
        // With g=(3,4), g_old=(0,5) and no preconditioning, Fletcher-Reeves gives 25/25=1 and
        // Polak-Rebiere (3*3+4*(-1))/25=0.2. The preconditioned gradient enters only through h;
        // the denominator uses g_old alone, which must not be all zero.
        num += fr ? sum_product<R>(q.g, h) : sum_pr<R>(h, q.g, q.g_old);
    }
    for (const Grid<R>& q : grids) den += sum_product<R>(q.g_old, q.g_old);
    a = static_cast<r8>(num);
    b = static_cast<r8>(den);
    beta = a / b;
    for (const Grid<R>& q : grids) {
        const View<const r4, R> h = working(q);
        each_element<R>(n, [&](auto... ix) {
            // Each element depends only on the same element of h and d_old, so d may share its
            // storage with d_old. The sum is formed in double precision and rounded once.
            q.d(ix...) = static_cast<r4>(static_cast<r8>(h(ix...)) + beta * static_cast<r8>(q.d_old(ix...)));
        });
    }
}

// One grid of an analytic step: g, pg, d.
template <int R>
struct StepGrid {
    // pg is read only for a type other than CG with preconditioning, and d only for CG, yet all
    // three must share one shape.
    View<const r4, R> g, pg, d;
};

// State: writes a.
template <int R, std::size_t K>
void analytic_step(const char* who, std::string_view inv_type, lg precond, const std::array<StepGrid<R>, K>& grids,
                   r8 denom, r8& alpha) {
    const std::array<i8, R> n = grids[0].g.n;
    for (const StepGrid<R>& q : grids) {
        same_shape<R>(who, n, q.g, "g");
        same_shape<R>(who, n, q.pg, "pg");
        same_shape<R>(who, n, q.d, "d");
    }
    const bool cg = kstr::text_equal(inv_type, "CG");
    r4 num = 0.0f;
    // The numerator is the gradient times the direction. Outside CG the direction is the working
    // gradient itself, so g*pg or g*g gives that product without reading d.
    for (const StepGrid<R>& q : grids)
        num += cg ? sum_product<R>(q.g, q.d) : (precond ? sum_product<R>(q.g, q.pg) : sum_product<R>(q.g, q.g));
    a = static_cast<r8>(num);
    // denom comes from the caller, already summed over all grids, and must not be zero. b and beta
    // stay as the direction update left them.
    alpha = a / denom;
}

template <int R>
void trial_step(const char* who, View<const r4, R> m, View<const r4, R> d, r4 frac, r8& alpha) {
    same_shape<R>(who, m.n, d, "the direction");
    // Chooses the step whose largest change is the fraction frac of the largest model value. For a
    // model peak of 4000, frac=0.01 and a direction peak of 0.5 alpha is 80, and 80*0.5 is 40. d
    // needs at least one nonzero element.
    alpha = static_cast<r8>(max_abs<R>(m) * frac / max_abs<R>(d));
}

template <int R>
void parabolic_step(r8 alpha1, r8 f0, r8 f1, View<const r4, R> g, r8& alpha) {
    // Fits f0 + g2*alpha + c*alpha^2 through the misfit f1 at alpha1, with the squared gradient as
    // slope at zero, and returns the turning point. For alpha1=-1, f0=10, f1=7 and g2=4, c is 1
    // and alpha is -2. alpha1 and c must not be zero.
    const r8 g2 = static_cast<r8>(sum_product<R>(g, g));
    const r8 c = ((f1 - f0) - alpha1 * g2) / (alpha1 * alpha1);
    alpha = -g2 / (2.0 * c);
}

}  // namespace

void gradient_2d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter, View<const r4, 2> g_old,
                 View<const r4, 2> g, View<const r4, 2> pg, View<const r4, 2> d_old, View<r4, 2> d) {
    // g_old and d_old are read only by a CG update after the first iteration, but their shapes are
    // checked on every call, so they must be allocated from the start.
    direction_update<2, 1>("gradient_2d", inv_type, cg_type, precond, iter, {Grid<2>{g_old, g, pg, d_old, d}});
}

void gradient_3d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter, View<const r4, 3> g_old,
                 View<const r4, 3> g, View<const r4, 3> pg, View<const r4, 3> d_old, View<r4, 3> d) {
    direction_update<3, 1>("gradient_3d", inv_type, cg_type, precond, iter, {Grid<3>{g_old, g, pg, d_old, d}});
}

void gradient_lsmf_2d(std::string_view inv_type, std::string_view cg_type, lg precond, i4 iter,
                      View<const r4, 2> g_old1, View<const r4, 2> g_old2, View<const r4, 2> g1, View<const r4, 2> g2,
                      View<const r4, 2> pg1, View<const r4, 2> pg2, View<const r4, 2> d_old1,
                      View<const r4, 2> d_old2, View<r4, 2> d1, View<r4, 2> d2) {
    // Passing both parameters in one array gives them a common beta; two separate gradient_2d
    // calls would give each its own. Both must have the shape of g1.
    direction_update<2, 2>("gradient_lsmf_2d", inv_type, cg_type, precond, iter,
                           {Grid<2>{g_old1, g1, pg1, d_old1, d1}, Grid<2>{g_old2, g2, pg2, d_old2, d2}});
}

void step_length_2d(std::string_view inv_type, lg precond, View<const r4, 2> g, View<const r4, 2> pg,
                    View<const r4, 2> d, r8 denom, r8& alpha) {
    analytic_step<2, 1>("step_length_2d", inv_type, precond, {StepGrid<2>{g, pg, d}}, denom, alpha);
}

void step_length_3d(std::string_view inv_type, lg precond, View<const r4, 3> g, View<const r4, 3> pg,
                    View<const r4, 3> d, r8 denom, r8& alpha) {
    analytic_step<3, 1>("step_length_3d", inv_type, precond, {StepGrid<3>{g, pg, d}}, denom, alpha);
}

void step_length_lsmf_2d(std::string_view inv_type, lg precond, View<const r4, 2> g1, View<const r4, 2> g2,
                         View<const r4, 2> pg1, View<const r4, 2> pg2, View<const r4, 2> d1, View<const r4, 2> d2,
                         r8 denom, r8& alpha) {
    // One alpha serves both parameters, with the products of the two grids added before the
    // division, matching the common beta of gradient_lsmf_2d.
    analytic_step<2, 2>("step_length_lsmf_2d", inv_type, precond, {StepGrid<2>{g1, pg1, d1}, StepGrid<2>{g2, pg2, d2}},
                        denom, alpha);
}

void trial_steplength2d(View<const r4, 2> m, View<const r4, 2> d, r4 frac, r8& alpha) {
    trial_step<2>("trial_steplength2d", m, d, frac, alpha);
}

void trial_steplength3d(View<const r4, 3> m, View<const r4, 3> d, r4 frac, r8& alpha) {
    trial_step<3>("trial_steplength3d", m, d, frac, alpha);
}

void numerical_steplength2d(r8 alpha1, r8 f0, r8 f1, View<const r4, 2> g, r8& alpha) {
    parabolic_step<2>(alpha1, f0, f1, g, alpha);
}

void numerical_steplength3d(r8 alpha1, r8 f0, r8 f1, View<const r4, 3> g, r8& alpha) {
    parabolic_step<3>(alpha1, f0, f1, g, alpha);
}

}  // namespace module_inversion
