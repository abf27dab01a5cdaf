# Rank 0 reads a file that is cut short of its counts, or that holds a value
# that is not a number or a plane-wave angle that is not finite, while the
# other ranks wait: the whole job must end (no rank left waiting) with a
# message naming the file.
if(TARGET mpi_test_module_acquisition_families)
  foreach(_case TruncatedFileEndsEveryRank:kstr_truncated_ms\\.bin ValueThatIsNotANumberEndsEveryRank:kstr_bad_value_pw2\\.txt
                NonFiniteAngleEndsEveryRank:kstr_nan_angle_pw1\\.txt)
    string(REPLACE ":" ";" _parts ${_case})
    list(GET _parts 0 _test)
    list(GET _parts 1 _file)
    add_test(NAME mpi_test_module_acquisition_families_${_test}
             COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} ${KSTR_MPI_NP}
                     $<TARGET_FILE:mpi_test_module_acquisition_families> --gtest_also_run_disabled_tests
                     --gtest_filter=CollectiveFamilies.DISABLED_${_test}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(mpi_test_module_acquisition_families_${_test} PROPERTIES
                         PASS_REGULAR_EXPRESSION "ERROR: [^\n]*${_file}"
                         FAIL_REGULAR_EXPRESSION "the run went on"
                         TIMEOUT 60)
  endforeach()
endif()
