#pragma once
// Makes thread starts fail as a process limit would: the first `allowed` starts go through,
// every later one fails, until the scope ends.

#include <atomic>

#include "imaging/threads.h"

namespace lumaq {

class ThreadStartsAllowed {
  public:
    explicit ThreadStartsAllowed(int allowed) {
        left().store(allowed);
        threads::setStartFault(&refuse);
    }
    ~ThreadStartsAllowed() { threads::setStartFault(nullptr); }
    ThreadStartsAllowed(const ThreadStartsAllowed&) = delete;
    ThreadStartsAllowed& operator=(const ThreadStartsAllowed&) = delete;
    // Starts refused so far.
    static int refused() { return left().load() < 0 ? -left().load() : 0; }

  private:
    static std::atomic<int>& left() {
        static std::atomic<int> count{0};
        return count;
    }
    static bool refuse() { return left().fetch_sub(1) <= 0; }
};

}  // namespace lumaq
