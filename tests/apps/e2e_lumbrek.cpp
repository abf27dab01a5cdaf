// End-to-end runs of lumbrek under mpirun on the small example survey: the
// stacked image against the process count, the work split and the per-gather
// images; the reflectors at their true depths; the run log; and damaged inputs
// that must end every process with a message naming what is wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "module_read_para.hpp"

#ifndef KSTR_SANITIZED_BUILD
#define KSTR_SANITIZED_BUILD 0
#endif

#ifndef KSTR_LUMBREK_EXE
#error "KSTR_LUMBREK_EXE must name the lumbrek executable"
#endif

namespace fs = std::filesystem;

namespace {

// Small survey written by make_example_survey --small.
constexpr int kNz = 60;
constexpr int kNx = 120;
constexpr int kShots = 4;
constexpr int kFlatRow = 45;

// Row of the dipping reflector in column ix (as the generator builds it).
int dip_row(int ix) { return kNz / 4 + (ix * kNz) / (4 * kNx); }

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::vector<float> read_floats(const fs::path& p) {
    const std::string bytes = slurp(p);
    std::vector<float> v(bytes.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

struct JobResult {
    int status = -1;     // exit status of the whole job (124: killed by the time limit)
    std::string output;  // stdout and stderr of every process
};

// Runs `mpiexec -np NP EXE ARGS` in dir, bounded by a time limit; `shell`
// runs first in the job's shell (limits, environment).
// `launch` holds further options of the launcher (-x NAME).
JobResult mpirun(const fs::path& dir, const std::string& exe, int np, const std::string& args, int limit_s,
                 const std::string& shell = "", const std::string& launch = "") {
    const fs::path log = dir / "run.out";
    const std::string cmd = "cd " + quote(dir.string()) + " && " + (shell.empty() ? "" : shell + " && ") +
                            "timeout -k 5 " + std::to_string(limit_s) + " " +
                            quote(KSTR_MPIEXEC) + " --oversubscribe --allow-run-as-root " + launch + " -np " +
                            std::to_string(np) +
                            " " + quote(exe) + " " + args + " > " + quote(log.string()) + " 2>&1";
    JobResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    r.output = slurp(log);
    return r;
}

// Replaces the line KEY=... of a parameter file (appends it when missing);
// no value removes the line.  Returns whether the key was there.
bool set_key(const fs::path& par, const std::string& key, std::optional<std::string> value) {
    std::vector<std::string> lines = lines_of(slurp(par));
    bool found = false;
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.rfind(key + "=", 0) == 0) {
            found = true;
            if (value) out.push_back(key + "=" + *value);
        } else {
            out.push_back(l);
        }
    }
    if (!found && value) out.push_back(key + "=" + *value);
    std::ofstream f(par, std::ios::trunc);
    for (const std::string& l : out) f << l << '\n';
    return found;
}

// One trace of the text geometry: gather id, source id, receiver id, source
// x and z, receiver x and z, time.
struct Trace {
    int proid, sid, gid;
    double xs, zs, xg, zg, t;
};

std::vector<Trace> read_coords(const fs::path& p) {
    std::vector<Trace> v;
    std::istringstream in(slurp(p));
    Trace t{};
    while (in >> t.proid >> t.sid >> t.gid >> t.xs >> t.zs >> t.xg >> t.zg >> t.t) v.push_back(t);
    return v;
}

void write_coords(const fs::path& p, const std::vector<Trace>& v) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    for (const Trace& t : v)
        std::fprintf(f, "%7d %7d %7d %10.2f %10.2f %10.2f %10.2f %9.5f\n", t.proid, t.sid, t.gid, t.xs, t.zs, t.xg,
                     t.zg, t.t);
    std::fclose(f);
}

// The geometry as binary 32-byte records (little-endian ids and floats).
void write_coords_binary(const fs::path& p, const std::vector<Trace>& v) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    for (const Trace& t : v) {
        const std::int32_t ids[3] = {t.proid, t.sid, t.gid};
        const float r[5] = {float(t.xs), float(t.zs), float(t.xg), float(t.zg), float(t.t)};
        f.write(reinterpret_cast<const char*>(ids), sizeof ids);
        f.write(reinterpret_cast<const char*>(r), sizeof r);
    }
}

// Line k (from 1) of a text file replaced by f(line); a last line without its end.
void edit_line(const fs::path& p, std::size_t k, const std::function<std::string(const std::string&)>& f,
               bool last_line_end = true) {
    std::vector<std::string> l = lines_of(slurp(p));
    ASSERT_LE(k, l.size()) << p;
    l[k - 1] = f(l[k - 1]);
    std::ofstream out(p, std::ios::trunc);
    for (std::size_t i = 0; i < l.size(); ++i) out << l[i] << (i + 1 < l.size() || last_line_end ? "\n" : "");
}

// The first n blank-separated fields of a line.
std::string first_fields(const std::string& line, int n) {
    std::istringstream in(line);
    std::string out, w;
    for (int k = 0; k < n && in >> w; ++k) out += (k ? " " : "") + w;
    return out;
}

void edit_coords(const fs::path& p, const std::function<void(Trace&)>& edit) {
    std::vector<Trace> v = read_coords(p);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(kShots * ((kNx + 1) / 2))) << "geometry of " << p;
    for (Trace& t : v) edit(t);
    write_coords(p, v);
}

void truncate_file(const fs::path& p, std::uintmax_t bytes) {
    ASSERT_GT(fs::file_size(p), bytes) << p;
    fs::resize_file(p, bytes);
}

// Sets cell (row, column) of an NZ by NX grid file.
void poke_cell(const fs::path& p, int row, int col, float v) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << p;
    f.seekp(std::streamoff((std::int64_t(col - 1) * kNz + (row - 1)) * 4));
    f.write(reinterpret_cast<const char*>(&v), 4);
}

// Sets every time-sampling key to dt.
void set_sampling(const fs::path& par, const std::string& dt) {
    set_key(par, "DT", dt);
    set_key(par, "DT_OUT", dt);
    set_key(par, "DTW", dt);
}

float max_abs(const std::vector<float>& a) {
    float m = 0.0f;
    for (float x : a) m = std::max(m, std::fabs(x));
    return m;
}

bool all_finite(const std::vector<float>& a) {
    return std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); });
}

// Largest |a - b| relative to the largest |b|.
double relative_diff(const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(double(a[k]) - double(b[k])));
    const double scale = max_abs(b);
    return scale > 0.0 ? d / scale : d;
}

float at(const std::vector<float>& img, int iz, int ix) { return img[std::size_t(ix - 1) * kNz + (iz - 1)]; }

// Row of the largest |f(iz)| for iz in [lo, hi].
int peak_row(int lo, int hi, const std::function<double(int)>& f) {
    int best = lo;
    for (int iz = lo; iz <= hi; ++iz)
        if (std::fabs(f(iz)) > std::fabs(f(best))) best = iz;
    return best;
}

// ---------------------------------------------------------------------------
// Work area of this test program (ctest runs several at once).
fs::path work_area() { return fs::current_path() / "e2e_lumbrek" / ("run_" + std::to_string(::getpid())); }

// Every test works on a copy of one survey generated per test program.
class Lumbrek : public ::testing::Test {
protected:
    static inline fs::path root_;
    static inline fs::path survey_;
    static inline std::string survey_error_;
    static inline int cases_ = 0;

    static void SetUpTestSuite() {
        if (!root_.empty()) return;
        root_ = work_area();
        fs::remove_all(root_);
        fs::create_directories(root_);
        survey_ = root_ / "survey";
        const JobResult r = mpirun(root_, KSTR_SURVEY_EXE, 2, quote(survey_.string()) + " --small", 120);
        if (r.status != 0)
            survey_error_ = "make_example_survey failed, status " + std::to_string(r.status) + "\n" + r.output;
        for (int id = 1; id <= kShots && survey_error_.empty(); ++id)
            if (!fs::exists(survey_ / ("csg_" + std::to_string(id) + ".bin")))
                survey_error_ = "make_example_survey wrote no gather " + std::to_string(id) + "\n" + r.output;
    }

    void SetUp() override { ASSERT_TRUE(survey_error_.empty()) << survey_error_; }

    // A fresh copy of the survey.
    static fs::path fresh_case(const std::string& name) {
        const fs::path dir = root_ / (name + "_" + std::to_string(++cases_));
        fs::remove_all(dir);
        fs::copy(survey_, dir, fs::copy_options::recursive);
        return dir;
    }

    static JobResult lumbrek(const fs::path& dir, int np, const std::string& args = "par=par.txt", int limit_s = 120,
                             const std::string& shell = "", const std::string& launch = "") {
        return mpirun(dir, KSTR_LUMBREK_EXE, np, args, limit_s, shell, launch);
    }
};

// Removes the work area of a program whose tests all passed.
class CleanUp : public ::testing::Environment {
public:
    void TearDown() override {
        const fs::path root = work_area();
        if (::testing::UnitTest::GetInstance()->Passed()) fs::remove_all(root);
        else if (fs::exists(root)) std::printf("e2e work area kept in %s\n", root.c_str());
    }
};
[[maybe_unused]] ::testing::Environment* const clean_up = ::testing::AddGlobalTestEnvironment(new CleanUp);

// ---------------------------------------------------------------------------
// The stacked and compensated images do not depend on how many processes
// share the gathers nor on how they are split (to the rounding of the sum's
// order); with more processes than gathers the idle ones only join the sums.
TEST_F(Lumbrek, ImagesIndependentOfProcessCountAndSplit) {
    struct Case {
        int np;
        bool conti;
    };
    const std::vector<Case> cases = {{1, true}, {2, true}, {3, true}, {1, false}, {2, false}, {3, false}, {5, true}};
    std::vector<float> ref_img, ref_illum;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "np=" << c.np << " IsShotConti=" << (c.conti ? "T" : "F"));
        const fs::path dir = fresh_case("split");
        set_key(dir / "par.txt", "IsShotConti", c.conti ? "T" : "F");
        set_key(dir / "par.txt", "IsPreStackImg", "F");
        const JobResult r = lumbrek(dir, c.np);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(count_of(r.output, " RTM, ipro="), kShots) << "every gather migrated once\n" << r.output;
        if (c.np > kShots) {
            EXPECT_NE(r.output.find("WARNING: # of shots"), std::string::npos) << r.output;
        }
        const std::vector<float> img = read_floats(dir / "img.bin");
        const std::vector<float> illum = read_floats(dir / "img_illum.bin");
        ASSERT_EQ(img.size(), std::size_t(kNz) * kNx);
        ASSERT_EQ(illum.size(), std::size_t(kNz) * kNx);
        ASSERT_TRUE(all_finite(img));
        ASSERT_TRUE(all_finite(illum));
        if (ref_img.empty()) {
            ASSERT_GT(max_abs(img), 0.0f);
            ASSERT_GT(max_abs(illum), 0.0f);
            ref_img = img;
            ref_illum = illum;
            continue;
        }
        EXPECT_LE(relative_diff(img, ref_img), 1e-5);
        EXPECT_LE(relative_diff(illum, ref_illum), 1e-5);
    }
}

// The stacked image is the sum of the per-gather prestack images placed at
// their windows' columns, and the compensated image the sum of each prestack
// image divided by that gather's illumination (unlit cells add nothing).  The
// window columns come from the names of the saved illumination files.
TEST_F(Lumbrek, StackIsSumOfPrestackImages) {
    for (const bool aper : {false, true}) {
        SCOPED_TRACE(aper ? "IsAper=T" : "IsAper=F");
        const fs::path dir = fresh_case(aper ? "prestack_aper" : "prestack_whole");
        const fs::path par = dir / "par.txt";
        set_key(par, "IsAper", aper ? "T" : "F");
        set_key(par, "IsPreStackImg", "T");
        set_key(par, "IsIllum", "T");
        set_key(par, "IsSaveIllum", "T");
        set_key(par, "PRE_ILLUM_OUT", "illum_");
        set_key(par, "IsShotConti", "F");
        const JobResult r = lumbrek(dir, 2);
        ASSERT_EQ(r.status, 0) << r.output;

        std::vector<double> sum(std::size_t(kNz) * kNx, 0.0), sum_illum(sum.size(), 0.0);
        // A first column left of the model is negative, which a file name
        // leaves out; it follows from the last column and the window width.
        const std::regex illum_name(R"(illum_(\d+)_ix_(\d*)_(\d+)\.bin)");
        std::map<int, std::pair<std::string, int>> window;  // gather id -> first column as named, last column
        std::map<int, std::string> illum_file;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::smatch m;
            const std::string name = e.path().filename().string();
            if (std::regex_match(name, m, illum_name)) {
                window[std::stoi(m[1])] = {m[2], std::stoi(m[3])};
                illum_file[std::stoi(m[1])] = name;
            }
        }
        ASSERT_EQ(window.size(), std::size_t(kShots));
        for (const auto& [id, cols] : window) {
            SCOPED_TRACE(::testing::Message() << "gather " << id);
            const std::vector<float> pre = read_floats(dir / ("img_shot_" + std::to_string(id) + ".bin"));
            const std::vector<float> ill = read_floats(dir / illum_file[id]);
            ASSERT_EQ(pre.size() % kNz, 0u);
            const int lnx = int(pre.size() / kNz);
            const int ix2 = cols.second;
            const int ix1 = ix2 - lnx + 1;
            if (!cols.first.empty()) {
                EXPECT_EQ(std::stoi(cols.first), ix1);
            }
            if (aper) {
                EXPECT_GT(lnx, kNx) << "the window reaches past the model";
            } else {
                EXPECT_EQ(ix1, 1);
                EXPECT_EQ(ix2, kNx);
            }
            ASSERT_EQ(ill.size(), pre.size());
            EXPECT_GT(max_abs(pre), 0.0f);
            for (int j = 1; j <= lnx; ++j) {
                const int ix = ix1 + j - 1;
                if (ix < 1 || ix > kNx) continue;
                for (int iz = 1; iz <= kNz; ++iz) {
                    const std::size_t l = std::size_t(j - 1) * kNz + (iz - 1);
                    const std::size_t g = std::size_t(ix - 1) * kNz + (iz - 1);
                    sum[g] += pre[l];
                    if (ill[l] != 0.0f) sum_illum[g] += double(pre[l] / ill[l]);
                }
            }
        }
        const std::vector<float> img = read_floats(dir / "img.bin");
        const std::vector<float> img_illum = read_floats(dir / "img_illum.bin");
        ASSERT_EQ(img.size(), sum.size());
        ASSERT_EQ(img_illum.size(), sum.size());
        const std::vector<float> sum_f(sum.begin(), sum.end()), sum_illum_f(sum_illum.begin(), sum_illum.end());
        EXPECT_LE(relative_diff(img, sum_f), 1e-5);
        EXPECT_LE(relative_diff(img_illum, sum_illum_f), 1e-5);
    }
}

// Born data of the example model migrated with the same background: the
// zero-lag cross-correlation of the zero-phase wavelet peaks at the
// reflectors, with the sign of the reflectivity.  Above row ~30 the raw image
// carries the low-wavenumber artifact of cross-correlation migration (source
// and receiver fields travelling together), stronger than the flat reflector
// near the shot at column 105; the second depth difference suppresses it.
TEST_F(Lumbrek, ReflectorsImagedAtTheirDepths) {
    const fs::path dir = fresh_case("depth");
    const JobResult r = lumbrek(dir, 2);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<float> img = read_floats(dir / "img.bin");
    ASSERT_EQ(img.size(), std::size_t(kNz) * kNx);
    auto curvature = [&](int ix) {
        return [&img, ix](int iz) { return -(double(at(img, iz + 1, ix)) - 2.0 * at(img, iz, ix) + at(img, iz - 1, ix)); };
    };
    // Flat reflector: columns right of the dipping one (ix > 2 nx / 3).
    for (int ix = 84; ix <= 110; ++ix) {
        SCOPED_TRACE(::testing::Message() << "column " << ix);
        const int raw = peak_row(31, kNz, [&](int iz) { return at(img, iz, ix); });
        EXPECT_LE(std::abs(raw - kFlatRow), 2);
        EXPECT_GT(at(img, raw, ix), 0.0f) << "sign of the reflectivity";
        EXPECT_LE(std::abs(peak_row(11, kNz - 1, curvature(ix)) - kFlatRow), 2);
    }
    // Dipping reflector: rows 11 to 35 hold it and not the flat one.
    for (int ix = 10; ix <= 75; ++ix) {
        SCOPED_TRACE(::testing::Message() << "column " << ix << ", reflector row " << dip_row(ix));
        EXPECT_LE(std::abs(peak_row(11, 35, curvature(ix)) - dip_row(ix)), 2);
    }
}

// The run log starts with the date and time, holds the parameters without
// the console's velocity and stability lines, and ends with the closing
// lines; a second run replaces it.  The console carries the banner once, one
// progress line per gather and the two runtime lines.
TEST_F(Lumbrek, RunLogAndConsole) {
    const fs::path dir = fresh_case("log");
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(::testing::Message() << "run " << pass);
        const JobResult r = lumbrek(dir, 3);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(count_of(r.output, "Reverse Time Migration!"), 1) << r.output;
        EXPECT_EQ(count_of(r.output, " RTM, ipro="), kShots) << r.output;
        EXPECT_EQ(count_of(r.output, " Runtime = "), 2) << r.output;
        EXPECT_NE(r.output.find(" VMIN="), std::string::npos) << r.output;

        const std::string log = slurp(dir / "working.log");
        const std::vector<std::string> l = lines_of(log);
        ASSERT_GE(l.size(), 6u) << log;
        EXPECT_TRUE(std::regex_match(l[0], std::regex(R"( Date \d{8}\s*)"))) << l[0];
        EXPECT_TRUE(std::regex_match(l[1], std::regex(R"( Time \d{6}\.\d{3}\s*)"))) << l[1];
        EXPECT_TRUE(std::regex_match(l[l.size() - 3], std::regex(R"( Date \d{8}\s*)"))) << l[l.size() - 3];
        EXPECT_TRUE(std::regex_match(l[l.size() - 2], std::regex(R"( Time \d{6}\.\d{3}\s*)"))) << l[l.size() - 2];
        EXPECT_EQ(l.back(), " All finished!");
        EXPECT_EQ(count_of(log, "All finished!"), 1) << log;
        EXPECT_EQ(count_of(log, " Date "), 2) << log;
        EXPECT_NE(log.find(" nx="), std::string::npos) << log;
        EXPECT_EQ(log.find("VMIN="), std::string::npos) << log;
        EXPECT_EQ(log.find("REQUIRED"), std::string::npos) << log;
    }
}

// A thin frame is accepted with one warning giving its expected reflection
// level; the images arrive whole under their names, with no temporary file
// left beside them.
TEST_F(Lumbrek, ThinFrameWarnsAndImagesArriveWhole) {
    const fs::path dir = fresh_case("thin_frame");
    set_key(dir / "par.txt", "NPML", "10");
    const JobResult r = lumbrek(dir, 3);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "WARNING: NPML=10 cells: the absorbing frame reflects about 40%"), 1) << r.output;
    for (const char* f : {"img.bin", "img_illum.bin"}) {
        SCOPED_TRACE(f);
        const std::vector<float> img = read_floats(dir / f);
        ASSERT_EQ(img.size(), std::size_t(kNz) * kNx);
        EXPECT_TRUE(all_finite(img));
        EXPECT_GT(max_abs(img), 0.0f);
    }
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".partial") << "temporary file left: " << e.path();
}

// A disk that fills while the per-gather files are written: the write that
// fails stops the job and leaves no partial file under a gather's name.  The
// file-size limit of 16 blocks (8 or 16 KiB) admits the wavelet file and the
// run log but not one per-gather grid of 60 rows by more than 120 columns;
// the MPI runtime keeps its data out of files so that the limit meets only
// lumbrek's writes.
TEST_F(Lumbrek, FullDiskLeavesNoPartialGatherFile) {
    const fs::path dir = fresh_case("full_disk");
    set_key(dir / "par.txt", "IsSaveIllum", "T");
    set_key(dir / "par.txt", "PRE_ILLUM_OUT", "illum_");
    const JobResult r =
        lumbrek(dir, 2, "par=par.txt", 60, "ulimit -f 16 && export PMIX_MCA_gds=hash OMPI_MCA_btl=self,tcp");
    ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" RTM, ipro="), std::string::npos) << "a gather was migrated\n" << r.output;
    EXPECT_NE(r.output.find(".bin.partial: File too large"), std::string::npos) << "the write failed, naming the file\n"
                                                                                  << r.output;
    const std::regex gather_file(R"((img_shot_\d+|illum_\d+_ix_\d*_\d+)\.bin(\.partial)?)");
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(std::regex_match(name, gather_file)) << name << " of " << fs::file_size(e.path()) << " bytes";
    }
    EXPECT_FALSE(fs::exists(dir / "img.bin"));
}

// A file-size limit with the launcher's default transports (shared memory
// among them, whose start-up writes files too): no process dies of SIGXFSZ;
// the limit is a write that fails, named in a message, and the job ends with
// status 1, leaving no staged file.
TEST_F(Lumbrek, FileSizeLimitIsAWriteErrorWithEveryTransport) {
    const fs::path dir = fresh_case("size_limit_shm");
    const JobResult r = lumbrek(dir, 2, "par=par.txt", 60, "ulimit -f 16 && export PMIX_MCA_gds=hash");
    ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
    EXPECT_EQ(r.status, 1) << "not 128+25 (SIGXFSZ)\n" << r.output;
    EXPECT_NE(r.output.find(".partial: File too large"), std::string::npos) << r.output;
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".partial") << e.path();
    EXPECT_FALSE(fs::exists(dir / "img.bin"));
}

// A rerun that fails leaves the images of the earlier run as they were; one
// that succeeds moves them to NAME.old only once both new images are
// complete, and its images are those of the first run, bit for bit.
TEST_F(Lumbrek, FailedRerunKeepsTheEarlierImages) {
    const fs::path dir = fresh_case("rerun");
    const JobResult first = lumbrek(dir, 2);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string img = slurp(dir / "img.bin"), illum = slurp(dir / "img_illum.bin");
    ASSERT_EQ(img.size(), std::size_t(kNz) * kNx * 4);
    EXPECT_FALSE(fs::exists(dir / "img.bin.old")) << "no earlier image, nothing moved";
    fs::rename(dir / "vel.bin", dir / "vel.kept");
    const JobResult failed = lumbrek(dir, 2, "par=par.txt", 30);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(slurp(dir / "img.bin"), img);
    EXPECT_EQ(slurp(dir / "img_illum.bin"), illum);
    for (const char* f : {"img.bin.old", "img_illum.bin.old", "img.bin.partial", "img_illum.bin.partial"})
        EXPECT_FALSE(fs::exists(dir / f)) << f;
    fs::rename(dir / "vel.kept", dir / "vel.bin");
    write_text(dir / "img.bin", "an image of an earlier run");
    const JobResult again = lumbrek(dir, 2);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("IMAGE_FILE=img.bin of an earlier run renamed to img.bin.old"), std::string::npos)
        << again.output;
    EXPECT_EQ(slurp(dir / "img.bin"), img);
    EXPECT_EQ(slurp(dir / "img_illum.bin"), illum);
    EXPECT_EQ(slurp(dir / "img.bin.old"), "an image of an earlier run");
    EXPECT_EQ(slurp(dir / "img_illum.bin.old"), illum);
}

// A disk that fills while the stacked images are written (the file-size
// limit of 24 blocks, 12 or 24 KiB, admits the log and the wavelet but not a
// 28800-byte image): the job stops naming the file, and the images of the
// earlier run keep their names and bytes, with nothing staged left beside
// and no wavelet committed.
TEST_F(Lumbrek, FullDiskKeepsTheEarlierImages) {
    const fs::path dir = fresh_case("full_disk_images");
    set_key(dir / "par.txt", "IsPreStackImg", "F");
    write_text(dir / "img.bin", "earlier image");
    write_text(dir / "img_illum.bin", "earlier compensated image");
    const JobResult r =
        lumbrek(dir, 2, "par=par.txt", 60, "ulimit -f 24 && export PMIX_MCA_gds=hash OMPI_MCA_btl=self,tcp");
    ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("ERROR: cannot write file img.bin.partial: File too large"), std::string::npos)
        << r.output;
    EXPECT_EQ(slurp(dir / "img.bin"), "earlier image");
    EXPECT_EQ(slurp(dir / "img_illum.bin"), "earlier compensated image");
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_NE(e.path().extension(), ".partial") << "left: " << e.path();
        EXPECT_NE(e.path().extension(), ".old") << "moved: " << e.path();
    }
    EXPECT_FALSE(fs::exists(dir / "source.bin")) << "the wavelet made by a failed run is not committed";
}

// Counts that ask for more memory than the job may have (its address space
// capped at 1000000 KiB, so nothing is really taken): the run ends with
// status 1 and one message naming the array, the file or key whose counts
// sized it, the extents and the bytes.  The files are sparse: they pass the
// size checks without being written.
TEST_F(Lumbrek, AllocationBeyondTheMemoryNamesArrayFileAndSize) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = KSTR_SANITIZED_BUILD != 0;
#endif
    if (sanitized)
        GTEST_SKIP() << "AddressSanitizer reserves its shadow memory at start-up, far beyond the address space "
                        "of ulimit -v that this test sets, so every process would abort before main";
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::function<void(const fs::path&)> setup;
        int migrated;  // progress lines before the failure
        std::string says;
    };
    const auto gathers_of = [](std::uintmax_t nt) {
        return [nt](const fs::path& d) {
            for (int id = 1; id <= kShots; ++id)
                fs::resize_file(d / ("csg_" + std::to_string(id) + ".bin"), nt * ((kNx + 1) / 2) * 4);
        };
    };
    const std::vector<Row> rows = {
        {"whole source wavefields of 100000 steps",
         {{"NT", "100000"}, {"NT_OUT", "100000"}, {"IsSaveBC", "F"}, {"IsSaveWF", "T"}}, gathers_of(100000), 1,
         "ERROR: array allocation failed: out of memory for 62 by 122 by 100000 elements of 4 bytes, 3025600000 "
         "bytes (2.82 GiB): the source wavefield store (IsSaveWF) of NT=100000 steps of the 62 by 122 cells of the "
         "window and its ring (IsSaveBC=T keeps only boundary strips); gather id 1, CSG_OUT file csg_1.bin (60 "
         "traces of NT_OUT=100000 samples), NT=100000 steps; parameter file par.txt"},
        {"boundary strips of 500000 steps", {{"NT", "500000"}, {"NT_OUT", "500000"}}, gathers_of(500000), 1,
         "ERROR: array allocation failed: out of memory for 5 by 120 by 500000 elements of 4 bytes, 1200000000 "
         "bytes (1.12 GiB): the boundary strips of NT=500000 steps, 5 cells wide around the 60 by 120 cells of the "
         "window, and the last two wavefields; gather id 1, CSG_OUT file csg_1.bin (60 traces of NT_OUT=500000 "
         "samples), NT=500000 steps; parameter file par.txt"},
        {"a velocity model of 60 by 5000000 cells", {{"NX", "5000000"}},
         [](const fs::path& d) { fs::resize_file(d / "vel.bin", std::uintmax_t(kNz) * 5000000 * 4); }, 0,
         "ERROR: array allocation failed: out of memory for 60 by 5000000 elements of 4 bytes, 1200000000 bytes "
         "(1.12 GiB): the velocity model of NZ=60 by NX=5000000 cells, VEL_FILE=vel.bin; parameter file par.txt"},
        // Dense per-trace arrays: one gather of 500000 traces sizes the columns of all 100.
        {"a geometry of 100 gathers, one of 500000 traces", {},
         [](const fs::path& d) {
             std::vector<Trace> v;
             for (int k = 1; k <= 500000; ++k) v.push_back({1, 1, k, 100.0, 0.0, 100.0, 0.0, 0.0});
             for (int g = 2; g <= 100; ++g) v.push_back({g, g, 1, 100.0, 0.0, 100.0, 0.0, 0.0});
             write_coords(d / "coord.txt", v);
         },
         0,
         "ERROR: array allocation failed: out of memory for 500000 by 100 elements of 4 bytes, 200000000 bytes "
         "(191 MiB): the geometry record of npro 100 gathers of up to ngmax 500000 traces; the survey geometry of "
         "COORD_IN_FILE=coord.txt; parameter file par.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path d = fresh_case("memory");
        set_key(d / "par.txt", "IsAper", "F");  // the window is the whole model
        for (const auto& [k, v] : row.keys) set_key(d / "par.txt", k, v);
        row.setup(d);
        const JobResult r = lumbrek(d, 1, "par=par.txt", 60, "ulimit -v 1000000");
        ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
        const std::vector<std::string> l = lines_of(r.output);
        EXPECT_NE(std::find(l.begin(), l.end(), row.says), l.end()) << "expected the line\n" << row.says << "\nin\n"
                                                                    << r.output;
        EXPECT_EQ(count_of(r.output, "ERROR:"), 1) << r.output;
        EXPECT_EQ(count_of(r.output, " RTM, ipro="), row.migrated) << r.output;
        EXPECT_EQ(r.output.find(" Runtime = "), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(d / "img.bin"));
        EXPECT_FALSE(fs::exists(d / "img.bin.partial"));
        if (!HasFailure()) fs::remove_all(d);
    }
}

// Spellings that reach no other file run as before, bit for bit: a run log
// sent to /dev/null and a parameter file that starts with a UTF-8 byte-order
// mark give the images and prestack images of a plain run.
TEST_F(Lumbrek, LogToDevNullAndByteOrderMarkRunAsBefore) {
    const fs::path plain = fresh_case("plain"), other = fresh_case("devnull_bom");
    set_key(other / "par.txt", "LOG_FILE", "/dev/null");
    write_text(other / "par.txt", "\xEF\xBB\xBF" + slurp(other / "par.txt"));
    const JobResult a = lumbrek(plain, 2), b = lumbrek(other, 2);
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_FALSE(fs::exists(other / "working.log"));
    EXPECT_FALSE(fs::exists(other / "n/a"));
    for (const char* f : {"img.bin", "img_illum.bin", "img_shot_1.bin", "img_shot_4.bin", "source.bin"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(plain / f));
        EXPECT_EQ(slurp(other / f), slurp(plain / f));
    }
}

// Only a regular file under an output name is an earlier result that a run
// replaces: a directory (or a FIFO, or a directory under the temporary name
// beside it) is refused before any gather is migrated, naming the key, and
// is left where it was, with its contents; nothing is renamed to NAME.old.
TEST_F(Lumbrek, OutputNameThatIsNotAFileIsRefusedAndKept) {
    struct Case {
        std::string key;       // the key whose output is in the way
        std::string blocker;   // the name the run would write
        bool fifo;             // a FIFO there instead of a directory
        std::function<void(const fs::path&)> setup;
    };
    const auto keys = [](std::vector<std::pair<std::string, std::string>> kv) {
        return [kv](const fs::path& d) {
            for (const auto& [k, v] : kv) set_key(d / "par.txt", k, v);
        };
    };
    const std::vector<Case> cases = {
        {"IMAGE_FILE", "img.bin", false, keys({})},
        {"IMAGE_FILE", "img.bin.partial", false, keys({})},
        {"IMAGE_FILE", "img.bin", true, keys({})},
        {"IMAGE_ILLUM_FILE", "img_illum.bin", false, keys({})},
        {"LOG_FILE", "working.log", true, keys({})},
        {"LOG_FILE", "working.log", false, keys({})},
        {"SOURCE_FILE", "source.bin", false, keys({})},
        {"PRE_ILLUM_IMG_OUT", "img_shot_3.bin", false, keys({})},
        {"PRE_ILLUM_OUT", "illum_2_ix_1_120.bin", false,
         keys({{"IsSaveIllum", "T"}, {"PRE_ILLUM_OUT", "illum_"}, {"IsAper", "F"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.blocker + (c.fifo ? " (FIFO)" : " (directory)"));
        const fs::path dir = fresh_case("output_" + c.key);
        c.setup(dir);
        const fs::path blocker = dir / c.blocker;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(blocker.c_str(), 0600), 0);
        } else {
            fs::create_directory(blocker);
            write_text(blocker / "keep.txt", "user data\n");
        }
        const JobResult r = lumbrek(dir, 2, "par=par.txt", 30);
        ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
        const std::string says = c.key + "=";
        EXPECT_NE(r.output.find("ERROR: " + says), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string(" is ") + (c.fifo ? "a FIFO" : "a directory") + ", not a regular file"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(count_of(r.output, " RTM, ipro="), 0) << "refused only after migrating\n" << r.output;
        EXPECT_EQ(count_of(r.output, "ERROR:"), 1) << r.output;
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(blocker));
        } else {
            EXPECT_TRUE(fs::is_directory(blocker));
            EXPECT_EQ(slurp(blocker / "keep.txt"), "user data\n");
        }
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".old") << "renamed: " << e.path();
    }
}

// Without a topography file the flat surface at Z0 is accepted wherever it
// lies: here 100 m above the model's top.
TEST_F(Lumbrek, FlatSurfaceAboveTheModelWithoutTopography) {
    const fs::path dir = fresh_case("z0_above");
    set_key(dir / "par.txt", "Z0", "-100.0");
    const JobResult r = lumbrek(dir, 3);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<float> img = read_floats(dir / "img.bin");
    ASSERT_EQ(img.size(), std::size_t(kNz) * kNx);
    EXPECT_TRUE(all_finite(img));
    EXPECT_GT(max_abs(img), 0.0f);
}

// ---------------------------------------------------------------------------
// Damaged inputs end every process (no one left waiting) with a non-zero
// status, a message naming the file or key, and no image written.
struct BadCase {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string args;     // command-line arguments of lumbrek
    std::string message;  // expected in the output
    bool before_migration = true;  // refused before any gather is migrated
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class LumbrekBadInput : public Lumbrek, public ::testing::WithParamInterface<BadCase> {};

TEST_P(LumbrekBadInput, EndsEveryProcessWithMessage) {
    const BadCase& c = GetParam();
    const fs::path dir = fresh_case(c.name);
    fs::remove(dir / "img.bin");
    c.damage(dir);
    const JobResult r = lumbrek(dir, 3, c.args, 30);
    ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in\n" << r.output;
    // Every refusal takes one form: its line starts with "ERROR: ".
    const std::size_t at = r.output.find(c.message);
    if (at != std::string::npos) {
        const std::size_t bol = r.output.rfind('\n', at) == std::string::npos ? 0 : r.output.rfind('\n', at) + 1;
        const std::string line = r.output.substr(bol, r.output.find('\n', at) - bol);
        EXPECT_TRUE(line.rfind("ERROR: ", 0) == 0 || line.rfind(" ERROR: ", 0) == 0) << line;
    }
    EXPECT_EQ(r.output.find(" Runtime = "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "img.bin")) << "an image was written";
    EXPECT_FALSE(fs::exists(dir / "img.bin.partial")) << "a partial image was left";
    // Checked on rank 0 before any gather: one message, no migration.  A
    // gather going unstable is found by the process migrating it (several at
    // once may report).
    if (c.before_migration) {
        EXPECT_LE(count_of(r.output, "ERROR:"), 1) << "one message, from one process\n" << r.output;
        EXPECT_EQ(count_of(r.output, " RTM, ipro="), 0) << "refused only after migrating\n" << r.output;
    }
}

fs::path par_of(const fs::path& d) { return d / "par.txt"; }

// The first trace line moved to the end: its gather id then opens a second run.
void move_first_line_to_end(const fs::path& p) {
    std::vector<std::string> l = lines_of(slurp(p));
    ASSERT_GT(l.size(), 2u);
    std::ofstream f(p, std::ios::trunc);
    for (std::size_t k = 1; k < l.size(); ++k) f << l[k] << "\n";
    f << l[0] << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LumbrekBadInput,
    ::testing::Values(
        BadCase{"MissingParameterFile", [](const fs::path&) {}, "par=nonexistent",
                "cannot open file nonexistent"},
        BadCase{"MissingVelocityFile", [](const fs::path& d) { fs::remove(d / "vel.bin"); }, "par=par.txt",
                "cannot open file vel.bin"},
        BadCase{"ShortVelocityFile",
                [](const fs::path& d) { truncate_file(d / "vel.bin", std::uintmax_t(kNz) * kNx * 4 - 800); },
                "par=par.txt", "file vel.bin holds"},
        BadCase{"MissingGatherFile", [](const fs::path& d) { fs::remove(d / "csg_3.bin"); }, "par=par.txt",
                "cannot open file csg_3.bin"},
        BadCase{"TruncatedGatherFile", [](const fs::path& d) { truncate_file(d / "csg_2.bin", 100000); },
                "par=par.txt", "file csg_2.bin holds"},
        BadCase{"UnconvertibleValue", [](const fs::path& d) { set_key(par_of(d), "NX", "abc"); }, "par=par.txt",
                "cannot convert value 'abc' of key NX"},
        BadCase{"MissingNx", [](const fs::path& d) { EXPECT_TRUE(set_key(par_of(d), "NX", std::nullopt)); },
                "par=par.txt", "parameter NX must be given and positive"},
        BadCase{"SaveBcAndSaveWf", [](const fs::path& d) {
                    set_key(par_of(d), "IsSaveBC", "T");
                    set_key(par_of(d), "IsSaveWF", "T");
                },
                "par=par.txt", "IsSaveBC and IsSaveWF cannot be true at the same time"},
        BadCase{"SourceBelowModel",
                [](const fs::path& d) {
                    edit_coords(d / "coord.txt", [](Trace& t) {
                        if (t.proid == 2) t.zs = 9000.0;
                    });
                },
                "par=par.txt", "csg_2.bin (source id 2): the source lies outside the padded grid"},
        BadCase{"SourceBesideModelWithoutAperture",
                [](const fs::path& d) {
                    set_key(par_of(d), "IsAper", "F");
                    edit_coords(d / "coord.txt", [](Trace& t) {
                        if (t.proid == 3) t.xs = 5000.0;
                    });
                },
                "par=par.txt", "csg_3.bin (source id 3): the source lies outside the padded grid"},
        BadCase{"ReceiverBelowModel",
                [](const fs::path& d) {
                    edit_coords(d / "coord.txt", [](Trace& t) {
                        if (t.proid == 4 && t.gid == 7) t.zg = 9000.0;
                    });
                },
                "par=par.txt", "trace 7 (receiver id 7): the receiver lies outside the padded grid"},
        BadCase{"NanVelocityCell", [](const fs::path& d) { poke_cell(d / "vel.bin", 12, 30, NAN); }, "par=par.txt",
                "VEL_FILE=vel.bin: cell (row 12, column 30) holds nan; every velocity must be finite and above zero"},
        BadCase{"ZeroVelocityCells",
                [](const fs::path& d) {
                    for (int iz = 40; iz <= 60; ++iz) poke_cell(d / "vel.bin", iz, 7, 0.0f);
                },
                "par=par.txt", "VEL_FILE=vel.bin: cell (row 40, column 7) holds 0;"},
        BadCase{"NegativeDensityCell",
                [](const fs::path& d) {
                    fs::copy_file(d / "vel.bin", d / "den.bin");
                    poke_cell(d / "den.bin", 5, 9, -1.0f);
                    set_key(par_of(d), "FD_TYPE", "SG");
                    set_key(par_of(d), "DEN_FILE", "den.bin");
                },
                "par=par.txt", "DEN_FILE=den.bin: cell (row 5, column 9) holds -1; every density must be finite"},
        BadCase{"VelocityFileLongerThanTheGrid", [](const fs::path& d) { set_key(par_of(d), "NZ", "59"); },
                "par=par.txt", "file vel.bin holds 28800 bytes, not the 28320 of the NZ=59 by NX=120 samples"},
        BadCase{"GatherLongerThanNtOut",
                [](const fs::path& d) {
                    set_key(par_of(d), "NT", "600");
                    set_key(par_of(d), "NT_OUT", "600");
                },
                "par=par.txt", "file csg_1.bin holds 168000 bytes, not the 144000 of the NT_OUT=600 samples by 60 traces"},
        BadCase{"LastGatherMissing", [](const fs::path& d) { fs::remove(d / ("csg_" + std::to_string(kShots) + ".bin")); },
                "par=par.txt", "cannot open file csg_4.bin"},
        BadCase{"GathersShorterThanTheMigration", [](const fs::path& d) { set_key(par_of(d), "NT", "800"); },
                "par=par.txt", "NT_OUT=700 is fewer than the 798 gather samples"},
        BadCase{"GathersAtTwiceDt", [](const fs::path& d) { set_key(par_of(d), "DT_OUT", "0.002"); }, "par=par.txt",
                "DT_OUT=0.002 differs from DT=0.001"},
        BadCase{"WaveletAtTwiceDt", [](const fs::path& d) { set_key(par_of(d), "DTW", "0.002"); }, "par=par.txt",
                "DTW=0.002 differs from DT=0.001"},
        BadCase{"CourantAboveTheInteriorLimit", [](const fs::path& d) { set_sampling(par_of(d), "0.003"); },
                "par=par.txt", "above the stability limit 0.554632 of FD_ORDER=28; use DT of at most 0.00244116"},
        BadCase{"UnstableInTheFrame", [](const fs::path& d) { set_sampling(par_of(d), "0.0024"); }, "par=par.txt",
                "the wavefield became unstable", false},
        BadCase{"FrameAtTheStencilReach", [](const fs::path& d) { set_key(par_of(d), "NPML", "4"); }, "par=par.txt",
                "NPML = 4 is not wider than the half-width 4 of the FD_ORDER = 28 stencil"},
        BadCase{"UnsupportedOrder", [](const fs::path& d) { set_key(par_of(d), "FD_ORDER", "30"); }, "par=par.txt",
                "ERROR: parameter FD_ORDER: "},
        BadCase{"VelocityNameLongerThanItsSlot",
                [](const fs::path& d) {
                    std::string name;
                    while (name.size() < 110) name += "./";
                    set_key(par_of(d), "VEL_FILE", name + "vel.bin");
                },
                "par=par.txt", "the value of VEL_FILE is 117 characters long"},
        BadCase{"GatherPrefixLongerThanItsSlot",
                [](const fs::path& d) {
                    std::string name;
                    while (name.size() < 100) name += "./";
                    set_key(par_of(d), "CSG_OUT", name + "csg_");
                },
                "par=par.txt", "the value of CSG_OUT is 104 characters long"},
        BadCase{"TextGeometryReadAsBinary", [](const fs::path& d) { set_key(par_of(d), "COORDFILE_TYPE", "ascii"); },
                "par=par.txt", "not a whole number of"},
        BadCase{"GatherIdInTwoRuns", [](const fs::path& d) { move_first_line_to_end(d / "coord.txt"); },
                "par=par.txt", "ERROR: gather id 1 appears in two separate runs"},
        BadCase{"ImageDirectoryMissing", [](const fs::path& d) { set_key(par_of(d), "IMAGE_FILE", "results/img.bin"); },
                "par=par.txt", "IMAGE_FILE=results/img.bin: the directory results does not exist"},
        BadCase{"PrestackDirectoryMissing",
                [](const fs::path& d) { set_key(par_of(d), "PRE_ILLUM_IMG_OUT", "shots/img_shot_"); }, "par=par.txt",
                "PRE_ILLUM_IMG_OUT=shots/img_shot_: the directory shots does not exist"},
        // Geometry files without a gather, with a cut or short record, or
        // with a position that is not finite.
        BadCase{"EmptyCoordinateFile", [](const fs::path& d) { fs::resize_file(d / "coord.txt", 0); }, "par=par.txt",
                "geometry file coord.txt holds no gather"},
        BadCase{"BlankCoordinateFile", [](const fs::path& d) { write_text(d / "coord.txt", "\n \n"); }, "par=par.txt",
                "geometry file coord.txt holds no gather"},
        BadCase{"EmptyBinaryCoordinateFile",
                [](const fs::path& d) {
                    write_coords_binary(d / "coord.bin", {});
                    set_key(par_of(d), "COORD_IN_FILE", "coord.bin");
                    set_key(par_of(d), "COORDFILE_TYPE", "BINARY");
                },
                "par=par.txt", "geometry file coord.bin holds no gather"},
        BadCase{"CutLastCoordinateLine",
                [](const fs::path& d) {
                    const std::size_t n = lines_of(slurp(d / "coord.txt")).size();
                    edit_line(d / "coord.txt", n, [](const std::string& l) { return first_fields(l, 6); }, false);
                },
                "par=par.txt", "file coord.txt ends inside the record that starts at line 240: 6 of its 8 values"},
        BadCase{"ShortCoordinateLineMidFile",
                [](const fs::path& d) {
                    edit_line(d / "coord.txt", 70, [](const std::string& l) { return first_fields(l, 7); });
                },
                "par=par.txt", "line 70 of file coord.txt holds 7 of the 8 values of a record"},
        BadCase{"NanPositionInBinaryCoordinates",
                [](const fs::path& d) {
                    std::vector<Trace> v = read_coords(d / "coord.txt");
                    ASSERT_GT(v.size(), 65u);
                    v[64].xg = NAN;  // record 65: trace 5 of gather 2
                    write_coords_binary(d / "coord.bin", v);
                    set_key(par_of(d), "COORD_IN_FILE", "coord.bin");
                    set_key(par_of(d), "COORDFILE_TYPE", "BINARY");
                },
                "par=par.txt", "xg = nan is not finite, in record 65 (gather 2) of file coord.bin"},
        BadCase{"InfinitePositionInTextCoordinates",
                [](const fs::path& d) {
                    edit_line(d / "coord.txt", 3,
                              [](const std::string& l) { return first_fields(l, 4) + " inf 0 20 0"; });
                },
                "par=par.txt", "zs = inf is not finite, in record 3 (gather 1) of file coord.txt"},
        // Inputs that are not regular files end the run before they are read.
        BadCase{"CoordinateFileIsAFifo",
                [](const fs::path& d) {
                    fs::remove(d / "coord.txt");
                    ASSERT_EQ(::mkfifo((d / "coord.txt").c_str(), 0600), 0);
                },
                "par=par.txt", "file coord.txt is not a regular file (it is a FIFO)"},
        BadCase{"CoordinateFileIsDevZero", [](const fs::path& d) { set_key(par_of(d), "COORD_IN_FILE", "/dev/zero"); },
                "par=par.txt", "file /dev/zero is not a regular file (it is a character device)"},
        BadCase{"ParameterFileIsAFifo",
                [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "par.fifo").c_str(), 0600), 0); },
                "par=par.fifo", "file par.fifo is not a regular file (it is a FIFO)"},
        BadCase{"ParameterFileIsADirectory", [](const fs::path& d) { fs::create_directory(d / "params"); },
                "par=params", "file params is not a regular file (it is a directory)"},
        BadCase{"TopographyFileIsADirectory",
                [](const fs::path& d) {
                    fs::create_directory(d / "topo");
                    set_key(par_of(d), "TOPO_FILE", "topo");
                },
                "par=par.txt", "file topo is not a regular file (it is a directory)"},
        BadCase{"ShortWaveletFile",
                [](const fs::path& d) {
                    set_key(par_of(d), "IsSource", "F");
                    write_text(d / "source.bin", std::string(300 * 4, '\0'));
                },
                "par=par.txt", "ERROR: source wavelet file source.bin holds fewer than 700 samples"},
        BadCase{"WaveletFileIsDevZero",
                [](const fs::path& d) {
                    set_key(par_of(d), "IsSource", "F");
                    set_key(par_of(d), "SOURCE_FILE", "/dev/zero");
                },
                "par=par.txt", "file /dev/zero is not a regular file (it is a character device)"},
        BadCase{"VelocityFileIsAFifo",
                [](const fs::path& d) {
                    fs::remove(d / "vel.bin");
                    ASSERT_EQ(::mkfifo((d / "vel.bin").c_str(), 0600), 0);
                },
                "par=par.txt", "file vel.bin (the NZ=60 by NX=120 samples of 4 bytes that VEL_FILE must hold) is not a "
                               "regular file (it is a FIFO)"},
        BadCase{"EmptyImageName", [](const fs::path& d) { set_key(par_of(d), "IMAGE_FILE", ""); }, "par=par.txt",
                "IMAGE_FILE is empty"},
        BadCase{"ImageNameEndsInADirectory", [](const fs::path& d) { set_key(par_of(d), "IMAGE_FILE", "out/"); },
                "par=par.txt", "IMAGE_FILE=out/ names a directory, not a file"},
        BadCase{"EarlierImageKeptInADirectory",
                [](const fs::path& d) { fs::create_directory(d / "img_illum.bin.old"); }, "par=par.txt",
                "ERROR: IMAGE_ILLUM_FILE=img_illum.bin: img_illum.bin.old, where the file of an earlier run is kept, "
                "is a directory"},
        BadCase{"EmptyPrestackPrefix", [](const fs::path& d) { set_key(par_of(d), "PRE_ILLUM_IMG_OUT", ""); },
                "par=par.txt", "PRE_ILLUM_IMG_OUT is empty"},
        // The parameter file's name by the rule of every file name: blanks and
        // tabs around it are not part of it, a control character in it is refused.
        BadCase{"LogOverTheBlankPaddedParameters", [](const fs::path& d) { set_key(par_of(d), "LOG_FILE", "par.txt"); },
                quote("par= \tpar.txt\t"), "LOG_FILE=par.txt names the same file as par=par.txt"},
        BadCase{"ParameterNameWithAControlCharacter", [](const fs::path&) {}, quote("par=par\x01.txt"),
                "ERROR: the value of par holds a control character (code 1) at character 4"},
        // Every output a file of its own, none of the inputs.
        BadCase{"TwoImagesUnderOneName", [](const fs::path& d) { set_key(par_of(d), "IMAGE_ILLUM_FILE", "./img.bin"); },
                "par=par.txt", "IMAGE_ILLUM_FILE=./img.bin names the same file as IMAGE_FILE=img.bin"},
        BadCase{"ImageOverTheVelocity", [](const fs::path& d) { set_key(par_of(d), "IMAGE_FILE", "vel.bin"); },
                "par=par.txt", "IMAGE_FILE=vel.bin names the same file as VEL_FILE=vel.bin"},
        BadCase{"LogOverTheParameters", [](const fs::path& d) { set_key(par_of(d), "LOG_FILE", "par.txt"); },
                "par=par.txt", "LOG_FILE=par.txt names the same file as par=par.txt"},
        BadCase{"PrestackImagesOverTheGathers",
                [](const fs::path& d) { set_key(par_of(d), "PRE_ILLUM_IMG_OUT", "csg_"); },
                "par=par.txt",
                "PRE_ILLUM_IMG_OUT=csg_ (gather id 1, csg_1.bin) names the same file as CSG_OUT=csg_ (gather id 1, "
                "csg_1.bin)"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// No output of a run reaches a file that it reads or another of its outputs,
// however the name is spelled: the run stops before it writes, creates or
// moves anything, naming both keys and the file.  The survey is laid out so
// that every output key can name every input: gather ids 1, 2, 3 and 120,
// every input named <kind>_1_ix_1_120.bin, which is also the illumination
// file of gather 1 under the prefix <kind>_ and the prestack image of gather
// 120 under the prefix <kind>_1_ix_1_ (the window is the whole model,
// columns 1 to 120).  Refused runs need no launcher: lumbrek runs alone.
constexpr const char* kTail = "_1_ix_1_120.bin";

JobResult run_alone(const fs::path& dir, const std::string& args, int limit_s = 30) {
    const fs::path log = dir / "run.out";
    const std::string cmd = "cd " + quote(dir.string()) + " && OMPI_ALLOW_RUN_AS_ROOT=1 "
                            "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 timeout -k 5 " + std::to_string(limit_s) + " " +
                            quote(KSTR_LUMBREK_EXE) + " " + args + " > " + quote(log.string()) + " 2>&1";
    JobResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    r.output = slurp(log);
    return r;
}

// Every entry of the folder, but the console capture: a file with its bytes,
// a symbolic link with its target, a folder as such.
std::map<std::string, std::string> folder_state(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        if (rel == "run.out") continue;
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) m[rel] = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_directory(st)) m[rel] = "folder";
        else m[rel] = slurp(e.path());
    }
    return m;
}

struct InputKind {
    const char* kind;
    std::string key;   // as the message names it
    std::string leaf;  // the file in the case folder
};
const std::vector<InputKind>& input_kinds() {
    static const std::vector<InputKind> k = {
        {"gather", "CSG_OUT=csg_1_ix_1_ (gather id 120, csg_1_ix_1_120.bin)", std::string("csg") + kTail},
        {"model", std::string("VEL_FILE=vel") + kTail, std::string("vel") + kTail},
        {"coordinates", std::string("COORD_IN_FILE=coord") + kTail, std::string("coord") + kTail},
        {"parameters", std::string("par=par") + kTail, std::string("par") + kTail},
        {"wavelet", std::string("SOURCE_FILE=source") + kTail, std::string("source") + kTail},
        {"topography", std::string("TOPO_FILE=topo") + kTail, std::string("topo") + kTail},
    };
    return k;
}

struct OutputKey {
    std::string key;
    std::string drop;  // the end of the file name that is not part of the key's value
    int gather;        // the gather whose output reaches the file (0: a whole-run output)
    std::vector<std::pair<std::string, std::string>> also;  // further keys of the run
};
void PrintTo(const OutputKey& o, std::ostream* os) { *os << o.key; }

// Spellings of `leaf` in the case folder d; the links are made here.
struct Spelling {
    const char* how;
    std::function<std::string(const fs::path&, const std::string&)> make;
};
const std::vector<Spelling>& run_spellings() {
    static const std::vector<Spelling> s = {
        {"by name", [](const fs::path&, const std::string& l) { return l; }},
        {"./", [](const fs::path&, const std::string& l) { return "./" + l; }},
        {"sub/../", [](const fs::path& d, const std::string& l) {
             fs::create_directory(d / "sub");
             return "sub/../" + l;
         }},
        {"symbolic link", [](const fs::path& d, const std::string& l) {
             fs::create_symlink(l, d / (std::string("link") + kTail));
             return std::string("link") + kTail;
         }},
        {"hard link", [](const fs::path& d, const std::string& l) {
             fs::create_hard_link(d / l, d / (std::string("hard") + kTail));
             return std::string("hard") + kTail;
         }},
    };
    return s;
}

class LumbrekOutputOverInput : public Lumbrek, public ::testing::WithParamInterface<OutputKey> {
protected:
    // The survey with every input named to end in kTail (made once).
    static fs::path layout() {
        static fs::path made;
        if (!made.empty()) return made;
        const fs::path d = fresh_case("layout");
        for (int id = 1; id <= kShots; ++id)
            fs::rename(d / ("csg_" + std::to_string(id) + ".bin"),
                       d / ("csg_1_ix_1_" + std::to_string(id == kShots ? 120 : id) + ".bin"));
        edit_coords(d / "coord.txt", [](Trace& t) {
            if (t.proid == kShots) t.proid = 120;
        });
        fs::rename(d / "coord.txt", d / (std::string("coord") + kTail));
        fs::rename(d / "vel.bin", d / (std::string("vel") + kTail));
        std::vector<float> w(700, 0.0f), topo(kNx, 0.0f);
        for (int k = 0; k < 60; ++k) w[std::size_t(k)] = std::sin(0.1f * float(k)) * std::exp(-0.05f * float(k));
        const auto bytes = [](const std::vector<float>& v) {
            return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
        };
        write_text(d / (std::string("source") + kTail), bytes(w));
        write_text(d / (std::string("topo") + kTail), bytes(topo));
        const fs::path par = d / (std::string("par") + kTail);
        fs::rename(d / "par.txt", par);
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"CSG_OUT", "csg_1_ix_1_"}, {"VEL_FILE", std::string("vel") + kTail},
                 {"COORD_IN_FILE", std::string("coord") + kTail}, {"SOURCE_FILE", std::string("source") + kTail},
                 {"TOPO_FILE", std::string("topo") + kTail}, {"IsSource", "F"}, {"IsAper", "F"}})
            set_key(par, k, v);
        made = d;
        return made;
    }
};

TEST_P(LumbrekOutputOverInput, RefusedBeforeAnythingIsWritten) {
    const OutputKey& o = GetParam();
    const fs::path base = layout();
    {
        // Control: with a name of its own the key passes the check, and the
        // run goes on to the next one (here a missing folder for the image).
        SCOPED_TRACE("control");
        const fs::path d = root_ / ("clash_" + std::to_string(++cases_));
        fs::copy(base, d, fs::copy_options::recursive);
        const fs::path par = d / (std::string("par") + kTail);
        const std::string fresh = std::string("fresh") + kTail;
        set_key(par, o.key, fresh.substr(0, fresh.size() - o.drop.size()));
        for (const auto& [k, v] : o.also) set_key(par, k, v);
        set_key(par, "IMAGE_FILE", "nodir/img.bin");
        const JobResult r = run_alone(d, std::string("par=par") + kTail);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("IMAGE_FILE=nodir/img.bin: the directory nodir does not exist"), std::string::npos)
            << r.output;
    }
    for (const InputKind& in : input_kinds()) {
        if (o.key == "SOURCE_FILE" && in.key.rfind("SOURCE_FILE", 0) == 0) continue;  // made, not read
        for (const Spelling& sp : run_spellings()) {
            SCOPED_TRACE(::testing::Message() << o.key << " over the " << in.kind << " " << in.leaf << ", spelled "
                                              << sp.how);
            const fs::path d = root_ / ("clash_" + std::to_string(++cases_));
            fs::remove_all(d);
            fs::copy(base, d, fs::copy_options::recursive);
            const fs::path par = d / (std::string("par") + kTail);
            const std::string spelled = sp.make(d, in.leaf);
            ASSERT_GE(spelled.size(), o.drop.size());
            const std::string value = spelled.substr(0, spelled.size() - o.drop.size());
            set_key(par, o.key, value);
            for (const auto& [k, v] : o.also) set_key(par, k, v);
            const std::map<std::string, std::string> before = folder_state(d);
            const JobResult r = run_alone(d, std::string("par=par") + kTail);
            ASSERT_NE(r.status, 124) << "the run did not end within the time limit\n" << r.output;
            EXPECT_EQ(r.status, 1) << r.output;
            // A gather's own output under the gathers' prefix meets its own gather first.
            const bool own_gather = in.kind == std::string("gather") && o.gather == 120 && spelled.find("link") ==
                                    std::string::npos && spelled.find("hard") == std::string::npos;
            std::string says = "ERROR: " + o.key + "=" + value;
            if (own_gather) says += " (gather id ";
            else if (o.gather) says += " (gather id " + std::to_string(o.gather) + ", " + spelled + ")";
            EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in\n" << r.output;
            const std::string with = own_gather ? " names the same file as CSG_OUT=csg_1_ix_1_ (gather id "
                                                : " names the same file as " + in.key;
            EXPECT_NE(r.output.find(with), std::string::npos) << "expected \"" << with << "\" in\n" << r.output;
            EXPECT_EQ(count_of(r.output, " RTM, ipro="), 0) << r.output;
            EXPECT_EQ(folder_state(d), before) << "a file of the run folder was written, created or moved\n"
                                               << r.output;
            if (!HasFailure()) fs::remove_all(d);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LumbrekOutputOverInput,
    ::testing::Values(OutputKey{"IMAGE_FILE", "", 0, {}}, OutputKey{"IMAGE_ILLUM_FILE", "", 0, {}},
                      OutputKey{"LOG_FILE", "", 0, {}}, OutputKey{"SOURCE_FILE", "", 0, {{"IsSource", "T"}}},
                      OutputKey{"PRE_ILLUM_IMG_OUT", "120.bin", 120, {{"IsPreStackImg", "T"}}},
                      OutputKey{"PRE_ILLUM_OUT", std::string(kTail).substr(1), 1,
                                {{"IsIllum", "T"}, {"IsSaveIllum", "T"}}}),
    [](const ::testing::TestParamInfo<OutputKey>& i) { return i.param.key; });

// Outputs that meet one another, or meet an input through the name beside
// them, and per-gather names that meet across gathers (gather 2 under the
// prefix csg_1 is csg_12.bin, gather 12's own file): refused as above,
// naming both keys, the gathers and the file, with nothing written.
TEST_F(Lumbrek, OutputsMeetingAcrossGathersOrOneAnotherAreRefused) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::function<void(const fs::path&)> setup;
        std::string says;
    };
    const auto renumber = [](int to) {
        return [to](const fs::path& d) {
            fs::rename(d / ("csg_" + std::to_string(kShots) + ".bin"), d / ("csg_" + std::to_string(to) + ".bin"));
            edit_coords(d / "coord.txt", [to](Trace& t) {
                if (t.proid == kShots) t.proid = to;
            });
        };
    };
    const auto none = [](const fs::path&) {};
    const std::vector<Row> rows = {
        {"prestack image over a later gather", {{"PRE_ILLUM_IMG_OUT", "csg_1"}}, renumber(12),
         "ERROR: PRE_ILLUM_IMG_OUT=csg_1 (gather id 2, csg_12.bin) names the same file as CSG_OUT=csg_ (gather id "
         "12, csg_12.bin)"},
        {"prestack image over an earlier gather", {{"PRE_ILLUM_IMG_OUT", "csg_1"}, {"CSG_OUT", "csg_"}},
         [](const fs::path& d) {
             fs::rename(d / "csg_1.bin", d / "csg_13.bin");  // the first gather of the survey
             edit_coords(d / "coord.txt", [](Trace& t) {
                 if (t.proid == 1) t.proid = 13;
             });
         },
         "ERROR: PRE_ILLUM_IMG_OUT=csg_1 (gather id 3, csg_13.bin) names the same file as CSG_OUT=csg_ (gather id "
         "13, csg_13.bin)"},
        {"illumination over another gather's prestack image",
         {{"IsAper", "F"}, {"IsSaveIllum", "T"}, {"PRE_ILLUM_OUT", "x_"}, {"PRE_ILLUM_IMG_OUT", "x_1_ix_1_"}},
         renumber(120),
         "ERROR: PRE_ILLUM_IMG_OUT=x_1_ix_1_ (gather id 120, x_1_ix_1_120.bin) names the same file as PRE_ILLUM_OUT=x_ "
         "(gather id 1, x_1_ix_1_120.bin); every output of the run needs a file of its own"},
        {"two images under one name", {{"IMAGE_ILLUM_FILE", "sub/../img.bin"}},
         [](const fs::path& d) { fs::create_directory(d / "sub"); },
         "ERROR: IMAGE_ILLUM_FILE=sub/../img.bin names the same file as IMAGE_FILE=img.bin"},
        {"log over an image's temporary file", {{"LOG_FILE", "img.bin.partial"}}, none,
         "ERROR: LOG_FILE=img.bin.partial names the same file as IMAGE_FILE=img.bin (its temporary file "
         "img.bin.partial)"},
        {"image over the other image's earlier file", {{"IMAGE_ILLUM_FILE", "img.bin.old"}}, none,
         "ERROR: IMAGE_ILLUM_FILE=img.bin.old names the same file as IMAGE_FILE=img.bin (its earlier file kept as "
         "img.bin.old)"},
        {"wavelet over the log", {{"SOURCE_FILE", "./working.log"}}, none,
         "ERROR: SOURCE_FILE=./working.log names the same file as LOG_FILE=working.log"},
        {"velocity where an earlier image is kept", {{"VEL_FILE", "img.bin.old"}},
         [](const fs::path& d) { fs::rename(d / "vel.bin", d / "img.bin.old"); },
         "ERROR: IMAGE_FILE=img.bin (its earlier file kept as img.bin.old) names the same file as "
         "VEL_FILE=img.bin.old"},
        {"coordinates where a prestack image is staged", {{"COORD_IN_FILE", "img_shot_3.bin.partial"}},
         [](const fs::path& d) { fs::rename(d / "coord.txt", d / "img_shot_3.bin.partial"); },
         "ERROR: PRE_ILLUM_IMG_OUT=img_shot_ (gather id 3, temporary file img_shot_3.bin.partial) names the same "
         "file as COORD_IN_FILE=img_shot_3.bin.partial"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path d = fresh_case("meet");
        row.setup(d);
        for (const auto& [k, v] : row.keys) set_key(d / "par.txt", k, v);
        const std::map<std::string, std::string> before = folder_state(d);
        const JobResult r = run_alone(d, "par=par.txt");
        ASSERT_NE(r.status, 124) << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << "expected \"" << row.says << "\" in\n" << r.output;
        EXPECT_EQ(folder_state(d), before) << r.output;
    }
}


// ---------------------------------------------------------------------------
// A run either completes or leaves every file of its folder as it was.  The
// table crosses every output kind with every fault: a value with blanks and
// tabs around it (the run goes on, under the trimmed name, with the bits of a
// plain run, and no name holding the blanks is touched), a control character
// inside it, a link or a user's file where the output is staged, a write
// that fails (a full disk, by a preloaded shim) once earlier gathers are
// staged (on the same process or on another), and a commit that fails at
// the kind's rename or link.  Each row checks the status, the message and
// the name and bytes of every file of the folder (the run log of a run that
// got as far as writing it is replaced, as documented).  Wrong FD_TYPE
// values and a plain rerun over earlier files close the table.
struct OutputKind {
    std::string name;   // for the row's name
    std::string key;
    std::string value;  // its value in the base case
    bool per_gather;
    bool keeps_old;
    bool staged;        // false: the run log, written in place
};
const std::vector<OutputKind>& output_kinds() {
    static const std::vector<OutputKind> k = {
        {"Image", "IMAGE_FILE", "img.bin", false, true, true},
        {"CompensatedImage", "IMAGE_ILLUM_FILE", "img_illum.bin", false, true, true},
        {"Wavelet", "SOURCE_FILE", "source.bin", false, true, true},
        {"PrestackImages", "PRE_ILLUM_IMG_OUT", "img_shot_", true, false, true},
        {"Illuminations", "PRE_ILLUM_OUT", "illum_", true, false, true},
        {"RunLog", "LOG_FILE", "working.log", false, false, false},
    };
    return k;
}

enum class Fault {
    Padded,          // blanks and tabs around the value
    ControlInside,   // a tab inside the value
    LinkAtStaging,   // a symbolic link at NAME.partial, to a file elsewhere
    FileAtStaging,   // a user's file at NAME.partial
    LinkAtHeld,      // a symbolic link at NAME.old.partial
    WriteFailsSame,  // creating the second gather's staged file fails (rank 0, after the first)
    WriteFailsLast,  // creating the kind's last staged file fails (a gather of rank 1)
    RenameFails,     // the commit's rename onto the kind's last file fails
    LinkFails,       // the commit's link of the kind's earlier file fails
    RenameFailsNew,  // as RenameFails, with no earlier file in the folder
    FdType,          // FD_TYPE not one of the two types
    Rerun,           // a run over earlier files of every kind
};

struct FaultRow {
    std::string name;
    Fault fault;
    std::optional<OutputKind> kind;
    std::string fd_type;  // for FdType
};
void PrintTo(const FaultRow& r, std::ostream* os) { *os << r.name; }

std::vector<FaultRow> fault_rows() {
    std::vector<FaultRow> rows;
    const std::vector<std::pair<const char*, Fault>> faults = {
        {"Padded", Fault::Padded},           {"ControlInside", Fault::ControlInside},
        {"LinkAtStaging", Fault::LinkAtStaging}, {"FileAtStaging", Fault::FileAtStaging},
        {"LinkAtHeld", Fault::LinkAtHeld},   {"WriteFailsSameProcess", Fault::WriteFailsSame},
        {"WriteFailsLast", Fault::WriteFailsLast}, {"RenameFails", Fault::RenameFails},
        {"LinkFails", Fault::LinkFails},     {"RenameFailsNoEarlierFile", Fault::RenameFailsNew}};
    for (const OutputKind& k : output_kinds())
        for (const auto& [name, f] : faults) {
            const bool needs_staging = f != Fault::Padded && f != Fault::ControlInside;
            if (needs_staging && !k.staged) continue;
            if (f == Fault::WriteFailsSame && !k.per_gather) continue;
            rows.push_back({k.name + "_" + name, f, k, ""});
        }
    int n = 0;
    for (const char* v : {"", "2nd", "RTM", " 2ND"})
        rows.push_back({"FdType" + std::to_string(++n), Fault::FdType, {}, v});
    rows.push_back({"RerunOverEarlierFiles", Fault::Rerun, {}, ""});
    return rows;
}

class LumbrekFaults : public Lumbrek, public ::testing::WithParamInterface<FaultRow> {
protected:
    // The example survey with the illumination files on, and what a plain
    // run of it writes (every output but the log), made once.
    static const fs::path& base() {
        static fs::path b;
        if (b.empty()) {
            b = fresh_case("faults_base");
            set_key(b / "par.txt", "IsSaveIllum", "T");
            set_key(b / "par.txt", "PRE_ILLUM_OUT", "illum_");
        }
        return b;
    }
    static const std::map<std::string, std::string>& reference() {
        static std::map<std::string, std::string> ref;
        if (!ref.empty()) return ref;
        const fs::path d = root_ / "faults_reference";
        fs::remove_all(d);
        fs::copy(base(), d, fs::copy_options::recursive);
        const std::map<std::string, std::string> before = folder_state(d);
        const JobResult r = lumbrek(d, 2);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& [name, bytes] : folder_state(d))
            if (!before.count(name) && name != "working.log") ref[name] = bytes;
        return ref;
    }
    // The files of one kind in the plain run, in gather order.
    static std::vector<std::string> files_of(const OutputKind& k) {
        std::vector<std::pair<int, std::string>> v;
        for (const auto& [name, bytes] : reference()) {
            if (name.rfind(k.value, 0) != 0) continue;
            if (!k.per_gather && name != k.value) continue;
            const bool numbered =
                name.size() > k.value.size() && std::isdigit(static_cast<unsigned char>(name[k.value.size()]));
            if (k.per_gather && !numbered) continue;  // img_illum.bin is no prestack image
            v.push_back({k.per_gather ? std::atoi(name.c_str() + k.value.size()) : 0, name});
        }
        std::sort(v.begin(), v.end());
        std::vector<std::string> out;
        for (const auto& [id, name] : v) out.push_back(name);
        return out;
    }
};

// Whole-run outputs whose earlier file is kept as NAME.old.
bool kept_as_old(const std::string& name) {
    return name == "img.bin" || name == "img_illum.bin" || name == "source.bin";
}

TEST_P(LumbrekFaults, RunCompletesOrLeavesEveryFileAsItWas) {
    const FaultRow& row = GetParam();
    const std::map<std::string, std::string>& ref = reference();
    ASSERT_EQ(ref.size(), 11u) << "two images, the wavelet, four prestack images and four illuminations";
    const fs::path d = root_ / ("faults_" + std::to_string(++cases_));
    fs::remove_all(d);
    fs::copy(base(), d, fs::copy_options::recursive);
    const fs::path par = d / "par.txt";
    // Earlier files of every output, distinct from what the run writes, and
    // an earlier log.
    const bool earlier = row.fault != Fault::Padded && row.fault != Fault::RenameFailsNew;
    if (earlier) {
        for (const auto& [name, bytes] : ref) {
            write_text(d / name, "earlier " + name);
            if (kept_as_old(name)) write_text(d / (name + ".old"), "older " + name);
        }
        write_text(d / "working.log", "earlier log");
    }
    std::string shell, launch, says;
    int status = 1;
    bool log_replaced = false;  // the run got as far as writing its log
    const OutputKind* k = row.kind ? &*row.kind : nullptr;
    const std::vector<std::string> files = k && k->staged ? files_of(*k) : std::vector<std::string>{};
    if (k && k->staged) ASSERT_FALSE(files.empty()) << k->key;
    const auto fail_with = [&](const char* variable, const std::string& leaf) {
        shell = "export LD_PRELOAD=" + quote(KSTR_FAULT_PRELOAD) + " " + variable + "=" + quote(leaf);
        launch = std::string("-x LD_PRELOAD -x ") + variable;
        log_replaced = true;
    };
    switch (row.fault) {
        case Fault::Padded: {
            set_key(par, k->key, " \t " + k->value + "\t ");
            // A name that holds the blanks, linked to a gather: never reached.
            if (!k->per_gather) fs::create_hard_link(d / "csg_3.bin", d / (" \t " + k->value + "\t "));
            status = 0;
            break;
        }
        case Fault::ControlInside: {
            const std::string v = k->value.substr(0, 3) + "\t" + k->value.substr(3);
            set_key(par, k->key, v);
            says = "ERROR: the value of " + k->key + " holds a control character (code 9) at character 4";
            break;
        }
        case Fault::LinkAtStaging:
        case Fault::FileAtStaging:
        case Fault::LinkAtHeld: {
            fs::create_directory(d / "elsewhere");
            write_text(d / "elsewhere" / "target.bin", "a file elsewhere");
            const std::string at = files.front() + (row.fault == Fault::LinkAtHeld ? ".old.partial" : ".partial");
            if (row.fault == Fault::FileAtStaging) write_text(d / at, "the user's own file");
            else fs::create_symlink("elsewhere/target.bin", d / at);
            says = "ERROR: " + k->key + "=" + files.front() + ": the temporary file " + at +
                   " written beside it already exists (" +
                   (row.fault == Fault::FileAtStaging ? "a regular file" : "a symbolic link") + ")";
            break;
        }
        case Fault::WriteFailsSame:
        case Fault::WriteFailsLast: {
            const std::string f = (row.fault == Fault::WriteFailsSame ? files.at(1) : files.back()) + ".partial";
            fail_with("KSTR_FAIL_CREATE", f);
            says = "ERROR: cannot create file " + f + ": No space left on device";
            break;
        }
        case Fault::RenameFails:
        case Fault::RenameFailsNew:
            fail_with("KSTR_FAIL_RENAME", files.back());
            says = "ERROR: " + k->key + "=" + files.back() + ": cannot rename file " + files.back() + ".partial to " +
                   files.back() + ": Input/output error; every earlier file is as it was";
            break;
        case Fault::LinkFails:
            fail_with("KSTR_FAIL_LINK", files.back() + ".old.partial");
            says = "ERROR: " + k->key + "=" + files.back() + ": cannot link the file of an earlier run to " +
                   files.back() + ".old.partial: Input/output error; every earlier file is as it was";
            break;
        case Fault::FdType:
            set_key(par, "FD_TYPE", row.fd_type);
            says = "ERROR: parameter FD_TYPE must be 2ND (second-order finite differences) or SG (staggered grid), "
                   "got '" + row.fd_type + "'";
            break;
        case Fault::Rerun:
            status = 0;
            break;
    }
    std::map<std::string, std::string> expected = folder_state(d);
    const JobResult r = lumbrek(d, 2, "par=par.txt", 60, shell, launch);
    ASSERT_NE(r.status, 124) << "the job did not end within the time limit\n" << r.output;
    EXPECT_EQ(r.status, status) << r.output;
    if (!says.empty()) {
        EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in\n" << r.output;
        EXPECT_EQ(count_of(r.output, "ERROR:"), 1) << r.output;
    }
    std::map<std::string, std::string> after = folder_state(d);
    if (status == 0) {
        // Every output under its trimmed name, with the bits of the plain
        // run; an earlier whole-run file kept as NAME.old.
        for (const auto& [name, bytes] : ref) {
            const auto was = expected.find(name);
            if (was != expected.end() && kept_as_old(name)) expected[name + ".old"] = was->second;
            expected[name] = bytes;
        }
        EXPECT_TRUE(after.count("working.log")) << "the run log under its trimmed name";
        log_replaced = true;
    }
    if (log_replaced) {
        EXPECT_TRUE(after.count("working.log")) << r.output;
        expected.erase("working.log");
        after.erase("working.log");
    }
    EXPECT_EQ(after, expected) << "a file of the folder changed its bytes or its name, or one was added\n"
                               << r.output;
    if (!HasFailure()) fs::remove_all(d);
}

INSTANTIATE_TEST_SUITE_P(Table, LumbrekFaults, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& i) { return i.param.name; });


// ---------------------------------------------------------------------------
// The usage and the README's key table are made from the reader's key tables:
// `lumbrek -h` and `--help`, alone and under the launcher, print the usage
// and every key row of the tables (once, whatever the process count), open no
// parameter file and end with status 0; the README's table between its two
// marker lines holds the same rows, one for one.
std::vector<std::string> lines_between(const std::string& text, const std::string& begin, const std::string& end) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines_of(text)) {
        if (l == end) break;
        if (in) out.push_back(l);
        if (l == begin) in = true;
    }
    return out;
}

TEST_F(Lumbrek, HelpPrintsEveryKeyOfTheReaderAndEndsWithStatusZero) {
    const std::vector<module_read_para::key_doc> rows = module_read_para::key_docs_a2d();
    ASSERT_GE(rows.size(), 40u);
    const std::vector<std::string> table = lines_of(module_read_para::key_table_text(rows));
    ASSERT_EQ(table.size(), rows.size() + 1) << "a header and one line per key";
    // Every key the run reads for itself is in the table, with its unit.
    const std::map<std::string, std::string> units = {{"DX", "m"}, {"DZ", "m"}, {"DT", "s"}, {"DT_OUT", "s"},
                                                      {"DTW", "s"}, {"FREQ", "Hz"}, {"VEL_FILE", "m/s"},
                                                      {"DEN_FILE", "kg/m^3"}, {"X0", "m"}, {"Z0", "m"}};
    for (const auto& [key, unit] : units) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.key == key; });
        ASSERT_NE(it, rows.end()) << key;
        EXPECT_EQ(it->unit, unit) << key;
    }
    const fs::path dir = fresh_case("help");
    fs::remove(dir / "par.txt");
    struct Way {
        const char* how;
        std::function<JobResult()> run;
    };
    const std::vector<Way> ways = {
        {"-h alone", [&] { return run_alone(dir, "-h"); }},
        {"--help alone, with par=", [&] { return run_alone(dir, "par=missing.txt --help"); }},
        {"-h under the launcher, 3 processes", [&] { return lumbrek(dir, 3, "-h", 60); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.how);
        const JobResult r = w.run();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(count_of(r.output, "Usage: mpirun -np N lumbrek par=FILE"), 1) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        const std::vector<std::string> l = lines_of(r.output);
        const auto head = std::find(l.begin(), l.end(), table.front());
        ASSERT_NE(head, l.end()) << "no key table in\n" << r.output;
        ASSERT_GE(std::size_t(l.end() - head), table.size()) << r.output;
        EXPECT_EQ(std::vector<std::string>(head, head + std::ptrdiff_t(table.size())), table);
    }
}

TEST(LumbrekReadme, KeyTableIsTheReadersTableRowForRow) {
    const std::string readme = slurp(fs::path(KSTR_SOURCE_DIR) / "README.md");
    ASSERT_FALSE(readme.empty()) << "README.md at " << KSTR_SOURCE_DIR;
    const std::vector<std::string> in_readme = lines_between(readme, "<!-- keys:begin -->", "<!-- keys:end -->");
    const std::string generated = module_read_para::key_table_markdown(module_read_para::key_docs_a2d());
    const std::vector<std::string> want = lines_of(generated);
    ASSERT_EQ(want.front(), "| key | type | unit | default | meaning |");
    EXPECT_EQ(in_readme.size(), want.size()) << "the table to put between the markers:\n" << generated;
    for (std::size_t k = 0; k < std::min(in_readme.size(), want.size()); ++k)
        EXPECT_EQ(in_readme[k], want[k]) << "row " << k + 1 << "; the table to put between the markers:\n" << generated;
}

}  // namespace
