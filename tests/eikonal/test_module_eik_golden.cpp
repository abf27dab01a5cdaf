// Golden results of the eikonal solvers: the traveltime fields of every
// solver on a contrasted model (a slow layer over a fast one, with a block of
// intermediate speed across the interface) hashed bit for bit.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "golden.hpp"
#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "module_pweikfd3d_dir.hpp"

namespace {

using kstr::Array2;
using kstr::Array3;
using kstr::i4;
using kstr::r4;

// Changing a size, the step or the slowness model changes the solved fields, so every hash below
// that depends on it has to be taken again.
constexpr i4 nz = 31, nx = 41, n3 = 17;
constexpr r4 h = 25.0f;

// Slowness (s/m) at node (iz, ix[, iy]): 2000 m/s above row 12, 4000 below, a
// 3000 m/s block across the interface.
r4 slowness(i4 iz, i4 ix, i4 rows, i4 cols) {
    // Integer division fixes the block's edges: 31 rows and 41 columns give iz 10 to 17 and ix 20
    // to 30, both ends included.
    const bool block = iz >= rows / 3 && iz <= rows / 2 + 2 && ix >= cols / 2 && ix <= cols / 2 + cols / 4;
    // The block is tested first, so it overrides both layers. With 31 rows the limit is 62 / 5 =
    // 12, so rows 1 to 11 are slow and row 12 is the first fast one.
    return block ? 1.0f / 3000.0f : iz < rows * 2 / 5 ? 1.0f / 2000.0f : 1.0f / 4000.0f;
}

Array2<r4> model2() {
    Array2<r4> s;
    s.allocate(nz, nx);
    for (i4 ix = 1; ix <= nx; ++ix)
        for (i4 iz = 1; iz <= nz; ++iz) s(iz, ix) = slowness(iz, ix, nz, nx);
    return s;
}

Array3<r4> model3() {
    Array3<r4> s;
    s.allocate(n3, n3, n3);
    for (i4 ix = 1; ix <= n3; ++ix)
        for (i4 iy = 1; iy <= n3; ++iy)
            for (i4 iz = 1; iz <= n3; ++iz) s(iz, iy, ix) = slowness(iz, ix + iy / 4, n3, n3);
    return s;
}

// A is Array2 or Array3, so one helper serves both dimensions: the extents of s are unpacked to
// give t the same shape before f fills it.
template <class A, class F>
std::uint64_t solve(A s, F&& f, const char* what) {
    A t;
    std::apply([&](auto... e) { t.allocate(e...); }, s.extents());
    f(s, t);
    return kstr_test::result_hash(t, what);
}

using Case = kstr_test::GoldenCase;

const Case cases[] = {
    {"expanding square", [] {
         return solve(model2(), [](auto& s, auto& t) { module_eikfd2d_dir::eikfd2d_dir(s, t, 87.3f, 311.7f, nz, nx, h); },
                      "eikfd2d_dir");
     }, 0x540c93805e76b319ull},
    {"2D band", [] {
         // Same model and source as the expanding square, and the same expected hash: the two
         // solvers must agree to the last bit.
         return solve(model2(), [](auto& s, auto& t) { module_eikfd2d_fir::eikfd2d_fir(s, t, 87.3f, 311.7f, nz, nx, h, h); },
                      "eikfd2d_fir");
     }, 0x540c93805e76b319ull},
    {"2D plane-wave rows", [] {
         return solve(model2(), [](auto& s, auto& t) { module_pweikfd2d_dir::pweikfd2d_dir(s, t, 20.0f, 0.0f, 0.0f, nz, nx, h); },
                      "pweikfd2d_dir");
     }, 0xfa60fc87edfc5c8bull},
    {"2D plane-wave band", [] {
         // 1000 m is (nx - 1) * h = 40 * 25, the position of the last column.
         return solve(model2(), [](auto& s, auto& t) { module_pweikfd2d_fir::pweikfd2d_fir(s, t, -15.0f, 1000.0f, 0.0f, nz, nx, h, h); },
                      "pweikfd2d_fir");
     }, 0x7ae5221d582f767cull},
    {"expanding cube", [] {
         return solve(model3(), [](auto& s, auto& t) { module_eikfd3d_dir::eikfd3d_dir(s, t, 60.3f, 191.7f, 208.2f, n3, n3, n3, h); },
                      "eikfd3d_dir");
     }, 0x166f339e47e01a40ull},
    {"3D band", [] {
         // 4000 and 2000 equal the fastest and slowest speeds that slowness() gives.
         return solve(model3(), [](auto& s, auto& t) {
             module_eikfd3d_fir::eikfd3d_fir(s, t, 60.3f, 191.7f, 208.2f, n3, n3, n3, h, 4000.0f, 2000.0f);
         }, "eikfd3d_fir");
     }, 0xebcb7c0cf6c9c893ull},
    {"3D plane-wave layers", [] {
         return solve(model3(), [](auto& s, auto& t) {
             module_pweikfd3d_dir::pweikfd3d_dir(s, t, 15.0f, 0.0f, -10.0f, 400.0f, 0.0f, n3, n3, n3, h);
         }, "pweikfd3d_dir");
     }, 0x6f3b5f7e6ccea814ull},
};

TEST(eikGolden, TraveltimesKeepTheirBits) {
    for (const Case& c : cases) kstr_test::expect_hash(c.what, c.run(), c.hash);
}

}  // namespace
