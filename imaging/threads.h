#pragma once
// The one way this program puts work on threads. A thread that cannot start (a process limit,
// no memory for its stack) never ends the program: start() says so and its work falls to the
// threads that did start, or to the caller. Work never lets an exception escape its thread:
// the first one is kept and rethrown to the caller once every thread of the crew has stopped.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace lumaq::threads {

// Threads started together and joined on every way out.
class Crew {
  public:
    Crew() = default;
    // Asks every thread to stop and joins it; an exception not yet collected by join() is
    // dropped, as the caller is already leaving.
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs `work` on a thread of its own. False when no thread could be started: nothing of
    // `work` has run then, and it is the caller's to do.
    bool start(std::function<void(std::stop_token)> work);
    bool start(std::function<void()> work);
    // Waits for every thread, then rethrows the first exception any of them let out.
    void join();
    // Tells every thread's stop token; the work decides what stopping means.
    void requestStop() noexcept;
    // Threads started and not yet joined.
    std::size_t size() const { return threads_.size(); }

  private:
    std::vector<std::jthread> threads_;
    std::mutex failureLock_;
    std::exception_ptr failure_;
};

// Runs work(i) for every i in [0, count) on the caller and up to `threads` - 1 threads more,
// each taking the next index when it is done with one; those that cannot start leave their
// share to the others. Once one throws, no index starts any more, and the first exception is
// rethrown when all have stopped. `threads` 0: one a processor (processors()).
void forEach(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// Runs work(k, i) for every i < counts[k] of phase k, phase after phase, on one crew of up to
// `threads` threads, since starting threads costs more than a small phase's work: every item
// of phase k ends before any of phase k + 1 begins, and between(k) runs once in between, on
// the thread that ended phase k's last item. The first exception ends the phases not yet
// begun and is rethrown here.
void forEachPhase(unsigned threads, const std::vector<std::size_t>& counts,
                  const std::function<void(std::size_t, std::size_t)>& work,
                  const std::function<void(std::size_t)>& between);

// The processors this process may use: those of its affinity mask, fewer when its cgroup's
// CPU quota allows fewer. At least 1; read once.
unsigned processors();
// Replaces processors() for this process; 0 goes back to the machine's figure. Tests only.
void setProcessors(unsigned count);

// The most threads the program keeps busy at once by default: three a processor.
inline constexpr unsigned kThreadsPerProcessor = 3;

// A seam for tests: called before every thread start; returning true makes that start fail as
// a process limit would. Null (the default) lets every start through.
using StartFault = bool (*)();
void setStartFault(StartFault fault);

}  // namespace lumaq::threads
