// A thread starter for tests: it keeps count of the threads still running the work it started,
// and it can refuse after the first `allowed` starts, as a system out of threads would, so tests
// can check that fewer threads give the same bytes and that none outlives its owner.
#pragma once

#include <atomic>
#include <climits>

#include "common/threads.h"

namespace keydist::support {

class LimitedThreads final : public ThreadStarter {
 public:
  explicit LimitedThreads(int allowed = INT_MAX) : left_(allowed) {}
  std::thread start(std::function<void()> work) override {
    if (left_.fetch_sub(1) <= 0) return {};
    running_.fetch_add(1);
    std::thread thread = ThreadStarter::start([this, work = std::move(work)] {
      work();
      running_.fetch_sub(1);
    });
    if (!thread.joinable()) running_.fetch_sub(1);
    return thread;
  }
  // Threads started here whose work has not yet returned.
  int running() const { return running_.load(); }

 private:
  std::atomic<int> left_;
  std::atomic<int> running_ = 0;
};

}  // namespace keydist::support
