# The pseudo-terminal and emulator harness, for every end-to-end test and the terminal
# benchmark; included from each that needs it, made once.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

add_library(e2e_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/PtyTerminal.cpp)
target_include_directories(e2e_harness PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(e2e_harness PUBLIC PkgConfig::VTERM util)
