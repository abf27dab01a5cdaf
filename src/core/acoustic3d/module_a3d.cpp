// Single-source 3D acoustic modelling, Born modelling, reverse-time migration
// and illumination of one gather on its padded window.
#include "module_a3d.hpp"

#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "a3d_core.hpp"
#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_array.hpp"
#include "module_boundary3d.hpp"
#include "module_fd3d.hpp"
#include "module_global.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_utility.hpp"

namespace module_a3d {

using module_datatype::bcset3d;
using module_datatype::fdmod3d;
using module_datatype::image3d;
using module_datatype::shot3d;
using module_datatype::wfstore3d;

// ---------------------------------------------------------------------------
// Module state.
kstr::str100 fd_type;
i4 fd_order = 0, bc_type = 0, nt = 0, nx = 0, ny = 0, nz = 0, npml = 0;
r4 dt = 0.0f, dx = 0.0f, dy = 0.0f, dz = 0.0f;
lg isfs = false, isdipole = false, iswritedata = false, issavebc = false, issavewf = false;
i4 nx_pml = 0, ny_pml = 0, nz_pml = 0, nxp = 0, nyp = 0, nzp = 0;
r4 dtdx = 0.0f;
i4 dnt_mod = 0, nit_display = 0, it_display = 0, fs_thick = 0, bc_len = 0;
// The padded grid of the gather, the source of the sizes and widths above;
// set by nx_ny_nz_pml.
kstr::frame::Frame3 grid_frame;
r4 c1t3 = 0.0f, vmin = 0.0f;
Array3<r4> damp, kappa, temp1, temp2, temp3, temp4;
Array2<i4> fs;
i4 isx = 0, isy = 0, isz = 0;
Array1<i4> igx, igy, igz;
r4 beta_dt = 0.0f;
i4 ic = 0;
i4 icheck = 0;
Array3<r4> p, p0, p1, q, q0, q1;
vol pp, pp0, pp1, pq, pq0, pq1;
Array4<r4> p_top, p_bottom, p_left, p_right, p_front, p_back, pwf;
Array3<r4> p_nt, p_nt_1;
Array3<r4> illum_source, illum_receiver;

namespace core {
SourceInjection* injection = nullptr;
bool memory_only = false;
}  // namespace core

namespace {

// Receivers grouped by cell: cell_order lists the traces cell by cell (trace
// order within a cell), cell_start(c) the first entry of cell c.
std::vector<i4> cell_order, cell_start;

std::string num(i8 v) { return std::to_string(v); }

[[noreturn]] void fail(const std::string& gname, const std::string& what) {
    kstr::fatal("module_a3d", gname, ": ", what);
}

std::string gather_name(const shot3d& s, std::string_view file = {}) {
    std::string g = "gather";
    if (!file.empty()) g += " " + module_io::trimmed_name(file);
    if (s.sid.allocated() && s.sid.size() >= 1) g += kstr::text(" (source id ", s.sid(1), ")");
    return g;
}

bool second_order_code(i4 code) { return kstr::stencil::half_width(code) > 0; }
bool fourth_order_code(i4 code) { return kstr::stencil::half_width_lw(code) > 0; }

using core::Scheme;

// The scheme a driver can step; `lw_allowed` only for modeling.  Prints
// "Under construction!" once when there is none ("SG" printed it already).
Scheme scheme_of(bool lw_allowed) {
    if (bc_type == 1 && fd_type == "2ND" && second_order_code(fd_order) && kappa.allocated()) return Scheme::second;
    if (lw_allowed && bc_type == 1 && fd_type == "Lax_wen" && fourth_order_code(fd_order) && temp1.allocated())
        return Scheme::lax_wendroff;
    if (!(fd_type == "SG")) module_kstr_mpi::print_line("Under construction!");
    return Scheme::none;
}

// State: reads the grid scalars, kappa, dtdx, c1t3, temp1..temp4.
void step_whole(Scheme sc, cvol vel, vol pn, cvol pprev, cvol pcur) {
    if (sc == Scheme::second)
        module_fd3d::a3d_abc_kernal_whole(pn, pprev, pcur, vel, kappa, dtdx, c1t3, nz_pml, ny_pml, nx_pml, fd_order);
    else if (sc == Scheme::lax_wendroff)
        module_fd3d::a2d_abc_kernal_whole_lax_wendroff(pn, pprev, pcur, temp1, temp2, temp3, temp4, vel, dx, dy, dz,
                                                       nz_pml, ny_pml, nx_pml, fd_order);
}

// ---------------------------------------------------------------------------
// Checks of one gather before its time loop.

void require(bool ok, const std::string& gname, const std::string& what) {
    if (!ok) fail(gname, what);
}

template <class A>
void check_extents(const A& a, std::initializer_list<i8> want, bool last_at_least, const std::string& gname,
                   const char* what) {
    bool ok = a.allocated();
    int k = 1;
    std::string shape;
    for (i8 w : want) {
        const i8 h = ok ? a.size(k) : 0;
        const bool last = k == static_cast<int>(want.size());
        if (!(h == w || (last && last_at_least && h > w))) ok = false;
        shape += kstr::text((k > 1 ? " by " : ""), w);
        ++k;
    }
    require(ok, gname, std::string(what) + " must be " + shape + (last_at_least ? " (or longer in time)" : ""));
}

void check_view(cvol v, i8 n1, i8 n2, i8 n3, const std::string& gname, const char* what) {
    require(v.p != nullptr && v.n[0] >= n1 && v.n[1] >= n2 && v.n[2] >= n3, gname,
            kstr::text(what, " must hold at least ", n1, " by ", n2, " by ", n3, " cells"));
}

void check_wavelet(const fdmod3d& f, i4 need, const std::string& gname) {
    const i8 have = f.source.wavelet.allocated() ? f.source.wavelet.size() : 0;
    require(have >= need, gname,
            kstr::text("the wavelet holds ", have, " samples, fewer than the ", need, " needed"));
}

// Frame, dipole and free-surface room of the placed source.
void check_frame(bool dipole_used, const std::string& gname) {
    kstr::frame::require_npml("module_a3d: " + gname, npml, fd_order);
    if (isfs)
        require(npml >= fs_thick, gname,
                "the free surface mirrors " + num(fs_thick) + " planes into a frame of NPML=" + num(npml));
    if (dipole_used && !core::injection)  // a twin checks its own sources
        require(isz - 2 >= 1, gname, kstr::text("the dipole two rows above the source row ", isz,
                                                " lies outside the grid"));
}

void check_recording(const shot3d& s, const std::string& gname) {
    require(dnt_mod >= 1, gname,
            kstr::text("the recording interval ", s.dt, " rounds to ", dnt_mod, " time steps of DT=", dt));
    if (nt >= 1 && s.ng >= 1) {
        const i4 need = (nt - 1) / dnt_mod + 1;
        require(s.nt >= need, gname,
                kstr::text("the gather holds ", s.nt, " samples per trace, fewer than the ", need, " that NT=", nt,
                           " steps record"));
    }
}

// The migration injects row it at backward step it: the gather must be
// sampled at DT and hold nt-2 rows.
void check_migration_data(const shot3d& s, const std::string& gname) {
    require(dnt_mod == 1, gname,
            kstr::text("the gather is sampled at ", s.dt, ", not at the time step DT=", dt));
    if (s.ng >= 1 && nt >= 3) {
        const bool ok = s.data.allocated() && s.data.size(1) >= nt - 2 && s.data.size(2) >= s.ng;
        require(ok, gname,
                kstr::text("the gather data must hold at least ", nt - 2, " samples of ", s.ng, " traces"));
    }
}

void check_bcset(const bcset3d& b, const std::string& gname) {
    check_extents(b.top, {bc_len, ny, nx, nt}, true, gname, "the stored top strips");
    check_extents(b.bottom, {bc_len, ny, nx, nt}, true, gname, "the stored bottom strips");
    check_extents(b.left, {nz, ny, bc_len, nt}, true, gname, "the stored left strips");
    check_extents(b.right, {nz, ny, bc_len, nt}, true, gname, "the stored right strips");
    check_extents(b.front, {nz, bc_len, nx, nt}, true, gname, "the stored front strips");
    check_extents(b.back, {nz, bc_len, nx, nt}, true, gname, "the stored back strips");
    check_extents(b.p_nt, {nz_pml, ny_pml, nx_pml}, false, gname, "the stored last level");
    check_extents(b.p_nt_1, {nz_pml, ny_pml, nx_pml}, false, gname, "the stored level before the last");
}

void check_wfstore(const wfstore3d& w, const std::string& gname) {
    check_extents(w.wf, {nz + 2, ny + 2, nx + 2, nt}, true, gname, "the stored wavefield");
}

// A store the migration allocates itself must fit in physical memory.
void check_store_memory(i8 bytes, const std::string& gname, const char* what) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return;
    const i8 avail = static_cast<i8>(pages) * static_cast<i8>(page);
    require(bytes <= avail, gname,
            kstr::text(what, " needs ", bytes, " bytes, more than the ", avail, " bytes of memory of this node"));
}

i8 strip_bytes() {
    const i8 face = static_cast<i8>(ny) * nx + static_cast<i8>(nz) * ny + static_cast<i8>(nz) * nx;
    return 8 * bc_len * face * std::max(nt, 0) + 8 * static_cast<i8>(nz_pml) * ny_pml * nx_pml;
}
i8 wavefield_bytes() { return 4 * static_cast<i8>(nz + 2) * (ny + 2) * (nx + 2) * std::max(nt, 0); }

void check_finite_gather(const shot3d& s, const std::string& gname) {
    if (!s.data.allocated()) return;
    for (i8 j = 1; j <= s.data.size(2); ++j)
        for (i8 i = 1; i <= s.data.size(1); ++i)
            if (!std::isfinite(s.data(i, j)))
                fail(gname, kstr::text("trace ", j, " holds a non-finite sample at row ", i, " (the scheme is "
                                       "unstable for this model and time step)"));
}

void check_finite_volume(cvol v, const std::string& gname, const char* what) {
    for (i8 k = 1; k <= v.n[2]; ++k)
        for (i8 j = 1; j <= v.n[1]; ++j)
            for (i8 i = 1; i <= v.n[0]; ++i)
                if (!std::isfinite(v(i, j, k)))
                    fail(gname, kstr::text(what, " holds a non-finite value at cell (", i, ", ", j, ", ", k, ")"));
}

// Sizes and samplings of the set-up: a run of no step, a window of no cell
// or a negative receiver count has no meaningful result.
// State: reads nt, nz, ny, nx, npml, dt, dx.
void check_settings(const shot3d& s, const std::string& gname) {
    require(nt >= 1, gname, kstr::text("NT=", nt, " time steps: NT must be positive"));
    require(nz >= 1 && ny >= 1 && nx >= 1, gname,
            kstr::text("the window NZ=", nz, " by NY=", ny, " by NX=", nx, " holds no interior cell"));
    require(npml >= 0, gname, kstr::text("NPML=", npml, " is negative"));
    require(std::isfinite(dt) && dt > 0.0f, gname,
            kstr::text("DT=", std::to_string(dt), " must be finite and positive"));
    require(std::isfinite(dx) && dx > 0.0f, gname,
            kstr::text("DX=", std::to_string(dx), " must be finite and positive"));
    require(s.ng >= 0, gname, kstr::text("the receiver count ng=", s.ng, " is negative"));
}

// Every cell of the padded velocity window finite and above zero.
void check_velocity(cvol v, const std::string& gname) {
    for (i8 k = 1; k <= v.n[2]; ++k)
        for (i8 j = 1; j <= v.n[1]; ++j)
            for (i8 i = 1; i <= v.n[0]; ++i)
                if (!(std::isfinite(v(i, j, k)) && v(i, j, k) > 0.0f))
                    fail(gname, kstr::text("the velocity model3d%vel holds ", std::to_string(v(i, j, k)),
                                           " at cell (", i, ", ", j, ", ", k,
                                           "); every velocity must be finite and above zero"));
}

// Traces of the modelling drivers in memory: s.data of s.nt by s.ng, zeroed.
void zero_traces(shot3d& s) {
    if (s.data.allocated() && s.data.size(1) == s.nt && s.data.size(2) == s.ng)
        s.data.fill(0.0f);
    else
        module_array::allocate_and_initial_2d_1r(s.data, s.nt, s.ng);
}

// ---------------------------------------------------------------------------
// Trace gather file written through MPI-IO by this process alone: sample k of
// trace i is the 4-byte float at byte ((i-1) nt + k-1) 4.  Every return code
// is checked; the file is created when missing and never truncated.
class GatherFile {
public:
    GatherFile() = default;
    GatherFile(const GatherFile&) = delete;
    GatherFile& operator=(const GatherFile&) = delete;
    ~GatherFile() {
        if (open_) MPI_File_close(&fh_);
    }
    void open_write(std::string_view file) {
        name_ = module_io::trimmed_name(file);
        int up = 0;
        MPI_Initialized(&up);
        if (!up) kstr::fatal("module_a3d", "MPI is not started; cannot open the trace gather file ", name_);
        if (!ok(MPI_File_open(MPI_COMM_SELF, name_.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL, &fh_)))
            kstr::fatal("module_a3d", "cannot open the trace gather file ", name_, " for writing");
        open_ = true;
    }
    void write(i8 offset, r4 v) {
        MPI_Status st;
        int cnt = 0;
        if (!(ok(MPI_File_write_at(fh_, static_cast<MPI_Offset>(offset), &v, 1, MPI_FLOAT, &st)) &&
              ok(MPI_Get_count(&st, MPI_FLOAT, &cnt)) && cnt == 1))
            kstr::fatal("module_a3d", "cannot write byte ", offset, " of the trace gather file ", name_);
    }
    void close() {
        if (!open_) return;
        open_ = false;
        if (!ok(MPI_File_close(&fh_))) kstr::fatal("module_a3d", "cannot close the trace gather file ", name_);
    }

private:
    static bool ok(int rc) {
        module_kstr_mpi::ierr = rc;
        return rc == MPI_SUCCESS;
    }
    MPI_File fh_ = MPI_FILE_NULL;
    bool open_ = false;
    std::string name_;
};

// ---------------------------------------------------------------------------
// Stores as references to their arrays: the migration's own or a caller's.
struct Strips {
    Array4<r4>* top = nullptr;
    Array4<r4>* bottom = nullptr;
    Array4<r4>* left = nullptr;
    Array4<r4>* right = nullptr;
    Array4<r4>* front = nullptr;
    Array4<r4>* back = nullptr;
    Array3<r4>* last = nullptr;
    Array3<r4>* before_last = nullptr;
};
Strips strips_of(bcset3d& b) {
    return {&b.top, &b.bottom, &b.left, &b.right, &b.front, &b.back, &b.p_nt, &b.p_nt_1};
}
Strips own_strips() { return {&p_top, &p_bottom, &p_left, &p_right, &p_front, &p_back, &p_nt, &p_nt_1}; }

using module_boundary3d::time_slice;

// State: reads the grid scalars.
void save_strips(const Strips& st, cvol lvl, i4 step) {
    module_boundary3d::savebc3d(lvl, nz, ny, nx, nzp, nyp, nxp, npml, time_slice(*st.top, step),
                                time_slice(*st.bottom, step), time_slice(*st.left, step), time_slice(*st.right, step),
                                time_slice(*st.front, step), time_slice(*st.back, step), bc_len);
}
void load_strips(const Strips& st, vol lvl, i4 step) {
    module_boundary3d::loadbc3d(lvl, nz, ny, nx, nzp, nyp, nxp, npml, time_slice(std::as_const(*st.top), step),
                                time_slice(std::as_const(*st.bottom), step), time_slice(std::as_const(*st.left), step),
                                time_slice(std::as_const(*st.right), step), time_slice(std::as_const(*st.front), step),
                                time_slice(std::as_const(*st.back), step), bc_len);
}

// Interior plus one-cell ring of lvl to or from slice `step` of a wavefield
// store, over n1 by n2 by n3 cells from padded cell (npml, npml, npml).
// State: reads npml.
void ring_to_store(cvol lvl, Array4<r4>& wf, i4 step) {
    const i8 n1 = wf.size(1), n2 = wf.size(2), n3 = wf.size(3);
    r4* dst = wf.data() + wf.offset(1, 1, 1, step);
    for (i8 i = 1; i <= n3; ++i)
        for (i8 j = 1; j <= n2; ++j) {
            const r4* src = &lvl(npml, npml - 1 + j, npml - 1 + i);
            r4* d = dst + ((i - 1) * n2 + (j - 1)) * n1;
            for (i8 k = 0; k < n1; ++k) d[k] = src[k];
        }
}
void ring_from_store(const Array4<r4>& wf, i4 step, vol lvl) {
    const i8 n1 = nz + 2, n2 = ny + 2, n3 = nx + 2;
    for (i8 i = 1; i <= n3; ++i)
        for (i8 j = 1; j <= n2; ++j) {
            const r4* src = &wf(1, j, i, step);
            r4* d = &lvl(npml, npml - 1 + j, npml - 1 + i);
            for (i8 k = 0; k < n1; ++k) d[k] = src[k];
        }
}

void copy_volume(cvol src, vol dst) {
    const i8 n = src.size();
    for (i8 i = 0; i < n; ++i) dst.p[i] = src.p[i];
}
void zero_volume(vol v) { module_fd3d::initial_volume(v); }

// illum(z-npml, y-npml, x-npml) += |p|^order over the interior.
void add_illum(vol il, cvol lv, r4 order) {
#pragma omp parallel for schedule(static)
    for (i4 ix = npml + 1; ix <= nxp; ++ix)
        for (i4 iy = npml + 1; iy <= nyp; ++iy) {
            const r4* s = &lv(npml + 1, iy, ix);
            r4* d = &il(1, iy - npml, ix - npml);
            if (order == 2.0f) {
                for (i4 k = 0; k < nz; ++k) d[k] += s[k] * s[k];
            } else if (order == 1.0f) {
                for (i4 k = 0; k < nz; ++k) d[k] += std::fabs(s[k]);
            } else {
                for (i4 k = 0; k < nz; ++k) d[k] += std::pow(std::fabs(s[k]), order);
            }
        }
}

// ---------------------------------------------------------------------------
// The time loops.
//
// Every driver is the same short sequence of phases per time step:
//   forward:  source step, source injection, free surface, store, [scattered
//             step and secondary source], recording, illumination, rotation;
//   backward: source term off, rebuild with receiver step and imaging, source
//             restore, trace injection, rotation.
// The drivers differ only in which phases run (Pass and Rebuild below).

enum class Source { modelling, migration };

// What one forward pass does besides stepping the source side.
struct Pass {
    Source source = Source::modelling;
    bool free_surface = false;     // free surface after the injection
    Strips* strips = nullptr;      // strips of every step, then the last two levels
    Array4<r4>* ring = nullptr;    // interior and ring of every step
    bool scattered = false;        // Born: step q, secondary source, record q
    shot3d* record = nullptr;      // gather recorded in memory
    GatherFile* file = nullptr;    // gather recorded on file instead
    bool progress = false;         // progress lines (forward modelling)
    Array3<r4>* illum = nullptr;   // illumination sum
    r4 illum_order = 0.0f;
};

// The source injection of step `step`: the gather's one source, or a twin's
// sources through its hook.
// State: reads isx, isy, isz, isfs, isdipole; writes beta_dt.
void inject_source(Source src, vol lvl, cvol vel, View<const r4, 1> w, i4 step) {
    if (core::injection)
        core::injection->add(lvl, vel, dt, w, step, src == Source::migration ? isdipole : !isfs && isdipole);
    else if (src == Source::migration)
        add_source_mig(lvl, vel, dt, w(step), isdipole);
    else
        add_source_mod(lvl, vel, dt, w(step), isfs, isdipole);
}

// The progress line of forward modelling at step `step` (a twin's output
// through its hook).
// State: reads nit_display; writes it_display.
void progress_line(cvol lvl, i4 step) {
    if (core::injection) {
        core::injection->progress(lvl, step);
    } else if (nit_display > 0 && step % nit_display == 1) {
        module_global::read_clock();
        it_display = step / nit_display + 1;
        module_kstr_mpi::message_all_c_i_c_c_i_c("rank=", module_kstr_mpi::rank, "time=",
                                                 module_global::time_now.view(), it_display, "/100 done");
    }
}

// The recording of level v at step `step`, into the gather in memory or into
// its file.
// State: reads dnt_mod, igx, igy, igz.
void record(const Pass& ps, cvol v, i4 step) {
    if (!ps.file) {
        store_data(v, ps.record->ng, step, ps.record->data);
        return;
    }
    if (dnt_mod != 1 && step % dnt_mod != 1) return;
    const i4 k = (step - 1) / dnt_mod + 1;
    for (i4 ig = 1; ig <= ps.record->ng; ++ig)
        ps.file->write((static_cast<i8>(ig - 1) * ps.record->nt + (k - 1)) * 4, v(igz(ig), igy(ig), igx(ig)));
}

// State: reads the set-up and placement; writes p*, q* (rotated), beta_dt,
// it_display and the pass's store.
void forward(Scheme sc, const fdmod3d& f, const Pass& ps) {
    const cvol vel = f.model3d.vel;
    const View<const r4, 1> w = f.source.wavelet;
    for (i4 step = 1; step <= nt; ++step) {
        step_whole(sc, vel, pp, pp0, pp1);
        inject_source(ps.source, pp, vel, w, step);
        if (ps.free_surface) add_fs(pp, npml, fs_thick);
        if (ps.strips) save_strips(*ps.strips, pp, step);
        if (ps.ring) ring_to_store(pp, *ps.ring, step);
        if (ps.scattered) {
            step_whole(sc, vel, pq, pq0, pq1);
            pertubation(ic, f.model3d.refl, vel, dt, pp, pp1, pq, nz_pml, ny_pml, nx_pml);
        }
        if (ps.progress) progress_line(pp, step);
        if (ps.record) record(ps, ps.scattered ? pq : pp, step);
        if (ps.illum) add_illum(*ps.illum, pp, ps.illum_order);
        if (ps.scattered)
            module_utility::wf3d_refresh_2(pp0, pp1, pp, pq0, pq1, pq);
        else
            module_utility::wf3d_refresh_1(pp0, pp1, pp);
    }
    if (ps.strips) {
        copy_volume(pp1, *ps.strips->last);
        copy_volume(pp0, *ps.strips->before_last);
    }
}

// Source side of the backward pass.
struct Rebuild {
    const Strips* strips = nullptr;      // rebuild from strips
    bool subtract_dipole = false;        // the dipole the forward injection added
    const Array4<r4>* ring = nullptr;    // load whole levels
};

// Turns the time direction: from strips the previous level holds step nt and
// the current one step nt-1, and so do they from stored wavefields (the new
// level cleared), which come last when a migration keeps both.
// State: reads nt; writes pp, pp0, pp1.
void reverse_levels(const Rebuild& rb) {
    if (rb.strips) {
        copy_volume(*rb.strips->last, pp0);
        copy_volume(*rb.strips->before_last, pp1);
    }
    if (rb.ring) {
        zero_volume(pp0);
        zero_volume(pp1);
        zero_volume(pp);
        if (nt >= 3) {
            ring_from_store(*rb.ring, nt, pp0);
            ring_from_store(*rb.ring, nt - 1, pp1);
        }
    }
}

// Backward phase 1 (strips): the source term of step+2 taken off the later
// level before the rebuild steps it back.
// State: reads isx, isy, isz; writes pp0, beta_dt.
void subtract_source_term(const Rebuild& rb, cvol vel, View<const r4, 1> w, i4 step) {
    if (!rb.strips) return;
    if (core::injection)
        core::injection->subtract(pp0, vel, dt, w, step, rb.subtract_dipole);
    else
        subtract_source(pp0, vel, dt, w, step, rb.subtract_dipole);
}

// Backward phase 2: the interior rebuild of the source level (when
// `rebuild`), the whole-grid step of the receiver level and the imaging of
// source step it+1 with receiver step it+2.
// State: reads the set-up, pp0, pp1, pq0, pq1; writes pp (rebuild), pq.
void backward_step_and_image(Scheme sc, cvol vel, bool rebuild, vol image) {
    if (rebuild && sc == Scheme::second)
        module_fd3d::a3d_abc_kernal_working(pp, pp0, pp1, vel, kappa, dtdx, c1t3, npml, nzp, nyp, nxp, fd_order);
    step_whole(sc, vel, pq, pq0, pq1);
    image_condition(ic, image, nzp, nyp, nxp, npml, pp0, pp1, pq0);
}

// Backward phase 3, the source level of step `step`: the faces of the
// rebuilt interior from the strips, then (when kept too) the stored level.
// State: reads the grid scalars; writes pp.
void restore_source(const Rebuild& rb, i4 step) {
    if (rb.strips) load_strips(*rb.strips, pp, step);
    if (rb.ring) ring_from_store(*rb.ring, step, pp);
}

// State: reads the set-up and placement; writes p*, q* (rotated), beta_dt.
void backward(Scheme sc, const fdmod3d& f, const shot3d& s, const Rebuild& rb, vol image) {
    const cvol vel = f.model3d.vel;
    const View<const r4, 1> w = f.source.wavelet;
    for (i4 step = nt - 2; step >= 1; --step) {
        subtract_source_term(rb, vel, w, step);
        backward_step_and_image(sc, vel, rb.strips != nullptr, image);
        restore_source(rb, step);
        add_seis(pq, vel, dt, s.ng, s.data, step);
        module_utility::wf3d_refresh_2(pp0, pp1, pp, pq0, pq1, pq);
    }
}

// State: writes p, p0, p1 (and q, q0, q1) and their views.
void allocate_levels(bool both, i8* mem) {
    module_array::allocate_and_initial_3d_3r(p, p0, p1, nz_pml, ny_pml, nx_pml, mem);
    pp = p;
    pp0 = p0;
    pp1 = p1;
    if (both) {
        module_array::allocate_and_initial_3d_3r(q, q0, q1, nz_pml, ny_pml, nx_pml, mem);
        pq = q;
        pq0 = q0;
        pq1 = q1;
    }
}
void release_levels(bool both, i8* mem) {
    module_array::deallocate_and_free_3d_3r(p, p0, p1, mem);
    if (both) module_array::deallocate_and_free_3d_3r(q, q0, q1, mem);
    pp = pp0 = pp1 = pq = pq0 = pq1 = vol();
}

// Set-up, placement and the checks every driver shares.
// State: writes the whole set-up.
void begin(const fdmod3d& f, const shot3d& s, const std::string& gname, i8* mem) {
    initial_variables(f, s, mem);
    setup_source_receiver(s, mem, gname);
    check_wavelet(f, nt, gname);
}

// The sources of a twin driver, placed after the receivers.
void setup_injection(const std::string& gname, bool dipole_used) {
    if (core::injection) core::injection->setup(gname, dipole_used);
}

void check_image(cvol image, const std::string& gname) { check_view(image, nz, ny, nx, gname, "the image"); }

void zero_image(vol image) {
    if (image.p == nullptr) return;
    for (i8 k = 1; k <= image.n[2]; ++k)
        for (i8 j = 1; j <= image.n[1]; ++j)
            for (i8 i = 1; i <= image.n[0]; ++i) image(i, j, k) = 0.0f;
}

// Modelling with saving and Born modelling: the common body.
void modelling_driver(const fdmod3d& f, bcset3d* bc, wfstore3d* wf, shot3d& s, bool born, i8* mem) {
    const std::string gname = gather_name(s);
    zero_traces(s);
    if (wf && wf->wf.allocated()) wf->wf.fill(0.0f);
    begin(f, s, gname, mem);
    check_recording(s, gname);
    const Scheme sc = scheme_of(false);
    check_frame(isdipole && !isfs, gname);
    setup_injection(gname, isdipole && !isfs);
    if (born) check_extents(f.model3d.refl, {nz_pml, ny_pml, nx_pml}, false, gname, "the perturbation model3d%refl");
    if (bc) check_bcset(*bc, gname);
    if (wf) {
        require(wf->wf.allocated() && wf->wf.size(1) <= nz + 2 && wf->wf.size(2) <= ny + 2 &&
                    wf->wf.size(3) <= nx + 2 && wf->wf.size(4) >= nt,
                gname, kstr::text("the stored wavefield must be at most ", nz + 2, " by ", ny + 2, " by ", nx + 2,
                                  " by at least ", nt, " steps"));
    }
    if (sc != Scheme::none) {
        allocate_levels(born, mem);
        Strips st;
        Pass ps;
        ps.source = Source::modelling;
        ps.free_surface = isfs && !born;
        if (bc) {
            st = strips_of(*bc);
            ps.strips = &st;
        }
        if (wf) ps.ring = &wf->wf;
        ps.scattered = born;
        ps.record = &s;
        forward(sc, f, ps);
        release_levels(born, mem);
        check_finite_gather(s, gname);
    } else if (bc) {
        bc->p_nt.fill(0.0f);
        bc->p_nt_1.fill(0.0f);
    }
    finalize_variables(mem);
}

// The own store of rtm: strips with IsSaveBC (also when neither switch is
// set), whole wavefields with IsSaveWF, both when both are set.
// State: reads the grid scalars; writes p_top .. p_back, p_nt, p_nt_1, pwf.
void allocate_own_store(bool keep_bc, bool keep_wf, const std::string& gname, i8* mem) {
    if (keep_bc) {
        check_store_memory(strip_bytes(), gname, "the boundary store");
        module_array::allocate_and_initial_4d_2r(p_top, p_bottom, bc_len, ny, nx, nt, mem);
        module_array::allocate_and_initial_4d_2r(p_left, p_right, nz, ny, bc_len, nt, mem);
        module_array::allocate_and_initial_4d_2r(p_front, p_back, nz, bc_len, nx, nt, mem);
        module_array::allocate_and_initial_3d_2r(p_nt, p_nt_1, nz_pml, ny_pml, nx_pml, mem);
    }
    if (keep_wf) {
        check_store_memory(wavefield_bytes(), gname, "the wavefield store");
        module_array::allocate_and_initial_4d_1r(pwf, nz + 2, ny + 2, nx + 2, nt, mem);
    }
}
void release_own_store(bool keep_bc, bool keep_wf, i8* mem) {
    if (keep_bc) {
        module_array::deallocate_and_free_4d_6r(p_top, p_bottom, p_left, p_right, p_front, p_back, mem);
        module_array::deallocate_and_free_3d_2r(p_nt, p_nt_1, mem);
    }
    if (keep_wf) module_array::deallocate_and_free_4d_1r(pwf, mem);
}

// Migration drivers: the common body.  own: the forward pass of rtm.
void migrate(const shot3d& s, const bcset3d* bc, const wfstore3d* wf, const fdmod3d& f, vol image, i8* mem) {
    const std::string gname = gather_name(s);
    zero_image(image);
    begin(f, s, gname, mem);
    check_migration_data(s, gname);
    check_image(image, gname);
    const bool own = bc == nullptr && wf == nullptr;
    bool keep_bc = own ? issavebc : bc != nullptr;
    const bool keep_wf = own ? issavewf : false;
    if (own && !keep_bc && !keep_wf) {
        module_kstr_mpi::print_line("module_a3d: neither IsSaveBC nor IsSaveWF is set; keeping boundary strips");
        keep_bc = true;
    }
    const Scheme sc = scheme_of(false);
    check_frame(isdipole, gname);
    setup_injection(gname, isdipole);
    if (bc) check_bcset(*bc, gname);
    if (wf) check_wfstore(*wf, gname);
    if (sc == Scheme::none) {
        finalize_variables(mem);
        return;
    }
    allocate_levels(true, mem);
    Strips st;
    Rebuild rb;
    if (own) {
        allocate_own_store(keep_bc, keep_wf, gname, mem);
        Pass ps;
        ps.source = Source::migration;
        if (keep_bc) {
            st = own_strips();
            ps.strips = &st;
            rb.strips = &st;
            rb.subtract_dipole = isdipole;
        }
        if (keep_wf) {
            ps.ring = &pwf;
            rb.ring = &pwf;
        }
        forward(sc, f, ps);
    } else if (bc) {
        st = strips_of(const_cast<bcset3d&>(*bc));  // read only
        rb.strips = &st;
        // The stores were filled by the modelling injection: no dipole under
        // the free surface.
        rb.subtract_dipole = isdipole && !isfs;
    } else {
        rb.ring = &wf->wf;
    }
    reverse_levels(rb);
    backward(sc, f, s, rb, image);
    release_levels(true, mem);
    if (own) release_own_store(keep_bc, keep_wf, mem);
    check_finite_volume(image, gname, "the image");
    finalize_variables(mem);
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and release.

void nx_ny_nz_pml() {
    grid_frame = kstr::frame::make_frame3(nz, ny, nx, npml, fd_order, isfs);
    nx_pml = static_cast<i4>(grid_frame.nx_pml);
    ny_pml = static_cast<i4>(grid_frame.ny_pml);
    nz_pml = static_cast<i4>(grid_frame.nz_pml);
    nxp = static_cast<i4>(grid_frame.nxp);
    nyp = static_cast<i4>(grid_frame.nyp);
    nzp = static_cast<i4>(grid_frame.nzp);
}

void initial_variables(const fdmod3d& f, const shot3d& s, i8* mem) {
    const auto& fd = f.fd3d;
    const auto& md = f.model3d;
    fd_type = fd.FD_TYPE;
    fd_order = fd.FD_ORDER;
    bc_type = fd.BC_TYPE;
    nt = fd.NT;
    nz = md.NZ;
    ny = md.NY;
    nx = md.NX;
    npml = fd.NPML;
    dt = fd.DT;
    dx = md.DX;
    dy = md.DY;
    dz = md.DZ;
    isfs = fd.IsFS;
    isdipole = fd.IsDipole;
    iswritedata = fd.IsWriteData && !core::memory_only;
    issavebc = fd.IsSaveBC;
    issavewf = fd.IsSaveWF;
    nit_display = nt / 100;
    dnt_mod = module_utility::steps_per_sample(s.dt, dt);
    nx_ny_nz_pml();
    const std::string gname = gather_name(s);
    check_settings(s, gname);
    check_extents(md.vel, {nz_pml, ny_pml, nx_pml}, false, gname, "the velocity window model3d%vel");
    check_velocity(md.vel, gname);
    require(fd.itopo.allocated() && fd.itopo.size(1) >= ny_pml && fd.itopo.size(2) >= nx_pml, gname,
            kstr::text("the surface rows itopo must hold ", ny_pml, " by ", nx_pml, " columns"));
    i_v_kernal(md.vel, fd.itopo, mem);
}

void i_v_kernal(cvol vel, View<const i4, 2> itopo, i8* mem) {
    dtdx = dt / dx;
    nx_ny_nz_pml();
    fs_thick = grid_frame.fs_thick;
    bc_len = grid_frame.bc_len;
    module_array::allocate_and_initial_2d_1i(fs, ny_pml, nx_pml, mem);
    for (i4 ix = 1; ix <= nx_pml; ++ix)
        for (i4 iy = 1; iy <= ny_pml; ++iy) fs(iy, ix) = itopo(iy, ix);
    temp1.reset();
    temp2.reset();
    temp3.reset();
    temp4.reset();
    const bool second = fd_type == "2ND";
    const bool lw = fd_type == "Lax_wen";
    if (fd_type == "SG") {
        module_kstr_mpi::print_line("Under construction!");
        return;
    }
    if (!second && !lw) return;
    if (second) {
        if (grid_frame.M > 0) c1t3 = grid_frame.c1t3;
        if (bc_type != 1) return;
    }
    module_array::allocate_and_initial_3d_2r(damp, kappa, nz_pml, ny_pml, nx_pml, mem);
    if (lw) module_array::allocate_and_initial_3d_4r(temp1, temp2, temp3, temp4, nz_pml, ny_pml, nx_pml, mem);
    vmin = std::numeric_limits<r4>::max();
    const i8 n = vel.size();
    for (i8 i = 0; i < n; ++i) vmin = std::min(vmin, vel.p[i]);
    module_boundary3d::abc_get_damp3d(nx, ny, nz, npml, dx, vmin, damp);
    for (i8 i = 0; i < kappa.size(); ++i) kappa.data()[i] = damp.data()[i] * dt;
    if (lw) {
        // The dt^4/12 v^2 L(v^2 L p) term of the Lax-Wendroff step enters with
        // a plus sign (the series of p(t+dt) + p(t-dt)).
        const r4 dt2 = dt * dt;
        const r4 dt4 = dt2 * dt2;
        for (i8 i = 0; i < kappa.size(); ++i) {
            const r4 v = vel.p[i];
            temp1.data()[i] = dt2;
            temp2.data()[i] = kappa.data()[i] - 1.0f;
            temp3.data()[i] = 2.0f - kappa.data()[i];
            temp4.data()[i] = (v * v * dt4) / 12.0f;
        }
    }
    module_array::deallocate_and_free_3d_1r(damp, mem);
}

void setup_source_receiver(const shot3d& s, i8* mem, std::string_view gather) {
    const std::string gname = gather.empty() ? gather_name(s) : std::string(gather);
    const auto inside = [](i4 z, i4 y, i4 x) {
        return z >= 1 && z <= nz_pml && y >= 1 && y <= ny_pml && x >= 1 && x <= nx_pml;
    };
    const auto where = [](i4 z, i4 y, i4 x) {
        const auto at = [](i4 v) {
            return v == std::numeric_limits<i4>::min() ? std::string("beyond any") : kstr::text(v);
        };
        return kstr::text("(cell z ", at(z), " of 1..", nz_pml, ", y ", at(y), " of 1..", ny_pml, ", x ", at(x),
                          " of 1..", nx_pml, ")");
    };
    // With a twin's injection the sources are the twin's, placed by it.
    const bool one_source = !core::injection;
    if (one_source)
        require(s.xs.allocated() && s.xs.size() >= 1 && s.ys.allocated() && s.ys.size() >= 1 && s.zs.allocated() &&
                    s.zs.size() >= 1,
                gname, "the gather has no source position");
    if (s.ng > 0)
        require(s.xg.allocated() && s.xg.size() >= s.ng && s.yg.allocated() && s.yg.size() >= s.ng &&
                    s.zg.allocated() && s.zg.size() >= s.ng,
                gname, kstr::text("the gather holds fewer receiver positions than its ", s.ng, " traces"));
    const i4 ng = std::max(s.ng, 0);
    module_array::allocate_and_initial_1d_3i(igx, igy, igz, ng, mem);
    isx = isy = isz = 0;
    if (one_source) {
        isx = kstr::frame::cell_of(s.xs(1), dx, npml);
        isy = kstr::frame::cell_of(s.ys(1), dx, npml);
        isz = kstr::frame::cell_of(s.zs(1), dx, npml);
        if (!inside(isz, isy, isx)) fail(gname, "the source lies outside the padded grid " + where(isz, isy, isx));
        isz = kstr::frame::below_surface(isz, fs(isy, isx));
        if (!inside(isz, isy, isx)) fail(gname, "the source lies outside the padded grid " + where(isz, isy, isx));
    }
    i4 bad = 0;
#pragma omp parallel for schedule(static) reduction(max : bad)
    for (i4 i = 1; i <= ng; ++i) {
        igx(i) = kstr::frame::cell_of(s.xg(i), dx, npml);
        igy(i) = kstr::frame::cell_of(s.yg(i), dx, npml);
        igz(i) = kstr::frame::cell_of(s.zg(i), dx, npml);
        if (!inside(igz(i), igy(i), igx(i))) {
            bad = std::max(bad, i);
            continue;
        }
        igz(i) = kstr::frame::below_surface(igz(i), fs(igy(i), igx(i)));
        if (!inside(igz(i), igy(i), igx(i))) bad = std::max(bad, i);
    }
    if (bad > 0) {
        // Name the first trace outside.
        for (i4 i = 1; i <= ng; ++i)
            if (!inside(igz(i), igy(i), igx(i))) {
                const std::string id =
                    s.gid.allocated() && s.gid.size() >= i ? kstr::text(" (receiver id ", s.gid(i), ")") : "";
                fail(gname, kstr::text("trace ", i, id, ": the receiver lies outside the padded grid ",
                                       where(igz(i), igy(i), igx(i))));
            }
    }
    // Group the receivers by cell for the threaded injection.
    std::vector<i8> key(static_cast<std::size_t>(ng));
    for (i4 i = 1; i <= ng; ++i)
        key[i - 1] = (static_cast<i8>(igx(i) - 1) * ny_pml + (igy(i) - 1)) * nz_pml + (igz(i) - 1);
    cell_order.resize(static_cast<std::size_t>(ng));
    std::iota(cell_order.begin(), cell_order.end(), 1);
    std::stable_sort(cell_order.begin(), cell_order.end(), [&](i4 a, i4 b) { return key[a - 1] < key[b - 1]; });
    cell_start.clear();
    for (i4 k = 0; k < ng; ++k)
        if (k == 0 || key[cell_order[k] - 1] != key[cell_order[k - 1] - 1]) cell_start.push_back(k);
    cell_start.push_back(ng);
}

void finalize_variables(i8* mem) {
    if (core::injection) core::injection->release();
    // Every array of the set-up and placement is released, whatever BC_TYPE.
    if (igx.allocated()) module_array::deallocate_and_free_1d_3i(igx, igy, igz, mem);
    if (kappa.allocated()) module_array::deallocate_and_free_3d_1r(kappa, mem);
    if (fs.allocated()) module_array::deallocate_and_free_2d_1i(fs, mem);
    if (temp1.allocated()) module_array::deallocate_and_free_3d_4r(temp1, temp2, temp3, temp4, mem);
    cell_order.clear();
    cell_start.clear();
}

void check_time_now() {
    module_global::read_clock();
    module_kstr_mpi::print_line(icheck, " ", module_global::time_now.view());
    ++icheck;
}

// ---------------------------------------------------------------------------
// Point operations.

void add_source_mod(vol pw, cvol vel, r4 dt_, r4 w, lg isfs_, lg isdipole_) {
    r4 vd = vel(isz, isy, isx) * dt_;
    beta_dt = vd * vd;
    pw(isz, isy, isx) += w * beta_dt;
    if (!isfs_ && isdipole_) {
        vd = vel(isz - 2, isy, isx) * dt_;
        beta_dt = vd * vd;
        pw(isz - 2, isy, isx) -= w * beta_dt;
    }
}

void add_source_mig(vol pw, cvol vel, r4 dt_, r4 w, lg isdipole_) { add_source_mod(pw, vel, dt_, w, false, isdipole_); }

void subtract_source(vol pw, cvol vel, r4 dt_, View<const r4, 1> wavelet, i4 it_, lg isdipole_) {
    const r4 w = wavelet(it_ + 2);
    r4 vd = vel(isz, isy, isx) * dt_;
    beta_dt = vd * vd;
    pw(isz, isy, isx) -= w * beta_dt;
    if (isdipole_) {
        vd = vel(isz - 2, isy, isx) * dt_;
        beta_dt = vd * vd;
        pw(isz - 2, isy, isx) += w * beta_dt;
    }
}

void add_seis(vol qw, cvol vel, r4 dt_, i4 ng_, View<const r4, 2> data, i4 it_) {
    // Receivers beyond the placed ones (ng_ above the placement) are not injected.
    const i4 ngroups = cell_start.empty() ? 0 : static_cast<i4>(cell_start.size()) - 1;
#pragma omp parallel for schedule(static)
    for (i4 g = 0; g < ngroups; ++g)
        for (i4 k = cell_start[g]; k < cell_start[g + 1]; ++k) {
            const i4 r = cell_order[k];
            if (r > ng_) continue;
            const r4 vd = vel(igz(r), igy(r), igx(r)) * dt_;
            qw(igz(r), igy(r), igx(r)) += vd * vd * data(it_, r);
        }
}

void add_fs(vol pw, i4 ntop, i4 nmirror) {
    const i8 nyv = pw.n[1], nxv = pw.n[2];
#pragma omp parallel for schedule(static)
    for (i8 ix = 1; ix <= nxv; ++ix)
        for (i8 iy = 1; iy <= nyv; ++iy) {
            pw(ntop + 1, iy, ix) = 0.0f;
            for (i4 iz = 1; iz <= nmirror; ++iz) pw(ntop + 1 - iz, iy, ix) = -pw(ntop + 1 + iz, iy, ix);
        }
}

void store_data(cvol pw, i4 ng_, i4 it_, View<r4, 2> data) {
    if (dnt_mod < 1) return;
    if (dnt_mod == 1 || it_ % dnt_mod == 1) {
        const i4 k = (it_ - 1) / dnt_mod + 1;
        for (i4 ig = 1; ig <= ng_; ++ig) data(k, ig) = pw(igz(ig), igy(ig), igx(ig));
    }
}

// ---------------------------------------------------------------------------
// Imaging and secondary source.

void image_condition(i4 sel, vol image, i4 nzp_, i4 nyp_, i4 nxp_, i4 npml_, cvol ps0, cvol ps1, cvol pr) {
    if (sel < 0 || sel > 2) return;
#pragma omp parallel for schedule(static)
    for (i4 ix = npml_ + 1; ix <= nxp_; ++ix)
        for (i4 iy = npml_ + 1; iy <= nyp_; ++iy)
            for (i4 iz = npml_ + 1; iz <= nzp_; ++iz) {
                r4 t;
                if (sel == 0) {
                    t = ps1(iz, iy, ix) * pr(iz, iy, ix);
                } else if (sel == 1) {
                    t = (ps0(iz, iy, ix) - ps1(iz, iy, ix)) * pr(iz, iy, ix);
                } else {
                    t = (ps1(iz + 1, iy, ix) + ps1(iz - 1, iy, ix) + ps1(iz, iy + 1, ix) + ps1(iz, iy - 1, ix) +
                         ps1(iz, iy, ix + 1) + ps1(iz, iy, ix - 1) - 6.0f * ps1(iz, iy, ix)) *
                        pr(iz, iy, ix);
                }
                image(iz - npml_, iy - npml_, ix - npml_) += t;
            }
}

void pertubation(i4 sel, cvol m, cvol vel, r4 dt_, cvol pnew, cvol pcur, vol qw, i4 nz_, i4 ny_, i4 nx_) {
    if (sel < 0 || sel > 2 || nz_ < 1 || ny_ < 1 || nx_ < 1) return;
    const i4 lo = sel == 2 ? 2 : 1;
    const i4 dz_ = sel == 2 ? 1 : 0;
#pragma omp parallel for schedule(static)
    for (i4 ix = lo; ix <= nx_ - dz_; ++ix)
        for (i4 iy = lo; iy <= ny_ - dz_; ++iy)
            for (i4 iz = lo; iz <= nz_ - dz_; ++iz) {
                const r4 vd = vel(iz, iy, ix) * dt_;
                const r4 f = vd * vd;
                r4 s;
                if (sel == 0)
                    s = pcur(iz, iy, ix);
                else if (sel == 1)
                    s = pnew(iz, iy, ix) - pcur(iz, iy, ix);
                else
                    s = pcur(iz - 1, iy, ix) + pcur(iz + 1, iy, ix) + pcur(iz, iy - 1, ix) + pcur(iz, iy + 1, ix) +
                        pcur(iz, iy, ix - 1) + pcur(iz, iy, ix + 1) - 6.0f * pcur(iz, iy, ix);
                qw(iz, iy, ix) += s * m(iz, iy, ix) * f;
            }
}

// ---------------------------------------------------------------------------
// Drivers.

void modeling(const fdmod3d& f, shot3d& s, std::string_view csg_file, i8* mem) {
    const std::string gname = gather_name(s, f.fd3d.IsWriteData ? csg_file : std::string_view{});
    initial_variables(f, s, mem);
    GatherFile out;
    if (iswritedata)
        out.open_write(csg_file);
    else
        zero_traces(s);
    setup_source_receiver(s, mem, gname);
    check_wavelet(f, nt, gname);
    check_recording(s, gname);
    const Scheme sc = scheme_of(!core::memory_only);
    check_frame(isdipole && !isfs, gname);
    setup_injection(gname, isdipole && !isfs);
    if (sc != Scheme::none) {
        allocate_levels(false, mem);
        Pass ps;
        ps.free_surface = isfs;
        ps.record = &s;
        ps.file = iswritedata ? &out : nullptr;
        ps.progress = true;
        forward(sc, f, ps);
        if (!iswritedata) check_finite_gather(s, gname);
        else check_finite_volume(pp1, gname, "the wavefield");
        release_levels(false, mem);
    }
    out.close();
    finalize_variables(mem);
}

void modeling_savebc(const fdmod3d& f, bcset3d& store, shot3d& s, i8* mem) {
    modelling_driver(f, &store, nullptr, s, false, mem);
}
void modeling_savewf(const fdmod3d& f, wfstore3d& store, shot3d& s, i8* mem) {
    modelling_driver(f, nullptr, &store, s, false, mem);
}
void linear_modeling(const fdmod3d& f, shot3d& s, i8* mem) { modelling_driver(f, nullptr, nullptr, s, true, mem); }
void linear_modeling_savebc(const fdmod3d& f, bcset3d& store, shot3d& s, i8* mem) {
    modelling_driver(f, &store, nullptr, s, true, mem);
}
void linear_modeling_savewf(const fdmod3d& f, wfstore3d& store, shot3d& s, i8* mem) {
    modelling_driver(f, nullptr, &store, s, true, mem);
}

void rtm(const shot3d& s, const fdmod3d& f, vol image, i8* mem) { migrate(s, nullptr, nullptr, f, image, mem); }
void rtm_savebc(const shot3d& s, const bcset3d& store, const fdmod3d& f, vol image, i8* mem) {
    migrate(s, &store, nullptr, f, image, mem);
}
void rtm_savewf(const shot3d& s, const wfstore3d& store, const fdmod3d& f, vol image, i8* mem) {
    migrate(s, nullptr, &store, f, image, mem);
}

void illum(const fdmod3d& f, const shot3d& s, image3d& image, i8* mem) {
    const std::string gname = gather_name(s);
    if (image.illum.allocated())
        image.illum.fill(0.0f);
    else
        module_array::allocate_and_initial_3d_1r(image.illum, image.nz, image.ny, image.nx, mem);
    begin(f, s, gname, mem);
    require(image.illum.size(1) <= nz && image.illum.size(2) <= ny && image.illum.size(3) <= nx, gname,
            kstr::text("the illumination volume must be at most ", nz, " by ", ny, " by ", nx));
    const Scheme sc = scheme_of(false);
    check_frame(isdipole && !isfs, gname);
    setup_injection(gname, isdipole && !isfs);
    if (sc == Scheme::none) {
        finalize_variables(mem);
        return;
    }
    allocate_levels(false, mem);
    module_array::allocate_and_initial_3d_1r(illum_source, nz, ny, nx, mem);
    Pass ps;
    ps.illum = &illum_source;
    ps.illum_order = image.Illum_Order;
    forward(sc, f, ps);
    const auto& il = image.illum;
    if (image.IsIllumReceiver) {
        zero_volume(pp0);
        zero_volume(pp);
        zero_volume(pp1);
        module_array::allocate_and_initial_3d_1r(illum_receiver, nz, ny, nx, mem);
        const cvol vel = f.model3d.vel;
        for (i4 step = 1; step <= nt; ++step) {
            step_whole(sc, vel, pp, pp0, pp1);
            const r4 w = f.source.wavelet(step);
            const i4 ngroups = cell_start.empty() ? 0 : static_cast<i4>(cell_start.size()) - 1;
#pragma omp parallel for schedule(static)
            for (i4 g = 0; g < ngroups; ++g)
                for (i4 k = cell_start[g]; k < cell_start[g + 1]; ++k) {
                    const i4 r = cell_order[k];
                    const r4 vd = vel(igz(r), igy(r), igx(r)) * dt;
                    pp(igz(r), igy(r), igx(r)) += w * (vd * vd);
                }
            add_illum(illum_receiver, pp, image.Illum_Order);
            module_utility::wf3d_refresh_1(pp0, pp1, pp);
        }
        for (i8 k = 1; k <= il.size(3); ++k)
            for (i8 j = 1; j <= il.size(2); ++j)
                for (i8 i = 1; i <= il.size(1); ++i) image.illum(i, j, k) = illum_source(i, j, k) * illum_receiver(i, j, k);
        module_array::deallocate_and_free_3d_1r(illum_receiver, mem);
    } else {
        for (i8 k = 1; k <= il.size(3); ++k)
            for (i8 j = 1; j <= il.size(2); ++j)
                for (i8 i = 1; i <= il.size(1); ++i) image.illum(i, j, k) = illum_source(i, j, k);
    }
    release_levels(false, mem);
    module_array::deallocate_and_free_3d_1r(illum_source, mem);
    check_finite_volume(image.illum, gname, "the illumination");
    finalize_variables(mem);
}

}  // namespace module_a3d
