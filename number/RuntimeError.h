#pragma once

#include <cstdint>
#include <string_view>

// Fatal arithmetic errors. number/ raises them; the program decides how they are shown.
enum class RuntimeError : std::uint8_t {
  kDivisionByZero = 200,
  kOverflow = 205,
};

// Shows "Runtime error NNN at SSSS:OOOO." and ends the process with the error number.
using RuntimeErrorHandler = void (*)(RuntimeError error, std::uint16_t segment,
                                     std::uint16_t offset);

// Installs the routine that shows a fatal error; a null handler puts back the default one,
// which writes the line to standard error and exits with the error number as status.
void SetRuntimeErrorHandler(RuntimeErrorHandler handler);

// The line of a fatal error without its line end, e.g. "Runtime error 205 at 0000:1A2B.".
class RuntimeErrorText {
 public:
  std::string_view View() const { return {chars_, sizeof chars_}; }

 private:
  friend RuntimeErrorText RuntimeErrorLine(RuntimeError, std::uint16_t, std::uint16_t);
  char chars_[31] = {};
};

RuntimeErrorText RuntimeErrorLine(RuntimeError error, std::uint16_t segment, std::uint16_t offset);

// The handler in force until the program installs its own.
void DefaultRuntimeErrorHandler(RuntimeError error, std::uint16_t segment, std::uint16_t offset);

// Ends the program with a fatal error. The code position shown is that of caller, an address
// inside the program (the return address into the code whose operation failed), taken as an
// offset from the start of the executable and split into its high and low 16 bits.
[[noreturn]] void RaiseRuntimeError(RuntimeError error, const void* caller);
