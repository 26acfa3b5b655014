/*
 * Turns machine limits into one number of bytes and holds decoding to it in two ways.
 * checkMemoryBudget throws when one cost exceeds memoryBudget(), while MemoryAdmission makes jobs
 * wait until their costs fit together. An admission keeps the budget it was constructed with, so a
 * later setMemoryBudget changes the check but not the admission.
 */
#include "imaging/budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "imaging/errors.h"
#include "imaging/machine.h"

namespace lumaq {
namespace {

std::atomic<std::uint64_t> overridden{0};

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

std::uint64_t memoryBudgetFrom(const char* text, std::uint64_t physical,
                               std::optional<std::uint64_t> cgroupLeft) {
    // Unknown physical memory: a budget any desktop has.
    std::uint64_t budget = physical > 0 ? physical / 2 : 1024 * kMegabyte;
    if (cgroupLeft) {
        budget = std::min(budget, *cgroupLeft);
    }
    // strtoull alone would accept spaces and a sign, and turn "-1" into a huge value, so the first
    // character must be a digit.
    if (text != nullptr && *text >= '0' && *text <= '9') {
        char* end = nullptr;
        const unsigned long long mb = std::strtoull(text, &end, 10);
        // Text such as "512M" is ignored as a whole, and the upper bound keeps the multiplication
        // from overflowing. The variable can lower the budget but not raise it.
        if (*end == '\0' && mb > 0 && mb < UINT64_MAX / kMegabyte) {
            budget = std::min<std::uint64_t>(budget, mb * kMegabyte);
        }
    }
    return budget;
}

std::uint64_t memoryBudget() {
    const std::uint64_t set = overridden.load(std::memory_order_relaxed);
    if (set != 0) {
        return set;
    }
    static const std::uint64_t initial =
        memoryBudgetFrom(std::getenv("LUMAQ_MAX_MEMORY"), physicalMemory(),
                         machine::cgroupMemoryLeft(machine::cgroupFiles()));
    return initial;
}

void setMemoryBudget(std::uint64_t bytes) {
    overridden.store(bytes, std::memory_order_relaxed);
}

std::uint64_t megabytesOf(std::uint64_t bytes) {
    return bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0);
}

void checkMemoryBudget(std::uint64_t bytes, const std::string& what) {
    const std::uint64_t budget = memoryBudget();
    if (bytes > budget) {
        throw EMemoryBudget(what + ": decoding needs " + std::to_string(megabytesOf(bytes)) +
                                " MB, more than the memory budget of " +
                                std::to_string(budget / kMegabyte) + " MB",
                            bytes);
    }
}

void MemoryAdmission::acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // Without the running_ test a job above the whole budget would wait forever.
    freed_.wait(lock, [&] { return running_ == 0 || inUse_ + bytes <= budget_; });
    inUse_ += bytes;
    ++running_;
}

void MemoryAdmission::release(std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        inUse_ -= bytes;
        --running_;
    }
    // Waiters need different amounts, so waking just one could pick a job that still does not fit.
    freed_.notify_all();
}

std::uint64_t MemoryAdmission::inUse() const {
    const std::lock_guard lock(mutex_);
    return inUse_;
}

}  // namespace lumaq
