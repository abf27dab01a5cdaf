// Internal to the 3D acoustic drivers: the hook through which a twin driver
// (several sources per gather) runs the time loops of module_a3d.  Not part
// of the library's interface.
//
// Assumptions: the hook is set for the length of one driver call on the
// calling thread (one driver at a time per process) and cleared on return.
#pragma once

#include <string>

#include "kstr_base.hpp"

namespace module_a3d::core {

using kstr::i4;
using kstr::r4;
using kstr::View;

// How a gather fires its sources.  Null injection: the gather's one source
// at (isz, isy, isx) of module_a3d, undelayed.
struct SourceInjection {
    virtual ~SourceInjection() = default;
    // After the receiver cells are placed: the source cells of the gather; a
    // source outside the padded grid (or its dipole image, when
    // `dipole_used`) ends the run naming `who` and the source.
    virtual void setup(const std::string& who, bool dipole_used) = 0;
    // Modelling: dipole term when !isfs and isdipole.
    virtual void add_mod(View<r4, 3> p, View<const r4, 3> vel, r4 dt, View<const r4, 1> w, i4 step) = 0;
    // Migration: dipole term when isdipole.
    virtual void add_mig(View<r4, 3> p, View<const r4, 3> vel, r4 dt, View<const r4, 1> w, i4 step) = 0;
    // Takes off what the forward injection added at step+2.
    virtual void subtract(View<r4, 3> p, View<const r4, 3> vel, r4 dt, View<const r4, 1> w, i4 step,
                          bool dipole) = 0;
    // Forward modelling's progress output at step `step`, after the source
    // and the free surface (p: the new level); replaces module_a3d's line.
    virtual void progress(View<const r4, 3> p, i4 step) = 0;
};

// Hooks of the current call; reset by the twin on return.
extern SourceInjection* injection;
extern bool memory_only;  // traces only in memory: IsWriteData off, second order in time only

}  // namespace module_a3d::core
