# Parameter files the readers refuse (IsSaveBC and IsSaveWF both true, with
# IsSaveBC true when absent in the 2D set; values that cannot be read): the
# whole job must end with a non-zero status, the message printed once and no
# rank going on.  Included from tests/CMakeLists.txt it registers the checks;
# run with -P it is the check itself.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${MPIEXEC} ${MPIFLAGS} ${NPFLAG} ${NP} ${EXE} --gtest_also_run_disabled_tests
                          --gtest_filter=${FILTER}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  set(all "${out}${err}")
  string(REGEX MATCHALL "${MESSAGE}" hits "${all}")
  list(LENGTH hits nhits)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the job ended with status 0\n${all}")
  endif()
  if(NOT nhits EQUAL 1)
    message(FATAL_ERROR "the message '${MESSAGE}' was printed ${nhits} times\n${all}")
  endif()
  if(all MATCHES "the run went on")
    message(FATAL_ERROR "a rank went on after the refusal\n${all}")
  endif()
  message(STATUS "refused: status ${rc}, message printed once")
  return()
endif()

if(TARGET mpi_test_module_read_para)
  set(_both "IsSaveBC and IsSaveWF cannot be true at the same time")
  # <test case>|<message>
  set(_cases
      "SaveWfAloneEndsTheRun2d|${_both}"
      "BothTrueEndsTheRun3d|${_both}"
      "BothTrueEndsTheRunLsrtm2d|${_both}"
      "RefusalBeforeTheIntegers2d|${_both}"
      "FirstKeyReadIsNamed|cannot convert value 'x' of key NIT0"
      "NanRealEndsTheRun|cannot convert value 'nan' of key DTW"
      "OverflowingRealEndsTheRun|cannot convert value '-1e39' of key APER_Z")
  foreach(c IN LISTS _cases)
    string(REPLACE "|" ";" _pair "${c}")
    list(GET _pair 0 case)
    list(GET _pair 1 msg)
    add_test(NAME mpi_test_module_read_para_refusal_${case}
             COMMAND ${CMAKE_COMMAND} "-DMPIEXEC=${MPIEXEC_EXECUTABLE}" "-DMPIFLAGS=${KSTR_MPIEXEC_FLAGS}"
                     "-DNPFLAG=${MPIEXEC_NUMPROC_FLAG}" "-DNP=${KSTR_MPI_NP}"
                     "-DEXE=$<TARGET_FILE:mpi_test_module_read_para>" "-DFILTER=ReadParaRefusal.DISABLED_${case}"
                     "-DMESSAGE=${msg}" -P ${CMAKE_CURRENT_LIST_FILE}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(mpi_test_module_read_para_refusal_${case} PROPERTIES TIMEOUT 90)
  endforeach()
endif()
