# End-to-end runs of lumbrek under mpiexec on the small example survey (the
# test program launches the jobs itself).
if(TARGET lumbrek AND TARGET make_example_survey)
  # Preloaded to make one chosen file operation fail.
  add_library(kstr_fault_shim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fault_shim.cpp)
  target_link_libraries(kstr_fault_shim PRIVATE ${CMAKE_DL_LIBS})
  # The preload list: in a sanitized build AddressSanitizer's runtime must come first.
  set(_kstr_preload "$<TARGET_FILE:kstr_fault_shim>")
  if(KESTRUNE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE _kstr_asan
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_kstr_preload "${_kstr_asan}:${_kstr_preload}")
  endif()
  add_executable(test_lumbrek_e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e_lumbrek.cpp)
  target_link_libraries(test_lumbrek_e2e PRIVATE kestrune_config kstr_test_main)
  target_compile_definitions(test_lumbrek_e2e PRIVATE
                             KSTR_LUMBREK_EXE="$<TARGET_FILE:lumbrek>"
                             KSTR_SURVEY_EXE="$<TARGET_FILE:make_example_survey>"
                             KSTR_MPIEXEC="${MPIEXEC_EXECUTABLE}"
                             KSTR_FAULT_PRELOAD="${_kstr_preload}"
                             KSTR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             KSTR_SANITIZED_BUILD=$<BOOL:${KESTRUNE_SANITIZE}>)
  add_dependencies(test_lumbrek_e2e lumbrek make_example_survey kstr_fault_shim)
  math(EXPR _e2e_discovery "60 * ${KSTR_TIMEOUT_SCALE}")
  math(EXPR _e2e_limit "180 * ${KSTR_TIMEOUT_SCALE}")
  gtest_discover_tests(test_lumbrek_e2e DISCOVERY_TIMEOUT ${_e2e_discovery}
                       PROPERTIES TIMEOUT ${_e2e_limit} LABELS e2e
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
