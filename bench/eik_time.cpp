// Times one eikonal solver on a slowness file, for side-by-side runs against
// other codes (bench/eikonal_vs_skfmm).  The slowness file is headerless
// float32, depth fastest; one first call on the new slowness, then `reps`
// timed calls on the same slowness; prints "min_ms median_ms first_ms" (the
// least and median of the repeated calls, then the first call) and, with
// `-o file` at the end, writes the traveltimes of the last call (float32,
// same layout).
//
//   eik_time dir2|fir2   file nz nx    h reps zs xs
//   eik_time pwdir2|pwfir2 file nz nx  h reps theta xref z0
//   eik_time dir3|fir3   file nz ny nx h reps zs ys xs
//   eik_time pwdir3      file nz ny nx h reps ang_x x0 ang_y y0 z0
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "module_eikfd2d_dir.hpp"
#include "module_eikfd2d_fir.hpp"
#include "module_eikfd3d_dir.hpp"
#include "module_eikfd3d_fir.hpp"
#include "module_pweikfd2d_dir.hpp"
#include "module_pweikfd2d_fir.hpp"
#include "module_pweikfd3d_dir.hpp"

namespace {

using kstr::i4;
using kstr::i8;
using kstr::r4;

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "eik_time: %s\n", why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    std::string out;
    if (a.size() >= 2 && a[a.size() - 2] == "-o") {
        out = a.back();
        a.resize(a.size() - 2);
    }
    if (a.size() < 2) usage("solver and slowness file required");
    const std::string solver = a[0], file = a[1];
    const bool three = solver == "dir3" || solver == "fir3" || solver == "pwdir3";
    const std::size_t nargs = solver == "pwdir3" ? 5 : (solver == "pwdir2" || solver == "pwfir2" || three) ? 3 : 2;
    const std::size_t ndim = three ? 3 : 2;
    if (a.size() != 2 + ndim + 2 + nargs) usage("wrong argument count");
    std::size_t k = 2;
    const i4 nz = std::stoi(a[k++]);
    const i4 ny = three ? std::stoi(a[k++]) : 1;
    const i4 nx = std::stoi(a[k++]);
    const r4 h = std::stof(a[k++]);
    const int reps = std::stoi(a[k++]);
    std::vector<r4> p;
    for (; k < a.size(); ++k) p.push_back(std::stof(a[k]));
    const i8 n = static_cast<i8>(nz) * ny * nx;
    std::vector<r4> s(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(n));
    {
        // The file holds the grid's floats and nothing else.
        const i8 want = n * static_cast<i8>(sizeof(r4));
        std::ifstream f(file, std::ios::binary | std::ios::ate);
        if (!f) usage(("cannot open " + file).c_str());
        const i8 got = static_cast<i8>(f.tellg());
        if (got != want)
            usage((file + " holds " + std::to_string(got) + " bytes; the grid of " + std::to_string(n) +
                   " nodes needs " + std::to_string(want))
                      .c_str());
        f.seekg(0);
        if (!f.read(reinterpret_cast<char*>(s.data()), want)) usage(("cannot read " + file).c_str());
    }
    std::function<void()> solve;
    if (three) {
        kstr::View<const r4, 3> sv(s.data(), {nz, ny, nx});
        kstr::View<r4, 3> tv(t.data(), {nz, ny, nx});
        if (solver == "dir3") solve = [=] { module_eikfd3d_dir::eikfd3d_dir(sv, tv, p[0], p[1], p[2], nz, ny, nx, h); };
        if (solver == "fir3") {
            const r4 vmax = 1.0f / *std::min_element(s.begin(), s.end());
            solve = [=] { module_eikfd3d_fir::eikfd3d_fir(sv, tv, p[0], p[1], p[2], nz, ny, nx, h, vmax, 0.0f); };
        }
        if (solver == "pwdir3")
            solve = [=] { module_pweikfd3d_dir::pweikfd3d_dir(sv, tv, p[0], p[1], p[2], p[3], p[4], nz, ny, nx, h); };
    } else {
        kstr::View<const r4, 2> sv(s.data(), {nz, nx});
        kstr::View<r4, 2> tv(t.data(), {nz, nx});
        if (solver == "dir2") solve = [=] { module_eikfd2d_dir::eikfd2d_dir(sv, tv, p[0], p[1], nz, nx, h); };
        if (solver == "fir2") solve = [=] { module_eikfd2d_fir::eikfd2d_fir(sv, tv, p[0], p[1], nz, nx, h, h); };
        if (solver == "pwdir2")
            solve = [=] { module_pweikfd2d_dir::pweikfd2d_dir(sv, tv, p[0], p[1], p[2], nz, nx, h); };
        if (solver == "pwfir2")
            solve = [=] { module_pweikfd2d_fir::pweikfd2d_fir(sv, tv, p[0], p[1], p[2], nz, nx, h, h); };
    }
    if (!solve) usage(("unknown solver " + solver).c_str());
    const auto timed = [&solve] {
        const auto t0 = std::chrono::steady_clock::now();
        solve();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const double first = timed();
    std::vector<double> ms;
    for (int r = 0; r < std::max(reps, 1); ++r) ms.push_back(timed());
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f %.3f\n", ms.front(), ms[ms.size() / 2], first);
    if (!out.empty()) {
        std::ofstream f(out, std::ios::binary);
        if (!f.write(reinterpret_cast<const char*>(t.data()), n * static_cast<i8>(sizeof(r4))))
            usage(("cannot write " + out).c_str());
    }
    return 0;
}
