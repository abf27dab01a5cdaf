// Single-source 2D acoustic modelling, Born modelling and reverse-time
// migration of one gather on its padded window.
#include "module_a2d.hpp"

#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "a2d_core.hpp"
#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_array.hpp"
#include "module_boundary2d.hpp"
#include "module_fd2d.hpp"
#include "module_input_file.hpp"
#include "module_io.hpp"
#include "module_kstr_mpi.hpp"
#include "module_utility.hpp"

namespace module_a2d {

using module_datatype::bc2d;
using module_datatype::bcset2d;
using module_datatype::fdmod2d;
using module_datatype::image2d;
using module_datatype::shot2d;
using module_datatype::wfstore2d;

// ---------------------------------------------------------------------------
// Module state.
kstr::str100 fd_type;
i4 fd_order = 0, bc_type = 0, nt = 0, nz = 0, nx = 0, npml = 0;
r4 dt = 0.0f, dx = 0.0f;
lg isfs = false, isdipole = false, issavebc = false, issavewf = false, iswritedata = false, isreaddata = false;
i4 nx_pml = 0, nz_pml = 0, nxp = 0, nzp = 0, nx1 = 0, nz1 = 0;
r4 dtdx = 0.0f;
i4 fs_thick = 0, bc_len = 0, dnt_mod = 0;
// The padded grid of the gather, the source of the sizes above and of the
// placement of points; set by nx_nz_pml.
kstr::frame::Frame2 grid_frame;
r4 c1t2 = 0.0f, vmin = 0.0f;
i4 ic = 0;
i8 disp = 0;
Array2<r4> beta_dt, alpha, temp1, temp2, damp, kappa, beta_dtdx, u1;
Array1<r4> spgx, spgz, spcx1, spcx2, spcz1, spcz2;
Array1<i4> fs, igx, igz;
i4 isx = 0, isz = 0;
Array2<r4> p, p0, p1, q, q0, q1;
View<r4, 2> pp, pp0, pp1, pq, pq0, pq1;
Array3<r4> p_top, p_bottom, p_left, p_right, pwf;
Array2<r4> p_nt, p_nt_1;

namespace core {
SourceInjection* injection = nullptr;
bool memory_only = false;
Pick pick{};
}  // namespace core

namespace {

using core::Scheme;
using core::Store;


// Name of a gather in messages: its trace gather file and its source id.
std::string gather_name(const shot2d& shot, std::string_view file) {
    std::string s = "gather " + module_io::trimmed_name(file);
    if (shot.sid.allocated() && shot.sid.size() >= 1) s += kstr::text(" (source id ", shot.sid(1), ")");
    return s;
}

using module_boundary2d::time_slice;

bool supported_order(i4 code) { return kstr::stencil::half_width(code) != 0; }

// The scheme the chain can step: second order in time when the set-up built
// every coefficient the kernels need.  Otherwise none, after "Under
// construction!" (already printed by the set-up for an FD_TYPE other than
// "2ND").
Scheme scheme_of() {
    if (!(fd_type == "2ND")) return Scheme::none;
    if ((bc_type != 1 && bc_type != 2) || !supported_order(fd_order)) {
        module_kstr_mpi::print_line("Under construction!");
        return Scheme::none;
    }
    return Scheme::second;
}

// Releases every per-call grid that exists (the sponge profiles stay).
void release_existing() {
    for (Array1<i4>* a : {&fs, &igx, &igz}) a->reset();
    for (Array2<r4>* a :
         {&beta_dt, &alpha, &temp1, &temp2, &damp, &kappa, &beta_dtdx, &u1, &p, &p0, &p1, &q, &q0, &q1, &p_nt, &p_nt_1})
        a->reset();
    for (Array3<r4>* a : {&p_top, &p_bottom, &p_left, &p_right, &pwf}) a->reset();
    pp = pp0 = pp1 = pq = pq0 = pq1 = View<r4, 2>();
}

// One time step over the whole padded grid: new level pn from pcur and pprev
// (with the sponge, pcur and pprev leave attenuated in the frame).  The
// damped step forms its coefficients per cell from kappa and alpha (the
// interior carries no damping and reads no kappa); the sponge step keeps its
// spatial term in u1 only where its frame pass reads it.
// State: reads bc_type, fd_order, npml, nzp, nxp, nz_pml, nx_pml, c1t2, the
// coefficient grids and sponge profiles; writes u1 (sponge).
void step_whole(View<r4, 2> pn, View<r4, 2> pprev, View<r4, 2> pcur) {
    if (bc_type == 1) {
        module_fd2d::a2d_abc_kernal_whole_kappa(pn, pprev, pcur, kappa, alpha, c1t2, npml + 1, nzp, npml + 1, nxp,
                                                nz_pml, nx_pml, fd_order);
    } else {
        module_fd2d::a2d_sponge_kernal_whole_columns(pn, pprev, pcur, u1, c1t2, beta_dtdx, npml, nz_pml, nx_pml, 1,
                                                     nx_pml, fd_order);
        module_fd2d::a2d_sponge_kernal_whole_frame(pn, pprev, pcur, u1, spgx, spgz, spcx1, spcx2, spcz1, spcz2, npml,
                                                   nz_pml, nx_pml);
    }
}

// Interior plus one-cell ring of lvl (rows npml..nzp+1, columns npml..nxp+1)
// to or from slice `step` of a wavefield store.
// State: reads nz, nx, npml.
void ring_to_store(View<const r4, 2> lvl, Array3<r4>& wf, i4 step) {
    const View<r4, 2> dst = module_boundary2d::time_slice(wf, step);
    const i8 nr = nz + 2;
    for (i4 c = 1; c <= nx + 2; ++c)
        std::memcpy(&dst(1, c), &lvl(npml, npml - 1 + c), static_cast<std::size_t>(nr) * sizeof(r4));
}
// State: reads nz, nx, npml.
void ring_from_store(const Array3<r4>& wf, i4 step, View<r4, 2> lvl) {
    const View<const r4, 2> src = module_boundary2d::time_slice(wf, step);
    const i8 nr = nz + 2;
    for (i4 c = 1; c <= nx + 2; ++c)
        std::memcpy(&lvl(npml, npml - 1 + c), &src(1, c), static_cast<std::size_t>(nr) * sizeof(r4));
}

// powf itself, out of line so that a constant order is never folded into a
// product.
[[gnu::noinline]] r4 pow_call(r4 a, r4 order) { return std::pow(a, order); }

// a**2 with the bits of powf(a, 2).  powf is faithfully but not always
// correctly rounded: it can differ from the correctly rounded a a where the
// exact square (a double here) lies within 2**-9.2 units in the last place of
// a float rounding midpoint (measured over every float in the range below).
// Farther than 2**-6 units from a midpoint, and with a a normal and finite
// (2**-62 <= a <= 2**63), the product is taken; elsewhere powf.
inline r4 square_as_powf(r4 a, r4 order) {
    constexpr std::int64_t guard = std::int64_t{1} << 23;  // 2**-6 float units, in units of 2**-29
    if (a >= 0x1p-62f && a <= 0x1p63f) {
        const double d = static_cast<double>(a) * static_cast<double>(a);
        const std::int64_t off = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(d) & 0x1fffffffu) - 0x10000000;
        if (off > guard || off < -guard) return static_cast<r4>(d);
    }
    return pow_call(a, order);
}

// Source illumination of one step: illum += |s|**order over the interior,
// with the bits of powf.  Order 2 takes square_as_powf; order 1 is a itself
// for every normal a (powf(a, 1) = a exactly; a subnormal a takes powf, which
// flushes it like the addition would).
// State: reads nz, nx, npml.
void add_illum(View<r4, 2> illum, View<const r4, 2> s, r4 order) {
    const auto each = [&](auto term) {
        for (i4 ix = 1; ix <= nx; ++ix) {
            r4* __restrict il = &illum(1, ix);
            const r4* __restrict sc = &s(npml + 1, npml + ix);
            for (i4 iz = 0; iz < nz; ++iz) il[iz] += term(std::fabs(sc[iz]));
        }
    };
    if (order == 2.0f)
        each([order](r4 a) { return square_as_powf(a, order); });
    else if (order == 1.0f)
        each([order](r4 a) { return a >= std::numeric_limits<r4>::min() ? a : pow_call(a, order); });
    else
        each([order](r4 a) { return pow_call(a, order); });
}

// Imaging of one backward step over interior columns ix0 .. ix1 of the window:
// source step it+1 (pp1, with pp0 for the time difference) with receiver step
// it+2 (pq0).  The imaging of the separate passes (see backward_step_and_image).
// State: reads ic, npml, nzp, nz_pml, pp0, pp1, pq0.
void image_columns(View<r4, 2> img, i4 ix0, i4 ix1) {
    if (ix1 < ix0) return;
    const auto cols = [](View<r4, 2> v, i4 c0, i4 c1) { return v.section({{{1, nz_pml, 1}, {c0, c1, 1}}}); };
    const View<r4, 2> im = img.section({{{1, img.n[0], 1}, {ix0, ix1, 1}}});
    const i4 e = ix1 + npml + 1;
    image_condition(ic, im, nzp, npml + (ix1 - ix0 + 1), npml, cols(pp0, ix0, e), cols(pp1, ix0, e), cols(pq0, ix0, e));
}

// One backward step, column block by column block so that each block's
// levels are still in cache when they are imaged: the interior rebuild of the
// source level (when `rebuild`), the whole-grid step of the receiver level
// and the imaging of source step it+1 with receiver step it+2.  Damped and
// imaging into img, a block's rebuild takes the fused kernel where its
// vectors apply, which images the block as it steps it.  Every new value
// depends only on levels this step does not write, and the sponge attenuates
// pq1 and pq0 only after every block (and only in the frame, which the
// imaging does not read), so the result is that of the passes one after the
// other.
// State: reads the settings, sizes, coefficient grids and sponge profiles,
// pp0, pp1, pq0, pq1; writes pp (rebuild), pq, u1 (sponge).
constexpr i4 kBlockColumns = 32;

// With `offsets` (nlag slices) the step images into the offset image after
// the whole step instead of into img.
void backward_step_and_image(bool rebuild, View<r4, 2> img, View<r4, 3>* offsets = nullptr, i4 nlag = 0) {
    const i4 m = fs_thick;
    const auto cols = [](View<r4, 2> v, i4 c0, i4 c1) { return v.section({{{1, nz_pml, 1}, {c0, c1, 1}}}); };
    const bool damped = bc_type == 1;
    // Damped: the whole step updates columns m+1 .. nx_pml-m; sponge: every column.
    const i4 first = damped ? m + 1 : 1, last = damped ? nx_pml - m : nx_pml;
    for (i4 c0 = first; c0 <= last; c0 += kBlockColumns) {
        const i4 c1 = std::min(c0 + kBlockColumns - 1, last);
        const i4 w0 = std::max(c0, npml + 1), w1 = std::min(c1, nxp);  // interior columns of the block
        bool imaged = false;  // the block's imaging done with its rebuild
        if (rebuild && w0 <= w1) {
            const i4 a = w0 - npml, b = w1 + m, nw = npml + (w1 - w0 + 1);
            if (damped && !offsets)
                imaged = module_fd2d::a2d_abc_kernal_working_undamped_image(
                    cols(pp, a, b), cols(pp0, a, b), cols(pp1, a, b), cols(alpha, a, b), c1t2, npml, nzp, nw,
                    fd_order, ic, cols(pq0, a, b), img.section({{{1, img.n[0], 1}, {a, w1 - npml, 1}}}));
            if (!damped)
                module_fd2d::a2d_sponge_kernal_working(cols(pp, a, b), cols(pp0, a, b), cols(pp1, a, b), cols(u1, a, b),
                                                       c1t2, cols(beta_dtdx, a, b), npml, nzp, nw, fd_order);
            else if (!imaged)
                module_fd2d::a2d_abc_kernal_working_undamped(cols(pp, a, b), cols(pp0, a, b), cols(pp1, a, b),
                                                             cols(alpha, a, b), c1t2, npml, nzp, nw, fd_order);
        }
        if (damped) {
            const i4 a = c0 - m, b = c1 + m;
            module_fd2d::a2d_abc_kernal_whole_kappa(cols(pq, a, b), cols(pq0, a, b), cols(pq1, a, b),
                                                    cols(kappa, a, b), cols(alpha, a, b), c1t2, npml + 1, nzp,
                                                    npml + 2 - a, nxp + 1 - a, nz_pml, b - a + 1, fd_order);
        } else {
            module_fd2d::a2d_sponge_kernal_whole_columns(pq, pq0, pq1, u1, c1t2, beta_dtdx, npml, nz_pml, nx_pml, c0,
                                                         c1, fd_order);
        }
        if (!offsets && !imaged) image_columns(img, w0 - npml, w1 - npml);
    }
    if (!damped)
        module_fd2d::a2d_sponge_kernal_whole_frame(pq, pq0, pq1, u1, spgx, spgz, spcx1, spcx2, spcz1, spcz2, npml,
                                                   nz_pml, nx_pml);
    if (offsets) image_condition_h(ic, *offsets, nzp, nxp, npml, pp0, pp1, pq0, nlag);
}

// A trace gather file opened through MPI-IO by this process alone; every
// sample is one 4-byte float at a 64-bit byte offset.  Every return code goes
// to the MPI layer's error word and is checked.
class GatherFile {
public:
    GatherFile() = default;
    GatherFile(const GatherFile&) = delete;
    GatherFile& operator=(const GatherFile&) = delete;
    ~GatherFile() {
        if (open_) MPI_File_close(&fh_);
    }

    // Opens for reading; the file must hold ntr samples of ngr traces.
    void open_read(std::string_view file, i4 ntr, i4 ngr) {
        open(file, MPI_MODE_RDONLY, "reading");
        MPI_Offset size = 0;
        const i8 need = static_cast<i8>(ntr) * ngr * 4;
        if (ok(MPI_File_get_size(fh_, &size)) && static_cast<i8>(size) >= need) return;
        kstr::fatal("module_a2d", "the trace gather file ", name_, " holds ", size, " bytes, fewer than the ", need,
                    " of ", ntr, " samples by ", ngr, " traces");
    }
    // Opens for writing, created when missing and never truncated.
    void open_write(std::string_view file) { open(file, MPI_MODE_CREATE | MPI_MODE_WRONLY, "writing"); }

    r4 read(i8 offset) {
        r4 v = 0.0f;
        MPI_Status st;
        int cnt = 0;
        if (!(ok(MPI_File_seek(fh_, static_cast<MPI_Offset>(offset), MPI_SEEK_SET)) &&
              ok(MPI_File_read(fh_, &v, 1, MPI_FLOAT, &st)) && ok(MPI_Get_count(&st, MPI_FLOAT, &cnt)) && cnt == 1))
            kstr::fatal("module_a2d", "cannot read byte ", offset, " of the trace gather file ", name_);
        return v;
    }
    void write(i8 offset, r4 v) {
        MPI_Status st;
        int cnt = 0;
        if (!(ok(MPI_File_seek(fh_, static_cast<MPI_Offset>(offset), MPI_SEEK_SET)) &&
              ok(MPI_File_write(fh_, &v, 1, MPI_FLOAT, &st)) && ok(MPI_Get_count(&st, MPI_FLOAT, &cnt)) && cnt == 1))
            kstr::fatal("module_a2d", "cannot write byte ", offset, " of the trace gather file ", name_);
    }
    void close() {
        if (!open_) return;
        open_ = false;
        if (!ok(MPI_File_close(&fh_))) kstr::fatal("module_a2d", "cannot close the trace gather file ", name_);
    }

private:
    static bool ok(int rc) {
        module_kstr_mpi::ierr = rc;
        return rc == MPI_SUCCESS;
    }
    void open(std::string_view file, int amode, const char* what) {
        name_ = module_io::trimmed_name(file);
        int up = 0;
        MPI_Initialized(&up);
        if (!up) kstr::fatal("module_a2d", "MPI is not started; cannot open the trace gather file ", name_);
        if (amode == MPI_MODE_RDONLY) module_input_file::require_regular(name_);
        if (!ok(MPI_File_open(MPI_COMM_SELF, name_.c_str(), amode, MPI_INFO_NULL, &fh_)))
            kstr::fatal("module_a2d", "cannot open the trace gather file ", name_, " for ", what);
        open_ = true;
    }

    MPI_File fh_ = MPI_FILE_NULL;
    bool open_ = false;
    std::string name_;
};

// Byte offset of sample k of trace i in a gather of ntr samples per trace.
i8 sample_offset(i4 i, i4 k, i4 ntr) { return (static_cast<i8>(i - 1) * ntr + (k - 1)) * 4; }

// Checks of one gather before its time loop; each failure ends the run naming the gather.
void require(bool ok, const std::string& gname, const std::string& what) {
    if (!ok) kstr::fatal("module_a2d", gname, ": ", what);
}

void check_wavelet(const fdmod2d& fdmod, const std::string& gname) {
    const i8 have = fdmod.source.wavelet.allocated() ? fdmod.source.wavelet.size() : 0;
    require(have >= nt, gname,
            kstr::text("the wavelet holds ", have, " samples, fewer than the NT=", nt, " time steps"));
}

void check_dipole(bool used, const std::string& gname) {
    if (used && !core::injection)  // a twin checks its own sources
        require(isz - 2 >= 1, gname,
                kstr::text("the dipole two rows above the source row ", isz, " lies outside the padded grid (NPML=",
                           npml, ")"));
}

// The sources of a twin driver, placed after the receivers.
void setup_injection(const std::string& gname, bool dipole_used) {
    if (core::injection) core::injection->setup(gname, dipole_used);
}

// The frame rule of the order code (kstr_frame.hpp): a frame wider than the
// stencil, so that it absorbs, with room for the free surface and the strips.
// State: reads npml, fd_order.
void check_frame_rule(const std::string& gname) { kstr::frame::require_npml("module_a2d: " + gname, npml, fd_order); }

// The frame must hold the rows that the strips, the stored ring and the
// backward interior step reach.
void check_frame(i4 need, const std::string& gname, const char* what) {
    require(npml >= need, gname,
            kstr::text("a frame of NPML=", npml, " cells is narrower than the ", need, " that ", what, " needs"));
}

// Recording rows: the gather must hold every recorded sample.
void check_recording(const shot2d& shot, const std::string& gname) {
    require(dnt_mod >= 1, gname,
            kstr::text("the recording interval ", shot.dt, " rounds to ", dnt_mod, " time steps of DT=", dt));
    if (nt >= 1 && shot.ng >= 1) {
        const i4 need = (nt - 1) / dnt_mod + 1;
        require(shot.nt >= need, gname,
                kstr::text("the gather holds ", shot.nt, " samples per trace, fewer than the ", need, " that NT=",
                           nt, " steps record"));
    }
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

void check_bcset(const bcset2d& s, const std::string& gname) {
    check_extents(s.top, {bc_len, nx, nt}, true, gname, "the stored top strips");
    check_extents(s.bottom, {bc_len, nx, nt}, true, gname, "the stored bottom strips");
    check_extents(s.left, {nz, bc_len, nt}, true, gname, "the stored left strips");
    check_extents(s.right, {nz, bc_len, nt}, true, gname, "the stored right strips");
    check_extents(s.p_nt, {nz_pml, nx_pml}, false, gname, "the stored last level");
    check_extents(s.p_nt_1, {nz_pml, nx_pml}, false, gname, "the stored level before the last");
}

void check_wfstore(const wfstore2d& w, const std::string& gname) {
    check_extents(w.wf, {nz + 2, nx + 2, nt}, true, gname, "the stored wavefield");
}

// Traces of the modelling drivers in memory: shot.data of nt by ng, zeroed.
void zero_traces(shot2d& shot) {
    if (shot.data.allocated() && shot.data.size(1) == shot.nt && shot.data.size(2) == shot.ng)
        shot.data.fill(0.0f);
    else
        module_array::allocate_and_initial_2d_1r(shot.data, shot.nt, shot.ng);
}

// Gather output of the modelling drivers: shot.data, or the trace gather
// file written sample by sample.
void open_output(shot2d& shot, GatherFile& out, std::string_view file) {
    if (iswritedata)
        out.open_write(file);
    else
        zero_traces(shot);
}

// a(i, j) = f(v(i, j)) over the padded grid.
template <class F>
void fill_cells(Array2<r4>& a, View<const r4, 2> v, F f) {
    for (i8 j = 1; j <= a.size(2); ++j)
        for (i8 i = 1; i <= a.size(1); ++i) a(i, j) = f(v(i, j));
}

// Set-up steps shared by the two set-up procedures (after the settings are in).
void set_up_grids(View<const r4, 2> vel, View<const i4, 1> itopo) {
    dtdx = dt / dx;
    nx_nz_pml();
    fs_thick = grid_frame.fs_thick;
    bc_len = grid_frame.bc_len;
    if (vel.size(1) != nz_pml || vel.size(2) != nx_pml)
        kstr::fatal("module_a2d", "the velocity window is ", vel.size(1), " by ", vel.size(2), " cells, not the "
                    "padded ", nz_pml, " by ", nx_pml);
    if (itopo.size(1) < nx_pml)
        kstr::fatal("module_a2d", "the surface rows hold ", itopo.size(1), " columns, fewer than the padded ",
                    nx_pml);

    const kstr::alloc_scope scope("the coefficient grids of the ", nz_pml, " by ", nx_pml, " cells of the window "
                                  "padded by NPML=", npml);
    module_array::allocate_and_initial_2d_1r(beta_dt, nz_pml, nx_pml);
    fill_cells(beta_dt, vel, [](r4 v) {
        const r4 t = v * dt;
        return t * t;
    });
    module_array::allocate_and_initial_1d_1i(fs, nx_pml);
    for (i4 i = 1; i <= nx_pml; ++i) fs(i) = itopo(i);

    if (!(fd_type == "2ND")) {
        module_kstr_mpi::print_line("Under construction!");
        return;
    }
    // An order code outside the table leaves c1t2 as it is.
    if (grid_frame.M > 0) c1t2 = grid_frame.c1t2;
    if (bc_type == 1) {
        module_array::allocate_and_initial_2d_5r(damp, alpha, kappa, temp1, temp2, nz_pml, nx_pml);
        vmin = std::numeric_limits<r4>::max();
        for (i8 j = 1; j <= vel.size(2); ++j)
            for (i8 i = 1; i <= vel.size(1); ++i) vmin = vel(i, j) < vmin ? vel(i, j) : vmin;
        module_boundary2d::abc_get_damp2d(nx, nz, npml, dx, vmin, damp);
        fill_cells(alpha, vel, [](r4 v) {
            const r4 t = v * dtdx;
            return t * t;
        });
        for (i8 k = 0; k < kappa.size(); ++k) kappa.data()[k] = damp.data()[k] * dt;
        for (i8 k = 0; k < temp1.size(); ++k) {
            temp1.data()[k] = (c1t2 * alpha.data()[k] + 2.0f) - kappa.data()[k];
            temp2.data()[k] = 1.0f - kappa.data()[k];
        }
        // The steps read kappa (temp1 and temp2 formed from it per cell).
        module_array::deallocate_and_free_2d_1r(damp);
    } else if (bc_type == 2) {
        module_array::allocate_and_initial_2d_2r(beta_dtdx, u1, nz_pml, nx_pml);
        module_array::allocate_and_initial_1d_3r(spgx, spcz1, spcz2, nx_pml);
        module_array::allocate_and_initial_1d_3r(spgz, spcx1, spcx2, nz_pml);
        module_boundary2d::spgcoef(spgx, spgz, spcx1, spcx2, spcz1, spcz2, vel, nx_pml, nz_pml, npml, dx, dx, dt);
        fill_cells(beta_dtdx, vel, [](r4 v) {
            const r4 t = v * dtdx;
            return t * t;
        });
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and release.

void nx_nz_pml() {
    grid_frame = kstr::frame::make_frame2(nz, nx, npml, fd_order, isfs);
    nx_pml = static_cast<i4>(grid_frame.nx_pml);
    nz_pml = static_cast<i4>(grid_frame.nz_pml);
    nxp = static_cast<i4>(grid_frame.nxp);
    nzp = static_cast<i4>(grid_frame.nzp);
    nx1 = static_cast<i4>(grid_frame.interior.x0);
    nz1 = static_cast<i4>(grid_frame.interior.z0);
}

void initial_variables_mod(const fdmod2d& fdmod, const shot2d& shot) {
    const auto& fd = fdmod.fd2d;
    const auto& md = fdmod.model2d;
    fd_type = fd.FD_TYPE;
    fd_order = fd.FD_ORDER;
    bc_type = fd.BC_TYPE;
    nt = fd.NT;
    nz = md.NZ;
    nx = md.NX;
    npml = fd.NPML;
    dt = fd.DT;
    dx = md.DX;
    isfs = fd.IsFS;
    isdipole = fd.IsDipole;
    issavebc = fd.IsSaveBC;
    issavewf = fd.IsSaveWF;
    iswritedata = fd.IsWriteData;
    isreaddata = fd.IsReadData;
    if (core::memory_only) iswritedata = isreaddata = false;
    dnt_mod = module_utility::steps_per_sample(shot.dt, dt);
    if (!md.vel.allocated()) kstr::fatal("module_a2d: the gather's velocity window does not exist");
    if (!fd.itopo.allocated()) kstr::fatal("module_a2d: the gather's surface rows do not exist");
    set_up_grids(md.vel, fd.itopo);
}

void i_v_kernal(View<const r4, 2> vel, View<const i4, 1> itopo) { set_up_grids(vel, itopo); }

void setup_source_receiver(const shot2d& shot, std::string_view gather) {
    const std::string gname = gather.empty() ? std::string("the gather") : std::string(gather);
    const auto where = [](i4 r, i4 c) {
        const auto at = [](i4 v) {
            return v == std::numeric_limits<i4>::min() ? std::string("beyond any") : kstr::text(v);
        };
        return kstr::text("(row ", at(r), " of 1..", nz_pml, ", column ", at(c), " of 1..", nx_pml, ")");
    };
    // With a twin's injection the sources are the twin's, placed by it.
    const bool one_source = !core::injection;
    if (one_source && (!shot.xs.allocated() || shot.xs.size() < 1 || !shot.zs.allocated() || shot.zs.size() < 1))
        kstr::fatal("module_a2d", gname, " has no source position");
    if (shot.ng > 0 &&
        (!shot.xg.allocated() || shot.xg.size() < shot.ng || !shot.zg.allocated() || shot.zg.size() < shot.ng))
        kstr::fatal("module_a2d", gname, " holds fewer receiver positions than its ", shot.ng, " traces");

    {
        const kstr::alloc_scope scope("the receiver cells of ", shot.ng, " traces");
        module_array::allocate_and_initial_1d_2i(igx, igz, shot.ng);
    }
    isx = isz = 0;
    const auto surface = [](i4 ix) { return fs(ix); };
    if (one_source) {
        const kstr::frame::Cell2 c = grid_frame.place(shot.xs(1), shot.zs(1), dx, surface);
        if (!c.inside)
            kstr::fatal("module_a2d", gname, ": the source lies outside the padded grid ", where(c.iz, c.ix));
        isx = c.ix;
        isz = c.iz;
    }
    for (i4 i = 1; i <= shot.ng; ++i) {
        const kstr::frame::Cell2 c = grid_frame.place(shot.xg(i), shot.zg(i), dx, surface);
        igx(i) = c.ix;
        if (c.inside) igz(i) = c.iz;
        if (!c.inside) {
            std::string id =
                shot.gid.allocated() && shot.gid.size() >= i ? kstr::text(" (receiver id ", shot.gid(i), ")") : "";
            kstr::fatal("module_a2d", gname, ", trace ", i, id, ": the receiver lies outside the padded grid ",
                        where(c.iz, c.ix));
        }
    }
}

void finalize_variables() {
    if (core::injection) core::injection->release();
    if (bc_type == 1) {
        module_array::deallocate_and_free_1d_3i(igx, igz, fs);
        module_array::deallocate_and_free_2d_3r(alpha, temp1, temp2);
        module_array::deallocate_and_free_2d_2r(beta_dt, kappa);
    } else if (bc_type == 2) {
        module_array::deallocate_and_free_1d_3i(igx, igz, fs);
        module_array::deallocate_and_free_2d_3r(beta_dtdx, beta_dt, u1);
    }
}

// ---------------------------------------------------------------------------
// Point operations.

// State (every point operation): reads isx, isz, igx, igz, dnt_mod.
void add_source_2nd_mod(View<r4, 2> field, View<const r4, 2> beta, r4 s, lg free_surface, lg dipole) {
    field(isz, isx) += beta(isz, isx) * s;
    if (!free_surface && dipole) field(isz - 2, isx) -= beta(isz - 2, isx) * s;
}

void add_source_2nd_mig(View<r4, 2> field, View<const r4, 2> beta, r4 s, lg dipole) {
    field(isz, isx) += beta(isz, isx) * s;
    if (dipole) field(isz - 2, isx) -= beta(isz - 2, isx) * s;
}

void subtract_source(View<r4, 2> field, View<const r4, 2> beta, View<const r4, 1> w, i4 step, lg dipole) {
    const r4 s = w(step + 2);
    field(isz, isx) -= beta(isz, isx) * s;
    if (dipole) field(isz - 2, isx) += beta(isz - 2, isx) * s;
}

void add_fs(View<r4, 2> field, i4 k, i4 n) {
    // The surface row, then the n rows above it from their mirrors below.
    const i8 surface = static_cast<i8>(k) + 1;
    kstr::frame::walk({surface, surface, 1, field.size(2)}, [&](i8 iz, i8 ix) { field(iz, ix) = 0.0f; });
    kstr::frame::walk({surface - n, surface - 1, 1, field.size(2)},
                      [&](i8 iz, i8 ix) { field(iz, ix) = -field(2 * surface - iz, ix); });
}

void store_data(View<const r4, 2> field, i4 ng, i4 step, View<r4, 2> d) {
    if (dnt_mod < 1) kstr::fatal("module_a2d", "recording with a sample interval of ", dnt_mod, " time steps");
    if (dnt_mod != 1 && step % dnt_mod != 1) return;
    const i4 k = dnt_mod == 1 ? step : (step - 1) / dnt_mod + 1;
    for (i4 i = 1; i <= ng; ++i) d(k, i) = field(igz(i), igx(i));
}

void add_seis(View<r4, 2> field, View<const r4, 2> beta, i4 ng, View<const r4, 2> d, i4 step) {
    for (i4 i = 1; i <= ng; ++i) field(igz(i), igx(i)) += beta(igz(i), igx(i)) * d(step, i);
}

// ---------------------------------------------------------------------------
// Imaging and secondary source.

void image_condition(i4 sel, View<r4, 2> img, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                     View<const r4, 2> b, View<const r4, 2> c) {
    const i4 nzi = last_row - frame, nxi = last_col - frame;
    if (sel < 0 || sel > 2 || nzi < 1) return;
    const bool unit = img.s[0] == 1 && a.s[0] == 1 && b.s[0] == 1 && c.s[0] == 1;
    for (i4 ix = 1; ix <= nxi; ++ix) {
        const i4 j = frame + ix;
        if (!unit) {
            for (i4 iz = 1; iz <= nzi; ++iz) {
                const i4 i = frame + iz;
                if (sel == 0)
                    img(iz, ix) += b(i, j) * c(i, j);
                else if (sel == 1)
                    img(iz, ix) += (a(i, j) - b(i, j)) * c(i, j);
                else
                    img(iz, ix) += (b(i - 1, j) + b(i + 1, j) + b(i, j - 1) + b(i, j + 1) - 4.0f * b(i, j)) * c(i, j);
            }
            continue;
        }
        r4* __restrict im = &img(1, ix);
        const r4* __restrict bc = &b(frame + 1, j);
        const r4* __restrict cc = &c(frame + 1, j);
        if (sel == 0) {
            for (i4 iz = 0; iz < nzi; ++iz) im[iz] += bc[iz] * cc[iz];
        } else if (sel == 1) {
            const r4* __restrict ac = &a(frame + 1, j);
            for (i4 iz = 0; iz < nzi; ++iz) im[iz] += (ac[iz] - bc[iz]) * cc[iz];
        } else {
            const r4* __restrict bl = &b(frame + 1, j - 1);
            const r4* __restrict br = &b(frame + 1, j + 1);
            for (i4 iz = 0; iz < nzi; ++iz)
                im[iz] += ((((bc[iz - 1] + bc[iz + 1]) + bl[iz]) + br[iz]) - 4.0f * bc[iz]) * cc[iz];
        }
    }
}

void image_condition_h(i4 sel, View<r4, 3> img3, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                       View<const r4, 2> b, View<const r4, 2> c, i4 nlag) {
    const i4 h = (nlag - 1) / 2;
    {
        module_kstr_mpi::detail::line_builder line;
        for (i4 k = 1; k <= nlag; ++k) module_kstr_mpi::detail::add_item(line, k - 1 - h);
        module_kstr_mpi::detail::write_line(line.s);
    }
    if (nlag < 1 || sel < 0 || sel > 2) return;
    for (i4 k = 1; k <= nlag; ++k) {
        const i4 l = k - 1 - h;
        for (i4 j = frame + 1 + h; j <= last_col - h; ++j) {
            const i4 jb = j + l, jc = j - l;
            for (i4 i = frame + 1; i <= last_row; ++i) {
                r4& o = img3(i - frame, j - frame, k);
                if (sel == 0)
                    o += b(i, jb) * c(i, jc);
                else if (sel == 1)
                    o += (a(i, jb) - b(i, jb)) * c(i, jc);
                else
                    o += ((((b(i - 1, jb) + b(i + 1, jb)) + b(i, jb - 1)) + b(i, jb + 1)) - 4.0f * b(i, jb)) * c(i, jc);
            }
        }
    }
}

void pertubation(i4 sel, View<const r4, 2> m, View<const r4, 2> b, View<const r4, 2> pnew, View<const r4, 2> pcur,
                 View<r4, 2> out, i4 nrow, i4 ncol) {
    if (sel < 0 || sel > 2) return;
    const bool unit = m.s[0] == 1 && b.s[0] == 1 && pnew.s[0] == 1 && pcur.s[0] == 1 && out.s[0] == 1;
    const i4 lo = sel == 2 ? 2 : 1, hi_r = sel == 2 ? nrow - 1 : nrow, hi_c = sel == 2 ? ncol - 1 : ncol;
    for (i4 j = lo; j <= hi_c; ++j) {
        if (!unit) {
            for (i4 i = lo; i <= hi_r; ++i) {
                if (sel == 0)
                    out(i, j) += (pcur(i, j) * m(i, j)) * b(i, j);
                else if (sel == 1)
                    out(i, j) += ((pnew(i, j) - pcur(i, j)) * m(i, j)) * b(i, j);
                else
                    out(i, j) +=
                        ((pcur(i - 1, j) + pcur(i + 1, j) + pcur(i, j - 1) + pcur(i, j + 1) - 4.0f * pcur(i, j)) *
                         m(i, j)) *
                        b(i, j);
            }
            continue;
        }
        if (hi_r < lo) break;
        r4* __restrict qc = &out(lo, j);
        const r4* __restrict mc = &m(lo, j);
        const r4* __restrict bc = &b(lo, j);
        const r4* __restrict pc = &pcur(lo, j);
        const i4 n = hi_r - lo + 1;
        if (sel == 0) {
            for (i4 i = 0; i < n; ++i) qc[i] += (pc[i] * mc[i]) * bc[i];
        } else if (sel == 1) {
            const r4* __restrict nc = &pnew(lo, j);
            for (i4 i = 0; i < n; ++i) qc[i] += ((nc[i] - pc[i]) * mc[i]) * bc[i];
        } else {
            const r4* __restrict pl = &pcur(lo, j - 1);
            const r4* __restrict pr = &pcur(lo, j + 1);
            for (i4 i = 0; i < n; ++i)
                qc[i] += (((((pc[i - 1] + pc[i + 1]) + pl[i]) + pr[i]) - 4.0f * pc[i]) * mc[i]) * bc[i];
        }
    }
}

// ---------------------------------------------------------------------------
// Stores as references to their arrays: the migration's own or a caller's.

namespace {

struct Strips {
    Array3<r4>* top = nullptr;
    Array3<r4>* bottom = nullptr;
    Array3<r4>* left = nullptr;
    Array3<r4>* right = nullptr;
    Array2<r4>* last = nullptr;
    Array2<r4>* before_last = nullptr;
};
Strips strips_of(bcset2d& b) { return {&b.top, &b.bottom, &b.left, &b.right, &b.p_nt, &b.p_nt_1}; }
Strips own_strips() { return {&p_top, &p_bottom, &p_left, &p_right, &p_nt, &p_nt_1}; }

// State: reads nz, nx, nzp, nxp, npml, bc_len.
void save_strips(const Strips& st, View<const r4, 2> lvl, i4 step) {
    module_boundary2d::savebc2d(lvl, nz, nx, nzp, nxp, npml, time_slice(*st.top, step), time_slice(*st.bottom, step),
                                time_slice(*st.left, step), time_slice(*st.right, step), bc_len);
}
void load_strips(const Strips& st, View<r4, 2> lvl, i4 step) {
    module_boundary2d::loadbc2d(lvl, nz, nx, nzp, nxp, npml, time_slice(std::as_const(*st.top), step),
                                time_slice(std::as_const(*st.bottom), step), time_slice(std::as_const(*st.left), step),
                                time_slice(std::as_const(*st.right), step), bc_len);
}

// ---------------------------------------------------------------------------
// The time loops.
//
// Every driver is the same short sequence of phases per time step:
//   forward:  source step, source injection, free surface, store, [scattered
//             step and secondary source], recording, rotation;
//   backward: source term off, rebuild with receiver step and imaging, source
//             restore, trace injection, illumination, rotation.
// The drivers differ only in which phases run (Pass and Rebuild below).

enum class Source { modelling, migration };

// What one forward pass does besides stepping the source side.
struct Pass {
    Source source = Source::modelling;
    bool free_surface = false;   // free surface after the injection
    Strips* strips = nullptr;    // strips of every step, then the last two levels
    Array3<r4>* ring = nullptr;  // interior and ring of every step
    bool scattered = false;      // Born: step q, secondary source, record q
    shot2d* record = nullptr;    // gather recorded in memory
    GatherFile* file = nullptr;  // gather recorded on file instead
    View<r4, 2> peak{};          // maximum-amplitude map
};

// The source injection of step `step`: the gather's one source, or a twin's
// sources through its hook.
// State: reads isx, isz, beta_dt, isfs, isdipole.
void inject_source(Source src, View<r4, 2> lvl, View<const r4, 1> w, i4 step) {
    if (core::injection)
        core::injection->add(lvl, beta_dt, w, step, src == Source::migration ? isdipole : !isfs && isdipole);
    else if (src == Source::migration)
        add_source_2nd_mig(lvl, beta_dt, w(step), isdipole);
    else
        add_source_2nd_mod(lvl, beta_dt, w(step), isfs, isdipole);
}

// The recording of level v at step `step`, into the gather in memory or into
// its file.
// State: reads dnt_mod, igx, igz; writes disp.
void record(const Pass& ps, View<const r4, 2> v, i4 step) {
    shot2d& shot = *ps.record;
    if (!ps.file) {
        store_data(v, shot.ng, step, shot.data);
        return;
    }
    if (dnt_mod != 1 && step % dnt_mod != 1) return;
    const i4 k = dnt_mod == 1 ? step : (step - 1) / dnt_mod + 1;
    for (i4 i = 1; i <= shot.ng; ++i) {
        disp = sample_offset(i, k, shot.nt);
        ps.file->write(disp, v(igz(i), igx(i)));
    }
}

// peak(i, j) = max(peak(i, j), v(npml+i, npml+j)).
// State: reads npml.
void keep_peak(View<r4, 2> peak, View<const r4, 2> v) {
    const i4 mz = static_cast<i4>(peak.n[0]), mx = static_cast<i4>(peak.n[1]);
    for (i4 j = 1; j <= mx; ++j)
        for (i4 i = 1; i <= mz; ++i) {
            const r4 a = v(npml + i, npml + j);
            peak(i, j) = a > peak(i, j) ? a : peak(i, j);
        }
}

// State: reads the set-up and placement; writes p*, q* (rotated), u1, disp
// and the pass's store.
void forward(const fdmod2d& fdmod, const Pass& ps) {
    const View<const r4, 1> w = fdmod.source.wavelet;
    for (i4 step = 1; step <= nt; ++step) {
        step_whole(pp, pp0, pp1);
        inject_source(ps.source, pp, w, step);
        if (ps.free_surface) add_fs(pp, npml, fs_thick);
        if (ps.strips) save_strips(*ps.strips, pp, step);
        if (ps.ring) ring_to_store(pp, *ps.ring, step);
        if (ps.scattered) {
            step_whole(pq, pq0, pq1);
            pertubation(ic, fdmod.model2d.refl, beta_dt, pp, pp1, pq, nz_pml, nx_pml);
        }
        if (ps.record) record(ps, ps.scattered ? pq : pp, step);
        if (ps.peak.p) keep_peak(ps.peak, pp);
        if (ps.scattered)
            module_utility::wf2d_refresh_2(pp0, pp1, pp, pq0, pq1, pq);
        else
            module_utility::wf2d_refresh_1(pp0, pp1, pp);
    }
    if (ps.strips) module_array::copy_2d_real_array2(pp1, *ps.strips->last, pp0, *ps.strips->before_last);
}

// Source side of the backward pass.
struct Rebuild {
    const Strips* strips = nullptr;    // rebuild from strips
    bool subtract_dipole = false;      // the dipole the forward injection added
    const Array3<r4>* ring = nullptr;  // load whole levels
};

// Turns the time direction: from strips the previous level holds step nt and
// the current one step nt-1; from stored wavefields the current level holds
// step nt and the previous one step nt-1.
// State: reads nt; writes pp0, pp1.
void reverse_levels(const Rebuild& rb) {
    if (rb.strips) {
        module_array::copy_2d_real_array2(*rb.strips->last, pp0, *rb.strips->before_last, pp1);
    } else {
        ring_from_store(*rb.ring, nt, pp1);
        ring_from_store(*rb.ring, nt - 1, pp0);
    }
}

// Backward phase 1 (strips): the source term of step+2 taken off the later
// level before the rebuild steps it back.
// State: reads isx, isz, beta_dt; writes pp0.
void subtract_source_term(const Rebuild& rb, View<const r4, 1> w, i4 step) {
    if (!rb.strips) return;
    if (core::injection)
        core::injection->subtract(pp0, beta_dt, w, step, rb.subtract_dipole);
    else
        subtract_source(pp0, beta_dt, w, step, rb.subtract_dipole);
}

// Backward phase 3, the source level of step `step`: the edges of the rebuilt
// interior from the strips, or the stored level.
// State: reads nz, nx, nzp, nxp, npml, bc_len; writes pp.
void restore_source(const Rebuild& rb, i4 step) {
    if (rb.strips) load_strips(*rb.strips, pp, step);
    if (rb.ring) ring_from_store(*rb.ring, step, pp);
}

// Backward phase 4: the traces of step `step`, weighted by beta_dt, injected
// at the receivers, from memory or read sample by sample from the file.
// State: reads isreaddata, igx, igz, beta_dt; writes pq, disp.
void inject_traces(const shot2d& shot, GatherFile& in, i4 step) {
    if (!isreaddata) {
        add_seis(pq, beta_dt, shot.ng, shot.data, step);
        return;
    }
    for (i4 i = 1; i <= shot.ng; ++i) {
        disp = sample_offset(i, step, shot.nt);
        const r4 s = in.read(disp);
        pq(igz(i), igx(i)) += beta_dt(igz(i), igx(i)) * s;
    }
}

// With nlag >= 0 the imaging goes into image.image_h.
// State: reads the set-up and placement; writes p*, q* (rotated), u1, disp.
void backward(const fdmod2d& fdmod, const shot2d& shot, GatherFile& in, const Rebuild& rb, image2d& image, i4 nlag) {
    const View<const r4, 1> w = fdmod.source.wavelet;
    const bool rebuild = rb.strips != nullptr;
    for (i4 step = nt - 2; step >= 1; --step) {
        subtract_source_term(rb, w, step);
        if (nlag >= 0) {
            View<r4, 3> img3 = image.image_h;
            backward_step_and_image(rebuild, image.image, &img3, nlag);
        } else {
            backward_step_and_image(rebuild, image.image);
        }
        restore_source(rb, step);
        inject_traces(shot, in, step);
        if (image.IsIllum) add_illum(image.illum, pp, image.Illum_Order);
        module_utility::wf2d_refresh_2(pp0, pp1, pp, pq0, pq1, pq);
    }
}

// State: writes p, p0, p1 (and q, q0, q1), their views and u1 (sponge).
void allocate_levels(bool both) {
    const kstr::alloc_scope scope("the wavefield levels of the ", nz_pml, " by ", nx_pml, " cells of the window "
                                  "padded by NPML=", npml);
    if (both) {
        module_array::allocate_and_initial_2d_6r(p, p0, p1, q, q0, q1, nz_pml, nx_pml);
        module_utility::wf2d_assign_2(p, pp, p0, pp0, p1, pp1, q, pq, q0, pq0, q1, pq1);
    } else {
        module_array::allocate_and_initial_2d_3r(p, p0, p1, nz_pml, nx_pml);
        module_utility::wf2d_assign_1(p, pp, p0, pp0, p1, pp1);
    }
    if (bc_type == 2) module_array::allocate_and_initial_2d_1r(u1, nz_pml, nx_pml);
}
void release_levels(bool both) {
    if (both)
        module_array::deallocate_and_free_2d_6r(p, p0, p1, q, q0, q1);
    else
        module_array::deallocate_and_free_2d_3r(p, p0, p1);
    pp = pp0 = pp1 = pq = pq0 = pq1 = View<r4, 2>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Reverse-time migration of one gather.

namespace {

// The store the migration reads: strips (IsSaveBC, also when neither switch
// is set) or whole wavefields (IsSaveWF), the caller's when it supplies one;
// a twin's pick comes first.
// State: reads issavebc, issavewf.
core::Pick pick_store(const bc2d& bc, const wfstore2d& wf) {
    if (core::pick.store != Store::none) return core::pick;
    bool savebc = issavebc;
    if (!issavebc && !issavewf) {
        module_kstr_mpi::print_line(
            "WARNING: neither IsSaveBC nor IsSaveWF is set, the source wavefield is kept as boundary strips");
        savebc = true;
    }
    if (savebc) return {Store::strips, !bc.set1.top.allocated()};
    return {Store::wavefield, !wf.wf.allocated()};
}

// a with the given extents: kept as it is when it has them (its values are
// stale, and every slice of a store is written before it is read), else
// allocated afresh.
template <class A, class... E>
void keep_allocated(A& a, E... ext) {
    const i8 want[] = {static_cast<i8>(ext)...};
    bool same = a.allocated();
    for (int k = 0; same && k < static_cast<int>(sizeof...(E)); ++k) same = a.size(k + 1) == want[k];
    if (!same) a.allocate(ext...);
}

// The module's own store of `kind`, kept from one gather to the next of the
// same size; the store of the other kind is released.
// State: reads nz, nx, nt, nz_pml, nx_pml, bc_len; writes p_top, p_bottom,
// p_left, p_right, p_nt, p_nt_1, pwf.
void keep_own_store(Store kind) {
    if (kind == Store::strips) {
        pwf.reset();
        const kstr::alloc_scope scope("the boundary strips of NT=", nt, " steps, ", bc_len, " cells wide around "
                                      "the ", nz, " by ", nx, " cells of the window, and the last two wavefields");
        keep_allocated(p_top, bc_len, nx, nt);
        keep_allocated(p_bottom, bc_len, nx, nt);
        keep_allocated(p_left, nz, bc_len, nt);
        keep_allocated(p_right, nz, bc_len, nt);
        keep_allocated(p_nt, nz_pml, nx_pml);
        keep_allocated(p_nt_1, nz_pml, nx_pml);
        return;
    }
    for (Array3<r4>* a : {&p_top, &p_bottom, &p_left, &p_right}) a->reset();
    p_nt.reset();
    p_nt_1.reset();
    const kstr::alloc_scope scope("the source wavefield store (IsSaveWF) of NT=", nt, " steps of the ", nz + 2,
                                  " by ", nx + 2, " cells of the window and its ring (IsSaveBC=T keeps only boundary "
                                  "strips)");
    keep_allocated(pwf, nz + 2, nx + 2, nt);
}

// The image, illumination and (nlag >= 1) offset image must hold the window.
// State: reads nz, nx, npml.
void check_image(const image2d& image, i4 nlag, const std::string& gname) {
    require(image.image.allocated() && image.image.size(1) >= nz && image.image.size(2) >= nx, gname,
            kstr::text("the image must hold the ", nz, " by ", nx, " cells of the window"));
    if (image.IsIllum)
        require(image.illum.allocated() && image.illum.size(1) >= nz && image.illum.size(2) >= nx, gname,
                kstr::text("the illumination must hold the ", nz, " by ", nx, " cells of the window"));
    if (nlag >= 1) {
        require(image.image_h.allocated() && image.image_h.size(1) >= nz && image.image_h.size(2) >= nx &&
                    image.image_h.size(3) >= nlag,
                gname, kstr::text("the offset image must hold ", nz, " by ", nx, " cells by ", nlag, " lags"));
        check_frame(2, gname, "the shifted reads of the offset imaging");
    }
}

// The migration injects row `step` at backward step `step`: the gather must
// hold nt-2 rows, in memory unless they are read from its file.
// State: reads nt, isreaddata.
void check_migration_data(const shot2d& shot, const std::string& gname) {
    const i4 nrec = nt - 2;  // rows injected: steps nt-2 down to 1
    if (nrec < 1 || shot.ng < 1) return;
    require(shot.nt >= nrec, gname,
            kstr::text("the gather holds ", shot.nt, " samples per trace, fewer than the ", nrec,
                       " that the back-propagation of NT=", nt, " steps injects"));
    if (!isreaddata)
        require(shot.data.allocated() && shot.data.size(1) >= nrec && shot.data.size(2) >= shot.ng, gname,
                kstr::text("the traces in memory must hold ", nrec, " samples of ", shot.ng, " traces"));
}

// The migration of rtm and rtm_h; with nlag >= 0 the imaging goes into image_h.
void migrate(const shot2d& shot, const bc2d& bc, const wfstore2d& wf, const fdmod2d& fdmod, image2d& image,
             std::string_view file, i4 nlag) {
    const std::string gname = gather_name(shot, file);
    initial_variables_mod(fdmod, shot);
    const bool with_illum = image.IsIllum;
    check_image(image, nlag, gname);
    if (scheme_of() == Scheme::none) {
        image.image.fill(0.0f);
        if (with_illum) image.illum.fill(0.0f);
        release_existing();
        return;
    }
    check_frame_rule(gname);
    setup_source_receiver(shot, gname);
    setup_injection(gname, isdipole);

    const core::Pick src = pick_store(bc, wf);
    const bool strips = src.store == Store::strips;
    const bcset2d& set = bc.set1;

    check_wavelet(fdmod, gname);
    check_dipole(isdipole, gname);
    if (strips && !src.own) check_bcset(set, gname);
    if (!strips && !src.own) check_wfstore(wf, gname);
    check_migration_data(shot, gname);

    image.image.fill(0.0f);
    if (with_illum) image.illum.fill(0.0f);
    allocate_levels(true);

    GatherFile in;
    if (isreaddata) in.open_read(file, shot.nt, shot.ng);

    Strips st;
    Rebuild rb;
    rb.subtract_dipole = isdipole;
    if (src.own) {
        keep_own_store(src.store);
        Pass ps;
        ps.source = Source::migration;
        if (strips) {
            st = own_strips();
            ps.strips = &st;
            rb.strips = &st;
        } else {
            ps.ring = &pwf;
            rb.ring = &pwf;
        }
        forward(fdmod, ps);
    } else if (strips) {
        st = strips_of(const_cast<bcset2d&>(set));  // read only
        rb.strips = &st;
    } else {
        rb.ring = &wf.wf;
    }
    if (nt > 2) {
        reverse_levels(rb);
        backward(fdmod, shot, in, rb, image, nlag);
    }

    // The own store stays for the next gather of the same size.
    finalize_variables();
    release_levels(true);
    in.close();
}

}  // namespace

void rtm(const shot2d& shot, const bc2d& bc, const wfstore2d& wf, const fdmod2d& fdmod, image2d& image,
         std::string_view file) {
    migrate(shot, bc, wf, fdmod, image, file, -1);
}

void rtm_h(const shot2d& shot, const bc2d& bc, const wfstore2d& wf, const fdmod2d& fdmod, image2d& image,
           std::string_view file, i4 nlag) {
    migrate(shot, bc, wf, fdmod, image, file, nlag < 0 ? 0 : nlag);
}

// ---------------------------------------------------------------------------
// Forward and Born modelling.

namespace {

// Store of the modelling drivers: strips of bc.set1 (preferred) or whole
// wavefields of wf.wf, whichever the caller allocated.
Store choose_store(const bc2d& bc, const wfstore2d& wf, const std::string& gname) {
    if (bc.set1.top.allocated()) {
        check_frame(1, gname, "the boundary strips");
        check_bcset(bc.set1, gname);
        return Store::strips;
    }
    if (wf.wf.allocated()) {
        check_frame(1, gname, "the stored ring");
        check_wfstore(wf, gname);
        return Store::wavefield;
    }
    return Store::none;
}

// Set-up shared by the modelling drivers.  False: the settings cannot be run,
// the traces in memory are zeroed and nothing else is done.
bool begin_modelling(const fdmod2d& fdmod, bc2d& bc, wfstore2d& wf, shot2d& shot, const std::string& gname,
                     Store& kind) {
    initial_variables_mod(fdmod, shot);
    if (scheme_of() == Scheme::none) {
        if (!iswritedata) zero_traces(shot);
        release_existing();
        return false;
    }
    check_frame_rule(gname);
    kind = choose_store(bc, wf, gname);
    check_recording(shot, gname);
    const r4 ratio = shot.dt / dt;  // recorded samples must fall on time steps
    require(std::fabs(ratio - std::nearbyint(ratio)) <= 1.0e-4f, gname,
            kstr::text("the recording interval DT_OUT=", shot.dt, " is not a whole number of time steps of DT=", dt,
                       "; use a multiple of DT"));
    check_wavelet(fdmod, gname);
    return true;
}

// Forward and Born modelling: the common body.
void modelling_driver(const fdmod2d& fdmod, bc2d& bc, wfstore2d& wf, shot2d& shot, std::string_view file, bool born) {
    const std::string gname = gather_name(shot, file);
    Store kind{};
    if (!begin_modelling(fdmod, bc, wf, shot, gname, kind)) return;
    if (born) {
        check_extents(fdmod.model2d.refl, {nz_pml, nx_pml}, false, gname, "the perturbation window");
    }

    GatherFile out;
    open_output(shot, out, file);
    setup_source_receiver(shot, gname);
    check_dipole(!isfs && isdipole, gname);
    setup_injection(gname, !isfs && isdipole);

    allocate_levels(born);
    Strips st = strips_of(bc.set1);
    Pass ps;
    ps.free_surface = isfs && !born;
    if (kind == Store::strips) ps.strips = &st;
    if (kind == Store::wavefield) ps.ring = &wf.wf;
    ps.scattered = born;
    ps.record = &shot;
    ps.file = iswritedata ? &out : nullptr;
    forward(fdmod, ps);

    out.close();
    finalize_variables();
    release_levels(born);
}

}  // namespace

void modeling(const fdmod2d& fdmod, bc2d& bc, wfstore2d& wf, shot2d& shot, std::string_view file) {
    modelling_driver(fdmod, bc, wf, shot, file, false);
}

void linear_modeling(const fdmod2d& fdmod, bc2d& bc, wfstore2d& wf, shot2d& shot, std::string_view file) {
    modelling_driver(fdmod, bc, wf, shot, file, true);
}

// ---------------------------------------------------------------------------
// Maximum-amplitude map.

void geometric(const fdmod2d& fdmod, const shot2d& shot, View<r4, 2> m) {
    const std::string gname = gather_name(shot, "");
    initial_variables_mod(fdmod, shot);
    for (i4 j = 1; j <= m.n[1]; ++j)
        for (i4 i = 1; i <= m.n[0]; ++i) m(i, j) = -100000.0f;
    require(m.n[0] <= nz && m.n[1] <= nx, gname,
            kstr::text("the maximum grid of ", m.n[0], " by ", m.n[1], " cells is larger than the window of ", nz,
                       " by ", nx));
    if (scheme_of() == Scheme::none) {
        release_existing();
        return;
    }
    check_wavelet(fdmod, gname);
    check_frame_rule(gname);
    setup_source_receiver(shot, gname);
    check_dipole(!isfs && isdipole, gname);

    allocate_levels(false);
    Pass ps;
    ps.free_surface = isfs;
    ps.peak = m;
    forward(fdmod, ps);

    finalize_variables();
    release_levels(false);
}

namespace core {
void step_whole(View<r4, 2> pn, View<r4, 2> pprev, View<r4, 2> pcur) { module_a2d::step_whole(pn, pprev, pcur); }
void add_illum(View<r4, 2> illum, View<const r4, 2> s, r4 order) { module_a2d::add_illum(illum, s, order); }
Scheme scheme_of() { return module_a2d::scheme_of(); }
void release_existing() {
    if (injection) injection->release();
    module_a2d::release_existing();
}
}  // namespace core

}  // namespace module_a2d
