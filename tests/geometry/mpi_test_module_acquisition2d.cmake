# Rank 0 cannot open the coordinate file that the other ranks wait for, or
# finds no gather in it: the whole job must end (no rank left waiting) with a
# message naming the file.
if(TARGET mpi_test_module_acquisition2d)
  add_test(NAME mpi_test_module_acquisition2d_missing_file
           COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                   $<TARGET_FILE:mpi_test_module_acquisition2d> --gtest_also_run_disabled_tests
                   --gtest_filter=CollectiveGeometry.DISABLED_MissingFileEndsEveryRank
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mpi_test_module_acquisition2d_missing_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "ERROR: cannot open file [^\n]*kstr_acqmpi_missing_coords\\.txt"
                       FAIL_REGULAR_EXPRESSION "the run went on"
                       TIMEOUT 60)
  add_test(NAME mpi_test_module_acquisition2d_empty_file
           COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                   $<TARGET_FILE:mpi_test_module_acquisition2d> --gtest_also_run_disabled_tests
                   --gtest_filter=CollectiveGeometry.DISABLED_EmptyFileEndsEveryRank
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mpi_test_module_acquisition2d_empty_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "ERROR: geometry file kstr_acqmpi_empty_coords\\.bin holds no gather"
                       FAIL_REGULAR_EXPRESSION "the run went on"
                       TIMEOUT 60)
endif()
