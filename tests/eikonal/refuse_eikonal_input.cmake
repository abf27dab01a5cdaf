# The bad-input table of the eikonal solvers: one test per row, each limited
# to 10 s (times the sanitized build's factor), so a solver that loops on bad input fails by its timeout.
add_executable(refuse_eikonal_input ${CMAKE_CURRENT_SOURCE_DIR}/refuse_eikonal_input.cpp)
target_link_libraries(refuse_eikonal_input PRIVATE ${lib} kstr_test_main)
math(EXPR _refuse_discovery "60 * ${KSTR_TIMEOUT_SCALE}")
math(EXPR _refuse_limit "10 * ${KSTR_TIMEOUT_SCALE}")
gtest_discover_tests(refuse_eikonal_input DISCOVERY_TIMEOUT ${_refuse_discovery} PROPERTIES TIMEOUT ${_refuse_limit} LABELS unit
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
