// A fatal error on one rank while the others wait in a collective call must end
// the whole job with a non-zero status.  Argument: the failing rank (default 0).
#include <cstdio>
#include <cstdlib>

#include "kstr_base.hpp"
#include "module_kstr_mpi.hpp"

int main(int argc, char** argv) {
    const int failing = argc > 1 ? std::atoi(argv[1]) : 0;
    module_kstr_mpi::init_mpi();
    if (module_kstr_mpi::rank == failing) {
        std::printf("rank %d ready\n", failing);  // buffered: lost unless flushed before the abort
        kstr::fatal("rank " + std::to_string(failing) + " gives up");
    }
    kstr::i4 n = 0;
    module_kstr_mpi::mpi_bcast_i4_1i(n);  // the others wait here for rank 0
    module_kstr_mpi::stop_mpi();
    return 0;
}
