// What the host code of module_fd2d and its kernel copies share: the grid as
// the kernels use it, the neighbour sums, the blocking of the damped step and
// the grids of the fused backward step, and the kernels each copy provides.
// Included first in each unit, outside the target regions (fd2d_copy.hpp).
#pragma once

#include <array>

#include "kstr_base.hpp"
#include "kstr_frame.hpp"
#include "kstr_stencil.hpp"
#include "module_fd2d.hpp"

namespace module_fd2d::step {

using kstr::i8;
using kstr::frame::Box2;
using kstr::stencil::ring;
using kstr::stencil::star2d;
using kstr::stencil::weighted;
using kstr::stencil::weighted_from;
using kstr::stencil::with_half_width;

// Grid as the kernels use it: col(ix) points at row 1 of column ix, columns
// ld apart.  Ranges are 1-based and inclusive as the steps define them; the
// hot loops run the 0-based row offset i = iz - 1 down a column.
template <class T>
struct Cols {
    T* p;
    i8 ld;
    T* col(i8 ix) const { return p + (ix - 1) * ld; }
    operator Cols<const T>() const { return {p, ld}; }
};

template <class T>
Cols<T> cols(const kstr::View<T, 2>& g) {
    return {g.p, g.s[1]};
}

using Star = std::array<i8, 4>;

// Sum over k = 1 .. M of c_k times the four neighbours at distance k of row
// offset i of column u, in the order of off (above, below, left, right); for
// M = 1 the weight is 1 and the sum is the plain sum of the four.
template <int M>
inline r4 star(const r4* __restrict u, i8 i, const Star& off) {
    return weighted<M>(lap_coef[M], [&](i8 k) { return ring(u, i, k, off); });
}

// c1t2 u + the weighted neighbour sums, added in increasing distance.
template <int M>
inline r4 centred_star(const r4* __restrict u, i8 i, const Star& off, r4 c1t2) {
    return weighted_from<M>(c1t2 * u[i], lap_coef[M], [&](i8 k) { return ring(u, i, k, off); });
}

// Grids of at least this many cells are written with non-temporal stores: the
// six grids of a step are then far larger than the caches, and the next step
// reads the new level back from memory either way.
constexpr i8 kStreamCells = i8{1} << 21;

// Rows per block of the damped step.  Blocks short enough to keep the 2M+1
// columns of p1 in the first-level cache (256 .. 1024 rows) ran no faster
// than whole columns on the benchmark machine, so a block is a whole column
// of any grid up to 4096 rows.
constexpr i8 kRowBlock = 4096;

// Rows of the columns that the vector step takes in pairs: pairs ran faster
// than single columns on the padded Marmousi-size grid (314 rows) and slower
// on 580-row columns.
constexpr i8 kPairRows = 400;

// Damped steps taken on this thread (their parity sets the sweep direction),
// one count for every copy.
inline thread_local unsigned sweeps = 0;

// The grids of the fused backward step (a2d_abc_kernal_working_undamped_image).
struct FusedStep {
    Cols<r4> p;
    Cols<const r4> p0, p1, alpha, rec;
    Cols<r4> img;
    r4 c1t2;
    i8 npml, nzp, nxp;
};

}  // namespace module_fd2d::step

namespace module_fd2d {
using namespace step;
}

// The kernels of one copy (fd2d_kernels.hpp, fd2d_fused_kernels.hpp), defined
// in the unit of that copy for M = 1 .. 4.
#define KSTR_FD2D_BLOCK_ARGS                                                                                     \
    Cols<r4> p, Cols<const r4> p0, Cols<const r4> p1, Cols<const r4> temp1, Cols<const r4> temp2,               \
        Cols<const r4> alpha, i8 r0, i8 r1, i8 c0, i8 c1, const Box2 &calm, r4 c1t2
#define KSTR_FD2D_DECLARE(ns)                                   \
    namespace module_fd2d::ns {                                 \
    template <int M, bool K>                                    \
    void abc_block(KSTR_FD2D_BLOCK_ARGS);                       \
    template <int M>                                            \
    bool undamped_image(const FusedStep& f, int sel);           \
    }
KSTR_FD2D_DECLARE(baseline)
KSTR_FD2D_DECLARE(avx2)
KSTR_FD2D_DECLARE(avx512)
#undef KSTR_FD2D_DECLARE
