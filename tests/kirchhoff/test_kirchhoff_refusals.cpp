// Bad inputs of the Kirchhoff chains that would give a finite, wrong image:
// each is refused with one message naming the file, node, gather or key and
// its value, and the image of the run is never written.  Three tables: the
// corrupt table files (float32 and 16-bit), slowness windows, plane-wave
// parameters and settings, over the 2D, 3D, pw1 and pw2 migrations; the
// hostile source, receiver and plane-wave positions over every modelling and
// migration entry and kernel kind; and, generated over the same entries and
// kinds, negative trace counts, traces that are not finite and reflectivity
// that is not finite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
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

// The table file replaced by a FIFO or a directory of the same name.
void not_a_file(const std::string& file, bool fifo) {
    std::filesystem::remove(file);
    if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    else std::filesystem::create_directory(file);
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
         "2g13.bin holds -0.0005 at node (3, 2): a traveltime must be finite and not negative"},
        {"3D receiver table negative", Chain::km3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("g", 11, false), o3(2, 3, 4), -1.0f); },
         "g11.bin holds -1 at node (2, 3, 4)"},
        {"pw1 source plane-wave table NaN", Chain::pw1_2d,
         [&](Runs& r) { r.from_files(); spoil(r.file("w", 7, true), o2(8, 10), kNaN); },
         "2w7.bin holds nan at node (8, 10): a traveltime must be a finite number"},
        {"pw1 receiver table negative", Chain::pw1_3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("g", 13, false), o3(1, 1, 1), -0.25f); },
         "g13.bin holds -0.25 at node (1, 1, 1)"},
        {"pw2 receiver plane-wave table infinite", Chain::pw2_3d,
         [&](Runs& r) { r.from_files(); spoil(r.file("v", 22, false), o3(5, 6, 7), kInf); },
         "v22.bin holds inf at node (5, 6, 7)"},
        // Slowness windows of computed tables.
        {"zero slowness 2D", Chain::km2d, [](Runs& r) { r.m2.model2d.vel.fill(0.0f); },
         "km2d_mig: model2d%vel (slowness) of the gather of source 1 is 0 at node (1, 1)"},
        {"negative slowness, band solver", Chain::km2d,
         [](Runs& r) {
             r.m2.km2d.EIK_TYPE = "FIR";
             r.m2.model2d.vel(6, 3) = -slow;
         },
         "model2d%vel (slowness) of the gather of source 1 is -0.0005 at node (6, 3)"},
        {"NaN slowness 3D", Chain::km3d, [](Runs& r) { r.m3.model3d.vel(2, 3, 4) = kNaN; },
         "km3d: model3d%vel (slowness) of the gather of source 1 is nan at node (2, 3, 4)"},
        {"zero slowness pw1", Chain::pw1_2d, [](Runs& r) { r.q2.model2d.vel(1, 10) = 0.0f; },
         "pw1km2d_mig: model2d%vel (slowness) of gather 7 is 0 at node (1, 10)"},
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
        // Table files that are not regular files are refused before any open that could block.
        {"source table a FIFO", Chain::km2d,
         [](Runs& r) { r.from_files(); not_a_file(r.file("s", 1, true), true); },
         "2s1.bin is not a regular file (it is a FIFO)"},
        {"3D receiver table a directory", Chain::km3d,
         [](Runs& r) { r.from_files(); not_a_file(r.file("g", 11, false), false); },
         "g11.bin is not a regular file (it is a directory)"},
        {"pw1 plane-wave table a FIFO", Chain::pw1_2d,
         [](Runs& r) { r.from_files(); not_a_file(r.file("w", 7, true), true); },
         "2w7.bin is not a regular file (it is a FIFO)"},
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
        const std::filesystem::path pp(p);
        for (const auto& f : std::filesystem::directory_iterator(pp.parent_path()))
            if (f.path().filename().string().rfind(pp.filename().string(), 0) == 0) std::filesystem::remove_all(f.path());
    }
}

// Hostile source and receiver positions at every Kirchhoff entry, over the
// kernel kinds (angle limits on and off, tables from files and from the
// solvers, zero-offset, common-source and common-receiver gathers): a
// position that is not a finite number is refused naming the trace, its
// gather and the value, whatever the kernel; a finite one far outside the
// window is refused naming the trace where a solver would make its table,
// and is otherwise sound: a finite output, and where stated the bits of a
// reference run (a trace imaged as nothing gives the image of the gather
// with that trace zeroed).
namespace {

enum class Entry { km2d, km3d, pw1_2d, pw2_2d, pw1_3d, pw2_3d };

struct PosRow {
    const char* name;
    Entry entry;
    bool model;
    std::function<void(Runs&)> spoil;
    std::string message;                           // fragment; empty: the run is sound
    std::function<void(Runs&)> same_as = nullptr;  // sound: the bits of the run with this change instead
};

// Settings of a row: the gather's sort order, the angle limits (THETA 60,
// DIP 80) and the tables from files or from the solvers.
void km2d_kind(Runs& r, const char* sort, bool theta, bool files) {
    auto& k = r.m2.km2d;
    k.SORT_IN = sort;
    k.IsTheta = k.IsDip = theta;
    k.THETA = 60.0f;
    k.DIP = 80.0f;
    k.IsSaveTTT = k.IsSaveBothTTT = files;
}
void km3d_kind(Runs& r, const char* sort, bool theta, bool files) {
    auto& k = r.m3.km3d;
    k.SORT_IN = sort;
    k.IsTheta = k.IsDip = theta;
    k.THETA = 60.0f;
    k.DIP = 80.0f;
    k.IsSaveTTT = k.IsSaveBothTTT = files;
}
void pw_kind(Runs& r, bool three_d, bool theta, bool files) {
    auto set = [&](auto& k) {
        k.IsTheta = theta;
        k.THETA = 60.0f;
        k.IsSaveTTT = k.IsSaveBothTTT = files;
    };
    if (three_d) set(r.q3.km3d);
    else set(r.q2.km2d);
}

// A reflector at row 5 and random traces, so that every run has something
// to model and to migrate.
void give_content(Runs& r) {
    for (auto* m : {&r.m2, &r.q2})
        for (i4 ix = 1; ix <= nx; ++ix) m->model2d.refl(5, ix) = 1.0f;
    for (auto* m : {&r.m3, &r.q3})
        for (i4 ix = 1; ix <= nx; ++ix)
            for (i4 iy = 1; iy <= ny; ++iy) m->model3d.refl(5, iy, ix) = 1.0f;
    unsigned seed = 1;
    for (auto* d : {&r.s2.data, &r.s3.data, &r.a2.data, &r.a3.data, &r.b2.data, &r.b3.data}) {
        const auto v = random_vec(static_cast<std::size_t>(d->size()), seed++);
        std::copy(v.begin(), v.end(), d->data());
    }
}

// Models (the gather's traces) or migrates (the image) with the row's entry;
// datafile names the trace data file of runs that read or write one.
std::vector<r4> run_entry(Runs& r, Entry e, bool model, const std::string& datafile = "") {
    const std::string p = r.p, p2 = r.p + "2";
    const std::string& f = datafile;
    auto out = [](const auto& a) { return std::vector<r4>(a.data(), a.data() + a.size()); };
    dt_::image2d i2;
    dt_::image3d i3;
    i2.image.allocate(nz, nx);
    i3.image.allocate(nz, ny, nx);
    switch (e) {
        case Entry::km2d:
            if (model) return module_km2d::km2d_mod(r.m2, r.s2, f, p2 + "s", p2 + "g"), out(r.s2.data);
            return module_km2d::km2d_mig(r.m2, r.s2, i2, f, p2 + "s", p2 + "g"), out(i2.image);
        case Entry::km3d:
            if (model) return module_km3d::km3d_mod(r.m3, r.s3, f, p + "s", p + "g"), out(r.s3.data);
            return module_km3d::km3d_mig(r.m3, r.s3, i3, f, p + "s", p + "g"), out(i3.image);
        case Entry::pw1_2d:
            if (model) return module_pwkm2d::pw1km2d_mod(r.q2, r.a2, f, p2 + "w", p2 + "g"), out(r.a2.data);
            return module_pwkm2d::pw1km2d_mig(r.q2, r.a2, i2, f, p2 + "w", p2 + "g"), out(i2.image);
        case Entry::pw2_2d:
            if (model) return module_pwkm2d::pw2km2d_mod(r.q2, r.b2, f, p2 + "w", p2 + "v"), out(r.b2.data);
            return module_pwkm2d::pw2km2d_mig(r.q2, r.b2, i2, f, p2 + "w", p2 + "v"), out(i2.image);
        case Entry::pw1_3d:
            if (model) return module_pwkm3d::pw1km3d_mod(r.q3, r.a3, f, p + "w", p + "g"), out(r.a3.data);
            return module_pwkm3d::pw1km3d_mig(r.q3, r.a3, i3, f, p + "w", p + "g"), out(i3.image);
        case Entry::pw2_3d:
            if (model) return module_pwkm3d::pw2km3d_mod(r.q3, r.b3, f, p + "w", p + "v"), out(r.b3.data);
            return module_pwkm3d::pw2km3d_mig(r.q3, r.b3, i3, f, p + "w", p + "v"), out(i3.image);
    }
    return {};
}

// Removes the table files of a prefix.
void remove_prefixed(const std::string& p) {
    const std::filesystem::path pp(p);
    const std::string stem = pp.filename().string();
    for (const auto& f : std::filesystem::directory_iterator(pp.parent_path()))
        if (f.path().filename().string().rfind(stem, 0) == 0) std::filesystem::remove(f.path());
}

const r4 kFar = 1.0e11f, kHuge = 3.0e38f;

const PosRow kPosRows[] = {
    // Zero-offset kernels ("other"), tables from files.
    {"ZeroOffsetMigNaNSource", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(3) = kNaN; },
     "km2d_mig: trace 3 of the gather of source 1 has xs = nan; a position must be a finite number"},
    {"ZeroOffsetMigFarSourceImagesNothing", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(2) = kFar; }, "",
     [](Runs& r) { km2d_kind(r, "other", false, true); for (i4 k = 1; k <= nt; ++k) r.s2.data(k, 2) = 0.0f; }},
    {"ZeroOffsetMigFarLeftReceiverImagesNothing", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xg(1) = -kFar; }, "",
     [](Runs& r) { km2d_kind(r, "other", false, true); for (i4 k = 1; k <= nt; ++k) r.s2.data(k, 1) = 0.0f; }},
    {"ZeroOffsetMigOverflowingMidpoint", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(2) = r.s2.xg(2) = kHuge; }, "",
     [](Runs& r) { km2d_kind(r, "other", false, true); for (i4 k = 1; k <= nt; ++k) r.s2.data(k, 2) = 0.0f; }},
    {"ZeroOffsetMigFarLegsAboutTheWindow", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(2) = 1.0e30f; r.s2.xg(2) = -1.0e30f; }, ""},
    {"ZeroOffsetMigFarSourceSolver", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", false, false); r.s2.xs(3) = kFar; },
     "km2d_mig: trace 3 of the gather of source 1 has xs = 1e+11, outside the window's 10 nodes"},
    {"ZeroOffsetModNaNSource", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(2) = kNaN; },
     "km2d_mod: trace 2 of the gather of source 1 has xs = nan"},
    {"ZeroOffsetModFarSource", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xs(2) = kFar; }, ""},
    {"ZeroOffsetModInfiniteReceiver", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "other", false, true); r.s2.xg(1) = -kInf; },
     "trace 1 of the gather of source 1 has xg = -inf"},
    // Angle-and-dip kernels, tables from files.
    {"AngleMigNaNReceiver", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", true, true); r.s2.xg(3) = kNaN; },
     "km2d_mig: trace 3 of the gather of source 1 has xg = nan"},
    {"AngleModNaNReceiver", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "CSG", true, true); r.s2.xg(3) = kNaN; },
     "km2d_mod: trace 3 of the gather of source 1 has xg = nan"},
    {"AngleModNaNSourceOfALaterTrace", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "CSG", true, true); r.s2.xs(2) = kNaN; },
     "km2d_mod: trace 2 of the gather of source 1 has xs = nan"},
    {"AngleMigInfiniteSourceDepthOther", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", true, true); r.s2.zs(2) = kInf; },
     "trace 2 of the gather of source 1 has zs = inf"},
    {"AngleMigFarReceiver", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", true, true); r.s2.xg(2) = kFar; }, ""},
    {"AngleModHugeSourceCrg", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "CRG", true, true); r.s2.xs(3) = -kHuge; }, ""},
    // General kernels.
    {"GeneralMigNaNReceiverDepth", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, true); r.s2.zg(2) = kNaN; },
     "km2d_mig: trace 2 of the gather of source 1 has zg = nan"},
    {"GeneralMigFarReceiverFromFiles", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, true); r.s2.xg(2) = kFar; }, ""},
    {"GeneralMigFarReceiverSolver", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, false); r.s2.xg(2) = kFar; },
     "km2d_mig: trace 2 of the gather of source 1 has xg = 1e+11, outside the window's 10 nodes of step 10; its "
     "traveltime table cannot be computed"},
    {"GeneralModSourceOutsideSolverCrg", Entry::km2d, true,
     [](Runs& r) { km2d_kind(r, "CRG", false, false); r.s2.xs(3) = -30.0f; },
     "km2d_mod: trace 3 of the gather of receiver 11 has xs = -30, outside the window's 10 nodes"},
    {"AngleMigSourceDepthBelowSolverOther", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "other", true, false); r.s2.zs(2) = 80.0f; },
     "trace 2 of the gather of source 1 has zs = 80, outside the window's 8 nodes"},
    {"GeneralMigNaNSourceSolver", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, false); r.s2.xs(1) = kNaN; },
     "km2d_mig: trace 1 of the gather of source 1 has xs = nan"},
    {"GeneralMigSolverWithinHalfACell", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, false); r.s2.xg(2) = -4.0f; r.s2.zg(2) = 74.0f; }, ""},
    // 3D point sources.
    {"Km3dAngleMigNaNReceiverY", Entry::km3d, false,
     [](Runs& r) { km3d_kind(r, "CSG", true, true); r.s3.yg(2) = kNaN; },
     "km3d_mig: trace 2 of the gather of source 1 has yg = nan"},
    {"Km3dAngleModNaNReceiverY", Entry::km3d, true,
     [](Runs& r) { km3d_kind(r, "CSG", true, true); r.s3.yg(2) = kNaN; },
     "km3d_mod: trace 2 of the gather of source 1 has yg = nan"},
    {"Km3dMigNaNSourceY", Entry::km3d, false,
     [](Runs& r) { km3d_kind(r, "CSG", false, true); r.s3.ys(1) = kNaN; },
     "km3d_mig: trace 1 of the gather of source 1 has ys = nan"},
    {"Km3dMigFarReceiverSolver", Entry::km3d, false,
     [](Runs& r) { km3d_kind(r, "CSG", false, false); r.s3.yg(3) = kFar; },
     "km3d_mig: trace 3 of the gather of source 1 has yg = 1e+11, outside the window's 6 nodes"},
    {"Km3dBandSolverModFarSourceOther", Entry::km3d, true,
     [](Runs& r) { km3d_kind(r, "other", false, false); r.m3.km3d.EIK_TYPE = "FIR"; r.s3.zs(2) = -kFar; },
     "km3d_mod: trace 2 of the gather of source 1 has zs = -1e+11, outside the window's 8 nodes"},
    {"Km3dModFarSourceCrgFromFiles", Entry::km3d, true,
     [](Runs& r) { km3d_kind(r, "CRG", false, true); r.s3.xs(2) = kFar; }, ""},
    {"Km3dAngleMigHugeReceiverOther", Entry::km3d, false,
     [](Runs& r) { km3d_kind(r, "other", true, true); r.s3.xg(1) = kHuge; }, ""},
    // One-sided plane-wave gathers: the receivers.
    {"Pw1AngleMigNaNReceiver", Entry::pw1_2d, false,
     [](Runs& r) { pw_kind(r, false, true, true); r.a2.xg(2) = kNaN; },
     "pw1km2d_mig: trace 2 of gather 7 has xg = nan"},
    {"Pw1AngleModNaNReceiverDepth", Entry::pw1_2d, true,
     [](Runs& r) { pw_kind(r, false, true, true); r.a2.zg(3) = kNaN; },
     "pw1km2d_mod: trace 3 of gather 7 has zg = nan"},
    {"Pw1MigFarReceiverSolver", Entry::pw1_2d, false,
     [](Runs& r) { pw_kind(r, false, false, false); r.a2.xg(2) = kFar; },
     "pw1km2d_mig: trace 2 of gather 7 has xg = 1e+11, outside the window's 10 nodes"},
    {"Pw1ModFarReceiverFromFiles", Entry::pw1_2d, true,
     [](Runs& r) { pw_kind(r, false, true, true); r.a2.xg(1) = kFar; }, ""},
    {"Pw1FarSourceReferenceImagesNothing", Entry::pw1_2d, false, [](Runs& r) { r.a2.xref_1 = kFar; }, "",
     [](Runs& r) { r.a2.data.fill(0.0f); }},
    {"Pw1HugeSourceAngle", Entry::pw1_2d, true, [](Runs& r) { r.a2.theta_x1 = kFar; },
     "pw1km2d_mod: plane wave 7 has theta_x1 = 1e+11, not strictly between -90 and 90 degrees"},
    {"Pw1SourceAngle90", Entry::pw1_2d, false, [](Runs& r) { r.a2.theta_x1 = 90.0f; },
     "pw1km2d_mig: plane wave 7 has theta_x1 = 90, not strictly between -90 and 90 degrees"},
    {"Pw1_3dAngleMigNaNReceiverY", Entry::pw1_3d, false,
     [](Runs& r) { pw_kind(r, true, true, true); r.a3.yg(2) = kNaN; },
     "pw1km3d_mig: trace 2 of gather 7 has yg = nan"},
    {"Pw1_3dAngleModFarReceiverDepthSolver", Entry::pw1_3d, true,
     [](Runs& r) { pw_kind(r, true, true, false); r.a3.zg(1) = -kFar; },
     "pw1km3d_mod: trace 1 of gather 7 has zg = -1e+11, outside the window's 8 nodes"},
    {"Pw1_3dModInfiniteReceiverFromFiles", Entry::pw1_3d, true,
     [](Runs& r) { pw_kind(r, true, false, true); r.a3.xg(3) = kInf; },
     "pw1km3d_mod: trace 3 of gather 7 has xg = inf"},
    // Two-sided plane-wave gathers: the receiver-side waves.
    {"Pw2ModNaNReceiverWaveNamesTheTrace", Entry::pw2_2d, true,
     [](Runs& r) { r.b2.theta_x2(2) = kNaN; },
     "pw2km2d_mod: plane wave 22 has theta_x2 = nan, not a finite number; its traveltime table cannot be made "
     "(trace 2 of gather 7)"},
    {"Pw2MigNaNStartDepthOfTheLastTrace", Entry::pw2_2d, false, [](Runs& r) { r.b2.zp2(3) = kNaN; },
     "pw2km2d_mig: plane wave 23 starts at z0 = nan, outside the window's 8 rows (trace 3 of gather 7)"},
    {"Pw2MigFarReceiverReference", Entry::pw2_2d, false, [](Runs& r) { r.b2.xref_2(2) = kFar; }, ""},
    {"Pw2ModHugeReceiverAngle", Entry::pw2_2d, true, [](Runs& r) { r.b2.theta_x2(3) = -kHuge; },
     "pw2km2d_mod: plane wave 23 has theta_x2 = -3e+38, not strictly between -90 and 90 degrees"},
    {"Pw2MigUnusedWaveWithFiles", Entry::pw2_2d, false,
     [](Runs& r) { pw_kind(r, false, false, true); r.b2.xref_2(2) = kNaN; r.b2.zp2(3) = kFar; }, "",
     [](Runs& r) { pw_kind(r, false, false, true); }},
    {"Pw2_3dMigReceiverWaveStartsBelow", Entry::pw2_3d, false, [](Runs& r) { r.b3.zp2(3) = kFar; },
     "pw2km3d_mig: plane wave 23 starts at z0 = 1e+11, outside the window's 8 rows (trace 3 of gather 7)"},
    {"Pw2_3dModFarReceiverYReference", Entry::pw2_3d, true, [](Runs& r) { r.b3.yref_2(1) = -kFar; }, ""},
    {"Pw2_3dModHugeReceiverAnglesNameTheTrace", Entry::pw2_3d, true,
     [](Runs& r) { r.b3.theta_x2(2) = 1.0e30f; r.b3.theta_y2(2) = -1.0e30f; },
     "pw2km3d_mod: plane wave 22 has theta_x2 = 1e+30, not strictly between -90 and 90 degrees; its traveltime "
     "table cannot be made (trace 2 of gather 7)"},
    {"Pw1_3dMigSourceAnglesBeyondTheSlowness", Entry::pw1_3d, false,
     [](Runs& r) { r.a3.theta_x1 = 80.0f; r.a3.theta_y1 = 80.0f; },
     "pw1km3d_mig: plane wave 7 has theta_x1 = 80 and theta_y1 = 80, whose squared sines add up to 1.93969"},
    // Whole gathers far outside the window, tables from files: nothing to image, and finite.
    {"GeneralMigFarSourceOfTheGather", Entry::km2d, false,
     [](Runs& r) { km2d_kind(r, "CSG", false, true); r.s2.xs(1) = r.s2.zs(1) = kHuge; }, "",
     [](Runs& r) { km2d_kind(r, "CSG", false, true); r.s2.data.fill(0.0f); }},
    {"Km3dMigHugeCoordinatesEverywhereCrg", Entry::km3d, false,
     [](Runs& r) {
         km3d_kind(r, "CRG", false, true);
         for (auto* a : {&r.s3.xs, &r.s3.ys, &r.s3.zs, &r.s3.xg, &r.s3.yg, &r.s3.zg}) a->fill(-kHuge);
     },
     "", [](Runs& r) { km3d_kind(r, "CRG", false, true); r.s3.data.fill(0.0f); }},
    {"Pw1_3dMigFarSourceReferences", Entry::pw1_3d, false,
     [](Runs& r) { r.a3.xref_1 = r.a3.yref_1 = kHuge; r.a3.theta_x1 = -60.0f; r.a3.theta_y1 = 30.0f; }, "",
     [](Runs& r) { r.a3.data.fill(0.0f); }},
};

void PrintTo(const PosRow& r, std::ostream* os) { *os << r.name; }

class KirchhoffPositions : public ::testing::TestWithParam<PosRow> {};

}  // namespace

TEST_P(KirchhoffPositions, RefusedNamingTheTraceOrSound) {
    const PosRow& row = GetParam();
    const std::string p = tmp_prefix(std::string("pos_") + row.name);
    Runs r = make_runs(p);
    give_content(r);
    row.spoil(r);
    if (!row.message.empty()) {
        kstr_test::expect_fatal_naming([&] { (void)run_entry(r, row.entry, row.model); }, row.message, row.name);
    } else {
        const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
        std::vector<r4> got, want;
        try {
            got = run_entry(r, row.entry, row.model);
            if (row.same_as) {
                Runs q = make_runs(p);
                give_content(q);
                row.same_as(q);
                want = run_entry(q, row.entry, row.model);
            }
        } catch (const kstr::fatal_error& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
        kstr::set_fatal_handler(old);
        r8 peak = 0;
        for (const r4 v : got) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, static_cast<r8>(std::fabs(v)));
        }
        if (!row.same_as) {
            EXPECT_GT(peak, 0.0) << "the other traces give an output";
        }
        if (row.same_as) {
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(r4)), 0) << "bits differ";
        }
    }
    remove_prefixed(p);
}

INSTANTIATE_TEST_SUITE_P(Rows, KirchhoffPositions, ::testing::ValuesIn(kPosRows),
                         [](const ::testing::TestParamInfo<PosRow>& i) { return std::string(i.param.name); });

// Bad gathers and models at every Kirchhoff entry, generated over the entries
// and their kernel kinds: a negative trace count is refused naming the count;
// a trace given to a migration holding a sample that is not a finite number
// is refused naming the trace and the sample before it is summed, wherever
// the sample lies (also where no image point reads it) and wherever the trace
// comes from (the gather or a trace data file); a reflectivity node that is
// not a finite number is refused naming the grid and the node, also above the
// surface.  Each kind also runs sound, so that the refusals are the spoil's.
namespace {

struct BadRow {
    std::string name;
    Entry entry;
    bool model;
    std::function<void(Runs&)> spoil;
    std::string message;   // fragment; empty: the run is sound
    bool from_file = false;  // the migration reads its traces from a trace data file
};

struct Kind {
    const char* name;
    std::function<void(Runs&)> set;
};

bool two_d(Entry e) { return e == Entry::km2d || e == Entry::pw1_2d || e == Entry::pw2_2d; }
bool plane_wave(Entry e) { return e != Entry::km2d && e != Entry::km3d; }

const char* entry_name(Entry e, bool model) {
    switch (e) {
        case Entry::km2d: return model ? "km2d_mod" : "km2d_mig";
        case Entry::km3d: return model ? "km3d_mod" : "km3d_mig";
        case Entry::pw1_2d: return model ? "pw1km2d_mod" : "pw1km2d_mig";
        case Entry::pw2_2d: return model ? "pw2km2d_mod" : "pw2km2d_mig";
        case Entry::pw1_3d: return model ? "pw1km3d_mod" : "pw1km3d_mig";
        case Entry::pw2_3d: return model ? "pw2km3d_mod" : "pw2km3d_mig";
    }
    return "";
}

// The kernel kinds of each entry: sort orders, angle limits (with a dip
// limit of 0 the angle kernels image nothing), tables from the solvers.
std::vector<Kind> kinds(Entry e) {
    switch (e) {
        case Entry::km2d:
            return {{"Csg", [](Runs& r) { km2d_kind(r, "CSG", false, true); }},
                    {"Crg", [](Runs& r) { km2d_kind(r, "CRG", false, true); }},
                    {"ZeroOffset", [](Runs& r) { km2d_kind(r, "other", false, true); }},
                    {"Angle", [](Runs& r) { km2d_kind(r, "CSG", true, true); }},
                    {"AngleNoDip", [](Runs& r) { km2d_kind(r, "CSG", true, true); r.m2.km2d.DIP = 0.0f; }},
                    {"CsgSolver", [](Runs& r) { km2d_kind(r, "CSG", false, false); }}};
        case Entry::km3d:
            return {{"Csg", [](Runs& r) { km3d_kind(r, "CSG", false, true); }},
                    {"Crg", [](Runs& r) { km3d_kind(r, "CRG", false, true); }},
                    {"Angle", [](Runs& r) { km3d_kind(r, "other", true, true); }}};
        case Entry::pw1_2d:
        case Entry::pw1_3d: {
            const bool d3 = e == Entry::pw1_3d;
            return {{"Plain", [d3](Runs& r) { pw_kind(r, d3, false, true); }},
                    {"Angle", [d3](Runs& r) { pw_kind(r, d3, true, true); }},
                    {"Solver", [d3](Runs& r) { pw_kind(r, d3, false, false); }}};
        }
        case Entry::pw2_2d:
        case Entry::pw2_3d: {
            const bool d3 = e == Entry::pw2_3d;
            return {{"Files", [d3](Runs& r) { pw_kind(r, d3, false, true); }},
                    {"Solver", [d3](Runs& r) { pw_kind(r, d3, false, false); }}};
        }
    }
    return {};
}

// The gather of an entry: its trace count and its traces.
i4& trace_count(Runs& r, Entry e) {
    switch (e) {
        case Entry::km2d: return r.s2.ng;
        case Entry::km3d: return r.s3.ng;
        case Entry::pw1_2d: return r.a2.ng;
        case Entry::pw2_2d: return r.b2.ng;
        case Entry::pw1_3d: return r.a3.ng;
        case Entry::pw2_3d: return r.b3.ng;
    }
    return r.s2.ng;
}
kstr::Array2<r4>& traces(Runs& r, Entry e) {
    switch (e) {
        case Entry::km2d: return r.s2.data;
        case Entry::km3d: return r.s3.data;
        case Entry::pw1_2d: return r.a2.data;
        case Entry::pw2_2d: return r.b2.data;
        case Entry::pw1_3d: return r.a3.data;
        case Entry::pw2_3d: return r.b3.data;
    }
    return r.s2.data;
}
// The reflectivity an entry models from, and the switch that makes its
// migration read a trace data file.
kstr::Array<r4, 2>* refl2(Runs& r, Entry e) { return e == Entry::km2d ? &r.m2.model2d.refl : &r.q2.model2d.refl; }
kstr::Array<r4, 3>* refl3(Runs& r, Entry e) { return e == Entry::km3d ? &r.m3.model3d.refl : &r.q3.model3d.refl; }
void read_from_file(Runs& r, Entry e) {
    if (e == Entry::km2d) r.m2.km2d.IsReadData = true;
    else if (e == Entry::km3d) r.m3.km3d.IsReadData = true;
    else if (two_d(e)) r.q2.km2d.IsReadData = true;
    else r.q3.km3d.IsReadData = true;
}

std::string node2(i4 iz, i4 ix) { return kstr::text("(", iz, ", ", ix, ")"); }

std::vector<BadRow> bad_rows() {
    std::vector<BadRow> rows;
    const Entry entries[] = {Entry::km2d, Entry::km3d, Entry::pw1_2d, Entry::pw2_2d, Entry::pw1_3d, Entry::pw2_3d};
    // Bad samples: (value, trace, sample); sample nt lies past every node's time.
    struct Sample { const char* tag; r4 v; i4 trace, k; };
    const Sample samples[] = {{"NaN", kNaN, 1, 1}, {"Inf", kInf, 2, 30}, {"MinusInf", -kInf, 3, nt}};
    // Bad reflectivity nodes (value, iz, iy, ix); iy is dropped in 2D.
    struct Node { const char* tag; r4 v; i4 iz, iy, ix; };
    const Node nodes[] = {{"NaN", kNaN, 1, 1, 1}, {"Inf", kInf, 5, 3, 4}, {"MinusInf", -kInf, nz, ny, nx}};
    for (const Entry e : entries) {
        const std::string en = std::string(entry_name(e, true)).substr(0, std::string(entry_name(e, true)).size() - 4);
        const std::string gather_of = plane_wave(e) ? "gather 7" : "the gather";
        for (const bool model : {true, false}) {
            const std::string who = entry_name(e, model);
            // A negative trace count, whatever the kind.
            const i4 ng = two_d(e) ? -3 : -2;
            rows.push_back({en + (model ? "Mod" : "Mig") + "NegativeTraceCount", e, model,
                            [e, ng](Runs& r) { trace_count(r, e) = ng; },
                            plane_wave(e) ? std::string("gather 7 has ng < 0")
                                          : who + ": the gather has ng < 0 (ng = " + std::to_string(ng) + ")"});
            for (const Kind& k : kinds(e)) {
                const std::string base = en + k.name + (model ? "Mod" : "Mig");
                if (model) {
                    rows.push_back({base + "Sound", e, model, k.set, ""});
                    for (const Node& n : nodes) {
                        const std::string where = two_d(e) ? node2(n.iz, n.ix)
                                                           : kstr::text("(", n.iz, ", ", n.iy, ", ", n.ix, ")");
                        const std::string grid = two_d(e) ? "model2d%refl" : "model3d%refl";
                        const std::string of = plane_wave(e)                             ? "gather 7"
                                               : std::string(k.name).starts_with("Crg") ? "the gather of receiver 11"
                                                                                         : "the gather of source 1";
                        rows.push_back({base + "Refl" + n.tag, e, model,
                                        [k, e, n](Runs& r) {
                                            k.set(r);
                                            if (two_d(e)) (*refl2(r, e))(n.iz, n.ix) = n.v;
                                            else (*refl3(r, e))(n.iz, n.iy, n.ix) = n.v;
                                        },
                                        who + ": " + grid + " (reflectivity) of " + of + " is " +
                                            std::to_string(n.v) + " at node " + where + "; it must be a finite number"});
                    }
                } else {
                    for (const bool file : {false, true}) {
                        rows.push_back({base + (file ? "FromFile" : "") + "Sound", e, model, k.set, "", file});
                        for (const Sample& q : samples)
                            rows.push_back({base + (file ? "FromFile" : "") + "Sample" + q.tag, e, model,
                                            [k, e, q](Runs& r) {
                                                k.set(r);
                                                traces(r, e)(q.k, q.trace) = q.v;
                                            },
                                            who + ": trace " + std::to_string(q.trace) + " of " + gather_of +
                                                " is not finite at sample " + std::to_string(q.k),
                                            file});
                    }
                }
            }
        }
    }
    // The converted-wave reflectivity of a gather recorded on the S model, and
    // a node above the surface that no kernel reads.
    rows.push_back({"Km2dConvertedWaveReflNaN", Entry::km2d, true,
                    [](Runs& r) {
                        km2d_kind(r, "CSG", false, false);
                        auto& m = r.m2.model2d;
                        m.vs.allocate(nz, nx);
                        m.vs.fill(2.0f * slow);
                        m.refl_ps.allocate(nz, nx);
                        m.refl_ps.fill(0.5f);
                        m.refl_ps(6, 2) = kNaN;
                        r.m2.km2d.isgvs = true;
                    },
                    "km2d_mod: model2d%refl_ps (reflectivity) of the gather of source 1 is nan at node (6, 2)"});
    for (const Entry e : {Entry::km2d, Entry::pw1_2d}) {
        rows.push_back({std::string(e == Entry::km2d ? "Km2d" : "Pw1_2d") + "ReflAboveTheSurfaceInf", e, true,
                        [e](Runs& r) {
                            auto& topo = e == Entry::km2d ? r.m2.km2d.topo : r.q2.km2d.topo;
                            topo.fill(35.0f);  // columns imaged from row 5
                            (*refl2(r, e))(2, 7) = kInf;
                        },
                        std::string(entry_name(e, true)) + ": model2d%refl (reflectivity) of " +
                            (e == Entry::km2d ? "the gather of source 1" : "gather 7") + " is inf at node (2, 7)"});
    }
    return rows;
}

// One row of the table.
void run_bad_row(const BadRow& row) {
    const std::string p = tmp_prefix("bad_" + row.name);
    Runs r = make_runs(p);
    give_content(r);
    row.spoil(r);
    std::string datafile;
    if (row.from_file) {
        // The gather's traces as records of a trace data file, read instead.
        datafile = p + "traces.bin";
        const kstr::Array2<r4>& d = traces(r, row.entry);
        write_raw(datafile, std::vector<r4>(d.data(), d.data() + d.size()));
        traces(r, row.entry).fill(0.0f);
        read_from_file(r, row.entry);
    }
    if (!row.message.empty()) {
        kstr_test::expect_fatal_naming([&] { (void)run_entry(r, row.entry, row.model, datafile); }, row.message,
                                       row.name);
    } else {
        const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
        std::vector<r4> got;
        try {
            got = run_entry(r, row.entry, row.model, datafile);
        } catch (const kstr::fatal_error& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
        kstr::set_fatal_handler(old);
        EXPECT_FALSE(got.empty());
        for (const r4 v : got) ASSERT_TRUE(std::isfinite(v));
    }
    remove_prefixed(p);
}

}  // namespace

TEST(KirchhoffBadGathers, RefusedNamingTheCountTheTraceOrTheNode) {
    const std::vector<BadRow> rows = bad_rows();
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.name);
        run_bad_row(row);
    }
}

// The inputs every Kirchhoff entry reads, generated over the entries (each
// modelling and migration) and the kinds of bad input: a table file whose
// size is not exactly the grid's (one element more or fewer, a table of a
// grid one row deeper, float32 and 16-bit, on the source side and on a later
// trace's receiver side) is refused naming the file, its size and the size
// the grid needs; a window node count below 1 is refused naming its key; a
// 16-bit scale beyond single precision is refused naming DATA_FORMAT_COE; a
// small negative time prints in a form that shows it.  Plane-wave angle pairs
// of the 3D entries are accepted exactly when the solver's rule accepts them
// (|ang_x| + |ang_y| <= 90 + 1e-4), on either side of a gather, and run.
namespace {

// The table files an entry reads with every table from the files: the
// source-side file and the last receiver's (the run reads it after the others).
struct TableFiles {
    std::string source, receiver;
};
TableFiles table_files(const Runs& r, Entry e) {
    const bool d2 = two_d(e);
    switch (e) {
        case Entry::km2d:
        case Entry::km3d: return {r.file("s", 1, d2), r.file("g", 13, d2)};
        case Entry::pw1_2d:
        case Entry::pw1_3d: return {r.file("w", 7, d2), r.file("g", 13, d2)};
        case Entry::pw2_2d:
        case Entry::pw2_3d: return {r.file("w", 7, d2), r.file("v", 23, d2)};
    }
    return {};
}
std::string grid_text(Entry e) { return two_d(e) ? kstr::text(nz, " x ", nx) : kstr::text(nz, " x ", ny, " x ", nx); }
i4 grid_count(Entry e) { return two_d(e) ? nz * nx : nz * ny * nx; }

// The settings of every entry's Kirchhoff record, for a row that changes one.
template <class F>
void each_settings(Runs& r, Entry e, F&& f) {
    switch (e) {
        case Entry::km2d: return f(r.m2.km2d);
        case Entry::km3d: return f(r.m3.km3d);
        case Entry::pw1_2d:
        case Entry::pw2_2d: return f(r.q2.km2d);
        case Entry::pw1_3d:
        case Entry::pw2_3d: return f(r.q3.km3d);
    }
}

// Every table file of the runs rewritten as 16-bit integers of scale 10^4.
void short_tables(Runs& r, Entry e) {
    for (const i4 id : {1, 11, 12, 13, 7, 21, 22, 23}) {
        const char* kind = id == 1 ? "s" : id == 7 ? "w" : id > 20 ? "v" : "g";
        const std::string f = r.file(kind, id, two_d(e));
        const std::string bytes = kstr_test::slurp(f);
        std::vector<r4> t(bytes.size() / sizeof(r4));
        std::memcpy(t.data(), bytes.data(), bytes.size());
        write_raw(f, as_short(t));
    }
    each_settings(r, e, [](auto& k) {
        k.DATA_FORMAT = "SHORT";
        k.DATA_FORMAT_COE = 4.0f;
    });
}

// The file resized: delta elements of elem bytes appended (or cut).
void resize_elements(const std::string& f, i4 delta, std::size_t elem) {
    std::string bytes = kstr_test::slurp(f);
    if (delta > 0) bytes.append(static_cast<std::size_t>(delta) * elem, '\0');
    else bytes.resize(bytes.size() - static_cast<std::size_t>(-delta) * elem);
    kstr_test::spit(f, bytes);
}

std::vector<BadRow> input_rows() {
    std::vector<BadRow> rows;
    const Entry entries[] = {Entry::km2d, Entry::km3d, Entry::pw1_2d, Entry::pw2_2d, Entry::pw1_3d, Entry::pw2_3d};
    for (const Entry e : entries)
        for (const bool model : {true, false}) {
            const std::string who = entry_name(e, model);
            const std::string base = who + "_";
            // The file names of a row: its prefix, then the table's kind and id.
            const auto file_of = [e](const std::string& row, bool source) {
                const bool pw = plane_wave(e);
                return tmp_prefix("bad_" + row) + (two_d(e) ? "2" : "") +
                       (source ? (pw ? "w7" : "s1") : (e == Entry::pw2_2d || e == Entry::pw2_3d ? "v23" : "g13")) +
                       ".bin";
            };
            const i4 n = grid_count(e);
            const std::string grid = grid_text(e);
            const auto files = [e](Runs& r) {
                r.from_files();
                return table_files(r, e);
            };
            rows.push_back({base + "SoundFromFiles", e, model, [files](Runs& r) { (void)files(r); }, ""});
            rows.push_back({base + "SoundShortFromFiles", e, model,
                            [files, e](Runs& r) { (void)files(r); short_tables(r, e); }, ""});
            // Sizes: element deltas on either side, in either format.
            struct Size { const char* tag; i4 delta; bool shorts; };
            for (const Size s : {Size{"OneMore", 1, false}, Size{"OneFewer", -1, false}, Size{"ShortOneMore", 1, true},
                                 Size{"ShortTwoFewer", -2, true}})
                for (const bool source : {true, false}) {
                    const std::size_t elem = s.shorts ? 2 : 4;
                    const std::string want =
                        kstr::text(" holds ", (n + s.delta) * static_cast<i4>(elem), " bytes; the ", grid,
                                   " grid needs exactly ", n * static_cast<i4>(elem), " (", n,
                                   s.shorts ? " 16-bit" : " float32", " elements)");
                    const std::string name = base + s.tag + (source ? "Source" : "Receiver");
                    rows.push_back({name, e, model,
                                    [files, e, s, source, elem](Runs& r) {
                                        const TableFiles t = files(r);
                                        if (s.shorts) short_tables(r, e);
                                        resize_elements(source ? t.source : t.receiver, s.delta, elem);
                                    },
                                    "traveltime table file " + file_of(name, source) + want});
                }
            // A table made on a grid one row deeper: every column one node
            // longer, its total nx (or ny nx) elements too many.
            const i4 extra = two_d(e) ? nx : ny * nx;
            rows.push_back({base + "DeeperGridReceiver", e, model,
                            [files, e](Runs& r) {
                                const TableFiles t = files(r);
                                write_raw(t.receiver, straight_table(nz + 1, two_d(e) ? 1 : ny, nx, d, slow, 0, 0, 70));
                            },
                            kstr::text(file_of(base + "DeeperGridReceiver", false), " holds ", (n + extra) * 4,
                                       " bytes; the ", grid, " grid needs exactly ", n * 4)});
            // Node counts of the window, each key.
            const std::string m = two_d(e) ? "model2d%" : "model3d%";
            std::vector<const char*> keys = {"NZ", "NX"};
            if (!two_d(e)) keys.insert(keys.begin() + 1, "NY");
            for (const char* key : keys)
                for (const i4 v : {0, -3})
                    rows.push_back({base + key + (v == 0 ? "Zero" : "Negative"), e, model,
                                    [e, key, v](Runs& r) {
                                        const std::string k(key);
                                        auto set = [&](auto& g) {
                                            (k == "NZ" ? g.NZ : k == "NX" ? g.NX : g.NY) = v;
                                        };
                                        auto set2 = [&](auto& g) { (k == "NZ" ? g.NZ : g.NX) = v; };
                                        if (e == Entry::km2d) set2(r.m2.model2d);
                                        else if (e == Entry::km3d) set(r.m3.model3d);
                                        else if (two_d(e)) set2(r.q2.model2d);
                                        else set(r.q3.model3d);
                                    },
                                    kstr::text(": ", m, key, " = ", v, " must be at least 1")});
            // 16-bit scales beyond single precision, either sign.
            for (const r4 c : {-40.0f, -35.0f, 38.6f, 45.0f})
                rows.push_back({base + "Scale" + std::to_string(static_cast<int>(c * 10)), e, model,
                                [files, e, c](Runs& r) {
                                    (void)files(r);
                                    short_tables(r, e);
                                    each_settings(r, e, [c](auto& k) { k.DATA_FORMAT_COE = c; });
                                },
                                kstr::text(": DATA_FORMAT_COE = ", c, " scales 16-bit traveltimes by 10^",
                                           std::fabs(c), ", beyond single precision")});
            // A point-source time a hair below zero, shown as it is.
            if (e != Entry::pw2_2d && e != Entry::pw2_3d)
                rows.push_back({base + "TinyNegativeTime", e, model,
                                [files, e](Runs& r) {
                                    const TableFiles t = files(r);
                                    spoil(t.receiver, two_d(e) ? 2 * nz + 2 : 3 * nz + 2, -1.0e-9f);
                                },
                                two_d(e) ? " holds -1e-09 at node (3, 3): a traveltime must be finite and not negative"
                                         : " holds -1e-09 at node (3, 4, 1): a traveltime must be finite and not "
                                           "negative"});
        }
    return rows;
}

}  // namespace

TEST(KirchhoffInputs, TableFilesNodeCountsAndScalesRefusedNamingTheInput) {
    const std::vector<BadRow> rows = input_rows();
    for (const BadRow& row : rows) {
        SCOPED_TRACE(row.name);
        run_bad_row(row);
    }
}

// Table prefixes of any length: the same tables under a prefix of 126
// characters in one name, or of 300 and 450 characters through nested
// folders, give every entry the bits of a short prefix.
TEST(KirchhoffInputs, LongTablePrefixesReadTheSameTables) {
    const std::string root = ::testing::TempDir() + "km_" + std::to_string(::getpid()) + "_long/";
    auto prefix_of = [&](std::size_t length) {
        std::string p = root;
        while (p.size() + 120 < length) {
            p += std::string(100, 'd') + "/";
            std::filesystem::create_directories(p);
        }
        std::filesystem::create_directories(p);
        const std::string stem = "abcdefghi0abcdefghi1abcdefghi2abcdefghi3abcdefghi4abcdefghi5abcdefghi6abcdefghi7abcdefghi8"
                                 "abcdefghi9abcdefghi0abcdefghi1";
        p += stem.substr(0, length - p.size());
        return p;
    };
    const Entry entries[] = {Entry::km2d, Entry::km3d, Entry::pw1_2d, Entry::pw2_2d, Entry::pw1_3d, Entry::pw2_3d};
    for (const std::size_t length : {std::size_t{126}, std::size_t{300}, std::size_t{450}}) {
        const std::string lp = prefix_of(length);
        ASSERT_EQ(lp.size(), length);
        for (const Entry e : entries)
            for (const bool model : {true, false}) {
                SCOPED_TRACE(kstr::text(entry_name(e, model), " prefix of ", length));
                const std::string sp = tmp_prefix("short");
                Runs a = make_runs(sp), b = make_runs(lp);
                for (Runs* r : {&a, &b}) {
                    give_content(*r);
                    r->from_files();
                }
                const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
                std::vector<r4> want, got;
                try {
                    want = run_entry(a, e, model);
                    got = run_entry(b, e, model);
                } catch (const kstr::fatal_error& err) {
                    ADD_FAILURE() << err.what();
                }
                kstr::set_fatal_handler(old);
                ASSERT_FALSE(want.empty());
                ASSERT_EQ(got.size(), want.size());
                EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(r4)), 0) << "bits differ";
                r8 peak = 0;
                for (const r4 v : got) peak = std::max(peak, static_cast<r8>(std::fabs(v)));
                EXPECT_GT(peak, 0.0);
                remove_prefixed(sp);
            }
    }
    std::filesystem::remove_all(root);
}

// The angle pairs of 3D plane waves: on the source side of both entries and
// on the receiver side of the two-sided ones, with the tables computed, every
// pair (a, 90 - a), its sign flips and the pairs that pass 90 by 5e-5 run to
// a finite output; pairs past 90 by 3e-4 are refused naming the wave and its
// angles.  The rule is the solver's, stated here on the angles in double.
TEST(KirchhoffInputs, GrazingPlaneWavesFollowTheSolversRule) {
    struct Side { const char* name; Entry e; bool receiver; };
    const Side sides[] = {{"pw1_3d source", Entry::pw1_3d, false},
                          {"pw2_3d source", Entry::pw2_3d, false},
                          {"pw2_3d receiver", Entry::pw2_3d, true}};
    const std::string p = tmp_prefix("grazing");
    Runs base = make_runs(p);
    give_content(base);
    pw_kind(base, true, false, false);
    i4 accepted = 0, refused = 0;
    for (const Side& s : sides)
        for (const bool model : {true, false})
            for (i4 a = 1; a <= 89; ++a)
                for (const r8 past : {0.0, 5.0e-5, 3.0e-4})
                    for (const int flip : {0, 1, 2}) {
                        r4 ax = static_cast<r4>(a), ay = static_cast<r4>(90.0 + past - a);
                        if (flip == 1) ax = -ax;
                        if (flip == 2) ay = -ay;
                        if (flip != 0 && a % 11 != 0) continue;  // sign flips on every eleventh pair
                        const bool admissible =
                            std::fabs(static_cast<r8>(ax)) + std::fabs(static_cast<r8>(ay)) <= 90.0 + 1.0e-4;
                        Runs& r = base;
                        const r4 keep[] = {r.a3.theta_x1, r.a3.theta_y1, r.b3.theta_x1, r.b3.theta_y1,
                                           r.b3.theta_x2(2), r.b3.theta_y2(2)};
                        if (s.receiver) {
                            r.b3.theta_x2(2) = ax;
                            r.b3.theta_y2(2) = ay;
                        } else if (s.e == Entry::pw1_3d) {
                            r.a3.theta_x1 = ax;
                            r.a3.theta_y1 = ay;
                        } else {
                            r.b3.theta_x1 = ax;
                            r.b3.theta_y1 = ay;
                        }
                        const std::string label = kstr::text(s.name, model ? " mod " : " mig ", ax, ", ", ay);
                        const std::string msg = kstr_test::fatal_message([&] {
                            const kstr::fatal_handler old = kstr::set_fatal_handler(kstr::throwing_fatal_handler);
                            try {
                                const std::vector<r4> out = run_entry(r, s.e, model);
                                kstr::set_fatal_handler(old);
                                for (const r4 v : out) ASSERT_TRUE(std::isfinite(v)) << label;
                            } catch (...) {
                                kstr::set_fatal_handler(old);
                                throw;
                            }
                        });
                        r.a3.theta_x1 = keep[0];
                        r.a3.theta_y1 = keep[1];
                        r.b3.theta_x1 = keep[2];
                        r.b3.theta_y1 = keep[3];
                        r.b3.theta_x2(2) = keep[4];
                        r.b3.theta_y2(2) = keep[5];
                        if (admissible) {
                            ++accepted;
                            EXPECT_EQ(msg, "") << label;
                        } else {
                            ++refused;
                            const i4 id = s.receiver ? 22 : 7;
                            const char* kx = s.receiver ? "theta_x2" : "theta_x1";
                            const char* ky = s.receiver ? "theta_y2" : "theta_y1";
                            EXPECT_NE(msg.find(kstr::text(entry_name(s.e, model), ": plane wave ", id, " has ", kx,
                                                          " = ", ax, " and ", ky, " = ", ay)),
                                      std::string::npos)
                                << label << ": " << msg;
                            EXPECT_NE(msg.find("past the grazing 90"), std::string::npos) << label << ": " << msg;
                        }
                    }
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 100);
    remove_prefixed(p);
}
