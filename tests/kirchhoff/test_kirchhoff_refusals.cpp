// Bad inputs of the Kirchhoff chains that would give a finite, wrong image:
// each is refused with one message naming the file, node, gather or key and
// its value, and the image of the run is never written.  One table: the
// corrupt table files (float32 and 16-bit), slowness windows, plane-wave
// parameters and settings, over the 2D, 3D, pw1 and pw2 migrations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "km_fixture.hpp"
#include "module_km2d.hpp"
#include "module_km3d.hpp"
#include "module_pwkm2d.hpp"
#include "module_pwkm3d.hpp"
#include "pwkm_fixture.hpp"
#include "test_support.hpp"

namespace {

using namespace km_test;
namespace dt_ = module_datatype;

constexpr i4 nz = 8, ny = 6, nx = 10, nt = 60;
constexpr r4 d = 10.0f, dt = 0.002f, slow = 0.0005f;
const r4 kNaN = std::numeric_limits<r4>::quiet_NaN(), kInf = std::numeric_limits<r4>::infinity();

enum class Chain { km2d, km3d, pw1_2d, pw2_2d, pw1_3d, pw2_3d };

// The records of one small gather of every chain, with its table files
// (straight-ray times, never negative): prefix p + "2" (2D) or p (3D), then
// "s" point sources (id 1), "g" receivers (ids 11..13), "w" source plane
// waves (gather 7), "v" receiver plane waves (ids 21..23).
struct Runs {
    std::string p;
    dt_::kmmod2d m2, q2;
    dt_::shot2d s2;
    dt_::pw1_shot2d a2;
    dt_::pw2_shot2d b2;
    dt_::kmmod3d m3, q3;
    dt_::shot3d s3;
    dt_::pw1_shot3d a3;
    dt_::pw2_shot3d b3;

    std::string file(const char* kind, i4 id, bool two_d) const {
        return p + (two_d ? "2" : "") + kind + std::to_string(id) + ".bin";
    }
    // Every chain reads all its tables from the files.
    void from_files() {
        for (auto* k : {&m2.km2d, &q2.km2d}) k->IsSaveTTT = k->IsSaveBothTTT = true;
        for (auto* k : {&m3.km3d, &q3.km3d}) k->IsSaveTTT = k->IsSaveBothTTT = true;
    }
};

Runs make_runs(const std::string& p) {
    Runs r;
    r.p = p;
    const auto w = ricker(21, dt, 25.0f, 0.02f);
    r.m2 = window2d(nz, nx, d, slow, w, nt, dt);
    r.m3 = window3d(nz, ny, nx, d, slow, w, nt, dt);
    pwkm_fixture::make_kmmod2d(r.q2, nz, nx, d, slow, nt, dt);
    pwkm_fixture::make_kmmod3d(r.q3, nz, ny, nx, d, slow, nt, dt);
    r.s2 = gather2d({{{20, 0, 1}, {30, 0, 11}}, {{20, 0, 1}, {50, 0, 12}}, {{20, 0, 1}, {70, 0, 13}}}, nt);
    r.s3 = gather3d({{{20, 20, 0, 1}, {30, 20, 0, 11}}, {{20, 20, 0, 1}, {50, 30, 0, 12}},
                     {{20, 20, 0, 1}, {70, 40, 0, 13}}},
                    nt);
    auto receivers = [](auto& a, bool y) {
        a.proid = 7;
        a.ng = 3;
        a.gid.allocate(3);
        a.xg.allocate(3);
        a.zg.allocate(3);
        if constexpr (requires { a.yg; }) a.yg.allocate(3);
        for (i4 i = 1; i <= 3; ++i) {
            a.gid(i) = 10 + i;
            a.xg(i) = 10.0f + 20.0f * i;
            if constexpr (requires { a.yg; }) a.yg(i) = y ? 10.0f * i : 0.0f;
        }
        a.data.allocate(nt, 3);
    };
    receivers(r.a2, false);
    receivers(r.a3, true);
    r.a2.theta_x1 = r.a3.theta_x1 = 10.0f;
    r.a3.theta_y1 = 5.0f;
    auto plane_waves = [](auto& b) {
        b.proid = 7;
        b.ng = 3;
        b.theta_x1 = 10.0f;
        b.gid.allocate(3);
        b.zp2.allocate(3);
        b.theta_x2.allocate(3);
        b.xref_2.allocate(3);
        if constexpr (requires { b.yref_2; }) {
            b.theta_y1 = 5.0f;
            b.theta_y2.allocate(3);
            b.yref_2.allocate(3);
        }
        for (i4 i = 1; i <= 3; ++i) {
            b.gid(i) = 20 + i;
            b.theta_x2(i) = 5.0f * i;
        }
        b.data.allocate(nt, 3);
    };
    plane_waves(r.b2);
    plane_waves(r.b3);
    for (const i4 id : {1, 11, 12, 13, 7, 21, 22, 23}) {
        const char* kind = id == 1 ? "s" : id == 7 ? "w" : id > 20 ? "v" : "g";
        const r4 x = id == 1 ? 20.0f : id > 10 && id < 20 ? 10.0f + 20.0f * (id - 10) : 0.0f;
        write_raw(r.file(kind, id, true), straight_table(nz, 1, nx, d, slow, 0.0f, 0.0f, x));
        write_raw(r.file(kind, id, false), straight_table(nz, ny, nx, d, slow, 0.0f, 0.0f, x));
    }
    return r;
}

// Migrates the chain's gather and, as a program would after it, writes the
// image to image_file.
void migrate_and_write(Runs& r, Chain c, const std::string& image_file) {
    const std::string p = r.p;
    auto write = [&](const auto& a) { write_raw(image_file, std::vector<r4>(a.begin(), a.end())); };
    dt_::image2d i2;
    dt_::image3d i3;
    i2.image.allocate(nz, nx);
    i3.image.allocate(nz, ny, nx);
    const std::string p2 = p + "2";
    switch (c) {
        case Chain::km2d: module_km2d::km2d_mig(r.m2, r.s2, i2, "", p2 + "s", p2 + "g"); return write(i2.image);
        case Chain::km3d: module_km3d::km3d_mig(r.m3, r.s3, i3, "", p + "s", p + "g"); return write(i3.image);
        case Chain::pw1_2d: module_pwkm2d::pw1km2d_mig(r.q2, r.a2, i2, "", p2 + "w", p2 + "g"); return write(i2.image);
        case Chain::pw2_2d: module_pwkm2d::pw2km2d_mig(r.q2, r.b2, i2, "", p2 + "w", p2 + "v"); return write(i2.image);
        case Chain::pw1_3d: module_pwkm3d::pw1km3d_mig(r.q3, r.a3, i3, "", p + "w", p + "g"); return write(i3.image);
        case Chain::pw2_3d: module_pwkm3d::pw2km3d_mig(r.q3, r.b3, i3, "", p + "w", p + "v"); return write(i3.image);
    }
}

// Element o of a float32 table file set to v (o < 0: every element).
void spoil(const std::string& file, i8 o, r4 v) {
    const std::string bytes = kstr_test::slurp(file);
    std::vector<r4> t(bytes.size() / sizeof(r4));
    std::memcpy(t.data(), bytes.data(), bytes.size());
    if (o < 0) std::fill(t.begin(), t.end(), v);
    else t[static_cast<std::size_t>(o)] = v;
    write_raw(file, t);
}

struct Row {
    const char* what;
    Chain chain;
    std::function<void(Runs&)> spoil;
    std::string message;  // fragment; empty: the run is sound and writes its image
};

}  // namespace

TEST(KirchhoffRefusals, BadInputsEndTheRunNamingWhatFailedAndWriteNoImage) {
    // Offsets of nodes (iz, ix) and (iz, iy, ix).
    auto o2 = [](i4 iz, i4 ix) { return static_cast<i8>(ix - 1) * nz + (iz - 1); };
    auto o3 = [](i4 iz, i4 iy, i4 ix) { return (static_cast<i8>(ix - 1) * ny + (iy - 1)) * nz + (iz - 1); };
    const std::vector<Row> rows = {
        // Sound runs, tables computed and read.
        {"sound 2D", Chain::km2d, [](Runs&) {}, ""},
        {"sound 3D from files", Chain::km3d, [](Runs& r) { r.from_files(); }, ""},
        {"sound pw2 2D from files", Chain::pw2_2d, [](Runs& r) { r.from_files(); }, ""},
        // Table files: NaN, negative point-source times, 16-bit.
        {"receiver table all NaN", Chain::km2d,
         [](Runs& r) { r.from_files(); spoil(r.file("g", 12, true), -1, kNaN); },
         "2g12.bin holds nan at node (1, 1)"},
        {"NaN block in the source table", Chain::km2d,
         [&](Runs& r) {
             r.from_files();
             for (i4 iz = 4; iz <= 6; ++iz) spoil(r.file("s", 1, true), o2(iz, 5), kNaN);
         },
         "2s1.bin holds nan at node (4, 5)"},
        {"negative 16-bit time", Chain::km2d,
         [&](Runs& r) {
             r.from_files();
             r.m2.km2d.DATA_FORMAT = "SHORT";
             r.m2.km2d.DATA_FORMAT_COE = 4.0f;
             for (const i4 id : {1, 11, 12, 13}) {
                 const std::string f = r.file(id == 1 ? "s" : "g", id, true);
                 auto t = as_short(straight_table(nz, 1, nx, d, slow, 0.0f, 0.0f, 20.0f));
                 if (id == 13) t[static_cast<std::size_t>(o2(3, 2))] = -5;
                 write_raw(f, t);
             }
         },
         "2g13.bin holds -0.000500 at node (3, 2): a traveltime must be finite and not negative"},
        {"3D receiver table negative", Chain::km3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("g", 11, false), o3(2, 3, 4), -1.0f); },
         "g11.bin holds -1.000000 at node (2, 3, 4)"},
        {"pw1 source plane-wave table NaN", Chain::pw1_2d,
         [&](Runs& r) { r.from_files(); spoil(r.file("w", 7, true), o2(8, 10), kNaN); },
         "2w7.bin holds nan at node (8, 10): a traveltime must be a finite number"},
        {"pw1 receiver table negative", Chain::pw1_3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("g", 13, false), o3(1, 1, 1), -0.25f); },
         "g13.bin holds -0.250000 at node (1, 1, 1)"},
        {"pw2 receiver plane-wave table infinite", Chain::pw2_3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("v", 22, false), o3(5, 6, 7), kInf); },
         "v22.bin holds inf at node (5, 6, 7)"},
        // Slowness windows of computed tables.
        {"zero slowness 2D", Chain::km2d, [](Runs& r) { r.m2.model2d.vel.fill(0.0f); },
         "km2d_mig: model2d%vel (slowness) of the gather of source 1 is 0.000000 at node (1, 1)"},
        {"negative slowness, band solver", Chain::km2d,
         [](Runs& r) {
             r.m2.km2d.EIK_TYPE = "FIR";
             r.m2.model2d.vel(6, 3) = -slow;
         },
         "model2d%vel (slowness) of the gather of source 1 is -0.000500 at node (6, 3)"},
        {"NaN slowness 3D", Chain::km3d, [](Runs& r) { r.m3.model3d.vel(2, 3, 4) = kNaN; },
         "km3d: model3d%vel (slowness) of the gather of source 1 is nan at node (2, 3, 4)"},
        {"zero slowness pw1", Chain::pw1_2d, [](Runs& r) { r.q2.model2d.vel(1, 10) = 0.0f; },
         "pw1km2d_mig: model2d%vel (slowness) of gather 7 is 0.000000 at node (1, 10)"},
        {"NaN slowness pw2 3D", Chain::pw2_3d, [](Runs& r) { r.q3.model3d.vel(8, 6, 10) = kNaN; },
         "pw2km3d_mig: model3d%vel (slowness) of gather 7 is nan at node (8, 6, 10)"},
        // Plane-wave angles and reference positions.
        {"pw1 NaN angle", Chain::pw1_2d, [](Runs& r) { r.a2.theta_x1 = kNaN; }, "plane wave 7 has theta_x1 = nan"},
        {"pw2 NaN receiver reference", Chain::pw2_2d, [](Runs& r) { r.b2.xref_2(2) = kNaN; },
         "pw2km2d_mig: plane wave 22 has xref_2 = nan"},
        {"pw1 3D NaN y reference", Chain::pw1_3d, [](Runs& r) { r.a3.yref_1 = kNaN; }, "plane wave 7 has yref_1 = nan"},
        {"pw2 3D NaN receiver y angle", Chain::pw2_3d, [](Runs& r) { r.b3.theta_y2(3) = kNaN; },
         "plane wave 23 has theta_y2 = nan"},
        // Settings.
        {"NaN THETA", Chain::km2d,
         [](Runs& r) {
             r.m2.km2d.IsTheta = true;
             r.m2.km2d.THETA = kNaN;
         },
         "km2d: THETA = nan is not a finite number"},
        {"NaN DIP 3D", Chain::km3d,
         [](Runs& r) {
             r.m3.km3d.IsDip = true;
             r.m3.km3d.DIP = kNaN;
         },
         "km3d: DIP = nan is not a finite number"},
        {"NaN DATA_FORMAT_COE", Chain::pw2_2d,
         [](Runs& r) {
             r.from_files();
             r.q2.km2d.DATA_FORMAT = "SHORT";
             r.q2.km2d.DATA_FORMAT_COE = kNaN;
         },
         "DATA_FORMAT_COE = nan is not a finite number"},
        {"infinite THETA pw1 3D", Chain::pw1_3d,
         [](Runs& r) {
             r.q3.km3d.IsTheta = true;
             r.q3.km3d.THETA = kInf;
         },
         "THETA = inf is not a finite number"},
        {"infinite DT", Chain::km2d, [](Runs& r) { r.m2.km2d.DT = kInf; }, "km2d: DT = inf must be positive and finite"},
        {"NaN DX", Chain::km3d, [](Runs& r) { r.m3.model3d.DX = kNaN; },
         "km3d: model3d%DX = nan must be positive and finite"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string p = tmp_prefix("refuse");
        const std::string image_file = p + "image.bin";
        Runs r = make_runs(p);
        row.spoil(r);
        std::filesystem::remove(image_file);
        if (row.message.empty()) {
            migrate_and_write(r, row.chain, image_file);
            EXPECT_TRUE(std::filesystem::exists(image_file));
        } else {
            kstr_test::expect_fatal_naming([&] { migrate_and_write(r, row.chain, image_file); }, row.message,
                                           row.what);
            EXPECT_FALSE(std::filesystem::exists(image_file)) << "an image was written";
        }
    }
}
