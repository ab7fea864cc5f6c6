// A preload library for measuring the calculator from outside. It warps time: every sleep on
// the monotonic clock, and every timed wait of the main thread in ppoll that nothing ends
// sooner (a pause that watches the keys), returns at once and moves that clock forward by the
// time asked for, so
// thousands of passes with their pauses and tones run in seconds while the program still sees
// its pauses elapse. Built with PERCENT_SHIM_COUNT_ALLOCATIONS it also counts heap allocations
// into a shared page named by PERCENT_SHIM_COUNTERS, which the benchmark reads while the
// program runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testing/TtyShimCounters.h"

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime realClockGettime = nullptr;
std::int64_t warpNs = 0;  // added to every monotonic reading
ShimCounters localCounters;
ShimCounters* counters = &localCounters;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t ToNs(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

timespec FromNs(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return t;
}

bool IsMonotonic(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

// Moves the warped clock forward by ns (nothing for a negative span) and counts the sleep.
void Warp(std::int64_t ns) {
  if (ns > 0) {
    __atomic_fetch_add(&warpNs, ns, __ATOMIC_RELAXED);
    __atomic_fetch_add(&counters->warpedNs, static_cast<std::uint64_t>(ns), __ATOMIC_RELAXED);
  }
  __atomic_fetch_add(&counters->sleeps, 1, __ATOMIC_RELAXED);
}

std::int64_t WarpedNow(clockid_t clock) {
  timespec now{};
  realClockGettime(clock, &now);
  return ToNs(now) + __atomic_load_n(&warpNs, __ATOMIC_RELAXED);
}

// Finds the real clock and, when asked, maps the shared counter page.
__attribute__((constructor)) void StartShim() {
  realClockGettime = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const char* path = std::getenv("PERCENT_SHIM_COUNTERS");
  if (path == nullptr) {
    return;
  }
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  void* page = mmap(nullptr, sizeof(ShimCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page != MAP_FAILED) {
    ShimCounters* shared = static_cast<ShimCounters*>(page);
    shared->allocations = localCounters.allocations;
    counters = shared;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Time

extern "C" int clock_gettime(clockid_t clock, timespec* out) noexcept {
  if (realClockGettime == nullptr) {
    StartShim();
  }
  int result = realClockGettime(clock, out);
  if (result == 0 && IsMonotonic(clock)) {
    *out = FromNs(ToNs(*out) + __atomic_load_n(&warpNs, __ATOMIC_RELAXED));
  }
  return result;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                               timespec* remain) {
  if (remain != nullptr) {
    *remain = timespec{};
  }
  if ((flags & TIMER_ABSTIME) != 0) {
    Warp(ToNs(*request) - (IsMonotonic(clock) ? WarpedNow(clock) : ToNs(*request)));
  } else {
    Warp(ToNs(*request));
  }
  return 0;
}

extern "C" int nanosleep(const timespec* request, timespec* remain) {
  return clock_nanosleep(CLOCK_MONOTONIC, 0, request, remain);
}

// A wait that input or a signal ends early still ends then; one that would time out returns
// at once with the clock moved on. Only the main thread's: a sound library's event loop on a
// thread of its own waits on its server, and must not move the program's clock.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static const Ppoll realPpoll = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  if (timeout == nullptr || syscall(SYS_gettid) != getpid()) {
    return realPpoll(fds, count, timeout, mask);
  }
  const timespec now{};
  const int ready = realPpoll(fds, count, &now, mask);
  if (ready != 0) return ready;
  Warp(ToNs(*timeout));
  return 0;
}

extern "C" int usleep(useconds_t microseconds) {
  Warp(static_cast<std::int64_t>(microseconds) * 1000);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Heap

#ifdef PERCENT_SHIM_COUNT_ALLOCATIONS

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
void CountAllocation(std::size_t size) {
  __atomic_fetch_add(&counters->allocations, 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&counters->allocatedBytes, size, __ATOMIC_RELAXED);
}
}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  CountAllocation(size);
  return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  CountAllocation(count * size);
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
  CountAllocation(size);
  return __libc_realloc(block, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  CountAllocation(size);
  return __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
  CountAllocation(size);
  return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  CountAllocation(size);
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return 12;  // ENOMEM
  }
  *out = block;
  return 0;
}

#endif
