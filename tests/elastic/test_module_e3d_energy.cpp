// The 3D free surface as a bound of the discrete energy: the two half steps
// are the negative transpose of each other (a dot-product test of their
// product), and the energy of an undamped grid with hostile near-surface
// models does not grow over thousands of steps.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "elastic_fixture.hpp"
#include "kstr_stencil.hpp"
#include "module_e3d.hpp"

namespace {

using kstr::Array3;
using kstr::i4;
using kstr::i8;
using kstr::r4;
using namespace elastic_test;
namespace e3 = module_e3d;

// Near-surface models that broke the imaged surface, on a window of n cells a
// side behind npml frame cells (surface row npml).
enum class Hostile { water, nu049, slow_cell, random };

const char* name_of(Hostile h) {
    switch (h) {
        case Hostile::water: return "water";
        case Hostile::nu049: return "nu049";
        case Hostile::slow_cell: return "slowcell";
        case Hostile::random: return "random";
    }
    return "";
}

Case3d hostile(Hostile h, i4 order, i4 n, i4 npml, i4 nt, r4 dt) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<r4> uni(0.0f, 1.0f);
    const i4 top = npml + 1;
    auto f = [&](i4 k, i4 j, i4 i, r4& vp, r4& vs, r4& rho) {
        vp = 2000.0f;
        vs = 1155.0f;
        rho = 2000.0f;
        const bool shallow = k >= npml && k <= top + 1;
        if (h == Hostile::water && shallow) {
            vp = 1500.0f;
            vs = 0.0f;
            rho = 1000.0f;
        }
        if (h == Hostile::nu049 && shallow) {
            vp = 1200.0f;
            vs = 241.0f;  // Poisson's ratio 0.49
            rho = 1800.0f;
        }
        if (h == Hostile::slow_cell && k == top && j == npml + n / 2 && i == npml + n / 2) {
            vp = 1200.0f;
            vs = 170.0f;
            rho = 1800.0f;
        }
        if (h == Hostile::random) {
            vp = 1200.0f + 800.0f * uni(gen);
            const r4 a = uni(gen);
            vs = a < 0.15f ? 0.0f : vp * (0.1f + 0.5f * a);
            rho = 1000.0f + 1500.0f * uni(gen);
        }
    };
    auto c = model(n, n, n, npml, 10.0f, nt, dt, order, 25.0f, f);
    c.fd.fd3d.IsFS = true;
    c.fd.model3d.VMIN = 0.0f;  // no damping: the grid keeps every bit of its energy
    return c;
}

// The module's set-up and zero fields for a case, without the driver, on one
// thread (the grids are a few thousand cells).
void set_up(Case3d& c) {
    omp_set_num_threads(1);
    testing::internal::CaptureStdout();
    e3::initial_variables(c.fd, c.shot);
    const std::string out = testing::internal::GetCapturedStdout();
    // VMIN 0 is said: the frame does not damp.
    EXPECT_NE(out.find("VMIN = 0: the absorbing frame does not damp"), std::string::npos) << out;
    for (Array3<r4>* a : {&e3::u, &e3::v, &e3::w, &e3::tau_xx, &e3::tau_yy, &e3::tau_zz, &e3::tau_xy, &e3::tau_xz,
                          &e3::tau_yz, &e3::total})
        a->allocate(e3::nz_pml, e3::ny_pml, e3::nx_pml);
}

void tear_down() {
    for (Array3<r4>* a : {&e3::u, &e3::v, &e3::w, &e3::tau_xx, &e3::tau_yy, &e3::tau_zz, &e3::tau_xy, &e3::tau_xz,
                          &e3::tau_yz, &e3::total, &e3::temp})
        if (a->allocated()) a->release();
}


void zero_all() {
    for (Array3<r4>* a : {&e3::u, &e3::v, &e3::w, &e3::tau_xx, &e3::tau_yy, &e3::tau_zz, &e3::tau_xy, &e3::tau_xz,
                          &e3::tau_yz, &e3::total})
        a->fill(0.0f);
}

struct Vel {
    std::vector<double> u, v, w;
};

// The kinetic inner product of the scheme: each velocity by the density the
// kernels give it (the mean of its two cells), the surface row's u and v by
// half a cell.
double kinetic_dot(const Vel& a, const Vel& b, const module_datatype::model3d& md) {
    const i8 sy = e3::nz_pml, sx = sy * e3::ny_pml;
    const r4* rho = md.den.data();
    double s = 0.0;
    for (i4 i = 1; i < e3::nx_pml; ++i)
        for (i4 j = 1; j < e3::ny_pml; ++j)
            for (i4 k = e3::npml; k < e3::nz_pml; ++k) {
                const i8 q = (k - 1) + (j - 1) * sy + (i - 1) * sx;
                const double half = k == e3::npml ? 0.5 : 1.0;
                s += half * 0.5 * (rho[q] + rho[q + sx]) * a.u[q] * b.u[q];
                s += half * 0.5 * (rho[q] + rho[q + sy]) * a.v[q] * b.v[q];
                s += 0.5 * (rho[q] + rho[q + 1]) * a.w[q] * b.w[q];
            }
    return s;
}

// A random velocity field over the rows from the surface down, 2M + 1 cells
// clear of the grid's other sides, so that the kernels' ranges hold every
// cell the product reaches.
Vel random_velocity(std::mt19937& gen, i4 m) {
    std::normal_distribution<r4> g(0.0f, 1.0f);
    const i8 n = e3::u.size();
    Vel f{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    const i8 sy = e3::nz_pml, sx = sy * e3::ny_pml;
    const i4 clear = 2 * m + 1;
    for (i4 i = clear + 1; i <= e3::nx_pml - clear; ++i)
        for (i4 j = clear + 1; j <= e3::ny_pml - clear; ++j)
            for (i4 k = e3::npml; k <= e3::nz_pml - clear; ++k) {
                const i8 q = (k - 1) + (j - 1) * sy + (i - 1) * sx;
                f.u[q] = g(gen);
                f.v[q] = g(gen);
                f.w[q] = g(gen);
            }
    return f;
}

Vel snapshot() {
    return {std::vector<double>(e3::u.data(), e3::u.data() + e3::u.size()),
            std::vector<double>(e3::v.data(), e3::v.data() + e3::v.size()),
            std::vector<double>(e3::w.data(), e3::w.data() + e3::w.size())};
}

// Velocity of one stress half step and one velocity half step from v.
Vel product(const Vel& f, const module_datatype::model3d& md) {
    zero_all();
    for (i8 q = 0; q < e3::u.size(); ++q) {
        e3::u.data()[q] = static_cast<r4>(f.u[q]);
        e3::v.data()[q] = static_cast<r4>(f.v[q]);
        e3::w.data()[q] = static_cast<r4>(f.w[q]);
    }
    e3::stress_half_step(md);
    for (Array3<r4>* a : {&e3::u, &e3::v, &e3::w}) a->fill(0.0f);
    e3::velocity_half_step(md);
    return snapshot();
}

struct Row {
    Hostile h;
    i4 order;
};
void PrintTo(const Row& r, std::ostream* os) { *os << name_of(r.h) << ", order " << r.order; }
std::string row_name(const testing::TestParamInfo<Row>& i) {
    return std::string(name_of(i.param.h)) + "_order" + std::to_string(i.param.order);
}
std::vector<Row> rows() {
    std::vector<Row> t;
    for (i4 order : {24, 26, 28})
        for (Hostile h : {Hostile::water, Hostile::nu049, Hostile::slow_cell, Hostile::random}) t.push_back({h, order});
    return t;
}

// With the surface the velocity-to-velocity product P of the two half steps
// (stress from velocity, velocity from stress) is self-adjoint and negative
// in the kinetic inner product: <a, P b> = <P a, b> and <a, P a> < 0.  An
// imaged surface, a surface row without its half cell or a stress without the
// plane-stress modulus breaks the symmetry by far more than rounding.
class SurfaceTranspose3d : public testing::TestWithParam<Row> {};
TEST_P(SurfaceTranspose3d, HalfStepsAreNegativeTransposes) {
    const Row r = GetParam();
    auto c = hostile(r.h, r.order, 8, 10, 1, 0.001f);
    set_up(c);
    const auto& md = c.fd.model3d;
    std::mt19937 gen(5);
    const i4 m = kstr::stencil::half_width(r.order);
    const Vel a = random_velocity(gen, m), b = random_velocity(gen, m);
    const Vel pa = product(a, md), pb = product(b, md);
    const double apb = kinetic_dot(a, pb, md), pab = kinetic_dot(pa, b, md);
    const double apa = kinetic_dot(a, pa, md), bpb = kinetic_dot(b, pb, md);
    std::printf("MEASURE %s order %d <a,Pb> %.9e <Pa,b> %.9e rel %.2e <a,Pa> %.3e\n", name_of(r.h), r.order, apb,
                pab, std::fabs(apb - pab) / std::sqrt(std::fabs(apa * bpb)), apa);
    EXPECT_LT(std::fabs(apb - pab), 1e-6 * std::sqrt(std::fabs(apa * bpb)));
    EXPECT_LT(apa, 0.0);
    EXPECT_LT(bpb, 0.0);
    tear_down();
}
INSTANTIATE_TEST_SUITE_P(Models, SurfaceTranspose3d, testing::ValuesIn(rows()), row_name);

// Strain energy of the stresses as the scheme weighs them: by their
// compliance (the surface row's normal stresses by the plane-stress one, the
// shear stresses by the kernels' harmonic means), the surface row by half a
// cell.
double stress_energy(const module_datatype::model3d& md) {
    const i8 sy = e3::nz_pml, sx = sy * e3::ny_pml;
    double e = 0.0;
    for (i4 i = 1; i < e3::nx_pml; ++i)
        for (i4 j = 1; j < e3::ny_pml; ++j)
            for (i4 k = e3::npml; k < e3::nz_pml; ++k) {
                const i8 q = (k - 1) + (j - 1) * sy + (i - 1) * sx;
                const double half = k == e3::npml ? 0.5 : 1.0;
                const double la = md.lambda.data()[q], mu = md.mu.data()[q];
                const double a = e3::tau_xx.data()[q], b = e3::tau_yy.data()[q], cz = e3::tau_zz.data()[q];
                if (k == e3::npml) {
                    // Plane stress: (a, b) = E' [[1, nu'], [nu', 1]] (exx, eyy) with the
                    // moduli p - l^2/p, l - l^2/p (p = lambda + 2 mu, l = lambda).
                    const double p = la + 2.0 * mu, d1 = p - la * la / p, d2 = la - la * la / p;
                    const double det = d1 * d1 - d2 * d2;
                    if (det > 0.0) e += 0.5 * half * (d1 * (a * a + b * b) - 2.0 * d2 * a * b) / det;
                } else {
                    const double pm = (a + b + cz) / 3.0, bulk = la + 2.0 * mu / 3.0;
                    if (bulk > 0.0) e += 0.5 * pm * pm / bulk;
                    if (mu > 0.0)
                        e += 0.25 * ((a - pm) * (a - pm) + (b - pm) * (b - pm) + (cz - pm) * (cz - pm)) / mu;
                }
                const auto shear = [&](double t, double m1, double m2, double m3, double m4) {
                    if (!(m1 > 0.0 && m2 > 0.0 && m3 > 0.0 && m4 > 0.0)) return 0.0;
                    const double h = 0.25 * (1.0 / m1 + 1.0 / m2 + 1.0 / m3 + 1.0 / m4);
                    return 0.5 * t * t * h;
                };
                const r4* g = md.mu.data();
                e += half * shear(e3::tau_xy.data()[q], g[q], g[q + sx], g[q + sy], g[q + sx + sy]);
                e += shear(e3::tau_xz.data()[q], g[q], g[q + sx], g[q + 1], g[q + sx + 1]);
                e += shear(e3::tau_yz.data()[q], g[q], g[q + sy], g[q + 1], g[q + sy + 1]);
            }
    return e;
}

// An undamped grid (VMIN 0) keeps the energy a vertical force gave it.  The
// leapfrog conserves E = <v(n-1/2), v(n+1/2)> / 2 + the strain energy of
// sigma(n) exactly when its half steps are negative transposes: once the
// wavelet has ended E stays constant to rounding over 6000 steps.  A surface
// mode growing 1e-7 per step, or a surface operator that is not the transpose
// of the other half step, shows.
class UndampedEnergy3d : public testing::TestWithParam<Row> {};
TEST_P(UndampedEnergy3d, IsConservedOverThousandsOfSteps) {
    const Row r = GetParam();
    const i4 nt = 6000, n = 6, npml = 6;
    auto c = hostile(r.h, r.order, n, npml, nt, 0.0015f);
    set_up(c);
    const auto& md = c.fd.model3d;
    const auto& wl = c.fd.source.wavelet;
    const i4 ks = npml + 3, js = npml + n / 2, is = npml + n / 2;
    double lo = 1e300, hi = 0.0;
    i4 quiet = 0;
    for (i4 it = 1; it <= nt; ++it) {
        e3::w(ks, js, is) += wl(it);
        if (std::fabs(wl(it)) > 0.0f) quiet = it + 1;
        const bool look = it > quiet && it % 50 == 0;
        Vel before;
        if (look) before = snapshot();
        e3::velocity_half_step(md);
        if (look) {
            const double e = 0.5 * kinetic_dot(before, snapshot(), md) + stress_energy(md);
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
        e3::stress_half_step(md);
    }
    std::printf("MEASURE %s order %d energy %.9e .. %.9e change %.3e\n", name_of(r.h), r.order, lo, hi, hi / lo - 1);
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi / lo - 1.0, 1e-5) << "energy " << lo << " to " << hi;
    tear_down();
}
INSTANTIATE_TEST_SUITE_P(Models, UndampedEnergy3d, testing::ValuesIn(rows()), row_name);

}  // namespace
