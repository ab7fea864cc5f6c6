# Key decoder, renderer, glyph and colour tables: pure code.
target_sources(console_terminal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalStyle.cpp)

if(PERCENT_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
  target_sources(console_terminal_test PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Cp437Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyDecoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenRendererTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TerminalStyleTest.cpp)
  target_link_libraries(console_terminal_test PRIVATE PkgConfig::VTERM)
endif()
