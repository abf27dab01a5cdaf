// Built against the installed package: a Ricker wavelet, its FFT convolution
// with a unit spike (which must give it back) and an MPI sum over the processes.
// One header of each library folder, in the form a user writes.
#include <cmath>
#include <cstdio>

#include <kestrune/kstr_base.hpp>             // base
#include <kestrune/module_array.hpp>          // toolkit
#include <kestrune/module_kstr_mpi.hpp>       // mpi
#include <kestrune/module_datatype.hpp>       // config
#include <kestrune/module_kstr_io.hpp>        // io
#include <kestrune/module_utility.hpp>        // utility
#include <kestrune/module_acquisition2d.hpp>  // geometry
#include <kestrune/module_fftw.hpp>           // gather
#include <kestrune/module_source.hpp>
#include <kestrune/module_fd2d.hpp>           // fd2d
#include <kestrune/module_a2d.hpp>            // acoustic2d
#include <kestrune/module_fd3d.hpp>           // fd3d
#include <kestrune/module_a3d.hpp>            // acoustic3d
#include <kestrune/module_e3d.hpp>            // elastic
#include <kestrune/module_eikfd2d_fir.hpp>    // eikonal
#include <kestrune/module_km2d.hpp>           // kirchhoff
#include <kestrune/module_inversion.hpp>      // inversion

// The headers sit in their own folder: the bare names are not on the path.
// Built with no standard of its own: the package gives C++20.
static_assert(__cplusplus >= 202002L, "the package does not give its consumers C++20");

#if __has_include(<module_a2d.hpp>) || __has_include("kstr_base.hpp")
#error "the installed headers are found without their kestrune/ folder"
#endif

int main() {
    module_kstr_mpi::init_mpi();
    const kstr::i4 n = 64;
    kstr::Array<kstr::r4, 1> w, spike, y;
    w.allocate(n), spike.allocate(n), y.allocate(n);
    module_source::ricker_samples(w, n, 25.0f, 0.002f);
    spike(1) = 1.0f;
    module_fftw::conv_gf(w, spike, y, n, 2 * n);
    kstr::r4 err = 0.0f, procs = 0.0f;
    for (kstr::i4 i = 1; i <= n; ++i) err = std::fmax(err, std::fabs(y(i) - w(i)));
    module_kstr_mpi::mpi_allsum_r4(1.0f, procs);
    if (module_kstr_mpi::rank == 0) std::printf("processes %g, convolution error %.1e\n", procs, err);
    const bool ok = err < 1.0e-6f && procs == static_cast<kstr::r4>(module_kstr_mpi::nsize);
    module_kstr_mpi::stop_mpi();
    return ok ? 0 : 1;
}
