# Rank 0 cannot open a file that the other ranks wait for in a broadcast: the
# whole job must end (no rank left waiting) with a message naming the file.
if(TARGET mpi_test_module_io)
  add_test(NAME mpi_test_module_io_missing_file
           COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                   $<TARGET_FILE:mpi_test_module_io> --gtest_also_run_disabled_tests
                   --gtest_filter=RankZeroReaders.DISABLED_MissingFileEndsEveryRank
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mpi_test_module_io_missing_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "ERROR: cannot open file [^\n]*kstr_iompi_missing_model\\.bin"
                       FAIL_REGULAR_EXPRESSION "the run went on"
                       TIMEOUT 60)
endif()
