# The terminal device: raw mode, signals, output, input, geometry.
target_sources(console_terminal PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/RawMode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Signals.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TerminalDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TerminalGeometry.cpp)

if(PERCENT_TESTS)
  target_sources(console_terminal_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/RawModeTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SignalsTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/TerminalGeometryTest.cpp)
endif()
