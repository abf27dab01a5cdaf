// Small homogeneous or smooth elastic models and a Ricker wavelet for the
// elastic tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_e2d.hpp"

namespace elastic_test {

using kstr::i4;
using kstr::r4;

// Names of parameterised cases: "order28", "order26_surface_npml5", ...
inline std::string order_name(const testing::TestParamInfo<i4>& info) {
    return "order" + std::to_string(info.param);
}
inline std::string case_name(i4 order, bool fs) { return "order" + std::to_string(order) + (fs ? "_surface" : ""); }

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

namespace elastic_test {

using kstr::Array2;
using kstr::Array3;
using module_datatype::fdmod2d;
using module_datatype::fdmod3d;
using module_datatype::shot2d;
using module_datatype::shot3d;

// What the 2D and 3D cases share: steps, frame, order, a vertical force
// recorded as w, and a Ricker wavelet.
template <class C, class F>
void time_and_source(C& c, F& fd, i4 npml, i4 nt, r4 dt, i4 order, r4 freq) {
    fd.NT = nt;
    fd.NPML = npml;
    fd.DT = dt;
    fd.FD_ORDER = order;
    fd.SOURCE_TYPE = "w";
    fd.DATA_TYPE = "w";
    ricker(c.fd.source.wavelet, nt, dt, freq);
    c.shot.nt = nt;
    c.shot.dt = dt;
}

struct Case2d {
    fdmod2d fd;
    shot2d shot;
};

// Homogeneous window of nz by nx interior cells; receivers are added by the test.
inline Case2d homogeneous(i4 nz, i4 nx, i4 npml, r4 dx, r4 vp, r4 vs, r4 den, i4 nt, r4 dt, i4 order, r4 freq) {
    Case2d c;
    auto& md = c.fd.model2d;
    md.NX = nx;
    md.NZ = nz;
    md.DX = dx;
    md.DZ = dx;
    const i4 n1 = nz + 2 * npml, n2 = nx + 2 * npml;
    for (Array2<r4>* g : {&md.vp, &md.vs, &md.den, &md.lambda, &md.mu}) g->allocate(n1, n2);
    md.vp.fill(vp);
    md.vs.fill(vs);
    md.den.fill(den);
    module_e2d::cal_lambda_mu(md.vp, md.vs, md.den, md.lambda, md.mu);
    auto& fd = c.fd.fd2d;
    fd.itopo.allocate(n2);
    for (i4 ix = 1; ix <= n2; ++ix) fd.itopo(ix) = npml + 1;
    time_and_source(c, fd, npml, nt, dt, order, freq);
    c.shot.xs.allocate(1);
    c.shot.zs.allocate(1);
    return c;
}

inline void receivers(shot2d& s, const std::vector<std::pair<r4, r4>>& xz) {
    s.ng = static_cast<i4>(xz.size());
    s.xg.allocate(s.ng);
    s.zg.allocate(s.ng);
    for (i4 i = 1; i <= s.ng; ++i) {
        s.xg(i) = xz[i - 1].first;
        s.zg(i) = xz[i - 1].second;
    }
    s.data.allocate(s.nt, s.ng);
    s.data_u.allocate(s.nt, s.ng);
    s.data_w.allocate(s.nt, s.ng);
    s.data_p.allocate(s.nt, s.ng);
}

inline std::vector<r4> trace(const Array2<r4>& d, i4 ig) {
    std::vector<r4> t(d.size(1));
    for (i4 k = 1; k <= d.size(1); ++k) t[k - 1] = d(k, ig);
    return t;
}

struct Case3d {
    fdmod3d fd;
    shot3d shot;
};

// Window of (nz, ny, nx) interior cells, vp, vs, den given per cell by f.
template <class F>
inline Case3d model(i4 nz, i4 ny, i4 nx, i4 npml, r4 dx, i4 nt, r4 dt, i4 order, r4 freq, F&& f) {
    Case3d c;
    auto& md = c.fd.model3d;
    md.NX = nx;
    md.NY = ny;
    md.NZ = nz;
    md.DX = md.DY = md.DZ = dx;
    const i4 n1 = nz + 2 * npml, n2 = ny + 2 * npml, n3 = nx + 2 * npml;
    for (Array3<r4>* g : {&md.den, &md.lambda, &md.mu}) g->allocate(n1, n2, n3);
    r4 vmin = 1e30f;
    for (i4 i = 1; i <= n3; ++i)
        for (i4 j = 1; j <= n2; ++j)
            for (i4 k = 1; k <= n1; ++k) {
                r4 vp, vs, rho;
                f(k, j, i, vp, vs, rho);
                md.den(k, j, i) = rho;
                md.mu(k, j, i) = vs * vs * rho;
                md.lambda(k, j, i) = vp * vp * rho - 2.0f * md.mu(k, j, i);
                // The frame's velocity: the slowest wave a cell carries (a cell
                // without shear stiffness carries none of its own).
                if (vs > 0.0f) vmin = std::min(vmin, vs);
                if (vp > 0.0f) vmin = std::min(vmin, vp);
            }
    md.VMIN = vmin;
    auto& fd = c.fd.fd3d;
    fd.itopo.allocate(n2, n3);
    fd.itopo.fill(npml + 1);
    time_and_source(c, fd, npml, nt, dt, order, freq);
    for (auto* p : {&c.shot.xs, &c.shot.ys, &c.shot.zs}) p->allocate(1);
    return c;
}

inline Case3d homogeneous(i4 nz, i4 ny, i4 nx, i4 npml, r4 dx, i4 nt, r4 dt, i4 order, r4 freq) {
    return model(nz, ny, nx, npml, dx, nt, dt, order, freq, [](i4, i4, i4, r4& vp, r4& vs, r4& rho) {
        vp = 2000.0f;
        vs = 1155.0f;
        rho = 2000.0f;
    });
}

inline void source(shot3d& s, r4 x, r4 y, r4 z) {
    s.xs(1) = x;
    s.ys(1) = y;
    s.zs(1) = z;
}
inline void receivers(shot3d& s, const std::vector<std::array<r4, 3>>& p) {
    s.ng = static_cast<i4>(p.size());
    for (auto* a : {&s.xg, &s.yg, &s.zg}) a->allocate(s.ng);
    for (i4 i = 1; i <= s.ng; ++i) {
        s.xg(i) = p[i - 1][0];
        s.yg(i) = p[i - 1][1];
        s.zg(i) = p[i - 1][2];
    }
    for (auto* a : {&s.data, &s.data_u, &s.data_v, &s.data_w}) a->allocate(s.nt, s.ng);
}

}  // namespace elastic_test
