# The bad-input table of the eikonal solvers: one test per row, each limited
# to 10 s, so a solver that loops on bad input fails by its timeout.
add_executable(refuse_eikonal_input ${CMAKE_CURRENT_SOURCE_DIR}/refuse_eikonal_input.cpp)
target_link_libraries(refuse_eikonal_input PRIVATE ${lib} kstr_test_main)
gtest_discover_tests(refuse_eikonal_input DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 10 LABELS unit
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
