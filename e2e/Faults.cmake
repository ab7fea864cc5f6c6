# Fault tests: the calculator in a pseudo-terminal under signals, hangup, resize storms and bad
# input. Pauses are skipped by a preload library that warps the monotonic clock, so hundreds
# of refused keys (each with its beep and pause) take no real time.
add_library(faults_time_warp SHARED ${PROJECT_SOURCE_DIR}/bench/tty_shim.cpp)
target_include_directories(faults_time_warp PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(faults_time_warp PRIVATE ${CMAKE_DL_LIBS})

add_executable(faults_test
  ${CMAKE_CURRENT_LIST_DIR}/faults/FaultsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/OutputGrammar.cpp)
target_link_libraries(faults_test PRIVATE e2e_harness GTest::gtest_main)
target_compile_definitions(faults_test PRIVATE
  PERCENT_PROGRAM="$<TARGET_FILE:percent>"
  TIME_WARP_LIBRARY="$<TARGET_FILE:faults_time_warp>")
add_dependencies(faults_test percent faults_time_warp)
gtest_discover_tests(faults_test PROPERTIES TIMEOUT 120)
