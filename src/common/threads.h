// How many threads a run may keep busy, and the one place threads are started. Starting a thread
// can fail (a container's limit, no memory for its stack); every user of threads then does the
// work with fewer of them, down to none beside the caller, and writes the same bytes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace keydist {

// The cores this process may run on (sched_getaffinity), at least 1.
unsigned usableCores();

// Threads a run may use, its own included: KEYDIST_THREADS when it holds a whole number from 1
// on (capped at 256), else usableCores().
unsigned threadsForRun();

class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Runs `work` on a new thread; a thread that is not joinable when none could be started.
  virtual std::thread start(std::function<void()> work);
};

// The system's threads, for the tool itself.
ThreadStarter& systemThreads();

// Starts up to `count` threads through `starter` into `threads`, the i-th running `work(i)`; fewer
// when the starter cannot start more, and the caller's own thread does their work then. Should
// starting throw, `stop()` ends and joins those already started before the exception goes on.
template <typename Work, typename Stop>
void startWorkers(ThreadStarter& starter, unsigned count, std::vector<std::thread>& threads,
                  Work work, Stop stop) {
  threads.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      std::thread thread = starter.start([work, i] { work(i); });
      if (!thread.joinable()) break;
      threads.push_back(std::move(thread));
    }
  } catch (...) {
    stop();
    throw;
  }
}

// Waits up to `spin` for `ready` before the caller blocks: putting a thread to sleep and waking
// it costs some microseconds (tens on a virtual machine, whose idle core has to be woken too),
// and the other side is often about to be done. Returns whether `ready` came true.
template <typename Ready>
bool spinFor(Ready ready, std::chrono::microseconds spin) {
  if (ready()) return true;  // the usual case between busy threads: no clock read
  const auto until = std::chrono::steady_clock::now() + spin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace keydist
