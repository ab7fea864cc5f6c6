#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

// The full path of the program name as the shell would find it on PATH, or empty when it is
// not installed there. Tests look their tools up with it at run time, so a missing tool is a
// skip with its reason at once, and nothing beyond the build needs it at configure time.
inline std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  const char* path = std::getenv("PATH");
  const std::string all = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(':', at), all.size());
    const std::filesystem::path candidate = std::filesystem::path(all.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

// The program the end-to-end and fault suites run: PERCENT_TEST_PROGRAM from the environment
// when set (an installed program, say), else built, the path the build gave.
inline std::string ProgramUnderTest(const char* built) {
  const char* chosen = std::getenv("PERCENT_TEST_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

// Whether the system's terminfo has an entry for name, as a program finds it with neither
// TERMINFO nor TERMINFO_DIRS set. The less common entries (eterm-color, say) come with
// Debian's ncurses-term, which a build does not need.
inline bool SystemTerminfoHas(const std::string& name) {
  const std::string command =
      "env -u TERMINFO -u TERMINFO_DIRS infocmp '" + name + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
