// Multisource gathers on the time loops of module_a2d: the sources are fired
// through the injection hook of the engine's core.
#include "module_a2d_multisource.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "a2d_core.hpp"
#include "kstr_frame.hpp"
#include "module_a2d.hpp"
#include "module_array.hpp"
#include "module_global.hpp"
#include "module_kstr_mpi.hpp"
#include "module_math.hpp"
#include "module_utility.hpp"

namespace module_a2d_multisource {

namespace a2d = module_a2d;
using a2d::core::Pick;
using a2d::core::Store;
using module_datatype::bc2d;
using module_datatype::bcset2d;
using module_datatype::fdmod2d;
using module_datatype::image2d;
using module_datatype::ms_shot2d;
using module_datatype::shot2d;
using module_datatype::wfstore2d;

// Runs gathers in which several sources fire into one wavefield, each with its own delay, polarity
// and edge taper, by lending the gather to the single-source engine. A Call turns the ms_shot2d
// into the engine's record, installs the injection hook and hands the traces back when its scope
// ends. The hook's setup fills the per-source lists below, and its add and subtract read them
// during time stepping. Only illum runs its own time loop here. The lists, the hook and the
// engine's grids are process-wide, so one driver must finish before the next begins.
i4 ns = 0, ng = 0, icheck = 0, ic = 0;
// One entry per source, 1..ns: padded-grid column, padded-grid row and delay in whole time steps.
// setup_source_receiver fills them and the hook's release empties them.
Array1<i4> isx, isz, idelay;
// Factors on each source's wavelet sample. The taper stays 1 for a source outside the edge zones
// or when no taper is requested.
Array1<r4> polarity, taper;
Array2<r4> illum_source, illum_receiver;

namespace {

// Nearest integer, halves away from zero; a value beyond i4 gives the i4 limit.
i4 nearest(r4 v) {
    // The negated test also catches NaN, which then gives the lower limit. The bound of 2.0e9 lies
    // inside the i4 range of about 2.147e9, so the cast below cannot overflow.
    if (!(v > -2.0e9f && v < 2.0e9f)) return v > 0.0f ? std::numeric_limits<i4>::max() : std::numeric_limits<i4>::min();
    return static_cast<i4>(std::lround(v));
}

// Wavelet sample of source s at step `step`, 0 before its delay has elapsed
// and past the wavelet's end.
// State: reads idelay, polarity, taper.
inline bool sample_of(i4 s, i4 step, View<const r4, 1> w, r4& v) {
    // The subtraction is done in 64 bits because idelay can sit at an i4 limit. With a delay of 5
    // steps, step 6 gives k=1, the first sample; with a delay of -3, step 1 gives k=4, so the
    // first three samples are never fired.
    const long long k = static_cast<long long>(step) - idelay(s);
    if (k < 1 || k > w.size(1)) return false;
    v = w(static_cast<i4>(k));
    return true;
}

// State: reads ns, isx, isz, idelay, polarity, taper.
void inject(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 step, bool mirror, r4 sign) {
    // Contributions are added one by one, so sources that share a cell sum up. A sign of -1 with
    // the same step takes out what +1 put in, up to rounding.
    for (i4 s = 1; s <= ns; ++s) {
        r4 ws = 0.0f;
        if (!sample_of(s, step, w, ws)) continue;
        const i4 r = isz(s), c = isx(s);
        const r4 a = beta(r, c) * polarity(s) * taper(s) * ws;
        p(r, c) += sign * a;
        // The opposite pole uses beta of its own cell, two rows up, so r must be at least 3; the
        // hook's setup checks this before stepping starts.
        if (mirror) p(r - 2, c) -= sign * (beta(r - 2, c) * polarity(s) * taper(s) * ws);
    }
}

// Gather name in messages: the first source id.
std::string gather_of(const ms_shot2d& shot) {
    std::string s = "multisource gather";
    if (shot.sid.allocated() && shot.sid.size() >= 1) s += kstr::text(" (source id ", shot.sid(1), ")");
    return s;
}

const ms_shot2d* current = nullptr;  // gather of the running driver
// Kept beside current because the hook's setup signature has no room for the gather or its taper
// length.
r4 current_taper = 0.0f;

// The engine's hook: the lists of this module.
struct Injection final : a2d::core::SourceInjection {
    void setup(const std::string& gname, bool dipole_used) override {
        // The lists must be filled first, since the range check below reads the final cells, after
        // any move below the surface row.
        setup_source_receiver(*current, current_taper);
        for (i4 s = 1; s <= ns; ++s) {
            const i4 r = isz(s), c = isx(s);
            const bool in = r >= 1 && r <= a2d::nz_pml && c >= 1 && c <= a2d::nx_pml;
            // A source in row 2 passes without a dipole but fails with one, as its mirror would
            // fall in row 0; row 3 is the first that works.
            if (!in || (dipole_used && r - 2 < 1))
                kstr::fatal("module_a2d_multisource", gname, ", source ", s, ": the source",
                            (in ? "'s mirror two rows up" : ""), " lies outside the padded grid (row ", r,
                            " of 1..", a2d::nz_pml, ", column ", c, " of 1..", a2d::nx_pml, ")");
        }
    }
    void add(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 step, bool dipole) override {
        inject(p, beta, w, step, dipole, 1.0f);
    }
    void subtract(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 step, bool dipole) override {
        // The step goes on unchanged: subtract_source itself adds the offset of two steps.
        subtract_source(p, beta, w, step, dipole);
    }
    void release() override {
        for (Array1<i4>* a : {&isx, &isz, &idelay}) a->reset();
        polarity.reset();
        taper.reset();
    }
};
Injection hook;

// The engine under this module's injection for one scope (it then places
// only the receivers); the hook it had is given back, also on a fatal error.
class HookFor {
public:
    HookFor() : was_(a2d::core::injection) { a2d::core::injection = &hook; }
    ~HookFor() { a2d::core::injection = was_; }
    HookFor(const HookFor&) = delete;
    HookFor& operator=(const HookFor&) = delete;

private:
    a2d::core::SourceInjection* was_;
};

// The single-source record the engine reads: the receivers, the sampling and
// (lent) the traces; the sources stay with this module (a gather of no source
// fires nothing).
shot2d engine_shot(ms_shot2d& ms) {
    if (ms.ns < 0)
        kstr::fatal("module_a2d_multisource", gather_of(ms), ": the source count ns=", ms.ns, " is negative");
    // A gather of no sources passes with unallocated arrays. Longer arrays are accepted, and only
    // their first ns entries are used.
    const auto has = [&](const Array1<r4>& a) { return ms.ns == 0 || (a.allocated() && a.size() >= ms.ns); };
    if (!has(ms.xs) || !has(ms.zs))
        kstr::fatal("module_a2d_multisource", gather_of(ms), " holds fewer source positions than its ", ms.ns,
                    " sources");
    if (!has(ms.delay) || !has(ms.polarity))
        kstr::fatal("module_a2d_multisource", gather_of(ms), " holds fewer delays or polarities than its ", ms.ns,
                    " sources");
    // Positions and ids are cloned, so the caller's record keeps its own. The source positions are
    // left out because the hook places the sources.
    shot2d s;
    if (ms.xg.allocated()) s.xg = ms.xg.clone();
    if (ms.zg.allocated()) s.zg = ms.zg.clone();
    if (ms.sid.allocated()) s.sid = ms.sid.clone();
    if (ms.gid.allocated()) s.gid = ms.gid.clone();
    s.nt = ms.nt;
    s.ng = ms.ng;
    s.dt = ms.dt;
    // The traces are swapped, not copied, so the engine writes into the caller's own storage. This
    // comes after all checks, so a rejected gather still holds its traces; until the swap is
    // undone, ms.data is empty.
    std::swap(s.data, ms.data);
    return s;
}

// One driver call on the engine: hooks set, the traces lent and given back,
// the lists released, the hooks cleared, also on the "Under construction!" path.
class Call {
public:
    // shot_ is built before the body runs, so a gather that fails its checks leaves the hook and
    // the engine's switches untouched.
    Call(ms_shot2d& ms, r4 taper_len, Pick pick) : ms_(ms), shot_(engine_shot(ms)) {
        current = &ms;
        current_taper = taper_len;
        a2d::core::injection = &hook;
        a2d::core::memory_only = true;
        a2d::core::pick = pick;
        ns = ms.ns;
        ng = ms.ng;
    }
    ~Call() {
        // Gives the traces back, including whatever the engine recorded in them. The hook and
        // switches are then set to their defaults rather than to earlier values, so Calls must not
        // be nested.
        std::swap(shot_.data, ms_.data);
        hook.release();
        a2d::core::injection = nullptr;
        a2d::core::memory_only = false;
        a2d::core::pick = Pick{};
        current = nullptr;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    shot2d& shot() { return shot_; }

private:
    ms_shot2d& ms_;
    shot2d shot_;
};

constexpr const char* kLabel = "multisource";

// Called before a store is handed over, because the engine's modelling takes an unallocated store
// to mean that no wavefield is to be kept and would carry on without one.
void require_store(bool ok, const ms_shot2d& shot, const char* what) {
    if (!ok) kstr::fatal("module_a2d_multisource", gather_of(shot), ": the ", what, " store is not allocated");
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and release.

void initial_variables_mod(const fdmod2d& fdmod, const ms_shot2d& shot) {
    // The engine's set-up takes only the sample interval from the shot, so a record holding
    // nothing but dt is enough.
    shot2d s;
    s.dt = shot.dt;
    a2d::initial_variables_mod(fdmod, s);
    ns = shot.ns;
    ng = shot.ng;
}

void i_v_kernal(View<const r4, 2> vel, View<const i4, 1> itopo) { a2d::i_v_kernal(vel, itopo); }

void nx_nz_pml() { a2d::nx_nz_pml(); }

void setup_source_receiver(const ms_shot2d& shot, r4 taper_len) {
    // An allocated igx means the engine has already placed the receivers, as it has when the
    // hook's setup calls this function; placing them again is then skipped.
    if (!a2d::igx.allocated()) {  // called alone: the receivers too
        ms_shot2d& ms = const_cast<ms_shot2d&>(shot);
        shot2d s = engine_shot(ms);
        // Only the positions are needed here, so the traces go straight back to the caller before
        // anything else can fail.
        std::swap(s.data, ms.data);
        // With the hook in place the engine sets only the receivers and does not look for a single
        // source in s.
        const HookFor placement;
        a2d::setup_source_receiver(s, gather_of(shot));
    }
    ns = shot.ns;
    const r4 dx = a2d::dx;
    module_array::allocate_and_initial_1d_3i(isx, isz, idelay, ns);
    module_array::allocate_and_initial_1d_1r(polarity, ns);
    module_array::allocate_and_initial_1d_1r(taper, ns);
    for (i4 s = 1; s <= ns; ++s) {
        polarity(s) = shot.polarity(s);
        isx(s) = kstr::frame::cell_of(shot.xs(s), dx, a2d::npml);
        isz(s) = kstr::frame::cell_of(shot.zs(s), dx, a2d::npml);
        // fs has one entry per padded column, so the surface test is made only for a column inside
        // the grid. A source outside keeps its cell, and the hook's setup reports it.
        if (isx(s) >= 1 && isx(s) <= a2d::nx_pml) isz(s) = kstr::frame::below_surface(isz(s), a2d::fs(isx(s)));
        // Delays are rounded to whole steps: with dt = 0.002, a delay of 0.0051 becomes 3 steps.
        idelay(s) = nearest(shot.delay(s) / a2d::dt);
        taper(s) = 1.0f;
    }
    if (taper_len > 0.01f && ns >= 1) {
        // One point per cell plus both ends: a taper length of 40 with dx = 10 gives n = 5.
        const i4 n = nearest(taper_len / dx) + 1;
        const kstr::Array<r4, 1> h = module_math::hanning(n);
        // The edges come from the sources' smallest and largest x, so the list need not be sorted.
        r4 xmin = shot.xs(1), xmax = shot.xs(1);
        for (i4 s = 2; s <= ns; ++s) {
            xmin = shot.xs(s) < xmin ? shot.xs(s) : xmin;
            xmax = shot.xs(s) > xmax ? shot.xs(s) : xmax;
        }
        // r(k+1) = h(n-k), with k kept inside the taper.
        const auto weight = [&](r4 dist) {
            // The distance is measured from the inner end of the taper zone outwards. With n = 5
            // and dx = 10, the outermost source has distance 40, k = 4 and weight h(1); one a cell
            // further in has distance 30 and weight h(2). The clamp keeps the index within 1..n
            // when rounding would pass an end.
            i4 k = nearest(dist / dx);
            k = k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
            return h(n - k);
        };
        for (i4 s = 1; s <= ns; ++s) {
            const r4 x = shot.xs(s);
            // When the spread is shorter than two taper lengths the zones overlap, and a source in
            // both takes its weight from the left edge alone.
            if (x < xmin + taper_len)
                taper(s) = weight(xmin + taper_len - x);
            else if (x > xmax - taper_len)
                taper(s) = weight(x - (xmax - taper_len));
        }
    }
}

void finalize_variables() {
    a2d::finalize_variables();
    hook.release();
}

void check_time_now() {
    module_global::read_clock();
    // Prints the running count and then the clock; the count starts at 0 and rises with each call.
    module_kstr_mpi::print_line(icheck, " ", module_global::time_now.view());
    ++icheck;
}

// ---------------------------------------------------------------------------
// Point operations.

void add_source_mod(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg free_surface, lg dipole) {
    // A free surface switches the mirror source off here, whereas add_source_mig lets the dipole
    // flag alone decide.
    inject(p, beta, w, it, !free_surface && dipole, 1.0f);
}
void add_source_mig(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg dipole) {
    inject(p, beta, w, it, dipole, 1.0f);
}
void subtract_source(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 it, lg dipole) {
    // Takes out the source term of step it+2. The delay still applies: it = 10 with a delay of 4
    // steps removes sample 8.
    inject(p, beta, w, it + 2, dipole, -1.0f);
}
// This and the forwards below work on the engine's state; add_seis and store_data need the
// receiver cells placed beforehand.
void add_seis(View<r4, 2> q, View<const r4, 2> beta, i4 n, View<const r4, 2> d, i4 it) { a2d::add_seis(q, beta, n, d, it); }
void add_fs(View<r4, 2> p, i4 k, i4 n) { a2d::add_fs(p, k, n); }
void store_data(View<const r4, 2> p, i4 n, i4 it, View<r4, 2> d) { a2d::store_data(p, n, it, d); }
void image_condition(i4 sel, View<r4, 2> img, i4 last_row, i4 last_col, i4 frame, View<const r4, 2> a,
                     View<const r4, 2> b, View<const r4, 2> c) {
    a2d::image_condition(sel, img, last_row, last_col, frame, a, b, c);
}
void pertubation(i4 sel, View<const r4, 2> m, View<const r4, 2> b, View<const r4, 2> pnew, View<const r4, 2> pcur,
                 View<r4, 2> out, i4 nrow, i4 ncol) {
    a2d::pertubation(sel, m, b, pnew, pcur, out, nrow, ncol);
}

// ---------------------------------------------------------------------------
// Drivers.

void modeling(const fdmod2d& fdmod, r4 taper_len, ms_shot2d& shot) {
    // The Call must outlive the engine run, since its destructor returns the traces. Both stores
    // stay empty, so no source wavefield is kept.
    Call call(shot, taper_len, Pick{});
    bc2d bc;
    wfstore2d wf;
    a2d::modeling(fdmod, bc, wf, call.shot(), kLabel);
}

void modeling_savebc(const fdmod2d& fdmod, bcset2d& bc, r4 taper_len, ms_shot2d& shot) {
    require_store(bc.top.allocated(), shot, "boundary");
    Call call(shot, taper_len, Pick{});
    bc2d b;
    wfstore2d wf;
    // The caller's strips are moved into the record the engine fills and moved back afterwards, so
    // nothing is copied and bc is empty during the run.
    std::swap(b.set1, bc);
    a2d::modeling(fdmod, b, wf, call.shot(), kLabel);
    std::swap(b.set1, bc);
}

void modeling_savewf(const fdmod2d& fdmod, r4 taper_len, wfstore2d& wf, ms_shot2d& shot) {
    require_store(wf.wf.allocated(), shot, "wavefield");
    // Clears what an earlier gather left, so a run that cannot step leaves zeros in the store.
    wf.wf.fill(0.0f);
    Call call(shot, taper_len, Pick{});
    // The boundary record stays empty on purpose: the engine prefers strips when they are
    // allocated and would leave the wavefield store unfilled.
    bc2d bc;
    a2d::modeling(fdmod, bc, wf, call.shot(), kLabel);
}

void linear_modeling(const fdmod2d& fdmod, r4 taper_len, ms_shot2d& shot) {
    Call call(shot, taper_len, Pick{});
    bc2d bc;
    wfstore2d wf;
    a2d::linear_modeling(fdmod, bc, wf, call.shot(), kLabel);
}

void linear_modeling_savebc(const fdmod2d& fdmod, bcset2d& bc, r4 taper_len, ms_shot2d& shot) {
    require_store(bc.top.allocated(), shot, "boundary");
    Call call(shot, taper_len, Pick{});
    bc2d b;
    wfstore2d wf;
    std::swap(b.set1, bc);
    a2d::linear_modeling(fdmod, b, wf, call.shot(), kLabel);
    std::swap(b.set1, bc);
}

void linear_modeling_savewf(const fdmod2d& fdmod, wfstore2d& wf, r4 taper_len, ms_shot2d& shot) {
    require_store(wf.wf.allocated(), shot, "wavefield");
    Call call(shot, taper_len, Pick{});
    bc2d bc;
    a2d::linear_modeling(fdmod, bc, wf, call.shot(), kLabel);
}

namespace {

void migrate(ms_shot2d& shot, bc2d& bc, const wfstore2d& wf, const fdmod2d& fdmod, r4 taper_len, Array2<r4>& image,
             Pick pick) {
    Call call(shot, taper_len, pick);
    image2d im;
    // The caller's image is lent for the run and swapped back after it. Illumination is turned off
    // because it has its own driver, illum.
    std::swap(im.image, image);
    im.IsIllum = false;
    a2d::rtm(call.shot(), bc, wf, fdmod, im, kLabel);
    std::swap(im.image, image);
}

}  // namespace

void rtm(ms_shot2d& shot, const fdmod2d& fdmod, r4 taper_len, Array2<r4>& image) {
    // Both stores are empty, so the engine makes its own forward pass for the source side.
    bc2d bc;
    wfstore2d wf;
    // With both switches the whole stored wavefields give the source side.
    const bool both = fdmod.fd2d.IsSaveBC && fdmod.fd2d.IsSaveWF;
    migrate(shot, bc, wf, fdmod, taper_len, image, both ? Pick{Store::wavefield, true} : Pick{});
}

void rtm_savebc(ms_shot2d& shot, bcset2d& bc, const fdmod2d& fdmod, r4 taper_len, Array2<r4>& image) {
    require_store(bc.top.allocated(), shot, "boundary");
    bc2d b;
    wfstore2d wf;
    std::swap(b.set1, bc);
    // The strips come from an earlier modeling_savebc or linear_modeling_savebc run, and the pick
    // names them as the source side.
    migrate(shot, b, wf, fdmod, taper_len, image, Pick{Store::strips, false});
    std::swap(b.set1, bc);
}

void rtm_savewf(ms_shot2d& shot, wfstore2d& wf, const fdmod2d& fdmod, r4 taper_len, Array2<r4>& image) {
    require_store(wf.wf.allocated(), shot, "wavefield");
    bc2d bc;
    migrate(shot, bc, wf, fdmod, taper_len, image, Pick{Store::wavefield, false});
}

// Builds the map by stepping the sources through the model and accumulating each level. With
// IsIllumReceiver a second run fires from the receivers, and the two maps are multiplied cell by
// cell.
void illum(const fdmod2d& fdmod, r4 taper_len, const ms_shot2d& shot, image2d& image) {
    if (image.image.allocated() && image.illum.allocated() && image.illum.size(1) == image.nz &&
        image.illum.size(2) == image.nx)
        image.illum.fill(0.0f);
    else
        module_array::allocate_and_initial_2d_1r(image.illum, image.nz, image.nx);

    ms_shot2d& ms = const_cast<ms_shot2d&>(shot);  // the traces are lent and given back
    Call call(ms, taper_len, Pick{});
    // Must precede the scheme test, the size checks and the placement, which read the engine
    // settings filled here.
    initial_variables_mod(fdmod, shot);
    // The map was zeroed or newly allocated above, so a gather that cannot be stepped returns it
    // without any accumulation.
    if (a2d::core::scheme_of() == a2d::core::Scheme::none) {
        a2d::core::release_existing();
        return;
    }
    const std::string gname = gather_of(shot);
    kstr::frame::require_npml("module_a2d_multisource: " + gname, a2d::npml, a2d::fd_order);
    if (image.nz > a2d::nz || image.nx > a2d::nx)
        kstr::fatal("module_a2d_multisource", gname, ": the illumination of ", image.nz, " by ", image.nx,
                    " cells is larger than the window of ", a2d::nz, " by ", a2d::nx);
    const long long have = fdmod.source.wavelet.allocated() ? fdmod.source.wavelet.size() : 0;
    // The receiver run reads w(it) directly up to step NT, without the end-of-wavelet test that
    // sample_of makes for the sources.
    if (have < a2d::nt)
        kstr::fatal("module_a2d_multisource", gname, ": the wavelet holds ", have, " samples, fewer than the NT=",
                    a2d::nt, " time steps");
    // The engine goes first and allocates igx, so the hook's setup that follows adds only the
    // source lists.
    a2d::setup_source_receiver(call.shot(), gname);
    hook.setup(gname, !a2d::isfs && a2d::isdipole);

    using a2d::pp;
    using a2d::pp0;
    using a2d::pp1;
    module_array::allocate_and_initial_2d_3r(a2d::p, a2d::p0, a2d::p1, a2d::nz_pml, a2d::nx_pml);
    // The views name the new, current and previous levels; rotating them after each step moves no
    // grid data.
    module_utility::wf2d_assign_1(a2d::p, pp, a2d::p0, pp0, a2d::p1, pp1);
    if (a2d::bc_type == 2) module_array::allocate_and_initial_2d_1r(a2d::u1, a2d::nz_pml, a2d::nx_pml);
    module_array::allocate_and_initial_2d_1r(illum_source, a2d::nz, a2d::nx);

    const View<const r4, 1> w = fdmod.source.wavelet;
    const r4 order = image.Illum_Order;
    for (i4 it = 1; it <= a2d::nt; ++it) {
        // The order matters: compute the new level, add the sources to it, accumulate it, then
        // rotate. Rotating earlier would accumulate a different level.
        a2d::core::step_whole(pp, pp0, pp1);
        add_source_mod(pp, a2d::beta_dt, w, it, a2d::isfs, a2d::isdipole);
        a2d::core::add_illum(illum_source, pp, order);
        module_utility::wf2d_refresh_1(pp0, pp1, pp);
    }
    if (image.IsIllumReceiver) {
        // The grids are cleared through their owners, so it does not matter which view the last
        // rotation left on which grid. The u1 grid also carries state between steps for bc_type 2.
        a2d::p.fill(0.0f);
        a2d::p0.fill(0.0f);
        a2d::p1.fill(0.0f);
        if (a2d::bc_type == 2) a2d::u1.fill(0.0f);
        module_array::allocate_and_initial_2d_1r(illum_receiver, a2d::nz, a2d::nx);
        for (i4 it = 1; it <= a2d::nt; ++it) {
            a2d::core::step_whole(pp, pp0, pp1);
            // All receivers fire together with the plain wavelet: no delay, polarity, taper or
            // mirror applies here.
            for (i4 g = 1; g <= ng; ++g) pp(a2d::igz(g), a2d::igx(g)) += w(it) * a2d::beta_dt(a2d::igz(g), a2d::igx(g));
            a2d::core::add_illum(illum_receiver, pp, order);
            module_utility::wf2d_refresh_1(pp0, pp1, pp);
        }
    }
    // The map may be smaller than the window, in which case it takes the first nz rows and nx
    // columns. A cell with 2 from the sources and 3 from the receivers becomes 6.
    for (i4 j = 1; j <= image.nx; ++j)
        for (i4 i = 1; i <= image.nz; ++i)
            image.illum(i, j) = image.IsIllumReceiver ? illum_source(i, j) * illum_receiver(i, j) : illum_source(i, j);

    illum_receiver.reset();
    illum_source.reset();
    finalize_variables();
    module_array::deallocate_and_free_2d_3r(a2d::p, a2d::p0, a2d::p1);
    // The views do not own their grids, so they are emptied once the grids are freed to keep them
    // from pointing at released memory.
    pp = pp0 = pp1 = View<r4, 2>();
}

}  // namespace module_a2d_multisource
