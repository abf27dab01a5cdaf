// 2D acoustic time steps: stencil accuracy against polynomials and sines,
// von Neumann stability limits, propagation in a homogeneous medium, the
// ranges and values of every kernel, and bit-exact agreement with a plain
// loop that follows the stated float order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "module_boundary2d.hpp"
#include "module_fd2d.hpp"

namespace {

using kstr::Array1;
using kstr::Array2;
using kstr::i4;
using kstr::r4;
namespace fd = module_fd2d;
namespace bd = module_boundary2d;

// Gives an nz by nx grid with the same value in each cell. The tests use it for constant fields
// and for coefficient grids, and as a zero start where a kernel leaves its rim unwritten, so that
// those cells have a known value.
Array2<r4> filled(int nz, int nx, r4 v) {
    Array2<r4> a;
    a.allocate(nz, nx);
    a.fill(v);
    return a;
}

// Draws one value per cell in storage order from the generator passed by reference. A test's data
// therefore depend on its seed and on the order of its noise calls: adding, removing or reordering
// a call changes the grids drawn after it. Values lie in the half-open range from lo to hi.
Array2<r4> noise(int nz, int nx, std::mt19937& g, r4 lo = -1.0f, r4 hi = 1.0f) {
    std::uniform_real_distribution<r4> d(lo, hi);
    Array2<r4> a;
    a.allocate(nz, nx);
    for (r4& x : a) x = d(g);
    return a;
}

// Compares storage, not numbers: +0 and -0 count as different, and two NaNs with the same bits
// count as equal. Only the total size is checked, so a 4 x 6 grid could match a 6 x 4 one; callers
// pass grids of one shape.
bool same_bits(const Array2<r4>& a, const Array2<r4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(r4) * a.size()) == 0;
}

// Box of cells in which two grids differ: {row lo, row hi, col lo, col hi};
// empty (lo > hi) when they agree.
std::array<int, 4> changed_box(const Array2<r4>& a, const Array2<r4>& b) {
    // The starting values describe an empty box and survive untouched when no cell differs.
    // UpdatesExactlyItsRange spells out the same four numbers as its expected empty result, so the
    // two must change together.
    std::array<int, 4> box{1 << 30, -1, 1 << 30, -1};
    // The extents come from a alone, so b needs at least as many rows and columns. Indices start
    // at 1, which lets the box be compared directly with the kernels' row and column limits.
    for (int ix = 1; ix <= a.size(2); ++ix)
        for (int iz = 1; iz <= a.size(1); ++iz)
            if (std::memcmp(&a(iz, ix), &b(iz, ix), sizeof(r4)) != 0) {
                box[0] = std::min(box[0], iz);
                box[1] = std::max(box[1], iz);
                box[2] = std::min(box[2], ix);
                box[3] = std::max(box[3], ix);
            }
    return box;
}

// Complements changed_box, which gives only the outer limits: if the count also equals the area of
// the box, no cell inside it was skipped.
int count_changed(const Array2<r4>& a, const Array2<r4>& b) {
    int n = 0;
    for (int i = 0; i < a.size(); ++i) n += std::memcmp(a.data() + i, b.data() + i, sizeof(r4)) != 0;
    return n;
}

// Coefficient grids of the damped step as the drivers build them.
struct Damped {
    // The three grids enter the update as p = (temp1 p1 - temp2 p0) + alpha S, where S is the
    // weighted sum of the neighbours. The centre weight of the Laplacian is already folded into
    // temp1, and the damping sits in both temp1 and temp2.
    Array2<r4> temp1, temp2, alpha;
};

// vel covers the whole padded grid, so the interior passed to the damping routine is smaller by
// npml cells on each side. The stencil code matters only through its centre weight in temp1:
// coefficients built for one code do not fit a kernel called with another.
Damped damped_coefficients(const Array2<r4>& vel, int npml, r4 dx, r4 dt, i4 code, bool damping = true) {
    const int nz = vel.size(1), nx = vel.size(2);
    Array2<r4> damp;
    damp.allocate(nz, nx);
    // The start value only has to be the velocity of some cell, here the first interior one. The
    // loop then takes the minimum over all cells, frame included.
    r4 vmin = vel(npml + 1, npml + 1);
    for (r4 v : vel) vmin = std::min(vmin, v);
    if (damping) bd::abc_get_damp2d(nx - 2 * npml, nz - 2 * npml, npml, dx, vmin, damp);
    const r4 c1t2 = fd::lap_c1t2[fd::half_width(code)];
    const r4 dtdx = dt / dx;
    Damped c;
    c.temp1.allocate(nz, nx);
    c.temp2.allocate(nz, nx);
    c.alpha.allocate(nz, nx);
    for (int i = 0; i < vel.size(); ++i) {
        // With v = 2000, dt = 0.001 and dx = 10, dtdx is 1e-4, a is 0.2 and alpha is 0.04. For
        // code 22, whose centre weight is -4, an undamped cell then gets temp1 = 2 - 0.16 = 1.84
        // and temp2 = 1.
        const r4 a = vel.data()[i] * dtdx;
        const r4 alpha = a * a;
        const r4 kappa = damp.data()[i] * dt;
        c.alpha.data()[i] = alpha;
        // The grouping is part of the contract. The undamped kernels form alpha c1t2 + 2
        // themselves, and subtracting a kappa of zero leaves exactly those bits. Grouping 2 -
        // kappa first could round differently and break the bit comparisons.
        c.temp1.data()[i] = (alpha * c1t2 + 2.0f) - kappa;
        c.temp2.data()[i] = 1.0f - kappa;
    }
    return c;
}

// Sponge coefficients as the drivers build them.
struct Sponge {
    // beta scales the complete Laplacian, centre included, unlike the damped form, which splits
    // the centre off into temp1. The damping is kept apart as profiles that are multiplied
    // pairwise into one factor per frame cell.
    Array2<r4> beta;
    Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
};

// Fills beta with the squared Courant number of each cell and leaves the six profiles to spgcoef.
// The one spacing dx is passed for both axes, so the cells are square.
Sponge sponge_coefficients(const Array2<r4>& vel, int npml, r4 dx, r4 dt) {
    const int nz = vel.size(1), nx = vel.size(2);
    Sponge s;
    s.beta.allocate(nz, nx);
    const r4 dtdx = dt / dx;
    for (int i = 0; i < vel.size(); ++i) {
        const r4 a = vel.data()[i] * dtdx;
        s.beta.data()[i] = a * a;
    }
    // Lengths follow the index each profile is read with: spgx, spcz1 and spcz2 by column, spgz,
    // spcx1 and spcx2 by row. The factor in the top strip, for example, is 1 - spgz(iz) spcz1(ix),
    // so the spcz pair needs nx entries although it belongs to the z strips.
    s.spgx.allocate(nx);
    s.spcz1.allocate(nx);
    s.spcz2.allocate(nx);
    s.spgz.allocate(nz);
    s.spcx1.allocate(nz);
    s.spcx2.allocate(nz);
    bd::spgcoef(s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1, s.spcz2, vel, nx, nz, npml, dx, dx, dt);
    return s;
}

// ---------------------------------------------------------------------------
// Stencil accuracy.

// Laplacian (h = 1) by the damped whole kernel: temp1 = c1t2, temp2 = 0,
// alpha = 1 leave p = c1t2 p1 + S.
Array2<r4> kernel_laplacian(const Array2<r4>& u, i4 code) {
    // The one zero grid serves as both the earlier level and temp2, so the p0 term drops out. The
    // kernel writes only cells at least M away from the edges; the rest of p keeps its initial
    // zero, and callers must read inner cells only.
    const int nz = u.size(1), nx = u.size(2);
    Array2<r4> p = filled(nz, nx, 0.0f), zero = filled(nz, nx, 0.0f), one = filled(nz, nx, 1.0f);
    Array2<r4> centre = filled(nz, nx, fd::lap_c1t2[fd::half_width(code)]);
    fd::a2d_abc_kernal_whole(p, zero, u, centre, zero, one, nz, nx, code);
    return p;
}

struct StencilCase {
    // In the tables below, m is the half-width M: the number of neighbours on each side, and the
    // first index into the weight tables. The last digit of the code is 2M, the order in space.
    i4 code;
    int m;
};
// These codes go to the damped and sponge kernels, while those of the second table go to the
// one-axis derivatives and the Lax-Wendroff step. Each family ignores the codes of the other, so
// the tables are not interchangeable.
const StencilCase kSecondOrder[] = {{22, 1}, {24, 2}, {26, 3}, {28, 4}};
const StencilCase kFourthOrder[] = {{42, 1}, {44, 2}, {46, 3}, {48, 4}};

// Truncation error of the stencil on u^(2M+2) (h = 1): 2 sum c_k k^(2M+2).
double truncation_constant(int m) {
    // For M = 1 the single weight is 1 and the sum is 2 x 1 x 1 = 2. That is what the stencil
    // returns at the centre of u^4, where the exact second derivative is 0. The weight c_k is
    // stored at index k - 1.
    double s = 0;
    for (int k = 1; k <= m; ++k) s += 2.0 * fd::lap_coef[m][k - 1] * std::pow(double(k), 2 * m + 2);
    return s;
}

// Error of a second derivative d2(f) of f = (h u)^n, u = cell offset from the
// centre, along one axis: max |numeric - exact| over the cells of `rows`, and
// a bound on float rounding for that field.
struct PolyError {
    // err is the largest absolute error and signed_err the same error with its sign, which the
    // check against the truncation constant needs. rounding is an allowance calculated from the
    // field and the weights, not measured.
    double err, signed_err, rounding;
};

// num holds 2 half + 1 derivatives, with offset i stored at index i + half. The rounding allowance
// takes the largest value any stencil can touch, at offset half + m, times the summed magnitude of
// the weights over both axes, times the float rounding unit of about 6e-8 and a margin of 8,
// divided by h squared.
PolyError poly_error(const std::vector<double>& num, int n, int m, double h, int half) {
    PolyError e{0, 0, 0};
    const double umax = half + m;
    const double fmax = std::pow(h * umax, n);
    double wsum = std::abs(fd::lap_c1t2[m]);
    for (int k = 0; k < m; ++k) wsum += 4.0 * std::abs(fd::lap_coef[m][k]);
    e.rounding = 8.0 * 6e-8 * std::max(fmax, 1.0) * wsum / (h * h);
    for (int i = -half; i <= half; ++i) {
        const double x = h * i;
        // The branch on n keeps pow away from a negative exponent at x = 0, which would give
        // infinity. At n = 2 the factor is pow(0, 0) = 1 in the centre cell, so the exact value is
        // 2 there as it should be.
        const double exact = n >= 2 ? n * (n - 1) * std::pow(x, n - 2) : 0.0;
        const double d = num[i + half] - exact;
        if (std::abs(d) > e.err) {
            e.err = std::abs(d);
            e.signed_err = d;
        }
    }
    return e;
}

TEST(Fd2dStencil, DampedKernelIsExactOnPolynomialsUpToItsOrder) {
    const int half = 1;
    for (const auto& c : kSecondOrder) {
        // The smallest grid on which three neighbouring cells can be computed along the varying
        // axis. For M = 1 that is 5 cells with results in 2 to 4, which are the offsets -1, 0 and
        // 1 read back below.
        const int n1 = 2 * (half + c.m) + 1;
        for (int axis = 0; axis < 2; ++axis) {
            for (int n = 0; n <= 2 * c.m + 2; ++n) {
                SCOPED_TRACE(testing::Message() << "code " << c.code << " axis " << axis << " degree " << n);
                // f varies along one axis only; the other axis has 2M+1 cells.
                const int nz = axis == 0 ? n1 : 2 * c.m + 1, nx = axis == 0 ? 2 * c.m + 1 : n1;
                Array2<r4> u;
                u.allocate(nz, nx);
                for (int ix = 1; ix <= nx; ++ix)
                    for (int iz = 1; iz <= nz; ++iz) {
                        // Counts cells from the middle of the axis along which f varies: with 5
                        // cells the middle is 3 and the offsets run from -2 to 2.
                        const int off = axis == 0 ? iz - (nz + 1) / 2 : ix - (nx + 1) / 2;
                        // The largest value is 5^10 = 9765625, reached for M = 4 at degree 10. It
                        // is below 2^24, so a float holds these integer powers exactly and the
                        // input adds no error of its own.
                        u(iz, ix) = static_cast<r4>(std::pow(double(off), n));
                    }
                const Array2<r4> lap = kernel_laplacian(u, c.code);
                std::vector<double> num;
                // The short axis has 2M + 1 cells, so its only computed index is M + 1. Along it
                // the field is constant and the neighbours cancel that axis's share of the centre
                // weight, which leaves the pure one-axis derivative.
                for (int i = -half; i <= half; ++i)
                    num.push_back(axis == 0 ? lap((nz + 1) / 2 + i, c.m + 1) : lap(c.m + 1, (nx + 1) / 2 + i));
                const PolyError e = poly_error(num, n, c.m, 1.0, half);
                if (n <= 2 * c.m + 1) {
                    EXPECT_LE(e.err, e.rounding);
                } else {
                    // Degree 2M+2: the error is the stencil's truncation constant.
                    EXPECT_GT(std::abs(truncation_constant(c.m)), 5 * e.rounding);
                    // The error is the same in all three cells: shifting the origin of u^(2M+2)
                    // only adds lower powers, on which the stencil is exact. The check before this
                    // one makes sure that the constant stands well above rounding, so a match
                    // means something.
                    EXPECT_NEAR(e.signed_err, truncation_constant(c.m), e.rounding);
                }
            }
        }
    }
}

TEST(Fd2dStencil, OneAxisDerivativesAreExactOnPolynomialsUpToTheirOrder) {
    const int half = 1;
    // A spacing other than 1 exposes a missing or wrong division by h squared. One half is a power
    // of two, so the scaled powers of small integers are still exact in float.
    const double h = 0.5;
    for (const auto& c : kFourthOrder) {
        const int n1 = 2 * (half + c.m) + 1;
        for (int axis = 0; axis < 2; ++axis) {
            for (int n = 0; n <= 2 * c.m + 2; ++n) {
                SCOPED_TRACE(testing::Message() << "code " << c.code << " axis " << axis << " degree " << n);
                // These routines differentiate along one axis and need no neighbours on the other,
                // so three cells across are enough and the middle one, index 2, is read.
                const int nz = axis == 0 ? n1 : 3, nx = axis == 0 ? 3 : n1;
                Array2<r4> u, d = filled(nz, nx, 0.0f);
                u.allocate(nz, nx);
                for (int ix = 1; ix <= nx; ++ix)
                    for (int iz = 1; iz <= nz; ++iz) {
                        const int off = axis == 0 ? iz - (nz + 1) / 2 : ix - (nx + 1) / 2;
                        u(iz, ix) = static_cast<r4>(std::pow(h * off, n));
                    }
                // The other spacing is absurd: each derivative must use its own.
                if (axis == 0)
                    fd::cal_space_2nddz_2d_whole(u, d, static_cast<r4>(h), c.code, nz, nx);
                else
                    fd::cal_space_2nddx_2d_whole(u, d, static_cast<r4>(h), c.code, nz, nx);
                std::vector<double> num;
                for (int i = -half; i <= half; ++i)
                    num.push_back(axis == 0 ? d((nz + 1) / 2 + i, 2) : d(2, (nx + 1) / 2 + i));
                const PolyError e = poly_error(num, n, c.m, h, half);
                if (n <= 2 * c.m + 1) {
                    EXPECT_LE(e.err, e.rounding);
                } else {
                    // The truncation term grows as h^(2M+2) and the second derivative divides by h
                    // squared, which leaves h^(2M). For M = 1 the expected error is 2 x 0.25 =
                    // 0.5.
                    const double k = truncation_constant(c.m) * std::pow(h, 2 * c.m);
                    EXPECT_GT(std::abs(k), 5 * e.rounding);
                    EXPECT_NEAR(e.signed_err, k, e.rounding);
                }
            }
        }
    }
}

// Relative error of the numerical second derivative of sin(theta z) (h = 1),
// fitted over a long column.
double sine_error(i4 code, double theta) {
    // Applied to a sampled sine, the stencil returns the same sine times a negative number close
    // to -theta^2. Projecting the result on the sine, num / den, recovers that number, and the
    // long column averages out float rounding that a single cell would show.
    const int m = fd::half_width(code);
    // With 2M + 1 columns only column M + 1 is computed. The field does not change along x, so
    // that axis contributes nothing and the fit sees the z derivative alone.
    const int nz = 4001, nx = 2 * m + 1;
    Array2<r4> u;
    u.allocate(nz, nx);
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) u(iz, ix) = static_cast<r4>(std::sin(theta * iz + 0.3));
    const Array2<r4> lap = kernel_laplacian(u, code);
    double num = 0, den = 0;
    for (int iz = m + 1; iz <= nz - m; ++iz) {
        const double f = std::sin(theta * iz + 0.3);
        num += lap(iz, m + 1) * f;
        den += f * f;
    }
    // The minus sign undoes the sign of the second derivative, and dividing by theta^2 turns the
    // fitted number into a ratio that is 1 for an exact derivative.
    return std::abs(-num / den / (theta * theta) - 1.0);
}

TEST(Fd2dStencil, ErrorOnASineFallsAtTheOrderOfTheStencil) {
    struct Case {
        i4 code;
        double theta, order;
    };
    // Halving theta has the same effect as halving the cell size. For code 22 the leading relative
    // error is theta^2 / 12, about 0.053 at 0.8 and 0.013 at 0.4, a factor of 4 and so a rate of
    // 2. Code 28 starts from a larger theta because its error drops about 256 times per halving
    // and must stay above float rounding.
    const Case cases[] = {{22, 0.8, 2}, {24, 0.8, 4}, {26, 0.8, 6}, {28, 1.2, 8}};
    for (const auto& c : cases) {
        const double coarse = sine_error(c.code, c.theta), fine = sine_error(c.code, c.theta / 2);
        const double rate = std::log2(coarse / fine);
        EXPECT_NEAR(rate, c.order, 0.5) << "code " << c.code << " errors " << coarse << " " << fine;
    }
}

// ---------------------------------------------------------------------------
// Stability: the largest stable Courant number of a homogeneous run with a
// zero-pressure rim against the von Neumann limit of the stencil.

// Largest eigenvalue of -lap (h = 1) over the 2D grid of wavenumbers:
// 2 axes x 2 sum_k c_k (1 - cos(k pi)).
double symbol_max(int m) {
    // The largest eigenvalue belongs to the wave that changes sign from cell to cell, where 1 -
    // cos(k pi) is 2 for odd k and 0 for even k. For M = 1 this gives s = 2 and a result of 8,
    // hence a leapfrog limit of sqrt(4 / 8) = 0.7071.
    double s = 0;
    for (int k = 1; k <= m; ++k) s += fd::lap_coef[m][k - 1] * (1.0 - std::cos(k * M_PI));
    return 4.0 * s;
}

// Reports whether a run from random noise passes 1e4 within 1500 steps. Noise excites all
// wavelengths, including the shortest, which goes unstable first. Both starting levels are equal,
// so the field begins at rest.
bool grows_damped(i4 code, r4 courant) {
    const int n = 40;
    std::mt19937 g(7);
    Array2<r4> p0 = noise(n, n, g), p1 = p0.clone(), p = filled(n, n, 0.0f);
    // The kernel does not write the outer m cells. Zeroing them in both levels, with p zero from
    // the start, keeps the rim at zero pressure in all three grids however they are rotated.
    const int m = fd::half_width(code);
    for (Array2<r4>* a : {&p0, &p1})
        for (int ix = 1; ix <= n; ++ix)
            for (int iz = 1; iz <= n; ++iz)
                if (iz <= m || iz > n - m || ix <= m || ix > n - m) (*a)(iz, ix) = 0.0f;
    const r4 alpha = courant * courant;
    Array2<r4> a = filled(n, n, alpha), t1 = filled(n, n, (alpha * fd::lap_c1t2[m] + 2.0f) - 0.0f),
               t2 = filled(n, n, 1.0f);
    for (int step = 0; step < 1500; ++step) {
        fd::a2d_abc_kernal_whole(p, p0, p1, t1, t2, a, n, n, code);
        // After the two swaps p0 holds the previous level, p1 the new one, and p the oldest, which
        // the next step overwrites. Exchanging the two lines would hand the kernel the wrong
        // levels.
        std::swap(p0, p1);
        std::swap(p1, p);
        r4 mx = 0;
        for (r4 v : p1) mx = std::max(mx, std::abs(v));
        if (!(mx < 1e4f)) return true;
    }
    return false;
}

// The same experiment for the fourth-order-in-time step. With vel and spacings of 1 the grids
// amount to p = 2 p1 - p0 + r^2 L + (r^4 / 12) Q, where L is the Laplacian of p1 and Q the
// Laplacian of L.
bool grows_lax_wendroff(i4 code, r4 courant) {
    const int n = 40;
    const int m = fd::half_width_lw(code);
    std::mt19937 g(7);
    Array2<r4> p0 = noise(n, n, g), p1 = p0.clone(), p = filled(n, n, 0.0f);
    Array2<r4> t1 = filled(n, n, courant * courant), t2 = filled(n, n, -1.0f), t3 = filled(n, n, 2.0f),
               t4 = filled(n, n, courant * courant * courant * courant / 12.0f), vel = filled(n, n, 1.0f);
    // Unlike the damped kernel, this one writes the whole grid, rim included. Clearing only the
    // pressures would not hold the rim, so the four coefficients are zeroed there as well, which
    // makes each new rim value a sum of zero products.
    for (int ix = 1; ix <= n; ++ix)
        for (int iz = 1; iz <= n; ++iz)
            if (iz <= m || iz > n - m || ix <= m || ix > n - m)
                for (Array2<r4>* a : {&p0, &p1, &t1, &t2, &t3, &t4}) (*a)(iz, ix) = 0.0f;
    for (int step = 0; step < 1500; ++step) {
        fd::a2d_abc_kernal_whole_lax_wendroff(p, p0, p1, t1, t2, t3, t4, vel, 1.0f, 1.0f, n, n, code);
        std::swap(p0, p1);
        std::swap(p1, p);
        r4 mx = 0;
        for (r4 v : p1) mx = std::max(mx, std::abs(v));
        if (!(mx < 1e4f)) return true;
    }
    return false;
}

// Bisection on the Courant number. lo must be stable and hi must grow, and the answer must change
// only once in between; neither end is tested here. After 22 halvings a bracket of 0.3 to 1.2 has
// shrunk to about 2e-7, far below the tolerances of the caller.
template <class Grows>
double critical_courant(Grows grows, double lo, double hi) {
    for (int it = 0; it < 22; ++it) {
        const double mid = 0.5 * (lo + hi);
        (grows(static_cast<r4>(mid)) ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(Fd2dStability, LargestStableCourantNumberIsTheVonNeumannLimit) {
    // Leapfrog: stable while r^2 lambda_max <= 4; with the fourth-order-in-time
    // correction while r^2 lambda_max <= 12.  On a finite grid the limit can
    // only be a little higher (the eigenvalues lie inside the symbol's range).
    struct Case {
        i4 code;
        int m;
        double bound;
        bool lw;
    };
    const Case cases[] = {{22, 1, 4, false}, {24, 2, 4, false}, {26, 3, 4, false}, {28, 4, 4, false},
                          {42, 1, 12, true}, {44, 2, 12, true}, {46, 3, 12, true}, {48, 4, 12, true}};
    for (const auto& c : cases) {
        // For an eigenvalue lambda and x = r^2 lambda, leapfrog multiplies the middle level by 2 -
        // x, which must stay within -2 and 2, so x <= 4. The correction makes it 2 - x + x^2 / 12,
        // which exceeds 2 once x > 12. Code 42 thus has the limit sqrt(12 / 8) = 1.22, inside its
        // bracket of 0.3 to 2.5.
        const double expected = std::sqrt(c.bound / symbol_max(c.m));
        const double found =
            c.lw ? critical_courant([&](r4 r) { return grows_lax_wendroff(c.code, r); }, 0.3, 2.5)
                 : critical_courant([&](r4 r) { return grows_damped(c.code, r); }, 0.3, 1.2);
        EXPECT_GE(found, expected * 0.999) << "code " << c.code;
        EXPECT_LE(found, expected * 1.01) << "code " << c.code;
    }
    // The limits of the 2nd-order-in-time codes, by hand from the table.
    EXPECT_NEAR(std::sqrt(4 / symbol_max(1)), 0.7071, 1e-4);
    // For M = 2 the first weight is 4/3 and the second does not count, since 1 - cos(2 pi) is 0.
    // The symbol is 4 x 8/3 = 10.67, and sqrt(4 / 10.67) gives 0.6124.
    EXPECT_NEAR(std::sqrt(4 / symbol_max(2)), 0.6124, 1e-4);
    EXPECT_NEAR(std::sqrt(4 / symbol_max(3)), 0.5752, 1e-4);
    EXPECT_NEAR(std::sqrt(4 / symbol_max(4)), 0.5546, 1e-4);
}

// ---------------------------------------------------------------------------
// Homogeneous medium: a point source in a padded grid.

enum class Frame { damped, undamped, sponge };

struct Wave {
    std::vector<std::vector<r4>> traces;  // one per receiver column offset
    // Energy here means the sum of squared pressures over the interior, without the frame. The
    // peak is taken over all steps; final_energy is overwritten at each step and ends as the value
    // of the last one.
    double peak_energy = 0, final_energy = 0;
};

// v = 2000, dx = 10, dt = 0.001, a Ricker of peak frequency f0 at the centre of a 201 x 201
// interior with a frame of 40 cells; receivers on the source row.
Wave homogeneous_run(i4 code, Frame frame, int nt, const std::vector<int>& offsets, r4 f0) {
    // The full grid is 201 + 80 = 281 cells wide and the source sits at index 40 + 101 = 141, its
    // exact middle. Receiver offsets are columns from there and stay in the interior up to 100.
    const int npml = 40, ni = 201, n = ni + 2 * npml, src = npml + (ni + 1) / 2;
    const r4 v = 2000.0f, dx = 10.0f, dt = 0.001f;
    const Array2<r4> vel = filled(n, n, v);
    // Only the set that belongs to the chosen frame is filled; the other stays empty, and the same
    // test on frame inside the time loop keeps it from being used.
    Damped dc;
    Sponge sc;
    if (frame == Frame::sponge)
        sc = sponge_coefficients(vel, npml, dx, dt);
    else
        dc = damped_coefficients(vel, npml, dx, dt, code, frame == Frame::damped);
    const r4 c1t2 = fd::lap_c1t2[fd::half_width(code)];
    Array2<r4> a = filled(n, n, 0.0f), b = filled(n, n, 0.0f), c = filled(n, n, 0.0f), u1 = filled(n, n, 0.0f);
    kstr::View<r4, 2> pp = a, pp0 = b, pp1 = c;
    Wave run;
    run.traces.assign(offsets.size(), std::vector<r4>(nt, 0.0f));
    // Delays the wavelet so that it starts almost from zero: at it = 0 the argument is -1.2 pi,
    // and the exponential is below 1e-6. For f0 = 8 the peak comes at 0.15 s, which is step 150.
    const double t0 = 1.2 / f0;
    for (int it = 0; it < nt; ++it) {
        if (frame == Frame::sponge)
            fd::a2d_sponge_kernal_whole(pp, pp0, pp1, u1, c1t2, sc.beta, sc.spgx, sc.spgz, sc.spcx1, sc.spcx2,
                                        sc.spcz1, sc.spcz2, npml, n, n, code);
        else
            fd::a2d_abc_kernal_whole(pp, pp0, pp1, dc.temp1, dc.temp2, dc.alpha, n, n, code);
        const double arg = M_PI * f0 * (it * dt - t0);
        // The source goes into the new level after the kernel has filled it and before the traces
        // and the energy are read. Adding it before the kernel call would lose it, since the
        // kernel overwrites that cell.
        pp(src, src) += static_cast<r4>((1 - 2 * arg * arg) * std::exp(-arg * arg));
        for (std::size_t r = 0; r < offsets.size(); ++r) run.traces[r][it] = pp(src, src + offsets[r]);
        double e = 0;
        for (int ix = npml + 1; ix <= npml + ni; ++ix)
            for (int iz = npml + 1; iz <= npml + ni; ++iz) e += double(pp(iz, ix)) * pp(iz, ix);
        run.peak_energy = std::max(run.peak_energy, e);
        run.final_energy = e;
        // The oldest level becomes the target of the next step. It has to be kept in old before
        // pp0 is reassigned, or the grid would no longer be reachable and two levels would share
        // storage.
        const kstr::View<r4, 2> old = pp0;
        pp0 = pp1;
        pp1 = pp;
        pp = old;
    }
    return run;
}

// Lag (in steps) that best aligns b with a.
int best_lag(const std::vector<r4>& a, const std::vector<r4>& b) {
    // Correlates the two traces at each non-negative lag and keeps the largest sum. It assumes
    // that b is the later signal and at least as long as a. Only the overlap is summed, without
    // normalisation, and on a tie the smaller lag stays.
    int best = 0;
    double top = -1e300;
    for (int lag = 0; lag < static_cast<int>(a.size()); ++lag) {
        double s = 0;
        for (std::size_t i = 0; i + lag < a.size(); ++i) s += double(a[i]) * b[i + lag];
        if (s > top) {
            top = s;
            best = lag;
        }
    }
    return best;
}

TEST(Fd2dHomogeneous, DirectWaveArrivesAtDistanceOverVelocity) {
    // Receivers 400 m and 900 m from the source: the wave needs 250 steps
    // between them.
    for (const auto& c : kSecondOrder) {
        // Distance 500 m at 2000 m/s takes 0.25 s, or 250 steps of 1 ms. The peak reaches the far
        // receiver after 0.15 s of source delay and 0.45 s of travel, around step 600, so 750
        // steps leave room for the rest of the wavelet.
        const Wave run = homogeneous_run(c.code, Frame::damped, 750, {40, 90}, 8.0f);
        EXPECT_NEAR(best_lag(run.traces[0], run.traces[1]), 250, 2) << "code " << c.code;
    }
}

TEST(Fd2dHomogeneous, InteriorEnergyDecaysOnceTheWaveEntersTheFrame) {
    struct Case {
        i4 code;
        Frame frame;
        double max_ratio, min_ratio;
    };
    // After 2 s the direct wave has left the 2 km interior (diagonal 1.4 km
    // from the source).  A frame without damping reflects it back.
    const Case cases[] = {{22, Frame::damped, 1e-3, 0},   {28, Frame::damped, 1e-3, 0},
                          {28, Frame::sponge, 2e-3, 0},   {24, Frame::sponge, 2e-3, 0},
                          {28, Frame::undamped, 1, 0.05}};
    for (const auto& c : cases) {
        // No receivers are needed, only the energies. The undamped case is the control: at least 5
        // percent of the peak must still be there, which shows that the small ratios of the other
        // cases come from the damping and not from the wave simply leaving.
        const Wave run = homogeneous_run(c.code, c.frame, 2000, {}, 10.0f);
        const double ratio = run.final_energy / run.peak_energy;
        EXPECT_LT(ratio, c.max_ratio) << "code " << c.code << " frame " << int(c.frame);
        EXPECT_GE(ratio, c.min_ratio) << "code " << c.code << " frame " << int(c.frame);
    }
}

// ---------------------------------------------------------------------------
// Damped kernels: ranges and values.

TEST(Fd2dDamped, UpdatesExactlyItsRange) {
    struct Case {
        // For the whole kernel nz and nx give the range and the last three numbers are unused
        // zeros. For the working kernel nz and nx only size the grids, and the range runs from
        // npml + 1 to nzp and nxp.
        i4 code;
        bool working;
        int nz, nx, npml, nzp, nxp;
        std::array<int, 4> box;  // rows lo..hi, columns lo..hi; empty if lo > hi
    };
    // An empty range can arise in three ways in this table: too few cells for the stencil (8
    // columns with M = 4 would run from 5 to 4), a window that ends where the frame ends, or a
    // code the kernel does not handle.
    const std::array<int, 4> none{1 << 30, -1, 1 << 30, -1};
    const Case cases[] = {
        {28, false, 20, 8, 0, 0, 0, none},
        {28, false, 20, 9, 0, 0, 0, {5, 16, 5, 5}},
        {22, false, 3, 3, 0, 0, 0, {2, 2, 2, 2}},
        {26, false, 30, 40, 0, 0, 0, {4, 27, 4, 37}},
        {20, false, 30, 40, 0, 0, 0, none},
        {30, false, 30, 40, 0, 0, 0, none},
        {42, false, 30, 40, 0, 0, 0, none},
        {22, true, 90, 100, 10, 60, 80, {11, 60, 11, 80}},
        {28, true, 90, 100, 10, 60, 80, {11, 60, 11, 80}},
        {28, true, 90, 100, 10, 10, 80, none},
        {42, true, 90, 100, 10, 60, 80, none},
    };
    std::mt19937 g(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.working ? " working" : " whole"));
        // Random inputs make it practically impossible for a computed value to repeat the old
        // content of its cell, so a changed cell can stand for a written one.
        const Array2<r4> p0 = noise(c.nz, c.nx, g), p1 = noise(c.nz, c.nx, g), t1 = noise(c.nz, c.nx, g),
                         t2 = noise(c.nz, c.nx, g), al = noise(c.nz, c.nx, g), before = noise(c.nz, c.nx, g);
        Array2<r4> p = before.clone();
        if (c.working)
            fd::a2d_abc_kernal_working(p, p0, p1, t1, t2, al, c.npml, c.nzp, c.nxp, c.code);
        else
            fd::a2d_abc_kernal_whole(p, p0, p1, t1, t2, al, c.nz, c.nx, c.code);
        const auto box = changed_box(before, p);
        EXPECT_EQ(box, c.box);
        // An empty box carries the sentinel limits, and multiplying their differences would
        // overflow an int, so the area is compared only for a real box.
        if (box[0] <= box[1]) {
            EXPECT_EQ(count_changed(before, p), (box[1] - box[0] + 1) * (box[3] - box[2] + 1));
        }
    }
}

TEST(Fd2dDamped, ConstantFieldImpulseAndFrameCell) {
    const int n = 21, c0 = 11;
    for (const auto& c : kSecondOrder) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        const r4 alpha = 0.3f, c1t2 = fd::lap_c1t2[c.m];
        // For code 22 these values give temp1 = 0.3 x (-4) + 2 = 0.8. A constant field of ones
        // then yields 0.8 - 1 + 0.3 x 4 = 1, the value expected in the first check.
        Array2<r4> al = filled(n, n, alpha), t1 = filled(n, n, alpha * c1t2 + 2.0f), t2 = filled(n, n, 1.0f);
        // Constant field: unchanged, since c1t2 = -4 (c1 + ... + cM).
        Array2<r4> one = filled(n, n, 1.0f), p = filled(n, n, 0.0f);
        fd::a2d_abc_kernal_whole(p, one, one, t1, t2, al, n, n, c.code);
        for (int ix = c.m + 1; ix <= n - c.m; ++ix)
            for (int iz = c.m + 1; iz <= n - c.m; ++iz) EXPECT_NEAR(p(iz, ix), 1.0f, 1e-6f);
        // Constant field in a damped cell: the damping multiplies p1 - p0 = 0.
        Array2<r4> t1k = t1.clone(), t2k = t2.clone();
        // Damps one cell with kappa = 0.1. For code 22 the update there is 0.7 - 0.9 + 1.2 = 1:
        // taking kappa from temp1 and temp2 alike leaves a field at rest alone. Changing only one
        // of the two would give 0.9 or 1.1.
        t1k(c0, c0) = (alpha * c1t2 + 2.0f) - 0.1f;
        t2k(c0, c0) = 1.0f - 0.1f;
        fd::a2d_abc_kernal_whole(p, one, one, t1k, t2k, al, n, n, c.code);
        EXPECT_NEAR(p(c0, c0), 1.0f, 1e-6f);
        // Impulse: centre 2 + c1t2 alpha, ck alpha on the axes, 0 elsewhere.
        Array2<r4> imp = filled(n, n, 0.0f), zero = filled(n, n, 0.0f);
        imp(c0, c0) = 1.0f;
        fd::a2d_abc_kernal_whole(p, zero, imp, t1, t2, al, n, n, c.code);
        for (int ix = c.m + 1; ix <= n - c.m; ++ix)
            for (int iz = c.m + 1; iz <= n - c.m; ++iz) {
                // On an arm of the cross one of the two distances is zero, so dz + dx is the
                // distance k from the centre and dz + dx - 1 the index of its weight. For code 22
                // the centre becomes 0.8 and its four neighbours 0.3.
                const int dz = std::abs(iz - c0), dx = std::abs(ix - c0);
                r4 expect = 0.0f;
                if (dz == 0 && dx == 0)
                    expect = 2.0f + c1t2 * alpha;
                else if ((dz == 0 && dx <= c.m) || (dx == 0 && dz <= c.m))
                    expect = fd::lap_coef[c.m][dz + dx - 1] * alpha;
                EXPECT_FLOAT_EQ(p(iz, ix), expect) << iz << "," << ix;
            }
    }
}

// Plain loop of the damped update, in the stated float order.
void reference_damped(Array2<r4>& p, const Array2<r4>& p0, const Array2<r4>& p1, const Array2<r4>& t1,
                      const Array2<r4>& t2, const Array2<r4>& al, int r0, int r1, int c0, int c1, int m) {
    // Row and column limits are inclusive and come from the caller, so the same loop serves the
    // whole and the working range. The limits must leave m cells on each side, as nothing is
    // checked here.
    for (int ix = c0; ix <= c1; ++ix)
        for (int iz = r0; iz <= r1; ++iz) {
            // The four neighbours at distance k are added in the order up, down, left, right, and
            // the distances from the nearest outwards. For k = 1 the sum starts from the product
            // itself instead of adding it to zero, because 0 + (-0) would turn a negative zero
            // positive and change a bit.
            r4 s = 0.0f;
            for (int k = 1; k <= m; ++k) {
                const r4 q = ((p1(iz - k, ix) + p1(iz + k, ix)) + p1(iz, ix - k)) + p1(iz, ix + k);
                if (m == 1)
                    s = q;
                else
                    s = k == 1 ? fd::lap_coef[m][0] * q : s + fd::lap_coef[m][k - 1] * q;
            }
            // The two level terms are combined before the neighbour sum is added. Regrouping them,
            // or fusing a multiply and an add on one side only, rounds differently and would fail
            // the comparison even though the result is as accurate.
            p(iz, ix) = (t1(iz, ix) * p1(iz, ix) - t2(iz, ix) * p0(iz, ix)) + al(iz, ix) * s;
        }
}

TEST(Fd2dDamped, BitsEqualAPlainLoopInTheStatedOrder) {
    std::mt19937 g(11);
    const int nz = 67, nx = 45, npml = 9;
    for (const auto& c : kSecondOrder) {
        const Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), t1 = noise(nz, nx, g, 1, 2),
                         t2 = noise(nz, nx, g, 0.5f, 1), al = noise(nz, nx, g, 0, 0.4f), start = noise(nz, nx, g);
        // Both grids start from the same noise, so the comparison covers the cells outside the
        // range too: a kernel that writes one cell too many fails as surely as one with a wrong
        // value.
        Array2<r4> p = start.clone(), ref = start.clone();
        fd::a2d_abc_kernal_whole(p, p0, p1, t1, t2, al, nz, nx, c.code);
        reference_damped(ref, p0, p1, t1, t2, al, c.m + 1, nz - c.m, c.m + 1, nx - c.m, c.m);
        EXPECT_TRUE(same_bits(p, ref)) << "whole, code " << c.code;
        p = start.clone();
        ref = start.clone();
        // The last row is three short of the frame while the last column meets it: rows 10 to 55
        // and columns 10 to 36 here. Mixing up the two limits would therefore show.
        fd::a2d_abc_kernal_working(p, p0, p1, t1, t2, al, npml, nz - npml - 3, nx - npml, c.code);
        reference_damped(ref, p0, p1, t1, t2, al, npml + 1, nz - npml - 3, npml + 1, nx - npml, c.m);
        EXPECT_TRUE(same_bits(p, ref)) << "working, code " << c.code;
    }
}

// Where the caller declares a box undamped, the kernels form temp1 and temp2
// there themselves: the bits stay those of the full coefficients, and the
// coefficient grids are not read inside the box (poisoned with NaN here).  The
// tall grid spans several row blocks.
TEST(Fd2dDamped, UndampedBoxGivesTheBitsOfTheFullCoefficients) {
    std::mt19937 g(17);
    struct Grid {
        int nz, nx, npml;
    };
    for (const Grid sz : {Grid{67, 45, 9}, Grid{1100, 14, 4}})
        for (const auto& c : kSecondOrder) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " grid " << sz.nz << " x " << sz.nx);
            const int nz = sz.nz, nx = sz.nx, npml = sz.npml, nzp = nz - npml, nxp = nx - npml;
            const r4 c1t2 = fd::lap_c1t2[c.m];
            // The reference uses complete coefficients from a real damping profile. The bits can
            // only agree if kappa is exactly zero throughout the box, which is the condition a
            // caller takes on by declaring it undamped.
            const Damped d = damped_coefficients(noise(nz, nx, g, 1500, 4000), npml, 10.0f, 0.001f, c.code);
            Array2<r4> t1 = d.temp1.clone(), t2 = d.temp2.clone();
            // NaN spreads through any arithmetic, so a single read of temp1 or temp2 inside the
            // box would leave NaN in p and fail the comparison. The frame keeps its true values
            // because the kernel does need them there.
            for (int ix = npml + 1; ix <= nxp; ++ix)
                for (int iz = npml + 1; iz <= nzp; ++iz) t1(iz, ix) = t2(iz, ix) = std::nanf("");
            const Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), start = noise(nz, nx, g);
            Array2<r4> p = start.clone(), ref = start.clone();
            fd::a2d_abc_kernal_whole(ref, p0, p1, d.temp1, d.temp2, d.alpha, nz, nx, c.code);
            fd::a2d_abc_kernal_whole_undamped(p, p0, p1, t1, t2, d.alpha, c1t2, npml + 1, nzp, npml + 1, nxp, nz, nx,
                                              c.code);
            EXPECT_TRUE(same_bits(p, ref)) << "whole";
            p = start.clone();
            ref = start.clone();
            fd::a2d_abc_kernal_working(ref, p0, p1, d.temp1, d.temp2, d.alpha, npml, nzp, nxp, c.code);
            // The working form takes neither temp1 nor temp2, since its whole range is treated as
            // undamped. The same range run with the stored coefficients serves as its reference.
            fd::a2d_abc_kernal_working_undamped(p, p0, p1, d.alpha, c1t2, npml, nzp, nxp, c.code);
            EXPECT_TRUE(same_bits(p, ref)) << "working";
        }
}

// The step from kappa forms temp1 = (c1t2 alpha + 2) - kappa and temp2 =
// 1 - kappa per cell: its bits are those of the stored grids, with random
// damping everywhere (empty box) and with an undamped box where kappa is
// poisoned (not read).  Odd heights, short columns (pairs) and tall ones,
// frames of several widths, a grid large enough to be streamed.
TEST(Fd2dDamped, StepFromKappaGivesTheBitsOfTheStoredCoefficients) {
    std::mt19937 g(41);
    struct Grid {
        int nz, nx, npml;
        i4 code;  // 0: every code
    };
    for (const Grid sz : {Grid{67, 45, 9, 0}, Grid{33, 26, 5, 0}, Grid{41, 31, 12, 0}, Grid{451, 14, 4, 0},
                          Grid{1031, 2035, 40, 28}})
        for (const auto& c : kSecondOrder) {
            // A grid with a nonzero code runs for that code alone, which limits the largest grid
            // to one pass. The skip comes before any noise is drawn, so it does not shift the
            // random sequence.
            if (sz.code != 0 && sz.code != c.code) continue;
            SCOPED_TRACE(testing::Message() << "code " << c.code << " grid " << sz.nz << " x " << sz.nx);
            const int nz = sz.nz, nx = sz.nx, npml = sz.npml, nzp = nz - npml, nxp = nx - npml;
            const r4 c1t2 = fd::lap_c1t2[c.m];
            Array2<r4> kappa = noise(nz, nx, g, 0, 0.3f), t1 = filled(nz, nx, 0.0f), t2 = filled(nz, nx, 0.0f);
            const Array2<r4> al = noise(nz, nx, g, 0, 0.4f), p0 = noise(nz, nx, g), p1 = noise(nz, nx, g),
                             start = noise(nz, nx, g);
            // Rebuilds both stored grids from whatever kappa holds at the time of the call. It is
            // called again after the box is zeroed and before it is poisoned; called later, it
            // would put NaN into the reference as well.
            const auto coefficients = [&] {
                for (int i = 0; i < kappa.size(); ++i) {
                    t1.data()[i] = (c1t2 * al.data()[i] + 2.0f) - kappa.data()[i];
                    t2.data()[i] = 1.0f - kappa.data()[i];
                }
            };
            coefficients();
            Array2<r4> p = start.clone(), ref = start.clone();
            fd::a2d_abc_kernal_whole(ref, p0, p1, t1, t2, al, nz, nx, c.code);
            // The limits 1, 0, 1, 0 describe a box whose ends lie before its starts, that is an
            // empty one, so kappa is read for all the cells computed.
            fd::a2d_abc_kernal_whole_kappa(p, p0, p1, kappa, al, c1t2, 1, 0, 1, 0, nz, nx, c.code);
            EXPECT_TRUE(same_bits(p, ref)) << "damped everywhere";
            for (int ix = npml + 1; ix <= nxp; ++ix)
                for (int iz = npml + 1; iz <= nzp; ++iz) kappa(iz, ix) = 0.0f;
            coefficients();
            // Only the kernel under test sees these NaNs. The reference already holds temp1 and
            // temp2 calculated from a kappa of zero, so equal bits mean that the box was treated
            // as undamped without looking at kappa.
            for (int ix = npml + 1; ix <= nxp; ++ix)
                for (int iz = npml + 1; iz <= nzp; ++iz) kappa(iz, ix) = std::nanf("");
            p = start.clone();
            ref = start.clone();
            fd::a2d_abc_kernal_whole(ref, p0, p1, t1, t2, al, nz, nx, c.code);
            fd::a2d_abc_kernal_whole_kappa(p, p0, p1, kappa, al, c1t2, npml + 1, nzp, npml + 1, nxp, nz, nx, c.code);
            EXPECT_TRUE(same_bits(p, ref)) << "undamped box";
        }
}

// Successive steps sweep the columns in opposite directions, in pairs where
// the vectors allow: with odd and even numbers of frame and undamped columns,
// each of three steps in a row keeps the bits of the plain loop.
TEST(Fd2dDamped, SuccessiveStepsInEitherSweepDirectionKeepTheBits) {
    std::mt19937 g(29);
    struct Grid {
        int nz, nx, npml;
    };
    for (const Grid sz : {Grid{70, 23, 5}, Grid{70, 26, 6}, Grid{45, 31, 8}})
        for (const auto& c : kSecondOrder) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " grid " << sz.nz << " x " << sz.nx);
            const int nz = sz.nz, nx = sz.nx, npml = sz.npml;
            const Damped d = damped_coefficients(noise(nz, nx, g, 1500, 4000), npml, 10.0f, 0.001f, c.code);
            const Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), start = noise(nz, nx, g);
            Array2<r4> ref = start.clone();
            reference_damped(ref, p0, p1, d.temp1, d.temp2, d.alpha, c.m + 1, nz - c.m, c.m + 1, nx - c.m, c.m);
            // Each call gets a fresh p and the same inputs, so one reference serves all three
            // steps. The calls can differ only in what the kernel itself carries over from one to
            // the next, such as its direction of sweep.
            for (int step = 1; step <= 3; ++step) {
                Array2<r4> p = start.clone();
                fd::a2d_abc_kernal_whole_undamped(p, p0, p1, d.temp1, d.temp2, d.alpha, fd::lap_c1t2[c.m], npml + 1,
                                                  nz - npml, npml + 1, nx - npml, nz, nx, c.code);
                EXPECT_TRUE(same_bits(p, ref)) << "step " << step;
            }
        }
}

// Columns of every height and start within a cache line, read through views
// into larger arrays, and a grid large enough to be written with streaming
// stores: the vector body with its scalar head and tail keeps the bits of the
// plain loop, damped and undamped.
TEST(Fd2dDamped, ColumnsOfEveryAlignmentAndTheStreamedGridKeepTheBits) {
    std::mt19937 g(23);
    struct Case {
        int nz, nx, row0;
        i4 code;
    };
    std::vector<Case> cases;
    // A cache line of 64 bytes holds 16 floats, so row offsets from 0 to 15 cover its possible
    // starts; four of them are tried. The heights mix multiples of 16 with others, which varies
    // the length of the tail and, through the column distance, the start of later columns.
    for (int nz : {18, 33, 50, 64, 97})
        for (int row0 : {0, 1, 5, 15})
            for (const auto& c : kSecondOrder) cases.push_back({nz, 13, row0, c.code});
    cases.push_back({1100, 2000, 0, 28});
    cases.push_back({1100, 2000, 3, 22});
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.code << " grid " << k.nz << " x " << k.nx << " from row "
                                        << k.row0 + 1);
        const int nz = k.nz, nx = k.nx, m = fd::half_width(k.code), npml = std::max(m, 4);
        Array2<r4> big = noise(nz + 16, nx, g), out_big = noise(nz + 16, nx, g);
        // The input starts row0 rows down, and the output starts 15 - row0 rows down, so the two
        // are aligned differently: for row0 = 5 they begin at rows 6 and 11. The 16 spare rows of
        // the large arrays make room for both shifts.
        const kstr::View<r4, 2> p1 = kstr::View<r4, 2>(big).section({{{k.row0 + 1, k.row0 + nz}, {1, nx}}});
        const kstr::View<r4, 2> p = kstr::View<r4, 2>(out_big).section({{{16 - k.row0, 15 - k.row0 + nz}, {1, nx}}});
        // The plain loop takes whole arrays, not views, so the windowed input is copied into one
        // of its own with the same indices.
        Array2<r4> u = filled(nz, nx, 0.0f);
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= nz; ++iz) u(iz, ix) = p1(iz, ix);
        const Damped d = damped_coefficients(noise(nz, nx, g, 1500, 4000), npml, 10.0f, 0.001f, k.code);
        const Array2<r4> p0 = noise(nz, nx, g);
        Array2<r4> ref = filled(nz, nx, 0.0f);
        reference_damped(ref, p0, u, d.temp1, d.temp2, d.alpha, m + 1, nz - m, m + 1, nx - m, m);
        // Compares only the computed rows of the computed columns, because p lies in an array of
        // noise and its rim was not set to match the reference. The rows of a column are adjacent
        // in memory, so one memcmp per column is enough.
        const auto same_as_ref = [&] {
            for (int ix = m + 1; ix <= nx - m; ++ix)
                if (std::memcmp(&p(m + 1, ix), &ref(m + 1, ix), sizeof(r4) * (nz - 2 * m)) != 0) return false;
            return true;
        };
        fd::a2d_abc_kernal_whole(p, p0, p1, d.temp1, d.temp2, d.alpha, nz, nx, k.code);
        EXPECT_TRUE(same_as_ref()) << "damped";
        Array2<r4> t1 = d.temp1.clone(), t2 = d.temp2.clone();
        for (int ix = npml + 1; ix <= nx - npml; ++ix)
            for (int iz = npml + 1; iz <= nz - npml; ++iz) t1(iz, ix) = t2(iz, ix) = std::nanf("");
        fd::a2d_abc_kernal_whole_undamped(p, p0, p1, t1, t2, d.alpha, fd::lap_c1t2[m], npml + 1, nz - npml,
                                          npml + 1, nx - npml, nz, nx, k.code);
        EXPECT_TRUE(same_as_ref()) << "undamped interior";
    }
}

TEST(Fd2dDamped, GridsOfOtherLeadingDimensionsAndBadArguments) {
    // A view into a larger array steps with that array's column distance.
    std::mt19937 g(5);
    const int nz = 30, nx = 20;
    // Seven extra rows make the distance between columns 37 while the view has only 30 rows. A
    // kernel that stepped by nz would read the wrong cells and differ from the run on the compact
    // copy p1.
    Array2<r4> big = noise(nz + 7, nx, g);
    const kstr::View<r4, 2> sub = kstr::View<r4, 2>(big).section({{{3, nz + 2}, {1, nx}}});
    Array2<r4> p1(filled(nz, nx, 0.0f));
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) p1(iz, ix) = sub(iz, ix);
    const Array2<r4> p0 = noise(nz, nx, g), t1 = noise(nz, nx, g), t2 = noise(nz, nx, g), al = noise(nz, nx, g);
    Array2<r4> a = filled(nz, nx, 0.0f), b = filled(nz, nx, 0.0f);
    fd::a2d_abc_kernal_whole(a, p0, sub, t1, t2, al, nz, nx, 26);
    fd::a2d_abc_kernal_whole(b, p0, p1, t1, t2, al, nz, nx, 26);
    EXPECT_TRUE(same_bits(a, b));

    // Faults are refused: frame narrower than the stencil, grid too small,
    // grid strided down its columns.
    Array2<r4> p = filled(nz, nx, 0.0f);
    // Frame 3 is narrower than the 4 cells the stencil of code 28 reaches. In the next call the
    // frame fits, but the last row, 28, would need row 32 of a grid with 30.
    EXPECT_THROW(fd::a2d_abc_kernal_working(p, p0, p1, t1, t2, al, 3, 20, 15, 28), kstr::fatal_error);
    EXPECT_THROW(fd::a2d_abc_kernal_working(p, p0, p1, t1, t2, al, 4, nz - 2, 15, 28), kstr::fatal_error);
    EXPECT_THROW(fd::a2d_abc_kernal_whole(p, p0, p1, t1, t2, al, nz + 1, nx, 22), kstr::fatal_error);
    const Array2<r4> short_kappa = filled(nz, nx - 1, 0.0f);
    EXPECT_THROW(fd::a2d_abc_kernal_whole_kappa(p, p0, p1, short_kappa, al, -4.0f, 1, 0, 1, 0, nz, nx, 22),
                 kstr::fatal_error);
    const kstr::View<r4, 2> strided = kstr::View<r4, 2>(big).section({{{1, nz + 7, 1}, {1, nx, 1}}});
    // Taking every second row leaves 18 rows, more than the 10 asked for below, so the refusal
    // there is due to the stride and not to the size. The view before it states a step of 1
    // explicitly and must be accepted.
    const kstr::View<r4, 2> every_other = kstr::View<r4, 2>(big).section({{{1, nz + 6, 2}, {1, nx}}});
    EXPECT_NO_THROW(fd::a2d_abc_kernal_whole(p, p0, strided, t1, t2, al, nz, nx, 22));
    EXPECT_THROW(fd::a2d_abc_kernal_whole(p, p0, every_other, t1, t2, al, 10, nx, 22), kstr::fatal_error);
}

TEST(Fd2dChecks, OrderCodesAndFrameWidths) {
    struct Case {
        i4 fd_order, npml;
        bool order_ok, npml_ok;
    };
    // A frame of M cells holds the strips but leaves the stencil no damped cell.
    const Case cases[] = {{22, 2, true, true},   {22, 1, true, false},  {24, 2, true, false},
                          {24, 3, true, true},   {26, 3, true, false},  {26, 4, true, true},
                          {28, 4, true, false},  {28, 5, true, true},   {28, 40, true, true},  {20, 40, false, true},
                          {30, 40, false, true}, {42, 40, false, true}, {0, 40, false, true},
                          {23, 40, false, true}, {22, 0, true, false},  {22, -3, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "FD_ORDER " << c.fd_order << " NPML " << c.npml);
        if (c.order_ok)
            EXPECT_NO_THROW(fd::check_fd_order(c.fd_order));
        else
            EXPECT_THROW(fd::check_fd_order(c.fd_order), kstr::fatal_error);
        if (c.npml_ok)
            EXPECT_NO_THROW(fd::check_npml(c.npml, c.fd_order));
        else
            EXPECT_THROW(fd::check_npml(c.npml, c.fd_order), kstr::fatal_error);
    }
    // Looks only at the wording, so that the message names the parameter at fault. That these two
    // arguments do throw is established by their entries in the table above; without an exception
    // the block would pass silently.
    try {
        fd::check_fd_order(30);
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("FD_ORDER"), std::string::npos);
    }
    try {
        fd::check_npml(1, 22);
    } catch (const kstr::fatal_error& e) {
        EXPECT_NE(std::string(e.what()).find("NPML"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Sponge kernels.

// The whole sponge step as stated: clear u1, spatial term from p1, attenuate
// p1 then p0 (top, bottom, then per row left and right), combine.
void reference_sponge_whole(Array2<r4>& p, Array2<r4>& p0, Array2<r4>& p1, Array2<r4>& u1, r4 c1t2,
                            const Sponge& s, int npml, int m) {
    const int nz = p.size(1), nx = p.size(2);
    // Cells within m of the edges, and the whole grid when m is 0, get no spatial term. Clearing
    // u1 first keeps what was left from an earlier step out of the final combination, which reads
    // all of it.
    u1.fill(0.0f);
    for (int ix = m + 1; m > 0 && ix <= nx - m; ++ix)
        for (int iz = m + 1; iz <= nz - m; ++iz) {
            // The centre term comes first and the neighbour sums are added to it from the nearest
            // outwards. beta multiplies the finished sum, whereas the damped update carries alpha
            // inside temp1 for the centre.
            r4 acc = c1t2 * p1(iz, ix);
            for (int k = 1; k <= m; ++k) {
                const r4 q = ((p1(iz - k, ix) + p1(iz + k, ix)) + p1(iz, ix - k)) + p1(iz, ix + k);
                acc = acc + (m == 1 ? q : fd::lap_coef[m][k - 1] * q);
            }
            u1(iz, ix) = acc * s.beta(iz, ix);
        }
    // Runs after u1 is complete, since it changes p1 in place and the stencil must see the values
    // before attenuation. A corner cell is multiplied twice, by its row strip and then by its
    // column strip; the order affects the last bits. With no frame the loop ends at once.
    for (Array2<r4>* a : {&p1, &p0}) {
        Array2<r4>& q = *a;
        if (npml <= 0) break;
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= npml; ++iz) q(iz, ix) = (1.0f - s.spgz(iz) * s.spcz1(ix)) * q(iz, ix);
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = nz - npml + 1; iz <= nz; ++iz) q(iz, ix) = (1.0f - s.spgz(iz) * s.spcz2(ix)) * q(iz, ix);
        for (int iz = 1; iz <= nz; ++iz) {
            for (int ix = 1; ix <= npml; ++ix) q(iz, ix) = (1.0f - s.spgx(ix) * s.spcx1(iz)) * q(iz, ix);
            for (int ix = nx - npml + 1; ix <= nx; ++ix) q(iz, ix) = (1.0f - s.spgx(ix) * s.spcx2(iz)) * q(iz, ix);
        }
    }
    // Covers all cells, rim and frame included. p1 and p0 enter with their attenuated values and
    // u1 with a term built from the unattenuated ones.
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) p(iz, ix) = (2.0f * p1(iz, ix) - p0(iz, ix)) + u1(iz, ix);
}

TEST(Fd2dSponge, WholeStepBitsEqualTheStatedSequence) {
    std::mt19937 g(13);
    const int nz = 53, nx = 41;
    struct Case {
        i4 code;
        int npml;
    };
    // Beyond the ordinary frames the table holds one narrower than the stencil (2 with M = 4),
    // none at all, an unsupported code that leaves u1 zero, and a frame of 30 in a 53 x 41 grid.
    // There the opposite strips overlap and some cells are attenuated more than twice.
    const Case cases[] = {{22, 8}, {24, 8}, {26, 8}, {28, 8}, {28, 2}, {28, 0}, {99, 8}, {22, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " npml " << c.npml);
        const Array2<r4> vel = noise(nz, nx, g, 1500, 4000);
        // The profiles are built for at least one frame cell, while the kernel is still given the
        // true width. With a width of 0 they are passed along but must have no effect.
        const Sponge s = sponge_coefficients(vel, std::max(c.npml, 1), 10.0f, 0.001f);
        const r4 c1t2 = fd::lap_c1t2[fd::half_width(c.code)] + (fd::half_width(c.code) ? 0.0f : -4.0f);
        Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), u1 = noise(nz, nx, g), p = noise(nz, nx, g);
        // The step changes p1, p0 and u1 as well as p, so the reference needs its own copy of all
        // four grids. Comparing them all also catches a right p that came with a wrongly
        // attenuated level.
        Array2<r4> q0 = p0.clone(), q1 = p1.clone(), v1 = u1.clone(), q = p.clone();
        fd::a2d_sponge_kernal_whole(p, p0, p1, u1, c1t2, s.beta, s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1, s.spcz2,
                                    c.npml, nz, nx, c.code);
        reference_sponge_whole(q, q0, q1, v1, c1t2, s, c.npml, fd::half_width(c.code));
        EXPECT_TRUE(same_bits(p, q));
        EXPECT_TRUE(same_bits(p0, q0));
        EXPECT_TRUE(same_bits(p1, q1));
        EXPECT_TRUE(same_bits(u1, v1));
    }
}

// The two-pass form of the whole sponge step, its first pass taken in blocks
// of columns, leaves the bits of the one-call step in p, p1 and p0, and the
// same spatial term in u1 wherever the frame pass reads it.
TEST(Fd2dSponge, ColumnPassesAndFrameGiveTheBitsOfTheWholeStep) {
    std::mt19937 g(19);
    const int nz = 53, nx = 41;
    struct Case {
        i4 code;
        int npml;
    };
    const Case cases[] = {{22, 8}, {24, 8}, {26, 8}, {28, 8}, {28, 2}, {28, 0}, {99, 8}, {22, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " npml " << c.npml);
        const Array2<r4> vel = noise(nz, nx, g, 1500, 4000);
        const Sponge s = sponge_coefficients(vel, std::max(c.npml, 1), 10.0f, 0.001f);
        const r4 c1t2 = fd::lap_c1t2[fd::half_width(c.code)] + (fd::half_width(c.code) ? 0.0f : -4.0f);
        Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), u1 = noise(nz, nx, g), p = noise(nz, nx, g);
        Array2<r4> q0 = p0.clone(), q1 = p1.clone(), v1 = u1.clone(), q = p.clone();
        fd::a2d_sponge_kernal_whole(p, p0, p1, u1, c1t2, s.beta, s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1, s.spcz2,
                                    c.npml, nz, nx, c.code);
        // Blocks of 7 columns do not divide 41, so the last one asks for columns 36 to 42 and the
        // routine has to stop at nx. The uneven blocks also put borders inside the frame as well
        // as in the interior.
        for (int c0 = 1; c0 <= nx; c0 += 7)
            fd::a2d_sponge_kernal_whole_columns(q, q0, q1, v1, c1t2, s.beta, c.npml, nz, nx, c0, c0 + 6, c.code);
        // Comes after the last block: the frame pass attenuates the levels, and a stencil in a
        // later block would otherwise read neighbours already changed.
        fd::a2d_sponge_kernal_whole_frame(q, q0, q1, v1, s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1, s.spcz2, c.npml, nz,
                                          nx);
        EXPECT_TRUE(same_bits(p, q));
        EXPECT_TRUE(same_bits(p0, q0));
        EXPECT_TRUE(same_bits(p1, q1));
        // Only frame cells of u1 are compared, so the two forms are free to leave different values
        // in the interior. With a frame of 0 no cell qualifies and the count stays zero.
        const int bl = std::max(c.npml, 0);
        int frame_diff = 0;
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= nz; ++iz) {
                const bool frame = iz <= bl || iz > nz - bl || ix <= bl || ix > nx - bl;
                if (frame) frame_diff += std::memcmp(&u1(iz, ix), &v1(iz, ix), sizeof(r4)) != 0;
            }
        EXPECT_EQ(frame_diff, 0);
    }
}

TEST(Fd2dSponge, ConstantFieldTakesTheAttenuationFactorsAndTheTermPrecedesThem) {
    const int npml = 6, nz = 30, nx = 26;
    const Array2<r4> vel = filled(nz, nx, 2500.0f);
    const Sponge s = sponge_coefficients(vel, npml, 10.0f, 0.002f);
    // Product of the factors that apply to one cell, following the strips it lies in: none in the
    // interior, one along a side, two in a corner.
    auto factor = [&](int iz, int ix) {
        double f = 1.0;
        if (iz <= npml) f *= 1.0f - s.spgz(iz) * s.spcz1(ix);
        if (iz > nz - npml) f *= 1.0f - s.spgz(iz) * s.spcz2(ix);
        if (ix <= npml) f *= 1.0f - s.spgx(ix) * s.spcx1(iz);
        if (ix > nx - npml) f *= 1.0f - s.spgx(ix) * s.spcx2(iz);
        return f;
    };
    for (const auto& c : kSecondOrder) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        const r4 c1t2 = fd::lap_c1t2[c.m];
        Array2<r4> p0 = filled(nz, nx, 1.0f), p1 = filled(nz, nx, 1.0f), u1 = filled(nz, nx, 5.0f),
                   p = filled(nz, nx, 0.0f);
        fd::a2d_sponge_kernal_whole(p, p0, p1, u1, c1t2, s.beta, s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1, s.spcz2,
                                    npml, nz, nx, c.code);
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= nz; ++iz) {
                // u1 starts at 5, so a value near zero shows both that it was overwritten and that
                // the Laplacian of a constant vanishes. With both levels reduced to the factor f,
                // the new one is 2f - f = f.
                EXPECT_NEAR(u1(iz, ix), 0.0f, 1e-6f);
                EXPECT_NEAR(p(iz, ix), factor(iz, ix), 1e-6);
                EXPECT_NEAR(p1(iz, ix), factor(iz, ix), 1e-6);
                EXPECT_NEAR(p0(iz, ix), factor(iz, ix), 1e-6);
            }
        // An impulse in a frame cell: its neighbours see the unattenuated value.
        Array2<r4> imp = filled(nz, nx, 0.0f), zero = filled(nz, nx, 0.0f);
        // Row 5 lies in the top strip of 6, and column 12 lies clear of both side strips, so
        // exactly one attenuation factor applies to the impulse.
        const int iz0 = 5, ix0 = 12;
        imp(iz0, ix0) = 1.0f;
        const r4 a = static_cast<r4>(factor(iz0, ix0));
        fd::a2d_sponge_kernal_whole(p, zero, imp, u1, c1t2, s.beta, s.spgx, s.spgz, s.spcx1, s.spcx2, s.spcz1,
                                    s.spcz2, npml, nz, nx, c.code);
        // The neighbours were zero in both levels, so the new value there is the spatial term
        // alone. An attenuation applied before the stencil would show up as an extra factor a in
        // it.
        EXPECT_FLOAT_EQ(p(iz0 + 1, ix0), fd::lap_coef[c.m][0] * s.beta(iz0 + 1, ix0));
        EXPECT_FLOAT_EQ(p(iz0, ix0 - 1), fd::lap_coef[c.m][0] * s.beta(iz0, ix0 - 1));
        // The impulse cell shows both orders at once: its level term is attenuated, 2a, while its
        // spatial term uses the original value 1. For code 22 beta is 0.25 and the sum is 2a - 1.
        EXPECT_NEAR(p(iz0, ix0), 2 * a + c1t2 * s.beta(iz0, ix0), 1e-6);
    }
}

TEST(Fd2dSponge, WorkingStepWindowAndReversal) {
    std::mt19937 g(17);
    // R and C are the last row and column of the window, so the step should write rows 11 to 60
    // and columns 11 to 80 and leave the rest of the 90 x 100 grid alone.
    const int nz = 90, nx = 100, npml = 10, R = 60, C = 80;
    const Array2<r4> beta = noise(nz, nx, g, 0, 0.3f), p0 = noise(nz, nx, g), p1 = noise(nz, nx, g);
    for (i4 code : {22, 24, 26, 28, 99}) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        const int m = fd::half_width(code);
        const r4 c1t2 = fd::lap_c1t2[m];
        Array2<r4> p = noise(nz, nx, g), u1 = noise(nz, nx, g);
        const Array2<r4> p_before = p.clone(), u_before = u1.clone(), p0_before = p0.clone(), p1_before = p1.clone();
        fd::a2d_sponge_kernal_working(p, p0, p1, u1, c1t2, beta, npml, R, C, code);
        EXPECT_EQ(changed_box(p_before, p), (std::array<int, 4>{npml + 1, R, npml + 1, C}));
        // A supported code leaves its spatial term in u1 over the same window as p. An unsupported
        // one must not touch u1, not even to clear it, which differs from the whole step.
        if (m > 0) {
            EXPECT_EQ(changed_box(u_before, u1), (std::array<int, 4>{npml + 1, R, npml + 1, C}));
        } else {
            EXPECT_TRUE(same_bits(u_before, u1));
        }
        EXPECT_TRUE(same_bits(p0, p0_before));
        EXPECT_TRUE(same_bits(p1, p1_before));
        // Unsupported code: p = (2 p1 - p0) + u1 as it stands.
        if (m == 0) {
            for (int ix = npml + 1; ix <= C; ++ix)
                for (int iz = npml + 1; iz <= R; ++iz)
                    ASSERT_EQ(p(iz, ix), (2.0f * p1(iz, ix) - p0(iz, ix)) + u1(iz, ix));
        }
        // Symmetric in time: the later level as p0 returns the earlier one.
        if (m > 0) {
            // From p = 2 p1 - p0 + u follows 2 p1 - p + u = p0, since u depends on p1 alone. This
            // works because the working step applies no attenuation; the tolerance covers the
            // float rounding of the two steps.
            Array2<r4> back = filled(nz, nx, 0.0f), u2 = filled(nz, nx, 0.0f);
            fd::a2d_sponge_kernal_working(back, p, p1, u2, c1t2, beta, npml, R, C, code);
            for (int ix = npml + 1; ix <= C; ++ix)
                for (int iz = npml + 1; iz <= R; ++iz) ASSERT_NEAR(back(iz, ix), p0(iz, ix), 2e-6f);
        }
    }
    Array2<r4> p = filled(nz, nx, 0.0f), u1 = filled(nz, nx, 0.0f);
    EXPECT_THROW(fd::a2d_sponge_kernal_working(p, p0, p1, u1, -5.0f, beta, 1, R, C, 24), kstr::fatal_error);
}

// ---------------------------------------------------------------------------
// Staggered grid.

TEST(Fd2dStaggered, RangesAndValuesByCode) {
    struct Case {
        i4 code;
        int m;
        r4 ramp_drop;  // decrease of vx under p = ix
    };
    // The last two drops are slightly off 1 because they follow from the weights in use. The
    // difference matters: 0.999995 is 5e-6 from 1, more than the 2e-6 allowed below.
    const Case cases[] = {{22, 1, 1.0f}, {24, 2, 1.0f}, {26, 3, 0.999995f}, {28, 4, 1.000001f}};
    const int nz = 16, nx = 18;
    std::mt19937 g(19);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        const Array2<r4> one = filled(nz, nx, 1.0f), vx0 = noise(nz, nx, g), vz0 = noise(nz, nx, g),
                         p0 = noise(nz, nx, g);
        // Pressure: rows and columns M+1 .. n-M+1.
        Array2<r4> p = p0.clone();
        // The pressure range starts and ends one cell later than the velocity range, M + 1 to n -
        // M + 1 against M to n - M, because the two quantities sit half a cell apart.
        fd::a2d_abc_kernal_sg_p_working(vx0, vz0, p, one, one, nz, nx, c.code);
        EXPECT_EQ(changed_box(p0, p), (std::array<int, 4>{c.m + 1, nz - c.m + 1, c.m + 1, nx - c.m + 1}));
        // Velocity: rows and columns M .. n-M, both components.
        Array2<r4> vx = vx0.clone(), vz = vz0.clone();
        fd::a2d_abc_kernal_sg_vel_working(vx, vz, p0, one, one, nz, nx, c.code);
        EXPECT_EQ(changed_box(vx0, vx), (std::array<int, 4>{c.m, nz - c.m, c.m, nx - c.m}));
        EXPECT_EQ(changed_box(vz0, vz), (std::array<int, 4>{c.m, nz - c.m, c.m, nx - c.m}));
        // A pressure ramp along x lowers vx by the weights' sum and leaves vz.
        Array2<r4> ramp;
        ramp.allocate(nz, nx);
        for (int ix = 1; ix <= nx; ++ix)
            for (int iz = 1; iz <= nz; ++iz) ramp(iz, ix) = static_cast<r4>(ix);
        vx = vx0.clone();
        vz = vz0.clone();
        fd::a2d_abc_kernal_sg_vel_working(vx, vz, ramp, one, one, nz, nx, c.code);
        for (int ix = c.m; ix <= nx - c.m; ++ix)
            for (int iz = c.m; iz <= nz - c.m; ++iz) {
                EXPECT_NEAR(vx0(iz, ix) - vx(iz, ix), c.ramp_drop, 2e-6f);
                EXPECT_EQ(vz(iz, ix), vz0(iz, ix));
            }
        // Constant pressure: v -> temp v.
        const Array2<r4> half = filled(nz, nx, 0.5f), flat = filled(nz, nx, 3.0f);
        // Differences of equal pressures are exactly zero, so the product with temp is all that
        // remains and the check can ask for equality. The cell read is inside the range for all
        // four codes.
        vx = vx0.clone();
        vz = vz0.clone();
        fd::a2d_abc_kernal_sg_vel_working(vx, vz, flat, half, one, nz, nx, c.code);
        EXPECT_EQ(vx(c.m + 2, c.m + 1), 0.5f * vx0(c.m + 2, c.m + 1));
        EXPECT_EQ(vz(c.m + 1, c.m + 2), 0.5f * vz0(c.m + 1, c.m + 2));
    }
    // Codes of the other schemes change nothing.
    const Array2<r4> one = filled(nz, nx, 1.0f), base = noise(nz, nx, g);
    for (i4 code : {20, 42, 48, 0}) {
        Array2<r4> p = base.clone(), vx = base.clone(), vz = base.clone();
        fd::a2d_abc_kernal_sg_p_working(vx, vz, p, one, one, nz, nx, code);
        fd::a2d_abc_kernal_sg_vel_working(vx, vz, p, one, one, nz, nx, code);
        EXPECT_TRUE(same_bits(p, base) && same_bits(vx, base) && same_bits(vz, base)) << code;
    }
}

TEST(Fd2dStaggered, DivergenceAndGradientAreNegativeAdjoints) {
    // <D v, q> = -<v, G q> for v inside the velocity range and q inside both
    // ranges: the half steps pair their offsets consistently.
    const int nz = 37, nx = 29;
    std::mt19937 g(23);
    for (i4 code : {22, 24, 26, 28}) {
        const int m = fd::half_width(code);
        Array2<r4> vx = filled(nz, nx, 0.0f), vz = filled(nz, nx, 0.0f), q = filled(nz, nx, 0.0f);
        std::uniform_real_distribution<r4> d(-1, 1);
        // q is set only where both row and column exceed m, which is the overlap of the velocity
        // and pressure ranges. Nonzero values outside it would have partners that one kernel
        // computes and the other does not, and the two sums would differ at the border.
        for (int ix = m; ix <= nx - m; ++ix)
            for (int iz = m; iz <= nz - m; ++iz) {
                vx(iz, ix) = d(g);
                vz(iz, ix) = d(g);
                if (iz > m && ix > m) q(iz, ix) = d(g);
            }
        // A coefficient of -1 turns the kernels' subtraction into an addition, so starting from
        // zero grids they leave the plain derivatives in div, gx and gz.
        const Array2<r4> one = filled(nz, nx, 1.0f), minus = filled(nz, nx, -1.0f);
        Array2<r4> div = filled(nz, nx, 0.0f), gx = filled(nz, nx, 0.0f), gz = filled(nz, nx, 0.0f);
        fd::a2d_abc_kernal_sg_p_working(vx, vz, div, one, minus, nz, nx, code);
        fd::a2d_abc_kernal_sg_vel_working(gx, gz, q, one, minus, nz, nx, code);
        double lhs = 0, rhs = 0, scale = 0;
        for (int i = 0; i < q.size(); ++i) {
            lhs += double(div.data()[i]) * q.data()[i];
            rhs -= double(vx.data()[i]) * gx.data()[i] + double(vz.data()[i]) * gz.data()[i];
            // The tolerance is scaled by the sum of absolute terms, not by the result, since terms
            // of both signs cancel and lhs may be small while its rounding error is not.
            scale += std::abs(double(div.data()[i]) * q.data()[i]);
        }
        EXPECT_NEAR(lhs, rhs, 1e-5 * scale) << "code " << code;
    }
}

// ---------------------------------------------------------------------------
// Fourth order in time.

TEST(Fd2dLaxWendroff, LevelTermsLaplacianSupportAndBorders) {
    const int nz = 20, nx = 24;
    std::mt19937 g(29);
    const Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), vel = noise(nz, nx, g, 1, 2),
                     zero = filled(nz, nx, 0.0f), t2 = noise(nz, nx, g), t3 = noise(nz, nx, g);
    // Without the Laplacian weights the step is temp2 p0 + temp3 p1; with the
    // other scheme's codes the Laplacians vanish.
    for (i4 code : {42, 48, 22, 28}) {
        Array2<r4> p = noise(nz, nx, g);
        const Array2<r4> t1 = code < 40 ? noise(nz, nx, g) : zero.clone(), t4 = code < 40 ? noise(nz, nx, g) : zero.clone();
        fd::a2d_abc_kernal_whole_lax_wendroff(p, p0, p1, t1, t2, t3, t4, vel, 1.0f, 1.0f, nz, nx, code);
        for (int i = 0; i < p.size(); ++i)
            ASSERT_NEAR(p.data()[i], t2.data()[i] * p0.data()[i] + t3.data()[i] * p1.data()[i], 1e-6f) << code;
    }
    // Impulse, code 42: the Laplacian lives on the cell and its four neighbours.
    Array2<r4> imp = filled(nz, nx, 0.0f), lap = noise(nz, nx, g);
    imp(8, 9) = 1.0f;
    // lap starts as noise and is compared in all cells, so this also checks that the routine
    // writes the entire grid, zeros included, not just the neighbourhood of the impulse.
    fd::cal_space_laplace_2d_whole(imp, lap, 1.0f, 1.0f, 42, nz, nx);
    for (int ix = 1; ix <= nx; ++ix)
        for (int iz = 1; iz <= nz; ++iz) {
            const int d = std::abs(iz - 8) + std::abs(ix - 9);
            EXPECT_EQ(lap(iz, ix), d == 0 ? -4.0f : d == 1 ? 1.0f : 0.0f) << iz << "," << ix;
        }
    // Corner blocks carry neither term, side strips one; unsupported codes
    // give zeros.
    const Array2<r4> u = noise(nz, nx, g, 1, 2);
    fd::cal_space_laplace_2d_whole(u, lap, 1.0f, 1.0f, 48, nz, nx);
    // With M = 4 on 20 x 24 the x term exists in columns 5 to 20 and the z term in rows 5 to 16.
    // The cells (1, 1) and (4, 21) lie outside both ranges, while (10, 2) lies in the rows of the
    // z term only and must equal uzz.
    EXPECT_EQ(lap(1, 1), 0.0f);
    EXPECT_EQ(lap(4, nx - 3), 0.0f);
    Array2<r4> uzz = filled(nz, nx, 0.0f);
    fd::cal_space_2nddz_2d_whole(u, uzz, 1.0f, 48, nz, nx);
    EXPECT_EQ(lap(10, 2), uzz(10, 2));
    // lap still holds the result for code 48, so finding zeros shows that an unsupported code
    // clears the output instead of leaving it alone.
    fd::cal_space_laplace_2d_whole(u, lap, 1.0f, 1.0f, 28, nz, nx);
    for (r4 v : lap) ASSERT_EQ(v, 0.0f);
    // Code 44 on u = ix^2: uxx = 2 on columns 3 .. 6 of 8, others untouched.
    Array2<r4> sq, uxx = filled(4, 8, -7.0f);
    sq.allocate(4, 8);
    for (int ix = 1; ix <= 8; ++ix)
        for (int iz = 1; iz <= 4; ++iz) sq(iz, ix) = static_cast<r4>(ix * ix);
    // The value -7 marks unwritten cells. The one-axis derivative leaves the first and last M
    // columns as they were, in contrast to the Laplacian above, which sets what it cannot compute
    // to zero.
    fd::cal_space_2nddx_2d_whole(sq, uxx, 1.0f, 44, 4, 8);
    for (int ix = 1; ix <= 8; ++ix)
        for (int iz = 1; iz <= 4; ++iz) EXPECT_NEAR(uxx(iz, ix), ix >= 3 && ix <= 6 ? 2.0f : -7.0f, 1e-5f);
}

TEST(Fd2dLaxWendroff, BitsEqualTheStatedSequence) {
    const int nz = 23, nx = 31;
    std::mt19937 g(31);
    for (i4 code : {42, 44, 46, 48, 24}) {
        const int m = fd::half_width_lw(code);
        // Different spacings on the two axes reveal a weight divided by the wrong one, which the
        // unit spacings of the other tests cannot.
        const r4 dx = 7.0f, dz = 3.0f;
        const Array2<r4> p0 = noise(nz, nx, g), p1 = noise(nz, nx, g), vel = noise(nz, nx, g, 1, 2),
                         t1 = noise(nz, nx, g), t2 = noise(nz, nx, g), t3 = noise(nz, nx, g), t4 = noise(nz, nx, g);
        Array2<r4> p = noise(nz, nx, g);
        fd::a2d_abc_kernal_whole_lax_wendroff(p, p0, p1, t1, t2, t3, t4, vel, dx, dz, nz, nx, code);
        // Stated sequence with explicit zeroed work grids.
        auto laplace = [&](const Array2<r4>& u) {
            Array2<r4> X = filled(nz, nx, 0.0f), Z = filled(nz, nx, 0.0f), out = filled(nz, nx, 0.0f);
            if (m > 0) {
                const r4 hx = dx * dx, hz = dz * dz;
                // The x derivative needs neighbours only along x, so it covers all rows but leaves
                // m columns at each side at zero. The z loop further down does the reverse, which
                // is how the side strips come to hold one term and the corners none.
                for (int ix = m + 1; ix <= nx - m; ++ix)
                    for (int iz = 1; iz <= nz; ++iz) {
                        // The weights are divided by the squared spacing before they multiply the
                        // field. Dividing the finished sum instead would be equal in exact
                        // arithmetic but not in bits.
                        r4 s = (fd::lw_centre[m] / hx) * u(iz, ix);
                        for (int k = 1; k <= m; ++k)
                            s = s + (fd::lap_coef[m][k - 1] / hx) * (u(iz, ix + k) + u(iz, ix - k));
                        X(iz, ix) = s;
                    }
                for (int ix = 1; ix <= nx; ++ix)
                    for (int iz = m + 1; iz <= nz - m; ++iz) {
                        r4 s = (fd::lw_centre[m] / hz) * u(iz, ix);
                        for (int k = 1; k <= m; ++k)
                            s = s + (fd::lap_coef[m][k - 1] / hz) * (u(iz + k, ix) + u(iz - k, ix));
                        Z(iz, ix) = s;
                    }
            }
            for (int i = 0; i < out.size(); ++i) out.data()[i] = X.data()[i] + Z.data()[i];
            return out;
        };
        Array2<r4> L = laplace(p1);
        // L is scaled by the squared velocity in place before it is differentiated again, so Q is
        // the Laplacian of v^2 times the Laplacian of p1. Where the velocity varies, scaling after
        // the second Laplacian would give a different operator.
        for (int i = 0; i < L.size(); ++i) L.data()[i] = (vel.data()[i] * vel.data()[i]) * L.data()[i];
        const Array2<r4> Q = laplace(L);
        Array2<r4> ref = filled(nz, nx, 0.0f);
        // t1 multiplies the velocity-scaled L, not the bare Laplacian. The four products are added
        // from left to right, with the correction term last, and this grouping fixes the bits the
        // kernel has to match.
        for (int i = 0; i < ref.size(); ++i)
            ref.data()[i] = ((t1.data()[i] * L.data()[i] + t2.data()[i] * p0.data()[i]) + t3.data()[i] * p1.data()[i]) +
                            t4.data()[i] * Q.data()[i];
        EXPECT_TRUE(same_bits(p, ref)) << "code " << code;
    }
}

}  // namespace
