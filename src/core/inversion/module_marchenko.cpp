#include "module_marchenko.hpp"

#include <fcntl.h>
#include <fftw3.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_fftw.hpp"
#include "module_inversion.hpp"
#include "module_input_file.hpp"
#include "module_io.hpp"
#include "module_math.hpp"
#include "module_string.hpp"
#include "module_utility.hpp"

namespace module_marchenko {

using kstr::c8;
using kstr::i8;

// ---------------------------------------------------------------------------
// Module state.
Array1<r4> hann;

namespace {

Array1<r4> temp, temp_stack, temp_conv;
kstr::Array2<c8> g_down_fft;
i4 mute_time = 0;
r4 img_ip_temp = 0.0f;
kstr::Array2<i4> ttt_grid;  // the source's integer traveltime table
kstr::str400 fn_temp;


template <class T>
View<T, 1> column(const View<T, 2>& v, i8 j) {
    return View<T, 1>(v.p + (j - 1) * v.s[1], {v.n[0]}, {v.s[0]});
}
template <class T>
View<T, 1> column(const View<T, 3>& v, i8 j, i8 k) {
    return View<T, 1>(v.p + (j - 1) * v.s[1] + (k - 1) * v.s[2], {v.n[0]}, {v.s[0]});
}
template <class T>
View<T, 1> head(const View<T, 1>& v, i8 n) {
    return View<T, 1>(v.p, {n}, {v.s[0]});
}

void need(bool ok, const char* who, const std::string& what) {
    if (!ok) kstr::fatal(who, what);
}

template <class T, int R>
void need_extent(const char* who, const View<T, R>& v, int dim, i8 n, const char* what) {
    need(n <= 0 || v.n[dim - 1] >= n, who,
         kstr::text(what, " has extent ", v.n[dim - 1], " on axis ", dim, ", ", n, " needed"));
}

// ---------------------------------------------------------------------------
// Station files.

// A station's Green's function file, opened read-only and checked to hold
// exactly nz*nx records of nt samples.
struct StationFile {
    int fd = -1;
    std::string name;
    i4 station = 0;
    StationFile(const char* who, std::string_view prefix, i4 station_, i4 nt, i4 nz, i4 nx) : station(station_) {
        name = module_string::numbered_name(prefix, station, ".bin");
        fd = module_input_file::open_input(name);
        need(fd >= 0, who, kstr::text("cannot open Green's function file ", name, " of station ", station, ": ",
                                      std::strerror(errno)));
        struct stat st {};
        const i8 expect = static_cast<i8>(nz) * nx * nt * 4;
        if (::fstat(fd, &st) != 0 || static_cast<i8>(st.st_size) != expect) {
            const i8 got = static_cast<i8>(st.st_size);
            ::close(fd);
            fd = -1;
            kstr::fatal(who, "Green's function file ", name, " of station ", station, " holds ", got, " bytes, ",
                        expect, " expected (", nz, "*", nx, " records of nt=", nt, " samples)");
        }
    }
    StationFile(const StationFile&) = delete;
    StationFile& operator=(const StationFile&) = delete;
    ~StationFile() {
        if (fd >= 0) ::close(fd);
    }
    // Record r into buf(0..nt-1) by one positioned read; false on failure.
    bool read(i8 r, i4 nt, r4* buf) const {
        const std::size_t bytes = static_cast<std::size_t>(nt) * 4;
        std::size_t done = 0;
        const off_t off = static_cast<off_t>((r - 1) * static_cast<i8>(nt) * 4);
        while (done < bytes) {
            const ssize_t k = ::pread(fd, reinterpret_cast<char*>(buf) + done, bytes - done, off + done);
            if (k <= 0) return false;
            done += static_cast<std::size_t>(k);
        }
        return true;
    }
};

// State: writes ttt_grid, fn_temp.
void read_table(const char* who, std::string_view prefix, i4 isrc, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2, i4 iz1,
                i4 iz2) {
    const std::string name = module_string::numbered_name(prefix, isrc, ".bin");
    fn_temp = name;
    struct stat st {};
    need(::stat(name.c_str(), &st) == 0, who, kstr::text("cannot open integer traveltime table file ", name,
                                                         " of source ", isrc, ": ", std::strerror(errno)));
    const i8 expect = static_cast<i8>(nz) * nx * 4;
    need(static_cast<i8>(st.st_size) == expect, who,
         kstr::text("integer traveltime table file ", name, " holds ", static_cast<i8>(st.st_size), " bytes, ",
                    expect, " expected (", nz, " by ", nx, " int32)"));
    ttt_grid.allocate(nz, nx);
    module_io::read_binfile_i4_2d(name, ttt_grid, nz, nx);
    // A delay of nt moves the whole trace out (a zero contribution); one
    // beyond it, or a negative one, is no delay of an nt-sample trace.
    for (i4 ix = ix1; ix <= ix2; ++ix)
        for (i4 iz = iz1; iz <= iz2; ++iz) {
            const i4 s = ttt_grid(iz, ix);
            need(s >= 0 && s <= nt, who,
                 kstr::text("integer traveltime table file ", name, " entry (", iz, ", ", ix, ") = ", s,
                            s < 0 ? " is negative" : " lies past the trace", " (delays lie in 0..nt=", nt, ")"));
        }
}

// ---------------------------------------------------------------------------
// Per-thread convolution workspace: the first nt samples of the linear
// convolution of two nt-sample traces on nfft = 2nt+1 points, scaled by
// 1/nfft after the inverse transform.
// a(k) = a(k) b(k), k < n.  Not vectorised: with FMA at hand g++ 12 turns the
// pair into vfmaddsub even with contraction off, and the bits would follow the
// build's instruction set.
[[gnu::optimize("no-tree-vectorize")]] void multiply(fftwf_complex* a, const fftwf_complex* b, i4 n) {
    for (i4 k = 0; k < n; ++k) {
        const r4 re = a[k][0] * b[k][0] - a[k][1] * b[k][1];
        const r4 im = a[k][0] * b[k][1] + a[k][1] * b[k][0];
        a[k][0] = re;
        a[k][1] = im;
    }
}

struct ConvWork {
    i4 nt = 0, nfft = 0, nh = 0;
    r4* rbuf = nullptr;         // real transform buffer (nfft)
    fftwf_complex* sg = nullptr;  // receiver-side spectrum
    fftwf_complex* ss = nullptr;  // source-side spectrum
    fftwf_plan fwd = nullptr, inv = nullptr;
    std::vector<r4> green_g, green_s, partial;

    ConvWork(i4 nt_, bool with_fft) : nt(nt_), nfft(2 * nt_ + 1), nh(nt_ + 1) {
        green_g.assign(static_cast<std::size_t>(nt), 0.0f);
        green_s.assign(static_cast<std::size_t>(nt), 0.0f);
        partial.assign(static_cast<std::size_t>(nt), 0.0f);
        if (!with_fft) return;
        std::lock_guard<std::mutex> g(module_fftw::planner_lock());
        rbuf = fftwf_alloc_real(static_cast<std::size_t>(nfft));
        sg = fftwf_alloc_complex(static_cast<std::size_t>(nh));
        ss = fftwf_alloc_complex(static_cast<std::size_t>(nh));
        if (rbuf && sg && ss) {
            fwd = fftwf_plan_dft_r2c_1d(nfft, rbuf, sg, FFTW_ESTIMATE);
            inv = fftwf_plan_dft_c2r_1d(nfft, sg, rbuf, FFTW_ESTIMATE);
        }
        if (!fwd || !inv) kstr::fatal("Green's-function convolution", "FFTW could not plan length ", nfft);
    }
    ConvWork(const ConvWork&) = delete;
    ConvWork& operator=(const ConvWork&) = delete;
    ~ConvWork() {
        std::lock_guard<std::mutex> g(module_fftw::planner_lock());
        if (fwd) fftwf_destroy_plan(fwd);
        if (inv) fftwf_destroy_plan(inv);
        if (rbuf) fftwf_free(rbuf);
        if (sg) fftwf_free(sg);
        if (ss) fftwf_free(ss);
    }
    // out(0..nt-1) = first nt samples of green_g * green_s.
    void convolve(r4* out) {
        std::memset(rbuf, 0, sizeof(r4) * static_cast<std::size_t>(nfft));
        std::memcpy(rbuf, green_s.data(), sizeof(r4) * static_cast<std::size_t>(nt));
        fftwf_execute_dft_r2c(fwd, rbuf, ss);
        std::memset(rbuf, 0, sizeof(r4) * static_cast<std::size_t>(nfft));
        std::memcpy(rbuf, green_g.data(), sizeof(r4) * static_cast<std::size_t>(nt));
        fftwf_execute_dft_r2c(fwd, rbuf, sg);
        multiply(sg, ss, nh);
        fftwf_execute_dft_c2r(inv, sg, rbuf);
        const r4 scale = static_cast<r4>(nfft);
        for (i4 k = 0; k < nt; ++k) out[k] = rbuf[k] / scale;
    }
};

// Samples from..to of the traces of d (columns 1..n2, and 1..n3 on a third
// axis) must be finite; the first that is not ends the run naming the
// routine, the trace and the sample.
template <int R>
void need_finite(const char* who, const View<const r4, R>& d, i8 from, i8 to, i4 n2, i4 n3, const char* what) {
    static_assert(R == 2 || R == 3);
    if (to < from || n2 < 1) return;
    for (i4 j3 = 1; j3 <= n3; ++j3) {
        const r4* p = d.p + (from - 1) * d.s[0];
        if constexpr (R == 3) p += (j3 - 1) * d.s[2];
        const View<const r4, 2> part(p, {to - from + 1, n2}, {d.s[0], d.s[1]});
        i4 row = 0, j2 = 0;
        if (!module_utility::first_bad_cell_2d(part, static_cast<i4>(to - from + 1), n2, false, row, j2)) continue;
        const std::string trace = R == 3 ? kstr::text("(receiver ", j2, ", source ", j3, ")") : kstr::text(j2);
        kstr::fatal(who, what, " trace ", trace, " is not finite at sample ", from + row - 1, " (", part(row, j2),
                    ")");
    }
}

// A sum that is not finite comes from a sample that is not finite among those
// the sums use, or from finite values past the 32-bit range.  The samples of
// the window's records that the sums use from station file f (every sample
// of a convolved record; with the table, the nt - s samples a delay s keeps)
// are searched in record order, off the hot loop; the first that is not
// finite ends the run naming the file, the record and the sample.  Returns
// when every one is finite.
// State: reads ttt_grid.
void refuse_bad_record(const char* who, const StationFile& f, bool use_ttt, i4 nt, i4 nz, i4 ix1, i4 ix2, i4 iz1,
                       i4 iz2) {
    std::vector<r4> buf(static_cast<std::size_t>(nt));
    for (i4 ix = ix1; ix <= ix2; ++ix)
        for (i4 iz = iz1; iz <= iz2; ++iz) {
            const i4 used = use_ttt ? nt - ttt_grid(iz, ix) : nt;
            if (used < 1) continue;
            const i8 r = iz + static_cast<i8>(ix - 1) * nz;
            if (!f.read(r, nt, buf.data())) kstr::fatal(who, "cannot read record ", r, " of Green's function file ", f.name);
            for (i4 k = 1; k <= used; ++k)
                if (!std::isfinite(buf[static_cast<std::size_t>(k - 1)]))
                    kstr::fatal(who, "Green's function file ", f.name, " of station ", f.station, " holds ",
                                buf[static_cast<std::size_t>(k - 1)], " at sample ", k, " of record ", r,
                                " (image point (iz, ix) = (", iz, ", ", ix, ")); a Green's function must be a finite "
                                "number");
        }
}

enum class Pass { model, migrate };

// The shared body of the modelling and the migration.
// State: reads and writes ttt_grid, fn_temp.
void green_whole(Pass pass, const char* who, View<const r4, 2> in, std::string_view green_prefix,
                 std::string_view ttt_prefix, View<r4, 2> out, i4 isrc, i4 ng, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2,
                 i4 iz1, i4 iz2, lg use_ttt) {
    need(nt >= 1, who, kstr::text("nt=", nt, " must be at least 1"));
    need(nz >= 1 && nx >= 1, who, kstr::text("image grid nz=", nz, ", nx=", nx, " must be at least 1 by 1"));
    need(ng >= 0, who, kstr::text("ng=", ng, " must not be negative"));
    const bool empty = ix2 < ix1 || iz2 < iz1;
    if (!empty)
        need(ix1 >= 1 && ix2 <= nx && iz1 >= 1 && iz2 <= nz, who,
             kstr::text("window ix ", ix1, "..", ix2, ", iz ", iz1, "..", iz2, " lies outside the image grid 1..",
                        nx, ", 1..", nz));
    const bool model = pass == Pass::model;
    if (model) {
        need_extent(who, in, 1, nz, "refl");
        need_extent(who, in, 2, nx, "refl");
        need_extent(who, out, 1, nt, "data");
        need_extent(who, out, 2, ng, "data");
    } else {
        need_extent(who, in, 1, nt, "data");
        need_extent(who, in, 2, ng, "data");
        need_extent(who, out, 1, nx, "image");
        need_extent(who, out, 2, nz, "image");
    }

    for (i8 j = 1; j <= out.n[1]; ++j)
        for (i8 i = 1; i <= out.n[0]; ++i) out(i, j) = 0.0f;
    // No image point or no receiver: nothing to sum, the output stays zero
    // and no file is opened.
    if (empty || ng == 0) return;
    // The caller's array, before any file is opened: every reflectivity node
    // of the window, or every sample of every trace, a finite number.
    if (model) {
        i4 row = 0, col = 0;
        const View<const r4, 2> win(&in(iz1, ix1), {iz2 - iz1 + 1, ix2 - ix1 + 1}, {in.s[0], in.s[1]});
        if (module_utility::first_bad_cell_2d(win, iz2 - iz1 + 1, ix2 - ix1 + 1, false, row, col))
            kstr::fatal(who, "refl (reflectivity) is ", win(row, col), " at image point (iz, ix) = (", iz1 + row - 1,
                        ", ", ix1 + col - 1, "); it must be a finite number");
    } else {
        need_finite(who, in, 1, nt, ng, 1, "data");
    }

    std::unique_ptr<StationFile> src;
    if (use_ttt)
        read_table(who, ttt_prefix, isrc, nt, nz, nx, ix1, ix2, iz1, iz2);
    else
        src = std::make_unique<StationFile>(who, green_prefix, isrc, nt, nz, nx);

    const int nthr = std::max(1, omp_get_max_threads());
    std::vector<std::unique_ptr<ConvWork>> work;
    for (int t = 0; t < nthr; ++t) work.push_back(std::make_unique<ConvWork>(nt, !use_ttt));

    for (i4 ig = 1; ig <= ng; ++ig) {
        const StationFile rec(who, green_prefix, ig, nt, nz, nx);
        const View<const r4, 1> trace = model ? View<const r4, 1>() : column(in, ig);
        for (auto& w : work) std::fill(w->partial.begin(), w->partial.end(), 0.0f);
        std::atomic<i8> failed{0};  // a record that could not be read (rec file: +r, source file: -r)
#pragma omp parallel num_threads(nthr)
        {
            ConvWork& w = *work[static_cast<std::size_t>(omp_get_thread_num())];
            std::vector<r4> conv(static_cast<std::size_t>(nt), 0.0f);
#pragma omp for schedule(static)
            for (i4 ix = ix1; ix <= ix2; ++ix) {
                for (i4 iz = iz1; iz <= iz2; ++iz) {
                    const i8 r = iz + static_cast<i8>(ix - 1) * nz;
                    i4 s = 0;
                    if (use_ttt) {
                        s = ttt_grid(iz, ix);
                        if (s >= nt) continue;  // delayed past the trace: contributes zero
                    }
                    if (!rec.read(r, nt, w.green_g.data())) { failed = r; continue; }
                    const r4* c = w.green_g.data();  // the contribution, samples s+1..nt
                    if (!use_ttt) {
                        if (!src->read(r, nt, w.green_s.data())) { failed = -r; continue; }
                        w.convolve(conv.data());
                        c = conv.data();
                    }
                    if (model) {
                        const r4 m = in(iz, ix);
                        r4* pt = w.partial.data();
                        for (i4 k = s; k < nt; ++k) pt[k] += c[k - s] * m;
                    } else {
                        const r4* tp = trace.p;
                        const i8 ts = trace.s[0];
                        r4 dot = 0.0f;
                        for (i4 k = s; k < nt; ++k) dot += tp[k * ts] * c[k - s];
                        out(ix, iz) += dot;
                    }
                }
            }
        }
        const i8 bad = failed.load();
        if (bad != 0)
            kstr::fatal(who, "cannot read record ", bad > 0 ? bad : -bad, " of Green's function file ",
                        (bad > 0 ? rec.name : src->name));
        if (model) {
            for (int t = 0; t < nthr; ++t)
                for (i4 k = 1; k <= nt; ++k) out(k, ig) += work[static_cast<std::size_t>(t)]->partial[k - 1];
            for (i4 k = 1; k <= nt; ++k) {
                if (std::isfinite(out(k, ig))) continue;
                refuse_bad_record(who, rec, use_ttt, nt, nz, ix1, ix2, iz1, iz2);
                if (src) refuse_bad_record(who, *src, use_ttt, nt, nz, ix1, ix2, iz1, iz2);
                kstr::fatal(who, "modelled trace of receiver station ", ig, " is not finite at sample ", k,
                            ": its sum of finite Green's functions times finite reflectivity passes the 32-bit range");
            }
        }
    }
    if (!model)
        for (i4 iz = iz1; iz <= iz2; ++iz)
            for (i4 ix = ix1; ix <= ix2; ++ix) {
                if (std::isfinite(out(ix, iz))) continue;
                for (i4 ig = 1; ig <= ng; ++ig)
                    refuse_bad_record(who, StationFile(who, green_prefix, ig, nt, nz, nx), use_ttt, nt, nz, ix1, ix2,
                                      iz1, iz2);
                if (src) refuse_bad_record(who, *src, use_ttt, nt, nz, ix1, ix2, iz1, iz2);
                kstr::fatal(who, "migrated image is not finite at image point (iz, ix) = (", iz, ", ", ix,
                            "): its sum of finite data times finite Green's functions passes the 32-bit range");
            }
    work.clear();
    if (ttt_grid.allocated()) ttt_grid.release();
}

// ---------------------------------------------------------------------------
// Focusing pieces.

// tt(k) = ttt(izl(ip), ixl(ip), k), k = 1..n, after checking the indices.
std::vector<i4> focal_delays(const char* who, const View<const i4, 3>& ttt, const View<const i4, 1>& ixl,
                             const View<const i4, 1>& izl, i4 ip, i4 n) {
    need(ip >= 1 && ip <= ixl.n[0] && ip <= izl.n[0], who,
         kstr::text("focal point index ip=", ip, " outside the lists ixl (", ixl.n[0], ") and izl (", izl.n[0], ")"));
    const i4 iz = izl(ip), ix = ixl(ip);
    need(iz >= 1 && iz <= ttt.n[0] && ix >= 1 && ix <= ttt.n[1], who,
         kstr::text("focal point (iz, ix) = (", iz, ", ", ix, ") outside the traveltime tables ", ttt.n[0], " by ",
                    ttt.n[1]));
    need_extent(who, ttt, 3, n, "the traveltime tables (stations)");
    std::vector<i4> tt(static_cast<std::size_t>(n > 0 ? n : 0) + 1, 0);
    for (i4 k = 1; k <= n; ++k) {
        tt[static_cast<std::size_t>(k)] = ttt(iz, ix, k);
        need(ttt(iz, ix, k) >= 0, who,
             kstr::text("delay ttt(", iz, ", ", ix, ", ", k, ") = ", ttt(iz, ix, k), " of station ", k,
                        " at the focal point is negative (delays are whole samples, 0 or more)"));
    }
    return tt;
}

// A mute sample computed in 64 bits (a delay plus offsets of either sign can
// pass the 32-bit range) and clipped to lo..hi: every sample beyond either
// bound mutes the trace as the bound itself does.
i4 mute_sample(i8 n, i8 lo, i8 hi) {
    return static_cast<i4>(std::clamp<i8>(n, lo, std::min<i8>(hi, std::numeric_limits<i4>::max())));
}

// The contribution trace of source is and receiver ig into tc (zeroed first).
void focal_trace(const View<const r4, 2>& G, const std::vector<i4>& tt, i4 is, i4 ig, i4 nt, lg use_ttt,
                 bool spectral, View<r4, 1> tc) {
    for (i8 k = 1; k <= tc.n[0]; ++k) tc(k) = 0.0f;
    if (use_ttt) {
        module_inversion::shift_backward_other(column(G, is), head(tc, G.n[0]), tt[static_cast<std::size_t>(ig)]);
    } else if (spectral) {
        module_fftw::conv_wavelet(column(G, is), tc, column(View<const c8, 2>(g_down_fft), ig), nt, 2 * nt + 1);
    } else {
        module_fftw::conv_gf(column(G, is), column(G, ig), tc, nt, 2 * nt - 1);
    }
}

void check_focal_g(const char* who, const View<const r4, 2>& G, i4 ns, i4 ng, i4 nt, lg use_ttt, i8 conv_len) {
    need_extent(who, G, 2, use_ttt ? ns : std::max(ns, ng), "G (stations)");
    if (use_ttt)
        need(G.n[0] <= conv_len, who, kstr::text("G has ", G.n[0], " samples, at most ", conv_len, " allowed"));
    else
        need_extent(who, G, 1, nt, "G");
}

// The samples of G that the contribution traces read must be finite.
void need_finite_g(const char* who, const View<const r4, 2>& G, i4 ns, i4 ng, i4 nt, lg use_ttt) {
    need_finite(who, G, 1, use_ttt ? G.n[0] : nt, use_ttt ? ns : std::max(ns, ng), 1, "G");
}

}  // namespace

void forward_modeling_green_whole(View<const r4, 2> refl, std::string_view green_prefix, std::string_view ttt_prefix,
                                  View<r4, 2> data, i4 isrc, i4 ng, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2, i4 iz1,
                                  i4 iz2, lg use_ttt) {
    green_whole(Pass::model, "forward_modeling_green_whole", refl, green_prefix, ttt_prefix, data, isrc, ng, nt, nz, nx,
                ix1, ix2, iz1, iz2, use_ttt);
}

void migrate_green_whole(View<const r4, 2> data, std::string_view green_prefix, std::string_view ttt_prefix,
                         View<r4, 2> image, i4 isrc, i4 ng, i4 nt, i4 nz, i4 nx, i4 ix1, i4 ix2, i4 iz1, i4 iz2,
                         lg use_ttt) {
    green_whole(Pass::migrate, "migrate_green_whole", data, green_prefix, ttt_prefix, image, isrc, ng, nt, nz, nx, ix1,
                ix2, iz1, iz2, use_ttt);
}

// State: writes hann, temp, mute_time.
void cal_f0m(View<const r4, 3> G, View<r4, 2> f0m, i4 ns, i4 ng, i4 off, i4 nt, View<const i4, 3> ttt,
             View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, i4 L) {
    const char* who = "cal_f0m";
    const std::vector<i4> tt = focal_delays(who, ttt, ixl, izl, ip, std::max(ns, ng));
    need_extent(who, G, 2, ng, "G (receivers)");
    need_extent(who, G, 3, ns, "G (sources)");
    need_extent(who, f0m, 2, ns, "f0m");
    need(G.n[0] <= nt && f0m.n[0] <= nt, who,
         kstr::text("G (", G.n[0], ") and f0m (", f0m.n[0], ") may hold at most nt=", nt, " samples"));
    need_finite(who, G, 1, G.n[0], ng, ns, "G");
    initial_variable(hann, L);
    temp.allocate(nt);
    const i8 n = G.n[0], m = f0m.n[0];
    for (i8 j = 1; j <= f0m.n[1]; ++j)
        for (i8 i = 1; i <= m; ++i) f0m(i, j) = 0.0f;
    for (i4 is = 1; is <= ns; ++is) {
        const View<r4, 1> f = column(f0m, is);
        for (i4 ig = 1; ig <= ng; ++ig) {
            module_inversion::shift_forward_other(column(G, ig, is), head(temp.view(), n),
                                                  tt[static_cast<std::size_t>(ig)]);
            for (i8 k = 1; k <= m; ++k) f(k) += temp(k);
        }
        // From -L/2 down everything is muted, from m up nothing.
        mute_time = mute_sample(static_cast<i8>(tt[static_cast<std::size_t>(is)]) + off + L - 1, -hann.size(), m);
        module_inversion::mute_after(f, mute_time, hann);
    }
    temp.release();
    hann.release();
}

// State: writes hann, temp, temp_stack, mute_time.
void cal_g_down(View<r4, 2> gd, View<const r4, 3> R, View<const r4, 2> f, i4 ns, i4 ng, i4 /*c*/, i4 nt,
                View<const i4, 3> ttt, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, i4 L) {
    const char* who = "cal_g_down";
    const std::vector<i4> tt = focal_delays(who, ttt, ixl, izl, ip, ns);
    need(nt >= 1, who, kstr::text("nt=", nt, " must be at least 1"));
    need_extent(who, R, 1, nt, "R");
    need_extent(who, R, 2, ng, "R (receivers)");
    need_extent(who, R, 3, ns, "R (sources)");
    need_extent(who, f, 1, nt, "f");
    need_extent(who, f, 2, ng, "f (receivers)");
    need_extent(who, gd, 2, ns, "gd");
    need(gd.n[0] <= nt, who, kstr::text("gd may hold at most nt=", nt, " samples, it holds ", gd.n[0]));
    need_finite(who, R, 1, nt, ng, ns, "R");
    need_finite(who, f, 1, nt, ng, 1, "f");
    initial_variable(hann, L);
    temp.allocate(nt);
    temp_stack.allocate(nt);
    for (i4 is = 1; is <= ns; ++is) {
        temp_stack.fill(0.0f);
        for (i4 ig = 1; ig <= ng; ++ig) {
            module_fftw::xcorr_gf(head(column(R, ig, is), nt), head(column(f, ig), nt), temp, nt, 2 * nt - 1);
            for (i4 k = 1; k <= nt; ++k) temp_stack(k) += temp(k);
        }
        const View<r4, 1> g = column(gd, is);
        module_inversion::unpad_time_trace(temp_stack, g, nt, static_cast<i4>(g.n[0]));
        // Up to 1 nothing is muted, from n+L/2+1 on everything.
        mute_time = mute_sample(static_cast<i8>(tt[static_cast<std::size_t>(is)]) - L, 1, g.n[0] + hann.size() + 1);
        module_inversion::mute_before(g, mute_time, hann);
    }
    temp.release();
    temp_stack.release();
    hann.release();
}

// State: writes temp_conv, g_down_fft.
void forward_green_marchenko(r4 r, View<const r4, 2> G, View<const i4, 3> ttt, View<r4, 3> data, i4 ns, i4 ng,
                             i4 nt, i4 /*c*/, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, lg use_ttt) {
    const char* who = "forward_green_marchenko";
    need(nt >= 1, who, kstr::text("nt=", nt, " must be at least 1"));
    const i8 nconv = 2 * static_cast<i8>(nt) + 1;
    check_focal_g(who, G, ns, ng, nt, use_ttt, nconv);
    need_extent(who, data, 2, ng, "data (receivers)");
    need_extent(who, data, 3, ns, "data (sources)");
    need(data.n[0] <= nconv, who, kstr::text("data traces hold ", data.n[0], " samples, at most 2nt+1 allowed"));
    need(std::isfinite(r), who, kstr::text("the scattering amplitude r=", r, " is not finite"));
    need_finite_g(who, G, ns, ng, nt, use_ttt);
    const std::vector<i4> tt = use_ttt ? focal_delays(who, ttt, ixl, izl, ip, ng) : std::vector<i4>{};
    temp_conv.allocate(nconv);
    if (!use_ttt) {
        g_down_fft.allocate(nconv, ns);
        for (i4 is = 1; is <= ns; ++is)
            module_fftw::fft_wavelet(column(G, is), column(g_down_fft.view(), is), nt, static_cast<i4>(nconv));
    }
    const i8 nd = data.n[0];
    for (i4 is = 1; is <= ns; ++is) {
        for (i4 ig = 1; ig <= ng; ++ig) {
            focal_trace(G, tt, is, ig, nt, use_ttt, true, temp_conv);
            const View<r4, 1> d = column(data, ig, is);
            for (i8 k = 1; k <= std::min<i8>(nt - 1, nd); ++k) d(k) = 0.0f;
            for (i8 k = 1; k <= nd - nt + 1; ++k) d(nt + k - 1) = r * temp_conv(k);
        }
    }
    temp_conv.release();
    if (g_down_fft.allocated()) g_down_fft.release();
}

// State: writes temp_conv, img_ip_temp.
void gdm_green_marchenko(r4& img, View<const r4, 2> G, View<const i4, 3> ttt, View<const r4, 3> data, i4 ns, i4 ng,
                         i4 nt, i4 itmax, View<const i4, 1> ixl, View<const i4, 1> izl, i4 ip, lg use_ttt) {
    const char* who = "gdm_green_marchenko";
    need(nt >= 1, who, kstr::text("nt=", nt, " must be at least 1"));
    const i8 nconv = 2 * static_cast<i8>(nt) - 1;
    img = 0.0f;
    if (ns < 1) return;
    check_focal_g(who, G, ns, ng, nt, use_ttt, nconv);
    need_extent(who, data, 2, ng, "data (receivers)");
    need_extent(who, data, 3, ns, "data (sources)");
    need(itmax <= data.n[0] && itmax <= 3 * static_cast<i8>(nt) - 2, who,
         kstr::text("itmax=", itmax, " exceeds the data traces (", data.n[0], ") or 3nt-2=", 3 * i8(nt) - 2));
    const std::vector<i4> tt = use_ttt ? focal_delays(who, ttt, ixl, izl, ip, ng) : std::vector<i4>{};
    temp_conv.allocate(nconv);
    for (i4 is = 1; is <= ns; ++is) {
        img_ip_temp = 0.0f;
        for (i4 ig = 1; ig <= ng; ++ig) {
            focal_trace(G, tt, is, ig, nt, use_ttt, false, temp_conv);
            const View<const r4, 1> d = column(data, ig, is);
            r4 s = 0.0f;
            for (i8 k = 1; k <= static_cast<i8>(itmax) - nt + 1; ++k) s += temp_conv(k) * d(nt + k - 1);
            img_ip_temp += s;
        }
        img += img_ip_temp;
    }
    temp_conv.release();
    // A sample that is not finite among those read makes img so (a NaN or an
    // infinity never cancels), so the inputs are searched only then: the
    // valid case pays no extra pass over the data.
    if (std::isfinite(img)) return;
    need_finite_g(who, G, ns, ng, nt, use_ttt);
    need_finite(who, data, nt, itmax, ng, ns, "data");
    kstr::fatal(who, "the image value is not finite (", img, "): the products of G and the data pass the 32-bit "
                "range");
}

void initial_variable(Array1<r4>& w, i4 L) {
    w.allocate(L / 2 > 0 ? L / 2 : 0);
    module_math::hanning_window(L, w);
}

void finalize_variable() { hann.release(); }

}  // namespace module_marchenko
