// Under MPI a refusal on one process ends the whole job: every process
// migrates its own 2D gather from table files, the images are summed on rank
// 0, which writes the image file; a corrupt table on one rank must end every
// rank with status 1 before any image is written (mpi_test_km_refusal.cmake).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "module_datatype.hpp"
#include "module_fftw.hpp"
#include "module_km2d.hpp"
#include "module_kstr_mpi.hpp"
#include "module_source.hpp"

namespace {

using kstr::i4;
using kstr::r4;

constexpr i4 nz = 12, nx = 16, nt = 80, nw = 21, ng = 4;
constexpr r4 d = 10.0f, dt = 0.002f, slow = 0.0005f;
const char* const kImage = "kstr_kmref_image.bin";

void write_floats(const std::string& name, const std::vector<r4>& v) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(r4)));
}

// Straight-ray times from (0, x).
std::vector<r4> table(r4 x) {
    std::vector<r4> t(static_cast<std::size_t>(nz) * nx);
    for (i4 ix = 0; ix < nx; ++ix)
        for (i4 iz = 0; iz < nz; ++iz)
            t[static_cast<std::size_t>(ix) * nz + iz] = slow * std::hypot(iz * d, ix * d - x);
    return t;
}

// Rank r migrates the gather of source r + 1 from its table files; on
// bad_rank receiver table 3 holds a NaN.  Rank 0 writes the summed image.
void migrate_all(int bad_rank) {
    const int rank = module_kstr_mpi::rank;
    const std::string p = ::testing::TempDir() + "kstr_kmref_" + std::to_string(rank) + "_";
    module_datatype::kmmod2d m;
    m.model2d.NZ = nz;
    m.model2d.NX = nx;
    m.model2d.DX = m.model2d.DZ = d;
    m.km2d.topo.allocate(nx);
    m.km2d.SORT_IN = "CSG";
    m.km2d.DATA_FORMAT = "DEFAULT";
    m.km2d.IsSaveTTT = m.km2d.IsSaveBothTTT = true;
    kstr::Array1<r4> w;
    w.allocate(nw);
    module_source::ricker_samples(w, nw, 25.0f, dt);
    m.km2d.NT = nt;
    m.km2d.DT = dt;
    m.km2d.NT_CONV = nw + nt - 1;
    m.km2d.wavelet_spectrum.allocate(m.km2d.NT_CONV);
    module_fftw::fft_wavelet(w, m.km2d.wavelet_spectrum, nw, m.km2d.NT_CONV);
    module_datatype::shot2d s;
    s.ng = ng;
    for (auto* a : {&s.sid, &s.gid}) a->allocate(ng);
    for (auto* a : {&s.xs, &s.zs, &s.xg, &s.zg}) a->allocate(ng);
    const r4 xs = 20.0f + 30.0f * rank;
    write_floats(p + "s" + std::to_string(rank + 1) + ".bin", table(xs));
    for (i4 i = 1; i <= ng; ++i) {
        s.sid(i) = rank + 1;
        s.xs(i) = xs;
        s.gid(i) = i;
        s.xg(i) = 35.0f * i;
        std::vector<r4> t = table(s.xg(i));
        if (rank == bad_rank && i == 3) t[40] = std::numeric_limits<r4>::quiet_NaN();
        write_floats(p + "g" + std::to_string(i) + ".bin", t);
    }
    s.data.allocate(nt, ng);
    for (i4 i = 1; i <= ng; ++i) s.data(30 + 5 * i, i) = 1.0f;
    module_datatype::image2d img;
    img.image.allocate(nz, nx);
    module_km2d::km2d_mig(m, s, img, "", p + "s", p + "g");
    std::vector<r4> sum(static_cast<std::size_t>(nz) * nx, 0.0f);
    MPI_Reduce(img.image.data(), sum.data(), nz * nx, MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);  // no process goes on while another has not finished its gather
    if (rank == 0) write_floats(kImage, sum);
}

}  // namespace

TEST(KmRefusal, SoundGathersGiveTheImageOnRankZero) {
    if (module_kstr_mpi::rank == 0) std::filesystem::remove(kImage);
    MPI_Barrier(MPI_COMM_WORLD);
    migrate_all(-1);
    if (module_kstr_mpi::rank == 0) {
        EXPECT_EQ(std::filesystem::file_size(kImage), sizeof(r4) * nz * nx);
        std::filesystem::remove(kImage);
    }
}

TEST(KmRefusal, DISABLED_CorruptTableOnOneRankEndsEveryRank) {
    kstr::set_fatal_handler(module_kstr_mpi::abort_fatal_handler);
    migrate_all(1);
    ADD_FAILURE() << "the run went on after a corrupt table file";
}
