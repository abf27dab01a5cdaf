# The demo picture: a small example survey migrated with lumbrek and drawn by
# examples/plot_survey.py, then the same with a velocity file one sample short,
# which must be refused with a message naming the key and the file.  Registered
# when Debian's python3 has matplotlib.  Run with -P it is the check itself.
if(CMAKE_SCRIPT_MODE_FILE)
  function(run what)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE out TIMEOUT 240)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
    endif()
  endfunction()
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(run ${MPIEXEC} ${MPIFLAGS} ${NPFLAG} 2)
  run("the survey" ${run} ${SURVEY} ${WORK} --small)
  run("lumbrek" ${run} ${LUMBREK} par=par.txt)
  run("the picture" ${PYTHON} ${PLOT} ${WORK} ${WORK}/survey.png)
  file(READ ${WORK}/survey.png head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "survey.png is not a PNG file")
  endif()

  execute_process(COMMAND ${PYTHON} -c "import sys; d = open(sys.argv[1], 'rb').read(); open(sys.argv[1], 'wb').write(d[:-4])"
                          ${WORK}/vel.bin RESULT_VARIABLE rc)
  file(SIZE ${WORK}/vel.bin cut)
  file(SIZE ${WORK}/img.bin full)
  math(EXPR full "${full} - 4")
  if(NOT rc EQUAL 0 OR NOT cut EQUAL full)
    message(FATAL_ERROR "could not cut vel.bin (${rc}, ${cut} bytes)")
  endif()
  execute_process(COMMAND ${PYTHON} ${PLOT} ${WORK} ${WORK}/short.png RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(rc EQUAL 0 OR NOT out MATCHES "VEL_FILE" OR NOT out MATCHES "vel.bin" OR EXISTS ${WORK}/short.png)
    message(FATAL_ERROR "a short velocity file was not refused by name (${rc}):\n${out}")
  endif()
  return()
endif()

if(TARGET lumbrek AND TARGET make_example_survey)
  set(_python /usr/bin/python3)
  if(NOT EXISTS ${_python})
    find_program(_python python3)
  endif()
  execute_process(COMMAND ${_python} -c "import matplotlib, numpy" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0)
    add_test(NAME package_plot_survey
             COMMAND ${CMAKE_COMMAND} "-DMPIEXEC=${MPIEXEC_EXECUTABLE}" "-DMPIFLAGS=${KSTR_MPIEXEC_FLAGS}"
                     "-DNPFLAG=${MPIEXEC_NUMPROC_FLAG}" "-DSURVEY=$<TARGET_FILE:make_example_survey>"
                     "-DLUMBREK=$<TARGET_FILE:lumbrek>" "-DPYTHON=${_python}"
                     "-DPLOT=${PROJECT_SOURCE_DIR}/examples/plot_survey.py"
                     "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/plot_survey" -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(package_plot_survey PROPERTIES LABELS package TIMEOUT 300 PROCESSORS 2)
  else()
    message(STATUS "No matplotlib for ${_python}: the picture check is not registered (scripts/install-deps)")
  endif()
endif()
