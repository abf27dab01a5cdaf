// Multisource gathers on the time loops of module_a3d: the sources are fired
// through the injection hook of the engine's core.
#include "module_a3d_multisource.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "a3d_core.hpp"
#include "kstr_frame.hpp"
#include "module_a3d.hpp"
#include "module_array.hpp"
#include "module_global.hpp"
#include "module_kstr_mpi.hpp"
#include "module_math.hpp"
#include "module_utility.hpp"

namespace module_a3d_multisource {

namespace a3d = module_a3d;
using module_datatype::bcset3d;
using module_datatype::fdmod3d;
using module_datatype::image3d;
using module_datatype::ms_shot3d;
using module_datatype::shot3d;
using module_datatype::wfstore3d;

i4 ns = 0, ng = 0, icheck = 0, ic = 0;
Array1<i4> isx, isy, isz, idelay;
Array1<r4> polarity, taper;

namespace {

// Nearest integer, halves away from zero; a value beyond i4 gives the i4 limit.
i4 nearest(r4 v) {
    // The test is written negated so that a NaN, which fails both comparisons, also leaves here
    // and gives the lower limit. The bounds stop short of the i4 range, so the result of lround
    // fits the cast.
    if (!(v > -2.0e9f && v < 2.0e9f)) return v > 0.0f ? std::numeric_limits<i4>::max() : std::numeric_limits<i4>::min();
    return static_cast<i4>(std::lround(v));
}

// State: reads ns, isx, isy, isz, idelay, polarity, taper; writes a3d::beta_dt.
void inject(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 step, bool dipole, r4 sign) {
    for (i4 s = 1; s <= ns; ++s) {
        // Widened to 64 bits because idelay may hold an i4 limit from nearest. With a delay of 30
        // steps, step 30 gives k = 0 and is skipped, and step 31 fires sample 1; a delay of -5
        // starts at sample 6 on step 1.
        const long long k = static_cast<long long>(step) - idelay(s);
        if (k < 1 || k > w.size(1)) continue;
        const r4 a = polarity(s) * taper(s) * w(static_cast<i4>(k));
        const i4 z = isz(s), y = isy(s), x = isx(s);
        r4 vd = vel(z, y, x) * dt;
        // The weight uses the velocity at the source's own cell. beta_dt is engine state and is
        // left holding the value of the last cell injected.
        a3d::beta_dt = vd * vd;
        p(z, y, x) += sign * (a * a3d::beta_dt);
        if (dipole) {
            // The image cell gets its own velocity weight. Row z - 2 must exist: Injection::setup
            // checks this for the drivers, and a direct caller must see to it.
            vd = vel(z - 2, y, x) * dt;
            a3d::beta_dt = vd * vd;
            p(z - 2, y, x) -= sign * (a * a3d::beta_dt);
        }
    }
}

std::string gather_of(const ms_shot3d& s) {
    std::string g = "multisource gather";
    if (s.sid.allocated() && s.sid.size() >= 1) g += kstr::text(" (source id ", s.sid(1), ")");
    return g;
}

// The counter falls by what the placement counted for idelay and polarity.
void release_lists(i8* mem) {
    if (idelay.allocated()) module_array::deallocate_and_free_1d_1i(idelay, mem);
    if (polarity.allocated()) module_array::deallocate_and_free_1d_1r(polarity, mem);
    taper.reset();
}

// The hook's methods get no gather argument, so Call leaves it here with the taper lengths and the
// memory counter. The pointer refers to the caller's object and is null when no Call is alive.
const ms_shot3d* current = nullptr;  // gather of the running driver
r4 current_xs = 0.0f, current_ys = 0.0f;
i8* current_mem = nullptr;

// Lets the engine's time loops fire many sources through one interface. It holds no data of its
// own: the methods work on this module's lists and on the current_* variables, so setup needs a
// live Call.
struct Injection final : a3d::core::SourceInjection {
    void setup(const std::string& gname, bool dipole_used) override {
        setup_source_receiver(*current, current_xs, current_ys, current_mem);
        // The placement stores cells unchecked, so each source is tested here. With a dipole, z =
        // 2 is inside the grid but its image would be on row 0, so it is refused too.
        for (i4 s = 1; s <= ns; ++s) {
            const i4 z = isz(s), y = isy(s), x = isx(s);
            const bool in = z >= 1 && z <= a3d::nz_pml && y >= 1 && y <= a3d::ny_pml && x >= 1 && x <= a3d::nx_pml;
            if (!in || (dipole_used && z - 2 < 1))
                kstr::fatal("module_a3d_multisource", gname, ", source ", s, ": the source",
                            (in ? "'s dipole image two rows up" : ""), " lies outside the padded grid (cell z ", z,
                            " of 1..", a3d::nz_pml, ", y ", y, " of 1..", a3d::ny_pml, ", x ", x, " of 1..",
                            a3d::nx_pml, ")");
        }
    }
    void add(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 step, bool dipole) override {
        inject(p, vel, dt, w, step, dipole, 1.0f);
    }
    void subtract(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 step, bool dipole) override {
        // The step is passed on unshifted, because subtract_source itself looks two steps ahead.
        subtract_source(p, vel, dt, w, step, dipole);
    }
    void release() override { release_lists(current_mem); }
    // Every 100 steps: the clock line, "it=" on rank 0 and the snapshot p_<step>.bin.
    void progress(cvol p, i4 step) override {
        if (step % 100 != 1) return;
        check_time_now();
        module_kstr_mpi::message_c1i1(0, "it=", step);
        module_utility::snapshot3d_wi_bc("p_", p, step, a3d::nz_pml, a3d::ny_pml, a3d::nx_pml);
    }
};
Injection hook;

// The engine under this module's injection for one scope (it then places
// only the receivers); the hook it had is given back, also on a fatal error.
class HookFor {
public:
    HookFor() : was_(a3d::core::injection) { a3d::core::injection = &hook; }
    ~HookFor() { a3d::core::injection = was_; }
    HookFor(const HookFor&) = delete;
    HookFor& operator=(const HookFor&) = delete;

private:
    a3d::core::SourceInjection* was_;
};

// The single-source record the engine reads: the receivers, the sampling and
// (lent) the traces; the sources stay with this module (a gather of no source
// fires nothing).
shot3d engine_shot(ms_shot3d& ms) {
    if (ms.ns < 0)
        kstr::fatal("module_a3d_multisource", gather_of(ms), ": the source count ns=", ms.ns, " is negative");
    const auto has = [&](const Array1<r4>& a) { return ms.ns == 0 || (a.allocated() && a.size() >= ms.ns); };
    if (!has(ms.xs) || !has(ms.ys) || !has(ms.zs))
        kstr::fatal("module_a3d_multisource", gather_of(ms), " holds fewer source positions than its ", ms.ns,
                    " sources");
    if (!has(ms.delay) || !has(ms.polarity))
        kstr::fatal("module_a3d_multisource", gather_of(ms), " holds fewer delays or polarities than its ", ms.ns,
                    " sources");
    shot3d s;
    if (ms.xg.allocated()) s.xg = ms.xg.clone();
    if (ms.yg.allocated()) s.yg = ms.yg.clone();
    if (ms.zg.allocated()) s.zg = ms.zg.clone();
    if (ms.sid.allocated()) s.sid = ms.sid.clone();
    if (ms.gid.allocated()) s.gid = ms.gid.clone();
    s.nt = ms.nt;
    s.ng = ms.ng;
    s.dt = ms.dt;
    // The swap hands over the traces without copying them. It comes last so that a fatal error
    // thrown by the checks above leaves the gather whole; the caller of this function must swap
    // them back.
    std::swap(s.data, ms.data);
    return s;
}

// One driver call on the engine: hook set, the traces lent and given back,
// the lists released and the hook cleared on return.
class Call {
public:
    Call(const ms_shot3d& ms, r4 xs_taper, r4 ys_taper, i8* mem)
        : ms_(const_cast<ms_shot3d&>(ms)), shot_(engine_shot(ms_)) {
        // Set after engine_shot has succeeded: a constructor that throws runs no destructor, so
        // nothing would clear these globals.
        current = &ms;
        current_xs = xs_taper;
        current_ys = ys_taper;
        current_mem = mem;
        a3d::core::injection = &hook;
        a3d::core::memory_only = true;
        ns = ms.ns;
        ng = ms.ng;
    }
    ~Call() {
        // The swap back is what delivers computed traces to the caller's gather, and it also
        // happens when the engine leaves by an exception. The release that follows reads
        // current_mem, so it must come before that pointer is cleared.
        std::swap(shot_.data, ms_.data);
        hook.release();
        // Cleared rather than restored, unlike in HookFor, so one Call must not be opened inside
        // another.
        a3d::core::injection = nullptr;
        a3d::core::memory_only = false;
        current = nullptr;
        current_mem = nullptr;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    shot3d& shot() { return shot_; }

private:
    ms_shot3d& ms_;
    shot3d shot_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and release.

void initial_variables(const fdmod3d& f, const ms_shot3d& s, i8* mem) {
    shot3d e;
    e.dt = s.dt;
    e.ng = s.ng;
    a3d::initial_variables(f, e, mem);
    ns = s.ns;
    ng = s.ng;
}

void i_v_kernal(cvol vel, View<const i4, 2> itopo, i8* mem) { a3d::i_v_kernal(vel, itopo, mem); }

void nx_ny_nz_pml() { a3d::nx_ny_nz_pml(); }

// Places the sources in two passes: cells, delays and polarities first, then the taper weights,
// which need the extent of the whole source spread. It reads the engine's dx, dt, npml, padded
// sizes and fs, so the engine's set-up must have run before.
void setup_source_receiver(const ms_shot3d& shot, r4 xs_taper, r4 ys_taper, i8* mem) {
    if (!a3d::igx.allocated()) {  // called alone: the receivers too
        ms_shot3d& ms = const_cast<ms_shot3d&>(shot);
        shot3d s = engine_shot(ms);
        // Placement needs the positions alone, so the traces go back at once, before anything
        // below can fail.
        std::swap(s.data, ms.data);
        const HookFor placement;
        a3d::setup_source_receiver(s, mem, gather_of(shot));
    }
    ns = shot.ns;
    ng = shot.ng;
    const r4 dx = a3d::dx;
    module_array::allocate_and_initial_1d_3i(isx, isy, isz, ns, mem);
    module_array::allocate_and_initial_1d_1i(idelay, ns, mem);
    module_array::allocate_and_initial_1d_1r(polarity, ns, mem);
    module_array::allocate_and_initial_1d_1r(taper, ns);
    for (i4 s = 1; s <= ns; ++s) {
        isx(s) = kstr::frame::cell_of(shot.xs(s), a3d::dx, a3d::npml);
        isy(s) = kstr::frame::cell_of(shot.ys(s), a3d::dx, a3d::npml);
        isz(s) = kstr::frame::cell_of(shot.zs(s), a3d::dx, a3d::npml);
        // The surface row is looked up by column, so columns outside the grid must be kept away
        // from fs. A source there keeps its unshifted row for Injection::setup to report.
        if (isx(s) >= 1 && isx(s) <= a3d::nx_pml && isy(s) >= 1 && isy(s) <= a3d::ny_pml)
            isz(s) = kstr::frame::below_surface(isz(s), a3d::fs(isy(s), isx(s)));
        idelay(s) = nearest(shot.delay(s) / a3d::dt);
        polarity(s) = shot.polarity(s);
        taper(s) = 1.0f;
    }
    if (ns < 1) return;
    // Falling ramp r(k) = hanning(n)(n+1-k), k kept inside the ramp.
    const auto ramp_value = [dx](const kstr::Array<r4, 1>& h, r4 dist) {
        const i4 n = static_cast<i4>(h.size());
        // The distance runs outwards from the inner edge of the ramp. With a taper of 100 and dx
        // of 25, n is 5: distance 0 gives k = 1 and h(5), distance 100 gives k = 5 and h(1).
        i4 k = nearest(dist / dx) + 1;
        k = k < 1 ? 1 : (k > n ? n : k);
        return h(n + 1 - k);
    };
    const bool along_x = xs_taper > 0.01f, along_y = ys_taper > 0.01f;
    kstr::Array<r4, 1> hx, hy;
    r4 xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    if (along_x) {
        hx = module_math::hanning(nearest(xs_taper / dx) + 1);
        r4 mn = shot.xs(1), mx = shot.xs(1);
        for (i4 s = 2; s <= ns; ++s) {
            mn = shot.xs(s) < mn ? shot.xs(s) : mn;
            mx = shot.xs(s) > mx ? shot.xs(s) : mx;
        }
        // The ramps lie inside the source spread. Sources from 0 to 1000 with a taper of 200 give
        // xlo = 200 and xhi = 800, so a source at 150 is 50 into the ramp.
        xlo = mn + xs_taper;
        xhi = mx - xs_taper;
    }
    if (along_y) {
        hy = module_math::hanning(nearest(ys_taper / dx) + 1);
        r4 mn = shot.ys(1), mx = shot.ys(1);
        for (i4 s = 2; s <= ns; ++s) {
            mn = shot.ys(s) < mn ? shot.ys(s) : mn;
            mx = shot.ys(s) > mx ? shot.ys(s) : mx;
        }
        ylo = mn + ys_taper;
        yhi = mx - ys_taper;
    }
    for (i4 s = 1; s <= ns; ++s) {
        const r4 x = shot.xs(s), y = shot.ys(s);
        if (along_x) {
            // If the taper is longer than half the spread, xlo exceeds xhi and both tests can
            // hold; the low side then wins.
            if (x < xlo)
                taper(s) = ramp_value(hx, xlo - x);
            else if (x > xhi)
                taper(s) = ramp_value(hx, x - xhi);
        }
        // The y weight multiplies the x weight, so a source in both ramps with 0.5 from each ends
        // at 0.25.
        if (along_y) {
            if (y < ylo)
                taper(s) = taper(s) * ramp_value(hy, ylo - y);
            else if (y > yhi)
                taper(s) = taper(s) * ramp_value(hy, y - yhi);
        }
    }
}

void finalize_variables(i8* mem) {
    a3d::finalize_variables(mem);
    release_lists(mem);
}

void check_time_now() {
    module_global::read_clock();
    module_kstr_mpi::print_line(icheck, " ", module_global::time_now.view());
    ++icheck;
}

// ---------------------------------------------------------------------------
// Point operations.

void add_source_mod(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isfs, lg isdipole) {
    inject(p, vel, dt, w, it, !isfs && isdipole, 1.0f);
}
void add_source_mig(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isdipole) {
    inject(p, vel, dt, w, it, isdipole, 1.0f);
}
void subtract_source(vol p, cvol vel, r4 dt, View<const r4, 1> w, i4 it, lg isdipole) {
    // At it = 10 this takes off what step 12 added. isdipole must state whether the image was
    // really injected: after add_source_mod with a free surface that means false.
    inject(p, vel, dt, w, it + 2, isdipole, -1.0f);
}
void add_seis(vol q, cvol vel, r4 dt, i4 n, View<const r4, 2> data, i4 it) { a3d::add_seis(q, vel, dt, n, data, it); }
void add_fs(vol p, i4 ntop, i4 nmirror) { a3d::add_fs(p, ntop, nmirror); }
void store_data(cvol p, i4 n, i4 it, View<r4, 2> data) { a3d::store_data(p, n, it, data); }
void image_condition(i4 sel, vol image, i4 nzp, i4 nyp, i4 nxp, i4 npml, cvol ps0, cvol ps1, cvol pr) {
    a3d::image_condition(sel, image, nzp, nyp, nxp, npml, ps0, ps1, pr);
}
void pertubation(i4 sel, cvol m, cvol vel, r4 dt, cvol pnew, cvol pcur, vol q, i4 nz, i4 ny, i4 nx) {
    a3d::pertubation(sel, m, vel, dt, pnew, pcur, q, nz, ny, nx);
}

// ---------------------------------------------------------------------------
// Drivers.

void modeling(const fdmod3d& f, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    // Call has to be a named local that outlives the engine call, since its destructor returns the
    // filled traces to s and releases the lists.
    Call call(s, xs_taper, ys_taper, mem);
    a3d::modeling(f, call.shot(), {}, mem);
}
void modeling_savebc(const fdmod3d& f, bcset3d& store, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::modeling_savebc(f, store, call.shot(), mem);
}
void modeling_savewf(const fdmod3d& f, wfstore3d& store, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::modeling_savewf(f, store, call.shot(), mem);
}
void linear_modeling(const fdmod3d& f, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::linear_modeling(f, call.shot(), mem);
}
void linear_modeling_savebc(const fdmod3d& f, bcset3d& store, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::linear_modeling_savebc(f, store, call.shot(), mem);
}
void linear_modeling_savewf(const fdmod3d& f, wfstore3d& store, r4 xs_taper, r4 ys_taper, ms_shot3d& s, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::linear_modeling_savewf(f, store, call.shot(), mem);
}
void rtm(const ms_shot3d& s, const fdmod3d& f, r4 xs_taper, r4 ys_taper, vol image, i8* mem) {
    // The gather is const to the caller, yet its traces are out on loan until call is destroyed,
    // so it must not be read elsewhere meanwhile.
    Call call(s, xs_taper, ys_taper, mem);
    a3d::rtm(call.shot(), f, image, mem);
}
void rtm_savebc(const ms_shot3d& s, const bcset3d& store, const fdmod3d& f, r4 xs_taper, r4 ys_taper, vol image,
                i8* mem) {
    // The Call that filled the store released its source lists on return, so the gather and taper
    // lengths are given again.
    Call call(s, xs_taper, ys_taper, mem);
    a3d::rtm_savebc(call.shot(), store, f, image, mem);
}
void rtm_savewf(const ms_shot3d& s, const wfstore3d& store, const fdmod3d& f, r4 xs_taper, r4 ys_taper, vol image,
                i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::rtm_savewf(call.shot(), store, f, image, mem);
}
void illum(const fdmod3d& f, r4 xs_taper, r4 ys_taper, const ms_shot3d& s, image3d& image, i8* mem) {
    Call call(s, xs_taper, ys_taper, mem);
    a3d::illum(f, call.shot(), image, mem);
}

}  // namespace module_a3d_multisource
