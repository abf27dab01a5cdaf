// Collective readers of every family on several processes: each rank ends
// with the record that a serial read of the file gives, also when it held an
// older record and named a file that does not exist (only rank 0 opens it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "acq_test_support.hpp"
#include "module_acquisition2d.hpp"
#include "module_acquisition3d.hpp"
#include "module_kstr_mpi.hpp"

using namespace acq_test;
namespace a2 = module_acquisition2d;
namespace a3 = module_acquisition3d;
namespace mpi = module_kstr_mpi;
namespace dt = module_datatype;

namespace {

std::string fixture(const std::string& f) { return kstr_test::fixture_path(__FILE__, "acquisition", f); }

// Each process has its own id, so the broadcast puts rank 0's id into all copies before the name
// is formed, and all ranks get the same path. The call is collective: a rank that skips it, or
// makes it at another point, leaves the others waiting.
std::string shared_path(const std::string& tag) {
    i4 id = static_cast<i4>(::getpid());
    mpi::mpi_bcast_i4_1i(id);
    return ::testing::TempDir() + "kstr_acqfam_" + std::to_string(id) + "_" + tag;
}

// The stream lives in the inner block, so its destructor has flushed and closed the file before
// rank 0 reaches the barrier. No other rank passes the barrier earlier, and so none can open a
// half-written file.
void rank0_writes(const std::string& p, const std::string& text) {
    if (mpi::rank == 0) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// The barrier comes first here: rank 0 may delete the file only when all ranks are done with their
// serial reads of it.
void rank0_removes(const std::string& p) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpi::rank == 0) std::remove(p.c_str());
}

// The name rank 0 reads; the other ranks pass one that does not exist.
std::string mine(const std::string& f) { return mpi::rank == 0 ? f : f + ".absent"; }

// Serial read on every rank, then the collective read over an older record.
template <class R, class Serial, class Collective, class Same>
void check(const std::string& file, const char* type, Serial serial, Collective collective, Same same, R older) {
    // The expected record is read by each rank for itself from the real file, without any
    // communication. A difference found below therefore comes from the collective path and not
    // from the file.
    R want;
    serial(file, type, want);
    const kstr::i8 chunk = mpi::detail::max_chunk;
    // The first pass keeps the chunk size in force, the second lowers it to 5 so that the arrays
    // have to travel in several pieces. A mistake at a chunk border would show only in the second
    // pass.
    for (const kstr::i8 c : {chunk, kstr::i8{5}}) {
        mpi::detail::max_chunk = c;
        // The older record is moved into the first pass, and the second pass starts from an empty
        // one. The assignment after the move gives the moved-from object a defined state again. So
        // replacing old contents is tested with the normal chunk size, and filling an empty record
        // with the small one.
        R got = std::move(older);
        older = R{};
        collective(mine(file), type, got);
        same(got, want);
    }
    // The chunk size is a global of the MPI module. Left at 5 it would change the later calls of
    // check, which take their normal size from it.
    mpi::detail::max_chunk = chunk;
}

// Fills only members that the gather-based records share, so one template serves the ms, pw1 and
// pw2 types in 2D and 3D. A rank that kept its own id -9 or count 8 instead of taking over rank
// 0's record would differ from the serial read.
template <class R>
R older_record() {
    R r;
    r.npro = 1;
    r.proid.allocate(1);
    r.proid(1) = -9;
    r.ng.allocate(1);
    r.ng(1) = 8;
    r.ngmax = 8;
    r.ng_total = 8;
    return r;
}

}  // namespace

TEST(CollectiveFamilies, EveryRankHoldsRankZerosRecord2d) {
    // The comparison names its members one by one, so a member added to the record is not compared
    // until it is listed here. A failure message counts from 1 in list order: "member 9" is xs in
    // this list.
    const auto ms_same = [](const dt::ms_coord2d& a, const dt::ms_coord2d& b) {
        using R = dt::ms_coord2d;
        expect_members(a, b, &R::npro, &R::nsmax, &R::ngmax, &R::ng_total, &R::proid, &R::nsrc, &R::ng, &R::sid,
                       &R::xs, &R::zs, &R::delay, &R::polarity, &R::gid, &R::xg, &R::zg, &R::tg);
    };
    const auto pw1_same = [](const dt::pw1_coord2d& a, const dt::pw1_coord2d& b) {
        using R = dt::pw1_coord2d;
        expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                       &R::xref_1, &R::xg, &R::zg, &R::t);
    };
    const auto pw2_same = [](const dt::pw2_coord2d& a, const dt::pw2_coord2d& b) {
        using R = dt::pw2_coord2d;
        expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                       &R::xref_1, &R::zp2, &R::theta_x2, &R::xref_2, &R::t);
    };
    for (const auto& [sfx, type] : {std::pair{".bin", "BINARY"}, std::pair{".txt", "ASCII"}}) {
        SCOPED_TRACE(type);
        check(fixture(std::string("ms2d") + sfx), type, a2::read_ms_coordfile, a2::read_ms_coordfile_mpi, ms_same,
              older_record<dt::ms_coord2d>());
        check(fixture(std::string("pw1_2d") + sfx), type, a2::read_pw1_coordfile, a2::read_pw1_coordfile_mpi,
              pw1_same, older_record<dt::pw1_coord2d>());
        check(fixture(std::string("pw2_2d") + sfx), type, a2::read_pw2_coordfile, a2::read_pw2_coordfile_mpi,
              pw2_same, older_record<dt::pw2_coord2d>());
        // The index files go through the same comparisons as the full files. Since these also
        // compare whether an array is allocated, a rank must agree with the serial read on the
        // trace arrays as well, not just on ids and counts.
        check(fixture(std::string("index") + sfx), type, a2::read_pw1_coordfile_all, a2::read_pw1_coordfile_all_mpi,
              pw1_same, older_record<dt::pw1_coord2d>());
        check(fixture(std::string("index") + sfx), type, a2::read_ms_coordfile_all, a2::read_ms_coordfile_all_mpi,
              ms_same, older_record<dt::ms_coord2d>());
        check(fixture(std::string("index") + sfx), type, a2::read_pw2_coordfile_all, a2::read_pw2_coordfile_all_mpi,
              pw2_same, older_record<dt::pw2_coord2d>());
    }
    // This record counts its entries in n and has no npro or ng, so older_record cannot build it.
    // Four entries with only xs allocated are enough to leave something old behind.
    dt::eik_coord2d older;
    older.n = 4;
    older.xs.allocate(4);
    check(fixture("eik2d.bin"), "BINARY", a2::read_eik_coordfile, a2::read_eik_coordfile_mpi,
          [](const dt::eik_coord2d& a, const dt::eik_coord2d& b) {
              using R = dt::eik_coord2d;
              expect_members(a, b, &R::n, &R::proid, &R::sid, &R::xs, &R::zs);
          },
          std::move(older));

    // Parameter lists: text only, the record not reset.
    const std::string l1 = shared_path("pw1.par"), l2 = shared_path("pw2.par");
    rank0_writes(l1, "7 10 500 25\n8 -5 300 0\n");
    rank0_writes(l2, "5 1 10 0 0 1 1 1\n5 2 11 0 0 2 2 2\n7 1 0 0 0 3 3 3\n");
    // The list readers take a file and a record but no type, while check passes three arguments.
    // The wrapper drops the type, which is why the calls below can give an empty text for it. The
    // generic record parameter lets one wrapper fit the serial and the collective reader.
    const auto list = [](auto read) { return [read](const std::string& f, const char*, auto& r) { read(f, r); }; };
    // check starts its serial read from an empty record, so the collective read must start from an
    // empty one too. With an older record, members that the reader leaves alone would differ
    // between the two.
    check(l1, "", list(a2::read_pw1_par), list(a2::read_pw1_par_mpi), pw1_same, dt::pw1_coord2d{});
    check(l2, "", list(a2::read_pw2_par), list(a2::read_pw2_par_mpi), pw2_same, dt::pw2_coord2d{});
    rank0_removes(l1);
    rank0_removes(l2);
}

TEST(CollectiveFamilies, EveryRankHoldsRankZerosRecord3d) {
    const auto ms_same = [](const dt::ms_coord3d& a, const dt::ms_coord3d& b) {
        using R = dt::ms_coord3d;
        expect_members(a, b, &R::npro, &R::nsmax, &R::ngmax, &R::ng_total, &R::proid, &R::nsrc, &R::ng, &R::sid,
                       &R::xs, &R::ys, &R::zs, &R::delay, &R::polarity, &R::gid, &R::xg, &R::yg, &R::zg, &R::tg);
    };
    const auto pw1_same = [](const dt::pw1_coord3d& a, const dt::pw1_coord3d& b) {
        using R = dt::pw1_coord3d;
        expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                       &R::theta_y1, &R::xref_1, &R::yref_1, &R::xg, &R::yg, &R::zg, &R::t);
    };
    const auto pw2_same = [](const dt::pw2_coord3d& a, const dt::pw2_coord3d& b) {
        using R = dt::pw2_coord3d;
        expect_members(a, b, &R::npro, &R::ngmax, &R::ng_total, &R::proid, &R::ng, &R::gid, &R::zp1, &R::theta_x1,
                       &R::theta_y1, &R::xref_1, &R::yref_1, &R::zp2, &R::theta_x2, &R::theta_y2, &R::xref_2,
                       &R::yref_2, &R::t);
    };
    for (const auto& [sfx, type] : {std::pair{".bin", "BINARY"}, std::pair{".txt", "ASCII"}}) {
        SCOPED_TRACE(type);
        check(fixture(std::string("ms3d") + sfx), type, a3::read_ms_coordfile, a3::read_ms_coordfile_mpi, ms_same,
              older_record<dt::ms_coord3d>());
        check(fixture(std::string("pw1_3d") + sfx), type, a3::read_pw1_coordfile, a3::read_pw1_coordfile_mpi,
              pw1_same, older_record<dt::pw1_coord3d>());
        check(fixture(std::string("pw2_3d") + sfx), type, a3::read_pw2_coordfile, a3::read_pw2_coordfile_mpi,
              pw2_same, older_record<dt::pw2_coord3d>());
        // The same index files as in the 2D test are used, since an index record holds just an id
        // and a count and no coordinates.
        check(fixture(std::string("index") + sfx), type, a3::read_ms_coordfile_all, a3::read_ms_coordfile_all_mpi,
              ms_same, older_record<dt::ms_coord3d>());
    }
    // Here the ranks start from an empty record in both passes; replacing an older one is tried
    // for this family in the 2D test.
    check(fixture("eik3d.bin"), "BINARY", a3::read_eik_coordfile, a3::read_eik_coordfile_mpi,
          [](const dt::eik_coord3d& a, const dt::eik_coord3d& b) {
              using R = dt::eik_coord3d;
              expect_members(a, b, &R::n, &R::proid, &R::sid, &R::xs, &R::ys, &R::zs);
          },
          dt::eik_coord3d{});
    const std::string l1 = shared_path("pw1_3d.par"), l2 = shared_path("pw2_3d.par");
    rank0_writes(l1, "7 10 500 -5 300 0\n");
    rank0_writes(l2, "4 1 1 2 3 4 5 6 7 8 9 10\n4 2 1 2 3 4 55 16 17 18 19 20\n6 1 0 0 0 0 0 1 1 1 1 1\n");
    const auto list = [](auto read) { return [read](const std::string& f, const char*, auto& r) { read(f, r); }; };
    check(l1, "", list(a3::read_pw1_par), list(a3::read_pw1_par_mpi), pw1_same, dt::pw1_coord3d{});
    check(l2, "", list(a3::read_pw2_par), list(a3::read_pw2_par_mpi), pw2_same, dt::pw2_coord3d{});
    rank0_removes(l1);
    rank0_removes(l2);
}

// Run by themselves (see the .cmake file): rank 0's file is cut short, holds
// a value that is not a number or a plane-wave angle that is not finite; the
// whole job must end with a message naming the file.
template <class R, class F>
void ends_every_rank(const std::string& file, const std::string& bytes, F read) {
    const std::string p = shared_path(file);
    rank0_writes(p, bytes);
    // Rank 0 alone meets the bad input while the others are inside the collective read. The
    // handler has to end the whole job: if rank 0 merely left the read, the others would go on
    // waiting for its broadcast.
    kstr::set_fatal_handler(mpi::abort_fatal_handler);
    R r;
    read(mine(p), r);
    // Reached only when the read returns, so a rank that carries on fails the test by itself. As
    // the job is expected to end before this line, the input file is not removed.
    ADD_FAILURE() << "the run went on after " << file;
}

TEST(CollectiveFamilies, DISABLED_TruncatedFileEndsEveryRank) {
    ends_every_rank<dt::ms_coord2d>("kstr_truncated_ms.bin", kstr_test::slurp(fixture("ms2d.bin")).substr(0, 80),
                                    [](const std::string& f, auto& r) { a2::read_ms_coordfile_mpi(f, "BINARY", r); });
}

TEST(CollectiveFamilies, DISABLED_ValueThatIsNotANumberEndsEveryRank) {
    ends_every_rank<dt::pw2_coord3d>("kstr_bad_value_pw2.txt", "5 1 0 0 0 1 1 1\n5 2 0 zero 0 2 2 2\n",
                                     [](const std::string& f, auto& r) { a3::read_pw2_par_mpi(f, r); });
}

TEST(CollectiveFamilies, DISABLED_NonFiniteAngleEndsEveryRank) {
    // The first line is well formed, so the reader has to get as far as the second one. There nan
    // stands in the second column, where the first line has the angle 10.
    ends_every_rank<dt::pw1_coord2d>("kstr_nan_angle_pw1.txt", "1 10 500 0\n2 nan 500 0\n",
                                     [](const std::string& f, auto& r) { a2::read_pw1_par_mpi(f, r); });
}
