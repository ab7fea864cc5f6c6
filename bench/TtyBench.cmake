# The terminal benchmark: the calculator in a pseudo-terminal, measured against a floor
# program in the same run. Run it as build/bench/tty_bench (it finds the programs it measures
# by their build paths).
include(${PROJECT_SOURCE_DIR}/e2e/Harness.cmake)

# The floor: a raw-mode echo, linked as the calculator is, and once more with the C++ runtime
# linked in statically, beside a calculator linked the same way.
# The floor uses nothing of the C++ runtime, so it is told to load it all the same.
add_executable(echo_floor echo_floor.cpp)
target_link_options(echo_floor PRIVATE -Wl,--no-as-needed)
add_executable(echo_floor_static echo_floor.cpp)
target_link_options(echo_floor_static PRIVATE -static-libstdc++ -static-libgcc)

add_executable(percent_static ${PROJECT_SOURCE_DIR}/main.cpp)
target_link_libraries(percent_static PRIVATE calculator console_terminal)
target_link_options(percent_static PRIVATE -static-libstdc++ -static-libgcc)

# Preload library: warped sleeps and a count of heap allocations.
add_library(tty_shim SHARED tty_shim.cpp)
target_include_directories(tty_shim PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(tty_shim PRIVATE PERCENT_SHIM_COUNT_ALLOCATIONS)
target_link_libraries(tty_shim PRIVATE ${CMAKE_DL_LIBS})

add_executable(tty_bench tty_bench.cpp)
target_link_libraries(tty_bench PRIVATE e2e_harness)
target_compile_definitions(tty_bench PRIVATE
  PERCENT_PATH="$<TARGET_FILE:percent>"
  PERCENT_STATIC_PATH="$<TARGET_FILE:percent_static>"
  FLOOR_PATH="$<TARGET_FILE:echo_floor>"
  FLOOR_STATIC_PATH="$<TARGET_FILE:echo_floor_static>"
  SHIM_PATH="$<TARGET_FILE:tty_shim>")
add_dependencies(tty_bench percent percent_static echo_floor echo_floor_static tty_shim)
