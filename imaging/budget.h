#pragma once
// The memory budget: what one picture may cost to decode, and the admission of concurrent
// jobs against it. Readers work the cost out from the header and refuse before allocating.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lumaq {

// Bytes in a megabyte as the budget counts them.
inline constexpr std::uint64_t kMegabyte = 1024 * 1024;

// The least of half the physical memory, what the process's cgroup has left (memory.max less
// its use) and LUMAQ_MAX_MEMORY megabytes when that is set to a positive whole number. Read
// once.
std::uint64_t memoryBudget();
// The same from the variable's text (null when unset), the physical memory in bytes (0:
// unknown) and the bytes the cgroup has left (nothing: no limit).
std::uint64_t memoryBudgetFrom(const char* megabytes, std::uint64_t physical,
                               std::optional<std::uint64_t> cgroupLeft = std::nullopt);
// Replaces the budget for this process; 0 goes back to the environment's or the default.
void setMemoryBudget(std::uint64_t bytes);

// Throws EMemoryBudget, naming `what` and the megabytes needed, when `bytes` are above the
// budget.
void checkMemoryBudget(std::uint64_t bytes, const std::string& what);

// Megabytes, rounded up.
std::uint64_t megabytesOf(std::uint64_t bytes);

// Lets jobs run side by side as long as their estimated costs fit in one budget together. A
// job larger than the whole budget still runs, alone, so its reader can refuse it.
class MemoryAdmission {
  public:
    explicit MemoryAdmission(std::uint64_t budget) : budget_(budget) {}
    MemoryAdmission(const MemoryAdmission&) = delete;
    MemoryAdmission& operator=(const MemoryAdmission&) = delete;

    // Waits until `bytes` fit beside the jobs admitted, or no job is admitted.
    void acquire(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t inUse() const;

    // Holds an admission for one scope.
    class Ticket {
      public:
        Ticket(MemoryAdmission& admission, std::uint64_t bytes)
            : admission_(admission), bytes_(bytes) {
            admission_.acquire(bytes_);
        }
        ~Ticket() { admission_.release(bytes_); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        MemoryAdmission& admission_;
        std::uint64_t bytes_;
    };

  private:
    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t inUse_ = 0;
    unsigned running_ = 0;
};

}  // namespace lumaq
