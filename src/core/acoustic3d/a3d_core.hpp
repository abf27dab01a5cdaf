// Internal to the 3D acoustic drivers: the vocabulary module_a3d and its twin
// (several sources per gather) share, and the hooks through which the twin
// runs module_a3d's time loops.  Not part of the library's interface.
//
// Assumptions: the hooks are set for the length of one driver call on the
// calling thread (one driver at a time per process) and cleared on return.
#pragma once

#include <string>

#include "kstr_base.hpp"

namespace module_a3d::core {

using kstr::i4;
using kstr::r4;
using kstr::View;

// Time scheme of the current gather: second order in time, fourth order in
// time (Lax-Wendroff, forward modelling only), or none that the chain can step.
enum class Scheme { none, second, lax_wendroff };

// How a gather fires its sources.  Null injection: the gather's one source at
// (isz, isy, isx) of module_a3d, undelayed.
struct SourceInjection {
    virtual ~SourceInjection() = default;
    // After the receiver cells are placed: the source cells of the gather; a
    // source outside the padded grid (or its dipole image, when
    // `dipole_used`) ends the run naming `gname` and the source.
    virtual void setup(const std::string& gname, bool dipole_used) = 0;
    // The sources of step `step`, weighted by (vel dt)**2, with their dipole
    // images two rows up when `dipole`.
    virtual void add(View<r4, 3> p, View<const r4, 3> vel, r4 dt, View<const r4, 1> w, i4 step, bool dipole) = 0;
    // Takes off what add injects at step+2.
    virtual void subtract(View<r4, 3> p, View<const r4, 3> vel, r4 dt, View<const r4, 1> w, i4 step,
                          bool dipole) = 0;
    // Releases the source lists.
    virtual void release() = 0;
    // Forward modelling's progress output at step `step`, after the source
    // and the free surface (p: the new level); replaces module_a3d's line.
    virtual void progress(View<const r4, 3> p, i4 step) = 0;
};

// Hooks of the current call; reset by the twin on return.
extern SourceInjection* injection;
extern bool memory_only;  // traces only in memory: IsWriteData off, second order in time only

}  // namespace module_a3d::core
