# A fatal error on one rank ends every process of a 4-process job with a
# non-zero status, and the message (with what was printed before it) is shown.
if(TARGET kestrune_mpi)
  add_executable(kstr_abort_probe ${PROJECT_SOURCE_DIR}/tests/support/abort_probe.cpp)
  target_link_libraries(kstr_abort_probe PRIVATE kestrune_mpi)
  foreach(r 0 2)
    add_test(NAME fatal_abort_rank${r}
             COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} 4
                     $<TARGET_FILE:kstr_abort_probe> ${r})
    set_tests_properties(fatal_abort_rank${r} PROPERTIES WILL_FAIL ON TIMEOUT 30)
    add_test(NAME fatal_abort_message_rank${r}
             COMMAND ${MPIEXEC_EXECUTABLE} ${KSTR_MPIEXEC_FLAGS} ${MPIEXEC_NUMPROC_FLAG} 4
                     $<TARGET_FILE:kstr_abort_probe> ${r})
    set_tests_properties(fatal_abort_message_rank${r} PROPERTIES
                         PASS_REGULAR_EXPRESSION "rank ${r} ready.*rank ${r} gives up" TIMEOUT 30)
  endforeach()
endif()
