#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The widest line the program writes outside its screen (help, usage errors, refusals), so
// that a terminal of 80 columns shows each on one line without wrapping.
inline constexpr std::size_t kMessageWidth = 79;

// The user's own words (an argument, a path, a terminal's name) for a message line in which
// room columns are left for them: whole when they fit, else their start and their end around
// "...", never cut inside a UTF-8 character. Counts bytes, which never undercounts columns.
std::string FitWords(std::string_view words, std::size_t room);
