#include "number/RuntimeError.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

RuntimeErrorHandler runtimeErrorHandler = DefaultRuntimeErrorHandler;

void PutHex(char* out, std::uint16_t value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = kHex[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
}

}  // namespace

void SetRuntimeErrorHandler(RuntimeErrorHandler handler) {
  runtimeErrorHandler = handler != nullptr ? handler : DefaultRuntimeErrorHandler;
}

RuntimeErrorText RuntimeErrorLine(RuntimeError error, std::uint16_t segment, std::uint16_t offset) {
  RuntimeErrorText text;
  constexpr std::string_view kFront = "Runtime error ";
  char* out = text.chars_;
  out = std::copy(kFront.begin(), kFront.end(), out);
  const auto number = static_cast<unsigned>(error);
  *out++ = static_cast<char>('0' + number / 100);
  *out++ = static_cast<char>('0' + number / 10 % 10);
  *out++ = static_cast<char>('0' + number % 10);
  out = std::copy_n(" at ", 4, out);
  PutHex(out, segment);
  out[4] = ':';
  PutHex(out + 5, offset);
  out[9] = '.';
  return text;
}

// Writes the line and a line end to standard error in one write and exits with the error
// number, so atexit handlers (a terminal restore, say) still run.
void DefaultRuntimeErrorHandler(RuntimeError error, std::uint16_t segment, std::uint16_t offset) {
  char line[sizeof(RuntimeErrorText) + 1];
  const RuntimeErrorText formatted = RuntimeErrorLine(error, segment, offset);
  const std::string_view text = formatted.View();
  std::copy(text.begin(), text.end(), line);
  line[text.size()] = '\n';
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, text.size() + 1);
  std::exit(static_cast<int>(error));
}

// The position is the caller's offset from the load address of the object that holds it
// (the executable, for this program), which stays the same from run to run of one build.
// A handler that returns does not resume the failed operation: the process ends here.
[[noreturn]] void RaiseRuntimeError(RuntimeError error, const void* caller) {
  auto position = reinterpret_cast<std::uintptr_t>(caller);
  Dl_info info{};
  if (caller != nullptr && dladdr(caller, &info) != 0 && info.dli_fbase != nullptr) {
    position -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  runtimeErrorHandler(error, static_cast<std::uint16_t>(position >> 16),
                      static_cast<std::uint16_t>(position));
  std::exit(static_cast<int>(error));
}
