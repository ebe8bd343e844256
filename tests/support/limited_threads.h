// A thread starter that starts the first `allowed` threads and then refuses, as a system out of
// threads would, so tests can check that fewer threads give the same bytes.
#pragma once

#include <atomic>

#include "common/threads.h"

namespace keydist::support {

class LimitedThreads final : public ThreadStarter {
 public:
  explicit LimitedThreads(int allowed) : left_(allowed) {}
  std::thread start(std::function<void()> work) override {
    if (left_.fetch_sub(1) <= 0) return {};
    return ThreadStarter::start(std::move(work));
  }

 private:
  std::atomic<int> left_;
};

}  // namespace keydist::support
