/*
 * Turns window sizes, a frame width and an order code into the derived numbers of a padded grid,
 * and turns positions into cells of it. Both builders pass each axis through the 32-bit check
 * before multiplying the padded extents in 64 bits. They never apply the frame-width rule, so a
 * caller runs that check separately.
 */
#include "kstr_frame.hpp"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <limits>

#include "kstr_stencil.hpp"

namespace kstr::frame {

// A half-width of 4 needs 5 frame cells; a half-width of 0 still needs 2.
i4 least_npml(i4 fd_order) { return std::max(2, stencil::half_width(fd_order) + 1); }

void require_npml(std::string_view who, i4 npml, i4 fd_order) {
    const i4 need = least_npml(fd_order);
    if (npml >= need) return;
    const i4 m = stencil::half_width(fd_order);
    // Without a half-width only the floor of 2 can have failed, so the message leaves the stencil
    // out.
    if (m == 0) fatal(who, "NPML = ", npml, " gives no damping profile: the absorbing frame needs NPML >= ", need);
    fatal(who, "NPML = ", npml, " is not wider than the half-width ", m, " of the FD_ORDER = ", fd_order,
          " stencil, which then reaches no damped cell: the absorbing frame needs NPML >= ", need);
}

i4 cell_of(r4 pos, r4 d, i4 npml) {
    const r4 r = pos / d;
    // Written as a negated range test so that NaN, as from 0/0, is caught too; the bound keeps the
    // cast below within 32 bits.
    if (!(r > -1.0e9f && r < 1.0e9f)) return std::numeric_limits<i4>::min();
    return npml + static_cast<i4>(r) + 1;
}

i4 padded(i4 n, i4 npml, std::string_view what) {
    // Widened before adding, so the sum cannot wrap ahead of the test: 100 cells with npml 20 give
    // 140.
    const i8 v = static_cast<i8>(n) + 2 * static_cast<i8>(npml);
    if (v > INT_MAX) fatal(what, n, " cells framed by ", npml, " on each side give ", v, ", beyond a 32-bit extent");
    return static_cast<i4>(v);
}

namespace {

// Three 32-bit extents can overflow 64 bits, which checked_count makes fatal.
i8 count_of(std::initializer_list<i8> ext) {
    return checked_count(ext.begin(), static_cast<int>(ext.size()), "the padded grid");
}

}  // namespace

Frame2 make_frame2(i4 nz, i4 nx, i4 npml, i4 fd_order, bool free_surface) {
    Frame2 f;
    f.nz = nz;
    f.nx = nx;
    f.npml = npml;
    f.fd_order = fd_order;
    f.free_surface = free_surface;
    f.M = stencil::half_width(fd_order);
    f.bc_len = f.M + 1;
    f.fs_thick = f.M;
    f.c1t2 = stencil::c1t2(fd_order);
    f.nz_pml = padded(nz, npml, "nz_pml");
    f.nx_pml = padded(nx, npml, "nx_pml");
    f.nzp = static_cast<i8>(nz) + npml;
    f.nxp = static_cast<i8>(nx) + npml;
    f.cells = count_of({f.nz_pml, f.nx_pml});
    // With nz 100 and npml 20 the interior rows are 21 to 120 of 140.
    f.interior = {npml + i8{1}, f.nzp, npml + i8{1}, f.nxp};
    f.grid = {1, f.nz_pml, 1, f.nx_pml};
    return f;
}

Frame3 make_frame3(i4 nz, i4 ny, i4 nx, i4 npml, i4 fd_order, bool free_surface) {
    Frame3 f;
    f.nz = nz;
    f.ny = ny;
    f.nx = nx;
    f.npml = npml;
    f.fd_order = fd_order;
    f.free_surface = free_surface;
    f.M = stencil::half_width(fd_order);
    // Taken from the code, not from M: 28 gives 4 planes and strips 5 wide, 48 gives 14 and 15.
    f.fs_thick = (fd_order - 20) / 2;
    f.bc_len = f.fs_thick + 1;
    f.c1t3 = stencil::c1t3(fd_order);
    f.nz_pml = padded(nz, npml, "nz_pml");
    f.ny_pml = padded(ny, npml, "ny_pml");
    f.nx_pml = padded(nx, npml, "nx_pml");
    f.nzp = static_cast<i8>(nz) + npml;
    f.nyp = static_cast<i8>(ny) + npml;
    f.nxp = static_cast<i8>(nx) + npml;
    f.cells = count_of({f.nz_pml, f.ny_pml, f.nx_pml});
    f.interior = {npml + i8{1}, f.nzp, npml + i8{1}, f.nyp, npml + i8{1}, f.nxp};
    f.grid = {1, f.nz_pml, 1, f.ny_pml, 1, f.nx_pml};
    return f;
}

}  // namespace kstr::frame
