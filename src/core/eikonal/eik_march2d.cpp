#include "eik_march2d.hpp"

namespace eik_march2d {

using kstr::View;

namespace {

// The march's arrays, kept from call to call on each thread.
struct Work {
    Grid g;
    // The nodes' slownesses and contrast bits hold for the medium of this
    // build number (0: none).
    std::uint64_t medium = 0;
};
thread_local Work work;

}  // namespace

double across_root(Axes a, double sk, double h) {
    const double alpha[2] = {a.two[0] ? eik_upwind::kSecondWeight : 1.0, a.two[1] ? eik_upwind::kSecondWeight : 1.0};
    return eik_upwind::root(alpha, a.beta, a.tb, a.sa, a.across, 2, sk, h);
}
double one_sided(Axes a, double sk, double h) {
    return std::min(plain_root1(a, 0, sk, h), plain_root1(a, 1, sk, h));
}

Grid& prepare(const eik_medium::Medium2& m, r4 h, const eik_settle2d::Box& given) {
    static_assert(eik_medium::kPad == 2, "the march's records are padded as its medium");
    const i4 nz = m.nz, nx = m.nx;
    constexpr double inf = std::numeric_limits<double>::infinity();
    Grid& g = work.g;
    g.h = h;
    g.w = static_cast<std::size_t>(nz) + 4;
    const std::size_t w = g.w, n = w * (static_cast<std::size_t>(nx) + 4);
    if (n >= static_cast<std::size_t>(~idx(0)))
        kstr::fatal("eik_settle2d", "grid of ", nz, " x ", nx, " nodes exceeds the 32-bit node index");
    auto at = [&](i4 iz, i4 ix) { return static_cast<std::size_t>(iz + 1) + w * static_cast<std::size_t>(ix + 1); };
    g.z1 = std::max(given.z1, 1);
    g.z2 = std::min(given.z2, nz);
    g.x1 = std::max(given.x1, 1);
    g.x2 = std::min(given.x2, nx);
    const i4 z1 = g.z1, z2 = g.z2, x1 = g.x1, x2 = g.x2;
    // The medium of the last call: only the times and flags are reset.
    const bool same = work.medium == m.id && g.node.size() == n;
    work.medium = 0;
    g.node.resize(n);
    Node* nd = g.node.data();
    if (same) {
        for (i4 ix = 1; ix <= nx; ++ix) {
            Node* col = nd + at(1, ix);
            for (i4 iz = 0; iz < nz; ++iz) {
                col[iz].tp = unset;
                col[iz].flag = 0;
            }
        }
        for (i4 ix = x1; ix <= x2; ++ix)
            for (i4 iz = z1; iz <= z2; ++iz) nd[at(iz, ix)].flag = kGiven;
        work.medium = m.id;
        return g;
    }
    // Every node written once: the padding outside, the grid's nodes
    // unreached, then the given ones marked.
    const Node out = {eik_speed::TimeOrPlace::of_time(inf), 0.0f, kOut, 0};
    std::fill(nd, nd + 2 * w, out);
    std::fill(nd + w * (static_cast<std::size_t>(nx) + 2), nd + n, out);
    for (i4 ix = 1; ix <= nx; ++ix) {
        Node* col = nd + at(1, ix);
        col[-2] = col[-1] = col[nz] = col[nz + 1] = out;
        const std::uint16_t* cc = m.cut.data() + at(1, ix);
        for (i4 iz = 0; iz < nz; ++iz) col[iz] = {unset, m.s[at(iz + 1, ix)], 0, static_cast<unsigned char>(cc[iz])};
    }
    for (i4 ix = x1; ix <= x2; ++ix)
        for (i4 iz = z1; iz <= z2; ++iz) nd[at(iz, ix)].flag = kGiven;
    work.medium = m.id;
    return g;
}

}  // namespace eik_march2d
