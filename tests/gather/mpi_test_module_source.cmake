# Rank 0 cannot read the source-wavelet file while the other ranks wait in the
# broadcast: the whole job must end (no rank left waiting), naming the file.
if(TARGET mpi_test_module_source)
  add_test(NAME mpi_test_module_source_missing_file
           COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                   $<TARGET_FILE:mpi_test_module_source> --gtest_also_run_disabled_tests
                   --gtest_filter=ReadSourcefile.DISABLED_MissingFileEndsEveryRank
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mpi_test_module_source_missing_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "cannot open source wavelet file [^\n]*kstr_srcmpi_missing\\.bin"
                       FAIL_REGULAR_EXPRESSION "the run went on"
                       TIMEOUT 60)
  add_test(NAME mpi_test_module_source_short_file
           COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                   $<TARGET_FILE:mpi_test_module_source> --gtest_also_run_disabled_tests
                   --gtest_filter=ReadSourcefile.DISABLED_ShortFileEndsEveryRank
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(mpi_test_module_source_short_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "source wavelet file [^\n]*short\\.bin holds fewer than 5 samples"
                       FAIL_REGULAR_EXPRESSION "the run went on"
                       TIMEOUT 60)
  foreach(_case DeviceEndsEveryRank:/dev/zero DirectoryEndsEveryRank:\\.)
    string(REPLACE ":" ";" _parts ${_case})
    list(GET _parts 0 _test)
    list(GET _parts 1 _file)
    add_test(NAME mpi_test_module_source_${_test}
             COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                     $<TARGET_FILE:mpi_test_module_source> --gtest_also_run_disabled_tests
                     --gtest_filter=ReadSourcefile.DISABLED_${_test}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(mpi_test_module_source_${_test} PROPERTIES
                         PASS_REGULAR_EXPRESSION "ERROR: file ${_file} is not a regular file"
                         FAIL_REGULAR_EXPRESSION "the run went on"
                         TIMEOUT 60)
  endforeach()
endif()
