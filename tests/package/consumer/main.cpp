// Built against the installed package: a Ricker wavelet, its FFT convolution
// with a unit spike (which must give it back) and an MPI sum over the processes.
#include <cmath>
#include <cstdio>

#include "module_fftw.hpp"
#include "module_kstr_mpi.hpp"
#include "module_source.hpp"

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
