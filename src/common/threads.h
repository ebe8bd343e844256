// How many threads a run may keep busy, and the one place threads are started. Starting a thread
// can fail (a container's limit, no memory for its stack); every user of threads then does the
// work with fewer of them, down to none beside the caller, and writes the same bytes.
#pragma once

#include <functional>
#include <thread>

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

}  // namespace keydist
