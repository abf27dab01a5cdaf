// First arrivals of the 2D solvers in general contrasted media: dipping
// interfaces, a slow block, slow lenses under fast layers, a fast disc and
// ellipse, a slow disc, a thin fast layer, a velocity inversion, a wedge and
// two rough layered models, from point sources; plane waves before and past
// the critical angle, over dipping interfaces, into bodies and through the
// rough models, some started at depth across an interface; and models of
// these kinds with drawn parameters and sources.  The oracle is a
// second-order fast-marching solver on two grids 16 and 8 times finer (steps
// of at least 0.625 m and 1.25 m, extrapolated to a zero step) through the
// model as each coarse grid samples it: every point takes the velocity of its nearest
// coarse node, so an interface lies halfway between the nodes of its two
// sides.  One cell is h / v_min.  Every row: no node more than half a cell
// before the oracle, the largest error at most 2 cells, and that error
// falling by 2.5x or more from h = 40 m to 10 m, or staying within a quarter
// cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "eik_oracle.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "test_support.hpp"

using kstr::Array2;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

namespace {

constexpr r8 kDeg = M_PI / 180.0;

// A continuous velocity model on [0, lz] x [0, lx].
struct Model {
    const char* name;
    r8 lz, lx;
    std::function<r8(r8 z, r8 x)> v;
};

// Rough layered model: four interfaces with dips and undulations, a normal
// fault offsetting the lower two, a slow channel and a lateral gradient.
r8 rough(r8 z, r8 x) {
    const r8 fault = x > 0.55 * 1600 + 0.3 * z ? 60.0 : 0.0;
    const r8 i1 = 120 + 30 * std::sin(x / 170.0);
    const r8 i2 = 260 + 0.12 * x + 25 * std::sin(x / 95.0 + 1.0);
    const r8 i3 = 430 + 0.2 * x - 0.0001 * x * x + fault;
    const r8 i4 = 600 - 0.08 * x + 40 * std::cos(x / 230.0) + fault;
    r8 v = z < i1 ? 1500 : z < i2 ? 2100 + 0.3 * x : z < i3 ? 2900 : z < i4 ? 2300 : 4300 + 0.5 * (z - i4);
    const r8 cz = z - (350 + 0.12 * x), cx = x - 1150;
    if (cz * cz / (40.0 * 40.0) + cx * cx / (220.0 * 220.0) < 1.0) v = 1700;
    return v;
}

// A second rough model: undulating interfaces, a layer with a vertical
// gradient over a fast layer over a slower one (a velocity inversion), a
// fast body.
r8 rough2(r8 z, r8 x) {
    const r8 j1 = 90 + 25 * std::cos(x / 130.0);
    const r8 j2 = 230 - 0.1 * x + 35 * std::sin(x / 210.0);
    const r8 j3 = 380 + 0.15 * x + 20 * std::sin(x / 60.0);
    const r8 j4 = 560 + 50 * std::sin(x / 300.0 + 2.0);
    r8 v = z < j1 ? 1600 : z < j2 ? 2400 - 0.2 * x : z < j3 ? 2000 + 1.2 * (z - j2) : z < j4 ? 3600 : 2700;
    if (std::hypot((z - 470) / 60, (x - 500) / 140) < 1.0) v = 4800;
    return v;
}

const Model kModels[] = {
    {"dipping plane", 800, 1600, [](r8 z, r8 x) { return z > 250 + x * std::tan(25 * kDeg) ? 4000.0 : 2000.0; }},
    {"slow block", 800, 1400,
     [](r8 z, r8 x) { return z >= 300 && z <= 520 && x >= 500 && x <= 900 ? 1000.0 : 2000.0; }},
    {"slow lens", 800, 1400,
     [](r8 z, r8 x) {
         const r8 a = (z - 470) / 110, b = (x - 760) / 300;
         return z < 190 ? 2000.0 : a * a + b * b < 1.0 ? 1500.0 : 4000.0;
     }},
    {"fast disc", 800, 1400,
     [](r8 z, r8 x) { return std::hypot(z - 420, x - 720) < 170 ? 4500.0 : 2000.0; }},
    {"thin fast layer", 800, 1600,
     [](r8 z, r8 x) { return z >= 300 - 0.05 * x && z <= 350 - 0.05 * x ? 5000.0 : z > 350 - 0.05 * x ? 2500.0 : 2000.0; }},
    {"rough", 800, 1600, rough},
    {"two layers", 800, 1600, [](r8 z, r8) { return z > 300.3 ? 4000.0 : 2000.0; }},
    {"wide dipping plane", 1500, 3000, [](r8 z, r8 x) { return z > 400 + x * std::tan(25 * kDeg) ? 4000.0 : 2000.0; }},
    {"steep strong plane", 800, 1600, [](r8 z, r8 x) { return z > 150 + x * std::tan(40 * kDeg) ? 4500.0 : 1500.0; }},
    {"round lens", 800, 1400,
     [](r8 z, r8 x) {
         const r8 a = (z - 420) / 150, b = (x - 700) / 150;
         return z < 220 ? 2500.0 : a * a + b * b < 1.0 ? 1800.0 : 4500.0;
     }},
    {"slow disc", 800, 1400, [](r8 z, r8 x) { return std::hypot(z - 400, x - 700) < 200 ? 1200.0 : 3000.0; }},
    {"fast ellipse", 800, 1600,
     [](r8 z, r8 x) { return std::hypot((z - 400) / 120, (x - 800) / 380) < 1 ? 5000.0 : 2000.0; }},
    {"inversion", 800, 1600,
     [](r8 z, r8 x) {
         const r8 a = 200 + 0.1 * x;
         return z < a ? 2000.0 : z < a + 150 ? 4000.0 : z < a + 300 ? 2500.0 : 4500.0;
     }},
    {"wedge", 800, 1600, [](r8 z, r8 x) { return z > 300 + 0.3 * x ? 4000.0 : z > 500 - 0.2 * x ? 3000.0 : 1800.0; }},
    {"rough 2", 800, 1600, rough2},
};

// A point source at (zs, xs), or a plane wave of angle theta (degrees) with
// time 0 at x0 on the row at depth z0.
struct Source {
    bool plane;
    r8 zs, xs;
    r8 theta, x0, z0;
};

struct Grid2 {
    i4 nz, nx;
    r4 h;
    Array2<r4> s;
};

// The model as a grid of step h samples it.
r8 sampled(const Model& m, r8 h, r8 z, r8 x) { return m.v(std::round(z / h) * h, std::round(x / h) * h); }

Grid2 coarse(const Model& m, r4 h) {
    Grid2 g{static_cast<i4>(std::lround(m.lz / h)) + 1, static_cast<i4>(std::lround(m.lx / h)) + 1, h, {}};
    g.s.allocate(g.nz, g.nx);
    for (i4 ix = 1; ix <= g.nx; ++ix)
        for (i4 iz = 1; iz <= g.nz; ++iz)
            g.s(iz, ix) = static_cast<r4>(1.0 / m.v((iz - 1) * r8(h), (ix - 1) * r8(h)));
    return g;
}

// Fine fast-marching times through the sampled model.  A point source seeds
// the straight-ray times within 6 fine steps; a plane wave its start row with
// the delays the solvers give its coarse nodes ((x - x0) sin(theta) times the
// node's own slowness), linear in between: where an interface crosses the
// start row the delays jump from one node to the next, and the solvers see
// no more of the jump than that.
eik_oracle::Grid oracle(const Model& m, const Source& src, r8 h, r8 hf) {
    eik_oracle::Grid g;
    g.h = hf;
    g.nz = static_cast<i4>(std::lround(m.lz / hf)) + 1;
    g.nx = static_cast<i4>(std::lround(m.lx / hf)) + 1;
    g.resize();
    const r8 p = std::sin(src.theta * kDeg);
    const i4 k0 = static_cast<i4>(std::lround(std::round(src.z0 / h) * h / hf)) + 1;
    for (i4 ix = 1; ix <= g.nx; ++ix)
        for (i4 iz = 1; iz <= g.nz; ++iz) {
            const r8 z = (iz - 1) * hf, x = (ix - 1) * hf;
            const i8 k = g.at(iz, 1, ix);
            g.s[k] = 1.0 / sampled(m, h, z, x);
            if (src.plane) {
                if (iz == k0) {
                    const r8 z0 = (k0 - 1) * hf, u = x / h;
                    const r8 xa = std::floor(u) * h, xb = std::min(xa + h, m.lx);
                    const r8 ta = (xa - src.x0) * p / m.v(z0, xa), tb = (xb - src.x0) * p / m.v(z0, xb);
                    const r8 w = xb > xa ? (x - xa) / (xb - xa) : 0.0;
                    g.t[k] = (1.0 - w) * ta + w * tb;
                }
            } else {
                const r8 r = std::hypot(z - src.zs, x - src.xs);
                if (r <= 6 * hf) g.t[k] = r * g.s[k];
            }
        }
    eik_oracle::fast_march2(g);
    return g;
}

// The fine times at the coarse nodes, extrapolated to a zero fine step from
// steps hf and 2 hf: beside an interface the march converges at first order
// (by 0.2 ms at hf = 1.25 m past the critical angle), which at the finest
// coarse step would be a twentieth of a cell.
eik_oracle::Grid reference(const Model& m, const Source& src, r8 h, r8 hf) {
    eik_oracle::Grid f = oracle(m, src, h, hf);
    const eik_oracle::Grid f2 = oracle(m, src, h, 2 * hf);
    const i4 r = static_cast<i4>(std::lround(h / hf)), nz = static_cast<i4>(std::lround(m.lz / h)) + 1,
             nx = static_cast<i4>(std::lround(m.lx / h)) + 1;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            r8& a = f.t[f.at((iz - 1) * r + 1, 1, (ix - 1) * r + 1)];
            a = 2 * a - f2.t[f2.at((iz - 1) * (r / 2) + 1, 1, (ix - 1) * (r / 2) + 1)];
        }
    return f;
}

using Solve = std::function<void(const Grid2&, Array2<r4>&, const Source&)>;

const Solve kSquare = [](const Grid2& g, Array2<r4>& t, const Source& c) {
    module_eikfd2d_dir::eikfd2d_dir(g.s, t, r4(c.zs), r4(c.xs), g.nz, g.nx, g.h);
};
const Solve kBand = [](const Grid2& g, Array2<r4>& t, const Source& c) {
    module_eikfd2d_fir::eikfd2d_fir(g.s, t, r4(c.zs), r4(c.xs), g.nz, g.nx, g.h, g.h);
};
const Solve kRows = [](const Grid2& g, Array2<r4>& t, const Source& c) {
    module_pweikfd2d_dir::pweikfd2d_dir(g.s, t, r4(c.theta), r4(c.x0), r4(c.z0), g.nz, g.nx, g.h);
};
const Solve kPlaneBand = [](const Grid2& g, Array2<r4>& t, const Source& c) {
    module_pweikfd2d_fir::pweikfd2d_fir(g.s, t, r4(c.theta), r4(c.x0), r4(c.z0), g.nz, g.nx, g.h, g.h);
};

struct Measure {
    r8 max_err = 0, max_early = 0;  // in cells h / v_min
    r8 err_z = 0, err_x = 0, early_z = 0, early_x = 0;
    i4 early_nodes = 0;  // nodes more than half a cell early
};

Measure measure(const Grid2& g, const Array2<r4>& t, const eik_oracle::Grid& f) {
    r8 smax = 0;
    for (i4 ix = 1; ix <= g.nx; ++ix)
        for (i4 iz = 1; iz <= g.nz; ++iz) smax = std::max(smax, r8(g.s(iz, ix)));
    const r8 cell = g.h * smax;
    const i4 r = static_cast<i4>(std::lround(g.h / f.h));
    Measure e;
    for (i4 ix = 1; ix <= g.nx; ++ix)
        for (i4 iz = 1; iz <= g.nz; ++iz) {
            const r8 ref = f.t[f.at((iz - 1) * r + 1, 1, (ix - 1) * r + 1)];
            const r8 d = (t(iz, ix) - ref) / cell;
            if (std::fabs(d) > e.max_err) { e.max_err = std::fabs(d); e.err_z = (iz - 1) * g.h; e.err_x = (ix - 1) * g.h; }
            if (-d > e.max_early) { e.max_early = -d; e.early_z = (iz - 1) * g.h; e.early_x = (ix - 1) * g.h; }
            if (-d > 0.5) ++e.early_nodes;
        }
    return e;
}

// The least fall of the largest time error from h0 to h0 / 4.  An error that
// stays within a quarter cell at every step counts as converged: the
// oracle's own error is of that order.
constexpr r8 kFall = 2.5;

struct Row {
    int model;
    Source src;
    std::vector<const char*> solvers;
    r4 h0 = 40;  // steps h0, h0 / 2, h0 / 4
};

const Solve& solver(const std::string& n) {
    return n == "square" ? kSquare : n == "band" ? kBand : n == "rows" ? kRows : kPlaneBand;
}

void check(const Model& m, const Row& row) {
    const r4 steps[] = {row.h0, row.h0 / 2, row.h0 / 4};
    std::vector<std::vector<Measure>> got(row.solvers.size());
    for (r4 h : steps) {
        // Fine steps 16 and 8 times finer than the coarse one, so that the
        // oracle's own error is the same fraction of a cell at every step
        // (at 1.25 m and 2.5 m for h = 10 m it read a deep source under the
        // rough layers 0.03-0.05 cell late; at 4 and 2 times finer it was
        // 0.6 ms off beyond the end of a dipping plane), and 0.625 m and
        // 1.25 m at the least.
        const r8 hf = std::max(0.625, r8(h) / 16);
        const Grid2 g = coarse(m, h);
        const eik_oracle::Grid f = reference(m, row.src, h, hf);
        for (std::size_t k = 0; k < row.solvers.size(); ++k) {
            Array2<r4> t;
            t.allocate(g.nz, g.nx);
            solver(row.solvers[k])(g, t, row.src);
            got[k].push_back(measure(g, t, f));
        }
    }
    for (std::size_t k = 0; k < row.solvers.size(); ++k) {
        const std::string label = std::string(row.solvers[k]) + " in " + m.name +
                                  (row.src.plane ? " (plane wave " + std::to_string(row.src.theta) + ")" : "");
        const auto& e = got[k];
        for (std::size_t j = 0; j < e.size(); ++j) {
            std::printf("%-48s h=%4.0f  max %6.3f at (%6.1f, %6.1f)  early %6.3f at (%6.1f, %6.1f)  %d nodes\n",
                        label.c_str(), steps[j], e[j].max_err, e[j].err_z, e[j].err_x, e[j].max_early, e[j].early_z,
                        e[j].early_x, e[j].early_nodes);
            EXPECT_LE(e[j].max_early, 0.5) << label << " h = " << steps[j] << ": " << e[j].early_nodes
                                           << " nodes early, earliest at (" << e[j].early_z << ", " << e[j].early_x << ")";
            EXPECT_LE(e[j].max_err, 2.0) << label << " h = " << steps[j] << ": at (" << e[j].err_z << ", "
                                         << e[j].err_x << ")";
        }
        // Errors in cells of each step: the time error falls by 4x as much.
        const bool floor = e[0].max_err <= 0.25 && e[1].max_err <= 0.25 && e[2].max_err <= 0.25;
        if (!floor) {
            EXPECT_GE(4.0 * e[0].max_err / e[2].max_err, kFall)
                << label << ": " << e[0].max_err << " -> " << e[2].max_err << " cells";
        }
    }
}

void check(const Row& row) { check(kModels[row.model], row); }

// Models of the tables' kinds with drawn parameters, none of them a table's:
// a dipping plane (or its velocity inversion), a fast or slow body, a slow
// lens under a fast layer, a thin fast layer, rough layers, a wedge.  A small
// xorshift generator, so that the draws are the same on every platform.
struct Draw {
    std::uint64_t s;
    r8 in(r8 a, r8 b) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return a + (b - a) * static_cast<r8>(s >> 11) * 0x1p-53;
    }
};

Model drawn(Draw& d, int kind, std::string& name) {
    const r8 lz = 800, lx = d.in(0, 1) < 0.5 ? 1400 : 1600;
    char buf[160];
    switch (kind) {
        case 0: {
            const r8 z0 = d.in(150, 450), dip = d.in(-40, 40), v1 = d.in(1500, 2500), v2 = v1 * d.in(1.3, 2.6);
            const bool inv = d.in(0, 1) < 0.3;
            std::snprintf(buf, sizeof buf, "drawn plane (%.0f m, %.1f deg, %.0f / %.0f m/s%s)", z0, dip, v1, v2,
                          inv ? ", inverted" : "");
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) { return (z > z0 + (x - 0.3 * lx) * std::tan(dip * kDeg)) != inv ? v2 : v1; }};
        }
        case 1: {
            const r8 cz = d.in(250, 550), cx = d.in(0.3, 0.7) * lx, a = d.in(80, 220), b = d.in(80, 400), v0 = d.in(2000, 3200);
            const r8 vb = d.in(0, 1) < 0.5 ? d.in(1000, 1600) : d.in(3800, 5500);
            std::snprintf(buf, sizeof buf, "drawn body ((%.0f, %.0f), %.0f x %.0f m, %.0f in %.0f m/s)", cz, cx, a, b, vb, v0);
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) { return std::hypot((z - cz) / a, (x - cx) / b) < 1 ? vb : v0; }};
        }
        case 2: {
            const r8 top = d.in(150, 260), cz = d.in(400, 550), cx = d.in(0.35, 0.65) * lx, a = d.in(70, 150), b = d.in(150, 350);
            const r8 v1 = d.in(1800, 2600), v2 = d.in(3800, 4800), vl = d.in(1300, 1900);
            std::snprintf(buf, sizeof buf, "drawn lens (%.0f m; (%.0f, %.0f), %.0f x %.0f m; %.0f / %.0f / %.0f m/s)", top, cz,
                          cx, a, b, v1, v2, vl);
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) { return z < top ? v1 : std::hypot((z - cz) / a, (x - cx) / b) < 1 ? vl : v2; }};
        }
        case 3: {
            const r8 z0 = d.in(200, 400), th = d.in(30, 80), sl = d.in(-0.15, 0.15), vf = d.in(4000, 5500), v1 = d.in(1800, 2400),
                     v2 = d.in(2200, 3000);
            std::snprintf(buf, sizeof buf, "drawn thin layer (%.0f m, %.0f m thick, slope %.2f; %.0f / %.0f / %.0f m/s)", z0, th,
                          sl, v1, vf, v2);
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) { const r8 a = z0 + sl * x; return z < a ? v1 : z < a + th ? vf : v2; }};
        }
        case 4: {
            // Two to four undulating, dipping tops; a fifth of them slower below.
            struct Top {
                r8 z, dip, amp, wave, phase, v;
            };
            std::vector<Top> tops;
            const int n = 2 + static_cast<int>(d.in(0, 3));
            const r8 v0 = d.in(1500, 2000);
            r8 v = v0;
            for (int i = 0; i < n; ++i) {
                // Two draws in two statements: the operands of one product
                // are not evaluated in a fixed order.
                const r8 step = d.in(300, 1200);
                v += step * (d.in(0, 1) < 0.2 ? -0.5 : 1.0);
                tops.push_back({120.0 + i * 600.0 / n + d.in(-30, 30), d.in(-0.2, 0.2), d.in(0, 40), d.in(40, 300), d.in(0, 6), v});
            }
            std::snprintf(buf, sizeof buf, "drawn rough layers (%d tops, %.0f m/s on top)", n, v0);
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) {
                        r8 vv = v0;
                        for (const Top& t : tops)
                            if (z > t.z + t.dip * x + t.amp * std::sin(x / t.wave + t.phase)) vv = t.v;
                        return vv;
                    }};
        }
        default: {
            const r8 a0 = d.in(250, 400), a1 = d.in(-0.3, 0.3), b0 = d.in(400, 600), b1 = d.in(-0.3, 0.3);
            const r8 v1 = d.in(1600, 2200), v2 = d.in(3000, 4500), v3 = d.in(2200, 4000);
            std::snprintf(buf, sizeof buf, "drawn wedge (%.0f%+.2f x, %.0f%+.2f x; %.0f / %.0f / %.0f m/s)", a0, a1, b0, b1, v1, v2,
                          v3);
            name = buf;
            return {"", lz, lx, [=](r8 z, r8 x) { return z > a0 + a1 * x ? (z > b0 + b1 * x ? v3 : v2) : v1; }};
        }
    }
}

}  // namespace

TEST(EikonalGeneral2d, PointSources) {
    const std::vector<const char*> both = {"square", "band"};
    const Row rows[] = {
        {0, {false, 180.3, 700.7, 0, 0, 0}, both},
        {1, {false, 120.3, 300.7, 0, 0, 0}, both},
        {2, {false, 100.3, 400.7, 0, 0, 0}, both},
        {3, {false, 100.3, 500.7, 0, 0, 0}, both},
        {4, {false, 150.3, 900.7, 0, 0, 0}, both},
        {5, {false, 20.3, 1000.7, 0, 0, 0}, both},
        {8, {false, 100.3, 300.7, 0, 0, 0}, both},
        {9, {false, 100.3, 300.7, 0, 0, 0}, both},
        {10, {false, 50.3, 200.7, 0, 0, 0}, both},
        {11, {false, 100.3, 700.7, 0, 0, 0}, both},
        {11, {false, 400.3, 100.7, 0, 0, 0}, both},
        {12, {false, 100.3, 800.7, 0, 0, 0}, both},
        {12, {false, 700.3, 200.7, 0, 0, 0}, both},
        {13, {false, 100.3, 100.7, 0, 0, 0}, both},
        {14, {false, 20.3, 800.7, 0, 0, 0}, both},
        {14, {false, 600.3, 1500.7, 0, 0, 0}, both},  // deep, under the rough layers
    };
    for (const Row& r : rows) check(r);
}

TEST(EikonalGeneral2d, PlaneWaves) {
    const std::vector<const char*> both = {"rows", "planeband"};
    const Row rows[] = {
        {6, {true, 0, 0, 20, 400, 0}, both},     // before the critical angle (30 degrees)
        {6, {true, 0, 0, 40, 400, 0}, both},     // past it: head waves along the interface
        {6, {true, 0, 0, -40, 1200, 0}, both},
        {0, {true, 0, 0, 10, 300, 0}, both},     // over the dipping plane
        {0, {true, 0, 0, -25, 900, 0}, both},
        {0, {true, 0, 0, 10, 300, 700}, both},   // started in the fast layer, up across the plane
        {5, {true, 0, 0, -15, 1200, 0}, both},
        {5, {true, 0, 0, 30, 200, 0}, both},
        {5, {true, 0, 0, 20, 800, 300}, both},   // start row across the rough interfaces
        {8, {true, 0, 0, 20, 800, 0}, both},
        {8, {true, 0, 0, 10, 800, 500}, both},
        {9, {true, 0, 0, 25, 700, 0}, both},
        {10, {true, 0, 0, 35, 700, 0}, both},
        {11, {true, 0, 0, 0, 800, 0}, both},
        {12, {true, 0, 0, 20, 800, 250}, both},  // start row across the inversion's top
        {12, {true, 0, 0, -40, 800, 0}, both},
        {13, {true, 0, 0, 40, 200, 0}, both},
        {14, {true, 0, 0, -45, 800, 0}, both},
        {14, {true, 0, 0, -20, 800, 300}, both},
    };
    for (const Row& r : rows) check(r);
}

// Plane wave at 10 degrees over a 25-degree plane 1500 m x 3000 m wide, from
// the top row, at h = 20, 10, 5 m: the incidence (35 degrees) is past the
// critical angle, and the fast layer takes a head wave from the model's edge;
// the row steps ran that layer early by most of a cell.  And a point source
// above the plane: the square ran late by 11 cells at h = 5 m, losing the
// head wave along it.
TEST(EikonalGeneral2d, WideDippingPlane) {
    Row wave{7, {true, 0, 0, 10, 1000, 0}, {"rows", "planeband"}};
    wave.h0 = 20;
    check(wave);
    Row point{7, {false, 300.3, 1000.7, 0, 0, 0}, {"square", "band"}};
    point.h0 = 20;
    check(point);
}

// Fast cells that meet only at a corner carry the first arrival through it,
// against closed forms on the sampled model.  Two fast quadrants (4000 m/s,
// top left and bottom right) beside two slow ones (2000 m/s): from a source
// in one, a node of the other is reached through the corner P at the
// straight-ray time s (|S - P| + |P - x|) (through a slow quadrant instead
// is slower for a contrast above sqrt 2).  And a dipping fast layer one node
// wide (5000 m/s in 2000 m/s, along the diagonal): from a source on it, the
// straight ray along it runs through its cells' corners; the 5 x 5 source
// box starts it late by about a cell (mean slownesses), a constant number of
// cells at every step.  Refusing the corners made the quadrant half a cell
// late and the layer 8, 15 and 30 cells late at h = 40, 20 and 10 m.
TEST(EikonalGeneral2d, FastCellsMeetingAtACorner) {
    constexpr r8 kFastQ = 4000, kSlowQ = 2000, kLayer = 5000, kBack = 2000;
    for (const bool layer : {false, true}) {
        std::vector<r8> worst;
        for (const r4 h : {40.0f, 20.0f, 10.0f}) {
            Grid2 g{static_cast<i4>(std::lround(800 / h)) + 1, static_cast<i4>(std::lround(1600 / h)) + 1, h, {}};
            g.s.allocate(g.nz, g.nx);
            // Quadrants: the interfaces halfway between the nodes beside
            // z = 401 and x = 801.  Layer: the nodes ix = iz + off.
            const r8 pz = (std::floor(401.0 / h) + 0.5) * h, px = (std::floor(801.0 / h) + 0.5) * h;
            const i4 off = static_cast<i4>(std::lround(200 / h));
            for (i4 ix = 1; ix <= g.nx; ++ix)
                for (i4 iz = 1; iz <= g.nz; ++iz) {
                    const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
                    const r8 v = layer ? (ix == iz + off ? kLayer : kBack) : ((z < pz) == (x < px) ? kFastQ : kSlowQ);
                    g.s(iz, ix) = static_cast<r4>(1.0 / v);
                }
            const i4 is = static_cast<i4>(std::lround(100 / h)) + 1;
            const Source src = layer ? Source{false, (is - 1) * r8(h), (is + off - 1) * r8(h), 0, 0, 0}
                                     : Source{false, 150.3, 420.7, 0, 0, 0};
            const r8 cell = h / (layer ? kBack : kSlowQ);
            for (const char* name : {"square", "band"}) {
                Array2<r4> t;
                t.allocate(g.nz, g.nx);
                solver(name)(g, t, src);
                r8 err = 0, early = 0;
                for (i4 ix = 1; ix <= g.nx; ++ix)
                    for (i4 iz = 1; iz <= g.nz; ++iz) {
                        const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
                        r8 exact;
                        if (layer) {
                            if (ix != iz + off || iz < is + 3) continue;  // on the layer, past the box
                            exact = std::hypot(z - src.zs, x - src.xs) / kLayer;
                        } else if (z < pz && x < px) {
                            exact = std::hypot(z - src.zs, x - src.xs) / kFastQ;
                        } else if (z > pz && x > px) {
                            exact = (std::hypot(pz - src.zs, px - src.xs) + std::hypot(z - pz, x - px)) / kFastQ;
                        } else {
                            continue;
                        }
                        const r8 d = (t(iz, ix) - exact) / cell;
                        err = std::max(err, std::fabs(d));
                        early = std::max(early, -d);
                    }
                std::printf("%-6s %-9s h=%4.0f  max %6.3f  early %6.3f cells\n", name, layer ? "layer" : "quadrants", h, err,
                            early);
                EXPECT_LE(early, 0.5) << name << " h = " << h;
                EXPECT_LE(err, layer ? 2.0 : 0.25) << name << (layer ? " layer" : " quadrants") << " h = " << h;
                if (std::string(name) == "square") worst.push_back(err);
            }
        }
        // In cells the layer's error stays: in time it falls with h.
        if (std::max({worst[0], worst[1], worst[2]}) > 0.25) {
            EXPECT_GE(4.0 * worst[0] / worst[2], kFall) << (layer ? "layer" : "quadrants");
        }
    }
}

// A rough layered model read from a file (241 x 725 nodes at 5 m, slowness
// in s/m, float32, depth fastest: weak interfaces between gently dipping
// layers, a few of them contrasted, a fast layer at depth), source at
// (20.3, 300.7).  The band ran up to 1.47 cells later than the square over
// tens of thousands of nodes on the model's far side, a lateness grown
// slowly along the path through the weak interfaces.  Both solvers against
// the oracle (steps 1.25 and 2.5 m extrapolated): no node half a cell early,
// none more than half a cell late (both reach 0.26 cell; the sweeps that
// settled the passes before the march reached 0.61 deep on the far right);
// and the band within half a cell of the square at every node.
TEST(EikonalGeneral2d, RoughModelFromFile) {
    const i4 nz = 241, nx = 725;
    const r4 h = 5;
    Grid2 g{nz, nx, h, {}};
    g.s.allocate(nz, nx);
    {
        std::ifstream in(kstr_test::fixture_path(__FILE__, ".", "eik_rough_241x725_h5.bin"), std::ios::binary);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(g.s.data()), static_cast<std::streamsize>(sizeof(r4)) * nz * nx));
    }
    const Array2<r4>& sg = g.s;
    // The nearest node's velocity: the model as the grid samples it.
    const Model m{"rough file", (nz - 1) * r8(h), (nx - 1) * r8(h), [&sg, h](r8 z, r8 x) {
                      const i4 iz = static_cast<i4>(std::lround(z / h)) + 1, ix = static_cast<i4>(std::lround(x / h)) + 1;
                      return 1.0 / r8(sg(std::clamp(iz, 1, 241), std::clamp(ix, 1, 725)));
                  }};
    const Source src{false, 20.3, 300.7, 0, 0, 0};
    const eik_oracle::Grid f = reference(m, src, h, 1.25);
    r8 smax = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) smax = std::max(smax, r8(g.s(iz, ix)));
    const r8 cell = h * smax;
    struct Case { const char* name; r8 max_err; };
    const Case cases[] = {{"square", 0.5}, {"band", 0.5}};
    Array2<r4> ts[2];
    for (int c = 0; c < 2; ++c) {
        ts[c].allocate(nz, nx);
        solver(cases[c].name)(g, ts[c], src);
        const Measure e = measure(g, ts[c], f);
        std::printf("%-6s rough file  max %6.3f at (%6.1f, %6.1f)  early %6.3f at (%6.1f, %6.1f)\n", cases[c].name,
                    e.max_err, e.err_z, e.err_x, e.max_early, e.early_z, e.early_x);
        EXPECT_LE(e.max_early, 0.5) << cases[c].name;
        EXPECT_LE(e.max_err, cases[c].max_err) << cases[c].name << " at (" << e.err_z << ", " << e.err_x << ")";
    }
    r8 worst = 0;
    i4 wz = 0, wx = 0, off = 0;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r8 d = std::fabs(r8(ts[1](iz, ix)) - r8(ts[0](iz, ix))) / cell;
            if (d > 0.5) ++off;
            if (d > worst) { worst = d; wz = iz; wx = ix; }
        }
    std::printf("band - square: largest %6.3f cells at node (%d, %d)\n", worst, wz, wx);
    EXPECT_EQ(off, 0) << "nodes where the band is more than half a cell from the square; largest " << worst
                      << " cells at node (" << wz << ", " << wx << ")";
}

// The tables' bounds on models and sources no table holds: each kind twice,
// from a point source off the grid lines and from a plane wave at the top.
TEST(EikonalGeneral2d, DrawnModels) {
    Draw d{0x2545f4914f6cdd1dull};
    for (int i = 0; i < 12; ++i) {
        std::string name;
        Model m = drawn(d, i % 6, name);
        m.name = name.c_str();
        const bool plane = i >= 6;
        Row row{0, {plane, 0, 0, 0, 0, 0}, plane ? std::vector<const char*>{"rows", "planeband"}
                                                : std::vector<const char*>{"square", "band"}};
        if (plane) {
            row.src.theta = d.in(-45, 45);
            row.src.x0 = d.in(0, m.lx);
        } else {
            row.src.zs = std::floor(d.in(20, 450)) + 0.3;
            row.src.xs = std::floor(d.in(100, m.lx - 100)) + 0.7;
        }
        check(m, row);
    }
}
