// Internal to the 2D acoustic drivers: the vocabulary module_a2d and its twin
// (several sources per gather) share, and the hooks through which the twin
// runs module_a2d's time loops.  Not part of the library's interface.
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

// Time scheme of the current gather: second order in time, or none that the
// chain can step.
enum class Scheme { none, second };

// Kinds of source-wavefield store: boundary strips of every step with the last
// two levels, or the interior plus a one-cell ring of every step.
enum class Store { none, strips, wavefield };

// How a gather fires its sources.  Null injection: the gather's one source at
// (isz, isx) of module_a2d, undelayed.
struct SourceInjection {
    virtual ~SourceInjection() = default;
    // After the receiver cells are placed: the source cells of the gather; a
    // source outside the padded grid (or its dipole image, when
    // `dipole_used`) ends the run naming `gname` and the source.
    virtual void setup(const std::string& gname, bool dipole_used) = 0;
    // The sources of step `step`, weighted by beta, with their dipole images
    // two rows up when `dipole`.
    virtual void add(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 step, bool dipole) = 0;
    // Takes off what add injects at step+2.
    virtual void subtract(View<r4, 2> p, View<const r4, 2> beta, View<const r4, 1> w, i4 step, bool dipole) = 0;
    // Releases the source lists.
    virtual void release() = 0;
};

// The store a migration reads and whose it is.  Store::none: chosen by
// IsSaveBC and IsSaveWF and by what the caller allocated.
struct Pick {
    Store store = Store::none;
    bool own = false;  // kept by the migration's own forward pass
};

// Hooks of the current call; reset by the twin on return.
extern SourceInjection* injection;
extern bool memory_only;  // traces only in memory: IsWriteData and IsReadData off
extern Pick pick;

// One forward step over the whole padded grid (module_a2d's kernels).
void step_whole(View<r4, 2> pn, View<r4, 2> pprev, View<r4, 2> pcur);
// illum += |s|**order over the interior, with the bits of powf.
void add_illum(View<r4, 2> illum, View<const r4, 2> s, r4 order);
// The scheme of the current gather ("Under construction!" printed when the
// set-up could not build the coefficients of every kernel).
Scheme scheme_of();
// Releases every per-call grid of module_a2d that exists.
void release_existing();

}  // namespace module_a2d::core
