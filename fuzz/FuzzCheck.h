#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the fuzzer with a message when a property that must always hold does not: libFuzzer
// then saves the input that broke it.
inline void Require(bool holds, const std::string& what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::abort();
  }
}
