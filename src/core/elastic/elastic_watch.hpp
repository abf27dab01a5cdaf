// The energy budget of the elastic drivers' growth watch, and the texts of
// its stop.
//
// A passive model holds at most the energy it had at an earlier step plus
// what its source has given it since.  The source's share is bounded by the
// change of the field's energy at the cells each injection touches, taken by
// magnitude and summed from the first step, so a wavelet that never falls
// quiet is watched as closely as one that does.  At a look the bound is the
// smallest over the earlier looks (and the start, with no energy) of their
// energy plus the work since, floored at energy_floor of the largest energy
// seen (rounding keeps a field that has left the grid above that); energy
// energy_growth times above it is growth, however slow.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kstr_base.hpp"

namespace elastic_watch {

inline constexpr int energy_every = 100;
inline constexpr double energy_growth = 100.0, energy_floor = 1.0e-9;

struct EnergyBudget {
    double work = 0.0;  // bound of the energy the source has given so far
    double low = 0.0;   // smallest energy minus work over the looks (0 at the start)
    double peak = 0.0;  // largest energy of a look
    int at_low = 0;     // step of that smallest value (0: the start)

    // One injection changed the energy of the cells it touched from before to after.
    void inject(double before, double after) { work += std::fabs(after - before); }
    // Most energy a passive model can hold now.
    double bound() const { return std::max(work + low, energy_floor * peak); }
    // True when energy e at this look is growth; otherwise the look joins the budget.
    bool grown(double e) const { return e > energy_growth * bound(); }
    void take(double e, int step) {
        if (e - work < low) {
            low = e - work;
            at_low = step;
        }
        peak = std::max(peak, e);
    }
};

inline std::string sci(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", v);
    return b;
}

inline std::string fixed(double v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// v rounded down to three significant digits.
inline std::string floor3(double v) {
    if (!(v > 0.0)) return sci(v);
    const double p = std::pow(10.0, std::floor(std::log10(v)) - 2.0);
    return sci(std::floor(v / p) * p);
}

// Headline of an energy stop at step.
inline std::string energy_headline(double e, int step, const EnergyBudget& b) {
    return kstr::text("the energy of the wavefield grew to ", sci(e), " at step ", step, ", ", sci(e / b.bound()),
                      " times the most it can hold (its energy at ",
                      b.at_low == 0 ? std::string("the start") : kstr::text("step ", b.at_low),
                      " plus what its source can have given it since, ", sci(b.bound()),
                      "); a passive model cannot gain energy");
}

// The remedy of a stop: a time step above the grid's stable step (framed,
// with the absorbing frame; bulk, without it), or a smaller step than the
// stable one when DT is within it.
inline std::string remedy(double dt, double framed, double bulk, bool at_surface) {
    if (dt > framed)
        return kstr::text("the time step DT ", sci(dt), " is above the stable step of about ", sci(framed),
                          " of this grid (", sci(bulk), " without the absorbing frame, which lowers it by ",
                          fixed(100.0 * (1.0 - framed / bulk), 0), "%): use DT ", floor3(framed), " or less");
    return kstr::text(at_surface ? "the growth is at the free surface: " : "",
                      "check DT against DX and the velocities (the stable step of this grid is about ", sci(framed),
                      "; DT ", sci(dt), " is within it): try DT ", floor3(0.8 * std::min(dt, framed)),
                      " or FD_ORDER 22");
}

}  // namespace elastic_watch
