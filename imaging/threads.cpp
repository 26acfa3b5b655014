/*
 * Spreads work over threads and brings the first exception back to the caller. Crew owns the
 * threads; forEach hands out indices from a shared counter to a Crew and to the calling thread, so
 * the work gets done even when no thread can be started. forEachPhase runs on top of forEach and
 * keeps phases in order. The processor count and the start fault are process-wide atomics.
 */
#include "imaging/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "imaging/machine.h"

namespace lumaq::threads {
namespace {

std::atomic<StartFault> startFault{nullptr};
// 0 means no count is set, and processors() measures the machine.
std::atomic<unsigned> processorsSet{0};

}  // namespace

// Nothing is rethrown here: a failure that join() has not collected is dropped.
Crew::~Crew() {
    requestStop();
    // Before the members go: a thread still running may yet record its failure.
    for (std::jthread& t : threads_) {
        t.join();
    }
}

bool Crew::start(std::function<void(std::stop_token)> work) {
    try {
        const StartFault fault = startFault.load(std::memory_order_relaxed);
        // A fault that returns true makes this start fail as if the system had no thread to give.
        if (fault != nullptr && fault()) {
            return false;
        }
        threads_.reserve(threads_.size() + 1);
        // An exception leaving a thread would end the process, so the first is kept for join() and
        // later ones are dropped.
        threads_.emplace_back([this, work = std::move(work)](std::stop_token stop) noexcept {
            try {
                work(std::move(stop));
            } catch (...) {
                const std::lock_guard lock(failureLock_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
            }
        });
        return true;
    } catch (const std::system_error&) {
        // No thread for now (EAGAIN under a process limit): the work stays with the caller.
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// This work sees no stop token, so requestStop() cannot cut it short and the destructor waits for
// its end.
bool Crew::start(std::function<void()> work) {
    return start([work = std::move(work)](std::stop_token) { work(); });
}

void Crew::join() {
    for (std::jthread& t : threads_) {
        t.join();
    }
    // A joined thread cannot be joined again; emptying the list lets the destructor or a second
    // join() pass.
    threads_.clear();
    std::exception_ptr failure;
    {
        const std::lock_guard lock(failureLock_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Crew::requestStop() noexcept {
    for (std::jthread& t : threads_) {
        t.request_stop();
    }
}

void forEach(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (count == 0) {
        return;
    }
    if (threads == 0) {
        threads = processors();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto share = [&] {
        // Each index goes to exactly one thread. After a failure no new item begins, but those
        // already running finish.
        for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                failed = true;
            }
        }
    };
    {
        Crew crew;
        // The caller is one of the workers: 3 items on 8 threads need 2 helpers, and a single item
        // needs none.
        const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
        for (std::size_t t = 0; t < helpers; ++t) {
            if (!crew.start(std::function<void()>(share))) {
                break;  // the next would most likely fail as well
            }
        }
        share();
        crew.join();  // `share` catches everything, so this only waits
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

unsigned processors() {
    const unsigned set = processorsSet.load(std::memory_order_relaxed);
    if (set != 0) {
        return set;
    }
    // Measured once, on the first call that finds no set count; later changes to the machine's
    // limits go unnoticed.
    static const unsigned machine = machine::allowedProcessors(
        machine::affinityProcessors(), machine::cpuQuotaProcessors(machine::cgroupFiles()));
    return machine;
}

void setProcessors(unsigned count) {
    processorsSet.store(count, std::memory_order_relaxed);
}

void setStartFault(StartFault fault) {
    startFault.store(fault, std::memory_order_relaxed);
}

// Runs work(k, i) for the items of each phase, and between(k) once after phase k and before the
// next, not after the last. Counts of 3, 0, 2 give three items, between(0), between(1), then two
// items: an empty phase counts as one item without work, so that some thread still runs its
// between.
void forEachPhase(unsigned threads, const std::vector<std::size_t>& counts,
                  const std::function<void(std::size_t, std::size_t)>& work,
                  const std::function<void(std::size_t)>& between) {
    const std::size_t n = counts.size();
    std::unique_ptr<std::atomic<std::size_t>[]> next(new std::atomic<std::size_t>[n]);
    std::unique_ptr<std::atomic<std::size_t>[]> done(new std::atomic<std::size_t>[n]);
    for (std::size_t k = 0; k < n; ++k) {
        next[k] = 0;
        done[k] = 0;
    }
    std::mutex m;
    std::condition_variable cv;
    std::size_t open = 1;  // the phases whose items may begin
    bool abandoned = false;
    std::atomic<bool> failed = false;  // no item begins once one has thrown
    // A thread waits only for items other threads have begun, so the phases end even when
    // no thread but this one starts.
    const auto crewMember = [&](std::size_t) {
        for (std::size_t k = 0; k < n; ++k) {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return open > k || abandoned; });
                if (abandoned) {
                    return;
                }
            }
            const std::size_t items = std::max<std::size_t>(counts[k], 1);  // 1: the between
            for (std::size_t i;
                 !failed.load(std::memory_order_relaxed) && (i = next[k]++) < items;) {
                try {
                    if (i < counts[k]) {
                        work(k, i);
                    }
                    // Only the thread that finishes the last item sees the full count. It runs
                    // between(k) without the lock, while the next phase is still closed.
                    if (done[k].fetch_add(1) + 1 == items) {
                        if (k + 1 < n) {
                            between(k);
                        }
                        {
                            const std::lock_guard lock(m);
                            // Phase k + 1 waits for open > k + 1: after phase 0, open becomes 2
                            // and phase 1 may begin.
                            open = k + 2;
                        }
                        cv.notify_all();
                    }
                } catch (...) {
                    failed = true;
                    {
                        const std::lock_guard lock(m);
                        // The failed phase never reaches its full count, so threads waiting for
                        // the next would sleep forever without this. The rethrow lets forEach pass
                        // the exception to the caller.
                        abandoned = true;
                    }
                    cv.notify_all();
                    throw;
                }
            }
        }
    };
    // Here 0 means one thread, unlike in forEach: a count of 0 would run nothing.
    threads = std::max(threads, 1u);
    // Each item is one crew member's walk through the phases. If helpers cannot start, the caller
    // does the work in its first walk, and the remaining walks find the counters used up.
    forEach(threads, threads, crewMember);
}

}  // namespace lumaq::threads
