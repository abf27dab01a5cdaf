// First arrivals in contrasted media, every solver: two layers, a vertical
// interface and a fast block, against closed forms (two half-spaces) or a
// fast-marching oracle on a finer grid (first order in 2D, second order in
// 3D), both on the model as the grid sees it (each node's velocity held to
// halfway to the next).  No node
// may be earlier than the oracle by more than half a cell, and the largest
// error must halve as the grid step halves; the rows that cannot say which
// limit of the method stops them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eik_oracle.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "module_pweikfd3d_dir.hpp"

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using kstr::r8;

namespace {

constexpr r8 kSlow = 2000.0, kFast = 4000.0;

enum class Kind { layers, wall, block };

// A model on the box [0, lz] x [0, ly] x [0, lx] (ly = 0 in 2D): velocity
// kSlow with `fast` below z = zi (layers), beyond x = xi (wall), or inside the
// block [bz1, bz2] x [bx1, bx2] (all y).
struct Model {
    Kind kind;
    r8 lz, ly, lx;
    r8 zi = 0, xi = 0, bz1 = 0, bz2 = 0, bx1 = 0, bx2 = 0;
    r8 fast = kFast;
    // Velocity of the model as a grid of step h sees it: the value at the
    // nearest node, so an interface lies halfway between two nodes.
    r8 v(r8 z, r8 x, r8 h) const {
        z = std::round(z / h) * h;
        x = std::round(x / h) * h;
        switch (kind) {
            case Kind::layers: return z > zi ? fast : kSlow;
            case Kind::wall: return x > xi ? fast : kSlow;
            case Kind::block: return (z >= bz1 && z <= bz2 && x >= bx1 && x <= bx2) ? fast : kSlow;
        }
        return kSlow;
    }
};

// A source: a point (zs, ys, xs), or a plane wave started on depth z0 with
// angles ax, ay (degrees) through (y0, x0).
struct Source {
    bool plane = false;
    r8 zs = 0, ys = 0, xs = 0;
    r8 ax = 0, ay = 0, x0 = 0, y0 = 0, z0 = 0;
};

// Interface position as a grid of step h sees it: halfway between nodes.
r8 on_grid(r8 a, r8 h) { return (std::floor(a / h) + 0.5) * h; }

// Exact time of a point source in two half-spaces, when it applies.
bool closed_form(const Model& m, const Source& src, r8 h, r8 z, r8 y, r8 x, r8& t) {
    if (src.plane || m.kind == Kind::block) return false;
    if (m.kind == Kind::layers) {
        const r8 zi = on_grid(m.zi, h), lat = std::hypot(x - src.xs, y - src.ys);
        t = eik_oracle::two_halfspace_time(kSlow, m.fast, zi - src.zs, std::fabs(zi - z), lat, z <= zi);
    } else {
        const r8 xi = on_grid(m.xi, h), lat = std::hypot(z - src.zs, y - src.ys);
        t = eik_oracle::two_halfspace_time(kSlow, m.fast, xi - src.xs, std::fabs(xi - x), lat, x <= xi);
    }
    return true;
}

// Whether the segment from (z0, x0) to (z1, x1) stays clear of the block
// [za, zb] x [xa, xb] (Liang-Barsky clipping).
bool clear_of(r8 z0, r8 x0, r8 z1, r8 x1, r8 za, r8 zb, r8 xa, r8 xb) {
    r8 lo = 0.0, hi = 1.0;
    const r8 p[4] = {-(z1 - z0), z1 - z0, -(x1 - x0), x1 - x0};
    const r8 q[4] = {z0 - za, zb - z0, x0 - xa, xb - x0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return true;
            continue;
        }
        const r8 r = q[k] / p[k];
        if (p[k] < 0.0) lo = std::max(lo, r);
        else hi = std::min(hi, r);
        if (lo > hi) return true;
    }
    return false;
}

// Fast-marching oracle on step hf: a point source seeds the straight-ray
// times of the nodes within 8 fine steps (in the source's constant medium),
// and in the block model every node whose straight ray misses the block (as
// the grid sees it) starts from that ray's time as an upper bound; a plane
// wave seeds the times of its start layer.  In 3D the march is of second
// order: at first order on h/3 the block's far corner came out half a cell
// of h late (9.3 ms at h = 40 m, 5.3 ms at 20 m, against second order on h/6),
// more than the solvers' own error there.
eik_oracle::Grid oracle(const Model& m, const Source& src, r8 h, r8 hf, bool three_d) {
    eik_oracle::Grid g;
    g.h = hf;
    g.nz = static_cast<i4>(std::lround(m.lz / hf)) + 1;
    g.nx = static_cast<i4>(std::lround(m.lx / hf)) + 1;
    g.ny = three_d ? static_cast<i4>(std::lround(m.ly / hf)) + 1 : 1;
    g.resize();
    g.frozen.assign(g.t.size(), 1);
    // The block as a grid of step h sees it: each node's velocity holds to
    // halfway to the next node.
    const r8 za = (std::ceil(m.bz1 / h) - 0.5) * h, zb = (std::floor(m.bz2 / h) + 0.5) * h;
    const r8 xa = (std::ceil(m.bx1 / h) - 0.5) * h, xb = (std::floor(m.bx2 / h) + 0.5) * h;
    const r8 px = std::sin(src.ax / 180.0 * M_PI), py = std::sin(src.ay / 180.0 * M_PI);
    const i4 k0 = static_cast<i4>(std::lround(src.z0 / hf)) + 1;
    for (i4 ix = 1; ix <= g.nx; ++ix)
        for (i4 iy = 1; iy <= g.ny; ++iy)
            for (i4 iz = 1; iz <= g.nz; ++iz) {
                const r8 z = (iz - 1) * hf, y = (iy - 1) * hf, x = (ix - 1) * hf;
                const i8 k = g.at(iz, iy, ix);
                g.s[k] = 1.0 / m.v(z, x, h);
                if (src.plane) {
                    if (iz == k0) g.t[k] = ((x - src.x0) * px + (y - src.y0) * py) * g.s[k];
                } else {
                    const r8 r = std::sqrt((z - src.zs) * (z - src.zs) + (y - src.ys) * (y - src.ys) +
                                           (x - src.xs) * (x - src.xs));
                    if (r <= 8 * hf) {
                        g.t[k] = r * g.s[k];
                    } else if (m.kind == Kind::block && clear_of(src.zs, src.xs, z, x, za, zb, xa, xb)) {
                        g.t[k] = r / kSlow;
                        g.frozen[k] = 0;
                    }
                }
            }
    if (three_d) eik_oracle::fast_march2(g);
    else eik_oracle::fast_march(g);
    return g;
}

// Reference times on the coarse grid of step h: closed form, or the oracle at
// the coinciding fine node.
struct Truth {
    const Model* m;
    const Source* src;
    r8 h;
    std::shared_ptr<eik_oracle::Grid> fine;
    Truth(const Model& model, const Source& source, r8 step, i4 refine, bool three_d) : m(&model), src(&source), h(step) {
        r8 t;
        if (!closed_form(model, source, h, 0, 0, 0, t))
            fine = std::make_shared<eik_oracle::Grid>(oracle(model, source, h, h / refine, three_d));
    }
    r8 operator()(r8 z, r8 y, r8 x) const {
        r8 t;
        if (closed_form(*m, *src, h, z, y, x, t)) return t;
        const auto& g = *fine;
        const i4 iz = static_cast<i4>(std::lround(z / g.h)) + 1, ix = static_cast<i4>(std::lround(x / g.h)) + 1;
        const i4 iy = g.ny == 1 ? 1 : static_cast<i4>(std::lround(y / g.h)) + 1;
        return g.t[g.at(iz, iy, ix)];
    }
};

struct Measure {
    r8 max_err = 0;    // largest |t - truth| (s)
    r8 err_z = 0, err_y = 0, err_x = 0;
    r8 max_early = 0;  // largest truth - t in cells (h s of the node)
    r8 where_z = 0, where_y = 0, where_x = 0;
};

using Solve2 = std::function<void(const Array2<r4>&, Array2<r4>&, const Source&, i4, i4, r4)>;
using Solve3 = std::function<void(const Array3<r4>&, Array3<r4>&, const Source&, i4, i4, i4, r4)>;

Measure run_2d(const Model& m, const Source& src, const Truth& truth, const Solve2& solve, r4 h) {
    const i4 nz = static_cast<i4>(std::lround(m.lz / h)) + 1, nx = static_cast<i4>(std::lround(m.lx / h)) + 1;
    Array2<r4> s, t;
    s.allocate(nz, nx);
    t.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = static_cast<r4>(1.0 / m.v((iz - 1) * r8(h), (ix - 1) * r8(h), h));
    solve(s, t, src, nz, nx, h);
    Measure e;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) {
            const r8 z = (iz - 1) * r8(h), x = (ix - 1) * r8(h);
            const r8 ref = truth(z, 0, x);
            const r8 d = t(iz, ix) - ref;
            if (std::fabs(d) > e.max_err) { e.max_err = std::fabs(d); e.err_z = z; e.err_x = x; }
            const r8 early = -d / (h * s(iz, ix));
            if (early > e.max_early) { e.max_early = early; e.where_z = z; e.where_x = x; }
        }
    return e;
}

Measure run_3d(const Model& m, const Source& src, const Truth& truth, const Solve3& solve, r4 h) {
    const i4 nz = static_cast<i4>(std::lround(m.lz / h)) + 1, ny = static_cast<i4>(std::lround(m.ly / h)) + 1,
             nx = static_cast<i4>(std::lround(m.lx / h)) + 1;
    Array3<r4> s, t;
    s.allocate(nz, ny, nx);
    t.allocate(nz, ny, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) s(iz, iy, ix) = static_cast<r4>(1.0 / m.v((iz - 1) * r8(h), (ix - 1) * r8(h), h));
    solve(s, t, src, nz, ny, nx, h);
    Measure e;
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iy = 1; iy <= ny; ++iy)
            for (i4 iz = 1; iz <= nz; ++iz) {
                const r8 z = (iz - 1) * r8(h), y = (iy - 1) * r8(h), x = (ix - 1) * r8(h);
                const r8 d = t(iz, iy, ix) - truth(z, y, x);
                if (std::fabs(d) > e.max_err) { e.max_err = std::fabs(d); e.err_z = z; e.err_y = y; e.err_x = x; }
                const r8 early = -d / (h * s(iz, iy, ix));
                if (early > e.max_early) { e.max_early = early; e.where_z = z; e.where_y = y; e.where_x = x; }
            }
    return e;
}

const Solve2 kSquare = [](const Array2<r4>& s, Array2<r4>& t, const Source& c, i4 nz, i4 nx, r4 h) {
    module_eikfd2d_dir::eikfd2d_dir(s, t, r4(c.zs), r4(c.xs), nz, nx, h);
};
const Solve2 kBand2 = [](const Array2<r4>& s, Array2<r4>& t, const Source& c, i4 nz, i4 nx, r4 h) {
    module_eikfd2d_fir::eikfd2d_fir(s, t, r4(c.zs), r4(c.xs), nz, nx, h, h);
};
const Solve2 kRows = [](const Array2<r4>& s, Array2<r4>& t, const Source& c, i4 nz, i4 nx, r4 h) {
    module_pweikfd2d_dir::pweikfd2d_dir(s, t, r4(c.ax), r4(c.x0), r4(c.z0), nz, nx, h);
};
const Solve2 kPlaneBand2 = [](const Array2<r4>& s, Array2<r4>& t, const Source& c, i4 nz, i4 nx, r4 h) {
    module_pweikfd2d_fir::pweikfd2d_fir(s, t, r4(c.ax), r4(c.x0), r4(c.z0), nz, nx, h, h);
};
const Solve3 kCube = [](const Array3<r4>& s, Array3<r4>& t, const Source& c, i4 nz, i4 ny, i4 nx, r4 h) {
    module_eikfd3d_dir::eikfd3d_dir(s, t, r4(c.zs), r4(c.ys), r4(c.xs), nz, ny, nx, h);
};
const Solve3 kBand3 = [](const Array3<r4>& s, Array3<r4>& t, const Source& c, i4 nz, i4 ny, i4 nx, r4 h) {
    module_eikfd3d_fir::eikfd3d_fir(s, t, r4(c.zs), r4(c.ys), r4(c.xs), nz, ny, nx, h, r4(kFast), 0.0f);
};
const Solve3 kLayers3 = [](const Array3<r4>& s, Array3<r4>& t, const Source& c, i4 nz, i4 ny, i4 nx, r4 h) {
    module_pweikfd3d_dir::pweikfd3d_dir(s, t, r4(c.ax), r4(c.x0), r4(c.ay), r4(c.y0), r4(c.z0), nz, ny, nx, h);
};

// One row of the table: a model, a point source or a plane wave, a solver and
// what it must meet.  `halves`: the largest error falls by at least 1.6x per
// halving of h (or stays within a quarter cell), and 2.5x from h to h/4.  Rows that do not halve carry the method limit that stops
// them and a bound on the error at the finest step instead.
struct Row {
    int model;          // index into the model list of the dimension
    bool plane;
    const char* solver;
    r8 early_cells;     // no node earlier than the oracle by more than this
    bool halves;
    r8 finest_ms;       // when not halving: the largest error at the finest h
};

struct Dim {
    std::vector<Model> models;
    Source point, plane, plane_wall;
    std::vector<r4> steps;
    i4 refine;
};

std::vector<r8> check_row(const Dim& dim, const Row& row, bool three_d) {
    const Model& m = dim.models[row.model];
    const Source& src = !row.plane ? dim.point : m.kind == Kind::wall ? dim.plane_wall : dim.plane;
    const std::string solver = row.solver;
    std::vector<r8> errs;
    for (r4 h : dim.steps) {
        const Truth truth(m, src, h, dim.refine, three_d);
        Measure e;
        if (three_d) {
            const Solve3& f = solver == "cube" ? kCube : solver == "band" ? kBand3 : kLayers3;
            e = run_3d(m, src, truth, f, h);
        } else {
            const Solve2& f = solver == "square" ? kSquare : solver == "band" ? kBand2 : solver == "rows" ? kRows
                                                                                                          : kPlaneBand2;
            e = run_2d(m, src, truth, f, h);
        }
        const std::string label = solver + " in model " + std::to_string(row.model) + " h = " + std::to_string(h);
        EXPECT_LE(e.max_early, row.early_cells) << label << ": earliest at (" << e.where_z << ", " << e.where_y
                                                << ", " << e.where_x << ")";
        errs.push_back(e.max_err);
    }
    if (row.halves) {
        // Per halving, unless both errors lie within a quarter cell (the
        // interface's sampling moves the answer by that much from one step to
        // the next); over all the steps, 2.5x.
        auto cell = [&](std::size_t k) { return dim.steps[k] / kSlow; };
        for (std::size_t k = 1; k < errs.size(); ++k) {
            if (errs[k - 1] > 0.25 * cell(k - 1) || errs[k] > 0.25 * cell(k)) {
                EXPECT_GE(errs[k - 1] / errs[k], 1.6) << solver << " in model " << row.model << " step " << k;
            }
        }
        if (errs.size() >= 3) {
            EXPECT_GE(errs.front() / errs.back(), 2.5) << solver << " in model " << row.model;
        }
    } else {
        EXPECT_LE(errs.back() * 1e3, row.finest_ms) << solver << " in model " << row.model;
    }
    return errs;
}

}  // namespace

// 2D: two layers (2000 over 4000 m/s), a vertical interface and a fast block
// (2000 m/s around 4000), source at (137.3, 1211.7) or a 20 degree plane wave
// from the top row; h = 50, 25, 12.5 m; oracle on h/5.
TEST(EikonalContrast, FirstArrivals2d) {
    Dim d;
    d.models = {{Kind::layers, 2000, 0, 3000, 503.125},
                {Kind::wall, 2000, 0, 3000, 0, 1803.125},
                {Kind::block, 2000, 0, 3000, 0, 0, 703.125, 1103.125, 1003.125, 2203.125}};
    d.point.zs = 137.3;
    d.point.xs = 1211.7;
    d.plane.plane = true;
    d.plane.ax = 20;
    d.plane.x0 = 1803.125;
    d.plane_wall = d.plane;
    d.steps = {50.0f, 25.0f, 12.5f};
    d.refine = 5;
    const Row rows[] = {
        {0, false, "square", 0.5, true, 0},    {1, false, "square", 0.5, true, 0},
        {2, false, "square", 0.5, true, 0},    {0, false, "band", 0.5, true, 0},
        {1, false, "band", 0.5, true, 0},      {2, false, "band", 0.5, true, 0},
        {0, true, "rows", 0.5, true, 0},       {1, true, "rows", 0.5, true, 0},
        {2, true, "rows", 0.5, true, 0},       {0, true, "planeband", 0.5, true, 0},
        {1, true, "planeband", 0.5, true, 0},  {2, true, "planeband", 0.5, true, 0},
    };
    for (const Row& r : rows) check_row(d, r, false);
}

// 3D: the same models on an 800 m cube, source at (97.3, 391.7, 408.2) or a
// plane wave at (20, 10) degrees from the top layer (20, 0 across the
// vertical interface, whose start layer would otherwise jump there);
// h = 40, 20 m; oracle on h/3.
TEST(EikonalContrast, FirstArrivals3d) {
    Dim d;
    d.models = {{Kind::layers, 800, 800, 800, 310},
                {Kind::wall, 800, 800, 800, 0, 603.125},
                {Kind::block, 800, 800, 800, 0, 0, 303.125, 503.125, 253.125, 553.125}};
    d.point.zs = 97.3;
    d.point.ys = 391.7;
    d.point.xs = 408.2;
    d.plane.plane = true;
    d.plane.ax = 20;
    d.plane.ay = 10;
    d.plane.x0 = 603.125;
    d.plane.y0 = 400;
    d.plane_wall = d.plane;
    d.plane_wall.ay = 0;
    d.steps = {40.0f, 20.0f};
    d.refine = 3;
    const Row rows[] = {
        {0, false, "cube", 0.5, true, 0},     {1, false, "cube", 0.5, true, 0},
        {2, false, "cube", 0.5, true, 0},     {0, false, "band", 0.5, true, 0},
        {1, false, "band", 0.5, true, 0},     {2, false, "band", 0.5, true, 0},
        {0, true, "layers", 0.5, true, 0},    {1, true, "layers", 0.5, true, 0},
        {2, true, "layers", 0.5, true, 0},
    };
    for (const Row& r : rows) check_row(d, r, true);
}

// 2D: a weak block (2500 m/s in 2000 m/s, 1.25x); h = 25, 12.5, 6.25 m.
// Below the block the wave through it overtakes the direct wave along a kink
// running down and left from the block's lower-left corner; a cell root
// mixing the two fronts there was earlier than either, by about 3 ms at
// every h (1.0 cell at (1993.75, 100) for h = 6.25).
TEST(EikonalContrast, WeakBlock2d) {
    Dim d;
    d.models = {{Kind::block, 2000, 0, 3000, 0, 0, 703.125, 1103.125, 1003.125, 2203.125, 2500}};
    d.point.zs = 137.3;
    d.point.xs = 1211.7;
    d.steps = {25.0f, 12.5f, 6.25f};
    d.refine = 5;
    const Row rows[] = {{0, false, "square", 0.5, true, 0}, {0, false, "band", 0.5, true, 0}};
    for (const Row& r : rows) check_row(d, r, false);
}
