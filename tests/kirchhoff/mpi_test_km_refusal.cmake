# A corrupt traveltime table on rank 1 of a 3-process job: every process ends
# with status 1, the message names the file, node and value, and rank 0 writes
# no image.  Registered at configure time; run with cmake -P by the test.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE ${DIR}/kstr_kmref_image.bin)
  execute_process(COMMAND ${MPIEXEC} ${FLAGS} -n 3 ${EXE} --gtest_also_run_disabled_tests
                          --gtest_filter=KmRefusal.DISABLED_CorruptTableOnOneRankEndsEveryRank
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "job status ${rc}, expected 1\n${out}${err}")
  endif()
  if(NOT out MATCHES "traveltime table file [^\n]*kstr_kmref_1_g3\\.bin holds nan at node \\(5, 4\\)")
    message(FATAL_ERROR "no message naming the file and node\n${out}${err}")
  endif()
  if(out MATCHES "the run went on" OR EXISTS ${DIR}/kstr_kmref_image.bin)
    message(FATAL_ERROR "the run went on or an image was written\n${out}${err}")
  endif()
elseif(TARGET mpi_test_km_refusal)
  add_test(NAME mpi_test_km_refusal_corrupt_table
           COMMAND ${CMAKE_COMMAND} -DMPIEXEC=${MPIEXEC_EXECUTABLE} "-DFLAGS=${KSTR_MPIEXEC_FLAGS}"
                   -DEXE=$<TARGET_FILE:mpi_test_km_refusal> -DDIR=${CMAKE_CURRENT_BINARY_DIR}
                   -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(mpi_test_km_refusal_corrupt_table PROPERTIES TIMEOUT 60)
endif()
