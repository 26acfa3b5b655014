#include "imaging/threads.h"

#include <atomic>
#include <new>
#include <system_error>
#include <utility>

#include "imaging/machine.h"

namespace lumaq::threads {
namespace {

std::atomic<StartFault> startFault{nullptr};
std::atomic<unsigned> processorsSet{0};

}  // namespace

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
        if (fault != nullptr && fault()) {
            return false;
        }
        threads_.reserve(threads_.size() + 1);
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

bool Crew::start(std::function<void()> work) {
    return start([work = std::move(work)](std::stop_token) { work(); });
}

void Crew::join() {
    for (std::jthread& t : threads_) {
        t.join();
    }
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

}  // namespace lumaq::threads
