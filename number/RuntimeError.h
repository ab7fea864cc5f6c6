#pragma once

#include <cstdint>

// Fatal arithmetic errors. number/ raises them; the program decides how they are shown.
enum class RuntimeError : std::uint8_t {
  kDivisionByZero = 200,
  kOverflow = 205,
};

// Shows "Runtime error NNN at SSSS:OOOO." and ends the process with the error number.
using RuntimeErrorHandler = void (*)(RuntimeError error, std::uint16_t segment, std::uint16_t offset);

void SetRuntimeErrorHandler(RuntimeErrorHandler handler);
