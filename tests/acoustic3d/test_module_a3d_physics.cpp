// Physics of the 3D acoustic modelling against closed forms: the direct
// arrival of the 3D Green's function, the free-surface ghost, and the
// stability of the fourth-order-in-time scheme.
#include <algorithm>
#include <cmath>

#include "a3d_fixture.hpp"

namespace a3d_test {
namespace {

constexpr r8 pi = 3.14159265358979323846;

struct Peak {
    i4 row;
    r4 value;
};
Peak peak(const kstr::Array2<r4>& d, i4 tr) {
    Peak pk{1, d(1, tr)};
    for (i4 i = 1; i <= d.size(1); ++i)
        if (std::fabs(d(i, tr)) > std::fabs(pk.value)) pk = {i, d(i, tr)};
    return pk;
}

// p = w(t - r/v) dx^3 / (4 pi r) for the injection w (v dt)^2 at one cell;
// the Ricker peak is 1.
TEST(A3dPhysics, DirectArrivalMatchesGreensFunction) {
    Survey u;
    u.nz = u.ny = u.nx = 40;
    u.nt = 140;
    u.src = {at(19), at(19), at(19)};
    struct Rec {
        i4 dx, dy;
    };
    const std::vector<Rec> offs = {{5, 0}, {10, 0}, {15, 0}, {4, 4}, {7, 7}, {11, 11}};
    for (const auto& o : offs) u.rec.push_back({at(19 + o.dx), at(19 + o.dy), at(19)});
    auto g = make_gather(u);
    a3d::modeling(g->f, g->s, "");
    const r8 dx = u.dx;
    const Peak ref = peak(g->s.data, 1);
    const r8 rref = 5.0;
    for (std::size_t k = 0; k < offs.size(); ++k) {
        const r8 r = std::hypot(static_cast<r8>(offs[k].dx), static_cast<r8>(offs[k].dy));
        const Peak pk = peak(g->s.data, static_cast<i4>(k) + 1);
        const r8 expect = dx * dx * dx / (4.0 * pi * r * dx);
        EXPECT_NEAR(pk.value, expect, 0.05 * expect) << "receiver " << k + 1 << " at r=" << r << " cells";
        const r8 shift = (r - rref) * dx / u.v / u.dt;
        EXPECT_NEAR(pk.row - ref.row, shift, 2.0) << "receiver " << k + 1;
    }
    // Axis and diagonal at nearly the same distance (10 and 9.9 cells) agree.
    EXPECT_NEAR(peak(g->s.data, 2).value * 10.0, peak(g->s.data, 5).value * std::hypot(7.0, 7.0),
                0.02 * std::fabs(peak(g->s.data, 2).value * 10.0));
}

// The free surface adds the field of a mirror source of opposite sign.
TEST(A3dPhysics, FreeSurfaceGhostHasOppositePolarityAtMirrorTime) {
    Survey u;
    u.nz = 28;
    u.ny = u.nx = 20;
    u.nt = 160;
    u.src = {at(10), at(10), at(5)};
    u.rec = {{at(10), at(10), at(13)}};
    auto free = make_gather([&] { Survey w = u; w.isfs = true; return w; }());
    auto open = make_gather(u);
    a3d::modeling(free->f, free->s, "");
    a3d::modeling(open->f, open->s, "");
    kstr::Array2<r4> diff;
    diff.allocate(u.nt, 1);
    for (i4 i = 1; i <= u.nt; ++i) diff(i, 1) = free->s.data(i, 1) - open->s.data(i, 1);
    const Peak direct = peak(open->s.data, 1);
    const Peak ghost = peak(diff, 1);
    // Source 5 cells below the surface plane, receiver 13: direct path 8
    // cells, mirror path 18 cells.
    EXPECT_GT(direct.value, 0.0f);
    EXPECT_LT(ghost.value, 0.0f);
    EXPECT_NEAR(ghost.row - direct.row, 10.0 * u.dx / u.v / u.dt, 2.0);
    EXPECT_NEAR(ghost.value / direct.value, -8.0 / 18.0, 0.1 * 8.0 / 18.0);
}

// Fourth order in time at v dt/dx = 0.45 with order code 42 (a^2 = 2.43 on
// the Laplacian's largest eigenvalue): the dt^4 correction must widen the
// stability range of the second-order step (to a^2 <= 12); with the opposite
// sign the range shrinks to a^2 <= 3.17 and the damped frame blows up here.
TEST(A3dPhysics, FourthOrderInTimeStableAtCourant045) {
    Survey u;
    u.nz = u.ny = u.nx = 16;
    u.type = "Lax_wen";
    u.order = 42;
    u.nt = 1000;
    u.freq = 10.0f;
    u.dt = 0.45f * u.dx / u.v;
    u.src = {at(8), at(8), at(8)};
    u.rec = {{at(11), at(8), at(8)}};
    auto g = make_gather(u);
    a3d::modeling(g->f, g->s, "");
    r4 early = 0.0f, late = 0.0f;
    for (i4 i = 1; i <= u.nt; ++i) {
        ASSERT_TRUE(std::isfinite(g->s.data(i, 1))) << "row " << i;
        (i <= 100 ? early : late) = std::max(i <= 100 ? early : late, std::fabs(g->s.data(i, 1)));
    }
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(late, early);
}

}  // namespace
}  // namespace a3d_test
