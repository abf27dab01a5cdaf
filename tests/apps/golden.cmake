# Golden results: the example survey's stacked image and its first Born gather,
# hashed bit for bit with the project's build flags.  A refactor of the kernels
# or drivers must leave both unchanged; a change meant to alter them updates the
# hashes in the same commit, with the reason.  Run with -P it is the check itself.
set(KSTR_GOLDEN_SHA256_img.bin "149c9142745f9525a2787a78c792352fdf981062c6b543d722bb61dea01d710c")
set(KSTR_GOLDEN_SHA256_csg_1.bin "1a9aa3d9acfbe28c86ba1a5cd02c7eff794c28246838f3b04963256aeab4d4b7")
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(run ${MPIEXEC} ${MPIFLAGS} ${NPFLAG} 4)
  execute_process(COMMAND ${run} ${SURVEY} ${WORK} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 240)
  if(rc EQUAL 0)
    execute_process(COMMAND ${run} ${LUMBREK} par=par.txt WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 240)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the example run failed (${rc}):\n${out}")
  endif()
  set(bad "")
  foreach(f img.bin csg_1.bin)
    file(SHA256 ${WORK}/${f} h)
    message(STATUS "${f} ${h}")
    if(NOT h STREQUAL KSTR_GOLDEN_SHA256_${f})
      string(APPEND bad " ${f}")
    endif()
  endforeach()
  if(bad)
    message(FATAL_ERROR "changed bits in:${bad}")
  endif()
  return()
endif()

# Once with the instruction set the CPU gives, once per forced narrower set.
if(TARGET lumbrek AND TARGET make_example_survey)
  foreach(_isa IN ITEMS "" ${KSTR_ISA_FORCED})
    set(_name golden_example_survey)
    set(_labels golden)
    if(_isa)
      set(_name golden_example_survey_${_isa})
      set(_labels "isa;golden")
    endif()
    add_test(NAME ${_name}
             COMMAND ${CMAKE_COMMAND} "-DMPIEXEC=${MPIEXEC_EXECUTABLE}" "-DMPIFLAGS=${KSTR_MPIEXEC_FLAGS}"
                     "-DNPFLAG=${MPIEXEC_NUMPROC_FLAG}" "-DSURVEY=$<TARGET_FILE:make_example_survey>"
                     "-DLUMBREK=$<TARGET_FILE:lumbrek>" "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${_name}"
                     -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(${_name} PROPERTIES LABELS "${_labels}" TIMEOUT 300 PROCESSORS 4)
    if(_isa)
      set_tests_properties(${_name} PROPERTIES ENVIRONMENT KESTRUNE_ISA=${_isa})
    endif()
  endforeach()
endif()
