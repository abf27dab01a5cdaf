// Parameter-set readers under several processes: rank 0 reads, every rank must
// end with the same records.  The expected dumps in data/read_para were written
// from the key tables (defaults.dump: no key given; full.dump: full.par, which
// gives every key a value of its own, so a value that is not broadcast shows up
// as a default on the other ranks).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kstr_base.hpp"
#include "module_datatype.hpp"
#include "module_kstr_mpi.hpp"
#include "module_read_para.hpp"
#include "test_support.hpp"

namespace {

namespace dt = module_datatype;
namespace rp = module_read_para;
using module_kstr_mpi::rank;

// Callers append a file name straight to the result, so the path has to end in a separator.
std::string data_dir() {
    return kstr_test::fixture_path(__FILE__, "read_para", "");
}

// A file that cannot be opened fails an EXPECT, which does not stop the test; the returned text is
// then empty and the comparison with a dump fails as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A parameter file written by rank 0 and seen by it alone.
struct ParFile {
    std::string path;
    // The process id keeps parallel jobs apart, but it normally also gives the ranks of one job
    // different paths. Rank 0's path is the one that names a file, so a reader handed p.path on
    // another rank cannot open it there and has to take its values from rank 0.
    ParFile(const std::string& name, const std::string& text)
        : path(::testing::TempDir() + "kstr_read_para_" + name + "_" + std::to_string(::getpid()) + ".par") {
        // The stream closes at the end of this block, before the barrier, so the text is complete
        // once the ranks go on to read.
        if (rank == 0) {
            std::ofstream out(path);
            out << text;
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
    // Removal waits until the ranks have left their readers. Both barriers are collective: every
    // rank must create and destroy the same ParFile objects in the same order, or the job hangs.
    ~ParFile() {
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank == 0) std::remove(path.c_str());
    }
};

// Every parameter record, each holding arrays (and, off rank 0, stale
// scalars) before it is read.
struct Records {
    dt::fname fn;
    dt::other oth;
    dt::aperture aper;
    dt::nsnr ns;
    dt::source src;
    dt::fd2d fd2;
    dt::model2d m2;
    dt::fd3d fd3;
    dt::model3d m3;
    dt::water_model2d wm2;
    dt::water_model3d wm3;
    dt::km2d km2;
    dt::km3d km3;
    dt::gdm2d g2;
    dt::gdm3d g3;
    dt::inv iv;

    // The extents are arbitrary. The dump prints an allocated array as its extents and a missing
    // one as absent, so an array that survives the read shows up, for example as (4) for the
    // source wavelet.
    Records() {
        src.wavelet.allocate(4);
        fd2.itopo.allocate(3);
        m2.vel.allocate(2, 3);
        m2.den.allocate(2, 3);
        m2.refl_ps.allocate(2, 3);
        fd3.itopo.allocate(2, 2);
        m3.vel.allocate(2, 2, 2);
        wm2.model.vs.allocate(1, 1);
        wm3.model.mu.allocate(1, 1, 1);
        km2.wavelet_spectrum.allocate(5);
        km2.topo.allocate(3);
        km3.topo.allocate(2, 2);
        g2.wavelet_spectrum.allocate(5);
        g3.topo.allocate(1, 1);
        // Off rank 0 a field that the reader neither resets nor broadcasts would keep its stale
        // value, such as 77 for NT, and carry it into the dump compared on that rank.
        if (rank != 0) {
            oth.NT = 77;
            aper.X0 = 7;
            ns.NREC = 7;
            iv.NIT = 7;
            fn.VEL_FILE = "stale";
            m2.NX = 7;
            km2.issvs = true;
        }
    }
};

// The first reader fills six records and the other ten are read one set at a time, which covers
// the sixteen fields of Records. The readers broadcast, so the ranks have to make these calls in
// the same order.
void read_all(const std::string& par, Records& r) {
    rp::readparamfile_a2d(par, r.fn, r.oth, r.aper, r.src, r.fd2, r.m2);
    rp::readparamfile_sub_nsnr(par, r.ns);
    rp::readparamfile_sub_fd3d(par, r.fd3);
    rp::readparamfile_sub_model3d(par, r.m3);
    rp::readparamfile_sub_water_model2d(par, r.wm2);
    rp::readparamfile_sub_water_model3d(par, r.wm3);
    rp::readparamfile_sub_km2d(par, r.km2);
    rp::readparamfile_sub_km3d(par, r.km3);
    rp::readparamfile_sub_gdm2d(par, r.g2);
    rp::readparamfile_sub_gdm3d(par, r.g3);
    rp::readparamfile_sub_inv(par, r.iv);
}

// The text is compared whole with the stored dumps, so the order of the records is part of the
// expected result; it differs from the reading order in read_all, where ns comes after m2. Adding
// or moving a line here means new dump files.
std::string dump_all(const Records& r) {
    std::ostringstream os;
    dt::dump(os, r.fn);
    dt::dump(os, r.oth);
    dt::dump(os, r.aper);
    dt::dump(os, r.ns);
    dt::dump(os, r.src);
    dt::dump(os, r.fd2);
    dt::dump(os, r.m2);
    dt::dump(os, r.fd3);
    dt::dump(os, r.m3);
    dt::dump(os, r.wm2);
    dt::dump(os, r.wm3);
    dt::dump(os, r.km2);
    dt::dump(os, r.km3);
    dt::dump(os, r.g2);
    dt::dump(os, r.g3);
    dt::dump(os, r.iv);
    return os.str();
}

TEST(ReadParaSets, EmptyFileGivesEveryDefaultOnEveryRank) {
    ParFile p("empty", "");
    Records r;
    read_all(p.path, r);
    EXPECT_EQ(dump_all(r), slurp(data_dir() + "defaults.dump")) << "rank " << rank;
    // A fresh text matches no keyword; the read one does.
    EXPECT_TRUE(r.fd2.FD_TYPE == "2ND");
    EXPECT_FALSE(dt::fd2d{}.FD_TYPE == "2ND");
}

TEST(ReadParaSets, EveryKeyReachesEveryRank) {
    Records r;
    read_all(data_dir() + "full.par", r);
    EXPECT_EQ(dump_all(r), slurp(data_dir() + "full.dump")) << "rank " << rank;
}

// The key table that the usage and the documentation print holds the
// defaults the reader applies: with only NT, DT and DX given, every other
// documented key reads its printed default, and a default "as KEY" reads the
// value of that key.
TEST(ReadParaSets, DocumentedDefaultsAreWhatTheReaderGives) {
    ParFile p("documented", "NT=321\nDT=0.004\nDX=7.5\n");
    Records r;
    rp::readparamfile_a2d(p.path, r.fn, r.oth, r.aper, r.src, r.fd2, r.m2);
    const std::vector<rp::key_doc> docs = rp::key_docs_a2d();
    std::map<std::string, std::string> value;
    // emplace keeps the first value of a repeated key, so a key listed twice makes the map smaller
    // than the key table and the size check below catches it.
    for (const auto& [k, v] : rp::key_values_a2d(r.fn, r.oth, r.aper, r.src, r.fd2, r.m2)) value.emplace(k, v);
    // Stops the test on a mismatch, since the lookups with [] below would insert empty values for
    // missing keys.
    ASSERT_EQ(value.size(), docs.size()) << "one value per documented key";
    EXPECT_EQ(value["NT"], "321");
    EXPECT_EQ(value["DT"], "0.004");
    EXPECT_EQ(value["DX"], "7.5");
    int follows = 0;
    for (const rp::key_doc& d : docs) {
        SCOPED_TRACE(d.key);
        EXPECT_FALSE(d.unit.empty() && (d.key == "DX" || d.key == "DT" || d.key == "FREQ")) << "a unit";
        EXPECT_TRUE(d.type == "file name" || d.type == "text" || d.type == "integer" || d.type == "real" ||
                    d.type == "logical")
            << d.type;
        if (d.key == "NT" || d.key == "DT" || d.key == "DX") continue;
        // rfind with position 0 tests the prefix alone. The key name starts at offset 3, so a
        // default written "as DX" would be looked up under DX, which reads 7.5 here.
        if (d.def.rfind("as ", 0) == 0) {
            ++follows;
            ASSERT_TRUE(value.count(d.def.substr(3))) << d.def;
            EXPECT_EQ(value[d.key], value[d.def.substr(3)]) << d.def;
        } else {
            EXPECT_EQ(value[d.key], d.def);
        }
    }
    EXPECT_EQ(follows, 3) << "NT_OUT, DT_OUT and DZ";
}

struct DerivedCase {
    const char* name;
    const char* text;
    std::function<void(const Records&)> check;
};

TEST(ReadParaSets, DefaultsThatFollowOtherKeys) {
    const std::vector<DerivedCase> cases = {
        {"nt_only", "NT=500\n",
         [](const Records& r) {
             EXPECT_EQ(r.oth.NT, 500);
             EXPECT_EQ(r.oth.NT_IN, 500);
             EXPECT_EQ(r.oth.NT_OUT, 500);
             EXPECT_EQ(r.fd2.NT, 500);
             EXPECT_EQ(r.fd3.NT, 500);
             // 999 is 2 * 500 - 1: the 2D set derives NT_CONV from NT when the file has no such
             // line, whereas the km3 and g2 counterparts stay 0.
             EXPECT_EQ(r.km2.NT_CONV, 999);
             EXPECT_EQ(r.km3.NT_CONV, 0);
             EXPECT_EQ(r.g2.nconv, 0);
         }},
        {"nt_conv_line_wins", "NT=500\nNT_CONV=123\n",
         [](const Records& r) {
             // The line replaces the derived 999. km3 still has 0, so of these two records the key
             // reaches km2 alone.
             EXPECT_EQ(r.km2.NT_CONV, 123);
             EXPECT_EQ(r.km3.NT_CONV, 0);
         }},
        {"dt_only", "DT=0.002\n",
         [](const Records& r) {
             EXPECT_EQ(r.oth.DT_IN, 0.002f);
             EXPECT_EQ(r.oth.DT_OUT, 0.002f);
             EXPECT_EQ(r.fd2.DT, 0.002f);
             EXPECT_EQ(r.km2.DT, 0.002f);
             EXPECT_EQ(r.g3.DT, 0.002f);
         }},
        {"aper_x_only", "APER_X=100\n",
         [](const Records& r) {
             // APER_Y follows APER_X when it is not given; the next case shows that the reverse
             // does not hold and APER_X stays 0.
             EXPECT_EQ(r.aper.APER_X, 100.0f);
             EXPECT_EQ(r.aper.APER_Y, 100.0f);
         }},
        {"aper_y_only", "APER_Y=50\n",
         [](const Records& r) {
             EXPECT_EQ(r.aper.APER_X, 0.0f);
             EXPECT_EQ(r.aper.APER_Y, 50.0f);
         }},
        {"dx_only", "DX=12.5\n",
         [](const Records& r) {
             EXPECT_EQ(r.m2.DZ, 12.5f);
             EXPECT_EQ(r.m3.DY, 12.5f);
             EXPECT_EQ(r.m3.DZ, 12.5f);
             EXPECT_EQ(r.wm2.model.DZ, 12.5f);
             EXPECT_EQ(r.wm3.model.DY, 12.5f);
         }},
        {"dx_and_dz", "DX=12.5\nDZ=5\n",
         [](const Records& r) {
             // A DZ line overrides the value taken from DX in the 2D and the 3D model, while DY,
             // still without a line, keeps 12.5.
             EXPECT_EQ(r.m2.DZ, 5.0f);
             EXPECT_EQ(r.m3.DY, 12.5f);
             EXPECT_EQ(r.m3.DZ, 5.0f);
         }},
        {"nx_nz", "NX=300\nNZ=100\n",
         [](const Records& r) {
             // The end indices follow the extents and the start indices are 1, so the default
             // window 1..300 by 1..100 is the whole model. NZW has no line and reads -1.
             EXPECT_EQ(r.m2.NX_E, 300);
             EXPECT_EQ(r.m2.NZ_E, 100);
             EXPECT_EQ(r.m2.NX_S, 1);
             EXPECT_EQ(r.m2.NZ_S, 1);
             EXPECT_EQ(r.wm2.model.NX_E, 300);
             EXPECT_EQ(r.wm2.NZW, -1);
         }},
        {"vmin_shared", "VMIN=2.5\n",
         [](const Records& r) {
             // One VMIN line fills two records. The defaults of VMAX are separate: without a line
             // iv reads 0.05 and m2 reads -1.
             EXPECT_EQ(r.m2.VMIN, 2.5f);
             EXPECT_EQ(r.iv.VMIN, 2.5f);
             EXPECT_EQ(r.iv.VMAX, 0.05f);
             EXPECT_EQ(r.m2.VMAX, -1.0f);
         }},
        // One of the two ways of keeping the source wavefield passes.
        {"save_wf_without_bc", "IsSaveBC=F\nIsSaveWF=T\n",
         [](const Records& r) {
             // The F line is needed: IsSaveWF=T alone is refused, as SaveWfAloneEndsTheRun2d
             // expects, so the 2D set treats a missing IsSaveBC as true.
             EXPECT_FALSE(r.fd2.IsSaveBC);
             EXPECT_TRUE(r.fd2.IsSaveWF);
             EXPECT_TRUE(r.fd3.IsSaveWF);
         }},
        {"save_bc_alone", "IsSaveBC=T\n",
         [](const Records& r) {
             EXPECT_TRUE(r.fd2.IsSaveBC);
             EXPECT_TRUE(r.fd3.IsSaveBC);
             EXPECT_FALSE(r.fd3.IsSaveWF);
         }},
        {"both_false", "IsSaveBC=F\n",
         [](const Records& r) {
             EXPECT_FALSE(r.fd2.IsSaveBC);
             EXPECT_FALSE(r.fd2.IsSaveWF);
         }},
    };
    // A new file and new Records per case keep the cases independent, and since the ranks walk the
    // same list their barriers and broadcasts pair up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParFile p(c.name, c.text);
        Records r;
        read_all(p.path, r);
        c.check(r);
    }
}

// A composite is its sets in a fixed order: the records it fills equal those
// of the sets, also when they held arrays before.
struct CompositeCase {
    const char* name;
    std::function<std::pair<std::string, std::string>(const std::string&)> run;
};

// The comma fold dumps the records from left to right, so the two calls in a case must name them
// in the same order to be comparable.
template <class... Rec>
std::string dumps(const Rec&... r) {
    std::ostringstream os;
    (dt::dump(os, r), ...);
    return os.str();
}

TEST(ReadParaSets, CompositesFillWhatTheirSetsFill) {
    // One reading through read_all supplies the expected side of the cases. It has to outlive the
    // lambdas, which hold it by reference through s.
    Records sets;
    read_all(data_dir() + "full.par", sets);
    const auto& s = sets;
    const std::vector<CompositeCase> cases = {
        {"fn_o", [&](const std::string& f) {
             // A composite that skips one of its sets leaves that record unread, with its old
             // arrays where it has any, and the dumps differ because full.par gives every key a
             // value of its own.
             Records r;
             rp::readparamfile_fn_o(f, r.fn, r.oth);
             return std::pair{dumps(r.fn, r.oth), dumps(s.fn, s.oth)};
         }},
        {"fn_o_a", [&](const std::string& f) {
             Records r;
             rp::readparamfile_fn_o_a(f, r.fn, r.oth, r.aper);
             return std::pair{dumps(r.fn, r.oth, r.aper), dumps(s.fn, s.oth, s.aper)};
         }},
        {"fn_o_m", [&](const std::string& f) {
             Records r;
             rp::readparamfile_fn_o_m(f, r.fn, r.oth, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.m2), dumps(s.fn, s.oth, s.m2)};
         }},
        {"nm2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_nm2d(f, r.fn, r.oth, r.ns);
             return std::pair{dumps(r.fn, r.oth, r.ns), dumps(s.fn, s.oth, s.ns)};
         }},
        {"gen", [&](const std::string& f) {
             Records r;
             rp::readparamfile_gen(f, r.fn, r.oth, r.aper, r.src, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.m2), dumps(s.fn, s.oth, s.aper, s.src, s.m2)};
         }},
        {"a3d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_a3d(f, r.fn, r.oth, r.aper, r.src, r.fd3, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.fd3, r.m3),
                              dumps(s.fn, s.oth, s.aper, s.src, s.fd3, s.m3)};
         }},
        {"eik2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_eik2d(f, r.fn, r.oth, r.aper, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.m2), dumps(s.fn, s.oth, s.aper, s.m2)};
         }},
        {"eik3d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_eik3d(f, r.fn, r.oth, r.aper, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.m3), dumps(s.fn, s.oth, s.aper, s.m3)};
         }},
        {"km2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_km2d(f, r.fn, r.oth, r.aper, r.src, r.km2, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.km2, r.m2),
                              dumps(s.fn, s.oth, s.aper, s.src, s.km2, s.m2)};
         }},
        {"km3d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_km3d(f, r.fn, r.oth, r.aper, r.src, r.km3, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.km3, r.m3),
                              dumps(s.fn, s.oth, s.aper, s.src, s.km3, s.m3)};
         }},
        {"gdm2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_gdm2d(f, r.fn, r.oth, r.aper, r.src, r.g2, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.g2, r.m2),
                              dumps(s.fn, s.oth, s.aper, s.src, s.g2, s.m2)};
         }},
        {"gdm3d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_gdm3d(f, r.fn, r.oth, r.aper, r.src, r.g3, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.aper, r.src, r.g3, r.m3),
                              dumps(s.fn, s.oth, s.aper, s.src, s.g3, s.m3)};
         }},
        {"lskm2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_lskm2d(f, r.fn, r.oth, r.iv, r.aper, r.src, r.km2, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.iv, r.aper, r.src, r.km2, r.m2),
                              dumps(s.fn, s.oth, s.iv, s.aper, s.src, s.km2, s.m2)};
         }},
        {"lskm3d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_lskm3d(f, r.fn, r.oth, r.iv, r.aper, r.src, r.km3, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.iv, r.aper, r.src, r.km3, r.m3),
                              dumps(s.fn, s.oth, s.iv, s.aper, s.src, s.km3, s.m3)};
         }},
        {"lsrtm2d", [&](const std::string& f) {
             Records r;
             rp::readparamfile_lsrtm2d(f, r.fn, r.oth, r.iv, r.aper, r.src, r.fd2, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.iv, r.aper, r.src, r.fd2, r.m2),
                              dumps(s.fn, s.oth, s.iv, s.aper, s.src, s.fd2, s.m2)};
         }},
        {"fn_o_i_a_m2", [&](const std::string& f) {
             Records r;
             rp::readparamfile_fn_o_i_a_m2(f, r.fn, r.oth, r.iv, r.aper, r.m2);
             return std::pair{dumps(r.fn, r.oth, r.iv, r.aper, r.m2), dumps(s.fn, s.oth, s.iv, s.aper, s.m2)};
         }},
        {"fn_o_i_a_m3", [&](const std::string& f) {
             Records r;
             rp::readparamfile_fn_o_i_a_m3(f, r.fn, r.oth, r.iv, r.aper, r.m3);
             return std::pair{dumps(r.fn, r.oth, r.iv, r.aper, r.m3), dumps(s.fn, s.oth, s.iv, s.aper, s.m3)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [got, want] = c.run(data_dir() + "full.par");
        EXPECT_EQ(got, want) << "rank " << rank;
    }
}

// Whole-job checks, run one at a time by read_para_fatal.cmake: the refusal
// must print its message once and end every rank with a non-zero status
// while the other ranks wait in a broadcast.
void expect_refusal(const char* name, const char* text, const std::function<void(const std::string&)>& read) {
    // Replaces the handler and does not put the old one back, so a test run later in the same
    // process would keep it.
    kstr::set_fatal_handler(module_kstr_mpi::abort_fatal_handler);
    ParFile p(name, text);
    read(p.path);
    // Reached when read returns, that is, when the input was not refused. The flush gets the line
    // out even if the job ends abruptly afterwards, so its presence in the output means a missing
    // refusal.
    std::printf("the run went on\n");
    std::fflush(stdout);
}

// The DISABLED_ prefix makes GoogleTest skip these unless disabled tests are asked for, so an
// ordinary run is not ended by them. With no IsSaveBC line the 2D default counts as true, and both
// ways of keeping the wavefield would be on.
TEST(ReadParaRefusal, DISABLED_SaveWfAloneEndsTheRun2d) {
    expect_refusal("refuse_a2d", "IsSaveWF=T\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_a2d(f, r.fn, r.oth, r.aper, r.src, r.fd2, r.m2);
    });
}

TEST(ReadParaRefusal, DISABLED_BothTrueEndsTheRun3d) {
    expect_refusal("refuse_a3d", "IsSaveBC=T\nIsSaveWF=T\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_a3d(f, r.fn, r.oth, r.aper, r.src, r.fd3, r.m3);
    });
}

TEST(ReadParaRefusal, DISABLED_BothTrueEndsTheRunLsrtm2d) {
    expect_refusal("refuse_lsrtm2d", "IsSaveBC=T\nIsSaveWF=T\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_lsrtm2d(f, r.fn, r.oth, r.iv, r.aper, r.src, r.fd2, r.m2);
    });
}

// The refusal comes between the logicals and the integers of the set: the
// unreadable NPML is never reached.
TEST(ReadParaRefusal, DISABLED_RefusalBeforeTheIntegers2d) {
    // Calls the single set, so no other reader can fail first. If the integers were read before
    // the check, the message would name NPML instead.
    expect_refusal("refuse_before_npml", "IsSaveWF=T\nNPML=x\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_sub_fd2d(f, r.fd2);
    });
}

// Of several unreadable values the first read is named: the general options
// read logicals, then integers (NT, NIT0, NT_IN, NT_OUT, NS_TAPER, ...), then
// reals.
TEST(ReadParaRefusal, DISABLED_FirstKeyReadIsNamed) {
    // The lines run against the reading order: NIT0 stands last in the text but is read first of
    // the four, so it is the key to be named. File order does not decide.
    expect_refusal("first_read", "TOLER=x\nNCUT=x\nNS_TAPER=x\nNIT0=x\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_sub_other(f, r.oth);
    });
}

// A real key never takes a value that is not finite.
TEST(ReadParaRefusal, DISABLED_NanRealEndsTheRun) {
    // The C number parsers accept nan as a valid number, so a successful conversion alone would
    // let it through.
    expect_refusal("nan_real", "DTW=nan\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_sub_source(f, r.src);
    });
}

TEST(ReadParaRefusal, DISABLED_OverflowingRealEndsTheRun) {
    // The value -1e39 is finite as a double but beyond the largest float, about 3.4e38, so
    // narrowing it to r4 could not give a finite value.
    expect_refusal("overflow_real", "APER_Z=-1e39\n", [](const std::string& f) {
        Records r;
        rp::readparamfile_sub_aperture(f, r.aper);
    });
}

}  // namespace
