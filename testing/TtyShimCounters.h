#pragma once

#include <cstdint>

// The page the measuring preload library shares with the terminal benchmark: counts kept by
// the program under test, read live by the benchmark.
struct ShimCounters {
  std::uint64_t allocations = 0;     // malloc, calloc, realloc and the aligned forms
  std::uint64_t allocatedBytes = 0;  // bytes asked for by those calls
  std::uint64_t sleeps = 0;          // sleeps answered at once
  std::uint64_t warpedNs = 0;        // nanoseconds the monotonic clock was moved forward
};
