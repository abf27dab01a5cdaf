// Main of the MPI tests: MPI starts through the library, fatal errors throw
// kstr::fatal_error (so error paths that every rank takes together can be
// tested), rank 0 prints the usual report and the other ranks only their
// failures, prefixed by the rank.  Every rank exits non-zero when any failed.
// Temporary files go to one scratch directory of the job (scratch.hpp), made
// by rank 0 and removed by it when every rank is done.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kstr_base.hpp"
#include "module_kstr_mpi.hpp"
#include "scratch.hpp"

namespace {

class RankFailurePrinter : public ::testing::EmptyTestEventListener {
public:
    explicit RankFailurePrinter(int r) : rank_(r) {}
    void OnTestPartResult(const ::testing::TestPartResult& res) override {
        if (!res.failed()) return;
        std::printf("[rank %d] %s:%d: Failure\n%s\n", rank_, res.file_name() ? res.file_name() : "?",
                    res.line_number(), res.summary());
        std::fflush(stdout);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result()->Failed()) {
            std::printf("[rank %d] FAILED %s.%s\n", rank_, info.test_suite_name(), info.name());
            std::fflush(stdout);
        }
    }

private:
    int rank_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    module_kstr_mpi::init_mpi();
    kstr::set_fatal_handler(kstr::throwing_fatal_handler);
    {
        const bool root = module_kstr_mpi::rank == 0;
        std::string dir = root ? kstr_test::scratch::make() : std::string();
        int n = static_cast<int>(dir.size());
        MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
        dir.resize(static_cast<std::size_t>(n));
        MPI_Bcast(dir.data(), n, MPI_CHAR, 0, MPI_COMM_WORLD);
        kstr_test::scratch::adopt(dir, root);
    }

    if (module_kstr_mpi::rank != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new RankFailurePrinter(module_kstr_mpi::rank));
    }

    int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
    int any = 0;
    MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (module_kstr_mpi::rank == 0 && any && !failed) std::printf("FAILED on another rank\n");
    kstr_test::scratch::remove();  // every rank is past the reduction
    module_kstr_mpi::stop_mpi();
    return any;
}
