# End-to-end runs of lumbrek under mpiexec on the small example survey (the
# test program launches the jobs itself).
if(TARGET lumbrek AND TARGET make_example_survey)
  add_executable(test_lumbrek_e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e_lumbrek.cpp)
  target_link_libraries(test_lumbrek_e2e PRIVATE kstr_test_main)
  target_compile_definitions(test_lumbrek_e2e PRIVATE
                             KSTR_LUMBREK_EXE="$<TARGET_FILE:lumbrek>"
                             KSTR_SURVEY_EXE="$<TARGET_FILE:make_example_survey>"
                             KSTR_MPIEXEC="${MPIEXEC_EXECUTABLE}")
  add_dependencies(test_lumbrek_e2e lumbrek make_example_survey)
  gtest_discover_tests(test_lumbrek_e2e DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180 LABELS e2e
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
