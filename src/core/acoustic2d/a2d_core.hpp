// Internal to the 2D acoustic drivers: the hooks through which a twin driver
// (several sources per gather) runs the time loops of module_a2d, and the
// per-step helpers those twins share.  Not part of the library's interface.
//
// Assumptions: the hooks are set for the length of one driver call on the
// calling thread (one driver at a time per process) and cleared on return.
#pragma once

#include <string>

#include "kstr_base.hpp"

namespace module_a2d::core {

using kstr::i4;
using kstr::r4;
using kstr::View;

// How a gather fires its sources.  Null injection: the gather's one source at
// (isz, isx) of module_a2d, undelayed.
struct SourceInjection {
    virtual ~SourceInjection() = default;
    // After the receiver cells are set: the source cells of the gather; a
    // source outside the padded grid (or its mirror, when `dipole_used`)
    // ends the run naming `gname` and the source.
    virtual void setup(const std::string& gname, bool dipole_used) = 0;
    // Modelling: mirror term when !isfs and isdipole.
    virtual void add_mod(View<r4, 2> f, View<const r4, 1> w, i4 step) = 0;
    // Migration: mirror term when isdipole.
    virtual void add_mig(View<r4, 2> f, View<const r4, 1> w, i4 step) = 0;
    // Takes off what add_mig injects at step+2.
    virtual void subtract(View<r4, 2> f, View<const r4, 1> w, i4 step) = 0;
    // Releases the source lists.
    virtual void release() = 0;
};

// Where the migration takes its source wavefield from: by IsSaveBC and
// IsSaveWF, the caller's strips, the caller's wavefield store, or whole
// wavefields kept by its own forward pass.
enum class Pick { by_switches, strips, wavefield, own_wavefield };

// Hooks of the current call; reset by the twin on return.
extern SourceInjection* injection;
extern bool memory_only;  // traces only in memory: IsWriteData and IsReadData off
extern Pick pick;

// One forward step over the whole padded grid (module_a2d's kernels).
void step_whole(View<r4, 2> pn, View<r4, 2> pprev, View<r4, 2> pcur);
// illum += |s|**order over the interior, with the bits of powf.
void add_illum(View<r4, 2> illum, View<const r4, 2> s, r4 order);
// False (after "Under construction!" when needed) when the set-up could not
// build the coefficients of every kernel.
bool coefficients_built();
// Releases every per-call grid of module_a2d that exists.
void release_existing();

}  // namespace module_a2d::core
