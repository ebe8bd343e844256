// Threads come from the system here; a failure to start one is an answer, not an error.
#include "common/threads.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace keydist {

unsigned usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // Fails when the kernel's CPU mask is larger than cpu_set_t; the fallback count below may be 0
  // when unknown, hence its floor of 1.
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned threadsForRun() {
  constexpr unsigned kMost = 256;
  if (const char* asked = std::getenv("KEYDIST_THREADS"); asked != nullptr) {
    unsigned value = 0;
    const char* end = asked + std::strlen(asked);
    auto [stop, ec] = std::from_chars(asked, end, value);
    // The whole text must parse: "8x" stops before the end and, like "", "0", "-2" or an
    // overflowing number, falls through to the core count; "1000" gives 256.
    if (ec == std::errc() && stop == end && value >= 1) return std::min(value, kMost);
  }
  return std::min(usableCores(), kMost);
}

std::thread ThreadStarter::start(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    // An empty thread is not joinable, which ends the loop in startWorkers; other exceptions, such
    // as bad_alloc, pass through to its stop().
    return {};
  }
}

ThreadStarter& systemThreads() {
  static ThreadStarter starter;
  return starter;
}

}  // namespace keydist
